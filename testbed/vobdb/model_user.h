// The stand-in's user records: full name, e-mail address and one entry per domain (login name
// and identity), by user dbid.  A test seeds them directly (under the stand-in's lock); 248
// journals every change (model_txn.h).
#ifndef QL_TESTBED_VOBDB_MODEL_USER_H
#define QL_TESTBED_VOBDB_MODEL_USER_H

#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"

namespace vobdb {

struct UserRows {
  struct Entry {
    db_dbid_t domain = 0;
    std::string login;
    std::string identity;
  };
  struct User {
    std::string fullname;
    std::string mail;
    std::vector<Entry> entries;
  };
  std::map<db_dbid_t, User> users;
};

}  // namespace vobdb

#endif
