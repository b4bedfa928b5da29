// libFuzzer target of the database protocol's filters, which the client runs on what a server
// sends and the stand-in on what a client sends.  The first two bytes pick a row of the generated
// shapes table (its argument or its result record) or a shared record; the rest is decoded
// with it and then freed (the sanitizer's leak check sees what a free left behind).  Database
// handles are freed by db_close_db, not by the filters, so the target frees those it decoded.
// Further picks decode records that callers release with the client's free routines, and
// release them so, and decode the replies that go straight into a caller's buffer into
// buffers of fuzzed sizes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two bytes pick a row: the table holds more than 128 procedures.
  if (size < 2) return 0;
  const unsigned pick = data[0] | unsigned(data[1]) << 8;
  data += 2;
  size -= 2;
  const unsigned rows = unsigned(dbgen::kShapeCount) * 2;
  if (pick < rows) {
    shape(dbgen::kShapes[pick / 2], (pick & 1) != 0, data, size);
    return 0;
  }
  switch ((pick - rows) % 18) {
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
