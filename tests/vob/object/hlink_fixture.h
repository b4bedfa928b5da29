// Test support of the hyperlink reads: hostA's VOB (objtest::ObjTest) and a second VOB served
// by hostB's own database stand-in, objects with the oids the tests give them, and arrows
// seeded in either stand-in with the object's arrow lists beside them.
#ifndef QL_TESTS_VOB_OBJECT_HLINK_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_HLINK_FIXTURE_H

#include <memory>
#include <string>

#include "obj_fixture.h"
#include "testbed/vobdb/model_hlink.h"

namespace hlinktest {

using Arrow = vobdb::HlinkArrows::Arrow;
using objtest::Servers;

// A VOB of hostB's stand-in, registered as replica 2 with the mount directory "\b".
struct FarVob {
  testbed::Vobdb db;
  vobdb::Vob *vob = nullptr;
  tbs_oid_t oid{};
  vobh_t h = nullptr;
};

class HlinkTest : public objtest::ObjTest {
 protected:
  bool start_far(FarVob &f) {
    if (!f.db.start("127.0.1.2")) return false;
    f.db.register_with(broker(1));
    f.oid = vobtest::oid(900);
    {
      auto g = f.db.lock();
      f.vob = &f.db.model().add_vob("/vobs/b.vbs\\db");
      f.vob->modify(f.vob->vob_object(), [&](vobdb::Object &o) { o.oid = f.oid; }, true);
    }
    const tbs_uuid_t r = vobtest::uuid(2);
    return map_long_register_replica(&r, &f.oid, "\\b", "\\\\hostB\\vobs\\b.vbs", "hostB",
                                     "/vobs/b.vbs", 1, 1, &f.h) == 0;
  }

  // An object of `mtype` with the oid given.
  static db_dbid_t object(testbed::Vobdb &db, vobdb::Vob *vob, vob_mtype_t mtype,
                          const tbs_oid_t &oid, const std::string &name = "",
                          db_dbid_t type = 0) {
    auto g = db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.oid = oid;
    o.name = name;
    o.type = type;
    db_dbid_t id = 0;
    vob->create(o, &id, true);
    return id;
  }

  // Arrow `handle` of `vob`; with `obj` it is also in that object's list (leaving it when
  // `from`).
  static void arrow(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t handle, const Arrow &a,
                    db_dbid_t obj = 0, bool from = true) {
    auto g = db.lock();
    db.hlinks().by_vob[vob][handle] = a;
    if (obj != 0) db.reads().arrows[obj].push_back({handle, a.type, from});
  }

  // hostA's VOB tied to `f`'s as its administrative VOB: the "AdminVOB" hyperlink `hlink` of
  // the two VOB objects, its arrow in hostA's VOB (handle `handle_a`, type `type_a`) and in
  // `f`'s (`handle_b`, `type_b`).
  static void admin_link(Servers &s, FarVob &f, db_dbid_t type_a, db_dbid_t type_b,
                         const tbs_oid_t &hlink, db_dbid_t handle_a, db_dbid_t handle_b) {
    Arrow a;
    a.hlink_vob = s.vob_oid;
    a.hlink = hlink;
    a.from_vob = s.vob_oid;
    a.from_obj = s.vob_oid;
    a.to_vob = f.oid;
    a.to_obj = f.oid;
    a.type = type_a;
    arrow(s.db, s.vob, handle_a, a, s.vob->vob_object(), true);
    a.type = type_b;
    arrow(f.db, f.vob, handle_b, a, f.vob->vob_object(), false);
  }

  // Well-known object `number` of a stand-in's VOB.
  static void wk(testbed::Vobdb &db, vobdb::Vob *vob, uint32_t number, db_dbid_t dbid) {
    auto g = db.lock();
    vob->start_trans(2, 1);
    vob->set_wk(number, dbid);
    vob->end_trans();
  }
};

}  // namespace hlinktest

#endif
