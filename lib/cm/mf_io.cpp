// The input stack: a list of text files read a byte at a time, with push-back, includes that
// suspend and resume the including file, multibyte decoding and the reading position.
#include "cm/mf_io.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include "cm/mf_utl.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "mf_io_priv.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"

namespace {

constexpr const char kSubsystem[] = "mf/mf_io";
constexpr const char kLogSubsystem[] = "cm";
constexpr const char kMfIoModule[] = "mf_io";

// Indexes of the common table.
constexpr int kCommonOpenFile = 18;
constexpr int kCommonCloseFile = 19;
constexpr int kCommonNoStorage = 39;

// The module's table: X(index name, catalogue id, text).
#define MF_IO_MSGS(X)                                                                  \
  X(kNoFiles, 1, "No description files specified\n")                                 \
  X(kTooManyOpen, 2, "Can't open \"%s\" - too many files open\n")                     \
  X(kNewBuffer, 3, "New I/O buffer - %lu not large enough\n")                         \
  X(kProcessing, 4, "Processing description file \"%s\"\n")                          \
  X(kLineTooLong, 5, "Length of line exceeds internal limit\n")                       \
  X(kLineText, 6, "Text of line was: %s")                                             \
  X(kElseWithoutIf, 7, "'else' directive without prior 'if'\n")                       \
  X(kEndifWithoutIf, 8, "'endif' directive without prior 'if'\n")                     \
  X(kNestedTooDeeply, 9, "Conditionals nested too deeply. Maximum is %d\n")           \
  X(kIllegalInclude, 10, "Illegal include file syntax \"%s\"\n")                      \
  X(kIncludeTooLarge, 11, "Include file pathname \"%s/%s\" too large for internal buffers\n") \
  X(kCannotInclude, 12, "Unable to open include file \"%s\": %s\n")                   \
  X(kFileLine, 13, "File \"%s\", line %d\n")                                          \
  X(kInvalidMb, 14, "Invalid multibyte character: %s\n")                              \
  X(kInvalidWc, 15, "Invalid wide char: %c\n")

#define MF_IO_NAME(name, id, text) name,
#define MF_IO_ID(name, id, text) id,
#define MF_IO_TEXT(name, id, text) text,
enum Msg { MF_IO_MSGS(MF_IO_NAME) kMsgCount };
const char *const kTexts[] = {MF_IO_MSGS(MF_IO_TEXT)};
const uint16_t kIds[] = {MF_IO_MSGS(MF_IO_ID)};
static_assert(kMsgCount == 15);
const imsg_msg_table_t kMfIoTable = {"cm_lib", kSubsystem, 75, kMsgCount, kTexts, kIds};

constexpr size_t kBufferStep = 1024;
constexpr int kRingSlots = 5;
constexpr size_t kAreaChunk = 32000;
constexpr int kMaxMbBytes = 6;  // the lead byte and up to 5 more

// The position ring: the current slot is the position of the next byte to read; up to four
// pushed-back newlines find the exact earlier positions in the other slots.
struct Position {
  int line;
  int column;
};
struct Ring {
  Position slot[kRingSlots];
  int current;
  int previous;
};

Ring fresh_ring() {
  Ring r{};
  r.slot[0].line = 1;
  r.previous = kRingSlots - 1;
  return r;
}

// Bytes pushed back lie in start[0, count); the last one pushed is read first.
struct PushBack {
  char *start;
  size_t count;
  size_t size;
};

// One source of the list, kept as the attribute block of its element (whose value is the name).
struct Source {
  FILE *stream;          // a suspended source's stream
  PushBack saved;        // a suspended source's push-back buffer
  long bytes;            // bytes read from the stream so far
  Ring ring;
  int has_saved;
  int is_open;
  int final_newline;     // the source's extra newline was delivered before it was suspended
  long word1;
  long word2;
};

struct State {
  bool live;
  stg_area_t area;
  list_hdr_t *sources;
  FILE *stream;
  const char *name;
  long bytes;
  PushBack pb;
  int open_count;
  list_hdr_t *include_dirs;
  Ring ring;
  bool final_newline;
  bool exhausted;
  bool error;
  long word1;
  long word2;
  char16_t pending_low;  // second half of a surrogate pair, delivered by the next read
  char16_t unput_low;    // a pushed-back second half waiting for its first half
  bool bad_mb;           // the last mf_io_get_wc met an invalid sequence
  bool ascii_plain;      // every byte below 0x80 is its own character in the locale
};

State s{};

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

int verbosity() {
  (void)imsg_should_trace(kSubsystem, 0);  // reads the environment on first use
  return imsg_get_desired_verbosity();
}

[[noreturn]] void no_storage(int line) {
  tbs_log_int_error(kLogSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage, kMfIoModule,
                    line, nullptr);
  pfm_panic(kMfIoModule, line);
}

Source *record(list_elem_t *e) {
  size_t size = 0;
  return static_cast<Source *>(list_get_attrs(s.sources, e, &size));
}

Source template_record(long word1) {
  Source r{};
  r.ring = fresh_ring();
  r.word1 = word1;
  r.word2 = s.word2;
  return r;
}

list_elem_t *add_source(list_elem_t *after, const char *name, long word1) {
  char *copy = stg_area_strdup(s.area, name);
  if (copy == nullptr) no_storage(__LINE__);
  list_elem_t *e = list_insert(s.sources, after, copy);
  Source r = template_record(word1);
  list_set_attrs(s.sources, e, sizeof r, &r);
  return e;
}

// --- Positions ---

void advance(int c) {
  Ring &r = s.ring;
  ++r.slot[r.current].column;
  if (c != '\n') return;
  const int line = r.slot[r.current].line + 1;
  PFM_ASSERT(line >= 0);
  r.previous = r.current;
  r.current = (r.current + 1) % kRingSlots;
  r.slot[r.current] = Position{line, 0};
}

void retreat(int c) {
  Ring &r = s.ring;
  if (c == '\n') {
    r.current = r.previous;
    r.previous = r.previous == 0 ? kRingSlots - 1 : r.previous - 1;
  }
  if (r.slot[r.current].column > 0) --r.slot[r.current].column;
}

// --- Push-back buffer ---

char *new_buffer(size_t size) {
  char *b = static_cast<char *>(stg_malloc(size));
  if (b == nullptr) no_storage(__LINE__);
  return b;
}

void push_raw(char c) {
  if (s.pb.count == s.pb.size) {
    if (imsg_trace_wanted(kSubsystem, 4))
      imsg_print(IMSG_KIND_TRACE, &kMfIoTable, kNewBuffer, (unsigned long)s.pb.size);
    char *grown = new_buffer(s.pb.size + kBufferStep);
    if (s.pb.count > 0) memcpy(grown, s.pb.start, s.pb.count);
    pfm_inhibit();
    char *old = s.pb.start;
    s.pb.start = grown;
    s.pb.size += kBufferStep;
    stg_free(old);
    pfm_enable();
  }
  s.pb.start[s.pb.count++] = c;
}

// --- Files ---

// Opens name for reading; a directory fails with EISDIR.
FILE *open_for_reading(const char *name) {
  struct stat st;
  if (unix_nt_stati64(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  return unix_nt_fopen(name, "r");
}

void trace_processing(const char *name, imsg_kind_t kind) {
  if (imsg_trace_wanted(kSubsystem, 2)) imsg_print(kind, &kMfIoTable, kProcessing, name);
}

void close_stream(FILE *stream, const char *name, imsg_kind_t kind, bool log) {
  pfm_inhibit();
  const int rc = unix_nt_fclose(stream);
  const int e = errno;
  if (rc == 0) --s.open_count;
  pfm_enable();
  if (rc == 0) return;
  if (log) {
    tbs_log_int_error(kLogSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonCloseFile, kMfIoModule,
                      __LINE__, nullptr, name, imsg_strerror(e));
  } else {
    imsg_print(kind, _tbs_cmsg_tbs_msg_table_adr(), kCommonCloseFile, name, imsg_strerror(e));
  }
}

// The current source has ended: closes it and makes the next one current.  1002 when the list
// is empty, 1001 when there is no stream or the next one does not open.
int next_source() {
  if (s.stream == nullptr) {
    tbs_log_int_error(kLogSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonCloseFile, kMfIoModule,
                      __LINE__, nullptr, s.name ? s.name : "", imsg_strerror(EBADF));
    return TBS_ST_ERROR;
  }
  close_stream(s.stream, s.name, IMSG_KIND_ERROR, true);
  s.stream = nullptr;
  if (s.sources->first != nullptr) list_remove(s.sources, s.sources->first);
  if (s.sources->first == nullptr) return 1002;
  list_elem_t *head = s.sources->first;
  Source *r = record(head);
  s.name = static_cast<const char *>(head->value);
  s.bytes = r->bytes;
  s.ring = r->ring;
  s.final_newline = r->final_newline != 0;
  if (r->is_open) {
    s.stream = r->stream;
    r->stream = nullptr;
    r->is_open = 0;
  } else {
    s.stream = open_for_reading(s.name);
    if (s.stream == nullptr) {
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonOpenFile, s.name,
                 imsg_strerror(errno));
      s.error = true;
      return TBS_ST_ERROR;
    }
    ++s.open_count;
    trace_processing(s.name, IMSG_KIND_TRACE);
  }
  if (r->has_saved) {
    pfm_inhibit();
    stg_free(s.pb.start);
    s.pb = r->saved;
    r->saved = PushBack{};
    r->has_saved = 0;
    pfm_enable();
  }
  return 0;
}

// --- Include resolution ---

bool is_absolute(const char *name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  return ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':';
}

// A readable candidate: its status can be had and it is not a directory.  Else errno's value.
int readable(const char *path) {
  struct stat st;
  if (unix_nt_stati64(path, &st) != 0) return errno != 0 ? errno : ENOENT;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

// A flex string of the caller's 100 bytes; grows onto the heap.
class Candidate {
 public:
  Candidate() { reset(); }
  ~Candidate() { release(); }
  Candidate(const Candidate &) = delete;
  Candidate &operator=(const Candidate &) = delete;

  void reset() {
    release();
    fs_ = reinterpret_cast<mf_utl_flex_string_t *>(local_);
    fs_->end = MF_UTL_FLEX_TEXT(fs_);
    fs_->limit = fs_->end + MF_UTL_FLEX_LOCAL;
    *fs_->end = '\0';
  }
  bool append(const char *text, size_t n) {
    mf_utl_flex_string_t *grown = mf_utl_grow_flex_string_and_append(fs_, text, long(n));
    if (grown == nullptr) return false;
    fs_ = grown;
    return true;
  }
  bool append(const char *text) { return append(text, strlen(text)); }
  const char *text() const { return MF_UTL_FLEX_TEXT(fs_); }

 private:
  void release() {
    if (fs_ != nullptr && fs_->limit - MF_UTL_FLEX_TEXT(fs_) > MF_UTL_FLEX_LOCAL) stg_free(fs_);
    fs_ = nullptr;
  }
  alignas(mf_utl_flex_string_t) char local_[sizeof(mf_utl_flex_string_t) + MF_UTL_FLEX_LOCAL];
  mf_utl_flex_string_t *fs_ = nullptr;
};

// Tries dir + separator + name (dir NULL: the name alone).  On success *out holds the copy in
// the stack's area.
bool try_candidate(const char *dir, size_t dir_len, const char *sep, const char *name,
                   char **out, int *first_error) {
  Candidate c;
  if (dir != nullptr && (!c.append(dir, dir_len) || !c.append(sep))) no_storage(__LINE__);
  if (!c.append(name)) no_storage(__LINE__);
  const int e = readable(c.text());
  if (e == 0) {
    *out = stg_area_strdup(s.area, c.text());
    if (*out == nullptr) no_storage(__LINE__);
    return true;
  }
  if (*first_error == 0) *first_error = e;
  return false;
}

bool try_list(list_hdr_t *dirs, const char *name, char **out, int *first_error) {
  if (dirs == nullptr) return false;
  void *value = nullptr;
  for (list_elem_t *e = list_next(dirs, nullptr, &value); e != nullptr;
       e = list_next(dirs, e, &value)) {
    const char *dir = static_cast<const char *>(value);
    if (dir != nullptr && try_candidate(dir, strlen(dir), "\\", name, out, first_error))
      return true;
  }
  return false;
}

constexpr const char kMakeIncludeDir[] = "/usr/include/make/";

void print_pair(imsg_kind_t kind, int index, const char *arg, const char *detail) {
  imsg_print(kind, &kMfIoTable, kFileLine, s.name ? s.name : "", mf_io_spos_line());
  if (detail != nullptr)
    imsg_print(kind, &kMfIoTable, index, arg, detail);
  else
    imsg_print(kind, &kMfIoTable, index, arg);
}

// Resolves an include name of the kind.  0 with *out set; 1 and *error for a name that does
// not resolve; -1 for a bracketed kind whose syntax is wrong (already printed).
int resolve(const char *given, int kind, char **out, int *error) {
  *out = nullptr;
  *error = 0;
  const char *name = given;
  bool angle = false;
  if (kind == MF_IO_INCLUDE_BRACKETED) {
    const size_t n = strlen(given);
    const bool quoted = n >= 2 && given[0] == '"' && given[n - 1] == '"';
    angle = n >= 2 && given[0] == '<' && given[n - 1] == '>';
    if (!quoted && !angle) {
      print_pair(IMSG_KIND_ERROR, kIllegalInclude, given, nullptr);
      s.error = true;
      return -1;
    }
    char *inner = static_cast<char *>(stg_alloc(s.area, n - 1));
    if (inner == nullptr) no_storage(__LINE__);
    memcpy(inner, given + 1, n - 2);
    inner[n - 2] = '\0';
    name = inner;
  }
  if (is_absolute(name)) {
    return try_candidate(nullptr, 0, "", name, out, error) ? 0 : 1;
  }
  switch (kind) {
    case MF_IO_INCLUDE_PLAIN:
      if (try_candidate(nullptr, 0, "", name, out, error)) return 0;
      break;
    case MF_IO_INCLUDE_BRACKETED:
      if (angle) {
        if (try_candidate(kMakeIncludeDir, strlen(kMakeIncludeDir), "", name, out, error))
          return 0;
        break;
      }
      if (s.name != nullptr) {
        const char *cut = nullptr;
        for (const char *p = s.name; *p; ++p)
          if (*p == '/' || *p == '\\') cut = p;
        if (cut != nullptr &&
            try_candidate(s.name, size_t(cut - s.name), "\\", name, out, error))
          return 0;
      }
      if (try_candidate(nullptr, 0, "", name, out, error)) return 0;
      if (try_list(s.include_dirs, name, out, error)) return 0;
      if (try_candidate(kMakeIncludeDir, strlen(kMakeIncludeDir), "", name, out, error))
        return 0;
      break;
    case MF_IO_INCLUDE_MAKE:
      if (try_candidate(nullptr, 0, "", name, out, error)) return 0;
      if (try_candidate(kMakeIncludeDir, strlen(kMakeIncludeDir), "", name, out, error))
        return 0;
      break;
    case MF_IO_INCLUDE_SEARCH: {
      if (try_candidate(nullptr, 0, "", name, out, error)) return 0;
      if (try_list(s.include_dirs, name, out, error)) return 0;
      static const char *const kSystemDirs[] = {"/usr/local/include", "/usr/gnu/include",
                                                "/usr/include"};
      for (const char *dir : kSystemDirs)
        if (try_candidate(dir, strlen(dir), "\\", name, out, error)) return 0;
      break;
    }
    default:
      *error = EINVAL;
      return 1;
  }
  if (*error == 0) *error = ENOENT;
  return 1;
}

// Suspends the current source into the head record (when there is one).
void suspend_current() {
  list_elem_t *head = s.sources->first;
  if (head == nullptr || s.stream == nullptr) return;
  Source *r = record(head);
  r->stream = s.stream;
  r->is_open = 1;
  r->saved = s.pb;
  r->has_saved = 1;
  r->bytes = s.bytes;
  r->ring = s.ring;
  r->final_newline = s.final_newline ? 1 : 0;
  s.stream = nullptr;
  s.pb = PushBack{};
}

// True when the locale decodes every byte 0x01-0x7F as the character of that number (not so in
// Shift-JIS, where 0x5C is the yen sign): such bytes then need no conversion.
bool ascii_is_plain() {
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    mbstate_t st{};
    wchar_t wc = 0;
    if (mbrtowc(&wc, &c, 1, &st) != 1 || wc != wchar_t(b)) return false;
  }
  return true;
}

void reset_reading() {
  s.ring = fresh_ring();
  s.final_newline = false;
  s.exhausted = false;
  s.pending_low = 0;
  s.unput_low = 0;
}

}  // namespace

// --- Module queries of the library ---

bool cm::mf_io_exhausted() { return s.exhausted; }
bool cm::mf_io_error_seen() { return s.error; }
bool cm::mf_io_last_wc_invalid() { return s.bad_mb; }
const char *cm::mf_io_current_file() { return s.name != nullptr ? s.name : ""; }

// --- Exported ---

extern "C" {

QL_API int mf_io_mb_is_allowed = 0;

const imsg_msg_table_t *_mf_io_cm_msg_table_adr(void) { return &kMfIoTable; }

int mf_io_init(list_hdr_t *files, list_hdr_t *include_dirs, void *unused3, void *unused4,
               long word1, long word2) {
  (void)unused3;
  (void)unused4;
  trace_called("mf_io_init");
  if (s.live) (void)mf_io_term();
  int status = 0;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        reset_reading();
        s.error = false;
        s.area = stg_create_area(kAreaChunk);
        if (s.area == STG_AREA_NULL) no_storage(__LINE__);
        s.live = true;
        s.include_dirs = include_dirs;
        s.word1 = word1;
        s.word2 = word2;
        mf_io_mb_is_allowed = MB_CUR_MAX > 1 ? 1 : 0;
        s.ascii_plain = ascii_is_plain();
        s.sources = list_create(s.area, sizeof(Source));
        void *value = nullptr;
        for (list_elem_t *e = list_next(files, nullptr, &value); e != nullptr;
             e = list_next(files, e, &value)) {
          add_source(s.sources->last, static_cast<const char *>(value), word1);
        }
        s.pb = PushBack{new_buffer(kBufferStep), 0, kBufferStep};
        if (s.sources->first == nullptr) {
          imsg_print(IMSG_KIND_ERROR, &kMfIoTable, kNoFiles);
          s.error = true;
          s.exhausted = true;
          status = TBS_ST_ERROR;
          return;
        }
        const char *first = static_cast<const char *>(s.sources->first->value);
        s.stream = open_for_reading(first);
        if (s.stream == nullptr) {
          imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonOpenFile, first,
                     imsg_strerror(errno));
          s.error = true;
          s.exhausted = true;
          status = TBS_ST_ERROR;
          return;
        }
        ++s.open_count;
        trace_processing(first, IMSG_KIND_TRACE);
        s.name = first;
        s.bytes = 0;
      },
      [](int) { (void)mf_io_term(); });
  return status;
}

int mf_io_term(void) {
  trace_called("mf_io_term");
  if (!s.live) return 0;
  if (s.sources != nullptr) {
    for (list_elem_t *e = s.sources->first; e != nullptr; e = e->next) {
      Source *r = record(e);
      if (r->is_open && r->stream != nullptr) close_stream(r->stream, static_cast<const char *>(e->value),
                                                           IMSG_KIND_WARNING, false);
      if (r->has_saved) stg_free(r->saved.start);
      *r = Source{};
    }
  }
  if (s.stream != nullptr) close_stream(s.stream, s.name, IMSG_KIND_WARNING, false);
  if (s.sources != nullptr) list_destroy(s.sources);
  stg_free(s.pb.start);
  if (s.area != STG_AREA_NULL) stg_delete_area(&s.area);
  const bool error = s.error;
  s = State{};
  s.error = error;
  return 0;
}

int mf_io_input(void) {
  if (!s.live) return 0;
  for (;;) {
    if (s.pb.count > 0) {
      const unsigned char c = static_cast<unsigned char>(s.pb.start[--s.pb.count]);
      advance(c);
      return c;
    }
    if (s.exhausted) return 0;
    if (s.stream != nullptr) {
      const int c = getc(s.stream);
      if (c != EOF) {
        ++s.bytes;
        advance(c);
        return c;
      }
    }
    // Every source ends with one extra newline, also after a final newline of its own.
    if (!s.final_newline) {
      s.final_newline = true;
      advance('\n');
      return '\n';
    }
    s.final_newline = false;
    if (next_source() != 0) {
      s.exhausted = true;
      return 0;
    }
  }
}

int mf_io_unput(int c) {
  if (!s.live) return TBS_ST_ERROR;
  push_raw(static_cast<char>(c));
  retreat(c & 0xff);
  return 0;
}

int mf_io_push_counted_str(const char *str, size_t n) {
  PFM_ASSERT(str != NULL);
  for (size_t i = n; i > 0; --i) {
    const int st = mf_io_unput(static_cast<unsigned char>(str[i - 1]));
    if (st != 0) return st;
  }
  return 0;
}

int mf_io_push_str(const char *str) {
  PFM_ASSERT(str != NULL);
  return mf_io_push_counted_str(str, strlen(str));
}

int mf_io_push_file(const char *name, int missing_ok, int kind) {
  trace_called("mf_io_push_file");
  if (!s.live) return TBS_ST_ERROR;
  list_hdr_t *one = list_create(s.area, 0);
  list_append(one, const_cast<char *>(name));
  return mf_io_include_files(one, missing_ok, kind);
}

int mf_io_include_files(list_hdr_t *names, int missing_ok, int kind) {
  trace_called("mf_io_include_files");
  if (!s.live) return TBS_ST_ERROR;
  // The resolved names, in the stack's area, kept in a list of the area.
  list_hdr_t *resolved = list_create(s.area, 0);
  void *value = nullptr;
  for (list_elem_t *e = list_next(names, nullptr, &value); e != nullptr;
       e = list_next(names, e, &value)) {
    const char *name = static_cast<const char *>(value);
    if (name == nullptr) continue;
    char *path = nullptr;
    int error = 0;
    const int r = resolve(name, kind, &path, &error);
    if (r < 0) return TBS_ST_ERROR;
    if (r == 0) {
      list_append(resolved, path);
      continue;
    }
    if (!missing_ok) {
      print_pair(IMSG_KIND_ERROR, kCannotInclude, name, imsg_strerror(error));
      s.error = true;
      return TBS_ST_ERROR;
    }
    if (verbosity() > 1) print_pair(IMSG_KIND_WARNING, kCannotInclude, name, imsg_strerror(error));
  }
  if (resolved->first == nullptr) return 0;
  const char *first = static_cast<const char *>(resolved->first->value);

  // The first file opens now, before anything of the current source changes, so that a
  // failure leaves it reading on as before.
  FILE *stream = open_for_reading(first);
  if (stream == nullptr) {
    print_pair(IMSG_KIND_ERROR, kCannotInclude, first, imsg_strerror(errno));
    s.error = true;
    return TBS_ST_ERROR;
  }
  ++s.open_count;
  char *fresh = new_buffer(kBufferStep);  // panics rather than fail
  pfm_inhibit();
  suspend_current();
  stg_free(s.pb.start);  // nothing is pushed back unless a current source kept it
  // The others go in front of the list in their order, then the first in front of them.
  list_elem_t *after = nullptr;
  for (list_elem_t *e = resolved->first->next; e != nullptr; e = e->next)
    after = add_source(after, static_cast<const char *>(e->value), 1);
  add_source(nullptr, first, 1);
  s.stream = stream;
  s.name = static_cast<const char *>(s.sources->first->value);
  s.bytes = 0;
  s.pb = PushBack{fresh, 0, kBufferStep};
  reset_reading();
  pfm_enable();
  trace_processing(s.name, IMSG_KIND_OUT);
  return 0;
}

int mf_io_push_artificial_newline_in_new_include_file(void) {
  if (!s.live) return TBS_ST_ERROR;
  push_raw('\n');
  // Reading the newline then steps to line 1, column 0.
  s.ring.slot[s.ring.current] = Position{0, 0};
  return 0;
}

char16_t mf_io_get_wc(void) {
  s.bad_mb = false;
  if (s.pending_low != 0) {
    const char16_t low = s.pending_low;
    s.pending_low = 0;
    return low;
  }
  int b = mf_io_input();
  if (b == 0) return 0;
  // A byte below 0x80 is a character of its own where the locale says so (each character is
  // decoded from a fresh state): no conversion.
  if (b < 0x80 && s.ascii_plain) return static_cast<char16_t>(b);
  char bytes[kMaxMbBytes + 1] = {};
  int n = 0;
  bytes[n++] = static_cast<char>(b);
  mbstate_t st{};
  wchar_t wc = 0;
  size_t r = mbrtowc(&wc, bytes, 1, &st);
  while (r == size_t(-2) && n < kMaxMbBytes) {
    b = mf_io_input();
    if (b == 0) {
      st = mbstate_t{};
      r = mbrtowc(&wc, bytes, size_t(n), &st);
      break;
    }
    bytes[n++] = static_cast<char>(b);
    st = mbstate_t{};
    r = mbrtowc(&wc, bytes, size_t(n), &st);
  }
  if (r == size_t(-1) || r == size_t(-2) || uint32_t(wc) > 0x10FFFF) {
    print_pair(IMSG_KIND_ERROR, kInvalidMb, bytes, nullptr);
    s.error = true;
    s.bad_mb = true;
    return 0;
  }
  const uint32_t cp = uint32_t(wc);
  if (cp <= 0xFFFF) return static_cast<char16_t>(cp);
  s.pending_low = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
}

int mf_io_get_wstring_line(char16_t *wstring_p, int count) {
  PFM_ASSERT(wstring_p != NULL);
  const int limit = count < 8 ? count : 8;
  int n = 0;
  while (n < limit) {
    const char16_t c = mf_io_get_wc();
    if (c == 0) break;
    wstring_p[n++] = c;
    if (c == u'\n') break;
  }
  return n;
}

int mf_io_unput_wc(char16_t wc) {
  // A pair is pushed back second half first: the first half completes it.
  if (wc >= 0xDC00 && wc <= 0xDFFF) {
    s.unput_low = wc;
    return 0;
  }
  uint32_t cp = wc;
  if (wc >= 0xD800 && wc <= 0xDBFF) {
    char16_t low = s.unput_low != 0 ? s.unput_low : s.pending_low;
    if (low != 0) {
      cp = 0x10000 + ((uint32_t(wc) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
      if (s.unput_low != 0)
        s.unput_low = 0;
      else
        s.pending_low = 0;
    }
  }
  char bytes[MB_LEN_MAX + 1] = {};
  mbstate_t st{};
  const size_t n = (cp >= 0xD800 && cp <= 0xDFFF) ? size_t(-1) : wcrtomb(bytes, wchar_t(cp), &st);
  if (n == size_t(-1)) {
    imsg_print(IMSG_KIND_ERROR, &kMfIoTable, kFileLine, s.name ? s.name : "", mf_io_spos_line());
    imsg_print(IMSG_KIND_ERROR, &kMfIoTable, kInvalidWc, int(wc & 0xff));
    s.error = true;
    return TBS_ST_ERROR;
  }
  if (n == 1) return mf_io_unput(static_cast<unsigned char>(bytes[0]));
  return mf_io_push_counted_str(bytes, n);
}

int mf_io_spos_line(void) { return s.ring.slot[s.ring.current].line; }

int mf_io_spos_column(void) { return s.ring.slot[s.ring.current].column; }

void mf_io_set_spos_column(int col) { s.ring.slot[s.ring.current].column = col < 0 ? 0 : col; }

int mf_io_parser_existent(void) { return s.pb.start != nullptr ? 1 : 0; }

}  // extern "C"
