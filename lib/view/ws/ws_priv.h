// Private to lib/view/ws: the facilities, the message helpers and the pathname helpers the
// workspace modules share.
#ifndef VIEW_WS_WS_PRIV_H
#define VIEW_WS_WS_PRIV_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ks/imsg.h"
#include "tbs/tbs_product.h"
#include "view_cmsg.h"
#include "view_msgs.h"

namespace ws {

inline constexpr const char kFacility[] = "view/ws";
inline constexpr const char kRgyFacility[] = "view/ws_rgy";
inline constexpr size_t kPathSize = 1024;

// "<routine> called" at level 3 of the facility.
inline void trace_called(const char *facility, const char *routine) {
  if (imsg_trace_wanted(facility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, facility, view::table(), view::MSG_WS_CALLED, routine);
}

// The common table's "String buffer too small.\n" as an internal error of `facility`.
inline void buffer_too_small(const char *facility, const char *file, int line) {
  tbs_log_int_error(facility, view::common(), view::CMSG_BUFFER_TOO_SMALL, file, line, nullptr);
}

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// A pathname that names the top of a drive, a share or the tree: "\", "C:", "C:\",
// "\\host\share" (with or without a trailing separator).
bool is_root_pname(const char *p);

// The size of `text` with its terminator fits `size`.
inline bool fits(const std::string &text, size_t size) { return text.size() < size; }

// Copies the file src into the open descriptor `out`, which it closes (dst names it in the
// message of a failure), summing the bytes on the way when `crc` is given: the checksum a
// workspace file records (never 0), got without reading the copy again.  0 or the failure's
// status.
tbs_status_t copy_file_into(int out, const char *dst, const char *src, uint32_t *crc);

// Sets pname's access and modification time to `time` (0: now) without first looking whether
// it is there, for a file the caller has just put in place.
tbs_status_t set_placed_mtime(const char *pname, int64_t time);

}  // namespace ws

#endif
