/*
 * The message layer's daemon side: daemon mode (messages become event records of the source
 * "Quillon", and whatever the process or its children write to standard output and standard
 * error is caught through a pipe and logged too), log files that take a process's messages for
 * a while, the event log opened for the length of a report, and the event categories of the
 * product's programs.
 *
 * Defaults for this header: texts are multibyte text; pointer arguments are non-NULL.  Failures
 * print their message on standard error.  On a platform without a system event log (Windows
 * 95 or 98 reported) records go to the file-based event log (ks/eventlog.h), without a SID.
 * Threads: the library lock; only the pipe's reader thread runs beside it.
 */
#ifndef KS_IMSG_DAEMON_H
#define KS_IMSG_DAEMON_H

#include <stdint.h>
#include <stdio.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The drain mark, compared on its first 10 characters. */
#define IMSG_PIPE_MARK "*PIPEMARK*"
/* Event id and the default event category of the message layer's records. */
#define IMSG_EVENT_ID 1024
#define IMSG_DEFAULT_CATEGORY 8

/* --- Daemon mode --- */

/*
 * Enters daemon mode: opens the event log, moves descriptors 1 and 2 onto a pipe whose reader
 * thread logs each line (a warning record, or a line of the open log file), and installs the
 * crash-dump filter.  0, also at once when already a daemon; -1 after printing "Can't open
 * event log (<error>)" or the failed step's text with the run-time's error text, with the
 * descriptors restored (the event log stays open).
 */
QL_API int imsg_init_daemon(void);
/* The lighter daemon mode without pipe or reader: the event log opened, standard output and
 * standard error given a descriptor when they have none, the daemon flag set.  0 or -1. */
QL_API int imsg_init_abe(void);
/* 1 in daemon mode, else 0. */
QL_API int imsg_am_daemon(void);
/* Waits until the reader has logged what was written to the pipe before now: 0 when there is
 * no pipe or the reader acknowledged, WAIT_TIMEOUT (258) after 5000 milliseconds, or the
 * failing output call's result. */
QL_API int imsg_drain_pipes(void);
/* In daemon mode, suspending turns the message layer's ok switch off and marks logging
 * suspended; resuming turns it on and clears the mark.  Outside daemon mode each prints "Can't
 * suspend (resume) daemon logging, process not a daemon" with perror and changes nothing. */
QL_API void imsg_suspend_daemon_logging(void);
QL_API void imsg_resume_daemon_logging(void);

/* --- The event log for a report --- */

/* Opens the event log unless a log file is open (then nothing else), counting one more user.
 * Returns standard error. */
QL_API FILE *imsg_start_log(void);
/* Counts one user of the event log less and closes it at 0; on the platform without a system
 * event log the same as imsg_end_log_file. */
QL_API void imsg_end_log(void);

/* --- Log files --- */

/*
 * Sends the process's messages to the file at path: opened for reading and writing at its end,
 * created when missing, standard error when neither works; its count becomes 1 (a call while a
 * log file is open keeps the file and the count).  Writes the log header either way: a newline,
 * 67 "*", a newline and "<date>. host "<host>", pid <pid>, user "<login>"".  Returns the log
 * stream, which the layer owns.
 */
QL_API FILE *imsg_start_log_file(const char *path);
/* Counts one user less; at 0 the file is closed (unless it is standard error) and forgotten. */
QL_API void imsg_end_log_file(void);
/* The log file's reference count. */
QL_API int imsg_log_ref_count(void);
/* A count above 0 replaces the log file's reference count; 0 or less, while a log file is
 * open, sets it to 1 and calls imsg_end_log. */
QL_API void imsg_sync_log(int count);
/* Accepted while a log file is open; it changes no output. */
QL_API void imsg_set_log_nextra_nls(void);

/* --- Event categories --- */

/* Sets the process's event category from the program name (8 when no entry matches); called
 * by imsg_set_app_name. */
QL_API void imsg_nt_set_category(const char *program);
/* The category of the first table entry that is a prefix of program, any case; 0 for none. */
QL_API uint16_t imsg_nt_category(const char *program);

QL_END_DECLS

#endif
