// The storage checker's public sessions on one derived object or one element: the checks that
// must pass before anything may be repaired, then the checker with its transcript in a log set
// that never outlives the call.
#include "vob_ck_hidden.h"

#include <cstdint>
#include <cstdio>

#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "vob/check/ck_elem.h"
#include "vob/check/ck_psop.h"
#include "vob/check/ck_utl.h"
#include "vob/check/log_set.h"
#include "vob/session/map.h"

namespace {
namespace vob_ck_entries {

// Indexes of the checker's common table and of the element checker's.
constexpr int kCkCmsgLogSet = 18;       // "Unable to create log set directory '%s': %s.\n"
constexpr int kCkCmsgLogFile = 19;      // "Unable to create log file '%s': %s.\n"
constexpr int kCkCmsgFixHostOnly = 26;  // "Fix processing can only be run from the VOB's host ..."
constexpr int kCkElemNotSetUp = 67;     // "The element is not setup correctly.\n"

// The setup's counters that tell the element ended set up: found so, or converted now.
constexpr int kSetupAlreadySetUp = 1;
constexpr int kSetupConverted = 2;

constexpr char kTranscript[] = "transcript";

struct Checks {
  int fix = 0;
  bool lock_check = false;  // the caller says the VOB is locked: confirm it first
};

// Fixing only on the VOB's host, and only in a VOB that is locked when the caller says it is;
// then the log set and its transcript around `call(FILE *)`.  The set is destroyed on every
// path, a fault's included (the fault is then passed on).
template <class Call>
tbs_status_t worker(vobh_t vobh, const Checks &c, const char *log_dir, int create_log_dir,
                    Call &&call) {
  tbs_status_t st = 0;
  if (c.fix != 0) {
    const char *host = nullptr, *host_local = nullptr;
    if ((st = map_get_fsname(vobh, &host, &host_local)) != 0) return st;
    if (fileutl_is_localhost(host) == 0) {
      imsg_print(IMSG_KIND_ERROR, _ck_cmsg_vob_msg_table_adr(), kCkCmsgFixHostOnly, host);
      return TBS_ST_ERROR;
    }
  }
  if (c.fix != 0 && c.lock_check) {
    int locked = 0;
    if ((st = ck_utl_is_vob_locked(vobh, 1, &locked)) != 0) return st;
    if (locked == 0) return TBS_ST_ERROR;
  }
  log_set_t set{};
  // With the caller's flag 0 the directory must be there; otherwise it is made now.
  if ((st = log_set_create(STG_AREA_HEAP, log_dir, create_log_dir == 0 ? 1 : 0, &set)) != 0) {
    imsg_print(IMSG_KIND_ERROR, _ck_cmsg_vob_msg_table_adr(), kCkCmsgLogSet,
               log_dir != nullptr ? log_dir : "", tbs_strerror(st));
    return st;
  }
  cl_rec_t rec;
  rec.magic = 0;
  ks::pfm_protect(
      rec, 0,
      [&] {
        log_t *log = nullptr;
        if ((st = log_set_create_log(&set, kTranscript, &log)) != 0) {
          imsg_print(IMSG_KIND_ERROR, _ck_cmsg_vob_msg_table_adr(), kCkCmsgLogFile, kTranscript,
                     tbs_strerror(st));
          return;
        }
        st = call(log->stream);
      },
      [&](int) { (void)log_set_destroy(&set); });
  (void)log_set_destroy(&set);
  return st;
}

}  // namespace vob_ck_entries
}  // namespace

extern "C" {

tbs_status_t vob_ck_do_session(vob_ob_vobh_t vobh, const char *view_tag, tbs_dbid_t dobj,
                               uint32_t mode, int fix, int no_confirm, const char *log_dir,
                               int create_log_dir, uint32_t *problems_found,
                               uint32_t *problems_remaining, int *deleted) {
  namespace ck = vob_ck_entries;
  return vob::api::framed(vob::api::sites::vob_ck_do_session, vobh, [&] {
    return ck::worker(vobh, ck::Checks{fix, false}, log_dir, create_log_dir, [&](FILE *out) {
      return ck_do_session(vobh, view_tag, dobj, mode, fix, no_confirm, out, problems_found,
                           problems_remaining, deleted);
    });
  });
}

tbs_status_t vob_ck_elem_session(vob_ob_vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                                 uint32_t mode, int lock, int fix, int no_confirm,
                                 uint32_t loss_time_low, uint32_t loss_time_high, int vob_locked,
                                 const char *log_dir, int create_log_dir,
                                 uint32_t *problems_found, uint32_t *problems_remaining,
                                 int32_t *ndata_created, int32_t *unref_containers) {
  namespace ck = vob_ck_entries;
  return vob::api::framed(vob::api::sites::vob_ck_elem_session, vobh, [&] {
    return ck::worker(
        vobh, ck::Checks{fix, vob_locked != 0}, log_dir, create_log_dir, [&](FILE *out) {
          return ck_elem_session(vobh, view_tag, element, mode, lock, fix, no_confirm,
                                 loss_time_low, loss_time_high, vob_locked, out, problems_found,
                                 problems_remaining, ndata_created, unref_containers);
        });
  });
}

tbs_status_t vob_ck_elem_setup(vob_ob_vobh_t vobh, const char *view_tag, tbs_dbid_t element,
                               int fix, int no_prompt, int vob_locked, const char *log_dir,
                               int create_log_dir) {
  namespace ck = vob_ck_entries;
  return vob::api::framed(vob::api::sites::vob_ck_elem_setup, vobh, [&] {
    return ck::worker(
        vobh, ck::Checks{fix, vob_locked != 0}, log_dir, create_log_dir, [&](FILE *out) {
          uint32_t stats[CK_ELEM_SETUP_STAT_COUNT] = {};
          const tbs_status_t st =
              ck_elem_setup_elem(vobh, view_tag, element, fix, no_prompt, vob_locked, out, stats);
          if (st != 0 || (stats[ck::kSetupAlreadySetUp] == 0 && stats[ck::kSetupConverted] == 0))
            imsg_print(IMSG_KIND_OK, _ck_elem_vob_msg_table_adr(), ck::kCkElemNotSetUp);
          return st;
        });
  });
}

}  // extern "C"
