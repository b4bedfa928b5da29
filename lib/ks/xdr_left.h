// Private to the libraries of the system (never installed): how many bytes a decoding stream
// still holds.  The decoding filters bound every length and count from the wire by it before
// it sizes an allocation, so that a forged count cannot reserve gigabytes; on a stream that
// cannot say, they grow their blocks as the bytes arrive instead.  Being inline, these helpers
// are never exported (the libraries build with hidden visibility); each library that includes
// the header keeps its own copy.
#ifndef KS_XDR_LEFT_H
#define KS_XDR_LEFT_H

#include <stdint.h>

#include "ks/ks_xdr.h"

namespace ks {

// The streams that keep the bytes left in x_handy, recognised by their operations tables: the
// memory stream (one table for aligned buffers, one for others) and the storage-area stream
// (one table for its own buffer, one for a caller's).
struct XdrCountingOps {
  const void *ops[4];
  XdrCountingOps() {
    alignas(8) static char buf[16];
    XDR x;
    xdrmem_create(&x, buf, 8, XDR_DECODE);
    ops[0] = x.x_ops;
    xdrmem_create(&x, buf + 1, 8, XDR_DECODE);
    ops[1] = x.x_ops;
    xdrstg_create(&x, 0, XDR_FREE);  // a free-direction stream allocates nothing
    ops[2] = x.x_ops;
    xdrstg_create_decode_buf(&x, buf, 0);
    ops[3] = x.x_ops;
  }
};

// The bytes left on a decoding stream, or -1 when the stream cannot say.
inline int64_t xdr_bytes_left(XDR *xdrs) {
  static const XdrCountingOps counting;
  for (const void *ops : counting.ops)
    if (xdrs->x_ops == ops) return int64_t(xdrs->x_handy);
  return -1;
}

// Whether the stream is a memory stream, whose position can be set back to one it had.
inline bool xdr_is_memory(XDR *xdrs) {
  static const XdrCountingOps counting;
  return xdrs->x_ops == counting.ops[0] || xdrs->x_ops == counting.ops[1];
}

// Whether `bytes` more bytes can follow on the stream: false only when it is known they cannot.
inline bool xdr_can_hold(XDR *xdrs, uint64_t bytes) {
  int64_t left = xdr_bytes_left(xdrs);
  return left < 0 || bytes <= uint64_t(left);
}

}  // namespace ks

#endif
