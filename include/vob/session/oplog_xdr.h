/*
 * The payload of an operation-log entry: the operation kind and that kind's record, and the
 * calls that turn a payload into its XDR bytes and back.  Stored logs and every replica share
 * this form, so a kind's number and the order of its record's fields never change; a changed
 * record takes a new kind number and the old number keeps its record.
 *
 * The records are written once, as one table per family below (a kind, the record it carries,
 * the record's fields in wire order, each with its shape); the record types, the union and the
 * codec all come from these tables.  Field shapes and their wire forms:
 *   OID, UUID          tbs_oid_t, tbs_uuid_t (four words)
 *   STR                char *, a string whose NULL travels as length -1
 *   BOOL, I32, U32     tbs_boolean_t, int32_t, uint32_t (one word)
 *   TIME               time_t as one signed word (outside that range it cannot be encoded)
 *   TIMEVAL            tbs_timeval_t, seconds then microseconds
 *   FSTAT, FSTAT_DB    tbs_fstat_t, tbs_fstat_db_t
 *   VINFO, VALUE       vob_attype_vinfo_t, vob_value_t
 *   SID_ACL, ROLEMAP_ACL  tbs_sid_acl_h_t, tbs_rolemap_acl_h_t (NULL allowed)
 *   enumerations       their vob_*_t type, one word
 *   OPT_*              a pointer to one record (NULL for none): a presence word, then the record
 * F names a field the operation-log dump prints under its name, P one it prints without a
 * name.  L and Q are lists (named and unnamed): a pointer to the elements, whose number is the
 * count field named third, which precedes the list in the record; on the wire each list sends
 * its own length word, then its elements.  Decoding refuses a length word that differs from
 * the count (a record whose count claims more elements than its list holds cannot be freed
 * safely) and a negative signed count.
 *
 * Defaults for this header: statuses are tbs_status_t; pointer arguments are non-NULL unless
 * a function says otherwise.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_OPLOG_XDR_H
#define VOB_SESSION_OPLOG_XDR_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "tbs/vob_xdr_repl.h"

/* Each table macro takes six macro names (REC, KIND, F, P, L, Q) and applies them to its rows, so
   the macros passed in decide what code comes out. With the type macros, REC(rmreplica,
   F(replica_oid, OID) F(force, BOOL)) becomes a struct holding tbs_oid_t replica_oid and
   tbs_boolean_t force. Row order matters for types: a KIND row needs its record declared by an
   earlier REC, as kind 187 needs rmactivity_v3 from the row before kind 116, and the sub-record
   table expands first because list fields in the other tables point to its types. */
QL_BEGIN_DECLS

/* --- Operation kinds --- */

#define VOB_OPLOG_OP_NULL 0 /* never stored */
#define VOB_OPLOG_OP_MAX 215 /* the highest kind; 15 codes below it have no record */

/* --- Shapes: the C type of each field shape --- */

#define VOB_OPLOG_T_OID tbs_oid_t
#define VOB_OPLOG_T_UUID tbs_uuid_t
#define VOB_OPLOG_T_STR char *
#define VOB_OPLOG_T_BOOL tbs_boolean_t
#define VOB_OPLOG_T_I32 int32_t
#define VOB_OPLOG_T_U32 uint32_t
#define VOB_OPLOG_T_OPLOG_ID vob_oplog_id_t
#define VOB_OPLOG_T_TIME time_t
#define VOB_OPLOG_T_TIMEVAL tbs_timeval_t
#define VOB_OPLOG_T_FSTAT tbs_fstat_t
#define VOB_OPLOG_T_FSTAT_DB tbs_fstat_db_t
#define VOB_OPLOG_T_VINFO vob_attype_vinfo_t
#define VOB_OPLOG_T_VALUE vob_value_t
#define VOB_OPLOG_T_SID_ACL tbs_sid_acl_h_t
#define VOB_OPLOG_T_ROLEMAP_ACL tbs_rolemap_acl_h_t
#define VOB_OPLOG_T_OCCURS vob_occurs_t
#define VOB_OPLOG_T_MASTER_KIND vob_master_kind_t
#define VOB_OPLOG_T_GLOBALNESS vob_globalness_t
#define VOB_OPLOG_T_MTYPE vob_mtype_t
#define VOB_OPLOG_T_MERGETYPE vob_mergetype_t
#define VOB_OPLOG_T_LOCK_KIND vob_lock_kind_t
#define VOB_OPLOG_T_EVKIND vob_evkind_t
#define VOB_OPLOG_T_FLEVEL vob_feature_level_t
#define VOB_OPLOG_T_WKOBJ vob_wkobj_t
#define VOB_OPLOG_T_PRESERVE vob_td_preserve_t
#define VOB_OPLOG_T_NAMEGEN vob_namegen_rule_t
#define VOB_OPLOG_T_PRIORITY vob_sched_priority_t
#define VOB_OPLOG_T_ACT_UPDATE vob_act_update_t
#define VOB_OPLOG_T_CONFIG_KIND vob_config_kind_t
#define VOB_OPLOG_T_CHKPNT_UPDATE vob_chkpnt_update_t
#define VOB_OPLOG_T_USER_UPDATE vob_user_update_t
#define VOB_OPLOG_T_CSET_KIND vob_cset_ent_kind_t
#define VOB_OPLOG_T_EVIL_TWIN vob_evil_twin_enforcement_t
#define VOB_OPLOG_T_ACL_ENFORCED vob_acl_enforced_t
#define VOB_OPLOG_T_FILTER_KIND vob_filter_entry_kind_t
#define VOB_OPLOG_T_OPT_REPLICA_INFO vob_replica_info_t *
#define VOB_OPLOG_T_OPT_REPLICA_INFO_V2 vob_replica_info_v2_t *
#define VOB_OPLOG_T_OPT_PROCDEF vob_procdef_rec_t *
#define VOB_OPLOG_T_OPT_IDENTITY vob_oplog_identity_t *
#define VOB_OPLOG_T_EPOCH vob_oplog_epoch_pair_t
#define VOB_OPLOG_T_FILTER_ENT vob_oplog_filter_entry_t
#define VOB_OPLOG_T_IDENTITY vob_oplog_identity_t
#define VOB_OPLOG_T_POLICY_ACL vob_oplog_policy_acl_t

/* --- The tables ---
 * REC(record, fields) defines vob_oplog_<record>_t; KIND(number, arm, record, base name,
 * version suffix) makes `arm` the union member of that kind, of type vob_oplog_<arm>_t (the
 * record's type).  The base name and suffix name the kind (utl_oplog_op_to_str). */

/* Sub-records of the lists and optional records. */
#define VOB_OPLOG_SUB_TABLE(REC, KIND, F, P, L, Q) \
  REC(epoch_pair, F(replica_oid, OID) \
          P(oplog_id, OPLOG_ID)) \
  REC(filter_entry, F(filter, FILTER_KIND) \
          F(obj_oid, OID)) \
  REC(identity, F(domain_oid, OID) \
          F(login_name, STR) \
          F(identity, STR)) \
  REC(policy_acl, P(mtype, MTYPE) \
          P(acl, SID_ACL))

/* Replicas, types, feature levels, well-known objects, policies, role maps and protection. */
#define VOB_OPLOG_TYPES_TABLE(REC, KIND, F, P, L, Q) \
  REC(mkreplica_v2, F(replica_oid, OID) \
          F(name_p, STR) \
          F(rptype_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO_V2) \
          F(preserve, BOOL) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count)) \
  KIND(1, mkreplica_v2, mkreplica_v2, mkreplica, V2) \
  REC(rmreplica_v2, F(replica_oid, OID)) \
  KIND(2, rmreplica_v2, rmreplica_v2, rmreplica, V2) \
  REC(modreplica_v2, F(replica_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO_V2) \
          F(preserve, BOOL)) \
  KIND(3, modreplica_v2, modreplica_v2, modreplica, V2) \
  REC(rnreplica_v2, F(replica_oid, OID) \
          F(name_p, STR)) \
  KIND(4, rnreplica_v2, rnreplica_v2, rnreplica, V2) \
  REC(mkattype_v2, F(attype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND)) \
  KIND(5, mkattype_v2, mkattype_v2, mkattype, V2) \
  REC(rmtype, F(type_oid, OID)) \
  KIND(6, rmattype, rmtype, rmattype, NONE) \
  KIND(10, rmbrtype, rmtype, rmbrtype, NONE) \
  KIND(14, rmeltype, rmtype, rmeltype, NONE) \
  KIND(18, rmhltype, rmtype, rmhltype, NONE) \
  KIND(22, rmlbtype, rmtype, rmlbtype, NONE) \
  KIND(26, rmrptype, rmtype, rmrptype, NONE) \
  KIND(93, rmactype, rmtype, rmactype, NONE) \
  KIND(105, rmsttype, rmtype, rmsttype, NONE) \
  REC(rmall_of_type, F(type_oid, OID)) \
  KIND(7, rmall_of_attype_v2, rmall_of_type, rmall_of_attype, V2) \
  KIND(11, rmall_of_brtype_v2, rmall_of_type, rmall_of_brtype, V2) \
  KIND(15, rmall_of_eltype_v2, rmall_of_type, rmall_of_eltype, V2) \
  KIND(19, rmall_of_hltype_v2, rmall_of_type, rmall_of_hltype, V2) \
  KIND(23, rmall_of_lbtype_v2, rmall_of_type, rmall_of_lbtype, V2) \
  KIND(27, rmall_of_rptype_v2, rmall_of_type, rmall_of_rptype, V2) \
  REC(modattype_v2, F(attype_oid, OID) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND)) \
  KIND(8, modattype_v2, modattype_v2, modattype, V2) \
  REC(mkbrtype_v2, F(brtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS)) \
  KIND(9, mkbrtype_v2, mkbrtype_v2, mkbrtype, V2) \
  REC(modbrtype_v2, F(brtype_oid, OID) \
          F(occurs, OCCURS)) \
  KIND(12, modbrtype_v2, modbrtype_v2, modbrtype, V2) \
  REC(mkeltype_v2, F(eltype_oid, OID) \
          F(name_p, STR) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count)) \
  KIND(13, mkeltype_v2, mkeltype_v2, mkeltype, V2) \
  REC(modeltype_v2, F(eltype_oid, OID) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count)) \
  KIND(16, modeltype_v2, modeltype_v2, modeltype, V2) \
  REC(mkhltype_v2, F(hltype_oid, OID) \
          F(name_p, STR) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(attypes_only, BOOL) \
          F(master_kind, MASTER_KIND)) \
  KIND(17, mkhltype_v2, mkhltype_v2, mkhltype, V2) \
  REC(modhltype_v2, F(hltype_oid, OID) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(attypes_only, BOOL) \
          F(master_kind, MASTER_KIND)) \
  KIND(20, modhltype_v2, modhltype_v2, modhltype, V2) \
  REC(mklbtype_v2, F(lbtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND)) \
  KIND(21, mklbtype_v2, mklbtype_v2, mklbtype, V2) \
  REC(modlbtype_v2, F(lbtype_oid, OID) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND)) \
  KIND(24, modlbtype_v2, modlbtype_v2, modlbtype, V2) \
  REC(mkrptype_v2, F(rptype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(gateway_replica_oid, OID) \
          P(count, I32) \
          Q(filter_entries, FILTER_ENT, count)) \
  KIND(25, mkrptype_v2, mkrptype_v2, mkrptype, V2) \
  REC(modrptype, F(rptype_oid, OID) \
          F(gateway_replica_oid, OID) \
          P(count, I32) \
          Q(filter_entries, FILTER_ENT, count)) \
  KIND(28, modrptype, modrptype, modrptype, NONE) \
  REC(rntype_v2, F(type_oid, OID) \
          F(name_p, STR)) \
  KIND(29, rntype_v2, rntype_v2, rntype, V2) \
  REC(chmaster_v2, F(obj_oid, OID) \
          F(replica_oid, OID)) \
  KIND(55, chmaster_v2, chmaster_v2, chmaster, V2) \
  REC(restorereplica, F(replica_oid, OID) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count)) \
  KIND(56, restorereplica, restorereplica, restorereplica, NONE) \
  REC(ackrestorereplica, F(replica_oid, OID) \
          F(op_time, TIME)) \
  KIND(57, ackrestorereplica, ackrestorereplica, ackrestorereplica, NONE) \
  REC(mkattype_58, F(attype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT)) \
  KIND(58, mkattype_58, mkattype_58, , NONE) \
  REC(mkbrtype_59, F(brtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(obj_fstat, FSTAT)) \
  KIND(59, mkbrtype_59, mkbrtype_59, , NONE) \
  REC(mkeltype_60, F(eltype_oid, OID) \
          F(name_p, STR) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(obj_fstat, FSTAT)) \
  KIND(60, mkeltype_60, mkeltype_60, , NONE) \
  REC(mkhltype_61, F(hltype_oid, OID) \
          F(name_p, STR) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT)) \
  KIND(61, mkhltype_61, mkhltype_61, , NONE) \
  REC(mklbtype_62, F(lbtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT)) \
  KIND(62, mklbtype_62, mklbtype_62, , NONE) \
  REC(mkrptype_v3, F(rptype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(gateway_replica_oid, OID) \
          P(count, I32) \
          Q(filter_entries, FILTER_ENT, count) \
          F(obj_fstat, FSTAT)) \
  KIND(63, mkrptype_v3, mkrptype_v3, mkrptype, V3) \
  REC(mkreplica_65, F(replica_oid, OID) \
          F(name_p, STR) \
          F(rptype_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO_V2) \
          F(preserve, BOOL) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count) \
          F(obj_fstat, FSTAT)) \
  KIND(65, mkreplica_65, mkreplica_65, , NONE) \
  REC(modhltype, F(hltype_oid, OID) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(master_kind, MASTER_KIND) \
          F(globalness, GLOBALNESS)) \
  KIND(72, modhltype, modhltype, modhltype, NONE) \
  REC(rmreplica, F(replica_oid, OID) \
          F(force, BOOL)) \
  KIND(73, rmreplica, rmreplica, rmreplica, NONE) \
  REC(chmaster, F(obj_oid, OID) \
          F(replica_oid, OID) \
          F(set_default, BOOL)) \
  KIND(75, chmaster, chmaster, chmaster, NONE) \
  REC(mkreplica_v3, F(replica_oid, OID) \
          F(name_p, STR) \
          F(rptype_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(preserve, BOOL) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count) \
          F(obj_fstat, FSTAT)) \
  KIND(77, mkreplica_v3, mkreplica_v3, mkreplica, V3) \
  REC(modreplica_v3, F(replica_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(preserve, BOOL)) \
  KIND(78, modreplica_v3, modreplica_v3, modreplica, V3) \
  REC(restore_complete, F(replica_oid, OID) \
          F(recovery_time, TIME)) \
  KIND(79, restore_complete, restore_complete, restore complete, NONE) \
  REC(mkattype_v3, F(attype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT) \
          F(globalness, GLOBALNESS)) \
  KIND(81, mkattype_v3, mkattype_v3, mkattype, V3) \
  REC(mkbrtype_v3, F(brtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(obj_fstat, FSTAT) \
          F(globalness, GLOBALNESS)) \
  KIND(82, mkbrtype_v3, mkbrtype_v3, mkbrtype, V3) \
  REC(mkeltype_v3, F(eltype_oid, OID) \
          F(name_p, STR) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(obj_fstat, FSTAT) \
          F(globalness, GLOBALNESS)) \
  KIND(83, mkeltype_v3, mkeltype_v3, mkeltype, V3) \
  REC(mkhltype_v3, F(hltype_oid, OID) \
          F(name_p, STR) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT) \
          F(globalness, GLOBALNESS)) \
  KIND(84, mkhltype_v3, mkhltype_v3, mkhltype, V3) \
  REC(mklbtype_v3, F(lbtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT) \
          F(globalness, GLOBALNESS)) \
  KIND(85, mklbtype_v3, mklbtype_v3, mklbtype, V3) \
  REC(modattype, F(attype_oid, OID) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND) \
          F(globalness, GLOBALNESS)) \
  KIND(87, modattype, modattype, modattype, NONE) \
  REC(modbrtype, F(brtype_oid, OID) \
          F(occurs, OCCURS) \
          F(globalness, GLOBALNESS)) \
  KIND(88, modbrtype, modbrtype, modbrtype, NONE) \
  REC(modeltype, F(eltype_oid, OID) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(globalness, GLOBALNESS)) \
  KIND(89, modeltype, modeltype, modeltype, NONE) \
  REC(modlbtype, F(lbtype_oid, OID) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND) \
          F(globalness, GLOBALNESS)) \
  KIND(90, modlbtype, modlbtype, modlbtype, NONE) \
  REC(mkactype_v3, F(actype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(obj_fstat, FSTAT) \
          F(master_kind, MASTER_KIND) \
          F(namegen_rule, NAMEGEN) \
          F(namegen_format_p, STR) \
          F(proc_elem_oid, OID) \
          F(proc_ver_sel_p, STR) \
          F(globalness, GLOBALNESS)) \
  KIND(92, mkactype_v3, mkactype_v3, mkactype, V3) \
  REC(modactype, F(actype_oid, OID) \
          F(supertype_oid, OID) \
          F(master_kind, MASTER_KIND) \
          F(namegen_rule, NAMEGEN) \
          F(namegen_format_p, STR) \
          F(proc_elem_oid, OID) \
          F(proc_ver_sel_p, STR) \
          F(globalness, GLOBALNESS)) \
  KIND(95, modactype, modactype, modactype, NONE) \
  REC(mksttype_v3, F(sttype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT)) \
  KIND(104, mksttype_v3, mksttype_v3, mksttype, V3) \
  REC(modsttype, F(sttype_oid, OID) \
          F(supertype_oid, OID) \
          F(master_kind, MASTER_KIND)) \
  KIND(106, modsttype, modsttype, modsttype, NONE) \
  REC(raise_family_feature_level, F(new_flevel, FLEVEL)) \
  KIND(131, raise_family_feature_level, raise_family_feature_level, raise_family_feature_level, NONE) \
  REC(raise_replica_feature_level, F(replica_oid, OID) \
          F(new_flevel, FLEVEL)) \
  KIND(132, raise_replica_feature_level, raise_replica_feature_level, raise_replica_feature_level, NONE) \
  REC(set_wk_obj, F(wkobj, WKOBJ) \
          F(obj_oid, OID)) \
  KIND(133, set_wk_obj, set_wk_obj, set_wk_obj, NONE) \
  REC(modreplica, F(replica_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(set_preserve, BOOL) \
          F(preserve, BOOL)) \
  KIND(138, modreplica, modreplica, modreplica, NONE) \
  REC(mkreplica, F(replica_oid, OID) \
          F(name_p, STR) \
          F(rptype_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(preserve, BOOL) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(140, mkreplica, mkreplica, mkreplica, NONE) \
  REC(mkattype, F(attype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          P(value_info, VINFO) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS)) \
  KIND(141, mkattype, mkattype, mkattype, NONE) \
  REC(mkbrtype, F(brtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS)) \
  KIND(142, mkbrtype, mkbrtype, mkbrtype, NONE) \
  REC(mkeltype, F(eltype_oid, OID) \
          F(name_p, STR) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS)) \
  KIND(143, mkeltype, mkeltype, mkeltype, NONE) \
  REC(mkhltype, F(hltype_oid, OID) \
          F(name_p, STR) \
          F(from_occurs, OCCURS) \
          F(to_occurs, OCCURS) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS)) \
  KIND(144, mkhltype, mkhltype, mkhltype, NONE) \
  REC(mklbtype, F(lbtype_oid, OID) \
          F(name_p, STR) \
          F(occurs, OCCURS) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS)) \
  KIND(145, mklbtype, mklbtype, mklbtype, NONE) \
  REC(mkrptype, F(rptype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(gateway_replica_oid, OID) \
          P(count, I32) \
          Q(filter_entries, FILTER_ENT, count) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(146, mkrptype, mkrptype, mkrptype, NONE) \
  REC(mkactype, F(actype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(obj_fstat, FSTAT_DB) \
          F(master_kind, MASTER_KIND) \
          F(namegen_rule, NAMEGEN) \
          F(namegen_format_p, STR) \
          F(proc_elem_oid, OID) \
          F(proc_ver_sel_p, STR) \
          F(globalness, GLOBALNESS)) \
  KIND(150, mkactype, mkactype, mkactype, NONE) \
  REC(mksttype, F(sttype_oid, OID) \
          F(name_p, STR) \
          F(supertype_oid, OID) \
          F(master_kind, MASTER_KIND) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(155, mksttype, mksttype, mksttype, NONE) \
  REC(mkeltype_160, F(eltype_oid, OID) \
          F(name_p, STR) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(obj_fstat, FSTAT_DB) \
          F(globalness, GLOBALNESS) \
          F(mergetype, MERGETYPE)) \
  KIND(160, mkeltype_160, mkeltype_160, mkeltype, NONE) \
  REC(modeltype_161, F(eltype_oid, OID) \
          F(supertype_eltype_oid, OID) \
          F(elem_mtype, MTYPE) \
          F(mgr_name_p, STR) \
          F(preserve_time, BOOL) \
          P(count, I32) \
          L(attype_oid, OID, count) \
          F(globalness, GLOBALNESS) \
          F(mergetype, MERGETYPE)) \
  KIND(161, modeltype_161, modeltype_161, modeltype, NONE) \
  REC(modreplica_168, F(replica_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(preserve, PRESERVE)) \
  KIND(168, modreplica_168, modreplica_168, modreplica, NONE) \
  REC(mkreplica_169, F(replica_oid, OID) \
          F(name_p, STR) \
          F(rptype_oid, OID) \
          F(replica_info, OPT_REPLICA_INFO) \
          F(preserve, PRESERVE) \
          P(count, I32) \
          Q(epoch_pairs, EPOCH, count) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(169, mkreplica_169, mkreplica_169, mkreplica, NONE) \
  REC(protectvob, F(vob_oid, OID) \
          F(evil_twin_enforcement_level, EVIL_TWIN) \
          F(evil_twin_case_sensitive, BOOL)) \
  KIND(203, protectvob, protectvob, protectvob, NONE) \
  REC(mkpolicy, F(policy_oid, OID) \
          F(cont_rolemap_oid, OID) \
          F(name_p, STR) \
          F(globalness, GLOBALNESS) \
          F(preserve_mode, PRESERVE) \
          F(default_wk, BOOL) \
          F(num_acls, I32) \
          Q(acl_entries, POLICY_ACL, num_acls)) \
  KIND(206, mkpolicy, mkpolicy, mkpolicy, NONE) \
  REC(modpolicy, F(policy_oid, OID) \
          F(globalness, GLOBALNESS) \
          F(preserve_mode, PRESERVE) \
          F(num_acls, I32) \
          Q(acl_entries, POLICY_ACL, num_acls)) \
  KIND(207, modpolicy, modpolicy, modpolicy, NONE) \
  REC(rmpolicy, F(policy_oid, OID)) \
  KIND(209, rmpolicy, rmpolicy, rmpolicy, NONE) \
  REC(mkrolemap, F(rolemap_oid, OID) \
          F(policy_oid, OID) \
          F(cont_rolemap_oid, OID) \
          F(name_p, STR) \
          F(globalness, GLOBALNESS) \
          F(preserve_mode, PRESERVE) \
          F(default_wk, BOOL) \
          P(rolemap_acl, ROLEMAP_ACL)) \
  KIND(210, mkrolemap, mkrolemap, mkrolemap, NONE) \
  REC(modrolemap, F(rolemap_oid, OID) \
          F(policy_oid, OID) \
          F(globalness, GLOBALNESS) \
          F(preserve_mode, PRESERVE) \
          P(rolemap_acl, ROLEMAP_ACL)) \
  KIND(211, modrolemap, modrolemap, modrolemap, NONE) \
  REC(setrolemap, F(object_oid, OID) \
          F(rolemap_oid, OID) \
          F(preserve_mode, PRESERVE)) \
  KIND(213, setrolemap, setrolemap, setrolemap, NONE) \
  REC(protectvob_acl, F(vob_oid, OID) \
          F(acl_enforcement_level, ACL_ENFORCED) \
          F(preserve_mode, PRESERVE)) \
  KIND(215, protectvob_acl, protectvob_acl, protectvob_acl, NONE)

/* Elements, branches, versions, links, names, labels, attributes, hyperlinks, locks,
 * protections, events, version maps and tasks. */
#define VOB_OPLOG_ELEMS_TABLE(REC, KIND, F, P, L, Q) \
  REC(mkslink_v3, F(slink_oid, OID) \
          F(slink_fstat, FSTAT) \
          F(name_p, STR) \
          F(link_text_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL)) \
  KIND(30, mkslink_v3, mkslink_v3, mkslink, V3) \
  REC(mkelem_v2, F(elem_oid, OID) \
          F(elem_fstat, FSTAT) \
          F(eltype_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL) \
          F(main_branch_oid, OID) \
          F(main_branch_fstat, FSTAT) \
          F(main_zero_ver_oid, OID) \
          F(main_zero_ver_fstat, FSTAT)) \
  KIND(31, mkelem_v2, mkelem_v2, mkelem, V2) \
  REC(rmelem, F(elem_oid, OID)) \
  KIND(32, rmelem, rmelem, rmelem, NONE) \
  REC(mkbranch_v3, F(elem_oid, OID) \
          F(branch_oid, OID) \
          F(branch_fstat, FSTAT) \
          F(brtype_oid, OID) \
          F(from_ver_oid, OID) \
          F(zero_ver_oid, OID) \
          F(zero_ver_fstat, FSTAT)) \
  KIND(33, mkbranch_v3, mkbranch_v3, mkbranch, V3) \
  REC(rmbranch, F(branch_oid, OID)) \
  KIND(34, rmbranch, rmbranch, rmbranch, NONE) \
  REC(rmver, P(count, I32) \
          L(ver_oid, OID, count) \
          F(data_only, BOOL)) \
  KIND(35, rmver, rmver, rmver, NONE) \
  REC(checkout_v2, F(ckout_ver_oid, OID) \
          F(ver_fstat, FSTAT) \
          F(branch_oid, OID) \
          F(pred_ver_oid, OID) \
          F(pred_ver_num, U32) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR) \
          F(view_uuid, UUID) \
          F(reserve, BOOL)) \
  KIND(36, checkout_v2, checkout_v2, checkout, V2) \
  REC(uncheckout, F(ckout_ver_oid, OID)) \
  KIND(37, uncheckout, uncheckout, uncheckout, NONE) \
  REC(checkin_v6, F(ver_oid, OID) \
          F(ver_num, U32) \
          F(ver_fstat, FSTAT) \
          F(ckout_ver_oid, OID)) \
  KIND(38, checkin_v6, checkin_v6, checkin, V6) \
  REC(checkin_do_v6, F(ver_oid, OID) \
          F(ver_num, U32) \
          F(ver_fstat, FSTAT) \
          F(ckout_ver_oid, OID) \
          P(count, I32) \
          L(nsdir_elem_oid, OID, count) \
          L(name_p, STR, count)) \
  KIND(39, checkin_do_v6, checkin_do_v6, checkin_do, V6) \
  KIND(40, reserve, uncheckout, reserve, NONE) \
  KIND(41, unreserve, uncheckout, unreserve, NONE) \
  REC(lnname, F(nsdir_ver_oid, OID) \
          F(obj_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_fstat_mtime, TIMEVAL)) \
  KIND(42, lnname, lnname, lnname, NONE) \
  REC(rmname, F(nsdir_ver_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_fstat_mtime, TIMEVAL)) \
  KIND(43, rmname, rmname, rmname, NONE) \
  REC(mklabel, F(obj_oid, OID) \
          F(lbtype_oid, OID)) \
  KIND(44, mklabel, mklabel, mklabel, NONE) \
  KIND(45, rmlabel, mklabel, rmlabel, NONE) \
  REC(mkattr, F(obj_oid, OID) \
          F(attype_oid, OID) \
          F(value, VALUE)) \
  KIND(46, mkattr, mkattr, mkattr, NONE) \
  REC(rmattr, F(obj_oid, OID) \
          F(attype_oid, OID)) \
  KIND(47, rmattr, rmattr, rmattr, NONE) \
  REC(mkhlink_v2, F(hlink_vob_oid, OID) \
          F(hlink_oid, OID) \
          F(from_vob_oid, OID) \
          F(from_obj_oid, OID) \
          F(from_hltype_oid, OID) \
          F(from_text_p, STR) \
          F(to_vob_oid, OID) \
          F(to_obj_oid, OID) \
          F(to_hltype_oid, OID) \
          F(to_text_p, STR) \
          F(unidir, BOOL)) \
  KIND(48, mkhlink_v2, mkhlink_v2, mkhlink, V2) \
  REC(rmhlink, F(hlink_oid, OID)) \
  KIND(49, rmhlink, rmhlink, rmhlink, NONE) \
  REC(chtype_elem, F(elem_oid, OID) \
          F(eltype_oid, OID)) \
  KIND(50, chtype_elem, chtype_elem, chtype_elem, NONE) \
  REC(chtype_branch, F(branch_oid, OID) \
          F(brtype_oid, OID)) \
  KIND(51, chtype_branch, chtype_branch, chtype_branch, NONE) \
  REC(lock, F(obj_oid, OID) \
          F(lock_kind, LOCK_KIND)) \
  KIND(52, lock, lock, lock, NONE) \
  REC(unlock, F(obj_oid, OID)) \
  KIND(53, unlock, unlock, unlock, NONE) \
  REC(protect_v3, F(obj_oid, OID) \
          F(obj_fstat, FSTAT)) \
  KIND(54, protect_v3, protect_v3, protect, V3) \
  REC(mkhlink_v3bl4, F(hlink_vob_oid, OID) \
          F(hlink_oid, OID) \
          F(from_vob_oid, OID) \
          F(from_obj_oid, OID) \
          F(from_hltype_oid, OID) \
          F(from_text_p, STR) \
          F(to_vob_oid, OID) \
          F(to_obj_oid, OID) \
          F(to_hltype_oid, OID) \
          F(to_text_p, STR) \
          F(unidir, BOOL) \
          F(obj_fstat, FSTAT)) \
  KIND(64, mkhlink_v3bl4, mkhlink_v3bl4, mkhlink, V3BL4) \
  REC(rename, F(obj_oid, OID) \
          F(name_p, STR)) \
  KIND(71, rename, rename, rename, NONE) \
  REC(rmslink, F(slink_oid, OID)) \
  KIND(74, rmslink, rmslink, rmslink, NONE) \
  REC(mkelem_v3, F(elem_oid, OID) \
          F(elem_fstat, FSTAT) \
          F(eltype_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL) \
          F(main_branch_oid, OID) \
          F(main_branch_fstat, FSTAT) \
          F(main_zero_ver_oid, OID) \
          F(main_zero_ver_fstat, FSTAT) \
          F(set_master, BOOL)) \
  KIND(76, mkelem_v3, mkelem_v3, mkelem, V3) \
  REC(chevent, F(object_oid, OID) \
          F(kind, EVKIND) \
          F(comment_p, STR)) \
  KIND(80, chevent, chevent, chevent, NONE) \
  REC(mkhlink_v3, F(hlink_vob_oid, OID) \
          F(hlink_oid, OID) \
          F(from_vob_oid, OID) \
          F(from_obj_oid, OID) \
          F(from_hltype_oid, OID) \
          F(from_text_p, STR) \
          F(to_vob_oid, OID) \
          F(to_obj_oid, OID) \
          F(to_hltype_oid, OID) \
          F(to_text_p, STR) \
          F(unidir, BOOL) \
          F(obj_fstat, FSTAT) \
          F(create_time, TIME)) \
  KIND(112, mkhlink_v3, mkhlink_v3, mkhlink, V3) \
  KIND(113, checkout_v3, checkout_v2, checkout, V3) \
  REC(checkout_v6, F(ckout_ver_oid, OID) \
          F(ver_fstat, FSTAT) \
          F(branch_oid, OID) \
          F(pred_ver_oid, OID) \
          F(pred_ver_num, U32) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR) \
          F(view_uuid, UUID) \
          F(reserve, BOOL) \
          F(not_master_ok, BOOL)) \
  KIND(134, checkout_v6, checkout_v6, checkout, V6) \
  REC(mkvermap, F(name_p, STR) \
          F(lbtype_oid, OID) \
          F(backstop_oid, OID)) \
  KIND(135, mkvermap, mkvermap, mkvermap, NONE) \
  REC(promotevermap, F(vermap_oid, OID)) \
  KIND(136, promotevermap, promotevermap, promotevermap, NONE) \
  REC(importvermap, F(lbtype_oid, OID)) \
  KIND(137, importvermap, importvermap, importvermap, NONE) \
  REC(mkbranch_v6, F(elem_oid, OID) \
          F(branch_oid, OID) \
          F(branch_fstat, FSTAT) \
          F(brtype_oid, OID) \
          F(from_ver_oid, OID) \
          F(zero_ver_oid, OID) \
          F(zero_ver_fstat, FSTAT) \
          F(mkelem_master, BOOL)) \
  KIND(139, mkbranch_v6, mkbranch_v6, mkbranch, V6) \
  REC(mkslink, F(slink_oid, OID) \
          F(slink_fstat, FSTAT_DB) \
          F(name_p, STR) \
          F(link_text_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL)) \
  KIND(147, mkslink, mkslink, mkslink, NONE) \
  REC(mkelem_v4, F(elem_oid, OID) \
          F(elem_fstat, FSTAT_DB) \
          F(eltype_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL) \
          F(main_branch_oid, OID) \
          F(main_branch_fstat, FSTAT_DB) \
          F(main_zero_ver_oid, OID) \
          F(main_zero_ver_fstat, FSTAT_DB) \
          F(set_master, BOOL)) \
  KIND(148, mkelem_v4, mkelem_v4, mkelem, V4) \
  REC(protect, F(obj_oid, OID) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(149, protect, protect, protect, NONE) \
  REC(mkhlink, F(hlink_vob_oid, OID) \
          F(hlink_oid, OID) \
          F(from_vob_oid, OID) \
          F(from_obj_oid, OID) \
          F(from_hltype_oid, OID) \
          F(from_text_p, STR) \
          F(to_vob_oid, OID) \
          F(to_obj_oid, OID) \
          F(to_hltype_oid, OID) \
          F(to_text_p, STR) \
          F(unidir, BOOL) \
          F(obj_fstat, FSTAT_DB) \
          F(create_time, TIME)) \
  KIND(159, mkhlink, mkhlink, mkhlink, NONE) \
  REC(mkvermap_labels, F(lbtype_oid, OID) \
          P(count, I32) \
          L(version_oid, OID, count)) \
  KIND(162, mkvermap_labels, mkvermap_labels, mkvermap_labels, NONE) \
  KIND(163, rmvermap_labels, mkvermap_labels, rmvermap_labels, NONE) \
  REC(elem_set_crde, F(elem_oid, OID) \
          F(crde_oid, OID)) \
  KIND(165, elem_set_crde, elem_set_crde, elem_set_crde, NONE) \
  REC(mkbranch, F(elem_oid, OID) \
          F(branch_oid, OID) \
          F(branch_fstat, FSTAT_DB) \
          F(brtype_oid, OID) \
          F(from_ver_oid, OID) \
          F(zero_ver_oid, OID) \
          F(zero_ver_fstat, FSTAT_DB) \
          F(mkelem_master, BOOL)) \
  KIND(170, mkbranch, mkbranch, mkbranch, NONE) \
  REC(checkout, F(ckout_ver_oid, OID) \
          F(ver_fstat, FSTAT_DB) \
          F(branch_oid, OID) \
          F(pred_ver_oid, OID) \
          F(pred_ver_num, U32) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR) \
          F(view_uuid, UUID) \
          F(reserve, BOOL) \
          F(not_master_ok, BOOL)) \
  KIND(171, checkout, checkout, checkout, NONE) \
  REC(checkin, F(ver_oid, OID) \
          F(ver_num, U32) \
          F(ver_fstat, FSTAT_DB) \
          F(ckout_ver_oid, OID)) \
  KIND(172, checkin, checkin, checkin, NONE) \
  REC(checkin_do, F(ver_oid, OID) \
          F(ver_num, U32) \
          F(ver_fstat, FSTAT_DB) \
          F(ckout_ver_oid, OID) \
          P(count, I32) \
          L(nsdir_elem_oid, OID, count) \
          L(name_p, STR, count)) \
  KIND(173, checkin_do, checkin_do, checkin_do, NONE) \
  REC(checkout_175, F(ckout_ver_oid, OID) \
          F(ver_fstat, FSTAT_DB) \
          F(branch_oid, OID) \
          F(pred_ver_oid, OID) \
          F(pred_ver_num, U32) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR) \
          F(view_uuid, UUID) \
          F(pending_reserve, BOOL) \
          F(reserve, BOOL) \
          F(not_master_ok, BOOL)) \
  KIND(175, checkout_175, checkout_175, checkout, NONE) \
  REC(uncheckout_176, F(ckout_ver_oid, OID) \
          F(clear_pending_reserve, BOOL)) \
  KIND(176, uncheckout_176, uncheckout_176, uncheckout, NONE) \
  REC(mktask, F(obj_oid, OID) \
          P(task_type, I32) \
          P(task_text, STR)) \
  KIND(201, mktask, mktask, mktask, NONE) \
  KIND(202, rmtask, mktask, rmtask, NONE) \
  REC(mkelem, F(elem_oid, OID) \
          F(elem_fstat, FSTAT_DB) \
          F(eltype_oid, OID) \
          F(name_p, STR) \
          F(nsdir_ver_oid, OID) \
          F(nsdir_rolemap_oid, OID) \
          F(nsdir_ver_fstat_mtime, TIMEVAL) \
          F(main_branch_oid, OID) \
          F(main_branch_fstat, FSTAT_DB) \
          F(main_zero_ver_oid, OID) \
          F(main_zero_ver_fstat, FSTAT_DB) \
          F(set_master, BOOL) \
          F(rolemap_oid, OID) \
          F(preserve_mode, PRESERVE)) \
  KIND(214, mkelem, mkelem, mkelem, NONE)

/* Activities, checkpoints, process variables and definitions, users, domains, roles, states,
 * work and view settings, and the project model. */
#define VOB_OPLOG_ACT_TABLE(REC, KIND, F, P, L, Q) \
  REC(setwork_v4, F(user_oid, OID) \
          F(view_uuid, UUID) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR) \
          P(count, I32) \
          L(obj_oid, OID, count)) \
  KIND(68, setwork_v4, setwork_v4, setwork, V4) \
  REC(mkuser_v3, F(user_oid, OID) \
          F(name_p, STR) \
          F(full_name_p, STR) \
          F(email_addr_p, STR) \
          P(count, I32) \
          Q(identities, IDENTITY, count) \
          F(obj_fstat, FSTAT)) \
  KIND(94, mkuser_v3, mkuser_v3, mkuser, V3) \
  REC(mkactivity_v3, F(activity_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(actype_oid, OID) \
          F(parent_activity_oid, OID) \
          F(role_oid, OID) \
          P(count, I32) \
          L(user_oid, OID, count) \
          F(proc_ver_oid, OID) \
          F(proc_instance_uuid, UUID) \
          F(state_oid, OID) \
          F(planned_duration, U32) \
          F(planned_start, TIME) \
          F(planned_end, TIME) \
          F(priority, PRIORITY) \
          F(isolated, BOOL) \
          F(obj_fstat, FSTAT) \
          F(dtsm, TIME)) \
  KIND(96, mkactivity_v3, mkactivity_v3, mkactivity, V3) \
  REC(modactivity_v4, F(activity_oid, OID) \
          F(update, ACT_UPDATE) \
          F(title_p, STR) \
          F(role_oid, OID) \
          P(count, I32) \
          L(user_oid, OID, count) \
          F(config_spec_p, STR) \
          F(view_p, STR) \
          F(planned_duration, U32) \
          F(planned_start, TIME) \
          F(planned_end, TIME) \
          F(actual_duration, U32) \
          F(priority, PRIORITY) \
          F(rm_map_role_oid, OID) \
          F(map_role_oid, OID) \
          P(count2, I32) \
          L(map_obj_oid, OID, count2)) \
  KIND(98, modactivity_v4, modactivity_v4, modactivity, V4) \
  REC(mkdomain_v3, F(domain_oid, OID) \
          F(name_p, STR) \
          F(domain_id_p, STR) \
          F(obj_fstat, FSTAT)) \
  KIND(100, mkdomain_v3, mkdomain_v3, mkdomain, V3) \
  REC(moddomain, F(domain_oid, OID) \
          F(domain_id_p, STR)) \
  KIND(101, moddomain, moddomain, moddomain, NONE) \
  REC(mkrole_v3, F(role_oid, OID) \
          F(name_p, STR) \
          F(obj_fstat, FSTAT)) \
  KIND(102, mkrole_v3, mkrole_v3, mkrole, V3) \
  REC(mkstate_v3, F(state_oid, OID) \
          F(name_p, STR) \
          F(sttype_oid, OID) \
          F(obj_fstat, FSTAT)) \
  KIND(103, mkstate_v3, mkstate_v3, mkstate, V3) \
  REC(chtype_activity, F(activity_oid, OID) \
          F(actype_oid, OID) \
          F(proc_ver_oid, OID)) \
  KIND(108, chtype_activity, chtype_activity, chtype_activity, NONE) \
  REC(mvactivity, F(activity_oid, OID) \
          F(parent_activity_oid, OID)) \
  KIND(109, mvactivity, mvactivity, mvactivity, NONE) \
  REC(mkcheckpoint_v3, F(checkpoint_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(act_oid, OID) \
          F(config_kind, CONFIG_KIND) \
          F(config_spec, STR) \
          P(count, U32) \
          L(activity_oid, OID, count) \
          L(mod_cnt, I32, count) \
          F(obj_fstat, FSTAT)) \
  KIND(110, mkcheckpoint_v3, mkcheckpoint_v3, mkcheckpoint, V3) \
  REC(modcheckpoint, F(checkpoint_oid, OID) \
          F(update, CHKPNT_UPDATE) \
          F(title_p, STR) \
          F(config_kind, CONFIG_KIND) \
          P(count, U32) \
          L(activity_oid, OID, count) \
          L(mod_cnt, I32, count) \
          F(config_spec, STR)) \
  KIND(111, modcheckpoint, modcheckpoint, modcheckpoint, NONE) \
  REC(setpvar, F(activity_oid, OID) \
          F(var_name_p, STR) \
          F(var_value_p, STR)) \
  KIND(114, setpvar, setpvar, setpvar, NONE) \
  REC(store_procdef, F(ver_oid, OID) \
          F(procdef_uuid, UUID) \
          P(procdef, OPT_PROCDEF)) \
  KIND(115, store_procdef, store_procdef, store_procdef, NONE) \
  REC(rmactivity_v3, F(activity_oid, OID)) \
  KIND(116, rmactivity_v3, rmactivity_v3, rmactivity, V3) \
  REC(rmcheckpoint, F(checkpoint_oid, OID)) \
  KIND(117, rmcheckpoint, rmcheckpoint, rmcheckpoint, NONE) \
  REC(modactivity_state, F(activity_oid, OID) \
          F(state_oid, OID) \
          F(actual_start, TIME) \
          F(actual_end, TIME) \
          F(dtsm, TIME)) \
  KIND(118, modactivity_state, modactivity_state, modactivity_state, NONE) \
  REC(modactivity_process, F(activity_oid, OID) \
          F(proc_ver_oid, OID) \
          F(proc_instance_uuid, UUID) \
          F(state_oid, OID)) \
  KIND(119, modactivity_process, modactivity_process, modactivity_process, NONE) \
  REC(moduser, F(user_oid, OID) \
          F(update, USER_UPDATE) \
          F(full_name_p, STR) \
          F(email_addr_p, STR) \
          P(identity_record, OPT_IDENTITY) \
          F(rm_domain_oid, OID)) \
  KIND(120, moduser, moduser, moduser, NONE) \
  REC(unsetwork_v4, F(user_oid, OID) \
          F(view_uuid, UUID) \
          P(count, I32) \
          L(obj_oid, OID, count)) \
  KIND(121, unsetwork_v4, unsetwork_v4, unsetwork, V4) \
  REC(rmdomain, F(domain_oid, OID)) \
  KIND(125, rmdomain, rmdomain, rmdomain, NONE) \
  REC(rmuser, F(user_oid, OID)) \
  KIND(126, rmuser, rmuser, rmuser, NONE) \
  REC(rmrole, F(role_oid, OID)) \
  KIND(127, rmrole, rmrole, rmrole, NONE) \
  REC(rmstate, F(state_oid, OID)) \
  KIND(128, rmstate, rmstate, rmstate, NONE) \
  REC(modactivity_cset_modcnt, F(activity_oid, OID) \
          F(mod_cnt, U32)) \
  KIND(129, modactivity_cset_modcnt, modactivity_cset_modcnt, modactivity_cset_modcnt, NONE) \
  REC(modactivity_cset_list, F(activity_oid, OID) \
          F(kind, CSET_KIND) \
          F(hlink_oid, OID) \
          F(ver_vob_oid, OID) \
          F(is_checked_out, BOOL)) \
  KIND(130, modactivity_cset_list, modactivity_cset_list, modactivity_cset_list, NONE) \
  REC(mkactivity_v4, F(activity_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(actype_oid, OID) \
          F(parent_activity_oid, OID) \
          F(role_oid, OID) \
          P(count, I32) \
          L(user_oid, OID, count) \
          F(proc_ver_oid, OID) \
          F(proc_instance_uuid, UUID) \
          F(state_oid, OID) \
          F(planned_duration, U32) \
          F(planned_start, TIME) \
          F(planned_end, TIME) \
          F(priority, PRIORITY) \
          F(isolated, BOOL) \
          F(obj_fstat, FSTAT_DB) \
          F(dtsm, TIME)) \
  KIND(151, mkactivity_v4, mkactivity_v4, mkactivity, V4) \
  REC(mkdomain, F(domain_oid, OID) \
          F(name_p, STR) \
          F(domain_id_p, STR) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(152, mkdomain, mkdomain, mkdomain, NONE) \
  REC(mkrole, F(role_oid, OID) \
          F(name_p, STR) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(153, mkrole, mkrole, mkrole, NONE) \
  REC(mkstate, F(state_oid, OID) \
          F(name_p, STR) \
          F(sttype_oid, OID) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(154, mkstate, mkstate, mkstate, NONE) \
  REC(mkuser, F(user_oid, OID) \
          F(name_p, STR) \
          F(full_name_p, STR) \
          F(email_addr_p, STR) \
          P(count, I32) \
          Q(identities, IDENTITY, count) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(156, mkuser, mkuser, mkuser, NONE) \
  REC(mkcheckpoint_v4, F(checkpoint_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(act_oid, OID) \
          F(config_kind, CONFIG_KIND) \
          F(config_spec, STR) \
          P(count, U32) \
          L(activity_oid, OID, count) \
          L(mod_cnt, I32, count) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(157, mkcheckpoint_v4, mkcheckpoint_v4, mkcheckpoint, V4) \
  REC(modactivity_cset_list_v5, F(activity_oid, OID) \
          F(kind, CSET_KIND) \
          F(hlink_oid, OID) \
          F(ver_vob_oid, OID) \
          F(ver_crd_oid, OID) \
          F(is_checked_out, BOOL)) \
  KIND(164, modactivity_cset_list_v5, modactivity_cset_list_v5, modactivity_cset_list, V5) \
  REC(delpvar, F(activity_oid, OID) \
          F(var_name_p, STR)) \
  KIND(166, delpvar, delpvar, delpvar, NONE) \
  REC(mkcheckpoint_v5, F(checkpoint_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(act_oid, OID) \
          F(config_kind, CONFIG_KIND) \
          F(config_spec, STR) \
          P(count, U32) \
          L(activity_oid, OID, count) \
          L(mod_cnt, I32, count) \
          F(obj_fstat, FSTAT_DB) \
          F(enter_at_index, I32)) \
  KIND(167, mkcheckpoint_v5, mkcheckpoint_v5, mkcheckpoint, V5) \
  REC(mkcheckpoint, F(checkpoint_oid, OID) \
          F(name_p, STR) \
          F(title_p, STR) \
          F(act_oid, OID) \
          F(config_kind, CONFIG_KIND) \
          F(config_spec, STR) \
          P(count, U32) \
          L(activity_oid, OID, count) \
          L(mod_cnt, I32, count) \
          F(obj_fstat, FSTAT_DB) \
          F(enter_at_index, I32) \
          F(num_reorder_ents, U32) \
          L(reorder_ents_p, I32, num_reorder_ents)) \
  KIND(174, mkcheckpoint, mkcheckpoint, mkcheckpoint, NONE) \
  REC(modstream_cspec, F(stream_oid, OID) \
          F(config_spec_p, STR)) \
  KIND(177, modstream_cspec, modstream_cspec, modstream_cspec, NONE) \
  REC(mkproject, F(project_oid, OID) \
          F(name_p, STR) \
          F(parent_oid, OID) \
          F(obj_fstat, FSTAT_DB) \
          F(is_template_prj, BOOL)) \
  KIND(178, mkproject, mkproject, mkproject, NONE) \
  REC(rmproject, F(project_oid, OID)) \
  KIND(179, rmproject, rmproject, rmproject, NONE) \
  REC(mktimeline, F(name_p, STR) \
          F(timeline_oid, OID) \
          F(stream_oid, OID) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(180, mktimeline, mktimeline, mktimeline, NONE) \
  REC(rmtimeline, F(timeline_oid, OID)) \
  KIND(181, rmtimeline, rmtimeline, rmtimeline, NONE) \
  REC(rmfolder, F(folder_oid, OID)) \
  KIND(182, rmfolder, rmfolder, rmfolder, NONE) \
  REC(mkfolder, F(parent_folder_oid, OID) \
          F(new_folder_oid, OID) \
          F(name_p, STR) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(183, mkfolder, mkfolder, mkfolder, NONE) \
  REC(chfolder, F(folder_oid, OID) \
          F(parent_folder_oid, OID)) \
  KIND(184, chfolder, chfolder, chfolder, NONE) \
  REC(chproject, F(project_oid, OID) \
          F(parent_folder_oid, OID)) \
  KIND(185, chproject, chproject, chproject, NONE) \
  REC(mkactivity, F(activity_oid, OID) \
          F(name_p, STR) \
          F(headline_p, STR) \
          F(parent_stream_oid, OID) \
          F(obj_fstat, FSTAT_DB) \
          F(state_oid, OID)) \
  KIND(186, mkactivity, mkactivity, mkactivity, NONE) \
  KIND(187, rmactivity, rmactivity_v3, rmactivity, NONE) \
  REC(modactivity, F(activity_oid, OID) \
          F(headline_p, STR) \
          F(state_oid, OID)) \
  KIND(188, modactivity, modactivity, modactivity, NONE) \
  REC(setactivity, F(view_uuid, UUID) \
          F(activity_oid, OID)) \
  KIND(189, setactivity, setactivity, setactivity, NONE) \
  REC(unset_activity, F(view_uuid, UUID)) \
  KIND(190, unset_activity, unset_activity, unset_activity, NONE) \
  REC(setstream, F(stream_oid, OID) \
          F(view_uuid, UUID)) \
  KIND(191, setstream, setstream, setstream, NONE) \
  KIND(192, unsetstream, unset_activity, unsetstream, NONE) \
  REC(mkview_stream_db, F(view_uuid, UUID) \
          F(view_hostname_p, STR) \
          F(view_host_pname_p, STR)) \
  KIND(193, mkview_stream_db, mkview_stream_db, mkview_stream_db, NONE) \
  REC(mkcomponent, F(component_oid, OID) \
          F(name_p, STR) \
          F(obj_fstat, FSTAT_DB)) \
  KIND(194, mkcomponent, mkcomponent, mkcomponent, NONE) \
  REC(mkbaseline, F(baseline_oid, OID) \
          F(name_p, STR) \
          F(desc_p, STR) \
          F(parent_oid, OID) \
          F(dependencies, STR) \
          F(num_activities, U32) \
          L(activity_oid, OID, num_activities) \
          L(mod_cnt, I32, num_activities) \
          F(obj_fstat, FSTAT_DB) \
          F(enter_at_index, I32) \
          F(num_reorder_ents, U32) \
          L(reorder_ents_p, I32, num_reorder_ents)) \
  KIND(195, mkbaseline, mkbaseline, mkbaseline, NONE) \
  KIND(196, modactivity_cset_list_196, modactivity_cset_list_v5, modactivity_cset_list, NONE) \
  REC(rmcomponent, F(component_oid, OID)) \
  KIND(197, rmcomponent, rmcomponent, rmcomponent, NONE) \
  REC(rmbaseline, F(baseline_oid, OID)) \
  KIND(198, rmbaseline, rmbaseline, rmbaseline, NONE) \
  REC(modbaseline_dep_list, F(baseline_oid, OID) \
          F(dependencies, STR)) \
  KIND(199, modbaseline_dep_list, modbaseline_dep_list, modbaseline_dep_list, NONE) \
  REC(modbaseline_desc, F(baseline_oid, OID) \
          F(desc_p, STR)) \
  KIND(200, modbaseline_desc, modbaseline_desc, modbaseline_desc, NONE) \
  REC(mkstream, F(stream_oid, OID) \
          F(name_p, STR) \
          F(parent_oid, OID) \
          F(stream_folder_oid, OID) \
          F(activity_folder_oid, OID) \
          F(timeline_folder_oid, OID) \
          F(obj_fstat, FSTAT_DB) \
          F(is_template_stream, BOOL)) \
  KIND(204, mkstream, mkstream, mkstream, NONE) \
  REC(rmstream, F(stream_oid, OID)) \
  KIND(205, rmstream, rmstream, rmstream, NONE)

/* --- Record types --- */

#define VOB_OPLOG_DECL_F(name, shape) VOB_OPLOG_T_##shape name;
#define VOB_OPLOG_DECL_L(name, shape, count) VOB_OPLOG_T_##shape *name;
#define VOB_OPLOG_DECL_REC(record, fields) \
  typedef struct vob_oplog_##record##_s { fields } vob_oplog_##record##_t;
/* An arm's own name for its record's type (the same name again where they agree). */
#define VOB_OPLOG_DECL_KIND(number, arm, record, base, suffix) \
  typedef vob_oplog_##record##_t vob_oplog_##arm##_t;
#define VOB_OPLOG_DECL_NONE(...)
#define VOB_OPLOG_DECL(table) \
  table(VOB_OPLOG_DECL_REC, VOB_OPLOG_DECL_KIND, VOB_OPLOG_DECL_F, VOB_OPLOG_DECL_F, \
        VOB_OPLOG_DECL_L, VOB_OPLOG_DECL_L)

VOB_OPLOG_DECL(VOB_OPLOG_SUB_TABLE)
VOB_OPLOG_DECL(VOB_OPLOG_TYPES_TABLE)
VOB_OPLOG_DECL(VOB_OPLOG_ELEMS_TABLE)
VOB_OPLOG_DECL(VOB_OPLOG_ACT_TABLE)

/* --- The payload --- */

#define VOB_OPLOG_DECL_ARM(number, arm, record, base, suffix) vob_oplog_##arm##_t arm;
#define VOB_OPLOG_DECL_ARMS(table) \
  table(VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_ARM, VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_NONE, \
        VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_NONE)

/* The operation kind, then the record of that kind in u.<arm>. */
typedef struct vob_oplog_data_s {
  /* Says which union member is live, so it is set together with that member and not changed while
     the record holds data. The number does not follow from the arm's name: 143 means u.mkeltype
     and 160 means u.mkeltype_160, which adds a mergetype, though both rows carry the base name
     mkeltype. Kinds that share a record still have their own arms: 44 is u.mklabel and 45 is
     u.rmlabel, both with the fields obj_oid and lbtype_oid. */
  vob_oplog_op_t op;
  /* The records overlap in storage, so a payload takes the room of the largest one whatever its
     kind, while strings, lists and optional records add only a pointer here. The free direction
     picks the record by op as well; if op changed after filling, bytes of one record would be
     taken for the pointers of another. Assigning one vob_oplog_data_t to another copies these
     pointers and not what they point to, so just one of the two copies may be released. */
  union {
    /* Only the KIND rows yield members here; KIND(45, rmlabel, mklabel, rmlabel, NONE) becomes
       "vob_oplog_rmlabel_t rmlabel;". The sub-record table is left out because it has no KIND
       rows: its records travel inside others and are not payloads themselves. Arm names must be
       unique across all three tables, since they share this one union, and a repeated arm stops
       the compile. The number column is not used in this expansion, so a repeated kind number
       would pass unnoticed here and a new row has to pick a free one by hand. */
    VOB_OPLOG_DECL_ARMS(VOB_OPLOG_TYPES_TABLE)
    VOB_OPLOG_DECL_ARMS(VOB_OPLOG_ELEMS_TABLE)
    VOB_OPLOG_DECL_ARMS(VOB_OPLOG_ACT_TABLE)
  } u;
} vob_oplog_data_t;

/* --- XDR filters ---
 * The payload: op as an enum, then the fields of its kind's record in order; a kind without a
 * record fails in every direction.  Decoding fills a record the caller cleared, allocating
 * (calloc) its strings, lists and optional records; the free direction releases exactly
 * those.  A decoding filter that fails leaves what it allocated in the record for the free
 * direction.  The filter of every record and sub-record, xdr_vob_oplog_<record>_t, codes its
 * fields alone. */

QL_API bool_t xdr_vob_oplog_data_t(XDR *xdrs, vob_oplog_data_t *payload,
                                   ez_xdr_context_t context);

/* Makes one prototype per REC row and ignores the row's fields; epoch_pair gives
   xdr_vob_oplog_epoch_pair_t, taking a vob_oplog_epoch_pair_t pointer. Filters follow records, not
   kinds: 44 and 45 share xdr_vob_oplog_mklabel_t, and no xdr_vob_oplog_rmlabel_t is declared
   although the type vob_oplog_rmlabel_t exists. As usual with XDR, one routine serves encoding,
   decoding and freeing, chosen by the stream's x_op, which is why record_p is not const even
   though encoding only needs to read it. The result is TRUE or FALSE, not a tbs status. */
#define VOB_OPLOG_DECL_FILTER(record, fields) \
  QL_API bool_t xdr_vob_oplog_##record##_t(XDR *xdrs, vob_oplog_##record##_t *record_p, \
                                          ez_xdr_context_t context);
/* Fills the REC slot and blanks the other five, the mirror image of VOB_OPLOG_DECL_ARMS, which
   fills only KIND. The arguments go by position (REC, KIND, F, P, L, Q), so a swapped pair would
   expand the wrong rows. VOB_OPLOG_DECL_NONE is variadic because it has to swallow calls of
   different lengths: two arguments from F and P, three from L and Q, five from KIND. */
#define VOB_OPLOG_DECL_FILTERS(table) \
  table(VOB_OPLOG_DECL_FILTER, VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_NONE, \
        VOB_OPLOG_DECL_NONE, VOB_OPLOG_DECL_NONE)

/* Unlike the union, this pass includes the sub-record table, so epoch_pair, filter_entry, identity
   and policy_acl get filters of their own for use on list elements and optional records. The order
   of these four lines is free, because every record type is already complete at this point. They
   carry no semicolon since each generated prototype ends with its own; one added here would leave
   a stray empty declaration at file scope. */
VOB_OPLOG_DECL_FILTERS(VOB_OPLOG_SUB_TABLE)
VOB_OPLOG_DECL_FILTERS(VOB_OPLOG_TYPES_TABLE)
VOB_OPLOG_DECL_FILTERS(VOB_OPLOG_ELEMS_TABLE)
VOB_OPLOG_DECL_FILTERS(VOB_OPLOG_ACT_TABLE)

/* --- Encoding and decoding --- */

/*
 * Encodes the payload into a new growing storage-area stream (initial size 1024 bytes).
 * On success *bytes and *length describe the encoded payload, which lives in the stream *stream
 * until oplog_encode_free.  Until then, and on failure, *stream is NULL (and *bytes NULL,
 * *length 0); a failure leaves no stream allocated.
 * Returns 0, the stream's status when it cannot be made (1 without memory), or 1001 when the
 * payload cannot be encoded (a kind without a record, a negative count, a time outside the
 * signed 32-bit range), each after its error message.
 */
QL_API tbs_status_t oplog_encode_data(const vob_oplog_data_t *payload, char **bytes,
                                      size_t *length, XDR **stream);
/* Destroys the stream of oplog_encode_data and sets *stream to NULL; stream or *stream may be
 * NULL.  Returns 0. */
QL_API tbs_status_t oplog_encode_free(XDR **stream);

/*
 * Decodes `length` bytes into *payload, which is cleared first; the bytes stay the caller's.
 * On success *payload_out is payload, and oplog_decode_free releases what decoding allocated
 * inside it; on failure nothing stays allocated and *payload_out is NULL.
 * Returns 0, the stream's status when it cannot be made, or 1001 when the bytes do not hold a
 * payload, each after its error message.
 */
QL_API tbs_status_t oplog_decode_data(const char *bytes, size_t length,
                                      vob_oplog_data_t *payload,
                                      vob_oplog_data_t **payload_out);
/* Releases what decoding allocated inside **payload (not the record itself) and sets
 * *payload to NULL; payload or *payload may be NULL.  Returns 0. */
QL_API tbs_status_t oplog_decode_free(vob_oplog_data_t **payload);

/* --- Names --- */

/* The name of a kind, in a static buffer that the next call overwrites: its base name, behind
 * the version suffix of an older form ("mkhlink (V3BL4)"), "**null oplog op**" for 0 and
 * "**unknown oplog op value (<n>)**" for a code without a base name. */
QL_API const char *utl_oplog_op_to_str(vob_oplog_op_t op);

/* Closes the region opened by QL_BEGIN_DECLS, so new prototypes belong above this line. The table
   macros and the VOB_OPLOG_T_ shapes are not undefined at the end: a source file that includes
   this header can expand the same tables again with its own six macros. The base name and suffix
   columns serve such expansions, as nothing in this header uses them. A base name may be empty, as
   for kind 58, or contain a space, as for kind 79, so an expansion can turn it into a string but
   cannot rely on it as an identifier; the arm is the column for that. */
QL_END_DECLS

#endif
