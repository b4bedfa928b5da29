// Test support of the replays: an operation-log entry as another replica sends it, owning its
// encoded payload.
#ifndef QL_TESTS_VOB_OBJECT_REPLAY_ENTRY_H
#define QL_TESTS_VOB_OBJECT_REPLAY_ENTRY_H

#include <cstdint>
#include <vector>

#include "vob/session/oplog_xdr.h"

namespace objtest {

struct Entry {
  std::vector<char> bytes;
  vob_oplog_ent_t ent{};
};

// `payload` encoded under the header kind `header`, from `replica` with oplog id `id`.
inline Entry entry_of(vob_oplog_op_t header, const vob_oplog_data_t &payload,
                      const tbs_oid_t &replica, uint32_t id) {
  Entry e;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&payload, &bytes, &length, &stream) == 0)
    e.bytes.assign(bytes, bytes + length);
  (void)oplog_encode_free(&stream);
  e.ent.op = header;
  e.ent.replica_oid = replica;
  e.ent.oplog_id = id;
  e.ent.time = 1000;
  e.ent.payload_length = e.bytes.size();
  e.ent.payload = e.bytes.data();
  return e;
}

}  // namespace objtest

#endif
