// Type, attribute and symbolic-link procedures over hostA's database server: a value's bytes
// stored as one block and read back straight into the caller's buffer, the lists sent with
// their number first, the value records copied by value, the two-array batch, and the texts
// that must fit their buffers.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_calls.h"
#include "db_hosts.h"
#include "db_words.h"

namespace {

using dbtest::bytes_of;
using dbtest::open_a;
using dbtest::sent;
using dbtest::words_of;

// Checks the client calls for types, attributes and link texts by the words they send and by what
// they leave in the caller's variables. The first test encodes and decodes records without a
// server. The others run a lambda through with_db, which opens a handle, sets the test server's
// reply for a procedure number, makes the client call and compares the recorded request with
// eight-digit hex words. The reply must be set before the call that uses it. int_value and
// int_words give one value as a record and as wire text, so they have to change together.
class DbAttrTest : public dbtest::DbHosts {};

// An integer value: the integer, the real (two words), the time (two), the fourth value.
db_attr_value_t int_value(int32_t v, uint32_t fourth = 0) {
  db_attr_value_t a{};
  a.integer_value = v;
  a.fourth_value = fourth;
  return a;
}
// Gives the six words that int_value's record takes on the wire, so int_words(5, 31) ends in
// 0000001F. The text is 53 characters and a zero, which fits buf.
std::string int_words(int32_t v, uint32_t fourth = 0) {
  char buf[80];
  snprintf(buf, sizeof buf, "%08X 00000000 00000000 00000000 00000000 %08X", v, fourth);
  return buf;
}

TEST(DbAttrRecords, ShapesOnTheWire) {
  db_db_handle_t three = {nullptr, 3};
  // 117: the length first, then the prefix, then the block with its own count.
  char abc[] = "abc";
  dbgen::Proc<117>::Over o117{};
  o117.handle = &three;
  // The 4 counts the closing zero of abc, so the block fills one word exactly and needs no
  // padding.
  o117.length = 4;
  o117.bytes.bytes_len = 4;
  o117.bytes.bytes_val = abc;
  EXPECT_EQ("00000004 00000000 00000003 00000004 61626300",
            dbtest::encode_words(&dbgen::Proc<117>::over, &o117));
  // 106: no supertypes.
  dbgen::Proc<106>::Over o106{};
  o106.handle = &three;
  o106.type = 9;
  EXPECT_EQ("00000000 00000000 00000003 00000009 00000000",
            dbtest::encode_words(&dbgen::Proc<106>::over, &o106));
  // 119 back: count 4, status, maximum 5, the 4 bytes.
  dbgen::Proc<119>::Back b119{};
  // The leading 1 says that the optional count follows; with a 0 there, b119.count would stay
  // null.
  ASSERT_TRUE(dbtest::decode_words(&dbgen::Proc<119>::back,
                                   "00000001 00000004 00000000 00000005 00000004 61626300", &b119));
  ASSERT_NE(nullptr, b119.count);
  EXPECT_EQ(4, *b119.count);
  EXPECT_EQ(5, b119.maximum);
  ASSERT_EQ(4u, b119.bytes.bytes_len);
  EXPECT_EQ(0, memcmp(b119.bytes.bytes_val, "abc", 4));
  dbtest::free_record(&dbgen::Proc<119>::back, &b119);
}

TEST_F(DbAttrTest, ValueBytesStoredAndReadBack) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // A case with null bytes skips the store and only reads. A count of -1 means that the caller's
    // count must keep its starting value.
    struct Case {
      const char *name;
      const char *bytes;
      int32_t length;
      const char *sent117;
      int32_t maximum;
      const char *reply119;
      int status;
      int32_t count;
    } cases[] = {
        {"a string of three with its zero", "abc", 4,
         "00000004 00000000 00000001 00000004 61626300", 5,
         "00000001 00000004 00000000 00000005 00000004 61626300", 0, 4},
        {"an empty opaque value", "", 0, "00000000 00000000 00000001 00000000", 1,
         "00000001 00000000 00000000 00000001 00000000", 0, 0},
        {"6 bytes for maximum 5", nullptr, 0, nullptr, 5,
         "00000001 00000006 00000000 00000005 00000006 61626364 65660000", 13, -1},
        {"6 bytes for maximum 5, the maximum echoed as 6", nullptr, 0, nullptr, 5,
         "00000001 00000006 00000000 00000006 00000006 61626364 65660000", 13, -1},
    };
    size_t stored = 0;
    for (const Case &c : cases) {
      if (c.bytes != nullptr) {
        db.script_raw(117, bytes_of("00000000 00000001 00000015"));
        db_attr_value_h_t value = 0;
        // A length of 0 goes with a null pointer here, and the call must take that pair as a valid
        // empty value.
        DB_CHECK_EQ(0, db_attr_create_value(h, c.length != 0 ? c.bytes : nullptr, c.length,
                                            &value));
        DB_CHECK_EQ(21, value);
        DB_CHECK(sent(db, 117, stored++) == c.sent117);
      }
      db.script_raw(119, bytes_of(c.reply119));
      char buffer[8];
      memset(buffer, 'z', sizeof buffer);
      int32_t count = -1;
      // In the refused cases six bytes arrive for a maximum of 5. The last one echoes 6, which
      // agrees with its block, so the limit has to come from the caller's argument and not from
      // the reply.
      DB_CHECK_EQ(c.status, db_attr_next_bytes(h, 21, 0, c.maximum, buffer, &count));
      DB_CHECK_EQ(c.count, count);
      if (c.count > 0) DB_CHECK(memcmp(buffer, c.bytes, size_t(c.count)) == 0);
      // Nothing past what the caller said its buffer holds.
      DB_CHECK_EQ('z', buffer[c.maximum]);
      // A refused reply must not leave the start of its block behind, even though five of its
      // bytes would have fitted.
      if (c.status != 0) DB_CHECK_EQ('z', buffer[0]);
    }
    // Without a buffer: counted only.
    db.script_raw(119, bytes_of(cases[0].reply119));
    int32_t count = 0;
    // The reply still carries its four bytes; with a null buffer they are dropped and the count
    // alone is handed over.
    DB_CHECK_EQ(0, db_attr_next_bytes(h, 21, 0, 5, nullptr, &count));
    DB_CHECK_EQ(4, count);
    DB_CHECK(sent(db, 119) == "00000000 00000001 00000015 00000000 00000005");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Each call is made twice against one scripted reply, first with enough room and then with a
// buffer of 4. As the reply stays the same, status 14 comes from the client's own check of the
// text against the buffer.
TEST_F(DbAttrTest, TextsMustFitTheirBuffers) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    db.script_raw(24, bytes_of("00000000 00000400 00000006 61626364 65660000"));
    char text[1024] = "";
    DB_CHECK_EQ(0, db_slink_get_text(h, 6, 1024, text));
    DB_CHECK(std::string(text) == "abcdef");
    DB_CHECK(sent(db, 24) == "00000000 00000001 00000006 00000400");
    char small[4] = "zzz";
    // Six characters and a closing zero need 7 bytes. With only 4, small must keep its old text
    // and not receive a cut one.
    DB_CHECK_EQ(14, db_slink_get_text(h, 6, 4, small));
    DB_CHECK(std::string(small) == "zzz");
    // 105: the occurrence rule and meta-type handed over either way.
    db.script_raw(105, bytes_of("00000000 00000001 00000002 00000001 00000005 00000100 "
                                "00000004 74657874"));
    vob_occurs_t occurs = 0;
    vob_mtype_t mtype = 0;
    char manager[256] = "";
    DB_CHECK_EQ(0, db_type_get_info(h, 9, &occurs, &mtype, 256, manager));
    DB_CHECK(sent(db, 105) == "00000000 00000001 00000009 00000100");
    DB_CHECK_EQ(2, occurs);
    DB_CHECK_EQ(5, mtype);
    DB_CHECK(std::string(manager) == "text");
    // Cleared so that the 2 below can only come from the second call, which returns 14 and still
    // fills in the occurrence rule.
    occurs = mtype = 0;
    DB_CHECK_EQ(14, db_type_get_info(h, 9, &occurs, &mtype, 4, small));
    DB_CHECK_EQ(2, occurs);
    DB_CHECK(std::string(small) == "zzz");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbAttrTest, ListsAndValueRecords) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    for (uint32_t p : {106u, 123u, 126u}) db.script_status(p, 0);
    // A null array with count 0 goes out as two zero counts, one ahead of the handle and one in
    // the array itself.
    DB_CHECK_EQ(0, db_type_set_supertypes(h, 9, nullptr, 0));
    DB_CHECK(sent(db, 106) == "00000000 00000000 00000001 00000009 00000000");
    const db_attr_value_t values[2] = {int_value(1), int_value(2)};
    DB_CHECK_EQ(0, db_attr_type_set_enum(h, 11, values, 2));
    DB_CHECK(sent(db, 123) == "00000002 00000000 00000001 0000000B 00000002 " + int_words(1) +
                                  " " + int_words(2));
    // A lower bound only: kind 2 with its value, the upper kind 1 with a record present.
    const db_attr_value_t lower = int_value(5), upper = int_value(0);
    DB_CHECK_EQ(0, db_attr_type_set_bounds(h, 11, 2, &lower, 1, &upper));
    // Each kind is followed by a presence word and, when that is 1, by six words of value. The
    // upper record is sent because a pointer was passed, although it holds only zeros.
    DB_CHECK(sent(db, 126) == "00000000 00000001 0000000B 00000002 00000001 " + int_words(5) +
                                  " 00000001 00000001 " + int_words(0));
    // 127, 121, 130: the values copied by value into the caller's records.
    db.script_raw(127, bytes_of("00000000 00000001 00000002 00000001 " + int_words(5, 31) +
                                " 00000001 00000001 00000000"));
    db_bound_kind_t lower_kind = 0, upper_kind = 0;
    // The 127 reply ends in a presence word of 0 for the upper value, so the 99 must survive the
    // call, while the upper kind is still delivered.
    db_attr_value_t lo{}, up = int_value(99);
    DB_CHECK_EQ(0, db_attr_type_get_bounds(h, 11, &lower_kind, &lo, &upper_kind, &up));
    DB_CHECK_EQ(2, lower_kind);
    DB_CHECK_EQ(5, lo.integer_value);
    DB_CHECK_EQ(31, lo.fourth_value);
    DB_CHECK_EQ(1, upper_kind);
    DB_CHECK_EQ(99, up.integer_value);
    db.script_raw(121, bytes_of("00000000 00000001 " + int_words(7)));
    db.script_raw(130, bytes_of("00000000 00000001 " + int_words(8, 40)));
    db_attr_value_t got{};
    DB_CHECK_EQ(0, db_attr_type_get_default(h, 11, &got));
    DB_CHECK_EQ(7, got.integer_value);
    DB_CHECK_EQ(0, db_obj_get_attr(h, 3, 11, &got));
    DB_CHECK_EQ(8, got.integer_value);
    DB_CHECK_EQ(40, got.fourth_value);
    // 135: the plain optional int.
    db.script_raw(135, bytes_of("00000000 00000001 00000004"));
    int32_t size = 0;
    DB_CHECK_EQ(0, db_attr_get_value_size(h, 21, &size));
    DB_CHECK_EQ(4, size);
    // 132: two arrays of one count.
    db.script_raw(132, bytes_of("00000001 00000002 00000000 00000000 00000008 00000002 "
                                "00000003 00000004 00000002 " +
                                int_words(30) + " " + int_words(40)));
    db_dbid_t types[8]{};
    db_attr_value_t attrs[8]{};
    // Starts away from 0 because the reply carries no cursor, and an absent cursor must be handed
    // back as 0.
    db_rcursor_h_t cursor = 6;
    int32_t count = 0;
    DB_CHECK_EQ(0, db_obj_next_attrs(h, 3, &cursor, 8, types, attrs, &count));
    DB_CHECK(sent(db, 132) == "00000000 00000001 00000003 00000001 00000006 00000008");
    DB_CHECK_EQ(2, count);
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(4, types[1]);
    DB_CHECK_EQ(40, attrs[1].integer_value);
    // Arrays of different lengths are refused.
    db.script_raw(132, bytes_of("00000001 00000002 00000000 00000000 00000008 00000002 "
                                "00000003 00000004 00000001 " + int_words(30)));
    // The count and the types say 2 but only one value follows; accepting that would leave the
    // second type without a value.
    DB_CHECK_EQ(13, db_obj_next_attrs(h, 3, &cursor, 8, types, attrs, &count));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbAttrTest, EnumerationReadUntilTheCursorIsZero) {
  const auto r = with_db([](testbed::Vobdb &db) {
    int calls = 0;
    // Answers as a server holding ten values would: eight and cursor 5 on the first call, two and
    // no cursor on the second.
    db.handle<124>([&calls](const auto &, auto &back, testbed::Arena &arena) {
      const bool first = calls++ == 0;
      std::vector<db_attr_value_t> values;
      for (int i = 0; i < (first ? 8 : 2); ++i) values.push_back(int_value(i));
      back.count = arena.make(int32_t(values.size()));
      back.cursor = first ? arena.make(db_rcursor_h_t(5)) : nullptr;
      back.maximum = 8;
      back.values.values_len = uint32_t(values.size());
      back.values.values_val = arena.array(values);
    });
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    db_rcursor_h_t cursor = 0;
    int32_t total = 0;
    // cursor is both input and output, so each turn passes back what the last reply gave: 0, then
    // 5, then the 0 that ends the loop. The bound on total ends it too if batches keep coming with
    // a live cursor.
    do {
      db_attr_value_t values[8];
      int32_t count = 0;
      DB_CHECK_EQ(0, db_attr_type_next_enums(h, 11, &cursor, 8, values, &count));
      total += count;
    } while (cursor != 0 && total < 100);
    DB_CHECK_EQ(10, total);
    DB_CHECK(sent(db, 124, 0) == "00000000 00000001 0000000B 00000001 00000000 00000008");
    DB_CHECK(sent(db, 124, 1) == "00000000 00000001 0000000B 00000001 00000005 00000008");
    DB_CHECK_EQ(2, db.count(124));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
