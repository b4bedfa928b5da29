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
#include "msg_table.h"

// The layer's own table, by index: the name, the catalogue id (index + 3 up to the prefix words,
// index + 8 from there on) and the built-in text.  The Windows Sockets texts are named after
// their codes.
// clang-format off
#define IMSG_MSGS(X) \
  X(IMSG_MSG_UNKNOWN_TYPE, 3, "Unknown message type %d in file %s at line %d\n") \
  X(IMSG_MSG_LOG_INTERNAL_ERROR, 4, "Logging internal error to log file\n") \
  X(IMSG_MSG_REOPEN_DAEMON_LOG, 5, "Unable to (re)open daemon log file \"%s\"\n") \
  X(IMSG_MSG_OPEN_FILE, 6, "Unable to open file \"%s\":  %s\n") \
  X(IMSG_MSG_DEFAULT, 7, "Default:\n") \
  X(IMSG_MSG_ACCEPT_DEFAULT, 8, "  (\".\" to accept default)\n") \
  X(IMSG_MSG_BAD_INPUT, 9, "Unable to process input: %s\n") \
  X(IMSG_MSG_INPUT_OVERFLOW, 10, "Input buffer overflow") \
  X(IMSG_MSG_AMBIGUOUS, 11, "Ambiguous response\n") \
  X(IMSG_MSG_ANSWER_ONE_OF, 12, "Please answer with one of the following: ") \
  X(IMSG_MSG_YES, 13, "yes") \
  X(IMSG_MSG_NO, 14, "no") \
  X(IMSG_MSG_ABORT, 15, "abort") \
  X(IMSG_MSG_PROCEED, 16, "proceed") \
  X(IMSG_MSG_WORD_OK, 17, "Ok: ") \
  X(IMSG_MSG_WORD_WARNING, 18, "Warning: ") \
  X(IMSG_MSG_WORD_ERROR, 19, "Error: ") \
  X(IMSG_MSG_WORD_SYSTEM, 20, "System message: ") \
  X(IMSG_MSG_NULL_MESSAGE, 26, "IMSG Internal error (%s) - NULL Message.\n") \
  X(IMSG_MSG_BAD_TABLE, 27, "IMSG Internal error (%s) - tbl %ld, num %d.\n") \
  X(IMSG_MSG_WSAEINTR, 28, "[WINSOCK] Interrupted system call") \
  X(IMSG_MSG_WSAEBADF, 29, "[WINSOCK] Bad file descriptor") \
  X(IMSG_MSG_WSAEACCES, 30, "[WINSOCK] Permission denied") \
  X(IMSG_MSG_WSAEFAULT, 31, "[WINSOCK] Bad address") \
  X(IMSG_MSG_WSAEINVAL, 32, "[WINSOCK] Invalid argument") \
  X(IMSG_MSG_WSAEMFILE, 33, "[WINSOCK] Too many open files") \
  X(IMSG_MSG_WSAEWOULDBLOCK, 34, "[WINSOCK] Resource temporarily unavailable") \
  X(IMSG_MSG_WSAEINPROGRESS, 35, "[WINSOCK] Operation now in progress") \
  X(IMSG_MSG_WSAEALREADY, 36, "[WINSOCK] Operation already in progress") \
  X(IMSG_MSG_WSAENOTSOCK, 37, "[WINSOCK] Socket operation on non-socket") \
  X(IMSG_MSG_WSAEDESTADDRREQ, 38, "[WINSOCK] Destination address required") \
  X(IMSG_MSG_WSAEMSGSIZE, 39, "[WINSOCK] Message too long") \
  X(IMSG_MSG_WSAEPROTOTYPE, 40, "[WINSOCK] Protocol wrong type for socket") \
  X(IMSG_MSG_WSAENOPROTOOPT, 41, "[WINSOCK] Protocol not available") \
  X(IMSG_MSG_WSAEPROTONOSUPPORT, 42, "[WINSOCK] Protocol not supported") \
  X(IMSG_MSG_WSAESOCKTNOSUPPORT, 43, "[WINSOCK] Socket type not supported") \
  X(IMSG_MSG_WSAEOPNOTSUPP, 44, "[WINSOCK] Operation not supported") \
  X(IMSG_MSG_WSAEPFNOSUPPORT, 45, "[WINSOCK] Protocol family not supported") \
  X(IMSG_MSG_WSAEAFNOSUPPORT, 46, "[WINSOCK] Address family not supported by protocol family") \
  X(IMSG_MSG_WSAEADDRINUSE, 47, "[WINSOCK] Address already in use") \
  X(IMSG_MSG_WSAEADDRNOTAVAIL, 48, "[WINSOCK] Can't assign requested address") \
  X(IMSG_MSG_WSAENETDOWN, 49, "[WINSOCK] Network is down") \
  X(IMSG_MSG_WSAENETUNREACH, 50, "[WINSOCK] Network is unreachable") \
  X(IMSG_MSG_WSAENETRESET, 51, "[WINSOCK] Network dropped connection on reset") \
  X(IMSG_MSG_WSAECONNABORTED, 52, "[WINSOCK] Software caused connection abort") \
  X(IMSG_MSG_WSAECONNRESET, 53, "[WINSOCK] Connection reset by peer") \
  X(IMSG_MSG_WSAENOBUFS, 54, "[WINSOCK] No buffer space available") \
  X(IMSG_MSG_WSAEISCONN, 55, "[WINSOCK] Socket is already connected") \
  X(IMSG_MSG_WSAENOTCONN, 56, "[WINSOCK] Socket is not connected") \
  X(IMSG_MSG_WSAESHUTDOWN, 57, "[WINSOCK] Can't send after socket shutdown") \
  X(IMSG_MSG_WSAETOOMANYREFS, 58, "[WINSOCK] Too many references: can't splice") \
  X(IMSG_MSG_WSAETIMEDOUT, 59, "[WINSOCK] Connection timed out") \
  X(IMSG_MSG_WSAECONNREFUSED, 60, "[WINSOCK] Connection refused") \
  X(IMSG_MSG_WSAELOOP, 61, "[WINSOCK] Too many levels of symbolic links") \
  X(IMSG_MSG_WSAENAMETOOLONG, 62, "[WINSOCK] File name too long") \
  X(IMSG_MSG_WSAEHOSTDOWN, 63, "[WINSOCK] Host is down") \
  X(IMSG_MSG_WSAEHOSTUNREACH, 64, "[WINSOCK] No route to host") \
  X(IMSG_MSG_WSAENOTEMPTY, 65, "[WINSOCK] Directory not empty") \
  X(IMSG_MSG_WSAEPROCLIM, 66, "[WINSOCK] Too many processes") \
  X(IMSG_MSG_WSAEUSERS, 67, "[WINSOCK] Too many users") \
  X(IMSG_MSG_WSAEDQUOT, 68, "[WINSOCK] Disc quota exceeded") \
  X(IMSG_MSG_WSAESTALE, 69, "[WINSOCK] Stale NFS file handle") \
  X(IMSG_MSG_WSAEREMOTE, 70, "[WINSOCK] Too many levels of remote in path") \
  X(IMSG_MSG_WSAEDISCON, 71, "[WINSOCK] Graceful shutdown in progress") \
  X(IMSG_MSG_WSASYSNOTREADY, 72, "[WINSOCK] Network subsystem is unavailable") \
  X(IMSG_MSG_WSAVERNOTSUPPORTED, 73, "[WINSOCK] WINSOCK.DLL version out of range") \
  X(IMSG_MSG_WSANOTINITIALISED, 74, "[WINSOCK] Successful WSAStartup not yet performed") \
  X(IMSG_MSG_WSAHOST_NOT_FOUND, 75, "[WINSOCK] Host not found") \
  X(IMSG_MSG_WSATRY_AGAIN, 76, "[WINSOCK] Non-authoritative host not found") \
  X(IMSG_MSG_WSANO_RECOVERY, 77, "[WINSOCK] This is a non-recoverable error") \
  X(IMSG_MSG_WSANO_DATA, 78, "[WINSOCK] Valid name, no data record of requested type") \
  X(IMSG_MSG_LOG_IDENTITY, 79, "%s. host \"%s\", pid %d, user \"%s\"\n") \
  X(IMSG_MSG_NO_EVENT_LOG, 80, "Can't open event log (%d)\n") \
  X(IMSG_MSG_NO_PIPE, 81, "Can't create pipe") \
  X(IMSG_MSG_NO_PIPE_DUP, 82, "Can't dup pipes to stdout/err") \
  X(IMSG_MSG_NO_PIPE_EVENT, 83, "Can't create pipe event") \
  X(IMSG_MSG_NO_STD_HANDLES, 84, "Can't set standard handles") \
  X(IMSG_MSG_NO_PIPE_READER, 85, "Can't create pipe reader thread") \
  X(IMSG_MSG_WSAENOMORE, 86, "[WINSOCK] No more results can be returned by WSALookupServiceNext") \
  X(IMSG_MSG_WSAECANCELLED, 87, \
    "[WINSOCK] A call to WSALookupServiceEnd was made while this call was still processing") \
  X(IMSG_MSG_WSAEINVALIDPROCTABLE, 88, "[WINSOCK] Invalid procedure table from service provider") \
  X(IMSG_MSG_WSAEINVALIDPROVIDER, 89, "[WINSOCK] Invalid service provider version number") \
  X(IMSG_MSG_WSAEPROVIDERFAILEDINIT, 90, "[WINSOCK] Unable to initialize a service provider") \
  X(IMSG_MSG_WSASYSCALLFAILURE, 91, "[WINSOCK] System call failure") \
  X(IMSG_MSG_WSASERVICE_NOT_FOUND, 92, "[WINSOCK] No such service is known") \
  X(IMSG_MSG_WSATYPE_NOT_FOUND, 93, "[WINSOCK] Class type not found") \
  X(IMSG_MSG_WSA_E_NO_MORE, 94, \
    "[WINSOCK] No more results can be returned by WSALookupServiceNext") \
  X(IMSG_MSG_WSA_E_CANCELLED, 95, \
    "[WINSOCK] A call to WSALookupServiceEnd was made while this call was still processing") \
  X(IMSG_MSG_WSAEREFUSED, 96, "[WINSOCK] A database query failed because it was actively refused") \
  X(IMSG_MSG_WSA_IO_PENDING, 97, "[WINSOCK] Overlapped operations will complete later") \
  X(IMSG_MSG_WSA_IO_INCOMPLETE, 98, "[WINSOCK] Overlapped I/O event object not in signaled state") \
  X(IMSG_MSG_WSA_INVALID_HANDLE, 99, "[WINSOCK] Specified event object handle is invalid") \
  X(IMSG_MSG_WSA_INVALID_PARAMETER, 100, "[WINSOCK] One or more parameters are invalid") \
  X(IMSG_MSG_WSA_NOT_ENOUGH_MEMORY, 101, "[WINSOCK] Insufficient memory available") \
  X(IMSG_MSG_WSA_OPERATION_ABORTED, 102, "[WINSOCK] Overlapped operation aborted") \
  X(IMSG_MSG_HOST_NOT_FOUND, 103, "Host not found") \
  X(IMSG_MSG_NO_DATA, 104, "Valid name, no data record of requested type") \
  X(IMSG_MSG_NO_RECOVERY, 105, "This is a non-recoverable error") \
  X(IMSG_MSG_TRY_AGAIN, 106, "Non-authoritative host not found") \
  X(IMSG_MSG_NOT_DAEMON_DRAIN, 107, \
    "Process not an imsg daemon, cannot drain pipes to daemon log file.\n") \
  X(IMSG_MSG_NOT_DAEMON_BLOCKING, 108, "Process not an imsg daemon, cannot set pipes blocking.\n") \
  X(IMSG_MSG_NOT_DAEMON_PIPE_FD, 109, \
    "Process not an imsg daemon, cannot return fd of log file pipe.\n") \
  X(IMSG_MSG_NO_DAEMON_LOG, 110, "Log file for imsg daemon not open, cannot return fd of pipe.\n") \
  X(IMSG_MSG_BUFFER_TOO_SMALL, 111, "String buffer too small.\n")
// clang-format on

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

// Indexes of this layer's table ("ks_lib", "ks/imsg", set 10, 104 messages).
enum imsg_msg { IMSG_MSGS(KS_MSG_NAME) IMSG_MSG_COUNT };
static_assert(IMSG_MSG_COUNT == 104);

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
