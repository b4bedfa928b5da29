// Trigger-type reads: the info record in both server forms copied into the caller's storage,
// the objects carrying a trigger type, the existence test and the comparison of two records.
#include "vob/access/trtype.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "trtype_priv.h"
#include "type_priv.h"
#include "vob/session/map_cache_vob.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;
using vob::objr::with_read;

constexpr Facility kTrtype{"vob/trtype", "trtype"};
// The lowest feature level that is read in the current record form: at level 7 trtype_get_info
// calls db_trtype_get_info, at level 6 db_trtype_legacy_get_info.
constexpr int32_t kCurrentFormLevel = 7;

// A null text is copied as "", so a null answer means only that memory ran out, and trtype_copy
// can treat it as such.
char *trtype_copy_text(stg_area_t area, const char *text) {
  return area == STG_AREA_HEAP ? stg_strdup(text != nullptr ? text : "")
                               : stg_area_strdup(area, text != nullptr ? text : "");
}

// Null and "" count as equal, in keeping with trtype_copy_text, which turns a null text into "".
bool same_text(const char *a, const char *b) {
  return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

namespace vob::type {

// The result borrows the legacy record's arrays, so it has to be copied before that record is
// freed and must not be handed to trtype_free_info itself.
vob_trtype_info_t trtype_from_legacy(const vob_trtype_legacy_info_t &legacy, bool verbose) {
  vob_trtype_info_t out{};
  out.flag1 = legacy.flag1;
  out.flag2 = verbose ? 1 : 0;
  out.kind = legacy.kind;
  out.obj_kind = legacy.obj_kind;
  for (int i = 0; i < VOB_OPVEC_LEGACY_WORDS; ++i) out.opvec.word[i] = legacy.opvec.word[i];
  out.action_count = legacy.action_count;
  out.actions = legacy.actions;
  out.exempt_count = legacy.exempt_count;
  out.exempt_users = legacy.exempt_users;
  out.restriction_count = legacy.restriction_count;
  out.restrictions = legacy.restrictions;
  return out;
}

bool trtype_copy(stg_area_t area, const vob_trtype_info_t &from, vob_trtype_info_t *out) {
  *out = from;
  // The assignment above has also copied the source's pointers and counts. Clearing them before
  // the first allocation keeps a failed copy from offering the source's arrays to the caller's
  // release.
  out->actions = nullptr;
  out->exempt_users = nullptr;
  out->restrictions = nullptr;
  out->action_count = out->exempt_count = out->restriction_count = 0;
  if (from.restriction_count > 0) {
    const size_t n = sizeof(vob_trtype_restriction_t) * size_t(from.restriction_count);
    out->restrictions = static_cast<vob_trtype_restriction_t *>(stg_alloc(area, n));
    if (out->restrictions == nullptr) return false;
    memcpy(out->restrictions, from.restrictions, n);
    out->restriction_count = from.restriction_count;
  }
  if (from.action_count > 0) {
    const size_t n = sizeof(vob_trtype_action_t) * size_t(from.action_count);
    out->actions = static_cast<vob_trtype_action_t *>(stg_alloc(area, n));
    if (out->actions == nullptr) return false;
    // Zeroed because the count is set before the texts are copied: when the second of 3 texts
    // fails, the release still walks all 3 entries and must find null, not stray bytes, in the
    // last.
    memset(out->actions, 0, n);
    out->action_count = from.action_count;
    for (int32_t i = 0; i < from.action_count; ++i) {
      out->actions[i].kind = from.actions[i].kind;
      if ((out->actions[i].text = trtype_copy_text(area, from.actions[i].text)) == nullptr)
        return false;
    }
  }
  if (from.exempt_count > 0) {
    const size_t n = sizeof(char *) * size_t(from.exempt_count);
    out->exempt_users = static_cast<char **>(stg_alloc(area, n));
    if (out->exempt_users == nullptr) return false;
    // Same order as for the actions: null entries, then the count, then the texts, so that a
    // partly filled list can be released.
    memset(out->exempt_users, 0, n);
    out->exempt_count = from.exempt_count;
    for (int32_t i = 0; i < from.exempt_count; ++i)
      if ((out->exempt_users[i] = trtype_copy_text(area, from.exempt_users[i])) == nullptr)
        return false;
  }
  return true;
}

}  // namespace vob::type

extern "C" {

tbs_status_t trtype_get_info(vobh_t v, tbs_dbid_t trtype, stg_area_t area,
                             vob_trtype_info_t *info) {
  static const char kName[] = "trtype_get_info";
  // Cleared before the arguments are checked and filled only at the very end, so a failed call
  // leaves a zeroed record.
  if (info != nullptr) memset(info, 0, sizeof *info);
  return with_read(v, kName, area != STG_AREA_NULL && info != nullptr, [&](Read &r) {
    // The zero and kind checks run only when tracing at level 1 is wanted; otherwise the dbid goes
    // straight to the database call.
    if (imsg_trace_wanted(kTrtype.subsystem, 1)) {
      if (trtype == 0)
        return r.failed(vob::objr::invalid(kTrtype, kName, __LINE__, TBS_ST_ERROR), __LINE__);
      vob_mtype_t m = 0;
      if (tbs_status_t s = r.check(vob::objr::mtype_of(v, trtype, &m), __LINE__); s != 0) return s;
      if (m != vob::type::kMtypeTrType)
        return r.failed(vob::objr::not_supported(kTrtype, kName, m, __LINE__), __LINE__);
    }
    int32_t level = 0;
    if (tbs_status_t s = r.check(map_get_feature_level(v, &level), __LINE__); s != 0) return s;
    vob_trtype_info_t current{};
    vob_trtype_legacy_info_t legacy{};
    const bool is_current = level >= kCurrentFormLevel;
    const int dst = is_current ? db_trtype_get_info(r.dbh(), trtype, &current)
                               : db_trtype_legacy_get_info(r.dbh(), trtype, &legacy);
    if (dst != 0) return r.db_failed(dst, __LINE__);
    // Frees the server's record through the call that matches the form read. It has to run after
    // trtype_copy, because the arrays in `shallow` are still the server record's own.
    auto release = [&] {
      if (is_current)
        (void)db_trtype_free_info(r.dbh(), &current);
      else
        (void)db_trtype_legacy_free_info(r.dbh(), &legacy);
    };
    uint32_t flags = 0;
    // A failure here is kept in `st` rather than returned, so that release() still runs. The flags
    // matter only to the legacy form, which takes its verbose flag from them.
    tbs_status_t st = map_obj_get_flags(v, trtype, &flags);
    vob_trtype_info_t out{};
    if (st == 0) {
      const vob_trtype_info_t shallow =
          is_current
              ? current
              : vob::type::trtype_from_legacy(legacy, (flags & vob::type::kFlagVerbose) != 0);
      if (!vob::type::trtype_copy(area, shallow, &out)) st = TBS_ST_ENOMEM;
    }
    release();
    if (st != 0) {
      // Only heap blocks are freed one by one; what was already taken from another area stays with
      // that area.
      if (area == STG_AREA_HEAP) trtype_free_info(&out);
      return r.failed(st, __LINE__);
    }
    *info = out;
    return tbs_status_t(0);
  }, kTrtype);
}

// For records copied into STG_AREA_HEAP only, where each array and each text is a block of its
// own. The array pointers are nulled afterwards, but the counts keep their values.
void trtype_free_info(vob_trtype_info_t *info) {
  if (info == nullptr) return;
  stg_free(info->restrictions);
  info->restrictions = nullptr;
  if (info->actions != nullptr) {
    for (int32_t i = 0; i < info->action_count; ++i) stg_free(info->actions[i].text);
    stg_free(info->actions);
    info->actions = nullptr;
  }
  if (info->exempt_users != nullptr) {
    for (int32_t i = 0; i < info->exempt_count; ++i) stg_free(info->exempt_users[i]);
    stg_free(info->exempt_users);
    info->exempt_users = nullptr;
  }
}

tbs_status_t trtype_next_objs(vobh_t v, tbs_dbid_t trtype, int list, ob_cursor_t **cursor,
                              int32_t batch, tbs_dbid_t *objs, int32_t *count) {
  return vob::type::next_list(
      v, "trtype_next_objs", kTrtype.subsystem, trtype, cursor, batch, objs, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        return db_trtype_next_objs(dbh, trtype, list != 0, position, batch, objs, got);
      });
}

tbs_status_t trtype_triggers_exist(vobh_t v, tbs_dbid_t trtype, int *exist) {
  if (exist != nullptr) *exist = 0;
  return with_read(v, "trtype_triggers_exist", trtype != 0 && exist != nullptr, [&](Read &r) {
    tbs_status_t st = 0;
    // Own lists first, then the inheritance lists; one object a call.
    for (int list = 1; list >= 0 && st == 0 && *exist == 0; --list) {
      ob_cursor_t *cursor = nullptr;
      do {
        tbs_dbid_t one = 0;
        int32_t n = 0;
        // A null cursor after a successful call marks the end of the list, and the count is then
        // ignored. The loop ends on a failure, a hit or the end, and the cursor is closed before
        // the next list starts with a new one.
        st = trtype_next_objs(v, trtype, list, &cursor, 1, &one, &n);
        if (st == 0 && cursor != nullptr && n > 0) *exist = 1;
      } while (st == 0 && cursor != nullptr && *exist == 0);
      vob::type::close_quietly(v, &cursor);
    }
    return r.check(st, __LINE__);
  }, kTrtype);
}

// Answers 1 for equal and 0 for different, unlike strcmp. Two null records are equal, a null and a
// real one are not. Lists are compared position by position, so the same users in another order
// make a difference.
int trtype_cmp_info(const vob_trtype_info_t *a, const vob_trtype_info_t *b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->flag1 != b->flag1 || a->flag2 != b->flag2 || a->kind != b->kind ||
      a->obj_kind != b->obj_kind)
    return 0;
  for (int i = 0; i < VOB_OPVEC_WORDS; ++i)
    if (a->opvec.word[i] != b->opvec.word[i]) return 0;
  // The counts must agree before the loops below, which index both records by the counts of `a`.
  if (a->action_count != b->action_count || a->exempt_count != b->exempt_count ||
      a->restriction_count != b->restriction_count)
    return 0;
  for (int32_t i = 0; i < a->action_count; ++i)
    if (a->actions[i].kind != b->actions[i].kind ||
        !same_text(a->actions[i].text, b->actions[i].text))
      return 0;
  for (int32_t i = 0; i < a->exempt_count; ++i)
    if (!same_text(a->exempt_users[i], b->exempt_users[i])) return 0;
  for (int32_t i = 0; i < a->restriction_count; ++i)
    if (a->restrictions[i].mtype != b->restrictions[i].mtype ||
        a->restrictions[i].dbid != b->restrictions[i].dbid)
      return 0;
  return 1;
}

}  // extern "C"
