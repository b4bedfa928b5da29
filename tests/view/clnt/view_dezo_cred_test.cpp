// Driver credentials through the stand-in driver's view model.
#include "view/clnt/view_dezo_cred.h"

#include <unistd.h>

#include <set>

#include "ks/sysutl.h"
#include "nt/nterrors.h"
#include "nt/ntsec.h"
#include "view_mfs_fixture.h"

namespace {

using mfstest::MfsTest;

// Gives null when the lookup fails, so a caller has to check before passing the result to bytes(),
// which reads through it.
const nt_sid_t *own_sid() {
  nt_sid_t *sid = nullptr;
  return nt_get_user_sid(&sid) ? sid : nullptr;
}

// A SID has no length field: it is 8 fixed bytes followed by 4 for each sub-authority. One with
// five sub-authorities therefore gives 8 + 4 * 5 = 28 bytes, the form in which the driver model
// keeps it.
std::vector<uint8_t> bytes(const nt_sid_t *sid) {
  const auto *p = reinterpret_cast<const uint8_t *>(sid);
  return std::vector<uint8_t>(p, p + 8 + 4 * sid->sub_authority_count);
}

// Registers more groups than a record can hold and checks the raw bytes handed to the driver, so
// the offsets below pin the layout of the record.
TEST_F(MfsTest, CredentialRecordCarriesAtMostSixteenGroups) {
  in_child(true, [](mfstest::Driver *d) {
    const nt_sid_t *sid = own_sid();
    CHILD_CHECK(sid != nullptr);
    credutl_credentials_t ids{};
    ids.uid = 5000;
    ids.gid = 6000;
    ids.ngroups = 20;
    // The groups are 100 to 119, so a value found in the record tells its index.
    for (int i = 0; i < 20; ++i) ids.groups[i] = credutl_gid_t(100 + i);
    CHILD_CHECK_EQ(dezo_register_cred("hostA", sid, &ids, 3), 0);
    d->views.with([&](testbed::DezoModel &m) {
      CHILD_CHECK_EQ(m.creds.size(), 1u);
      const testbed::DezoCredMapping &c = m.creds[0];
      // 112 bytes are the 48 before the groups and 16 groups of 4 bytes.
      uint8_t raw[112];
      memcpy(raw, &c.rec, sizeof raw);
      // Copies the four bytes out instead of casting, as raw has no alignment suited to a
      // uint32_t.
      auto word = [&](int at) {
        uint32_t w;
        memcpy(&w, raw + at, 4);
        return w;
      };
      CHILD_CHECK_EQ(c.host, "hostA");
      CHILD_CHECK(c.sid == bytes(sid));
      CHILD_CHECK_EQ(word(16), uint32_t(c.sid.size()));
      // The group count is a 16-bit field, low byte first, and is cut from 20 to 16.
      CHILD_CHECK_EQ(uint32_t(raw[24] | raw[25] << 8), 16u);
      CHILD_CHECK_EQ(word(28), 3u);
      CHILD_CHECK_EQ(word(32), 5000u);
      CHILD_CHECK_EQ(word(36), 6000u);
      // The user and group ids appear a second time, directly before the group list.
      CHILD_CHECK_EQ(word(40), 5000u);
      CHILD_CHECK_EQ(word(44), 6000u);
      CHILD_CHECK_EQ(word(48), 100u);
      // The last slot is at 48 + 15 * 4 = 108 and holds group 115; groups 116 to 119 are dropped
      // without an error.
      CHILD_CHECK_EQ(word(108), 115u);
      return 0;
    });
    CHILD_CHECK_EQ(dezo_unregister_cred(sid), 0);
    CHILD_CHECK(d->views.with([](testbed::DezoModel &m) { return m.creds.empty(); }));
    CHILD_CHECK_EQ(dezo_unregister_cred(sid), TBS_ST_ENOENT);
  });
}

TEST_F(MfsTest, GroupOrderOfTheLogonSession) {
  // Cleared before the child starts, because the record checked below is expected to carry no
  // primary group: address and length both 0.
  set_env("QUILLON_PRIMARY_GROUP", nullptr);
  in_child(true, [](mfstest::Driver *d) {
    const uint64_t logon = nt_get_logon_luid(int(getpid()));
    // Without a logon session there is no key to register an order under. The call must then fail,
    // and the rest of the case does not apply.
    if (logon == 0) {
      CHILD_CHECK_EQ(view_dezo_register_grplist_order(), TBS_ST_ERROR);
      return;
    }
    CHILD_CHECK_EQ(view_dezo_register_grplist_order(), 0);
    d->views.with([&](testbed::DezoModel &m) {
      // The count comes first because the lookup by operator[] on the next line would itself
      // insert an empty entry for a missing key.
      CHILD_CHECK_EQ(m.orders.count(logon), 1u);
      const testbed::DezoGroupOrder &g = m.orders[logon];
      CHILD_CHECK(g.user == bytes(own_sid()));
      CHILD_CHECK_EQ(g.rec.primary.sid_addr, 0u);
      CHILD_CHECK_EQ(g.rec.primary.sid_length, 0u);
      return 0;
    });
    CHILD_CHECK_EQ(dezo_unregister_grplist_order(logon), 0);
    CHILD_CHECK_EQ(dezo_unregister_grplist_order(logon), TBS_ST_ENOENT);
  });
}

// Two runs are compared by their error text. The first passes 0 as the last argument for an
// unknown host and must stay quiet about NOBODY; the second passes 1 and must print both warnings.
TEST_F(MfsTest, UserRegistrationWarnsOnNobodyAndOnFailure) {
  qltest::ChildResult r = in_child(false, [](mfstest::Driver *) {
    credutl_sid_credentials_t creds{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&creds), 0);
    CHILD_CHECK_EQ(view_dezo_register_user_cred("nohost.invalid", &creds, 0), 0);
    CHILD_CHECK_EQ(view_dezo_register_all_logon_credentials("nohost.invalid"), 0);
  });
  EXPECT_EQ(r.err.find("Using NOBODY"), std::string::npos) << r.err;
  const std::string me = sysutl_myhostname();
  r = in_child(true, [&](mfstest::Driver *d) {
    credutl_sid_credentials_t creds{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&creds), 0);
    // This host maps the caller to its own ids.
    CHILD_CHECK_EQ(view_dezo_register_user_cred(me.c_str(), &creds, 1), 0);
    CHILD_CHECK(d->views.with([](testbed::DezoModel &m) {
      // NOBODY is recorded as uid -2, which is 4294967294 in the unsigned field.
      return m.creds.size() == 1 && m.creds[0].rec.uid != uint32_t(-2);
    }));
    // The name cannot be resolved, so no credentials come from that host. The mapping is still
    // registered, with the NOBODY ids, and the call succeeds with only a warning.
    CHILD_CHECK_EQ(view_dezo_register_user_cred("nohost.invalid", &creds, 1), 0);
    CHILD_CHECK(d->views.with([](testbed::DezoModel &m) {
      return m.creds.size() == 2 && m.creds[1].rec.uid == uint32_t(-2) &&
             m.creds[1].host == "nohost.invalid";
    }));
    // Makes the next mapping call fail once. The driver's access-denied error must come back as
    // TBS_ST_EACCES, along with the second warning.
    d->views.script(VIEW_MFS_SIDHOST_CREDMAPPING, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(view_dezo_register_user_cred(me.c_str(), &creds, 1), TBS_ST_EACCES);
  });
  EXPECT_NE(r.err.find("Using NOBODY credentials for user "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" on machine nohost.invalid"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Can't register SID/Credentials for user "), std::string::npos) << r.err;
}

TEST_F(MfsTest, ActiveViewScanWalksOneLevelOfTheViewRoot) {
  const std::string m = host().path() + "/mdrive";
  // The order matters: mkdir makes one level at a time, so "/c" has to exist before "/c/deeper".
  // That inner directory and the plain file are the entries the scan must leave out.
  for (const char *d : {"/a", "/b", "/c", "/c/deeper"}) mkdir((m + d).c_str(), 0755);
  qltest::write_file(m + "/file", "x");
  in_child(true, [](mfstest::Driver *d) {
    std::set<std::string> seen;
    // The callback captures nothing, so that it converts to a plain function pointer; its state
    // travels through ctx.
    auto collect = [](const char *dir, void *ctx) -> int {
      static_cast<std::set<std::string> *>(ctx)->insert(dir);
      return 0;
    };
    CHILD_CHECK_EQ(view_dezo_scan_registered_views(collect, &seen), 0);
    CHILD_CHECK(seen == std::set<std::string>({"M:\\a", "M:\\b", "M:\\c"}));
    // A callback's non-zero answer ends the walk.
    int calls = 0;
    auto stop = [](const char *, void *ctx) -> int {
      ++*static_cast<int *>(ctx);
      return 77;
    };
    CHILD_CHECK_EQ(view_dezo_scan_registered_views(stop, &calls), 77);
    CHILD_CHECK_EQ(calls, 1);
    // Views "a" and "c" are known, "b" is not: the failing view is skipped and the one whose
    // host cannot be asked counts as another family.
    d->views.with([](testbed::DezoModel &mm) {
      mm.views["a"] = {"a", mfstest::uuid(5), "", "nohost-a.invalid", ""};
      mm.views["c"] = {"c", mfstest::uuid(6), "", "nohost-c.invalid", ""};
      return 0;
    });
    credutl_sid_credentials_t creds{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&creds), 0);
    // Returns 0 although one of the three directories fails, so a single bad view does not keep
    // the logon from being registered for the others.
    CHILD_CHECK_EQ(view_dezo_register_logon_with_all_active_views(&creds, 0), 0);
    d->views.with([](testbed::DezoModel &mm) {
      std::set<std::string> hosts;
      for (const auto &c : mm.creds) hosts.insert(c.host);
      CHILD_CHECK(hosts == std::set<std::string>({"nohost-a.invalid", "nohost-c.invalid"}));
      return 0;
    });
  });
}

TEST_F(MfsTest, ViewRootThatCannotBeListed) {
  qltest::ChildResult r = in_child(true, [](mfstest::Driver *d) {
    d->views.with([](testbed::DezoModel &m) {
      m.view_root = "M:\\missing";
      return 0;
    });
    // The callback ignores its context, so null can be passed for it; the scan fails on the root
    // directory itself.
    auto none = [](const char *, void *) -> int { return 0; };
    CHILD_CHECK_EQ(view_dezo_scan_registered_views(none, nullptr), TBS_ST_ENOENT);
  });
  EXPECT_NE(r.err.find("The DEZO file system is not installed or not loaded,\n or the 'view "
                       "root' is not mounted or is inaccessible: "),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// The count of mappings shows what each call adds: one for this host, then one more when the kept
// credentials are registered for another host. A driver refusal during such a repeat is returned
// to the caller.
TEST_F(MfsTest, LogonCredentialsAreKeptAndRegisteredAgain) {
  const std::string me = sysutl_myhostname();
  in_child(true, [&](mfstest::Driver *d) {
    CHILD_CHECK_EQ(view_dezo_register_logon_credentials(0), 0);
    // Registered for this host once, and kept for the next registrations.
    CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.creds.size(); }), 1u);
    CHILD_CHECK_EQ(view_dezo_register_all_logon_credentials("nohost.invalid"), 0);
    CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.creds.size(); }), 2u);
    d->views.script(VIEW_MFS_SIDHOST_CREDMAPPING, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(view_dezo_register_all_logon_credentials(me.c_str()), TBS_ST_EACCES);
  });
}

}  // namespace
