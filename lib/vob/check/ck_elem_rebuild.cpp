// The rebuild of a file element's missing source containers: each version that lost its
// container gets its data back from the cleartext cache, its own container or an alternate
// container of the element found in the pools, and is stored again through the element's type
// manager into new containers; the versions are then rebound in one write transaction that
// first checks the element did not change.  Versions whose data cannot be found become
// versions without data, within the caller's data-loss limits and after the user agreed.
// Every way out tells whether the database was updated; new container files are removed
// when it was not.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ck_elem_priv.h"
#include "db_server/db_procs.h"
#include "ks/date.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg_prompt.h"
#include "nt/unixemu.h"
#include "obj_priv.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_psop.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"
#include "vob/session/utl_enum.h"
#include "vob/version/elem.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace vob::ck::elem {
namespace {

constexpr vob::objr::Facility kCkElemRebuildObjFacility{kFacility, kModule};
constexpr const char kCkElemRebuildRoutine[] = "ck_elem_session_int";
constexpr vob_evkind_t kCkElemRebuildEvCreate = 1;
constexpr vob_evkind_t kCkElemRebuildEvModify = 6;
constexpr vob_op_t kCkElemRebuildOpRmver = 16;
constexpr vob_op_t kCkElemRebuildOpReconstruct = 70;
constexpr int32_t kCkElemRebuildSourcePools = 1;
constexpr int32_t kCleartextPools = 3;
constexpr uint32_t kInterestingMask = 31;
constexpr uint32_t kLimitNone = 2147483647u;

// Trace wording for which container file remains after a store: a replacement leaves just the new
// one, VER_CONT_NEW leaves both.
const char *outcome_name(uint32_t status) {
  switch (status) {
    case VER_CONT_UNUSED: return "NEITHER";
    case VER_CONT_NEW: return "BOTH";
    case VER_CONT_IN_PLACE: return "Just OLD";
    case VER_CONT_REPLACE: return "Just NEW";
    default: return "<?>";
  }
}

// Both tests are needed, since every branch can have a version 0 but only the one on the main
// branch lacks a predecessor.
bool ck_elem_rebuild_is_root(const Session &s, const elem_info_ver_t *v) {
  return v->ver_num == 0 && v->branch != nullptr && v->branch->dbid == s.main_branch;
}

// An empty name means there is nothing to remove, so this may be called on any way out. The name
// is forgotten even if the unlink fails; the user then gets a warning with the path.
void remove_tmp(Session &s) {
  if (s.tmp_cleartext.empty()) return;
  if (unix_nt_unlink(s.tmp_cleartext.c_str()) != 0)
    imsg_print(IMSG_KIND_WARNING, table(), kTmpNotRemoved, s.tmp_cleartext.c_str());
  s.tmp_cleartext.clear();
}

// Per-version records, in one read transaction.
tbs_status_t prepare_versions(Session &s) {
  // Sized once for the whole snapshot. Each snapshot version keeps a pointer to its record in
  // `user`, so the vector must not grow or be reassigned while the session uses those pointers.
  s.vers.assign(s.info->ver_count, Ver());
  vob::objr::Read r(s.vobh, kCkElemRebuildRoutine, kCkElemRebuildObjFacility);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  for (uint32_t i = 0; i < s.info->ver_count; ++i) {
    elem_info_ver_t *ve = s.info->vers[i];
    Ver &v = s.vers[i];
    v.ver = ve;
    ve->user = &v;
    v.current = ve->cont != nullptr ? static_cast<Cont *>(ve->cont->user[0]) : nullptr;
    vob_event_info_t created{};
    // A version whose creation event cannot be found keeps time 0. It then counts as older than
    // any dated version when losses_allowed looks for the oldest loss.
    if (obj_find_event(s.vobh, ve->dbid, kCkElemRebuildEvCreate, STG_AREA_HEAP, nullptr,
                       &created) == 0) {
      v.ctime = int64_t(created.time.tv_sec);
      (void)event_info_free(s.vobh, &created);
    }
    char idstr[kPnameSize] = "";
    if ((st = r.check(ver_get_idstr(s.vobh, ve->dbid, sizeof idstr, idstr), __LINE__)) != 0)
      return st;
    v.idstr = idstr;
  }
  return r.finish(__LINE__);
}

// Pool roots without an identity are only reported, and the rebuild continues; just a failure of
// the check itself is returned.
tbs_status_t ck_elem_rebuild_check_roots(Session &s) {
  for (int32_t kind : {kCkElemRebuildSourcePools, kCleartextPools}) {
    int32_t missing_ids = 0;
    if (tbs_status_t st = ck_pool_check_pool_roots(s.vobh, s.area, kind, &missing_ids); st != 0)
      return st;
    if (missing_ids > 0) {
      imsg_print(IMSG_KIND_OK, cmsg(), kCmsgRootsNoIdentity,
                 utl_poolkind_to_str(vob_poolkind_t(kind)));
      imsg_print(IMSG_KIND_OK, cmsg(), kCmsgUseSetup);
    }
  }
  return 0;
}

// The version's predecessor in the snapshot (nullptr for the root version).
tbs_status_t ck_elem_rebuild_pred_of(Session &s, const Ver &v, Ver **pred) {
  *pred = nullptr;
  if (ck_elem_rebuild_is_root(s, v.ver)) return 0;
  tbs_dbid_t p = 0;
  // The snapshot is expected to contain the predecessor of every version but the root, so a miss
  // is an internal error and not a reason to go on without a base.
  if (ver_get_pred_ver(s.vobh, v.ver->dbid, &p) != 0 || p == 0 ||
      (*pred = ver_of(s, p)) == nullptr)
    return internal(__LINE__);
  return 0;
}

tbs_status_t data_pred_of(Session &s, const Ver &v, Ver **data_pred) {
  tbs_dbid_t dv = 0, cont = 0;
  if (ver_get_data_pred_ver(s.vobh, v.ver->dbid, &dv, &cont) != 0 || dv == 0 ||
      (*data_pred = ver_of(s, dv)) == nullptr)
    return internal(__LINE__);
  return 0;
}

// The nearest version back from the predecessor whose data can be had, the predecessor whose
// data the database names, and whether the two differ.
tbs_status_t data_base(Session &s, Ver *pred, Ver **base, bool *changed) {
  *base = nullptr;
  *changed = false;
  if (pred == nullptr) return 0;
  Ver *p = pred;
  // Walks back until a version sits in a healthy container, counting containers rebuilt earlier in
  // this run. If version 5 is asked for, 4 became a version without data and 3 is healthy, the
  // base is 3 and *changed is set. The counter stops a walk that would circle.
  for (size_t guard = 0; guard <= s.vers.size(); ++guard) {
    if (p->current != nullptr && p->current->healthy()) {
      *base = p;
      break;
    }
    tbs_status_t st = 0;
    // A version that had a container steps to its direct predecessor. One that had none takes its
    // data from elsewhere, so the step goes to the version the database names for that data;
    // getting the same version back would loop forever.
    if (p->ver->cont != nullptr) {
      Ver *back = nullptr;
      if ((st = ck_elem_rebuild_pred_of(s, *p, &back)) != 0) return st;
      if (back == nullptr) return internal(__LINE__);
      p = back;
    } else {
      Ver *back = nullptr;
      if ((st = data_pred_of(s, *p, &back)) != 0) return st;
      if (back == p) return internal(__LINE__);
      p = back;
    }
  }
  if (*base == nullptr) return internal(__LINE__);
  // The wanted base is the predecessor itself, or the version that supplies its data when it has
  // no container of its own. Comparing it with the base found tells whether a nearer version's
  // data was lost.
  Ver *desired = pred;
  if (pred->ver->cont == nullptr) {
    if (tbs_status_t st = data_pred_of(s, *pred, &desired); st != 0) return st;
  }
  *changed = *base != desired;
  return 0;
}

// Whether `v` needs rebuilding, and why.
bool needs_rebuild(const Session &s, const Ver &v, const char **reason) {
  // The order of the tests decides the answer: versions without data come first, then a missing
  // container, then one already rebuilt. Because `current` changes as the rebuild proceeds, the
  // same version can answer differently later, which the final trace in rebuild_version uses.
  if (v.ver->cont == nullptr) {
    *reason = "originally no data";
    return false;
  }
  if (v.current == nullptr || v.current->marker) {
    *reason = "rebound now no data";
    return false;
  }
  if (v.current->missing()) {
    *reason = "bad container";
    return true;
  }
  if (v.current->is_new) {
    *reason = "rebound with data";
    return false;
  }
  // Forced rebinding covers only containers still under their database pathname. Once a store has
  // replaced the file, `working` differs and the versions in it are not forced through again.
  if (s.force_rebind && v.current->working == v.ver->cont->pname) {
    *reason = "healthy original but force-rebind-mode";
    return true;
  }
  *reason = s.force_rebind ? "rebound with data" : "healthy original";
  return false;
}

tbs_status_t ck_elem_rebuild_fstat_of(Session &s, Ver &v) {
  // The record is read from the database once per version and kept in `v`.
  if (v.have_fstat) return 0;
  if (tbs_status_t st = map_obj_get_fstat_db_no_perm(s.vobh, v.ver->dbid, &v.fstat); st != 0)
    return st;
  v.have_fstat = true;
  return 0;
}

bool ck_elem_rebuild_readable(const std::string &path) {
  struct stat st_buf;
  return !path.empty() && unix_nt_stati64(path.c_str(), &st_buf) == 0 && S_ISREG(st_buf.st_mode);
}

// The data must have exactly the size the database records for the version. A mismatch is an error
// that ends the rebuild, so that wrong data is not stored under the version's id; the
// no_size_check switch skips the comparison altogether.
tbs_status_t ck_elem_rebuild_size_check(Session &s, Ver &v, const std::string &cleartext) {
  if (s.no_size_check) return 0;
  tbs_status_t st = ck_elem_rebuild_fstat_of(s, v);
  if (st == 0) {
    struct stat st_buf;
    if (unix_nt_stati64(cleartext.c_str(), &st_buf) != 0) {
      st = tbs_errno2status(errno);
      imsg_print(IMSG_KIND_ERROR, "Unable to access \"%s\": %s.\n", -1, cleartext.c_str(),
                 tbs_strerror(st));
    } else if (int64_t(st_buf.st_size) != v.fstat.size) {
      imsg_print(IMSG_KIND_ERROR, table(), kSizeMismatch, v.idstr.c_str(), cleartext.c_str(),
                 v.fstat.size, int64_t(st_buf.st_size));
      st = TBS_ST_ERROR;
    }
  }
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgUnableToProceed);
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgCallSupport);
  }
  return st;
}

// The version's data: 0 with *cleartext, or 0 with it empty when no source has it.
tbs_status_t get_data(Session &s, Ver &v, std::string *cleartext) {
  cleartext->clear();
  // The sources are tried in a fixed order: a readable file from the cleartext cache, then the
  // version's own container if it is not missing, then the first alternate that holds the version.
  char pname[kPnameSize] = "";
  if (ver_get_data_pname(s.vobh, v.ver->dbid, &v.ver->oid, s.element, 0, sizeof pname, pname) ==
          0 &&
      ck_elem_rebuild_readable(pname)) {
    if (trace(3)) imsg_print(IMSG_KIND_TRACE, "getting %s from cleartext cache\n", -1, v.idstr.c_str());
    *cleartext = pname;
  } else if (v.ver->cont != nullptr && v.current != nullptr &&
             !static_cast<Cont *>(v.ver->cont->user[0])->missing()) {
    if (trace(3))
      imsg_print(IMSG_KIND_TRACE, "getting %s from original container.\n", -1, v.idstr.c_str());
    // The container is addressed by `working`, the name its file has now, since an earlier store
    // may have replaced the file the database still names.
    const Cont &own = *static_cast<Cont *>(v.ver->cont->user[0]);
    tbs_status_t st = construct(s, v, s.manager, s.info->source_pool, own.working.c_str(),
                                cleartext);
    if (st != 0) return st;
  } else {
    tbs_dbid_t pool = 0;
    const char *alt_pname = nullptr, *mgr = nullptr;
    const Alternate *alt = alternate_for(s, v, &pool, &alt_pname, &mgr);
    if (alt != nullptr) {
      if (trace(3))
        imsg_print(IMSG_KIND_TRACE, "getting %s from alternate container %s.\n", -1,
                   v.idstr.c_str(), alt_pname);
      tbs_status_t st = construct(s, v, mgr, pool, alt_pname, cleartext);
      // alternate_for chose this container because its version list names the version, so a
      // manager that finds no data contradicts that list and counts as an internal error, not as a
      // lost version.
      if (st == TBS_ST_NOT_FOUND) {
        imsg_print(IMSG_KIND_ERROR, table(), kNoDataInAlt, v.idstr.c_str(), alt_pname);
        return internal(__LINE__);
      }
      if (st != 0) return st;
    } else if (trace(1)) {
      imsg_print(IMSG_KIND_TRACE, "No alternate containers for version %s (%d evaluated).\n", -1,
                 v.idstr.c_str(), int(s.alternates.size()));
    }
  }
  // An empty path with status 0 is how "no source has it" is told. The version is bound to the
  // marker here, so the caller only has to stop.
  if (cleartext->empty()) {
    bind_ndata(s, v);
    return 0;
  }
  return ck_elem_rebuild_size_check(s, v, *cleartext);
}

// The data stored again through the type manager against the data base's container.
tbs_status_t ck_elem_rebuild_store(Session &s, Ver &v, Ver *base, const std::string &cleartext) {
  if (base == nullptr && !ck_elem_rebuild_is_root(s, v.ver)) return internal(__LINE__);
  Cont *base_cont = base != nullptr ? base->current : nullptr;
  const elem_info_ver_t *bv = base != nullptr ? base->ver : nullptr;
  const elem_info_branch_t *branch = v.ver->branch;
  tbs_oid_t no_oid{};
  // Version 0 over its predecessor's data makes a branch; the root makes the element.
  tbs_dbid_t src = v.ver->dbid;
  // The source version depends on the case: none for the root, the base when no cleartext was
  // fetched because the version shares the base's data, and otherwise the version itself.
  if (base == nullptr) src = 0;
  else if (cleartext.empty()) src = base->ver->dbid;
  // The time is handed over as two 32-bit halves: 4294967301 becomes low 5 and high 1.
  uint32_t when_lo = uint32_t(uint64_t(v.ctime) & 0xFFFFFFFFu);
  uint32_t when_hi = uint32_t(uint64_t(v.ctime) >> 32);
  char new_cont[kPnameSize] = "";
  uint32_t status = 0;
  tbs_fstat_db_t fstat = s.info->fstat;
  tbs_status_t st = ver_store_data_upd_cont_tsop(
      s.vobh, &v.ver->oid, &s.info->oid, branch != nullptr ? &branch->oid : &no_oid,
      s.info->eltype, s.info->source_pool, v.ver->ver_num, when_lo, when_hi, 1,
      cleartext.empty() ? nullptr : cleartext.c_str(), src, bv != nullptr ? bv->dbid : 0,
      bv != nullptr ? &bv->oid : nullptr, bv != nullptr ? bv->ver_num : 0,
      bv != nullptr && bv->branch != nullptr ? &bv->branch->oid : nullptr,
      base_cont != nullptr ? base_cont->working.c_str() : nullptr, &fstat, sizeof new_cont,
      new_cont, &status);
  if (trace(1)) imsg_print(IMSG_KIND_TRACE, "cont_stat: %s.\n", -1, outcome_name(status));
  if (st != 0) return st;
  switch (status) {
    case VER_CONT_IN_PLACE:
      if (base_cont == nullptr) return internal(__LINE__);
      // The manager changed the base's container itself, so the version joins it under an
      // unchanged name.
      v.current = base_cont;
      return 0;
    case VER_CONT_REPLACE:
      if (base_cont != nullptr) {
        // A snapshot container still under its original name keeps its file, because the database
        // names it until the commit and an abandoned rebuild must find it intact. A file made
        // earlier in this run has no such reference and is deleted once replaced.
        if (!base_cont->is_new && base_cont->cont != nullptr &&
            base_cont->working == base_cont->cont->pname) {
          if (v.ver->cont != nullptr) static_cast<Cont *>(v.ver->cont->user[0])->unbound = true;
        } else {
          (void)pool_delete_container(s.vobh, s.info->source_pool, base_cont->working.c_str());
        }
        // Changing the name in the shared record moves all versions bound to it at once. With
        // versions 1 and 2 in the container, storing version 3 by replacement needs no change to
        // their bindings.
        base_cont->working = new_cont;
        v.current = base_cont;
        return 0;
      }
      // A replacement with no base container has nothing to replace, so its result is recorded as
      // a new container.
      [[fallthrough]];
    case VER_CONT_NEW: {
      // The deque keeps this address valid as more containers are added, which v.current relies
      // on.
      Cont &made = s.new_conts.emplace_back();
      made.is_new = true;
      made.working = new_cont;
      v.current = &made;
      return 0;
    }
    default:
      return internal(__LINE__);
  }
}

// Finds the base first, then takes the cheapest way that works: nothing to do, the whole lost
// container replaced by a cloned alternate, or this version's data fetched and stored again. A
// version already settled by an earlier clone returns at the needs_rebuild test.
tbs_status_t rebuild_version(Session &s, Ver &v) {
  Ver *pred = nullptr, *base = nullptr;
  bool changed = false;
  tbs_status_t st = ck_elem_rebuild_pred_of(s, v, &pred);
  if (st == 0) st = data_base(s, pred, &base, &changed);
  if (st != 0) return st;
  const char *reason = "";
  const bool rebuild = needs_rebuild(s, v, &reason);
  if (trace(1))
    imsg_print(IMSG_KIND_TRACE, "%s (%s) %s\n", -1, rebuild ? "REBUILDING" : "OK", reason,
               v.idstr.c_str());
  if (!rebuild) return 0;
  if (!trace(1)) imsg_print(IMSG_KIND_OK, ".", -1);
  // Cloning an alternate would avoid storing the data again, which is just what forced rebinding
  // asks for, so the shortcut is left out in that mode.
  if (!s.force_rebind) {
    bool done = false;
    if ((st = optimized_rebind(s, v, base, &done)) != 0) return st;
    if (done) return 0;
  }
  if (changed && trace(1)) {
    Ver *desired = pred;
    if (pred->ver->cont == nullptr) (void)data_pred_of(s, *pred, &desired);
    imsg_print(IMSG_KIND_TRACE, table(), kPredChanged, v.idstr.c_str());
    imsg_print(IMSG_KIND_ERR_PLAIN, table(), kPredNotFound, desired->idstr.c_str(),
               base->idstr.c_str());
  }
  std::string cleartext;
  // Version 0 of a branch normally has its predecessor's data, so with the predecessor as base no
  // cleartext is needed. If version 0 was branched from 3 and only 2 is still available, the base
  // differs from the predecessor and the data must be fetched. The root, with neither, is stored
  // without any.
  if (v.ver->ver_num != 0 || (base != nullptr && base != pred)) {
    if ((st = get_data(s, v, &cleartext)) != 0) return st;
    if (cleartext.empty()) return 0;  // bound to the ndata marker
  }
  st = ck_elem_rebuild_store(s, v, base, cleartext);
  // Done before the status is looked at, so the temporary file goes away whether the store worked
  // or not.
  remove_tmp(s);
  if (st != 0) return st;
  if (trace(1)) {
    needs_rebuild(s, v, &reason);
    imsg_print(IMSG_KIND_TRACE, "%s (%s)\n", -1,
               v.current != nullptr && !v.current->missing() ? "Rebound"
                                                              : "*** still needs rebinding ???",
               reason);
  }
  return 0;
}

// True only for versions that had a container in the snapshot and lost their data in this run;
// those without data from the start are not counted.
bool lost(const Ver &v) { return v.ver->cont != nullptr && v.current != nullptr && v.current->marker; }

// The losses reported; false when the data-loss policy refuses the fix.
bool losses_allowed(Session &s) {
  imsg_print(IMSG_KIND_OK, "\n", -1);
  const Ver *oldest = nullptr;
  int32_t lost_count = 0, interesting = 0;
  if (s.new_ndata >= 1) {
    imsg_print(IMSG_KIND_OK, "\n", -1);
    imsg_print(IMSG_KIND_OK, table(), kUnableToFind, s.new_ndata,
               int(s.info->ver_count) - s.ndata_at_start);
    for (const Ver &v : s.vers) {
      if (!lost(v)) continue;
      ++lost_count;
      if (v.interesting) ++interesting;
      const char *date = date_fmt_token_date_time(v.ctime);
      imsg_print(IMSG_KIND_OK, table(), kLostLine, date != nullptr ? date : "", v.idstr.c_str(),
                 v.interesting ? "(\"interesting\" version)" : "");
      if (oldest == nullptr || v.ctime < oldest->ctime) oldest = &v;
    }
    imsg_print(IMSG_KIND_OK, table(), kInterestingCount, interesting);
    if (lost_count > 1 && oldest != nullptr) {
      imsg_print(IMSG_KIND_OK, table(), kOldestLoss);
      const char *date = date_fmt_token_date_time(oldest->ctime);
      imsg_print(IMSG_KIND_OK, table(), kLostLine, date != nullptr ? date : "",
                 oldest->idstr.c_str(), "");
    }
  }
  // With confirmation enabled the policy below is not applied, since confirmed() puts the loss to
  // the user. It governs unattended runs only, and only those that lose something.
  if (s.no_confirm == 0 || lost_count == 0) return true;
  int refusal = -1;
  // The two halves form a time in the same unit as ctime. With high 0 and low 1000, an oldest loss
  // at 999 is refused and one at 1000 passes. The pair of kLimitNone and 0 is tested separately
  // and refuses any loss.
  const int64_t limit = int64_t((uint64_t(s.loss_high) << 32) | s.loss_low);
  if (s.loss_low == kLimitNone && s.loss_high == 0) {
    refusal = kCmsgNoLoss;
  } else {
    bool non_zero = false, kept = false;
    for (const Ver &v : s.vers) {
      // Version 0 is left out of the count. If versions with higher numbers exist and not one of
      // them still has a container, the fix is refused whatever the time limit says.
      if (v.ver->ver_num == 0) continue;
      non_zero = true;
      if (v.current != nullptr && !v.current->marker) kept = true;
    }
    if (non_zero && !kept)
      refusal = kCmsgAllNonZeroLost;
    else if (oldest != nullptr && oldest->ctime < limit)
      refusal = kCmsgOlderLost;
  }
  if (refusal < 0) return true;
  imsg_print(IMSG_KIND_OK, "\n", -1);
  if (refusal == kCmsgOlderLost) {
    const char *date = date_fmt_token_date_time(limit);
    imsg_print(IMSG_KIND_OK, cmsg(), refusal, date != nullptr ? date : "");
  } else {
    imsg_print(IMSG_KIND_OK, cmsg(), refusal);
  }
  s.update_disabled = true;
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgUpdatesDisabled);
  return false;
}

bool confirmed(Session &s) {
  // Without confirmation the limits have already been applied by losses_allowed, so nothing is
  // asked. Otherwise the question names the loss if there is one, and its default answer is No.
  if (s.no_confirm != 0) return true;
  char question[kPnameSize] = "";
  if (s.new_ndata >= 1)
    (void)imsg_snprintf(question, sizeof question, table(), kAskLoss, s.new_ndata);
  else
    (void)imsg_snprintf(question, sizeof question, table(), kAskAll,
                        int(s.info->ver_count) - s.ndata_at_start);
  return imsg_prompt_yes_no(IMSG_KIND_OK, question, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                            IMSG_PROMPT_NO) == IMSG_PROMPT_YES;
}

template <class... Args>
void add_message(std::string *text, const imsg_msg_table_t *t, int index, Args... args) {
  char line[kPnameSize] = "";
  (void)imsg_snprintf(line, sizeof line, t, index, args...);
  *text += line;
}

tbs_status_t record_events(Session &s, vob::objr::Read &w) {
  vob_event_info_t info{};
  tbs_status_t st = w.check(event_info_get_curr(s.vobh, STG_AREA_HEAP, &info), __LINE__);
  if (st != 0) return st;
  // Frees the event record on each return below, including the early ones after a failed event.
  struct Free {
    vobh_t v;
    vob_event_info_t *i;
    ~Free() { (void)event_info_free(v, i); }
  } release{s.vobh, &info};
  char rmver[kPnameSize] = "";
  (void)imsg_snprintf(rmver, sizeof rmver, table(), kRmverComment);
  std::vector<const Ver *> gone;
  for (const Ver &v : s.vers) {
    if (!lost(v)) continue;
    gone.push_back(&v);
    // Each lost version gets an event of its own inside the caller's transaction, so the events
    // are committed or dropped together with the new bindings.
    st = w.check(obj_add_event_com(s.vobh, v.ver->dbid, kCkElemRebuildEvModify,
                                   kCkElemRebuildOpRmver, 0, &info, rmver, 2, nullptr),
                 __LINE__);
    if (st != 0) return st;
  }
  std::string comment;
  if (!gone.empty()) {
    add_message(&comment, table(), kLostCount, int(gone.size()));
    for (const Ver *v : gone)
      add_message(&comment, table(), v->interesting ? kLostInteresting : kLostIdstr,
                  v->idstr.c_str());
    add_message(&comment, table(), kAdditional);
    // The ids follow in a second pass, one per line and in the same order as the names above, so
    // the two lists can be matched.
    for (const Ver *v : gone) {
      char oid[64] = "";
      (void)tbs_oid_to_str(&v->ver->oid, oid);
      comment += oid;
      comment += "\n";
    }
  } else {
    add_message(&comment, table(), kAllRecovered);
  }
  return w.check(
      obj_add_event_com(s.vobh, s.element, kCkElemRebuildEvModify, kCkElemRebuildOpReconstruct, 0,
                        &info, comment.c_str(), 2, &s.event),
      __LINE__);
}

// The update transaction: the element as it was checked, then the new bindings and events.
tbs_status_t update(Session &s, bool *modified) {
  *modified = false;
  vob::objr::Read w(s.vobh, kCkElemRebuildRoutine, kCkElemRebuildObjFacility);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t main = 0;
  if ((st = w.check(elem_get_main_branch(s.vobh, s.element, &main), __LINE__)) != 0) return st;
  st = elem_get_elem_info(s.vobh, s.element, 15, &main, 1, nullptr, 0, 1, &s.second);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  // The element is read again inside the write transaction and compared with the snapshot the
  // rebuild worked from. Any difference stops the update before the first change, because the new
  // containers were made for the old state.
  if (elem_info_differ(s.info, s.second) != 0) {
    (void)w.failed(TBS_ST_ERROR, __LINE__);
    imsg_print(IMSG_KIND_ERROR, table(), kModified);
    *modified = true;
    return TBS_ST_ERROR;
  }
  for (Cont &c : s.conts) {
    // A container whose file was replaced gets its new name in the existing database record, so
    // versions that stay in it need no update of their own.
    if (c.working == c.cont->pname) continue;
    st = w.check_db(db_container_set_pname(w.dbh(), uint32_t(c.cont->dbid), c.working.c_str()),
                    __LINE__);
    if (st != 0) return st;
  }
  // The records for new containers must exist before the versions are rebound, since the loop
  // after this one uses their ids.
  for (Cont &c : s.new_conts) {
    db_dbid_t made = 0;
    if ((st = w.check_db(db_container_create(w.dbh(), c.working.c_str(), &made), __LINE__)) != 0)
      return st;
    c.new_dbid = tbs_dbid_t(made);
  }
  for (Ver &v : s.vers) {
    if (v.ver->cont == nullptr || v.current == nullptr) continue;
    const Cont *own = static_cast<Cont *>(v.ver->cont->user[0]);
    if (v.current == own) continue;
    // Zero takes the container away from a version whose data was lost. Otherwise the target is
    // the record just created for a new container, or the record of another container from the
    // snapshot.
    const tbs_dbid_t to = v.current->marker ? 0
                          : v.current->is_new ? v.current->new_dbid
                                              : v.current->cont->dbid;
    st = w.check_db(db_ver_set_container(w.dbh(), uint32_t(v.ver->dbid), uint32_t(to)), __LINE__);
    if (st != 0) return st;
    static_cast<Cont *>(v.ver->cont->user[0])->unbound = true;
  }
  if ((st = record_events(s, w)) != 0) return st;
  // Set before the commit is attempted: if finish() fails, it is not known whether the changes
  // took effect. State 1 then makes end_steps say so and keep the new files, which the database
  // may already name.
  s.state = 1;
  if ((st = w.finish(__LINE__)) != 0) return st;
  s.state = 2;
  return 0;
}

// Containers of the element no version is bound to any more and the database no longer names.
tbs_status_t count_unreferenced(Session &s) {
  for (Cont &c : s.conts) {
    // Missing containers have no file to count, and those that did not lose a version in this run
    // are still in use.
    if (c.missing() || !c.unbound) continue;
    db_dbid_t id = 0;
    tbs_status_t st = 0;
    {
      db_db_h_t dbh = nullptr;
      // A miss is the expected answer: asked outside any read frame.
      vob::objr::Read r(s.vobh, kCkElemRebuildRoutine, kCkElemRebuildObjFacility);
      if ((st = r.check(r.start(), __LINE__)) != 0) return st;
      dbh = r.dbh();
      const int32_t db = db_container_lookup(dbh, c.working.c_str(), &id);
      // Only a name the database no longer has is counted. The file itself is left in place; this
      // step just keeps the number and traces the name.
      if (db == DB_S_NOT_FOUND) {
        ++s.unreferenced;
        if (trace(2)) imsg_print(IMSG_KIND_TRACE, "(now unreferenced) %s\n", -1, c.working.c_str());
      } else if (db != 0) {
        return r.db_failed(db, __LINE__);
      }
      if ((st = r.finish(__LINE__)) != 0) return st;
    }
  }
  return 0;
}

// Every way out but the successful one.
void end_steps(Session &s) {
  (void)elem_info_free(&s.second);
  db_db_h_t dbh = nullptr;
  // An open transaction is aborted before the files are deleted, so that no pending change still
  // names them.
  if (map_db_trans_in_progress(s.vobh) != 0 && map_get_dbh(s.vobh, 0, 0, &dbh) == 0)
    (void)map_db_abort_trans(s.vobh, &dbh);
  imsg_print(IMSG_KIND_OK, "\n", -1);
  if (s.state == 2)
    imsg_print(IMSG_KIND_OK, table(), kUpdated);
  else if (s.state == 1)
    imsg_print(IMSG_KIND_WARNING, table(), kMayBeUpdated);
  else
    imsg_print(IMSG_KIND_OK, table(), kNotUpdated);
  remove_tmp(s);
  // Past this point files are deleted, which is right only when the database certainly kept its
  // old state. In states 1 and 2 it may refer to the new containers, so they have to stay.
  if (s.state != 0) return;
  for (const Cont &c : s.new_conts)
    if (!c.working.empty())
      (void)pool_delete_container(s.vobh, s.info->source_pool, c.working.c_str());
  // A differing name marks a replacement file made in this run; the original file, still named by
  // the database, is not touched.
  for (const Cont &c : s.conts)
    if (c.working != c.cont->pname)
      (void)pool_delete_container(s.vobh, s.info->source_pool, c.working.c_str());
}

// The ending steps on a fault passing through too.
class EndGuard {
 public:
  // The number of exceptions in flight is kept at the start, so the destructor can tell one that
  // passes through this scope from one that was already under way.
  explicit EndGuard(Session *s) : s_(s), faults_(std::uncaught_exceptions()) {}
  ~EndGuard() {
    if (armed_ || std::uncaught_exceptions() > faults_) end_steps(*s_);
  }
  void disarm() { armed_ = false; }
  EndGuard(const EndGuard &) = delete;
  EndGuard &operator=(const EndGuard &) = delete;

 private:
  Session *s_;
  int faults_;
  bool armed_ = true;
};

tbs_status_t rebuild_all(Session &s, EndGuard &guard) {
  imsg_print(IMSG_KIND_OK, table(), kConstructing);
  tbs_status_t st = 0;
  // The versions are taken in snapshot order, and each one's base is looked up among the
  // containers as they are bound by then, so a result obtained here feeds the versions after it.
  for (Ver &v : s.vers)
    if ((st = rebuild_version(s, v)) != 0) return st;
  // A refusal by policy or by the user is not an error: 0 is returned while the guard is still
  // armed, and its destructor reports that nothing was updated and deletes the new files.
  if (!losses_allowed(s)) return 0;
  if (!confirmed(s)) return 0;
  imsg_print(IMSG_KIND_OK, table(), kUpdating);
  bool modified = false;
  // A changed element has already been reported by update(), so the caller gets 0. The guard is
  // still armed on both returns and cleans up.
  if ((st = update(s, &modified)) != 0) return modified ? 0 : st;
  // The database now names the new containers. From here an ordinary error return no longer runs
  // the ending steps; only an exception does, and state 2 then keeps the files.
  guard.disarm();
  (void)elem_info_free(&s.second);
  s.fixed_missing = s.missing;
  s.remaining &= ~uint32_t(CK_CSTATE_NDATA_MASK);
  imsg_print(IMSG_KIND_OK, table(), kCleaning);
  if ((st = move_unreferenced_alternates(s)) != 0) return st;
  if ((st = count_unreferenced(s)) != 0) return st;
  imsg_print(IMSG_KIND_OK, table(), kUpdated);
  return 0;
}

}  // namespace

// To be called once per version, as each call raises new_ndata, the number shown to the user as
// lost. Failing to learn whether the version is interesting leaves it unmarked and does not stop
// the rebuild.
void bind_ndata(Session &s, Ver &v) {
  v.current = &s.marker;
  ++s.new_ndata;
  uint32_t found = 0;
  if (ver_is_interesting(s.vobh, v.ver->dbid, kInterestingMask, &found) == 0 && found != 0)
    v.interesting = true;
}

tbs_status_t pool_file(Session &s, tbs_dbid_t pool, const char *pname, std::string *out) {
  char dir[kPnameSize] = "";
  if (tbs_status_t st = pool_get_pname(s.vobh, pool, 0, sizeof dir, dir); st != 0) return st;
  *out = std::string(dir) + "\\" + pname;
  // A length equal to kPnameSize is refused too, because the callers' fixed buffers need one place
  // for the ending null.
  if (out->size() >= kPnameSize) return vob::ck::too_small(kModule, __LINE__);
  return 0;
}

tbs_status_t construct(Session &s, const Ver &v, const char *mgr, tbs_dbid_t pool,
                       const char *pname, std::string *cleartext) {
  std::string container;
  if (tbs_status_t st = pool_file(s, pool, pname, &container); st != 0) return st;
  // For this manager the container file is the version's data, so its own path is returned. No
  // temporary name is recorded, and remove_tmp therefore cannot delete the container.
  if (strcmp(mgr, "whole_copy") == 0) {
    *cleartext = container;
    return 0;
  }
  char tmp[kPnameSize] = "";
  FILE *f = fileutl_tmpfile_ext(nullptr, "ckvob_construct_ver.", nullptr, tmp, sizeof tmp);
  if (f == nullptr) {
    imsg_print(IMSG_KIND_ERROR, table(), kNoTmpFile, strerror(errno));
    return TBS_ST_ERROR;
  }
  // Only the reserved name is needed; the manager is given the path and writes the file itself.
  fclose(f);
  // Recorded before anything else can fail, so that remove_tmp finds the file from every later way
  // out.
  s.tmp_cleartext = tmp;
  char src_dir[kPnameSize] = "";
  if (tbs_status_t st = pool_get_pname(s.vobh, pool, 0, sizeof src_dir, src_dir); st != 0)
    return st;
  std::string tmp_dir = tmp, tmp_name = tmp;
  // The manager takes the directory and the file name apart: "C:\t\x" is passed as "C:\t" and "x".
  const size_t cut = tmp_dir.find_last_of("\\/");
  if (cut != std::string::npos) {
    tmp_dir = tmp_dir.substr(0, cut);
    tmp_name = tmp_name.substr(cut + 1);
  }
  int whole = 0;
  const tbs_status_t st = tsop_construct_ver_invoke(mgr, src_dir, pname, tmp_dir.c_str(),
                                                    tmp_name.c_str(), &v.ver->oid, &whole);
  if (st == 1034) {
    remove_tmp(s);
    return TBS_ST_NOT_FOUND;
  }
  if (st != 0) return st;
  // The manager can report that the container as a whole is the version's data. The temporary file
  // is then dropped, and the caller reads the container directly and must not delete it.
  if (whole != 0) {
    remove_tmp(s);
    *cleartext = container;
    return 0;
  }
  *cleartext = tmp;
  return 0;
}

tbs_status_t rebuild(Session &s) {
  imsg_print(IMSG_KIND_OK, table(), kFixingMissing, s.missing, int(s.info->cont_count));
  tbs_status_t st = ck_elem_rebuild_check_roots(s);
  if (st == 0) st = prepare_versions(s);
  if (st != 0) return st;
  if (trace(1)) {
    for (const Cont &c : s.conts) {
      if (!c.missing()) continue;
      imsg_print(IMSG_KIND_TRACE, "%s (bad)\n", -1, c.working.c_str());
      for (uint32_t i = 0; i < c.cont->ver_count; ++i) {
        const Ver *v = ver_of(s, c.cont->vers[i]);
        char oid[64] = "";
        (void)tbs_oid_to_str(&c.cont->vers[i]->oid, oid);
        imsg_print(IMSG_KIND_TRACE, "    %s %s\n", -1, v != nullptr ? v->idstr.c_str() : "?", oid);
      }
    }
  }
  if ((st = find_alternates(s)) != 0) return st;
  // Created only after the alternates are found, when no container file has been made yet. Earlier
  // failures return directly, without the closing message and clean-up that the guard brings.
  EndGuard guard(&s);
  return rebuild_all(s, guard);
}

}  // namespace vob::ck::elem
