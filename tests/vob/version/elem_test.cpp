// The element reads against hostA's database stand-in over real RPC: branches by pathname,
// versions by identifier, checkouts and the views holding them, labelled versions one element
// or many at a time, events, task links, the text-file test, the branch-creation check, the
// component root directory element and the mod-master check; and the element message table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {
namespace elem_test {

using ::testing::HasSubstr;
using objtest::Servers;

constexpr vob_mtype_t kBranchType = 14;
constexpr vob_mtype_t kLabelType = 20;

using acctest::Capture;

class Elem : public objtest::ObjTest {
 protected:
  static void trace(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  // The read transactions begun and committed by `call`, the session's facts marked stale so
  // that a start asks the server.
  template <class Call>
  static std::pair<size_t, size_t> pairs(Servers &s, vobh_t h, Call call) {
    h->vob_info_stale = 1;
    const size_t starts = s.calls(322), commits = s.calls(80);
    call();
    return {s.calls(322) - starts, s.calls(80) - commits};
  }
  // A handle with the caches on or off.
  static vobh_t handle(Servers &s, bool caches) {
    vobh_t h = register_a(s);
    if (h != nullptr && caches) (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    return h;
  }
};

TEST(ElemMsgs, TableOfTheElementModules) {
  const imsg_msg_table_t *t = _elem_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, _elem_vob_msg_table_adr());
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/elem");
  EXPECT_EQ(t->set, 22);
  ASSERT_EQ(t->count, 55);
  struct Row {
    int index, id;
    const char *text;
  };
  const Row rows[] = {
      {0, 1, "More than one branch of element is checked out to view \"%s:%s\"\n"},
      {8, 9, "Ambiguous branch pathname: \"%s\".\n"},
      {9, 10, "Destroyed version \"%s\"."},
      {10, 12,
       "A branch of the element was checked out to a view with pathname\n\"%s:%s\" [uuid "
       "%s],\nbut the view at that pathname has been replaced since then.\n"},
      {25, 28, "Can't delete version zero if not deleting its branch.\n"},
      {29, 33, "Malformed branch pathname: \"%s\".\n"},
      {44, 50, "Process definition element inuse by activity type \"%s\".\n"},
      {45, 64, "Can't reassign element to a different component.\n"},
      {54, 77,
       "When changing to an element type that uses the whole_copy type manager, the element's "
       "existing cleartext containers remain in the VOB storage pool until scrubbed.  Ask your "
       "Quillon administrator to scrub old cleartext containers.\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(t->ids[r.index], r.id);
    EXPECT_STREQ(t->texts[r.index], r.text);
  }
}

// The branch checked out to a view: quietly none, loudly none, two checkouts mastered here,
// and a checkout mastered elsewhere at the same host pathname (a replaced view).
TEST_F(Elem, CheckoutBranchOfAView) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element e, twice, other;
    const tbs_uuid_t view = vobtest::uuid(30), old_view = vobtest::uuid(31);
    db_dbid_t dev = 0, local = 0, remote = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      local = f.replica("here", 0, true);
      remote = f.replica("there");
      e = f.element("foo.c", 2);
      dev = f.branch(e.versions[1], "dev");
      const db_dbid_t co = f.version(dev);
      s.vob->modify(co, [&](vobdb::Object &o) { o.master = local; }, true);
      s.vob->queries.views[700] = {view, "hostB", "/vws/mine.vws"};
      s.vob->queries.views[701] = {old_view, "hostB", "/vws/mine.vws"};
      s.vob->queries.ckouts[co] = 700;
      twice = f.element("twice.c", 1);
      for (db_dbid_t b : {twice.main, f.branch(twice.versions[0], "dev")}) {
        const db_dbid_t v = f.version(b);
        s.vob->modify(v, [&](vobdb::Object &o) { o.master = local; }, true);
        s.vob->queries.ckouts[v] = 700;
      }
      other = f.element("other.c", 1);
      const db_dbid_t v = f.version(other.main);
      s.vob->modify(v, [&](vobdb::Object &o) { o.master = remote; }, true);
      s.vob->queries.ckouts[v] = 701;
      s.vob->start_trans(2, 1);
      s.vob->set_wk(21, local);
      s.vob->end_trans();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    Capture out;
    tbs_dbid_t got = 0;
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/mine.vws", &view, 0, &got), 0);
    CHILD_CHECK_EQ(got, dev);
    CHILD_CHECK_EQ(out.take(), "");
    const tbs_uuid_t nobody = vobtest::uuid(40);
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/x.vws", &nobody, 1, &got),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(out.take(), "");
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, e.element, "hostB", "/vws/x.vws", &nobody, 0, &got),
                   TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("No branch of element is checked out to view \"hostB:/vws/x.vws\".\n") !=
                std::string::npos);
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, twice.element, "hostB", "/vws/mine.vws", &view, 0, &got),
                   TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("More than one branch of element is checked out to view "
                                "\"hostB:/vws/mine.vws\"\n") != std::string::npos);
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, other.element, "hostB", "/vws/mine.vws", &view, 0, &got),
                   TBS_ST_ERROR);
    const std::string replaced = out.take();
    CHILD_CHECK(replaced.find("A branch of the element was checked out to a view with pathname\n"
                              "\"hostB:/vws/mine.vws\" [uuid " + vobtest::text(old_view) + "],\n") !=
                std::string::npos);
    // Quiet: not even the replaced view is told.
    CHILD_CHECK_EQ(elem_get_ckout_branch(h, other.element, "hostB", "/vws/mine.vws", &view, 1, &got),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(out.take(), "");
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // The checkout in the view: the one mastered here; two such are an internal error.
    vob_ckout_info_t ck{};
    CHILD_CHECK_EQ(elem_get_ckout(h, e.element, &view, &ck), 0);
    CHILD_CHECK_EQ(ck.branch_dbid, dev);
    CHILD_CHECK_EQ(elem_get_ckout(h, twice.element, &view, &ck), TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("Unexpected error.\n") != std::string::npos);
    CHILD_CHECK_EQ(elem_get_ckout(h, other.element, &old_view, &ck), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(elem_get_ckout(h, e.element, &nobody, &ck), TBS_ST_NOT_FOUND);
    // The batch cursor over all checkouts asks at most 1024 at a time.
    ob_cursor_t *cursor = nullptr;
    std::vector<vob_ckout_info_t> all(2000);
    int32_t n = 0;
    CHILD_CHECK_EQ(elem_next_ckouts(h, twice.element, &cursor, 2000, all.data(), &n), 0);
    CHILD_CHECK_EQ(n, 2);
    bool asked = false;
    s.db.each_request<68>([&](const auto &over) { asked = asked || over.maximum == 1024; });
    CHILD_CHECK(asked);
    CHILD_CHECK_EQ(elem_next_ckouts(h, twice.element, &cursor, 2000, all.data(), &n), 0);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Labels of many elements: chunks of 100 in a read transaction each, advancing by what the
// server handled; a server without the batch request is asked element by element.
TEST_F(Elem, LabelVersionsOfManyElements) {
  const auto r = with_vob([&](Servers &s) {
    std::vector<tbs_dbid_t> elements, expected;
    db_dbid_t label = 0, twice = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      label = f.type(kLabelType, "REL");
      twice = f.type(kLabelType, "TWICE");
      for (int i = 0; i < 250; ++i) {
        const auto e = f.element("f" + std::to_string(i), 2);
        elements.push_back(e.element);
        const bool labelled = i % 3 != 0;
        if (labelled) s.vob->types.labels[label].push_back(e.versions[1]);
        expected.push_back(labelled ? e.versions[1] : 0);
      }
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    std::vector<tbs_dbid_t> got(250, 99);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    std::vector<int32_t> sent;
    s.db.each_request<353>([&](const auto &over) { sent.push_back(over.number); });
    CHILD_CHECK((sent == std::vector<int32_t>{100, 100, 50}));
    // A server that handles 60 of each chunk: the next chunk starts behind them.
    {
      auto g = s.db.lock();
      s.db.reads().batch_cap = 60;
    }
    const size_t before = s.calls(353);
    std::fill(got.begin(), got.end(), 99);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    size_t seen = 0;
    std::vector<db_dbid_t> first_of;
    std::vector<int32_t> sizes;
    s.db.each_request<353>([&](const auto &over) {
      if (seen++ < before) return;
      first_of.push_back(over.objects.objects_val[0]);
      sizes.push_back(over.number);
    });
    CHILD_CHECK_EQ(first_of.size(), 5u);
    CHILD_CHECK_EQ(first_of[1], elements[60]);
    CHILD_CHECK_EQ(first_of[4], elements[240]);
    CHILD_CHECK((sizes == std::vector<int32_t>{100, 100, 100, 70, 10}));
    {
      auto g = s.db.lock();
      s.db.reads().batch_cap = 0;
    }
    // Withdrawn: the same answers, one 94 per element, 100 per transaction.
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.insert(353);
    }
    const size_t lookups = s.calls(94);
    std::fill(got.begin(), got.end(), 99);
    const size_t batches = s.calls(353);
    CHILD_CHECK_EQ(elem_get_label_vers(h, 250, elements.data(), label, got.data()), 0);
    CHILD_CHECK(got == expected);
    CHILD_CHECK_EQ(s.calls(94) - lookups, 250u);
    CHILD_CHECK_EQ(s.calls(353) - batches, 1u);
    // Two labelled versions in one element's scope: ambiguous, by name.
    {
      auto g = s.db.lock();
      s.db.reads().withdrawn.clear();
      std::vector<db_dbid_t> both;
      for (const auto &[id, o] : s.vob->objects())
        if (o.mtype == 8 && o.element == elements[7]) both.push_back(id);
      s.vob->types.labels[twice] = both;
    }
    Capture out;
    CHILD_CHECK_EQ(elem_get_label_vers(h, 10, elements.data(), twice, got.data()), TBS_ST_ERROR);
    CHILD_CHECK(out.take().find("More than one version with label of type \"TWICE\".\n") !=
                std::string::npos);
    tbs_dbid_t one = 0;
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[7], twice, &one), TBS_ST_ERROR);
    CHILD_CHECK_EQ(one, 0u);
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[1], label, &one), 0);
    CHILD_CHECK_EQ(one, expected[1]);
    CHILD_CHECK_EQ(elem_get_label_ver(h, elements[0], label, &one), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Events, newest first: below feature level 7 from the legacy records (whole seconds, no
// sub-second part), from 7 on as recorded.
TEST_F(Elem, EventsOfAnElement) {
  for (const int level : {6, 7}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 1);
        for (int i = 1; i <= 3; ++i) {
          vob_event_long_info_t ev{};
          ev.event_dbid = tbs_dbid_t(500 + i);
          ev.kind = i;
          ev.time = {1000 + i, 999};
          ev.obj_dbid = e.element;
          s.db.reads().object_events[e.element].push_back(ev);
        }
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *cursor = nullptr;
      std::vector<vob_event_long_info_t> got;
      vob_event_long_info_t batch[2];
      int32_t n = 0;
      do {
        CHILD_CHECK_EQ(elem_next_long_events(h, e.element, &cursor, 2, batch, &n), 0);
        if (cursor != nullptr) got.insert(got.end(), batch, batch + n);
      } while (cursor != nullptr);
      CHILD_CHECK_EQ(got.size(), 3u);
      for (size_t i = 0; i < got.size(); ++i) {
        const int k = 3 - int(i);
        CHILD_CHECK_EQ(got[i].event_dbid, tbs_dbid_t(500 + k));
        CHILD_CHECK_EQ(int64_t(got[i].time.tv_sec), int64_t(1000 + k));
        CHILD_CHECK_EQ(got[i].time.tv_usec, level < 7 ? 0 : 999);
      }
      CHILD_CHECK(s.calls(level < 7 ? 216 : 465) > 0);
      CHILD_CHECK_EQ(s.calls(level < 7 ? 465 : 216), 0u);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Versions with task links: none below feature level 7 after one empty call; null arguments
// are refused with 1072 before anything else.
TEST_F(Elem, VersionsWithTasks) {
  for (const int level : {6, 7}) {
    SCOPED_TRACE(level);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobdb::Fixture::Element e;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        e = f.element("foo.c", 3);
        s.db.reads().tasks[e.versions[0]].push_back({1, "T1", 1});
        s.db.reads().tasks[e.versions[2]].push_back({2, "T2", 1});
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      ob_cursor_t *cursor = nullptr;
      tbs_dbid_t batch[8];
      int32_t n = 7;
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, batch, &n), 0);
      if (level < 7) {
        CHILD_CHECK_EQ(n, 0);
        CHILD_CHECK(cursor == nullptr);
        CHILD_CHECK_EQ(s.calls(464), 0u);
      } else {
        CHILD_CHECK_EQ(n, 2);
        CHILD_CHECK_EQ(batch[0], e.versions[0]);
        CHILD_CHECK_EQ(batch[1], e.versions[2]);
        CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, batch, &n), 0);
        CHILD_CHECK(cursor == nullptr);
      }
      CHILD_CHECK_EQ(h->open_cursors, 0);
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(nullptr, e.element, &cursor, 8, batch, &n), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, 0, &cursor, 8, batch, &n), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(elem_get_vers_with_tasks(h, e.element, &cursor, 8, nullptr, &n), TBS_ST_EINVAL);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace elem_test
}  // namespace
