/*
 * Scheduler job utilities: the text form of jobs and tasks (printers and the reader of job and
 * task definition files), the validation and comparison of a job's client-settable
 * properties, the conversions between flag names and values, and running a task on a host at
 * once through a temporary job.
 *
 * Defaults for this header: operations return a tbs status (0, TBS_ST_ERROR after the
 * messages of a refused text, TBS_ST_EINVAL for properties with a problem, or the status of a
 * scheduler call passed through).  Messages come from the scheduler message table; printers
 * write through the message layer as standard output.  A scheduler handle may be NULL where
 * no scheduler is asked (then every scheduler call fails and says so).  Threads:
 * single-threaded; texts returned as `const char *` live in buffers the next call reuses.
 */
#ifndef BROKD_SCHED_UTL_H
#define BROKD_SCHED_UTL_H

#include <stdint.h>

#include "brokd/sched.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* --- Problem bits of a job's properties (the scheduler reports the same bits) --- */

#define SCHED_PROB_TASK 0x1u
#define SCHED_PROB_MONTHLY_FREQUENCY 0x2u
#define SCHED_PROB_MONTHLY_DAY 0x4u
#define SCHED_PROB_ORDINAL 0x8u
#define SCHED_PROB_WEEKDAY_KIND 0x10u
#define SCHED_PROB_DAY_KIND 0x20u
#define SCHED_PROB_WEEKLY_FREQUENCY 0x40u
#define SCHED_PROB_WEEKLY_DAYS 0x80u
#define SCHED_PROB_DAILY_FREQUENCY 0x100u /* also: last start time before the first */
#define SCHED_PROB_FOLLOWED_JOB 0x200u
#define SCHED_PROB_SCHEDULE_KIND 0x400u
#define SCHED_PROB_RESTART_FREQUENCY 0x800u
#define SCHED_PROB_FIRST_START_TIME 0x1000u
#define SCHED_PROB_LAST_START_TIME 0x2000u
#define SCHED_PROB_LAST_DATE 0x4000u
#define SCHED_PROB_NOTIFY_EVENTS 0x8000u
#define SCHED_PROB_NOTIFY_DELIVERY 0x10000u
#define SCHED_PROB_NAME_EMPTY 0x20000u
#define SCHED_PROB_NAME_DUPLICATE 0x40000u
#define SCHED_PROB_PREDEFINED_NAME 0x80000u

/* --- Printers --- */

/*
 * Prints a job from "Job.Begin" to "Job.End".  The task's and a followed job's names are asked
 * of the scheduler behind `handle`.  Returns 0, or TBS_ST_ERROR when the arguments cannot be
 * joined into one line (after listing them; the job is still printed without them).
 */
QL_API int sched_utl_print_job_props(sched_handle_t *handle, const sched_job_properties_t *props);
/* Prints a task from "Task.Begin" to "Task.End".  Returns 0. */
QL_API int sched_utl_print_task_properties(const sched_task_t *task);
/* Prints a completion record (nothing when it has no start time), with the tags of a job's
 * last completion when `last` is set, else those of a running job.  Returns 0. */
QL_API int sched_utl_print_completion_info(sched_handle_t *handle, int last,
                                           const sched_job_completion_info_t *info);
/* "<date-time> by <user>@<host>" in a 512-byte buffer that every call reuses. */
QL_API const char *sched_utl_www_to_str(const sched_www_t *www);
/* "<not yet known>" for 0, "<schedule completed>" for -1, else the date-time. */
QL_API const char *sched_utl_next_run_time_to_str(int64_t time);

/* --- Definition files --- */

/*
 * Reads a job-definition file at `path` (a Windows path text).  Jobs that repeat a kept job's
 * id or name are dropped with a message.  On success *count is the number of jobs, *jobs their
 * array (release with sched_free_jobs) and *extra_infos a parallel array holding, for each
 * job, the followed job's name when its sequential schedule named it, else NULL (release with
 * sched_utl_free_extra_job_infos); an empty file gives 0 and two NULL arrays.  On failure the
 * three are 0 and NULL and nothing read is kept.  Returns 0, TBS_ST_ERROR for a refused text,
 * TBS_ST_ENOMEM, the status of opening or reading the file, of a task lookup or of the
 * validation.
 */
QL_API int sched_utl_parse_job_properties(sched_handle_t *handle, const char *path, uint32_t *count,
                                          sched_job_properties_t **jobs, char ***extra_infos);
/* Reads a task-definition file in the same way; release *tasks with sched_free_tasks. */
QL_API int sched_utl_parse_task_properties(sched_handle_t *handle, const char *path,
                                           uint32_t *count, sched_task_t **tasks);
/* Releases an extra-infos array (NULL: nothing) and sets *extra_infos to NULL. */
QL_API void sched_utl_free_extra_job_infos(sched_handle_t *handle, uint32_t count,
                                           char ***extra_infos);

/* --- Validation and comparison --- */

/*
 * Checks a job's properties; the first problem found ends it, sets *problems to its bit and
 * prints its message unless `quiet`.  With `server_checks` the scheduler is asked whether the
 * name is taken by a job other than `job_id`, the followed job and the task exist.
 * Returns 0 (*problems 0), TBS_ST_EINVAL, or the status of a failed scheduler query
 * (*problems 0).  The properties are not changed.
 */
QL_API int sched_utl_validate_job_rw_properties(sched_handle_t *handle, sched_job_id_t job_id,
                                                const sched_job_rw_properties_t *props,
                                                int server_checks, int quiet, uint32_t *problems);
/* TBS_ST_EINVAL with SCHED_PROB_PREDEFINED_NAME when a predefined job's name would change
 * (NULL counts as ""), else 0. */
QL_API int sched_utl_validate_predef_job_rw_properties(sched_handle_t *handle,
                                                       const sched_job_rw_properties_t *props,
                                                       const sched_job_rw_properties_t *current,
                                                       int quiet, uint32_t *problems);
/* *equal is 1 when the two sets of properties are equal field by field, else 0.  Returns 0. */
QL_API int sched_utl_equal_job_rw_properties(sched_handle_t *handle,
                                             const sched_job_rw_properties_t *a,
                                             const sched_job_rw_properties_t *b, int *equal);

/* --- Names and values --- */

/* The names of the mask's events joined by ","; unnamed bits as " UNKNOWN(0x%x)". */
QL_API const char *sched_utl_notify_event_mask_to_str(uint32_t mask);
/* Names separated by ",", without regard to case; any unknown name gives 0. */
QL_API uint32_t sched_utl_notify_event_mask_from_str(const char *text);
QL_API uint32_t sched_utl_notify_delivery_mask_from_str(const char *text);
QL_API uint32_t sched_utl_dow_mask_from_str(const char *text);
/* The value of an ordinal name ("Last": 5), SCHED_MDS_ORDINAL_UNRECOGNIZED for another word. */
QL_API sched_mds_ordinal_t sched_utl_mds_ordinal_from_str(const char *text);
/* The value of a weekday-kind name ("Fri": 5), SCHED_MDS_KIND_UNRECOGNIZED for another word. */
QL_API sched_mds_kind_t sched_utl_mds_kind_from_str(const char *text);

/* --- Running a task now --- */

/*
 * Runs task `task_name` on `host` (NULL: this host) with the arguments through a temporary
 * daily job `job_name`, polls it once a second, reports its progress and outcome, and deletes
 * it.  Returns 0 when the job completed with exit status 0 and no messages, TBS_ST_ERROR when
 * it failed (after its status and output), or the status of the scheduler call that failed
 * (after its message; a job that could not be followed stays on the host).
 */
QL_API int sched_utl_run_job_now(const char *host, const char *task_name, const char *job_name,
                                 char **argv, int argc);

QL_END_DECLS

#endif
