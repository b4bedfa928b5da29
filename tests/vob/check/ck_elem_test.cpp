// The element checker's display name against hostA's database stand-in (the object id when no
// pathname in a view can be had, a buffer too small, an unknown dbid) and its message table.
#include "vob/check/ck_elem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "child_check.h"
#include "ck_fixture.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map_db.h"

namespace {
namespace ck_elem_test {

using cktest::Capture;
using cktest::Servers;

class CkElem : public cktest::CheckTest {};

TEST_F(CkElem, DisplayNameFallsBackOnTheObjectId) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    db_dbid_t elem = 0;
    tbs_oid_t oid{};
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 5;
      o.oid = vobtest::oid(0x51);
      s.vob->create(o, &elem, true);
      oid = s.vob->find(elem)->oid;
    }
    char want[64] = "";
    tbs_oid_to_str(&oid, want);
    CHILD_CHECK(want[0] != '\0');
    // No view tag, an empty one, and a tag that names no view: the object id each time.
    for (const char *tag : {static_cast<const char *>(nullptr), "", "noview"}) {
      char buf[1024] = "x";
      CHILD_CHECK_EQ(ck_elem_get_elem_pname(h, elem, tag, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), std::string(want));
    }
    {
      Capture cap;
      char small[8] = "";
      CHILD_CHECK_EQ(ck_elem_get_elem_pname(h, elem, "", sizeof small, small),
                     TBS_ST_ENAMETOOLONG);
      char buf[1024] = "";
      CHILD_CHECK(ck_elem_get_elem_pname(h, 4242, "", sizeof buf, buf) != 0);
    }
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST(CkElemTable, KeptRowsAndIds) {
  const imsg_msg_table_t *t = _ck_elem_vob_msg_table_adr();
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/ck_elem");
  EXPECT_EQ(t->set, 63);
  ASSERT_EQ(t->count, 79);
  for (int kept : {13, 16, 60, 64, 65}) EXPECT_STREQ(t->texts[kept], "") << kept;
  EXPECT_EQ(t->ids[0], 1);
  EXPECT_EQ(t->ids[78], 109);
  EXPECT_STREQ(t->texts[42], "Not a file element (dbid '%d').\n");
  EXPECT_STREQ(t->texts[43], "Processing element \x01\x01" "1B\"%s\"\x01\x01" "0B.\n");
  EXPECT_STREQ(t->texts[52], "The element is healthy.\n");
}

}  // namespace ck_elem_test
}  // namespace
