/*
 * nt/host processes: process handles for queries, and the native basic information of a
 * process.
 *
 * Any Linux process is a process here, with its Linux id; the process it was started from is
 * its Linux parent as /proc/<pid>/stat gives it when the handle is opened, as a Windows process
 * keeps the id of the process it inherited from for its whole life.  Safe between threads.
 */
#ifndef NT_HOST_HOST_PROC_H
#define NT_HOST_HOST_PROC_H

#include <stdint.h>

#include "host/host.h"

/* A process handle; NULL is the invalid handle. */
typedef struct host_process_s *host_process_t;

/* Access rights of a process handle that the queries need (either will do). */
enum : uint32_t {
  HOST_PROCESS_QUERY_INFORMATION = 0x0400,
  HOST_PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
};

/* The part of PROCESS_BASIC_INFORMATION that this host gives. */
typedef struct host_process_basic_information {
  uint32_t unique_process_id;
  uint32_t inherited_from_unique_process_id; /* 0 for a process without a parent */
} host_process_basic_information_t;

/* OpenProcess: a handle to the process `pid`, which the caller closes with
 * host_close_process_handle; NULL with ERROR_INVALID_PARAMETER when no process has that id (0
 * included), ERROR_NOT_ENOUGH_MEMORY.  `inherit` has no effect. */
HOST_API host_process_t host_open_process(uint32_t access, bool inherit, uint32_t pid);
/* NtQueryInformationProcess for the basic information: HOST_STATUS_SUCCESS (0),
 * HOST_STATUS_INVALID_HANDLE (0xC0000008), or HOST_STATUS_ACCESS_DENIED (0xC0000022) for a
 * handle opened without a query right. */
HOST_API uint32_t host_nt_query_process_basic_information(host_process_t process,
                                                          host_process_basic_information_t *out);
/* CloseHandle of a process handle: false with ERROR_INVALID_HANDLE for one that is not open. */
HOST_API bool host_close_process_handle(host_process_t process);

#endif
