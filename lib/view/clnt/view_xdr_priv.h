// Private to lib/view: the bounded pathname filter the reply records share, and the counted
// lists.
#ifndef VIEW_CLNT_VIEW_XDR_PRIV_H
#define VIEW_CLNT_VIEW_XDR_PRIV_H

#include <rpc/rpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stubrt/ez_xdr.h"
#include "tbs/tbs_uuid.h"

namespace view {

// A canonical pathname into the caller's buffer of `cap` bytes when *text is not NULL (a text
// that does not fit with its terminator fails the decode), else into a heap text (*heap set).
// Freeing releases a heap text only.
bool_t xdr_capped_pname(XDR *x, char **text, uint32_t cap, int *heap);
// A string of at most `max` bytes, the same way: into the caller's buffer of `cap` bytes when
// *text is not NULL, else into a heap text.
bool_t xdr_capped_string(XDR *x, char **text, uint32_t max, uint32_t cap, int *heap);
// A counted uuid array of a request: decoding allocates it (at most `max` entries), freeing
// releases it.
bool_t xdr_uuid_list(XDR *x, uint32_t *count, tbs_uuid_t **uuids, uint32_t max);
// A counted uuid array of a reply: into the caller's storage of `cap` entries when *uuids is
// not NULL (a longer array fails the decode), else into a heap array (*heap set).
bool_t xdr_capped_uuids(XDR *x, uint32_t *count, tbs_uuid_t **uuids, uint32_t cap, int *heap);

// A counted list whose entries `Elem` codes, at most `max` of them.  Decoding into a NULL
// array, the array grows as the entries arrive (the stub run-time's array filter), so that a
// count the peer forged allocates nothing it has sent no entries for.  Freeing releases the
// entries and the array.
template <class T, bool_t (*Elem)(XDR *, T *)>
bool_t xdr_list(XDR *x, uint32_t *count, T **array, uint32_t max) {
  return xdr_ez_array(
      x, reinterpret_cast<char **>(array), count, max, sizeof(T),
      [](XDR *xx, void *p, ez_xdr_context_t) { return int(Elem(xx, static_cast<T *>(p))); }, 0);
}

// A 32-bit word and a uuid kept at `p` of a byte buffer (any alignment), in either direction:
// the fixed fields of the entries that directory and inventory replies pack into one buffer.
inline bool_t xdr_word_at(XDR *x, char *p) {
  u_int v = 0;
  if (x->x_op == XDR_ENCODE) std::memcpy(&v, p, sizeof v);
  if (!xdr_u_int(x, &v)) return FALSE;
  if (x->x_op == XDR_DECODE) std::memcpy(p, &v, sizeof v);
  return TRUE;
}
inline bool_t xdr_uuid_at(XDR *x, char *p) {
  tbs_uuid_t u;
  if (x->x_op == XDR_ENCODE) std::memcpy(&u, p, sizeof u);
  if (!xdr_tbs_uuid_t(x, &u, 0)) return FALSE;
  if (x->x_op == XDR_DECODE) std::memcpy(p, &u, sizeof u);
  return TRUE;
}

// A packed-buffer reply whose decoding failed: the buffer the decoding allocated itself is
// given back and nothing is counted.  Always FALSE, the filter's answer.
template <class Reply>
bool_t packed_reply_failed(Reply *r) {
  if (r->buf_heap) {
    std::free(r->buf);
    r->buf = nullptr;
    r->buf_heap = 0;
  }
  r->nbytes = 0;
  return FALSE;
}

}  // namespace view

#endif
