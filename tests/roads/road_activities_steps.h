// The steps of the activities and checker roads beyond the shared scene: a process VOB beside
// the scene's ordinary one, made by the same public entry on this host, and a new version of
// a file as a tool makes it through the dynamic view (checked out, written, checked in).  Each
// step is 0 or the failing call's status.
#ifndef QL_TESTS_ROADS_ROAD_ACTIVITIES_STEPS_H
#define QL_TESTS_ROADS_ROAD_ACTIVITIES_STEPS_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ks/credutl.h"
#include "ks/server_id_nt.h"
#include "roads_scene.h"
#include "vob/api/vob_ob.h"

namespace roads {

// The process VOB: its storage beside the scene's VOB under the share, its own vob server.
// (Its leaf sorts after the scene's, whose database the scene's model() finds first.)
inline constexpr char kPvobLeaf[] = "tasks.vbs";
inline constexpr int kPvobKind = 2;  // a process VOB of the lightweight project model

struct Pvob {
  std::string stg, stg_dir;
  tbs_uuid_t replica{};
  tbs_oid_t family{};
  std::unique_ptr<testbed::VobServer> server;
  vobh_t vob = nullptr;
};

// Serves the process VOB's storage and makes the VOB by vob_ob_create_fl, kind 2.
inline tbs_status_t create_pvob(Scene &s, Pvob &p) {
  p.stg = "\\\\" + s.me + "\\vobs\\" + kPvobLeaf;
  p.stg_dir = s.root + "/vobs/" + kPvobLeaf;
  std::filesystem::remove_all(p.stg_dir);
  p.replica = scene_uuid(21);
  const tbs_uuid_t fam = scene_uuid(22);
  std::memcpy(&p.family, &fam, sizeof p.family);
  make_logs_with_databases(s, p.stg);
  p.server = std::make_unique<testbed::VobServer>(p.replica, p.stg_dir);
  if (!p.server->start("127.0.0.1")) return TBS_ST_ERROR;
  p.server->register_with(*s.here, p.stg);
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) return TBS_ST_ERROR;
  p.server->set_owner(me);
  vobh_t made = nullptr;
  const tbs_status_t st =
      vob_ob_create_fl(p.stg.c_str(), s.me.c_str(), p.stg.c_str(), &p.family, &p.replica, 0,
                       kPvobKind, 0, 2147483647, nullptr, &made);
  if (st == 0) p.vob = made;
  return st;
}

// Mounts the process VOB through the stand-in driver beside the scene's VOB, at M:\rv\tasks,
// as a tool's host has every VOB it works with mounted.
inline constexpr char kPvobTag[] = "\\tasks";
inline constexpr char kPvobRoot[] = "M:\\rv\\tasks";
inline tbs_status_t mount_pvob(Scene &s, const Pvob &p) {
  if (p.vob == nullptr) return TBS_ST_EINVAL;
  testbed::DezoVob vob;
  tbs_status_t st = vob_ob_get_vob_oid(p.vob, &vob.vob_oid);
  if (st != 0) return st;
  vob.tag = kPvobTag;
  vob.root = kPvobRoot;
  vob.stg_path = vob.host_path = p.stg;
  vob.host = s.me;
  vob.replica_uuid = p.replica;
  std::filesystem::create_directories(s.mdrive + "/rv/tasks");
  s.dezo_vobs->with([&](testbed::DezoVobModel &m) {
    m.vobs.push_back(vob);
    return 0;
  });
  return 0;
}

// Writes `data` into the view's file at `rel` (the checked-out file a tool edits).
inline void edit(Scene &s, const std::string &rel, const std::string &data) {
  std::filesystem::remove(s.in_view(rel));
  std::ofstream(s.in_view(rel), std::ios::binary | std::ios::trunc) << data;
}

}  // namespace roads

#endif
