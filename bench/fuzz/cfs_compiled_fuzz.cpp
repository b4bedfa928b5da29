// libFuzzer target of the compiled config spec file.  An input is a compiled file, written to
// the file "in" of an otherwise empty working directory and read with cfs_load_compiled.  A
// config spec that loads is dumped, each rule formatted (full and short forms), saved to "out"
// and loaded again: the second config spec must dump the same (but for its storage area) and
// save to the same bytes, or the target aborts.  Run with -close_fd_mask=3: refused files print
// their messages.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cm/cfs.h"
#include "cfs_fuzz_root.h"
#include "ks/imsg.h"

namespace {

void setup() { qlfuzz::cfs_world("ql_cfs_compiled_fuzz", false); }

int append(void *data, const char *text) {
  static_cast<std::string *>(data)->append(text);
  return 0;
}

// The dump of the config spec without its first line (the storage area's address).
std::string dump_of(const cfs_t *cfs) {
  std::string text;
  imsg_append_proc_t out = nullptr, err = nullptr;
  void *out_data = nullptr, *err_data = nullptr;
  imsg_get_redirect_info(&out, &out_data, &err, &err_data);
  imsg_redirect_output(append, &text, err, err_data);
  const tbs_status_t st = cfs_dump(cfs);
  imsg_redirect_output(out, out_data, err, err_data);
  if (st != 0) abort();
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string slurp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  {
    std::ofstream out("in", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  cfs_t *cfs = nullptr;
  if (cfs_load_compiled("in", &cfs) != 0) {
    if (cfs != nullptr) abort();
    return 0;
  }
  const std::string dump = dump_of(cfs);
  static char buf[1 << 16];
  for (int n = 1; n <= cfs->rule_count; ++n)
    for (int selector_only = 0; selector_only < 2; ++selector_only)
      if (cfs_format_rule(cfs, n, 0, selector_only, sizeof buf, buf) != 0) abort();
  if (cfs_save_compiled(cfs, "out") != 0) abort();
  cfs_t *again = nullptr;
  if (cfs_load_compiled("out", &again) != 0) abort();
  if (dump_of(again) != dump) abort();
  const std::string first = slurp("out");
  if (cfs_save_compiled(again, "out2") != 0 || slurp("out2") != first) abort();
  cfs_free(&again);
  cfs_free(&cfs);
  return 0;
}
