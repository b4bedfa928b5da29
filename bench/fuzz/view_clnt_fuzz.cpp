// libFuzzer target of the replies the file-system and object stubs decode into their callers'
// storage: the first byte picks a reply, the second sizes the caller's storage (0 to 64 bytes,
// or as many ids or events; with bit 0x80 the decode allocates instead), the rest is decoded
// and the record freed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>
#include <vector>

#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_obj.h"

namespace {

// Decodes arbitrary bytes with one of twelve reply filters, then passes the same record through
// that filter again to release it. The entry point strips two control bytes and pairs the chosen
// filter with a prepare function, which points the zeroed record at storage owned by run, so that
// storage outlives both passes. T is deduced from the filter alone, which lets callers pass
// nullptr or the rule_buf template as prepare. The decode's result is ignored: the free pass must
// follow even a refused decode, which may already have allocated.
template <class T>
void run(bool_t (*filter)(XDR *, T *), const uint8_t *data, size_t size, uint8_t room,
         std::type_identity_t<void (*)(T *, char *, uint32_t)> prepare) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  // Room for the largest count, 64, at 44 bytes an element; an element type larger than that would
  // let a full decode overrun it.
  std::vector<char> buf(64 * 44);
  const uint32_t cap = room % 65;
  T value;
  memset(static_cast<void *>(&value), 0, sizeof value);
  // Bit 0x80 drops the pointer but keeps the capacity: room 0x85 is 133, so cap is 133 % 65 = 3
  // with no storage behind it.
  if (prepare != nullptr) prepare(&value, (room & 0x80) == 0 ? buf.data() : nullptr, cap);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  filter(&in, &value);
  xdr_destroy(&in);
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  filter(&freeing, &value);
}

template <class R>
void rule_buf(R *r, char *b, uint32_t cap) {
  r->rule_text = b;
  r->rule_cap = cap;
}
void inventory_buf(view_inventory_reply_t *r, char *b, uint32_t cap) {
  r->buf = b;
  r->buf_size = cap;
}
void vobs_buf(view_inventory_vobs_reply_t *r, char *b, uint32_t cap) {
  r->ids = reinterpret_cast<tbs_uuid_t *>(b);
  r->ids_cap = cap;
}
void events_buf(view_events_get_vob_reply_t *r, char *b, uint32_t cap) {
  r->events = reinterpret_cast<view_vob_event_t *>(b);
  r->events_cap = cap;
}
void vob_path_buf(view_vob_get_path_reply_t *r, char *b, uint32_t cap) {
  r->host = b;
  r->host_cap = cap / 2;
  // A cap of 7 gives host 3 bytes and path the 4 from offset 3, so the two never overlap; the test
  // avoids arithmetic on a null pointer.
  r->path = b != nullptr ? b + cap / 2 : nullptr;
  r->path_cap = cap - cap / 2;
}
void gpath_buf(view_gpath_reply_t *r, char *b, uint32_t cap) {
  r->pname1 = b;
  r->pname1_cap = cap / 2;
  r->pname2 = b != nullptr ? b + cap / 2 : nullptr;
  r->pname2_cap = cap - cap / 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0], room = data[1];
  data += 2;
  size -= 2;
  switch (pick % 12) {
    case 0: run(xdr_view_getattr_v9plus_reply_t, data, size, room, nullptr); break;
    case 1: run(xdr_view_lookup_ext_v8_reply_t, data, size, room, rule_buf); break;
    case 2: run(xdr_view_lookup_ext_reply_t, data, size, room, rule_buf); break;
    case 3: run(xdr_view_lookup_ext_v9plus_reply_t, data, size, room, rule_buf); break;
    case 4: run(xdr_view_find_oid_v8_reply_t, data, size, room, nullptr); break;
    case 5: run(xdr_view_find_oid_reply_t, data, size, room, nullptr); break;
    case 6: run(xdr_view_inventory_reply_t, data, size, room, inventory_buf); break;
    case 7: run(xdr_view_inventory_vobs_reply_t, data, size, room, vobs_buf); break;
    case 8: run(xdr_view_events_get_vob_reply_t, data, size, room, events_buf); break;
    case 9: run(xdr_view_vob_get_path_reply_t, data, size, room, vob_path_buf); break;
    case 10: run(xdr_view_gpath_reply_t, data, size, room, gpath_buf); break;
    default: run(xdr_view_cr_get_reply_t, data, size, room, nullptr); break;
  }
  return 0;
}
