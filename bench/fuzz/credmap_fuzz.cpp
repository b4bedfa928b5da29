// libFuzzer target of the credentials mapping client's reply filters: the first byte picks
// the reply record, the rest is decoded as the server's bytes; what decodes is freed again
// with the same filter.  Every input must decode or be refused without an access outside it or
// a leak.
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "credmap/credmap.h"

namespace {

template <class Rec>
void run(bool_t (*filter)(XDR *, Rec *), const uint8_t *data, size_t size) {
  Rec rec;
  std::memset(&rec, 0, sizeof rec);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  filter(&xdrs, &rec);
  xdr_destroy(&xdrs);
  // A half-decoded record holds what was allocated so far; the free direction takes it all.
  xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(&rec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  switch (pick % 11) {
    case 0: run(xdr_credmap_contact_reply_t, data, size); break;
    case 1: run(xdr_credmap_null_reply_t, data, size); break;
    case 2: run(xdr_credmap_svr_get_credentials_reply_t, data, size); break;
    case 3: run(xdr_credmap_lookup_user_sid_reply_t, data, size); break;
    case 4: run(xdr_credmap_lookup_user_sid_credentials_reply_t, data, size); break;
    case 5: run(xdr_credmap_svr_getpwnam_reply_t, data, size); break;
    case 6: run(xdr_credmap_svr_getgrnam_reply_t, data, size); break;
    case 7: run(xdr_credmap_lookup_credentials_reply_t, data, size); break;
    case 8: run(xdr_credmap_lookup_string_credentials_sid_reply_t, data, size); break;
    case 9: run(xdr_credmap_lookup_user_credentials_reply_t, data, size); break;
    default: run(xdr_credmap_hdr_reply_t, data, size); break;
  }
  return 0;
}
