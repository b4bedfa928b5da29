/*
 * The event module's message table: catalogue "vob_lib", subsystem "vob/event", set 19, two
 * texts selected by 0-based index; the stored id of each is its catalogue message number.
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_OBJECT_EVENT_MSGS_H
#define VOB_OBJECT_EVENT_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_event_vob_msg_table_adr(void);

QL_END_DECLS

#endif
