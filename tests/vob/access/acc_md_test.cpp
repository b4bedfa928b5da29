// The access checks of metadata, hyperlinks, events, role maps and reads through the real
// database client against hostA's stand-in: the administrative hyperlink at the VOB object,
// the four read tests, artificial event identities, and arguments a check refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "acc_check_fixture.h"
#include "child_check.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "vob/access/acc.h"

namespace {
namespace acc_md_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::Capture;
using acctest::me;
using acctest::other_group;
using acctest::other_user;
using vobtest::Servers;

// Flag given to seed() for a shared type. A type seeded with 0 or no flag is judged by its own
// master; with this one, the cases below show the question moving to the element, to the branch,
// or away from the type.
constexpr uint32_t kSharedMastership = 0x80;

class AccMd : public acctest::AccCheckTest {};

// Runs acc_check_modify_hlink() on the VOB object for a caller who is not its owner, then for the
// owner. The lambda returns 0 when it reaches its end, which is what the final EXPECT_EQ on
// r.status looks for.
TEST_F(AccMd, AdminVobHyperlinkAtTheVobObject) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t admin = seed(s, 16, "AdminVOB", kSharedMastership);
    // The two types are seeded alike apart from their names. Only this registration under 35 sets
    // admin apart, so a difference in the results comes from it and not from the name "AdminVOB".
    set_wk(s, 35, admin);
    const db_dbid_t other = seed(s, 16, "Other", kSharedMastership);
    const db_dbid_t vob = s.vob->vob_object();
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t hltype;
      int no_exemption;
      tbs_status_t want;
    };
    // The exemption needs both the registered type and no_exemption 0. The second row takes away
    // the one, the third the other, and each alone is enough for a refusal.
    const Case cases[] = {
        {admin, 0, 0}, {admin, 1, TBS_ST_ERROR}, {other, 0, TBS_ST_ERROR},
    };
    for (const Case &k : cases) {
      // Each row is tried with both operations, 21 for making a link and 25 for removing one, so
      // three rows give six checks.
      for (int32_t op : {21, 25}) {
        Capture cap;
        CHILD_CHECK_EQ(acc_check_modify_hlink(op, h, vob, k.hltype, 0, 0, 0, 0, k.no_exemption, 1),
                       k.want);
        const std::string said = cap.take();
        if (k.want == 0) {
          CHILD_CHECK_EQ(said, std::string());
        } else {
          // The VOB object asks for its owner or a privileged user.
          CHILD_CHECK(said.find("Must be one of: ") != std::string::npos);
          CHILD_CHECK(said.find("VOB owner, member of Quillon group") != std::string::npos);
        }
      }
    }
    // The VOB's owner needs no exemption.
    const credutl_sid_credentials_t c = me();
    vobh_t mine = handle(s, c.usid, c.gsid);
    // The type is not the registered one and no_exemption is 1, so neither condition of the
    // exemption holds and ownership alone lets the call pass.
    CHILD_CHECK_EQ(acc_check_modify_hlink(21, mine, vob, other, 0, 0, 0, 0, 1, 1), 0);
    // Same owner and same arguments except the operation, so the error answers the value 19 and
    // not a lack of permission.
    CHILD_CHECK_EQ(acc_check_modify_hlink(19, mine, vob, other, 0, 0, 0, 0, 1, 1), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Shows which object's master decides for acc_check_modify_md(): the type when it is unshared,
// otherwise the element when occurs is 1 or the branch when it is 2. Each row places the three
// masters separately, so a check that looked at the wrong object would give the wrong status or
// name the wrong kind.
TEST_F(AccMd, LabelAndAttributeMastershipFollowsTheType) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto [here, there] = replicate(s);
    const credutl_sid_credentials_t c = me();
    struct Case {
      const char *what;
      uint32_t type_flags;
      int32_t occurs;
      bool type_elsewhere, element_elsewhere, branch_elsewhere;
      tbs_status_t want;
      const char *names;  // the kind the mastership refusal names
    };
    // Passing rows matter as much as refusals. In the fourth, flag 0x80 and occurs 2 leave only
    // the branch to ask about; it is mastered here, so the answer is 0 although type and element
    // are both elsewhere.
    const Case cases[] = {
        {"shared, once per element: the element", kSharedMastership, 1, true, true, false,
         TBS_ST_ERROR, "file element"},
        {"shared, once per element, all here", kSharedMastership, 1, true, false, false, 0,
         nullptr},
        {"shared, once per branch: the branch", kSharedMastership, 2, false, false, true,
         TBS_ST_ERROR, "branch"},
        {"shared, once per branch, element elsewhere", kSharedMastership, 2, true, true, false,
         0, nullptr},
        {"unshared: the type itself", 0, 1, true, false, false, TBS_ST_ERROR, "attribute type"},
    };
    // All rows share one VOB, so the counter keeps names apart. It is raised in the element's
    // name, so the first row makes "f0" and "at1".
    int n = 0;
    for (const Case &k : cases) {
      const auto e = element(s, "f" + std::to_string(n++));
      own(s, e.element, c.usid, c.gsid);
      const db_dbid_t attype = seed(s, 15, "at" + std::to_string(n), k.type_flags);
      {
        // The inner braces release the guard as soon as occurs is set, before the helpers and the
        // check below turn to the database again.
        auto g = s.db.lock();
        s.vob->modify(attype, [&k](vobdb::Object &o) { o.occurs = k.occurs; }, true);
      }
      set_master(s, attype, k.type_elsewhere ? there : here);
      set_master(s, e.element, k.element_elsewhere ? there : here);
      set_master(s, e.main, k.branch_elsewhere ? there : here);
      // The branch's type stays mastered here in every row, so it cannot be the reason for a
      // refusal that names a branch.
      set_master(s, type_of(s, e.main), here);
      // The caller does not own the element, yet two rows expect 0. Lack of ownership therefore
      // does not explain the refusals in the others.
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      Capture cap;
      const tbs_status_t st = acc_check_modify_md(20, h, e.versions[0], attype);
      const std::string said = cap.take();
      // A null name makes no demand on the text. Otherwise the kind must follow "Master replica
      // of" directly, which catches a refusal with the right status but for the wrong object.
      const bool names_ok =
          k.names == nullptr ||
          said.find(std::string("Master replica of ") + k.names) != std::string::npos;
      // The row is printed before the failure is raised, because CHILD_CHECK(false) by itself
      // would not tell which case broke.
      if (st != k.want || !names_ok) {
        fprintf(stderr, "case \"%s\": status %d, printed \"%s\"\n", k.what, st, said.c_str());
        CHILD_CHECK(false);
      }
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Separates the three things that can decide a hyperlink's mastership: the link being removed, the
// type of a link being made, and the far end of an administrative link. The element is mastered
// here throughout, so it never accounts for a refusal.
TEST_F(AccMd, HyperlinkMastershipByFormAndType) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto [here, there] = replicate(s);
    const credutl_sid_credentials_t c = me();
    const auto e = element(s, "d", 2);
    own(s, e.element, c.usid, c.gsid);
    set_master(s, e.element, here);
    const db_dbid_t admin = seed(s, 16, "AdminVOB", kSharedMastership);
    set_wk(s, 35, admin);
    const db_dbid_t shared = seed(s, 16, "Shared", kSharedMastership);
    const db_dbid_t unshared = seed(s, 16, "Unshared");
    // All three types are mastered elsewhere, so the rows differ only in the shared flag, the
    // registration under 35 and the arguments passed.
    for (db_dbid_t t : {admin, shared, unshared}) set_master(s, t, there);
    const db_dbid_t far_link = seed(s, 10);
    set_master(s, far_link, there);
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *what;
      int32_t op;
      db_dbid_t hltype, hlink;
      int no_master, far_end;
      tbs_status_t want;
    };
    // Neighbouring rows differ in little. The first two change only no_master, which turns the
    // refusal into a pass. Of the three with far_end 1, only removal (25) with the registered type
    // is refused: another type passes, and so does making (21), though far_link is mastered
    // elsewhere each time.
    const Case cases[] = {
        {"removal of a link mastered elsewhere", 25, shared, far_link, 0, 0, TBS_ST_ERROR},
        {"the same without mastership", 25, shared, far_link, 1, 0, 0},
        {"making one of an unshared type mastered elsewhere", 21, unshared, 0, 0, 0,
         TBS_ST_ERROR},
        {"making one of a shared type", 21, shared, 0, 0, 0, 0},
        {"far end of an administrative link", 25, admin, far_link, 0, 1, TBS_ST_ERROR},
        {"far end of another link", 25, shared, far_link, 0, 1, 0},
        {"far end while making", 21, admin, far_link, 0, 1, 0},
    };
    for (const Case &k : cases) {
      Capture cap;
      const tbs_status_t st = acc_check_modify_hlink(k.op, h, e.element, k.hltype, k.hlink,
                                                     k.no_master, 0, k.far_end, 0, 1);
      const std::string said = cap.take();
      const bool refused_by_master = said.find("Master replica of") != std::string::npos;
      // Status and text must agree both ways: a refusal has to speak of the master replica, so
      // another cause does not count, and a pass must not mention it.
      if (st != k.want || refused_by_master != (k.want != 0)) {
        fprintf(stderr, "case \"%s\": status %d, printed \"%s\"\n", k.what, st, said.c_str());
        CHILD_CHECK(false);
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AccMd, ReadTestsGrantKindsWithoutAclsAndAskForPolicies) {
  using Twin = tbs_status_t (*)(vobh_t, tbs_dbid_t, int32_t, int, int *);
  // The four checks share one signature, so one loop can drive them through a pointer. perm is the
  // single bit in a policy's ACL on which that check's answer turns.
  struct TwinCase {
    const char *name;
    Twin check;
    uint32_t perm;
  };
  const TwinCase twins[] = {
      {"acc_check_obj_readability", acc_check_obj_readability, 0x4000},
      {"acc_check_nsdir_writability", acc_check_nsdir_writability, 0x40},
      {"acc_check_nsdir_searchability", acc_check_nsdir_searchability, 0x80},
      {"acc_check_obj_visibility", acc_check_obj_visibility, 0x2000},
  };
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto e = element(s, "d", 2);
    const db_dbid_t policy = seed(s, 43, "p");
    // Enforcement 1: policies only.
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    for (const TwinCase &t : twins) {
      for (int32_t mtype : {0, 11}) {
        // The two call counts are compared before and after, so the test proves that the branch
        // was granted without either call, and not merely that the answer was 1.
        const size_t before = s.calls(371) + s.calls(483);
        // 7 is neither answer, so a check that returned 0 without writing its result would be
        // noticed.
        int granted = 7;
        CHILD_CHECK_EQ(t.check(h, e.main, mtype, 0, &granted), 0);
        CHILD_CHECK_EQ(granted, 1);
        CHILD_CHECK_EQ(s.calls(371) + s.calls(483), before);
      }
      // The element's ACL is not enforced at setting 1.
      int granted = 7;
      // The element's ACL now grants nothing, and the check must still answer 1.
      permit(s, e.element, 0);
      CHILD_CHECK_EQ(t.check(h, e.element, 2, 1, &granted), 0);
      CHILD_CHECK_EQ(granted, 1);
      // A policy is always asked: refused quietly, then granted by its bit.
      permit(s, policy, ~t.perm);
      Capture cap;
      // The policy's ACL holds every bit but the one needed; for 0x4000 the mask is 0xffffbfff.
      // The refusal arrives in granted while the status stays 0, so a caller that looked only at
      // the status would miss it.
      CHILD_CHECK_EQ(t.check(h, policy, 43, 1, &granted), 0);
      CHILD_CHECK_EQ(granted, 0);
      CHILD_CHECK_EQ(cap.take(), std::string());
      map_unregister_vob(&h);
      permit(s, policy, t.perm);
      // The ACL now holds nothing but the needed bit, and a new handle is opened to ask again. The
      // same handle then serves the next check in the loop.
      h = handle(s, other_user(), other_group());
      // Counted after the handle is opened, so calls made while opening it cannot pass for the ACL
      // query. Kind 0 is passed this time, and the policy must still be recognised as an object
      // whose ACL is asked.
      const size_t before = s.calls(371) + s.calls(483);
      CHILD_CHECK_EQ(t.check(h, policy, 0, 0, &granted), 0);
      CHILD_CHECK_EQ(granted, 1);
      CHILD_CHECK(s.calls(371) + s.calls(483) > before);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Reading and changing an element's role map each depend on a bit of their own in the element's
// ACL, even at the enforcement setting where the read tests ignore that ACL. The second half shows
// that locks can stop a change which the ACL allows.
TEST_F(AccMd, RoleMapReadAndChangeAskTheAclAlways) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto e = element(s, "d", 2);
    const db_dbid_t current = seed(s, 44, "rm1");
    const db_dbid_t next = seed(s, 44, "rm2");
    {
      auto g = s.db.lock();
      s.vob->acl.associations[e.element] = current;
      // A lock on a role map is reported by its name, which every caller may read.
      vobdb::Fixture(*s.vob).default_grant(0x2000, {44});
    }
    struct Case {
      uint32_t perms;  // on the element (enforcement 1: elements carry no enforced ACL)
      int read_granted, change_granted;
    };
    // 0x20000 grants reading and 0x40000 grants changing; 0x60000 is both together. The first two
    // rows show that neither bit implies the other.
    const Case cases[] = {{0x20000, 1, 0}, {0x40000, 0, 1}, {0x60000, 1, 1}};
    for (const Case &k : cases) {
      permit(s, e.element, k.perms);
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      int granted = 7;
      CHILD_CHECK_EQ(acc_check_get_rolemap(h, e.element, 2, 1, &granted), 0);
      CHILD_CHECK_EQ(granted, k.read_granted);
      // Capturing starts after the read check, so the text examined belongs to the change alone.
      Capture cap;
      CHILD_CHECK_EQ(acc_check_set_rolemap(h, e.element, 2, next, 0, &granted), 0);
      CHILD_CHECK_EQ(granted, k.change_granted);
      CHILD_CHECK_EQ(cap.take().find("does not grant you") != std::string::npos,
                     k.change_granted == 0);
      map_unregister_vob(&h);
    }
    // The element's current and new role maps guard the change, as a protection does.
    for (db_dbid_t locked : {current, next}) {
      // The last row above left 0x60000 on the element, so the ACL allows the change and only the
      // lock can refuse it.
      lock(s, locked);
      vobh_t h = handle(s, other_user(), other_group());
      Capture cap;
      int granted = 7;
      // Unlike an ACL refusal, which returns 0 with granted 0, a lock also shows in the status.
      CHILD_CHECK_EQ(acc_check_set_rolemap(h, e.element, 2, next, 0, &granted),
                     TBS_ST_LOCKS_PREVENT);
      CHILD_CHECK_EQ(granted, 0);
      CHILD_CHECK(cap.take().find("prevents operation \"protect\"") != std::string::npos);
      {
        // The lock is lifted before the next round. Otherwise the lock on current would still
        // refuse the change, and the round for next would prove nothing.
        auto g = s.db.lock();
        s.vob->locks.erase(locked);
      }
      map_unregister_vob(&h);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Makes the same two calls without and then with tracing. The answers and the refusal's wording
// must stay the same, and only the trace lines may be added.
TEST_F(AccMd, ArtificialEventIdentityTracedBothWays) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const credutl_sid_credentials_t c = me();
    for (int traced : {0, 1}) {
      if (traced != 0) {
        // Tracing is set up only in the second pass, so the first runs before the subsystem has
        // been named at all.
        imsg_set_trace_subsys("vob/acc");
        imsg_set_trace_verbosity(3);
      }
      vobh_t h = handle(s, other_user(), other_group());
      CHILD_CHECK(h != nullptr);
      {
        Capture cap;
        CHILD_CHECK_EQ(acc_check_setevent(h), TBS_ST_ERROR);
        const std::string said = cap.take();
        CHILD_CHECK(said.find("No permission to update VOB with artificial identity and date.") !=
                    std::string::npos);
        CHILD_CHECK(said.find("Must be one of: ") != std::string::npos);
        CHILD_CHECK(said.find("VOB owner, member of Quillon group\n") != std::string::npos);
        // Each search result is compared with traced, so the trace lines must be missing in the
        // first pass as well as present in the second.
        CHILD_CHECK_EQ(said.find("acc_check_setevent called") != std::string::npos, traced != 0);
        CHILD_CHECK_EQ(said.find("Failure in libvob/acc_check_setevent") != std::string::npos,
                       traced != 0);
      }
      map_unregister_vob(&h);
      h = handle(s, c.usid, c.gsid);
      // The VOB's owner is let through in both passes, so the refusal above depends on who calls.
      CHILD_CHECK_EQ(acc_check_setevent(h), 0);
      map_unregister_vob(&h);
      imsg_set_trace_verbosity(0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Gives each of seven checks an argument it does not accept and expects TBS_ST_EINVAL, together
// with a line in the event log that names the check.
TEST_F(AccMd, ArgumentsAChecksDoesNotServe) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const auto e = element(s, "d", 2);
    const db_dbid_t shared = seed(s, 20, "shared", kSharedMastership);
    vobh_t h = handle(s, other_user(), other_group());
    CHILD_CHECK(h != nullptr);
    int granted = 7;
    struct Case {
      const char *check;
      tbs_status_t got;
    };
    // The checks run here, in the order written, while the table is being filled; the loop below
    // only looks at stored answers. Operations 21 and 19, a role map of 0 and null pointers are
    // among the arguments refused.
    const Case cases[] = {
        {"acc_check_modify_md", acc_check_modify_md(21, h, e.element, shared)},
        {"acc_check_set_rolemap", acc_check_set_rolemap(h, e.element, 2, 0, 0, &granted)},
        {"acc_check_mkvermap", acc_check_mkvermap(h, shared)},
        {"acc_check_rmvermap", acc_check_rmvermap(h, shared)},
        {"acc_check_referenced_objs", acc_check_referenced_objs(h, 18, 2, nullptr)},
        {"acc_check_get_rolemap", acc_check_get_rolemap(h, e.element, 2, 0, nullptr)},
        {"acc_check_modify_hlink", acc_check_modify_hlink(19, h, e.element, shared, 0, 0, 0, 0,
                                                          0, 1)},
    };
    for (const Case &k : cases) {
      if (k.got != TBS_ST_EINVAL) fprintf(stderr, "%s answered %d\n", k.check, k.got);
      CHILD_CHECK_EQ(k.got, TBS_ST_EINVAL);
    }
    // Only acc_check_set_rolemap() was given this variable, so the change from 7 to 0 is its
    // doing: it clears the answer even when it rejects the arguments.
    CHILD_CHECK_EQ(granted, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The log is searched after with_vob() has returned. The names repeat those in the table above,
  // so a check added there needs adding here too.
  for (const char *name : {"acc_check_modify_md", "acc_check_set_rolemap", "acc_check_mkvermap",
                           "acc_check_rmvermap", "acc_check_referenced_objs",
                           "acc_check_get_rolemap", "acc_check_modify_hlink"})
    EXPECT_THAT(event_log(), HasSubstr(std::string("Invalid input arguments to \"") + name));
  EXPECT_THAT(event_log(), Not(HasSubstr("not available")));
}

}  // namespace acc_md_test
}  // namespace
