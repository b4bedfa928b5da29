/*
 * Dates and times of the kernel services: the texts the system shows and stores for a time, in
 * its two date styles, and the parsers of the date-time texts that users type.
 *
 * Defaults for this header: times are seconds since 1970-01-01 00:00:00 UTC; local time is the
 * zone of the run-time library (TZ); pointer arguments are non-NULL unless a function says
 * otherwise.  Results that are not said to be the caller's are process-wide and live until the
 * next call of the same operation.  Threads: the library lock.
 */
#ifndef KS_DATE_H
#define KS_DATE_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* A time of day: seconds since 1970 and the sub-second part in millionths (0 to 999999). */
typedef struct date_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
} date_timeval_t;

/* Date styles. */
enum {
  DATE_STYLE_DMY = 1, /* 15-Jan-04.10:30:00 */
  DATE_STYLE_ISO = 2  /* 2004-01-15T10:30:00+01:00, the default */
};

/* Kinds of date_fmt_token_general. */
enum {
  DATE_TOKEN_DATE_TIME = 0,
  DATE_TOKEN_DATE = 1,
  DATE_TOKEN_SHORT = 2
};

/* What date_fmt_token_general formats. */
typedef struct date_fmt_token_rec {
  int64_t time;
  int kind;   /* DATE_TOKEN_* */
  int style;  /* 0 the current style, else DATE_STYLE_* */
  int utc;    /* non-zero: the UTC time ("UTC" appended in style 1, zone "Z" in style 2) */
  int pname;  /* non-zero: safe in file names (no ":" between the time fields) */
} date_fmt_token_rec_t;

/* The module's table: "ks_lib", "ks/date", set 12, 49 texts (keywords, month and weekday
 * names, separators, the usage text). */
QL_API const imsg_msg_table_t *_date_ks_msg_table_adr(void);

/* The current time with millionths of a second; whole seconds with 0 millionths when the
 * clock gives nothing usable. */
QL_API void date_get_timeval(date_timeval_t *tv);

/* The time minus 366 days when the year before it holds a 29 February, else minus 365. */
QL_API int64_t date_one_year_ago(int64_t time);

/* --- Locale formats of the local time ---
 * An empty text for a time that cannot be broken down (a negative one). */

/* The locale's long date and time: its weekday and month names in the order of its numeric
 * date, and the 24-hour time ("Tuesday, March 14, 1995 12:41:29" in English, "mardi 14 mars
 * 1995 12:41:29" in French; the year first where the numeric date begins with it). */
QL_API const char *date_fmt_long_date_time(int64_t time);
/* The locale's date and time ("%x %X"). */
QL_API const char *date_fmt_short_date_time(int64_t time);
/* The locale's date ("%x"). */
QL_API const char *date_fmt_short_date(int64_t time);
/* "%H:%M:%S". */
QL_API const char *date_fmt_short_time(int64_t time);
/* "%b %d %H:%M" for a time within the last year (after one year ago and not in the future),
 * else "%b %d  %Y". */
QL_API const char *date_fmt_ls_date_time(int64_t time);

/* --- Styles --- */

/* The process's date style; QLASE_ISO_DATE_FMT=0 on first use selects 1, else 2. */
QL_API int date_fmt_get_default_date_style(void);
/* Sets the process's style (a value other than 1 and 2 makes the token formatters give empty
 * texts); returns the previous one. */
QL_API int date_fmt_set_default_style(int style);
/* The three-line usage text of date-time input, kept for the process. */
QL_API const char *date_usage_date_time(void);

/* --- Tokens in the current style ---
 * NULL for a negative time or when memory runs out.  Each formatter keeps its latest result,
 * valid until it is called again. */

/* 15-Jan-04.10:30:00 or 2004-01-15T10:30:00+01:00 (the zone "Z" at UTC). */
QL_API const char *date_fmt_token_date_time(int64_t time);
/* 15-Jan-04 or 2004-01-15. */
QL_API const char *date_fmt_token_date(int64_t time);
/* 15-Jan-04.10.30.00 or 2004-01-15T103000+0100. */
QL_API const char *date_fmt_token_date_time_pname(int64_t time);
/* The UTC time: 15-Jan-04.09:30:00UTC or 2004-01-15T09:30:00Z. */
QL_API const char *date_fmt_token_utc(int64_t time);
/* Within the last year 15-Jan.10:30 or --01-15T10:30, otherwise 15-Jan-2004 or 2004-01-15. */
QL_API const char *date_fmt_token_short_date_time(int64_t time);
/* Any of the tokens by the record's fields: a new heap text that the caller releases with
 * free(); an empty text for an unknown kind or style; NULL as above. */
QL_API char *date_fmt_token_general(const date_fmt_token_rec_t *rec);

/* --- Numeric tokens ---
 * Layouts of the local time (P the date-time separator ".", Q the time separator ":"):
 * 0 yymmddPHHMMSS, 1 yyyymmddPHHMMSS, 2 yymmddPHHMM, 3 yyyymmddPHHMM, 4 yymmdd, 5 yyyymmdd,
 * 6 the low 32 bits of the time in decimal, 7 the same in lower-case hexadecimal,
 * 8 yymmddPHHQMM. */
enum {
  DATE_NUMERIC_YYMMDD_HHMMSS = 0,
  DATE_NUMERIC_YYYYMMDD_HHMMSS = 1,
  DATE_NUMERIC_YYMMDD_HHMM = 2,
  DATE_NUMERIC_YYYYMMDD_HHMM = 3,
  DATE_NUMERIC_YYMMDD = 4,
  DATE_NUMERIC_YYYYMMDD = 5,
  DATE_NUMERIC_DECIMAL = 6,
  DATE_NUMERIC_HEX = 7,
  DATE_NUMERIC_YYMMDD_HH_MM = 8
};

/* The numeric token of a layout in a static buffer; an empty text for another layout or a
 * time that cannot be broken down. */
QL_API const char *date_fmt_token_numeric(int layout, int64_t time);
/* Parses a numeric token of that layout (text behind it is ignored; the fields are not
 * range-checked, the conversion normalises them; two-digit years 70 to 99 are 1970 to 1999,
 * 0 to 69 are 2000 to 2069).  1 on success with *time set, 0 on failure or NULL arguments. */
QL_API int date_numeric_str_to_time(int layout, const char *text, int64_t *time);

/* --- Parsing ---
 * The forms of date_usage_date_time (keywords in any case, "none" is 0) and ISO 8601 dates
 * and times (complete, reduced and truncated; years 1900 to 2099, no week numbers, no decimal
 * fractions).  Missing parts are completed from the current time.  Any text is safe to pass;
 * nothing is printed. */

/* Parses toward the past: 0 on success with *time set, 1 on failure. */
QL_API int date_str_to_time(const char *text, int64_t *time);
/* direction 0 completes toward the past, 1 toward the future; any other value adjusts
 * nothing (a weekday name still means the most recent such day). */
QL_API int date_str_to_time2(const char *text, int direction, int64_t *time);

QL_END_DECLS

#endif
