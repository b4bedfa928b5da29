// Symbolic-link writes: a link created and cataloged under its name in a directory version in
// one write transaction (also replayed from another replica's entry, whose name goes through
// the directory's own replay), and a link removed from every directory that names it, the
// link object itself deleted only in a replicated VOB.
#include <cstring>
#include <functional>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "new_owner.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_obj.h"
#include "vob/version/nsdir.h"
#include "vob/version/slink.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Frame;

constexpr vob::objr::Facility kSlinkW{"vob/slink", "slink_w"};

constexpr vob_mtype_t kSlinkWMtypeSlink = 7;
// Applies only to links the caller creates here; a replayed link keeps the mode that came in its
// payload's file status.
constexpr tbs_fmode_t kSlinkMode = 0777;

constexpr vob_oplog_op_t kLogMkslinkV3 = 30;
constexpr vob_oplog_op_t kSlinkWLogLnname = 42;
constexpr vob_oplog_op_t kLogRmslink = 74;
constexpr vob_oplog_op_t kLogMkslink = 147;
// The link creation's current entry form needs this level; removal needs level 1.
constexpr int32_t kLevelMkslink = 2;
constexpr int32_t kLevelRmslink = 1;
// From this level a new link takes its parent directory element's group.
constexpr int32_t kLevelParentGroup = 8;
// Both forms of a creation entry are accepted on replay. read_entry passes the row count 2 by
// hand, so a row added here needs that argument changed too.
constexpr vob::logw::Kind kMkslinkKinds[] = {{kLogMkslink, kLevelMkslink, "v4 slink create"},
                                  {kLogMkslinkV3, 0, nullptr}};
constexpr vob::logw::Kind kRmslinkKinds[] = {{kLogRmslink, kLevelRmslink, "v3 rmslink"}};

// The local replica's preservation mode that keeps identities and permissions.
constexpr int32_t kPreserveBoth = 1;

// Indexes of the general table.
constexpr int kSlinkWVobTransInProgress = 16;
constexpr int kSlinkWVobLevelTooLow = 81;

bool is_slink(vob_mtype_t m) { return m == kSlinkWMtypeSlink; }

// A SID that names someone: neither unset nor NOBODY.
bool is_set(const credutl_sid_t &sid) {
  // The type is tested first, so a SID left zero-initialised counts as unset without being
  // compared with NOBODY.
  return sid.type != 0 && credutl_sid_eq(&sid, &CREDUTL_SID_NOBODY) == 0;
}

// The group of the element the directory version belongs to, as its stored file status has it.
tbs_status_t parent_group(Frame &f, tbs_dbid_t dir_version, credutl_sid_t *group) {
  // Two lookups: the version gives its element, and the element's stored status gives the group.
  // The output is written only after both succeed, so on failure the caller's SID keeps its old
  // value.
  tbs_dbid_t element = 0;
  tbs_status_t st = f.check(ver_get_elem(f.vobh(), dir_version, &element), __LINE__);
  if (st != 0) return st;
  tbs_fstat_db_t fs{};
  if ((st = f.check(obj_get_stored_fstat_db(f.vobh(), element, &fs), __LINE__)) != 0) return st;
  *group = fs.gsid;
  return 0;
}

// What a creation works with once the entry (if any) is read.
struct Link {
  // On a replay this starts as the caller's argument and is then overwritten with the id found for
  // the payload's directory OID.
  tbs_dbid_t dir_version = 0;
  // Name and text are borrowed, never copied: they point at the caller's strings or into the
  // frame's payload. A Link must therefore not be used after the Frame that filled it is gone.
  const char *name = nullptr;
  const char *text = nullptr;
  const vob_event_info_t *event = nullptr;
  tbs_oid_t oid{};
  tbs_oid_t dir_oid{};
  // Zero means no master was found; slink_create_cat_loggable refuses to go on with it.
  tbs_dbid_t master = 0;
  // Set only by read_entry. A local creation leaves it zero, and slink_w_log_creation reads the
  // directory's time from the database instead.
  tbs_timeval_t dir_mtime{};  // the replayed directory modification time
  tbs_fstat_db_t fstat{};     // the replayed file status
};

// The replay prologue of a link creation: the payload's fields, either form.
tbs_status_t read_entry(Frame &f, const vob_oplog_ent_t *entry, Link *l) {
  tbs_status_t st = f.replay(entry, kMkslinkKinds, 2, __LINE__);
  if (st != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  // The two forms carry the same fields and differ in the type of the file status: the current one
  // holds the database form and is copied as it is, the older one has to be converted.
  if (p.op == kLogMkslink) {
    const auto &m = p.u.mkslink;
    l->oid = m.slink_oid;
    l->dir_oid = m.nsdir_ver_oid;
    l->name = m.name_p;
    l->text = m.link_text_p;
    l->dir_mtime = m.nsdir_ver_fstat_mtime;
    l->fstat = m.slink_fstat;
  } else {
    const auto &m = p.u.mkslink_v3;
    l->oid = m.slink_oid;
    l->dir_oid = m.nsdir_ver_oid;
    l->name = m.name_p;
    l->text = m.link_text_p;
    l->dir_mtime = m.nsdir_ver_fstat_mtime;
    tbs_fstat_cvt_to_db(&m.slink_fstat, 1, &l->fstat);
  }
  // The payload names the directory by OID, which is turned into this VOB's own database id before
  // anything below can use it.
  if ((st = f.dbid_of(l->dir_oid, &l->dir_version, __LINE__)) != 0) return st;
  l->event = f.event();
  return f.creation_master(&l->master, __LINE__);
}

// The owner and group of a replayed link, chosen from the payload's and the VOB owner's.
tbs_status_t replayed_owner(Frame &f, Link *l, bool preserve,
                            const credutl_sid_credentials_t &vob_owner, int32_t level) {
  // Payload identities survive only as a pair: if either the user or the group is unset, both are
  // replaced.
  const bool both = is_set(l->fstat.usid) && is_set(l->fstat.gsid);
  const bool numbered = f.entry()->oplog_id != 0;
  // With both SIDs set, an entry with id 0 keeps them whatever the mode, while an entry with a
  // nonzero id keeps them only under the preserving mode.
  if (both && (!numbered || preserve)) return 0;
  l->fstat.usid = vob_owner.usid;
  // Example: an entry with id 12, not preserved, gets the VOB owner as user; at level 7 its group
  // is the VOB owner's, at level 8 the parent directory element's. An entry with id 0 that reaches
  // this point takes the VOB owner's group at any level.
  if (!numbered || level < kLevelParentGroup) {
    l->fstat.gsid = vob_owner.gsid;
    return 0;
  }
  return parent_group(f, l->dir_version, &l->fstat.gsid);
}

// The caller's SID credentials with the group a new link takes.
tbs_status_t caller_owner(Frame &f, const Link &l, const credutl_sid_credentials_t &vob_owner,
                          int32_t level, credutl_sid_credentials_t *creds) {
  // Left empty below level 8, which tells new_owner that there is no parent group to ask for. The
  // lambda holds references to this call's arguments, so it must not be kept beyond the call.
  std::function<tbs_status_t(credutl_sid_t *)> from_parent;
  if (level >= kLevelParentGroup)
    from_parent = [&f, &l](credutl_sid_t *group) { return parent_group(f, l.dir_version, group); };
  return vob::verw::new_owner(f, kSlinkW.subsystem, vob_owner, from_parent, false, creds);
}

// The name entered through the directory's own replay: a name entry (kind 42) built from the
// link's payload under a copy of the incoming entry's header.
tbs_status_t catalog_replayed(Frame &f, const Link &l, tbs_dbid_t made) {
  vob_oplog_data_t ln{};
  ln.op = kSlinkWLogLnname;
  ln.u.lnname.nsdir_ver_oid = l.dir_oid;
  ln.u.lnname.obj_oid = l.oid;
  ln.u.lnname.name_p = const_cast<char *>(l.name);
  // Carries the directory time of the original operation into the name entry, rather than the time
  // of this replay.
  ln.u.lnname.nsdir_ver_fstat_mtime = l.dir_mtime;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  tbs_status_t st = oplog_encode_data(&ln, &bytes, &length, &stream);
  if (st != 0) return f.failed(st, __LINE__);
  // A shallow copy: the header fields stay those of the received entry, and only the kind and
  // payload are exchanged, so the frame's own entry is untouched for the logging that follows.
  vob_oplog_ent_t copy = *f.entry();
  copy.op = kSlinkWLogLnname;
  copy.payload = bytes;
  copy.payload_length = length;
  // The copied entry points at the encoded bytes, so the encoding is released only after this call
  // returns. The status is checked after the release, so that a failure here does not skip it.
  st = nsdir_catalog_obj(f.vobh(), l.dir_version, l.name, made, 0, 0, 1, l.event, &copy, 0, 1);
  (void)oplog_encode_free(&stream);
  return f.check(st, __LINE__);
}

// The creation's entry: the received one as it came when it has an id, else one built from
// the link (kind 147 from level 2, 30 below).
tbs_status_t slink_w_log_creation(Frame &f, const Link &l, const tbs_fstat_db_t &fs, bool preserve,
                          int32_t level, tbs_dbid_t event) {
  int replicated = 0;
  tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__);
  // A VOB that is not replicated gets no entry, and this counts as success.
  if (st != 0 || replicated == 0) return st;
  // A null payload stands for the received entry. A replayed entry with id 0 does not stop here:
  // it gets a freshly built payload like a local creation.
  if (f.replaying() && f.entry()->oplog_id != 0) return f.append(nullptr, event, __LINE__);
  tbs_fstat_db_t dir{};
  // Read after the link has been cataloged, so the modification time logged below is the one the
  // directory version has once the name is in it. Logging before cataloging would record an
  // earlier state.
  st = f.check_db(db_obj_get_fstat_db(f.dbh(), uint32_t(l.dir_version), &dir), __LINE__);
  if (st != 0) return st;
  vob_oplog_data_t p{};
  if (level >= kLevelMkslink) {
    p.op = kLogMkslink;
    auto &m = p.u.mkslink;
    m.slink_oid = l.oid;
    // The status logged is the one the object was created with, after the owner and group were
    // settled, not the raw status of a replayed payload.
    if ((st = f.check(oplog_set_fstat_db(f.vobh(), &fs, preserve, &m.slink_fstat), __LINE__)))
      return st;
    m.name_p = const_cast<char *>(l.name);
    m.link_text_p = const_cast<char *>(l.text);
    m.nsdir_ver_oid = l.dir_oid;
    m.nsdir_ver_fstat_mtime = dir.mtime;
  } else {
    p.op = kLogMkslinkV3;
    auto &m = p.u.mkslink_v3;
    m.slink_oid = l.oid;
    if ((st = f.check(oplog_set_fstat(f.vobh(), &fs, preserve, &m.slink_fstat), __LINE__)))
      return st;
    m.name_p = const_cast<char *>(l.name);
    m.link_text_p = const_cast<char *>(l.text);
    m.nsdir_ver_oid = l.dir_oid;
    m.nsdir_ver_fstat_mtime = dir.mtime;
  }
  return f.append(&p, event, __LINE__, true);
}

}  // namespace

extern "C" {

// The same operation with logging always on.
tbs_status_t slink_create_cat(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                              const char *text, int require_checkout, int ci_allowed,
                              const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                              int mastership, tbs_dbid_t *slink) {
  return slink_create_cat_loggable(vobh, dir_version, name, text, require_checkout, ci_allowed,
                                   event, entry, mastership, 1, slink);
}

// Creates the link object, stores its text, enters its name in the directory version and logs the
// creation, all within one Frame. With an entry, the directory, name, text and event come from its
// payload and the matching arguments are ignored; without one they come from the caller, and a new
// OID is generated. Both ways meet again at the access check.
tbs_status_t slink_create_cat_loggable(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                       const char *text, int require_checkout, int ci_allowed,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry, int mastership, int log,
                                       tbs_dbid_t *slink) {
  static constexpr const char kName[] = "slink_create_cat_loggable";
  vob::trace_called(kSlinkW.subsystem, kName);
  // Cleared before any check, so a caller sees 0 after every failure.
  if (slink != nullptr) *slink = 0;
  if (!VOB_CHECK_HANDLE(vobh, kSlinkW.module)) return TBS_ST_ERROR;
  // A replay may pass null for all three: name and text come from the payload, and the new id is
  // then simply not reported.
  if (entry == nullptr && (name == nullptr || text == nullptr || slink == nullptr))
    return vob::objr::invalid(kSlinkW, kName, __LINE__, TBS_ST_ERROR);
  const credutl_sid_credentials_t *vob_owner = nullptr;
  tbs_status_t st = map_get_vob_owner(vobh, &vob_owner);
  if (st != 0) return st;
  Frame f(vobh, kSlinkW.subsystem, kName, kSlinkW.module);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  Link l;
  l.dir_version = dir_version;
  l.name = name;
  l.text = text;
  l.event = event;
  if (entry != nullptr) {
    if ((st = read_entry(f, entry, &l)) != 0) return st;
  } else {
    // The OID is fixed before the object exists, because the object, the name entry and the log
    // entry must all carry the same one.
    if ((st = f.check(ob_gen_oid(vobh, &l.oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&l.master, __LINE__)) != 0) return st;
    if ((st = f.oid_of(dir_version, &l.dir_oid, __LINE__)) != 0) return st;
  }
  if (l.master == 0) return f.failed(vob::logw::unexpected(kSlinkW.module, __LINE__), __LINE__);
  int32_t mode = 0, level = 0;
  if ((st = f.local_preservation(&mode, __LINE__)) != 0) return st;
  const bool preserve = mode == kPreserveBoth;
  if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
  tbs_fstat_db_t fs{};
  if (entry != nullptr) {
    if ((st = replayed_owner(f, &l, preserve, *vob_owner, level)) != 0) return st;
    fs = l.fstat;
  } else {
    credutl_sid_credentials_t creds{};
    if ((st = caller_owner(f, l, *vob_owner, level, &creds)) != 0) return st;
    if ((st = f.check(utl_fstat_init(vobh, kSlinkWMtypeSlink, &creds, kSlinkMode, &fs), __LINE__)))
      return st;
    // The size of a link is the byte length of its text without the terminator: "../lib" gives 6.
    // Replayed links take size and link count from the payload.
    fs.size = int64_t(strlen(text));
    fs.nlink = 1;
  }
  // Needs the final group, so it comes after the owner is chosen, and before the first object is
  // written.
  if ((st = f.check(acc_check_mkslink(vobh, &fs.gsid), __LINE__)) != 0) return st;
  tbs_dbid_t made = 0, ev = 0;
  // The id of the creation event comes back in ev and is handed to the log entry below.
  st = f.check(obj_create_with_oid(vobh, &l.oid, nullptr, kSlinkWMtypeSlink, 0, l.master, l.event,
                                   &fs, &made, &ev),
               __LINE__);
  if (st != 0) return st;
  // The text goes in before the name, so the directory version never names a link without its text
  // inside this transaction.
  if ((st = f.check_db(db_slink_set_text(f.dbh(), uint32_t(made), l.text), __LINE__)) != 0)
    return st;
  if (entry != nullptr) {
    // The checkout and mastership arguments play no part on this path; catalog_replayed passes
    // fixed values in their place.
    st = catalog_replayed(f, l, made);
  } else {
    st = f.check(nsdir_catalog_obj(vobh, dir_version, name, made, require_checkout, 0, ci_allowed,
                                   event, nullptr, 0, mastership),
                 __LINE__);
  }
  if (st != 0) return st;
  // A log of 0 leaves out the link's own creation entry; the object and its name are still made.
  if (log != 0 && (st = slink_w_log_creation(f, l, fs, preserve, level, ev)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // Reported only once the frame has ended successfully, so a nonzero id means the creation went
  // through.
  if (slink != nullptr) *slink = made;
  return 0;
}

tbs_status_t slink_delete(vobh_t vobh, tbs_dbid_t slink, const vob_event_info_t *event,
                          const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "slink_delete";
  vob::trace_called(kSlinkW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kSlinkW.module)) return TBS_ST_ERROR;
  // Removal must own its transaction and refuses to run inside a caller's; the creation above
  // makes no such test.
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(kSlinkW.subsystem, vob::vob_table(), kSlinkWVobTransInProgress,
                      kSlinkW.module, __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  Frame f(vobh, kSlinkW.subsystem, kName, kSlinkW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kRmslinkKinds, 1, __LINE__)) != 0) return st;
    // On a replay the slink and event arguments are overwritten from the entry. The feature level,
    // zero id and kind tests in the other branch apply to local removals only.
    if ((st = f.dbid_of(f.payload().u.rmslink.slink_oid, &slink, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
    if (level < kLevelRmslink) {
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kSlinkWVobLevelTooLow, "remove symbolic link",
                 int(kLevelRmslink));
      return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
    }
    if (slink == 0) return f.failed(vob::objr::invalid(kSlinkW, kName, __LINE__, TBS_ST_ERROR),
                                    __LINE__);
    if ((st = vob::verr::check_kind(f, kSlinkW, slink, is_slink)) != 0) return st;
  }
  // Checked before the first name is removed, with the id already resolved from either source.
  if ((st = f.check(acc_check_rmslink(vobh, slink), __LINE__)) != 0) return st;
  // All names go before the object does, so no directory is left naming a deleted link.
  if ((st = f.check(obj_uncat_from_all(vobh, slink, event), __LINE__)) != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) {
    vob_oplog_data_t p{};
    p.op = kLogRmslink;
    // The OID is looked up while the object still exists; after obj_delete there would be nothing
    // to look it up from, and the entry identifies the link by it alone.
    if ((st = f.oid_of(slink, &p.u.rmslink.slink_oid, __LINE__)) != 0) return st;
    if ((st = f.check(obj_delete(vobh, slink, event), __LINE__)) != 0) return st;
    if ((st = f.append(&p, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

}  // extern "C"
