/*
 * View tags in the registry.
 *
 * Defaults for this header: calls return a tbs status; every out argument may be NULL (that
 * item is not read).  Texts are the active code page.
 */
#ifndef VIEW_CLNT_VIEW_TAG_H
#define VIEW_CLNT_VIEW_TAG_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/*
 * The registry information of `tag` in `region`: the view's uuid, server host, host-local
 * storage pathname and storage pathname, each bounded by its capacity.
 */
QL_API tbs_status_t view_rgy_getinfo(const char *tag, const char *region, const char *options,
                                     tbs_uuid_t *uuid_out, size_t host_size, char *host_out,
                                     size_t host_path_size, char *host_path_out,
                                     size_t path_size, char *path_out);

QL_END_DECLS

#endif
