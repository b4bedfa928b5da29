// The command-line tokenizer: option letters, long options, arguments and sub-command names
// read one at a time from the words of an argument vector or of one text line.
#include "ks/cl.h"

#include <string.h>

#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks_msgs.h"

struct cl_word {
  size_t len;   // bytes of the word
  char *start;  // in the handle's text, followed by a NUL
};

struct cl_handle {
  uint32_t cl_magic;      // CL_MAGIC
  char *text;             // every word followed by a NUL, then a final NUL
  size_t text_size;       // bytes of text
  cl_word *words;         // word_count entries, then the end entry {0, end of text}
  int word_count;
  int position;           // index of the current word
  char *word_start;       // start of the current word
  char *cursor;           // reading position; inside the word while a cluster is read
  char *end_of_options;   // the end of the text, or the word "--" once it was met
  int error;
  const char *error_text; // the word concerned, or NULL
  char error_opt[2];      // the refused letter
  char *seen;             // option letters returned so far
  size_t seen_count;
};

namespace {

void cl_check(const cl_handle_t *clh) {
  if (clh == nullptr || clh->cl_magic != CL_MAGIC)
    pfm_assert_fail("clh->cl_magic == CL_MAGIC", __FILE__, __LINE__);
}

void clear(cl_handle_t *clh) {
  clh->error = CL_ERR_NONE;
  clh->error_text = nullptr;
  clh->error_opt[0] = '\0';
}

void fail(cl_handle_t *clh, int code, const char *word, char letter) {
  clh->error = code;
  clh->error_text = word;
  clh->error_opt[0] = letter;
  clh->error_opt[1] = '\0';
}

// Moves to word i (word_count for the end).
void go_to(cl_handle_t *clh, int i) {
  clh->position = i;
  clh->word_start = clh->words[i].start;
  clh->cursor = clh->word_start;
}

void advance(cl_handle_t *clh) { go_to(clh, clh->position + 1); }

bool at_space(const char *p, size_t max, int *len) {
  return strutl_test_char(p, max, STRUTL_CT_SPACE, len) != 0;
}

// Splits n bytes of line into words.  With out NULL only counts them; otherwise writes each
// word and its NUL to out and its entry to words.  Returns the word count.
int split(const char *line, size_t n, char *out, cl_word *words) {
  size_t i = 0;
  int count = 0;
  char *o = out;
  while (i < n) {
    int len = 1;
    if (at_space(line + i, n - i, &len)) {
      i += size_t(len);
      continue;
    }
    char *start = o;
    char quote = '\0';
    while (i < n) {
      const char c = line[i];
      const bool space = at_space(line + i, n - i, &len);
      if (space && quote == '\0') break;
      if (c == '^') {
        // The caret goes; the next character, unless white space, is taken literally.
        ++i;
        if (i < n && !at_space(line + i, n - i, &len)) {
          if (o) memcpy(o, line + i, size_t(len));
          o += o ? len : 0;
          i += size_t(len);
        }
        continue;
      }
      if (quote != '\0' && c == quote) {
        quote = '\0';
        ++i;
        continue;
      }
      if (quote == '\0' && (c == '\'' || c == '"')) {
        quote = c;
        ++i;
        continue;
      }
      len = strutl_mblen(line + i, n - i);
      if (len < 1) len = 1;
      if (o) memcpy(o, line + i, size_t(len));
      o += o ? len : 0;
      i += size_t(len);
    }
    if (out) {
      *o = '\0';
      words[count] = {size_t(o - start), start};
      ++o;
    }
    ++count;
  }
  if (out) *o = '\0';
  return count;
}

cl_handle_t *cl_make(size_t text_size, int word_count, int *error) {
  auto *clh = static_cast<cl_handle_t *>(stg_malloc(sizeof(cl_handle_t)));
  char *text = static_cast<char *>(stg_malloc(text_size));
  auto *words = static_cast<cl_word *>(stg_malloc(sizeof(cl_word) * (size_t(word_count) + 1)));
  // Every option letter returned comes out of the text and is kept once, so the text's size
  // bounds them.
  char *seen = static_cast<char *>(stg_malloc(text_size));
  if (clh == nullptr || text == nullptr || words == nullptr || seen == nullptr) {
    stg_free(clh);
    stg_free(text);
    stg_free(words);
    stg_free(seen);
    if (error) *error = CL_ERR_NO_MEMORY;
    return nullptr;
  }
  *clh = cl_handle_t{};
  clh->cl_magic = CL_MAGIC;
  clh->text = text;
  clh->text_size = text_size;
  clh->words = words;
  clh->word_count = word_count;
  clh->seen = seen;
  if (error) *error = CL_ERR_NONE;
  return clh;
}

// Finishes a handle whose words are written: the end entry and the start position.
void finish(cl_handle_t *clh, char *end, int first) {
  clh->words[clh->word_count] = {0, end};
  clh->end_of_options = end;
  go_to(clh, first < clh->word_count ? first : clh->word_count);
}

// Whether letter may be returned: 0, or the error code.
int check_letter(const cl_handle_t *clh, const char *options, char letter) {
  const char *group = nullptr;  // first letter of the open group
  for (const char *p = options; *p != '\0'; ++p) {
    if (*p == '[') {
      group = p + 1;
      continue;
    }
    if (*p == ']') {
      group = nullptr;
      continue;
    }
    if (*p == ':' || *p != letter) continue;
    if (group == nullptr) return 0;
    const char *end = strchr(group, ']');
    const size_t n = end ? size_t(end - group) : strlen(group);
    for (size_t i = 0; i < clh->seen_count; ++i) {
      const char s = clh->seen[i];
      if (s != ':' && s != '[' && memchr(group, s, n) != nullptr) return CL_ERR_CONFLICT;
    }
    return 0;
  }
  return CL_ERR_BAD_OPTION;
}

int getopt_impl(cl_handle_t *clh, const char *options, char **long_name) {
  cl_check(clh);
  if (long_name) *long_name = nullptr;
  for (;;) {
    if (clh->position >= clh->word_count || clh->word_start >= clh->end_of_options) {
      clear(clh);
      return 0;
    }
    char *word = clh->word_start;
    const size_t len = clh->words[clh->position].len;
    if (clh->cursor == word) {
      if (len == 2 && word[0] == '-' && word[1] == '-') {
        clh->end_of_options = word;
        advance(clh);
        clear(clh);
        return 0;
      }
      if (long_name && len > 2 && word[0] == '-' && word[1] == '-') {
        char *name = stg_strdup(word + 2);
        if (name == nullptr) {
          fail(clh, CL_ERR_NO_MEMORY, word, '\0');
          return '?';
        }
        *long_name = name;
        advance(clh);
        clear(clh);
        return 0;
      }
      if (len == 0 || word[0] != '-') {
        clear(clh);
        return 0;
      }
      char *p = word;
      while (*p == '-') ++p;
      if (*p == '\0') {
        advance(clh);
        continue;
      }
      clh->cursor = p;
    }
    const char letter = *clh->cursor++;
    if (*clh->cursor == '\0') advance(clh);
    const int code = check_letter(clh, options, letter);
    if (code != 0) {
      fail(clh, code, word, letter);
      return '?';
    }
    // The exclusion check asks only whether a letter was returned, so each letter is kept
    // once: reading again from a saved offset then never outgrows the buffer.
    if (memchr(clh->seen, letter, clh->seen_count) == nullptr)
      clh->seen[clh->seen_count++] = letter;
    clear(clh);
    return static_cast<unsigned char>(letter);
  }
}

char *getarg_impl(cl_handle_t *clh, bool options_too) {
  cl_check(clh);
  if (clh->position >= clh->word_count) {
    clear(clh);
    return nullptr;
  }
  char *word = clh->word_start;
  if (clh->cursor != word) {
    fail(clh, CL_ERR_BAD_ARGUMENT, word, '\0');
    return nullptr;
  }
  clear(clh);
  if (!options_too && word[0] == '-') return nullptr;
  advance(clh);
  return word;
}

bool g_texts_built = false;
char g_texts[6][128];  // none, 301 to 304, then the text of any other code

}  // namespace

extern "C" {

cl_handle_t *cl_parse_argv(int count, char *const *vector, int *error) {
  if (count < 0) count = 0;
  size_t size = 1;
  for (int i = 0; i < count; ++i) size += strlen(vector[i] ? vector[i] : "") + 1;
  cl_handle_t *clh = cl_make(size, count, error);
  if (clh == nullptr) return nullptr;
  char *o = clh->text;
  for (int i = 0; i < count; ++i) {
    const char *w = vector[i] ? vector[i] : "";
    const size_t n = strlen(w);
    memcpy(o, w, n + 1);
    clh->words[i] = {n, o};
    o += n + 1;
  }
  *o = '\0';
  finish(clh, o, 1);
  return clh;
}

cl_handle_t *cl_parse_line(const char *line, int *error) {
  const size_t n = strcspn(line, "\n");
  const int count = split(line, n, nullptr, nullptr);
  cl_handle_t *clh = cl_make(n + 2, count, error);
  if (clh == nullptr) return nullptr;
  split(line, n, clh->text, clh->words);
  char *end = count > 0 ? clh->words[count - 1].start + clh->words[count - 1].len + 1
                        : clh->text;
  finish(clh, end, 0);
  return clh;
}

void cl_destroy(cl_handle_t **handle) {
  cl_handle_t *clh = *handle;
  if (clh == nullptr) return;
  cl_check(clh);
  clh->cl_magic = 0;
  stg_free(clh->text);
  stg_free(clh->words);
  stg_free(clh->seen);
  stg_free(clh);
  *handle = nullptr;
}

int cl_getopt(cl_handle_t *clh, const char *options) {
  return getopt_impl(clh, options, nullptr);
}

int cl_getopt_long(cl_handle_t *clh, const char *options, char **long_name) {
  return getopt_impl(clh, options, long_name);
}

char *cl_getarg(cl_handle_t *clh) { return getarg_impl(clh, true); }

char *cl_getarg_noopt(cl_handle_t *clh) { return getarg_impl(clh, false); }

char *cl_getname(cl_handle_t *clh) { return getarg_impl(clh, true); }

int cl_get_subcommand(cl_handle_t *clh, int count, const char *const *names) {
  const char *word = cl_getarg(clh);
  if (word == nullptr) return -1;
  for (int i = 0; i < count; ++i)
    if (cl_match(word, names[i])) return i;
  return -1;
}

int cl_match(const char *word, const char *name) {
  bool past = false;
  for (;;) {
    if (*name == '[') {
      past = true;
      ++name;
      continue;
    }
    if (*word == '\0') return *name == '\0' || past ? 1 : 0;
    if (*name == '\0') return 0;
    const int wl = strutl_mblen(word, strlen(word));
    const int nl = strutl_mblen(name, strlen(name));
    char a[16], b[16];
    const int al = strutl_cvt_case_char(word, wl, 0, a);
    const int bl = strutl_cvt_case_char(name, nl, 0, b);
    if (al != bl || memcmp(a, b, size_t(al)) != 0) return 0;
    word += wl;
    name += nl;
  }
}

int cl_getoffset(cl_handle_t *clh) {
  cl_check(clh);
  clear(clh);
  return int(clh->cursor - clh->text);
}

void cl_setoffset(cl_handle_t *clh, int offset) {
  cl_check(clh);
  clear(clh);
  const size_t last = size_t(clh->words[clh->word_count].start - clh->text);
  const size_t off = offset < 0 ? 0 : size_t(offset) > last ? last : size_t(offset);
  int i = 0;
  while (i < clh->word_count && size_t(clh->words[i + 1].start - clh->text) <= off) ++i;
  const cl_word &w = clh->words[i];
  const size_t start = size_t(w.start - clh->text);
  if (i < clh->word_count && off > start && off >= start + w.len) {
    go_to(clh, i + 1);
    return;
  }
  clh->position = i;
  clh->word_start = w.start;
  clh->cursor = clh->text + off;
}

int cl_errno(cl_handle_t *clh) {
  cl_check(clh);
  return clh->error;
}

const char *cl_estr(cl_handle_t *clh) {
  cl_check(clh);
  return clh->error_text ? clh->error_text : "";
}

const char *cl_eopt(cl_handle_t *clh) {
  cl_check(clh);
  return clh->error_opt;
}

const char *cl_strerror(int code) {
  if (!g_texts_built) {
    const imsg_msg_table_t *ks = _ks_ks_msg_table_adr();
    const int indexes[] = {ks::KS_MSG_OUT_OF_MEMORY, ks::KS_MSG_BAD_OPTION,
                           ks::KS_MSG_CONFLICTING_OPTION, ks::KS_MSG_BAD_ARGUMENT,
                           ks::KS_MSG_UNKNOWN_ERROR};
    g_texts[0][0] = '\0';
    for (int i = 0; i < 5; ++i)
      imsg_snprintf(g_texts[i + 1], sizeof g_texts[i + 1], ks, indexes[i]);
    g_texts_built = true;
  }
  switch (code) {
    case CL_ERR_NONE: return g_texts[0];
    case CL_ERR_NO_MEMORY: return g_texts[1];
    case CL_ERR_BAD_OPTION: return g_texts[2];
    case CL_ERR_CONFLICT: return g_texts[3];
    case CL_ERR_BAD_ARGUMENT: return g_texts[4];
    default: return g_texts[5];
  }
}

void *cl_malloc(size_t size) { return stg_malloc(size); }

}  // extern "C"
