// Private to objbase: the directory module's element creation, which the element writes and
// the VOB's predefined directories share.  Not exported from the library.
#ifndef VOB_VERSION_NSDIR_PRIV_H
#define VOB_VERSION_NSDIR_PRIV_H

#include "vob/version/nsdir.h"

// A new directory element (element type of well-known object 5, default mode, no role map),
// cataloged as `name` in `parent` when a parent is given (0 and NULL: neither); with
// `check_writable` the parent must be writable (nsdir_check_writable without tolerance).
// *element is the new element, 0 on failure.
extern "C" tbs_status_t nsdir_elem_create_cat(vobh_t vobh, tbs_dbid_t parent, const char *name,
                                              int check_writable, const vob_event_info_t *event,
                                              tbs_dbid_t *element);

#endif
