/*
 * Status codes of the system (tbs_status_t) and their texts, the conversions between statuses
 * and operating-system error numbers, and the two message tables of the basic types.
 *
 * Defaults for this header: statuses are 32-bit signed integers in the system's own space, the
 * same on every platform and on the wire: 0 success, below 1000 a raw error number (errno, or
 * -1 for an unspecified input/output failure), 1001 to 1050 failures of the system, 1051 to
 * 1089 an operating-system error carried as a status, 1101 to 1113 failures of the
 * synchronisation management server and of oversized replies and ACLs, 100001 to 100023
 * failures of remote client sessions and of the project model.  Error numbers are Linux's.
 * Nothing here fails; everything but tbs_strerror is pure.
 */
#ifndef TBS_TBS_STATUS_H
#define TBS_TBS_STATUS_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

typedef int32_t tbs_status_t;

#define TBS_ST_OK 0

/*
 * The statuses of the system: X(name, number, index) with the common-catalogue index of the
 * status's text, or -1 for the statuses that carry an error number and take its text.  The
 * success with exception (1033) counts as success where a caller says so.
 */
#define TBS_STATUS_LIST(X) \
  X(TBS_ST_ERROR, 1001, 10) \
  X(TBS_ST_NOT_FOUND, 1002, 11) \
  X(TBS_ST_NOT_OBJECT, 1003, 12) \
  X(TBS_ST_TIMED_OUT, 1004, 13) \
  X(TBS_ST_NO_SUCH_OBJECT, 1005, 14) \
  X(TBS_ST_VERSION_MISMATCH, 1007, 55) \
  X(TBS_ST_VIEW_SERVER_ERROR, 1008, 56) \
  X(TBS_ST_VOB_ERROR, 1009, 57) \
  X(TBS_ST_VOB_DB_ERROR, 1010, 58) \
  X(TBS_ST_DEZO_ERROR, 1011, 59) \
  X(TBS_ST_NO_CONFIG_SPEC, 1012, 60) \
  X(TBS_ST_DIR_NOT_SELECTED, 1013, 61) \
  X(TBS_ST_NO_VERSION_SELECTED, 1014, 53) \
  X(TBS_ST_CLEARTEXT_FETCH_FAILED, 1015, 62) \
  X(TBS_ST_VOB_UNKNOWN_TO_VIEW, 1016, 63) \
  X(TBS_ST_VOB_RECREATED, 1017, 64) \
  X(TBS_ST_VIEW_RECREATED, 1018, 65) \
  X(TBS_ST_VOB_DB_NEEDS_RECOVERY, 1019, 66) \
  X(TBS_ST_VOB_DB_LOCKED, 1020, 67) \
  X(TBS_ST_VIEW_DB_NEEDS_RECOVERY, 1022, 79) \
  X(TBS_ST_VIEW_DB_NEEDS_REFORMAT, 1023, 80) \
  X(TBS_ST_VOB_DB_NEEDS_REFORMAT, 1024, 81) \
  X(TBS_ST_CONFIG_SPEC_ERROR, 1025, 95) \
  X(TBS_ST_REGISTRY_MODIFIED, 1026, 102) \
  X(TBS_ST_REPLAY_ALREADY_DONE, 1027, 103) \
  X(TBS_ST_REPLAY_MISSING_INPUT, 1028, 104) \
  X(TBS_ST_NOT_REGISTRY_SERVER, 1029, 105) \
  X(TBS_ST_DB_TIMED_OUT, 1031, 107) \
  X(TBS_ST_NEEDS_VIEW, 1032, 109) \
  X(TBS_ST_SUCCESS_WITH_EXCEPTION, 1033, 115) \
  X(TBS_ST_CONTAINER_MODIFIED, 1034, 119) \
  X(TBS_ST_RETRYABLE_IN_REPLAY, 1035, 120) \
  X(TBS_ST_VIEW_STORAGE_UNAVAILABLE, 1036, 121) \
  X(TBS_ST_VIEW_CONTACT_ERROR, 1037, 122) \
  X(TBS_ST_CHECKOUTS_PREVENT, 1038, 123) \
  X(TBS_ST_DENIED, 1039, 124) \
  X(TBS_ST_LOCKS_PREVENT, 1040, 125) \
  X(TBS_ST_NOT_MASTER, 1041, 126) \
  X(TBS_ST_FEATURE_LEVEL_TOO_LOW, 1043, 131) \
  X(TBS_ST_NO_IP_CONNECTIVITY, 1044, 136) \
  X(TBS_ST_SFM_OBJECT, 1045, 141) \
  X(TBS_ST_CANCELED, 1046, 166) \
  X(TBS_ST_MASTERSHIP_TRANSFERRED, 1047, 167) \
  X(TBS_ST_NOT_LATEST_ON_BRANCH, 1048, 170) \
  X(TBS_ST_RPC_XID_STALE, 1049, 173) \
  X(TBS_ST_FS_OP_FAILED_AFTER_DB_UPDATE, 1050, 177) \
  X(TBS_ST_EPERM, 1051, -1) \
  X(TBS_ST_ENOENT, 1052, -1) \
  X(TBS_ST_EIO, 1055, -1) \
  X(TBS_ST_ENXIO, 1056, -1) \
  X(TBS_ST_ENOMEM, 1062, -1) \
  X(TBS_ST_EACCES, 1063, -1) \
  X(TBS_ST_EEXIST, 1067, -1) \
  X(TBS_ST_EXDEV, 1068, -1) \
  X(TBS_ST_ENODEV, 1069, -1) \
  X(TBS_ST_ENOTDIR, 1070, -1) \
  X(TBS_ST_EISDIR, 1071, -1) \
  X(TBS_ST_EINVAL, 1072, -1) \
  X(TBS_ST_EFBIG, 1077, -1) \
  X(TBS_ST_ENOSPC, 1078, -1) \
  X(TBS_ST_EROFS, 1080, -1) \
  X(TBS_ST_EMLINK, 1081, -1) \
  X(TBS_ST_ELOOP, 1083, -1) \
  X(TBS_ST_ENAMETOOLONG, 1084, -1) \
  X(TBS_ST_ENOTEMPTY, 1085, -1) \
  X(TBS_ST_ESTALE, 1087, -1) \
  X(TBS_ST_EBUSY, 1088, -1) \
  X(TBS_ST_EPFNOSUPPORT, 1089, -1) \
  X(TBS_ST_SYNCMGR_ERROR, 1101, 143) \
  X(TBS_ST_SYNCMGR_NO_MEMORY, 1102, 144) \
  X(TBS_ST_SYNCMGR_INTERNAL_ERROR, 1103, 145) \
  X(TBS_ST_SYNCMGR_BAD_ARGUMENT, 1104, 152) \
  X(TBS_ST_SYNCMGR_DB_ERROR, 1105, 146) \
  X(TBS_ST_SYNCMGR_DB_NOT_FOUND, 1106, 147) \
  X(TBS_ST_SYNCMGR_DB_NO_SPACE, 1107, 148) \
  X(TBS_ST_SYNCMGR_NOT_ACTIVE, 1108, 149) \
  X(TBS_ST_SYNCMGR_SHUTTING_DOWN, 1109, 150) \
  X(TBS_ST_SYNCMGR_EXPORT_LIMIT, 1110, 151) \
  X(TBS_ST_RPC_REPLY_TOO_BIG, 1111, 174) \
  X(TBS_ST_ACL_TOO_LONG, 1112, 175) \
  X(TBS_ST_ACL_TOO_LONG_FOR_UDP, 1113, 176) \
  X(TBS_ST_LOGIN_FAILED, 100001, 163) \
  X(TBS_ST_SESSION_EXPIRED, 100002, 165) \
  X(TBS_ST_CONFIG_SPEC_NEEDS_SYNC, 100003, 153) \
  X(TBS_ST_ACTIVITY_EXISTS, 100004, 156) \
  X(TBS_ST_STREAM_EXISTS, 100005, 160) \
  X(TBS_ST_MUST_MERGE_LATEST, 100006, 154) \
  X(TBS_ST_CLIENT_TOO_OLD, 100007, 158) \
  X(TBS_ST_CLIENT_TOO_NEW, 100008, 159) \
  X(TBS_ST_CHECKOUT_NOT_LATEST, 100009, 155) \
  X(TBS_ST_VERSION_DISCORDANCE, 100010, 164) \
  X(TBS_ST_VOB_REFORMATTED, 100011, 157) \
  X(TBS_ST_BAD_DELIVER_LIST, 100012, 161) \
  X(TBS_ST_BAD_STREAM_CHANGE, 100013, 162) \
  X(TBS_ST_DELIVER_IN_PROGRESS, 100014, 168) \
  X(TBS_ST_DELIVER_FROM_INTEGRATION, 100015, 169) \
  X(TBS_ST_SERVER_TOO_BUSY, 100022, 171) \
  X(TBS_ST_CANNOT_ENCODE_CHARACTER, 100023, 172)

#define TBS_ST_ENUM_ENTRY(name, number, index) name = number,
enum { TBS_STATUS_LIST(TBS_ST_ENUM_ENTRY) };
#undef TBS_ST_ENUM_ENTRY

/* --- Message tables --- */

/* The common catalogue, whose texts the whole system prints: "tbs_lib", "tbs", set 1, 178
 * messages. */
QL_API const imsg_msg_table_t *_tbs_cmsg_tbs_msg_table_adr(void);
/* The general table of the basic types: "tbs_lib", "tbs", set 3, 36 messages. */
QL_API const imsg_msg_table_t *_tbs_tbs_msg_table_adr(void);

/* --- Texts and conversions --- */

/*
 * The text of any status: a status of the list above with a catalogue index gives that text
 * (localised when the catalogue has it); 0, other statuses below 1000 and 1051 to 1089 give
 * the kernel services' error text of tbs_status2errno(status); any other status gives
 * "Unrecognized status "<status>" (from a newer server?)".  The text is cut to 527 bytes.
 * Returns a static buffer of 528 bytes that the next call, from any thread, overwrites.
 */
QL_API const char *tbs_strerror(tbs_status_t status);

/* The status of an error number: the carrying status of the listed numbers (ECANCELED gives
 * 1046, ESTALE 1087, EPFNOSUPPORT and EAFNOSUPPORT 1089), 1001 for any other, 0 included. */
QL_API tbs_status_t tbs_errno2status(int error_number);

/* The nearest error number of a status: 0 for 0, the number a listed status carries or stands
 * nearest to (1013, 1016, 1017 and 1087 give ESTALE), the value itself for any other status
 * below 1000 and EIO for any other of 1000 or more. */
QL_API int tbs_status2errno(tbs_status_t status);

QL_END_DECLS

#endif
