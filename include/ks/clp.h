/*
 * The command-line parser of the kernel services: commands parsed against a table of flag
 * descriptors (abbreviations, aliases, repeatable flags, exclusive groups, obsolete flags),
 * arguments and comma-separated sub-arguments; splitting command strings into words and
 * joining words back; the process's current command, its stack of nested command names, and
 * the command history of a host set up to collect it.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Messages are printed as errors (kind 6) through
 * the module's table unless the obsolete-syntax mode makes them warnings.  Programming errors
 * in handles and tables print their message and end the process with abort().  Threads: the
 * library lock; the current command, the stack and the history checks are process-wide.
 */
#ifndef KS_CLP_H
#define KS_CLP_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Flags of a descriptor row. */
#define CLP_REPEAT_FLAG 0x1   /* the flag may be given more than once */
#define CLP_ALIAS_FLAG 0x2    /* another name of the non-alias row with the same value */
#define CLP_OBSOLETE_FLAG 0x4 /* obsolete: QUILLON_OBSO_SYN decides (below) */

/*
 * A row of a flag table; the table ends with a row whose name is NULL.  The name is the flag
 * as typed, with its "-"; a "[" in it marks the shortest accepted abbreviation ("-rec[urse]"
 * accepts "-rec" and "-recurse").  Values -2 and -3 are reserved for the group markers.
 */
typedef struct clp_flag_desc {
  const char *name;
  int value;
  uint16_t flags;
} clp_flag_desc_t;

/* Rows that enclose a group of flags of which at most one may be given. */
#define CLP_START_MUTUAL_EXCLUSION {"Start Mutual Exclusion", -2, 0}
#define CLP_END_MUTUAL_EXCLUSION {"End Mutual Exclusion", -3, 0}

/* The joined text of the command stack stays below this many bytes. */
#define CLP_MAX_STACK_STRING 250

/* A parser handle; its record is private. */
typedef struct clp_hdl clp_hdl_t;

/* The module's table: "ks_lib", "clp", set 13, 18 messages. */
QL_API const imsg_msg_table_t *_clp_ks_msg_table_adr(void);

/* --- Handles --- */

/*
 * A handle over count words (the command name first; reading starts there).  With area NULL
 * the handle owns an area of its own; otherwise everything lives in the caller's area.  The
 * table is validated and compiled: a nested group or an unmatched group end, and an alias
 * without a flag of its value, end the process; two non-alias rows of one value print message
 * 2 and give NULL.  The obsolete-syntax mode is read here.  The vector and the table must
 * outlive the handle; sub-arguments are split in the vector's words in place.
 */
QL_API clp_hdl_t *clp_create_hdl_using_argv(int count, char **vector,
                                            const clp_flag_desc_t *table, stg_area_t area);
/* As above over the words of text (clp_parse_string); NULL also when the split fails. */
QL_API clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_desc_t *table,
                                              stg_area_t area);
/* Deletes the handle's own area (a handle over a caller's area goes with that area) and sets
 * *handle to NULL; a NULL *handle is ignored. */
QL_API void clp_destroy_hdl(clp_hdl_t **handle);
/* Another table for the flags of a sub-command, compiled in area or else the handle's own
 * (neither: message 13).  The position stays; the last flag name is cleared.  0, or 1 when
 * the table is refused. */
QL_API int clp_switch_flags(clp_hdl_t *handle, const clp_flag_desc_t *table, stg_area_t area);
/* A copy of the handle's state, in the area the handle allocates from; NULL when memory runs
 * out.  clp_restore_hdl puts it back (as often as wanted). */
QL_API clp_hdl_t *clp_save_hdl(clp_hdl_t *handle);
QL_API void clp_restore_hdl(clp_hdl_t *handle, const clp_hdl_t *copy);

/* --- Reading --- */

/*
 * The next flag: 0 with *value the flag's value; 1 on an error (an unknown word beginning
 * with "-" (message 14 unless quiet), a flag given twice (5), two flags of one group (6), an
 * obsolete flag in mode FAIL (15)), the word not consumed; 2 when the flags have ended (at the
 * end, at "--", which is consumed, or at a word that does not begin with "-", which is not).
 * *value is -1 unless the result is 0.
 */
QL_API int clp_get_next_flag_value(clp_hdl_t *handle, int quiet, int *value);
/* 0 with *text the word at the position (the position advances), 2 with NULL at the end. */
QL_API int clp_get_next_arg(clp_hdl_t *handle, char **text);
/* Moves the position back one word: 0, or 2 when it is at the first word. */
QL_API int clp_unget_arg(clp_hdl_t *handle);
/* The next comma-separated part of the word behind the last flag or argument read: 0 with
 * *text, or 2 with NULL when that word is used up (the next call starts on the word then at
 * the position).  The comma is overwritten in place. */
QL_API int clp_get_next_subarg(clp_hdl_t *handle, char **text);
/* The descriptor name matched last into buffer (cut to size - 1 bytes, terminated; nothing is
 * written when size is 0 or less); with strip, without "[" and "]".  2 when no flag was
 * matched since creation or the last switch, else 0. */
QL_API int clp_get_last_flag_name(clp_hdl_t *handle, int strip, int size, char *buffer);
/* *text: the first word, NULL when there are none. */
QL_API void clp_get_command_name(clp_hdl_t *handle, char **text);
QL_API int clp_get_argc(clp_hdl_t *handle);
/* 1 when word matches name, case-sensitively, down to its "[" abbreviation mark. */
QL_API int clp_match(const char *word, const char *name);

/* --- Command strings --- */

/*
 * Splits a command string into words in area (STG_AREA_HEAP: each word and the vector are
 * heap blocks).  White space separates words; an apostrophe or a double quote opens a quoted
 * section that the same character closes, ending the word; a caret before an apostrophe, a
 * double quote or a backslash gives that character alone outside quotes and a backslash and
 * the character inside them.  The vector ends with a NULL entry.  0, or 1 after message 4 (an
 * unterminated quoted section) or 17 (a word of 8192 bytes or more) or when memory runs out.
 */
QL_API int clp_parse_string(const char *text, stg_area_t area, int *count, char ***vector);
/*
 * Joins words with one blank into one text in area.  A word beginning with a quote must end
 * with it and gets the escape character (when not NUL) before both quotes; a word that is
 * empty or holds white space or one of "?*~[]" is enclosed in double quotes.  0, or 1 after
 * message 4.
 */
QL_API int clp_argv_to_string(int count, char **vector, stg_area_t area, int escape,
                              char **text);

/* QUILLON_OBSO_SYN, read now: unset or "WARN" warns (0), "FAIL" prints an error (1), any other
 * value stays silent (0). */
QL_API int clp_check_obsolete(void);

/* --- Current command, stack and history --- */

/*
 * Records a command: the current command text becomes the name followed by " '<argument>'"
 * for each argument while the text stays within 256 bytes.  vector may be NULL when count is
 * 0 or less.  When the host's configuration directory holds "collect_history", a line is
 * appended to "quillon_history" in the host-data "log" directory (created readable by its
 * owner only).  Returns 0.
 */
QL_API int clp_log_cl_args(const char *name, int count, char **vector);
/* clp_log_cl_args with the handle's words. */
QL_API void clp_log_command(const char *name, clp_hdl_t *handle);
/* The current command text ("No command" before the first clp_log_cl_args); lives until the
 * next. */
QL_API const char *clp_get_command(void);

/* Pushes a command name (the caller keeps it alive); up to 10 are held, deeper pushes are only
 * counted.  Returns the number held. */
QL_API int clp_push_cmd(const char *name);
/* Pops what the last push pushed. */
QL_API void clp_pop_cmd(void);
/*
 * NULL when nothing was pushed or popped since *counter was set; otherwise sets *counter and
 * returns the names held, each followed by ":", innermost last.  A text that would reach
 * CLP_MAX_STACK_STRING bytes is cut to fit, "+" marking the cut.  Lives until the next push
 * or pop.
 */
QL_API const char *clp_get_cmd_stack(int *counter);

/* Append "<tag> '<text>'" lines to the history of a host set up to collect it. */
QL_API void clp_collectdatai(const char *tag, int number);
QL_API void clp_collectdatas(const char *tag, const char *text);

QL_END_DECLS

#endif
