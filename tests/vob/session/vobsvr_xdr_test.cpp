// The vob server protocol's records byte for byte on memory streams (golden bytes written from
// the record layouts), their bounds, and the bodies that travel only on success.
#include "vob/session/vobsvr_xdr.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/stg.h"
#include "vob/session/vobsvr_msgs.h"
#include "xdr_bytes.h"

namespace {
namespace vobsvr_xdr_test {

using namespace viewtest::xdr;

// The length counts two bytes more than the id holds, so sid(6, 1) fills the id with 1, 2, 3, 4. A
// length of 1 fills nothing, and a long one stops at the end of the id array, so the helper can
// also build the out-of-range SIDs that the bounds test needs.
credutl_sid_t sid(int length, uint8_t fill) {
  credutl_sid_t s{};
  s.length = uint8_t(length);
  s.type = CREDUTL_SID_TYPE_NT;
  for (int i = 0; i + 2 < length && i < CREDUTL_SID_MAX_ID_BYTES; ++i) s.id[i] = uint8_t(fill + i);
  return s;
}

// An owner of user, group and one more group, each a SID of 6 bytes, and its wire form.
credutl_sid_credentials_t owner() {
  credutl_sid_credentials_t c{};
  c.usid = sid(6, 1);
  c.gsid = sid(6, 5);
  c.ngroups = 1;
  c.groups[0] = sid(6, 9);
  return c;
}
// Each SID is a length word, a type word and then its id bytes, four of them here. The lone word 1
// between the second and third SID is the group count, so it has to agree with ngroups in owner().
const Bytes kOwnerWire = cat({words({6, 3}), Bytes{1, 2, 3, 4}, words({6, 3}), Bytes{5, 6, 7, 8},
                              words({1}), words({6, 3}), Bytes{9, 10, 11, 12}});

vobsvr_hdr_req_t header() {
  vobsvr_hdr_req_t h{};
  h.client_id = -5;
  h.xid = 7;
  h.vob_uuid = sample_uuid();
  return h;
}
// The client id is -5 in two's complement, 0xFFFFFFFB, sent high byte first. The transaction
// number 7 follows as a second word, then the uuid.
const Bytes kHeaderWire = cat({Bytes{0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 7}, kUuidWire});

TEST(VobsvrXdr, RequestHeaderCarriesClientIdXidAndUuid) {
  vobsvr_null_req_t h = header();
  EXPECT_EQ(encode(xdr_vobsvr_hdr_req_t, &h), kHeaderWire);
  // The null request adds nothing to the header, so both filters must give the same bytes.
  EXPECT_EQ(encode(xdr_vobsvr_null_req_t, &h), kHeaderWire);
  vobsvr_hdr_req_t back{};
  ASSERT_TRUE(decode(xdr_vobsvr_hdr_req_t, kHeaderWire, &back));
  EXPECT_EQ(back.client_id, -5);
  EXPECT_EQ(back.xid, 7u);
  EXPECT_TRUE(tbs_uuid_eq(&back.vob_uuid, &h.vob_uuid));
  // A client id that does not fit one XDR int does not encode.
  h.client_id = int64_t(1) << 33;
  // Starts as true so that the false expected below can only come from the encode itself.
  bool ok = true;
  encode(xdr_vobsvr_null_req_t, &h, &ok);
  EXPECT_FALSE(ok);
}

TEST(VobsvrXdr, PathnamesTravelWithSlashes) {
  vobsvr_remove_container_req_t q{};
  q.hdr = header();
  // In memory the separator is a backslash, on the wire a slash. The expected bytes are the length
  // 3, the characters 0x61 0x2F 0x62 and one zero byte that pads the string to a multiple of four,
  // as XDR requires.
  char path[] = "a\\b";
  q.pname = path;
  const Bytes want = cat({kHeaderWire, Bytes{0, 0, 0, 3, 0x61, 0x2F, 0x62, 0}});
  EXPECT_EQ(encode(xdr_vobsvr_remove_container_req_t, &q), want);
  vobsvr_remove_container_req_t back{};
  ASSERT_TRUE(decode(xdr_vobsvr_remove_container_req_t, want, &back));
  EXPECT_STREQ(back.pname, "a\\b");
  // Decoding allocated the pathname, so the record is released through the same filter. The
  // pointer must be null afterwards, which keeps a second release from touching freed memory.
  free_with(xdr_vobsvr_remove_container_req_t, &back);
  EXPECT_EQ(back.pname, nullptr);
}

TEST(VobsvrXdr, CreateContainerRequestGolden) {
  vobsvr_create_container_req_t q{};
  q.hdr = header();
  char path[] = "s\\c";
  q.pname = path;
  q.flag = 1;
  q.owner = owner();
  q.ftype = 2;
  q.mode = 0755;
  q.capacity = VOBSVR_PNAME_CAPACITY;
  // Fields follow in the order pathname, flag, owner, ftype, mode, capacity. The literal 1024 pins
  // the value of VOBSVR_PNAME_CAPACITY too, so changing that constant breaks this test.
  const Bytes want = cat({kHeaderWire, words({3}), text("s/c"), words({1}), kOwnerWire,
                          words({2, 0755, 1024})});
  EXPECT_EQ(encode(xdr_vobsvr_create_container_req_t, &q), want);
  vobsvr_create_container_req_t back{};
  ASSERT_TRUE(decode(xdr_vobsvr_create_container_req_t, want, &back));
  EXPECT_EQ(back.owner.ngroups, 1);
  EXPECT_EQ(back.mode, 0755u);
  free_with(xdr_vobsvr_create_container_req_t, &back);
}

TEST(VobsvrXdr, AclArgumentAndProtectRequest) {
  // The null value: meta-type 0, the "no ACL" word, no permissions.
  vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
  EXPECT_EQ(encode(xdr_vob_eacl_obj_mappable_t, &none), words({0, 1, 0}));
  vob_eacl_obj_t two{5, nullptr};
  // Without the mappable wrapper there is no permissions word: only the meta-type 5 and the word 1
  // for a null ACL.
  EXPECT_EQ(encode(xdr_vob_eacl_obj_t, &two), words({5, 1}));

  vobsvr_protect_container_req_t q{};
  q.hdr = header();
  char path[] = "c";
  q.pname = path;
  q.owner = owner();
  q.mode = 0444;
  // The initializer order is meta-type, ACL, permissions, and the wire keeps it: 5, then 1 for the
  // null ACL, then 0x1F.
  q.acl = {5, nullptr, 0x1F};
  const Bytes want =
      cat({kHeaderWire, words({1}), text("c"), kOwnerWire, words({0444, 5, 1, 0x1F})});
  EXPECT_EQ(encode(xdr_vobsvr_protect_container_req_t, &q), want);
  // The older form ends after the mode.
  vobsvr_protect_container_v8_req_t old{};
  old.hdr = header();
  old.pname = path;
  old.owner = owner();
  old.mode = 0444;
  EXPECT_EQ(encode(xdr_vobsvr_protect_container_v8_req_t, &old),
            cat({kHeaderWire, words({1}), text("c"), kOwnerWire, words({0444})}));

  // A real ACL travels and comes back.
  tbs_sid_acl_h_t acl = nullptr;
  ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
  // The request only borrows this ACL. The test made it and frees it at the end, while the decoded
  // record owns a separate one that free_with releases.
  q.acl.acl = acl;
  // The bytes with a real ACL are not compared with golden ones. This part checks only that an ACL
  // arrives and that the permissions behind it are still read from the right place.
  const Bytes with_acl = encode(xdr_vobsvr_protect_container_req_t, &q);
  vobsvr_protect_container_req_t back{};
  ASSERT_TRUE(decode(xdr_vobsvr_protect_container_req_t, with_acl, &back));
  EXPECT_NE(back.acl.acl, nullptr);
  EXPECT_EQ(back.acl.perms, 0x1Fu);
  free_with(xdr_vobsvr_protect_container_req_t, &back);
  EXPECT_EQ(back.acl.acl, nullptr);
  tbs_sid_acl_free(&acl);
}

TEST(VobsvrXdr, ProtectListHoldsAtMostFifty) {
  std::vector<std::string> names;
  std::vector<char *> ptrs;
  // Makes 51 names, d\0 to d\50, one more than a request may hold, so the same array serves both
  // the accepted and the refused count.
  for (int i = 0; i < 51; ++i) names.push_back("d\\" + std::to_string(i));
  // The pointers are taken only once the vector is complete. Adding a name later could move the
  // strings and leave these pointers dangling.
  for (std::string &n : names) ptrs.push_back(n.data());
  vobsvr_protect_container_list_req_t q{};
  q.hdr = header();
  q.owner = owner();
  q.mode = 0444;
  q.pnames = ptrs.data();

  q.count = 50;
  bool ok = false;
  const Bytes fifty = encode(xdr_vobsvr_protect_container_list_req_t, &q, &ok);
  ASSERT_TRUE(ok);
  vobsvr_protect_container_list_req_t back{};
  ASSERT_TRUE(decode(xdr_vobsvr_protect_container_list_req_t, fifty, &back));
  // A fatal check, because the next line indexes entry 49 and must not run on a shorter array.
  ASSERT_EQ(back.count, 50u);
  EXPECT_STREQ(back.pnames[49], "d\\49");
  free_with(xdr_vobsvr_protect_container_list_req_t, &back);
  EXPECT_EQ(back.pnames, nullptr);

  q.count = 51;
  // The flag is still true from the encode of fifty, so a false here shows that the filter refused
  // the count of 51.
  encode(xdr_vobsvr_protect_container_list_req_t, &q, &ok);
  EXPECT_FALSE(ok);
  // A count of 51 from the wire fails before anything is allocated.
  Bytes forged = fifty;
  // The count word starts 16 bytes, or four words, behind the owner. Words travel high byte first,
  // so offset 3 is the low byte, and writing it turns 50 into 51. A new field ahead of the count
  // would have to change this offset.
  const size_t at = kHeaderWire.size() + kOwnerWire.size() + 16;
  forged[at + 3] = 51;
  vobsvr_protect_container_list_req_t bad{};
  EXPECT_FALSE(decode(xdr_vobsvr_protect_container_list_req_t, forged, &bad));
  EXPECT_EQ(bad.pnames, nullptr);

  // The reply's index travels whatever the status.
  vobsvr_protect_container_list_reply_t r{};
  // The words are the first header word 7, the status 1112 and the index 3. The index is read
  // although the status is not zero.
  ASSERT_TRUE(decode(xdr_vobsvr_protect_container_list_reply_t, words({7, 1112, 3}), &r));
  EXPECT_EQ(r.hdr.status, 1112);
  EXPECT_EQ(r.index, 3);
}

TEST(VobsvrXdr, CredentialBoundsFailTheFilter) {
  // Each bound is tried on both sides: SID lengths 2 and 34 pass while 1 and 35 fail, and 32
  // groups pass while 33 fail.
  struct Case {
    const char *name;
    int user_length;
    int ngroups;
    bool ok;
  } cases[] = {{"plain", 6, 1, true},   {"SID of 2", 2, 1, true},   {"SID of 34", 34, 1, true},
               {"SID of 1", 1, 1, false}, {"SID of 35", 35, 1, false}, {"32 groups", 6, 32, true},
               {"33 groups", 6, 33, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vobsvr_protect_container_v8_req_t q{};
    q.hdr = header();
    char path[] = "c";
    q.pname = path;
    q.owner = owner();
    q.owner.usid = sid(c.user_length, 1);
    q.owner.ngroups = c.ngroups;
    // Fills every group slot with a valid SID, so that with 32 groups none is refused for its own
    // length and only the value under test decides the result.
    for (int i = 0; i < CREDUTL_MAX_GROUPS; ++i) q.owner.groups[i] = sid(6, 9);
    // Starts as the opposite of the expected result, so an encode that never reported would fail
    // the case.
    bool ok = !c.ok;
    const Bytes got = encode(xdr_vobsvr_protect_container_v8_req_t, &q, &ok);
    EXPECT_EQ(ok, c.ok);
  }
  // The same bounds hold on decode: a group count of 33 from the wire.
  Bytes forged = cat({kHeaderWire, words({1}), text("c"), words({6, 3}), Bytes{1, 2, 3, 4},
                      words({6, 3}), Bytes{5, 6, 7, 8}, words({33})});
  vobsvr_protect_container_v8_req_t back{};
  EXPECT_FALSE(decode(xdr_vobsvr_protect_container_v8_req_t, forged, &back));
  // The pathname comes before the owner, so it may already be allocated when the group count is
  // refused. A failed decode therefore still needs its record released.
  free_with(xdr_vobsvr_protect_container_v8_req_t, &back);
}

TEST(VobsvrXdr, PipeNameOfAtMost255Bytes) {
  // The lengths are the empty name, the longest one allowed and one byte too many.
  for (size_t n : {size_t(0), size_t(255), size_t(256)}) {
    SCOPED_TRACE(n);
    const std::string name(n, 'p');
    const Bytes wire = cat({words({9, 0, uint32_t(n)}), text(name)});
    vobsvr_protect_stg_as_client_reply_t r{};
    // Fills the buffer with non-zero bytes first, so a terminator found after the name must have
    // been written by the decode and not left over from a zeroed record.
    std::memset(r.pipe_name, 'x', sizeof r.pipe_name);
    const bool ok = decode(xdr_vobsvr_protect_stg_as_client_reply_t, wire, &r);
    EXPECT_EQ(ok, n <= 255);
    if (ok) {
      EXPECT_EQ(std::string(r.pipe_name), name);  // terminated in the buffer
    }
  }
  vobsvr_unprotect_stg_as_client_req_t q{};
  q.hdr = header();
  q.usid = sid(6, 1);
  q.gsid = sid(6, 5);
  q.value = 1024;
  EXPECT_EQ(encode(xdr_vobsvr_unprotect_stg_as_client_req_t, &q),
            cat({kHeaderWire, words({6, 3}), Bytes{1, 2, 3, 4}, words({6, 3}), Bytes{5, 6, 7, 8},
                 words({1024})}));
}

TEST(VobsvrXdr, BodiesOnlyOnSuccessExceptContact) {
  // A failure status ends the reply after its header.
  vobsvr_create_container_reply_t c{};
  // Only two words are supplied. A filter that went on to read a body would run out of bytes and
  // fail, so success shows that it stopped at the status.
  ASSERT_TRUE(decode(xdr_vobsvr_create_container_reply_t, words({4, 1067}), &c));
  EXPECT_EQ(c.hdr.status, 1067);
  EXPECT_EQ(c.pname, nullptr);
  vobsvr_create_container_reply_t ok{};
  ASSERT_TRUE(decode(xdr_vobsvr_create_container_reply_t,
                     cat({words({4, 0, 1, 3}), text("x/y")}), &ok));
  EXPECT_STREQ(ok.pname, "x\\y");
  free_with(xdr_vobsvr_create_container_reply_t, &ok);

  // The contact reply carries level and uuid with 1007 too.
  vobsvr_contact_reply_t r{};
  // Status 1007 is not zero, yet level 4 and the uuid must be read, unlike in the create reply
  // above.
  ASSERT_TRUE(decode(xdr_vobsvr_contact_reply_t, cat({words({1, 1007, 4}), kUuidWire}), &r));
  EXPECT_EQ(r.hdr.status, 1007);
  EXPECT_EQ(r.level, 4u);
  const tbs_uuid_t u = sample_uuid();
  EXPECT_TRUE(tbs_uuid_eq(&r.vob_uuid, &u));
  vobsvr_contact_req_t q{header(), 5};
  EXPECT_EQ(encode(xdr_vobsvr_contact_req_t, &q), cat({kHeaderWire, words({5})}));
}

TEST(VobsvrXdr, ReplyBodiesGolden) {
  // Make permanent: count, pathname, 64-bit size high word first, time.
  const Bytes perm = cat({words({2, 0, 9, 3}), text("p/q"), words({1, 2, 100, 200})});
  vobsvr_make_container_permanent_reply_t m{};
  ASSERT_TRUE(decode(xdr_vobsvr_make_container_permanent_reply_t, perm, &m));
  EXPECT_STREQ(m.pname, "p\\q");
  EXPECT_EQ(m.size, (uint64_t(1) << 32) + 2);
  EXPECT_EQ(m.time.tv_sec, 100);
  EXPECT_EQ(m.time.tv_usec, 200);
  // Encoding the decoded record must give back the same bytes, which also covers the count 9 and
  // the return from backslash to slash.
  EXPECT_EQ(encode(xdr_vobsvr_make_container_permanent_reply_t, &m), perm);
  free_with(xdr_vobsvr_make_container_permanent_reply_t, &m);

  // Check protections: result, truncated flag, optional report.
  const Bytes check = cat({words({3, 0, 1, 1, 1, 2}), text("ok")});
  vobsvr_check_container_protections_reply_t k{};
  ASSERT_TRUE(decode(xdr_vobsvr_check_container_protections_reply_t, check, &k));
  EXPECT_EQ(k.truncated, 1);
  EXPECT_STREQ(k.report, "ok");
  free_with(xdr_vobsvr_check_container_protections_reply_t, &k);
  vobsvr_check_container_protections_v8_reply_t k8{};
  // The older reply has no truncated flag: result 4 is followed directly by 0, the mark of an
  // absent report, which leaves the pointer null.
  ASSERT_TRUE(decode(xdr_vobsvr_check_container_protections_v8_reply_t, words({3, 0, 4, 0}), &k8));
  EXPECT_EQ(k8.result, 4u);
  EXPECT_EQ(k8.report, nullptr);

  // Feature check: name as an optional string, then the value.
  vobsvr_feature_check_req_t f{};
  f.hdr = header();
  char name[] = "checkvob";
  f.name = name;
  f.value = 2;
  EXPECT_EQ(encode(xdr_vobsvr_feature_check_req_t, &f),
            cat({kHeaderWire, words({1, 8}), text("checkvob"), words({2})}));
  vobsvr_get_time_reply_t t{};
  ASSERT_TRUE(decode(xdr_vobsvr_get_time_reply_t, words({1, 0, 5, 6}), &t));
  EXPECT_EQ(t.time.tv_sec, 5);
  EXPECT_EQ(t.time.tv_usec, 6);

  // Make permanent at level 5: the older five fields, then flag, owner, mode and ACL.
  vobsvr_make_container_permanent_req_t p{};
  p.hdr = header();
  char tmp[] = "t", fin[] = "f";
  p.tmp_pname = tmp;
  p.perm_pname = fin;
  p.flag = 1;
  p.capacity = 1024;
  p.acl_enforced = 1;
  p.owner = owner();
  p.mode = 0444;
  p.acl = vob_eacl_obj_mappable_t_NULL;
  // The 0 before 1024 is a field the test leaves at its initial value. The last three words, 0, 1,
  // 0, are the null ACL argument.
  EXPECT_EQ(encode(xdr_vobsvr_make_container_permanent_req_t, &p),
            cat({kHeaderWire, words({1}), text("t"), words({1}), text("f"),
                 words({1, 0, 1024, 1}), kOwnerWire, words({0444, 0, 1, 0})}));
}

TEST(VobsvrMsgs, TablesHoldTheirTexts) {
  const imsg_msg_table_t *t = _vobsvr_vob_msg_table_adr();
  EXPECT_EQ(t->set, 41);
  EXPECT_EQ(t->count, 87);
  EXPECT_STREQ(t->subsystem, "vobsvr");
  // Texts are looked up by index, so a line added or lost in the middle shifts those behind it.
  // Checking the last entry, 86 of 87 here and 33 of 34 below, together with the count would show
  // that.
  EXPECT_STREQ(t->texts[43],
               "Vob server operation \"%s\" failed.\n           Additional information may be "
               "available in the vob_log on host \"%s\"\n");
  EXPECT_STREQ(t->texts[86],
               "...\nOutput truncated to fit into network packet; see vob_log on VOB server "
               "host \"%s\".\n");
  const imsg_msg_table_t *r = _vobrpc_vob_msg_table_adr();
  EXPECT_EQ(r->set, 51);
  EXPECT_EQ(r->count, 34);
  EXPECT_STREQ(r->texts[33], "Unmappable identities ignored in rolemap %s vob %s (%s:%s)\n");
}

}  // namespace vobsvr_xdr_test
}  // namespace
