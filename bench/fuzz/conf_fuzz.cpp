// libFuzzer target of the broker client's readers of outside input beside the broker calls:
// the server configuration file, pool maps (cracked with and without the check, from a map
// text and from mount options, then both translations), knob value spellings, and the
// time-zone record a broker sends.  Selected by the first byte; every input must parse or be
// refused without an access outside it or a leak.
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brokd/brokd_conf.h"
#include "brokd/brokd_knob.h"
#include "brokd/clnt_tz.h"
#include "brokd/poolmap.h"
#include "ks/imsg.h"
#include "nt/ntregy.h"
#include "fuzz_root.h"

namespace {

// A host root with the product at C:\P, made once; the configuration file's Linux path.
const std::string &conf_path() {
  static const std::string *path = [] {
    const char *dir = qlfuzz::scratch_dir("ql_conf_fuzz").c_str();
    setenv("QUILLON_HOST_ROOT", dir, 1);
    std::filesystem::create_directories(std::string(dir) + "/drive_c/P/var/config");
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) != 0) abort();
    return new std::string(std::string(dir) + "/drive_c/srv.conf");
  }();
  return *path;
}

void fuzz_conf(const std::string &text) {
  std::ofstream(conf_path(), std::ios::binary | std::ios::trunc) << text;
  llist_d_t list{};
  (void)brokd_conf_read("C:\\srv.conf", &list);
  brokd_conf_free_list(&list);
}

// The map, then after the first line end the pathname to translate.
void fuzz_poolmap(std::string text, bool options, bool check) {
  const size_t nl = text.find('\n');
  std::string path = nl == std::string::npos ? "X\\sub\\f" : text.substr(nl + 1);
  if (nl != std::string::npos) text.resize(nl);
  stg_area_t area = stg_create_area(1024);
  if (area == nullptr) abort();
  int32_t count = 0;
  poolmap_entry_t *pre = nullptr, *tgt = nullptr;
  const tbs_status_t st =
      options ? poolmap_crack_mntopts(text.data(), area, &count, &pre, &tgt)
              : poolmap_crack_mapstring_and_check(text.data(), area, check, &count, &pre, &tgt);
  if (st == 0) {
    char buf[256];
    (void)poolmap_translate_pathname(path.c_str(), count, pre, tgt, sizeof buf, buf);
    if (strnlen(buf, sizeof buf) == sizeof buf) abort();
    (void)poolmap_translate_poolname(path.c_str(), count, pre, tgt, sizeof buf, buf);
    if (strnlen(buf, sizeof buf) == sizeof buf) abort();
  }
  stg_delete_area(&area);
}

void fuzz_spelling(const std::string &text) {
  conf_path();
  for (int32_t id : {int32_t{BROKD_KNOB_VIEW_CACHE_SIZE}, int32_t{BROKD_KNOB_DEZO_ACENABLED},
                     int32_t{21}})
    if (brokd_knoblet_set_value_from_spelling(id, BROKD_KNOBLET_HOST, nullptr, text.c_str()) == 0)
      (void)brokd_knoblet_unset_value(id, BROKD_KNOBLET_HOST, nullptr);
  (void)brokd_knob_range_check_string(BROKD_KNOB_CHECKOUT_RESERVE_POLICY, text.c_str());
}

void fuzz_tz(std::vector<uint8_t> &bytes) {
  clnt_tz_info_t info{};
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  if (xdr_clnt_tz_info_t(&xdrs, &info)) {
    if (strnlen(info.st_name, sizeof info.st_name) == sizeof info.st_name) abort();
    if (strnlen(info.dt_name, sizeof info.dt_name) == sizeof info.dt_name) abort();
  }
  XDR_DESTROY(&xdrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = [] {
    imsg_redirect_output(imsg_append_proc_suppress, nullptr, imsg_append_proc_suppress, nullptr);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<uint8_t> bytes(data + 1, data + size);
  const bool has_nul = text.find('\0') != std::string::npos;
  switch (data[0] % 6) {
    case 0:
      fuzz_conf(text);
      break;
    case 1:
      if (!has_nul) fuzz_poolmap(text, false, true);
      break;
    case 2:
      if (!has_nul) fuzz_poolmap(text, false, false);
      break;
    case 3:
      if (!has_nul) fuzz_poolmap(text, true, true);
      break;
    case 4:
      if (!has_nul) fuzz_spelling(text);
      break;
    default:
      fuzz_tz(bytes);
      break;
  }
  return 0;
}
