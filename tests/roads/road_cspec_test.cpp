// Road 3: a config spec with the common rule forms (CHECKEDOUT, a branch's LATEST, a label from
// an include file, -mkbranch, a load rule) parsed, written in its compiled form and read back;
// its evaluation selects for each element of the VOB the version its rules give, the dynamic
// view it is installed in selects the same, and a checkout through the view follows the
// -mkbranch rule.  Its refusal: a config spec with a syntax error, reported with its line, and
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

namespace {
namespace road_cspec_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace roads;

constexpr int kMtypeFileElem = 5, kMtypeDirElem = 2;

// The road's rules: the label comes from the include file.
constexpr char kSpec[] =
    "# the road's rules\n"
    "element * CHECKEDOUT\n"
    "element * /main/dev/LATEST\n"
    "include C:\\cs\\labels.cs\n"
    "element -file * /main/LATEST -mkbranch dev\n"
    "element * /main/LATEST\n"
    "load \\road\n";
constexpr char kLabels[] = "element a.c REL\n";

// The text of every rule as the formatter writes it, one string a rule.
std::vector<std::string> texts_of(const cfs_t *cfs) {
  std::vector<std::string> out;
  for (int i = 1; i <= cfs->rule_count; ++i) {
    char buf[1024] = "";
    out.push_back(cfs_format_rule(cfs, i, 0, 0, sizeof buf, buf) == 0 ? buf : "?");
  }
  return out;
}

// What the view selects at the VOB-relative name: the version's oid, the lookup's name state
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
  if ((out.status = view_get_fhandle(kVobRoot, 1, &dir)) != 0) return out;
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

tbs_oid_t oid_of(Scene &s, tbs_dbid_t dbid) {
  tbs_oid_t o{};
  (void)vob_obj_get_oid(s.vob, dbid, &o);
  return o;
}

class RoadCspec : public RoadsTest {};

TEST_F(RoadCspec, RulesParseCompileAndSelectInTheViewAndItsCheckout) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    std::vector<Made> files;
    CHILD_CHECK_EQ(make_files(s, {"a.c", "b.c"}, &files), 0);
    if (files.size() != 2) return 1;
    Made &a = files[0], &b = files[1];
    for (const char *data : {"a one\n", "a two\n"}) CHILD_CHECK_EQ(add_version(s, a, data), 0);
    CHILD_CHECK_EQ(add_version(s, b, "b one\n"), 0);
    CHILD_CHECK_EQ(make_types(s, "dev", "REL", a.versions.at(1)), 0);

    put_c(s, "cs\\road.cs", kSpec);
    put_c(s, "cs\\labels.cs", kLabels);
    cfs_t *parsed = nullptr, *loaded = nullptr;
    CHILD_CHECK_EQ(cfs_parse("C:\\cs\\road.cs", &s.view_uuid, &parsed), 0);
    if (parsed == nullptr) return 1;
    // The include file's rule takes its place among the others.
    const std::vector<std::string> want = {
        "element * CHECKEDOUT", "element * /main/dev/LATEST", "element a.c REL",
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
    tbs_dbid_t root = 0, root_main = 0, root_latest = 0;
    CHILD_CHECK_EQ(vob_ob_get_root_nsdir_elem(s.vob, &root), 0);
    CHILD_CHECK_EQ(vob_elem_get_main_branch(s.vob, root, &root_main), 0);
    CHILD_CHECK_EQ(vob_branch_get_latest_ver(s.vob, root_main, &root_latest), 0);
    struct Want {
      const char *name;
      tbs_dbid_t element;
      int mtype, rule;
      tbs_dbid_t version;
      uint32_t has_branch;
    };
    const Want wants[] = {
        {"a.c", a.element, kMtypeFileElem, 3, a.versions.at(1), 0},
        {"b.c", b.element, kMtypeFileElem, 4, b.versions.back(), 1},
        {"", root, kMtypeDirElem, 5, root_latest, 0},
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

    // Installed in the dynamic view: the view selects the same versions, and names b.c's
    // -mkbranch rule.
    CHILD_CHECK_EQ(view_set_spec(s.view, "C:\\cs\\road.cs"), 0);
    const Seen at_a = seen(s, "a.c"), at_b = seen(s, "b.c");
    CHILD_CHECK_EQ(at_a.status, 0);
    const tbs_oid_t a1 = oid_of(s, a.versions.at(1)), b1 = oid_of(s, b.versions.back());
    CHILD_CHECK(tbs_oid_eq(&at_a.oid, &a1));
    CHILD_CHECK_EQ(at_a.state & 0x80u, 0u);
    CHILD_CHECK_EQ(at_b.status, 0);
    CHILD_CHECK(tbs_oid_eq(&at_b.oid, &b1));
    CHILD_CHECK_EQ(at_b.state & 0x80u, 0x80u);
    CHILD_CHECK_EQ(at_b.rule, "dev");

    // A checkout of b.c through the view grows \main\dev from \main\1 and checks that out;
    // then the CHECKEDOUT rule selects it, in the evaluation and in the view.
    tbs_dbid_t ckout = 0, pred = 0;
    CHILD_CHECK_EQ(check_out(s, "b.c", b.element, b.main, 0, &ckout), 0);
    CHILD_CHECK_EQ(vob_ver_get_pred_ver(s.vob, ckout, &pred), 0);
    CHILD_CHECK_EQ(idstr(s, pred), "\\main\\dev\\0");
    tbs_dbid_t dev = 0, branch = 0;
    CHILD_CHECK_EQ(vob_elem_get_branch(s.vob, b.element, "main\\dev", &dev), 0);
    CHILD_CHECK_EQ(vob_ver_get_branch(s.vob, ckout, &branch), 0);
    CHILD_CHECK_EQ(branch, dev);
    const Chosen after = first_rule(s, loaded, "b.c", b.element, kMtypeFileElem, 1);
    CHILD_CHECK_EQ(after.status, 0);
    CHILD_CHECK_EQ(after.rule, 1);
    CHILD_CHECK_EQ(after.result.selection, uint32_t(CFS_SELECT_CHECKEDOUT));
    CHILD_CHECK_EQ(after.result.checked_out, 1u);
    const Seen now = seen(s, "b.c");
    const tbs_oid_t ck_oid = oid_of(s, ckout);
    CHILD_CHECK(tbs_oid_eq(&now.oid, &ck_oid));
    // a.c, which no rule branches, is as it was.
    CHILD_CHECK(tbs_oid_eq(&seen(s, "a.c").oid, &a1));
    cfs_free(&parsed);
    cfs_free(&loaded);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.out, HasSubstr("Created branch \"dev\" from \"M:\\rv\\road\\b.c\" version "
                               "\"\\main\\1\".\n"));
}

// A tool installs a config spec whose third line lacks its selector: the parser names the line
// and the file, the install answers the parser's status, and the view's storage, the view's
// selection and the VOB are as they were.
TEST_F(RoadCspec, ASyntaxErrorNamesItsLineAndChangesNothing) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    std::vector<Made> files;
    CHILD_CHECK_EQ(make_files(s, {"a.c"}, &files), 0);
    if (files.size() != 1) return 1;
    CHILD_CHECK_EQ(add_version(s, files[0], "a one\n"), 0);
    put_c(s, "cs\\good.cs", "element * CHECKEDOUT\nelement * /main/LATEST\n");
    CHILD_CHECK_EQ(view_set_spec(s.view, "C:\\cs\\good.cs"), 0);
    char spec_pname[1024] = "";
    CHILD_CHECK_EQ(view_get_spec_pname(s.view, spec_pname), 0);
    const std::string storage = s.root + "/vws/rv.vws";
    const auto storage_files = [&] {
      std::string all;
      for (const auto &e : std::filesystem::directory_iterator(storage))
        all += e.path().filename().string() + "=" + qltest::read_file(e.path().string()) + "\n";
      return all;
    };
    const std::string before = storage_files(), digest = s.digest();
    const Seen shown = seen(s, "a.c");

    put_c(s, "cs\\bad.cs", "element * CHECKEDOUT\nelement * /main/LATEST\nelement a.c\n");
    std::fprintf(stderr, "--- bad ---\n");
    CHILD_CHECK_EQ(view_set_spec(s.view, "C:\\cs\\bad.cs"), TBS_ST_CONFIG_SPEC_ERROR);
    CHILD_CHECK_EQ(storage_files(), before);
    CHILD_CHECK_EQ(s.digest(), digest);
    const Seen still = seen(s, "a.c");
    CHILD_CHECK(tbs_oid_eq(&still.oid, &shown.oid));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  const std::string after = r.err.substr(r.err.find("--- bad ---"));
  EXPECT_THAT(after, HasSubstr("Syntax error on line 3, near column 12, file \"C:\\cs\\bad.cs\".\n"));
  EXPECT_THAT(after, Not(HasSubstr("Unable to copy")));
}

}  // namespace road_cspec_test
}  // namespace
