// Steps of the selection and snapshot roads beyond the shared scene, each through the public
// entries: a version of a file element checked in through the dynamic view with given data,
// files written under the host root's drive C:, and the first rule of a compiled set of rules
// that selects something for an element.
#ifndef QL_TESTS_ROADS_ROAD_CSPEC_STEPS_H
#define QL_TESTS_ROADS_ROAD_CSPEC_STEPS_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cm/cfs.h"
#include "roads_scene.h"
#include "testbed/view/view_bind.h"
#include "vob/viewutl/utl_ckout_v.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_tag.h"

namespace roads {

// The roads whose tools write a view's storage files: the stand-in view server keeps its
// views' files in this process's file system under the host root's "vws", which this host
// shares as "vws", so that a view's storage has a pathname a client here reaches.
class RoadsReachingStorage : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    host().set_setting("share.vws", host().path() + "/vws");
  }
};

// The view's storage `leaf` as this host reaches it: \\<this host>\vws\<leaf>.
inline std::string shared_storage(const Scene &s, const std::string &leaf) {
  return "\\\\" + s.me + "\\vws\\" + leaf;
}

// Gives the view `uuid` the tag `tag` with its storage on this host's share and opens the view
// by that tag, as a tool does; the handle in *out.
inline tbs_status_t open_by_tag(Scene &s, const char *tag, const std::string &leaf,
                                const tbs_uuid_t &uuid, view_clnt_handle_t **out) {
  const std::string global = shared_storage(s, leaf);
  tbs_status_t st = view_create_view_tag_uuid(tag, global.c_str(), nullptr, kViewHost,
                                              global.c_str(), "site", nullptr, 0, 0, 0, &uuid);
  if (st == 0) st = view_get_handle_by_tag(tag, 0, out);
  return st;
}

// Writes `text` into the host root's file at the Windows pathname C:\<rel>.
inline void put_on_c(const Scene &s, const std::string &rel, const std::string &text) {
  std::string p = s.root + "/drive_c/" + rel;
  for (char &c : p)
    if (c == '\\') c = '/';
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Has the dynamic view's server select anew from the VOB whenever the driver passes it an
// invalidation, as a view server does once a client changed what its rules select (a branch a
// -mkbranch rule asked for, a new checkout): the client waits in the driver meanwhile, so the
// view server and the database are quiet.
inline void reselect_on_invalidation(Scene &s) {
  testbed::ViewServer *server = s.view_server.get();
  const tbs_uuid_t uuid = s.view_uuid;
  s.dezo->with([&](testbed::DezoModel &m) {
    m.inval_told = [server, uuid](const testbed::DezoInval &) {
      if (testbed::View *v = server->model().find(uuid)) (void)testbed::reload_bound(*v);
    };
    return 0;
  });
}

// A checkout through the view of the version it selects at `rel` (`selected`), as a tool makes
// it: the view's rules decide the branch (a -mkbranch rule grows its branch first); *ckout the
// checked-out version.
inline tbs_status_t check_out_selected(Scene &s, const std::string &rel, tbs_dbid_t elem,
                                       tbs_dbid_t branch, tbs_dbid_t selected,
                                       tbs_dbid_t *ckout) {
  const std::string pname = Scene::pname(rel);
  Event ev("road checkout");
  return vob_utl_checkout_pvt(s.vob, pname.c_str(), pname.c_str(), elem, branch, selected, 0,
                              s.view, kViewTag, kViewHost, kViewStg, &s.view_uuid, 0, nullptr, 0,
                              &ev.info, nullptr, nullptr, nullptr, 0, nullptr, ckout);
}

// What the first rule that selects something gives an element: the rule's number and the
// evaluation's result (rule 0: none selects).
struct Chosen {
  tbs_status_t status = 0;
  int rule = 0;
  cfs_eval_result_t result{};
};
inline Chosen first_rule(Scene &s, cfs_t *cfs, const std::string &rel, tbs_dbid_t elem,
                         int mtype, int view_has_checkout) {
  Chosen c;
  cfs_cursor_t cursor = 0;
  for (;;) {
    int rule_no = 0, kind = 0, applied = 0;
    uint32_t flags = 0;
    if ((c.status = cfs_next_rule(cfs, &cursor, &rule_no, &kind, &flags)) != 0 || rule_no == 0)
      break;
    if (kind != CFS_RULE_ELEMENT) continue;
    c.status = cfs_eval_rule(cfs, rule_no, s.vob, &s.family, rel.c_str(), elem, mtype, 0,
                             view_has_checkout, nullptr, &applied, &c.result);
    if (c.status != 0) break;
    if (applied != 0) {
      c.rule = rule_no;
      break;
    }
  }
  (void)cfs_cursor_close(&cursor);
  return c;
}

}  // namespace roads

#endif
