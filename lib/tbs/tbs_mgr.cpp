// Type managers: where the program of (manager, operation) is found (the registry, the map
// file of the managers directory, then the directory itself), running it, and the list of the
// installed managers.
//
// Manager and operation names come from element types stored in VOBs and end up in a registry
// key and in the pathname of a program that is run, so only plain names are accepted.
#include "tbs/tbs_mgr.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/sysutl_run.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs_msgs.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kMapLineSize = 3072;
constexpr size_t kListFirst = 50;
constexpr char kTypeManagers[] = "TypeManagers";
constexpr char kWholeCopy[] = "whole_copy";
constexpr const char *kBuiltIn[] = {"create_element",   "create_branch",
                                    "create_version",   "create_version64",
                                    "construct_version", "delete_branches_versions",
                                    "get_cont_info"};

// Takes "text_file" or "mgr.1" and refuses "a\b", "c:" and "a b". The dot is allowed inside a
// name, so "." and ".." have to be refused as whole names. The ranges are spelled out, so the
// locale has no say.
bool plain_name(const char *name) {
  if (name == nullptr || *name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  for (const char *p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// `line` is the caller's __LINE__, so that the log points at the check that failed and not at this
// helper.
tbs_status_t too_small(int line) {
  tbs_log_int_error("tbs", _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_STRING_BUFFER_TOO_SMALL,
                    __FILE__, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

std::string managers_key() {
  return std::string(ntregy_get_common_key()) + "\\" + kTypeManagers;
}

std::string mgrs_dir() {
  char buf[TBS_PATH_SIZE];
  return tbs_product_mgrs_dir(buf, nullptr);
}

// A registry value's text in the local machine's hive.
bool reg_text(const std::string &key, const char *value, std::string *out) {
  // `size` goes in as the room in the buffer and is used afterwards to place the NUL, as registry
  // text need not end in one. The index is capped at the last byte. On failure *out is left alone.
  char buf[kPathSize];
  uint32_t size = sizeof buf;
  if (ntregy_get_value(NT_HKEY_LOCAL_MACHINE, key.c_str(), value, buf, &size, nullptr) != 0)
    return false;
  buf[std::min<size_t>(size, sizeof buf - 1)] = '\0';
  *out = buf;
  return true;
}

std::string trim(const char *text) {
  const char *b = text;
  while (*b == ' ' || *b == '\t') ++b;
  // The end moves back no further than `b`, so a text of blanks only gives an empty string.
  const char *e = b + strlen(b);
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  return std::string(b, size_t(e - b));
}

// Reads the map file line by line; fn(manager, operation, reference) for each valid line,
// stopping when it returns true.  false when the file cannot be opened.
template <class Fn>
bool read_map(Fn &&fn) {
  std::string path = mgrs_dir() + "\\map";
  FILE *f = unix_nt_fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  try {
    std::vector<char> line(kMapLineSize);
    // Each width in the sscanf format is one less than its array, which leaves room for the NUL.
    char mgr[256], op[256], ref[1024];
    while (fgets(line.data(), int(line.size()), f) != nullptr) {
      if (line[0] == '#') continue;
      // The third field takes the rest of the line, so a program's pathname may contain blanks: "m
      // op C:\my tools\x.exe" gives "C:\my tools\x.exe". Lines with fewer than three fields are
      // skipped.
      if (sscanf(line.data(), "%255s %255s %1023[^\n]", mgr, op, ref) != 3) continue;
      std::string program = trim(ref);
      if (program.empty()) continue;
      if (fn(mgr, op, program)) break;
    }
  } catch (...) {
    fclose(f);
    throw;
  }
  fclose(f);
  return true;
}

// The pathname of a program reference of the registry or the map file.
std::string resolve_reference(const std::string &ref) {
  // A reference may name a registry value instead of a file. In "HKLM\Soft\Tools\Edit" the first
  // and last backslash are at 4 and 15, so the key is "Soft\Tools" and the value "Edit". The text
  // found there is returned as it is and not resolved again.
  for (const char *prefix : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"}) {
    if (ref.compare(0, strlen(prefix), prefix) != 0) continue;
    size_t first = ref.find('\\');
    size_t last = ref.rfind('\\');
    std::string value;
    if (last != first &&
        reg_text(ref.substr(first + 1, last - first - 1), ref.substr(last + 1).c_str(), &value))
      return value;
    break;
  }
  if (fileutl_is_drive_style(ref.c_str()) || fileutl_is_unc_pn(ref.c_str())) return ref;
  // Anything that is neither a drive-style nor a UNC pathname counts as relative to the managers
  // directory.
  return mgrs_dir() + "\\" + ref;
}

// Only works out a pathname; whether the program exists is left to the callers, which test it with
// unix_nt_access.
tbs_status_t find_program(const char *mgr, const char *op, std::string *out) {
  std::string key = managers_key() + "\\" + mgr;
  if (key.size() >= kPathSize) return too_small(__LINE__);
  std::string ref;
  bool found = reg_text(key, op, &ref);
  if (!found) {
    // The first line that matches wins. The result of read_map is not needed: a map file that
    // cannot be opened leaves `found` false, just like one without a match.
    read_map([&](const char *m, const char *o, const std::string &program) {
      if (strcmp(m, mgr) != 0 || strcmp(o, op) != 0) return false;
      ref = program;
      found = true;
      return true;
    });
  }
  // Without an entry the pathname follows from the names: manager "m" and operation "op" give m\op
  // below the managers directory.
  std::string path = found ? resolve_reference(ref) : mgrs_dir() + "\\" + mgr + "\\" + op;
  if (path.size() >= kPathSize) return too_small(__LINE__);
  *out = std::move(path);
  return 0;
}

// Operations of whole_copy that count as supported without a program. tbs_mgr_invoke_op does not
// consult this list and looks for a program even for these.
bool built_in(const char *mgr, const char *op) {
  if (strcmp(mgr, kWholeCopy) != 0) return false;
  for (const char *b : kBuiltIn)
    if (strcmp(b, op) == 0) return true;
  return false;
}

// Keeps the order in which names were first found. The comparison is exact, so names that differ
// in case are both listed.
void add_unique(std::vector<std::string> *names, const std::string &name) {
  for (const std::string &n : *names)
    if (n == name) return;
  // Room grows to at least 50 names and doubles after that.
  if (names->size() == names->capacity())
    names->reserve(std::max(kListFirst, names->capacity() * 2));
  names->push_back(name);
}

// Subkeys of the managers key that hold at least one value.
void list_registry(std::vector<std::string> *names) {
  std::string key_name = managers_key();
  HKEY key = nullptr;
  // A missing or unreadable managers key is no error; the list then comes from the other two
  // sources.
  if (ntregy_get_handle(NT_HKEY_LOCAL_MACHINE, key_name.c_str(), NT_KEY_READ, &key) != 0) return;
  for (uint32_t i = 0;; ++i) {
    char name[257];
    uint32_t len = sizeof name;
    int32_t rc = ntregy_enum_subkeys(key, i, name, &len);
    // Code 259 ends the walk without a message. Other nonzero codes give a warning and also end
    // it, and the names found so far stay.
    if (rc == 259) break;
    if (rc != 0) {
      imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(),
                 tbs::TBS_CMSG_OPERATION_FAILED_WITH, "ntregy_enum_subkeys", key_name.c_str(),
                 imsg_strerror(host_dosmaperr(uint32_t(rc))));
      break;
    }
    HKEY sub = nullptr;
    std::string sub_name = key_name + "\\" + name;
    if (ntregy_get_handle(NT_HKEY_LOCAL_MACHINE, sub_name.c_str(), NT_KEY_READ, &sub) != 0)
      continue;
    char value[257];
    uint32_t value_len = sizeof value;
    int32_t vr = ntregy_enum_value(sub, 0, value, &value_len, nullptr, nullptr, nullptr);
    ntregy_close_key(sub);
    // 234 counts as a value found just like 0, since only the presence of one matters here and not
    // its name.
    if (vr == 0 || vr == 234) add_unique(names, name);
  }
  ntregy_close_key(key);
}

tbs_status_t list_directory(std::vector<std::string> *names) {
  std::string dir = mgrs_dir();
  fileutl_dir_t *d = fileutl_opendir(dir.c_str());
  if (d == nullptr) {
    // Saved at once, because the message calls below may change errno.
    int err = errno;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(),
               tbs::TBS_CMSG_UNABLE_TO_OPEN_DIRECTORY, dir.c_str(), imsg_strerror(err));
    return err;
  }
  tbs_status_t status = 0;
  try {
    while (fileutl_dirent_t *e = fileutl_readdir(d, 0)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string path = dir + "\\" + e->d_name;
      // One entry with too long a pathname, or one that cannot be read, ends the listing and fails
      // it as a whole, unlike an error in the registry.
      if (path.size() >= kPathSize) {
        status = too_small(__LINE__);
        break;
      }
      struct stat st;
      if (fileutl_stat(path.c_str(), 0, &st) != 0) {
        int err = errno;
        imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_UNABLE_TO_ACCESS,
                   path.c_str(), imsg_strerror(err));
        status = err;
        break;
      }
      // Each manager has a directory of its own, so plain files such as the map are passed over.
      if (S_ISDIR(st.st_mode)) add_unique(names, e->d_name);
    }
  } catch (...) {
    fileutl_closedir(d);
    throw;
  }
  fileutl_closedir(d);
  return status;
}

}  // namespace

// argv[0] is a slot the caller leaves free; the arguments start at argv[1]. *exit_status is
// written only when the program was run, and a nonzero exit of the program still makes this call
// return 0.
tbs_status_t tbs_mgr_invoke_op(const char *mgr, const char *op, char **argv, int *exit_status) {
  if (!plain_name(mgr) || !plain_name(op)) return TBS_ST_ERROR;
  std::string path;
  tbs_status_t st;
  try {
    st = find_program(mgr, op, &path);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  // Mode 0 asks only whether the file exists. Testing first gives a message that names the
  // operation and the manager.
  if (unix_nt_access(path.c_str(), 0) != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(),
               tbs::TBS_MSG_OPERATION_UNAVAILABLE_FOR_MANAGER, op, mgr);
    imsg_print(IMSG_KIND_ERROR_PLAIN, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_OPERATION_PATHNAME_WAS,
               path.c_str());
    return TBS_ST_ERROR;
  }
  argv[0] = const_cast<char *>(op);
  int err = 0;
  int status = sysutl_invokev_redirect(path.c_str(), argv, &err);
  // The slot is emptied again so that the caller's array does not keep a pointer to `op`.
  argv[0] = nullptr;
  // A negative result means the program could not be run, with the reason in `err`; other values
  // are its exit status.
  if (status < 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(),
               tbs::TBS_MSG_UNABLE_TO_INVOKE_OPERATION_FOR, op, mgr, imsg_strerror(err));
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_OPERATION_PATHNAME_WAS,
               path.c_str());
    return TBS_ST_ERROR;
  }
  *exit_status = status;
  return 0;
}

tbs_status_t tbs_mgr_is_supported_op(const char *mgr, const char *op, int *supported) {
  *supported = 0;
  if (!plain_name(mgr) || !plain_name(op)) return TBS_ST_ERROR;
  // Answered before the registry and the map file are read.
  if (built_in(mgr, op)) {
    *supported = 1;
    return 0;
  }
  std::string path;
  tbs_status_t st;
  try {
    st = find_program(mgr, op, &path);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
  if (st != 0) return st;
  *supported = unix_nt_access(path.c_str(), 0) == 0;
  return 0;
}

tbs_status_t tbs_mgr_supports_large_versions(const char *mgr, int *supported) {
  // For whole_copy this is 1 through the built-in list; another manager needs a program for
  // create_version64.
  return tbs_mgr_is_supported_op(mgr, "create_version64", supported);
}

// Gathers names from the registry, then the map, then the directory, each name once. *count and
// *names are set only on success, and the list has to be released with tbs_mgr_free_mgr_list.
tbs_status_t tbs_mgr_get_mgr_list(stg_area_t area, int *count, char ***names) {
  std::vector<std::string> found;
  tbs_status_t status;
  try {
    found.reserve(kListFirst);
    list_registry(&found);
    read_map([&](const char *m, const char *, const std::string &) {
      add_unique(&found, m);
      // Returning false makes read_map go on to the last line.
      return false;
    });
    status = list_directory(&found);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
  if (status != 0) return status;
  // The array keeps its names' area in the slot before the first name, for the free.
  auto **block = static_cast<char **>(stg_malloc((found.size() + 2) * sizeof(char *)));
  if (block == nullptr) return TBS_ST_ERROR;
  // For three names the block has five slots: the area, the names and a closing NULL. The caller
  // gets the address of the second slot.
  block[0] = reinterpret_cast<char *>(area);
  char **array = block + 1;
  for (size_t i = 0; i < found.size(); ++i) {
    array[i] = area == STG_AREA_HEAP ? stg_strdup(found[i].c_str())
                                     : stg_area_strdup(area, found[i].c_str());
    if (array[i] == nullptr) {
      // Copies on the heap are freed one by one; copies in another area stay there until that area
      // goes.
      if (area == STG_AREA_HEAP)
        for (size_t k = 0; k < i; ++k) stg_free(array[k]);
      stg_free(block);
      return TBS_ST_ERROR;
    }
  }
  array[found.size()] = nullptr;
  *count = int(found.size());
  *names = array;
  return 0;
}

// Takes the pointer and the count exactly as tbs_mgr_get_mgr_list gave them, since it steps back
// one slot to find the block. Both are reset, so a second call does nothing.
tbs_status_t tbs_mgr_free_mgr_list(int *count, char ***names) {
  if (*names != nullptr) {
    char **block = *names - 1;
    // The area itself must still be valid only for its own sake: just its handle is compared here,
    // to decide whether the names are freed singly.
    if (reinterpret_cast<stg_area_t>(block[0]) == STG_AREA_HEAP)
      for (int i = 0; i < *count; ++i) stg_free((*names)[i]);
    stg_free(block);
  }
  *count = 0;
  *names = nullptr;
  return 0;
}
