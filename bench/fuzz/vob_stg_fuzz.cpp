// libFuzzer target of the storage and mount readers of outside input: the first byte picks the
// reader and the rest is its input: an identity file's text (its word, then both identifier
// parsers), a `pool_id` line (fields, kind, identifiers), a GET_VOBINFO record answered by a
// driver (its four strings against the sizes sent) or a pool-map fill (a capacity, a forged
// count and the lengths of the entries).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "map_stg_parse.h"
#include "tbs/tbs_uuid.h"

namespace {

void identity(const uint8_t *data, size_t size) {
  char word[vob::kIdWordMax + 1];
  vob::identity_word(reinterpret_cast<const char *>(data), size, word);
  tbs_oid_t oid;
  tbs_uuid_t uuid;
  (void)tbs_str_to_oid(word, &oid);
  (void)tbs_str_to_uuid(word, &uuid);
}

void pool_id(const uint8_t *data, size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), size);
  if (vob::pool_id_comment(line.c_str())) return;
  vob::PoolIdFields f;
  const int n = vob::pool_id_fields(line.c_str(), &f);
  if (n < 1) return;
  (void)vob::pool_kind_name(vob::pool_kind_of(f.kind));
  tbs_oid_t oid;
  tbs_uuid_t uuid;
  if (n > 1) (void)tbs_str_to_oid(f.pool_oid, &oid);
  if (n > 2) (void)tbs_str_to_uuid(f.replica_uuid, &uuid);
  if (n > 3) (void)tbs_str_to_oid(f.vob_oid, &oid);
  (void)vob::plain_pool_name(f.kind);
}

void vob_info(const uint8_t *data, size_t size) {
  mfs_vobinfo_t got{};
  memcpy(&got, data, size < sizeof got ? size : sizeof got);
  // What was sent: buffers of fixed sizes, some not asked.
  mfs_vobinfo_t sent{};
  char tag[64], stg[32], host[8];
  sent.tag = {1, 0, sizeof tag};
  sent.stg = {2, 0, sizeof stg};
  sent.host = {3, 0, sizeof host};
  if (vob::vobinfo_answer(sent, got, tag, stg, host, nullptr) == 0) {
    if (strlen(tag) >= sizeof tag || strlen(stg) >= sizeof stg || strlen(host) >= sizeof host)
      __builtin_trap();
  }
}

void poolmaps(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const uint32_t capacity = data[0] % 8, count = data[1];
  data += 2;
  size -= 2;
  std::vector<mfs_cstring_t> src(capacity), tgt(capacity);
  std::vector<std::vector<char>> bufs;
  std::vector<vobinfo_poolmap_entry_t> s(capacity), t(capacity);
  for (uint32_t i = 0; i < capacity; ++i) {
    const uint32_t sl = i * 2 < size ? data[i * 2] : 0, tl = i * 2 + 1 < size ? data[i * 2 + 1] : 0;
    src[i] = {1, sl, 0};
    tgt[i] = {1, tl, 0};
    bufs.emplace_back(16 + i);
    s[i] = {bufs.back().data(), 0, int32_t(bufs.back().size())};
    bufs.emplace_back(8);
    t[i] = {bufs.back().data(), 0, int32_t(bufs.back().size())};
  }
  if (vob::poolmap_answer(capacity, count, src.data(), tgt.data(), s.data(), t.data()) == 0) {
    for (uint32_t i = 0; i < count; ++i)
      if (s[i].length >= s[i].size || t[i].length >= t[i].size) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: identity(data + 1, size - 1); break;
    case 1: pool_id(data + 1, size - 1); break;
    case 2: vob_info(data + 1, size - 1); break;
    default: poolmaps(data + 1, size - 1); break;
  }
  return 0;
}
