// Registry access: the generic calls, the product parameter table, the file-system driver's
// parameters, and the per-user lists and application values.
#include "nt/ntregy.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/host_reg.h"

namespace {

// ---- tables ----

constexpr uint32_t SZ = NT_REG_SZ;
constexpr uint32_t NUM = NT_REG_DWORD;

// The product parameters of nt/ntregy.h's list; the numbers it leaves out have no row.
struct ParamRow {
  int number;
  // Each row pairs a public parameter number with the value name, root and type used to reach it.
  ntregy_param_t param;
};

// The root and type columns are pasted onto prefixes, so CURRENT_USER in the list becomes
// NT_HKEY_CURRENT_USER. The id column is not used here.
#define PARAM_ROW(id, number, name, root, type) {number, {name, NT_HKEY_##root, NT_REG_##type}},
// Rows stand in list order and the numbers may have gaps, so a row is found through param_row and
// not by indexing with the number.
const ParamRow kParams[] = {NTREGY_PARAMS(PARAM_ROW)};
#undef PARAM_ROW

// The driver's parameters: name, type, default, and whether an installation writes the default.
struct DezoRow {
  ntregy_dezo_param_t param;
  // ntregy_should_install_default_dezo_param reads this flag for indexes 0 to 51 and answers 1
  // above that without looking here.
  bool install;
};

// The position of a row is its public index, so rows must keep their order and new ones go at the
// end; one inserted in the middle would shift the meaning of each later index. A text row fills
// the third column and a number row the fourth.
const DezoRow kDezo[NTREGY_DEZO_COUNT] = {
    {{"acenabled", NUM, nullptr, 1}, false},                      // 0
    {{"auditbufsiz", NUM, nullptr, 16384}, true},                 // 1
    {{"cowbufsiz", NUM, nullptr, 4096}, true},                    // 2
    {{"ctoenabled", NUM, nullptr, 1}, false},                     // 3
    {{"cvpfreemax", NUM, nullptr, 0}, false},                     // 4
    {{"dncdirmax", NUM, nullptr, 0}, false},                      // 5
    {{"dncenabled", NUM, nullptr, 1}, false},                     // 6
    {{"dncnoentenabled", NUM, nullptr, 1}, false},                // 7
    {{"dncnoentmax", NUM, nullptr, 0}, false},                    // 8
    {{"dncregmax", NUM, nullptr, 0}, false},                      // 9
    {{"duplsearchmax", NUM, nullptr, 40}, true},                  // 10
    {{"idleview_timeout", NUM, nullptr, 300}, true},              // 11
    {{"largeinit", NUM, nullptr, 1}, true},                       // 12
    {{"major", NUM, nullptr, 200}, true},                         // 13
    {{"max_rpcdelay", NUM, nullptr, 30}, true},                   // 14
    {{"mnmax", NUM, nullptr, 0}, false},                          // 15
    {{"rebind_dir_enable", NUM, nullptr, 1}, true},               // 16
    {{"rebind_view_enable", NUM, nullptr, 1}, false},             // 17
    {{"rlenabled", NUM, nullptr, 1}, false},                      // 18
    {{"rvcenabled", NUM, nullptr, 1}, false},                     // 19
    {{"vobfreemax", NUM, nullptr, 0}, false},                     // 20
    {{"xnsuffix", SZ, "@@", 0}, false},                           // 21
    {{"logdir", SZ, "\\DosDevices\\C:\\dezologs", 0}, true},      // 22
    {{"ciflag", NUM, nullptr, 1}, true},                          // 23
    {{"brokdwkp", NUM, nullptr, 371}, true},                      // 24
    {{"drive", SZ, "M", 0}, true},                                // 25
    {{"logonaction", NUM, nullptr, 0}, true},                     // 26
    {{"rpccache", NUM, nullptr, 0}, false},                       // 27
    {{"view_netname", SZ, "view", 0}, true},                      // 28
    {{"ulogdir", SZ, "C:\\dezologs", 0}, true},                   // 29
    {{"viewtagdiropt", NUM, nullptr, 1}, true},                   // 30
    {{"qlcredscantime", NUM, nullptr, 60}, true},                 // 31
    {{"rddirblocks", NUM, nullptr, 0}, false},                    // 32
    {{"view_rebind_timeout", NUM, nullptr, 7200}, true},          // 33
    {{"vobfreemin", NUM, nullptr, 0}, false},                     // 34
    {{"age_cvp_time_sec", NUM, nullptr, 172800}, false},          // 35
    {{"cvpfreemin", NUM, nullptr, 0}, false},                     // 36
    {{"vobhashtab_sz", NUM, nullptr, 0}, false},                  // 37
    {{"cvphashtab_sz", NUM, nullptr, 0}, false},                  // 38
    {{"dnchashtab_sz", NUM, nullptr, 0}, false},                  // 39
    {{"threadhashtab_sz", NUM, nullptr, 0}, false},               // 40
    {{"prochashtab_sz", NUM, nullptr, 0}, false},                 // 41
    {{"otherhashtab_sz", NUM, nullptr, 0}, true},                 // 42
    {{"vobfreehashtab_sz", NUM, nullptr, 0}, true},               // 43
    {{"logbuffer_sz", NUM, nullptr, 100}, true},                  // 44
    {{"logbuffer_write_sz", NUM, nullptr, 40}, true},             // 45
    {{"Tot_Allocation_kunits", NUM, nullptr, 160000}, true},      // 46
    {{"Avail_Allocation_kunits", NUM, nullptr, 100000}, true},    // 47
    {{"ctxt_atime_refresh", NUM, nullptr, 3600}, false},          // 48
    {{"MiniFilterMask", NUM, nullptr, 0}, true},                  // 49
    {{"DezoViewAttachMup", NUM, nullptr, 0}, true},               // 50
    {{"rdcenabled", NUM, nullptr, 1}, false},                     // 51
    {{"HistoryModeSuffix", SZ, "@@", 0}, true},                   // 52
    {{"LeakFinder", NUM, nullptr, 0}, true},                      // 53
    {{"drive_au", SZ, "R", 0}, true},                             // 54
    {{"rview_netname", SZ, "rview", 0}, true},                    // 55
    {{"max_lpcdelay", NUM, nullptr, 10}, true},                   // 56
};

const char kDezoParameters[] = "\\SYSTEM\\CurrentControlSet\\Services\\dezo\\Parameters";
// Read by ntregy_get_installed_dezo_param. dezo_write stores under Parameters, so changing a
// parameter leaves the values here alone.
const char kDezoInstallParameters[] =
    "\\SYSTEM\\CurrentControlSet\\Services\\dezo\\InstallParameters";

// The built-in names the product key is made of.
constexpr char kSoftware[] = "\\Software";
constexpr char kMaker[] = "Orvex";
constexpr char kProduct[] = "Quillon";
constexpr char kVersion[] = "CurrentVersion";

// The product key, built when the library is compiled, so that reading it can never fail.  The
// product and version parts are left out when empty.
constexpr auto kCommonKey = [] {
  // The four sizeof values each count a NUL, which pays for the three separators and the final
  // terminator: 10 + 6 + 8 + 15 = 39 bytes for a key of 38 characters. The zero fill supplies the
  // terminator, as put copies none.
  std::array<char, sizeof kSoftware + sizeof kMaker + sizeof kProduct + sizeof kVersion> key{};
  size_t n = 0;
  auto put = [&](const char *text) {
    while (*text) key[n++] = *text++;
  };
  put(kSoftware);
  put("\\");
  put(kMaker);
  if (*kProduct) {
    put("\\");
    put(kProduct);
    // Nested under the product, so a version can't end up directly below the maker.
    if (*kVersion) {
      put("\\");
      put(kVersion);
    }
  }
  return key;
}();

// Each per-user list is handled in a buffer of this size.
constexpr size_t kListBuf = 8192;
// Longest list text in bytes, 8191, which leaves one byte of the buffer for the terminator.
constexpr size_t kListMax = kListBuf - 1;
// Answer when a persistent VOB would make its list too long.
constexpr int32_t kListFull = NT_ERROR_BUFFER_OVERFLOW;
// A stored geometry is read in at most this many bytes.
constexpr uint32_t kGeometryBuf = 50;

// The product name record, kept for callers that ask for it.
constexpr size_t kNameBuf = 64;
// These three are separate from kMaker, kProduct and kVersion. ntregy_set_product_type changes
// them, but the product key is fixed when compiled and does not follow.
char g_maker[kNameBuf] = "Orvex";
char g_product[kNameBuf] = "Quillon";
char g_version[kNameBuf] = "CurrentVersion";

// ---- helpers ----

const char *skip_backslashes(const char *path) {
  while (*path == '\\') ++path;
  // The result points into the caller's text. "\Software" gives "Software", and a text of nothing
  // but backslashes gives the empty string.
  return path;
}

// Cuts at 63 bytes so that the terminator fits; dst must have kNameBuf bytes.
void copy_name(char *dst, const char *src) {
  size_t n = std::strlen(src);
  if (n > kNameBuf - 1) n = kNameBuf - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Bytes of a multi-string: each text's length + 1, plus 1 for the final NUL; 0 for an empty list.
uint32_t multi_size(const char *p) {
  // The data must end with an empty text, since that is what stops the walk. "a", "bc" and the
  // final NUL count 2 + 3 + 1 = 6 bytes.
  if (!*p) return 0;
  size_t total = 0;
  while (*p) {
    size_t n = std::strlen(p) + 1;
    total += n;
    p += n;
  }
  return uint32_t(total + 1);
}

// The byte count of data of `type`, or false for a type that has no rule.
bool data_size(uint32_t type, const void *data, uint32_t *size) {
  // Sizes come from the data itself, so texts must be terminated and a number must have 4 readable
  // bytes. The text "view" gives 5.
  switch (type) {
    case NT_REG_SZ:
    case NT_REG_EXPAND_SZ: *size = uint32_t(std::strlen(static_cast<const char *>(data)) + 1); return true;
    case NT_REG_DWORD:
    case NT_REG_DWORD_BIG_ENDIAN: *size = 4; return true;
    case NT_REG_MULTI_SZ: *size = multi_size(static_cast<const char *>(data)); return true;
    default: return false;
  }
}

// Linear search; a number without a row gives nullptr, which the get, set and delete calls answer
// with ERROR_INVALID_PARAMETER.
const ntregy_param_t *param_row(int number) {
  for (const ParamRow &row : kParams)
    if (row.number == number) return &row.param;
  return nullptr;
}

const ntregy_dezo_param_t *dezo_row(int index) {
  // Both ends are checked because callers pass the index through as they received it.
  if (index < 0 || index >= NTREGY_DEZO_COUNT) return nullptr;
  return &kDezo[index].param;
}

// An open key, closed on scope exit unless release() hands it on.  Closing a predefined root
// does nothing, so a guard may hold one.
class KeyGuard {
 public:
  KeyGuard() = default;
  ~KeyGuard() {
    if (key_) host_reg_close_key(key_);
  }
  // Two guards holding one handle would close it twice, so copying is ruled out.
  KeyGuard(const KeyGuard &) = delete;
  KeyGuard &operator=(const KeyGuard &) = delete;
  // Where an opening call stores the key; the guard must be empty.
  HKEY *out() { return &key_; }
  HKEY get() const { return key_; }
  // Empties the guard, so the destructor leaves the handle open and the caller has to close it.
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }

 private:
  HKEY key_ = nullptr;
};

// The root of `machine` (this machine's own root when NULL), closed on scope exit when remote.
class Root {
 public:
  // When the connection fails, key_ still holds this machine's root. Callers must therefore test
  // error() before using key(), or a request meant for another machine would act on this one.
  Root(HKEY root, const char *machine) : key_(root) {
    if (machine) {
      err_ = int32_t(host_reg_connect(machine, root, remote_.out()));
      if (err_ == 0) key_ = remote_.get();
    }
  }
  int32_t error() const { return err_; }
  HKEY key() const { return key_; }

 private:
  KeyGuard remote_;
  HKEY key_;
  int32_t err_ = 0;
};

// size is a copy, so the length found or needed does not get back to the caller; a short buffer
// shows only as the error code.
int32_t read_value(HKEY root, const char *path, const char *name, void *buf, uint32_t size) {
  return ntregy_get_value(root, path, name, buf, &size, nullptr);
}

// Passing no key pointer makes ntregy_create_value close the key it opened.
int32_t write_value(HKEY root, const char *path, const char *name, const void *data,
                    uint32_t size, uint32_t type) {
  return ntregy_create_value(root, path, name, data, size, type, nullptr);
}

// Reads value `name` of `key` into buf; a multi-string gets one more NUL after the bytes read,
// inside the caller's *size bytes, and a short answer asks for room for it too.
int32_t query_into(HKEY key, const char *name, void *buf, uint32_t *size) {
  uint32_t type = NT_REG_NONE;
  uint32_t need = 0;
  // The first query passes no buffer: it learns the type and the stored size, which decide whether
  // a terminator has to be reserved.
  if (uint32_t e = host_reg_query_value(key, name, &type, nullptr, &need)) return int32_t(e);
  // Other types are read straight into buf with nothing added, so readers of text such as
  // read_list keep a zero byte of their own behind the buffer.
  if (type != NT_REG_MULTI_SZ) return int32_t(host_reg_query_value(key, name, &type, buf, size));
  // Zero is tested first because *size - 1 would wrap around. With 6 bytes stored, a *size of 6
  // fails and comes back as 7, while 7 is enough.
  if (*size == 0 || *size - 1 < need) {
    *size = need + 1;
    return NT_ERROR_MORE_DATA;
  }
  // One byte is held back from the host, which keeps the write at buf[got] inside the caller's
  // buffer. The size reported on success leaves that added NUL out.
  uint32_t got = *size - 1;
  uint32_t e = host_reg_query_value(key, name, &type, buf, &got);
  if (e == NT_ERROR_MORE_DATA) *size = got + 1;  // it grew between the two reads
  if (e) return int32_t(e);
  static_cast<char *>(buf)[got] = '\0';
  *size = got;
  return 0;
}

// For an app "x" this gives "\Software\Orvex\Quillon\CurrentVersion\x". Building the string can
// throw, so the callers do it inside no_throw.
std::string app_key(const char *app) {
  return std::string(ntregy_get_common_key()) + "\\" + app;
}

// Reads a per-user list into `list`; a missing list reads as empty when `missing_ok`.
int32_t read_list(int number, std::string *list, bool missing_ok) {
  char buf[kListBuf + 1];  // one more for a stored text that lacks its terminator
  // Zeroed beforehand so that a stored text without a terminator still ends right after its last
  // byte.
  std::memset(buf, 0, sizeof buf);
  // Offers kListBuf and not sizeof buf, so the extra last byte stays out of the read's reach. A
  // longer stored list fails here instead of being cut.
  int32_t e = ntregy_get_param(number, kListBuf, buf, nullptr);
  if (e == NT_ERROR_FILE_NOT_FOUND && missing_ok) {
    list->clear();
    return 0;
  }
  if (e) return e;
  buf[kListBuf] = '\0';
  list->assign(buf);
  return 0;
}

// An empty list is written as an empty value; the value itself is not deleted, so later reads
// still find it.
int32_t write_list(int number, const std::string &list) {
  return ntregy_set_param(number, list.c_str(), nullptr);
}

// Position of the first entry of the comma-separated list equal to `text`, or npos.
size_t find_entry(const std::string &list, std::string_view text) {
  // Compares whole entries, case included. Looking for "bc" in "a,bc,d" tests "a" at 0, then
  // matches at 2; looking for "b" finds nothing. The <= in the loop lets the empty entry after a
  // trailing comma be tested too.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (std::string_view(list).substr(start, end - start) == text) return start;
    // This was the last entry, as no comma followed it.
    if (end == list.size()) break;
    start = end + 1;
  }
  return std::string::npos;
}

// Removes the first entry equal to `text` from the list of parameter `number`.  The list is
// written back whether or not the entry was found.
int32_t remove_entry(int number, const char *text) {
  std::string list;
  // A missing list is an error here, so removing from a list that was never stored returns
  // ERROR_FILE_NOT_FOUND and creates nothing.
  if (int32_t e = read_list(number, &list, false)) return e;
  if (!list.empty()) {
    size_t at = find_entry(list, text);
    if (at != std::string::npos) {
      size_t len = std::strlen(text);
      // Exactly one comma must go along with the entry. From "a,b,c", removing "b" (at 2, length
      // 1) erases two characters and leaves "a,c"; removing "c" (at 4) cuts from 3 and leaves
      // "a,b". A sole entry has no comma before it, so at - 1 would wrap and the list is cleared
      // instead.
      if (at + len < list.size())
        list.erase(at, len + 1);  // entries follow: move them over it
      else if (at == 0)
        list.clear();
      else
        list.erase(at - 1);       // the last entry: cut at the comma before it
    }
  }
  return write_list(number, list);
}

// Runs f, turning a failure of the C++ run-time into ERROR_NOT_ENOUGH_MEMORY.
template <class F>
int32_t no_throw(F &&f) {
  // The status passes through the host call as uint32_t and is cast back. Every lambda that builds
  // a std::string runs under this, so that no exception leaves the library's functions.
  return int32_t(host_no_throw_status([&]() -> uint32_t { return uint32_t(f()); }));
}

// path selects the current or the installed set of values. The index is checked before the
// connection, so a bad one costs no remote call.
int32_t dezo_read(const char *path, int index, void *buf, uint32_t size, const char *machine) {
  const ntregy_dezo_param_t *row = dezo_row(index);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  Root root(NT_HKEY_LOCAL_MACHINE, machine);
  if (root.error()) return root.error();
  return read_value(root.key(), path, row->name, buf, size);
}

int32_t dezo_write(int index, const void *value, const char *machine) {
  const ntregy_dezo_param_t *row = dezo_row(index);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  Root root(NT_HKEY_LOCAL_MACHINE, machine);
  if (root.error()) return root.error();
  // value has two meanings. For a number row the pointer itself carries the number, cut to 32
  // bits, so NULL is simply 0; for a text row it points to the text.
  uint32_t number = uint32_t(reinterpret_cast<uintptr_t>(value));
  switch (row->type) {
    case NT_REG_SZ: {
      // NULL is refused only for text, because a number row takes it as a valid 0.
      if (!value) return NT_ERROR_INVALID_PARAMETER;
      const char *text = static_cast<const char *>(value);
      return write_value(root.key(), kDezoParameters, row->name, text,
                         uint32_t(std::strlen(text) + 1), row->type);
    }
    case NT_REG_DWORD:
      return write_value(root.key(), kDezoParameters, row->name, &number, 4, row->type);
    default:
      return write_value(root.key(), kDezoParameters, row->name, nullptr, 0, row->type);
  }
}

}  // namespace

// ---- generic access ----

int32_t ntregy_get_handle(HKEY root, const char *path, uint32_t access, HKEY *key) {
  // Cleared before the checks, so a call refused for a NULL path still leaves the caller with a
  // null handle.
  if (key) *key = nullptr;
  if (!path || !key) return NT_ERROR_INVALID_PARAMETER;
  // Paths such as the product key begin with a backslash, which is dropped before the host sees
  // them. The caller owns the opened key and ends it with ntregy_close_key.
  return int32_t(host_reg_open_key(root, skip_backslashes(path), access, key));
}

int32_t ntregy_close_key(HKEY key) { return int32_t(host_reg_close_key(key)); }

// On success the caller owns the remote root and must close it; inside this library Root does that
// job.
int32_t ntregy_connect_remote(const char *machine, HKEY root, HKEY *key) {
  if (key) *key = nullptr;
  if (!key) return NT_ERROR_INVALID_PARAMETER;
  return int32_t(host_reg_connect(machine, root, key));
}

int32_t ntregy_get_value(HKEY root, const char *path, const char *value_name, void *buf,
                         uint32_t *size, HKEY *key) {
  if (key) *key = nullptr;
  // buf is optional, but a buffer without a size can't be bounded.
  if (!path || (buf && !size)) return NT_ERROR_INVALID_PARAMETER;
  KeyGuard k;
  if (uint32_t e = host_reg_open_key(root, skip_backslashes(path), NT_KEY_READ, k.out()))
    return int32_t(e);
  // Without buf the value is not looked up at all: the call then just opens the key, and a missing
  // value goes unreported.
  if (buf)
    if (int32_t e = query_into(k.get(), value_name, buf, size)) return e;
  // Handed over only after the read has succeeded. On the earlier error returns the guard closes
  // the key and *key stays null.
  if (key) *key = k.release();
  return 0;
}

int32_t ntregy_create_value(HKEY root, const char *path, const char *value_name,
                            const void *data, uint32_t size, uint32_t type, HKEY *key) {
  if (key) *key = nullptr;
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    // Empty components are skipped; the missing keys of the path are created in one step, so
    // that a process creating the same chain at the same time cannot make the walk fail.
    std::string clean;
    // The path "\Software\\Orvex\" yields an empty part, "Software", an empty part, "Orvex" and a
    // final empty rest, and is rebuilt as "Software\Orvex".
    std::string_view p(path);
    while (!p.empty()) {
      size_t bs = p.find('\\');
      // With no backslash left, bs is npos and substr takes the whole rest.
      std::string_view part = p.substr(0, bs);
      if (!part.empty()) {
        if (!clean.empty()) clean += '\\';
        clean += part;
      }
      if (bs == std::string_view::npos) break;
      p.remove_prefix(bs + 1);
    }
    KeyGuard k;
    if (uint32_t e = host_reg_create_key(root, clean.c_str(), NT_KEY_WRITE, k.out(), nullptr))
      return int32_t(e);
    // A failure here does not undo the step before, so keys newly made for the path remain.
    if (uint32_t e = host_reg_set_value(k.get(), value_name, type, data, size)) return int32_t(e);
    // This handle was opened with NT_KEY_WRITE, unlike the NT_KEY_READ one that ntregy_get_value
    // hands out.
    if (key) *key = k.release();
    return 0;
  });
}

// Removes the value and leaves its key in place, even when it was the last one there.
int32_t ntregy_del_value(HKEY root, const char *path, const char *value_name) {
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  KeyGuard k;
  if (uint32_t e = host_reg_open_key(root, skip_backslashes(path), NT_KEY_WRITE, k.out()))
    return int32_t(e);
  return int32_t(host_reg_delete_value(k.get(), value_name));
}

int32_t ntregy_del_key(HKEY root, const char *path) {
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    // Works on a copy because the path is cut in two: "\Software\Orvex\Quillon" opens
    // "Software\Orvex" and deletes "Quillon" from it.
    std::string p(skip_backslashes(path));
    // A trailing separator names the same key, so the last component is the one before it.
    while (!p.empty() && p.back() == '\\') p.pop_back();
    size_t bs = p.rfind('\\');
    // A single component has no parent to open and is deleted directly below root.
    if (bs == std::string::npos) return int32_t(host_reg_delete_key(root, p.c_str()));
    KeyGuard parent;
    if (uint32_t e = host_reg_open_key(root, p.substr(0, bs).c_str(), NT_KEY_WRITE, parent.out()))
      return int32_t(e);
    // The name points into p, which outlives the call.
    return int32_t(host_reg_delete_key(parent.get(), p.c_str() + bs + 1));
  });
}

int32_t ntregy_enum_subkeys(HKEY key, uint32_t index, char *name, uint32_t *name_len) {
  return int32_t(host_reg_enum_key(key, index, name, name_len));
}

int32_t ntregy_enum_value(HKEY key, uint32_t index, char *name, uint32_t *name_len,
                          uint32_t *type, void *data, uint32_t *data_len) {
  if (data && !data_len) return NT_ERROR_INVALID_PARAMETER;
  // The caller's capacity is kept here because *data_len is overwritten with the result.
  uint32_t room = data_len ? *data_len : 0;
  // Handled apart because room - 1 would otherwise have nothing to reserve the terminator from.
  if (data && room == 0) {
    // No room even for the data's terminator.  A name length of 0 is always short, so the
    // value's sizes come back without anything written to name.
    uint32_t need_name = 0;
    uint32_t bytes = 0;
    uint32_t e = host_reg_enum_value(key, index, name, &need_name, type, nullptr, &bytes);
    // Not a short buffer, so it is a real answer such as the end of the enumeration and goes back
    // unchanged.
    if (e != NT_ERROR_MORE_DATA) return int32_t(e);
    // Raised only if the name would not fit, so a sufficient *name_len keeps the caller's value.
    if (need_name > *name_len) *name_len = need_name;
    *data_len = bytes + 1;
    return NT_ERROR_MORE_DATA;
  }
  // The name comes back terminated inside *name_len; the data's terminator is reserved inside
  // *data_len, so a value that fills the whole buffer answers 234.
  uint32_t got = room ? room - 1 : 0;
  uint32_t e = host_reg_enum_value(key, index, name, name_len, type, data,
                                   data_len ? &got : nullptr);
  if (e == NT_ERROR_MORE_DATA) {
    // The same error can mean that just the name was short. Then got + 1 still fits in room, and
    // *data_len keeps the caller's size.
    if (data && got + 1 > room) *data_len = got + 1;
    return int32_t(e);
  }
  if (e) return int32_t(e);
  // The reported length leaves out the NUL added below.
  if (data_len) *data_len = got;
  if (data) static_cast<char *>(data)[got] = '\0';
  return 0;
}

// ---- product key and parameters ----

const char *ntregy_get_common_key(void) { return kCommonKey.data(); }

const char *ntregy_get_common_key_mfc_style(void) {
  // sizeof counts the NUL of "\Software", which makes 10 and so steps over the following backslash
  // as well. The result is "Orvex\Quillon\CurrentVersion", inside the same static array.
  return ntregy_get_common_key() + sizeof kSoftware;  // past "\Software\"
}

void ntregy_set_product_type(const char *maker, const char *product, const char *version) {
  // Without a maker the product argument is ignored and the stored product emptied, while the
  // stored maker stays. The version is replaced in both cases, with NULL stored as empty.
  if (maker) {
    copy_name(g_maker, maker);
    copy_name(g_product, product ? product : "");
  } else {
    g_product[0] = '\0';
  }
  copy_name(g_version, version ? version : "");
}

// The pointers lead to the shared buffers, so a later ntregy_set_product_type changes the text
// behind them. *product is set only when maker is asked for too; otherwise it is left untouched.
void ntregy_get_product_type(const char **maker, const char **product, const char **version) {
  if (maker) {
    *maker = g_maker;
    if (product) *product = g_product;
  }
  if (version) *version = g_version;
}

// The number picks the root and value name, and the path is the product key for all of them. size
// must cover the whole value, as a short buffer fails without telling the length needed.
int32_t ntregy_get_param(int number, uint32_t size, void *buf, const char *machine) {
  const ntregy_param_t *row = param_row(number);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  Root root(row->root, machine);
  if (root.error()) return root.error();
  return read_value(root.key(), ntregy_get_common_key(), row->name, buf, size);
}

// data points to the value even for a number, unlike ntregy_set_dezo_param, where the number
// travels in the pointer.
int32_t ntregy_set_param(int number, const void *data, const char *machine) {
  const ntregy_param_t *row = param_row(number);
  if (!row || !data) return NT_ERROR_INVALID_PARAMETER;
  uint32_t size = 0;
  // The caller passes no length: it follows from the row's type, so the data must have the form
  // that type calls for.
  if (!data_size(row->type, data, &size)) return NT_ERROR_INVALID_PARAMETER;
  Root root(row->root, machine);
  if (root.error()) return root.error();
  return write_value(root.key(), ntregy_get_common_key(), row->name, data, size, row->type);
}

// Deleting a value that does not exist is reported as an error; ntregy_del_rgy_svrtype is the
// caller that forgives it.
int32_t ntregy_del_param(int number, const char *machine) {
  const ntregy_param_t *row = param_row(number);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  Root root(row->root, machine);
  if (root.error()) return root.error();
  return ntregy_del_value(root.key(), ntregy_get_common_key(), row->name);
}

uint32_t ntregy_get_datatype(int number) {
  const ntregy_param_t *row = param_row(number);
  // NT_REG_NONE marks an unknown number, since there is no error code to return.
  return row ? row->type : uint32_t(NT_REG_NONE);
}

// Looks at the product key under the local-machine root, so writes to per-user parameters do not
// show in this time. *filetime is written only on success.
int32_t ntregy_get_common_key_modtime(nt_filetime_t *filetime, const char *machine) {
  if (!filetime) return NT_ERROR_INVALID_PARAMETER;
  Root root(NT_HKEY_LOCAL_MACHINE, machine);
  if (root.error()) return root.error();
  KeyGuard k;
  if (int32_t e = ntregy_get_handle(root.key(), ntregy_get_common_key(), NT_KEY_READ, k.out()))
    return e;
  host_reg_info_t info;
  if (uint32_t e = host_reg_query_info(k.get(), &info)) return int32_t(e);
  *filetime = info.last_write;
  return 0;
}

// This and ntregy_modtime_qlrgy_keys report the same key's time, so a change to one kind of data
// moves both answers.
int32_t ntregy_modtime_product_info_keys(nt_filetime_t *filetime, const char *machine) {
  return ntregy_get_common_key_modtime(filetime, machine);
}

int32_t ntregy_modtime_qlrgy_keys(nt_filetime_t *filetime, const char *machine) {
  return ntregy_get_common_key_modtime(filetime, machine);
}

int32_t ntregy_update_product_info_keys(const char *text, const char *machine) {
  if (!text) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    std::string keys;
    for (const char *p = text; *p; ++p) {
      // char may be signed, which would make bytes from 0x80 up negative and fail the range tests
      // below.
      unsigned char c = static_cast<unsigned char>(*p);
      // Bytes from 0x80 up belong to multibyte characters of the active code page (UTF-8).
      if (c == '\n')
        keys += '\0';
      else if ((c >= 0x20 && c < 0x7f) || c >= 0x80)
        keys += char(c);
    }
    // The last text needs its own NUL unless a newline already gave one, and the list then needs
    // one more. "a\r\nb" drops the carriage return and becomes "a", NUL, "b", NUL, NUL.
    if (keys.empty() || keys.back() != '\0') keys += '\0';
    keys += '\0';
    // No length is passed on, so the NULs placed in keys are what marks its end.
    return ntregy_set_param(NTREGY_PARAM_PRODUCT_INFO_KEYS, keys.data(), machine);
  });
}

int32_t ntregy_del_rgy_svrtype(const char *machine) {
  int32_t e = ntregy_del_param(NTREGY_PARAM_SERVER_TYPE, machine);
  // A value that is already gone counts as success, so the call can be repeated.
  return e == NT_ERROR_FILE_NOT_FOUND ? 0 : e;
}

int32_t ntregy_get_rgy_passwd(char *buf, uint32_t size, const char *machine) {
  return no_throw([&]() -> int32_t {
    Root root(NT_HKEY_LOCAL_MACHINE, machine);
    if (root.error()) return root.error();
    // Gives "\Software\Orvex\Quillon\CurrentVersion\Security"; the setter below must build the
    // same path.
    std::string path = std::string(ntregy_get_common_key()) + "\\Security";
    return read_value(root.key(), path.c_str(), "RegPasswd", buf, size);
  });
}

int32_t ntregy_set_rgy_passwd(const char *text, const char *machine) {
  if (!text) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    Root root(NT_HKEY_LOCAL_MACHINE, machine);
    if (root.error()) return root.error();
    // Values under a Security key live in the store that only the host root's owner reads.
    std::string path = std::string(ntregy_get_common_key()) + "\\Security";
    // The length includes the terminator, and missing keys on the path are created by the write.
    return write_value(root.key(), path.c_str(), "RegPasswd", text,
                       uint32_t(std::strlen(text) + 1), NT_REG_SZ);
  });
}

int32_t ntregy_del_quillon_tree(const char *machine) {
  return no_throw([&]() -> int32_t {
    Root root(NT_HKEY_LOCAL_MACHINE, machine);
    if (root.error()) return root.error();
    std::string path = std::string(ntregy_get_common_key()) + "\\Security";
    // Climbs from the deepest key, because a key must lose its subkeys before it can go: Security,
    // CurrentVersion, Quillon, then Orvex.
    for (;;) {
      int32_t e = ntregy_del_key(root.key(), path.c_str());
      // A key that still has subkeys (another product's, say) ends the removal.
      if (e == NT_ERROR_ACCESS_DENIED) return 0;
      // A missing key does not stop the climb, so a removal that was interrupted can be run again.
      if (e != 0 && e != NT_ERROR_FILE_NOT_FOUND) return e;
      size_t bs = path.rfind('\\');
      if (bs == std::string::npos || bs == 0) return 0;
      path.erase(bs);
      // The shared \Software key is where the climb ends, before any attempt to delete it. path
      // keeps its leading backslash for this comparison; ntregy_del_key strips it by itself.
      if (path == kSoftware) return 0;
    }
  });
}

// ---- driver parameters ----

int32_t ntregy_get_dezo_param(int index, void *buf, uint32_t size, const char *machine) {
  return dezo_read(kDezoParameters, index, buf, size, machine);
}

int32_t ntregy_get_installed_dezo_param(int index, void *buf, uint32_t size,
                                        const char *machine) {
  return dezo_read(kDezoInstallParameters, index, buf, size, machine);
}

int32_t ntregy_set_dezo_param(int index, const void *value, const char *machine) {
  // This one parameter can be read and deleted but not set through here.
  if (index == NTREGY_DEZO_XNSUFFIX) return NT_ERROR_BAD_ARGUMENTS;
  return dezo_write(index, value, machine);
}

// Has no machine argument and acts on this machine only.
int32_t ntregy_del_dezo_param(int index) {
  const ntregy_dezo_param_t *row = dezo_row(index);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  return ntregy_del_value(NT_HKEY_LOCAL_MACHINE, kDezoParameters, row->name);
}

int32_t ntregy_default_dezo_param(int index, const char *machine) {
  // Answers success where ntregy_set_dezo_param refuses, so a loop that resets each index does not
  // stop at this one.
  if (index == NTREGY_DEZO_XNSUFFIX) return 0;
  const ntregy_dezo_param_t *row = dezo_row(index);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  if (row->type == NT_REG_SZ) return dezo_write(index, row->text_default, machine);
  // The number is packed into the pointer the way dezo_write unpacks it. A default of 0 becomes
  // NULL, which is fine for a number row.
  return dezo_write(index, reinterpret_cast<const void *>(uintptr_t(row->number_default)),
                    machine);
}

// Answers from the table without touching the registry. A short buffer gives a plain 1 and leaves
// buf unchanged; the text "view" needs 5 bytes, a number 4.
int32_t ntregy_get_default_param(int index, void *buf, uint32_t size) {
  const ntregy_dezo_param_t *row = dezo_row(index);
  if (!row) return NT_ERROR_INVALID_PARAMETER;
  if (row->type == NT_REG_SZ) {
    size_t n = std::strlen(row->text_default) + 1;
    if (size < n) return 1;
    std::memcpy(buf, row->text_default, n);
  } else if (row->type == NT_REG_DWORD) {
    if (size < 4) return 1;
    std::memcpy(buf, &row->number_default, 4);
  }
  return 0;
}

uint32_t ntregy_get_dezo_datatype(int index) {
  const ntregy_dezo_param_t *row = dezo_row(index);
  return row ? row->type : uint32_t(NT_REG_NONE);
}

int ntregy_should_install_default_dezo_param(int index) {
  // Answered before the table is touched, so an index past its end gets 1 as well. Rows 52 to 56
  // also carry true, but changing their flag would have no effect here.
  if (index > 51) return 1;
  if (index < 0) return 0;
  return kDezo[index].install ? 1 : 0;
}

// ---- per-user lists and application values ----

int32_t ntregy_add_persistent_vob(const char *tag) {
  if (!tag) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    std::string list;
    if (int32_t e = read_list(NTREGY_PARAM_PERSISTENT_VOBS, &list, true)) return e;
    // Already listed: success, and nothing is written.
    if (!list.empty() && find_entry(list, tag) != std::string::npos) return 0;
    size_t len = std::strlen(tag);
    // The sum leaves out the comma. At most 8190 passes, and with the comma and the terminator
    // that makes 8192 bytes, just what read_list can take back.
    if (list.size() + len >= kListMax) return kListFull;
    if (!list.empty()) list += ',';
    list += tag;
    return write_list(NTREGY_PARAM_PERSISTENT_VOBS, list);
  });
}

int32_t ntregy_remove_persistent_vob(const char *tag) {
  return no_throw([&]() -> int32_t {
    // NULL empties the whole list here, whereas ntregy_del_from_recent_views refuses it.
    if (!tag) return write_list(NTREGY_PARAM_PERSISTENT_VOBS, std::string());
    return remove_entry(NTREGY_PARAM_PERSISTENT_VOBS, tag);
  });
}

int32_t ntregy_add_to_recent_views(const char *tag) {
  if (!tag) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    int32_t max = 0;
    int32_t e = ntregy_get_param(NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN, 4, &max, nullptr);
    // On first use the default of 5 is stored as well as used, so the limit is then there to be
    // read or changed.
    if (e == NT_ERROR_FILE_NOT_FOUND) {
      max = 5;
      e = ntregy_set_param(NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN, &max, nullptr);
    }
    // Catches a failed read as well as a failed write of the default.
    if (e) return e;
    std::string old;
    if ((e = read_list(NTREGY_PARAM_RECENTLY_USED_VIEWS, &old, true))) return e;
    std::string list;
    // A limit of 0 or less leaves list empty, and that empty list is written, dropping the old
    // entries.
    if (max > 0) {
      list = tag;
      int32_t count = 1;
      std::string_view rest(old);
      // The new tag counts as the first entry. With a limit of 3, adding "c" to "a,b,c,d" gives
      // "c", takes "a" and "b", and stops at "c,a,b". An empty old list must not enter the loop,
      // or it would add an empty entry.
      while (count < max && !old.empty()) {
        size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        // Skipping the tag's old place moves it to the front without a duplicate. An entry that
        // would overflow the buffer is skipped too, though a shorter one after it may still fit.
        if (entry != tag && list.size() + entry.size() < kListMax) {
          list += ',';
          list += entry;
          ++count;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    return write_list(NTREGY_PARAM_RECENTLY_USED_VIEWS, list);
  });
}

int32_t ntregy_del_from_recent_views(const char *tag) {
  if (!tag) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    // With no stored list this returns ERROR_FILE_NOT_FOUND, while a tag absent from an existing
    // list is a success.
    return remove_entry(NTREGY_PARAM_RECENTLY_USED_VIEWS, tag);
  });
}

int32_t ntregy_set_app_geometry(const char *app, int32_t first, int32_t second, int32_t third,
                                int32_t fourth, const char *machine) {
  if (!app) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    // An int32_t takes at most 11 characters, as in -2147483648, so four numbers, three spaces and
    // the NUL need 48 bytes. That also stays within the 50 that ntregy_get_app_geometry reads.
    char text[4 * 12 + 4];
    std::snprintf(text, sizeof text, "%ld %ld %ld %ld", long(first), long(second), long(third),
                  long(fourth));
    std::string path = app_key(app);
    Root root(NT_HKEY_CURRENT_USER, machine);
    if (root.error()) return root.error();
    return write_value(root.key(), path.c_str(), "Geometry", text,
                       uint32_t(std::strlen(text) + 1), NT_REG_SZ);
  });
}

int32_t ntregy_get_app_geometry(const char *app, int32_t *first, int32_t *second,
                                int32_t *third, int32_t *fourth, const char *machine) {
  if (!app || !first || !second || !third || !fourth) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    std::string path = app_key(app);
    Root root(NT_HKEY_CURRENT_USER, machine);
    if (root.error()) return root.error();
    // The extra zeroed byte is not offered to the read, so sscanf finds an end even if the stored
    // text has none.
    char text[kGeometryBuf + 1];
    std::memset(text, 0, sizeof text);
    if (int32_t e = read_value(root.key(), path.c_str(), "Geometry", text, kGeometryBuf))
      return e;
    long v[4];
    // The outputs are assigned only after all four numbers parse. A stored "10 20 30" yields 3 and
    // returns ERROR_INVALID_DATA with the caller's variables unchanged.
    if (std::sscanf(text, "%ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3]) != 4)
      return NT_ERROR_INVALID_DATA;
    *first = int32_t(v[0]);
    *second = int32_t(v[1]);
    *third = int32_t(v[2]);
    *fourth = int32_t(v[3]);
    return 0;
  });
}

int32_t ntregy_get_app_param(const char *app, const char *value_name, uint32_t size, void *buf,
                             const char *machine) {
  if (!app) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    std::string path = app_key(app);
    Root root(NT_HKEY_CURRENT_USER, machine);
    if (root.error()) return root.error();
    // The bytes are returned whatever their type, so the caller must know what was stored under
    // the name.
    return read_value(root.key(), path.c_str(), value_name, buf, size);
  });
}

int32_t ntregy_set_app_param(const char *app, const char *value_name, uint32_t type,
                             const void *data, const char *machine) {
  if (!app || !data) return NT_ERROR_INVALID_PARAMETER;
  uint32_t size = 0;
  // The caller names the type, and one that data_size has no rule for is refused before any
  // connection is made. For a number, data points to its 4 bytes.
  if (!data_size(type, data, &size)) return NT_ERROR_INVALID_PARAMETER;
  return no_throw([&]() -> int32_t {
    std::string path = app_key(app);
    Root root(NT_HKEY_CURRENT_USER, machine);
    if (root.error()) return root.error();
    return write_value(root.key(), path.c_str(), value_name, data, size, type);
  });
}
