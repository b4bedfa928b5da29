// ACLs on the wire: golden bytes of the handle filters and fragments, round trips, and the
// encoded forms with their version word; decoded counts that the bytes cannot hold.
#include "tbs/tbs_acl.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tbs_acl_fixture.h"

namespace {
namespace tbs_acl_xdr_test {

using namespace acltest;
using Words = std::vector<uint32_t>;

// Puts each word out high byte first, the order XDR uses, so a test can state the wire as numbers:
// 0x434F0000 becomes the bytes 'C', 'O', 0, 0.
std::vector<char> bytes_of(const Words &words) {
  std::vector<char> out;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((w >> shift) & 0xFF));
  return out;
}

// Inverse of bytes_of. Each char goes through uint8_t before the shift, because a signed char of
// 0x80 or more would otherwise spread its sign over the higher bytes. A tail shorter than four
// bytes is dropped, which loses nothing for XDR output, as XDR pads each item to a multiple of
// four.
Words words_of(const char *bytes, size_t length) {
  Words out;
  for (size_t i = 0; i + 4 <= length; i += 4)
    out.push_back(uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
                  uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3])));
  return out;
}

// Encodes with a filter into a roomy buffer and gives the words written.
template <class F>
Words encode(F filter) {
  // 64 KiB of room, so a filter that fails here fails for what it was given and not for want of
  // space.
  std::vector<char> buffer(1 << 16);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
  // A non-fatal check, since the fatal ASSERT macros need a function returning void. After a
  // failure the words written so far are still returned, and the caller's comparison shows how far
  // the filter got.
  EXPECT_TRUE(filter(&xdrs));
  // The stream position is the number of bytes written, so the unused rest of the buffer stays out
  // of the result. It has to be read before the stream is destroyed.
  Words out = words_of(buffer.data(), xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// Decodes words with a filter; its result.
template <class F>
bool decode(const Words &words, F filter) {
  // The buffer is exactly as long as the words, so a filter that wants one word more runs into the
  // end and fails. It is gone when this function returns, so whatever the filter hands back must
  // not point into it.
  std::vector<char> buffer = bytes_of(words);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), u_int(buffer.size()), XDR_DECODE);
  bool ok = filter(&xdrs);
  xdr_destroy(&xdrs);
  return ok;
}

// No text bytes follow this length. It is distinct from length 0, which is an empty text.
constexpr uint32_t kNull = 0xFFFFFFFF;  // a null string's length
// A UNIX credential SID as xdr_credutl_sid_t sends it: length 7, type 2, five bytes padded.
Words unix_sid_words(uint32_t id) {
  // The length is two more than the number of id bytes, so five bytes give 7 and a SID without
  // bytes gives 2. For id 0x1234 the result is {7, 2, 0x00001234, 0x01000000}: four bytes of the
  // id, the fifth byte 1, and three bytes of padding.
  return {7, 2, id >> 24 << 24 | ((id >> 16) & 0xFF) << 16 | ((id >> 8) & 0xFF) << 8 | (id & 0xFF),
          0x01000000};
}

TEST_F(AclTest, SidHandleMarksNoAclWithAOne) {
  tbs_sid_acl_h_t none = nullptr;
  // The first word is 1 when there is no ACL, and nothing follows it. With an ACL it is 0 and the
  // entry count comes next, so an empty ACL is {0, 0} and stays distinct from none.
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &none, 0); }), (Words{1}));
  Sid empty;
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &empty.h, 0); }), (Words{0, 0}));
  tbs_sid_acl_h_t back = reinterpret_cast<tbs_sid_acl_h_t>(&empty);  // overwritten by decoding
  ASSERT_TRUE(decode({1}, [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &back, 0); }));
  EXPECT_EQ(back, nullptr);
  ASSERT_TRUE(decode({0, 0}, [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &back, 0); }));
  Sid owned(back);
  ASSERT_NE(owned.h, nullptr);
  EXPECT_EQ(tbs_sid_acl_num_entries(owned.h), 0);
}

// Expected layout of an entry: kind, domain text, name text, SID, permissions. The user has empty
// texts in the ACL but sends null ones, and the domain entry sends its text beside a SID of length
// 2 and type 0, which has no bytes.
TEST_F(AclTest, OnlyTheQualifierOfDomainsAndRolesTravels) {
  Sid acl;
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(0x1234), nullptr, nullptr);
  tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "CO", nullptr);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &user, 0x5), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &dom, 0x1), 0);
  Words expected = {0, 2, TBS_ACL_ID_KIND_USER, kNull, kNull};
  for (uint32_t w : unix_sid_words(0x1234)) expected.push_back(w);
  // The leading 0x5 still belongs to the user entry, whose SID was just appended. The domain entry
  // starts at its kind: "CO" as length 2 and one padded word, a null name, the SID {2, 0}, and
  // permissions 0x1.
  for (uint32_t w : Words{0x5, TBS_ACL_ID_KIND_DOMAIN, 2, 0x434F0000, kNull, 2, 0, 0x1})
    expected.push_back(w);
  Words wire = encode([&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &acl.h, 0); });
  EXPECT_EQ(wire, expected);

  tbs_sid_acl_h_t back = nullptr;
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_sid_acl_h_t(x, &back, 0); }));
  Sid owned(back);
  ASSERT_EQ(tbs_sid_acl_num_entries(owned.h), 2);
  // The user's normalised empty texts come back as null texts.
  EXPECT_EQ(owned.h->cooked->entries[0].id.domain, nullptr);
  EXPECT_EQ(owned.h->cooked->entries[0].id.name, nullptr);
  EXPECT_TRUE(credutl_sid_eq(&owned.h->cooked->entries[0].id.sid, &user.sid));
  EXPECT_STREQ(owned.h->cooked->entries[1].id.domain, "CO");
  // 1 means equal. The comparison must treat the empty texts of the original and the null texts of
  // the decoded copy as the same.
  EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl.h, &owned.h), 1);
}

TEST_F(AclTest, LongSidAclsTravelInFragmentsOfFifty) {
  Sid acl;
  for (int i = 0; i < 120; ++i) {
    tbs_sid_acl_id_t id = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1000 + i));
    // Permissions of i + 1 differ for each entry, so an entry that is lost, repeated or moved
    // between fragments shows up in the comparison further down.
    ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &id, uint32_t(i + 1)), 0);
  }
  // The encoder advances this itself: 0 to 50, to 100, then back to 0 once the last entry is out.
  // Zero therefore means both "start" and "finished", which is why the loop tests it only after a
  // first call.
  uint32_t cursor = 0;
  std::vector<Words> fragments;
  std::vector<uint32_t> cursors;
  do {
    fragments.push_back(
        encode([&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl.h); }));
    // The limit of five fragments stops the loop should the cursor never come back to 0; the size
    // check that follows then fails instead of the test hanging.
    cursors.push_back(cursor);
  } while (cursor != 0 && fragments.size() < 5);
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(cursors, (std::vector<uint32_t>{50, 100, 0}));
  const uint32_t sizes[3] = {50, 50, 20};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(fragments[i].size(), 3u);
    // Each fragment starts with three words: 0 for an ACL being present, the number of entries in
    // this fragment, and the total of the whole ACL. The total is 120 in all three, so a receiver
    // knows it from the first.
    EXPECT_EQ(fragments[i][0], 0u);
    EXPECT_EQ(fragments[i][1], sizes[i]);
    EXPECT_EQ(fragments[i][2], 120u);
    // With eight words to an entry, a full fragment has 3 + 50 * 8 = 403 words and the last one 3
    // + 20 * 8 = 163.
    EXPECT_EQ(fragments[i].size(), 3 + sizes[i] * 8);  // kind, 2 null strings, 4 SID, perms
  }

  // The receiver advances its cursor by each fragment's count.
  tbs_sid_acl_h_t back = nullptr;
  uint32_t received = 0;
  for (int i = 0; i < 3; ++i) {
    // The same handle goes in each time. The first call, with a null handle, creates the ACL and
    // the later calls add to it, so the cursor passed in must equal the number of entries already
    // there: 0, 50, 100.
    ASSERT_TRUE(decode(fragments[i],
                       [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &received, &back); }));
    received += sizes[i];
  }
  Sid owned(back);
  ASSERT_EQ(tbs_sid_acl_num_entries(owned.h), 120);
  EXPECT_EQ(owned.h->cooked->entries[119].perms, 120u);
  EXPECT_EQ(tbs_sid_acl_cmp_acl(&acl.h, &owned.h), 1);

  // A cursor beyond the count fails the encoder.
  uint32_t beyond = 121;
  // 64 bytes are enough for the three header words, so lack of room for them is not what makes
  // this call fail.
  std::vector<char> buffer(64);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), 64, XDR_ENCODE);
  EXPECT_FALSE(xdr_tbs_sid_acl_fragment_t(&xdrs, &beyond, &acl.h));
  xdr_destroy(&xdrs);
}

TEST_F(AclTest, BadFragmentsFailAndLeaveTheAclBuiltSoFar) {
  // One entry of a promised three: {present, 1 here, 3 in total}, then an entry for everyone with
  // null texts, the SID {2, 0} and permissions 0x1. After it a valid next fragment would carry
  // cursor 1.
  Words first = {0, 1, 3, TBS_ACL_ID_KIND_EVERYONE, kNull, kNull, 2, 0, 0x1};
  tbs_sid_acl_h_t acl = nullptr;
  uint32_t cursor = 0;
  ASSERT_TRUE(decode(first, [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &cursor, &acl); }));
  Sid owned(acl);
  cursor = 1;
  // The first two cases break the range rule: 1 + 3 exceeds 3, and 1 + 2 exceeds 2. In "count
  // beyond the bytes" the sum 1 + 0x7FFFFFFF is within the total 0xFFFFFFFF, so the range alone
  // cannot refuse it; the stream simply has no bytes left for the entries.
  struct Case {
    const char *name;
    Words words;
    uint32_t cursor;
  } const kCases[] = {
      {"more than the total", {0, 3, 3}, 1},
      {"beyond the total", {0, 2, 2}, 1},
      {"cursor not what has arrived", {0, 1, 3}, 2},
      {"truncated entry", {0, 2, 3, TBS_ACL_ID_KIND_EVERYONE, kNull, kNull, 2, 0, 0x1, 4}, 1},
      {"count beyond the bytes", {0, 0x7FFFFFFF, 0xFFFFFFFF}, 1},
      {"no ACL after part of one", {1}, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy, because the filter takes the cursor by pointer and the table is const.
    uint32_t at = c.cursor;
    EXPECT_FALSE(decode(c.words, [&](XDR *x) { return xdr_tbs_sid_acl_fragment_t(x, &at, &acl); }));
    // The handle must be neither freed nor replaced. In the truncated case one whole entry is read
    // before the data ends, and the count of 1 below shows that it was not kept. The check is
    // fatal because the next line and the remaining cases use the handle.
    ASSERT_EQ(acl, owned.h);
    EXPECT_EQ(tbs_sid_acl_num_entries(acl), 1);
  }
}

TEST_F(AclTest, ClassicHandleCarriesCountArrayAndAnAbsentCache) {
  Classic acl;
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "D", "ab");
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &u, 0x7), 0);
  Words wire = encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl.h, 0); });
  // Here a leading 1 means that an ACL is present, the reverse of the SID handle's marker, and a
  // missing ACL is 0. The count is sent twice, once as a field and once as the array's own length,
  // and the final 0 stands for the absent cache.
  EXPECT_EQ(wire, (Words{1, 1, 1, TBS_ACL_ID_KIND_USER, 1, 0x44000000, 2, 0x61620000, 7, 0}));
  tbs_acl_h_t none = nullptr;
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_h_t(x, &none, 0); }), (Words{0}));

  // The same identity twice merges into one entry with the later set; a cache byte that
  // arrives is dropped.
  Words twice = {1, 2, 2, TBS_ACL_ID_KIND_USER, 1, 0x44000000, 2, 0x61620000, 0x1,
                 TBS_ACL_ID_KIND_USER, 1, 0x64000000, 2, 0x41420000, 0x2, 1, 0x7F};
  tbs_acl_h_t back = nullptr;
  ASSERT_TRUE(decode(twice, [&](XDR *x) { return xdr_tbs_acl_h_t(x, &back, 0); }));
  Classic owned(back);
  ASSERT_EQ(tbs_acl_num_entries(owned.h), 1);
  // The later permissions replace the earlier ones: 0x2, not 0x1 | 0x2 = 0x3. The two identities,
  // D with "ab" and d with "AB", match without regard to case, and the spelling that came last is
  // the one kept.
  EXPECT_EQ(owned.h->entries[0].perms, 0x2u);
  EXPECT_STREQ(owned.h->entries[0].id.name, "AB");
  EXPECT_EQ(owned.h->cooked, nullptr);
}

TEST_F(AclTest, RoleMapsDecodeThroughTheAddCheck) {
  Map map;
  tbs_sid_acl_id_t dev = role_id("dev");
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(7));
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev, &user), 0);
  Words wire = encode([&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &map.h, 0); });
  // One binding: 1 for a map being present, the count twice, the role "dev" with its SID {2, 0},
  // the count of its identities twice, then the user. Identities in a map carry no permissions
  // word.
  Words expected = {1, 1, 1, TBS_ACL_ID_KIND_ROLE, kNull, 3, 0x64657600, 2, 0, 1, 1,
                    TBS_ACL_ID_KIND_USER, kNull, kNull};
  for (uint32_t w : unix_sid_words(7)) expected.push_back(w);
  EXPECT_EQ(wire, expected);
  tbs_rolemap_acl_h_t back = nullptr;
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &back, 0); }));
  Map owned(back);
  EXPECT_EQ(tbs_rolemap_acl_cmp(&map.h, &owned.h), 1);

  // A binding whose role is a Group.
  Words wrong = wire;
  // Word 3 is the role's kind and word 5 the length of its name. Once the name is null its text,
  // word 6, has to go as well; otherwise the rest of the words would be read one place off and
  // decoding could fail for the wrong reason.
  wrong[3] = TBS_ACL_ID_KIND_GROUP;
  wrong[5] = kNull;
  wrong.erase(wrong.begin() + 6);
  // The handle still refers to the map now held by owned. Clearing it keeps the filter away from
  // that map and makes the null check afterwards meaningful.
  back = nullptr;
  EXPECT_FALSE(decode(wrong, [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &back, 0); }));
  EXPECT_EQ(back, nullptr);
  // The message shows that the words were read and the role itself was refused, which a stream
  // that merely ended early would not prove.
  EXPECT_EQ(take(), "noname: Error: Identity  must be a role.\n");
}

TEST_F(AclTest, DecodedRoleCyclesStillAnswerTheRoleWalk) {
  // a holds b and b holds a: the add check lets the second binding in (it looks up from the
  // new identity only), and a decoded map is copied through it.
  auto role_words = [](const char *name) {
    // Only the first letter of the argument is used, so "ab" gives role a and a pointer one
    // further on gives role b. The six words are kind, null domain, name length 1, the letter
    // padded, and the SID {2, 0}.
    Words w = {TBS_ACL_ID_KIND_ROLE, kNull, 1, uint32_t(uint8_t(name[0])) << 24, 2, 0};
    return w;
  };
  Words wire = {1, 2, 2};
  for (const char *pair : {"ab", "ba"}) {
    Words r = role_words(pair), id = role_words(pair + 1);
    wire.insert(wire.end(), r.begin(), r.end());
    // Each role is followed by the count of its identities, sent twice, so the two passes build a
    // holding b and then b holding a.
    wire.insert(wire.end(), {1, 1});
    wire.insert(wire.end(), id.begin(), id.end());
  }
  tbs_rolemap_acl_h_t back = nullptr;
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_rolemap_acl_h_t(x, &back, 0); }));
  Map map(back);
  ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(map.h), 2);
  tbs_sid_acl_id_t c = role_id("c"), a = role_id("a");
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  // Bindings that lead from a to b and back to a must not keep the walk going for ever: it has to
  // end and answer 0 for a role and a user that are not in the map. The last check shows that a
  // role counts as being in itself.
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &c, &a), 0);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &c, &user), 0);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &a, &a), 1);
}

TEST_F(AclTest, EncodedFormsRoundTripBehindVersionOne) {
  Classic acl;
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "D", "ab");
  tbs_acl_id_t e = cid(TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &u, 0x7), 0);
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &e, 0x1), 0);
  uint32_t length = 0;
  char *bytes = nullptr;
  ASSERT_EQ(tbs_acl_encode(acl.h, &length, &bytes), 0);
  // The first word is the version, where the handle filter has its presence marker, and no cache
  // word follows the entries. The length is in bytes: 13 words make 52.
  EXPECT_EQ(words_of(bytes, length),
            (Words{1, 2, 2, TBS_ACL_ID_KIND_USER, 1, 0x44000000, 2, 0x61620000, 7,
                   TBS_ACL_ID_KIND_EVERYONE, 0, 0, 1}));
  tbs_acl_h_t back = nullptr;
  ASSERT_EQ(tbs_acl_decode(length, bytes, &back), 0);
  // The encoder's buffer comes from stg storage and is the caller's to free. It is freed before
  // the comparison, so a decoded ACL that still pointed into it would be caught by a memory
  // checker.
  stg_free(bytes);
  Classic owned(back);
  EXPECT_EQ(tbs_acl_cmp_acl(&acl.h, &owned.h), 1);

  Sid sid_acl;
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  ASSERT_EQ(tbs_sid_acl_set_entry(sid_acl.h, &everyone, 0x3), 0);
  ASSERT_EQ(tbs_sid_acl_encode(sid_acl.h, &length, &bytes), 0);
  // Unlike the SID handle filter, which sends its count once, this form sends it twice after the
  // version.
  EXPECT_EQ(words_of(bytes, length),
            (Words{1, 1, 1, TBS_ACL_ID_KIND_EVERYONE, kNull, kNull, 2, 0, 3}));
  tbs_sid_acl_h_t sid_back = nullptr;
  ASSERT_EQ(tbs_sid_acl_decode(length, bytes, &sid_back), 0);
  stg_free(bytes);
  Sid sid_owned(sid_back);
  EXPECT_EQ(tbs_sid_acl_cmp_acl(&sid_acl.h, &sid_owned.h), 1);
  EXPECT_EQ(take(), "");
}

TEST_F(AclTest, UndecodableFormsReportThePosition) {
  // The offset is where reading stopped. A wrong version is noticed after one word, at 4; a bad
  // count after the version and both counts, at 12; the truncated form ends behind the entry's
  // kind, at 16.
  struct Case {
    const char *name;
    bool sid;
    Words words;
    const char *message;
  } const kCases[] = {
      {"classic version 2", false, {2, 0, 0},
       "tbs_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset 4\n"},
      {"sid version 0", true, {0, 0},
       "tbs_sid_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset "
       "4\n"},
      {"classic count beyond the bytes", false, {1, 0x7FFFFFFF, 0x7FFFFFFF},
       "tbs_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset 12\n"},
      {"sid count beyond the bytes", true, {1, 1, 0x7FFFFFFF},
       "tbs_sid_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset "
       "12\n"},
      {"truncated", true, {1, 1, 1, TBS_ACL_ID_KIND_EVERYONE},
       "tbs_sid_acl_decode: Problem decoding (possibly corrupt) ACL at or around byte offset "
       "16\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> bytes = bytes_of(c.words);
    // Any non-null value will do, as it is never followed: the null check below then proves that a
    // failing decoder clears its result. Both decoders take the address of this one variable, so
    // the two handle types must be the same type.
    tbs_acl_h_t acl = reinterpret_cast<tbs_acl_h_t>(&bytes);
    tbs_status_t status = c.sid ? tbs_sid_acl_decode(uint32_t(bytes.size()), bytes.data(), &acl)
                                : tbs_acl_decode(uint32_t(bytes.size()), bytes.data(), &acl);
    EXPECT_EQ(status, TBS_ST_ERROR);
    EXPECT_EQ(acl, nullptr);
    EXPECT_EQ(take(), std::string("noname: Error: ") + c.message);
  }
}

TEST_F(AclTest, ClassicDecodeValidatesEveryEntry) {
  // The words are complete and well formed: version, both counts, a user in domain "D", a null
  // name, permissions 1. Only the check of the entry's content can refuse them, so the message
  // names the identity's fault and gives no byte offset.
  Words wire = {1, 1, 1, TBS_ACL_ID_KIND_USER, 1, 0x44000000, kNull, 1};
  std::vector<char> bytes = bytes_of(wire);
  tbs_acl_h_t acl = nullptr;
  EXPECT_EQ(tbs_acl_decode(uint32_t(bytes.size()), bytes.data(), &acl), TBS_ST_ERROR);
  EXPECT_EQ(acl, nullptr);
  EXPECT_EQ(take(), "noname: Error: ACL identity's name must not be empty.\n");
}

TEST_F(AclTest, GenericMapsTravelAsFourWords) {
  tbs_acl_generic_map_t map = {1, 2, 3, 4};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_acl_generic_map_t(x, &map, 0); }),
            (Words{1, 2, 3, 4}));
  // Arrays rather than literals, because the map's members are pointers to non-const char.
  char read[] = "Read", a[] = "a";
  char *names[] = {a};
  tbs_acl_generic_child_map_t child = {};
  child.read = {read, 1, names};
  Words wire = encode([&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &child, 0); });
  // Four groups of name, count and array length. Read takes six words with its one name "a"; the
  // other three were left zeroed and take three words each, a null name and two zeros, for 15
  // words in all.
  EXPECT_EQ(wire, (Words{4, 0x52656164, 1, 1, 1, 0x61000000, kNull, 0, 0, kNull, 0, 0, kNull, 0,
                         0}));
  // Zeroed first, because XDR filters allocate for a null pointer but write through one that is
  // already set.
  tbs_acl_generic_child_map_t back = {};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_tbs_acl_generic_child_map_t(x, &back, 0); }));
  EXPECT_STREQ(back.read.name, "Read");
  ASSERT_EQ(back.read.count, 1);
  EXPECT_STREQ(back.read.names[0], "a");
  EXPECT_EQ(back.full.name, nullptr);
  tbs_acl_free_generic_child_map(&back);
}

}  // namespace tbs_acl_xdr_test
}  // namespace

namespace {
namespace tbs_acl_xdr_test {

// Entries are written and read in place where a memory stream hands out its buffer, and word
// by word where it cannot (a buffer that is not word-aligned): both give the same bytes and
// the same entries, for every form of identity and SID length, and refuse the same SIDs.
TEST_F(AclTest, EntriesInPlaceAndWordByWordAgree) {
  std::vector<tbs_acl_cooked_ent_t> entries;
  credutl_sid_t nt_sid = CREDUTL_SID_NOBODY;
  nt_sid.length = 2 + 16;
  nt_sid.type = CREDUTL_SID_TYPE_NT;
  // Sixteen different bytes, running 1, 18, 35 and so on; the last, 15 * 17 + 1 = 256, wraps to 0.
  // A byte that is swapped or dropped changes the result.
  for (int i = 0; i < 16; ++i) nt_sid.id[i] = uint8_t(i * 17 + 1);
  credutl_sid_t empty{};
  char domain[] = "Corp", role[] = "builders";
  // Each entry has a permission bit of its own, so a mix-up between entries cannot go unnoticed.
  entries.push_back({sid_id(TBS_ACL_ID_KIND_USER, unix_sid(7)), 0x1});
  entries.push_back({sid_id(TBS_ACL_ID_KIND_GROUP, nt_sid), 0x2});
  entries.push_back({sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY), 0x4});
  entries.push_back({sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, domain), 0x8});
  entries.push_back({sid_id(TBS_ACL_ID_KIND_ROLE, CREDUTL_SID_NOBODY, nullptr, role), 0x10});
  entries.push_back({sid_id(TBS_ACL_ID_KIND_USER, empty), 0x20});            // length 0
  entries.push_back({sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY), 0x40});  // no text
  entries.push_back({sid_id(tbs_acl_id_kind_t(99), unix_sid(8)), 0x80});     // unknown kind
  tbs_acl_cooked_info_t info = {uint32_t(entries.size()), uint32_t(entries.size()),
                                entries.data()};
  tbs_sid_acl_h_t made = nullptr;
  ASSERT_EQ(tbs_sid_acl_set_acl(&made, &info), 0);
  Sid acl(made);

  // Buffers at offset 0 (aligned) and 1 (not aligned).
  auto encode_at = [&](size_t offset, tbs_sid_acl_h_t h, std::string *out) {
    // The vector's storage is aligned for a word, so adding 1 guarantees a misaligned start. The
    // buffer grows by the offset to give the stream 4096 bytes in both cases.
    std::vector<char> buffer(4096 + offset);
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data() + offset, 4096, XDR_ENCODE);
    const bool ok = xdr_tbs_sid_acl_h_t(&xdrs, &h, 0);
    out->assign(buffer.data() + offset, xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return ok;
  };
  std::string in_place, by_words;
  ASSERT_TRUE(encode_at(0, acl.h, &in_place));
  ASSERT_TRUE(encode_at(1, acl.h, &by_words));
  EXPECT_EQ(in_place, by_words);
  // The user entry: kind, two null texts, the SID (7, 2, its bytes padded), the permissions.
  Words user = {TBS_ACL_ID_KIND_USER, kNull, kNull};
  for (uint32_t w : unix_sid_words(7)) user.push_back(w);
  user.push_back(1);
  // The 8 bytes skipped are the presence marker and the entry count. The user entry is 32 bytes:
  // three words, four of SID and one of permissions.
  EXPECT_EQ(words_of(in_place.data() + 8, 32), user);

  for (size_t offset : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(offset);
    std::vector<char> buffer(in_place.size() + offset);
    memcpy(buffer.data() + offset, in_place.data(), in_place.size());
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data() + offset, u_int(in_place.size()), XDR_DECODE);
    tbs_sid_acl_h_t back = nullptr;
    ASSERT_TRUE(xdr_tbs_sid_acl_h_t(&xdrs, &back, 0));
    Sid owned(back);
    EXPECT_EQ(xdr_getpos(&xdrs), in_place.size());
    xdr_destroy(&xdrs);
    ASSERT_EQ(tbs_sid_acl_num_entries(owned.h), int(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      const tbs_acl_cooked_ent_t &e = owned.h->cooked->entries[i];
      EXPECT_EQ(e.id.kind, entries[i].id.kind);
      EXPECT_EQ(e.perms, entries[i].perms);
      // The whole struct is compared, including the id bytes beyond the SID's length, so decoding
      // must leave those the same as in the ACL that was encoded.
      EXPECT_EQ(memcmp(&e.id.sid, &acl.h->cooked->entries[i].id.sid, sizeof e.id.sid), 0);
      // Entry 6 is a domain as well but was made without a text, so only entry 3 may come back
      // with one.
      const bool domain_text = e.id.kind == TBS_ACL_ID_KIND_DOMAIN && i == 3;
      const bool role_text = e.id.kind == TBS_ACL_ID_KIND_ROLE;
      EXPECT_EQ(e.id.domain == nullptr, !domain_text);
      EXPECT_EQ(e.id.name == nullptr, !role_text);
    }
    std::string again;
    ASSERT_TRUE(encode_at(offset, owned.h, &again));
    EXPECT_EQ(again, in_place);
  }

  // A SID length the filter refuses fails both ways, and so does its decoding.
  acl.h->cooked->entries[0].id.sid.length = CREDUTL_SID_SIZE + 1;
  std::string refused;
  EXPECT_FALSE(encode_at(0, acl.h, &refused));
  EXPECT_FALSE(encode_at(1, acl.h, &refused));
  acl.h->cooked->entries[0].id.sid.length = 7;
  std::string forged = in_place;
  // Byte 23 is the low byte of the length word: 8 bytes of header, 12 for the kind and two null
  // texts, then three high bytes that stay 0.
  forged[8 + 12 + 3] = char(CREDUTL_SID_SIZE + 1);  // the user's SID length word
  for (size_t offset : {size_t(0), size_t(1)}) {
    std::vector<char> buffer(forged.size() + offset);
    memcpy(buffer.data() + offset, forged.data(), forged.size());
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data() + offset, u_int(forged.size()), XDR_DECODE);
    tbs_sid_acl_h_t back = nullptr;
    EXPECT_FALSE(xdr_tbs_sid_acl_h_t(&xdrs, &back, 0)) << offset;
    // The bad SID is in the first of eight entries; a failed decode must hand out no partly built
    // ACL.
    EXPECT_EQ(back, nullptr);
    xdr_destroy(&xdrs);
  }
  EXPECT_EQ(take(), "");
}

}  // namespace tbs_acl_xdr_test
}  // namespace
