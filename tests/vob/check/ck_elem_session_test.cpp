// The element checker session's refusals and switches against hostA's stand-ins: the vob
// server's feature answer and the switch that skips the question, an element locked by
// someone else with and without the caller's VOB lock, an open transaction, a forced rebind
// of a healthy element, and the view told to drop the element after a fix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <string>

#include "brokd/rgy.h"
#include "ck_elem_fixture.h"
#include "dezo/dezo_ioctl.h"
#include "nt/nterrors.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_xdr_obj.h"
#include "vob/check/ck_elem.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace ck_elem_session_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckelemtest::Capture;
using ckelemtest::Cont;
using ckelemtest::Element;
using ckelemtest::Servers;
using ckelemtest::Spec;

// Two versions, each in a container of its own: container 0 holds version 0 and container 1 holds
// version 1. Nothing is missing or misprotected, so a test that wants a fault adds it itself.
Spec healthy() {
  Spec s;
  s.versions = 2;
  s.conts = {Cont{true, true, {0}}, Cont{true, true, {1}}};
  return s;
}

// The defaults ask for a locked check without fixing or confirmation, and with an empty view tag.
// A test changes just the switches it is about.
struct Call {
  int fix = 0, lock = 1, vob_locked = 0, no_confirm = 1;
  uint32_t low = 2147483647u;
  const char *view_tag = "";
};

class CkElemSession : public ckelemtest::ElemTest {
 protected:
  // The initial values survive when the child printed no STATUS line, so a status of -1 means that
  // the session's result never reached the parent.
  struct Outcome {
    int status = -1;
    size_t feature_requests = 0;
    bool still_locked = false;
    std::string out, err;
  };
  // `before` runs in the child ahead of the session (a lock set, a transaction started),
  // `after` behind it (what the stand-ins were told, printed), `first` before the element is
  // made.
  Outcome session(const Spec &spec, const Call &c,
                  const std::function<void(Servers &, Element &)> &before = nullptr,
                  const std::function<void(Servers &, Element &)> &after = nullptr,
                  const std::function<void()> &first = nullptr) {
    Outcome o;
    // The body runs in the child, so what it assigns is lost to the parent. Results travel as text
    // on stdout and are parsed again below.
    const ckelemtest::Result r = with_element(spec, [&](Servers &srv, Element &x) -> int {
      if (before) before(srv, x);
      uint32_t found = 0, remaining = 0;
      int32_t ndata = 0, unref = 0;
      tbs_status_t st = 0;
      {
        // The messages are caught while the session runs and replayed before `cap` goes out of
        // scope. That is how they land in the output that the tests search.
        Capture cap;
        (void)imsg_suppress_prefix(1);
        st = ck_elem_session(x.v, c.view_tag, x.element, 0, c.lock, c.fix, c.no_confirm, c.low,
                             0, c.vob_locked, nullptr, &found, &remaining, &ndata, &unref);
        (void)imsg_suppress_prefix(0);
        replay(cap);
      }
      if (after) after(srv, x);
      bool locked = false;
      {
        // The model is read under its lock, after the session and after `after`, so this is the
        // lock state that the session left behind.
        auto g = srv.db.lock();
        locked = srv.vob->locks.count(x.element) != 0;
      }
      // The leading newline puts the marker at the start of a line even if the replayed text ended
      // without one. The three numbers are the session's status, the count of feature requests and
      // whether the element is still locked.
      fprintf(stdout, "\nSTATUS %d %zu %d\n", st, x.env->vs->requests_of(kFeatureProc).size(),
              locked ? 1 : 0);
      return 0;
    }, first);
    EXPECT_EQ(r.status, 0) << r.err;
    o.out = r.out;
    o.err = r.err;
    // Searching from the end finds the line printed last, whatever the replayed messages contain
    // before it.
    const size_t at = r.out.rfind("\nSTATUS ");
    int locked = 0;
    if (at != std::string::npos)
      (void)sscanf(r.out.c_str() + at, "\nSTATUS %d %zu %d", &o.status, &o.feature_requests,
                   &locked);
    o.still_locked = locked == 1;
    return o;
  }
  static constexpr uint32_t kFeatureProc = VOBSVR_PROC_FEATURE_CHECK;
};

// Answer 0 lets the session go on and answer 1 refuses it. The third case keeps the answer at 1
// but sets the switch, so it can succeed just because the question is not asked.
TEST_F(CkElemSession, TheFeatureAnswerDecides) {
  struct Case {
    const char *name;
    int32_t answer;
    bool disabled;
    int status;
  } cases[] = {
      {"supported", 0, false, 0},
      {"not supported", 1, false, TBS_ST_ERROR},
      {"check disabled", 1, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the child is made, so that the session sees it, and removed right after the run
    // so that later tests do not inherit it.
    if (c.disabled) setenv("QUILLON_CHECKVOB_DISABLE_FEATURE_CHECK", "1", 1);
    const Outcome o = session(healthy(), Call{}, [&](Servers &, Element &x) {
      x.env->vs->set_feature(c.answer, std::nullopt);
    });
    unsetenv("QUILLON_CHECKVOB_DISABLE_FEATURE_CHECK");
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // Both directions are checked at once: the mismatch message must appear when the session is
    // refused and must be absent when it succeeds.
    EXPECT_EQ(o.err.find("Version mismatch, the VOB does not provide the semantics") !=
                  std::string::npos,
              c.status != 0);
    // No request at all shows that the question was skipped, not asked and its answer ignored.
    if (c.disabled) {
      EXPECT_EQ(o.feature_requests, 0u);
    }
  }
}

// Without the caller's VOB lock the session stops at the foreign lock; with it the session goes
// past the lock and finishes. In both cases the lock has to survive, since the session did not
// take it.
TEST_F(CkElemSession, AnElementLockedBySomeoneElse) {
  struct Case {
    const char *name;
    int vob_locked;
    int status;
    const char *message;
  } cases[] = {
      {"VOB not locked", 0, TBS_ST_ERROR, "Unable to get element lock: already locked."},
      {"VOB locked by the caller", 1, 0, "Bypassing existing element lock."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.fix = 1;
    call.vob_locked = c.vob_locked;
    // The lock is written straight into the model before the session starts, so to the session it
    // belongs to somebody else.
    const Outcome o = session(healthy(), call, [](Servers &srv, Element &x) {
      auto g = srv.db.lock();
      srv.vob->locks[x.element] = vobdb::ObjLock{};
    });
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_THAT(o.out + o.err, HasSubstr(c.message));
    EXPECT_THAT(o.out, Not(HasSubstr("The element is now unlocked.")));
    EXPECT_TRUE(o.still_locked);
    if (c.status == 0) {
      // The literal is split after the escapes because a hex escape takes in every hex digit that
      // follows; unsplit, the \"0B\" would become part of the second \\x01.
      EXPECT_THAT(o.out, HasSubstr("Final container status:\x01\x01" "0B 0 missing, 0 misprotected."));
    }
  }
}

// The transaction is started on the same handle that the session then gets. The refusal has to
// come before any work on the element, hence the check that \"Processing element\" was not
// printed.
TEST_F(CkElemSession, AnOpenTransactionIsRefused) {
  const Outcome o = session(healthy(), Call{}, [](Servers &, Element &x) {
    db_db_h_t dbh = nullptr;
    (void)map_db_start_trans(x.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  });
  EXPECT_EQ(o.status, TBS_ST_ERROR);
  EXPECT_THAT(o.out + o.err, HasSubstr("ck_elem_session_int"));
  EXPECT_THAT(o.out, Not(HasSubstr("Processing element")));
}

TEST_F(CkElemSession, ForceRebindRebuildsAHealthyElement) {
  setenv("QUILLON_CK_ELEM_FORCE_REBIND", "1", 1);
  Call call;
  call.fix = 1;
  // Trace settings are made in the child, where the session runs, so they do not carry over into
  // the test process.
  const Outcome o = session(healthy(), call, [](Servers &, Element &) {
    imsg_set_trace_subsys("vob/ck_elem");
    imsg_set_trace_verbosity(1);
  });
  unsetenv("QUILLON_CK_ELEM_FORCE_REBIND");
  EXPECT_THAT(o.out, HasSubstr("'Force Version Rebind' Mode is ENABLED."));
  // With 0 of 2 containers missing there would be nothing to repair; the fix runs here because of
  // the forced mode alone.
  EXPECT_THAT(o.out, HasSubstr("Fixing element with 0 missing containers (out of 2)..."));
  EXPECT_THAT(o.out, HasSubstr("REBUILDING (healthy original but force-rebind-mode)"));
}

// One fixed identity shared by the view server's model, the registry entries and the driver's view
// table. They have to agree, as the test also looks the view up by it afterwards.
tbs_uuid_t view_uuid() {
  tbs_uuid_t u{};
  u.time_low = 0x4242;
  u.node[5] = 9;
  return u;
}

// After a fix the view named by the tag drops what it holds of the element, when its directory
// is under the view root: through the driver, or through the view's server when the driver
// refuses.  Without the directory nothing is told.
TEST_F(CkElemSession, TheViewDropsTheElementAfterAFix) {
  install_broker();
  host().set_setting("view.contact_timeout", "60");
  // An ordinary directory plays drive M:, so creating or removing its \"v\" decides whether the
  // view's directory exists.
  const std::string mdrive = host().path() + "/mdrive";
  std::filesystem::create_directories(mdrive);
  host().set_setting("drive.m", mdrive);
  struct Case {
    const char *name;
    bool dir;             // M:\v exists
    bool driver_refuses;  // the driver's invalidation fails
    size_t driver_told, server_told;
  } cases[] = {
      {"through the driver", true, false, 1, 0},
      {"through the view's server", true, true, 0, 1},
      {"no view directory", false, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. The last case needs \"v\" absent, and the two before it
    // create it.
    std::filesystem::remove_all(mdrive + "/v");
    if (c.dir) std::filesystem::create_directories(mdrive + "/v");
    // Declared out here because three callbacks share them: `first` makes the driver and its
    // views, `before` makes the view server, and `after` reads and destroys them.
    std::unique_ptr<testbed::DezoDriver> driver;
    std::unique_ptr<testbed::DezoViews> dezo;
    std::unique_ptr<testbed::ViewServer> view;
    Call call;
    call.fix = 1;
    call.view_tag = "v";
    const Outcome o = session(
        healthy(), call,
        [&](Servers &srv, Element &x) {
          // A misprotected container gives the fix something to do.
          x.env->vs->set_check_result(x.pool_rel + "\\" + x.cont_names[0], 2);
          // The refusal is scripted before the session runs. A refused invalidation is not counted
          // as told, so this case expects 0 for the driver and 1 for the server.
          if (c.driver_refuses) dezo->script(VIEW_MFS_IOINVAL, 1, NT_ERROR_ACCESS_DENIED);
          view = std::make_unique<testbed::ViewServer>();
          testbed::ViewFixture vf(view->model());
          vf.view(view_uuid(), "/vws/v.vws").prop(VIEW_PROP_SNAPSHOT, 0);
          CHILD_CHECK(view->start("127.0.1.1"));
          view->register_with(broker(0), "/vws");
          const std::string u = vobtest::text(view_uuid());
          // The tag entry leads from \"v\" to the uuid, and the object entry from the uuid to the
          // host and the local path. Both must carry the same uuid for the tag to lead to the
          // server started above.
          srv.registry->put(RGY_DB_VIEW_TAG,
                            "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;"
                            "-view_uuid=" + u + ";",
                            "site");
          srv.registry->put(RGY_DB_VIEW_OBJECT,
                            "-hostname=hostA;-local_path=/vws/v.vws;-view_uuid=" + u + ";");
        },
        [&](Servers &srv, Element &x) {
          // The object id is what both kinds of invalidation carry for the element, so it is
          // fetched once for the comparisons below.
          tbs_oid_t oid{};
          {
            auto g = srv.db.lock();
            oid = srv.vob->find(x.element)->oid;
          }
          const tbs_uuid_t want = vobtest::uuid(1);
          size_t driver_told = 0, server_told = 0;
          dezo->with([&](testbed::DezoModel &m) {
            // Each record must name this VOB and this element and have the object target; a stray
            // invalidation fails the check instead of just raising the count.
            for (const testbed::DezoInval &iv : m.invals) {
              CHILD_CHECK(memcmp(&iv.rec.uuid2, &oid, sizeof oid) == 0);
              CHILD_CHECK(memcmp(&iv.rec.uuid1, &want, sizeof want) == 0);
              CHILD_CHECK_EQ(iv.rec.target, uint32_t(VIEW_MFS_TARGET_OBJ));
              ++driver_told;
            }
            return 0;
          });
          const testbed::ViewControl &ctl = view->model().find(view_uuid())->ctl;
          for (const testbed::ViewInvalidation &iv : ctl.invalidations) {
            CHILD_CHECK(memcmp(&iv.uuid2, &oid, sizeof oid) == 0);
            ++server_told;
          }
          // Printed ahead of the STATUS line, because `after` runs before it. Each line is found
          // by its own marker, so the order does not matter to the parent.
          fprintf(stdout, "\nTOLD %zu %zu\n", driver_told, server_told);
          // The views were built on the driver, so they are destroyed before it.
          view.reset();
          dezo.reset();
          driver.reset();
        },
        [&] {
          // The driver first: the view root is read once per process.
          driver = std::make_unique<testbed::DezoDriver>(host().path());
          dezo = std::make_unique<testbed::DezoViews>(*driver);
          CHILD_CHECK(driver->start(DEZO_VIEW_ROOT_TYPE));
          dezo->with([&](testbed::DezoModel &m) {
            m.views["v"] = {"v", view_uuid(), "\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws"};
            return 0;
          });
        });
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr("Fixing 1 misprotected containers...\n"));
    // Starts at 99 so that a line that fails to parse cannot pass for the 0 and 0 of the last
    // case.
    size_t driver_told = 99, server_told = 99;
    const size_t at = o.out.rfind("\nTOLD ");
    // An assertion, because the parse below offsets the text by `at`, which has to be a real
    // position.
    ASSERT_NE(at, std::string::npos) << o.out << o.err;
    (void)sscanf(o.out.c_str() + at, "\nTOLD %zu %zu", &driver_told, &server_told);
    EXPECT_EQ(driver_told, c.driver_told);
    EXPECT_EQ(server_told, c.server_told);
  }
}

}  // namespace ck_elem_session_test
}  // namespace
