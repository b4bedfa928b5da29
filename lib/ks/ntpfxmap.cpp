// The drive prefix map: UNC prefixes of network storage reachable only through a drive letter,
// kept in a sub-area of the host's global shared-memory area.
#include "ks/ntpfxmap.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_obns.h"
#include "host/host_reg.h"
#include "host/host_wnet.h"
#include "ks/imsg.h"
#include "ks/shwmnt.h"
#include "ks/sysutl.h"
#include "msg_table.h"
#include "no_throw.h"
#include "nt/ntregy.h"
#include "nt/ntshmem.h"
#include "nt/ntutil.h"

namespace {

// clang-format off
#define NTPFXMAP_MSGS(X) \
  X(kMsgInvalidUnc, 1, "Invalid UNC name - %s\n") \
  X(kMsgBadNpName, 2, "Unrecognized NP resource name format - %s\n") \
  X(kMsgNoLetters, 3, "All drive letters already in use\n") \
  X(kMsgNoConnect, 4, "Could not connect [%s] to [%s] - error %d\n") \
  X(kMsgNoMutex, 5, "Could not create prefix map mutex - %d\n") \
  X(kMsgMutexTimeout, 6, "Timed out waiting for prefix map mutex\n") \
  X(kMsgNoMap, 7, "Could not create prefix map\n") \
  X(kMsgNoAddress, 8, "Could not get address of prefix map\n") \
  X(kMsgNoRoom, 9, "No more room in prefix map\n") \
  X(kMsgNoProviders, 10, "Could not enumerate Network Providers - %d") \
  X(kMsgNoUnmount, 11, "Could not unmount drive %s - error - %d\n") \
  X(kMsgNoConvert, 12, "Could not convert pathname - %s\n") \
  X(kMsgNoSd, 13, "Could not allocate a security descriptor\n") \
  X(kMsgSdInit, 14, "Error initializing security descriptor: %d\n") \
  X(kMsgSdAcl, 15, "Error setting security ACL: %d\n")
// clang-format on

KS_MSG_TABLE(kNtpfxmapTable, NTPFXMAP_MSGS, "ks_lib", "ks/ntpfxmap", 20);
enum { NTPFXMAP_MSGS(KS_MSG_NAME) };

const char kNtpfxmapSubsys[] = "ks/ntpfxmap";
// The system's own provider: its views are reached by UNC names and need no drive.
const char kOwnProvider[] = "Quillon Dynamic Views";
const char kProviderKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation\\networkprovider";
const char kDefaultProvider[] = "Microsoft Windows Network";
constexpr nt_guid_t kMapGuid = {0x8880B660, 0x0214, 0x11D2,
                                {0x95, 0x91, 0x00, 0x60, 0x08, 0x33, 0x17, 0xA6}};
constexpr uint32_t kEnumBufferSize = 4096;
constexpr size_t kNtpfxmapPathSize = 1024;

// Entry layout (see the header): offsets of the fields.
constexpr uint32_t kLenOff = 0, kCountOff = 4, kFlagsOff = 8, kDriveOff = 9, kPrefixOff = 12;
constexpr uint32_t kOverhead = 16;     // entry length = prefix length + kOverhead
constexpr uint32_t kEndWord = 4;       // the zero length word after the last entry

// --- Process state ---

struct NtpfxmapState {
  bool initialised = false;
  bool disabled = true;
  bool readonly = true;
  std::string host;      // this host's name, lower case
  std::string provider;  // the Windows network provider's name
  shmem_subarea_t *subarea = nullptr;
  unsigned char *base = nullptr;
};
NtpfxmapState g;

template <class... A>
void ntpfxmap_trace(int level, const char *format, A... args) {
  if (imsg_get_desired_verbosity() >= level && imsg_should_trace(kNtpfxmapSubsys, level))
    imsg_print_shared(IMSG_KIND_TRACE, kNtpfxmapSubsys, format, -1, args...);
}

bool ntpfxmap_is_sep(char c) { return c == '\\' || c == '/'; }

std::string ntpfxmap_lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ntpfxmap_same_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Two equal separators, then the host; false when the name does not begin so.
bool unc_host(std::string_view name, std::string *host) {
  if (name.size() < 2 || !ntpfxmap_is_sep(name[0]) || name[1] != name[0]) return false;
  name.remove_prefix(2);
  size_t n = 0;
  while (n < name.size() && !ntpfxmap_is_sep(name[n])) ++n;
  *host = ntpfxmap_lower(name.substr(0, n));
  return true;
}

// Whether the host part of a UNC name, as unc_host finds it, is this host: compared in place,
// each character lower-cased as unc_host does.  False when the name is no UNC name (*unc false).
bool unc_host_is_mine(std::string_view name, bool *unc) {
  *unc = name.size() >= 2 && ntpfxmap_is_sep(name[0]) && name[1] == name[0];
  if (!*unc) return false;
  name.remove_prefix(2);
  size_t n = 0;
  while (n < name.size() && !ntpfxmap_is_sep(name[n])) ++n;
  if (n != g.host.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (char(std::tolower(static_cast<unsigned char>(name[i]))) != g.host[i]) return false;
  return true;
}

// A drive's network connection as a UNC name: host:/export/dir and //host/export/dir both
// become \\host\export\dir.
std::string normalise(std::string_view remote) {
  auto skip = [](std::string_view *s) {
    while (!s->empty() && (s->front() == '/' || s->front() == ':' || s->front() == '\\'))
      s->remove_prefix(1);
  };
  std::string out = "\\\\";
  skip(&remote);
  size_t n = 0;
  while (n < remote.size() && remote[n] != '/' && remote[n] != '\\' && remote[n] != ':') ++n;
  out.append(remote.substr(0, n));
  out.push_back('\\');
  remote.remove_prefix(n);
  skip(&remote);
  for (char c : remote) out.push_back(c == '/' ? '\\' : c);
  return out;
}

// Whether `name` (a share or export) is a leading part of `prefix` that ends at a component
// boundary, ignoring case.
bool leads(std::string_view name, std::string_view prefix) {
  if (name.empty() || name.size() > prefix.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = name[i], b = prefix[i];
    if (ntpfxmap_is_sep(a) && ntpfxmap_is_sep(b)) continue;
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
      return false;
  }
  return name.size() == prefix.size() || ntpfxmap_is_sep(prefix[name.size()]) ||
         ntpfxmap_is_sep(name.back());
}

// --- The shared table ---

uint32_t ntpfxmap_get32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void ntpfxmap_put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

// One entry of the map as a walk sees it.
struct NtpfxmapEntry {
  uint32_t offset;
  uint32_t length;
  uint32_t prefix_length;  // up to its terminator, which the walk found inside the entry
  unsigned char *at(uint32_t field) const { return g.base + offset + field; }
  uint32_t count() const { return ntpfxmap_get32(at(kCountOff)); }
  unsigned char flags() const { return *at(kFlagsOff); }
  const char *drive() const { return reinterpret_cast<const char *>(at(kDriveOff)); }
  const char *prefix() const { return reinterpret_cast<const char *>(at(kPrefixOff)); }
};

// The entries as they lie now, and the offset where the list ends (where an entry would be
// added).  Lengths are checked: a length below the smallest entry, one that reaches past the
// sub-area, or a prefix without its terminator inside the entry ends the list there, so that a
// damaged map is never read past its end.
// fn(entry) for each entry as it lies now; the offset where the list ends (where an entry would
// be added).  Lengths are checked: a length below the smallest entry, one that reaches past the
// sub-area, or a prefix without its terminator inside the entry ends the list there, so that a
// damaged map is never read past its end.
template <class Fn>
uint32_t ntpfxmap_walk(Fn &&fn) {
  uint32_t o = 0;
  while (o + kEndWord <= NTPFXMAP_SIZE) {
    uint32_t len = ntpfxmap_get32(g.base + o + kLenOff);
    if (len < kOverhead + 1 || len > NTPFXMAP_SIZE - o) break;
    const void *nul = std::memchr(g.base + o + kPrefixOff, 0, len - kPrefixOff);
    if (nul == nullptr) break;
    fn(NtpfxmapEntry{
        o, len, uint32_t(static_cast<const unsigned char *>(nul) - (g.base + o + kPrefixOff))});
    o += len;
  }
  return o;
}

// The entries as they lie now, and the offset where the list ends.
std::vector<NtpfxmapEntry> ntpfxmap_entries(uint32_t *end) {
  std::vector<NtpfxmapEntry> out;
  const uint32_t o = ntpfxmap_walk([&](const NtpfxmapEntry &e) { out.push_back(e); });
  if (end) *end = o;
  return out;
}

// Validation: the entry's drive exists and is connected to the entry's prefix.  An entry
// without a drive (a share of the Windows network) has nothing to check and passes.
bool valid(const NtpfxmapEntry &e, bool mark) {
  bool ok = true;
  const char *drive = e.drive();
  if (drive[0] != '\0') {
    char target[kNtpfxmapPathSize];
    char remote[kNtpfxmapPathSize];
    uint32_t size = sizeof remote;
    if (host_query_dos_device(drive, target, sizeof target) == 0) {
      ntpfxmap_trace(3, "QueryDosDevice(%s) failed - %d\n", drive, int(host_get_last_error()));
      ok = false;
    } else if (uint32_t err = host_wnet_get_connection(drive, remote, &size)) {
      ntpfxmap_trace(3, "WNetGetConnection(%s) failed - %d\n", drive, int(err));
      ok = false;
    } else {
      std::string name = normalise(remote);
      if (name.empty() || name.back() != '\\') name.push_back('\\');
      bool equal = (e.flags() & NTPFXMAP_NOCASE) ? ntpfxmap_same_nocase(name, e.prefix())
                                                 : name == e.prefix();
      if (!equal) {
        ntpfxmap_trace(3, "%s != %s\n", name.c_str(), e.prefix());
        ok = false;
      }
    }
  }
  if (!ok) ntpfxmap_trace(2, "invalid entry found [%s] [%s]\n", drive, e.prefix());
  if (mark && !g.readonly) {
    unsigned char *flags = e.at(kFlagsOff);
    *flags = ok ? (*flags & ~NTPFXMAP_INVALID) : (*flags | NTPFXMAP_INVALID);
  }
  return ok;
}

// Removes one entry: the following ones move down over it and the freed bytes are zeroed.
void ntpfxmap_remove_entry(const NtpfxmapEntry &e, uint32_t *end) {
  uint32_t next = e.offset + e.length;
  std::memmove(g.base + e.offset, g.base + next, *end - next);
  *end -= e.length;
  uint32_t clear_to = *end + e.length + kEndWord;
  if (clear_to > NTPFXMAP_SIZE) clear_to = NTPFXMAP_SIZE;
  std::memset(g.base + *end, 0, clear_to - *end);
}

// A walk that removes every flagged or failing entry; the valid ones remain, in order.
std::vector<NtpfxmapEntry> clean(uint32_t *end) {
  std::vector<NtpfxmapEntry> kept;
  for (;;) {
    std::vector<NtpfxmapEntry> all = ntpfxmap_entries(end);
    size_t i = 0;
    kept.clear();
    for (; i < all.size(); ++i) {
      if ((all[i].flags() & NTPFXMAP_INVALID) || !valid(all[i], false)) break;
      kept.push_back(all[i]);
    }
    if (i == all.size()) return kept;
    ntpfxmap_remove_entry(all[i], end);
  }
}

// The map's mutex for the length of a walk.  A walk that only reads it (conversion) does not
// keep out the other users' processes, which only read it too.
class MapLock {
 public:
  enum Kind { kChange, kRead };
  explicit MapLock(Kind kind = kChange)
      : held_((kind == kRead ? shmem_lock_mutex_to_read(g.subarea)
                             : shmem_lock_mutex(g.subarea)) != 0) {
    if (!held_) imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgMutexTimeout);
  }
  ~MapLock() {
    if (held_) shmem_unlock_mutex(g.subarea);
  }
  MapLock(const MapLock &) = delete;
  MapLock &operator=(const MapLock &) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Whether the first n bytes of text and p are equal, a slash and a backslash counting as equal.
// Eight bytes at a time up to the first that differs, which must then be two separators.
bool same_upto(const char *text, const char *p, size_t n) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t a, b;
      std::memcpy(&a, text + i, 8);
      std::memcpy(&b, p + i, 8);
      if (a == b) {
        i += 8;
        continue;
      }
      i += size_t(__builtin_ctzll(a ^ b)) >> 3;  // little-endian: the first byte is the low one
    } else if (text[i] == p[i]) {
      ++i;
      continue;
    }
    if (!(ntpfxmap_is_sep(text[i]) && ntpfxmap_is_sep(p[i]))) return false;
    ++i;
  }
  return true;
}

// The best matching entry for a path, as conversion finds it: the longest prefix that begins
// the path (or that the path equals without the trailing backslash), the first among equals.
// The length of e's prefix when it leads path (or is path with a separator behind), else 0;
// *low is the path in lower case, made for the first case-ignoring entry.
size_t match_length(const NtpfxmapEntry &e, std::string_view path, std::string *low) {
  const size_t n = e.prefix_length;
  if (n == 0 || path.size() + 1 < n) return 0;
  const bool nocase = (e.flags() & NTPFXMAP_NOCASE) != 0;
  if (nocase && low->empty()) *low = ntpfxmap_lower(path);
  const char *text = nocase ? low->data() : path.data();
  const char *p = e.prefix();
  if (path.size() < n) return same_upto(text, p, path.size()) ? n : 0;
  // The prefix's last byte first: a prefix ends in a separator, which most entries that do not
  // lead the path meet with another byte there.
  const char a = text[n - 1], b = p[n - 1];
  if (a != b && !(ntpfxmap_is_sep(a) && ntpfxmap_is_sep(b))) return 0;
  return same_upto(text, p, n - 1) ? n : 0;
}

// The valid entry with the longest prefix leading path; the first of equal ones.
const NtpfxmapEntry *best(const std::vector<NtpfxmapEntry> &list, std::string_view path,
                          bool validate) {
  const NtpfxmapEntry *found = nullptr;
  size_t found_len = 0;
  std::string low;
  for (const NtpfxmapEntry &e : list) {
    if (e.flags() & NTPFXMAP_INVALID) continue;
    if (validate && !valid(e, true)) continue;
    const size_t n = match_length(e, path, &low);
    if (n > found_len) {
      found = &e;
      found_len = n;
    }
  }
  return found;
}

// The same over the map as it lies, without validation and without a list.
bool best_in_map(std::string_view path, NtpfxmapEntry *found) {
  size_t found_len = 0;
  std::string low;
  ntpfxmap_walk([&](const NtpfxmapEntry &e) {
    if (e.flags() & NTPFXMAP_INVALID) return;
    const size_t n = match_length(e, path, &low);
    if (n > found_len) {
      *found = e;
      found_len = n;
    }
  });
  return found_len > 0;
}

// --- Initialisation ---

std::string provider_name() {
  HKEY key = nullptr;
  if (host_reg_open_key(NT_HKEY_LOCAL_MACHINE, kProviderKey, NT_KEY_READ, &key) != 0)
    return kDefaultProvider;
  char data[256];
  uint32_t type = 0, size = sizeof data - 1;
  uint32_t e = host_reg_query_value(key, "Name", &type, data, &size);
  host_reg_close_key(key);
  if (e != 0 || (type != NT_REG_SZ && type != NT_REG_EXPAND_SZ)) return kDefaultProvider;
  data[size] = '\0';
  return data;
}

int init() {
  if (g.initialised) return 0;
  g.initialised = true;
  g.disabled = true;
  if ((nt_osinfo() & NT_OS_ANY_NT) == 0) return 0;
  uint32_t value = 0;
  if (ntregy_get_param(NTREGY_PARAM_DISABLE_AUTOMOUNTING, sizeof value, &value, nullptr) != 0 ||
      value == 1)
    return 0;
  g.disabled = false;
  ntpfxmap_trace(4, "Initializing the prefix map\n");
  const char *me = sysutl_myhostname();
  g.host = ntpfxmap_lower(me ? me : "");
  g.provider = provider_name();
  shmem_area_t *area = nullptr;
  if (!shmem_create_area(nullptr, 1, &area) || !area ||
      !shmem_create_subarea(area, NTPFXMAP_SIZE, &kMapGuid, &g.subarea)) {
    imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoMap);
    return -1;
  }
  g.base = static_cast<unsigned char *>(shmem_get_subarea_addr(g.subarea));
  if (!g.base || shmem_get_subarea_size(g.subarea) < NTPFXMAP_SIZE) {
    g.base = nullptr;
    imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoAddress);
    return -1;
  }
  g.readonly = shmem_is_area_readonly(area) != 0;
  ntpfxmap_trace(4, "init: returning success\n");
  return 0;
}

// Initialises; true when the operation has work to do, else *result is its answer.
bool ntpfxmap_active(int *result) {
  *result = init();
  if (*result != 0) return false;
  if (g.disabled) return false;
  if (!g.base) {
    // A failed initialisation is not tried again: each call answers as the first did.
    *result = -1;
    return false;
  }
  return true;
}

void commit() { shmem_commit_subarea(g.subarea); }

// A walk that may change the map: fn() under the map's lock, then the change committed.  0
// without fn for a disabled map; -1 in a read-only map (another user's process may only read
// it) or when the lock cannot be had.
template <class Fn>
int change(Fn &&fn) {
  int result = 0;
  if (!ntpfxmap_active(&result)) return result;
  if (g.readonly) return -1;
  MapLock lock;
  if (!lock.held()) return -1;
  result = fn();
  commit();
  return result;
}

// --- Registering ---

// The shares the Windows network lists for the host; the first that leads the prefix.
bool match_share(host_wnet_enum_t handle, std::string_view prefix, std::string *match) {
  std::vector<unsigned char> buffer(kEnumBufferSize);
  for (;;) {
    uint32_t count = 0xFFFFFFFFu, size = kEnumBufferSize;
    uint32_t e = host_wnet_enum_resource(handle, &count, buffer.data(), &size);
    if (e == NT_ERROR_NO_MORE_ITEMS) return false;
    if (e != 0) {
      ntpfxmap_trace(3, "Enum failed - %d\n", int(e));
      return false;
    }
    auto *records = reinterpret_cast<const host_netresource_t *>(buffer.data());
    for (uint32_t i = 0; i < count; ++i) {
      const char *share = records[i].remote_name ? records[i].remote_name : "";
      ntpfxmap_trace(3, "Found share [%s]\n", share);
      if (leads(share, prefix)) {
        *match = share;
        return true;
      }
    }
  }
}

// The longest export of the host that leads the prefix.
bool match_export(const std::string &host, std::string_view prefix, std::string *match) {
  ntpfxmap_trace(3, "Making showmount RPC to %s\n", host.c_str());
  shwmnt_exportnode_t *list = shwmnt_get(host.c_str());
  bool found = false;
  std::string name;
  for (const shwmnt_exportnode_t *e = list; e; e = e->next) {
    name = "\\\\" + host;
    for (const char *p = e->directory; *p; ++p) name.push_back(*p == '/' ? '\\' : *p);
    ntpfxmap_trace(3, "Found export [%s]\n", name.c_str());
    if (leads(name, prefix) && (!found || name.size() > match->size())) {
      *match = name;
      found = true;
    }
  }
  shwmnt_free(list);
  return found;
}

// A drive connected to the share already, or the drive of a valid entry for it.
bool find_drive(const std::string &share, std::string *drive) {
  ntpfxmap_trace(3, "find_drive: looking for [%s]\n", share.c_str());
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    char local[3] = {letter, ':', '\0'};
    char remote[kNtpfxmapPathSize];
    uint32_t size = sizeof remote;
    if (host_wnet_get_connection(local, remote, &size) != 0) continue;
    std::string name = normalise(remote);
    ntpfxmap_trace(3, "find_drive: drive [%s] [%s]\n", local, name.c_str());
    if (name == share) {
      ntpfxmap_trace(3, "found drive: drive [%s] [%s]\n", local, name.c_str());
      *drive = local;
      return true;
    }
  }
  MapLock lock;
  if (!lock.held()) return false;
  uint32_t end = 0;
  std::string want = share + "\\";
  for (const NtpfxmapEntry &e : clean(&end)) {
    if (want != e.prefix() || e.drive()[0] == '\0') continue;
    ntpfxmap_trace(3, "found entry: drive [%s] [%s]\n", e.drive(), e.prefix());
    *drive = e.drive();
    commit();
    return true;
  }
  commit();
  return false;
}

// Connects the share to the highest free letter.
bool mount_drive(const std::string &share, std::string *drive) {
  ntpfxmap_trace(3, "mount_drive: connecting to [%s]\n", share.c_str());
  uint32_t in_use = host_logical_drives();
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    if (in_use & (1u << (letter - 'A'))) continue;
    char local[3] = {letter, ':', '\0'};
    host_netresource_t res{};
    res.type = HOST_RESOURCETYPE_DISK;
    res.local_name = local;
    res.remote_name = const_cast<char *>(share.c_str());
    uint32_t e = host_wnet_add_connection2(&res, nullptr, nullptr, 0);
    if (e == 0) {
      ntpfxmap_trace(3, "mount_drive: connected to drive %s\n", local);
      *drive = local;
      return true;
    }
    // A letter remembered for a connection that is not made now is taken: try the next.
    if (e != NT_ERROR_DEVICE_ALREADY_REMEMBERED)
      imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoConnect, local, share.c_str(), int(e));
  }
  imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoLetters);
  return false;
}

int add_entry(std::string prefix, const std::string &drive, unsigned char flags) {
  if (prefix.empty() || prefix.back() != '\\') prefix.push_back('\\');
  MapLock lock;
  if (!lock.held()) return -1;
  uint32_t end = 0;
  std::vector<NtpfxmapEntry> list = clean(&end);
  for (const NtpfxmapEntry &e : list) {
    if (prefix != e.prefix()) continue;
    ntpfxmap_put32(e.at(kCountOff), e.count() + 1);
    commit();
    return 0;
  }
  uint32_t len = uint32_t(prefix.size()) + kOverhead;
  if (prefix.size() > NTPFXMAP_SIZE || uint64_t(end) + len + kEndWord > NTPFXMAP_SIZE) {
    commit();
    imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoRoom);
    return -1;
  }
  unsigned char *p = g.base + end;
  std::memset(p, 0, len + kEndWord);
  ntpfxmap_put32(p + kLenOff, len);
  ntpfxmap_put32(p + kCountOff, 1);
  p[kFlagsOff] = flags;
  std::memcpy(p + kDriveOff, drive.c_str(), drive.size() < 2 ? drive.size() : 2);
  std::memcpy(p + kPrefixOff, prefix.c_str(), prefix.size() + 1);
  commit();
  return 0;
}

// Offers the prefix to each provider in turn.
int register_prefix(const std::string &prefix, const std::string &host) {
  host_wnet_enum_t top = nullptr;
  uint32_t e = host_wnet_open_enum(HOST_RESOURCE_GLOBALNET, HOST_RESOURCETYPE_DISK, 0, nullptr,
                                   &top);
  std::vector<unsigned char> buffer(kEnumBufferSize);
  uint32_t count = 0xFFFFFFFFu, size = kEnumBufferSize;
  if (e == 0) {
    e = host_wnet_enum_resource(top, &count, buffer.data(), &size);
    host_wnet_close_enum(top);
  }
  if (e != 0) {
    imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgNoProviders, int(e));
    return -1;
  }
  auto *providers = reinterpret_cast<const host_netresource_t *>(buffer.data());
  for (uint32_t i = 0; i < count; ++i) {
    const char *provider = providers[i].provider ? providers[i].provider : "";
    if (std::strcmp(provider, kOwnProvider) == 0) continue;
    bool windows = ntpfxmap_same_nocase(provider, g.provider);
    std::string container_name = windows ? "\\\\" + host : host;
    host_netresource_t container{};
    container.scope = HOST_RESOURCE_GLOBALNET;
    container.type = HOST_RESOURCETYPE_DISK;
    container.remote_name = container_name.data();
    container.provider = const_cast<char *>(provider);
    ntpfxmap_trace(3, "querying NP [%s]\n", provider);
    host_wnet_enum_t handle = nullptr;
    uint32_t err = host_wnet_open_enum(HOST_RESOURCE_GLOBALNET, HOST_RESOURCETYPE_DISK, 0,
                                       &container, &handle);
    if (err == HOST_ERROR_EXTENDED_ERROR) {
      uint32_t own = 0;
      char text[256], name[256];
      host_wnet_get_last_error(&own, text, sizeof text, name, sizeof name);
      ntpfxmap_trace(3, "NP [%s], error %d:[%s]\n", name, int(own), text);
      continue;
    }
    if (err != 0) {
      ntpfxmap_trace(3, "OpenEnum failed - %d\n", int(err));
      continue;
    }
    std::string match;
    bool found = windows ? match_share(handle, prefix, &match) : false;
    host_wnet_close_enum(handle);
    if (!windows) found = match_export(host, prefix, &match);
    if (!found) {
      ntpfxmap_trace(3, "Found no match\n");
      continue;
    }
    ntpfxmap_trace(3, "Found match [%s]\n", match.c_str());
    if (windows) return add_entry(ntpfxmap_lower(match), "", NTPFXMAP_NOCASE | NTPFXMAP_NOT_OURS);
    std::string drive;
    unsigned char flags = NTPFXMAP_NOT_OURS;
    if (!find_drive(match, &drive)) {
      if (!mount_drive(match, &drive)) return -1;
      flags = 0;
    }
    return add_entry(match, drive, flags);
  }
  return -1;
}

// Environment variables of a '%' name expanded as the platform does: %NAME% becomes the value
// of a variable that is set and stays as written otherwise.
std::string ntpfxmap_expand(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t open = text.find('%');
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    std::string name(text.substr(open + 1, close - open - 1));
    const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out.append(value);
      text.remove_prefix(close + 1);
    } else {
      out.append(text.substr(open, close - open));
      text.remove_prefix(close);
    }
  }
  out.append(text);
  return out;
}

}  // namespace

extern "C" {

int ntpfxmap_init(void) { return init(); }

int ntpfxmap_register(const char *prefix) {
  return ks::no_throw(-1, [&] {
    ntpfxmap_trace(2, "registering [%s]\n", prefix ? prefix : "(null)");
    if (prefix && prefix[0] == '%') return 0;
    int result = 0;
    if (!ntpfxmap_active(&result)) return result;
    std::string host;
    if (!prefix || !unc_host(prefix, &host)) {
      imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgInvalidUnc, prefix ? prefix : "(null)");
      return -1;
    }
    if (host == g.host) {
      ntpfxmap_trace(2, "skipping register of local name\n");
      return 0;
    }
    // Another user's process sees the map read-only: it may not change it.
    result = g.readonly ? -1 : register_prefix(prefix, host);
    ntpfxmap_trace(2, "register returning with [%d]\n", result);
    return result;
  });
}

int ntpfxmap_convert(char *path, size_t size) {
  return ks::no_throw(-1, [&] {
    if (!path) return 0;
    if (path[0] == '%') {
      std::string text = ntpfxmap_expand(path);
      if (text.size() >= kNtpfxmapPathSize || text.size() >= size) return -1;
      std::memcpy(path, text.c_str(), text.size() + 1);
      return 0;
    }
    int result = 0;
    if (!ntpfxmap_active(&result)) return result;
    ntpfxmap_trace(2, "converting [%s]\n", path);
    bool unc = false;
    const bool mine = unc_host_is_mine(path, &unc);
    if (!unc) {
      imsg_print(IMSG_KIND_ERROR, &kNtpfxmapTable, kMsgInvalidUnc, path);
      return -1;
    }
    if (mine) {
      ntpfxmap_trace(2, "skipping convert of local name\n");
      return 0;
    }
    MapLock lock(MapLock::kRead);
    if (!lock.held()) return -1;
    NtpfxmapEntry e;
    if (!best_in_map(path, &e)) {
      ntpfxmap_trace(2, "convert: no entry found\n");
      return 0;
    }
    if (e.drive()[0] == '\0') return 0;
    // The drive, then the path from the prefix's last separator on, in place.
    const size_t from = e.prefix_length - 1;
    const size_t length = std::strlen(path);
    const char *rest = length > from ? path + from : "\\";
    const size_t rest_length = length > from ? length - from : 1;
    if (2 + rest_length >= size) return -1;
    std::memmove(path + 2, rest, rest_length + 1);
    std::memcpy(path, e.drive(), 2);
    ntpfxmap_trace(2, "convert: found match. prefix [%s], mapping [%s]\n", e.prefix(), path);
    return 0;
  });
}

int ntpfxmap_unregister(const char *prefix_or_drive) {
  return ks::no_throw(-1, [&] {
    const char *name = prefix_or_drive ? prefix_or_drive : "";
    if (name[0] == '%') return 0;
    return change([&] {
      uint32_t end = 0;
      std::vector<NtpfxmapEntry> list;
      const NtpfxmapEntry *found = nullptr;
      if (name[0] != '\0' && name[1] == ':') {
        list = clean(&end);
        char letter = char(std::toupper(static_cast<unsigned char>(name[0])));
        for (const NtpfxmapEntry &e : list)
          if (!found && e.drive()[0] != '\0' &&
              std::toupper(static_cast<unsigned char>(e.drive()[0])) == letter)
            found = &e;
      } else {
        list = ntpfxmap_entries(&end);
        found = best(list, name, true);
      }
      if (!found) {
        ntpfxmap_trace(2, "unregister: didn't find prefix for [%s]\n", name);
        return 0;
      }
      ntpfxmap_trace(2, "unregistering prefix [%s]\n", found->prefix());
      uint32_t count = found->count();
      ntpfxmap_put32(found->at(kCountOff), count > 0 ? count - 1 : 0);
      if (count > 1) return 0;
      const char *drive = found->drive();
      if (drive[0] >= 'A' && drive[0] <= 'Z' && !(found->flags() & NTPFXMAP_NOT_OURS)) {
        ntpfxmap_trace(2, "unmounting drive %s\n", drive);
        if (uint32_t e = host_wnet_cancel_connection2(drive, 0, 1))
          imsg_print(IMSG_KIND_WARNING, &kNtpfxmapTable, kMsgNoUnmount, drive, int(e));
      }
      ntpfxmap_remove_entry(*found, &end);
      return 0;
    });
  });
}

int ntpfxmap_flush(void) {
  return change([] {
    std::memset(g.base, 0, NTPFXMAP_SIZE);
    return 0;
  });
}

int ntpfxmap_get_drive_maps(uint32_t *mounted, uint32_t *other) {
  *mounted = 0;
  *other = 0;
  return ks::no_throw(-1, [&] {
    return change([&] {
      uint32_t end = 0;
      for (const NtpfxmapEntry &e : clean(&end)) {
        char letter = e.drive()[0];
        if (letter < 'A' || letter > 'Z') continue;
        uint32_t bit = 1u << (letter - 'A');
        if (e.flags() & NTPFXMAP_NOT_OURS) *other |= bit;
        else *mounted |= bit;
      }
      return 0;
    });
  });
}

int ntpfxmap_validate_all(void) {
  return ks::no_throw(-1, [&] {
    int result = 0;
    if (!ntpfxmap_active(&result)) return result;
    MapLock lock;
    if (!lock.held()) return -1;
    int failing = 0;
    for (const NtpfxmapEntry &e : ntpfxmap_entries(nullptr))
      if (!valid(e, true)) ++failing;
    if (!g.readonly) commit();
    return failing;
  });
}

const imsg_msg_table_t *_ntpfxmap_ks_msg_table_adr(void) { return &kNtpfxmapTable; }

}  // extern "C"
