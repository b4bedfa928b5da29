// A database stand-in on hostA (127.0.1.1) with its broker, one VOB of feature level `level`
// registered without the open check (idle close off), and a read transaction run once so that
// the session is open: what the benchmarks of the object layer measure their calls on.
#ifndef QL_BENCH_VOBDB_SETUP_H
#define QL_BENCH_VOBDB_SETUP_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "ks/pfm.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"

namespace qlbench {

struct VobdbSetup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  vobdb::Vob *vob = nullptr;
  vobh_t vobh = nullptr;
  tbs_oid_t vob_oid{};
};

// Made once per process; never destroyed, as the servers' threads keep running to the end.
inline VobdbSetup &vobdb_setup(vob_feature_level_t level = 8) {
  static VobdbSetup *s = [level] {
    const std::string &root = host_root();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new VobdbSetup;
    pfm_init();
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    {
      auto g = p->db.lock();
      p->vob = &p->db.model().add_vob("/vobs/a\\db", level);
      p->vob_oid = p->vob->find(p->vob->vob_object())->oid;
    }
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    if (map_long_register_replica(&replica, &p->vob_oid, "\\a", "\\\\hostA\\a", "hostA",
                                  "/vobs/a", 1, 1, &p->vobh) != 0)
      abort();
    map_db_enable_idle_timeout(p->vobh, 0);
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(p->vobh, 1, 1, &dbh) != 0 || map_db_end_trans(p->vobh, &dbh) != 0)
      abort();
    return p;
  }();
  return *s;
}

}  // namespace qlbench

#endif
