/*
 * What every header of the public VOB interface shares: the VOB handle and the basic types of
 * the entries' arguments.  The entries' own headers (vob/api/vob_<kind>.h) are generated from
 * the entry table.
 */
#ifndef VOB_API_VOB_BASE_H
#define VOB_API_VOB_BASE_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_repl.h"

QL_BEGIN_DECLS

/* A VOB handle names the per-VOB record of the session core. */
struct vobinfo;
typedef struct vobinfo *vob_ob_vobh_t;

QL_END_DECLS

#endif
