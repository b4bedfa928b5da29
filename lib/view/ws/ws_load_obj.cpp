// Loading one object into a snapshot workspace: the request to the view server, the decision
// finished on the client, the placement on disk, the attributes recorded back, and the
// notifications of the load observer.
#include "view/ws/ws_load_obj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "nt/ntsysq.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_wso.h"
#include "view/ws/ws_xfer.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "ws_load_priv.h"

namespace {

namespace ws_lobj {

constexpr uint32_t kFtypeFile = 1;
constexpr uint32_t kFtypeDir = 2;
constexpr uint32_t kFtypeSlink = 5;
constexpr tbs_status_t kNoAccess = 1063;
constexpr tbs_status_t kNotSelected = TBS_ST_NO_VERSION_SELECTED;
constexpr tbs_status_t kNotByCopyService = TBS_ST_NOT_FOUND;
constexpr uint32_t kInvalKeepMod = 2;

constexpr const char kDirItem[] = "dir %s item %s\n";
constexpr const char kNoResolve[] =
    "Unable to resolve symlink \"%s\". The symlink target will not be loaded.\n";
constexpr const char kUnexpectedState[] = "Unexpected ws_name_state:%d\n";
constexpr const char kHealing[] = "ws_finish_eval: healing mtime.\n";
constexpr const char kBvz[] = "Optimized Branch Version Zero wso.\n";
constexpr const char kNoBvz[] = "Unable to perform Branch Version Zero optimization: %s\n";
constexpr const char kKeepHijacked[] =
    "Keeping hijacked file \"%s\" could result in losing a prior version's modifications.  "
    "The hijacked file will be renamed.\n";
constexpr const char kNoRenameName[] = "Unable to create unique rename pathname for \"%s\".\n";
constexpr const char kDumpHead[] = "========== \"%s\"\n";
constexpr const char kDumpWso[] = "wso size=%I64u mtime=%s cksum=0x%x\n";
constexpr const char kDumpPrev[] = "prev: \"%s\" ";
constexpr const char kDumpCur[] = "cur: \"%s\".\n";
constexpr const char kDumpIn[] = "IN:  action=%s flags=0x%x=%s state=%s\n";
constexpr const char kDumpOut[] = "OUT: action=%s flags=0x%x=%s state=%s\n";
constexpr const char kDumpUpd[] = "upd_info: size=%I64u use-mtime=%s\n";
constexpr const char kNoLoad[] = "Unable to load \"%s\": %s.\n";
constexpr const char kPlace[] = "ws_add_wso \"%s\" from \"%s\"\n";
constexpr const char kNoPath[] = "Unable to determine path of object: %s.\n";
constexpr const char kOpFailedOn[] = "Operation \"%s\" failed (\"%s\"): %s.\n";
constexpr const char kBadFtype[] = "unhandled ftype (%d) for \"%s\".\n";
constexpr const char kNoRenamedLeaf[] = "null renamed wso leafname.\n";
constexpr const char kNoRemove[] = "Unable to remove \"%s\": %s.\n";
constexpr const char kNoRename[] = "Unable to rename \"%s\" to \"%s\": %s.\n";
constexpr const char kNoTmp[] = "Unable to create unique tmp pathname for \"%s\".\n";
constexpr const char kRefused[] = "Refusing the name \"%s\" from the view server.\n";

bool dump_wanted(ws_handle_t *w) {
  return (w->prefs & WS_PREF_DUMP_INFO) != 0 || imsg_trace_wanted(ws::kFacility, 2);
}

// Copies the bytes unchanged from one id type to the other; the assertion stops the build if their
// sizes ever differ.
tbs_oid_t as_oid(const tbs_uuid_t &u) {
  tbs_oid_t o{};
  static_assert(sizeof o == sizeof u);
  std::memcpy(&o, &u, sizeof o);
  return o;
}

std::string idstr(const tbs_uuid_t &replica, const tbs_uuid_t &oid) {
  char out[ws::kPathSize];
  const tbs_oid_t o = as_oid(oid);
  return ws_get_idstr(&replica, &o, sizeof out, out);
}

// An empty result means the joined name did not fit, so callers that go on to use it as a pathname
// have to test for that.
std::string join(const std::string &a, const std::string &b) {
  char out[ws::kPathSize];
  if (ws_concat_pname_sz(out, sizeof out, a.c_str(), b.c_str()) != 0) return {};
  return out;
}

// The rename leaf a hijacked file is given (rule 1 of the decision).
void hijack_action(ws_handle_t *w, view_ws_wso_upd_info_t *u) {
  const uint32_t p = w->prefs;
  // Without this preference the action stays as it was, which after a checksum mismatch is NONE:
  // the hijacked file is left alone.
  if (!(p & WS_PREF_WSFILE_UPD_MOD)) return;
  if ((u->flags & VIEW_WS_WSO_UPD_CHECKEDOUT) || u->name_state == VIEW_WS_NAME_STATE_CHECKEDOUT)
    return;
  u->action = (p & WS_PREF_WSFILE_NRENAME_MOD) ? VIEW_WS_WSO_UPD_ACTION_OVERWRITE
                                               : VIEW_WS_WSO_UPD_ACTION_RENAME;
}

// Whether the current version's predecessor is the loaded one (a branch's version zero that
// holds the loaded contents already).
tbs_status_t bvz_same_contents(const view_ws_wso_upd_info_t &u, bool *same) {
  *same = false;
  // The chain goes from the current version's id to its database id, to that of its predecessor,
  // and back to an id that can be compared with the loaded version's. Any failing step leaves
  // *same false and returns its status.
  ws_vobh_t vob = nullptr;
  tbs_status_t st = ws_get_vob(&vob, 1, &u.id4);
  if (st != 0) return st;
  const tbs_oid_t cur = as_oid(u.id5);
  tbs_dbid_t dbid = 0, pred = 0;
  st = vob_obj_oid_to_dbid(vob, &cur, &dbid);
  if (st == 0) st = vob_ver_get_pred_ver(vob, dbid, &pred);
  tbs_oid_t pred_oid{};
  if (st == 0) st = vob_obj_get_oid(vob, pred, &pred_oid);
  if (st == 0) {
    const tbs_oid_t prev = as_oid(u.id3);
    *same = std::memcmp(&pred_oid, &prev, sizeof prev) == 0;
  }
  return st;
}

// The prev line appears only when the loaded and current versions differ, and the IN line only
// when finishing changed the decision, so a short dump means that the server's answer stood as it
// came.
void dump(const char *rel, const view_ws_wso_info_t *info,
          const view_ws_wso_upd_info_t &in, const view_ws_wso_upd_info_t &out) {
  ws::say(IMSG_KIND_TRACE, kDumpHead, rel);
  if (info != nullptr) {
    const std::string when = std::to_string(info->fstat.mtime.tv_sec);
    ws::say(IMSG_KIND_TRACE, kDumpWso, uint64_t(info->fstat.size), when.c_str(), info->cksum);
  }
  if (!tbs_uuid_eq(&out.id3, &out.id5))
    ws::say(IMSG_KIND_TRACE, kDumpPrev, idstr(out.id2, out.id3).c_str());
  ws::say(IMSG_KIND_TRACE, kDumpCur, idstr(out.id4, out.id5).c_str());
  if (std::memcmp(&in, &out, sizeof in) != 0)
    ws::say(IMSG_KIND_TRACE, kDumpIn, view_ws_wso_upd_action_to_str(in.action), in.flags,
            view_ws_wso_upd_flags_to_str(in.flags), view_ws_name_state_to_str(in.name_state));
  ws::say(IMSG_KIND_TRACE, kDumpOut, view_ws_wso_upd_action_to_str(out.action), out.flags,
          view_ws_wso_upd_flags_to_str(out.flags), view_ws_name_state_to_str(out.name_state));
  const std::string use = std::to_string(out.fstat.mtime.tv_sec);
  ws::say(IMSG_KIND_TRACE, kDumpUpd, uint64_t(out.fstat.size), use.c_str());
}

// The decision of dir\leaf (rel joined) finished.
tbs_status_t finish(ws_handle_t *w, const view_ws_wso_info_t *info, view_ws_wso_upd_info_t *u,
                    const char *dir, const char *leaf, const char *rel) {
  const uint32_t p = w->prefs;
  const bool preview = (p & WS_PREF_WSFILE_EVAL_ONLY) != 0;
  // Kept as it arrived, so that the dump at the end can show what the client changed.
  const view_ws_wso_upd_info_t in = *u;
  if (u->flags & VIEW_WS_WSO_UPD_MODIFIED_WSO) {
    hijack_action(w, u);
  } else if ((u->flags & VIEW_WS_WSO_UPD_NEED_CKSUM_CHK) && info != nullptr) {
    // The state to take if the checksums differ: SAME_VERSION would become VER_MODIFIED and
    // OLD_VERSION would become MODIFIED. In any other state the server should not have asked for
    // the check, so it is logged as an internal error.
    int32_t mismatch = 0;
    if (u->name_state == VIEW_WS_NAME_STATE_SAME_VERSION) {
      mismatch = VIEW_WS_NAME_STATE_VER_MODIFIED;
    } else if (u->name_state == VIEW_WS_NAME_STATE_OLD_VERSION) {
      mismatch = VIEW_WS_NAME_STATE_MODIFIED;
    } else {
      tbs_log_int_error(ws::kFacility, kUnexpectedState, -1, __FILE__, __LINE__, nullptr,
                        int(u->name_state));
      return TBS_ST_ERROR;
    }
    uint32_t sum = info->cksum;
    // A checksum of 0 means that none is recorded, so it is computed from the file. If it is 0
    // even then, the file is taken as unmodified.
    if (sum == 0) {
      const tbs_status_t st = ws_compute_wso_cksum(w, rel, &sum);
      if (st != 0) return st;
    }
    // For example, 0x1a in the workspace against 0x2b from the server marks the file as modified.
    // The action goes back to NONE first, so that only hijack_action can allow the file to be
    // replaced or renamed.
    if (sum != 0 && sum != u->cksum) {
      u->flags |= VIEW_WS_WSO_UPD_MODIFIED_WSO;
      u->name_state = mismatch;
      u->action = VIEW_WS_WSO_UPD_ACTION_NONE;
      hijack_action(w, u);
    } else if (u->name_state == VIEW_WS_NAME_STATE_SAME_VERSION) {
      // The contents match although a check was asked for. In hijacked mode 1 the file's present
      // time is recorded with the view, and the file itself is not touched.
      int mode = 0;
      if (ws_get_hijacked_mode(w, &mode) == 0 && mode == 1) {
        ws::trace_at(2, kHealing);
        const tbs_status_t st = view_ws_upd_wso_attrs(w->view, dir, leaf, VIEW_WS_WSO_ATTR_MTIME,
                                                      0, info->fstat.mtime.tv_sec);
        if (st != 0) return st;
      }
    }
  }
  // Worth asking only if something would be done, the file is not modified, a loaded version is
  // known and both versions belong to the same replica. A checksum mismatch found above sets
  // MODIFIED_WSO and so rules this out.
  if (u->action != VIEW_WS_WSO_UPD_ACTION_NONE && (u->flags & VIEW_WS_WSO_UPD_BVZ_SELECTED) &&
      !(u->flags & VIEW_WS_WSO_UPD_MODIFIED_WSO) && !ws::nil(u->id3) &&
      tbs_uuid_eq(&u->id2, &u->id4)) {
    bool same = false;
    const tbs_status_t st = bvz_same_contents(*u, &same);
    // The lookup only saves a copy, so its failure is traced and the action already decided is
    // carried out.
    if (st != 0) {
      ws::trace_at(1, kNoBvz, tbs_strerror(st));
    } else if (same) {
      if (dump_wanted(w)) ws::say(IMSG_KIND_TRACE, kBvz);
      // With equal contents no data needs copying: a file that is present gets at most its time
      // set, and with BVZ_KEEP_MTIME not even that.
      u->action = info != nullptr && !(u->flags & VIEW_WS_WSO_UPD_BVZ_KEEP_MTIME)
                      ? VIEW_WS_WSO_UPD_ACTION_SET_MTIME
                      : VIEW_WS_WSO_UPD_ACTION_NONE;
    }
  }
  if (!preview && u->action == VIEW_WS_WSO_UPD_ACTION_NONE &&
      (u->flags & VIEW_WS_WSO_UPD_INVAL_IF_KEEP_MOD_WSO)) {
    // Keeping a modified file requires the server to accept the invalidation. If it refuses, the
    // action becomes RENAME, which is why this step stands before the one that picks the new name.
    if (view_ws_invalidate_object(w->view, rel, kInvalKeepMod) != 0) {
      ws::say(IMSG_KIND_WARNING, kKeepHijacked, rel);
      u->action = VIEW_WS_WSO_UPD_ACTION_RENAME;
    }
  }
  if (!preview && u->action == VIEW_WS_WSO_UPD_ACTION_RENAME) {
    // The unique name is made for the full pathname, but only its last part is stored, since
    // add_file joins it to the file's directory again. A preview skips this and leaves the name as
    // it was.
    const std::string base = join(w->root_pname, rel);
    char kept[ws::kPathSize];
    if (base.empty() || fileutl_make_unique_pn(base.c_str(), ".keep", 1, sizeof kept, kept) != 0) {
      ws::say(IMSG_KIND_ERROR, kNoRenameName, rel);
      return TBS_ST_ERROR;
    }
    const char *cut = std::strrchr(kept, '\\');
    const char *name = cut != nullptr ? cut + 1 : kept;
    const std::string chosen = name[0] != '\0' ? name : ".";
    // Checked before the copy below, which writes the terminating zero as well.
    if (!ws::fits(chosen, sizeof u->name)) {
      ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
      return TBS_ST_ENAMETOOLONG;
    }
    std::memcpy(u->name, chosen.c_str(), chosen.size() + 1);
  }
  if (dump_wanted(w)) dump(rel, info, in, *u);
  return 0;
}

// The end notification of one object, kept whole so that it can be given after the object's
// directory walk.
struct ObjectEnd {
  ws_handle_t *w = nullptr;
  std::string rel, dir_pname, leaf, target_leaf;
  view_fhandle_t dir_fh{}, obj{}, target{};
  bool have_obj = false;
  bool skip = false;  // an unchanged object of an automatic view
  int tolerate = 0;
  view_ws_wso_upd_info_t upd{};

  tbs_status_t notify(tbs_status_t status) {
    if (skip) return 0;
    // The status is stored in this object's own copy of the decision; ws_load_one_object copies it
    // back into its own after a direct call.
    upd.status = status;
    if (status == kNoAccess && tolerate)
      ws::say(IMSG_KIND_WARNING, kNoLoad, rel.c_str(), tbs_strerror(kNoAccess));
    ws_load_observer_t *o = w->observer;
    if (o != nullptr && o->load_obj_end_ext != nullptr) {
      // The extended form holds pointers into this object, good only for the length of the call.
      // An observer that has it gets this one instead of the plain form, not both.
      ws_obj_end_ext_t ext{&upd,   &dir_fh, dir_pname.c_str(), leaf.c_str(),
                           have_obj ? &obj : nullptr, &target, target_leaf.c_str()};
      return ws::notify(w, &ws_load_observer_t::load_obj_end_ext,
                        static_cast<const char *>(rel.c_str()),
                        static_cast<const ws_obj_end_ext_t *>(&ext));
    }
    return ws::notify(w, &ws_load_observer_t::load_obj_end, static_cast<const char *>(rel.c_str()),
                      static_cast<const view_ws_wso_upd_info_t *>(&upd));
  }
};

// The workspace pathname of a link target's directory (its global pathname without the leading
// separator).
tbs_status_t target_rel(ws_handle_t *w, const view_fhandle_t &dir, std::string &out) {
  char gp[ws::kPathSize] = "";
  const tbs_status_t st = ws_gpath(w, &dir, gp, 0, sizeof gp);
  if (st != 0) return st;
  // One leading separator is dropped, so \a\b becomes a\b, and the result is then checked as a
  // workspace-relative pathname before anything is joined to it.
  out = ws::is_sep(gp[0]) ? gp + 1 : gp;
  return ws::rel_ok(out.c_str()) ? 0 : TBS_ST_ERROR;
}

// Removes the object at pname without following a link; a missing one is no failure.
int remove_at(const char *pname) {
  if (unix_nt_unlink(pname) == 0 || errno == ENOENT) return 0;
  return errno;
}

// A fresh temporary beside pname, made exclusively so that nothing already there (a link
// above all) is written through, and kept open in *fd for the copy.  The plain name is tried
// first: the exclusive open tells whether it is taken, without a look beforehand.
bool make_tmp(const char *pname, std::string &tmp, int *fd) {
  const std::string plain = std::string(pname) + ".loading";
  // One try with the plain name and up to eight with generated ones. Only EEXIST leads to another
  // try, as any other error would meet the next name too.
  for (int tries = 0; tries < 9; ++tries) {
    char name[ws::kPathSize];
    if (tries == 0) {
      if (plain.size() >= sizeof name) return false;
      std::memcpy(name, plain.c_str(), plain.size() + 1);
    } else if (fileutl_make_unique_pn(pname, ".loading", 1, sizeof name, name) != 0) {
      return false;
    }
    *fd = unix_nt_open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (*fd >= 0) {
      tmp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Copies into the temporary `tmp`, open as `fd` (closed here): the caller's cleartext, else
// the source by pathname; the copy's checksum in *sum when `want_sum`.
tbs_status_t copy_in(const view_ws_wso_upd_info_t &u, const tbs_uuid_t &where,
                     const char *caller_cltxt, const std::string &source, const std::string &tmp,
                     int fd, bool want_sum, uint32_t *sum, int *sum_valid) {
  char local[ws::kPathSize];
  const char *from = caller_cltxt;
  if (from == nullptr) {
    const tbs_status_t st = ws_xlate_cltxt_pname(!ws::nil(u.id1), &where, source.c_str(),
                                                 sizeof local, local);
    if (st != 0) {
      // The descriptor has not been handed on yet at this point, so it has to be closed here.
      close(fd);
      return st;
    }
    from = local;
  }
  const tbs_status_t st = ws::copy_file_into(fd, tmp.c_str(), from, want_sum ? sum : nullptr);
  // The checksum counts as valid only after a complete copy; a failed one may have left a partial
  // value in *sum.
  if (st == 0 && want_sum) *sum_valid = 1;
  return st;
}

tbs_status_t add_file(ws_handle_t *w, const char *pname, view_ws_wso_upd_info_t *u,
                      const char *caller_cltxt, const char *fetched_cltxt, uint32_t *cksum_out,
                      int *cksum_valid, ws_xfer_cache_t **cache, bool absent);
tbs_status_t add_wso(ws_handle_t *w, const char *dir_pname, const char *leaf,
                     const view_fhandle_t *obj_fh, view_ws_wso_upd_info_t *u,
                     const char *caller_cltxt, int existing_type, ws_xfer_cache_t **cache,
                     bool absent);

}  // namespace ws_lobj

}  // namespace

extern "C" {

int ws_follow_slinks(void) {
  // The environment is read once, at the first call, and later changes to it have no effect. Only
  // the exact value FALSE turns following off; when it is unset, or is false in small letters,
  // links are followed.
  static const int follow = [] {
    const char *v = std::getenv("QUILLON_UPDATE_FOLLOW_SLINK");
    return v != nullptr && std::strcmp(v, "FALSE") == 0 ? 0 : 1;
  }();
  return follow;
}

uint32_t ws_load_request_flags(ws_handle_t *w, int absent, int automatic) {
  const uint32_t p = w->prefs;
  uint32_t f = WS_LOAD_REQ_ALWAYS;
  if (p & WS_PREF_WSFILE_NVER_UPD) f |= WS_LOAD_REQ_NVER_UPD;
  if (p & WS_PREF_WSFILE_EVAL_ONLY) f |= WS_LOAD_REQ_EVAL_ONLY;
  if (p & WS_PREF_AUTOCOMMIT_RULE_ONLY_CHANGES) f |= WS_LOAD_REQ_RULE_ONLY_CHANGES;
  if (p & WS_PREF_WSFILE_UPD_MOD)
    f |= (p & WS_PREF_WSFILE_NRENAME_MOD) ? WS_LOAD_REQ_UPD_MOD_OVERWRITE
                                          : WS_LOAD_REQ_UPD_MOD_RENAME;
  // At most one cleartext request is set, and the first match wins. A missing object normally asks
  // for cleartext, but with CLTXT_PNAME_ONLY set it still gets only that flag.
  if (p & WS_PREF_CLTXT_PNAME_ONLY)
    f |= WS_LOAD_REQ_CLTXT_PNAME_ONLY;
  else if (p & WS_PREF_CLTXT_ONLY_IF_CHANGED)
    f |= WS_LOAD_REQ_CLTXT_IF_CHANGED;
  else if ((p & WS_PREF_CLTXT_WANTED) || absent)
    f |= WS_LOAD_REQ_CLTXT_WANTED;
  if (automatic) f |= WS_LOAD_REQ_AUTOMATIC;
  return f;
}

tbs_status_t ws_finish_wso_upd_eval(ws_handle_t *w, const view_ws_wso_info_t *info,
                                    view_ws_wso_upd_info_t *upd, const char *rel) {
  const std::string r = rel != nullptr ? rel : "";
  // Splits at the last separator of either kind: a\b\c.txt gives the directory a\b and the leaf
  // c.txt, while c.txt alone gives an empty directory.
  const size_t cut = r.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? "" : r.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? r : r.substr(cut + 1);
  return ws_lobj::finish(w, info, upd, dir.c_str(), leaf.c_str(), r.c_str());
}

}  // extern "C"

// ws_add_wso_file, told whether the engine found nothing at pname before the load request.
tbs_status_t ws_lobj::add_file(ws_handle_t *w, const char *pname, view_ws_wso_upd_info_t *u,
                               const char *caller_cltxt, const char *fetched_cltxt,
                               uint32_t *cksum_out, int *cksum_valid, ws_xfer_cache_t **cache,
                               bool absent) {
  *cksum_valid = 0;
  *cksum_out = 0;
  if (u->action == VIEW_WS_WSO_UPD_ACTION_NONE) return 0;
  if (u->action == VIEW_WS_WSO_UPD_ACTION_SET_MTIME) return ws_wso_set_mtime(pname, u->fstat.mtime.tv_sec);
  const bool need_sum = (u->flags & VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD) != 0;
  // The caller's cleartext is the very file to be placed. This has to be settled before the
  // OVERWRITE step, which would delete the only copy; just the attributes and the size are left to
  // do.
  if (caller_cltxt != nullptr && fileutl_pname_equal(caller_cltxt, pname)) {
    if (need_sum && ws_compute_abs_wso_cksum(pname, cksum_out) == 0) *cksum_valid = 1;
    tbs_status_t st = ws_wso_set_mtime(pname, u->fstat.mtime.tv_sec);
    if (st == 0) st = ws_wso_set_readonly(pname);
    if (st == 0) st = ws_wso_check_loaded_size(w, pname, u->fstat.size);
    return st;
  }
  std::string source = u->pathname;
  if (source.empty() && fetched_cltxt != nullptr && (u->flags & VIEW_WS_WSO_UPD_BVZ_SELECTED))
    source = fetched_cltxt;
  // The old file is removed first, unless the caller already found nothing there. One that has
  // vanished in the meantime counts as removed.
  if (u->action == VIEW_WS_WSO_UPD_ACTION_OVERWRITE && !absent) {
    const int e = ws_lobj::remove_at(pname);
    if (e != 0) {
      ws::say(IMSG_KIND_ERROR, ws_lobj::kNoRemove, pname, std::strerror(e));
      return tbs_errno2status(e);
    }
  } else if (u->action == VIEW_WS_WSO_UPD_ACTION_RENAME && ws_wso_exists(pname)) {
    if (u->name[0] == '\0') {
      tbs_log_int_error(ws::kFacility, ws_lobj::kNoRenamedLeaf, -1, __FILE__, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    // The name is about to be joined to the file's directory, so it has to be a plain leaf;
    // anything else could lead out of that directory.
    if (!ws::leaf_ok(u->name, false)) {
      ws::say(IMSG_KIND_ERROR, ws_lobj::kRefused, u->name);
      return TBS_ST_ERROR;
    }
    std::string dir = pname;
    const size_t cut = dir.find_last_of("\\/");
    dir = cut == std::string::npos ? "" : dir.substr(0, cut);
    const std::string to = ws_lobj::join(dir, u->name);
    // The renamed file holds somebody's changes, so a target that already exists is an error and
    // is not replaced.
    if (ws_wso_exists(to.c_str())) {
      ws::say(IMSG_KIND_ERROR, ws_lobj::kNoRename, pname, to.c_str(), std::strerror(EEXIST));
      return TBS_ST_EEXIST;
    }
    if (unix_nt_rename(pname, to.c_str()) != 0) {
      const int e = errno;
      ws::say(IMSG_KIND_ERROR, ws_lobj::kNoRename, pname, to.c_str(), std::strerror(e));
      return tbs_errno2status(e);
    }
  }
  if (source.empty() && caller_cltxt == nullptr) return 0;
  // In this case the sum of a received file is taken right after reception, and the later attempt
  // at the end of the function is left out.
  const bool citrix_sum = need_sum && nt_is_citrix_metaframe();
  // The id given with the decision names where the cleartext is kept; a nil one means the view
  // itself, and the flag passed beside it tells the two cases apart.
  const tbs_uuid_t where = !ws::nil(u->id1) ? u->id1 : w->view_uuid;
  // Starting from this status sends the file to the local copy below whenever the copy service is
  // not tried at all.
  tbs_status_t st = ws_lobj::kNotByCopyService;
  if (caller_cltxt == nullptr && !(w->prefs & WS_PREF_WSFILE_NFTP_XPORT)) {
    // The copy service receives into a temporary of its own, made exclusively beside pname,
    // and renames it over pname: nothing there is written through, and no second temporary
    // of ours is needed.
    st = ws_xfer_recvfile(!ws::nil(u->id1), &where, source.c_str(), pname, cache);
    if (st == 0) {
      if (citrix_sum && ws_compute_abs_wso_cksum(pname, cksum_out) == 0) *cksum_valid = 1;
      st = ws_wso_check_loaded_size(w, pname, u->fstat.size);
      // The received file already stands under its final name, so one of the wrong size has to be
      // deleted, and its checksum withdrawn, before returning.
      if (st != 0) {
        (void)unix_nt_unlink(pname);
        *cksum_valid = 0;
        return st;
      }
    } else if (st != ws_lobj::kNotByCopyService) {
      return st;
    }
  }
  if (st != 0) {
    std::string tmp;
    int fd = -1;
    if (!ws_lobj::make_tmp(pname, tmp, &fd)) {
      ws::say(IMSG_KIND_ERROR, ws_lobj::kNoTmp, pname);
      return TBS_ST_ERROR;
    }
    st = ws_lobj::copy_in(*u, where, caller_cltxt, source, tmp, fd, need_sum, cksum_out,
                          cksum_valid);
    // The size is checked while the data is still in the temporary, so a short copy does not reach
    // the final name.
    if (st == 0) st = ws_wso_check_loaded_size(w, tmp.c_str(), u->fstat.size);
    if (st == 0 && unix_nt_rename(tmp.c_str(), pname) != 0) {
      const int e = errno;
      ws::say(IMSG_KIND_ERROR, ws_lobj::kNoRename, tmp.c_str(), pname, std::strerror(e));
      st = tbs_errno2status(e);
    }
    // Reached with the temporary still in place, whether the copy, the size check or the rename
    // failed, so it is cleaned up for all three.
    if (st != 0) {
      (void)unix_nt_unlink(tmp.c_str());
      *cksum_valid = 0;
      return st;
    }
  }
  // The file was just put in place: it is there, and making it read-only needs no look at
  // its mode first (the slower way runs only to say why that failed).  A copy of ours was
  // summed on the way.
  st = ws::set_placed_mtime(pname, u->fstat.mtime.tv_sec);
  if (st == 0 && unix_nt_chmod(pname, S_IREAD) != 0) st = ws_wso_set_readonly(pname);
  // Computed only if neither route has produced a sum. A failure here leaves st at 0 and
  // *cksum_valid at 0, so the load succeeds and add_wso records no checksum.
  if (st == 0 && need_sum && !citrix_sum && !*cksum_valid &&
      ws_compute_abs_wso_cksum(pname, cksum_out) == 0)
    *cksum_valid = 1;
  return st;
}

extern "C" {

tbs_status_t ws_add_wso_file(ws_handle_t *w, const char *pname, view_ws_wso_upd_info_t *u,
                             const char *caller_cltxt, const char *fetched_cltxt,
                             uint32_t *cksum_out, int *cksum_valid, ws_xfer_cache_t **cache) {
  // Callers from outside cannot vouch that the place is empty, so absent is false and an overwrite
  // always tries the removal.
  return ws_lobj::add_file(w, pname, u, caller_cltxt, fetched_cltxt, cksum_out, cksum_valid,
                           cache, false);
}

tbs_status_t ws_add_wso(ws_handle_t *w, const char *dir_pname, const char *leaf,
                        const view_fhandle_t *obj_fh, view_ws_wso_upd_info_t *u,
                        const char *caller_cltxt, int existing_type, ws_xfer_cache_t **cache) {
  return ws_lobj::add_wso(w, dir_pname, leaf, obj_fh, u, caller_cltxt, existing_type, cache,
                          false);
}

}  // extern "C"

// ws_add_wso, told whether the engine found nothing at the name before the load request.
tbs_status_t ws_lobj::add_wso(ws_handle_t *w, const char *dir_pname, const char *leaf,
                              const view_fhandle_t *obj_fh, view_ws_wso_upd_info_t *u,
                              const char *caller_cltxt, int existing_type,
                              ws_xfer_cache_t **cache, bool absent) {
  if (u->action == VIEW_WS_WSO_UPD_ACTION_NONE) return 0;
  char rel[ws::kPathSize], pname[ws::kPathSize];
  tbs_status_t st = ws_init_fhandle(dir_pname, rel, leaf);
  if (st != 0) return st;
  // rel comes from the workspace root down and is what messages show; pname is the full pathname
  // that the disk operations use.
  if (ws_concat_pname_sz(pname, sizeof pname, w->root_pname, rel) != 0) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  ws::trace_at(3, ws_lobj::kPlace, pname, u->pathname);
  // The entries of one directory share it: it is made sure of once per walk.
  const std::string dir_at = ws_lobj::join(w->root_pname, dir_pname);
  if (!ws::walk_dir_ensured(w, dir_at.c_str())) {
    st = ws_mk_wso_path(w, dir_pname);
    if (st != 0) return st;
    // Noted only after the path was made, so a failure is tried again by the next entry. Outside a
    // walk this does nothing and each call makes sure of its directory itself.
    ws::walk_note_dir_ensured(w, dir_at.c_str());
  }
  uint32_t sum = 0;
  int sum_valid = 0;
  std::string fetched;
  switch (u->fstat.type) {
    case ws_lobj::kFtypeFile:
      // The server left the cleartext pathname out, so it is asked for through the object's
      // handle; without a handle there is nothing to ask with.
      if (u->flags & VIEW_WS_WSO_UPD_CLTXT_NOT_FETCHED) {
        if (obj_fh == nullptr) {
          tbs_log_int_error(ws::kFacility, ws_lobj::kNoPath, -1, __FILE__, __LINE__, nullptr,
                            tbs_strerror(TBS_ST_ERROR));
          return TBS_ST_ERROR;
        }
        char text[ws::kPathSize] = "";
        uint32_t len = 0;
        int flag = 0;
        st = view_cltxt(w->view, obj_fh, sizeof text, &len, text, &flag);
        if (st != 0) {
          ws::say(IMSG_KIND_ERROR, ws_lobj::kOpFailedOn, "view_cltxt", rel, tbs_strerror(st));
          return st;
        }
        fetched = text;
      }
      st = ws_lobj::add_file(w, pname, u, caller_cltxt,
                             fetched.empty() ? nullptr : fetched.c_str(), &sum, &sum_valid, cache,
                             absent);
      break;
    case ws_lobj::kFtypeDir:
      st = ws_add_wso_dir(u, &sum, pname, existing_type);
      break;
    case ws_lobj::kFtypeSlink:
      st = ws_add_wso_slink(pname);
      break;
    default:
      tbs_log_int_error(ws::kFacility, ws_lobj::kBadFtype, -1, __FILE__, __LINE__, nullptr,
                        int(u->fstat.type), pname);
      return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  uint32_t mask = 0;
  // SET_MTIME is left out of the time update, so such an action with no valid checksum leaves the
  // mask at 0 and spares the call to the server.
  if ((u->flags & VIEW_WS_WSO_UPD_NEED_MTIME_ATTR_UPD) &&
      u->action != VIEW_WS_WSO_UPD_ACTION_SET_MTIME)
    mask |= VIEW_WS_WSO_ATTR_MTIME;
  // Asking for a checksum is not enough: add_file must have produced one, or a meaningless 0 would
  // be recorded.
  if ((u->flags & VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD) && sum_valid) mask |= VIEW_WS_WSO_ATTR_CKSUM;
  if (mask != 0) st = view_ws_upd_wso_attrs(w->view, dir_pname, leaf, mask, sum, u->fstat.mtime.tv_sec);
  return st;
}

extern "C" {

tbs_status_t ws_load_one_object(ws_handle_t *w, int defer, const view_fhandle_t *dir_fh,
                                const char *dir_pname, const char *leaf,
                                const tbs_oid_t *caller_version, const char *caller_cltxt,
                                int *is_dir_out, ws_dir_recurse_info_t **recurse_list,
                                view_fhandle_t *fh_out, int *fh_valid_out,
                                ws_xfer_cache_t **cache) {
  using namespace ws_lobj;
  // The outputs are cleared before the first return, so a caller can read them after a failure
  // too.
  if (is_dir_out != nullptr) *is_dir_out = 0;
  if (fh_valid_out != nullptr) *fh_valid_out = 0;
  ws::trace_at(4, kDirItem, dir_pname, leaf);
  // Both names end up in pathnames below the workspace root, so they are checked before any server
  // or disk work is done with them.
  if (dir_pname == nullptr || leaf == nullptr || !ws::rel_ok(dir_pname) ||
      !ws::leaf_ok(leaf, true)) {
    ws::say(IMSG_KIND_ERROR, kRefused, leaf != nullptr ? leaf : "");
    return TBS_ST_ERROR;
  }
  tbs_status_t st = 0;
  if (ws_ensure_view_handle(w, &st) != 0) return st;
  int web = 0, automatic = 0;
  (void)ws_get_is_web_view(w, &web);
  (void)ws_get_is_automatic_view(w, &automatic);
  const uint32_t prefs = w->prefs;
  const bool preview = (prefs & WS_PREF_WSFILE_EVAL_ONLY) != 0;
  const bool postorder = (prefs & WS_PREF_WALK_POSTORDER) != 0;
  char rel[ws::kPathSize];
  st = ws_init_fhandle(dir_pname, rel, leaf);
  if (st != 0) return st;
  view_ws_wso_info_t info{};
  int absent = 0;
  // absent decides much of what follows: no info goes to the server or to finish, cleartext is
  // asked for by default, and placing skips the removal.
  st = ws_get_wso_info(&info, w, rel, &absent);
  if (st != 0) return st;
  // The status just taken settles the case question when it looked at the disk: names keep
  // Linux's case rules, so a name found is stored as spelt and a missing one has no variant
  // to rename.  Only a web view, which does not look, leaves it to the case check.
  st = ws_pre_load_ci_fs_hackery(leaf, rel, w, dir_fh, dir_pname, web ? 1 : 0);
  if (st != 0) return st;
  st = ws::notify(w, &ws_load_observer_t::load_obj_begin, static_cast<const char *>(rel));
  if (st != 0) return st;

  view_ws_wso_upd_info_t upd{};
  view_fhandle_t obj{}, target{};
  bool have_obj = false, have_target = false;
  std::string target_leaf, target_dir;
  bool resolved = false, cycle_seen = false;
  int64_t mtime = 0;
  const std::string abs_dir = ws_lobj::join(w->root_pname, dir_pname);
  (void)ws_pick_non_ptime_mtime(caller_cltxt, abs_dir.c_str(), leaf, &mtime);
  int tolerate = 0;
  if (!ws::nil(w->cur_scope.replica_uuid))
    (void)ws_get_acls_perm_behavior(&tolerate, &w->cur_scope.replica_uuid);
  tbs_uuid_t version{};
  if (caller_version != nullptr) std::memcpy(&version, caller_version, sizeof version);
  // These flags are reused for the requests about a link further down, so that each is decided
  // under the same preferences.
  const uint32_t flags = ws_load_request_flags(w, absent, automatic);
  bool end_due = true;
  tbs_status_t obj_st = view_ws_load_one_object_ext(
      w->view, &w->cur_scope.scope_oid, dir_fh, dir_pname, leaf, flags, mtime,
      absent ? nullptr : &info, caller_version != nullptr ? &version : nullptr, tolerate, &upd,
      &obj);
  if (obj_st != 0) {
    tbs_status_t reported = obj_st;
    (void)ws_report_view_load_failure(obj_st, rel, &reported, 0);
    // Uses the status as reported, which the call above may have changed from the raw one. A
    // preview must not touch the disk, so it skips the rename.
    if (reported == kNotSelected && !preview)
      ws_rename_not_selected_version(w->root_pname, dir_pname, leaf);
    obj_st = reported;
  } else {
    have_obj = true;
    // An eclipsed object ends here with the outputs still cleared: nothing is decided, placed or
    // walked for it.
    if (upd.flags & VIEW_WS_WSO_UPD_AUTOMATIC_ECLIPSED) return 0;
    if (upd.flags & VIEW_WS_WSO_UPD_NEED_SLINK_RESOLVE) {
      // When links are not to be followed, the link becomes a disallowed object with nothing to
      // do. Its handle is withheld from both the end notification and the caller.
      if (prefs & WS_PREF_SLINK_NFOLLOW) {
        upd.action = VIEW_WS_WSO_UPD_ACTION_NONE;
        upd.name_state = VIEW_WS_NAME_STATE_DISALLOWED_OBJ;
        have_obj = false;
      } else {
        char tleaf[ws::kPathSize] = "", tpath[ws::kPathSize] = "";
        int cycle = 0, itself = 0;
        obj_st = ws_resolve_slink(rel, &target, w, dir_fh, leaf, sizeof tleaf, tleaf, &cycle,
                                  &itself, sizeof tpath, tpath);
        // A link that leads to itself has no target to load. If the workspace uses links, the
        // object is asked for again with the automatic flag, which replaces upd and obj; otherwise
        // nothing is done to it.
        if (obj_st == 0 && itself) {
          ws::say(IMSG_KIND_WARNING, kNoResolve, rel);
          int slinks = 0;
          if (ws_get_uses_slinks(w, &slinks) == 0 && slinks)
            obj_st = view_ws_load_one_object_ext(
                w->view, &w->cur_scope.scope_oid, dir_fh, dir_pname, leaf,
                flags | WS_LOAD_REQ_AUTOMATIC, mtime, absent ? nullptr : &info,
                caller_version != nullptr ? &version : nullptr, tolerate, &upd, &obj);
          else
            upd.action = VIEW_WS_WSO_UPD_ACTION_NONE;
        } else if (obj_st == 0) {
          resolved = true;
          cycle_seen = cycle != 0;
          have_target = true;
          target_leaf = tleaf;
          // For a resolved link the decision is asked for anew with the target's handle. It
          // overwrites upd, which is why finish runs only after this block.
          obj_st = view_ws_load_one_slink(w->view, &w->cur_scope.scope_oid, dir_fh, dir_pname,
                                          leaf, &target, tleaf, flags, mtime,
                                          absent ? nullptr : &info,
                                          caller_version != nullptr ? &version : nullptr, &upd,
                                          &obj);
          if (obj_st == 0) {
            // The target's directory is needed as a workspace pathname, because the walk and the
            // load of the target below go by where it really lives and not by the link.
            obj_st = ws_lobj::target_rel(w, target, target_dir);
          }
        }
      }
    }
    // A missing object passes null info, so finish cannot go through the checksum check, which
    // needs an existing file.
    if (obj_st == 0) obj_st = ws_lobj::finish(w, absent ? nullptr : &info, &upd, dir_pname, leaf, rel);
    if (obj_st == 0 && upd.action != VIEW_WS_WSO_UPD_ACTION_NONE && !web) {
      // The observer is told before the disk is touched, and an error from it keeps the object
      // from being placed. A preview gives this notification as well but stops short of placing.
      obj_st = ws::notify(w, &ws_load_observer_t::load_obj_adding_wso,
                          static_cast<const char *>(rel),
                          static_cast<const view_ws_wso_upd_info_t *>(&upd));
      if (obj_st == 0 && !preview)
        obj_st = ws_lobj::add_wso(w, dir_pname, leaf, have_obj ? &obj : nullptr, &upd,
                                  caller_cltxt, absent ? 0 : int(info.fstat.type), cache,
                                  absent && !web);
    }
  }
  bool changed = true;
  if (automatic && obj_st == 0) {
    // With the scope at generation 7, an object at 9 counts as changed and one at 7 does not. A
    // surgical update does not count either.
    changed = w->cur_scope.generation < upd.generation &&
              !(upd.flags & VIEW_WS_WSO_UPD_SURGICAL_UPDATED);
    // A link whose loaded and current versions are the same is no change, unless the file in its
    // place is being renamed.
    if (changed && upd.fstat.type == kFtypeSlink && tbs_uuid_eq(&upd.id3, &upd.id5) &&
        upd.action != VIEW_WS_WSO_UPD_ACTION_RENAME)
      changed = false;
    // Tested last so that it overrides both rules above.
    if (upd.flags & VIEW_WS_WSO_UPD_LOAD_SCOPE_CHANGED) changed = true;
  }
  ws_lobj::ObjectEnd oe;
  oe.w = w;
  oe.rel = rel;
  oe.dir_pname = dir_pname;
  oe.leaf = leaf;
  oe.target_leaf = target_leaf;
  oe.dir_fh = *dir_fh;
  oe.obj = obj;
  oe.target = target;
  oe.have_obj = have_obj;
  // Only the notification is suppressed for an unchanged object of an automatic view; its
  // directory is still walked below.
  oe.skip = automatic && !changed;
  oe.tolerate = tolerate;
  auto end_notify = [&]() -> tbs_status_t {
    // Cleared first, so the end is notified at most once whichever of the later paths is taken.
    // The lambda reads obj_st by reference and so reports the status as it stands at the call.
    end_due = false;
    oe.upd = upd;
    const tbs_status_t st = oe.notify(obj_st);
    upd.status = oe.upd.status;
    return st;
  };
  tbs_status_t st_walk = 0;
  // In a post-order walk the object itself ends before its subtree is entered. An error from the
  // observer lands in st_walk and stops the walk below.
  if (obj_st == 0 && postorder && (!automatic || changed)) st_walk = end_notify();
  ws_dir_recurse_info_t *made = nullptr;
  if (obj_st == 0 && st_walk == 0 && upd.fstat.type == kFtypeDir && !w->cancelled) {
    const bool via_link = resolved && have_target;
    // An automatic view walks at once even if asked to defer; a deferred directory is instead
    // turned into a record, provided the caller gave a place for it.
    const bool walk_now = automatic || !defer;
    std::string walked_dir = dir_pname, walked_leaf = leaf;
    const view_fhandle_t *parent = dir_fh;
    // Through a link, the walk goes by the target's directory and leaf, while the link's own name
    // travels along as ws_leaf and slink.
    if (via_link) {
      walked_dir = target_dir;
      walked_leaf = target_leaf;
      parent = &target;
    }
    const std::string joined = ws_lobj::join(walked_dir, walked_leaf);
    // The visited table keeps a directory reached both directly and through a link from being
    // walked twice.
    const bool skip = ws_visited_has(w, joined.c_str()) || (via_link && !ws_follow_slinks());
    if (!skip && !(prefs & WS_PREF_WALK_DIRONLY)) {
      if (walk_now) {
        // The listing of what is loaded will do only in an automatic scope, and only if the server
        // did not report that it had read the directory again.
        const bool frozen = automatic && LOAD_SCOPE_IS_AUTOMATIC_SCOPE(&w->cur_scope) &&
                            !(upd.flags & VIEW_WS_WSO_UPD_DIRECTORY_READDIRED);
        if (ws::walk_running(w)) {
          // The running walk enters the directory right after this entry and then finishes
          // this object.
          ws::WalkArgs args;
          args.parent = *parent;
          args.dir_pname = walked_dir;
          args.leaf = walked_leaf;
          args.has_ws_leaf = args.has_slink = via_link;
          if (via_link) {
            args.ws_leaf = leaf;
            args.slink = rel;
          }
          args.frozen = frozen ? 1 : 0;
          // The tail below takes a copy of oe, as this function will have returned before the walk
          // starts, so the decision has to be stored in it now.
          oe.upd = upd;
          // False if the post-order notification was already given; the tail then only passes the
          // status on.
          const bool due = end_due;
          const tbs_status_t before = obj_st;
          ws::walk_hand_over(w, std::move(args),
                             [oe, due, before](tbs_status_t walked) mutable -> tbs_status_t {
                               tbs_status_t st = before != 0 ? before : walked;
                               if (due) {
                                 const tbs_status_t est = oe.notify(st);
                                 if (st == 0) st = est;
                               }
                               return st;
                             });
          // The 0 says only that the walk was handed over. Its result reaches the parent's failed
          // count through the tail, not this caller.
          return 0;
        }
        st_walk = ws_load_dir_ents(w, parent, walked_dir.c_str(), walked_leaf.c_str(),
                                   via_link ? leaf : nullptr, via_link ? rel : nullptr,
                                   frozen ? 1 : 0, cache);
      } else if (recurse_list != nullptr) {
        // The record goes to the walk that asked for it, which owns it from now on.
        made = new ws_dir_recurse_info_t{};
        // Once constructed, the record is published through recurse_list; if construction fails it
        // is deleted at once and the caller's pointer is not touched.
        st_walk = ws_dir_recurse_info_ctor(made, parent, walked_dir.c_str(), walked_leaf.c_str(),
                                           via_link ? leaf : nullptr, via_link ? rel : nullptr);
        if (st_walk == 0) {
          *recurse_list = made;
        } else {
          delete made;
          made = nullptr;
        }
      }
    }
  }
  view_fhandle_t best{};
  bool have_best = false;
  // A link to something that is loaded as a link continues with its target, unless resolving met a
  // cycle, which would lead round without end.
  if (obj_st == 0 && st_walk == 0 && upd.fstat.type == kFtypeSlink && resolved && !cycle_seen &&
      ws_follow_slinks()) {
    const std::string joined = ws_lobj::join(target_dir, target_leaf);
    if (!ws_visited_has(w, joined.c_str())) {
      int best_valid = 0, sub_dir = 0;
      // The version and cleartext given by the caller belong to this object, not to the target, so
      // neither is passed on. The handle found at the end of the chain comes back in best.
      st_walk = ws_load_one_object(w, 0, &target, target_dir.c_str(), target_leaf.c_str(),
                                   nullptr, nullptr, &sub_dir, nullptr, &best, &best_valid,
                                   cache);
      have_best = best_valid != 0;
    }
  }
  // An earlier failure of the object itself is kept; the walk's status counts only if there was
  // none.
  if (st_walk != 0 && obj_st == 0) obj_st = st_walk;
  if (end_due) {
    const tbs_status_t est = end_notify();
    if (obj_st == 0) obj_st = est;
  }
  if (obj_st == 0 && upd.fstat.type == kFtypeDir && is_dir_out != nullptr) *is_dir_out = 1;
  // The furthest handle reached wins: that of the loaded target, then the resolved target, then
  // the object itself.
  if (fh_out != nullptr && fh_valid_out != nullptr && (have_best || have_target || have_obj)) {
    *fh_out = have_best ? best : have_target ? target : obj;
    *fh_valid_out = 1;
  }
  // The record may already be published when the end notification fails. Resetting the caller's
  // pointer matters, since the walk would otherwise keep a deleted record and delete it a second
  // time.
  if (obj_st != 0 && made != nullptr) {
    ws_dir_recurse_info_dtor(made);
    delete made;
    if (recurse_list != nullptr) *recurse_list = nullptr;
  }
  return obj_st;
}

}  // extern "C"
