// libFuzzer target of the registry client's readers of outside input, selected by the first
// byte: entry texts (parsed, written back, parsed again to the same items, and every value
// looked up as an attribute list), the user region map, and the reply filters of the registry
// procedures decoding arbitrary bytes (what is decoded, even part way, is released again).
// Every input must be read or refused without an access outside it or a leak (for example:
// rgy_fuzz -close_fd_mask=3 -max_total_time=60).
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"
#include "ks/stg.h"
#include "rgy_priv.h"
#include "fuzz_root.h"

namespace {

const std::string &map_path() {
  static const std::string *path = [] {
    const char *dir = qlfuzz::scratch_dir("ql_rgy_fuzz").c_str();
    setenv("QUILLON_HOST_ROOT", dir, 1);
    return new std::string(std::string(dir) + "/regions.map");
  }();
  return *path;
}

void entry_text(const std::string &text) {
  rgy_flex_entry_t list{};
  if (rgy_expand_flex_entry(text.c_str(), &list) != 0) {
    if (list.count != 0 || list.items != nullptr) abort();
    return;
  }
  char *back = nullptr;
  if (rgy_gather_flex_entry(&list, &back) == 0) {
    rgy_flex_entry_t again{};
    if (rgy_expand_flex_entry(back, &again) != 0 || again.count != list.count) abort();
    for (int32_t i = 0; i < list.count; ++i)
      if (std::strcmp(again.items[i].name, list.items[i].name) != 0 ||
          std::strcmp(again.items[i].value, list.items[i].value) != 0)
        abort();
    rgy_destroy_flex_entry(&again);
    stg_free(back);
  }
  for (int32_t i = 0; i < list.count; ++i) {
    std::string copy = list.items[i].value;
    char *value = nullptr;
    const tbs_status_t st = rgy_find_attrval(copy.data(), list.items[0].name, &value);
    if (value != nullptr && (st != 0 || value < copy.data() || value > copy.data() + copy.size()))
      abort();
  }
  rgy_destroy_flex_entry(&list);
}

void region_map(const std::string &text) {
  std::ofstream(map_path(), std::ios::binary | std::ios::trunc) << text;
  char buf[RGY_REGION_SIZE];
  std::memset(buf, 'x', sizeof buf);
  if (rgy::user_region(map_path().c_str(), "alice", "builders", sizeof buf, buf) == 0 &&
      std::memchr(buf, '\0', sizeof buf) == nullptr)
    abort();
}

template <class T>
void decode(bool_t (*f)(XDR *, T *), const uint8_t *data, size_t size) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  T rec;
  std::memset(static_cast<void *>(&rec), 0, sizeof rec);
  f(&x, &rec);
  xdr_free(reinterpret_cast<xdrproc_t>(f), reinterpret_cast<char *>(&rec));
  xdr_destroy(&x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0: entry_text(rest.substr(0, rest.find('\0'))); break;
    case 1: region_map(rest); break;
    case 2: decode(xdr_brokd_registry_get_reply_t, data + 1, size - 1); break;
    case 3: decode(xdr_brokd_registry_get_db_reply_t, data + 1, size - 1); break;
    case 4: decode(xdr_brokd_registry_get_backup_reply_t, data + 1, size - 1); break;
    case 5: decode(xdr_brokd_registry_get_dtm_reply_t, data + 1, size - 1); break;
    case 6: decode(xdr_brokd_registry_get_id_reply_t, data + 1, size - 1); break;
    default: decode(xdr_brokd_registry_get_pattern_req_t, data + 1, size - 1); break;
  }
  return 0;
}
