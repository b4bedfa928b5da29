// Permission checks and effective ACLs: the classic check with its fixed probe order and the
// cache of the ACL resolved to SIDs, the SID-based checks in ACL order, their trace, the
// effective ACL of a policy and a role map, and the reduced and rewritten copies the object
// layer asks for.
#include <string.h>

#include <new>
#include <string>
#include <unordered_map>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/strutl.h"
#include "tbs/tbs_acl.h"
#include "tbs_acl_priv.h"
#include "tbs_msgs.h"

using namespace tbs::acl;

namespace {

constexpr int kTbsAclCheckDomainSize = 256;
constexpr int kKeySize = 256;  // keys of the effective-ACL walk: at most 255 characters

// String credentials handed out by credutl_crack_client, released on every path.
struct StringCredentials {
  credutl_string_credentials_t strings = {};
  // An int rather than a bool because credutl_crack_client sets it through a pointer. The
  // destructor frees strings only when this is nonzero, so credentials that were not handed over
  // are left alone.
  int owned = 0;
  ~StringCredentials() {
    if (owned) credutl_free_string_credentials(&strings);
  }
};

template <class... Args>
void tbs_acl_check_trace(const char *format, Args... args) {
  imsg_print_shared(IMSG_KIND_TRACE, kSubsys, format, -1, args...);
}

// Prints without the trace kind, so that trace_check can append the groups one by one to the
// client line it has already begun.
template <class... Args>
void continuation(const char *format, Args... args) {
  imsg_print_shared(IMSG_KIND_ERR_PLAIN, kSubsys, format, -1, args...);
}

// The check trace: the verdict at level 2; the sets and the client when the check failed or
// at level 3.
void trace_check(bool granted, tbs_acl_permission_set_t requested,
                 tbs_acl_permission_set_t allowed, const char *domain,
                 const credutl_sid_credentials_t *sid_credentials,
                 const credutl_string_credentials_t *strings) {
  // The level is tested before anything else, so the SID lookups below cost nothing when tracing
  // is off.
  if (!imsg_should_trace(kSubsys, 2)) return;
  tbs_acl_check_trace("ACL permission is %sgranted.\n", granted ? "" : "NOT ");
  if (granted && !imsg_should_trace(kSubsys, 3)) return;
  // The requested bits that were not collected: requested 0x7 with allowed 0x3 leaves 0x4 missing.
  tbs_acl_check_trace("Missing:   0x%.8x.\n", unsigned(requested & ~allowed));
  tbs_acl_check_trace("Requested: 0x%.8x.\n", unsigned(requested));
  tbs_acl_check_trace("Allowed:   0x%.8x.\n", unsigned(allowed));
  // Declared at function level because strings may point into it until the last group is printed;
  // its destructor then frees the names.
  StringCredentials named;
  // A caller that has only SIDs passes null here and the names are looked up from sid_credentials.
  // With strings given, sid_credentials is not read at all.
  if (strings == nullptr) {
    credutl_sid_credentials_to_string_credentials(sid_credentials, &named.strings);
    named.owned = 1;
    strings = &named.strings;
  }
  // A name may be null, and passing null to %s is undefined, so it is printed as empty text.
  auto text = [](const char *t) { return t != nullptr ? t : ""; };
  tbs_acl_check_trace("Client: %s %s,%s", domain != nullptr ? domain : "<<no domain>>",
                      text(strings->user), text(strings->group));
  for (int i = 0; i < strings->ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    continuation(",%s", text(strings->groups[i]));
  // Ends the client line, which the calls above leave open so that the groups can follow on it.
  imsg_print(IMSG_KIND_ERR_PLAIN, _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_NEWLINE);
}

// The cached SID form of a classic ACL: one entry per classic entry, in order.  Accounts that
// cannot be found become entries of kind 0, which match nothing.
tbs_status_t build_cooked(tbs_acl_h_t acl) {
  // Built off to the side and attached to the ACL only when complete, so a failure leaves
  // acl->cooked null and the next SID-based check tries again.
  auto *info = static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
  if (info == nullptr) return no_memory();
  memset(info, 0, sizeof *info);
  for (uint32_t i = 0; i < acl->count; ++i) {
    const tbs_acl_ent_t &entry = acl->entries[i];
    // Starts with the classic kind and no qualifier; the switch fills in only what that kind is
    // compared by. Everyone and the owner kinds need nothing more and go through the default case.
    tbs_sid_acl_id_t id = {entry.id.kind, nullptr, nullptr, CREDUTL_SID_NOBODY};
    switch (entry.id.kind) {
      case TBS_ACL_ID_KIND_USER:
        // A failed lookup changes only the kind and does not end the loop: one unknown account
        // must not make the whole ACL unusable, and its entry keeps its place in the list.
        if (tbs_acl_user_to_usid(entry.id.domain, entry.id.name, &id.sid) != 0)
          id.kind = TBS_ACL_ID_KIND_NONE;
        break;
      case TBS_ACL_ID_KIND_GROUP:
        if (tbs_acl_group_to_gsid(entry.id.domain, entry.id.name, &id.sid) != 0)
          id.kind = TBS_ACL_ID_KIND_NONE;
        break;
      case TBS_ACL_ID_KIND_DOMAIN:
        id.domain = entry.id.domain;
        break;
      case TBS_ACL_ID_KIND_ROLE:
        id.name = entry.id.name;
        break;
      default:
        break;
    }
    if (!append_cooked(info, id, entry.perms)) {
      free_cooked(&info);
      return no_memory();
    }
  }
  acl->cooked = info;
  return TBS_ST_OK;
}

// A null sid or domain means that this part is not compared, so with both null the first entry of
// the kind is returned. Later entries that would match too are not looked at: with two entries for
// one user, 0x1 and then 0x2, the caller gets 0x1. An entry without a domain does not match when a
// domain is asked for.
const tbs_acl_cooked_ent_t *first_cooked(const tbs_acl_cooked_info_t *info,
                                         tbs_acl_id_kind_t kind, const credutl_sid_t *sid,
                                         const char *domain) {
  for (uint32_t i = 0; i < info->count; ++i) {
    const tbs_acl_cooked_ent_t &e = info->entries[i];
    if (e.id.kind != kind) continue;
    if (sid != nullptr && !credutl_sid_eq(&e.id.sid, sid)) continue;
    if (domain != nullptr && !(e.id.domain != nullptr && strutl_stricoll(e.id.domain, domain) == 0))
      continue;
    return &e;
  }
  return nullptr;
}

// The counterpart of first_cooked for clients known by name: null arguments are not compared, and
// the first match in list order wins.
const tbs_acl_ent_t *first_classic(tbs_acl_h_t acl, tbs_acl_id_kind_t kind, const char *domain,
                                   const char *name) {
  for (uint32_t i = 0; i < acl->count; ++i) {
    const tbs_acl_ent_t &e = acl->entries[i];
    if (e.id.kind != kind) continue;
    if (domain != nullptr && !text_eq(e.id.domain, domain)) continue;
    if (name != nullptr && !text_eq(e.id.name, name)) continue;
    return &e;
  }
  return nullptr;
}

// The entry of a fully qualified account name, split at its first "\" or "/".
const tbs_acl_ent_t *by_name(tbs_acl_h_t acl, tbs_acl_id_kind_t kind, const char *account) {
  // The client may lack this name; null then means that no entry was found, which the probe counts
  // as no permissions.
  if (account == nullptr) return nullptr;
  char domain[kTextSize], name[kTextSize];
  credutl_crack_fq_name(account, domain, sizeof domain, name, sizeof name);
  // Both parts have to match: "EXAMPLE\alice" is looked up as domain "EXAMPLE" and name "alice",
  // so an entry for alice in another domain is passed over.
  return first_classic(acl, kind, domain, name);
}

bool holds_group(const credutl_sid_t &sid, const credutl_sid_credentials_t &creds) {
  return credutl_has_group_sid(&sid, &creds) != 0;
}

// Whether a SID entry applies to the client (Domain and Role entries never do).
bool matches(const tbs_sid_acl_id_t &id, const credutl_sid_credentials_t &creds,
             const credutl_sid_t *owner_sid, const credutl_sid_t *group_sid) {
  // Kind 0, given to accounts that could not be resolved, ends in the default case and so grants
  // nothing. The owner kinds carry no SID of their own; they compare the client with the owner and
  // group SIDs passed by the caller, and a null one means no match.
  switch (id.kind) {
    case TBS_ACL_ID_KIND_USER:
      return credutl_sid_eq(&id.sid, &creds.usid) != 0;
    case TBS_ACL_ID_KIND_GROUP:
      return holds_group(id.sid, creds);
    case TBS_ACL_ID_KIND_EVERYONE:
      return true;
    case TBS_ACL_ID_KIND_OWNER_USER:
      return owner_sid != nullptr && credutl_sid_eq(owner_sid, &creds.usid) != 0;
    case TBS_ACL_ID_KIND_OWNER_GROUP:
      return group_sid != nullptr && holds_group(*group_sid, creds);
    default:
      return false;
  }
}

// The key of an identity in the effective-ACL walk: the SID's text for users and groups, the
// identity text for the others; false when none can be made.
bool key_of(const tbs_sid_acl_id_t &id, std::string *key) {
  // The kind is not part of this key, so entries are joined by SID alone, and the one stored first
  // decides the kind of the joined entry.
  if (id.kind == TBS_ACL_ID_KIND_USER || id.kind == TBS_ACL_ID_KIND_GROUP) {
    char text[CREDUTL_SID_STR_SIZE];
    *key = credutl_sid_to_str_raw(&id.sid, text);
    return true;
  }
  const char *qualifier = "";
  if (id.kind == TBS_ACL_ID_KIND_DOMAIN) qualifier = id.domain;
  if (id.kind == TBS_ACL_ID_KIND_ROLE) qualifier = id.name;
  // Relies on the order of the kind constants, with the valid ones lying from User to Role. Kind 0
  // gets no key, and effective() then fails as a whole instead of dropping the entry.
  if (id.kind < TBS_ACL_ID_KIND_USER || id.kind > TBS_ACL_ID_KIND_ROLE) return false;
  char text[kKeySize];
  if (strutl_snprintf(text, sizeof text, "%s:%s", tbs_acl_utl_id_kind_to_str(id.kind),
                      qualifier != nullptr ? qualifier : "") < 0)
    return false;
  *key = text;
  return true;
}

// Folds the key to one case so that a role map naming "ops" finds the policy's "Ops". Policy roles
// and role bindings must both go through here, or their keys would not meet.
bool role_key_of(const tbs_sid_acl_id_t &id, std::string *key) {
  if (!key_of(id, key)) return false;
  char lower[kKeySize];
  if (!strutl_cvt_case_string(key->c_str(), 0, sizeof lower, lower)) return false;
  *key = lower;
  return true;
}

using Index = std::unordered_map<std::string, uint32_t>;

// Adds perms to the result entry of id, or appends a copy of id with them.
bool merge(tbs_acl_cooked_info_t *result, Index *ids, const std::string &key,
           const tbs_sid_acl_id_t &id, tbs_acl_permission_set_t perms) {
  // The index holds positions, not pointers. They stay right because entries are only ever
  // appended to the result and none is removed or moved.
  auto found = ids->find(key);
  if (found != ids->end()) {
    result->entries[found->second].perms |= perms;
    return true;
  }
  if (!append_cooked(result, id, perms)) return false;
  (*ids)[key] = result->count - 1;
  return true;
}

// Works in two passes: policy entries that are not roles go to the result and roles are only
// indexed, then each binding gives its role's permissions to the bound identities. With a policy
// of Everyone 0x1 and Role Ops 0x6, and Ops bound to user A and Everyone, the result is Everyone
// 0x7 and user A 0x6. The policy has to be walked first, since the bindings are resolved against
// its roles.
tbs_status_t effective(tbs_sid_acl_h_t policy, tbs_rolemap_acl_h_t rolemap,
                       tbs_sid_acl_h_t *out) {
  const tbs_acl_cooked_info_t *entries = policy != nullptr ? policy->cooked : nullptr;
  const uint32_t policy_count = entries != nullptr ? entries->count : 0;
  // An upper bound, since identities that occur more than once are merged later. It is summed in
  // 64 bits so that many 32-bit counts cannot wrap before the check against UINT32_MAX.
  uint64_t size = 0;
  for (uint32_t i = 0; i < policy_count; ++i)
    if (entries->entries[i].id.kind != TBS_ACL_ID_KIND_ROLE) ++size;
  for (uint32_t i = 0; rolemap != nullptr && i < rolemap->count; ++i)
    size += rolemap->bindings[i].count;
  if (size > UINT32_MAX) return no_memory();
  tbs_sid_acl_h_t result = new_sid_acl(uint32_t(size));
  if (result == nullptr) return no_memory();
  // The hints keep the tables from rehashing while they fill; the added one keeps them above zero
  // when there are no entries.
  Index roles(size_t(size) + 1), ids(size_t(size) + 1);
  // Every early return after this point goes through here, so a partly filled result is freed and
  // *out keeps the null set by the public function.
  auto fail = [&](tbs_status_t status) {
    tbs_sid_acl_free(&result);
    return status;
  };
  std::string key;
  for (uint32_t i = 0; i < policy_count; ++i) {
    const tbs_acl_cooked_ent_t &entry = entries->entries[i];
    if (entry.id.kind == TBS_ACL_ID_KIND_ROLE) {
      if (!role_key_of(entry.id, &key)) return fail(TBS_ST_ERROR);
      // Role entries do not reach the result themselves. If the policy names a role twice, the
      // later position replaces the earlier one and its permissions count; they are not combined
      // as merge() does for other identities.
      roles[key] = i;
      continue;
    }
    if (!key_of(entry.id, &key)) return fail(TBS_ST_ERROR);
    if (!merge(result->cooked, &ids, key, entry.id, entry.perms)) return fail(no_memory());
  }
  for (uint32_t b = 0; rolemap != nullptr && b < rolemap->count; ++b) {
    const tbs_rolemap_acl_role_binding_t &binding = rolemap->bindings[b];
    if (!role_key_of(binding.role, &key)) return fail(TBS_ST_ERROR);
    auto role = roles.find(key);
    // A role the policy does not mention grants nothing, so its bound identities are skipped. This
    // is not an error, and the warning is printed only at trace level 4.
    if (role == roles.end()) {
      if (imsg_should_trace(kSubsys, 4) && !empty(binding.role.name))
        imsg_print(IMSG_KIND_WARNING, _tbs_acl_tbs_msg_table_adr(),
                   tbs::TBS_ACL_MSG_ROLE_NOT_IN_POLICY, binding.role.name);
      continue;
    }
    // entries cannot be null here: a role is found only if the first pass has read it from there.
    const tbs_acl_permission_set_t perms = entries->entries[role->second].perms;
    // Bound identities are copied as they are: a role bound to a role is not expanded.
    for (uint32_t i = 0; i < binding.count; ++i) {
      if (!key_of(binding.ids[i], &key)) return fail(TBS_ST_ERROR);
      if (!merge(result->cooked, &ids, key, binding.ids[i], perms)) return fail(no_memory());
    }
  }
  *out = result;
  return TBS_ST_OK;
}

}  // namespace

// The client's credentials decide whether SIDs or names are compared. Whether the client is the
// owner or in the owner's group is taken from the caller and not worked out here. On an error
// status *granted is not written, so the status has to be looked at first.
tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                      const credutl_client_t *client, int is_owner,
                                      int in_owner_group, int *granted) {
  int sid_flag = 0;
  credutl_sid_credentials_t creds;
  StringCredentials strings;
  char domain[kTbsAclCheckDomainSize] = "", host[kTbsAclCheckDomainSize] = "";
  if (int status =
          credutl_crack_client(client, &sid_flag, &strings.owned, &creds, &strings.strings,
                               kTbsAclCheckDomainSize, domain, kTbsAclCheckDomainSize, host))
    return status;
  const bool by_sid = sid_flag != 0;
  // Only a client with SIDs needs the resolved form. The first such check pays for the account
  // lookups, and later ones find acl->cooked filled and reuse it.
  if (by_sid && acl->cooked == nullptr)
    if (tbs_status_t status = build_cooked(acl)) return status;

  // Collects permissions across the probes, so several entries can grant a request together: for
  // requested 0x3, Everyone with 0x1 and the user's entry with 0x2 are enough.
  tbs_acl_permission_set_t allowed = 0;
  bool done = false;
  // One probe: the permissions of the first entry found (none: nothing) are added.
  auto probe = [&](const void *found, bool cooked) {
    // Once the request is covered, later probes add nothing, so allowed, and with it the trace,
    // shows what was collected up to that point and not all the client could get.
    if (done) return;
    // found is untyped because both entry types pass through here; the cooked flag must tell the
    // truth about it, or perms would be read from the wrong struct.
    tbs_acl_permission_set_t perms = 0;
    if (found != nullptr)
      perms = cooked ? static_cast<const tbs_acl_cooked_ent_t *>(found)->perms
                     : static_cast<const tbs_acl_ent_t *>(found)->perms;
    done = tbs_acl_add_and_check_perms(requested, perms, &allowed) != 0;
  };
  auto kind_probe = [&](tbs_acl_id_kind_t kind) {
    if (by_sid)
      probe(first_cooked(acl->cooked, kind, nullptr, nullptr), true);
    else
      probe(first_classic(acl, kind, nullptr, nullptr), false);
  };
  // Each probe takes one entry at most, so a second Everyone entry has no effect in this check.
  kind_probe(TBS_ACL_ID_KIND_EVERYONE);
  if (is_owner) kind_probe(TBS_ACL_ID_KIND_OWNER_USER);
  if (in_owner_group) kind_probe(TBS_ACL_ID_KIND_OWNER_GROUP);
  if (by_sid) {
    probe(first_cooked(acl->cooked, TBS_ACL_ID_KIND_DOMAIN, nullptr, domain), true);
    probe(first_cooked(acl->cooked, TBS_ACL_ID_KIND_USER, &creds.usid, nullptr), true);
    probe(first_cooked(acl->cooked, TBS_ACL_ID_KIND_GROUP, &creds.gsid, nullptr), true);
    // The count is capped at CREDUTL_MAX_GROUPS so that a larger ngroups does not lead the loop
    // past that limit.
    for (int i = 0; i < creds.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
      probe(first_cooked(acl->cooked, TBS_ACL_ID_KIND_GROUP, &creds.groups[i], nullptr), true);
  } else {
    const credutl_string_credentials_t &s = strings.strings;
    probe(first_classic(acl, TBS_ACL_ID_KIND_DOMAIN, domain, nullptr), false);
    probe(by_name(acl, TBS_ACL_ID_KIND_USER, s.user), false);
    probe(by_name(acl, TBS_ACL_ID_KIND_GROUP, s.group), false);
    for (int i = 0; i < s.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
      probe(by_name(acl, TBS_ACL_ID_KIND_GROUP, s.groups[i]), false);
  }
  *granted = done ? 1 : 0;
  // For a client known by name the strings are passed along, so the trace does not turn to creds,
  // which is meant for clients with SIDs.
  trace_check(done, requested, allowed, domain, &creds, by_sid ? nullptr : &strings.strings);
  return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl, tbs_acl_permission_set_t requested,
                                          const credutl_client_t *client,
                                          const credutl_sid_t *owner_sid,
                                          const credutl_sid_t *group_sid, int *granted) {
  int sid_flag = 0;
  credutl_sid_credentials_t creds;
  StringCredentials strings;
  char domain[kTbsAclCheckDomainSize] = "", host[kTbsAclCheckDomainSize] = "";
  if (int status =
          credutl_crack_client(client, &sid_flag, &strings.owned, &creds, &strings.strings,
                               kTbsAclCheckDomainSize, domain, kTbsAclCheckDomainSize, host))
    return status;
  // The entries are compared by SID only, so a client known by name is converted first; from there
  // on both kinds of client share one check.
  if (!sid_flag) credutl_string_credentials_to_sid_credentials(&strings.strings, &creds);
  return tbs_sid_acl_check_permission_creds(acl, requested, &creds, owner_sid, group_sid,
                                            granted);
}

// Unlike the classic check, this one adds up every matching entry in list order, duplicates
// included, until the request is covered. With User 0x1, Group 0x2 and Everyone 0x4 all matching
// and 0x3 requested, it stops after the group. A null or empty ACL grants nothing and still
// returns TBS_ST_OK.
tbs_status_t tbs_sid_acl_check_permission_creds(tbs_sid_acl_h_t acl,
                                                tbs_acl_permission_set_t requested,
                                                const credutl_sid_credentials_t *sid_credentials,
                                                const credutl_sid_t *owner_sid,
                                                const credutl_sid_t *group_sid, int *granted) {
  tbs_acl_permission_set_t allowed = 0;
  bool done = false;
  const tbs_acl_cooked_info_t *info = acl != nullptr ? acl->cooked : nullptr;
  for (uint32_t i = 0; info != nullptr && i < info->count && !done; ++i) {
    const tbs_acl_cooked_ent_t &entry = info->entries[i];
    if (matches(entry.id, *sid_credentials, owner_sid, group_sid))
      done = tbs_acl_add_and_check_perms(requested, entry.perms, &allowed) != 0;
  }
  *granted = done ? 1 : 0;
  // No domain is known here, and null strings make the trace look the names up from the SIDs,
  // which happens only if it prints them.
  trace_check(done, requested, allowed, nullptr, sid_credentials, nullptr);
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t policy_acl,
                                                    tbs_rolemap_acl_h_t rolemap,
                                                    tbs_sid_acl_h_t *effective_acl) {
  *effective_acl = nullptr;
  // The string keys and hash tables can throw std::bad_alloc; callers expect a status, so it is
  // turned into one here.
  try {
    return effective(policy_acl, rolemap, effective_acl);
  } catch (const std::bad_alloc &) {
    return no_memory();
  }
}

tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl,
                                const credutl_sid_credentials_t *sid_credentials,
                                const credutl_sid_t *owner_pair, tbs_sid_acl_h_t *filtered) {
  *filtered = nullptr;
  const credutl_sid_credentials_t *creds = sid_credentials;
  // owner_pair holds the owner's SID first and the group's second. Without it no client counts as
  // the owner, and the owner entries are dropped unless there are no credentials either.
  const bool is_owner =
      creds != nullptr && owner_pair != nullptr && credutl_sid_eq(&creds->usid, &owner_pair[0]);
  const bool in_group =
      creds != nullptr && owner_pair != nullptr && holds_group(owner_pair[1], *creds);
  tbs_sid_acl_h_t result = nullptr;
  if (tbs_status_t status = tbs_sid_acl_create(&result)) return status;
  const tbs_acl_cooked_info_t *info = acl != nullptr ? acl->cooked : nullptr;
  for (uint32_t i = 0; info != nullptr && i < info->count; ++i) {
    const tbs_acl_cooked_ent_t &entry = info->entries[i];
    // Without credentials every entry of a known kind is kept. The || in the cases below depends
    // on this: creds is read only when keep is still false, so a null pointer is not followed.
    bool keep = creds == nullptr;
    switch (entry.id.kind) {
      case TBS_ACL_ID_KIND_USER:
        keep = keep || credutl_sid_eq(&entry.id.sid, &creds->usid);
        break;
      case TBS_ACL_ID_KIND_GROUP:
        keep = keep || holds_group(entry.id.sid, *creds);
        break;
      case TBS_ACL_ID_KIND_OWNER_USER:
        keep = keep || is_owner;
        break;
      case TBS_ACL_ID_KIND_OWNER_GROUP:
        keep = keep || in_group;
        break;
      // Kept for any client, as this filter has nothing to compare them with; the SIDs it is given
      // say nothing about domains or roles.
      case TBS_ACL_ID_KIND_DOMAIN:
      case TBS_ACL_ID_KIND_EVERYONE:
      case TBS_ACL_ID_KIND_ROLE:
        keep = true;
        break;
      // An entry of an unknown kind, kind 0 included, fails the whole call instead of being
      // dropped silently.
      default:
        tbs_sid_acl_free(&result);
        return TBS_ST_ERROR;
    }
    // Entries are copied one by one in their order and not merged, so duplicates that apply to the
    // client remain duplicates.
    if (keep && !append_cooked(result->cooked, entry.id, entry.perms)) {
      tbs_sid_acl_free(&result);
      return no_memory();
    }
  }
  *filtered = result;
  return TBS_ST_OK;
}

// Joins all user entries into one for the client's user and all group entries into one for its
// primary group. User A 0x1, Everyone 0x4, User B 0x2 become Everyone 0x4 followed by the client's
// user with 0x3. sid_credentials must not be null, even if the ACL is.
tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl,
                                         const credutl_sid_credentials_t *sid_credentials,
                                         tbs_sid_acl_h_t *copy) {
  *copy = nullptr;
  tbs_sid_acl_h_t result = nullptr;
  if (tbs_status_t status = tbs_sid_acl_create(&result)) return status;
  tbs_acl_permission_set_t user_perms = 0, group_perms = 0;
  // Kept apart from the permissions because an entry may carry none: a user entry with 0 still has
  // to produce a user entry in the copy.
  bool saw_user = false, saw_group = false;
  const tbs_acl_cooked_info_t *info = acl != nullptr ? acl->cooked : nullptr;
  for (uint32_t i = 0; info != nullptr && i < info->count; ++i) {
    const tbs_acl_cooked_ent_t &entry = info->entries[i];
    if (entry.id.kind == TBS_ACL_ID_KIND_USER) {
      user_perms |= entry.perms;
      saw_user = true;
    } else if (entry.id.kind == TBS_ACL_ID_KIND_GROUP) {
      group_perms |= entry.perms;
      saw_group = true;
    } else if (tbs_status_t status = tbs_sid_acl_set_entry(result, &entry.id, entry.perms)) {
      tbs_sid_acl_free(&result);
      return status;
    }
  }
  tbs_sid_acl_id_t user = {TBS_ACL_ID_KIND_USER, kEmptyText, kEmptyText, sid_credentials->usid};
  tbs_sid_acl_id_t group = {TBS_ACL_ID_KIND_GROUP, kEmptyText, kEmptyText, sid_credentials->gsid};
  tbs_status_t status = TBS_ST_OK;
  // The joined entries can be written only after the walk, when their permissions are complete, so
  // they are set after the others, user before group.
  if (saw_user) status = tbs_sid_acl_set_entry(result, &user, user_perms);
  if (status == TBS_ST_OK && saw_group) status = tbs_sid_acl_set_entry(result, &group, group_perms);
  if (status != TBS_ST_OK) {
    tbs_sid_acl_free(&result);
    return status;
  }
  *copy = result;
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_replace_sid_ids(tbs_rolemap_acl_h_t rolemap,
                                             const credutl_sid_credentials_t *sid_credentials,
                                             tbs_rolemap_acl_h_t *copy) {
  *copy = nullptr;
  tbs_rolemap_acl_h_t result = nullptr;
  if (tbs_status_t status = tbs_rolemap_acl_create(&result)) return status;
  tbs_sid_acl_id_t user = {TBS_ACL_ID_KIND_USER, kEmptyText, kEmptyText, sid_credentials->usid};
  tbs_sid_acl_id_t group = {TBS_ACL_ID_KIND_GROUP, kEmptyText, kEmptyText, sid_credentials->gsid};
  for (uint32_t b = 0; rolemap != nullptr && b < rolemap->count; ++b) {
    const tbs_rolemap_acl_role_binding_t &binding = rolemap->bindings[b];
    // Reset for each binding, so every role that had a user or a group keeps one. The first is
    // replaced in place and later ones are dropped: User A, Group G, User B, Everyone become the
    // client's user, its group and Everyone.
    bool saw_user = false, saw_group = false;
    for (uint32_t i = 0; i < binding.count; ++i) {
      const tbs_sid_acl_id_t &id = binding.ids[i];
      const tbs_sid_acl_id_t *add = &id;
      if (id.kind == TBS_ACL_ID_KIND_USER) {
        if (saw_user) continue;
        saw_user = true;
        add = &user;
      } else if (id.kind == TBS_ACL_ID_KIND_GROUP) {
        if (saw_group) continue;
        saw_group = true;
        add = &group;
      }
      // The copy gets its bindings only through this call, so a role bound to no identity does not
      // appear in it.
      if (tbs_status_t status = tbs_rolemap_acl_add_role_binding(result, &binding.role, add)) {
        tbs_rolemap_acl_free(&result);
        return status;
      }
    }
  }
  *copy = result;
  return TBS_ST_OK;
}
