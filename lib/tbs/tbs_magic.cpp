// Magic files: the scanner and parser of the rule language, the node builders and the loading
// of the rule set along the search path.  Scanner and parser are written by hand; the token
// table and the grammar are the rule language's, with AND above OR, both grouping from the
// left, and one NOT on an option or a parenthesised expression.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ks/fileutl.h"
#include "ks/fileutl_text.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks/wild.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs_ftype_priv.h"
#include "tbs_msgs.h"

namespace {

using tbs_ft::Rule;
using tbs_ft::RuleSet;

// Token numbers; those of the tests and operators are also their node kinds.
enum Token {
  kEnd = 0,
  // The numbers written out here begin at 257, above the range 0 to 255 of an unsigned char, so
  // next() can return a lone character such as ':' or ';' as its own token.
  kName = 257,
  kString = 258,
  kFileName = TBS_FT_NAME_TEST,
  kStatType = TBS_FT_KIND_TEST,
  kMagicValue = TBS_FT_MAGIC_TEST,
  kStrToken = TBS_FT_TOKEN_TEST,
  kFileCmd = TBS_FT_COMMAND_TEST,
  kPrintable = TBS_FT_PRINTABLE_TEST,
  kByteKey = 265,
  kLShortKey = 266,
  kBShortKey = 267,
  kLLongKey = 268,
  kBLongKey = 269,
  kIntx = 270,
  kOr = TBS_FT_OR,
  kAnd = TBS_FT_AND,
  kNot = TBS_FT_NOT,
};

constexpr size_t kDefaultAreaSize = 2048;
constexpr size_t kSearchPathSize = 2048;
constexpr char kMagicPattern[] = "*.[Mm][Aa][Gg][Ii][Cc]";
// The parser's stack: its first size, its growth by half, its limit.  The hand-written parser
// keeps the entries a table-driven one would hold for each open nesting level.
constexpr size_t kStackFirst = 500;
constexpr size_t kStackMax = 10000;
constexpr size_t kEntriesPerLevel = 3;

// The file being loaded, for the builders.
struct Load {
  stg_area_t area = nullptr;
  RuleSet *set = nullptr;
  const char *path = "";
  int line = 1;
  // Names of the definition being read, already copied into the area. ft_type_name adds to them;
  // ft_reg_def and the error recovery in parse_file empty them, so none reaches the next rule.
  std::vector<const char *> names;
};

// Set by load_file while one file is parsed. The builders take no context argument and reach the
// area, the rule set and the names through it; while it is NULL, new_node and area_dup return
// NULL.
Load *g_load = nullptr;

// Ends the whole process with status 2. read_text uses it for read errors and lack of memory,
// whereas a syntax error costs one definition only.
[[noreturn]] void scanner_fatal(const char *text) {
  fputs(text, stderr);
  fflush(stderr);
  exit(2);
}

char *area_dup(const char *text) {
  if (g_load == nullptr) return nullptr;
  return stg_area_strdup(g_load->area, text);
}

// The node is zeroed, so a builder sets just the fields of its kind and the pointers it leaves
// alone are NULL. Nodes belong to the area; no builder frees one, not even when it gives up
// halfway.
tbs_ft_node_t *new_node(int kind) {
  if (g_load == nullptr) return nullptr;
  auto *n = static_cast<tbs_ft_node_t *>(stg_alloc(g_load->area, sizeof(tbs_ft_node_t)));
  if (n == nullptr) return nullptr;
  memset(n, 0, sizeof *n);
  n->kind = kind;
  return n;
}

// --- Scanner ---

bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '/' || c == '_';
}

bool all_of(const std::string &s, size_t from, bool (*pred)(unsigned char)) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (!pred(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_xdigit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "-n" .. "-name": a prefix of the option word of at least two characters.
bool option_prefix(const std::string &word, const char *full) {
  // "-ma" matches "-magic"; "-" alone is too short, and "-names" is longer than "-name", so both
  // end up as plain names.
  return word.size() >= 2 && word.size() <= strlen(full) && strncmp(word.c_str(), full, word.size()) == 0;
}

struct Keyword {
  const char *text;
  int token;
};

// word() takes the first match. The options differ in the letter after the dash, so their order
// does not matter now; it would with a new option that shares a first letter.
constexpr Keyword kOptions[] = {{"-name", kFileName},   {"-stat", kStatType},
                                {"-magic", kMagicValue}, {"-token", kStrToken},
                                {"-file", kFileCmd},     {"-printable", kPrintable}};
// These must match in full. They are tokens wherever they stand, so "byte" cannot be a type name:
// definition() accepts kName only.
constexpr Keyword kKeys[] = {{"byte", kByteKey},     {"l_short", kLShortKey},
                             {"b_short", kBShortKey}, {"l_long", kLLongKey},
                             {"b_long", kBLongKey}};

class Scanner {
 public:
  explicit Scanner(std::string text) : text_(std::move(text)) {}

  int line() const { return line_; }
  const std::string &text() const { return value_; }
  uint32_t number() const { return number_; }

  // Returns the next token and moves past it. Later calls overwrite what text() and number() give,
  // so the parser takes a copy or uses them before it advances.
  int next() {
    for (;;) {
      if (pos_ >= text_.size()) return kEnd;
      char c = text_[pos_];
      // '#' starts a comment only as the first character of a line; after a blank bol_ is false
      // and '#' comes back as a token. The line end is left unread so that the branch below counts
      // it.
      if (bol_ && c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      bol_ = false;
      if (c == ' ' || c == '\t') {
        ++pos_;
        continue;
      }
      if (c == '\n') {
        ++pos_;
        ++line_;
        bol_ = true;
        continue;
      }
      break;
    }
    char c = text_[pos_];
    if (name_char(static_cast<unsigned char>(c))) return word();
    if (c == '"') {
      int t = string();
      if (t != 0) return t;
    }
    ++pos_;
    if (c == '&' || c == '|') {
      // A doubled sign is the same token as a single one: "a & b" and "a && b" read alike, while
      // "|&" is kOr followed by kAnd.
      if (pos_ < text_.size() && text_[pos_] == c) ++pos_;
      return c == '&' ? kAnd : kOr;
    }
    if (c == '!') return kNot;
    return static_cast<unsigned char>(c);
  }

 private:
  int word() {
    size_t start = pos_;
    while (pos_ < text_.size() && name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    value_.assign(text_, start, pos_ - start);
    for (const Keyword &k : kOptions)
      if (option_prefix(value_, k.text)) return k.token;
    for (const Keyword &k : kKeys)
      if (value_ == k.text) return k.token;
    // The whole word has to be a number: "0x1F" is 31, but "0x" and "12ab" are names. Letters and
    // digits belong to the same word class, so the choice is made only after the word has been
    // cut.
    bool hex = value_.size() > 2 && value_[0] == '0' && (value_[1] == 'x' || value_[1] == 'X') &&
               all_of(value_, 2, is_xdigit);
    if (hex || all_of(value_, 0, is_digit)) {
      // The base follows from the prefix; a leading 0 reads octal up to the first digit
      // that is not octal ("09" is 0).
      number_ = uint32_t(strtoul(value_.c_str(), nullptr, 0));
      return kIntx;
    }
    return kName;
  }

  // A double-quoted text with backslash escapes of '"', '\' and a line end; 0 when the
  // quote starts no valid string, which leaves the quote a token of its own.
  int string() {
    std::string value;
    // Counted apart and added to line_ only at the closing quote. Position, line and value thus
    // stay untouched when the text turns out not to be a valid string.
    int lines = 0;
    for (size_t i = pos_ + 1; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '"') {
        pos_ = i + 1;
        line_ += lines;
        value_ = std::move(value);
        return kString;
      }
      if (c == '\n') return 0;
      if (c == '\\') {
        if (i + 1 >= text_.size()) return 0;
        char e = text_[i + 1];
        if (e != '"' && e != '\\' && e != '\n') return 0;
        if (e == '\n') ++lines;
        value += e;
        ++i;
        continue;
      }
      value += c;
    }
    return 0;
  }

  std::string text_;
  size_t pos_ = 0;
  int line_ = 1;
  bool bol_ = true;
  std::string value_;
  uint32_t number_ = 0;
};

// --- Parser ---

struct SyntaxError {};
struct StackOverflow {};

// Recursive descent with one token of lookahead in token_: a grammar method starts with token_ on
// its first token and leaves it on the first one after its part. g_load must be set before the
// constructor runs, because its advance() already writes g_load->line.
class Parser {
 public:
  Parser(Scanner *scanner, bool debug) : scanner_(scanner), debug_(debug) { advance(); }

  void parse_file() {
    while (token_ != kEnd) {
      // A syntax error costs one definition. A stack overflow or lack of memory ends the file, but
      // the rules registered before it stay in the set.
      try {
        definition();
      } catch (const SyntaxError &) {
        report("syntax error", error_line_);
        // Without this the names of the broken definition would be added to those of the next one.
        g_load->names.clear();
        // Skip to the next ';' and read on after it.
        while (token_ != kEnd && token_ != ';') advance();
        if (token_ == ';') advance();
      } catch (const StackOverflow &) {
        report("yacc stack overflow", scanner_->line());
        return;
      } catch (const std::bad_alloc &) {
        report("tbs_ft_yyparse: memory exhausted", scanner_->line());
        return;
      }
    }
  }

 private:
  void report(const char *what, int line) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_ON_LINE_IN_TYPE_FILE,
               what, line, g_load->path);
  }

  void advance() {
    token_ = scanner_->next();
    g_load->line = scanner_->line();
    if (debug_) printf("tbs_ft_yyparse: token %d on line %d\n", token_, scanner_->line());
  }

  [[noreturn]] void fail() {
    error_line_ = scanner_->line();
    throw SyntaxError{};
  }

  void expect(int token) {
    if (token_ != token) fail();
    advance();
  }

  // Reads one or more names, ':', an expression and ';'. The rule is registered only after the ';'
  // has been seen, so a broken definition leaves none. A NULL expression is no syntax error and is
  // registered with its names.
  void definition() {
    if (token_ != kName) fail();
    while (token_ == kName) {
      ft_type_name(scanner_->text().c_str());
      advance();
    }
    expect(':');
    tbs_ft_node_t *e = expr();
    expect(';');
    if (debug_) printf("tbs_ft_yyparse: rule of %zu names\n", g_load->names.size());
    ft_reg_def(e);
  }

  // For tests a to d, "a | b & c | d" becomes OR(OR(a, AND(b, c)), d): and_part() takes "b & c"
  // before this loop sees the second '|'.
  tbs_ft_node_t *expr() {
    tbs_ft_node_t *left = and_part();
    while (token_ == kOr) {
      advance();
      left = ft_or_node(left, and_part());
    }
    return left;
  }

  tbs_ft_node_t *and_part() {
    tbs_ft_node_t *left = neg_part();
    while (token_ == kAnd) {
      advance();
      left = ft_and_node(left, neg_part());
    }
    return left;
  }

  // NOT binds tighter than AND: "!a & b" is AND(NOT(a), b). A second NOT right after the first
  // reaches option() and is a syntax error, while "!(!a)" is accepted.
  tbs_ft_node_t *neg_part() {
    if (token_ == kNot) {
      advance();
      return ft_not_node(option_expr());
    }
    return option_expr();
  }

  tbs_ft_node_t *option_expr() {
    if (token_ != '(') return option();
    // Called before expr() recurses, so the limit also bounds the depth of the C++ calls that
    // parentheses cause.
    push_level();
    advance();
    tbs_ft_node_t *e = expr();
    expect(')');
    pop_level();
    return e;
  }

  void push_level() {
    // Nothing is allocated; only the size is tracked. depth_ 165 needs 498 entries and fits in
    // 500; 166 needs 501 and raises the size to 750. The last step is cut to 10000, so depth_ 3332
    // (9999 entries) passes and 3333 (10002) throws.
    size_t need = (++depth_ + 1) * kEntriesPerLevel;
    while (need > stack_size_) {
      if (stack_size_ >= kStackMax) throw StackOverflow{};
      stack_size_ = std::min(kStackMax, stack_size_ + stack_size_ / 2);
    }
  }
  void pop_level() { --depth_; }

  std::string string_arg() {
    if (token_ != kString) fail();
    // Copied before advance(), since the next token can replace the scanner's text.
    std::string s = scanner_->text();
    advance();
    return s;
  }

  tbs_ft_node_t *option() {
    int t = token_;
    switch (t) {
      case kFileName:
        advance();
        // The temporary string lives until the builder returns, and the builder keeps its own copy
        // in the area.
        return ft_name_leaf(string_arg().c_str());
      case kStatType: {
        advance();
        if (token_ != kName) fail();
        std::string word = scanner_->text();
        advance();
        return ft_type_leaf(word.c_str());
      }
      case kMagicValue:
        advance();
        return magic();
      case kStrToken:
        advance();
        return ft_token_leaf(string_arg().c_str());
      case kFileCmd:
        advance();
        return ft_filecmd_leaf(string_arg().c_str());
      case kPrintable:
        advance();
        return ft_printable();
      default:
        fail();
    }
  }

  // Two forms follow -magic: an offset and a string, or an offset, a size key and a number.
  // "-magic 4,b_short,0x1234" calls ft_magic_leaf with offset 4, size 2, big-endian 1 and value
  // 0x1234.
  tbs_ft_node_t *magic() {
    if (token_ != kIntx) fail();
    uint32_t offset = scanner_->number();
    advance();
    expect(',');
    if (token_ == kString) {
      std::string s = string_arg();
      return ft_magic_leaf(offset, 0, 0, 0, s.c_str());
    }
    int size = 0, big = 0;
    switch (token_) {
      case kByteKey: size = 1; break;
      case kLShortKey: size = 2; break;
      case kBShortKey: size = 2; big = 1; break;
      case kLLongKey: size = 4; break;
      case kBLongKey: size = 4; big = 1; break;
      default: fail();
    }
    advance();
    expect(',');
    if (token_ != kIntx) fail();
    uint32_t value = scanner_->number();
    advance();
    return ft_magic_leaf(offset, size, big, value, nullptr);
  }

  Scanner *scanner_;
  bool debug_;
  int token_ = kEnd;
  int error_line_ = 1;
  size_t depth_ = 0;
  size_t stack_size_ = kStackFirst;
};

// Only the first character counts: "1" and "9x" turn the parser trace on, "0" and an empty value
// leave it off.
bool yydebug() {
  const char *v = getenv("YYDEBUG");
  return v != nullptr && v[0] >= '1' && v[0] <= '9';
}

// Reads the file whole in text mode (CR LF as LF).
bool read_text(const char *path, std::string *out) {
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  try {
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  } catch (const std::bad_alloc &) {
    fclose(f);
    scanner_fatal("tbs_ft: out of memory reading a type file\n");
  }
  // fread returns 0 both at the end and on an error, so only ferror tells a complete file from a
  // partial one.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) scanner_fatal("tbs_ft: input failure reading a type file\n");
  std::string text;
  text.reserve(out->size());
  // A CR goes only when an LF follows: "a\r\nb" becomes "a\nb". A lone CR stays and reaches the
  // parser as a token unless it stands in a comment or string.
  for (size_t i = 0; i < out->size(); ++i)
    if (!((*out)[i] == '\r' && i + 1 < out->size() && (*out)[i + 1] == '\n')) text += (*out)[i];
  out->swap(text);
  return true;
}

void print_open_failure(const char *path, int err) {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_UNABLE_TO_OPEN_FILE,
             path, imsg_strerror(err));
}

void load_file(RuleSet *set, stg_area_t area, const char *path) {
  if (imsg_should_trace("tbs", 3)) imsg_print(IMSG_KIND_TRACE, "read_type_file( %s )\n", -1, path);
  struct stat st;
  if (fileutl_stat(path, 0, &st) != 0) {
    print_open_failure(path, errno);
    return;
  }
  // Directories, other special files and files without a link are passed over without a message.
  if (!S_ISREG(st.st_mode) || st.st_nlink == 0) return;
  std::string text;
  if (!read_text(path, &text)) {
    print_open_failure(path, errno);
    return;
  }
  // Lives on this stack frame and borrows `path`, so no builder may use it after the load. What
  // must last is copied into the area.
  Load load;
  load.area = area;
  load.set = set;
  load.path = path;
  Load *saved = g_load;
  g_load = &load;
  try {
    Scanner scanner(std::move(text));
    Parser parser(&scanner, yydebug());
    parser.parse_file();
  } catch (...) {
    // g_load points into this frame and has to be put back before the exception leaves it.
    g_load = saved;
    throw;
  }
  g_load = saved;
}

// The default search path "<home>\.magic;<config>\magic"; false when it does not fit.
bool default_path(std::string *out) {
  std::string path;
  char home[1024];
  const char *login = sysutl_myloginname();
  // Without a login name or home directory the path consists of the configuration part alone.
  if (login != nullptr && sysutl_get_homedir(login, sizeof home, home)) {
    path = home;
    if (path.empty() || path.back() != '\\') path += '\\';
    path += ".magic;";
  }
  char config[TBS_PATH_SIZE];
  tbs_product_config_dir(config, nullptr);
  path += config;
  if (path.back() != '\\') path += '\\';
  path += "magic";
  // The longest path accepted has 2047 characters, which leaves one byte of the size for a final
  // NUL.
  if (path.size() >= kSearchPathSize) {
    imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_SEARCH_PATH_BUFFER_FOR_DEFAULT);
    return false;
  }
  *out = std::move(path);
  return true;
}

bool load_search_path(RuleSet *set, stg_area_t area) {
  // A login name is required even when MAGIC_PATH is set and no home directory is looked up.
  if (sysutl_myloginname() == nullptr) return false;
  std::string path;
  // MAGIC_PATH replaces the default path and is not added to it.
  if (const char *env = getenv("MAGIC_PATH")) {
    path = env;
  } else if (!default_path(&path)) {
    return false;
  }
  set->path = path;
  // Each round resolves the pattern from position `start`, loads the files returned and goes on
  // one past the index reported.
  for (int start = 0;;) {
    char **names = nullptr;
    int index = 0;
    int r = fileutl_resolve_pattern_index(path.c_str(), kMagicPattern, start, 4, STG_AREA_HEAP,
                                          1, &names, &index);
    // Result 2 ends the search as a success, even when no file was found; the set then counts as
    // loaded without rules. Other nonzero results fail the load, though rules already read stay in
    // the set.
    if (r == 2) return true;
    if (r != 0) {
      imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_UNABLE_TO_RESOLVE_MAGIC_FILE,
                 imsg_strerror(errno));
      return false;
    }
    try {
      for (char **p = names; *p != nullptr; ++p) load_file(set, area, *p);
    } catch (...) {
      fileutl_resolve_pattern_free(names);
      throw;
    }
    fileutl_resolve_pattern_free(names);
    start = index + 1;
  }
}

stg_area_t g_process_area = nullptr;

}  // namespace

namespace tbs_ft {

RuleSet &process_rules() {
  // Allocated once and not deleted, so the set can still be used by code that runs while static
  // objects are destroyed.
  static RuleSet *set = new RuleSet;
  return *set;
}

bool load_rules(RuleSet *set, const char *magic_file, stg_area_t area) {
  if (area == nullptr) {
    // Made at the first load without an area of its own and used again by later ones.
    if (g_process_area == nullptr) g_process_area = stg_create_area(kDefaultAreaSize);
    area = g_process_area;
  }
  if (area == nullptr) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(),
               tbs::TBS_CMSG_UNABLE_TO_CREATE_STORAGE_STG);
    return false;
  }
  set->area = area;
  // Drops the Rule entries only; their names and nodes are in an area, which this call does not
  // free.
  set->rules.clear();
  bool ok = true;
  if (magic_file != nullptr) {
    set->path = magic_file;
    // load_file reports its errors itself and returns nothing, so a named file that cannot be
    // opened still leaves `ok` true.
    load_file(set, area, magic_file);
  } else {
    ok = load_search_path(set, area);
  }
  set->loaded = ok;
  return ok;
}

}  // namespace tbs_ft

// --- Builders ---

tbs_ft_node_t *ft_or_node(tbs_ft_node_t *left, tbs_ft_node_t *right) {
  // A NULL operand is stored as it is, so an expression keeps its shape when one of its tests
  // could not be built. If the node itself cannot be allocated, the whole subexpression becomes
  // NULL.
  tbs_ft_node_t *n = new_node(TBS_FT_OR);
  if (n != nullptr) {
    n->left = left;
    n->right = right;
  }
  return n;
}

tbs_ft_node_t *ft_and_node(tbs_ft_node_t *left, tbs_ft_node_t *right) {
  tbs_ft_node_t *n = new_node(TBS_FT_AND);
  if (n != nullptr) {
    n->left = left;
    n->right = right;
  }
  return n;
}

tbs_ft_node_t *ft_not_node(tbs_ft_node_t *operand) {
  tbs_ft_node_t *n = new_node(TBS_FT_NOT);
  if (n != nullptr) n->left = operand;
  return n;
}

tbs_ft_node_t *ft_name_leaf(const char *pattern) {
  char compiled[TBS_FT_PATTERN_SIZE];
  int wild = 0;
  // Compiled into a local buffer first, so a pattern that is refused takes nothing from the area.
  int length = wild_compile_pattern(pattern, sizeof compiled, compiled, &wild);
  if (length < 0) return nullptr;
  tbs_ft_node_t *n = new_node(TBS_FT_NAME_TEST);
  if (n == nullptr) return nullptr;
  n->text = area_dup(pattern);
  if (n->text == nullptr) return nullptr;
  n->length = int(strlen(pattern));
  if (wild) {
    // `length` means the text's length for a plain name but the compiled size for a wildcard. The
    // copy goes by that size and not up to a NUL. g_load is set here, or new_node would have
    // returned NULL.
    auto *copy = static_cast<char *>(stg_alloc(g_load->area, size_t(length)));
    if (copy == nullptr) return nullptr;
    memcpy(copy, compiled, size_t(length));
    n->compiled = copy;
    n->length = length;
  }
  return n;
}

tbs_ft_node_t *ft_type_leaf(const char *word) {
  tbs_ft_node_t *n = new_node(TBS_FT_KIND_TEST);
  if (n == nullptr) return nullptr;
  // Only the first letter counts, so "d" and "dir" are the same. b, f, l and s give 0, and a
  // letter not listed gives 0x8000 instead of an error.
  switch (word[0]) {
    case 'c': n->mode_bits = 0x2000; break;
    case 'd': n->mode_bits = 0x4000; break;
    case 'b': case 'f': case 'l': case 's': n->mode_bits = 0; break;
    default: n->mode_bits = 0x8000; break;
  }
  return n;
}

tbs_ft_node_t *ft_magic_leaf(uint32_t offset, int size, int big_endian, uint32_t value,
                             const char *string) {
  size_t length = string != nullptr ? strlen(string) : size_t(size);
  // The sum is formed in 64 bits: offset 0xFFFFFFFF with length 4 would wrap to 3 in 32 bits and
  // pass. A test that ends exactly at TBS_FT_SAMPLE_SIZE is accepted. The NULL returned otherwise
  // does not stop the parse.
  if (uint64_t(offset) + length > TBS_FT_SAMPLE_SIZE) {
    imsg_print(IMSG_KIND_WARNING, _tbs_tbs_msg_table_adr(), tbs::TBS_MSG_MAGIC_VALUE_BEYOND_BYTES_ON,
               TBS_FT_SAMPLE_SIZE, g_load != nullptr ? g_load->line : 0,
               g_load != nullptr ? g_load->path : "");
    return nullptr;
  }
  tbs_ft_node_t *n = new_node(TBS_FT_MAGIC_TEST);
  if (n == nullptr) return nullptr;
  n->offset = offset;
  n->size = string != nullptr ? 0 : size;
  n->is_string = string != nullptr;
  if (string != nullptr) {
    n->text = area_dup(string);
    if (n->text == nullptr) return nullptr;
    n->length = int(length);
    return n;
  }
  // The value compares with the file's bytes read in host order.
  uint8_t bytes[4];
  // Lays the value out as the file would hold it. 0x1234 with size 2 gives the bytes 12 34 when
  // big-endian and 34 12 otherwise; a little-endian host reads them back as 0x3412 and 0x1234.
  // Bits above the size are lost: 0x1FF as a byte is 0xFF.
  for (int i = 0; i < size; ++i) {
    int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    bytes[i] = uint8_t(value >> shift);
  }
  if (size == 1) n->value = bytes[0];
  if (size == 2) {
    uint16_t v;
    memcpy(&v, bytes, 2);
    n->value = v;
  }
  if (size == 4) memcpy(&n->value, bytes, 4);
  return n;
}

tbs_ft_node_t *ft_token_leaf(const char *text) {
  tbs_ft_node_t *n = new_node(TBS_FT_TOKEN_TEST);
  if (n == nullptr) return nullptr;
  n->text = area_dup(text);
  if (n->text == nullptr) return nullptr;
  n->length = int(strlen(text));
  return n;
}

tbs_ft_node_t *ft_filecmd_leaf(const char *command) {
  // Kept, never run: a command test stays unknown.
  tbs_ft_node_t *n = new_node(TBS_FT_COMMAND_TEST);
  if (n == nullptr) return nullptr;
  n->text = area_dup(command);
  n->length = int(strlen(command));
  return n;
}

tbs_ft_node_t *ft_printable(void) { return new_node(TBS_FT_PRINTABLE_TEST); }

void ft_type_name(const char *name) {
  // Names past TBS_FT_MAX_NAMES are dropped without a message; the rule keeps the ones before
  // them.
  if (g_load == nullptr || g_load->names.size() >= TBS_FT_MAX_NAMES) return;
  if (char *copy = area_dup(name)) g_load->names.push_back(copy);
}

// Turns the collected names into a NULL-terminated array in the area and appends the rule, so
// rules stand in the order they were read. If the array cannot be allocated the rule is lost, but
// the names are cleared all the same.
void ft_reg_def(tbs_ft_node_t *expr) {
  if (g_load == nullptr) return;
  size_t count = g_load->names.size();
  auto **names = static_cast<const char **>(stg_alloc(g_load->area, (count + 1) * sizeof(char *)));
  if (names != nullptr) {
    for (size_t i = 0; i < count; ++i) names[i] = g_load->names[i];
    names[count] = nullptr;
    g_load->set->rules.push_back(Rule{names, expr});
  }
  g_load->names.clear();
}
