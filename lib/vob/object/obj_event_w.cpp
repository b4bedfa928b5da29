// History events recorded on objects: the only writer of event records.
#include "obj_logw_priv.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"

namespace {


// Records one history event on an object. Control runs down a chain: obj_add_event_com merges
// extra text into the comment, obj_add_event finds the object's element, and obj_add_event_elem
// opens the write transaction and creates the record. The caller's event information is left
// unchanged, because each step that alters it works on a copy.
constexpr const char kObjEventWFacility[] = "vob/obj";
constexpr const char kObjEventWModule[] = "obj_event_w";
// Operation kinds from here on are the project model's: a record that holds one keeps it.
constexpr vob_op_t kFirstProjectOp = 88;
// The first feature level whose events keep the sub-second part.
constexpr int32_t kObjEventWCurrentFormLevel = 7;

}  // namespace

extern "C" {

// Takes time, user, group, host and comment from info, but sets kind and related id from its own
// arguments. The record's form depends on the VOB's feature level.
tbs_status_t obj_add_event_elem(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t elem, vob_evkind_t kind,
                                vob_op_t op, tbs_dbid_t related, const vob_event_info_t *info,
                                tbs_dbid_t *event) {
  vob::trace_called(kObjEventWFacility, "obj_add_event_elem");
  if (!VOB_CHECK_HANDLE(vobh, kObjEventWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjEventWFacility, "obj_add_event_elem", kObjEventWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (info == nullptr)
    return t.failed(vob::logw::invalid("obj_add_event_elem", kObjEventWModule, __LINE__), __LINE__);
  int32_t level = 0;
  st = t.check(map_get_feature_level(vobh, &level), __LINE__);
  if (st != 0) return st;
  vob_event_info_t copy = *info;
  copy.kind = kind;
  copy.dbid = related;
  // An operation already in info survives only from 88 up: with op 22, an info holding 20 is
  // stored as 22, while one holding 90 stays 90.
  if (copy.op < kFirstProjectOp) copy.op = op;
  db_dbid_t made = 0;
  int32_t db = 0;
  if (level >= kObjEventWCurrentFormLevel) {
    db = db_event_create(t.dbh(), uint32_t(obj), uint32_t(elem), &copy, &made);
  } else {
    vob_event_legacy_info_t legacy{};
    legacy.area = copy.area;
    legacy.kind = copy.kind;
    // The older record holds whole seconds, so 12.7 seconds is stored as 12.
    legacy.time = time_t(int64_t(copy.time.tv_sec));
    legacy.user = copy.user;
    legacy.group = copy.group;
    legacy.fullname = copy.fullname;
    legacy.host = copy.host;
    legacy.comment = copy.comment;
    legacy.dbid = copy.dbid;
    legacy.op = copy.op;
    db = db_event_legacy_create(t.dbh(), uint32_t(obj), uint32_t(elem), &legacy, &made);
  }
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  st = t.end(__LINE__);
  if (st != 0) return st;
  // Written only after the transaction has ended well, so on failure the caller's variable keeps
  // its old value.
  if (event != nullptr) *event = made;
  return 0;
}

// The element is looked up before the write transaction of obj_add_event_elem begins.
tbs_status_t obj_add_event(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind, vob_op_t op,
                           tbs_dbid_t related, const vob_event_info_t *info, tbs_dbid_t *event) {
  vob::trace_called(kObjEventWFacility, "obj_add_event");
  if (!VOB_CHECK_HANDLE(vobh, kObjEventWModule)) return TBS_ST_ERROR;
  tbs_dbid_t elem = 0;
  const tbs_status_t st = obj_get_elem(vobh, obj, &elem);
  if (st != 0) return st;
  return obj_add_event_elem(vobh, obj, elem, kind, op, related, info, event);
}

tbs_status_t obj_add_event_com(vobh_t vobh, tbs_dbid_t obj, vob_evkind_t kind, vob_op_t op,
                               tbs_dbid_t related, const vob_event_info_t *info,
                               const char *text, int mode, tbs_dbid_t *event) {
  vob::trace_called(kObjEventWFacility, "obj_add_event_com");
  if (!VOB_CHECK_HANDLE(vobh, kObjEventWModule)) return TBS_ST_ERROR;
  // The area is required because the merged comment is allocated in it.
  if (info == nullptr || info->area == nullptr)
    return vob::logw::invalid("obj_add_event_com", kObjEventWModule, __LINE__);
  const auto area = static_cast<stg_area_t>(info->area);
  char *merged = nullptr;
  tbs_status_t st = event_combine_comments(info->comment, text, mode, area, &merged);
  if (st != 0) return st;
  // A shallow copy: only the comment pointer differs, and the other texts stay the caller's.
  vob_event_info_t copy = *info;
  copy.comment = merged;
  st = obj_add_event(vobh, obj, kind, op, related, &copy, event);
  // Text made in another area goes with that area.
  if (merged != nullptr && area == STG_AREA_HEAP) stg_free(merged);
  return st;
}

}  // extern "C"
