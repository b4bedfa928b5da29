// The frames of the public VOB entries.  Every vob_ entry hands its arguments to one internal
// operation of the object layer inside one of these forms:
//   framed     trace the entry's name, run the operation under a clean-up frame, force a
//              transaction that it left open closed, release the frame;
//   multi      the same over several handles (a source and a target, an array with its count);
//   nohandle   the same with no handle: the abort and the check are given none;
//   traced     trace, then call: no frame, no check;
//   plain      call.
// A fault raised below a framed entry is traced, aborts what is open on its handles (a held
// transaction too; the held count is kept) and is passed on with its status unchanged.
#ifndef QL_LIB_VOB_API_VOB_FRAME_H
#define QL_LIB_VOB_API_VOB_FRAME_H

#include <type_traits>
#include <utility>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vob/session/vob_msgs.h"

namespace vob::api {

// Where an entry stands: its exported name, its source module, its frame line (given with the
// fault trace and the release error) and the trace facility ("vob" unless its row says).
struct Site {
  const char *name;
  const char *module;
  int line;
  const char *facility = "vob";
};

// Indexes of the public interface's table.
inline constexpr int kMsgCalled = 2;          // "%s called\n"
inline constexpr int kMsgHandlingSignal = 4;  // "Handling signal at "%s":%d.\n"

// With tracing off this costs one comparison: the verbosity first, the facility only then.
inline void trace_entry(const Site &s) {
  if (imsg_trace_wanted(s.facility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, s.facility, _vob_vob_msg_table_adr(), kMsgCalled,
                      s.name);
}

inline void trace_fault(const Site &s) {
  if (imsg_trace_wanted(s.facility, 1))
    imsg_print(IMSG_KIND_TRACE, _vob_vob_msg_table_adr(), kMsgHandlingSignal, s.module, s.line);
}

// The transaction check: a handle with nothing open passes without the call; anything else
// (an invalid handle, a transaction open) goes to the session core's check.
inline tbs_status_t check_closed(vobh_t vobh) {
  if (vobh == nullptr) return 0;
  if (vobh->magic == VOBINFO_MAGIC && vobh->tr_on == 0 && vobh->tr_lvl == 0) return 0;
  return map_db_check_trans_closed(vobh);
}

namespace detail {

template <class R>
using Held = std::conditional_t<std::is_void_v<R>, int, R>;

// Runs `body` under a clean-up record; `check()` after it whatever it returned, `fault()` on
// the fault path before the status is passed on.  *checked is the check's answer.
template <class Body, class Check, class Fault>
auto run(const Site &s, Body &&body, Check &&check, Fault &&fault, tbs_status_t *checked) {
  using R = decltype(body());
  Held<R> result{};
  // Not value-initialised: zeroing the record's unused jump buffer (200 bytes) was most of the
  // frame's cost.  Arming writes every field it reads but the mark.
  cl_rec_t rec;
  rec.magic = 0;
  // The fault manager's release answers 0 or stops the process at a broken chain, so the
  // frame has no release failure to report.
  ks::pfm_protect(
      rec, 0,
      [&] {
        if constexpr (std::is_void_v<R>) {
          body();
        } else {
          result = body();
        }
        *checked = check(result);
      },
      [&](int) {
        trace_fault(s);
        fault();
      });
  return result;
}

}  // namespace detail

// One handle.  The body may retarget `vobh` (an entry that redirects to the administrative
// VOB): the check and the abort read it when they run.
template <class Body>
auto framed(const Site &s, vobh_t &vobh, Body &&body) -> decltype(body()) {
  using R = decltype(body());
  trace_entry(s);
  tbs_status_t checked = 0;
  auto result = detail::run(
      s, std::forward<Body>(body), [&](const auto &) { return check_closed(vobh); },
      [&] { map_db_abort_trans_on_exception(vobh); }, &checked);
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    if (checked != 0) return R(TBS_ST_ERROR);
    return result;
  }
}

// No handle: the whole frame, with nothing to abort or check.
template <class Body>
auto nohandle(const Site &s, Body &&body) -> decltype(body()) {
  vobh_t none = nullptr;
  return framed(s, none, std::forward<Body>(body));
}

// Several handles.  `each(f)` calls f(vobh) for every handle in argument order (array elements
// in index order).  On the fault path every non-null handle is aborted in that order.  After an
// operation that succeeded the handles are checked in order up to the first that reports, whose
// value is returned as it is; after one that failed every handle is still checked, so that no
// transaction stays open behind a failure, and the failure's status is returned unchanged.
template <class Each, class Body>
tbs_status_t multi(const Site &s, Each &&each, Body &&body) {
  trace_entry(s);
  tbs_status_t checked = 0;
  const tbs_status_t st = detail::run(
      s, std::forward<Body>(body),
      [&](tbs_status_t result) {
        tbs_status_t first = 0;
        each([&](vobh_t h) {
          if (h == nullptr || (result == 0 && first != 0)) return;
          const tbs_status_t c = check_closed(h);
          if (first == 0) first = c;
        });
        return first;
      },
      [&] {
        each([](vobh_t h) {
          if (h != nullptr) map_db_abort_trans_on_exception(h);
        });
      },
      &checked);
  if (st != 0) return st;
  return checked;
}

// Trace only: a fault passes straight on and a transaction left open stays open.
template <class Body>
auto traced(const Site &s, Body &&body) -> decltype(body()) {
  trace_entry(s);
  return body();
}

template <class Body>
auto plain(const Site &, Body &&body) -> decltype(body()) {
  return body();
}

}  // namespace vob::api

#endif
