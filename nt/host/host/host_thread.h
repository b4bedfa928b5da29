/*
 * nt/host threads: the run-time library's thread start and end, and thread handles.
 *
 * The threads known here are those that _beginthreadex started; a thread's id is its Linux
 * thread id.  A thread object, and with it its id, lives while the thread runs or any handle
 * to it is open, so a thread can be waited for and its exit code read after it has ended.
 * Failing calls set the thread's last Win32 error.  Safe between threads.
 */
#ifndef NT_HOST_HOST_THREAD_H
#define NT_HOST_HOST_THREAD_H

#include "host/host.h"

/* A thread handle; NULL is the invalid handle. */
typedef struct host_thread_s *host_thread_t;

/* Access rights of a thread handle. */
enum : uint32_t {
  HOST_THREAD_QUERY_INFORMATION = 0x0040,
  HOST_THREAD_QUERY_LIMITED_INFORMATION = 0x0800,
  HOST_SYNCHRONIZE = 0x00100000,
  HOST_THREAD_ALL_ACCESS = 0x001F03FF
};

enum : uint32_t {
  HOST_CREATE_SUSPENDED = 0x4,    /* creation flag; refused, nothing here resumes a thread */
  HOST_STILL_ACTIVE = 259,        /* the exit code of a thread that has not ended */
  HOST_INFINITE = 0xFFFFFFFFu,    /* a wait without time limit */
  HOST_WAIT_OBJECT_0 = 0,         /* the thread has ended; NT_WAIT_TIMEOUT when time ran out */
  HOST_WAIT_FAILED = 0xFFFFFFFFu
};

extern "C" {

typedef uint32_t (*host_thread_start_t)(void *arg);

/*
 * _beginthreadex: runs start(arg) on a new thread; its id goes to *thrdaddr (may be NULL).
 * stack_size 0 takes the platform's default.  The security attributes are accepted and have no
 * effect.  Returns a handle with full access, which the caller closes with
 * host_close_thread_handle; 0 on failure with errno set and the last error: EINVAL for a NULL
 * start or HOST_CREATE_SUSPENDED among the flags, ENOMEM when no thread can be made.
 */
HOST_API uintptr_t _beginthreadex(void *security, uint32_t stack_size, host_thread_start_t start,
                                  void *arg, uint32_t initflag, uint32_t *thrdaddr);
/* _endthreadex: ends the calling thread with exit code `code`. */
HOST_API void _endthreadex(uint32_t code) __attribute__((noreturn));

}  // extern "C"

/* GetCurrentThreadId: the caller's Linux thread id. */
HOST_API uint32_t host_get_current_thread_id();
/* OpenThread: a new handle to the thread with id `tid`, or NULL with ERROR_INVALID_PARAMETER
 * when no thread object has that id.  `inherit` has no effect. */
HOST_API host_thread_t host_open_thread(uint32_t access, bool inherit, uint32_t tid);
/* WaitForSingleObject on a thread: HOST_WAIT_OBJECT_0 once it has ended, NT_WAIT_TIMEOUT when
 * `milliseconds` (HOST_INFINITE: no limit) pass first, HOST_WAIT_FAILED with
 * ERROR_INVALID_HANDLE or, without HOST_SYNCHRONIZE access, ERROR_ACCESS_DENIED. */
HOST_API uint32_t host_wait_for_thread(host_thread_t thread, uint32_t milliseconds);
/* GetExitCodeThread: *code is the thread's exit code, HOST_STILL_ACTIVE while it runs.  False
 * with ERROR_INVALID_HANDLE, or ERROR_ACCESS_DENIED without a query right. */
HOST_API bool host_get_exit_code_thread(host_thread_t thread, uint32_t *code);
/* CloseHandle of a thread handle.  False with ERROR_INVALID_HANDLE for one that is not open. */
HOST_API bool host_close_thread_handle(host_thread_t thread);

#endif
