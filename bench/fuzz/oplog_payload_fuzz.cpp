// libFuzzer target of the operation-log payload codec, which decodes what stored logs and other
// replicas hold: the input is decoded as a payload and freed.  What decodes must encode again,
// and its encoding must decode and encode to the same bytes (the first encoding is the canonical
// form: padding bytes, texts cut at an embedded NUL and ACLs merged on decoding make the input
// itself no fixed point).  The codec's messages are dropped.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ks/imsg.h"
#include "vob/session/oplog_xdr.h"

namespace {

void quiet() {
  static bool done = false;
  if (done) return;
  done = true;
  imsg_append_proc_t procs[IMSG_KIND_COUNT];
  for (auto &p : procs) p = imsg_append_proc_suppress;
  imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, nullptr);
}

// The canonical bytes of a decoded payload; aborts when it cannot be encoded.
std::vector<char> encode(const vob_oplog_data_t &payload) {
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&payload, &bytes, &length, &stream) != 0) abort();
  std::vector<char> out(bytes, bytes + length);
  oplog_encode_free(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quiet();
  std::vector<char> input(data, data + size);
  input.push_back(0);  // a valid address for an empty input
  vob_oplog_data_t payload;
  vob_oplog_data_t *decoded = nullptr;
  if (oplog_decode_data(input.data(), size, &payload, &decoded) != 0) {
    if (decoded != nullptr) abort();
    return 0;
  }
  const std::vector<char> first = encode(payload);
  oplog_decode_free(&decoded);
  vob_oplog_data_t again;
  if (oplog_decode_data(first.data(), first.size(), &again, &decoded) != 0) abort();
  const std::vector<char> second = encode(again);
  oplog_decode_free(&decoded);
  if (first != second) abort();
  return 0;
}
