/*
 * Small helpers of the location broker's server table: the program path a server name stands
 * for on this platform, and which RPC programs are generic services.
 *
 * Defaults for this header: texts are the active code page; pointer arguments are non-NULL.
 */
#ifndef BROKD_BROKD_UTL_H
#define BROKD_BROKD_UTL_H

#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The generic-service RPC program. */
#define BROKD_GENERIC_SERVICE_PROGRAM 390520

/*
 * The program path of server name `name`: a copy of the name when it holds a ".", else the
 * name with ".exe" appended.  The caller releases the text with free(); NULL when memory runs
 * out.
 */
QL_API char *brokd_utl_make_win_pname(const char *name);

/* 1 for a generic-service program (BROKD_GENERIC_SERVICE_PROGRAM only), else 0. */
QL_API int brokd_utl_is_generic_service_prog(uint32_t program);

QL_END_DECLS

#endif
