/*
 * The file-based event log: the event log of a host without a system event log, kept in the
 * file "event_log" of the host-data directory's "log" directory.  Its calls mirror the
 * platform's event-log calls (open, report, read, count, oldest, close), with their argument
 * order and record layout, so that a caller writes the same event to either.
 *
 * Defaults for this header: calls return 1 (or a handle) on success and 0 (or their invalid
 * handle) on failure with the thread's last Win32 error set; failures print one message of the
 * module's table on standard error.  Texts are multibyte text; pointer arguments are non-NULL
 * unless a call says otherwise.  Threads: a handle belongs to one thread at a time; writers of
 * any number of processes share the file through a lock of its whole range.
 */
#ifndef KS_EVENTLOG_H
#define KS_EVENTLOG_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * The file, all numbers 32-bit little-endian.  Header, 16 bytes at offset 0:
 *   0   format word, 1
 *   4   records written, also the number of the newest record (records count from 1)
 *   8   number of the oldest record: 0 while the log is empty, then 1
 *   12  0
 * Records follow back to back, each laid out as eventlog_record_t, then the source name, the
 * computer name and the strings (each NUL-terminated), the data, zero bytes up to a multiple of
 * 4 from the record's start and the record's length again.
 */
#define EVENTLOG_HEADER_SIZE 16

/* The fixed part of a record, 56 bytes. */
typedef struct eventlog_record {
  uint32_t length;          /*  0: the whole record in bytes, a multiple of 4 */
  uint32_t reserved;        /*  4: 0 */
  uint32_t record_number;   /*  8 */
  uint32_t time_generated;  /* 12: seconds since 1970 */
  uint32_t time_written;    /* 16: the same value */
  uint32_t event_id;        /* 20 */
  uint16_t event_type;      /* 24 */
  uint16_t num_strings;     /* 26 */
  uint16_t event_category;  /* 28 */
  uint16_t reserved_flags;  /* 30: 0 */
  uint32_t closing_record_number; /* 32: 0 */
  uint32_t string_offset;   /* 36: first string, from the record's start */
  uint32_t user_sid_length; /* 40: 0, no SID is stored */
  uint32_t user_sid_offset; /* 44: 0 */
  uint32_t data_length;     /* 48 */
  uint32_t data_offset;     /* 52: from the record's start */
} eventlog_record_t;

/* Flags of eventlog_read, the platform's event-log read flags. */
#define EVENTLOG_SEQUENTIAL_READ 0x1
#define EVENTLOG_SEEK_READ 0x2
#define EVENTLOG_FORWARDS_READ 0x4
#define EVENTLOG_BACKWARDS_READ 0x8

/* A log handle: heap memory of the module, kind 2 for writing or 1 for reading. */
typedef struct eventlog_handle_s *eventlog_handle_t;
/* The invalid handle of eventlog_readopen. */
#define EVENTLOG_INVALID_HANDLE ((eventlog_handle_t)(intptr_t)-1)

/* The module's message table ("ks_lib", "ks/eventlog", set 40, six messages). */
QL_API const imsg_msg_table_t *_eventlog_ks_msg_table_adr(void);

/*
 * Opens or creates the log for writing (others may read it meanwhile); `server` is ignored and
 * may be NULL; `source` names every record this handle reports.  An empty file gets the header
 * {1, 0, 0, 0}.  On failure prints "CreateFile", "WriteFile" or "ReadFile" with the system
 * error and returns NULL, the last error ERROR_INVALID_FUNCTION when no other was set.  Ends
 * the process as ks_hostdata_dir does when the host-data directory is missing.
 */
QL_API eventlog_handle_t eventlog_open(const char *server, const char *source);

/*
 * Appends one record: the next number, `type`, `category`, `event_id`, `string_count` texts of
 * `strings` and `data_length` bytes of `data` (NULL when 0).  `user_sid` is ignored and may be
 * NULL.  A record longer than 4096 bytes has its strings cut, the last first, at a character
 * boundary, until it fits; when the names and the data alone do not fit nothing is written.
 * The number and the counts come from the header as it stands under the lock, so writers of
 * several processes never repeat a number.  The lock is tried 60 times, a second apart.
 * Returns 1, or 0 with ERROR_INVALID_FUNCTION after printing the failed step ("LockFile",
 * "SetFilePointer", "WriteFile", "FlushFileBuffers", "GetComputerName", "ReadFile").
 * A fault raised while the file is locked unlocks it and passes on.
 */
QL_API int eventlog_report(eventlog_handle_t handle, uint16_t type, uint16_t category,
                           uint32_t event_id, const void *user_sid, uint16_t string_count,
                           uint32_t data_length, const char **strings, const void *data);

/*
 * Opens the log for reading, positioned after the header; `server` and `source` are ignored.
 * Returns EVENTLOG_INVALID_HANDLE with ERROR_INVALID_DATA for an empty file, ERROR_OPEN_FAILED
 * or the system's error when it cannot be opened, ERROR_NOT_ENOUGH_MEMORY; a header that cannot
 * be read prints "Unable to read file header".
 */
QL_API eventlog_handle_t eventlog_readopen(const char *server, const char *source);

/*
 * Copies whole records into `buffer` (`size` bytes): with EVENTLOG_SEEK_READ from the record
 * numbered `record_number` (the oldest number: the first record; 0: the last record), else from
 * the handle's position; forwards, or backwards with EVENTLOG_BACKWARDS_READ.  Records are
 * appended while they fit; the first that does not fit ends the call with 1, its length in
 * *bytes_needed and the position in front of it.  *bytes_read is the bytes copied.
 * Returns 1 when something was copied or a record did not fit; 0 with ERROR_HANDLE_EOF at the
 * end of the log with nothing copied, 0 with ERROR_INVALID_PARAMETER when a seek finds no
 * record of that number, 0 with ERROR_INVALID_DATA after printing a read message when the file
 * is damaged (a length that does not agree with the file or the record's own layout), 0 with
 * ERROR_INVALID_HANDLE for a handle that is not open for reading.
 */
QL_API int eventlog_read(eventlog_handle_t handle, uint32_t flags, uint32_t record_number,
                         void *buffer, uint32_t size, uint32_t *bytes_read,
                         uint32_t *bytes_needed);

/* *count the records written as the header read at open says; 1, or 0 for an invalid handle. */
QL_API int eventlog_numrecords(eventlog_handle_t handle, uint32_t *count);
/* *number the oldest record's number as read at open; 1, or 0 for an invalid handle. */
QL_API int eventlog_oldestrecord(eventlog_handle_t handle, uint32_t *number);
/* Closes the file of either kind and frees the handle; NULL and EVENTLOG_INVALID_HANDLE are
 * ignored. */
QL_API void eventlog_close(eventlog_handle_t handle);

QL_END_DECLS

#endif
