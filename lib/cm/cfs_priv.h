// Private to lib/cm: what the config spec modules share beyond the public header.
#ifndef CM_CFS_PRIV_H
#define CM_CFS_PRIV_H

#include "cm/cfs.h"
#include "tbs/tbs_uuid.h"

namespace cm {

inline constexpr const char kSubsystem[] = "cm/cfs";
// Indexes of the common table.
inline constexpr int kCmsgText = 0;              // "%s"
inline constexpr int kCmsgUnexpectedError = 35;  // "Unexpected error.\n"
inline constexpr int kCmsgOpenFile = 18;         // "Unable to open file "%s": %s.\n"
inline constexpr int kCmsgCloseFile = 19;        // "Unable to close file "%s": %s.\n"
inline constexpr int kCmsgReadFile = 20;         // "Unable to read file "%s": %s.\n"
inline constexpr int kCmsgWriteFile = 21;        // "Unable to write file "%s": %s.\n"
inline constexpr int kCmsgBufferTooSmall = 45;   // "String buffer too small.\n"

// Logs "Unexpected error." as an internal error of the subsystem "cm" at module:line.
void log_unexpected(const char *module, int line);
// The entry trace "%s called" at level 3 of "cm/cfs".
void trace_called(const char *routine);

// Texts of the compiled file: a counted text of kTextLimit bytes or more is refused by the
// writer and the reader alike, so that every file written can be read back.
inline constexpr size_t kTextLimit = 2045;
inline constexpr int kTextLimitShown = 2046;  // the limit the message names
inline constexpr int kCompiledFormat = 12;
// The first 30 bytes of a text, for the limit message.
inline constexpr size_t kTextShown = 30;

// The build areas that cfs_build_init set.
stg_area_t build_area();
stg_area_t scratch_area();

// The services the semantic pass asks about VOB tags and snapshot views, replaceable so that
// tests can count and steer the questions; NULL restores the system's own.
using LookupVobPrefixProc = tbs_status_t (*)(const char *pname, size_t tag_size, char *tag,
                                             tbs_uuid_t *family_uuid, tbs_uuid_t *replica_uuid,
                                             size_t host_size, char *host, size_t path_size,
                                             char *path, size_t local_size, char *local,
                                             size_t rest_size, char *rest);
using IsWsUuidProc = tbs_status_t (*)(const tbs_uuid_t *view_uuid, int *is_ws);
QL_API LookupVobPrefixProc set_lookup_vob_prefix(LookupVobPrefixProc proc);
QL_API IsWsUuidProc set_is_ws_uuid(IsWsUuidProc proc);

}  // namespace cm

#endif
