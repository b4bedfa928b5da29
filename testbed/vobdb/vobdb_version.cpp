// The stand-in's element, branch and version procedures: the version tree read a fact at a
// time or in batches over server cursors, and grown by sprouting branches and adding versions.
// Reads answer 8 for a dbid that is not of the kind asked; writes need a write transaction.
// Checkouts are the whole-VOB queries' rows (model_vobq.h); pool lists are the elements'.
#include <algorithm>
#include <functional>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kMtypeBranch;
using vobdb::kMtypeElement;
using vobdb::kMtypeDirElement;
using vobdb::kMtypeVersion;

// A version here is any of the three version kinds (directory, derived-object and file
// versions): each has its element.
const vobdb::Object *of_kind(const vobdb::Vob *vob, db_dbid_t dbid, vob_mtype_t mtype) {
  const vobdb::Object *o = vob != nullptr ? vob->find(dbid) : nullptr;
  if (o == nullptr) return nullptr;
  const bool version = mtype == kMtypeVersion && (o->mtype == 3 || o->mtype == 6);
  // A directory element answers the element facts (its main branch) as a file element does.
  const bool element = mtype == kMtypeElement && o->mtype == kMtypeDirElement;
  return o->mtype == mtype || version || element ? o : nullptr;
}

// The branches sprouted from the versions of `branch`, in dbid order.
std::vector<db_dbid_t> sub_branches(const vobdb::Vob *vob, db_dbid_t branch) {
  std::vector<db_dbid_t> out;
  for (const auto &[id, o] : vob->objects()) {
    if (o.mtype != kMtypeBranch || o.parent == 0) continue;
    const vobdb::Object *at = vob->find(o.parent);
    if (at != nullptr && at->branch == branch) out.push_back(id);
  }
  return out;
}

// An element's main branch: the one it was given, else its branch that sprouts from no
// version.
db_dbid_t main_branch(const vobdb::Vob *vob, const vobdb::Object &element) {
  if (element.branch != 0 && vob->find(element.branch) != nullptr) return element.branch;
  for (const auto &[id, o] : vob->objects())
    if (o.mtype == kMtypeBranch && o.element == element.dbid && o.parent == 0) return id;
  return 0;
}

}  // namespace

void Vobdb::add_version() {
  // One batch of a scan whose keys `keys` gives when it starts; `valid` checks the starting
  // object (8 otherwise) only when a scan starts.
  auto scan = [this](const auto &over, auto &back, auto &array, Arena &arena,
                     const std::function<bool(const vobdb::Vob *)> &valid,
                     const std::function<std::vector<db_dbid_t>(const vobdb::Vob *)> &keys) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (cursor == 0 && !valid(vob)) {
      back.status = 8;
      return;
    }
    const std::vector<db_dbid_t> batch =
        model_.next_batch(vob, &cursor, over.maximum, [vob, &keys] { return keys(vob); });
    back.status = 0;
    back.count = arena.make(int32_t(batch.size()));
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    array.first = uint32_t(batch.size());
    array.second = batch.empty() ? nullptr : arena.array(batch);
  };
  struct Array {
    uint32_t first = 0;
    db_dbid_t *second = nullptr;
  };

  // 34: a branch's versions in order.
  handle<34>([scan](const auto &over, auto &back, Arena &arena) {
    Array a;
    const db_dbid_t branch = over.branch;
    scan(over, back, a, arena,
         [branch](const vobdb::Vob *v) { return of_kind(v, branch, kMtypeBranch) != nullptr; },
         [branch](const vobdb::Vob *v) {
           const vobdb::Object *b = v->find(branch);
           return b != nullptr ? b->children : std::vector<db_dbid_t>{};
         });
    back.vers.vers_len = a.first;
    back.vers.vers_val = a.second;
  });
  // 28: the branches that sprout from a branch's versions.
  handle<28>([scan](const auto &over, auto &back, Arena &arena) {
    Array a;
    const db_dbid_t branch = over.branch;
    scan(over, back, a, arena,
         [branch](const vobdb::Vob *v) { return of_kind(v, branch, kMtypeBranch) != nullptr; },
         [branch](const vobdb::Vob *v) { return sub_branches(v, branch); });
    back.branches.branches_len = a.first;
    back.branches.branches_val = a.second;
  });
  // 35: the branches that sprout from a version.
  handle<35>([scan](const auto &over, auto &back, Arena &arena) {
    Array a;
    const db_dbid_t version = over.version;
    scan(over, back, a, arena,
         [version](const vobdb::Vob *v) { return of_kind(v, version, kMtypeVersion) != nullptr; },
         [version](const vobdb::Vob *v) {
           std::vector<db_dbid_t> out;
           for (const auto &[id, o] : v->objects())
             if (o.mtype == kMtypeBranch && o.parent == version) out.push_back(id);
           return out;
         });
    back.branches.branches_len = a.first;
    back.branches.branches_val = a.second;
  });
  // 30: the branches of a branch type, of one element or (element 0) of all.
  handle<30>([scan](const auto &over, auto &back, Arena &arena) {
    Array a;
    const db_dbid_t element = over.element, type = over.branch_type;
    scan(over, back, a, arena,
         [element](const vobdb::Vob *v) {
           return element == 0 || of_kind(v, element, kMtypeElement) != nullptr;
         },
         [element, type](const vobdb::Vob *v) {
           std::vector<db_dbid_t> out;
           for (const auto &[id, o] : v->objects())
             if (o.mtype == kMtypeBranch && o.type == type && (element == 0 || o.element == element))
               out.push_back(id);
           return out;
         });
    back.branches.branches_len = a.first;
    back.branches.branches_val = a.second;
  });
  // 137: the objects of a type.
  handle<137>([scan](const auto &over, auto &back, Arena &arena) {
    Array a;
    const db_dbid_t type = over.type;
    scan(over, back, a, arena, [type](const vobdb::Vob *v) { return v->find(type) != nullptr; },
         [type](const vobdb::Vob *v) {
           std::vector<db_dbid_t> out;
           for (const auto &[id, o] : v->objects())
             if (o.type == type) out.push_back(id);
           return out;
         });
    back.objects.objects_len = a.first;
    back.objects.objects_val = a.second;
  });

  // Facts of one branch or version.
  auto fact = [this](db_db_h_t h, db_dbid_t dbid, vob_mtype_t mtype, auto fill) {
    vobdb::Vob *vob = vob_of(h);
    if (vob == nullptr) return 2;
    const vobdb::Object *o = of_kind(vob, dbid, mtype);
    if (o == nullptr) return 8;
    return fill(*vob, *o);
  };
  handle<32>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &, const vobdb::Object &b) {
                         back.element = arena.make(b.element);
                         return 0;
                       });
  });
  handle<29>([fact](const auto &over, auto &back, Arena &arena) {
    const db_dbid_t type = over.branch_type;
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &v, const vobdb::Object &b) {
                         for (db_dbid_t id : sub_branches(&v, b.dbid)) {
                           if (v.find(id)->type != type) continue;
                           back.sub_branch = arena.make(id);
                           return 0;
                         }
                         return 2;
                       });
  });
  handle<33>([fact](const auto &over, auto &back, Arena &arena) {
    const uint32_t number = over.ver_num;
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &v, const vobdb::Object &b) {
                         for (db_dbid_t id : b.children) {
                           if (v.find(id) == nullptr || v.find(id)->number != number) continue;
                           back.version = arena.make(id);
                           return 0;
                         }
                         return 2;
                       });
  });
  // 36: the branch's last version, or its last one made at or before the as-of time.
  handle<36>([fact](const auto &over, auto &back, Arena &arena) {
    const bool as_of = over.as_of != nullptr;
    const tbs_timeval_t when = as_of ? *over.as_of : tbs_timeval_t{};
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &v, const vobdb::Object &b) {
                         for (auto it = b.children.rbegin(); it != b.children.rend(); ++it) {
                           const vobdb::Object *ver = v.find(*it);
                           if (ver == nullptr) continue;
                           if (as_of && (ver->created.tv_sec > when.tv_sec ||
                                         (ver->created.tv_sec == when.tv_sec &&
                                          ver->created.tv_usec > when.tv_usec)))
                             continue;
                           back.version = arena.make(*it);
                           return 0;
                         }
                         return 2;
                       });
  });
  handle<37>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &v, const vobdb::Object &b) {
                         uint32_t next = 0;
                         for (db_dbid_t id : b.children)
                           if (const vobdb::Object *ver = v.find(id))
                             next = std::max(next, ver->number + 1);
                         back.next_ver_num = arena.make(next);
                         return 0;
                       });
  });
  // 42: the version a branch sprouts from (null for a main branch).
  handle<42>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.branch, kMtypeBranch,
                       [&](const vobdb::Vob &, const vobdb::Object &b) {
                         back.version = arena.make(b.parent);
                         return 0;
                       });
  });
  handle<38>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.version, kMtypeVersion,
                       [&](const vobdb::Vob &, const vobdb::Object &v) {
                         back.ver_num = arena.make(v.number);
                         return 0;
                       });
  });
  handle<39>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.version, kMtypeVersion,
                       [&](const vobdb::Vob &, const vobdb::Object &v) {
                         back.branch = arena.make(v.branch);
                         return 0;
                       });
  });
  handle<40>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.version, kMtypeVersion,
                       [&](const vobdb::Vob &, const vobdb::Object &v) {
                         back.element = arena.make(v.element);
                         return 0;
                       });
  });
  // 140: the version before this one on its branch; for a branch's first version, the
  // version the branch sprouts from (none, 0, on the main branch's first); for a checked-out
  // version, its checkout's predecessor.  The flags are not kept.
  handle<140>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.version, kMtypeVersion,
                       [&](const vobdb::Vob &vob, const vobdb::Object &v) {
                         if (const auto row = vob.queries.ckout_rows.find(v.dbid);
                             row != vob.queries.ckout_rows.end()) {
                           back.pred = arena.make(row->second.base);
                           return 0;
                         }
                         const vobdb::Object *b = vob.find(v.branch);
                         if (b == nullptr) return 2;
                         auto at = std::find(b->children.begin(), b->children.end(), v.dbid);
                         db_dbid_t pred = 0;
                         if (at != b->children.end() && at != b->children.begin())
                           pred = *(at - 1);
                         else
                           pred = b->parent;
                         back.pred = arena.make(pred);
                         return 0;
                       });
  });
  handle<53>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.element, kMtypeElement,
                       [&](const vobdb::Vob &vob, const vobdb::Object &e) {
                         const db_dbid_t main = main_branch(&vob, e);
                         // An element whose branches are all deleted (on its way out) has
                         // none: 0.
                         if (main == 0 && e.branch == 0) return 2;
                         back.branch = arena.make(main);
                         return 0;
                       });
  });
  // 70: the checkout of a checked-out version (the version itself serves as its id); 2 for
  // a version that is not checked out.
  handle<70>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.version, kMtypeVersion,
                       [&](const vobdb::Vob &vob, const vobdb::Object &v) {
                         if (vob.queries.ckouts.count(v.dbid) == 0) return 2;
                         back.checkout = arena.make(v.dbid);
                         return 0;
                       });
  });
  // 330: a checkout's record: the checked-out version's branch and master, the view's uuid,
  // host and pathname, the checkout's row (model_vobq.h); 2 for a version not checked out.
  handle<330>([fact](const auto &over, auto &back, Arena &arena) {
    back.status = fact(over.handle, over.checkout, kMtypeVersion,
                       [&](const vobdb::Vob &vob, const vobdb::Object &v) {
                         const auto ck = vob.queries.ckouts.find(v.dbid);
                         if (ck == vob.queries.ckouts.end()) return 2;
                         vobdb::CkoutRow row;
                         if (auto r = vob.queries.ckout_rows.find(v.dbid);
                             r != vob.queries.ckout_rows.end())
                           row = r->second;
                         vobdb::ViewRow view;
                         if (auto w = vob.queries.views.find(ck->second);
                             w != vob.queries.views.end())
                           view = w->second;
                         back.version = arena.make(v.dbid);
                         back.branch = arena.make(v.branch);
                         back.view = arena.make(ck->second);
                         back.reserved = arena.make(tbs_boolean_t(row.reserved ? 1 : 0));
                         back.ver_num = arena.make(row.base_number);
                         back.base = arena.make(row.base);
                         back.flags = arena.make(row.flags);
                         back.master = arena.make(v.master);
                         back.view_uuid = arena.make(view.uuid);
                         back.host_size = over.host_size;
                         back.host = arena.text(view.host);
                         back.pname_size = over.pname_size;
                         back.pname = arena.text(view.pname);
                         return 0;
                       });
  });
  // 173: an element's pool list (file and directory elements), at most the maximum asked.
  handle<173>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *e = vob != nullptr ? vob->find(over.element) : nullptr;
    if (e == nullptr || (e->mtype != kMtypeElement && e->mtype != kMtypeDirElement)) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const size_t n = std::min(e->pools.size(), size_t(std::max(over.maximum, 0)));
    const std::vector<db_dbid_t> pools(e->pools.begin(), e->pools.begin() + long(n));
    back.status = 0;
    back.count = arena.make(int32_t(n));
    back.maximum = over.maximum;
    back.pools.pools_len = uint32_t(n);
    back.pools.pools_val = pools.empty() ? nullptr : arena.array(pools);
  });
  // Writes.
  // 41: a branch sprouts from a version (of the branch's element).
  handle<41>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *v = of_kind(vob, over.version, kMtypeVersion);
    if (vob == nullptr || v == nullptr || of_kind(vob, over.branch, kMtypeBranch) == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t at = v->dbid, element = v->element;
    back.status = vob->modify(over.branch, [at, element](vobdb::Object &b) {
      b.parent = at;
      b.element = element;
    });
  });
  // 52: an element's main branch (a file or a directory element).
  handle<52>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr ||
        (of_kind(vob, over.element, kMtypeElement) == nullptr &&
         of_kind(vob, over.element, kMtypeDirElement) == nullptr) ||
        of_kind(vob, over.branch, kMtypeBranch) == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t element = over.element, branch = over.branch;
    back.status = vob->modify(branch, [element](vobdb::Object &b) {
      b.element = element;
      b.parent = 0;
    });
    if (back.status == 0)
      back.status = vob->modify(element, [branch](vobdb::Object &e) { e.branch = branch; });
  });
  handle<199>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (of_kind(vob, over.version, kMtypeVersion) == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const uint32_t number = over.ver_num;
    back.status = vob->modify(over.version, [number](vobdb::Object &v) { v.number = number; });
  });
  // 238: a version object joins the end of a branch with its time, numbered after the last.
  handle<238>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *b = of_kind(vob, over.branch, kMtypeBranch);
    const vobdb::Object *v = of_kind(vob, over.version, kMtypeVersion);
    if (b == nullptr || v == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    uint32_t number = 0;
    for (db_dbid_t id : b->children)
      if (const vobdb::Object *o = vob->find(id)) number = std::max(number, o->number + 1);
    const db_dbid_t branch = b->dbid, version = v->dbid, element = b->element;
    const tbs_timeval_t when = over.time != nullptr ? *over.time : tbs_timeval_t{};
    back.status = vob->modify(version, [=](vobdb::Object &o) {
      o.branch = branch;
      o.element = element;
      o.number = number;
      o.created = when;
    });
    if (back.status == 0)
      back.status = vob->modify(branch, [version](vobdb::Object &o) { o.children.push_back(version); });
  });
}

}  // namespace testbed
