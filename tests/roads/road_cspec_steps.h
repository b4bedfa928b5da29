// Steps of the config spec and snapshot roads beyond the shared scene, each through the public
// entries: file elements made in the VOB's root through the dynamic view (the root checked out,
// the elements created in it, the root checked in), versions of them checked in from data
// files, a branch type and a label, a config spec installed in a view, and the first rule of a
// config spec that selects something for an element.
#ifndef QL_TESTS_ROADS_ROAD_CSPEC_STEPS_H
#define QL_TESTS_ROADS_ROAD_CSPEC_STEPS_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cm/cfs.h"
#include "roads_scene.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/ws/ws_cspec.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_brtype.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_ver.h"
#include "vob/viewutl/utl_ckin_v.h"
#include "vob/viewutl/utl_ckout_v.h"

namespace roads {

// A file element the road made: its element, its \main and its versions in order.
struct Made {
  std::string name;
  tbs_dbid_t element = 0, main = 0;
  std::vector<tbs_dbid_t> versions;
};

// Writes `text` into the host root's file at the Windows pathname C:\<rel>.
inline void put_c(const Scene &s, const std::string &rel, const std::string &text) {
  std::string p = s.root + "/drive_c/" + rel;
  for (char &c : p)
    if (c == '\\') c = '/';
  std::ofstream(p, std::ios::binary) << text;
}

// The view's checkout of `branch` of `elem` at the view pathname of `rel`, from the version the
// view selects.
inline tbs_status_t check_out(Scene &s, const std::string &rel, tbs_dbid_t elem,
                              tbs_dbid_t branch, uint32_t opts, tbs_dbid_t *ckout) {
  Event ev("road checkout");
  const std::string pname = Scene::pname(rel);
  return vob_utl_checkout_pvt(s.vob, pname.c_str(), pname.c_str(), elem, branch, 0, 0, s.view,
                              kViewTag, kViewHost, kViewStg, &s.view_uuid, opts, nullptr, 0,
                              &ev.info, nullptr, nullptr, nullptr, 0, nullptr, ckout);
}

// The view's checkin of its checkout of `branch` of `elem` (data from `src`, NULL: the file
// in the view).
inline tbs_status_t check_in(Scene &s, const std::string &rel, const char *src, tbs_dbid_t elem,
                             tbs_dbid_t branch, tbs_dbid_t *version) {
  Event ev("road checkin");
  const std::string pname = Scene::pname(rel);
  return vob_utl_checkin(s.vob, pname.c_str(), src, elem, branch, kViewTag, kViewHost, kViewStg,
                         &s.view_uuid, 0, 0, 0, 0, 0, 0, &ev.info, version);
}

// File elements `names` in the VOB's root: the root checked out through the view, the
// elements created and catalogued in it, the root checked in.
inline tbs_status_t make_files(Scene &s, const std::vector<std::string> &names,
                               std::vector<Made> *made) {
  tbs_dbid_t root = 0, root_main = 0, dir_ckout = 0, dir_made = 0;
  tbs_status_t st = vob_ob_get_root_nsdir_elem(s.vob, &root);
  if (st == 0) st = vob_elem_get_main_branch(s.vob, root, &root_main);
  if (st == 0) st = check_out(s, "", root, root_main, 0, &dir_ckout);
  for (const std::string &name : names) {
    if (st != 0) return st;
    Made m;
    m.name = name;
    Event ev("road element");
    st = vob_elem_create_cat_pname(s.vob, dir_ckout, nullptr, name.c_str(), 0, "text_file", 0,
                                   0444, kViewTag, &ev.info, 0, &m.element);
    if (st == 0) st = vob_elem_get_main_branch(s.vob, m.element, &m.main);
    tbs_dbid_t zero = 0;
    if (st == 0) st = vob_branch_get_latest_ver(s.vob, m.main, &zero);
    m.versions.push_back(zero);
    made->push_back(m);
  }
  if (st == 0) st = check_in(s, "", nullptr, root, root_main, &dir_made);
  if (st == 0) st = reload_view(s);
  return st;
}

// A new version of `m` on \main holding `data`, checked in through the view from a data file.
inline tbs_status_t add_version(Scene &s, Made &m, const std::string &data) {
  const std::string src = "C:\\data\\" + m.name + "." + std::to_string(m.versions.size());
  put_c(s, src.substr(3), data);
  Event ev("road version");
  const std::string pname = Scene::pname(m.name);
  tbs_dbid_t made = 0;
  const tbs_status_t st =
      vob_utl_import_version(s.vob, pname.c_str(), src.c_str(), 1, m.element, m.main, kViewTag,
                             kViewHost, kViewStg, &s.view_uuid, 0, 0, &ev.info, 0, &made);
  if (st == 0) m.versions.push_back(made);
  return st;
}

// Branch type `brtype` and label type `lbtype` (ordinary, one per element), and the label on
// `version`.
inline tbs_status_t make_types(Scene &s, const char *brtype, const char *lbtype,
                               tbs_dbid_t version) {
  Event ev("road types");
  tbs_dbid_t bt = 0, lt = 0, previous = 0;
  tbs_status_t st = vob_brtype_create(s.vob, brtype, 1, 0, 0, kViewTag, &ev.info, &bt);
  if (st == 0) st = vob_lbtype_create(s.vob, lbtype, 1, 0, 0, 1, kViewTag, &ev.info, &lt);
  if (st == 0)
    st = vob_ver_add_label(s.vob, version, lt, nullptr, nullptr, 0, kViewTag, &ev.info, &previous);
  return st;
}

// The version's identifier ("\main\2"), "?" when it cannot be read.
inline std::string idstr(Scene &s, tbs_dbid_t version) {
  char id[1024] = "?";
  if (vob_ver_get_idstr(s.vob, version, sizeof id, id) != 0) return "?";
  return id;
}

// What the first rule of `cfs` that selects something gives an element: the rule's number
// and the evaluation's result (rule 0: none selects).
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
