// The reader of the broker's server configuration file.
#include "brokd/brokd_conf.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "brokd/brokd_utl.h"
#include "ks/cl.h"
#include "ks/imsg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "msg_ids.h"

namespace {

// Messages of the broker client's table (set 64) that this reader prints.
enum BrokdConfMsg {
  MSG_READ_ERROR = 44,
  MSG_PARSE_FAILURE = 45,
  MSG_LINE_TOO_LONG = 46,
  MSG_INCOMPLETE = 47,
  MSG_UNKNOWN_PROTOCOL = 48,
  MSG_UNKNOWN_KIND = 49,
  MSG_BAD_CONTROL = 50,
  MSG_TOO_MANY_ARGS = 51,
  MSG_BAD_PROGRAM = 52,
  BROKD_CONF_MSG_BAD_VERSION = 53,
  MSG_BAD_UID = 54,
  MSG_BAD_GID = 55,
  // Sizes both the text table and the id table, so each index above has to stay below it.
  BROKD_CONF_MSG_COUNT = 124
};

constexpr int kSyntax = TBS_ST_ERROR;  // 1001
constexpr int kNumber = 1002;          // a number that does not read, or is out of range
constexpr int kNoFile = TBS_ST_ENOENT;
constexpr int kNoMemory = TBS_ST_ENOMEM;

// Each text that uses this begins with the path and the line number, which is why fail and
// fail_with pass path_ and line_ before any argument of the message itself.
#define FAILURE "Failure parsing configuration file \"%s\" (line %lu): "

constexpr std::array<const char *, BROKD_CONF_MSG_COUNT> brokd_conf_make_texts() {
  std::array<const char *, BROKD_CONF_MSG_COUNT> t{};
  // The indexes this reader does not use get an empty text instead of a null pointer.
  for (auto &s : t) s = "";
  t[MSG_READ_ERROR] = "Read error in configuration file \"%s\" (line %lu): %s\n";
  t[MSG_PARSE_FAILURE] = FAILURE "%s\n";
  t[MSG_LINE_TOO_LONG] = FAILURE "Line too long\n";
  t[MSG_INCOMPLETE] = FAILURE "Incomplete service specification\n";
  t[MSG_UNKNOWN_PROTOCOL] = FAILURE "Unknown protocol '%s'\n";
  t[MSG_UNKNOWN_KIND] = FAILURE "Unknown server kind '%s'\n";
  t[MSG_BAD_CONTROL] = FAILURE "Invalid control parameter specification\n";
  t[MSG_TOO_MANY_ARGS] = FAILURE "Too many arguments: limit %d\n";
  t[MSG_BAD_PROGRAM] = FAILURE "Invalid RPC program number\n";
  t[BROKD_CONF_MSG_BAD_VERSION] = FAILURE "Invalid RPC version number\n";
  t[MSG_BAD_UID] = FAILURE "Invalid UID\n";
  t[MSG_BAD_GID] = FAILURE "Invalid GID\n";
  return t;
}

#undef FAILURE

constexpr auto kBrokdConfTexts = brokd_conf_make_texts();
constexpr auto kBrokdConfIds = brokd::msg_ids<BROKD_CONF_MSG_COUNT>();

// The broker client's catalogue set; only the reader's own indexes carry texts here.
const imsg_msg_table_t kBrokdConfTable = {
    "brokd_lib",         "xdr/brokd", 64, BROKD_CONF_MSG_COUNT, kBrokdConfTexts.data(),
    kBrokdConfIds.data()};

// The position of a word is the value stored in the record's kind, so the order matters: "shared"
// is stored as 2.
constexpr const char *kKinds[] = {"unshared", "reusable", "shared", "schedule", "always"};

struct FileClose {
  void operator()(FILE *f) const { unix_nt_fclose(f); }
};
struct ClClose {
  // cl_destroy wants the address of the handle, and the by-value parameter provides one.
  void operator()(cl_handle_t *h) const { cl_destroy(&h); }
};

// Works on a half-filled record too: the record comes zeroed from calloc, and freeing a path or
// argument that was never set does nothing.
void free_entry(brokd_server_spec_t *rec) {
  if (rec == nullptr) return;
  std::free(rec->path);
  for (char *arg : rec->argv) std::free(arg);
  std::free(rec);
}

struct RecordFree {
  void operator()(brokd_server_spec_t *s) const { free_entry(s); }
};
using BrokdConfRecord = std::unique_ptr<brokd_server_spec_t, RecordFree>;

// An unsigned decimal number filling the whole of text (or up to `end` when it is not NULL,
// which then receives where the digits stopped); false for no digits or more than 32 bits.
bool number(const char *text, uint32_t *value, const char **end = nullptr) {
  // The sum is 64 bits wide and checked after every digit, so it cannot wrap: before a step it is
  // at most 4294967295, and ten times that plus 9 still fits. "4294967296" is refused at its last
  // digit.
  uint64_t v = 0;
  const char *p = text;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
    ++p;
  }
  if (p == text) return false;
  // With `end` given, the caller judges what follows the digits; without it, a trailing character
  // fails the number. *value is written only on success.
  if (end != nullptr) *end = p;
  else if (*p != '\0') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Reads one file for brokd_conf_read: run takes the lines, parse turns each into a record, and the
// field methods fill it. The path and the list are borrowed, and line_ is kept for the messages.
class Reader {
 public:
  Reader(const char *path, llist_d_t *sentinel) : path_(path), sentinel_(sentinel) {}
  int run(FILE *stream);

 private:
  // Prints the message and hands the status back, so that a caller can report and leave in one
  // statement.
  int fail(int index, int status) {
    imsg_print(IMSG_KIND_ERROR, &kBrokdConfTable, index, path_, line_);
    return status;
  }
  int fail_with(int index, int status, const char *text) {
    imsg_print(IMSG_KIND_ERROR, &kBrokdConfTable, index, path_, line_, text);
    return status;
  }
  int parse(cl_handle_t *words);
  // The next word of the server line; NULL (message 47 printed) when the line ends or a
  // comment begins.
  const char *word(cl_handle_t *words) {
    const char *w = cl_getarg(words);
    // Only a word that begins with '#' starts a comment; one with '#' further in is returned
    // whole. The caller prints the message when the missing word matters.
    if (w == nullptr || w[0] == '#') return nullptr;
    return w;
  }
  int versions(const char *w, brokd_server_spec_t *rec);
  int protocols(const char *w, brokd_server_spec_t *rec);
  int id(const char *w, uint32_t *out, int index);
  int control(const char *w, brokd_server_spec_t *rec);

  const char *path_;
  llist_d_t *sentinel_;
  unsigned long line_ = 0;
};

// Reads a comma-separated list into the zeroed array: "3,4" gives versions[0] = 3 and versions[1]
// = 4 and leaves the rest 0. A trailing comma, as in "3,", is refused, because the next turn finds
// no digits.
int Reader::versions(const char *w, brokd_server_spec_t *rec) {
  const char *p = w;
  for (int i = 0; i < BROKD_CONF_VERSIONS; ++i) {
    if (!number(p, &rec->versions[i], &p)) return fail(BROKD_CONF_MSG_BAD_VERSION, kNumber);
    if (*p == '\0') return 0;
    if (*p != ',') return fail(BROKD_CONF_MSG_BAD_VERSION, kNumber);
    ++p;
  }
  return 0;  // a sixth version and what follows it are ignored
}

int Reader::protocols(const char *w, brokd_server_spec_t *rec) {
  // A dash stands for no protocols and leaves protocol_count at 0.
  if (std::strcmp(w, "-") == 0) return 0;
  std::string_view rest(w);
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the position is npos, and substr then takes all that is left. An empty item,
    // as after the comma in "udp,", matches neither name and is refused.
    const std::string_view item = rest.substr(0, comma);
    int proto = 0;
    if (item == "udp") proto = BROKD_CONF_UDP;
    else if (item == "tcp") proto = BROKD_CONF_TCP;
    // The record has room for 16 protocols: a seventeenth is refused by name like an unknown
    // one, rather than written past the array.
    if (proto == 0 || rec->protocol_count == BROKD_CONF_PROTOCOLS) {
      const std::string name(item);
      return fail_with(MSG_UNKNOWN_PROTOCOL, kSyntax, name.c_str());
    }
    rec->protocols[rec->protocol_count++] = proto;
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
  }
}

int Reader::id(const char *w, uint32_t *out, int index) {
  // A dash stores 0, the same value as a written 0.
  if (std::strcmp(w, "-") == 0) {
    *out = 0;
    return 0;
  }
  if (!number(w, out) || *out > BROKD_CONF_ID_MAX) return fail(index, kNumber);
  return 0;
}

// The word is a dash, which leaves the zeroes of the record, or exactly three numbers: "10,20,30"
// gives control_first = 10 and control = {20, 30}. The values are held in v until all three have
// been read, so a bad word changes nothing in the record.
int Reader::control(const char *w, brokd_server_spec_t *rec) {
  if (std::strcmp(w, "-") == 0) return 0;
  uint32_t v[3];
  const char *p = w;
  for (int i = 0; i < 3; ++i) {
    if (!number(p, &v[i], &p)) return fail(MSG_BAD_CONTROL, kSyntax);
    if (i < 2) {
      if (*p != ',') return fail(MSG_BAD_CONTROL, kSyntax);
      ++p;
    }
  }
  if (*p != '\0') return fail(MSG_BAD_CONTROL, kSyntax);
  rec->control_first = v[0];
  rec->control[0] = v[1];
  rec->control[1] = v[2];
  return 0;
}

// Takes the fields in a fixed order: program, versions, protocols, uid, gid, kind, control, path,
// then optional arguments. Returns 0 for a line without a specification as well as for one added
// to the list.
int Reader::parse(cl_handle_t *words) {
  const char *w = cl_getarg(words);
  if (w == nullptr || w[0] == '#') return 0;  // an empty or comment line

  // The owner frees the partly filled record on each early return below.
  BrokdConfRecord rec(
      static_cast<brokd_server_spec_t *>(std::calloc(1, sizeof(brokd_server_spec_t))));
  if (!rec) return kNoMemory;
  rec->state_ready = 1;

  if (!number(w, &rec->program)) return fail(MSG_BAD_PROGRAM, kNumber);
  rec->generic = brokd_utl_is_generic_service_prog(rec->program);
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  if (int rc = versions(w, rec.get())) return rc;
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  if (int rc = protocols(w, rec.get())) return rc;
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  if (int rc = id(w, &rec->uid, MSG_BAD_UID)) return rc;
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  if (int rc = id(w, &rec->gid, MSG_BAD_GID)) return rc;
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  // Kind 0 is a real kind, so -1 marks a word that matched none.
  rec->kind = -1;
  for (int k = 0; k < 5; ++k)
    if (std::strcmp(w, kKinds[k]) == 0) rec->kind = k;
  if (rec->kind < 0) return fail_with(MSG_UNKNOWN_KIND, kSyntax, w);
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  if (int rc = control(w, rec.get())) return rc;
  if ((w = word(words)) == nullptr) return fail(MSG_INCOMPLETE, kSyntax);
  rec->path = brokd_utl_make_win_pname(w);
  if (rec->path == nullptr) return kNoMemory;
  for (int n = 0; (w = word(words)) != nullptr; ++n) {
    // The limit is tested only when one more word has been found, so exactly BROKD_CONF_ARGS
    // arguments are accepted.
    if (n == BROKD_CONF_ARGS) {
      imsg_print(IMSG_KIND_ERROR, &kBrokdConfTable, MSG_TOO_MANY_ARGS, path_, line_,
                 BROKD_CONF_ARGS);
      return kSyntax;
    }
    rec->argv[n] = strdup(w);
    if (rec->argv[n] == nullptr) return kNoMemory;
  }
  // Ownership passes to the list here; from now on brokd_conf_free_list frees the record.
  brokd_server_spec_t *s = rec.release();
  llist_d_insert(sentinel_, s, &s->link, LLIST_D_AT_END);
  return 0;
}

int Reader::run(FILE *stream) {
  // The extra byte holds the terminator, so fgets can deliver BROKD_CONF_LINE_MAX characters.
  char buf[BROKD_CONF_LINE_MAX + 1];
  for (;;) {
    // Cleared so that the message after a failed read does not show an error left by an earlier
    // call.
    errno = 0;
    if (std::fgets(buf, sizeof buf, stream) == nullptr) {
      if (std::ferror(stream)) {
        // The line that could not be read has not been counted yet, and the message should name
        // it.
        ++line_;
        return fail_with(MSG_READ_ERROR, kSyntax, imsg_strerror(errno));
      }
      return 0;
    }
    ++line_;
    const size_t len = std::strlen(buf);
    if (len == BROKD_CONF_LINE_MAX && buf[len - 1] != '\n') {
      // A full buffer without a line end: too long, unless the line end or the end of the
      // file comes next (a line holds 511 characters besides its line end).
      int next = std::fgetc(stream);
      // A line end of "\r\n" may be split by the full buffer, so the '\n' is looked for behind the
      // '\r'.
      if (next == '\r') next = std::fgetc(stream);
      if (next != '\n' && next != EOF) return fail(MSG_LINE_TOO_LONG, kSyntax);
    }
    int error = 0;
    std::unique_ptr<cl_handle_t, ClClose> words(cl_parse_line(buf, &error));
    if (!words) return fail_with(MSG_PARSE_FAILURE, kSyntax, cl_strerror(error));
    // The first bad line ends the read; records of the lines before it stay in the list.
    if (int rc = parse(words.get())) return rc;
  }
}

}  // namespace

extern "C" {

int brokd_conf_read(const char *path, llist_d_t *sentinel) {
  if (path == nullptr) return kSyntax;
  // A zeroed sentinel is made into an empty ring. A list that already has records is kept, and new
  // ones go to its end.
  if (sentinel->next == nullptr && sentinel->prev == nullptr) {
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
  }
  std::unique_ptr<FILE, FileClose> stream(unix_nt_fopen(path, "r"));
  if (!stream) return kNoFile;
  // The string and the message calls must not let an exception out through the C interface;
  // exhausted memory becomes a status. Records already read remain the caller's to free.
  try {
    return Reader(path, sentinel).run(stream.get());
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

void brokd_conf_free_list(llist_d_t *sentinel) {
  // A sentinel that was never linked has nothing to free, and following its null pointer would
  // crash.
  if (sentinel->next == nullptr) return;
  while (sentinel->next != sentinel) {
    // The record must leave the ring before it is freed, since its link lies inside it. At the end
    // the sentinel is an empty ring that can be filled again.
    auto *rec = static_cast<brokd_server_spec_t *>(llist_d_remove(sentinel->next));
    free_entry(rec);
  }
}

}  // extern "C"
