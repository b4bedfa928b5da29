// Account lookups: qualified names, the emulated user and group entries, a user's credentials
// from the right domain controller, domain group mapping, numeric ids and the order of the
// current process's groups.
#include "nt/ntaccount.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_domain.h"
#include "host/host_pgroup.h"
#include "host/host_sec.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"
#include "ntaccount_priv.h"
#include "ntcache_priv.h"

namespace {

constexpr int kDomainNameMax = 64;   // characters of a domain name in a qualified name
constexpr int kAccountNameMax = 256; // characters of an account name in a qualified name
constexpr size_t kKeywordMax = 100;  // characters of the mapping keyword
constexpr size_t kSidTextMax = 184;  // characters of a SID text in the cache report
// First size ask_list hands to a group query; it doubles from here.
constexpr uint32_t kPreferredBuffer = 1024;
constexpr uint32_t kServerEnumBuffer = 1000;

// Reports a failed call with the line of the call site. The file name is fixed text, while the
// line comes in through TRACE_FAILURE.
void trace(const char *call, int line, uint32_t status) {
  nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntaccount.cpp", line, status);
}
// A macro rather than a function so that __LINE__ expands where the failure is reported. It is
// undefined again at the end of the file.
#define TRACE_FAILURE(call, status) trace(call, __LINE__, status)

// A null pointer counts as invalid, so callers can pass a result on without testing it first.
bool valid(const nt_sid_t *sid) { return sid && host_sid_is_valid(sid); }

// Two null pointers are not equal: a missing SID matches nothing.
bool equal(const nt_sid_t *a, const nt_sid_t *b) { return a && b && host_sid_equal(a, b); }

bool group_kind(uint32_t use) {
  return use == NT_SID_TYPE_GROUP || use == NT_SID_TYPE_ALIAS ||
         use == NT_SID_TYPE_WELL_KNOWN_GROUP;
}

// The block is as long as the SID itself, which may be shorter than nt_sid_t. Read such a copy
// through host_sid_length, not by assigning the whole structure. The caller releases it with
// free(); null means memory ran out.
nt_sid_t *copy_sid(const nt_sid_t *sid) {
  uint32_t len = host_sid_length(sid);
  auto *out = static_cast<nt_sid_t *>(malloc(len));
  if (out) memcpy(out, sid, len);
  return out;
}

// Copies text into buf of size bytes, cut to fit.
void put(char *buf, size_t size, std::string_view text) {
  if (size == 0) return;
  // One byte is kept for the terminator: a 70-character text put into a 65-byte buffer keeps its
  // first 64 characters.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// The lengths are compared first, so strncasecmp stays inside both views, which need not end in a
// zero byte.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "DOMAIN\name" with each part cut to what a qualified name's buffer holds for it.
std::string qualified_of(std::string_view domain, std::string_view name) {
  return std::string(domain.substr(0, kDomainNameMax)) + "\\" +
         std::string(name.substr(0, kAccountNameMax));
}

std::string server_text(const char *server) { return server ? server : ""; }

// One account lookup of the host layer: SID, referenced domain and use.
struct Found {
  nt_sid_t sid{};
  std::string domain;
  std::string name;
  uint32_t use = 0;
};

// Fills the SID, domain and use; out->name stays as it was, since the caller already has the name.
bool lookup_name(std::string_view server, std::string_view name, Found *out) {
  return host_lookup_domain_account_name(server, name, &out->sid, &out->domain, &out->use) == 0;
}

// The given SID is stored in out->sid before the lookup, so it is set even when the lookup then
// fails. The record is cleared first because a short SID leaves its tail unwritten.
bool lookup_sid(std::string_view server, const nt_sid_t *sid, Found *out) {
  if (!valid(sid)) return false;
  memset(&out->sid, 0, sizeof out->sid);
  memcpy(&out->sid, sid, host_sid_length(sid));
  return host_lookup_domain_account_sid(server, sid, &out->name, &out->domain, &out->use) == 0;
}

// *read tells a stored 0 from a value that could not be read; both return 0.
uint32_t dword_param(int number, bool *read) {
  uint32_t v = 0;
  *read = ntregy_get_param(number, sizeof v, &v, nullptr) == 0;
  return *read ? v : 0;
}

// --- Lookup modes and mapping settings, read once per process ---

struct Modes {
  // Try a bare name with the current user's domain in front of it first.
  bool prefix = true;
  // Do not fall back to the bare name when the prefixed one is unknown. It is consulted only while
  // prefix is on.
  bool fq_only = false;
};

// The static is built on the first call and kept, so a parameter changed later has no effect in a
// running process.
const Modes &modes() {
  static const Modes m = [] {
    Modes out;
    bool read = false;
    if (dword_param(NTREGY_PARAM_DISABLE_DOMAIN_PREFIX, &read) != 0) out.prefix = false;
    if (dword_param(NTREGY_PARAM_LOOKUP_ONLY_FQ_NAMES, &read) != 0) out.fq_only = true;
    return out;
  }();
  return m;
}

struct Mapping {
  bool enabled = false;
  std::string keyword;  // with its "("
};

const Mapping &mapping() {
  static const Mapping m = [] {
    Mapping out;
    bool read = false;
    uint32_t v = dword_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, &read);
    // The second parameter is asked only when the first cannot be read. A first value that reads
    // as 0 therefore turns mapping off even if the second one holds 1.
    if (!read) v = dword_param(NTREGY_PARAM_DOMAIN_MAPPING_ENABLED, &read);
    out.enabled = read && v != 0;
    char kw[kKeywordMax + 1] = {};
    // The && makes the second read run only after the first one failed. If both fail, the buffer
    // is emptied so that no partial text survives.
    if (ntregy_get_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_KEYWORD, sizeof kw, kw, nullptr) != 0 &&
        ntregy_get_param(NTREGY_PARAM_DOMAIN_MAPPING_KEYWORD, sizeof kw, kw, nullptr) != 0)
      kw[0] = '\0';
    // A value that fills the whole buffer might come without a terminator.
    kw[kKeywordMax] = '\0';
    // An empty stored keyword gets the default as well as a missing one. The bracket is added
    // here, so mapped_name searches for "QuillonGroup(" in one piece and its result starts right
    // behind the match.
    out.keyword = kw[0] ? kw : "QuillonGroup";
    out.keyword += "(";
    return out;
  }();
  return m;
}

// --- Per-process caches ---

struct TokenCaches {
  // The have_ flags say whether the text or list below them has been worked out; the two SID
  // pointers use null for the same purpose.
  bool have_domain = false;
  char domain[kDomainNameMax + 1] = {};
  bool have_login = false;
  char login[NT_QUALIFIED_NAME_SIZE] = {};
  // This SID, token_primary and the entries of groups are malloc blocks owned by the cache.
  // Callers of nt_getgroup_sid and nt_getgroups_sid receive these very pointers and must not free
  // them.
  nt_sid_t *primary = nullptr;        // nt_getgroup_sid's answer
  nt_sid_t *token_primary = nullptr;  // the token's primary group
  bool have_groups = false;
  std::vector<nt_sid_t *> groups;     // the ordered group list
};

// Never destroyed: the SID copies hang off the group vector, and a static one would be torn
// down at exit before the leak check, leaving them unreachable.  Through this pointer they
// stay the cache they are until the process ends.
TokenCaches &token_caches() {
  static TokenCaches *c = new TokenCaches;
  return *c;
}

// Clearing the list after freeing its SIDs makes a second call on it harmless.
void free_list(std::vector<nt_sid_t *> *list) {
  for (nt_sid_t *s : *list) free(s);
  list->clear();
}

// The current user's domain name: that of the token user's SID, else of its account.
const char *current_domain() {
  TokenCaches &c = token_caches();
  if (c.have_domain) return c.domain;
  // This text stays when the user's SID cannot be had or has no known account. It is cached like a
  // real answer and holds until nt_account_drop_token_caches.
  std::string name = "UNKNOWN";
  nt_sid_t *user = nullptr;
  if (nt_get_user_sid(&user)) {
    const char *d = ntx_account_sid_domain_name(user);
    Found f;
    // The account lookup is made only when the SID itself yields no domain name, or an empty one.
    if (d && *d) name = d;
    else if (lookup_sid("", user, &f)) name = f.domain;
  }
  put(c.domain, sizeof c.domain, name);
  c.have_domain = true;
  return c.domain;
}

// A key of the name tables: the text zero-padded to the key size; false when it does not fit.
bool name_key(std::string_view name, char key[kNtCacheNameKey]) {
  memset(key, 0, kNtCacheNameKey);
  // A name of exactly the key size is refused too, so a key that was accepted ends in at least one
  // zero byte.
  if (name.size() >= size_t(kNtCacheNameKey)) return false;
  memcpy(key, name.data(), name.size());
  return true;
}

// The unused tail is zeroed so that equal SIDs give equal keys whatever the buffer held before.
// The SID must fit into kNtCacheSidBytes.
void sid_key(const nt_sid_t *sid, unsigned char key[kNtCacheSidBytes]) {
  memset(key, 0, kNtCacheSidBytes);
  memcpy(key, sid, host_sid_length(sid));
}

// A Linux user and group often share a name (a user's private group, "root"), and a lookup by
// name finds the user.  Where a group is wanted, a user of this machine gives way to this
// machine's group of that name.  Whether *f, looked up by `name`, is then a group.
bool as_group(std::string_view name, Found *f) {
  if (group_kind(f->use)) return true;
  // Other kinds of account are left alone; *f is overwritten only once a group has been found.
  if (f->use != NT_SID_TYPE_USER) return false;
  // The domain comes from the lookup and the name from the caller. Without a backslash find()
  // returns npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string text = qualified_of(f->domain, name.substr(name.find('\\') + 1));
  nt_sid_t sid{};
  char domain[kAccountNameMax + 1];
  uint32_t sid_size = sizeof sid, domain_size = sizeof domain, use = 0;
  if (!host_lookup_group_account_name(nullptr, text.c_str(), &sid, &sid_size, domain,
                                      &domain_size, &use) ||
      !group_kind(use))
    return false;
  f->sid = sid;
  f->domain = domain;
  f->use = use;
  return true;
}

// nt_lookup_account_name for a name wanted as a group (see as_group): the group of a name
// that is also a user's, any other account as that lookup finds it.
bool lookup_group_name(const char *name, nt_sid_t *sid, char *domain, size_t domain_size,
                       uint32_t *use) {
  if (!nt_lookup_account_name(name, sid, sizeof *sid, domain, uint32_t(domain_size), use,
                              nullptr))
    return false;
  Found f;
  f.sid = *sid;
  f.domain = domain;
  f.use = *use;
  // When as_group finds no group, the user's answer stands and the function still returns true.
  // Callers therefore have to test the use themselves, as resolve_env_group and nt_getgrnam_sid
  // do.
  if (*use == NT_SID_TYPE_USER && as_group(name, &f)) {
    *sid = f.sid;
    put(domain, domain_size, f.domain);
    *use = f.use;
  }
  return true;
}

// A group named the way QUILLON_PRIMARY_GROUP and QUILLON_GROUPS name them: the private name
// cache, the account lookup, or a SID text that the group entries accept.
bool resolve_env_group(std::string_view text, nt_sid_t *out) {
  std::string name(text.substr(0, NT_QUALIFIED_NAME_SIZE - 1));
  if (name.empty()) return false;
  // The table may be absent, and a name may be too long for a key. In both cases keyed is false
  // and the lookup goes on without the cache.
  phash_t *names = nt_account_caches().private_names;
  char key[kNtCacheNameKey];
  bool keyed = names && name_key(name, key);
  if (keyed) {
    nt_sid_t cached{};
    int32_t len = sizeof cached;
    if (phash_lookup(names, key, &cached, &len) && valid(&cached)) {
      *out = cached;
      return true;
    }
  }
  nt_sid_t sid{};
  char domain[kAccountNameMax + 1];
  uint32_t use = 0;
  bool found = lookup_group_name(name.c_str(), &sid, domain, sizeof domain, &use) &&
               group_kind(use);
  // A SID text is tried after the name lookup, so an account that is really named "S-..." wins
  // over the SID reading.
  if (!found && name.compare(0, 2, "S-") == 0) {
    nt_sid_t *parsed = nullptr;
    if (nt_str_to_sid(name.c_str(), &parsed) == 0) {
      // The SID must be one that nt_getgrsid_sid accepts as a group. The call refills the static
      // grsid_entry, so an earlier result of nt_getgrsid_sid does not survive it.
      if (nt_getgrsid_sid(parsed)) {
        memcpy(&sid, parsed, host_sid_length(parsed));
        found = true;
      }
      free(parsed);
    }
  }
  if (!found) return false;
  // Only successes are stored; a name that failed is looked up afresh the next time.
  if (keyed) phash_enter(names, key, &sid, int32_t(host_sid_length(&sid)));
  *out = sid;
  return true;
}

// The full name of an account record: cut at the first of ",;:([<{", spaces trimmed.
std::string gecos_name(std::string_view full) {
  // With none of these characters present, find_first_of gives npos and the whole text stays. "
  // Print Service , Room 4" is cut to " Print Service " and then trimmed to "Print Service".
  full = full.substr(0, full.find_first_of(",;:([<{"));
  while (!full.empty() && full.front() == ' ') full.remove_prefix(1);
  while (!full.empty() && full.back() == ' ') full.remove_suffix(1);
  return std::string(full.substr(0, NT_FULL_NAME_MAX));
}

// The name after the first backslash.
std::string_view bare_name(std::string_view name) {
  size_t bs = name.find('\\');
  return bs == std::string_view::npos ? name : name.substr(bs + 1);
}

// A controller of the domain `domain` (flat name), "\\DC"; empty when none can be found.
std::string any_dc(const char *domain) {
  // A null domain is asked for as an empty name.
  std::u16string wide = host_utf16(domain ? domain : "");
  char16_t *dc = nullptr;
  int32_t e = ntx_get_any_dc_w(wide.c_str(), &dc);
  std::string out;
  if (e == 0 && dc) out = host_utf8(dc);
  else if (e != 0) TRACE_FAILURE("ntx_get_any_dc_w", uint32_t(e));
  free(dc);
  return out;
}

// The two failures that are worth a second try over an IPC$ connection.
bool needs_ipc(uint32_t e) {
  return e == NT_ERROR_LOGON_FAILURE || e == NT_RPC_S_SERVER_UNAVAILABLE;
}

// Leading backslashes are stripped before two are put back, so "DC1" and "\\DC1" both give
// "\\DC1\IPC$".
std::string ipc_share(const std::string &server) {
  std::string_view s = server;
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  return "\\\\" + std::string(s) + "\\IPC$";
}

// One account record from `server`, asked again over an anonymous IPC$ connection (dropped at
// once) when the server refuses the logon or cannot be reached.
uint32_t ask_user(const std::string &server, std::string_view name, host_domain_user *out) {
  uint32_t e = host_net_user_get_info(server, name, out);
  // An empty server has no share to connect to, so its error is final. If the connection fails, e
  // keeps the error of the first try.
  if (needs_ipc(e) && !server.empty()) {
    std::string share = ipc_share(server);
    if (host_ipc_connect(share) == 0) {
      e = host_net_user_get_info(server, name, out);
      host_ipc_cancel(share);
    }
  }
  return e;
}

// The texts are arrays inside the structure, so a single free() releases the result. Null means
// memory ran out.
nt_user_info_t *make_user_info(const host_domain_user &u) {
  auto *info = static_cast<nt_user_info_t *>(calloc(1, sizeof(nt_user_info_t)));
  if (!info) return nullptr;
  put(info->name, sizeof info->name, u.name);
  put(info->full_name, sizeof info->full_name, u.full_name);
  put(info->home_dir, sizeof info->home_dir, u.home_dir);
  info->primary_group_id = u.primary_group_id;
  return info;
}

// A group list of the network account interface, its buffer doubled while the answer does
// not fit.
template <typename Fn>
uint32_t ask_list(Fn &&fn, std::vector<std::string> *out) {
  uint32_t size = kPreferredBuffer;
  for (;;) {
    uint32_t e = fn(size, out);
    // Other results, success included, go straight back. Doubling runs from 1024 up to 2^31: at
    // 2^30 the test still lets it grow once, and the answer at 2^31 is returned whatever it is.
    // The 32-bit size thus cannot wrap to 0.
    if ((e != NT_ERROR_MORE_DATA && e != NT_NERR_BUF_TOO_SMALL) || size > (1u << 30)) return e;
    size *= 2;
  }
}

// The static entries.
nt_user_entry_t pwnam_entry, pwsid_entry;
// Lookups by name and by SID have separate entries, so one kind does not overwrite the other's
// result; a later call of the same kind does.
nt_group_entry_t grnam_entry, grsid_entry;

// Fills a group entry; false for a SID that does not fit it.
bool fill_group(const char *name, const char *domain, const nt_sid_t *sid, nt_group_entry_t *e) {
  if (host_sid_length(sid) > sizeof(nt_sid_t)) return false;
  nt_compose_account_name(NT_QUALIFIED_NAME_SIZE, name, e->name, domain);
  // Clears what a longer SID of an earlier call may have left behind.
  memset(&e->sid, 0, sizeof e->sid);
  memcpy(&e->sid, sid, host_sid_length(sid));
  return true;
}

// The caller frees the copy. w.size() leaves out the terminator, hence the + 1 in both the
// allocation and the copy.
char16_t *wide_copy(std::string_view text) {
  std::u16string w = host_utf16(text);
  auto *out = static_cast<char16_t *>(malloc((w.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  memcpy(out, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return out;
}

// The domain group map's answer for `sid`, kept in a process-wide buffer.
nt_sid_t mapped_buffer;

// The next mapping overwrites the buffer, so a caller that keeps the answer copies it before
// mapping another SID.
const nt_sid_t *mapped(const nt_sid_t &sid) {
  mapped_buffer = sid;
  return &mapped_buffer;
}

// The first "keyword(" in the comment, compared without case, and the text up to the next ")".
bool mapped_name(std::string_view comment, std::string_view keyword, std::string *name) {
  // In "Dev QuillonGroup(staff) x" the 13-character keyword matches at 4, the rest is "staff) x"
  // and the name is "staff". A comment shorter than the keyword fails the loop test at once.
  for (size_t at = 0; at + keyword.size() <= comment.size(); at++) {
    if (!same_text(comment.substr(at, keyword.size()), keyword)) continue;
    std::string_view rest = comment.substr(at + keyword.size());
    size_t close = rest.find(')');
    // A first match without a closing bracket ends the search; later matches are not tried.
    if (close == std::string_view::npos) return false;
    *name = std::string(rest.substr(0, close));
    return true;
  }
  return false;
}

// Works on a half-built record: nt_user_get_credentials allocates it zeroed, so parts that were
// not reached are null and free() ignores them.
void free_credentials(nt_user_credentials_t *r) {
  if (!r) return;
  free(r->user_name);
  free(r->user_sid);
  free(r->primary_group_sid);
  for (int32_t i = 0; i < r->group_count; i++) {
    if (r->group_names) free(r->group_names[i]);
    if (r->group_sids) free(r->group_sids[i]);
  }
  free(r->group_names);
  free(r->group_sids);
  free(r);
}

// Keeps an IPC$ connection open until the scope ends.
struct IpcHold {
  std::string share;
  void open(const std::string &server) {
    // One connection at a time: an earlier one is cancelled before the new one is made.
    drop();
    // share is set only when the connection succeeded, so drop() does not cancel one that was
    // never opened.
    if (host_ipc_connect(ipc_share(server)) == 0) share = ipc_share(server);
  }
  void drop() {
    if (!share.empty()) host_ipc_cancel(share);
    share.clear();
  }
  ~IpcHold() { drop(); }
};

// The credentials of nt_user_get_credentials, built into *r; false on any failure (the caller
// frees what was built).
bool build_credentials(const char *name, nt_user_credentials_t *r) {
  nt_sid_t user{};
  char domain[kAccountNameMax + 1];
  uint32_t use = 0;
  char qualified[NT_QUALIFIED_NAME_SIZE];
  if (!nt_lookup_account_name(name, &user, sizeof user, domain, sizeof domain, &use, qualified) ||
      use != NT_SID_TYPE_USER)
    return false;
  nt_sid_t *domain_sid = nullptr;
  if (ntx_split_sid(&user, &domain_sid) != 0) return false;
  nt_sid_t dsid{};
  // The domain SID moves into a local record so that its block can be freed here, before the many
  // early returns that follow.
  memcpy(&dsid, domain_sid, host_sid_length(domain_sid));
  free(domain_sid);
  std::string computer = host_computer_name();
  if (computer.empty()) return false;

  std::string server;
  // server stays empty for an account of this machine's own account domain, or when the machine is
  // in no domain; the queries below then go out without a server name. An account of another
  // domain needs a controller, and without one the call fails.
  if (ntx_is_domain_member() && !ntx_is_account_domain_sid(&dsid)) {
    server = any_dc(domain);
    if (server.empty()) return false;
  }
  std::string account(bare_name(qualified));
  IpcHold ipc;
  host_domain_user rec;
  bool pdc_tried = false;
  // Runs at most twice: once with the first server and, if that does not know the user, once with
  // the domain's primary controller. pdc_tried stops a third round.
  for (;;) {
    uint32_t e = host_net_user_get_info(server, account, &rec);
    if (needs_ipc(e) && !server.empty()) {
      // Unlike in ask_user, the connection stays open after the answer, because the group queries
      // further down go to the same server. The destructor of ipc closes it on whichever return is
      // taken.
      ipc.open(server);
      e = host_net_user_get_info(server, account, &rec);
    }
    if (e == 0) break;
    // An account of this computer has no other controller to ask, so the retry is kept for domain
    // accounts.
    if (e == NT_NERR_USER_NOT_FOUND && !same_text(domain, computer) && !pdc_tried) {
      // The connection belongs to the old server and must go before server changes.
      ipc.drop();
      std::string pdc;
      if (uint32_t d = host_net_get_dc_name("", domain, &pdc)) {
        TRACE_FAILURE("NetGetDCName", d);
        return false;
      }
      server = pdc;
      pdc_tried = true;
      continue;
    }
    TRACE_FAILURE("NetUserGetInfo", e);
    return false;
  }

  // The name is taken from the account record, so the caller's spelling of it does not show in the
  // result.
  if (!(r->user_name = wide_copy(std::string(domain) + "\\" + rec.name))) return false;
  if (!(r->user_sid = copy_sid(&user))) return false;
  nt_sid_t primary{};
  // The record holds only the group's number, which becomes the last part of the domain's SID: 513
  // under S-1-5-21-1-2-3 gives S-1-5-21-1-2-3-513.
  if (!host_sid_append(&dsid, rec.primary_group_id, &primary)) return false;
  // The mapped SID may sit in the shared buffer, which the loop below overwrites, so it is copied
  // at once.
  if (!(r->primary_group_sid = copy_sid(nt_map_domain_group(&primary)))) return false;

  std::vector<std::string> global, local;
  if (uint32_t e = ask_list(
          [&](uint32_t size, std::vector<std::string> *out) {
            return host_net_user_get_groups(server, account, size, out);
          },
          &global)) {
    TRACE_FAILURE("NetUserGetGroups", e);
    return false;
  }
  // A domain account on a member machine gets its global groups only. This query takes the
  // qualified name, the one above the bare account name.
  if (!ntx_is_domain_member() || same_text(domain, computer)) {
    if (uint32_t e = ask_list(
            [&](uint32_t size, std::vector<std::string> *out) {
              return host_net_user_get_local_groups(server, qualified, size, out);
            },
            &local)) {
      TRACE_FAILURE("NetUserGetLocalGroups", e);
      return false;
    }
  }
  size_t count = global.size() + local.size();
  // A count of 0 still allocates one slot, because calloc(0) may return null and would then look
  // like a lack of memory.
  r->group_names = static_cast<char16_t **>(calloc(count ? count : 1, sizeof(char16_t *)));
  r->group_sids = static_cast<nt_sid_t **>(calloc(count ? count : 1, sizeof(nt_sid_t *)));
  if (!r->group_names || !r->group_sids) return false;
  for (size_t i = 0; i < count; i++) {
    // Global groups come first, then local ones: with 3 global and 2 local groups, i = 4 is
    // local[1].
    bool is_global = i < global.size();
    const std::string &g = is_global ? global[i] : local[i - global.size()];
    Found f;
    // A single name that does not resolve to a group fails the whole call; a partial list is not
    // returned.
    if (!lookup_name(server, g, &f) || !group_kind(f.use)) {
      host_set_last_error(NT_ERROR_INVALID_GROUPNAME);
      return false;
    }
    std::string group_domain = f.domain, group_name = g;
    nt_sid_t sid = f.sid;
    if (is_global) {
      const nt_sid_t *m = nt_map_domain_group(&f.sid);
      // nt_map_domain_group hands back an equal SID when there is no mapping. Otherwise name and
      // domain are looked up again, so that they describe the mapped group and not the original
      // one.
      if (!equal(m, &f.sid)) {
        Found other;
        if (!lookup_sid("", m, &other) || !group_kind(other.use)) {
          host_set_last_error(NT_ERROR_INVALID_GROUPNAME);
          return false;
        }
        sid = other.sid;
        group_domain = other.domain;
        group_name = other.name;
      }
    }
    // Raised before the two copies, so that free_credentials also reaches entry i if its second
    // copy fails.
    r->group_count = int32_t(i + 1);
    if (!(r->group_names[i] = wide_copy(group_domain + "\\" + group_name))) return false;
    if (!(r->group_sids[i] = copy_sid(&sid))) return false;
  }
  r->group_count = int32_t(count);
  return true;
}

// The token's primary group, kept until the token caches are dropped.
const nt_sid_t *token_primary_group() {
  TokenCaches &c = token_caches();
  if (c.token_primary) return c.token_primary;
  nt_token_t token = nullptr;
  int thread_flag = 0;
  if (nt_open_current_token(NT_TOKEN_QUERY, &thread_flag, &token) != 0) return nullptr;
  void *buf = nullptr;
  uint32_t e = nt_get_token_info(NT_TOKEN_PRIMARY_GROUP_CLASS, token, &buf);
  host_close_token(token);
  if (e != 0) {
    TRACE_FAILURE("GetTokenInformation", e);
    return nullptr;
  }
  const nt_sid_t *sid = static_cast<nt_token_primary_group_t *>(buf)->primary_group;
  // The SID is copied before its buffer is freed below. An invalid SID or a failed copy leaves the
  // cache null, and the next call asks the token again.
  if (valid(sid)) c.token_primary = copy_sid(sid);
  free(buf);
  return c.token_primary;
}

}  // namespace

// SIDs handed out by nt_getgroup_sid and nt_getgroups_sid are freed here, so no caller may still
// hold them. The lists and names built from environment variables are not touched.
void nt_account_drop_token_caches() {
  TokenCaches &c = token_caches();
  free(c.primary);
  free(c.token_primary);
  free_list(&c.groups);
  // Without this reset the next call would free the same blocks again.
  c.primary = c.token_primary = nullptr;
  c.have_groups = false;
  c.have_domain = c.have_login = false;
}

extern "C" {

// --- Qualified names ---

char *nt_compose_account_name(int size, const char *name, char *buf, const char *domain) {
  if (size <= 0) return buf;
  // The length without the terminator, so need must stay below size: "DOM\ops" is 7 characters and
  // fits 8 bytes.
  size_t need = (domain ? strlen(domain) : 0) + 1 + strlen(name);
  // The name goes in alone if it already holds a backslash, if there is no domain, or if the pair
  // does not fit. In 7 bytes "DOM" and "ops" become "ops": the domain is dropped whole, not cut.
  if (strchr(name, '\\') || !domain || !*domain || need >= size_t(size)) {
    put(buf, size_t(size), name);
  } else {
    size_t d = strlen(domain);
    memcpy(buf, domain, d);
    buf[d] = '\\';
    memcpy(buf + d + 1, name, strlen(name) + 1);
  }
  return buf;
}

char *nt_qualify_account_name(const char *name, char *buf) {
  return host_no_throw_with([&] { put(buf, NT_QUALIFIED_NAME_SIZE, name); return buf; }, [&] {
    if (strchr(name, '\\'))
      put(buf, NT_QUALIFIED_NAME_SIZE, name);
    else
      put(buf, NT_QUALIFIED_NAME_SIZE, qualified_of(current_domain(), name));
    return buf;
  });
}

// --- Name lookups ---

int nt_lookup_account_name_server(const char *server, const char *name, nt_sid_t *sid,
                                  uint32_t sid_size, char *domain, uint32_t domain_size,
                                  uint32_t *use, char *qualified) {
  return host_no_throw(0, [&] {
    std::string srv = server_text(server);
    // A name with a backslash counts as qualified and is looked up as written.
    bool has_domain = strchr(name, '\\') != nullptr;
    Found f;
    std::string q;
    bool found = false;
    // A bare "ops" is first tried as "DOM\ops", DOM being the current user's domain.
    if (modes().prefix) {
      char buf[NT_QUALIFIED_NAME_SIZE];
      q = nt_qualify_account_name(name, buf);
      found = lookup_name(srv, q, &f);
      // For a qualified name a second try would only repeat the first. For a bare one the setting
      // may forbid the unprefixed lookup.
      if (!found && (has_domain || modes().fq_only)) return 0;
    }
    if (!found) {
      if (!lookup_name(srv, name, &f)) return 0;
      // A name that holds its domain already is its own qualified form.
      q = has_domain ? std::string(name) : qualified_of(f.domain, name);
    }
    // Tested before an output is written, so a buffer that is too small leaves the caller's
    // variables unchanged.
    if (host_sid_length(&f.sid) > sid_size) {
      host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    memcpy(sid, &f.sid, host_sid_length(&f.sid));
    // A domain longer than the buffer is cut without an error.
    put(domain, domain_size, f.domain);
    *use = f.use;
    if (qualified) put(qualified, NT_QUALIFIED_NAME_SIZE, q);
    return 1;
  });
}

int nt_lookup_account_name(const char *name, nt_sid_t *sid, uint32_t sid_size, char *domain,
                           uint32_t domain_size, uint32_t *use, char *qualified) {
  return nt_lookup_account_name_server(nullptr, name, sid, sid_size, domain, domain_size, use,
                                       qualified);
}

int nt_get_user_sid_str(const char *name, char *buf, int len) {
  nt_sid_t sid{};
  char domain[kAccountNameMax + 1];
  uint32_t use = 0;
  if (!nt_lookup_account_name(name, &sid, sizeof sid, domain, sizeof domain, &use, nullptr) ||
      use != NT_SID_TYPE_USER)
    return -1;
  return nt_sid_to_str(&sid, buf, len) ? 0 : -1;
}

// Writes the user's SID without its last part: S-1-5-21-1-2-3-1001 gives S-1-5-21-1-2-3. Names
// that are not users give -1.
int nt_get_domain_sid_str_user(const char *name, char *buf, int len) {
  nt_sid_t sid{};
  char domain[kAccountNameMax + 1];
  uint32_t use = 0;
  if (!nt_lookup_account_name(name, &sid, sizeof sid, domain, sizeof domain, &use, nullptr) ||
      use != NT_SID_TYPE_USER)
    return -1;
  nt_sid_t *dsid = nullptr;
  if (ntx_split_sid(&sid, &dsid) != 0) return -1;
  int rc = nt_sid_to_str(dsid, buf, len) ? 0 : -1;
  free(dsid);
  return rc;
}

// A name that cannot be found gives 0, just like one of another kind.
int nt_is_well_known_group_cred(const char *name) {
  nt_sid_t sid{};
  char domain[kAccountNameMax + 1];
  uint32_t use = 0;
  return nt_lookup_account_name(name, &sid, sizeof sid, domain, sizeof domain, &use, nullptr) &&
                 use == NT_SID_TYPE_WELL_KNOWN_GROUP
             ? 1
             : 0;
}

const char *nt_getlogin(void) {
  return host_no_throw_with([] { return (const char *)nullptr; }, [&]() -> const char * {
    TokenCaches &c = token_caches();
    if (c.have_login) return c.login;
    nt_sid_t *user = nullptr;
    Found f;
    // A failure is not cached, so a later call tries again. A success returns the cache's own
    // buffer, which the caller must not free.
    if (!nt_get_user_sid(&user) || !lookup_sid("", user, &f)) return nullptr;
    nt_compose_account_name(NT_QUALIFIED_NAME_SIZE, f.name.c_str(), c.login, f.domain.c_str());
    c.have_login = true;
    return c.login;
  });
}

// --- Entries ---

int nt_fill_user_entry(const char *name, const nt_sid_t *sid, nt_user_entry_t *entry,
                       const char *domain) {
  return host_no_throw(0, [&] {
    if (!valid(sid) || host_sid_length(sid) > sizeof entry->sid) return 0;
    nt_compose_account_name(NT_QUALIFIED_NAME_SIZE, name, entry->name, domain);
    memset(&entry->sid, 0, sizeof entry->sid);
    memcpy(&entry->sid, sid, host_sid_length(sid));
    // Overwritten without a free: whoever reuses an entry must release its old group SID first, as
    // nt_getpwnam_sid and nt_getpwsid_sid do.
    entry->primary_group_sid = nullptr;
    entry->full_name[0] = '\0';
    entry->home_dir[0] = '\0';
    nt_sid_t *dsid = nullptr;
    nt_user_info_t *info = nullptr;
    // info can be set only if the split succeeded, so the use of dsid further down is covered by
    // the test of info. Without a record the entry is still filled, with empty texts and no
    // primary group.
    if (ntx_split_sid(sid, &dsid) == 0) info = nt_get_user_info(dsid, name, domain);
    if (info && !nt_gecos_disabled()) {
      put(entry->full_name, sizeof entry->full_name, gecos_name(info->full_name));
      put(entry->home_dir, sizeof entry->home_dir, info->home_dir);
    }
    nt_sid_t *current = nullptr;
    // For the current user the environment takes precedence over the account record. This also
    // applies when the record's texts are disabled.
    if (nt_get_user_sid(&current) && equal(current, sid)) {
      const char *home = getenv("HOME");
      const char *drive = getenv("HOMEDRIVE");
      if (home) {
        put(entry->home_dir, sizeof entry->home_dir, home);
      } else if (drive) {
        const char *path = getenv("HOMEPATH");
        // "C:" with HOMEPATH "\Users\ops" gives "C:\Users\ops"; without HOMEPATH it gives "C:\".
        put(entry->home_dir, sizeof entry->home_dir, std::string(drive) + (path ? path : "\\"));
      }
    }
    if (info) entry->primary_group_sid = nt_make_sid_with_rid(dsid, info->primary_group_id);
    free(info);
    free(dsid);
    return 1;
  });
}

nt_user_entry_t *nt_getpwnam_sid(const char *name) {
  return host_no_throw_with([] { return (nt_user_entry_t *)nullptr; },
                            [&]() -> nt_user_entry_t * {
    free(pwnam_entry.primary_group_sid);
    // Cleared at once, since an early return below would otherwise leave a freed pointer for the
    // next call to free again.
    pwnam_entry.primary_group_sid = nullptr;
    nt_sid_t sid{};
    char domain[kAccountNameMax + 1];
    uint32_t use = 0;
    if (!nt_lookup_account_name(name, &sid, sizeof sid, domain, sizeof domain, &use, nullptr) ||
        use != NT_SID_TYPE_USER)
      return nullptr;
    // The entry carries the name as the caller wrote it, with the domain put in front if it has no
    // backslash.
    return nt_fill_user_entry(name, &sid, &pwnam_entry, domain) ? &pwnam_entry : nullptr;
  });
}

nt_user_entry_t *nt_getpwsid_sid(const nt_sid_t *sid) {
  return host_no_throw_with([] { return (nt_user_entry_t *)nullptr; },
                            [&]() -> nt_user_entry_t * {
    free(pwsid_entry.primary_group_sid);
    pwsid_entry.primary_group_sid = nullptr;
    Found f;
    if (!lookup_sid("", sid, &f) || f.use != NT_SID_TYPE_USER) return nullptr;
    return nt_fill_user_entry(f.name.c_str(), sid, &pwsid_entry, f.domain.c_str())
               ? &pwsid_entry
               : nullptr;
  });
}

nt_group_entry_t *nt_getgrnam_sid(const char *name) {
  return host_no_throw_with([] { return (nt_group_entry_t *)nullptr; },
                            [&]() -> nt_group_entry_t * {
    nt_sid_t sid{};
    char domain[kAccountNameMax + 1];
    uint32_t use = 0;
    if (lookup_group_name(name, &sid, domain, sizeof domain, &use)) {
      // A name that was found but is no group ends here; the second try below is for names that
      // were not found.
      if (!group_kind(use)) return nullptr;
    } else {
      constexpr char kNtAuthority[] = "NT AUTHORITY\\";
      if (strncasecmp(name, kNtAuthority, sizeof kNtAuthority - 1) != 0) return nullptr;
      // The name is tried again without its "NT AUTHORITY\" prefix. This wider search accepts
      // nothing but a well-known group.
      if (!nt_lookup_account_name(name + sizeof kNtAuthority - 1, &sid, sizeof sid, domain,
                                  sizeof domain, &use, nullptr) ||
          use != NT_SID_TYPE_WELL_KNOWN_GROUP)
        return nullptr;
    }
    return fill_group(name, domain, &sid, &grnam_entry) ? &grnam_entry : nullptr;
  });
}

nt_group_entry_t *nt_getgrsid_sid(const nt_sid_t *sid) {
  return host_no_throw_with([] { return (nt_group_entry_t *)nullptr; },
                            [&]() -> nt_group_entry_t * {
    if (!valid(sid)) return nullptr;
    if (host_sid_length(sid) > sizeof(nt_sid_t)) {
      TRACE_FAILURE("CopySid", NT_ERROR_INSUFFICIENT_BUFFER);
      return nullptr;
    }
    Found f;
    if (!lookup_sid("", sid, &f)) return nullptr;
    if (group_kind(f.use))
      return fill_group(f.name.c_str(), f.domain.c_str(), sid, &grsid_entry) ? &grsid_entry
                                                                             : nullptr;
    if (f.use != NT_SID_TYPE_USER) return nullptr;
    // This one SID is accepted as a group although its lookup reports a user.
    if (equal(sid, nt_get_enum_sid(5)))
      return fill_group(f.name.c_str(), f.domain.c_str(), sid, &grsid_entry) ? &grsid_entry
                                                                             : nullptr;
    if (!nt_is_in_active_directory()) return nullptr;
    // A user SID whose name now belongs to another user: an account that was removed and made
    // again, accepted under no name.
    Found again;
    // The SID's own name is looked up again. If it leads back to the same SID, the account is an
    // ordinary live user and the result is null.
    if (lookup_name("", qualified_of(f.domain, f.name), &again) &&
        again.use == NT_SID_TYPE_USER && !equal(&again.sid, sid))
      return fill_group("nobody", nullptr, sid, &grsid_entry) ? &grsid_entry : nullptr;
    return nullptr;
  });
}

// --- Account records ---

nt_user_info_t *nt_get_user_info(const nt_sid_t *domain_sid, const char *name,
                                 const char *domain) {
  return host_no_throw_with([] { return (nt_user_info_t *)nullptr; },
                            [&]() -> nt_user_info_t * {
    std::string account(bare_name(name));
    host_domain_user rec;
    bool walk = false;
    std::string server;
    if (ntx_is_domain_member() && !ntx_is_account_domain_sid(domain_sid)) {
      server = any_dc(domain);
      // With no controller found, the first query is skipped and the search starts with the backup
      // controllers.
      walk = server.empty();
    }
    if (!walk) {
      uint32_t e = ask_user(server, account, &rec);
      if (e == 0) return make_user_info(rec);
      // An unknown user or a missing controller leads on to the backup controllers; other errors
      // end the search.
      if (e != NT_NERR_USER_NOT_FOUND && e != NT_NERR_DC_NOT_FOUND) {
        TRACE_FAILURE("NetUserGetInfo", e);
        return nullptr;
      }
    }
    // The backup controllers of the domain, each in turn, until one knows the user.
    uint32_t resume = 0;
    // resume carries the position from one enumeration call to the next, so a long server list is
    // read in pieces.
    for (;;) {
      std::vector<std::string> bdcs;
      uint32_t e = host_net_server_enum(domain ? domain : "", HOST_SV_TYPE_DOMAIN_BAKCTRL,
                                        kServerEnumBuffer, &resume, &bdcs);
      // NT_ERROR_MORE_DATA comes with a usable part of the list and is not treated as a failure.
      if (e != 0 && e != NT_ERROR_MORE_DATA) {
        TRACE_FAILURE("NetServerEnum", e);
        return nullptr;
      }
      for (const std::string &bdc : bdcs) {
        // The enumeration gives bare names, so the backslashes are added here.
        uint32_t u = ask_user("\\\\" + bdc, account, &rec);
        if (u == 0) return make_user_info(rec);
        // Only "user not found" moves on to the next controller; another error gives up the whole
        // search.
        if (u != NT_NERR_USER_NOT_FOUND) return nullptr;
      }
      // An empty piece that still promises more also ends the loop, which could otherwise go round
      // forever.
      if (e != NT_ERROR_MORE_DATA || bdcs.empty()) return nullptr;
    }
  });
}

nt_group_info_t *nt_get_group_info(const nt_sid_t *domain_sid, const char *group,
                                   const char *domain) {
  return host_no_throw_with([] { return (nt_group_info_t *)nullptr; },
                            [&]() -> nt_group_info_t * {
    std::string server;
    if (!ntx_is_account_domain_sid(domain_sid)) {
      // Without a controller for a foreign domain the answer is null; there is no search of backup
      // controllers as for users.
      server = any_dc(domain);
      if (server.empty()) return nullptr;
    }
    host_domain_group rec;
    if (uint32_t e = host_net_group_get_info(server, bare_name(group), &rec)) {
      TRACE_FAILURE("NetGroupGetInfo", e);
      return nullptr;
    }
    auto *info = static_cast<nt_group_info_t *>(calloc(1, sizeof(nt_group_info_t)));
    if (!info) return nullptr;
    put(info->name, sizeof info->name, rec.name);
    put(info->comment, sizeof info->comment, rec.comment);
    return info;
  });
}

// --- Domain group mapping ---

const nt_sid_t *nt_map_domain_group(const nt_sid_t *sid) {
  return host_no_throw_with([&] { return sid; }, [&]() -> const nt_sid_t * {
    // With mapping off the caller gets its own pointer back. In other cases the result may be the
    // shared buffer, so callers must neither free it nor keep it across another mapping.
    if (!valid(sid) || !mapping().enabled) return sid;
    phash_t *map = nt_account_caches().group_map;
    unsigned char key[kNtCacheSidBytes];
    sid_key(sid, key);
    if (map) {
      nt_sid_t hit{};
      int32_t len = sizeof hit;
      if (phash_lookup(map, key, &hit, &len) && valid(&hit)) return mapped(hit);
    }
    nt_sid_t *dsid = nullptr;
    if (ntx_split_sid(sid, &dsid) != 0) return sid;
    uint32_t offset = 0;
    int kind = ntx_get_domain_sid_type(dsid, &offset);
    // SIDs outside the primary and trusted domains pass unchanged and are not entered in the
    // cache.
    if (kind != NTX_DOMAIN_PRIMARY && kind != NTX_DOMAIN_TRUSTED &&
        kind != NTX_DOMAIN_TRUSTED_NO_OFFSET) {
      free(dsid);
      return sid;
    }
    // SIDs come in blocks of their own length: copied by it, never as a whole record.
    nt_sid_t result{};
    // The result starts out as the SID itself, so a failure at some step below means "not mapped".
    memcpy(&result, sid, host_sid_length(sid));
    Found f;
    if (lookup_sid("", sid, &f)) {
      nt_group_info_t *info = nt_get_group_info(dsid, f.name.c_str(), f.domain.c_str());
      std::string target;
      Found local;
      // The group's comment names the target in "keyword(target)". The target is looked up without
      // a server, and as_group lets a group win over a user of the same name.
      if (info && mapped_name(info->comment, mapping().keyword, &target) &&
          lookup_name("", target, &local) && as_group(target, &local))
        result = local.sid;
      free(info);
    }
    free(dsid);
    // Unmapped SIDs are stored too, mapped to themselves, which spares the domain controller a
    // repeated question. A lookup that failed is remembered in the same way.
    if (map) phash_enter(map, key, &result, int32_t(host_sid_length(&result)));
    return mapped(result);
  });
}

int nt_gecos_disabled(void) {
  bool read = false;
  // Only the value 1 disables the texts; other values and an unreadable parameter do not. Unlike
  // the lookup modes, this is read afresh on each call.
  return dword_param(NTREGY_PARAM_DISABLE_GECOS, &read) == 1 ? 1 : 0;
}

// --- Credentials and numeric ids ---

int nt_user_get_credentials(const char *name, nt_user_credentials_t **record) {
  *record = nullptr;
  // Must be zeroed: free_credentials relies on null pointers and a count of 0 for what was not
  // built.
  auto *r = static_cast<nt_user_credentials_t *>(calloc(1, sizeof(nt_user_credentials_t)));
  if (!r) return -1;
  bool ok = host_no_throw(false, [&] { return build_credentials(name, r); });
  if (!ok) {
    free_credentials(r);
    return -1;
  }
  *record = r;
  return 0;
}

int nt_user_free_credentials(nt_user_credentials_t *record) {
  free_credentials(record);
  return 0;
}

int32_t nt_sid_to_uid(const nt_sid_t *sid) {
  if (!valid(sid)) return -1;
  // Such a SID does not fit a cache key, so it is converted without the cache.
  if (host_sid_length(sid) > uint32_t(kNtCacheSidBytes)) return ntx_sid_to_uid(sid);
  phash_t *cache = nt_account_caches().sid_to_uid;
  unsigned char key[kNtCacheSidBytes];
  sid_key(sid, key);
  int32_t id = -1;
  int32_t len = sizeof id;
  if (cache && phash_lookup(cache, key, &id, &len)) return id;
  id = ntx_sid_to_uid(sid);
  // A failed conversion is not stored and will be tried again.
  if (cache && id != -1) phash_enter(cache, key, &id, sizeof id);
  return id;
}

// --- The current process's groups ---

const nt_sid_t *nt_get_primary_group_from_env(void) {
  // Callers share this buffer, and a later call writes to it again; nt_getgroup_sid and
  // nt_set_primary_group_from_env therefore take a copy.
  static nt_sid_t env_group;
  return host_no_throw_with([] { return (const nt_sid_t *)nullptr; },
                            []() -> const nt_sid_t * {
    const char *value = getenv("QUILLON_PRIMARY_GROUP");
    if (!value || !*value) return nullptr;
    return resolve_env_group(value, &env_group) ? &env_group : nullptr;
  });
}

const nt_prioritized_groups_t *nt_get_prioritized_groups_list(void) {
  static nt_prioritized_groups_t list;
  static bool built = false;
  if (built) return &list;
  // Set before the work starts, so the variable is read once. If building stops early, the shorter
  // list stays for the rest of the process.
  built = true;
  host_no_throw(false, [] {
    const char *value = getenv("QUILLON_GROUPS");
    std::string_view rest = value ? value : "";
    while (!rest.empty() && list.count < NT_MAX_PRIORITIZED_GROUPS) {
      size_t semi = rest.find(';');
      std::string_view entry = rest.substr(0, semi);
      // Steps past the semicolon, or to the end after the last entry. "a;;b" yields "a", an empty
      // entry and "b"; resolve_env_group refuses the empty one.
      rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
      nt_sid_t sid{};
      // An entry that does not resolve takes no slot, so it does not count towards the limit.
      if (!resolve_env_group(entry, &sid)) continue;
      nt_sid_t *copy = copy_sid(&sid);
      if (copy) list.sids[list.count++] = copy;
    }
    return true;
  });
  return &list;
}

int nt_getgroup_sid(nt_sid_t **sid) {
  *sid = nullptr;
  return host_no_throw(0, [&] {
    TokenCaches &c = token_caches();
    if (!c.primary) {
      const nt_sid_t *chosen = nullptr;
      nt_sid_t want{};
      if (const nt_sid_t *env = nt_get_primary_group_from_env()) {
        want = *env;
        // The wanted group counts only if the process token has it, either directly or through the
        // domain mapping. Otherwise the token's own primary group is used.
        if (const nt_token_groups_t *groups = nt_get_token_groups())
          for (uint32_t i = 0; i < groups->group_count && !chosen; i++) {
            const nt_sid_t *g = groups->groups[i].sid;
            const nt_sid_t *m = nt_map_domain_group(g);
            // The mapped SID is taken even if the unmapped one matched. Setting chosen ends the
            // loop, so no further mapping overwrites the shared buffer before it is copied below.
            if (equal(g, &want) || equal(m, &want)) chosen = m;
          }
      }
      if (!chosen) {
        const nt_sid_t *p = token_primary_group();
        if (p) chosen = nt_map_domain_group(p);
      }
      // On failure the cache stays null and the next call starts over.
      if (!chosen || !(c.primary = copy_sid(chosen))) return 0;
    }
    *sid = c.primary;
    return 1;
  });
}

// With max 0 returns the number of groups, otherwise how many pointers were stored, or -1 on
// failure. The pointers belong to the cache and are valid until nt_account_drop_token_caches.
int nt_getgroups_sid(int max, nt_sid_t **sids) {
  return host_no_throw(-1, [&] {
    TokenCaches &c = token_caches();
    if (!c.have_groups) {
      nt_sid_t *primary = nullptr;
      const nt_token_groups_t *groups = nt_get_token_groups();
      if (!nt_getgroup_sid(&primary) || !groups) return -1;
      std::vector<nt_sid_t *> list;
      auto fail = [&] {
        free_list(&list);
        return -1;
      };
      for (uint32_t i = 0; i < groups->group_count; i++) {
        const nt_sid_t *g = groups->groups[i].sid;
        if (nt_is_sid_logon_id(g)) continue;
        const nt_sid_t *m = nt_map_domain_group(g);
        // The primary group is left out here because it is added once at the end.
        if (!valid(m) || equal(m, primary)) continue;
        bool taken = false;
        // Two token groups can map to the same SID, so duplicates are looked for after mapping.
        for (nt_sid_t *s : list) taken = taken || equal(s, m);
        if (taken) continue;
        nt_sid_t *copy = copy_sid(m);
        if (!copy) return fail();
        list.push_back(copy);
      }
      const nt_prioritized_groups_t *prio = nt_get_prioritized_groups_list();
      size_t front = 0;
      // Moves prioritized groups to the front in their given order. With the list A B C D and
      // priorities C, A, the first swap gives C B A D and the second C A B D. Searching from front
      // keeps groups already placed where they are.
      for (int32_t p = 0; p < prio->count; p++)
        for (size_t i = front; i < list.size(); i++)
          if (equal(list[i], prio->sids[p])) {
            std::swap(list[i], list[front]);
            front++;
            break;
          }
      nt_sid_t *last = copy_sid(primary);
      if (!last) return fail();
      list.push_back(last);
      // The cache takes the list over only when it is complete; on the failure paths above it is
      // freed instead.
      c.groups = std::move(list);
      c.have_groups = true;
    }
    int count = int(c.groups.size());
    if (max == 0) return count;
    // With room for 4 of 6 groups the first 4 are stored, so the primary group, being last, is
    // among those left out.
    int n = max < count ? max : count;
    for (int i = 0; i < n; i++) sids[i] = c.groups[size_t(i)];
    return n;
  });
}

uint32_t nt_set_primary_group_from_env(int pid) {
  return host_no_throw_status([&]() -> uint32_t {
    const nt_sid_t *want = nt_get_primary_group_from_env();
    // No variable, or one that names no known group, means there is nothing to do and counts as
    // success.
    if (!want) return 0;
    nt_sid_t group = *want;
    host_token_t token = nullptr;
    if (!host_open_process_token(pid_t(pid), NT_TOKEN_QUERY, &token)) {
      // The error code is fetched before tracing, which might change it.
      uint32_t e = host_get_last_error();
      TRACE_FAILURE("OpenProcessToken", e);
      return e;
    }
    void *buf = nullptr;
    uint32_t e = nt_get_token_info(NT_TOKEN_PRIMARY_GROUP_CLASS, token, &buf);
    host_close_token(token);
    if (e != 0) {
      TRACE_FAILURE("GetTokenInformation", e);
      return e;
    }
    // primary_group is compared before buf, the block it was returned with, is freed.
    bool same = equal(static_cast<nt_token_primary_group_t *>(buf)->primary_group, &group);
    free(buf);
    // The token is not written to when it already has the wanted group.
    if (same) return 0;
    if (!host_set_process_primary_group(pid_t(pid), &group)) {
      e = host_get_last_error();
      TRACE_FAILURE("SetTokenInformation", e);
      return e;
    }
    return 0;
  });
}

// --- Diagnostics ---

void nt_dump_cache(void) {
  host_no_throw(false, [] {
    auto sid_text = [](const void *bytes) {
      nt_sid_t sid{};
      // Table bytes are copied into a proper record before they are read as a SID.
      memcpy(&sid, bytes, sizeof sid);
      if (!valid(&sid)) return std::string("(invalid)");
      return host_sid_to_text(&sid).substr(0, kSidTextMax);
    };
    const NtAccountCaches &c = nt_account_caches();
    struct Table {
      phash_t *table;
      const char *name;
      // Decides the key length below and how key and data are printed.
      int kind;  // 0 names, 1 ids, 2 SIDs
    } tables[] = {{c.private_names, "Account name->Sid", 0},
                  {c.global_names, "Account name->Sid", 0},
                  {c.sid_to_uid, "Sid->Uid", 1},
                  {c.group_map, "Domain group SID map", 2}};
    for (size_t t = 0; t < sizeof tables / sizeof tables[0]; t++) {
      if (t > 0) std::printf("\n");
      std::printf("%s\n", tables[t].name);
      bool any = false;
      if (phash_t *table = tables[t].table) {
        // A null cursor starts the walk at the beginning of the table.
        void *cursor = nullptr;
        unsigned char key[kNtCacheNameKey];
        unsigned char data[kNtCacheSidBytes];
        int32_t key_len = tables[t].kind == 0 ? kNtCacheNameKey : kNtCacheSidBytes;
        while (phash_next(table, &cursor, key, key_len, data, sizeof data)) {
          any = true;
          if (tables[t].kind == 0) {
            key[kNtCacheNameKey - 1] = '\0';
            std::printf("    %s -> %s\n", reinterpret_cast<char *>(key),
                        sid_text(data).c_str());
          } else if (tables[t].kind == 1) {
            int32_t id = 0;
            memcpy(&id, data, sizeof id);
            std::printf("    %s -> %d (0x%x)\n", sid_text(key).c_str(), id, uint32_t(id));
          } else {
            std::printf("    %s -> %s\n", sid_text(key).c_str(), sid_text(data).c_str());
          }
        }
      }
      // Printed for a table that does not exist as well as for one without entries.
      if (!any) std::printf("    Empty\n");
    }
    return true;
  });
}

}  // extern "C"

#undef TRACE_FAILURE
