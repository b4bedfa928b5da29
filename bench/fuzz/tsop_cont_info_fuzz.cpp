// libFuzzer target of the type managers' container descriptions and of source container
// pathnames: the first byte picks the reader and the rest is its input: record lines (split at
// line ends, each added to one description whose lists grow past their first room) or a
// pathname taken apart into its leaf tokens and classified.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pool_names.h"
#include "tbs/tbs_uuid.h"
#include "tsop_cont_info.h"

namespace {

void records(const uint8_t *data, size_t size) {
  tsop_cont_info_t *info = nullptr;
  if (vob::tsop::cont_info_new("C:\\fuzz", &info) != 0) return;
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find('\0') == std::string::npos) (void)vob::tsop::cont_info_add_line(line.c_str(), info);
    at = end + 1;
  }
  tsop_info_free(&info);
}

void pathname(const uint8_t *data, size_t size) {
  std::string pname(reinterpret_cast<const char *>(data), size);
  pname = pname.substr(0, pname.find('\0'));
  std::string token;
  for (int i = 0; i < 3; ++i)
    if (vob::pool_leaf_token(pname.c_str(), i, &token) && i == 1) {
      tbs_oid_t oid;
      (void)tbs_dstr_to_oid(token.c_str(), &oid);
    }
  int special = 0, tagged = 0;
  (void)vob::pool_classify_pname(pname.c_str(), &special, &tagged);
  if (tagged && !special) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    records(data + 1, size - 1);
  else
    pathname(data + 1, size - 1);
  return 0;
}
