// The file-based event log: a report (record built, lock, header re-read, record and header
// written, flushed) beside the bare lock, pwrite(2) and fsync(2) of the same bytes; and reading
// a log of 1000 records forwards with eventlog_read beside pread(2) of the whole file, and beside
// the floor of a reader that hands out whole, checked records.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/eventlog.h"
#include "ks/fileutl.h"

namespace {

std::string log_file() {
  const std::string &root = qlbench::host_root();
  std::filesystem::create_directories(root + "/drive_c/qlhost/var/log");
  return root + "/drive_c/qlhost/var/log/event_log";
}

const char *kText = "view_server: Error: Unable to contact the view server on host \"vm\".";

void BM_EventlogReport(benchmark::State &state) {
  const std::string file = log_file();
  unlink(file.c_str());
  eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
  const char *strings[] = {kText};
  const uint32_t pid = uint32_t(getpid());
  for (auto _ : state)
    if (!eventlog_report(h, 1, 8, 1024, nullptr, 1, 4, strings, &pid)) abort();
  eventlog_close(h);
}
BENCHMARK(BM_EventlogReport);

void BM_LockPwriteFsync(benchmark::State &state) {
  const std::string file = log_file();
  unlink(file.c_str());
  const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
  std::vector<char> record(140, 'r');
  char header[16] = {1};
  if (pwrite(fd, header, sizeof header, 0) != 16) abort();
  off_t end = 16;
  for (auto _ : state) {
    if (fileutl_lockfd(fd, 0, 0, 0xFFFFFFFFu, 0) != 0) abort();
    if (pread(fd, header, sizeof header, 0) != 16) abort();
    if (pwrite(fd, record.data(), record.size(), end) != ssize_t(record.size())) abort();
    end += off_t(record.size());
    if (pwrite(fd, header, sizeof header, 0) != 16) abort();
    if (fsync(fd) != 0) abort();
    fileutl_unlockfd(fd, 0, 0, 0xFFFFFFFFu, 0);
  }
  close(fd);
}
BENCHMARK(BM_LockPwriteFsync);

// A log of 1000 records, written once.
const std::string &filled_log() {
  static const std::string file = [] {
    const std::string f = log_file();
    unlink(f.c_str());
    eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
    const char *strings[] = {kText};
    const uint32_t pid = 1;
    for (int i = 0; i < 1000; ++i)
      if (!eventlog_report(h, 1, 8, 1024, nullptr, 1, 4, strings, &pid)) abort();
    eventlog_close(h);
    return f;
  }();
  return file;
}

void BM_EventlogReadForwards(benchmark::State &state) {
  filled_log();
  std::vector<unsigned char> buf(64 * 1024);
  for (auto _ : state) {
    eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
    uint32_t got = 0, needed = 0, total = 0;
    while (eventlog_read(h, EVENTLOG_FORWARDS_READ, 0, buf.data(), uint32_t(buf.size()), &got,
                         &needed))
      total += got;
    benchmark::DoNotOptimize(total);
    eventlog_close(h);
  }
}
BENCHMARK(BM_EventlogReadForwards);

void BM_PreadWholeLog(benchmark::State &state) {
  const std::string &file = filled_log();
  std::vector<unsigned char> buf(64 * 1024);
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    off_t at = 16;
    ssize_t n;
    while ((n = pread(fd, buf.data(), buf.size(), at)) > 0) at += n;
    benchmark::DoNotOptimize(at);
    close(fd);
  }
}
BENCHMARK(BM_PreadWholeLog);

uint32_t word(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The floor that a reader of whole records sets, done with bare system calls: the file opened
// as the host layer opens it (with its status asked), the header read at the open (its record
// numbers answer the seeks), every call's buffer filled with whole records only (a record cut
// by the buffer's end is read again by the next call, and whether it lies inside the file is
// told by the same read going on past the buffer into a block of the largest record's size;
// the caller asks again until a read finds nothing, as the log may have grown), and every
// record's lengths and offsets checked before it is handed out.
void BM_WholeRecordsFloor(benchmark::State &state) {
  const std::string &file = filled_log();
  std::vector<unsigned char> buf(64 * 1024);
  unsigned char beyond[4096];
  constexpr int64_t kFixed = sizeof(eventlog_record_t);
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    struct stat st;
    unsigned char header[16];
    if (fd < 0 || fstat(fd, &st) != 0 || pread(fd, header, sizeof header, 0) != 16) abort();
    int64_t pos = 16;
    uint32_t total = 0;
    for (;;) {
      iovec parts[2] = {{buf.data(), buf.size()}, {beyond, sizeof beyond}};
      const ssize_t got = preadv(fd, parts, 2, pos);
      const ssize_t avail = got < ssize_t(buf.size()) ? got : ssize_t(buf.size());
      if (avail < 4) break;
      int64_t at = 0;
      while (at + 4 <= avail) {
        const unsigned char *rec = buf.data() + at;
        const uint32_t len = word(rec);
        if (len < kFixed + 4 || len % 4 != 0) abort();
        if (int64_t(len) > avail - at) {
          if (int64_t(len) > got - at) abort();  // the test log's records lie inside it
          break;
        }
        const uint32_t strings = word(rec + 36), data_len = word(rec + 48),
                       data_off = word(rec + 52);
        if (word(rec + len - 4) != len || strings < kFixed || strings > len - 4 ||
            data_off > len - 4 || data_len > len - 4 - data_off)
          abort();
        at += len;
      }
      pos += at;
      total += uint32_t(at);
    }
    benchmark::DoNotOptimize(total);
    close(fd);
  }
}
BENCHMARK(BM_WholeRecordsFloor);

}  // namespace

BENCHMARK_MAIN();
