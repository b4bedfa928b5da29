// libFuzzer target of the database protocol's filters, which the client runs on what a server
// sends and the stand-in on what a client sends.  The first byte picks a row of the generated
// shapes table (its argument or its result record) or a shared record; the rest is decoded
// with it and then freed (the sanitizer's leak check sees what a free left behind).  Database
// handles are freed by db_close_db, not by the filters, so the target frees those it decoded.
// Further picks decode records that callers release with the client's free routines, and
// release them so, and run the copy-out of the stubs that hand decoded arrays and records to
// their callers (227, 231, 278, 462, 484) through an in-memory client whose call decodes the
// input, releasing what they handed over with the free routines.
#define DB_PROCS_LOCAL 1
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/pfm.h"
#include "testbed/vobdb/db_procs_dispatch.h"

namespace {

struct OverPrefix {
  int32_t reserved;
  db_db_h_t handle;
};

template <typename T>
void shared(bool_t (*filter)(XDR *, T *, ez_xdr_context_t), const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  T value;
  memset(&value, 0, sizeof value);
  (void)filter(&in, &value, 0);
  XDR out;
  out.x_op = XDR_FREE;
  filter(&out, &value, 0);
}

// A record decoded with its filter, then released by the client's free routine for it.
template <typename T>
void freed(bool_t (*filter)(XDR *, T *, ez_xdr_context_t), int (*release)(db_db_h_t, T *),
           const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  T value;
  memset(&value, 0, sizeof value);
  (void)filter(&in, &value, 0);
  release(nullptr, &value);
}

void shape(const dbgen::Shape &s, bool back, const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  std::vector<unsigned char> record(back ? s.back_size : s.over_size, 0);
  bool_t (*filter)(XDR *, void *) = back ? s.back_filter : s.over_filter;
  (void)filter(&in, record.data());
  if (!back && !s.nohandle) free(reinterpret_cast<OverPrefix *>(record.data())->handle);
  if (back && s.proc == 337) {
    auto *r = reinterpret_cast<db_open_db_V3_back *>(record.data());
    if (r->handle != nullptr) free(*r->handle);
  }
  XDR out;
  out.x_op = XDR_FREE;
  filter(&out, record.data());
}

// --- An in-memory client: its call decodes the input as the procedure's result ---

struct Input {
  const uint8_t *data;
  size_t size;
};
Input g_input;

const dbgen::Shape *shape_of(rpcproc_t proc) {
  for (size_t i = 0; i < dbgen::kShapeCount; ++i)
    if (dbgen::kShapes[i].proc == proc) return &dbgen::kShapes[i];
  return nullptr;
}

// The record's own filter is called through the shapes table, never through xdrproc_t.
clnt_stat mem_call(CLIENT *, rpcproc_t proc, xdrproc_t, void *, xdrproc_t, void *back, timeval) {
  const dbgen::Shape *s = shape_of(proc);
  if (s == nullptr) return RPC_PROCUNAVAIL;
  std::vector<uint8_t> bytes(g_input.data, g_input.data + g_input.size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  return s->back_filter(&in, back) ? RPC_SUCCESS : RPC_CANTDECODERES;
}
rpcproc_t g_proc = 0;
bool_t mem_freeres(CLIENT *, xdrproc_t, void *back) {
  const dbgen::Shape *s = shape_of(g_proc);
  XDR out;
  out.x_op = XDR_FREE;
  return s != nullptr && s->back_filter(&out, back);
}
void mem_abort(CLIENT *) {}
void mem_geterr(CLIENT *, rpc_err *e) { memset(e, 0, sizeof *e); }
void mem_destroy(CLIENT *) {}
bool_t mem_control(CLIENT *, u_int, void *) { return FALSE; }
// The operations table is declared inside the client record.
using clnt_ops_t = std::remove_pointer_t<decltype(CLIENT::cl_ops)>;
clnt_ops_t g_ops = {mem_call, mem_abort, mem_geterr, mem_freeres, mem_destroy, mem_control};

void copy_out(unsigned which, const uint8_t *data, size_t size) {
  static bool started = [] {
    pfm_init();
    return true;
  }();
  (void)started;
  g_input = {data, size};
  CLIENT client{};
  client.cl_ops = &g_ops;
  db_server_handle_t server{};
  server.client = &client;
  server.host = const_cast<char *>("hostA");
  db_db_handle_t handle = {&server, 1};
  switch (which) {
    case 0: {
      g_proc = 227;
      vob_epoch_row_entry_t *entries = nullptr;
      int32_t count = 0;
      if (db_replica_get_epoch_row(&handle, 0x24, &entries, &count) == 0)
        db_replica_free_epoch_row(&handle, entries, count);
      break;
    }
    case 1: {
      g_proc = 278;
      vob_epoch_row_entry_t *entries = nullptr;
      int32_t count = 0;
      if (db_replica_get_exprt_row(&handle, 0x24, 0, &entries, &count) == 0)
        db_replica_free_export_row(&handle, entries, count);
      break;
    }
    case 2: {
      g_proc = 231;
      db_oplog_entry_t entries[8];
      memset(entries, 0, sizeof entries);
      int32_t count = 0;
      db_oplog_next_entries(&handle, 0, 0, 8, entries, &count);
      db_oplog_free_entries(&handle, entries, count);
      break;
    }
    case 3: {
      g_proc = 462;
      char name[] = "t";
      vob_task_info_t task = {1, 1, name};
      db_rcursor_h_t cursor = 0;
      db_dbid_t objects[8];
      int32_t count = 0;
      db_task_get_objs(&handle, &task, &cursor, 8, objects, &count);
      if (task.name != name) db_obj_free_tasks(&handle, 1, &task);
      break;
    }
    default: {
      g_proc = 484;
      tbs_sid_acl_id_t principal{};
      db_dbid_t *list = nullptr;
      uint32_t count = 0;
      if (db_security_principal_get_policies_remote(&handle, principal, nullptr, 0, 0, &list,
                                                    &count) == 0)
        db_security_principal_free_list(&handle, list, count);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // A first byte from 0x20 on and the next pick a row's record; below it, the other cases.
  const unsigned first = data[0];
  if (first >= 0x20) {
    const unsigned rows = unsigned(dbgen::kShapeCount) * 2;
    const unsigned pick = ((first - 0x20) * 256u + data[1]) % rows;
    shape(dbgen::kShapes[pick / 2], (pick & 1) != 0, data + 2, size - 2);
    return 0;
  }
  ++data;
  --size;
  if (first >= 16) {
    copy_out(first - 16, data, size);
    return 0;
  }
  switch (first) {
    case 7: freed(xdr_vob_event_info_t, db_event_free, data, size); break;
    case 8: freed(xdr_vob_trtype_info_t, db_trtype_free_info, data, size); break;
    case 9: freed(xdr_vob_replica_info_t, db_replica_free_info, data, size); break;
    case 10: freed(xdr_vob_activity_info_t, db_activity_free_info, data, size); break;
    case 11: freed(xdr_vob_user_info_t, db_user_free_info, data, size); break;
    case 12: freed(xdr_db_policy_data_t, db_policy_free_data, data, size); break;
    case 13: freed(xdr_db_rolemap_data_t, db_rolemap_free_data, data, size); break;
    case 14: freed(xdr_vob_sfm_stream_info_t, db_sfm_stream_free_info, data, size); break;
    case 15: freed(xdr_vob_lock_info_t, db_free_lock_info, data, size); break;
    case 0: shared(xdr_db_oplog_entry_t, data, size); break;
    case 1: shared(xdr_db_trans_cmd_t, data, size); break;
    case 2: shared(xdr_db_policy_data_t, data, size); break;
    case 3: shared(xdr_db_rolemap_data_t, data, size); break;
    case 4: shared(xdr_db_effective_acl_query_t, data, size); break;
    case 5: shared(xdr_db_app_action_t, data, size); break;
    default: shared(xdr_db_attr_value_t, data, size); break;
  }
  return 0;
}
