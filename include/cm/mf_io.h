/*
 * The input stack: the character source of the config spec scanner (and of a makefile reader).
 * It reads a list of text files a byte at a time, lets the reader push text back, opens files
 * named by include directives in the middle of another file and resumes the including file
 * afterwards, turns multibyte text into 16-bit wide characters, and keeps the line and column
 * of the reading position for messages.
 *
 * Defaults for this header: one instance per process (module state, no handle), used by one
 * parse at a time on one thread.  int results are statuses: 0 success, 1001 failure, unless a
 * function says otherwise.  Messages come from the module's table (catalogue "cm_lib",
 * subsystem "mf/mf_io", set 75) and the common table.  Lines count from 1, columns from 0.
 * Exhaustion of the push-back buffer or of the source list ends the process through pfm_panic.
 */
#ifndef CM_MF_IO_H
#define CM_MF_IO_H

#include <uchar.h> /* char16_t */

#include "ks/imsg.h"
#include "ks/list.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Include resolution kinds of mf_io_push_file and mf_io_include_files. */
enum {
  MF_IO_INCLUDE_PLAIN = 0,     /* the name as given (the config spec scanner's kind) */
  MF_IO_INCLUDE_BRACKETED = 1, /* <name> or "name", searched as a makefile include */
  MF_IO_INCLUDE_MAKE = 2,      /* the name, then the make include directory */
  MF_IO_INCLUDE_SEARCH = 3     /* the name, the include directories, then the system ones */
};

/* 1 when the process locale allows multibyte characters of more than one byte, else 0; set by
 * mf_io_init. */
QL_API extern int mf_io_mb_is_allowed;

/* The module's message table: catalogue "cm_lib", subsystem "mf/mf_io", set 75, 15 texts. */
QL_API const imsg_msg_table_t *_mf_io_cm_msg_table_adr(void);

/*
 * Starts the stack on files (a list whose values are file names), the include directory list
 * (values are directory names; may be NULL) and two caller words copied into every source
 * record (the stack does not read them).  unused3 and unused4 are not read.  Opens the first
 * file: "No description files specified\n" for an empty list and "Unable to open file "%s":
 * %s." for a failed open (a directory: EISDIR), each with 1001.
 */
QL_API int mf_io_init(list_hdr_t *files, list_hdr_t *include_dirs, void *unused3, void *unused4,
                      long word1, long word2);
/* Closes every stream the stack holds, releases its storage and resets it; a second call does
 * nothing.  Returns 0. */
QL_API int mf_io_term(void);
/* The next byte (1-255), or 0 when all input is exhausted.  Every source ends with one extra
 * newline. */
QL_API int mf_io_input(void);
/* Pushes one byte back; it is the next byte read.  Returns 0. */
QL_API int mf_io_unput(int c);
/* Push text back so that it is read next, in its own order.  Assert "str != NULL".  Return 0. */
QL_API int mf_io_push_counted_str(const char *str, size_t n);
QL_API int mf_io_push_str(const char *str);
/* Includes one file, as mf_io_include_files with a one-element list. */
QL_API int mf_io_push_file(const char *name, int missing_ok, int kind);
/*
 * Includes a list of file names at the current reading position: they are read in order, then
 * the current source goes on with its own pushed-back bytes and positions.  A name that does
 * not resolve fails the call with 1001 and includes nothing, unless missing_ok skips it.
 */
QL_API int mf_io_include_files(list_hdr_t *names, int missing_ok, int kind);
/* Pushes a newline back such that, once it is read, the position is line 1, column 0. */
QL_API int mf_io_push_artificial_newline_in_new_include_file(void);
/* One multibyte character as a 16-bit wide character (above U+FFFF the two halves of a
 * surrogate pair, one per call); 0 at the end of input or after an invalid sequence. */
QL_API char16_t mf_io_get_wc(void);
/*
 * Reads wide characters into buf until a newline (stored, then the call ends), the end of input
 * or min(count, 8) characters; returns the number stored.  Asserts "wstring_p != NULL".
 */
QL_API int mf_io_get_wstring_line(char16_t *buf, int count);
/* Pushes one wide character back in its multibyte form; 1001 when it has none. */
QL_API int mf_io_unput_wc(char16_t wc);
/* Line and column of the reading position; the column setter makes negative values 0. */
QL_API int mf_io_spos_line(void);
QL_API int mf_io_spos_column(void);
QL_API void mf_io_set_spos_column(int col);
/* 1 while the stack is initialised, else 0. */
QL_API int mf_io_parser_existent(void);

QL_END_DECLS

#endif
