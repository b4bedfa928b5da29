// Process definitions and their nested records on the wire; unions with unlisted
// discriminants; freeing a decoded definition (leaks show under LSan).
#include "tbs/vob_xdr_procdef.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_procdef_test {

using namespace vobtest;

TEST(VobXdrProcdef, EmptyDefinition) {
  vob_procdef_rec_t d{};
  d.word1 = 1;
  d.uuid = make_id<tbs_uuid_t>(0x77);
  d.text1 = cs("proc");
  d.text2 = nullptr;
  d.word7 = 0xF7;
  Bytes wire = Wire().w(1).id(0x77).s("proc").s(nullptr).w({0, 0, 0, 0, 0xF7, 0, 0, 0, 0});
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_procdef_rec_t(x, &d, 0); }), wire);
}

// A rule whose condition holds the given selector and value, as a record and on the wire.
struct Rule {
  vob_procdef_typed_sel_t sel{};
  vob_procdef_value_t value{};
  tbs_oid_t oids[1] = {make_id<tbs_oid_t>(0x0D)};
  vob_procdef_action_t action{};
  vob_procdef_rule_desc_t rule{};

  Rule() {
    rule.text1 = cs("r1");
    rule.text2 = nullptr;
    rule.text3 = cs("r3");
    rule.cond.word = 9;
    rule.cond.sels.typed_count = 1;
    rule.cond.sels.typed = &sel;
    rule.cond.sels.value_count = 1;
    rule.cond.sels.values = &value;
    rule.cond.set = {4, 1, oids};
    rule.named.name = cs("grp");
    rule.named.list = {5, 0, nullptr};
    action = {cs("a1"), cs("a2"), 6, {7, 1, oids}, 8, nullptr};
    rule.action_count = 1;
    rule.actions = &action;
  }

  static Bytes wire(const Bytes &sel, const Bytes &value) {
    return Wire().s("r1").s(nullptr).s("r3").w({9, 1, 1}).append(sel).w({1, 1}).append(value)
        .w({4, 1, 1}).id(0x0D).s("grp").w({5, 0, 0}).w({1, 1}).s("a1").s("a2").w({6, 7, 1, 1})
        .id(0x0D).w(8).s(nullptr);
  }
};

TEST(VobXdrProcdef, SelectorsByTheirBoolean) {
  struct Case {
    tbs_boolean_t one;
    uint32_t body;
    bool ok;
  } cases[] = {{1, 12, true}, {0, 0x80000001, true}, {2, 0, false}};
  for (const Case &c : cases) {
    Rule r;
    r.sel.kind = 3;
    r.sel.sel.one = c.one;
    r.sel.sel.u.mask = c.body;
    r.value.kind = VOB_PROCDEF_VALUE_ENUM;
    r.value.u.enumerated = 2;
    Bytes wire = Rule::wire(Wire().w({3, uint32_t(c.one), c.body}), Wire().w({1, 2}));
    bool ok = false;
    Bytes out = encode([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &r.rule, 0); }, &ok);
    EXPECT_EQ(ok, c.ok) << c.one;
    if (c.ok) {
      EXPECT_EQ(out, wire) << c.one;
    }
    vob_procdef_rule_desc_t back{};
    EXPECT_EQ(decode(wire, [&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); }),
              c.ok)
        << c.one;
    release([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); });
  }
}

TEST(VobXdrProcdef, ValuesByKind) {
  vob_procdef_value_t values[6] = {};
  values[0].kind = 0;
  values[0].u.item = {2, 14, cs("it")};
  values[1].kind = 1;
  values[1].u.enumerated = -3;
  values[2].kind = 2;
  values[2].u.text = cs("txt");
  values[3].kind = 3;
  values[3].u.mtype = 30;
  values[4].kind = 4;
  values[4].u.pair = {cs("one"), cs("two")};
  values[5].kind = 5;
  values[5].u.enum_word = {6, 0xFFFF0000};
  const Bytes wires[6] = {Wire().w({0, 2, 14}).s("it"), Wire().w({1, 0xFFFFFFFD}),
                          Wire().w(2).s("txt"),         Wire().w({3, 30}),
                          Wire().w(4).s("one").s("two"), Wire().w({5, 6, 0xFFFF0000})};
  Bytes sel = Wire().w({3, 1, 12});
  for (int i = 0; i < 6; ++i) {
    Rule r;
    r.sel.kind = 3;
    r.sel.sel.one = 1;
    r.sel.sel.u.mtype = 12;
    r.value = values[i];
    Bytes wire = Rule::wire(sel, wires[i]);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &r.rule, 0); }), wire)
        << i;
    vob_procdef_rule_desc_t back{};
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); }));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); }), wire);
    EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); }));
    EXPECT_EQ(back.cond.sels.values, nullptr);
  }
  // Kind 6 fails in every direction, the free direction included.
  Rule r;
  r.sel.sel.one = 1;
  r.value.kind = 6;
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &r.rule, 0); }, &ok);
  EXPECT_FALSE(ok);
  vob_procdef_rule_desc_t back{};
  EXPECT_FALSE(decode(Rule::wire(sel, Wire().w({6, 0, 0})),
                      [&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); }));
  release([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &back, 0); });
  vob_procdef_rule_desc_t lone{};
  lone.cond.sels.value_count = 1;
  lone.cond.sels.values = static_cast<vob_procdef_value_t *>(calloc(1, sizeof(vob_procdef_value_t)));
  lone.cond.sels.values->kind = 6;
  EXPECT_FALSE(release([&](XDR *x) { return xdr_vob_procdef_rule_desc_t(x, &lone, 0); }));
}

TEST(VobXdrProcdef, DecodedDefinitionIsReleasedWhole) {
  Rule r;
  r.sel.kind = 3;
  r.sel.sel.one = 0;
  r.sel.sel.u.mask = 0xFF;
  r.value.kind = VOB_PROCDEF_VALUE_PAIR;
  r.value.u.pair = {cs("p"), cs("q")};
  tbs_oid_t oids[2] = {make_id<tbs_oid_t>(1), make_id<tbs_oid_t>(2)};
  vob_procdef_pvar_t pvar{cs("v"), 2, 3, cs("t1"), nullptr, 4};
  vob_procdef_obj_group_t group{cs("g"), make_id<tbs_oid_t>(3), 5, 6, 2, oids};
  vob_procdef_subr_library_t lib{7, cs("lib.so")};
  vob_procdef_rec_t d{1, make_id<tbs_uuid_t>(9), cs("a"), cs("b"), 1, &pvar, 1, &group, 8, 1,
                      &lib, 1, &r.rule};
  Bytes wire = encode([&](XDR *x) { return xdr_vob_procdef_rec_t(x, &d, 0); });
  Bytes head = Wire().w(1).id(9).s("a").s("b").w({1, 1}).s("v").w({2, 3}).s("t1").s(nullptr)
                   .w(4).w({1, 1}).s("g").id(3).w({5, 6, 2, 2}).id(1).id(2).w(8).w({1, 1, 7})
                   .s("lib.so").w({1, 1});
  ASSERT_GT(wire.size(), head.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + long(head.size())), head);
  vob_procdef_rec_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_procdef_rec_t(x, &back, 0); }));
  EXPECT_STREQ(back.rules[0].cond.sels.values[0].u.pair.second, "q");
  EXPECT_STREQ(back.libraries[0].library, "lib.so");
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_procdef_rec_t(x, &back, 0); }), wire);
  EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_procdef_rec_t(x, &back, 0); }));
  EXPECT_EQ(back.text1, nullptr);
  EXPECT_EQ(back.pvars, nullptr);
  EXPECT_EQ(back.groups, nullptr);
  EXPECT_EQ(back.rules, nullptr);

  // Cut anywhere, the decode fails and the free direction still releases what it holds.
  for (size_t cut = 4; cut < wire.size(); cut += 12) {
    vob_procdef_rec_t part{};
    EXPECT_FALSE(decode(Bytes(wire.begin(), wire.begin() + long(cut)),
                        [&](XDR *x) { return xdr_vob_procdef_rec_t(x, &part, 0); }))
        << cut;
    release([&](XDR *x) { return xdr_vob_procdef_rec_t(x, &part, 0); });
  }
}

}  // namespace vob_xdr_procdef_test
}  // namespace
