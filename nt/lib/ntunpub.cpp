// Native queries: object-manager names with their links expanded, kernel device paths back to
// drive and network paths, the adapters' hardware addresses and the parent of a process.
#include "nt/ntunpub.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_net.h"
#include "host/host_obns.h"
#include "host/host_proc.h"
#include "host/host_reg.h"
#include "nt/ntutil.h"

namespace {

constexpr char kSourceFile[] = "ntunpub.cpp";
// The counted string that holds an object-manager name: 2048 bytes.
constexpr size_t kObNameChars = 2048 / sizeof(char16_t);
// The long-path form of a path, as the portability layer's own work buffers hold it.
constexpr size_t kNtunpubWidePathChars = 1024;
// Expansions of one name; more is a loop of links.
constexpr int kMaxExpansions = 32;
// The device-name list starts at this size and doubles while it leaves less than
// kDeviceListSpare bytes free.
constexpr uint32_t kDeviceListBytes = 6760;
constexpr uint32_t kDeviceListSpare = 260;
constexpr uint32_t kDeviceListMax = 1u << 30;
constexpr char kNetworkCards[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
constexpr size_t kAddressBytes = NTX_MAC_ADDRESS_BYTES;

void ntunpub_trace(const char *call, int line, uint32_t status) {
  nt_debug_trace("NTX_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 kSourceFile, line, status);
}

// The argument text is `arg` after `prefix`, put together without memory, so that a trace
// never fails a call.
void trace_arg(const char *call, const char *prefix, const char *arg, int line,
               uint32_t status) {
  char text[512];
  std::snprintf(text, sizeof text, "%s%s", prefix, arg);
  nt_debug_trace("NTX_TRACE: Call to %s(%s) at %s\\%d failed with status=0x%x\n", call, text,
                 kSourceFile, line, status);
}

#define NTX_TRACE(call, status) ntunpub_trace(call, __LINE__, status)
#define NTX_TRACE_ARG(call, prefix, arg, status) trace_arg(call, prefix, arg, __LINE__, status)

int ntunpub_fail(uint32_t code) {
  host_set_last_error(code);
  return -1;
}

// Closes an object or key on every way out.
struct ObjectCloser {
  host_object_t h = nullptr;
  ~ObjectCloser() {
    if (h) host_nt_close(h);
  }
};

struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) host_reg_close_key(key);
  }
};

// --- Object-manager names ---

// The prefix of the name, for the warnings: a wide text, written as UTF-8.
void warn_denied(bool link, std::u16string_view prefix) {
  std::string text;
  // A warning that finds no memory is lost; the expansion still stops with success.
  if (!host_no_throw_with([] { return false; }, [&] {
        text = host_utf8(prefix);
        return true;
      }))
    return;
  if (link)
    nt_debug_trace("ntx_expand_symlinks_in_ob_pname(): Warning: NtOpenSymbolicLinkObject(%.*s) "
                   "returned access denied\n",
                   int(text.size()), text.data());
  else
    nt_debug_trace("ntx_expand_symlinks_in_ob_pname(): Warning: NtOpenDirectoryObject(%.*s) "
                   "returned access denied\n",
                   int(text.size()), text.data());
}

// Expands the links of `name` in place: each prefix before a backslash is opened as a link,
// and a link's target takes the prefix's place, after which the walk starts again; the walk
// stops at the first object that is neither a link nor a directory.  0 or a Win32 code.
uint32_t expand_symlinks(std::u16string *name) {
  // One state of the namespace for the whole walk: each prefix is then looked up in it, instead
  // of each look-up asking whether the files it is made from changed.
  struct Held {
    bool held = host_obns_hold();
    ~Held() {
      if (held) host_obns_release();
    }
  } hold;
  int expansions = 0;
  size_t at = 1;
  while (at < name->size()) {
    if ((*name)[at] != u'\\') {
      ++at;
      continue;
    }
    std::u16string_view prefix(name->data(), at);
    // The prefix opened as a link and, when it is none, as a directory: both answers from one
    // look-up, which needs no handle.
    uint32_t as_directory = 0;
    std::u16string target;
    uint32_t st = host_nt_probe_object(prefix, &as_directory, &target);
    if (st == HOST_STATUS_ACCESS_DENIED) {
      warn_denied(true, prefix);
      return 0;
    }
    if (st == HOST_STATUS_OBJECT_TYPE_MISMATCH) {
      st = as_directory;
      if (st == HOST_STATUS_ACCESS_DENIED) {
        warn_denied(false, prefix);
        return 0;
      }
      if (st == HOST_STATUS_OBJECT_TYPE_MISMATCH) return 0;
      if (st != HOST_STATUS_SUCCESS) return host_rtl_ntstatus_to_dos_error(st);
      ++at;
      continue;
    }
    if (st != HOST_STATUS_SUCCESS) return host_rtl_ntstatus_to_dos_error(st);
    // The target as the link's query reads it: into a counted string of kObNameChars.
    if (target.size() > kObNameChars)
      return host_rtl_ntstatus_to_dos_error(HOST_STATUS_BUFFER_TOO_SMALL);
    if (target.empty() || target[0] != u'\\') return 0;
    // A link that leads back to itself would otherwise be followed for ever.
    if (++expansions > kMaxExpansions) return NT_ERROR_CANT_RESOLVE_FILENAME;
    std::u16string expanded = std::move(target);
    expanded.append(*name, at, std::u16string::npos);
    if (expanded.size() > kObNameChars) return NT_ERROR_BUFFER_OVERFLOW;
    *name = std::move(expanded);
    at = 1;
  }
  return 0;
}

int cvt_to_ob_pname_w(const char16_t *wide_path, int expand, size_t out_bytes,
                      char16_t *wide_out) {
  std::u16string name;
  uint32_t st = host_rtl_dos_path_to_nt_path(wide_path, &name);
  if (st != HOST_STATUS_SUCCESS) {
    NTX_TRACE("RtlDosPathNameToNtPathName_U", st);
    return ntunpub_fail(host_rtl_ntstatus_to_dos_error(st));
  }
  if (name.size() > kObNameChars) return ntunpub_fail(NT_ERROR_BUFFER_OVERFLOW);
  if (expand) {
    if (uint32_t e = expand_symlinks(&name)) return ntunpub_fail(e);
  }
  if ((name.size() + 1) * sizeof(char16_t) > out_bytes)
    return ntunpub_fail(NT_ERROR_BUFFER_OVERFLOW);
  name.copy(wide_out, name.size());
  wide_out[name.size()] = u'\0';
  return 0;
}

int cvt_to_ob_pname(const char *path, int expand, char *out, size_t out_size) {
  char16_t wide[kNtunpubWidePathChars];
  if (nt_get_wide_path(path, wide, sizeof wide) != 0) {
    NTX_TRACE("nt_get_wide_path", host_get_last_error());
    return -1;
  }
  char16_t name[kObNameChars + 1];
  if (cvt_to_ob_pname_w(wide, expand, sizeof name, name) != 0) return -1;
  if (nt_get_thin_path(name, out, out_size) != 0) {
    NTX_TRACE("nt_get_thin_path", host_get_last_error());
    return -1;
  }
  return 0;
}

// --- Kernel paths ---

bool is_drive_name(const char *name) {
  char c = name[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':' && !name[2];
}

uint32_t kernel_to_dosdevice_user_path(const char *kernel, char **path) {
  static constexpr char kDosDevices[] = "\\DosDevices\\";
  constexpr size_t kDosDevicesLen = sizeof kDosDevices - 1;
  const char *remembered = nullptr;
  if (strncasecmp(kernel, kDosDevices, kDosDevicesLen) == 0) remembered = kernel + kDosDevicesLen;

  std::vector<char> names(kDeviceListBytes);
  for (;;) {
    uint32_t n = host_query_dos_device(nullptr, names.data(), uint32_t(names.size()));
    if (n == 0) {
      uint32_t e = host_get_last_error();
      if (e == NT_ERROR_NOT_ENOUGH_MEMORY) return NT_ERROR_OUTOFMEMORY;
      if (e != NT_ERROR_INSUFFICIENT_BUFFER) return e;
    } else if (names.size() - n >= kDeviceListSpare) {
      break;
    }
    if (names.size() >= kDeviceListMax) return NT_ERROR_OUTOFMEMORY;
    names.resize(names.size() * 2);
  }

  std::vector<char> target(kDeviceListBytes);
  for (const char *name = names.data(); *name; name += std::strlen(name) + 1) {
    std::string result;
    if (remembered && strncasecmp(remembered, name, 2) == 0) {
      result = remembered;
    } else {
      // A name whose target cannot be read is passed over, as one that does not match; but
      // running out of memory is no answer about the name.
      if (host_query_dos_device(name, target.data(), uint32_t(target.size())) == 0) {
        if (host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY) return NT_ERROR_OUTOFMEMORY;
        continue;
      }
      const char *t = target.data();
      size_t len = std::strlen(t);
      if (len == 0 || strncasecmp(kernel, t, len) != 0) continue;
      // The device's name must end where a component of the path does: the target
      // \Device\HarddiskVolume1 does not hold \Device\HarddiskVolume12\x.
      const char *rest = kernel + len;
      if (*rest != '\0' && *rest != '\\') continue;
      if (strcasecmp(name, "UNC") == 0) {
        result = "\\";
        result += rest;
      } else if (is_drive_name(name)) {
        result = name;
        result += rest;
      } else {
        continue;
      }
    }
    char *copy = strdup(result.c_str());
    if (!copy) return NT_ERROR_OUTOFMEMORY;
    *path = copy;
    return NT_ERROR_SUCCESS;
  }
  return NT_ERROR_PATH_NOT_FOUND;
}

// --- Hardware addresses ---

// The "ServiceName" of the adapter key `card`; false (traced) when it cannot be read.
bool service_name(HKEY cards, const char *card, std::string *service) {
  KeyCloser key;
  uint32_t e = host_reg_open_key(cards, card, NT_KEY_READ, &key.key);
  if (e) {
    NTX_TRACE_ARG("RegOpenKeyEx", "", card, e);
    return false;
  }
  char data[512];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  e = host_reg_query_value(key.key, "ServiceName", &type, data, &size);
  if (e) {
    NTX_TRACE_ARG("RegQueryValueEx", card, "\\ServiceName", e);
    return false;
  }
  // The stored text may or may not carry its terminator.
  service->assign(data, size);
  while (!service->empty() && service->back() == '\0') service->pop_back();
  return true;
}

// The address of the adapter `service`; false (traced when a call fails) when it has none that
// counts.
bool adapter_address(const std::string &service, uint8_t address[kAddressBytes]) {
  std::string device = "\\Device\\" + service;
  ObjectCloser h;
  uint32_t st = host_nt_open_file(&h.h, HOST_GENERIC_READ, host_utf16(device));
  if (st != HOST_STATUS_SUCCESS) {
    NTX_TRACE_ARG("NtOpenFile", "\\Device\\", service.c_str(), st);
    return false;
  }
  uint32_t oid = HOST_OID_GEN_MEDIA_IN_USE;
  uint32_t medium = 0;
  uint32_t got = 0;
  st = host_nt_device_io_control_file(h.h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid,
                                      &medium, sizeof medium, &got);
  if (st != HOST_STATUS_SUCCESS) {
    NTX_TRACE_ARG("NtDeviceIoControlFile", "\\Device\\", service.c_str(), st);
    return false;
  }
  if (medium == HOST_NDIS_MEDIUM_802_3)
    oid = HOST_OID_802_3_ADDRESS;
  else if (medium == HOST_NDIS_MEDIUM_802_5)
    oid = HOST_OID_802_5_ADDRESS;
  else
    return false;
  uint8_t answer[32];
  st = host_nt_device_io_control_file(h.h, HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid,
                                      answer, sizeof answer, &got);
  if (st != HOST_STATUS_SUCCESS) {
    NTX_TRACE_ARG("NtDeviceIoControlFile", "\\Device\\", service.c_str(), st);
    return false;
  }
  if (got != kAddressBytes || (answer[3] == 0 && answer[4] == 0 && answer[5] == 0)) return false;
  std::memcpy(address, answer, kAddressBytes);
  return true;
}

int my_mac_addresses(uint8_t **addresses) {
  KeyCloser cards;
  uint32_t e = host_reg_open_key(NT_HKEY_LOCAL_MACHINE, kNetworkCards, NT_KEY_READ, &cards.key);
  if (e) {
    NTX_TRACE_ARG("RegOpenKeyEx", "", kNetworkCards, e);
    return 0;
  }
  std::vector<uint8_t> found;
  for (uint32_t index = 0;; ++index) {
    char card[256];
    uint32_t len = sizeof card;
    e = host_reg_enum_key(cards.key, index, card, &len);
    if (e == NT_ERROR_NO_MORE_ITEMS) break;
    if (e) {
      NTX_TRACE_ARG("RegEnumKeyEx", "", kNetworkCards, e);
      // A name too long for the buffer costs that adapter only.
      if (e == NT_ERROR_MORE_DATA) continue;
      break;
    }
    std::string service;
    uint8_t address[kAddressBytes];
    if (service_name(cards.key, card, &service) && adapter_address(service, address))
      found.insert(found.end(), address, address + kAddressBytes);
  }
  if (found.empty()) return 0;
  auto *array = static_cast<uint8_t *>(std::malloc(found.size()));
  if (!array) return ntunpub_fail(NT_ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(array, found.data(), found.size());
  *addresses = array;
  return int(found.size() / kAddressBytes);
}

// --- Processes ---

uint32_t get_ppid(uint32_t pid) {
  host_process_t process = host_open_process(HOST_PROCESS_QUERY_INFORMATION, false, pid);
  if (!process) {
    NTX_TRACE("OpenProcess", host_get_last_error());
    return 0;
  }
  host_process_basic_information_t info{};
  uint32_t st = host_nt_query_process_basic_information(process, &info);
  host_close_process_handle(process);
  if (st != HOST_STATUS_SUCCESS) {
    NTX_TRACE("NtQueryInformationProcess", st);
    host_set_last_error(host_rtl_ntstatus_to_dos_error(st));
    return 0;
  }
  return info.inherited_from_unique_process_id;
}

}  // namespace

int ntx_cvt_to_ob_pname(const char *path, int expand, char *out, size_t out_size) {
  if (!path || !out) return ntunpub_fail(NT_ERROR_INVALID_PARAMETER);
  return host_no_throw(-1, [&] { return cvt_to_ob_pname(path, expand, out, out_size); });
}

int ntx_cvt_to_ob_pname_w(const char16_t *wide_path, int expand, size_t out_bytes,
                          char16_t *wide_out) {
  if (!wide_path || !wide_out) return ntunpub_fail(NT_ERROR_INVALID_PARAMETER);
  return host_no_throw(-1, [&] { return cvt_to_ob_pname_w(wide_path, expand, out_bytes, wide_out); });
}

int ntx_my_mac_addresses(uint8_t **addresses) {
  if (!addresses) return ntunpub_fail(NT_ERROR_INVALID_PARAMETER);
  *addresses = nullptr;
  return host_no_throw(-1, [&] { return my_mac_addresses(addresses); });
}

uint32_t ntx_get_ppid(uint32_t pid) {
  return host_no_throw(0u, [&] { return get_ppid(pid); });
}

uint32_t nt_kernel_to_dosdevice_user_path(const char *kernel_path, char **path) {
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  *path = nullptr;
  if (!kernel_path) return NT_ERROR_INVALID_PARAMETER;
  return host_no_throw_with([] { return uint32_t(NT_ERROR_OUTOFMEMORY); },
                            [&] { return kernel_to_dosdevice_user_path(kernel_path, path); });
}

#undef NTX_TRACE
