/*
 * The message layer: message tables, printing and formatting of messages by kind, error texts,
 * output redirection, trace filtering, message lists, text layout and tagged output.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text of the current locale and
 * may carry style markers (IMSG_STYLE_*); pointer arguments are non-NULL unless a function says
 * otherwise.  A `table` argument is a message table (imsg_msg_table_t) selected by a 0-based
 * index, or, with index -1, itself a printf format used as it stands.  Formats are printf
 * formats, with the Windows insert syntax ("%1!d!", "%2!I64u!") and the I64 size prefix.
 * All state is process-wide: callers other than the library's bound thread hold the library
 * lock.  Every print is an interruption point: it may raise a forwarded interrupt through the
 * fault manager (pfm_test_raise).  Memory that runs out ends no operation with an exception:
 * each gives the failure its comment names.  A message whose catalogue cannot be searched for
 * lack of memory has its built-in text; a format of the insert syntax whose text cannot be put
 * together formats as an empty text after the formatter's error with 8 (not enough memory).
 */
#ifndef KS_IMSG_H
#define KS_IMSG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* --- Message tables --- */

/*
 * One static, constant record per source module.  Code selects a message by its 0-based index;
 * the id is the catalogue message number of that index and serves only the catalogue look-up
 * (library, set, id) and tagged output.  A module makes its table reachable through an exported
 * accessor without arguments named _<module>_<catalogue>_msg_table_adr.
 */
typedef struct imsg_msg_table {
  const char *library;        /* catalogue name, e.g. "ks_lib" */
  const char *subsystem;      /* e.g. "ks/imsg": tracing and tagged output */
  uint16_t set;               /* catalogue set holding the texts */
  uint16_t count;             /* number of messages */
  const char *const *texts;   /* built-in texts: printf formats */
  const uint16_t *ids;        /* catalogue message number of each index, ascending */
} imsg_msg_table_t;

/* This layer's own table: "ks_lib", "ks/imsg", set 10, 104 messages. */
QL_API const imsg_msg_table_t *_imsg_ks_msg_table_adr(void);

/* --- Message kinds --- */

/* Kinds 0 to 3 go to standard output, the others to standard error; 10 is not printed by its
 * default output procedure.  Any other value is an error of the caller, reported and printed
 * as a system message on standard error. */
typedef int imsg_kind_t;
enum {
  IMSG_KIND_OK = 0,          /* "<app>: Ok: " only while the ok switch is on */
  IMSG_KIND_OUT = 1,         /* plain standard output */
  IMSG_KIND_OUT_APP = 2,     /* "<app>: " while the ok switch is on; falls back to slot 0 */
  IMSG_KIND_OUT_PLAIN = 3,   /* plain standard output; falls back to slot 1 */
  IMSG_KIND_WARNING = 4,     /* "<app>: Warning: " */
  IMSG_KIND_WARNING_PLAIN = 5,
  IMSG_KIND_ERROR = 6,       /* "<app>: Error: " */
  IMSG_KIND_ERROR_PLAIN = 7,
  IMSG_KIND_TRACE = 8,       /* ">>> HH:MM:SS.mmm (<app>): " */
  IMSG_KIND_ERR_PLAIN = 9,
  IMSG_KIND_SUPPRESSED = 10,
  IMSG_KIND_COUNT = 11
};

/* Style markers: two bytes 0x01, then "1" on or "0" off, then "B", "I" or "U".  Only bold is
 * shown, as console intensity, and only where the text is written to a console. */
#define IMSG_STYLE_BOLD_ON "\001\0011B"
#define IMSG_STYLE_BOLD_OFF "\001\0010B"
#define IMSG_STYLE_ITALIC_ON "\001\0011I"
#define IMSG_STYLE_ITALIC_OFF "\001\0010I"
#define IMSG_STYLE_UNDERLINE_ON "\001\0011U"
#define IMSG_STYLE_UNDERLINE_OFF "\001\0010U"

/* Tagging modes of the taggable formatters and of message lists. */
enum {
  IMSG_TAG_NEVER = 1,
  IMSG_TAG_WHEN_ENABLED = 2,
  IMSG_TAG_ALWAYS = 3
};

/* --- Printing --- */

/*
 * Prints message `index` of `table` as a message of `kind`: the localised text formatted with
 * the arguments, behind the kind's prefix, through the kind's output procedure.  The message's
 * subsystem is the table's (empty with index -1).
 * Returns the output procedure's result, or 0 when the text was written and -1 when writing
 * or formatting failed or memory ran out while the message was put together (nothing is
 * delivered then).
 */
QL_API int imsg_print(imsg_kind_t kind, const void *table, int index, ...);
/* As imsg_print with `subsystem` in place of the table's (NULL: the table's). */
QL_API int imsg_print_shared(imsg_kind_t kind, const char *subsystem, const void *table,
                             int index, ...);
QL_API int imsg_print_sharedv(imsg_kind_t kind, const char *subsystem, const void *table,
                              int index, va_list args);

/* --- Formatting into memory (no prefix) --- */

/* Unbounded: the caller's buffer must hold the text.  Returns the length written, -1 when the
 * message could not be formatted (an internal-error message has been printed) or, with an
 * empty text, when memory ran out. */
QL_API int imsg_sprintf(char *buffer, const void *table, int index, ...);
QL_API int imsg_vsprintf(char *buffer, const void *table, int index, va_list args);
/* Bounded: returns the length, or -1 when the text did not fit; the buffer then holds the text
 * cut to size-1 bytes (an empty text when memory ran out).  The buffer is always terminated
 * when size is above 0. */
QL_API int imsg_snprintf(char *buffer, size_t size, const void *table, int index, ...);
/* As imsg_snprintf with a tagging mode (IMSG_TAG_*). */
QL_API int imsg_snprintf_taggable(int mode, char *buffer, size_t size, const void *table,
                                  int index, ...);
QL_API int imsg_vsnprintf_taggable(int mode, char *buffer, size_t size, const void *table,
                                   int index, va_list args);
/* The kind's prefix, as printing would put it, followed by the message.  Returns the result of
 * formatting the message into what the prefix left; -1 after printing message 103 as an error
 * when the prefix alone does not fit. */
QL_API int imsg_snprintf_type(char *buffer, size_t size, imsg_kind_t kind, const void *table,
                              int index, ...);
/*
 * Formats into a heap buffer that grows from start_size until the text fits, up to max_size.
 * On success *result is the buffer, which the caller releases with free(), and the length is
 * returned; otherwise *result is NULL and -1 is returned (also when start_size is 0 or less or
 * max_size is below start_size).
 */
QL_API int imsg_dynamic_len_snprintf(char **result, int start_size, int max_size,
                                     const void *table, int index, ...);

/* --- Error texts --- */

/*
 * The text of an errno value, of a Windows Sockets error code ("[WINSOCK] ..."), or else the
 * number in decimal.  With QUILLON_PRINT_WIN32_STATUS set, two error numbers precede the text
 * ("[0x%08x, 0x%08x] ").  The result lives in a static buffer until the next call.
 */
QL_API const char *imsg_strerror(int code);
QL_API const char *imsg_strerror_gethost(int code);

/* --- Settings --- */

/* The application name of the prefixes becomes the last component of `path` (after the last
 * "/" or "\"), without a ".exe" extension; NULL restores "noname".  `path` is not changed.
 * Without the memory for the copy the name stays as it was. */
QL_API void imsg_set_app_name(const char *path);
/* The current application name; lives until the next imsg_set_app_name. */
QL_API const char *imsg_get_app_name(void);
/* Set the prefix suppression switch and the subsystem switch; each returns the previous
 * setting. */
QL_API int imsg_suppress_prefix(int on);
QL_API int imsg_output_subsys(int on);
/* Settings kept for callers: a heap copy of the text, NULL restores the default (none);
 * without the memory for the copy the setting stays as it was. */
QL_API void imsg_set_message_home(const char *directory);
/* Stores the error-number file after checking that it can be read; returns 0, the errno
 * value of that check, or ENOMEM without the memory for the copy (nothing is stored then).
 * NULL restores the default. */
QL_API int imsg_set_errnum_file(const char *path);

typedef int32_t (*imsg_clock_proc_t)(void *data);
QL_API void imsg_set_clock_callback(imsg_clock_proc_t function, void *data);
/* function(data) of the clock callback, 0 when none is set. */
QL_API int32_t imsg_clock(void);
/* Does nothing. */
QL_API void imsg_starting_process(void);

/* --- Output procedures and redirection --- */

/* An output procedure receives the complete text of a message, prefix and style markers
 * included.  Its result is the result of the print.  The value IMSG_APPEND_PROC_NONE in a slot
 * stands for no procedure. */
typedef int (*imsg_append_proc_t)(void *data, const char *text);
#define IMSG_APPEND_PROC_NONE ((imsg_append_proc_t)(intptr_t)-1)

/* A window or output box of a graphical host: where its messages go. */
typedef struct imsg_window {
  imsg_append_proc_t proc;
  void *data;
} imsg_window_t;
typedef struct imsg_output_box {
  imsg_append_proc_t proc;
  void *data;
} imsg_output_box_t;

/* Writes the text to the stream of the message being delivered (or to the open log file). */
QL_API int imsg_append_proc_default(void *data, const char *text);
/* Writes nothing; returns 0. */
QL_API int imsg_append_proc_suppress(void *data, const char *text);

/* Copies the first min(count, 11) procedures into slots 0 upwards and sets the user data that
 * every slot's procedure receives. */
QL_API void imsg_set_redirect_procs(const imsg_append_proc_t *procedures, int count, void *data);
/* Copies min(count, 11) slots into procedures (none when count is 0 or less) and the user
 * data into *data when data is not NULL. */
QL_API void imsg_get_redirect_procs(int count, imsg_append_proc_t *procedures, void **data);
/* Sends standard-output kinds (slots 0 and 1) to out_proc and standard-error kinds (slots 4
 * to 9) to err_proc, each with its own data. */
QL_API void imsg_redirect_output(imsg_append_proc_t out_proc, void *out_data,
                                 imsg_append_proc_t err_proc, void *err_data);
/* imsg_redirect_output with the window's pair for both streams. */
QL_API void imsg_use_window(const imsg_window_t *window);
/* Sends kinds 2 and 3 (slots 2 and 3) to the box's procedure. */
QL_API void imsg_set_output_box(const imsg_output_box_t *box);
/* The pairs kept by imsg_redirect_output; any out pointer may be NULL. */
QL_API void imsg_get_redirect_info(imsg_append_proc_t *out_proc, void **out_data,
                                   imsg_append_proc_t *err_proc, void **err_data);
/* 1 when slot 0 holds anything but the default procedure. */
QL_API int imsg_in_gui(void);

/* --- Writing --- */

/* Writes a text with its style markers interpreted (bold shown on a console, every marker
 * dropped from the output) and flushes the stream.  0, or -1 when a write failed. */
QL_API int imsg_fputs(const char *text, FILE *stream);
/* The event type of a kind: 4 information (kinds 0 to 3, 8, 9), 2 warning (4, 5), 1 error. */
QL_API int imsg_nt_event_type(imsg_kind_t kind);

/* --- Tracing --- */

/*
 * Whether trace output of `subsystem` at `level` is wanted: level at most the verbosity
 * (TRACE_VERBOSITY) and the subsystem a whole item of the list (TRACE_SUBSYS, ":"-separated,
 * or "*" for all).  The environment is read on the first check and after imsg_reset_verbosity.
 */
QL_API int imsg_should_trace(const char *subsystem, int level);
/* imsg_should_trace at level 0. */
QL_API int imsg_should_trace_subsys(const char *subsystem);
/*
 * The stored verbosity word (what imsg_get_desired_verbosity answers; 32767 while the
 * environment has not been read).  Only the trace routines write it.
 */
QL_API extern int imsg_trace_verbosity;
/*
 * imsg_should_trace, answered inline while the verbosity is below the level (the common "no"
 * of a hot path costs one comparison, no call).
 */
static inline int imsg_trace_wanted(const char *subsystem, int level) {
  return imsg_trace_verbosity >= level && imsg_should_trace(subsystem, level);
}
/* The stored verbosity; 32767 while the environment has not been read.  A caller may skip
 * imsg_should_trace when this is 0 or below its level. */
QL_API int imsg_get_desired_verbosity(void);
/* TRACE_VERBOSITY as a number (0 when unset or not a number); the stored value is unchanged. */
QL_API int imsg_get_verbosity_ev(void);
/* Stores the verbosity; the environment is then not read. */
QL_API void imsg_set_trace_verbosity(int level);
/* The next check reads TRACE_VERBOSITY again; the subsystem list is kept. */
QL_API void imsg_reset_verbosity(void);
/* Stores a copy of the subsystem list; NULL clears it (TRACE_SUBSYS is then read again with
 * the next reading of TRACE_VERBOSITY).  Without the memory for the copy no list is stored. */
QL_API void imsg_set_trace_subsys(const char *list);

/* --- Message lists --- */

/* A growing text of formatted messages.  The caller owns the record; the list owns its two
 * buffers from imsg_list_create to imsg_list_destroy. */
typedef struct imsg_list {
  int one_msg_buf_size;   /* size of one_msg_buf; 16384 at creation */
  char *one_msg_buf;      /* where each message is formatted before it is appended */
  int list_buf_incr;      /* growth step of list_buf: 512 */
  int list_buf_size;      /* size of list_buf; 512 at creation */
  int list_buf_len;       /* bytes of text in list_buf, without the terminator */
  char *list_buf;         /* the list text, always terminated */
  int tag_mode;           /* IMSG_TAG_* */
} imsg_list_t;

/* An empty list that is never tagged.  Running out of memory is an assertion failure. */
QL_API void imsg_list_create(imsg_list_t *list);
/* The same with a tagging mode; a mode outside 1 to 3 means IMSG_TAG_WHEN_ENABLED. */
QL_API void imsg_list_create_taggable(int mode, imsg_list_t *list);
/* Formats a message (no prefix) with the list's tagging mode and appends it. */
QL_API void imsg_list_add_msg(imsg_list_t *list, const void *table, int index, ...);
/* Appends a text; NULL or empty changes nothing. */
QL_API void imsg_list_add_str(imsg_list_t *list, const char *text);
/* The list text, also stored in *text_out when text_out is not NULL; it lives in the list. */
QL_API char *imsg_list_get_buf(imsg_list_t *list, char **text_out);
/* Writes the list text with imsg_fputs and flushes the stream; imsg_fputs's result. */
QL_API int imsg_list_fprint(imsg_list_t *list, FILE *stream);
/* Prints the list text as one message of the kind; the print's result. */
QL_API int imsg_list_print(imsg_list_t *list, imsg_kind_t kind);
/* Empties the list; a grown list buffer is replaced by one of the growth step's size. */
QL_API void imsg_list_reset(imsg_list_t *list);
/* Frees both buffers (NULL is ignored); the record must be created again before reuse. */
QL_API void imsg_list_destroy(imsg_list_t *list);

/* --- Text layout --- */

/* A character's display width is its byte length.  Multibyte locales are walked by whole
 * characters. */
/* The display width of the character of `length` bytes at text: length, or 0 when length is
 * 0 or the text is empty. */
QL_API int imsg_disp_width(const char *text, int length);
/* The total display width of the text's characters. */
QL_API int imsg_strwidth(const char *text);
/* The number of characters of the text. */
QL_API int imsg_charcount(const char *text);
/* Cuts the text to at most max_bytes bytes, never inside a character; 1 when it cut, 0 when
 * the text was shorter or NULL. */
QL_API int imsg_truncate(char *text, int max_bytes);
/*
 * Takes at most `take` columns of the text (-1: all of it), from its start or, with from_end,
 * from its end, whole characters only, and pads with blanks to `width` columns (on the left
 * with right_align).  The result, terminated, goes to buffer and its width to *width_out.
 * 1 on success; 0, with nothing written, when the result does not fit buf_size or memory ran
 * out.
 */
QL_API int imsg_make_width(const char *text, int width, int take, int from_end, int right_align,
                           int buf_size, char *buffer, int *width_out);
/*
 * Expands the tabs of one line of text into buffer: the line ends at a NUL or a newline
 * (copied) or a carriage return (not copied).  A tab reaches the next multiple of tab_size
 * (0: QUILLON_TAB_SIZE, default 8) counted from start_col.  No character is written past
 * max_cols columns (-1: no limit) or past buf_size with its terminator.  The buffer is always
 * terminated; *cols_out and *bytes_out receive the columns and bytes written.
 * 1 when the walk reached the end of the line, 0 when a limit stopped it.
 */
QL_API int imsg_detabify_general(int tab_size, int start_col, const char *text, int max_cols,
                                 int buf_size, char *buffer, int *cols_out, int *bytes_out);
/* imsg_detabify_general with tab size 0 and start column 0. */
QL_API int imsg_detabify(const char *text, int max_cols, int buf_size, char *buffer,
                         int *cols_out, int *bytes_out);
/* Copies source without its style markers; destination may be source.  Returns destination. */
QL_API char *imsg_strip_style_chars(char *destination, const char *source);

/* --- Tagged output --- */

/* The tagging switch: on with QUILLON_ENABLE_ATE_MESSAGES=True or after enabling. */
QL_API void imsg_ate_enable_tagging(void);
QL_API void imsg_ate_disable_tagging(void);
QL_API int imsg_ate_tagging_is_enabled(void);

QL_END_DECLS

#endif
