/*
 * The derived-object checker: ck_do_session and ck_do_get_do_pname (declared with the
 * pool-kind operations that reach them) and its message table.
 */
#ifndef VOB_CHECK_CK_DO_H
#define VOB_CHECK_CK_DO_H

#include "ks/imsg.h"
#include "ql/export.h"
#include "vob/check/ck_psop.h"

QL_BEGIN_DECLS

/* The derived-object checker's table: "vob_lib", "vob/ck_do", set 68, 8 texts. */
QL_API const imsg_msg_table_t *_ck_do_vob_msg_table_adr(void);

QL_END_DECLS

#endif
