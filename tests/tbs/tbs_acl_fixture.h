// Shared by the ACL tests: a fixture that captures every message printed while a case runs,
// helpers that make identities of the host's accounts, and RAII owners of ACL handles.
#ifndef QL_TESTS_TBS_TBS_ACL_FIXTURE_H
#define QL_TESTS_TBS_TBS_ACL_FIXTURE_H

#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "nt/ntsec.h"
#include "tbs/tbs_acl.h"

namespace acltest {

// Every message of the case, prefix included, in order; the output procedures are put back
// afterwards.
class AclTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved_, &saved_data_);
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    for (auto &p : procs) p = collect;
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, &messages_);
  }
  void TearDown() override {
    imsg_set_redirect_procs(saved_, IMSG_KIND_COUNT, saved_data_);
    qltest::HostTest::TearDown();
  }
  // The messages so far, which are then forgotten.
  std::string take() {
    std::string out;
    out.swap(messages_);
    return out;
  }

  // Runs body in a child process: account lookups are cached per process.  The child's
  // failures fail the case.
  static void in_child(const std::function<void()> &body) {
    qltest::ChildResult r = qltest::run_child([&] {
      body();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
  }

  // The host's domain, as account names carry it.
  static std::string domain() {
    char buf[256];
    int len = sizeof buf;
    if (nt_get_domain_name(buf, &len) != 0) return "";
    return buf;
  }
  static credutl_sid_t usid(const char *name) {
    credutl_sid_t sid = CREDUTL_SID_NOBODY;
    EXPECT_EQ(sysutl_user_to_usid(name, 1, &sid), 0) << name;
    return sid;
  }
  static credutl_sid_t gsid(const char *name) {
    credutl_sid_t sid = CREDUTL_SID_NOBODY;
    EXPECT_EQ(sysutl_group_to_gsid(name, 1, &sid), 0) << name;
    return sid;
  }

 private:
  static int collect(void *data, const char *text) {
    static_cast<std::string *>(data)->append(text);
    return 0;
  }
  imsg_append_proc_t saved_[IMSG_KIND_COUNT] = {};
  void *saved_data_ = nullptr;
  std::string messages_;
};

// Identities whose texts the caller keeps alive.
inline tbs_acl_id_t cid(tbs_acl_id_kind_t kind, const char *domain, const char *name) {
  return tbs_acl_id_t{kind, const_cast<char *>(domain), const_cast<char *>(name)};
}
inline tbs_sid_acl_id_t sid_id(tbs_acl_id_kind_t kind, const credutl_sid_t &sid,
                               const char *domain = nullptr, const char *name = nullptr) {
  return tbs_sid_acl_id_t{kind, const_cast<char *>(domain), const_cast<char *>(name), sid};
}
inline tbs_sid_acl_id_t role_id(const char *name) {
  return sid_id(TBS_ACL_ID_KIND_ROLE, CREDUTL_SID_NOBODY, nullptr, name);
}

// A credential SID standing for account number n (never looked up).
inline credutl_sid_t unix_sid(int n) {
  credutl_sid_t sid;
  credutl_unix_uid_to_sid(n, &sid);
  return sid;
}

struct Classic {
  tbs_acl_h_t h = nullptr;
  Classic() { EXPECT_EQ(tbs_acl_create(&h), 0); }
  explicit Classic(tbs_acl_h_t adopted) : h(adopted) {}
  ~Classic() { tbs_acl_free(&h); }
  Classic(const Classic &) = delete;
  Classic &operator=(const Classic &) = delete;
};

struct Sid {
  tbs_sid_acl_h_t h = nullptr;
  Sid() { EXPECT_EQ(tbs_sid_acl_create(&h), 0); }
  explicit Sid(tbs_sid_acl_h_t adopted) : h(adopted) {}
  ~Sid() { tbs_sid_acl_free(&h); }
  Sid(const Sid &) = delete;
  Sid &operator=(const Sid &) = delete;
};

struct Map {
  tbs_rolemap_acl_h_t h = nullptr;
  Map() { EXPECT_EQ(tbs_rolemap_acl_create(&h), 0); }
  explicit Map(tbs_rolemap_acl_h_t adopted) : h(adopted) {}
  ~Map() { tbs_rolemap_acl_free(&h); }
  Map(const Map &) = delete;
  Map &operator=(const Map &) = delete;
};

}  // namespace acltest

#endif
