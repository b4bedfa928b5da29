/*
 * Transaction restart for long scans: a cursor that holds a read transaction calls the
 * restart routine at every step, and once a time quantum has passed since the transaction
 * began the routine ends it and starts a new one in its place.  The clock is read only on
 * every divisor-th call; an adaptive divisor aims at twenty clock reads a second.
 *
 * Defaults for this header: calls return a tbs status.  QUILLON_VOB_TRANS_QUANTUM (seconds)
 * and QUILLON_VOB_STATIC_DIVISOR (calls) are read once per process, at the first setup; a
 * value that is not a positive decimal number counts as unset.  Threads: a record belongs to
 * one scan on one thread.
 */
#ifndef VOB_SESSION_UTL_TRANS_H
#define VOB_SESSION_UTL_TRANS_H

#include <stdint.h>

#include "db_server/db_proto.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The restart record of one scan (heap, owned by the cursor). */
typedef struct utl_trans_restart {
  int32_t quantum;             /* seconds after which the transaction is restarted */
  int32_t is_static;           /* 1: the divisor is fixed */
  int32_t static_divisor;
  int32_t checks_per_sec;      /* 20 */
  int32_t max_divisor;         /* quantum + 5 */
  int32_t min_divisor;         /* 1 */
  int32_t restarts;
  int32_t clock_checks;
  int32_t calls;
  int64_t start_time;          /* when the current transaction began */
  int32_t calls_since_restart;
  int32_t checks_since_restart;
  int32_t divisor;             /* the clock is read on every divisor-th call */
} utl_trans_restart;

/* Creates a record; a quantum or divisor of 0 or less counts as not given.  TBS_ST_ERROR
 * when no memory can be had. */
QL_API tbs_status_t utl_setup_transaction_restart(int32_t quantum, int32_t static_divisor,
                                                  utl_trans_restart **record);
/*
 * One step of the scan: when the quantum has passed, ends the caller's transaction (its
 * token in *dbh) and starts a new read transaction in area 1, whose token replaces it.
 * A NULL record does nothing.  Returns 0 or the failed end's or start's status (after a
 * failed start the caller holds no transaction; after a failed end the counters are kept).
 */
QL_API tbs_status_t utl_restart_trans(utl_trans_restart *record, vobh_t vobh, db_db_h_t *dbh);
/* Frees the record; 0. */
QL_API tbs_status_t utl_free_transaction_restart(utl_trans_restart *record);

QL_END_DECLS

#endif
