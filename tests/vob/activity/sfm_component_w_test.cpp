// Component writes through the real client against the database stand-in: names generated
// and checked, the missing "component" type, the baseline list's insertion with its moves and
// refusals, removal of an unlisted baseline, and deletion with its baselines, fresh and
// replayed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_component_w_test {

using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;
using ::testing::HasSubstr;

constexpr vob_mtype_t kActype = 27, kComponent = 35, kBaseline = 41;

// Entries are compared by place, so the same entries in another order count as different. The size
// test comes first, which keeps b[i] in range.
bool same(const std::vector<vob_baseline_t> &a, const std::vector<vob_baseline_t> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].time != b[i].time || a[i].baseline_dbid != b[i].baseline_dbid) return false;
  return true;
}

class ComponentWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with the predefined type "component" (well-known 61, naming "comp")
  // unless `without_type`.
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr, bool without_type = false) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    if (!without_type) {
      // The object and its well-known number are registered before the guard is taken, and the
      // guard ends with this block, so master_all below runs without it.
      const db_dbid_t type = object(s.db, s.vob, kActype, vobtest::oid(7061), "component");
      wk(s.db, s.vob, 61, type);
      auto g = s.db.lock();
      // This format is the name an unnamed component gets: the first becomes "comp", the next
      // "comp.1".
      s.vob->types.actypes[type].format = "comp";
    }
    master_all(s.db, s.vob);
    return h;
  }
  // A component object holding `entries`.
  static db_dbid_t component(Servers &s, std::vector<vob_baseline_t> entries, uint32_t oid = 7035) {
    // The component is put into the model without the client, so it leaves no oplog entry and
    // works at a feature level where creation is refused. master_all runs again because this
    // object did not exist when setup called it. A second component in one VOB needs another
    // `oid`.
    const db_dbid_t c = object(s.db, s.vob, kComponent, vobtest::oid(oid), "c0");
    master_all(s.db, s.vob);
    auto g = s.db.lock();
    s.vob->sfm.components[c] = std::move(entries);
    return c;
  }
  static std::vector<vob_baseline_t> list_of(Servers &s, db_dbid_t c) {
    auto g = s.db.lock();
    // A lookup with find, since operator[] would add an empty row for a component that has none. A
    // missing component and an empty list therefore both read as an empty vector. The result is a
    // copy, usable after the guard is gone.
    auto it = s.vob->sfm.components.find(c);
    return it != s.vob->sfm.components.end() ? it->second : std::vector<vob_baseline_t>{};
  }
};

// Unnamed components take the type's format, a generated clash ".1"; a requested name that
// is taken is refused; without the predefined type nothing is made.
TEST_F(ComponentWrite, CreateNamesAndType) {
  for (const bool without_type : {false, true}) {
    SCOPED_TRACE(without_type ? "no component type" : "with the type");
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = setup(s, Vob{}, nullptr, nullptr, without_type);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      // c3 starts at a value other than 0 so that the check after the refused creation proves the
      // out dbid was cleared, not merely left alone.
      tbs_dbid_t c1 = 0, c2 = 0, c3 = 5;
      // The name "c9" is valid and free, so the missing type is the only cause of failure here.
      // The empty log shows that the call stopped before recording anything.
      if (without_type) {
        CHILD_CHECK_NE(sfm_component_create(h, "c9", &ev, nullptr, &c1), 0);
        CHILD_CHECK_EQ(c1, db_dbid_t(0));
        CHILD_CHECK(ops(s).empty());
        return 0;
      }
      CHILD_CHECK_EQ(sfm_component_create(h, nullptr, &ev, nullptr, &c1), 0);
      // An empty name counts as unnamed, just like the null above. It generates "comp" again,
      // finds it taken by c1 and ends as "comp.1".
      CHILD_CHECK_EQ(sfm_component_create(h, "", &ev, nullptr, &c2), 0);
      const vobdb::Object *o1 = find(s, c1), *o2 = find(s, c2);
      CHILD_CHECK(o1 != nullptr && o1->name == "comp" && o1->mtype == kComponent);
      CHILD_CHECK(o2 != nullptr && o2->name == "comp.1");
      if (o1 != nullptr) CHILD_CHECK_EQ(o1->type, wk_of(s, 61));
      // The same clash that gave a generated name its suffix is an error when the caller asks for
      // the name. The log below still holds just the two successful creations.
      CHILD_CHECK_EQ(sfm_component_create(h, "comp", &ev, nullptr, &c3), TBS_ST_ERROR);
      CHILD_CHECK_EQ(c3, db_dbid_t(0));
      CHILD_CHECK(ops(s) == (std::vector<int32_t>{194, 194}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (without_type) {
      EXPECT_THAT(r.err, HasSubstr("Unable to resolve well-known activity type for component "
                                   "object in VOB \""));
    } else {
      EXPECT_THAT(r.err, HasSubstr("\"component:comp\" already exists."));
    }
  }
}

// Three entries e0..e2 (baselines 901..903) and where a new one (950) goes: the place, the
// moves behind it, and what the list cannot hold, refused unwritten; a listed baseline is a
// duplicate.
TEST_F(ComponentWrite, AddPlacesTheEntryAndItsMoves) {
  // The times differ from entry to entry, so a comparison also notices a time that ended up with
  // the wrong baseline. The 99 in `added` must match the time passed to the call in the loop
  // below.
  const std::vector<vob_baseline_t> three = {{10, 901}, {20, 902}, {30, 903}};
  const vob_baseline_t added{99, 950};
  struct Case {
    const char *what;
    tbs_dbid_t baseline;
    int32_t position;
    std::vector<int32_t> moves;
    tbs_status_t status;
    std::vector<vob_baseline_t> after;
  };
  // Positions and moves are zero-based indexes into the list before the insertion, and -1 appends.
  // For position 2 with move 0, the new entry goes in front of 903, giving 901, 902, 950, 903.
  // Then 901 is taken from before it and put right behind it: 902, 950, 901, 903. A move must
  // therefore name an index below the position, which is why move 1 at position 1 is refused, and
  // no index may appear twice.
  const Case cases[] = {
      {"append", 950, -1, {}, 0, {three[0], three[1], three[2], added}},
      {"at 2 moving 0", 950, 2, {0}, 0, {three[1], added, three[0], three[2]}},
      {"beyond the end", 950, 4, {}, TBS_ST_EINVAL, three},
      {"move at the place", 950, 1, {1}, TBS_ST_EINVAL, three},
      {"move twice", 950, 2, {0, 0}, TBS_ST_EINVAL, three},
      {"below -1", 950, -2, {}, TBS_ST_EINVAL, three},
      {"already listed", 902, -1, {}, TBS_ST_ERROR, three},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own VOB and list, so an insertion made by one case cannot shift the
    // indexes of the next.
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = setup(s, Vob{});
      CHILD_CHECK(h != nullptr);
      const db_dbid_t comp = component(s, three);
      // With no moves the count is 0, and data() of an empty vector may then be null.
      CHILD_CHECK_EQ(sfm_component_baseline_add_obj(h, comp, c.baseline, c.position, 99,
                                                    int32_t(c.moves.size()), c.moves.data()),
                     c.status);
      // The call must leave no transaction open, on success as well as on refusal.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(same(list_of(s, comp), c.after));
      // This holds for the successful cases too: placing an entry in the list logs nothing by
      // itself. The oplog entry comes from the baseline operation that uses it.
      CHILD_CHECK(ops(s).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // An equality of two conditions, so the message must appear for the listed baseline 902 and
    // must be absent for the others, including the positions and moves refused with TBS_ST_EINVAL.
    EXPECT_EQ(r.err.find("Duplicate hlink in component timeline.") != std::string::npos,
              c.baseline == 902)
        << r.err;
  }
}

// Removing: the baseline's entry goes, the others keep their order; an unlisted one is an
// internal error naming both dbids, with the list unchanged.
TEST_F(ComponentWrite, DeleteObjRemovesOrRefuses) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = setup(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const db_dbid_t comp = component(s, {{10, 901}, {20, 902}, {30, 903}});
    // The middle entry is removed, so a wrong index or a swap with the last entry would show up in
    // the order of the two that remain.
    CHILD_CHECK_EQ(sfm_component_baseline_delete_obj(h, comp, 902), 0);
    CHILD_CHECK(same(list_of(s, comp), {{10, 901}, {30, 903}}));
    // The same call again now meets a baseline that is no longer listed. It fails without touching
    // the other entries or leaving a transaction open.
    CHILD_CHECK_EQ(sfm_component_baseline_delete_obj(h, comp, 902), TBS_ST_ERROR);
    CHILD_CHECK(same(list_of(s, comp), {{10, 901}, {30, 903}}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // The text is built here because the component's dbid is known only at run time, inside the
    // callback.
    const std::string said =
        "Object not found in component baseline list (component dbid:" + std::to_string(comp) +
        ", obj dbid:902)";
    CHILD_CHECK(event_log().find(said) != std::string::npos);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A component with two baselines, deleted fresh in a replicated VOB: rmbaseline twice, then
// rmcomponent; the same component replayed from B by its rmcomponent entry goes alone.
TEST_F(ComponentWrite, DeleteWithBaselinesFreshAndReplayed) {
  for (const bool replayed : {false, true}) {
    SCOPED_TRACE(replayed ? "replayed" : "fresh");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = setup(s, Vob{}, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t comp = 0;
      CHILD_CHECK_EQ(sfm_component_create(h, "c1", &ev, nullptr, &comp), 0);
      tbs_dbid_t bl[2] = {};
      for (tbs_dbid_t &x : bl)
        CHILD_CHECK_EQ(sfm_baseline_create(h, nullptr, "d", kComponent, comp, "", 0, nullptr, -1, 0,
                                           nullptr, &ev, nullptr, &x),
                       0);
      CHILD_CHECK_EQ(list_of(s, comp).size(), size_t(2));
      // The creations above have already logged their entries. Remembering the length lets the
      // checks below compare just what the deletion adds.
      const size_t before = ops(s).size();
      // A replayed call takes its target from the entry, by oid, so the dbid argument is 0 and the
      // event is null.
      if (replayed) {
        vob_oplog_data_t d{};
        d.op = 197;
        {
          auto g = s.db.lock();
          d.u.rmcomponent.component_oid = s.vob->find(comp)->oid;
        }
        objtest::Entry en = received(197, d, b_oid);
        // Replay mode is switched on only now, because the component and its baselines were
        // created above as fresh writes.
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        CHILD_CHECK_EQ(sfm_component_delete(h, 0, nullptr, &en.ent), 0);
        // A replayed entry 197 stands for the component alone. The fresh deletion logs a 198 for
        // each baseline, so a replica receives those removals as entries of their own.
        CHILD_CHECK(find(s, bl[0]) != nullptr && find(s, bl[1]) != nullptr);
        const auto now = ops(s);
        CHILD_CHECK(std::vector<int32_t>(now.begin() + long(before), now.end()) ==
                    (std::vector<int32_t>{197}));
      } else {
        // The baselines go first and the component last, and the log keeps that order: two 198
        // entries, then 197.
        CHILD_CHECK_EQ(sfm_component_delete(h, comp, &ev, nullptr), 0);
        CHILD_CHECK(find(s, bl[0]) == nullptr && find(s, bl[1]) == nullptr);
        const auto now = ops(s);
        CHILD_CHECK(std::vector<int32_t>(now.begin() + long(before), now.end()) ==
                    (std::vector<int32_t>{198, 198, 197}));
        // The event is looked up on the VOB object because the component itself no longer exists.
        // Only the start of its comment is compared.
        const auto events = events_on(s, vob_object(s));
        CHILD_CHECK(!events.empty() && events.back().op == 106 && events.back().kind == 2 &&
                    events.back().comment.find("Destroyed component \"") == 0);
      }
      CHILD_CHECK(find(s, comp) == nullptr);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Below feature level 7 creation and deletion refuse with their names.
TEST_F(ComponentWrite, LevelSixRefuses) {
  const auto r = with_vob([&](Servers &s) {
    Vob how;
    // One below the required level 7, the highest value that must still be refused.
    how.level = 6;
    vobh_t h = setup(s, how);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    // Preset to a value other than 0, so the check below shows that a refused creation clears the
    // out dbid.
    tbs_dbid_t made = 4;
    CHILD_CHECK_EQ(sfm_component_create(h, "c", &ev, nullptr, &made), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK_EQ(made, db_dbid_t(0));
    // Inserted directly, since creation is refused at this level and the deletion needs an
    // existing target to refuse.
    const db_dbid_t comp = component(s, {});
    CHILD_CHECK_EQ(sfm_component_delete(h, comp, &ev, nullptr), TBS_ST_FEATURE_LEVEL_TOO_LOW);
    CHILD_CHECK(find(s, comp) != nullptr);
    CHILD_CHECK(ops(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"mkcomponent\" not valid"));
  EXPECT_THAT(r.err, HasSubstr("Operation \"rmcomponent\" not valid"));
}

}  // namespace sfm_component_w_test
}  // namespace
