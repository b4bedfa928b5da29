/*
 * The VOB module's message table: catalogue "vob_lib", subsystem "vob/ob", set 25, 113 texts
 * selected by 0-based index (0 to 112); the stored id of each is its catalogue message number.
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_OBJECT_OB_MSGS_H
#define VOB_OBJECT_OB_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_ob_vob_msg_table_adr(void);

QL_END_DECLS

#endif
