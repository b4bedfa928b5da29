// Credential SIDs through account entries: numeric ids and credential SIDs of each other, the
// current process's credentials, the name forms of credentials, and the removal of
// well-known groups.  On the NT family ids and Windows SIDs map by the numeric-id rule; off it
// every answer comes from the passwd and group entries of the account layer.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "credutl_priv.h"
#include "ks/credutl.h"
#include "ks/ks_product.h"
#include "ks/ntcreds.h"
#include "ks/stg.h"
#include "ks_msgs.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"

namespace {

const char kNobody[] = "nobody";

void print_getgroups_failed() {
  const int code = errno;
  imsg_print(IMSG_KIND_ERROR, _credutl_ks_msg_table_adr(), CREDUTL_MSG_GETGROUPS_FAILED,
             imsg_strerror(code));
}

int credutl_acct_groups_held(int count) {
  return count < 0 ? 0 : count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : count;
}

credutl_sid_t *id_to_sid(credutl_sid_t *sid, int32_t id, bool user) {
  if (id == CREDUTL_ID_NOBODY) {
    *sid = CREDUTL_SID_NOBODY;
  } else if (id == CREDUTL_ID_ANY) {
    *sid = CREDUTL_SID_DONTCARE;
  } else if (credutl_nt_family()) {
    // Users and groups share one numbering.
    nt_sid_t *windows_sid = nullptr;
    if (ntx_uid_to_sid(id, &windows_sid) == 0 && windows_sid) {
      credutl_nt_sid_to_sid(windows_sid, sid);
    } else {
      *sid = CREDUTL_SID_NOBODY;
    }
    free(windows_sid);
  } else if (user) {
    const credutl_passwd_sid_t *pw = credutl_getpwuid(id);
    *sid = pw ? pw->user.sid : CREDUTL_SID_NOBODY;
  } else {
    const credutl_group_sid_t *gr = credutl_getgrgid(id);
    *sid = gr ? gr->sid : CREDUTL_SID_NOBODY;
  }
  return sid;
}

int32_t sid_to_id(const credutl_sid_t *sid, bool user) {
  switch (sid->type) {
    case CREDUTL_SID_TYPE_DONTCARE:
      return CREDUTL_ID_ANY;
    case CREDUTL_SID_TYPE_UNIX:
      return user ? credutl_sid_to_unix_uid(sid) : credutl_sid_to_unix_gid(sid);
    case CREDUTL_SID_TYPE_NT:
      if (credutl_nt_family()) {
        nt_sid_t windows_sid[1];
        credutl_sid_to_nt_sid(sid, int(sizeof windows_sid), windows_sid);
        const int32_t id = nt_sid_to_uid(windows_sid);
        return id == -1 ? CREDUTL_ID_NOBODY : id;
      }
      if (user) {
        const credutl_passwd_sid_t *pw = credutl_getpwsid(sid);
        return pw ? pw->user.uid : CREDUTL_ID_NOBODY;
      } else {
        const credutl_group_sid_t *gr = credutl_getgrsid(sid);
        return gr ? gr->gid : CREDUTL_ID_NOBODY;
      }
    default:
      return CREDUTL_ID_NOBODY;
  }
}

// A heap copy of an entry's name, "nobody" where there is no name.
char *name_copy(const char *name) { return stg_strdup(name ? name : kNobody); }

const char *user_name(const credutl_passwd_sid_t *pw) {
  return pw && pw->user.name ? pw->user.name : kNobody;
}

const char *group_name(const credutl_group_sid_t *gr) {
  return gr && gr->name ? gr->name : kNobody;
}

credutl_sid_t user_sid_of(const char *name) {
  if (!name || !*name) return CREDUTL_SID_NOBODY;
  const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
  return pw ? pw->user.sid : CREDUTL_SID_NOBODY;
}

credutl_sid_t group_sid_of(const char *name) {
  if (!name || !*name) return CREDUTL_SID_NOBODY;
  const credutl_group_sid_t *gr = credutl_getgrnam(name);
  return gr ? gr->sid : CREDUTL_SID_NOBODY;
}

// Whether the user entry of sid exists and names no well-known account.
bool user_is_ordinary(const credutl_sid_t *sid) {
  const credutl_passwd_sid_t *pw = credutl_getpwsid(sid);
  if (!pw || !pw->user.name) return false;
  char *name = stg_strdup(pw->user.name);
  if (!name) return false;
  const bool ordinary = !nt_is_well_known_group_cred(name);
  stg_free(name);
  return ordinary;
}

// Whether a group stays in the credentials: it is no well-known account and resolves to an
// entry.
bool keep_group(const credutl_sid_t *sid) {
  const credutl_group_sid_t *gr = credutl_getgrsid(sid);
  if (!gr || !gr->name) return user_is_ordinary(sid);
  // The lookups may reuse the entry: what is needed of it is copied first.
  char *name = stg_strdup(gr->name);
  if (!name) return false;
  bool keep;
  if (strcmp(name, kNobody) != 0) {
    keep = !nt_is_well_known_group_cred(name) || user_is_ordinary(sid);
  } else if (credutl_getpwsid(sid)) {
    keep = user_is_ordinary(sid);
  } else {
    keep = !nt_is_well_known_group_cred(kNobody);
  }
  stg_free(name);
  return keep;
}

}  // namespace

// --- Ids and SIDs ---

credutl_sid_t *credutl_uid_to_sid(credutl_sid_t *sid, credutl_uid_t uid) {
  return id_to_sid(sid, uid, true);
}

credutl_sid_t *credutl_gid_to_sid(credutl_sid_t *sid, credutl_gid_t gid) {
  return id_to_sid(sid, gid, false);
}

credutl_uid_t credutl_sid_to_uid(const credutl_sid_t *sid) { return sid_to_id(sid, true); }

credutl_gid_t credutl_sid_to_gid(const credutl_sid_t *sid) { return sid_to_id(sid, false); }

// --- Credentials of the current process ---

int credutl_get_sid_credentials(credutl_sid_credentials_t *sid_credentials) {
  credutl_sid_t groups[CREDUTL_MAX_GROUPS];
  const int count = credutl_getgroups(CREDUTL_MAX_GROUPS, groups);
  if (count < 0) {
    print_getgroups_failed();
    return 1;
  }
  const credutl_sid_t usid = *credutl_getusid();
  const credutl_sid_t gsid = *credutl_getgsid();
  credutl_init_sid_credentials(&usid, &gsid, credutl_acct_groups_held(count), groups,
                               sid_credentials);
  return 0;
}

namespace {

int read_whole_credentials(credutl_whole_credentials_t *whole) {
  int count = credutl_getgroups(0, nullptr);
  if (count < 0) {
    print_getgroups_failed();
    return 1;
  }
  credutl_sid_t *groups = nullptr;
  if (count > 0) {
    groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof *groups * size_t(count)));
    if (!groups) {
      imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_NO_STORAGE);
      return 1;
    }
    const int got = credutl_getgroups(count, groups);
    if (got < 0) {
      stg_free(groups);
      print_getgroups_failed();
      return 1;
    }
    if (got < count) count = got;
  }
  const credutl_sid_t gsid = *credutl_getgsid();
  for (int i = 0; i < count; i++) {
    if (!credutl_sid_eq(&groups[i], &gsid)) continue;
    memmove(&groups[i], &groups[i + 1], sizeof *groups * size_t(count - i - 1));
    count--;
    break;
  }
  if (count == 0) {
    stg_free(groups);
    groups = nullptr;
  }
  whole->usid = *credutl_getusid();
  whole->gsid = gsid;
  whole->ngroups = count;
  whole->groups = groups;
  return 0;
}

// What the whole credentials of the process rest on, on the NT family: the token caches the
// SIDs and groups come from (their generation moves whenever they are dropped), the group
// limit of the environment and the platform.
struct WholeBasis {
  uint64_t generation = 0;
  int osinfo = 0;
  bool limited = false;  // QUILLON_GRP_LIMIT is set
  std::string limit;
};

bool same_basis(const WholeBasis &kept, uint64_t generation, int osinfo, const char *limit) {
  return kept.generation == generation && kept.osinfo == osinfo &&
         kept.limited == (limit != nullptr) && (limit == nullptr || kept.limit == limit);
}

// The last whole credentials this thread read, standing while their basis is unchanged: every
// access check asks for them, and reading them converts each group of the token again.  Only a
// read that found every SID is kept (one that did not fit, or could not be read, is read again
// at each call, as it always was).
struct KeptWhole {
  bool valid = false;
  WholeBasis basis;
  credutl_sid_t usid{}, gsid{};
  std::vector<credutl_sid_t> groups;
};
thread_local KeptWhole kept_whole;

bool all_found(const credutl_whole_credentials_t &w) {
  if (w.usid.type == CREDUTL_SID_TYPE_NOBODY || w.gsid.type == CREDUTL_SID_TYPE_NOBODY)
    return false;
  for (int i = 0; i < w.ngroups; ++i)
    if (w.groups[i].type == CREDUTL_SID_TYPE_NOBODY) return false;
  return true;
}

// The kept credentials handed out as a read hands them out: the groups in a block of their own.
int hand_out_kept(const KeptWhole &k, credutl_whole_credentials_t *whole) {
  const int count = int(k.groups.size());
  credutl_sid_t *groups = nullptr;
  if (count > 0) {
    groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof *groups * size_t(count)));
    if (!groups) {
      imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), ks::KS_MSG_NO_STORAGE);
      return 1;
    }
    memcpy(groups, k.groups.data(), sizeof *groups * size_t(count));
  }
  whole->usid = k.usid;
  whole->gsid = k.gsid;
  whole->ngroups = count;
  whole->groups = groups;
  return 0;
}

void keep(const credutl_whole_credentials_t &w, uint64_t generation, int osinfo,
          const char *limit) {
  KeptWhole &k = kept_whole;
  k.valid = false;
  try {
    k.basis.generation = generation;
    k.basis.osinfo = osinfo;
    k.basis.limited = limit != nullptr;
    k.basis.limit = limit != nullptr ? limit : "";
    k.usid = w.usid;
    k.gsid = w.gsid;
    k.groups.assign(w.groups, w.groups + w.ngroups);
    k.valid = true;
  } catch (const std::bad_alloc &) {
    // Nothing kept: the next call reads again.
  }
}

}  // namespace

int credutl_get_whole_credentials(credutl_whole_credentials_t *whole) {
  const int osinfo = nt_osinfo();
  if ((osinfo & NT_OS_ANY_NT) == 0) return read_whole_credentials(whole);
  // The basis is read before the credentials, so that caches dropped meanwhile leave what is
  // kept stale: the next call reads again.
  const uint64_t generation = nt_token_caches_generation();
  const char *limit = getenv("QUILLON_GRP_LIMIT");
  const KeptWhole &k = kept_whole;
  if (k.valid && same_basis(k.basis, generation, osinfo, limit)) return hand_out_kept(k, whole);
  std::string limit_text;
  try {
    if (limit != nullptr) limit_text = limit;
  } catch (const std::bad_alloc &) {
    return read_whole_credentials(whole);
  }
  const int status = read_whole_credentials(whole);
  if (status == 0 && all_found(*whole))
    keep(*whole, generation, osinfo, limit != nullptr ? limit_text.c_str() : nullptr);
  return status;
}

void credutl_free_whole_credentials(credutl_whole_credentials_t *whole) {
  stg_free(whole->groups);
  whole->groups = nullptr;
  whole->ngroups = 0;
}

// --- Converting credential records ---

int credutl_credentials_to_sid_credentials(const credutl_credentials_t *credentials,
                                           credutl_sid_credentials_t *sid_credentials) {
  credutl_sid_credentials_t result{};
  credutl_uid_to_sid(&result.usid, credentials->uid);
  credutl_gid_to_sid(&result.gsid, credentials->gid);
  result.ngroups = credutl_acct_groups_held(credentials->ngroups);
  for (int i = 0; i < result.ngroups; i++)
    credutl_gid_to_sid(&result.groups[i], credentials->groups[i]);
  *sid_credentials = result;
  return 0;
}

int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *sid_credentials,
                                           credutl_credentials_t *credentials) {
  credutl_credentials_t result{};
  result.uid = credutl_sid_to_uid(&sid_credentials->usid);
  result.gid = credutl_sid_to_gid(&sid_credentials->gsid);
  const int count = credutl_acct_groups_held(sid_credentials->ngroups);
  for (int i = 0; i < count; i++) {
    const credutl_gid_t gid = credutl_sid_to_gid(&sid_credentials->groups[i]);
    if (gid != CREDUTL_ID_NOBODY) result.groups[result.ngroups++] = gid;
  }
  *credentials = result;
  return 0;
}

int credutl_credentials_to_string_credentials(const credutl_credentials_t *credentials,
                                              credutl_string_credentials_t *strings) {
  credutl_string_credentials_t result{};
  result.user = name_copy(credentials->uid == CREDUTL_ID_NOBODY
                              ? kNobody
                              : user_name(credutl_getpwuid(credentials->uid)));
  result.group = name_copy(credentials->gid == CREDUTL_ID_NOBODY
                               ? kNobody
                               : group_name(credutl_getgrgid(credentials->gid)));
  result.ngroups = credutl_acct_groups_held(credentials->ngroups);
  for (int i = 0; i < result.ngroups; i++) {
    const credutl_gid_t gid = credentials->groups[i];
    result.groups[i] =
        name_copy(gid == CREDUTL_ID_NOBODY ? kNobody : group_name(credutl_getgrgid(gid)));
  }
  *strings = result;
  return 0;
}

int credutl_sid_credentials_to_string_credentials(
    const credutl_sid_credentials_t *sid_credentials, credutl_string_credentials_t *strings) {
  auto user = [](const credutl_sid_t *sid) {
    return name_copy(sid->type == CREDUTL_SID_TYPE_NOBODY ? kNobody
                                                          : user_name(credutl_getpwsid(sid)));
  };
  auto group = [](const credutl_sid_t *sid) {
    return name_copy(sid->type == CREDUTL_SID_TYPE_NOBODY ? kNobody
                                                          : group_name(credutl_getgrsid(sid)));
  };
  credutl_string_credentials_t result{};
  result.user = user(&sid_credentials->usid);
  result.group = group(&sid_credentials->gsid);
  result.ngroups = credutl_acct_groups_held(sid_credentials->ngroups);
  for (int i = 0; i < result.ngroups; i++) result.groups[i] = group(&sid_credentials->groups[i]);
  *strings = result;
  return 0;
}

int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *strings,
                                                  credutl_sid_credentials_t *sid_credentials) {
  credutl_sid_credentials_t result{};
  result.usid = user_sid_of(strings->user);
  result.gsid = group_sid_of(strings->group);
  result.ngroups = credutl_acct_groups_held(strings->ngroups);
  for (int i = 0; i < result.ngroups; i++) result.groups[i] = group_sid_of(strings->groups[i]);
  *sid_credentials = result;
  return 0;
}

void credutl_copy_string_credentials(const credutl_string_credentials_t *source,
                                     credutl_string_credentials_t *target) {
  auto copy = [](const char *text) { return text ? stg_strdup(text) : nullptr; };
  credutl_string_credentials_t result{};
  result.user = copy(source->user);
  result.group = copy(source->group);
  result.ngroups = credutl_acct_groups_held(source->ngroups);
  for (int i = 0; i < result.ngroups; i++) result.groups[i] = copy(source->groups[i]);
  *target = result;
}

void credutl_free_string_credentials(credutl_string_credentials_t *strings) {
  stg_free(strings->user);
  stg_free(strings->group);
  const int count = credutl_acct_groups_held(strings->ngroups);
  for (int i = 0; i < count; i++) {
    stg_free(strings->groups[i]);
    strings->groups[i] = nullptr;
  }
  strings->user = nullptr;
  strings->group = nullptr;
}

// --- Group lists ---

int credutl_remove_well_known_groups(credutl_sid_credentials_t *sid_credentials) {
  const int count = credutl_acct_groups_held(sid_credentials->ngroups);
  int kept = 0;
  for (int i = 0; i < count; i++) {
    if (!keep_group(&sid_credentials->groups[i])) continue;
    if (kept != i) sid_credentials->groups[kept] = sid_credentials->groups[i];
    kept++;
  }
  for (int i = kept; i < count; i++)
    memset(&sid_credentials->groups[i], 0, sizeof sid_credentials->groups[i]);
  sid_credentials->ngroups = kept;
  return 0;
}
