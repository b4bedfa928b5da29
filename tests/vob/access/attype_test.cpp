// The attribute-type reads through the real client against hostA's database stand-in: the
// value information of ranges, enumerations and defaults (strings through the value store),
// the value check, and the objects carrying an attribute of a type.  The checks that only run
// while "vob/attype" traces are tried with tracing on and off.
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
#include "vob/session/val.h"

namespace {
namespace attype_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeAttype = 15;

void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/attype" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

db_attr_value_t int_value(int32_t n) {
  db_attr_value_t v{};
  v.integer_value = n;
  return v;
}

vob_value_t integer(int32_t n) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_INTEGER;
  v.u.integer = n;
  return v;
}

vob_value_t string(const char *text) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_STRING;
  v.u.string = const_cast<char *>(text);
  return v;
}

class AttypeReads : public objtest::ObjTest {
 protected:
  // A string in the value store, with its terminator, as the database keeps it.
  static db_attr_value_t str_value(Servers &s, const std::string &text) {
    auto g = s.db.lock();
    db_attr_value_t v{};
    v.fourth_value = s.db.reads().next_value++;
    s.db.reads().values[v.fourth_value] = std::string(text.c_str(), text.size() + 1);
    return v;
  }
  static db_dbid_t attype(Servers &s, const std::string &name, const vobdb::AttrTypeInfo &info) {
    const db_dbid_t id = seed(s, kMtypeAttype, name);
    auto g = s.db.lock();
    s.db.attr_types().info[id] = info;
    return id;
  }
  // An integer type with bounds 1 (strict) and 10 (inclusive).
  static db_dbid_t ranged(Servers &s) {
    vobdb::AttrTypeInfo info;
    info.vtype = VOB_VTYPE_INTEGER;
    info.lower_kind = 2;
    info.lower = int_value(1);
    info.upper_kind = 3;
    info.upper = int_value(10);
    return attype(s, "size", info);
  }
  // A string type with an enumeration and a default.
  static db_dbid_t enumerated(Servers &s) {
    vobdb::AttrTypeInfo info;
    info.vtype = VOB_VTYPE_STRING;
    info.dflt = str_value(s, "INITIAL");
    for (const char *t : {"REJECTED", "INITIAL", "BUILT", "TESTED", "RELEASED", "A", "B", "C", "D"})
      info.enums.push_back(str_value(s, t));
    return attype(s, "level", info);
  }
  static size_t stored_values(Servers &s) {
    auto g = s.db.lock();
    return s.db.reads().values.size();
  }
};

// Ranges, enumerations (more than one batch) and defaults, on the heap and in an area; the
// value store holds exactly what it held before.
TEST_F(AttypeReads, InfoComesWholeAndLeavesTheStoreAsItWas) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t size = ranged(s);
    const db_dbid_t level = enumerated(s);
    const db_dbid_t plain = attype(s, "note", vobdb::AttrTypeInfo{});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const size_t values = stored_values(s);

    vob_attype_vinfo_t info{};
    CHILD_CHECK_EQ(attype_get_info(h, size, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(info.vtype, VOB_VTYPE_INTEGER);
    CHILD_CHECK(info.lower != nullptr && info.lower->u.integer == 1 && info.lower_inclusive == 1);
    CHILD_CHECK(info.upper != nullptr && info.upper->u.integer == 10 && info.upper_inclusive == 0);
    CHILD_CHECK(info.dflt == nullptr && info.enums == nullptr && info.enum_count == 0);
    CHILD_CHECK_EQ(attype_free_vinfo(&info), 0);
    CHILD_CHECK(info.lower == nullptr && info.upper == nullptr);

    stg_area_t area = stg_create_area(256);
    CHILD_CHECK_EQ(attype_get_info(h, level, area, &info), 0);
    CHILD_CHECK_EQ(info.vtype, VOB_VTYPE_STRING);
    CHILD_CHECK(info.dflt != nullptr && std::strcmp(info.dflt->u.string, "INITIAL") == 0);
    CHILD_CHECK_EQ(info.enum_count, 9);
    CHILD_CHECK(std::strcmp(info.enums[0].u.string, "REJECTED") == 0);
    CHILD_CHECK(std::strcmp(info.enums[8].u.string, "D") == 0);
    CHILD_CHECK(info.lower == nullptr && info.upper == nullptr);
    stg_delete_area(&area);

    CHILD_CHECK_EQ(attype_get_info(h, plain, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK(info.vtype == VOB_VTYPE_STRING && info.dflt == nullptr && info.enums == nullptr);
    vob_vtype_t vtype = 0;
    CHILD_CHECK_EQ(attype_get_vtype(h, size, &vtype), 0);
    CHILD_CHECK_EQ(vtype, VOB_VTYPE_INTEGER);
    CHILD_CHECK_EQ(stored_values(s), values);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Values against bounds (strict below, inclusive above), an enumeration, and a value of
// another type where the type has no constraint at all.
TEST_F(AttypeReads, ValuesAreCheckedAgainstTheirType) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t size = ranged(s);
    const db_dbid_t level = enumerated(s);
    vobdb::AttrTypeInfo bare;
    bare.vtype = VOB_VTYPE_INTEGER;
    const db_dbid_t count = attype(s, "count", bare);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      db_dbid_t type;
      vob_value_t value;
      tbs_status_t want;
    };
    const Case cases[] = {
        {size, integer(2), 0},
        {size, integer(10), 0},
        {size, integer(1), TBS_ST_ERROR},
        {size, integer(11), TBS_ST_ERROR},
        {level, string("BUILT"), 0},
        {level, string("SHIPPED"), TBS_ST_ERROR},
        {count, integer(-5), 0},
        {count, string("7"), TBS_ST_ERROR},
    };
    for (const Case &c : cases) {
      CHILD_CHECK_EQ(attype_check_value(h, c.type, &c.value), c.want);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    CHILD_CHECK_EQ(attype_check_value(h, size, nullptr), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Value \"1\" is not in range (> 1 and <= 10).\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"11\" is not in range (> 1 and <= 10).\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"SHIPPED\" is not a legal enumerated value.\n"));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"attype_check_value\""));
}

// The objects carrying a type, by scope, one per call; the cursor ends and is counted; the
// type and scope checks only while tracing.
TEST_F(AttypeReads, CarriersComeByScopeAndTheChecksFollowTracing) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(testing::Message() << "traced " << traced);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t size = ranged(s);
      vobdb::Fixture::Element e, other;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("a.c", 3);
        other = f.element("b.c", 2);
        for (db_dbid_t v : {e.versions[0], e.versions[2], other.versions[1]})
          s.db.reads().attrs[v].push_back({size, int_value(5)});
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tracing(traced);
      auto walk = [&](db_dbid_t scope, std::vector<tbs_dbid_t> *got) {
        ob_cursor_t *cursor = nullptr;
        tbs_status_t st = 0;
        do {
          tbs_dbid_t one = 0;
          int32_t n = 0;
          st = attype_next_objs(h, size, scope, &cursor, 1, &one, &n);
          if (st == 0 && cursor != nullptr) got->insert(got->end(), &one, &one + n);
        } while (st == 0 && cursor != nullptr);
        if (cursor != nullptr) (void)ob_cursor_close(h, &cursor);
        return st;
      };
      std::vector<tbs_dbid_t> got;
      CHILD_CHECK_EQ(walk(e.element, &got), 0);
      CHILD_CHECK((got == std::vector<tbs_dbid_t>{e.versions[0], e.versions[2]}));
      got.clear();
      CHILD_CHECK_EQ(walk(0, &got), 0);
      CHILD_CHECK_EQ(got.size(), 3u);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      // A version as scope, a version as type: refused only while tracing.
      got.clear();
      CHILD_CHECK_EQ(walk(e.versions[0], &got), traced ? TBS_ST_ERROR : 0);
      vob_vtype_t vtype = 0;
      for (const db_dbid_t type : {e.versions[0], tbs_dbid_t(0)}) {
        const tbs_status_t st = attype_get_vtype(h, type, &vtype);
        CHILD_CHECK(traced ? st == TBS_ST_ERROR : st != 0 && st != TBS_ST_ERROR);
      }
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      tracing(false);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"attype_next_objs\" not supported"));
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"attype_get_vtype\""));
    }
  }
}

}  // namespace attype_test
}  // namespace
