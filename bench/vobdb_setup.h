// A database stand-in on hostA (127.0.1.1) with its broker, one VOB of feature level `level`
// registered without the open check (idle close off), and a read transaction run once so that
// the session is open: what the benchmarks of the object layer measure their calls on.
// hostA is also the registry host, of default region "site", whose registry holds the VOB's
// tag (its registration reads the tag's mount options), and hostA's credentials mapper knows
// the caller as UNIX:UID-5000 / UNIX:GID-6000 (the registry's and the servers' requests map
// the caller through it).
#ifndef QL_BENCH_VOBDB_SETUP_H
#define QL_BENCH_VOBDB_SETUP_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "nt/ntregy.h"
#include "tbs/tbs_uuid.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "bench_text.h"

namespace qlbench {

struct VobdbSetup {
  testbed::Brokd broker;
  testbed::Credmap mapper;
  testbed::Registry *registry = nullptr;  // on `broker`
  credutl_sid_credentials_t remote{};     // the caller as hostA knows it
  testbed::Vobdb db;
  vobdb::Vob *vob = nullptr;
  vobh_t vobh = nullptr;
  tbs_oid_t vob_oid{};
};

// Teaches `mapper` the caller as UNIX:UID-5000 / UNIX:GID-6000, and gives those in `remote`.
inline void know_caller(testbed::Credmap &mapper, credutl_sid_credentials_t *remote) {
  credutl_sid_credentials_t me{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&me) != 0 ||
      credutl_sid_credentials_to_string_credentials(&me, &names) != 0)
    abort();
  credutl_str_to_sid("UNIX:UID-5000", &remote->usid);
  credutl_str_to_sid("UNIX:GID-6000", &remote->gsid);
  mapper.add_user({names.user, 5000, remote->usid, names.group, 6000, remote->gsid, "", "", {}});
  mapper.add_group({names.group, 6000, remote->gsid});
  credutl_free_string_credentials(&names);
}

// Made once per process; never destroyed, as the servers' threads keep running to the end.
inline VobdbSetup &vobdb_setup(vob_feature_level_t level = 8) {
  static VobdbSetup *s = [level] {
    const std::string &root = host_root();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostA", nullptr) != 0 ||
        ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr) != 0)
      abort();
    auto *p = new VobdbSetup;
    pfm_init();
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    know_caller(p->mapper, &p->remote);
    if (!p->mapper.start("127.0.1.1")) abort();
    p->mapper.register_with(p->broker);
    p->registry = new testbed::Registry(p->broker);
    {
      auto g = p->db.lock();
      p->vob = &p->db.model().add_vob("/vobs/a\\db", level);
      p->vob_oid = p->vob->find(p->vob->vob_object())->oid;
    }
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    char replica_text[64];
    p->registry->put(RGY_DB_VOB_TAG,
                     qlbench::join({"-tag=\\a;-hostname=hostA;-global_path=\\\\hostA\\a;",
                                    "-vob_replica=", tbs_uuid_to_str(&replica, replica_text),
                                    ";"}),
                     "site");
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

// A hyperlink `hlink` of `type` from `from` to `to` in the setup's VOB, under the handle
// `handle`, listed among the arrows the stand-in reads at `from`.  The database lock is held.
inline void add_arrow(VobdbSetup &s, db_dbid_t type, db_dbid_t hlink, db_dbid_t from,
                      db_dbid_t to, db_dbid_t handle) {
  vobdb::HlinkArrows::Arrow a;
  a.type = type;
  a.hlink_vob = s.vob_oid;
  a.hlink = s.vob->find(hlink)->oid;
  a.from_vob = s.vob_oid;
  a.from_obj = s.vob->find(from)->oid;
  a.to_vob = s.vob_oid;
  a.to_obj = s.vob->find(to)->oid;
  s.db.hlinks().by_vob[s.vob][handle] = a;
  s.db.reads().arrows[from].push_back({handle, type, true});
}

}  // namespace qlbench

#endif
