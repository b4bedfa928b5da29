// The message layer: message kinds and their prefixes, delivery to output procedures and
// streams, redirection, settings, error texts and the writer of style markers.
#include "ks/imsg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_conout.h"
#include "imsg_priv.h"
#include "ks/clp.h"
#include "ks/date.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "no_throw.h"
#include "nt/unixemu.h"

namespace {

// The name this module reports in its own error texts.
constexpr const char *kImsgSourceName = "imsg.cpp";

KS_MSG_TABLE(kImsgTable, IMSG_MSGS, "ks_lib", "ks/imsg", 10);

// Windows Sockets codes and the index of their text.
const struct { int code; int index; } kWinsock[] = {
    {10004, ks::IMSG_MSG_WSAEINTR}, {10009, ks::IMSG_MSG_WSAEBADF},
    {10013, ks::IMSG_MSG_WSAEACCES}, {10014, ks::IMSG_MSG_WSAEFAULT},
    {10022, ks::IMSG_MSG_WSAEINVAL}, {10024, ks::IMSG_MSG_WSAEMFILE},
    {10035, ks::IMSG_MSG_WSAEWOULDBLOCK}, {10036, ks::IMSG_MSG_WSAEINPROGRESS},
    {10037, ks::IMSG_MSG_WSAEALREADY}, {10038, ks::IMSG_MSG_WSAENOTSOCK},
    {10039, ks::IMSG_MSG_WSAEDESTADDRREQ}, {10040, ks::IMSG_MSG_WSAEMSGSIZE},
    {10041, ks::IMSG_MSG_WSAEPROTOTYPE}, {10042, ks::IMSG_MSG_WSAENOPROTOOPT},
    {10043, ks::IMSG_MSG_WSAEPROTONOSUPPORT}, {10044, ks::IMSG_MSG_WSAESOCKTNOSUPPORT},
    {10045, ks::IMSG_MSG_WSAEOPNOTSUPP}, {10046, ks::IMSG_MSG_WSAEPFNOSUPPORT},
    {10047, ks::IMSG_MSG_WSAEAFNOSUPPORT}, {10048, ks::IMSG_MSG_WSAEADDRINUSE},
    {10049, ks::IMSG_MSG_WSAEADDRNOTAVAIL}, {10050, ks::IMSG_MSG_WSAENETDOWN},
    {10051, ks::IMSG_MSG_WSAENETUNREACH}, {10052, ks::IMSG_MSG_WSAENETRESET},
    {10053, ks::IMSG_MSG_WSAECONNABORTED}, {10054, ks::IMSG_MSG_WSAECONNRESET},
    {10055, ks::IMSG_MSG_WSAENOBUFS}, {10056, ks::IMSG_MSG_WSAEISCONN},
    {10057, ks::IMSG_MSG_WSAENOTCONN}, {10058, ks::IMSG_MSG_WSAESHUTDOWN},
    {10059, ks::IMSG_MSG_WSAETOOMANYREFS}, {10060, ks::IMSG_MSG_WSAETIMEDOUT},
    {10061, ks::IMSG_MSG_WSAECONNREFUSED}, {10062, ks::IMSG_MSG_WSAELOOP},
    {10063, ks::IMSG_MSG_WSAENAMETOOLONG}, {10064, ks::IMSG_MSG_WSAEHOSTDOWN},
    {10065, ks::IMSG_MSG_WSAEHOSTUNREACH}, {10066, ks::IMSG_MSG_WSAENOTEMPTY},
    {10067, ks::IMSG_MSG_WSAEPROCLIM}, {10068, ks::IMSG_MSG_WSAEUSERS},
    {10069, ks::IMSG_MSG_WSAEDQUOT}, {10070, ks::IMSG_MSG_WSAESTALE},
    {10071, ks::IMSG_MSG_WSAEREMOTE}, {10101, ks::IMSG_MSG_WSAEDISCON},
    {10091, ks::IMSG_MSG_WSASYSNOTREADY}, {10092, ks::IMSG_MSG_WSAVERNOTSUPPORTED},
    {10093, ks::IMSG_MSG_WSANOTINITIALISED}, {11001, ks::IMSG_MSG_WSAHOST_NOT_FOUND},
    {11002, ks::IMSG_MSG_WSATRY_AGAIN}, {11003, ks::IMSG_MSG_WSANO_RECOVERY},
    {11004, ks::IMSG_MSG_WSANO_DATA}, {10102, ks::IMSG_MSG_WSAENOMORE},
    {10103, ks::IMSG_MSG_WSAECANCELLED}, {10104, ks::IMSG_MSG_WSAEINVALIDPROCTABLE},
    {10105, ks::IMSG_MSG_WSAEINVALIDPROVIDER}, {10106, ks::IMSG_MSG_WSAEPROVIDERFAILEDINIT},
    {10107, ks::IMSG_MSG_WSASYSCALLFAILURE}, {10108, ks::IMSG_MSG_WSASERVICE_NOT_FOUND},
    {10109, ks::IMSG_MSG_WSATYPE_NOT_FOUND}, {10110, ks::IMSG_MSG_WSA_E_NO_MORE},
    {10111, ks::IMSG_MSG_WSA_E_CANCELLED}, {10112, ks::IMSG_MSG_WSAEREFUSED},
    {997, ks::IMSG_MSG_WSA_IO_PENDING}, {996, ks::IMSG_MSG_WSA_IO_INCOMPLETE},
    {6, ks::IMSG_MSG_WSA_INVALID_HANDLE}, {87, ks::IMSG_MSG_WSA_INVALID_PARAMETER},
    {8, ks::IMSG_MSG_WSA_NOT_ENOUGH_MEMORY}, {995, ks::IMSG_MSG_WSA_OPERATION_ABORTED},
};

constexpr size_t kOutBufStart = 16384;

// Process-wide state (ks::process_state).
struct State {
  bool inited = false;
  FILE *out = nullptr;
  FILE *err = nullptr;
  std::string app_name = "noname";
  imsg_append_proc_t slots[IMSG_KIND_COUNT] = {};
  void *slot_data = nullptr;
  // The pairs behind the standard-output, standard-error and output-box relays.
  imsg_append_proc_t out_proc = nullptr;
  void *out_data = nullptr;
  imsg_append_proc_t err_proc = nullptr;
  void *err_data = nullptr;
  imsg_append_proc_t box_proc = nullptr;
  void *box_data = nullptr;
  int current_kind = 0;
  // The output buffer of the outermost delivery; it only grows.
  char *out_buf = nullptr;
  size_t out_size = 0;
  std::string prefix;
  bool words_ready = false;
  std::string words[4];  // "Ok: ", "Warning: ", "Error: ", "System message: "
  bool have_message_home = false;
  std::string message_home;
  bool have_errnum_file = false;
  std::string errnum_file;
  imsg_clock_proc_t clock_fn = nullptr;
  void *clock_data = nullptr;
  // Deliveries in progress: a message printed while another is being delivered (an internal
  // error found while formatting) must not reuse the outer one's buffers.
  int depth = 0;
  // Console writer: bold attributes saved when bold went on, and the once-read decision
  // whether bold may be shown at all.
  uint16_t saved_attributes = HOST_CONSOLE_DEFAULT_ATTRIBUTES;
  bool console_bold = false;
  int bold_allowed = -1;
  char strerror_text[1024];
  char strerror_number[256];
};

State &imsg_state() { return ks::process_state<State>(); }

// Ends an argument list also when a fault raised by a print unwinds through its frame.
struct VaEnd {
  explicit VaEnd(va_list &args) : args_(args) {}
  ~VaEnd() { va_end(args_); }
  VaEnd(const VaEnd &) = delete;
  VaEnd &operator=(const VaEnd &) = delete;
  va_list &args_;
};

struct DepthGuard {
  explicit DepthGuard(State &s) : s_(s) { ++s_.depth; }
  ~DepthGuard() { --s_.depth; }
  DepthGuard(const DepthGuard &) = delete;
  DepthGuard &operator=(const DepthGuard &) = delete;
  State &s_;
};

bool env_set(const char *name) {
  const char *v = getenv(name);
  return v && *v;
}

bool is_default_or_suppress(imsg_append_proc_t proc) {
  return proc == imsg_append_proc_default || proc == imsg_append_proc_suppress;
}

void load_words(State &s) {
  if (s.words_ready) return;
  for (int i = 0; i < 4; ++i) s.words[i] = ks::imsg_msg_text(&kImsgTable, ks::IMSG_MSG_WORD_OK + i);
  s.words_ready = true;
}

// Prefix word i ("Ok: ", "Warning: ", "Error: ", "System message: "): the catalogue's once
// they were read, the built-in one before.
const char *prefix_word(const State &s, int i) {
  return s.words_ready ? s.words[i].c_str() : kImsgTableTexts[ks::IMSG_MSG_WORD_OK + i];
}

// ">>> " time stamp into ts: local time of day with milliseconds, "14:03:07.042".
void time_stamp(char *ts, size_t size) {
  date_timeval_t tv;
  date_get_timeval(&tv);
  time_t secs = tv.tv_sec;
  struct tm local;
  char hms[32] = "";
  if (localtime_r(&secs, &local)) strftime(hms, sizeof hms, "%H:%M:%S", &local);
  snprintf(ts, size, "%s.%.3ld", hms, long(tv.tv_usec / 1000));
}

// What snprintf(buf, size, "%s%s%s", ...) of the texts gives, without the formatter's cost
// (a prefix is made at every print): what fits, terminated when size is not 0, and the length
// of the whole.
size_t put_texts(char *buf, size_t size, std::initializer_list<const char *> texts) {
  size_t n = 0;
  for (const char *t : texts) {
    const size_t len = strlen(t);
    if (n + 1 < size) memcpy(buf + n, t, std::min(len, size - 1 - n));
    n += len;
  }
  if (size > 0) buf[std::min(n, size - 1)] = '\0';
  return n;
}

// The prefix of a message of `kind` into buf, cut to `size` bytes and terminated (nothing is
// written when size is 0); returns the length it needs.  A kind outside 0 to 10 gets the
// unknown-kind form.  Takes no memory.
size_t prefix_into(const State &s, int kind, char *buf, size_t size) {
  const ks::imsg_switches &sw = ks::imsg_switch_state();
  const char *app = s.app_name.c_str();
  const char *word = nullptr;  // the application form with this word
  if (sw.suppress_prefix) {
    return put_texts(buf, size, {});
  } else if (kind < 0 || kind >= IMSG_KIND_COUNT) {
    return put_texts(buf, size, {prefix_word(s, 3)});
  } else if (kind == IMSG_KIND_TRACE) {
    char ts[32];
    time_stamp(ts, sizeof ts);
    const int n = snprintf(buf, size, ">>> %s (%s): ", ts, app);
    return n > 0 ? size_t(n) : 0;
  } else {
    switch (kind) {
      case IMSG_KIND_OK:
        if (sw.ok) word = prefix_word(s, 0);
        break;
      case IMSG_KIND_OUT_APP:
        if (sw.ok) word = "";
        break;
      case IMSG_KIND_WARNING:
        word = prefix_word(s, 1);
        break;
      case IMSG_KIND_ERROR:
        word = prefix_word(s, 2);
        break;
      default:
        break;
    }
    return word ? put_texts(buf, size, {app, ": ", word}) : put_texts(buf, size, {});
  }
}

// A kind outside 0 to 10 is reported before its message, unless prefixes are suppressed.
void report_unknown_kind(int kind) {
  if (ks::imsg_switch_state().suppress_prefix || (kind >= 0 && kind < IMSG_KIND_COUNT)) return;
  imsg_print(IMSG_KIND_ERROR, &kImsgTable, ks::IMSG_MSG_UNKNOWN_TYPE, kind, kImsgSourceName,
             __LINE__);
}

// The prefix of a message of `kind` into `prefix`, after the report of an unknown kind.
void build_prefix(State &s, int kind, std::string &prefix) {
  ks::no_throw([&] { load_words(s); });  // without memory for them the built-in words serve
  report_unknown_kind(kind);
  // One pass in the common case: the string keeps the capacity of the earlier prefixes.
  prefix.resize(prefix.capacity());
  const size_t n = prefix_into(s, kind, prefix.data(), prefix.size() + 1);
  if (n > prefix.size()) {
    prefix.resize(n);
    prefix_into(s, kind, prefix.data(), n + 1);
  }
  prefix.resize(n);
}

// The writer: the event log while it is open, else the kind's stream.
int write_kind(State &s, int kind, const char *text) {
  ks::imsg_daemon_hooks &d = ks::imsg_daemon();
  if (d.event_write) return d.event_write(kind, text);
  return imsg_fputs(text, kind <= IMSG_KIND_OUT_PLAIN ? s.out : s.err);
}

int stdout_relay(void *, const char *text);
int stderr_relay(void *, const char *text);
int box_relay(void *, const char *text);

int imsg_dispatch(int kind, imsg_append_proc_t proc, const char *text, void *data) {
  State &s = imsg_state();
  s.current_kind = kind;
  ks::imsg_daemon_hooks &d = ks::imsg_daemon();
  if (d.log_stream) return imsg_fputs(text, d.log_stream);
  if (!proc || proc == imsg_append_proc_default) return write_kind(s, kind, text);
  int result = 0;
  // A relay dispatches again with its kept procedure, and that dispatch writes the duplicate:
  // writing it here too would print the text twice.
  const bool relay = proc == stdout_relay || proc == stderr_relay || proc == box_relay;
  if (ks::imsg_switch_state().dup_output && !relay) result = write_kind(s, kind, text);
  if (proc != imsg_append_proc_suppress && proc != IMSG_APPEND_PROC_NONE) result = proc(data, text);
  return result;
}

int stdout_relay(void *, const char *text) {
  State &s = imsg_state();
  return imsg_dispatch(IMSG_KIND_OK, s.out_proc, text, s.out_data);
}

int stderr_relay(void *, const char *text) {
  State &s = imsg_state();
  return imsg_dispatch(IMSG_KIND_ERROR, s.err_proc, text, s.err_data);
}

int box_relay(void *, const char *text) {
  State &s = imsg_state();
  return imsg_dispatch(IMSG_KIND_OUT_APP, s.box_proc, text, s.box_data);
}

// The slot that delivers a message of `kind`.
int choose_slot(const State &s, int kind) {
  if (kind == IMSG_KIND_OUT_APP && s.slots[2] == imsg_append_proc_default) return 0;
  if (kind == IMSG_KIND_OUT_PLAIN && s.slots[3] == imsg_append_proc_default) return 1;
  if (kind < 0 || kind >= IMSG_KIND_COUNT) return IMSG_KIND_ERROR;
  return kind;
}

int public_result(int r) { return r < 0 ? -1 : r; }

// ks::imsg_format into a caller's buffer.  A formatting that runs out of memory gives
// IMSG_FMT_FAILED with an empty text.
int format_guarded(char *buf, size_t size, bool bounded, const void *table, int index,
                   int tag_mode, bool capture, va_list args) {
  constexpr int kNoMemory = ks::IMSG_FMT_FAILED - 1;
  const int r = ks::no_throw(kNoMemory, [&] {
    return ks::imsg_format(buf, size, bounded, table, index, nullptr, tag_mode, capture, args);
  });
  if (r != kNoMemory) return r;
  if (!bounded || size > 0) buf[0] = '\0';
  return ks::IMSG_FMT_FAILED;
}

// The process's arguments behind the program name, for the command log.
std::vector<std::string> command_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

bool bold_allowed(State &s) {
  if (s.bold_allowed < 0) {
    const char *term = getenv("TERM");
    s.bold_allowed = !ks_no_bold() && !(term && strcmp(term, "dumb") == 0);
  }
  return s.bold_allowed != 0;
}

// Shows a change of bold on the console of standard output.
void show_bold(State &s, FILE *stream, bool bold) {
  if (!bold_allowed(s)) return;
  fflush(stream);
  fflush(s.out);
  int fd = fileno(s.out);
  if (!bold) {
    host_conout_set_attributes(fd, s.saved_attributes);
    return;
  }
  uint16_t attributes;
  if (!host_conout_get_attributes(fd, &attributes)) return;
  s.saved_attributes = attributes;
  host_conout_set_attributes(fd, uint16_t(attributes | HOST_FOREGROUND_INTENSITY));
}

}  // namespace

namespace ks {

imsg_switches &imsg_switch_state() { return process_state<imsg_switches>(); }

imsg_daemon_hooks &imsg_daemon() { return process_state<imsg_daemon_hooks>(); }

void imsg_init() {
  State &s = imsg_state();
  if (s.inited) return;
  s.inited = true;
  s.out = stdout;
  s.err = stderr;
  imsg_switches &sw = imsg_switch_state();
  sw.subsys = env_set("PRINT_SUBSYS") || env_set("PRINT_SUBSYS_OK");
  sw.ok = env_set("PRINT_SUBSYS_OK");
  sw.interleave = env_set("IMSG_IO_INTERLEAVE");
  sw.win32_status = env_set("QUILLON_PRINT_WIN32_STATUS");
  if (const char *dup = getenv("IMSG_DUP_OUTPUT")) {
    char *end = nullptr;
    long v = strtol(dup, &end, 10);
    sw.dup_output = end != dup && v != 0;
  }
  for (int i = 0; i < IMSG_KIND_COUNT; ++i) s.slots[i] = imsg_append_proc_default;
  s.slots[IMSG_KIND_SUPPRESSED] = imsg_append_proc_suppress;
  imsg_tag_init();
}

// Everything here lives on the stack or in the layer's static state; the delivery is the same
// as imsg_print's, whose writer puts standard error's texts out unbuffered.
int imsg_print_static(int kind, const imsg_msg_table_t *table, int index) {
  imsg_init();
  State &s = imsg_state();
  char buf[1024];
  size_t n = prefix_into(s, kind, buf, sizeof buf);
  if (n >= sizeof buf) n = sizeof buf - 1;
  pfm_test_raise();
  if (imsg_daemon().drain) imsg_daemon().drain();
  strutl_cpy_buf(buf + n, imsg_msg_text_if_open(table, index), sizeof buf - n);
  const int slot = choose_slot(s, kind);
  return imsg_dispatch(slot, s.slots[slot], buf, s.slot_data);
}

}  // namespace ks

extern "C" {

const imsg_msg_table_t *_imsg_ks_msg_table_adr(void) { return &kImsgTable; }

/* --- Printing --- */

int imsg_print(imsg_kind_t kind, const void *table, int index, ...) {
  va_list args;
  va_start(args, index);
  VaEnd end(args);
  return imsg_print_sharedv(kind, nullptr, table, index, args);
}

int imsg_print_shared(imsg_kind_t kind, const char *subsystem, const void *table, int index,
                      ...) {
  va_list args;
  va_start(args, index);
  VaEnd end(args);
  return imsg_print_sharedv(kind, subsystem, table, index, args);
}

int imsg_print_sharedv(imsg_kind_t kind, const char *subsystem, const void *table, int index,
                       va_list args) {
  ks::imsg_init();
  // A message that cannot be put together for lack of memory is not delivered and gives -1,
  // as a failed write does.
  return ks::no_throw(-1, [&] {
    State &s = imsg_state();
    DepthGuard depth(s);
    const bool nested = s.depth > 1;
    std::string nested_prefix;
    std::string &prefix = nested ? nested_prefix : s.prefix;
    build_prefix(s, kind, prefix);
    // Every print is a point where an interrupt forwarded by another thread is raised.
    pfm_test_raise();
    if (index != -1 && !table)
      return imsg_print(IMSG_KIND_ERROR, &kImsgTable, ks::IMSG_MSG_BAD_TABLE, "print_sharedv",
                        long(intptr_t(table)), index);
    if (ks::imsg_daemon().drain) ks::imsg_daemon().drain();

    std::vector<char> nested_buf;
    char *buf;
    size_t size;
    if (nested) {
      nested_buf.resize(kOutBufStart);
      buf = nested_buf.data();
      size = nested_buf.size();
    } else {
      if (!s.out_buf) {
        s.out_buf = static_cast<char *>(malloc(kOutBufStart));
        if (!s.out_buf) pfm_assert_fail("out_buf_p != NULL", kImsgSourceName, __LINE__);
        s.out_size = kOutBufStart;
      }
      buf = s.out_buf;
      size = s.out_size;
    }
    auto grow = [&] {
      size_t bigger = size + size / 2 + 1;
      if (nested) {
        nested_buf.resize(bigger);
        buf = nested_buf.data();
      } else {
        char *p = static_cast<char *>(realloc(s.out_buf, bigger));
        if (!p) pfm_assert_fail("out_buf_p != NULL", kImsgSourceName, __LINE__);
        s.out_buf = buf = p;
        s.out_size = bigger;
      }
      size = bigger;
    };
    // A long application name may not leave room for the text: the buffer grows for it too.
    while (prefix.size() >= size) grow();
    bool first_pass = true;
    for (;;) {
      memcpy(buf, prefix.c_str(), prefix.size() + 1);
      va_list ap;
      va_copy(ap, args);
      VaEnd end(ap);
      int r = ks::imsg_format(buf + prefix.size(), size - prefix.size(), true, table, index,
                              subsystem, IMSG_TAG_WHEN_ENABLED, first_pass, ap);
      if (r == ks::IMSG_FMT_FAILED) return -1;
      if (r != ks::IMSG_FMT_NO_FIT) break;
      first_pass = false;  // one capture line per message, however often it is formatted
      grow();
    }
    int slot = choose_slot(s, kind);
    return imsg_dispatch(slot, s.slots[slot], buf, s.slot_data);
  });
}

/* --- Formatting into memory --- */

int imsg_vsprintf(char *buffer, const void *table, int index, va_list args) {
  ks::imsg_init();
  return public_result(
      format_guarded(buffer, 0, false, table, index, IMSG_TAG_WHEN_ENABLED, true, args));
}

int imsg_sprintf(char *buffer, const void *table, int index, ...) {
  va_list args;
  va_start(args, index);
  int r = imsg_vsprintf(buffer, table, index, args);
  va_end(args);
  return r;
}

int imsg_vsnprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                            va_list args) {
  ks::imsg_init();
  return public_result(format_guarded(buffer, size, true, table, index, mode, true, args));
}

int imsg_snprintf_taggable(int mode, char *buffer, size_t size, const void *table, int index,
                           ...) {
  va_list args;
  va_start(args, index);
  int r = imsg_vsnprintf_taggable(mode, buffer, size, table, index, args);
  va_end(args);
  return r;
}

int imsg_snprintf(char *buffer, size_t size, const void *table, int index, ...) {
  va_list args;
  va_start(args, index);
  int r = imsg_vsnprintf_taggable(IMSG_TAG_WHEN_ENABLED, buffer, size, table, index, args);
  va_end(args);
  return r;
}

int imsg_snprintf_type(char *buffer, size_t size, imsg_kind_t kind, const void *table, int index,
                       ...) {
  ks::imsg_init();
  State &s = imsg_state();
  ks::no_throw([&] { load_words(s); });  // without memory for them the built-in words serve
  report_unknown_kind(kind);
  const size_t n = prefix_into(s, kind, buffer, size);
  if (n >= size) {
    imsg_print(IMSG_KIND_ERROR, &kImsgTable, ks::IMSG_MSG_BUFFER_TOO_SMALL);
    return -1;
  }
  va_list args;
  va_start(args, index);
  VaEnd end(args);
  return public_result(format_guarded(buffer + n, size - n, true, table, index,
                                      IMSG_TAG_WHEN_ENABLED, true, args));
}

int imsg_dynamic_len_snprintf(char **result, int start_size, int max_size, const void *table,
                              int index, ...) {
  ks::imsg_init();
  if (!result) pfm_assert_fail("result_pp != NULL", kImsgSourceName, __LINE__);
  *result = nullptr;
  if (start_size <= 0 || max_size < start_size) {
    if (imsg_should_trace("ks/imsg", 1))
      fprintf(stderr,
              "ERROR im imsg_dynamic_len_vsnprintf(): passed max_size argument is greater than "
              "passed start_size argument, or start_size argument is less or equal to 0.\n"
              "max_size = %d,\tstart_size = %d\n",
              max_size, start_size);
    return -1;
  }
  const double step = double(max_size - start_size) / 5;
  double current = start_size;
  va_list args;
  va_start(args, index);
  VaEnd end(args);
  bool first_pass = true;
  while (current <= max_size) {
    int size = int(current);
    // Owned here until it is handed out: an internal error printed while formatting may raise.
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(malloc(size_t(size))), free);
    if (!buf) {
      if (imsg_should_trace("ks/imsg", 1))
        fprintf(stderr, "ERROR in imsg_dynamic_len_vsnprintf(): cannot allocate a string of "
                        "size %d\n", size);
      return -1;
    }
    va_list ap;
    va_copy(ap, args);
    VaEnd end_ap(ap);
    int r = format_guarded(buf.get(), size_t(size), true, table, index, IMSG_TAG_WHEN_ENABLED,
                           first_pass, ap);
    first_pass = false;
    if (r >= 0 && r < size) {
      *result = buf.release();
      return r;
    }
    buf.reset();
    if (r == ks::IMSG_FMT_FAILED) break;  // formatting again would only repeat the error
    if (r >= size) {
      current = double(r) + 1;
    } else if (step > 0) {
      current += step;
    } else {
      break;  // start and maximum are equal: no larger size to try
    }
  }
  if (imsg_should_trace("ks/imsg", 1))
    fprintf(stderr, "Error, max buffer size %d passed to imsg_dynamic_len_vsnprintf() is not "
                    "sufficient to hold the string.\n", max_size);
  return -1;
}

/* --- Error texts --- */

const char *imsg_strerror(int code) {
  ks::imsg_init();
  State &s = imsg_state();
  const bool with_status = ks::imsg_switch_state().win32_status;
  // The system's last error, and the run-time library's record of the Windows error of its
  // last failed call, which the portability layer leaves as the last error as well.
  const uint32_t last_error = host_get_last_error();
  const uint32_t dos_error = last_error;
  if (code >= 1) {
    if (const char *text = strerrordesc_np(code)) {
      if (with_status)
        snprintf(s.strerror_text, sizeof s.strerror_text, "[0x%08x, 0x%08x] %s", last_error,
                 dos_error, text);
      else
        snprintf(s.strerror_text, sizeof s.strerror_text, "%s", text);
      return s.strerror_text;
    }
  }
  for (const auto &w : kWinsock) {
    if (w.code != code) continue;
    const char *text = ks::imsg_msg_text(&kImsgTable, w.index);
    if (with_status)
      snprintf(s.strerror_text, sizeof s.strerror_text, "[0x%08x, 0x%08x] %s", last_error,
               last_error, text);
    else
      snprintf(s.strerror_text, sizeof s.strerror_text, "%s", text);
    return s.strerror_text;
  }
  if (with_status)
    snprintf(s.strerror_number, sizeof s.strerror_number, "[0x%08x, 0x%08x] %ld", last_error,
             dos_error, long(code));
  else
    snprintf(s.strerror_number, sizeof s.strerror_number, "%ld", long(code));
  return s.strerror_number;
}

const char *imsg_strerror_gethost(int code) { return imsg_strerror(code); }

/* --- Settings --- */

void imsg_set_app_name(const char *path) {
  ks::imsg_init();
  State &s = imsg_state();
  if (!path) {
    s.app_name = "noname";
    return;
  }
  // Without the memory for the new name the old one stays; without the memory for the command
  // log the log is left out.
  ks::no_throw([&] {
    const char *sep = strutl_strrpbrk(path, "/\\");
    std::string name = sep ? sep + 1 : path;
    // The extension is dropped from the layer's copy only: the caller's text is never written.
    size_t lower = name.find(".exe");
    size_t upper = name.find(".EXE");
    size_t ext = lower < upper ? lower : upper;
    if (ext != std::string::npos) name.erase(ext, 4);
    s.app_name = name;
    if (ks::imsg_daemon().set_category) ks::imsg_daemon().set_category(s.app_name.c_str());
    if (imsg_should_trace("ks/imsg", 1)) {
      std::vector<std::string> args = command_arguments();
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      clp_log_cl_args(s.app_name.c_str(), int(args.size()), argv.data());
    }
  });
}

const char *imsg_get_app_name(void) {
  ks::imsg_init();
  return imsg_state().app_name.c_str();
}

int imsg_suppress_prefix(int on) {
  ks::imsg_init();
  ks::imsg_switches &sw = ks::imsg_switch_state();
  int previous = sw.suppress_prefix;
  sw.suppress_prefix = on != 0;
  return previous;
}

int imsg_output_subsys(int on) {
  ks::imsg_init();
  ks::imsg_switches &sw = ks::imsg_switch_state();
  int previous = sw.subsys;
  sw.subsys = on != 0;
  return previous;
}

void imsg_set_message_home(const char *directory) {
  ks::imsg_init();
  State &s = imsg_state();
  // Without the memory for the copy the setting stays as it was.
  ks::no_throw([&] {
    s.message_home = directory ? directory : "";
    s.have_message_home = directory != nullptr;
  });
}

int imsg_set_errnum_file(const char *path) {
  ks::imsg_init();
  State &s = imsg_state();
  if (path && unix_nt_access(path, 4) != 0) return errno;
  return ks::no_throw(ENOMEM, [&] {
    s.errnum_file = path ? path : "";
    s.have_errnum_file = path != nullptr;
    return 0;
  });
}

void imsg_set_clock_callback(imsg_clock_proc_t function, void *data) {
  State &s = imsg_state();
  s.clock_fn = function;
  s.clock_data = data;
}

int32_t imsg_clock(void) {
  State &s = imsg_state();
  return s.clock_fn ? s.clock_fn(s.clock_data) : 0;
}

void imsg_starting_process(void) {}

/* --- Output procedures and redirection --- */

int imsg_append_proc_default(void *, const char *text) {
  ks::imsg_init();
  State &s = imsg_state();
  ks::imsg_daemon_hooks &d = ks::imsg_daemon();
  if (d.log_stream) return imsg_fputs(text, d.log_stream);
  return write_kind(s, s.current_kind, text);
}

int imsg_append_proc_suppress(void *, const char *) { return 0; }

void imsg_set_redirect_procs(const imsg_append_proc_t *procedures, int count, void *data) {
  ks::imsg_init();
  State &s = imsg_state();
  for (int i = 0; i < count && i < IMSG_KIND_COUNT; ++i) s.slots[i] = procedures[i];
  s.slot_data = data;
}

void imsg_get_redirect_procs(int count, imsg_append_proc_t *procedures, void **data) {
  ks::imsg_init();
  State &s = imsg_state();
  for (int i = 0; i < count && i < IMSG_KIND_COUNT; ++i) procedures[i] = s.slots[i];
  if (data) *data = s.slot_data;
}

void imsg_redirect_output(imsg_append_proc_t out_proc, void *out_data,
                          imsg_append_proc_t err_proc, void *err_data) {
  ks::imsg_init();
  State &s = imsg_state();
  s.out_proc = out_proc;
  s.out_data = out_data;
  s.err_proc = err_proc;
  s.err_data = err_data;
  imsg_append_proc_t out_slot = is_default_or_suppress(out_proc) ? out_proc : stdout_relay;
  imsg_append_proc_t err_slot = is_default_or_suppress(err_proc) ? err_proc : stderr_relay;
  s.slots[0] = s.slots[1] = out_slot;
  for (int i = 4; i <= 9; ++i) s.slots[i] = err_slot;
}

void imsg_use_window(const imsg_window_t *window) {
  imsg_redirect_output(window->proc, window->data, window->proc, window->data);
}

void imsg_set_output_box(const imsg_output_box_t *box) {
  ks::imsg_init();
  State &s = imsg_state();
  s.box_proc = box->proc;
  s.box_data = box->data;
  s.slots[2] = s.slots[3] = is_default_or_suppress(box->proc) ? box->proc : box_relay;
}

void imsg_get_redirect_info(imsg_append_proc_t *out_proc, void **out_data,
                            imsg_append_proc_t *err_proc, void **err_data) {
  State &s = imsg_state();
  if (out_proc) *out_proc = s.out_proc;
  if (out_data) *out_data = s.out_data;
  if (err_proc) *err_proc = s.err_proc;
  if (err_data) *err_data = s.err_data;
}

int imsg_in_gui(void) {
  ks::imsg_init();
  return imsg_state().slots[0] != imsg_append_proc_default;
}

/* --- Writing --- */

int imsg_fputs(const char *text, FILE *stream) {
  ks::imsg_init();
  State &s = imsg_state();
  // Whether the stream is a console matters only once a marker turns up.
  int console = -1;
  const char *p = text;
  // Style markers begin with 0x01, which is never part of a multibyte character of the
  // supported code pages, so runs between markers are written whole.
  for (;;) {
    const char *mark = strchr(p, '\001');
    size_t run = mark ? size_t(mark - p) : strlen(p);
    if (run > 0 && fwrite(p, 1, run, stream) != run) return -1;
    if (!mark) break;
    if (!ks::imsg_is_style_marker(mark)) {
      if (putc('\001', stream) == EOF) return -1;
      p = mark + 1;
      continue;
    }
    // The console keeps its attributes between texts, so the bold state is the process's.
    if (console < 0) console = host_conout_is_console(fileno(stream));
    if (mark[3] == 'B' && console) {
      bool now = mark[2] == '1';
      if (now != s.console_bold) show_bold(s, stream, now);
      s.console_bold = now;
    }
    p = mark + 4;
  }
  return fflush(stream) == 0 ? 0 : -1;
}

int imsg_nt_event_type(imsg_kind_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 3: case 8: case 9:
      return 4;
    case 4: case 5:
      return 2;
    default:
      return 1;
  }
}

}  // extern "C"
