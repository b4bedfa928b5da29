/*
 * The process fault manager: clean-up records and the non-local error exit (pfm_raise), the
 * inhibit bracket that defers interrupts and excludes other threads, signal handling, raises
 * handed from other threads through the raise socket, exit handlers, assertions and panics.
 *
 * Defaults for this header: statuses are the system's positive statuses (4 is an interrupt);
 * pointer arguments are non-NULL.  Raises, the chain of records and the counters belong to the
 * initialising thread, which is also the bound thread of the thread layer; the inhibit bracket
 * may be entered from any thread.  A raise unwinds as the C++ exception ks::pfm_fault, so every
 * object between the raise and the catching frame is destroyed.
 */
#ifndef KS_PFM_H
#define KS_PFM_H

#include <setjmp.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* --- Clean-up records --- */

#define MAGIC_SET 0xFA01BEEFu     /* armed: the record is in the chain */
#define MAGIC_TRIPPED 0x05FE4110u /* released or tripped: out of the chain */

/*
 * A clean-up record, placed by the caller (normally a local of the protected function) and
 * armed around a protected block.  Use ks::pfm_protect below rather than the calls by hand.
 */
typedef struct cl_rec {
  uint32_t magic;        /* MAGIC_SET, MAGIC_TRIPPED, anything before the first arming */
  struct cl_rec *next;   /* the record that was innermost when this one was armed */
  jmp_buf jmpbuf;        /* unused: raises unwind as an exception */
  int32_t inh;           /* inhibit count saved when armed */
  int32_t inh_susp;      /* inhibit-suspension count saved when armed */
  int32_t status;        /* 0 when arming, the raised status on the fault path */
} cl_rec_t;

/* Statuses of the fault manager's own raises. */
enum {
  PFM_STATUS_INTERRUPT = 4,            /* SIGINT or SIGTERM */
  PFM_STATUS_SELECT_INTERRUPT = 23792  /* a signal broke pfm_select_inhibited */
};

/*
 * Arms `rec` (rec->status 0) or, after a raise (rec->status the raised status), does the fault
 * path's bookkeeping.
 * Arming saves the inhibit and suspension counts, enters one inhibit level when `inhibit` is
 * non-zero, and makes the record the innermost; arming a record that is already in the chain is
 * an assertion failure.  Returns 0.
 * After a raise the record must be the innermost; the inhibit count is brought to one above the
 * saved count and the suspension count down to the saved one, the record is released, and the
 * status is returned.  A negative status is returned with nothing changed.
 */
QL_API int pfm_cleanup_start(cl_rec_t *rec, int inhibit);
/* Releases the innermost record at the normal end of its block; any other record is an
 * assertion failure.  Returns 0. */
QL_API int pfm_cleanup_rls(cl_rec_t *rec);
/* On a fault path: arms the tripped record again as the innermost and leaves one inhibit level
 * as pfm_enable does.  Returns 0. */
QL_API int pfm_cleanup_reset(cl_rec_t *rec);

/*
 * Passes `status` to the innermost armed record; never returns.  With no armed record the
 * process ends through pfm_exit(status).  A raise from a thread other than the initialising one
 * while a record is armed is an assertion failure.  A status of 0 is raised as 1.
 */
QL_API void pfm_raise(int status) __attribute__((noreturn));
/* pfm_raise(status) when nothing is inhibited; otherwise SIGINT is marked pending, so the later
 * delivery raises 4, not `status`. */
QL_API void pfm_raise_deferred(int status);

/* --- Inhibit bracket --- */

/* Enters the inhibit lock (blocking while another thread is inside the bracket) and adds one
 * level.  Signals and forwarded raises wait until the outermost pfm_enable. */
QL_API void pfm_inhibit(void);
/* Leaves one level and the inhibit lock; the outermost one delivers pending signals, and may
 * therefore raise. */
QL_API void pfm_enable(void);
/* Adds one level of inhibit suspension (no lock).  Records save and restore this count. */
QL_API void pfm_inhibit_suspend(void);
/* Leaves one suspension level; the outermost one delivers pending signals when nothing is
 * inhibited, and may therefore raise. */
QL_API void pfm_enable_suspend(void);
QL_API int pfm_inhibit_count(void);
QL_API int pfm_inhibit_suspend_count(void);
/* The number of pending signals. */
QL_API int pfm_blocked_count(void);

/* --- Initialisation and signals --- */

#define PFM_PROCESS_INVALID 0

/* A program-level signal handler; (pfm_signal_t)SIG_DFL and (pfm_signal_t)SIG_IGN mean none. */
typedef void (*pfm_signal_t)(int sig);

/*
 * Initialises the fault manager once per process: SIGINT and SIGTERM become a raise of 4 on
 * the bound thread, remaining exit handlers run at process exit with status 0, and the calling
 * thread becomes the initialising thread.  Later calls do nothing.
 */
QL_API void pfm_init(void);
/* Records the process type (1 to 4; 0 is an assertion failure) on the first call and
 * initialises; type 4 must come before any initialisation.  Later calls do nothing. */
QL_API void pfm_proc_init(int type);
/*
 * Sets the program handler of signal `sig` (1 to 22) and returns the previous one.  SIG_DFL
 * and SIG_IGN go straight to the run-time library.  A program handler runs on the bound thread
 * at its next check (pfm_test_raise, the outermost pfm_enable, the library lock's enter,
 * pfm_select_inhibited), never inside the signal; so it may raise.  The exceptions are the
 * synchronous signals (SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV), whose handler runs in the
 * signal and must not raise.  Returns SIG_ERR for a number outside 1 to 22.
 */
QL_API pfm_signal_t pfm_signal(int sig, pfm_signal_t handler);

/* --- Raises across threads --- */

/* The raise socket: a loopback datagram socket connected to itself, non-blocking, created on
 * first use.  Other threads and signals send 4-byte wake-up words to it; an event loop selects
 * on it and calls pfm_test_raise when it is readable. */
QL_API int pfm_get_raise_socket(void);
/* A check: on the bound thread and while nothing is inhibited, raises the status that another
 * thread or a signal left for it (after draining the raise socket).  Otherwise records what
 * arrived and returns. */
QL_API void pfm_test_raise(void);
/* Drains the raise socket (first a check, for process types 2 and 4); returns the last read's
 * result (-1 once the socket is empty).  The library lock calls it on every enter. */
QL_API int pfm_flush_raise_socket(void);
/* Raises `status` on the bound thread; from any other thread leaves it for the bound thread
 * and wakes it through the raise socket.  Does nothing before initialisation. */
QL_API void pfm_raise_ql_thread(int status);
/*
 * select() that a signal can break.  The caller holds exactly one inhibit level.  The raise
 * socket is added to the read set.  Returns select's result, or -1 with errno EINTR when a
 * signal is pending or arrives during the wait (the signal then stays pending until the
 * outermost pfm_enable).
 */
QL_API int pfm_select_inhibited(int nfds, fd_set *readfds, fd_set *writefds,
                                fd_set *exceptfds, struct timeval *timeout);

/* --- Exit, assertions and panics --- */

typedef void (*pfm_exit_handler_t)(int status, void *datum);
typedef void (*pfm_exit_func_t)(int status);

/* Registers an exit handler; handlers run newest first at pfm_exit or at process exit. */
QL_API void pfm_on_exit(pfm_exit_handler_t function, void *datum);
/* Runs the exit handlers, newest first, each taken off the list before it is called, then the
 * exit function (initially exit()) with `status`. */
QL_API void pfm_exit(int status);
/* Replaces the exit function; returns the previous one. */
QL_API pfm_exit_func_t pfm_set_exit(pfm_exit_func_t function);
/* Prints "PFM_ASSERT:(<expr>) failed: '<file>':<line>" as an error and ends the process with
 * the abort text "pfm_abort: <expr> at '<file>':<line>" (exception 0xCCCCDEAD). */
QL_API void pfm_assert_fail(const char *expr, const char *file, int line)
    __attribute__((noreturn));
/* Prints "***ABORT***  '<file>':<line>" as an error and ends the process with the abort text
 * of "*** Panic ***". */
QL_API void pfm_panic(const char *file, int line) __attribute__((noreturn));

/* Fails through pfm_assert_fail with the expression's text unless `expr` holds. */
#define PFM_ASSERT(expr) ((expr) ? (void)0 : pfm_assert_fail(#expr, __FILE__, __LINE__))

/* The fault manager's table: "ks_lib", "pfm", set 19, 2 messages. */
QL_API const imsg_msg_table_t *_pfm_ks_msg_table_adr(void);

QL_END_DECLS

#ifdef __cplusplus
#include <type_traits>

namespace ks {

/*
 * The one exception of the system: a raise in flight, carrying its status.  Only clean-up frames
 * catch it.  It deliberately has no base class, so that a catch of std::exception at the edge of
 * a library never swallows a fault.
 */
class QL_API pfm_fault {
 public:
  explicit pfm_fault(int32_t status) noexcept : status_(status) {}
  virtual ~pfm_fault();
  int32_t status() const noexcept { return status_; }

 private:
  int32_t status_;
};

/* What a fault path of pfm_protect does last. */
enum class pfm_then {
  pass,     /* pass the status on: pfm_raise(status) */
  recover,  /* go on after the frame: pfm_enable() */
  rearm     /* re-arm the record (pfm_cleanup_reset) and run the block again, at the
               inhibit level the record saved */
};

/*
 * The frame protocol: arms `rec` (entering one inhibit level when `inhibit` is non-zero), runs
 * `body()`, and releases `rec`.  When a raise reaches the record, the fault manager's
 * bookkeeping runs (the record is released and one inhibit level above its saved count is
 * held), then `fault(status)`: it returns a pfm_then, or nothing for pass.  It may also raise
 * another status itself.  A negative status skips the fault path and is passed on.
 * Returns 0 when the block ran to its end, the status when the fault path recovered.
 */
template <class Body, class Fault>
int pfm_protect(cl_rec_t &rec, int inhibit, Body &&body, Fault &&fault) {
  bool armed = false;
  for (;;) {
    try {
      if (!armed) {
        rec.status = 0;
        pfm_cleanup_start(&rec, inhibit);
        armed = true;
      }
      body();
      pfm_cleanup_rls(&rec);
      return 0;
    } catch (const pfm_fault &f) {
      rec.status = f.status();
    }
    // The fault path runs outside the handler: the caught exception is gone before it raises.
    const int status = pfm_cleanup_start(&rec, inhibit);
    if (status < 0) {
      pfm_cleanup_rls(&rec);
      pfm_raise(status);
    }
    pfm_then then = pfm_then::pass;
    if constexpr (std::is_void_v<decltype(fault(status))>) {
      fault(status);
    } else {
      then = fault(status);
    }
    switch (then) {
      case pfm_then::recover:
        pfm_enable();
        return status;
      case pfm_then::rearm:
        pfm_cleanup_reset(&rec);
        break;
      case pfm_then::pass:
      default:
        pfm_raise(status);
    }
  }
}

}  // namespace ks
#endif

#endif
