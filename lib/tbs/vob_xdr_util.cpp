// Helpers of the record filters: counted arrays and byte blocks whose count travels twice.
#include "vob_xdr_priv.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ks/ks_xdr.h"
#include "../ks/xdr_left.h"

namespace tbs_xdr {

namespace {

// The most a byte block grows ahead of the bytes read on a stream that cannot say how many
// bytes are left, so that a forged length cannot reserve gigabytes.
constexpr uint32_t kStep = uint32_t(1) << 20;

// Grows a zero-filled block from `have` to `want` bytes; false (block unchanged) without memory.
bool grow(char **block, size_t have, size_t want) {
  char *p = static_cast<char *>(realloc(*block, want == 0 ? 1 : want));
  if (!p) return false;
  memset(p + have, 0, want - have);
  *block = p;
  return true;
}

bool decode_bytes(XDR *xdrs, char **bytes, uint32_t length) {
  int64_t left = ks::xdr_bytes_left(xdrs);
  if (left >= 0 && uint64_t(length) > uint64_t(left)) return false;
  char *block = nullptr;
  uint32_t done = 0;
  // Whole steps carry no padding, so on a stream that cannot tell its length the block
  // arrives step by step.
  while (left < 0 && length - done > kStep) {
    if (!grow(&block, done, done + kStep) || !xdr_opaque(xdrs, block + done, kStep)) {
      free(block);
      return false;
    }
    done += kStep;
  }
  if (!grow(&block, done, length) || !xdr_opaque(xdrs, block + done, length - done)) {
    free(block);
    return false;
  }
  *bytes = block;
  return true;
}

}  // namespace

int string_elem(XDR *xdrs, void *object, ez_xdr_context_t) {
  return xdr_ez_wrapstring8(xdrs, static_cast<char **>(object));
}

bool array_body(XDR *xdrs, char **array, uint32_t count, uint32_t size, ez_xdrproc_t filter,
                ez_xdr_context_t context) {
  if (xdrs->x_op == XDR_ENCODE && count > 0 && !*array) return false;
  uint32_t second = count;
  if (!xdr_ez_array(xdrs, array, &second, count, size, filter, context)) return false;
  if (xdrs->x_op == XDR_DECODE && second != count) {
    XDR freeing{};
    freeing.x_op = XDR_FREE;
    xdr_ez_array(&freeing, array, &second, second, size, filter, context);
    return false;
  }
  return true;
}

bool counted_u(XDR *xdrs, char **array, uint32_t *count, uint32_t size, ez_xdrproc_t filter,
               ez_xdr_context_t context) {
  return xdr_u_int(xdrs, count) && array_body(xdrs, array, *count, size, filter, context);
}

bool counted_i(XDR *xdrs, char **array, int32_t *count, uint32_t size, ez_xdrproc_t filter,
               ez_xdr_context_t context) {
  if (!xdr_int(xdrs, count) || *count < 0) return false;
  return array_body(xdrs, array, uint32_t(*count), size, filter, context);
}

bool bytes_body(XDR *xdrs, char **bytes, uint32_t length) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(*bytes);
      *bytes = nullptr;
      return true;
    case XDR_ENCODE: {
      if (length > 0 && !*bytes) return false;
      u_int second = length;
      return xdr_u_int(xdrs, &second) && xdr_opaque(xdrs, *bytes, length);
    }
    case XDR_DECODE: {
      u_int second = 0;
      if (!xdr_u_int(xdrs, &second) || second != length) return false;
      if (*bytes) return xdr_opaque(xdrs, *bytes, length) != 0;
      return decode_bytes(xdrs, bytes, length);
    }
  }
  return false;
}

}  // namespace tbs_xdr
