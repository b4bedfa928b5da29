// Duplicating objects between VOBs.  An object with identity is described by a synthetic
// operation-log entry (entry id 0, which the write operations take for a relocation) and
// replayed into the destination, so that it keeps its oid there; relations and names go
// through the ordinary writes and the view server is told what changed.
#include "vob/viewutl/vob_dup.h"

#include <cstring>
#include <ctime>
#include <utility>

#include "ks/stg.h"
#include "utl_bracket_v.h"
#include "utl_viewutl_priv.h"
#include "vob/access/type.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog.h"
#include "vob/trigger/trig.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"
#include "vob/version/nsdir.h"
#include "vob/version/slink.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vob_frame.h"

namespace {
namespace vob_dup {

constexpr char kFacility[] = "vob/vob_dup";
constexpr char kModule[] = "lib/vob/viewutl/vob_dup";

constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kMtypeDirVersion = 3;
constexpr int32_t kMtypeDoVersion = 6;
constexpr int32_t kMtypeVersion = 8;
constexpr int32_t kMtypeDo = 9;
constexpr int32_t kMtypeBranch = 11;
constexpr int32_t kMtypeVobTable = 22;
constexpr int32_t kMtypeDoCont = 26;

constexpr uint32_t kElemRelocating = 0x80000;
constexpr uint32_t kCopyNoTriggers = 0x40;
constexpr uint32_t kCopyReplace = 0x1;
constexpr uint32_t kCopyMerge = 0x2;

constexpr vob_evkind_t kEvImport = 9;
constexpr vob_op_t kOpRelocate = 71;
constexpr vob_op_t kOpMktype = 5;
constexpr vob_op_t kOpRmname = 17;
constexpr vob_op_t kOpMklabel = 19;
constexpr vob_op_t kOpMkattr = 20;
constexpr vob_op_t kOpMkhlink = 21;
constexpr vob_op_t kOpMktrigger = 22;
constexpr vob_op_t kOpLnname = 32;
constexpr vob_op_t kOpMkslink = 33;

constexpr vob_oplog_op_t kLogMkslinkOld = 30;
constexpr vob_oplog_op_t kLogMkslink = 147;
constexpr vob_oplog_op_t kLogMkelemOld = 76;
constexpr vob_oplog_op_t kLogMkelemDb = 148;
constexpr vob_oplog_op_t kLogMkelem = 214;

constexpr int32_t kLevelOldForms = 1;
constexpr int32_t kLevelAcls = 8;

constexpr char kPlaceholder[] = "..bogus-temporary-relocate-container..";
constexpr size_t kCrArea = 1024;
constexpr size_t kContSize = 1024;

// The oid of `obj`: past the cache for the meta-types whose cached facts may be stale (a
// version, a derived object or their containers), when the meta-type itself came from the
// cache.  A null object has the null oid.
tbs_status_t oid_of(vobh_t vobh, tbs_dbid_t obj, tbs_oid_t *oid) {
  *oid = TBS_OID_NULL;
  if (obj == 0) return 0;
  int32_t mtype = 0;
  int read = 0;
  tbs_status_t st = map_obj_get_mtype_general(vobh, obj, &mtype, &read);
  if (st != 0) return st;
  const bool volatile_kind = mtype == kMtypeDirVersion || mtype == kMtypeDoVersion ||
                             mtype == kMtypeVersion || mtype == kMtypeDo ||
                             mtype == kMtypeVobTable || mtype == kMtypeDoCont;
  return read == 0 && volatile_kind ? map_obj_get_oid_readthru(vobh, obj, oid)
                                    : map_obj_get_oid(vobh, obj, oid);
}

// Whether the destination holds `oid` already.  Only "not found" means absent: taking any
// other failure for absence would make a second object under the same oid.
tbs_status_t held(vobh_t dst, const tbs_oid_t &oid, bool *found, tbs_dbid_t *dbid) {
  tbs_dbid_t d = 0;
  const tbs_status_t st = map_obj_oid_to_dbid(dst, &oid, &d);
  *found = st == 0;
  if (dbid != nullptr) *dbid = d;
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// The source's stored status as the database keeps it; a status without owner or group goes
// as it is, and the destination's replay gives it the owner's identities.
tbs_status_t stored_fstat(vobh_t src, tbs_dbid_t obj, tbs_fstat_db_t *fs) {
  *fs = tbs_fstat_db_t{};
  return obj_get_stored_fstat_db(src, obj, fs);
}

// What an identity-keeping entry shares: the caller's out-parameters, cleared first, and the
// entry it fills.
struct Dup {
  vobh_t dst, src;
  tbs_oid_t *oid;
  int *created;
  vob_oplog_ent_t entry{};

  Dup(vobh_t d, vobh_t s, tbs_oid_t *o, int *c) : dst(d), src(s), oid(o), created(c) {
    if (oid != nullptr) *oid = TBS_OID_NULL;
    if (created != nullptr) *created = 0;
  }

  // Steps one and two: the source object's oid, and whether the destination lacks it; then
  // the destination's feature level.
  tbs_status_t begin(tbs_dbid_t obj, bool *absent, int32_t *level) {
    *absent = false;
    if (oid == nullptr || created == nullptr)
      return vob::viewutl::missing_arguments(kFacility, kModule, __LINE__);
    tbs_status_t st = oid_of(src, obj, oid);
    if (st != 0) return st;
    bool found = false;
    if ((st = held(dst, *oid, &found, nullptr)) != 0) return st;
    if (found) return 0;
    if ((st = map_get_feature_level(dst, level)) != 0) return st;
    *created = 1;
    *absent = true;
    return 0;
  }

  // The entry's header: the destination's replica, entry id 0, the caller's event widened.
  tbs_status_t header(vob_oplog_op_t op, const vob_event_info_t *event,
                      vob_event_legacy_info_t *copy) {
    entry.op = op;
    entry.oplog_id = 0;
    tbs_status_t st = map_get_replica_oid(dst, &entry.replica_oid);
    if (st != 0) return st;
    entry.time2 = std::time(nullptr);
    if (event != nullptr && copy != nullptr) {
      *copy = vob_event_legacy_info_t{};
      copy->area = event->area;
      copy->kind = event->kind;
      copy->time = time_t(event->time.tv_sec);
      copy->user = event->user;
      copy->group = event->group;
      copy->fullname = event->fullname;
      copy->host = event->host;
      copy->comment = event->comment;
      copy->dbid = event->dbid;
      copy->op = event->op;
      entry.event = copy;
      entry.time = copy->time;
    }
    return 0;
  }

  // Replays the encoded payload of kind `op` under the entry's header; the stream goes.
  tbs_status_t send(vob_oplog_op_t op, char *bytes, size_t length, XDR **stream,
                    const vob_event_info_t *event, vob_event_legacy_info_t *copy,
                    const char *text) {
    tbs_status_t st = header(op, event, copy);
    if (st == 0) {
      entry.payload = bytes;
      entry.payload_length = length;
      st = oplog_replay_entry(dst, &entry, text, nullptr);
      entry.payload = nullptr;
      entry.payload_length = 0;
    }
    (void)oplog_encode_free(stream);
    return st;
  }

  // Encodes the payload and replays it.
  tbs_status_t replay(const vob_oplog_data_t &payload, const vob_event_info_t *event,
                      vob_event_legacy_info_t *copy, const char *text) {
    XDR *stream = nullptr;
    char *bytes = nullptr;
    size_t length = 0;
    const tbs_status_t st = oplog_encode_data(&payload, &bytes, &length, &stream);
    return st != 0 ? st : send(payload.op, bytes, length, &stream, event, copy, text);
  }

  // The import event on the new object, found by its oid.
  tbs_status_t import_event(const vob_event_info_t *event) {
    tbs_dbid_t made = 0;
    tbs_status_t st = map_obj_oid_to_dbid(dst, oid, &made);
    if (st != 0) return st;
    db_db_h_t dbh = nullptr;
    if ((st = map_db_start_trans(dst, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh)) != 0) return st;
    st = obj_add_event(dst, made, kEvImport, kOpRelocate, 0, event, nullptr);
    if (st != 0) {
      (void)map_db_abort_trans(dst, &dbh);
      return st;
    }
    return map_db_end_trans(dst, &dbh);
  }
};

// Whether a version keeps its data in a container: a file version with a source container.
tbs_status_t has_container(vobh_t vobh, tbs_dbid_t version, bool *yes) {
  *yes = false;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, version, &mtype);
  if (st != 0) return st;
  if (mtype == kMtypeDirVersion) return 0;
  char cont[kContSize] = "";
  st = ver_get_container_pname(vobh, version, 1, sizeof cont, cont);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  *yes = cont[0] != '\0';
  return 0;
}

// The placeholder container on a destination version whose data is still to come.
tbs_status_t placeholder(vobh_t dst, tbs_dbid_t version) {
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(dst, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
  if (st != 0) return st;
  if ((st = ver_store_data_write(dst, version, kPlaceholder, 0, VER_CONT_NEW)) != 0) {
    (void)map_db_abort_trans(dst, &dbh);
    return st;
  }
  return map_db_end_trans(dst, &dbh);
}

// The stored modification time of the destination's directory version.
tbs_status_t dir_mtime(vobh_t dst, tbs_dbid_t dir_version, tbs_timeval_t *mtime) {
  *mtime = tbs_timeval_t{};
  if (dir_version == 0) return 0;
  tbs_fstat_db_t fs{};
  const tbs_status_t st = obj_get_stored_fstat_db(dst, dir_version, &fs);
  if (st == 0) *mtime = fs.mtime;
  return st;
}

tbs_status_t create_slink(vobh_t dst, vobh_t src, tbs_dbid_t slink, tbs_dbid_t dir_version,
                          const char *name, const vob_event_info_t *entry_event,
                          const vob_event_info_t *import_event, const char *text,
                          vob_event_legacy_info_t *copy, tbs_oid_t *oid, int *created) {
  Dup d(dst, src, oid, created);
  bool absent = false;
  int32_t level = 0;
  tbs_status_t st = d.begin(slink, &absent, &level);
  if (st != 0 || !absent) return st;
  tbs_fstat_db_t fs{};
  if ((st = stored_fstat(src, slink, &fs)) != 0) return st;
  char link_text[kContSize] = "";
  if ((st = slink_get_text(src, slink, sizeof link_text, link_text)) != 0) return st;
  tbs_oid_t dir_oid = TBS_OID_NULL;
  if ((st = oid_of(dst, dir_version, &dir_oid)) != 0) return st;
  tbs_timeval_t mtime{};
  if ((st = dir_mtime(dst, dir_version, &mtime)) != 0) return st;
  vob_oplog_data_t payload{};
  const auto fill = [&](auto &m) {
    m.slink_oid = *oid;
    m.name_p = const_cast<char *>(name);
    m.link_text_p = link_text;
    m.nsdir_ver_oid = dir_oid;
    m.nsdir_ver_fstat_mtime = mtime;
  };
  if (level <= kLevelOldForms) {
    payload.op = kLogMkslinkOld;
    fill(payload.u.mkslink_v3);
    if ((st = tbs_fstat_cvt_from_db(&fs, 1, &payload.u.mkslink_v3.slink_fstat)) != 0) return st;
  } else {
    payload.op = kLogMkslink;
    fill(payload.u.mkslink);
    payload.u.mkslink.slink_fstat = fs;
  }
  if ((st = d.replay(payload, entry_event, copy, text)) != 0) return st;
  return d.import_event(import_event);
}

tbs_status_t create_elem(vobh_t dst, vobh_t src, tbs_dbid_t elem, tbs_dbid_t eltype,
                         tbs_dbid_t dir_version, const char *name,
                         const vob_event_info_t *entry_event,
                         const vob_event_info_t *import_event, const char *text,
                         vob_event_legacy_info_t *copy, tbs_oid_t *oid, int *created) {
  Dup d(dst, src, oid, created);
  bool absent = false;
  int32_t level = 0;
  tbs_status_t st = d.begin(elem, &absent, &level);
  if (st != 0 || !absent) return st;
  tbs_fstat_db_t efs{}, bfs{}, vfs{};
  if ((st = stored_fstat(src, elem, &efs)) != 0) return st;
  tbs_oid_t eltype_oid = TBS_OID_NULL, dir_oid = TBS_OID_NULL;
  if ((st = oid_of(dst, eltype, &eltype_oid)) != 0) return st;
  if ((st = oid_of(dst, dir_version, &dir_oid)) != 0) return st;
  tbs_timeval_t mtime{};
  if ((st = dir_mtime(dst, dir_version, &mtime)) != 0) return st;
  tbs_dbid_t branch = 0, zero = 0;
  if ((st = elem_get_main_branch(src, elem, &branch)) != 0) return st;
  if ((st = branch_get_ver(src, branch, 0, &zero)) != 0) return st;
  tbs_oid_t branch_oid = TBS_OID_NULL, zero_oid = TBS_OID_NULL;
  if ((st = oid_of(src, branch, &branch_oid)) != 0) return st;
  if ((st = oid_of(src, zero, &zero_oid)) != 0) return st;
  if ((st = stored_fstat(src, branch, &bfs)) != 0) return st;
  if ((st = stored_fstat(src, zero, &vfs)) != 0) return st;
  vob_oplog_data_t payload{};
  const auto fill = [&](auto &m) {
    m.elem_oid = *oid;
    m.eltype_oid = eltype_oid;
    m.name_p = const_cast<char *>(name);
    m.nsdir_ver_oid = dir_oid;
    m.nsdir_ver_fstat_mtime = mtime;
    m.main_branch_oid = branch_oid;
    m.main_zero_ver_oid = zero_oid;
    m.set_master = 0;
  };
  if (level <= kLevelOldForms) {
    // The oldest form the destination reads carries operating-system statuses.
    payload.op = kLogMkelemOld;
    auto &m = payload.u.mkelem_v3;
    fill(m);
    if ((st = tbs_fstat_cvt_from_db(&efs, 1, &m.elem_fstat)) != 0) return st;
    if ((st = tbs_fstat_cvt_from_db(&bfs, 1, &m.main_branch_fstat)) != 0) return st;
    if ((st = tbs_fstat_cvt_from_db(&vfs, 1, &m.main_zero_ver_fstat)) != 0) return st;
  } else if (level < kLevelAcls) {
    payload.op = kLogMkelemDb;
    auto &m = payload.u.mkelem_v4;
    fill(m);
    m.elem_fstat = efs;
    m.main_branch_fstat = bfs;
    m.main_zero_ver_fstat = vfs;
  } else {
    payload.op = kLogMkelem;
    auto &m = payload.u.mkelem;
    fill(m);
    m.elem_fstat = efs;
    m.main_branch_fstat = bfs;
    m.main_zero_ver_fstat = vfs;
    m.nsdir_rolemap_oid = TBS_OID_NULL;
    m.rolemap_oid = TBS_OID_NULL;
    m.preserve_mode = vob_td_preserve_t(1);
  }
  if ((st = d.replay(payload, entry_event, copy, text)) != 0) return st;
  return d.import_event(import_event);
}

tbs_status_t create_branch(vobh_t dst, vobh_t src, tbs_dbid_t branch, tbs_dbid_t brtype,
                           tbs_dbid_t from_ver, const vob_event_info_t *entry_event,
                           const char *text, vob_event_legacy_info_t *copy, tbs_oid_t *oid,
                           int *created) {
  Dup d(dst, src, oid, created);
  bool absent = false;
  int32_t level = 0;
  tbs_status_t st = d.begin(branch, &absent, &level);
  if (st != 0 || !absent) return st;
  tbs_dbid_t elem = 0, zero = 0;
  if ((st = branch_get_elem(src, branch, &elem)) != 0) return st;
  if ((st = branch_get_ver(src, branch, 0, &zero)) != 0) return st;
  tbs_oid_t elem_oid = TBS_OID_NULL, zero_oid = TBS_OID_NULL;
  tbs_oid_t brtype_oid = TBS_OID_NULL, from_oid = TBS_OID_NULL;
  if ((st = oid_of(src, elem, &elem_oid)) != 0) return st;
  if ((st = oid_of(src, zero, &zero_oid)) != 0) return st;
  if ((st = oid_of(dst, brtype, &brtype_oid)) != 0) return st;
  if ((st = oid_of(dst, from_ver, &from_oid)) != 0) return st;
  tbs_fstat_db_t bfs{}, vfs{};
  if ((st = stored_fstat(src, branch, &bfs)) != 0) return st;
  if ((st = stored_fstat(src, zero, &vfs)) != 0) return st;
  bool data = false;
  if ((st = has_container(src, zero, &data)) != 0) return st;
  vob_oplog_data_t payload{};
  XDR *stream = nullptr;
  char *bytes = nullptr;
  size_t length = 0;
  st = oplog_store_mkbranch(dst, &elem_oid, oid, &brtype_oid, &from_oid, &zero_oid, &bfs, &vfs,
                            0, &length, &bytes, &payload, &stream);
  if (st != 0) return st;
  if ((st = d.send(payload.op, bytes, length, &stream, entry_event, copy, text)) != 0 || !data)
    return st;
  // The new version 0 waits for its data under the placeholder.
  tbs_dbid_t made_zero = 0;
  if ((st = map_obj_oid_to_dbid(dst, &zero_oid, &made_zero)) != 0) return st;
  bool has = false;
  if ((st = has_container(dst, made_zero, &has)) != 0 || has) return st;
  return placeholder(dst, made_zero);
}

// The reserved checkout of the latest version of `branch` in the view, replayed from an entry
// of its own under a new oid for the checked-out version.
tbs_status_t checkout(Dup &d, tbs_dbid_t branch, const tbs_fstat_db_t &fs, const char *view_host,
                      const char *view_pname, const tbs_uuid_t *view_uuid,
                      const vob_event_info_t *event, const char *text, tbs_oid_t *ckout_oid) {
  vobh_t dst = d.dst;
  tbs_dbid_t pred = 0;
  uint32_t pred_num = 0;
  tbs_status_t st = branch_get_latest_ver(dst, branch, &pred);
  if (st == 0) st = ver_get_ver_num(dst, pred, &pred_num);
  if (st == 0) st = ob_gen_oid(dst, ckout_oid);
  if (st != 0) return st;
  const tbs_uuid_t no_view{};
  vob_oplog_data_t payload{};
  XDR *stream = nullptr;
  char *bytes = nullptr;
  size_t length = 0;
  st = oplog_store_checkout(dst, ckout_oid, &fs, branch, pred, pred_num, view_host, view_pname,
                            view_uuid != nullptr ? view_uuid : &no_view, 1, 0, 0, &length,
                            &bytes, &payload, &stream);
  if (st != 0) return st;
  // The checkout's entry carries no configuration record: the checkin's entry is kept aside.
  vob_oplog_ent_t kept{};
  vob_event_legacy_info_t copy{};
  std::swap(kept, d.entry);
  st = d.send(payload.op, bytes, length, &stream, event, &copy, text);
  std::swap(kept, d.entry);
  return st;
}

tbs_status_t create_version(vobh_t dst, vobh_t src, tbs_dbid_t version, const char *view_host,
                            const char *view_pname, const tbs_uuid_t *view_uuid,
                            const vob_event_info_t *ckout_event,
                            const vob_event_info_t *entry_event, const char *text,
                            vob_event_legacy_info_t *copy, tbs_oid_t *oid, int *created) {
  Dup d(dst, src, oid, created);
  bool absent = false;
  int32_t level = 0;
  tbs_status_t st = d.begin(version, &absent, &level);
  if (st != 0 || !absent) return st;
  int32_t mtype = 0;
  if ((st = map_obj_get_mtype(src, version, &mtype)) != 0) return st;
  tbs_dbid_t branch = 0, dst_branch = 0;
  if ((st = map_ver_get_branch(src, version, &branch)) != 0) return st;
  tbs_oid_t branch_oid = TBS_OID_NULL;
  if ((st = oid_of(src, branch, &branch_oid)) != 0) return st;
  if ((st = map_obj_oid_to_dbid(dst, &branch_oid, &dst_branch)) != 0) return st;
  uint32_t number = 0;
  if ((st = ver_get_ver_num(src, version, &number)) != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = stored_fstat(src, version, &fs)) != 0) return st;
  bool data = false;
  if ((st = has_container(src, version, &data)) != 0) return st;
  const bool derived = mtype == kMtypeDoVersion;
  // The configuration record's information lives in an area of its own.
  stg_area_t area = nullptr;
  vob_oplog_cr_t cr_info{};
  bool cr_built = false;
  struct Release {
    vobh_t v;
    stg_area_t *a;
    vob_oplog_cr_t *cr;
    bool *built;
    ~Release() {
      if (*built) (void)oplog_free_cr_info(v, cr);
      if (*a != nullptr) stg_delete_area(a);
    }
  } release{src, &area, &cr_info, &cr_built};
  if (derived) {
    if ((area = stg_create_area(kCrArea)) == nullptr) return TBS_ST_ENOMEM;
    vob_cr_h_t cr = 0;
    st = do_get_crh(src, version, &cr);
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    if (cr != 0) {
      if ((st = oplog_build_cr_info(src, nullptr, cr, &cr_info)) != 0) return st;
      cr_built = true;
      d.entry.cr = &cr_info;
    }
  }
  // The checkout goes the same way as the rest: a handle in replay mode may write no entry
  // of its own.
  tbs_oid_t ckout_oid = TBS_OID_NULL;
  if ((st = checkout(d, dst_branch, fs, view_host, view_pname, view_uuid, ckout_event, text,
                     &ckout_oid)) != 0)
    return st;
  tbs_dbid_t ckout = 0;
  if ((st = map_obj_oid_to_dbid(dst, &ckout_oid, &ckout)) != 0) return st;
  if (data && (st = placeholder(dst, ckout)) != 0) return st;
  vob_oplog_data_t payload{};
  XDR *stream = nullptr;
  char *bytes = nullptr;
  size_t length = 0;
  st = derived ? oplog_store_checkin_do(dst, oid, number, &fs, &ckout_oid, 0, nullptr, nullptr,
                                        &length, &bytes, &payload, &stream)
               : oplog_store_checkin(dst, oid, number, &fs, &ckout_oid, &length, &bytes,
                                     &payload, &stream);
  if (st != 0) return st;
  return d.send(payload.op, bytes, length, &stream, entry_event, copy, text);
}

// The element a view server keeps data for: that of a version or branch, else the object.
tbs_status_t element_of(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t *elem) {
  *elem = obj;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype);
  if (st != 0) return st;
  if (mtype == kMtypeBranch) return branch_get_elem(vobh, obj, elem);
  if (mtype == kMtypeVersion || mtype == kMtypeDirVersion || mtype == kMtypeDoVersion)
    return map_ver_get_elem(vobh, obj, elem);
  return 0;
}

// Drops the view's data of a name in a directory version.
void inval_name(vobh_t vobh, tbs_dbid_t dir_version, tbs_dbid_t obj, const char *name,
                const char *tag, vob_op_t op) {
  tbs_oid_t obj_oid = TBS_OID_NULL;
  if (obj != 0) (void)map_obj_get_oid(vobh, obj, &obj_oid);
  (void)obj_inval_name(vobh, dir_version, &obj_oid, name, 0, tag, op, 0);
}

tbs_status_t copy_type(vobh_t dst, vobh_t src, tbs_dbid_t type, const char *name,
                       uint32_t flags, const char *tag, const vob_event_info_t *event,
                       tbs_dbid_t rolemap, tbs_dbid_t *dtype) {
  if (dtype != nullptr) *dtype = 0;
  vob::viewutl::TrigSession session;
  tbs_status_t st = 0;
  if ((flags & kCopyNoTriggers) == 0) {
    int32_t mtype = 0;
    if ((st = map_obj_get_mtype(src, type, &mtype)) != 0) return st;
    tbs_dbid_t existing = 0;
    st = type_lookup(dst, mtype, name, 0, &existing);
    if (st == 0 && (flags & (kCopyReplace | kCopyMerge)) == 0) return TBS_ST_EEXIST;
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    vob_event_info_t current = event != nullptr ? *event : vob_event_info_t{};
    if ((st = trig_mktype(dst, name, mtype, tag, &current, &session.s)) != 0) return st;
    if ((st = trig_fire_pre_triggers(dst, &session.s)) != 0) return st;
  }
  int made = 0;
  tbs_dbid_t out = 0;
  st = type_copy_type(dst, src, type, name, flags, event, rolemap, &made, &out);
  if (st != 0) return st;
  (void)obj_inval_obj(dst, out, tag, kOpMktype, 0);
  if (session.s != nullptr) (void)trig_fire_post_triggers(dst, &session.s, out);
  if (dtype != nullptr) *dtype = out;
  return 0;
}

tbs_status_t relocating(vobh_t vobh, tbs_dbid_t elem, int set) {
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
  if (st != 0) return st;
  if ((st = obj_set_flag(vobh, elem, kElemRelocating, set)) != 0) {
    (void)map_db_abort_trans(vobh, &dbh);
    return st;
  }
  return map_db_end_trans(vobh, &dbh);
}

// The frame of an entry on two handles.
template <class Body>
tbs_status_t two(const char *name, int line, vobh_t a, vobh_t b, Body &&body) {
  const vob::api::Site site{name, kModule, line, kFacility};
  return vob::api::multi(
      site,
      [&](auto &&f) {
        f(a);
        if (b != a) f(b);
      },
      std::forward<Body>(body));
}

template <class Body>
tbs_status_t one(const char *name, int line, vobh_t vobh, Body &&body) {
  const vob::api::Site site{name, kModule, line, kFacility};
  return vob::api::framed(site, vobh, std::forward<Body>(body));
}

}  // namespace vob_dup
}  // namespace

extern "C" {

tbs_status_t vob_dup_create_slink(vobh_t dst, vobh_t src, tbs_dbid_t slink,
                                  tbs_dbid_t dir_version, const char *name,
                                  const vob_event_info_t *entry_event,
                                  const vob_event_info_t *import_event, const char *text,
                                  vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                  int *created) {
  return vob_dup::two("vob_dup_create_slink", __LINE__, dst, src, [&] {
    return vob_dup::create_slink(dst, src, slink, dir_version, name, entry_event, import_event,
                                 text, event_copy, oid, created);
  });
}

tbs_status_t vob_dup_create_elem(vobh_t dst, vobh_t src, tbs_dbid_t elem, tbs_dbid_t eltype,
                                 tbs_dbid_t dir_version, const char *name,
                                 const vob_event_info_t *entry_event,
                                 const vob_event_info_t *import_event, const char *text,
                                 vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                 int *created) {
  return vob_dup::two("vob_dup_create_elem", __LINE__, dst, src, [&] {
    return vob_dup::create_elem(dst, src, elem, eltype, dir_version, name, entry_event,
                                import_event, text, event_copy, oid, created);
  });
}

tbs_status_t vob_dup_create_branch(vobh_t dst, vobh_t src, tbs_dbid_t branch, tbs_dbid_t brtype,
                                   tbs_dbid_t from_ver, const vob_event_info_t *entry_event,
                                   const char *text, vob_event_legacy_info_t *event_copy,
                                   tbs_oid_t *oid, int *created) {
  return vob_dup::two("vob_dup_create_branch", __LINE__, dst, src, [&] {
    return vob_dup::create_branch(dst, src, branch, brtype, from_ver, entry_event, text,
                                  event_copy, oid, created);
  });
}

tbs_status_t vob_dup_create_version(vobh_t dst, vobh_t src, tbs_dbid_t version,
                                    const char *view_host, const char *view_pname,
                                    const tbs_uuid_t *view_uuid,
                                    const vob_event_info_t *ckout_event,
                                    const vob_event_info_t *entry_event, const char *text,
                                    vob_event_legacy_info_t *event_copy, tbs_oid_t *oid,
                                    int *created) {
  return vob_dup::two("vob_dup_create_version", __LINE__, dst, src, [&] {
    return vob_dup::create_version(dst, src, version, view_host, view_pname, view_uuid,
                                   ckout_event, entry_event, text, event_copy, oid, created);
  });
}

tbs_status_t vob_dup_slink_create_cat(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                      const char *link_text, int require_checkout,
                                      const char *view_tag, const vob_event_info_t *event,
                                      tbs_dbid_t *slink) {
  return vob_dup::one("vob_dup_slink_create_cat", __LINE__, vobh, [&] {
    tbs_dbid_t made = 0;
    const tbs_status_t st = slink_create_cat(vobh, dir_version, name, link_text,
                                             require_checkout, 1, event, nullptr, 1, &made);
    if (slink != nullptr) *slink = made;
    if (st == 0) vob_dup::inval_name(vobh, dir_version, made, name, view_tag, vob_dup::kOpMkslink);
    return st;
  });
}

tbs_status_t vob_dup_hlink_create(vobh_t from, tbs_dbid_t from_obj, tbs_dbid_t hltype,
                                  const char *from_text, vobh_t to, tbs_dbid_t to_obj,
                                  tbs_dbid_t to_hltype, const char *to_text, int unidir,
                                  const char *view_tag, const vob_event_info_t *event,
                                  tbs_dbid_t *hlink) {
  return vob_dup::two("vob_dup_hlink_create", __LINE__, from, to, [&] {
    tbs_dbid_t made = 0;
    tbs_status_t st = hlink_create(from, from_obj, hltype, from_text, to, to_obj, to_hltype,
                                   to_text, 0, unidir, 0, 0, 0, 1, event, nullptr, &made);
    if (hlink != nullptr) *hlink = made;
    if (st != 0) return st;
    tbs_dbid_t elem = 0;
    if (vob_dup::element_of(from, from_obj, &elem) == 0)
      (void)obj_inval_obj(from, elem, view_tag, vob_dup::kOpMkhlink, 0);
    if (vob_dup::element_of(to, to_obj, &elem) == 0)
      (void)obj_inval_obj(to, elem, view_tag, vob_dup::kOpMkhlink, 0);
    return st;
  });
}

tbs_status_t vob_dup_obj_add_trigger(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int list,
                                     int skip_restriction, const char *view_tag,
                                     const vob_event_info_t *event) {
  return vob_dup::one("vob_dup_obj_add_trigger", __LINE__, vobh, [&] {
    const tbs_status_t st = obj_add_trigger(vobh, obj, trtype, list, skip_restriction, 1, event);
    if (st == 0) (void)obj_inval_obj(vobh, obj, view_tag, vob_dup::kOpMktrigger, 0);
    return st;
  });
}

tbs_status_t vob_dup_obj_add_attr(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t attype,
                                  const vob_value_t *value, int replace, const char *view_tag,
                                  const vob_event_info_t *event) {
  return vob_dup::one("vob_dup_obj_add_attr", __LINE__, vobh, [&] {
    const tbs_status_t st = obj_add_attr(vobh, obj, attype, value, replace, 1, event, nullptr, 1);
    if (st != 0) return st;
    int32_t mtype = 0;
    tbs_dbid_t target = obj;
    if (map_obj_get_mtype(vobh, obj, &mtype) == 0 &&
        (mtype == vob_dup::kMtypeVersion || mtype == vob_dup::kMtypeDirVersion ||
         mtype == vob_dup::kMtypeDoVersion))
      (void)map_ver_get_elem(vobh, obj, &target);
    (void)obj_inval_obj(vobh, target, view_tag, vob_dup::kOpMkattr, 0);
    return st;
  });
}

tbs_status_t vob_dup_ver_add_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                   int replace, tbs_dbid_t elem, const char *view_tag,
                                   const vob_event_info_t *event, tbs_dbid_t *previous) {
  return vob_dup::one("vob_dup_ver_add_label", __LINE__, vobh, [&] {
    tbs_dbid_t prev = 0;
    const tbs_status_t st =
        ver_add_label(vobh, version, lbtype, replace, elem, nullptr, 0, event, nullptr, &prev);
    if (previous != nullptr) *previous = prev;
    if (st != 0) return st;
    tbs_dbid_t target = elem;
    if (target == 0) (void)map_ver_get_elem(vobh, version, &target);
    (void)obj_inval_obj(vobh, target, view_tag, vob_dup::kOpMklabel, 0);
    return st;
  });
}

tbs_status_t vob_dup_nsdir_catalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                       tbs_dbid_t obj, int require_checkout, int checkin_allowed,
                                       const char *view_tag, const vob_event_info_t *event) {
  return vob_dup::one("vob_dup_nsdir_catalog_obj", __LINE__, vobh, [&] {
    const tbs_status_t st = nsdir_catalog_obj(vobh, dir_version, name, obj, require_checkout, 0,
                                              checkin_allowed, event, nullptr, 1, 1);
    if (st == 0) vob_dup::inval_name(vobh, dir_version, obj, name, view_tag, vob_dup::kOpLnname);
    return st;
  });
}

tbs_status_t vob_dup_nsdir_uncatalog_obj(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                         int require_checkout, const char *view_tag,
                                         const vob_event_info_t *event) {
  return vob_dup::one("vob_dup_nsdir_uncatalog_obj", __LINE__, vobh, [&] {
    tbs_dbid_t obj = 0;
    int adopted = 0;
    const tbs_status_t st = nsdir_uncatalog_obj(vobh, dir_version, name, 0, require_checkout, 0,
                                                0, 1, event, nullptr, 1, 1, &obj, &adopted);
    if (st == 0) vob_dup::inval_name(vobh, dir_version, obj, name, view_tag, vob_dup::kOpRmname);
    return st;
  });
}

tbs_status_t vob_dup_copy_type(vobh_t dst, vobh_t src, tbs_dbid_t type, const char *name,
                               uint32_t flags, const char *view_tag,
                               const vob_event_info_t *event, tbs_dbid_t rolemap,
                               tbs_dbid_t *dtype) {
  return vob_dup::two("vob_dup_copy_type", __LINE__, dst, src, [&] {
    return vob_dup::copy_type(dst, src, type, name, flags, view_tag, event, rolemap, dtype);
  });
}

tbs_status_t vob_dup_start_elem(vobh_t vobh, tbs_dbid_t elem) {
  return vob_dup::one("vob_dup_start_elem", __LINE__, vobh,
                      [&] { return vob_dup::relocating(vobh, elem, 1); });
}

tbs_status_t vob_dup_complete_elem(vobh_t vobh, tbs_dbid_t elem) {
  return vob_dup::one("vob_dup_complete_elem", __LINE__, vobh,
                      [&] { return vob_dup::relocating(vobh, elem, 0); });
}

}  // extern "C"
