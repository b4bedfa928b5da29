// Prompts: installed procedures, the prompt tool and the console.
#include "ks/imsg_prompt.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_signal.h"
#include "imsg_priv.h"
#include "ks/fileutl_tmp.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "nt/unixemu.h"

// Asks the user for a text, password, file name, list choice or yes/no style decision and hands
// the answer back. The entry points except the data-file list try an installed host procedure
// first, then the external prompt tool when ks_force_gui says so, and otherwise the console. The
// console route asks on stderr and reads text in chunks from stdin or from an installed input
// procedure. The tool route returns texts and numbers through a private temporary file and
// decisions through its exit code. Installed procedures live in one process-wide state, so they
// must be set before the prompt that should use them.
extern char **environ;

namespace {

// Buffer size of one console read, terminator included, so a longer line arrives in several pieces
// that read_answer joins.
constexpr int kChunk = 128;
constexpr size_t kImsgPromptPathSize = 1024;

// Holds what the two install functions set. The table of procedures is copied by value, so the
// installer's own table need not outlive the call. The input procedure is independent of that
// table: removing the table leaves it in place.
struct PromptState {
  imsg_prompt_procs_t procs{};
  void *data = nullptr;
  bool installed = false;
  imsg_prompt_input_proc_t input = nullptr;
};

PromptState &imsg_prompt_state() { return ks::process_state<PromptState>(); }

const imsg_msg_table_t *imsg_prompt_table() { return _imsg_ks_msg_table_adr(); }
// Fetches a word or text of the layer's own table through the catalogue cache, so the words shown
// in a question and the words accepted as its answer come from the same source.
const char *imsg_prompt_text_of(int index) { return ks::imsg_msg_text(imsg_prompt_table(), index); }

// Keeps a missing default distinguishable from an empty one: null stays null, while "" becomes an
// allocated empty string.
char *imsg_prompt_dup_text(const char *text) { return text ? strdup(text) : nullptr; }

// The graphical host's procedure answers only while it has taken over the output.
bool use_procs() {
  imsg_append_proc_t slot0 = nullptr;
  imsg_get_redirect_procs(1, &slot0, nullptr);
  // All three conditions count: procedures are installed, a redirect procedure is present in the
  // slot, and it is not the default one. If the host gives up the redirection, prompts fall back
  // to the tool or the console although its table is still installed.
  return imsg_prompt_state().installed && slot0 != nullptr && slot0 != imsg_append_proc_default;
}

// With interleaving on, pushes out pending output of both streams, so that earlier messages appear
// before the question.
void before_console() {
  if (ks::imsg_switch_state().interleave) {
    fflush(stdout);
    fflush(stderr);
  }
}

// The question was written to stderr, so only that stream needs flushing before the read blocks.
void after_question() {
  if (ks::imsg_switch_state().interleave) fflush(stderr);
}

// --- Console reading ---

enum class ImsgPromptRead { Line, End, Error };

// One chunk of at most 127 bytes; a read interrupted by a signal is repeated.
ImsgPromptRead read_chunk(char *buf, int no_echo) {
  imsg_prompt_input_proc_t input = imsg_prompt_state().input;
  for (;;) {
    // An installed input procedure replaces stdin completely. When it returns null, its eof flag
    // decides between end of input and an error.
    if (input != nullptr) {
      int eof = 0;
      if (input(buf, kChunk, &eof, no_echo) != nullptr) return ImsgPromptRead::Line;
      return eof ? ImsgPromptRead::End : ImsgPromptRead::Error;
    }
    // Cleared first so that an EINTR left over from an earlier call is not mistaken for an
    // interruption of this read.
    errno = 0;
    if (fgets(buf, kChunk, stdin) != nullptr) return ImsgPromptRead::Line;
    if (ferror(stdin) && errno == EINTR) {
      // The stream's error flag stays set until cleared; without this, a later failure or end of
      // input could be taken for a read error.
      clearerr(stdin);
      continue;
    }
    if (feof(stdin)) return ImsgPromptRead::End;
    return ImsgPromptRead::Error;
  }
}

// Joins as many chunks as the answer needs and stores it as heap text, or null when the default is
// wanted and there is none. A read error before any input gives the default together with
// IMSG_PROMPT_FAILED. An error after some input is treated like end of input, so what was typed is
// kept.
int read_answer(const char *default_text, bool multi, char **answer) {
  *answer = nullptr;
  std::string text;
  bool read_any = false;
  bool line_start = true;
  for (;;) {
    char buf[kChunk];
    ImsgPromptRead r = read_chunk(buf, 0);
    if (r != ImsgPromptRead::Line) {
      if (r == ImsgPromptRead::Error && !read_any) {
        *answer = imsg_prompt_dup_text(default_text);
        return IMSG_PROMPT_FAILED;
      }
      // End of input: what was read so far, or the default when nothing was.
      *answer = text.empty() ? imsg_prompt_dup_text(default_text) : strdup(text.c_str());
      return IMSG_PROMPT_ANSWERED;
    }
    if (!multi) {
      // Only a newline in the very first chunk selects the default. A line of exactly 127
      // characters arrives as those characters and then a lone newline; read_any is set by then,
      // so the line ends normally and is not replaced by the default.
      if (!read_any && strcmp(buf, "\n") == 0) {
        *answer = imsg_prompt_dup_text(default_text);
        return IMSG_PROMPT_ANSWERED;
      }
      read_any = true;
      text += buf;
      // A chunk without a final newline is part of a longer line: 200 characters come as 127, then
      // as 73 plus the newline, which is dropped from the answer.
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        *answer = strdup(text.c_str());
        return IMSG_PROMPT_ANSWERED;
      }
      continue;
    }
    read_any = true;
    if (line_start && strcmp(buf, ".\n") == 0) {
      // The answer is the lines before the "." line.
      *answer = text.empty() ? imsg_prompt_dup_text(default_text) : strdup(text.c_str());
      return IMSG_PROMPT_ANSWERED;
    }
    // Newlines are kept in a multi-line answer: the lines "a" and "b" followed by "." give
    // "a\nb\n", final newline included.
    text += buf;
    const size_t n = strlen(buf);
    // A chunk that stops in mid-line clears the flag, so a long line whose remainder happens to be
    // ".\n" does not end the answer.
    line_start = n > 0 && buf[n - 1] == '\n';
  }
}

// --- Choices ---

void normalise_proceed(int *allowed, int *def) {
  // Makes the choice consistent before any route sees it: at least one of the two bits is allowed,
  // the default is one of them, and the default is itself allowed. With allowed and default both
  // 0, the result is abort and proceed allowed with abort as default; with only proceed allowed
  // and default 0, the default becomes proceed.
  if ((*allowed & (IMSG_PROMPT_ABORT | IMSG_PROMPT_PROCEED)) == 0)
    *allowed |= IMSG_PROMPT_ABORT | IMSG_PROMPT_PROCEED;
  if (*def != IMSG_PROMPT_ABORT && *def != IMSG_PROMPT_PROCEED)
    *def = (*allowed & IMSG_PROMPT_ABORT) ? IMSG_PROMPT_ABORT : IMSG_PROMPT_PROCEED;
  *allowed |= *def;
}

// Same rules as normalise_proceed for three answers. A missing or foreign default is chosen in the
// order yes, no, abort, among the allowed ones: allowed no and abort with default 0 gives no. A
// valid default that was not allowed is added to the allowed set.
void normalise_yes_no(int *allowed, int *def) {
  if ((*allowed & (IMSG_PROMPT_ABORT | IMSG_PROMPT_YES | IMSG_PROMPT_NO)) == 0)
    *allowed |= IMSG_PROMPT_ABORT | IMSG_PROMPT_YES | IMSG_PROMPT_NO;
  if (*def != IMSG_PROMPT_ABORT && *def != IMSG_PROMPT_YES && *def != IMSG_PROMPT_NO) {
    if (*allowed & IMSG_PROMPT_YES)
      *def = IMSG_PROMPT_YES;
    else if (*allowed & IMSG_PROMPT_NO)
      *def = IMSG_PROMPT_NO;
    else
      *def = IMSG_PROMPT_ABORT;
  }
  *allowed |= *def;
}

struct Word {
  int bit;
  int index;
};
// The order of this table is the order in which words_of lists the words, both to the user and on
// the tool's command line.
constexpr Word kWords[] = {{IMSG_PROMPT_ABORT, ks::IMSG_MSG_ABORT},
                           {IMSG_PROMPT_PROCEED, ks::IMSG_MSG_PROCEED},
                           {IMSG_PROMPT_YES, ks::IMSG_MSG_YES},
                           {IMSG_PROMPT_NO, ks::IMSG_MSG_NO}};

const char *word_of(int bit) {
  for (const Word &w : kWords)
    if (w.bit == bit) return imsg_prompt_text_of(w.index);
  // Reached only for a value that is not exactly one of the four bits; the normalised defaults
  // never are.
  return "";
}

// The words of a bit set in the order abort, proceed, yes, no, joined with `separator`.
std::string words_of(int bits, const char *separator) {
  std::string out;
  for (const Word &w : kWords) {
    if (!(bits & w.bit)) continue;
    if (!out.empty()) out += separator;
    out += imsg_prompt_text_of(w.index);
  }
  return out;
}

// Repeats the question until one allowed word is recognised. Blank input, end of input and a
// failed read return the default, so a closed stdin cannot make it loop.
int console_choice(bool proceed, const char *prompt, int allowed, int def) {
  // The words that count as answers.
  int counted = allowed & ~IMSG_PROMPT_ABORT;
  bool abort_counts = (allowed & IMSG_PROMPT_ABORT) != 0;
  // These two lines keep the set of accepted words from being empty: when none of the question's
  // own words is allowed, abort is accepted, as otherwise no answer could end the loop.
  if (proceed && !(allowed & IMSG_PROMPT_PROCEED)) abort_counts = true;
  if (!proceed && !(allowed & (IMSG_PROMPT_YES | IMSG_PROMPT_NO))) abort_counts = true;
  if (abort_counts) counted |= IMSG_PROMPT_ABORT;
  // Drops bits that belong to the other kind of question, such as yes in a proceed prompt, so they
  // neither match nor appear in the hint.
  counted &= proceed ? (IMSG_PROMPT_ABORT | IMSG_PROMPT_PROCEED)
                     : (IMSG_PROMPT_ABORT | IMSG_PROMPT_YES | IMSG_PROMPT_NO);
  for (;;) {
    before_console();
    fprintf(stderr, "%s [%s] ", prompt ? prompt : "", word_of(def));
    after_question();
    char *answer = nullptr;
    int r = read_answer(nullptr, false, &answer);
    // No default text is passed to read_answer, so an empty line comes back as answered with a
    // null text and takes this path too.
    if (r != IMSG_PROMPT_ANSWERED || answer == nullptr) {
      free(answer);
      return def;
    }
    const char *p = answer + strspn(answer, " \t");
    if (*p == '\0') {
      free(answer);
      return def;
    }
    char lower[kChunk];
    // The conversion applies to the typed answer only; the words are compared as the catalogue or
    // the built-in table gives them.
    strutl_cvt_case_string(p, 0, sizeof lower, lower);
    free(answer);
    const size_t len = strlen(lower);
    int matches = 0, choice = 0;
    for (const Word &w : kWords) {
      if (!(counted & w.bit)) continue;
      const char *word = imsg_prompt_text_of(w.index);
      // The beginning of a word is enough: with the built-in words, "p" and "proc" both select
      // proceed. A longer text than the word never matches.
      if (len <= strlen(word) && strncmp(word, lower, len) == 0) {
        ++matches;
        choice = w.bit;
      }
    }
    if (matches == 1) return choice;
    // The built-in words start with different letters, so this happens only when catalogue words
    // share a beginning and the answer stops within it.
    if (matches > 1) {
      fputs(imsg_prompt_text_of(ks::IMSG_MSG_AMBIGUOUS), stderr);
      continue;
    }
    fputs(imsg_prompt_text_of(ks::IMSG_MSG_ANSWER_ONE_OF), stderr);
    fprintf(stderr, "%s\n", words_of(counted, ", ").c_str());
  }
}

// Shows the items numbered from 1 and returns the chosen numbers as an allocated array ended by 0.
// A typed 0, end of input, an empty line or exhausted memory gives IMSG_PROMPT_FAILED and leaves
// the caller's answer untouched; other unusable input repeats the whole list.
int console_list(const char *prompt, char **items, int multiple, int **answer) {
  int count = 0;
  while (items && items[count]) ++count;
  for (;;) {
    before_console();
    fprintf(stderr, "%s\n\n", prompt ? prompt : "");
    for (int i = 0; i < count; ++i) fprintf(stderr, "%d)\t%s\n", i + 1, items[i]);
    fprintf(stderr, "\nEnter a value from 1-%d, 0 to Cancel: \n", count);
    after_question();
    char *text = nullptr;
    if (read_answer(nullptr, false, &text) != IMSG_PROMPT_ANSWERED || text == nullptr) {
      free(text);
      return IMSG_PROMPT_FAILED;
    }
    char *end = nullptr;
    long first = strtol(text, &end, 10);
    // strtol returns 0 both for a typed 0 and for a text without a number. The end pointer tells
    // them apart: "0" cancels, "abc" asks again.
    if (end != text && first == 0) {
      free(text);
      return IMSG_PROMPT_FAILED;
    }
    if (end == text || first < 1 || first > count) {
      free(text);
      fputs("\n\n", stderr);
      continue;
    }
    // One element more than the maximum leaves room for the closing 0. Because calloc clears the
    // array, a single choice needs no further work to be terminated.
    auto *numbers = static_cast<int *>(calloc(IMSG_PROMPT_LIST_MAX + 1, sizeof(int)));
    if (numbers == nullptr) {
      free(text);
      return IMSG_PROMPT_FAILED;
    }
    if (!multiple) {
      numbers[0] = int(first);
      free(text);
      *answer = numbers;
      return IMSG_PROMPT_ANSWERED;
    }
    // Several numbers, each followed by one separator character.
    bool again = false;
    int n = 0;
    const char *p = text;
    // Parsing starts again from the first number. With 9 items, "2,5 7" stores 2, 5 and 7; "3,x"
    // stores just 3, since no number follows the separator. Numbers beyond IMSG_PROMPT_LIST_MAX
    // are ignored.
    while (n < IMSG_PROMPT_LIST_MAX) {
      char *e = nullptr;
      long v = strtol(p, &e, 10);
      if (e == p) break;
      // One number out of range discards the whole answer, not just that number: with 5 items,
      // "2,9" asks again.
      if (v < 0 || v > count) {
        again = true;
        break;
      }
      numbers[n++] = int(v);
      if (*e == '\0') break;
      p = e + 1;
    }
    free(text);
    if (again) {
      free(numbers);
      fputs("\n\n", stderr);
      continue;
    }
    numbers[n] = 0;
    *answer = numbers;
    return IMSG_PROMPT_ANSWERED;
  }
}

// --- The prompt tool ---

// A text for the tool's command line: in double quotes, each double quote doubled.  Bytes are
// copied as they are, so multibyte characters stay whole.
std::string quoted(const char *text) {
  std::string out = "\"";
  for (const char *p = text ? text : ""; *p; ++p) {
    // For example, say "hi" becomes "say ""hi""" with the outer quotes added; a null text becomes
    // a pair of quotes.
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

// Maps a message kind to the word the tool expects after -type; any kind outside 4 to 9 is passed
// as ok.
const char *type_word(imsg_kind_t kind) {
  if (kind == 4 || kind == 5) return "warning";
  if (kind >= 6 && kind <= 9) return "error";
  return "ok";
}

// The tool's output file: a new file of mode 0600 inside a new directory of mode 0700, both
// removed by the destructor, so that no other user can read or replace a typed answer.
struct OutFile {
  char dir[kImsgPromptPathSize] = "";
  char file[kImsgPromptPathSize] = "";
  bool ok = false;
  OutFile() {
    if (fileutl_tmpdir(nullptr, "qlp", dir, sizeof dir, 0700) != 0) {
      // An empty name tells the destructor that there is nothing to remove. When a later step
      // fails, dir keeps its name, so the directory is still removed although ok stays false.
      dir[0] = '\0';
      return;
    }
    // The mode is made exact: the creation's is narrowed by the process's umask only.
    std::string host_dir;
    if (host_to_linux_path(host_utf16(dir).c_str(), &host_dir) != 0 ||
        chmod(host_dir.c_str(), 0700) != 0)
      return;
    FILE *f = fileutl_tmpfile_ext_opt(dir, "qlp", nullptr, file, sizeof file, 0, 0600);
    if (f == nullptr) {
      file[0] = '\0';
      return;
    }
    // Only the file's existence and mode are needed here; the tool receives its path and
    // imsg_read_outfile opens it again afterwards.
    fclose(f);
    ok = true;
  }
  ~OutFile() {
    // The file goes first, because a directory can be removed only when it is empty.
    if (file[0]) unix_nt_unlink(file);
    if (dir[0]) unix_nt_rmdir(dir);
  }
};

// Runs the tool with the arguments after its path; its exit code, or -1 when it did not run
// to an exit.
int run_tool(const std::vector<std::string> &args) {
  char tool[kImsgPromptPathSize];
  ks_product_tool_dir(tool, "qlprompt");
  char tool_quoted[kImsgPromptPathSize];
  ks_product_tool_dir_quoted(tool_quoted, "qlprompt");
  std::string host_path;
  // posix_spawn needs the host's form of the path, while the tool sees the quoted form as its
  // first argument.
  if (host_to_linux_path(host_utf16(tool).c_str(), &host_path) != 0) return -1;
  std::vector<std::string> all;
  all.push_back(tool_quoted);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers refer into the strings of all, so that vector must be complete before this loop:
  // adding an element later could move the strings and leave the pointers dangling.
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tool gets the signal dispositions of an ordinary program, SIGPIPE's default included.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  // The spawn attributes reset only the signals in this set; the SETSIGDEF flag is what makes
  // posix_spawn use it.
  host_sigpipe_add_default(&defaults);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const int spawned = posix_spawn(&pid, host_path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal handled by this process can interrupt the wait. Repeating it keeps the child from
  // being left unreaped and its result from being lost.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A tool killed by a signal has no exit code and gives -1, which callers treat as any other
  // nonzero result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int tool_text(const char *sub, const char *prompt, std::vector<std::string> extra, char **answer) {
  *answer = nullptr;
  // Must stay alive until the answer is read: its destructor deletes the file on each return from
  // here on.
  OutFile out;
  if (!out.ok) return IMSG_PROMPT_FAILED;
  std::vector<std::string> args = {sub, "-prompt", quoted(prompt), "-outfile", out.file};
  args.insert(args.end(), extra.begin(), extra.end());
  // Any exit code other than 0 fails the prompt without looking at the output file.
  if (run_tool(args) != 0) return IMSG_PROMPT_FAILED;
  *answer = imsg_read_outfile(out.file);
  return *answer ? IMSG_PROMPT_ANSWERED : IMSG_PROMPT_FAILED;
}

// Every run of digits of the tool's output is one chosen number; with skip_after_colon the rest
// of a line after a number followed by ":" is skipped (the items' texts of a data file).
int tool_list(const char *prompt, std::vector<std::string> extra, bool skip_after_colon,
              int **answer) {
  OutFile out;
  if (!out.ok) return IMSG_PROMPT_FAILED;
  std::vector<std::string> args = {"list", "-prompt", quoted(prompt), "-outfile", out.file};
  args.insert(args.end(), extra.begin(), extra.end());
  if (run_tool(args) != 0) return IMSG_PROMPT_FAILED;
  char *text = imsg_read_outfile(out.file);
  if (text == nullptr) return IMSG_PROMPT_FAILED;
  auto *numbers = static_cast<int *>(calloc(IMSG_PROMPT_LIST_MAX + 1, sizeof(int)));
  if (numbers == nullptr) {
    free(text);
    return IMSG_PROMPT_FAILED;
  }
  int n = 0;
  for (const char *p = text; *p && n < IMSG_PROMPT_LIST_MAX;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      // Further digits are dropped once the value reaches 100000000, so it never exceeds 999999999
      // and fits an int: "1234567890" yields 123456789.
      if (v < 100000000) v = v * 10 + (*p - '0');
      ++p;
    }
    numbers[n++] = int(v);
    // Without the skip, digits in an item's text would count as choices: "3: Room 12" would give 3
    // and 12 instead of 3.
    if (skip_after_colon && *p == ':') {
      while (*p && *p != '\n') ++p;
    }
  }
  numbers[n] = 0;
  free(text);
  *answer = numbers;
  return IMSG_PROMPT_ANSWERED;
}

// Turns the exit code into a choice bit. A tool that could not be started or was killed gives -1,
// which ends as abort for both kinds of question, not as the default.
int tool_choice(const char *sub, imsg_kind_t kind, const char *prompt, int allowed, int def) {
  const int code = run_tool({sub, "-prompt", quoted(prompt), "-type", type_word(kind), "-default",
                             words_of(def, ","), "-mask", words_of(allowed, ",")});
  if (strcmp(sub, "proceed") == 0) return code == 0 ? IMSG_PROMPT_PROCEED : IMSG_PROMPT_ABORT;
  if (code == 0) return IMSG_PROMPT_YES;
  if (code == 1) return IMSG_PROMPT_NO;
  return IMSG_PROMPT_ABORT;
}

// Drops one final newline of a prompt that a default and the accept hint follow.
std::string without_final_newline(const char *prompt) {
  // Removes at most one newline, so blank lines that the prompt ends with on purpose are otherwise
  // kept.
  std::string p = prompt ? prompt : "";
  if (!p.empty() && p.back() == '\n') p.pop_back();
  return p;
}

}  // namespace

extern "C" {

int imsg_prompt_text(const char *prompt, const char *default_text, int multi_line,
                     char **answer) {
  ks::imsg_init();
  *answer = nullptr;
  PromptState &s = imsg_prompt_state();
  // Installing a table does not require every procedure in it: a null entry falls through to the
  // tool or the console for that kind of prompt only.
  if (use_procs() && s.procs.text)
    return s.procs.text(prompt, default_text, multi_line, answer, s.data);
  if (ks_force_gui()) {
    std::vector<std::string> extra;
    if (multi_line) extra.push_back("-multi_line");
    if (default_text) {
      extra.push_back("-default");
      extra.push_back(quoted(default_text));
    }
    return tool_text("text", prompt, extra, answer);
  }
  before_console();
  if (multi_line && default_text) {
    imsg_print(IMSG_KIND_OK, imsg_prompt_table(), ks::IMSG_MSG_DEFAULT);
    // The default is shown above the prompt because it may span lines. The prompt loses its final
    // newline so that the accept hint, which brings its own, follows on the same line.
    fprintf(stderr, "%s\n%s", default_text, without_final_newline(prompt).c_str());
    imsg_print(IMSG_KIND_OK, imsg_prompt_table(), ks::IMSG_MSG_ACCEPT_DEFAULT);
  } else {
    fputs(prompt ? prompt : "", stderr);
    if (default_text) fprintf(stderr, " [%s] ", default_text);
  }
  after_question();
  return read_answer(default_text, multi_line != 0, answer);
}

int imsg_prompt_password(const char *prompt, char **answer) {
  ks::imsg_init();
  *answer = nullptr;
  PromptState &s = imsg_prompt_state();
  if (use_procs() && s.procs.password) return s.procs.password(prompt, answer, s.data);
  if (ks_force_gui()) return tool_text("password", prompt, {}, answer);
  before_console();
  if (s.input != nullptr) {
    fputs(prompt ? prompt : "", stderr);
    after_question();
    char buf[kChunk];
    int eof = 0;
    // Passes 1 for no echo and reads one chunk only. A null return fails the prompt whether it
    // means end of input or an error; no default exists for a password.
    if (s.input(buf, kChunk, &eof, 1) == nullptr) return IMSG_PROMPT_FAILED;
    buf[strcspn(buf, "\n")] = '\0';
    *answer = strdup(buf);
    return *answer ? IMSG_PROMPT_ANSWERED : IMSG_PROMPT_FAILED;
  }
  char *line = unix_nt_getpass(prompt ? prompt : "");
  // Copied so that the caller receives separately allocated text, as on the other routes.
  if (line == nullptr) return IMSG_PROMPT_FAILED;
  *answer = strdup(line);
  return *answer ? IMSG_PROMPT_ANSWERED : IMSG_PROMPT_FAILED;
}

int imsg_prompt_file(const char *prompt, const char *default_text, const char *directory,
                     const char *pattern, char **answer) {
  ks::imsg_init();
  *answer = nullptr;
  PromptState &s = imsg_prompt_state();
  if (use_procs() && s.procs.file)
    return s.procs.file(prompt, default_text, directory, pattern, answer, s.data);
  if (ks_force_gui()) {
    // Each value is one element of the tool's vector, whatever blanks or dashes it holds.
    std::vector<std::string> extra;
    if (pattern) extra.insert(extra.end(), {"-pattern", pattern});
    if (default_text) extra.insert(extra.end(), {"-default", default_text});
    if (directory) extra.insert(extra.end(), {"-directory", directory});
    return tool_text("file", prompt, extra, answer);
  }
  before_console();
  fputs(prompt ? prompt : "", stderr);
  if (default_text) fprintf(stderr, " [%s]", default_text);
  fputc(' ', stderr);
  after_question();
  return read_answer(default_text, false, answer);
}

int imsg_prompt_list(const char *prompt, char **items, const int *defaults, int multiple,
                     int **answer) {
  ks::imsg_init();
  *answer = nullptr;
  PromptState &s = imsg_prompt_state();
  if (use_procs() && s.procs.list)
    return s.procs.list(prompt, items, defaults, multiple, answer, s.data);
  if (ks_force_gui()) {
    int count = 0;
    while (items && items[count]) ++count;
    std::string numbers;
    // Builds the numbers the tool offers, at most the first 100: three items give "1,2,3".
    for (int i = 1; i <= count && i <= 100; ++i) {
      if (i > 1) numbers += ',';
      numbers += std::to_string(i);
    }
    std::vector<std::string> extra = {"-items", numbers};
    if (multiple) extra.push_back("-choices");
    extra.push_back("-prefer_gui");
    return tool_list(prompt, extra, false, answer);
  }
  return console_list(prompt, items, multiple, answer);
}

int imsg_prompt_txt_list(const char *prompt, const char *data_file, int multiple,
                         int **answer) {
  ks::imsg_init();
  if (!ks_force_gui() && !ks_cte_dynamic()) return IMSG_PROMPT_ANSWERED;
  *answer = nullptr;
  std::vector<std::string> extra = {"-dfile", data_file};
  if (multiple) extra.push_back("-choices");
  extra.push_back("-prefer_gui");
  return tool_list(prompt, extra, true, answer);
}

int imsg_prompt_proceed(imsg_kind_t kind, const char *prompt, int allowed, int default_bit) {
  ks::imsg_init();
  // Runs before the routes divide, so the host procedure, the tool and the console all receive a
  // valid default that is among the allowed answers.
  normalise_proceed(&allowed, &default_bit);
  PromptState &s = imsg_prompt_state();
  if (use_procs() && s.procs.proceed)
    return s.procs.proceed(kind, prompt, allowed | default_bit, default_bit, s.data);
  if (ks_force_gui()) return tool_choice("proceed", kind, prompt, allowed, default_bit);
  return console_choice(true, prompt, allowed, default_bit);
}

int imsg_prompt_yes_no(imsg_kind_t kind, const char *prompt, int allowed, int default_bit) {
  ks::imsg_init();
  normalise_yes_no(&allowed, &default_bit);
  PromptState &s = imsg_prompt_state();
  if (use_procs() && s.procs.yes_no)
    return s.procs.yes_no(kind, prompt, allowed | default_bit, default_bit, s.data);
  if (ks_force_gui()) return tool_choice("yes_no", kind, prompt, allowed, default_bit);
  return console_choice(false, prompt, allowed, default_bit);
}

void imsg_use_prompt_procs(const imsg_prompt_procs_t *procedures, void *data) {
  PromptState &s = imsg_prompt_state();
  // A null table or null data removes the installed procedures; a table whose procedures need no
  // data must therefore still come with a non-null pointer.
  if (procedures == nullptr || data == nullptr) {
    s.procs = imsg_prompt_procs_t{};
    s.data = nullptr;
    s.installed = false;
    return;
  }
  s.procs = *procedures;
  s.data = data;
  s.installed = true;
}

imsg_prompt_input_proc_t imsg_set_prompt_input_proc(imsg_prompt_input_proc_t procedure) {
  // Returned so that a caller can put the earlier procedure back; null selects stdin again.
  imsg_prompt_input_proc_t previous = imsg_prompt_state().input;
  imsg_prompt_state().input = procedure;
  return previous;
}

// Reads the whole file into allocated, terminated text. An empty file gives an empty string, not
// null, so an empty answer from the tool still counts as answered. Null means the file could not
// be opened or memory ran out; a read error other than an interruption ends the text there.
char *imsg_read_outfile(const char *path) {
  const int fd = unix_nt_open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  size_t size = 128, used = 0;
  auto *buf = static_cast<char *>(malloc(size));
  while (buf != nullptr) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keeps one byte free for the terminator: the first buffer of 128 bytes is doubled when 127
    // are used.
    if (used + 1 >= size) {
      auto *bigger = static_cast<char *>(realloc(buf, size * 2));
      if (bigger == nullptr) {
        // A failed realloc leaves the old block allocated, so it is freed here. The loop is left
        // by break, so the descriptor is still closed below.
        free(buf);
        buf = nullptr;
        break;
      }
      buf = bigger;
      size *= 2;
    }
    buf[used++] = c;
  }
  unix_nt_close(fd);
  if (buf == nullptr) return nullptr;
  buf[used] = '\0';
  // The copy takes only the space the text needs and ends at the first zero byte, should the file
  // contain one.
  char *copy = strdup(buf);
  free(buf);
  return copy;
}

}  // extern "C"
