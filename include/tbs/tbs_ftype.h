/*
 * File typing: the rules of the magic files, each a list of element-type names and an
 * expression over a file's name, kind and first bytes, and the choice of the first rule that
 * holds for a file.
 *
 * Defaults for this header: pointer arguments are non-NULL; pathnames are Windows paths.
 * Threads: the rule set and the facts of a request are process-wide without a lock (one
 * thread).  The rule set is loaded on the first request and kept for the process; its names
 * and nodes live in its storage area.
 */
#ifndef TBS_TBS_FTYPE_H
#define TBS_TBS_FTYPE_H

#include <stdint.h>
#include <sys/stat.h>

#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* --- Rule trees --- */

/* Node kinds, equal to the grammar's token numbers. */
#define TBS_FT_NAME_TEST 259
#define TBS_FT_KIND_TEST 260
#define TBS_FT_MAGIC_TEST 261
#define TBS_FT_TOKEN_TEST 262
#define TBS_FT_COMMAND_TEST 263
#define TBS_FT_PRINTABLE_TEST 264
#define TBS_FT_OR 271
#define TBS_FT_AND 272
#define TBS_FT_NOT 273

/* The largest compiled name pattern, and the bytes of a file that contents tests see. */
#define TBS_FT_PATTERN_SIZE 513
#define TBS_FT_SAMPLE_SIZE 512
/* Type names kept for one rule. */
#define TBS_FT_MAX_NAMES 256

typedef struct tbs_ft_node {
  int kind;
  struct tbs_ft_node *left;  /* or, and: both operands; not: left */
  struct tbs_ft_node *right;
  /* Name test: the pattern; magic string test: the string; token test: the text; command
   * test: the command.  `length` is its length, or for a name test with wild-cards that of
   * the compiled form. */
  const char *text;
  int length;
  const char *compiled; /* name test: compiled pattern, NULL when it has no wild-cards */
  uint32_t mode_bits;   /* kind test: the file-type bits expected */
  uint32_t offset;      /* magic test */
  int size;             /* magic test: 0 string, 1 byte, 2 short, 4 long */
  uint32_t value;       /* magic test: in host byte order */
  int is_string;
} tbs_ft_node_t;

/* Node builders, called by the magic-file parser for the file being loaded; nodes live in
 * the storage area of the rule set being loaded.  A leaf builder returns NULL when the test
 * cannot be built (a bad pattern, a magic value beyond the sample); such a test is false. */
QL_API tbs_ft_node_t *ft_or_node(tbs_ft_node_t *left, tbs_ft_node_t *right);
QL_API tbs_ft_node_t *ft_and_node(tbs_ft_node_t *left, tbs_ft_node_t *right);
QL_API tbs_ft_node_t *ft_not_node(tbs_ft_node_t *operand);
QL_API tbs_ft_node_t *ft_name_leaf(const char *pattern);
/* The kind from the first letter of word: "c" character device, "d" directory, "b", "f",
 * "l" and "s" none, any other a regular file. */
QL_API tbs_ft_node_t *ft_type_leaf(const char *word);
/* size 1, 2 or 4 with `value` in the byte order that `big_endian` names, or with string not
 * NULL a string test; prints a warning when offset plus size passes the sample. */
QL_API tbs_ft_node_t *ft_magic_leaf(uint32_t offset, int size, int big_endian, uint32_t value,
                                    const char *string);
QL_API tbs_ft_node_t *ft_token_leaf(const char *text);
QL_API tbs_ft_node_t *ft_filecmd_leaf(const char *command);
QL_API tbs_ft_node_t *ft_printable(void);
/* Collects a type name of the rule being read (names after the 256th are ignored). */
QL_API void ft_type_name(const char *name);
/* Appends a rule of the names collected so far and expr to the rule set; a new rule's names
 * are collected afresh. */
QL_API void ft_reg_def(tbs_ft_node_t *expr);

/* --- File typing --- */

/* Test classes of a request. */
#define TBS_FT_CLASS_NAME 1
#define TBS_FT_CLASS_STATUS 2
#define TBS_FT_CLASS_CONTENTS 4
#define TBS_FT_CLASS_ALL 15

/* The status argument's value for a status that is not available. */
#define TBS_FT_NO_STAT ((const struct stat *)-1)
/* The descriptor argument when there is none. */
#define TBS_FT_NO_FD (-2)

/*
 * The type names of the first rule that holds for the file: its pathname, the caller's open
 * descriptor (TBS_FT_NO_FD: none; it is put back where it was) and status (NULL: read when
 * needed; TBS_FT_NO_STAT: not available).  On success *names is the rule's NULL-terminated
 * array, owned by the rule set.  Returns 0, or -1 when no rule holds or the rules cannot be
 * loaded.
 */
QL_API int tbs_file_type(const char *pathname, int fd, const struct stat *st,
                         const char ***names);
/* As tbs_file_type with only the classes of `classes` (TBS_FT_CLASS_*) enabled. */
QL_API int tbs_file_type_opt(const char *pathname, int fd, const struct stat *st, int classes,
                             const char ***names);
/* As tbs_file_type_opt; a link status of TBS_FT_NO_STAT makes kind tests unknown. */
QL_API int tbs_file_type_opt_2stat(const char *pathname, int fd, const struct stat *st,
                                   const struct stat *link_st, int classes,
                                   const char ***names);
/* As tbs_file_type_opt judged by the rules of one magic file alone, loaded into `area` (NULL:
 * a new area of the process's); the process's rule set stays as it was.  *names then lives
 * in that area. */
QL_API int tbs_file_type_opt_magic(const char *pathname, int fd, const struct stat *st,
                                   int classes, const char *magic_file, stg_area_t area,
                                   const char ***names);
/* The search path of the loaded rule set (module-owned), loading it when needed; NULL when it
 * cannot be loaded. */
QL_API const char *tbs_file_type_path(void);

QL_END_DECLS

#endif
