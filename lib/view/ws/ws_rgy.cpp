// The user's registry of workspace roots: writing, matching, listing and removing them.
#include "view/ws/ws_rgy.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "host/host.h"
#include "ks/fileutl_name.h"
#include "nt/ntregy.h"
#include "nt/ntsysq.h"
#include "nt/ntutilx.h"
#include "nt/ntwin.h"
#include "nt/unixemu.h"
#include "ks/stg.h"
#include "ws_priv.h"

namespace {

using ws::kRgyFacility;

// These values equal the Win32 system error codes, so a registry call's result can be compared
// with them and handed to the caller unchanged.
constexpr int32_t kErrNotFound = 2;
constexpr int32_t kErrNoMemory = 14;
constexpr int32_t kErrBadArgument = 87;
constexpr int32_t kErrBufferOverflow = 111;
constexpr int32_t kErrNoMoreItems = 259;
constexpr int32_t kErrMoreData = 234;
// key_path() compares the joined path with this before it drops a leading backslash, so 255
// characters is the longest that passes.
constexpr size_t kKeySize = 256;
// Names and data are read as long as registration writes them: a shorter limit would leave a
// long root registered but never matched.
constexpr uint32_t kWsRgyTextSize = 1024;

// The key's path below HKEY_CURRENT_USER, made once; empty when it does not fit.
const std::string *key_path() {
  // The flag is set before the attempt, so a failure is remembered as well: a path that was too
  // long once gives null on each later call without being rebuilt.
  static std::string *path = nullptr;
  static bool made = false;
  if (!made) {
    made = true;
    std::string p = ntregy_get_common_key();
    p += "\\Workspaces";
    if (p.size() < kKeySize) {
      // The path is used relative to an open root key, so one leading separator is dropped: "\A\B"
      // becomes "A\B\Workspaces".
      const size_t skip = !p.empty() && p[0] == '\\' ? 1 : 0;
      path = new (std::nothrow) std::string(p.substr(skip));
    }
  }
  // Failure shows as a null pointer, not as an empty string. The string lives as long as the
  // process and is not the caller's to free.
  return path;
}

// One registration. Registering normally puts the canonical root in the name and the root as the
// user gave it, less trailing separators, in the data; match() tries both.
struct Value {
  std::string name, data;
};

// The values of the key in enumeration order; 0 (a missing key: none) or the failure.
int32_t read_values(std::vector<Value> *out) {
  out->clear();
  const std::string *path = key_path();
  if (path == nullptr) return kErrBufferOverflow;
  HKEY key = nullptr;
  int32_t rc = ntregy_get_handle(NT_HKEY_CURRENT_USER, path->c_str(), NT_KEY_READ, &key);
  // Before the first registration there is no key, which counts as an empty registry and not as an
  // error.
  if (rc == kErrNotFound) return 0;
  if (rc != 0) return rc;
  for (uint32_t i = 0;; ++i) {
    // The data as written holds its terminator, and the read adds one.
    char name[kWsRgyTextSize], data[kWsRgyTextSize + 1];
    // The call takes the capacities in and gives the lengths back through the same variables, so
    // they must be set again for each value.
    uint32_t name_len = sizeof name, data_len = sizeof data, type = 0;
    rc = ntregy_enum_value(key, i, name, &name_len, &type, data, &data_len);
    if (rc == kErrNoMoreItems) {
      rc = 0;
      break;
    }
    // The loop's ++i still runs, so one oversized value is passed over and the ones after it are
    // read.
    if (rc == kErrMoreData) continue;  // longer than any registration writes
    // Leaves the loop instead of returning so that the key is closed below. Values read so far
    // stay in *out, so a caller must check the result before using them.
    if (rc != 0) break;
    if (type != NT_REG_SZ) continue;
    // The name has the length the call reported; the data is measured up to its first terminator,
    // because the stored size counts one.
    out->push_back({std::string(name, name_len), std::string(data, std::strlen(data))});
  }
  (void)ntregy_close_key(key);
  return rc;
}

// "C:\ws\\" becomes "C:\ws" and "C:\" becomes "C:". A string of separators alone becomes empty,
// which is why users of the data must cope with an empty one.
std::string strip_trailing_seps(std::string s) {
  while (!s.empty() && ws::is_sep(s.back())) s.pop_back();
  return s;
}

// When the conversion fails the pathname comes back unchanged with *ok false, so the caller still
// has a usable string and can tell the two cases apart.
std::string canonical(const char *pname, bool *ok) {
  char out[kWsRgyTextSize];
  *ok = ws_make_canonical(pname, sizeof out, out) == 0;
  return *ok ? std::string(out) : std::string(pname);
}

// The value's name for a root: its canonical form, with the root's trailing separators kept.
std::string value_name(const char *root) {
  // On failure the name is the root as given, with its separators still on it; going on would
  // serve no purpose.
  bool ok = false;
  std::string name = canonical(root, &ok);
  if (!ok) return name;
  const std::string given = root;
  // Counts the separators at the end of the given root. If "Z:\" expands to "\\host\share", the
  // name becomes "\\host\share\"; an expansion that already ends in a separator is left alone.
  size_t seps = 0;
  while (seps < given.size() && ws::is_sep(given[given.size() - 1 - seps])) ++seps;
  if (seps > 0 && !name.empty() && !ws::is_sep(name.back()))
    name += given.substr(given.size() - seps);
  return name;
}

// Both limits match the buffers of read_values(): at most 1023 characters plus the terminator, so
// whatever is written here can be read back. Trailing separators are stripped from the data but
// not from the name.
int32_t write_value(const std::string &name, const char *root) {
  if (name.size() >= kWsRgyTextSize || std::strlen(root) >= kWsRgyTextSize) return kErrBadArgument;
  const std::string *path = key_path();
  if (path == nullptr) return kErrBufferOverflow;
  const std::string data = strip_trailing_seps(root);
  return ntregy_create_value(NT_HKEY_CURRENT_USER, path->c_str(), name.c_str(), data.c_str(),
                             uint32_t(data.size() + 1), NT_REG_SZ, nullptr);
}

// p equals v, or begins with it at a separator.
bool prefix_match(const std::string &p, const std::string &v) {
  // "C:\ws" holds "C:\ws" and "C:\ws\a" but not "C:\ws2". The last test serves a root that itself
  // ends in a separator: "C:\" holds "C:\a" although the next character is "a". An empty root
  // holds nothing, and case counts.
  if (v.empty() || p.size() < v.size() || p.compare(0, v.size(), v) != 0) return false;
  return p.size() == v.size() || ws::is_sep(p[v.size()]) || ws::is_sep(v.back());
}

// The registered root that holds pname; false with the canonical form in *root otherwise.
int32_t match(const char *pname, std::string *root, bool *found) {
  *found = false;
  bool ok = false;
  const std::string canon = canonical(pname, &ok);
  std::vector<Value> values;
  const int32_t rc = read_values(&values);
  if (rc != 0) return rc;
  const std::string p = pname;
  // The first value in enumeration order that fits wins. The pathname as given is tried against
  // name and data, then its canonical form against the name, and *root gets the form that matched,
  // so a caller who used the registered spelling gets that spelling back.
  for (const Value &v : values) {
    if (prefix_match(p, v.name)) {
      *root = v.name;
    } else if (prefix_match(p, v.data)) {
      *root = v.data;
    } else if (ok && prefix_match(canon, v.name)) {
      *root = v.name;
    } else {
      continue;
    }
    *found = true;
    return 0;
  }
  *root = canon;
  return 0;
}

// The cast matters: tolower() is undefined for a negative char, which bytes above 127 can be.
std::string lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "\\h\s" equals "//h/s", character for character, so the lengths must agree. Case is not folded
// here; callers pass both sides through lower() first.
bool equal_seps(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(ws::is_sep(a[i]) && ws::is_sep(b[i]))) return false;
  return true;
}

// The host of a UNC pathname ("" when it is not one).
std::string unc_host(const std::string &p) {
  // For "\\host\share\x" the scan starts at 2 and stops at the separator at 6, which gives "host".
  if (p.size() < 3 || !ws::is_sep(p[0]) || !ws::is_sep(p[1])) return "";
  size_t end = 2;
  while (end < p.size() && !ws::is_sep(p[end])) ++end;
  return p.substr(2, end - 2);
}

// Made with malloc because the list-freeing functions below use free(). Null means out of memory,
// and each caller checks for it.
char *heap_copy(const std::string &s) {
  char *c = static_cast<char *>(std::malloc(s.size() + 1));
  if (c != nullptr) std::memcpy(c, s.c_str(), s.size() + 1);
  return c;
}

}  // namespace

extern "C" {

// The called function takes the buffer before the size, the reverse of this signature. canonical()
// relies on 0 meaning that out was filled.
int32_t ws_make_canonical(const char *pname, size_t size, char *out) {
  return fileutl_expand_mapped_pn(pname, out, size);
}

// The canonical form becomes the value's name and the given form its data, so later lookups can
// match either spelling.
int32_t ws_register(const char *root) {
  ws::trace_called(kRgyFacility, "ws_register");
  if (root == nullptr) return kErrBadArgument;
  return write_value(value_name(root), root);
}

// A web view is left out of the registry and still reports success.
int32_t ws_register2(const char *root, int is_web_view) {
  return is_web_view ? 0 : ws_register(root);
}

int32_t ws_register_ngpath(const char *root, int no_global_path) {
  ws::trace_called(kRgyFacility, "ws_register_ngpath");
  if (root == nullptr) return kErrBadArgument;
  // Exactly 1 skips the canonical form and uses the root as the value's name as it stands; other
  // values behave like ws_register(). ws_is_in_ws() passes 1 for a root it has found by searching.
  if (no_global_path == 1) return write_value(root, root);
  return ws_register(root);
}

int32_t ws_unregister(const char *root) {
  ws::trace_called(kRgyFacility, "ws_unregister");
  if (root == nullptr) return kErrBadArgument;
  bool ok = false;
  const std::string canon = canonical(root, &ok);
  std::vector<Value> values;
  int32_t rc = read_values(&values);
  if (rc != 0) return rc;
  // No null check is needed: read_values() would have failed already if there were no path.
  const std::string *path = key_path();
  int32_t last = 0;
  for (const Value &v : values) {
    // A value goes when its name is the canonical or the given root, or its data is the given
    // root, so one call can remove several. Data is written without trailing separators, so a root
    // given with one can match such a value by name alone.
    if (v.name != canon && v.name != root && v.data != root) continue;
    rc = ntregy_del_value(NT_HKEY_CURRENT_USER, path->c_str(), v.name.c_str());
    // A failed deletion does not stop the others; the last failure is the one returned. No match
    // at all returns 0.
    if (rc != 0) last = rc;
  }
  return last;
}

int32_t ws_is_ws_root(const char *pname, int *is_root) {
  *is_root = 0;
  // A separator is added when the pathname lacks one, so "C:\ws" and "C:\ws\" lead to the same
  // file inside the directory. pname must not be null.
  const std::string path = std::string(pname) +
                           (!*pname || !ws::is_sep(pname[std::strlen(pname) - 1]) ? "\\" : "") +
                           ws_get_info_name();
  if (path.size() >= ws::kPathSize) {
    ws::buffer_too_small(kRgyFacility, __FILE__, __LINE__);
    return kErrBufferOverflow;
  }
  *is_root = unix_nt_access(path.c_str(), 0) == 0 ? 1 : 0;
  // An absent file is an answer, not a failure: the result is 0 with *is_root 0.
  return 0;
}

// Mode 1 trusts a registry match, mode 2 also requires the matched root to pass ws_is_ws_root(),
// and mode 3 skips the registry and asks ws_get_handle(). A caller in mode 1 or 2 who wants a
// handle goes through both stages. "Not in a workspace" is a result of 0 with *in_ws 0, so callers
// must look at both.
int32_t ws_is_in_ws(const char *pname, int mode, int *in_ws, ws_handle_t **ws_out,
                    size_t root_size, char *root_out) {
  ws::trace_called(kRgyFacility, "ws_is_in_ws");
  *in_ws = 0;
  if (ws_out != nullptr) *ws_out = nullptr;
  // This comes before the mode check, so with workspaces disabled even a bad mode gets 0 and "no".
  if (!ws_workspaces_enabled()) return 0;
  if (mode != 1 && mode != 2 && mode != 3) return kErrBadArgument;
  bool root_wanted = root_out != nullptr;
  if (mode != 3) {
    std::string root;
    bool found = false;
    const int32_t rc = match(pname, &root, &found);
    if (rc != 0) return rc;
    // A registered root that fails the check ends the call with "no"; neither the search nor the
    // handle is tried.
    if (found && mode == 2) {
      int is_root = 0;
      if (ws_is_ws_root(root.c_str(), &is_root) != 0 || !is_root) return 0;
    }
    // match() left the canonical form of pname in root, and the drive type and the search work
    // from that. Network and other drive kinds are not searched. A root found this way is
    // registered so that the next call matches at once; if that registration fails, the answer
    // still holds.
    if (!found) {
      int kind = 0;
      char searched[ws::kPathSize];
      int from_cache = 0;
      if (nt_get_drive_type(root.c_str(), &kind) == 0 &&
          (kind == NT_DRIVE_FIXED || kind == NT_DRIVE_REMOVABLE) &&
          ws_find_ws_root(root.c_str(), searched, sizeof searched, &from_cache)) {
        root = searched;
        (void)ws_register_ngpath(searched, 1);
        found = true;
      }
    }
    if (!found) return 0;
    *in_ws = 1;
    if (root_wanted) {
      // *in_ws is already 1 here, so a caller with too small a buffer still learns the answer
      // along with the error.
      if (root.size() >= root_size) return kErrBufferOverflow;
      std::memcpy(root_out, root.c_str(), root.size() + 1);
      root_wanted = false;
    }
    if (ws_out == nullptr) return 0;
  }
  ws_handle_t *w = nullptr;
  *in_ws = 0;
  // The handle has the last word: if it cannot be had, the answer is "no" with result 0, even
  // after a registry match.
  if (ws_get_handle(pname, 0, &w) != 0) return 0;
  *in_ws = 1;
  if (root_wanted) {
    const char *r = ws_get_pname(w);
    if (std::strlen(r) >= root_size) {
      // Released before the error return; *ws_out is still null, so the caller has nothing to
      // free.
      ws_free_handle(&w);
      return kErrBufferOverflow;
    }
    std::strcpy(root_out, r);
  }
  // Ownership passes to a caller who asked for the handle; otherwise it has served its purpose and
  // is released.
  if (ws_out != nullptr)
    *ws_out = w;
  else
    ws_free_handle(&w);
  return 0;
}

// Returns 1 or 0, not a status. The outputs are cleared first, and the uuid is stored at the very
// end, so a result of 0 leaves it null.
int ws_get_view_by_ws_root(const char *root, tbs_uuid_t *view_uuid_out, size_t tag_size,
                           char *tag_out) {
  ws::trace_called(kRgyFacility, "ws_get_view_by_ws_root");
  if (view_uuid_out != nullptr) *view_uuid_out = TBS_UUID_NULL;
  if (tag_out != nullptr && tag_size > 0) tag_out[0] = '\0';
  int is_root = 0;
  if (ws_is_ws_root(root, &is_root) != 0 || !is_root) return 0;
  ws_handle_t *w = nullptr;
  if (ws_get_handle(root, 1, &w) != 0) return 0;
  // Copied by value before the handle it was obtained from is released.
  const tbs_uuid_t uuid = *ws_get_view_uuid(w);
  ws_free_handle(&w);
  char *region = nullptr;
  if (rgy_get_default_region(&region) != 0) return 0;
  rgy_cursor_t *cursor = nullptr;
  rgy_entry_t *entry = nullptr;
  int32_t count = 0;
  tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID,
                                         &uuid, &cursor, 1, &entry, &count);
  bool ok = false;
  if (st == 0 && count > 0 && entry != nullptr) {
    const char *tag = nullptr;
    if (rgy_getstring_from_entry_const(entry, RGY_ITEM_TAG, &tag) == 0 && tag != nullptr) {
      ok = true;
      if (tag_out != nullptr) {
        // A tag that does not fit, terminator included, turns the whole lookup into 0 instead of
        // being cut short.
        if (std::strlen(tag) < tag_size)
          std::strcpy(tag_out, tag);
        else
          ok = false;
      }
    }
    (void)rgy_delete_entry(&entry);
  }
  // Closed whatever the search returned, since a cursor may exist even when no entry was found.
  if (cursor != nullptr) (void)rgy_close_cursor(&cursor);
  if (ok && view_uuid_out != nullptr) *view_uuid_out = uuid;
  return ok ? 1 : 0;
}

// With nothing registered the result is 0 and the list null. Otherwise the caller frees the list
// with ws_free_ws_list() and the same count.
int32_t ws_get_ws_list(int *count, char ***list_out) {
  ws::trace_called(kRgyFacility, "ws_get_ws_list");
  *count = 0;
  *list_out = nullptr;
  std::vector<Value> values;
  const int32_t rc = read_values(&values);
  if (rc != 0) return rc;
  if (values.empty()) return 0;
  char **list = static_cast<char **>(std::calloc(values.size(), sizeof(char *)));
  if (list == nullptr) return kErrNoMemory;
  for (size_t i = 0; i < values.size(); ++i) {
    // The user's own spelling is preferred. The name stands in when the data is empty, as it is
    // for a root made of separators alone.
    list[i] = heap_copy(values[i].data.empty() ? values[i].name : values[i].data);
    if (list[i] == nullptr) {
      // Entries 0 to i-1 are filled, so passing i frees exactly those and then the array.
      ws_free_ws_list(int(i), list);
      return kErrNoMemory;
    }
  }
  *count = int(values.size());
  *list_out = list;
  return 0;
}

void ws_free_ws_list(int count, char **list) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

int32_t ws_get_registered_list(ws_registered_list_t **list_out) {
  ws::trace_called(kRgyFacility, "ws_get_registered_list");
  *list_out = nullptr;
  // Zeroed memory means count 0 and null arrays, which lets ws_free_registered_list() take a
  // half-built list.
  auto *list = static_cast<ws_registered_list_t *>(std::calloc(1, sizeof(ws_registered_list_t)));
  if (list == nullptr) return kErrNoMemory;
  const std::string *path = key_path();
  if (path == nullptr) {
    std::free(list);
    return kErrBufferOverflow;
  }
  HKEY key = nullptr;
  // The key is opened just to learn whether it exists; a missing one gives an empty list without
  // looking at drives.
  int32_t rc = ntregy_get_handle(NT_HKEY_CURRENT_USER, path->c_str(), NT_KEY_READ, &key);
  if (rc == kErrNotFound) {
    *list_out = list;
    return 0;
  }
  if (rc != 0) {
    std::free(list);
    return rc;
  }
  (void)ntregy_close_key(key);
  // The drive roots of the machine, in the 256-byte list form.
  char drives[256];
  size_t used = 0;
  const uint32_t mask = host_logical_drives();
  for (int d = 0; d < 26; ++d) {
    if ((mask & (1u << d)) == 0) continue;
    // Each drive takes four bytes, as "C:\" and its terminator, and one more must remain for the
    // end mark. All 26 need 105.
    if (used + 4 + 1 > sizeof drives - 1) {
      std::free(list);
      return kErrBufferOverflow;
    }
    drives[used++] = char('A' + d);
    drives[used++] = ':';
    drives[used++] = '\\';
    drives[used++] = '\0';
  }
  // The empty string after the last entry ends the walk below.
  drives[used] = '\0';
  // Slot 0 is A and slot 25 is Z. Absent drives keep an empty string, which the comparison further
  // down skips.
  std::vector<std::string> drive_canon(26);
  for (const char *d = drives; *d != '\0'; d += std::strlen(d) + 1) {
    bool ok = false;
    std::string c = canonical(d, &ok);
    drive_canon[size_t(std::toupper(static_cast<unsigned char>(d[0])) - 'A')] = lower(c);
  }
  std::vector<Value> values;
  rc = read_values(&values);
  if (rc != 0) {
    std::free(list);
    return rc;
  }
  const size_t n = values.size();
  // One extra element keeps the request above zero, since calloc(0) may return null and would look
  // like exhausted memory.
  list->tags = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
  list->view_uuids = static_cast<tbs_uuid_t *>(std::calloc(n + 1, sizeof(tbs_uuid_t)));
  list->pnames = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
  if (list->tags == nullptr || list->view_uuids == nullptr || list->pnames == nullptr) {
    ws_free_registered_list(list);
    return kErrNoMemory;
  }
  for (size_t i = 0; i < n; ++i) {
    const Value &v = values[i];
    const std::string lname = lower(v.name);
    const std::string host = unc_host(v.name);
    // For a root on another host the ping comes first, so files on a host that does not answer are
    // not touched. A local pathname has an empty host and passes at once.
    const bool reachable = host.empty() || fileutl_is_localhost(host.c_str()) ||
                           ntx_ping_host(host.c_str());
    char tag[256] = "";
    tbs_uuid_t uuid{};
    std::string shown = v.name;
    if (reachable && ws_get_view_by_ws_root(v.name.c_str(), &uuid, sizeof tag, tag)) {
      list->tags[i] = heap_copy(tag);
      list->view_uuids[i] = uuid;
      bool drive = false;
      // A root that is the whole of a drive is shown by its letter, such as "Z:". The first letter
      // in alphabetical order wins.
      for (int d = 0; d < 26 && !drive; ++d) {
        if (drive_canon[size_t(d)].empty() || !equal_seps(drive_canon[size_t(d)], lname))
          continue;
        shown = std::string(1, char('A' + d)) + ":";
        drive = true;
      }
      if (!drive) {
        bool ok = false;
        // The user's spelling is shown only while it still expands to the registered name. If its
        // drive letter now leads elsewhere, the registered name is shown.
        const std::string dc = canonical(v.data.c_str(), &ok);
        if (ok && equal_seps(lower(dc), lname)) shown = v.data;
      }
      if (list->tags[i] == nullptr) {
        // Entry i has no tag and no pathname yet, so freeing the entries before it is enough.
        list->count = int(i);
        ws_free_registered_list(list);
        return kErrNoMemory;
      }
    }
    list->pnames[i] = heap_copy(shown);
    if (list->pnames[i] == nullptr) {
      // Entry i may already own its tag, so it is counted in; its null pathname is harmless to
      // free().
      list->count = int(i + 1);
      ws_free_registered_list(list);
      return kErrNoMemory;
    }
  }
  list->count = int(n);
  *list_out = list;
  return 0;
}

// The count must cover each filled entry before this is called; the error paths above set it for
// that reason.
void ws_free_registered_list(ws_registered_list_t *list) {
  if (list == nullptr) return;
  const int n = list->count;
  if (list->tags != nullptr)
    for (int i = 0; i < n; ++i) std::free(list->tags[i]);
  if (list->pnames != nullptr)
    for (int i = 0; i < n; ++i) std::free(list->pnames[i]);
  std::free(list->tags);
  std::free(list->view_uuids);
  std::free(list->pnames);
  std::free(list);
}

int ws_get_view_by_uuid(const tbs_uuid_t *view_uuid, size_t pname_size, char *pname_out,
                        size_t tag_size, char *tag_out) {
  ws::trace_called(kRgyFacility, "ws_get_view_by_uuid");
  ws_registered_list_t *list = nullptr;
  if (ws_get_registered_list(&list) != 0 || list == nullptr) return 0;
  int found = 0;
  for (int i = 0; i < list->count && !found; ++i) {
    // A null uuid is never looked up, so it cannot pick out an entry that has no view.
    if (!tbs_uuid_eq(&list->view_uuids[i], view_uuid) ||
        tbs_uuid_eq(view_uuid, &TBS_UUID_NULL))
      continue;
    const char *p = list->pnames[i];
    const char *t = list->tags[i] != nullptr ? list->tags[i] : "";
    // pname_out is required and tag_out optional. Both sizes are checked before either is written,
    // so a failure leaves both buffers untouched.
    if (pname_out == nullptr || std::strlen(p) >= pname_size) break;
    if (tag_out != nullptr && std::strlen(t) >= tag_size) break;
    std::strcpy(pname_out, p);
    if (tag_out != nullptr) std::strcpy(tag_out, t);
    found = 1;
  }
  // p and t point into the list, so it is released after the copies.
  ws_free_registered_list(list);
  return found;
}

}  // extern "C"
