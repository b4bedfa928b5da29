// Test support: identities of a test's host root.  Accounts are lines of <root>/etc/passwd and
// <root>/etc/group (users, the product's privileged group, any other group); the process's
// identity is the token record <root>/security/token, which the host layer takes for the
// process token.  The identity answers of the system (whole credentials, the privileged test)
// are kept per process, so a case that runs as another identity runs its body in a fresh
// child: the child writes the token record, drops the token caches, runs the body and puts the
// record back as it was; the parent seeds the stand-ins before and inspects them after, and
// the child reports what failed (CHILD_CHECK: check, expected, got).  The stand-ins the child
// reaches over loopback run in the parent and never read the process token.
#ifndef QL_TESTS_SUPPORT_IDENTITY_H
#define QL_TESTS_SUPPORT_IDENTITY_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace qltest {

class Identities {
 public:
  explicit Identities(const HostRoot &root) : root_(root) {}

  // The product's privileged group, as the product names it unless configured otherwise.
  static constexpr const char *kPrivilegedGroup = "quillon";
  // BUILTIN\Administrators.
  static constexpr const char *kAdministrators = "S-1-5-32-544";

  // A group (its gid unique in the root's file); members are user names.
  void add_group(const std::string &name, uint32_t gid,
                 const std::vector<std::string> &members = {});
  // A user with its primary group (made when missing) and further groups (each made when
  // missing, with the user as a member).
  void add_user(const std::string &name, uint32_t uid, const std::string &group, uint32_t gid,
                const std::vector<std::string> &groups = {});

  // SID texts of this host's accounts (S-1-5-21-...-<rid>); "" for an unknown name.
  std::string user_sid(const std::string &name) const;
  std::string group_sid(const std::string &name) const;
  // A SID text in the credential form the system's SID parsers read ("NT:S-1-...").
  static std::string credential_text(const std::string &sid) { return "NT:" + sid; }
  // The account domain's name (the computer name).
  std::string domain() const;

  // The token record of a user: the user, its primary group, its further groups, Everyone,
  // Users, Authenticated Users and, with `administrator`, Administrators, all enabled.
  std::string token_record(const std::string &user, bool administrator = false) const;

 private:
  struct Group {
    uint32_t gid = 0;
    std::vector<std::string> members;
  };
  struct User {
    uint32_t uid = 0;
    std::string group;
    std::vector<std::string> groups;
  };
  const HostRoot &root_;
  std::map<std::string, Group> groups_;
  std::map<std::string, User> users_;
  void write_files() const;
};

// Runs `body` in a fresh child (run_child) whose process identity is `user` (see above).
ChildResult run_as(const Identities &ids, const std::string &user,
                   const std::function<int()> &body, bool administrator = false);

}  // namespace qltest

#endif
