// Small helpers of the database client's procedure tests: the words a request of a procedure
// carried, and hostA's VOB "/vobs/a" opened for writing (handle 1 on the wire).
#ifndef QL_TESTS_DB_SERVER_DB_CALLS_H
#define QL_TESTS_DB_SERVER_DB_CALLS_H

#include <string>

#include "db_hosts.h"
#include "db_words.h"

namespace dbtest {

// The words of the `i`th request of `proc`; "(none)" when there is none.
inline std::string sent(testbed::Vobdb &db, uint32_t proc, size_t i = 0) {
  const auto r = db.requests_of(proc);
  return i < r.size() ? words_of(r[i].args) : std::string("(none)");
}

// The words of the last request of `proc`; "(none)" when there is none.
inline std::string last_sent(testbed::Vobdb &db, uint32_t proc) {
  const auto r = db.requests_of(proc);
  return r.empty() ? std::string("(none)") : words_of(r.back().args);
}

inline int open_a(db_db_h_t *h) {
  DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, h));
  return 0;
}

}  // namespace dbtest

#endif
