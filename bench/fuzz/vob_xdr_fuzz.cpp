// libFuzzer target of the configuration-record and VOB data-model filters, which decode what
// peers send: the first byte picks a filter, the rest is decoded into a cleared record, encoded
// again when it decoded, and freed.  One pick restores a compressed record from the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "tbs/tbs_cr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "tbs/vob_xdr_repl.h"

namespace {

// Filter and record type are template arguments, so each pair becomes a plain function with the
// one signature kTargets stores, and a filter paired with the wrong record type does not compile.
// Nothing here compares results: a refused decode is a normal outcome, and a finding shows only as
// a crash or a sanitizer report inside F.
template <class T, bool_t (*F)(XDR *, T *, ez_xdr_context_t)>
void run(const uint8_t *data, size_t size) {
  // The copy gives the stream a writable heap block of its own, because xdrmem_create takes a
  // non-const pointer and libFuzzer's input must not be changed.
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  XDR in;
  // The stream length is size, not bytes.size(), so the added zero is not part of what F can
  // decode. With an empty input the stream has length 0 and a valid address, and the first read of
  // a field fails.
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  // Records with texts in place are large: keep them off the stack.
  auto value = std::make_unique<T>();
  // XDR decoding allocates storage where it finds a null pointer and writes through a pointer that
  // is already set, so the record has to start as all zero bytes. The zeros also let the free
  // below skip members that a failed decode never reached. The cast to void * keeps the compiler
  // from warning when T is not a trivial type.
  memset(static_cast<void *>(value.get()), 0, sizeof(T));
  if (F(&in, value.get(), 0)) {
    // The output size follows the input: 10 bytes give a buffer of 296, and an empty input still
    // gets 256. It need not be enough for every record, because a memory stream refuses a write
    // past its end and F then returns false.
    std::vector<char> out(4 * size + 256);
    XDR enc;
    xdrmem_create(&enc, out.data(), u_int(out.size()), XDR_ENCODE);
    // The result is dropped on purpose, since running out of room is no error here. The call is
    // made to walk the decoded record, so that a count or pointer which decoding left inconsistent
    // is followed while the sanitizers watch.
    F(&enc, value.get(), 0);
  }
  // Freeing uses no stream data, so a zeroed XDR with just the operation set is enough, the same
  // way the library's xdr_free works.
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  // This runs after a failed decode too, because F may have allocated some members before it
  // reached the bad field. Keep it outside the if above, or each refused input would leak what was
  // allocated up to that point.
  F(&freeing, value.get(), 0);
}

// Has the same signature as the run instances so that it can sit in kTargets, but it goes through
// the record restoring call instead of a filter. It takes one more byte of its own after the one
// that picked it: input bytes 25, 4 and then ten more arrive here as size 11 with data[0] equal to
// 4.
void restore(const uint8_t *data, size_t size) {
  // An input made of the picking byte alone arrives with size 0, and both data[0] and size - 1
  // below need at least one byte.
  if (size < 1) return;
  std::vector<char> bytes(data + 1, data + size);
  // Keeps the pointer valid when no payload follows the first byte; the length passed below leaves
  // this byte out.
  bytes.push_back(0);
  // The remainder keeps the first member within 0 to 2, so a byte of 4 gives 1, and eleven bytes
  // in all give a length of 10. The record only borrows the vector's memory, so it must not be
  // handed to a freeing filter; the vector releases it when the function returns.
  tbs_cr_compressed_t compressed{data[0] % 3, size - 1, bytes.data()};
  tbs_cr_t cr;
  tbs_cr_compressed_to_cr(&compressed, &cr);
  tbs_cr_free_cr_xdr(&cr);
}

using Target = void (*)(const uint8_t *, size_t);

// The position in this table is what an input's first byte selects, so inserting, removing or
// moving an entry changes what saved inputs exercise; adding at the end disturbs them least.
// Entries whose type is a pointer start from a null pointer, which leaves the filter to allocate
// the record itself.
const Target kTargets[] = {
    // Configuration records.
    run<tbs_cr_t, xdr_tbs_cr_t>,
    run<tbs_cr_compressed_t, xdr_tbs_cr_compressed_t>,
    run<tbs_cr_compressed_t, xdr__tbs_cr_compressed_t>,
    run<tbs_cr_mfs_predef_t, xdr_tbs_cr_mfs_predef_t>,
    run<tbs_cr_mfs_predef_t, xdr__tbs_cr_mfs_predef_t>,
    run<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_t>,
    run<tbs_cr_fs_predef_t, xdr__tbs_cr_fs_predef_t>,
    run<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_v6_t>,
    run<tbs_cr_fs_predef_t, xdr__tbs_cr_fs_predef_v6_t>,
    run<tbs_cr_vob_desc_t, xdr_tbs_cr_vob_desc_t>,
    run<tbs_cr_vob_desc_t, xdr__tbs_cr_vob_desc_t>,
    run<tbs_cr_mfs_obj_desc_t, xdr_tbs_cr_mfs_obj_desc_t>,
    run<tbs_cr_mfs_obj_desc_t, xdr__tbs_cr_mfs_obj_desc_t>,
    run<tbs_cr_mfs_obj_desc_t, xdr_tbs_cr_mfs_obj_desc_v6_t>,
    run<tbs_cr_mfs_obj_desc_t, xdr__tbs_cr_mfs_obj_desc_v6_t>,
    run<tbs_cr_slinktext_rec_t, xdr_tbs_cr_slinktext_rec_t>,
    run<tbs_cr_slinktext_rec_t, xdr__tbs_cr_slinktext_rec_t>,
    run<tbs_cr_vob_desc_t *, xdr_tbs_cr_vob_desc_p_t>,
    run<tbs_cr_mfs_obj_desc_t *, xdr_tbs_cr_mfs_obj_desc_p_t>,
    run<tbs_cr_fs_predef_t *, xdr_tbs_cr_fs_predef_p_t>,
    run<tbs_cr_dep_hash_t, xdr_tbs_cr_dep_hash_t>,
    run<tbs_cr_flags_t, xdr_tbs_cr_flags_t>,
    run<tbs_cr_obj_flags_t, xdr_tbs_cr_obj_flags_t>,
    run<tbs_cr_ftype_t, xdr_tbs_cr_ftype_t>,
    run<tbs_cr_mtype_t, xdr_tbs_cr_mtype_t>,
    restore,
    // Events, values and types.
    run<vob_cr_h_t, xdr_vob_cr_h_t>,
    run<vob_view_info_h_t, xdr_vob_view_info_h_t>,
    run<vob_event_h_t, xdr_vob_event_h_t>,
    run<vob_wkobj_t, xdr_vob_wkobj_t>,
    run<vob_op_t, xdr_vob_op_t>,
    run<vob_evkind_t, xdr_vob_evkind_t>,
    run<vob_com_actn_t, xdr_vob_com_actn_t>,
    run<vob_event_order_key_t, xdr_vob_event_order_key_t>,
    run<vob_occurs_t, xdr_vob_occurs_t>,
    run<vob_vtype_t, xdr_vob_vtype_t>,
    run<vob_opvec_t, xdr_vob_opvec_t>,
    run<vob_opvec_t, xdr_vob_opvec_s>,
    run<vob_opvec_legacy_t, xdr_vob_opvec_legacy_t>,
    run<vob_event_info_t, xdr_vob_event_info_t>,
    run<vob_event_info_t, xdr_vob_event_info_s>,
    run<vob_event_legacy_info_t, xdr_vob_event_legacy_info_t>,
    run<vob_event_legacy_info_t, xdr_vob_event_legacy_info_s>,
    run<vob_event_long_info_t, xdr_vob_event_long_info_t>,
    run<vob_event_long_info_t, xdr_vob_event_long_info_s>,
    run<vob_event_legacy_long_info_t, xdr_vob_event_legacy_long_info_t>,
    run<vob_event_legacy_long_info_t, xdr_vob_event_legacy_long_info_s>,
    run<vob_value_t, xdr_vob_value_t>,
    run<vob_value_t, xdr_vob_value_s>,
    run<vob_attype_vinfo_t, xdr_vob_attype_vinfo_t>,
    run<vob_attype_vinfo_t, xdr_vob_attype_vinfo_s>,
    run<vob_trtype_kind_t, xdr_vob_trtype_kind_t>,
    run<vob_trtype_obj_kind_t, xdr_vob_trtype_obj_kind_t>,
    run<vob_trtype_obj_kind_t, xdr_vob_trtype_obj_kind_s>,
    run<vob_trtype_action_kind_t, xdr_vob_trtype_action_kind_t>,
    run<vob_trtype_action_t, xdr_vob_trtype_action_t>,
    run<vob_trtype_action_t, xdr_vob_trtype_action_s>,
    run<vob_trtype_restriction_t, xdr_vob_trtype_restriction_t>,
    run<vob_trtype_restriction_t, xdr_vob_trtype_restriction_s>,
    run<vob_trtype_info_t, xdr_vob_trtype_info_t>,
    run<vob_trtype_info_t, xdr_vob_trtype_info_s>,
    run<vob_trtype_legacy_info_t, xdr_vob_trtype_legacy_info_t>,
    // Checkouts, storage, locks and access.
    run<vob_ckout_info_t, xdr_vob_ckout_info_t>,
    run<vob_ckout_info_t, xdr_vob_ckout_info_s>,
    run<vob_cltxt_info_t, xdr_vob_cltxt_info_t>,
    run<vob_cltxt_info_t, xdr_vob_cltxt_info_s>,
    run<vob_poolkind_t, xdr_vob_poolkind_t>,
    run<vob_pool_info_t, xdr_vob_pool_info_t>,
    run<vob_pool_info_t, xdr_vob_pool_info_s>,
    run<vob_do_container_info_t, xdr_vob_do_container_info_t>,
    run<vob_do_container_info_t, xdr_vob_do_container_info_s>,
    run<vob_lock_kind_t, xdr_vob_lock_kind_t>,
    run<vob_lock_info_t, xdr_vob_lock_info_t>,
    run<vob_lock_info_t, xdr_vob_lock_info_s>,
    run<vob_eacl_info_t, xdr_vob_eacl_info_t>,
    run<vob_actype_info_t, xdr_vob_actype_info_t>,
    run<vob_query_kind_t, xdr_vob_query_kind_t>,
    run<vob_globalness_t, xdr_vob_globalness_t>,
    run<vob_namegen_rule_t, xdr_vob_namegen_rule_t>,
    // Activities, project model and users.
    run<vob_sched_priority_t, xdr_vob_sched_priority_t>,
    run<vob_activity_info_flag_t, xdr_vob_activity_info_flag_t>,
    run<vob_act_update_t, xdr_vob_act_update_t>,
    run<vob_act_fetch_t, xdr_vob_act_fetch_t>,
    run<vob_timeline_kind_t, xdr_vob_timeline_kind_t>,
    run<vob_cset_ent_kind_t, xdr_vob_cset_ent_kind_t>,
    run<vob_image_kind_t, xdr_vob_image_kind_t>,
    run<vob_user_update_t, xdr_vob_user_update_t>,
    run<vob_config_kind_t, xdr_vob_config_kind_t>,
    run<vob_chkpnt_update_t, xdr_vob_chkpnt_update_t>,
    run<vob_domain_info_t, xdr_vob_domain_info_t>,
    run<vob_sfm_folder_info_t, xdr_vob_sfm_folder_info_t>,
    run<vob_sfm_timeline_info_t, xdr_vob_sfm_timeline_info_t>,
    run<vob_activity_info_t, xdr_vob_activity_info_t>,
    run<vob_timeline_t, xdr_vob_timeline_t>,
    run<vob_baseline_t, xdr_vob_baseline_t>,
    run<vob_sfm_activity_cset_t, xdr_vob_sfm_activity_cset_t>,
    run<vob_checkpoint_cset_list_t, xdr_vob_checkpoint_cset_list_t>,
    run<vob_checkpoint_info_t, xdr_vob_checkpoint_info_t>,
    run<vob_user_info_t, xdr_vob_user_info_t>,
    run<vob_sfm_activity_info_t, xdr_vob_sfm_activity_info_t>,
    run<vob_sfm_project_info_t, xdr_vob_sfm_project_info_t>,
    run<vob_sfm_stream_info_t, xdr_vob_sfm_stream_info_t>,
    run<vob_sfm_baseline_info_t, xdr_vob_sfm_baseline_info_t>,
    run<vob_sfm_view_assoc_t, xdr_vob_sfm_view_assoc_t>,
    run<vob_sfm_activity_modcount_t, xdr_vob_sfm_activity_modcount_t>,
    // Replication and the operation log.
    run<vob_option_t, xdr_vob_option_t>,
    run<vob_stg_items_t, xdr_vob_stg_items_t>,
    run<vob_stg_path_status_t, xdr_vob_stg_path_status_t>,
    run<vob_cache_actn_t, xdr_vob_cache_actn_t>,
    run<vob_oplog_id_t, xdr_vob_oplog_id_t>,
    run<vob_oplog_order_t, xdr_vob_oplog_order_t>,
    run<vob_oplog_op_t, xdr_vob_oplog_op_t>,
    run<vob_master_kind_t, xdr_vob_master_kind_t>,
    run<vob_td_preserve_t, xdr_vob_td_preserve_t>,
    run<vob_filter_entry_kind_t, xdr_vob_filter_entry_kind_t>,
    run<vob_oplog_subcr_kind_t, xdr_vob_oplog_subcr_kind_t>,
    run<vob_replica_info_v2_t, xdr_vob_replica_info_v2_t>,
    run<vob_filter_entry_t, xdr_vob_filter_entry_t>,
    run<vob_filter_entry_t, xdr_vob_filter_entry_s>,
    run<vob_rptype_info_t, xdr_vob_rptype_info_t>,
    run<vob_rptype_info_t, xdr_vob_rptype_info_s>,
    run<vob_replica_info_t, xdr_vob_replica_info_t>,
    run<vob_replica_info_t, xdr_vob_replica_info_s>,
    run<vob_epoch_row_entry_t, xdr_vob_epoch_row_entry_t>,
    run<vob_epoch_row_entry_t, xdr_vob_epoch_row_entry_s>,
    run<vob_oplog_cr_t, xdr_vob_oplog_cr_t>,
    run<vob_oplog_cr_t, xdr_vob_oplog_cr_s>,
    run<vob_oplog_subcr_t, xdr_vob_oplog_subcr_t>,
    run<vob_oplog_subcr_t, xdr_vob_oplog_subcr_s>,
    run<vob_oplog_ent_t, xdr_vob_oplog_ent_t>,
    run<vob_oplog_ent_t, xdr_vob_oplog_ent_s>,
    // Feature levels, mastership, tasks and enforcement.
    run<vob_feature_level_t, xdr_vob_feature_level_t>,
    run<vob_mergetype_t, xdr_vob_mergetype_t>,
    run<vob_acl_enforced_t, xdr_vob_acl_enforced_t>,
    run<vob_task_type_t, xdr_vob_task_type_t>,
    run<vob_evil_twin_enforcement_t, xdr_vob_evil_twin_enforcement_t>,
    run<vob_mtype_class_t, xdr_vob_mtype_class_t>,
    run<vob_obj_rfm_blockers_t, xdr_vob_obj_rfm_blockers_t>,
    run<vob_task_info_t, xdr_vob_task_info_t>,
    run<vob_evil_twin_info_t, xdr_vob_evil_twin_info_t>,
    // Process definitions.
    run<vob_procdef_op_t, xdr_vob_procdef_op_t>,
    run<vob_procdef_exec_type_t, xdr_vob_procdef_exec_type_t>,
    run<vob_procdef_pvar_type_t, xdr_vob_procdef_pvar_type_t>,
    run<vob_procdef_orig_act_flags_t, xdr_vob_procdef_orig_act_flags_t>,
    run<vob_procdef_item_sel_t, xdr_vob_procdef_item_sel_t>,
    run<vob_procdef_action_t, xdr_vob_procdef_action_t>,
    run<vob_procdef_subr_library_t, xdr_vob_procdef_subr_library_t>,
    run<vob_procdef_rule_desc_t, xdr_vob_procdef_rule_desc_t>,
    run<vob_procdef_rec_t, xdr_vob_procdef_rec_t>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Without a first byte there is nothing to pick with, and size - 1 below would wrap round to a
  // huge length.
  if (size == 0) return 0;
  // Taken from the array itself, so a new entry is reachable without further edits as long as the
  // table holds no more than 256, the number of values one byte has.
  constexpr size_t kCount = sizeof kTargets / sizeof kTargets[0];
  // With 149 entries, a byte of 25 picks restore, and so does 174, because 174 % 149 is 25. Bytes
  // from 149 up wrap to the start of the table, so entries 0 to 106 have two byte values each and
  // the later ones have one.
  kTargets[data[0] % kCount](data + 1, size - 1);
  return 0;
}
