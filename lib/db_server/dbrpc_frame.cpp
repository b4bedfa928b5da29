// The call frame of every database stub: the inhibit bracket around the exchange, the call
// with the default time-out, the mapping of RPC failures to database statuses (never a retry),
// the result mappings, and the release of the result record.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbrpc_frame.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"

namespace {

CLIENT *g_standalone = nullptr;
timeval g_timeout = {DB_DEFAULT_TIMEOUT, 0};

void *cell_calloc(size_t size) { return calloc(1, size); }
dbrpc::cell_alloc_t g_cell_alloc = cell_calloc;

// The first two words of every argument record of a procedure on an open database.
struct OverPrefix {
  int32_t reserved;
  db_db_h_t handle;
};

dbrpc_map_fn_t map_of(int proc) {
  for (const dbrpc_map_entry_t *e = dbrpc_result_maps; e->proc != 0; ++e)
    if (e->proc == proc) return e->map;
  return nullptr;
}

}  // namespace

namespace dbrpc {
CLIENT *standalone() { return g_standalone; }
void set_standalone(CLIENT *client) { g_standalone = client; }
timeval default_timeout() { return g_timeout; }
void set_default_timeout(timeval tv) { g_timeout = tv; }
void set_cell_alloc(cell_alloc_t alloc) { g_cell_alloc = alloc != nullptr ? alloc : cell_calloc; }
}  // namespace dbrpc

void dbx_copy_text(char *buffer, const char *text, size_t size) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

void dbrpc_rebuild_free(const dbrpc_call_t *call, CLIENT *client, void *back,
                        const dbrpc_cell_t *cells, size_t n, const void *const *values) {
  char *record = static_cast<char *>(back);
  for (size_t i = 0; i < n; ++i) {
    const dbrpc_cell_t &c = cells[i];
    switch (c.kind) {
      case DBRPC_CELL_PLACE:
        memcpy(record + c.offset, values[i], c.size);
        break;
      case DBRPC_CELL_NEW: {
        void *cell = g_cell_alloc(c.size);
        if (cell == nullptr) {
          // What the value holds goes now, without the record.
          alignas(16) unsigned char copy[64];
          if (c.elem != nullptr && c.size <= sizeof copy) {
            memcpy(copy, values[i], c.size);
            XDR x{};
            x.x_op = XDR_FREE;
            c.elem(&x, copy, 0);
          }
          break;
        }
        memcpy(cell, values[i], c.size);
        memcpy(record + c.offset, &cell, sizeof cell);
        break;
      }
      case DBRPC_CELL_ARRAY: {
        memcpy(record + c.offset, values[i], sizeof(void *));
        uint32_t count = 0;
        if (c.count >= 0) {
          int32_t number = 0;
          memcpy(&number, values[c.count], sizeof number);
          count = dbx_bound(number);
        }
        memcpy(record + c.count_offset, &count, sizeof count);
        break;
      }
      case DBRPC_CELL_ARRAY_NEW: {
        char *elements = nullptr;
        memcpy(&elements, values[i], sizeof elements);
        uint32_t count = 0;
        if (c.count >= 0) {
          int32_t number = 0;
          memcpy(&number, values[c.count], sizeof number);
          count = dbx_bound(number);
        }
        void *cell = g_cell_alloc(sizeof elements);
        if (cell == nullptr) {
          // The elements and what they hold go now, without the record.
          if (elements != nullptr && c.elem != nullptr) {
            XDR x{};
            x.x_op = XDR_FREE;
            xdr_ez_array(&x, &elements, &count, ~0u, uint32_t(c.size), c.elem, 0);
          }
          break;
        }
        memcpy(cell, &elements, sizeof elements);
        memcpy(record + c.offset, &cell, sizeof cell);
        memcpy(record + c.count_offset, &count, sizeof count);
        break;
      }
    }
  }
  dbrpc_release(call, client, back);
}

bool_t dbx_words(XDR *x, uint32_t **array, uint32_t *count, uint32_t maximum) {
  switch (x->x_op) {
    case XDR_FREE:
      free(*array);
      *array = nullptr;
      return TRUE;
    case XDR_ENCODE: {
      if (*count > maximum || !xdr_u_int(x, count)) return FALSE;
      const uint32_t *in = *array;
      for (uint32_t i = 0; i < *count; ++i) {
        uint32_t w = in[i];
        if (!xdr_u_int(x, &w)) return FALSE;
      }
      return TRUE;
    }
    case XDR_DECODE: {
      uint32_t n = 0;
      if (!xdr_u_int(x, &n) || n > maximum) return FALSE;
      *count = n;
      if (n == 0) return TRUE;
      if (*array != nullptr) {
        for (uint32_t i = 0; i < n; ++i)
          if (!xdr_u_int(x, &(*array)[i])) return FALSE;
        return TRUE;
      }
      // The words at hand in the stream's buffer are taken at once; otherwise they are read
      // one by one into memory that grows only as they arrive, so a forged count allocates
      // nothing it has no words for.
      int32_t *block = n <= (1u << 28) ? xdr_inline(x, n * 4) : nullptr;
      if (block != nullptr) {
        uint32_t *out = static_cast<uint32_t *>(malloc(size_t(n) * sizeof(uint32_t)));
        if (out == nullptr) return FALSE;
        for (uint32_t i = 0; i < n; ++i) out[i] = ntohl(uint32_t(block[i]));
        *array = out;
        return TRUE;
      }
      uint32_t *out = nullptr;
      size_t room = 0;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = 0;
        if (!xdr_u_int(x, &w)) {
          free(out);
          return FALSE;
        }
        if (i == room) {
          room = room == 0 ? 256 : room * 2;
          if (room > n) room = n;
          auto *grown = static_cast<uint32_t *>(realloc(out, room * sizeof(uint32_t)));
          if (grown == nullptr) {
            free(out);
            return FALSE;
          }
          out = grown;
        }
        out[i] = w;
      }
      *array = out;
      return TRUE;
    }
  }
  return FALSE;
}

bool_t dbx_opt_word(XDR *x, uint32_t **word) {
  bool_t present = *word != nullptr;
  if (x->x_op == XDR_FREE) {
    free(*word);
    *word = nullptr;
    return TRUE;
  }
  if (!xdr_bool(x, &present)) return FALSE;
  if (!present) {
    if (x->x_op == XDR_DECODE) *word = nullptr;
    return TRUE;
  }
  if (*word == nullptr) {
    *word = static_cast<uint32_t *>(calloc(1, sizeof(uint32_t)));
    if (*word == nullptr) return FALSE;
  }
  return xdr_u_int(x, *word);
}

CLIENT *dbrpc_client_of(db_db_h_t handle) {
  if (handle != nullptr && handle->server != nullptr) return handle->server->client;
  return g_standalone;
}

int dbrpc_call(const dbrpc_call_t *call, CLIENT *client, void *over, void *back, int *status) {
  // Leaving the bracket may deliver a deferred interrupt: a result decoded by then goes with
  // it.  The frame is armed outside the bracket, so the raise finds it at its own level.
  int result = 0;
  bool decoded = false;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        dbrpc_c_stub_exit_before(call->proc, over, back, status);
        enum clnt_stat st;
        if (client == nullptr) {
          const std::string text = std::string(call->stub) + ":Client Handle=(nil)!";
          dbrpc_clnt_perror(call->proc, RPC_FAILED, nullptr, text.c_str());
          st = RPC_FAILED;
        } else {
          st = clnt_call(client, call->proc, call->over, static_cast<caddr_t>(over), call->back,
                         static_cast<caddr_t>(back), g_timeout);
          if (st != RPC_SUCCESS) {
            dbrpc_clnt_perror(call->proc, st, client, call->text);
            // What a cut or undecodable reply left decoded goes too.
            xdr_free(call->back, static_cast<char *>(back));
          }
        }
        if (st != RPC_SUCCESS) {
          dbrpc_c_stub_exit_error(client, call->proc, st, status, 4);
          result = -1;
          return;
        }
        decoded = true;
        // Every result record starts with the status in memory.
        *status = *static_cast<const db_status_t *>(back);
        if (dbrpc_c_stub_exit_after(call->proc, over, back, status) != 0) {
          // A mapping failed: nothing of the result reaches the caller.
          dbrpc_release(call, client, back);
          decoded = false;
          *status = DB_S_ERROR;
          result = 1;
        }
      },
      [&](int) {
        if (decoded) dbrpc_release(call, client, back);
      });
  return result;
}

void dbrpc_release(const dbrpc_call_t *call, CLIENT *client, void *back) {
  CLIENT *c = client != nullptr ? client : g_standalone;
  if (c != nullptr) clnt_freeres(c, call->back, static_cast<caddr_t>(back));
  else xdr_free(call->back, static_cast<char *>(back));
}

int dbrpc_refuse(const dbrpc_call_t *call, CLIENT *client, void *back) {
  dbrpc_release(call, client, back);
  pfm_inhibit();
  dbrpc::mark_broken(client);
  pfm_enable();
  return DB_S_COMM;
}

extern "C" {

int dbrpc_c_stub_exit_before(int, void *, void *, int *) {
  pfm_inhibit();
  return 0;
}

int dbrpc_c_stub_exit_after(int procedure, void *over, void *back, int *status) {
  pfm_enable();
  if (over == nullptr || back == nullptr) return 0;
  const dbrpc_map_fn_t map = map_of(procedure);
  if (map == nullptr) return 0;
  const db_db_h_t h = static_cast<const OverPrefix *>(over)->handle;
  const char *host = h != nullptr && h->server != nullptr ? h->server->host : nullptr;
  if (map(host, over, back) == 0) return 0;
  *status = DB_S_ERROR;
  return 1;
}

int dbrpc_c_stub_exit_error(CLIENT *client, int procedure, enum clnt_stat rpc_status,
                            int *status, int) {
  if (rpc_status == RPC_PROCUNAVAIL) {
    dbrpc_c_stub_exit_after(procedure, nullptr, nullptr, status);
    *status = DB_S_INCOMPATIBLE;
    return -1;
  }
  dbrpc::mark_broken(client);
  pfm_enable();
  *status = DB_S_COMM;
  return -1;
}

int dbrpc_clnt_perror(int, enum clnt_stat rpc_status, CLIENT *client, const char *text) {
  if (client == nullptr) {
    if (g_standalone != nullptr) ks_clnt_perror(g_standalone, text);
    else perror(text);
  } else if (rpc_status != RPC_PROCUNAVAIL) {
    ks_clnt_perror(client, text);
  }
  return 1;
}

}  // extern "C"
