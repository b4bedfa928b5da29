// The trigger-type write entries: creation, redefinition and deletion in their trigger
// sessions, and the cleanup that replica creation and import run to remove every trigger type
// of a VOB in the order that the restriction lists naming other trigger types ask.
#include "vob_trtype_hidden.h"

#include <map>
#include <vector>

#include "tbs/tbs_product.h"
#include "vob/access/trtype.h"
#include "vob/api/vob_ob.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"
#include "vob_api_priv.h"
#include "vob_write.h"

namespace {
namespace vob_trtype_w_entries {

constexpr vob_mtype_t kMtypeTrtype = 17;
constexpr vob_op_t kOpMktype = 5, kOpRmtype = 6, kOpModtype = 35;
constexpr int32_t kListBatch = 50;
constexpr int kMaxPasses = 100;
constexpr int kCmsgUnexpected = 35;  // "Unexpected error.\n"

// One direction of the trigger type's hyperlinks, each deleted by its arrow handle as an
// internal deletion that touches the far end too and logs nothing of its own.
tbs_status_t delete_hlinks_from(vobh_t vobh, tbs_dbid_t trtype, int from,
                                const vob_event_info_t *event) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  for (;;) {
    tbs_dbid_t hlinkh = 0;
    int32_t count = 0;
    if ((st = obj_next_hlinks(vobh, trtype, 0, from, &cursor, 1, &hlinkh, &count)) != 0) break;
    if (count == 0) {
      if (cursor == nullptr) break;
      continue;  // an empty batch while the walk goes on
    }
    if ((st = hlink_delete(vobh, 0, hlinkh, 1, 0, 0, 1, event, nullptr, 0)) != 0) break;
    if (cursor == nullptr) break;
  }
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  return st;
}

// The cleanup gave up with trigger types left: their restriction lists name each other.
tbs_status_t cleanup_stuck() {
  const vob::api::Site &s = vob::api::sites::vob_trtype_delete_all_trtypes_for_mkrep_imp;
  tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnexpected, s.module, s.line,
                    nullptr);
  return TBS_ST_ERROR;
}

// The trigger types of one pass, in listing order, with what each one's restriction list
// names and how many of them name each.
struct Pass {
  std::vector<tbs_dbid_t> order;
  std::map<tbs_dbid_t, std::vector<tbs_dbid_t>> names;
  std::map<tbs_dbid_t, int> namers;
};

tbs_status_t list_pass(vobh_t vobh, Pass *p) {
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t batch[kListBatch];
    int32_t count = 0;
    if ((st = vob_ob_next_objs(vobh, kMtypeTrtype, &cursor, kListBatch, batch, &count)) != 0) break;
    p->order.insert(p->order.end(), batch, batch + (count < kListBatch ? count : kListBatch));
  } while (cursor != nullptr);
  if (cursor != nullptr) (void)vob_ob_cursor_close(vobh, &cursor);
  for (size_t i = 0; i < p->order.size() && st == 0; ++i) {
    vob_trtype_info_t info{};
    if ((st = trtype_get_info(vobh, p->order[i], STG_AREA_HEAP, &info)) != 0) break;
    std::vector<tbs_dbid_t> &named = p->names[p->order[i]];
    for (int32_t r = 0; r < info.restriction_count; ++r) {
      if (info.restrictions[r].dbid == 0) continue;  // a whole kind names no type
      named.push_back(info.restrictions[r].dbid);
      ++p->namers[info.restrictions[r].dbid];
    }
    trtype_free_info(&info);
  }
  return st;
}

// One pass over the VOB's trigger types, removing each that no remaining one names: the
// restriction lists are read once per pass, and a deletion frees what its type named for the
// rest of the pass (asking the database whether a type is named would read every trigger
// type's definition for each one).  *skipped is set when one was left for a later pass,
// *removed counts those deleted.
tbs_status_t cleanup_pass(vobh_t vobh, vob_event_info_t *event, bool *skipped, int *removed) {
  Pass p;
  tbs_status_t st = list_pass(vobh, &p);
  for (size_t i = 0; i < p.order.size() && st == 0; ++i) {
    const tbs_dbid_t trtype = p.order[i];
    if (p.namers[trtype] > 0) {
      *skipped = true;  // after the trigger types that name it
      continue;
    }
    if ((st = vob_trtype_hlinks_delete(vobh, trtype, event)) != 0 ||
        (st = vob_trtype_delete(vobh, trtype, 1, 1, nullptr, 0, event)) != 0)
      break;
    ++*removed;
    for (tbs_dbid_t named : p.names[trtype]) --p.namers[named];
  }
  return st;
}

}  // namespace vob_trtype_w_entries
}  // namespace

extern "C" {

tbs_status_t vob_trtype_create(vob_ob_vobh_t vobh, const char *name, const vob_trtype_info_t *info,
                               const char *view_tag, vob_event_info_t *event, tbs_dbid_t *trtype) {
  namespace e = vob_trtype_w_entries;
  return vob::api::framed(vob::api::sites::vob_trtype_create, vobh, [&] {
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_mktype(vobh, name, e::kMtypeTrtype, view_tag, event, s);
        },
        [&] { return trtype_create(vobh, name, info, event, trtype); },
        [&] { (void)obj_inval_obj(vobh, *trtype, view_tag, e::kOpMktype, 1); },
        [&] { return *trtype; });
  });
}

tbs_status_t vob_trtype_redefine(vob_ob_vobh_t vobh, tbs_dbid_t trtype,
                                 const vob_trtype_info_t *info, const char *view_tag,
                                 vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_trtype_redefine, vobh, [&] {
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_modtype(vobh, trtype, view_tag, event, s); },
        [&] { return trtype_redefine(vobh, trtype, info, event); },
        [&] { (void)obj_inval_obj(vobh, trtype, view_tag, vob_trtype_w_entries::kOpModtype, 1); },
        [&] { return trtype; });
  });
}

tbs_status_t vob_trtype_delete(vob_ob_vobh_t vobh, tbs_dbid_t trtype, int remove_all, int force,
                               const char *view_tag, int with_session, vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_trtype_delete, vobh, [&]() -> tbs_status_t {
    // A deletion that no trigger may watch or refuse is the VOB owner's: the builder asks only
    // when it runs and a trigger type applies, so the entry asks first.
    if (with_session == 0 || force != 0) {
      if (const tbs_status_t st = map_is_privileged(vobh, 0); st != 0) return st;
    }
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return with_session != 0 ? trig_rmtype(vobh, trtype, force, view_tag, event, s)
                                   : tbs_status_t(0);
        },
        [&] { return trtype_delete(vobh, trtype, remove_all, event); },
        [&] { (void)utl_inval_all(view_tag, vob_trtype_w_entries::kOpRmtype, 1); },
        vob::api::no_object);
  });
}

tbs_status_t vob_trtype_hlinks_delete(vob_ob_vobh_t vobh, tbs_dbid_t trtype,
                                      vob_event_info_t *event) {
  namespace e = vob_trtype_w_entries;
  return vob::api::framed(vob::api::sites::vob_trtype_hlinks_delete, vobh, [&] {
    tbs_status_t st = e::delete_hlinks_from(vobh, trtype, 0, event);
    if (st == 0) st = e::delete_hlinks_from(vobh, trtype, 1, event);
    return st;
  });
}

tbs_status_t vob_trtype_delete_all_trtypes_for_mkrep_imp(vob_ob_vobh_t vobh,
                                                         vob_event_info_t *event) {
  namespace e = vob_trtype_w_entries;
  return vob::api::framed(
      vob::api::sites::vob_trtype_delete_all_trtypes_for_mkrep_imp, vobh, [&]() -> tbs_status_t {
        for (int pass = 0; pass < e::kMaxPasses; ++pass) {
          bool skipped = false;
          int removed = 0;
          if (const tbs_status_t st = e::cleanup_pass(vobh, event, &skipped, &removed); st != 0)
            return st;
          if (!skipped) return 0;
          // A pass that removed nothing leaves the same names naming each other: no later pass
          // can do better, and the trigger types left must not pass for a clean VOB.
          if (removed == 0) break;
        }
        return e::cleanup_stuck();
      });
}

}  // extern "C"
