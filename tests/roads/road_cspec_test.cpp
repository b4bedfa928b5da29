// Road 3: selection rules of the common forms (CHECKEDOUT, a branch's LATEST, a label from
// an include file, -mkbranch, a load rule) parsed, written in their compiled form and read
// back; their evaluation selects for each element of the VOB the version the rules give, the
// dynamic view they are installed in selects the same, and a checkout through the view follows
// the -mkbranch rule.  Its refusal: rules with a syntax error, reported with their line, and
// nothing of the view's storage or of the VOB changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "road_cspec_steps.h"
#include "roads_scene.h"
#include "view/clnt/view_mfs.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_brtype.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_ver.h"
#include "view/ws/ws_cspec.h"
#include "view/clnt/view_clnt_obj.h"
#include "vob/api/vob_obj.h"

namespace {
namespace road_rules_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace roads;

constexpr int kMtypeFileElem = 5, kMtypeDirElem = 2;

// The road's rules: the label comes from the include file.
constexpr char kRules[] =
    "# the road's rules\n"
    "element * CHECKEDOUT\n"
    "element * /main/dev/LATEST\n"
    "include C:\\cs\\labels.cs\n"
    "element -file * /main/LATEST -mkbranch dev\n"
    "element * /main/LATEST\n"
    "load \\road\n";
constexpr char kLabels[] = "element f.c REL\n";

// The text of every rule as the formatter writes it, one string a rule.
std::vector<std::string> texts_of(const cfs_t *cfs) {
  std::vector<std::string> out;
  for (int i = 1; i <= cfs->rule_count; ++i) {
    char buf[1024] = "";
    out.push_back(cfs_format_rule(cfs, i, 0, 0, sizeof buf, buf) == 0 ? buf : "?");
  }
  return out;
}

// What the view selects at `leaf` in directory d: the version's oid, the lookup's name state
// and its rule text.
struct Seen {
  tbs_status_t status = -1;
  tbs_oid_t oid{};
  view_name_state_t state = 0;
  std::string rule;
};
Seen seen(Scene &s, const std::string &leaf) {
  Seen out;
  view_fhandle_t dir{}, fh{};
  if ((out.status = view_get_fhandle(Scene::pname("d").c_str(), 1, &dir)) != 0) return out;
  view_vstat_t vstat{};
  uint32_t rule = 0;
  tbs_uuid_t id{};
  char text[256] = "";
  out.status = view_lookup_ext(s.view, &dir, leaf.c_str(), &fh, &vstat, &out.state, &rule, &id,
                               sizeof text, text, nullptr, nullptr);
  std::memcpy(&out.oid, &vstat.obj_oid, sizeof out.oid);
  out.rule = text;
  return out;
}

// What the view server holds of the dynamic view's selection: each object's handle words and
// selected oid, one a line.
std::string selection(Scene &s) {
  std::string out;
  const testbed::View *v = s.view_server->model().find(s.view_uuid);
  if (v == nullptr) return "<no view>";
  for (const testbed::ViewObject &o : v->objects) {
    char line[160];
    std::snprintf(line, sizeof line, "%08x %08x %s\n", o.fhandle.words[0], o.fhandle.words[1],
                  oid_text(o.vstat.obj_oid).c_str());
    out += line;
  }
  return out;
}

tbs_oid_t oid_of(Scene &s, tbs_dbid_t dbid) {
  tbs_oid_t o{};
  (void)vob_obj_get_oid(s.vob, dbid, &o);
  return o;
}

class RoadRules : public RoadsReachingStorage {};

TEST_F(RoadRules, RulesParseCompileAndSelectInTheViewAndItsCheckout) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    Tree t;
    CHILD_CHECK_EQ(make_tree(s, t), 0);
    // f.c: \main\1 and \main\2, REL on \main\1; g.c: \main\1.
    tbs_dbid_t f1 = 0, f2 = 0, g1 = 0;
    CHILD_CHECK_EQ(new_version(s, "d\\f.c", t.f, t.f_main, "f one\n", &f1), 0);
    CHILD_CHECK_EQ(new_version(s, "d\\f.c", t.f, t.f_main, "f two\n", &f2), 0);
    CHILD_CHECK_EQ(new_version(s, "d\\g.c", t.g, t.g_main, "g one\n", &g1), 0);
    Event ev("road types");
    tbs_dbid_t dev = 0, rel = 0;
    CHILD_CHECK_EQ(vob_brtype_create(s.vob, "dev", 1, 0, 0, kViewTag, &ev.info, &dev), 0);
    CHILD_CHECK_EQ(vob_lbtype_create(s.vob, "REL", 1, 0, 0, 1, kViewTag, &ev.info, &rel), 0);
    CHILD_CHECK_EQ(
        vob_ver_add_label(s.vob, f1, rel, nullptr, nullptr, 0, kViewTag, &ev.info, nullptr), 0);

    put_on_c(s, "cs\\road.cs", kRules);
    put_on_c(s, "cs\\labels.cs", kLabels);
    cfs_t *parsed = nullptr, *loaded = nullptr;
    CHILD_CHECK_EQ(cfs_parse("C:\\cs\\road.cs", &s.view_uuid, &parsed), 0);
    if (parsed == nullptr) return 1;
    // The include file's rule takes its place among the others.
    const std::vector<std::string> want = {
        "element * CHECKEDOUT", "element * /main/dev/LATEST", "element f.c REL",
        "element -file * /main/LATEST -mkbranch dev", "element * /main/LATEST", "load \\road"};
    const std::vector<std::string> got = texts_of(parsed);
    CHILD_CHECK(got == want);
    if (got != want)
      for (const std::string &t : got) std::fprintf(stderr, "rule: %s\n", t.c_str());
    cfs_rule_info_t info{};
    CHILD_CHECK_EQ(cfs_rule_info(parsed, 4, &info), 0);
    CHILD_CHECK_EQ(info.own_mkbranch, 1);
    CHILD_CHECK_EQ(std::string(info.branch), "dev");

    // Written and read back: the same rules.
    CHILD_CHECK_EQ(cfs_save_compiled(parsed, "C:\\cs\\road.compiled"), 0);
    CHILD_CHECK_EQ(cfs_load_compiled("C:\\cs\\road.compiled", &loaded), 0);
    if (loaded == nullptr) return 1;
    CHILD_CHECK(texts_of(loaded) == want);
    CHILD_CHECK(tbs_uuid_eq(&loaded->view_uuid, &s.view_uuid));
    cfs_cursor_t cursor = 0;
    int rule_no = 0;
    list_hdr_t *paths = nullptr;
    CHILD_CHECK_EQ(cfs_next_scope_rule(loaded, &cursor, &rule_no, &paths), 0);
    CHILD_CHECK_EQ(rule_no, 6);
    void *path = nullptr;
    CHILD_CHECK(paths != nullptr && list_next(paths, nullptr, &path) != nullptr &&
                std::string(static_cast<const char *>(path)) == "\\road");
    (void)cfs_cursor_close(&cursor);

    // Each element gets what its first selecting rule gives, from the compiled form as the
    // view reads it.
    tbs_dbid_t d_latest = 0;
    CHILD_CHECK_EQ(vob_branch_get_latest_ver(s.vob, t.d_main, &d_latest), 0);
    struct Want {
      const char *name;
      tbs_dbid_t element;
      int mtype, rule;
      tbs_dbid_t version;
      uint32_t has_branch;
    };
    const Want wants[] = {
        {"d/f.c", t.f, kMtypeFileElem, 3, f1, 0},
        {"d/g.c", t.g, kMtypeFileElem, 4, g1, 1},
        {"d", t.d, kMtypeDirElem, 5, d_latest, 0},
    };
    for (const Want &w : wants) {
      const Chosen c = first_rule(s, loaded, w.name, w.element, w.mtype, 0);
      const bool ok = c.status == 0 && c.rule == w.rule &&
                      c.result.selection == CFS_SELECT_VERSION &&
                      c.result.version == uint32_t(w.version) && c.result.has_branch == w.has_branch;
      if (!ok)
        std::fprintf(stderr, "\"%s\": status %d rule %d selection %u version %u branch %u\n",
                     w.name, int(c.status), c.rule, c.result.selection, c.result.version,
                     c.result.has_branch);
      CHILD_CHECK(ok);
    }

    // Installed in the dynamic view: the view selects the same versions, and names g.c's
    // -mkbranch rule.
    view_clnt_handle_t *view = nullptr;
    CHILD_CHECK_EQ(open_by_tag(s, "rv_here", "rv.vws", s.view_uuid, &view), 0);
    CHILD_CHECK_EQ(view_set_spec(view, "C:\\cs\\road.cs"), 0);
    view_free_handle(view);
    const Seen at_f = seen(s, "f.c"), at_g = seen(s, "g.c");
    CHILD_CHECK_EQ(at_f.status, 0);
    const tbs_oid_t f1_oid = oid_of(s, f1), g1_oid = oid_of(s, g1);
    CHILD_CHECK(tbs_oid_eq(&at_f.oid, &f1_oid));
    CHILD_CHECK_EQ(at_f.state & 0x80u, 0u);
    CHILD_CHECK_EQ(at_g.status, 0);
    CHILD_CHECK(tbs_oid_eq(&at_g.oid, &g1_oid));
    CHILD_CHECK_EQ(at_g.state & 0x80u, 0x80u);
    CHILD_CHECK_EQ(at_g.rule, "dev");

    // A checkout of g.c through the view grows \main\dev from \main\1 and checks that out;
    // then the CHECKEDOUT rule selects it, in the evaluation and in the view.
    tbs_dbid_t ckout = 0, pred = 0;
    reselect_on_invalidation(s);
    CHILD_CHECK_EQ(check_out_selected(s, "d\\g.c", t.g, t.g_main, g1, &ckout), 0);
    CHILD_CHECK_EQ(vob_ver_get_pred_ver(s.vob, ckout, &pred), 0);
    CHILD_CHECK_EQ(idstr(s, pred), "\\main\\dev\\0");
    tbs_dbid_t grown = 0, branch = 0;
    CHILD_CHECK_EQ(vob_elem_get_branch(s.vob, t.g, "main\\dev", &grown), 0);
    CHILD_CHECK_EQ(vob_ver_get_branch(s.vob, ckout, &branch), 0);
    CHILD_CHECK_EQ(branch, grown);
    const Chosen after = first_rule(s, loaded, "d/g.c", t.g, kMtypeFileElem, 1);
    CHILD_CHECK_EQ(after.status, 0);
    CHILD_CHECK_EQ(after.rule, 1);
    CHILD_CHECK_EQ(after.result.selection, uint32_t(CFS_SELECT_CHECKEDOUT));
    CHILD_CHECK_EQ(after.result.checked_out, 1u);
    const Seen now = seen(s, "g.c");
    const tbs_oid_t ck_oid = oid_of(s, ckout);
    CHILD_CHECK(tbs_oid_eq(&now.oid, &ck_oid));
    // f.c, which no rule branches, is as it was.
    const Seen f_now = seen(s, "f.c");
    CHILD_CHECK(tbs_oid_eq(&f_now.oid, &f1_oid));
    cfs_free(&parsed);
    cfs_free(&loaded);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.out, HasSubstr("Created branch \"dev\" from \"M:\\rv\\road\\d\\g.c\" version "
                               "\"\\main\\1\".\n"));
}

// A tool installs rules with a syntax error: the parser names the line and the file it is in
// (an included file's own), the install answers the parser's status, and the view's storage,
// what the view selects and the VOB are as they were.
TEST_F(RoadRules, ASyntaxErrorNamesItsLineAndChangesNothing) {
  struct Case {
    const char *what, *text, *included;
    const char *said;
  };
  const Case cases[] = {
      {"a selector missing at the end of line 3",
       "element * CHECKEDOUT\nelement * /main/LATEST\nelement f.c\n", "",
       "Syntax error near the end of line 3, file \"C:\\cs\\bad.cs\".\n"},
      {"a keyword for the pattern on line 2 of the included file",
       "element * CHECKEDOUT\ninclude C:\\cs\\more.cs\nelement * /main/LATEST\n",
       "element g.c /main/1\nelement load x\n",
       "Syntax error on line 2, near column 10, file \"C:\\cs\\more.cs\".\n"},
  };
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    put_on_c(s, "cs\\good.cs", "element * CHECKEDOUT\nelement * /main/LATEST\n");
    view_clnt_handle_t *view = nullptr;
    CHILD_CHECK_EQ(open_by_tag(s, "rv_here", "rv.vws", s.view_uuid, &view), 0);
    CHILD_CHECK_EQ(view_set_spec(view, "C:\\cs\\good.cs"), 0);
    char text_pname[1024] = "";
    CHILD_CHECK_EQ(view_get_spec_pname(view, text_pname), 0);
    CHILD_CHECK_EQ(std::string(text_pname), shared_storage(s, "rv.vws") + "\\config_spec");
    const std::string storage = s.root + "/vws/rv.vws";
    const auto storage_files = [&] {
      std::string all;
      for (const auto &e : std::filesystem::directory_iterator(storage))
        all += e.path().filename().string() + "=" + qltest::read_file(e.path().string()) + "\n";
      return all;
    };
    const std::string before = storage_files(), digest = s.digest();
    const std::string shown = selection(s);
    for (const Case &c : cases) {
      put_on_c(s, "cs\\bad.cs", c.text);
      put_on_c(s, "cs\\more.cs", c.included);
      std::fprintf(stderr, "--- %s ---\n", c.what);
      CHILD_CHECK_EQ(view_set_spec(view, "C:\\cs\\bad.cs"), TBS_ST_CONFIG_SPEC_ERROR);
      CHILD_CHECK_EQ(storage_files(), before);
      CHILD_CHECK_EQ(s.digest(), digest);
      CHILD_CHECK_EQ(selection(s), shown);
    }
    view_free_handle(view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = r.err.find(std::string("--- ") + c.what);
    ASSERT_NE(from, std::string::npos);
    const std::string after = r.err.substr(from, r.err.find("--- ", from + 4) - from);
    EXPECT_THAT(after, HasSubstr(std::string(c.said) + "noname: Error: Config spec parsing "
                                 "failed: \"C:\\cs\\bad.cs\".\n"));
    EXPECT_THAT(after, Not(HasSubstr("Unable to copy")));
  }
}

}  // namespace road_rules_test
}  // namespace
