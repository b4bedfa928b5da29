// Feature levels, mastership blockers, tasks and evil-twin enforcement on the wire.
#include "tbs/vob_xdr_mastership.h"

#include <string.h>

#include <gtest/gtest.h>

#include "vob_xdr_test_util.h"

namespace {
namespace vob_xdr_mastership_test {

using namespace vobtest;

Wire blockers_head() { return Wire().w({1, 10, 11, 12, 13, 14, 15, 16, 17}); }

TEST(VobXdrMastership, BlockersHeldInPlace) {
  vob_obj_rfm_blockers_t b{};
  b.flag = 1;
  for (int i = 0; i < 8; ++i) b.value[i] = 10 + i;
  b.count = 3;
  for (int i = 0; i < 3; ++i) b.blockers[i] = make_id<tbs_oid_t>(uint8_t(0xC0 + i));
  Bytes wire = blockers_head().w({3, 3}).id(0xC0).id(0xC1).id(0xC2);
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &b, 0); }), wire);
  vob_obj_rfm_blockers_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &back, 0); }));
  EXPECT_EQ(back.count, 3u);
  EXPECT_EQ(memcmp(&back.blockers[2], &b.blockers[2], sizeof(tbs_oid_t)), 0);
  EXPECT_TRUE(release([&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &back, 0); }));
  EXPECT_EQ(back.count, 3u);  // nothing released, nothing changed

  // Eleven fail both ways; a second count above the first fails decoding.
  b.count = 11;
  bool ok = true;
  encode([&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &b, 0); }, &ok);
  EXPECT_FALSE(ok);
  Wire eleven = blockers_head().w({11, 11});
  for (int i = 0; i < 11; ++i) eleven.id(1);
  EXPECT_FALSE(decode(eleven, [&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &back, 0); }));
  EXPECT_FALSE(decode(blockers_head().w({1, 2}).id(1).id(2),
                      [&](XDR *x) { return xdr_vob_obj_rfm_blockers_t(x, &back, 0); }));
}

TEST(VobXdrMastership, WordsTasksAndEnforcement) {
  for (int32_t level : {0, -1, 0x7FFFFFFF}) {
    vob_feature_level_t v = level;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_feature_level_t(x, &v, 0); }),
              Wire().w(uint32_t(level)).bytes());
  }
  vob_mtype_class_t mask = 0x80000000;
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_mtype_class_t(x, &mask, 0); }),
            Wire().w(0x80000000).bytes());
  vob_task_info_t t{5, 2, const_cast<char *>("nightly")};
  Bytes wire = Wire().w({5, 2}).s("nightly");
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_task_info_t(x, &t, 0); }), wire);
  vob_task_info_t back{};
  ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_vob_task_info_t(x, &back, 0); }));
  EXPECT_STREQ(back.name, "nightly");
  release([&](XDR *x) { return xdr_vob_task_info_t(x, &back, 0); });
  EXPECT_EQ(back.name, nullptr);
  vob_evil_twin_info_t e{2, 1};
  EXPECT_EQ(encode([&](XDR *x) { return xdr_vob_evil_twin_info_t(x, &e, 0); }),
            Wire().w({2, 1}).bytes());
}

}  // namespace vob_xdr_mastership_test
}  // namespace
