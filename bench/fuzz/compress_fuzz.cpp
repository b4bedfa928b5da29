// libFuzzer target of the decompressor: any byte string must be decoded or refused without an
// access outside the input or the output, and a decoded buffer must compress back to bytes that
// decode to the same data.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ks/compress.h"
#include "ks/imsg.h"
#include "ks/stg.h"

namespace {

int quiet(void *, const char *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool silenced = [] {
    // The refusal message would flood the fuzzer's output.
    imsg_redirect_output(quiet, nullptr, quiet, nullptr);
    return true;
  }();
  (void)silenced;
  if (size > UINT32_MAX) return 0;
  uint32_t n = 0;
  void *out = compress_uncompress(static_cast<uint32_t>(size), data, &n);
  if (out == nullptr) return 0;
  uint32_t clen = 0;
  void *again = compress_compress(n, out, &clen);
  uint32_t n2 = 0;
  void *back = again != nullptr ? compress_uncompress(clen, again, &n2) : nullptr;
  if (back == nullptr || n2 != n || memcmp(back, out, n) != 0) abort();
  stg_free(back);
  stg_free(again);
  stg_free(out);
  return 0;
}
