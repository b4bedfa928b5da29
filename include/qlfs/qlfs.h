/*
 * The file copy service client: its message table.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * call says otherwise.
 */
#ifndef QLFS_QLFS_H
#define QLFS_QLFS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The file copy module's message table: "qlfs_lib", "qlfs", set 23.  It holds the client's, the
 * data channel's and the socket layer's messages. */
QL_API const imsg_msg_table_t *_qlfs_qlfs_msg_table_adr(void);

QL_END_DECLS

#endif
