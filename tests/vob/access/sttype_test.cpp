// State-type reads through the real client against the stand-in: the batches of a type's
// states, whose handle is done as soon as the database cursor ends, and the test for states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "acc_fixture.h"
#include "vob/access/sttype.h"
#include "vob/object/ob_d.h"

namespace {
namespace sttype_test {

using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kMtypeSttype = 29;
constexpr vob_mtype_t kMtypeState = 30;

class Sttype : public AccTest {
 protected:
  static db_dbid_t object(Servers &s, vob_mtype_t m, db_dbid_t type = 0) {
    vobdb::Object o;
    o.mtype = m;
    o.type = type;
    return put(s, o);
  }
};

// Exactly one batch: the database may end its cursor with that batch or with an empty one
// after it; either way the handle stays for the call that ends, and the next call frees it.
TEST_F(Sttype, BatchesEndWithTheDatabaseCursor) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t t = object(s, kMtypeSttype);
    const std::vector<db_dbid_t> states = {object(s, kMtypeState, t), object(s, kMtypeState, t),
                                           object(s, kMtypeState, t)};
    const db_dbid_t bare = object(s, kMtypeSttype);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (bool empty_end : {false, true}) {
      {
        auto g = s.db.lock();
        s.db.model().set_finish_empty(empty_end);
      }
      ob_cursor_t *c = nullptr;
      tbs_dbid_t got[3] = {};
      int32_t n = -1;
      CHILD_CHECK_EQ(sttype_next_objs(h, t, &c, 3, got, &n), 0);
      CHILD_CHECK(c != nullptr && n == 3);
      CHILD_CHECK((std::vector<db_dbid_t>(got, got + 3) == states));
      if (empty_end) {
        CHILD_CHECK_EQ(sttype_next_objs(h, t, &c, 3, got, &n), 0);
        CHILD_CHECK(c != nullptr && n == 0);  // done, not yet freed
      }
      n = 77;
      CHILD_CHECK_EQ(sttype_next_objs(h, t, &c, 3, got, &n), 0);
      CHILD_CHECK(c == nullptr && n == 77);
      CHILD_CHECK_EQ(h->open_cursors, 0);

      int exist = -1;
      CHILD_CHECK_EQ(sttype_states_exist(h, t, &exist), 0);
      CHILD_CHECK_EQ(exist, 1);
      CHILD_CHECK_EQ(sttype_states_exist(h, bare, &exist), 0);
      CHILD_CHECK_EQ(exist, 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
    }
    ob_cursor_t *c = nullptr;
    tbs_dbid_t got[1];
    int32_t n = 0;
    int exist = 0;
    CHILD_CHECK_EQ(sttype_next_objs(h, 0, &c, 1, got, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_next_objs(h, t, nullptr, 1, got, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_states_exist(h, t, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(sttype_states_exist(h, 0, &exist), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace sttype_test
}  // namespace
