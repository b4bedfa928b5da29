/*
 * nt/host dumps: the dump writer of this host and the process's crash filter.
 *
 * Linux has no dump library, so a dump is a file of this layer's own layout (laid out in
 * docs/host.md, "Crash dumps"): a header with the dump type, the process and the failing
 * thread, the signal record, the failing thread's registers and the comment stream.  No memory
 * image is written.  The crash filter is a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and
 * SIGABRT that runs only async-signal-safe calls on buffers prepared when it is installed, then
 * hands the signal to the handler it replaced or to the default action, so the process still
 * ends.  Calls return false with the thread's last error set; none throws.
 */
#ifndef NT_HOST_HOST_DUMP_H
#define NT_HOST_HOST_DUMP_H

#include <stdint.h>

#include "host/host.h"

/* Stream types of a dump. */
enum : uint32_t {
  HOST_DUMP_STREAM_CONTEXT = 3,   /* the failing thread's registers */
  HOST_DUMP_STREAM_EXCEPTION = 6, /* the signal record of a crash */
  HOST_DUMP_STREAM_COMMENT = 10   /* the comment, multibyte text with its NUL */
};

/* The magic of the first 4 bytes, "QLMD", and the format version. */
#define HOST_DUMP_MAGIC 0x444D4C51u
#define HOST_DUMP_VERSION 1u

/*
 * Writes a dump of the calling thread as it runs now (its registers taken directly) to the
 * file open on `fd`, from the file's start: `dump_type` is recorded as given, `comment` (NULL:
 * none) becomes the comment stream.  False with the Win32 code of the failed write.
 */
HOST_API bool host_write_dump(int fd, uint32_t dump_type, const char *comment);

/* What the crash filter needs, all prepared before it is installed. */
typedef struct host_crash_filter {
  const char16_t *dump_path; /* the crash dump's Windows path */
  uint32_t dump_type;
  const char *comment;       /* the dump's comment */
  /* The error event recorded after a dump was written, to the event log of source "Quillon":
   * the text is event_head, the failing thread's id in decimal, then event_tail. */
  const char *event_head;
  const char *event_tail;
  const char *event_sid;     /* the user's SID text, NULL: none */
  uint16_t event_category;
  uint32_t event_id;
} host_crash_filter_t;

/*
 * Installs the crash filter for the five signals, keeping the handlers it replaces; the texts
 * are copied.  A crash writes the dump to the dump path (created or emptied, written through),
 * records the event when the dump was written, and hands the signal on.  False with
 * ERROR_INVALID_PARAMETER when a text does not fit the filter's buffers, or the path's or the
 * system's error; nothing is installed then.  Installing a second time replaces the prepared
 * texts and keeps the first handlers replaced.
 */
HOST_API bool host_set_crash_filter(const host_crash_filter_t *filter);

#endif
