// VOBs linked by hyperlinks of their VOB objects: administrative and client VOBs over three
// VOBs (hostA's, a second database of hostA's stand-in and hostB's), cycles and ends that
// cannot be reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hlink_fixture.h"
#include "ks/stg.h"
#include "vob/object/ob.h"
#include "vob/session/map_db.h"

namespace {
namespace ob_linked_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinktest::Arrow;
using hlinktest::FarVob;
using hlinktest::HlinkTest;
using objtest::Servers;
using vobtest::oid;

constexpr uint32_t kWkAdminVob = 35;

// One VOB of the walk: its stand-in, database, VOB object (oid and dbid), handle and the dbid
// of its "AdminVOB" hyperlink type.
struct Node {
  testbed::Vobdb *db = nullptr;
  vobdb::Vob *vob = nullptr;
  tbs_oid_t oid{};
  db_dbid_t vob_object = 0;
  vobh_t h = nullptr;
  db_dbid_t admin_type = 0;
};

class ObLinked : public HlinkTest {
 protected:
  // Gives the node its "AdminVOB" type.
  static void typed(Node &n) {
    n.admin_type = object(*n.db, n.vob, 16, oid(800 + int(n.oid.node[5])), "AdminVOB");
    wk(*n.db, n.vob, kWkAdminVob, n.admin_type);
  }
  // An "AdminVOB" hyperlink `number` from `client` to `admin`: the arrow each end's VOB keeps
  // (only the client's when `admin` is NULL, the administrative VOB then being `admin_oid`).
  static void link(int number, const Node &client, const Node *admin, tbs_oid_t admin_oid = {}) {
    Arrow a;
    a.hlink_vob = client.oid;
    a.hlink = oid(700 + number);
    a.from_vob = client.oid;
    a.from_obj = client.oid;
    a.to_vob = admin != nullptr ? admin->oid : admin_oid;
    a.to_obj = a.to_vob;
    a.type = client.admin_type;
    arrow(*client.db, client.vob, db_dbid_t(7000 + number), a, client.vob_object, true);
    if (admin == nullptr) return;
    a.type = admin->admin_type;
    arrow(*admin->db, admin->vob, db_dbid_t(7500 + number), a, admin->vob_object, false);
  }
  // An arrow in `admin` from a client VOB nobody can reach.
  static void orphan(int number, const Node &admin, const tbs_oid_t &client_oid) {
    Arrow a;
    a.hlink_vob = client_oid;
    a.hlink = oid(700 + number);
    a.from_vob = client_oid;
    a.from_obj = client_oid;
    a.to_vob = admin.oid;
    a.to_obj = admin.oid;
    a.type = admin.admin_type;
    arrow(*admin.db, admin.vob, db_dbid_t(7500 + number), a, admin.vob_object, false);
  }

  // A: hostA's VOB; B: hostB's; C: hostD's (each stand-in keeps its own arrow lists).
  bool three(Servers &s, FarVob &far, testbed::Vobdb &db_d, Node &a, Node &b, Node &c) {
    if (!start_far(far) || !db_d.start("127.0.1.4")) return false;
    db_d.register_with(broker(3));
    a = {&s.db, s.vob, s.vob_oid, s.vob->vob_object(), register_a(s, 1, vobtest::kMount), 0};
    b = {&far.db, far.vob, far.oid, far.vob->vob_object(), far.h, 0};
    {
      auto g = db_d.lock();
      c.vob = &db_d.model().add_vob("/vobs/c.vbs\\db");
      c.oid = oid(903);
      c.vob->modify(c.vob->vob_object(), [&](vobdb::Object &o) { o.oid = c.oid; }, true);
      c.vob_object = c.vob->vob_object();
    }
    c.db = &db_d;
    const tbs_uuid_t r = vobtest::uuid(3);
    if (map_long_register_replica(&r, &c.oid, "\\c", "\\\\hostD\\vobs\\c.vbs", "hostD",
                                  "/vobs/c.vbs", 1, 1, &c.h) != 0)
      return false;
    typed(a);
    typed(b);
    typed(c);
    return a.h != nullptr;
  }
};

std::set<vobh_t> members(int32_t n, vobh_t *list) { return std::set<vobh_t>(list, list + n); }

TEST_F(ObLinked, RecursiveWalksVisitEachVobOnceAroundACycle) {
  FarVob far;
  testbed::Vobdb db_d;
  const auto r = with_vob([&](Servers &s) {
    Node a, b, c;
    CHILD_CHECK(three(s, far, db_d, a, b, c));
    // B uses A, C uses B, A uses C: a cycle back to the first.
    link(1, b, &a);
    link(2, c, &b);
    link(3, a, &c);
    int32_t n = -1;
    vobh_t *list = nullptr;
    CHILD_CHECK_EQ(ob_get_client_vobs(a.h, 1, STG_AREA_HEAP, 0, &n, &list), 0);
    CHILD_CHECK_EQ(n, 2);
    CHILD_CHECK(list != nullptr && list[0] == b.h && list[1] == c.h);
    stg_free(list);
    CHILD_CHECK_EQ(ob_get_client_vobs(a.h, 0, STG_AREA_HEAP, 0, &n, &list), 0);
    CHILD_CHECK(n == 1 && list[0] == b.h);
    stg_free(list);
    CHILD_CHECK_EQ(ob_get_admin_vobs(a.h, 1, STG_AREA_HEAP, &n, &list), 0);
    CHILD_CHECK(n == 2 && members(n, list) == std::set<vobh_t>({b.h, c.h}) && list[0] == c.h);
    stg_free(list);
    CHILD_CHECK(!map_db_trans_in_progress(a.h) && !map_db_trans_in_progress(b.h) &&
                !map_db_trans_in_progress(c.h));
    CHILD_CHECK(a.h->open_cursors == 0 && b.h->open_cursors == 0 && c.h->open_cursors == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ObLinked, EndsThatCannotBeReached) {
  FarVob far;
  testbed::Vobdb db_d;
  const auto r = with_vob([&](Servers &s) {
    Node a, b, c;
    CHILD_CHECK(three(s, far, db_d, a, b, c));
    const tbs_oid_t nowhere = oid(950);
    link(1, a, nullptr, nowhere);  // A's administrative VOB is nowhere
    orphan(2, a, nowhere);         // and so is a client of A
    link(3, b, &a);
    int32_t n = -1;
    vobh_t *list = reinterpret_cast<vobh_t *>(&n);
    CHILD_CHECK_EQ(ob_get_admin_vobs(a.h, 1, STG_AREA_HEAP, &n, &list), TBS_ST_ERROR);
    CHILD_CHECK(list == nullptr && n == 0);
    CHILD_CHECK_EQ(a.h->open_cursors, 0);
    fprintf(stderr, "-- quiet --\n");
    CHILD_CHECK_EQ(ob_get_client_vobs(a.h, 1, STG_AREA_HEAP, 1, &n, &list), 0);
    CHILD_CHECK(n == 1 && list[0] == b.h);
    stg_free(list);
    fprintf(stderr, "-- loud --\n");
    CHILD_CHECK_EQ(ob_get_client_vobs(a.h, 1, STG_AREA_HEAP, 0, &n, &list), 0);
    CHILD_CHECK(n == 1 && list[0] == b.h);
    stg_free(list);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to determine administrative VOB of VOB \"\\a\"."));
  const std::string quiet = r.err.substr(r.err.find("-- quiet --"));
  const std::string loud = quiet.substr(quiet.find("-- loud --"));
  EXPECT_THAT(quiet.substr(0, quiet.find("-- loud --")), Not(HasSubstr("client VOB")));
  EXPECT_THAT(loud, HasSubstr("Unable to determine client VOB of VOB \"\\a\"."));
}

}  // namespace ob_linked_test
}  // namespace
