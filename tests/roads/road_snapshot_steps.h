// Steps of the snapshot road beyond the shared scene: a snapshot view served by the view server
// stand-in beside the dynamic view, bound to the same VOB, entered in the registry and reached
// through the view client; and the text of a workspace tree, to show what an update changed.
#ifndef QL_TESTS_ROADS_ROAD_SNAPSHOT_STEPS_H
#define QL_TESTS_ROADS_ROAD_SNAPSHOT_STEPS_H

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "brokd/rgy.h"
#include "road_cspec_steps.h"
#include "roads_scene.h"
#include "testbed/view/view_bind.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_tag.h"
#include "view/ws/view_ws_prop.h"

namespace roads {

inline constexpr char kSnapTag[] = "snap";
inline constexpr char kSnapStg[] = "/vws/snap.vws";
// View properties of a snapshot view's making: it uses no symbolic links, and hijacked files
// are detected the default way.
inline constexpr int kPropUsesSlinks = 5, kPropHijackedMode = 9;

// The snapshot view: its uuid, its storage as this process reaches it, and its handle.
struct Snapshot {
  tbs_uuid_t uuid = scene_uuid(30);
  std::string storage;
  view_clnt_handle_t *view = nullptr;
  Snapshot() = default;
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;
  ~Snapshot() {
    if (view != nullptr) view_free_handle(view);
  }
};

// Serves snapshot view "snap" on hostA bound to the VOB, as a view tool would have made it: its
// storage, its object (with the snapshot attribute) and its tag in the registry; opened by its
// tag.
inline tbs_status_t serve_snapshot(Scene &s, Snapshot &snap) {
  vobdb::Vob *vob = nullptr;
  {
    auto g = s.db.lock();
    vob = s.model();
  }
  if (vob == nullptr) return TBS_ST_NOT_FOUND;
  snap.storage = s.root + "/vws/snap.vws";
  std::filesystem::create_directories(snap.storage);
  testbed::ViewFixture f(s.view_server->model());
  f.view(snap.uuid, snap.storage)
      .prop(VIEW_PROP_WEB, 0)
      .prop(VIEW_PROP_SNAPSHOT, 1)
      .prop(VIEW_PROP_AUTOMATIC, 0)
      .prop(kPropUsesSlinks, 0)
      .prop(kPropHijackedMode, 0);
  f.bind(snap.uuid, *vob, kVobTag);
  const char *attrs[] = {"snapshot"};
  tbs_status_t st =
      rgy_add_view_object(nullptr, nullptr, &snap.uuid, kViewHost, kSnapStg, 1, attrs);
  if (st == 0) st = open_by_tag(s, kSnapTag, "snap.vws", snap.uuid, &snap.view);
  return st;
}

// Every file below `dir` (Linux) with its bytes, "name=bytes" a line in name order.
inline std::string tree_text(const std::string &dir) {
  std::map<std::string, std::string> files;
  if (std::filesystem::exists(dir))
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string rel = std::filesystem::relative(e.path(), dir).string();
      if (e.is_directory()) {
        files[rel + "/"] = "";
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[rel] = bytes.str();
    }
  std::string out;
  for (const auto &[name, bytes] : files) out += name + "=" + bytes + "\n";
  return out;
}

}  // namespace roads

#endif
