// libFuzzer target of the workspace root's inputs from outside: any view.dat text must open a
// handle (without a view) or fail with a status, and any names and data in the user's registry
// of workspace roots must be matched and listed without an access outside them.  The first byte
// chooses: even, the rest is view.dat; odd, the rest is lines of "name<TAB>data" values.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "fuzz_root.h"
#include "nt/ntregy.h"
#include "nt/ntwin.h"
#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_rgy.h"

namespace {

const std::string &key_path() {
  static const std::string path = std::string(ntregy_get_common_key() + 1) + "\\Workspaces";
  return path;
}

void setup() {
  static const bool done = [] {
    setenv("QUILLON_HOST_ROOT", qlfuzz::scratch_dir("ws_root_fuzz").c_str(), 1);
    // Every input reads its own file: no root is kept from the last one.
    setenv("QUILLON_WS_ROOT_CACHE_LIFETIME", "0", 1);
    ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr);
    unix_nt_mkdir("C:\\P");
    unix_nt_mkdir("C:\\P\\var");
    unix_nt_mkdir("C:\\fz");
    unix_nt_mkdir("C:\\fz\\a");
    return true;
  }();
  (void)done;
}

void view_dat(const uint8_t *data, size_t size) {
  unix_nt_chmod("C:\\fz\\view.dat", 0600);
  FILE *f = unix_nt_fopen("C:\\fz\\view.dat", "w");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  unix_nt_fclose(f);
  ws_handle_t *w = nullptr;
  if (ws_get_handle("C:\\fz\\a\\f", 1, &w) == 0) {
    if (w == nullptr) abort();
    char text[40];
    tbs_oid_to_dstr(ws_get_ws_oid(w), text);
    ws_free_handle(&w);
  } else if (w != nullptr) {
    abort();
  }
}

void registry(const uint8_t *data, size_t size) {
  unix_nt_unlink("C:\\fz\\view.dat");
  ntregy_del_key(NT_HKEY_CURRENT_USER, key_path().c_str());
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (!name.empty())
      ntregy_create_value(NT_HKEY_CURRENT_USER, key_path().c_str(), name.c_str(), value.c_str(),
                          uint32_t(value.size() + 1), NT_REG_SZ, nullptr);
    at = end + 1;
  }
  int in = 0;
  char root[1024];
  for (const char *p : {"C:\\fz\\a\\f", "C:\\other", "\\\\host\\share\\x"}) {
    if (ws_is_in_ws(p, 1, &in, nullptr, sizeof root, root) == 0 && in == 1 &&
        std::char_traits<char>::length(root) >= sizeof root)
      abort();
  }
  int count = 0;
  char **list = nullptr;
  if (ws_get_ws_list(&count, &list) == 0) {
    for (int i = 0; i < count; ++i)
      if (list[i] == nullptr) abort();
    ws_free_ws_list(count, list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size == 0) return 0;
  if ((data[0] & 1) == 0)
    view_dat(data + 1, size - 1);
  else
    registry(data + 1, size - 1);
  return 0;
}
