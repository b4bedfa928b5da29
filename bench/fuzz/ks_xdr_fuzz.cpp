// libFuzzer target of the kernel services' XDR filters, which servers and clients run on what a
// peer sends.  The first byte picks a filter; the rest is decoded with it, from a memory stream
// and from a storage-area stream over the same bytes.  A record that decodes must encode
// again, and freeing it must release everything the decode took (the sanitizer's leak check
// sees the rest); a record that does not decode is freed the same way.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ks/authnt.h"
#include "ks/ks_xdr.h"

namespace {

// One filter run on a record of type T through decode, encode and free.
template <typename T, typename F>
void run(F filter, const uint8_t *data, size_t size, bool storage_stream,
         bool must_encode = true) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  if (storage_stream)
    xdrstg_create_decode_buf(&in, bytes.data(), u_int(bytes.size()));
  else
    xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  T value;
  memset(&value, 0, sizeof value);
  const bool decoded = filter(&in, &value);
  if (decoded) {
    XDR out;
    if (xdrstg_create(&out, 16, XDR_ENCODE) != 0) abort();
    if (!filter(&out, &value) && must_encode) abort();
    xdrstg_destroy(&out);
  }
  XDR free_stream;
  free_stream.x_op = XDR_FREE;
  filter(&free_stream, &value);
}

bool_t string_pointer(XDR *xdrs, char **text) { return xdr_string_pointer(xdrs, text, 2048); }

bool_t canon_array(XDR *xdrs, ks_canon_pname_t *array) {
  return xdr_ks_canon_pname_t(xdrs, *array);
}

// Cursors: a table of a few live cursors, then whatever handle arrives.
void cursors(const uint8_t *data, size_t size) {
  ks_generic_cursor_t *table = nullptr;
  u_int count = 0;
  static int marks[3];
  char scratch[16];
  for (int &m : marks) {
    XDR out;
    xdrmem_create(&out, scratch, sizeof scratch, XDR_ENCODE);
    ks_generic_cursor_t cursor = &m;
    u_int handle = 0;
    if (!xdr_ks_generic_cursor_t(&out, &cursor, &handle, &table, &count)) abort();
  }
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  ks_generic_cursor_t cursor = nullptr;
  u_int handle = 0;
  if (xdr_ks_generic_cursor_t(&in, &cursor, &handle, &table, &count) && handle != 0 &&
      (cursor < static_cast<void *>(&marks[0]) || cursor > static_cast<void *>(&marks[2])))
    abort();
  stg_free(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const bool storage_stream = (pick & 0x80) != 0;
  ++data;
  --size;
  switch (pick & 0x7F) {
    case 0: run<credutl_sid_t>(xdr_credutl_sid_t, data, size, storage_stream); break;
    case 1: run<credutl_credentials_t>(xdr_credutl_credentials_t, data, size, storage_stream); break;
    case 2:
      run<credutl_sid_credentials_t>(xdr_credutl_sid_credentials_t, data, size, storage_stream);
      break;
    case 3:
      run<credutl_string_credentials_t>(xdr_credutl_string_credentials_t, data, size,
                                        storage_stream);
      break;
    case 4: run<credutl_user_sid_t>(xdr_credutl_user_sid_t, data, size, storage_stream); break;
    case 5: run<credutl_group_sid_t>(xdr_credutl_group_sid_t, data, size, storage_stream); break;
    case 6: run<credutl_passwd_sid_t>(xdr_credutl_passwd_sid_t, data, size, storage_stream); break;
    case 7:
      run<credutl_auth_quillon_t>(xdr_credutl_auth_quillon_t, data, size, storage_stream);
      break;
    case 8: run<credutl_client_t>(xdr_credutl_client_t, data, size, storage_stream); break;
    case 9:
      run<credutl_auth_quillon_t *>(xdr_credutl_auth_quillon_p_t, data, size, storage_stream);
      break;
    case 10: run<sockaddr_in>(xdr_sockaddr_in, data, size, storage_stream); break;
    case 11: run<sockaddr_in6>(xdr_sockaddr_in6, data, size, storage_stream); break;
    case 12:
      run<ks_sockaddr_storage_t>(xdr_ks_sockaddr_storage_t, data, size, storage_stream);
      break;
    case 13: run<char *>(xdr_ks_canon_pname_p_t, data, size, storage_stream); break;
    case 14: run<ks_canon_pname_t>(canon_array, data, size, storage_stream); break;
    case 15: run<char *>(string_pointer, data, size, storage_stream); break;
    case 16: run<strutl_flag_item_t>(xdr_strutl_flag_item_t, data, size, storage_stream); break;
    case 17: run<ks_int64_t>(xdr_ks_int64_t, data, size, storage_stream); break;
    case 18:
      // The flavour sends only account SIDs: a decoded credential need not encode again.
      run<authnt_parms_t>(xdr_authnt_parms, data, size, storage_stream, false);
      break;
    case 19: cursors(data, size); break;
    default: break;
  }
  return 0;
}
