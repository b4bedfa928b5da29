// The reads of an element type: its element meta-type and preserve-time flag from the type
// info and the object's flags, the out value cleared on failure, and the check of the type's
// kind made only while "vob/eltype" traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acc_fixture.h"
#include "ks/imsg.h"
#include "vob/access/eltype.h"
#include "vob/session/map_db.h"

namespace {
namespace eltype_test {

using ::testing::HasSubstr;
using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kMtypeEltype = 13;

class EltypeReads : public AccTest {};

TEST_F(EltypeReads, MetaTypeAndPreserveTime) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      int32_t word;
      uint32_t flags;
      int preserve;
    };
    const Case cases[] = {{2, 0, 0}, {5, 0x10, 1}, {0, 0x4010, 1}, {5, 0x4000, 0}};
    std::vector<db_dbid_t> ids;
    for (const Case &c : cases) {
      vobdb::Object o;
      o.mtype = kMtypeEltype;
      o.type_word = c.word;
      o.flags = c.flags;
      o.manager = "some_manager";
      ids.push_back(put(s, o));
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (size_t i = 0; i < ids.size(); ++i) {
      vob_mtype_t m = 9;
      int preserve = 9;
      CHILD_CHECK_EQ(eltype_get_info(h, ids[i], &m, &preserve), 0);
      CHILD_CHECK_EQ(m, cases[i].word);
      CHILD_CHECK_EQ(preserve, cases[i].preserve);
      m = 9;
      CHILD_CHECK_EQ(eltype_get_elem_mtype(h, ids[i], &m), 0);
      CHILD_CHECK_EQ(m, cases[i].word);
    }
    // An unknown type is reported as the database gives it; the meta-type read then answers 0.
    vob_mtype_t m = 9;
    int preserve = 9;
    CHILD_CHECK_EQ(eltype_get_elem_mtype(h, 4242, &m), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(m, 0);
    CHILD_CHECK_EQ(eltype_get_info(h, 4242, &m, &preserve), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(preserve, 9);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(EltypeReads, OtherKindsRefusedOnlyWhileTraced) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Object o;
    o.mtype = acctest::kMtypeLbtype;
    o.type_word = 5;
    const db_dbid_t lbtype = put(s, o);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (int traced = 0; traced < 2; ++traced) {
      imsg_set_trace_subsys("vob/eltype");
      imsg_set_trace_verbosity(traced);
      vob_mtype_t m = 9;
      int preserve = 9;
      CHILD_CHECK_EQ(eltype_get_elem_mtype(h, lbtype, &m), traced ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(m, traced ? 0 : 5);
      CHILD_CHECK_EQ(eltype_get_info(h, lbtype, &m, &preserve), traced ? TBS_ST_ERROR : 0);
      // No type at all is refused before the database is asked.
      if (traced) CHILD_CHECK_EQ(eltype_get_elem_mtype(h, 0, &m), TBS_ST_ERROR);
      CHILD_CHECK(!map_db_trans_in_progress(h));
    }
    imsg_set_trace_verbosity(0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Operation \"eltype_get_elem_mtype\" not supported for object "
                                     "of type \"label type\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"eltype_get_elem_mtype\"."));
}

}  // namespace eltype_test
}  // namespace
