/*
 * The element checker: ck_elem_session and ck_elem_get_elem_pname (declared with the
 * pool-kind operations that reach them) and its message table.
 */
#ifndef VOB_CHECK_CK_ELEM_H
#define VOB_CHECK_CK_ELEM_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "vob/check/ck_psop.h"

QL_BEGIN_DECLS

/* The element checker's table: "vob_lib", "vob/ck_elem", set 63, 79 texts; indexes 13, 16,
 * 60, 64 and 65 keep their places and are empty. */
QL_API const imsg_msg_table_t *_ck_elem_vob_msg_table_adr(void);

QL_END_DECLS

#endif
