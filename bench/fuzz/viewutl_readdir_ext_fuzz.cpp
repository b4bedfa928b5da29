// libFuzzer target of the view update's walk over the extended directory entries a view server
// gives: the first byte is the length of the leaf looked for, the next bytes the leaf, the rest
// the used length of the buffer, copied into a block of exactly that size so that any read past
// it is seen.  A walk that succeeds must have covered the buffer with whole records, each with
// its name inside; one that fails answers 1001.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "utl_pop_v.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t leaf_len = data[0] < size - 1 ? data[0] : size - 1;
  std::string leaf(reinterpret_cast<const char *>(data + 1), leaf_len);
  leaf.resize(strnlen(leaf.c_str(), leaf.size()));
  const size_t used = size - 1 - leaf_len;
  std::vector<char> buf(data + 1 + leaf_len, data + size);
  vob::viewutl::NameEntries out;
  out.loaded = true;
  const tbs_status_t st =
      vob::viewutl::scan_name_entries(used != 0 ? buf.data() : nullptr, used, leaf.c_str(), &out);
  if (st != 0) {
    if (st != TBS_ST_ERROR) abort();
    return 0;
  }
  // Walk the records again: they must end exactly at the used length.
  size_t at = 0;
  while (at < used) {
    if (used - at < 58) abort();
    uint16_t n;
    memcpy(&n, buf.data() + at + 56, 2);
    const size_t record = (58 + size_t(n) + 1 + 3) & ~size_t(3);
    if (record > used - at) abort();
    at += record;
  }
  if (at != used) abort();
  if (out.found && used == 0) abort();
  return 0;
}
