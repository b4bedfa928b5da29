// The operations every kind of type shares, through the real database client against the
// stand-in: the cursor protocol of the type lists, the supertype chain and its reads, lookup
// by name, the comparison of definitions, and the simple writes with their refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/session/map_db.h"
#include "vob/access/type.h"
#include "vob/object/ob_d.h"

namespace {
namespace type_common_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kElemType = 13;
constexpr vob_mtype_t kBrType = 14;
constexpr vob_mtype_t kTrType = 17;
constexpr vob_mtype_t kLbType = 20;
// The flag bit that type_set_master_kind turns on for kind 1. The comparison test also relies on
// it: a label type carrying it equals a record whose master_kind is 1.
constexpr uint32_t kShared = 0x80;
constexpr uint32_t kModMaster = 0x2000000;
// The procedure behind type_next_objs. A fault injected on this number fails the fetch of one
// batch without touching the other calls of the same scan.
constexpr uint32_t kProcTypeNextObjs = 137;

// Helpers that seed types and their instances through the fixture's put, before the client under
// test is asked about them. A test can therefore set up states that the client's own writes would
// refuse.
class TypeCommon : public AccTest {
 protected:
  // A super of 0 leaves the type without a supertype, and an empty mgr leaves it without a manager
  // name of its own, which the manager lookups report as not found.
  static db_dbid_t type(Servers &s, vob_mtype_t m, const std::string &name, db_dbid_t super = 0,
                        uint32_t flags = 0, const std::string &mgr = "") {
    vobdb::Object o;
    o.mtype = m;
    o.name = name;
    o.supertype = super;
    o.flags = flags;
    o.manager = mgr;
    return put(s, o);
  }
  // Creates n objects whose type is `of` and returns their dbids in creation order. The cursor
  // test compares a whole scan with this vector, so the order matters as well as the content.
  static std::vector<db_dbid_t> instances(Servers &s, db_dbid_t of, int n) {
    std::vector<db_dbid_t> ids;
    for (int i = 0; i < n; ++i) {
      vobdb::Object o;
      o.mtype = kLbType + 1;  // labels: plain objects of a type
      o.type = of;
      ids.push_back(put(s, o));
    }
    return ids;
  }
  // The traced and untraced runs of a check.
  static void trace(int on) {
    imsg_set_trace_subsys("vob/type");
    imsg_set_trace_verbosity(on);
  }
};

// The number of instances is chosen around a batch size of 8. 17 leaves a short last batch, while
// 16 fills its last batch exactly, so that a full batch alone does not tell the caller whether
// more will follow.
TEST_F(TypeCommon, CursorBatchesAndTheirEnd) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t t17 = type(s, kLbType, "L17");
    const db_dbid_t t16 = type(s, kLbType, "L16");
    const std::vector<db_dbid_t> of17 = instances(s, t17, 17);
    instances(s, t16, 16);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    // 17 at 8 a batch: 8, 8, 1, then the call that frees the record leaves the array and
    // the count alone.
    ob_cursor_t *c = nullptr;
    tbs_dbid_t got[8];
    int32_t n = -1;
    std::vector<db_dbid_t> seen;
    // The short batch of 1 still comes back with a live cursor and one open cursor counted. A
    // caller has to go on calling until the cursor is null and must not stop at the first batch
    // below 8.
    for (int32_t want : {8, 8, 1}) {
      CHILD_CHECK_EQ(type_next_objs(h, t17, &c, 8, got, &n), 0);
      CHILD_CHECK(c != nullptr);
      CHILD_CHECK_EQ(n, want);
      CHILD_CHECK_EQ(h->open_cursors, 1);
      // Just the first n entries belong to this batch. After the third call n is 1, and got[1] to
      // got[7] are no part of the result.
      seen.insert(seen.end(), got, got + n);
    }
    CHILD_CHECK(seen == of17);
    // Marker values that no batch here would produce as a count. If the ending call wrote to its
    // outputs, the checks for 77 and 4242 below would fail.
    got[0] = 4242;
    n = 77;
    CHILD_CHECK_EQ(type_next_objs(h, t17, &c, 8, got, &n), 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(n, 77);
    CHILD_CHECK_EQ(got[0], 4242u);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    // 16: the end comes with the last batch, or after it with an empty one.
    for (bool empty_end : {false, true}) {
      {
        auto g = s.db.lock();
        s.db.model().set_finish_empty(empty_end);
      }
      int calls = 0;
      int32_t total = 0;
      c = nullptr;
      // The limit of 10 calls keeps a scan that fails to end from hanging the test. The count of 3
      // checked afterwards then reports the error.
      do {
        CHILD_CHECK_EQ(type_next_objs(h, t16, &c, 8, got, &n), 0);
        // The call that ends the scan leaves n at its old value, so n counts just while the cursor
        // is live. For 16 objects the sum is 8 + 8; adding n after the third call as well would
        // give 24.
        if (c != nullptr) total += n;
        ++calls;
      } while (c != nullptr && calls < 10);
      CHILD_CHECK_EQ(total, 16);
      CHILD_CHECK_EQ(calls, 3);
      CHILD_CHECK_EQ(h->open_cursors, 0);
    }
    {
      auto g = s.db.lock();
      // Puts the model back to its first setting, so that the early close and the failing batch
      // below do not run with the empty end still switched on.
      s.db.model().set_finish_empty(false);
    }

    // An early close puts the open-cursor count back.
    c = nullptr;
    CHILD_CHECK_EQ(type_next_objs(h, t17, &c, 8, got, &n), 0);
    CHILD_CHECK_EQ(h->open_cursors, 1);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    // A failing second batch: count 0, the cursor left for the caller to close.
    c = nullptr;
    CHILD_CHECK_EQ(type_next_objs(h, t17, &c, 8, got, &n), 0);
    // Armed after the first batch has been fetched, so the fault meets the second call, when a
    // cursor is already open.
    s.db.inject_nth(kProcTypeNextObjs, 1, 9);
    // A nonzero start value shows that the failing call itself writes the 0. This differs from the
    // normal end of a scan, where the count is left untouched and the cursor becomes null.
    n = 5;
    CHILD_CHECK(type_next_objs(h, t17, &c, 8, got, &n) != 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK(c != nullptr);
    // Closing still works after the failed fetch and is what brings open_cursors back to 0. A
    // caller that returned on the error without closing would leave the count at 1.
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// One small forest of element types serves all the reads of the chain. Outputs start from odd
// values such as 9 or 77, so that a read which leaves its output unwritten cannot pass by luck.
TEST_F(TypeCommon, SupertypeChainReads) {
  const auto r = with_vob([&](Servers &s) {
    // A <- B <- C and A <- D, D <- E, E <- F, A <- G; X stands alone; C alone is named.
    const db_dbid_t a = type(s, kElemType, "A");
    const db_dbid_t b = type(s, kElemType, "B", a);
    const db_dbid_t c = type(s, kElemType, "C", b, 0, "text_file_delta");
    const db_dbid_t d = type(s, kElemType, "D", a);
    const db_dbid_t e = type(s, kElemType, "E", d);
    const db_dbid_t f = type(s, kElemType, "F", e);
    const db_dbid_t g = type(s, kElemType, "G", a);
    const db_dbid_t x = type(s, kElemType, "X");
    const db_dbid_t below_c = type(s, kElemType, "BELOW", c);
    const db_dbid_t two = type(s, kLbType, "TWO");
    {
      auto lk = s.db.lock();
      // Two supertype rows for one type, which a single-supertype read cannot answer.
      // type_get_supertype below must report an error and hand out 0, not pick one of the two.
      s.vob->types.supertypes[two] = {a, x};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    int exist = 9;
    // A has subtypes but no objects of its own, and the answer is 0: a type that names A as its
    // supertype does not count as an instance of A.
    CHILD_CHECK_EQ(type_objs_exist(h, a, &exist), 0);
    CHILD_CHECK_EQ(exist, 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    char name[64];
    // This read looks at the one type given and does not climb. The find variant below does climb:
    // from BELOW it goes up to C, the first type with a name, and reports C as the holder.
    CHILD_CHECK_EQ(type_get_mgr_name(h, a, sizeof name, name), TBS_ST_NOT_FOUND);
    tbs_dbid_t holder = 77;
    CHILD_CHECK_EQ(type_find_mgr_name(h, below_c, &holder, sizeof name, name), 0);
    CHILD_CHECK_EQ(holder, c);
    CHILD_CHECK_EQ(std::string(name), "text_file_delta");
    // The climb F, E, D, A meets no manager name and ends at the root. The holder is reset to 0,
    // so the C left from the lookup before does not survive.
    CHILD_CHECK_EQ(type_find_mgr_name(h, f, &holder, sizeof name, name), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(holder, 0u);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    tbs_dbid_t super = 77;
    CHILD_CHECK_EQ(type_get_supertype(h, two, &super), TBS_ST_ERROR);
    CHILD_CHECK_EQ(super, 0u);
    CHILD_CHECK_EQ(h->open_cursors, 0);

    tbs_dbid_t root = 0;
    CHILD_CHECK_EQ(type_get_root_type(h, f, &root), 0);
    CHILD_CHECK_EQ(root, a);
    CHILD_CHECK_EQ(type_get_root_type(h, x, &root), 0);
    CHILD_CHECK_EQ(root, x);
    // A root lookup rejects dbid 0 as an invalid argument, whereas type_has_supertype below
    // accepts 0 as its type and simply answers no.
    CHILD_CHECK_EQ(type_get_root_type(h, 0, &root), TBS_ST_EINVAL);

    struct Has {
      db_dbid_t type, candidate;
      int want;
    };
    // F reaches A in three steps and D in two. F is not its own supertype, and C does not have D,
    // although both descend from A.
    for (const Has &k : {Has{f, a, 1}, Has{f, d, 1}, Has{f, f, 0}, Has{c, d, 0}, Has{x, a, 0},
                         Has{0, a, 0}}) {
      int has = 9;
      CHILD_CHECK_EQ(type_has_supertype(h, k.type, k.candidate, &has), 0);
      CHILD_CHECK_EQ(has, k.want);
    }
    int has = 9;
    CHILD_CHECK_EQ(type_has_subtype(h, e, &has), 0);
    CHILD_CHECK_EQ(has, 1);
    CHILD_CHECK_EQ(type_has_subtype(h, g, &has), 0);
    CHILD_CHECK_EQ(has, 0);

    // Every type below A, in the order the database lists element types; a growing array
    // of the heap and one of an area.
    const std::vector<db_dbid_t> below_a = {b, c, d, e, f, g, below_c};
    int32_t count = 0;
    tbs_dbid_t *list = nullptr;
    CHILD_CHECK_EQ(type_get_subtypes(h, a, STG_AREA_HEAP, &count, &list), 0);
    CHILD_CHECK(std::vector<db_dbid_t>(list, list + count) == below_a);
    // A list taken from the heap belongs to the caller and is freed singly. The lists taken from
    // the area below go when stg_delete_area is called.
    stg_free(list);
    stg_area_t area = stg_create_area(64);
    CHILD_CHECK_EQ(type_get_subtypes(h, a, area, &count, &list), 0);
    CHILD_CHECK(std::vector<db_dbid_t>(list, list + count) == below_a);
    CHILD_CHECK_EQ(type_get_subtypes(h, x, area, &count, &list), 0);
    CHILD_CHECK_EQ(count, 0);
    stg_delete_area(&area);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

TEST_F(TypeCommon, LookupByName) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t old = type(s, kLbType, "OLD");
    lock(s, old, {}, true);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t found = 77;
    // With the fourth argument 1 an obsolete type is refused, with a message and found set to 0.
    // With 0 the same name resolves normally.
    CHILD_CHECK_EQ(type_lookup(h, kLbType, "OLD", 1, &found), TBS_ST_ERROR);
    CHILD_CHECK_EQ(found, 0u);
    CHILD_CHECK_EQ(type_lookup(h, kLbType, "OLD", 0, &found), 0);
    CHILD_CHECK_EQ(found, old);
    CHILD_CHECK_EQ(type_lookup(h, kLbType, "NONE", 0, &found), TBS_ST_NOT_FOUND);
    // The kind is checked apart from the name: a meta-type of file elements gives an error, where
    // an unknown label type name gives not found.
    CHILD_CHECK_EQ(type_lookup(h, acctest::kMtypeFileElem, "OLD", 0, &found), TBS_ST_ERROR);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Type is obsolete: \"OLD\".\n"));
  EXPECT_THAT(event_log(), HasSubstr("type_lookup"));
}

TEST_F(TypeCommon, ComparisonOfDefinitions) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t l1 = type(s, kLbType, "REL", 0, kShared);
    const db_dbid_t l2 = type(s, kLbType, "REL2", 0, kShared);
    const db_dbid_t t1 = type(s, kTrType, "TR");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int same = 9;
    // Two null types and no record compare as the same, with status 0.
    CHILD_CHECK_EQ(type_compare_type_data(h, 0, h, 0, nullptr, &same), 0);
    CHILD_CHECK_EQ(same, 1);
    CHILD_CHECK_EQ(type_compare_type_data(h, l1, h, l2, nullptr, &same), 0);
    CHILD_CHECK_EQ(same, 0);

    // Against a record: equal, then the mastership kind differing, then the occurrence rule.
    type_data_t d{};
    snprintf(d.name, sizeof d.name, "REL");
    d.mtype = kLbType;
    d.master_kind = 1;
    struct Case {
      vob_master_kind_t kind;
      vob_occurs_t occurs;
      int want;
    };
    for (const Case &c : {Case{1, 0, 1}, Case{2, 0, 0}, Case{1, 2, 0}}) {
      d.master_kind = c.kind;
      d.occurs = c.occurs;
      CHILD_CHECK_EQ(type_compare_type_data(h, l1, h, 0, &d, &same), 0);
      CHILD_CHECK_EQ(same, c.want);
    }
    // Even a trigger type compared with itself is refused, and same is cleared to 0, so the output
    // reads as different when the status is ignored.
    CHILD_CHECK_EQ(type_compare_type_data(h, t1, h, t1, nullptr, &same), TBS_ST_ERROR);
    CHILD_CHECK_EQ(same, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      r.err,
      HasSubstr("INTERNAL ERROR: type_compare_type_data called with unsupported meta-type\n"));
}

TEST_F(TypeCommon, SupertypeAndAttributeTypeWrites) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8, acctest::kVobFlagReplicated);
    const db_dbid_t a = type(s, kElemType, "A");
    const db_dbid_t b = type(s, kElemType, "B", a);
    const db_dbid_t c = type(s, kElemType, "C", b);
    const db_dbid_t other = type(s, kElemType, "O");
    const db_dbid_t lb = type(s, kLbType, "LB", 0);
    std::vector<db_dbid_t> attypes;
    for (int i = 0; i < 12; ++i) {
      vobdb::Object o;
      o.mtype = 15;
      o.name = "AT" + std::to_string(i);
      attypes.push_back(put(s, o));
    }
    // Taken after the seeding and before the first client write. Equal counts at the end show that
    // the supertype and attribute type writes added no event and no operation log entry, even in a
    // VOB marked as replicated.
    size_t events = 0, entries = 0;
    {
      auto g = s.db.lock();
      s.vob->types.attr_types[a] = std::vector<db_dbid_t>(attypes.begin(), attypes.begin() + 10);
      events = s.vob->events.size();
      entries = s.vob->oplog.size();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    // Both candidates would close a loop: A directly under itself, and A under C, whose chain C,
    // B, A already leads back to A.
    for (db_dbid_t circular : {a, c})
      CHILD_CHECK_EQ(type_set_supertype(h, a, circular), TBS_ST_ERROR);
    CHILD_CHECK_EQ(type_set_supertype(h, a, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(type_set_supertype(h, c, other), 0);
    tbs_dbid_t super = 0;
    CHILD_CHECK_EQ(type_get_supertype(h, c, &super), 0);
    CHILD_CHECK_EQ(super, other);
    CHILD_CHECK_EQ(type_clear_vermap_supertype(h, c), TBS_ST_ERROR);
    CHILD_CHECK_EQ(type_clear_vermap_supertype(h, lb), 0);

    // Returns a copy made under the lock, so the vector can be compared after the guard is gone.
    auto required = [&] {
      auto g = s.db.lock();
      return s.vob->types.attr_types[a];
    };
    // An add failing part-way leaves the set as it was.
    const std::vector<db_dbid_t> ten = required();
    // Two attribute types are to be set and the second call of procedure 108 fails, so the first
    // has already gone through. The old ten must come back whole.
    s.db.inject_nth(108, 2, 9);
    CHILD_CHECK(type_set_attr_types(h, a, &attypes[10], 2) != 0);
    CHILD_CHECK(required() == ten);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Without the fault the call replaces the set and does not extend it: ten entries become the
    // two from index 10 on.
    CHILD_CHECK_EQ(type_set_attr_types(h, a, &attypes[10], 2), 0);
    CHILD_CHECK(required() == std::vector<db_dbid_t>(attypes.begin() + 10, attypes.end()));
    CHILD_CHECK_EQ(type_remove_attr_type(h, a, attypes[10]), 0);
    CHILD_CHECK(required() == std::vector<db_dbid_t>{attypes[11]});
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->events.size(), events);
      CHILD_CHECK_EQ(s.vob->oplog.size(), entries);
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Type definition would result in circular supertypes.\n"));
}

TEST_F(TypeCommon, MastershipKindChanges) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t shared = type(s, kLbType, "SH", 0, kShared);
    const db_dbid_t unshared = type(s, kLbType, "UN");
    const db_dbid_t modmaster = type(s, kLbType, "MM", 0, kModMaster);
    const db_dbid_t br = type(s, kBrType, "BR");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    auto flags = [&](db_dbid_t t) {
      auto g = s.db.lock();
      return s.vob->find(t)->flags;
    };
    // The count of procedure 322 is the same before and after kind 3 is tried, so the bad kind is
    // turned away before any such call is made.
    const size_t starts = s.calls(322);
    CHILD_CHECK_EQ(type_set_master_kind(h, unshared, 3), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.calls(322), starts);
    CHILD_CHECK_EQ(type_set_master_kind(h, shared, 1), 0);
    CHILD_CHECK_EQ(type_set_master_kind(h, shared, 2), TBS_ST_ERROR);
    CHILD_CHECK(flags(shared) & kShared);
    CHILD_CHECK_EQ(type_set_master_kind(h, modmaster, 1), TBS_ST_ERROR);
    CHILD_CHECK(!(flags(modmaster) & kShared));
    CHILD_CHECK_EQ(type_set_master_kind(h, unshared, 1), 0);
    CHILD_CHECK(flags(unshared) & kShared);
    // A kind without a mastership kind: the flag is set untraced, refused traced.
    for (int traced = 0; traced < 2; ++traced) {
      trace(traced);
      // The untraced pass runs first and sets the flag. The traced pass is then refused but does
      // not take it back, which is why the flag is still expected after the loop.
      CHILD_CHECK_EQ(type_set_master_kind(h, br, 1), traced ? TBS_ST_ERROR : 0);
    }
    trace(0);
    CHILD_CHECK(flags(br) & kShared);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Type cannot be changed from shared to unshared mastership.\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Types with modmaster property can't be changed to shared mastership.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("\"UN\"")));
}

}  // namespace type_common_test
}  // namespace
