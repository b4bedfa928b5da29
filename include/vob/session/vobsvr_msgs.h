/*
 * Message tables of the vob server (catalogue "vob_lib", subsystem "vobsvr", set 41, 87 texts)
 * and of the VOB database RPC server ("vob_lib", "vobrpc", set 51, 34 texts), selected by
 * 0-based index.  The records live for the life of the process.
 */
#ifndef VOB_SESSION_VOBSVR_MSGS_H
#define VOB_SESSION_VOBSVR_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_vobsvr_vob_msg_table_adr(void);
QL_API const imsg_msg_table_t *_vobrpc_vob_msg_table_adr(void);

QL_END_DECLS

#endif
