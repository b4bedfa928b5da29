/*
 * The task cursor: the task objects of a VOB in batches, chosen by task type and name.  Below
 * VOB feature level 7 the walk finds no tasks.  Traces under "vob/task"; every call returns a
 * tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_TASK_H
#define VOB_ACTIVITY_TASK_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A walk's position, owned by the caller's pointer from the first call until a call hands
 * the pointer back NULL. */
typedef struct task_cursor task_cursor_t;

/* The next batch of at most `maximum` task records of type `type` (0: any) and name `name`
 * (NULL or empty: any) into `records`, their number into *count (0 after every failure).  A
 * NULL cursor after the call ends the walk: the call after the last batch frees the cursor and
 * delivers nothing.  Every pointer, `flag` and `maximum` are required (1072).  A server without
 * the task procedures: "VOB server must be at version 8.0.0.2 or later to process client
 * request.\n" and 1007; the cursor then stays the caller's. */
QL_API tbs_status_t task_next_tasks(vobh_t vobh, vob_task_type_t type, const char *name,
                                    task_cursor_t **cursor, int flag, int32_t maximum,
                                    vob_task_info_t *records, int32_t *count);
/* Frees the names of `count` records task_next_tasks delivered; nothing below feature
 * level 7. */
QL_API tbs_status_t task_free_tasks(vobh_t vobh, int32_t count, vob_task_info_t *records);

/* Catalogue "vob_lib", subsystem "vob/task", set 85, one text.  The record lives for the life
 * of the process. */
QL_API const imsg_msg_table_t *_task_vob_msg_table_adr(void);

QL_END_DECLS

#endif
