// Credentials mapping between hosts: the same-domain decision and the mapping of SID
// credentials and numeric ids through the host's mapping server, every answer kept in seven
// tables of this user's private shared-memory area.
#include "credmap/credmap_map.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "brokd/brokd_hostinfo.h"
#include "credmap/credmap.h"
#include "ks/credutl.h"
#include "ks/stg.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "nt/ntaccount.h"
#include "nt/ntphash.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"
#include "tbs/tbs_status.h"
#include "credmap_priv.h"

namespace {

using namespace credmap;

constexpr int kMsgMapFailed = 28;
constexpr int kMsgNotRecognized = 29;
constexpr int kCredmapMapMsgSeeLogs = 30;

constexpr int kCredmapMapNtFamilyBits = 0x1F00;

bool local_nt() { return (nt_osinfo() & kCredmapMapNtFamilyBits) != 0; }

bool special(const credutl_sid_t &sid) {
  return sid.type == CREDUTL_SID_TYPE_NOBODY || sid.type == CREDUTL_SID_TYPE_DONTCARE;
}

void nobody_credentials(credutl_sid_credentials_t *out) {
  std::memset(out, 0, sizeof *out);
  out->usid = CREDUTL_SID_NOBODY;
  out->gsid = CREDUTL_SID_NOBODY;
  out->ngroups = 1;
  out->groups[0] = CREDUTL_SID_NOBODY;
}

void nobody_ids(credutl_credentials_t *out) {
  std::memset(out, 0, sizeof *out);
  out->uid = kNobodyId;
  out->gid = kNobodyId;
  out->ngroups = 1;
  out->groups[0] = kNobodyId;
}

struct CredmapMapHandleFree {
  void operator()(credmap_handle_t *h) const { credmap_free_handle(h); }
};
using Handle = std::unique_ptr<credmap_handle_t, CredmapMapHandleFree>;

int open_handle(const char *host, const Decision &d, Handle *out) {
  credmap_handle_t *raw = nullptr;
  int status = credmap_get_handle(host, &raw);
  if (status != 0) return status;
  out->reset(raw);
  if (!d.known) record_not_windows(host);
  return 0;
}

// The "[-]" naming of a host: the name it gives the UNIX user id 0.
bool dash_naming(const char *host) {
  credutl_sid_t root;
  credutl_unix_uid_to_sid(0, &root);
  std::string name;
  if (!lookup_remote_name(host, root, &name)) {
    Handle h;
    credmap_handle_t *raw = nullptr;
    if (credmap_get_handle(host, &raw) != 0) return false;
    h.reset(raw);
    credutl_sid_credentials_t sids{};
    sids.usid = root;
    sids.gsid = CREDUTL_SID_NOBODY;
    credutl_string_credentials_t names{};
    if (credmap_lookup_sid_credentials(h.get(), &sids, &names) != 0) return false;
    name = names.user ? names.user : "";
    credmap_lookup_sid_credentials_free(h.get(), &names);
    enter_remote_name(host, root, name);
  }
  const size_t cut = name.find_first_of("/\\");
  return cut != std::string::npos && strncasecmp(name.c_str(), "[-]", 3) == 0 && cut == 3;
}

// The name of a local SID for a "[-]" host: an account of this host keeps its full name,
// another one becomes "[-]\<name without domain>"; what is unknown is "nobody".
std::string dash_name(const credutl_sid_t &sid, bool group) {
  if (special(sid)) return "nobody";
  const char *name = nullptr;
  if (group) {
    if (credutl_group_sid_t *g = credutl_getgrsid(&sid)) name = g->name;
  } else if (credutl_passwd_sid_t *p = credutl_getpwsid(&sid)) {
    name = p->user.name;
  }
  if (!name || !name[0]) return "nobody";
  std::string n = name;
  const size_t cut = n.find_first_of("/\\");
  if (cut == std::string::npos) return n;
  std::string domain = n.substr(0, cut);
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  if (strcasecmp(domain.c_str(), machine) == 0) return n;
  return "[-]\\" + n.substr(cut + 1);
}

// Whether an account is one of this host's own (the platform's test; only NT SIDs name one).
bool local_account(const credutl_sid_t &sid) {
  if (sid.type != CREDUTL_SID_TYPE_NT) return false;
  alignas(8) unsigned char buf[CREDUTL_NT_SID_BUFFER_SIZE];
  credutl_sid_to_nt_sid(&sid, int(sizeof buf), reinterpret_cast<nt_sid_t *>(buf));
  return nt_is_local_sid(reinterpret_cast<const nt_sid_t *>(buf)) != 0;
}

// Whether the caller's whole credentials stand for it on the host: a host that names foreign
// accounts "[-]" and is not one whose identities need no mapping.
bool whole_for(const char *host, const Decision &d) {
  return host && !d.same && (!d.known || !d.windows) && dash_naming(host);
}

int own_for(const char *host, const Decision &d, credutl_sid_credentials_t *own) {
  if (!whole_for(host, d)) return credutl_get_sid_credentials(own);
  credutl_whole_credentials_t whole{};
  if (int status = credutl_get_whole_credentials(&whole)) return status;
  std::memset(own, 0, sizeof *own);
  own->usid = whole.usid;
  own->gsid = whole.gsid;
  // The host knows none of this host's own groups; the others it may know by name.
  for (int i = 0; i < whole.ngroups && own->ngroups < CREDUTL_MAX_GROUPS; ++i)
    if (!local_account(whole.groups[i])) own->groups[own->ngroups++] = whole.groups[i];
  credutl_free_whole_credentials(&whole);
  return 0;
}

// Names of a SID set for the host's server; texts on the heap of the string credentials.
int names_of(const char *host, const credutl_sid_credentials_t &in,
             credutl_string_credentials_t *out) {
  std::memset(out, 0, sizeof *out);
  if (!dash_naming(host)) return credutl_sid_credentials_to_string_credentials(&in, out);
  out->user = stg_strdup(dash_name(in.usid, false).c_str());
  out->group = stg_strdup(dash_name(in.gsid, true).c_str());
  out->ngroups = in.ngroups;
  for (int i = 0; i < in.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    out->groups[i] = stg_strdup(dash_name(in.groups[i], true).c_str());
  return 0;
}

// Every position whose local SID is nobody or don't-care keeps it.
void keep_special(const credutl_sid_credentials_t &in, credutl_sid_credentials_t *out) {
  if (special(in.usid)) out->usid = in.usid;
  if (special(in.gsid)) out->gsid = in.gsid;
  for (int i = 0; i < in.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    if (special(in.groups[i])) out->groups[i] = in.groups[i];
}

// All positions from a SID table (nobody and don't-care map to themselves).
bool from_table(Table t, const char *host, const credutl_sid_credentials_t &in,
                credutl_sid_credentials_t *out) {
  credutl_sid_credentials_t r{};
  auto one = [&](const credutl_sid_t &s, credutl_sid_t *o) {
    if (special(s)) {
      *o = s;
      return true;
    }
    return lookup_sid(t, host, s, o);
  };
  if (!one(in.usid, &r.usid) || !one(in.gsid, &r.gsid)) return false;
  r.ngroups = in.ngroups;
  for (int i = 0; i < in.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    if (!one(in.groups[i], &r.groups[i])) return false;
  *out = r;
  return true;
}

void enter_pairs(Table t, const char *host, const credutl_sid_credentials_t &from,
                 const credutl_sid_credentials_t &to) {
  if (!special(from.usid)) enter_sid(t, host, from.usid, to.usid);
  if (!special(from.gsid)) enter_sid(t, host, from.gsid, to.gsid);
  for (int i = 0; i < from.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    if (!special(from.groups[i]) && !credutl_sid_eq(&from.groups[i], &from.gsid))
      enter_sid(t, host, from.groups[i], to.groups[i]);
}


int map_l2r(const credutl_sid_credentials_t &in, const char *host, const Decision &d,
            credutl_sid_credentials_t *out) {
  if (from_table(Table::loc_rmt, host, in, out)) return 0;
  Handle h;
  if (int status = open_handle(host, d, &h)) {
    nobody_credentials(out);
    return status;
  }
  credutl_string_credentials_t names{};
  if (int status = names_of(host, in, &names)) {
    credutl_free_string_credentials(&names);
    nobody_credentials(out);
    return status;
  }
  credutl_sid_credentials_t r{};
  int status = credmap_lookup_string_credentials_sid(h.get(), &names, &r);
  credutl_free_string_credentials(&names);
  if (status != 0) {
    nobody_credentials(out);
    return status;
  }
  r.ngroups = in.ngroups;
  keep_special(in, &r);
  enter_pairs(Table::loc_rmt, host, in, r);
  *out = r;
  return 0;
}

// What the last warming of this thread found in the tables for one host: the caller's own
// credentials were all there.  It stands for as long as nothing it was read from can have
// moved: the token caches the credentials come from (their generation), the group limit of the
// environment, the host's decision and the shared tables it read (the local-to-remote table,
// and the remote names when the host's naming was asked), whose change counts, read before the
// warming, must be as they were: a table that another process emptied and refilled, with
// whatever group set, has counted its changes.  The credentials of a platform outside the NT
// family come from the shared logon table on every read: there nothing is remembered.
struct Warmed {
  bool valid = false;
  std::string host;
  Decision d;
  uint64_t generation = 0;
  std::string group_limit;
  bool named = false;  // the decision asks for the host's naming
  uint32_t mapped_changes = 0, named_changes = 0;
};
thread_local Warmed warmed;

std::string group_limit_text() {
  const char *v = std::getenv("QUILLON_GRP_LIMIT");
  return v ? v : "";
}

bool naming_asked(const char *host, const Decision &d) {
  return host && !d.same && (!d.known || !d.windows);
}

// The change counts of the tables a warming reads; false while one of them is being changed.
bool table_counts(bool named, uint32_t *mapped, uint32_t *names) {
  *names = 0;
  return table_changes(Table::loc_rmt, mapped) && (!named || table_changes(Table::rmt_name, names));
}

bool same_decision(const Decision &a, const Decision &b) {
  return a.known == b.known && a.windows == b.windows && a.same == b.same;
}

// Whether the last warming still stands for the host (see Warmed).
bool still_warm(const char *host, const Decision &d) {
  const Warmed &w = warmed;
  if (!w.valid || !host || w.host != host || !same_decision(w.d, d) ||
      w.generation != nt_token_caches_generation() || w.group_limit != group_limit_text())
    return false;
  uint32_t mapped = 0, names = 0;
  return table_counts(w.named, &mapped, &names) && mapped == w.mapped_changes &&
         names == w.named_changes;
}

// The caller's own credentials are mapped first so that the table holds them.
void warm_own(const char *host, const Decision &d) {
  if (local_nt() && still_warm(host, d)) return;
  // Read before the credentials and the tables, so that a change of the token or of a table
  // while they are read leaves the remembered warming stale rather than right for what was
  // there before.  The warming's own enters count too: the next call warms once more, finds
  // everything in place and enters nothing.
  const uint64_t generation = nt_token_caches_generation();
  const std::string limit = group_limit_text();
  const bool named = naming_asked(host, d);
  uint32_t mapped_changes = 0, named_changes = 0;
  const bool counted = table_counts(named, &mapped_changes, &named_changes);
  credutl_sid_credentials_t own{}, mapped{};
  warmed.valid = false;
  if (own_for(host, d, &own) != 0) return;
  if (!from_table(Table::loc_rmt, host, own, &mapped) &&
      (map_l2r(own, host, d, &mapped) != 0 || !from_table(Table::loc_rmt, host, own, &mapped)))
    return;
  if (!counted || !local_nt() || !host || special(own.usid)) return;
  Warmed &w = warmed;
  w.host = host;
  w.d = d;
  w.generation = generation;
  w.group_limit = limit;
  w.named = named;
  w.mapped_changes = mapped_changes;
  w.named_changes = named_changes;
  w.valid = true;
}

// Set by a mapping to whether the host's decision is known (kept in its table): an unknown one
// is asked again at the next mapping, so that no answer resting on it is remembered.
thread_local bool decided = false;

int local_to_remote_asked(const credutl_sid_credentials_t *in, const char *host,
                          credutl_sid_credentials_t *out) {
  create_tables();
  const Decision d = same_domain(host);
  decided = d.known;
  if (d.same) {
    *out = *in;
    return 0;
  }
  if (d.windows) {
    if (local_nt()) {
      PFM_ASSERT(in->usid.type == CREDUTL_SID_TYPE_NT ||
                 in->usid.type == CREDUTL_SID_TYPE_NOBODY ||
                 in->usid.type == CREDUTL_SID_TYPE_DONTCARE);
      *out = *in;
      return 0;
    }
    if (in->usid.type == CREDUTL_SID_TYPE_NT) {
      *out = *in;
      return 0;
    }
  }
  if (!host_cacheable(host)) {
    credutl_sid_credentials_t r;
    int status = map_l2r(*in, host, d, &r);
    *out = r;
    return status;
  }
  warm_own(host, d);
  credutl_sid_credentials_t r;
  int status = map_l2r(*in, host, d, &r);
  *out = r;
  return status;
}

// A "[-]" name of a domain user: an account of the process's domain, found by one of its
// domain controllers; the answer, nobody included, is kept under the name.
credutl_sid_t domain_account(const std::string &name, const std::string &bare, bool group) {
  credutl_sid_t sid;
  if (lookup_name_sid(name, group, &sid)) return sid;
  sid = CREDUTL_SID_NOBODY;
  char domain[256] = {};
  char *dc = nullptr;
  if (ntx_what_domain(domain, int(sizeof domain)) && nt_get_any_dc(domain, &dc) && dc) {
    const std::string server = dc;  // the controller's name lives in a shared static buffer
    alignas(8) unsigned char buf[CREDUTL_NT_SID_BUFFER_SIZE] = {};
    auto *found = reinterpret_cast<nt_sid_t *>(buf);
    char referenced[256] = {};
    uint32_t use = 0;
    if (nt_lookup_account_name_server(server.c_str(), bare.c_str(), found, sizeof buf, referenced,
                                      sizeof referenced, &use, nullptr) &&
        !nt_is_local_sid(found)) {
      const bool fits = group ? use == NT_SID_TYPE_GROUP || use == NT_SID_TYPE_ALIAS ||
                                    use == NT_SID_TYPE_WELL_KNOWN_GROUP
                              : use == NT_SID_TYPE_USER;
      if (fits) credutl_nt_sid_to_sid(found, &sid);
    }
  }
  enter_name_sid(name, group, sid);
  return sid;
}

// The local SID of a remote one by the name the host gives it.
// A "[-]" name stands for an account of no host in particular: a domain user finds it in its
// domain; otherwise the bare name is looked up and an account of this host is refused, so that
// such a name never takes a local identity.
credutl_sid_t local_by_name(const std::string &name, bool group) {
  if (name.empty() || name == "nobody") return CREDUTL_SID_NOBODY;
  std::string n = name;
  const bool dash =
      n.size() > 4 && strncasecmp(n.c_str(), "[-]", 3) == 0 && (n[3] == '\\' || n[3] == '/');
  if (dash) n = n.substr(4);
  if (dash && nt_is_domain_user()) return domain_account(name, n, group);
  const char *found = nullptr;
  credutl_sid_t sid = CREDUTL_SID_NOBODY;
  if (group) {
    if (credutl_group_sid_t *g = credutl_getgrnam(n.c_str())) {
      found = g->name;
      sid = g->sid;
    }
  } else if (credutl_passwd_sid_t *p = credutl_getpwnam(n.c_str())) {
    found = p->user.name;
    sid = p->user.sid;
  }
  if (!found) return CREDUTL_SID_NOBODY;
  if (dash) {
    char machine[256] = {};
    gethostname(machine, sizeof machine - 1);
    const std::string f = found;
    const size_t cut = f.find_first_of("/\\");
    if (cut == std::string::npos || strcasecmp(f.substr(0, cut).c_str(), machine) == 0)
      return CREDUTL_SID_NOBODY;
  }
  return sid;
}

// A name hint: an account of the preferred credentials, by its name without domain.
struct Hint {
  std::string name;
  credutl_sid_t sid;
  bool remote;  // not an account of this host
  bool group;
};

std::string this_domain() {
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  return machine;
}

void add_hint(std::vector<Hint> *hints, const credutl_sid_t &sid, bool group) {
  const char *name = nullptr;
  if (group) {
    if (credutl_group_sid_t *g = credutl_getgrsid(&sid)) name = g->name;
  } else if (credutl_passwd_sid_t *p = credutl_getpwsid(&sid)) {
    name = p->user.name;
  }
  Hint h{"", name ? sid : CREDUTL_SID_NOBODY, true, group};
  if (name) {
    std::string n = name;
    const size_t cut = n.find_first_of("/\\");
    if (cut != std::string::npos) {
      h.remote = strcasecmp(n.substr(0, cut).c_str(), this_domain().c_str()) != 0;
      n = n.substr(cut + 1);
    } else {
      h.remote = false;
    }
    h.name = n;
  } else if (group && !special(sid)) {
    // Not asked again: the account lookup keeps it as nobody.
    credutl_group_sid_t nobody{const_cast<char *>("nobody"), kNobodyId, sid};
    ntcreds_update_getgrsid_cache(&sid, &nobody);
  }
  if (!h.name.empty()) hints->push_back(h);
}

std::vector<Hint> hints_of(const credutl_sid_t &usid, const credutl_sid_t &gsid,
                           const credutl_sid_t *groups, int ngroups) {
  std::vector<Hint> hints;
  add_hint(&hints, usid, false);
  add_hint(&hints, gsid, true);
  for (int i = 0; i < ngroups; ++i) add_hint(&hints, groups[i], true);
  return hints;
}

std::vector<Hint> hints_for(const char *host, const Decision &d,
                            const credutl_sid_credentials_t *pref) {
  if (pref)
    return hints_of(pref->usid, pref->gsid, pref->groups,
                    std::min(pref->ngroups, CREDUTL_MAX_GROUPS));
  if (!whole_for(host, d)) return {};
  // The account tables learn the caller first, so its groups are found by SID below.
  if (const char *login = unix_nt_getlogin()) credutl_getpwnam(login);
  credutl_whole_credentials_t whole{};
  if (credutl_get_whole_credentials(&whole) != 0) return {};
  std::vector<Hint> hints = hints_of(whole.usid, whole.gsid, whole.groups, whole.ngroups);
  credutl_free_whole_credentials(&whole);
  return hints;
}

// The hint a remote name resolves to, or NULL.
const Hint *resolve_hint(const std::vector<Hint> &hints, const std::string &name, bool group) {
  if (name.empty() || name == "nobody") return nullptr;
  std::string bare = name;
  bool dash_only = false;
  const size_t cut = name.find_first_of("/\\");
  if (cut != std::string::npos) {
    if (strncasecmp(name.c_str(), "[-]", 3) != 0 || cut != 3) return nullptr;
    bare = name.substr(cut + 1);
    dash_only = true;
  }
  for (const Hint &h : hints)
    if (h.group == group && (!dash_only || h.remote) &&
        strutl_stricoll(h.name.c_str(), bare.c_str()) == 0)
      return &h;
  return nullptr;
}

int remote_to_local_asked(const credutl_sid_credentials_t *in, const char *host,
                          const credutl_sid_credentials_t *pref, credutl_sid_credentials_t *out) {
  create_tables();
  const Decision d = same_domain(host);
  decided = d.known;
  if (d.same) {
    *out = *in;
    return 0;
  }
  if (d.windows && in->usid.type == CREDUTL_SID_TYPE_NT &&
      (local_nt() || (credutl_get_helper_attribute() & CREDMAP_ATTR_SID_TYPE_NT))) {
    *out = *in;
    return 0;
  }
  const std::vector<Hint> hints = hints_for(host, d, pref);
  if (in->usid.type > CREDUTL_SID_TYPE_NT || in->gsid.type > CREDUTL_SID_TYPE_NT) {
    nobody_credentials(out);
    return CREDMAP_STATUS_NO_PROCEDURE;
  }
  warm_own(host, d);
  const bool by_names = !d.known || !d.windows;
  // From the tables: the names through the hints, then the pairs.
  if (!hints.empty() && by_names) {
    credutl_sid_credentials_t r{};
    bool all = true;
    auto one = [&](const credutl_sid_t &s, bool group, credutl_sid_t *o) {
      if (special(s)) {
        *o = s;
        return;
      }
      std::string name;
      const Hint *h = lookup_remote_name(host, s, &name) ? resolve_hint(hints, name, group)
                                                        : nullptr;
      if (h)
        *o = h->sid;
      else
        all = false;
    };
    one(in->usid, false, &r.usid);
    one(in->gsid, true, &r.gsid);
    r.ngroups = in->ngroups;
    for (int i = 0; i < in->ngroups && i < CREDUTL_MAX_GROUPS; ++i)
      one(in->groups[i], true, &r.groups[i]);
    if (all) {
      *out = r;
      return 0;
    }
  }
  if (from_table(Table::rmt_loc, host, *in, out)) return 0;
  Handle h;
  if (int status = open_handle(host, d, &h)) {
    nobody_credentials(out);
    return status;
  }
  credutl_string_credentials_t names{};
  int status = credmap_lookup_sid_credentials(h.get(), in, &names);
  if (status != 0) {
    nobody_credentials(out);
    return status;
  }
  credutl_sid_credentials_t r{};
  auto resolve = [&](const credutl_sid_t &s, const char *name, bool group, credutl_sid_t *o) {
    if (special(s)) {
      *o = s;
      return;
    }
    const std::string n = name ? name : "";
    if (by_names) enter_remote_name(host, s, n);
    if (const Hint *hint = resolve_hint(hints, n, group)) {
      *o = hint->sid;
      return;
    }
    if (lookup_sid(Table::rmt_loc, host, s, o)) return;
    *o = local_by_name(n, group);
  };
  resolve(in->usid, names.user, false, &r.usid);
  resolve(in->gsid, names.group, true, &r.gsid);
  r.ngroups = in->ngroups;
  for (int i = 0; i < in->ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    resolve(in->groups[i], i < names.ngroups ? names.groups[i] : nullptr, true, &r.groups[i]);
  credmap_lookup_sid_credentials_free(h.get(), &names);
  enter_pairs(Table::rmt_loc, host, *in, r);
  *out = r;
  return 0;
}

// What a mapping's answer rests on, beyond its input: the seven shared tables (their change
// counts: every entry made, replaced or emptied, by any process, counts), the token caches the
// caller's own credentials and accounts come from (their generation), the group limit of the
// environment and the platform.  A mapping answered from the tables reads nothing else but the
// account names of the caller and of what the tables name, which come from those caches too;
// one that asks the host enters its answer, which counts.
struct Basis {
  uint32_t changes[7] = {};
  uint64_t generation = 0;
  bool limited = false;  // QUILLON_GRP_LIMIT is set
  std::string group_limit;
  int osinfo = 0;
};

// The basis now; false while a table is being changed (or is missing), when nothing is
// remembered.  `limit` is the variable's value as read.
bool basis_now(Basis *b, const char **limit) {
  for (int i = 0; i < 7; ++i)
    if (!table_changes(static_cast<Table>(i), &b->changes[i])) return false;
  b->generation = nt_token_caches_generation();
  b->osinfo = nt_osinfo();
  *limit = std::getenv("QUILLON_GRP_LIMIT");
  return true;
}

bool same_basis(const Basis &kept, const Basis &now, const char *limit) {
  return std::memcmp(kept.changes, now.changes, sizeof kept.changes) == 0 &&
         kept.generation == now.generation && kept.osinfo == now.osinfo &&
         kept.limited == (limit != nullptr) && (limit == nullptr || kept.group_limit == limit);
}

// The last few successful mappings of this thread (nearly every status read maps the same
// owner), each standing while its basis is unchanged.  A failed mapping is never kept: it is
// asked again.  The credentials of a platform outside the NT family come from the shared logon
// table on every read: there nothing is remembered.
struct Mapping {
  bool valid = false;
  bool to_remote = false;
  std::string host;
  credutl_sid_credentials_t in{}, out{};
  Basis basis;
};
constexpr int kMappings = 4;
thread_local Mapping mappings[kMappings];
thread_local int next_mapping = 0;

bool memo_wanted(const char *host) { return host_cacheable(host) && local_nt(); }

bool recall(bool to_remote, const char *host, const credutl_sid_credentials_t &in,
            const Basis &now, const char *limit, credutl_sid_credentials_t *out) {
  // Every byte: a mapping that copies its input hands back what it was given, unused slots too.
  for (const Mapping &m : mappings)
    if (m.valid && m.to_remote == to_remote && std::memcmp(&m.in, &in, sizeof in) == 0 &&
        m.host == host && same_basis(m.basis, now, limit)) {
      *out = m.out;
      return true;
    }
  return false;
}

void remember(bool to_remote, const char *host, const credutl_sid_credentials_t &in,
              const Basis &before, const char *limit, const credutl_sid_credentials_t &out) {
  Mapping &m = mappings[next_mapping];
  next_mapping = (next_mapping + 1) % kMappings;
  m.valid = false;
  m.to_remote = to_remote;
  m.host = host;
  m.in = in;
  m.out = out;
  m.basis = before;
  m.basis.limited = limit != nullptr;
  m.basis.group_limit = limit != nullptr ? limit : "";
  m.valid = true;
}

// A mapping through the memo.  The basis is read before the mapping, so that anything it
// changes (an entry it makes, a table another process empties meanwhile) leaves what it
// remembers stale: the next mapping asks again, finds everything in place and is remembered.
template <class Ask>
int mapped(bool to_remote, const credutl_sid_credentials_t *in, const char *host,
           credutl_sid_credentials_t *out, Ask ask) {
  if (!memo_wanted(host)) return ask(in, out);
  Basis before;
  const char *limit = nullptr;
  const bool based = basis_now(&before, &limit);
  if (based && recall(to_remote, host, *in, before, limit, out)) return 0;
  // What is remembered is what was asked and the variable's value read before.
  const credutl_sid_credentials_t given = *in;  // `in` may be `out`
  const std::string limit_text = limit != nullptr ? limit : "";
  decided = false;
  const int status = ask(&given, out);
  if (status == 0 && based && decided)
    remember(to_remote, host, given, before, limit != nullptr ? limit_text.c_str() : nullptr,
             *out);
  return status;
}

int local_to_remote(const credutl_sid_credentials_t *in, const char *host,
                    credutl_sid_credentials_t *out) {
  return mapped(true, in, host, out, [host](const credutl_sid_credentials_t *i,
                                            credutl_sid_credentials_t *o) {
    return local_to_remote_asked(i, host, o);
  });
}

int remote_to_local(const credutl_sid_credentials_t *in, const char *host,
                    const credutl_sid_credentials_t *pref, credutl_sid_credentials_t *out) {
  if (pref != nullptr) return remote_to_local_asked(in, host, pref, out);
  return mapped(false, in, host, out, [host](const credutl_sid_credentials_t *i,
                                             credutl_sid_credentials_t *o) {
    return remote_to_local_asked(i, host, nullptr, o);
  });
}

int posix_of(const char *host, const Decision &d, const credutl_sid_credentials_t &in,
             credutl_credentials_t *out) {
  credutl_credentials_t r{};
  bool all = true;
  auto id = [&](const credutl_sid_t &s, bool group, int32_t *o) {
    if (s.type == CREDUTL_SID_TYPE_NOBODY) return *o = kNobodyId, true;
    if (s.type == CREDUTL_SID_TYPE_DONTCARE) return *o = kDontCareId, true;
    int32_t v;
    bool is_group;
    if (!lookup_posix(host, s, &v, &is_group)) return false;
    *o = is_group == group ? v : kNobodyId;
    return true;
  };
  all = id(in.usid, false, &r.uid) && id(in.gsid, true, &r.gid);
  for (int i = 0; all && i < in.ngroups && i < CREDUTL_MAX_GROUPS; ++i) {
    int32_t v;
    if (!id(in.groups[i], true, &v)) {
      all = false;
      break;
    }
    if (v != kNobodyId && v != kDontCareId) r.groups[r.ngroups++] = v;
  }
  if (all) {
    *out = r;
    return 0;
  }
  Handle h;
  if (int status = open_handle(host, d, &h)) {
    nobody_ids(out);
    return status;
  }
  credutl_string_credentials_t names{};
  if (int status = names_of(host, in, &names)) {
    credutl_free_string_credentials(&names);
    nobody_ids(out);
    return status;
  }
  int status = credmap_lookup_string_credentials(h.get(), &names, &r);
  credutl_free_string_credentials(&names);
  if (status != 0) {
    nobody_ids(out);
    return status;
  }
  auto fix = [](const credutl_sid_t &s, int32_t *v) {
    if (s.type == CREDUTL_SID_TYPE_NOBODY) *v = kNobodyId;
    if (s.type == CREDUTL_SID_TYPE_DONTCARE) *v = kDontCareId;
  };
  fix(in.usid, &r.uid);
  fix(in.gsid, &r.gid);
  r.ngroups = std::min(in.ngroups, CREDUTL_MAX_GROUPS);
  for (int i = 0; i < r.ngroups; ++i) fix(in.groups[i], &r.groups[i]);
  auto keep = [&](const credutl_sid_t &s, int32_t v, bool group) {
    if (special(s)) return;
    enter_posix(host, s, v, group);
    if (v != kNobodyId && v != kDontCareId) enter_posix_sid(host, v, group, s);
  };
  keep(in.usid, r.uid, false);
  keep(in.gsid, r.gid, true);
  for (int i = 0; i < r.ngroups; ++i)
    if (!credutl_sid_eq(&in.groups[i], &in.gsid)) keep(in.groups[i], r.groups[i], true);
  *out = r;
  return 0;
}

void sort_ids(credutl_credentials_t *c) {
  std::sort(c->groups, c->groups + c->ngroups,
            [](int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b); });
  for (int i = 0; i < c->ngroups; ++i)
    if (c->groups[i] == kNobodyId || c->groups[i] == kDontCareId) {
      for (int j = i; j < c->ngroups; ++j) c->groups[j] = 0;
      c->ngroups = i;
      break;
    }
}

bool sid_before(const credutl_sid_t &a, const credutl_sid_t &b) {
  if (a.type != b.type) return a.type > b.type;
  if (a.length != b.length) return a.length > b.length;
  return std::memcmp(a.id, b.id, sizeof a.id) < 0;
}

int fstat_map(const char *host, tbs_fstat_db_t *st, bool to_remote,
              const credutl_sid_credentials_t *pref = nullptr) {
  credutl_sid_credentials_t in{}, out{};
  in.usid = st->usid;
  in.gsid = st->gsid;
  int status = to_remote ? local_to_remote(&in, host, &out)
                         : remote_to_local(&in, host, pref, &out);
  if (status != 0) return status;
  st->usid = out.usid;
  st->gsid = out.gsid;
  return 0;
}

}  // namespace

namespace credmap {

int own_credentials(const char *host, credutl_sid_credentials_t *own) {
  create_tables();
  return own_for(host, host ? same_domain(host) : Decision{}, own);
}

int local_sid_to_remote_posix(const credutl_sid_credentials_t *in, const char *host,
                              credutl_credentials_t *out) {
  create_tables();
  const Decision d = same_domain(host);
  if (d.same) {
    if (credutl_sid_credentials_to_credentials(in, out) != 0) return CREDMAP_STATUS_NO_SERVER;
    return 0;
  }
  credutl_credentials_t ignored{};
  credutl_sid_credentials_t own{};
  if (host_cacheable(host) && own_for(host, d, &own) == 0) posix_of(host, d, own, &ignored);
  int status = posix_of(host, d, *in, out);
  if (status == 0) sort_ids(out);
  return status;
}

}  // namespace credmap

extern "C" {

int credmap_local_to_remote_sid(const credutl_sid_credentials_t *loc_creds, const char *host,
                                credutl_sid_credentials_t *rmt_creds) {
  return local_to_remote(loc_creds, host, rmt_creds);
}

int credmap_local_to_remote_with_check(const credutl_sid_credentials_t *loc_creds,
                                       const char *host, credutl_sid_credentials_t *rmt_creds) {
  int status = local_to_remote(loc_creds, host, rmt_creds);
  if (status != 0) {
    imsg_print(IMSG_KIND_ERROR, _credmap_credmap_msg_table_adr(), kMsgMapFailed,
               tbs_strerror(status));
    imsg_print(IMSG_KIND_ERROR, _credmap_credmap_msg_table_adr(), kCredmapMapMsgSeeLogs, host);
    return status;
  }
  if (special(rmt_creds->usid) || special(rmt_creds->gsid)) {
    imsg_print(IMSG_KIND_ERROR, _credmap_credmap_msg_table_adr(), kMsgNotRecognized);
    imsg_print(IMSG_KIND_ERROR, _credmap_credmap_msg_table_adr(), kCredmapMapMsgSeeLogs, host);
    return CREDMAP_STATUS_NO_SERVER;
  }
  int n = std::min(rmt_creds->ngroups, CREDUTL_MAX_GROUPS);
  std::sort(rmt_creds->groups, rmt_creds->groups + n, sid_before);
  for (int i = 0; i < n; ++i)
    if (special(rmt_creds->groups[i])) {
      n = i;
      break;
    }
  for (int i = n; i < rmt_creds->ngroups; ++i) std::memset(&rmt_creds->groups[i], 0, sizeof(credutl_sid_t));
  rmt_creds->ngroups = n;
  return 0;
}

int credmap_remote_to_local_sid(const credutl_sid_credentials_t *rmt_creds, const char *host,
                                credutl_sid_credentials_t *loc_creds) {
  return remote_to_local(rmt_creds, host, nullptr, loc_creds);
}

int credmap_remote_to_local_sid_pref(const credutl_sid_credentials_t *rmt_creds,
                                     const char *host, const credutl_sid_credentials_t *pref_creds,
                                     credutl_sid_credentials_t *loc_creds) {
  return remote_to_local(rmt_creds, host, pref_creds, loc_creds);
}

int credmap_local_sid_to_remote_posix(const credutl_sid_credentials_t *loc_creds,
                                      const char *host, credutl_credentials_t *rmt_creds) {
  return credmap::local_sid_to_remote_posix(loc_creds, host, rmt_creds);
}

int credmap_fstat_db_local_to_remote(const char *host, tbs_fstat_db_t *fstat) {
  return fstat_map(host, fstat, true);
}

int credmap_fstat_db_remote_to_local(const char *host, tbs_fstat_db_t *fstat) {
  return fstat_map(host, fstat, false);
}

int credmap_fstat_db_remote_to_local_pref(const char *host,
                                          const credutl_sid_credentials_t *pref_creds,
                                          tbs_fstat_db_t *fstat) {
  return fstat_map(host, fstat, false, pref_creds);
}

}  // extern "C"
