/*
 * Scheduler client: the job scheduler that every host's location broker serves (a table of
 * tasks, the programs it may run, and of jobs, a task with arguments, a schedule and
 * notifications), its records and their XDR filters, the text forms of job and task ids, and
 * the scheduler handle with one operation per scheduler procedure.
 *
 * Defaults for this header: operations return a tbs status (0, or the scheduler's status passed
 * through, or -1 when the RPC call itself failed); a scheduler handle argument comes first and
 * is non-NULL; out-parameters may be NULL, which drops that result, and are left untouched when
 * the call fails.  What an out-parameter receives belongs to the caller and is released with
 * the free operation named beside it.  Texts in records are heap strings (NULL allowed, and
 * distinct from "" on the wire); arrays are heap arrays with their count beside them.  Times
 * are seconds since 1970.  Filters take (stream, record, context word), return nonzero on
 * success and follow the stub filters of stubrt/ez_xdr.h.  Threads: single-threaded.
 */
#ifndef BROKD_SCHED_H
#define BROKD_SCHED_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_acl.h"

QL_BEGIN_DECLS

/* --- Procedures (broker program 390512, version 3) --- */

enum {
  SCHED_PROC_GET_JOBS = 36,
  SCHED_PROC_HAS_INFO_CHANGED = 37,
  SCHED_PROC_GET_TASKS = 38,
  SCHED_PROC_GET_ACL = 39,
  SCHED_PROC_SET_ACL = 40,
  SCHED_PROC_JOB_CREATE = 41,
  SCHED_PROC_JOB_DELETE = 42,
  SCHED_PROC_JOB_LOOKUP_BY_ID = 43,
  SCHED_PROC_JOB_GET_PROPERTIES = 44,
  SCHED_PROC_JOB_SET_PROPERTIES = 45,
  SCHED_PROC_JOB_HAS_INFO_CHANGED = 46,
  SCHED_PROC_RJOB_GET_HANDLE = 47,
  SCHED_PROC_RJOB_GET_COMPLETION_INFO = 48,
  SCHED_PROC_RJOB_RUN_JOB = 49,
  SCHED_PROC_RJOB_TERMINATE = 50,
  SCHED_PROC_JOB_LOOKUP_BY_NAME = 51,
  SCHED_PROC_TASK_EXISTS = 52,
  SCHED_PROC_TASK_NAME_TO_ID = 53,
  SCHED_PROC_CHECK_ACC = 54,
  SCHED_PROC_TASK_ID_TO_NAME = 55,
  SCHED_PROC_GET_APP_PERMS = 56,
  SCHED_PROC_GET_TIME = 58,
  SCHED_PROC_CONTACT = 59,
  SCHED_PROC_JOB_CREATE_UTC = 68,
  SCHED_PROC_JOB_GET_PROPERTIES_UTC = 69,
  SCHED_PROC_JOB_SET_PROPERTIES_UTC = 70
};

#define SCHED_PROTOCOL_VERSION 1 /* the client's, and the only server version it accepts */
#define SCHED_CALL_TIMEOUT 25    /* seconds, every call */

/* --- Identifiers and handles --- */

typedef uint32_t sched_job_id_t;  /* 0: no job */
typedef uint32_t sched_task_id_t; /* 0: no task; its text form is signed */

/* A job handle: a heap cell holding the job id; NULL stands for job id 0 on the wire.
 * Released with sched_job_free_handle. */
typedef sched_job_id_t *sched_job_h_t;

/* A running-job handle: a heap cell of the job id and the time its run started; NULL stands
 * for id 0 and time 0.  Released with sched_rjob_free_handle. */
typedef struct sched_rjob {
  sched_job_id_t job_id;
  int64_t started;
} sched_rjob_t;
typedef sched_rjob_t *sched_rjob_h_t;

/* --- Schedules --- */

#define SCHED_NOW 1                    /* a start or last date of "now" */
#define SCHED_TIME_NOT_SET 0xFFFFFFFFu /* a first start time that is not set */
#define SCHED_DEFAULT_LAST_START_TIME 86399u
#define SCHED_SECONDS_PER_DAY 86400u

/* The part shared by the monthly, weekly and daily schedules. */
typedef struct sched_common_sched {
  int64_t start_date;         /* default SCHED_NOW */
  int64_t last_date;          /* 0: none (default); SCHED_NOW: now */
  uint32_t first_start_time;  /* seconds after midnight; default SCHED_TIME_NOT_SET */
  uint32_t last_start_time;   /* default SCHED_DEFAULT_LAST_START_TIME */
  uint32_t restart_frequency; /* seconds between starts on one day; 0: none (default) */
} sched_common_sched_t;

typedef int32_t sched_schedule_kind_t;
enum {
  SCHED_KIND_NONE = 0, /* a record being built; invalid on the wire */
  SCHED_KIND_MONTHLY = 1,
  SCHED_KIND_WEEKLY = 2,
  SCHED_KIND_DAILY = 3,
  SCHED_KIND_SEQUENTIAL = 4
};

typedef int32_t sched_mds_day_kind_t;
enum { SCHED_MDS_DAY_NUMBER = 0, SCHED_MDS_DAY_ORDINAL = 1 };

typedef int32_t sched_mds_ordinal_t; /* 0 "<uninitialized>" .. 5 "Last", 6 "<unrecognized>" */
enum { SCHED_MDS_ORDINAL_LAST = 5, SCHED_MDS_ORDINAL_UNRECOGNIZED = 6 };
typedef int32_t sched_mds_kind_t; /* 0 "<uninitialized>", 1 "Mon" .. 10 "Day", 11 */
enum { SCHED_MDS_KIND_DAY = 10, SCHED_MDS_KIND_UNRECOGNIZED = 11 };

/* An ordinal weekday: "Last" "Fri" is (5, 5). */
typedef struct sched_mds_ord_kind {
  sched_mds_ordinal_t ordinal;
  sched_mds_kind_t kind;
} sched_mds_ord_kind_t;

typedef struct sched_monthly_sched {
  sched_common_sched_t common;
  int32_t frequency; /* every that many months */
  sched_mds_day_kind_t day_kind;
  int32_t day_number;            /* day kind 0: 1 to 31 */
  sched_mds_ord_kind_t ord_kind; /* day kind 1 */
} sched_monthly_sched_t;

typedef uint32_t sched_dow_mask_t; /* Mon 0x1 .. Sun 0x40 */
#define SCHED_DOW_ALL 0x7Fu

typedef struct sched_weekly_sched {
  sched_common_sched_t common;
  int32_t frequency; /* every that many weeks */
  sched_dow_mask_t days;
} sched_weekly_sched_t;

typedef struct sched_daily_sched {
  sched_common_sched_t common;
  int32_t frequency; /* every that many days */
} sched_daily_sched_t;

typedef struct sched_schedule {
  sched_schedule_kind_t kind;
  union {
    sched_monthly_sched_t monthly;
    sched_weekly_sched_t weekly;
    sched_daily_sched_t daily;
    sched_job_id_t follows_job_id; /* sequential: runs after that job */
  } u;
} sched_schedule_t;

/* --- Notifications and properties --- */

typedef uint32_t sched_notify_event_mask_t; /* JobBegin 0x2 .. JobModified 0x40 */
#define SCHED_NOTIFY_EVENTS_LIMIT 0x400u    /* every valid mask lies below */
#define SCHED_NOTIFY_DELIVERY_EMAIL 0x1u

typedef struct sched_notify_info {
  sched_notify_event_mask_t events;
  uint32_t delivery; /* tbs_notify_delivery_mask_t */
  int32_t recipient_count;
  char **recipients;
} sched_notify_info_t;

/* What a client sets. */
typedef struct sched_job_rw_properties {
  char *name;
  char *description;
  sched_schedule_t schedule;
  sched_task_id_t task_id;
  uint32_t arg_count;
  char **args;
  uint32_t max_run_time; /* seconds; 0: none */
  int32_t delete_when_completed;
  uint32_t notify_count;
  sched_notify_info_t *notify;
} sched_job_rw_properties_t;

/* Who, when and where of a change. */
typedef struct sched_www {
  char *user;
  char *identity; /* carried, never shown */
  char *host;
  int64_t time;
} sched_www_t;

typedef struct sched_running_status {
  char *pid;
  int64_t started; /* 0: not running */
} sched_running_status_t;

typedef struct sched_job_completion_info {
  char *pid;
  int64_t started; /* 0: no completion recorded */
  int64_t ended;   /* 0: not ended */
  uint32_t exit_status;
  char *messages;
} sched_job_completion_info_t;

#define SCHED_NEXT_RUN_UNKNOWN 0
#define SCHED_NEXT_RUN_COMPLETED (-1)

/* What the scheduler maintains. */
typedef struct sched_job_ro_properties {
  int32_t predefined;
  sched_job_id_t job_id;
  int64_t next_run_time; /* SCHED_NEXT_RUN_UNKNOWN, SCHED_NEXT_RUN_COMPLETED or a time */
  sched_www_t created;
  sched_www_t last_modified;
  sched_running_status_t running_status;
  sched_job_completion_info_t last_completion;
} sched_job_ro_properties_t;

typedef struct sched_job_properties {
  sched_job_rw_properties_t rw;
  sched_job_ro_properties_t ro;
} sched_job_properties_t;

/* The header of the UTC forms of the job procedures; its meaning is the scheduler's. */
typedef struct sched_utc_hdr {
  int64_t time;
  int32_t value;
  uint32_t flags;
} sched_utc_hdr_t;

typedef struct sched_job_rw_properties_utc {
  sched_utc_hdr_t hdr;
  sched_job_rw_properties_t props;
} sched_job_rw_properties_utc_t;

typedef struct sched_job_properties_utc {
  sched_utc_hdr_t hdr;
  sched_job_properties_t props;
} sched_job_properties_utc_t;

#define SCHED_NO_RUN_AS_USER (-2) /* a task without run-as credentials */

typedef struct sched_task {
  sched_task_id_t id;
  char *name;
  char *ui_info;
  char *pathname;
  credutl_credentials_t run_as;
} sched_task_t;

/* The request header of every procedure. */
typedef struct sched_hdr_req {
  int32_t reserved;     /* 0 */
  uint32_t id_reserved; /* 0 */
  credutl_auth_quillon_t identity;
} sched_hdr_req_t;

/* Named types of the protocol that no procedure uses. */
#define SCHED_FIXED_TEXT_SIZE 64
typedef char sched_fixed_name_t[SCHED_FIXED_TEXT_SIZE];
typedef char sched_fixed_text_t[SCHED_FIXED_TEXT_SIZE];
typedef struct sched_date_range {
  int64_t start_date;
  int64_t last_date;
} sched_date_range_t;
typedef struct sched_time_range {
  uint32_t first_start_time;
  uint32_t last_start_time;
  uint32_t restart_frequency;
} sched_time_range_t;

/* --- Vocabularies (strutl_flag_item_t rows, in this order) --- */

QL_API extern const strutl_flag_item_t sched_mds_ordinal_names[7];
QL_API extern const strutl_flag_item_t sched_mds_kind_names[12];
QL_API extern const strutl_flag_item_t sched_dow_mask_names[7];
QL_API extern const strutl_flag_item_t sched_notify_event_names[7];
QL_API extern const strutl_flag_item_t sched_notify_delivery_names[2];

/* The scheduler message table: "brokd_lib", "scheduler", set 1, 151 messages (id = index + 1). */
QL_API const imsg_msg_table_t *_sched_brokd_msg_table_adr(void);

/* --- XDR filters --- */

/* Texts are ez strings without maximum; a schedule of a kind other than 1 to 4 or a monthly day
 * kind other than 0 and 1 fails; a counted array's second count must equal the count field;
 * times outside the signed 32-bit range fail to encode. */
QL_API int xdr_sched_hdr_req_t(XDR *xdrs, sched_hdr_req_t *hdr, ez_xdr_context_t ctx);
QL_API int xdr_sched_job_h_t(XDR *xdrs, sched_job_h_t *job, ez_xdr_context_t ctx);
QL_API int xdr_sched_rjob_h_t(XDR *xdrs, sched_rjob_h_t *rjob, ez_xdr_context_t ctx);
QL_API int xdr_sched_common_sched_t(XDR *xdrs, sched_common_sched_t *common, ez_xdr_context_t ctx);
QL_API int xdr_sched_schedule_t(XDR *xdrs, sched_schedule_t *schedule, ez_xdr_context_t ctx);
QL_API int xdr_sched_notify_info_t(XDR *xdrs, sched_notify_info_t *info, ez_xdr_context_t ctx);
QL_API int xdr_sched_job_rw_properties_t(XDR *xdrs, sched_job_rw_properties_t *props,
                                         ez_xdr_context_t ctx);
QL_API int xdr_sched_www_t(XDR *xdrs, sched_www_t *www, ez_xdr_context_t ctx);
QL_API int xdr_sched_running_status_t(XDR *xdrs, sched_running_status_t *status,
                                      ez_xdr_context_t ctx);
QL_API int xdr_sched_job_completion_info_t(XDR *xdrs, sched_job_completion_info_t *info,
                                           ez_xdr_context_t ctx);
QL_API int xdr_sched_job_ro_properties_t(XDR *xdrs, sched_job_ro_properties_t *props,
                                         ez_xdr_context_t ctx);
QL_API int xdr_sched_job_properties_t(XDR *xdrs, sched_job_properties_t *props,
                                      ez_xdr_context_t ctx);
QL_API int xdr_sched_utc_hdr_t(XDR *xdrs, sched_utc_hdr_t *hdr, ez_xdr_context_t ctx);
QL_API int xdr_sched_job_rw_properties_utc_t(XDR *xdrs, sched_job_rw_properties_utc_t *props,
                                             ez_xdr_context_t ctx);
QL_API int xdr_sched_job_properties_utc_t(XDR *xdrs, sched_job_properties_utc_t *props,
                                          ez_xdr_context_t ctx);
QL_API int xdr_sched_task_t(XDR *xdrs, sched_task_t *task, ez_xdr_context_t ctx);

QL_API int xdr_sched_job_id_t(XDR *xdrs, sched_job_id_t *id, ez_xdr_context_t ctx);
QL_API int xdr_sched_task_id_t(XDR *xdrs, sched_task_id_t *id, ez_xdr_context_t ctx);
/* 64 XDR characters, no count. */
QL_API int xdr_sched_fixed_name_t(XDR *xdrs, sched_fixed_name_t *name, ez_xdr_context_t ctx);
QL_API int xdr_sched_fixed_text_t(XDR *xdrs, sched_fixed_text_t *text, ez_xdr_context_t ctx);
QL_API int xdr_sched_schedule_kind_t(XDR *xdrs, sched_schedule_kind_t *kind, ez_xdr_context_t ctx);
QL_API int xdr_sched_mds_day_kind_t(XDR *xdrs, sched_mds_day_kind_t *kind, ez_xdr_context_t ctx);
QL_API int xdr_sched_mds_ordinal_t(XDR *xdrs, sched_mds_ordinal_t *ordinal, ez_xdr_context_t ctx);
QL_API int xdr_sched_mds_kind_t(XDR *xdrs, sched_mds_kind_t *kind, ez_xdr_context_t ctx);
QL_API int xdr_sched_mds_ord_kind_t(XDR *xdrs, sched_mds_ord_kind_t *pair, ez_xdr_context_t ctx);
QL_API int xdr_sched_date_range_t(XDR *xdrs, sched_date_range_t *range, ez_xdr_context_t ctx);
QL_API int xdr_sched_time_range_t(XDR *xdrs, sched_time_range_t *range, ez_xdr_context_t ctx);
QL_API int xdr_sched_text_t(XDR *xdrs, char **text, ez_xdr_context_t ctx);
QL_API int xdr_sched_delivery_mask_t(XDR *xdrs, uint32_t *mask, ez_xdr_context_t ctx);

/* --- The scheduler handle --- */

typedef struct sched_handle sched_handle_t;

/*
 * Opens a scheduler handle for `host` (NULL: this host): a TCP broker handle under the
 * caller's own credentials, the caller's identity, and the contact exchange.
 * On success *handle is the new handle, released with sched_free_handle.
 * Returns 0, TBS_ST_ENOMEM, TBS_ST_VERSION_MISMATCH (a server version other than 1), the
 * broker client's status, or the contact's status (-1 when its call failed, after message 46
 * of the common catalogue); on failure nothing stays allocated and *handle is untouched.
 */
QL_API int sched_get_handle(const char *host, sched_handle_t **handle);
/* Releases *handle (NULL: nothing) and sets it to NULL. */
QL_API void sched_free_handle(sched_handle_t **handle);
/* The host name given to sched_get_handle; NULL for this host. */
QL_API const char *sched_get_hostname(const sched_handle_t *handle);

/* --- Procedures: one attempt each; an RPC failure prints "<operation>_V2" with the RPC
 * error on standard error and returns -1 --- */

/* The jobs; release with sched_free_jobs. */
QL_API int sched_get_jobs(sched_handle_t *handle, uint32_t *count, sched_job_properties_t **jobs);
QL_API int sched_has_info_changed(sched_handle_t *handle, int32_t *changed);
/* The tasks; release with sched_free_tasks. */
QL_API int sched_get_tasks(sched_handle_t *handle, uint32_t *count, sched_task_t **tasks);
/* The scheduler's ACL; release with tbs_acl_free. */
QL_API int sched_get_acl(sched_handle_t *handle, tbs_acl_h_t *acl);
/* Replaces the scheduler's ACL. */
QL_API int sched_set_acl(sched_handle_t *handle, tbs_acl_h_t acl);
/* 0 when the caller holds every permission of `permissions` (1063 when it does not). */
QL_API int sched_check_acc(sched_handle_t *handle, tbs_acl_permission_set_t permissions);
/* A new job; *problems receives the scheduler's problem mask (validation bits). */
QL_API int sched_job_create(sched_handle_t *handle, const sched_job_rw_properties_t *props,
                            sched_job_h_t *job, uint32_t *problems);
QL_API int sched_job_create_utc(sched_handle_t *handle, const sched_job_rw_properties_utc_t *props,
                                sched_job_h_t *job, uint32_t *problems);
/* Deletes the job of *job (job NULL: an absent handle is sent and the reply's handle dropped).
 * On success *job becomes the reply's handle (NULL when it has none); the handle it held is
 * not released here. */
QL_API int sched_job_delete(sched_handle_t *handle, sched_job_h_t *job, int32_t flag);
QL_API int sched_job_lookup_by_id(sched_handle_t *handle, sched_job_id_t id, sched_job_h_t *job);
QL_API int sched_job_lookup_by_name(sched_handle_t *handle, const char *name, sched_job_h_t *job);
/* The job's properties copied into *props; release its contents with
 * sched_free_job_properties. */
QL_API int sched_job_get_properties(sched_handle_t *handle, sched_job_h_t job,
                                    sched_job_properties_t *props);
/* As above; release props->props with sched_free_job_properties. */
QL_API int sched_job_get_properties_utc(sched_handle_t *handle, sched_job_h_t job,
                                        sched_job_properties_utc_t *props);
QL_API int sched_job_set_properties(sched_handle_t *handle, sched_job_h_t job,
                                    const sched_job_rw_properties_t *props, uint32_t *problems);
QL_API int sched_job_set_properties_utc(sched_handle_t *handle, sched_job_h_t job,
                                        const sched_job_rw_properties_utc_t *props,
                                        uint32_t *problems);
QL_API int sched_job_has_info_changed(sched_handle_t *handle, sched_job_h_t job, int32_t *changed);
/* The handle of the job's current run / of the run started; release with
 * sched_rjob_free_handle. */
QL_API int sched_rjob_get_handle(sched_handle_t *handle, sched_job_h_t job, sched_rjob_h_t *rjob);
QL_API int sched_rjob_run_job(sched_handle_t *handle, sched_job_h_t job, sched_rjob_h_t *rjob);
/* Copied into *info; release with sched_free_job_completion_info. */
QL_API int sched_rjob_get_completion_info(sched_handle_t *handle, sched_rjob_h_t rjob,
                                          sched_job_completion_info_t *info);
QL_API int sched_rjob_terminate(sched_handle_t *handle, sched_rjob_h_t rjob);
QL_API int sched_task_exists(sched_handle_t *handle, sched_task_id_t id, int32_t *exists);
QL_API int sched_task_name_to_id(sched_handle_t *handle, const char *name, sched_task_id_t *id);
/* The task's name into buffer: at most size - 1 bytes and a terminating 0 (size is also sent
 * to the scheduler; 0 writes nothing). */
QL_API int sched_task_id_to_name(sched_handle_t *handle, sched_task_id_t id, uint32_t size,
                                 char *buffer);
/* The names of the scheduler's permission bits (*count of them) and its generic map (copied
 * into *map); release with sched_free_app_perms. */
QL_API int sched_get_app_perms(sched_handle_t *handle, strutl_flag_item_t **items, uint32_t *count,
                               tbs_acl_generic_map_t *map);
/* The scheduler host's current time. */
QL_API int sched_get_time(sched_handle_t *handle, int64_t *time);

/* --- Releasing what the procedures return --- */

/* Every record's contents and the array (NULL: nothing); *jobs becomes NULL. */
QL_API void sched_free_jobs(sched_handle_t *handle, uint32_t count, sched_job_properties_t **jobs);
QL_API void sched_free_tasks(sched_handle_t *handle, uint32_t count, sched_task_t **tasks);
/* The record's texts and arrays; the record is zeroed. */
QL_API void sched_free_job_properties(sched_handle_t *handle, sched_job_properties_t *props);
/* The record's texts; the record is zeroed.  Returns 0. */
QL_API int sched_free_job_completion_info(sched_handle_t *handle,
                                          sched_job_completion_info_t *info);
/* The items and the array (NULL: nothing); *items becomes NULL and *map is zeroed. */
QL_API void sched_free_app_perms(sched_handle_t *handle, strutl_flag_item_t **items, uint32_t count,
                                 tbs_acl_generic_map_t *map);
/* The handle's cell; *job / *rjob becomes NULL. */
QL_API void sched_job_free_handle(sched_handle_t *handle, sched_job_h_t *job);
QL_API void sched_rjob_free_handle(sched_handle_t *handle, sched_rjob_h_t *rjob);

/* --- Id text forms (the handle argument is not used and may be NULL) --- */

#define SCHED_ID_STR_SIZE 12 /* a buffer that holds any id text */

/* "%u" of id into buffer; returns buffer. */
QL_API char *sched_job_id_to_str(sched_handle_t *handle, sched_job_id_t id, char *buffer);
/* The leading unsigned number of text; otherwise message 12 and TBS_ST_ERROR. */
QL_API int sched_job_id_from_str(sched_handle_t *handle, const char *text, sched_job_id_t *id);
/* 1 when text starts with an unsigned number, else 0. */
QL_API int sched_job_is_id_str(sched_handle_t *handle, const char *text);
/* "%d" of id (signed form) into buffer; returns buffer. */
QL_API char *sched_task_id_to_str(sched_handle_t *handle, sched_task_id_t id, char *buffer);
/* The leading signed number of text; otherwise message 13 and TBS_ST_ERROR. */
QL_API int sched_task_id_from_str(sched_handle_t *handle, const char *text, sched_task_id_t *id);
QL_API int sched_task_is_id_str(sched_handle_t *handle, const char *text);
/* The id the job handle points to (0 for NULL); returns 0. */
QL_API int sched_job_get_id(sched_handle_t *handle, sched_job_h_t job, sched_job_id_t *id);

/* The common part of a monthly, weekly or daily schedule; NULL for any other kind. */
QL_API sched_common_sched_t *sched_utl_get_common_sched(sched_schedule_t *schedule);

QL_END_DECLS

#endif
