// Storage containers of the elements a role map protects: checking, before a role map or
// policy changes, that the element effective ACL it would give fits the file system of every
// source and cleartext pool, and reprotecting, after such a change is committed, the
// containers of every element the role map protects.  Both talk to the vob server between
// database transactions.
#include <cstdlib>
#include <cstring>

#include "ks/pfm.h"
#include "ks/stg.h"
#include "map_priv.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/access/policy.h"
#include "vob/access/rolemap.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj_prot_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/utl_enum.h"
#include "vob/session/vobsvr.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"

namespace {


constexpr const char kRolemapContWFacility[] = "vob/rolemap";
constexpr const char kRolemapContWModule[] = "rolemap_cont_w";

// Indexes of the general table ("vob").
constexpr int kRolemapContWVobInTrans = 16;
// Indexes of the role-map module's table.
constexpr int kMsgProcessed = 10;
constexpr int kMsgPoolRefused = 11;

constexpr vob_mtype_t kRolemapContWMtFileElem = 5;
constexpr int32_t kEnforced = 2;
constexpr int32_t kRolemapContWAclLevel = 8;
constexpr int32_t kRolemapContWBatch = 30;
constexpr int32_t kProgressEvery = 500;
constexpr size_t kRolemapContWNameSize = 256;
constexpr size_t kScratchArea = 1024;
constexpr vob_poolkind_t kPoolKinds[] = {1, 3};  // source and cleartext pools
constexpr char kUnknownRolemap[] = "<<unknown rolemap>>";
// A snapshot of database ids and containers only.
constexpr uint32_t kContainersOnly = ELEM_INFO_NO_BRANCH_OIDS | ELEM_INFO_NO_BRANCH_LINKS |
                                     ELEM_INFO_NO_VER_OIDS | ELEM_INFO_NO_VER_NUMS;

const imsg_msg_table_t *rolemap_cont_w_table() { return _rolemap_vob_msg_table_adr(); }

// Container work runs between transactions: an open one is refused.
bool rolemap_cont_w_in_transaction(vobh_t vobh, const char *routine, int line) {
  if (map_db_trans_in_progress(vobh) == 0) return false;
  tbs_log_int_error(kRolemapContWFacility, vob::vob_table(), kRolemapContWVobInTrans,
                    kRolemapContWModule, line, nullptr, routine);
  return true;
}

// The element ACL of an effective-ACL record: its entry for elements, or NULL.
tbs_sid_acl_h_t rolemap_cont_w_element_acl(const vob_eacl_info_t &info) {
  for (int32_t i = 0; i < info.count && i < VOB_EACL_ENTRIES; ++i)
    if (info.entry[i].mtype == kRolemapContWMtFileElem) return info.entry[i].acl;
  return nullptr;
}

// What a check of the pools holds, freed on every way out.
struct CheckHold {
  vobh_t vobh = nullptr;
  vob_policy_info_t read{};
  bool have_read = false;
  tbs_sid_acl_h_t effective = nullptr;
  stg_area_t area = nullptr;
  bool vobsvr = false;
  ~CheckHold() {
    if (vobsvr) (void)map_vobsvr_free_handle(vobh);
    if (effective != nullptr) tbs_sid_acl_free(&effective);
    if (have_read) (void)policy_free_info(&read);
    if (area != nullptr) stg_delete_area(&area);
  }
};

// The parts of a reprotection that outlive a step, released by the run's end or by a fault.
struct ReprotectHold {
  vobh_t vobh = nullptr;
  bool vobsvr = false;
  bool suspended = false;
  pool_prot_batch_t *batch = nullptr;
  vob_eacl_info_t eacl{};
  elem_info_t *info = nullptr;
  ob_cursor_t *cursor = nullptr;

  // The failure path: the batch is dropped, the walk closed.
  void abandon() {
    obj_containers_abort(&batch);
    if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  }
  void release() {
    (void)elem_info_free(&info);
    if (vobsvr) (void)map_vobsvr_free_handle(vobh);
    vobsvr = false;
    if (suspended) {
      suspended = false;
      pfm_inhibit();
      pfm_enable_suspend();
      pfm_enable();
    }
    rolemap_effective_acl_free_info(&eacl);
  }
};

void rolemap_cont_w_progress(int32_t count, const char *name) {
  imsg_print(IMSG_KIND_OK, rolemap_cont_w_table(), kMsgProcessed, int(count), name);
}

// One element: its snapshot of the main branch read in a transaction of its own, then its
// containers added to the batch.
tbs_status_t reprotect_one(vobh_t vobh, tbs_dbid_t element, const vob_eacl_obj_mappable_t &acl,
                           ReprotectHold &h) {
  static constexpr const char kName[] = "rolemap_reprotect_containers";
  {
    vob::logw::Trans t(vobh, kRolemapContWFacility, kName, kRolemapContWModule);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    tbs_dbid_t main = 0;
    if ((st = t.check(elem_get_main_branch(vobh, element, &main), __LINE__)) != 0) return st;
    st = t.check(elem_get_elem_info(vobh, element, kContainersOnly, &main, 1, nullptr, 0, 1,
                                    &h.info),
                 __LINE__);
    if (st != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  const tbs_status_t st = obj_reprotect_containers(vobh, element, &acl, h.info, 0, &h.batch);
  (void)elem_info_free(&h.info);
  return st;
}

tbs_status_t reprotect_run(vobh_t vobh, tbs_dbid_t rolemap, ReprotectHold &h) {
  static constexpr const char kName[] = "rolemap_reprotect_containers";
  if (rolemap_cont_w_in_transaction(vobh, kName, __LINE__)) return TBS_ST_ERROR;
  int32_t level = 0, enforcement = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st == 0 && level >= kRolemapContWAclLevel) st = map_get_acl_enforcement(vobh, &enforcement);
  if (st != 0) return st;
  if (level < kRolemapContWAclLevel || enforcement != kEnforced) return 0;

  // The run holds the fault manager's inhibit suspension, and the server does no other
  // container work meanwhile.
  pfm_inhibit();
  pfm_inhibit_suspend();
  h.suspended = true;
  pfm_enable();
  vobsvr_handle_t *server = nullptr;
  if ((st = map_get_vobsvrh_proto(vobh, MAP_VOBSVR_TCP, 1, &server)) != 0) return st;
  h.vobsvr = true;

  char name[kRolemapContWNameSize] = "";
  st = map_obj_get_name(vobh, rolemap, sizeof name, name);
  if (st == TBS_ST_NOT_FOUND) {
    std::strncpy(name, kUnknownRolemap, sizeof name - 1);
  } else if (st != 0) {
    return st;
  }
  tbs_dbid_t eacl = 0;
  {
    vob::logw::Trans t(vobh, kRolemapContWFacility, kName, kRolemapContWModule);
    if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = t.check(rolemap_get_eacl(vobh, rolemap, &eacl), __LINE__)) != 0) return st;
    const vob_mtype_t element = kRolemapContWMtFileElem;
    st = t.check(rolemap_get_effective_acl_info(vobh, rolemap, nullptr, &element, nullptr, 1,
                                                &h.eacl, nullptr, nullptr),
                 __LINE__);
    if (st != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
  acl.kind = kRolemapContWMtFileElem;
  acl.acl = rolemap_cont_w_element_acl(h.eacl);
  // A policy without an element ACL leaves the containers as they are.
  if (acl.acl == nullptr) return 0;
  if ((st = policy_get_fs_read_perm(kRolemapContWMtFileElem, &acl.perms)) != 0) return st;

  bool missing = false;
  int32_t count = 0;
  do {
    tbs_dbid_t objs[kRolemapContWBatch] = {};
    int32_t got = 0;
    if ((st = rolemap_next_objs(vobh, eacl, kRolemapContWMtFileElem, &h.cursor, kRolemapContWBatch,
                                objs, &got)) != 0)
      return st;
    for (int32_t i = 0; i < got; ++i) {
      ++count;
      st = reprotect_one(vobh, objs[i], acl, h);
      if (st == TBS_ST_ENOENT) {
        missing = true;  // a container is gone; the others are still done
      } else if (st != 0) {
        return st;
      }
      if (count % kProgressEvery == 0) rolemap_cont_w_progress(count, name);
    }
  } while (h.cursor != nullptr);
  st = obj_containers_finalize(&h.batch);
  if (st == TBS_ST_ENOENT) {
    missing = true;
  } else if (st != 0) {
    return st;
  }
  if (count % kProgressEvery != 0) rolemap_cont_w_progress(count, name);
  return missing ? TBS_ST_ENOENT : 0;
}

}  // namespace

extern "C" {

tbs_status_t rolemap_check_fs_acls_info(vobh_t vobh, const vob_rolemap_info_t *proposed,
                                        tbs_dbid_t policy, const vob_policy_info_t *acls) {
  static constexpr const char kName[] = "rolemap_check_fs_acls_info";
  vob::trace_called(kRolemapContWFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kRolemapContWModule)) return TBS_ST_ERROR;
  if (proposed == nullptr || (acls == nullptr && policy == 0))
    return vob::logw::invalid(kName, kRolemapContWModule, __LINE__);
  if (rolemap_cont_w_in_transaction(vobh, kName, __LINE__)) return TBS_ST_ERROR;
  CheckHold h;
  h.vobh = vobh;
  int32_t count = 0;
  char **pnames = nullptr;
  {
    vob::logw::Trans t(vobh, kRolemapContWFacility, kName, kRolemapContWModule);
    tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
    if (st != 0) return st;
    if (acls == nullptr) {
      if ((st = t.check(policy_get_info(vobh, policy, 0, &h.read), __LINE__)) != 0) return st;
      h.have_read = true;
      acls = &h.read;
    }
    const vob_policy_acl_list_t list{acls->count,
                                     const_cast<vob_oplog_policy_acl_t *>(acls->entries)};
    const vob_oplog_policy_acl_t *slot = nullptr;
    // Without an element ACL there is nothing the pools could refuse.
    if (utl_get_obj_acl_from_policy_info(kRolemapContWMtFileElem, &list, &slot) != 0 ||
        slot->acl == nullptr)
      return t.end(__LINE__);
    st = t.check(tbs_rolemap_acl_generate_effective_acl(slot->acl, proposed->bindings,
                                                         &h.effective),
                 __LINE__);
    if (st != 0) return st;
    h.area = stg_create_area(kScratchArea);
    st = t.check(map_get_all_pools_pnames(vobh, h.area, 2, kPoolKinds, &count, &pnames),
                 __LINE__);
    if (st != 0) return st;
    if ((st = t.end(__LINE__)) != 0) return st;
  }
  vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
  acl.kind = kRolemapContWMtFileElem;
  acl.acl = h.effective;
  tbs_status_t st = policy_get_fs_read_perm(kRolemapContWMtFileElem, &acl.perms);
  if (st != 0) return st;
  vobsvr_handle_t *server = nullptr;
  if ((st = map_get_vobsvrh_proto(vobh, MAP_VOBSVR_TCP, 0, &server)) != 0) return st;
  h.vobsvr = true;
  for (int32_t i = 0; i < count; ++i) {
    int32_t answer = 0;
    if ((st = vobsvr_check_fs_acls(server, pnames[i], &acl, &answer)) != 0) return st;
    if (answer != 0) {
      imsg_print(IMSG_KIND_ERROR, rolemap_cont_w_table(), kMsgPoolRefused, pnames[i],
                 tbs_strerror(answer));
      return answer;
    }
  }
  return 0;
}

tbs_status_t rolemap_reprotect_containers(vobh_t vobh, tbs_dbid_t rolemap) {
  vob::trace_called(kRolemapContWFacility, "rolemap_reprotect_containers");
  if (!VOB_CHECK_HANDLE(vobh, kRolemapContWModule)) return TBS_ST_ERROR;
  ReprotectHold h;
  h.vobh = vobh;
  tbs_status_t st = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        st = reprotect_run(vobh, rolemap, h);
        if (st != 0 && st != TBS_ST_ENOENT) h.abandon();
        h.release();
      },
      [&](int) {
        // A fault: drop what the run holds, abort what is open, pass the fault on.  The fault
        // manager has already brought the suspension back to where the frame found it.
        h.suspended = false;
        h.abandon();
        h.release();
        (void)map_db_abort_trans_on_exception(vobh);
      });
  return st;
}

}  // extern "C"
