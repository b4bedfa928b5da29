// Test support of the access checks: hostA's VOB as the client VOB (objtest::ObjTest) and
// hostB's as its administrative VOB, tied by an "AdminVOB" hyperlink of the VOB objects.  The
// administrative VOB holds two global label types; the client VOB holds local copies of them
// with no, one, two like and two different "GlobalDefinition" hyperlinks.  Beside them: the
// caller's whole credentials, locks, well-known objects and a default role map whose policy
// grants Everyone a permission set on elements.
#ifndef QL_TESTS_VOB_ACCESS_ACC_FIXTURE_H
#define QL_TESTS_VOB_ACCESS_ACC_FIXTURE_H

#include <string>
#include <vector>

#include "hlink_fixture.h"
#include "ks/credutl.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobdb/model_lock.h"

namespace acctest {

using hlinktest::Arrow;
using hlinktest::FarVob;
using objtest::Servers;

inline constexpr vob_mtype_t kMtypeVob = 1;
inline constexpr vob_mtype_t kMtypeDirElem = 2;
inline constexpr vob_mtype_t kMtypeFileElem = 5;
inline constexpr vob_mtype_t kMtypeHlink = 10;
inline constexpr vob_mtype_t kMtypePool = 12;
inline constexpr vob_mtype_t kMtypeHltype = 16;
inline constexpr vob_mtype_t kMtypeReplicaType = 18;
inline constexpr vob_mtype_t kMtypeLbtype = 20;
inline constexpr vob_mtype_t kMtypeReplica = 24;
inline constexpr vob_mtype_t kMtypePolicy = 43;
inline constexpr vob_mtype_t kMtypeRolemap = 44;
inline constexpr uint32_t kFlagGlobal = 0x4000;
inline constexpr uint32_t kFlagLocalCopy = 0x8000;
inline constexpr uint32_t kVobFlagReplicated = 0x40;

// The caller's whole credentials for the life of a scope.
class Whole {
 public:
  Whole() { ok_ = credutl_get_whole_credentials(&w_) == 0; }
  ~Whole() {
    if (ok_) credutl_free_whole_credentials(&w_);
  }
  Whole(const Whole &) = delete;
  Whole &operator=(const Whole &) = delete;
  bool ok() const { return ok_; }
  const credutl_whole_credentials_t *get() const { return &w_; }
  credutl_sid_credentials_t sids() const {
    credutl_sid_credentials_t s{};
    credutl_init_sid_credentials(&w_.usid, &w_.gsid, w_.ngroups, w_.groups, &s);
    return s;
  }

 private:
  credutl_whole_credentials_t w_{};
  bool ok_ = false;
};

// The global types and their local copies (dbids of their own VOBs).
struct Globals {
  db_dbid_t g1 = 0, g2 = 0;               // global label types "G1", "G2" in the admin VOB
  db_dbid_t none = 0, one = 0, like = 0;  // local copies: no link, one link, two to G1
  db_dbid_t diff = 0;                     // two links, to G1 and G2
  db_dbid_t ordinary = 0;                 // a label type that is no copy
};

class AccTest : public hlinktest::HlinkTest {
 protected:
  // A lock record excepting `excepted`.
  static void lock(Servers &s, db_dbid_t obj, std::vector<std::string> excepted = {},
                   bool obsolete = false) {
    auto g = s.db.lock();
    vobdb::ObjLock l;
    l.excepted = std::move(excepted);
    l.obsolete = obsolete;
    s.vob->locks[obj] = l;
  }
  static void lock(FarVob &f, db_dbid_t obj) {
    auto g = f.db.lock();
    f.vob->locks[obj] = vobdb::ObjLock{};
  }
  static void unlock(FarVob &f, db_dbid_t obj) {
    auto g = f.db.lock();
    f.vob->locks.erase(obj);
  }

  // Every field of a seeded object as given.
  static db_dbid_t put(Servers &s, const vobdb::Object &o) {
    auto g = s.db.lock();
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }

  // The administrative VOB on hostB, the AdminVOB hyperlink to it and the global types with
  // their local copies in hostA's VOB.  `h` is hostA's registered handle.
  bool globals(Servers &s, FarVob &far, vobh_t h, Globals &g) {
    if (h == nullptr || !start_far(far)) return false;
    const db_dbid_t admin_type = object(s.db, s.vob, kMtypeHltype, vobtest::oid(610), "AdminVOB");
    wk(s.db, s.vob, 35, admin_type);
    const db_dbid_t gdef_type =
        object(s.db, s.vob, kMtypeHltype, vobtest::oid(611), "GlobalDefinition");
    wk(s.db, s.vob, 24, gdef_type);
    Arrow admin;
    admin.hlink_vob = s.vob_oid;
    admin.hlink = vobtest::oid(620);
    admin.from_vob = s.vob_oid;
    admin.from_obj = s.vob_oid;
    admin.to_vob = far.oid;
    admin.to_obj = far.oid;
    admin.type = admin_type;
    arrow(s.db, s.vob, 6200, admin, s.vob->vob_object(), true);

    const tbs_oid_t g1_oid = vobtest::oid(631), g2_oid = vobtest::oid(632);
    g.g1 = global(far, g1_oid, "G1");
    g.g2 = global(far, g2_oid, "G2");
    g.none = object(s.db, s.vob, kMtypeLbtype, vobtest::oid(641), "NONE");
    g.one = object(s.db, s.vob, kMtypeLbtype, vobtest::oid(642), "G1");
    g.like = object(s.db, s.vob, kMtypeLbtype, vobtest::oid(643), "LIKE");
    g.diff = object(s.db, s.vob, kMtypeLbtype, vobtest::oid(644), "DIFF");
    g.ordinary = object(s.db, s.vob, kMtypeLbtype, vobtest::oid(645), "REL");
    for (db_dbid_t copy : {g.none, g.one, g.like, g.diff}) local_copy(s, copy);
    int n = 0;
    link(s, far, g.one, vobtest::oid(642), g1_oid, ++n);
    link(s, far, g.like, vobtest::oid(643), g1_oid, ++n);
    link(s, far, g.like, vobtest::oid(643), g1_oid, ++n);
    link(s, far, g.diff, vobtest::oid(644), g1_oid, ++n);
    link(s, far, g.diff, vobtest::oid(644), g2_oid, ++n);
    return true;
  }

  // The default role map (well-known object 81) with a policy whose element ACL grants
  // Everyone `perms`; its dbid.
  static db_dbid_t default_rolemap(Servers &s, tbs_acl_permission_set_t perms) {
    vobdb::Object p;
    p.mtype = kMtypePolicy;
    p.name = "DefaultPolicy";
    const db_dbid_t policy = put(s, p);
    vobdb::Object rm;
    rm.mtype = kMtypeRolemap;
    rm.name = "DefaultRolemap";
    rm.policy = policy;
    const db_dbid_t rolemap = put(s, rm);
    {
      auto g = s.db.lock();
      vobdb::PolicySlot slot;
      slot.mtype = kMtypeFileElem;
      vobdb::AclEntry everyone;
      everyone.id.kind = TBS_ACL_ID_KIND_EVERYONE;
      everyone.perms = perms;
      slot.acl.push_back(everyone);
      s.vob->acl.policies[policy].push_back(slot);
      s.vob->acl.rolemaps[rolemap].policy = policy;
    }
    set_wk(s, 81, rolemap);
    return rolemap;
  }

 private:
  static db_dbid_t global(FarVob &far, const tbs_oid_t &oid, const std::string &name) {
    const db_dbid_t id = object(far.db, far.vob, kMtypeLbtype, oid, name);
    auto g = far.db.lock();
    far.vob->modify(id, [](vobdb::Object &o) { o.flags |= kFlagGlobal; }, true);
    return id;
  }
  static void local_copy(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    s.vob->modify(id, [](vobdb::Object &o) { o.flags |= kFlagLocalCopy; }, true);
  }
  // A GlobalDefinition hyperlink `n` from the local copy to the global type.
  static void link(Servers &s, FarVob &far, db_dbid_t copy, const tbs_oid_t &copy_oid,
                   const tbs_oid_t &global_oid, int n) {
    Arrow a;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(650 + n);
    a.from_vob = s.vob_oid;
    a.from_obj = copy_oid;
    a.to_vob = far.oid;
    a.to_obj = global_oid;
    db_dbid_t gdef_type = 0;
    {
      auto g = s.db.lock();
      gdef_type = s.vob->find_name(kMtypeHltype, "GlobalDefinition")->dbid;
    }
    a.type = gdef_type;
    arrow(s.db, s.vob, db_dbid_t(6500 + n), a, copy, true);
  }
};

}  // namespace acctest

#endif
