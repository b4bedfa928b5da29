/*
 * The event loop: timers ordered by due time and handlers of socket readiness, dispatched by
 * rt_run on the thread that runs it.  Servers run the loop; libraries only schedule timers and
 * handlers on it, and where no loop runs timers never fire.
 *
 * The loop waits through the fault manager (a signal breaks the wait) and always in select
 * mode: the window mode of other platforms needs a window system, so connect and close handlers
 * are kept but never called.  Callbacks run on the loop's thread, outside the inhibit bracket.
 * Threads: the loop's state is process-wide; timers and handlers are added from the loop's
 * thread (or under the library lock).
 */
#ifndef KS_RT_H
#define KS_RT_H

#include <stddef.h>
#include <stdint.h>

#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

typedef void (*rt_callback_t)(void *datum);

#define RT_EVENT_SCHEDULED 0x7ACE
#define RT_EVENT_DONE 0x8531

/* A timer.  A caller's record may be larger and embed it. */
struct rt_event {
  struct rt_event *next;
  struct rt_event *prev;
  date_timeval_t due;
  rt_callback_t callback;
  void *datum;
  uint16_t state;         /* RT_EVENT_SCHEDULED, RT_EVENT_DONE */
  uint16_t caller_owned;  /* 1: the record is the caller's */
};

/* Handler kinds. */
enum { RT_READ = 0, RT_WRITE = 1, RT_EXCEPT = 2, RT_ACCEPT = 3, RT_CONNECT = 4, RT_CLOSE = 5 };
#define RT_MAX_HANDLERS 1023  /* of one kind */

typedef void (*rt_fd_callback_t)(int fd, void *datum);
typedef void (*rt_fd_set_callback_t)(sysutl_fd_set_t *ready, void *datum);

typedef struct rt_fd_handler {
  struct rt_fd_handler *next;
  rt_fd_callback_t callback;
  int fd;
  void *datum;
} rt_fd_handler_t;

typedef struct rt_fd_set_handler {
  struct rt_fd_set_handler *next;
  rt_fd_set_callback_t callback;
  sysutl_fd_set_t *fd_set_fds;
  void *datum;
} rt_fd_set_handler_t;

/* The module's table: "ks_lib", "rt", set 15, 13 texts. */
QL_API const imsg_msg_table_t *_rt_ks_msg_table_adr(void);

/* --- The loop --- */

/* Selects the dispatch mode: select mode here, whatever the instance. */
QL_API void rt_init(void *instance);
/* Runs the loop until rt_shutdown; then clears the shutdown flag, so that it can run again. */
QL_API void rt_run(void);
/* One wait with a zero time-out and the dispatch of what is ready (due timers included). */
QL_API void rt_poll(void);
QL_API void rt_shutdown(void);
/* 1: every socket value is acceptable. */
QL_API int rt_fd_validate_max_fd(void);

/* --- Timers: the scheduled record, or NULL after a message when none could be had --- */

QL_API struct rt_event *rt_sched(rt_callback_t callback, void *datum, int seconds);
QL_API struct rt_event *rt_sched_abs(rt_callback_t callback, void *datum,
                                     const date_timeval_t *time);
/* interval seconds at least 0 and below now's seconds (an assertion). */
QL_API struct rt_event *rt_sched_rel(rt_callback_t callback, void *datum,
                                     const date_timeval_t *interval);
/* In the caller's record of record_size bytes (at least sizeof(struct rt_event)). */
QL_API struct rt_event *rt_sched_int(rt_callback_t callback, void *datum, int seconds,
                                     int ignored, struct rt_event *record, size_t record_size);
/* 1 when the record was scheduled (now cancelled), else 0. */
QL_API int rt_unsched(struct rt_event *record);
/* Cancels the record and schedules its callback again in a record of the library; the new
 * record, or NULL when it was not scheduled. */
QL_API struct rt_event *rt_resched(struct rt_event *record, int seconds);

/* --- Socket handlers --- */

/* 1, or 0 when the kind holds RT_MAX_HANDLERS or memory runs out; the same socket twice for
 * a kind fails an assertion, a kind outside 0 to 5 panics. */
QL_API int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *datum);
QL_API int rt_unhandle_fd(int kind, int fd);
/* A socket set (RT_READ, RT_WRITE, RT_EXCEPT): the callback gets the ready members. */
QL_API int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, sysutl_fd_set_t *set,
                            void *datum);
QL_API int rt_unhandle_fd_set(int kind, sysutl_fd_set_t *set);

QL_END_DECLS

#endif
