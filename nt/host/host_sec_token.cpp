// Access tokens: the process token made from the Linux credentials (or the host root's token
// record), per-thread impersonation, the token queries and the privilege adjustments.
//
// A token is shared state: every handle to the process token sees the privileges that another
// handle adjusted, as on Windows.  The process token is kept per host root and made again when
// the token record changes.  The token record <root>/security/token stands for the platform's
// token of this process only; the tokens of other processes come from their Linux
// credentials, so the record grants nothing to them.
#include "host/host_sec.h"
#include "host/host_pgroup.h"
#include "host_io_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using nthost::read_text;

// The privileges of the platform, by value.
const char *const kPrivileges[] = {
    nullptr,
    nullptr,
    "SeCreateTokenPrivilege",
    "SeAssignPrimaryTokenPrivilege",
    "SeLockMemoryPrivilege",
    "SeIncreaseQuotaPrivilege",
    "SeMachineAccountPrivilege",
    "SeTcbPrivilege",
    "SeSecurityPrivilege",
    "SeTakeOwnershipPrivilege",
    "SeLoadDriverPrivilege",
    "SeSystemProfilePrivilege",
    "SeSystemtimePrivilege",
    "SeProfileSingleProcessPrivilege",
    "SeIncreaseBasePriorityPrivilege",
    "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",
    "SeBackupPrivilege",
    "SeRestorePrivilege",
    "SeShutdownPrivilege",
    "SeDebugPrivilege",
    "SeAuditPrivilege",
    "SeSystemEnvironmentPrivilege",
    "SeChangeNotifyPrivilege",
    "SeRemoteShutdownPrivilege",
    "SeUndockPrivilege",
    "SeSyncAgentPrivilege",
    "SeEnableDelegationPrivilege",
    "SeManageVolumePrivilege",
    "SeImpersonatePrivilege",
    "SeCreateGlobalPrivilege",
    "SeTrustedCredManAccessPrivilege",
    "SeRelabelPrivilege",
    "SeIncreaseWorkingSetPrivilege",
    "SeTimeZonePrivilege",
    "SeCreateSymbolicLinkPrivilege",
};
// The table holds 36 entries, so valid values run from 2 to 35. The first two slots are null
// because no privilege has value 0 or 1, and code that indexes the table must either start at 2 or
// test for null.
constexpr uint32_t kPrivilegeCount = sizeof kPrivileges / sizeof kPrivileges[0];
constexpr uint32_t kChangeNotify = 23;
constexpr uint32_t kCreateGlobal = 30;
// Both bits go on together when a token is made. A later adjustment touches just the enabled bit,
// so the default bit still tells how the privilege started.
constexpr uint32_t kEnabled = NT_SE_PRIVILEGE_ENABLED | NT_SE_PRIVILEGE_ENABLED_BY_DEFAULT;
constexpr uint32_t kGroupOn =
    NT_SE_GROUP_MANDATORY | NT_SE_GROUP_ENABLED_BY_DEFAULT | NT_SE_GROUP_ENABLED;

// Compares without regard to case. The casts to unsigned char are needed because tolower is
// undefined for negative char values.
bool host_sec_token_same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Returns the table index, which is the privilege's value and the low half of its LUID, or -1 for
// an unknown name. The null slots are skipped before the compare, since a string_view can't be
// made from null.
int privilege_of(std::string_view name) {
  for (uint32_t v = 0; v < kPrivilegeCount; v++)
    if (kPrivileges[v] && host_sec_token_same_text(name, kPrivileges[v])) return int(v);
  return -1;
}

struct Group {
  nt_sid_t sid;
  uint32_t attributes;
};

struct Privilege {
  uint32_t value;
  uint32_t attributes;
};

// The state behind one or more handles, held by shared_ptr. The mutex makes it impossible to copy
// as a whole, so host_duplicate_token copies field by field and a new field has to be added there
// too.
struct TokenState {
  std::mutex mutex;  // guards the privileges, which adjustments change
  nt_sid_t user{};
  std::vector<Group> groups;
  // Opening a process token can replace this in a state that other handles already share, so that
  // write and the queries take the mutex as well.
  nt_sid_t primary_group{};
  std::vector<Privilege> privileges;
  nt_luid_t token_id{};
  // Equals token_id when the token is made and gets a fresh id when an adjustment changes or
  // removes a privilege, so a caller can tell that the token has changed.
  nt_luid_t modified_id{};
  nt_luid_t logon_id{};
  uint32_t type = NT_TOKEN_PRIMARY;
  // Has meaning for impersonation tokens; a primary token stays at the anonymous level, and asking
  // for its level is refused.
  uint32_t level = NT_SECURITY_ANONYMOUS;
  bool elevated = false;
};

// Ids are unique within a process through the counter, the first low half being 0x10001. The
// process id in the high half keeps a forked child, which inherits the counter, from repeating its
// parent's ids.
nt_luid_t new_luid() {
  static std::atomic<uint32_t> next{1};
  return nt_luid_t{next.fetch_add(1) + 0x10000u, int32_t(getpid())};
}

// --- Making tokens ---

// A token of Linux credentials: the user, its groups, the everyday groups and the logon
// session; root holds Administrators and every privilege.
uint32_t linux_token(uid_t uid, const std::vector<gid_t> &gids, uint32_t session,
                     TokenState *out) {
  // A failure part way leaves the output half filled, so callers pass a fresh state and drop it
  // when the result isn't 0.
  if (!host_uid_sid(uid, &out->user)) return host_get_last_error();
  for (size_t i = 0; i < gids.size(); i++) {
    nt_sid_t sid{};
    if (!host_gid_sid(gids[i], &sid)) return host_get_last_error();
    // The first gid is taken as the primary group, so callers must put the effective or primary
    // gid first. With gids 1000, 4, 27 the SID of 1000 becomes the primary group and all three are
    // listed as groups.
    if (i == 0) out->primary_group = sid;
    out->groups.push_back({sid, kGroupOn});
  }
  // A token needs some primary group, so with no gids the user's own SID stands in.
  if (gids.empty()) out->primary_group = out->user;
  out->groups.push_back({host_sid_everyone, kGroupOn});
  if (uid == 0)
    out->groups.push_back({host_sid_administrators, kGroupOn | NT_SE_GROUP_OWNER});
  out->groups.push_back({host_sid_users, kGroupOn});
  out->groups.push_back({host_sid_authenticated_users, kGroupOn});
  // The logon SID ends in the session number, so processes of one Linux session share it. Session
  // 812 gives the final sub-authorities 0 and 812, and the same number becomes the low half of
  // logon_id.
  out->groups.push_back(
      {host_make_sid(HOST_NT_AUTHORITY, {HOST_RID_LOGON_IDS, 0, session}),
       kGroupOn | NT_SE_GROUP_LOGON_ID});
  if (uid == 0) {
    // Starts at 2 to pass over the null slots. Root holds each named privilege, but apart from
    // change-notify and create-global they start disabled and must be enabled through an
    // adjustment before a privilege check counts them.
    for (uint32_t v = 2; v < kPrivilegeCount; v++)
      out->privileges.push_back({v, v == kChangeNotify || v == kCreateGlobal ? kEnabled : 0u});
  } else {
    // The fixed set of an ordinary user: shutdown, change-notify, undock, create-global,
    // increase-working-set and time-zone. As for root, just change-notify and create-global start
    // enabled.
    for (uint32_t v : {19u, kChangeNotify, 25u, kCreateGlobal, 33u, 34u})
      out->privileges.push_back({v, v == kChangeNotify || v == kCreateGlobal ? kEnabled : 0u});
  }
  out->logon_id = nt_luid_t{session, 0};
  out->elevated = uid == 0;
  out->token_id = new_luid();
  out->modified_id = out->token_id;
  return 0;
}

// Reads a whole field as a 32-bit number and leaves the output untouched on failure.
bool host_sec_token_take_number(std::string_view text, uint32_t *out) {
  std::string s(text);
  if (s.empty()) return false;
  char *end = nullptr;
  // strtoull doesn't clear errno on success, so an old value would make a good number look out of
  // range.
  errno = 0;
  // Base 0 takes the prefix into account: "0x7" is 7, and "010" is octal and gives 8.
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // The test of *end refuses trailing text such as "7x", and the range test refuses 4294967296.
  // The minus sign needs its own test because strtoull accepts "-1" and wraps it to a huge value.
  if (errno || *end || v > UINT32_MAX || s[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

// The token record: one line per fact, "#" comments, fields split by blanks:
//   user <sid>                      the token's user
//   group <sid> <attributes>        one group with its attributes (0x7, 0xC0000007 ...)
//   primary <sid>                   the primary group (else the first group)
//   privilege <name> <attributes>   one privilege held, with its attributes
//   logon <id>                      the logon session's id
// A record without a valid user line, or with a line that does not read, is refused
// (ERROR_INVALID_DATA), so that a mistake in a test's record does not pass for a token.
uint32_t record_token(const std::string &text, TokenState *out) {
  bool have_user = false, have_primary = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // The last line may lack its newline; then the rest of the text is the line and the next step
    // sets the position to the end, which stops the loop.
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    std::vector<std::string> f;
    // Splits at any run of white space, so tabs and the carriage return of a CRLF line end don't
    // become part of a field.
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) j++;
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    // A comment must have its line to itself. Text after a fact, as in "logon 5 # test", adds
    // fields, so the field count no longer fits and the record is refused.
    if (f.empty() || f[0][0] == '#') continue;
    // Stays false for an unknown keyword or a wrong number of fields, so both are refused by the
    // same test as a bad SID or number.
    bool ok = false;
    nt_sid_t sid{};
    uint32_t number = 0;
    if (f[0] == "user" && f.size() == 2) {
      // A repeated user line replaces the earlier one, while group and privilege lines add up in
      // the order of the record.
      ok = have_user = host_sid_from_text(f[1], &out->user);
    } else if (f[0] == "group" && f.size() == 3) {
      ok = host_sid_from_text(f[1], &sid) && host_sec_token_take_number(f[2], &number);
      if (ok) out->groups.push_back({sid, number});
    } else if (f[0] == "primary" && f.size() == 2) {
      ok = have_primary = host_sid_from_text(f[1], &out->primary_group);
    } else if (f[0] == "privilege" && f.size() == 3) {
      int v = privilege_of(f[1]);
      ok = v >= 0 && host_sec_token_take_number(f[2], &number);
      if (ok) out->privileges.push_back({uint32_t(v), number});
    } else if (f[0] == "logon" && f.size() == 2) {
      ok = host_sec_token_take_number(f[1], &number);
      if (ok) out->logon_id = nt_luid_t{number, 0};
    }
    if (!ok) return NT_ERROR_INVALID_DATA;
  }
  if (!have_user) return NT_ERROR_INVALID_DATA;
  // Settled after the whole record is read, so the primary line may stand anywhere. Without one
  // the first group line counts, and without groups the user's SID.
  if (!have_primary) out->primary_group = out->groups.empty() ? out->user : out->groups[0].sid;
  // Elevation isn't a fact of the record but follows from its groups: Administrators must be
  // listed with the enabled bit. A listing without that bit, as for a deny-only group, leaves the
  // token not elevated.
  out->elevated = false;
  for (const Group &g : out->groups)
    if (host_sid_equal(&g.sid, &host_sid_administrators) && (g.attributes & NT_SE_GROUP_ENABLED))
      out->elevated = true;
  out->token_id = new_luid();
  out->modified_id = out->token_id;
  return 0;
}

// The process's own token, made once per host root and token record.
uint32_t process_token(std::shared_ptr<TokenState> *out) {
  // Held while the token is built as well as for the lookup, so that two threads opening at once
  // get the same state and not two tokens whose adjustments would drift apart.
  static std::mutex mutex;
  static std::string cached_key;
  static std::shared_ptr<TokenState> cached;
  std::string file = host_root() + "/security/token";
  struct stat st;
  // Without a record the key is the bare path. With one, inode, modification time and size are
  // appended, so making, removing, replacing or rewriting the record changes the key and a new
  // token is built.
  std::string key = file;
  bool recorded = stat(file.c_str(), &st) == 0;
  if (recorded)
    key += ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
  std::lock_guard<std::mutex> lock(mutex);
  if (cached && key == cached_key) {
    *out = cached;
    return 0;
  }
  auto state = std::make_shared<TokenState>();
  std::string text;
  if (recorded && read_text(file, &text)) {
    // An error returns before the cache is touched, so a bad record isn't remembered and the next
    // open reads it again.
    if (uint32_t e = record_token(text, state.get())) return e;
  } else {
    // The effective gid goes first, because linux_token takes the first entry as the primary
    // group.
    std::vector<gid_t> gids{getegid()};
    // The first call asks for the count, the second fills the list. If the second fails, n is -1
    // and the loop below adds nothing.
    int n = getgroups(0, nullptr);
    std::vector<gid_t> more(size_t(n > 0 ? n : 0));
    if (n > 0) n = getgroups(n, more.data());
    // The supplementary list may contain the effective gid too; skipping it keeps that group from
    // appearing twice in the token.
    for (int i = 0; i < n; i++)
      if (more[size_t(i)] != gids[0]) gids.push_back(more[size_t(i)]);
    pid_t session = getsid(0);
    if (uint32_t e = linux_token(geteuid(), gids, uint32_t(session), state.get())) return e;
  }
  // Handles opened under an earlier key keep their old state alive through their own shared_ptr;
  // later opens get this one.
  cached = state;
  cached_key = key;
  *out = std::move(state);
  return 0;
}

// The thread's impersonation token; empty when it impersonates nobody.
thread_local std::shared_ptr<TokenState> t_impersonation;

}  // namespace

// What a caller holds as a token. The access rights belong to the handle and the state is shared,
// so two handles to one token may allow different operations while both see the same privileges.
struct host_token_s {
  std::shared_ptr<TokenState> state;
  uint32_t access;
};

namespace {

// Grants the access as asked; any check on who may open the token has to come before this call.
// The caller owns the handle and gives it back through host_close_token.
host_token_t host_sec_token_new_handle(std::shared_ptr<TokenState> state, uint32_t access) {
  return new host_token_s{std::move(state), access};
}

// The Linux credentials of another process, from /proc; 0, ERROR_INVALID_PARAMETER when no
// process has that id.
uint32_t process_credentials(pid_t pid, uid_t *uid, std::vector<gid_t> *gids) {
  std::string text;
  if (!read_text("/proc/" + std::to_string(pid) + "/status", &text))
    return NT_ERROR_INVALID_PARAMETER;
  auto field = [&](const char *name) {
    // The leading newline ties the name to the start of a line, so "Gid:" can't match inside a
    // longer name. The extra 1 added below steps over that newline.
    size_t at = text.find(std::string("\n") + name);
    if (at == std::string::npos) return std::string();
    at += std::strlen(name) + 1;
    // Should the last line have no newline, find gives npos and the huge length is cut by substr
    // to the rest of the text.
    return text.substr(at, text.find('\n', at) - at);
  };
  std::string uids = field("Uid:"), gid = field("Gid:"), groups = field("Groups:");
  unsigned real = 0, effective = 0, rgid = 0, egid = 0;
  // These lines list the real id first and the effective id second. The effective one decides what
  // a process may do, so it is the one kept.
  if (sscanf(uids.c_str(), "%u %u", &real, &effective) != 2 ||
      sscanf(gid.c_str(), "%u %u", &rgid, &egid) != 2)
    return NT_ERROR_INVALID_PARAMETER;
  *uid = effective;
  // Effective gid first, as linux_token expects. With an effective gid of 1000 and the groups "4
  // 24 1000" the result is 1000, 4, 24.
  gids->assign(1, egid);
  const char *p = groups.c_str();
  for (;;) {
    char *end = nullptr;
    unsigned long g = std::strtoul(p, &end, 10);
    // strtoul leaves end at the start when it finds no digits, which ends the loop at the trailing
    // blank and also for an empty or absent group list.
    if (end == p) break;
    if (g != egid) gids->push_back(gid_t(g));
    p = end;
  }
  return 0;
}

// Lets a failing path set the last error and return false in one statement.
bool host_sec_token_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

}  // namespace

// --- Opening and closing ---

bool host_open_process_token(pid_t pid, uint32_t access, host_token_t *out) {
  return host_no_throw(false, [&] {
    std::shared_ptr<TokenState> state;
    if (pid == 0 || pid == getpid()) {
      if (uint32_t e = process_token(&state)) return host_sec_token_fail(e);
    } else {
      uid_t uid = 0;
      std::vector<gid_t> gids;
      if (uint32_t e = process_credentials(pid, &uid, &gids)) return host_sec_token_fail(e);
      // Root may open the token of any process; another user just those with the same effective
      // uid.
      if (geteuid() != 0 && uid != geteuid()) return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
      state = std::make_shared<TokenState>();
      pid_t session = getsid(pid);
      // getsid fails if the process has ended since its credentials were read; session 0 is used
      // then.
      if (uint32_t e = linux_token(uid, gids, uint32_t(session < 0 ? 0 : session), state.get()))
        return host_sec_token_fail(e);
    }
    // A primary group set for the process stands in its token while the token holds it.
    nt_sid_t set{};
    if (host_process_primary_group(pid, &set)) {
      // The state may be the cached one that other threads are using, so both the comparison and
      // the change happen under its lock.
      std::lock_guard<std::mutex> lock(state->mutex);
      // The set group must be the token's user or one of its groups; otherwise the token keeps the
      // primary group it has.
      bool held = host_sid_equal(&set, &state->user);
      for (const Group &g : state->groups) held = held || host_sid_equal(&set, &g.sid);
      if (held) state->primary_group = set;
    }
    *out = host_sec_token_new_handle(std::move(state), access);
    return true;
  });
}

// The handle shares the state the thread impersonates, so privileges adjusted through it take
// effect in the impersonation itself.
bool host_open_thread_token(uint32_t access, bool open_as_self, host_token_t *out) {
  (void)open_as_self;
  return host_no_throw(false, [&] {
    if (!t_impersonation) return host_sec_token_fail(NT_ERROR_NO_TOKEN);
    *out = host_sec_token_new_handle(t_impersonation, access);
    return true;
  });
}

bool host_close_token(host_token_t token) {
  if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
  // Drops one reference. The state lives on while another handle, a thread's impersonation or the
  // process token cache still holds it.
  delete token;
  return true;
}

// Makes an independent token: later adjustments to the copy or the source don't affect each other.
bool host_duplicate_token(host_token_t token, uint32_t access, uint32_t level, uint32_t type,
                          host_token_t *out) {
  return host_no_throw(false, [&] {
    if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
    if (!(token->access & NT_TOKEN_DUPLICATE)) return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
    if (type != NT_TOKEN_PRIMARY && type != NT_TOKEN_IMPERSONATION)
      return host_sec_token_fail(NT_ERROR_INVALID_PARAMETER);
    if (level > NT_SECURITY_DELEGATION) return host_sec_token_fail(NT_ERROR_INVALID_PARAMETER);
    auto copy = std::make_shared<TokenState>();
    {
      // Just the source needs locking, since no one else can see the copy yet.
      std::lock_guard<std::mutex> lock(token->state->mutex);
      const TokenState &s = *token->state;
      copy->user = s.user;
      copy->groups = s.groups;
      copy->primary_group = s.primary_group;
      copy->privileges = s.privileges;
      copy->logon_id = s.logon_id;
      copy->elevated = s.elevated;
    }
    copy->type = type;
    // The level is range-checked above even for a primary token, but there it is then dropped in
    // favour of anonymous.
    copy->level = type == NT_TOKEN_IMPERSONATION ? level : uint32_t(NT_SECURITY_ANONYMOUS);
    copy->token_id = new_luid();
    copy->modified_id = copy->token_id;
    *out = host_sec_token_new_handle(std::move(copy), access);
    return true;
  });
}

// --- Impersonation ---

bool host_impersonate_uid(uid_t uid) {
  return host_no_throw(false, [&] {
    std::vector<gid_t> gids;
    if (!host_user_groups(uid, &gids)) return false;
    auto state = std::make_shared<TokenState>();
    pid_t session = getsid(0);
    if (uint32_t e = linux_token(uid, gids, uint32_t(session), state.get()))
      return host_sec_token_fail(e);
    state->type = NT_TOKEN_IMPERSONATION;
    state->level = NT_SECURITY_IMPERSONATION;
    // Assigned last, so that a failure above leaves the thread with the impersonation it had
    // before.
    t_impersonation = std::move(state);
    return true;
  });
}

bool host_impersonate_token(host_token_t token) {
  if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
  // Either of the two rights is enough.
  if (!(token->access & (NT_TOKEN_IMPERSONATE | NT_TOKEN_DUPLICATE)))
    return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
  // Shares the state and doesn't copy it. The caller may close its handle at once, and adjustments
  // through other handles to that token show up in the impersonation.
  t_impersonation = token->state;
  return true;
}

bool host_revert_to_self() {
  t_impersonation.reset();
  return true;
}

// --- Queries ---

namespace {

// Lays out a query's answer; `need` is its size, `fill` writes it into a buffer that holds it.
bool host_sec_token_answer(uint32_t need, void *buf, uint32_t size, uint32_t *returned,
            const std::function<void(uint8_t *)> &fill) {
  *returned = need;
  // The needed size is already stored at this point, so a caller can ask with a null buffer,
  // allocate that many bytes and call again.
  if (buf == nullptr || size < need) return host_sec_token_fail(NT_ERROR_INSUFFICIENT_BUFFER);
  fill(static_cast<uint8_t *>(buf));
  return true;
}

// A pointer record followed by the SID it points to.
bool answer_sid(const nt_sid_t &sid, uint32_t attributes, bool with_attributes, void *buf,
                uint32_t size, uint32_t *returned) {
  uint32_t head = with_attributes ? sizeof(nt_sid_and_attributes_t) : sizeof(nt_sid_t *);
  // With a 16-byte head and a 12-byte SID the answer needs 28 bytes, and the SID starts at offset
  // 16. The stored pointer leads into the caller's buffer, so moving the bytes elsewhere leaves it
  // pointing at the old place.
  return host_sec_token_answer(head + host_sid_length(&sid), buf, size, returned, [&](uint8_t *p) {
    auto *copy = reinterpret_cast<nt_sid_t *>(p + head);
    std::memcpy(copy, &sid, host_sid_length(&sid));
    if (with_attributes) {
      auto *rec = reinterpret_cast<nt_sid_and_attributes_t *>(p);
      rec->sid = copy;
      rec->attributes = attributes;
    } else {
      *reinterpret_cast<nt_sid_t **>(p) = copy;
    }
  });
}

bool answer_number(uint32_t value, void *buf, uint32_t size, uint32_t *returned) {
  return host_sec_token_answer(4, buf, size, returned,
                               [&](uint8_t *p) { std::memcpy(p, &value, 4); });
}

}  // namespace

bool host_get_token_information(host_token_t token, uint32_t info_class, void *buf,
                                uint32_t size, uint32_t *returned) {
  return host_no_throw(false, [&] {
    if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
    if (!(token->access & NT_TOKEN_QUERY)) return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
    TokenState &s = *token->state;
    // Held until the answer is written, because the fill functions run inside this call. The size
    // worked out and the data copied therefore describe the same state.
    std::lock_guard<std::mutex> lock(s.mutex);
    switch (info_class) {
      case NT_TOKEN_USER_CLASS:
        return answer_sid(s.user, 0, true, buf, size, returned);
      case NT_TOKEN_OWNER_CLASS:
        // No separate owner is kept, so the user's SID answers for it.
        return answer_sid(s.user, 0, false, buf, size, returned);
      case NT_TOKEN_PRIMARY_GROUP_CLASS:
        return answer_sid(s.primary_group, 0, false, buf, size, returned);
      case NT_TOKEN_GROUPS_CLASS: {
        // The array of records comes first and the SIDs follow in one packed block. offsetof gives
        // the true start of the array, so the head is right for any number of groups, none
        // included.
        uint32_t head = uint32_t(offsetof(nt_token_groups_t, groups) +
                                 s.groups.size() * sizeof(nt_sid_and_attributes_t));
        uint32_t need = head;
        for (const Group &g : s.groups) need += host_sid_length(&g.sid);
        return host_sec_token_answer(need, buf, size, returned, [&](uint8_t *p) {
          auto *rec = reinterpret_cast<nt_token_groups_t *>(p);
          rec->group_count = uint32_t(s.groups.size());
          // Moves through the SID block by each SID's own length, as SIDs differ in size. The
          // lengths are the same ones summed into the needed size, so the last SID ends exactly
          // there.
          uint8_t *at = p + head;
          for (size_t i = 0; i < s.groups.size(); i++) {
            uint32_t length = host_sid_length(&s.groups[i].sid);
            std::memcpy(at, &s.groups[i].sid, length);
            rec->groups[i].sid = reinterpret_cast<nt_sid_t *>(at);
            rec->groups[i].attributes = s.groups[i].attributes;
            at += length;
          }
        });
      }
      case NT_TOKEN_PRIVILEGES_CLASS:
        return host_sec_token_answer(
            NT_TOKEN_PRIVILEGES_SIZE(s.privileges.size()), buf, size, returned, [&](uint8_t *p) {
              auto *rec = reinterpret_cast<nt_token_privileges_t *>(p);
              rec->privilege_count = uint32_t(s.privileges.size());
              for (size_t i = 0; i < s.privileges.size(); i++) {
                rec->privileges[i].luid = nt_luid_t{s.privileges[i].value, 0};
                rec->privileges[i].attributes = s.privileges[i].attributes;
              }
            });
      case NT_TOKEN_TYPE_CLASS:
        return answer_number(s.type, buf, size, returned);
      case NT_TOKEN_IMPERSONATION_LEVEL_CLASS:
        if (s.type != NT_TOKEN_IMPERSONATION)
          return host_sec_token_fail(NT_ERROR_INVALID_PARAMETER);
        return answer_number(s.level, buf, size, returned);
      case NT_TOKEN_SESSION_ID_CLASS:
        // Each token reports session 0; the Linux session shows in the logon SID and logon id
        // instead.
        return answer_number(0, buf, size, returned);
      case NT_TOKEN_ELEVATION_CLASS:
        return answer_number(s.elevated ? 1 : 0, buf, size, returned);
      case NT_TOKEN_STATISTICS_CLASS:
        return host_sec_token_answer(sizeof(nt_token_statistics_t), buf, size, returned,
                                     [&](uint8_t *p) {
                                       // Built in a local that starts zeroed, so fields not set
                                       // here read as 0, and then copied, which puts no demand on
                                       // the alignment of the caller's buffer.
                                       nt_token_statistics_t st{};
                                       st.token_id = s.token_id;
                                       st.authentication_id = s.logon_id;
                                       st.expiration_time = INT64_MAX;
                                       st.token_type = s.type;
                                       st.impersonation_level = s.level;
                                       st.group_count = uint32_t(s.groups.size());
                                       st.privilege_count = uint32_t(s.privileges.size());
                                       st.modified_id = s.modified_id;
                                       std::memcpy(p, &st, sizeof st);
                                     });
      default:
        return host_sec_token_fail(NT_ERROR_INVALID_PARAMETER);
    }
  });
}

// --- Privileges ---

bool host_lookup_privilege_value(const char *system, const char *name, nt_luid_t *out) {
  // A null system means this machine. Any other name must refer to the local machine, as no remote
  // lookup exists here.
  if (system != nullptr && !host_no_throw(false, [&] { return host_is_local_machine(system); }))
    return host_sec_token_fail(NT_RPC_S_SERVER_UNAVAILABLE);
  int v = privilege_of(name);
  if (v < 0) return host_sec_token_fail(NT_ERROR_NO_SUCH_PRIVILEGE);
  *out = nt_luid_t{uint32_t(v), 0};
  return true;
}

bool host_lookup_privilege_name(const nt_luid_t *luid, char *name, uint32_t *size) {
  // The null test comes after the range test, which keeps the index inside the table.
  if (luid->high != 0 || luid->low >= kPrivilegeCount || !kPrivileges[luid->low])
    return host_sec_token_fail(NT_ERROR_NO_SUCH_PRIVILEGE);
  const char *text = kPrivileges[luid->low];
  uint32_t length = uint32_t(std::strlen(text));
  // The size going in must have room for the terminating zero, but the size handed back on success
  // leaves it out. For "SeTcbPrivilege", 14 characters, a size of 14 fails and becomes 15; a size
  // of 15 succeeds and becomes 14.
  if (name == nullptr || *size <= length) {
    *size = length + 1;
    return host_sec_token_fail(NT_ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(name, text, length + 1);
  *size = length;
  return true;
}

bool host_adjust_token_privileges(host_token_t token, bool disable_all,
                                  const nt_token_privileges_t *new_state, uint32_t buffer_length,
                                  nt_token_privileges_t *previous, uint32_t *return_length) {
  return host_no_throw(false, [&] {
    if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
    if (!(token->access & NT_TOKEN_ADJUST_PRIVILEGES) ||
        (previous != nullptr && !(token->access & NT_TOKEN_QUERY)))
      return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
    if (!disable_all && new_state == nullptr)
      return host_sec_token_fail(NT_ERROR_INVALID_PARAMETER);
    TokenState &s = *token->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Work out every change first, so that a short buffer for the previous state changes
    // nothing.
    std::vector<Privilege> after = s.privileges;
    std::vector<Privilege> before;  // the changed privileges with their former attributes
    bool not_all = false;
    // Changes one privilege in the working copy and notes its former attributes. Just the enabled
    // bit moves, and a privilege already in the wanted state isn't noted, so the previous state
    // lists real changes alone.
    auto set = [&](size_t i, bool on) {
      uint32_t old = after[i].attributes;
      uint32_t now = on ? old | NT_SE_PRIVILEGE_ENABLED : old & ~NT_SE_PRIVILEGE_ENABLED;
      if (now == old) return;
      // If a request names a privilege twice, the first note stays because it holds the attributes
      // from before the call. Enabling and then disabling a disabled privilege notes it once, as
      // disabled.
      for (const Privilege &b : before)
        if (b.value == after[i].value) {
          after[i].attributes = now;
          return;
        }
      before.push_back({after[i].value, old});
      after[i].attributes = now;
    };
    std::vector<uint32_t> removed;
    // The new state is ignored in this case. For an ordinary user's fresh token this notes 23 and
    // 30, the two that start enabled, and leaves the other four unlisted.
    if (disable_all) {
      for (size_t i = 0; i < after.size(); i++) set(i, false);
    } else {
      for (uint32_t k = 0; k < new_state->privilege_count; k++) {
        const nt_luid_and_attributes_t &want = new_state->privileges[k];
        size_t i = 0;
        while (i < after.size() && !(want.luid.high == 0 && after[i].value == want.luid.low))
          i++;
        // A privilege the token doesn't hold can't be added. It is passed over, the rest of the
        // request still applies, and the last error tells of it at the end.
        if (i == after.size()) {
          not_all = true;
          continue;
        }
        // Tested first, so removal wins when the enabled bit is set too. The privilege stays in
        // the list until the buffer check has passed, and a former enabled state still gets into
        // the previous state.
        if (want.attributes & NT_SE_PRIVILEGE_REMOVED) {
          removed.push_back(after[i].value);
          set(i, false);
        } else {
          set(i, (want.attributes & NT_SE_PRIVILEGE_ENABLED) != 0);
        }
      }
    }
    if (previous != nullptr) {
      // The size depends on the changes and not on the request, so it is known just now. A failure
      // here returns with the token as it was, as all work so far is on copies.
      uint32_t need = NT_TOKEN_PRIVILEGES_SIZE(before.size());
      if (return_length) *return_length = need;
      if (buffer_length < need) return host_sec_token_fail(NT_ERROR_INSUFFICIENT_BUFFER);
      previous->privilege_count = uint32_t(before.size());
      for (size_t i = 0; i < before.size(); i++) {
        previous->privileges[i].luid = nt_luid_t{before[i].value, 0};
        previous->privileges[i].attributes = before[i].attributes;
      }
    }
    for (uint32_t value : removed)
      for (size_t i = 0; i < after.size(); i++)
        if (after[i].value == value) {
          after.erase(after.begin() + long(i));
          break;
        }
    // Removing a disabled privilege leaves nothing in the list of former states, so the removals
    // are tested as well.
    if (!before.empty() || !removed.empty()) s.modified_id = new_luid();
    s.privileges = std::move(after);
    // The call succeeds even when some privileges weren't held, so a caller must look at the last
    // error to learn whether the whole request was met.
    host_set_last_error(not_all ? NT_ERROR_NOT_ALL_ASSIGNED : NT_ERROR_SUCCESS);
    return true;
  });
}

// The return value tells whether the check could be made; the answer itself is in result, and a
// missing privilege isn't an error.
bool host_privilege_check(host_token_t token, nt_privilege_set_t *set, bool *result) {
  return host_no_throw(false, [&] {
    if (token == nullptr) return host_sec_token_fail(NT_ERROR_INVALID_HANDLE);
    if (!(token->access & NT_TOKEN_QUERY)) return host_sec_token_fail(NT_ERROR_ACCESS_DENIED);
    TokenState &s = *token->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    uint32_t held = 0;
    for (uint32_t k = 0; k < set->privilege_count; k++) {
      nt_luid_and_attributes_t &want = set->privilege[k];
      // Clears a mark left by an earlier check of the same set, so that after the call the marks
      // show just the privileges found enabled now.
      want.attributes &= ~NT_SE_PRIVILEGE_USED_FOR_ACCESS;
      // Holding a privilege isn't enough; it must be enabled. Shutdown in an ordinary user's fresh
      // token therefore doesn't count until an adjustment turns it on.
      for (const Privilege &p : s.privileges)
        if (want.luid.high == 0 && p.value == want.luid.low &&
            (p.attributes & NT_SE_PRIVILEGE_ENABLED)) {
          want.attributes |= NT_SE_PRIVILEGE_USED_FOR_ACCESS;
          held++;
        }
    }
    *result = (set->control & NT_PRIVILEGE_SET_ALL_NECESSARY) ? held == set->privilege_count
                                                               : held > 0;
    return true;
  });
}
