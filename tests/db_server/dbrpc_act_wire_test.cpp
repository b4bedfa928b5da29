// The wire form of the activity, process and project-model records, by hand: counts sent
// ahead of the prefix and of the status, arrays handed over in their optional cells, batches
// of two arrays and of pairs, one process variable per reply, a definition behind two
// optional cells.  Each reply is decoded, looked at and encoded again to the same words.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "db_words.h"

namespace {

using dbtest::full_words;

// The 7 shows up as the second word of each request's prefix, "0 7".
db_db_handle_t g_handle = {nullptr, 7};

// Gives the wire words of a request. The record is taken by value, so setting the handle leaves
// the caller's copy as it was and one record can be the base of the next. A filter that fails
// gives an empty string, which then differs from the wanted words.
template <uint32_t P>
std::string request_words(typename dbgen::Proc<P>::Over over) {
  over.handle = &g_handle;
  return dbtest::encode_words(&dbgen::Proc<P>::over, &over);
}

// Decodes `words` as P's result, runs `check` on it, encodes it again and frees it: "" when
// all went well, else what did not.
template <uint32_t P>
std::string reply_round(const std::string &words,
                        const std::function<bool(const typename dbgen::Proc<P>::Back &)> &check) {
  // Must be all zero before decoding: XDR filters allocate where they find a null pointer, and
  // freeing after a decode that stopped halfway follows whatever pointers are there.
  typename dbgen::Proc<P>::Back back;
  memset(&back, 0, sizeof back);
  std::string fault;
  // The steps are chained so that check sees only a decoded record and the first step to fail
  // gives the fault. The re-encoded text is compared word for word, so callers must pass full
  // eight-digit words.
  if (!dbtest::decode_words(&dbgen::Proc<P>::back, words, &back)) fault = "decode";
  else if (!check(back)) fault = "fields";
  else if (dbtest::encode_words(&dbgen::Proc<P>::back, &back) != words) fault = "encode";
  // Runs on each path, a failed decode included, since part of the record may already be
  // allocated.
  dbtest::free_record(&dbgen::Proc<P>::back, &back);
  return fault;
}

// The uuid filter has a third parameter, so a lambda supplies it as 0; the plus sign turns the
// lambda into the plain function pointer encode_words can deduce its type from. The copy is there
// because the filter takes a pointer to non-const.
std::string uuid_words(const tbs_uuid_t &u) {
  tbs_uuid_t copy = u;
  return dbtest::encode_words(+[](XDR *x, tbs_uuid_t *p) { return xdr_tbs_uuid_t(x, p, 0); },
                              &copy);
}

const tbs_uuid_t kUuid = {0x11223344, 0x5566, 0x7788, 0x99, 0xAA, {0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

TEST(DbActWire, Requests) {
  const std::string P = "0 7 ";
  struct Case {
    const char *name;
    std::string got;
    std::string want;
  };
  tbs_byte_t abc[] = {'a', 'b', 'c'};
  db_dbid_t ids[] = {0x31, 0x32};
  db_dbid_t activities[] = {0x21, 0x22};
  vob_procdef_orig_act_flags_t flags[] = {0, 0};

  // With a length of 0 and no bytes the request must still carry the array's own length word: "0 0
  // 7 41 1 0".
  dbgen::Proc<293>::Over empty{};
  empty.user = 0x41;
  empty.kind = 1;
  dbgen::Proc<293>::Over image = empty;
  image.length = 3;
  image.bytes.bytes_len = 3;
  image.bytes.bytes_val = abc;
  dbgen::Proc<265>::Over map{};
  map.number = 2;
  map.activity = 0x21;
  map.role = 0x22;
  map.ids.ids_len = 2;
  map.ids.ids_val = ids;
  // The 321 request writes its number once and then each array with its own length: "2", "2 21
  // 22", "2 0 0".
  dbgen::Proc<321>::Over rules{};
  rules.number = 2;
  rules.activities.activities_len = 2;
  rules.activities.activities_val = activities;
  rules.flags.flags_len = 2;
  rules.flags.flags_val = flags;
  rules.op = 3;
  rules.mtype = 5;
  rules.object = 0x51;
  Case cases[] = {
      // Each byte of a picture in a unit of its own, the length ahead of the prefix.
      {"293 length 0", request_words<293>(empty), full_words("0 " + P + "41 1 0")},
      {"293 abc", request_words<293>(image), full_words("3 " + P + "41 1 3 61 62 63")},
      {"265 two ids", request_words<265>(map), full_words("2 " + P + "21 22 2 31 32")},
      // Two arrays on one number, then an empty selector list.
      {"321", request_words<321>(rules), full_words(P + "2 2 21 22 2 0 0 3 5 0 0 0 51 0")},
      {"326 the prefix alone", request_words<326>({}), full_words(P)},
  };
  // EXPECT, not ASSERT, so one wrong case does not hide the others.
  for (const Case &c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

TEST(DbActWire, Replies) {
  // A definition as its own filter writes it.
  vob_procdef_rec_t def{};
  // Only these three fields are set. The words come from the record's own filter, so the 309 reply
  // below tests the two cells around the definition and not the layout of the definition itself.
  def.word1 = 4;
  def.uuid = kUuid;
  def.text1 = const_cast<char *>("d");
  const std::string def_words = dbtest::encode_words(
      +[](XDR *x, vob_procdef_rec_t *p) { return xdr_vob_procdef_rec_t(x, p, 0); }, &def);
  // Stops the test here: with empty words the 309 reply would be cut short and fail for a
  // misleading reason.
  ASSERT_FALSE(def_words.empty());
  const std::string uuid = uuid_words(kUuid);

  // The length (present, 3) comes before the status 0; after it the kind (present, 1), the cell
  // (present), the array length 3 and one word per byte.
  EXPECT_EQ("", reply_round<294>(full_words("1 3 0 1 1 1 3 61 62 63"), [](const auto &b) {
              return b.length && *b.length == 3 && b.kind && *b.kind == 1 && b.bytes.bytes_val &&
                     memcmp(*b.bytes.bytes_val, "abc", 3) == 0;
            }));
  // After status and count, "1 2" means that the cell is present and the array has two entries;
  // each entry is three words: time, kind, dbid.
  EXPECT_EQ("", reply_round<298>(full_words("0 1 2 1 2 5F000000 1 41 5F000001 3 42"),
                                 [](const auto &b) {
                                   const vob_timeline_t *e = *b.entries.entries_val;
                                   return b.count && *b.count == 2 && e[0].time == 0x5F000000 &&
                                          e[0].kind == 1 && e[0].obj_dbid == 0x41 &&
                                          e[1].time == 0x5F000001 && e[1].kind == 3 &&
                                          e[1].obj_dbid == 0x42;
                                 }));
  // No cell words here: unlike in 298, each array follows as a bare length and its entries, "2 31
  // 32" and "2 41 42".
  EXPECT_EQ("", reply_round<268>(full_words("1 2 0 1 0 10 2 31 32 2 41 42"), [](const auto &b) {
              return *b.count == 2 && *b.cursor == 0 && b.maximum == 16 &&
                     b.ids.ids_val[1] == 0x32 && b.roles.roles_val[0] == 0x41;
            }));
  // Absent fields decode to null pointers, while the cursor is present with value 0.
  EXPECT_EQ("", reply_round<301>(full_words("0 1 0 0 0 0 0"), [](const auto &b) {
              return *b.cursor == 0 && !b.name && !b.type && !b.mtype && !b.value;
            }));
  EXPECT_EQ("", reply_round<301>(full_words("0 1 7 1 1 76000000 1 1 1 0 1 1 78000000"),
                                 [](const auto &b) {
                                   return *b.cursor == 7 && std::string(*b.name) == "v" &&
                                          *b.type == 1 && *b.mtype == 0 &&
                                          std::string(*b.value) == "x";
                                 }));
  // Count 1, status 0, cursor 0, maximum 0x20 = 32, then one uuid and, with a length of its own,
  // one version.
  EXPECT_EQ("", reply_round<305>(full_words("1 1 0 1 0 20 1") + " " + uuid + " " +
                                     full_words("1 91"),
                                 [](const auto &b) {
                                   return *b.count == 1 && b.maximum == 32 &&
                                          memcmp(&b.uuids.uuids_val[0], &kUuid, 16) == 0 &&
                                          b.versions.versions_val[0] == 0x91;
                                 }));
  EXPECT_EQ("", reply_round<309>(full_words("0 1 91 1 1") + " " + def_words, [](const auto &b) {
              return *b.version == 0x91 && b.definition && *b.definition &&
                     (*b.definition)->word1 == 4 && std::string((*b.definition)->text1) == "d";
            }));
  EXPECT_EQ("", reply_round<326>(full_words("0 1 8 1 1 1 0"), [](const auto &b) {
              return *b.level == 8 && *b.flags == 1 && *b.third == 0;
            }));
  EXPECT_EQ("", reply_round<407>(full_words("0 1 1 1 1 5F000000 81"), [](const auto &b) {
              const vob_baseline_t *e = *b.entries.entries_val;
              return *b.count == 1 && e[0].time == 0x5F000000 && e[0].baseline_dbid == 0x81;
            }));
  // A batch of pairs: one array whose entry "61 7" holds the dbid and its modcount side by side.
  EXPECT_EQ("", reply_round<445>(full_words("1 1 0 1 0 20 1 61 7"), [](const auto &b) {
              return *b.count == 1 && b.activities.activities_val[0].activity_dbid == 0x61 &&
                     b.activities.activities_val[0].modcount == 7;
            }));
}

// The filter itself refuses a reply whose number differs from the length of its array. An absent
// number or an absent array counts as 0, so both absent is accepted, but one entry without a
// number is not.
TEST(DbActWire, HandedOverArraysHoldTheirNumber) {
  struct Case {
    const char *name;
    const char *words;
    bool decodes;
  } cases[] = {
      {"431 number 3, two entries", "0 1 3 1 2 1 1 41 2 1 42", false},
      {"431 number 2, array absent", "0 1 2 0", false},
      {"431 number 0, array absent", "0 1 0 0", true},
      {"431 number absent, one entry", "0 0 1 1 1 1 41", false},
      {"431 both absent", "0 0 0", true},
  };
  for (const Case &c : cases) {
    // A fresh zeroed record for each case, freed below even when decoding is expected to fail.
    dbgen::Proc<431>::Back back{};
    EXPECT_EQ(c.decodes, dbtest::decode_words(&dbgen::Proc<431>::back, full_words(c.words), &back))
        << c.name;
    dbtest::free_record(&dbgen::Proc<431>::back, &back);
  }
  // Ahead of the status too: 266's number is that of its handed-over ids.
  dbgen::Proc<266>::Back map{};
  // The number is 3 but the array has length 2, so decoding must fail although both ids are there.
  EXPECT_FALSE(dbtest::decode_words(&dbgen::Proc<266>::back, full_words("1 3 0 1 2 31 32"), &map));
  dbtest::free_record(&dbgen::Proc<266>::back, &map);
}

}  // namespace
