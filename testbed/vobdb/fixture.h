// States a VOB in the stand-in's model in a few lines: types, elements with their main branch
// and versions, further branches.  Everything is written outside any transaction.
//
//   vobdb::Fixture f(db.model().add_vob("/vobs/a"));
//   auto e = f.element("foo.c", 3);                 // versions 0, 1 and 2 on main
//   db_dbid_t dev = f.branch(e.versions[1], "dev");  // a branch of type "dev" at version 1
//   f.version(dev);
#ifndef QL_TESTBED_VOBDB_FIXTURE_H
#define QL_TESTBED_VOBDB_FIXTURE_H

#include <string>
#include <vector>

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
    Element e;
    Object o;
    o.mtype = kMtypeElement;
    o.name = name;
    o.type = type(kMtypeElementType, "file");
    vob_.create(o, &e.element, true);
    e.main = make_branch(e.element, 0, "main");
    for (int i = 0; i < versions; ++i) e.versions.push_back(version(e.main));
    return e;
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

 private:
  Vob &vob_;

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
