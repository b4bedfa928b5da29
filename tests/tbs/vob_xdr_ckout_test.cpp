// Checkouts and cleartexts with their texts in place, pools, containers, locks, effective ACLs
// and activity types on the wire.
#include "tbs/vob_xdr_ckout.h"

#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_ckout_test {

using namespace vobtest;

// The texts are arrays inside the record, which is zeroed first so that a shorter host ends in a
// zero byte. The copy is cut at the array's size and adds no terminator: a host of 256 characters
// still ends properly, while one of 257 fills the array to its last byte.
std::unique_ptr<vob_ckout_info_t> checkout(const std::string &host) {
  auto c = std::make_unique<vob_ckout_info_t>();
  memset(c.get(), 0, sizeof *c);
  c->reserved = 1;
  c->branch_dbid = 2;
  c->view_uuid = make_id<tbs_uuid_t>(0x33);
  memcpy(c->view_host, host.data(), std::min(host.size(), sizeof c->view_host));
  strcpy(c->view_host_pname, "/views/v.vws");
  c->ckout_ver_dbid = 4;
  c->pred_ver_dbid = 5;
  c->count = 6;
  c->master_replica_dbid = 7;
  return c;
}

Bytes checkout_wire(const std::string &host) {
  return Wire().w({1, 2}).id(0x33).s(host).s("/views/v.vws").w({4, 5, 6, 7});
}

TEST(VobXdrCkout, CheckoutWithTextsInPlace) {
  std::string full(256, 'h');
  for (const std::string &host : {std::string("host1"), std::string(), full}) {
    auto c = checkout(host);
    Bytes wire = checkout_wire(host);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_ckout_info_t(x, c.get(), 0); }), wire)
        << host.size();
    // The second filter for the same record must produce identical bytes.
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_ckout_info_s(x, c.get(), 0); }), wire);
    auto back = checkout("x");
    // The old content is overwritten with z, so a decoder that forgot the terminator would give
    // host1zzz instead of host1. The empty host checks the same for a text of length 0.
    memset(back->view_host, 'z', sizeof back->view_host);
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_ckout_info_t(x, back.get(), 0); }));
    EXPECT_EQ(std::string(back->view_host), host);  // terminated, the full 256 included
    EXPECT_STREQ(back->view_host_pname, "/views/v.vws");
    // Freeing releases nothing in place and leaves the texts.
    EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_ckout_info_t(x, back.get(), 0); }));
    EXPECT_EQ(std::string(back->view_host), host);
  }
}

// The limit holds for encoding, decoding and freeing alike. Freeing releases no memory for texts
// in place, yet it still fails when a text has no end within its maximum.
TEST(VobXdrCkout, TextsAboveTheirMaximumFailEveryDirection) {
  std::string over(257, 'h');
  auto c = checkout(over);  // the array is full: no terminator within 256
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_ckout_info_t(x, c.get(), 0); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(release([&](XDR *x) { return xdr_vob_ckout_info_t(x, c.get(), 0); }));
  auto back = checkout("");
  EXPECT_FALSE(decode(checkout_wire(over),
                      [&](XDR *x) { return xdr_vob_ckout_info_t(x, back.get(), 0); }));

  // The cleartext record: its manager name above 256, a pathname above 1024.
  auto t = std::make_unique<vob_cltxt_info_t>();
  memset(t.get(), 0, sizeof *t);
  Bytes good = encode([&](XDR *x) { return xdr_vob_cltxt_info_t(x, t.get(), 0); });
  Wire empty;
  // A zeroed record is an identifier, two words and seven empty texts. The cases below rely on
  // this layout to place one long text.
  empty.id(0).w({0, 0});
  for (int i = 0; i < 7; ++i) empty.s("");
  EXPECT_EQ(good, empty.bytes());
  struct Case {
    int field;  // 0-3 the first pathnames, 4 the manager name, 5-6 the others
    size_t length;
    bool ok;
  } cases[] = {{4, 256, true}, {4, 257, false}, {0, 1024, true}, {3, 1025, false},
               {6, 1024, true}, {6, 1025, false}};
  for (const Case &k : cases) {
    Wire w;
    w.id(0).w({0, 0});
    // One field at a time gets the long text and the others stay empty, so a failure points at
    // that field's own limit: 256 for field 4, 1024 for the pathnames.
    for (int i = 0; i < 7; ++i) w.s(i == k.field ? std::string(k.length, 'p') : std::string());
    auto back = std::make_unique<vob_cltxt_info_t>();
    EXPECT_EQ(decode(w, [&](XDR *x) { return xdr_vob_cltxt_info_t(x, back.get(), 0); }), k.ok)
        << k.field << " " << k.length;
    // After a failed decode the record is not complete, so only the accepted lengths are encoded
    // again and released.
    if (!k.ok) continue;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_cltxt_info_s(x, back.get(), 0); }), w.bytes());
    EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_cltxt_info_t(x, back.get(), 0); }));
  }
}

TEST(VobXdrCkout, PoolsContainersAndActivityTypes) {
  vob_pool_info_t p{2, 100, 50, 7, cs("mail admin")};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_pool_info_t(x, &p, 0); }),
            Wire().w({2, 100, 50, 7}).s("mail admin").bytes());
  vob_pool_info_t pool_back{};
  // The word 0xFFFFFFFF must come back as -1, since max_size is signed, and the missing command as
  // a null pointer.
  ASSERT_TRUE(decode(Wire().w({2, 0xFFFFFFFF, 50, 7}).s(nullptr),
                     [&](XDR *x) { return xdr_vob_pool_info_s(x, &pool_back, 0); }));
  EXPECT_EQ(pool_back.max_size, -1);
  EXPECT_EQ(pool_back.alert_cmd, nullptr);

  vob_do_container_info_t d{8, 1, 9};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_do_container_info_s(x, &d, 0); }),
            Wire().w({8, 1, 9}).bytes());

  vob_actype_info_t a{3, cs("deliver"), 4, 5, nullptr};
  Bytes wire = Wire().w(3).s("deliver").w({4, 5}).s(nullptr);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_actype_info_t(x, &a, 0); }), wire);
  vob_actype_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_actype_info_t(x, &back, 0); }));
  EXPECT_STREQ(back.proc_elem_name, "deliver");
  release([&](XDR *x) { return xdr_vob_actype_info_t(x, &back, 0); });
  EXPECT_EQ(back.proc_elem_name, nullptr);
}

// The count is written as the record's field and again as the array's length, so two users give 2,
// 2, the names and the last field, and no users give 0, 0 and that field.
TEST(VobXdrCkout, LocksCarryTheirCountTwice) {
  vob_lock_info_t none{0, nullptr, 1};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_lock_info_t(x, &none, 0); }),
            Wire().w({0, 0, 1}).bytes());
  char *users[2] = {cs("ann"), cs("bo")};
  vob_lock_info_t two{2, users, 0};
  Bytes wire = Wire().w({2, 2}).s("ann").s("bo").w(0);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_lock_info_s(x, &two, 0); }), wire);
  vob_lock_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_lock_info_t(x, &back, 0); }));
  ASSERT_EQ(back.excepted_count, 2);
  EXPECT_STREQ(back.excepted_users[1], "bo");
  release([&](XDR *x) { return xdr_vob_lock_info_t(x, &back, 0); });
  EXPECT_EQ(back.excepted_users, nullptr);
}

// The count of 1 does not shorten the record. After it come four pairs of mtype and ACL: 5 with an
// empty ACL (0, 0), 6 with a missing one (1), then twice 0 with a missing one, ten words in all.
TEST(VobXdrCkout, EffectiveAclAlwaysCarriesFourEntries) {
  vob_eacl_info_t e{};
  e.count = 1;
  ASSERT_EQ(tbs_sid_acl_create(&e.entry[0].acl), 0);
  e.entry[0].mtype = 5;
  e.entry[1].mtype = 6;
  // An empty ACL is the words 0 and 0, a missing one the single word 1.
  Bytes wire = Wire().w({1, 5, 0, 0, 6, 1, 0, 1, 0, 1});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_eacl_info_t(x, &e, 0); }), wire);
  vob_eacl_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_eacl_info_t(x, &back, 0); }));
  EXPECT_EQ(back.count, 1);
  // An empty ACL and a missing one must stay distinct after decoding: the first is an allocated
  // object, the second a null pointer.
  EXPECT_NE(back.entry[0].acl, nullptr);
  EXPECT_EQ(back.entry[1].acl, nullptr);
  EXPECT_EQ(back.entry[1].mtype, 6);
  EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_eacl_info_t(x, &back, 0); }));
  EXPECT_EQ(back.entry[0].acl, nullptr);
  // The source ACL was created separately from the decoded one, so it needs its own release.
  tbs_sid_acl_free(&e.entry[0].acl);

  for (uint32_t count : {5u, 0xFFFFFFFFu}) {
    Bytes bad = wire;
    // Only the first word is replaced, high byte first, so 5 becomes 0, 0, 0, 5. The entries that
    // follow are still valid, which leaves the count as the one reason to fail, both just above
    // four and with all bits set.
    for (int i = 0; i < 4; ++i) bad[i] = uint8_t(count >> (24 - 8 * i));
    vob_eacl_info_t r{};
    EXPECT_FALSE(decode(bad, [&](XDR *x) { return xdr_vob_eacl_info_t(x, &r, 0); })) << count;
  }
}

}  // namespace vob_xdr_ckout_test
}  // namespace
