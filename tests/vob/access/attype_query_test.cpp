// The attribute-type reads beyond the value information itself, through the real client
// against hostA's database stand-in: value information built from texts and compared, the
// objects carrying a given value, the types requiring a type, the existence test and the
// "FeatureLevel" lookup inside a caller's transaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/attype.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/val.h"

namespace {
namespace attype_query_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeAttype = 15;
constexpr vob_mtype_t kMtypeLbtype = 13;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/attype" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class AttypeQueries : public objtest::ObjTest {
 protected:
  static db_dbid_t attype(Servers &s, const std::string &name, vob_vtype_t vtype) {
    const db_dbid_t id = seed(s, kMtypeAttype, name);
    auto g = s.db.lock();
    s.db.attr_types().info[id].vtype = vtype;
    return id;
  }
  // A string in the value store, as the database keeps it.
  static db_attr_value_t str_value(Servers &s, const std::string &text) {
    auto g = s.db.lock();
    db_attr_value_t v{};
    v.fourth_value = s.db.reads().next_value++;
    s.db.reads().values[v.fourth_value] = std::string(text.c_str(), text.size() + 1);
    return v;
  }
};

// Walks a cursor one item a call; the cursor is closed when the walk stops early.
template <class Next>
tbs_status_t walk(vobh_t h, std::vector<tbs_dbid_t> *got, Next next) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t one = 0;
    int32_t n = 0;
    st = next(&cursor, &one, &n);
    if (st == 0 && cursor != nullptr) got->insert(got->end(), &one, &one + n);
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
  return st;
}

// Texts into value information: what each text becomes, which refusals the texts themselves
// draw, and what is left to storing (a default outside the range, bounds beside an
// enumeration).  Every failure leaves the heap clean (the sanitizer's leak check).
TEST_F(AttypeQueries, TextsBecomeValueInformation) {
  const auto r = with_vob([&](Servers &) {
    struct Case {
      const char *vtype, *dflt, *lower;
      int lower_strict;
      const char *upper;
      int upper_strict;
      std::vector<const char *> enums;
      tbs_status_t want;
    };
    const Case cases[] = {
        {"integer", "3", "1", 1, "10", 0, {}, 0},
        {"integer", "99", "1", 0, "10", 0, {}, 0},           // outside: left to storing
        {"integer", nullptr, "1", 0, nullptr, 1, {"4"}, 0},  // bounds beside enumeration
        {nullptr, "\"x\"", nullptr, 1, nullptr, 1, {"\"x\"", "\"y\""}, 0},
        {"string", nullptr, "\"a\"", 0, nullptr, 0, {}, TBS_ST_ERROR},
        {"opaque", nullptr, nullptr, 0, "0a", 0, {}, TBS_ST_ERROR},
        {"blob", nullptr, nullptr, 0, nullptr, 0, {}, TBS_ST_ERROR},
        {"integer", nullptr, nullptr, 0, nullptr, 0, {"1", "x"}, TBS_ST_ERROR},
        {"integer", "1", "2", 0, "zz", 0, {}, TBS_ST_ERROR},
    };
    for (const Case &c : cases) {
      vob_attype_vinfo_t info{};
      const tbs_status_t st = attype_strs_to_vinfo(
          c.vtype, c.dflt, c.lower, c.lower_strict, c.upper, c.upper_strict, c.enums.data(),
          int32_t(c.enums.size()), STG_AREA_HEAP, &info);
      CHILD_CHECK_EQ(st, c.want);
      if (st != 0) {
        CHILD_CHECK(info.dflt == nullptr && info.lower == nullptr && info.enums == nullptr);
        continue;
      }
      CHILD_CHECK_EQ(info.vtype, c.vtype == nullptr ? VOB_VTYPE_STRING : VOB_VTYPE_INTEGER);
      CHILD_CHECK_EQ(info.dflt != nullptr, c.dflt != nullptr);
      CHILD_CHECK_EQ(info.lower != nullptr, c.lower != nullptr);
      CHILD_CHECK_EQ(info.upper != nullptr, c.upper != nullptr);
      // A strict flag counts only beside its bound.
      CHILD_CHECK_EQ(info.lower_inclusive, c.lower != nullptr ? c.lower_strict : 0);
      CHILD_CHECK_EQ(info.upper_inclusive, c.upper != nullptr ? c.upper_strict : 0);
      CHILD_CHECK_EQ(info.enum_count, int32_t(c.enums.size()));
      CHILD_CHECK_EQ(attype_cmp_info(&info, &info), 1);
      CHILD_CHECK_EQ(attype_free_vinfo(&info), 0);
    }
    // Built in an area, released with it.
    stg_area_t area = stg_create_area(256);
    vob_attype_vinfo_t in_area{};
    const char *levels[] = {"\"A\"", "\"B\""};
    CHILD_CHECK_EQ(attype_strs_to_vinfo("string", "\"B\"", nullptr, 0, nullptr, 0, levels, 2,
                                        area, &in_area),
                   0);
    CHILD_CHECK(in_area.enum_count == 2 && std::strcmp(in_area.enums[1].u.string, "B") == 0);
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Range not allowed for value type string.\n"));
  EXPECT_THAT(r.err, HasSubstr("Range not allowed for value type opaque.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unrecognized value type: \"blob\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Invalid integer value: \"x\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Invalid integer value: \"zz\".\n"));
}

// Equality of value information field by field: each change of one field makes them differ.
TEST_F(AttypeQueries, ValueInformationComparesFieldByField) {
  const auto r = with_vob([&](Servers &) {
    auto build = [](const char *dflt, const char *lower, int lower_strict, const char *upper,
                    int upper_strict, std::vector<const char *> enums, vob_attype_vinfo_t *out,
                    const char *vtype = "integer") {
      return attype_strs_to_vinfo(vtype, dflt, lower, lower_strict, upper, upper_strict,
                                  enums.data(), int32_t(enums.size()), STG_AREA_HEAP, out);
    };
    vob_attype_vinfo_t base{}, same{};
    CHILD_CHECK_EQ(build("2", "1", 1, "9", 0, {}, &base), 0);
    CHILD_CHECK_EQ(build("2", "1", 1, "9", 0, {}, &same), 0);
    CHILD_CHECK_EQ(attype_cmp_info(&base, &same), 1);
    struct Case {
      const char *dflt, *lower;
      int lower_strict;
      const char *upper;
      int upper_strict;
      const char *vtype;
    };
    const Case differing[] = {
        {nullptr, "1", 1, "9", 0, "integer"},  // default absent on one side
        {"3", "1", 1, "9", 0, "integer"},
        {"2", "1", 0, "9", 0, "integer"},  // strictness only
        {"2", nullptr, 0, "9", 0, "integer"},
        {"2", "1", 1, "9", 1, "integer"},
        {"2", "1", 1, "9", 0, "real"},  // same texts, other value type
    };
    for (const Case &c : differing) {
      vob_attype_vinfo_t other{};
      CHILD_CHECK_EQ(build(c.dflt, c.lower, c.lower_strict, c.upper, c.upper_strict, {}, &other,
                           c.vtype),
                     0);
      CHILD_CHECK_EQ(attype_cmp_info(&base, &other), 0);
      CHILD_CHECK_EQ(attype_cmp_info(&other, &base), 0);
      CHILD_CHECK_EQ(attype_free_vinfo(&other), 0);
    }
    vob_attype_vinfo_t ab{}, ba{}, a{};
    CHILD_CHECK_EQ(build(nullptr, nullptr, 0, nullptr, 0, {"1", "2"}, &ab), 0);
    CHILD_CHECK_EQ(build(nullptr, nullptr, 0, nullptr, 0, {"2", "1"}, &ba), 0);
    CHILD_CHECK_EQ(build(nullptr, nullptr, 0, nullptr, 0, {"1"}, &a), 0);
    CHILD_CHECK_EQ(attype_cmp_info(&ab, &ba), 0);
    CHILD_CHECK_EQ(attype_cmp_info(&ab, &a), 0);
    for (vob_attype_vinfo_t *v : {&base, &same, &ab, &ba, &a})
      CHILD_CHECK_EQ(attype_free_vinfo(v), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Carriers of one value (numbers and stored strings), by scope; the types requiring a type;
// the existence test closes what it opened.  The scope check only while tracing.
TEST_F(AttypeQueries, CarriersOfAValueAndRequiringTypes) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t size = attype(s, "size", VOB_VTYPE_INTEGER);
      const db_dbid_t note = attype(s, "note", VOB_VTYPE_STRING);
      const db_dbid_t unused = attype(s, "unused", VOB_VTYPE_STRING);
      const db_dbid_t needs1 = seed(s, kMtypeLbtype, "L1");
      const db_dbid_t needs2 = seed(s, kMtypeLbtype, "L2");
      const db_attr_value_t hello = str_value(s, "hello"), other = str_value(s, "other");
      vobdb::Fixture::Element e, f2;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("a.c", 3);
        f2 = f.element("b.c", 2);
        db_attr_value_t five{}, six{};
        five.integer_value = 5;
        six.integer_value = 6;
        s.db.reads().attrs[e.versions[0]].push_back({size, five});
        s.db.reads().attrs[e.versions[1]].push_back({size, six});
        s.db.reads().attrs[f2.versions[0]].push_back({size, five});
        s.db.reads().attrs[e.versions[2]].push_back({note, hello});
        s.db.reads().attrs[f2.versions[1]].push_back({note, other});
        s.vob->types.attr_types[needs1] = {note, size};
        s.vob->types.attr_types[needs2] = {note};
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      auto stored = [&s] {
        auto g = s.db.lock();
        return s.db.reads().values.size();
      };
      const size_t values = stored();
      tracing(traced);
      vob_value_t v5{};
      v5.vtype = VOB_VTYPE_INTEGER;
      v5.u.integer = 5;
      vob_value_t vh{};
      vh.vtype = VOB_VTYPE_STRING;
      vh.u.string = const_cast<char *>("hello");
      auto by_value = [&](db_dbid_t type, const vob_value_t *value, db_dbid_t scope,
                          std::vector<tbs_dbid_t> *got) {
        return walk(h, got, [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
          return attype_val_next_objs(h, type, value, scope, 0, c, 1, one, n);
        });
      };
      std::vector<tbs_dbid_t> got;
      CHILD_CHECK_EQ(by_value(size, &v5, 0, &got), 0);
      CHILD_CHECK((got == std::vector<tbs_dbid_t>{e.versions[0], f2.versions[0]}));
      got.clear();
      CHILD_CHECK_EQ(by_value(size, &v5, e.element, &got), 0);
      CHILD_CHECK((got == std::vector<tbs_dbid_t>{e.versions[0]}));
      got.clear();
      CHILD_CHECK_EQ(by_value(note, &vh, 0, &got), 0);
      CHILD_CHECK((got == std::vector<tbs_dbid_t>{e.versions[2]}));
      got.clear();
      // A version as scope is refused only while tracing.
      CHILD_CHECK_EQ(by_value(size, &v5, e.versions[0], &got), traced ? TBS_ST_ERROR : 0);
      got.clear();
      CHILD_CHECK_EQ(walk(h, &got,
                          [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
                            return attype_next_types(h, note, c, 1, one, n);
                          }),
                     0);
      CHILD_CHECK((got == std::vector<tbs_dbid_t>{needs1, needs2}));
      got.clear();
      CHILD_CHECK_EQ(walk(h, &got,
                          [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
                            return attype_next_types(h, unused, c, 1, one, n);
                          }),
                     0);
      CHILD_CHECK(got.empty());
      int exist = -1;
      CHILD_CHECK_EQ(attype_attrs_exist(h, size, &exist), 0);
      CHILD_CHECK_EQ(exist, 1);
      CHILD_CHECK_EQ(attype_attrs_exist(h, unused, &exist), 0);
      CHILD_CHECK_EQ(exist, 0);
      // The strings sent for the search were released from the value store.
      CHILD_CHECK_EQ(stored(), values);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      tracing(false);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"attype_val_next_objs\" not supported"));
    }
  }
}

// "FeatureLevel" by its well-known entry, by name, or missing, inside a caller's write
// transaction, which stays open whatever the answer.
TEST_F(AttypeQueries, FeatureLevelTypeIsFoundInsideTheCallersTransaction) {
  struct Case {
    bool wk, named;
    tbs_status_t want;
  };
  for (const Case c : {Case{true, false, 0}, Case{false, true, 0},
                       Case{false, false, TBS_ST_NOT_FOUND}}) {
    SCOPED_TRACE(testing::Message() << "wk " << c.wk << " named " << c.named);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t fl = attype(s, c.named ? "FeatureLevel" : "Other", VOB_VTYPE_INTEGER);
      if (c.wk) set_wk(s, 70, fl);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
      tbs_dbid_t found = 99;
      CHILD_CHECK_EQ(attype_lookup_feature_level_attype(h, &found), c.want);
      CHILD_CHECK_EQ(found, c.want == 0 ? fl : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 1);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace attype_query_test
}  // namespace
