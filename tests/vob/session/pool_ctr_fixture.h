// Test support of containers and their protection: hostA's database stand-in holding a VOB of
// a chosen feature level and ACL-enforcement setting with one source pool, hostA's vob server
// stand-in acting on a storage directory of the host root (the pool's directory made), and a
// credentials mapper on hostA that knows the test's user as UNIX:UID-5000 / UNIX:GID-6000.
// The VOB replays other replicas' changes unless a case says otherwise.  The temporary
// directory is C:\tmp.
#ifndef QL_TESTS_VOB_SESSION_POOL_CTR_FIXTURE_H
#define QL_TESTS_VOB_SESSION_POOL_CTR_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "child_check.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob_fixture.h"

namespace poolctrtest {

using vobtest::Servers;

struct Env {
  Servers *s = nullptr;
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  vobh_t v = nullptr;
  tbs_dbid_t pool = 0;
  std::string pool_rel;  // the pool's pathname relative to the storage directory
  credutl_sid_credentials_t me{};

  // The decoded requests of `proc` (Req freed by the caller with xdr_free).
  template <class Req>
  std::vector<Req> decoded(uint32_t proc, bool_t (*filter)(XDR *, Req *)) const {
    std::vector<Req> out;
    for (const testbed::Request &r : vs->requests_of(proc)) {
      Req q{};
      if (r.decode_args(reinterpret_cast<xdrproc_t>(filter), &q)) out.push_back(q);
    }
    return out;
  }
  // An element of the database with the caller as owner and `mode`.
  tbs_dbid_t element(uint32_t mode, tbs_oid_t *oid = nullptr) const {
    auto g = s->db.lock();
    vobdb::Object o;
    o.mtype = 5;
    o.fstat.type = 1;
    o.fstat.mode = mode;
    o.fstat.usid = me.usid;
    o.fstat.gsid = me.gsid;
    o.pool = pool;
    db_dbid_t id = 0;
    s->vob->create(o, &id, true);
    if (oid != nullptr) *oid = s->vob->find(id)->oid;
    return id;
  }
  // A file of the storage directory, by a pool-relative name.
  std::string file(const std::string &name) const {
    std::string p = vs->dir() + "/" + pool_rel + "/" + name;
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
};

struct PoolSetup {
  vob_feature_level_t level = 8;
  int32_t enforcement = 1;
  bool replay = true;
  uint32_t server_level = VOBSVR_LEVEL;
};

class PoolCtrTest : public vobtest::VobTest {
 protected:
  std::string tmp_dir() { return host().path() + "/drive_c/tmp"; }

  qltest::ChildResult with_pool(const PoolSetup &setup, const std::function<int(Env &)> &body) {
    std::filesystem::remove_all(host().path() + "/vobsvr_a");
    std::filesystem::create_directories(host().path() + "/vobsvr_a");
    std::filesystem::create_directories(tmp_dir());
    return with_vob([&](Servers &s) -> int {
      setenv("TMP", "C:\\tmp", 1);
      Env e;
      e.s = &s;
      {
        auto g = s.db.lock();
        s.vob = &s.db.model().add_vob(vobtest::kDbPath, setup.level);
        s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
        s.vob->acl_enforcement = setup.enforcement;
        vobdb::Object p;
        p.mtype = 12;
        p.name = "sdft";
        p.pool_kind = 1;
        s.vob->create(p, &e.pool, true);
      }
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      e.vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), host().path() + "/vobsvr_a");
      CHILD_CHECK(e.vs->start("127.0.1.1"));
      e.vs->register_with(broker(0), vobtest::kLocalPath);
      e.vs->set_level(setup.server_level);
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
      credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
      e.vs->set_owner(owner);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.me), 0);
      e.v = register_a(s);
      CHILD_CHECK(e.v != nullptr);
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      if (setup.replay) CHILD_CHECK_EQ(map_set_replay(e.v, 1, nullptr), 0);
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, e.pool, 1, sizeof rel, rel), 0);
      e.pool_rel = rel;
      for (char &c : e.pool_rel)
        if (c == '\\') c = '/';
      std::filesystem::create_directories(e.vs->dir() + "/" + e.pool_rel);
      e.pool_rel = rel;
      return body(e);
    });
  }
};

}  // namespace poolctrtest

#endif
