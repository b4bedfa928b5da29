/*
 * The vob server client's handles.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_SESSION_VOBSVR_H
#define VOB_SESSION_VOBSVR_H

#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

struct vobsvr_handle;

/* Destroys the handle's client and frees the handle. */
QL_API tbs_status_t vobsvr_free_handle(struct vobsvr_handle *handle);

QL_END_DECLS

#endif
