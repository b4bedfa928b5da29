// File typing: the first rule of the rule set whose expression holds for a file.  Tests are
// three-valued; unknown (a class not enabled, facts not available) never selects a rule.
#include "tbs/tbs_ftype.h"

#include <ctype.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>

#include <new>
#include <string>

#include "ks/fileutl.h"
#include "ks/wild.h"
#include "nt/unixemu.h"
#include "tbs_ftype_priv.h"

namespace {

using tbs_ft::RuleSet;

enum class Tri { kFalse, kTrue, kUnknown };

constexpr int kLinesPerSampleLimit = 256;

// The facts of one request.
struct Request {
  const char *pathname = "";
  const char *leaf = "";
  int fd = TBS_FT_NO_FD;
  int classes = 0;
  struct stat st {};
  bool have_status = false;
  bool status_unavailable = false;
  bool link_unknown = false;
  bool sample_read = false;
  int sample_length = -1;  // -1: the contents cannot be read
  char sample[TBS_FT_SAMPLE_SIZE + 1] = {};
};

const char *last_component(const char *path) {
  const char *leaf = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') leaf = p + 1;
  return leaf == path ? path : leaf;
}

bool status(Request *r) {
  if (r->status_unavailable) return false;
  if (!r->have_status) {
    if (fileutl_stat(r->pathname, 0, &r->st) != 0) {
      r->status_unavailable = true;
      return false;
    }
    r->have_status = true;
  }
  return true;
}

int read_sample(Request *r) {
  if (!status(r) || (r->st.st_mode & S_IFMT) != S_IFREG || r->st.st_nlink == 0) return -1;
  int n = -1;
  if (r->fd == TBS_FT_NO_FD) {
    int fd = unix_nt_open(r->pathname, O_RDONLY);
    if (fd < 0) return -1;
    n = int(read(fd, r->sample, TBS_FT_SAMPLE_SIZE));
    unix_nt_close(fd);
  } else {
    // Put back where the caller had it, whatever the read did.
    off_t at = lseek(r->fd, 0, SEEK_CUR);
    if (at < 0 || lseek(r->fd, 0, SEEK_SET) < 0) return -1;
    n = int(read(r->fd, r->sample, TBS_FT_SAMPLE_SIZE));
    lseek(r->fd, at, SEEK_SET);
  }
  if (n < 0) return -1;
  r->sample[n] = '\0';
  return n;
}

// The sample's length, reading it on first need; -1 when unreadable.
int sample(Request *r) {
  if (!r->sample_read) {
    r->sample_read = true;
    r->sample_length = read_sample(r);
  }
  return r->sample_length;
}

// True when the class table holds every character from space to tilde and the line feed as
// printable or white space, as every table of an ASCII-based locale does; asked once per table.
bool ascii_text_printable(const unsigned short *classes, unsigned short print_or_space) {
  static thread_local const unsigned short *asked = nullptr;
  static thread_local bool answer = false;
  if (classes != asked) {
    answer = (classes['\n'] & print_or_space) != 0;
    for (int c = ' '; c <= '~'; ++c) answer = answer && (classes[c] & print_or_space) != 0;
    asked = classes;
  }
  return answer;
}

// The length of the start of s made of whole 16-byte blocks of characters from space to tilde
// and line feeds, with the line feeds among them counted into *lines.
int ascii_text_prefix(const char *s, int length, int *lines) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(' ' - 1), above = _mm_set1_epi8('~' + 1);
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    // Signed comparisons: bytes from 0x80 up count as below the space.
    const __m128i text = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    const __m128i feeds = _mm_cmpeq_epi8(v, line_feed);
    if (_mm_movemask_epi8(_mm_or_si128(text, feeds)) != 0xFFFF) break;
    // A block holds few line feeds: one step each (the build targets no population count).
    for (unsigned m = unsigned(_mm_movemask_epi8(feeds)); m != 0; m &= m - 1) ++*lines;
  }
#else
  (void)s;
  (void)length;
  (void)lines;
#endif
  return i;
}

bool printable_single(const char *s, int length) {
  // The locale's class table is asked for once per sample: isprint and isspace ask for it at
  // every character, through a call the compiler cannot lift out of the loop.
  const unsigned short *const classes = *__ctype_b_loc();
  constexpr unsigned short kPrintOrSpace = _ISprint | _ISspace;
  int lines = 1, i = 0;
  // Plain text goes a block at a time; the first block holding anything else, and the rest
  // from there, character by character.
  if (ascii_text_printable(classes, kPrintOrSpace)) i = ascii_text_prefix(s, length, &lines);
  for (; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\0' || !(classes[c] & kPrintOrSpace)) break;
    if (c == '\n') ++lines;
  }
  return i == length && length / lines <= kLinesPerSampleLimit;
}

// True when the locale's multibyte text is UTF-8, where a byte below 0x80 is always a character
// of its own, that very character (and so printable from space to tilde), and the line feed is
// white space; asked once per locale, known by its class table.
bool utf8_text(const unsigned short *classes) {
  static thread_local const unsigned short *asked = nullptr;
  static thread_local bool answer = false;
  if (classes != asked) {
    const char *set = nl_langinfo(CODESET);
    answer = set != nullptr && strcmp(set, "UTF-8") == 0 && iswspace(L'\n');
    asked = classes;
  }
  return answer;
}

bool printable_multi(const char *s, int length) {
  int max = int(MB_CUR_MAX);
  int lines = 1, i = 0;
  const bool utf8 = utf8_text(*__ctype_b_loc());
  mbtowc(nullptr, nullptr, 0);
  while (i < length) {
    // Plain text between the other characters goes a block at a time.
    if (utf8) {
      i += ascii_text_prefix(s + i, length - i, &lines);
      if (i >= length) break;
    }
    wchar_t wc;
    int n = mbtowc(&wc, s + i, size_t(length - i));
    if (n <= 0) break;  // undecodable, or the NUL that ends the scan
    if (!(u_isprint(UChar32(wc)) || iswspace(wint_t(wc)))) break;
    if (wc == L'\n') ++lines;
    i += n;
  }
  // A character cut by the end of a full sample does not count against it.
  if (i < length && !(length == TBS_FT_SAMPLE_SIZE && i >= length - max)) return false;
  return length / lines <= kLinesPerSampleLimit * max;
}

Tri printable(Request *r) {
  int length = sample(r);
  if (length < 0) return Tri::kFalse;
  if (length == 0) return Tri::kTrue;
  bool ok = MB_CUR_MAX > 1 ? printable_multi(r->sample, length)
                           : printable_single(r->sample, length);
  return ok ? Tri::kTrue : Tri::kFalse;
}

Tri magic(const tbs_ft_node_t *n, Request *r) {
  int length = sample(r);
  if (length < 0) return Tri::kUnknown;
  if (n->is_string) {
    // The sample's NUL ends the comparison like a C string's.
    return strncmp(r->sample + n->offset, n->text, size_t(n->length)) == 0 ? Tri::kTrue
                                                                            : Tri::kFalse;
  }
  if (uint64_t(n->offset) + uint64_t(n->size) > uint64_t(length)) return Tri::kFalse;
  uint32_t v = 0;
  const char *p = r->sample + n->offset;
  if (n->size == 1) v = static_cast<unsigned char>(*p);
  if (n->size == 2) {
    uint16_t s;
    memcpy(&s, p, 2);
    v = s;
  }
  if (n->size == 4) memcpy(&v, p, 4);
  return v == n->value ? Tri::kTrue : Tri::kFalse;
}

Tri token(const tbs_ft_node_t *n, Request *r) {
  int length = sample(r);
  if (length < 0) return Tri::kUnknown;
  if (n->length == 0) return Tri::kTrue;
  return memmem(r->sample, size_t(length), n->text, size_t(n->length)) != nullptr ? Tri::kTrue
                                                                                 : Tri::kFalse;
}

Tri eval(const tbs_ft_node_t *n, Request *r) {
  if (n == nullptr) return Tri::kFalse;
  bool contents = (r->classes & TBS_FT_CLASS_CONTENTS) != 0;
  switch (n->kind) {
    case TBS_FT_NAME_TEST:
      if (!(r->classes & TBS_FT_CLASS_NAME)) return Tri::kUnknown;
      if (n->compiled != nullptr) return wild_match(n->compiled, r->leaf, 0) ? Tri::kTrue : Tri::kFalse;
      return strcmp(r->leaf, n->text) == 0 ? Tri::kTrue : Tri::kFalse;
    case TBS_FT_KIND_TEST:
      if (!(r->classes & TBS_FT_CLASS_STATUS) || r->link_unknown || !status(r))
        return Tri::kUnknown;
      return r->st.st_nlink > 0 && (uint32_t(r->st.st_mode) & S_IFMT) == n->mode_bits
                 ? Tri::kTrue
                 : Tri::kFalse;
    case TBS_FT_MAGIC_TEST:
      return contents ? magic(n, r) : Tri::kUnknown;
    case TBS_FT_TOKEN_TEST:
      return contents ? token(n, r) : Tri::kUnknown;
    case TBS_FT_PRINTABLE_TEST:
      if (!contents || sample(r) < 0) return Tri::kUnknown;
      return printable(r);
    case TBS_FT_COMMAND_TEST:
      return Tri::kUnknown;
    case TBS_FT_NOT: {
      Tri t = eval(n->left, r);
      return t == Tri::kUnknown ? t : (t == Tri::kTrue ? Tri::kFalse : Tri::kTrue);
    }
    case TBS_FT_AND: {
      Tri left = eval(n->left, r);
      return left != Tri::kTrue ? left : eval(n->right, r);
    }
    case TBS_FT_OR: {
      Tri left = eval(n->left, r);
      if (left == Tri::kTrue) return left;
      Tri right = eval(n->right, r);
      if (right == Tri::kTrue) return right;
      return left == Tri::kUnknown || right == Tri::kUnknown ? Tri::kUnknown : Tri::kFalse;
    }
    default:
      return Tri::kFalse;
  }
}

int run(RuleSet *set, const char *pathname, int fd, const struct stat *st,
        const struct stat *link_st, int classes, const char ***names) {
  // The request's facts are large enough (the sample) to keep off the stack.
  static Request request;
  // Made again in place: an assignment would build the facts apart and copy them over.
  Request *r = new (&request) Request{};
  r->pathname = pathname;
  r->leaf = last_component(pathname);
  r->fd = fd;
  r->classes = classes;
  if (st == TBS_FT_NO_STAT) {
    r->status_unavailable = true;
  } else if (st != nullptr) {
    r->st = *st;
    r->have_status = true;
  }
  r->link_unknown = link_st == TBS_FT_NO_STAT;
  for (const tbs_ft::Rule &rule : set->rules) {
    if (eval(rule.expr, r) == Tri::kTrue) {
      *names = rule.names;
      return 0;
    }
  }
  return -1;
}

bool ensure_loaded() {
  RuleSet &set = tbs_ft::process_rules();
  return set.loaded || tbs_ft::load_rules(&set, nullptr, set.area);
}

}  // namespace

int tbs_file_type_opt_2stat(const char *pathname, int fd, const struct stat *st,
                            const struct stat *link_st, int classes, const char ***names) {
  if (!ensure_loaded()) return -1;
  return run(&tbs_ft::process_rules(), pathname, fd, st, link_st, classes, names);
}

int tbs_file_type_opt(const char *pathname, int fd, const struct stat *st, int classes,
                      const char ***names) {
  return tbs_file_type_opt_2stat(pathname, fd, st, nullptr, classes, names);
}

int tbs_file_type(const char *pathname, int fd, const struct stat *st, const char ***names) {
  return tbs_file_type_opt_2stat(pathname, fd, st, nullptr, TBS_FT_CLASS_ALL, names);
}

int tbs_file_type_opt_magic(const char *pathname, int fd, const struct stat *st, int classes,
                            const char *magic_file, stg_area_t area, const char ***names) {
  // The process's rule set, its mark and its area stay as they were, also when a fault
  // passes through; the named file is loaded into a rule set of its own.
  RuleSet own;
  if (!tbs_ft::load_rules(&own, magic_file, area)) return -1;
  return run(&own, pathname, fd, st, nullptr, classes, names);
}

const char *tbs_file_type_path(void) {
  if (!ensure_loaded()) return nullptr;
  return tbs_ft::process_rules().path.c_str();
}
