// The rview codec: four view records as self-contained XDR byte strings.
#include "view/clnt/rview_codec.h"

#include <string.h>

#include "ks/stg.h"
#include "tbs/tbs_xdr.h"

namespace {

// A decoded name that does not fit the record's field is refused, never cut.
bool_t dirent_name(XDR *xdrs, rview_dirent_t *rec) {
  // Matters for encoding only; decoding overwrites it with the length from the stream.
  u_int len = rec->name_len;
  if (!xdr_u_int(xdrs, &len)) return FALSE;
  // Tested ahead of the copy in both directions: an encoded name_len cannot lead past the field,
  // and a decoded one is refused before any name byte is read.
  if (len > RVIEW_NAME_SIZE) return FALSE;
  // xdr_bytes allocates only when the pointer it gets is null. Pointing it at the field makes it
  // decode in place.
  char *p = rec->name;
  u_int count = len;
  if (!xdr_bytes(xdrs, &p, &count, RVIEW_NAME_SIZE)) return FALSE;
  // The length travels twice, once as the word above and once as the count of xdr_bytes, and the
  // two must agree. A 5-byte name takes 4 + 4 + 5 bytes and 3 of padding, 16 in all. No terminator
  // is added, so name_len marks the end.
  if (count != len) return FALSE;
  rec->name_len = uint16_t(len);
  return TRUE;
}

// Encodes into a block of Size bytes, which is the most a record may take. On success the caller
// owns the block, which comes from stg_malloc, and length_out tells how much of it is used.
template <class Rec, size_t Size>
tbs_status_t rview_codec_encode(const Rec *rec, bool_t (*filter)(XDR *, Rec *),
                                uint32_t *length_out, char **buffer_out) {
  // Each output that is present is cleared before the arguments are checked, so every failure
  // leaves a null buffer and a zero length.
  if (buffer_out != nullptr) *buffer_out = nullptr;
  if (length_out != nullptr) *length_out = 0;
  if (rec == nullptr || buffer_out == nullptr || length_out == nullptr) return TBS_ST_EINVAL;
  // The filters take the record to write into; encoding works on a copy so that a constant
  // record is never written.
  Rec copy;
  memcpy(&copy, rec, sizeof copy);
  char *buffer = static_cast<char *>(stg_malloc(Size));
  if (buffer == nullptr) return TBS_ST_ENOMEM;
  XDR xdrs;
  xdrmem_create(&xdrs, buffer, Size, XDR_ENCODE);
  const bool ok = filter(&xdrs, &copy);
  // The position has to be read before the stream is destroyed; it is the encoded length, usually
  // less than Size.
  const u_int length = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  // A filter that fails, for instance because the record outgrows Size or name_len is too large,
  // gives the same status as a failed allocation.
  if (!ok) {
    stg_free(buffer);
    return TBS_ST_ENOMEM;
  }
  *buffer_out = buffer;
  *length_out = length;
  return 0;
}

// Clears the record before filtering, so the part of a name field beyond a short name is zero.
// After a failure the record may hold the members decoded before it.
template <class Rec>
tbs_status_t rview_codec_decode(uint32_t length, const char *buffer, Rec *rec,
                    bool_t (*filter)(XDR *, Rec *)) {
  if (rec == nullptr) return TBS_ST_EINVAL;
  if (buffer == nullptr && length != 0) return TBS_ST_EINVAL;
  memset(rec, 0, sizeof *rec);
  XDR xdrs;
  // A null buffer gets here only with length 0; it is replaced by a valid pointer and the first
  // read then fails for want of bytes. The const_cast is sound because a decoding memory stream
  // only reads.
  xdrmem_create(&xdrs, const_cast<char *>(buffer != nullptr ? buffer : ""), length, XDR_DECODE);
  const bool ok = filter(&xdrs, rec);
  xdr_destroy(&xdrs);
  return ok ? 0 : TBS_ST_ERROR;
}

// Pathnames of a record to encode end inside their field.
void terminate(char *pname) { pname[RVIEW_PNAME_SIZE - 1] = '\0'; }

}  // namespace

extern "C" {

// Termination writes to the record itself, so a direct caller that encodes must pass one it may
// change. A pathname filling the whole field loses its last byte.
bool_t do_xdr_rview_vstat_t(XDR *xdrs, rview_vstat_t *rec) {
  if (xdrs->x_op == XDR_ENCODE) terminate(rec->pname);
  return xdr_view_vstat_t(xdrs, &rec->status) && xdr_bool(xdrs, &rec->flag) &&
         xdr_tbs_pname_t(xdrs, rec->pname, 0);
}

// The casts hand the kinds to xdr_enum as enum_t, so both must stay the size of an int.
bool_t do_xdr_rview_dirent_t(XDR *xdrs, rview_dirent_t *rec) {
  return dirent_name(xdrs, rec) && xdr_u_int(xdrs, &rec->word1) &&
         xdr_ks_off32_t(xdrs, &rec->offset) && xdr_view_name_state_t(xdrs, &rec->name_state) &&
         xdr_u_int(xdrs, &rec->word2) && xdr_tbs_uuid_t(xdrs, &rec->id1, 0) &&
         xdr_enum(xdrs, reinterpret_cast<enum_t *>(&rec->kind1)) &&
         xdr_tbs_uuid_t(xdrs, &rec->id2, 0) &&
         xdr_enum(xdrs, reinterpret_cast<enum_t *>(&rec->kind2)) && xdr_bool(xdrs, &rec->flag);
}

bool_t do_xdr_rview_scope_t(XDR *xdrs, rview_scope_t *rec) {
  if (xdrs->x_op == XDR_ENCODE) terminate(rec->pname);
  return xdr_tbs_uuid_t(xdrs, &rec->uuid1, 0) && xdr_tbs_uuid_t(xdrs, &rec->uuid2, 0) &&
         xdr_tbs_pname_t(xdrs, rec->pname, 0) && xdr_u_int(xdrs, &rec->word);
}

// All three pathnames are terminated before the first is encoded; on the stream the three uuids
// stand between pname and the other two.
bool_t do_xdr_rview_synceleminfo_t(XDR *xdrs, rview_synceleminfo_t *rec) {
  if (xdrs->x_op == XDR_ENCODE) {
    terminate(rec->pname);
    terminate(rec->pname2);
    terminate(rec->pname3);
  }
  return xdr_tbs_pname_t(xdrs, rec->pname, 0) && xdr_tbs_uuid_t(xdrs, &rec->uuid1, 0) &&
         xdr_tbs_uuid_t(xdrs, &rec->uuid2, 0) && xdr_tbs_uuid_t(xdrs, &rec->uuid3, 0) &&
         xdr_tbs_pname_t(xdrs, rec->pname2, 0) && xdr_tbs_pname_t(xdrs, rec->pname3, 0);
}

// Size cannot be deduced from the arguments, so the encoders spell out both template parameters,
// while the decoders below let Rec be deduced. A member added to a filter may need its buffer size
// raised, or encoding fails.
tbs_status_t rview_vstat_encode(const rview_vstat_t *rec, uint32_t *length_out,
                                char **buffer_out) {
  return rview_codec_encode<rview_vstat_t, RVIEW_VSTAT_BUFSIZE>(rec, do_xdr_rview_vstat_t,
                                                                length_out, buffer_out);
}

tbs_status_t rview_dirent_encode(const rview_dirent_t *rec, uint32_t *length_out,
                                 char **buffer_out) {
  return rview_codec_encode<rview_dirent_t, RVIEW_DIRENT_BUFSIZE>(rec, do_xdr_rview_dirent_t,
                                                                  length_out, buffer_out);
}

tbs_status_t rview_scope_encode(const rview_scope_t *rec, uint32_t *length_out,
                                char **buffer_out) {
  return rview_codec_encode<rview_scope_t, RVIEW_SCOPE_BUFSIZE>(rec, do_xdr_rview_scope_t,
                                                                length_out, buffer_out);
}

tbs_status_t rview_synceleminfo_encode(const rview_synceleminfo_t *rec, uint32_t *length_out,
                                       char **buffer_out) {
  return rview_codec_encode<rview_synceleminfo_t, RVIEW_SYNCELEMINFO_BUFSIZE>(
      rec, do_xdr_rview_synceleminfo_t, length_out, buffer_out);
}

tbs_status_t rview_vstat_decode(uint32_t length, const char *buffer, rview_vstat_t *rec) {
  return rview_codec_decode(length, buffer, rec, do_xdr_rview_vstat_t);
}

tbs_status_t rview_dirent_decode(uint32_t length, const char *buffer, rview_dirent_t *rec) {
  return rview_codec_decode(length, buffer, rec, do_xdr_rview_dirent_t);
}

tbs_status_t rview_scope_decode(uint32_t length, const char *buffer, rview_scope_t *rec) {
  return rview_codec_decode(length, buffer, rec, do_xdr_rview_scope_t);
}

// Uses the very filter of the matching encoder, which keeps the two member orders from drifting
// apart.
tbs_status_t rview_synceleminfo_decode(uint32_t length, const char *buffer,
                                       rview_synceleminfo_t *rec) {
  return rview_codec_decode(length, buffer, rec, do_xdr_rview_synceleminfo_t);
}

}  // extern "C"
