// Version-extended and derived-object pathnames.
#include "tbs/tbs_pname.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dezo/dezo_ioctl.h"
#include "ks/date.h"
#include "ks/fileutl_name.h"
#include "ks/strutl_cvt.h"
#include "nt/ntregy.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_xdr.h"

namespace {

constexpr int kDezoHistoryModeSuffix = 52;  // driver parameter "HistoryModeSuffix"
constexpr size_t kDriverSymbolSize = 128;
constexpr size_t kRegistrySymbolSize = 64;
constexpr size_t kLeafSize = 256;

// The symbol and its caret-led prefix are resolved on first use and kept for the life of the
// process, so a later change to the driver or registry setting does not show up in names built
// here.
std::string symbol_text;
bool symbol_known = false;
std::string prefix_text;
bool prefix_known = false;

// Closes a view root on every way out, a fault raised by the command included.
struct TbsPnameRootGuard {
  // Must be the type the root was opened with, because the close call takes both.
  int type;
  dezo_view_root_t *root;
  ~TbsPnameRootGuard() {
    if (root) dezo_view_root_close_type(type, root);
  }
};

// Tries both root types in turn. A root that does not open, or a command that leaves win or result
// nonzero, moves on to the next type; out is written only on success.
bool symbol_from_driver(int silent, std::string *out) {
  for (int type : {DEZO_VIEW_ROOT_TYPE, DEZO_RVIEW_ROOT_TYPE}) {
    tbs_status_t status = 0;
    TbsPnameRootGuard g{type, dezo_view_root_open_sil_type(type, &status, silent)};
    if (!g.root) continue;
    char buf[kDriverSymbolSize] = {};
    uint32_t win = 0, result = 0;
    dezo_cmd(g.root, &win, &result, TBS_DEZO_CMD_XN_SYMBOL, 0, nullptr, buf, sizeof buf);
    if (win == 0 && result == 0) {
      // Ends the text inside buf even when the reply fills all of it.
      buf[sizeof buf - 1] = '\0';
      *out = buf;
      return true;
    }
  }
  return false;
}

// The driver is asked first, then the registry parameter, then the built-in default is used. The
// silent argument matters only on the call that fills the cache.
const std::string &symbol(int silent) {
  if (!symbol_known) {
    std::string s;
    bool found = !(tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) && symbol_from_driver(silent, &s);
    if (!found) {
      char buf[kRegistrySymbolSize] = {};
      if (ntregy_get_dezo_param(kDezoHistoryModeSuffix, buf, sizeof buf, nullptr) == 0) {
        buf[sizeof buf - 1] = '\0';
        s = buf;
        found = true;
      }
    }
    // A source that answers with empty text still counts as found, so the default does not replace
    // it.
    symbol_text = found ? s : TBS_DEFAULT_XN_SYMBOL;
    symbol_known = true;
  }
  return symbol_text;
}

const std::string &prefix(int silent) {
  if (!prefix_known) {
    prefix_text = "^" + symbol(silent);
    prefix_known = true;
  }
  return prefix_text;
}

// Expects out to hold TBS_PNAME_SIZE bytes; longer text is cut to fit and still terminated.
void put(char *out, const std::string &text) {
  std::snprintf(out, TBS_PNAME_SIZE, "%s", text.c_str());
}

// An empty tail is refused, since it would otherwise match every path.
bool ends_with(const std::string &text, const std::string &tail) {
  return !tail.empty() && text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" {

int tbs_version_ext_pname(char *out, const char *pathname, const char *version) {
  return tbs_version_ext_pname_sil(out, pathname, version, 0);
}

int tbs_version_ext_pname_sil(char *out, const char *pathname, const char *version,
                              int silent) {
  put(out, std::string(pathname ? pathname : "") + symbol(silent) + (version ? version : ""));
  return 0;
}

int tbs_version_prefix_pname(char *out, const char *pathname, const char *version) {
  return tbs_version_prefix_pname_sil(out, pathname, version, 0);
}

// Puts the prefix between directory and leaf. If the symbol were "@@", directory "c:\src", leaf
// "f.c" and version "\main" would give "c:\src\^@@\f.c\main".
int tbs_version_prefix_pname_sil(char *out, const char *pathname, const char *version,
                                 int silent) {
  const std::string v = version ? version : "";
  if (!pathname) {
    put(out, prefix(silent) + v);
    return 0;
  }
  char dir[TBS_PNAME_SIZE], leaf[kLeafSize];
  if (fileutl_strip_leaf(pathname, sizeof dir, dir, sizeof leaf, leaf) != 0)
    return TBS_PNAME_STATUS_FAILED;
  std::string text;
  if (dir[0]) text = std::string(dir) + "\\";
  text += prefix(silent);
  if (leaf[0]) text += std::string("\\") + leaf;
  put(out, text + v);
  return 0;
}

// Tests the whole path, then each parent, for a trailing symbol. If the symbol were "@@",
// "a\b@@\main\1" would match at "a\b@@", giving index 5 - 2 = 3. The index is written only on a
// match.
int tbs_pname_contains_version_suffix_at_index(const char *pathname, int *index) {
  const std::string &sym = symbol(1);
  char path[TBS_PNAME_SIZE];
  std::snprintf(path, sizeof path, "%s", pathname);
  for (;;) {
    if (ends_with(path, sym)) {
      *index = static_cast<int>(std::strlen(path) - sym.size());
      return 1;
    }
    char dir[TBS_PNAME_SIZE];
    // A parent that is no shorter than the path means no progress, and without this test the loop
    // might not end.
    if (fileutl_strip_leaf(path, sizeof dir, dir, 0, nullptr) != 0 || dir[0] == '\0' ||
        std::strlen(dir) >= std::strlen(path))
      return 0;
    std::memcpy(path, dir, std::strlen(dir) + 1);
  }
}

int tbs_pname_contains_version_suffix(const char *pathname) {
  int index;
  return tbs_pname_contains_version_suffix_at_index(pathname, &index);
}

// Edits the caller's string in place and removes one trailing symbol; a symbol followed by a
// version stays.
void tbs_strip_ver_ext_chars(char *pathname) {
  if (!pathname || !pathname[0]) return;
  const std::string &sym = symbol(1);
  if (ends_with(pathname, sym)) pathname[std::strlen(pathname) - sym.size()] = '\0';
}

// Works from the last symbol, allows no separator after it, and reads the number behind the last
// dot. If the symbol were "@@", "f@@tok.57" would give index 1 and number 57. Either output may be
// null, and both stay untouched on failure.
int tbs_decode_do_pname(const char *pathname, int *index, uint32_t *number) {
  const std::string &sym = symbol(1);
  const std::string path = pathname;
  const size_t at = sym.empty() ? std::string::npos : path.rfind(sym);
  if (at == std::string::npos) return TBS_PNAME_STATUS_FAILED;
  const std::string rest = path.substr(at + sym.size());
  if (rest.find_first_of("/\\") != std::string::npos) return TBS_PNAME_STATUS_FAILED;
  const size_t dot = rest.rfind('.');
  if (dot == std::string::npos) return TBS_PNAME_STATUS_FAILED;
  const std::string digits = rest.substr(dot + 1);
  // strutl_strtoul takes a leading sign and spaces; a number here is digits alone.
  if (digits.empty() || digits.find_first_of("+- \t") != std::string::npos)
    return TBS_PNAME_STATUS_FAILED;
  uint32_t value = 0;
  if (strutl_strtoul(digits.c_str(), 0, &value) != 0) return TBS_PNAME_STATUS_FAILED;
  if (index) *index = static_cast<int>(at);
  if (number) *number = value;
  return 0;
}

int tbs_format_do_idstr(char *out, int, tbs_fstat_db_t fstat, uint32_t dbid) {
  const char *token = date_fmt_token_short_date_time(fstat.mtime.tv_sec);
  if (!token) return TBS_PNAME_STATUS_FAILED;
  int n = std::snprintf(out, TBS_PNAME_SIZE, "%s.%lu", token, static_cast<unsigned long>(dbid));
  // A cut result is a failure here, since losing trailing digits would turn the id into a
  // different number.
  return n < 0 || n >= TBS_PNAME_SIZE ? TBS_PNAME_STATUS_FAILED : 0;
}

}  // extern "C"
