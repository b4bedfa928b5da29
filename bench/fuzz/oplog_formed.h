// Fuzz support: a well-formed operation-log payload of a kind, every field empty but the
// record's first, set to an oid (the first field of most records), in its encoded bytes.
#ifndef QL_BENCH_FUZZ_OPLOG_FORMED_H
#define QL_BENCH_FUZZ_OPLOG_FORMED_H

#include <string.h>

#include <vector>

#include "vob/session/oplog_xdr.h"

namespace qlfuzz {

inline std::vector<char> formed_payload(vob_oplog_op_t op, const tbs_oid_t &first) {
  vob_oplog_data_t d{};
  d.op = op;
  memcpy(&d.u, &first, sizeof first);
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  std::vector<char> out;
  if (oplog_encode_data(&d, &bytes, &length, &stream) == 0) out.assign(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

}  // namespace qlfuzz

#endif
