// Product directories, product and platform facts, installed fixes, the monitoring agent,
// internal-error and access-failure logging, and the workspace flags.
#include "tbs/tbs_product.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dezo/dezo_ioctl.h"
#include "host/host.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg_daemon.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "nt/ntregy.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "tbs_msgs.h"

namespace {

// a [\ b] [\ c], cut to the buffer.
char *join(char *buf, const char *a, const char *b, const char *c = nullptr) {
  // The result is built in buf, which must hold TBS_PATH_SIZE bytes. Callers also pass buf as a to
  // append one more part.
  strutl_cpy_buf(buf, a, TBS_PATH_SIZE);
  for (const char *part : {b, c}) {
    if (part == nullptr) continue;
    size_t n = strlen(buf);
    // Keeps an existing separator from being doubled: "c:\" and "bin" give "c:\bin". An empty
    // buffer still gets a separator before the part.
    const bool sep = n > 0 && (buf[n - 1] == '\\' || buf[n - 1] == '/');
    strutl_concat(buf, TBS_PATH_SIZE, 3, buf, sep ? "" : "\\", part);
  }
  return buf;
}

char *home(char *buf) { return ks_product_dir(buf, nullptr); }

// The home directory goes through a local buffer, and name is appended last, so a null name yields
// the directory itself.
char *under_home(char *buf, const char *first, const char *second, const char *name) {
  char root[TBS_PATH_SIZE];
  home(root);
  join(buf, root, first, second);
  if (name != nullptr) join(buf, buf, name);
  return buf;
}

char *under_hostdata(char *buf, const char *first, const char *name) {
  return ks_hostdata_dir(buf, first, name);
}

}  // namespace

char *tbs_product_dir(char *buf, const char *name) { return ks_product_dir(buf, name); }
char *tbs_zelk_product_dir(char *buf, const char *name) { return ks_zelk_product_dir(buf, name); }
char *tbs_product_host_priv_dir(char *buf, const char *name) {
  return ks_hostdata_dir(buf, name, nullptr);
}
// Scripts, tools and servers share the bin directory, so one name gives the same path through all
// three functions.
char *tbs_product_script_dir(char *buf, const char *name) {
  return under_home(buf, "bin", nullptr, name);
}
char *tbs_product_tool_dir(char *buf, const char *name) {
  return under_home(buf, "bin", nullptr, name);
}
char *tbs_product_server_dir(char *buf, const char *name) {
  return under_home(buf, "bin", nullptr, name);
}
char *tbs_product_etc_dir(char *buf, const char *name) {
  return under_home(buf, "etc", nullptr, name);
}
char *tbs_product_utils_dir(char *buf, const char *name) {
  return under_home(buf, "etc", "utils", name);
}
char *tbs_product_library_dir(char *buf, const char *name) {
  return under_home(buf, "lib", nullptr, name);
}
char *tbs_product_config_dir(char *buf, const char *name) {
  return under_home(buf, "config", nullptr, name);
}
char *tbs_product_ui_config_dir(char *buf, const char *name) {
  return under_home(buf, "config", "ui", name);
}
char *tbs_product_ui_uid_dir(char *buf, const char *name) {
  return under_home(buf, "lib", "X11/uid", name);
}
char *tbs_product_mgrs_dir(char *buf, const char *name) {
  return under_home(buf, "lib", "mgrs", name);
}

// The common directory sits beside the product home: for a home of "c:\apps\prod" the result is
// "c:\apps\common". A home that is itself a root holds it directly.
char *tbs_product_common_dir(char *buf, const char *name) {
  char root[TBS_PATH_SIZE], parent[TBS_PATH_SIZE];
  home(root);
  if (fileutl_is_root_pn(root)) {
    strutl_cpy_buf(parent, root, sizeof parent);
  } else if (fileutl_strip_leaf(root, sizeof parent, parent, 0, nullptr) != 0 ||
             parent[0] == '\0' || !fileutl_is_abspn(root)) {
    // Reached when the home has no usable parent or is not absolute; the result is then relative
    // to the current directory.
    strutl_cpy_buf(parent, ".", sizeof parent);
  }
  join(buf, parent, "common");
  if (name != nullptr) join(buf, buf, name);
  return buf;
}

char *tbs_product_rgy_dir(char *buf, const char *name) { return under_hostdata(buf, "rgy", name); }
char *tbs_product_log_dir(char *buf, const char *name) { return under_hostdata(buf, "log", name); }
char *tbs_product_cache_dir(char *buf, const char *name) {
  return under_hostdata(buf, "cache", name);
}
char *tbs_product_host_config_dir(char *buf, const char *name) {
  return under_hostdata(buf, "config", name);
}
char *tbs_product_logfile_pn(char *buf) { return tbs_product_log_dir(buf, "error_log"); }

char *tbs_product_tool_dir_quoted(char *buf, const char *name) {
  return ks_product_tool_dir_quoted(buf, name);
}
char *tbs_product_server_dir_quoted(char *buf, const char *name) {
  return ks_product_tool_dir_quoted(buf, name);  // servers live in the tool directory
}

// --- Installed components ---

namespace {

// A parameter that cannot be read allows the component. Otherwise one shared bit is enough: a mask
// of 0x21 passes when the value is 0x20.
bool install_configuration_allows(uint32_t bits) {
  uint32_t value = 0;
  if (ntregy_get_param(NTREGY_PARAM_INSTALL_CONFIGURATION, sizeof value, &value, nullptr) != 0)
    return true;
  return (value & bits) != 0;
}

bool in_bin(const char *program) {
  char path[TBS_PATH_SIZE];
  tbs_product_tool_dir(path, program);
  return unix_nt_access(path, 0) == 0;
}

}  // namespace

// Returns the subset of the requested bits whose component passes its program, broker and
// configuration tests. Bits that have no row in the table are dropped from the result.
unsigned tbs_product_comp_test(unsigned bits) {
  struct Component {
    unsigned bit;
    std::vector<const char *> programs;
    // True when the component also needs brokd_server.exe, whether or not the caller asked for bit
    // 0x1.
    bool broker;
    uint32_t config;
  };
  static const Component kComponents[] = {
      {0x1, {"brokd_server.exe"}, false, 0x21},
      {0x2, {"admin_server.exe"}, true, 0x21},
      {0x4, {"credmap_server.exe"}, true, 0x21},
      {0x8, {"qlfs_server.exe"}, true, 0x21},
      {0x10, {"view_server.exe"}, true, 0x21},
      {0x20, {"vob_server.exe", "vobrpc_server.exe", "db_server.exe", "lockmgr.exe"}, true, 0x21},
      {0x40, {}, false, 0x2},
      {0x80, {"ws_helper.exe"}, false, 0x2},
      {0x100, {"tdtool.exe"}, false, 0x10},
      {0x200, {"shipping_server.exe"}, false, 0x10},
      {0x400, {"qlguide.exe"}, false, 0x8},
      {0x800, {}, false, 0x80},
      {0x1000, {}, false, 0x100},
  };
  unsigned found = 0;
  for (const Component &c : kComponents) {
    if (!(bits & c.bit)) continue;
    // An empty program list passes, which leaves such rows to the tests below.
    bool ok = std::all_of(c.programs.begin(), c.programs.end(), in_bin);
    // The 0x1 row comes first, so when it was requested and found, the file is not probed again.
    // With bits 0x2 alone, found is still 0 and the broker program is looked up here.
    if (ok && c.broker && !(found & 0x1)) ok = in_bin("brokd_server.exe");
    // This component has no program to look for; it counts as present when a view root could be
    // opened.
    if (ok && c.bit == 0x40) ok = (tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) == 0;
    if (ok && install_configuration_allows(c.config)) found |= c.bit;
  }
  return found;
}

// --- Platform and product facts ---

int tbs_platform_info(const char **os_name, const char **version, const char **processor) {
  // Set only after the texts are complete, so a failed host query returns 0 and the next call
  // tries again. The pointers handed out refer to these static buffers and must not be freed.
  static bool known = false;
  static char os_text[32], version_text[256], processor_text[16];
  if (!known) {
    host_os_version_t v;
    if (!host_get_version(&v)) return 0;
    const char *name = v.platform_id == 0   ? "Windows/Win32s"
                       : v.platform_id == 1 ? (v.minor >= 10 ? "Windows 98" : "Windows 95")
                       : v.platform_id == 2 ? "Windows NT"
                                            : "unknown";
    strutl_cpy_buf(os_text, name, sizeof os_text);
    // Outside NT the high word of the build carries the major and minor version, so only the low
    // word is kept: 0x040A08AE becomes 0x08AE, printed as 2222.
    const uint32_t build = v.platform_id == 2 ? v.build : (v.build & 0xFFFF);
    // No service pack is reported on this platform: its text is empty.
    snprintf(version_text, sizeof version_text, "%u.%u (build %u) %s", v.major, v.minor, build,
             "");
#if defined(__i386__) || defined(__x86_64__)
    // The processor text follows from the build target, not from the running machine: x86 builds
    // report "Pentium", others "unknown".
    const int type = 586;
#else
    const int type = 0;
#endif
    strutl_cpy_buf(processor_text,
                   type == 386   ? "386"
                   : type == 486 ? "486"
                   : type == 586 ? "Pentium"
                                 : "unknown",
                   sizeof processor_text);
    known = true;
  }
  if (os_name) *os_name = os_text;
  if (version) *version = version_text;
  if (processor) *processor = processor_text;
  return 1;
}

const char *tbs_product_version(void) { return "8.0.1.15"; }
const char *tbs_product_name(void) { return "Quillon"; }

// A parameter that cannot be read counts as off, and any nonzero value is returned as 1.
int tbs_product_view_interop(void) {
  uint32_t value = 0;
  if (ntregy_get_param(NTREGY_PARAM_VIEW_INTEROP, sizeof value, &value, nullptr) != 0) return 0;
  return value != 0 ? 1 : 0;
}

// Stores 0 or 1 whatever nonzero value is passed, and returns the registry call's own status.
int tbs_product_set_view_interop(int value) {
  const uint32_t v = value != 0 ? 1 : 0;
  return ntregy_set_param(NTREGY_PARAM_VIEW_INTEROP, &v, nullptr);
}

// Names are collected first and printed after the directory is closed. A missing or empty
// directory prints nothing, not even the heading.
void tbs_product_list_hotfixes(void) {
  char dir[TBS_PATH_SIZE];
  tbs_product_dir(dir, "doc\\testfix");
  fileutl_dir_t *d = fileutl_opendir(dir);
  if (d == nullptr) return;
  std::vector<std::string> names;
  // An exception while collecting must not skip the close below; the names gathered up to then are
  // still listed.
  try {
    while (fileutl_dirent_t *e = fileutl_readdir(d, 0)) {
      const char *n = e->d_name;
      // Leaves out "." and every name that starts with "..".
      if (n[0] == '.' && (n[1] == '.' || n[1] == '\0')) continue;
      names.emplace_back(n);
    }
  } catch (...) {
  }
  fileutl_closedir(d);
  bool first = true;
  for (const std::string &n : names) {
    if (first) imsg_print(IMSG_KIND_OK, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_TESTFIXES_DETECTED);
    first = false;
    imsg_print(IMSG_KIND_OK, "\t%s\n", -1, n.c_str());
  }
}

void tbs_product_list_monitor(void) {
  char path[TBS_PATH_SIZE];
  if (tbs_zelk_product_dir(path, "gminfo\\gminfo.txt") == nullptr) return;
  void *data = nullptr;
  uint64_t size = 0;
  int error = 0;
  if (!fileutl_exists(path) || fileutl_load(path, STG_AREA_HEAP, &data, &size, &error) != 0)
    return;
  // Copying by size supplies the terminator that the print below needs, whatever the loaded data
  // ends with, and lets the heap block be freed at once.
  std::string text(static_cast<const char *>(data), size_t(size));
  stg_free(data);
  imsg_print(IMSG_KIND_OK, "%s\n", -1, text.c_str());
}

const char *tbs_product_copyright_info(void) {
  static char text[512];
  // The empty first byte doubles as the "not built yet" mark, so the text is formatted once and
  // later calls return the same buffer.
  if (text[0] == '\0') {
    const char *date = __DATE__;  // "Mmm dd yyyy": the year is its last word
    // For "Mar  5 2024" the last space precedes "2024". The year is therefore that of compilation
    // and does not change at run time.
    const char *year = strrchr(date, ' ');
    imsg_snprintf(text, sizeof text, _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_LEGAL_NOTICE,
                  year != nullptr ? year + 1 : date);
  }
  return text;
}

const char *tbs_product_supplemental_info(void) {
  static char text[512];
  if (text[0] == '\0')
    imsg_snprintf(text, sizeof text, _tbs_cmsg_tbs_msg_table_adr(),
                  tbs::TBS_CMSG_DATABASE_CREDIT);
  return text;
}

// --- Logging ---

void tbs_log_int_error(const char *subsystem, const void *table, int index,
                       const char *source_file, int line, FILE **keep_open_out, ...) {
  char log[TBS_PATH_SIZE];
  tbs_product_logfile_pn(log);
  // The notice is printed before the log is started. Only the variant for systems other than NT
  // names the log file.
  if (nt_osinfo() & NT_OS_ANY_NT)
    imsg_print_shared(IMSG_KIND_ERROR, subsystem, _tbs_tbs_msg_table_adr(),
                      tbs::TBS_MSG_INTERNAL_ERROR_DETECTED_AND_LOGGED);
  else
    imsg_print_shared(IMSG_KIND_ERROR, subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      tbs::TBS_CMSG_INTERNAL_ERROR_DETECTED_AND_LOGGED, log);
  // Stays inhibited until the record is written; the enable at the end must be reached to balance
  // it.
  pfm_inhibit();
  FILE *stream = imsg_start_log();
  // A caller that passes keep_open_out receives the stream with the log still open, can add to the
  // record, and has to end the log itself. With null the log is ended here.
  if (keep_open_out != nullptr) *keep_open_out = stream;
  imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(),
             tbs::TBS_CMSG_INTERNAL_ERROR_DETECTED_IN_LINE, source_file, line);
  va_list args;
  // The message arguments start after keep_open_out, so callers must pass that pointer, null
  // included, before them.
  va_start(args, keep_open_out);
  imsg_print_sharedv(IMSG_KIND_ERROR, subsystem, table, index, args);
  va_end(args);
  if (keep_open_out == nullptr) imsg_end_log();
  pfm_enable();
}

void tbs_log_access_failure(const char *subsystem, const void *table, int index, ...) {
  char log[TBS_PATH_SIZE];
  tbs_product_log_dir(log, "access_log");
  pfm_inhibit();
  imsg_start_log();
  // The category applies to this record only. It is set back to the application name before the
  // log ends, so that later records are not filed under "access".
  imsg_nt_set_category("access");
  va_list args;
  va_start(args, index);
  imsg_print_sharedv(IMSG_KIND_ERROR, subsystem, table, index, args);
  va_end(args);
  imsg_nt_set_category(imsg_get_app_name());
  imsg_end_log();
  pfm_enable();
}

// --- Workspace flags ---

int tbs_dezo_ws_flags(void) {
  // -1 means not determined yet. The answer is computed once, so a driver that starts later or a
  // changed environment variable goes unnoticed by this process.
  static int flags = -1;
  if (flags < 0) {
    // Starts from "no driver" and clears the bit at the first root type that opens. The handle is
    // closed at once, since only the success of the open matters.
    int f = TBS_WS_NO_DEZO;
    for (int type : {DEZO_VIEW_ROOT_TYPE, DEZO_RVIEW_ROOT_TYPE}) {
      tbs_status_t status;
      dezo_view_root_t *h = dezo_view_root_open_type(type, &status);
      if (h != nullptr) {
        dezo_view_root_close_type(type, h);
        f &= ~TBS_WS_NO_DEZO;
        break;
      }
    }
    const char *no_ws = getenv("ORVEX_NO_WS");
    // Only the exact text "TRUE" sets the flag; "true" or "1" does not.
    if (no_ws != nullptr && strcmp(no_ws, "TRUE") == 0) f |= TBS_WS_NO_WS;
    flags = f;
  }
  return flags;
}

// Unlike tbs_dezo_ws_flags, this accepts DEZO_VIEW_ROOT_TYPE alone. Where only
// DEZO_RVIEW_ROOT_TYPE opens, TBS_WS_NO_DEZO is clear there while TBS_WS_NO_DYNAMIC is set here.
int tbs_dezo_ws_dyn_flags(void) {
  static int flags = -1;
  if (flags < 0) {
    tbs_status_t status;
    dezo_view_root_t *h = dezo_view_root_open_type(DEZO_VIEW_ROOT_TYPE, &status);
    if (h != nullptr) dezo_view_root_close_type(DEZO_VIEW_ROOT_TYPE, h);
    // The handle is already closed; it is only compared with null to tell whether the open
    // succeeded.
    flags = h != nullptr ? 0 : TBS_WS_NO_DYNAMIC;
  }
  return flags;
}
