// libFuzzer target of the database protocol's filters, which the client runs on what a server
// sends and the stand-in on what a client sends.  The first two bytes pick a row of the
// generated shapes table (its argument or its result record) or a shared record; the rest is
// decoded with it and then freed (the sanitizer's leak check sees what a free left behind).
// Database handles are freed by db_close_db, not by the filters, so the target frees those it
// decoded.  Further picks decode records that callers release with the client's free
// routines, and release them so; the last ones run a stub that hands a reply's memory over
// (a picture, a process variable, a definition, the lists handed over whole) on a client
// whose call decodes the input, then give it back with the stub's free routine.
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

// A client whose call decodes the reply from memory: the filter runs inside the RPC library
// (xdr_reference), which calls it as the library calls every result filter.
struct MemoryReply {
  const uint8_t *data;
  size_t size;
};

enum clnt_stat memory_call(CLIENT *c, rpcproc_t, xdrproc_t, void *, xdrproc_t result,
                           void *record, struct timeval) {
  const auto *reply = static_cast<const MemoryReply *>(c->cl_private);
  std::vector<uint8_t> bytes(reply->data, reply->data + reply->size);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  char *at = static_cast<char *>(record);
  return xdr_reference(&in, &at, 0, result) ? RPC_SUCCESS : RPC_CANTDECODERES;
}
void memory_abort(CLIENT *) {}
void memory_geterr(CLIENT *, struct rpc_err *e) {
  memset(e, 0, sizeof *e);
  e->re_status = RPC_CANTDECODERES;
}
bool_t memory_freeres(CLIENT *, xdrproc_t result, void *record) {
  xdr_free(result, static_cast<char *>(record));
  return TRUE;
}
void memory_destroy(CLIENT *) {}
bool_t memory_control(CLIENT *, u_int, void *) { return FALSE; }

using ClientOps = std::remove_pointer_t<decltype(CLIENT::cl_ops)>;
ClientOps g_memory_ops = {memory_call, memory_abort, memory_geterr, memory_freeres,
                                memory_destroy, memory_control};

// A list of one object handed over, then given back with its count.
template <typename T>
void list(db_db_h_t h, int (*get)(db_db_h_t, uint32_t, uint32_t *, T **),
          int (*release)(db_db_h_t, uint32_t, T *)) {
  uint32_t count = 0;
  T *entries = nullptr;
  get(h, 1, &count, &entries);
  release(h, count, entries);
}

// The stubs that hand memory over, each followed by the routine that takes it back.
void handed_over(unsigned which, const uint8_t *data, size_t size) {
  static bool ready = [] {
    pfm_init();
    return true;
  }();
  (void)ready;
  MemoryReply reply = {data, size};
  CLIENT client{};
  client.cl_ops = &g_memory_ops;
  client.cl_private = &reply;
  db_server_handle_t server{};
  server.client = &client;
  server.host = const_cast<char *>("fuzz");
  db_db_handle_t open = {&server, 1};
  db_db_h_t h = &open;
  const tbs_uuid_t uuid{};
  uint32_t count = 0;
  int32_t number = 0;
  switch (which) {
    case 0: {
      vob_image_kind_t kind = 0;
      tbs_byte_t *bytes = nullptr;
      size_t length = 0;
      db_user_get_image(h, 1, &kind, &bytes, &length);
      db_user_free_image(h, kind, bytes);
      break;
    }
    case 1: {
      db_rcursor_h_t cursor = 0;
      char *name = nullptr, *value = nullptr;
      db_process_next_vars(h, 1, &cursor, &name, nullptr, nullptr, &value);
      db_process_free_next_vars(h, name, value);
      break;
    }
    case 2: {
      vob_procdef_rec_t *definition = nullptr;
      db_process_get_procdef(h, &uuid, nullptr, &definition);
      db_process_free_procdef(h, definition);
      break;
    }
    case 3: {
      char *value = nullptr;
      db_process_get_var(h, 1, "v", nullptr, nullptr, &value);
      db_process_free_var(h, value);
      break;
    }
    case 4: {
      db_dbid_t *ids = nullptr;
      db_role_get_map(h, 1, 2, &ids, &number);
      db_role_free_map(h, ids, number);
      db_role_get_users(h, 1, 2, &ids, &number);
      db_role_free_users(h, ids, number);
      break;
    }
    case 5:
      list(h, db_activity_get_timeline, db_activity_free_timeline);
      list(h, db_sfm_activity_get_changeset, db_sfm_activity_free_changeset);
      list(h, db_sfm_timeline_get_baseline, db_sfm_timeline_free_baseline);
      break;
    case 6:
      list(h, db_checkpoint_get_cset_list, db_checkpoint_free_cset_list);
      list(h, db_sfm_baseline_get_changeset, db_sfm_baseline_free_changeset);
      list(h, db_sfm_component_get_baseline, db_sfm_component_free_baseline);
      break;
    case 7: {
      db_app_action_t *actions = nullptr;
      db_process_find_app_actions(h, 0, nullptr, 1, 0, &count, &actions);
      db_process_free_app_actions(h, count, actions);
      vob_procdef_subr_library_t *libraries = nullptr;
      db_process_find_subr_libs(h, &uuid, 1, &count, &libraries);
      db_process_free_subr_libs(h, count, libraries);
      break;
    }
    default: {
      db_app_rule_t *rules = nullptr;
      db_process_find_app_guide_rules(h, 1, 2, 3, 0, &count, &rules);
      db_process_free_app_guide_rules(h, count, rules);
      rules = nullptr;
      db_process_find_app_rules(h, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, &count,
                                &rules);
      db_process_free_app_rules(h, count, rules);
      break;
    }
  }
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const unsigned rows = unsigned(dbgen::kShapeCount) * 2;
  const unsigned pick = (unsigned(data[0]) << 8 | data[1]) % (rows + 16 + 9);
  data += 2;
  size -= 2;
  if (pick < rows) {
    shape(dbgen::kShapes[pick / 2], (pick & 1) != 0, data, size);
    return 0;
  }
  if (pick >= rows + 16) {
    handed_over(pick - rows - 16, data, size);
    return 0;
  }
  switch (pick - rows) {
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
