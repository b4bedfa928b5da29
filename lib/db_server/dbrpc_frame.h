// Private to lib/db_server: the one frame every generated stub calls, the small filters the
// generated ones are made of, and the client's process-wide state.
#ifndef DB_SERVER_DBRPC_FRAME_H
#define DB_SERVER_DBRPC_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <rpc/rpc.h>

#include "db_server/db_proto.h"
#include "db_server/dbrpc.h"

// A result mapping: 0, or 1 after its message (the status becomes 1).  `host` is the host of
// the handle's connection.
typedef int (*dbrpc_map_fn_t)(const char *host, void *over, void *back);

// What the frame needs of one procedure.
typedef struct dbrpc_call {
  int proc;
  const char *stub;   // "db_set_intent": the message of a call without client
  const char *text;   // "db_set_intent_V3": the text of an RPC failure
  xdrproc_t over;
  xdrproc_t back;
  dbrpc_map_fn_t map; // NULL for none
} dbrpc_call_t;

typedef struct dbrpc_map_entry {
  int proc;
  dbrpc_map_fn_t map;
} dbrpc_map_entry_t;

// The generated table of mappings, ended by a row of procedure 0.
extern const dbrpc_map_entry_t dbrpc_result_maps[];

// A count or bound from the wire or the caller: a negative one is 0.
inline uint32_t dbx_bound(int32_t value) { return value < 0 ? 0u : uint32_t(value); }
inline uint32_t dbx_bound(uint32_t value) { return value; }
// A length kept as size_t (32 bits on the wire).
inline uint32_t dbx_bound(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : uint32_t(value); }

// The reserved word: any value is sent as given (0 by the stubs); decoding fails when its
// low-order byte is not 0.
inline bool_t dbx_reserved(XDR *x, int32_t *word) {
  if (!xdr_int(x, word)) return FALSE;
  return x->x_op != XDR_DECODE || (*word & 0xFF) == 0;
}

// A counted array of 32-bit words (u_long, int, enum, dbids ...): the count, then the words,
// as xdr_ez_array gives them, read and written a block at a time.  Decoding checks the count
// against `maximum` and the bytes left before it allocates (calloc: the free direction and
// xdr_ez_array's release alike).
bool_t dbx_words(XDR *x, uint32_t **array, uint32_t *count, uint32_t maximum);
// An optional 32-bit word, as xdr_ez_pointer with an int filter gives it.
bool_t dbx_opt_word(XDR *x, uint32_t **word);
// One character as one XDR word, as xdr_char sends it.  The RPC library's xdr_char stores the
// character back while it encodes, which faults on a caller's text in read-only memory (a
// literal); this one writes only what it decodes.
inline bool_t dbx_char(XDR *x, char *c) {
  int v = x->x_op == XDR_ENCODE ? *c : 0;
  if (!xdr_int(x, &v)) return FALSE;
  if (x->x_op == XDR_DECODE) *c = char(v);
  return TRUE;
}

// The client a handle's calls go over: its connection's, or the stand-alone client for a
// handle without connection.
CLIENT *dbrpc_client_of(db_db_h_t handle);
// Steps 2 to 5 of a stub: the bracket, the call with the default time-out, the failure
// mapping and the result mapping.  0 when the stub goes on to copy out (*status is the
// server's); otherwise the stub returns *status at once (nothing left to release).
int dbrpc_call(const dbrpc_call_t *call, CLIENT *client, void *over, void *back, int *status);
// Releases the result record through the client's free-result operation.
void dbrpc_release(const dbrpc_call_t *call, CLIENT *client, void *back);
// A decoded reply the stub cannot accept (a batch above the caller's maximum): released, the
// connection marked broken as for a communication failure; 13.
int dbrpc_refuse(const dbrpc_call_t *call, CLIENT *client, void *back);

// A returned text copied into the caller's buffer of `size` bytes (more than 0): at most
// size - 1 characters, then the terminator.
void dbx_copy_text(char *buffer, const char *text, size_t size);
// Whether a returned text fits, with its terminator, into the caller's buffer of `size` bytes.
inline bool dbx_fits(const char *text, long long size) {
  return size > 0 && strlen(text) < static_cast<unsigned long long>(size);
}

// What a result-rebuild routine does with one of its values.
enum {
  DBRPC_CELL_PLACE = 0,  // copied into the field
  DBRPC_CELL_NEW = 1,    // copied into a new cell that the (optional) field points to
  DBRPC_CELL_ARRAY = 2,  // the elements of a counted array: the pointer, and its number
  DBRPC_CELL_OPT_ARRAY = 3  // an optional array: the pointer goes into a new cell, the
                            // record's field points to it; its number as for an array; `size`
                            // and `elem` free the elements when no cell is had
};
typedef int (*dbrpc_elem_t)(XDR *, void *, ez_xdr_context_t);
typedef struct dbrpc_cell {
  size_t offset;        // the field in the result record (an array: its elements pointer)
  size_t size;          // bytes of the value (an optional array: of one element)
  int kind;
  int count;            // an array: the value that is its number of elements; -1: none
  size_t count_offset;  // an array: its own count in the record
  dbrpc_elem_t elem;    // a new cell's element filter: frees the value when no cell is had
} dbrpc_cell_t;
// Releases what a stub handed over from a result: `values[i]` (pointers to the values) go
// into the zeroed record `back` as `cells[i]` says, and the record is released through the
// client's free-result operation with the procedure's result filter.  A value whose cell
// cannot be allocated is freed through its element filter instead.  (Exported, as is the
// cell allocator below, for the tests of the rebuild.)
QL_API void dbrpc_rebuild_free(const dbrpc_call_t *call, CLIENT *client, void *back,
                               const dbrpc_cell_t *cells, size_t n, const void *const *values);

// An XDR byte block (a count word, then the bytes padded to four) of at most `maximum` bytes.
// Decoding into `lent` (*bytes == lent, not NULL: the caller's buffer) refuses a block longer
// than *count on entry; otherwise it allocates as the bytes arrive, so a forged count allocates
// nothing it has no bytes for.  The free direction releases what it allocated and leaves
// `lent` alone (*bytes becomes NULL either way).
bool_t dbx_bytes(XDR *x, char **bytes, uint32_t *count, const char *lent, uint32_t maximum);

// A returned text into the caller's buffer of `size` bytes when it fits with its terminator;
// otherwise the buffer is left untouched and *status becomes 14 unless it already holds the
// server's failure.  Nothing happens without a buffer or without a text.
void dbx_fit_text(char *buffer, const char *text, int32_t size, int *status);

// Result mappings of the table (map=): the file status of 332 and 480 from the server host's
// identities to local ones, and 335's first file status when the call asked for it and the
// status is 0.  A file status that cannot be mapped is left as received and reported by
// nothing: 0 always.
int dbrpc_map_fstat(const char *host, void *over, void *back);
int dbrpc_map_fstat_cred(const char *host, void *over, void *back);
int dbrpc_map_view_info(const char *host, void *over, void *back);

// Process-wide state of the client.
namespace dbrpc {
CLIENT *standalone();
void set_standalone(CLIENT *client);
timeval default_timeout();
void set_default_timeout(timeval tv);
// Marks every record of the connection list over `client` broken (inside the bracket).
void mark_broken(CLIENT *client);
// The allocator of the rebuild routines' cells (calloc of one block by default; a test puts
// a failing one in its place).  The cells are released with free.
using cell_alloc_t = void *(*)(size_t size);
QL_API void set_cell_alloc(cell_alloc_t alloc);
const imsg_msg_table_t *table();
enum {
  MSG_NO_BROKD = 9,
  MSG_NO_DB_SERVER = 10,
  MSG_CALL_FAILED = 11,
  MSG_MAP_LOCAL = 23,
  MSG_MAP_REMOTE = 25
};
}  // namespace dbrpc

// The mappings of results to local identities (dbrpc_map.cpp), named by the table's rows.
int dbrpc_map_rolemap(const char *host, void *over, void *back);  // 362's role-map ACL
int dbrpc_map_policy(const char *host, void *over, void *back);   // 364's entry ACLs
int dbrpc_map_eacl(const char *host, void *over, void *back);     // 366's entry ACLs
int dbrpc_map_owner(const char *host, void *over, void *back);    // 415's credentials

#endif
