/*
 * VOB-wide object lists read in batches through cursors.
 *
 * Defaults for this header: calls return a tbs status.  A scan starts with a NULL cursor
 * handle and ends when a call that returns 0 leaves it NULL; a caller that stops early, or
 * after a failure, closes the cursor with ob_cursor_close.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_H
#define VOB_OBJECT_OB_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The cursor record a scan carries between batches (8 bytes, heap). */
typedef struct ob_cursor {
  uint32_t position;  /* the database's cursor; 0 before the first call and at the end */
  int32_t exhausted;  /* the last batch has been handed out */
} ob_cursor_t;

/* The next batch of at most `batch` objects of the meta-type: dbids[0 .. *count-1]. */
QL_API tbs_status_t ob_next_objs(vobh_t vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                 int32_t batch, tbs_dbid_t *dbids, int32_t *count);
/* Ends a scan early: 0 for a NULL cursor handle. */
QL_API tbs_status_t ob_cursor_close(vobh_t vobh, ob_cursor_t **cursor);

/* The host name, storage pathname and uuid of a view the VOB knows; each output optional
 * (a buffer of size 0 is not written).  A text that does not fit is 1084. */
QL_API tbs_status_t ob_view_get_info(vobh_t vobh, tbs_dbid_t view, size_t host_size, char *host,
                                     size_t pname_size, char *pname, tbs_uuid_t *uuid);

QL_END_DECLS

#endif
