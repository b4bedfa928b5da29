// Attribute values: text forms both ways, order and equality, ranges and enumerations, the
// module's table, and the database form through hostA's value store over RPC.
#include "vob/session/val.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vob_fixture.h"

namespace {
namespace val_test {

using ::testing::HasSubstr;
using vobtest::Servers;

class Val : public vobtest::VobTest {};

vob_value_t integer(int32_t n) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_INTEGER;
  v.u.integer = n;
  return v;
}

vob_value_t when(int32_t seconds, int32_t micro) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_TIME;
  v.u.time.tv_sec = seconds;
  v.u.time.tv_usec = micro;
  return v;
}

// The value borrows the caller's characters; the cast only satisfies the non-const field. Such a
// value must not be passed to val_free_value, which is for values that own their memory.
vob_value_t text(const char *s) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_STRING;
  v.u.string = const_cast<char *>(s);
  return v;
}

// Borrows the array as text() does. The length is given separately because opaque data may contain
// zero bytes.
vob_value_t bytes(const tbs_byte_t *b, size_t n) {
  vob_value_t v{};
  v.vtype = VOB_VTYPE_OPAQUE;
  v.u.opaque.bytes = const_cast<tbs_byte_t *>(b);
  v.u.opaque.count = n;
  return v;
}

TEST(ValTable, HeadAndTextsStandByIndex) {
  const imsg_msg_table_t *t = _val_vob_msg_table_adr();
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/val");
  EXPECT_EQ(t->set, 36);
  // Stops the case on a wrong count, since the index 21 below is valid only when there are 22
  // texts.
  ASSERT_EQ(t->count, 22);
  EXPECT_STREQ(t->texts[0], "**null value type**");
  EXPECT_STREQ(t->texts[5], "opaque");
  EXPECT_STREQ(t->texts[16], " and ");
  EXPECT_STREQ(t->texts[21], "Can't get buffer of size %d \n");
  // Ids must rise strictly, so a duplicate fails as well as a wrong order. The loop starts at 1
  // because each id is compared with the one before it.
  for (int i = 1; i < t->count; ++i) EXPECT_LT(t->ids[i - 1], t->ids[i]) << i;
}

TEST(ValTypes, NamesBothWays) {
  char buf[64];
  EXPECT_STREQ(val_vtype_to_str(VOB_VTYPE_OPAQUE, sizeof buf, buf), "opaque");
  // An unknown type number is no failure here: the returned text carries the number itself.
  EXPECT_STREQ(val_vtype_to_str(9, sizeof buf, buf), "**unknown vtype value (9)**");
  vob_vtype_t t = 0;
  // A null name is accepted and means the string type, unlike an unknown name, which is refused.
  EXPECT_EQ(val_str_to_vtype(nullptr, &t), 0);
  EXPECT_EQ(t, VOB_VTYPE_STRING);
  EXPECT_EQ(val_str_to_vtype("time", &t), 0);
  EXPECT_EQ(t, VOB_VTYPE_TIME);
}

// Texts read as values: the integer, string and opaque forms, and what each refuses.
TEST_F(Val, TextsReadAsValues) {
  struct Case {
    vob_vtype_t type;
    const char *text;
    tbs_status_t status;
    const char *printed;  // the value's text read back ("" for none), or the error text
  };
  // Integers follow the C prefixes: 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. 2147483647 is the
  // largest 32-bit signed value, so one more is refused rather than wrapped. Strings must come in
  // quotes, and their escapes are resolved. Opaque text is pairs of hex digits with line feeds
  // ignored, even inside a pair: "0\naff" gives the bytes 0a and ff. A left-over single digit is
  // refused with an empty quotation, while a bad pair is quoted from where it starts, as "g1" in
  // "0ag1".
  const Case cases[] = {
      {VOB_VTYPE_INTEGER, "0x1F", 0, "31"},
      {VOB_VTYPE_INTEGER, "017", 0, "15"},
      {VOB_VTYPE_INTEGER, "-12", 0, "-12"},
      {VOB_VTYPE_INTEGER, "2147483647", 0, "2147483647"},
      {VOB_VTYPE_INTEGER, "12abc", TBS_ST_ERROR, "Invalid integer value: \"12abc\".\n"},
      {VOB_VTYPE_INTEGER, "", TBS_ST_ERROR, "Invalid integer value: \"\".\n"},
      {VOB_VTYPE_INTEGER, "0x100000000", TBS_ST_ERROR, "Invalid integer value: \"0x100000000\".\n"},
      {VOB_VTYPE_INTEGER, "2147483648", TBS_ST_ERROR, "Invalid integer value: \"2147483648\".\n"},
      {VOB_VTYPE_REAL, "2.5", 0, "2.5"},
      {VOB_VTYPE_REAL, "2.5x", TBS_ST_ERROR, "Invalid real value: \"2.5x\".\n"},
      {VOB_VTYPE_STRING, "abc", TBS_ST_ERROR, "Invalid string value: \"abc\".\n"},
      {VOB_VTYPE_STRING, "\"abc\"", 0, "abc"},
      {VOB_VTYPE_STRING, "\"a\\tb\"", 0, "a\tb"},
      {VOB_VTYPE_OPAQUE, "0aFF", 0, "0aff"},
      {VOB_VTYPE_OPAQUE, "0a\nff\n", 0, "0aff"},
      {VOB_VTYPE_OPAQUE, "0\naff", 0, "0aff"},
      {VOB_VTYPE_OPAQUE, "abc", TBS_ST_ERROR, "Invalid opaque value: \"\".\n"},
      {VOB_VTYPE_OPAQUE, "a\n", TBS_ST_ERROR, "Invalid opaque value: \"\".\n"},
      {VOB_VTYPE_OPAQUE, "0ag1", TBS_ST_ERROR, "Invalid opaque value: \"g1\".\n"},
      {VOB_VTYPE_OPAQUE, "", TBS_ST_ERROR, "Invalid opaque value: \"\".\n"},
      {VOB_VTYPE_TIME, "no-such-date", TBS_ST_ERROR, "Invalid time value: \"no-such-date\".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each row gets its own child, so the error text of one row cannot satisfy the check of
    // another.
    const auto r = child([&]() -> int {
      stg_area_t area = stg_create_area(256);
      vob_value_t v;
      const tbs_status_t st = val_str_to_value(c.type, c.text, area, &v);
      CHILD_CHECK_EQ(st, c.status);
      // The type is set even when the text is refused; v starts uninitialised, so the call must
      // have written it.
      CHILD_CHECK_EQ(v.vtype, c.type);
      if (st == 0) {
        char *out = nullptr;
        // The 0 asks for a string without surrounding quotes, which is why "abc" read with its
        // quotes is expected back without them.
        CHILD_CHECK_EQ(val_value_to_str(&v, 0, area, &out), 0);
        CHILD_CHECK(out != nullptr && strcmp(out, c.printed) == 0);
      }
      stg_delete_area(&area);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr(c.printed));
    }
  }
}

TEST_F(Val, TypeNamesAndTimesThatHaveNoText) {
  const auto r = child([&]() -> int {
    vob_vtype_t t = 0;
    CHILD_CHECK_EQ(val_str_to_vtype("bogus", &t), TBS_ST_ERROR);
    // A non-null start value shows that the call itself stores the null. A time before 1970
    // succeeds but yields no text, so callers must check the pointer as well as the status.
    char *out = reinterpret_cast<char *>(1);
    const vob_value_t before_1970 = when(-5, 0);
    CHILD_CHECK_EQ(val_value_to_str(&before_1970, 0, STG_AREA_HEAP, &out), 0);
    CHILD_CHECK(out == nullptr);
    const vob_value_t quoted = text("a b");
    CHILD_CHECK_EQ(val_value_to_str(&quoted, 1, STG_AREA_HEAP, &out), 0);
    CHILD_CHECK(strcmp(out, "\"a b\"") == 0);
    stg_free(out);
    // A time's text reads back as the same time, without micro-seconds.
    const vob_value_t moment = when(981173106, 77);
    CHILD_CHECK_EQ(val_value_to_str(&moment, 0, STG_AREA_HEAP, &out), 0);
    vob_value_t v;
    CHILD_CHECK_EQ(val_str_to_value(VOB_VTYPE_TIME, out, STG_AREA_HEAP, &v), 0);
    stg_free(out);
    CHILD_CHECK_EQ(v.u.time.tv_usec, 0);
    CHILD_CHECK_EQ(v.u.time.tv_sec, 981173106);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unrecognized value type: \"bogus\".\n"));
}

TEST_F(Val, OrderAndEquality) {
  const auto r = child([&]() -> int {
    // 9 is none of the expected results, so an output left unwritten by the first calls would be
    // noticed.
    int order = 9, equal = 9;
    const vob_value_t a = when(100, 999999), b = when(101, 0), c = when(100, 5);
    CHILD_CHECK_EQ(val_cmp_value(&a, &b, &order), 0);
    CHILD_CHECK_EQ(order, -1);
    // Only seconds count: 100.999999 and 100.000005 compare as equal, although their micro-seconds
    // differ.
    CHILD_CHECK_EQ(val_cmp_value(&a, &c, &order), 0);
    CHILD_CHECK_EQ(order, 0);
    // Seconds as unsigned words: a time past 2038 (negative as a signed word) orders after.
    const vob_value_t late = when(int32_t(0x80000010u), 0);
    CHILD_CHECK_EQ(val_cmp_value(&late, &b, &order), 0);
    CHILD_CHECK_EQ(order, 1);
    const vob_value_t one = integer(1), minus = integer(-1);
    // Integers, unlike the seconds of a time, are ordered as signed numbers, so -1 comes before 1.
    CHILD_CHECK_EQ(val_cmp_value(&minus, &one, &order), 0);
    CHILD_CHECK_EQ(order, -1);
    CHILD_CHECK_EQ(val_cmp_value(&one, &b, &order), TBS_ST_ERROR);  // types differ
    static const tbs_byte_t x[] = {1, 2}, y[] = {1, 2}, z[] = {1, 3};
    const vob_value_t ox = bytes(x, 2), oy = bytes(y, 2), oz = bytes(z, 2);
    // Opaque values have equality but no order. x and y are separate arrays with the same content,
    // so the equality below must come from the bytes and not from the addresses.
    CHILD_CHECK_EQ(val_cmp_value(&ox, &oy, &order), TBS_ST_ERROR);
    CHILD_CHECK_EQ(val_eq_value(&ox, &oy, &equal), 0);
    CHILD_CHECK_EQ(equal, 1);
    CHILD_CHECK_EQ(val_eq_value(&ox, &oz, &equal), 0);
    CHILD_CHECK_EQ(equal, 0);
    // Here 1 means equal, the reverse of val_cmp_value, where equal is 0. Two nulls are equal; one
    // null or two different types simply count as unequal.
    CHILD_CHECK_EQ(val_quickcmp_value(nullptr, nullptr), 1);
    CHILD_CHECK_EQ(val_quickcmp_value(&one, nullptr), 0);
    CHILD_CHECK_EQ(val_quickcmp_value(&one, &b), 0);
    CHILD_CHECK_EQ(val_quickcmp_value(&ox, &oy), 1);
    // A copy owns its own bytes.
    vob_value_t copy;
    CHILD_CHECK_EQ(val_copy_value(&ox, STG_AREA_HEAP, &copy), 0);
    CHILD_CHECK(copy.u.opaque.bytes != x && val_quickcmp_value(&copy, &ox) == 1);
    CHILD_CHECK_EQ(val_free_value(&copy), 0);
    CHILD_CHECK(copy.u.opaque.bytes == nullptr);
    // An opaque value read from line feeds alone has no bytes; its copy shares no memory with
    // it, so freeing the copy leaves the original's area alone.
    stg_area_t area = stg_create_area(64);
    vob_value_t empty;
    // A lone line feed is accepted as zero bytes, whereas the empty text is refused in
    // TextsReadAsValues.
    CHILD_CHECK_EQ(val_str_to_value(VOB_VTYPE_OPAQUE, "\n", area, &empty), 0);
    CHILD_CHECK_EQ(empty.u.opaque.count, 0u);
    CHILD_CHECK_EQ(val_copy_value(&empty, STG_AREA_HEAP, &copy), 0);
    CHILD_CHECK(copy.u.opaque.bytes == nullptr);
    CHILD_CHECK_EQ(val_free_value(&copy), 0);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Can't compare opaque values.\n"));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"val_cmp_value\"."));
}

TEST_F(Val, RangeTexts) {
  const vob_value_t one = integer(1), ten = integer(10);
  const vob_value_t s = text("m");
  struct Case {
    const vob_value_t *low;
    int low_excl;
    const vob_value_t *high;
    int high_excl;
    const char *text;
  };
  // An exclusive flag drops the "=" from its bound, and a null bound leaves out its side together
  // with the " and ". String bounds are shown in quotes.
  const Case cases[] = {
      {&one, 0, &ten, 0, ">= 1 and <= 10"},
      {nullptr, 0, &ten, 1, "< 10"},
      {&one, 1, nullptr, 0, "> 1"},
      {&s, 0, nullptr, 0, ">= \"m\""},
  };
  for (const Case &c : cases) {
    char buf[64];
    ASSERT_EQ(val_range_to_str(c.low, c.low_excl, c.high, c.high_excl, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, c.text);
  }
  const auto r = child([&]() -> int {
    char buf[8];
    // A range without either bound has no text and is an error.
    CHILD_CHECK_EQ(val_range_to_str(nullptr, 0, nullptr, 0, sizeof buf, buf), TBS_ST_ERROR);
    // ">= 1 and <= 10" takes 14 characters and a terminator, too many for the 8 bytes of buf.
    CHILD_CHECK_EQ(val_range_to_str(&one, 0, &ten, 0, sizeof buf, buf), TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(Val, RangeAndEnumerationChecks) {
  const auto r = child([&]() -> int {
    const vob_value_t one = integer(1), ten = integer(10), five = integer(5);
    CHILD_CHECK_EQ(val_check_in_range(&one, 0, &ten, 0, &ten), 0);
    // The same value 10 passed just above; only the exclusive upper bound now shuts it out.
    CHILD_CHECK_EQ(val_check_in_range(&one, 0, &ten, 1, &ten), TBS_ST_ERROR);
    CHILD_CHECK_EQ(val_check_in_range(&one, 1, nullptr, 0, &one), TBS_ST_ERROR);
    CHILD_CHECK_EQ(val_check_in_range(&one, 1, nullptr, 0, &five), 0);
    const vob_value_t enums[] = {integer(2), integer(5)};
    CHILD_CHECK_EQ(val_check_in_enums(enums, 2, &five), 0);
    const vob_value_t s = text("x");
    const vob_value_t names[] = {text("a"), text("b")};
    CHILD_CHECK_EQ(val_check_in_enums(names, 2, &s), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The message describes the range in the same form as val_range_to_str produces.
  EXPECT_THAT(r.err, HasSubstr("Value \"10\" is not in range (>= 1 and < 10).\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"1\" is not in range (> 1).\n"));
  EXPECT_THAT(r.err, HasSubstr("Value \"x\" is not a legal enumerated value.\n"));
}

// Strings and bytes go to the value store and come back; the other types stay in the record.
TEST_F(Val, DatabaseFormThroughTheValueStore) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const vob_value_t abc = text("abc");
    db_attr_value_t db{};
    CHILD_CHECK_EQ(val_value_to_dbvalue(h, &abc, &db), 0);
    // fourth_value is the key of the stored entry; zero means that nothing is stored.
    CHILD_CHECK(db.fourth_value != 0);
    CHILD_CHECK_EQ(s.calls(117), 1u);
    {
      auto g = s.db.lock();
      // The length 4 includes the terminating zero, which is stored along with the three
      // characters.
      CHILD_CHECK(s.db.reads().values[db.fourth_value] == std::string("abc", 4));
    }
    vob_value_t back;
    CHILD_CHECK_EQ(val_dbvalue_to_value(h, VOB_VTYPE_STRING, &db, &back), 0);
    CHILD_CHECK(strcmp(back.u.string, "abc") == 0);
    CHILD_CHECK_EQ(s.calls(135), 1u);
    CHILD_CHECK_EQ(s.calls(119), 1u);
    CHILD_CHECK_EQ(val_free_value(&back), 0);
    // The leading zero byte would cut the value to nothing if it were handled as a string, so this
    // shows that the count decides the length.
    static const tbs_byte_t raw[] = {0, 0xff, 7};
    const vob_value_t o = bytes(raw, 3);
    db_attr_value_t dbo{};
    CHILD_CHECK_EQ(val_value_to_dbvalue(h, &o, &dbo), 0);
    CHILD_CHECK_EQ(val_dbvalue_to_value(h, VOB_VTYPE_OPAQUE, &dbo, &back), 0);
    CHILD_CHECK(back.u.opaque.count == 3 && memcmp(back.u.opaque.bytes, raw, 3) == 0);
    CHILD_CHECK_EQ(val_free_value(&back), 0);
    // An integer needs no store.
    const vob_value_t seven = integer(7);
    db_attr_value_t dbi{};
    CHILD_CHECK_EQ(val_value_to_dbvalue(h, &seven, &dbi), 0);
    CHILD_CHECK(dbi.integer_value == 7 && dbi.fourth_value == 0);
    // Still two calls, those for abc and raw: the integer added none.
    CHILD_CHECK_EQ(s.calls(117), 2u);
    // Freeing releases the stored value once.
    CHILD_CHECK_EQ(val_free_dbvalue(h, &db), 0);
    // Clearing the key is what makes the second free harmless: it finds zero and sends no further
    // call.
    CHILD_CHECK(db.fourth_value == 0);
    CHILD_CHECK_EQ(s.calls(118), 1u);
    CHILD_CHECK_EQ(val_free_dbvalue(h, &db), 0);
    CHILD_CHECK_EQ(s.calls(118), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Val, DamagedStoredValuesAreRefused) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    db_attr_value_t unterminated{}, short_answer{};
    {
      // The entries are planted directly in the store, because val_value_to_dbvalue writes strings
      // with their terminator and would not produce the first one.
      auto g = s.db.lock();
      s.db.reads().values[41] = "abc";      // no terminator
      s.db.reads().values[42] = std::string("ab\0", 3);
    }
    unterminated.fourth_value = 41;
    short_answer.fourth_value = 42;
    vob_value_t v;
    CHILD_CHECK_EQ(val_dbvalue_to_value(h, VOB_VTYPE_STRING, &unterminated, &v), TBS_ST_ERROR);
    // A refused read leaves a null string, so the caller has nothing to free.
    CHILD_CHECK(v.u.string == nullptr);
    // The size says more than the store hands out.
    db_attr_get_value_size_V3_back size{};
    int32_t ten = 10;
    size.size = &ten;
    // Replaces the answer to the size call: it claims 10 bytes while entry 42 holds 3. That entry
    // is properly terminated, so the refusal comes from the mismatch alone.
    s.db.script_result<135>(size);
    CHILD_CHECK_EQ(val_dbvalue_to_value(h, VOB_VTYPE_STRING, &short_answer, &v), TBS_ST_ERROR);
    CHILD_CHECK(v.u.string == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

}  // namespace val_test
}  // namespace
