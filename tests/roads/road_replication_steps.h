// Steps of the replication road, each through the public entries a tool calls: a new version
// of a file of the scene's tree; a second replica of the scene's VOB made from a dump of the
// first; the entries of one replica's log carried into the other; and what a tool reads of an
// element, to hold the replicas side by side.  Each step returns 0 or the failing call's
// status.
#ifndef QL_TESTS_ROADS_ROAD_REPLICATION_STEPS_H
#define QL_TESTS_ROADS_ROAD_REPLICATION_STEPS_H

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "roads_scene.h"
#include "tbs/tbs_uuid.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_event.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_oplog.h"
#include "vob/api/vob_pool.h"
#include "vob/api/vob_replica.h"
#include "vob/api/vob_type.h"
#include "vob/api/vob_ver.h"

namespace roads::steps {

// A file element of the scene's tree: its pathname below the VOB's root and its ids.
struct Element {
  std::string rel;
  tbs_dbid_t elem = 0, main = 0;
};
inline Element tree_file(const Tree &t) { return {"d\\f.c", t.f, t.f_main}; }

// Writes `data` into the element's file in the view.
inline bool write_in_view(const Scene &s, const Element &e, const std::string &data) {
  std::ofstream f(s.in_view(e.rel), std::ios::binary | std::ios::trunc);
  f << data;
  return bool(f);
}

// A new version of `e` on its main branch holding `data` (the scene's step, the view reading
// the VOB again after each change).
inline tbs_status_t new_version(Scene &s, const Element &e, const std::string &data,
                                tbs_dbid_t *made) {
  return roads::new_version(s, e.rel, e.elem, e.main, data, made, true);
}

// --- A second replica of the scene's VOB, as the replication tools make one ---

// The second replica: its replica object (the same oid in both databases, its dbid in the
// first), the first replica's oid, and the handle of the new replica's VOB.
struct Second {
  tbs_dbid_t replica = 0;
  tbs_oid_t oid{}, first{};
  vobh_t h = nullptr;
  std::unique_ptr<testbed::VobServer> server;  // the vob server of its storage
};

// The scene's VOB made replicated and given the replica `name`, whose storage `leaf` under the
// share gets the database dumped from the first: the replica object
// created in the first, its database dumped, the new storage made for that replica of the
// family, the dump loaded into it and the new replica made its database's own.  The first's
// VOB object, which the dump locks, is unlocked again.
inline tbs_status_t make_second_replica(Scene &s, const char *name, const std::string &leaf,
                                        Second *out) {
  const std::string stg = "\\\\" + s.me + "\\vobs\\" + leaf;
  tbs_dbid_t rptype = 0, vob_object = 0, first = 0;
  if (tbs_status_t st = vob_ob_set_replication(s.vob, 1); st != 0) return st;
  if (tbs_status_t st = vob_ob_get_wk_obj(s.vob, 20, &rptype); st != 0) return st;
  if (tbs_status_t st = vob_ob_get_wk_obj(s.vob, 21, &first); st != 0) return st;
  if (tbs_status_t st = vob_obj_get_oid(s.vob, first, &out->first); st != 0) return st;
  vob_replica_info_t info{const_cast<char *>(s.me.c_str()), 0};
  const std::string what = "replica " + std::string(name);  // the event keeps the pointer
  Event made(what.c_str());
  if (tbs_status_t st = vob_replica_create(s.vob, name, rptype, &info, 1, 0, &made.info,
                                           &out->replica);
      st != 0)
    return st;
  if (tbs_status_t st = vob_obj_get_oid(s.vob, out->replica, &out->oid); st != 0) return st;
  const std::string dump = stg + ".dump";
  if (tbs_status_t st = vob_ob_replica_dump(s.vob, dump.c_str()); st != 0) return st;
  tbs_uuid_t uuid{};
  tbs_oid_to_uuid(&out->oid, &uuid);
  // The new storage's vob server, on this host beside the first's.
  out->server = std::make_unique<testbed::VobServer>(uuid, s.root + "/vobs/" + leaf);
  if (!out->server->start("127.0.0.1")) return TBS_ST_ERROR;
  out->server->register_with(*s.here, stg);
  credutl_sid_credentials_t me{};
  if (tbs_status_t st = credutl_get_sid_credentials(&me); st != 0) return st;
  out->server->set_owner(me);
  char comment[] = "second replica";
  if (tbs_status_t st = vob_ob_create_fl(stg.c_str(), s.me.c_str(), stg.c_str(), &s.family,
                                         &uuid, 1, 0, 0, 8, comment, &out->h);
      st != 0)
    return st;
  if (tbs_status_t st = vob_ob_replica_load(out->h, dump.c_str()); st != 0) return st;
  // The loaded database names the source's default pools; their directories are made in the
  // new storage before the finish gives each its identity.
  for (const vob_wkobj_t wk : {14, 15, 16}) {
    tbs_dbid_t pool = 0;
    vob_poolkind_t kind = 0;
    char pool_name[256] = "";
    if (tbs_status_t st = vob_ob_get_wk_obj(out->h, wk, &pool); st != 0) return st;
    if (tbs_status_t st = vob_obj_get_name(out->h, pool, sizeof pool_name, pool_name); st != 0)
      return st;
    if (tbs_status_t st = vob_pool_get_poolkind(out->h, pool, &kind); st != 0) return st;
    if (tbs_status_t st = vob_pool_create_pooldir(out->h, pool_name, kind, nullptr); st != 0)
      return st;
  }
  if (tbs_status_t st = vob_ob_replica_finish(out->h, &out->oid); st != 0) return st;
  if (tbs_status_t st = vob_ob_get_wk_obj(s.vob, 1, &vob_object); st != 0) return st;
  Event unlock("replica made");
  return vob_obj_unlock(s.vob, vob_object, kViewTag, &unlock.info);
}

// The pairs by which `to` asks `from` for entries: its own epoch row, its replicas named by
// their dbids in `from`.
inline tbs_status_t own_row(vobh_t from, vobh_t to, std::vector<vob_oplog_pair_t> *pairs) {
  tbs_dbid_t local = 0;
  if (tbs_status_t st = vob_ob_get_wk_obj(to, 21, &local); st != 0) return st;
  vob_epoch_row_entry_t *row = nullptr;
  int32_t n = 0;
  if (tbs_status_t st = vob_replica_get_epoch_row(to, local, STG_AREA_HEAP, &row, &n); st != 0)
    return st;
  tbs_status_t st = 0;
  for (int32_t i = 0; i < n && st == 0; ++i) {
    tbs_oid_t oid{};
    tbs_dbid_t there = 0;
    if ((st = vob_obj_get_oid(to, row[i].replica_dbid, &oid)) != 0) break;
    if (vob_obj_oid_to_dbid(from, &oid, &there) == 0) pairs->push_back({there, row[i].oplog_id});
  }
  (void)vob_replica_free_epoch_row(to, local, row, n);
  return st;
}

// The entries of `from`'s log after `pairs` (by default those `to` lacks by its own epoch row),
// each replayed into `to` in replay mode with `exporter` as the exporting replica: the replay
// statuses and the entries' order numbers, in order, and the highest oplog id carried.
struct Carried {
  std::vector<tbs_status_t> statuses;
  std::vector<vob_oplog_order_t> orders;
  vob_oplog_id_t last = 0;
};
inline tbs_status_t carry(vobh_t from, vobh_t to, const tbs_oid_t &exporter, Carried *out,
                          std::vector<vob_oplog_pair_t> pairs = {}) {
  tbs_status_t st = 0;
  if (pairs.empty() && (st = own_row(from, to, &pairs)) != 0) return st;
  if ((st = vob_ob_set_replay(to, 1, &exporter)) != 0) return st;
  constexpr int32_t kBatch = 8;
  std::vector<vob_oplog_ent_t> entries(kBatch);
  std::vector<vob_event_legacy_info_t> events(kBatch);
  vob_oplog_cursor_t *cursor = nullptr;
  for (;;) {
    int32_t count = 0;
    st = vob_oplog_next_entries(from, int32_t(pairs.size()), pairs.data(), kBatch, 0,
                                events.data(), &cursor, entries.data(), &count);
    if (st != 0 || count == 0) break;
    for (int32_t i = 0; i < count; ++i) {
      out->statuses.push_back(vob_oplog_replay_entry(to, &entries[i], nullptr, nullptr));
      out->orders.push_back(entries[i].order);
      if (entries[i].oplog_id > out->last) out->last = entries[i].oplog_id;
    }
    (void)vob_oplog_free_entries(from, &cursor, count, entries.data());
  }
  if (cursor != nullptr) (void)vob_oplog_close_cursor(from, &cursor);
  const tbs_status_t off = vob_ob_set_replay(to, 0, nullptr);
  return st != 0 ? st : off;
}

// What a tool reads of an element, oids in place of dbids: each version on its main branch
// (oid, identifier and label names) and each history event of the element (kind, operation,
// time, objects and comment), in the order the VOB gives them.
inline tbs_status_t element_record(vobh_t h, const tbs_oid_t &elem_oid,
                                   std::vector<std::string> *out) {
  tbs_dbid_t elem = 0, main = 0;
  if (tbs_status_t st = vob_obj_oid_to_dbid(h, &elem_oid, &elem); st != 0) return st;
  if (tbs_status_t st = vob_elem_get_main_branch(h, elem, &main); st != 0) return st;
  char text[64];
  struct ob_cursor *cursor = nullptr;
  for (;;) {
    tbs_dbid_t vers[8];
    int32_t count = 0;
    if (tbs_status_t st = vob_branch_next_vers(h, main, &cursor, 8, vers, &count); st != 0)
      return st;
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < count; ++i) {
      tbs_oid_t oid{};
      char id[256] = "";
      if (tbs_status_t st = vob_obj_get_oid(h, vers[i], &oid); st != 0) return st;
      if (tbs_status_t st = vob_obj_get_name_ext(h, vers[i], sizeof id, id); st != 0) return st;
      std::string line = std::string("version ") + tbs_oid_to_str(&oid, text) + " " + id;
      struct ob_cursor *labels = nullptr;
      for (;;) {
        tbs_dbid_t lbtypes[8];
        int32_t n = 0;
        if (tbs_status_t st = vob_ver_next_labels(h, vers[i], &labels, 8, lbtypes, &n); st != 0)
          return st;
        if (labels == nullptr) break;
        for (int32_t k = 0; k < n; ++k) {
          char name[256] = "";
          if (tbs_status_t st = vob_type_get_name(h, lbtypes[k], sizeof name, name); st != 0)
            return st;
          line += std::string(" label ") + name;
        }
      }
      out->push_back(line);
    }
  }
  cursor = nullptr;
  for (;;) {
    vob_event_long_info_t evs[8];
    int32_t count = 0;
    if (tbs_status_t st = vob_elem_next_long_events(h, elem, &cursor, 8, evs, &count); st != 0)
      return st;
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < count; ++i) {
      vob_event_info_t info{};
      if (tbs_status_t st = vob_event_get_info(h, evs[i].event_dbid, STG_AREA_HEAP, &info);
          st != 0)
        return st;
      char obj2[64];
      out->push_back("event kind=" + std::to_string(evs[i].kind) + " op=" +
                     std::to_string(evs[i].op) + " time=" + std::to_string(evs[i].time.tv_sec) +
                     " on " + tbs_oid_to_str(&evs[i].obj_oid, text) + " " +
                     tbs_oid_to_str(&evs[i].obj2_oid, obj2) + " by " +
                     (info.user != nullptr ? info.user : "") + ": " +
                     (info.comment != nullptr ? info.comment : ""));
      (void)vob_event_info_free(h, &info);
    }
  }
  return 0;
}

}  // namespace roads::steps

#endif
