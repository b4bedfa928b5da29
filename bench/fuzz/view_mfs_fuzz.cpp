// libFuzzer target of what the view client reads from the file-system driver and from rview
// byte strings: the first byte picks one of the four rview decoders (the rest is the string)
// or a driver operation whose answer the rest becomes: the view information (its four texts
// with forged length words), XSTAT (the record and the status buffer), the build handle, the
// audit file name and the cache enable word, each answered by a stand-in driver.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nt/ntregy.h"
#include "testbed/dezo_driver.h"
#include "view/clnt/rview_codec.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"
#include "fuzz_root.h"

namespace {

std::vector<uint8_t> g_answer;
testbed::DezoDriver *g_driver = nullptr;

// Fills every buffer of the request from the answer bytes, in handle order, and the data's
// words as the answer gives them.
uint32_t answer(testbed::DezoCall &call) {
  size_t at = 0;
  for (auto &[handle, bytes] : call.buffers) {
    for (auto &b : bytes) b = at < g_answer.size() ? g_answer[at++] : 0;
    (void)handle;
  }
  return 0;
}

void setup() {
  if (g_driver != nullptr) return;
  const char *dir = qlfuzz::scratch_dir("view_mfs_fuzz").c_str();
  const std::string root = dir;
  setenv("QUILLON_HOST_ROOT", dir, 1);
  mkdir((root + "/mdrive").c_str(), 0755);
  std::ofstream(root + "/host.conf") << "drive.m = " << root << "/mdrive\n";
  // An installed product's host data: the internal errors of the calls not yet built are
  // logged there (without it the process ends as not installed).
  std::filesystem::create_directories(root + "/drive_c/qlhost/var/log");
  if (ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr) != 0) abort();
  g_driver = new testbed::DezoDriver(root);
  if (!g_driver->start(DEZO_VIEW_ROOT_TYPE)) abort();
  for (uint32_t code = DEZO_CMD_MIN; code <= DEZO_CMD_MAX; ++code) g_driver->on(code, answer);
}

template <class Rec>
void decode(tbs_status_t (*fn)(uint32_t, const char *, Rec *), const uint8_t *data, size_t n) {
  Rec rec;
  fn(uint32_t(n), reinterpret_cast<const char *>(data), &rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 9;
  ++data;
  --size;
  switch (pick) {
    case 0: return decode(rview_vstat_decode, data, size), 0;
    case 1: return decode(rview_dirent_decode, data, size), 0;
    case 2: return decode(rview_scope_decode, data, size), 0;
    case 3: return decode(rview_synceleminfo_decode, data, size), 0;
    default: break;
  }
  setup();
  g_answer.assign(data, data + size);
  switch (pick) {
    case 4: {
      char tag[16], stg[32], host[8], hpath[64];
      tbs_uuid_t u;
      view_get_view_info("M:\\t\\x", 1, tag, sizeof tag, stg, sizeof stg, host, sizeof host,
                         hpath, sizeof hpath, &u);
      break;
    }
    case 5: {
      view_vstat_t st;
      tbs_oid_t oid;
      tbs_uuid_t view, second;
      uint32_t value;
      view_get_xstat("M:\\t\\x", 1, &st, &oid, &view, &value, &second);
      break;
    }
    case 6: {
      view_bhandle_t bh;
      char afile[24];
      uint32_t procf;
      view_audit_get_state(&bh, afile, sizeof afile, &procf);
      break;
    }
    case 7: {
      int states[VIEW_MFS_CACHE_STATES];
      view_mfs_get_cache_states(states);
      break;
    }
    default: {
      char tag[4];
      view_current_view_info(tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
      break;
    }
  }
  return 0;
}
