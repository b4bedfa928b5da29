// Tape devices as files of the host root, with a log of the tape calls.
#include "host/host_tape.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "nt/nterrors.h"

namespace {

// Takes TAPE in either case followed by one or more digits: "tape0" gives "TAPE0", while "TAPE"
// and "TAPE1a" fail. On failure *name is left as it was.
bool is_tape_name(std::u16string_view device, std::string *name) {
  if (device.size() < 5) return false;
  std::string upper;
  for (char16_t c : device.substr(0, 4)) upper += char(c >= u'a' && c <= u'z' ? c - 32 : c);
  if (upper != "TAPE") return false;
  for (char16_t c : device.substr(4))
    if (c < u'0' || c > u'9') return false;
  *name = "TAPE" + std::string(device.begin() + 4, device.end());
  return true;
}

std::string dev_dir() { return host_root() + "/dev"; }

// The log of the tape that fd is open on; false when it is none.
bool tape_log(int fd, std::string *log) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  // readlink does not terminate its result; the size passed to it kept one byte free for this.
  target[n] = '\0';
  char dir[PATH_MAX];
  // The link in /proc gives a resolved path, so the directory must be resolved too, or a symlink
  // in the host root would defeat the prefix comparison.
  if (realpath(dev_dir().c_str(), dir) == nullptr) return false;
  std::string path(target), prefix = std::string(dir) + "/TAPE";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string name;
  // Steps back four characters to keep "TAPE" in the name: with the directory /r/dev, the target
  // /r/dev/TAPE0 leaves "TAPE0". A target of /r/dev/TAPE0.log fails the digit check that follows.
  std::string rest = path.substr(prefix.size() - 4);
  if (!is_tape_name(host_utf16(rest), &name)) return false;
  *log = std::string(dir) + "/" + name + ".log";
  return true;
}

void host_tape_append(const std::string &log, const char *line) {
  std::ofstream out(log, std::ios::app);
  out << line << '\n';
}

// Counts ready and not-ready answers alike; a log that cannot be opened counts as zero.
long status_queries(const std::string &log) {
  std::ifstream in(log);
  std::string line;
  long n = 0;
  while (std::getline(in, line))
    if (line.rfind("status ", 0) == 0) ++n;
  return n;
}

}  // namespace

bool host_tape_device_path(std::u16string_view device, std::string *host_path) {
  return host_no_throw(false, [&] {
    std::string name;
    if (!is_tape_name(device, &name)) return false;
    *host_path = dev_dir() + "/" + name;
    return true;
  });
}

uint32_t host_get_tape_status(int fd) {
  return host_no_throw_status([&]() -> uint32_t {
    std::string log;
    if (!tape_log(fd, &log)) return NT_ERROR_INVALID_FUNCTION;
    const long not_ready = std::strtol(host_setting("tape.not_ready", "0").c_str(), nullptr, 10);
    // Counted before this query adds its own line: with tape.not_ready at 2 and no earlier
    // queries, the first two calls report not ready and the third succeeds. The count lives in the
    // log file, so it outlasts the process.
    const bool ready = status_queries(log) >= not_ready;
    host_tape_append(log, ready ? "status ready" : "status not-ready");
    return ready ? NT_ERROR_SUCCESS : NT_ERROR_NOT_READY;
  });
}

uint32_t host_set_tape_position(int fd, uint32_t method) {
  return host_no_throw_status([&]() -> uint32_t {
    std::string log;
    if (!tape_log(fd, &log)) return NT_ERROR_INVALID_FUNCTION;
    if (method != HOST_TAPE_REWIND) return NT_ERROR_INVALID_PARAMETER;
    // The seek comes before the log line, so a failed rewind leaves no entry.
    if (lseek(fd, 0, SEEK_SET) != 0) return NT_ERROR_GEN_FAILURE;
    host_tape_append(log, "rewind");
    return NT_ERROR_SUCCESS;
  });
}

uint32_t host_write_tapemark(int fd, uint32_t type, uint32_t count) {
  return host_no_throw_status([&]() -> uint32_t {
    std::string log;
    if (!tape_log(fd, &log)) return NT_ERROR_INVALID_FUNCTION;
    if (type != HOST_TAPE_FILEMARKS) return NT_ERROR_INVALID_PARAMETER;
    // Marks exist only as log lines, one for each; a count of zero adds none and still succeeds.
    for (uint32_t i = 0; i < count; ++i) host_tape_append(log, "filemark");
    return NT_ERROR_SUCCESS;
  });
}
