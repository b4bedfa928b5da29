// Path names, hosts and locations: the name half of the file utilities.
//
// Separators are found byte by byte: in the active code page (UTF-8) neither separator byte
// ever occurs inside a multibyte character, so the byte scan is multibyte aware.
#include "ks/fileutl_name.h"

#include <netdb.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "brokd/brokd.h"
#include "host/host.h"
#include "host/host_file.h"
#include "host/host_obns.h"
#include "host/host_wnet.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/ntpfxmap.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"
#include "nt/ntregy.h"
#include "nt/ntsysq.h"
#include "nt/ntunpub.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "no_throw.h"
#include "sysutl_priv.h"

namespace {

// Size in bytes of the path buffers on the stack, terminator included, so the longest path they
// hold has 1023 bytes.
constexpr size_t kFileutlNamePathSize = 1024;
// Compared with the length without its terminator: a path of 260 bytes passes, one of 261
// overflows.
constexpr size_t kShortPath = 260;       // the platform's classic path limit
// Compared with the length plus one, so the remote name and the path behind it may have 268 bytes
// together.
constexpr size_t kRemoteLimit = 269;     // a remote name and the path behind it
constexpr size_t kNetnameSize = 50;
constexpr size_t kHostCompare = 63;      // bytes of host names that decide equality
constexpr size_t kMaxHostName = 255;
constexpr int kViewNetnameParam = 28;    // driver parameters "view_netname", "rview_netname"
constexpr int kRviewNetnameParam = 55;
constexpr char kSharesKey[] = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr char kDezoFs[] = "DEZO";
constexpr char kDezoDevice[] = "\\Device\\dezo\\";
constexpr char kAuDezoDevice[] = "\\Device\\au_dezo\\";
constexpr char kAlternateHostnames[] = "alternate_hostnames";

bool fileutl_name_is_sep(char c) { return c == '\\' || c == '/'; }

char fileutl_name_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only ASCII letters are folded; the bytes of multibyte characters must match exactly.
bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fileutl_name_lower(a[i]) != fileutl_name_lower(b[i])) return false;
  return true;
}

// Sets errno and hands back the result, so a caller can fail in one return statement whatever its
// failure value is.
int fileutl_name_fail(int err, int result = -1) {
  errno = err;
  return result;
}

// Copies text into buf (size bytes); false when it does not fit, buf then untouched.
bool fileutl_name_put(char *buf, size_t size, std::string_view text) {
  // A null buffer means the caller does not want this part, which counts as success.
  if (buf == nullptr) return true;
  // The terminator needs a byte too: a buffer of 4 takes "abc" but not "abcd", and a size of 0
  // takes nothing.
  if (text.size() + 1 > size) return false;
  if (!text.empty()) std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

// No exception but the fault leaves an operation of this module: a failure of the C++
// run-time is the operation's failure with ENOMEM.
template <class Fn>
int fileutl_name_guarded(int failure, Fn &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    // The caller picks the failure value because the operations differ: some fail with -1, some
    // with 1, some with a platform error code.
    return fileutl_name_fail(ENOMEM, failure);
  }
}

// The parts of "\\host\share\rest": false when text does not begin with two separators and a
// host.  share and rest may be empty; runs of separators between them count as one.
struct UncParts {
  // The views point into the text given to unc_parts, so that text must outlive them and stay
  // unchanged while they are in use.
  std::string_view host, share, rest;  // rest with its leading separator
};

// For "\\srv\pub\a" the parts are "srv", "pub" and "\a"; for "\\srv" share and rest are empty. The
// third byte must not be a separator, so success implies a host that is not empty. On false, out
// is left as it was.
bool unc_parts(std::string_view p, UncParts *out) {
  if (p.size() < 3 || !fileutl_name_is_sep(p[0]) || !fileutl_name_is_sep(p[1]) ||
      fileutl_name_is_sep(p[2]))
    return false;
  p.remove_prefix(2);
  size_t n = 0;
  while (n < p.size() && !fileutl_name_is_sep(p[n])) ++n;
  out->host = p.substr(0, n);
  p.remove_prefix(n);
  while (!p.empty() && fileutl_name_is_sep(p.front())) p.remove_prefix(1);
  n = 0;
  while (n < p.size() && !fileutl_name_is_sep(p[n])) ++n;
  out->share = p.substr(0, n);
  out->rest = p.substr(n);
  return true;
}

// --- Process-wide values ---

struct ViewNames {
  // Set once both parameters have been tried; until then the arrays hold the defaults.
  bool read = false;
  char view[kNetnameSize] = "view";
  char rview[kNetnameSize] = "rview";
};

// The parameters are read on the first call and kept for the life of the process, so a later
// change in the registry is not seen. A parameter that cannot be read or is empty leaves its
// default in place.
ViewNames &view_names() {
  static ViewNames names;
  if (!names.read) {
    // Zeroing the buffer and offering one byte less than its size keeps the last byte zero, so
    // copying the whole buffer copies a terminated string.
    char buf[kNetnameSize];
    std::memset(buf, 0, sizeof buf);
    if (ntregy_get_dezo_param(kViewNetnameParam, buf, sizeof buf - 1, nullptr) == 0 && buf[0])
      std::memcpy(names.view, buf, sizeof buf);
    std::memset(buf, 0, sizeof buf);
    if (ntregy_get_dezo_param(kRviewNetnameParam, buf, sizeof buf - 1, nullptr) == 0 && buf[0])
      std::memcpy(names.rview, buf, sizeof buf);
    names.read = true;
  }
  return names;
}

// The kind of a UNC name by its host part.
int netname_kind(const char *path) {
  UncParts u;
  // The UNC test asks for a share as well: a bare "\\view" is of no kind, while "\\view\x" is
  // matched by its host.
  if (!fileutl_is_unc_pn(path) || !unc_parts(path, &u)) return FILEUTL_DEZO_NONE;
  const ViewNames &names = view_names();
  if (same_nocase(u.host, names.view)) return FILEUTL_DEZO_VIEW;
  if (same_nocase(u.host, names.rview)) return FILEUTL_DEZO_RVIEW;
  return FILEUTL_DEZO_NONE;
}

// The object-manager prefix of drive letters: the C: root's name without its "C:\".
const std::string &dos_devices_prefix() {
  static std::string prefix;
  if (prefix.empty()) {
    char buf[kFileutlNamePathSize];
    if (ntx_cvt_to_ob_pname("C:\\", 0, buf, sizeof buf) == 0 && std::strlen(buf) > 3)
      prefix.assign(buf, std::strlen(buf) - 3);
    else
      prefix = "\\??\\";
  }
  return prefix;
}

// Cleared when the list of alternate names first fails to open; from then on
// in_alternate_hostnames answers 0 without trying again.
bool alternate_hostnames_readable = true;

// --- Drives, connections and shares ---

int drive_kind(const char *path) {
  // A failed query gives 0, which unc_name turns into ENOENT; the other callers just compare the
  // result with NT_DRIVE_REMOTE.
  int kind = 0;
  return nt_get_drive_type(path, &kind) == 0 ? kind : 0;
}

// The remote name of the connection of drive letter `letter`; false when it has none.
bool connection_of(char letter, std::string *remote) {
  const char local[3] = {letter, ':', '\0'};
  char buf[kFileutlNamePathSize];
  uint32_t size = sizeof buf;
  if (host_wnet_get_connection(local, buf, &size) != 0) return false;
  *remote = buf;
  return true;
}

// The path from the first separator on ("" when there is none).
std::string_view from_first_sep(std::string_view path) {
  // "C:\a\b" gives "\a\b", the part to be put behind a share name in place of the drive.
  size_t at = path.find_first_of("\\/");
  return at == std::string_view::npos ? std::string_view() : path.substr(at);
}

// The share of this computer whose directory holds `path`: 0 with the UNC name in *out,
// ENOENT when none does, EINVAL when the share list cannot be read or a share has no
// directory.
int share_unc(const std::string &path, std::string *out) {
  // Goes through the values of the shares key, one for each share, in the order of the
  // enumeration. The first share whose directory holds the path wins, even if a later one has a
  // longer directory.
  HKEY key = nullptr;
  if (ntregy_get_handle(NT_HKEY_LOCAL_MACHINE, kSharesKey, NT_KEY_READ, &key) != 0) return EINVAL;
  int result = ENOENT;
  for (uint32_t index = 0;; ++index) {
    char name[kFileutlNamePathSize];
    char data[4096];
    // The length offered is one less than the zeroed buffer, so the strings read from data below
    // end inside it.
    uint32_t name_len = sizeof name, data_len = sizeof data - 1, type = 0;
    std::memset(data, 0, sizeof data);
    int32_t rc = ntregy_enum_value(key, index, name, &name_len, &type, data, &data_len);
    if (rc == NT_ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) {
      result = EINVAL;
      break;
    }
    std::string_view dir;
    bool have = false;
    // The data is a run of terminated strings closed by an empty one. With "MaxUses=1" first, its
    // 9 bytes and terminator move at to 10, where "Path=C:\pub" gives the directory "C:\pub".
    for (size_t at = 0; at < data_len && data[at];) {
      std::string_view entry(data + at);
      if (entry.substr(0, 5) == "Path=") {
        dir = entry.substr(5);
        have = true;
        break;
      }
      at += entry.size() + 1;
    }
    // A share without a directory ends the whole search with EINVAL; shares after it are not
    // looked at.
    if (!have) {
      result = EINVAL;
      break;
    }
    // A shared drive root "C:\" becomes "C:", so that what remains of "C:\a" is "\a" and still
    // starts with its separator.
    if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
    if (path.size() < dir.size() || !same_nocase(std::string_view(path).substr(0, dir.size()), dir))
      continue;
    // The match must end at a component: "C:\pub" holds "C:\pub\a" but not "C:\public". The rest
    // is then empty or starts with a separator and can follow the share name directly.
    if (path.size() > dir.size() && !fileutl_name_is_sep(path[dir.size()])) continue;
    *out = "\\\\" + host_computer_name() + "\\" + name + path.substr(dir.size());
    result = 0;
    break;
  }
  ntregy_close_key(key);
  return result;
}

// fileutl_unc_pn and fileutl_non_admin_unc_pn.
int unc_name(const char *path, char *out, size_t size, bool admin) {
  // A UNC name is returned unchanged, without checking that it exists. Other paths are made
  // absolute and then named by their connection if the drive is remote, or else by a share of this
  // computer.
  if (fileutl_is_unc_pn(path))
    return fileutl_name_put(out, size, path) ? 0 : fileutl_name_fail(ENAMETOOLONG);
  char full[kFileutlNamePathSize];
  if (fileutl_abspn(path, full, sizeof full) != 0) return -1;
  const int kind = drive_kind(full);
  if (kind == 0) return fileutl_name_fail(ENOENT);
  std::string unc;
  if (kind == NT_DRIVE_REMOTE) {
    if (!connection_of(full[0], &unc)) return fileutl_name_fail(ENOENT);
    // With X: connected to "\\srv\pub", "X:\a" becomes "\\srv\pub\a".
    unc += from_first_sep(full);
  } else {
    int rc = share_unc(full, &unc);
    // ENOENT means the list was read but no share holds the path. With admin set the drive's "$"
    // share is used, so "C:\a" becomes "\\HOST\C$\a" for a computer named HOST; otherwise the call
    // fails with EINVAL. Other errors from the list are passed on.
    if (rc == ENOENT) {
      if (!admin) return fileutl_name_fail(EINVAL);
      unc = "\\\\" + host_computer_name() + "\\" + full[0] + "$" +
            std::string(from_first_sep(full));
    } else if (rc != 0) {
      return fileutl_name_fail(rc);
    }
  }
  return fileutl_name_put(out, size, unc) ? 0 : fileutl_name_fail(ENAMETOOLONG);
}

// The root of a path through fileutl_root_split; false with errno set.
bool root_of(const char *path, std::string *root) {
  char r[kFileutlNamePathSize], rest[kFileutlNamePathSize];
  if (fileutl_root_split(path, r, sizeof r, rest, sizeof rest) != 0) return false;
  *root = r;
  return true;
}

// Gives mounts one spelling, so "C:\" and "c:\" come out alike. Text without a drive, such as
// "\pub", is untouched.
void lower_drive(std::string *mount) {
  if (mount->size() >= 2 && (*mount)[1] == ':') (*mount)[0] = fileutl_name_lower((*mount)[0]);
}

// The update message of a broker of an older version, and the broker step's failure.
int broker_failure(int status, std::string_view host) {
  // Only this status prints a message. Whatever the status was, the caller sees -1 with errno
  // EINVAL.
  if (status == BROKD_STATUS_NO_PROCEDURE)
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_BROKD_TOO_OLD,
               std::string(host).c_str());
  return fileutl_name_fail(EINVAL);
}

// The local directory of this host's share joined with rest.
int share_local(std::string_view share, std::string_view rest, std::string *out) {
  char dir[kShortPath + 1];
  int rc = nt_get_local_sharename_path(std::string(share).c_str(), dir, sizeof dir);
  // A result of -1 carries no error number and becomes EINVAL; any other nonzero result is itself
  // used as errno.
  if (rc != 0) return fileutl_name_fail(rc == -1 ? EINVAL : rc);
  std::string local = dir;
  // Two adjustments leave one separator at the joint: this one adds it if both sides lack it, the
  // next drops one if both have it. "C:\" and "\a" give "C:\a", while "C:\pub" and "\a" join as
  // they are.
  if (!rest.empty() && !local.empty() && !fileutl_name_is_sep(local.back()) &&
      !fileutl_name_is_sep(rest.front()))
    local += '\\';
  // The rest keeps its own separator; one is enough between the two.
  if (!rest.empty() && !local.empty() && fileutl_name_is_sep(local.back()) &&
      fileutl_name_is_sep(rest.front()))
    rest.remove_prefix(1);
  local += rest;
  *out = std::move(local);
  return 0;
}

// A UNC name as it is, any other path expanded; false when the expansion fails.
bool unc_or_expanded(const char *path, std::string *out) {
  // The expanded path can itself be a UNC name, as for a drive connected to another host, so
  // callers must test the result again.
  if (fileutl_is_unc_pn(path)) {
    *out = path;
    return true;
  }
  char expanded[kFileutlNamePathSize];
  if (fileutl_expand_mapped_pn(path, expanded, sizeof expanded) != 0) return false;
  *out = expanded;
  return true;
}

// One line of alternate_hostnames at a time; 1 when a line names host.
int in_alternate_hostnames(const char *host) {
  if (!alternate_hostnames_readable) return 0;
  char path[kFileutlNamePathSize];
  ks_host_config_dir(path, kAlternateHostnames);
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) {
    alternate_hostnames_readable = false;
    return 0;
  }
  char line[kFileutlNamePathSize];
  int found = 0;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    size_t n = std::strlen(line);
    // The newline goes first, then a carriage return before it, so "srv\r\n" is compared as "srv".
    // Blank lines are skipped.
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    // The comparison may look up addresses, so a line also matches when it is another name for the
    // same host. Reading stops at the first match.
    if (n > 0 && fileutl_hosts_equal(host, line)) found = 1;
  }
  std::fclose(f);
  return found;
}

}  // namespace

extern "C" {

// --- Forms of path names ---

int fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                       size_t rest_size) {
  const size_t len = std::strlen(path);
  std::string r(len + 4, '\0'), tail(len + 4, '\0');
  // A path that has no root is the caller's input, not a broken process: it fails.
  if (nt_file_root_split(path, r.data(), r.size(), tail.data(), tail.size()) != 0)
    return fileutl_name_fail(EINVAL);
  // The root is written before the rest, so when only the rest is too long, root has already been
  // replaced.
  if (!fileutl_name_put(root, root_size, r.c_str()) ||
      !fileutl_name_put(rest, rest_size, tail.c_str()))
    return fileutl_name_fail(ENAMETOOLONG);
  return 0;
}

// Looks at the second byte alone and does not check that the first is a letter. Testing path[0]
// first keeps an empty string from being read past its end.
int fileutl_has_drive(const char *path) { return path[0] != '\0' && path[1] == ':'; }

// "C:" alone is not of this style, but "C:a" and "C:\" are. Reading path[2] is in bounds because
// path[1] is known to be a colon.
int fileutl_is_drive_style(const char *path) {
  return fileutl_has_drive(path) && path[2] != '\0';
}

// One leading separator is enough, so "\a" and UNC names count as absolute. "C:a" does not, since
// it depends on the current directory of the drive.
int fileutl_is_abspn(const char *path) {
  if (path == nullptr) return 0;
  if (fileutl_name_is_sep(path[0])) return 1;
  return path[0] != '\0' && path[1] == ':' && fileutl_name_is_sep(path[2]);
}

int fileutl_is_unc_pn(const char *path) {
  // The shortest name that passes is "\\a\b", which has 5 bytes.
  if (std::strlen(path) < 5) return 0;
  UncParts u;
  if (!unc_parts(path, &u) || u.host.empty()) return 0;
  // The host must end in a separator, and something must follow the separators after it.
  return !u.share.empty();
}

// Accepts a single separator, a drive root such as "C:\", and a UNC name that goes no deeper than
// its share. "\\srv", "\\srv\pub" and "\\srv\pub\" are roots, "\\srv\pub\a" is not.
int fileutl_is_root_pn(const char *path) {
  const size_t len = std::strlen(path);
  if (len == 1) return fileutl_name_is_sep(path[0]);
  if (len == 3 && path[1] == ':' && fileutl_name_is_sep(path[2])) return path[0] != '\0';
  UncParts u;
  if (!unc_parts(path, &u) || u.host.empty()) return 0;
  std::string_view p(path);
  p.remove_prefix(2 + u.host.size());
  if (p.empty()) return 1;
  p.remove_prefix(1);  // the separator after the host
  size_t n = 0;
  while (n < p.size() && !fileutl_name_is_sep(p[n])) ++n;
  p.remove_prefix(n);
  return p.empty() || (p.size() == 1 && fileutl_name_is_sep(p[0]));
}

// The result lives in one static buffer that the next call overwrites, so a caller that needs it
// longer must copy it. A path without a drive gives an empty string.
const char *fileutl_get_drive(const char *path) {
  static char drive[3];
  drive[0] = '\0';
  if (fileutl_has_drive(path)) {
    drive[0] = path[0];
    drive[1] = ':';
    drive[2] = '\0';
  }
  return drive;
}

int fileutl_is_drive_equal(const char *a, const char *b) {
  char first[3];
  // The first drive is copied out because the second call to fileutl_get_drive reuses the same
  // buffer; without the copy both arguments would be the same text.
  std::memcpy(first, fileutl_get_drive(a), sizeof first);
  return strutl_stricoll(first, fileutl_get_drive(b));
}

int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                       char *leaf) {
  const std::string_view p(path);
  // One run of adjacent separators, from start up to but excluding end. A start of npos means that
  // no such run was found.
  struct Run {
    size_t start = std::string_view::npos, end = 0;
  } last, before;
  // Remembers the last two runs. For "C:\a\b" before ends as {2, 3} and last as {4, 5}.
  for (size_t i = 0; i < p.size();) {
    if (!fileutl_name_is_sep(p[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < p.size() && fileutl_name_is_sep(p[j])) ++j;
    before = last;
    last = {i, j};
    i = j;
  }
  std::string_view d, l;
  bool done = false;
  if (last.start == std::string_view::npos) {
    l = p;
    done = true;
  } else if (last.end == p.size()) {
    if (last.start == 0) {
      d = p;  // only a leading run: the root itself
      done = true;
    } else if (before.start == std::string_view::npos) {
      l = p.substr(0, last.start);
      done = true;
    } else {
      // Trailing separators do not make an empty leaf. In "a\b\" the leaf is the "b" between the
      // two runs, and taking the earlier run as last makes the cut below give the directory "a".
      l = p.substr(before.end, last.start - before.end);
      last = before;
    }
  } else {
    l = p.substr(last.end);
  }
  if (!done) {
    // A root keeps its separator: "\a" gives "\" and "C:\a" gives "C:\". Without it the first
    // directory would be empty and the second would mean the drive's current directory.
    if (last.start == 0) {
      d = p.substr(0, 1);
    } else if (last.start == 2 && p[1] == ':') {
      d = p.substr(0, 3);
    } else {
      d = p.substr(0, last.start);
    }
  }
  // d and l are views of path, so dir must not be the same buffer. With "C:\a" the terminator
  // behind "C:\" would land on the leaf before it is copied. Failure is 1 here, not -1.
  if (dir != nullptr && !fileutl_name_put(dir, dir_size, d))
    return fileutl_name_fail(ENAMETOOLONG, 1);
  if (leaf != nullptr && !fileutl_name_put(leaf, leaf_size, l))
    return fileutl_name_fail(ENAMETOOLONG, 1);
  return 0;
}

int fileutl_strip_hostname(const char *text, size_t host_size, char *host, size_t path_size,
                           char *path) {
  const std::string_view t(text);
  const size_t colon = t.find(':');
  const size_t sep = t.find_first_of("\\/");
  std::string_view h, rest = t;
  // A colon marks a host only if text precedes it and no separator does. "srv:\a" gives "srv" and
  // "\a"; "\a:b" has no host and is returned whole as the path.
  if (colon != std::string_view::npos && colon != 0 && (sep == std::string_view::npos || sep > colon)) {
    h = t.substr(0, colon);
    rest = t.substr(colon + 1);
  }
  // The path is written first: the caller may pass the text itself as the host buffer.
  std::string h_copy(h);
  if (!fileutl_name_put(path, path_size, rest)) return fileutl_name_fail(ENAMETOOLONG, 1);
  if (!fileutl_name_put(host, host_size, h_copy)) return fileutl_name_fail(ENAMETOOLONG, 1);
  return 0;
}

int fileutl_pname_equal(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // Either separator matches the other, but letters must agree in case. This test also catches
    // one string ending before the other, so the zero test below is reached only when both are at
    // the same point.
    if (*a != *b && !(fileutl_name_is_sep(*a) && fileutl_name_is_sep(*b))) return 0;
    if (*a == '\0') return 1;
  }
}

int fileutl_pname_equal_or_parent(const char *parent, const char *path) {
  // A path that ends first fails here at its terminator and is not read beyond it.
  for (; *parent != '\0'; ++parent, ++path)
    if (*parent != *path && !(fileutl_name_is_sep(*parent) && fileutl_name_is_sep(*path))) return 0;
  // The parent must end at a component of path: "C:\a" covers "C:\a" and "C:\a\b" but not "C:\ab".
  // Pass the parent without a trailing separator, since "C:\" against "C:\a" gives 0.
  return *path == '\0' || fileutl_name_is_sep(*path);
}

// --- True names ---

int fileutl_get_true_leaf(const char *path, size_t size, char *leaf) {
  return fileutl_name_guarded(1, [&] {
    char16_t wide[2 * kFileutlNamePathSize];
    if (nt_get_wide_path(path, wide, sizeof wide) != 0) return 1;
    host_find_data_t found;
    // Searching for the path itself finds its last component, and the name reported for the entry
    // replaces the caller's spelling.
    host_find_t search = host_find_first_file(wide, &found);
    if (search == nullptr) return fileutl_name_fail(nt_win32error2errno(host_get_last_error()), 1);
    // Closed before the name is converted, so an exception from building the string cannot leave
    // the search open.
    host_find_close(search);
    std::string name = host_utf8(found.name);
    return fileutl_name_put(leaf, size, name) ? 0 : fileutl_name_fail(ENAMETOOLONG, 1);
  });
}

// Rebuilds the path from left to right, asking fileutl_get_true_leaf for each component. Each
// lookup uses the part already corrected, so "C:\ABC\d" is probed as "C:\ABC" and then, if the
// entry is called "abc", as "C:\abc\d". One component that cannot be found fails the whole call.
int fileutl_get_true_pname(const char *path, size_t size, char *out) {
  return fileutl_name_guarded(1, [&] {
    std::string_view p(path);
    std::string built;
    UncParts u;
    if (fileutl_has_drive(path)) {
      size_t colon = p.rfind(':');
      built.assign(p.substr(0, colon + 1));
      p.remove_prefix(colon + 1);
    } else if (unc_parts(p, &u) && !u.share.empty()) {
      // Host and share are copied as given, as they are not entries of a directory. "\\srv\pub\a"
      // has 11 bytes and its rest 2, so the first 9 are kept.
      size_t keep = p.size() - u.rest.size();
      built.assign(p.substr(0, keep));
      p.remove_prefix(keep);
    }
    while (!p.empty()) {
      if (fileutl_name_is_sep(p.front())) {
        built += p.front();
        p.remove_prefix(1);
        continue;
      }
      size_t n = 0;
      while (n < p.size() && !fileutl_name_is_sep(p[n])) ++n;
      std::string_view part = p.substr(0, n);
      p.remove_prefix(n);
      // Dot components are copied without a lookup, so they keep their meaning as steps in the
      // path.
      if (part == "." || part == "..") {
        built += part;
        continue;
      }
      // Limits one component's true name to 255 bytes; a longer one fails with ENAMETOOLONG.
      char leaf[256];
      std::string probe = built + std::string(part);
      if (fileutl_get_true_leaf(probe.c_str(), sizeof leaf, leaf) != 0) return 1;
      built += leaf;
    }
    return fileutl_name_put(out, size, built) ? 0 : fileutl_name_fail(ENAMETOOLONG, 1);
  });
}

// Replaces the text in place and takes no size. The true name can be longer than the one given, so
// the caller's buffer must have room for it, up to 1024 bytes. On failure path is unchanged.
int fileutl_get_true_pn(char *path) {
  char out[kFileutlNamePathSize];
  if (fileutl_get_true_pname(path, sizeof out, out) != 0) return 1;
  std::memcpy(path, out, std::strlen(out) + 1);
  return 0;
}

// --- Mapped, substituted and shared names ---

int fileutl_expand_mapped_pn(const char *path, char *out, size_t size) {
  // The result is a platform error code, with errno set beside it. The order of the steps matters:
  // a remote drive can turn into a UNC name of this computer, whose share gives a local path,
  // whose drive may in turn be substituted.
  auto overflow = [] { return fileutl_name_fail(ENAMETOOLONG, int(NT_ERROR_BUFFER_OVERFLOW)); };
  return fileutl_name_guarded(int(NT_ERROR_NOT_ENOUGH_MEMORY), [&]() -> int {
    std::string p;
    // A bare "C:" means the drive's root here; expanded as it stands, it would name the drive's
    // current directory.
    if (std::strlen(path) == 2 && fileutl_has_drive(path)) {
      p = std::string(path) + "\\";
    } else {
      char full[kFileutlNamePathSize];
      if (nt_get_full_path(path, full, sizeof full) != 0) {
        uint32_t code = host_get_last_error();
        // Without an error code the result is -1, so a failed expansion is not mistaken for
        // success by returning 0.
        if (code == 0) return fileutl_name_fail(EINVAL);
        return fileutl_name_fail(nt_win32error2errno(code), int(code));
      }
      p = full;
    }
    if (p.size() > kShortPath) return overflow();
    // A remote drive: its connection's remote name in place of the drive.
    if (fileutl_has_drive(p.c_str()) && drive_kind(p.c_str()) == NT_DRIVE_REMOTE) {
      std::string remote;
      // If the connection has no remote name, the path keeps its drive letter and the expansion
      // goes on.
      if (connection_of(p[0], &remote)) {
        p = remote + p.substr(2);
        if (p.size() + 1 > kRemoteLimit) return overflow();
      }
    }
    // A UNC name of this computer: the local path of its share.
    UncParts u;
    // The length test leaves a bare host name alone. If the share cannot be located, the UNC name
    // stays as it is and the expansion still succeeds.
    if (unc_parts(p, &u) && same_nocase(u.host, host_computer_name()) &&
        p.size() > 2 + u.host.size()) {
      char host[kMaxHostName + 1], local[kFileutlNamePathSize], global[kFileutlNamePathSize];
      if (fileutl_path_locate(p.c_str(), host, sizeof host, local, sizeof local, global,
                              sizeof global) == 0)
        p = local;
    }
    // Substituted drives, to the end of the chain (26 letters bound a chain that loops).
    if (nt_win32_platform() == 2) {
      const std::string &prefix = dos_devices_prefix();
      for (int hops = 0; hops < 26 && fileutl_has_drive(p.c_str()); ++hops) {
        const char drive[3] = {p[0], ':', '\0'};
        char target[kFileutlNamePathSize];
        if (host_query_dos_device(drive, target, sizeof target) == 0) break;
        std::string_view t(target);
        if (t.substr(0, prefix.size()) != prefix) break;
        t.remove_prefix(prefix.size());
        // Only a target that is a full path on a drive can replace the letter; anything else
        // behind the prefix leaves p as it is.
        if (t.size() < 3 || t[1] != ':' || t[2] != '\\') break;
        p = std::string(t) + p.substr(2);
      }
    }
    while (p.size() > 1 && fileutl_name_is_sep(p.back())) p.pop_back();
    // Trailing separators are gone by now, that of a drive root too: "C:\" comes out as "C:". Only
    // a path that is a single separator keeps it.
    if (!fileutl_name_put(out, size, p)) return overflow();
    return 0;
  });
}

int fileutl_unc_pn(const char *path, char *out, size_t size) {
  return fileutl_name_guarded(-1, [&] { return unc_name(path, out, size, true); });
}

// Differs from fileutl_unc_pn for a local path that no share holds: it fails with EINVAL instead
// of giving the drive's "$" name.
int fileutl_non_admin_unc_pn(const char *path, char *out, size_t size) {
  return fileutl_name_guarded(-1, [&] { return unc_name(path, out, size, false); });
}

int fileutl_absobjpn(const char *path, char *out, size_t size) {
  if (size == 0) return -1;
  // Object names are asked for on platform 2 alone; elsewhere the path is copied unchanged.
  if (nt_win32_platform() != 2) {
    if (strutl_cpy_buf(out, path, size) != 0) {
      imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_OPERATION_ON,
                 "strutl_cpy_buf", path, std::strerror(ENAMETOOLONG));
      return fileutl_name_fail(ENAMETOOLONG);
    }
    return 0;
  }
  int rc = ntx_cvt_to_ob_pname(path, 1, out, size);
  if (rc != 0) {
    uint32_t code = host_get_last_error();
    // The overflow code is mapped by hand so that a short buffer gives ENAMETOOLONG, as it does
    // elsewhere in this module.
    errno = code == NT_ERROR_BUFFER_OVERFLOW ? ENAMETOOLONG : nt_win32error2errno(code);
  }
  return rc;
}

int fileutl_is_dezo_pn(const char *path) {
  if (nt_win32_platform() != 2) return 0;
  // The path must be absolute; this also guarantees that a path with a drive has its separator at
  // path[2], which the root below takes over.
  if (!fileutl_is_abspn(path)) pfm_assert_fail("FILEUTL_IS_ABSPN(pname)", __FILE__, __LINE__);
  // UNC names are settled by their host before any volume is queried; a drive is judged by the
  // file system name of its volume.
  if (netname_kind(path) != FILEUTL_DEZO_NONE) return 1;
  if (!fileutl_has_drive(path)) return 0;
  // The cast keeps a byte above 127 from being sign-extended when it is widened.
  const char16_t root[4] = {char16_t(static_cast<unsigned char>(path[0])), u':',
                            char16_t(path[2]), u'\0'};
  char16_t fs[32];
  if (!host_get_volume_information(root, fs, 32, nullptr, nullptr)) return 0;
  return fileutl_name_guarded(0, [&] { return host_utf8(fs) == kDezoFs ? 1 : 0; });
}

int fileutl_dezo_vwtype_pn(const char *path) {
  if (!fileutl_is_abspn(path)) pfm_assert_fail("FILEUTL_IS_ABSPN(pname)", __FILE__, __LINE__);
  if (fileutl_is_unc_pn(path)) return netname_kind(path);
  if (!fileutl_has_drive(path)) return FILEUTL_DEZO_NONE;
  char name[kFileutlNamePathSize];
  if (fileutl_absobjpn(path, name, sizeof name) != 0) return FILEUTL_DEZO_NONE;
  // The comparison leaves out the terminator, so it is a prefix test. The prefix ends in a
  // separator, so a device whose name merely starts the same way does not match.
  if (strncasecmp(name, kDezoDevice, sizeof kDezoDevice - 1) == 0) return FILEUTL_DEZO_VIEW;
  if (strncasecmp(name, kAuDezoDevice, sizeof kAuDezoDevice - 1) == 0) return FILEUTL_DEZO_RVIEW;
  return FILEUTL_DEZO_NONE;
}

// --- Hosts ---

int fileutl_hostnames_equal(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return 1;
  // Works on the text alone, with no address lookup. Case is ignored, and names that differ only
  // after byte 63 count as equal.
  return strncasecmp(a, b, kHostCompare) == 0;
}

int fileutl_hosts_equal(const char *a, const char *b) {
  // Equal names settle the question without a lookup. Otherwise both hosts are resolved, and one
  // address in common is enough; if either cannot be resolved they count as different.
  if (strncasecmp(a, b, kHostCompare) == 0) return 1;
  return ks::no_throw(0, [&] {
    std::vector<sockaddr_storage> first, second;
    if (!ks::host_addresses(a, &first) || !ks::host_addresses(b, &second)) return 0;
    for (const sockaddr_storage &x : first)
      for (const sockaddr_storage &y : second)
        if (sysutl_sockaddr_host_equal(reinterpret_cast<const sockaddr *>(&x),
                                       reinterpret_cast<const sockaddr *>(&y)))
          return 1;
    return 0;
  });
}

int fileutl_is_localhost(const char *host) {
  // This computer's own name is tried first, and the file of alternate names is read only if that
  // fails.
  if (fileutl_hosts_equal(host, sysutl_myhostname())) return 1;
  return in_alternate_hostnames(host);
}

// --- Locations ---

int fileutl_path_locate(const char *unc_path, char *host, size_t host_size, char *local,
                        size_t local_size, char *global, size_t global_size) {
  return fileutl_name_guarded(-1, [&] {
    UncParts u;
    if (!fileutl_is_unc_pn(unc_path) || !unc_parts(unc_path, &u)) return fileutl_name_fail(EINVAL);
    if (u.share.empty()) return fileutl_name_fail(EINVAL);
    const std::string h(u.host);
    // Filled in before the share is looked up, so host can hold the name even when the call fails
    // later.
    if (host != nullptr && host_size > 0) strutl_cpy_buf(host, h.c_str(), host_size);
    // For this computer the share's directory is looked up directly; for another host its broker
    // is asked, and it gets the whole UNC name.
    if (fileutl_is_localhost(h.c_str())) {
      std::string path;
      if (share_local(u.share, u.rest, &path) != 0) return -1;
      if (!fileutl_name_put(local, local_size, path)) return fileutl_name_fail(ENAMETOOLONG);
    } else {
      int status = brokd_exist_check(h.c_str());
      // The path is requested only if the existence check succeeded; either status ends in
      // broker_failure.
      if (status == 0) status = brokd_get_local_path(h.c_str(), unc_path, local_size, local);
      if (status != 0) return broker_failure(status, h);
    }
    // Written last, so global is set only when a local path was found.
    if (global != nullptr && global_size > 0) strutl_cpy_buf(global, unc_path, global_size);
    return 0;
  });
}

int fileutl_get_local_path(const char *path, int *is_local, char *local, size_t size) {
  *is_local = 0;
  // Not being local is an answer, not an error: a path that is no UNC name, another host or a
  // share that cannot be located gives 0 with *is_local at 0.
  return fileutl_name_guarded(-1, [&] {
    UncParts u;
    if (!fileutl_is_unc_pn(path) || !unc_parts(path, &u)) return 0;
    // Longer names would not fit the host buffer below, which has room for 255 bytes and a
    // terminator.
    if (u.host.size() > kMaxHostName) return fileutl_name_fail(EINVAL);
    const std::string h(u.host);
    if (!fileutl_is_localhost(h.c_str())) return 0;
    char host[kMaxHostName + 1], global[kFileutlNamePathSize];
    // A failed lookup is not reported to the caller, so errno gets back the value it had before.
    const int saved = errno;
    if (fileutl_path_locate(path, host, sizeof host, local, size, global, sizeof global) == 0)
      *is_local = 1;
    else
      errno = saved;
    return 0;
  });
}

// An empty host means the path lies on this computer, and mount is then the root of its local
// path. For another host, mount is the root of the UNC name, or a name taken from its text when
// the lookup fails.
int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                         size_t mount_size) {
  return fileutl_name_guarded(-1, [&] {
    char full[kFileutlNamePathSize];
    if (fileutl_abspn(path, full, sizeof full) != 0) return -1;
    if (host != nullptr && host_size > 0) host[0] = '\0';
    std::string p = full;
    if (!fileutl_is_unc_pn(full) && fileutl_has_drive(full) &&
        drive_kind(full) == NT_DRIVE_REMOTE) {
      std::string remote;
      // Without a remote name p remains the drive path, which is handled below like a local one.
      if (connection_of(full[0], &remote)) p = remote + std::string(from_first_sep(full));
    }
    std::string h, m;
    char located_host[kMaxHostName + 1], local[kFileutlNamePathSize], global[kFileutlNamePathSize];
    const int saved = errno;
    if (fileutl_is_unc_pn(p.c_str()) &&
        fileutl_path_locate(p.c_str(), located_host, sizeof located_host, local, sizeof local,
                            global, sizeof global) == 0) {
      if (fileutl_is_localhost(located_host)) {
        if (!root_of(local, &m)) return -1;
      } else {
        h = located_host;
        if (!root_of(global, &m)) return -1;
      }
    } else {
      // A failed lookup falls back to the text, so an unreachable broker does not fail the call:
      // "\\srv\pub\a" gives host "srv" and mount "\pub".
      errno = saved;
      UncParts u;
      if (unc_parts(p, &u) && !u.host.empty()) {
        h = u.host;
        if (!u.share.empty()) {
          m = "\\" + std::string(u.share);
        } else if (!root_of(p.c_str(), &m)) {
          return -1;
        }
      } else if (!root_of(p.c_str(), &m)) {
        return -1;
      }
    }
    // Done after all branches, so a drive root has a lower-case letter whichever way it was found.
    lower_drive(&m);
    if (!fileutl_name_put(host, host_size, h) || !fileutl_name_put(mount, mount_size, m))
      return fileutl_name_fail(ENAMETOOLONG);
    return 0;
  });
}

// Takes the root of the absolute path as it stands; unlike fileutl_get_location it does not follow
// connections or shares.
int fileutl_mount_pname(const char *path, char *root, size_t size) {
  return fileutl_name_guarded(-1, [&] {
    char full[kFileutlNamePathSize];
    if (fileutl_abspn(path, full, sizeof full) != 0) return -1;
    std::string r;
    if (!root_of(full, &r)) return -1;
    return fileutl_name_put(root, size, r) ? 0 : fileutl_name_fail(ENAMETOOLONG);
  });
}

// Builds "host:path" with the path as that host sees it, so a local "C:\a" on a computer named me
// gives "me:C:\a". Connected and substituted drives are resolved first.
int fileutl_where(const char *path, char *out, size_t size) {
  return fileutl_name_guarded(-1, [&] {
    std::string p;
    if (!unc_or_expanded(path, &p)) return -1;
    std::string result;
    UncParts u;
    if (!fileutl_is_unc_pn(p.c_str()) || !unc_parts(p, &u)) {
      result = std::string(sysutl_myhostname()) + ":" + p;
    } else {
      const std::string h(u.host);
      std::string local;
      if (u.share.empty()) return fileutl_name_fail(EINVAL);
      if (fileutl_is_localhost(h.c_str())) {
        if (share_local(u.share, u.rest, &local) != 0) return -1;
        if (local.size() + 1 > kFileutlNamePathSize) return fileutl_name_fail(ENAMETOOLONG);
      } else {
        brokd_hostinfo_t info;
        int status = brokd_hostinfo(h.c_str(), &info);
        // Only the status is of use here, so the information is released at once, whether or not
        // the call succeeded.
        brokd_hostinfo_free(&info);
        char buf[kFileutlNamePathSize];
        if (status == 0) status = brokd_get_local_path(h.c_str(), p.c_str(), sizeof buf, buf);
        if (status != 0) return broker_failure(status, h);
        local = buf;
      }
      // The host is spelled as in the UNC name, even when it is this computer under another name.
      result = h + ":" + local;
    }
    if (size > 0) strutl_cpy_buf(out, result.c_str(), size);
    return 0;
  });
}

int fileutl_unwhere(void) { return -1; }

int fileutl_path_host(const char *path, char *out, size_t size) {
  return fileutl_name_guarded(-1, [&] {
    std::string p;
    if (!unc_or_expanded(path, &p)) return -1;
    UncParts u;
    // If the path is still a UNC name after the expansion, its host is the answer; any other path
    // belongs to this computer.
    std::string h = fileutl_is_unc_pn(p.c_str()) && unc_parts(p, &u) ? std::string(u.host)
                                                                     : sysutl_myhostname();
    return fileutl_name_put(out, size, h) ? 0 : fileutl_name_fail(ENAMETOOLONG);
  });
}

int fileutl_path_host_cmp(const char *path, const char *host_text, int *same) {
  *same = 0;
  return fileutl_name_guarded(-1, [&] {
    char h[kFileutlNamePathSize];
    if (fileutl_path_host(path, h, sizeof h) != 0) return -1;
    std::string other = host_text ? std::string(host_text) : std::string(sysutl_myhostname());
    size_t colon = other.find(':');
    // Cuts off a path behind the host, so the "srv:C:\a" form built by fileutl_where can be passed
    // and is compared as "srv". A null host_text stands for this computer.
    if (host_text && colon != std::string::npos) other.resize(colon);
    *same = fileutl_hosts_equal(h, other.c_str());
    return 0;
  });
}

int fileutl_pick_path(const char *host, const char *local_path, char *path, size_t size) {
  if (host != nullptr && fileutl_is_localhost(host))
    return fileutl_name_put(path, size, local_path) ? 0 : fileutl_name_fail(ENAMETOOLONG);
  // For another host, or a null one, local_path is ignored and the conversion works on what path
  // already holds, so the caller must fill path beforehand.
  return ntpfxmap_convert(path, size);
}

int fileutl_is_softmnt(void) { return 0; }

}  // extern "C"
