// A VOB of hostA whose storage is a share of this host (\\<this host>\vobs\a.vbs), which both
// the client and the vob server stand-in reach, so that pool directories, links, targets and
// identity files are real: the three pool-kind directories, the vob server, the handle owned by
// the caller and an event record.
#ifndef QL_TESTS_VOB_OBJECT_POOL_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_POOL_FIXTURE_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "identity.h"
#include "ks/credutl.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/pool_w.h"
#include "vob/session/map_cache.h"

namespace pooltest {

using vobtest::Servers;

inline constexpr vob_mtype_t kMtypePool = 12;

struct Env {
  Servers *s = nullptr;
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  vobh_t v = nullptr;
  std::string root;    // the host root (Linux)
  std::string stg;     // the storage directory (Linux)
  std::string global;  // its global pathname
  vob_event_info_t ev{};

  // A pool's directory in the storage (Linux), by kind leaf and name.
  std::string dir(const std::string &leaf, const std::string &name) const {
    return stg + "/" + leaf + "/" + name;
  }
  // The pool object named `name` in the model, nullptr for none.
  const vobdb::Object *pool(const std::string &name) const {
    auto g = s->db.lock();
    return s->vob->find_name(kMtypePool, name);
  }
  tbs_dbid_t dbid(const std::string &name) const {
    const vobdb::Object *o = pool(name);
    return o != nullptr ? o->dbid : 0;
  }
  std::vector<vobdb::Event> events(db_dbid_t obj) const {
    auto g = s->db.lock();
    return vobdb::Fixture(*s->vob).events_of(obj);
  }
  tbs_dbid_t make(const char *name, vob_poolkind_t kind, const char *link = nullptr,
                  const char *extra = nullptr) const {
    tbs_dbid_t p = 0;
    const tbs_status_t st = pool_create(v, name, kind, link, extra, 0, 0, 0, nullptr, &ev, &p);
    return st == 0 ? p : 0;
  }
};

class PoolTest : public objtest::ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    host().write_file("drive_c/tmp/.keep", "");
    host().set_setting("share.vobs", host().path() + "/vobs");
    // Directories made on this host name the product's group in their descriptors.
    qltest::Identities ids(host());
    ids.add_group(qltest::Identities::kPrivilegedGroup, 7000);
  }
  // Runs body(e) against a VOB of `level` (the VOB object's flags `vob_flags`) whose storage
  // holds the three pool-kind directories and no pool.
  qltest::ChildResult with_pools(vob_feature_level_t level, const std::function<int(Env &)> &body,
                                 uint32_t vob_flags = 0) {
    const std::string stg = host().path() + "/vobs/a.vbs";
    std::filesystem::remove_all(host().path() + "/vobs");
    for (const char *leaf : {"s", "d", "c"}) std::filesystem::create_directories(stg + "/" + leaf);
    const std::string global = "\\\\" + me_ + "\\vobs\\a.vbs";
    return with_vob([&](Servers &s) -> int {
      level_vob(s, level, vob_flags);
      Env e;
      e.s = &s;
      e.root = host().path();
      e.stg = stg;
      e.global = global;
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      e.vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), stg);
      CHILD_CHECK(e.vs->start("127.0.1.1"));
      e.vs->register_with(broker(0), vobtest::kLocalPath);
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
      credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
      e.vs->set_owner(owner);
      const tbs_uuid_t r = vobtest::uuid(1);
      CHILD_CHECK_EQ(map_long_register_replica(&r, &s.vob_oid, nullptr, global.c_str(), "hostA",
                                               vobtest::kLocalPath, 1, 1, &e.v),
                     0);
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      e.v->owner_sids = me;
      CHILD_CHECK_EQ(map_all_cache_action(e.v, VOB_CACHE_ENABLE, 0), 0);
      CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &e.ev), 0);
      e.ev.comment = const_cast<char *>("by the test");
      return body(e);
    });
  }
};

}  // namespace pooltest

#endif
