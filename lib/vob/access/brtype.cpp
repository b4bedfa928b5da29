// Branch-type reads: the branches of a type in batches, whether any exists, and the
// project-layer guard of a type with the refusal to delete a guarded one.  The module's
// message table lives here too.
#include "brtype_priv.h"

#include "msg_rows.h"
#include "ob_cursor_priv.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

namespace {

using vob::brtype::kReads;
namespace br = vob::brtype;

// Callers pass the position of a row, one of the kMsg enumerators in brtype_priv.h, and not its
// id. The two differ: index 4 carries id 6 and index 7 carries id 16. A row that is inserted or
// moved shifts the later messages unless the enum moves with it.
constexpr vob::MsgRow kBrtypeRows[] = {
    /* 0 */ {1, "There are branches of type \"%s\".\n"},
    /* 1 */ {2, "Destroyed branch type \"%s\"."},
    /* 2 */ {3, "Predefined branch type used to represent the main branch of elements."},
    /* 3 */ {4, "Changed definition of type.\n"},
    /* 4 */ {6, "Can't delete branch type \"%s\" because of references to it in trigger type "
                "restriction lists.\n"},
    /* 5 */ {7, "Can't make constraint stricter if branches of type exist.\n"},
    /* 6 */ {8, "Must specify -rmall when removing branch types in a replicated vob.\n"},
    /* 7 */ {16, "Removal of a SFM branch type can only be done via removal of the SFM stream.\n"},
};
constexpr size_t kBrtypeCount = sizeof kBrtypeRows / sizeof kBrtypeRows[0];
static_assert(kBrtypeCount == 8);
static_assert(vob::ids_ascending(kBrtypeRows));
constexpr vob::MsgColumns<kBrtypeCount> kBrtypeColumns(kBrtypeRows);

// The table keeps raw pointers into kBrtypeColumns, which stay valid because the columns have
// static storage at namespace scope.
const imsg_msg_table_t kBrtypeTable = {"vob_lib",
                                       "vob/brtype",
                                       21,
                                       kBrtypeCount,
                                       kBrtypeColumns.texts.data(),
                                       kBrtypeColumns.ids.data()};

// The well-known hyperlink type of project-layer guards, and the VOB kind whose objects guard.
constexpr vob_wkobj_t kBrtypeWkIndependentGuard = 26;
constexpr int kGuardVobKind = 2;
constexpr int32_t kGuardBatch = 16;

}  // namespace

extern "C" {

const imsg_msg_table_t *_brtype_vob_msg_table_adr(void) { return &kBrtypeTable; }

// Fetches one batch and leaves the place reached in *cursor for the following call. A caller
// starts with a null cursor, repeats while the status is 0 and the cursor is non-null, and closes
// the cursor itself if it stops early.
tbs_status_t brtype_next_objs(vobh_t v, tbs_dbid_t brtype, tbs_dbid_t element,
                              ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *branches,
                              int32_t *count) {
  static constexpr const char kName[] = "brtype_next_objs";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kReads.module, __LINE__)) return TBS_ST_ERROR;
  if (cursor == nullptr || batch <= 0 || branches == nullptr || count == nullptr)
    return vob::objr::invalid(kReads, kName, __LINE__);
  if (tbs_status_t st = br::validate(v, kReads, kName, brtype, element); st != 0) {
    *count = 0;
    return st;
  }
  const vob::cursor::Member m{kName, vob::brtype::kSubsystem, kReads.module, MAP_DB_AREA_VOB};
  return vob::cursor::next_batch(
      v, m, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // The lambda does only the database step: position says where the scan resumes, got
        // receives the number read, and a nonzero database status is reported and turned into a
        // map status.
        const int dst = db_branch_next_named_branches(dbh, uint32_t(element), uint32_t(brtype),
                                                      position, batch, branches, got);
        return dst != 0 ? map_db_report_error_trace(v, dst, vob::brtype::kSubsystem, kReads.module,
                                                    __LINE__)
                        : 0;
      });
}

// Asks for one branch at a time and stops at the first one found. *exist is set to 0 before the
// type is validated, so a validation or read error leaves 0 there along with the error status.
tbs_status_t brtype_branches_exist(vobh_t v, tbs_dbid_t brtype, int *exist) {
  static constexpr const char kName[] = "brtype_branches_exist";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (!vob::check_handle(v, kReads.module, __LINE__)) return TBS_ST_ERROR;
  if (exist == nullptr) return vob::objr::invalid(kReads, kName, __LINE__);
  *exist = 0;
  if (tbs_status_t st = br::validate(v, kReads, kName, brtype); st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t one = 0;
    int32_t n = 0;
    st = brtype_next_objs(v, brtype, 0, &cursor, 1, &one, &n);
    if (st == 0 && cursor != nullptr && n > 0) *exist = 1;
  } while (st == 0 && cursor != nullptr && *exist == 0);
  // A hit ends the loop with the cursor still open, so it is closed here. The status of the close
  // does not change the answer.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

// Resolves the type to its global definition, tests the guard flag, then walks the guard
// hyperlinks for one that ends in a VOB of kind 2. Status 0 covers both found and not found. Some
// paths, such as an unset guard flag, leave both outputs as passed, so a caller sets them to null
// and 0 beforehand.
tbs_status_t brtype_get_iguard_hlink_obj(vobh_t v, tbs_dbid_t brtype, vobh_t *guard_vobh,
                                         tbs_dbid_t *guard) {
  static constexpr const char kName[] = "brtype_get_iguard_hlink_obj";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (v == nullptr || brtype == 0 || guard_vobh == nullptr || guard == nullptr)
    return vob::objr::invalid(kReads, kName, __LINE__);
  if (!vob::check_handle(v, kReads.module, __LINE__)) return TBS_ST_ERROR;
  if (tbs_status_t st = br::validate(v, kReads, kName, brtype); st != 0) return st;
  // A local copy is guarded through its global definition.
  vobh_t tv = v;
  tbs_dbid_t type = brtype;
  vobh_t gv = nullptr;
  tbs_dbid_t gtype = 0;
  tbs_status_t st = type_find_gtype(v, brtype, &gv, &gtype);
  // TBS_ST_NOT_FOUND is no failure here: tv and type then keep the caller's own handle and type.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  if (st == 0 && gv != nullptr && gtype != 0) {
    tv = gv;
    type = gtype;
  }
  int guarded = 0;
  if ((st = obj_get_guard_flag(tv, type, &guarded)) != 0) return st;
  if (!guarded) return 0;
  tbs_dbid_t hltype = 0;
  st = map_get_wk_obj(tv, kBrtypeWkIndependentGuard, &hltype);
  // A VOB without the well-known hyperlink type has no such guard: TBS_ST_NOT_FOUND with hltype
  // still 0 clears the outputs and succeeds.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  if (hltype == 0) {
    *guard_vobh = nullptr;
    *guard = 0;
    return 0;
  }
  ob_cursor_t *cursor = nullptr;
  bool any = false;
  do {
    vobh_t vobhs[kGuardBatch] = {};
    tbs_dbid_t ends[kGuardBatch] = {};
    int unavailable[kGuardBatch] = {};
    int32_t n = 0;
    st = obj_next_hlink_objs(tv, type, hltype, 0, &cursor, kGuardBatch, vobhs, ends,
                             unavailable, &n);
    if (st != 0 || cursor == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      any = true;
      // An end that is unavailable is passed over, but any is already set, so the outputs are not
      // cleared after the walk.
      if (unavailable[i] || vobhs[i] == nullptr) continue;
      int kind = 0;
      // This break leaves only the for loop; the nonzero st then ends the outer loop, and the
      // cursor is closed before the status is returned.
      if ((st = map_get_vob_type(vobhs[i], &kind)) != 0) break;
      if (kind != kGuardVobKind) continue;
      *guard_vobh = vobhs[i];
      *guard = ends[i];
      (void)ob_cursor_close(tv, &cursor);
      return 0;
    }
  } while (st == 0);
  if (cursor != nullptr) (void)ob_cursor_close(tv, &cursor);
  if (st != 0) return st;
  if (!any) {
    *guard_vobh = nullptr;
    *guard = 0;
  }
  return 0;
}

// Turns the guard lookup into a verdict. g starts at 0 because the lookup may leave it untouched;
// a g still 0 lets the deletion go on, while a nonzero one prints the refusal and gives
// TBS_ST_ERROR.
tbs_status_t brtype_delete_sfm_check(vobh_t v, tbs_dbid_t brtype) {
  static constexpr const char kName[] = "brtype_delete_sfm_check";
  vob::trace_called(vob::brtype::kSubsystem, kName);
  if (v == nullptr || brtype == 0) return vob::objr::invalid(kReads, kName, __LINE__);
  vobh_t gv = nullptr;
  tbs_dbid_t g = 0;
  const tbs_status_t st = brtype_get_iguard_hlink_obj(v, brtype, &gv, &g);
  if (st != 0) return st;
  if (g == 0) return 0;
  imsg_print(IMSG_KIND_ERROR, br::table(), br::kMsgSfmGuarded);
  return TBS_ST_ERROR;
}

}  // extern "C"
