/*
 * Path-name text: absolute and relative names, "." and ".." components, suffixes and
 * separators, without the file system; the lookup of a file along a ';'-separated search list
 * (with extensions, with wild-card patterns, and for programs with the executable extensions);
 * and pattern lists that tell whether a path name falls under one of a set of literal or "%"
 * patterns.
 *
 * Defaults for this header: "\" and "/" are both separators, and names built here use "\";
 * multibyte characters are taken whole.  A result that does not fit its buffer fails with
 * ENAMETOOLONG and the call's failure value; nothing is printed.  Access modes are those of
 * unix_nt_access (0 existence, 2 write, 4 read, 6 both); FILEUTL_ACCESS_ANY tests nothing.
 * Threads: any; no state.
 */
#ifndef KS_FILEUTL_TEXT_H
#define KS_FILEUTL_TEXT_H

#include <stddef.h>

#include "ks/list.h"
#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define FILEUTL_ACCESS_ANY (-8)    /* no access test */
#define FILEUTL_PATTERN_SIZE 512   /* the compiled form of a search pattern */

/* --- Path-name text --- */

/* path made absolute against base (copied when already absolute): "." and empty components
 * skipped, ".." never above the root.  Returns out, or NULL when it does not fit or a ".."
 * finds no separator to cut at. */
QL_API char *fileutl_make_abs_pn(char *out, size_t size, const char *path, const char *base);
/*
 * path relative to base: the rest when path lies under base (components compared byte for
 * byte, runs of separators as one), "." for path equal to base when dot_for_same is set, or a
 * chain of at most max_up ".." components; else the plain path.  With slashes set the
 * separators become "/" and trailing ones are dropped.  Returns out.
 */
QL_API char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                                 int dot_for_same, int slashes, int max_up);
/* in without "." components and with ".." components folded into their parents (where a
 * parent is there to fold); an empty result is "\".  Returns out, or NULL when it does not
 * fit. */
QL_API char *fileutl_remove_embedded_dots(const char *in, char *out, size_t size);
/* The index of the first of `count` names that equals path or is a parent of it, or -1. */
QL_API int fileutl_pname_scoped_by_list(const char *const *list, int count, const char *path);
/* The last component's suffix from its last "." (dot included) and the text before it;
 * trailing separators belong to neither.  0, or 1 with ENAMETOOLONG. */
QL_API int fileutl_strip_suffix(const char *path, size_t base_size, char *base,
                                size_t suffix_size, char *suffix);
/* The first separator of text, or NULL. */
QL_API char *fileutl_find_pname_sep_left(const char *text);
/* The last character of text when it is a separator, else NULL. */
QL_API char *fileutl_match_trailing_sep(const char *text);
/* 1 when the first `length` bytes of text (-1: all of it) end in a separator and ".", else 0. */
QL_API int fileutl_ends_with_slash_dot(const char *text, int length);
/* Cuts the final run of backslashes in place unless the path is a root; slashes stay. */
QL_API void fileutl_strip_pname_sep(char *path);

/* --- Search lists ---
 * Results: 0 found (the name in out), 1 it does not fit (ENAMETOOLONG), 2 not found. */

/* path, else path followed by each of the ';'-separated extensions in turn, whichever passes
 * the access test first. */
QL_API int fileutl_resolve_pathname_by_ext(const char *path, int access_mode,
                                           const char *extensions, size_t size, char *out);
/* name in each directory of the search list from entry `start` on, with the extensions;
 * *index is the position of the directory that held it. */
QL_API int fileutl_resolve_pathname_index_with_ext(const char *search_list, const char *name,
                                                   int start, int access_mode,
                                                   const char *extensions, size_t size,
                                                   char *out, int *index);
QL_API int fileutl_resolve_pathname(const char *search_list, const char *name, int access_mode,
                                    size_t size, char *out);
QL_API int fileutl_resolve_pathname_index(const char *search_list, const char *name, int start,
                                          int access_mode, size_t size, char *out, int *index);
/*
 * The entries matching a wild-card pattern in the first directory of the search list (from
 * `start` on) that has any; a list entry that is a regular file stands for itself.  0 with
 * *names a NULL-terminated array of "<directory>\<name>" texts in `area` (sorted by the
 * locale's collation when `sorted` is set) and *index the directory's position; 1 on failure
 * (EINVAL for a bad pattern); 2 when nothing matched.
 */
QL_API int fileutl_resolve_pattern_index(const char *search_list, const char *pattern,
                                         int start, int access_mode, stg_area_t area,
                                         int sorted, char ***names, int *index);
/* Frees a result of fileutl_resolve_pattern_index made on the plain heap. */
QL_API void fileutl_resolve_pattern_free(char **names);
/*
 * The full name of a program: a leaf without "." tried with ".com", ".exe", ".bat" and
 * ".cmd" in turn, in its own directory or, without one, along the system's search path (each
 * entry of PATH in its Windows form); a leaf with "." looked up as given along the search path
 * when it has no directory.  0 with the name in out; 1 (*not_found 1) with the program text
 * in out.
 */
QL_API int fileutl_expand_prog_pn(const char *program, int *not_found, char *out, size_t size);

/* --- Pattern lists ---
 * A list of pattern texts (the elements' values): a literal tail of a path name, or a prefix
 * and a suffix joined by one "%". */

/* 1 when a pattern of the list matches the last components of name (as many as the pattern
 * has); *cursor the first matching cell, *exact 1 for a literal pattern.  Else 0. */
QL_API int fileutl_patt_list_matched_cell(list_hdr_t *list, const char *name,
                                          list_elem_t **cursor, int *exact);
QL_API int fileutl_patt_list_match(list_hdr_t *list, const char *name, int *exact);

QL_END_DECLS

#endif
