// Procedure 174, the containers of derived objects: its filters and its stub are written here
// because the reply's data is decoded straight into the caller's buffer.  The buffer is lent
// to the reply record for the exchange and taken back out of it on every path, so no release
// of the record ever frees it.
#include <stdlib.h>
#include <string.h>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"

namespace {

int ez_oid(XDR *x, void *p, ez_xdr_context_t c) {
  return xdr_tbs_oid_t(x, static_cast<tbs_oid_t *>(p), c);
}
int ez_container(XDR *x, void *p, ez_xdr_context_t c) {
  return xdr_vob_do_container_info_t(x, static_cast<vob_do_container_info_t *>(p), c);
}

// What the call allows of its reply: the caller's data buffer (NULL: none) and its size, and
// the number of derived objects sent.
struct Room {
  char *buffer;
  uint32_t bytes;
  uint32_t records;
};

// The result filter.  Decoding for a call (`room` not NULL), the call's own sizes bound the
// reply's records and data, whatever buffer size the reply claims; the data goes into the
// caller's buffer, or into memory that grows only as the bytes arrive.  A plain decode is
// bounded by the reply's own sizes and grows the same way, so a forged size allocates nothing
// it has no bytes for.
bool_t containers_back(XDR *x, db_do_containers_V3_back *r, const Room *room) {
  const bool call = x->x_op == XDR_DECODE && room != nullptr;
  if (!xdr_ez_pointer(x, reinterpret_cast<char **>(&r->count), sizeof *r->count,
                      [](XDR *xx, void *p, ez_xdr_context_t) {
                        return int(xdr_int(xx, static_cast<int *>(p)));
                      },
                      0))
    return FALSE;
  if (!xdr_ez_pointer(x, reinterpret_cast<char **>(&r->data_size), sizeof *r->data_size,
                      [](XDR *xx, void *p, ez_xdr_context_t) {
                        return int(xdr_size_t(xx, static_cast<size_t *>(p)));
                      },
                      0))
    return FALSE;
  if (!xdr_int(x, &r->status)) return FALSE;
  if (!xdr_int(x, &r->bound)) return FALSE;
  uint32_t records = dbx_bound(r->bound);
  if (call && room->records < records) records = room->records;
  if (!xdr_ez_array(x, reinterpret_cast<char **>(&r->containers.containers_val),
                    &r->containers.containers_len, records,
                    sizeof *r->containers.containers_val, ez_container, 0))
    return FALSE;
  if (!xdr_size_t(x, &r->buffer_size)) return FALSE;
  const char *lent = room != nullptr ? room->buffer : nullptr;
  uint32_t most = x->x_op == XDR_DECODE ? dbx_bound(uint64_t(r->buffer_size)) : ~0u;
  if (call) {
    most = room->bytes;
    if (lent != nullptr) {
      r->data.data_val = room->buffer;
      r->data.data_len = room->bytes;
    }
  }
  if (!dbx_bytes(x, &r->data.data_val, &r->data.data_len, lent, most)) return FALSE;
  if (x->x_op != XDR_DECODE) return TRUE;
  // The data size sent first is the data's own count.
  const size_t size = r->data_size != nullptr ? *r->data_size : 0;
  if (size != r->data.data_len) return FALSE;
  // A count sent first is the number of container records.
  const uint32_t n = r->count != nullptr ? dbx_bound(*r->count) : 0;
  return n == r->containers.containers_len;
}

// The record of the exchange: the result record first (the frame reads its status), then what
// the call allows; the free direction leaves the caller's buffer alone.
struct Lent {
  db_do_containers_V3_back back;
  Room room;
};

bool_t lent_back(XDR *x, Lent *r) { return containers_back(x, &r->back, &r->room); }

const dbrpc_call_t kCall174 = {174, "db_do_containers", "db_do_containers_V3",
                               (xdrproc_t)xdr_db_do_containers_V3_over, (xdrproc_t)lent_back,
                               nullptr};

}  // namespace

extern "C" {

bool_t xdr_db_do_containers_V3_over(XDR *x, db_do_containers_V3_over *r) {
  if (!xdr_int(x, &r->number)) return FALSE;
  if (!dbx_reserved(x, &r->reserved)) return FALSE;
  if (!xdr_db_db_h_t(x, &r->handle)) return FALSE;
  if (!xdr_ez_array(x, reinterpret_cast<char **>(&r->dos.dos_val), &r->dos.dos_len,
                    dbx_bound(r->number), sizeof *r->dos.dos_val, ez_oid, 0))
    return FALSE;
  return xdr_size_t(x, &r->buffer_size);
}

bool_t xdr_db_do_containers_V3_back(XDR *x, db_do_containers_V3_back *r) {
  return containers_back(x, r, nullptr);
}

int db_do_containers(db_db_h_t handle, const tbs_oid_t *dos, int32_t number,
                     vob_do_container_info_t *containers, size_t buffer_size, char *data,
                     size_t *data_size, int32_t *count) {
  db_do_containers_V3_over over;
  memset(&over, 0, sizeof over);
  over.handle = handle;
  over.number = number;
  over.dos.dos_val = const_cast<tbs_oid_t *>(dos);
  over.dos.dos_len = dbx_bound(number);
  over.buffer_size = buffer_size;
  Lent lent;
  memset(&lent, 0, sizeof lent);
  lent.room.buffer = buffer_size > 0 ? data : nullptr;
  lent.room.bytes = dbx_bound(uint64_t(buffer_size));
  lent.room.records = dbx_bound(number);
  int status = 0;
  CLIENT *clnt = dbrpc_client_of(handle);
  if (dbrpc_call(&kCall174, clnt, &over, &lent, &status) != 0) return status;
  db_do_containers_V3_back &back = lent.back;
  // More records than derived objects sent, or more data than the buffer size sent: refused,
  // nothing copied (the lent buffer leaves the record first).
  if (back.containers.containers_len > dbx_bound(number) ||
      (back.data_size != nullptr && *back.data_size > buffer_size))
    return dbrpc_refuse(&kCall174, clnt, &lent);
  if (containers != nullptr && back.containers.containers_len != 0)
    memcpy(containers, back.containers.containers_val,
           back.containers.containers_len * sizeof *containers);
  if (data_size != nullptr && back.data_size != nullptr) *data_size = *back.data_size;
  if (count != nullptr && back.count != nullptr) *count = *back.count;
  dbrpc_release(&kCall174, clnt, &lent);
  return status;
}

}  // extern "C"
