// The rules of hyperlink ends and of predefined hyperlink types: what an end may be, the
// cycle search, the internal types that only the project model may touch, and the rules per
// predefined type that a creation runs.
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "hlink_w_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/object/hlink.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/event.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl.h"
#include "vob/version/ver.h"

namespace {

namespace w = vob::hlinkw;

// Decides whether a hyperlink may be created, from the kinds of its ends, the well-known number of
// its type, the feature level and the links already present. check_wk_rules runs the general rules
// first, then the duplicate, cycle and internal-type checks, and ends in one rule chosen by the
// number. A broken rule usually goes through broken(), which lets a warn-only creation continue,
// while a failed lookup ends it at once. The administrative rule also walks types through
// each_type and can fill the caller's Acquisitions. The checks keep no state between calls, so the
// facts in RuleArgs must be complete beforehand.
constexpr const char kHlinkWRulesModule[] = "hlink_w_rules";
constexpr int32_t kGuardCreate = 56;
constexpr int32_t kCircularBatch = 8;
constexpr int32_t kHlinkWRulesEventBatch = 16;
constexpr vob_evkind_t kHlinkWRulesEvCreate = 1;
constexpr int32_t kHlinkWRulesSfmLevel = 7;

// Within 1 to 44 this refuses 4, 10, 19, 21 to 23 and 26. A kind added above 44 is refused until
// the list is extended.
bool end_kind_ok(int32_t m) {
  return (m >= 1 && m <= 3) || (m >= 5 && m <= 9) || (m >= 11 && m <= 18) || m == 20 ||
         m == 24 || m == 25 || (m >= 27 && m <= 44);
}
// Kinds that may be linked at feature level 0; hlink_check_obj asks for level 1 or more for the
// other accepted kinds.
bool needs_no_level(int32_t m) { return m == 2 || m == 3 || (m >= 5 && m <= 8) || m == 11; }
bool hlink_w_rules_is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }
// Kinds whose types can take part in a global definition. kEclipseKinds below is a subset of
// these.
bool global_kind(int32_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

tbs_status_t hlink_w_rules_level_too_low() {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), w::kVobLevelTooLow, "v3 hyperlink create", 1);
  return TBS_ST_FEATURE_LEVEL_TOO_LOW;
}


// The search of hlink_check_circular: the (VOB oid, object) pairs already visited end it, so
// that a cycle already present cannot make it go round for ever.
struct Circle {
  // The well-known number is kept rather than a type id, because the id of the link type has to be
  // looked up again in each VOB the walk enters.
  vob_wkobj_t number;
  // The target is the from end of the proposed link: reaching it from the to end means the new
  // link would close a circle.
  vobh_t target_vobh;
  tbs_dbid_t target;
  // One set serves the whole recursion, so an object reached along two paths is expanded once.
  std::set<std::pair<std::string, tbs_dbid_t>> seen;

  // The raw bytes of the VOB oid are the key, with an explicit length because an oid may contain
  // zero bytes.
  static std::string key(vobh_t v) {
    tbs_oid_t oid{};
    (void)map_get_vob_oid(v, &oid);
    return std::string(reinterpret_cast<const char *>(&oid), sizeof oid);
  }

  // Depth-first search along the to ends. For a new link A to B with B to C and C to A present,
  // the walk starts at B, steps to C, and there meets the target A, so *found becomes 1. The
  // caller must have set *found to 0.
  tbs_status_t walk(vobh_t v, tbs_dbid_t obj, int *found) {
    if (!seen.emplace(key(v), obj).second) return 0;
    tbs_dbid_t type = 0;
    tbs_status_t st = map_get_wk_obj(v, number, &type);
    // A VOB without this link type can hold no such link, so the branch ends here without a cycle
    // and without an error.
    if (st == TBS_ST_NOT_FOUND || (st == 0 && type == 0)) return 0;
    if (st != 0) return st;
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_dbid_t batch[kCircularBatch];
      int32_t n = 0;
      st = obj_next_hlinks(v, obj, type, 1, &cursor, kCircularBatch, batch, &n);
      for (int32_t i = 0; st == 0 && i < n && *found == 0; ++i) {
        vobh_t to_vobh = nullptr;
        tbs_dbid_t to = 0;
        int unavailable = 0;
        st = hlink_hlinkh_get_one_obj(v, batch[i], HLINK_END_TO, 0, 1, &to_vobh, &to,
                                      &unavailable);
        if (st != 0) break;
        // An end that cannot be reached leaves the search incomplete, so a circle cannot be ruled
        // out. The walk fails instead of reporting that none was found, and warn-only does not
        // soften this.
        if (unavailable != 0 || to_vobh == nullptr || to == 0) {
          char name[HLINK_MSG_SELECTOR_SIZE];
          imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgUnavailable,
                     hlink_obj_selector_for_msg(type, v, name));
          st = TBS_ST_ERROR;
          break;
        }
        if (to_vobh == target_vobh && to == target) {
          *found = 1;
          break;
        }
        // The cursor of this level stays open during the recursion. A failure or a hit below ends
        // the loops here as well.
        st = walk(to_vobh, to, found);
      }
      if (st != 0 || *found != 0) break;
    } while (cursor != nullptr);
    // Leaving the loop early can leave the cursor open. The close status is dropped so that the
    // result of the walk is what the caller sees.
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    return st;
  }
};

// A rule broken: the error, or with warn-only the warning after which the creation goes on.
tbs_status_t broken(const w::RuleArgs &a, int index, const char *first,
                    const char *second = nullptr) {
  // In the warn-only case the result is 0, so a caller that goes on must still cope with ends that
  // break the rule it just checked.
  imsg_print(a.warn_only ? IMSG_KIND_WARNING : IMSG_KIND_ERROR, vob::hlinkw::table(), index, first,
             second);
  return a.warn_only ? 0 : TBS_ST_ERROR;
}

// Serves two numbers, 23 and 32. Below feature level 7 of the home VOB the link must run from kind
// 33 to kind 28; from level 7 on it must run from 41 to 40.
tbs_status_t rule_integrate(const w::RuleArgs &a, const char *sel) {
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(a.home, &level); st != 0) return st;
  if (level < kHlinkWRulesSfmLevel) {
    if (a.from.mtype != 33 || a.to.mtype != 28)
      return broken(a, w::kMsgCheckpointToActivity, sel);
  } else if (a.from.mtype != 41 || a.to.mtype != 40) {
    return broken(a, w::kMsgBaselineToTimeline, sel);
  }
  return 0;
}

// Both ends must be types of one kind and, unless warn-only, of one name. The from type must have
// globalness 0 and the to type globalness 1. Under warn-only the later tests still run after a
// failed name or from test, so one call can print several messages.
tbs_status_t rule_global_definition(const w::RuleArgs &a, const char *sel) {
  if (a.from.mtype != a.to.mtype || !global_kind(a.from.mtype))
    return broken(a, w::kMsgSameKind, sel);
  char from_name[256] = "", to_name[256] = "";
  tbs_status_t st = map_obj_get_name(a.from.vobh, a.from.obj, sizeof from_name, from_name);
  if (st == 0) st = map_obj_get_name(a.to.vobh, a.to.obj, sizeof to_name, to_name);
  if (st != 0) return st;
  if (strcmp(from_name, to_name) != 0) {
    if ((st = broken(a, w::kMsgSameName, sel)) != 0) return st;
  }
  vob_type_globalness_t from_g = 0, to_g = 0;
  st = type_get_globalness(a.from.vobh, a.from.obj, &from_g);
  if (st == 0) st = type_get_globalness(a.to.vobh, a.to.obj, &to_g);
  if (st != 0) return st;
  if (from_g != 0) {
    // Always an error in the print; the creation ends unless warn-only.
    imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgFromOrdinary, sel);
    if (!a.warn_only) return TBS_ST_ERROR;
  }
  // Exactly 1 is accepted. A to type with globalness 2 fails here just as one with 0 does.
  if (to_g != 1) return broken(a, w::kMsgToGlobal, sel);
  return 0;
}

// The access check on the to end comes first, and its failure becomes TBS_ST_ERROR even under
// warn-only. The kind of the from end then depends on the level of its own VOB: 35 to 40 from
// level 7 on, 28 below it.
tbs_status_t rule_guard(const w::RuleArgs &a, const char *sel) {
  if (tbs_status_t st = acc_check_independent_guard(a.to.vobh, a.to.obj, kGuardCreate); st != 0)
    return TBS_ST_ERROR;
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(a.from.vobh, &level); st != 0) return st;
  const bool ok = level >= kHlinkWRulesSfmLevel ? (a.from.mtype >= 35 && a.from.mtype <= 40)
                                                : a.from.mtype == 28;
  return ok ? 0 : broken(a, w::kMsgToActivity, sel);
}

// Both ends must be VOB objects, and of two different VOBs, since a VOB linked to itself would be
// its own administrator or relocation partner.
tbs_status_t rule_vob_pair(const w::RuleArgs &a, const char *sel) {
  if (a.from.mtype != 1 || a.to.mtype != 1 || a.from.vobh == a.to.vobh)
    return broken(a, w::kMsgTwoVobObjects, sel);
  return 0;
}

// Which of two VOB creation times is later: seconds, then micro-seconds.
bool later(const tbs_timeval_t &a, const tbs_timeval_t &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

// The kinds whose names are compared between hierarchies. Of the kinds in global_kind, 17, 18, 27,
// 29, 43 and 44 are left out.
constexpr vob_mtype_t kEclipseKinds[] = {13, 14, 15, 16, 20};
constexpr int32_t kHlinkWRulesTypeBatch = 64;

// Every type of `kind` in `v` (global definitions only when `globals`), `each` called on it.
template <class Each>
tbs_status_t each_type(vobh_t v, vob_mtype_t kind, bool globals, Each each) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t batch[kHlinkWRulesTypeBatch];
    int32_t n = 0;
    st = ob_next_objs(v, kind, &cursor, kHlinkWRulesTypeBatch, batch, &n);
    for (int32_t i = 0; st == 0 && i < n; ++i) {
      if (globals) {
        vob_type_globalness_t g = 0;
        // A type that is not a global definition is skipped before its name is read. A failed
        // lookup stops the whole walk, not just this type.
        if ((st = type_get_globalness(v, batch[i], &g)) != 0) break;
        if (g != 1) continue;
      }
      char name[256] = "";
      if ((st = map_obj_get_name(v, batch[i], sizeof name, name)) != 0) break;
      // A nonzero status from the callback ends the walk and is returned, so a callback that wants
      // to see the remaining types must return 0.
      st = each(batch[i], name);
    }
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

// Whether the administrative link would let a type of one hierarchy eclipse one of the other.
// The side whose types are compared: the global types of the administrative VOB and the VOBs
// above it against the client VOB when the client has clients of its own or is older than
// one of them; otherwise every type of the client VOB against the administrative hierarchy.
// The acquire form for one global type: its defining facts as the type module compares them;
// the one equal local definition is recorded, more than one is an internal error.
tbs_status_t acquire_one(vobh_t v, vob_mtype_t kind, const char *name, tbs_dbid_t type,
                         vobh_t client, w::Acquisitions *acquired, bool *eclipsed) {
  // The comparison needs the name, kind, VOB, master kind and, except for kinds 14 and 20, the
  // occurrence rule. For those two kinds the zero from the initialisation stays.
  type_data_t data{};
  snprintf(data.name, sizeof data.name, "%s", name);
  data.mtype = kind;
  data.vobh = v;
  tbs_status_t st = type_get_master_kind(v, type, &data.master_kind);
  if (st == 0 && kind != 14 && kind != 20) st = type_get_occurs(v, type, &data.occurs);
  if (st != 0) return st;
  int found = 0;
  int32_t count = 0;
  vobh_t *vobhs = nullptr;
  tbs_dbid_t *dbids = nullptr;
  st = utl_check_type_eclipse_acquire(v, kind, name, client, UTL_ECLIPSE_LOCAL, type, &data,
                                      &found, &count, &vobhs, &dbids);
  // The finding is kept in the caller's flag instead of the status, so that admin_eclipse can
  // finish its walk and refuse at the end.
  if (found != 0 || st == TBS_ST_ERROR) *eclipsed = true;
  if (st == 0 && count > 1) {
    tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::hlinkw::table(), w::kMsgLocalTypeCount,
                      kHlinkWRulesModule, __LINE__, nullptr, int(count));
    st = TBS_ST_ERROR;
  } else if (st == 0 && count == 1 && !acquired->add({v, type, vobhs[0], dbids[0]})) {
    st = TBS_ST_ENOMEM;
  }
  // Both arrays were allocated by the check and are released on every path below it; the recorded
  // entry holds copies of their first elements.
  stg_free(vobhs);
  stg_free(dbids);
  // An error that comes with an eclipse is already noted in *eclipsed and is turned into 0 so that
  // the walk goes on. An error without one, such as two equal local definitions, ends it.
  return st == TBS_ST_ERROR && found != 0 ? tbs_status_t(0) : st;
}

// Gathers the clients of the client VOB and the hierarchy above the administrative VOB, picks the
// direction of the comparison, then runs it for the five kinds. A null `acquired` selects the
// plain check; otherwise the downward direction also records local definitions to be acquired.
tbs_status_t admin_eclipse(const w::RuleArgs &a, w::Acquisitions *acquired) {
  vobh_t client = a.from.vobh, admin = a.to.vobh;
  int32_t n_clients = 0, n_admins = 0;
  vobh_t *clients = nullptr, *admins = nullptr;
  tbs_status_t st = ob_get_client_vobs(client, 0, STG_AREA_HEAP, 1, &n_clients, &clients);
  if (st != 0) return st;
  stg_free(clients);
  st = ob_get_admin_vobs(admin, 1, STG_AREA_HEAP, &n_admins, &admins);
  if (st != 0) return st;
  // One more slot than there are VOBs above, because the administrative VOB itself goes first.
  // With two VOBs above it the chain has three entries.
  std::unique_ptr<vobh_t[]> chain(new (std::nothrow) vobh_t[size_t(n_admins) + 1]);
  if (!chain) {
    stg_free(admins);
    return TBS_ST_ENOMEM;
  }
  chain[0] = admin;
  for (int32_t i = 0; i < n_admins; ++i) chain[size_t(i) + 1] = admins[i];
  stg_free(admins);
  const int32_t n_chain = n_admins + 1;
  // Existing clients decide the direction without reading any times. Otherwise one later creation
  // is enough: with the client created at 100 and a chain created at 90 and 120, 120 is later, so
  // the walk goes downward.
  bool downward = n_clients > 0;
  if (!downward) {
    tbs_timeval_t client_time{};
    if ((st = hlink_get_vob_event_time(&client_time, client, STG_AREA_HEAP)) != 0) return st;
    for (int32_t i = 0; i < n_chain && !downward; ++i) {
      tbs_timeval_t t{};
      if ((st = hlink_get_vob_event_time(&t, chain[size_t(i)], STG_AREA_HEAP)) != 0) return st;
      downward = later(t, client_time);
    }
  }
  bool eclipsed = false;
  for (const vob_mtype_t kind : kEclipseKinds) {
    if (downward) {
      for (int32_t i = 0; st == 0 && i < n_chain; ++i) {
        vobh_t v = chain[size_t(i)];
        st = each_type(v, kind, true, [&](tbs_dbid_t type, const char *name) {
          int found = 0;
          if (acquired == nullptr) {
            // Each global type of the chain is looked for among the local types of the client. An
            // error counts as an eclipse, and the walk continues with the next type.
            const tbs_status_t got = utl_check_type_eclipse(v, kind, name, client,
                                                            UTL_ECLIPSE_LOCAL, type, 0, &found);
            if (found != 0 || got == TBS_ST_ERROR) eclipsed = true;
            return got == TBS_ST_ERROR ? tbs_status_t(0) : got;
          }
          return acquire_one(v, kind, name, type, client, acquired, &eclipsed);
        });
      }
    } else {
      st = each_type(client, kind, false, [&](tbs_dbid_t type, const char *name) {
        int found = 0;
        // Upward, the search starts at the administrative VOB, which has to be included
        // explicitly. This direction records no acquisitions.
        const tbs_status_t got = utl_check_type_eclipse(
            client, kind, name, admin, UTL_ECLIPSE_GLOBAL | UTL_ECLIPSE_INCLUDE_SELF, type, 0,
            &found);
        if (found != 0 || got == TBS_ST_ERROR) eclipsed = true;
        return got == TBS_ST_ERROR ? tbs_status_t(0) : got;
      });
    }
    if (st != 0) return st;
  }
  // The refusal does not pass through broken(), so an eclipse ends the creation even when it is
  // warn-only.
  return eclipsed ? TBS_ST_ERROR : 0;
}

tbs_status_t rule_admin_vob(const w::RuleArgs &a, const char *sel, w::Acquisitions *acquired) {
  if (tbs_status_t st = rule_vob_pair(a, sel); st != 0) return st;
  // rule_vob_pair returns 0 for a bad pair under warn-only, so the kinds and handles are tested
  // again before the lookups rely on them.
  if (a.from.mtype != 1 || a.from.vobh == nullptr) return 0;
  int32_t already = 0;
  tbs_status_t st = hlink_count_wk_hlinks(w::kWkAdminVob, 1, &already, a.from.vobh, a.from.obj);
  if (st != 0) return st;
  if (already != 0) {
    // A VOB has one administrative VOB: an error whatever the warn-only flag.
    imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgSecondAdmin, sel);
    return TBS_ST_ERROR;
  }
  if (a.to.mtype != 1 || a.to.vobh == nullptr || a.to.vobh == a.from.vobh) return 0;
  // The list is handed on when the creation asked to acquire; without it an equal local definition
  // is not recorded.
  return admin_eclipse(a, a.acquire ? acquired : nullptr);
}

}  // namespace

namespace vob::hlinkw {

// Doubles the room from 8 to 16, 32 and so on. When the allocation fails the old list and count
// are untouched and false is returned, which acquire_one reports as TBS_ST_ENOMEM.
bool Acquisitions::add(const One &one) {
  if (count == room) {
    const int32_t grown = room == 0 ? 8 : room * 2;
    std::unique_ptr<One[]> more(new (std::nothrow) One[size_t(grown)]);
    if (!more) return false;
    for (int32_t i = 0; i < count; ++i) more[size_t(i)] = list[size_t(i)];
    list = std::move(more);
    room = grown;
  }
  list[size_t(count++)] = one;
  return true;
}

// The order matters: the tests for a missing or one-way second end come before the lookups that
// need two ends. Under warn-only the function runs on after a broken rule, and 0 then means that
// the creation may proceed, not that no rule was broken.
tbs_status_t check_wk_rules(const RuleArgs &a, Acquisitions *acquired) {
  char sel[HLINK_MSG_SELECTOR_SIZE];
  (void)hlink_obj_selector_for_msg(a.first_type, a.home, sel);
  // When the two types disagree and warn-only lets the creation go on, the first nonzero number
  // selects the rules that follow.
  const vob_wkobj_t wk = a.first_wk != 0 ? a.first_wk : a.second_wk;
  tbs_status_t st = 0;
  if (!a.has_second && (st = broken(a, kMsgNullEnd, sel)) != 0) return st;
  if (a.unidir && a.cross_vob && (st = broken(a, kMsgNoUnidir, sel)) != 0) return st;
  if (a.has_second && a.first_wk != a.second_wk) {
    char second_sel[HLINK_MSG_SELECTOR_SIZE];
    (void)hlink_obj_selector_for_msg(a.second_type, a.second != nullptr ? a.second : a.home,
                                     second_sel);
    if ((st = broken(a, kMsgSameWk, sel, second_sel)) != 0) return st;
  }
  // From here on both ends are used, so a creation without a second object stops here even when
  // the missing end was just a warning.
  if (a.usebl || !a.has_second) return 0;
  vobh_t found_vobh = nullptr;
  tbs_dbid_t found = 0;
  // A link of this type between the same two objects breaks the once-only rule. Not found is the
  // normal answer; other failures end the check.
  st = obj_find_wk_hlink(a.from.vobh, a.from.obj, a.to.vobh, a.to.obj, wk, &found_vobh, &found);
  if (st == 0 && found != 0) {
    if ((st = broken(a, kMsgOnce, sel)) != 0) return st;
  } else if (st != 0 && st != TBS_ST_NOT_FOUND) {
    return st;
  }
  // Types 13, 36 and 76 may form circles. For the others an object linked to itself counts as one,
  // without a search.
  if (wk != kWkMerge && wk != kWkRelocationVob && wk != kWkIncrementalLbtype) {
    int circular = a.from.vobh == a.to.vobh && a.from.obj == a.to.obj ? 1 : 0;
    if (circular == 0) {
      st = hlink_check_circular(wk, a.from.vobh, a.from.obj, a.to.vobh, a.to.obj, &circular);
      if (st != 0) return st;
    }
    if (circular != 0 && (st = broken(a, kMsgCircular, sel)) != 0) return st;
  }
  // The first type is checked strictly in its own VOB; a second VOB's type is checked with the
  // looser privilege test.
  st = hlink_check_internal_type(a.first_type, a.home, a.first_wk, a.internal, 1);
  if (st == 0 && a.cross_vob)
    st = hlink_check_internal_type(a.second_type, a.second, a.second_wk, a.internal, 0);
  if (st != 0) return st;
  switch (wk) {
    case kWkIntegrate:
    case kWkFoundation:
      return rule_integrate(a, sel);
    case kWkGlobalDefinition:
      return rule_global_definition(a, sel);
    case kWkChange:
      if ((a.from.mtype != 28 && a.from.mtype != 38) || !hlink_w_rules_is_version(a.to.mtype))
        return broken(a, kMsgChangeEnds, sel);
      return 0;
    case kWkIndependentGuard:
      return rule_guard(a, sel);
    case kWkAdminVob:
      return rule_admin_vob(a, sel, acquired);
    case kWkRelocationVob:
      return rule_vob_pair(a, sel);
    default:
      if (is_dependency(wk)) {
        if (a.from.mtype != 28 || a.to.mtype != 28)
          return broken(a, kMsgActivityToActivity, sel);
        // Numbers 28 to 31 link two objects of kind 28, and the activity module has the last word
        // on the particular dependency.
        return act_dependency_check(a.to.vobh, a.to.obj, int32_t(wk));
      }
      return 0;
  }
}

}  // namespace vob::hlinkw

extern "C" {

// Examines one end and reports its kind, oid and type number. Failures after the start go through
// the transaction helper, so the read transaction is not left open. *mtype is set before the kind
// is judged, so a refused object still reports its kind.
tbs_status_t hlink_check_obj(int32_t *mtype, tbs_dbid_t obj, vobh_t vobh, tbs_dbid_t hltype,
                             int from_end, int cross_vob, int unidir, int internal,
                             int *identity, tbs_oid_t *oid, vob_wkobj_t *wk) {
  static constexpr const char kName[] = "hlink_check_obj";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWRulesModule)) return TBS_ST_ERROR;
  if (mtype == nullptr || obj == 0 || oid == nullptr || wk == nullptr)
    return vob::logw::invalid(kName, kHlinkWRulesModule, __LINE__);
  vob::logw::Trans t(vobh, vob::hlinkw::kHlinkSubsystem, kName, kHlinkWRulesModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  int32_t m = 0;
  if ((st = t.check(map_obj_get_mtype(vobh, obj, &m), __LINE__)) != 0) return st;
  *mtype = m;
  if (!end_kind_ok(m)) {
    tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::vob_table(), w::kVobNotSupported,
                      kHlinkWRulesModule, __LINE__, nullptr, kName, utl_mtype_to_str(m));
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
  if (!needs_no_level(m) && level < 1) return t.failed(hlink_w_rules_level_too_low(), __LINE__);
  // The to end of a one-way link across VOBs skips the modify check. Instead, a version of kind 6
  // or 8 there must not be checked out.
  const bool unidir_to = from_end == 0 && cross_vob != 0 && unidir != 0;
  if (!unidir_to) {
    st = acc_check_modify_hlink(w::kOpMkhlink, vobh, obj, hltype, 0, 0, 0, internal, from_end,
                                identity != nullptr ? *identity : 1);
    if ((st = t.check(st, __LINE__)) != 0) return st;
  } else if (m == 8 || m == 6) {
    int checked_out = 0;
    if ((st = t.check(ver_is_checked_out(vobh, obj, &checked_out), __LINE__)) != 0) return st;
    if (checked_out != 0) {
      imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgUnidirCheckedOut);
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  if ((st = t.check(map_obj_get_oid(vobh, obj, oid), __LINE__)) != 0) return st;
  // *wk is input as well as output: a nonzero value is taken as already known, so the caller must
  // set it to 0 to have it looked up.
  if (*wk == 0 && (st = t.check(w::wk_number(vobh, hltype, wk), __LINE__)) != 0) return st;
  // Predefined types numbered 22 and above need feature level 1, even when the kind of the end
  // itself needs none.
  if (*wk >= 22 && level < 1) return t.failed(hlink_w_rules_level_too_low(), __LINE__);
  return t.end(__LINE__);
}

tbs_status_t hlink_check_circular(vob_wkobj_t number, vobh_t from_vobh, tbs_dbid_t from_obj,
                                  vobh_t vobh, tbs_dbid_t obj, int *found) {
  static constexpr const char kName[] = "hlink_check_circular";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWRulesModule)) return TBS_ST_ERROR;
  if (found == nullptr || from_vobh == nullptr)
    return vob::logw::invalid(kName, kHlinkWRulesModule, __LINE__);
  *found = 0;
  if (from_vobh == vobh && from_obj == obj) {
    *found = 1;
    return 0;
  }
  // The search begins at the to end and looks for the from end, which is the direction in which
  // the new link would complete a circle.
  Circle c{number, from_vobh, from_obj, {}};
  return c.walk(vobh, obj, found);
}

// Types outside the internal set, and calls marked internal, pass silently. Otherwise privilege
// decides between a refusal and a warning; a status of 0 from the privilege calls means
// privileged. A non-strict call also accepts privilege held anywhere.
tbs_status_t hlink_check_internal_type(tbs_dbid_t hltype, vobh_t vobh, vob_wkobj_t number,
                                       int internal, int strict) {
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, "hlink_check_internal_type");
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWRulesModule)) return TBS_ST_ERROR;
  if (!w::is_internal_type(number) || internal != 0) return 0;
  bool privileged = map_is_privileged(vobh, 1) == 0;
  if (!privileged && strict == 0) privileged = map_is_privileged_anywhere(vobh, 1) == 0;
  char sel[HLINK_MSG_SELECTOR_SIZE];
  (void)hlink_obj_selector_for_msg(hltype, vobh, sel);
  if (!privileged) {
    imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgInternalRefused, sel);
    return TBS_ST_ERROR;
  }
  imsg_print(IMSG_KIND_WARNING, vob::hlinkw::table(), w::kMsgInternalWarned, sel);
  return 0;
}

// The buffer must hold HLINK_MSG_SELECTOR_SIZE bytes. A missing type or failed lookup gives a
// substitute text, so the result can go straight into a message.
char *hlink_obj_selector_for_msg(tbs_dbid_t hltype, vobh_t vobh, char *buffer) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (vobh == nullptr || hltype == 0 ||
      obj_get_selector(vobh, hltype, HLINK_MSG_SELECTOR_SIZE, buffer) != 0)
    (void)imsg_sprintf(buffer, vob::hlinkw::table(), w::kMsgTypeNameNa);
  return buffer;
}

// Reads the events of the VOB object in batches until the first creation event and gives its time.
// Without one the result is TBS_ST_NOT_FOUND and a zero time.
tbs_status_t hlink_get_vob_event_time(tbs_timeval_t *time, vobh_t vobh, stg_area_t area) {
  static constexpr const char kName[] = "hlink_get_vob_event_time";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWRulesModule)) return TBS_ST_ERROR;
  if (time == nullptr) return vob::logw::invalid(kName, kHlinkWRulesModule, __LINE__);
  *time = {};
  tbs_dbid_t vob_obj = 0;
  tbs_status_t st = map_get_wk_obj(vobh, w::kWkVobObject, &vob_obj);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  bool found = false;
  do {
    vob_event_info_t events[kHlinkWRulesEventBatch];
    memset(events, 0, sizeof events);
    int32_t n = 0;
    st = obj_next_events(vobh, vob_obj, 0, area, &cursor, kHlinkWRulesEventBatch, events, &n);
    // The loop runs over the whole batch even after a hit or a failure, because each event
    // returned has to be freed.
    for (int32_t i = 0; i < n; ++i) {
      if (st == 0 && !found && events[i].kind == kHlinkWRulesEvCreate) {
        *time = events[i].time;
        found = true;
      }
      (void)event_info_free(vobh, &events[i]);
    }
  } while (st == 0 && !found && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  if (st == 0 && !found) st = TBS_ST_NOT_FOUND;
  return st;
}

}  // extern "C"
