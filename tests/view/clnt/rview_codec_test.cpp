// The rview codec: round trips, the dirent's bytes, truncated and refused input.
#include "view/clnt/rview_codec.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/stg.h"

namespace {

// Both time_low and the last node byte depend on n: uuid(2) has time_low 0x01020302 and ends in 2.
// Two uuids swapped between fields of a record therefore compare unequal.
tbs_uuid_t uuid(int n) {
  tbs_uuid_t u{};
  u.time_low = 0x01020300u + uint32_t(n);
  u.node[5] = uint8_t(n);
  return u;
}

// Each number set here is different, so a value decoded into the wrong field shows up. DirentBytes
// spells these same values out as bytes; change them together.
rview_dirent_t sample_dirent() {
  rview_dirent_t d{};
  d.name_len = 3;
  // Copies no terminator; name_len carries the length, and the value-initialised record leaves
  // zeros behind the three characters.
  memcpy(d.name, "abc", 3);
  d.word1 = 0x11;
  // A negative value, so that the sign has to survive: -2 is encoded as ff ff ff fe.
  d.offset = -2;
  d.name_state = 0x80;
  d.word2 = 0x22;
  d.id1 = uuid(1);
  d.kind1 = 4;
  d.id2 = uuid(2);
  d.kind2 = 5;
  d.flag = 1;
  return d;
}

// Rec is deduced from the encoder passed in, so one helper serves the four record types. The
// encoder allocates the buffer and the caller owns it, to be released with stg_free.
template <class Rec>
std::vector<uint8_t> encoded(tbs_status_t (*enc)(const Rec *, uint32_t *, char **),
                             const Rec &rec) {
  uint32_t len = 0;
  char *buf = nullptr;
  EXPECT_EQ(enc(&rec, &len, &buf), 0);
  std::vector<uint8_t> out(buf, buf + len);
  stg_free(buf);
  return out;
}

TEST(RviewCodec, FourRecordsComeBackAsTheyWent) {
  rview_vstat_t v{};
  v.status.mtype = 5;
  v.status.fstat.size = 99;
  v.status.obj_oid.time_low = 7;
  v.flag = 1;
  strcpy(v.pname, "\\vob\\dir\\file");
  auto bv = encoded(rview_vstat_encode, v);
  // Left uninitialised, so the values checked below must have been written by the decoder.
  rview_vstat_t v2;
  // An ASSERT, because after a failed decode the comparisons below would read indeterminate
  // fields.
  ASSERT_EQ(rview_vstat_decode(uint32_t(bv.size()), reinterpret_cast<char *>(bv.data()), &v2), 0);
  EXPECT_EQ(v2.status.mtype, 5);
  EXPECT_EQ(v2.status.fstat.size, 99);
  EXPECT_EQ(v2.status.obj_oid.time_low, 7u);
  EXPECT_EQ(v2.flag, 1);
  EXPECT_STREQ(v2.pname, v.pname);

  const rview_dirent_t d = sample_dirent();
  auto bd = encoded(rview_dirent_encode, d);
  rview_dirent_t d2;
  ASSERT_EQ(rview_dirent_decode(uint32_t(bd.size()), reinterpret_cast<char *>(bd.data()), &d2), 0);
  EXPECT_EQ(d2.name_len, 3);
  EXPECT_EQ(std::string(d2.name, d2.name_len), "abc");
  EXPECT_EQ(d2.offset, -2);
  EXPECT_EQ(d2.kind2, 5);
  EXPECT_EQ(memcmp(&d2.id2, &d.id2, sizeof d.id2), 0);

  rview_scope_t s{};
  s.uuid1 = uuid(3);
  s.uuid2 = uuid(4);
  strcpy(s.pname, "\\vob\\scope");
  s.word = 12;
  auto bs = encoded(rview_scope_encode, s);
  rview_scope_t s2;
  ASSERT_EQ(rview_scope_decode(uint32_t(bs.size()), reinterpret_cast<char *>(bs.data()), &s2), 0);
  EXPECT_EQ(memcmp(&s2.uuid2, &s.uuid2, sizeof s.uuid2), 0);
  EXPECT_STREQ(s2.pname, s.pname);
  EXPECT_EQ(s2.word, 12u);

  rview_synceleminfo_t e{};
  strcpy(e.pname, std::string(1023, 'p').c_str());
  e.uuid3 = uuid(5);
  strcpy(e.pname2, "two");
  strcpy(e.pname3, "three");
  auto be = encoded(rview_synceleminfo_encode, e);
  // Checked with a first name of 1,023 characters; the other two names are short.
  EXPECT_LE(be.size(), size_t(RVIEW_SYNCELEMINFO_BUFSIZE));
  rview_synceleminfo_t e2;
  ASSERT_EQ(rview_synceleminfo_decode(uint32_t(be.size()), reinterpret_cast<char *>(be.data()),
                                      &e2),
            0);
  EXPECT_STREQ(e2.pname, e.pname);
  EXPECT_STREQ(e2.pname3, "three");
  EXPECT_EQ(memcmp(&e2.uuid3, &e.uuid3, sizeof e.uuid3), 0);
}

// Pins the encoded form itself. A round trip alone would still pass if encoder and decoder changed
// in the same way.
TEST(RviewCodec, DirentBytes) {
  const auto b = encoded(rview_dirent_encode, sample_dirent());
  // Numbers are big-endian in units of four bytes. The length 3 appears twice, as the name_len
  // field and as the count in front of the characters, which one zero byte pads to four.
  const std::vector<uint8_t> head = {
      0, 0, 0, 3,                                  // name length
      0, 0, 0, 3, 'a', 'b', 'c', 0,                // name, padded
      0, 0, 0, 0x11,                               // word
      0xff, 0xff, 0xff, 0xfe,                      // offset
      0, 0, 0, 0x80,                               // name state
      0, 0, 0, 0x22,                               // word
  };
  // Must stop the test when too short, since the next line advances an iterator by head.size().
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + long(head.size())), head);
  // Two uuids of 16 bytes, two kinds and the flag follow.
  EXPECT_EQ(b.size(), head.size() + 16 + 4 + 16 + 4 + 4);
  const std::vector<uint8_t> tail = {0, 0, 0, 5, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()), tail);
}

TEST(RviewCodec, RefusedInput) {
  // Truncated at every length short of the whole.
  const auto b = encoded(rview_dirent_encode, sample_dirent());
  // The whole is 72 bytes, so n runs 0, 3, 6 up to 69: some cuts fall between four-byte units and
  // others inside one.
  for (size_t n = 0; n < b.size(); n += 3) {
    rview_dirent_t d;
    EXPECT_EQ(rview_dirent_decode(uint32_t(n), reinterpret_cast<const char *>(b.data()), &d),
              TBS_ST_ERROR)
        << n;
  }
  rview_scope_t s{};
  auto bs = encoded(rview_scope_encode, s);
  EXPECT_EQ(rview_scope_decode(uint32_t(bs.size() - 1), reinterpret_cast<char *>(bs.data()), &s),
            TBS_ST_ERROR);
  // A name longer than the field: refused both ways.
  rview_dirent_t big = sample_dirent();
  big.name_len = RVIEW_NAME_SIZE + 1;
  uint32_t len = 1;
  // Starts non-null so that the check below proves the failing encoder cleared it.
  char *buf = reinterpret_cast<char *>(&len);
  EXPECT_EQ(rview_dirent_encode(&big, &len, &buf), TBS_ST_ENOMEM);
  EXPECT_EQ(buf, nullptr);
  // Both counts are 0x103, or 259. Padded, that name takes 260 bytes, and 64 more cover the 60
  // bytes of the remaining fields, so running out of input cannot be the reason for the refusal.
  std::vector<uint8_t> forged = {0, 0, 1, 3, 0, 0, 1, 3};
  forged.resize(8 + 260 + 64, 'n');
  rview_dirent_t d;
  EXPECT_EQ(rview_dirent_decode(uint32_t(forged.size()), reinterpret_cast<char *>(forged.data()),
                                &d),
            TBS_ST_ERROR);
  // NULL records.
  EXPECT_EQ(rview_vstat_encode(nullptr, &len, &buf), TBS_ST_EINVAL);
  // The null record is reported ahead of the empty input, which would give TBS_ST_ERROR.
  EXPECT_EQ(rview_vstat_decode(0, "", nullptr), TBS_ST_EINVAL);
  EXPECT_EQ(rview_synceleminfo_encode(nullptr, &len, &buf), TBS_ST_EINVAL);
}

}  // namespace
