// Accounts: the Linux users and groups as accounts of this machine's domain, the relative-id
// record that gives them their SIDs, and the account lookups by name and by SID.
//
// The relative-id record <root>/security/rids has one line "<rid> user|group <name>" per
// account; it only grows, so that an account keeps its SID for the life of the host root.  It
// is replaced whole by rename under an open-file lock on <root>/security/lock: readers never
// see half a record, and two processes that meet a new account at once give it one id.
#include "host/host_sec.h"
#include "host_io_priv.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using nthost::FdCloser;
using nthost::read_text;
using nthost::take_lock;

// Empty parts are kept, so "a::b" gives three parts and an empty text gives one; field positions
// in passwd lines depend on this. The parts are views into text, which must outlive them.
std::vector<std::string_view> host_sec_acct_split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool host_sec_acct_take_number(std::string_view text, uint32_t *out) {
  // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from wrapping.
  // Ten-digit values above that are refused after the loop.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *out = uint32_t(value);
  return true;
}

// Blank lines and lines starting with '#' are skipped. A record line for a nameless id, such as
// "<rid> user #1234", still gets through because it starts with the relative id.
template <class Fn>
void host_sec_acct_each_line(std::string_view text, Fn &&fn) {
  for (std::string_view line : host_sec_acct_split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') fn(line);
  }
}

// Ignores case, as account names do on Windows. It serves well-known, domain and computer names;
// Linux names are compared exactly elsewhere.
bool host_sec_acct_same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// --- The Linux accounts: the host root's etc files first, then the system's database ---

struct LinuxAccount {
  // The name as the account database spells it; this spelling is the key in the relative-id
  // record.
  std::string name;
  uint32_t id = 0;   // uid or gid
  uint32_t gid = 0;  // a user's primary group
  std::vector<std::string> members;  // a group's listed members
};

// Finds a line of <root>/etc/<file> by name (by_name) or by id.
bool find_in_root(const char *file, bool by_name, std::string_view name, uint32_t id,
                  LinuxAccount *out) {
  std::string text;
  if (!read_text(host_root() + "/etc/" + file, &text)) return false;
  bool users = std::strcmp(file, "passwd") == 0;
  bool found = false;
  host_sec_acct_each_line(text, [&](std::string_view line) {
    // The callback cannot stop the line loop, so later lines are passed over here and the first
    // match wins.
    if (found) return;
    std::vector<std::string_view> f = host_sec_acct_split(line, ':');
    // A passwd line needs its fourth field, the primary group, while a group line may end after
    // its id. Malformed lines are skipped and the search goes on.
    if (f.size() < (users ? 4u : 3u) || f[0].empty()) return;
    uint32_t number = 0, gid = 0;
    if (!host_sec_acct_take_number(f[2], &number)) return;
    if (users && !host_sec_acct_take_number(f[3], &gid)) return;
    if (by_name ? f[0] != name : number != id) return;
    out->name = std::string(f[0]);
    out->id = number;
    // A group has no primary group of its own, so its id fills both fields.
    out->gid = users ? gid : number;
    out->members.clear();
    if (!users && f.size() > 3 && !f[3].empty())
      for (std::string_view m : host_sec_acct_split(f[3], ',')) out->members.emplace_back(m);
    found = true;
  });
  return found;
}

// The host root's entry hides a system entry with the same name or id. Only the key chosen by
// by_name is used; callers pass an empty name or a zero id for the other.
bool find_user(bool by_name, std::string_view name, uid_t uid, LinuxAccount *out) {
  if (find_in_root("passwd", by_name, name, uid, out)) return true;
  std::vector<char> buf(16384);
  struct passwd pw, *res = nullptr;
  std::string key(name);
  int rc = by_name ? getpwnam_r(key.c_str(), &pw, buf.data(), buf.size(), &res)
                   : getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
  // The _r calls return 0 with a null result when there is no such entry, so both values have to
  // be tested.
  if (rc != 0 || res == nullptr) return false;
  // The passwd strings point into buf, which dies with this call, so they are copied out.
  out->name = pw.pw_name;
  out->id = pw.pw_uid;
  out->gid = pw.pw_gid;
  out->members.clear();
  return true;
}

// Works as find_user does, with the host root first and the system second, and also collects the
// listed members. Users who have the group only as their primary group are not normally among
// them.
bool find_group(bool by_name, std::string_view name, gid_t gid, LinuxAccount *out) {
  if (find_in_root("group", by_name, name, gid, out)) return true;
  std::vector<char> buf(65536);
  struct group gr, *res = nullptr;
  std::string key(name);
  int rc = by_name ? getgrnam_r(key.c_str(), &gr, buf.data(), buf.size(), &res)
                   : getgrgid_r(gid, &gr, buf.data(), buf.size(), &res);
  if (rc != 0 || res == nullptr) return false;
  out->name = gr.gr_name;
  out->id = gr.gr_gid;
  out->gid = gr.gr_gid;
  out->members.clear();
  for (char **m = gr.gr_mem; m && *m; m++) out->members.emplace_back(*m);
  return true;
}

// The record's key of a Linux id that has no name: "#<id>".
std::string nameless(uint32_t id) { return "#" + std::to_string(id); }

// --- The relative-id record ---

std::string security_dir() {
  // mkdir runs on each call and fails with EEXIST once the directory is there, so its result is
  // not checked.
  std::string dir = host_root() + "/security";
  mkdir(dir.c_str(), 0755);
  return dir;
}

struct RidLine {
  uint32_t rid;
  bool group;
  std::string name;
};

// Splits at the first two spaces only, so the name is the rest of the line and may itself contain
// spaces. Lines with a bad number, an unknown kind or no name are left out of the result, but
// rid_of keeps their text when it rewrites the file.
std::vector<RidLine> parse_rids(std::string_view text) {
  std::vector<RidLine> lines;
  host_sec_acct_each_line(text, [&](std::string_view line) {
    size_t a = line.find(' ');
    if (a == std::string_view::npos) return;
    size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return;
    RidLine r;
    std::string_view kind = line.substr(a + 1, b - a - 1);
    if (!host_sec_acct_take_number(line.substr(0, a), &r.rid) ||
        (kind != "user" && kind != "group"))
      return;
    r.group = kind == "group";
    r.name = std::string(line.substr(b + 1));
    if (!r.name.empty()) lines.push_back(std::move(r));
  });
  return lines;
}

// The kind is part of the key: a user and a group with the same name have separate lines and
// separate relative ids. The pointer is into lines and lasts only as long as that vector.
const RidLine *find_rid(const std::vector<RidLine> &lines, bool group, std::string_view name) {
  for (const RidLine &r : lines)
    if (r.group == group && r.name == name) return &r;
  return nullptr;
}

// The record of relative ids as this process last read it.  An id once given never changes,
// so a line found there holds; a line not found is looked for again in the file itself, where
// another process may have given it since.
nthost::RootTable &rid_record() {
  static nthost::RootTable *t = new nthost::RootTable("security/rids", SIZE_MAX);
  return *t;  // lives for the process: accounts are looked up at exit too
}

std::vector<RidLine> known_rids() { return parse_rids(*rid_record().text()); }

// The relative id of an account, given now when the record has none; 0 or a Win32 error.
uint32_t rid_of(bool group, const std::string &name, uint32_t *rid) {
  // The common case needs no lock: a line in the cached record stays true because ids are never
  // reassigned. Only a miss goes on to the lock and the file.
  const std::vector<RidLine> known = known_rids();
  if (const RidLine *r = find_rid(known, group, name)) {
    *rid = r->rid;
    return 0;
  }
  std::string dir = security_dir();
  std::string file = dir + "/rids";
  std::string text;
  std::vector<RidLine> lines;
  // The lock must cover the read, the choice of the next id and the replacement. Otherwise two
  // processes could pick the same id, or one could overwrite the other's new line.
  FdCloser lock{take_lock(dir + "/lock")};
  if (lock.fd < 0) return host_errno_to_win32(errno);
  // Read again under the lock: another process may have given the id meanwhile.
  read_text(file, &text);
  lines = parse_rids(text);
  if (const RidLine *r = find_rid(lines, group, name)) {
    // The cached copy lacked this line, so it is marked stale for later lookups.
    rid_record().changed();
    *rid = r->rid;
    return 0;
  }
  // The new id is one above the highest in use, or the first account id for an empty record. Gaps
  // are not filled: after ids first and first + 5 comes first + 6.
  uint32_t next = HOST_RID_FIRST_ACCOUNT;
  for (const RidLine &r : lines)
    if (r.rid >= next) next = r.rid + 1;
  // The range for accounts is used up. The account then has no SID, and the record is left
  // unchanged.
  if (next >= HOST_RID_ACCOUNT_LIMIT) return NT_ERROR_NONE_MAPPED;
  // A last line without its newline would otherwise run together with the new one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::to_string(next) + (group ? " group " : " user ") + name + "\n";
  if (uint32_t e = nthost::replace_text(file, text, 0644)) return e;
  // This comes after the replacement, so that the next reload finds the new line.
  rid_record().changed();
  *rid = next;
  return 0;
}

// The account of a relative id in the record; false when the record has none.
bool account_of_rid(uint32_t rid, RidLine *out) {
  for (RidLine &r : known_rids())
    if (r.rid == rid) {
      *out = std::move(r);
      return true;
    }
  // A miss in the cache may only mean that another process added the line, so the file is read
  // directly. No lock is needed, since a rename shows either the old record or the new one. The
  // cache is marked stale only if the id turns up, so unknown ids do not force reloads.
  std::string text;
  read_text(security_dir() + "/rids", &text);
  for (RidLine &r : parse_rids(text))
    if (r.rid == rid) {
      *out = std::move(r);
      rid_record().changed();
      return true;
    }
  return false;
}

// The SID is the machine's domain SID with the relative id appended. Asking for an account seen
// for the first time therefore writes to the record.
uint32_t account_sid(bool group, const std::string &name, nt_sid_t *out) {
  uint32_t rid = 0;
  if (uint32_t e = rid_of(group, name, &rid)) return e;
  nt_sid_t domain{};
  if (!host_machine_sid(&domain)) return host_get_last_error();
  if (!host_sid_append(&domain, rid, out)) return host_get_last_error();
  return 0;
}

// --- Well-known accounts ---

struct WellKnown {
  // Points at the shared constant; find_name copies the record from it and find_sid compares
  // against it.
  const nt_sid_t *sid;
  // Empty for SIDs that belong to no domain, so "\Everyone", with an empty qualifier, matches as
  // well as plain "Everyone".
  const char *domain;
  const char *name;
  uint32_t use;
};

// Both lookups scan this table from the top, before any Linux account, and the first match wins. A
// new entry therefore hides a Linux account with the same unqualified name.
const WellKnown kWellKnown[] = {
    {&host_sid_null, "", "NULL SID", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_everyone, "", "Everyone", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_local, "", "LOCAL", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_creator_owner, "", "CREATOR OWNER", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_creator_group, "", "CREATOR GROUP", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_nt_authority, "NT AUTHORITY", "NT AUTHORITY", NT_SID_TYPE_DOMAIN},
    {&host_sid_dialup, "NT AUTHORITY", "DIALUP", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_network, "NT AUTHORITY", "NETWORK", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_batch, "NT AUTHORITY", "BATCH", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_interactive, "NT AUTHORITY", "INTERACTIVE", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_service, "NT AUTHORITY", "SERVICE", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_anonymous, "NT AUTHORITY", "ANONYMOUS LOGON", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_proxy, "NT AUTHORITY", "PROXY", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_enterprise_dcs, "NT AUTHORITY", "ENTERPRISE DOMAIN CONTROLLERS",
     NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_self, "NT AUTHORITY", "SELF", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_authenticated_users, "NT AUTHORITY", "Authenticated Users",
     NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_restricted, "NT AUTHORITY", "RESTRICTED", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_terminal_server_users, "NT AUTHORITY", "TERMINAL SERVER USER",
     NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_local_system, "NT AUTHORITY", "SYSTEM", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_local_service, "NT AUTHORITY", "LOCAL SERVICE", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_network_service, "NT AUTHORITY", "NETWORK SERVICE", NT_SID_TYPE_WELL_KNOWN_GROUP},
    {&host_sid_builtin, "BUILTIN", "BUILTIN", NT_SID_TYPE_DOMAIN},
    {&host_sid_administrators, "BUILTIN", "Administrators", NT_SID_TYPE_ALIAS},
    {&host_sid_users, "BUILTIN", "Users", NT_SID_TYPE_ALIAS},
    {&host_sid_guests, "BUILTIN", "Guests", NT_SID_TYPE_ALIAS},
    {&host_sid_power_users, "BUILTIN", "Power Users", NT_SID_TYPE_ALIAS},
};

// The answer of a lookup, before it is copied into the caller's buffers.
struct HostSecAcctFound {
  // Filled by find_name only; find_sid leaves it zero because its caller already holds the SID.
  nt_sid_t sid{};
  std::string domain;
  std::string name;
  uint32_t use = 0;
};

// Looks a name up; 0 or ERROR_NONE_MAPPED (or the record's failure).  A Linux name that is
// both a user's and a group's gives the user, or the group when group_first.
uint32_t find_name(std::string_view text, bool group_first, HostSecAcctFound *out) {
  std::string computer = host_computer_name();
  std::string_view domain, name = text;
  bool qualified = false;
  if (size_t bs = text.find('\\'); bs != std::string_view::npos) {
    domain = text.substr(0, bs);
    name = text.substr(bs + 1);
    qualified = true;
    if (domain == ".") domain = computer;
  }
  if (name.empty()) return NT_ERROR_NONE_MAPPED;
  for (const WellKnown &w : kWellKnown) {
    if (!host_sec_acct_same_text(name, w.name)) continue;
    if (qualified && !host_sec_acct_same_text(domain, w.domain)) continue;
    out->sid = *w.sid;
    out->domain = w.domain;
    out->name = w.name;
    out->use = w.use;
    return 0;
  }
  if (qualified && !host_sec_acct_same_text(domain, computer)) return NT_ERROR_NONE_MAPPED;
  out->domain = computer;
  // The computer's own name means the domain itself, ahead of a Linux account with the same name.
  if (host_sec_acct_same_text(name, computer)) {
    if (!host_machine_sid(&out->sid)) return host_get_last_error();
    out->name = computer;
    out->use = NT_SID_TYPE_DOMAIN;
    return 0;
  }
  LinuxAccount account;
  // By default the user is tried first and the group second; group_first turns that round. The
  // flag ends up telling which kind was found, and that kind selects the line in the record.
  bool group = group_first && find_group(true, name, 0, &account);
  if (!group && !find_user(true, name, 0, &account)) {
    if (!find_group(true, name, 0, &account)) return NT_ERROR_NONE_MAPPED;
    group = true;
  }
  out->name = account.name;
  out->use = group ? NT_SID_TYPE_GROUP : NT_SID_TYPE_USER;
  return account_sid(group, account.name, &out->sid);
}

// Tries the well-known SIDs, then the machine's domain SID, then the relative ids below it. The
// Linux databases are not consulted, so an account that has been removed from them still resolves
// to its recorded name.
uint32_t find_sid(const nt_sid_t *sid, HostSecAcctFound *out) {
  if (!host_sid_is_valid(sid)) return NT_ERROR_INVALID_SID;
  for (const WellKnown &w : kWellKnown) {
    if (!host_sid_equal(sid, w.sid)) continue;
    out->domain = w.domain;
    out->name = w.name;
    out->use = w.use;
    return 0;
  }
  nt_sid_t domain{};
  if (!host_machine_sid(&domain)) return host_get_last_error();
  std::string computer = host_computer_name();
  uint32_t rid = 0;
  RidLine line;
  if (host_sid_equal(sid, &domain)) {
    out->name = computer;
    // The second test relies on the first: rid is set only when the SID lies directly under this
    // domain.
    out->use = NT_SID_TYPE_DOMAIN;
  } else if (host_sid_in_domain(sid, &domain, &rid) && account_of_rid(rid, &line)) {
    out->name = line.name;
    out->use = line.group ? NT_SID_TYPE_GROUP : NT_SID_TYPE_USER;
  } else {
    return NT_ERROR_NONE_MAPPED;
  }
  out->domain = computer;
  return 0;
}

// Only this machine answers; any other is out of reach.
bool local_system(const char *system) {
  // A null system name means this machine.
  return system == nullptr || host_is_local_machine(system);
}

// Copies a text with its terminator into a buffer that holds it; *size becomes its length.
void put_text(const std::string &text, char *buf, uint32_t *size) {
  // The caller must already have checked that the buffer is larger than the text, leaving room for
  // the terminator.
  std::memcpy(buf, text.c_str(), text.size() + 1);
  *size = uint32_t(text.size());
}

}  // namespace

bool host_account_rid(bool group, std::string_view name, uint32_t *rid) {
  return host_no_throw(false, [&] {
    // An empty name must not reach rid_of: parse_rids drops lines without a name, so the id would
    // never be found again and each call would add another line.
    uint32_t e = name.empty() ? uint32_t(NT_ERROR_NONE_MAPPED) : rid_of(group, std::string(name), rid);
    if (e) host_set_last_error(e);
    return e == 0;
  });
}

bool host_uid_sid(uid_t uid, nt_sid_t *out) {
  return host_no_throw(false, [&] {
    LinuxAccount account;
    // An id without a name is recorded as "#1234", so files owned by unknown users still get a
    // lasting SID. Named users are recorded by name, so one whose uid changes keeps its SID.
    std::string name = find_user(false, {}, uid, &account) ? account.name : nameless(uid);
    uint32_t e = account_sid(false, name, out);
    if (e) host_set_last_error(e);
    return e == 0;
  });
}

bool host_gid_sid(gid_t gid, nt_sid_t *out) {
  return host_no_throw(false, [&] {
    LinuxAccount account;
    // Takes the same path as host_uid_sid but with the group kind, so uid 1000 and gid 1000 get
    // different SIDs.
    std::string name = find_group(false, {}, gid, &account) ? account.name : nameless(gid);
    uint32_t e = account_sid(true, name, out);
    if (e) host_set_last_error(e);
    return e == 0;
  });
}

namespace {

// The Linux id of an account SID of the given kind; 0 or ERROR_NONE_MAPPED.
uint32_t linux_id(const nt_sid_t *sid, bool group, uint32_t *id) {
  nt_sid_t domain{};
  if (!host_machine_sid(&domain)) return host_get_last_error();
  uint32_t rid = 0;
  RidLine line;
  // The order matters: the domain test supplies the relative id, and the record line must exist
  // before its kind is compared. A group's SID asked for as a user is not mapped.
  if (!host_sid_in_domain(sid, &domain, &rid) || !account_of_rid(rid, &line) ||
      line.group != group)
    return NT_ERROR_NONE_MAPPED;
  // Reverses nameless(): "#1234" gives 1234 without asking any database. Reading the first
  // character is fine because parse_rids drops empty names.
  if (line.name[0] == '#')
    return host_sec_acct_take_number(line.name.substr(1), id) ? 0u : uint32_t(NT_ERROR_NONE_MAPPED);
  LinuxAccount account;
  // The record holds names, not Linux ids, so the present id comes from the databases. An account
  // that no longer exists there is not mapped.
  bool found = group ? find_group(true, line.name, 0, &account)
                     : find_user(true, line.name, 0, &account);
  if (!found) return NT_ERROR_NONE_MAPPED;
  *id = account.id;
  return 0;
}

}  // namespace

bool host_sid_to_uid(const nt_sid_t *sid, uid_t *uid) {
  return host_no_throw(false, [&] {
    uint32_t id = 0;
    uint32_t e = host_sid_is_valid(sid) ? linux_id(sid, false, &id) : uint32_t(NT_ERROR_INVALID_SID);
    // The caller's uid is written only on success.
    if (e) host_set_last_error(e);
    else *uid = id;
    return e == 0;
  });
}

bool host_sid_to_gid(const nt_sid_t *sid, gid_t *gid) {
  return host_no_throw(false, [&] {
    uint32_t id = 0;
    uint32_t e = host_sid_is_valid(sid) ? linux_id(sid, true, &id) : uint32_t(NT_ERROR_INVALID_SID);
    if (e) host_set_last_error(e);
    else *gid = id;
    return e == 0;
  });
}

bool host_user_groups(uid_t uid, std::vector<gid_t> *out) {
  return host_no_throw(false, [&] {
    out->clear();
    LinuxAccount user;
    // An unknown uid is not an error: the answer is an empty list and true.
    if (!find_user(false, {}, uid, &user)) return true;
    // The primary group goes in first, and add keeps that order while dropping duplicates.
    out->push_back(user.gid);
    auto add = [&](gid_t g) {
      for (gid_t have : *out)
        if (have == g) return;
      out->push_back(g);
    };
    std::string text;
    // The C library knows nothing of the host root's group file, so its member lists are searched
    // here and the system's groups are merged in below.
    if (read_text(host_root() + "/etc/group", &text)) {
      host_sec_acct_each_line(text, [&](std::string_view line) {
        std::vector<std::string_view> f = host_sec_acct_split(line, ':');
        uint32_t gid = 0;
        if (f.size() < 4 || !host_sec_acct_take_number(f[2], &gid)) return;
        for (std::string_view m : host_sec_acct_split(f[3], ','))
          if (m == user.name) add(gid);
      });
    }
    int count = 64;
    std::vector<gid_t> groups(64);
    // When the array is too small, getgrouplist returns -1 and puts the number needed in count, so
    // the second call has room. If that fails too, the system's groups are left out and those
    // found so far stand.
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
      groups.resize(size_t(count));
      if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
    }
    for (int i = 0; i < count; i++) add(groups[size_t(i)]);
    return true;
  });
}

namespace {

bool lookup_name_of_kind(bool group_first, const char *system, const char *name, nt_sid_t *sid,
                         uint32_t *sid_size, char *domain, uint32_t *domain_size,
                         uint32_t *use) {
  return host_no_throw(false, [&] {
    if (!local_system(system)) {
      host_set_last_error(NT_RPC_S_SERVER_UNAVAILABLE);
      return false;
    }
    HostSecAcctFound found;
    // The lookup runs before the sizes are checked, so even a call that only asks for sizes gives
    // a new Linux account its relative id.
    if (uint32_t e = find_name(name, group_first, &found)) {
      host_set_last_error(e);
      return false;
    }
    uint32_t length = host_sid_length(&found.sid);
    bool sid_fits = sid != nullptr && *sid_size >= length;
    // Strictly greater, to leave room for the terminator: "BUILTIN" has 7 characters and needs a
    // size of 8. An empty domain still needs 1.
    bool domain_fits = domain != nullptr && *domain_size > found.domain.size();
    // If either buffer is missing or too small, neither is written and both needed sizes are
    // reported, so one retry is enough. Sizes reported here count the terminator; on success the
    // domain size does not, so "BUILTIN" gives 8 here and 7 there.
    if (!sid_fits || !domain_fits) {
      *sid_size = length;
      *domain_size = uint32_t(found.domain.size() + 1);
      host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(sid, &found.sid, length);
    *sid_size = length;
    put_text(found.domain, domain, domain_size);
    *use = found.use;
    return true;
  });
}

}  // namespace

bool host_lookup_account_name(const char *system, const char *name, nt_sid_t *sid,
                              uint32_t *sid_size, char *domain, uint32_t *domain_size,
                              uint32_t *use) {
  // A Linux name shared by a user and a group gives the user here.
  return lookup_name_of_kind(false, system, name, sid, sid_size, domain, domain_size, use);
}

bool host_lookup_group_account_name(const char *system, const char *name, nt_sid_t *sid,
                                    uint32_t *sid_size, char *domain, uint32_t *domain_size,
                                    uint32_t *use) {
  // Prefers the group for a shared name, but still falls back to a user when there is no such
  // group.
  return lookup_name_of_kind(true, system, name, sid, sid_size, domain, domain_size, use);
}

bool host_lookup_account_sid(const char *system, const nt_sid_t *sid, char *name,
                             uint32_t *name_size, char *domain, uint32_t *domain_size,
                             uint32_t *use) {
  return host_no_throw(false, [&] {
    if (!local_system(system)) {
      host_set_last_error(NT_RPC_S_SERVER_UNAVAILABLE);
      return false;
    }
    HostSecAcctFound found;
    // The SID's validity is checked inside find_sid, so a null or malformed one ends here with the
    // invalid-SID error.
    if (uint32_t e = find_sid(sid, &found)) {
      host_set_last_error(e);
      return false;
    }
    bool name_fits = name != nullptr && *name_size > found.name.size();
    bool domain_fits = domain != nullptr && *domain_size > found.domain.size();
    // Follows the same size rule as the lookup by name: both needed sizes with their terminators
    // on failure, both lengths without them on success.
    if (!name_fits || !domain_fits) {
      *name_size = uint32_t(found.name.size() + 1);
      *domain_size = uint32_t(found.domain.size() + 1);
      host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    put_text(found.name, name, name_size);
    put_text(found.domain, domain, domain_size);
    *use = found.use;
    return true;
  });
}
