// libFuzzer target of the promote protocol's reply filters (and the copy request the server
// side decodes): the first byte picks the record, the rest is decoded as the peer's bytes;
// what decodes is encoded again and must give the same bytes it was read from, and is freed
// with the same filter.  Every input must decode or be refused without an access outside it or
// a leak.
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vob/version/promote.h"

namespace {

template <class Rec>
void run(bool_t (*filter)(XDR *, Rec *), const uint8_t *data, size_t size, bool exact = true) {
  Rec rec;
  std::memset(&rec, 0, sizeof rec);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  const bool ok = filter(&xdrs, &rec);
  const u_int used = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (ok) {
    std::vector<char> out(size + 16);
    XDR enc;
    xdrmem_create(&enc, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    if (!filter(&enc, &rec)) std::abort();
    // Accepted bytes read back as they came (canonical pathnames aside: their separators
    // change on the way in).
    if (exact && (xdr_getpos(&enc) != used || std::memcmp(out.data(), data, used) != 0))
      std::abort();
    xdr_destroy(&enc);
  }
  // A half-decoded record holds what was allocated so far; the free direction takes it all.
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(&rec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 4) {
    case 0: run(xdr_promote_contact_reply_t, data, size); break;
    case 1: run(xdr_promote_null_reply_t, data, size); break;
    case 2: run(xdr_promote_hdr_reply_t, data, size); break;
    default: run(xdr_promote_copy_do_req_t, data, size, false); break;
  }
  return 0;
}
