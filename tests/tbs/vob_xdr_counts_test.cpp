// Across the record families: counted arrays, whose count travels twice and whose second count
// decoding refuses when it differs from the first (above it, the array would overrun its
// maximum; below it, the record would claim elements that were never decoded); and the twin
// filters of one record, which give the same bytes.
#include <stdlib.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tbs/tbs_cr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "tbs/vob_xdr_repl.h"
#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_counts_test {

using namespace vobtest;

struct Family {
  const char *name;
  // The record's wire form with the two counts of its array (of 2 elements).
  std::function<Bytes(uint32_t first, uint32_t second)> wire;
  // Decodes into a fresh record, frees it in the free direction, and returns the decode's result.
  std::function<bool(const Bytes &)> decode_free;
};

template <class T>
std::function<bool(const Bytes &)> through(bool_t (*filter)(XDR *, T *, ez_xdr_context_t)) {
  return [filter](const Bytes &wire) {
    T record{};
    bool ok = decode(wire, [&](XDR *x) { return filter(x, &record, 0); });
    release([&](XDR *x) { return filter(x, &record, 0); });
    return ok;
  };
}

Wire two_oids() { return Wire().id(1).id(2); }

const Family kFamilies[] = {
    {"trigger type actions",
     [](uint32_t a, uint32_t b) {
       return Wire().w({1, 0, 3, 4}).w({0, 0, 0, 0, 0, 0, 0, 0}).w({a, b}).w(1).s("x").w(2)
           .s("y").w({0, 0, 0, 0});
     },
     through(xdr_vob_trtype_info_t)},
    {"trigger type exempt users",
     [](uint32_t a, uint32_t b) {
       return Wire().w({1, 0, 3, 4, 1, 2, 3, 4}).w({0, 0}).w({a, b}).s("u").s("v").w({0, 0});
     },
     through(xdr_vob_trtype_legacy_info_t)},
    {"attribute enumeration values",
     [](uint32_t a, uint32_t b) {
       return Wire().w({a, 1, 0, 0, 0, 0, 0, b}).w({1, 5, 1, 6});
     },
     through(xdr_vob_attype_vinfo_t)},
    {"opaque value bytes",
     [](uint32_t a, uint32_t b) { return Wire().w({5, a, b, 0xAA, 0xBB}); },
     through(xdr_vob_value_t)},
    {"lock excepted users",
     [](uint32_t a, uint32_t b) { return Wire().w({a, b}).s("ann").s("bo").w(1); },
     through(xdr_vob_lock_info_t)},
    {"user identities",
     [](uint32_t a, uint32_t b) {
       return Wire().s("n").s("m").w({a, b}).w(1).s("l").s("i").w(2).s("l").s("i");
     },
     through(xdr_vob_user_info_t)},
    {"replica-type filter entries",
     [](uint32_t a, uint32_t b) { return Wire().w({7, a, b, 1, 10, 2, 20}); },
     through(xdr_vob_rptype_info_t)},
    {"oplog payload",
     [](uint32_t a, uint32_t b) {
       return Wire().w(1).id(0).w({2, 3, 4, 0, a, b, 0xABCD0000, 5, 6}).id(0).w(0);
     },
     through(xdr_vob_oplog_ent_t)},
    {"oplog derived objects",
     [](uint32_t a, uint32_t b) {
       return Wire().w({0, a, b}).append(two_oids()).w({0, 0, 0, 0, 0, 0});
     },
     through(xdr_vob_oplog_cr_t)},
    {"process variables",
     [](uint32_t a, uint32_t b) {
       return Wire().w(1).id(0).s("a").s("b").w({a, b}).s("v").w({1, 2}).s("t").s("u").w(3)
           .s("w").w({1, 2}).s("t").s("u").w(3).w({0, 0, 8, 0, 0, 0, 0});
     },
     through(xdr_vob_procdef_rec_t)},
    {"process group oids",
     [](uint32_t a, uint32_t b) {
       return Wire().w(1).id(0).s("a").s("b").w({0, 0, 1, 1}).s("g").id(3).w({5, 6, a, b})
           .append(two_oids()).w({8, 0, 0, 0, 0});
     },
     through(xdr_vob_procdef_rec_t)},
    {"configuration record scripts",
     [](uint32_t a, uint32_t b) {
       Wire w;
       w.w({5, 0, 0, 0}).s(nullptr).s(nullptr).s(nullptr).s(nullptr).s(nullptr).id(0).id(0);
       w.s(nullptr).w({0, 0}).s(nullptr).w(0).w({a, b}).s("cc").s("ld");
       for (int i = 0; i < 6; ++i) w.w({0, 0});
       return Bytes(w);
     },
     through(xdr_tbs_cr_t)},
    {"compressed record bytes",
     [](uint32_t a, uint32_t b) { return Wire().w({1, a, b, 0x01020000}); },
     through(xdr_tbs_cr_compressed_t)},
};

TEST(VobXdrCounts, TheCountTravelsTwiceAndMustAgree) {
  for (const Family &f : kFamilies) {
    EXPECT_TRUE(f.decode_free(f.wire(2, 2))) << f.name;
    EXPECT_FALSE(f.decode_free(f.wire(2, 3))) << f.name;  // above the first
    EXPECT_FALSE(f.decode_free(f.wire(2, 1))) << f.name;  // below it
    EXPECT_FALSE(f.decode_free(f.wire(0x7FFFFFFF, 0x7FFFFFFF))) << f.name;  // not on the stream
  }
}

TEST(VobXdrCounts, TwinFiltersGiveTheSameBytes) {
  tbs_cr_mfs_predef_t mfs{cs("/a"), cs("a"), 1};
  tbs_cr_fs_predef_t fs{cs("/b"), nullptr, 2, 3, 4, 5, 6, 7, 8};
  tbs_cr_vob_desc_t vob{cs("/v"), make_id<tbs_oid_t>(1), make_id<tbs_oid_t>(2)};
  tbs_cr_mfs_obj_desc_t obj{make_id<tbs_oid_t>(3), 9, make_id<tbs_oid_t>(4), 1, 2, 3, 4, 5,
                            make_id<tbs_oid_t>(5), cs("o")};
  tbs_cr_slinktext_rec_t slink{cs("l"), 6};
  vob_event_legacy_info_t legacy{nullptr, 1, 2, cs("u"), nullptr, nullptr, cs("h"), nullptr, 3, 4};
  vob_trtype_obj_kind_t kind = 7;
  vob_trtype_action_t action{2, cs("run")};
  vob_trtype_restriction_t restriction{5, 6};
  vob_filter_entry_t entry{1, 2};
  struct Case {
    const char *name;
    std::function<bool_t(XDR *)> t, s;
  } cases[] = {
      {"mfs predef", [&](XDR *x) { return xdr_tbs_cr_mfs_predef_t(x, &mfs, 0); },
       [&](XDR *x) { return xdr__tbs_cr_mfs_predef_t(x, &mfs, 0); }},
      {"fs predef", [&](XDR *x) { return xdr_tbs_cr_fs_predef_t(x, &fs, 0); },
       [&](XDR *x) { return xdr__tbs_cr_fs_predef_t(x, &fs, 0); }},
      {"fs predef v5", [&](XDR *x) { return xdr_tbs_cr_fs_predef_v6_t(x, &fs, 0); },
       [&](XDR *x) { return xdr__tbs_cr_fs_predef_v6_t(x, &fs, 0); }},
      {"vob desc", [&](XDR *x) { return xdr_tbs_cr_vob_desc_t(x, &vob, 0); },
       [&](XDR *x) { return xdr__tbs_cr_vob_desc_t(x, &vob, 0); }},
      {"obj desc", [&](XDR *x) { return xdr_tbs_cr_mfs_obj_desc_t(x, &obj, 0); },
       [&](XDR *x) { return xdr__tbs_cr_mfs_obj_desc_t(x, &obj, 0); }},
      {"obj desc v5", [&](XDR *x) { return xdr_tbs_cr_mfs_obj_desc_v6_t(x, &obj, 0); },
       [&](XDR *x) { return xdr__tbs_cr_mfs_obj_desc_v6_t(x, &obj, 0); }},
      {"slink", [&](XDR *x) { return xdr_tbs_cr_slinktext_rec_t(x, &slink, 0); },
       [&](XDR *x) { return xdr__tbs_cr_slinktext_rec_t(x, &slink, 0); }},
      {"legacy event", [&](XDR *x) { return xdr_vob_event_legacy_info_t(x, &legacy, 0); },
       [&](XDR *x) { return xdr_vob_event_legacy_info_s(x, &legacy, 0); }},
      {"object kind", [&](XDR *x) { return xdr_vob_trtype_obj_kind_t(x, &kind, 0); },
       [&](XDR *x) { return xdr_vob_trtype_obj_kind_s(x, &kind, 0); }},
      {"action", [&](XDR *x) { return xdr_vob_trtype_action_t(x, &action, 0); },
       [&](XDR *x) { return xdr_vob_trtype_action_s(x, &action, 0); }},
      {"restriction", [&](XDR *x) { return xdr_vob_trtype_restriction_t(x, &restriction, 0); },
       [&](XDR *x) { return xdr_vob_trtype_restriction_s(x, &restriction, 0); }},
      {"filter entry", [&](XDR *x) { return xdr_vob_filter_entry_t(x, &entry, 0); },
       [&](XDR *x) { return xdr_vob_filter_entry_s(x, &entry, 0); }},
  };
  for (const Case &c : cases) {
    bool ok = false;
    Bytes t = encode(c.t, &ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_FALSE(t.empty()) << c.name;
    EXPECT_EQ(encode(c.s), t) << c.name;
  }
  // The format-5 forms differ from format 6 only in the flags' unit and the size's words.
  EXPECT_EQ(encode([&](XDR *x) { return xdr_tbs_cr_fs_predef_t(x, &fs, 0); }).size(),
            encode([&](XDR *x) { return xdr_tbs_cr_fs_predef_v6_t(x, &fs, 0); }).size() + 4);
}

}  // namespace vob_xdr_counts_test
}  // namespace
