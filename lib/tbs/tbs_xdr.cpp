// XDR filters of the shared basic records.
#include "tbs/tbs_xdr.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "../ks/xdr_left.h"
#include "ks/imsg.h"
#include "ks/ks_xdr.h"

#ifndef BASETYPES_VERSION
// Converts the shared basic records to and from XDR, the big-endian wire format of RPC built from
// 4-byte units. Each filter serves encoding, decoding and freeing, chosen by x_op, so one sequence
// of calls fixes the wire order for both sides. Larger records are built from the filters of their
// fields, and a failed step returns FALSE at once, which can leave a decoded record partly filled.
// Lengths and counts read from the stream are checked or met by gradual growth before memory is
// committed to them.
#define BASETYPES_VERSION "1.0"
#endif

namespace {

// 17 words of 4 bytes, 68 in all; must equal the number of pointers listed in xdr_tbs_fstat_t.
constexpr uint32_t kFstatWords = 17;
constexpr uint32_t kNameMax = TBS_NAME_SIZE - 1;

// An in-place text of an array of `size` bytes: at most size - 1 characters.
bool_t tbs_xdr_in_place(XDR *xdrs, char *array, u_int size) {
  // The array belongs to the caller; xdr_string would try to free it.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op != XDR_ENCODE && xdrs->x_op != XDR_DECODE) return FALSE;
  // xdr_string takes the address of a pointer, and a non-null one makes it decode into that memory
  // instead of allocating.
  char *p = array;
  return xdr_string(xdrs, &p, size - 1);
}

bool_t timeval32(XDR *xdrs, tbs_timeval_t *t) {
  return xdr_int(xdrs, &t->tv_sec) && xdr_int(xdrs, &t->tv_usec);
}

// A text of any length decoded into a new block.  The length comes from the wire, so it is
// bounded by the bytes the stream still holds; on a stream that cannot say (a record stream)
// the block grows as the bytes arrive, so that a forged length reserves no gigabytes.  The
// text is read in pieces whose lengths are multiples of the wire unit, which consumes exactly
// the bytes and padding of one opaque of the whole length.
bool_t decode_new_text(XDR *xdrs, char **text) {
  constexpr uint32_t kStep = 64 * 1024;
  uint32_t n = 0;
  // Refusing UINT32_MAX keeps n + 1, the size with the terminator, within 32 bits.
  if (!xdr_u_int(xdrs, &n) || n == UINT32_MAX || !ks::xdr_can_hold(xdrs, n)) return FALSE;
  const bool known = ks::xdr_bytes_left(xdrs) >= 0;
  // With a known remainder the block gets its full size at once. Otherwise it grows by kStep: a
  // text of 150000 bytes gets room for 65536, 131072 and then 150000, read in pieces of 65536,
  // 65536 and 18928.
  size_t have = known ? size_t(n) : std::min<size_t>(n, kStep);
  char *block = static_cast<char *>(malloc(have + 1));
  if (block == nullptr) return FALSE;
  for (size_t done = 0; done < n;) {
    if (done == have) {
      size_t want = std::min<size_t>(n, have + kStep);
      char *bigger = static_cast<char *>(realloc(block, want + 1));
      if (bigger == nullptr) {
        // A failed realloc leaves the old block allocated, so it has to be freed here.
        free(block);
        return FALSE;
      }
      block = bigger;
      have = want;
    }
    const size_t piece = have - done;
    if (!xdr_opaque(xdrs, block + done, u_int(piece))) {
      free(block);
      return FALSE;
    }
    done += piece;
  }
  // The block always has one byte more than its text, so this fits, also for n = 0, where the loop
  // never runs. The caller's pointer is set only after this point.
  block[n] = '\0';
  *text = block;
  return TRUE;
}

// Inline buffers bypass the XDR primitives, so the byte order has to be converted here.
void put_words(int32_t *buf, const uint32_t *words, size_t n) {
  for (size_t i = 0; i < n; ++i) buf[i] = int32_t(htonl(words[i]));
}

void get_words(const int32_t *buf, uint32_t *words, size_t n) {
  for (size_t i = 0; i < n; ++i) words[i] = ntohl(uint32_t(buf[i]));
}

}  // namespace

// --- Plain words ---

bool_t xdr_tbs_status_t(XDR *xdrs, tbs_status_t *value) { return xdr_int(xdrs, value); }
bool_t xdr_tbs_boolean_t(XDR *xdrs, tbs_boolean_t *value) { return xdr_int(xdrs, value); }

bool_t xdr_size_t(XDR *xdrs, size_t *value) {
  u_int v = u_int(*value);
  // On a 64-bit system 0x100000001 would be cut to 1; the comparison refuses it instead of sending
  // a wrong number.
  if (xdrs->x_op == XDR_ENCODE && size_t(v) != *value) return FALSE;  // no 32-bit form
  if (!xdr_u_int(xdrs, &v)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *value = v;
  return TRUE;
}

bool_t xdr_tbs_dbid_t(XDR *xdrs, tbs_dbid_t *value) { return xdr_u_int(xdrs, value); }
bool_t xdr_tbs_ftype_t(XDR *xdrs, tbs_ftype_t *value) { return xdr_u_int(xdrs, value); }
bool_t xdr_tbs_fmode_t(XDR *xdrs, tbs_fmode_t *value) { return xdr_u_int(xdrs, value); }
bool_t xdr_vob_mtype_t(XDR *xdrs, vob_mtype_t *value) {
  // The cast needs an enum type as wide as enum_t, since xdr_enum reads and writes a whole enum_t.
  return xdr_enum(xdrs, reinterpret_cast<enum_t *>(value));
}
bool_t xdr_tbs_text_mode_t(XDR *xdrs, tbs_text_mode_t *value) {
  return xdr_enum(xdrs, reinterpret_cast<enum_t *>(value));
}
bool_t xdr_xid_t(XDR *xdrs, xid_t *value) { return xdr_u_int(xdrs, value); }
bool_t xdr_pid_t(XDR *xdrs, pid_t *value) { return xdr_int(xdrs, value); }
bool_t xdr_in_addr(XDR *xdrs, struct in_addr *address) {
  return xdr_u_int(xdrs, &address->s_addr);
}
bool_t xdr_tbs_notify_delivery_mask_t(XDR *xdrs, uint32_t *mask) {
  return xdr_u_int(xdrs, mask);
}
// One byte as one XDR word.  The RPC library's xdr_u_char stores the byte back while it
// encodes, which faults on a caller's bytes in read-only memory; this writes only what it
// decodes.
bool_t xdr_tbs_byte_t(XDR *xdrs, tbs_byte_t *value) {
  u_int v = xdrs->x_op == XDR_ENCODE ? *value : 0;
  if (!xdr_u_int(xdrs, &v)) return FALSE;
  // Only the low eight bits of the word are kept.
  if (xdrs->x_op == XDR_DECODE) *value = tbs_byte_t(v);
  return TRUE;
}

// --- Texts ---

bool_t xdr_tbs_hostname_t(XDR *xdrs, char *text, ez_xdr_context_t) {
  return tbs_xdr_in_place(xdrs, text, TBS_HOSTNAME_SIZE);
}
bool_t xdr_tbs_name_t(XDR *xdrs, char *text, ez_xdr_context_t) {
  return tbs_xdr_in_place(xdrs, text, TBS_NAME_SIZE);
}
bool_t xdr_tbs_pname_t(XDR *xdrs, char *text, ez_xdr_context_t) {
  return tbs_xdr_in_place(xdrs, text, TBS_PNAME_SIZE);
}
bool_t xdr_tbs_string_t(XDR *xdrs, tbs_string_t *text, ez_xdr_context_t) {
  return tbs_xdr_in_place(xdrs, text, TBS_STRING_MAX + 1);
}
bool_t xdr_tbs_string_p_t(XDR *xdrs, tbs_string_p_t *text, ez_xdr_context_t) {
  // A null pointer asks for a new block from malloc, which a later XDR_FREE pass through
  // xdr_string releases.
  if (xdrs->x_op == XDR_DECODE && *text == nullptr) return decode_new_text(xdrs, text);
  return xdr_string(xdrs, text, ~0u);
}

// --- 64-bit values in one unit ---

bool_t orvex_xdr_int64(XDR *xdrs, int64_t *value) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      // The wire has room for 32 bits only, so 2147483648 fails here rather than arriving as a
      // negative number.
      if (*value < INT32_MIN || *value > INT32_MAX) return FALSE;
      int v = int(*value);
      return xdr_int(xdrs, &v);
    }
    case XDR_DECODE: {
      int v;
      if (!xdr_int(xdrs, &v)) return FALSE;
      *value = v;
      return TRUE;
    }
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

bool_t xdr_time_t(XDR *xdrs, time_t *value) {
  // Goes through a 64-bit copy, so that the range check sees the whole time; the last second that
  // can be encoded is 2147483647, in January 2038.
  int64_t v = int64_t(*value);
  if (!orvex_xdr_int64(xdrs, &v)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *value = time_t(v);
  return TRUE;
}

// --- Identifiers ---

bool_t xdr_tbs_uuid_t(XDR *xdrs, tbs_uuid_t *u, ez_xdr_context_t) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  uint32_t w[4];
  if (xdrs->x_op == XDR_ENCODE) {
    w[0] = u->time_low;
    // The high time field takes the upper half: 0x11B2 with a middle field of 0x1DD2 gives
    // 0x11B21DD2. The decoder below must undo exactly this packing.
    w[1] = uint32_t(u->time_hi_and_version) << 16 | u->time_mid;
    // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would reach the sign bit.
    w[2] = uint32_t(u->clock_seq_hi_and_reserved) << 24 | uint32_t(u->clock_seq_low) << 16 |
           uint32_t(u->node[0]) << 8 | u->node[1];
    w[3] = uint32_t(u->node[2]) << 24 | uint32_t(u->node[3]) << 16 | uint32_t(u->node[4]) << 8 |
           u->node[5];
    // XDR_INLINE returns null when the stream can't offer 16 bytes in one stretch; the loop below
    // then sends the same four words one by one.
    if (int32_t *buf = XDR_INLINE(xdrs, 16)) {
      put_words(buf, w, 4);
      return TRUE;
    }
    for (uint32_t &word : w)
      if (!xdr_u_int(xdrs, &word)) return FALSE;
    return TRUE;
  }
  if (int32_t *buf = XDR_INLINE(xdrs, 16)) {
    get_words(buf, w, 4);
  } else {
    for (uint32_t &word : w)
      if (!xdr_u_int(xdrs, &word)) return FALSE;
  }
  u->time_low = w[0];
  u->time_hi_and_version = uint16_t(w[1] >> 16);
  u->time_mid = uint16_t(w[1]);
  u->clock_seq_hi_and_reserved = uint8_t(w[2] >> 24);
  u->clock_seq_low = uint8_t(w[2] >> 16);
  u->node[0] = uint8_t(w[2] >> 8);
  u->node[1] = uint8_t(w[2]);
  u->node[2] = uint8_t(w[3] >> 24);
  u->node[3] = uint8_t(w[3] >> 16);
  u->node[4] = uint8_t(w[3] >> 8);
  u->node[5] = uint8_t(w[3]);
  return TRUE;
}

bool_t xdr_tbs_oid_t(XDR *xdrs, tbs_oid_t *oid, ez_xdr_context_t context) {
  static_assert(sizeof(tbs_oid_t) == sizeof(tbs_uuid_t));
  // Same wire form as a uuid, as the two types share their layout.
  return xdr_tbs_uuid_t(xdrs, reinterpret_cast<tbs_uuid_t *>(oid), context);
}

// --- File status ---

bool_t xdr_tbs_fstat_t(XDR *xdrs, tbs_fstat_t *s, ez_xdr_context_t) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // The order of this list is the wire order. Signed fields are sent as their bit patterns, so -2
  // travels as 0xFFFFFFFE, just as xdr_int would send it.
  uint32_t *fields[kFstatWords] = {
      &s->type,   &s->mode, &s->nlink, reinterpret_cast<uint32_t *>(&s->uid),
      reinterpret_cast<uint32_t *>(&s->gid), &s->size, &s->blksize, &s->rdev, &s->blocks,
      &s->fsid, &s->ino, reinterpret_cast<uint32_t *>(&s->atime.tv_sec),
      reinterpret_cast<uint32_t *>(&s->atime.tv_usec),
      reinterpret_cast<uint32_t *>(&s->mtime.tv_sec),
      reinterpret_cast<uint32_t *>(&s->mtime.tv_usec),
      reinterpret_cast<uint32_t *>(&s->ctime.tv_sec),
      reinterpret_cast<uint32_t *>(&s->ctime.tv_usec)};
  if (int32_t *buf = XDR_INLINE(xdrs, 4 * kFstatWords)) {
    for (uint32_t i = 0; i < kFstatWords; ++i) {
      // XDR_FREE has returned above, so whatever isn't encoding is treated as decoding.
      if (xdrs->x_op == XDR_ENCODE)
        buf[i] = int32_t(htonl(*fields[i]));
      else
        *fields[i] = ntohl(uint32_t(buf[i]));
    }
    return TRUE;
  }
  for (uint32_t *f : fields)
    if (!xdr_u_int(xdrs, f)) return FALSE;
  return TRUE;
}

bool_t xdr_tbs_fstat_db_t(XDR *xdrs, tbs_fstat_db_t *s, ez_xdr_context_t) {
  // The two sids are the only fields passed on for freeing; the others are plain numbers.
  if (xdrs->x_op == XDR_FREE)
    return xdr_credutl_sid_t(xdrs, &s->usid) && xdr_credutl_sid_t(xdrs, &s->gsid);
  // The 64-bit size travels as two words, low half first: 5000000000 is sent as low 705032704 and
  // high 1.
  u_int low = u_int(uint64_t(s->size));
  int high = int(s->size >> 32);
  if (!xdr_u_int(xdrs, &s->type) || !xdr_u_int(xdrs, &s->mode) ||
      !xdr_u_int(xdrs, &s->nlink) || !xdr_u_int(xdrs, &s->spare) ||
      !xdr_credutl_sid_t(xdrs, &s->usid) || !xdr_credutl_sid_t(xdrs, &s->gsid) ||
      !xdr_u_int(xdrs, &low) || !xdr_int(xdrs, &high) || !xdr_u_int(xdrs, &s->ino) ||
      !timeval32(xdrs, &s->xtime) || !timeval32(xdrs, &s->atime) ||
      !timeval32(xdrs, &s->mtime) || !timeval32(xdrs, &s->ctime))
    return FALSE;
  // The high half goes through uint32_t so that its sign doesn't spread; high -1 with low
  // 0xFFFFFFFF gives -1 again.
  if (xdrs->x_op == XDR_DECODE) s->size = int64_t(uint64_t(uint32_t(high)) << 32 | low);
  return TRUE;
}

// --- Directory entries ---

bool_t xdr_tbs_dirent_t(XDR *xdrs, tbs_dirent_t *e, ez_xdr_context_t) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdr_u_int(xdrs, &e->position) || !xdr_u_int(xdrs, &e->dbid)) return FALSE;
  // With a null pointer xdr_string would allocate a block while decoding, which the free pass
  // above would never release.
  if (e->name == nullptr) return FALSE;  // the caller provides the name's buffer
  // The buffer needs TBS_NAME_SIZE bytes, as the terminator comes on top of kNameMax.
  return xdr_string(xdrs, &e->name, kNameMax);
}

bool_t xdr_tbs_dirent_array(XDR *xdrs, tbs_dirent_t **entries, char *base, u_int *count,
                            u_int maximum) {
  if (xdrs->x_op == XDR_FREE) {
    // Only the array is freed; the names point into base, which stays the caller's.
    free(*entries);
    *entries = nullptr;
    return TRUE;
  }
  if (!xdr_u_int(xdrs, count) || *count > maximum) return FALSE;
  // With no entries *entries is not touched, so it may remain null after a successful decode.
  if (*count == 0) return TRUE;
  // Decoding into an array of its own, the array grows as entries arrive: a forged count
  // (bounded only by a maximum the same reply may carry) costs no more than the bytes sent.
  const bool grows = xdrs->x_op == XDR_DECODE && *entries == nullptr;
  u_int room = 0;
  // Encoding needs an array to read from; only decoding may start with none.
  if (!grows && *entries == nullptr) return FALSE;
  for (u_int i = 0; i < *count; ++i) {
    if (grows && i == room) {
      // Starts with up to 64 entries and then doubles, but never beyond the count: for 200 entries
      // the room is 64, 128 and 200.
      const u_int more = room == 0 ? (*count < 64u ? *count : 64u)
                                   : (*count - room < room ? *count - room : room);
      auto *grown = static_cast<tbs_dirent_t *>(
          realloc(*entries, (size_t(room) + more) * sizeof(tbs_dirent_t)));
      // *entries still holds the old block after a failure, so the caller can release it with
      // XDR_FREE.
      if (grown == nullptr) return FALSE;
      // Cleared, because realloc leaves new memory undefined and a decode that stops early would
      // expose it.
      memset(grown + room, 0, size_t(more) * sizeof(tbs_dirent_t));
      *entries = grown;
      room += more;
    }
    tbs_dirent_t &e = (*entries)[i];
    // Names travel as offsets from base, since a pointer means nothing to the receiver; decoding
    // adds its own base again.
    u_int offset = xdrs->x_op == XDR_ENCODE ? u_int(e.name - base) : 0;
    if (!xdr_u_int(xdrs, &e.position) || !xdr_u_int(xdrs, &e.dbid) || !xdr_u_int(xdrs, &offset))
      return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
      if (offset >= 0x80000000u) return FALSE;
      e.name = base + offset;
    }
  }
  return TRUE;
}

// --- The basic-types program ---

bool_t xdr_tbs_program_null_V1_over(XDR *xdrs, int32_t *value) {
  if (!xdr_int(xdrs, value)) return FALSE;
  // While decoding, a value whose low byte isn't zero is refused: 0x0100 passes, 0x0101 fails.
  // Encoding sends any value.
  return xdrs->x_op == XDR_DECODE && (*value & 0xFF) != 0 ? FALSE : TRUE;
}

bool_t xdr_tbs_program_null_V1_back(XDR *xdrs, int32_t *value) { return xdr_int(xdrs, value); }

// The request carries no data, so nothing is read or written.
bool_t xdr_server_exit_req(XDR *, void *) { return TRUE; }

bool_t xdr_server_exit_reply(XDR *xdrs, int32_t *result) { return xdr_int(xdrs, result); }

// The date and time printed are those of compiling this source file, so rebuilding only other
// files doesn't change them.
void basetypes_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "basetypes", BASETYPES_VERSION,
             __DATE__ " " __TIME__);
}
