/*
 * Queries over one element's versions: the query language (its scanner, parser and parse
 * tree), the operator table and its sorted listing, evaluating a parsed query on an element,
 * and splitting a pathname before its last component (which may be a query in braces holding
 * separators).  The module traces under "vob/query"; its message table is
 * _query_vob_msg_table_adr.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread; one parse
 * at a time in a process (the scanner and the parser keep the parse in progress in
 * process-wide state).
 */
#ifndef VOB_VERSION_QUERY_H
#define VOB_VERSION_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- The language --- */

/* Token numbers of the scanner; 0 is the end of the input. */
enum {
  QUERY_TOK_COMMA = 257,
  QUERY_TOK_LBRACE = 258,
  QUERY_TOK_RBRACE = 259,
  QUERY_TOK_LPAREN = 260,
  QUERY_TOK_RPAREN = 261,
  QUERY_TOK_OR = 262,
  QUERY_TOK_AND = 263,
  QUERY_TOK_EQ = 264,
  QUERY_TOK_NE = 265,
  QUERY_TOK_LT = 266,
  QUERY_TOK_LE = 267,
  QUERY_TOK_GT = 268,
  QUERY_TOK_GE = 269,
  QUERY_TOK_NOT = 270,
  QUERY_TOK_DQSTRING = 271,
  QUERY_TOK_NUMBER = 272,
  QUERY_TOK_TEXT = 273,
  QUERY_TOK_ARROW = 274
};

/* Operator numbers: the rows of query_op_table. */
enum {
  QUERY_OP_ELTYPE = 1,
  QUERY_OP_POOL = 2,
  QUERY_OP_NEEDS_MERGE = 3,
  QUERY_OP_TRTYPE = 4,
  QUERY_OP_BRTYPE = 5,
  QUERY_OP_VERSION = 6,
  QUERY_OP_LBTYPE = 7,
  QUERY_OP_LBTYPE_SUB = 8,
  QUERY_OP_CREATED_SINCE = 9,
  QUERY_OP_ATTYPE_SUB = 10,
  QUERY_OP_ATTR_SUB = 11,
  QUERY_OP_EQ = 12,
  QUERY_OP_ATTYPE = 13,
  QUERY_OP_CREATED_BY = 14,
  QUERY_OP_NE = 15,
  QUERY_OP_LT = 16,
  QUERY_OP_LE = 17,
  QUERY_OP_GT = 18,
  QUERY_OP_GE = 19,
  QUERY_OP_HLTYPE = 20,
  QUERY_OP_MERGE = 21,
  QUERY_OP_AND = 22,
  QUERY_OP_OR = 23,
  QUERY_OP_NOT = 24,
  QUERY_OP_COUNT = 25 /* rows, the empty row 0 included */
};

/* One row of the operator table.  query_args: the arguments are sub-queries (the
 * connectives), else token texts. */
typedef struct query_op_def_s {
  const char *name;
  int32_t min_args;
  int32_t max_args;
  int32_t query_args;
  const char *usage;
} query_op_def;

/* The operator table: row 0 is empty and never a valid operator. */
QL_API extern const query_op_def query_op_table[QUERY_OP_COUNT];

/* A node of a parse tree, in its query's area.  args holds sub-nodes for the connectives and
 * NUL-terminated token texts for every other operator; a call's node has max_args slots, the
 * slots from argc on null. */
typedef struct query_node_s {
  int32_t op;
  int32_t argc;
  void **args;
} query_node;

/* A parsed query.  The record, the copy of the text, every node, list and token text live in
 * `area` until query_free.  expr_ix: the bytes of expr the scanner has consumed; tok_start:
 * where the token the scanner last returned begins; error: set by a syntax error or a storage
 * failure of the parse. */
typedef struct query_s {
  stg_area_t area;
  char *expr;
  int32_t expr_ix;
  int32_t tok_start;
  int32_t error;
  query_node *root;
} query_t;

/* Parses the text; *query is set only on success.  An invalid query prints its messages, then
 * "Invalid query: "%s"", and is TBS_ST_ERROR (1001). */
QL_API tbs_status_t query_parse(const char *text, query_t **query);
/* Deletes the query's area and clears *query; a NULL `query` is TBS_ST_ERROR after the
 * internal error. */
QL_API tbs_status_t query_free(query_t **query);
/* Splits `pname` before its last separator ("/" or "\") outside double quotes and braces ("^"
 * escapes the next character): the text before the last run of separators (at least its first
 * character) into `prefix`, the text after the last separator into `leaf`.  A part that does
 * not fit its buffer is TBS_ST_ENAMETOOLONG (1084), truncated, after the internal error. */
QL_API tbs_status_t query_strip_query(const char *pname, size_t prefix_size, char *prefix,
                                      size_t leaf_size, char *leaf);

/* The cursor of query_next_op. */
typedef struct query_op_cursor_s query_op_cursor_t;
/* The operators sorted by name under the locale's collation (the order is built once per
 * process): each call sets *name and *usage to the next row's static texts; the call after the
 * last row frees the cursor, clears *cursor and sets nothing.  *cursor starts NULL. */
QL_API tbs_status_t query_next_op(query_op_cursor_t **cursor, const char **name,
                                  const char **usage);

/* Tree builders of the parser, in the area of the query being parsed.  query_build_node: a
 * node of `op` whose args are first and second (argc 2 when second is not NULL, else 1).
 * query_build_func_node: the node of a call of `name` with the texts of `arg_list`, or NULL
 * after printing why.  query_build_add_to_list: appends `text` to `list` (a new list when
 * NULL) and returns the list.  Each answers NULL when storage fails. */
QL_API query_node *query_build_node(int32_t op, void *first, void *second);
QL_API query_node *query_build_func_node(const char *name, list_hdr_t *arg_list);
QL_API list_hdr_t *query_build_add_to_list(list_hdr_t *list, const char *text);

/* The parser and scanner of the query being parsed.  query_yyparse: 0 accepted, 1 rejected;
 * query_yylex: the next token number, 0 at the end of the input; query_yyerror: reports a
 * syntax error once per parse (the text is not shown).  query_yydebug: the debugging level,
 * taken from the first character of YYDEBUG at each parse when it is a digit. */
QL_API int query_yyparse(void);
QL_API int query_yylex(void);
QL_API void query_yyerror(const char *text);
QL_API extern int query_yydebug;

/* Prints the node (kind 0): indentation of depth + 1 blanks (at most 64), the operator's name
 * and its token arguments in parentheses; with `recurse`, the sub-queries one level deeper. */
QL_API void query_dump_node(const query_node *node, int depth, int recurse);

/* The query module's message table: catalogue "vob_lib", subsystem "vob/query", set 0, 7
 * texts; the record lives for the life of the process. */
QL_API const imsg_msg_table_t *_query_vob_msg_table_adr(void);

/* --- Evaluation --- */

/* The objects of kind `kind` (1 the element, 2 branches, 3 versions, 4 the one selected
 * version) of the element that the query selects within `obj` (0, a branch or a version), at
 * most `max` (-1: all); *objs (NULL when none) is allocated in `area`.  Nothing is returned on
 * failure. */
QL_API tbs_status_t query_eval(const query_t *query, vobh_t vobh, tbs_dbid_t element,
                               tbs_dbid_t obj, vob_query_kind_t kind, int32_t max,
                               stg_area_t area, tbs_dbid_t **objs, int32_t *count);

/* The context of one evaluation: the query, the element and the context branch or version,
 * the candidates (built on first use and shared with child contexts), the result set and the
 * read transaction with its restart record. */
typedef struct query_ctx_s query_ctx;

/* Evaluates one node on the context in generate mode (generate nonzero: adds the objects that
 * satisfy it) or filter mode (removes those that do not). */
QL_API tbs_status_t query_eval_node(query_ctx *ctx, const query_node *node, int generate);
/* The evaluators of the operators, each on the node's arguments in the mode asked.
 * query_eval_op_lbtype serves lbtype and lbtype_sub, query_eval_op_attr the attribute
 * operators; the comparisons ("==" and the others) are query_eval_op_eq to _ge. */
QL_API tbs_status_t query_eval_op_eltype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_pool(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_needs_merge_pred(query_ctx *ctx, const query_node *node,
                                                   int generate);
QL_API tbs_status_t query_eval_op_trtype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_brtype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_version(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_lbtype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_lbtype_sub(query_ctx *ctx, const query_node *node,
                                             int generate);
QL_API tbs_status_t query_eval_op_created_since(query_ctx *ctx, const query_node *node,
                                                int generate);
QL_API tbs_status_t query_eval_op_attr(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_attype_sub(query_ctx *ctx, const query_node *node,
                                             int generate);
QL_API tbs_status_t query_eval_op_attr_sub(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_attype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_eq(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_ne(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_lt(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_le(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_gt(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_ge(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_created_by(query_ctx *ctx, const query_node *node,
                                             int generate);
QL_API tbs_status_t query_eval_op_hltype(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_merge(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_and(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_or(query_ctx *ctx, const query_node *node, int generate);
QL_API tbs_status_t query_eval_op_not(query_ctx *ctx, const query_node *node, int generate);
/* The database test of needs_merge, in a read transaction of its own: *needs 1 when both
 * branch pathnames name distinct branches of the element and no merge from the first to the
 * second is recorded. */
QL_API tbs_status_t query_eval_op_needs_merge(query_ctx *ctx, const char *from, const char *to,
                                              int *needs);
/* Kind 4: leaves in the set only the one version selected (see query_eval). */
QL_API tbs_status_t query_select_one_ver(query_ctx *ctx);
/* Prints the context (kind 0): with `start`, the query and its tree and the context's fields
 * first; always the result set. */
QL_API void query_dump_ctx(const query_ctx *ctx, int start);

QL_END_DECLS

#endif
