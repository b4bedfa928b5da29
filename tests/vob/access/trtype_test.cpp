// Trigger-type reads through the real database client against the stand-in: both record
// forms, the copy into the caller's storage and its release, the objects carrying a trigger
// type, the comparison of records, the references of restriction lists, and the restriction
// match of the trigger engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/session/map_db.h"
#include "vob/access/trtype.h"
#include "vob/access/type.h"
#include "vob/trigger/trig.h"

namespace {
namespace trtype_test {

using ::testing::HasSubstr;
using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kTrType = 17;
constexpr vob_mtype_t kLbType = 20;
constexpr uint32_t kVerbose = 0x20;
constexpr uint32_t kProcTrtypeGetInfo = 455;

class Trtype : public AccTest {
 protected:
  // A trigger type with two actions, two exempt users and a restriction to `restricts`.
  static db_dbid_t trigger_type(Servers &s, const std::string &name, uint32_t flags,
                                db_dbid_t restricts) {
    vobdb::Object o;
    o.mtype = kTrType;
    o.name = name;
    o.flags = flags;
    const db_dbid_t t = put(s, o);
    vobdb::TypeRows::Trtype row;
    row.all = 1;
    row.kind = 1;
    row.obj_kind = 2;
    for (int i = 0; i < 8; ++i) row.opvec[i] = 0x100u + uint32_t(i);
    row.actions = {{1, "echo pre"}, {2, "REL"}};
    row.exempt = {"pat", "lee"};
    row.restrictions = {{kLbType, restricts}, {13, 0}};
    auto g = s.db.lock();
    s.vob->types.trtypes[t] = row;
    return t;
  }
};

TEST_F(Trtype, RecordFormsCopiesAndRelease) {
  for (int level : {6, 8}) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobdb::Object lb;
      lb.mtype = kLbType;
      lb.name = "REL";
      const db_dbid_t rel = put(s, lb);
      const db_dbid_t t = trigger_type(s, "TR", kVerbose, rel);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_trtype_info_t info;
      CHILD_CHECK_EQ(trtype_get_info(h, t, STG_AREA_HEAP, &info), 0);
      CHILD_CHECK_EQ(info.flag1, 1);
      // The legacy form takes its verbose flag from the object; the current form has its own
      // (0 in the row).
      CHILD_CHECK_EQ(info.flag2, level < 7 ? 1 : 0);
      for (int i = 0; i < 8; ++i)
        CHILD_CHECK_EQ(info.opvec.word[i], (level < 7 && i >= 4) ? 0u : 0x100u + uint32_t(i));
      CHILD_CHECK_EQ(info.action_count, 2);
      CHILD_CHECK_EQ(std::string(info.actions[1].text), "REL");
      CHILD_CHECK_EQ(info.exempt_count, 2);
      CHILD_CHECK_EQ(std::string(info.exempt_users[0]), "pat");
      CHILD_CHECK_EQ(info.restriction_count, 2);
      CHILD_CHECK_EQ(info.restrictions[0].dbid, rel);

      // A copy into an area compares equal; swapping the exempt users makes it differ.
      stg_area_t area = stg_create_area(256);
      vob_trtype_info_t copy;
      CHILD_CHECK_EQ(trtype_get_info(h, t, area, &copy), 0);
      CHILD_CHECK_EQ(trtype_cmp_info(&info, &copy), 1);
      std::swap(copy.exempt_users[0], copy.exempt_users[1]);
      CHILD_CHECK_EQ(trtype_cmp_info(&info, &copy), 0);
      std::swap(copy.exempt_users[0], copy.exempt_users[1]);
      copy.restrictions[1].dbid = 5;
      CHILD_CHECK_EQ(trtype_cmp_info(&info, &copy), 0);
      stg_delete_area(&area);

      // Freed once; a second free finds every array gone.
      trtype_free_info(&info);
      CHILD_CHECK(info.actions == nullptr && info.exempt_users == nullptr &&
                  info.restrictions == nullptr);
      trtype_free_info(&info);

      // A failing read hands out nothing and leaves no transaction.
      s.db.inject_nth(level < 7 ? 273 : kProcTrtypeGetInfo, 1, 9);
      CHILD_CHECK(trtype_get_info(h, t, STG_AREA_HEAP, &info) != 0);
      CHILD_CHECK(info.actions == nullptr && info.action_count == 0);
      CHILD_CHECK(!map_db_trans_in_progress(h));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << "level " << level << ": " << r.err;
  }
}

TEST_F(Trtype, OtherKindsRefusedOnlyWhileTraced) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object lb;
    lb.mtype = kLbType;
    lb.name = "REL";
    const db_dbid_t rel = put(s, lb);
    {
      auto g = s.db.lock();
      s.vob->types.trtypes[rel] = vobdb::TypeRows::Trtype{};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (int traced = 0; traced < 2; ++traced) {
      imsg_set_trace_subsys("vob/trtype");
      imsg_set_trace_verbosity(traced);
      vob_trtype_info_t info;
      CHILD_CHECK_EQ(trtype_get_info(h, rel, STG_AREA_HEAP, &info), traced ? TBS_ST_ERROR : 0);
      trtype_free_info(&info);
    }
    imsg_set_trace_verbosity(0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("trtype_get_info"));
}

TEST_F(Trtype, CarriersAndReferences) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object o;
    o.mtype = kLbType;
    o.name = "REL";
    const db_dbid_t rel = put(s, o);
    o.name = "FREE";
    const db_dbid_t free_type = put(s, o);
    o.mtype = acctest::kMtypeDirElem;
    o.name = "dir";
    const db_dbid_t dir = put(s, o);
    o.mtype = acctest::kMtypeFileElem;
    o.name = "file";
    const db_dbid_t file = put(s, o);
    const db_dbid_t inherited = trigger_type(s, "INH", 0, rel);
    const db_dbid_t own = trigger_type(s, "OWN", 0, rel);
    const db_dbid_t unused = trigger_type(s, "NONE", 0, rel);
    {
      auto g = s.db.lock();
      s.vob->types.inherited_triggers[dir] = {inherited};
      s.db.reads().triggers[file] = {own};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t trtype;
      int exist;
    };
    for (const Case &c : {Case{inherited, 1}, Case{own, 1}, Case{unused, 0}}) {
      int exist = 9;
      CHILD_CHECK_EQ(trtype_triggers_exist(h, c.trtype, &exist), 0);
      CHILD_CHECK_EQ(exist, c.exist);
      CHILD_CHECK_EQ(h->open_cursors, 0);
    }
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t objs[4];
    int32_t n = 0;
    CHILD_CHECK_EQ(trtype_next_objs(h, inherited, 0, &cursor, 4, objs, &n), 0);
    CHILD_CHECK(cursor != nullptr && n == 1 && objs[0] == dir);
    CHILD_CHECK_EQ(ob_cursor_close(h, &cursor), 0);

    int refd = 9;
    CHILD_CHECK_EQ(type_refd_by_trtype(h, rel, &refd), 0);
    CHILD_CHECK_EQ(refd, 1);
    CHILD_CHECK_EQ(type_refd_by_trtype(h, free_type, &refd), 0);
    CHILD_CHECK_EQ(refd, 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // A kind that no restriction list names.
    CHILD_CHECK_EQ(type_refd_by_trtype(h, s.vob->vob_object(), &refd), TBS_ST_ERROR);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(TriggerTypeMatch, RestrictionsOfTheKey) {
  vob_trtype_restriction_t rest[] = {{20, 7}, {20, 9}, {13, 0}};
  vob_trtype_info_t info{};
  info.kind = 1;
  info.restriction_count = 3;
  info.restrictions = rest;
  struct Case {
    tbs_dbid_t dbid;
    vob_mtype_t key;
    int required;
    int want;
  };
  const Case cases[] = {
      {7, 20, 0, 1},  {9, 20, 1, 1},  {8, 20, 0, 0},  // entries of the key
      {8, 13, 1, 1},                                  // a null entry admits every object
      {8, 14, 0, 1},  {8, 14, 1, 0},                  // no entry of the key
  };
  for (const Case &c : cases)
    EXPECT_EQ(trig_type_match(&info, c.dbid, c.key, c.required), c.want)
        << c.dbid << " key " << c.key << " required " << c.required;
  info.kind = 0;
  EXPECT_EQ(trig_type_match(&info, 7, 20, 0), 0);
  info.kind = 1;
  info.restriction_count = 0;
  EXPECT_EQ(trig_type_match(&info, 7, 20, 0), 1);
}

}  // namespace trtype_test
}  // namespace
