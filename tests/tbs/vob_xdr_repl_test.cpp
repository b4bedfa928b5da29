// Replicas, epochs, oplog entries and their configuration-record parts on the wire.
#include "tbs/vob_xdr_repl.h"

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_repl_test {

using namespace vobtest;

TEST(VobXdrRepl, SubRecordsByKind) {
  vob_oplog_subcr_t oid{VOB_OPLOG_SUBCR_OID, {.oid = make_id<tbs_oid_t>(0x5A)}};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_oplog_subcr_t(x, &oid, 0); }),
            Wire().w(1).id(0x5A).bytes());
  vob_oplog_subcr_t empty{VOB_OPLOG_SUBCR_CR, {.cr = nullptr}};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_oplog_subcr_s(x, &empty, 0); }),
            Wire().w({2, 0}).bytes());
  vob_oplog_subcr_t bad{3, {.cr = nullptr}};
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_oplog_subcr_t(x, &bad, 0); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(release([&](XDR *x) { return xdr_vob_oplog_subcr_t(x, &bad, 0); }));
  vob_oplog_subcr_t back{};
  EXPECT_FALSE(decode(Wire().w({3, 0, 0, 0, 0}),
                      [&](XDR *x) { return xdr_vob_oplog_subcr_t(x, &back, 0); }));
}

TEST(VobXdrRepl, OplogEntryWithPayload) {
  char payload[5] = {'a', 'b', 'c', 'd', 'e'};
  vob_oplog_ent_t e{};
  e.op = 7;
  e.replica_oid = make_id<tbs_oid_t>(0x11);
  e.oplog_id = 99;
  e.time = 1000;
  e.value = -1;
  e.payload_length = 5;
  e.payload = payload;
  e.time2 = 2000;
  e.order = 3;
  e.oid = make_id<tbs_oid_t>(0x22);
  Bytes wire = Wire().w(7).id(0x11).w({99, 1000, 0xFFFFFFFF}).w(0).w({5, 5}).raw(payload, 5)
                   .w({2000, 3}).id(0x22).w(0);
  Bytes out = encode([&](XDR *x) { return xdr_vob_oplog_ent_t(x, &e, 0); });
  EXPECT_EQ(out, wire);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_oplog_ent_s(x, &e, 0); }, nullptr, true), wire);
  vob_oplog_ent_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_oplog_ent_t(x, &back, 0); }));
  ASSERT_EQ(back.payload_length, 5u);
  EXPECT_EQ(memcmp(back.payload, payload, 5), 0);
  EXPECT_EQ(back.event, nullptr);
  EXPECT_EQ(back.cr, nullptr);
  release([&](XDR *x) { return xdr_vob_oplog_ent_t(x, &back, 0); });
  EXPECT_EQ(back.payload, nullptr);

  // An event and a configuration-record part, each behind its boolean.
  vob_event_legacy_info_t ev{nullptr, 4, 5, cs("u"), nullptr, nullptr, nullptr, nullptr, 6, 8};
  char bytes[2] = {9, 8};
  tbs_cr_compressed_t compressed{1, 2, bytes};
  tbs_oid_t dos[1] = {make_id<tbs_oid_t>(0x33)};
  tbs_cr_dep_hash_t hashes[1] = {{0xAA, 0xBB}};
  vob_oplog_cr_t part{&compressed, 1, dos, 10, 11, 1, hashes, 0, nullptr};
  e.event = &ev;
  e.cr = &part;
  Bytes full = Wire().w(7).id(0x11).w({99, 1000, 0xFFFFFFFF}).w({1, 0, 4, 5}).s("u").s(nullptr)
                   .s(nullptr).s(nullptr).s(nullptr).w({6, 8}).w({5, 5}).raw(payload, 5)
                   .w({2000, 3}).id(0x22).w({1, 1, 1, 2, 2}).raw(bytes, 2).w({1, 1}).id(0x33)
                   .w({10, 11, 1, 1, 0xAA, 0xBB, 0, 0});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_oplog_ent_t(x, &e, 0); }), full);
  ASSERT_TRUE(decode(full, [&](XDR *x) { return xdr_vob_oplog_ent_t(x, &back, 0); }));
  ASSERT_NE(back.cr, nullptr);
  ASSERT_NE(back.cr->cr, nullptr);
  EXPECT_EQ(back.cr->cr->bytes[1], 8);
  EXPECT_EQ(back.cr->hashes[0].script_hash, 0xBBu);
  EXPECT_STREQ(back.event->user, "u");
  release([&](XDR *x) { return xdr_vob_oplog_ent_t(x, &back, 0); });
  EXPECT_EQ(back.cr, nullptr);
  EXPECT_EQ(back.event, nullptr);
}

// A chain of n configuration-record parts, each nested in the previous one's sub-record.
Bytes chain(int n) {
  Wire w;
  for (int i = 0; i < n; ++i) {
    w.w({0, 0, 0, uint32_t(i), 0, 0, 0});
    if (i + 1 < n)
      w.w({1, 1, VOB_OPLOG_SUBCR_CR, 1});
    else
      w.w({0, 0});
  }
  return w;
}

TEST(VobXdrRepl, NestingIsBounded) {
  for (int n : {1, 2, 32, 33, 200}) {
    vob_oplog_cr_t back{};
    bool ok = decode(chain(n), [&](XDR *x) { return xdr_vob_oplog_cr_t(x, &back, 0); });
    EXPECT_EQ(ok, n <= VOB_OPLOG_CR_DEPTH_MAX) << n;
    if (ok) {
      EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_oplog_cr_s(x, &back, 0); }), chain(n));
    }
    EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_oplog_cr_t(x, &back, 0); })) << n;
    EXPECT_EQ(back.subcrs, nullptr);
  }
  // A chain built in memory deeper than the bound is not sent either.
  std::vector<vob_oplog_cr_t> parts(33);
  std::vector<vob_oplog_subcr_t> subs(33);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    subs[i].kind = VOB_OPLOG_SUBCR_CR;
    subs[i].u.cr = &parts[i + 1];
    parts[i].subcr_count = 1;
    parts[i].subcrs = &subs[i];
  }
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_oplog_cr_t(x, &parts[0], 0); }, &ok);
  EXPECT_FALSE(ok);
}

TEST(VobXdrRepl, ReplicasTypesAndEpochs) {
  vob_filter_entry_t entries[2] = {{1, 10}, {2, 20}};
  vob_rptype_info_t r{5, 2, entries};
  Bytes wire = Wire().w({5, 2, 2, 1, 10, 2, 20});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_rptype_info_t(x, &r, 0); }), wire);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_rptype_info_s(x, &r, 0); }), wire);
  vob_rptype_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_rptype_info_t(x, &back, 0); }));
  EXPECT_EQ(back.entries[1].obj_dbid, 20u);
  release([&](XDR *x) { return xdr_vob_rptype_info_t(x, &back, 0); });

  vob_replica_info_t rep{cs("site2"), 77};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_replica_info_s(x, &rep, 0); }),
            Wire().s("site2").w(77).bytes());
  vob_epoch_row_entry_t ep{3, 4};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_epoch_row_entry_s(x, &ep, 0); }),
            Wire().w({3, 4}).bytes());
  vob_replica_info_v2_t v2 = cs("old");
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_replica_info_v2_t(x, &v2, 0); }),
            Wire().s("old").bytes());
}

}  // namespace vob_xdr_repl_test
}  // namespace
