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
#include "vob/api/vob_ob.h"
#include "vob/object/event.h"

namespace roads {

namespace {

constexpr char kRegion[] = "site";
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
  brokdtest::BrokdHosts::SetUp();
  host().write_file("drive_c/P/var/cache/.keep", "");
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
  // The stand-in manager's steps: a new version's container takes the data file's bytes, a
  // construction copies the container to the cleartext.
  host().write_file("tsmgr/script.create_version", "copy 10 5\nexit 104\n");
  host().write_file("tsmgr/script.construct_version", "copy 1 2\nexit 102\n");
  host().write_file("tsmgr/script.create_element", "exit 0\n");
  host().write_file("tsmgr/script.create_branch", "exit 0\n");
}

void RoadsTest::TearDown() {
  copier_.reset();
  brokdtest::BrokdHosts::TearDown();
}

std::string RoadsTest::event_log() {
  std::string all;
  const std::string dir = host().path() + "/eventlog";
  if (!std::filesystem::exists(dir)) return all;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    all += qltest::read_file(entry.path().string());
  return all;
}

qltest::ChildResult RoadsTest::on_road(const std::function<int(Scene &)> &body) {
  const std::string stg_dir = host().path() + "/vobs/" + kVobLeaf;
  std::filesystem::remove_all(stg_dir);
  std::filesystem::remove_all(host().path() + "/mdrive/rv/road");
  std::filesystem::create_directories(host().path() + "/mdrive/rv/road");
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
    const std::string logs = s.stg + "\\db\\logs";
    s.db.handle<374>([&s, logs](const auto &over, auto &back, testbed::Arena &) {
      back.status = s.db.model().create_db(over.pathname, over.mode, over.schema_version);
      credutl_sid_credentials_t own{};
      if (back.status == 0 && (credutl_get_sid_credentials(&own) != 0 ||
                               server_create_fsobj(logs.c_str(), &own, 0700, 1) != 0))
        back.status = 5;
    });
    s.vob_server = std::make_unique<testbed::VobServer>(s.replica, stg_dir);
    CHILD_CHECK(s.vob_server->start("127.0.0.1"));
    s.vob_server->register_with(*s.here, s.stg);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    s.vob_server->set_owner(me);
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

}  // namespace

tbs_status_t serve_view(Scene &s) {
  vobdb::Vob *vob = nullptr;
  {
    auto g = s.db.lock();
    vob = s.model();
    if (vob == nullptr) return TBS_ST_NOT_FOUND;
  }
  const std::string host_path = s.root + "/vws/rv.vws";
  {
    std::ofstream(host_path + "/.compiled_spec")
        << "12\n" << uuid_text(s.view_uuid)
        << "\n2\n1 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 5 "
           "0:\n2 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 1 "
           "12:/main/LATEST\n";
  }
  testbed::ViewFixture f(s.view_server->model());
  f.view(s.view_uuid, host_path).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_SNAPSHOT, 0);
  f.bind(s.view_uuid, *vob, kVobTag);
  // The driver shows the view's tag directory and, below the VOB's root, what the bound view
  // selects.
  const tbs_uuid_t view_uuid = s.view_uuid;
  testbed::ViewServer *server = s.view_server.get();
  s.dezo->with([&](testbed::DezoModel &m) {
    m.views[kViewTag] = {kViewTag, view_uuid, kViewGlobal, kViewHost, kViewStg};
    m.xstat = [server, view_uuid](const std::string &pname, bool held,
                                           testbed::DezoObject &o) {
      const std::string root = kVobRoot;
      if (pname != root && pname.rfind(root + "\\", 0) != 0) return held;
      testbed::View *view = server->model().find(view_uuid);
      if (view == nullptr) return false;
      const testbed::ViewObject *at =
          shown_at(*view, pname.size() > root.size() ? pname.substr(root.size() + 1) : "");
      if (at == nullptr) return false;
      o.view_uuid = view_uuid;
      o.tag = kViewTag;
      o.fh = at->fhandle;
      o.vstat = at->vstat;
      std::memcpy(&o.oid, &at->vstat.obj_oid, sizeof o.oid);
      return true;
    };
    return 0;
  });
  // The view in the registry: its object and its tag, through the registry client.
  const std::string stg = kViewStg;
  tbs_status_t st = rgy_add_view_object(nullptr, nullptr, &s.view_uuid, kViewHost, stg.c_str(),
                                        0, nullptr);
  if (st != 0) return st;
  st = view_create_view_tag_uuid(kViewTag, kViewGlobal, nullptr, kViewHost, kViewGlobal, kRegion,
                                 nullptr, 0, 0, 0, &s.view_uuid);
  if (st != 0) return st;
  st = view_get_handle_config("", kViewHost, kViewStg, &s.view_uuid, 0, &s.view);
  if (st != 0) return st;
  return reload_view(s);
}

tbs_status_t reload_view(Scene &s) {
  if (s.view == nullptr) return TBS_ST_EINVAL;
  return view_reload_spec(s.view);
}

tbs_status_t vob_in_view(Scene &s) {
  for (tbs_status_t (*step)(Scene &) : {create_vob, tag_vob, mount_vob, serve_view})
    if (const tbs_status_t st = step(s); st != 0) return st;
  return 0;
}

}  // namespace roads
