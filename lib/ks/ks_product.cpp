// Where every process enters the kernel services: start-up, the product's directories, the
// ORVEX_ mode switches, the Connected setting and the kernel services' common message table.

#include "ks/ks_product.h"
#include "ks/imsg_prompt.h"

#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/qlthread.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"

namespace {

// The common table, made from its list in ks_msgs.h.
KS_MSG_TABLE(kKsProductTable, KS_COMMON_MSGS, "ks_lib", "ks", 9);

using ks::KS_MSG_NO_GROUP;
using ks::KS_MSG_NO_HOST_DATA;
using ks::KS_MSG_NOT_INSTALLED;
using ks::KS_MSG_OPERATION;

constexpr size_t kKsProductPathSize = 1024;
constexpr int kParamConnected = NTREGY_PARAM_CONNECTED;  // per-user number
constexpr int kNtFamily = NT_OS_ANY_NT;

// The monitoring product's own key under HKEY_LOCAL_MACHINE, and its value.
constexpr char kZelkKey[] = "\\Software\\Zelk\\Monitor";
constexpr char kZelkValue[] = "Directory";

// Punctuation that a path may hold and still be handed to the command interpreter unquoted.
constexpr char kPathPunctuation[] = ":\\/._-";

constexpr char kVersion[] = "1.0";

// The library's build date as the run-time library writes a date and time ("Wed Jan  3
// 14:03:07 2024"), fixed when the library is compiled.
struct BuildDate {
  char text[25];
  constexpr BuildDate() : text() {
    const char *d = __DATE__;  // "Mmm dd yyyy"
    const char *t = __TIME__;  // "hh:mm:ss"
    constexpr const char *kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    for (int m = 0; m < 12; ++m)
      if (kMonths[3 * m] == d[0] && kMonths[3 * m + 1] == d[1] && kMonths[3 * m + 2] == d[2])
        month = m + 1;
    const int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
    const int year = (d[7] - '0') * 1000 + (d[8] - '0') * 100 + (d[9] - '0') * 10 + (d[10] - '0');
    // Day of the week by Zeller's congruence, 0 for Sunday.
    int y = year, m = month;
    if (m < 3) {
      m += 12;
      y -= 1;
    }
    const int k = y % 100, j = y / 100;
    const int h = (day + 13 * (m + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;
    const int weekday = (h + 6) % 7;
    constexpr const char *kDays = "SunMonTueWedThuFriSat";
    int o = 0;
    for (int i = 0; i < 3; ++i) text[o++] = kDays[3 * weekday + i];
    text[o++] = ' ';
    for (int i = 0; i < 6; ++i) text[o++] = d[i];  // "Mmm dd"
    text[o++] = ' ';
    for (int i = 0; i < 8; ++i) text[o++] = t[i];
    text[o++] = ' ';
    for (int i = 7; i < 11; ++i) text[o++] = d[i];
    text[o] = '\0';
  }
};
constexpr BuildDate kBuildDate;

// --- Process-wide state, set on first use and never freed ---

int g_initialised;
char *g_hostdata_dir;                       // heap copy once found
const char *g_product_home;                 // heap copy, or the default
char *g_zelk_dir;                           // heap copy once found
int g_rmview_full_cr_check;

struct Switch {
  const char *name;   // the variable's name behind "ORVEX_"
  bool empty_is_on;   // only ORVEX_NO_BOLD counts when set empty
  bool read;
  int value;
};
Switch g_force_gui = {"FORCE_GUI", false, false, 0};
Switch g_web_gui = {"WEB_GUI", false, false, 0};
Switch g_cte_dynamic = {"CTE_DYNAMIC", false, false, 0};
Switch g_web_qlprompt = {"WEB_QLPROMPT", false, false, 0};
Switch g_no_bold = {"NO_BOLD", true, false, 0};

int query(Switch &s) {
  if (!s.read) {
    char name[64];
    strutl_concat(name, sizeof name, 2, "ORVEX_", s.name);
    const char *v = getenv(name);
    int on = 0;
    if (v != nullptr) {
      if (*v == '\0')
        on = s.empty_is_on ? 1 : 0;
      else
        on = (!isdigit(static_cast<unsigned char>(*v)) || atoi(v) != 0) ? 1 : 0;
    }
    s.value = on;
    s.read = true;
  }
  return s.value;
}

// Setting a switch off removes the variable from the environment, so that a child process does
// not see it at all.  The process's own answer, once read, stays as it was.
int set(const Switch &s, int on) {
  char name[64];
  strutl_concat(name, sizeof name, 2, "ORVEX_", s.name);
  const int rc = on ? setenv(name, "1", 1) : unsetenv(name);
  return rc == 0 ? 0 : 1;
}

// The product group must be an account the host knows: its SID is number 1 of the table of
// well-known and site SIDs.
void check_product_group() {
  if (nt_get_enum_sid(1) == nullptr)
    imsg_print(IMSG_KIND_WARNING, &kKsProductTable, KS_MSG_NO_GROUP, nt_get_quillon_group_name());
}

// Reads the host-data directory into path (kKsProductPathSize bytes) or ends the process.
void find_hostdata(char *path) {
  int32_t rc = ntregy_get_param(NTREGY_PARAM_HOST_DATA, kKsProductPathSize, path, nullptr);
  if (rc == NT_ERROR_FILE_NOT_FOUND)
    rc = ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, kKsProductPathSize, path, nullptr);
  bool ok = rc == 0;
  if (!ok) path[0] = '\0';
  if (ok)
    ok = strutl_concat(path, kKsProductPathSize, 2, path, "\\var") == 0 && fileutl_exists(path);
  if (ok) return;
  imsg_print(IMSG_KIND_ERROR, &kKsProductTable, KS_MSG_NOT_INSTALLED);
  imsg_print(IMSG_KIND_ERROR, &kKsProductTable, KS_MSG_NO_HOST_DATA, path);
  if (imsg_in_gui()) {
    // A graphical host shows the messages in a window that would vanish with the process: the
    // user confirms first.
    char text[kKsProductPathSize];
    imsg_snprintf(text, sizeof text, &kKsProductTable, ks::KS_MSG_WILL_EXIT);
    imsg_prompt_proceed(IMSG_KIND_ERROR, text, IMSG_PROMPT_PROCEED, IMSG_PROMPT_PROCEED);
  }
  pfm_exit(2);
  _exit(2);  // an exit function that returns must not let the caller run on without a path
}

// Joins "\" part onto buf when part is given.
void ks_product_join(char *buf, const char *part) {
  if (part != nullptr) strutl_concat(buf, kKsProductPathSize, 3, buf, "\\", part);
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_ks_ks_msg_table_adr(void) { return &kKsProductTable; }

// --- Start-up ---

int ks_system_init(void) {
  // A Windows process first takes the current directory out of its library search path; a
  // Linux process never searches it for libraries, so there is nothing to do.
  qlthread_init();
  qlthread_enter_critical_section();
  int result = 0;
  if (!g_initialised) {
    nt_init();
    const int os = nt_osinfo();
    // The platform's sockets need no start-up, so this step cannot fail here.
    pfm_init();
    const char *current = setlocale(LC_ALL, nullptr);
    if (current != nullptr && strcmp(current, "C") == 0) setlocale(LC_ALL, "");
    if (os & kNtFamily) check_product_group();
    sysutl_get_max_fds();  // the descriptor limit is read once, at start-up
    g_initialised = 1;
    result = 1;
  }
  qlthread_leave_critical_section();
  if (qlthread_try_attach_lib() != 0)
    pfm_assert_fail("qlthread_try_attach_lib() == 0", "ks_product.cpp", __LINE__);
  return result;
}

// --- Product directories ---

char *ks_product_dir(char *buf, const char *sub) {
  if (g_product_home == nullptr) {
    char home[kKsProductPathSize];
    if (ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, kKsProductPathSize - 1, home, nullptr) != 0) {
      g_product_home = KS_PRODUCT_DEFAULT_HOME;
    } else {
      home[kKsProductPathSize - 1] = '\0';
      char *copy = stg_strdup(home);
      if (copy == nullptr) {
        imsg_print(IMSG_KIND_ERROR, &kKsProductTable, ks::KS_MSG_NO_STORAGE);
        g_product_home = KS_PRODUCT_DEFAULT_HOME;
      } else {
        g_product_home = copy;
      }
    }
  }
  strutl_cpy_buf(buf, g_product_home, kKsProductPathSize);
  ks_product_join(buf, sub);
  return buf;
}

char *ks_product_tool_dir(char *buf, const char *name) {
  ks_product_dir(buf, "bin");
  ks_product_join(buf, name);
  return buf;
}

char *ks_product_tool_dir_quoted(char *buf, const char *name) {
  ks_product_tool_dir(buf, name);
  if (!strutl_is_ok_name(buf, nullptr, kPathPunctuation)) {
    char quoted[kKsProductPathSize];
    strutl_concat(quoted, sizeof quoted, 3, "\"", buf, "\"");
    strutl_cpy_buf(buf, quoted, kKsProductPathSize);
  }
  return buf;
}

char *ks_hostdata_dir(char *buf, const char *first, const char *second) {
  if (g_hostdata_dir != nullptr) {
    strutl_cpy_buf(buf, g_hostdata_dir, kKsProductPathSize);
  } else {
    find_hostdata(buf);
    g_hostdata_dir = stg_strdup(buf);
    if (g_hostdata_dir == nullptr)
      imsg_print(IMSG_KIND_WARNING, &kKsProductTable, KS_MSG_OPERATION, "stg_strdup",
                 imsg_strerror(errno));
  }
  ks_product_join(buf, first);
  ks_product_join(buf, second);
  return buf;
}

char *ks_host_config_dir(char *buf, const char *name) {
  return ks_hostdata_dir(buf, "config", name);
}

char *ks_zelk_product_dir(char *buf, const char *sub) {
  if (g_zelk_dir == nullptr) {
    char dir[kKsProductPathSize];
    uint32_t size = kKsProductPathSize - 1;
    HKEY key = nullptr;
    if (ntregy_get_value(NT_HKEY_LOCAL_MACHINE, kZelkKey, kZelkValue, dir, &size, &key) != 0)
      return nullptr;
    ntregy_close_key(key);
    dir[size < kKsProductPathSize ? size : kKsProductPathSize - 1] = '\0';
    struct stat st;
    if (dir[0] == '\0' || fileutl_stat(dir, 0, &st) != 0) return nullptr;
    g_zelk_dir = stg_strdup(dir);
    if (g_zelk_dir == nullptr) {
      imsg_print(IMSG_KIND_WARNING, &kKsProductTable, ks::KS_MSG_NO_STORAGE);
      return nullptr;
    }
  }
  strutl_cpy_buf(buf, g_zelk_dir, kKsProductPathSize);
  ks_product_join(buf, sub);
  return buf;
}

void ks_disable_long_path(void) { nt_disable_long_path(); }

// --- Settings ---

int ks_connected(void) {
  uint32_t value = 0;
  if (ntregy_get_param(kParamConnected, sizeof value, &value, nullptr) != 0) return 1;
  return value == 1 ? 1 : 0;
}

int32_t ks_set_connected(int flag) {
  const uint32_t value = flag ? 1 : 0;
  return ntregy_set_param(kParamConnected, &value, nullptr);
}

void ks_enable_rmview_full_cr_check(void) { g_rmview_full_cr_check = 1; }

int ks_is_enabled_rmview_full_cr_check(void) { return g_rmview_full_cr_check; }

// --- Mode switches ---

int ks_force_gui(void) { return query(g_force_gui); }
int ks_web_gui(void) { return query(g_web_gui); }
int ks_cte_dynamic(void) { return query(g_cte_dynamic); }
int ks_web_qlprompt(void) { return query(g_web_qlprompt); }
int ks_no_bold(void) { return query(g_no_bold); }

int ks_set_force_gui(int on) { return set(g_force_gui, on); }
int ks_set_web_gui(int on) { return set(g_web_gui, on); }
int ks_set_cte_dynamic(int on) { return set(g_cte_dynamic, on); }
int ks_set_web_qlprompt(int on) { return set(g_web_qlprompt, on); }

// --- Identification ---

void kernsvc_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "kernsvc", kVersion, kBuildDate.text);
}

}  // extern "C"
