/*
 * The thread layer: the library lock and its bound thread, a recursive mutex, a once-control,
 * and thread creation, exit and join.
 *
 * Defaults for this header: returns are 0 or an errno value; pointer arguments are non-NULL
 * unless a function says otherwise; thread ids are the platform's, never 0.  The libraries are
 * single-threaded: a thread other than the bound one holds the library lock while it uses them.
 * With TRACE_QLTHREAD set to "TRUE" (any case) when qlthread_init runs, every operation traces
 * itself to standard error.
 */
#ifndef KS_QLTHREAD_H
#define KS_QLTHREAD_H

#include <pthread.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* A recursive mutex, placed by the caller and set up with qlthread_mutex_init. */
typedef struct qlthread_mutex {
  pthread_mutex_t cs;  /* entered once by the owner, whatever its recursion */
  uint32_t owner;      /* owner's thread id, 0 when free */
  int32_t count;       /* recursion count, 0 when free */
} qlthread_mutex_t;

/* A once-control; it starts as two zero words. */
typedef struct qlthread_once {
  int32_t done;  /* set from 0 to 1 by the first caller */
  void *event;   /* signalled when the routine has run; NULL until the first caller made it */
} qlthread_once_t;

/* Thread attributes of qlthread_create. */
typedef struct qlthread_attr {
  void *security_attributes; /* may be NULL */
  uint32_t stack_size;       /* bytes; below 1 MiB is raised to 1 MiB */
  uint32_t creation_flags;
} qlthread_attr_t;

typedef uint32_t (*qlthread_start_t)(void *arg);
typedef void (*qlthread_once_routine_t)(void);

/* --- Library lock and bound thread --- */

/* Reads TRACE_QLTHREAD on the first call; later calls do nothing. */
QL_API void qlthread_init(void);
/* Does nothing: the lock is made on first use. */
QL_API void qlthread_init_critical_section(void);
/* Enters the library lock (recursive), delivers an interrupt forwarded from another thread (so
 * it may raise), and makes the caller the bound thread. */
QL_API void qlthread_enter_critical_section(void);
/* Leaves the library lock once; the outermost leave unbinds the caller.  The caller must be the
 * bound thread and hold the lock (assertion failures otherwise). */
QL_API void qlthread_leave_critical_section(void);
QL_API uint32_t qlthread_self(void);
/* The bound thread's id, 0 when none. */
QL_API uint32_t qlthread_attached_tid(void);
/* Binds the caller when no thread is bound: 0; 0 when the caller is already bound; 1 and no
 * change when another thread is. */
QL_API int qlthread_try_attach_lib(void);
/* Binds the caller unconditionally.  Returns 0. */
QL_API int qlthread_force_attach_lib(void);

/* --- Mutex --- */

QL_API int qlthread_mutex_init(qlthread_mutex_t *m);
/* Locks m, recursively for its owner.  Returns 0. */
QL_API int qlthread_mutex_lock(qlthread_mutex_t *m);
/* Returns 0, or 1 with nothing changed when the caller does not own m. */
QL_API int qlthread_mutex_unlock(qlthread_mutex_t *m);

/* --- Once control --- */

/* Runs `routine` once for `ctl`; no caller returns before it has finished.  Returns 0. */
QL_API int qlthread_once(qlthread_once_t *ctl, qlthread_once_routine_t routine);

/* --- Threads --- */

/*
 * Starts start(arg) on a new thread and writes its id to *tid_out.  A NULL attr means no
 * security attributes, a 1 MiB stack and no creation flags; a stack size below 1 MiB is raised
 * to 1 MiB in the caller's record.  Returns 0, or the errno value of the failed start (EINVAL
 * for a suspended start, which nothing here could resume).
 */
QL_API int qlthread_create(uint32_t *tid_out, qlthread_attr_t *attr, qlthread_start_t start,
                           void *arg);
/* Waits for the thread's end; *exit_code_out (may be NULL) gets the value its start routine
 * returned or gave to qlthread_exit.  A thread of qlthread_create stays joinable by its id,
 * however soon it ends, until a join has seen its end.  Returns 0, or EINVAL for an id that
 * names no such thread. */
QL_API int qlthread_join(uint32_t tid, uint32_t *exit_code_out);
/* Leaves the library lock completely when the caller is bound, then ends the thread. */
QL_API void qlthread_exit(uint32_t code) __attribute__((noreturn));

/* The thread layer's table: "ks_lib", "ks/qlthread", set 70, 9 messages. */
QL_API const imsg_msg_table_t *_qlthread_ks_msg_table_adr(void);

QL_END_DECLS

#endif
