// The view protocol's records byte for byte on memory streams (golden bytes written from the
// record tables), the directory replies against the caller's buffer, the procedure chooser and
// the message tables.
#include "view/clnt/view_xdr.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_proc.h"
#include "xdr_bytes.h"

namespace {

using namespace viewtest::xdr;

// A SID with four id bytes. Its length field is 6, so the length counts two more than the id
// bytes.
credutl_sid_t nt_sid() {
  credutl_sid_t s{};
  s.length = 6;
  s.type = CREDUTL_SID_TYPE_NT;
  const uint8_t id[4] = {1, 2, 3, 4};
  std::memcpy(s.id, id, 4);
  return s;
}
// Length 6 and type 3 go as words, then the four id bytes as they are.
const Bytes kNtSidWire = cat({words({6, 3}), Bytes{1, 2, 3, 4}});
// The don't-care SID has length 2, which by the same rule leaves no id bytes, so two words are the
// whole of it.
const Bytes kDontCareWire = words({2, 1});

// The id is held in 64 bits but travels as a signed 32-bit word. 0x7FFFFFFF is the largest that
// fits, 0x80000000 is one too many and must fail to encode instead of turning negative, and -1
// goes as 0xFFFFFFFF.
TEST(ViewXdr, HeaderClientIdIsOneSignedInt) {
  struct Case {
    int64_t id;
    bool encodes;
    uint32_t wire;
  } cases[] = {{0x7FFFFFFF, true, 0x7FFFFFFF}, {0x80000000LL, false, 0}, {-1, true, 0xFFFFFFFF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    view_hdr_req_t h{};
    h.client_id = c.id;
    h.xid = 5;
    h.view_uuid = sample_uuid();
    h.bhandle = {7, 8};
    bool ok = false;
    const Bytes got = encode(xdr_view_hdr_req_t, &h, &ok);
    EXPECT_EQ(ok, c.encodes);
    // After a refused encode there are no bytes worth comparing; the wire value in that row is a
    // filler.
    if (!c.encodes) continue;
    EXPECT_EQ(got, cat({words({c.wire, 5}), kUuidWire, words({7, 8})}));
    view_hdr_req_t back{};
    ASSERT_TRUE(decode(xdr_view_hdr_req_t, got, &back));
    EXPECT_EQ(back.client_id, c.id);  // sign-extended
  }
}

TEST(ViewXdr, SetAttributesSendOwnerAndGroupOnlyWhenAsked) {
  struct Case {
    const char *name;
    // Bit 0x4 asks for the owner and bit 0x8 for the group. A SID that is not asked for still
    // takes its place on the wire as the don't-care value, so the fields behind it are found
    // without looking at the mask.
    uint32_t mask;
    Bytes owner, group;
  } cases[] = {{"mask 0", 0, kDontCareWire, kDontCareWire},
               {"owner only", 0x4, kNtSidWire, kDontCareWire},
               {"group only", 0x8, kDontCareWire, kNtSidWire},
               {"both", 0xC, kNtSidWire, kNtSidWire}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    view_set_attr_t a{};
    a.mask = c.mask;
    a.value1 = 0x11;
    a.value2 = 0x22;
    // Both SIDs are filled in for each case, so a don't-care on the wire can come only from the
    // mask.
    a.owner = nt_sid();
    a.group = nt_sid();
    // 2^32 + 2 needs both halves: the low word 2 is sent first and then the high word 1, hence
    // words({2, 1}) in the expected bytes. XDR's own 64-bit integers put the high word first, so
    // the standard filter for them would not match.
    a.size = (int64_t(1) << 32) + 2;
    a.time1 = {100, 200};
    a.time2 = {300, 400};
    const Bytes want = cat({words({c.mask, 0x11, 0x22}), c.owner, c.group, words({2, 1}),
                            words({100, 200, 300, 400})});
    EXPECT_EQ(encode(xdr_view_set_attr_t, &a), want);
    view_set_attr_t back{};
    ASSERT_TRUE(decode(xdr_view_set_attr_t, want, &back));
    EXPECT_EQ(back.size, (int64_t(1) << 32) + 2);
  }
}

TEST(ViewXdr, FileStatusAndItsProtocolEightForm) {
  view_vstat_v8_t v8{};
  v8.fstat.type = 2;
  v8.fstat.mode = 0755;
  v8.fstat.nlink = 3;
  v8.fstat.usid = CREDUTL_SID_DONTCARE;
  v8.fstat.gsid = CREDUTL_SID_DONTCARE;
  v8.fstat.size = 10;
  v8.fstat.ino = 9;
  v8.mtype = 4;
  tbs_uuid_t u = sample_uuid();
  // The oid is copied as raw memory from the sample uuid, and its wire form is then the same as
  // the uuid's.
  std::memcpy(&v8.elem_oid, &u, sizeof u);
  v8.obj_time = {50, 60};
  // type, mode, links, role-map dbid, owner, group, size low/high, inode, four times.
  const Bytes fstat = cat({words({2, 0755, 3, 0}), kDontCareWire, kDontCareWire,
                           words({10, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0})});
  const Bytes zero_oid = words({0, 0, 0, 0});
  // The second oid was never set, so it goes as zeros between the first one and the object time.
  const Bytes want = cat({fstat, words({4}), kUuidWire, zero_oid, words({50, 60})});
  EXPECT_EQ(encode(xdr_view_vstat_v8_t, &v8), want);

  view_vstat_t wide{};
  // The further fields are filled with junk first, so the zeros expected below prove that widen()
  // clears them and does not merely leave them alone.
  std::memset(&wide.further_oid, 0xAB, sizeof wide.further_oid);
  wide.further_time = {1, 1};
  view::widen(v8, &wide);
  // The wide form is the protocol 8 form with one more oid and one more time at the end, so the
  // earlier bytes stay identical.
  EXPECT_EQ(encode(xdr_view_vstat_t, &wide), cat({want, zero_oid, words({0, 0})}));
}

// These records hold no pointers, so running their filters in free mode must change nothing. That
// lets code free a record without knowing whether it owns storage.
TEST(ViewXdr, RecordsWithoutStorageFreeNothing) {
  view_fhandle_t fh{sample_uuid(), {1, 2, 3, 4, 5}};
  view_bhandle_t bh{6, 7};
  view_hdr_req_t req{1, 2, sample_uuid(), {3, 4}};
  view_hdr_reply_t rep{5, 6};
  view_set_attr_t sa{};
  sa.owner = nt_sid();
  // Copies taken before freeing, to compare against afterwards.
  const view_fhandle_t fh0 = fh;
  const view_set_attr_t sa0 = sa;
  free_with(xdr_view_fhandle_t, &fh);
  free_with(xdr_view_bhandle_t, &bh);
  free_with(xdr_view_hdr_req_t, &req);
  free_with(xdr_view_hdr_reply_t, &rep);
  free_with(xdr_view_set_attr_t, &sa);
  EXPECT_EQ(std::memcmp(&fh, &fh0, sizeof fh), 0);
  EXPECT_EQ(bh.word1, 6u);
  EXPECT_EQ(req.client_id, 1);
  EXPECT_EQ(req.xid, 2u);
  EXPECT_EQ(req.bhandle.word2, 4u);
  EXPECT_EQ(rep.status, 6);
  EXPECT_EQ(std::memcmp(&sa, &sa0, sizeof sa), 0);
}

TEST(ViewXdr, RepliesCarryTheirFieldsOnSuccessOnly) {
  // With a failed status the reply ends after its two header words, and the attributes are not
  // sent.
  view_dir_reply_t r{};
  r.hdr = {3, 1002};
  EXPECT_EQ(encode(xdr_view_dir_reply_t, &r), words({3, 1002}));
  // The lookup's name state travels whatever the status; the rest stays as it was.
  view_lookup_reply_t l{};
  // Marker values: the filter must not touch these fields when the status is a failure, so they
  // have to survive the decode.
  l.word = 0x5A5A;
  l.flag = 7;
  ASSERT_TRUE(decode(xdr_view_lookup_reply_t, words({9, 1052, 0x44}), &l));
  EXPECT_EQ(l.hdr.status, 1052);
  EXPECT_EQ(l.name_state, 0x44u);
  EXPECT_EQ(l.word, 0x5A5Au);
  EXPECT_EQ(l.flag, 7);
  // Access denied to getattr: the name state alone.
  view_getattr_reply_t g{};
  // TBS_ST_EACCES is the 1063 in the bytes below. The test goes both ways, because encoder and
  // decoder must agree that one more word follows this status.
  g.hdr = {4, TBS_ST_EACCES};
  g.name_state = 0x12;
  EXPECT_EQ(encode(xdr_view_getattr_reply_t, &g), words({4, 1063, 0x12}));
  view_getattr_reply_t gb{};
  ASSERT_TRUE(decode(xdr_view_getattr_reply_t, words({4, 1063, 0x12}), &gb));
  EXPECT_EQ(gb.name_state, 0x12u);
  // The property value too.
  view_getprop_reply_t p{};
  // The third word is the property value. If the decoder skipped it on failure it would stop a
  // word short of what the encoder sends.
  ASSERT_TRUE(decode(xdr_view_getprop_reply_t, words({1, 1007, 0}), &p));
  EXPECT_EQ(p.hdr.status, TBS_ST_VERSION_MISMATCH);
}

TEST(ViewXdr, ContactRecords) {
  view_contact_req_t q{};
  q.hdr.client_id = 1;
  q.hdr.xid = 2;
  q.hdr.view_uuid = sample_uuid();
  q.protocol = VIEW_PROTOCOL;
  // The handle was left zero, so the last three words are its two zeros and then VIEW_PROTOCOL,
  // which is 9.
  EXPECT_EQ(encode(xdr_view_contact_req_t, &q), cat({words({1, 2}), kUuidWire, words({0, 0, 9})}));
  view_contact_reply_t r{};
  // The status is a failure, yet the protocol level and the server's uuid still follow it. A
  // client can thus learn from a refusal that the server speaks level 8.
  ASSERT_TRUE(decode(xdr_view_contact_reply_t, cat({words({2, 1063, 8}), kUuidWire}), &r));
  EXPECT_EQ(r.hdr.status, TBS_ST_EACCES);
  EXPECT_EQ(r.protocol, 8u);
  EXPECT_TRUE(tbs_uuid_eq(&r.server_uuid, &q.hdr.view_uuid));
}

// The first two uuid lists share one count, which goes ahead of each; the record follows the
// third list as format, length, then the bytes as a counted block.
TEST(ViewXdr, ConfigurationRecordSaveSendsThePairCountTwice) {
  tbs_uuid_t a = sample_uuid(), b = sample_uuid();
  char bytes[] = "abc";
  view_cr_save_req_t q{};
  q.hdr.client_id = 1;
  q.hdr.xid = 2;
  q.hdr.view_uuid = sample_uuid();
  // One count covers both uuids_a and uuids_b, so the two arrays must have the same length;
  // uuids_c has a count of its own.
  q.count_ab = 1;
  q.uuids_a = &a;
  q.uuids_b = &b;
  q.count_c = 0;
  q.cr = {TBS_CR_COMPRESSED_CURR_FORMAT, 3, bytes};
  const Bytes hdr = cat({words({1, 2}), kUuidWire, words({0, 0})});
  // The closing words 1, 3, 3 are the format, the record's length and the count of the byte block.
  // The length is sent twice because the block carries its own count.
  EXPECT_EQ(encode(xdr_view_cr_save_req_t, &q),
            cat({hdr, words({1}), kUuidWire, words({1}), kUuidWire, words({0}),
                 words({1, 3, 3}), text("abc")}));
  // A second list of another length does not decode.
  view_cr_save_req_t back{};
  // The first list claims one uuid and the second two. The record has a single field for both
  // counts, so the decoder can only refuse the mismatch.
  EXPECT_FALSE(decode(xdr_view_cr_save_req_t,
                      cat({hdr, words({1}), kUuidWire, words({2}), kUuidWire, kUuidWire,
                           words({0, 1, 0, 0})}),
                      &back));
  // The first list was already read when the decode failed, so the partly filled record is still
  // passed to the free filter.
  free_with(xdr_view_cr_save_req_t, &back);
}

TEST(ViewXdr, PathTextsIntoTheCallersBufferMustFit) {
  // After the header the length 10 appears twice: once as a field of the reply and once as the
  // text's own count.
  const Bytes wire = cat({words({0, 0, 10, 10}), text("a/b/c/d/ef")});
  struct Case {
    // Ten characters and a terminating zero need 11 bytes, so a capacity of 10 is refused rather
    // than cutting the text short.
    uint32_t cap;
    bool ok;
  } cases[] = {{10, false}, {11, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap);
    char buf[16];
    // The array is longer than either capacity and filled with a marker, so a write past the
    // capacity can be seen at buf[cap].
    std::memset(buf, 'x', sizeof buf);
    view_readlink_reply_t r{};
    r.text = buf;
    r.text_cap = c.cap;
    EXPECT_EQ(decode(xdr_view_readlink_reply_t, wire, &r), c.ok);
    if (c.ok) {
      EXPECT_STREQ(buf, "a\\b\\c\\d\\ef");
    }
    EXPECT_EQ(buf[c.cap], 'x');  // nothing beyond the capacity
    free_with(xdr_view_readlink_reply_t, &r);
    // Freeing must leave a buffer it did not allocate in place, with the pointer still set.
    EXPECT_EQ(r.text, buf);
  }
  // Without a buffer the text is the decode's, released by freeing.
  view_readlink_reply_t r{};
  // With no buffer set, the same bytes decode into allocated storage, and text_cap plays no part.
  ASSERT_TRUE(decode(xdr_view_readlink_reply_t, wire, &r));
  EXPECT_STREQ(r.text, "a\\b\\c\\d\\ef");
  free_with(xdr_view_readlink_reply_t, &r);
  EXPECT_EQ(r.text, nullptr);
}

// Wire entries of the plain and extended listings.
Bytes plain_entry(const std::string &name, uint32_t fileno, uint32_t offset) {
  // The name's length comes first in an entry. A zero in that place ends the list, and the word
  // after it is the end-of-directory flag.
  return cat({words({uint32_t(name.size())}), text(name), words({fileno, offset, 0})});
}
// The extended form begins like the plain one and then adds two words and two uuids, each uuid
// followed by a word. The values all differ, so the test can tell which one landed at which
// offset.
Bytes ext_entry(const std::string &name, uint32_t fileno, uint32_t offset) {
  return cat({words({uint32_t(name.size())}), text(name), words({fileno, offset, 0, 0x77, 0x66}),
              kUuidWire, words({5}), kUuidWire, words({6})});
}

// Copied with memcpy because the position in a char buffer need not be aligned for a direct 32-bit
// read.
uint32_t u32_at(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t u16_at(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

TEST(ViewXdr, ReaddirStopsAtTheFirstEntryThatDoesNotFit) {
  const Bytes plain = cat({words({1, 0}), plain_entry("a", 11, 100), plain_entry("bb", 12, 200),
                           plain_entry("ccc", 13, 300), words({0, 1})});
  // The array is larger than the 32 bytes announced in buf_size, and the filter may go by buf_size
  // alone.
  char buf[40];
  view_readdir_reply_t r{};
  r.buf = buf;
  // A record is 12 bytes of fields, the name and its zero, rounded up to four. Names of 1, 2 and 3
  // bytes all give 16, so the third record would need 48.
  r.buf_size = 32;  // two entries of (n + 16) & ~3 = 16 bytes
  ASSERT_TRUE(decode(xdr_view_readdir_reply_t, plain, &r));
  EXPECT_EQ(r.nbytes, 32u);
  // The wire says the directory ends here, but the third entry was left out, so the flag must be
  // false. Otherwise the caller would stop and never see "ccc".
  EXPECT_FALSE(r.eof);
  // The offset of the last entry taken is where the next request continues, so it must be 200 and
  // not the 300 of the entry left behind.
  EXPECT_EQ(r.last_offset, 200);
  EXPECT_EQ(u32_at(buf), 11u);
  // In memory the file number is at 0, the offset at 4, the record length at 8, the name length at
  // 10 and the name at 12. Readers step from one record to the next by the record length.
  EXPECT_EQ(u16_at(buf + 8), 16);
  EXPECT_EQ(u16_at(buf + 10), 1);
  EXPECT_STREQ(buf + 12, "a");
  EXPECT_EQ(u32_at(buf + 16 + 4), 200u);
  EXPECT_STREQ(buf + 16 + 12, "bb");

  // Room for all three: the end of the directory arrives.
  view_readdir_reply_t all{};
  // No buffer is set here, so the filter allocates one of buf_size bytes and marks it with
  // buf_heap, which tells the free that it may release it.
  all.buf_size = 48;
  ASSERT_TRUE(decode(xdr_view_readdir_reply_t, plain, &all));
  EXPECT_TRUE(all.buf_heap);
  EXPECT_EQ(all.nbytes, 48u);
  EXPECT_TRUE(all.eof);
  EXPECT_EQ(all.last_offset, 300);
  free_with(xdr_view_readdir_reply_t, &all);
  EXPECT_EQ(all.buf, nullptr);

  const Bytes ext = cat({words({1, 0}), ext_entry("a", 11, 100), ext_entry("bb", 12, 200),
                         ext_entry("ccc", 13, 300), words({0, 1})});
  char ebuf[200];
  view_readdir_ext_reply_t e{};
  e.buf = ebuf;
  // The extended name starts at 58, so a record takes 58 + n + 1 rounded up to four: 63 becomes 60
  // after masking for "a", and 64 stays 64 for "bb". The sum is exactly the two records, which
  // leaves no room for "ccc".
  e.buf_size = 60 + 64;  // (n + 62) & ~3 for names of 1 and 2 bytes
  ASSERT_TRUE(decode(xdr_view_readdir_ext_reply_t, ext, &e));
  EXPECT_EQ(e.nbytes, 124u);
  EXPECT_FALSE(e.eof);
  EXPECT_EQ(e.last_offset, 200);
  // The two added words are at 8 and 12. The gaps from 16 to 32 and from 36 to 52 hold the uuids,
  // each followed by its word, and the name length is at 56.
  EXPECT_EQ(u32_at(ebuf + 8), 0x77u);
  EXPECT_EQ(u32_at(ebuf + 12), 0x66u);
  EXPECT_EQ(u32_at(ebuf + 32), 5u);
  EXPECT_EQ(u32_at(ebuf + 52), 6u);
  EXPECT_EQ(u16_at(ebuf + 56), 1);
  EXPECT_STREQ(ebuf + 58, "a");
  EXPECT_STREQ(ebuf + 60 + 58, "bb");
}

// A batch that ends on an entry before any was taken brings nothing and never the end of the
// directory, so a caller reading on would ask for the same offset for ever: it fails to decode
// (the call fails), and a buffer the filter allocated is given back.  An entry that cannot fit
// after others were taken still ends the batch with those.
TEST(ViewXdr, ReaddirThatTakesNoEntryFails) {
  const Bytes head = words({1, 0});
  // The flag says the directory ends here, so a false eof in the results comes from the filter and
  // not from the wire.
  const Bytes tail = words({0, 1});
  // The sizes sit at the edges: "abcd" needs (4 + 16) & ~3 = 20 bytes and gets 16, and an extended
  // "a" needs 60 and gets 59. A length of 0xFFFFFFF0 plus 16 is 0 in 32 bits, so a size worked out
  // before the length is checked would seem to fit.
  struct Case {
    const char *name;
    bool ext;
    Bytes wire;
    uint32_t buf_size;
    bool own_buffer;  // the caller's buffer, else one the filter allocates
    bool ok;
    uint32_t nbytes;
  } cases[] = {
      {"plain entry larger than the buffer", false, cat({head, plain_entry("abcd", 1, 10), tail}),
       16, true, false, 0},
      {"plain entry, no buffer room at all", false, cat({head, plain_entry("a", 1, 10), tail}), 0,
       true, false, 0},
      {"plain name length beyond 16 bits", false, cat({head, words({0x10000})}), 256, false, false,
       0},
      {"plain name length near 2^32", false, cat({head, words({0xFFFFFFF0u})}), 256, false, false,
       0},
      {"extended entry larger than the buffer", true, cat({head, ext_entry("a", 1, 10), tail}),
       59, false, false, 0},
      {"extended name length beyond 16 bits", true, cat({head, words({0xFFFFu})}), 256, true,
       false, 0},
      {"an entry taken, then one too long", false,
       cat({head, plain_entry("a", 1, 10), words({0xFFFFFFF0u})}), 256, true, true, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[256];
    // One record type serves both listings; only the filter chosen below differs.
    view_readdir_reply_t r{};
    r.buf = c.own_buffer ? buf : nullptr;
    r.buf_size = c.buf_size;
    const bool ok = c.ext ? decode(xdr_view_readdir_ext_reply_t, c.wire, &r)
                          : decode(xdr_view_readdir_reply_t, c.wire, &r);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(r.nbytes, c.nbytes);
    EXPECT_FALSE(r.eof);
    if (c.own_buffer) {
      EXPECT_EQ(r.buf, buf);
    } else if (!c.ok) {
      // A buffer allocated before the failure must already be released and its flag cleared, so
      // the caller has nothing left to clean up.
      EXPECT_EQ(r.buf, nullptr);
      EXPECT_FALSE(r.buf_heap);
    }
    // The plain filter frees the extended results too. In the caller's-buffer cases it must leave
    // buf alone, since that is a local array.
    free_with(xdr_view_readdir_reply_t, &r);
  }
}

TEST(ViewXdr, ReaddirEncodingKeepsWithinTheReplyBudget) {
  // 600 plain entries of 8-byte names, 24 wire bytes each: 364 and the closing words make 8744.
  std::vector<char> buf(600 * 24);
  // The records are written by hand in the layout the decoder produces. Eight-byte names give (8 +
  // 16) & ~3 = 24, so the records follow each other without gaps.
  for (int i = 0; i < 600; ++i) {
    char *e = buf.data() + i * 24;
    const uint32_t fileno = uint32_t(i), offset = uint32_t(i + 1);
    const uint16_t reclen = 24, n = 8;
    std::memcpy(e, &fileno, 4);
    std::memcpy(e + 4, &offset, 4);
    std::memcpy(e + 8, &reclen, 2);
    std::memcpy(e + 10, &n, 2);
    // Seven digits behind the "n" make exactly eight characters, and the limit of 9 leaves room
    // for the terminating zero.
    std::snprintf(e + 12, 9, "n%07d", i);
  }
  view_readdir_reply_t r{};
  r.hdr = {1, 0};
  r.buf = buf.data();
  // nbytes tells the encoder how much of the buffer holds records; buf_size is only the room
  // available.
  r.buf_size = r.nbytes = uint32_t(buf.size());
  r.eof = TRUE;
  const Bytes wire = encode(xdr_view_readdir_reply_t, &r);
  // 8 header bytes, 364 entries of 24 bytes and 8 closing bytes make 8752 of the 600 records
  // offered.
  ASSERT_EQ(wire.size(), 8 + 364 * 24 + 8u);
  // The budget does not cover the reply header, so its 8 bytes are taken off first, which leaves
  // 8744.
  EXPECT_LE(wire.size() - 8, size_t(VIEW_DIR_ENCODE_LIMIT));
  // eof was set to TRUE above, but entries were left out, so the encoder must send false or the
  // client would take the listing as complete.
  EXPECT_EQ(Bytes(wire.end() - 8, wire.end()), words({0, 0}));  // end false

  // A record length short of its name is refused.
  uint16_t short_len = 16;
  // The first record now claims 16 bytes, while its fields, name and terminating zero need 21.
  // Stepping on by 16 would read the next record from the middle of this name.
  std::memcpy(buf.data() + 8, &short_len, 2);
  bool ok = true;
  encode(xdr_view_readdir_reply_t, &r, &ok);
  EXPECT_FALSE(ok);
}

TEST(ViewProc, ChooserFollowsTheProcedureTable) {
  struct Row {
    const char *op;
    // The procedure numbers for protocol levels 8 and 9 and for the v9plus form; 0 in the last
    // column means the operation has no such form.
    uint32_t p8, p9, v9plus;
  } rows[] = {
      {"view_setattr", 3, 109, 0},       {"view_create", 4, 110, 0},
      {"view_remove", 5, 111, 0},        {"view_rename", 6, 114, 0},
      {"view_symlink", 7, 116, 0},       {"view_mkdir", 8, 112, 0},
      {"view_rmdir", 9, 113, 0},         {"view_change_oid", 13, 118, 0},
      {"view_revalidate", 16, 106, 0},   {"view_change_mtype", 18, 117, 0},
      {"view_link", 20, 115, 0},         {"view_getattr", 22, 108, 131},
      {"view_replica_root_ext", 23, 105, 124}, {"view_wink", 28, 123, 0},
      {"view_find_oid", 34, 120, 0},     {"view_statistics", 60, 122, 0},
      {"view_lookup", 100, 107, 0},      {"view_lookup_ext", 101, 121, 132},
      {"view_ws_load_one_object_ext", 92, 92, 125}, {"view_ws_load_one_slink", 93, 93, 126},
      {"view_ws_begin_load_session", 72, 72, 127}, {"view_ws_get_unvisited_wsos", 77, 77, 133},
  };
  // This must stop the test on a mismatch, because the loop uses the same index for both tables.
  ASSERT_EQ(view::kProcCount, sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < view::kProcCount; ++i) {
    const Row &want = rows[i];
    const view::ProcRow &row = view::kProcs[i];
    SCOPED_TRACE(want.op);
    EXPECT_STREQ(row.op, want.op);
    // The second argument says whether the view is automatic and the third is the protocol level,
    // so the four calls cover each pairing.
    const view::Choice p8 = view::choose(row, false, 8), p9 = view::choose(row, false, 9),
                       a8 = view::choose(row, true, 8), a9 = view::choose(row, true, 9);
    EXPECT_EQ(p8.proc, want.p8);
    EXPECT_TRUE(p8.form == view::Form::p8);
    EXPECT_EQ(p9.proc, want.p9);
    EXPECT_TRUE(p9.form == view::Form::p9);
    if (want.v9plus != 0) {
      // Where the form exists it wins over the level: view_getattr gives 131 for an automatic view
      // at level 8 as well as 9, but 22 and 108 for other views.
      EXPECT_EQ(a8.proc, want.v9plus);
      EXPECT_EQ(a9.proc, want.v9plus);
      EXPECT_TRUE(a9.form == view::Form::v9plus);
    } else {
      EXPECT_EQ(a8.proc, want.p8);  // an automatic view without that form follows the level
      EXPECT_EQ(a9.proc, want.p9);
    }
    // A number the chooser hands out must also be known to proc_in_use(), or the two tables have
    // drifted apart.
    for (uint32_t p : {p8.proc, p9.proc, a9.proc}) EXPECT_TRUE(view::proc_in_use(p)) << p;
  }
  for (uint32_t unused : {0u, 11u, 21u, 24u, 33u, 135u}) EXPECT_FALSE(view::proc_in_use(unused));
}

// Ids and texts are parallel arrays, searched from the front. An unknown id gives null, which
// EXPECT_STREQ reports as a mismatch instead of crashing.
const char *text_of(const imsg_msg_table_t *t, int id) {
  for (int i = 0; i < t->count; ++i)
    if (t->ids[i] == id) return t->texts[i];
  return nullptr;
}

TEST(ViewMsgs, TablesHoldTheirTextsAtTheirIds) {
  struct Table {
    const imsg_msg_table_t *t;
    const char *subsystem;
    int set, count;
  } tables[] = {{_view_view_msg_table_adr(), "view", 48, 446},
                {_raima_db_view_msg_table_adr(), "view/raima", 49, 94},
                {_view_sr_view_msg_table_adr(), "view_sr", 20, 12}};
  for (const Table &c : tables) {
    SCOPED_TRACE(c.subsystem);
    EXPECT_STREQ(c.t->library, "view_lib");
    EXPECT_STREQ(c.t->subsystem, c.subsystem);
    EXPECT_EQ(c.t->set, c.set);
    ASSERT_EQ(c.t->count, c.count);
    // Ids must rise strictly, which also rules out duplicates. An id is not an index: the first
    // table has 446 entries but holds id 509.
    for (int i = 1; i < c.t->count; ++i) EXPECT_LT(c.t->ids[i - 1], c.t->ids[i]);
  }
  const imsg_msg_table_t *v = _view_view_msg_table_adr();
  struct Text {
    int id;
    const char *text;
  } texts[] = {
      {93, "Unable to malloc storage.\n"},
      {145, "Connected to wrong view_server '%s'\n"},
      {149, "See view server error log and/or look for view_server problem on host %s\n"},
      {150, "Timed out trying to start view_server for view %s:%s\n"},
      {187, "Unable to get view tag registry information for view \"%s\": %s\n"},
      {232, "Unable to find view by uuid:%s, last known at \"%s:%s\".\n"},
      {409, "View tag \"%s\": %s\n"},
      {410, "Error trying to contact view_server for view %s:%s: %s\n"},
      {422, "Additional information may be available in the admin server log on host \"%s\".\n"},
      {423, "Unable to get info for view \"%s\" on host \"%s\": %s\n"},
      {424, "Unable to verify view storage path \"%s\" on host \"%s\": %s\n"},
      {425, "Unable to verify view storage path \"%s\" on local host: %s\n"},
      {426, "Unable to get info for view \"%s\" on local host: %s\n"},
      {445, "**unknown view storage item (%ld)**"},
      {446, "Could not get pathname for storage item %d (%s).\n"},
      {449, "Unexpected error, remote info system called with unknown data type \"%s\".\n"},
      {472, "view client name cache already initialized (%s)\n"},
      {473, "view client name cache hash table creation failed (%s).\n"},
      {509, "socket: %s (%d)\n"},
  };
  // These texts are format strings, so the order and type of their placeholders are part of what
  // callers depend on. A changed conversion would no longer match the arguments passed with it.
  for (const Text &t : texts) EXPECT_STREQ(text_of(v, t.id), t.text) << t.id;
  EXPECT_STREQ(text_of(_raima_db_view_msg_table_adr(), 12), "Link of %s in dbid 0x%lx failed: %s\n");
  EXPECT_STREQ(text_of(_view_sr_view_msg_table_adr(), 1), "Usage: %s <view-tag> vob-tag ...\n");
  EXPECT_STREQ(text_of(_view_sr_view_msg_table_adr(), 2), "Switch replica:%s\n    to replica:%s\n");
}

}  // namespace
