/*
 * Wild-card patterns: compiled once into a byte form, then matched against names or path names,
 * and expanded against the file system (globbing) for command-line words.
 *
 * Pattern syntax: "*" any sequence of characters (in path mode not crossing a separator); "?"
 * any one character; "[...]" one character of a class of single characters and ranges a-z (no
 * negation; "*" and "?" are plain items there); "^" takes the next character literally (a final
 * "^" is a literal caret; an escaped "-" in a class still forms a range); "..." at the start or
 * behind a separator, and followed by the end or a separator, stands for zero or more directory
 * levels.  "\" and "/" are both separators.  Multibyte characters are taken whole.
 *
 * Compiled form: a terminated byte string; 0x01 0x01 a literal 0x01 byte, 0x01 0x02 "*", 0x01
 * 0x03 "?", 0x01 0x04 the start of a class whose items follow as plain characters up to a
 * single 0x01, 0x01 0x05 "..."; every other byte is literal.
 *
 * Threads: any; no state.
 */
#ifndef KS_WILD_H
#define KS_WILD_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* Codes. */
#define WILD_SYNTAX_ERROR (-1)   /* "[" or the byte 0x01 in a class, "]" outside one, an open class */
#define WILD_TOO_LONG (-3)       /* compiled form, path or directory beyond its limit */
#define WILD_NO_HOME (-4)        /* the home directory of a "~" word is not known */
#define WILD_UNREADABLE_DIR (-5) /* the starting directory cannot be read */
#define WILD_NO_MATCH (-6)       /* a word with wild-cards matched nothing */

/* Limits of globbing. */
#define WILD_GLOB_PATH_MAX 1024   /* bytes of a path, with its terminator */
#define WILD_GLOB_DIR_MAX 4095    /* matching entries of one directory */

/*
 * Compiles pattern into compiled (size bytes, of which 4 stay in reserve).  Returns the length
 * of the compiled form with its terminator, WILD_SYNTAX_ERROR or WILD_TOO_LONG.  *has_wild
 * (NULL allowed) tells whether the pattern holds "*", "?", a class or "...".
 */
QL_API int wild_compile_pattern(const char *pattern, int size, char *compiled, int *has_wild);
/* 1 when text matches the compiled pattern, else 0.  Path mode: separators match either
 * separator, runs of them count as one, "*" stays within one component, trailing separators
 * of either side are ignored. */
QL_API int wild_match(const char *compiled, const char *text, int path_mode);
/* 1 when the compiled pattern is a lone "*", else 0. */
QL_API int wild_is_any_pat(const char *compiled);
/* 1 when text holds "[", "?", "*", "~" or "...", else 0 (also for NULL). */
QL_API int wild_contains_wildcard_symbols(const char *text);

/*
 * Globbing: words (blank-separated) are expanded in turn against the file system and the
 * results joined by single blanks into *result, a heap text (stg_free) that is never NULL on
 * success.  A word in quotes is passed through unchanged, quotes kept; a word without wild-cards
 * is passed through without looking it up; "~" and "~user" begin with that user's home
 * directory.  Matches are sorted by bytes; one holding white space is put in double quotes,
 * and a double quote in a match gets a backslash before it.  Relative words expand from
 * directory; absolute ones from root when it is not empty, else from their own root.
 * 0 or a negative code, with *result NULL.
 */
QL_API int wild_glob(const char *words, const char *directory, char **result);
/* The whole text is one word. */
QL_API int wild_glob_single(const char *word, const char *directory, char **result);
/* The general form: split 1 separates words at blanks, tabs and newlines; 0 takes one word. */
QL_API int wild_glob_ext(const char *words, const char *directory, const char *root, int split,
                         char **result);

QL_END_DECLS

#endif
