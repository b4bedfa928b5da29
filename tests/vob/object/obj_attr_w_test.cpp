// Attributes and trigger lists written through the real client against hostA's database
// stand-in: the feature-level and occurrence rules, replacing, the comment and the log entries
// in a replicated VOB with replicas L (local) and B, removal, and the trigger-list rules.  The
// checks that only run while "vob/obj" traces are tried with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/val.h"

namespace {
namespace obj_attr_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeAttype = 15;
constexpr vob_mtype_t kMtypeTrtype = 17;
constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kRecorded = 5;
constexpr vob_evkind_t kEvModifyMd = 7;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/obj" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

vob_value_t integer(int32_t n) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_INTEGER;
  v.u.integer = n;
  return v;
}

db_attr_value_t int_value(int32_t n) {
  db_attr_value_t v{};
  v.integer_value = n;
  return v;
}

vob_event_info_t record() {
  vob_event_info_t info{};
  (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
  return info;
}

using objtest::Entry;

// An entry as replica B sends it.
Entry entry_of(const vob_oplog_data_t &payload, const tbs_oid_t &replica, uint32_t id) {
  return objtest::entry_of(payload.op, payload, replica, id);
}

class AttrWrites : public objtest::ObjTest {
 protected:
  // An attribute type of `vtype` with the occurrence rule `occurs` and no constraint.
  static db_dbid_t attype(Servers &s, const std::string &name, int32_t occurs = 0,
                          vob_vtype_t vtype = VOB_VTYPE_INTEGER) {
    const db_dbid_t id = seed(s, kMtypeAttype, name);
    auto g = s.db.lock();
    s.vob->modify(id, [&](vobdb::Object &o) { o.occurs = occurs; }, true);
    s.db.attr_types().info[id].vtype = vtype;
    return id;
  }
  // The integer values of the object's attributes, by type.
  static std::vector<std::pair<db_dbid_t, int32_t>> attrs_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    std::vector<std::pair<db_dbid_t, int32_t>> out;
    for (const auto &a : s.db.reads().attrs[obj]) out.push_back({a.type, a.value.integer_value});
    return out;
  }
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  // The kinds of the operation-log entries, and the payload of the last one.
  static std::vector<vob_oplog_op_t> logged(Servers &s, vob_oplog_data_t *last = nullptr,
                                            vob_oplog_data_t **decoded = nullptr) {
    auto g = s.db.lock();
    std::vector<vob_oplog_op_t> kinds;
    for (const auto &[order, e] : s.vob->oplog) {
      // The last payload is decoded into the caller's record: what `held` releases lies in
      // the record it was decoded into.
      const bool is_last = last != nullptr && &e == &s.vob->oplog.rbegin()->second;
      vob_oplog_data_t d{};
      vob_oplog_data_t *into = is_last ? last : &d;
      vob_oplog_data_t *held = nullptr;
      if (oplog_decode_data(e.payload.data(), e.payload.size(), into, &held) != 0) into->op = -1;
      kinds.push_back(into->op);
      if (is_last) {
        *decoded = held;
      } else {
        (void)oplog_decode_free(&held);
      }
    }
    return kinds;
  }
  // A replicated VOB of level 8 with L (local) and B; L's row holds kRecorded for B.
  static db_dbid_t replicated(Servers &s, tbs_oid_t *oid_b = nullptr) {
    level_vob(s, 8, kReplicated);
    db_dbid_t local = 0, b = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("L", 0, true);
      b = f.replica("B");
      f.epoch(local, b, kRecorded);
      if (oid_b != nullptr) *oid_b = s.vob->find(b)->oid;
    }
    set_wk(s, 21, local);
    return b;
  }
  // A handle on hostA's VOB whose owner is the caller, so that the identity tests pass; the
  // VOB's objects are mastered here first.
  static vobh_t open_as_owner(Servers &s) {
    master_all_here(s);
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    h->owner_sids = me;
    return h;
  }
  // Every object of the VOB mastered by the local replica, as a replicated VOB's own objects.
  static void master_all_here(Servers &s) {
    auto g = s.db.lock();
    const db_dbid_t local = s.vob->local_replica;
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
    for (const db_dbid_t id : ids)
      s.vob->modify(id, [local](vobdb::Object &o) { o.master = local; }, true);
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj)->oid;
  }
};

// Below feature level 1 a derived object takes only "FeatureLevel"; the attribute-type checks
// run only while tracing.
TEST_F(AttrWrites, FeatureLevelRuleAndTracedTypeChecks) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 0);
      const db_dbid_t x = attype(s, "x");
      const db_dbid_t fl = attype(s, "FeatureLevel");
      set_wk(s, 70, fl);
      const db_dbid_t dobj = seed(s, 9);
      const db_dbid_t pool = seed(s, 12, "sdft");
      const db_dbid_t file = seed(s, 5, "a.c");
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      vob_event_info_t ev = record();
      const vob_value_t one = integer(1);
      CHILD_CHECK_EQ(obj_add_attr(h, dobj, x, &one, 0, 0, &ev, nullptr, 1), TBS_ST_ERROR);
      CHILD_CHECK(attrs_of(s, dobj).empty());
      CHILD_CHECK_EQ(obj_add_attr(h, dobj, fl, &one, 0, 0, &ev, nullptr, 1), 0);
      CHILD_CHECK((attrs_of(s, dobj) == std::vector<std::pair<db_dbid_t, int32_t>>{{fl, 1}}));
      // A type dbid of 0 and an object that is no attribute type (the pool), on an element,
      // which takes any type at this level.
      const tbs_status_t zero = obj_add_attr(h, file, 0, &one, 0, 0, &ev, nullptr, 1);
      const tbs_status_t pooled = obj_add_attr(h, file, pool, &one, 0, 0, &ev, nullptr, 1);
      CHILD_CHECK(attrs_of(s, file).empty());
      CHILD_CHECK(traced ? zero == TBS_ST_ERROR : zero != 0);
      CHILD_CHECK(traced ? pooled == TBS_ST_ERROR : pooled != 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      tracing(false);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, HasSubstr("Operation \"apply attribute\" not valid while VOB feature level "
                                 "is less than 1.\n"));
    const std::string log = event_log();
    if (traced) {
      EXPECT_THAT(log, HasSubstr("Invalid input arguments to \"obj_add_attr\""));
      EXPECT_THAT(log, HasSubstr("Operation \"obj_add_attr\" not supported for object of type "
                                 "\"pool\""));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("Invalid input arguments to \"obj_add_attr\"")));
    }
  }
}

// The occurrence rules: versions only; another version of the element, or of the branch; the
// object itself; a value the type refuses.  Nothing is stored on any refusal.
TEST_F(AttrWrites, OccurrenceRulesRefuseSecondHolders) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t per_elem = attype(s, "per_elem", 1);
    const db_dbid_t per_branch = attype(s, "per_branch", 2);
    const db_dbid_t free_type = attype(s, "free");
    const db_dbid_t ranged = attype(s, "ranged");
    vobdb::Fixture::Element e;
    db_dbid_t dev = 0, dev_v = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("a.c", 3);
      dev = f.branch(e.versions[1], "dev");
      dev_v = f.version(dev);
      s.db.reads().attrs[e.versions[0]].push_back({per_elem, int_value(1)});
      s.db.reads().attrs[e.versions[0]].push_back({per_branch, int_value(1)});
      s.db.reads().attrs[e.element].push_back({free_type, int_value(1)});
      auto &info = s.db.attr_types().info[ranged];
      info.lower_kind = 3;
      info.lower = int_value(0);
    }
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    const vob_value_t two = integer(2), minus = integer(-1);
    struct Case {
      db_dbid_t obj;
      db_dbid_t type;
      const vob_value_t *value;
      tbs_status_t want;
    };
    const Case cases[] = {
        {e.element, per_branch, &two, TBS_ST_ERROR},     // versions only
        {e.versions[2], per_elem, &two, TBS_ST_ERROR},   // another version of the element
        {e.versions[2], per_branch, &two, TBS_ST_ERROR}, // another version on the branch
        {dev_v, per_branch, &two, 0},                    // another branch: allowed
        {e.element, free_type, &two, TBS_ST_ERROR},      // the object itself
        {e.element, ranged, &minus, TBS_ST_ERROR},       // the value check
    };
    for (const Case &c : cases) {
      const auto before = attrs_of(s, c.obj);
      CHILD_CHECK_EQ(obj_add_attr(h, c.obj, c.type, c.value, 0, 0, &ev, nullptr, 1), c.want);
      if (c.want != 0) CHILD_CHECK(attrs_of(s, c.obj) == before);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    CHILD_CHECK((attrs_of(s, dev_v) == std::vector<std::pair<db_dbid_t, int32_t>>{{per_branch, 2}}));
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Attributes of type \"per_branch\" are allowed only on versions.\n"));
  EXPECT_THAT(r.err, HasSubstr("A version of the element already has an attribute of type "
                               "\"per_elem\".\n"));
  EXPECT_THAT(r.err, HasSubstr("A version on the branch already has an attribute of type "
                               "\"per_branch\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Object already has an attribute of type \"free\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"-1\" is not in range (>= 0).\n"));
}

// Replacing moves the attribute from the other version; a holder the caller may not change
// (locked) stops the move and nothing changes.
TEST_F(AttrWrites, ReplaceMovesTheAttributeOnlyWhereTheHolderMayChange) {
  for (const bool holder_locked : {false, true}) {
    SCOPED_TRACE(testing::Message() << "holder locked " << holder_locked);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t per_elem = attype(s, "per_elem", 1);
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("a.c", 3);
        s.db.reads().attrs[e.versions[0]].push_back({per_elem, int_value(1)});
        if (holder_locked) f.lock(e.versions[0], vobdb::ObjLock{});
      }
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record();
      const vob_value_t two = integer(2);
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      const tbs_status_t st = obj_add_attr(h, e.versions[2], per_elem, &two, 1, 0, &ev, nullptr, 1);
      using Attrs = std::vector<std::pair<db_dbid_t, int32_t>>;
      if (holder_locked) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK((attrs_of(s, e.versions[0]) == Attrs{{per_elem, 1}}));
        CHILD_CHECK(attrs_of(s, e.versions[2]).empty());
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->digest(), before);
      } else {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(attrs_of(s, e.versions[0]).empty());
        CHILD_CHECK((attrs_of(s, e.versions[2]) == Attrs{{per_elem, 2}}));
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The comment and the log: a string value quoted; no comment on request; pools never logged;
// a replayed entry replaces, writes no comment and is logged as received.
TEST_F(AttrWrites, CommentsAndEntriesOfAddedAttributes) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid_b{};
    replicated(s, &oid_b);
    const db_dbid_t note = attype(s, "note", 0, VOB_VTYPE_STRING);
    const db_dbid_t size = attype(s, "size");
    const db_dbid_t label = seed(s, 20, "REL1");
    const db_dbid_t pool = seed(s, 12, "sdft");
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    vob_value_t text{};
    text.vtype = VOB_VTYPE_STRING;
    text.u.string = const_cast<char *>("first cut");
    CHILD_CHECK_EQ(obj_add_attr(h, label, note, &text, 0, 0, &ev, nullptr, 1), 0);
    auto events = events_of(s, label);
    CHILD_CHECK(!events.empty());
    CHILD_CHECK_EQ(events.back().kind, kEvModifyMd);
    CHILD_CHECK_EQ(events.back().op, 20);
    CHILD_CHECK(events.back().comment.rfind("Added attribute \"note\" with value \"first cut\".", 0) == 0);
    vob_oplog_data_t last{};
    vob_oplog_data_t *decoded = nullptr;
    CHILD_CHECK((logged(s, &last, &decoded) == std::vector<vob_oplog_op_t>{46}));
    CHILD_CHECK_EQ(last.op, 46);
    const tbs_oid_t label_oid = oid_of(s, label);
    CHILD_CHECK(std::memcmp(&last.u.mkattr.obj_oid, &label_oid, sizeof label_oid) == 0);
    CHILD_CHECK(last.u.mkattr.value.vtype == VOB_VTYPE_STRING &&
                std::strcmp(last.u.mkattr.value.u.string, "first cut") == 0);
    (void)oplog_decode_free(&decoded);
    vob_value_t read_back{};
    CHILD_CHECK_EQ(obj_get_attr(h, label, note, STG_AREA_HEAP, &read_back), 0);
    CHILD_CHECK(std::strcmp(read_back.u.string, "first cut") == 0);
    (void)val_free_value(&read_back);

    // No comment on request; a pool's attribute is recorded but never logged.
    const vob_value_t three = integer(3);
    CHILD_CHECK_EQ(obj_add_attr(h, label, size, &three, 0, 1, &ev, nullptr, 1), 0);
    CHILD_CHECK(events_of(s, label).back().comment.find("Added attribute") == std::string::npos);
    CHILD_CHECK_EQ(obj_add_attr(h, pool, size, &three, 0, 0, &ev, nullptr, 1), 0);
    CHILD_CHECK_EQ(events_of(s, pool).back().kind, kEvModifyMd);
    CHILD_CHECK_EQ(logged(s).size(), 2u);

    // B's entry for the label's size: replaced, no generated comment, appended as received.
    vob_oplog_data_t p{};
    p.op = 46;
    p.u.mkattr.obj_oid = oid_of(s, label);
    p.u.mkattr.attype_oid = oid_of(s, size);
    p.u.mkattr.value = integer(9);
    Entry e = entry_of(p, oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);
    CHILD_CHECK_EQ(obj_add_attr(h, 0, 0, nullptr, 0, 0, nullptr, &e.ent, 0), 0);
    CHILD_CHECK((attrs_of(s, label) == std::vector<std::pair<db_dbid_t, int32_t>>{{note, 0}, {size, 9}}));
    CHILD_CHECK(events_of(s, label).back().comment.find("Added attribute") == std::string::npos);
    CHILD_CHECK((logged(s) == std::vector<vob_oplog_op_t>{46, 46, 46}));
    // The same entry again is already done and changes nothing.
    CHILD_CHECK_EQ(obj_add_attr(h, 0, 0, nullptr, 0, 0, nullptr, &e.ent, 0), TBS_ST_REPLAY_ALREADY_DONE);
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(logged(s).size(), 3u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Removal: an absent attribute, a present one with its event and entry, a replayed entry.
TEST_F(AttrWrites, DropRefusesAbsentAttributesAndLogsTheRest) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t oid_b{};
    replicated(s, &oid_b);
    const db_dbid_t size = attype(s, "size");
    const db_dbid_t a = seed(s, 20, "REL1");
    const db_dbid_t b = seed(s, 20, "REL2");
    {
      auto g = s.db.lock();
      s.db.reads().attrs[a].push_back({size, int_value(4)});
      s.db.reads().attrs[b].push_back({size, int_value(5)});
    }
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    CHILD_CHECK_EQ(obj_drop_attr(h, a, size, &ev, nullptr, 1), 0);
    CHILD_CHECK(attrs_of(s, a).empty());
    CHILD_CHECK_EQ(events_of(s, a).back().kind, kEvModifyMd);
    CHILD_CHECK_EQ(events_of(s, a).back().op, 24);
    vob_oplog_data_t last{};
    vob_oplog_data_t *decoded = nullptr;
    CHILD_CHECK((logged(s, &last, &decoded) == std::vector<vob_oplog_op_t>{47}));
    const tbs_oid_t size_oid = oid_of(s, size);
    CHILD_CHECK(std::memcmp(&last.u.rmattr.attype_oid, &size_oid, sizeof size_oid) == 0);
    (void)oplog_decode_free(&decoded);
    const size_t events = events_of(s, a).size();
    CHILD_CHECK_EQ(obj_drop_attr(h, a, size, &ev, nullptr, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(events_of(s, a).size(), events);
    CHILD_CHECK_EQ(logged(s).size(), 1u);

    vob_oplog_data_t p{};
    p.op = 47;
    p.u.rmattr.obj_oid = oid_of(s, b);
    p.u.rmattr.attype_oid = oid_of(s, size);
    Entry e = entry_of(p, oid_b, kRecorded + 1);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &oid_b), 0);
    CHILD_CHECK_EQ(obj_drop_attr(h, 0, 0, nullptr, &e.ent, 0), 0);
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK(attrs_of(s, b).empty());
    CHILD_CHECK_EQ(logged(s).size(), 2u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("No attribute of type \"size\" on object.\n"));
}

// Trigger lists: the inheritance list only on directory elements; a trigger not on the list;
// removal from a directory's inheritance list with its event and no entry; the object checks
// only while tracing.
TEST_F(AttrWrites, TriggerListsFollowTheirRules) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      replicated(s);
      const db_dbid_t trtype = seed(s, kMtypeTrtype, "notify");
      const db_dbid_t file = seed(s, 5, "a.c");
      const db_dbid_t dir = seed(s, 2, "src");
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        e = vobdb::Fixture(*s.vob).element("b.c", 1);
        s.vob->types.inherited_triggers[dir] = {trtype};
        s.db.reads().triggers[e.versions[0]] = {trtype};
      }
      vobh_t h = open_as_owner(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      vob_event_info_t ev = record();
      CHILD_CHECK_EQ(obj_add_trigger(h, file, trtype, 0, 0, 0, &ev), TBS_ST_ERROR);
      CHILD_CHECK_EQ(obj_drop_trigger(h, file, trtype, 0, &ev), TBS_ST_ERROR);
      CHILD_CHECK_EQ(obj_drop_trigger(h, file, trtype, 1, &ev), TBS_ST_ERROR);
      CHILD_CHECK_EQ(obj_drop_trigger(h, dir, trtype, 0, &ev), 0);
      {
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->types.inherited_triggers[dir].empty());
      }
      CHILD_CHECK_EQ(events_of(s, dir).back().kind, kEvModifyMd);
      CHILD_CHECK_EQ(events_of(s, dir).back().op, 26);
      CHILD_CHECK(logged(s).empty());
      // A version takes no trigger: refused before anything only while tracing.
      const tbs_status_t st = obj_drop_trigger(h, e.versions[0], trtype, 1, &ev);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : 0);
      const tbs_status_t none = obj_drop_trigger(h, 0, trtype, 1, &ev);
      CHILD_CHECK(traced ? none == TBS_ST_ERROR : none != 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      tracing(false);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    EXPECT_THAT(r.err, HasSubstr("Only namespace directories have an inheritance list.\n"));
    EXPECT_THAT(r.err, HasSubstr("Trigger \"notify\" not found.\n"));
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"obj_drop_trigger\" not supported for object "
                                         "of type \"version\""));
    }
  }
}

// Putting trigger types on: the element-type restriction (quiet, warned, skipped), a trigger
// already there, an all-element trigger, a directory's inheritance list.
TEST_F(AttrWrites, TriggersGoOnUnderTheirRestriction) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t text = seed(s, 13, "text_file");
    const db_dbid_t binary = seed(s, 13, "binary");
    const db_dbid_t restricted = seed(s, kMtypeTrtype, "notify");
    const db_dbid_t every = seed(s, kMtypeTrtype, "audit");
    const db_dbid_t a = seed(s, 5, "a.c", 0, text);
    const db_dbid_t b = seed(s, 5, "b.o", 0, binary);
    const db_dbid_t dir = seed(s, 2, "src");
    {
      auto g = s.db.lock();
      vobdb::TypeRows::Trtype t;
      t.kind = 1;
      t.restrictions = {{13, text}};
      s.vob->types.trtypes[restricted] = t;
      t.all = 1;
      t.restrictions.clear();
      s.vob->types.trtypes[every] = t;
    }
    vobh_t h = open_as_owner(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record();
    auto own = [&s](db_dbid_t obj) {
      auto g = s.db.lock();
      return s.db.reads().triggers[obj];
    };
    using List = std::vector<db_dbid_t>;
    CHILD_CHECK_EQ(obj_add_trigger(h, a, restricted, 1, 0, 0, &ev), 0);
    CHILD_CHECK((own(a) == List{restricted}));
    CHILD_CHECK_EQ(events_of(s, a).back().kind, kEvModifyMd);
    CHILD_CHECK_EQ(events_of(s, a).back().op, 22);
    CHILD_CHECK_EQ(obj_add_trigger(h, a, restricted, 1, 0, 0, &ev), TBS_ST_ERROR);
    const size_t events = events_of(s, b).size();
    CHILD_CHECK_EQ(obj_add_trigger(h, b, restricted, 1, 0, 1, &ev), 0);
    CHILD_CHECK_EQ(obj_add_trigger(h, b, restricted, 1, 0, 0, &ev), TBS_ST_ERROR);
    CHILD_CHECK(own(b).empty());
    CHILD_CHECK_EQ(events_of(s, b).size(), events);
    CHILD_CHECK_EQ(obj_add_trigger(h, b, restricted, 1, 1, 0, &ev), 0);
    CHILD_CHECK((own(b) == List{restricted}));
    CHILD_CHECK_EQ(obj_add_trigger(h, a, every, 1, 0, 0, &ev), TBS_ST_ERROR);
    CHILD_CHECK((own(a) == List{restricted}));
    // The inheritance list takes no restriction test.
    CHILD_CHECK_EQ(obj_add_trigger(h, dir, restricted, 0, 0, 0, &ev), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK((s.vob->types.inherited_triggers[dir] == List{restricted}));
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Trigger \"notify\" is already on object.\n"));
  EXPECT_THAT(r.err, HasSubstr("Trigger \"notify\" not attached because of element type "
                               "restriction.\n"));
  EXPECT_THAT(r.err, HasSubstr("Can't attach trigger \"audit\" because it is an all element "
                               "trigger.\n"));
}

}  // namespace obj_attr_w_test
}  // namespace
