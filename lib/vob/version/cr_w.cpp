// Configuration-record writes: deleting the records no derived object refers to any more, and
// every record of a view whose references leave the VOB; the view server's references from
// this VOB to a record's data; copying a record with its sub-records into another VOB and
// moving a view-resident record's data into its VOB.
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "brokd/rgy.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_uuid.h"
#include "ver_priv.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_ob.h"
#include "vob/object/ob.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vob/version/cr.h"
#include "vob/version/cr_msgs.h"
#include "vob/version/ver.h"

namespace {


constexpr vob::objr::Facility kCrWCr{"vob/cr", "cr_w"};

// Strands deleted per database call: each call has a transaction of its own, so that a large
// VOB is cleaned without holding one long write transaction.
constexpr int32_t kStrandBatch = 32;
// The database's answer to a removal by view that has nothing left to remove.
constexpr int32_t kDbNoMore = 12;

enum CrMsg {
  CR_MSG_RM_REF = 3,
  CR_MSG_ADD_REF = 4,
  CR_MSG_NO_OBJECT_RECORD = 22,
  CR_MSG_VIEW_UNAVAILABLE = 23,
  CR_MSG_NO_REGISTRY = 24,
  CR_MSG_NOT_REMOVED = 20,
  CR_MSG_NO_VOB_INFO = 0,
  CR_MSG_NO_VIEW_SERVER = 1,
  CR_MSG_NO_VIEW_INFO = 2,
  CR_MSG_MUST_COPY = 6,
  CR_MSG_SUBS = 7,
  CR_MSG_NO_SUBS = 8,
  CR_MSG_DONE = 9,
  CR_MSG_COLLAPSED = 10,
  CR_MSG_MORE_OIDS_LINE = 11,
  CR_MSG_MORE_OIDS = 12,
  CR_MSG_NEWLINE = 13,
  CR_MSG_FROM_VIEW = 14,
  CR_MSG_SUB_FAILED = 15,
  CR_MSG_DO_FAILED = 16,
};

constexpr size_t kHostSize = 256;
constexpr size_t kCrWPathSize = 1024;

// Every record naming `view`, a batch per write transaction while the database's cursor stays
// open.
tbs_status_t remove_view_crs(vobh_t v, tbs_dbid_t view) {
  static constexpr const char kName[] = "cr_delete_view_crs";
  db_rcursor_h_t cursor = 0;
  do {
    vob::logw::Trans t(v, kCrWCr.subsystem, kName, kCrWCr.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    int32_t number = 0;
    const int32_t db = db_cr_remove_by_view(t.dbh(), uint32_t(view), &cursor, &number);
    if (db == kDbNoMore && cursor == 0) return t.end(__LINE__);
    if ((st = t.check_db(db, __LINE__)) != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    if (imsg_trace_wanted(kCrWCr.subsystem, 3))
      imsg_print(IMSG_KIND_TRACE, "Removed %d config recs from view\n", -1, number);
  } while (cursor != 0);
  return 0;
}

// The general table's "Can't perform operation "%s" while transaction in progress.\n".
constexpr int kCrWVobInTrans = 16;

// The calls to a view server hold no transaction of the VOB's: the view may call back.
tbs_status_t cr_w_refuse_in_trans(vobh_t v, const char *name, int line) {
  if (!map_db_trans_in_progress(v)) return 0;
  tbs_log_int_error(kCrWCr.subsystem, vob::vob_table(), kCrWVobInTrans, kCrWCr.module, line,
                    nullptr, name);
  return TBS_ST_ERROR;
}

// Object ids travel to the view server in the uuid form of the same 16 bytes.
const tbs_uuid_t *as_uuids(const tbs_oid_t *oids) {
  static_assert(sizeof(tbs_oid_t) == sizeof(tbs_uuid_t));
  return reinterpret_cast<const tbs_uuid_t *>(oids);
}

// The checks before a reference call.
tbs_status_t ref_checks(vobh_t v, const char *name, const view_clnt_handle_t *view,
                        const tbs_oid_t *oids, int32_t count) {
  vob::trace_called(kCrWCr.subsystem, name);
  if (!VOB_CHECK_HANDLE(v, kCrWCr.module)) return TBS_ST_ERROR;
  if (view == nullptr || oids == nullptr || count < 1)
    return vob::objr::invalid(kCrWCr, name, __LINE__, TBS_ST_ERROR);
  return cr_w_refuse_in_trans(v, name, __LINE__);
}

void ref_failed(imsg_kind_t kind, int msg, tbs_status_t st, const tbs_oid_t &replica,
                const tbs_oid_t *oids) {
  char vob_text[64], do_text[64];
  imsg_print(kind, _cr_vob_msg_table_adr(), msg, tbs_strerror(st),
             tbs_oid_to_str(&replica, vob_text), tbs_oid_to_str(&oids[0], do_text));
}

tbs_status_t cr_w_refused(tbs_status_t st) {
  imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NOT_REMOVED);
  return st;
}

// --- The copy-and-elevate worker ---

constexpr const char kCopyName[] = "cr_copy_cr_elevate_data";
// The shared common table's "%s failed: %s".
constexpr int kCrWCommonOpFailed = 46;

// The records already handled by the outermost call of the worker, by source handle, with the
// handle each has in the target: derived objects that share sub-records copy them once.  The
// table belongs to the thread that runs the call (one table per process would mix the handles
// of unrelated VOBs between threads); it is emptied when it grows past its bound.  It starts
// empty and grows with its entries: most calls handle a single record, and buckets for
// thousands made up front were allocated, cleared and freed by every call.
constexpr size_t kVisitedMax = 60000;
thread_local std::unordered_map<vob_cr_h_t, vob_cr_h_t> *t_visited = nullptr;

// What one call of the worker read and opened; released whatever the outcome.
struct CrWork {
  vobh_t src = nullptr;
  tbs_dbid_t view = 0;
  tbs_cr_compressed_t *record_data = nullptr;  // the VOB's own data (VOB-resident)
  tbs_cr_compressed_t *reread_data = nullptr;  // the data found on a second read
  tbs_oid_t *oids = nullptr;
  int32_t oid_count = 0;
  vob_cr_h_t *subs = nullptr;
  int32_t sub_count = 0;
  uint32_t value1 = 0, value2 = 0;
  tbs_cr_dep_hash_t *hashes = nullptr;
  int32_t hash_count = 0;
  bool read = false;
  // The view's identity, for a view-resident record.
  char host[kHostSize] = "";
  char path[kCrWPathSize] = "";
  tbs_uuid_t uuid{};
  view_clnt_handle_t *vh = nullptr;      // the handle in use: the caller's or `opened`
  view_clnt_handle_t *opened = nullptr;  // a handle this call opened
  tbs_cr_compressed_t fetched{};         // the data fetched from the view
  bool have_fetched = false;
  const tbs_cr_compressed_t *in_hand = nullptr;
  std::vector<vob_cr_h_t> target_subs;
  bool sub_failed = false;

  CrWork() = default;
  CrWork(const CrWork &) = delete;
  CrWork &operator=(const CrWork &) = delete;
  ~CrWork() {
    if (have_fetched && vh != nullptr) view_cr_free(vh, &fetched);
    if (reread_data != nullptr) (void)cr_free_cr(src, reread_data);
    if (read)
      (void)cr_free_cr_info(src, record_data, oids, oid_count, subs, sub_count, hashes,
                            hash_count);
    if (opened != nullptr) view_free_handle(opened);
  }
};

const char *cr_w_oid_text(const tbs_oid_t &oid, char (&buf)[64]) {
  return tbs_oid_to_str(&oid, buf);
}

// A handle on the view `uuid`: the caller's when it is that view's, else one opened by uuid
// (kept in *opened for the caller to free).
tbs_status_t cr_w_view_handle(view_clnt_handle_t *caller, const tbs_uuid_t &uuid, const char *host,
                         const char *path, view_clnt_handle_t **vh,
                         view_clnt_handle_t **opened) {
  if (caller != nullptr) {
    const tbs_uuid_t has = view_get_uuid(caller);
    if (tbs_uuid_eq(&has, &uuid)) {
      *vh = caller;
      return 0;
    }
  }
  const tbs_status_t st = view_get_handle_by_uuid(&uuid, host, path, 0, opened);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_VIEW_SERVER, tbs_strerror(st));
    return st;
  }
  *vh = *opened;
  return 0;
}

// The record read again after the view said it has none: 0 with the data when the record no
// longer names a view (someone elevated it meanwhile); a failure after the message otherwise.
tbs_status_t reread(CrWork &w, vob_cr_h_t cr, tbs_status_t view_st) {
  tbs_dbid_t view = 0;
  const tbs_status_t st = cr_get_cr(w.src, cr, &view, &w.reread_data);
  if (st == TBS_ST_NOT_FOUND) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_VIEW_INFO);
    return st;
  }
  if (st == 0 && view == 0) return 0;
  imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_FROM_VIEW, w.host, w.path,
             tbs_strerror(st != 0 ? st : view_st));
  return st != 0 ? st : view_st;
}

// The VOB as the failure report names it: its mount directory, its storage pathname, or its
// replica's id.
std::string cr_w_vob_name(vobh_t v) {
  const char *name = nullptr;
  if (map_get_mount_dir_pname(v, 1, 0, &name) == 0 && name != nullptr && *name != '\0')
    return name;
  if (map_get_stg_pname(v, &name) == 0 && name != nullptr && *name != '\0') return name;
  tbs_oid_t replica{};
  if (const tbs_status_t st = vob_ob_get_replica_oid(v, &replica); st != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCrWCommonOpFailed,
               "vob_ob_get_replica_oid", tbs_strerror(st));
    replica = tbs_oid_t{};
  }
  char text[64];
  return cr_w_oid_text(replica, text);
}

void cr_w_report_failure(const CrWork &w) {
  const std::string vob = cr_w_vob_name(w.src);
  char first[64] = "";
  if (w.oid_count > 0) cr_w_oid_text(w.oids[0], first);
  imsg_print(IMSG_KIND_ERROR_PLAIN, _cr_vob_msg_table_adr(),
             w.sub_failed ? CR_MSG_SUB_FAILED : CR_MSG_DO_FAILED, first, vob.c_str());
  if (imsg_trace_wanted(kCrWCr.subsystem, 1) && w.oid_count >= 2) {
    for (int32_t k = 1; k < w.oid_count; ++k) {
      char text[64];
      imsg_print(IMSG_KIND_ERROR_PLAIN, _cr_vob_msg_table_adr(),
                 k % 3 == 1 ? CR_MSG_MORE_OIDS_LINE : CR_MSG_MORE_OIDS,
                 cr_w_oid_text(w.oids[k], text));
    }
  }
  imsg_print(IMSG_KIND_ERROR_PLAIN, _cr_vob_msg_table_adr(), CR_MSG_NEWLINE);
}

// A view-resident record's reference from `vobh` dropped, through a handle on `view` (one of
// the VOB's view objects).
void drop_view_ref(vobh_t vobh, tbs_dbid_t view, CrWork &w) {
  char host[kHostSize] = "", path[kCrWPathSize] = "";
  tbs_uuid_t uuid{};
  if (ob_view_get_info(vobh, view, sizeof host, host, sizeof path, path, &uuid) != 0) return;
  view_clnt_handle_t *vh = nullptr, *opened = nullptr;
  if (cr_w_view_handle(w.vh, uuid, host, path, &vh, &opened) == 0)
    (void)cr_rm_ref_to_view_data(vobh, vh, w.oids, w.oid_count);
  if (opened != nullptr) view_free_handle(opened);
}

tbs_status_t copy_elevate(vobh_t src, vob_cr_h_t cr, int copy, int elevate,
                          view_clnt_handle_t *caller_view, vobh_t target, vob_cr_h_t *result);

// The body of one call, after its argument and transaction checks; *result the target handle.
tbs_status_t copy_elevate_body(CrWork &w, vob_cr_h_t cr, bool copy, bool elevate,
                               view_clnt_handle_t *caller_view, vobh_t target,
                               vob_cr_h_t *result) {
  vobh_t src = w.src;
  tbs_status_t st = cr_get_cr_info(src, cr, &w.view, &w.record_data, &w.oids, &w.oid_count,
                                   &w.subs, &w.sub_count, &w.value1, &w.value2, &w.hashes,
                                   &w.hash_count);
  if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_VOB_INFO, cr);
  if (st != 0) return st;
  w.read = true;

  // Where the data is: in the view (fetched when elevating) or in the VOB's record.
  if (w.view != 0) {
    if ((st = ob_view_get_info(src, w.view, sizeof w.host, w.host, sizeof w.path, w.path,
                               &w.uuid)) != 0)
      return st;
    if ((st = cr_w_view_handle(caller_view, w.uuid, w.host, w.path, &w.vh, &w.opened)) != 0)
      return st;
    if (elevate) {
      st = view_cr_get(w.vh, as_uuids(w.oids), uint32_t(w.oid_count), &w.fetched);
      if (st == 0) {
        w.have_fetched = true;
        w.in_hand = &w.fetched;
      } else if (st == TBS_ST_NOT_FOUND) {
        if ((st = reread(w, cr, st)) != 0) return st;
        // Elevated by someone else meanwhile: nothing is left to elevate here.
        if (!copy) {
          *result = cr;
          return 0;
        }
        w.in_hand = w.reread_data;
      } else {
        imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_FROM_VIEW, w.host, w.path,
                   tbs_strerror(st));
        return st;
      }
    }
  } else {
    if (!copy) {
      *result = cr;
      return 0;
    }
    w.in_hand = w.record_data;
  }

  // The record in the target, if it holds one already.
  vob_cr_h_t found = 0;
  tbs_dbid_t found_view = 0;
  bool set_found = false;
  if (copy) {
    for (;;) {
      st = cr_get_crh_by_oid(target, w.oids, w.oid_count, &found);
      if (st == 0) {
        if (w.in_hand == nullptr) {
          *result = found;
          return 0;
        }
        if ((st = cr_get_view(target, found, &found_view)) != 0) return st;
        if (found_view == 0) {
          *result = found;
          return 0;
        }
        set_found = true;
        break;
      }
      if (st != TBS_ST_NOT_FOUND) return st;
      if (w.in_hand != nullptr) break;
      // A view-resident copy: the view must know the target refers to it.
      st = cr_add_ref_to_view_data(target, w.vh, w.oids, w.oid_count);
      if (st == 0) break;
      if (st != TBS_ST_NOT_FOUND) return st;
      if ((st = reread(w, cr, st)) != 0) return st;
      w.in_hand = w.reread_data;
    }
  }

  // The sub-records first, with the same flags.
  if (imsg_trace_wanted(kCrWCr.subsystem, 3)) {
    char first[64];
    imsg_print(IMSG_KIND_TRACE, _cr_vob_msg_table_adr(), CR_MSG_MUST_COPY,
               cr_w_oid_text(w.oids[0], first));
    if (w.sub_count > 0)
      imsg_print(IMSG_KIND_TRACE, _cr_vob_msg_table_adr(), CR_MSG_SUBS, w.sub_count);
    else
      imsg_print(IMSG_KIND_TRACE, _cr_vob_msg_table_adr(), CR_MSG_NO_SUBS);
  }
  if (w.sub_count >= 2) {
    (void)cr_collapse_sub_cr_array(&w.sub_count, w.subs);
    if (imsg_trace_wanted(kCrWCr.subsystem, 3))
      imsg_print(IMSG_KIND_TRACE, _cr_vob_msg_table_adr(), CR_MSG_COLLAPSED, w.sub_count);
  }
  w.target_subs.assign(size_t(w.sub_count), 0);
  for (int32_t i = 0; i < w.sub_count; ++i) {
    st = copy_elevate(src, w.subs[i], copy, elevate, caller_view, copy ? target : nullptr,
                      &w.target_subs[size_t(i)]);
    if (st != 0) {
      w.sub_failed = true;
      return st;
    }
  }

  if (copy) {
    if (!set_found) {
      // Another process may have made it meanwhile.  The lookup runs outside the creation's
      // transaction: an object without a record ends the transaction it is asked in.
      st = cr_get_crh_by_oid(target, w.oids, w.oid_count, &found);
      if (st == TBS_ST_NOT_FOUND) {
        const bool data = w.in_hand != nullptr;
        st = cr_create(target, data ? nullptr : w.host, data ? nullptr : w.path,
                       data ? nullptr : &w.uuid, w.in_hand, w.oids, w.oid_count,
                       w.target_subs.data(), w.sub_count, w.value1, w.value2, w.hashes,
                       w.hash_count, &found);
        if (st == TBS_ST_EEXIST) st = cr_get_crh_by_oid(target, w.oids, w.oid_count, &found);
      }
      if (st != 0) return st;
    } else {
      if ((st = cr_set_data(target, found, nullptr, nullptr, nullptr, w.in_hand)) != 0) return st;
      drop_view_ref(target, found_view, w);
    }
    *result = found;
    return 0;
  }

  // Elevation in place, when no one else has elevated the record meanwhile.
  {
    vob::logw::Trans t(src, kCrWCr.subsystem, kCopyName, kCrWCr.module);
    if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    tbs_dbid_t still = 0;
    if ((st = t.check(cr_get_view(src, cr, &still), __LINE__)) != 0) return st;
    const bool set = still != 0 && w.in_hand != nullptr;
    if (set &&
        (st = t.check(cr_set_data(src, cr, nullptr, nullptr, nullptr, w.in_hand), __LINE__)) != 0)
      return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    if (set) (void)cr_rm_ref_to_view_data(src, w.vh, w.oids, w.oid_count);
  }
  *result = cr;
  return 0;
}

tbs_status_t copy_elevate(vobh_t src, vob_cr_h_t cr, int copy, int elevate,
                          view_clnt_handle_t *caller_view, vobh_t target, vob_cr_h_t *result) {
  // The outermost call owns the visited table.
  std::unique_ptr<std::unordered_map<vob_cr_h_t, vob_cr_h_t>> owned;
  if (t_visited == nullptr) {
    owned = std::make_unique<std::unordered_map<vob_cr_h_t, vob_cr_h_t>>();
    t_visited = owned.get();
  }
  struct Release {
    std::unique_ptr<std::unordered_map<vob_cr_h_t, vob_cr_h_t>> &owned;
    ~Release() {
      if (owned != nullptr) t_visited = nullptr;
    }
  } release{owned};
  vob::trace_called(kCrWCr.subsystem, kCopyName);
  *result = 0;
  tbs_status_t st = 0;
  cl_rec_t rec;
  // A fault aborts the transaction of the VOB being written and passes on.
  vobh_t written = copy ? target : src;
  ks::pfm_protect(
      rec, 0,
      [&] {
        if (!VOB_CHECK_HANDLE(src, kCrWCr.module) ||
            (target != nullptr && !VOB_CHECK_HANDLE(target, kCrWCr.module))) {
          st = TBS_ST_ERROR;
          return;
        }
        if ((st = cr_w_refuse_in_trans(src, kCopyName, __LINE__)) != 0) return;
        if (target != nullptr && target != src &&
            (st = cr_w_refuse_in_trans(target, kCopyName, __LINE__)) != 0)
          return;
        bool c = copy != 0;
        const bool e = elevate != 0;
        if (c && target == src) {
          // A copy into its own VOB is the record itself.
          *result = cr;
          if (!e) return;
          c = false;
        }
        if ((!c && !e) || (c && target == nullptr)) {
          st = vob::objr::invalid(kCrWCr, kCopyName, __LINE__, TBS_ST_EINVAL);
          return;
        }
        if (auto it = t_visited->find(cr); it != t_visited->end()) {
          *result = it->second;
          return;
        }
        if (t_visited->size() >= kVisitedMax) t_visited->clear();
        (*t_visited)[cr] = 0;
        CrWork w;
        w.src = src;
        vob_cr_h_t got = 0;
        st = copy_elevate_body(w, cr, c, e, caller_view, target, &got);
        if (st != 0) {
          // A record that failed has no target handle to give a later sharer.
          t_visited->erase(cr);
          if (w.read) cr_w_report_failure(w);
          return;
        }
        if (imsg_trace_wanted(kCrWCr.subsystem, 3)) {
          char first[64];
          imsg_print(IMSG_KIND_TRACE, _cr_vob_msg_table_adr(), CR_MSG_DONE,
                     cr_w_oid_text(w.oids[0], first));
        }
        (*t_visited)[cr] = got;
        *result = got;
      },
      [&](int) {
        if (written != nullptr) (void)map_db_abort_trans_on_exception(written);
      });
  return st;
}

}  // namespace

extern "C" {

tbs_status_t cr_delete_stranded_crs(vobh_t v, tbs_dbid_t view, int32_t flag, int32_t *count) {
  static constexpr const char kName[] = "cr_delete_stranded_crs";
  vob::trace_called(kCrWCr.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kCrWCr.module)) return TBS_ST_ERROR;
  if (count != nullptr) *count = 0;
  int32_t deleted = 0;
  do {
    vob::logw::Trans t(v, kCrWCr.subsystem, kName, kCrWCr.module);
    tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    int32_t second = 0;
    deleted = 0;
    st = t.check_db(
        db_cr_delete_strands(t.dbh(), uint32_t(view), flag, kStrandBatch, &deleted, &second),
        __LINE__);
    if (st != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
    if (count != nullptr) *count += deleted;
  } while (deleted > 0);
  return 0;
}

tbs_status_t cr_delete_view_crs(vobh_t v, const tbs_uuid_t *view_uuid, tbs_dbid_t view) {
  static constexpr const char kName[] = "cr_delete_view_crs";
  vob::trace_called(kCrWCr.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kCrWCr.module)) return TBS_ST_ERROR;
  if (view_uuid == nullptr) return vob::objr::invalid(kCrWCr, kName, __LINE__, TBS_ST_ERROR);
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  char host[kHostSize] = "", gpath[kCrWPathSize] = "";
  if (st == 0)
    st = rgy_getinfo_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, view_uuid,
                             sizeof host, host, 0, nullptr, sizeof gpath, gpath, 0, nullptr);
  // A view the registry no longer knows is gone: nothing can still need its records.
  if (st == TBS_ST_NOT_FOUND) return remove_view_crs(v, view);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_REGISTRY);
    return cr_w_refused(st);
  }
  char text[64];
  (void)tbs_uuid_to_str(view_uuid, text);
  char local[kCrWPathSize] = "";
  const tbs_status_t object =
      rgy_getinfo_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, view_uuid, 0,
                          nullptr, sizeof local, local, 0, nullptr, 0, nullptr);
  if (object != 0)
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_NO_OBJECT_RECORD, text);
  // A registered view may still hold records the VOB shares: only a view that answers lets
  // them go.
  const bool here = host[0] != '\0' && fileutl_is_localhost(host) != 0;
  const char *host_path = object == 0 ? local : gpath;
  view_clnt_handle_t *handle = nullptr;
  st = view_get_handle_config(here && object == 0 ? local : gpath, host, host_path, view_uuid, 1,
                              &handle);
  if (handle != nullptr) view_free_handle(handle);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cr_vob_msg_table_adr(), CR_MSG_VIEW_UNAVAILABLE, text);
    return cr_w_refused(st);
  }
  // Without the object record the registry is inconsistent: keep the records and say so
  // with the lookup's status rather than report the refusal as success.
  if (object != 0) return cr_w_refused(object);
  return remove_view_crs(v, view);
}

tbs_status_t cr_add_ref_to_view_data(vobh_t v, view_clnt_handle_t *view, const tbs_oid_t *oids,
                                     int32_t count) {
  tbs_status_t st = ref_checks(v, "cr_add_ref_to_view_data", view, oids, count);
  tbs_oid_t replica{};
  if (st == 0) st = map_get_replica_oid(v, &replica);
  if (st != 0) return st;
  st = view_cr_add_vob_ref(view, as_uuids(oids), uint32_t(count), as_uuids(&replica));
  // A reference the view already holds is as good as a new one; a record the view no longer
  // has is the caller's to handle.
  if (st == 0 || st == TBS_ST_EEXIST) return 0;
  if (st != TBS_ST_NOT_FOUND) ref_failed(IMSG_KIND_ERROR, CR_MSG_ADD_REF, st, replica, oids);
  return st;
}

tbs_status_t cr_rm_ref_to_view_data(vobh_t v, view_clnt_handle_t *view, const tbs_oid_t *oids,
                                    int32_t count) {
  if (const tbs_status_t st = ref_checks(v, "cr_rm_ref_to_view_data", view, oids, count);
      st != 0)
    return st;
  // A replica id that cannot be read is sent as the null id; a reference left behind only
  // keeps the view's copy alive, so the caller's work is done in every case.
  tbs_oid_t replica{};
  (void)map_get_replica_oid(v, &replica);
  const tbs_status_t rm =
      view_cr_rm_vob_ref(view, as_uuids(oids), uint32_t(count), as_uuids(&replica));
  if (rm != 0 && rm != TBS_ST_EACCES)
    ref_failed(IMSG_KIND_WARNING, CR_MSG_RM_REF, rm, replica, oids);
  return 0;
}

tbs_status_t cr_copy_cr_elevate_data(vobh_t v, vob_cr_h_t cr, int copy, int elevate,
                                     view_clnt_handle_t *view, vobh_t target,
                                     vob_cr_h_t *target_cr) {
  vob_cr_h_t got = 0;
  const tbs_status_t st = copy_elevate(v, cr, copy, elevate, view, target, &got);
  if (target_cr != nullptr) *target_cr = st == 0 ? got : 0;
  return st;
}

tbs_status_t cr_copy_cr(vobh_t v, vob_cr_h_t cr, vobh_t target, vob_cr_h_t *target_cr) {
  vob::trace_called(kCrWCr.subsystem, "cr_copy_cr");
  return cr_copy_cr_elevate_data(v, cr, 1, 0, nullptr, target, target_cr);
}

tbs_status_t cr_elevate_cr_data(vobh_t v, vob_cr_h_t cr, view_clnt_handle_t *view) {
  vob::trace_called(kCrWCr.subsystem, "cr_elevate_cr_data");
  return cr_copy_cr_elevate_data(v, cr, 0, 1, view, nullptr, nullptr);
}

}  // extern "C"
