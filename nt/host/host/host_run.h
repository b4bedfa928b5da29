/*
 * nt/host programs started and waited for: child processes with explicit standard handles,
 * anonymous pipes, named events, waitable timers, waits for several of them, environment
 * expansion, the program search, and recording stand-ins for window stations, desktops and
 * window hooks.
 *
 * Handles of pipes and standard streams are Linux descriptors; "inheritable" is a descriptor
 * without FD_CLOEXEC.  A program named cmd.exe (or cmd, or the COMSPEC value) given "/c" runs
 * /bin/sh -c with the rest translated: an unquoted "&" between commands becomes ";", "cd \"
 * goes to the root of the current drive, and a double-quoted absolute Windows path becomes its
 * Linux path.  Calls that fail return NULL or false and set the thread's last Win32 error.
 * Safe between threads, except the window-station records, which are process-wide.
 */
#ifndef NT_HOST_HOST_RUN_H
#define NT_HOST_HOST_RUN_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "host/host.h"
#include "host/host_sec.h"
#include "host/host_thread.h" /* HOST_STILL_ACTIVE, HOST_INFINITE, HOST_WAIT_OBJECT_0 */

/* --- Pipes --- */

/* CreatePipe: both ends inheritable when `inheritable`, else both kept from children. */
HOST_API bool host_create_pipe(int *read_end, int *write_end, bool inheritable);
/* SetHandleInformation(HANDLE_FLAG_INHERIT): false with ERROR_INVALID_HANDLE. */
HOST_API bool host_set_handle_inheritable(int fd, bool inheritable);
/* PeekNamedPipe: the bytes waiting in *available; false with ERROR_BROKEN_PIPE when nothing
 * waits and every write end is closed. */
HOST_API bool host_peek_pipe(int fd, uint32_t *available);
/* ReadFile on a pipe: false with ERROR_BROKEN_PIPE at its end. */
HOST_API bool host_read_pipe(int fd, void *buffer, uint32_t size, uint32_t *done);
/* CloseHandle of a descriptor. */
HOST_API bool host_close_fd(int fd);

/* --- Processes --- */

typedef struct host_child_s *host_child_t;

enum : uint32_t {
  HOST_CREATE_NO_WINDOW = 0x08000000u,
  HOST_STARTF_USESHOWWINDOW = 0x1u,
  HOST_STARTF_USESTDHANDLES = 0x100u,
  HOST_SW_HIDE = 0,
  HOST_PROCESS_TERMINATE = 0x0001u,
  HOST_PROCESS_READ_CONTROL = 0x00020000u
};

/* The part of STARTUPINFO this host uses.  A standard handle of -1 is the invalid handle: the
 * child starts with that descriptor closed. */
typedef struct host_startup_info {
  uint32_t flags;       /* HOST_STARTF_ bits */
  uint16_t show_window; /* recorded only: no window exists here */
  const char *desktop;  /* "<station>\<desktop>" or NULL; recorded only */
  int std_input, std_output, std_error;
} host_startup_info_t;

/*
 * CreateProcess.  The program is `application` when given, else the first word of
 * `command_line` by the Windows command-line rules; a program with a directory is a Windows
 * path, one without is looked for along PATH.  With `argv` (NULL-terminated) the child gets
 * exactly that vector and command_line is unused; otherwise the vector is command_line split by
 * the Windows rules.  Without `inherit_handles` the child keeps only its standard descriptors.
 * `token` (NULL: the caller's identity) makes the child run as the token's user, which only
 * root may do for another user (ERROR_PRIVILEGE_NOT_HELD).  ERROR_FILE_NOT_FOUND when the
 * program cannot be run.  *pid (NULL allowed) gets the child's id.
 */
HOST_API host_child_t host_create_process(const char *application, const char *command_line,
                                          char *const *argv, host_token_t token,
                                          bool inherit_handles, uint32_t creation_flags,
                                          const host_startup_info_t *startup, uint32_t *pid);
/* GetExitCodeProcess: HOST_STILL_ACTIVE while it runs; a child ended by a signal has 128 plus
 * the signal's number. */
HOST_API bool host_get_exit_code_process(host_child_t child, uint32_t *code);
/* TerminateProcess of a started child. */
HOST_API bool host_terminate_child(host_child_t child, uint32_t code);
/* CloseHandle of a started child; a child still running goes on and is reaped when it ends. */
HOST_API bool host_close_child(host_child_t child);

/* OpenProcess for terminating or reading the security of process `pid`, then the operation:
 * true when it exists and the caller may (root, or the process runs as the caller's user);
 * false with ERROR_ACCESS_DENIED for another user's process, ERROR_INVALID_PARAMETER when no
 * process has that id. */
HOST_API bool host_check_process_access(uint32_t pid, uint32_t access);
/* TerminateProcess of any process by id, after the same check. */
HOST_API bool host_terminate_process_id(uint32_t pid, uint32_t code);

/* --- Events and timers --- */

typedef struct host_event_s *host_event_t;
typedef struct host_timer_s *host_timer_t;

enum : uint32_t { HOST_EVENT_MODIFY_STATE = 0x0002u, HOST_EVENT_ALL_ACCESS = 0x1F0003u };

/*
 * CreateEvent.  A named event lives under <root>/events/ and is shared by the processes of the
 * host root; `owner_only` makes it openable by the creating user alone (its file 0600, the
 * counterpart of a descriptor that grants access to the current user only), else by anyone.
 * ERROR_ALREADY_EXISTS as last error when it existed.  `name` NULL: an unnamed event.
 */
HOST_API host_event_t host_create_event(bool manual_reset, bool initial_state, const char *name,
                                        bool owner_only);
/* OpenEvent: ERROR_FILE_NOT_FOUND when no such event, ERROR_ACCESS_DENIED when its descriptor
 * does not let the caller modify its state. */
HOST_API host_event_t host_open_event(uint32_t access, const char *name);
HOST_API bool host_set_event(host_event_t event);
HOST_API bool host_reset_event(host_event_t event);
/* CloseHandle of an event; the name stays until no handle of this process is left. */
HOST_API bool host_close_event(host_event_t event);

/* CreateWaitableTimer (unnamed). */
HOST_API host_timer_t host_create_waitable_timer(bool manual_reset);
/* SetWaitableTimer, once, `due_ms` milliseconds from now. */
HOST_API bool host_set_waitable_timer(host_timer_t timer, uint32_t due_ms);
HOST_API bool host_cancel_waitable_timer(host_timer_t timer);
HOST_API bool host_close_timer(host_timer_t timer);

/* --- Waits --- */

enum host_wait_kind { HOST_WAIT_CHILD = 1, HOST_WAIT_EVENT = 2, HOST_WAIT_TIMER = 3 };
typedef struct host_waitable {
  int kind; /* host_wait_kind */
  void *object;
} host_waitable_t;

/* WaitForMultipleObjects for any one of `count` objects: the index of the first signalled
 * (HOST_WAIT_OBJECT_0 + i; an auto-reset event or timer is cleared by it), NT_WAIT_TIMEOUT after
 * `timeout_ms` (HOST_INFINITE: none), or HOST_WAIT_FAILED (0xFFFFFFFF) with
 * ERROR_INVALID_HANDLE. */
HOST_API uint32_t host_wait_for_multiple(uint32_t count, const host_waitable_t *objects,
                                         uint32_t timeout_ms);

/* --- Environment and program search --- */

/* ExpandEnvironmentStrings: %NAME% of a set variable replaced by its value, others kept; the
 * size needed with the terminator (the text is written only when it fits `size`). */
HOST_API uint32_t host_expand_environment_strings(const char *text, char *out, uint32_t size);
/* SearchPath over the Linux PATH (path NULL) or the ';'-separated Windows directories of `path`:
 * `name`, with `extension` added when the name has none, as a Windows path; the length without
 * terminator when it fits, else the size needed; 0 with ERROR_FILE_NOT_FOUND. */
HOST_API uint32_t host_search_path(const char *path, const char *name, const char *extension,
                                   uint32_t size, char *out);

/* --- Window stations, desktops and hooks ---
 *
 * No window system exists here: these stand-ins keep names and handles and count what was made,
 * so that the callers' bookkeeping runs and can be checked.  The process starts on station
 * "WinSta0" and desktop "Default". */

typedef struct host_winobj_s *host_winobj_t; /* a window station or a desktop */
typedef struct host_hook_s *host_hook_t;
typedef intptr_t (*host_hook_proc_t)(int code, uintptr_t wparam, intptr_t lparam);

HOST_API host_winobj_t host_create_window_station(const char *name, uint32_t access);
HOST_API host_winobj_t host_get_process_window_station();
HOST_API bool host_set_process_window_station(host_winobj_t station);
HOST_API bool host_close_window_station(host_winobj_t station);
/* CreateDesktop on the process's current station. */
HOST_API host_winobj_t host_create_desktop(const char *name, uint32_t access);
HOST_API host_winobj_t host_get_thread_desktop();
HOST_API bool host_set_thread_desktop(host_winobj_t desktop);
/* GetUserObjectInformation(UOI_NAME): false with ERROR_INSUFFICIENT_BUFFER when it does not fit. */
HOST_API bool host_get_user_object_name(host_winobj_t object, char *out, uint32_t size);
/* SetWindowsHookEx for all threads of the calling thread's desktop; UnhookWindowsHookEx. */
HOST_API host_hook_t host_set_windows_hook(int id, host_hook_proc_t proc);
HOST_API bool host_unhook_windows_hook(host_hook_t hook);

/* What the stand-ins recorded in this process. */
typedef struct host_window_record {
  int stations_created;
  int desktops_created;
  int hooks_installed;  /* ever */
  int hooks_active;     /* now */
  std::string last_child_desktop; /* the desktop the last started child was given ("" none) */
  uint32_t last_child_flags;      /* its creation flags */
  uint16_t last_child_show;       /* its show-window command, when given */
} host_window_record_t;
HOST_API host_window_record_t host_window_records();

#endif
