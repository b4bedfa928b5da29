/*
 * The element checker: ck_elem_session and ck_elem_get_elem_pname (declared with the
 * pool-kind operations that reach them), the session with its setup flag, and its message
 * table.  A session whose missing containers need a rebuild (or that forces one) still answers
 * TBS_ST_ERROR after an internal error naming ck_elem_session.
 */
#ifndef VOB_CHECK_CK_ELEM_H
#define VOB_CHECK_CK_ELEM_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "vob/check/ck_psop.h"

QL_BEGIN_DECLS

/* The element checker's table: "vob_lib", "vob/ck_elem", set 63, 79 texts; indexes 13, 16,
 * 60, 64 and 65 keep their places and are empty. */
QL_API const imsg_msg_table_t *_ck_elem_vob_msg_table_adr(void);

/* ck_elem_session with, after the transcript, the flag that lets malformed container
 * pathnames through without disabling updates (the setup mode's repair sets it). */
QL_API tbs_status_t ck_elem_session_int(vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                                        uint32_t mode, int lock, int fix, int no_confirm,
                                        uint32_t loss_time_low, uint32_t loss_time_high,
                                        int vob_locked, FILE *transcript, int ignore_bogus,
                                        uint32_t *problems_found, uint32_t *problems_remaining,
                                        int32_t *ndata_created, int32_t *unref_containers);

/* Setup statistics: ten counters the caller owns and zeroes; each call adds to them. */
#define CK_ELEM_SETUP_STAT_COUNT 10

/* Brings the source containers of the file element `element` to well-formed tagged names in
 * its own directory of its pool: renamed through the vob server (`fix`; asked first unless
 * `no_prompt`), then recorded in the database with a "modify meta-data" event; containers
 * already gone are repaired by the element checker with no data loss allowed.  `transcript` is
 * accepted and not used. */
QL_API tbs_status_t ck_elem_setup_elem(vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                                       int fix, int no_prompt, int vob_locked, FILE *transcript,
                                       uint32_t *statistics);

QL_END_DECLS

#endif
