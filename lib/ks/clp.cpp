// The command-line parser: flag tables with abbreviations, aliases, repeatable and exclusive
// flags, obsolete flags; arguments and sub-arguments; splitting and joining command strings;
// and the process's current command, its command stack and the command history.
#include "ks/clp.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "host/host.h"
#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "msg_table.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"

namespace {

struct Item {
  int used;    // the flag was given; for a group's start row: a flag of the group was
  int target;  // an alias's row; the start row: the group's flag given; otherwise -1
};

constexpr uint32_t kClpMagic = 0x17171717u;
constexpr int kStartGroup = -2;
constexpr int kEndGroup = -3;
constexpr char kStartName[] = "Start Mutual Exclusion";
constexpr char kEndName[] = "End Mutual Exclusion";

}  // namespace

struct clp_hdl {
  uint32_t magic;
  stg_area_t own_area;   // created by the handle, or NULL over a caller's area
  stg_area_t area;       // where the handle allocates: its own area or the caller's
  int argc;
  char **argv;
  int position;          // index of the next word
  char *subarg;          // rest of the word being split at commas, or NULL
  int end_of_flags;      // "--" was read
  int ndesc;             // rows of the table, group markers included
  const clp_flag_desc_t *desc;
  Item *items;           // one per row
  int obso_mode;         // 0 silent, 1 warn, 2 fail
  const char *last_flag; // descriptor name matched last
  Item *live_items;      // in a saved copy: the handle's items that `items` is a copy of
};

namespace {

// --- The module's table ---

// clang-format off
#define CLP_MSGS(X) \
  X(kMsgNestedGroup, 1, \
    "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs\n") \
  X(kMsgUnmatchedEnd, 2, \
    "Bad flag descriptors - CLP_END_MUTUAL_EXCLUSION without matching " \
    "CLP_START_MUTUAL_EXCLUSION\n") \
  X(kMsgSameValue, 3, \
    "Bad flag descriptors: \"%s\" and \"%s\" have the same value. Define one as " \
    "CLP_ALIAS_FLAG\n") \
  X(kMsgLoneAlias, 4, \
    "Bad flag descriptors - alias flag \"%s\" defined without a non-alias flag with the same " \
    "value\n") \
  X(kMsgUnterminated, 5, "Bad command line: unterminated quoted string\n") \
  X(kMsgDuplicate, 6, "Illegal duplicate use of flag \"%s\"\n") \
  X(kMsgExclusive, 7, "Illegal use of mutually exclusive flags \"%s\" and \"%s\"\n") \
  X(kMsgBadMagic, 8, "BAD MAGIC: Command line parsing handle\n") \
  X(kMsgNullHandle, 9, "NULL HANDLE: Command line parsing handle\n") \
  X(kMsgNoTable, 10, "BAD FLAGS PTR: Command line parsing handle\n") \
  X(kMsgNoItems, 11, "BAD CONSTRAINTS PTR: Command line parsing handle\n") \
  X(kMsgNoArgv, 12, "BAD ARGV PTR: Command line parsing handle\n") \
  X(kMsgNullArg, 13, "BAD ARGV ARRAY: Command line parsing handle\n") \
  X(kMsgNoArea, 14, "NULL STORAGE AREA: Cannot switch parsing flags\n") \
  X(kMsgUnknownFlag, 15, "Unrecognized option \"%s\"\n") \
  X(kMsgObsoleteFlag, 16, "Obsolete command or flag: \"%s\"\n") \
  X(kMsgObsoleteSyntax, 17, "Obsolete syntax was used.\n") \
  X(kMsgWordTooLong, 18, "Token buffer overflow, max size is %d.\n")
// clang-format on

KS_MSG_TABLE(kClpTable, CLP_MSGS, "ks_lib", "clp", 13);
enum { CLP_MSGS(KS_MSG_NAME) kClpMsgCount };
static_assert(kClpMsgCount == 18);

constexpr size_t kClpAreaChunk = 1000;
constexpr size_t kWordBuffer = 8192;  // a word must stay below this many bytes
constexpr size_t kClpCommandSize = 256;  // the current command text, terminator included
constexpr int kStackNames = 10;
constexpr size_t kClpPathSize = 1024;

// A programming error of the caller: its message, then the end of the process.
[[noreturn]] void die(int index, const char *name = nullptr) {
  if (name != nullptr) {
    imsg_print(IMSG_KIND_ERROR, &kClpTable, index, name);
  } else {
    imsg_print(IMSG_KIND_ERROR, &kClpTable, index);
  }
  abort();
}

void check_magic(const clp_hdl_t *h) {
  if (h->magic != kClpMagic) die(kMsgBadMagic);
}

// The checks of the readers: a handle, its magic, and its words when they are read.
void check_reader(const clp_hdl_t *h, bool reads_argv) {
  if (h == nullptr) die(kMsgNullHandle);
  check_magic(h);
  if (reads_argv && h->argv == nullptr) die(kMsgNoArgv);
}

int obsolete_mode() {
  const char *v = getenv("QUILLON_OBSO_SYN");
  if (v == nullptr || unix_nt_strcasecmp(v, "WARN") == 0) return 1;
  if (unix_nt_strcasecmp(v, "FAIL") == 0) return 2;
  return 0;
}

bool is_marker(const clp_flag_desc_t &d) { return d.value == kStartGroup || d.value == kEndGroup; }
bool is_alias(const clp_flag_desc_t &d) { return (d.flags & CLP_ALIAS_FLAG) != 0; }

// Validates and compiles a table into area.  false when the table is refused (message 2) or
// memory runs out; the structural faults of a table end the process.
bool compile(const clp_flag_desc_t *table, stg_area_t area, int *count, Item **items) {
  *count = 0;
  *items = nullptr;
  if (table == nullptr) return true;
  bool open = false;
  int n = 0;
  for (; table[n].name != nullptr; ++n) {
    if (table[n].value == kStartGroup) {
      if (open) die(kMsgNestedGroup);
      open = true;
    } else if (table[n].value == kEndGroup) {
      if (!open) die(kMsgUnmatchedEnd);
      open = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (is_alias(table[i]) || is_marker(table[i])) continue;
    for (int j = i + 1; j < n; ++j) {
      if (!is_alias(table[j]) && !is_marker(table[j]) && table[j].value == table[i].value) {
        imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgSameValue, table[i].name, table[j].name);
        return false;
      }
    }
  }
  auto *compiled = static_cast<Item *>(stg_alloc(area, sizeof(Item) * size_t(n > 0 ? n : 1)));
  if (compiled == nullptr) return false;
  for (int i = 0; i < n; ++i) compiled[i] = {0, -1};
  for (int i = 0; i < n; ++i) {
    if (!is_alias(table[i])) continue;
    int target = -1;
    for (int j = i - 1; j >= 0 && target < 0; --j) {
      if (strcmp(table[j].name, kStartName) == 0) break;
      if (!is_alias(table[j]) && !is_marker(table[j]) && table[j].value == table[i].value)
        target = j;
    }
    for (int j = i + 1; j < n && target < 0; ++j) {
      if (strcmp(table[j].name, kEndName) == 0) break;
      if (!is_alias(table[j]) && !is_marker(table[j]) && table[j].value == table[i].value)
        target = j;
    }
    if (target < 0) die(kMsgLoneAlias, table[i].name);
    compiled[i].target = target;
  }
  *count = n;
  *items = compiled;
  return true;
}

stg_area_t new_area() {
  stg_area_t a = stg_create_area(kClpAreaChunk);
  if (a != STG_AREA_NULL) stg_set_incr(a, kClpAreaChunk);
  return a;
}

// A handle in `area`; own_area is the area the handle owns (deleted on failure), or NULL.
clp_hdl_t *clp_create(int count, char **vector, const clp_flag_desc_t *table, stg_area_t area,
                  stg_area_t own_area) {
  auto *h = static_cast<clp_hdl_t *>(stg_alloc(area, sizeof(clp_hdl_t)));
  int ndesc = 0;
  Item *items = nullptr;
  if (h == nullptr || !compile(table, area, &ndesc, &items)) {
    if (own_area != STG_AREA_NULL) stg_delete_area(&own_area);
    return nullptr;
  }
  *h = clp_hdl_t{};
  h->magic = kClpMagic;
  h->own_area = own_area;
  h->area = area;
  h->argc = count;
  h->argv = vector;
  h->ndesc = ndesc;
  h->desc = table;
  h->items = items;
  h->obso_mode = obsolete_mode();
  return h;
}

// --- Splitting ---

bool is_escaped(char c) { return c == '\'' || c == '"' || c == '\\'; }

// Where a second pass of the split puts its words.
struct Emit {
  stg_area_t area;
  char **vector;
  int done;  // words stored so far
};

// Splits text into words.  Without emit it only checks and counts them (and prints what is
// wrong); with emit it stores each word in the area.  0, or 1 on failure.
int split_words(const char *text, Emit *emit, int *count) {
  const char *const end = text + strlen(text);
  const char *p = text;
  char word[kWordBuffer];
  int n = 0;
  for (;;) {
    while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) break;
    size_t len = 0;
    bool overflow = false;
    char quote = '\0';
    auto put = [&](const char *s, size_t k) {
      if (len + k >= kWordBuffer) {
        overflow = true;
        return;
      }
      memcpy(word + len, s, k);
      len += k;
    };
    while (p < end) {
      const char c = *p;
      if (quote != '\0') {
        if (c == quote) {  // the closing quote ends the word
          quote = '\0';
          ++p;
          break;
        }
        if (c == '^' && p + 1 < end && is_escaped(p[1])) {
          put("\\", 1);
          put(p + 1, 1);
          p += 2;
          continue;
        }
      } else {
        if (isspace(static_cast<unsigned char>(c))) break;
        if (c == '\'' || c == '"') {
          quote = c;
          ++p;
          continue;
        }
        if (c == '^' && p + 1 < end && is_escaped(p[1])) {
          put(p + 1, 1);
          p += 2;
          continue;
        }
      }
      int l = strutl_mblen(p, size_t(end - p));
      if (l < 1) l = 1;
      put(p, size_t(l));
      p += l;
    }
    if (overflow) {
      if (emit == nullptr)
        imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgWordTooLong, int(kWordBuffer));
      return 1;
    }
    if (quote != '\0') {
      if (len > 0) {
        if (emit == nullptr) imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgUnterminated);
        return 1;
      }
      break;  // an empty open section at the end gives no word
    }
    if (emit != nullptr) {
      auto *w = static_cast<char *>(stg_alloc(emit->area, len + 1));
      if (w == nullptr) return 1;
      memcpy(w, word, len);
      w[len] = '\0';
      emit->vector[emit->done++] = w;
    }
    ++n;
  }
  *count = n;
  return 0;
}

// --- History ---

// ### Whether the host is set up at all is asked of the registry first: the host-data
// directory query ends the process when it finds none, which must not happen to a process
// that merely logs its command.  A query of the start-up module that fails instead would
// replace this.
bool is_set_up() {
  char buf[kClpPathSize];
  int32_t rc = ntregy_get_param(NTREGY_PARAM_HOST_DATA, sizeof buf, buf, nullptr);
  if (rc == NT_ERROR_FILE_NOT_FOUND)
    rc = ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, sizeof buf, buf, nullptr);
  return rc == 0;
}

bool history_wanted() {
  if (!is_set_up()) return false;
  char path[kClpPathSize];
  ks_host_config_dir(path, "collect_history");
  return fileutl_exists(path) != 0;
}

// The local time stamp "%Y:%m:%d:%H:%M:%S." and the milliseconds.
void stamp(char *when, size_t size, int *millis) {
  date_timeval_t tv;
  date_get_timeval(&tv);
  const time_t t = tv.tv_sec;
  struct tm tm;
  when[0] = '\0';
  if (localtime_r(&t, &tm) != nullptr) strftime(when, size, "%Y:%m:%d:%H:%M:%S.", &tm);
  *millis = int(tv.tv_usec / 1000);
}

// The current user's SID text from behind its first "-".
void user_text(char *buf, size_t size) {
  credutl_sid_t sid;
  char text[CREDUTL_SID_STR_SIZE];
  credutl_sid_to_str(sysutl_myusid(&sid), text);
  const char *dash = strchr(text, '-');
  strutl_cpy_buf(buf, dash != nullptr ? dash + 1 : text, size);
}

bool clp_current_dir(char *buf, size_t size) {
  char16_t wide[kClpPathSize];
  const uint32_t n = host_get_current_directory(kClpPathSize, wide);
  if (n == 0 || n >= kClpPathSize) return false;
  const int m = host_wide_to_mb(wide, int(n), buf, int(size) - 1);
  if (m <= 0) return false;
  buf[m] = '\0';
  return true;
}

// Appends one line to the history.  The file holds every command line of the host, so it is
// created readable by its owner only; one write per line keeps concurrent writers apart.
void append_history(const char *line, size_t n) {
  char path[kClpPathSize];
  ks_hostdata_dir(path, "log", "quillon_history");
  const int fd = unix_nt_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // failures of the history are silent
  if (write(fd, line, n) < 0) {
  }
  unix_nt_close(fd);
}

char g_command[kClpCommandSize] = "No command";

void log_command_line() {
  char when[48];
  int millis = 0;
  stamp(when, sizeof when, &millis);
  char user[256];
  user_text(user, sizeof user);
  char dir[kClpPathSize * 3];
  const bool have_dir = clp_current_dir(dir, sizeof dir);
  char line[sizeof when + sizeof user + kClpCommandSize + sizeof dir + 64];
  const int n = snprintf(line, sizeof line, "%s%03d (uid=%s) (pid=%d) %s %s%s%s\n", when, millis,
                         user, int(getpid()), g_command, have_dir ? "in " : "",
                         have_dir ? dir : "", have_dir ? " " : "");
  if (n > 0) append_history(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

int g_collect = -1;  // whether collected data goes to the history: unknown, 0 or 1

void collect(const char *tag, const char *text) {
  if (g_collect < 0) g_collect = history_wanted() ? 1 : 0;
  if (g_collect == 0) return;
  char when[48];
  int millis = 0;
  stamp(when, sizeof when, &millis);
  char dir[kClpPathSize * 3] = "";
  const bool have_dir = clp_current_dir(dir, sizeof dir);
  const size_t size = strlen(when) + strlen(tag) + strlen(text) + strlen(dir) + 32;
  char *line = static_cast<char *>(stg_malloc(size));
  if (line == nullptr) return;
  const int n = snprintf(line, size, "%s%03u %s '%s': %s%s\n", when, unsigned(millis), tag, text,
                         have_dir ? dir : "", have_dir ? " " : "");
  if (n > 0) append_history(line, size_t(n) < size ? size_t(n) : size - 1);
  stg_free(line);
}

// --- Command stack ---

const char *g_stack[kStackNames];
int g_held = 0;    // names held
int g_depth = 0;   // pushes minus pops, beyond the held names too
int g_changes = 0;
int g_joined_at = -1;  // the change count the joined text was built at
char g_joined[CLP_MAX_STACK_STRING];

void join_stack() {
  // The names are the callers'; however long they are, the text is cut, never overrun.
  constexpr size_t kLimit = CLP_MAX_STACK_STRING - 1;  // bytes of text, terminator apart
  size_t len = 0;
  for (int i = 0; i < g_held; ++i) {
    const char *name = g_stack[i] ? g_stack[i] : "";
    const size_t n = strlen(name);
    if (len + n + 1 <= kLimit) {
      memcpy(g_joined + len, name, n);
      g_joined[len + n] = ':';
      len += n + 1;
      continue;
    }
    // Whole characters of the name as far as they fit before the "+" that marks the cut.
    if (len >= kLimit) len = kLimit - 1;
    for (size_t k = 0; k < n;) {
      int l = strutl_mblen(name + k, n - k);
      if (l < 1) l = 1;
      if (len + size_t(l) > kLimit - 1) break;
      memcpy(g_joined + len, name + k, size_t(l));
      len += size_t(l);
      k += size_t(l);
    }
    g_joined[len++] = '+';
    break;
  }
  g_joined[len] = '\0';
  g_joined_at = g_changes;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_clp_ks_msg_table_adr(void) { return &kClpTable; }

// --- Handles ---

clp_hdl_t *clp_create_hdl_using_argv(int count, char **vector, const clp_flag_desc_t *table,
                                     stg_area_t area) {
  stg_area_t own = STG_AREA_NULL;
  if (area == STG_AREA_NULL) {
    own = new_area();
    if (own == STG_AREA_NULL) return nullptr;
    area = own;
  }
  return clp_create(count, vector, table, area, own);
}

clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_desc_t *table,
                                       stg_area_t area) {
  stg_area_t own = STG_AREA_NULL;
  if (area == STG_AREA_NULL) {
    own = new_area();
    if (own == STG_AREA_NULL) return nullptr;
    area = own;
  }
  int count = 0;
  char **vector = nullptr;
  if (clp_parse_string(text, area, &count, &vector) != 0) {
    if (own != STG_AREA_NULL) stg_delete_area(&own);
    return nullptr;
  }
  return clp_create(count, vector, table, area, own);
}

void clp_destroy_hdl(clp_hdl_t **handle) {
  clp_hdl_t *h = *handle;
  if (h == nullptr) return;
  check_magic(h);
  stg_area_t own = h->own_area;
  h->magic = 0;
  if (own != STG_AREA_NULL) stg_delete_area(&own);
  *handle = nullptr;
}

int clp_switch_flags(clp_hdl_t *handle, const clp_flag_desc_t *table, stg_area_t area) {
  check_reader(handle, false);
  if (area == STG_AREA_NULL) area = handle->own_area;
  if (area == STG_AREA_NULL) {
    imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgNoArea);
    return 1;
  }
  int ndesc = 0;
  Item *items = nullptr;
  if (!compile(table, area, &ndesc, &items)) return 1;
  handle->ndesc = ndesc;
  handle->desc = table;
  handle->items = items;
  handle->last_flag = nullptr;
  return 0;
}

clp_hdl_t *clp_save_hdl(clp_hdl_t *handle) {
  check_reader(handle, false);
  auto *copy = static_cast<clp_hdl_t *>(stg_alloc(handle->area, sizeof(clp_hdl_t)));
  if (copy == nullptr) return nullptr;
  *copy = *handle;
  copy->own_area = STG_AREA_NULL;  // a copy owns nothing
  copy->live_items = handle->items;
  if (handle->items != nullptr) {
    const size_t n = sizeof(Item) * size_t(handle->ndesc > 0 ? handle->ndesc : 1);
    copy->items = static_cast<Item *>(stg_alloc(handle->area, n));
    if (copy->items == nullptr) return nullptr;
    memcpy(copy->items, handle->items, n);
  }
  return copy;
}

void clp_restore_hdl(clp_hdl_t *handle, const clp_hdl_t *copy) {
  check_reader(handle, false);
  check_reader(copy, false);
  const stg_area_t own = handle->own_area;
  const stg_area_t area = handle->area;
  *handle = *copy;
  handle->own_area = own;
  handle->area = area;
  handle->live_items = nullptr;
  if (copy->live_items != nullptr && copy->items != nullptr) {
    memcpy(copy->live_items, copy->items,
           sizeof(Item) * size_t(copy->ndesc > 0 ? copy->ndesc : 1));
    handle->items = copy->live_items;
  }
}

// --- Reading ---

int clp_get_next_flag_value(clp_hdl_t *h, int quiet, int *value) {
  if (h == nullptr) die(kMsgNullHandle);
  check_magic(h);
  if (h->desc == nullptr) die(kMsgNoTable);
  if (h->items == nullptr) die(kMsgNoItems);
  if (h->argv == nullptr) die(kMsgNoArgv);
  if (h->position < h->argc && h->argv[h->position] == nullptr) die(kMsgNullArg);
  *value = -1;
  if (h->position >= h->argc || h->end_of_flags) return 2;
  const char *arg = h->argv[h->position];
  if (strcmp(arg, "--") == 0) {
    ++h->position;
    h->end_of_flags = 1;
    return 2;
  }
  int group = -1;  // the start row of the group being walked
  for (int i = 0; i < h->ndesc; ++i) {
    const clp_flag_desc_t &d = h->desc[i];
    if (d.value == kStartGroup) {
      group = i;
      continue;
    }
    if (d.value == kEndGroup) {
      group = -1;
      continue;
    }
    if (!clp_match(arg, d.name)) continue;
    h->last_flag = d.name;
    const int t = is_alias(d) ? h->items[i].target : i;
    const clp_flag_desc_t &target = h->desc[t];
    const bool repeatable = (target.flags & CLP_REPEAT_FLAG) != 0;
    if (h->items[t].used && !repeatable) {
      imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgDuplicate, d.name);
      return 1;
    }
    if (d.flags & CLP_OBSOLETE_FLAG) {
      if (h->obso_mode == 2) {
        imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgObsoleteFlag, d.name);
        return 1;
      }
      if (h->obso_mode == 1) imsg_print(IMSG_KIND_WARNING, &kClpTable, kMsgObsoleteFlag, d.name);
    }
    if (group >= 0) {
      Item &g = h->items[group];
      if (g.used && (g.target != t || !repeatable)) {
        imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgExclusive, d.name, h->desc[g.target].name);
        return 1;
      }
      g.used = 1;
      g.target = t;
    }
    h->items[t].used = 1;
    ++h->position;
    h->subarg = h->position < h->argc ? h->argv[h->position] : nullptr;
    *value = target.value;
    return 0;
  }
  if (arg[0] != '-') return 2;
  if (!quiet) imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgUnknownFlag, arg);
  return 1;
}

int clp_get_next_arg(clp_hdl_t *h, char **text) {
  check_reader(h, true);
  if (h->position >= h->argc) {
    *text = nullptr;
    return 2;
  }
  *text = h->argv[h->position++];
  h->subarg = h->position < h->argc ? h->argv[h->position] : nullptr;
  return 0;
}

int clp_unget_arg(clp_hdl_t *h) {
  check_reader(h, true);
  if (h->position <= 0) return 2;
  --h->position;
  h->subarg = h->position < h->argc ? h->argv[h->position] : nullptr;
  return 0;
}

int clp_get_next_subarg(clp_hdl_t *h, char **text) {
  check_reader(h, true);
  *text = nullptr;
  if (h->subarg == nullptr) {
    h->subarg = h->position < h->argc ? h->argv[h->position] : nullptr;
    return 2;
  }
  char *s = h->subarg;
  if (h->position < h->argc && s == h->argv[h->position]) ++h->position;
  if (char *comma = strchr(s, ','); comma != nullptr) {
    *comma = '\0';
    h->subarg = comma + 1;
  } else {
    h->subarg = nullptr;
  }
  *text = s;
  return 0;
}

int clp_get_last_flag_name(clp_hdl_t *h, int strip, int size, char *buffer) {
  check_reader(h, false);
  if (h->last_flag == nullptr) return 2;
  if (size <= 0) return 0;
  size_t o = 0;
  for (const char *p = h->last_flag; *p != '\0' && o + 1 < size_t(size); ++p) {
    if (strip && (*p == '[' || *p == ']')) continue;
    buffer[o++] = *p;
  }
  buffer[o] = '\0';
  return 0;
}

void clp_get_command_name(clp_hdl_t *h, char **text) {
  check_reader(h, false);
  *text = h->argc > 0 && h->argv != nullptr ? h->argv[0] : nullptr;
}

int clp_get_argc(clp_hdl_t *h) {
  check_reader(h, false);
  return h->argc;
}

int clp_match(const char *word, const char *name) {
  bool past = false;
  for (;;) {
    if (*name == '[') {
      past = true;
      ++name;
      continue;
    }
    if (*word == '\0') return *name == '\0' || past ? 1 : 0;
    if (*word != *name) return 0;
    ++word;
    ++name;
  }
}

// --- Command strings ---

int clp_parse_string(const char *text, stg_area_t area, int *count, char ***vector) {
  *count = 0;
  *vector = nullptr;
  if (text == nullptr) text = "";
  // Counted with the splitting rules themselves, so that no word is ever left out.
  int n = 0;
  if (split_words(text, nullptr, &n) != 0) return 1;
  auto *v = static_cast<char **>(stg_alloc(area, sizeof(char *) * (size_t(n) + 1)));
  if (v == nullptr) return 1;
  Emit emit{area, v, 0};
  int m = 0;
  if (split_words(text, &emit, &m) != 0) {
    if (area == STG_AREA_HEAP) {
      for (int i = 0; i < emit.done; ++i) stg_free(v[i]);
      stg_free(v);
    }
    return 1;
  }
  v[m] = nullptr;
  *count = m;
  *vector = v;
  return 0;
}

int clp_argv_to_string(int count, char **vector, stg_area_t area, int escape, char **text) {
  *text = nullptr;
  size_t total = 1;
  for (int i = 0; i < count; ++i) total += strlen(vector[i] ? vector[i] : "") + 3;
  auto *out = static_cast<char *>(stg_alloc(area, total));
  if (out == nullptr) return 1;
  char *o = out;
  for (int i = 0; i < count; ++i) {
    const char *w = vector[i] ? vector[i] : "";
    const size_t n = strlen(w);
    if (i > 0) *o++ = ' ';
    if (n > 0 && (w[0] == '\'' || w[0] == '"')) {
      if (n < 2 || w[n - 1] != w[0]) {
        imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgUnterminated);
        if (area == STG_AREA_HEAP) stg_free(out);
        return 1;
      }
      if (escape != '\0') *o++ = char(escape);
      *o++ = w[0];
      memcpy(o, w + 1, n - 2);
      o += n - 2;
      if (escape != '\0') *o++ = char(escape);
      *o++ = w[n - 1];
    } else if (n == 0 || strpbrk(w, " \t\r\n?*~[]") != nullptr) {
      // An empty word is quoted too: left bare it would vanish from the command line.
      *o++ = '"';
      memcpy(o, w, n);
      o += n;
      *o++ = '"';
    } else {
      memcpy(o, w, n);
      o += n;
    }
  }
  *o = '\0';
  *text = out;
  return 0;
}

int clp_check_obsolete(void) {
  switch (obsolete_mode()) {
    case 1:
      imsg_print(IMSG_KIND_WARNING, &kClpTable, kMsgObsoleteSyntax);
      return 0;
    case 2:
      imsg_print(IMSG_KIND_ERROR, &kClpTable, kMsgObsoleteSyntax);
      return 1;
    default:
      return 0;
  }
}

// --- Current command, stack and history ---

int clp_log_cl_args(const char *name, int count, char **vector) {
  // The name alone is cut to fit; an argument that does not fit, and all after it, are left out.
  snprintf(g_command, kClpCommandSize, "%s", name ? name : "");
  size_t used = strlen(g_command);
  for (int i = 0; vector && i < count; ++i) {
    const char *arg = vector[i] ? vector[i] : "";
    const size_t need = strlen(arg) + 3;  // blank and two apostrophes
    if (used + need >= kClpCommandSize) break;
    snprintf(g_command + used, kClpCommandSize - used, " '%s'", arg);
    used += need;
  }
  if (history_wanted()) log_command_line();
  return 0;
}

void clp_log_command(const char *name, clp_hdl_t *handle) {
  check_reader(handle, false);
  clp_log_cl_args(name, handle->argc, handle->argv);
}

const char *clp_get_command(void) { return g_command; }

int clp_push_cmd(const char *name) {
  ++g_depth;
  if (g_held >= kStackNames) return kStackNames;
  g_stack[g_held++] = name;
  ++g_changes;
  return g_held;
}

void clp_pop_cmd(void) {
  if (g_depth <= kStackNames && g_held > 0) {
    --g_held;
    ++g_changes;
  }
  --g_depth;
}

const char *clp_get_cmd_stack(int *counter) {
  if (*counter == g_changes) return nullptr;
  if (g_joined_at != g_changes) join_stack();
  *counter = g_changes;
  return g_joined;
}

void clp_collectdatai(const char *tag, int number) {
  char text[1100];
  if (number != 0) {
    snprintf(text, sizeof text, "%.1000s %20d", tag, number);
  } else {
    snprintf(text, sizeof text, "%.1023s", tag);
  }
  collect(tag, text);
}

void clp_collectdatas(const char *tag, const char *text) { collect(tag, text ? text : ""); }

}  // extern "C"
