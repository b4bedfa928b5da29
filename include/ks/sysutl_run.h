/*
 * The process runner: the one place where the system starts a program and waits for it, with
 * the caller's standard handles or (when messages go to a graphical interface) a pipe whose
 * output becomes messages, an optional listener called at the start, at an interval and at the
 * end, and the child kept off the interactive desktop in web mode or for an impersonated
 * client.  No window is ever filtered on Linux: the hidden desktop, its window station and the
 * window-creation hook are bookkeeping of the host layer's stand-ins.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Every entry point returns the program's exit
 * status (0 or more) with *err 0, or -1 with errno and *err set (ENOEXEC for every failure but
 * the pipe's).  The runner's process-wide state is unguarded: one run at a time.
 */
#ifndef KS_SYSUTL_RUN_H
#define KS_SYSUTL_RUN_H

#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Listener events; the third argument of event 3 is the end status: 0 after a run of a
 * program the program search found, 1 of one it did not find, else the system error. */
enum { SYSUTL_LISTENER_START = 1, SYSUTL_LISTENER_TICK = 2, SYSUTL_LISTENER_END = 3 };

typedef struct sysutl_listener {
  void (*callback)(int event, uint32_t user_data, int status); /* NULL: no calls */
  uint32_t user_data;
  uint32_t interval; /* milliseconds between tick events */
} sysutl_listener_t;

/* Runs a command line: its first word is the program, searched with the extensions ".com",
 * ".exe", ".bat", ".cmd" and PATH; the rest passed unchanged; %NAME% references expanded. */
QL_API int sysutl_system_redirect(const char *command, int *err);
QL_API int sysutl_system_redirect_with_listener(const char *command,
                                                const sysutl_listener_t *listener, int *err);
/* use_vector 0: text is a command line and argv is unused; else text is the program and argv
 * the NULL-terminated vector the program gets exactly as it stands (no expansion, no joining
 * and splitting again). */
QL_API int sysutl_invoke_general_redirect(int use_vector, const char *text, char **argv,
                                          int *err);
QL_API int sysutl_invoke_general_redirect_with_listener(int use_vector, const char *text,
                                                        char **argv,
                                                        const sysutl_listener_t *listener,
                                                        int *err);
QL_API int sysutl_invokev_redirect(const char *program, char **argv, int *err);

/* Calls the listener's callback when the record and its callback are present. */
QL_API void sysutl_listener_notify(const sysutl_listener_t *listener, int event, int status);

/* --- The window-creation hook --- */

/* The creation parameters a window-creation hook is given (lparam of code 3). */
typedef struct sysutl_createstruct {
  void *create_params;
  void *instance;
  void *menu;
  void *parent;
  int32_t cy, cx, y, x;
  uint32_t style;
  const char *name;
  const char *class_name;
  uint32_t ex_style;
} sysutl_createstruct_t;
typedef struct sysutl_cbt_createwnd {
  sysutl_createstruct_t *create;
  void *insert_after;
} sysutl_cbt_createwnd_t;

enum { SYSUTL_HCBT_CREATEWND = 3 };
#define SYSUTL_WS_POPUP 0x80000000u
#define SYSUTL_WS_DISABLED 0x08000000u

/* 1 when a window may be made on the hidden desktop: both WS_POPUP and WS_DISABLED, and the
 * name (without regard to case) "OleMainThreadWndName", "OLEChannelWnd" or "DDEServerWindow";
 * else 0.  name NULL: 0. */
QL_API int sysutl_cbt_window_allowed(const char *name, uint32_t style);

/* The hook procedure: 0 (allowed) for every code but 3; for 3, 0 when the window is allowed,
 * else 1 after setting the event that ORVEX_SYSUTL_CREATEWND_EVNAME names (when set).  lparam
 * points to a sysutl_cbt_createwnd_t. */
QL_API intptr_t nt_sysutl_invoke_cbt_hook(int code, uintptr_t wparam, intptr_t lparam);

QL_END_DECLS

#endif
