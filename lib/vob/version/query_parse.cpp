// The parser of the query language: a shift-reduce parser over an explicit stack, with the
// grammar
//   query     : expr | "{" expr "}"
//   expr      : expr "||" expr | expr "&&" expr | "!" expr | "(" expr ")" | attr_expr
//             | TEXT "(" arg_list ")"
//   attr_expr : attr_name (== | != | < | <= | > | >=) value
//   attr_name : TEXT | NUMBER
//   arg_list  : arg | arg_list "," arg
//   value     : DQSTRING | NUMBER | TEXT
//   arg       : value | ARROW | == | != | < | <= | > | >=
// where "!" binds tightest and "&&" tighter than "||", both to the left.  It reads a token only
// where the next step depends on it, and reduces everything else at once, so that it stops at
// the first token that no query can continue with (the "near character" of the report) and
// reduces a call before reading past its ")".  The stack holds 500 entries at first, grows by
// half again when full and stops at 10000: a deeper query is a syntax error, never a recursion
// on the C stack.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "query_priv.h"

int query_yydebug = 0;

namespace {

using vob::query::g_current;
using vob::query::g_yylval;

// Symbols of the stack besides the tokens: nonterminals, and the parentheses and words whose
// role differs by where they stand.
enum : int {
  kExpr = 300,
  kQueryParseQuery,       // a braced query, complete
  kAttrName,
  kArgList,
  kCallName,    // TEXT in front of a call's "("
  kCallParen,   // a call's "("
};

struct QueryParseEntry {
  int sym;
  void *value;
};

constexpr size_t kInitialDepth = 500;
constexpr size_t kQueryParseMaxDepth = 10000;

// The stack, kept for the life of the process; its depth counts the parser's initial state.
std::vector<QueryParseEntry> g_stack;
size_t g_capacity = 0;

bool is_comparison(int token) { return token >= QUERY_TOK_EQ && token <= QUERY_TOK_GE; }
bool is_value(int token) {
  return token == QUERY_TOK_DQSTRING || token == QUERY_TOK_NUMBER || token == QUERY_TOK_TEXT;
}

int32_t comparison_op(int token) {
  switch (token) {
    case QUERY_TOK_EQ: return QUERY_OP_EQ;
    case QUERY_TOK_NE: return QUERY_OP_NE;
    case QUERY_TOK_LT: return QUERY_OP_LT;
    case QUERY_TOK_LE: return QUERY_OP_LE;
    case QUERY_TOK_GT: return QUERY_OP_GT;
    default: return QUERY_OP_GE;
  }
}

const char *token_name(int token) {
  static const char *const kNames[] = {"COMMA", "LBRACE", "RBRACE", "LPAREN", "RPAREN", "OR",
                                       "AND", "EQ", "NE", "LT", "LE", "GT", "GE", "NOT",
                                       "DQSTRING", "NUMBER", "TEXT", "ARROW"};
  if (token == 0) return "end of input";
  if (token >= QUERY_TOK_COMMA && token <= QUERY_TOK_ARROW) return kNames[token - QUERY_TOK_COMMA];
  return "?";
}

void debug(const char *what, const char *detail) {
  if (query_yydebug != 0) fprintf(stdout, "query_yydebug: %s %s\n", what, detail);
}

class Parser {
 public:
  int run();

 private:
  // The lookahead, read only when a step needs it.
  int peek() {
    if (!have_) {
      token_ = query_yylex();
      value_ = g_yylval;
      have_ = true;
      debug("reading token", token_name(token_));
    }
    return token_;
  }
  void consume() { have_ = false; }
  bool push(int sym, void *value) {
    if (g_stack.size() + 1 >= g_capacity) {
      if (g_capacity >= kQueryParseMaxDepth) return false;
      size_t next = g_capacity + g_capacity / 2;
      if (next > kQueryParseMaxDepth) next = kQueryParseMaxDepth;
      try {
        g_stack.reserve(next);
      } catch (const std::bad_alloc &) {
        return false;
      }
      g_capacity = next;
    }
    g_stack.push_back({sym, value});
    return true;
  }
  // Shifts the lookahead.
  bool shift(int sym) {
    debug("shifting", token_name(token_));
    const bool ok = push(sym, value_);
    consume();
    return ok;
  }
  QueryParseEntry pop() {
    const QueryParseEntry e = g_stack.back();
    g_stack.pop_back();
    return e;
  }
  int top(size_t below = 0) const {
    return g_stack.size() > below ? g_stack[g_stack.size() - 1 - below].sym : 0;
  }
  // Replaces the top `n` entries by the nonterminal `sym`.
  void reduce(size_t n, int sym, void *value, const char *rule) {
    debug("reducing by", rule);
    g_stack.resize(g_stack.size() - n);
    g_stack.push_back({sym, value});
  }
  // The step at the top of the stack: 1 go on, 0 accepted, -1 syntax error, -2 rejected
  // without a further report (a builder has printed why), -3 stack exhausted.
  int step();

  int token_ = 0;
  void *value_ = nullptr;
  bool have_ = false;
  query_node *root_ = nullptr;
};

int Parser::step() {
  switch (top()) {
    case 0:                                  // the start
      if (peek() == QUERY_TOK_LBRACE) return shift(QUERY_TOK_LBRACE) ? 1 : -3;
      [[fallthrough]];
    case QUERY_TOK_LBRACE:
    case QUERY_TOK_NOT:
    case QUERY_TOK_LPAREN:
    case QUERY_TOK_OR:
    case QUERY_TOK_AND:                      // an expression begins
      switch (peek()) {
        case QUERY_TOK_NOT: return shift(QUERY_TOK_NOT) ? 1 : -3;
        case QUERY_TOK_LPAREN: return shift(QUERY_TOK_LPAREN) ? 1 : -3;
        case QUERY_TOK_TEXT: return shift(QUERY_TOK_TEXT) ? 1 : -3;
        case QUERY_TOK_NUMBER:
          if (!shift(QUERY_TOK_NUMBER)) return -3;
          reduce(1, kAttrName, g_stack.back().value, "attr_name: NUMBER");
          return 1;
        default: return -1;
      }
    case QUERY_TOK_TEXT:                     // a call's name or an attribute's
      if (peek() == QUERY_TOK_LPAREN) {
        g_stack.back().sym = kCallName;
        return shift(kCallParen) ? 1 : -3;
      }
      if (!is_comparison(token_)) return -1;
      reduce(1, kAttrName, g_stack.back().value, "attr_name: TEXT");
      return 1;
    case kAttrName:
      if (!is_comparison(peek())) return -1;
      return shift(token_) ? 1 : -3;
    case QUERY_TOK_EQ:
    case QUERY_TOK_NE:
    case QUERY_TOK_LT:
    case QUERY_TOK_LE:
    case QUERY_TOK_GT:
    case QUERY_TOK_GE: {                     // attr_name comparison . value
      if (!is_value(peek())) return -1;
      if (!shift(token_)) return -3;
      const QueryParseEntry value = pop();
      const QueryParseEntry cmp = pop();
      const QueryParseEntry name = g_stack.back();
      query_node *node = query_build_node(comparison_op(cmp.sym), name.value, value.value);
      if (node == nullptr) return -2;
      reduce(1, kExpr, node, "attr_expr");
      return 1;
    }
    case kCallParen:
    case QUERY_TOK_COMMA: {                  // an argument
      const int t = peek();
      if (!is_value(t) && !is_comparison(t) && t != QUERY_TOK_ARROW) return -1;
      if (!shift(t)) return -3;
      const QueryParseEntry arg = pop();
      if (top() == kCallParen) {
        list_hdr_t *list = query_build_add_to_list(nullptr, static_cast<const char *>(arg.value));
        if (list == nullptr) return -2;
        if (!push(kArgList, list)) return -3;
        debug("reducing by", "arg_list: arg");
      } else {
        pop();  // the comma
        auto *list = static_cast<list_hdr_t *>(g_stack.back().value);
        if (query_build_add_to_list(list, static_cast<const char *>(arg.value)) == nullptr)
          return -2;
        debug("reducing by", "arg_list: arg_list COMMA arg");
      }
      return 1;
    }
    case kArgList:
      if (peek() == QUERY_TOK_COMMA) return shift(QUERY_TOK_COMMA) ? 1 : -3;
      if (token_ != QUERY_TOK_RPAREN) return -1;
      if (!shift(QUERY_TOK_RPAREN)) return -3;
      {
        pop();
        auto *list = static_cast<list_hdr_t *>(pop().value);
        pop();
        const char *name = static_cast<const char *>(g_stack.back().value);
        query_node *node = query_build_func_node(name, list);
        if (node == nullptr) return -2;
        reduce(1, kExpr, node, "expr: TEXT LPAREN arg_list RPAREN");
      }
      return 1;
    case kExpr: {
      const int below = top(1);
      if (below == QUERY_TOK_NOT) {
        const QueryParseEntry operand = pop();
        query_node *node = query_build_node(QUERY_OP_NOT, operand.value, nullptr);
        if (node == nullptr) return -2;
        reduce(1, kExpr, node, "expr: NOT expr");
        return 1;
      }
      if (below == QUERY_TOK_AND || (below == QUERY_TOK_OR && peek() != QUERY_TOK_AND)) {
        const QueryParseEntry right = pop();
        pop();
        const QueryParseEntry left = g_stack.back();
        query_node *node = query_build_node(below == QUERY_TOK_AND ? QUERY_OP_AND : QUERY_OP_OR,
                                            left.value, right.value);
        if (node == nullptr) return -2;
        reduce(1, kExpr, node,
               below == QUERY_TOK_AND ? "expr: expr AND expr" : "expr: expr OR expr");
        return 1;
      }
      const int t = peek();
      if (t == QUERY_TOK_OR || t == QUERY_TOK_AND) return shift(t) ? 1 : -3;
      if (below == QUERY_TOK_LPAREN || below == QUERY_TOK_LBRACE) {
        // "(" expr ")" is the inner expression; "{" expr "}" the whole query.
        const bool paren = below == QUERY_TOK_LPAREN;
        if (t != (paren ? QUERY_TOK_RPAREN : QUERY_TOK_RBRACE)) return -1;
        if (!shift(t)) return -3;
        pop();
        const QueryParseEntry inner = pop();
        reduce(1, paren ? kExpr : kQueryParseQuery, inner.value,
               paren ? "expr: LPAREN expr RPAREN" : "query: LBRACE expr RBRACE");
        return 1;
      }
      if (below != 0 || t != 0) return -1;
      root_ = static_cast<query_node *>(g_stack.back().value);
      return 0;
    }
    case kQueryParseQuery:
      if (peek() != 0) return -1;
      root_ = static_cast<query_node *>(g_stack.back().value);
      return 0;
    default:
      return -1;
  }
}

int Parser::run() {
  g_stack.clear();
  if (g_capacity == 0) {
    try {
      g_stack.reserve(kInitialDepth);
      g_capacity = kInitialDepth;
    } catch (const std::bad_alloc &) {
      query_yyerror("memory exhausted");
      return 1;
    }
  }
  for (;;) {
    const int r = step();
    if (r == 1) continue;
    g_stack.clear();
    if (r == 0) {
      debug("accepted", "");
      if (g_current != nullptr) g_current->root = root_;
      return 0;
    }
    if (r == -1) query_yyerror("syntax error");
    if (r == -3) query_yyerror("memory exhausted");
    debug("rejected", "");
    return 1;
  }
}

}  // namespace

extern "C" {

int query_yyparse(void) {
  const char *level = getenv("YYDEBUG");
  if (level != nullptr && isdigit(static_cast<unsigned char>(level[0])) != 0)
    query_yydebug = level[0] - '0';
  Parser parser;
  return parser.run();
}

void query_yyerror(const char *) {
  if (g_current == nullptr) return;
  if (g_current->error == 0)
    imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgSyntax,
               g_current->tok_start + 1);
  g_current->error = 1;
}

}  // extern "C"
