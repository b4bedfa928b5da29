// The floor of the portability layer: library lock, initialisation, platform bits, long paths,
// error texts, the debugger trace and counted wide strings.
#include "nt/ntutil.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_thread.h"
#include "nt/ntregy.h"
#include "ntcache_priv.h"

namespace {

// --- Library lock ---

// Made when the library is loaded, so that creation on demand has nothing left to do.  The
// recursion count is written only by the owner while it holds the mutex, and read by anyone.
pthread_mutex_t lib_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<int> lib_lock_count{0};
std::atomic<pthread_t> lib_lock_owner{};
std::atomic<bool> lib_lock_owned{false};

bool owned_by_caller() {
  return lib_lock_owned.load() && pthread_equal(lib_lock_owner.load(), pthread_self());
}

void note_entry() {
  if (lib_lock_count.fetch_add(1) == 0) {
    lib_lock_owner.store(pthread_self());
    lib_lock_owned.store(true);
  }
}

std::atomic<bool> initialised{false};

// --- Platform bits ---

constexpr int kPlatformUnknown = 0;  // not yet computed

struct ForcedPlatform {
  const char *name;
  int bits;
};

constexpr ForcedPlatform kForced[] = {
    {"win32s", NT_OS_WIN32S}, {"win95", NT_OS_WIN95}, {"win98", NT_OS_WIN98},
    {"nt3", NT_OS_NT3},       {"nt4", NT_OS_NT4},     {"nt5", NT_OS_NT5},
    {"vista", NT_OS_VISTA},   {"win7", NT_OS_WIN7},
};

std::atomic<int> platform_bits{kPlatformUnknown};

int forced_platform() {
  const char *value = std::getenv("ORVEX_FORCE_PLATFORM");
  if (!value || !*value) return kPlatformUnknown;
  for (const ForcedPlatform &f : kForced)
    if (strcasecmp(value, f.name) == 0) return f.bits;
  return kPlatformUnknown;
}

int real_platform() {
  host_os_version_t v;
  if (!host_no_throw(false, [&] { return host_get_version(&v); })) return NT_OS_WIN32S;
  switch (v.platform_id) {
    case 0: return NT_OS_WIN32S;
    case 1: return v.minor < 10 ? NT_OS_WIN95 : NT_OS_WIN98;
    case 2:
      if (v.major <= 3) return NT_OS_NT3;
      if (v.major == 4) return NT_OS_NT4;
      if (v.major == 5) return NT_OS_NT5;
      return v.minor == 0 ? NT_OS_VISTA : NT_OS_WIN7;
    default: return NT_OS_WIN32S;
  }
}

// --- Long paths ---

enum { kLongPathUnknown = 0, kLongPathAllowed = 1, kLongPathDisabled = 2 };
std::atomic<int> long_path_state{kLongPathUnknown};

constexpr size_t kWorkChars = 1024;  // the work buffers of the path conversions
constexpr size_t kMaxPath = 260;     // the limit that applies without long paths

constexpr char16_t kLongPrefix[] = u"\\\\?\\";
constexpr char16_t kDevicePrefix[] = u"\\\\.\\";

int ntutil_fail(uint32_t code, int err) {
  host_set_last_error(code);
  errno = err;
  return -1;
}

int fail_length() { return ntutil_fail(NT_ERROR_BUFFER_OVERFLOW, ENAMETOOLONG); }

// Runs the body of a path call: running out of memory is its failure with
// ERROR_NOT_ENOUGH_MEMORY and ENOMEM, like every other failure of the call.
template <class Fn>
int guarded(Fn &&fn) {
  return host_no_throw_with([] { return ntutil_fail(NT_ERROR_NOT_ENOUGH_MEMORY, ENOMEM); },
                            std::forward<Fn>(fn));
}

// A failed text conversion: a buffer too small is a length problem like every other; anything
// else is the mapped last error.
int fail_conversion() {
  uint32_t code = host_get_last_error();
  if (code == NT_ERROR_INSUFFICIENT_BUFFER) return fail_length();
  return ntutil_fail(code, host_dosmaperr(code));
}

size_t wide_len(const char16_t *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool begins(const char16_t *s, const char16_t *prefix) {
  for (; *prefix; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}

// Capacity in characters of a wide buffer of `bytes` bytes, kept within what the calls take.
uint32_t wide_chars(size_t bytes) {
  size_t chars = bytes / 2;
  return chars > UINT32_MAX ? UINT32_MAX : uint32_t(chars);
}

// The full form of the absolute path a thread converted last.  A status and an open of one
// file, the commonest pair of calls, convert the same name one after the other; the full form
// of an absolute path ("X:\..." or "\\...") depends on nothing but its text, so the
// second conversion is a copy.  Paths that depend on a current directory are never kept.
// Zero at the start of every thread (mb_len 0: nothing kept).
struct LastFullPath {
  static constexpr size_t kChars = 520;
  size_t mb_len;
  char mb[kChars];
  size_t full_len;
  char16_t full[kChars];
};

thread_local LastFullPath last_full_path;

bool is_mb_sep(char c) { return c == '\\' || c == '/'; }

bool absolute_mb(const char *path) {
  const char c = path[0];
  if (is_mb_sep(c)) return is_mb_sep(path[1]);
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':' &&
         is_mb_sep(path[2]);
}

// Strips the long-path form of `in` into `out` (chars, terminator included); 0 or -1.
int strip_prefix(const char16_t *in, char16_t *out, size_t out_chars) {
  std::u16string result;
  if (begins(in, kLongPrefix)) {
    const char16_t *rest = in + 4;
    if (begins(rest, u"UNC") && (rest[3] == u'\\' || rest[3] == u'\0')) {
      result = u"\\";
      result += rest + 3;
    } else {
      result = rest;
    }
  } else {
    result = in;
  }
  if (result.size() + 1 > out_chars) return fail_length();
  // Built apart first, so that the input and output may be the same buffer.
  result.copy(out, result.size());
  out[result.size()] = u'\0';
  return 0;
}

// The long-path form of the full path of `path` in wide_out; 0 or -1.
int ntutil_wide_path(const char *path, char16_t *wide_out, size_t out_bytes) {
  char16_t full[kWorkChars];
  if (nt_get_wide_full_path(path, full, sizeof full) != 0) return -1;
  size_t room = wide_chars(out_bytes);
  size_t len = wide_len(full);
  // A device path stays as it is.  So does a path that already has the long-path form: its
  // full form is itself, and adding the prefix again would make it a network path.
  std::u16string_view prefix, rest(full, len);
  if (begins(full, kDevicePrefix) || begins(full, kLongPrefix)) {
    // taken as it stands
  } else if (full[0] == u'\\' && full[1] == u'\\') {
    prefix = u"\\\\?\\UNC";
    rest.remove_prefix(1);
  } else {
    prefix = kLongPrefix;
  }
  if (prefix.size() + rest.size() + 1 > room) return fail_length();
  // Written straight into the caller's buffer, which never holds the input.
  prefix.copy(wide_out, prefix.size());
  rest.copy(wide_out + prefix.size(), rest.size());
  wide_out[prefix.size() + rest.size()] = u'\0';
  return 0;
}

// --- Error texts ---

// The code is shown as the signed decimal that the message insert %1!d! gives.
constexpr char kFallbackFormat[] = "Error %d: No additional description available for this "
                                   "system error.";
constexpr char kLastResort[] = "No additional description available for this system error.";
constexpr uint32_t kNetMessageFirst = 2100;
constexpr uint32_t kNetMessageLast = 2999;

bool format_from(int table, uint32_t code, char *buf, size_t size) {
  uint32_t capped = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
  uint32_t len =
      host_no_throw(0u, [&] { return host_format_message(table, code, buf, capped); });
  if (len == 0) return false;
  if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
  if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
  return true;
}

// --- The account caches ---

constexpr nt_guid_t kAccountNameGuid = {0xC7534560u, 0x08F7, 0x11D1,
                                        {0xBE, 0x5D, 0x00, 0x60, 0x97, 0x30, 0xD4, 0x7D}};
constexpr nt_guid_t kSidToUidGuid = {0xA461E5E0u, 0x0D99, 0x11D1,
                                     {0xBE, 0x5D, 0x00, 0x60, 0x97, 0x30, 0xD4, 0x7D}};
constexpr nt_guid_t kGroupMapGuid = {0x816DE080u, 0xC33E, 0x11D1,
                                     {0x97, 0xA0, 0x00, 0x60, 0x08, 0x33, 0x17, 0xB0}};

NtAccountCaches account_caches;

phash_t *open_cache(const nt_guid_t &guid, int32_t entries, int32_t key, int32_t data,
                    bool text_keys, const char *name, uint32_t flags) {
  phash_t *t = nullptr;
  if (text_keys)
    phash_create(&guid, entries, key, data, phash_str_hash_fn, phash_str_keycmp_fn, name, flags,
                 &t);
  else
    phash_create(&guid, entries, key, data, phash_sid_hash_fn, phash_sid_keycmp_fn, name, flags,
                 &t);
  return t;
}

void open_account_caches() {
  NtAccountCaches &c = account_caches;
  c.global_names = open_cache(kAccountNameGuid, 32, kNtCacheNameKey, kNtCacheSidBytes, true,
                              "Account name->Sid", PHASH_GLOBAL);
  c.sid_to_uid = open_cache(kSidToUidGuid, 100, kNtCacheSidBytes, sizeof(int32_t), false,
                            "Sid->Uid", PHASH_GLOBAL);
  c.group_map = open_cache(kGroupMapGuid, 200, kNtCacheSidBytes, kNtCacheSidBytes, false,
                           "Domain group SID map", 0);
  c.private_names = open_cache(kAccountNameGuid, 32, kNtCacheNameKey, kNtCacheSidBytes, true,
                               "Account name->Sid", 0);
}

}  // namespace

// --- Library lock and initialisation ---

const NtAccountCaches &nt_account_caches() { return account_caches; }

void nt_enter_critical_section(void) {
  pthread_mutex_lock(&lib_lock);
  note_entry();
}

void nt_leave_critical_section(void) {
  // Leaving a lock that the caller does not hold would corrupt the count; it is ignored.
  if (!owned_by_caller()) return;
  if (lib_lock_count.fetch_sub(1) == 1) lib_lock_owned.store(false);
  pthread_mutex_unlock(&lib_lock);
}

int nt_try_enter_critical_section(void) {
  if (pthread_mutex_trylock(&lib_lock) != 0) return 0;
  note_entry();
  return 1;
}

int nt_get_critical_section_recursion_count(void) { return lib_lock_count.load(); }

void nt_init(void) {
  if (initialised.load()) return;
  nt_enter_critical_section();
  if (!initialised.load()) {
    if (nt_osinfo() & NT_OS_ANY_NT) open_account_caches();
    initialised.store(true);
  }
  nt_leave_critical_section();
}

// --- Platform facts ---

int nt_osinfo(void) {
  int bits = platform_bits.load();
  if (bits != kPlatformUnknown) return bits;
  // Not locked: a race computes the same value twice.
  bits = forced_platform();
  if (bits == kPlatformUnknown) bits = real_platform();
  platform_bits.store(bits);
  return bits;
}

int nt_win32_platform(void) {
  int bits = nt_osinfo();
  if (bits & NT_OS_ANY_NT) return 2;
  if (bits & NT_OS_ANY_9X) return 1;
  return 0;
}

uint32_t nt_get_dezo_ioctl_cmd(void) { return NT_DEZO_IOCTL_CMD; }

// --- Long paths ---

void nt_disable_long_path(void) { long_path_state.store(kLongPathDisabled); }

int nt_long_paths_allowed(void) {
  int state = long_path_state.load();
  if (state == kLongPathUnknown) {
    uint32_t disabled = 0;
    int32_t rc = ntregy_get_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, sizeof disabled,
                                  &disabled, nullptr);
    state = rc != NT_ERROR_SUCCESS || disabled == 0 ? kLongPathAllowed : kLongPathDisabled;
    // A concurrent nt_disable_long_path wins over what the registry said.
    int expected = kLongPathUnknown;
    if (!long_path_state.compare_exchange_strong(expected, state)) state = expected;
  }
  return state == kLongPathAllowed;
}

int nt_get_wide_full_path(const char *path, char16_t *wide_out, size_t out_bytes) {
  if (!path || !wide_out) return ntutil_fail(NT_ERROR_INVALID_PARAMETER, EINVAL);
  const uint32_t out_chars = wide_chars(out_bytes);
  const bool absolute = absolute_mb(path);
  const size_t mb_len = absolute ? std::strlen(path) : 0;
  LastFullPath &last = last_full_path;
  uint32_t len;
  if (absolute && mb_len == last.mb_len && std::memcmp(path, last.mb, mb_len) == 0) {
    len = uint32_t(last.full_len);
    if (len >= out_chars) return fail_length();
    std::memcpy(wide_out, last.full, (len + 1) * sizeof(char16_t));
  } else {
    char16_t wide[kWorkChars];
    if (host_mb_to_wide(path, -1, wide, int(kWorkChars)) == 0) return fail_conversion();
    len = host_get_full_path_name(wide, out_chars, wide_out);
    if (len == 0) {
      uint32_t code = host_get_last_error();
      return ntutil_fail(code, host_dosmaperr(code));
    }
    if (len >= out_chars) return fail_length();
    if (absolute && mb_len < LastFullPath::kChars && len < LastFullPath::kChars) {
      std::memcpy(last.mb, path, mb_len);
      std::memcpy(last.full, wide_out, (len + 1) * sizeof(char16_t));
      last.mb_len = mb_len;
      last.full_len = len;
    }
  }
  if (!nt_long_paths_allowed() && (len >= kMaxPath || std::strlen(path) >= kMaxPath))
    return fail_length();
  return 0;
}

int nt_get_wide_path(const char *path, char16_t *wide_out, size_t out_bytes) {
  if (!path || !wide_out) return ntutil_fail(NT_ERROR_INVALID_PARAMETER, EINVAL);
  return guarded([&] { return ntutil_wide_path(path, wide_out, out_bytes); });
}

int nt_strip_prefix_from_wide_path(const char16_t *wide_in, char16_t *wide_out,
                                   size_t out_bytes) {
  if (!wide_in || !wide_out) return ntutil_fail(NT_ERROR_INVALID_PARAMETER, EINVAL);
  return guarded([&] { return strip_prefix(wide_in, wide_out, wide_chars(out_bytes)); });
}

int nt_get_thin_path(const char16_t *wide_in, char *out, size_t out_size) {
  if (!wide_in || !out) return ntutil_fail(NT_ERROR_INVALID_PARAMETER, EINVAL);
  char16_t thin[kWorkChars];
  if (guarded([&] { return strip_prefix(wide_in, thin, kWorkChars); }) != 0) return -1;
  int size = out_size > size_t(INT32_MAX) ? INT32_MAX : int(out_size);
  if (size == 0 || host_wide_to_mb(thin, -1, out, size) == 0) {
    if (size == 0) host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return fail_conversion();
  }
  return 0;
}

int nt_get_full_path(const char *path, char *out, size_t out_size) {
  if (!path || !out) return ntutil_fail(NT_ERROR_INVALID_PARAMETER, EINVAL);
  char16_t full[kWorkChars];
  if (nt_get_wide_full_path(path, full, sizeof full) != 0) return -1;
  int size = out_size > size_t(INT32_MAX) ? INT32_MAX : int(out_size);
  if (size == 0 || host_wide_to_mb(full, -1, out, size) == 0) {
    if (size == 0) host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return fail_conversion();
  }
  return 0;
}

// --- Errors ---

char *nt_get_error_string(uint32_t code, int source, char *buf, size_t size) {
  // Nothing fits in an empty buffer, not even the terminator.
  if (!buf || size == 0) return buf;
  bool network = false;
  bool system = false;
  bool native = false;
  switch (source) {
    case 0:
      system = true;
      network = code >= kNetMessageFirst && code <= kNetMessageLast;
      break;
    case 1: network = true; break;
    case 2:
    case 3: native = true; break;
    default: break;
  }
  // The network messages come first, as the message module is searched before the system.
  if (network && format_from(HOST_MSG_NETMSG, code, buf, size)) return buf;
  if (native && format_from(HOST_MSG_NTSTATUS, code, buf, size)) return buf;
  if (system && format_from(HOST_MSG_SYSTEM, code, buf, size)) return buf;
  int n = std::snprintf(buf, size, kFallbackFormat, int(int32_t(code)));
  if (n >= 0 && size_t(n) < size) return buf;
  std::strncpy(buf, kLastResort, size - 1);
  buf[size - 1] = '\0';
  return buf;
}

int nt_win32error2errno(uint32_t code) {
  if (code == NT_ERROR_SUCCESS) return 0;
  int saved = errno;
  int err = host_dosmaperr(code);
  errno = saved;
  return err;
}

// --- Diagnostics and counted strings ---

void nt_debug_trace(const char *fmt, ...) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "NtUtilX(pid: %u, tid: %u) ", unsigned(getpid()),
                        unsigned(host_get_current_thread_id()));
  if (n < 0) return;
  if (size_t(n) < sizeof line) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line + n, sizeof line - size_t(n), fmt, args);
    va_end(args);
  }
  line[sizeof line - 1] = '\0';
  // Tracing never changes a result: a trace lost for want of memory leaves errno as it was.
  int saved = errno;
  host_no_throw_with([&] { errno = saved; }, [&] { host_output_debug_string(line); });
}

void nt_init_counted_wstring(nt_counted_wstring_t *str, const char16_t *wide_text) {
  if (!wide_text) {
    str->length = 0;
    str->maximum_length = 0;
    str->buffer = nullptr;
    return;
  }
  // The 16-bit byte counts cannot describe a longer text: it is described up to the longest
  // length whose capacity still fits, rather than with a wrapped length.
  constexpr size_t kMaxLength = 0xFFFC;
  size_t bytes = wide_len(wide_text) * 2;
  if (bytes > kMaxLength) bytes = kMaxLength;
  str->length = uint16_t(bytes);
  str->maximum_length = uint16_t(bytes + 2);
  str->buffer = const_cast<char16_t *>(wide_text);
}

int nt_make_counted_wstring(nt_counted_wstring_t *str, const char *text) {
  if (!text) {
    nt_init_counted_wstring(str, nullptr);
    return 1;
  }
  size_t bytes = std::strlen(text);
  if (bytes >= size_t(INT32_MAX)) return 0;
  // UTF-8 never needs more UTF-16 units than it has bytes.
  auto *buffer = static_cast<char16_t *>(std::malloc(2 * (bytes + 1)));
  if (!buffer) return 0;
  if (host_mb_to_wide(text, -1, buffer, int(bytes + 1)) == 0) {
    std::free(buffer);
    return 0;
  }
  nt_init_counted_wstring(str, buffer);
  return 1;
}

void nt_free_counted_wstring(nt_counted_wstring_t *str) {
  std::free(str->buffer);
  str->buffer = nullptr;
  str->length = 0;
}
