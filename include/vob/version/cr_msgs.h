/*
 * The configuration-record module's message table: catalogue "vob_lib", subsystem "vob/cr",
 * set 47, 27 texts selected by 0-based index (0 to 26); the stored id of each is its
 * catalogue message number.
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_VERSION_CR_MSGS_H
#define VOB_VERSION_CR_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_cr_vob_msg_table_adr(void);

QL_END_DECLS

#endif
