// One transaction on each of several VOBs around a caller's function: opened in list order,
// committed in list order, all aborted when anything fails before the commits.  The commits
// are not atomic together: a failure between them leaves the VOBs before it committed.
#include <cstdlib>
#include <cstring>

#include "ks/pfm.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/object/ob.h"
#include "vob/object/ob_msgs.h"
#include "vob/session/map_db.h"

namespace {

constexpr const char kObTransModule[] = "ob_trans";
constexpr const char kObTransSubsystem[] = "vob/ob";
constexpr int kObTransCommonInvalidArgs = 38;
constexpr int kObTransObNotConsistent = 10;

// The state of each VOB of the list.
enum State : int32_t { kNothing = 0, kStarted = 1, kCommitted = 2, kAborted = 3 };

struct Marks {
  int32_t *state = nullptr;
  int32_t *held = nullptr;
  void release() {
    free(state);
    free(held);
    state = held = nullptr;
  }
};

// Aborts what is open and gives back the held counts this call raised (to 0 on a fault);
// the number of VOBs committed.
int32_t unwind(vobh_t *vobhs, int32_t count, Marks &m, bool fault) {
  int32_t committed = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (m.state[i] == kCommitted) {
      ++committed;
    } else if (m.state[i] == kStarted) {
      db_db_h_t dbh = nullptr;
      (void)map_get_dbh(vobhs[i], 0, 0, &dbh);
      (void)map_db_abort_trans(vobhs[i], &dbh);
      m.state[i] = kAborted;
    }
    if (m.held[i]) {
      (void)map_db_adjust_held_trans_count(vobhs[i], fault ? 0 : -1);
      m.held[i] = 0;
    }
  }
  return committed;
}

}  // namespace

extern "C" tbs_status_t ob_trans(vobh_t *vobhs, int32_t count, int write, ob_trans_fn_t fn,
                                 void *arg) {
  vob::trace_called(kObTransSubsystem, "ob_trans");
  if (vobhs == nullptr || count <= 0 || fn == nullptr) {
    tbs_log_int_error(kObTransSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kObTransCommonInvalidArgs,
                      kObTransModule, __LINE__, nullptr, "ob_trans");
    return TBS_ST_EINVAL;
  }
  const int32_t intent = write ? MAP_DB_INTENT_WRITE : MAP_DB_INTENT_READ;
  Marks m;
  tbs_status_t result = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        pfm_inhibit();
        m.state = static_cast<int32_t *>(calloc(size_t(count), sizeof(int32_t)));
        m.held = static_cast<int32_t *>(calloc(size_t(count), sizeof(int32_t)));
        pfm_enable();
        if (m.state == nullptr || m.held == nullptr) {
          result = TBS_ST_ENOMEM;
          m.release();
          return;
        }
        // Open.
        pfm_inhibit();
        for (int32_t i = 0; i < count && result == 0; ++i) {
          (void)map_db_adjust_held_trans_count(vobhs[i], 1);
          m.held[i] = 1;
          db_db_h_t dbh = nullptr;
          result = map_db_start_trans(vobhs[i], MAP_DB_AREA_VOB, intent, &dbh);
          if (result == 0) m.state[i] = kStarted;
        }
        pfm_enable();
        if (result == 0) result = fn(arg);
        // Commit.
        if (result == 0) {
          pfm_inhibit();
          for (int32_t i = 0; i < count && result == 0; ++i) {
            (void)map_db_adjust_held_trans_count(vobhs[i], -1);
            m.held[i] = 0;
            db_db_h_t dbh = nullptr;
            result = map_get_dbh(vobhs[i], 0, 1, &dbh);
            if (result == 0) result = map_db_end_trans(vobhs[i], &dbh);
            if (result == 0) m.state[i] = kCommitted;
          }
          pfm_enable();
        }
        if (result != 0) {
          pfm_inhibit();
          const int32_t committed = unwind(vobhs, count, m, false);
          pfm_enable();
          if (write && committed > 0 && committed < count)
            tbs_log_int_error(kObTransSubsystem, _ob_vob_msg_table_adr(), kObTransObNotConsistent,
                              kObTransModule, __LINE__, nullptr, int(count), int(committed),
                              int(count - committed));
        }
        m.release();
      },
      [&](int) {
        // A fault: abort what is open, clear the held counts raised here, pass the fault on.
        if (m.state != nullptr && m.held != nullptr) (void)unwind(vobhs, count, m, true);
        m.release();
      });
  return result;
}
