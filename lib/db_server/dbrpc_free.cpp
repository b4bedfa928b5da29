// The release of what the stubs hand over: a record's memory through the free direction of
// its filter, an array's records one by one.  Every routine takes the database handle first
// (it is not used) and returns 0; the records themselves stay the caller's.
#include "db_server/dbrpc.h"

#include "stubrt/ez_xdr.h"

extern "C" {

// Releases records type by type: a routine with a single record tests the pointer and passes the
// record to xdr_ez_free with the XDR filter of its type, and the two with arrays do the same
// element by element. A null pointer is accepted and changes nothing. No routine keeps state or
// reports a failure, so they can be called in any order, but a record must be complete or zeroed,
// because the filter follows the pointers it finds in it.
int db_event_free(db_db_h_t, vob_event_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_event_info_t, 0);
  return 0;
}

// The legacy event is a type of its own and needs its own filter; a filter for another layout
// would read the wrong fields as pointers.
int db_event_legacy_free(db_db_h_t, vob_event_legacy_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_event_legacy_info_t, 0);
  return 0;
}

int db_trtype_free_info(db_db_h_t, vob_trtype_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_trtype_info_t, 0);
  return 0;
}

int db_trtype_legacy_free_info(db_db_h_t, vob_trtype_legacy_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_trtype_legacy_info_t, 0);
  return 0;
}

int db_pool_free_info(db_db_h_t, vob_pool_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_pool_info_t, 0);
  return 0;
}

int db_free_lock_info(db_db_h_t, vob_lock_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_lock_info_t, 0);
  return 0;
}

int db_rptype_free_info(db_db_h_t, vob_rptype_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_rptype_info_t, 0);
  return 0;
}

int db_replica_free_info(db_db_h_t, vob_replica_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_replica_info_t, 0);
  return 0;
}

int db_actype_free_info(db_db_h_t, vob_actype_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_actype_info_t, 0);
  return 0;
}

int db_activity_free_info(db_db_h_t, vob_activity_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_activity_info_t, 0);
  return 0;
}

int db_user_free_info(db_db_h_t, vob_user_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_user_info_t, 0);
  return 0;
}

int db_domain_free_info(db_db_h_t, vob_domain_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_domain_info_t, 0);
  return 0;
}

int db_checkpoint_free_info(db_db_h_t, vob_checkpoint_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_checkpoint_info_t, 0);
  return 0;
}

// The entries and their ACLs hang from this one record, so the outer filter is enough and no loop
// is needed here.
int db_policy_free_data(db_db_h_t, db_policy_data_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_db_policy_data_t, 0);
  return 0;
}

int db_rolemap_free_data(db_db_h_t, db_rolemap_data_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_db_rolemap_data_t, 0);
  return 0;
}

// An effective ACL is delivered in the same record type as a policy, hence the policy filter.
int db_effective_acl_free_data(db_db_h_t, db_policy_data_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_db_policy_data_t, 0);
  return 0;
}

int db_sfm_activity_free_info(db_db_h_t, vob_sfm_activity_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_sfm_activity_info_t, 0);
  return 0;
}

int db_sfm_baseline_free_info(db_db_h_t, vob_sfm_baseline_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_sfm_baseline_info_t, 0);
  return 0;
}

int db_sfm_stream_free_info(db_db_h_t, vob_sfm_stream_info_t *record) {
  if (record != nullptr) xdr_ez_free(record, xdr_vob_sfm_stream_info_t, 0);
  return 0;
}

int db_oplog_free_entries(db_db_h_t, db_oplog_entry_t *entries, int32_t number) {
  // The null test sits in the loop condition, so a null array with a number of 5 ends before the
  // first element, as does a number of zero or less.
  for (int32_t i = 0; entries != nullptr && i < number; ++i)
    xdr_ez_free(&entries[i], xdr_db_oplog_entry_t, 0);
  return 0;
}

// The number comes before the array here.
int db_obj_free_tasks(db_db_h_t, int32_t number, vob_task_info_t *entries) {
  // The number must be the count of filled elements: with 3, elements 0 to 2 go through the filter
  // and the array itself is not released.
  for (int32_t i = 0; entries != nullptr && i < number; ++i)
    xdr_ez_free(&entries[i], xdr_vob_task_info_t, 0);
  return 0;
}

// Takes the same records in the same argument order as db_obj_free_tasks, so a change there holds
// for both.
int db_task_free_tasks(db_db_h_t handle, int32_t number, vob_task_info_t *entries) {
  return db_obj_free_tasks(handle, number, entries);
}

}  // extern "C"
