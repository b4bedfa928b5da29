// Checkout through a view against hostA's database stand-in: f.c checked out in dynamic view
// "vw" (M:\vw\vob\f.c) with its data placed, and the refusals that leave the VOB unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "utl_view_scene.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_ws.h"
#include "vob/object/obj.h"
#include "vob/session/map.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_ckout_v.h"

namespace {
namespace utl_ckout_v_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace viewscene;
using vobtest::Servers;

// Fixture for checkouts through a served view. Most tests go through in_view, which builds the
// scene with before_checkout, runs the test's body in a child and then stops the driver. The
// checks on VOB and view state belong in the body, while printed text and exit status are checked
// by the caller from the returned ChildResult.
class Checkout : public ViewScene {
 protected:
  // What the view's lookup of f.c answers: the version it selects (0: none), the rule state and
  // the rule's number.
  struct Select {
    // before_checkout replaces 0 by the latest version of \main at that moment, so a body starts
    // with \main\0 selected. The 0 reaches the view as a null oid only when select is called
    // directly.
    db_dbid_t version = 0;
    uint32_t state = 0;
    uint32_t rule = 1;
  };
  // Rewrites the view's entry of f.c in the served model, so serve_view must have run before: the
  // result of find(kView) is used without a test. The entry is the one whose first file handle
  // word is 2.
  static void select(Servers &s, ViewSide &v, const Select &sel) {
    // Stays null for version 0, which the view then reports as no selected version. Otherwise the
    // oid is copied out while the database lock is held, and the lock is released before the
    // view's model is touched.
    tbs_oid_t oid{};
    if (sel.version != 0) {
      auto g = s.db.lock();
      oid = s.vob->find(sel.version)->oid;
    }
    for (testbed::ViewObject &o : v.view->model().find(kView)->objects)
      if (o.fhandle.words[0] == 2) {
        o.vstat.obj_oid = oid;
        o.name_state = sel.state;
        o.word = sel.rule;
      }
  }
  // Owns the view client handle and frees it when the scene ends. In in_view it is declared last,
  // so it is destroyed before the open VOB and the view, and after the driver has been stopped. A
  // null handle, left by a scene that failed early, is skipped.
  struct ViewClient {
    view_clnt_handle_t *h = nullptr;
    ~ViewClient() {
      if (h != nullptr) view_free_handle(h);
    }
  };
  // The scene before a checkout: view served, f.c's \main\0 selected with `sel`'s rule.
  bool before_checkout(Servers &s, ViewSide &v, World &w, Open &o, ViewClient &vc,
                       Select sel, bool snapshot = false, bool replicated = false) {
    // The order matters: select needs the view to be in the served model, and the branch's latest
    // version can be read only through the VOB handle that open returns. Each failing step returns
    // false, which in_view turns into a failed child.
    if (!serve_view(s, v, snapshot)) return false;
    w = world(s, replicated);
    o = open(s);
    if (o.h == nullptr) return false;
    db_dbid_t main0 = 0;
    if (branch_get_latest_ver(o.h, w.main, &main0) != 0) return false;
    // An explicit version wins; otherwise the latest one found just above is selected. The
    // selection is fixed here, so a version that a body adds later leaves the view on the older
    // one.
    sel.version = sel.version == 0 ? main0 : sel.version;
    select(s, v, sel);
    return view_get_handle_config("", kHost, kStg, &kView, 0, &vc.h) == 0;
  }
  // Runs `body` in a child on the scene before a checkout (before_checkout with `sel`); the
  // driver stops afterwards.
  template <class Body>
  qltest::ChildResult in_view(Select sel, Body body, bool snapshot = false,
                              bool replicated = false) {
    return with_vob([&](Servers &s) {
      ViewSide v;
      World w;
      Open o;
      ViewClient vc;
      CHILD_CHECK(before_checkout(s, v, w, o, vc, sel, snapshot, replicated));
      // The body's code is held back until the driver has stopped, so a body that ends early with
      // a failure still goes through the stop below.
      const int rc = body(s, v, w, o, vc);
      v.driver->stop();
      return rc;
    });
  }
  // Checks out f.c with the fixture's names and view. The default branch value is all ones rather
  // than 0 because 0 must remain passable as a missing branch: all ones becomes w.main, while 0
  // goes through unchanged and provokes the refusal. A version of 0 asks for no particular
  // version.
  static tbs_status_t check_out_pvt(vobh_t h, const World &w, view_clnt_handle_t *view,
                                    uint32_t opts, tbs_dbid_t *ck, ckout_choose_fn choose = nullptr,
                                    void *data = nullptr, tbs_dbid_t branch = ~tbs_dbid_t(0),
                                    tbs_dbid_t version = 0) {
    objtest::Record rec("co");
    return vob_utl_checkout_pvt(h, kPname, kPname, w.element,
                                branch == ~tbs_dbid_t(0) ? w.main : branch, version, 0, view,
                                kTag, kHost, kStg, &kView, opts, nullptr, 0, &rec.info, choose,
                                data, nullptr, 0, nullptr, ck);
  }
  // Hides the function of the same name in viewscene, hence the qualified call below. The VOB is
  // first entered in the registry under \vob, and then the view is set up as a workspace in the
  // given state.
  bool as_workspace(Servers &s, ViewSide &v, int32_t state, bool hijacked = false) {
    put_in_registry(s, vobtest::uuid(1), "\\vob");
    return viewscene::as_workspace(v, m_, state, hijacked);
  }
  static size_t ckouts(Servers &s) {
    auto g = s.db.lock();
    return s.vob->queries.ckouts.size();
  }
};

// A reserved checkout of \main in the view: the view server was asked to keep the VOB's path,
// the checked-out version is returned and no transaction is left open.  The stand-in driver
// does not show the checkout at f.c, which the selection check reports.
TEST_F(Checkout, AReservedCheckoutOfTheViewsBranch) {
  const auto r = in_view(
    {}, [&](Servers &s, ViewSide &v, World &w, Open &o, ViewClient &vc) {
    tbs_dbid_t ck = 0;
    // Both options together mean that a reservation is taken when nothing prevents it. Nobody else
    // holds \main here, so the check below must find a reserved checkout although the unreserved
    // option was given.
    CHILD_CHECK_EQ(check_out_pvt(o.h, w, vc.h, CKOUT_OPT_UNRESERVED | CKOUT_OPT_RESERVED_IF_POSSIBLE,
                                 &ck),
                   0);
    CHILD_CHECK(ck != 0);
    CHILD_CHECK(checked_out(s, ck));
    int found = 0;
    CHILD_CHECK_EQ(branch_check_reserved(o.h, w.main, 1, &found, nullptr), 0);
    CHILD_CHECK_EQ(found, 1);
    db_dbid_t pred = 0, main0 = 0;
    // The new version must hang off the branch's latest version. That version is read again after
    // the checkout, so this also shows that the checked-out version does not count as the latest
    // one.
    CHILD_CHECK_EQ(ver_get_pred_ver(o.h, ck, &pred), 0);
    CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
    CHILD_CHECK_EQ(pred, main0);
    bool saved = false;
    // The view server's log is the evidence that it was asked to save the path; the checkout's
    // return value alone would not show it.
    for (const std::string &l : v.view->model().find(kView)->log) saved = saved || l == "vob_save_path";
    CHILD_CHECK(saved);
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Checked-out version is not selected by view.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("is different from version selected")));
}

// A checkout in a snapshot view takes the version its workspace holds: the loaded file, which
// holds that version's data, stays and becomes writable.  The workspace refuses while it is
// being updated, for a version-extended pathname and for an element it does not load (unless
// the caller allows that).
TEST_F(Checkout, ASnapshotViewChecksOutTheLoadedVersion) {
  // The bit in the entry's name state that says the workspace loads the element. Cases with a rule
  // state of 0 therefore describe an element that is not loaded.
  constexpr uint32_t kLoaded = 0x200;
  struct Case {
    const char *what;
    int32_t state;
    uint32_t rule_state, opts;
    const char *pname;
    tbs_status_t status;
    const char *text;  // nullptr: none
    bool hijacked = false;  // the choice keeps the hijacked file
  };
  const Case cases[] = {
      {"loaded", VIEW_FRZ_STATE_LOADED, kLoaded, 0, kPname, 0, nullptr},
      {"hijacked, kept", VIEW_FRZ_STATE_LOADED, kLoaded, 0, kPname, 0, nullptr, true},
      {"update running", VIEW_FRZ_STATE_UPDATING, kLoaded, 0, kPname, TBS_ST_ERROR,
       "Checkouts are not permitted in a snapshot view while an update is in progress.\n"},
      {"version-extended", VIEW_FRZ_STATE_LOADED, kLoaded, 0, "M:\\vw\\vob@@\\main\\f.c",
       TBS_ST_ERROR, "Cannot checkout using version-extended directory names.\n"},
      {"not loaded", VIEW_FRZ_STATE_LOADED, 0, 0, kPname, TBS_ST_ERROR,
       "Checkouts of non-loaded elements are not permitted in snapshot views.\n"},
      {"not loaded, allowed", VIEW_FRZ_STATE_LOADED, 0, CKOUT_OPT_NOT_LOADED_OK, kPname, 0,
       nullptr},
      // The view's rules cannot be read here: the load rule is not added.
      {"not loaded, load refused", VIEW_FRZ_STATE_LOADED, 0, CKOUT_OPT_AUTO_LOAD, kPname,
       TBS_ST_ENOENT, "Unable to add load rule for element \"M:\\vw\\vob\\f.c\".\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from an empty view directory. A renamed copy or a changed file mode left by
    // an earlier case would otherwise decide the checks on names and permissions at the end.
    std::filesystem::remove_all(m_ + "/vw");
    std::filesystem::create_directories(m_ + "/vw/vob");
    qltest::write_file(on_m("vw/vob/f.c"), "loaded\n");
    const auto r = in_view(
        {0, k.rule_state, 1},
        [&](Servers &s, ViewSide &v, World &w, Open &o, ViewClient &vc) {
          CHILD_CHECK(as_workspace(s, v, k.state, k.hijacked));
          // Written after the workspace has been set up, so the file on disk differs from what was
          // loaded. At the end the file must still read "hijacked", which shows that the checkout
          // did not put the loaded data back.
          if (k.hijacked) qltest::write_file(on_m("vw/vob/f.c"), "hijacked\n");
          // What the choice was offered: the snapshot and hijacked flags and the first label.
          struct Offered {
            // The -1 values mean that the callback was never called. Cases without a hijacked file
            // rely on this, as they expect hijacked still to be -1 after the checkout.
            int snapshot = -1, hijacked = -1;
            std::string label;
          } offered;
          // The lambda captures nothing so that it can convert to the plain function pointer type;
          // what it sees travels through the data pointer instead. Its answer is to keep the
          // hijacked file, with -2 as the return value rather than the index of a record.
          const ckout_choose_fn keep = [](const char *, void *data, int, ckout_choice_t *recs,
                                          int snapshot, int hijacked, int *keep_hijacked) {
            auto *seen = static_cast<Offered *>(data);
            seen->snapshot = snapshot;
            seen->hijacked = hijacked;
            seen->label = recs[0].label;
            *keep_hijacked = 1;
            return -2;
          };
          // The version the view holds is asked for: a checkout of the branch's latest
          // would not be of the loaded version.
          db_dbid_t main0 = 0;
          CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
          objtest::Record rec("co");
          tbs_dbid_t ck = 0;
          CHILD_CHECK_EQ(vob_utl_checkout_pvt(o.h, k.pname, k.pname, w.element, w.main, main0, 0,
                                              vc.h, kTag, kHost, kStg, &kView, k.opts, nullptr, 0,
                                              &rec.info, keep, &offered, nullptr, 0, nullptr,
                                              &ck),
                         k.status);
          if (k.hijacked) {
            CHILD_CHECK_EQ(offered.snapshot, 1);
            CHILD_CHECK_EQ(offered.hijacked, 1);
            CHILD_CHECK_EQ(offered.label, std::string("Loaded version"));
          } else {
            CHILD_CHECK_EQ(offered.hijacked, -1);  // nothing to choose
          }
          CHILD_CHECK_EQ(o.h->tr_lvl, 0);
          // A refused case must leave no checkout at all, and it returns here because there is no
          // checked-out version whose predecessor could be examined.
          if (k.status != 0) {
            CHILD_CHECK_EQ(ckouts(s), 0u);
            return 0;
          }
          CHILD_CHECK(checked_out(s, ck));
          db_dbid_t pred = 0;
          CHILD_CHECK_EQ(ver_get_pred_ver(o.h, ck, &pred), 0);
          CHILD_CHECK_EQ(pred, main0);
          return 0;
        },
        true);
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
    if (k.state == VIEW_FRZ_STATE_UPDATING) {
      EXPECT_THAT(r.err, HasSubstr("The current update was started at "));
      EXPECT_THAT(r.err, HasSubstr(" by someone (process 4711).\n"));
    }
    // Holds for refused and successful cases alike: neither may alter the file's contents. What a
    // success changes is the owner's write permission, tested below, and it may not leave a .keep
    // or .hijacked copy behind.
    EXPECT_EQ(qltest::read_file(on_m("vw/vob/f.c")), k.hijacked ? "hijacked\n" : "loaded\n");
    if (k.status == 0) {
      EXPECT_FALSE(std::filesystem::exists(on_m("vw/vob/f.c.keep")));
      EXPECT_FALSE(std::filesystem::exists(on_m("vw/vob/f.c.hijacked")));
      EXPECT_EQ(std::filesystem::status(on_m("vw/vob/f.c")).permissions() &
                    std::filesystem::perms::owner_write,
                std::filesystem::perms::owner_write);
    }
  }
}

// Refusals before anything is written: each prints its text and leaves no checkout.
TEST_F(Checkout, RefusalsLeaveTheVobUnchanged) {
  struct Case {
    const char *what;
    // The state and rule number go into the view's entry of f.c. With state 0x40 the number picks
    // the refusal: uint32_t(-2), which is 4294967294, stands for unavailable rule information, and
    // 3 for a rule that forbids checkouts.
    uint32_t state, rule, opts;
    bool null_branch, twice, snapshot;
    tbs_status_t status;
    const char *text;
  };
  const Case cases[] = {
      {"no branch", 0, 1, 0, true, false, false, TBS_ST_ERROR,
       "Branch to checkout must be identified.\n"},
      {"already checked out", 0, 1, 0, false, true, false, TBS_ST_ERROR,
       "Element \"M:\\vw\\vob\\f.c\" is already checked out to view \"vw\".\n"},
      {"rule information unavailable", 0x40, uint32_t(-2), 0, false, false, false, TBS_ST_ERROR,
       "Its config spec rule information is currently unavailable"},
      {"rule forbids checkouts", 0x40, 3, 0, false, false, false, TBS_ST_ERROR,
       "Config spec indicates that checkouts are not allowed for element "
       "\"M:\\vw\\vob\\f.c\".\n"},
      {"srfm in a snapshot view", 0, 1, CKOUT_OPT_SRFM, false, false, true, TBS_ST_ERROR,
       "Checkout -srfm is not allowed in a snapshot view.\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {0, k.state, k.rule}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
      tbs_dbid_t ck = 0;
      size_t before = 0;
      // The first checkout has to succeed so that the second one meets it. The expected count is
      // then 1 after the refusal, and 0 in the other cases, so the check covers both a stray new
      // checkout and the loss of the existing one.
      if (k.twice) {
        CHILD_CHECK_EQ(check_out_pvt(o.h, w, vc.h, CKOUT_OPT_UNRESERVED, &ck), 0);
        before = 1;
      }
      CHILD_CHECK_EQ(check_out_pvt(o.h, w, vc.h, k.opts, &ck, nullptr, nullptr,
                                   k.null_branch ? 0 : ~tbs_dbid_t(0)),
                     k.status);
      CHILD_CHECK_EQ(ckouts(s), before);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    }, k.snapshot);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(k.text));
  }
}

// Missing arguments are an internal error, 1072.
TEST_F(Checkout, MissingArgumentsAreRefused) {
  const auto r = in_view(
    {}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
    objtest::Record rec("co");
    tbs_dbid_t ck = 0;
    // Each of the two calls lacks exactly one argument: here the view's uuid is null, below it is
    // the first pathname. The remaining arguments are valid, so the error can come from nothing
    // else. The message is looked for in the event log and not in the child's error output.
    CHILD_CHECK_EQ(vob_utl_checkout_pvt(o.h, kPname, kPname, w.element, w.main, 0, 0, vc.h, kTag,
                                        kHost, kStg, &TBS_UUID_NULL, 0, nullptr, 0, &rec.info,
                                        nullptr, nullptr, nullptr, 0, nullptr, &ck),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_utl_checkout_pvt(o.h, nullptr, kPname, w.element, w.main, 0, 0, vc.h,
                                        kTag, kHost, kStg, &kView, 0, nullptr, 0, &rec.info,
                                        nullptr, nullptr, nullptr, 0, nullptr, &ck),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(ckouts(s), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

// The choice callback: what it is offered when the view selects a version that is not the
// latest, and what each answer does.
struct Chooser {
  // An index into the offered choices, or a negative value that picks none of them. With two
  // choices, 0 is the selected version, 1 the latest, and 5 is out of range.
  int answer = -2;
  int count = 0;
  std::string labels;
  int not_latest = 0;
};

// Records the offer in the Chooser behind data and gives back the prepared answer. It reads the
// first choice without looking at count, so it needs at least one choice.
int choose(const char *, void *data, int count, ckout_choice_t *choices, int, int, int *) {
  auto *c = static_cast<Chooser *>(data);
  c->count = count;
  // Labels are appended and never cleared, so a second call would double the string. The test's
  // comparison with "Selected version;Latest version;" thereby also proves that the choice was
  // offered once.
  for (int i = 0; i < count; ++i) c->labels += std::string(choices[i].label) + ";";
  c->not_latest = choices[0].not_latest;
  return c->answer;
}

TEST_F(Checkout, AChoiceIsOfferedWhenTheSelectedVersionIsNotTheLatest) {
  struct Case {
    const char *what;
    int answer;
    tbs_status_t status;
    const char *text;  // nullptr: none expected
  };
  const Case cases[] = {
      {"abort", -1, TBS_ST_ERROR, nullptr},
      {"out of range", 5, TBS_ST_ERROR, "invalid checkout version selected: 5\n"},
      {"the latest", 1, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
      // \main\1 checked in: the view still selects \main\0.
      db_dbid_t main0 = 0, main1 = 0;
      // Must be read before the fixture adds \main\1, since afterwards the same call would answer
      // that version. Main0 is then passed as the version asked for, which matches the view's
      // selection but is no longer the latest.
      CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        main1 = f.version(w.main);
      }
      Chooser c;
      c.answer = k.answer;
      tbs_dbid_t ck = 0;
      CHILD_CHECK_EQ(check_out_pvt(o.h, w, vc.h, CKOUT_OPT_NO_SELECTION_WARN, &ck, choose, &c,
                                   ~tbs_dbid_t(0), main0),
                     k.status);
      CHILD_CHECK_EQ(c.count, 2);
      CHILD_CHECK(c.labels == "Selected version;Latest version;");
      CHILD_CHECK_EQ(c.not_latest, 1);
      CHILD_CHECK_EQ(ckouts(s), k.status == 0 ? 1u : 0u);
      if (k.status == 0) {
        db_dbid_t pred = 0;
        CHILD_CHECK_EQ(ver_get_pred_ver(o.h, ck, &pred), 0);
        // Answer 1 overrides the version that was asked for: the call named \main\0, yet the
        // checkout's predecessor is \main\1.
        CHILD_CHECK_EQ(pred, main1);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

// A replicated VOB whose \main another replica masters: what the checkout offers, and how a
// pending or synchronous request for the mastership changes it.
struct MasterSeen {
  int answer = -2;
  // Calls is counted separately because the other fields are overwritten by each call. It shows
  // both that the choice was offered once and, for the synchronous request, that it was not
  // offered at all.
  int calls = 0, count = 0, mastered = 0;
  std::string master, name;
};

int choose_master(const char *, void *data, int count, ckout_choice_t *choices, int, int,
                  int *) {
  auto *c = static_cast<MasterSeen *>(data);
  ++c->calls;
  c->count = count;
  c->mastered = choices[0].mastered_elsewhere;
  c->master = choices[0].master;
  c->name = choices[0].name;
  return c->answer;
}

struct Requested {
  int calls = 0;
  tbs_dbid_t version = 0, master = 0, local = 0;
};
// A global because the request callback has no data parameter through which a test could pass its
// own record. Each case resets it before the checkout, and the body that made the checkout also
// reads it.
Requested g_requested;

tbs_status_t request_master(vob_ob_vobh_t, tbs_dbid_t version, tbs_dbid_t master,
                            tbs_dbid_t local) {
  ++g_requested.calls;
  g_requested.version = version;
  g_requested.master = master;
  g_requested.local = local;
  return 0;
}

TEST_F(Checkout, ABranchMasteredElsewhere) {
  struct Case {
    const char *what;
    uint32_t opts;
    bool pending, srfm;
    int answer;
    tbs_status_t status;
    const char *text;  // nullptr: none expected
  };
  const Case cases[] = {
      {"chosen: unreserved and non-mastered", CKOUT_OPT_RESERVED_IF_POSSIBLE, false, false, 0, 0,
       nullptr},
      {"mastership in transit", CKOUT_OPT_RESERVED_IF_POSSIBLE, true, false, -2, TBS_ST_ERROR,
       "Mastership is in transit to this replica."},
      {"requested synchronously", CKOUT_OPT_SRFM, false, true, -2, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
      db_dbid_t remote = 0, local = 0, main0 = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        remote = f.replica("R");
        local = s.vob->local_replica;
        const bool pending = k.pending;
        // Hands \main to replica R after the scene was built. The pending flag 0x8000000 is added
        // for the transit case, and it is the same flag that the synchronous case expects to find
        // after its request.
        s.vob->modify(w.main, [&](vobdb::Object &x) {
          x.master = remote;
          if (pending) x.flags |= 0x8000000;
        }, true);
      }
      CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
      MasterSeen seen;
      seen.answer = k.answer;
      g_requested = {};
      objtest::Record rec("co");
      tbs_dbid_t ck = 0;
      const tbs_status_t st = vob_utl_checkout_pvt(
          o.h, kPname, kPname, w.element, w.main, 0, 0, vc.h, kTag, kHost, kStg, &kView,
          k.opts | CKOUT_OPT_NO_SELECTION_WARN, nullptr, 0, &rec.info, choose_master, &seen,
          nullptr, 0, k.srfm ? request_master : nullptr, &ck);
      CHILD_CHECK_EQ(st, k.status);
      // The request replaces the choice: it must name the version the view selects, the present
      // master R and the local replica. Its success leaves the branch marked as pending, and the
      // checkout call returns 0.
      if (k.srfm) {
        CHILD_CHECK_EQ(g_requested.calls, 1);
        CHILD_CHECK_EQ(g_requested.version, main0);
        CHILD_CHECK_EQ(g_requested.master, remote);
        CHILD_CHECK_EQ(g_requested.local, local);
        int pending = 0;
        CHILD_CHECK_EQ(obj_get_flag(o.h, w.main, 0x8000000, &pending), 0);
        CHILD_CHECK_EQ(pending, 1);
        CHILD_CHECK_EQ(seen.calls, 0);
      } else {
        CHILD_CHECK_EQ(seen.calls, 1);
        CHILD_CHECK_EQ(seen.mastered, 1);
        CHILD_CHECK(seen.master == "R");
        CHILD_CHECK(seen.name == "\\main");
      }
      if (k.status == 0 && !k.srfm) {
        auto g = s.db.lock();
        // Counting first matters, as the subscript on the next line would insert a default row for
        // a missing key and hide the absence. The row must be unreserved although a reservation
        // was asked for if possible, because another replica masters the branch.
        CHILD_CHECK_EQ(s.vob->queries.ckout_rows.count(ck), 1u);
        CHILD_CHECK(!s.vob->queries.ckout_rows[ck].reserved);
      } else if (k.status != 0) {
        CHILD_CHECK_EQ(ckouts(s), 0u);
      }
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    }, false, true);
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    if (k.text != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.text));
    }
  }
}

// The dbid of the element's branch of type `type_name` (0: none) and its version 0.
struct Grown {
  db_dbid_t branch = 0;
  tbs_oid_t zero{};
};
// Searches in two passes because a version may come before its branch in the object table, when
// the branch's id is not yet known. Without a matching branch both fields stay zero. Callers hold
// the database lock while it walks the objects.
Grown grown(vobdb::Vob &vob, db_dbid_t element, const std::string &type_name) {
  Grown g;
  for (const auto &[id, o] : vob.objects()) {
    const vobdb::Object *t = o.mtype == 11 ? vob.find(o.type) : nullptr;
    if (o.element == element && t != nullptr && t->name == type_name) g.branch = id;
  }
  for (const auto &[id, o] : vob.objects())
    if (g.branch != 0 && o.branch == g.branch && o.mtype == 8 && o.number == 0) g.zero = o.oid;
  return g;
}

// A view whose rules grow \main\dev from \main\0 and \main\dev\fix from dev's version 0:
// one branch a pass, each announced unless quiet, with the mastership note when asked for,
// and the checkout on the last branch.
TEST_F(Checkout, MkbranchRulesCreateOneBranchAPass) {
  struct Case {
    const char *what;
    uint32_t opts;
    bool types, announced, noted;
  };
  const Case cases[] = {
      {"announced", 0, true, true, false},
      {"quiet", CKOUT_OPT_QUIET_MKBRANCH, true, false, false},
      {"explicitly mastered", CKOUT_OPT_MASTER_LOCALLY, true, true, true},
      {"no such branch type", 0, false, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {}, [&](Servers &s, ViewSide &v, World &w, Open &o, ViewClient &vc) {
      // Copied so that the selector below can hold them by value: it stays installed in the view's
      // model after this body has returned.
      const db_dbid_t element = w.element, main = w.main;
      if (k.types) {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        const db_dbid_t local = s.vob->local_replica;
        for (const char *t : {"dev", "fix"})
          s.vob->modify(f.type(vobdb::kMtypeBranchType, t),
                        [&](vobdb::Object &x) { x.master = local; }, true);
      }
      // Answers each lookup from the VOB's present state, which drives the passes. With neither
      // branch, rule "dev" applies to \main\0; once dev exists, rule "fix" applies to dev's
      // version 0; once both exist the rule is empty and fix's version 0 is selected.
      v.view->model().find(kView)->selector = [&s, element, main](const std::string &name,
                                                                  testbed::ViewObject &obj) {
        if (name != "f.c") return;
        auto g = s.db.lock();
        const Grown dev = grown(*s.vob, element, "dev"), fix = grown(*s.vob, element, "fix");
        obj.texts["rule"] = dev.branch == 0 ? "dev" : fix.branch == 0 ? "fix" : "";
        // Bit 0x80 is set as long as a branch remains to be created. Dropping it after fix exists
        // is what ends the passes; were it kept, the view would go on asking for a branch.
        obj.name_state = fix.branch == 0 ? 0x81 : 0x1;
        if (dev.branch == 0) {
          const vobdb::Object *m = s.vob->find(main);
          obj.vstat.obj_oid = s.vob->find(m->children.at(0))->oid;
        } else {
          obj.vstat.obj_oid = fix.branch == 0 ? dev.zero : fix.zero;
        }
      };
      // From the version the view selects: a checkout of the latest would not follow the rule.
      tbs_dbid_t ck = 0, main0 = 0;
      CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
      const tbs_status_t st = check_out_pvt(o.h, w, vc.h, k.opts | CKOUT_OPT_NO_SELECTION_WARN,
                                            &ck, nullptr, nullptr, ~tbs_dbid_t(0), main0);
      if (!k.types) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK_EQ(ckouts(s), 0u);
        auto g = s.db.lock();
        // Without the branch types the very first pass has to fail, so not even dev may exist
        // afterwards.
        CHILD_CHECK_EQ(grown(*s.vob, element, "dev").branch, 0u);
        v.driver->stop();
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      tbs_dbid_t fix = 0, pred = 0;
      {
        auto g = s.db.lock();
        fix = grown(*s.vob, element, "fix").branch;
        CHILD_CHECK(grown(*s.vob, element, "dev").branch != 0);
      }
      CHILD_CHECK(fix != 0);
      // Goes from the checkout to its predecessor and on to that version's branch, which shows
      // that the checkout started from fix and not from dev or \main.
      CHILD_CHECK_EQ(ver_get_pred_ver(o.h, ck, &pred), 0);
      tbs_dbid_t on = 0;
      CHILD_CHECK_EQ(ver_get_branch(o.h, pred, &on), 0);
      CHILD_CHECK_EQ(on, fix);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err << event_log();
    // The two texts name different starting versions. The second says \main\dev\0, so it can be
    // printed only if the second pass started from the branch made by the first.
    const std::string dev = "Created branch \"dev\" from \"M:\\vw\\vob\\f.c\" version \"\\main\\0\".\n",
                      fix = "Created branch \"fix\" from \"M:\\vw\\vob\\f.c\" version "
                            "\"\\main\\dev\\0\".\n";
    if (k.announced) {
      EXPECT_THAT(r.out, HasSubstr(dev));
      EXPECT_THAT(r.out, HasSubstr(fix));
    } else {
      EXPECT_THAT(r.out, Not(HasSubstr("Created branch")));
    }
    if (!k.types) {
      EXPECT_THAT(r.err, HasSubstr("Unable to create branch requested by -mkbranch option in "
                                   "config spec.\n"));
    }
    if (k.noted) {
      EXPECT_THAT(r.out, HasSubstr("Note: Branch \"dev\" explicitly mastered by replica \"L\".\n"
                                   "      Branch type \"dev\" mastered by replica \"L\".\n"));
    } else {
      EXPECT_THAT(r.out, Not(HasSubstr("explicitly mastered")));
    }
  }
}

// A checkout of the latest version while the view still selects \main\0: the checked-out
// version's predecessor differs from the view's selection, which is reported unless told not to.
TEST_F(Checkout, ADifferentPredecessorThanSelectedIsReported) {
  struct Case {
    const char *what;
    uint32_t opts;
    bool warned;
  };
  const Case cases[] = {
      {"reported", 0, true},
      {"not with the no-warning option", CKOUT_OPT_NO_SELECTION_WARN, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
      {
        // The view's selection was fixed at \main\0 when the scene was built, so adding \main\1
        // now makes it stale. The checkout below names no version and takes the latest, which
        // gives the two differing versions in the expected text.
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        (void)f.version(w.main);
      }
      tbs_dbid_t ck = 0;
      CHILD_CHECK_EQ(check_out_pvt(o.h, w, vc.h, k.opts, &ck), 0);
      CHILD_CHECK(ck != 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const char *text = "Version checked out (\"\\main\\1\") is different from version selected by "
                       "view before checkout (\"\\main\\0\").\n";
    if (k.warned) {
      EXPECT_THAT(r.err, HasSubstr(text));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("is different from version selected")));
    }
  }
}

// In a view bound to a stream the guard decides whether the checkout takes part in change
// management; a refusal is reported and the checkout goes on.
tbs_status_t refuse(void *, vob_ob_vobh_t, tbs_dbid_t, int *accepted) {
  *accepted = 0;
  // A refusal is told through accepted, not through the status; 0 says that the guard itself
  // worked, so the checkout is not stopped.
  return 0;
}
tbs_status_t accept(void *, vob_ob_vobh_t, tbs_dbid_t, int *accepted) {
  *accepted = 1;
  return 0;
}

TEST_F(Checkout, TheStreamsGuardDecidesChangeManagement) {
  struct Case {
    const char *what;
    ckout_guard_fn guard;
    uint32_t state;
    bool warned;
  };
  // The warning is absent only when the guard accepts and the entry has state bit 0x80000. Refused
  // with the bit set warns, and so does accepted with state 0; either condition alone is not
  // enough.
  const Case cases[] = {
      {"refused", refuse, 0x80000, true},
      {"accepted, rule of the stream", accept, 0x80000, false},
      {"accepted, rule not of the stream", accept, 0, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = in_view(
      {0, k.state, 1}, [&](Servers &s, ViewSide &, World &w, Open &o, ViewClient &vc) {
      db_dbid_t main0 = 0;
      CHILD_CHECK_EQ(branch_get_latest_ver(o.h, w.main, &main0), 0);
      ckout_guard_t guard{nullptr, k.guard};
      objtest::Record rec("co");
      tbs_dbid_t ck = 0;
      // The one call among these tests that passes a guard, together with 1 after the version
      // where the others pass 0. The status must be 0 whatever the guard decides, and the checkout
      // must exist even when the warning is printed.
      CHILD_CHECK_EQ(vob_utl_checkout_pvt(o.h, kPname, kPname, w.element, w.main, main0, 1, vc.h,
                                          kTag, kHost, kStg, &kView, CKOUT_OPT_NO_SELECTION_WARN,
                                          nullptr, 0, &rec.info, nullptr, nullptr, &guard, 0,
                                          nullptr, &ck),
                     0);
      CHILD_CHECK(checked_out(s, ck));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const char *text = "Non-SFM checkout of \"M:\\vw\\vob\\f.c\".  Any modifications will not "
                       "participate in any SFM change management operations.\n";
    if (k.warned) {
      EXPECT_THAT(r.err, HasSubstr(text));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Non-SFM")));
    }
  }
}

}  // namespace utl_ckout_v_test
}  // namespace
