// The directory listing (procedure 23): its records' filters and its stub.  The names travel
// once, as one block beside the entries, whose names are offsets into it; the block is
// decoded straight into the caller's names buffer and each entry's name set to point there.
#include <stdlib.h>
#include <string.h>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"

namespace {

const dbrpc_call_t kCall23 = {23, "db_nsdir_ver_next_entries", "db_nsdir_ver_next_entries_V3",
                              (xdrproc_t)xdr_db_nsdir_ver_next_entries_V3_over,
                              (xdrproc_t)xdr_db_nsdir_ver_next_entries_V3_back, nullptr};

// Where names stand when no block came: no entry can point into it, and no offset is added
// to a null pointer.
char g_no_names[1];

// The entries: their count and records, bounded by the record's maximum and, decoding into
// the caller's array, by its room.  Freeing leaves the caller's array alone.
bool_t entries_filter(XDR *x, db_nsdir_ver_next_entries_V3_back *r) {
  auto &e = r->entries;
  if (x->x_op == XDR_FREE) {
    if (e.entries_val != e.entries_lent) free(e.entries_val);
    e.entries_val = nullptr;
    return TRUE;
  }
  u_int bound = dbx_bound(r->maximum);
  if (x->x_op == XDR_DECODE && e.entries_lent != nullptr && e.entries_val == e.entries_lent &&
      e.entries_len < bound)
    bound = e.entries_len;
  char *base = r->names.names_val != nullptr ? r->names.names_val : g_no_names;
  u_int n = x->x_op == XDR_ENCODE ? e.entries_len : 0;
  if (!xdr_tbs_dirent_array(x, &e.entries_val, base, &n, bound)) return FALSE;
  e.entries_len = n;
  if (x->x_op != XDR_DECODE) return TRUE;
  // Every name lies in the block and ends inside it.
  const uint32_t used = r->names.names_len;
  for (u_int i = 0; i < n; ++i) {
    const size_t offset = size_t(e.entries_val[i].name - base);
    if (r->names.names_val == nullptr || offset >= used) return FALSE;
    if (memchr(base + offset, 0, used - offset) == nullptr) return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

bool_t xdr_db_nsdir_ver_next_entries_V3_over(XDR *x, db_nsdir_ver_next_entries_V3_over *r) {
  return dbx_reserved(x, &r->reserved) && xdr_db_db_h_t(x, &r->handle) &&
         xdr_u_int(x, &r->dir_ver) && xdr_u_int(x, &r->object) && xdr_u_int(x, &r->start) &&
         xdr_size_t(x, &r->names_size) && xdr_int(x, &r->maximum);
}

// In wire order: bytes of names used, names buffer size, number of entries, maximum entries,
// status, the names block (at most the names buffer size), the entries, end of listing.  The
// bytes used and the number, when sent, must be the block's and the entries' own.
bool_t xdr_db_nsdir_ver_next_entries_V3_back(XDR *x, db_nsdir_ver_next_entries_V3_back *r) {
  if (!dbx_opt_word(x, &r->used) || !xdr_u_int(x, &r->names_size) ||
      !dbx_opt_word(x, reinterpret_cast<uint32_t **>(&r->number)) || !xdr_int(x, &r->maximum) ||
      !xdr_int(x, &r->status))
    return FALSE;
  if (!dbx_bytes(x, &r->names.names_val, &r->names.names_len, r->names.names_lent,
                 r->names_size))
    return FALSE;
  if (!entries_filter(x, r)) return FALSE;
  if (!dbx_opt_word(x, reinterpret_cast<uint32_t **>(&r->end))) return FALSE;
  if (x->x_op == XDR_DECODE) {
    if (r->used != nullptr && *r->used != r->names.names_len) return FALSE;
    if (r->number != nullptr && dbx_bound(*r->number) != r->entries.entries_len) return FALSE;
  }
  return TRUE;
}

int db_nsdir_ver_next_entries(db_db_h_t handle, uint32_t dir_ver, uint32_t object,
                              uint32_t start, char *names, size_t names_size, uint32_t *used,
                              tbs_dirent_t *entries, int32_t maximum, int32_t *number,
                              int32_t *end) {
  db_nsdir_ver_next_entries_V3_over over;
  memset(&over, 0, sizeof over);
  db_nsdir_ver_next_entries_V3_back back;
  memset(&back, 0, sizeof back);
  over.handle = handle;
  over.dir_ver = dir_ver;
  over.object = object;
  over.start = start;
  over.names_size = names_size;
  over.maximum = maximum;
  const uint32_t room = dbx_bound(maximum);
  const uint32_t size = names_size > UINT32_MAX ? UINT32_MAX : uint32_t(names_size);
  if (names != nullptr) {
    back.names.names_val = back.names.names_lent = names;
    back.names.names_len = size;
  }
  // The entries are decoded into the caller's array, or into one of the caller's maximum when
  // it wants none: a reply can make neither larger.
  tbs_dirent_t *scratch = nullptr;
  tbs_dirent_t *into = entries;
  if (into == nullptr && room != 0) {
    scratch = static_cast<tbs_dirent_t *>(calloc(room, sizeof *scratch));
    if (scratch == nullptr) return DB_S_ERROR;
    into = scratch;
  }
  if (into != nullptr) {
    back.entries.entries_val = back.entries.entries_lent = into;
    back.entries.entries_len = room;
  }
  int status = 0;
  CLIENT *clnt = dbrpc_client_of(handle);
  if (dbrpc_call(&kCall23, clnt, &over, &back, &status) != 0) {
    free(scratch);
    return status;
  }
  if (back.names.names_len > size || back.entries.entries_len > room) {
    const int refused = dbrpc_refuse(&kCall23, clnt, &back);
    free(scratch);
    return refused;
  }
  if (names == nullptr && entries != nullptr) {
    // The block goes with the record: no name may point into it afterwards.
    for (uint32_t i = 0; i < back.entries.entries_len; ++i) entries[i].name = nullptr;
  }
  if (used != nullptr && back.used != nullptr) *used = *back.used;
  if (number != nullptr && back.number != nullptr) *number = *back.number;
  if (end != nullptr && back.end != nullptr) *end = *back.end;
  dbrpc_release(&kCall23, clnt, &back);
  free(scratch);
  return status;
}

}  // extern "C"
