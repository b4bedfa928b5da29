// The variables of checkout and checkin sessions: the version named, the root directory's
// pathname, the extended pathname, the reservation, the parent operation, the series marks,
// and the next version number of a branch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "child_check.h"
#include "db_server/db_procs.h"
#include "trig_fixture.h"

namespace {
namespace trig_ckout_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class Sessions : public TrigTest {
 protected:
  static std::string ev(const char *name) {
    const char *v = getenv(name);
    return v != nullptr ? v : "<unset>";
  }
  static tbs_status_t checkin(vobh_t h, const trigtest::Tree &t, int atomic_post,
                              trig_session_t **s, const char *from = nullptr) {
    objtest::Record rec;
    const tbs_uuid_t view = vobtest::uuid(40);
    return atomic_post ? trig_checkin_atomic_post(h, "\\a\\foo.c", from, t.element, t.main,
                                                  nullptr, 0, "", &view, &rec.info, 0, s)
                       : trig_checkin(h, "\\a\\foo.c", from, t.element, t.main, nullptr, 0, "",
                                      &view, &rec.info, 0, s);
  }
};

TEST_F(Sessions, CheckoutVariables) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s, "text_file", 3);
    db_dbid_t root = 0, root_main = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto rt = f.vob_root();
      root = rt.root.element;
      root_main = rt.root.main;
    }
    TrType tt;
    tt.actions = {{1, "\"/bin/true\""}};
    tt.ops = {10, 13};
    trtype(s, tt, t.element);
    trtype(s, tt, root);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // No version given: the latest; the reserved flag; a parent operation; an output pathname.
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", "\\a\\foo.out", 1, t.element, t.main, 0,
                                 nullptr, 0, "", &rec.info, 11, &session),
                   0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "\\main\\2");
    CHILD_CHECK_EQ(ev("QUILLON_RESERVED"), "1");
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "mkelem");
    CHILD_CHECK_EQ(ev("QUILLON_OUT_PN"), "\\a\\foo.out");
    CHILD_CHECK_EQ(ev("QUILLON_XN_SFX"), "@@");
    const std::string pn = ev("QUILLON_PN");
    CHILD_CHECK(pn.size() >= 8 && pn.compare(pn.size() - 8, 8, "\\a\\foo.c") == 0);
    CHILD_CHECK_EQ(ev("QUILLON_XPN"), pn + "@@\\main\\2");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // A version given, unreserved, no parent: POP_KIND and OUT_PN gone.
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c@@", nullptr, 0, t.element, t.main,
                                 t.versions[1], nullptr, 0, "", &rec.info, 0, &session),
                   0);
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "\\main\\1");
    CHILD_CHECK_EQ(ev("QUILLON_RESERVED"), "0");
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "<unset>");
    CHILD_CHECK_EQ(ev("QUILLON_OUT_PN"), "<unset>");
    const std::string xpn = ev("QUILLON_XPN");
    CHILD_CHECK(xpn.size() > 9 && xpn.compare(xpn.size() - 9, 9, "@@\\main\\1") == 0 &&
                xpn.find("@@@@") == std::string::npos);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The VOB root: "\." joined, a directory version.
    CHILD_CHECK_EQ(trig_checkout(o.h, "\\a", nullptr, 0, root, root_main, 0, nullptr, 0, "",
                                 &rec.info, 0, &session),
                   0);
    const std::string rpn = ev("QUILLON_PN");
    CHILD_CHECK(rpn.size() > 2 && rpn.compare(rpn.size() - 2, 2, "\\.") == 0);
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "directory version");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Sessions, CheckinNamesTheNewVersionBothTimes) {
  const auto r = with_vob([&](Servers &s) {
    // Versions 0 to 3: the next is 4.
    const trigtest::Tree t = tree(s, "text_file", 4);
    TrType tt;
    tt.kind = 2;
    tt.ops = {13};
    tt.actions = {{1, "\"/bin/true\""}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(checkin(o.h, t, 0, &session, "\\tmp\\new"), 0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "\\main\\4");
    CHILD_CHECK_EQ(ev("QUILLON_CI_FPN"), "\\tmp\\new");
    // No checkout of the element in that view.
    CHILD_CHECK_EQ(ev("QUILLON_RESERVED"), "0");
    CHILD_CHECK_EQ(ev("QUILLON_VIEW_TAG"), "<unset>");
    CHILD_CHECK(ev("QUILLON_PN") != "<unset>" && ev("QUILLON_XPN") != "<unset>");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The checkin made version 4; the session built after it names the same version.
    {
      auto g = s.db.lock();
      (void)vobdb::Fixture(*s.vob).version(t.main);
    }
    CHILD_CHECK_EQ(checkin(o.h, t, 1, &session), 0);
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "\\main\\4");
    CHILD_CHECK_EQ(ev("QUILLON_CI_FPN"), "<unset>");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Sessions, SeriesMarksGoToTheFirstSessionThatApplies) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(trig_set_series_next_op(1, 0), 0);
    // No trigger type yet: no session, the marks stay pending.
    CHILD_CHECK_EQ(checkout_road(o.h, t).session, false);
    TrType tt;
    tt.actions = {{1, "\"/bin/true\""}};
    trtype(s, tt, t.element);
    CHILD_CHECK_EQ(checkout_road(o.h, t).session, true);
    CHILD_CHECK_EQ(ev("QUILLON_BEGIN_SERIES"), "1");
    CHILD_CHECK_EQ(ev("QUILLON_END_SERIES"), "0");
    const std::string id = ev("QUILLON_SERIES_ID");
    CHILD_CHECK(id != "<unset>" && !id.empty());
    CHILD_CHECK_EQ(checkout_road(o.h, t).session, true);
    CHILD_CHECK_EQ(ev("QUILLON_BEGIN_SERIES"), "<unset>");
    CHILD_CHECK_EQ(ev("QUILLON_SERIES_ID"), "<unset>");
    // The uuid as text: generated with begin, read back without; a bad text is refused.
    char text[64] = {};
    CHILD_CHECK_EQ(trig_set_series_next_op_cached(1, 0, text), 0);
    const std::string first = text;
    CHILD_CHECK_EQ(trig_set_series_next_op_cached(0, 1, text), 0);
    CHILD_CHECK_EQ(checkout_road(o.h, t).session, true);
    CHILD_CHECK_EQ(ev("QUILLON_SERIES_ID"), first);
    CHILD_CHECK_EQ(ev("QUILLON_BEGIN_SERIES"), "0");
    CHILD_CHECK_EQ(ev("QUILLON_END_SERIES"), "1");
    char bad[64] = "not a uuid";
    CHILD_CHECK(trig_set_series_next_op_cached(0, 0, bad) != 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Sessions, NextVersionNumber) {
  for (int traced = 0; traced < 2; ++traced) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s, "text_file", 3);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      imsg_set_trace_subsys("trigger");
      imsg_set_trace_verbosity(traced);
      uint32_t n = 0;
      CHILD_CHECK_EQ(trig_branch_get_next_ver_num(t.main, o.h, &n), 0);
      CHILD_CHECK_EQ(n, 3u);
      // A version where a branch belongs: refused only while traced, else asked.
      const size_t before = s.calls(37);
      const tbs_status_t st = trig_branch_get_next_ver_num(t.versions[0], o.h, &n);
      CHILD_CHECK_EQ(st == TBS_ST_ERROR, traced == 1);
      CHILD_CHECK_EQ(s.calls(37) - before, traced ? 0u : 1u);
      imsg_set_trace_verbosity(0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << traced << ": " << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"version\""));
    }
  }
}

// With caches off every read of an object's record is a request: the build reads the
// element's record (its type and meta-type) once and the branch's type once for its filter,
// and its variables take them from there (the branch's pathname in the version's name reads
// the branch again).  The variables stay those of a build that read them again.
TEST_F(Sessions, TheFilterAndTheVariablesShareOneReadOfTheTypes) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s, "text_file", 3);
    TrType tt;
    tt.actions = {{1, "\"/bin/true\""}};
    tt.ops = {10, 13, 27};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(map_all_cache_action(o.h, VOB_CACHE_DISABLE, 0), 0);
    // Reads of each object's record since the requests were cleared.
    auto reads = [&] {
      std::map<uint32_t, int> n;
      for (const testbed::Request &q : s.db.server().requests()) {
        if (q.proc != 328 && q.proc != 475) continue;
        db_obj_get_info_V3_over over{};
        if (!q.decode_args(reinterpret_cast<xdrproc_t>(xdr_db_obj_get_info_V3_over), &over))
          continue;
        ++n[over.dbid];
        free(over.handle);
      }
      return n;
    };
    objtest::Record rec;
    const tbs_uuid_t view = vobtest::uuid(40);
    struct Case {
      const char *what;
      std::function<tbs_status_t(trig_session_t **)> build;
    };
    const Case cases[] = {
        {"checkout",
         [&](trig_session_t **x) {
           return trig_checkout(o.h, "\\a\\foo.c", nullptr, 1, t.element, t.main, 0, nullptr, 0,
                                "", &rec.info, 0, x);
         }},
        {"uncheckout",
         [&](trig_session_t **x) {
           return trig_uncheckout(o.h, "\\a\\foo.c", t.element, t.main, nullptr, 0, "",
                                  &rec.info, 0, x);
         }},
        {"checkin",
         [&](trig_session_t **x) {
           return trig_checkin(o.h, "\\a\\foo.c", nullptr, t.element, t.main, nullptr, 0, "",
                               &view, &rec.info, 0, x);
         }},
    };
    for (const Case &c : cases) {
      s.db.server().clear_requests();
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(c.build(&session), 0);
      CHILD_CHECK(session != nullptr);
      std::map<uint32_t, int> n = reads();
      if (n[t.element] != 1 || n[t.main] != 2)
        fprintf(stderr, "%s: element read %d times, branch %d\n", c.what, n[t.element],
                n[t.main]);
      CHILD_CHECK_EQ(n[t.element], 1);
      CHILD_CHECK_EQ(n[t.main], 2);
      CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "version");
      CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "text_file");
      CHILD_CHECK_EQ(ev("QUILLON_BRTYPE"), "main");
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace trig_ckout_test
}  // namespace
