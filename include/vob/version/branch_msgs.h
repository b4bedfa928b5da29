/*
 * The branch module's message table: catalogue "vob_lib", subsystem "vob/branch", set 20, 30
 * texts selected by 0-based index (0 to 29; 4 and 25 are empty); the stored id of each is its
 * catalogue message number, the index plus one.  The branch reads, branch writes, checkout and
 * checkin share it.
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_VERSION_BRANCH_MSGS_H
#define VOB_VERSION_BRANCH_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_branch_vob_msg_table_adr(void);

QL_END_DECLS

#endif
