// The roads' shared scene (roads_scene.h).
#include "roads_scene.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brokd/rgy.h"
#include "dezo/dezo_ioctl.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "nt/ntregy.h"
#include "qlfs/qlfs.h"
#include "testbed/view/view_bind.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_tag.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/viewutl/utl_ckin_v.h"
#include "vob/viewutl/utl_ckout_v.h"
#include "vob/object/event.h"

namespace roads {

namespace {

constexpr char kRegion[] = "site";
constexpr vob_mtype_t kViewPrivate = 19;
// The managers of the default element types, each of whose operations the stand-in plays.
const char *const kManagers[] = {"text_file_delta", "binary_delta", "z_whole_copy",
                                 "whole_copy", "directory", "file_system_object", "compressed_file",
                                 "z_text_file_delta"};
const char *const kManagerOps[] = {"create_element", "create_branch", "create_version",
                                   "construct_version", "delete_branches_versions", "compare",
                                   "xcompare", "merge", "xmerge", "get_cont_info"};

// This process's identities as the stand-in mappers know them: UID-5000, GID-6000.
void know_me(testbed::Credmap &m) {
  credutl_sid_credentials_t own{};
  credutl_string_credentials_t names{};
  if (credutl_get_sid_credentials(&own) != 0 ||
      credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
    return;
  credutl_sid_t uid{}, gid{};
  credutl_str_to_sid("UNIX:UID-5000", &uid);
  credutl_str_to_sid("UNIX:GID-6000", &gid);
  m.add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
  m.add_group({names.group, 6000, gid});
  credutl_free_string_credentials(&names);
}

std::string backslashes(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

}  // namespace

tbs_uuid_t scene_uuid(int n) {
  tbs_uuid_t u{};
  u.time_low = 0x5100u + uint32_t(n);
  u.time_mid = 0x4242;
  u.node[5] = uint8_t(n);
  return u;
}

std::string uuid_text(const tbs_uuid_t &u) {
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}

std::string oid_text(const tbs_oid_t &o) {
  char buf[64];
  return tbs_oid_to_str(&o, buf);
}

Scene::~Scene() {
  if (view != nullptr) view_free_handle(view);
  if (other_view != nullptr) view_free_handle(other_view);
  if (driver != nullptr) driver->stop();
  testbed::unbind_all();
}

std::string Scene::in_view(const std::string &rel) const {
  std::string p = mdrive + "/rv/road/" + rel;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string Scene::pname(const std::string &rel) {
  return rel.empty() ? std::string(kVobRoot) : std::string(kVobRoot) + "\\" + backslashes(rel);
}

std::string Scene::other_pname(const std::string &rel) {
  const std::string root = std::string("M:\\") + kOtherViewTag + kVobTag;
  return rel.empty() ? root : root + "\\" + backslashes(rel);
}

vobdb::Vob *Scene::model() const {
  auto *self = const_cast<Scene *>(this);
  for (vobdb::Vob *v : self->db.model().vobs())
    if (v != nullptr) return v;
  return nullptr;
}

std::string Scene::digest() const {
  auto *self = const_cast<Scene *>(this);
  auto g = self->db.lock();
  const vobdb::Vob *v = model();
  if (v == nullptr) return "<no VOB>";
  std::ostringstream out;
  for (const auto &[dbid, o] : v->objects())
    out << dbid << ' ' << o.mtype << ' ' << o.name << ' ' << o.type << ' ' << o.element << ' '
        << o.branch << ' ' << o.number << ' ' << o.flags << ' ' << o.children.size() << '\n';
  for (const auto &[ver, who] : v->queries.ckouts) out << "ckout " << ver << '\n';
  for (const auto &[dir, d] : v->nsdir.dirs) out << "dir " << dir << ' ' << d.entries.size() << '\n';
  for (const auto &[type, vers] : v->types.labels) out << "labels " << type << ' ' << vers.size() << '\n';
  return out.str();
}

Event::Event(const char *comment) {
  (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
  info.comment = const_cast<char *>(comment);
}

Event::~Event() {
  info.comment = nullptr;
  (void)event_info_free(nullptr, &info);
}

void RoadsTest::SetUp() {
  vobtest::VobTest::SetUp();
  host().write_file("drive_c/tmp/.keep", "");
  host().set_setting("share.vobs", host().path() + "/vobs");
  std::filesystem::create_directories(host().path() + "/vobs");
  // The vob server's exit and the view's contact are waited for in the host's seconds.
  host().set_setting("clock.virtual_sleep", "1");
  host().set_setting("view.contact_timeout", "60");
  std::filesystem::create_directories(host().path() + "/mdrive/rv/road");
  host().set_setting("drive.m", host().path() + "/mdrive");
  ids_ = std::make_unique<qltest::Identities>(host());
  ids_->add_group(qltest::Identities::kPrivilegedGroup, 7000);
  install_broker();
#ifdef QL_TSMGR_PATH
  for (const char *mgr : kManagers) {
    const std::string dir = host().path() + "/drive_c/P/lib/mgrs/" + mgr;
    std::filesystem::create_directories(dir);
    for (const char *op : kManagerOps) {
      std::filesystem::remove(dir + "/" + op);
      std::filesystem::create_symlink(QL_TSMGR_PATH, dir + "/" + op);
    }
  }
#endif
  std::filesystem::create_directories(host().path() + "/tsmgr");
  // The stand-in manager's steps: a new element's container is made empty, a new version's
  // container takes the data file's bytes, a construction copies the container to the
  // cleartext.
  host().write_file("tsmgr/script.create_version", "copy 10 5\nexit 104\n");
  host().write_file("tsmgr/script.construct_version", "copy 1 2\nexit 102\n");
  host().write_file("tsmgr/script.create_element", "exit 103\n");
  // A new branch shares its version's container.
  host().write_file("tsmgr/script.create_branch", "exit 102\n");
}

void RoadsTest::TearDown() {
  copier_.reset();
  vobtest::VobTest::TearDown();
}

qltest::ChildResult RoadsTest::on_road(const std::function<int(Scene &)> &body) {
  const std::string stg_dir = host().path() + "/vobs/" + kVobLeaf;
  std::filesystem::remove_all(stg_dir);
  for (const char *view : {"rv", "ov"}) {
    std::filesystem::remove_all(host().path() + "/mdrive/" + view + "/road");
    std::filesystem::create_directories(host().path() + "/mdrive/" + view + "/road");
  }
  std::filesystem::remove_all(host().path() + "/vws");
  std::filesystem::create_directories(host().path() + "/vws/rv.vws");
  std::filesystem::remove(host().path() + "/tsmgr/record");
  // The file copy server of the storage is a process of its own: started before any serving
  // thread exists.
  copier_ = std::make_unique<testbed::QlfsServer>();
  testbed::QlfsServer::Script script;
  script.root = stg_dir;
  if (!copier_->start("127.0.0.1", QLFS_PROGRAM_SHARED, script)) {
    ADD_FAILURE() << "the file copy server did not start";
    return {};
  }
  return child([&]() -> int {
    pfm_init();
    if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostC", nullptr) != 0) return 80;
    if (ntregy_set_param(NTREGY_PARAM_REGION, kRegion, nullptr) != 0) return 81;
    setenv("TMP", "C:\\tmp", 1);
    // No snapshot workspace holds the VOB's pathnames: the mount table answers alone.
    setenv("ORVEX_NO_WS", "TRUE", 1);
    Scene s;
    s.me = me_;
    s.root = host().path();
    s.stg = "\\\\" + me_ + "\\vobs\\" + kVobLeaf;
    s.stg_dir = stg_dir;
    s.mdrive = host().path() + "/mdrive";
    s.here = &local();
    s.host_a = &broker(0);
    s.host_c = &broker(2);
    s.replica = scene_uuid(1);
    const tbs_uuid_t fam = scene_uuid(2);
    std::memcpy(&s.family, &fam, sizeof s.family);
    s.view_uuid = scene_uuid(3);
    s.other_view_uuid = scene_uuid(4);
    // The registry of hostC and the mapper it asks.
    s.registry = std::make_unique<testbed::Registry>(*s.host_c);
    know_me(s.mapper_c);
    CHILD_CHECK(s.mapper_c.start("127.0.1.3"));
    s.mapper_c.register_with(*s.host_c);
    // This host: its mapper, its database server (which makes each new database's logs
    // directory as its own), the vob server of the storage to be made.
    know_me(s.mapper);
    CHILD_CHECK(s.mapper.start("127.0.0.1"));
    s.mapper.register_with(*s.here);
    CHILD_CHECK(s.db.start("127.0.0.1"));
    s.db.register_with(*s.here);
    make_logs_with_databases(s, s.stg);
    s.vob_server = std::make_unique<testbed::VobServer>(s.replica, stg_dir);
    CHILD_CHECK(s.vob_server->start("127.0.0.1"));
    s.vob_server->register_with(*s.here, s.stg);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    s.vob_server->set_owner(me);
    // A second container of an element (each whole copy's version) is given a name of its own.
    s.vob_server->fresh_names(true);
    copier_->register_with(*s.here);
    testbed::Brokd::Texts texts(10);
    texts[0] = me_;
    texts[3] = "Windows NT";
    s.here->set_hostinfo(texts);
    // The driver first: the view root is read once per process.
    s.driver = std::make_unique<testbed::DezoDriver>(host().path());
    s.dezo = std::make_unique<testbed::DezoViews>(*s.driver);
    s.dezo_vobs = std::make_unique<testbed::DezoVobs>(*s.driver);
    CHILD_CHECK(s.driver->start(DEZO_VIEW_ROOT_TYPE));
    // hostA: its mapper, the view server and the view's promote server.
    know_me(s.mapper_a);
    CHILD_CHECK(s.mapper_a.start("127.0.1.1"));
    s.mapper_a.register_with(*s.host_a);
    s.view_server = std::make_unique<testbed::ViewServer>();
    CHILD_CHECK(s.view_server->start("127.0.1.1"));
    s.view_server->register_with(*s.host_a, "/vws");
    s.promote = std::make_unique<testbed::PromoteServer>(s.view_uuid, kViewStg);
    CHILD_CHECK(s.promote->start("127.0.1.1"));
    s.promote->register_with(*s.host_a);
    return body(s);
  });
}

tbs_status_t create_vob(Scene &s) {
  vob_ob_vobh_t made = nullptr;
  const tbs_status_t st =
      vob_ob_create_fl(s.stg.c_str(), s.me.c_str(), s.stg.c_str(), &s.family, &s.replica, 0, 0,
                       0, 2147483647, nullptr, &made);
  if (st == 0) s.vob = made;
  return st;
}

tbs_status_t tag_vob(Scene &s) {
  rgy_entry_t *entry = nullptr;
  tbs_status_t st = rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &entry);
  if (st != 0) return st;
  for (const auto &[item, value] : {std::pair<rgy_item_t, std::string>{RGY_ITEM_TAG, kVobTag},
                                    {RGY_ITEM_HOSTNAME, s.me},
                                    {RGY_ITEM_GLOBAL_PATH, s.stg},
                                    {RGY_ITEM_REGION, kRegion}})
    if (st == 0) st = rgy_setstring_in_entry(entry, item, value.c_str());
  if (st == 0) st = rgy_setuuid_in_entry(entry, RGY_ITEM_VOB_REPLICA, &s.replica);
  if (st == 0) st = rgy_add_entry(RGY_DB_VOB_TAG, entry);
  rgy_delete_entry(&entry);
  return st;
}

tbs_status_t mount_vob(Scene &s) {
  if (s.vob == nullptr) return TBS_ST_EINVAL;
  const tbs_oid_t vob_oid = s.vob->vob_oid;
  s.dezo_vobs->with([&](testbed::DezoVobModel &m) {
    testbed::DezoVob vob;
    vob.tag = kVobTag;
    vob.root = kVobRoot;
    vob.stg_path = s.stg;
    vob.host = s.me;
    vob.host_path = s.stg;
    vob.vob_oid = vob_oid;
    vob.replica_uuid = s.vob->replica_uuid;
    m.vobs.push_back(vob);
    m.not_found = TBS_ST_NOT_OBJECT;
    return 0;
  });
  return 0;
}

namespace {

// The object the bound view shows at VOB-relative `rel` (backslashes), walked from its root;
// nullptr when it shows none.
const testbed::ViewObject *shown_at(testbed::View &view, const std::string &rel) {
  if (view.replica_roots.empty()) return nullptr;
  const testbed::ViewObject *at = testbed::ViewModel::object(view, view.replica_roots.front().second);
  std::stringstream names(rel);
  std::string name;
  while (at != nullptr && std::getline(names, name, '\\')) {
    if (name.empty()) continue;
    const testbed::ViewObject *next = nullptr;
    for (const testbed::ViewEntry &e : at->entries)
      if (e.name == name) next = testbed::ViewModel::object(view, e.fh);
    at = next;
  }
  return at;
}

// What the driver answers for an object the bound view shows in the view `at_root`.
void shown_as(const Scene::Shown &at_root, const testbed::ViewObject &at, testbed::DezoObject &o) {
  o.view_uuid = at_root.uuid;
  o.tag = at_root.tag;
  o.fh = at.fhandle;
  o.vstat = at.vstat;
  std::memcpy(&o.oid, &at.vstat.obj_oid, sizeof o.oid);
  // A file the view has checked out (its first rule, CHECKEDOUT) is the view's own file of
  // the element.
  if (at.word == 1 && at.vstat.mtype == vobdb::kMtypeVersion) {
    o.vstat.mtype = kViewPrivate;
    o.oid = TBS_OID_NULL;
    o.vstat.obj_oid = TBS_OID_NULL;
  }
}

// Every pathname the bound view shows below `dir` (the VOB's root in the view), as the driver
// answers it.
void show_below(testbed::View &view, const Scene::Shown &at_root, const testbed::ViewObject &at,
                const std::string &dir, int depth, testbed::DezoModel &m) {
  shown_as(at_root, at, m.objects[dir]);
  if (depth > 32) return;
  for (const testbed::ViewEntry &e : at.entries) {
    if (e.name == ".." || e.name == ".") continue;
    if (const testbed::ViewObject *o = testbed::ViewModel::object(view, e.fh))
      show_below(view, at_root, *o, dir + "\\" + e.name, depth + 1, m);
  }
}

// The view's own root directory (M:\rv): not in any VOB, it holds the VOB's root under the
// VOB's tag.
view_fhandle_t view_root_fh() {
  view_fhandle_t fh{};
  fh.words[0] = 0x7fff0001u;
  return fh;
}

// The bound tree read again, and the view root's entry led to the VOB root it now shows.
tbs_status_t rebind(testbed::View &view) {
  const tbs_status_t st = testbed::reload_bound(view);
  if (st != 0) return st;
  testbed::ViewObject *root = testbed::ViewModel::object(view, view_root_fh());
  if (root == nullptr) {
    testbed::ViewObject made;
    made.fhandle = view_root_fh();
    made.vstat.fstat.type = 2;
    view.objects.push_back(made);
    root = &view.objects.back();
  }
  root->entries.clear();
  if (!view.replica_roots.empty())
    root->entries.push_back({std::string(kVobTag + 1), 1, 1, view.replica_roots.front().second});
  return 0;
}

}  // namespace

namespace {

// The directories the view shows, made on drive M: below `dir` (the view's file system holds
// them as the view selects them).
void mirror_dirs(testbed::View &view, const testbed::ViewObject &at, const std::string &dir,
                 int depth) {
  std::filesystem::create_directories(dir);
  if (depth > 32) return;
  for (const testbed::ViewEntry &e : at.entries) {
    if (e.name == ".." || e.name == ".") continue;
    const testbed::ViewObject *o = testbed::ViewModel::object(view, e.fh);
    if (o != nullptr && o->vstat.mtype == 3) mirror_dirs(view, *o, dir + "/" + e.name, depth + 1);
  }
}

}  // namespace

namespace {

tbs_status_t reload(Scene &s, view_clnt_handle_t *handle, const tbs_uuid_t &uuid,
                    const std::string &view_root) {
  if (handle == nullptr) return TBS_ST_EINVAL;
  tbs_status_t st = view_reload_spec(handle);
  if (st != 0) return st;
  testbed::View *view = s.view_server->model().find(uuid);
  if (view != nullptr && (st = rebind(*view)) != 0) return st;
  std::string dir = view_root.substr(3);  // below "M:\\"
  if (view != nullptr && !view->replica_roots.empty())
    if (const testbed::ViewObject *root =
            testbed::ViewModel::object(*view, view->replica_roots.front().second)) {
      mirror_dirs(*view, *root, s.mdrive + "/" + dir + "/" + (kVobTag + 1), 0);
      for (const Scene::Shown &at_root : s.shown)
        if (tbs_uuid_eq(&at_root.uuid, &uuid))
          s.dezo->with([&](testbed::DezoModel &m) {
            show_below(*view, at_root, *root, at_root.vob_root, 0, m);
            return 0;
          });
    }
  return 0;
}

}  // namespace

namespace {

// A view of the scene: its tag, storage and the directory below the host root that holds it.
struct ViewPlace {
  const char *tag, *stg, *global, *leaf;
};
const ViewPlace kPlaces[] = {{kViewTag, kViewStg, kViewGlobal, "rv.vws"},
                             {kOtherViewTag, kOtherViewStg, kOtherViewGlobal, "ov.vws"}};

// Serves the bound view `uuid` at `place` on hostA, shows it through the driver, enters it in
// the registry and opens its client handle.
tbs_status_t serve_bound(Scene &s, const ViewPlace &place, const tbs_uuid_t &uuid,
                         view_clnt_handle_t **handle) {
  vobdb::Vob *vob = nullptr;
  {
    auto g = s.db.lock();
    vob = s.model();
    if (vob == nullptr) return TBS_ST_NOT_FOUND;
  }
  const std::string host_path = s.root + "/vws/" + place.leaf;
  std::filesystem::create_directories(host_path);
  {
    std::ofstream(host_path + "/.compiled_spec")
        << "12\n" << uuid_text(uuid)
        << "\n2\n1 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 5 "
           "0:\n2 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 1 "
           "12:/main/LATEST\n";
  }
  testbed::ViewFixture f(s.view_server->model());
  f.view(uuid, host_path).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_SNAPSHOT, 0);
  f.bind(uuid, *vob, kVobTag);
  const std::string view_root = std::string("M:\\") + place.tag;
  const std::string vob_root = view_root + kVobTag;
  s.shown.push_back({vob_root, uuid, place.tag});
  // The driver shows the view's tag directory and, below the VOB's root in each view, what
  // that bound view selects.
  Scene *scene = &s;
  s.dezo->with([&](testbed::DezoModel &m) {
    m.views[place.tag] = {place.tag, uuid, place.global, kViewHost, place.stg};
    testbed::DezoObject top;
    top.view_uuid = uuid;
    top.tag = place.tag;
    top.fh = view_root_fh();
    top.vstat.fstat.type = 2;
    m.objects[view_root] = top;
    m.xstat = [scene](const std::string &pname, bool held, testbed::DezoObject &o) {
      for (const Scene::Shown &at_root : scene->shown) {
        const std::string &root = at_root.vob_root;
        if (pname != root && pname.rfind(root + "\\", 0) != 0) continue;
        testbed::View *view = scene->view_server->model().find(at_root.uuid);
        if (view == nullptr) return false;
        // A dynamic view shows the VOB as it is now: the client waits in the driver, so the
        // view server and the database are quiet while the bound tree is read again.
        if (rebind(*view) != 0) return false;
        const testbed::ViewObject *at =
            shown_at(*view, pname.size() > root.size() ? pname.substr(root.size() + 1) : "");
        if (at == nullptr) return false;
        shown_as(at_root, *at, o);
        return true;
      }
      return held;
    };
    return 0;
  });
  // The view in the registry: its object and its tag, through the registry client.
  tbs_status_t st =
      rgy_add_view_object(nullptr, nullptr, &uuid, kViewHost, place.stg, 0, nullptr);
  if (st != 0) return st;
  st = view_create_view_tag_uuid(place.tag, place.global, nullptr, kViewHost, place.global,
                                 kRegion, nullptr, 0, 0, 0, &uuid);
  if (st != 0) return st;
  st = view_get_handle_config("", kViewHost, place.stg, &uuid, 0, handle);
  if (st != 0) return st;
  return reload(s, *handle, uuid, view_root);
}

}  // namespace

tbs_status_t serve_view(Scene &s) { return serve_bound(s, kPlaces[0], s.view_uuid, &s.view); }

tbs_status_t serve_other_view(Scene &s) {
  if (s.vob == nullptr) return TBS_ST_EINVAL;
  // The VOB is mounted in that view too.
  s.dezo_vobs->with([&](testbed::DezoVobModel &m) {
    if (m.vobs.empty()) return 0;
    testbed::DezoVob again = m.vobs.front();
    again.root = std::string("M:\\") + kOtherViewTag + kVobTag;
    m.vobs.push_back(again);
    return 0;
  });
  return serve_bound(s, kPlaces[1], s.other_view_uuid, &s.other_view);
}

tbs_status_t reload_view(Scene &s) {
  tbs_status_t st = reload(s, s.view, s.view_uuid, kViewRoot);
  if (st == 0 && s.other_view != nullptr)
    st = reload(s, s.other_view, s.other_view_uuid, std::string("M:\\") + kOtherViewTag);
  return st;
}

tbs_status_t vob_in_view(Scene &s) {
  for (tbs_status_t (*step)(Scene &) : {create_vob, tag_vob, mount_vob, serve_view})
    if (const tbs_status_t st = step(s); st != 0) return st;
  return 0;
}

tbs_status_t check_out(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                       tbs_dbid_t *ckout, uint32_t options, bool other) {
  int32_t mtype = 0;
  tbs_status_t st = vob_obj_get_mtype(s.vob, elem, &mtype);
  if (st != 0) return st;
  const std::string pname = other ? Scene::other_pname(rel) : Scene::pname(rel);
  Event ev("road checkout");
  return vob_utl_checkout_pvt(s.vob, pname.c_str(), mtype == 2 ? nullptr : pname.c_str(), elem,
                              branch, 0, 0, other ? s.other_view : s.view,
                              other ? kOtherViewTag : kViewTag, kViewHost,
                              other ? kOtherViewStg : kViewStg,
                              other ? &s.other_view_uuid : &s.view_uuid, options, nullptr, 0,
                              &ev.info, nullptr, nullptr, nullptr, 0, nullptr, ckout);
}

tbs_status_t check_in(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                      tbs_dbid_t *version, bool other) {
  const std::string pname = other ? Scene::other_pname(rel) : Scene::pname(rel);
  Event ev("road checkin");
  return vob_utl_checkin(s.vob, pname.c_str(), nullptr, elem, branch,
                         other ? kOtherViewTag : kViewTag, kViewHost,
                         other ? kOtherViewStg : kViewStg,
                         other ? &s.other_view_uuid : &s.view_uuid, 1, 0, 0, 0, 0, 0, &ev.info,
                         version);
}

void make_logs_with_databases(Scene &s, const std::string &stg) {
  const std::string logs = stg + "\\db\\logs";
  s.db.handle<374>([&s, logs](const auto &over, auto &back, testbed::Arena &) {
    back.status = s.db.model().create_db(over.pathname, over.mode, over.schema_version);
    credutl_sid_credentials_t own{};
    if (back.status == 0 && (credutl_get_sid_credentials(&own) != 0 ||
                             server_create_fsobj(logs.c_str(), &own, 0700, 1) != 0))
      back.status = 5;
  });
}

tbs_status_t new_version(Scene &s, const std::string &rel, tbs_dbid_t elem, tbs_dbid_t branch,
                         const std::string &data, tbs_dbid_t *made, bool reload) {
  tbs_dbid_t ck = 0;
  tbs_status_t st = check_out(s, rel, elem, branch, &ck);
  if (st == 0 && reload) st = reload_view(s);
  if (st != 0) return st;
  const std::string file = s.in_view(rel);
  std::filesystem::remove(file);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!(out << data) || (out.close(), !out)) return TBS_ST_ERROR;
  st = check_in(s, rel, elem, branch, made);
  return st == 0 && reload ? reload_view(s) : st;
}

tbs_status_t make_element(Scene &s, tbs_dbid_t dir_version, const std::string &name,
                          const char *eltype, tbs_dbid_t *element) {
  tbs_oid_t dir_oid{};
  tbs_status_t st = vob_obj_get_oid(s.vob, dir_version, &dir_oid);
  if (st != 0) return st;
  Event ev("road mkelem");
  const bool dir = std::string(eltype) == "directory";
  return vob_elem_create_cat_pname(s.vob, dir_version, &dir_oid, name.c_str(), 0, eltype, 0,
                                   dir ? 0755 : 0644, kViewTag, &ev.info, 0, element);
}

tbs_status_t make_tree(Scene &s, Tree &t) {
  tbs_status_t st = vob_ob_get_root_nsdir_elem(s.vob, &t.root);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, t.root, &t.root_main);
  tbs_dbid_t ck = 0, made = 0;
  if (st == 0) st = check_out(s, "", t.root, t.root_main, &ck);
  if (st == 0) st = make_element(s, ck, "d", "directory", &t.d);
  if (st == 0) st = check_in(s, "", t.root, t.root_main, &made);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, t.d, &t.d_main);
  if (st == 0) st = reload_view(s);
  if (st == 0) st = check_out(s, "d", t.d, t.d_main, &ck);
  if (st == 0) st = make_element(s, ck, "f.c", "file", &t.f);
  if (st == 0) st = make_element(s, ck, "g.c", "file", &t.g);
  if (st == 0) st = check_in(s, "d", t.d, t.d_main, &made);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, t.f, &t.f_main);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, t.g, &t.g_main);
  if (st == 0) st = reload_view(s);
  return st;
}

std::string idstr(Scene &s, tbs_dbid_t version) {
  char id[1024] = "";
  if (vob_ver_get_idstr(s.vob, version, sizeof id, id) != 0) return "?";
  return id;
}

std::string data_of(Scene &s, tbs_dbid_t version) {
  char data[1024] = "";
  if (vob_ver_get_data(s.vob, version, 1, sizeof data, data) != 0) return "?";
  std::string p = s.stg_dir + "/" + data;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!std::filesystem::exists(p)) return "?";
  return qltest::read_file(p);
}

}  // namespace roads
