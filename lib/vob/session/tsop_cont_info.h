// Private to the type-manager modules: the description of a container, made in a memory area
// of its own, and the reader of the manager's record lines ("E", "B" and "V").
#ifndef VOB_SESSION_TSOP_CONT_INFO_H
#define VOB_SESSION_TSOP_CONT_INFO_H

#include <cstddef>

#include "vob/session/map.h"
#include "vob/session/tsop.h"

namespace vob::tsop {

// The longest record line, its line end not counted.
inline constexpr size_t kRecordLine = 1024;

// A new description of the container `pname` in an area of its own (1062 without memory).
tbs_status_t cont_info_new(const char *pname, tsop_cont_info_t **info);
// One record line (no line end) added to the description: false for a malformed line (a
// missing or unknown kind, a field that does not parse, too few or too many fields); a
// description without memory left throws std::bad_alloc.
bool cont_info_add_line(const char *line, tsop_cont_info_t *info);
// Reads the manager's output file: 0, or 1001 after the message of a malformed line, an open
// or read failure, or a file without version records.
tbs_status_t cont_info_read(const char *mgr, const char *path, tsop_cont_info_t *info);
// The one version record of a whole copy, made from the container's own name.
tbs_status_t cont_info_from_name(vobh_t v, tbs_dbid_t pool, const char *cont,
                                 tsop_cont_info_t *info);

}  // namespace vob::tsop

#endif
