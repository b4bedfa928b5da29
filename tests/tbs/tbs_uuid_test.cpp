// Identifiers: both text forms and the two-pass parser, order, hash, time stamps, reading words
// from a stream, and generation through the host layer (with host.conf's "uuid.fail").
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tbs/tbs_uuid.h"

namespace {

using TbsUuid = qltest::HostTest;

// The struct is zeroed whole before its fields are set, since the tests compare identifiers as 16
// raw bytes. Integer fields take host-order values.
tbs_uuid_t make(uint32_t low, uint16_t mid, uint16_t hi, uint8_t seq_hi, uint8_t seq_low,
                uint8_t n0, uint8_t n1, uint8_t n2, uint8_t n3, uint8_t n4, uint8_t n5) {
  tbs_uuid_t u;
  memset(&u, 0, sizeof u);
  u.time_low = low;
  u.time_mid = mid;
  u.time_hi_and_version = hi;
  u.clock_seq_hi_and_reserved = seq_hi;
  u.clock_seq_low = seq_low;
  const uint8_t node[6] = {n0, n1, n2, n3, n4, n5};
  memcpy(u.node, node, 6);
  return u;
}

const tbs_uuid_t kExample = make(0x12345678, 0x9abc, 0x1def, 0x80, 0x01, 2, 3, 4, 5, 6, 7);
// The middle group joins time_mid and time_hi_and_version (9abc, then 1def), and 8001 joins the
// two clock_seq bytes. The length is 8+1+8+1+4+1+17 = 40 characters, so the buffers below hold 41.
constexpr char kDotted[] = "12345678.9abc1def.8001.02:03:04:05:06:07";
constexpr char kCompact[] = "123456789abc1def8001020304050607";

bool same_bytes(const tbs_uuid_t &a, const tbs_uuid_t &b) { return memcmp(&a, &b, 16) == 0; }

TEST_F(TbsUuid, ExampleInBothFormsParsesToTheSameBytesAndHashes) {
  char buf[41];
  EXPECT_STREQ(tbs_uuid_to_str(&kExample, buf), kDotted);
  EXPECT_STREQ(tbs_uuid_to_dstr(&kExample, buf), kCompact);
  EXPECT_STREQ(tbs_uuid_to_str(nullptr, buf), "(NULL)");
  EXPECT_STREQ(tbs_uuid_to_dstr(nullptr, buf), "(NULL)");
  for (const char *text : {kDotted, kCompact}) {
    SCOPED_TRACE(text);
    tbs_uuid_t u;
    ASSERT_EQ(tbs_str_to_uuid(text, &u), 0);
    EXPECT_TRUE(same_bytes(u, kExample));
    ASSERT_EQ(tbs_dstr_to_uuid(text, &u), 0);
    EXPECT_TRUE(same_bytes(u, kExample));
  }
  // Layout in memory: the first three fields little-endian, the rest as they stand.
  const uint8_t kBytes[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xef, 0x1d,
                              0x80, 0x01, 2,    3,    4,    5,    6,    7};
  EXPECT_EQ(memcmp(&kExample, kBytes, 16), 0);
  EXPECT_EQ(tbs_uuid_to_hash32(&kExample), 0xc327ef4cu);
  EXPECT_EQ(tbs_uuid_to_hash32(&TBS_UUID_NULL), 0u);
}

// The middle group is cut by digits: 23456789 gives time_mid 0x2345 and time_hi_and_version
// 0x6789. A lone 3 in the third group means 0x0003, so its high byte is 0. Text after the sixth
// node byte or the 32nd compact digit is ignored, which is why the extra :08 and ff change
// nothing.
TEST_F(TbsUuid, ShortFieldsAndTrailingTextParse) {
  const struct {
    const char *text;
    tbs_uuid_t want;
  } kCases[] = {
      {"1.00020003.4.5:6:7:8:9:a", make(1, 2, 3, 0x00, 0x04, 5, 6, 7, 8, 9, 0xa)},
      {"1.23456789.3.4:5:6:7:8:9", make(1, 0x2345, 0x6789, 0, 3, 4, 5, 6, 7, 8, 9)},
      {"12345678.9abc1def.8001.02:03:04:05:06:07 and more", kExample},
      {"12345678.9abc1def.8001.02:03:04:05:06:07:08", kExample},
      {"123456789abc1def8001020304050607ff", kExample},
      {" 12345678. 9abc1def.8001.02: 03:04:05:06:07", kExample},
      {"12345678.9ABC1DEF.8001.02:03:04:05:06:07", kExample},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    tbs_uuid_t u;
    ASSERT_EQ(tbs_str_to_uuid(c.text, &u), 0);
    EXPECT_TRUE(same_bytes(u, c.want));
  }
}

// The first text differs from the accepted short ones in its middle group, which has one digit
// instead of eight. The compact text has 30 digits, two too few, and another text stops after
// three node bytes. The word printed for a null pointer does not parse back either.
TEST_F(TbsUuid, TextsOfNeitherFormFail) {
  for (const char *text : {"1.2.3.4:5:6:7:8:9", "(NULL)", "", "12345678.9abc1def.8001.02:03:04",
                           "123456789abc1def80010203040506", "zz345678.9abc1def.8001.02:03:04:05:06:07"}) {
    SCOPED_TRACE(text);
    tbs_uuid_t u;
    EXPECT_EQ(tbs_str_to_uuid(text, &u), 1001);
    tbs_oid_t o;
    EXPECT_EQ(tbs_str_to_oid(text, &o), 1001);
  }
}

// In the high and middle cases the earlier identifier starts with ff bytes and the later one with
// 00, so a plain byte comparison would give the opposite result. The node case sets 0x80 against 1
// and expects 1, which needs the bytes compared as unsigned.
TEST_F(TbsUuid, OrderIsTimeFirstThenBytes) {
  const struct {
    const char *name;
    tbs_uuid_t a, b;
    int want;
  } kCases[] = {
      {"equal", kExample, kExample, 0},
      // The version nibble is outside the time fields: the bytes decide (0x1d before 0x2d).
      {"version only", make(5, 6, 0x1007, 0x80, 0, 0, 0, 0, 0, 0, 0),
       make(5, 6, 0x2007, 0x80, 0, 0, 0, 0, 0, 0, 0), -1},
      {"high time first", make(0xffffffff, 0xffff, 0x1001, 0, 0, 0, 0, 0, 0, 0, 0),
       make(0, 0, 0x1002, 0, 0, 0, 0, 0, 0, 0, 0), -1},
      {"middle before low", make(0xffffffff, 1, 0x1001, 0, 0, 0, 0, 0, 0, 0, 0),
       make(0, 2, 0x1001, 0, 0, 0, 0, 0, 0, 0, 0), -1},
      {"low", make(2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0), make(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0), 1},
      {"node", make(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x80), make(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1), 1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The result is exactly -1, 0 or 1, not just a sign, and swapping the arguments negates it.
    EXPECT_EQ(tbs_uuid_cmp(&c.a, &c.b), c.want);
    EXPECT_EQ(tbs_uuid_cmp(&c.b, &c.a), -c.want);
    EXPECT_EQ(tbs_uuid_eq(&c.a, &c.b), c.want == 0 ? 1 : 0);
  }
}

TEST_F(TbsUuid, TimeOfVersionOneIdentifiers) {
  // 2026-12-17 00:00:00 UTC as a version-1 stamp.
  const uint64_t seconds = 1797465600;
  // A stamp counts 100 ns ticks from 1582, 10000000 to the second; the hexadecimal constant moves
  // the 1970 epoch onto that scale. The extra 1234567 ticks, about 0.12 s, must be dropped by the
  // conversion.
  const uint64_t stamp = seconds * 10000000 + 0x01B21DD213814000ull + 1234567;
  // The stamp is split into its low 32 bits, the next 16, and the rest below version nibble 1. The
  // 0x15 sets bits under the variant, so only the top two bits may decide it.
  tbs_uuid_t u = make(uint32_t(stamp), uint16_t(stamp >> 32), uint16_t(0x1000 | (stamp >> 48)),
                      0x80 | 0x15, 0x01, 1, 2, 3, 4, 5, 6);
  int64_t t = -5;
  ASSERT_EQ(tbs_uuid_to_time(&u, &t), 0);
  EXPECT_EQ(t, int64_t(seconds));

  const struct {
    const char *name;
    uint16_t hi;
    uint8_t seq_hi;
  } kRefused[] = {{"version 4", 0x4000, 0x80}, {"version 0", 0x0fff, 0x80},
                  {"variant 0", 0x1000, 0x40}, {"variant 11", 0x1000, 0xc0}};
  for (const auto &c : kRefused) {
    SCOPED_TRACE(c.name);
    tbs_uuid_t v = make(1, 2, c.hi, c.seq_hi, 0, 0, 0, 0, 0, 0, 0);
    // The preset value shows that a refused identifier leaves the output untouched.
    t = -5;
    EXPECT_EQ(tbs_uuid_to_time(&v, &t), 1002);
    EXPECT_EQ(t, -5);
  }
  EXPECT_EQ(tbs_uuid_to_time(&TBS_UUID_NULL, &t), 1002);
}

TEST_F(TbsUuid, WordsAreReadOnlyIntoBuffersAbove50) {
  char text[] = "12345678.9abc1def.8001.02:03:04:05:06:07\nnext";
  char buf[64];
  FILE *f = fmemopen(text, strlen(text), "r");
  ASSERT_NE(f, nullptr);
  strcpy(buf, "old");
  // A size of 50 empties the buffer and reads nothing, so the next call still gets the first word
  // whole. At 51 there is room for 50 characters and the terminator.
  EXPECT_EQ(tbs_fscanf_uuid(f, 50, 0, buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(tbs_fscanf_uuid(f, 51, 1, buf), 1);
  EXPECT_STREQ(buf, kDotted);
  EXPECT_EQ(fgetc(f), 'n');  // the line end went with the word
  EXPECT_EQ(tbs_fscanf_oid(f, 64, 0, buf), 1);
  EXPECT_STREQ(buf, "ext");
  EXPECT_EQ(tbs_fscanf_uuid(f, 64, 0, buf), EOF);
  fclose(f);

  char line[] = "word \n";
  f = fmemopen(line, strlen(line), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tbs_fscanf_uuid(f, 64, 0, buf), 1);
  EXPECT_EQ(fgetc(f), ' ');  // without the flag the white space stays
  fclose(f);

  // At most 50 characters make a word.
  std::string long_word(60, 'a');
  f = fmemopen(long_word.data(), long_word.size(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tbs_fscanf_uuid(f, 64, 0, buf), 1);
  EXPECT_EQ(strlen(buf), 50u);
  fclose(f);
}

TEST_F(TbsUuid, ObjectIdentifiersShareEveryForm) {
  tbs_oid_t o;
  tbs_uuid_to_oid(&kExample, &o);
  char buf[41];
  EXPECT_STREQ(tbs_oid_to_str(&o, buf), kDotted);
  EXPECT_STREQ(tbs_oid_to_dstr(&o, buf), kCompact);
  EXPECT_STREQ(tbs_oid_to_str(nullptr, buf), "(NULL)");
  EXPECT_EQ(tbs_oid_to_hash32(&o), 0xc327ef4cu);
  tbs_oid_t p;
  ASSERT_EQ(tbs_dstr_to_oid(kCompact, &p), 0);
  EXPECT_EQ(tbs_oid_eq(&o, &p), 1);
  EXPECT_EQ(tbs_oid_cmp(&o, &p), 0);
  // The null identifier has time 0 and so sorts before the example.
  EXPECT_EQ(tbs_oid_cmp(&TBS_OID_NULL, &p), -1);
  EXPECT_EQ(tbs_oid_eq(&TBS_OID_NULL, &p), 0);
  tbs_uuid_t back;
  tbs_oid_to_uuid(&p, &back);
  EXPECT_TRUE(same_bytes(back, kExample));
}

TEST_F(TbsUuid, GeneratedIdentifiersAreTimeBasedAndOrdered) {
  tbs_uuid_t a, b;
  ASSERT_EQ(tbs_uuid_gen(&a), 0);
  ASSERT_EQ(tbs_uuid_gen(&b), 0);
  for (const tbs_uuid_t *u : {&a, &b}) {
    EXPECT_EQ(u->time_hi_and_version >> 12, 1);
    EXPECT_EQ(u->clock_seq_hi_and_reserved >> 6, 2);
  }
  // Two calls in a row must give strictly rising identifiers, even when the clock has hardly
  // moved.
  EXPECT_EQ(tbs_uuid_cmp(&a, &b), -1);
  int64_t t = 0;
  ASSERT_EQ(tbs_uuid_to_time(&a, &t), 0);
  EXPECT_NEAR(double(t), double(time(nullptr)), 2.0);
  // Through the text forms and back.
  char buf[41];
  tbs_uuid_t c;
  ASSERT_EQ(tbs_str_to_uuid(tbs_uuid_to_str(&a, buf), &c), 0);
  EXPECT_TRUE(same_bytes(a, c));
}

// The setting is made before the child starts, so the generator fails there with the given code.
// The child's error output is what gets searched, and the message must end with that same code and
// a line end.
TEST_F(TbsUuid, GeneratorFailurePrintsTheSystemCode) {
  for (const char *code : {"1824", "1717"}) {
    SCOPED_TRACE(code);
    host().set_setting("uuid.fail", code);
    qltest::ChildResult r = qltest::run_child([] {
      tbs_uuid_t u;
      CHILD_CHECK_EQ(tbs_uuid_gen(&u), 1001);
      return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Can't generate a UUID (possible network/adapter configuration problem)"
                         " - UuidCreate error " + std::string(code) + "\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
