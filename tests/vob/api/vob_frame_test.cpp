// The frames of the public entries, through vob_frame.h with bodies of the tests' own, against
// hostA's database stand-in over real RPC.
#include "vob_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob::api::Site kSite{"vob_test_entry", "lib/vob/vob_ob", 77};
constexpr vob::api::Site kTwo{"vob_test_two", "lib/vob/vob_ob", 78};

// Tracing as TRACE_VERBOSITY and TRACE_SUBSYS set it.
void trace(const char *verbosity, const char *subsys) {
  setenv("TRACE_VERBOSITY", verbosity, 1);
  setenv("TRACE_SUBSYS", subsys, 1);
  imsg_reset_verbosity();
}

// A body that starts a transaction level and leaves it open, answering `st`.
tbs_status_t leave_open(vobh_t h, tbs_status_t st) {
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(h, 1, 1, &dbh) != 0) return 9999;
  return st;
}

class VobFrame : public vobtest::VobTest {};

TEST_F(VobFrame, TheCheckClosesWhatTheOperationLeftOpenUnlessTheCallerHoldsIt) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = vobtest::VobTest::register_a(s);
    CHILD_CHECK(h != nullptr);
    // Left open, nothing held: aborted, 1001.
    CHILD_CHECK_EQ(vob::api::framed(kSite, h, [&] { return leave_open(h, 0); }), TBS_ST_ERROR);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    // Held by the caller: the level stays, the operation's own status comes back.
    CHILD_CHECK_EQ(vob_ob_start_trans(h, 0), 0);
    CHILD_CHECK_EQ(vob::api::framed(kSite, h, [&] { return leave_open(h, 0); }), 0);
    CHILD_CHECK_EQ(h->tr_lvl, 2);
    CHILD_CHECK_EQ(vob::api::framed(kSite, h, [&] { return leave_open(h, 1002); }), 1002);
    CHILD_CHECK_EQ(h->tr_lvl, 3);
    CHILD_CHECK_EQ(map_db_adjust_held_trans_count(h, 0), 0);
    CHILD_CHECK_EQ(map_db_abort_trans_on_exception(h), 0);
    // A failure with nothing open keeps its status.
    CHILD_CHECK_EQ(vob::api::framed(kSite, h, [] { return tbs_status_t(1002); }), 1002);
    // A null handle: no check.
    vobh_t none = nullptr;
    CHILD_CHECK_EQ(vob::api::framed(kSite, none, [] { return tbs_status_t(1063); }), 1063);
    // A handle that is no VOB handle: the check reports.
    vobinfo_t fake{};
    vobh_t bad = &fake;
    CHILD_CHECK_EQ(vob::api::framed(kSite, bad, [] { return tbs_status_t(0); }), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Transaction in progress -- forcing abort: \""));
  EXPECT_THAT(log, HasSubstr("Invalid VOB handle passed to libvob routine: 0x"));
}

TEST_F(VobFrame, AFaultIsTracedAbortsTheHeldTransactionAndGoesOn) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = vobtest::VobTest::register_a(s);
    CHILD_CHECK(h != nullptr);
    trace("1", "vob");
    // The caller's frame stands outside its held transaction, as a tool arms it.
    cl_rec_t outer{};
    int seen = 0;
    ks::pfm_protect(
        outer, 0,
        [&] {
          CHILD_CHECK_EQ(vob_ob_start_trans(h, 1), 0);
          vob::api::framed(kSite, h, [&]() -> tbs_status_t {
            pfm_raise(4);
            return 0;
          });
        },
        [&](int st) {
          seen = st;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(seen, 4);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    CHILD_CHECK_EQ(h->held_count, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("Handling signal at \"lib/vob/vob_ob\":77."));
}

TEST_F(VobFrame, AFaultWithNoOuterFrameEndsTheProcessWithItsStatus) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = vobtest::VobTest::register_a(s);
    CHILD_CHECK(h != nullptr);
    vob::api::framed(kSite, h, [&]() -> tbs_status_t {
      pfm_raise(4);
      return 0;
    });
    return 0;
  });
  EXPECT_EQ(r.status, 4) << r.err;
}

TEST_F(VobFrame, EveryHandleOfAMultiHandleEntryIsAbortedAndChecked) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t a = vobtest::VobTest::register_a(s, 1);
    vobh_t b = vobtest::VobTest::register_a(s, 2);
    CHILD_CHECK(a != nullptr && b != nullptr && a != b);
    vobh_t arr[2] = {nullptr, b};
    const auto each = [&](auto &&f) {
      f(a);
      for (int i = 0; i < 2; ++i) f(arr[i]);
    };
    // A fault: both aborted before the status goes on.
    cl_rec_t outer{};
    int seen = 0;
    ks::pfm_protect(
        outer, 0,
        [&] {
          vob::api::multi(kTwo, each, [&]() -> tbs_status_t {
            leave_open(a, 0);
            leave_open(b, 0);
            pfm_raise(7);
            return 0;
          });
        },
        [&](int st) {
          seen = st;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(seen, 7);
    CHILD_CHECK(a->tr_lvl == 0 && b->tr_lvl == 0);
    // A failure with both left open: its status unchanged, and both closed all the same.
    CHILD_CHECK_EQ(vob::api::multi(kTwo, each, [&] {
                     leave_open(a, 0);
                     return leave_open(b, 1002);
                   }),
                   1002);
    CHILD_CHECK(a->tr_lvl == 0 && a->tr_on == 0 && b->tr_lvl == 0 && b->tr_on == 0);
    // Success with the second left open: the check's answer as it is.
    CHILD_CHECK_EQ(vob::api::multi(kTwo, each, [&] { return leave_open(b, 0); }), TBS_ST_ERROR);
    CHILD_CHECK(b->tr_lvl == 0);
    CHILD_CHECK_EQ(vob::api::multi(kTwo, each, [] { return tbs_status_t(0); }), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VobFrame, EachFormTracesItsNameOnceOrNever) {
  struct Case {
    const char *verbosity, *subsys;
    int form;  // 0 framed, 1 traced, 2 plain
    bool traced;
  } cases[] = {{"3", "vob", 0, true}, {"3", "*", 0, true}, {"2", "vob", 0, false},
               {"3", "vob", 1, true}, {"3", "vob", 2, false}, {"3", "view", 0, false}};
  for (const Case &c : cases) {
    const auto r = qltest::run_child([&] {
      pfm_init();
      trace(c.verbosity, c.subsys);
      const auto body = [] { return tbs_status_t(0); };
      vobh_t none = nullptr;
      if (c.form == 0) vob::api::framed(kSite, none, body);
      if (c.form == 1) vob::api::traced(kSite, body);
      if (c.form == 2) vob::api::plain(kSite, body);
      return 0;
    });
    const std::string all = r.out + r.err;
    const size_t at = all.find("vob_test_entry called");
    EXPECT_EQ(at != std::string::npos, c.traced) << c.verbosity << c.subsys << c.form << all;
    if (at != std::string::npos) {
      EXPECT_EQ(all.find("vob_test_entry called", at + 1), std::string::npos) << all;
    }
  }
}

}  // namespace
