// Private to lib/ks: the export-list reply's filter, for the fuzz target that compiles the
// module in.
#ifndef KS_SHWMNT_PRIV_H
#define KS_SHWMNT_PRIV_H

#include <rpc/rpc.h>

#include "ks/shwmnt.h"

bool_t shwmnt_xdr_exportlist(XDR *xdrs, shwmnt_exportnode_t **list);

#endif
