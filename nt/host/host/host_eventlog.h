/*
 * nt/host event log: the system event log of this machine, kept in the host root.
 *
 * Every source has its own record file, <root>/eventlog/<source>.log, to which each reported
 * event is appended as one line (format in docs/host.md), so that writers of several
 * processes never mix their events.  Only this machine's log is reachable.  Calls return their
 * documented failure value and set the thread's last error; none throws unless it says so.
 */
#ifndef NT_HOST_HOST_EVENTLOG_H
#define NT_HOST_HOST_EVENTLOG_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

/* Event types. */
enum : uint16_t {
  HOST_EVENTLOG_ERROR_TYPE = 0x0001,
  HOST_EVENTLOG_WARNING_TYPE = 0x0002,
  HOST_EVENTLOG_INFORMATION_TYPE = 0x0004,
  HOST_EVENTLOG_AUDIT_SUCCESS = 0x0008,
  HOST_EVENTLOG_AUDIT_FAILURE = 0x0010
};

/* A handle for reporting events of one source (the handle RegisterEventSource gives). */
typedef struct host_event_source_s *host_event_source_t;

/*
 * RegisterEventSource: a handle for reporting events of `source` (not empty) to the log of
 * `server` (NULL or "": this machine).  Another machine gives RPC_S_SERVER_UNAVAILABLE, an
 * empty source ERROR_INVALID_PARAMETER; host.conf's "eventlog.fail.open = <code>" makes the
 * call fail with that Win32 code.  The caller closes the handle with
 * host_deregister_event_source.  NULL on failure.
 */
HOST_API host_event_source_t host_register_event_source(const char *server, const char *source);
/* DeregisterEventSource.  False with ERROR_INVALID_HANDLE for a handle that is not open. */
HOST_API bool host_deregister_event_source(host_event_source_t source);

/*
 * ReportEvent: appends one event of the handle's source: its type, category and id, the text
 * form of `user_sid` (NULL: none), `num_strings` texts (UTF-8) and `data_size` bytes of data.
 * ERROR_INVALID_HANDLE for a handle that is not open, ERROR_INVALID_PARAMETER for a missing
 * text or data, or an invalid SID; host.conf's "eventlog.fail.report = <code>" makes the call
 * fail with that code.  Nothing is written on failure.
 */
HOST_API bool host_report_event(host_event_source_t source, uint16_t type, uint16_t category,
                                uint32_t event_id, const nt_sid_t *user_sid,
                                uint16_t num_strings, uint32_t data_size,
                                const char *const *strings, const void *data);

/* One event as it was reported. */
struct host_event_record {
  std::string source;
  int64_t time = 0;  /* seconds since 1970 */
  uint32_t pid = 0;  /* the reporting process */
  uint16_t type = 0;
  uint16_t category = 0;
  uint32_t event_id = 0;
  std::string user_sid; /* "S-1-..." or empty */
  std::vector<std::string> strings;
  std::string data;
};

/* Every event of `source` in the order they were reported; lines that do not read are left
 * out.  Throws std::bad_alloc when memory runs out. */
HOST_API std::vector<host_event_record> host_read_event_log(std::string_view source);

#endif
