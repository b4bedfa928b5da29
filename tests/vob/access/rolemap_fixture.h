// Test support of the role-map reads and writes: the identities a role-map ACL names, policies
// and role maps seeded in hostA's model, and the text form of ACLs and records.
#ifndef QL_TESTS_VOB_ACCESS_ROLEMAP_FIXTURE_H
#define QL_TESTS_VOB_ACCESS_ROLEMAP_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "acc_check_fixture.h"
#include "obj_fixture.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/event.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/model_acl.h"

namespace rolemaptest {

using vobtest::Servers;

// The caller's identities in the database's form (hostA's mapper gives them).
inline constexpr char kMeUser[] = "UNIX:UID-5000";
inline constexpr char kMeGroup[] = "UNIX:GID-6000";

inline vobdb::AclId role(const char *name) {
  vobdb::AclId id;
  id.kind = TBS_ACL_ID_KIND_ROLE;
  id.name = name;
  return id;
}
inline vobdb::AclId ident(tbs_acl_id_kind_t kind, const char *sid = nullptr) {
  vobdb::AclId id;
  id.kind = kind;
  if (sid != nullptr) credutl_str_to_sid(sid, &id.sid);
  return id;
}
// The caller's user or primary group SID as the client sees it.
inline vobdb::AclId caller(tbs_acl_id_kind_t kind) {
  credutl_sid_credentials_t mine{};
  (void)credutl_get_sid_credentials(&mine);
  vobdb::AclId id;
  id.kind = kind;
  id.sid = kind == TBS_ACL_ID_KIND_GROUP ? mine.gsid : mine.usid;
  return id;
}
inline vobdb::AclEntry entry(const vobdb::AclId &id, tbs_acl_permission_set_t perms) {
  return vobdb::AclEntry{id, perms};
}
inline vobdb::PolicySlot slot(vob_mtype_t mtype, vobdb::Acl acl) {
  vobdb::PolicySlot s;
  s.mtype = mtype;
  s.acl = std::move(acl);
  return s;
}

// An ACL's entries as "kind:sid-or-role:perms;" in order ("-" for none).
inline std::string describe(tbs_sid_acl_h_t acl) {
  if (acl == nullptr) return "-";
  std::string out;
  int cursor = 0;
  while (const tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor)) {
    char buf[CREDUTL_SID_STR_SIZE];
    char perms[16];
    snprintf(perms, sizeof perms, "%x", e->perms);
    const std::string who = e->id.kind == TBS_ACL_ID_KIND_ROLE && e->id.name != nullptr
                                ? std::string(e->id.name)
                                : std::string(credutl_sid_to_str(&e->id.sid, buf));
    out += std::to_string(e->id.kind) + ":" + who + ":" + perms + ";";
  }
  return out;
}

// A policy slot under which every caller may read the names of role maps.
inline vobdb::PolicySlot rolemap_names_readable() {
  return slot(44, {entry(ident(TBS_ACL_ID_KIND_EVERYONE), 0x2000)});
}

class RolemapTest : public acctest::AccCheckTest {
 protected:
  // "DefaultPolicy" (well-known 80, with `slots`) and "DefaultRolemap" (81, of that policy,
  // protecting itself, the policy and the VOB object); every caller holds every right on the
  // three.  Returns {policy, role map}.
  static std::pair<db_dbid_t, db_dbid_t> defaults(Servers &s,
                                                  const std::vector<vobdb::PolicySlot> &slots) {
    const db_dbid_t p = policy_with(s, "DefaultPolicy", slots);
    const db_dbid_t rm = rolemap_with(s, "DefaultRolemap", p, {});
    set_wk(s, 80, p);
    set_wk(s, 81, rm);
    db_dbid_t vob_object = 0;
    {
      auto g = s.db.lock();
      vob_object = s.vob->vob_object();
      for (db_dbid_t o : {rm, p, vob_object}) (void)vobdb::acl::associate(*s.vob, o, rm, true);
      mastered_here(s, vob_object);
    }
    for (db_dbid_t o : {rm, p, vob_object}) permit(s, o, 0xFFFFFFFF);
    return {p, rm};
  }
  // hostA's VOB anew at level 8, replicated, with the local replica "here" and another,
  // "there".  Returns {here, there}.
  static std::pair<db_dbid_t, db_dbid_t> replicated_vob(Servers &s) {
    level_vob(s, 8, 0x40);
    return replicate(s);
  }
  // The caller's event record now.
  static vob_event_info_t now() { return objtest::child_record(); }
  static vobdb::RoleMap contents(Servers &s, db_dbid_t rolemap) {
    auto g = s.db.lock();
    auto it = s.vob->acl.rolemaps.find(rolemap);
    return it != s.vob->acl.rolemaps.end() ? it->second : vobdb::RoleMap{};
  }

  // A policy object with `slots`, written outside any transaction.
  static db_dbid_t policy_with(Servers &s, const std::string &name,
                               const std::vector<vobdb::PolicySlot> &slots) {
    const db_dbid_t p = seed(s, 43, name);
    auto g = s.db.lock();
    s.vob->acl.policies[p] = slots;
    mastered_here(s, p);
    return p;
  }
  // A role map of `policy` with `bindings`; its stored effective ACL is made with them.
  static db_dbid_t rolemap_with(Servers &s, const std::string &name, db_dbid_t policy,
                                const std::vector<vobdb::RoleBinding> &bindings) {
    const db_dbid_t rm = seed(s, 44, name);
    auto g = s.db.lock();
    bool fits = false;
    (void)vobdb::acl::set_rolemap(*s.vob, rm, policy, bindings, &fits, true);
    mastered_here(s, rm);
    return rm;
  }
  // Objects seeded after replicate() are mastered by the local replica (the lock held).
  static void mastered_here(Servers &s, db_dbid_t obj) {
    if (const db_dbid_t *here = s.vob->wk(21); here != nullptr)
      s.vob->modify(obj, [here](vobdb::Object &o) { o.master = *here; }, true);
  }
  // `count` objects of `mtype` protected by `rolemap`.
  static std::vector<db_dbid_t> protect(Servers &s, db_dbid_t rolemap, int count,
                                        vob_mtype_t mtype = 5) {
    std::vector<db_dbid_t> out;
    for (int i = 0; i < count; ++i) out.push_back(seed(s, mtype));
    auto g = s.db.lock();
    for (db_dbid_t o : out) (void)vobdb::acl::associate(*s.vob, o, rolemap, true);
    return out;
  }
};

}  // namespace rolemaptest

#endif
