// Names of new objects: the form check, the clash with an object of the same kind and the
// free names made from a wanted one; the global and local type searches and the eclipse
// check of type definitions.
#include "vob/session/utl_name.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map_priv.h"
#include "obj_priv.h"
#include "utl_name_form.h"
#include "utl_name_msg_rows.h"
#include "vob/access/type.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/utl_msgs.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

// Decides whether a new object may take a name, makes a free one on request, and finds type
// definitions that would hide or clash with another in related VOBs. A name passes the length
// check, then the form check if it has no source object, then utl_check_obj_name_conflict, which
// first_free calls again for each candidate. The eclipse entry points fill an Eclipse record for
// eclipse_worker, which runs global_step and local_step as the flags ask; these rest on the global
// and local type searches. Findings come back through a status and out arguments, which have to be
// read together.
constexpr const char kUtlNameModule[] = "utl_name";
constexpr const char kUtlNameSubsystem[] = "vob/utl";
constexpr Facility kUtl{kUtlNameSubsystem, kUtlNameModule};

constexpr int kUtlNameCommonBufferTooSmall = 45;

constexpr vob_mtype_t kUtlNameMtypeBrtype = 14;
constexpr vob_mtype_t kUtlNameMtypeLbtype = 20;
constexpr vob_mtype_t kUtlNameMtypeActivity = 28;
constexpr vob_mtype_t kUtlNameMtypeCheckpoint = 33;
constexpr vob_mtype_t kUtlNameMtypeBaseline = 41;
constexpr vob_wkobj_t kUtlNameWkGlobalDefinition = 24;
// Lowest feature level at which name_space folds kinds together; at level 6 each kind is still
// looked up under its own number.
constexpr int32_t kUtlNameProjectModelLevel = 7;

const imsg_msg_table_t *utl_name_utl_table() { return _utl_vob_msg_table_adr(); }

// Here `row` counts from kUtlNameBase, not from the start of the joined table. The arguments are
// handed on as they are, so their number, order and types must match the format of the row:
// UTL_NAME_ROW_TOO_LONG takes an int and then a string.
void say(imsg_kind_t kind, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, kUtlNameSubsystem, utl_name_utl_table(), vob::kUtlNameBase + row, args);
  va_end(args);
}

// Returned by value, so a c_str() taken inside a call to say stays valid until that statement
// ends. The pointer must not be kept longer than that.
std::string utl_name_mtype_text(vob_mtype_t mtype) { return utl_mtype_to_str(mtype); }
std::string utl_name_vob_name(vobh_t v) { return map_get_any_vob_name(v); }

// Gate of utl_check_obj_name: a kind outside these ranges, such as 19 or 26, is answered with
// not_supported before the name itself is looked at.
bool nameable(vob_mtype_t mtype) {
  return (mtype >= 12 && mtype <= 18) || mtype == 20 || mtype == 24 ||
         (mtype >= 27 && mtype <= 44);
}

// Gate of the type searches and the eclipse check. For another kind the searches answer
// TBS_ST_NOT_FOUND and the eclipse check answers 0, neither of them with a message.
bool utl_name_type_kind(vob_mtype_t kind) {
  return (kind >= 13 && kind <= 16) || kind == kUtlNameMtypeLbtype;
}

// Selector-shown kinds: activities, checkpoints and the project-model objects.
bool shown_as_selector(vob_mtype_t mtype) {
  // Asked with the kind that was looked up. Where name_space has folded a kind into 28 or 33 the
  // first two tests catch it; the range serves VOBs below the project-model level, where kinds 35
  // to 42 keep their own numbers.
  return mtype == kUtlNameMtypeActivity || mtype == kUtlNameMtypeCheckpoint ||
         (mtype >= 35 && mtype <= 42);
}

// The object of `mtype` named `name`, asked of the database in a read transaction nested in
// the caller's: a name nobody holds is TBS_ST_NOT_FOUND and leaves the caller's transaction
// open (the session core's cached lookup aborts the whole nest on it, and names are mostly
// checked inside the write that will use them).
tbs_status_t lookup(vobinfo_t *v, const char *routine, vob_mtype_t mtype, const char *name,
                    tbs_dbid_t *dbid) {
  *dbid = 0;
  Read r(v, routine, kUtl);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  db_dbid_t found = 0;
  const int32_t db = db_obj_resolve_name(r.dbh(), mtype, name, &found);
  // Ended with a status of its own rather than as a database failure. Callers depend on the
  // difference, since for them TBS_ST_NOT_FOUND means that the name is free.
  if (db == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
  if (db != 0) return r.db_failed(db, __LINE__);
  st = r.finish(__LINE__);
  // Set only after the transaction has ended well, so *dbid stays 0 with every nonzero status.
  if (st == 0) *dbid = found;
  return st;
}

// The meta-type whose names `mtype` shares in a VOB of feature level `level`.
vob_mtype_t name_space(vob_mtype_t mtype, int32_t level) {
  // At level 7, kinds 37 and 42 are both looked up as 28, and 41 as 33, so an activity and an
  // object of kind 37 can't bear the same name. At level 6, kind 37 is looked up as 37.
  if (level < kUtlNameProjectModelLevel) return mtype;
  if ((mtype >= 35 && mtype <= 40) || mtype == 42) return kUtlNameMtypeActivity;
  if (mtype == kUtlNameMtypeBaseline) return kUtlNameMtypeCheckpoint;
  return mtype;
}

// --- The name-conflict separator, chosen once per process ---

const char *separator() {
  static std::string chosen;
  static bool done = false;
  if (!done) {
    // Set before the value is judged, so a refused separator is warned about once and "_" then
    // stays in use. A later change of the environment variable has no effect in a running process.
    done = true;
    chosen = "_";
    const char *wanted = std::getenv("QLASE_NAME_SEP");
    if (wanted != nullptr) {
      if (vob::utlname::separator_ok(wanted))
        chosen = wanted;
      else
        say(IMSG_KIND_WARNING, vob::UTL_NAME_ROW_BAD_SEP, wanted);
    }
  }
  return chosen.c_str();
}

// The form checks of a name without a source object: TBS_ST_ERROR after the message.
tbs_status_t check_form(const char *name, int check_flags) {
  // Row 0 is a valid message row, so a pass must be recognised by a negative answer and not by
  // zero.
  const int refusal = vob::utlname::form_refusal(name, check_flags);
  if (refusal < 0) return 0;
  say(IMSG_KIND_ERROR, refusal, name);
  return TBS_ST_ERROR;
}

// A generated candidate past the longest name.
tbs_status_t candidate_too_long() {
  // Printed as an ordinary error, because the length comes from the names that were joined. A
  // result buffer that is too small is the caller's matter, and give logs that as an internal
  // error instead.
  imsg_print_shared(IMSG_KIND_ERROR, kUtlNameSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                    kUtlNameCommonBufferTooSmall);
  return TBS_ST_ENAMETOOLONG;
}

tbs_status_t give(const std::string &name, size_t size, char *result, int line) {
  // A null result means that the caller wants only the verdict. Otherwise `size` must cover the
  // name and its closing zero, so a name of 5 characters needs 6. `line` is the place of the call,
  // for the log.
  if (result == nullptr) return 0;
  if (name.size() + 1 > size) {
    tbs_log_int_error(kUtlNameSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kUtlNameCommonBufferTooSmall, kUtlNameModule, line, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(result, name.c_str(), name.size() + 1);
  return 0;
}

// The first of `make(1)`, `make(2)` ... that no object of the kind holds (no upper bound):
// `make(n)` is the candidate of counter n, the empty counter being 0.
template <class Make>
tbs_status_t first_free(vobh_t v, vob_mtype_t mtype, int first, Make make, std::string *out) {
  // The loop ends with a free candidate, a failing check or a candidate longer than UTL_NAME_MAX.
  // *out is changed only in the first case, so the caller's string keeps its old value after a
  // failure.
  for (int n = first;; ++n) {
    const std::string candidate = make(n);
    if (candidate.size() > UTL_NAME_MAX) return candidate_too_long();
    int exists = 0;
    // Asked quietly, so a taken candidate prints nothing and comes back as status 0 with exists at
    // 1. A nonzero status here is a real failure and must stop the search.
    const tbs_status_t st = utl_check_obj_name_conflict(v, mtype, candidate.c_str(), 1, &exists);
    if (st != 0) return st;
    if (exists == 0) {
      *out = candidate;
      return 0;
    }
  }
}

// --- Eclipse ---

// A "GlobalDefinition" hyperlink from (fv, from) to (tv, to).
tbs_status_t linked(vobh_t fv, tbs_dbid_t from, vobh_t tv, tbs_dbid_t to, bool *yes) {
  *yes = false;
  // Dbid 0 stands for a definition that was not found or not given. It can't hold a link, so the
  // answer is no without a search.
  if (from == 0 || to == 0) return 0;
  vobh_t hv = nullptr;
  tbs_dbid_t hl = 0;
  const tbs_status_t st = obj_find_wk_hlink(fv, from, tv, to, kUtlNameWkGlobalDefinition, &hv, &hl);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  *yes = true;
  return 0;
}

// Two parallel lists of (VOB handle, type dbid).
struct TypeList {
  std::vector<vobh_t> vobhs;
  std::vector<tbs_dbid_t> dbids;
  // Entry i of both vectors describes one definition, so they must grow together; the lists are
  // later copied out as two arrays with a common index.
  void add(vobh_t v, tbs_dbid_t d) {
    vobhs.push_back(v);
    dbids.push_back(d);
  }
  size_t size() const { return vobhs.size(); }
};

// Only heap blocks are released one by one; a block taken from another area stays in that area.
void free_in(stg_area_t area, void *p) {
  if (area == STG_AREA_HEAP) stg_free(p);
}

// The local definitions search into a TypeList (empty for none).
tbs_status_t locals(const char *name, vob_mtype_t kind, vobh_t v, TypeList *out) {
  // The arrays are asked for on the heap, so they belong to this function and are freed once
  // copied. With TBS_ST_NOT_FOUND there is nothing to free, as utl_find_local_types sets them only
  // on success.
  int32_t count = 0;
  vobh_t *vobhs = nullptr;
  tbs_dbid_t *dbids = nullptr;
  const tbs_status_t st =
      utl_find_local_types(name, kind, v, STG_AREA_HEAP, &count, &vobhs, &dbids);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  for (int32_t i = 0; i < count; ++i) out->add(vobhs[i], dbids[i]);
  stg_free(vobhs);
  stg_free(dbids);
  return 0;
}

// State of one eclipse check, filled by an entry point and shared by the worker and both steps.
// The steps add to `equal` and set *found, while the worker completes `ref` and `type`.
struct Eclipse {
  vobinfo_t *v;
  vob_mtype_t kind;
  const char *name;
  // VOB from which both searches start; null on entry means `v`.
  vobh_t ref;
  uint32_t flags;
  // The definition in `v` that is being checked, or 0. The worker looks up a 0 only when a link
  // flag is set.
  tbs_dbid_t type;
  int quiet;
  // Asks for the comparison with type_data. A definition with the same data then goes to `equal`
  // and is not reported.
  bool acquire;
  const void *type_data;
  // Must not be null, since the worker and the steps write through it unchecked; the entry points
  // supply a local int when the caller gave none.
  int *found;
  TypeList equal;  // definitions equal to the acquired one
  // Affects the wording only: "eclipses" for a definition that exists, "would eclipse" for one
  // still to be made.
  bool present() const { return (flags & UTL_ECLIPSE_PRESENT) != 0; }
};

// Branch and label types shut out each other's names, so 14 gives 20 and 20 gives 14. Zero tells
// the caller that there is no second kind to search.
vob_mtype_t other_kind(vob_mtype_t kind) {
  return kind == kUtlNameMtypeBrtype   ? kUtlNameMtypeLbtype
         : kind == kUtlNameMtypeLbtype ? kUtlNameMtypeBrtype
                                       : 0;
}

// Step of the global definition above the reference VOB.  0, or TBS_ST_ERROR after a
// report; *stop when a quiet check has its answer.
tbs_status_t global_step(Eclipse &e, bool *stop) {
  // A reported eclipse is kept here and not returned at once, so a check that isn't quiet goes on
  // to look for a conflict with the other kind.
  tbs_status_t result = 0;
  const int include_self = (e.flags & UTL_ECLIPSE_INCLUDE_SELF) != 0 ? 1 : 0;
  vobh_t gv = nullptr;
  tbs_dbid_t gt = 0;
  tbs_status_t st = utl_find_global_type(e.name, e.kind, e.ref, include_self, &gv, &gt);
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  if (st == 0) {
    bool exempt = false;
    // The from-global flag is tested first. If both link flags are set, only a link from the
    // global definition to this one exempts it, and the comparison of type data is not reached.
    if ((e.flags & UTL_ECLIPSE_LINK_FROM_GLOBAL) != 0) {
      st = linked(gv, gt, e.v, e.type, &exempt);
      if (st != 0) return st;
    } else if ((e.flags & UTL_ECLIPSE_LINK_TO_GLOBAL) != 0) {
      st = linked(e.v, e.type, gv, gt, &exempt);
      if (st != 0) return st;
      if (!exempt && e.acquire) {
        int same = 0;
        st = type_compare_type_data(gv, gt, e.v, 0, e.type_data, &same);
        if (st != 0) return st;
        if (same != 0) {
          exempt = true;
          e.equal = TypeList{};
          e.equal.add(gv, gt);
        }
      }
    }
    if (!exempt) {
      *e.found = 1;
      // One finding is enough for a quiet check. The answer is in *e.found, the status is 0, and
      // `stop` keeps the worker from running the local step.
      if (e.quiet) {
        *stop = true;
        return 0;
      }
      // This text has no line end and the plain row after it completes the sentence, so the two
      // calls must stay together and in this order.
      say(IMSG_KIND_ERROR,
          e.present() ? vob::UTL_NAME_ROW_ECLIPSES : vob::UTL_NAME_ROW_WOULD_ECLIPSE,
          utl_name_mtype_text(e.kind).c_str(), e.name, utl_name_vob_name(e.v).c_str());
      say(IMSG_KIND_ERROR_PLAIN, vob::UTL_NAME_ROW_GLOBAL_DEF, utl_name_mtype_text(e.kind).c_str(),
          e.name, utl_name_vob_name(gv).c_str());
      result = TBS_ST_ERROR;
    }
  }
  const vob_mtype_t other = other_kind(e.kind);
  if (other == 0) return result;
  // A global definition of the other kind counts as a conflict whatever its links or its data; the
  // exemptions above apply to the same kind only.
  st = utl_find_global_type(e.name, other, e.ref, include_self, &gv, &gt);
  if (st == TBS_ST_NOT_FOUND) return result;
  if (st != 0) return st;
  *e.found = 1;
  if (e.quiet) {
    *stop = true;
    return 0;
  }
  say(IMSG_KIND_ERROR, e.present() ? vob::UTL_NAME_ROW_CONFLICTS : vob::UTL_NAME_ROW_WOULD_CONFLICT,
      utl_name_mtype_text(e.kind).c_str(), e.name, utl_name_vob_name(e.v).c_str());
  say(IMSG_KIND_ERROR_PLAIN, vob::UTL_NAME_ROW_WITH_GLOBAL_DEF, utl_name_mtype_text(other).c_str(),
      e.name, utl_name_vob_name(gv).c_str());
  return TBS_ST_ERROR;
}

// Step of the local definitions in the reference VOB and below it.
tbs_status_t local_step(Eclipse &e, bool *stop) {
  TypeList found;
  tbs_status_t st = locals(e.name, e.kind, e.ref, &found);
  if (st != 0) return st;
  TypeList eclipsing;
  for (size_t i = 0; i < found.size(); ++i) {
    const vobh_t lv = found.vobhs[i];
    const tbs_dbid_t lt = found.dbids[i];
    // Both VOB and dbid must match, as a dbid alone doesn't tell which VOB it belongs to. The flag
    // needs e.type: the worker fills in a 0 only for the link flags.
    if ((e.flags & UTL_ECLIPSE_SKIP_SELF) != 0 && lv == e.v && lt == e.type) continue;
    if ((e.flags & UTL_ECLIPSE_LINK_FROM_GLOBAL) != 0) {
      bool exempt = false;
      st = linked(lv, lt, e.v, e.type, &exempt);
      if (st != 0) return st;
      if (exempt) continue;
    }
    // Equal definitions are gathered for the caller to take over and don't count as eclipsing.
    // Those found here join the global one that global_step may have put in the list.
    if (e.acquire) {
      int same = 0;
      st = type_compare_type_data(lv, lt, e.v, 0, e.type_data, &same);
      if (st != 0) return st;
      if (same != 0) {
        e.equal.add(lv, lt);
        continue;
      }
    }
    eclipsing.add(lv, lt);
  }
  TypeList conflicting;
  const vob_mtype_t other = other_kind(e.kind);
  if (other != 0) {
    // The filters of the loop above are left out on purpose of the rule that a name can't serve
    // both kinds, so each definition of the other kind counts.
    st = locals(e.name, other, e.ref, &conflicting);
    if (st != 0) return st;
  }
  if (eclipsing.size() == 0 && conflicting.size() == 0) return 0;
  *e.found = 1;
  if (e.quiet) {
    *stop = true;
    return 0;
  }
  say(IMSG_KIND_ERROR,
      e.present() ? vob::UTL_NAME_ROW_IS_ECLIPSED : vob::UTL_NAME_ROW_WOULD_BE_ECLIPSED,
      utl_name_mtype_text(e.kind).c_str(), e.name, utl_name_vob_name(e.v).c_str());
  // The heading is printed once, followed by one row for each definition, those of the same kind
  // before those of the other.
  for (size_t i = 0; i < eclipsing.size(); ++i)
    say(IMSG_KIND_ERROR_PLAIN, vob::UTL_NAME_ROW_ECLIPSING_DEF, utl_name_mtype_text(e.kind).c_str(),
        e.name, utl_name_vob_name(eclipsing.vobhs[i]).c_str());
  for (size_t i = 0; i < conflicting.size(); ++i)
    say(IMSG_KIND_ERROR_PLAIN, vob::UTL_NAME_ROW_ECLIPSING_DEF, utl_name_mtype_text(other).c_str(),
        e.name, utl_name_vob_name(conflicting.vobhs[i]).c_str());
  return TBS_ST_ERROR;
}

// Checks the conditions, then runs the steps that the flags ask for. Status 0 with *e.found at 0
// also comes back while the VOB is replaying and for a kind that isn't a type kind, so it doesn't
// prove that a search took place.
tbs_status_t eclipse_worker(Eclipse &e, const char *routine) {
  *e.found = 0;
  if (!vob::check_handle(e.v, kUtlNameModule, __LINE__)) return TBS_ST_ERROR;
  if (e.name == nullptr) return vob::objr::invalid(kUtl, routine, __LINE__);
  if (e.ref == nullptr) e.ref = e.v;
  // The name check nests its read in the caller's transaction, but this check refuses to run
  // inside one. Callers must make it before they start theirs.
  if (map_db_trans_in_progress(e.v)) {
    tbs_log_int_error(kUtlNameSubsystem, utl_name_utl_table(),
                      vob::kUtlNameBase + vob::UTL_NAME_ROW_IN_TRANS, kUtlNameModule, __LINE__,
                      nullptr);
    return TBS_ST_ERROR;
  }
  if (map_is_replaying(e.v)) return 0;
  if (!utl_name_type_kind(e.kind)) return 0;
  const uint32_t linking = UTL_ECLIPSE_LINK_FROM_GLOBAL | UTL_ECLIPSE_LINK_TO_GLOBAL;
  // The link tests need the dbid of the definition in `v`. If the name isn't there yet, the type
  // stays 0 and linked answers no, so no link can exempt it.
  if (e.type == 0 && (e.flags & linking) != 0) {
    tbs_dbid_t found = 0;
    const tbs_status_t st = lookup(e.v, routine, e.kind, e.name, &found);
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    e.type = found;
  }
  tbs_status_t result = 0;
  bool stop = false;
  if ((e.flags & UTL_ECLIPSE_GLOBAL) != 0) {
    const tbs_status_t st = global_step(e, &stop);
    // TBS_ST_ERROR is remembered and the check goes on, so one call can report both global and
    // local findings. Another failure ends it at once.
    if (st != 0 && st != TBS_ST_ERROR) return st;
    if (stop) return 0;
    if (st != 0) result = st;
  }
  if ((e.flags & UTL_ECLIPSE_LOCAL) != 0) {
    const tbs_status_t st = local_step(e, &stop);
    if (st != 0 && st != TBS_ST_ERROR) return st;
    if (stop) return 0;
    if (st != 0) result = st;
  }
  return result;
}

}  // namespace

extern "C" {

// Looks in the name space of the kind first and then, for branch and label types, under the
// opposite kind. A clash sets *exists to 1; the status is then 0 if quiet, else TBS_ST_ERROR after
// a message.
tbs_status_t utl_check_obj_name_conflict(vobh_t v, vob_mtype_t mtype, const char *name,
                                         int quiet, int *exists) {
  static constexpr const char kName[] = "utl_check_obj_name_conflict";
  vob::trace_called(kUtlNameSubsystem, kName);
  if (exists != nullptr) *exists = 0;
  if (!vob::check_handle(v, kUtlNameModule, __LINE__)) return TBS_ST_ERROR;
  if (name == nullptr || exists == nullptr) return vob::objr::invalid(kUtl, kName, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  const vob_mtype_t looked_up = name_space(mtype, level);
  tbs_dbid_t found = 0;
  st = lookup(v, kName, looked_up, name, &found);
  if (st == 0) {
    *exists = 1;
    if (quiet) return 0;
    std::string shown = name;
    if (shown_as_selector(looked_up)) {
      vob_objsel_kind_t kind = 0;
      st = obj_get_selector_kind(v, found, &kind);
      if (st != 0) return st;
      char selector[UTL_NAME_MAX + 64];
      (void)utl_create_objsel(kind, name, nullptr, sizeof selector, selector);
      shown = selector;
    }
    say(IMSG_KIND_ERROR, vob::UTL_NAME_ROW_EXISTS, shown.c_str());
    return TBS_ST_ERROR;
  }
  if (st != TBS_ST_NOT_FOUND) return st;
  // The caller's own kind can be used here, because name_space leaves 14 and 20 unchanged.
  const vob_mtype_t other = other_kind(mtype);
  if (other == 0) return 0;
  st = lookup(v, kName, other, name, &found);
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  *exists = 1;
  if (quiet) return 0;
  say(IMSG_KIND_ERROR,
      mtype == kUtlNameMtypeBrtype ? vob::UTL_NAME_ROW_BRTYPE_AS_LBTYPE
                                   : vob::UTL_NAME_ROW_LBTYPE_AS_BRTYPE,
      name);
  return TBS_ST_ERROR;
}

tbs_status_t utl_check_obj_name(vobh_t v, vob_mtype_t mtype, const char *name, tbs_dbid_t source,
                                int make_unique, int check_flags, size_t size, char *result) {
  static constexpr const char kName[] = "utl_check_obj_name";
  vob::trace_called(kUtlNameSubsystem, kName);
  if (!vob::check_handle(v, kUtlNameModule, __LINE__)) return TBS_ST_ERROR;
  if (!nameable(mtype)) return vob::objr::not_supported(kUtl, kName, mtype, __LINE__);
  // With a source object a clash is settled by a generated name, so the caller must give room to
  // receive it. Without one a null result is accepted.
  if (name == nullptr || (source != 0 && (size == 0 || result == nullptr)))
    return vob::objr::invalid(kUtl, kName, __LINE__);
  if (name[0] == '\0') {
    say(IMSG_KIND_ERROR, vob::UTL_NAME_ROW_EMPTY);
    return TBS_ST_ERROR;
  }
  if (strlen(name) > UTL_NAME_MAX) {
    say(IMSG_KIND_ERROR, vob::UTL_NAME_ROW_TOO_LONG, UTL_NAME_MAX, name);
    return TBS_ST_ERROR;
  }
  tbs_status_t st = 0;
  // A name that comes with a source object is not held to the form rules, but the checks for empty
  // and too long apply to it as well.
  if (source == 0) {
    st = check_form(name, check_flags);
    if (st != 0) return st;
  }
  int exists = 0;
  // The condition groups as (source or make_unique) ? 1 : 0. A clash is kept silent when a free
  // name will be made from it; otherwise the conflict check reports it and its error ends this
  // call.
  const int quiet = source != 0 || make_unique != 0 ? 1 : 0;
  st = utl_check_obj_name_conflict(v, mtype, name, quiet, &exists);
  if (st != 0) return st;
  std::string chosen = name;
  if (exists == 0) return give(chosen, size, result, __LINE__);
  if (source == 0) {
    if (make_unique == 0) return give(chosen, size, result, __LINE__);
    const std::string wanted = name;
    // Counting starts at 1 because the bare name is known to be taken: for "x" the candidates are
    // "x.1", "x.2" and so on.
    st = first_free(v, mtype, 1, [&](int n) { return wanted + "." + std::to_string(n); },
                    &chosen);
    if (st != 0) return st;
    return give(chosen, size, result, __LINE__);
  }
  char source_name[1024] = "";
  st = map_obj_get_name(v, source, sizeof source_name, source_name);
  if (st != 0) return st;
  const std::string prefix = source_name;
  const std::string joined = std::string(separator()) + name;
  // Counter 0 is the form without a number. For source "main", name "x" and separator "_" the
  // candidates are "main_x", "main.1_x", "main.2_x".
  st = first_free(v, mtype, 0,
                  [&](int n) {
                    return n == 0 ? prefix + joined : prefix + "." + std::to_string(n) + joined;
                  },
                  &chosen);
  if (st != 0) return st;
  say(IMSG_KIND_WARNING, vob::UTL_NAME_ROW_GENERATED, chosen.c_str(),
      utl_name_mtype_text(mtype).c_str());
  return give(chosen, size, result, __LINE__);
}

// Searches the admin VOBs in the order ob_get_admin_vobs gives them, after `v` itself if
// include_self is set, and stops at the first global definition. Both out arguments stay null and
// 0 unless one is found.
tbs_status_t utl_find_global_type(const char *name, vob_mtype_t kind, vobh_t v, int include_self,
                                  vobh_t *gvobh, tbs_dbid_t *gtype) {
  static constexpr const char kName[] = "utl_find_global_type";
  vob::trace_called(kUtlNameSubsystem, kName);
  if (gvobh != nullptr) *gvobh = nullptr;
  if (gtype != nullptr) *gtype = 0;
  if (!vob::check_handle(v, kUtlNameModule, __LINE__)) return TBS_ST_ERROR;
  if (name == nullptr || gvobh == nullptr || gtype == nullptr)
    return vob::objr::invalid(kUtl, kName, __LINE__);
  if (!utl_name_type_kind(kind)) return TBS_ST_NOT_FOUND;
  int32_t count = 0;
  vobh_t *admins = nullptr;
  tbs_status_t st = ob_get_admin_vobs(v, 1, STG_AREA_HEAP, &count, &admins);
  if (st != 0) return st;
  std::vector<vobh_t> chain;
  if (include_self != 0) chain.push_back(v);
  for (int32_t i = 0; i < count; ++i) chain.push_back(admins[i]);
  // The handles are already copied into `chain`, so the returns inside the loop have nothing to
  // free.
  stg_free(admins);
  for (vobh_t av : chain) {
    tbs_dbid_t t = 0;
    st = type_lookup(av, kind, name, 0, &t);
    if (st == TBS_ST_NOT_FOUND) continue;
    if (st != 0) return st;
    vob_type_globalness_t globalness = 0;
    st = type_get_globalness(av, t, &globalness);
    if (st != 0) return st;
    // A definition that isn't global doesn't end the search; a VOB further along the chain may
    // still hold a global one.
    if (globalness != 1) continue;
    *gvobh = av;
    *gtype = t;
    return 0;
  }
  return TBS_ST_NOT_FOUND;
}

// Gathers the definitions in `v` and its client VOBs, whatever their globalness. The two arrays
// are allocated in `area` and share an index; heap arrays are the caller's to free with stg_free.
tbs_status_t utl_find_local_types(const char *name, vob_mtype_t kind, vobh_t v, stg_area_t area,
                                  int32_t *count, vobh_t **vobhs, tbs_dbid_t **dbids) {
  static constexpr const char kName[] = "utl_find_local_types";
  vob::trace_called(kUtlNameSubsystem, kName);
  if (count != nullptr) *count = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (dbids != nullptr) *dbids = nullptr;
  if (!vob::check_handle(v, kUtlNameModule, __LINE__)) return TBS_ST_ERROR;
  if (name == nullptr || count == nullptr || vobhs == nullptr || dbids == nullptr)
    return vob::objr::invalid(kUtl, kName, __LINE__);
  if (!utl_name_type_kind(kind)) return TBS_ST_NOT_FOUND;
  int32_t clients = 0;
  vobh_t *below = nullptr;
  tbs_status_t st = ob_get_client_vobs(v, 1, STG_AREA_HEAP, 0, &clients, &below);
  if (st != 0) return st;
  std::vector<vobh_t> searched{v};
  for (int32_t i = 0; i < clients; ++i) searched.push_back(below[i]);
  stg_free(below);
  TypeList found;
  for (vobh_t lv : searched) {
    tbs_dbid_t t = 0;
    st = type_lookup(lv, kind, name, 0, &t);
    if (st == TBS_ST_NOT_FOUND) continue;
    if (st != 0) return st;
    found.add(lv, t);
  }
  // Nothing is allocated for an empty result, so a caller that gets TBS_ST_NOT_FOUND has no arrays
  // to release.
  if (found.size() == 0) return TBS_ST_NOT_FOUND;
  auto *hv = static_cast<vobh_t *>(stg_alloc(area, found.size() * sizeof(vobh_t)));
  auto *hd = static_cast<tbs_dbid_t *>(stg_alloc(area, found.size() * sizeof(tbs_dbid_t)));
  // One allocation may have worked when the other failed, so both are given back before the out
  // arguments are touched.
  if (hv == nullptr || hd == nullptr) {
    free_in(area, hv);
    free_in(area, hd);
    return TBS_ST_ENOMEM;
  }
  memcpy(hv, found.vobhs.data(), found.size() * sizeof(vobh_t));
  memcpy(hd, found.dbids.data(), found.size() * sizeof(tbs_dbid_t));
  *count = int32_t(found.size());
  *vobhs = hv;
  *dbids = hd;
  return 0;
}

tbs_status_t utl_check_type_eclipse(vobh_t v, vob_mtype_t kind, const char *name, vobh_t ref_vobh,
                                    uint32_t flags, tbs_dbid_t type, int quiet, int *eclipse) {
  static constexpr const char kName[] = "utl_check_type_eclipse";
  vob::trace_called(kUtlNameSubsystem, kName);
  int ignored = 0;
  // The values are matched to the fields of Eclipse by position, so a change in the order of the
  // fields must be made here and in the acquire form too.
  Eclipse e{v, kind, name, ref_vobh, flags, type, quiet, false, nullptr,
            eclipse != nullptr ? eclipse : &ignored, {}};
  return eclipse_worker(e, kName);
}

tbs_status_t utl_check_type_eclipse_acquire(vobh_t v, vob_mtype_t kind, const char *name,
                                            vobh_t ref_vobh, uint32_t flags, tbs_dbid_t type,
                                            const void *type_data, int *eclipse, int32_t *count,
                                            vobh_t **vobhs, tbs_dbid_t **dbids) {
  static constexpr const char kName[] = "utl_check_type_eclipse_acquire";
  vob::trace_called(kUtlNameSubsystem, kName);
  if (count != nullptr) *count = 0;
  if (vobhs != nullptr) *vobhs = nullptr;
  if (dbids != nullptr) *dbids = nullptr;
  if (count == nullptr || vobhs == nullptr || dbids == nullptr)
    return vob::objr::invalid(kUtl, kName, __LINE__);
  int ignored = 0;
  // The acquire form has no quiet switch: its eclipses are always reported.
  Eclipse e{v, kind, name, ref_vobh, flags, type, 0, true, type_data,
            eclipse != nullptr ? eclipse : &ignored, {}};
  const tbs_status_t st = eclipse_worker(e, kName);
  // The equal definitions are handed over only when nothing eclipses. In the other cases the count
  // stays 0 and the arrays null, even if some equal ones were seen.
  if (st != 0 || *e.found != 0 || e.equal.size() == 0) return st;
  const size_t n = e.equal.size();
  auto *hv = static_cast<vobh_t *>(stg_malloc(n * sizeof(vobh_t)));
  auto *hd = static_cast<tbs_dbid_t *>(stg_malloc(n * sizeof(tbs_dbid_t)));
  if (hv == nullptr || hd == nullptr) {
    stg_free(hv);
    stg_free(hd);
    return TBS_ST_ENOMEM;
  }
  memcpy(hv, e.equal.vobhs.data(), n * sizeof(vobh_t));
  memcpy(hd, e.equal.dbids.data(), n * sizeof(tbs_dbid_t));
  *count = int32_t(n);
  *vobhs = hv;
  *dbids = hd;
  return 0;
}

}  // extern "C"
