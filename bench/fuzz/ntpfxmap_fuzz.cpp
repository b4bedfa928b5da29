// libFuzzer target of the drive prefix map's walks: the map is written by every process of the
// host, so any bytes in it must be walked without a read or write outside its 8192 bytes.  The
// input is the map's head (zero-filled after it); conversion, validation, the drive masks and
// both kinds of unregistering then walk it, the last two removing entries.  The prefix map
// module is compiled into the target, instrumented for coverage (for example:
// ntpfxmap_fuzz -max_total_time=60).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "ks/ntpfxmap.h"
#include "nt/ntregy.h"
#include "nt/ntshmem.h"

namespace {

constexpr nt_guid_t kMapGuid = {0x8880B660, 0x0214, 0x11D2,
                                {0x95, 0x91, 0x00, 0x60, 0x08, 0x33, 0x17, 0xA6}};

std::string g_root;

shmem_subarea_t *g_sub = nullptr;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

// The sub-area's handle is released before the root goes (handlers run last first).
void release_map() {
  shmem_free_subarea(g_sub);
  g_sub = nullptr;
}

// The map of a host root made for the run, with the map enabled.
unsigned char *map() {
  static unsigned char *m = [] {
    char tmpl[] = "/tmp/ql_pfxfuzz.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) abort();
    g_root = dir;
    atexit(remove_root);
    setenv("QUILLON_HOST_ROOT", dir, 1);
    std::filesystem::create_directories(g_root + "/drive_c/qlhost/var/cache");
    uint32_t zero = 0;
    if (ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr) != 0 ||
        ntregy_set_param(NTREGY_PARAM_DISABLE_AUTOMOUNTING, &zero, nullptr) != 0 ||
        ntpfxmap_init() != 0)
      abort();
    shmem_area_t *area = nullptr;
    if (!shmem_create_area(nullptr, 1, &area) ||
        !shmem_create_subarea(area, NTPFXMAP_SIZE, &kMapGuid, &g_sub))
      abort();
    atexit(release_map);
    return static_cast<unsigned char *>(shmem_get_subarea_addr(g_sub));
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unsigned char *m = map();
  memset(m, 0, NTPFXMAP_SIZE);
  memcpy(m, data, size < NTPFXMAP_SIZE ? size : NTPFXMAP_SIZE);
  char path[1024] = "\\\\far\\exp\\a\\b";
  ntpfxmap_convert(path, sizeof path);
  ntpfxmap_validate_all();
  ntpfxmap_unregister("\\\\far\\exp\\a");
  uint32_t mounted = 0, other = 0;
  ntpfxmap_get_drive_maps(&mounted, &other);
  ntpfxmap_unregister("Y:");
  return 0;
}
