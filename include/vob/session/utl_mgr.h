/*
 * Type-manager names and their short ids: one base-36 digit for the seven built-in managers,
 * the name's hash as two (names beginning with "_") or three digits for all others; the name
 * of an id, searched among the VOB's element types and the managers installed on the host; and
 * the check of a new manager name against the ids in use in a VOB, with renaming.
 *
 * Defaults for this header: calls return a tbs status (1001 after printed errors or for bad
 * arguments, 1002 for an id without a match where the call says so, 1084 when a text does not
 * fit `size`; the statuses of the element-type walk and the installed list are passed on).
 * Texts go into the caller's buffer of `size` bytes.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_UTL_MGR_H
#define VOB_SESSION_UTL_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The longest id, without its terminator. */
#define UTL_MGRID_MAX 3

/* The id of `name` (with `hashed_only` a built-in name gets its hashed id too).  A missing or
 * empty name is an internal error (1001). */
QL_API tbs_status_t utl_mgr_to_mgrid_buf(const char *name, int hashed_only, size_t size,
                                         char *buffer);
/* The same into a static buffer of 4 bytes, valid until the next call; "" when no id could be
 * made. */
QL_API const char *utl_mgr_to_mgrid(const char *name, int hashed_only);
/* The manager name of `id`: a built-in digit directly, else the VOB's element types and then
 * (unless `skip_installed`) the installed managers, first with normal and then with
 * hashed-only ids.  No match: 1002 when `quiet`, else the two texts and 1001. */
QL_API tbs_status_t utl_mgrid_to_mgr(vobh_t vobh, const char *id, int skip_installed, int quiet,
                                     size_t size, char *name);
/* The first manager name of the VOB's element types whose id equals `id`; 1002 for none. */
QL_API tbs_status_t utl_lookup_mgr(vobh_t vobh, const char *id, int hashed_only, size_t size,
                                   char *name);
/* The first installed manager whose id equals `id`; 1002 for none. */
QL_API tbs_status_t utl_lookup_installed_mgr(const char *id, int hashed_only, size_t size,
                                             char *name);
/* The name to use for a new manager `name`: itself, unless an element type of the VOB uses
 * another name with the same id; then, with `rename_allowed`, the first of "<name>.1" to
 * "<name>.100" without a conflict (announced), else the conflict texts and 1001. */
QL_API tbs_status_t utl_check_mgr_name(vobh_t vobh, const char *name, int rename_allowed,
                                       size_t size, char *out);

QL_END_DECLS

#endif
