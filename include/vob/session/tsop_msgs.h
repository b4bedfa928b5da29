/*
 * The message table of the type-manager operations and container transfers (catalogue
 * "vob_lib", subsystem "vob/tsop", 19 texts by 0-based index).
 */
#ifndef VOB_SESSION_TSOP_MSGS_H
#define VOB_SESSION_TSOP_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_tsop_vob_msg_table_adr(void);

QL_END_DECLS

#endif
