// The domain directory: the answers of the security policy, the domain-controller locator and
// the network account calls, from the domain file of the host root.
#include "host/host_domain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "host/host_sec.h"
#include "host_io_priv.h"

namespace {

// Bounds of the reader: the file stands for the platform, but a test or a damaged file must
// not make it reserve unbounded memory.  Longer lines, names and lists are refused.
constexpr size_t kMaxFile = 1 << 20;
// Also sizes the stack buffers of the local account lookups, which add one byte for the
// terminating zero.
constexpr size_t kMaxName = 256;
// Applies to each list on its own. Entries past the limit are dropped while those already read
// stay.
constexpr size_t kMaxEntries = 4096;

struct Trust {
  std::string name;
  nt_sid_t sid{};
  // Keeps a trust whose offset is given as 0 apart from one marked "none", which has no offset to
  // report.
  bool has_offset = false;
  uint32_t offset = 0;
  std::vector<std::string> dcs;
};

struct Fail {
  std::string call;
  std::string server;  // "*" for every server, "." for this host
  // Never 0 in a stored entry, because 0 is how host_domain_injected says that nothing was
  // injected.
  uint32_t code = 0;
  bool noipc = false;
};

struct Host {
  std::string name;
  std::string domain;  // "-" for a workgroup machine
};

// The defaults describe a workgroup machine. name and sid mean something only when member is set,
// which takes a domain line with a valid SID, so readers test member first.
struct Directory {
  bool member = false;
  std::string name;
  nt_sid_t sid{};
  std::string workgroup = "WORKGROUP";
  std::vector<std::string> dcs, bdcs;
  bool ds = false;
  uint8_t guid[16] = {};
  // Most trusts one enumeration call returns; 0 sets no limit on the number.
  size_t batch = 0;
  std::vector<Trust> trusts;
  std::vector<Host> hosts;
  std::vector<host_domain_user> users;
  std::vector<host_domain_group> groups;
  std::vector<Fail> fails;
};

// IPC$ connections this process holds, by upper-case server name.
std::mutex ipc_mutex;
// Guarded by ipc_mutex. Keys have no leading backslashes and went through host_domain_upper, so a
// lookup must prepare its name the same way.
std::set<std::string> ipc_open;

std::string_view host_domain_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is trimmed at the end only, which lets a file with CRLF line ends read
  // like one with plain newlines.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 text, pass
// unchanged and so compare exactly.
std::string host_domain_upper(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool same(std::string_view a, std::string_view b) {
  return host_domain_upper(a) == host_domain_upper(b);
}

// A computer name without its leading backslashes.
std::string_view bare(std::string_view server) {
  // Strips every leading slash of either kind: "\\DC1" and "DC1" both give "DC1", and a name of
  // slashes alone becomes empty, which is_local takes as this host.
  while (!server.empty() && (server.front() == '\\' || server.front() == '/'))
    server.remove_prefix(1);
  return server;
}

// Whitespace-separated words.
std::vector<std::string_view> words(std::string_view s) {
  // Runs of blanks count as one separator, so no word is ever empty and a blank value gives an
  // empty list.
  std::vector<std::string_view> out;
  while (true) {
    s = host_domain_trim(s);
    if (s.empty()) break;
    size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

// Fields separated by '|', trimmed.
std::vector<std::string_view> fields(std::string_view s) {
  // Empty fields are kept, unlike in words(): "a||b" gives three fields and an empty text gives
  // one. Callers rely on this to check an exact field count before indexing.
  std::vector<std::string_view> out;
  while (true) {
    size_t bar = s.find('|');
    out.push_back(host_domain_trim(s.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return out;
}

// Refuses the characters that other steps split on: the backslash divides domain from account, and
// the bar divides fields. Blanks inside a name are allowed here.
bool good_name(std::string_view s) {
  return !s.empty() && s.size() <= kMaxName && s.find_first_of("\\/|") == std::string_view::npos;
}

// A 32-bit number, decimal or 0x hexadecimal, nothing after it.
bool number(std::string_view s, uint32_t *out) {
  if (s.empty() || s.size() > 12) return false;
  std::string text(s);
  char *end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, so the sign is refused by hand. Twelve
  // characters cannot overflow 64 bits, but 4294967296 still has to be turned away by the last
  // test.
  if (errno || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// Braces and dashes are skipped wherever they stand, and the 32 digits are stored in text order:
// "0123..." begins with bytes 0x01, 0x23. Work is done in a local array so that a bad text leaves
// out as it was.
bool guid_from_text(std::string_view s, uint8_t out[16]) {
  uint8_t bytes[16];
  int nibbles = 0;
  for (char c : s) {
    if (c == '{' || c == '}' || c == '-') continue;
    int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0 || nibbles >= 32) return false;
    if (nibbles % 2 == 0)
      bytes[nibbles / 2] = uint8_t(v << 4);
    else
      bytes[nibbles / 2] = uint8_t(bytes[nibbles / 2] | v);
    ++nibbles;
  }
  if (nibbles != 32) return false;
  std::memcpy(out, bytes, 16);
  return true;
}

// A domain SID read from the file: valid, of authority 5 and with at least one sub-authority.
bool domain_sid(std::string_view s, nt_sid_t *out) {
  nt_sid_t sid;
  if (s.size() > 200 || !host_sid_from_text(s, &sid)) return false;
  if (host_sid_authority(&sid) != HOST_NT_AUTHORITY || sid.sub_authority_count == 0) return false;
  *out = sid;
  return true;
}

// A bad or empty item is skipped without refusing the list: "a,,b" gives "a" and "b".
std::vector<std::string> name_list(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty() && out.size() < kMaxEntries) {
    size_t comma = s.find(',');
    std::string_view one = host_domain_trim(s.substr(0, comma));
    if (good_name(one)) out.emplace_back(one);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// The pointer leads into d.trusts, so it is good only until that list grows or the Directory goes
// away.
Trust *find_trust(Directory &d, std::string_view name) {
  for (Trust &t : d.trusts)
    if (same(t.name, name)) return &t;
  return nullptr;
}

// One "key = value" line; a line that does not read is left out, the rest of the file stands.
void take(Directory &d, std::string_view key, std::string_view value) {
  // Most keys take blank-separated words and demand an exact number of them. The user and group
  // keys split the raw value again at bars, because their texts may contain blanks. Keys are
  // compared exactly, in lower case.
  std::vector<std::string_view> w = words(value);
  if (key == "domain" && w.size() == 2 && good_name(w[0])) {
    nt_sid_t sid;
    // Name, SID and membership change together or not at all: a bad SID leaves whatever an earlier
    // domain line set.
    if (!domain_sid(w[1], &sid)) return;
    d.member = true;
    d.name = std::string(w[0]);
    d.sid = sid;
  } else if (key == "workgroup" && w.size() == 1 && good_name(w[0])) {
    d.workgroup = std::string(w[0]);
  } else if ((key == "dc" || key == "bdc") && w.size() == 1 && good_name(w[0])) {
    // File order is kept and matters, since the locator calls hand out the first controller of the
    // list.
    auto &list = key == "dc" ? d.dcs : d.bdcs;
    if (list.size() < kMaxEntries) list.emplace_back(w[0]);
  } else if (key == "ds" && w.size() == 1) {
    d.ds = w[0] == "1" || same(w[0], "yes") || same(w[0], "true");
  } else if (key == "guid" && w.size() == 1) {
    guid_from_text(w[0], d.guid);
  } else if (key == "trust.batch" && w.size() == 1) {
    uint32_t n;
    if (number(w[0], &n)) d.batch = n;
  } else if (key == "trust" && w.size() == 3 && good_name(w[0])) {
    Trust t;
    t.name = std::string(w[0]);
    // The first trust of a name stands and a later one with the same name, in whatever letter
    // case, is dropped. Uniqueness lets find_trust return a single answer.
    if (!domain_sid(w[1], &t.sid) || find_trust(d, t.name) || d.trusts.size() >= kMaxEntries)
      return;
    if (!same(w[2], "none")) {
      // An offset that is neither "none" nor a number drops the whole trust, not just its offset.
      if (!number(w[2], &t.offset)) return;
      t.has_offset = true;
    }
    d.trusts.push_back(std::move(t));
  } else if (key == "trust.dc" && w.size() == 2 && good_name(w[1])) {
    // The trust must already have been read, so a trust.dc line placed above its trust line has no
    // effect.
    Trust *t = find_trust(d, w[0]);
    if (t && t->dcs.size() < kMaxEntries) t->dcs.emplace_back(w[1]);
  } else if (key == "host" && w.size() == 2 && good_name(w[0]) && good_name(w[1])) {
    if (d.hosts.size() < kMaxEntries) d.hosts.push_back({std::string(w[0]), std::string(w[1])});
  } else if (key == "user") {
    std::vector<std::string_view> f = fields(value);
    host_domain_user u;
    // Fields are name, RID, full name, home directory, primary group RID and a comma list of
    // groups, as in "u1 | 1001 | User One | /home/u1 | 513 | Staff,Ops". The count is tested
    // first, which keeps the indexing that follows in range.
    if (f.size() != 6 || !good_name(f[0]) || !number(f[1], &u.rid) ||
        !number(f[4], &u.primary_group_id) || f[2].size() > kMaxName || f[3].size() > kMaxName ||
        d.users.size() >= kMaxEntries)
      return;
    u.name = std::string(f[0]);
    u.full_name = std::string(f[2]);
    u.home_dir = std::string(f[3]);
    // Stored as plain names; nothing checks that a matching group line exists.
    u.groups = name_list(f[5]);
    d.users.push_back(std::move(u));
  } else if (key == "group") {
    std::vector<std::string_view> f = fields(value);
    host_domain_group g;
    // Fields are name, RID and comment. The comment may be empty, but its bar must be there to
    // make three fields.
    if (f.size() != 3 || !good_name(f[0]) || !number(f[1], &g.rid) || f[2].size() > kMaxName ||
        d.groups.size() >= kMaxEntries)
      return;
    g.name = std::string(f[0]);
    g.comment = std::string(f[2]);
    d.groups.push_back(std::move(g));
  } else if (key == "fail" && (w.size() == 3 || (w.size() == 4 && w[3] == "noipc"))) {
    Fail f;
    // A zero code is refused because it would read as success in host_domain_injected and silently
    // hide the entries after it.
    if (w[0].size() > 32 || w[1].size() > kMaxName || !number(w[2], &f.code) || f.code == 0 ||
        d.fails.size() >= kMaxEntries)
      return;
    f.call = std::string(w[0]);
    // Drops leading backslashes so that "\\DC1" in the file matches a call for "DC1"; "*" and "."
    // come through untouched.
    f.server = std::string(bare(w[1]));
    f.noipc = w.size() == 4;
    d.fails.push_back(std::move(f));
  }
}

// The domain file as its text reads.
Directory parse(std::string_view rest) {
  Directory d;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = host_domain_trim(rest.substr(0, nl));
    // A last line without a newline consumes all that is left, which is what ends the loop.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first equals sign, so a value may contain more of them.
    take(d, host_domain_trim(line.substr(0, eq)), host_domain_trim(line.substr(eq + 1)));
  }
  return d;
}

// The domain file, read whole without a stream (a stream would take a failed allocation for
// the end of the file and so answer from half a file), once per process and again when it
// changed.  Half a directory would answer wrongly: a file past the bound describes nothing.
Directory load() {
  struct Kept {
    nthost::RootTable file{"domain.conf", kMaxFile};
    std::mutex mutex;
    uint64_t built = 0;
    std::shared_ptr<const Directory> directory;
  };
  // Initialization of a function-local static is thread-safe, and since the object is never
  // deleted no destructor can run while a late lookup still uses it.
  static Kept *k = new Kept;  // lives for the process: accounts are looked up at exit too
  uint64_t generation = 0;
  // The generation comes along with the text and tells below whether the kept directory was parsed
  // from this same state of the file.
  std::shared_ptr<const std::string> text = k->file.text(&generation);
  std::lock_guard<std::mutex> lock(k->mutex);
  if (!k->directory || k->built != generation) {
    // built is updated only after parsing has succeeded. If memory runs out in between, the next
    // call sees the old generation and parses again.
    k->directory = std::make_shared<const Directory>(parse(*text));
    k->built = generation;
  }
  // Each caller gets its own copy, made under the lock. Pointers that where() and find_trust hand
  // out lead into that copy, so it must stay alive as long as they are used.
  return *k->directory;
}

bool is_local(std::string_view server) {
  server = bare(server);
  return server.empty() || host_is_local_machine(server);
}

bool ipc_held(std::string_view server) {
  std::lock_guard<std::mutex> lock(ipc_mutex);
  return ipc_open.count(host_domain_upper(bare(server))) != 0;
}

// The code the file injects for `call` on `server`, or 0.
uint32_t host_domain_injected(const Directory &d, std::string_view call, std::string_view server) {
  // Entries are tried in file order and the first that applies wins, so one for a certain server
  // has to stand above a "*" entry for the same call. This host is matched by "." or "*", not by
  // its own name.
  bool local = is_local(server);
  for (const Fail &f : d.fails) {
    if (f.call != call) continue;
    bool match = f.server == "*" || (f.server == "." && local) ||
                 (!local && same(f.server, bare(server)));
    if (!match) continue;
    // An entry marked noipc applies only while no IPC$ connection to the server is held. With one
    // held the search goes on, so a later entry can still fail the call. For this host the mark
    // changes nothing.
    if (f.noipc && !local && ipc_held(server)) continue;
    return f.code;
  }
  return 0;
}

bool in_list(const std::vector<std::string> &list, std::string_view name) {
  for (const std::string &s : list)
    if (same(s, name)) return true;
  return false;
}

// What `server` is to the file: this host, a controller of the primary or of a trusted domain,
// another listed host, or unknown (no policy answers there).
enum class Kind { unknown, self, primary_dc, trusted_dc, other };

struct Where {
  Kind kind = Kind::unknown;
  // Set only for Kind::trusted_dc, and points into the Directory given to where().
  const Trust *trust = nullptr;
  std::string domain;  // for Kind::other: the host's domain, "-" for a workgroup
};

// The order of the tests decides a name that appears more than once: this host comes first, then
// primary controllers, trusted controllers and the host list. Controllers of the primary domain
// are recognized only on a domain member.
Where where(const Directory &d, std::string_view server) {
  Where w;
  std::string_view name = bare(server);
  if (is_local(server)) {
    w.kind = Kind::self;
  } else if (d.member && (in_list(d.dcs, name) || in_list(d.bdcs, name))) {
    w.kind = Kind::primary_dc;
  } else {
    for (const Trust &t : d.trusts)
      if (in_list(t.dcs, name)) {
        w.kind = Kind::trusted_dc;
        w.trust = &t;
        return w;
      }
    for (const Host &h : d.hosts)
      if (same(h.name, name)) {
        w.kind = Kind::other;
        w.domain = h.domain;
        return w;
      }
  }
  return w;
}

// The first step of every policy call: the server must be known and the call not failed.
uint32_t reach(const Directory &d, std::string_view call, std::string_view server, Where *w) {
  // Injection is asked before the server is looked up, so the file can give a chosen code even for
  // a server it does not otherwise list.
  if (uint32_t e = host_domain_injected(d, call, server)) return e;
  *w = where(d, server);
  return w->kind == Kind::unknown ? uint32_t(NT_RPC_S_SERVER_UNAVAILABLE) : 0;
}

// Controllers of a domain by flat name (empty: the primary domain), PDC first.
std::vector<std::string> controllers(const Directory &d, std::string_view domain) {
  // Stays empty for an unknown domain, and for an empty name on a workgroup machine, since a trust
  // cannot have an empty name. Callers turn that into their own error code.
  std::vector<std::string> out;
  if (d.member && (domain.empty() || same(domain, d.name))) {
    out = d.dcs;
    // Backups follow the dc entries, so element 0 is a backup only when the file names no dc at
    // all.
    out.insert(out.end(), d.bdcs.begin(), d.bdcs.end());
  } else {
    for (const Trust &t : d.trusts)
      if (same(t.name, domain)) out = t.dcs;
  }
  return out;
}

// The result is not reported: a record that cannot be written is lost and the calling operation
// still succeeds.
void append_line(const char *file, const std::string &line) {
  int fd = open((host_root() + "/" + file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
  if (fd < 0) return;
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

}  // namespace

// Yields no handle, only the answer whether the server's policy can be reached; the other policy
// calls take the server name again and repeat the check.
uint32_t host_lsa_open_policy(std::string_view server) {
  return host_no_throw_status([&] {
    Directory d = load();
    Where w;
    return reach(d, "lsa_open", server, &w);
  });
}

uint32_t host_lsa_primary_domain(std::string_view server, std::string *name, nt_sid_t *sid,
                                 bool *has_sid) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_primary", server, &w)) return e;
    // A primary controller is only ever recognized on a member, so the workgroup answer arises for
    // this host alone. In that case sid is left unwritten and has_sid is the sign not to read it.
    if (w.kind == Kind::self || w.kind == Kind::primary_dc) {
      *name = d.member ? d.name : d.workgroup;
      if (d.member) *sid = d.sid;
      *has_sid = d.member;
    } else if (w.kind == Kind::trusted_dc) {
      *name = w.trust->name;
      *sid = w.trust->sid;
      *has_sid = true;
    } else {
      // A listed host carries its domain only as a name, so the SID is sought here: the primary
      // domain first, then the trusts. A domain found in neither is returned by name without a
      // SID, and "-" becomes WORKGROUP.
      const Trust *t = find_trust(d, w.domain);
      if (d.member && same(w.domain, d.name)) {
        *name = d.name;
        *sid = d.sid;
        *has_sid = true;
      } else if (t) {
        *name = t->name;
        *sid = t->sid;
        *has_sid = true;
      } else {
        *name = w.domain == "-" ? std::string("WORKGROUP") : w.domain;
        *has_sid = false;
      }
    }
    return 0;
  });
}

uint32_t host_lsa_account_domain(std::string_view server, std::string *name, nt_sid_t *sid) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_account", server, &w)) return e;
    // This host answers with its machine SID and computer name, while a controller answers with
    // the SID of its domain, which its accounts belong to.
    if (w.kind == Kind::self) {
      if (!host_machine_sid(sid)) return host_get_last_error();
      *name = host_computer_name();
    } else if (w.kind == Kind::primary_dc) {
      *name = d.name;
      *sid = d.sid;
    } else if (w.kind == Kind::trusted_dc) {
      *name = w.trust->name;
      *sid = w.trust->sid;
    } else {
      // ### another member's machine SID is not in the file: it has none to give.
      return uint32_t(NT_ERROR_ACCESS_DENIED);
    }
    return 0;
  });
}

uint32_t host_lsa_enum_trusts(std::string_view server, uint32_t *context, uint32_t pref_max,
                              std::vector<host_trust_info> *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_enum", server, &w)) return e;
    // A workgroup machine trusts nobody; a controller of a trusted domain is not asked here.
    std::vector<Trust> none;
    const std::vector<Trust> &list =
        (d.member && (w.kind == Kind::self || w.kind == Kind::primary_dc)) ? d.trusts : none;
    size_t at = *context;
    // The context is an index into the trust list, 0 for the first call. Once it has reached the
    // end, or the list is empty, out is left untouched.
    if (at >= list.size()) return uint32_t(NT_ERROR_NO_MORE_ITEMS);
    std::vector<host_trust_info> batch;
    size_t bytes = 0;
    while (at < list.size()) {
      // Estimated size of an entry in the answer: a five-letter name with a 24-byte SID costs 24 +
      // 10 + 24 = 58. With pref_max at 100 a second such entry would make 116, so it waits for the
      // next call.
      size_t cost = 24 + 2 * list[at].name.size() + host_sid_length(&list[at].sid);
      // The first entry is taken whatever its size, otherwise a small pref_max would return empty
      // batches forever without moving the context.
      if (!batch.empty() && (bytes + cost > pref_max || (d.batch && batch.size() >= d.batch)))
        break;
      batch.push_back({list[at].name, list[at].sid});
      bytes += cost;
      ++at;
    }
    *out = std::move(batch);
    *context = uint32_t(at);
    // The final batch reports success and only a further call reports the end. Five trusts with a
    // batch of 2 come as 2 and 2 with NT_ERROR_MORE_DATA, then 1 with 0, then
    // NT_ERROR_NO_MORE_ITEMS.
    return at < list.size() ? uint32_t(NT_ERROR_MORE_DATA) : 0;
  });
}

uint32_t host_lsa_posix_offset(std::string_view server, const nt_sid_t *sid, uint32_t *offset) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_posix", server, &w)) return e;
    for (const Trust &t : d.trusts)
      if (d.member && host_sid_equal(&t.sid, sid)) {
        // The matching trust was found but has no offset, so the search ends with the same answer
        // as for an unknown SID.
        if (!t.has_offset) break;
        *offset = t.offset;
        return 0;
      }
    return uint32_t(NT_ERROR_FILE_NOT_FOUND);
  });
}

uint32_t host_lsa_lookup_name(std::string_view server, std::string_view account,
                              nt_sid_t *domain_sid, uint32_t *rid) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_lookup", server, &w)) return e;
    std::string_view name = account;
    size_t slash = account.find('\\');
    // A name qualified with the primary domain must not be found among this host's accounts, even
    // if the same name exists there, so it skips the local lookup.
    bool primary_name = slash != std::string_view::npos && d.member &&
                        same(account.substr(0, slash), d.name);
    // This host's policy knows its own accounts (and the well-known ones) before the domain's,
    // as an unqualified name is looked up there first.
    if (w.kind == Kind::self && !primary_name) {
      nt_sid_t sid{};
      char domain[kMaxName + 1];
      uint32_t sid_size = sizeof sid, domain_size = sizeof domain, use = 0;
      // The view need not end in a zero byte, which the lookup's C string requires.
      std::string text(account);
      if (host_lookup_account_name(nullptr, text.c_str(), &sid, &sid_size, domain, &domain_size,
                                   &use)) {
        // A domain's own name or a SID without a domain part names no account.
        if (sid.sub_authority_count < 2) return uint32_t(NT_ERROR_NONE_MAPPED);
        *rid = sid.sub_authority[sid.sub_authority_count - 1];
        // The account SID is cut into domain and RID: S-1-5-21-1-2-3-1001 gives RID 1001 and
        // S-1-5-21-1-2-3. The RID has to be read before the count shrinks.
        sid.sub_authority_count--;
        *domain_sid = sid;
        return 0;
      }
      // Running out of memory is not the same as an unknown name, so it ends the call. Other
      // failures go on to the domain's accounts.
      if (host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY)
        return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
    }
    if (slash != std::string_view::npos) {
      // Of the qualified names, only those of the primary domain can be resolved from the file;
      // another prefix maps to nothing.
      if (!primary_name) return uint32_t(NT_ERROR_NONE_MAPPED);
      name = account.substr(slash + 1);
    }
    if (d.member) {
      // Users are searched before groups, so a name held by both resolves to the user.
      for (const host_domain_user &u : d.users)
        if (same(u.name, name)) {
          *domain_sid = d.sid;
          *rid = u.rid;
          return 0;
        }
      for (const host_domain_group &g : d.groups)
        if (same(g.name, name)) {
          *domain_sid = d.sid;
          *rid = g.rid;
          return 0;
        }
    }
    return uint32_t(NT_ERROR_NONE_MAPPED);
  });
}

uint32_t host_lsa_add_right(std::string_view server, const nt_sid_t *sid,
                            std::string_view right) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lsa_add_right", server, &w)) return e;
    if (!host_sid_is_valid(sid)) return uint32_t(NT_ERROR_INVALID_SID);
    // This host is written as "." under whatever name it was called, and other servers in upper
    // case without backslashes, so equal targets give equal text in the record.
    std::string who = is_local(server) ? std::string(".") : host_domain_upper(bare(server));
    // The right is recorded as passed, without a check of its name. A line reads server, SID,
    // right, for example "DC1 S-1-5-21-1-2-3-500 " followed by the right.
    append_line("domain.rights", who + " " + host_sid_to_text(sid) + " " + std::string(right) +
                                     "\n");
    return 0;
  });
}

uint32_t host_ds_get_dc_name(std::string_view server, std::string_view domain,
                             host_dc_info *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    if (uint32_t e = host_domain_injected(d, "dsgetdc", server)) return e;
    if (!is_local(server) && where(d, server).kind == Kind::unknown)
      return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
    std::vector<std::string> dcs = controllers(d, domain);
    if (dcs.empty()) return uint32_t(NT_ERROR_NO_SUCH_DOMAIN);
    host_dc_info info;
    info.dc_name = "\\\\" + dcs[0];
    // The controller list is not empty at this point, which proves that an empty name means a
    // member's own domain.
    bool own = domain.empty() || same(domain, d.name);
    // The primary domain is returned in the file's spelling, a trusted one as the caller wrote it.
    info.domain_name = own ? d.name : std::string(domain);
    // The directory-service flag and the GUID belong to the primary domain only; for a trust both
    // keep the defaults of host_dc_info.
    if (own && d.ds) {
      info.flags = HOST_DS_DS_FLAG;
      std::memcpy(info.guid, d.guid, 16);
    }
    *out = std::move(info);
    return 0;
  });
}

namespace {

uint32_t get_dc(const char *call, std::string_view server, std::string_view domain, bool pdc,
                std::string *dc) {
  Directory d = load();
  if (uint32_t e = host_domain_injected(d, call, server)) return e;
  if (!is_local(server) && where(d, server).kind == Kind::unknown)
    return uint32_t(NT_RPC_S_SERVER_UNAVAILABLE);
  std::vector<std::string> dcs = controllers(d, domain);
  // The primary-controller call leaves out the backups of the own domain. With only bdc lines in
  // the file it answers NT_NERR_DC_NOT_FOUND, while the any-controller call returns the first
  // backup. For a trusted domain both calls give the same answer.
  if (pdc && d.member && (domain.empty() || same(domain, d.name))) dcs = d.dcs;
  if (dcs.empty()) return uint32_t(NT_NERR_DC_NOT_FOUND);
  *dc = "\\\\" + dcs[0];
  return 0;
}

}  // namespace

uint32_t host_net_get_any_dc_name(std::string_view server, std::string_view domain,
                                  std::string *dc) {
  return host_no_throw_status([&] { return get_dc("getanydc", server, domain, false, dc); });
}

uint32_t host_net_get_dc_name(std::string_view server, std::string_view domain, std::string *dc) {
  return host_no_throw_status([&] { return get_dc("getdc", server, domain, true, dc); });
}

namespace {

// "\\server\IPC$" -> "SERVER", or empty for another share.
std::string ipc_server(std::string_view remote) {
  // All text after the server must be the share name: "\\dc1\IPC$" gives "DC1", but "\\dc1\IPC$\x"
  // and "\\dc1" give an empty string.
  std::string_view s = bare(remote);
  size_t slash = s.find('\\');
  if (slash == std::string_view::npos || !same(s.substr(slash + 1), "IPC$")) return {};
  return host_domain_upper(s.substr(0, slash));
}

}  // namespace

uint32_t host_ipc_connect(std::string_view remote) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    std::string server = ipc_server(remote);
    if (server.empty()) return uint32_t(NT_ERROR_BAD_NET_NAME);
    if (uint32_t e = host_domain_injected(d, "ipc", server)) return e;
    if (where(d, server).kind == Kind::unknown) return uint32_t(NT_ERROR_BAD_NETPATH);
    {
      std::lock_guard<std::mutex> lock(ipc_mutex);
      // Connections are not counted: connecting twice leaves one entry, and a single cancel
      // removes it. While held, it lifts noipc failures for this server.
      ipc_open.insert(server);
    }
    append_line("domain.ipc", "connect \\\\" + server + "\\IPC$\n");
    return 0;
  });
}

uint32_t host_ipc_cancel(std::string_view remote) {
  return host_no_throw_status([&]() -> uint32_t {
    // The domain file is not consulted here, so a held connection can be dropped even after its
    // server has left the file, and no injected failure applies.
    std::string server = ipc_server(remote);
    {
      std::lock_guard<std::mutex> lock(ipc_mutex);
      // Test and removal are one step under the lock, so of two concurrent cancels only one
      // succeeds. A remote name that is not an IPC$ share gets the same error as a connection not
      // held.
      if (server.empty() || ipc_open.erase(server) == 0)
        return uint32_t(NT_ERROR_DEV_NOT_EXIST);
    }
    append_line("domain.ipc", "cancel \\\\" + server + "\\IPC$\n");
    return 0;
  });
}

uint32_t host_net_user_get_info(std::string_view server, std::string_view name,
                                host_domain_user *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "user", server, &w)) return e;
    // Domain accounts are served only by controllers of the primary domain; this host and other
    // reachable servers answer that the user is unknown. The name is compared whole, so a
    // "DOMAIN\" prefix does not match.
    if (d.member && w.kind == Kind::primary_dc)
      for (const host_domain_user &u : d.users)
        if (same(u.name, name)) {
          *out = u;
          return 0;
        }
    return uint32_t(NT_NERR_USER_NOT_FOUND);
  });
}

uint32_t host_net_group_get_info(std::string_view server, std::string_view name,
                                 host_domain_group *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "group", server, &w)) return e;
    // Same rule as for users: a server that is not a primary controller is reachable but knows no
    // domain group.
    if (d.member && w.kind == Kind::primary_dc)
      for (const host_domain_group &g : d.groups)
        if (same(g.name, name)) {
          *out = g;
          return 0;
        }
    return uint32_t(NT_NERR_GROUP_NOT_FOUND);
  });
}

bool host_is_terminal_server() {
  // The first function supplies the answer if the second cannot finish, so a failed allocation
  // reads as "not a terminal server".
  return host_no_throw_with([] { return false; }, [] {
    std::string v = host_domain_upper(host_domain_trim(host_setting("terminal.server")));
    return v == "1" || v == "YES" || v == "TRUE";
  });
}

namespace {

// The bytes a name takes in a network answer: its pointer and its wide text.
uint32_t answer_bytes(const std::vector<std::string> &names) {
  uint64_t n = 0;
  // "Staff" takes 8 + 2 * (5 + 1) = 20 bytes: the pointer, then two bytes for each character and
  // the terminator. The sum is kept in 64 bits and capped so that it cannot wrap to a small size.
  for (const std::string &s : names) n += 8 + 2 * (s.size() + 1);
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

const host_domain_user *domain_user(const Directory &d, std::string_view name) {
  for (const host_domain_user &u : d.users)
    if (same(u.name, name)) return &u;
  return nullptr;
}

// The primary domain's account of a name "DOMAIN\name" or "name": its SID and use, or false.
bool domain_account(const Directory &d, std::string_view account, nt_sid_t *sid, uint32_t *use) {
  if (!d.member) return false;
  std::string_view name = account;
  size_t slash = account.find('\\');
  if (slash != std::string_view::npos) {
    // A prefix must name the primary domain; accounts of trusted domains are not in the file.
    if (!same(account.substr(0, slash), d.name)) return false;
    name = account.substr(slash + 1);
  }
  if (const host_domain_user *u = domain_user(d, name)) {
    *use = NT_SID_TYPE_USER;
    // The account's SID is the domain's SID with the RID added as last sub-authority. use is
    // already set at this point, so callers must go by the returned bool.
    return host_sid_append(&d.sid, u->rid, sid);
  }
  for (const host_domain_group &g : d.groups)
    if (same(g.name, name)) {
      *use = NT_SID_TYPE_GROUP;
      return host_sid_append(&d.sid, g.rid, sid);
    }
  return false;
}

}  // namespace

uint32_t host_net_user_get_groups(std::string_view server, std::string_view name,
                                  uint32_t pref_max, std::vector<std::string> *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "usergroups", server, &w)) return e;
    const host_domain_user *u =
        d.member && w.kind == Kind::primary_dc ? domain_user(d, name) : nullptr;
    if (!u) return uint32_t(NT_NERR_USER_NOT_FOUND);
    // The answer is all or nothing, as there is no resume value. Groups "Staff" and "Ops" need 20
    // + 16 = 36 bytes: a limit of 36 returns both, one of 35 returns none.
    if (answer_bytes(u->groups) > pref_max) {
      out->clear();
      return uint32_t(NT_ERROR_MORE_DATA);
    }
    *out = u->groups;
    return 0;
  });
}

uint32_t host_net_user_get_local_groups(std::string_view server, std::string_view name,
                                        uint32_t pref_max, std::vector<std::string> *out) {
  (void)pref_max;  // an empty answer always fits
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "localgroups", server, &w)) return e;
    // Without a backslash find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // With one, the prefix is cut off and not compared with the domain.
    std::string_view bare_name = name.substr(name.find('\\') + 1);
    if (!d.member || w.kind != Kind::primary_dc || !domain_user(d, bare_name))
      return uint32_t(NT_NERR_USER_NOT_FOUND);
    // A known user gets success with an empty list, which callers can tell from
    // NT_NERR_USER_NOT_FOUND.
    out->clear();
    return 0;
  });
}

uint32_t host_net_server_enum(std::string_view domain, uint32_t type, uint32_t pref_max,
                              uint32_t *resume, std::vector<std::string> *out) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    // The call has no server argument, so failures for it are looked up as this host's: entries
    // for "." and "*" apply.
    if (uint32_t e = host_domain_injected(d, "serverenum", ".")) return e;
    if (!d.member || (!domain.empty() && !same(domain, d.name)))
      return uint32_t(NT_NERR_DC_NOT_FOUND);
    std::vector<std::string> all;
    // Backup controllers are the only kind of server listed; a type without that bit gives an
    // empty list and success.
    if (type & HOST_SV_TYPE_DOMAIN_BAKCTRL) all = d.bdcs;
    std::vector<std::string> batch;
    size_t at = *resume, bytes = 0;
    while (at < all.size()) {
      size_t need = all[at].size() + 1 + 24;
      // As with the trusts, the first name is taken even when it exceeds pref_max, so a caller
      // that repeats the call with resume always moves on. A name of three letters counts as 3 + 1
      // + 24 = 28.
      if (!batch.empty() && bytes + need > pref_max) break;
      bytes += need;
      batch.push_back(all[at++]);
    }
    *resume = uint32_t(at);
    *out = std::move(batch);
    return at < all.size() ? uint32_t(NT_ERROR_MORE_DATA) : 0;
  });
}

uint32_t host_lookup_domain_account_name(std::string_view server, std::string_view name,
                                         nt_sid_t *sid, std::string *domain, uint32_t *use) {
  return host_no_throw_status([&]() -> uint32_t {
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lookup", server, &w)) return e;
    // This host's own accounts take precedence; the domain's are tried only when the local lookup
    // finds nothing.
    if (w.kind == Kind::self) {
      std::string text(name);
      char dom[kMaxName + 1];
      // The full size of nt_sid_t is promised to the lookup, so the caller must pass a whole
      // structure.
      uint32_t sid_size = sizeof(nt_sid_t), dom_size = sizeof dom;
      if (host_lookup_account_name(nullptr, text.c_str(), sid, &sid_size, dom, &dom_size, use)) {
        *domain = dom;
        return 0;
      }
      if (host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY)
        return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
    }
    // A controller of a trusted domain and other listed hosts are reachable but resolve no names
    // here.
    if ((w.kind == Kind::self || w.kind == Kind::primary_dc) && domain_account(d, name, sid, use)) {
      *domain = d.name;
      return 0;
    }
    return uint32_t(NT_ERROR_NONE_MAPPED);
  });
}

uint32_t host_lookup_domain_account_sid(std::string_view server, const nt_sid_t *sid,
                                        std::string *name, std::string *domain, uint32_t *use) {
  return host_no_throw_status([&]() -> uint32_t {
    // Checked before the file is read, so an invalid SID gets this error even where a failure is
    // injected for the call.
    if (!host_sid_is_valid(sid)) return uint32_t(NT_ERROR_INVALID_SID);
    Directory d = load();
    Where w;
    if (uint32_t e = reach(d, "lookup", server, &w)) return e;
    if (w.kind == Kind::self) {
      char n[kMaxName + 1], dom[kMaxName + 1];
      uint32_t n_size = sizeof n, dom_size = sizeof dom;
      if (host_lookup_account_sid(nullptr, sid, n, &n_size, dom, &dom_size, use)) {
        *name = n;
        *domain = dom;
        return 0;
      }
      if (host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY)
        return uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY);
    }
    uint32_t rid = 0;
    if ((w.kind == Kind::self || w.kind == Kind::primary_dc) && d.member &&
        host_sid_in_domain(sid, &d.sid, &rid)) {
      // If a user and a group were given the same RID the user is returned, in line with the name
      // lookup.
      for (const host_domain_user &u : d.users)
        if (u.rid == rid) {
          *name = u.name;
          *domain = d.name;
          *use = NT_SID_TYPE_USER;
          return 0;
        }
      for (const host_domain_group &g : d.groups)
        if (g.rid == rid) {
          *name = g.name;
          *domain = d.name;
          *use = NT_SID_TYPE_GROUP;
          return 0;
        }
    }
    return uint32_t(NT_ERROR_NONE_MAPPED);
  });
}
