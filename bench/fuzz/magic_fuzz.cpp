// libFuzzer target of the readers of user-written type files: arbitrary bytes as a magic file
// (scanned, parsed and evaluated against a small file through tbs_file_type_opt_magic), as a
// user profile and as the type managers' map file (for example:
// magic_fuzz -close_fd_mask=2 -max_total_time=60).  A fatal scanner condition ends the
// process by design and would show as a crash; it needs an input failure, which a file here
// never gives.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nt/ntregy.h"
#include "ks/stg.h"
#include "tbs/tbs_ftype.h"
#include "tbs/tbs_mgr.h"
#include "tbs_profile_priv.h"
#include "fuzz_root.h"

namespace {

std::string g_root;

void write(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

void setup() {
  const char *dir = qlfuzz::scratch_dir("magic_fuzz").c_str();
  g_root = dir;
  setenv("QUILLON_HOST_ROOT", dir, 1);
  std::filesystem::create_directories(g_root + "/drive_c/P/lib/mgrs/m");
  std::ofstream(g_root + "/drive_c/sample.c") << "int main(void) { return 0; }\n";
  if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_root.empty()) setup();

  write(g_root + "/drive_c/in.magic", data, size);
  stg_area_t area = stg_create_area(0);
  const char **names = nullptr;
  for (int classes : {TBS_FT_CLASS_ALL, TBS_FT_CLASS_NAME}) {
    if (tbs_file_type_opt_magic("C:\\sample.c", TBS_FT_NO_FD, nullptr, classes, "C:\\in.magic",
                                area, &names) == 0) {
      if (names == nullptr) abort();
      for (const char **p = names; *p != nullptr; ++p) (void)**p;
    }
  }
  stg_delete_area(&area);

  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (f != nullptr) {
    std::vector<tbs_profile::Entry> entries;
    if (tbs_profile::read_entries(f, "fuzz", &entries))
      for (const tbs_profile::Entry &e : entries)
        if (e.key.empty() || e.name.empty()) abort();
    fclose(f);
  }

  write(g_root + "/drive_c/P/lib/mgrs/map", data, size);
  int supported = -1;
  (void)tbs_mgr_is_supported_op("m", "op", &supported);
  int count = 0;
  char **list = nullptr;
  if (tbs_mgr_get_mgr_list(STG_AREA_HEAP, &count, &list) == 0) tbs_mgr_free_mgr_list(&count, &list);
  return 0;
}
