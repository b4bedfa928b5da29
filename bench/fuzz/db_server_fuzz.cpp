// libFuzzer target of the database protocol's filters, which the client runs on what a server
// sends and the stand-in on what a client sends.  The first two bytes (low byte first) pick a
// shared record or a row of the generated shapes table (its argument or its result record):
// the 37 picks of the records and stubs below come first, so that an input keeps its meaning
// as the table grows, and larger values wrap.  The rest is decoded with it and then freed (the
// sanitizer's leak check sees what a free left behind).  Database handles are freed by
// db_close_db, not by the filters, so the target frees those it decoded.  Further picks decode
// records that callers release with the client's free routines, and release them so, decode
// the replies that go straight into a caller's buffer into buffers of fuzzed sizes, and run
// the stubs whose copy-out is their own (86, 210, 174, 142, 159; 227, 231, 278, 462, 484) over
// an in-memory client: its call decodes the input as the reply, and what they handed over (on
// a failure status too) is released with the free routines; the last picks run a stub that
// hands a reply's memory over (a picture, a process variable, a definition, the lists handed
// over whole) and give it back with the stub's free routine.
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
#include "testbed/vobdb/db_procs_shapes.h"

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

// The directory listing's reply decoded as its stub decodes it: the names block into a names
// buffer of a fuzzed size and the entries into an array of a fuzzed room, both exactly as
// large as said (the sanitizer sees a byte past them), then freed, which leaves both alone.
void listing(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const size_t names_size = data[0], room = data[1] % 40;
  std::vector<uint8_t> bytes(data + 2, data + size);
  char *names = static_cast<char *>(malloc(names_size + 1));
  auto *entries = static_cast<tbs_dirent_t *>(calloc(room + 1, sizeof(tbs_dirent_t)));
  if (names == nullptr || entries == nullptr) abort();
  db_nsdir_ver_next_entries_V3_back back;
  memset(&back, 0, sizeof back);
  back.names.names_val = back.names.names_lent = names;
  back.names.names_len = uint32_t(names_size);
  back.entries.entries_val = back.entries.entries_lent = entries;
  back.entries.entries_len = uint32_t(room);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  if (xdr_db_nsdir_ver_next_entries_V3_back(&in, &back)) {
    // Every name decoded lies in the buffer and ends there.
    for (uint32_t i = 0; i < back.entries.entries_len; ++i)
      if (strnlen(entries[i].name, names + names_size - entries[i].name) ==
          size_t(names + names_size - entries[i].name))
        abort();
  }
  XDR out;
  out.x_op = XDR_FREE;
  xdr_db_nsdir_ver_next_entries_V3_back(&out, &back);
  free(names);
  free(entries);
}

// A value's bytes (119) decoded straight into a buffer of a fuzzed maximum, then freed.
void value_bytes(const uint8_t *data, size_t size) {
  if (size < 1) return;
  const size_t maximum = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  char *buffer = static_cast<char *>(malloc(maximum + 1));
  if (buffer == nullptr) abort();
  db_attr_next_bytes_V3_back back;
  memset(&back, 0, sizeof back);
  back.bytes.bytes_val = back.bytes.bytes_lent = buffer;
  back.bytes.bytes_len = uint32_t(maximum);
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  if (xdr_db_attr_next_bytes_V3_back(&in, &back) && back.bytes.bytes_len > maximum) abort();
  XDR out;
  out.x_op = XDR_FREE;
  xdr_db_attr_next_bytes_V3_back(&out, &back);
  free(buffer);
}

// A client whose call decodes the input with a memory stream as the reply.  The filters are
// run by the RPC library (xdr_reference, xdr_free), which calls them as it calls them on a
// real connection.
struct MemClient {
  CLIENT base;
  const uint8_t *data;
  size_t size;
};

enum clnt_stat mem_call(CLIENT *c, rpcproc_t, xdrproc_t, void *, xdrproc_t res, void *resp,
                        struct timeval) {
  auto *m = reinterpret_cast<MemClient *>(c);
  std::vector<uint8_t> bytes(m->data, m->data + m->size);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  char *at = static_cast<char *>(resp);
  return xdr_reference(&x, &at, 0, res) ? RPC_SUCCESS : RPC_CANTDECODERES;
}
void mem_abort(CLIENT *) {}
void mem_geterr(CLIENT *, struct rpc_err *e) {
  memset(e, 0, sizeof *e);
  e->re_status = RPC_CANTDECODERES;
}
bool_t mem_freeres(CLIENT *, xdrproc_t res, void *resp) {
  xdr_free(res, static_cast<char *>(resp));
  return TRUE;
}
void mem_destroy(CLIENT *) {}
bool_t mem_control(CLIENT *, u_int, void *) { return FALSE; }

std::remove_pointer_t<decltype(CLIENT::cl_ops)> mem_ops = {mem_call, mem_abort, mem_geterr, mem_freeres, mem_destroy,
                           mem_control};

// Runs one stub whose reply is the input, over a handle of the in-memory client.
void copy_out(unsigned which, const uint8_t *data, size_t size) {
  static bool ready = [] {
    pfm_init();
    return true;
  }();
  (void)ready;
  MemClient client{};
  client.base.cl_ops = &mem_ops;
  client.data = data;
  client.size = size;
  db_server_handle_t server{};
  server.client = &client.base;
  server.host = const_cast<char *>("hostA");
  db_db_handle_t handle{&server, 1};
  switch (which) {
    case 0: {
      db_dbid_t *elements = nullptr, place = 0, pool = 0, record = 0;
      char **names = nullptr;
      int32_t number = 0;
      tbs_boolean_t shared = 0;
      if (db_do_get_info(&handle, 1, &elements, &names, &number, &shared, &place, &pool,
                         &record) == 0 || elements != nullptr || names != nullptr)
        db_do_free_info(&handle, elements, names, number);
      break;
    }
    case 1: {
      db_dbid_t view = 0, *subs = nullptr;
      tbs_cr_compressed_t *cr = nullptr;
      tbs_oid_t *dos = nullptr;
      tbs_cr_dep_hash_t *hashes = nullptr;
      int32_t nd = 0, ns = 0, nh = 0;
      uint32_t pdep = 0, script = 0;
      db_cr_get(&handle, 1, &view, &cr, &dos, &nd, &subs, &ns, &pdep, &script, &hashes, &nh);
      db_cr_free(&handle, cr, dos, nd, subs, ns, hashes, nh);
      break;
    }
    case 2: {
      const tbs_oid_t oids[2] = {};
      vob_do_container_info_t records[2];
      char buffer[16];
      size_t used = 0;
      int32_t count = 0;
      db_do_containers(&handle, oids, 2, records, sizeof buffer, buffer, &used, &count);
      break;
    }
    case 3: {
      uint32_t id = 0;
      char from[4], to[1];
      vob_occurs_t fo = 0, too = 0;
      db_hlink_type_get_info(&handle, 1, &id, sizeof from, from, &fo, sizeof to, to, &too);
      break;
    }
    case 4: {
      tbs_uuid_t uuid{};
      char host[8], path[16];
      db_view_get(&handle, 1, &uuid, sizeof host, host, sizeof path, path);
      break;
    }
    case 5: {
      vob_epoch_row_entry_t *entries = nullptr;
      int32_t count = 0;
      // The stub hands the row over on a failure status too.
      if (db_replica_get_epoch_row(&handle, 0x24, &entries, &count) == 0 || entries != nullptr)
        db_replica_free_epoch_row(&handle, entries, count);
      break;
    }
    case 6: {
      vob_epoch_row_entry_t *entries = nullptr;
      int32_t count = 0;
      if (db_replica_get_exprt_row(&handle, 0x24, 0, &entries, &count) == 0 ||
          entries != nullptr)
        db_replica_free_export_row(&handle, entries, count);
      break;
    }
    case 7: {
      db_oplog_entry_t entries[8];
      memset(entries, 0, sizeof entries);
      int32_t count = 0;
      db_oplog_next_entries(&handle, 0, 0, 8, entries, &count);
      db_oplog_free_entries(&handle, entries, count);
      break;
    }
    case 8: {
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
      tbs_sid_acl_id_t principal{};
      db_dbid_t *list = nullptr;
      uint32_t count = 0;
      if (db_security_principal_get_policies_remote(&handle, principal, nullptr, 0, 0, &list,
                                                    &count) == 0 ||
          list != nullptr)
        db_security_principal_free_list(&handle, list, count);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two bytes pick a row: the table holds more than 128 procedures.
  if (size < 2) return 0;
  const unsigned pick = data[0] | unsigned(data[1]) << 8;
  data += 2;
  size -= 2;
  const unsigned picks = 28 + 9, rows = unsigned(dbgen::kShapeCount) * 2;
  const unsigned rest = pick % (picks + rows);
  if (rest >= picks) {
    shape(dbgen::kShapes[(rest - picks) / 2], ((rest - picks) & 1) != 0, data, size);
    return 0;
  }
  if (rest >= 28) {
    handed_over(rest - 28, data, size);
    return 0;
  }
  if (rest >= 18) {
    copy_out(rest - 18, data, size);
    return 0;
  }
  switch (rest) {
    case 16: listing(data, size); break;
    case 17: value_bytes(data, size); break;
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
