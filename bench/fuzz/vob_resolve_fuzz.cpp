// libFuzzer target of what a selector resolution reads before it asks any database: the first
// byte picks the work.  0 to 2: the rest is a selector, split with the default kind of the
// second byte; its name is checked as the kind's name (oid, dbid, well-known number) and a
// well-known number that passes must be a slot of the table.  3: the rest is a list of
// universal selectors, one a line, each split into object and VOB part and both parsed.  4:
// the rest is a pathname made absolute (strict by the second byte) in a fixed tree; a success
// must fit its buffer, a failure must set errno.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vob/session/utl.h"
#include "vob/session/vob_resolve.h"
#include "vob_resolve_priv.h"
#include "fuzz_root.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

constexpr size_t kText = VOB_RESOLVE_TEXT_SIZE;

void selector(const std::string &text, vob_objsel_kind_t default_kind) {
  std::vector<char> name(kText), vob(kText);
  vob_objsel_kind_t kind = -1;
  if (utl_parse_objsel(text.c_str(), default_kind, &kind, kText, name.data(), kText,
                       vob.data()) != 0)
    return;
  check(strlen(name.data()) < kText && strlen(vob.data()) < kText);
  vob::resolve::ParsedName parsed;
  const tbs_status_t st =
      vob::resolve::check_name(kind, name.data(), VOB_RESOLVE_SILENT, &parsed);
  if (kind == 40 && st == 0)
    check(parsed.number >= 0 && parsed.number < vob::resolve::kWellKnownCount);
  tbs_uuid_t u{};
  (void)vob::resolve::check_uuid(name.data(), VOB_RESOLVE_SILENT, &u);
}

void universal(const std::string &list) {
  size_t at = 0;
  std::vector<char> obj(kText), part(kText), vname(kText), vpart(kText);
  while (at <= list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string one = list.substr(at, end - at);
    at = end + 1;
    vob_objsel_kind_t k = 0;
    if (utl_parse_objsel(one.c_str(), 2, &k, kText, obj.data(), kText, part.data()) != 0)
      continue;
    if (utl_parse_objsel(part.data(), 4, &k, kText, vname.data(), kText, vpart.data()) != 0)
      continue;
    tbs_uuid_t u{};
    if (vob::resolve::check_uuid(vname.data(), VOB_RESOLVE_SILENT, &u) != 0) continue;
    vob::resolve::ParsedName parsed;
    (void)vob::resolve::check_name(2, obj.data(), VOB_RESOLVE_SILENT, &parsed);
  }
}

void absolute(const std::string &pname, int strict) {
  static const bool ready = [] {
    namespace fs = std::filesystem;
    const fs::path root = qlfuzz::scratch_dir("vob_resolve_fuzz");
    fs::create_directories(root / "sub" / "deeper");
    fs::current_path(root);
    return true;
  }();
  (void)ready;
  char out[kText];
  errno = 0;
  const int rc = vob_resolve_abspn_cond(pname.c_str(), out, sizeof out, strict);
  if (rc == 0)
    check(strlen(out) < sizeof out);
  else
    check(rc == -1 && errno != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const std::string rest(reinterpret_cast<const char *>(data + 2),
                         strnlen(reinterpret_cast<const char *>(data + 2), size - 2));
  switch (data[0] % 5) {
    case 0:
    case 1:
    case 2:
      selector(rest, vob_objsel_kind_t(data[1] % 46));
      break;
    case 3:
      universal(rest);
      break;
    default:
      absolute(rest, data[1] & 1);
      break;
  }
  return 0;
}
