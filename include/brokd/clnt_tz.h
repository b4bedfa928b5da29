/*
 * Host time-zone information: a record of one host's zone rules for a given year (bias,
 * daylight bias, names, the two transitions as dates of that year), built for this host from
 * the system's time-zone information or asked of another host's location broker, with
 * accessors, copy and status texts.
 *
 * Defaults for this header: the record calls return a clnt_tz_status_t; brokd_tzinfo returns a
 * tbs status.  Texts are the active code page.  Pointer arguments are non-NULL unless a call
 * says otherwise.
 */
#ifndef BROKD_CLNT_TZ_H
#define BROKD_CLNT_TZ_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define BROKD_PROC_TZINFO 66
#define CLNT_TZ_VERSION 1
#define CLNT_TZ_NAME_MAX 64                     /* bytes of a zone name */
#define CLNT_TZ_NAME_SIZE (CLNT_TZ_NAME_MAX + 1) /* with its terminator */
#define CLNT_TZ_YEAR_MIN 1971
#define CLNT_TZ_YEAR_MAX 2037

/* Flag bits of a record. */
enum {
  CLNT_TZ_OFFSET_DEFINED = 0x01,
  CLNT_TZ_BIAS_DEFINED = 0x02,
  CLNT_TZ_DT_DEFINED = 0x04,   /* the zone has daylight saving (both transition months set) */
  CLNT_TZ_DAYLIGHT_NOW = 0x08, /* daylight saving is in force now */
  CLNT_TZ_ST_NAME_DEFINED = 0x10,
  CLNT_TZ_DT_NAME_DEFINED = 0x20,
  CLNT_TZ_ST_TRANS_DEFINED = 0x40,
  CLNT_TZ_DT_TRANS_DEFINED = 0x80
};

typedef enum clnt_tz_status {
  CLNT_TZ_SUCCESS = 0,
  CLNT_TZ_ERROR = 1,          /* a NULL record, or no memory */
  CLNT_TZ_BAD_VERSION = 2,    /* the record's structure version is not CLNT_TZ_VERSION */
  CLNT_TZ_INVALID_DATA = 3    /* the component holds no valid data */
} clnt_tz_status_t;

/* A date of the record's year. */
typedef struct clnt_tz_date {
  uint32_t year;   /* since 1900 */
  uint32_t month;  /* 0 to 11 */
  uint32_t mday;   /* 1 to 31 */
  uint32_t wday;   /* 0 Sunday to 6 */
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
} clnt_tz_date_t;

/* One allocation, every member inline. */
typedef struct clnt_tz_info {
  int32_t version; /* CLNT_TZ_VERSION */
  uint32_t flags;  /* CLNT_TZ_* bits */
  int64_t offset;  /* minutes; UTC = local time + offset */
  int64_t bias;    /* minutes added to the offset during daylight saving; 0 when undefined */
  char st_name[CLNT_TZ_NAME_SIZE];
  char dt_name[CLNT_TZ_NAME_SIZE]; /* empty when undefined */
  clnt_tz_date_t st_trans;         /* change to standard time */
  clnt_tz_date_t dt_trans;         /* change to daylight saving time */
} clnt_tz_info_t;

/* The module's status texts: "brokd_lib", "clnt_timezone", set 73. */
QL_API const imsg_msg_table_t *_clnt_timezone_brokd_msg_table_adr(void);

/* --- Records --- */

/*
 * Builds this host's record for `year` (CLNT_TZ_YEAR_MIN to CLNT_TZ_YEAR_MAX) from the
 * system's time-zone information.  On success *info is a new record, released with
 * clnt_tz_free_info; on failure NULL.  Returns 0, CLNT_TZ_INVALID_DATA for a year outside the
 * range, CLNT_TZ_ERROR when memory runs out.
 */
QL_API clnt_tz_status_t clnt_tz_get_info(int year, clnt_tz_info_t **info);
/* A zeroed record, or NULL when memory runs out; released with clnt_tz_free_info. */
QL_API clnt_tz_info_t *clnt_tz_new_info(void);
/* Frees *info (NULL allowed) and sets it to NULL. */
QL_API void clnt_tz_free_info(clnt_tz_info_t **info);
/* Copies every component of from into to; CLNT_TZ_ERROR when either is NULL. */
QL_API clnt_tz_status_t clnt_tz_copy(const clnt_tz_info_t *from, clnt_tz_info_t *to);

/* --- Accessors ---
 * Each gives CLNT_TZ_ERROR for a NULL record, CLNT_TZ_BAD_VERSION for a record of another
 * structure version, and CLNT_TZ_INVALID_DATA with a zero or empty out value when the
 * component's flag is clear.  A name buffer holds CLNT_TZ_NAME_SIZE bytes. */
QL_API clnt_tz_status_t clnt_tz_offset(const clnt_tz_info_t *info, int64_t *offset);
QL_API clnt_tz_status_t clnt_tz_bias(const clnt_tz_info_t *info, int64_t *bias);
QL_API clnt_tz_status_t clnt_tz_st_name(const clnt_tz_info_t *info, char *name);
QL_API clnt_tz_status_t clnt_tz_dt_name(const clnt_tz_info_t *info, char *name);
QL_API clnt_tz_status_t clnt_tz_st_trans(const clnt_tz_info_t *info, clnt_tz_date_t *date);
QL_API clnt_tz_status_t clnt_tz_dt_trans(const clnt_tz_info_t *info, clnt_tz_date_t *date);
/* Whether the zone has daylight saving, and whether it is in force now: *value 0 or 1; these
 * fail only for a NULL record (or another structure version). */
QL_API clnt_tz_status_t clnt_tz_dt_defined(const clnt_tz_info_t *info, int *value);
QL_API clnt_tz_status_t clnt_tz_daylight(const clnt_tz_info_t *info, int *value);

/* Prints the text of status (kind 0 for success and invalid data, kind 6 otherwise). */
QL_API void clnt_tz_status_msg(clnt_tz_status_t status);

/* --- Asking a host --- */

/* The record on the wire (both names at most CLNT_TZ_NAME_MAX characters).  Freeing does
 * nothing: nothing in the record is allocated. */
QL_API bool_t xdr_clnt_tz_info_t(XDR *xdrs, clnt_tz_info_t *info);

/*
 * Asks the location broker of `host` for its host's record of `year` (a UDP handle as nobody
 * with a 4-second time-out, a call of 4 seconds) and copies a successful answer into **info
 * (a record of the caller's, for instance from clnt_tz_new_info).  Returns the reply's
 * status, the status of getting the handle, or BROKD_STATUS_CALL_FAILED when the call timed
 * out, BROKD_STATUS_NO_PROCEDURE when the broker lacks the procedure, BROKD_STATUS_NO_SERVER
 * for any other failure of the call.
 */
QL_API int brokd_tzinfo(int year, const char *host, clnt_tz_info_t **info);

QL_END_DECLS

#endif
