// Road 2: elements and versions through the dynamic view.  The root directory is checked out
// through the view, directory d is made in it and checked in; d is checked out, file elements
// f.c and g.c are made in it and d checked in; f.c gets three versions of data; a branch type
// and a branch, a label type and a label, an attribute type and an attribute, a hyperlink type
// and a hyperlink; everything is read back through the VOB entries and a query: the version
// tree, the labels and the element's history in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "road_elements_steps.h"
#include "view/clnt/view_mfs.h"
#include "vob/api/vob_attype.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_brtype.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_hltype.h"
#include "vob/api/vob_lbtype.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/viewutl/utl_ckout_v.h"
#include "vob/viewutl/utl_vocab_v.h"

namespace {
namespace road_elements_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace roads;

class RoadElements : public RoadsTest {};

// Marks the child's error output so that a test reads what one step printed.
void mark(const char *what) { std::fprintf(stderr, "<<%s>>\n", what); }
std::string between(const std::string &text, const char *from, const char *to) {
  const std::string a = std::string("<<") + from + ">>\n", b = std::string("<<") + to + ">>\n";
  const size_t i = text.find(a);
  if (i == std::string::npos) return "";
  const size_t j = text.find(b, i);
  return text.substr(i + a.size(), j == std::string::npos ? std::string::npos : j - i - a.size());
}

TEST_F(RoadElements, ElementsVersionsAndTheirMetadataThroughTheView) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    Tree t;
    CHILD_CHECK_EQ(make_tree(s, t), 0);
    CHILD_CHECK(t.f != 0 && t.g != 0 && t.d != 0);
    // Three versions of f.c, each holding what the file held at its checkin.
    const std::vector<std::string> texts = {"one\n", "one\ntwo\n", "one\ntwo\nthree\n"};
    std::vector<tbs_dbid_t> made;
    for (const std::string &text : texts) {
      tbs_dbid_t ck = 0, ci = 0;
      CHILD_CHECK_EQ(check_out(s, "d\\f.c", t.f, t.f_main, &ck), 0);
      qltest::write_file(s.in_view("d/f.c"), text);
      CHILD_CHECK_EQ(check_in(s, "d\\f.c", t.f, t.f_main, &ci), 0);
      CHILD_CHECK_EQ(ci, ck);
      made.push_back(ci);
      CHILD_CHECK_EQ(s.vob->tr_lvl, 0);
    }
    for (size_t i = 0; i < made.size(); ++i) {
      CHILD_CHECK_EQ(idstr(s, made[i]), "\\main\\" + std::to_string(i + 1));
      CHILD_CHECK_EQ(data_of(s, made[i]), texts[i]);
    }
    // A branch type and a branch at \main\2, a label type and a label on \main\3, an attribute
    // on \main\1 and a hyperlink from \main\3 to g.c.
    Event ev("road");
    tbs_dbid_t brtype = 0, branch = 0, lbtype = 0, attype = 0, hltype = 0, hlink = 0;
    CHILD_CHECK_EQ(vob_brtype_create(s.vob, "dev", 1, 0, 0, kViewTag, &ev.info, &brtype), 0);
    CHILD_CHECK_EQ(vob_elem_create_branch(s.vob, t.f, made[1], brtype, nullptr, 0, nullptr,
                                          kViewTag, &ev.info, 0, &branch),
                   0);
    CHILD_CHECK_EQ(vob_lbtype_create(s.vob, "REL1", 2, 0, 0, 1, kViewTag, &ev.info, &lbtype), 0);
    CHILD_CHECK_EQ(vob_ver_add_label(s.vob, made[2], lbtype, nullptr, nullptr, 0, kViewTag,
                                     &ev.info, nullptr),
                   0);
    vob_attype_vinfo_t vinfo{};
    vinfo.vtype = VOB_VTYPE_STRING;
    CHILD_CHECK_EQ(vob_attype_create(s.vob, "Status", 1, 0, 0, 1, &vinfo, kViewTag, &ev.info,
                                     &attype),
                   0);
    vob_value_t value{};
    value.vtype = VOB_VTYPE_STRING;
    value.u.string = const_cast<char *>("\"tested\"");
    CHILD_CHECK_EQ(vob_obj_add_attr(s.vob, made[0], attype, nullptr, nullptr, &value, 0,
                                    kViewTag, &ev.info),
                   0);
    CHILD_CHECK_EQ(vob_hltype_create(s.vob, "Uses", 1, 1, 0, 0, 1, nullptr, 0, kViewTag,
                                     &ev.info, &hltype),
                   0);
    CHILD_CHECK_EQ(vob_hlink_create(s.vob, made[2], hltype, nullptr, nullptr, s.vob, t.g, 0,
                                    nullptr, 0, 0, 0, kViewTag, kViewTag, &ev.info, &hlink),
                   0);
    CHILD_CHECK(hlink != 0);
    CHILD_CHECK_EQ(s.vob->tr_lvl, 0);

    // Read back.  The version tree: \main\0 to \main\3, and \main\dev\0 from \main\2.
    CHILD_CHECK(versions_on(s, t.f_main) ==
                (std::vector<std::string>{"\\main\\0", "\\main\\1", "\\main\\2", "\\main\\3"}));
    CHILD_CHECK(versions_on(s, branch) == (std::vector<std::string>{"\\main\\dev\\0"}));
    tbs_dbid_t dev0 = 0, pred = 0;
    CHILD_CHECK_EQ(vob_branch_get_latest_ver(s.vob, branch, &dev0), 0);
    CHILD_CHECK_EQ(vob_ver_get_pred_ver(s.vob, dev0, &pred), 0);
    CHILD_CHECK_EQ(pred, made[1]);
    tbs_dbid_t labeled = 0;
    CHILD_CHECK_EQ(vob_elem_get_label_ver(s.vob, t.f, lbtype, &labeled), 0);
    CHILD_CHECK_EQ(labeled, made[2]);
    // The labels of \main\3: REL1 and the predefined LATEST is no label of its own.
    CHILD_CHECK(labels_of(s, made[2]) == (std::vector<std::string>{"REL1"}));
    CHILD_CHECK(labels_of(s, made[1]).empty());
    // The attribute's value.
    vob_value_t got{};
    CHILD_CHECK_EQ(vob_obj_get_attr(s.vob, made[0], attype, STG_AREA_HEAP, &got), 0);
    CHILD_CHECK_EQ(got.vtype, VOB_VTYPE_STRING);
    CHILD_CHECK(got.u.string != nullptr && std::string(got.u.string) == "\"tested\"");
    stg_free(got.u.string);
    // Queries: the label's version, the branch's versions.
    CHILD_CHECK(query(s, t.f, "lbtype(REL1)") == (std::vector<tbs_dbid_t>{made[2]}));
    CHILD_CHECK(query(s, t.f, "brtype(dev)") == (std::vector<tbs_dbid_t>{dev0}));
    // The element's history in order: its creation (the element, its main branch and
    // \main\0), the three checkins, the branch and its version 0, the label, the attribute
    // and the hyperlink.
    const std::vector<std::string> want = {
        "mkelem",          "mkelem",          "mkelem \\main\\0",      "checkin \\main\\1",
        "checkin \\main\\2", "checkin \\main\\3", "mkbranch",           "mkbranch \\main\\dev\\0",
        "mklabel \\main\\3", "mkattr \\main\\1",  "mkhlink \\main\\3"};
    std::string all;
    for (const std::string &op : history(s, t.f)) all += op + "; ";
    std::string wanted;
    for (const std::string &op : want) wanted += op + "; ";
    CHILD_CHECK_EQ(all, wanted);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, Not(HasSubstr("not selected by view")));
  EXPECT_THAT(r.err, Not(HasSubstr("VOB updated")));
}

// The commonest refusal on this road: a reserved checkout of f.c in view "rv" while view "ov"
// holds it reserved.  The tool's text names the branch and the other view; nothing is written
// (the database digest is unchanged) and no transaction is left open.  An unreserved checkout
// goes on beside it.
TEST_F(RoadElements, ACheckoutReservedByAnotherViewIsRefused) {
  const auto r = on_road([&](Scene &s) {
    CHILD_CHECK_EQ(vob_in_view(s), 0);
    Tree t;
    CHILD_CHECK_EQ(make_tree(s, t), 0);
    CHILD_CHECK_EQ(serve_other_view(s), 0);
    tbs_dbid_t theirs = 0;
    CHILD_CHECK_EQ(check_out(s, "d\\f.c", t.f, t.f_main, &theirs, 0, true), 0);
    CHILD_CHECK(theirs != 0);
    const std::string before = s.digest();
    mark("refused");
    tbs_dbid_t mine = 0;
    CHILD_CHECK_EQ(check_out(s, "d\\f.c", t.f, t.f_main, &mine), TBS_ST_ERROR);
    mark("end");
    CHILD_CHECK_EQ(mine, 0u);
    CHILD_CHECK_EQ(s.digest(), before);
    CHILD_CHECK_EQ(s.vob->tr_lvl, 0);
    CHILD_CHECK_EQ(check_out(s, "d\\f.c", t.f, t.f_main, &mine, CKOUT_OPT_UNRESERVED), 0);
    CHILD_CHECK(mine != 0 && mine != theirs);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  const std::string said = between(r.err, "refused", "end");
  EXPECT_THAT(said, HasSubstr("Branch \"\\main\" of element is checked out reserved by view "
                              "ov (\"hostA:/vws/ov.vws\").\n"))
      << said;
}

}  // namespace road_elements_test
}  // namespace
