// Transaction restart for long scans: the quantum, the clock-check divisor and the restart.
#include "vob/session/utl_trans.h"

#include <gtest/gtest.h>

#include "nt/unixemu.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using vobtest::Servers;

class UtlTrans : public vobtest::VobTest {};

// The settings are read once per process: each case runs in its own child.
TEST_F(UtlTrans, SettingsComeFromTheCallerTheEnvironmentOrTheDefaults) {
  struct Case {
    const char *name;
    const char *quantum_env, *divisor_env;
    int32_t quantum, divisor;
    int32_t want_quantum, want_static, want_divisor;
  };
  static const Case kCases[] = {
      {"defaults", nullptr, nullptr, 0, 0, 2, 0, 1},
      {"environment", "9", "4", 0, 0, 9, 1, 4},
      {"caller first", "9", "4", 3, 5, 3, 1, 5},
      {"not positive decimals", "-3", "2x", 0, 0, 2, 0, 1},
      {"empty", "", "", -1, 0, 2, 0, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    set_env("QUILLON_VOB_TRANS_QUANTUM", c.quantum_env);
    set_env("QUILLON_VOB_STATIC_DIVISOR", c.divisor_env);
    const auto r = qltest::run_child([&] {
      utl_trans_restart *t = nullptr;
      CHILD_CHECK_EQ(utl_setup_transaction_restart(c.quantum, c.divisor, &t), 0);
      CHILD_CHECK_EQ(t->quantum, c.want_quantum);
      CHILD_CHECK_EQ(t->is_static, c.want_static);
      CHILD_CHECK_EQ(t->divisor, c.want_divisor);
      CHILD_CHECK_EQ(t->max_divisor, c.want_quantum + 5);
      CHILD_CHECK_EQ(t->checks_per_sec, 20);
      utl_free_transaction_restart(t);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(UtlTrans, TheDivisorAdaptsToTheRateOfCalls) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
    // Quantum 600, 10000 calls within one clock second of the start: the divisor settles at
    // 500 (the clock is read on multiples of the divisor, so the last reading may fall a little
    // short of the full rate).  A run that a tick of the clock cut in two is run again.
    utl_trans_restart *t = nullptr;
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
      CHILD_CHECK_EQ(utl_setup_transaction_restart(600, 0, &t), 0);
      const int64_t second = unix_nt_time(nullptr);
      t->start_time = second - 1;
      for (int i = 0; i < 10000; ++i) CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), 0);
      if (unix_nt_time(nullptr) == second) {
        measured = true;
        CHILD_CHECK(t->divisor >= 490 && t->divisor <= 500);
        CHILD_CHECK_EQ(t->restarts, 0);
      }
      utl_free_transaction_restart(t);
    }
    CHILD_CHECK(measured);
    // Quantum 2: never past 7.
    CHILD_CHECK_EQ(utl_setup_transaction_restart(2, 0, &t), 0);
    t->start_time -= 1;
    for (int i = 0; i < 1000; ++i) CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), 0);
    CHILD_CHECK(t->divisor <= 7);
    utl_free_transaction_restart(t);
    // A static divisor of 3 reads the clock on calls 3, 6 and 9.
    CHILD_CHECK_EQ(utl_setup_transaction_restart(600, 3, &t), 0);
    for (int i = 1; i <= 9; ++i) {
      CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), 0);
      CHILD_CHECK_EQ(t->clock_checks, i / 3);
    }
    CHILD_CHECK_EQ(t->divisor, 3);
    utl_free_transaction_restart(t);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UtlTrans, TheQuantumRestartsTheTransaction) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
    utl_trans_restart *t = nullptr;
    CHILD_CHECK_EQ(utl_setup_transaction_restart(5, 1, &t), 0);
    CHILD_CHECK_EQ(utl_restart_trans(nullptr, h, &dbh), 0);
    // One second short of the quantum: nothing.  (The start time is set back rather than the
    // clock moved on, so that no tick falls between the two readings.)
    t->start_time = unix_nt_time(nullptr) - 4;
    CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), 0);
    CHILD_CHECK_EQ(t->restarts, 0);
    const size_t commits = s.calls(80), starts = s.calls(322);
    h->vob_info_stale = 1;  // the new transaction asks the server too
    t->start_time = unix_nt_time(nullptr) - 5;
    CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), 0);
    CHILD_CHECK_EQ(t->restarts, 1);
    CHILD_CHECK_EQ(t->calls_since_restart, 0);
    CHILD_CHECK(dbh != nullptr && h->tr_lvl == 1);
    CHILD_CHECK_EQ(s.calls(80), commits + 1);
    CHILD_CHECK_EQ(s.calls(322), starts + 1);
    // A failed end returns its status and keeps the counters.
    t->start_time -= 10;
    s.db.script_status(80, 9);
    CHILD_CHECK_EQ(utl_restart_trans(t, h, &dbh), TBS_ST_VOB_DB_NEEDS_RECOVERY);
    CHILD_CHECK_EQ(t->restarts, 1);
    CHILD_CHECK_EQ(t->calls_since_restart, 1);
    s.db.clear_script(80);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &dbh), 0);
    utl_free_transaction_restart(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
