/*
 * The command-line tokenizer of the kernel services: a handle over the words of a command
 * line (an argument vector, or one text line split into words) from which callers take option
 * letters, long options, plain arguments and sub-command names one at a time, with an error
 * code after each step.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Every operation on a handle checks its magic
 * (an assertion failure "clh->cl_magic == CL_MAGIC" otherwise).  Every successful step clears
 * the handle's error.  Nothing here prints.  Threads: one handle per thread; cl_strerror's
 * texts are built under the library lock.
 */
#ifndef KS_CL_H
#define KS_CL_H

#include <stddef.h>

#include "ql/export.h"

QL_BEGIN_DECLS

#define CL_MAGIC 0xdeadbeefu

/* Error codes of a handle. */
enum {
  CL_ERR_NONE = 0,
  CL_ERR_NO_MEMORY = 301,
  CL_ERR_BAD_OPTION = 302,      /* a letter missing from the option string */
  CL_ERR_CONFLICT = 303,        /* a second letter of an exclusive group, or the same twice */
  CL_ERR_BAD_ARGUMENT = 304     /* an argument asked for inside an option cluster */
};

/* One command line, from cl_parse_argv or cl_parse_line to cl_destroy; its record is private. */
typedef struct cl_handle cl_handle_t;

/*
 * A handle over a copy of the vector (count at least 1); reading starts at word 1, behind the
 * program name.  NULL with *error 301 when memory runs out.  error may be NULL.
 */
QL_API cl_handle_t *cl_parse_argv(int count, char *const *vector, int *error);
/*
 * A handle over the words of one line (up to its first newline); reading starts at word 0.
 * White space outside quotes separates words; an apostrophe or a double quote opens a quoted
 * section that the same character closes (the quotes are dropped; a section may be part of a
 * word; an unclosed one runs to the end of the line); a caret is dropped and makes the next
 * character other than white space literal.  NULL with *error 301 when memory runs out.
 */
QL_API cl_handle_t *cl_parse_line(const char *line, int *error);
/* Releases the handle and sets *handle to NULL; a NULL *handle is ignored. */
QL_API void cl_destroy(cl_handle_t **handle);

/*
 * The next option letter.  options lists the accepted letters; "[" and "]" enclose a group of
 * letters of which at most one may be given, once; ":" is ignored.  Returns the letter, "?"
 * for a refused one (302 or 303, the word as error text and the letter as error option), or 0
 * when the options have ended: at a word that does not begin with "-" (not consumed), at the
 * end, or at "--" (consumed; later words are arguments).  Words of dashes alone are skipped.
 */
QL_API int cl_getopt(cl_handle_t *clh, const char *options);
/* As cl_getopt; a word of two dashes and a name is consumed and gives 0 with *long_name a heap
 * copy of the name (the caller releases it with stg_free).  *long_name is NULL otherwise. */
QL_API int cl_getopt_long(cl_handle_t *clh, const char *options, char **long_name);

/* The current word, whole, and advances; NULL at the end (no error), or NULL with 304 while
 * the letters of an option cluster are being read.  The word lives as long as the handle. */
QL_API char *cl_getarg(cl_handle_t *clh);
/* As cl_getarg, but a word beginning with "-" is not taken (NULL, no error, no advance). */
QL_API char *cl_getarg_noopt(cl_handle_t *clh);
/* The same as cl_getarg. */
QL_API char *cl_getname(cl_handle_t *clh);
/* Takes the next word and returns the index of the first name it matches (cl_match); -1 when
 * there is no word, it matches none (it is consumed all the same) or cl_getarg failed. */
QL_API int cl_get_subcommand(cl_handle_t *clh, int count, const char *const *names);
/* 1 when word matches name without regard to case; a "[" in name marks the shortest accepted
 * abbreviation ("sub[command]" accepts "sub", "subc", "subcommand"). */
QL_API int cl_match(const char *word, const char *name);

/* The reading position as a byte offset, for cl_setoffset. */
QL_API int cl_getoffset(cl_handle_t *clh);
/* Moves the reading position to a saved offset (limited to the text). */
QL_API void cl_setoffset(cl_handle_t *clh, int offset);

/* The error code of the last operation. */
QL_API int cl_errno(cl_handle_t *clh);
/* The word the error concerns; "" when none. */
QL_API const char *cl_estr(cl_handle_t *clh);
/* The refused letter as a one-character text; "" when none. */
QL_API const char *cl_eopt(cl_handle_t *clh);
/* The text of an error code ("" for 0, "Unknown error" for a code without a text). */
QL_API const char *cl_strerror(int code);
/* A heap block of the module (stg_malloc). */
QL_API void *cl_malloc(size_t size);

QL_END_DECLS

#endif
