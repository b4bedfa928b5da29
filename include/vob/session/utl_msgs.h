/*
 * The vocabulary table of the object layer: catalogue "vob_lib", subsystem "vob/utl", set 33,
 * texts selected by 0-based index: the names of meta-types, selector kinds, meta-type classes,
 * item selectors and operation kinds, in that order, with further blocks behind them.
 *
 * The record lives for the life of the process; every call returns the same one.
 */
#ifndef VOB_SESSION_UTL_MSGS_H
#define VOB_SESSION_UTL_MSGS_H

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

QL_API const imsg_msg_table_t *_utl_vob_msg_table_adr(void);

QL_END_DECLS

#endif
