// States a VOB in the stand-in's model in a few lines: types, elements with their main branch
// and versions, further branches, objects with any field, replicas, epoch rows, oplog entries,
// events, locks, access rules that grant, directory trees with a VOB's root and lost+found,
// symbolic links, evil-twin settings and component root directories; and inspects them and
// the digest.  Everything is
// written outside any transaction.
//
//   vobdb::Fixture f(db.model().add_vob("/vobs/a"));
//   auto e = f.element("foo.c", 3);                 // versions 0, 1 and 2 on main
//   db_dbid_t dev = f.branch(e.versions[1], "dev");  // a branch of type "dev" at version 1
//   f.version(dev);
#ifndef QL_TESTBED_VOBDB_FIXTURE_H
#define QL_TESTBED_VOBDB_FIXTURE_H

#include <string>
#include <vector>

#include "tbs/vob_xdr_mastership.h"

#include "testbed/vobdb/model.h"

namespace vobdb {

class Fixture {
 public:
  explicit Fixture(Vob &vob) : vob_(vob) {}

  struct Element {
    db_dbid_t element = 0;
    db_dbid_t main = 0;
    std::vector<db_dbid_t> versions;  // on the main branch, version 0 first
  };

  // A type object of `mtype` named `name` (found again when it exists).
  db_dbid_t type(vob_mtype_t mtype, const std::string &name) {
    if (const Object *o = vob_.find_name(mtype, name)) return o->dbid;
    Object t;
    t.mtype = mtype;
    t.name = name;
    db_dbid_t id = 0;
    vob_.create(t, &id, true);
    return id;
  }

  // An element of type "file" with its branch "main" and `versions` versions on it.
  Element element(const std::string &name, int versions = 1) {
    return make_element(kMtypeElement, "file", name, versions);
  }
  // A file element of type `type_name` whose data belongs in source pool `pool`.
  Element element_in_pool(const std::string &name, int versions, const std::string &type_name,
                          db_dbid_t pool) {
    return make_element(kMtypeElement, type_name, name, versions, pool);
  }

  // A branch of type `type_name` sprouting from `at` (a version).
  db_dbid_t branch(db_dbid_t at, const std::string &type_name) {
    const Object *v = vob_.find(at);
    return make_branch(v != nullptr ? v->element : 0, at, type_name);
  }

  // A new version at the end of `branch`.
  db_dbid_t version(db_dbid_t branch) {
    db_dbid_t id = 0;
    vob_.add_version(branch, &id, true);
    return id;
  }

  // A checkout of `branch` in the view object `view` as the checkout procedure leaves it: its
  // placeholder version belongs to the branch, which lists it among its versions only once it
  // is checked in.
  db_dbid_t checkout(db_dbid_t branch, db_dbid_t view) {
    const Object *b = vob_.find(branch);
    Object v;
    v.mtype = kMtypeVersion;
    v.branch = branch;
    v.element = b != nullptr ? b->element : 0;
    const db_dbid_t id = object(v);
    vob_.queries.ckouts[id] = view;
    return id;
  }

  // --- Seeding and inspecting the write side's rows (objects with any field, replicas, epoch
  // rows, oplog entries, events, locks, settings through vob()) ---
  Vob &vob() { return vob_; }
  // An object as given (its dbid is the model's).
  db_dbid_t object(const Object &o) {
    db_dbid_t id = 0;
    vob_.create(o, &id, true);
    return id;
  }
  // A bare object of `mtype`, nameless.
  db_dbid_t object(vob_mtype_t mtype) {
    Object o;
    o.mtype = mtype;
    return object(o);
  }
  // A replica object named `name` with its flags word; `local` makes it the database's own.
  db_dbid_t replica(const std::string &name, uint32_t flags = 0, bool local = false) {
    Object r;
    r.mtype = kMtypeReplica;
    r.name = name;
    r.flags = flags;
    const db_dbid_t id = object(r);
    vob_.replicas().push_back(id);
    if (local) vob_.local_replica = id;
    return id;
  }
  // Entry `of` = `id` in the epoch row of `replica`.
  void epoch(db_dbid_t replica, db_dbid_t of, uint32_t id) { vob_.epoch_rows[replica][of] = id; }
  // An oplog entry appended under the append rules; its order.
  uint32_t oplog(const OplogEntry &e) {
    uint32_t order = 0;
    vob_.append_oplog(e, &order, true);
    return order;
  }
  // An event of `object` (current form unless `legacy`); its dbid.
  db_dbid_t event(db_dbid_t object, int32_t kind, const std::string &comment = "",
                  bool legacy = false) {
    Event e;
    e.object = object;
    e.kind = kind;
    e.comment = comment;
    e.legacy = legacy;
    db_dbid_t id = 0;
    vob_.add_event(e, &id, true);
    return id;
  }
  void lock(db_dbid_t object, const ObjLock &lock) { vob_.locks[object] = lock; }
  void parent_dir(db_dbid_t object, db_dbid_t dir_version) {
    vob_.parent_dirs[object].push_back(dir_version);
  }
  // --- Directory trees (model_nsdir.h) ---
  // A directory element (meta-type 2) of type "directory" with its branch "main" and
  // `versions` directory versions (meta-type 3) on it, version 0 first.
  Element dir_element(const std::string &name, int versions = 1) {
    return make_element(kMtypeDirElement, "directory", name, versions);
  }
  // A new directory version at the end of `branch`.
  db_dbid_t dir_version(db_dbid_t branch) {
    const db_dbid_t v = version(branch);
    (void)vob_.modify(v, [](Object &x) { x.mtype = kMtypeDirVersion; }, true);
    return v;
  }
  // An entry `name` naming `object` in `dir_version`, at the version's next position key.
  void entry(db_dbid_t dir_version, const std::string &name, db_dbid_t object) {
    DirVersion &d = vob_.nsdir.dirs[dir_version];
    d.entries[d.next_key++] = {name, object};
  }
  // The object `name` catalogs in `dir_version`, 0 for none; the names in key order.
  db_dbid_t lookup(db_dbid_t dir_version, const std::string &name) const {
    return vob_.nsdir.lookup(dir_version, name);
  }
  std::vector<std::string> names(db_dbid_t dir_version) const {
    std::vector<std::string> out;
    auto d = vob_.nsdir.dirs.find(dir_version);
    if (d != vob_.nsdir.dirs.end())
      for (const auto &[key, e] : d->second.entries) out.push_back(e.name);
    return out;
  }
  // The VOB's root directory element (well-known object 2) with `versions` versions, and
  // lost+found (well-known object 17, one version) cataloged as "lost+found" in each of them.
  struct Root {
    Element root;
    Element lost_found;
  };
  Root vob_root(int versions = 1) {
    Root r;
    r.root = dir_element(".", versions);
    r.lost_found = dir_element("lost+found");
    for (db_dbid_t v : r.root.versions) entry(v, "lost+found", r.lost_found.element);
    wk(kWkRootDir, r.root.element);
    wk(kWkLostFound, r.lost_found.element);
    return r;
  }
  // A symbolic link (meta-type 7) holding `text`, with mode 0777, link count 1 and the text's
  // length as its size, mastered by the database's own replica.
  db_dbid_t slink(const std::string &text) {
    Object o;
    o.mtype = kMtypeSlink;
    o.master = vob_.local_replica;
    o.fstat.mode = 0777;
    o.fstat.nlink = 1;
    o.fstat.size = int64_t(text.size());
    const db_dbid_t id = object(o);
    vob_.nsdir.slink_texts[id] = text;
    return id;
  }
  // The VOB's evil-twin setting.
  void evil_twin(vob_evil_twin_enforcement_t level, bool case_sensitive = false) {
    vob_.evil_twin = vob_evil_twin_info_t{level, case_sensitive ? 1 : 0};
  }
  // An element's recorded component root directory element (`confirm` 0: a valid record, the
  // confirming id the same; otherwise that id, which makes the record invalid when it
  // differs).
  void crde(db_dbid_t element, db_dbid_t root_dir, db_dbid_t confirm = 0) {
    (void)vob_.modify(element, [root_dir, confirm](Object &x) {
      x.crde = root_dir;
      x.crde_confirm = confirm != 0 ? confirm : root_dir;
    }, true);
  }
  // Well-known object `number` names `dbid` (written outside any transaction).
  void wk(uint32_t number, db_dbid_t dbid) {
    (void)vob_.start_trans(2, 1);
    (void)vob_.set_wk(number, dbid);
    (void)vob_.end_trans();
  }

  // --- Access: the server grants only what its rule grants (model_acl.h) ---
  // Everyone holds `perms` on the objects of the ACL kinds `kinds` (1 the VOB object, 5
  // elements and their versions, 43 policies, 44 role maps) that `rolemap` governs: the role
  // map implements a new policy `policy_name` whose slots give them so.  The policy's dbid.
  db_dbid_t grant_everyone(db_dbid_t rolemap, tbs_acl_permission_set_t perms,
                           const std::vector<vob_mtype_t> &kinds,
                           const std::string &policy_name = "grant") {
    Object p;
    p.mtype = kMtypePolicy;
    p.name = policy_name;
    db_dbid_t policy = 0;
    vob_.create(p, &policy, true);
    std::vector<PolicySlot> slots;
    for (vob_mtype_t kind : kinds) {
      AclEntry everyone;
      everyone.id.kind = TBS_ACL_ID_KIND_EVERYONE;
      everyone.perms = perms;
      slots.push_back({kind, true, {everyone}});
    }
    bool fits = false;
    (void)acl::set_policy(vob_, policy, slots, &fits, nullptr, true);
    (void)acl::set_rolemap(vob_, rolemap, policy, {}, &fits, true);
    return policy;
  }
  // The same through a new role map `name` made the default one (well-known object 81), which
  // governs every protected object without a role map of its own, itself included.  The role
  // map's dbid.
  db_dbid_t default_grant(tbs_acl_permission_set_t perms, const std::vector<vob_mtype_t> &kinds,
                          const std::string &name = "grant") {
    Object r;
    r.mtype = kMtypeRolemap;
    r.name = name;
    db_dbid_t rolemap = 0;
    vob_.create(r, &rolemap, true);
    grant_everyone(rolemap, perms, kinds, name);
    (void)vob_.start_trans(2, 1);
    (void)vob_.set_wk(acl::kWkDefaultRolemap, rolemap);
    (void)vob_.end_trans();
    return rolemap;
  }

  // Inspection.
  const Object *get(db_dbid_t dbid) const { return vob_.find(dbid); }
  std::vector<Event> events_of(db_dbid_t object) const {
    std::vector<Event> out;
    for (const auto &[id, e] : vob_.events)
      if (e.object == object) out.push_back(e);
    return out;
  }
  uint64_t digest() const { return vob_.digest(); }

 private:
  Vob &vob_;

  // An element of `mtype` and type `type_name` with its main branch and versions (directory
  // versions for a directory element).
  Element make_element(vob_mtype_t mtype, const std::string &type_name, const std::string &name,
                       int versions, db_dbid_t pool = 0) {
    Element e;
    Object o;
    o.mtype = mtype;
    o.name = name;
    o.pool = pool;
    if (pool != 0) o.pools = {0, pool};
    o.type = type(kMtypeElementType, type_name);
    vob_.create(o, &e.element, true);
    e.main = make_branch(e.element, 0, "main");
    for (int i = 0; i < versions; ++i)
      e.versions.push_back(mtype == kMtypeDirElement ? dir_version(e.main) : version(e.main));
    return e;
  }

  db_dbid_t make_branch(db_dbid_t element, db_dbid_t parent, const std::string &type_name) {
    Object b;
    b.mtype = kMtypeBranch;
    b.name = type_name;
    b.type = type(kMtypeBranchType, type_name);
    b.element = element;
    b.parent = parent;
    db_dbid_t id = 0;
    vob_.create(b, &id, true);
    return id;
  }
};

}  // namespace vobdb

#endif
