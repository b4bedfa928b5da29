/*
 * View storage: what describes a view in its storage directory.
 *
 * Defaults for this header: calls return a tbs status; texts are the active code page.
 */
#ifndef VIEW_CLNT_VIEW_STG_H
#define VIEW_CLNT_VIEW_STG_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/*
 * The configuration of the view stored in `storage_dir`: its uuid, its server host and its
 * storage pathname on that host, each text bounded by its capacity.
 */
QL_API tbs_status_t view_read_config(const char *storage_dir, tbs_uuid_t *uuid_out,
                                     char *host_out, size_t host_size, char *host_path_out,
                                     size_t host_path_size);

/* The view uuid recorded in the view definition file of `storage_dir`. */
QL_API tbs_status_t view_get_uuid_from_pname(const char *storage_dir, tbs_uuid_t *uuid_out);

QL_END_DECLS

#endif
