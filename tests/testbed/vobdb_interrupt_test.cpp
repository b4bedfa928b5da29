// The VOB database stand-in's interrupt hook on the real road: SIGINT on the third event
// creation of a write transaction reaches the test's clean-up frame as the stub leaves its
// inhibit bracket, and the session core's abort on the fault path leaves the database as it
// was (vob_fixture.h: hostA's VOB with its registry and credentials mapper).
#include <csignal>

#include <gtest/gtest.h>

#include "ks/pfm.h"
#include "child_check.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace vobdb_interrupt_test {

using vobtest::Servers;

class VobdbInterrupt : public vobtest::VobTest {};

TEST_F(VobdbInterrupt, TheCleanUpFrameGetsTheRaiseAndTheAbortUndoesTheTransaction) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    uint64_t before = 0;
    db_dbid_t object = 0;
    {
      auto g = s.db.lock();
      before = s.vob->digest();
      object = s.vob->vob_object();
    }
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    s.db.interrupt_on(470, 3);
    int created = 0;
    bool aborted = false;
    cl_rec_t rec{};
    const int caught = ks::pfm_protect(
        rec, 0,
        [&] {
          db_db_h_t dbh = nullptr;
          if (map_db_start_trans(h, 1, 2, &dbh) != 0) return;
          for (int i = 0; i < 5; ++i) {
            vob_event_info_t e{};
            e.kind = 1;
            db_dbid_t ev = 0;
            if (db_event_create(dbh, object, 0, &e, &ev) == 0) ++created;
          }
          (void)map_db_end_trans(h, &dbh);
        },
        [&](int) {
          aborted = map_db_abort_trans_on_exception(h) == 0;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(caught, PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(created, 2);  // the third's answer came, its stub raised on leaving
    CHILD_CHECK(aborted);
    CHILD_CHECK_EQ(s.db.count(470), 3);
    auto g = s.db.lock();
    CHILD_CHECK(s.vob->events.empty());
    CHILD_CHECK(s.vob->digest() == before);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace vobdb_interrupt_test
}  // namespace
