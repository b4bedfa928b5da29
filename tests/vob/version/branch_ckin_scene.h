// Test support of checkins against hostA's database stand-in with one source pool (the
// type-manager fixture): an element whose versions hold data in containers of the pool, and the
// checkout of its main branch by one view.
#ifndef QL_TESTS_VOB_VERSION_BRANCH_CKIN_SCENE_H
#define QL_TESTS_VOB_VERSION_BRANCH_CKIN_SCENE_H

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "vob/object/obj.h"
#include "vob/session/pool.h"

namespace ckinscene {

using tsoptest::Env;

inline constexpr vob_mtype_t kMtypeEltype = 13;
inline constexpr vob_mtype_t kMtypeVersion = 8;
inline constexpr vob_mtype_t kMtypeDirVersion = 3;
inline constexpr vob_mtype_t kMtypeHltype = 16;
inline constexpr vob_mtype_t kMtypePool = 12;
inline constexpr uint32_t kWkMerge = 13;
inline constexpr uint32_t kWkTextFile = 8;
inline constexpr int32_t kFileElem = 5;
inline constexpr int32_t kDirElem = 2;
inline constexpr db_dbid_t kView = 900;
inline constexpr char kViewPname[] = "/vws/v.vws";

// An element with `versions` versions on main and the view's checkout of main after the last
// one.  A file element's versions each hold "data N\n" in container "cN" of the pool.
struct Scene {
  db_dbid_t element = 0, main = 0, eltype = 0, ckout = 0, cpool = 0;
  std::vector<db_dbid_t> vers;
  tbs_uuid_t view{};
};

struct Options {
  bool dir = false;
  int versions = 1;
  bool text = false;
  bool reserved = true;
  bool pred_deleted = false;
  int tag = 0;  // tells apart the elements of one VOB
};

// Seeds `vob` (whose lock the caller holds); `put` writes a container of `pool`.
inline Scene seed_scene(vobdb::Vob &vob, tbs_dbid_t pool, const Options &o,
                        const std::function<void(const std::string &, const std::string &)> &put) {
  Scene sc;
  sc.view = vobtest::uuid(60);
  vobdb::Fixture f(vob);
  const std::string tag = std::to_string(o.tag);
  const auto el = o.dir ? f.dir_element("d" + tag, o.versions)
                        : f.element("foo" + tag + ".c", o.versions);
  sc.element = el.element;
  sc.main = el.main;
  sc.vers = el.versions;
  const tbs_dbid_t text_file = f.type(kMtypeEltype, "text_file");
  if (o.text) {
    vob.start_trans(2, 1);
    vob.set_wk(kWkTextFile, text_file);
    vob.end_trans();
  }
  vobdb::Object type;
  type.mtype = kMtypeEltype;
  type.name = (o.dir ? "dtype" : "t_tm") + tag;
  type.type_word = o.dir ? kDirElem : kFileElem;
  type.manager = o.dir ? "" : "tm";
  if (o.text) type.supertype = text_file;
  sc.eltype = f.object(type);
  vobdb::Object cpool;
  cpool.mtype = kMtypePool;
  cpool.name = "cdft";
  cpool.pool_kind = 3;
  const tbs_dbid_t cleartext = f.object(cpool);
  sc.cpool = cleartext;
  const tbs_dbid_t eltype = sc.eltype;
  vob.modify(sc.element, [&](vobdb::Object &x) {
    x.type = eltype;
    x.pool = pool;
    x.pools = {0, pool, 0, cleartext};
  }, true);
  if (!o.dir) {
    for (size_t i = 0; i < sc.vers.size(); ++i) {
      const db_dbid_t c = 9000 + 10 * db_dbid_t(o.tag) + db_dbid_t(i);
      const std::string name = "c" + tag + "_" + std::to_string(i);
      vob.containers[c] = name;
      vob.ver_containers[sc.vers[i]] = c;
      put(name, "data " + std::to_string(i) + "\n");
    }
  }
  vob.queries.views[kView] = {sc.view, "hostA", kViewPname};
  // The merge arrows' hyperlink type, predefined "Merge".
  vobdb::Object merge;
  merge.mtype = kMtypeHltype;
  merge.name = "Merge";
  merge.flags = OBJ_FLAG_PREDEFINED;
  const db_dbid_t merge_type = f.object(merge);
  vob.start_trans(2, 1);
  vob.set_wk(kWkMerge, merge_type);
  vob.end_trans();
  vobdb::Object v;
  v.mtype = o.dir ? kMtypeDirVersion : kMtypeVersion;
  v.element = sc.element;
  v.branch = sc.main;
  sc.ckout = f.object(v);
  vob.queries.ckouts[sc.ckout] = kView;
  vobdb::CkoutRow row;
  row.reserved = o.reserved;
  row.base = o.pred_deleted ? 0 : sc.vers.back();
  row.base_number = uint32_t(sc.vers.size() - 1);
  vob.queries.ckout_rows[sc.ckout] = row;
  return sc;
}

inline Scene scene(Env &e, const Options &o) {
  Scene sc;
  {
    auto g = e.s->db.lock();
    sc = seed_scene(*e.s->vob, e.pool, o, [&e](const std::string &name, const std::string &text) {
      e.put(name, text);
    });
  }
  char rel[1024] = "";
  if (pool_get_pname(e.v, sc.cpool, 1, sizeof rel, rel) == 0) {
    std::string dir = e.root + "/vobs/a.vbs/" + rel;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    std::filesystem::create_directories(dir);
  }
  return sc;
}

// The type-manager fixture with the view's data files.
class CkinSceneTest : public tsoptest::TsopTest {
 protected:
  // The view's data file C:\vws\v.vws\<name> holding `text`; its system pathname.
  std::string view_file(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(host().path() + "/drive_c/vws/v.vws");
    host().write_file("drive_c/vws/v.vws/" + name, text);
    return "C:\\vws\\v.vws\\" + name;
  }
  static bool checked_out(Env &e, db_dbid_t version) {
    auto g = e.s->db.lock();
    return e.s->vob->queries.ckouts.count(version) != 0;
  }
};

}  // namespace ckinscene

#endif
