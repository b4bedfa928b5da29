// The query module's parse side: the operator table, parsing and freeing a query, the tree
// builders that the parser calls, the tree dump, the sorted listing of the operators, and the
// splitting of a pathname before its last component.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "query_priv.h"

// The row number is the operator code kept in query_node::op, so rows cannot be reordered freely.
// Row 0 is a placeholder, which lets 0 mean "no such operator". The numbers are the least and
// greatest argument count and a flag telling that the arguments are themselves queries: hltype
// takes one or two texts, while && takes two nodes.
extern "C" const query_op_def query_op_table[QUERY_OP_COUNT] = {
    {"", 0, 0, 0, ""},
    {"eltype", 1, 1, 0, "eltype (elem-type-name)"},
    {"pool", 1, 1, 0, "pool (pool-name)"},
    {"needs_merge", 2, 2, 0, "needs_merge (from-branch-pname, to-branch-pname)"},
    {"trtype", 1, 1, 0, "trtype (trigger-type-name)"},
    {"brtype", 1, 1, 0, "brtype (branch-type-name)"},
    {"version", 1, 1, 0, "version (idstr)"},
    {"lbtype", 1, 1, 0, "lbtype (label-type-name)"},
    {"lbtype_sub", 1, 1, 0, "lbtype_sub (label-type-name)"},
    {"created_since", 1, 1, 0, "created_since (date-time)"},
    {"attype_sub", 1, 1, 0, "attype_sub (attr-type-name)"},
    {"attr_sub", 3, 3, 0, "attr_sub (attr-type-name, { == | != | < | <= | > | >= }, value)"},
    {"==", 2, 2, 0, "attr-type-name == value"},
    {"attype", 1, 1, 0, "attype (attr-type-name)"},
    {"created_by", 1, 1, 0, "created_by (login-name)"},
    {"!=", 2, 2, 0, "attr-type-name != value"},
    {"<", 2, 2, 0, "attr-type-name < value"},
    {"<=", 2, 2, 0, "attr-type-name <= value"},
    {">", 2, 2, 0, "attr-type-name > value"},
    {">=", 2, 2, 0, "attr-type-name >= value"},
    {"hltype", 1, 2, 0, "hltype (hlink-type-name[,->|<-])"},
    {"merge", 2, 2, 0, "merge (from-branch | from-version, to-branch | to-version)"},
    {"&&", 2, 2, 1, "query && query"},
    {"||", 2, 2, 1, "query || query"},
    {"!", 1, 1, 1, "! query"},
};

// Holds the index of the next row in the sorted order, not an operator code.
struct query_op_cursor_s {
  int position;
};

namespace {

using vob::query::g_current;
using vob::query::kQuery;

const imsg_msg_table_t *cmsg() { return _tbs_cmsg_tbs_msg_table_adr(); }

// The row of an operator name among rows 1 to 24, 0 when none.
int32_t lookup_op(const char *name) {
  for (int32_t op = 1; op < QUERY_OP_COUNT; ++op)
    if (strcmp(query_op_table[op].name, name) == 0) return op;
  return 0;
}

// Storage of the current query's area; a failure is reported as the parser reports it.
void *alloc(size_t n) {
  // Everything built during a parse comes from the query's area and is never freed singly;
  // deleting the area releases it all. Without a parse in progress there is no area, and the
  // request fails as if memory had run out.
  void *p = g_current != nullptr ? stg_alloc(g_current->area, n) : nullptr;
  if (p == nullptr) query_yyerror("memory exhausted");
  return p;
}

tbs_status_t buffer_small(int line) {
  tbs_log_int_error(kQuery.subsystem, cmsg(), vob::query::kCommonBufferSmall, kQuery.module, line,
                    nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// Copies n bytes of `from` and a NUL into the buffer; false when they do not fit (the copy is
// truncated).
bool copy_part(const char *from, size_t n, size_t size, char *to) {
  if (size == 0 || to == nullptr) return false;
  // The NUL needs a byte of its own: 3 bytes fit a buffer of 4, but a buffer of 3 keeps only 2 of
  // them and the result is false.
  const size_t kept = n < size ? n : size - 1;
  memcpy(to, from, kept);
  to[kept] = '\0';
  return kept == n;
}

}  // namespace

extern "C" {

// The number of arguments follows from whether second is null, not from the table: "!" gets one
// slot and "&&" gets two. When the second allocation fails, the node already made is left to the
// area.
query_node *query_build_node(int32_t op, void *first, void *second) {
  const int32_t slots = second != nullptr ? 2 : 1;
  auto *node = static_cast<query_node *>(alloc(sizeof(query_node)));
  if (node == nullptr) return nullptr;
  auto **args = static_cast<void **>(alloc(sizeof(void *) * static_cast<size_t>(slots)));
  if (args == nullptr) return nullptr;
  args[0] = first;
  if (slots == 2) args[1] = second;
  node->op = op;
  node->argc = slots;
  node->args = args;
  return node;
}

// Builds the node for an operator written as a name with an argument list, checking the count
// against the operator's row. Null means that a message has been issued; storage taken by then
// goes with the area.
query_node *query_build_func_node(const char *name, list_hdr_t *arg_list) {
  const int32_t op = lookup_op(name);
  if (op == 0) {
    imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgUnrecognized, name);
    return nullptr;
  }
  const query_op_def &def = query_op_table[op];
  auto *node = static_cast<query_node *>(alloc(sizeof(query_node)));
  if (node == nullptr) return nullptr;
  node->op = op;
  node->argc = 0;
  node->args = nullptr;
  if (def.max_args > 0) {
    // The array has room for the greatest count, not for the count given, so the loop can store
    // without resizing it.
    node->args = static_cast<void **>(alloc(sizeof(void *) * static_cast<size_t>(def.max_args)));
    if (node->args == nullptr) return nullptr;
  }
  void *text = nullptr;
  for (list_elem_t *e = list_next(arg_list, nullptr, &text); e != nullptr;
       e = list_next(arg_list, e, &text)) {
    // The test comes before the store, which keeps the write inside max_args slots: a second
    // argument to brtype is refused here.
    if (node->argc >= def.max_args) {
      imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgTooMany, def.name);
      return nullptr;
    }
    // The text pointer is stored without copying, so the text must live as long as the query.
    node->args[node->argc++] = text;
  }
  if (node->argc < def.min_args) {
    imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgNotEnough, def.name);
    return nullptr;
  }
  // Omitted optional arguments become null. With one argument to hltype, argc is 1 and args[1] is
  // null.
  for (int32_t i = node->argc; i < def.max_args; ++i) node->args[i] = nullptr;
  return node;
}

// The first argument arrives with a null list, and the list is then made in the query's area. The
// caller must carry the returned pointer on to the next call.
list_hdr_t *query_build_add_to_list(list_hdr_t *list, const char *text) {
  if (list == nullptr) {
    if (g_current == nullptr) return nullptr;
    list = list_create(g_current->area, 0);
  }
  list_append(list, const_cast<char *>(text));
  return list;
}

tbs_status_t query_parse(const char *text, query_t **query) {
  static constexpr const char kName[] = "query_parse";
  vob::trace_called(kQuery.subsystem, kName);
  if (text == nullptr || query == nullptr)
    return vob::objr::invalid(kQuery, kName, __LINE__, TBS_ST_ERROR);
  stg_area_t area = stg_create_area(1024);
  if (area == nullptr) return vob::objr::unexpected(kQuery, __LINE__);
  (void)stg_set_zero(area);
  // The query lives in its own area together with its text and nodes, so deleting that one area
  // releases the whole result.
  auto *q = static_cast<query_t *>(stg_alloc(area, sizeof(query_t)));
  char *expr = q != nullptr ? stg_area_strdup(area, text) : nullptr;
  if (expr == nullptr) {
    stg_delete_area(&area);
    return vob::objr::unexpected(kQuery, __LINE__);
  }
  *q = query_t{};
  q->area = area;
  q->expr = expr;
  // The tree builders find the area through this global, so it must be set before the parser runs,
  // and two parses must not overlap.
  g_current = q;
  vob::query::scan_reset();
  const int rejected = query_yyparse();
  // The globals are cleared before the outcome is examined, so that neither result leaves them
  // pointing into an area that may be deleted below.
  g_current = nullptr;
  vob::query::g_yylval = nullptr;
  // Both the parser's result and the error field must be clear. On rejection *query is left
  // untouched, and the message uses the caller's text, not the copy in the area.
  if (rejected != 0 || q->error != 0) {
    imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgInvalid, text);
    stg_delete_area(&area);
    return TBS_ST_ERROR;
  }
  *query = q;
  return 0;
}

tbs_status_t query_free(query_t **query) {
  static constexpr const char kName[] = "query_free";
  vob::trace_called(kQuery.subsystem, kName);
  if (query == nullptr || *query == nullptr)
    return vob::objr::invalid(kQuery, kName, __LINE__, TBS_ST_ERROR);
  // The area handle is copied out first because the query structure lies inside the area being
  // deleted.
  stg_area_t area = (*query)->area;
  *query = nullptr;
  stg_delete_area(&area);
  return 0;
}

// Scans once from the left, remembering the last separator and the start of its run. "a/b//c"
// gives run_start 3 and last_sep 4, hence prefix "a/b" and leaf "c". Without a separator the
// prefix is empty and the leaf is the whole name; after a trailing separator the leaf is empty.
tbs_status_t query_strip_query(const char *pname, size_t prefix_size, char *prefix,
                               size_t leaf_size, char *leaf) {
  if (pname == nullptr)
    return vob::objr::invalid(kQuery, "query_strip_query", __LINE__, TBS_ST_ERROR);
  const size_t length = strlen(pname);
  const bool multibyte = MB_CUR_MAX > 1;
  mbstate_t state{};
  bool quoted = false, after_sep = false;
  int depth = 0;
  size_t last_sep = 0, run_start = 0;
  bool found = false;
  // The byte length of the character at i: one for an undecodable byte.
  auto char_length = [&](size_t i) -> size_t {
    if (!multibyte) return 1;
    // In some encodings the second byte of a character can equal a backslash. Stepping by whole
    // characters, and testing for special ones only when n is 1, keeps such a byte from being
    // taken as a separator. After a failed decode the state is cleared so that the next byte
    // starts afresh.
    const size_t n = mbrtowc(nullptr, pname + i, length - i, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = mbstate_t{};
      return 1;
    }
    return n;
  };
  size_t i = 0;
  while (i < length) {
    const char c = pname[i];
    const size_t n = char_length(i);
    if (n == 1 && c == '^') {
      // The escaped character counts as an ordinary one.
      i += 1;
      // The whole next character is skipped, so the slash in "a^/b" does not split the name. The
      // bound covers a name that ends in "^".
      if (i < length) i += char_length(i);
      after_sep = false;
      continue;
    }
    if (n == 1 && (c == '/' || c == '\\')) {
      // Separators inside quotes or braces belong to the query: "dir/{brtype(a/b)}" splits after
      // "dir" only.
      if (!quoted && depth == 0) {
        last_sep = i;
        if (!after_sep) run_start = i;
        after_sep = true;
        found = true;
      }
      i += 1;
      continue;
    }
    if (n == 1 && c == '"') {
      quoted = !quoted;
    } else if (n == 1 && !quoted && c == '{') {
      ++depth;
    } else if (n == 1 && !quoted && c == '}') {
      --depth;
    }
    after_sep = false;
    i += n;
  }
  size_t prefix_length = 0;
  const char *leaf_text = pname;
  if (found) {
    // A run that starts at 0 is the root, and one separator is kept for it: "//x" gives prefix "/"
    // and leaf "x".
    prefix_length = run_start > 0 ? run_start : 1;
    leaf_text = pname + last_sep + 1;
  }
  if (!copy_part(pname, prefix_length, prefix_size, prefix)) {
    // The leaf is emptied so that the caller never reads an unset buffer after a prefix failure.
    // When only the leaf fails, the prefix is already complete.
    if (leaf != nullptr && leaf_size > 0) leaf[0] = '\0';
    return buffer_small(__LINE__);
  }
  if (!copy_part(leaf_text, strlen(leaf_text), leaf_size, leaf)) return buffer_small(__LINE__);
  return 0;
}

// The caller starts with a null cursor and repeats the call until the cursor is null again. The
// end also returns 0 and leaves name and usage unset, so the cursor, not the status, has to be
// tested. The 24 operators take 24 calls, and the 25th frees the cursor.
tbs_status_t query_next_op(query_op_cursor_t **cursor, const char **name, const char **usage) {
  static constexpr const char kName[] = "query_next_op";
  if (cursor == nullptr || name == nullptr || usage == nullptr)
    return vob::objr::invalid(kQuery, kName, __LINE__, TBS_ST_ERROR);
  // The rows sorted by name under the locale's collation, built by the first call.
  static const std::array<int32_t, QUERY_OP_COUNT - 1> order = [] {
    std::array<int32_t, QUERY_OP_COUNT - 1> rows{};
    for (int32_t op = 1; op < QUERY_OP_COUNT; ++op) rows[static_cast<size_t>(op - 1)] = op;
    std::sort(rows.begin(), rows.end(), [](int32_t a, int32_t b) {
      // The collation in force at the first call fixes the order for the rest of the run; a later
      // change of locale does not sort again.
      return strcoll(query_op_table[a].name, query_op_table[b].name) < 0;
    });
    return rows;
  }();
  if (*cursor == nullptr) {
    *cursor = static_cast<query_op_cursor_t *>(calloc(1, sizeof(query_op_cursor_t)));
    if (*cursor == nullptr) return vob::objr::unexpected(kQuery, __LINE__);
  }
  const size_t position = static_cast<size_t>((*cursor)->position);
  if (position >= order.size()) {
    free(*cursor);
    *cursor = nullptr;
    return 0;
  }
  *name = query_op_table[order[position]].name;
  *usage = query_op_table[order[position]].usage;
  ++(*cursor)->position;
  return 0;
}

void query_dump_node(const query_node *node, int depth, int recurse) {
  using namespace vob::query;
  if (node == nullptr || node->op <= 0 || node->op >= QUERY_OP_COUNT) return;
  char indent[65];
  // Indentation is depth + 1 blanks, held between 0 and 64 so that the NUL still fits in the 65
  // bytes: depth 0 gives 1 blank, depth 100 gives 64.
  const int blanks = depth + 1 < 0 ? 0 : std::min(depth + 1, 64);
  memset(indent, ' ', static_cast<size_t>(blanks));
  indent[blanks] = '\0';
  const query_op_def &def = query_op_table[node->op];
  imsg_print(IMSG_KIND_OK, cmsg(), kCommonText, indent);
  imsg_print(IMSG_KIND_OK, cmsg(), kCommonText, def.name);
  // Only operators with text arguments list them here, as in "brtype (main)". The loop stops at
  // argc, so the null slots padded by query_build_func_node are not printed.
  if (def.query_args == 0 && node->argc > 0) {
    imsg_print(IMSG_KIND_OK, cmsg(), kCommonSpace);
    imsg_print(IMSG_KIND_OK, cmsg(), kCommonOpenParen);
    for (int32_t i = 0; i < node->argc; ++i) {
      if (i > 0) imsg_print(IMSG_KIND_OK, cmsg(), kCommonCommaSpace);
      imsg_print(IMSG_KIND_OK, cmsg(), kCommonText, static_cast<const char *>(node->args[i]));
    }
    imsg_print(IMSG_KIND_OK, cmsg(), kCommonCloseParen);
  }
  imsg_print(IMSG_KIND_OK, cmsg(), kCommonNewline);
  // The flag decides how args may be read: as nodes for &&, || and !, as text for the others.
  // Operands go one level deeper, so those of a top-level && are indented by two blanks.
  if (recurse != 0 && def.query_args != 0)
    for (int32_t i = 0; i < node->argc; ++i)
      query_dump_node(static_cast<const query_node *>(node->args[i]), depth + 1, recurse);
}

}  // extern "C"
