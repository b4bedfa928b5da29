/*
 * String utilities: character-aware scanning and searching of multibyte text, bounded copies
 * and concatenations that report truncation, in-place editing, case conversion and collation,
 * flag tables, a tokeniser, name validation and printf-directive classification.  Conversions,
 * numbers, text files and the scrambling of stored texts are in "ks/strutl_cvt.h".
 *
 * Defaults for this header: texts are NUL-terminated bytes in the current locale; in a
 * multibyte locale (maximum character length above 1) every scan steps over whole characters,
 * an invalid sequence counting as one byte.  Positions and lengths are byte offsets.  Pointer
 * arguments are non-NULL unless a function says otherwise.  Bounded operations return 0 when
 * the text fitted and 1 when it was cut (or malformed), and always terminate the buffer;
 * searches return 1 when found and 0 when not.  Messages are printed as errors (kind 6).
 * Threads: the library lock; results kept in static storage are overwritten by the next call.
 */
#ifndef KS_STRUTL_H
#define KS_STRUTL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Character classes of strutl_test_char; a character passes when it is in every class of the
 * set. */
enum {
  STRUTL_CT_ALPHA = 0x1,
  STRUTL_CT_UPPER = 0x2,
  STRUTL_CT_LOWER = 0x4,
  STRUTL_CT_DIGIT = 0x8,
  STRUTL_CT_XDIGIT = 0x10,
  STRUTL_CT_ALNUM = 0x20,
  STRUTL_CT_SPACE = 0x40,
  STRUTL_CT_PUNCT = 0x80,
  STRUTL_CT_PRINT = 0x100,
  STRUTL_CT_GRAPH = 0x200
};

/* Kinds of strutl_find_printf_directive. */
enum {
  STRUTL_PD_NONE = 1,       /* nothing recognised yet */
  STRUTL_PD_PERCENT = 2,    /* "%%" */
  STRUTL_PD_POINTER = 3,    /* p */
  STRUTL_PD_STRING = 4,     /* s */
  STRUTL_PD_DOUBLE = 5,     /* e E f g G */
  STRUTL_PD_INT = 6,        /* d i */
  STRUTL_PD_UINT = 7,       /* c o u x X */
  STRUTL_PD_LONG = 8,       /* ld li */
  STRUTL_PD_ULONG = 9,      /* lc lo lu lx lX */
  STRUTL_PD_INT64 = 10,     /* I64d I64i */
  STRUTL_PD_UINT64 = 11     /* I64c I64o I64u I64x I64X */
};

/* One row of a flag table: the name of a flag word's bits. */
typedef struct strutl_flag_item {
  const char *name;
  uint32_t value;
} strutl_flag_item_t;

/* The module's table: "ks_lib", "ks/strutl", set 8, 7 messages. */
QL_API const imsg_msg_table_t *_strutl_ks_msg_table_adr(void);

/* --- Character primitives --- */

/* The byte length of the character at text: 0 for a NUL, 1 for an invalid or incomplete
 * sequence; max_bytes bounds the bytes looked at. */
QL_API int strutl_mblen(const char *text, size_t max_bytes);

/*
 * Copies the first character of text (NULL allowed) into static storage, terminated, and
 * returns it; *tail is set to the byte behind it.  An empty or NULL text gives "" and *tail
 * the text.  A NULL tail fails an assertion.
 */
QL_API char *strutl_mb_char_from_str(const char *text, const char **tail);

/* The number of characters of text (NULL fails an assertion). */
QL_API size_t strutl_mb_strlen(const char *text);

/*
 * The first character of text (NULL allowed) as a UTF-16 unit, *tail behind it (tail may be
 * NULL).  An invalid character prints "Invalid multibyte character: %s\n" and gives 0; an
 * empty or NULL text gives 0.  A character beyond U+FFFF gives U+FFFD.
 */
QL_API char16_t strutl_wide_char_from_str(const char *text, const char **tail);

/* The number of 16-bit units before the terminator (NULL fails an assertion). */
QL_API size_t strutl_wide_strlen(const char16_t *wide);

/* 1 in a single-byte locale, 0 in a multibyte one. */
QL_API int strutl_get_sys_char_type(void);

/*
 * 1 when the character at text belongs to every class of `classes` (STRUTL_CT_*), else 0.
 * An invalid sequence is tested as its first byte.  *len_out (NULL allowed) receives the
 * character's byte length, 1 for an invalid sequence.
 */
QL_API int strutl_test_char(const char *text, size_t max_bytes, uint32_t classes,
                            int *len_out);

/*
 * Writes the character of char_len bytes at text in upper (upper 1) or lower case into out and
 * returns the bytes written (at most the locale's maximum character length; no terminator).
 * A character that cannot be converted is copied unchanged; char_len 0 writes nothing.
 */
QL_API int strutl_cvt_case_char(const char *text, int char_len, int upper, char *out);

/* Writes text in upper or lower case into buf of size bytes, always terminated (size above 0).
 * Returns 1 when all of it fitted and 0 when it was cut; a character is written only when it
 * and the terminator fit. */
QL_API int strutl_cvt_case_string(const char *text, int upper, size_t size, char *buf);

/* Collates the lower-case forms of a and b in the locale (<0, 0, >0); when a copy fails, the
 * texts as given. */
QL_API int strutl_stricoll(const char *a, const char *b);

/* The EUC-JP code (high byte * 256 + low byte) of a Shift-JIS double-byte code; the bytes are
 * also stored through high_out and low_out when they are not NULL. */
QL_API unsigned strutl_cvt_sjis_to_euc(unsigned lead, unsigned trail, unsigned char *high_out,
                                       unsigned char *low_out);

/* --- Searching --- */

/* The first byte equal to ch at or after start (which must lie within the text); *pos is its
 * offset, or the terminator's when not found. */
QL_API int strutl_find_char(const char *text, size_t start, int ch, size_t *pos);

/*
 * The first character at or after start that equals a character of set; *pos is its offset
 * (the terminator's when not found) and *which (NULL allowed) the byte offset of the matching
 * character within set.
 */
QL_API int strutl_find_char_from(const char *text, size_t start, const char *set, size_t *pos,
                                 size_t *which);

/* The first occurrence of sub that begins at or after start and, when limit is not 0, before
 * offset limit; when not found *pos is where the scan stopped (terminator or limit). */
QL_API int strutl_find_str_range(const char *text, size_t start, size_t limit, const char *sub,
                                 size_t *pos);
/* strutl_find_str_range without a limit. */
QL_API int strutl_find_str(const char *text, size_t start, const char *sub, size_t *pos);

/* The last byte equal to ch within the first len bytes of text; 0 when none or len is 0. */
QL_API int strutl_right_char(const char *text, size_t len, int ch, size_t *pos);

/*
 * The offset of the character that contains byte offset end (end -1: the last character),
 * walking from start; when the text ends first, its last character.  0 with *pos 0 when end is
 * before start or the text at start is empty.
 */
QL_API int strutl_find_last_char(const char *text, size_t start, ptrdiff_t end, size_t *pos);

/* 1 when the first byte of the last character of text equals ch; 0 for an empty text. */
QL_API int strutl_match_last_char(const char *text, int ch);

/*
 * The closing delimiter that balances the opening ones met after start: *pos is its offset.
 * A closing delimiter at depth 0 ends the search, so equal delimiters match at once.
 */
QL_API int strutl_find_end_delim(const char *text, size_t start, int opening, int closing,
                                 size_t *pos);

/* The last character of text that belongs to set, or NULL. */
QL_API char *strutl_strrpbrk(const char *text, const char *set);

/* Compares a and b character by character; *len (NULL allowed) is the byte length of their
 * common leading part.  0 only when both are equal, else 1. */
QL_API int strutl_match_prefix(const char *a, const char *b, size_t *len);

/* 0 when a and b are equal once white space at both ends is ignored and every inner run of
 * white space counts as one blank; else 1. */
QL_API int strutl_cmp_ignore_whitespace(const char *a, const char *b);

/* --- Copying and concatenating --- */

/* Copies text into buf of size bytes; 1 when cut (size 0 writes nothing and gives 1). */
QL_API int strutl_cpy_buf(char *buf, const char *text, size_t size);

/* Copies exactly n bytes of text (they need not end at its terminator) and terminates; when n is
 * not below size only size-1 bytes are kept and 1 is returned; size 0 gives 1. */
QL_API int strutl_ncpy_buf(char *buf, const char *text, size_t n, size_t size);

/*
 * Copies text up to the first character whose first byte is one of stops (or its end) into
 * buf of size bytes; 1 when the buffer filled first.  *stop_out (NULL allowed) points at the
 * stop character, the terminator or the first byte not copied.
 */
QL_API int strutl_ccpy_buf(char *buf, const char *text, size_t size, const char *stops,
                           const char **stop_out);

/*
 * Joins count texts (const char *) into buf of size bytes (size at least 1).  When the first
 * text is buf itself its contents are kept and the others appended.  A count of 0 or less
 * leaves buf empty.  1 when cut.
 */
QL_API int strutl_concat(char *buf, size_t size, int count, ...);

/* count texts joined into a new heap text (stg_free); NULL for more than 32 texts or no memory. */
QL_API char *strutl_concat_heap(int count, ...);

/* The same in area; the text lives until the area is emptied or deleted. */
QL_API char *strutl_concat_area(stg_area_t area, int count, ...);

/* Bounded formatting, always terminated; the text's length, or -1 when it needed size bytes or
 * more (it is then cut to size-1 bytes). */
QL_API int strutl_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
QL_API int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

/* Copies exactly n bytes and terminates; unbounded.  Returns buf. */
QL_API char *strutl_ncpy(char *buf, const char *text, size_t n);

/* Copies n bytes as strncpy does (NUL padding, no terminator) to *bufp and advances *bufp by n;
 * returns the buffer as it was. */
QL_API char *strutl_cpy_and_advance(char **bufp, const char *text, size_t n);

/* Writes text directly in front of offset front of buf and returns the new front; a negative
 * result (nothing written) when it does not fit.  No terminator is touched. */
QL_API ptrdiff_t strutl_prepend(char *buf, ptrdiff_t front, const char *text);

/* --- Editing in place --- */

/*
 * Skips leading blanks and tabs; with trim cuts the trailing run; with compact moves the
 * result to the start of the buffer.  Returns the start of the stripped text (text itself when
 * compacted).
 */
QL_API char *strutl_strip_whitespace(char *text, int compact, int trim);

/* Moves the tail of text from pos (with its terminator) by shift bytes, right when positive. */
QL_API void strutl_slide_tail(char *text, size_t pos, ptrdiff_t shift);

/* Replaces old_len bytes at pos by new_text in text of size bytes; when the result would not
 * fit prints "Supplied buffer too small.\n" and returns 1 with text unchanged. */
QL_API int strutl_replace_substr(char *text, size_t pos, size_t size, size_t old_len,
                                 const char *new_text);

/* Replaces the first occurrence of old_text; 1 when replaced, 0 when absent or no room. */
QL_API int strutl_find_replace_substr(char *text, size_t size, const char *old_text,
                                      const char *new_text);

/*
 * Replaces every character of seps by new_sep.  While no character differs from new_sep
 * nothing is copied and *changed is 0; at the first that does, a text that is not buf itself
 * is copied into buf (1 when it does not fit) and buf is edited from then on; *changed is 1.
 */
QL_API int strutl_xlate_pname_sep(const char *text, const char *seps, int new_sep, char *buf,
                                  size_t size, int *changed);

/* Copies text into buf replacing each character of set by the replacement of the same index;
 * returns the bytes written; unbounded. */
QL_API size_t strutl_xlate_chars_to_strings(char *buf, const char *text, const char *set,
                                            const char *const *replacements);

/* --- Lists of texts (list values are texts) --- */

struct list_hdr;

/* Prints each text of list followed by a newline, then an empty line, on standard output. */
QL_API void strutl_list_print(struct list_hdr *list);
/* The same on standard error, without prefixes. */
QL_API void strutl_list_trace_print(struct list_hdr *list);
/* 1 when a text of list equals text, else 0. */
QL_API int strutl_str_in_list(struct list_hdr *list, const char *text);

/* --- Flag tables, tokens and names --- */

/*
 * The names of the flags' bits, by table order, separated by sep (a blank when NULL or empty);
 * bits no row names add " UNKNOWN(0x%x)".  The text lives in a static 1024-byte buffer (cut to
 * fit) until the next call.
 */
QL_API const char *strutl_flags_to_str(uint32_t flags, const char *sep,
                                       const strutl_flag_item_t *table, int count);

/*
 * The names of every row whose bits are all set in flags, as a growable heap array of heap
 * texts, then " UNKNOWN(0x%x)" for bits left over.  The caller releases both with
 * strutl_flags_str_list_free.  On failure *names_out is NULL and *count_out 0.
 */
QL_API void strutl_flags_to_str_list(uint32_t flags, const strutl_flag_item_t *table, int count,
                                     char ***names_out, int *count_out);
/* Frees an array of strutl_flags_to_str_list with its texts; NULL is ignored. */
QL_API void strutl_flags_str_list_free(char **names, int count);

/*
 * Parses sep-separated names (sep a single character, a blank when NULL or empty) into a flag
 * word, matching exactly when `exact`, else without regard to case.  An empty name ends the
 * parse.  An unknown name gives 0 with *bad_name pointing at it within text; otherwise
 * *bad_name is NULL.  At most 1022 bytes of text are looked at.
 */
QL_API uint32_t strutl_flags_from_str(const char *text, int exact, const char *sep,
                                      const strutl_flag_item_t *table, int count,
                                      const char **bad_name);

/* The next token of text (NULL continues the last scan), cut at a separator, which is
 * overwritten with a NUL; NULL when no token is left.  The scan position is process-wide. */
QL_API char *strutl_tokenize(char *text, const char *seps);

/* 1 when name (NULL allowed) is a valid name: printable, without white space, control
 * characters or 7-bit punctuation other than allowed (NULL allowed), and not beginning with a
 * character of forbidden_first (NULL allowed). */
QL_API int strutl_is_ok_name(const char *name, const char *forbidden_first, const char *allowed);

/*
 * Finds the next printf conversion directive at or after start: 1 with its text copied into
 * buf of size bytes (cut, terminated), *next the offset behind it and *kind a STRUTL_PD_* kind;
 * the star outs (NULL allowed) tell whether width and precision are "*".  0 with *next at the
 * end, or at the "%" of a malformed directive.
 */
QL_API int strutl_find_printf_directive(const char *text, size_t start, size_t size, char *buf,
                                        size_t *next, int *kind, int *width_is_star,
                                        int *precision_is_star);

QL_END_DECLS

#endif
