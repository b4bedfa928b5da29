// libFuzzer target of the replay of received entries through the operations that replay them
// (replicas, replica types, restores, activity types and stored process definitions), against
// an in-process VOB database stand-in over RPC: a replicated VOB with replicas L (local), B and
// C of the replica type "unfiltered" with their records (host and incarnation), B's id 5
// recorded in L's row.  A table
// names each op kind and the operation that replays it; the input picks the row, the tracing
// switch, the entry's oplog id, its replica (L, B, C, none or a stranger) and either raw
// payload bytes or a well-formed payload of the row's kind whose first oid names one of the
// VOB's objects; a "store_procdef" payload may instead carry states and a rule's access list
// naming many of the VOB's objects and strangers, so that the check's batches fill.  Every
// refusal must leave the database's digest as it was and no transaction open, and the
// sanitizer's leak check sees what a refusal left behind.  With bit 3 of the first byte the
// entry goes through the replay dispatcher instead, its kind any number from 0 to 230 (the
// second byte, plus 0 or 25 by bit 4), so that every kind, those without an operation too,
// reaches what replays it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../vobdb_setup.h"
#include "oplog_formed.h"
#include "ks/imsg.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/actype.h"
#include "vob/activity/chkpnt_w.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/sfm_folder_w.h"
#include "vob/activity/sfm_project_w.h"
#include "vob/activity/sfm_stream_w.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/activity/sfm_view.h"
#include "vob/activity/work.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/oplog_w.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"

namespace {

using Replay = tbs_status_t (*)(vobh_t, const vob_oplog_ent_t *);

tbs_status_t create(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return replica_create(h, nullptr, 0, nullptr, 0, 0, nullptr, e, &made);
}
tbs_status_t redefine(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_redefine(h, 0, nullptr, 0, nullptr, e, 1, 1);
}
tbs_status_t remove(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_delete(h, 0, nullptr, e, 1, 0);
}
tbs_status_t raise(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_raise_feature_level(h, 0, 0, 0, nullptr, e);
}
tbs_status_t mkrptype(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return rptype_create(h, nullptr, 0, 0, nullptr, nullptr, e, &made);
}
tbs_status_t modrptype(vobh_t h, const vob_oplog_ent_t *e) {
  return rptype_redefine(h, 0, nullptr, nullptr, e);
}
tbs_status_t rmrptype(vobh_t h, const vob_oplog_ent_t *e) {
  return rptype_delete(h, 0, 0, nullptr, e);
}
tbs_status_t restore(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_set_recovery_epoch_row(h, 0, 0, nullptr, nullptr, e);
}
tbs_status_t ack_restore(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_ack_recovery_epoch_row(h, 0, 0, e);
}
tbs_status_t restore_complete(vobh_t h, const vob_oplog_ent_t *e) {
  return replica_mark_recovery(h, 0, 0, nullptr, e);
}
tbs_status_t rmall_of_rptype(vobh_t h, const vob_oplog_ent_t *e) {
  return rptype_delete_replicas(h, 0, nullptr, e, 0, 1);
}

tbs_status_t mkactype(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return actype_create(h, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, e, &made);
}
tbs_status_t modactype(vobh_t h, const vob_oplog_ent_t *e) {
  return actype_redefine(h, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, e);
}
tbs_status_t rmactype(vobh_t h, const vob_oplog_ent_t *e) {
  return actype_delete(h, 0, 0, nullptr, e);
}
tbs_status_t store_procdef(vobh_t h, const vob_oplog_ent_t *e) {
  return procdef_assoc_with_ver(h, 0, nullptr, nullptr, nullptr, e);
}

// --- The project model's timelines, streams, folders and projects ---
// The VOB holds the RootFolder with a folder in it, a project in that folder, a stream of the
// project with its three internal folders and a timeline, and the predefined types, all under
// fixed oids (sfm_oid) that seeds name; created objects take fresh oids from their payload (and
// the owner they carry: no vob server answers the VOB owner here).

tbs_oid_t sfm_oid(uint32_t n) {
  tbs_oid_t o{};
  o.time_low = 0x5f000000u + n;
  o.time_mid = 0x5f5f;
  o.node[5] = 0x5f;
  return o;
}

void sfm_seed(qlbench::VobdbSetup &s, db_dbid_t local) {
  s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x20000; }, true);
  auto make = [&](vob_mtype_t mtype, uint32_t n, const char *name) {
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.oid = sfm_oid(n);
    o.master = local;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  };
  const struct {
    uint32_t wk;
    const char *name;
  } types[] = {{55, "folder"}, {56, "project"}, {57, "stream"}, {62, "timeline"}, {63, "internal"}};
  s.vob->start_trans(2, 1);
  for (const auto &t : types) {
    const db_dbid_t id = make(27, t.wk, t.name);
    s.vob->types.actypes[id] = vobdb::TypeRows::Actype{};
    s.vob->set_wk(t.wk, id);
  }
  const db_dbid_t root = make(36, 100, "RootFolder");
  s.vob->set_wk(64, root);
  s.vob->end_trans();
  const db_dbid_t folder = make(36, 101, "tools");
  const db_dbid_t project = make(37, 102, "p1");
  const db_dbid_t stream = make(39, 103, "s1");
  const db_dbid_t timeline = make(40, 104, "t1");
  db_dbid_t internal[3];
  for (uint32_t i = 0; i < 3; ++i) internal[i] = make(42, 105 + i, "internal");
  s.vob->sfm.folders[root] = {0};
  s.vob->sfm.folders[folder] = {root};
  s.vob->sfm.projects[project] = {folder};
  s.vob->sfm.streams[stream].parent = project;
  s.vob->sfm.streams[stream].legacy = {{internal[0], internal[1], internal[2]}};
  s.vob->sfm.timelines[timeline] = {stream, {}};
}

tbs_status_t chstream_cspec(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_stream_set_cspec(h, 0, nullptr, nullptr, e, 1);
}
tbs_status_t mkproject(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_project_create(h, nullptr, 0, nullptr, e, 0, &made);
}
tbs_status_t rmproject(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_project_delete(h, 0, nullptr, e);
}
tbs_status_t mktimeline(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_timeline_create(h, nullptr, 0, nullptr, e, &made);
}
tbs_status_t rmtimeline(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_timeline_delete(h, 0, nullptr, e);
}
tbs_status_t rmfolder(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_folder_delete(h, 0, nullptr, e);
}
tbs_status_t mkfolder(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_folder_create(h, nullptr, 0, nullptr, e, &made);
}
tbs_status_t chfolder(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_folder_set_parent(h, 0, 0, nullptr, e);
}
tbs_status_t chproject(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_project_set_parent(h, 0, 0, nullptr, e);
}
tbs_status_t mkstream(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_stream_create(h, nullptr, 0, 0, nullptr, e, &made);
}
tbs_status_t rmstream(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_stream_delete(h, 0, nullptr, e);
}

// --- end of the project model's block ---

// Activity state changes, deletions, process, type and parent changes.
tbs_status_t chstate_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return act_change_state(h, 0, 0, 0, nullptr, e);
}
tbs_status_t rmactivity(vobh_t h, const vob_oplog_ent_t *e) {
  return act_delete(h, 0, 0, nullptr, 0, nullptr, e);
}
tbs_status_t chprocess_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return act_change_process(h, 0, 0, nullptr, e, 1);
}
tbs_status_t chtype_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return act_change_type(h, 0, 0, nullptr, e);
}
tbs_status_t mvactivity(vobh_t h, const vob_oplog_ent_t *e) {
  return act_move(h, 0, 0, nullptr, e);
}
// Project-model activities, their change sets, and checkpoints.
tbs_status_t mksfm_activity(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_activity_create(h, nullptr, nullptr, 0, nullptr, e, &made);
}
tbs_status_t rmsfm_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_activity_delete(h, 0, nullptr, e);
}
tbs_status_t modsfm_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_activity_update(h, 0, nullptr, nullptr, e);
}
tbs_status_t sfm_cset(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_activity_cset_add_ent(h, 0, 0, 0, nullptr, 0, 0, nullptr, e);
}
tbs_status_t mkchkpnt(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return chkpnt_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, -1, 0, nullptr, nullptr, e,
                       &made);
}
tbs_status_t modchkpnt(vobh_t h, const vob_oplog_ent_t *e) {
  return chkpnt_update(h, 0, 0, nullptr, 0, nullptr, nullptr, e);
}
tbs_status_t rmchkpnt(vobh_t h, const vob_oplog_ent_t *e) { return chkpnt_delete(h, 0, nullptr, e, 1); }

// Work entries and the project-model records of views; baselines and components.
tbs_status_t setwork(vobh_t h, const vob_oplog_ent_t *e) {
  return work_set_user(h, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, e);
}
tbs_status_t unsetwork(vobh_t h, const vob_oplog_ent_t *e) {
  return work_unset_user(h, 0, nullptr, 0, nullptr, nullptr, e);
}
tbs_status_t setactivity(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_view_set_activity(h, nullptr, 0, nullptr, e);
}
tbs_status_t unset_activity(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_view_unset_activity(h, nullptr, nullptr, e);
}
tbs_status_t setstream(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_view_set_stream(h, 0, 0, nullptr, nullptr, nullptr, nullptr, e);
}
tbs_status_t unsetstream(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_view_unset_stream(h, 0, nullptr, nullptr, nullptr, nullptr, e, 1);
}
tbs_status_t mkview_stream_db(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_view_create(h, nullptr, nullptr, nullptr, nullptr, e, nullptr, nullptr);
}
tbs_status_t mkcomponent(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_component_create(h, nullptr, nullptr, e, &made);
}
tbs_status_t rmcomponent(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_component_delete(h, 0, nullptr, e);
}
tbs_status_t mkbaseline(vobh_t h, const vob_oplog_ent_t *e) {
  tbs_dbid_t made = 0;
  return sfm_baseline_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, -1, 0, nullptr,
                             nullptr, e, &made);
}
tbs_status_t rmbaseline(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_baseline_delete(h, 0, nullptr, e);
}
tbs_status_t modbaseline_dep_list(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_baseline_set_dep_list(h, 0, nullptr, nullptr, e);
}
tbs_status_t modbaseline_desc(vobh_t h, const vob_oplog_ent_t *e) {
  return sfm_baseline_set_desc(h, 0, nullptr, nullptr, e);
}

struct Row {
  vob_oplog_op_t op;
  Replay replay;
};

constexpr Row kRows[] = {
    {1, create},     {2, remove},      {3, redefine},  {25, mkrptype},      {26, rmrptype},
    {27, rmall_of_rptype}, {28, modrptype}, {63, mkrptype}, {73, remove}, {77, create},
    {78, redefine},  {132, raise},     {138, redefine}, {140, create},      {146, mkrptype},
    {168, redefine}, {169, create},    {56, restore},  {57, ack_restore}, {79, restore_complete},
    {92, mkactype},  {93, rmactype},   {95, modactype}, {115, store_procdef}, {150, mkactype},
    // The project model's timelines, streams, folders and projects.
    {177, chstream_cspec}, {178, mkproject}, {179, rmproject}, {180, mktimeline},
    {181, rmtimeline}, {182, rmfolder}, {183, mkfolder}, {184, chfolder}, {185, chproject},
    {204, mkstream}, {205, rmstream},
    {108, chtype_activity}, {109, mvactivity}, {116, rmactivity}, {118, chstate_activity},
    {119, chprocess_activity},
    {110, mkchkpnt}, {111, modchkpnt}, {117, rmchkpnt}, {157, mkchkpnt}, {167, mkchkpnt},
    {174, mkchkpnt}, {186, mksfm_activity}, {187, rmsfm_activity}, {188, modsfm_activity},
    {196, sfm_cset},
    // Work entries, the records of views, baselines and components.
    {68, setwork}, {121, unsetwork}, {189, setactivity}, {190, unset_activity},
    {191, setstream}, {192, unsetstream}, {193, mkview_stream_db}, {194, mkcomponent},
    {195, mkbaseline}, {197, rmcomponent}, {198, rmbaseline}, {199, modbaseline_dep_list},
    {200, modbaseline_desc},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

struct Family {
  tbs_oid_t oids[4]{};  // L, B, C and the replica type
};

Family &family() {
  static Family f = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
    Family fam;
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    s.vob->schema_version = 80;
    s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x40; }, true);
    const db_dbid_t l = fx.replica("L", 0, true);
    const db_dbid_t b = fx.replica("B");
    const db_dbid_t c = fx.replica("C");
    vobdb::Object t;
    t.mtype = 18;
    t.name = "unfiltered";
    db_dbid_t type = 0;
    s.vob->create(t, &type, true);
    for (const db_dbid_t o : {l, b, c, type, s.vob->vob_object()})
      s.vob->modify(o, [&](vobdb::Object &x) { x.master = l; }, true);
    for (const db_dbid_t r : {l, b, c})
      s.vob->modify(r, [&](vobdb::Object &x) { x.type = type; }, true);
    fx.epoch(l, b, 5);
    // The replicas' records, which the restore kinds compare incarnations against.
    s.vob->replica_info[l] = {"hostL", 100};
    s.vob->replica_info[b] = {"hostB", 200};
    s.vob->replica_info[c] = {"hostC", 300};
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, l);
    s.vob->set_wk(20, type);
    s.vob->end_trans();
    sfm_seed(s, l);
    fam.oids[0] = s.vob->find(l)->oid;
    fam.oids[1] = s.vob->find(b)->oid;
    fam.oids[2] = s.vob->find(c)->oid;
    fam.oids[3] = s.vob->find(type)->oid;
    return fam;
  }();
  return f;
}

uint64_t digest(qlbench::VobdbSetup &s) {
  auto g = s.db.lock();
  return s.vob->digest();
}

// A well-formed "store_procdef" payload whose states and rule lists name the oids the input
// picks (the VOB's objects or strangers), enough of them to fill several batches.
std::vector<char> formed_procdef(const tbs_oid_t *known, size_t count, const uint8_t *data,
                                 size_t size) {
  std::vector<tbs_oid_t> oids;
  for (size_t i = 0; i < size; ++i) {
    tbs_oid_t o = known[data[i] % count];
    if ((data[i] & 0x80) != 0) o.time_low ^= data[i];
    for (int k = 0; k < 1 + data[i] % 40; ++k) oids.push_back(o);
  }
  std::vector<vob_procdef_obj_group_t> states(oids.size() / 2);
  for (size_t i = 0; i < states.size(); ++i) {
    states[i] = vob_procdef_obj_group_t{};
    states[i].oid = oids[i];
  }
  vob_procdef_rule_desc_t rule{};
  rule.named.list.count = uint32_t(oids.size() - states.size());
  rule.named.list.oids = oids.data() + states.size();
  vob_procdef_rec_t def{};
  def.group_count = uint32_t(states.size());
  def.groups = states.data();
  def.rule_count = 1;
  def.rules = &rule;
  vob_oplog_data_t d{};
  d.op = 115;
  d.u.store_procdef.ver_oid = known[0];
  d.u.store_procdef.procdef = &def;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  std::vector<char> out;
  if (oplog_encode_data(&d, &bytes, &length, &stream) == 0) out.assign(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
  const Family &f = family();
  const bool traced = (data[0] & 1) != 0;
  imsg_set_trace_subsys(
      traced ? "vob/replica:vob/rptype:vob/actype:vob/procdef:vob/oplog:vob/oplog_replay" : "");
  imsg_set_trace_verbosity(traced ? 2 : 0);
  // With bit 2 of the first byte the second names the row's kind itself, so that such seeds keep
  // their row however the table grows (any other value falls back to the index).
  const Row *pick = &kRows[data[1] % kRowCount];
  if ((data[0] & 4) != 0)
    for (const Row &r : kRows)
      if (r.op == vob_oplog_op_t(data[1])) pick = &r;
  const Row &row = *pick;
  const bool dispatched = (data[0] & 8) != 0;
  vob_oplog_ent_t entry{};
  entry.op = (data[0] & 2) != 0 ? vob_oplog_op_t(data[1]) : row.op;
  if (dispatched) entry.op = vob_oplog_op_t((data[1] + ((data[0] & 16) != 0 ? 25 : 0)) % 231);
  memcpy(&entry.oplog_id, data + 2, 4);
  const uint8_t who = data[6] % 5;
  if (who < 3) {
    entry.replica_oid = f.oids[who];
  } else if (who == 4) {
    entry.replica_oid.time_low = 0xfeed;
  }
  std::vector<char> payload;
  if (row.op == 115 && (data[7] & 3) == 3) {
    payload = formed_procdef(f.oids, 4, data + 8, size - 8);
  } else if ((data[7] & 1) != 0) {
    payload =
        qlfuzz::formed_payload(dispatched ? entry.op : row.op, f.oids[(data[7] >> 1) % 4]);
    // The rest of the input overwrites the payload's tail.
    for (size_t i = 8; i < size && i - 8 < payload.size(); ++i)
      payload[payload.size() - 1 - (i - 8)] = char(data[i]);
  } else {
    payload.assign(data + 8, data + size);
  }
  entry.payload_length = payload.size();
  entry.payload = payload.data();
  const uint64_t before = digest(s);
  const tbs_status_t st = dispatched ? oplog_replay_entry(s.vobh, &entry, nullptr, nullptr)
                                     : row.replay(s.vobh, &entry);
  if (map_db_trans_in_progress(s.vobh) != 0) abort();
  if (st != 0 && digest(s) != before) abort();
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
  return 0;
}
