// libFuzzer target of the event-log reader: arbitrary bytes as the "event_log" file, read
// forwards, backwards and by record number into buffers of several sizes.  Every record handed
// out must lie inside the buffer and carry its own length at both ends
// (for example: eventlog_fuzz -close_fd_mask=2 -max_total_time=60).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ks/eventlog.h"
#include "nt/ntregy.h"
#include "fuzz_root.h"

namespace {

std::string g_file;  // the Linux path of the log file

uint32_t get32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Checks the records of one read: whole, inside the bytes read, lengths agreeing.
void check(const unsigned char *buf, uint32_t got, uint32_t size) {
  if (got > size) abort();
  for (uint32_t at = 0; at < got;) {
    if (got - at < 60) abort();
    const uint32_t len = get32(buf + at);
    if (len < 60 || len > got - at || get32(buf + at + len - 4) != len) abort();
    at += len;
  }
}

void read_all(uint32_t flags, uint32_t number, uint32_t size) {
  eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
  if (h == EVENTLOG_INVALID_HANDLE) return;
  unsigned char *buf = static_cast<unsigned char *>(malloc(size ? size : 1));
  for (int pass = 0; pass < 64; ++pass) {
    uint32_t got = 0, needed = 0;
    const int r = eventlog_read(h, pass == 0 ? flags : flags & ~uint32_t(EVENTLOG_SEEK_READ),
                                number, buf, size, &got, &needed);
    check(buf, got, size);
    if (!r || (got == 0 && needed == 0)) break;
    if (got == 0) break;  // the next record does not fit this buffer
  }
  free(buf);
  eventlog_close(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = qlfuzz::scratch_dir("eventlog_fuzz").c_str();
  setenv("QUILLON_HOST_ROOT", dir, 1);
  const std::string log = std::string(dir) + "/drive_c/hd/var/log";
  if (system(("mkdir -p '" + log + "'").c_str()) != 0) abort();
  if (ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr) != 0) abort();
  g_file = log + "/event_log";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(g_file.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  read_all(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, 4096);
  read_all(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, 100);
  read_all(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 0, 4096);
  read_all(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 0, 64);
  read_all(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, 4096);
  read_all(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, size > 8 ? data[8] : 2, 4096);
  return 0;
}
