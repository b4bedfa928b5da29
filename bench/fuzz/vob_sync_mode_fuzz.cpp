// libFuzzer target of the sync mode read from a VOB's registry attribute list: any text gives
// mode 0, 1 or 2 with status 0, or a status with mode 0, and the caller's text stays whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ks/imsg.h"
#include "vob_ob_hidden.h"

namespace {

int quiet(void *, const char *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool silenced = [] {
    imsg_redirect_output(quiet, nullptr, quiet, nullptr);
    return true;
  }();
  (void)silenced;
  const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  const std::string before = text;
  int mode = -1;
  const tbs_status_t st = vob_ob_get_sync_mode_from_string(text.c_str(), &mode);
  if (text != before) abort();
  if (st == 0 && (mode < 0 || mode > 2)) abort();
  if (st != 0 && mode != 0) abort();
  // The mode follows the "replicated" element alone.
  if (st == 0 && text.find("replicated") == std::string::npos && mode != 0) abort();
  return 0;
}
