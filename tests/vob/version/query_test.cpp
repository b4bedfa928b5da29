// The query language without a server: the scanner's tokens, the trees the parser builds, the
// rejected texts with their messages and positions, freeing, the splitting of a pathname
// before its last component, the sorted listing of the operators, the tree dump, the parser's
// debugging lines and the module's message table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "locale_guard.h"
#include "nt/ntregy.h"
#include "query_messages.h"
#include "query_priv.h"
#include "vob/version/query.h"

namespace {
namespace query_test {

using ::testing::HasSubstr;

using querytest::Messages;

// A tree as text: a call as name(args), a comparison as (name op value), a connective as
// (op left right) or (! operand).
std::string render(const query_node *n) {
  // A null node becomes the text "<null>", so a tree with no root shows up as a mismatch in the
  // comparison and the walk does not crash.
  if (n == nullptr) return "<null>";
  const query_op_def &def = query_op_table[n->op];
  // The slots in args are untyped, and query_args of the operator's table entry decides how to
  // read them: nonzero means nodes and the walk recurses, zero means strings. Casting before this
  // test would read a string as a node.
  if (def.query_args != 0) {
    std::string s = std::string("(") + def.name;
    // The loop runs to argc and not to the operator's maximum, because the slots past argc are
    // null in calls with optional arguments left out.
    for (int32_t i = 0; i < n->argc; ++i)
      s += " " + render(static_cast<const query_node *>(n->args[i]));
    return s + ")";
  }
  // EQ is tested apart from the range, which takes in whatever lies between NE and GE in the
  // enumeration. The range holds only while the comparison operators stay adjacent there. Both
  // operands are strings, and a quoted value still has its quotes.
  if (n->op == QUERY_OP_EQ || (n->op >= QUERY_OP_NE && n->op <= QUERY_OP_GE))
    return std::string("(") + static_cast<const char *>(n->args[0]) + " " + def.name + " " +
           static_cast<const char *>(n->args[1]) + ")";
  std::string s = std::string(def.name) + "(";
  for (int32_t i = 0; i < n->argc; ++i)
    s += (i > 0 ? "," : "") + std::string(static_cast<const char *>(n->args[i]));
  return s + ")";
}

// The tree of a text that must parse, freed again.
std::string tree(const char *text) {
  query_t *q = nullptr;
  // A refusal comes back as text, so a test can expect "<rejected>" as it would a tree. Nothing is
  // freed on this path, since a failed parse leaves q as it was, here null.
  if (query_parse(text, &q) != 0 || q == nullptr) return "<rejected>";
  std::string s = render(q->root);
  EXPECT_EQ(query_free(&q), 0);
  EXPECT_EQ(q, nullptr);
  return s;
}

// One scanned token, comparable and printable so that whole vectors can go into EXPECT_EQ. The
// start is a zero-based byte offset, and the text is empty for tokens that carry none, such as
// "||" or a bracket.
struct Token {
  int token;
  std::string text;
  int32_t start;
  bool operator==(const Token &o) const {
    return token == o.token && text == o.text && start == o.start;
  }
};
// Found by gtest through the argument's type, so a failed comparison prints the fields and not raw
// bytes.
std::ostream &operator<<(std::ostream &os, const Token &t) {
  return os << "{" << t.token << ", \"" << t.text << "\", " << t.start << "}";
}

// The tokens of a text as the scanner returns them, with the text each carries and tok_start.
std::vector<Token> tokens(const char *text) {
  // The scanner takes its input from the global current query, so a local query with an area and
  // an expression stands in for what the parser sets up. The area is deleted last, after the texts
  // have been copied into strings of the result.
  stg_area_t area = stg_create_area(1024);
  query_t q{};
  q.area = area;
  q.expr = const_cast<char *>(text);
  vob::query::g_current = &q;
  vob::query::scan_reset();
  std::vector<Token> got;
  // Token 0 marks the end of the input. The text pointer is null for tokens without a text and
  // must be checked before a string is built from it.
  for (int t = query_yylex(); t != 0; t = query_yylex())
    got.push_back({t, vob::query::g_yylval != nullptr ? vob::query::g_yylval : "", q.tok_start});
  // The global is cleared before q goes out of scope, otherwise it would keep pointing at a dead
  // local.
  vob::query::g_current = nullptr;
  stg_delete_area(&area);
  return got;
}

// The C locale, and a host data directory for the internal errors' log.
class Query : public qltest::CLocaleTest {
 protected:
  // The base fixture is set up first, then writing .keep creates the log directory, and then the
  // parameter names C:\hd as the host data directory. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    qltest::CLocaleTest::SetUp();
    host().write_file("drive_c/hd/var/log/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  }
};

TEST_F(Query, MessageTable) {
  const imsg_msg_table_t *t = _query_vob_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/query");
  EXPECT_EQ(t->set, 0);
  // A fatal assertion, because the loop below indexes seven ids and texts and would run past a
  // shorter table. The ids count from 1 in the order of the texts.
  ASSERT_EQ(t->count, 7);
  const char *const texts[] = {
      "Unrecognized operator: \"%s\".\n",
      "Too many arguments to operator \"%s\".\n",
      "Not enough arguments to operator \"%s\".\n",
      "Syntax error in query (near character %d).\n",
      "Invalid query: \"%s\"\n",
      "Query selects more than one version of element: \"%s\".\n",
      "The 'needs_merge' predicate is obsolete; use 'findmerge' command instead.\n",
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t->ids[i], i + 1);
    EXPECT_STREQ(t->texts[i], texts[i]);
  }
}

// Longest match, the earlier rule between matches of one length; texts keep what they span.
TEST_F(Query, Tokens) {
  constexpr int N = QUERY_TOK_NUMBER, T = QUERY_TOK_TEXT, D = QUERY_TOK_DQSTRING;
  struct Case {
    const char *text;
    std::vector<Token> want;
  };
  // Words made of hexadecimal digits are numbers even without "0x", so "face" is a number and
  // "abcg" is text. A dash belongs to words, hence "a->" gives "a-" and then ">" at 2. In "<-5"
  // the two-character arrow beats "<", leaving "5" at 8. A quoted string followed directly by
  // letters is one longer word, unless a space inside the quotes stops the word from spanning it.
  const Case cases[] = {
      {"abc", {{N, "abc", 0}}},
      {"1e5", {{N, "1e5", 0}}},
      {"face", {{N, "face", 0}}},
      {"abcg", {{T, "abcg", 0}}},
      {"-1.5", {{T, "-1.5", 0}}},
      {"-15 +0x1F 1.5e-3 .5 7.", {{N, "-15", 0}, {N, "+0x1F", 4}, {N, "1.5e-3", 10},
                                  {N, ".5", 17}, {N, "7.", 20}}},
      {"0xg", {{T, "0xg", 0}}},
      {"a->", {{T, "a-", 0}, {QUERY_TOK_GT, ">", 2}}},
      {"-> <- <-5", {{QUERY_TOK_ARROW, "->", 0}, {QUERY_TOK_ARROW, "<-", 3},
                     {QUERY_TOK_ARROW, "<-", 6}, {N, "5", 8}}},
      {"== != < <= > >=", {{QUERY_TOK_EQ, "==", 0}, {QUERY_TOK_NE, "!=", 3},
                           {QUERY_TOK_LT, "<", 6}, {QUERY_TOK_LE, "<=", 8},
                           {QUERY_TOK_GT, ">", 11}, {QUERY_TOK_GE, ">=", 13}}},
      {"||&&!,{}()", {{QUERY_TOK_OR, "", 0}, {QUERY_TOK_AND, "", 2}, {QUERY_TOK_NOT, "", 4},
                      {QUERY_TOK_COMMA, "", 5}, {QUERY_TOK_LBRACE, "", 6},
                      {QUERY_TOK_RBRACE, "", 7}, {QUERY_TOK_LPAREN, "", 8},
                      {QUERY_TOK_RPAREN, "", 9}}},
      {"\"a b\"", {{D, "\"a b\"", 0}}},
      {"\"abc\"", {{D, "\"abc\"", 0}}},
      {"\"abc\"def", {{T, "\"abc\"def", 0}}},
      {"\"a b\"xyz", {{D, "\"a b\"", 0}, {T, "xyz", 5}}},
      {"\"a\\\"b\"", {{D, "\"a\\\"b\"", 0}}},
      {"a\rb", {{T, "a\rb", 0}}},
      {" \t\n\v\fx", {{T, "x", 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text), c.want);
  }
}

// A lone "&", "|" or "=" is copied to standard output and skipped.
TEST_F(Query, StrayCharactersAreEchoed) {
  testing::internal::CaptureStdout();
  const std::vector<Token> got = tokens("a & b | c = d");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "&|=");
  // The four letters are all hexadecimal digits and so come back as numbers. The skipped
  // characters still count in the offsets, which puts "d" at 12.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], (Token{QUERY_TOK_NUMBER, "d", 12}));

  Messages m;
  testing::internal::CaptureStdout();
  query_t *q = nullptr;
  // With "=" skipped the parser sees two operands in a row and refuses the second. It starts at
  // offset 4, and the message counts from 1, giving character 5.
  EXPECT_EQ(query_parse("a = b", &q), TBS_ST_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "=");
  EXPECT_EQ(q, nullptr);
  EXPECT_THAT(m.take(), HasSubstr("Syntax error in query (near character 5)."));
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree("lbtype(x=)"), "lbtype(x)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "=");
}

// An undecodable byte ends the input; what came before it is parsed.
TEST_F(Query, UndecodableByteEndsTheInput) {
  Messages m;
  testing::internal::CaptureStderr();
  // The text after the bad byte would be a syntax error by itself, so the parse succeeds only
  // because the scanner never reaches it.
  EXPECT_EQ(tree("lbtype(A)\xff && junk("), "lbtype(A)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoding Error: Unknown character found.\n");
  testing::internal::CaptureStderr();
  // In the C locale the first byte of the accented letter cannot be decoded, so the input stops
  // just after the opening quote. That quote is at offset 7, reported as character 8.
  EXPECT_EQ(tree("lbtype(\"\xc3\xa9\")"), "<rejected>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decoding Error: Unknown character found.\n");
  EXPECT_THAT(m.take(), HasSubstr("Syntax error in query (near character 8)."));
}

// Under UTF-8 a character above 255 is a word character and the token keeps its bytes.
TEST_F(Query, MultibyteWords) {
  qltest::LocaleGuard guard("C.UTF-8");
  if (!guard.ok()) GTEST_SKIP() << "no UTF-8 locale";
  // Offsets count bytes, not characters: the word takes 3 + 2 + 1 = 6 bytes, the space is at 6 and
  // "==" starts at 7.
  EXPECT_EQ(tokens("\xe2\x82\xac\xc3\xa9x == 1"),
            (std::vector<Token>{{QUERY_TOK_TEXT, "\xe2\x82\xac\xc3\xa9x", 0},
                                {QUERY_TOK_EQ, "==", 7}, {QUERY_TOK_NUMBER, "1", 10}}));
  EXPECT_EQ(tree("lbtype(\xc3\xa9t\xc3\xa9)"), "lbtype(\xc3\xa9t\xc3\xa9)");
}

// The grouping is what these cases fix: "&&" binds tighter than "||", both group to the left, and
// "!" takes a whole comparison as its operand. Braces around the whole query and parentheses leave
// no node behind, and arrows or comparison signs may stand as arguments of a call.
TEST_F(Query, Trees) {
  struct Case {
    const char *text, *want;
  };
  const Case cases[] = {
      {"lbtype(REL1)", "lbtype(REL1)"},
      {"{lbtype(REL1)}", "lbtype(REL1)"},
      {" { lbtype ( REL1 ) } ", "lbtype(REL1)"},
      {"!lbtype(A) && lbtype(B) || brtype(x)",
       "(|| (&& (! lbtype(A)) lbtype(B)) brtype(x))"},
      {"a == 1 || b == 1 && c == 1", "(|| (a == 1) (&& (b == 1) (c == 1)))"},
      {"a == 1 && b == 1 && c == 1", "(&& (&& (a == 1) (b == 1)) (c == 1))"},
      {"a == 1 || b == 1 || c == 1", "(|| (|| (a == 1) (b == 1)) (c == 1))"},
      {"! a == b", "(! (a == b))"},
      {"!(a == 1 || b == 1)", "(! (|| (a == 1) (b == 1)))"},
      {"((lbtype(A)))", "lbtype(A)"},
      {"attr == \"a b\"", "(attr == \"a b\")"},
      {"face == 1", "(face == 1)"},
      {"x != y && x < 1 && x <= 2 && x > \"s\" && x >= 0x10",
       "(&& (&& (&& (&& (x != y) (x < 1)) (x <= 2)) (x > \"s\")) (x >= 0x10))"},
      {"hltype(derived, ->)", "hltype(derived,->)"},
      {"hltype(derived)", "hltype(derived)"},
      {"attr_sub(size, >=, 10)", "attr_sub(size,>=,10)"},
      {"merge(\\main\\dev, \\main)", "merge(\\main\\dev,\\main)"},
      {"created_since(yesterday)", "created_since(yesterday)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tree(c.text), c.want);
  }
  // Nodes of calls have max_args slots; the unused ones are null.
  query_t *q = nullptr;
  ASSERT_EQ(query_parse("hltype(derived, ->) && hltype(x)", &q), 0);
  // The root is "&&", whose operands are nodes, so these casts are valid. For a call or a
  // comparison the same slots hold strings.
  const auto *left = static_cast<const query_node *>(q->root->args[0]);
  const auto *right = static_cast<const query_node *>(q->root->args[1]);
  EXPECT_EQ(q->root->op, QUERY_OP_AND);
  EXPECT_EQ(left->op, QUERY_OP_HLTYPE);
  EXPECT_EQ(left->argc, 2);
  EXPECT_STREQ(static_cast<const char *>(left->args[1]), "->");
  EXPECT_EQ(right->argc, 1);
  EXPECT_EQ(right->args[1], nullptr);
  EXPECT_STREQ(q->expr, "hltype(derived, ->) && hltype(x)");
  EXPECT_EQ(query_free(&q), 0);
  ASSERT_EQ(query_parse("!(a == 1)", &q), 0);
  EXPECT_EQ(q->root->op, QUERY_OP_NOT);
  EXPECT_EQ(q->root->argc, 1);
  EXPECT_EQ(query_free(&q), 0);
}

// Each rejected text prints its messages, then "Invalid query", and answers 1001; a valid
// query parses after each.
TEST_F(Query, RejectedTexts) {
  struct Case {
    const char *text;
    const char *message;
  };
  // The position is the start of the offending token, counted from 1: in "a == b == c" the second
  // "==" is at offset 7, hence 8. When the input ends too early, the last token's start is
  // reported, as with "lbtype(A", where "A" at offset 7 gives 8. Empty or blank input gives 1.
  const Case cases[] = {
      {"hltype(a, ->, x)", "Too many arguments to operator \"hltype\"."},
      {"attr_sub(size, 10)", "Not enough arguments to operator \"attr_sub\"."},
      {"frob(x)", "Unrecognized operator: \"frob\"."},
      {"LBTYPE(x)", "Unrecognized operator: \"LBTYPE\"."},
      {"lbtype(A) && frob(x) || junk junk", "Unrecognized operator: \"frob\"."},
      {"lbtype()", "Syntax error in query (near character 8)."},
      {"lbtype(A) lbtype(B)", "Syntax error in query (near character 11)."},
      {"a == b == c", "Syntax error in query (near character 8)."},
      {"{{x}}", "Syntax error in query (near character 2)."},
      {"({x})", "Syntax error in query (near character 2)."},
      {"", "Syntax error in query (near character 1)."},
      {"   ", "Syntax error in query (near character 1)."},
      {"{}", "Syntax error in query (near character 2)."},
      {"}", "Syntax error in query (near character 1)."},
      {"\"x\" == 1", "Syntax error in query (near character 1)."},
      {"lbtype(A", "Syntax error in query (near character 8)."},
      {"lbtype((A))", "Syntax error in query (near character 8)."},
      {"12(x)", "Syntax error in query (near character 3)."},
      {"&& lbtype(A)", "Syntax error in query (near character 1)."},
      {"!= x", "Syntax error in query (near character 1)."},
      {"{lbtype(A)} x", "Syntax error in query (near character 13)."},
      {"x == ->", "Syntax error in query (near character 6)."},
      {"  lbtype(A) ||", "Syntax error in query (near character 13)."},
  };
  Messages m;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The address of m serves as a marker that is compared but never dereferenced. A failed parse
    // must not write to the caller's pointer, and a null start value could not tell "untouched"
    // from "cleared".
    query_t *q = reinterpret_cast<query_t *>(&m);
    EXPECT_EQ(query_parse(c.text, &q), TBS_ST_ERROR);
    EXPECT_EQ(q, reinterpret_cast<query_t *>(&m));  // untouched
    const std::string out = m.take();
    EXPECT_THAT(out, HasSubstr(c.message));
    EXPECT_THAT(out, HasSubstr(std::string("Invalid query: \"") + c.text + "\"\n"));
    EXPECT_LT(out.find(c.message), out.find("Invalid query"));
    // One report of one kind: no syntax error after an operator's message.
    if (std::string(c.message).rfind("Syntax", 0) != 0) {
      EXPECT_THAT(out, ::testing::Not(HasSubstr("Syntax")));
    }
    // The parser works through globals, so a good query after each refusal shows that no state of
    // the failed one is left over.
    EXPECT_EQ(tree("lbtype(REL1) && brtype(main)"), "(&& lbtype(REL1) brtype(main))");
  }
  EXPECT_EQ(query_parse(nullptr, nullptr), TBS_ST_ERROR);
}

// Nesting deeper than the parser's stack of 10000 entries is a syntax error, however deep:
// n parentheses around a comparison take 1 + n + 3 entries.
TEST_F(Query, DeepNesting) {
  Messages m;
  // The depths straddle the limit: 1 + 9996 + 3 is exactly 10000 entries and parses, while 9997
  // needs one more and is refused.
  for (const size_t depth : {20000u, 9997u, 9996u}) {
    SCOPED_TRACE(depth);
    std::string text(depth, '(');
    text += "a == 1";
    text += std::string(depth, ')');
    query_t *q = nullptr;
    if (depth > 9996) {
      EXPECT_EQ(query_parse(text.c_str(), &q), TBS_ST_ERROR);
      EXPECT_THAT(m.take(), HasSubstr("Syntax error in query (near character"));
    } else {
      ASSERT_EQ(query_parse(text.c_str(), &q), 0);
      EXPECT_EQ(render(q->root), "(a == 1)");
      EXPECT_EQ(query_free(&q), 0);
    }
  }
  std::string text(4000, '!');
  text += "lbtype(A)";
  query_t *q = nullptr;
  ASSERT_EQ(query_parse(text.c_str(), &q), 0);
  const query_node *n = q->root;
  int nots = 0;
  // A negation has one operand and it is a node, so the walk may follow args[0] until it meets the
  // call, whose arguments are strings.
  while (n->op == QUERY_OP_NOT) {
    n = static_cast<const query_node *>(n->args[0]);
    ++nots;
  }
  EXPECT_EQ(nots, 4000);
  EXPECT_EQ(query_free(&q), 0);
}

TEST_F(Query, FreeOfAClearedPointer) {
  Messages m;
  query_t *q = nullptr;
  // A successful free sets the caller's pointer to null, so freeing the same variable twice
  // arrives here and is reported as an error. A null address is refused in the same way.
  EXPECT_EQ(query_free(&q), TBS_ST_ERROR);
  EXPECT_EQ(query_free(nullptr), TBS_ST_ERROR);
  EXPECT_THAT(m.take(), HasSubstr("Invalid input arguments to \"query_free\"."));
}

TEST_F(Query, StripQuery) {
  struct Case {
    const char *pname, *prefix, *leaf;
  };
  // The split is at the last separator outside braces and quotes, and a whole run of separators
  // there is dropped, mixed ones included, so "a//b" gives "a" and "b". A prefix made of
  // separators alone keeps one, the root. A "^" before a separator takes away its meaning, and a
  // brace inside quotes does not close the query.
  const Case cases[] = {
      {"foo", "", "foo"},
      {"/foo", "/", "foo"},
      {"a//b", "a", "b"},
      {"a^/b", "", "a^/b"},
      {"a/", "a", ""},
      {"\\main\\rel1\\{lbtype(A) && attype(x)}", "\\main\\rel1", "{lbtype(A) && attype(x)}"},
      {"a/{x/y}", "a", "{x/y}"},
      {"a/\"x/y\"", "a", "\"x/y\""},
      {"\\main\\{x == \"a}/b\"}", "\\main", "{x == \"a}/b\"}"},
      {"//", "/", ""},
      {"a\\/\\b", "a", "b"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pname);
    // Both buffers start with "junk", so an expected empty part proves that the function wrote the
    // terminator.
    char prefix[64] = "junk", leaf[64] = "junk";
    EXPECT_EQ(query_strip_query(c.pname, sizeof prefix, prefix, sizeof leaf, leaf), 0);
    EXPECT_STREQ(prefix, c.prefix);
    EXPECT_STREQ(leaf, c.leaf);
  }
  Messages m;
  // Four bytes hold three characters and the terminator, so "\main" is cut to "\ma". The cut text
  // is still terminated even though the call fails.
  char small[4], leaf[64];
  EXPECT_EQ(query_strip_query("\\main\\x", sizeof small, small, sizeof leaf, leaf),
            TBS_ST_ENAMETOOLONG);
  EXPECT_STREQ(small, "\\ma");
  EXPECT_THAT(m.take(), HasSubstr("String buffer too small."));
  // When the leaf is the part that does not fit, the prefix has already been delivered whole.
  char prefix[64];
  EXPECT_EQ(query_strip_query("a/long-leaf", sizeof prefix, prefix, sizeof small, small),
            TBS_ST_ENAMETOOLONG);
  EXPECT_STREQ(prefix, "a");
  EXPECT_STREQ(small, "lon");
  EXPECT_THAT(m.take(), HasSubstr("String buffer too small."));
  // Exactly fitting parts.
  EXPECT_EQ(query_strip_query("abc/def", sizeof small, small, sizeof small, small), 0);
}

// A UTF-8 character whose trailing byte is a separator's value is no separator.
TEST_F(Query, StripQueryMultibyte) {
  // Under UTF-8, no trailing byte can be "/" or "\"; the walk still goes by characters, and
  // an invalid byte counts as one.
  qltest::LocaleGuard guard("C.UTF-8");
  if (!guard.ok()) GTEST_SKIP() << "no UTF-8 locale";
  char prefix[64], leaf[64];
  // The invalid byte is carried over into the prefix unchanged, and the "/" after the three-byte
  // character is hidden by the braces.
  EXPECT_EQ(query_strip_query("\xc3\xa9/\xff/{\xe2\x82\xac/x}", sizeof prefix, prefix,
                              sizeof leaf, leaf),
            0);
  EXPECT_STREQ(prefix, "\xc3\xa9/\xff");
  EXPECT_STREQ(leaf, "{\xe2\x82\xac/x}");
}

TEST_F(Query, NextOpListsTheTableSorted) {
  query_op_cursor_t *cursor = nullptr;
  std::vector<std::string> names;
  // The cursor starts null and is advanced by the calls. The first 24 deliver an entry; the 25th
  // also answers 0 but sets the cursor to null and leaves the name alone, so the end shows in the
  // cursor and not in the status.
  for (int call = 1; call <= 25; ++call) {
    const char *name = "unset", *usage = "unset";
    ASSERT_EQ(query_next_op(&cursor, &name, &usage), 0);
    if (call == 25) {
      EXPECT_EQ(cursor, nullptr);
      EXPECT_STREQ(name, "unset");
      break;
    }
    ASSERT_NE(cursor, nullptr);
    names.emplace_back(name);
    EXPECT_NE(std::string(usage), "unset");
  }
  ASSERT_EQ(names.size(), 24u);
  EXPECT_EQ(names.front(), "!");
  EXPECT_EQ(names.back(), "||");
  // The order is by character value, which puts "!" before the letters and "||" after them.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "lbtype_sub"), 1);
}

TEST_F(Query, DumpNode) {
  query_t *q = nullptr;
  ASSERT_EQ(query_parse("!created_since(yesterday) || hltype(h, ->) && a == \"b\"", &q), 0);
  Messages m;
  // The second argument is the depth, printed as one more space than its value, and a nonzero
  // third argument makes the dump go on into the operands. With 0 the root's line stands alone.
  query_dump_node(q->root, 0, 1);
  EXPECT_EQ(m.take(),
            " ||\n"
            "  !\n"
            "   created_since (yesterday)\n"
            "  &&\n"
            "   hltype (h, ->)\n"
            "   == (a, \"b\")\n");
  query_dump_node(q->root, 0, 0);
  EXPECT_EQ(m.take(), " ||\n");
  // The indentation stops at 64 spaces, so at depth 100 the node and its operand line up in the
  // same column.
  query_dump_node(static_cast<const query_node *>(q->root->args[0]), 100, 1);
  EXPECT_EQ(m.take(), std::string(64, ' ') + "!\n" + std::string(64, ' ') +
                          "created_since (yesterday)\n");
  EXPECT_EQ(query_free(&q), 0);
}

// YYDEBUG's digit sets the debugging level; the lines go to standard output.
TEST_F(Query, DebugLines) {
  // The parse sets this global from the environment, so it is saved here and put back at the end,
  // along with removing the variable, to keep the level from reaching later tests in the process.
  const int saved = query_yydebug;
  setenv("YYDEBUG", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree("lbtype(A)"), "lbtype(A)");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("query_yydebug: "));
  // Steps from one line start to the next and compares the 15 characters of the prefix at each.
  for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
    EXPECT_EQ(out.compare(at, 15, "query_yydebug: "), 0) << out.substr(at);
  // The variable is read again at each parse, so "0" silences the second one although the first
  // ran at level 1.
  setenv("YYDEBUG", "0", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tree("lbtype(A)"), "lbtype(A)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  unsetenv("YYDEBUG");
  query_yydebug = saved;
}

}  // namespace query_test
}  // namespace
