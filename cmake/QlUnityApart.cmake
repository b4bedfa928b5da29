# The library sources that compile alone instead of in their library's unity batches, each with
# the file-local names that would meet another source's in a batch (GENERATED: a source the
# build writes, its path in the build tree).  A source belongs here only while its names are not
# its own yet; the way out is a rename or a namespace named after the file (docs/build.md),
# made when nobody else is changing the file.  A new source must batch cleanly or be listed.
#
# Configuring with -DQL_UNITY_LIBRARY_BATCH=0 compiles each library as one batch and shows every
# clash that any batching could meet: a source leaves this list once it compiles there.

# Directories and generators being changed elsewhere now, left unedited.
ql_unity_apart(GENERATED lib/cm/cfs_gram.cpp
               REASON "ctx")
ql_unity_apart(GENERATED lib/vob/api_gen/vob_branch_entries.cpp
               REASON "kCommonText")
ql_unity_apart(lib/vob/access/acc.cpp
               REASON "kAclFeatureLevel")
ql_unity_apart(lib/vob/access/acc_acl.cpp
               REASON "as_list, kEntryLimit, kMsgDestroyed, ...")
ql_unity_apart(lib/vob/access/acc_ident.cpp
               REASON "kNameSize, kOpChmaster")
ql_unity_apart(lib/vob/access/acc_md.cpp
               REASON "kAccSubsystem, kWkLocalReplica, kWkVob")
ql_unity_apart(lib/vob/access/acc_msgs.cpp
               REASON "kColumns, kCount, kTable")
ql_unity_apart(lib/vob/access/acc_proc.cpp
               REASON "kModule, kOpNone, mtype_of")
ql_unity_apart(lib/vob/access/acc_ver.cpp
               REASON "kModule, kOpNone, kOpUncheckout")
ql_unity_apart(lib/vob/access/acc_vob.cpp
               REASON "is_version, kAccSubsystem, kAclFeatureLevel, ...")
ql_unity_apart(lib/vob/access/attype.cpp
               REASON "kModule")
ql_unity_apart(lib/vob/access/attype_msgs.cpp
               REASON "kRows")
ql_unity_apart(lib/vob/access/attype_w.cpp
               REASON "kBoundAbsent, kBoundInclusive, kBoundStrict, ...")
ql_unity_apart(lib/vob/access/brtype.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/brtype_w.cpp
               REASON "kEvDestroySub, kEvModify, kFlagGlobal, ...")
ql_unity_apart(lib/vob/access/domain.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/domain_w.cpp
               REASON "kCommentPrepend, kEvModify, kModule, ...")
ql_unity_apart(lib/vob/access/eltype.cpp
               REASON "kCommentSize, kEvDestroySub, kEvModify, ...")
ql_unity_apart(lib/vob/access/eltype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/eltype_w.cpp
               REASON "kEltype, kModule")
ql_unity_apart(lib/vob/access/hltype.cpp
               REASON "copy_text, db_report, kModmasterPage")
ql_unity_apart(lib/vob/access/hltype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/hltype_w.cpp
               REASON "Group, Predefined, kBase, ...")
ql_unity_apart(lib/vob/access/lbtype.cpp
               REASON "debug_validate, kNameSize, kWkLocalReplica")
ql_unity_apart(lib/vob/access/lbtype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/lbtype_w.cpp
               REASON "drop_batch, entry_fstat, error, ...")
ql_unity_apart(lib/vob/access/policy.cpp
               REASON "kModule, kMtypePolicy, kWkLocalReplica, ...")
ql_unity_apart(lib/vob/access/policy_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/policy_w.cpp
               REASON "kCacheClear, kCommentPrepend, kEvDestroySub, ...")
ql_unity_apart(lib/vob/access/role_w.cpp
               REASON "create_kind, delete_kind, kColumns, ...")
ql_unity_apart(lib/vob/access/rolemap.cpp
               REASON "KindPerms, Read, kFacility, ...")
ql_unity_apart(lib/vob/access/rolemap_cont_w.cpp
               REASON "kAclLevel, kBatch, kFacility, ...")
ql_unity_apart(lib/vob/access/rolemap_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/access/rolemap_w.cpp
               REASON "KindPerms, Read, element_acl, ...")
ql_unity_apart(lib/vob/access/state.cpp
               REASON "kColumns, kCommentSize, kCount, ...")
ql_unity_apart(lib/vob/access/sttype.cpp
               REASON "kColumns, kCommentPrepend, kCommentSize, ...")
ql_unity_apart(lib/vob/access/trtype.cpp
               REASON "Msg, checked, close_quietly, ...")
ql_unity_apart(lib/vob/access/type.cpp
               REASON "debug_validate, kFlagGlobal, kMgrNameSize, ...")
ql_unity_apart(lib/vob/access/type_global.cpp
               REASON "kWkDefaultPolicy, kWkDefaultRolemap, kWkGlobalDefinition, ...")
ql_unity_apart(lib/vob/access/type_namegen.cpp
               REASON "kOpModtype, kTrouble")
ql_unity_apart(lib/vob/access/type_w.cpp
               REASON "debug_validate, kSharedToUnshared, kWkLocalReplica")
ql_unity_apart(lib/vob/activity/act.cpp
               REASON "kMaxDepth, kMtypeActype, kMtypeRole, ...")
ql_unity_apart(lib/vob/activity/act_delete_least.cpp
               REASON "kModule")
ql_unity_apart(lib/vob/activity/act_hlink_least.cpp
               REASON "kModule")
ql_unity_apart(lib/vob/activity/act_least.cpp
               REASON "kModule")
ql_unity_apart(lib/vob/activity/act_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/act_state.cpp
               REASON "kMaxDepth, kWkNoUser")
ql_unity_apart(lib/vob/activity/act_w_create.cpp
               REASON "Received, given, invalid, ...")
ql_unity_apart(lib/vob/activity/act_w_cset.cpp
               REASON "invalid, kCommentPrepend, kEvModify, ...")
ql_unity_apart(lib/vob/activity/act_w_pvar.cpp
               REASON "invalid, kCommentPrepend, kEvModifyMd, ...")
ql_unity_apart(lib/vob/activity/act_w_update.cpp
               REASON "given, invalid, kCommentPrepend, ...")
ql_unity_apart(lib/vob/activity/actype.cpp
               REASON "kCommonBufferTooSmall, kMtypeActype, kNameSize, ...")
ql_unity_apart(lib/vob/activity/actype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/actype_w.cpp
               REASON "given, invalid, kChanged, ...")
ql_unity_apart(lib/vob/activity/chkpnt.cpp
               REASON "kMtypeCheckpoint")
ql_unity_apart(lib/vob/activity/chkpnt_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/procdef_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/procdef_w.cpp
               REASON "invalid, kBatch, kCommentPrepend, ...")
ql_unity_apart(lib/vob/activity/proceng.cpp
               REASON "is_fs_object, kCommonInvalidArgs, kModule, ...")
ql_unity_apart(lib/vob/activity/proceng_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/proceng_preop.cpp
               REASON "no_storage")
ql_unity_apart(lib/vob/activity/sfm_activity.cpp
               REASON "Read, kActivity, kColumns, ...")
ql_unity_apart(lib/vob/activity/sfm_baseline.cpp
               REASON "info_read, kBaseline, kColumns, ...")
ql_unity_apart(lib/vob/activity/sfm_component.cpp
               REASON "kColumns, kComponent, kCount, ...")
ql_unity_apart(lib/vob/activity/sfm_folder.cpp
               REASON "boolean, kColumns, kCount, ...")
ql_unity_apart(lib/vob/activity/sfm_folder_w.cpp
               REASON "invalid, kBatch, kCommentPrepend, ...")
ql_unity_apart(lib/vob/activity/sfm_project.cpp
               REASON "kChildren, kColumns, kCount, ...")
ql_unity_apart(lib/vob/activity/sfm_project_w.cpp
               REASON "invalid, kAlreadyIn, kCantSetParent, ...")
ql_unity_apart(lib/vob/activity/sfm_stream.cpp
               REASON "kChildren, kColumns, kCount, ...")
ql_unity_apart(lib/vob/activity/sfm_stream_w.cpp
               REASON "format_text, invalid, kCommentPrepend, ...")
ql_unity_apart(lib/vob/activity/sfm_timeline.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/activity/sfm_timeline_w.cpp
               REASON "invalid, kCommentPrepend, kDestroyed, ...")
ql_unity_apart(lib/vob/activity/state.cpp
               REASON "kMtypeState, kState")
ql_unity_apart(lib/vob/activity/task.cpp
               REASON "kColumns, kCount, kMinLevel, ...")
ql_unity_apart(lib/vob/activity/work_least.cpp
               REASON "kModule")
ql_unity_apart(lib/vob/api/vob_ob_n.cpp
               REASON "given")
ql_unity_apart(lib/vob/check/ck_cmsg.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/check/ck_do.cpp
               REASON "cmsg, kColumns, kCount, ...")
ql_unity_apart(lib/vob/check/ck_elem.cpp
               REASON "Session, SessionGuard, check, ...")
ql_unity_apart(lib/vob/check/ck_elem_alt.cpp
               REASON "kRoutine, kSourcePools")
ql_unity_apart(lib/vob/check/ck_elem_rebuild.cpp
               REASON "kObjFacility")
ql_unity_apart(lib/vob/check/ck_elem_setup.cpp
               REASON "ElemIndex, Read, env_on, ...")
ql_unity_apart(lib/vob/check/ck_pool.cpp
               REASON "SessionGuard")
ql_unity_apart(lib/vob/check/ck_pool_db.cpp
               REASON "kModule, kPnameSize, table")
ql_unity_apart(lib/vob/check/ck_pool_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/check/ck_pool_ref.cpp
               REASON "Index, kCheckDone, kCheckHeading, ...")
ql_unity_apart(lib/vob/check/ck_pool_roots.cpp
               REASON "Entry, kColumns, kCount, ...")
ql_unity_apart(lib/vob/check/ck_pool_setup.cpp
               REASON "Expansion, Index, Setup, ...")
ql_unity_apart(lib/vob/check/ck_pool_unref.cpp
               REASON "Index, end_check, end_fix, ...")
ql_unity_apart(lib/vob/check/ck_psop.cpp
               REASON "kFacility, kModule, kSourcePool")
ql_unity_apart(lib/vob/check/ck_utl.cpp
               REASON "CmsgIndex, PoolIndex, kCmsgContLine, ...")
ql_unity_apart(lib/vob/check/ck_ver.cpp
               REASON "kBatch, kModule")
ql_unity_apart(lib/vob/check/log_set.cpp
               REASON "Msg, Read, kModule, ...")
ql_unity_apart(lib/vob/object/ob.cpp
               REASON "Read, end, enter, ...")
ql_unity_apart(lib/vob/object/ob_trans.cpp
               REASON "kCommonInvalidArgs, kModule, kObNotConsistent, ...")
ql_unity_apart(lib/vob/object/obj_w.cpp
               REASON "is_version, kCommonBufferTooSmall, kEvCreate, ...")
ql_unity_apart(lib/vob/replica/oplog_store.cpp
               REASON "invalid, kFacility, kModule")
ql_unity_apart(lib/vob/replica/oplog_w.cpp
               REASON "Batch, batch_size, kBatchMax, ...")
ql_unity_apart(lib/vob/replica/replica.cpp
               REASON "kModule, kVobNotSupported, kWkVob")
ql_unity_apart(lib/vob/replica/replica_create_w.cpp
               REASON "Received, checked, kCommentPrepend, ...")
ql_unity_apart(lib/vob/replica/replica_delete_w.cpp
               REASON "kCommentPrepend, kCommonBufferTooSmall, kEvDestroySub, ...")
ql_unity_apart(lib/vob/replica/replica_level_w.cpp
               REASON "kCommentPrepend, kEvModifyMeta, kModule, ...")
ql_unity_apart(lib/vob/replica/replica_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/replica/replica_recovery_w.cpp
               REASON "buffer, kCommentSize, kEvModify, ...")
ql_unity_apart(lib/vob/replica/replica_w.cpp
               REASON "buffer, kCommentSize, kEvModify, ...")
ql_unity_apart(lib/vob/replica/rinfo.cpp
               REASON "Msg, kCantMakeDir, kColumns, ...")
ql_unity_apart(lib/vob/replica/rptype.cpp
               REASON "kFacility, kModule, kMtypeRptype")
ql_unity_apart(lib/vob/replica/rptype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/replica/rptype_w.cpp
               REASON "checked, comment, kBatch, ...")
ql_unity_apart(lib/vob/trigger/trig.cpp
               REASON "kVobTransInProgress, table, trace_called")
ql_unity_apart(lib/vob/trigger/trig_action.cpp
               REASON "kFacility, kOpMkattr, kOpMkhlink, ...")
ql_unity_apart(lib/vob/trigger/trig_build.cpp
               REASON "kBatch, table, trace_called")
ql_unity_apart(lib/vob/trigger/trig_ckout.cpp
               REASON "Kind, Request, checkin, ...")
ql_unity_apart(lib/vob/trigger/trig_ev.cpp
               REASON "table")
ql_unity_apart(lib/vob/trigger/trig_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/trigger/trig_obj.cpp
               REASON "is_type_object, kCommonBufferTooSmall, kCommonInvalidArgs, ...")
ql_unity_apart(lib/vob/trigger/trig_sfm.cpp
               REASON "kSelectorSize, trace_called")
ql_unity_apart(lib/vob/trigger/trig_type.cpp
               REASON "kKeyEltype, kMtypePolicy, kMtypeRolemap, ...")
ql_unity_apart(lib/vob/trigger/trtype_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/trigger/trtype_w.cpp
               REASON "kCurrentFormLevel, kMtypeTrtype, kSubsystem")
ql_unity_apart(lib/vob/version/branch.cpp
               REASON "kMtypeBrtype, kNameSize, kTextSize, ...")
ql_unity_apart(lib/vob/version/branch_ckin_w.cpp
               REASON "common, is_branch, kCommonAccess, ...")
ql_unity_apart(lib/vob/version/branch_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/branch_w.cpp
               REASON "is_branch, is_brtype, kEvCheckout, ...")
ql_unity_apart(lib/vob/version/cr.cpp
               REASON "kOpMkdo")
ql_unity_apart(lib/vob/version/cr_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/cr_w.cpp
               REASON "kCr, kPathSize, kVobInTrans")
ql_unity_apart(lib/vob/version/do.cpp
               REASON "is_do_kind, is_sep, kPnameSize")
ql_unity_apart(lib/vob/version/do_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/do_pro_w.cpp
               REASON "is_do_kind, kNameSize, kOpMkdo, ...")
ql_unity_apart(lib/vob/version/do_ref_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/version/do_w.cpp
               REASON "kMtypeDirElem, kMtypeDo, kOpMkdo, ...")
ql_unity_apart(lib/vob/version/elem.cpp
               REASON "is_sep, kCommonTooSmall, kNameSize, ...")
ql_unity_apart(lib/vob/version/elem_branch_w.cpp
               REASON "MadeContainer, is_brtype, is_version, ...")
ql_unity_apart(lib/vob/version/elem_change_w.cpp
               REASON "Work, elem_table, kChtypeKinds, ...")
ql_unity_apart(lib/vob/version/elem_delete_w.cpp
               REASON "kBatch, kEvDestroySub, kEvModify, ...")
ql_unity_apart(lib/vob/version/elem_info.cpp
               REASON "kPnameSize, kSubsystem")
ql_unity_apart(lib/vob/version/elem_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/elem_w.cpp
               REASON "MadeContainer, check_kind, kCommentReplace, ...")
ql_unity_apart(lib/vob/version/nsdir.cpp
               REASON "is_dir_version, kMsgNotCheckedOut, kMtypeDirVer, ...")
ql_unity_apart(lib/vob/version/nsdir_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/nsdir_w.cpp
               REASON "is_dir_version, kBatch, kEvCheckout, ...")
ql_unity_apart(lib/vob/version/promote_clnt.cpp
               REASON "kFacility, table")
ql_unity_apart(lib/vob/version/promote_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/query_eval.cpp
               REASON "cmsg, kCommonText, kMtypeBranch, ...")
ql_unity_apart(lib/vob/version/query_eval_ops.cpp
               REASON "attr_carriers, kCommonText, kEventBatch, ...")
ql_unity_apart(lib/vob/version/query_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/query_parse.cpp
               REASON "Entry, Facility, kMaxDepth, ...")
ql_unity_apart(lib/vob/version/slink.cpp
               REASON "kMtypeSlink, kTable")
ql_unity_apart(lib/vob/version/slink_w.cpp
               REASON "kLogLnname, kMtypeSlink, kVobLevelTooLow, ...")
ql_unity_apart(lib/vob/version/ver.cpp
               REASON "kMtypeHltype, kNameSize, kPnameSize, ...")
ql_unity_apart(lib/vob/version/ver_anc.cpp
               REASON "kBuckets, kEvCreate, kModule, ...")
ql_unity_apart(lib/vob/version/ver_batch.cpp
               REASON "kWkComponentRootDir, kWkRootDir")
ql_unity_apart(lib/vob/version/ver_cltxt.cpp
               REASON "copy_out, kCleartextPool, kCommonAccess, ...")
ql_unity_apart(lib/vob/version/ver_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/ver_n.cpp
               REASON "kNameSize")
ql_unity_apart(lib/vob/version/ver_w.cpp
               REASON "in_write, is_lbtype, kCommentAppend, ...")
ql_unity_apart(lib/vob/version/ver_w_data.cpp
               REASON "in_write, kSourcePool, kVerW")
ql_unity_apart(lib/vob/version/vermap.cpp
               REASON "check_lbtype, kMtypeLabelType, kWkBackstop, ...")
ql_unity_apart(lib/vob/version/vermap_msgs.cpp
               REASON "kColumns, kCount, kRows, ...")
ql_unity_apart(lib/vob/version/vermap_w.cpp
               REASON "is_lbtype, kCreateKinds, kMtypeLabelType, ...")
ql_unity_apart(nt/host/host_filerec.cpp
               REASON "due")
ql_unity_apart(nt/host/host_kobj.cpp
               REASON "now_ms")
ql_unity_apart(nt/host/host_module.cpp
               REASON "g_mutex")
ql_unity_apart(nt/host/host_net.cpp
               REASON "hex_digit")
ql_unity_apart(nt/host/host_os.cpp
               REASON "upper")
ql_unity_apart(nt/host/host_path.cpp
               REASON "kSep")
ql_unity_apart(nt/host/host_pipe.cpp
               REASON "fail")
ql_unity_apart(nt/host/host_proc.cpp
               REASON "Table")
ql_unity_apart(nt/host/host_proc_run.cpp
               REASON "fail")
ql_unity_apart(nt/host/host_record.cpp
               REASON "kMaxFile")
ql_unity_apart(nt/host/host_root.cpp
               REASON "kNever, trim")
ql_unity_apart(nt/host/host_sec_acct.cpp
               REASON "each_line, same_text, take_number")
ql_unity_apart(nt/host/host_sec_file.cpp
               REASON "FileKey, fail")
ql_unity_apart(nt/host/host_sec_pgroup.cpp
               REASON "Line, begin, fail")
ql_unity_apart(nt/host/host_sec_sd.cpp
               REASON "fail, get32")
ql_unity_apart(nt/host/host_sec_token.cpp
               REASON "fail, same_text, take_number")
ql_unity_apart(nt/host/host_thread.cpp
               REASON "Table")
ql_unity_apart(nt/host/host_uuid.cpp
               REASON "injected_failure")
ql_unity_apart(nt/host/host_volume.cpp
               REASON "is_sep")
ql_unity_apart(nt/host/host_wnet.cpp
               REASON "same_name")
ql_unity_apart(nt/host/host_wnet_enum.cpp
               REASON "is_sep, make_dirs, same_name")

# Names not made unique yet.
ql_unity_apart(lib/brokd/brokd_conf.cpp
               REASON "MSG_CLOSE, MSG_ENTERING, MSG_FORCE_WRITE, ...")
ql_unity_apart(lib/brokd/brokd_handle.cpp
               REASON "now")
ql_unity_apart(lib/brokd/clnt_list.cpp
               REASON "Msg")
ql_unity_apart(lib/brokd/clnt_tz.cpp
               REASON "MSG_ERROR, MSG_INVALID_DATA, MSG_SUCCESS, ...")
ql_unity_apart(lib/brokd/poolmap.cpp
               REASON "MSG_BAD_OPTION, MSG_BAD_PREFIX, MSG_BAD_TARGET, ...")
ql_unity_apart(lib/brokd/rgy_msgs.cpp
               REASON "make_ids, make_texts")
ql_unity_apart(lib/brokd/sched_msgs.cpp
               REASON "table")
ql_unity_apart(lib/brokd/sched_utl.cpp
               REASON "table")
ql_unity_apart(lib/db_server/dbrpc_wrap.cpp
               REASON "db_security_principal_get_policies_remote, db_security_principal_get_rolemaps_remote")
ql_unity_apart(lib/ks/clp.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/ks/credutl_client.cpp
               REASON "put")
ql_unity_apart(lib/ks/date.cpp
               REASON "kMsgCount")
ql_unity_apart(lib/ks/eventlog.cpp
               REASON "get32")
ql_unity_apart(lib/ks/evutl.cpp
               REASON "char_len, kFailed")
ql_unity_apart(lib/ks/fileutl.cpp
               REASON "PromptState, State")
ql_unity_apart(lib/ks/fileutl_name.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/ks/fileutl_text.cpp
               REASON "body, copy_paths, new_request")
ql_unity_apart(lib/ks/imsg.cpp
               REASON "table")
ql_unity_apart(lib/ks/imsg_prompt.cpp
               REASON "PromptState")
ql_unity_apart(lib/ks/msgcat_read.cpp
               REASON "get32")
ql_unity_apart(lib/ks/nirpc_dg.cpp
               REASON "Got")
ql_unity_apart(lib/ks/nirpc_vc.cpp
               REASON "DgClient, VcClient")
ql_unity_apart(lib/ks/ntcreds.cpp
               REASON "get32")
ql_unity_apart(lib/ks/ntpfxmap.cpp
               REASON "entries")
ql_unity_apart(lib/ks/server_id_nt.cpp
               REASON "nt_family")
ql_unity_apart(lib/ks/server_id_nt_ids.cpp
               REASON "nt_family")
ql_unity_apart(lib/ks/server_id_nt_pipe.cpp
               REASON "start")
ql_unity_apart(lib/ks/strfmt.cpp
               REASON "kOk")
ql_unity_apart(lib/ks/sysutl.cpp
               REASON "Kind, kGroup, kUser")
ql_unity_apart(lib/ks/sysutl_acl.cpp
               REASON "Handle, HandleFree")
ql_unity_apart(lib/ks/sysutl_run.cpp
               REASON "table")
ql_unity_apart(lib/ks/sysutl_shell.cpp
               REASON "table")
ql_unity_apart(lib/tbs/tbs_acl.cpp
               REASON "valid_kind")
ql_unity_apart(lib/tbs/tbs_acl_text.cpp
               REASON "valid_kind")
ql_unity_apart(lib/tbs/tbs_notify.cpp
               REASON "error")
ql_unity_apart(lib/view/ws/ws.cpp
               REASON "op_failed")
ql_unity_apart(lib/vob/object/event.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/vob/object/event_w.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/vob/object/hlink.cpp
               REASON "Read, invalid, kHlink, ...")
ql_unity_apart(lib/vob/object/hlink_w_create.cpp
               REASON "received_of, table")
ql_unity_apart(lib/vob/object/hlink_w_delete.cpp
               REASON "table")
ql_unity_apart(lib/vob/object/hlink_w_rules.cpp
               REASON "table")
ql_unity_apart(lib/vob/object/ob_create_w.cpp
               REASON "Trans, internal")
ql_unity_apart(lib/vob/object/ob_delete_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/object/ob_protect_w.cpp
               REASON "Kind")
ql_unity_apart(lib/vob/object/ob_reformat_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/object/ob_replica_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/object/ob_settings_w.cpp
               REASON "Frame, Kind, Trans, ...")
ql_unity_apart(lib/vob/object/ob_viewref_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/object/ob_w.cpp
               REASON "Kind, nullptr_t")
ql_unity_apart(lib/vob/object/obj.cpp
               REASON "flags_of, mtype_of, with_read")
ql_unity_apart(lib/vob/object/obj_assoc_w.cpp
               REASON "Frame, Kind, Trans, ...")
ql_unity_apart(lib/vob/object/obj_attr_w.cpp
               REASON "Frame, Kind, Trans, ...")
ql_unity_apart(lib/vob/object/obj_event_w.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/object/obj_fstat.cpp
               REASON "mtype_of, with_read")
ql_unity_apart(lib/vob/object/obj_lock_w.cpp
               REASON "Kind, nullptr_t")
ql_unity_apart(lib/vob/object/obj_logw.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/vob/object/obj_master.cpp
               REASON "close_cursor, mtype_of, with_read")
ql_unity_apart(lib/vob/object/obj_master_w.cpp
               REASON "Frame, Kind, Trans, ...")
ql_unity_apart(lib/vob/object/obj_prot_w.cpp
               REASON "Kind, int32_t, nullptr_t, ...")
ql_unity_apart(lib/vob/session/map.cpp
               REASON "unexpected")
ql_unity_apart(lib/vob/session/map_modes.cpp
               REASON "Work, kOpCheckin, kOpReserve, ...")
ql_unity_apart(lib/vob/session/map_stg.cpp
               REASON "list_create")
ql_unity_apart(lib/vob/session/mfs.cpp
               REASON "table, trace_called")
ql_unity_apart(lib/vob/session/oplog.cpp
               REASON "invalid_args, kMtypeBranch, kOpChevent, ...")
ql_unity_apart(lib/vob/session/oplog_xdr.cpp
               REASON "nullptr_t")
ql_unity_apart(lib/vob/session/pool.cpp
               REASON "Read")
ql_unity_apart(lib/vob/session/pool_ctr.cpp
               REASON "a file-local helper")
ql_unity_apart(lib/vob/session/pool_prot.cpp
               REASON "Read, invalid_args")
ql_unity_apart(lib/vob/session/tsop_cont_info.cpp
               REASON "unexpected")
ql_unity_apart(lib/vob/session/utl.cpp
               REASON "Positions")
ql_unity_apart(lib/vob/session/utl_enum.cpp
               REASON "kKindText")
ql_unity_apart(lib/vob/session/val.cpp
               REASON "Trans")
ql_unity_apart(lib/vob/session/vob_resolve_sel.cpp
               REASON "is_type_kind, kDomain")
ql_unity_apart(lib/vob/session/vobsvr_xdr.cpp
               REASON "invalid, kMtypeActivity, kMtypeRole, ...")
ql_unity_apart(nt/lib/ntsec.cpp
               REASON "TRACE_FAILURE")
ql_unity_apart(nt/lib/ntshmem.cpp
               REASON "TRACE_FAILURE")
ql_unity_apart(nt/lib/ntsysq.cpp
               REASON "TRACE_FAILURE")
ql_unity_apart(nt/lib/ntutilx.cpp
               REASON "NTX_TRACE")
ql_unity_apart(nt/lib/unixemu.cpp
               REASON "wide_path")
ql_unity_apart(nt/lib/unixemu_file.cpp
               REASON "wide_path")
ql_unity_apart(nt/lib/unixemu_stat.cpp
               REASON "wide_path")
ql_unity_apart(lib/vob/activity/act_w_move.cpp
               REASON "invalid, kCommentPrepend, kModule, ...")
ql_unity_apart(lib/vob/activity/act_w_state.cpp
               REASON "Procdef, Trans, in_progress, ...")
ql_unity_apart(lib/vob/activity/chkpnt_w.cpp
               REASON "invalid, kCommentPrepend, kEvModify, ...")
ql_unity_apart(lib/vob/activity/sfm_activity_cset_w.cpp
               REASON "invalid, kCommentPrepend, kEvModify, ...")
ql_unity_apart(lib/vob/activity/sfm_activity_w.cpp
               REASON "invalid, kCommentPrepend, kDestroyed, ...")
ql_unity_apart(lib/vob/api/vob_elem_w.cpp
               REASON "empty, kOpChtype")
ql_unity_apart(lib/vob/trigger/trig_elem.cpp
               REASON "BuildArgs")
ql_unity_apart(lib/vob/trigger/trig_name.cpp
               REASON "kDirFlags, kElemFlags, kIdRoom, ...")
ql_unity_apart(lib/vob/viewutl/vob_utl_least.cpp
               REASON "kFacility")
