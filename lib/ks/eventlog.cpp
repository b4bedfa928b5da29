// The file-based event log: one file of records in the host-data directory, shared by writers
// of several processes through a lock of its whole range.
#include "ks/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_time.h"
#include "ks/fileutl.h"
#include "ks/ks_product.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "msg_table.h"
#include "nt/unixemu.h"

namespace {

// clang-format off
#define EVENTLOG_MSGS(X) \
  X(EVENTLOG_MSG_OP_FAILED, 1, "Operation \"%s\" failed\n") \
  X(EVENTLOG_MSG_OP_FAILED_CODE, 2, "Operation \"%s\" failed: %d\n") \
  X(EVENTLOG_MSG_OP_FAILED_TEXT, 3, "Operation \"%s\" failed: %s\n") \
  X(EVENTLOG_MSG_NO_HEADER, 4, "Unable to read file header: %s\n") \
  X(EVENTLOG_MSG_NO_LENGTH, 5, "Unable to read record length: %s\n") \
  X(EVENTLOG_MSG_NO_DATA, 6, "Unable to read record data: %s\n")
// clang-format on

enum { EVENTLOG_MSGS(KS_MSG_NAME) EVENTLOG_MSG_COUNT };

KS_MSG_TABLE(kEventlogTable, EVENTLOG_MSGS, "ks_lib", "ks/eventlog", 40);
static_assert(EVENTLOG_MSG_COUNT == 6);

constexpr size_t kRecordBuffer = 4096;  // the largest record a report writes
constexpr size_t kFixed = sizeof(eventlog_record_t);
constexpr size_t kComputerMax = 64;     // bytes of the computer name with its NUL
constexpr int kLockTries = 60;
constexpr uint32_t kLockLength = 0xFFFFFFFFu;
static_assert(kFixed == 56);

enum EventlogKind { kRead = 1, kWrite = 2 };

}  // namespace

struct eventlog_handle_s {
  uint32_t header[4];
  int kind;
  int fd;         // the log's descriptor
  int64_t pos;    // reading: the boundary the next read starts from
  char *source;
  char computer[kComputerMax];  // writing: the computer name, read at the first report
};

namespace {

uint32_t eventlog_get32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void eventlog_put32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void put16(unsigned char *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Prints message `index` with its inserts on standard error.
template <class... Args>
void eventlog_say(int index, Args... args) {
  char text[512];
  if (imsg_snprintf(text, sizeof text, &kEventlogTable, index, args...) < 0) return;
  fputs(text, stderr);
  fflush(stderr);
}

// The last error from errno after a failed system call, and that error.
uint32_t system_error() {
  uint32_t e = errno ? host_errno_to_win32(errno) : host_get_last_error();
  host_set_last_error(e);
  return e;
}

// A failed step of a write: its message with the system error, then the report's failure.
void step_failed(const char *step, uint32_t error) {
  eventlog_say(EVENTLOG_MSG_OP_FAILED_CODE, step, int(error));
}

bool read_exact(int fd, void *buf, size_t n, int64_t offset) {
  auto *p = static_cast<unsigned char *>(buf);
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      errno = 0;
      host_set_last_error(NT_ERROR_HANDLE_EOF);
      return false;
    }
    p += r;
    n -= size_t(r);
    offset += r;
  }
  return true;
}

bool write_exact(int fd, const void *buf, size_t n, int64_t offset) {
  auto *p = static_cast<const unsigned char *>(buf);
  while (n > 0) {
    ssize_t r = pwrite(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = ENOSPC;
      return false;
    }
    p += r;
    n -= size_t(r);
    offset += r;
  }
  return true;
}

int64_t file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

// Reads up to n bytes at `offset` of the log (a regular file, which reads short only at its
// end): the count read, or -1 on an error.
int64_t read_some(int fd, void *buf, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t r = pread(fd, buf, n, off_t(offset));
    if (r >= 0) return int64_t(r);
    if (errno != EINTR) return -1;
  }
}

// The same for a read of n bytes into buf that goes on into the m bytes of more: the count
// read into both, or -1 on an error.
int64_t read_some_past(int fd, void *buf, size_t n, void *more, size_t m, int64_t offset) {
  iovec parts[2] = {{buf, n}, {more, m}};
  for (;;) {
    const ssize_t r = preadv(fd, parts, 2, off_t(offset));
    if (r >= 0) return int64_t(r);
    if (errno != EINTR) return -1;
  }
}

void header_to_bytes(const uint32_t h[4], unsigned char out[EVENTLOG_HEADER_SIZE]) {
  for (int i = 0; i < 4; ++i) eventlog_put32(out + 4 * i, h[i]);
}

void header_from_bytes(const unsigned char in[EVENTLOG_HEADER_SIZE], uint32_t h[4]) {
  for (int i = 0; i < 4; ++i) h[i] = eventlog_get32(in + 4 * i);
}

eventlog_handle_t eventlog_new_handle(int kind, const char *source) {
  auto *h = static_cast<eventlog_handle_t>(stg_malloc(sizeof(eventlog_handle_s)));
  if (!h) return nullptr;
  *h = eventlog_handle_s{{1, 0, 0, 0}, kind, -1, EVENTLOG_HEADER_SIZE, nullptr, {}};
  h->source = stg_strdup(source ? source : "");
  if (!h->source) {
    stg_free(h);
    return nullptr;
  }
  return h;
}

void free_handle(eventlog_handle_t h) {
  stg_free(h->source);
  stg_free(h);
}

std::string log_path() {
  char buf[1024];
  ks_hostdata_dir(buf, "log", "event_log");
  return buf;
}

// The length of the first `max` bytes of `text` that ends on a character boundary.
size_t cut_at_character(const char *text, size_t max) {
  size_t n = max;
  // A continuation byte at the cut belongs to a character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// --- Building a record ---

struct RecordParts {
  const char *source;
  const char *computer;
  uint16_t string_count;
  const char **strings;
  uint32_t data_length;
  const void *data;
};

// The record's size for the given string lengths.
size_t record_size(const RecordParts &p, const size_t *lens) {
  size_t n = kFixed + strlen(p.source) + 1 + strlen(p.computer) + 1;
  for (uint16_t i = 0; i < p.string_count; ++i) n += lens[i] + 1;
  n += p.data_length;
  n = (n + 3) & ~size_t(3);
  return n + 4;
}

// Builds the record (number 0) into out; false when the names and the data cannot fit even
// with every string empty.  Strings are cut, the last first, until the record fits.
bool build_record(const RecordParts &p, uint16_t type, uint16_t category, uint32_t event_id,
                  unsigned char *out, size_t *length) {
  // Each string takes at least its NUL, so a record that fits has fewer strings than bytes.
  if (kFixed + 4 + p.string_count + p.data_length > kRecordBuffer) return false;
  std::vector<size_t> lens(p.string_count);
  for (uint16_t i = 0; i < p.string_count; ++i) lens[i] = p.strings[i] ? strlen(p.strings[i]) : 0;
  size_t size = record_size(p, lens.data());
  for (int i = int(p.string_count) - 1; size > kRecordBuffer && i >= 0; --i) {
    if (lens[i] == 0) continue;
    const size_t over = size - kRecordBuffer;
    const size_t keep = lens[i] > over ? lens[i] - over : 0;
    lens[i] = cut_at_character(p.strings[i], keep);
    size = record_size(p, lens.data());
  }
  if (size > kRecordBuffer) return false;

  memset(out, 0, size);
  const uint32_t now = uint32_t(unix_nt_time(nullptr));
  eventlog_put32(out + 0, uint32_t(size));
  eventlog_put32(out + 12, now);
  eventlog_put32(out + 16, now);
  eventlog_put32(out + 20, event_id);
  put16(out + 24, type);
  put16(out + 26, p.string_count);
  put16(out + 28, category);
  size_t at = kFixed;
  auto add = [&](const void *bytes, size_t n, bool nul) {
    if (n) memcpy(out + at, bytes, n);
    at += n;
    if (nul) out[at++] = 0;
  };
  add(p.source, strlen(p.source), true);
  add(p.computer, strlen(p.computer), true);
  eventlog_put32(out + 36, uint32_t(at));
  for (uint16_t i = 0; i < p.string_count; ++i) add(p.strings[i], lens[i], true);
  eventlog_put32(out + 48, p.data_length);
  eventlog_put32(out + 52, uint32_t(at));
  add(p.data, p.data_length, false);
  eventlog_put32(out + size - 4, uint32_t(size));
  *length = size;
  return true;
}

// Under the lock: the header as it stands in the file, the record numbered and appended, the
// header written back.  The name of the failed step, or NULL.
const char *append_locked(eventlog_handle_t h, unsigned char *rec, size_t length) {
  unsigned char hb[EVENTLOG_HEADER_SIZE];
  const int64_t size = file_size(h->fd);
  if (size < 0) return "SetFilePointer";
  // Another process may have written since this handle was opened: its records count.
  if (size >= EVENTLOG_HEADER_SIZE) {
    if (!read_exact(h->fd, hb, sizeof hb, 0)) return "ReadFile";
    header_from_bytes(hb, h->header);
  }
  h->header[1] += 1;
  eventlog_put32(rec + 8, h->header[1]);
  const int64_t end = size < EVENTLOG_HEADER_SIZE ? EVENTLOG_HEADER_SIZE : size;
  if (!write_exact(h->fd, rec, length, end)) return "WriteFile";
  if (h->header[2] == 0) h->header[2] = 1;
  header_to_bytes(h->header, hb);
  if (!write_exact(h->fd, hb, sizeof hb, 0)) return "WriteFile";
  if (fsync(h->fd) != 0) return "FlushFileBuffers";
  return nullptr;
}

// --- Reading ---

enum class EventlogGot { record, end, damaged };

// A record length read at `at`, checked to be a whole record of at most `room` bytes.  Prints
// the read message of a damaged length.
EventlogGot read_length(eventlog_handle_t h, int64_t at, int64_t room, uint32_t *length) {
  unsigned char lb[4];
  if (!read_exact(h->fd, lb, 4, at)) {
    eventlog_say(EVENTLOG_MSG_NO_LENGTH, strerror(errno ? errno : EIO));
    return EventlogGot::damaged;
  }
  const uint32_t len = eventlog_get32(lb);
  if (len < kFixed + 4 || len % 4 != 0 || int64_t(len) > room) {
    host_set_last_error(NT_ERROR_INVALID_DATA);
    eventlog_say(EVENTLOG_MSG_NO_LENGTH, strerror(EINVAL));
    return EventlogGot::damaged;
  }
  *length = len;
  return EventlogGot::record;
}

// The record whose first byte is at `start`, its length checked against the file's end.
EventlogGot check_record(eventlog_handle_t h, int64_t start, int64_t size, uint32_t *length) {
  if (start + 4 > size) return EventlogGot::end;
  return read_length(h, start, size - start, length);
}

// Reads the record of `len` bytes at `start` into out and checks its layout.
// Whether the record of `len` bytes at `rec` agrees with its own layout; the read message
// when it does not.
[[gnu::cold, gnu::noinline]] bool layout_damaged() {
  host_set_last_error(NT_ERROR_INVALID_DATA);
  eventlog_say(EVENTLOG_MSG_NO_DATA, strerror(EINVAL));
  return false;
}

// Checked for every record read, so the check itself stays in the reading loop.
inline bool layout_ok(const unsigned char *rec, uint32_t len) {
  const uint32_t strings = eventlog_get32(rec + 36), data_len = eventlog_get32(rec + 48),
                 data_off = eventlog_get32(rec + 52);
  const bool ok = eventlog_get32(rec) == len && eventlog_get32(rec + len - 4) == len &&
                  strings >= kFixed && strings <= len - 4 && data_off <= len - 4 &&
                  data_len <= len - 4 - data_off;
  return ok || layout_damaged();
}

bool eventlog_read_record(eventlog_handle_t h, int64_t start, uint32_t len, unsigned char *out) {
  if (!read_exact(h->fd, out, len, start)) {
    eventlog_say(EVENTLOG_MSG_NO_DATA, strerror(errno ? errno : EIO));
    return false;
  }
  return layout_ok(out, len);
}

// The start of the record that ends at `end`, its trailing length checked against the records
// before it.
EventlogGot record_before(eventlog_handle_t h, int64_t end, int64_t *start, uint32_t *length) {
  if (end - 4 < EVENTLOG_HEADER_SIZE) return EventlogGot::end;
  const EventlogGot g = read_length(h, end - 4, end - EVENTLOG_HEADER_SIZE, length);
  if (g == EventlogGot::record) *start = end - *length;
  return g;
}

struct ReadOut {
  unsigned char *buf;
  uint32_t size;
  uint32_t used = 0;
  uint32_t needed = 0;
};

// Appends the record at `start` when it fits.  1 copied, 0 did not fit (needed set), -1 damaged.
int eventlog_take(eventlog_handle_t h, int64_t start, uint32_t len, ReadOut &o) {
  if (len > o.size - o.used) {
    o.needed = len;
    return 0;
  }
  if (!eventlog_read_record(h, start, len, o.buf + o.used)) return -1;
  o.used += len;
  return 1;
}

// The size of the log file, asked of the system only when a read needs it: a forwards read
// learns where the file ends from its own short read.
class LogSize {
 public:
  explicit LogSize(eventlog_handle_t h) : h_(h) {}
  // The size, or -1 after the read's failure message.
  int64_t get() {
    if (size_ < 0) {
      size_ = file_size(h_->fd);
      if (size_ < 0) {
        system_error();
        eventlog_say(EVENTLOG_MSG_OP_FAILED_TEXT, "ReadFile", strerror(errno));
      }
    }
    return size_;
  }

 private:
  eventlog_handle_t h_;
  int64_t size_ = -1;
};

// Forwards: as much of the file as the buffer takes is read at once, and the whole records in
// it are kept.  1 to go on, 0 at the end of the file, -1 damaged, 2 when the next record does
// not fit (needed set).
//
// The same read goes on past the buffer into a block of the largest record's size, whose bytes
// are not kept: they tell whether a record that the buffer's end cuts lies inside the file
// without asking the file's status, so that a log longer than the buffer costs no call more
// than its reads.
int read_forwards_chunk(eventlog_handle_t h, LogSize &log_size, ReadOut &o) {
  const int64_t space = int64_t(o.size - o.used);
  if (space < 4) {
    const int64_t size = log_size.get();
    if (size < 0) return -1;
    if (h->pos + 4 > size) return 0;
    // Not even a length fits: the record's length is still what the caller needs.
    uint32_t len = 0;
    if (check_record(h, h->pos, size, &len) != EventlogGot::record) return -1;
    o.needed = len;
    return 2;
  }
  unsigned char *chunk = o.buf + o.used;
  unsigned char beyond[kRecordBuffer];
  errno = 0;
  const int64_t got = read_some_past(h->fd, chunk, size_t(space), beyond, sizeof beyond, h->pos);
  if (got < 0) {
    eventlog_say(EVENTLOG_MSG_NO_DATA, strerror(errno ? errno : EIO));
    return -1;
  }
  const int64_t avail = got < space ? got : space;
  if (avail < 4) return 0;
  // A read short of both blocks ended at the end of the file; a full one says only that the
  // file goes on at least that far.
  const bool at_end = got < space + int64_t(sizeof beyond);
  const bool whole_rest = got <= space && at_end;
  int64_t at = 0;
  int result = 1;
  while (at + 4 <= avail) {
    const uint32_t len = eventlog_get32(chunk + at);
    bool damaged = len < kFixed + 4 || len % 4 != 0;
    if (!damaged && int64_t(len) > avail - at) {
      // Not whole in the chunk: beyond the end of the file, or more than the space left.  The
      // bytes read past the buffer tell a record that lies inside the file; only a length
      // reaching past them too asks the file's status.
      int64_t size = h->pos + got;
      if (!at_end && int64_t(len) > got - at && (size = log_size.get()) < 0) {
        result = -1;
        break;
      }
      damaged = int64_t(len) > size - (h->pos + at);
      if (!damaged) {
        // Within the file and the space, a record that is not whole in the chunk cannot fit.
        o.needed = len;
        result = 2;
        break;
      }
    }
    if (damaged) {
      host_set_last_error(NT_ERROR_INVALID_DATA);
      eventlog_say(EVENTLOG_MSG_NO_LENGTH, strerror(EINVAL));
      result = -1;
      break;
    }
    if (!layout_ok(chunk + at, len)) {
      result = -1;
      break;
    }
    at += len;
  }
  o.used += uint32_t(at);
  h->pos += at;
  // A short read took in the rest of the file: nothing is left to read.
  return result == 1 && whole_rest ? 0 : result;
}

// Sequential reading from the handle's position.  The call's result.
int read_on(eventlog_handle_t h, bool backwards, LogSize &size, ReadOut &o) {
  for (;;) {
    if (!backwards) {
      const int r = read_forwards_chunk(h, size, o);
      if (r < 0) return 0;
      if (r == 2) return 1;
      if (r == 0) break;
      continue;
    }
    int64_t start = h->pos;
    uint32_t len = 0;
    const EventlogGot g = record_before(h, h->pos, &start, &len);
    if (g == EventlogGot::damaged) return 0;
    if (g == EventlogGot::end) break;
    const int t = eventlog_take(h, start, len, o);
    if (t < 0) return 0;
    if (t == 0) return 1;
    h->pos = start;
  }
  if (o.used == 0) {
    host_set_last_error(NT_ERROR_HANDLE_EOF);
    return 0;
  }
  return 1;
}

// Seeks to record `number`.  1 with h->pos the boundary in front of it (in the read direction)
// and *start, *len set; 0 for the call's failure.
int seek(eventlog_handle_t h, uint32_t number, bool backwards, int64_t size, int64_t *start,
         uint32_t *len) {
  int64_t at = EVENTLOG_HEADER_SIZE;
  if (number == h->header[3] && number != h->header[2]) {
    EventlogGot g = record_before(h, size, &at, len);
    if (g != EventlogGot::record) {
      if (g == EventlogGot::end) host_set_last_error(NT_ERROR_HANDLE_EOF);
      return 0;
    }
  } else {
    for (;;) {
      EventlogGot g = check_record(h, at, size, len);
      if (g == EventlogGot::damaged) return 0;
      if (g == EventlogGot::end) {
        host_set_last_error(NT_ERROR_HANDLE_EOF);
        return 0;
      }
      if (number == h->header[2]) break;
      unsigned char nb[4];
      if (!read_exact(h->fd, nb, 4, at + 8)) {
        eventlog_say(EVENTLOG_MSG_NO_DATA, strerror(errno ? errno : EIO));
        return 0;
      }
      const uint32_t n = eventlog_get32(nb);
      if (n == number) break;
      if (n > number) {
        host_set_last_error(NT_ERROR_INVALID_PARAMETER);
        return 0;
      }
      at += *len;
    }
  }
  *start = at;
  h->pos = backwards ? at + *len : at;
  return 1;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_eventlog_ks_msg_table_adr(void) { return &kEventlogTable; }

eventlog_handle_t eventlog_open(const char *, const char *source) {
  const std::string path = log_path();
  host_set_last_error(0);
  auto fail = [](const char *step) -> eventlog_handle_t {
    eventlog_say(EVENTLOG_MSG_OP_FAILED_CODE, step, int(host_get_last_error()));
    if (host_get_last_error() == 0) host_set_last_error(NT_ERROR_INVALID_FUNCTION);
    return nullptr;
  };
  errno = 0;
  const int fd = unix_nt_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    system_error();
    return fail("CreateFile");
  }
  eventlog_handle_t h = eventlog_new_handle(kWrite, source);
  if (!h) {
    close(fd);
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->fd = fd;
  unsigned char hb[EVENTLOG_HEADER_SIZE];
  const int64_t size = file_size(fd);
  const char *step = nullptr;
  errno = 0;
  if (size == 0) {
    header_to_bytes(h->header, hb);
    if (!write_exact(fd, hb, sizeof hb, 0)) step = "WriteFile";
  } else if (size < 0 || !read_exact(fd, hb, sizeof hb, 0)) {
    step = "ReadFile";
  } else {
    header_from_bytes(hb, h->header);
  }
  if (step) {
    system_error();
    eventlog_close(h);
    return fail(step);
  }
  return h;
}

int eventlog_report(eventlog_handle_t h, uint16_t type, uint16_t category, uint32_t event_id,
                    const void *, uint16_t string_count, uint32_t data_length,
                    const char **strings, const void *data) {
  if (!h || h == EVENTLOG_INVALID_HANDLE || h->kind != kWrite) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return 0;
  }
  auto failed = [] {
    host_set_last_error(NT_ERROR_INVALID_FUNCTION);
    return 0;
  };
  if (!h->computer[0]) {
    std::string name;
    if (!host_no_throw(false, [&] {
          name = host_computer_name();
          return !name.empty();
        })) {
      step_failed("GetComputerName", host_get_last_error());
      return failed();
    }
    if (name.size() >= kComputerMax)
      name.resize(cut_at_character(name.c_str(), kComputerMax - 1));
    memcpy(h->computer, name.c_str(), name.size() + 1);
  }
  if (data_length > kRecordBuffer || (data_length > 0 && !data) || (string_count > 0 && !strings))
    return failed();
  const RecordParts parts{h->source, h->computer, string_count, strings, data_length, data};
  unsigned char rec[kRecordBuffer];
  size_t length = 0;
  if (!build_record(parts, type, category, event_id, rec, &length)) return failed();

  uint32_t lock_error = 0;
  for (int attempt = 1;; ++attempt) {
    const int r = fileutl_lockfd(h->fd, 0, 0, kLockLength, 0);
    if (r == 0) break;
    lock_error = host_get_last_error();
    if (attempt == kLockTries) {
      step_failed("LockFile", lock_error);
      return failed();
    }
    host_sleep(1000);
  }
  const char *step = nullptr;
  uint32_t error = 0;
  cl_rec_t rec_guard;
  ks::pfm_protect(
      rec_guard, 0,
      [&] {
        errno = 0;
        step = append_locked(h, rec, length);
        if (step) error = system_error();
      },
      [&](int) { fileutl_unlockfd(h->fd, 0, 0, kLockLength, 0); });
  fileutl_unlockfd(h->fd, 0, 0, kLockLength, 0);
  if (step) {
    step_failed(step, error);
    return failed();
  }
  return 1;
}

eventlog_handle_t eventlog_readopen(const char *, const char *source) {
  const std::string path = log_path();
  errno = 0;
  // Every read is a pread at the handle's own position, so a descriptor serves: no stream.
  const int fd = unix_nt_open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    uint32_t e = errno ? host_errno_to_win32(errno) : 0;
    host_set_last_error(e ? e : uint32_t(NT_ERROR_OPEN_FAILED));
    return EVENTLOG_INVALID_HANDLE;
  }
  // The header's read tells an empty or short file as well as a status would.
  unsigned char hb[EVENTLOG_HEADER_SIZE];
  errno = 0;
  const int64_t got = read_some(fd, hb, sizeof hb, 0);
  const int read_errno = got < 0 ? errno : 0;
  if (got == 0) {
    close(fd);
    host_set_last_error(NT_ERROR_INVALID_DATA);
    return EVENTLOG_INVALID_HANDLE;
  }
  eventlog_handle_t h = eventlog_new_handle(kRead, source);
  if (!h) {
    close(fd);
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return EVENTLOG_INVALID_HANDLE;
  }
  h->fd = fd;
  if (got < int64_t(EVENTLOG_HEADER_SIZE)) {
    errno = read_errno;
    if (got > 0) host_set_last_error(NT_ERROR_HANDLE_EOF);
    eventlog_say(EVENTLOG_MSG_NO_HEADER, strerror(errno ? errno : EIO));
    if (errno) system_error();
    eventlog_close(h);
    return EVENTLOG_INVALID_HANDLE;
  }
  header_from_bytes(hb, h->header);
  return h;
}

int eventlog_read(eventlog_handle_t h, uint32_t flags, uint32_t record_number, void *buffer,
                  uint32_t size, uint32_t *bytes_read, uint32_t *bytes_needed) {
  *bytes_read = 0;
  *bytes_needed = 0;
  if (!h || h == EVENTLOG_INVALID_HANDLE || h->kind != kRead) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return 0;
  }
  // A backwards read needs no size; a forwards one learns it from its reads.
  LogSize file(h);
  const bool backwards = (flags & EVENTLOG_BACKWARDS_READ) != 0;
  ReadOut o{static_cast<unsigned char *>(buffer), size};
  int result = 1;
  if (flags & EVENTLOG_SEEK_READ) {
    int64_t start = 0;
    uint32_t len = 0;
    const int64_t bytes = file.get();
    if (bytes < 0) return 0;
    if (!seek(h, record_number, backwards, bytes, &start, &len)) return 0;
    const int t = eventlog_take(h, start, len, o);
    if (t < 0) return 0;
    if (t > 0) {
      h->pos = backwards ? start : start + len;
      result = read_on(h, backwards, file, o);
    }
  } else {
    result = read_on(h, backwards, file, o);
  }
  *bytes_read = o.used;
  *bytes_needed = o.needed;
  return result;
}

int eventlog_numrecords(eventlog_handle_t h, uint32_t *count) {
  if (!h || h == EVENTLOG_INVALID_HANDLE) return 0;
  *count = h->header[1];
  return 1;
}

int eventlog_oldestrecord(eventlog_handle_t h, uint32_t *number) {
  if (!h || h == EVENTLOG_INVALID_HANDLE) return 0;
  *number = h->header[2];
  return 1;
}

void eventlog_close(eventlog_handle_t h) {
  if (!h || h == EVENTLOG_INVALID_HANDLE) return;
  if (h->fd >= 0) close(h->fd);
  free_handle(h);
}

}  // extern "C"
