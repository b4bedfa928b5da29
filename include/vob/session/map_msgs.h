/*
 * The session core's message table: catalogue "vob_lib", subsystem "vob/map", set 23, 98
 * texts selected by 0-based index (their catalogue ids run from 1 to 114 with gaps).
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_SESSION_MAP_MSGS_H
#define VOB_SESSION_MAP_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_map_vob_msg_table_adr(void);

QL_END_DECLS

#endif
