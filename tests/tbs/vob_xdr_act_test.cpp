// Activities, timelines, checkpoints, users and project-model records on the wire.
#include "tbs/vob_xdr_act.h"

#include <functional>

#include <gtest/gtest.h>

#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_act_test {

using namespace vobtest;

// The related list stays empty here (count 0, null pointer) for the tests to fill in. One text is
// null and the other is not, and the flags have their top bit set, so both text cases and a full
// 32-bit word pass through the filter.
vob_activity_info_t activity() {
  vob_activity_info_t a{};
  a.name = cs("fix");
  a.dbid1 = 1;
  a.dbid2 = 2;
  a.uuid = make_id<tbs_uuid_t>(0x44);
  a.sched = {3, 100, 200, 4, 300, 400, 5};
  a.dbid3 = 6;
  a.dbid4 = 7;
  a.text1 = nullptr;
  a.text2 = cs("t");
  a.flags = 0x80000001;
  return a;
}

// The related objects sit in the middle of the record, between the schedule and dbid3, so the
// caller passes their bytes in and the rest of the frame stays the same for an empty and a filled
// list.
Bytes activity_wire(const Bytes &related) {
  return Wire().s("fix").w({1, 2}).id(0x44).w({3, 100, 200, 4, 300, 400, 5}).append(related)
      .w({6, 7}).s(nullptr).s("t").w(0x80000001);
}

TEST(VobXdrAct, ActivityWithItsScheduleAndRelatedObjects) {
  vob_activity_info_t a = activity();
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_activity_info_t(x, &a, 0); }),
            activity_wire(Wire().w({0, 0})));
  tbs_dbid_t related[2] = {11, 12};
  a.related_count = 2;
  a.related = related;
  // The count goes out twice, once as the record's own field and once as the length of the array:
  // 2, 2, then 11 and 12. An empty list is therefore the two words 0 and 0.
  Bytes wire = activity_wire(Wire().w({2, 2, 11, 12}));
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_activity_info_t(x, &a, 0); }), wire);
  vob_activity_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_activity_info_t(x, &back, 0); }));
  EXPECT_EQ(back.sched.time4, 400);
  ASSERT_EQ(back.related_count, 2);
  EXPECT_EQ(back.related[1], 12u);
  EXPECT_EQ(back.flags, 0x80000001u);
  // Releasing frees what the decode allocated and sets the pointers back to null. It is applied to
  // the decoded copy only, as the source record points at a local array.
  release([&](XDR *x) { return xdr_vob_activity_info_t(x, &back, 0); });
  EXPECT_EQ(back.related, nullptr);
  EXPECT_EQ(back.name, nullptr);

  // Times of the schedule outside 32 bits cannot be encoded.
  a.sched.time3 = time_t(1LL << 31);
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_activity_info_t(x, &a, 0); }, &ok);
  EXPECT_FALSE(ok);
}

// Each identity is its number followed by two texts. The second has no ident, and that null must
// come back as a null pointer rather than an empty text.
TEST(VobXdrAct, UserWithTwoIdentities) {
  vob_user_ident_t idents[2] = {{1, cs("pat"), cs("S-1-5-21-1")}, {2, cs("pdoe"), nullptr}};
  vob_user_info_t u{cs("Pat Doe"), cs("pat@example.com"), 2, idents};
  Bytes wire = Wire().s("Pat Doe").s("pat@example.com").w({2, 2}).w(1).s("pat").s("S-1-5-21-1")
                   .w(2).s("pdoe").s(nullptr);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_user_info_t(x, &u, 0); }), wire);
  vob_user_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_user_info_t(x, &back, 0); }));
  ASSERT_EQ(back.ident_count, 2);
  EXPECT_STREQ(back.idents[1].login, "pdoe");
  EXPECT_EQ(back.idents[1].ident, nullptr);
  release([&](XDR *x) { return xdr_vob_user_info_t(x, &back, 0); });
  EXPECT_EQ(back.idents, nullptr);
}

// Nearly every field has a number of its own, so two fields swapped on the wire would change the
// bytes. Only encoding is checked here.
TEST(VobXdrAct, SmallRecordsInFieldOrder) {
  vob_timeline_t t{-1, 2, 3};
  vob_baseline_t b{5, 6};
  vob_sfm_activity_cset_t c{7, 8, 9};
  vob_checkpoint_cset_list_t cl{10, 11};
  vob_checkpoint_info_t ck{12, cs("cp"), 13, nullptr};
  vob_sfm_activity_info_t sa{cs("a"), 14, 15, 16};
  vob_sfm_project_info_t pr{17, 1, 0};
  vob_sfm_stream_info_t st{cs("s"), 18, 19, 1};
  vob_sfm_baseline_info_t bl{20, 21, cs("x"), cs("y")};
  vob_sfm_view_assoc_t va{22, 23};
  vob_sfm_activity_modcount_t mc{24, 25};
  // This record is itself a text pointer, so the filter gets the address of the pointer and the
  // wire holds one string.
  vob_domain_info_t domain = cs("DOM");
  struct Case {
    const char *name;
    // The filters capture the records above by reference, so those must outlive the table.
    std::function<bool_t(XDR *)> filter;
    Bytes wire;
  } cases[] = {
      {"timeline", [&](XDR *x) { return xdr_vob_timeline_t(x, &t, 0); },
       Wire().w({0xFFFFFFFF, 2, 3})},
      {"baseline", [&](XDR *x) { return xdr_vob_baseline_t(x, &b, 0); }, Wire().w({5, 6})},
      {"cset", [&](XDR *x) { return xdr_vob_sfm_activity_cset_t(x, &c, 0); },
       Wire().w({7, 8, 9})},
      {"cset list", [&](XDR *x) { return xdr_vob_checkpoint_cset_list_t(x, &cl, 0); },
       Wire().w({10, 11})},
      {"checkpoint", [&](XDR *x) { return xdr_vob_checkpoint_info_t(x, &ck, 0); },
       Wire().w(12).s("cp").w(13).s(nullptr)},
      {"sfm activity", [&](XDR *x) { return xdr_vob_sfm_activity_info_t(x, &sa, 0); },
       Wire().s("a").w({14, 15, 16})},
      {"project", [&](XDR *x) { return xdr_vob_sfm_project_info_t(x, &pr, 0); },
       Wire().w({17, 1, 0})},
      {"stream", [&](XDR *x) { return xdr_vob_sfm_stream_info_t(x, &st, 0); },
       Wire().s("s").w({18, 19, 1})},
      {"sfm baseline", [&](XDR *x) { return xdr_vob_sfm_baseline_info_t(x, &bl, 0); },
       Wire().w({20, 21}).s("x").s("y")},
      {"view assoc", [&](XDR *x) { return xdr_vob_sfm_view_assoc_t(x, &va, 0); },
       Wire().w({22, 23})},
      {"modcount", [&](XDR *x) { return xdr_vob_sfm_activity_modcount_t(x, &mc, 0); },
       Wire().w({24, 25})},
      {"domain", [&](XDR *x) { return xdr_vob_domain_info_t(x, &domain, 0); }, Wire().s("DOM")},
  };
  for (const Case &k : cases) EXPECT_EQ(encode(k.filter), k.wire) << k.name;
}

}  // namespace vob_xdr_act_test
}  // namespace
