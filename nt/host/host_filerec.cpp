// The host root's file records: the attribute bits Linux has no place for (hidden, system,
// archive), and the files another program holds open (the in-use record).
//
// Both are text files under <root>/files, replaced whole by rename under an open-file lock on
// <root>/files/lock, so readers never see half a record and writers of several processes and
// threads wait for each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_file_priv.h"

namespace nthost {
namespace {

constexpr uint32_t kRecordedBits =
    HOST_FILE_ATTRIBUTE_HIDDEN | HOST_FILE_ATTRIBUTE_SYSTEM | HOST_FILE_ATTRIBUTE_ARCHIVE;

std::string records_dir() {
  std::string dir = host_root() + "/files";
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Holds the writers' lock for its lifetime.
class RecordLock {
 public:
  RecordLock() {
    fd_ = open((records_dir() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~RecordLock() {
    if (fd_ >= 0) close(fd_);
  }
  RecordLock(const RecordLock &) = delete;
  RecordLock &operator=(const RecordLock &) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool read_lines(const std::string &file, std::vector<std::string> *lines) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines->push_back(line);
  return true;
}

// Replaces the record in one step; 0 or the Win32 error.
uint32_t write_lines(const std::string &file, const std::vector<std::string> &lines) {
  std::string tmp = file + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const std::string &l : lines) out << l << '\n';
    out.flush();
    if (!out) return NT_ERROR_CANTWRITE;
  }
  if (rename(tmp.c_str(), file.c_str()) != 0) return host_errno_to_win32(errno);
  return NT_ERROR_SUCCESS;
}

struct AttrLine {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t bits = 0;
};

bool parse_attr(const std::string &line, AttrLine *out) {
  unsigned long long dev, ino;
  unsigned bits;
  if (std::sscanf(line.c_str(), "%llu %llu %x", &dev, &ino, &bits) != 3) return false;
  out->dev = dev;
  out->ino = ino;
  out->bits = bits;
  return true;
}

std::string attr_line(uint64_t dev, uint64_t ino, uint32_t bits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 " %x", dev, ino, bits);
  return buf;
}

// One line of the in-use record: "<count> <path>", the count the refusals still to give, or
// "* <path>" for a file held until the line is removed.
struct InUseLine {
  bool forever = false;
  long count = 0;
  std::string path;
};

bool parse_in_use(const std::string &line, InUseLine *out) {
  size_t sp = line.find(' ');
  if (sp == std::string::npos || sp + 1 >= line.size()) return false;
  std::string head = line.substr(0, sp);
  out->path = line.substr(sp + 1);
  if (head == "*") {
    out->forever = true;
    return true;
  }
  char *end = nullptr;
  out->count = std::strtol(head.c_str(), &end, 10);
  return end && *end == '\0';
}

bool same_file_state(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

uint32_t recorded_attributes(const struct stat &st) {
  // The record is read again only when it was replaced: a status then costs one stat of it.
  static std::mutex mutex;
  static std::string cached_file;
  static struct stat cached_st {};
  static std::map<std::pair<uint64_t, uint64_t>, uint32_t> cached;
  std::string file = host_root() + "/files/attributes";
  struct stat rec;
  if (stat(file.c_str(), &rec) != 0) return 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (cached_file != file || !same_file_state(cached_st, rec)) {
    std::vector<std::string> lines;
    read_lines(file, &lines);
    cached.clear();
    for (const std::string &l : lines) {
      AttrLine a;
      if (parse_attr(l, &a)) cached[{a.dev, a.ino}] = a.bits & kRecordedBits;
    }
    cached_file = file;
    cached_st = rec;
  }
  auto it = cached.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  return it == cached.end() ? 0 : it->second;
}

bool record_attributes(const struct stat &st, uint32_t bits, uint32_t *err) {
  bits &= kRecordedBits;
  std::string file = records_dir() + "/attributes";
  // Nothing to remove where the record has nothing: the common case stays a read.
  if (bits == 0 && recorded_attributes(st) == 0) return true;
  RecordLock lock;
  if (!lock.held()) {
    *err = host_errno_to_win32(errno);
    return false;
  }
  std::vector<std::string> lines, kept;
  read_lines(file, &lines);
  bool changed = false;
  for (const std::string &l : lines) {
    AttrLine a;
    if (parse_attr(l, &a) && a.dev == uint64_t(st.st_dev) && a.ino == uint64_t(st.st_ino)) {
      changed = true;
      continue;
    }
    kept.push_back(l);
  }
  if (bits) {
    kept.push_back(attr_line(uint64_t(st.st_dev), uint64_t(st.st_ino), bits));
    changed = true;
  }
  if (!changed) return true;
  *err = write_lines(file, kept);
  return *err == NT_ERROR_SUCCESS;
}

uint32_t attributes_of(const struct stat &st) {
  uint32_t attrs = recorded_attributes(st);
  if (S_ISDIR(st.st_mode)) attrs |= HOST_FILE_ATTRIBUTE_DIRECTORY;
  if (is_read_only(st)) attrs |= HOST_FILE_ATTRIBUTE_READONLY;
  return attrs ? attrs : HOST_FILE_ATTRIBUTE_NORMAL;
}

bool take_in_use(const std::string &host_path) {
  std::string file = host_root() + "/files/in_use";
  std::vector<std::string> lines;
  if (!read_lines(file, &lines)) return false;
  bool named = false;
  for (const std::string &l : lines) {
    InUseLine u;
    if (parse_in_use(l, &u) && u.path == host_path) named = true;
  }
  if (!named) return false;
  RecordLock lock;
  lines.clear();
  read_lines(file, &lines);
  bool busy = false, changed = false;
  std::vector<std::string> kept;
  for (const std::string &l : lines) {
    InUseLine u;
    if (!busy && parse_in_use(l, &u) && u.path == host_path) {
      if (u.forever) {
        busy = true;
      } else if (u.count > 0) {
        busy = true;
        changed = true;
        if (u.count > 1) kept.push_back(std::to_string(u.count - 1) + " " + u.path);
        continue;
      } else {
        changed = true;
        continue;
      }
    }
    kept.push_back(l);
  }
  if (changed && lock.held()) write_lines(file, kept);
  return busy;
}

}  // namespace nthost
