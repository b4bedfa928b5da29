// Generic object reads against hostA's database stand-in over real RPC: batches, names, kinds,
// flags, locks, access, role maps, policies, view information and process variables.
#include "vob/object/obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_fixture.h"

namespace {
namespace obj_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Servers;

// Written to standard error just before the read under test, so that the trace can be cut at a
// known place. nesting_after_mark looks for this exact text in the captured output.
constexpr char kMark[] = "--- the read ---\n";

// Nested starts under each outermost start in the level-4 session traces after the mark.
std::vector<int> nesting_after_mark(const std::string &err) {
  std::vector<int> groups;
  // The mark must be present in the text. sizeof counts the terminating null, so one is taken off
  // to start right behind the mark's newline.
  std::istringstream in(err.substr(err.find(kMark) + sizeof kMark - 1));
  for (std::string line; std::getline(in, line);) {
    if (line.find(": beg int=") == std::string::npos) continue;
    // A start at level 1 opens a new group at zero and a deeper start adds one to the latest
    // group. Starts at level 1, 2, 2, 1, 2 therefore give {2, 1}. A deeper start seen before the
    // first outermost one has no group and is dropped.
    if (line.find("tr_lvl=1") != std::string::npos) groups.push_back(0);
    else if (!groups.empty()) ++groups.back();
  }
  return groups;
}

class Obj : public objtest::ObjTest {};

// The 131 entries hold 130 real objects and one null. Each outermost start in the trace stands for
// one transaction and its nested starts are counted, so 130 reads must split into 64, 64 and 2.
// Were the null entry counted as a read, the last group would be 3.
TEST_F(Obj, ABatchOfMetaTypesEndsItsTransactionEverySixtyFourReads) {
  const auto r = with_vob([&](Servers &s) {
    std::vector<tbs_dbid_t> dbids;
    for (int i = 0; i < 130; ++i) dbids.push_back(seed(s, 5));
    dbids.insert(dbids.begin() + 10, 0);  // a null entry: no read, no count
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The results start at 77, a value no entry may keep, so an entry the call skipped without
    // writing would show. The null entry must be set to 0, not left alone.
    std::vector<vob_mtype_t> mtypes(dbids.size(), 77);
    // Tracing goes on after the objects are seeded and the handle is obtained, and off again right
    // after the read, so that the counted lines come from this one call. The mark follows the
    // switch, which cuts off anything traced before it.
    imsg_set_trace_subsys("vob/map");
    imsg_set_trace_verbosity(4);
    fputs(kMark, stderr);
    CHILD_CHECK_EQ(obj_get_mtypes(h, dbids.data(), int32_t(dbids.size()), mtypes.data()), 0);
    imsg_set_trace_verbosity(0);
    for (size_t i = 0; i < dbids.size(); ++i) CHILD_CHECK_EQ(mtypes[i], i == 10 ? 0 : 5);
    return 0;
  });
  // This has to stop the test on failure: a run that ended early may never have written the mark
  // that nesting_after_mark needs.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nesting_after_mark(r.err), (std::vector<int>{64, 64, 2}));
}

// A missing name is an empty string with status 0, not an error. The buffer holds "x" before the
// reads, so an empty result proves that the call wrote it.
TEST_F(Obj, NamesOfObjectsWithoutOne) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t label = seed(s, 20, "REL1");
    vobh_t h = register_a(s);
    char name[16] = "x";
    CHILD_CHECK_EQ(obj_get_name_ext(h, label, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name), "");
    // A size of 0 is refused even though the name is empty, since the terminating null has no room
    // either. This call accounts for the "String buffer too small." expected in the event log.
    CHILD_CHECK_EQ(obj_get_name_ext(h, label, 0, name), TBS_ST_ENAMETOOLONG);
    // An object the database does not know has no name and no message; nor does it exist.
    strcpy(name, "x");
    // Nothing was seeded at label + 100, so it serves as the unknown object.
    CHILD_CHECK_EQ(obj_get_name_sil(h, label + 100, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name), "");
    // Starting from 7, which is neither answer, shows that the call stores the 0 itself.
    int exists = 7;
    CHILD_CHECK_EQ(obj_exists(h, label + 100, &exists), 0);
    CHILD_CHECK_EQ(exists, 0);
    CHILD_CHECK_EQ(obj_exists(h, label, &exists), 0);
    CHILD_CHECK_EQ(exists, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
  // Both outputs are searched, because a message about the unknown object could land in either
  // one.
  EXPECT_THAT(r.err + event_log(), Not(HasSubstr("dbid")));
}

TEST_F(Obj, AnActivityIsNamedByItsTypeInALightweightProcessVob) {
  struct Case {
    const char *name;
    uint32_t vob_flags;
    vob_objsel_kind_t kind;
  };
  // The two cases build the same objects and differ in the VOB flags alone, so the change of the
  // expected kind from 18 to 34 comes from those flags.
  const Case cases[] = {{"ordinary VOB", 0, 18}, {"lightweight process VOB", 0x120000, 34}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, c.vob_flags);
      // The folder is seeded first because its dbid is needed twice: for the well-known entry 55
      // and as the last argument when the activity is seeded.
      const tbs_dbid_t folder = seed(s, 27, "folder", OBJ_FLAG_PREDEFINED);
      set_wk(s, 55, folder);
      const tbs_dbid_t activity = seed(s, 28, "fix", 0, folder);
      vobh_t h = register_a(s);
      vob_objsel_kind_t kind = 0;
      CHILD_CHECK_EQ(obj_get_selector_kind(h, activity, &kind), 0);
      CHILD_CHECK_EQ(kind, c.kind);
      // A version is named by no selector kind.
      const tbs_dbid_t version = seed(s, 8);
      CHILD_CHECK_EQ(obj_get_selector_kind(h, version, &kind), TBS_ST_ERROR);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Obj, MergeTypesANewerClientWroteAreRefused) {
  struct Case {
    uint32_t flags;
    tbs_status_t status;
    int mergetype;
  };
  // 0x600 is 3 shifted left by 9 bits and reads back as merge type 3, while no flags read back as
  // 0. 0x800, which would be 4 by the same shift, is refused, and the caller's -1 must then stay
  // as it was.
  const Case cases[] = {{0x600, 0, 3}, {0x800, TBS_ST_ERROR, -1}, {0x0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const auto r = with_vob([&](Servers &s) {
      const tbs_dbid_t e = seed(s, 5, "", c.flags);
      vobh_t h = register_a(s);
      int mergetype = -1;
      CHILD_CHECK_EQ(obj_get_mergetype(h, e, &mergetype), c.status);
      CHILD_CHECK_EQ(mergetype, c.mergetype);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing two truth values checks both directions: the message must appear in the refused
    // case and must be absent from the two accepted ones.
    EXPECT_EQ(r.err.find("Unknown mergetype - possibly set by newer client.\n") !=
                  std::string::npos,
              c.status != 0)
        << r.err;
  }
}

TEST_F(Obj, LocksComeIntoTheCallersArea) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t free_obj = seed(s, 5);
    const tbs_dbid_t locked = seed(s, 5);
    const tbs_dbid_t obsolete = seed(s, 5);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      // The first lock excepts two users and is not obsolete; the second excepts nobody and is
      // obsolete. Together with the unlocked object they give obj_get_obsolete its three
      // situations.
      f.lock(locked, {{"ann", "bob"}, false, 0});
      f.lock(obsolete, {{}, true, 0x2});
    }
    vobh_t h = register_a(s);
    vob_lock_info_t lock{};
    // An object without a lock is TBS_ST_NOT_FOUND for obj_get_lock, but a plain 0 with status 0
    // for obj_get_obsolete. Callers of the second need not treat the missing lock as a special
    // case.
    CHILD_CHECK_EQ(obj_get_lock(h, free_obj, STG_AREA_HEAP, &lock), TBS_ST_NOT_FOUND);
    int flag = 7;
    CHILD_CHECK_EQ(obj_get_obsolete(h, free_obj, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    // Copies in an area outlive the client's record.
    stg_area_t area = stg_create_area(256);
    CHILD_CHECK_EQ(obj_get_lock(h, locked, area, &lock), 0);
    CHILD_CHECK_EQ(lock.excepted_count, 2);
    CHILD_CHECK_EQ(std::string(lock.excepted_users[0]), "ann");
    CHILD_CHECK_EQ(std::string(lock.excepted_users[1]), "bob");
    CHILD_CHECK_EQ(lock.obsolete, 0);
    // The user names read above live in this area, so they must not be used once it is deleted.
    // The next read fills the same structure anew.
    stg_delete_area(&area);
    // On the heap the record is the client's.
    CHILD_CHECK_EQ(obj_get_lock(h, locked, STG_AREA_HEAP, &lock), 0);
    CHILD_CHECK_EQ(std::string(lock.excepted_users[1]), "bob");
    // A heap record has no area to delete and is given back through db_free_lock_info with a null
    // area.
    db_free_lock_info(nullptr, &lock);
    CHILD_CHECK_EQ(obj_get_obsolete(h, locked, &flag), 0);
    CHILD_CHECK_EQ(flag, 0);
    CHILD_CHECK_EQ(obj_get_obsolete(h, obsolete, &flag), 0);
    CHILD_CHECK_EQ(flag, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Obj, AnAbsentAttributeIsNotFoundAndAMissingArgumentRefused) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t e = seed(s, 5);
    const tbs_dbid_t attype = seed(s, 15, "owner");
    const tbs_dbid_t other = seed(s, 15, "size");
    {
      auto g = s.db.lock();
      // The element does carry an attribute, but of the other type. The lookup must therefore
      // match the type asked for, not merely notice that there are no attributes.
      s.db.reads().attrs[e] = {{other, db_attr_value_t{}}};
    }
    vobh_t h = register_a(s);
    vob_value_t value{};
    // The nonzero type set here must come back as 0, which shows that a lookup that finds nothing
    // still resets the caller's value.
    value.vtype = 3;
    CHILD_CHECK_EQ(obj_get_attr(h, e, attype, STG_AREA_HEAP, &value), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(value.vtype, 0);
    CHILD_CHECK_EQ(obj_get_attr(h, e, 0, STG_AREA_HEAP, &value), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(obj_get_attr(h, e, attype, STG_AREA_HEAP, nullptr), TBS_ST_EINVAL);
    int has = 7;
    // Unlike obj_get_attr, the two questions below turn an absent attribute into status 0 with the
    // answer 0.
    CHILD_CHECK_EQ(obj_has_attr(h, e, attype, &has), 0);
    CHILD_CHECK_EQ(has, 0);
    CHILD_CHECK_EQ(obj_has_attr_value(h, e, attype, &value, &has), 0);
    CHILD_CHECK_EQ(has, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"obj_get_attr\""));
}

TEST_F(Obj, ReadabilityNeedsNoCallWhereAclsDoNotApply) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    int32_t enforcement;
  };
  // Each case fails one condition and meets the other: level 7 with enforcement 3, then level 8
  // with enforcement 1. Either one alone must be enough to answer without asking the server.
  const Case cases[] = {{"level 7", 7, 3}, {"enforcement 1", 8, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      {
        auto g = s.db.lock();
        s.vob->acl_enforcement = c.enforcement;
      }
      const tbs_dbid_t e = seed(s, 5);
      vobh_t h = register_a(s);
      int readable = 0;
      CHILD_CHECK_EQ(obj_is_readable(h, e, 0, &readable), 0);  // the session's facts read
      // Reset so that the 1 checked below must come from the second call. The first call may send
      // requests to learn the session's facts, which is why counting starts after it.
      readable = 0;
      const size_t before = all_requests(s);
      CHILD_CHECK_EQ(obj_is_readable(h, e, 0, &readable), 0);
      CHILD_CHECK_EQ(readable, 1);
      CHILD_CHECK_EQ(all_requests(s), before);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Obj, PermissionsExistFromLevelEight) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7);
    const tbs_dbid_t e = seed(s, 5);
    vobh_t h = register_a(s);
    uint32_t perms = 5;
    // At level 7 a good pointer gets TBS_ST_ERROR and leaves the 5 in place, while a null pointer
    // gets TBS_ST_EINVAL. The argument is thus checked before the level.
    CHILD_CHECK_EQ(obj_get_permission(h, e, &perms), TBS_ST_ERROR);
    CHILD_CHECK_EQ(perms, 5u);
    CHILD_CHECK_EQ(obj_get_permission(h, e, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(Obj, RoleMapsOfTheKindsTheyProtect) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    vob_mtype_t mtype;
    bool has_own;
    int use_default;
    tbs_status_t status;
    int want;  // 0 none, 1 its own, 2 the default role map
  };
  // The second case has a role map of its own and is still refused, so the level outweighs the
  // association. In the last three, nothing is associated and use_default decides between the
  // default role map and 0, both with status 0.
  const Case cases[] = {
      {"version", 8, 8, false, 1, TBS_ST_EINVAL, 0},
      {"element below level 8", 7, 5, true, 1, TBS_ST_EINVAL, 0},
      {"element with its own", 8, 5, true, 1, 0, 1},
      {"element without, default", 8, 5, false, 1, 0, 2},
      {"element without, no default", 8, 5, false, 0, 0, 0},
      {"VOB object without, default", 8, 1, false, 1, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      const tbs_dbid_t own = seed(s, 44, "own");
      const tbs_dbid_t fallback = seed(s, 44, "DefaultRolemap");
      set_wk(s, 81, fallback);
      // The VOB object already exists in the VOB, so its dbid is taken from there; the other kinds
      // are seeded.
      const tbs_dbid_t obj = c.mtype == 1 ? s.vob->vob_object() : seed(s, c.mtype);
      if (c.has_own) {
        auto g = s.db.lock();
        s.vob->acl.associations[obj] = own;
      }
      vobh_t h = register_a(s);
      // The start value of 99 must be replaced in each case, even a refused one, where the result
      // is 0.
      tbs_dbid_t rolemap = 99;
      CHILD_CHECK_EQ(obj_get_rolemap(h, obj, 1, 0, c.use_default, &rolemap), c.status);
      CHILD_CHECK_EQ(rolemap, c.want == 1 ? own : c.want == 2 ? fallback : 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Obj, APolicyComesFromTheRoleMap) {
  struct Case {
    const char *name;
    vob_feature_level_t level;
    bool policy_known;
    tbs_status_t status;
  };
  // In the first two cases the element leads to the role map and that to the policy. Below level 8
  // the answer is nevertheless 0 with status 0, so having no policy there is not an error.
  const Case cases[] = {{"below level 8", 7, true, 0},
                        {"known", 8, true, 0},
                        {"role map missing its data", 8, false, TBS_ST_NO_SUCH_OBJECT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, c.level);
      const tbs_dbid_t policy = seed(s, 43, "p");
      const tbs_dbid_t rolemap = seed(s, 44, "r");
      const tbs_dbid_t e = seed(s, 5);
      {
        auto g = s.db.lock();
        // A role map whose object is gone leaves its data missing.
        s.vob->acl.associations[e] = c.policy_known ? rolemap : rolemap + 1000;
        s.vob->acl.rolemaps[rolemap].policy = policy;
      }
      vobh_t h = register_a(s);
      tbs_dbid_t got = 99;
      CHILD_CHECK_EQ(obj_get_policy(h, e, &got), c.status);
      // The policy is expected at level 8 with status 0; both the level 7 case and the failed one
      // must overwrite the 99 with 0.
      CHILD_CHECK_EQ(got, c.status == 0 && c.level >= 8 ? policy : 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Unable to continue list operation due to missing data. Please try "
                         "again.\n") != std::string::npos,
              c.status != 0)
        << r.err;
  }
}

TEST_F(Obj, ViewInformationOfKnownAndUnknownObjects) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t e = seed(s, 5);
    const tbs_dbid_t view = seed(s, 12, "view");
    vobh_t h = register_a(s);
    tbs_oid_t oid = TBS_OID_NULL;
    vob_mtype_t mtype = 0;
    // The 9 lets the first call, for an object that was never seeded, show that TBS_ST_NOT_FOUND
    // leaves the element untouched.
    tbs_dbid_t element = 9, dbid = 0;
    tbs_fstat_db_t fstat{};
    int co = 9;
    CHILD_CHECK_EQ(obj_get_view_info(h, e + 100, 0, view, 0, &oid, &mtype, &element, &fstat, &co),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(element, 9u);
    CHILD_CHECK_EQ(obj_get_view_info(h, e, 0, view, 0, &oid, &mtype, &element, &fstat, &co), 0);
    CHILD_CHECK_EQ(mtype, 5);
    CHILD_CHECK_EQ(element, e);
    CHILD_CHECK_EQ(co, 0);
    tbs_oid_t want{};
    {
      auto g = s.db.lock();
      want = s.vob->find(e)->oid;
    }
    CHILD_CHECK(tbs_oid_eq(&oid, &want));
    CHILD_CHECK_EQ(
        obj_get_view_info_by_oid(h, &want, 0, view, 0, &dbid, &mtype, &element, &fstat, &co), 0);
    CHILD_CHECK_EQ(dbid, e);
    tbs_dbid_t dbids[2] = {7, 7};
    // The second oid belongs to no seeded object. It must yield 0 in its own position while the
    // call still succeeds, so callers have to check each entry and not just the status.
    const tbs_oid_t oids[2] = {want, vobtest::oid(77)};
    CHILD_CHECK_EQ(obj_oids_to_dbids(h, oids, 2, dbids), 0);
    CHILD_CHECK(dbids[0] == e && dbids[1] == 0);
    // The database's checked-out fact counts only where the view holds the element's
    // checkout: here it holds none.
    {
      auto g = s.db.lock();
      s.vob->obj_facts.checked_out[{e, view}] = true;
      s.vob->queries.views[view] = {vobtest::uuid(30), "hostA", "/views/v.vws"};
    }
    // Both results are set to values the call must replace, so the answers of the earlier read
    // cannot pass for new ones.
    mtype = 0;
    co = 9;
    CHILD_CHECK_EQ(obj_get_view_info(h, e, 0, view, 0, &oid, &mtype, &element, &fstat, &co), 0);
    CHILD_CHECK_EQ(mtype, 5);
    CHILD_CHECK_EQ(co, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Obj, AnAnswerOfMoreDbidsThanOidsAskedWritesNothing) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    db_dbid_t three[3] = {4, 5, 6};
    db_obj_oids_to_dbids_V3_back back{};
    // The scripted reply is consistent in itself, with count and length both 3, but the request
    // below asks for two. Copying it by its own count would write past a caller's array of two.
    // The whole answer must be refused, so even the first two entries keep their 7.
    back.dbid_count = 3;
    back.dbids.dbids_len = 3;
    back.dbids.dbids_val = three;
    s.db.script_result<348>(back);
    // Room for the two asked for, and a guard behind them.
    tbs_dbid_t dbids[3] = {7, 7, 7};
    const tbs_oid_t oids[2] = {vobtest::oid(1), vobtest::oid(2)};
    CHILD_CHECK_EQ(obj_oids_to_dbids(h, oids, 2, dbids), TBS_ST_ERROR);
    CHILD_CHECK(dbids[0] == 7 && dbids[1] == 7 && dbids[2] == 7);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Obj, ProcessVariablesAgainstTheirExpectation) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t activity = seed(s, 28, "fix");
    {
      auto g = s.db.lock();
      // "state" holds plain text, while "baseline" refers to an object of meta-type 20 by name and
      // is therefore expected to read as "lbtype:REL1".
      s.db.reads().process_vars[activity] = {{"state", 1, 0, "open"}, {"baseline", 2, 20, "REL1"}};
    }
    vobh_t h = register_a(s);
    struct Case {
      const char *name;
      const char *expected;
      tbs_status_t status;
    };
    // With no expectation, an unset variable gives TBS_ST_NOT_FOUND and a set one TBS_ST_ESTALE.
    // With an expectation, the whole text must match: "ope" against "open" is stale, as is any
    // text against an unset variable.
    const Case cases[] = {{"unset", nullptr, TBS_ST_NOT_FOUND}, {"unset", "open", TBS_ST_ESTALE},
                          {"state", nullptr, TBS_ST_ESTALE},    {"state", "ope", TBS_ST_ESTALE},
                          {"state", "open", 0},                 {"baseline", "lbtype:REL1", 0}};
    for (const Case &c : cases)
      CHILD_CHECK_EQ(obj_test_process_var(h, activity, c.name, c.expected), c.status);
    // An object's value is its selector without a VOB part.
    char *text = reinterpret_cast<char *>(1);
    // The pointer starts out non-null, so the null checked next must have been stored by the call
    // that found nothing.
    CHILD_CHECK_EQ(obj_get_process_var(h, activity, "unset", STG_AREA_HEAP, &text),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK(text == nullptr);
    CHILD_CHECK_EQ(obj_get_process_var(h, activity, "baseline", STG_AREA_HEAP, &text), 0);
    CHILD_CHECK_EQ(std::string(text), "lbtype:REL1");
    // The text is released through the object layer with the same handle. Unlike free(), this call
    // refuses a null pointer, so a caller must not pass on the null left by a failed read.
    CHILD_CHECK_EQ(obj_free_process_var(h, text), 0);
    CHILD_CHECK_EQ(obj_free_process_var(h, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_test
}  // namespace
