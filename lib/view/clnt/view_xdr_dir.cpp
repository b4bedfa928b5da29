// The directory replies: wire entries to the packed entries of the caller's buffer and, for
// the server's direction, back within the reply's byte budget.
#include <cstdlib>
#include <cstring>

#include "view/clnt/view_xdr.h"
#include "view_xdr_priv.h"

namespace {

constexpr uint32_t kPlainHead = 12;    // file number, offset, record length, name length
constexpr uint32_t kExtHead = 58;      // ... name state, word, two uuids and kinds, name length
constexpr uint32_t kPlainWireFixed = 16;  // name length, file number, offset, ignored word
constexpr uint32_t kExtWireFixed = 4 + 12 + 4 + 4 + 16 + 4 + 16 + 4;
constexpr uint32_t kViewXdrDirClosing = 8;  // the zero name length and end of directory

uint32_t plain_size(uint32_t n) { return (n + 16) & ~3u; }
uint32_t ext_size(uint32_t n) { return (n + 62) & ~3u; }
uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

void put16(char *p, uint32_t v) {
  const uint16_t s = uint16_t(v);
  std::memcpy(p, &s, 2);
}
uint32_t get32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint32_t get16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The fields that follow an entry's name on the wire, at entry `e` of the buffer.
bool_t tail(XDR *x, char *e, bool ext) {
  int ignored = 0;
  if (!view::xdr_word_at(x, e) || !view::xdr_word_at(x, e + 4) || !xdr_int(x, &ignored)) return FALSE;
  if (!ext) return TRUE;
  return view::xdr_word_at(x, e + 8) && view::xdr_word_at(x, e + 12) && view::xdr_uuid_at(x, e + 16) && view::xdr_word_at(x, e + 32) &&
         view::xdr_uuid_at(x, e + 36) && view::xdr_word_at(x, e + 52);
}

bool_t view_xdr_dir_decode(XDR *x, view_readdir_reply_t *r, bool ext) {
  r->nbytes = 0;
  r->eof = FALSE;
  if (r->buf == nullptr && r->buf_size > 0) {
    r->buf = static_cast<char *>(std::calloc(1, r->buf_size));
    if (r->buf == nullptr) return FALSE;
    r->buf_heap = 1;
  }
  for (;;) {
    u_int n = 0;
    if (!xdr_u_int(x, &n)) return view::packed_reply_failed(r);
    if (n == 0) return xdr_bool(x, &r->eof) ? TRUE : view::packed_reply_failed(r);
    const uint64_t size = ext ? ext_size(n) : plain_size(n);
    // The first entry that does not fit ends the listing; the next read starts after the
    // last one kept.  A name beyond the 16-bit length field never fits.  A batch that ends
    // before any entry was kept brings nothing and never the end of the directory, so a
    // caller reading on would ask for the same offset for ever: it is a failed reply.
    if (n > 0xFFFFu - 62 || size > r->buf_size - r->nbytes)
      return r->nbytes > 0 ? TRUE : view::packed_reply_failed(r);
    char *e = r->buf + r->nbytes;
    const uint32_t head = ext ? kExtHead : kPlainHead;
    if (!xdr_opaque(x, e + head, n)) return view::packed_reply_failed(r);
    e[head + n] = '\0';
    if (!tail(x, e, ext)) return view::packed_reply_failed(r);
    if (ext) {
      put16(e + 56, n);
    } else {
      put16(e + 8, uint32_t(size));
      put16(e + 10, n);
    }
    r->last_offset = ks_off32_t(get32(e + 4));
    r->nbytes += uint32_t(size);
  }
}

bool_t view_xdr_dir_encode(XDR *x, view_readdir_reply_t *r, bool ext) {
  uint32_t used = 0;  // bytes of entries sent
  uint32_t at = 0;
  bool all = true;
  while (at < r->nbytes) {
    const uint32_t head = ext ? kExtHead : kPlainHead;
    if (r->nbytes - at < head) return FALSE;
    char *e = r->buf + at;
    const uint32_t n = get16(e + (ext ? 56 : 10));
    const uint32_t size = ext ? ext_size(n) : get16(e + 8);
    if (size < head + n + 1 || size > r->nbytes - at) return FALSE;
    const uint32_t wire = (ext ? kExtWireFixed : kPlainWireFixed) + pad4(n);
    if (used + wire + kViewXdrDirClosing > VIEW_DIR_ENCODE_LIMIT) {
      all = false;
      break;
    }
    u_int len = n;
    if (!xdr_u_int(x, &len) || !xdr_opaque(x, e + head, n) || !tail(x, e, ext)) return FALSE;
    used += wire;
    at += size;
  }
  u_int zero = 0;
  bool_t eof = all ? r->eof : FALSE;
  return xdr_u_int(x, &zero) && xdr_bool(x, &eof);
}

bool_t dir_reply(XDR *x, view_readdir_reply_t *r, bool ext) {
  if (x->x_op == XDR_FREE) {
    if (r->buf_heap) {
      std::free(r->buf);
      r->buf = nullptr;
      r->buf_heap = 0;
    }
    return TRUE;
  }
  if (!xdr_view_hdr_reply_t(x, &r->hdr)) return FALSE;
  if (r->hdr.status != 0) return TRUE;
  return x->x_op == XDR_DECODE ? view_xdr_dir_decode(x, r, ext) : view_xdr_dir_encode(x, r, ext);
}

}  // namespace

extern "C" {

bool_t xdr_view_readdir_reply_t(XDR *xdrs, view_readdir_reply_t *rec) {
  return dir_reply(xdrs, rec, false);
}

bool_t xdr_view_readdir_ext_reply_t(XDR *xdrs, view_readdir_ext_reply_t *rec) {
  return dir_reply(xdrs, rec, true);
}

}  // extern "C"
