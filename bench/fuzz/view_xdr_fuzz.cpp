// libFuzzer target of the view protocol's reply filters, which decode what a view server
// sends: the first byte picks a reply, the second sizes the caller's buffer of a text or
// listing (0 to 64 bytes; an odd value leaves the decode to allocate), the rest is decoded and
// the record freed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>
#include <vector>

#include "view/clnt/view_xdr.h"

namespace {

// Feeds arbitrary bytes to one of twenty-three reply filters and then frees the record with the
// same filter. The entry point passes a prepare function for replies that can use caller storage
// and nullptr for the others; run zeroes the record, applies prepare, decodes and frees, keeping
// the buffer alive throughout. Since T comes from the filter alone, each prepare function must
// match that filter's record type, and nullptr is accepted. Nothing checks the decode's result, as
// refusing bad input is a normal outcome.
template <class T>
void run(bool_t (*filter)(XDR *, T *), const uint8_t *data, size_t size, uint8_t room,
         std::type_identity_t<void (*)(T *, char *, uint32_t)> prepare) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  std::vector<char> buf(64);
  const uint32_t cap = room % 65;
  T value;
  // Zeroing comes before prepare so that members it does not set are null or 0. The free pass
  // depends on this too: after an early failure it must not meet indeterminate pointers.
  memset(static_cast<void *>(&value), 0, sizeof value);
  // Bit 0x80 skips prepare altogether, leaving both pointer and capacity zero. The modulus 65
  // makes the full 64 bytes reachable and never exceeds buf.
  if (prepare != nullptr && (room & 0x80) == 0) prepare(&value, buf.data(), cap);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  filter(&in, &value);
  xdr_destroy(&in);
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  filter(&freeing, &value);
}

void link_buf(view_readlink_reply_t *r, char *b, uint32_t cap) {
  r->text = b;
  r->text_cap = cap;
}
void cltxt_buf(view_cltxt_reply_t *r, char *b, uint32_t cap) {
  r->pname = b;
  r->pname_cap = cap;
}
void gpath_buf(view_gpath_reply_t *r, char *b, uint32_t cap) {
  r->pname1 = b;
  r->pname1_cap = cap / 2;
  // No null test is needed, because run calls prepare only with the address of its buffer. An odd
  // cap gives the extra byte to the second name: 5 splits into 2 and 3.
  r->pname2 = b + cap / 2;
  r->pname2_cap = cap - cap / 2;
}
void dir_buf(view_readdir_reply_t *r, char *b, uint32_t cap) {
  r->buf = b;
  r->buf_size = cap;
}
// Leaves buf null from the zeroing while still stating a size, so the decode sees a limit without
// caller storage.
void dir_heap(view_readdir_reply_t *r, char *, uint32_t cap) { r->buf_size = cap; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0], room = data[1];
  data += 2;
  size -= 2;
  switch (pick % 23) {
    case 0: run(xdr_view_dir_v8_reply_t, data, size, room, nullptr); break;
    case 1: run(xdr_view_dir_reply_t, data, size, room, nullptr); break;
    case 2: run(xdr_view_dir_mod_v8_reply_t, data, size, room, nullptr); break;
    case 3: run(xdr_view_dir_mod_reply_t, data, size, room, nullptr); break;
    case 4: run(xdr_view_root_v8_reply_t, data, size, room, nullptr); break;
    case 5: run(xdr_view_root_reply_t, data, size, room, nullptr); break;
    case 6: run(xdr_view_lookup_v8_reply_t, data, size, room, nullptr); break;
    case 7: run(xdr_view_lookup_reply_t, data, size, room, nullptr); break;
    case 8: run(xdr_view_getattr_v8_reply_t, data, size, room, nullptr); break;
    case 9: run(xdr_view_getattr_reply_t, data, size, room, nullptr); break;
    case 10: run(xdr_view_readlink_reply_t, data, size, room, link_buf); break;
    case 11: run(xdr_view_cltxt_reply_t, data, size, room, cltxt_buf); break;
    case 12: run(xdr_view_gpath_reply_t, data, size, room, gpath_buf); break;
    case 13: run(xdr_view_create_v8_reply_t, data, size, room, nullptr); break;
    case 14: run(xdr_view_create_reply_t, data, size, room, nullptr); break;
    case 15: run(xdr_view_symlink_v8_reply_t, data, size, room, nullptr); break;
    case 16: run(xdr_view_symlink_reply_t, data, size, room, nullptr); break;
    case 17:
      // Parity is taken from room, not cap, so both choices meet odd and even sizes: room 66 uses
      // dir_buf with cap 1, and room 67 uses dir_heap with cap 2. From 0x80 up neither is called.
      run(xdr_view_readdir_reply_t, data, size, room, room & 1 ? dir_heap : dir_buf);
      break;
    case 18:
      run(xdr_view_readdir_ext_reply_t, data, size, room, room & 1 ? dir_heap : dir_buf);
      break;
    case 19: run(xdr_view_getprop_reply_t, data, size, room, nullptr); break;
    case 20: run(xdr_view_eacl_rolemap_reply_t, data, size, room, nullptr); break;
    case 21: run(xdr_view_contact_reply_t, data, size, room, nullptr); break;
    default: run(xdr_view_hdr_reply_t, data, size, room, nullptr); break;
  }
  return 0;
}
