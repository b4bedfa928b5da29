// The access checks of versioned objects, protection and locks through the real database
// client against hostA's stand-in: set-ID checkouts, mastership of checkouts, checkins and
// branches, ACLs of checkouts and element removal, new groups of protection, locks on the
// VOB object, cleartext pools, and the operation kinds a check does not serve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "acc_check_fixture.h"
#include "child_check.h"
#include "identity.h"
#include "ks/credutl.h"
#include "vob/access/acc.h"

namespace {
namespace acc_ver_test {

using ::testing::HasSubstr;
using acctest::Capture;
using acctest::me;
using acctest::other_group;
using acctest::other_user;
using vobtest::Servers;

// Checks who may check out, check in, branch, remove, protect, retype and lock versioned objects,
// by comparing the status and the printed refusal of acc_check_* calls. A body first shapes the
// data: own() sets owner, group and mode, set_master() the mastering replica, enforce() and
// permit() the ACL side. It then opens a handle whose VOB owner is given to handle(), calls the
// check under a Capture and takes the text. Passing other_user() there matters, because a caller
// who owns the VOB would pass many of the identity tests. Loops unregister the handle after each
// case, so settings of one case are not seen through the handle of another.
constexpr uint32_t kSetUid = 0x800;
// Both are bits of a Unix mode and reach the element through own(): 0x800 is octal 04000 (set-UID)
// and 0x400 is octal 02000 (set-GID).
constexpr uint32_t kSetGid = 0x400;
// The identity test reads owners and groups through the element's read test: read-info.
constexpr uint32_t kReadInfo = 0x4000;

class AccVer : public acctest::AccCheckTest {};

TEST_F(AccVer, CheckoutBySetIdAclAndMastership) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    // The two replicas are the possible masters of a branch; the elsewhere field picks between
    // them.
    const auto [here, there] = replicate(s);
    const credutl_sid_credentials_t c = me();
    struct Case {
      const char *what;
      uint32_t mode;
      bool mine;         // the element's owner is the caller
      bool my_group;     // the element's group is the caller's
      bool elsewhere;    // the branch is mastered by the other replica
      // Reserved 0 with no_master 1 passes on a branch mastered elsewhere, while reserved 1 with
      // no_master 0 is refused on the same setup.
      int reserved;
      int no_master;
      // With 2 the permissions on the element decide, unless a set-ID mode has settled the matter
      // first; with 1 the identity classes decide.
      int32_t enforcement;
      uint32_t perms;    // on the element
      tbs_status_t want;
      // Null is a demand as well: the check must then print nothing at all.
      const char *says;  // a line of the refusal, or nothing
      bool acl_asked;    // the caller's permissions on the element were read (483, 371)
    };
    // The rows show which rule wins. A set-ID mode comes before the ACL: under enforcement 2 a
    // stranger holding 0x1 is still refused, and the ACL is not read. Without set-ID bits the ACL
    // comes before ownership: a stranger with 0x1 passes, while the element's owner with only 0x2
    // is refused. Under enforcement 1 the permissions do not count, so the owner passes with 0.
    const Case cases[] = {
        {"set-UID by its owner", kSetUid, true, false, false, 1, 0, 2, kReadInfo, 0, nullptr, false},
        {"set-UID by another", kSetUid, false, false, false, 1, 0, 1, ~0u, TBS_ST_ERROR,
         "Permissions are more restricted because of set-ID on element.", false},
        {"set-UID by another who may check out but not read", kSetUid, false, false, false, 1,
         0, 2, 0x1, TBS_ST_ERROR, "Permissions are more restricted because of set-ID on element.",
         false},
        {"set-GID by a member", kSetGid, false, true, false, 1, 0, 2, kReadInfo, 0, nullptr, false},
        {"set-GID by another", kSetGid, false, false, false, 1, 0, 1, ~0u, TBS_ST_ERROR,
         "Permissions are more restricted because of set-ID on element.", false},
        {"unreserved without mastership", 0755, true, false, true, 0, 1, 1, ~0u, 0, nullptr,
         false},
        {"reserved, mastered elsewhere", 0755, true, false, true, 1, 0, 1, ~0u, TBS_ST_ERROR,
         "Master replica of", false},
        {"ACL grants mod-checkout", 0755, false, false, false, 1, 0, 2, 0x1, 0, nullptr, true},
        {"ACL lacks mod-checkout", 0755, true, false, false, 1, 0, 2, 0x2, TBS_ST_ERROR,
         "does not grant you", true},
        {"no ACL: the element's owner", 0755, true, false, false, 1, 0, 1, 0, 0, nullptr, false},
        {"no ACL: another", 0755, false, false, false, 1, 0, 1, 0, TBS_ST_ERROR,
         "Must be one of: ", false},
    };
    int n = 0;
    for (const Case &k : cases) {
      // A new element for each case (f0, f1 and so on) keeps names distinct and starts every row
      // without the mode, master or permissions of the one before.
      const auto e = element(s, "f" + std::to_string(n++));
      own(s, e.element, k.mine ? c.usid : other_user(), k.my_group ? c.gsid : other_group(),
          k.mode);
      set_master(s, e.main, k.elsewhere ? there : here);
      enforce(s, k.enforcement);
      permit(s, e.element, k.perms);
      // The VOB belongs to someone else, so the caller can pass only through what the row grants.
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      // The call counters run on across cases, so only the growth after this point counts. Taking
      // it after the handle is open keeps the reads of opening out of it.
      const size_t asked = s.calls(371) + s.calls(483);
      Capture cap;
      const tbs_status_t st = acc_check_checkout(h, e.element, e.main, k.reserved, k.no_master);
      const std::string said = cap.take();
      const bool said_ok = k.says == nullptr ? said.empty() : said.find(k.says) != std::string::npos;
      // A row must match in three ways: the status, the text, and whether permissions were read.
      // The last one catches a right answer reached by the wrong rule.
      if (st != k.want || !said_ok || (s.calls(371) + s.calls(483) > asked) != k.acl_asked) {
        // The row is named here, because the bare CHILD_CHECK(false) below knows nothing of the
        // case.
        fprintf(stderr, "case \"%s\": status %d (want %d), printed \"%s\", permission reads %zu\n",
                k.what, st, k.want, said.c_str(), s.calls(371) + s.calls(483) - asked);
        CHILD_CHECK(false);
      }
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, CheckinRefusedByMastershipAnswers1041) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto [here, there] = replicate(s);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "d", 2);
    own(s, e.element, c.usid, c.gsid);
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    set_master(s, e.main, here);
    // With the branch mastered here the checkin passes, so the refusal further down can come from
    // mastership alone.
    CHILD_CHECK_EQ(acc_check_checkin(h, e.element, e.main, e.versions[0]), 0);
    map_unregister_vob(&h);
    set_master(s, e.main, there);
    // The mastership was changed with no handle registered, so the second check works through a
    // new one.
    h = handle(s, other_user(), other_group());
    Capture cap;
    // A checkout refused for the same reason answers TBS_ST_ERROR; checkin has its own status,
    // which lets its callers tell this cause from the others.
    CHILD_CHECK_EQ(acc_check_checkin(h, e.element, e.main, e.versions[0]), TBS_ST_NOT_MASTER);
    CHILD_CHECK(cap.take().find("Master replica of") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, BranchOfMainNeedsNoTypeMastership) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto [here, there] = replicate(s);
    (void)here;
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "d", 2);
    own(s, e.element, c.usid, c.gsid);
    const db_dbid_t main = type_of(s, e.main);
    // Registering the type of the element's first branch under number 3 is what marks it as the
    // main type for the check.
    set_wk(s, 3, main);
    set_master(s, main, there);
    const db_dbid_t dev = seed(s, 14, "dev");
    // Both branch types are mastered by the other replica, so they differ only in that
    // registration.
    set_master(s, dev, there);
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_check_mkbranch(h, e.element, main, 0), 0);
    // The last argument decides for an ordinary type: with 1 the foreign mastership is let pass,
    // with 0, as below, it is refused.
    CHILD_CHECK_EQ(acc_check_mkbranch(h, e.element, dev, 1), 0);
    Capture cap;
    CHILD_CHECK_EQ(acc_check_mkbranch(h, e.element, dev, 0), TBS_ST_ERROR);
    CHILD_CHECK(cap.take().find("Master replica of") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The labels of a version are visited only for callers who are neither the VOB owner nor
// privileged; the owner's removal reads none.
TEST_F(AccVer, VersionRemovalByTheVobOwnerSkipsItsLabels) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "f");
    own(s, e.element, c.usid, c.gsid);
    // The caller's own IDs are given as the VOB's owner and group, which makes the caller the VOB
    // owner.
    vobh_t h = handle(s, c.usid, c.gsid);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_check_rmver(h, e.element, e.versions[0]), 0);
    // The count is compared with zero and not with an earlier value, so the whole run up to here,
    // opening included, must have made no such call.
    CHILD_CHECK_EQ(s.calls(95), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, ElementRemovalUnderAclsNeedsBothHolders) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t rolemap = seed(s, 44, "DefaultRolemap");
    set_wk(s, 81, rolemap);
    // ACLs are in force for all cases, so the caller's ownership of nothing here plays no part and
    // the two permit() calls decide.
    enforce(s, 2);
    struct Case {
      uint32_t on_element;
      uint32_t on_vob;
      tbs_status_t want;
    };
    // The first row has 0x10000 on the element and 0x4 on the VOB object and passes; each of the
    // others takes one of the two away and is refused.
    const Case cases[] = {
        {0x10000, 0x4, 0}, {0x10000, 0, TBS_ST_ERROR}, {0, 0x4, TBS_ST_ERROR},
    };
    int n = 0;
    for (const Case &k : cases) {
      const auto e = element(s, "d" + std::to_string(n++), 2);
      permit(s, e.element, k.on_element);
      // The VOB object is shared by the cases, so this has to replace the grant of the round
      // before: row one sets 0x4, and row two expects a refusal with 0.
      permit(s, s.vob->vob_object(), k.on_vob);
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      Capture cap;
      CHILD_CHECK_EQ(acc_check_rmelem(h, e.element), k.want);
      if (k.want != 0) CHILD_CHECK(cap.take().find("does not grant you") != std::string::npos);
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, ProtectNewGroupRules) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    replicate(s);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "d", 2);
    // The caller owns the element, and the type below, so a refusal can only be about the new
    // group.
    own(s, e.element, c.usid, c.gsid);
    const db_dbid_t type = type_of(s, e.element);
    own(s, type, c.usid, c.gsid);
    struct Case {
      const char *what;
      bool on_type;
      credutl_sid_t group;
      bool listed;  // the caller's group is in the VOB's group list
      tbs_status_t want;
      const char *says;
    };
    // The caller's own group outside the VOB's list is refused for an element but accepted for a
    // type. In the last row the group is the VOB's own, so what is lacking is the caller's
    // membership.
    const Case cases[] = {
        {"unchanged group, not a member", false, CREDUTL_SID_DONTCARE, false, 0, nullptr},
        {"own group outside the list, element", false, c.gsid, false, TBS_ST_ERROR,
         "Can't change to a group ("},
        {"own group outside the list, type", true, c.gsid, false, 0, nullptr},
        {"own group in the list, element", false, c.gsid, true, 0, nullptr},
        {"a group not held", false, other_group(), true, TBS_ST_ERROR,
         "Must be a member of new group."},
    };
    for (const Case &k : cases) {
      // The fourth argument adds groups to the VOB's list; without it the caller's group is not on
      // the list.
      vobh_t h = k.listed ? handle(s, other_user(), other_group(), {c.gsid})
                          : handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      Capture cap;
      const tbs_status_t st = acc_check_protect(h, k.on_type ? type : e.element, &k.group, 0);
      const std::string said = cap.take();
      // Unlike in the checkout test, a null text leaves the output unchecked here.
      if (st != k.want || (k.says != nullptr && said.find(k.says) == std::string::npos)) {
        fprintf(stderr, "case \"%s\": status %d, printed \"%s\"\n", k.what, st, said.c_str());
        CHILD_CHECK(false);
      }
      // rfind with position 0 tests for a prefix. Only the membership refusal starts with "Must",
      // and it alone has to carry the "No permission" line too. The null test comes first because
      // a std::string cannot be built from a null pointer.
      if (k.says != nullptr && k.want != 0 && std::string(k.says).rfind("Must", 0) == 0)
        CHILD_CHECK(said.find("No permission to perform operation \"protect\"") !=
                    std::string::npos);
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, NewElementsAndLinksTakeGroupsOfTheVobsList) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    const db_dbid_t rolemap = seed(s, 44, "DefaultRolemap");
    // Number 81 makes this the role map used when a call passes 0 for it, as the lock at the end
    // of the test shows.
    set_wk(s, 81, rolemap);
    {
      // A lock on the role map is reported by its name, which every caller may read.
      auto g = s.db.lock();
      vobdb::Fixture(*s.vob).grant_everyone(rolemap, 0x2000, {44});
    }
    const db_dbid_t eltype = seed(s, 13, "file");
    vobh_t h = handle(s, other_user(), other_group(), {c.gsid});
    CHILD_CHECK(h != nullptr);
    // The caller's group is on the VOB's list through the handle, so both the element and the
    // symbolic link may take it.
    CHILD_CHECK_EQ(acc_check_mkelem(h, eltype, 0, 0, &c.gsid), 0);
    CHILD_CHECK_EQ(acc_check_mkslink(h, &c.gsid), 0);
    const credutl_sid_t outside = other_user();  // no group of the VOB owner's
    for (int slink : {0, 1}) {
      // A new Capture in each turn keeps the text of the element's refusal from satisfying the
      // search for the link's.
      Capture cap;
      CHILD_CHECK_EQ(slink != 0 ? acc_check_mkslink(h, &outside)
                                : acc_check_mkelem(h, eltype, 0, rolemap, &outside),
                     TBS_ST_ERROR);
      CHILD_CHECK(cap.take().find("Can't create object with group (") != std::string::npos);
    }
    // A lock on the role map guards the new element.
    lock(s, rolemap);
    // The same arguments passed at the top of the test. The call names no role map, yet the lock
    // stops it, so the registered one is consulted.
    CHILD_CHECK_EQ(acc_check_mkelem(h, eltype, 0, 0, &c.gsid), TBS_ST_LOCKS_PREVENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, LocksOnTheVobObjectAndPools) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    const db_dbid_t cleartext = seed(s, 12, "cltxt");
    const db_dbid_t source = seed(s, 12, "sdft");
    {
      auto g = s.db.lock();
      // The pool kind decides below whether the VOB object's lock counts: 3 for the cleartext
      // pool, 1 for the source pool.
      s.vob->modify(cleartext, [](vobdb::Object &o) { o.pool_kind = 3; }, true);
      s.vob->modify(source, [](vobdb::Object &o) { o.pool_kind = 1; }, true);
    }
    lock(s, s.vob->vob_object());
    // The caller owns the VOB, so the refusals that follow come from the lock and not from
    // identity.
    vobh_t h = handle(s, c.usid, c.gsid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t vob = s.vob->vob_object();
    // Unlocking the VOB object is not stopped by its own lock; locking it is.
    CHILD_CHECK_EQ(acc_check_lock_unlock(9, h, vob, 0), 0);
    // Capturing starts after the unlock check, so the text found belongs to the lock check.
    Capture cap;
    CHILD_CHECK_EQ(acc_check_lock_unlock(8, h, vob, 0), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK(cap.take().find("Lock on") != std::string::npos);
    // A cleartext pool's containers are guarded by the pool alone.
    CHILD_CHECK_EQ(acc_check_modpool_data(h, cleartext), 0);
    // The VOB object is locked for both pools and neither pool is locked itself, so the kind alone
    // separates this answer from the one above.
    CHILD_CHECK_EQ(acc_check_modpool_data(h, source), TBS_ST_LOCKS_PREVENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, LockOfTheVobObjectUnderAclsByThePrivileged) {
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  // with_vob() runs inside run_as(), so the check sees pat's identity and groups.
  const auto as_pat = qltest::run_as(ids, "pat", [&] {
    const auto r = with_vob([&](Servers &s) {
      const auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      enforce(s, 2);
      // ACLs are in force and the VOB object grants nothing, so only the privileged group can let
      // pat through.
      permit(s, s.vob->vob_object(), 0);
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      const size_t asked = s.calls(371);
      CHILD_CHECK_EQ(acc_check_lock_unlock(8, h, s.vob->vob_object(), 0), 0);
      // The unchanged count shows that the permissions were not even read: privilege settles the
      // matter before the ACL.
      CHILD_CHECK_EQ(s.calls(371), asked);
      return 0;
    });
    // The inner result is out of the outer assertion's reach, so its text is passed on to this
    // process's error output and its status returned.
    if (r.status != 0) fprintf(stderr, "%s", r.err.c_str());
    return r.status;
  });
  EXPECT_EQ(as_pat.status, 0) << as_pat.err;
}

// Each row's identity classes, as a caller who is none of them sees them refused.
TEST_F(AccVer, IdentityClassesOfEachRow) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto e = element(s, "d", 2);
    // The element and the objects below belong to another user and group, as does the VOB, so the
    // caller fits none of the classes.
    own(s, e.element, other_user(), other_group());
    const db_dbid_t dobj = seed(s, 9);
    const db_dbid_t slink = seed(s, 7, "ln");
    const db_dbid_t pool1 = seed(s, 12, "p1");
    const db_dbid_t pool2 = seed(s, 12, "p2");
    const db_dbid_t dev = seed(s, 14, "dev");
    for (db_dbid_t o : {dobj, slink, pool1, pool2, dev}) own(s, o, other_user(), other_group());
    // The lambda runs at once and gives back the new event's id; the database guard it holds is
    // released on return, before the handle is opened.
    const db_dbid_t event = [&] {
      auto g = s.db.lock();
      vobdb::Event ev;
      ev.object = e.element;
      ev.element = e.element;
      ev.kind = 6;
      // A user other than the caller, so the class "user associated with event" does not apply
      // either.
      ev.user = "ann";
      db_dbid_t id = 0;
      s.vob->add_event(ev, &id, true);
      return id;
    }();
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    // This tail is common to all rows. Its newline ends the expected text, so a class added at the
    // end of a list fails the match.
    const std::string vob_priv = "VOB owner, member of Quillon group\n";
    struct Case {
      const char *check;
      // The call is kept as a function so that it runs under its own row's Capture and not while
      // the table is built.
      std::function<tbs_status_t()> call;
      std::string classes;
    };
    // The classes depend on the arguments as well as on the check. A last argument of 1 cuts
    // acc_check_rmdo down to the common tail; acc_check_chtype asks for the object creator with a
    // branch but not with an element; locking an element admits its owner, while locking a pool
    // does not.
    const Case cases[] = {
        {"independent_guard", [&] { return acc_check_independent_guard(h, e.element, 18); },
         "object owner, " + vob_priv},
        {"rmdo, privileged only", [&] { return acc_check_rmdo(h, dobj, e.element, 1); }, vob_priv},
        {"rmdo", [&] { return acc_check_rmdo(h, dobj, e.element, 0); },
         "member of object group, object owner, " + vob_priv},
        {"chpool", [&] { return acc_check_chpool(h, e.element, pool1, pool2); }, vob_priv},
        {"rmslink", [&] { return acc_check_rmslink(h, slink); }, "object owner, " + vob_priv},
        {"rmbranch", [&] { return acc_check_rmbranch(h, e.element, e.main); },
         "object creator, element owner, " + vob_priv},
        {"chtype of a branch", [&] { return acc_check_chtype(h, e.main, dev, 0); },
         "object creator, element owner, " + vob_priv},
        {"chtype of an element",
         [&] { return acc_check_chtype(h, e.element, type_of(s, e.element), 0); },
         "element owner, " + vob_priv},
        {"modcheckout", [&] { return acc_check_modcheckout(37, h, e.main); },
         "member of element group, element owner, " + vob_priv},
        {"lock of an element", [&] { return acc_check_lock_unlock(8, h, e.element, 0); },
         "element owner, " + vob_priv},
        {"lock of a pool", [&] { return acc_check_lock_unlock(8, h, pool1, 0); }, vob_priv},
        {"modtask", [&] { return acc_check_modtask(h, e.element, 121); },
         "member of element group, element owner, " + vob_priv},
        {"chevent", [&] { return acc_check_chevent(h, event); },
         "user associated with event, object owner, element owner, " + vob_priv},
    };
    for (const Case &k : cases) {
      Capture cap;
      const tbs_status_t st = k.call();
      const std::string said = cap.take();
      // The searched text joins the opening words directly to the first class, so a class added at
      // the front fails as well.
      if (st != TBS_ST_ERROR || said.find("Must be one of: " + k.classes) == std::string::npos) {
        fprintf(stderr, "%s: status %d, printed \"%s\"\n", k.check, st, said.c_str());
        CHILD_CHECK(false);
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccVer, KindsAChecksDoesNotServeAre1072) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto e = element(s, "d", 2);
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    // Counted after the handle is open, so that the requests of opening it do not enter the
    // comparison at the end.
    const size_t before = all_requests(s);
    struct Case {
      const char *check;
      tbs_status_t got;
    };
    // The checks run here, while the table is filled, and the loop only looks at the answers. The
    // rows give operation numbers the check does not serve (lock_unlock serves 8 and 9, not 10),
    // object 0, a null handle and a null group.
    const Case cases[] = {
        {"acc_check_modcheckout", acc_check_modcheckout(10, h, e.main)},
        {"acc_check_moddir", acc_check_moddir(8, h, e.versions[0], 0, 0)},
        {"acc_check_lock_unlock", acc_check_lock_unlock(10, h, e.element, 0)},
        {"acc_check_chtype", acc_check_chtype(h, 0, type_of(s, e.element), 0)},
        {"acc_check_chtype", acc_check_chtype(nullptr, e.element, type_of(s, e.element), 0)},
        {"acc_check_protect", acc_check_protect(h, e.element, nullptr, 0)},
    };
    for (const Case &k : cases) {
      if (k.got != TBS_ST_EINVAL) fprintf(stderr, "%s answered %d\n", k.check, k.got);
      CHILD_CHECK_EQ(k.got, TBS_ST_EINVAL);
    }
    // No request was sent for any of the rows: bad arguments are turned down before the server is
    // asked.
    CHILD_CHECK_EQ(all_requests(s), before);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // acc_check_chtype has two rows but is searched for once, so the log proves at least one entry
  // for it and not one for each row.
  for (const char *name : {"acc_check_modcheckout", "acc_check_moddir", "acc_check_lock_unlock",
                           "acc_check_chtype", "acc_check_protect"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Invalid input arguments to \"") + name));
}

}  // namespace acc_ver_test
}  // namespace
