// The sessions of hyperlinks and the hyperlink write entries, against hostA's VOB and hostB's
// through the real client: which end's trigger types fire, in which order and with what each
// sees; what creation and deletion build, refuse, write and leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/api/vob_hlink.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/trigger/trig_hlink.h"

namespace {
namespace trig_hlink_test {

using ::testing::HasSubstr;
using hlinkwtest::FarVob;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

constexpr vob_op_t kMkhlink = 21, kRmhlink = 25;
constexpr int32_t kPre = 1;
constexpr char kArgs[] =
    "%QUILLON_OP_KIND% %QUILLON_VOB_PN% %QUILLON_ELTYPE% %QUILLON_IS_FROM% %QUILLON_MTYPE%";

class Hlinks : public TrigTest {
 protected:
  void SetUp() override {
    TrigTest::SetUp();
    std::filesystem::remove_all(probe_dir());
  }
  // A pre-operation trigger type of `vob` running the probe for `ops`, attached to `attach`.
  db_dbid_t probe_in(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t attach, int32_t obj_kind,
                     std::vector<int> ops,
                     std::vector<std::pair<int32_t, db_dbid_t>> restrictions = {}) {
    TrType tt;
    tt.kind = kPre;
    tt.obj_kind = obj_kind;
    tt.ops = std::move(ops);
    tt.actions = {{1, exec(0, kArgs)}};
    tt.restrictions = std::move(restrictions);
    return trtype_in(db, vob, tt, attach);
  }
  // The hyperlink type "Tested" in hostA's VOB (and in hostB's with `far_type`) and the element
  // "x.c" of type "farty" in hostB's, every object of both mastered by its VOB's local replica.
  struct FarScene {
    db_dbid_t type = 0, far_type = 0, x = 0;
  };
  static FarScene far_scene(Servers &s, FarVob &f, bool far_type = true) {
    FarScene sc;
    sc.type = hltype(s.db, s.vob, "Tested", 0, 20);
    if (far_type) sc.far_type = hltype(f.db, f.vob, "Tested", 0, 50);
    {
      auto g = f.db.lock();
      sc.x = vobdb::Fixture(*f.vob).element_in_pool("x.c", 1, "farty", 0).element;
    }
    master_all(s.db, s.vob);
    master_all(f.db, f.vob);
    return sc;
  }
  static std::string mount(vobh_t h) {
    const char *m = nullptr;
    return map_get_mount_dir_pname(h, 0, 1, &m) == 0 && m != nullptr ? m : "?";
  }
  static vobh_t register_home(Servers &s) {
    vobh_t h = register_a(s, 1, vobtest::kMount);
    if (h != nullptr) (void)map_all_cache_action(h, VOB_CACHE_ENABLE, 0);
    return h;
  }
  // What one firing of kArgs shows for an element end.
  static std::string fired(vob_op_t op, const std::string &vob, const char *eltype, bool from) {
    return std::string(op == kMkhlink ? "mkhlink" : "rmhlink") + "|" + vob + "|" + eltype + "|" +
           (from ? "1" : "0") + "|hyperlink type";
  }
};

// Both ends' sessions of a hyperlink between an element of each VOB.
TEST_F(Hlinks, SessionsOfBothEnds) {
  struct Case {
    const char *what;
    int here;         // this end's trigger type: 0 none, 1 applies, 2 restricted to another type
    bool there;       // the other end's trigger type applies
    bool reversed, unidir;
    bool session;
    std::vector<char> order;  // 'B' the other end fires, 'A' this end
  };
  const Case cases[] = {
      {"both ends apply", 1, true, false, false, true, {'B', 'A'}},
      {"both ends apply, this end the to-end", 1, true, true, false, true, {'B', 'A'}},
      {"unidirectional, nothing of this end kept", 2, true, false, true, true, {}},
      {"unidirectional, no candidate at this end", 0, true, false, true, false, {}},
      // This end without a candidate still consults the other end: its trigger types fire
      // whichever end the caller names (they did not, and no session was built).
      {"this end none, the other end one", 0, true, false, false, true, {'B'}},
      {"neither end keeps a candidate", 2, false, false, false, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      FarVob f;
      const Hosts hosts = serve(f);
      CHILD_CHECK(hosts.ok());
      const db_dbid_t other_type = hltype(s.db, s.vob, "Other", 0, 21);
      const auto [type, far_type, x] = far_scene(s, f);
      if (c.here == 1) probe_in(s.db, s.vob, t.element, 2, {kMkhlink});
      if (c.here == 2) probe_in(s.db, s.vob, t.element, 2, {kMkhlink}, {{16, other_type}});
      probe_in(f.db, f.vob, x, 2, {kMkhlink}, {{16, c.there ? far_type : 0}, {13, c.there ? 0 : 1}});
      vobh_t h = register_home(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record rec("linking");
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_mkhlink(h, t.versions[1], type, nullptr, f.h, x, far_type, nullptr,
                                  c.reversed, c.unidir, "", "", "", &rec.info, &session),
                     0);
      CHILD_CHECK_EQ(session != nullptr, c.session);
      // Nothing built leaves no variable of the hyperlink behind.
      if (!c.session) CHILD_CHECK(getenv("QUILLON_OP_KIND") == nullptr);
      CHILD_CHECK_EQ(trig_fire_pre_triggers(h, &session), 0);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
      std::vector<std::string> want;
      for (char who : c.order)
        want.push_back(who == 'B' ? fired(kMkhlink, mount(f.h), "farty", c.reversed)
                                  : fired(kMkhlink, mount(h), "text_file", !c.reversed));
      const std::vector<std::string> got = probe_runs();
      for (const auto &g : got) fprintf(stderr, "fired %s\n", g.c_str());
      CHILD_CHECK(got == want);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A hyperlink from a version to a label type: the version's element trigger types and the label
// type's type trigger types both apply, the label type's (the other end) first.
TEST_F(Hlinks, VersionToLabelType) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    const db_dbid_t type = hltype(s.db, s.vob, "Tested", 0, 20);
    db_dbid_t l = 0;
    {
      auto g = s.db.lock();
      l = vobdb::Fixture(*s.vob).type(20, "L");
    }
    master_all(s.db, s.vob);
    probe_in(s.db, s.vob, t.element, 2, {kMkhlink});
    probe_in(s.db, s.vob, l, 1, {kMkhlink}, {{20, l}});
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("linking");
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_mkhlink(o.h, t.versions[1], type, nullptr, nullptr, l, type, nullptr, 0, 0,
                                "", "", "", &rec.info, &session),
                   0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    const std::vector<std::string> got = probe_runs();
    for (const auto &g : got) fprintf(stderr, "fired %s\n", g.c_str());
    const std::string vob = mount(o.h);
    CHILD_CHECK(got == (std::vector<std::string>{"mkhlink|" + vob + "|%QUILLON_ELTYPE%|0|lbtype",
                                                 fired(kMkhlink, vob, "text_file", true)}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Creation through the entries in hostA's VOB: the to-side type within one VOB, Change hyperlinks
// by the VOB's kind, the predefined form's numbers.
TEST_F(Hlinks, CreationEntries) {
  struct Case {
    const char *what;
    uint32_t vob_flags;
    bool change;       // the type is the predefined Change type
    int wk;            // 0: vob_hlink_create; else vob_hlink_create_wk with that number
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"one VOB: the to-side type is the from-side type", 0, false, 0, 0, nullptr},
      {"Change hyperlink in a lightweight process VOB",
       hlinkwtest::kProcessVob | hlinkwtest::kLightweight, true, 0, TBS_ST_ERROR,
       "Hyperlinks of type \"hltype:Change@\\a\" can not be directly manipulated. Use the "
       "chactivity command to modify an activity's change set."},
      {"Change hyperlink in an ordinary VOB", 0, true, 0, TBS_ST_ERROR, "Unknown VOB type: 0."},
      {"predefined form with a number that is no hyperlink type", 0, false, 21, TBS_ST_EINVAL,
       "Invalid input arguments to \"vob_hlink_create_wk\"."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false, c.vob_flags);
      db_dbid_t a = 0, b = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        a = f.element_in_pool("a.c", 1, "text_file", 0).element;
        b = f.element_in_pool("b.c", 1, "text_file", 0).element;
      }
      const db_dbid_t type = hltype(s.db, s.vob, c.change ? "Change" : "Tested",
                                    c.change ? 25 : 0, 20);
      const db_dbid_t other = hltype(s.db, s.vob, "Other", 0, 21);
      master_all(s.db, s.vob);
      probe_in(s.db, s.vob, a, 2, {kMkhlink});
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("linking");
      tbs_dbid_t hlink = 0;
      const tbs_status_t st =
          c.wk != 0 ? vob_hlink_create_wk(o.h, a, o.h, b, c.wk, "", "", &rec.info, &hlink)
                    : vob_hlink_create(o.h, a, type, nullptr, nullptr, o.h, b, other, nullptr, 0,
                                       0, 0, "", "", &rec.info, &hlink);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), c.status == 0 ? 1u : 0u);
      if (c.status == 0) {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.db.hlinks().by_vob[s.vob].begin()->second.type, type);
      }
      CHILD_CHECK_EQ(probe_runs().size(), c.status == 0 ? 1u : 0u);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err + r.out + event_log(), HasSubstr(c.message));
    }
  }
}

// A cross-VOB unidirectional hyperlink named by its type's name: the type is looked for in the
// from-VOB only (hostB's VOB has none, and asking it would fail the creation).
TEST_F(Hlinks, UnidirectionalByNameAsksTheFromVobOnly) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    FarVob f;
    const Hosts hosts = serve(f);
    CHILD_CHECK(hosts.ok());
    const auto [type, far_type, x] = far_scene(s, f, false);
    (void)far_type;
    vobh_t h = register_home(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record rec("linking");
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(vob_hlink_create(h, t.element, 0, nullptr, "Tested", f.h, x, 0, nullptr, 0, 1,
                                    0, "", "", &rec.info, &hlink),
                   0);
    CHILD_CHECK(hlink != 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.db.hlinks().by_vob[s.vob].begin()->second.type, type);
    }
    CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
    {
      auto g = f.db.lock();
      CHILD_CHECK(f.vob->find_name(16, "Tested") == nullptr);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A branch end whose element cannot be read ends the creation before anything is written (the
// hyperlink was written first, and the creation failed after it).  Integrate hyperlinks build
// no trigger session, so nothing else reads the element before the write.
TEST_F(Hlinks, AnUnreadableEndStopsTheCreationBeforeTheWrite) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    (void)hltype(s.db, s.vob, "Integrate", 23, 20);
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    constexpr uint32_t kBranchGetElem = 32;
    s.db.inject_dbid(kBranchGetElem, t.main, 2);
    objtest::Record rec("integrating");
    tbs_dbid_t hlink = 0;
    CHILD_CHECK(vob_hlink_create_wk(o.h, t.main, o.h, t.versions[1], 23, "", "", &rec.info,
                                    &hlink) != 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Deletion: a Merge hyperlink builds its removal session whether it is named by dbid or by its
// arrow (by arrow it built none).
TEST_F(Hlinks, DeletionSessions) {
  for (const bool by_arrow : {false, true}) {
    SCOPED_TRACE(by_arrow ? "by arrow" : "by dbid");
    std::filesystem::remove_all(probe_dir());
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      const db_dbid_t merge = hltype(s.db, s.vob, "Merge", 13, 20);
      master_all(s.db, s.vob);
      probe_in(s.db, s.vob, t.element, 2, {kRmhlink});
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("merging");
      tbs_dbid_t hlink = 0;
      CHILD_CHECK_EQ(vob_hlink_create(o.h, t.versions[0], merge, nullptr, nullptr, o.h,
                                      t.versions[1], 0, nullptr, 0, 0, 0, "", "", &rec.info,
                                      &hlink),
                     0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
      db_dbid_t arrow = 0;
      {
        auto g = s.db.lock();
        arrow = s.db.hlinks().by_vob[s.vob].begin()->first;
      }
      CHILD_CHECK_EQ(by_arrow ? vob_hlink_hlinkh_delete(o.h, arrow, "", &rec.info)
                              : vob_hlink_delete(o.h, hlink, "", &rec.info),
                     0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      const std::vector<std::string> got = probe_runs();
      for (const auto &g : got) fprintf(stderr, "fired %s\n", g.c_str());
      // Both ends are this VOB's: the to-end's session first, then the from-end's.
      const std::string vob = mount(o.h);
      CHILD_CHECK(got == (std::vector<std::string>{fired(kRmhlink, vob, "text_file", false),
                                                   fired(kRmhlink, vob, "text_file", true)}));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The batch form with no to-end: the creation is still asked, with empty arrays, and makes
// nothing; a missing from-end is refused before anything is asked.
TEST_F(Hlinks, TheBatchFormWithoutEnds) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    (void)hltype(s.db, s.vob, "UseBaseline", 67, 20);
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("using");
    const tbs_status_t st =
        vob_hlink_create_wk_usebls(o.h, t.element, nullptr, nullptr, 0, 67, "", "", &rec.info,
                                   nullptr);
    fprintf(stderr, "empty batch: %d\n", int(st));
    CHILD_CHECK_EQ(st, 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    CHILD_CHECK_EQ(vob_hlink_create_wk_usebls(o.h, 0, nullptr, nullptr, 0, 67, "", "", &rec.info,
                                              nullptr),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"vob_hlink_create_wk_usebls\"."));
}

}  // namespace trig_hlink_test
}  // namespace
