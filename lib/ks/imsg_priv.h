// Private interface of the message layer, shared by its modules inside kernsvc.  Never included
// from outside lib/ks.
#ifndef KS_IMSG_PRIV_H
#define KS_IMSG_PRIV_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <new>

#include "ks/imsg.h"

namespace ks {

// The one object of type T for the process, made on first use in static storage and never
// destroyed, so that messages printed by exit handlers and static destructors still find the
// layer's state.  Making it takes no heap memory: the report of exhausted memory makes it too.
template <class T>
T &process_state() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T *object = new (storage) T;
  return *object;
}

// Indexes of this layer's table used by name.
enum {
  IMSG_MSG_UNKNOWN_TYPE = 0,
  IMSG_MSG_WORD_OK = 14,
  IMSG_MSG_WORD_WARNING = 15,
  IMSG_MSG_WORD_ERROR = 16,
  IMSG_MSG_WORD_SYSTEM = 17,
  IMSG_MSG_NULL_MESSAGE = 18,
  IMSG_MSG_BAD_TABLE = 19,
  IMSG_MSG_BUFFER_TOO_SMALL = 103
};

// Results of imsg_format besides a length.
enum {
  IMSG_FMT_NO_FIT = -1,  // a bounded text did not fit; the buffer holds it cut, terminated
  IMSG_FMT_FAILED = -2   // the message could not be formatted; an internal error was printed
};

// The layer's process-wide switches, read from the environment once (imsg_init).
struct imsg_switches {
  bool ok = false;            // PRINT_SUBSYS_OK, daemon logging resumed
  bool subsys = false;        // PRINT_SUBSYS, PRINT_SUBSYS_OK, imsg_output_subsys
  bool suppress_prefix = false;
  bool interleave = false;    // IMSG_IO_INTERLEAVE: prompts interleave their output
  bool win32_status = false;  // QUILLON_PRINT_WIN32_STATUS
  bool dup_output = false;    // IMSG_DUP_OUTPUT holds a number other than 0
};

// The seam of daemon logging and log files: while log_stream is set every delivered text goes
// there; while event_write is set (the event log is open) the writer hands texts to it; drain
// runs before every message; set_category receives the program name of imsg_set_app_name.
struct imsg_daemon_hooks {
  FILE *log_stream = nullptr;
  int (*event_write)(int kind, const char *text) = nullptr;
  int (*drain)() = nullptr;
  void (*set_category)(const char *program) = nullptr;
};

// Initialises the layer once per process; cheap after the first call.
void imsg_init();
imsg_switches &imsg_switch_state();
imsg_daemon_hooks &imsg_daemon();

// Prints message `index` of `table`, a text without inserts, as imsg_print does but without
// taking memory: the reports of exhausted memory use it.  The prefix and the text are put
// together on the stack (cut to 1024 bytes); the prefix words are the catalogue's once a
// message was printed, the built-in ones before; the text is the catalogue's only when that
// catalogue is open already (see imsg_msg_text_if_open).  Neither tagged nor captured.
// Returns the result of the delivery.
int imsg_print_static(int kind, const imsg_msg_table_t *table, int index);

// Formats message `index` of `table` (index -1: table is the format) into buf.  bounded false
// means the buffer holds any text (size is then ignored).  tag_mode is IMSG_TAG_*; capture adds
// the line of the capture log.  Returns the length, IMSG_FMT_NO_FIT or IMSG_FMT_FAILED.
// subsystem names the message's subsystem in tagged output (NULL: the table's).
int imsg_format(char *buf, size_t size, bool bounded, const void *table, int index,
                const char *subsystem, int tag_mode, bool capture, va_list args);

// The text of message `index` of a table through the catalogue cache; the built-in text when
// no catalogue supplies one, and when memory runs out while one is searched for or read.  The
// table and index must be valid.
const char *imsg_msg_text(const imsg_msg_table_t *table, int index);
// The same without searching for or opening a catalogue: the text of a catalogue that the
// cache holds open already, else the built-in text.  The only memory it may take is for
// reading a set of that catalogue for the first time; when that fails the built-in text is the
// answer.
const char *imsg_msg_text_if_open(const imsg_msg_table_t *table, int index);

// Tagging and the capture log: set up once from the environment by imsg_init.
void imsg_tag_init();
bool imsg_tagging_on();

// The process-wide tab size (QUILLON_TAB_SIZE, default 8).
int imsg_tab_size();

// True when text begins with one of the six style markers.
inline bool imsg_is_style_marker(const char *text) {
  return text[0] == '\001' && text[1] == '\001' && (text[2] == '0' || text[2] == '1') &&
         (text[3] == 'B' || text[3] == 'I' || text[3] == 'U');
}

}  // namespace ks

#endif
