// The database client's tests: each case runs in a child (a fresh connection list) with the
// brokers of brokdtest::BrokdHosts and the VOB database stand-in of hostA (127.0.1.1), which
// holds the VOB "/vobs/a".  A failing check in the child prints what failed and ends the case
// with its line number; under the address sanitizer a leak ends it with 97.
#ifndef QL_TESTS_DB_SERVER_DB_HOSTS_H
#define QL_TESTS_DB_SERVER_DB_HOSTS_H

#include <cstdio>
#include <functional>
#include <memory>

#include "brokd_hosts.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/pfm.h"
#include "testbed/vobdb/vobdb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#define DB_CHECK(cond)                                                          \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);         \
      return __LINE__;                                                          \
    }                                                                           \
  } while (0)
#define DB_CHECK_EQ(want, got)                                                   \
  do {                                                                           \
    const long long want_ = (long long)(want), got_ = (long long)(got);          \
    if (want_ != got_) {                                                         \
      fprintf(stderr, "check failed: %s == %s: want %lld, got %lld (line %d)\n", \
              #want, #got, want_, got_, __LINE__);                               \
      return __LINE__;                                                           \
    }                                                                            \
  } while (0)

namespace dbtest {

class DbHosts : public brokdtest::BrokdHosts {
 protected:
  // Runs body(db) in a child with hostA's database stand-in registered with hostA's broker.
  qltest::ChildResult with_db(const std::function<int(testbed::Vobdb &)> &body) {
    return child([&] {
      pfm_init();
      testbed::Vobdb db;
      if (!db.start("127.0.1.1")) return 94;
      db.register_with(broker(0));
      {
        auto g = db.lock();
        db.model().add_vob("/vobs/a");
      }
      const int rc = body(db);
#if defined(__SANITIZE_ADDRESS__)
      // The child ends with _exit, which skips the leak check: it runs here instead.
      if (rc == 0 && __lsan_do_recoverable_leak_check() != 0) return 97;
#endif
      return rc;
    });
  }
};

}  // namespace dbtest

#endif
