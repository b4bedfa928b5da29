// Private to objbase: the text of a granted mastership request, exported for its tests.
#ifndef VOB_OBJECT_OBJ_MASTER_W_PRIV_H
#define VOB_OBJECT_OBJ_MASTER_W_PRIV_H

#include <cstddef>

#include "ql/export.h"

namespace vob::masterw {

// The longest comment a granted request records, without its terminator.
inline constexpr size_t kRequestCommentMax = 637;

// "Reqmaster changed master replica from "<old>" to "<new>"." cut to kRequestCommentMax
// characters, into `out` of `size` bytes (at least kRequestCommentMax + 1 for the whole).
QL_API void request_comment(const char *old_name, const char *new_name, char *out, size_t size);

}  // namespace vob::masterw

#endif
