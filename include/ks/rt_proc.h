/*
 * The process-death watcher of the event loop: a second thread waits on the handles of child
 * processes and hands each death to the loop, which calls the owner's callback with the exit
 * status.  Process handles are those the host layer gives for started children
 * (host_create_process); the watcher closes each once its death is handled.
 *
 * Threads: announcements and queries from the loop's thread (or under the library lock); the
 * watcher thread only waits and reports.
 */
#ifndef KS_RT_PROC_H
#define KS_RT_PROC_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

struct rp_handle;
/* callback(pid, exit status, datum, record). */
typedef void (*rp_callback_t)(int pid, int status, void *datum, struct rp_handle *record);

/* A watched process. */
typedef struct rp_handle {
  struct rp_handle *next;  /* the ring of active records */
  struct rp_handle *prev;
  int rp_pid;
  void *rp_phandle;        /* the host layer's child handle */
  int rp_status;           /* the exit status, once known */
  rp_callback_t callback;
  void *datum;
} rp_handle_t;

/* The module's table: "ks_lib", "rt_proc", set 16, 2 texts. */
QL_API const imsg_msg_table_t *_rt_proc_ks_msg_table_adr(void);

/* 0, or -1 when the socket, its handler, the wait array, an event or the thread cannot be made. */
QL_API int rt_proc_initialize(void);
/* Watches a child: 0, or 1 when no record can be had (the process is then terminated). */
QL_API int rt_proc_birth_announcement(int pid, void *process_handle, rp_callback_t callback,
                                      void *datum);
/* Asks every watched process to terminate: 0, or -1 when none is watched. */
QL_API int rt_proc_killall(void);
QL_API int rt_proc_any_procs(void);
QL_API int rt_proc_alive(int pid);
/* Its death will be handled without a callback: 0, or -1 when no such process is watched. */
QL_API int rt_proc_disown(int pid);

QL_END_DECLS

#endif
