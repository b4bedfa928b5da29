// The stand-in's access control: the rule is in model_acl.h.
#include "testbed/vobdb/model_acl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "host/host_sec.h"
#include "testbed/vobdb/model.h"

namespace vobdb {

namespace {

// Answers permission questions by chaining lookups: an object leads to its role map, the role map
// to a policy, and the policy's slot, with its roles replaced by bound identities, to the entries
// matched against a caller's credentials. All rows live in the Vob's AclState, which the setters
// change after a write check and a trial of the proposed contents against the entry limit. A
// stored change registers an undo that puts the earlier rows back. The last part converts between
// these by-value records and the library's handles.
constexpr vob_mtype_t kMtypeEacl = 0;

bool same_text(const std::string &a, const std::string &b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool is_set(const credutl_sid_t &sid) { return sid.type != CREDUTL_SID_TYPE_NOBODY; }

// The primary group is compared apart from the supplementary list. The loop stops at
// CREDUTL_MAX_GROUPS even when ngroups claims more, which keeps the index within that bound.
bool holds_group(const credutl_sid_t &group, const credutl_sid_credentials_t &c) {
  if (credutl_sid_eq(&group, &c.gsid)) return true;
  for (int i = 0; i < c.ngroups && i < CREDUTL_MAX_GROUPS; ++i)
    if (credutl_sid_eq(&group, &c.groups[i])) return true;
  return false;
}

// The account domain of a user SID of this host's form; "" when it names no account.
std::string account_domain(const credutl_sid_t &user) {
  if (user.type != CREDUTL_SID_TYPE_NT) return "";
  // The converted SID is written into raw bytes and read back as an nt_sid_t, so the buffer needs
  // that type's alignment.
  alignas(nt_sid_t) unsigned char buffer[CREDUTL_NT_SID_BUFFER_SIZE];
  credutl_sid_to_nt_sid(&user, int(sizeof buffer), reinterpret_cast<nt_sid_t *>(buffer));
  char domain[256] = "";
  uint32_t domain_size = sizeof domain;
  char name[256] = "";
  uint32_t name_size = sizeof name;
  uint32_t use = 0;
  // The account name and use are fetched because the call returns them along with the domain; they
  // are dropped. A failed lookup yields the empty text, which matches() treats as no match for a
  // Domain entry.
  if (!host_lookup_account_sid(nullptr, reinterpret_cast<const nt_sid_t *>(buffer), name,
                               &name_size, domain, &domain_size, &use))
    return "";
  return domain;
}

// The object whose owner, group and role map stand for `o`: a version's element.
const Object *holder_of(const Vob &vob, const Object &o) {
  // When the element cannot be found, the version stands for itself, so the result is never null.
  if (o.mtype == 3 || o.mtype == 6 || o.mtype == 8) {
    if (const Object *e = vob.find(o.element)) return e;
  }
  return &o;
}

// Entries keep the place of their first appearance, and a repeated identity only gains bits. With
// A holding 0x1, uniting A with 0x2 leaves one entry of 0x3, so the list's size counts distinct
// identities, which is what the entry limit measures.
void unite(Acl &out, const AclId &id, tbs_acl_permission_set_t perms) {
  for (AclEntry &e : out) {
    if (same_id(e.id, id)) {
      e.perms |= perms;
      return;
    }
  }
  out.push_back(AclEntry{id, perms});
}

const PolicySlot *slot_of(const std::vector<PolicySlot> &slots, int kind) {
  // Both the wanted kind and the slot's meta-type fold 2 into 5, so a slot stored as either
  // answers for both. If a policy carries the two, the first in stored order wins.
  const vob_mtype_t wanted = kind == 2 ? 5 : kind;
  for (const PolicySlot &s : slots) {
    const vob_mtype_t m = s.mtype == 2 ? 5 : s.mtype;
    if (m == wanted) return &s;
  }
  return nullptr;
}

// Takes slots and bindings as arguments rather than a stored role map, so that fits() can try
// proposed contents before anything is written. Example: entries User A 0x1 and Role r 0x2, with r
// bound to A and B, give A 0x3 and B 0x2. Null slots, a missing slot or a slot without an ACL give
// an empty list.
Acl effective_of(const std::vector<PolicySlot> *slots, const std::vector<RoleBinding> &bindings,
                 int kind) {
  Acl out;
  const PolicySlot *slot = slots != nullptr ? slot_of(*slots, kind) : nullptr;
  if (slot == nullptr || !slot->has_acl) return out;
  for (const AclEntry &entry : slot->acl) {
    if (entry.id.kind != TBS_ACL_ID_KIND_ROLE) {
      unite(out, entry.id, entry.perms);
      continue;
    }
    // The search does not stop at the first binding of a name, so several bindings of one role add
    // up. Bound identities go in as they are: a role bound to a role is not expanded further, and
    // matches() refuses it.
    for (const RoleBinding &b : bindings)
      if (same_text(b.role.name, entry.id.name))
        for (const AclId &id : b.ids) unite(out, id, entry.perms);
  }
  return out;
}

const std::vector<PolicySlot> *policy_slots(const AclState &state, db_dbid_t policy) {
  auto it = state.policies.find(policy);
  return it == state.policies.end() ? nullptr : &it->second;
}

bool fits(const AclState &state, const std::vector<PolicySlot> *slots,
          const std::vector<RoleBinding> &bindings) {
  // A negative limit is raised to 0 before the cast, since it would otherwise wrap to a huge size
  // and let everything fit. With a limit of 2, two distinct identities fit and three do not.
  return effective_of(slots, bindings, 5).size() <= size_t(std::max(state.entry_limit, 0));
}

void sid_text(std::ostringstream &out, const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  out << credutl_sid_to_str_raw(&sid, buf);
}

void id_text(std::ostringstream &out, const AclId &id) {
  out << id.kind << ':' << id.domain << ':' << id.name << ':';
  sid_text(out, id.sid);
}

// The effective ACL object of a role map, made when it has none.
int ensure_eacl(Vob &vob, RoleMap &map, bool seed) {
  if (map.eacl != 0) return kOk;
  Object o;
  o.mtype = kMtypeEacl;
  return vob.create(o, &map.eacl, seed);
}

}  // namespace

bool same_id(const AclId &a, const AclId &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
      return credutl_sid_eq(&a.sid, &b.sid) != 0;
    case TBS_ACL_ID_KIND_DOMAIN:
      return same_text(a.domain, b.domain);
    case TBS_ACL_ID_KIND_ROLE:
      return same_text(a.name, b.name);
    default:
      // The remaining kinds, such as Everyone and the two owner kinds, carry no identity of their
      // own, so equal kinds are enough.
      return true;
  }
}

// The maps are walked in dbid order, so insertion order does not show. Slots, entries and bound
// identities are written in stored order, so reordering them changes the text.
std::string AclState::digest() const {
  std::ostringstream out;
  for (const auto &[dbid, slots] : policies) {
    out << "policy " << dbid << '\n';
    for (const PolicySlot &s : slots) {
      out << " slot " << s.mtype << (s.has_acl ? "" : " none") << '\n';
      for (const AclEntry &e : s.acl) {
        out << "  ";
        id_text(out, e.id);
        out << ' ' << e.perms << '\n';
      }
    }
  }
  for (const auto &[dbid, map] : rolemaps) {
    out << "rolemap " << dbid << " policy " << map.policy << " eacl " << map.eacl << '\n';
    for (const RoleBinding &b : map.bindings) {
      out << " role " << b.role.name << '\n';
      for (const AclId &id : b.ids) {
        out << "  ";
        id_text(out, id);
        out << '\n';
      }
    }
  }
  for (const auto &[object, rolemap] : associations)
    out << "assoc " << object << ' ' << rolemap << '\n';
  return out.str();
}

// The rows of access control are rows of the database's digest too.
[[maybe_unused]] const bool kAclDigestRows = [] {
  add_digest_rows("acl", [](const Vob &vob, DigestWriter &w) { w.row("acl", vob.acl.digest()); });
  return true;
}();

namespace acl {

int kind_of(vob_mtype_t mtype) {
  switch (mtype) {
    case 1:
      return 1;
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
      return 5;
    case kMtypePolicy:
      return 43;
    case kMtypeRolemap:
      return 44;
    default:
      return 0;
  }
}

bool generic_map(int kind, tbs_acl_generic_map_t *map) {
  switch (kind) {
    case 1:
      *map = {0x26000, 0x302E000, 0, 0x787E007};
      return true;
    case 2:
    case 5:
      *map = {0x24080, 0x302C0E7, 0, 0x787C0FF};
      return true;
    case 43:
    case 44:
      *map = {0x26000, 0x302E000, 0, 0x787E000};
      return true;
    default:
      return false;
  }
}

tbs_acl_permission_set_t expand(int kind, tbs_acl_permission_set_t perms) {
  tbs_acl_generic_map_t map{};
  // Generic bits of a kind without masks are dropped rather than passed on. Otherwise the masks
  // are ORed onto the specific bits: for kind 5, Read alone becomes 0x24080, and Read with Change
  // becomes 0x302C0E7, as the change mask already contains the read one.
  if (!generic_map(kind, &map)) return perms & ~TBS_ACL_PERM_GENERIC_ALL;
  tbs_acl_permission_set_t out = perms & ~TBS_ACL_PERM_GENERIC_ALL;
  if (perms & TBS_ACL_PERM_GENERIC_READ) out |= map.read;
  if (perms & TBS_ACL_PERM_GENERIC_CHANGE) out |= map.change;
  if (perms & TBS_ACL_PERM_GENERIC_EXECUTE) out |= map.execute;
  if (perms & TBS_ACL_PERM_GENERIC_FULL) out |= map.full;
  return out;
}

Acl effective(const Vob &vob, db_dbid_t rolemap, int kind) {
  auto it = vob.acl.rolemaps.find(rolemap);
  if (it == vob.acl.rolemaps.end()) return {};
  return effective_of(policy_slots(vob.acl, it->second.policy), it->second.bindings, kind);
}

db_dbid_t rolemap_of(const Vob &vob, const Object &object) {
  const Object *holder = holder_of(vob, object);
  // The lookup uses the holder's dbid, so a version follows the association of its element
  // whenever that element exists.
  auto own = vob.acl.associations.find(holder->dbid);
  if (own != vob.acl.associations.end()) return own->second;
  const db_dbid_t *wk = vob.wk(kWkDefaultRolemap);
  return wk != nullptr ? *wk : 0;
}

bool matches(const AclId &id, const credutl_sid_credentials_t &creds, const Object *object,
             const Vob &vob) {
  // Without an object there is no holder, and both owner kinds then fail while the other kinds are
  // still decided from the credentials.
  const Object *holder = object != nullptr ? holder_of(vob, *object) : nullptr;
  switch (id.kind) {
    case TBS_ACL_ID_KIND_EVERYONE:
      return true;
    case TBS_ACL_ID_KIND_OWNER_USER:
      // The is_set test comes first so that an owner that was never set is not compared with a
      // user SID that may be unset as well.
      return holder != nullptr && is_set(holder->fstat.usid) &&
             credutl_sid_eq(&holder->fstat.usid, &creds.usid);
    case TBS_ACL_ID_KIND_OWNER_GROUP:
      return holder != nullptr && is_set(holder->fstat.gsid) &&
             holds_group(holder->fstat.gsid, creds);
    case TBS_ACL_ID_KIND_USER:
      return is_set(id.sid) && credutl_sid_eq(&id.sid, &creds.usid);
    case TBS_ACL_ID_KIND_GROUP:
      return is_set(id.sid) && holds_group(id.sid, creds);
    case TBS_ACL_ID_KIND_DOMAIN: {
      const std::string domain = account_domain(creds.usid);
      return !domain.empty() && same_text(domain, id.domain);
    }
    default:
      return false;
  }
}

// Each step that finds nothing ends in 0: unknown object, unprotected meta-type, no role map. Bits
// accumulate over the matching entries and nothing subtracts, so entry order has no effect. If a
// user matches an Everyone entry of 0x1 and a User entry of 0x2, the result is the OR of both
// after expansion.
tbs_acl_permission_set_t granted(const Vob &vob, db_dbid_t object,
                                 const credutl_sid_credentials_t &creds) {
  const Object *o = vob.find(object);
  if (o == nullptr) return 0;
  const int kind = kind_of(o->mtype);
  if (kind == 0) return 0;
  const db_dbid_t rolemap = rolemap_of(vob, *o);
  if (rolemap == 0) return 0;
  tbs_acl_permission_set_t bits = 0;
  for (const AclEntry &e : effective(vob, rolemap, kind))
    if (matches(e.id, creds, o, vob)) bits |= expand(kind, e.perms);
  return bits;
}

int set_policy(Vob &vob, db_dbid_t policy, std::vector<PolicySlot> slots, bool *fits_out,
               db_dbid_t *too_large, bool seed) {
  // Errors return before fits_out is written, so a caller may read it only when the status is kOk.
  if (int st = vob.write_check(seed)) return st;
  const Object *p = vob.find(policy);
  if (p == nullptr) return kDbidNotFound;
  if (p->mtype != kMtypePolicy) return kNotFound;
  *fits_out = true;
  // The new slots are tried against the bindings of each role map that implements the policy,
  // before the stored slots change. The first one too large is reported and ends the search.
  for (db_dbid_t r : rolemaps_of_policy(vob, policy)) {
    if (!fits(vob.acl, &slots, vob.acl.rolemaps[r].bindings)) {
      *fits_out = false;
      if (too_large != nullptr) *too_large = r;
      // A refusal is still status kOk, with the verdict in fits_out. With keep_too_large set, the
      // break leads on to the store below while fits_out stays false.
      if (!vob.acl.keep_too_large) return kOk;
      break;
    }
  }
  auto old = vob.acl.policies.find(policy);
  const bool had = old != vob.acl.policies.end();
  // The old slots are copied before the assignment overwrites them. The undo needs both the copy
  // and `had`, because a policy with an empty slot list differs from one with no row.
  std::vector<PolicySlot> before = had ? old->second : std::vector<PolicySlot>{};
  vob.acl.policies[policy] = std::move(slots);
  vob.journal_undo(seed, [&vob, policy, had, before] {
    if (had) vob.acl.policies[policy] = before;
    else vob.acl.policies.erase(policy);
  });
  return kOk;
}

int set_rolemap(Vob &vob, db_dbid_t rolemap, db_dbid_t policy, std::vector<RoleBinding> bindings,
                bool *fits_out, bool seed) {
  if (int st = vob.write_check(seed)) return st;
  const Object *r = vob.find(rolemap);
  const Object *p = vob.find(policy);
  if (r == nullptr || p == nullptr) return kDbidNotFound;
  if (r->mtype != kMtypeRolemap || p->mtype != kMtypePolicy) return kNotFound;
  // The size test precedes ensure_eacl, so a refused change does not leave a new effective ACL
  // object behind.
  if (!fits(vob.acl, policy_slots(vob.acl, policy), bindings)) {
    *fits_out = false;
    return kOk;
  }
  *fits_out = true;
  auto old = vob.acl.rolemaps.find(rolemap);
  const bool had = old != vob.acl.rolemaps.end();
  const RoleMap before = had ? old->second : RoleMap{};
  // Starting from the earlier row carries its eacl over; an empty RoleMap here would make another
  // object on each change.
  RoleMap map = before;
  map.policy = policy;
  map.bindings = std::move(bindings);
  // A failed creation returns with the stored row untouched, since only the local copy has been
  // altered so far.
  if (int st = ensure_eacl(vob, map, seed)) return st;
  vob.acl.rolemaps[rolemap] = std::move(map);
  vob.journal_undo(seed, [&vob, rolemap, had, before] {
    if (had) vob.acl.rolemaps[rolemap] = before;
    else vob.acl.rolemaps.erase(rolemap);
  });
  return kOk;
}

int set_rolemap_policy(Vob &vob, db_dbid_t rolemap, db_dbid_t policy, bool *fits_out) {
  auto it = vob.acl.rolemaps.find(rolemap);
  // The bindings are copied out because set_rolemap replaces the whole row. A role map without
  // contents gets an empty list, and so receives its first row and effective ACL object here.
  const std::vector<RoleBinding> bindings =
      it != vob.acl.rolemaps.end() ? it->second.bindings : std::vector<RoleBinding>{};
  return set_rolemap(vob, rolemap, policy, bindings, fits_out);
}

int associate(Vob &vob, db_dbid_t object, db_dbid_t rolemap, bool seed) {
  if (int st = vob.write_check(seed)) return st;
  const Object *o = vob.find(object);
  const Object *r = vob.find(rolemap);
  if (o == nullptr || r == nullptr) return kDbidNotFound;
  if (r->mtype != kMtypeRolemap) return kNotFound;
  auto old = vob.acl.associations.find(object);
  const bool had = old != vob.acl.associations.end();
  const db_dbid_t before = had ? old->second : 0;
  vob.acl.associations[object] = rolemap;
  // `had` tells a replaced association from a new one: undoing a new one must erase the row, so
  // that the object falls back to the default role map again.
  vob.journal_undo(seed, [&vob, object, had, before] {
    if (had) vob.acl.associations[object] = before;
    else vob.acl.associations.erase(object);
  });
  return kOk;
}

// Associations of other objects that name a deleted role map stay in place. Such objects do not
// fall back to the default: effective() finds no contents for that role map and they are granted
// nothing.
void forget(Vob &vob, db_dbid_t object, bool seed) {
  AclState &a = vob.acl;
  auto assoc = a.associations.find(object);
  auto policy = a.policies.find(object);
  auto map = a.rolemaps.find(object);
  if (assoc == a.associations.end() && policy == a.policies.end() && map == a.rolemaps.end())
    return;
  // The whole state is copied before the erases, and undoing puts all of it back, settings
  // included. That is right only when later changes have been undone first. The return above
  // spares objects without rows this copy and a journal entry.
  const AclState before = a;
  if (assoc != a.associations.end()) a.associations.erase(assoc);
  if (policy != a.policies.end()) a.policies.erase(policy);
  if (map != a.rolemaps.end()) a.rolemaps.erase(map);
  vob.journal_undo(seed, [&vob, before] { vob.acl = before; });
}

std::vector<db_dbid_t> rolemaps_of_policy(const Vob &vob, db_dbid_t policy) {
  std::vector<db_dbid_t> out;
  // A row whose role map object no longer exists is skipped, so it cannot make a policy change
  // fail the size test.
  for (const auto &[dbid, map] : vob.acl.rolemaps)
    if (map.policy == policy && vob.find(dbid) != nullptr) out.push_back(dbid);
  return out;
}

std::vector<db_dbid_t> governed_by(const Vob &vob, db_dbid_t eacl, vob_mtype_t mtype) {
  db_dbid_t rolemap = 0;
  for (const auto &[dbid, map] : vob.acl.rolemaps)
    if (map.eacl == eacl) rolemap = dbid;
  std::vector<db_dbid_t> out;
  if (rolemap == 0) return out;
  for (const auto &[dbid, o] : vob.objects()) {
    // The filter compares exact meta-types, not kinds: asking for 5 leaves out objects of type 2,
    // though both are protected as kind 5.
    if (kind_of(o.mtype) == 0 || (mtype != 0 && o.mtype != mtype)) continue;
    // Resolving through rolemap_of includes objects governed by default and versions governed
    // through their element, not just those with an association row.
    if (rolemap_of(vob, o) == rolemap) out.push_back(dbid);
  }
  return out;
}

// --- Conversions ---

namespace {

AclId id_from(const tbs_sid_acl_id_t &id) {
  AclId out;
  out.kind = id.kind;
  if (id.domain != nullptr) out.domain = id.domain;
  if (id.name != nullptr) out.name = id.name;
  out.sid = id.sid;
  return out;
}

// A view of an identity for the library's calls; its texts point into `id`.
tbs_sid_acl_id_t id_view(const AclId &id) {
  tbs_sid_acl_id_t out{};
  out.kind = id.kind;
  out.domain = const_cast<char *>(id.domain.c_str());
  out.name = const_cast<char *>(id.name.c_str());
  out.sid = id.sid;
  return out;
}

}  // namespace

// A null handle, or one without a cooked list, gives an empty ACL, so the caller cannot tell these
// from an ACL with no entries.
Acl acl_from(tbs_sid_acl_h_t handle) {
  Acl out;
  const tbs_acl_cooked_info_t *info = handle != nullptr ? handle->cooked : nullptr;
  for (uint32_t i = 0; info != nullptr && i < info->count; ++i)
    out.push_back(AclEntry{id_from(info->entries[i].id), info->entries[i].perms});
  return out;
}

tbs_sid_acl_h_t acl_handle(const Acl &acl) {
  // The entries go in as they are (generic bits included), as a stored ACL holds them.
  std::vector<tbs_acl_cooked_ent_t> entries;
  entries.reserve(acl.size());
  for (const AclEntry &e : acl) entries.push_back(tbs_acl_cooked_ent_t{id_view(e.id), e.perms});
  tbs_acl_cooked_info_t info{uint32_t(entries.size()), uint32_t(entries.size()),
                             entries.empty() ? nullptr : entries.data()};
  tbs_sid_acl_h_t out = nullptr;
  if (tbs_sid_acl_set_acl(&out, &info) != 0) return nullptr;
  return out;
}

std::vector<RoleBinding> bindings_from(tbs_rolemap_acl_h_t handle) {
  std::vector<RoleBinding> out;
  for (uint32_t b = 0; handle != nullptr && b < handle->count; ++b) {
    const tbs_rolemap_acl_role_binding_t &binding = handle->bindings[b];
    RoleBinding r;
    r.role = id_from(binding.role);
    for (uint32_t i = 0; i < binding.count; ++i) r.ids.push_back(id_from(binding.ids[i]));
    out.push_back(std::move(r));
  }
  return out;
}

tbs_rolemap_acl_h_t rolemap_handle(const std::vector<RoleBinding> &bindings) {
  tbs_rolemap_acl_h_t out = nullptr;
  if (tbs_rolemap_acl_create(&out) != 0) return nullptr;
  for (const RoleBinding &b : bindings) {
    const tbs_sid_acl_id_t role = id_view(b.role);
    // The library takes one role and identity pair per call, so a binding with no identities adds
    // nothing to the handle.
    for (const AclId &id : b.ids) {
      const tbs_sid_acl_id_t view = id_view(id);
      if (tbs_rolemap_acl_add_role_binding(out, &role, &view) != 0) {
        // The partly built handle is freed here, so the caller gets either a full role map or
        // null.
        tbs_rolemap_acl_free(&out);
        return nullptr;
      }
    }
  }
  return out;
}

}  // namespace acl
}  // namespace vobdb
