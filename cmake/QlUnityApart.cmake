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

# Names not made unique yet.
ql_unity_apart(lib/view/ws/ws.cpp
               REASON "op_failed")
ql_unity_apart(lib/vob/api/vob_elem_w.cpp
               REASON "empty, kOpChtype")
ql_unity_apart(lib/vob/trigger/trig_elem.cpp
               REASON "BuildArgs")
ql_unity_apart(lib/vob/trigger/trig_name.cpp
               REASON "kDirFlags, kElemFlags, kIdRoom, ...")

# A source that sets a macro before including a header that reads it, which a source before it
# in a batch may have included already.
ql_unity_apart(lib/db_server/dbrpc_wrap.cpp
               REASON "DB_PROCS_LOCAL before db_server/db_procs.h")
