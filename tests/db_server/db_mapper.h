// The database client's tests that map identities: hostA's database stand-in with hostA's
// credentials mapper, which knows the caller (hostA is not Windows: the caller's own account is
// user 5000, group 6000 there, UNIX SIDs "UNIX:UID-5000" and "UNIX:GID-6000").
#ifndef QL_TESTS_DB_SERVER_DB_MAPPER_H
#define QL_TESTS_DB_SERVER_DB_MAPPER_H

#include <functional>
#include <string>

#include "db_hosts.h"
#include "ks/credutl.h"
#include "testbed/credmap/credmap_standin.h"

namespace dbtest {

class DbMapperHosts : public DbHosts {
 protected:
  // Runs body(db, mapper, own credentials) with hostA's mapper knowing the caller.
  qltest::ChildResult with_mapper(
      const std::function<int(testbed::Vobdb &, testbed::Credmap &,
                              const credutl_sid_credentials_t &, const std::string &)> &body) {
    return with_db([&](testbed::Vobdb &db) {
      testbed::Credmap mapper;
      if (!mapper.start("127.0.1.1")) return 95;
      mapper.register_with(broker(0));
      credutl_sid_credentials_t own{};
      DB_CHECK_EQ(0, credutl_get_sid_credentials(&own));
      credutl_string_credentials_t names{};
      DB_CHECK_EQ(0, credutl_sid_credentials_to_string_credentials(&own, &names));
      testbed::Credmap::User u;
      u.name = names.user;
      u.uid = 5000;
      u.sid = sid_of("UNIX:UID-5000");
      u.group = names.group;
      u.gid = 6000;
      u.gsid = sid_of("UNIX:GID-6000");
      mapper.add_user(u);
      mapper.add_group({names.group, 6000, sid_of("UNIX:GID-6000")});
      for (int i = 0; i < names.ngroups; ++i)
        if (std::string(names.groups[i]) != names.group)
          mapper.add_group({names.groups[i], credutl_gid_t(6001 + i),
                            sid_of(("UNIX:GID-" + std::to_string(6001 + i)).c_str())});
      const std::string user = names.user;
      credutl_free_string_credentials(&names);
      const int rc = body(db, mapper, own, user);
      mapper.stop();
      return rc;
    });
  }
  static credutl_sid_t sid_of(const char *text) {
    credutl_sid_t sid{};
    credutl_str_to_sid(text, &sid);
    return sid;
  }
  static std::string text_of(const credutl_sid_t &sid) {
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str(&sid, buf);
  }
};

}  // namespace dbtest

#endif
