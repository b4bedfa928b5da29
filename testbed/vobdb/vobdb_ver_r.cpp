// The stand-in's reads of versions: a version's source container (62); per version sent, its
// element (354), its element with the element's component root and the id confirming it
// (344), its branch's type (345), its element, branch and number (352); the label types on a
// version (95); the hyperlink arrows a version inherits (149); the objects linked to a task
// (462, feature level 7 up).
//
// The batch procedures answer every version sent, or at most the read lists' batch cap of
// them; 352 to 354 answer 12, as a server without them would, while withdrawn (ReadLists).  A
// dbid that is not a version answers 8 with nothing handled.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kMtypeVersion;
using vobdb::kUnsupported;

// Any of the three version kinds (file, directory and derived-object versions).
const vobdb::Object *version_of(const vobdb::Vob *vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob != nullptr ? vob->find(dbid) : nullptr;
  if (o == nullptr) return nullptr;
  return o->mtype == kMtypeVersion || o->mtype == 3 || o->mtype == 6 ? o : nullptr;
}

// The version before `v` on the version tree: the one before it on its branch, else the
// version its branch sprouts from (0 at the main branch's first).
db_dbid_t predecessor(const vobdb::Vob *vob, const vobdb::Object &v) {
  const vobdb::Object *b = vob->find(v.branch);
  if (b == nullptr) return 0;
  auto at = std::find(b->children.begin(), b->children.end(), v.dbid);
  if (at != b->children.end() && at != b->children.begin()) return *(at - 1);
  return b->parent;
}

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void Vobdb::add_ver_reads() {
  handle<62>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *v = version_of(vob, over.version);
    if (v == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    auto it = vob->ver_containers.find(v->dbid);
    if (it == vob->ver_containers.end()) {
      back.status = 2;  // the version holds no data of its own
      return;
    }
    back.status = 0;
    back.container = arena.make(it->second);
  });

  // The versions of a batch call that it handles, or the status that refuses the call.
  auto batch = [this](uint32_t proc, const auto &over, int32_t *status) {
    std::vector<const vobdb::Object *> out;
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || reads_.withdrawn.count(proc) != 0) {
      *status = vob == nullptr ? 2 : kUnsupported;
      return std::make_pair(vob, out);
    }
    // A server may handle fewer than sent (batch_cap); the client goes on behind them.
    size_t n = over.versions.versions_len;
    if (reads_.batch_cap > 0) n = std::min(n, size_t(reads_.batch_cap));
    for (size_t i = 0; i < n; ++i) {
      const vobdb::Object *v = version_of(vob, over.versions.versions_val[i]);
      if (v == nullptr) {
        *status = 8;
        return std::make_pair(vob, std::vector<const vobdb::Object *>{});
      }
      out.push_back(v);
    }
    *status = 0;
    return std::make_pair(vob, out);
  };
  // One result column: the picked fact of each handled version.
  auto column = [](Arena &arena, const vobdb::Vob *vob,
                   const std::vector<const vobdb::Object *> &handled, auto pick, auto &array,
                   auto len, auto val) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(array.*val)>>;
    std::vector<T> values;
    for (const vobdb::Object *v : handled) values.push_back(T(pick(*vob, *v)));
    array.*len = uint32_t(values.size());
    array.*val = values.empty() ? nullptr : arena.array(values);
  };
  auto counted = [](auto &back, Arena &arena, size_t n) {
    back.count = arena.make(int32_t(n));
    back.maximum = int32_t(n);
  };
  auto element = [](const vobdb::Vob &, const vobdb::Object &v) { return v.element; };

  handle<354>([=](const auto &over, auto &back, Arena &arena) {
    const auto [vob, handled] = batch(354, over, &back.status);
    if (back.status != 0) return;
    counted(back, arena, handled.size());
    column(arena, vob, handled, element, back.elements, &decltype(back.elements)::elements_len,
           &decltype(back.elements)::elements_val);
  });
  handle<345>([=](const auto &over, auto &back, Arena &arena) {
    const auto [vob, handled] = batch(345, over, &back.status);
    if (back.status != 0) return;
    counted(back, arena, handled.size());
    column(arena, vob, handled,
           [](const vobdb::Vob &vob, const vobdb::Object &v) {
             const vobdb::Object *b = vob.find(v.branch);
             return b != nullptr ? b->type : 0;
           },
           back.branch_types, &decltype(back.branch_types)::branch_types_len,
           &decltype(back.branch_types)::branch_types_val);
  });
  handle<344>([=](const auto &over, auto &back, Arena &arena) {
    const auto [vob, handled] = batch(344, over, &back.status);
    if (back.status != 0) return;
    counted(back, arena, handled.size());
    // The element's recorded component root and the id confirming it.
    struct Crde {
      db_dbid_t crde = 0, confirm = 0;
    };
    auto crde = [](const vobdb::Vob &vob, const vobdb::Object &v) {
      const vobdb::Object *e = vob.find(v.element);
      return e != nullptr ? Crde{e->crde, e->crde_confirm} : Crde{};
    };
    column(arena, vob, handled, element, back.elements, &decltype(back.elements)::elements_len,
           &decltype(back.elements)::elements_val);
    column(arena, vob, handled,
           [crde](const vobdb::Vob &vob, const vobdb::Object &v) { return crde(vob, v).crde; },
           back.seconds, &decltype(back.seconds)::seconds_len,
           &decltype(back.seconds)::seconds_val);
    column(arena, vob, handled,
           [crde](const vobdb::Vob &vob, const vobdb::Object &v) { return crde(vob, v).confirm; },
           back.thirds, &decltype(back.thirds)::thirds_len, &decltype(back.thirds)::thirds_val);
  });
  handle<352>([=](const auto &over, auto &back, Arena &arena) {
    const auto [vob, handled] = batch(352, over, &back.status);
    if (back.status != 0) return;
    counted(back, arena, handled.size());
    column(arena, vob, handled, element, back.firsts, &decltype(back.firsts)::firsts_len,
           &decltype(back.firsts)::firsts_val);
    column(arena, vob, handled, [](const vobdb::Vob &, const vobdb::Object &v) { return v.branch; },
           back.seconds, &decltype(back.seconds)::seconds_len,
           &decltype(back.seconds)::seconds_val);
    column(arena, vob, handled, [](const vobdb::Vob &, const vobdb::Object &v) { return v.number; },
           back.numbers, &decltype(back.numbers)::numbers_len,
           &decltype(back.numbers)::numbers_val);
  });

  // 95: the label types whose labels the version carries, in the label types' order.
  handle<95>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (vob == nullptr || (cursor == 0 && version_of(vob, over.version) == nullptr)) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t version = over.version;
    const std::vector<db_dbid_t> got = model_.next_batch(
        vob, &cursor, over.maximum, [vob, version] {
          std::vector<db_dbid_t> keys;
          for (const auto &[type, versions] : vob->types.labels)
            if (std::find(versions.begin(), versions.end(), version) != versions.end())
              keys.push_back(type);
          return keys;
        });
    put(back, back.label_types, arena, cursor, over.maximum, got, &decltype(back.label_types)::label_types_len,
        &decltype(back.label_types)::label_types_val);
  });

  // 149: the arrows of the type (0: any) arriving at the version and at each version before
  // it on its version-tree path, up to the ancestor (left out; none at all when the ancestor
  // is not on the path): the version carrying the arrow, the arrow's source, the hyperlink
  // and its ordering number, the arrow's place in the order of creation (1 the first).
  handle<149>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (vob == nullptr || (cursor == 0 && version_of(vob, over.version) == nullptr)) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t version = over.version, ancestor = over.second, type = over.hlink_type;
    const auto got = reads_.next<db_hlink_info_t>(&cursor, over.maximum, [&] {
      std::vector<db_dbid_t> path;
      bool reached = ancestor == 0;
      for (const vobdb::Object *at = version_of(vob, version); at != nullptr;
           at = version_of(vob, predecessor(vob, *at))) {
        if (at->dbid == ancestor) {
          reached = true;
          break;
        }
        path.push_back(at->dbid);
      }
      std::vector<db_hlink_info_t> out;
      if (!reached) return out;
      const auto arrows = hlinks_.by_vob.find(vob);
      if (arrows == hlinks_.by_vob.end()) return out;
      for (db_dbid_t on : path) {
        const vobdb::Object *carrier = vob->find(on);
        int32_t order = 0;
        for (const auto &[handle, a] : arrows->second) {
          ++order;
          if ((type != 0 && a.type != type) || !same(a.to_obj, carrier->oid)) continue;
          const vobdb::Object *from = vob->find_oid(a.from_obj);
          db_hlink_info_t e;
          memset(&e, 0, sizeof e);
          e.first = uint32_t(on);
          e.second = from != nullptr ? uint32_t(from->dbid) : 0;
          e.oid = a.hlink;
          e.last = order;
          out.push_back(e);
        }
      }
      return out;
    });
    put(back, back.hlinks, arena, cursor, over.maximum, got, &decltype(back.hlinks)::hlinks_len,
        &decltype(back.hlinks)::hlinks_val);
  });

  // 462: the objects whose task links name the task (by dbid when one is given, else by
  // name), in dbid order; 12 below feature level 7.
  handle<462>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || vob->feature_level() < 7 || over.task == nullptr) {
      back.status = vob == nullptr || over.task == nullptr ? 2 : kUnsupported;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const db_dbid_t task = over.task->dbid;
    const std::string name = over.task->name != nullptr ? over.task->name : "";
    const auto got = reads_.next<db_dbid_t>(&cursor, over.maximum, [&] {
      std::vector<db_dbid_t> out;
      for (const auto &[obj, tasks] : reads_.tasks)
        for (const auto &t : tasks)
          if (task != 0 ? t.dbid == task : t.name == name) {
            out.push_back(obj);
            break;
          }
      return out;
    });
    put(back, back.objects, arena, cursor, over.maximum, got, &decltype(back.objects)::objects_len,
        &decltype(back.objects)::objects_val);
  });
}

}  // namespace testbed
