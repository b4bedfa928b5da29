/*
 * The object layer's general message table: catalogue "vob_lib", subsystem "vob", set 29, 123
 * texts selected by 0-based index (entry and failure traces, common lookup errors, shared texts).
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_SESSION_VOB_MSGS_H
#define VOB_SESSION_VOB_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_vob_vob_msg_table_adr(void);

QL_END_DECLS

#endif
