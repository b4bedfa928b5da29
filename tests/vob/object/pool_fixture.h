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

#include "ks/credutl.h"
#include "obj_fixture.h"
#include "share_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/object/pool_w.h"
#include "vob/session/map_cache.h"

namespace pooltest {

using vobtest::Servers;

inline constexpr vob_mtype_t kMtypePool = 12;

struct Env : sharetest::Served {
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

class PoolTest : public objtest::ShareTest {
 protected:
  // Runs body(e) against a VOB of `level` (the VOB object's flags `vob_flags`) whose storage
  // holds the three pool-kind directories and no pool.
  qltest::ChildResult with_pools(vob_feature_level_t level, const std::function<int(Env &)> &body,
                                 uint32_t vob_flags = 0) {
    const std::string stg = host().path() + "/vobs/a.vbs";
    std::filesystem::remove_all(host().path() + "/vobs");
    for (const char *leaf : {"s", "d", "c"}) std::filesystem::create_directories(stg + "/" + leaf);
    const std::string global = sharetest::global_stg(me_);
    return with_vob([&](Servers &s) -> int {
      level_vob(s, level, vob_flags);
      Env e;
      e.root = host().path();
      e.stg = stg;
      e.global = global;
      e.mapper = mapper_on_a();
      sharetest::serve(e, s, broker(0), stg, global);
      credutl_sid_credentials_t me{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
      e.v->owner_sids = me;
      CHILD_CHECK_EQ(map_all_cache_action(e.v, VOB_CACHE_ENABLE, 0), 0);
      CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &e.ev), 0);
      qltest::at_child_end([held = e.ev]() mutable { (void)event_info_free(nullptr, &held); });
      e.ev.comment = const_cast<char *>("by the test");
      return body(e);
    });
  }
};

}  // namespace pooltest

#endif
