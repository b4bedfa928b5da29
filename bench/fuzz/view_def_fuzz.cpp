// libFuzzer target of what a view storage and a derived object's name hand the view client:
// the first byte picks the ".view" reader (the rest is the file) or the test for the extended
// name of a non-shareable derived object (the second byte sizes the caller's base buffer).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "view/clnt/view_def.h"
#include "view/clnt/view_tag.h"
#include "fuzz_root.h"

namespace {

std::string g_root;

void setup() {
  if (!g_root.empty()) return;
  const char *dir = qlfuzz::scratch_dir("view_def_fuzz").c_str();
  g_root = dir;
  setenv("QUILLON_HOST_ROOT", dir, 1);
  std::filesystem::create_directories(g_root + "/drive_c/vws/f");
}

void definition(const uint8_t *data, size_t size) {
  setup();
  {
    std::ofstream out(g_root + "/drive_c/vws/f/.view", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  view_definition_info_t info{};
  if (view_get_definition_info("C:\\vws\\f", &info) == 0) view_free_definition_info(&info);
}

void nshareable(const uint8_t *data, size_t size) {
  if (size < 1) return;
  const size_t room = data[0];
  const std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<char> base(room + 1, 'x');
  view_looks_like_nshareable_do_ext_name(name.c_str(), room, base.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    nshareable(data + 1, size - 1);
  else
    definition(data + 1, size - 1);
  return 0;
}
