/*
 * The storage checker's log sets: a log directory and the logs (text files opened for
 * appending) a checker session creates in it, and single logs outside any set.
 *
 * Defaults for this header: calls return a tbs status (the operating system's errors through
 * tbs_errno2status); pointer arguments are non-NULL unless a function says otherwise;
 * pathnames are Windows path texts.  A directory or log pathname that is NULL, "", "NUL" or
 * "/dev/null" (exactly, case-sensitive) means nowhere: no file is touched and the log writes
 * nothing.  Records live in the caller's storage; their blocks come from the record's area and
 * are freed singly only when that area is the plain heap (STG_AREA_HEAP).
 */
#ifndef VOB_CHECK_LOG_SET_H
#define VOB_CHECK_LOG_SET_H

#include <stdint.h>
#include <stdio.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* One log.  A log that goes nowhere has neither pathname nor stream. */
typedef struct log {
  stg_area_t area;
  char *pname;            /* copy in `area`; NULL when the log goes nowhere */
  int32_t preserve_empty; /* 1: kept at close even when empty */
  FILE *stream;           /* open for appending; NULL when the log goes nowhere */
} log_t;

/* A log set.  `logs` is a growable array (its capacity, element size and area are kept in a
 * hidden header before the first element) of `count` logs in creation order. */
typedef struct log_set {
  stg_area_t area;
  int32_t preserve_empty; /* logs created while it is set are created preserved */
  int32_t enabled;        /* 1 with a directory, 0 when logging is off */
  char *dir;              /* copy in `area`; NULL when logging is off */
  int32_t count;
  log_t **logs;
} log_set_t;

/* --- Log sets --- */

/*
 * Fills *set for `directory`.  must_exist nonzero: the directory must already exist (20 when
 * the path is not a directory); zero: it is created now (an existing one gives 1067, EEXIST).
 * On failure *set is left unfilled.
 */
QL_API tbs_status_t log_set_create(stg_area_t area, const char *directory, int must_exist,
                                   log_set_t *set);
/* Logs created in the set from now on are created preserved. */
QL_API void log_set_preserve_empty(log_set_t *set);
/*
 * Creates the log `name` in the set ("<directory>\<name>"; a disabled set gives a log that
 * goes nowhere).  *log points to the set's record and lives until log_set_destroy.
 * Returns 0, TBS_ST_ENAMETOOLONG (1084) when the pathname would take 1024 bytes or more (no
 * log is added), or the status of the open.
 */
QL_API tbs_status_t log_set_create_log(log_set_t *set, const char *name, log_t **log);
/* Flushes every log of the set; the first failure is returned after all were tried.  A NULL
 * set gives 0. */
QL_API tbs_status_t log_set_flush(log_set_t *set);
/* Closes every log in creation order, removes the empty ones that are not preserved, frees
 * the set's blocks and clears the record; the directory stays.  Returns the first failure
 * (the others are closed all the same); a NULL or cleared set gives 0. */
QL_API tbs_status_t log_set_destroy(log_set_t *set);

/* --- Single logs --- */

/* Fills the caller's *log for `pathname`, opened for appending (created when absent with mode
 * 0666 less the umask; a final symbolic link is not followed). */
QL_API tbs_status_t log_create(stg_area_t area, const char *pathname, log_t *log);
QL_API void log_preserve_empty(log_t *log);
/* Closes the log, removes its file when empty and not preserved, and clears the record. */
QL_API tbs_status_t log_destroy(log_t *log);

QL_END_DECLS

#endif
