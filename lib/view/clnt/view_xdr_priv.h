// Private to lib/view: the bounded pathname filter the reply records share.
#ifndef VIEW_CLNT_VIEW_XDR_PRIV_H
#define VIEW_CLNT_VIEW_XDR_PRIV_H

#include <rpc/rpc.h>

#include <cstdint>

namespace view {

// A canonical pathname into the caller's buffer of `cap` bytes when *text is not NULL (a text
// that does not fit with its terminator fails the decode), else into a heap text (*heap set).
// Freeing releases a heap text only.
bool_t xdr_capped_pname(XDR *x, char **text, uint32_t cap, int *heap);

}  // namespace view

#endif
