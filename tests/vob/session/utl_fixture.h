// Test support of the name checks and the view-side utilities: hostA's database stand-in
// with objects seeded by meta-type and name and, where a case needs them, hostA's vob server
// (the VOB's clock) and a view server on hostA serving view "v", entered in the registry with
// the VOB's replica 1.
#ifndef QL_TESTS_VOB_SESSION_UTL_FIXTURE_H
#define QL_TESTS_VOB_SESSION_UTL_FIXTURE_H

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob_fixture.h"

namespace vobtest {

inline tbs_uuid_t view_v_uuid() {
  tbs_uuid_t u{};
  u.time_low = 0x4343;
  u.node[5] = 7;
  return u;
}

class UtlTest : public VobTest {
 protected:
  void SetUp() override {
    VobTest::SetUp();
    install_broker();
    host().set_setting("view.contact_timeout", "60");
  }

  // hostA's VOB again, at feature level `level`.
  static void at_level(Servers &s, vob_feature_level_t level) {
    auto g = s.db.lock();
    s.vob = &s.db.model().add_vob(kDbPath, level);
    s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
  }

  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, const std::string &name,
                        db_dbid_t master = 0) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.master = master;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }

  // A well-known slot written in a write transaction of the test's own session.
  static void set_wk(Servers &s, uint32_t number, db_dbid_t dbid) {
    auto g = s.db.lock();
    s.vob->start_trans(2, 1);
    s.vob->set_wk(number, dbid);
    s.vob->end_trans();
  }

  // hostA's vob server of the VOB, which gives the VOB's clock, with hostA's credentials
  // mapper.
  std::unique_ptr<testbed::VobServer> vob_server() {
    if (mapper_a_ == nullptr) mapper_a_ = mapper_on_a();
    if (mapper_a_ == nullptr) return nullptr;
    const std::string dir = host().path() + "/vobsvr_a";
    std::filesystem::create_directories(dir);
    auto v = std::make_unique<testbed::VobServer>(uuid(1), dir);
    if (!v->start("127.0.1.1")) return nullptr;
    v->register_with(broker(0), kLocalPath);
    credutl_sid_credentials_t owner{};
    credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
    credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
    v->set_owner(owner);
    return v;
  }

  // The view server of view "v" (snapshot or dynamic) and the registry's entries of the view
  // and of the VOB's replica 1; nullptr when a server did not start.
  std::unique_ptr<testbed::ViewServer> view_server(Servers &s, bool snapshot = false) {
    if (mapper_a_ == nullptr) mapper_a_ = mapper_on_a();
    if (mapper_a_ == nullptr) return nullptr;
    put_in_registry(s, uuid(1));
    auto view = std::make_unique<testbed::ViewServer>();
    testbed::ViewFixture vf(view->model());
    vf.view(view_v_uuid(), "/vws/v.vws").prop(VIEW_PROP_SNAPSHOT, snapshot ? 1 : 0);
    if (!view->start("127.0.1.1")) return nullptr;
    view->register_with(broker(0), "/vws");
    char u[64];
    const tbs_uuid_t vu = view_v_uuid();
    s.registry->put(RGY_DB_VIEW_TAG, std::string("-tag=v;-hostname=hostA;-global_path=") +
                                         "\\\\hostA\\vws\\v.vws;-view_uuid=" +
                                         tbs_uuid_to_str(&vu, u) + ";",
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=/vws/v.vws;") +
                                            "-view_uuid=" + tbs_uuid_to_str(&vu, u) + ";");
    return view;
  }

 private:
  std::unique_ptr<testbed::Credmap> mapper_a_;  // hostA's, set in the child that needs it
};

}  // namespace vobtest

#endif
