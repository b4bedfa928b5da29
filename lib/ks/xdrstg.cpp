// Storage-area streams: an XDR stream over a growable heap buffer.  The private part is the
// stream record's own three words (x_private the position, x_base the start, x_handy the
// bytes left), so the stream needs no block of its own.  Streams over a caller's buffer have
// an operations table of their own, whose writes fail and whose destroy leaves the buffer
// alone.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/ks_xdr.h"
#include "ks/stg.h"
#include "ks_msgs.h"

namespace {

using ks::KS_MSG_OPERATION;

// Upper limit on how far the buffer grows ahead of demand. A larger single request still gets its
// full size.
constexpr u_int kMaxIncrement = 4096;

char *pos(XDR *xdrs) { return static_cast<char *>(xdrs->x_private); }

// The message text comes from errno, so call this before anything else can change it.
void xdrstg_report(const char *operation) {
  imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_OPERATION, operation,
             imsg_strerror(errno));
}

// Makes room for `needed` bytes at the position.
bool xdrstg_grow(XDR *xdrs, u_int needed) {
  if (xdrs->x_handy >= needed) return true;
  size_t used = size_t(pos(xdrs) - xdrs->x_base);
  size_t total = used + xdrs->x_handy;
  size_t shortfall = needed - xdrs->x_handy;
  // The buffer doubles until it holds 4096 bytes, then grows by 4096, but never by less than the
  // shortfall. With nothing left and 4 bytes needed, 100 bytes become 200 and 10000 become 14096;
  // if 9000 are needed, 100 become 9100.
  size_t increment = std::max<size_t>(std::min<size_t>(total, kMaxIncrement), shortfall);
  if (total + increment > size_t(~0u)) {  // positions are 32-bit
    errno = EFBIG;
    xdrstg_report("stg_realloc");
    return false;
  }
  char *bigger = static_cast<char *>(stg_realloc(xdrs->x_base, total + increment));
  if (bigger == nullptr) {
    xdrstg_report("stg_realloc");
    return false;
  }
  // The block may have moved, so the position is rebuilt from its offset. Pointers handed out
  // earlier by inline_bytes no longer hold.
  xdrs->x_base = bigger;
  xdrs->x_private = bigger + used;
  xdrs->x_handy += u_int(increment);
  return true;
}

// Reads four bytes, most significant first, whatever the machine's byte order: 00 00 01 02 gives
// 258. With fewer than four left, the position stays where it was.
bool_t get_long(XDR *xdrs, long *value) {
  if (xdrs->x_handy < 4) return FALSE;
  const auto *p = reinterpret_cast<const unsigned char *>(pos(xdrs));
  *value = long(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  xdrs->x_private = pos(xdrs) + 4;
  xdrs->x_handy -= 4;
  return TRUE;
}

bool_t put_long(XDR *xdrs, const long *value) {
  if (!xdrstg_grow(xdrs, 4)) return FALSE;
  auto *p = reinterpret_cast<unsigned char *>(pos(xdrs));
  // Only the low 32 bits of the long go on the wire, since an XDR unit is four bytes.
  uint32_t v = uint32_t(*value);
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
  xdrs->x_private = pos(xdrs) + 4;
  xdrs->x_handy -= 4;
  return TRUE;
}

bool_t get_bytes(XDR *xdrs, char *bytes, u_int count) {
  if (xdrs->x_handy < count) return FALSE;
  // A zero count skips memcpy, which must not be given null pointers even for no bytes.
  if (count != 0) memcpy(bytes, pos(xdrs), count);
  xdrs->x_private = pos(xdrs) + count;
  xdrs->x_handy -= count;
  return TRUE;
}

bool_t put_bytes(XDR *xdrs, const char *bytes, u_int count) {
  if (!xdrstg_grow(xdrs, count)) return FALSE;
  if (count != 0) memcpy(pos(xdrs), bytes, count);
  xdrs->x_private = pos(xdrs) + count;
  xdrs->x_handy -= count;
  return TRUE;
}

// A caller's buffer cannot be passed to stg_realloc, so writes to it fail instead of reaching
// xdrstg_grow.
bool_t refuse_long(XDR *, const long *) { return FALSE; }
bool_t refuse_bytes(XDR *, const char *, u_int) { return FALSE; }

u_int get_position(XDR *xdrs) { return u_int(pos(xdrs) - xdrs->x_base); }

bool_t set_position(XDR *xdrs, u_int offset) {
  // Position plus bytes left is the end of the buffer wherever the position stands. In a 100-byte
  // buffer at position 40, 60 are left; moving to 10 leaves 90. Moving exactly to the end is
  // allowed.
  char *end = pos(xdrs) + xdrs->x_handy;
  if (xdrs->x_base == nullptr || offset > size_t(end - xdrs->x_base)) return FALSE;
  char *target = xdrs->x_base + offset;
  xdrs->x_private = target;
  xdrs->x_handy = u_int(end - target);
  return TRUE;
}

// Never grows the buffer: a null return sends the caller back to the ordinary get and put
// routines.
int32_t *inline_bytes(XDR *xdrs, u_int count) {
  if (xdrs->x_handy < count) return nullptr;
  auto *here = reinterpret_cast<int32_t *>(pos(xdrs));
  xdrs->x_private = pos(xdrs) + count;
  xdrs->x_handy -= count;
  return here;
}

void xdrstg_own_destroy(XDR *xdrs) { xdrstg_destroy(xdrs); }
void leave(XDR *) {}

bool_t control(XDR *, int, void *) { return FALSE; }

// The operations table is declared inside the stream record.
using Ops = std::remove_cv_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;

// The entries follow the member order of the operations record. The table's address also tells an
// owned stream from a borrowed one in xdrstg_destroy.
const Ops kOwnedOps = {get_long,     put_long,     get_bytes, put_bytes, get_position,
                           set_position, inline_bytes, xdrstg_own_destroy,   control};
const Ops kBorrowedOps = {get_long,     refuse_long,  get_bytes, refuse_bytes, get_position,
                              set_position, inline_bytes, leave,     control};

}  // namespace

// Returns 0, or 1 when the allocation fails. The fields are emptied first, so a failed or
// free-direction stream has null pointers and no bytes left.
int xdrstg_create(XDR *xdrs, u_int size, enum xdr_op direction) {
  xdrs->x_op = direction;
  xdrs->x_ops = &kOwnedOps;
  xdrs->x_public = nullptr;
  xdrs->x_private = nullptr;
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  if (direction == XDR_FREE) return 0;
  char *buffer = static_cast<char *>(stg_malloc(size));
  if (buffer == nullptr) {
    xdrstg_report("stg_malloc");
    return 1;
  }
  xdrs->x_base = buffer;
  xdrs->x_private = buffer;
  xdrs->x_handy = size;
  return 0;
}

// The buffer stays the caller's and must outlive the stream.
int xdrstg_create_decode_buf(XDR *xdrs, void *buffer, u_int size) {
  xdrs->x_op = XDR_DECODE;
  xdrs->x_ops = &kBorrowedOps;
  xdrs->x_public = nullptr;
  xdrs->x_base = static_cast<char *>(buffer);
  xdrs->x_private = buffer;
  xdrs->x_handy = size;
  return 0;
}

void xdrstg_destroy(XDR *xdrs) {
  // A free-direction stream has no buffer, and a borrowed one belongs to the caller.
  if (xdrs->x_op == XDR_FREE || xdrs->x_ops != &kOwnedOps) return;
  stg_free(xdrs->x_base);
  xdrs->x_base = nullptr;
  xdrs->x_private = nullptr;
  xdrs->x_handy = 0;
}
