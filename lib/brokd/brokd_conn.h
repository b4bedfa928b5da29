// Private to lib/brokd: what the other broker modules read and keep on a handle's connection.
#ifndef BROKD_BROKD_CONN_H
#define BROKD_BROKD_CONN_H

#include <cstdint>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"

namespace brokd {

// The connection's host name as the handle was got for it.
const char *conn_host(const brokd_handle_t *handle);
// A copy of the broker's host information kept on the connection into *out (owning its
// texts): true, or false when none is kept (or memory ran out for the copy).
bool conn_hostinfo_copy(const brokd_handle_t *handle, clnt_hostinfo_t *out);
// Keeps a copy of *info on the connection in place of what it held; false when memory ran out
// (nothing is kept then).
bool conn_hostinfo_keep(const brokd_handle_t *handle, const clnt_hostinfo_t *info);
// Copies every present text of *from into *to (which is cleared first); false, with *to freed,
// when memory runs out.
bool hostinfo_copy(const clnt_hostinfo_t *from, clnt_hostinfo_t *to);

// The clock of the connection rules: seconds since 1970, as the portability layer tells them.
int64_t now();

}  // namespace brokd

#endif
