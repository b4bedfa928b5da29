// Events, values, attribute-type value information and trigger types on the wire, byte for
// byte, and what decoding refuses.
#include "tbs/vob_xdr_event.h"

#include <string.h>

#include <gtest/gtest.h>

#include "read_only.h"
#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_event_test {

using namespace vobtest;

TEST(VobXdrEvent, ShortEventsInBothForms) {
  int marker = 0;
  vob_event_info_t e{&marker, 3, {2000000000, 7}, cs("pat"), nullptr, cs("Pat Doe"),
                     cs("h1"), cs(""), 42, 9};
  Bytes current = Wire().w({0, 3, 2000000000, 7}).s("pat").s(nullptr).s("Pat Doe").s("h1")
                      .s("").w({42, 9});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_info_t(x, &e, 0); }), current);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_info_s(x, &e, 0); }), current);

  vob_event_legacy_info_t l{&marker, 3, 2000000000, cs("pat"), nullptr, cs("Pat Doe"),
                            cs("h1"), cs(""), 42, 9};
  Bytes legacy = Wire().w({0, 3, 2000000000}).s("pat").s(nullptr).s("Pat Doe").s("h1").s("")
                     .w({42, 9});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_legacy_info_t(x, &l, 0); }), legacy);
  // A time past 32 bits has no legacy form; the current one carries it in two longs.
  l.time = time_t(2147483648LL);
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_event_legacy_info_s(x, &l, 0); }, &ok);
  EXPECT_FALSE(ok);

  // The memory-area word decodes to NULL whatever arrives.
  for (uint32_t area : {0u, 1u, 0xDEADBEEFu}) {
    Bytes wire = current;
    for (int i = 0; i < 4; ++i) wire[i] = uint8_t(area >> (24 - 8 * i));
    vob_event_info_t back{};
    back.area = &marker;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_event_info_t(x, &back, 0); }));
    EXPECT_EQ(back.area, nullptr);
    EXPECT_STREQ(back.fullname, "Pat Doe");
    EXPECT_EQ(back.group, nullptr);
    EXPECT_EQ(back.time.tv_sec, 2000000000);
    release([&](XDR *x) { return xdr_vob_event_info_t(x, &back, 0); });
    EXPECT_EQ(back.user, nullptr);
  }
}

TEST(VobXdrEvent, LongEventsInBothForms) {
  vob_event_long_info_t e{1, 2, 3, {4, 5}, 6, make_id<tbs_oid_t>(0xA1), 7, 8,
                          make_id<tbs_oid_t>(0xB2), 9, 10};
  Bytes current = Wire().w({1, 2, 3, 4, 5, 6}).id(0xA1).w({7, 8}).id(0xB2).w({9, 10});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_long_info_t(x, &e, 0); }), current);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_long_info_s(x, &e, 0); }, nullptr, true),
            current);
  vob_event_legacy_long_info_t l{1, 2, 3, -4, 6, make_id<tbs_oid_t>(0xA1), 7, 8,
                                 make_id<tbs_oid_t>(0xB2), 9, 10};
  Bytes legacy = Wire().w({1, 2, 3, 0xFFFFFFFC, 6}).id(0xA1).w({7, 8}).id(0xB2).w({9, 10});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_event_legacy_long_info_t(x, &l, 0); }), legacy);
  vob_event_legacy_long_info_t back{};
  ASSERT_TRUE(decode(legacy, [&](XDR *x) { return xdr_vob_event_legacy_long_info_s(x, &back, 0); }));
  EXPECT_EQ(back.time, -4);
  EXPECT_EQ(memcmp(&back.obj2_oid, &l.obj2_oid, sizeof(tbs_oid_t)), 0);
  l.time = time_t(-2147483649LL);
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_event_legacy_long_info_t(x, &l, 0); }, &ok);
  EXPECT_FALSE(ok);
}

TEST(VobXdrEvent, OperationVectorsCarryNoCount) {
  vob_opvec_t v{{1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_opvec_t(x, &v, 0); }),
            Wire().w({1, 2, 3, 4, 5, 6, 7, 8}).bytes());
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_opvec_s(x, &v, 0); }),
            Wire().w({1, 2, 3, 4, 5, 6, 7, 8}).bytes());
  vob_opvec_legacy_t l{{9, 10, 11, 12}};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_opvec_legacy_t(x, &l, 0); }),
            Wire().w({9, 10, 11, 12}).bytes());
}

TEST(VobXdrEvent, ValuesOfEachType) {
  // The opaque value's bytes lie in read-only memory, as a literal's do: encoding only reads.
  const tbs_byte_t raw[3] = {0xAB, 0, 0xFF};
  const qltest::ReadOnlyBytes read_only(raw, sizeof raw);
  ASSERT_NE(nullptr, read_only.get());
  tbs_byte_t *bytes = read_only.get<tbs_byte_t>();
  struct Case {
    vob_value_t value;
    Bytes wire;
  } cases[] = {
      {{VOB_VTYPE_INTEGER, {.integer = -5}}, Wire().w({1, 0xFFFFFFFB})},
      {{VOB_VTYPE_REAL, {.real = 1.5}}, Wire().w({2, 0x3FF80000, 0})},
      {{VOB_VTYPE_TIME, {.time = {10, 20}}}, Wire().w({3, 10, 20})},
      {{VOB_VTYPE_STRING, {.string = cs("abcde")}}, Wire().w(4).s("abcde")},
      {{VOB_VTYPE_STRING, {.string = nullptr}}, Wire().w({4, 0xFFFFFFFF})},
      {{VOB_VTYPE_OPAQUE, {.opaque = {3, bytes}}}, Wire().w({5, 3, 3, 0xAB, 0, 0xFF})},
      {{VOB_VTYPE_OPAQUE, {.opaque = {0, nullptr}}}, Wire().w({5, 0, 0})},
  };
  for (Case &c : cases) {
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_value_t(x, &c.value, 0); }), c.wire)
        << c.value.vtype;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_value_s(x, &c.value, 0); }), c.wire);
    vob_value_t back{};
    ASSERT_TRUE(decode(c.wire, [&](XDR *x) { return xdr_vob_value_t(x, &back, 0); }));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_value_t(x, &back, 0); }), c.wire);
    EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_value_t(x, &back, 0); }));
  }
  // Types 0 and 6 fail in every direction.
  for (int32_t type : {0, 6}) {
    vob_value_t v{};
    v.vtype = type;
    bool ok = true;
    encode([&](XDR *x) { return xdr_vob_value_t(x, &v, 0); }, &ok);
    EXPECT_FALSE(ok) << type;
    EXPECT_FALSE(decode(Wire().w({uint32_t(type), 1, 1, 1}),
                        [&](XDR *x) { return xdr_vob_value_t(x, &v, 0); }))
        << type;
    EXPECT_FALSE(release([&](XDR *x) { return xdr_vob_value_t(x, &v, 0); })) << type;
  }
}

TEST(VobXdrEvent, AttributeTypeValueInformation) {
  vob_value_t low{VOB_VTYPE_INTEGER, {.integer = 1}};
  vob_value_t enums[2] = {{VOB_VTYPE_INTEGER, {.integer = 7}}, {VOB_VTYPE_STRING, {.string = cs("x")}}};
  vob_attype_vinfo_t a{2, VOB_VTYPE_INTEGER, &low, nullptr, 1, nullptr, 0, enums};
  Bytes wire = Wire().w({2, 1}).w({1, 1, 1}).w(0).w(1).w(0).w(0).w(2).w({1, 7}).w(4).s("x");
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_attype_vinfo_t(x, &a, 0); }), wire);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_attype_vinfo_s(x, &a, 0); }), wire);
  vob_attype_vinfo_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_attype_vinfo_t(x, &back, 0); }));
  ASSERT_NE(back.lower, nullptr);
  EXPECT_EQ(back.lower->u.integer, 1);
  EXPECT_EQ(back.upper, nullptr);
  ASSERT_EQ(back.enum_count, 2);
  EXPECT_STREQ(back.enums[1].u.string, "x");
  release([&](XDR *x) { return xdr_vob_attype_vinfo_t(x, &back, 0); });
  EXPECT_EQ(back.lower, nullptr);
  EXPECT_EQ(back.enums, nullptr);
}

TEST(VobXdrEvent, TriggerTypesInBothForms) {
  vob_trtype_action_t actions[1] = {{2, cs("run")}};
  char *exempt[2] = {cs("root"), cs("vobadm")};
  vob_trtype_restriction_t restrictions[1] = {{5, 77}};
  vob_trtype_info_t t{1, 0, 3, 4, {{1, 2, 3, 4, 5, 6, 7, 8}}, 1, actions, 2, exempt, 1,
                      restrictions};
  Bytes tail = Wire().w({1, 1, 2}).s("run").w({2, 2}).s("root").s("vobadm").w({1, 1, 5, 77});
  Bytes wire = Wire().w({1, 0, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}).append(tail);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_trtype_info_t(x, &t, 0); }), wire);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_trtype_info_s(x, &t, 0); }), wire);
  vob_trtype_legacy_info_t l{1, 0, 3, 4, {{1, 2, 3, 4}}, 1, actions, 2, exempt, 1, restrictions};
  Bytes legacy = Wire().w({1, 0, 3, 4, 1, 2, 3, 4}).append(tail);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_trtype_legacy_info_t(x, &l, 0); }), legacy);

  vob_trtype_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_trtype_info_t(x, &back, 0); }));
  EXPECT_STREQ(back.exempt_users[1], "vobadm");
  EXPECT_EQ(back.restrictions[0].dbid, 77u);
  release([&](XDR *x) { return xdr_vob_trtype_info_t(x, &back, 0); });
  EXPECT_EQ(back.exempt_users, nullptr);
}

}  // namespace vob_xdr_event_test
}  // namespace
