// The query evaluation against hostA's database stand-in: the kinds and their candidates,
// labels and branch types, the connectives and their order, the cut to a maximum, the one
// version of kind 4, the failures, needs_merge through the stand-in's 164, the batch sizes and
// the restart of the read transaction, the trace dumps, and the element reads that take a
// query (a braced version identifier and the element query).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ks/date.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "query_messages.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob/version/elem.h"
#include "vob/version/query.h"

namespace {
namespace query_eval_test {

using Capture = querytest::Messages;
using objtest::Servers;

constexpr vob_mtype_t kLabelType = 20;
constexpr vob_mtype_t kHlinkType = 16;

// foo.c: main 0 1 2 3, dev sprouting at main 1 with dev 0 (dv1) and dev 1 (dv2), and a
// checkout on dev; REL1 on main 1 and dv1, DEV on dv1 and dv2.
struct Scene {
  vobdb::Fixture::Element e;
  db_dbid_t dev = 0, dv1 = 0, dv2 = 0, ck = 0, rel1 = 0, devlabel = 0;
  tbs_oid_t dv2_oid{}, main3_oid{};
  std::vector<db_dbid_t> all;  // every version, the checkout included
};

Scene scene(Servers &s) {
  Scene sc;
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  sc.e = f.element("foo.c", 4);
  sc.dev = f.branch(sc.e.versions[1], "dev");
  sc.dv1 = f.version(sc.dev);
  sc.dv2 = f.version(sc.dev);
  s.vob->queries.views[300].host = "hostB";
  sc.ck = f.checkout(sc.dev, 300);
  sc.rel1 = f.type(kLabelType, "REL1");
  sc.devlabel = f.type(kLabelType, "DEV");
  s.vob->types.labels[sc.rel1] = {sc.e.versions[1], sc.dv1};
  s.vob->types.labels[sc.devlabel] = {sc.dv1, sc.dv2};
  sc.dv2_oid = s.vob->find(sc.dv2)->oid;
  sc.main3_oid = s.vob->find(sc.e.versions[3])->oid;
  sc.all = sc.e.versions;
  sc.all.insert(sc.all.end(), {sc.dv1, sc.dv2, sc.ck});
  return sc;
}

class QueryEval : public objtest::ObjTest {
 protected:
  static void trace(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  // The objects a query selects, in slot order; *status receives the result.
  static std::vector<tbs_dbid_t> eval(vobh_t h, tbs_dbid_t element, const char *text,
                                      tbs_dbid_t obj, vob_query_kind_t kind,
                                      tbs_status_t *status, int32_t max = -1) {
    query_t *q = nullptr;
    *status = query_parse(text, &q);
    if (*status != 0) return {};
    tbs_dbid_t *objs = nullptr;
    int32_t count = -1;
    *status = query_eval(q, h, element, obj, kind, max, STG_AREA_HEAP, &objs, &count);
    std::vector<tbs_dbid_t> got(objs, objs + (objs != nullptr ? count : 0));
    if (*status != 0 && (objs != nullptr || count != 0)) got.assign(1, 0xdead);
    stg_free(objs);
    (void)query_free(&q);
    return got;
  }
  static std::vector<tbs_dbid_t> sorted(std::vector<tbs_dbid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(QueryEval, KindsAndOperators) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t elem = sc.e.element, main = sc.e.main;
    auto without = [&](std::vector<tbs_dbid_t> drop) {
      std::vector<tbs_dbid_t> keep;
      for (tbs_dbid_t v : sc.all)
        if (std::find(drop.begin(), drop.end(), v) == drop.end()) keep.push_back(v);
      return keep;
    };
    struct Case {
      const char *text;
      tbs_dbid_t obj;
      vob_query_kind_t kind;
      std::vector<tbs_dbid_t> want;
    };
    const Case cases[] = {
        {"!brtype(NOSUCH)", 0, 3, sc.all},
        {"!brtype(NOSUCH)", sc.dev, 3, {sc.dv1, sc.dv2, sc.ck}},
        {"lbtype(NOSUCH)", 0, 3, {}},
        {"lbtype(REL1)", 0, 1, {}},
        {"lbtype(REL1)", 0, 2, {}},
        {"lbtype_sub(REL1)", 0, 1, {elem}},
        {"lbtype_sub(NOSUCH)", 0, 1, {}},
        {"lbtype(REL1)", 0, 3, {sc.e.versions[1], sc.dv1}},
        {"lbtype_sub(REL1)", 0, 2, {main, sc.dev}},
        {"lbtype_sub(REL1)", main, 2, {main}},
        {"lbtype(REL1)", 0, 3, {sc.e.versions[1], sc.dv1}},
        {"lbtype(REL1)", sc.dev, 3, {sc.dv1}},
        {"lbtype(REL1)", sc.dv2, 3, {}},
        {"lbtype(REL1)", sc.dv1, 3, {sc.dv1}},
        {"!lbtype(REL1)", 0, 3, without({sc.e.versions[1], sc.dv1})},
        {"!lbtype(REL1)", 0, 1, {elem}},
        {"brtype(dev)", 0, 1, {elem}},
        {"brtype(dev)", 0, 2, {sc.dev}},
        {"brtype(dev)", main, 2, {}},
        {"brtype(dev)", 0, 3, {sc.dv1, sc.dv2, sc.ck}},
        {"brtype(main)", 0, 3, sc.e.versions},
        {"lbtype_sub(REL1) && brtype(dev)", 0, 3, {sc.dv1}},
        {"lbtype(REL1) || lbtype(DEV)", 0, 3, {sc.e.versions[1], sc.dv1, sc.dv2}},
        {"lbtype(REL1) && !lbtype(DEV)", 0, 3, {sc.e.versions[1]}},
        {"brtype(dev) && !(lbtype(REL1) || lbtype(DEV))", 0, 3, {sc.ck}},
        {"(lbtype(REL1) || lbtype(DEV)) && brtype(main)", 0, 3, {sc.e.versions[1]}},
        {"version(\\main\\2)", 0, 3, {sc.e.versions[2]}},
        {"version(\\main\\2)", 0, 2, {main}},
        {"version(\\main\\2)", sc.dev, 3, {}},
        {"version(\\main\\9)", 0, 3, {}},
        // Names that end the read transaction as they are found missing.
        {"version(\\main\\NOLABEL) || lbtype(DEV)", 0, 3, {sc.dv1, sc.dv2}},
        {"version(\\nosuch\\1) || lbtype(DEV)", 0, 3, {sc.dv1, sc.dv2}},
        {"merge(\\main\\nosuch, \\main) || lbtype(DEV)", 0, 3, {sc.dv1, sc.dv2}},
        {"lbtype(DEV) && version(\\main\\dev\\1)", 0, 3, {sc.dv2}},
        {"lbtype(REL1) && version(\\main\\dev\\1)", 0, 3, {}},
    };
    for (const Case &c : cases) {
      tbs_status_t st = 77;
      const std::vector<tbs_dbid_t> got = eval(h, elem, c.text, c.obj, c.kind, &st);
      if (st != 0 || sorted(got) != sorted(c.want))
      {
        std::string ids;
        for (tbs_dbid_t id : sorted(got)) ids += " " + std::to_string(id);
        ids += " /";
        for (tbs_dbid_t id : sorted(c.want)) ids += " " + std::to_string(id);
        fprintf(stderr, "case %s kind %d: status %d:%s\n", c.text, c.kind, st, ids.c_str());
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(sorted(got) == sorted(c.want));
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // Three matches cut to one: the first slot.
    tbs_status_t st = 77;
    const std::vector<tbs_dbid_t> all = eval(h, elem, "brtype(dev)", 0, 3, &st);
    const std::vector<tbs_dbid_t> one = eval(h, elem, "brtype(dev)", 0, 3, &st, 1);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(all.size() == 3 && one.size() == 1 && one[0] == all[0]);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Kind 4 takes the highest version number on the branch and never a checkout; without a
// branch, two versions are an error.
TEST_F(QueryEval, OneVersion) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    tbs_status_t st = 77;
    std::vector<tbs_dbid_t> got = eval(h, sc.e.element, "brtype(dev)", sc.dev, 4, &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(got == std::vector<tbs_dbid_t>{sc.dv2});
    got = eval(h, sc.e.element, "lbtype(REL1)", 0, 4, &st);
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK(got.empty());
    CHILD_CHECK(out.take().find("Query selects more than one version of element: "
                                "\"lbtype(REL1)\".") != std::string::npos);
    got = eval(h, sc.e.element, "lbtype(REL1) && brtype(main)", 0, 4, &st);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(got == std::vector<tbs_dbid_t>{sc.e.versions[1]});
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // Through the element reads.
    tbs_dbid_t version = 0;
    CHILD_CHECK_EQ(elem_idstr_to_version(h, sc.e.element, "\\main\\{lbtype(REL1)}", &version),
                   0);
    CHILD_CHECK_EQ(version, sc.e.versions[1]);
    CHILD_CHECK_EQ(
        elem_idstr_to_version(h, sc.e.element, "\\main\\dev\\{lbtype(DEV)}", &version), 0);
    CHILD_CHECK_EQ(version, sc.dv2);
    // An unknown name inside the element read's own transaction: nothing selected.
    CHILD_CHECK_EQ(elem_idstr_to_version(h, sc.e.element, "\\main\\{lbtype(NOSUCH)}", &version),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(elem_idstr_to_version(h, sc.e.element, "\\main\\{lbtype(REL1)}", &version),
                   0);
    CHILD_CHECK_EQ(version, sc.e.versions[1]);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    tbs_dbid_t *objs = nullptr;
    int32_t count = 0;
    CHILD_CHECK_EQ(elem_eval_query(h, sc.e.element, 0, "lbtype(DEV)", 3, -1, STG_AREA_HEAP,
                                   &objs, &count),
                   0);
    CHILD_CHECK_EQ(count, 2);
    stg_free(objs);
    CHILD_CHECK_EQ(elem_eval_query(h, sc.e.element, 0, "lbtype(", 3, -1, STG_AREA_HEAP, &objs,
                                   &count),
                   TBS_ST_ERROR);
    CHILD_CHECK(objs == nullptr && count == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(QueryEval, Failures) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    struct Case {
      const char *text;
      tbs_dbid_t obj;
      vob_query_kind_t kind;
      const char *message;
    };
    const Case cases[] = {
        {"hltype(H, x)", 0, 3, "Unrecognized operator: \"x\"."},
        {"attr_sub(A, ~, 1)", 0, 3, "Unrecognized operator: \"~\"."},
        {"attr_sub(A, eltype, 1)", 0, 3, "Unrecognized operator: \"eltype\"."},
        {"created_since(notadate)", 0, 3, "Invalid query: \"notadate\""},
        {"lbtype(REL1)", sc.dv1, 2, "Invalid input arguments to \"query_eval\"."},
        {"lbtype(REL1)", sc.e.element, 3, "Invalid input arguments to \"query_eval\"."},
        {"lbtype(REL1)", sc.dev, 1, "Invalid input arguments to \"query_eval\"."},
    };
    for (const Case &c : cases) {
      tbs_status_t st = 77;
      const std::vector<tbs_dbid_t> got = eval(h, sc.e.element, c.text, c.obj, c.kind, &st);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK(got.empty());
      const std::string text = out.take();
      if (text.find(c.message) == std::string::npos)
        fprintf(stderr, "%s: %s\n", c.text, text.c_str());
      CHILD_CHECK(text.find(c.message) != std::string::npos);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
    }
    // The usage text of the dates follows the date's complaint.
    tbs_status_t st = 77;
    (void)eval(h, sc.e.element, "created_since(notadate)", 0, 1, &st);
    const std::string text = out.take();
    CHILD_CHECK(text.find(date_usage_date_time()) != std::string::npos);
    CHILD_CHECK(text.find(date_usage_date_time()) > text.find("Invalid query"));
    // A null query.
    tbs_dbid_t *objs = nullptr;
    int32_t count = 7;
    CHILD_CHECK_EQ(query_eval(nullptr, h, sc.e.element, 0, 3, -1, STG_AREA_HEAP, &objs, &count),
                   TBS_ST_ERROR);
    CHILD_CHECK(objs == nullptr && count == 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// needs_merge warns once per process; the stand-in's 164 decides whether a merge is recorded.
TEST_F(QueryEval, NeedsMerge) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    db_dbid_t merge = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      merge = f.type(kHlinkType, "Merge");
      s.vob->start_trans(2, 1);
      s.vob->set_wk(13, merge);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    const char *text = "needs_merge(\\main\\dev, \\main)";
    tbs_status_t st = 77;
    CHILD_CHECK(eval(h, sc.e.element, text, 0, 1, &st) == std::vector<tbs_dbid_t>{sc.e.element});
    CHILD_CHECK_EQ(st, 0);
    const size_t asked = s.calls(164);
    CHILD_CHECK(asked >= 1);
    CHILD_CHECK(eval(h, sc.e.element, "needs_merge(\\main, \\main)", 0, 1, &st).empty());
    CHILD_CHECK_EQ(s.calls(164), asked);
    {
      auto g = s.db.lock();
      vobdb::HlinkArrows::Arrow a;
      a.type = merge;
      a.from_obj = sc.dv2_oid;
      a.to_obj = sc.main3_oid;
      s.db.hlinks().by_vob[s.vob][1] = a;
    }
    CHILD_CHECK(eval(h, sc.e.element, text, 0, 1, &st).empty());
    CHILD_CHECK_EQ(st, 0);
    const std::string said = out.take();
    const std::string warning =
        "The 'needs_merge' predicate is obsolete; use 'findmerge' command instead.";
    CHILD_CHECK(said.find(warning) != std::string::npos);
    CHILD_CHECK_EQ(said.find(warning), said.rfind(warning));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// merge(from, to) holds when some version of `from` (a checkout included) has a Merge arrow
// leaving it for `to` itself or, when `to` is a branch, for any version on it.
TEST_F(QueryEval, Merge) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    db_dbid_t merge = 0;
    tbs_oid_t vob_oid{}, ck_oid{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      merge = f.type(kHlinkType, "Merge");
      s.vob->start_trans(2, 1);
      s.vob->set_wk(13, merge);
      s.vob->end_trans();
      vob_oid = s.vob->find(s.vob->vob_object())->oid;
      ck_oid = s.vob->find(sc.ck)->oid;
    }
    // The Merge arrow (handle 1) from `from` to `to`, in `from`'s list; none for a null from.
    auto arrow = [&](db_dbid_t from, const tbs_oid_t &from_oid, const tbs_oid_t &to_oid) {
      auto g = s.db.lock();
      s.db.hlinks().by_vob[s.vob].clear();
      s.db.reads().arrows.clear();
      if (from == 0) return;
      vobdb::HlinkArrows::Arrow a;
      a.type = merge;
      a.hlink_vob = a.from_vob = a.to_vob = vob_oid;
      a.hlink = vob_oid;
      a.hlink.node[5] ^= 0x5a;
      a.from_obj = from_oid;
      a.to_obj = to_oid;
      s.db.hlinks().by_vob[s.vob][1] = a;
      s.db.reads().arrows[from].push_back({1, merge, true});
    };
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_dbid_t elem = sc.e.element;
    const std::vector<tbs_dbid_t> yes{elem}, no{};
    struct Case {
      db_dbid_t from;  // the arrow's source; 0: no arrow
      tbs_oid_t from_oid, to_oid;
      const char *text;
      std::vector<tbs_dbid_t> want;  // kind 1
    };
    const Case cases[] = {
        {0, {}, {}, "merge(\\main\\dev, \\main)", no},
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main\\dev, \\main)", yes},
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main\\dev, \\main\\3)", yes},
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main\\dev, \\main\\2)", no},
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main\\dev\\1, \\main)", yes},
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main\\dev\\0, \\main)", no},
        // The direction counts: main's versions have no arrow leaving them.
        {sc.dv2, sc.dv2_oid, sc.main3_oid, "merge(\\main, \\main\\dev)", no},
        // The checkout's arrow counts for its branch.
        {sc.ck, ck_oid, sc.main3_oid, "merge(\\main\\dev, \\main)", yes},
        // An arrow to a version of dev itself is no merge to main.
        {sc.ck, ck_oid, sc.dv2_oid, "merge(\\main\\dev, \\main)", no},
    };
    for (const Case &c : cases) {
      arrow(c.from, c.from_oid, c.to_oid);
      tbs_status_t st = 77;
      const std::vector<tbs_dbid_t> got = eval(h, elem, c.text, 0, 1, &st);
      if (st != 0 || got != c.want)
        fprintf(stderr, "case %s from %u: status %d, %zu selected\n", c.text, unsigned(c.from),
                st, got.size());
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(got == c.want);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // An element predicate keeps or drops every candidate of kind 3 alike.
    arrow(sc.dv2, sc.dv2_oid, sc.main3_oid);
    tbs_status_t st = 77;
    CHILD_CHECK(sorted(eval(h, elem, "merge(\\main\\dev, \\main) && brtype(dev)", 0, 3, &st)) ==
                sorted({sc.dv1, sc.dv2, sc.ck}));
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(eval(h, elem, "merge(\\main, \\main\\dev) && brtype(dev)", 0, 3, &st).empty());
    CHILD_CHECK_EQ(st, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The batch size each read asks of the database (procedure P), over every request since the
// last clear.
template <uint32_t P>
std::vector<int32_t> maxima(const Servers &s) {
  std::vector<int32_t> out;
  s.db.each_request<P>([&out](const auto &over) { out.push_back(over.maximum); });
  return out;
}

// Batches of 1 where one hit decides (kind 1), else 4 for branch and label types, 8 for a
// branch's versions and 4 for the checkouts.
TEST_F(QueryEval, BatchSizes) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    using One = std::vector<int32_t>;
    struct Case {
      const char *text;
      vob_query_kind_t kind;
      One labels, branches_of_type;
    };
    const Case cases[] = {
        {"lbtype_sub(REL1)", 1, {1}, {}},
        {"lbtype(REL1)", 3, {4}, {}},
        {"brtype(dev)", 1, {}, {1}},
        {"brtype(dev)", 2, {}, {4}},
    };
    for (const Case &c : cases) {
      s.db.server().clear_requests();
      tbs_status_t st = 77;
      (void)eval(h, sc.e.element, c.text, 0, c.kind, &st);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(maxima<96>(s) == c.labels);
      CHILD_CHECK(maxima<30>(s) == c.branches_of_type);
    }
    // The candidates: each branch's versions 8 at a time, the checkouts 4 at a time.
    s.db.server().clear_requests();
    tbs_status_t st = 77;
    (void)eval(h, sc.e.element, "!lbtype(NOSUCH)", 0, 3, &st);
    CHILD_CHECK_EQ(st, 0);
    const std::vector<int32_t> versions = maxima<34>(s), ckouts = maxima<68>(s);
    CHILD_CHECK(!versions.empty() && !ckouts.empty());
    for (int32_t m : versions) CHILD_CHECK_EQ(m, 8);
    for (int32_t m : ckouts) CHILD_CHECK_EQ(m, 4);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// created_since of kind 3 reads the element's events 32 at a time, newest first, and stops at
// the first one older than the date: creations past it are never seen.
TEST_F(QueryEval, CreatedSinceEvents) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    const char *date = "15-Jan-2024";
    int64_t since = 0;
    CHILD_CHECK_EQ(date_str_to_time(date, &since), 0);
    // Oldest first as the element keeps them: 40 before the date (dv2's creation the newest of
    // them), then 35 from the date on, main 2 created at the date itself, main 3 one second
    // later (both in the second batch), dv1 the newest; the rest are not creations.
    {
      auto g = s.db.lock();
      std::vector<vob_event_long_info_t> &list = s.db.reads().object_events[sc.e.element];
      auto add = [&](int64_t time, int32_t kind, db_dbid_t obj, vob_mtype_t mtype) {
        vob_event_long_info_t e;
        memset(&e, 0, sizeof e);
        e.event_dbid = tbs_dbid_t(9000 + list.size());
        e.kind = kind;
        e.time.tv_sec = static_cast<decltype(e.time.tv_sec)>(time);
        e.obj_dbid = obj;
        e.obj_mtype = mtype;
        list.push_back(e);
      };
      for (int i = 0; i < 39; ++i) add(since - 1000 + i, 1, sc.e.versions[size_t(i % 2)], 8);
      add(since - 1, 1, sc.dv2, 8);
      add(since, 1, sc.e.versions[2], 8);
      add(since + 1, 1, sc.e.versions[3], 8);
      add(since + 2, 1, sc.dev, 11);
      for (int i = 3; i < 34; ++i) add(since + i, 5, sc.dv2, 8);
      add(since + 34, 1, sc.dv1, 8);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const std::string text = std::string("created_since(") + date + ")";
    struct Case {
      tbs_dbid_t obj;
      std::vector<tbs_dbid_t> want;
    };
    const Case cases[] = {
        {0, {sc.e.versions[2], sc.e.versions[3], sc.dv1}},
        {sc.dev, {sc.dv1}},
        {sc.e.main, {sc.e.versions[2], sc.e.versions[3]}},
    };
    for (const Case &c : cases) {
      s.db.server().clear_requests();
      tbs_status_t st = 77;
      const std::vector<tbs_dbid_t> got = eval(h, sc.e.element, text.c_str(), c.obj, 3, &st);
      std::vector<int32_t> batches = maxima<465>(s);
      for (int32_t m : maxima<216>(s)) batches.push_back(m);
      if (st != 0 || sorted(got) != sorted(c.want) || batches != std::vector<int32_t>{32, 32}) {
        std::string ids;
        for (tbs_dbid_t id : sorted(got)) ids += " " + std::to_string(id);
        fprintf(stderr, "context %u: status %d, selected%s, %zu batches\n", unsigned(c.obj), st,
                ids.c_str(), batches.size());
      }
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(sorted(got) == sorted(c.want));
      CHILD_CHECK(batches == (std::vector<int32_t>{32, 32}));
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A quantum that runs out in the middle of an evaluation (the clock moved on as a batch is
// answered) ends and restarts its read transaction once, at the next restart check: between
// batches of candidates, or before a candidate that a predicate tests.  The answer and the
// cursors are as without the restart.
TEST_F(QueryEval, RestartBetweenBatches) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *text;
      tbs_dbid_t obj;
      vob_query_kind_t kind;
      uint32_t late;  // the procedure whose first answer comes after the quantum
      std::vector<tbs_dbid_t> want;
      bool asks = true;  // the restart ends the server's transaction and starts one (80, 322)
    };
    const Case cases[] = {
        // The first batch of main's versions, then the walks of the sub-branches.
        {"!lbtype(NOSUCH)", 0, 3, 34, sc.all},
        // The branch's versions, then its checkouts.
        {"!lbtype(NOSUCH)", sc.dev, 3, 34, {sc.dv1, sc.dv2, sc.ck}},
        // brtype reads in a read transaction of its own: the check between its batches leaves
        // and enters that nested level again, and the server's transaction goes on.
        {"brtype(dev) && lbtype(DEV)", 0, 3, 30, {sc.dv1, sc.dv2}, false},
        // The first batch of labelled versions, then the second.
        {"lbtype(REL1) || lbtype(DEV)", 0, 3, 96, {sc.e.versions[1], sc.dv1, sc.dv2}},
    };
    int moved = 0;
    for (const Case &c : cases) {
      size_t starts[2] = {}, ends[2] = {};
      std::string said;
      for (int late = -1; late < 2; ++late) {
        s.db.server().clear_requests();
        if (late > 0) s.db.after_answer(c.late, 1, [&] { clock_offset(moved += 400); });
        tbs_status_t st = 77;
        Capture cap;
        trace("vob_restart_trans", 2);
        const std::vector<tbs_dbid_t> got = eval(h, sc.e.element, c.text, c.obj, c.kind, &st);
        trace("vob_restart_trans", 0);
        if (late < 0) continue;  // the session's facts fresh
        said = cap.take();
        starts[late] = s.db.count(322);
        ends[late] = s.db.count(80);
        if (st != 0 || sorted(got) != sorted(c.want))
          fprintf(stderr, "%s (late %d): status %d, %zu selected\n", c.text, late, st,
                  got.size());
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK(sorted(got) == sorted(c.want));
        CHILD_CHECK_EQ(h->open_cursors, 0);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      }
      size_t restarts = 0;
      for (size_t at = said.find("Restarting trans:"); at != std::string::npos;
           at = said.find("Restarting trans:", at + 1))
        ++restarts;
      const size_t pair = c.asks ? 1 : 0;
      if (starts[1] != starts[0] + pair || ends[1] != ends[0] + pair || restarts != 1)
        fprintf(stderr, "%s: starts %zu then %zu, ends %zu then %zu, %zu restarts\n%s\n", c.text,
                starts[0], starts[1], ends[0], ends[1], restarts, said.c_str());
      CHILD_CHECK_EQ(restarts, 1u);
      CHILD_CHECK_EQ(starts[1], starts[0] + (c.asks ? 1 : 0));
      CHILD_CHECK_EQ(ends[1], ends[0] + (c.asks ? 1 : 0));
    }
    clock_offset(0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The order of "&&" and the dumps at trace level 2.
TEST_F(QueryEval, BatchesOrderAndDumps) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    trace("vob/query", 2);
    tbs_status_t st = 77;
    const std::vector<tbs_dbid_t> got =
        eval(h, sc.e.element, "lbtype_sub(REL1) && brtype(dev)", 0, 3, &st);
    trace("vob/query", 0);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(got == std::vector<tbs_dbid_t>{sc.dv1});
    const std::string text = out.take();
    for (const char *label : {"parse/query info:", "expr=\"lbtype_sub(REL1) && brtype(dev)\"",
                              "expr_ix=", "area=", "error=0", "qkind=3", "vobh=",
                              "elem=", "branch=0", "ver=0", "num_ents=", "num_objs=1"}) {
      if (text.find(label) == std::string::npos)
        fprintf(stderr, "no %s in %s\n", label, text.c_str());
      CHILD_CHECK(text.find(label) != std::string::npos);
    }
    // The tree first, then brtype's dump before lbtype_sub's: brtype generates.
    const size_t tree = text.find(" &&\n  lbtype_sub (REL1)\n  brtype (dev)\n");
    CHILD_CHECK(tree != std::string::npos);
    const size_t brtype = text.find(" brtype (dev)\n", tree + 10);
    const size_t lbtype = text.find(" lbtype_sub (REL1)\n", tree + 10);
    CHILD_CHECK(brtype != std::string::npos && lbtype != std::string::npos && brtype < lbtype);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The dumps at trace level 2 as lines: the query's "expr", "expr_ix", "area" and "error", the
// context's "qkind", "vobh", "elem", "branch" and "ver", each "label=value" joined by ", ";
// after each node the set's "num_ents" (slots, an emptied one included) and "num_objs", the
// dbids left in slot order, each with a blank, and two newlines.
TEST_F(QueryEval, DumpLines) {
  const auto r = with_vob([&](Servers &s) {
    const Scene sc = scene(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    trace("vob/query", 2);
    tbs_status_t st = 77;
    const std::vector<tbs_dbid_t> got =
        eval(h, sc.e.element, "brtype(dev) && lbtype(DEV)", sc.dev, 3, &st);
    trace("vob/query", 0);
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK(got == (std::vector<tbs_dbid_t>{sc.dv1, sc.dv2}));
    const std::string text = out.take();
    auto id = [](uint64_t v) { return std::to_string(v); };
    const std::string context =
        "qkind=3, vobh=" + std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(h))) +
        ", elem=" + id(sc.e.element) + ", branch=" + id(sc.dev) + ", ver=0\n";
    const std::string lines[] = {
        // The start: the tree, the context, the empty set.
        " &&\n  brtype (dev)\n  lbtype (DEV)\n" + context + "num_ents=0, num_objs=0\n\n\n",
        // brtype generates the branch's versions, then its checkout.
        " brtype (dev)\nnum_ents=3, num_objs=3\n" + id(sc.dv1) + " " + id(sc.dv2) + " " +
            id(sc.ck) + " \n\n",
        // lbtype empties the checkout's slot.
        " lbtype (DEV)\nnum_ents=3, num_objs=2\n" + id(sc.dv1) + " " + id(sc.dv2) + " \n\n",
        // "&&" adds the objects of its child's set to its own.
        " &&\nnum_ents=2, num_objs=2\n" + id(sc.dv1) + " " + id(sc.dv2) + " \n\n",
    };
    size_t at = 0;
    for (const std::string &line : lines) {
      const size_t found = text.find(line, at);
      if (found == std::string::npos)
        fprintf(stderr, "no\n%s\nafter %zu in\n%s\n", line.c_str(), at, text.c_str());
      CHILD_CHECK(found != std::string::npos);
      at = found + line.size();
    }
    const size_t expr = text.find("expr=\"brtype(dev) && lbtype(DEV)\", expr_ix=");
    CHILD_CHECK(expr != std::string::npos);
    const size_t area = text.find(", area=", expr), error = text.find(", error=0\n", expr);
    CHILD_CHECK(area != std::string::npos && error != std::string::npos && area < error &&
                error < text.find(" &&\n", expr));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace query_eval_test
}  // namespace
