// The query language on its two hot paths beside their baselines.  query_parse (then
// query_free) of a query of 30 operators beside a plain scanner and recursive-descent parser of
// the same grammar written here (ASCII only, nodes on the heap, no messages); and query_eval of
// lbtype(L) || brtype(B) on an element of 1,000 versions, with the caches off, beside the very
// sequence of database requests it sends, recorded from the stand-in once and sent again as
// bare clnt_calls on the session's own client.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_replay.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/version/query.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kLbtype = 20;
// Keep this a multiple of ten: seeded() labels every tenth version counting from index 0, while
// evaluate() expects kVersions / 10 of them. With 1005, 101 versions would be labelled but 100
// expected.
constexpr int kVersions = 1000;

// 30 operators: ten calls, ten comparisons and ten connectives around them.
std::string thirty() {
  std::string q;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) q += " || ";
    // The first group reads (lbtype(REL0) && !brtype(dev0) && attr0 == "v 0" && hltype(h, ->) &&
    // size0 >= 0x1F), so the scanner meets words, a quoted string with a space, an arrow and both
    // comparison forms.
    q += "(lbtype(REL" + std::to_string(i) + ") && !brtype(dev" + std::to_string(i) +
         ") && attr" + std::to_string(i) + " == \"v " + std::to_string(i) + "\" && hltype(h, ->)";
    q += " && size" + std::to_string(i) + " >= 0x1F)";
  }
  return q;
}

// --- The baseline: a plain scanner and recursive-descent parser ---

struct Node {
  // 1 is a call, 12 a comparison, 22 an "and", 23 an "or" and 24 a "not".
  int op = 0;
  std::vector<std::unique_ptr<Node>> kids;
  // Filled in leaves alone: a call's name and then its arguments, or a comparison's left name and
  // its value. Which comparison operator was read is not kept.
  std::vector<std::string> texts;
};

class Plain {
 public:
  // Reads the first token at once, since the parsing methods expect tok_ to hold the next unread
  // token. The text is not copied and must outlive the parser.
  explicit Plain(const char *text) : p_(text) { next(); }
  // Returns null on a syntax error, including tokens left over after a complete expression. Braces
  // around the whole query are optional but must pair.
  std::unique_ptr<Node> query() {
    bool braced = tok_ == '{';
    if (braced) next();
    auto n = expr();
    if (n && braced) n = tok_ == '}' ? (next(), std::move(n)) : nullptr;
    return n && tok_ == 0 ? std::move(n) : nullptr;
  }

 private:
  // Numbered from 256 so that punctuation can use its own character code as its token, with 0 for
  // the end of the text.
  enum { kText = 256, kOr, kAnd, kCmp, kArrow, kStr };
  void next() {
    while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n') ++p_;
    text_.clear();
    const char c = *p_;
    if (c == 0) {
      tok_ = 0;
      return;
    }
    // Longer tokens are tried before their first characters: "!=" must not be read as "!", nor
    // "<-" as "<".
    if ((c == '|' && p_[1] == '|') || (c == '&' && p_[1] == '&')) {
      tok_ = c == '|' ? kOr : kAnd;
      p_ += 2;
      return;
    }
    if ((c == '=' || c == '!' || c == '<' || c == '>') && p_[1] == '=') {
      text_.assign(p_, 2);
      tok_ = kCmp;
      p_ += 2;
      return;
    }
    if ((c == '-' && p_[1] == '>') || (c == '<' && p_[1] == '-')) {
      text_.assign(p_, 2);
      tok_ = kArrow;
      p_ += 2;
      return;
    }
    if (c == '<' || c == '>') {
      text_.assign(p_, 1);
      tok_ = kCmp;
      ++p_;
      return;
    }
    // strchr also finds the terminating null, so the end of the text has to be handled before this
    // test.
    if (strchr("!,{}()", c) != nullptr) {
      tok_ = c;
      ++p_;
      return;
    }
    if (c == '"') {
      // The token keeps its quotes and backslashes. A backslash takes the next character with it,
      // so an escaped quote does not end the string, but it never steps over the terminating null.
      const char *s = p_++;
      while (*p_ != 0 && *p_ != '"') p_ += *p_ == '\\' && p_[1] != 0 ? 2 : 1;
      if (*p_ == '"') ++p_;
      text_.assign(s, size_t(p_ - s));
      tok_ = kStr;
      return;
    }
    const char *s = p_;
    while (*p_ != 0 && strchr(" \t\n!&(),<=>{|}", *p_) == nullptr) ++p_;
    // A lone "|", "&" or "=" stops the loop at once; taking it as a one-character word keeps the
    // scanner moving.
    if (p_ == s) ++p_;
    text_.assign(s, size_t(p_ - s));
    tok_ = kText;
  }
  std::unique_ptr<Node> expr() {
    auto left = term();
    // Builds to the left: a || b || c becomes (a || b) || c. A missing right operand makes left
    // null, which ends the loop and fails the parse.
    while (left && tok_ == kOr) {
      next();
      auto n = std::make_unique<Node>();
      n->op = 23;
      n->kids.push_back(std::move(left));
      n->kids.push_back(term());
      left = n->kids.back() ? std::move(n) : nullptr;
    }
    return left;
  }
  // Sits below expr(), so "&&" binds tighter than "||".
  std::unique_ptr<Node> term() {
    auto left = primary();
    while (left && tok_ == kAnd) {
      next();
      auto n = std::make_unique<Node>();
      n->op = 22;
      n->kids.push_back(std::move(left));
      n->kids.push_back(primary());
      left = n->kids.back() ? std::move(n) : nullptr;
    }
    return left;
  }
  std::unique_ptr<Node> primary() {
    if (tok_ == '!') {
      next();
      auto n = std::make_unique<Node>();
      n->op = 24;
      // Negation takes just the next primary, so !a(x) && b(y) negates a(x) alone.
      n->kids.push_back(primary());
      return n->kids.back() ? std::move(n) : nullptr;
    }
    if (tok_ == '(') {
      next();
      auto n = expr();
      if (!n || tok_ != ')') return nullptr;
      next();
      return n;
    }
    if (tok_ != kText) return nullptr;
    auto n = std::make_unique<Node>();
    // Copied before next(), which clears text_.
    n->texts.push_back(text_);
    next();
    if (tok_ == kCmp) {
      n->op = 12;
      next();
      if (tok_ != kText && tok_ != kStr) return nullptr;
      n->texts.push_back(text_);
      next();
      return n;
    }
    // A word on its own is not a query; it needs a comparison or an argument list.
    if (tok_ != '(') return nullptr;
    next();
    for (;;) {
      // At least one argument is required, so f() is refused, as is a comma before the closing
      // parenthesis.
      if (tok_ != kText && tok_ != kStr && tok_ != kArrow && tok_ != kCmp) return nullptr;
      n->texts.push_back(text_);
      next();
      if (tok_ == ')') break;
      if (tok_ != ',') return nullptr;
      next();
    }
    next();
    n->op = 1;
    return n;
  }
  const char *p_;
  int tok_ = 0;
  std::string text_;
};

void BM_QueryParse30Operators(benchmark::State &state) {
  const std::string text = thirty();
  for (auto _ : state) {
    query_t *q = nullptr;
    if (query_parse(text.c_str(), &q) != 0) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(q->root);
    (void)query_free(&q);
  }
}
BENCHMARK(BM_QueryParse30Operators);

void BM_PlainParse30Operators(benchmark::State &state) {
  const std::string text = thirty();
  for (auto _ : state) {
    // The tree is destroyed at the end of each iteration, so its release is timed just as
    // query_free is in the benchmark above.
    auto root = Plain(text.c_str()).query();
    if (!root) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root.get());
  }
}
BENCHMARK(BM_PlainParse30Operators);

// --- Evaluation ---

// One element of 1,000 versions on main; every tenth carries label L; a branch of type B
// sprouts from version 1 with one version.
struct Seeded {
  tbs_dbid_t element = 0;
  query_t *query = nullptr;
};

// Built on the first call and shared by both evaluation benchmarks; the caches are disabled again
// on every call.
Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("big.c", kVersions);
    p->element = e.element;
    const db_dbid_t label = f.type(kLbtype, "L");
    // Labels indexes 0, 10 up to 990, which is 100 versions. The branch below sprouts from index
    // 1, which has no label.
    for (int i = 0; i < kVersions; i += 10) s.vob->types.labels[label].push_back(e.versions[i]);
    (void)f.version(f.branch(e.versions[1], "B"));
    (void)query_parse("lbtype(L) || brtype(B)", &p->query);
    return p;
  }();
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
  return *d;
}

// The closure holds references, so the setup and the seeded data must outlive it.
auto evaluate(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    tbs_dbid_t *objs = nullptr;
    int32_t count = 0;
    // The count must be 101: 100 labelled versions and the one on branch B. A wrong answer thus
    // stops the benchmark instead of being timed.
    const bool ok = d.query != nullptr &&
                    query_eval(d.query, s.vobh, d.element, 0, 3, -1, STG_AREA_HEAP, &objs,
                               &count) == 0 &&
                    count == kVersions / 10 + 1;
    stg_free(objs);
    return ok;
  };
}

void BM_QueryEvalLbtypeOrBrtype1000(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  auto read = evaluate(s, seeded(s));
  int64_t n = 0;
  for (auto _ : state) {
    if (!read()) {
      state.SkipWithError("evaluation failed");
      break;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_QueryEvalLbtypeOrBrtype1000);

void BM_BareCallsOfQueryEval(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  // Passes the same closure that the benchmark above times, so both sides use one element and one
  // query.
  qlbench::run_bare(state, s, evaluate(s, seeded(s)));
}
BENCHMARK(BM_BareCallsOfQueryEval);

}  // namespace

BENCHMARK_MAIN();
