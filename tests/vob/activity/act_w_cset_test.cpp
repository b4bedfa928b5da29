// Timelines, change sets and change-set modification counts of activities, through the real
// client against the database stand-in: insertion order with moved entries, the duplicate and
// isolation rules, the timeline flag; pending and counted change-set entries, the count and its
// event and entry; the "ACT_VOB_MODCNT" lines in both forms, malformed texts refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"

namespace {
namespace act_w_cset_test {

using actwtest::ActWriteTest;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinktest::FarVob;
using hlinkwtest::record_at;
using ::testing::HasSubstr;

constexpr uint32_t kIsolated = 0x10, kTimelineFlag = 0x08;
constexpr const char kVar[] = "ACT_VOB_MODCNT";

class ActCset : public ActWriteTest {
 protected:
  static void seed(Servers &s, db_dbid_t activity, uint32_t flags,
                   const std::vector<vob_timeline_t> &list, uint32_t count = 0) {
    auto g = s.db.lock();
    auto &r = s.vob->activities.records[activity];
    r.flags = flags;
    r.modcnt = count;
    s.vob->activities.timelines[activity] = list;
  }
  static std::vector<vob_timeline_t> list_of(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    const auto it = s.vob->activities.timelines.find(activity);
    return it != s.vob->activities.timelines.end() ? it->second
                                                   : std::vector<vob_timeline_t>{};
  }
  static std::vector<db_dbid_t> objs(const std::vector<vob_timeline_t> &list) {
    std::vector<db_dbid_t> out;
    for (const auto &e : list) out.push_back(db_dbid_t(e.obj_dbid));
    return out;
  }
  static std::string var_of(Servers &s, db_dbid_t activity, bool *present = nullptr) {
    for (const auto &v : vars_of(s, activity))
      if (v.name == kVar) {
        if (present != nullptr) *present = true;
        return v.value;
      }
    if (present != nullptr) *present = false;
    return "";
  }
  static void set_var(Servers &s, db_dbid_t activity, const std::string &text) {
    auto g = s.db.lock();
    auto &vars = s.db.reads().process_vars[activity];
    vobdb::ReadLists::ProcessVar v;
    v.name = kVar;
    v.kind = 1;
    v.value = text;
    vars.push_back(v);
  }
  static std::string text(const tbs_oid_t &oid) {
    char buf[64] = "";
    (void)tbs_oid_to_str(&oid, buf);
    return buf;
  }
};

// Insertion: the moved entries follow the new one, -1 and past the end append, a process
// VOB keeps one foundation first; every refusal writes nothing.
TEST_F(ActCset, TimelineInsertion) {
  struct Case {
    const char *what;
    int vob_kind;
    uint32_t flags;
    std::vector<int> list;  // indexes into {A, B, C, F (a foundation), P (the checkpoint)}
    std::vector<int32_t> list_kinds;
    int32_t kind;
    int object;  // index as above; -1: 0
    int32_t position;
    std::vector<int32_t> moved;
    tbs_status_t status;
    std::vector<int> result;
    const char *message;
  };
  const Case cases[] = {
      {"a checkpoint at 2 moving 0", 1, kIsolated, {0, 1, 2}, {2, 2, 2}, 3, 4, 2, {0}, 0,
       {1, 4, 0, 2}, nullptr},
      {"-1 appends", 1, kIsolated, {0, 1}, {2, 2}, 3, 4, -1, {}, 0, {0, 1, 4}, nullptr},
      {"past the end appends", 1, kIsolated, {0}, {2}, 3, 4, 9, {}, 0, {0, 4}, nullptr},
      {"into an empty list", 1, kIsolated, {}, {}, 2, 0, -1, {}, 0, {0}, nullptr},
      {"two moved in their order", 1, kIsolated, {0, 1, 2}, {2, 2, 2}, 3, 4, 3, {2, 0}, 0,
       {1, 4, 2, 0}, nullptr},
      {"another negative position", 1, kIsolated, {0}, {2}, 3, 4, -2, {}, TBS_ST_EINVAL,
       {0}, nullptr},
      {"a kind outside 1-3", 1, kIsolated, {0}, {2}, 4, 4, -1, {}, TBS_ST_EINVAL, {0},
       nullptr},
      {"a missing object", 1, kIsolated, {0}, {2}, 3, -1, -1, {}, TBS_ST_EINVAL, {0},
       nullptr},
      {"more moved than entries", 1, kIsolated, {0}, {2}, 3, 4, 1, {0, 0}, TBS_ST_EINVAL,
       {0}, nullptr},
      {"a moved index repeated", 1, kIsolated, {0, 1, 2}, {2, 2, 2}, 3, 4, 3, {1, 1},
       TBS_ST_EINVAL, {0, 1, 2}, nullptr},
      {"a moved index at the position", 1, kIsolated, {0, 1, 2}, {2, 2, 2}, 3, 4, 1, {1},
       TBS_ST_EINVAL, {0, 1, 2}, nullptr},
      {"a negative moved index", 1, kIsolated, {0, 1}, {2, 2}, 3, 4, 2, {-1}, TBS_ST_EINVAL,
       {0, 1}, nullptr},
      {"not isolated", 1, 0, {0}, {2}, 3, 4, -1, {}, TBS_ST_ERROR, {0},
       "Foundation hlinks, integration hlinks, and checkpoints require an isolated "
       "activity.\n"},
      {"an integration listed", 1, kIsolated, {0, 1}, {2, 2}, 2, 1, -1, {}, TBS_ST_ERROR,
       {0, 1}, "Duplicate hlink in activity timeline.\n"},
      {"a checkpoint listed", 1, kIsolated, {4}, {3}, 3, 4, -1, {}, TBS_ST_ERROR, {4},
       "Duplicate hlink in activity timeline.\n"},
      {"a second foundation, process VOB", 1, kIsolated, {3, 0}, {1, 2}, 1, 1, -1, {},
       TBS_ST_ERROR, {3, 0}, "Only one foundation hlink allowed to an activity.\n"},
      {"a foundation goes first, process VOB", 1, kIsolated, {0, 1}, {2, 2}, 1, 3, -1, {}, 0,
       {3, 0, 1}, nullptr},
      {"a second foundation, plain VOB", 0, kIsolated, {3, 0}, {1, 2}, 1, 1, -1, {}, 0,
       {3, 0, 1}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, Vob{}, c.vob_kind);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t ids[] = {make(s, 10, "A"), make(s, 10, "B"), make(s, 10, "C"),
                               make(s, 10, "F"), make(s, 33, "P")};
      std::vector<vob_timeline_t> list;
      for (size_t i = 0; i < c.list.size(); ++i)
        list.push_back({time_t(100 + i), c.list_kinds[i], ids[c.list[i]]});
      seed(s, w.a, c.flags, list);
      const db_dbid_t obj = c.object < 0 ? 0 : ids[c.object];
      CHILD_CHECK_EQ(act_timeline_add_obj(h, w.a, c.kind, obj, c.position, 777,
                                          int32_t(c.moved.size()),
                                          c.moved.empty() ? nullptr : c.moved.data()),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      std::vector<db_dbid_t> want;
      for (int i : c.result) want.push_back(ids[i]);
      const auto got = list_of(s, w.a);
      CHILD_CHECK(objs(got) == want);
      if (c.status == 0) {
        for (const auto &e : got)
          if (e.obj_dbid == obj) CHILD_CHECK(e.time == 777 && e.kind == c.kind);
      }
      CHILD_CHECK_EQ((record_of(s, w.a).flags & kTimelineFlag) != 0, c.status == 0);
      CHILD_CHECK(ops(s).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Deletion removes every entry naming the object; the last one clears the flag, an object the
// list does not hold changes nothing, and an empty list is the internal error naming both ids.
TEST_F(ActCset, TimelineDeletion) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t a = make(s, 10, "A"), b = make(s, 10, "B");
    seed(s, w.a, kIsolated | kTimelineFlag, {{1, 2, a}, {2, 2, b}, {3, 3, a}});
    CHILD_CHECK_EQ(act_timeline_delete_obj(h, w.a, a), 0);
    CHILD_CHECK(objs(list_of(s, w.a)) == std::vector<db_dbid_t>{b});
    CHILD_CHECK((record_of(s, w.a).flags & kTimelineFlag) != 0);
    CHILD_CHECK_EQ(act_timeline_delete_obj(h, w.a, a), 0);
    CHILD_CHECK(objs(list_of(s, w.a)) == std::vector<db_dbid_t>{b});
    CHILD_CHECK_EQ(act_timeline_delete_obj(h, w.a, b), 0);
    CHILD_CHECK(list_of(s, w.a).empty());
    CHILD_CHECK_EQ(record_of(s, w.a).flags, kIsolated);
    CHILD_CHECK_EQ(act_timeline_delete_obj(h, w.a, b), TBS_ST_ERROR);
    CHILD_CHECK_EQ(act_timeline_delete_obj(h, w.a, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    fprintf(stderr, "ids %lu %lu\n", static_cast<unsigned long>(w.a),
            static_cast<unsigned long>(b));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned long act = 0, obj = 0;
  const size_t at = r.err.find("ids ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(sscanf(r.err.c_str() + at, "ids %lu %lu", &act, &obj), 2);
  EXPECT_THAT(event_log(), HasSubstr("Object not found in activity timeline (act dbid:" +
                               std::to_string(act) + ", obj dbid:" + std::to_string(obj) +
                               ")"));
}

// The change set through a checkout, checkin, a repeated add, a counted removal and re-add,
// a cancelled checkout and the hyperlink's deletion: pending and counted entries, the count
// and its one event per counted entry, the component's "ACT_VOB_MODCNT" line, entries 164.
TEST_F(ActCset, ChangeSetSteps) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w, Vob{}, 2);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t hl1 = make(s, 10, "hl1"), hl2 = make(s, 10, "hl2");
    const db_dbid_t crd = make(s, 2, "crd");
    const tbs_oid_t crd_oid = oid(s, crd);
    tbs_oid_t vob_oid{};
    CHILD_CHECK_EQ(map_get_vob_oid(h, &vob_oid), 0);
    const time_t tag = time_t(int64_t(int32_t(tbs_oid_to_hash32(&crd_oid))));
    const std::string key = text(crd_oid) + ";" + text(vob_oid) + "=";
    vob_event_info_t ev = record_at(5000);
    struct Want {
      std::vector<vob_timeline_t> list;
      uint32_t count;
      const char *var;  // the count in the component's line; NULL: no variable
    };
    auto check = [&](const Want &want) {
      const auto got = list_of(s, w.a);
      CHILD_CHECK_EQ(got.size(), want.list.size());
      for (size_t i = 0; i < got.size() && i < want.list.size(); ++i)
        CHILD_CHECK(got[i].time == want.list[i].time && got[i].kind == want.list[i].kind &&
                    got[i].obj_dbid == want.list[i].obj_dbid);
      CHILD_CHECK_EQ(record_of(s, w.a).modcnt, want.count);
      bool present = false;
      const std::string var = var_of(s, w.a, &present);
      CHILD_CHECK_EQ(present, want.var != nullptr);
      if (want.var != nullptr) CHILD_CHECK_EQ(var, key + want.var + "\n");
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    };
    // Checkout: a pending entry, nothing counted.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl1, h, crd, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, hl1}}, 0, nullptr}), 0);
    CHILD_CHECK(events_on(s, w.a).empty());
    // Checkin: counted at the boundary, the pending one gone, the line written.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl1, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, hl1}}, 1, "1"}), 0);
    // The count's event first; the variable's store records its own.
    const auto events = events_on(s, w.a);
    CHILD_CHECK_EQ(events.size(), 2u);
    CHILD_CHECK_EQ(events[0].kind, 6);
    CHILD_CHECK_EQ(events[0].op, 63);
    CHILD_CHECK_EQ(events[0].comment, std::string("Change set modification count set to 1."));
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{164, 164}));
    tbs_oid_t logged_hl{}, logged_crd{};
    int logged_kind = 0, logged_co = -1;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      logged_hl = d.u.modactivity_cset_list_v5.hlink_oid;
      logged_crd = d.u.modactivity_cset_list_v5.ver_crd_oid;
      logged_kind = d.u.modactivity_cset_list_v5.kind;
      logged_co = d.u.modactivity_cset_list_v5.is_checked_out;
    }));
    const tbs_oid_t hl1_oid = oid(s, hl1);
    CHILD_CHECK(memcmp(&logged_hl, &hl1_oid, sizeof hl1_oid) == 0);
    CHILD_CHECK(memcmp(&logged_crd, &crd_oid, sizeof crd_oid) == 0);
    CHILD_CHECK(logged_kind == 1 && logged_co == 0);
    // Added again: refused, nothing changed.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl1, h, crd, 0, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(check({{{tag, 1, hl1}}, 1, "1"}), 0);
    // A counted removal, then the add is allowed again; the line keeps its place.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 2, hl1, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl1, h, crd, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, hl1}, {tag, 2, hl1}, {tag, 1, hl1}}, 3, "3"}), 0);
    // A cancelled checkout: the pending entries naming it go, the counted stay.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl2, h, crd, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 2, hl2, h, crd, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, hl1}, {tag, 2, hl1}, {tag, 1, hl1}}, 3, "3"}), 0);
    // The hyperlink deleted: counted entries keep their place with object 0, pending go; no
    // event, no entry, the count as it was.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl2, h, crd, 1, &ev, nullptr), 0);
    const size_t n_events = events_on(s, w.a).size();
    const size_t n_ops = ops(s).size();
    CHILD_CHECK_EQ(act_cset_delete_ent(h, w.a, hl1), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, 0}, {tag, 2, 0}, {tag, 1, 0}, {tag, 1, hl2}}, 3, "3"}), 0);
    CHILD_CHECK_EQ(act_cset_delete_ent(h, w.a, hl2), 0);
    CHILD_CHECK_EQ(check({{{tag, 1, 0}, {tag, 2, 0}, {tag, 1, 0}}, 3, "3"}), 0);
    CHILD_CHECK_EQ(events_on(s, w.a).size(), n_events);
    CHILD_CHECK_EQ(ops(s).size(), n_ops);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Version already added to change set of activity \"a\".\n"));
}

// The refusals of the change-set writes: another VOB kind, an isolated activity, missing
// arguments; nothing is written.
TEST_F(ActCset, ChangeSetRefusals) {
  struct Case {
    const char *what;
    int vob_kind;
    uint32_t flags;
    bool remove;  // act_cset_delete_ent, else an add
    bool missing;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"add, process VOB", 1, 0, false, false, TBS_ST_ERROR,
       "Operation \"Add entry to activity change set\" not valid on non-SFM project VOBs.\n"},
      {"delete, plain VOB", 0, 0, true, false, TBS_ST_ERROR,
       "Operation \"Delete entry from activity change set list\" not valid on non-SFM project "
       "VOBs.\n"},
      {"add, isolated", 2, kIsolated, false, false, TBS_ST_ERROR,
       "Change hlinks can only be applied to non-isolated activities.\n"},
      {"delete, isolated", 2, kIsolated, true, false, TBS_ST_ERROR,
       "Change hlinks can only be applied to non-isolated activities.\n"},
      {"add, no hyperlink", 2, 0, false, true, TBS_ST_EINVAL, nullptr},
      {"delete, no hyperlink", 2, 0, true, true, TBS_ST_EINVAL, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, Vob{}, c.vob_kind);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t hl = make(s, 10, "hl");
      const std::vector<vob_timeline_t> before = {{0, 1, hl}};
      seed(s, w.a, c.flags, before, 1);
      const db_dbid_t link = c.missing ? 0 : hl;
      vob_event_info_t ev = record_at(5000);
      const tbs_status_t st = c.remove
                                  ? act_cset_delete_ent(h, w.a, link)
                                  : act_cset_add_ent(h, w.a, 2, link, h, 0, 0, &ev, nullptr);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto got = list_of(s, w.a);
      CHILD_CHECK(got.size() == 1 && got[0].obj_dbid == hl);
      CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 1u);
      CHILD_CHECK(ops(s).empty() && events_on(s, w.a).empty());
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// The count: raised with its event and an entry 129 only when logged; replayed, the logged
// count is set with an empty comment.
TEST_F(ActCset, ModcountBump) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    seed(s, w.a, 0, {}, 4);
    vob_event_info_t ev = record_at(5000);
    uint32_t now = 0;
    CHILD_CHECK_EQ(act_bump_cset_modcnt(h, w.a, &ev, nullptr, 0, &now), 0);
    CHILD_CHECK_EQ(now, 5u);
    CHILD_CHECK(ops(s).empty());
    CHILD_CHECK_EQ(act_bump_cset_modcnt(h, w.a, &ev, nullptr, 1, nullptr), 0);
    CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 6u);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{129});
    uint32_t logged = 0;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      logged = d.u.modactivity_cset_modcnt.mod_cnt;
    }));
    CHILD_CHECK_EQ(logged, 6u);
    auto events = events_on(s, w.a);
    CHILD_CHECK(events.size() == 2 && events[1].kind == 6 && events[1].op == 63 &&
                events[1].comment == "Change set modification count set to 6.");
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 129;
    d.u.modactivity_cset_modcnt.activity_oid = oid(s, w.a);
    d.u.modactivity_cset_modcnt.mod_cnt = 42;
    objtest::Entry en = received(129, d, b_oid);
    CHILD_CHECK_EQ(act_bump_cset_modcnt(h, 0, nullptr, &en.ent, 1, &now), 0);
    CHILD_CHECK_EQ(now, 42u);
    CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 42u);
    events = events_on(s, w.a);
    CHILD_CHECK(events.size() == 3 && events[2].comment.empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{129, 129}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Placeholders of the texts below: {V} this VOB's oid, {O} another VOB's, {C} the component
// root's, {R} this VOB's root directory element's, {N} the null oid.
struct Oids {
  std::string v, o, c, r, n;
  std::string fill(std::string t) const {
    const std::pair<const char *, const std::string *> keys[] = {
        {"{V}", &v}, {"{O}", &o}, {"{C}", &c}, {"{R}", &r}, {"{N}", &n}};
    for (const auto &[k, val] : keys)
      for (size_t at; (at = t.find(k)) != std::string::npos;) t.replace(at, 3, *val);
    return t;
  }
};

class ActModcnt : public ActCset {
 protected:
  // The VOB per `level`, its root directory element registered, a component root and oids.
  vobh_t open_lines(Servers &s, World *w, vob_feature_level_t level, Oids *ids,
                    db_dbid_t *crd) {
    Vob how;
    how.level = level;
    vobh_t h = open_world(s, w, how, 2);
    if (h == nullptr) return nullptr;
    const db_dbid_t root = make(s, 2, "root");
    set_wk(s, 2, root);
    *crd = make(s, 2, "crd");
    tbs_oid_t vob_oid{};
    if (map_get_vob_oid(h, &vob_oid) != 0) return nullptr;
    ids->v = text(vob_oid);
    ids->o = text(vobtest::oid(4242));
    ids->c = text(oid(s, *crd));
    ids->r = text(oid(s, root));
    ids->n = text(tbs_oid_t{});
    return h;
  }
};

// A counted add rewrites the component's line: appended when absent, replaced in place of a
// line of its key or of the null first id, an old-form text turned into the new form first
// from level 3, the old form kept below; a malformed text is refused with nothing written.
TEST_F(ActModcnt, CountedAddRewritesTheLine) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    const char *before;  // NULL: no variable
    tbs_status_t status;
    const char *after;
  };
  const Case cases[] = {
      {"no variable", 8, nullptr, 0, "{C};{V}=1\n"},
      {"old form rewritten", 8, "{V}=7\n", 0, "{R};{V}=7\n{C};{V}=1\n"},
      {"key in the middle", 8, "{N};{O}=2\n{C};{V}=5\n{R};{O}=3\n", 0,
       "{N};{O}=2\n{R};{O}=3\n{C};{V}=1\n"},
      {"the null first id", 8, "{N};{V}=4\n", 0, "{C};{V}=1\n"},
      {"a key only inside a line", 8, "{R};{O}=1{C};{V}=2\n", TBS_ST_ERROR,
       "{R};{O}=1{C};{V}=2\n"},
      {"new form, empty ids", 8, ";=\n", TBS_ST_ERROR, ";=\n"},
      {"new form, a malformed line beside the key", 8, "{C};{V}=5\n{R};{O}\n", TBS_ST_ERROR,
       "{C};{V}=5\n{R};{O}\n"},
      {"old form below level 3", 2, "{O}=3\n{V}=7\n", 0, "{O}=3\n{V}=1\n"},
      {"old form, no \"=\"", 8, "{V}\n", TBS_ST_ERROR, "{V}\n"},
      {"old form, not an oid", 8, "garbage=1\n", TBS_ST_ERROR, "garbage=1\n"},
      {"old form, an over-long id", 8, "{V}{V}=1\n", TBS_ST_ERROR, "{V}{V}=1\n"},
      {"old form, a count past 32 bits", 8, "{V}=4294967296\n", TBS_ST_ERROR,
       "{V}=4294967296\n"},
      {"old form, a count not a number", 8, "{V}=7x\n", TBS_ST_ERROR, "{V}=7x\n"},
      {"a matched line without its end", 8, "{C};{V}=5", TBS_ST_ERROR, "{C};{V}=5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t crd = 0;
      vobh_t h = open_lines(s, &w, c.level, &ids, &crd);
      CHILD_CHECK(h != nullptr);
      if (c.before != nullptr) set_var(s, w.a, ids.fill(c.before));
      const db_dbid_t hl = make(s, 10, "hl");
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl, h, crd, 0, &ev, nullptr), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(var_of(s, w.a), ids.fill(c.after));
      CHILD_CHECK_EQ(record_of(s, w.a).modcnt, c.status == 0 ? 1u : 0u);
      CHILD_CHECK_EQ(list_of(s, w.a).size(), c.status == 0 ? 1u : 0u);
      if (c.status == 0) {
        CHILD_CHECK(ops(s) == std::vector<int32_t>{c.level >= 3 ? 164 : 130});
        CHILD_CHECK_EQ(list_of(s, w.a)[0].time == 0, c.level < 3);
      } else {
        CHILD_CHECK(ops(s).empty());
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// The counts read as three arrays (the old form and a null first id taking the root
// directory element), no variable as none, a malformed line refused.
TEST_F(ActModcnt, ReadCounts) {
  struct Case {
    const char *what;
    const char *text;  // NULL: no variable
    tbs_status_t status;
    std::vector<std::string> firsts, vobs;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {"new form", "{N};{V}=4\n{C};{V}=5\n", 0, {"{R}", "{C}"}, {"{V}", "{V}"}, {4, 5}},
      {"old form", "{V}=7\n", 0, {"{R}"}, {"{V}"}, {7}},
      {"the largest count", "{C};{V}=4294967295\n", 0, {"{C}"}, {"{V}"}, {4294967295u}},
      {"no variable", nullptr, 0, {}, {}, {}},
      {"no \"=\"", "{C};{V}\n", TBS_ST_ERROR, {}, {}, {}},
      {"no \";\" in a new-form line", "{C};{V}=1\n{V}=2\n", TBS_ST_ERROR, {}, {}, {}},
      {"an over-long first id", "{C}{C};{V}=1\n", TBS_ST_ERROR, {}, {}, {}},
      {"a count past 32 bits", "{C};{V}=99999999999\n", TBS_ST_ERROR, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t crd = 0;
      vobh_t h = open_lines(s, &w, 8, &ids, &crd);
      CHILD_CHECK(h != nullptr);
      if (c.text != nullptr) set_var(s, w.a, ids.fill(c.text));
      tbs_oid_t *firsts = nullptr, *vobs = nullptr;
      uint32_t *counts = nullptr;
      int32_t n = -1;
      CHILD_CHECK_EQ(act_get_vob_modcnts(h, w.a, STG_AREA_HEAP, &firsts, &vobs, &counts, &n),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(n, int32_t(c.counts.size()));
      CHILD_CHECK_EQ(firsts == nullptr, c.counts.empty());
      for (int32_t i = 0; i < n && i < int32_t(c.counts.size()); ++i) {
        CHILD_CHECK_EQ(text(firsts[i]), ids.fill(c.firsts[size_t(i)]));
        CHILD_CHECK_EQ(text(vobs[i]), ids.fill(c.vobs[size_t(i)]));
        CHILD_CHECK_EQ(counts[i], c.counts[size_t(i)]);
      }
      stg_free(firsts);
      stg_free(vobs);
      stg_free(counts);
      CHILD_CHECK_EQ(act_get_vob_modcnts(h, w.a, STG_AREA_HEAP, &firsts, &vobs, nullptr, &n),
                     TBS_ST_EINVAL);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Dropping a line: its key by the text's form, logged through the variable; an absent line
// or variable is success without a write; a text with a line that does not parse is refused,
// nothing written.
TEST_F(ActModcnt, DropLine) {
  struct Case {
    const char *what;
    const char *text;  // NULL: no variable
    bool with_crd;
    const char *after;  // NULL: no variable
    bool written;
    tbs_status_t status = 0;
  };
  const Case cases[] = {
      {"new form", "{C};{V}=5\n{N};{V}=4\n", true, "{N};{V}=4\n", true},
      {"a malformed line beside the key", "{C};{V}=5\n;=\n", true, "{C};{V}=5\n;=\n", false,
       TBS_ST_ERROR},
      {"a \";\" anywhere: all new form, its old-form lines malformed",
       "{O}=1\n{V}=7\n{R};{O}=2\n", false, "{O}=1\n{V}=7\n{R};{O}=2\n", false, TBS_ST_ERROR},
      {"old form text", "{O}=1\n{V}=7\n", false, "{O}=1\n", true},
      {"absent line", "{N};{V}=4\n", true, "{N};{V}=4\n", false},
      {"no variable", nullptr, true, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t crd = 0;
      vobh_t h = open_lines(s, &w, 8, &ids, &crd);
      CHILD_CHECK(h != nullptr);
      if (c.text != nullptr) set_var(s, w.a, ids.fill(c.text));
      tbs_oid_t vob_oid{};
      CHILD_CHECK_EQ(map_get_vob_oid(h, &vob_oid), 0);
      const tbs_oid_t crd_oid = oid(s, crd);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(
          act_drop_vob_modcnt(h, w.a, &vob_oid, c.with_crd ? &crd_oid : nullptr, &ev), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      bool present = false;
      const std::string now = var_of(s, w.a, &present);
      CHILD_CHECK_EQ(present, c.after != nullptr);
      if (c.after != nullptr) CHILD_CHECK_EQ(now, ids.fill(c.after));
      CHILD_CHECK(ops(s) == (c.written ? std::vector<int32_t>{114} : std::vector<int32_t>{}));
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// A received entry 164 is applied as it came (the count and line repeated); below level 3 it
// is refused with 1043 and nothing changes.
TEST_F(ActModcnt, ReplayedEntry) {
  for (const vob_feature_level_t level : {vob_feature_level_t(8), vob_feature_level_t(2)}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t crd = 0;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      Vob how;
      how.level = level;
      vobh_t h = open_world(s, &w, how, 2, 0, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      crd = make(s, 2, "crd");
      const db_dbid_t hl = make(s, 10, "hl");
      tbs_oid_t vob_oid{};
      CHILD_CHECK_EQ(map_get_vob_oid(h, &vob_oid), 0);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = 164;
      auto &p = d.u.modactivity_cset_list_v5;
      p.activity_oid = oid(s, w.a);
      p.kind = 1;
      p.hlink_oid = oid(s, hl);
      p.ver_vob_oid = vob_oid;
      p.ver_crd_oid = oid(s, crd);
      p.is_checked_out = 0;
      objtest::Entry en = received(164, d, b_oid);
      const tbs_status_t st =
          act_cset_add_ent(h, 0, 0, 0, nullptr, 0, 0, nullptr, &en.ent);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (level >= 3) {
        CHILD_CHECK_EQ(st, 0);
        const auto list = list_of(s, w.a);
        CHILD_CHECK(list.size() == 1 && list[0].obj_dbid == hl && list[0].kind == 1);
        CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 1u);
        CHILD_CHECK_EQ(var_of(s, w.a), text(p.ver_crd_oid) + ";" + text(vob_oid) + "=1\n");
        CHILD_CHECK(ops(s) == std::vector<int32_t>{164});
      } else {
        CHILD_CHECK_EQ(st, TBS_ST_FEATURE_LEVEL_TOO_LOW);
        CHILD_CHECK(list_of(s, w.a).empty() && ops(s).empty());
        CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 0u);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (level < 3) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v5 modactivity_cset_list\" not valid while VOB "
                                   "feature level is less than 3.\n"));
    }
  }
}

// A change in a VOB other than the activity's: the line, the tag and the entry name that
// VOB's component root, an old-form line of it takes that VOB's root directory element, and a
// read turns a null first id of it into the same; an open transaction of the caller is
// committed before the other VOB is read and stands again at its depth afterwards.
TEST_F(ActModcnt, ChangeInAnotherVob) {
  struct Case {
    const char *what;
    const char *before;  // NULL: no variable; {F} the other VOB's oid, {D} its component
                         // root, {E} its root directory element
    const char *after;
    std::vector<std::string> firsts;  // what a read gives afterwards
  };
  const Case cases[] = {
      {"no variable", nullptr, "{D};{F}=1\n", {"{D}"}},
      {"old form of both VOBs", "{V}=4\n{F}=7\n", "{R};{V}=4\n{E};{F}=7\n{D};{F}=1\n",
       {"{R}", "{E}", "{D}"}},
      {"the null first id of the other VOB", "{N};{F}=3\n{C};{V}=2\n",
       "{C};{V}=2\n{D};{F}=1\n", {"{C}", "{D}"}},
      {"this VOB's component root on the other VOB's line", "{C};{F}=3\n",
       "{C};{F}=3\n{D};{F}=1\n", {"{C}", "{D}"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FarVob far;
    const auto r = with_vob([&](Servers &s) {
      World w;
      Oids ids;
      db_dbid_t crd = 0;
      vobh_t h = open_lines(s, &w, 8, &ids, &crd);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK(start_far(far));
      const db_dbid_t far_root = object(far.db, far.vob, 2, vobtest::oid(910), "root");
      wk(far.db, far.vob, 2, far_root);
      const db_dbid_t far_crd = object(far.db, far.vob, 2, vobtest::oid(911), "crd");
      const tbs_oid_t far_crd_oid = vobtest::oid(911);
      auto fill = [&](const std::string &t) {
        std::string out = ids.fill(t);
        const std::pair<const char *, std::string> keys[] = {
            {"{F}", text(far.oid)}, {"{D}", text(far_crd_oid)}, {"{E}", text(vobtest::oid(910))}};
        for (const auto &[k, val] : keys)
          for (size_t at; (at = out.find(k)) != std::string::npos;) out.replace(at, 3, val);
        return out;
      };
      if (c.before != nullptr) set_var(s, w.a, fill(c.before));
      const db_dbid_t hl = make(s, 10, "hl");
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl, far.h, far_crd, 0, &ev, nullptr), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(var_of(s, w.a), fill(c.after));
      const auto list = list_of(s, w.a);
      CHILD_CHECK(list.size() == 1 && list[0].obj_dbid == hl && list[0].kind == 1);
      CHILD_CHECK_EQ(list.size() == 1 ? list[0].time : 0,
                     time_t(int64_t(int32_t(tbs_oid_to_hash32(&far_crd_oid)))));
      tbs_oid_t logged_vob{}, logged_crd{};
      CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
        if (d.op != 164) return;
        logged_vob = d.u.modactivity_cset_list_v5.ver_vob_oid;
        logged_crd = d.u.modactivity_cset_list_v5.ver_crd_oid;
      }));
      CHILD_CHECK_EQ(text(logged_vob), text(far.oid));
      CHILD_CHECK_EQ(text(logged_crd), text(far_crd_oid));
      tbs_oid_t *firsts = nullptr, *vobs = nullptr;
      uint32_t *counts = nullptr;
      int32_t n = -1;
      CHILD_CHECK_EQ(act_get_vob_modcnts(h, w.a, STG_AREA_HEAP, &firsts, &vobs, &counts, &n), 0);
      CHILD_CHECK_EQ(n, int32_t(c.firsts.size()));
      for (int32_t i = 0; i < n && i < int32_t(c.firsts.size()); ++i)
        CHILD_CHECK_EQ(text(firsts[i]), fill(c.firsts[size_t(i)]));
      stg_free(firsts);
      stg_free(vobs);
      stg_free(counts);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Inside the caller's write transaction two levels deep: what the caller wrote before is
// committed when the other VOB is read, the transaction stands again at its depth, and an
// abort of it afterwards takes back only what came after the restart.
TEST_F(ActModcnt, ChangeInAnotherVobInsideTheCallersTransaction) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    World w;
    Oids ids;
    db_dbid_t crd = 0;
    vobh_t h = open_lines(s, &w, 8, &ids, &crd);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK(start_far(far));
    const db_dbid_t far_crd = object(far.db, far.vob, 2, vobtest::oid(911), "crd");
    const db_dbid_t hl1 = make(s, 10, "hl1"), hl2 = make(s, 10, "hl2");
    vob_event_info_t ev = record_at(5000);
    db_db_h_t dbh = nullptr, inner = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &inner), 0);
    // A pending entry of this VOB's version: written inside the caller's transaction.
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl1, h, crd, 1, &ev, nullptr), 0);
    CHILD_CHECK_EQ(act_cset_add_ent(h, w.a, 1, hl2, far.h, far_crd, 0, &ev, nullptr), 0);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    CHILD_CHECK_EQ(level, 2);
    CHILD_CHECK_EQ(map_db_is_write_trans(h), 1);
    CHILD_CHECK_EQ(list_of(s, w.a).size(), 2u);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &inner), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    const auto list = list_of(s, w.a);
    CHILD_CHECK(list.size() == 1 && list[0].obj_dbid == hl1);
    CHILD_CHECK_EQ(record_of(s, w.a).modcnt, 0u);
    bool present = true;
    (void)var_of(s, w.a, &present);
    CHILD_CHECK(!present);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace act_w_cset_test
}  // namespace
