// Transaction restart for long scans: ends and restarts a scan's read transaction once a
// quantum has passed, reading the clock only every divisor-th call.
#include "vob/session/utl_trans.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ks/stg.h"
#include "map_priv.h"
#include "vob/session/map_db.h"

namespace {

constexpr const char kUtlTransFacility[] = "vob_restart_trans";
// Seconds; applies when neither the caller nor the environment gives a positive quantum.
constexpr int32_t kDefaultQuantum = 2;
constexpr int32_t kChecksPerSecond = 20;

// Set by the first read, so later changes to the variables have no effect on this process.
bool g_read = false;
int32_t g_env_quantum = 0;
int32_t g_env_divisor = 0;

template <class... Args>
void utl_trans_trace(int level, const char *format, Args... args) {
  if (imsg_trace_wanted(kUtlTransFacility, level)) imsg_print(IMSG_KIND_TRACE, format, -1, args...);
}

// A positive decimal number, else 0 (unset): a stray or negative value must not turn the
// restart off or make the divisor zero.
int32_t positive(const char *name) {
  const char *text = getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  for (const char *p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return 0;
  // strtol reports overflow only through errno and leaves it alone on success, so an old value has
  // to be cleared first.
  errno = 0;
  const long value = strtol(text, nullptr, 10);
  if (errno != 0 || value <= 0 || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

void read_environment() {
  if (g_read) return;
  g_read = true;
  g_env_quantum = positive("QUILLON_VOB_TRANS_QUANTUM");
  g_env_divisor = positive("QUILLON_VOB_STATIC_DIVISOR");
  if (g_env_quantum > 0)
    utl_trans_trace(2, "TRANS QUANTUM OVERRIDDEN (%d sec)!\n", int(g_env_quantum));
  if (g_env_divisor > 0)
    utl_trans_trace(2, "TRANS QUANTUM USING STATIC TIME CHECK DIVISOR (%d)!\n", int(g_env_divisor));
}

}  // namespace

extern "C" {

tbs_status_t utl_setup_transaction_restart(int32_t quantum, int32_t static_divisor,
                                           utl_trans_restart **record) {
  *record = nullptr;
  auto *r = static_cast<utl_trans_restart *>(stg_malloc(sizeof(utl_trans_restart)));
  if (r == nullptr) return TBS_ST_ERROR;
  // Zeroing sets the counters and is_static to 0; the code below fills in only what differs.
  memset(r, 0, sizeof *r);
  read_environment();
  if (quantum > 0) {
    r->quantum = quantum;
    utl_trans_trace(2, "Using caller TRANS QUANTUM (%d sec)!\n", int(quantum));
  } else {
    r->quantum = g_env_quantum > 0 ? g_env_quantum : kDefaultQuantum;
  }
  // The caller's divisor wins over the environment's. With neither, is_static stays 0 and
  // utl_restart_trans adapts the divisor to the call rate.
  if (static_divisor > 0) {
    r->is_static = 1;
    r->static_divisor = static_divisor;
    utl_trans_trace(2, "Using caller TRANS QUANTUM STATIC TIME CHECK DIVISOR (%d)!\n",
                    int(static_divisor));
  } else if (g_env_divisor > 0) {
    r->is_static = 1;
    r->static_divisor = g_env_divisor;
  }
  r->checks_per_sec = kChecksPerSecond;
  // The ceiling grows with the quantum: 2 seconds give 7, 10 seconds give 15.
  r->max_divisor = r->quantum + 5;
  r->min_divisor = 1;
  r->start_time = vob::now();
  r->divisor = r->is_static ? r->static_divisor : 1;
  *record = r;
  return 0;
}

tbs_status_t utl_restart_trans(utl_trans_restart *r, vobh_t vobh, db_db_h_t *dbh) {
  if (r == nullptr) return 0;
  // A zero start time means the clock is not running yet: this call only starts it and is not
  // counted.
  if (r->start_time == 0) {
    r->start_time = vob::now();
    return 0;
  }
  ++r->calls;
  ++r->calls_since_restart;
  // With a divisor of 5, calls 5, 10 and 15 since the last restart go on to read the clock.
  if (r->calls_since_restart % r->divisor != 0) return 0;
  ++r->clock_checks;
  ++r->checks_since_restart;
  utl_trans_trace(3, "checking time\n");
  const int64_t t = vob::now();
  const int64_t elapsed = t - r->start_time;
  // A zero elapsed time would divide by zero below, and a clock set back would give a negative
  // rate; both keep the old divisor.
  if (!r->is_static && elapsed > 0) {
    // Calls per second over wanted checks per second: 100 calls in 1 second give 100 / 20 = 5. 10
    // calls give 0, raised to 1; 400 give 20, cut to 7 for a quantum of 2.
    int64_t d = (r->calls_since_restart / elapsed) / r->checks_per_sec;
    if (d < r->min_divisor) d = r->min_divisor;
    if (d > r->max_divisor) d = r->max_divisor;
    utl_trans_trace(3, "time check divisor: now = %d, was = %d (%d restart calls, %d sec)\n",
                    int(d), int(r->divisor), int(r->calls_since_restart), int(elapsed));
    r->divisor = static_cast<int32_t>(d);
  }
  if (elapsed < r->quantum) return 0;
  // When ending fails, the start time and counters stay as they were and no new transaction is
  // started.
  tbs_status_t st = map_db_end_trans(vobh, dbh);
  if (st != 0) return st;
  utl_trans_trace(2, "Restarting trans:  %d sec elapsed, restart call %d.\n", int(elapsed),
                  int(r->calls_since_restart));
  ++r->restarts;
  // The reading taken above starts the new quantum; the divisor and the running totals carry over.
  r->start_time = t;
  r->calls_since_restart = 0;
  r->checks_since_restart = 0;
  return map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, dbh);
}

tbs_status_t utl_free_transaction_restart(utl_trans_restart *r) {
  stg_free(r);
  return 0;
}

}  // extern "C"
