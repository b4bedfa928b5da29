// The host root's file records: the attribute bits Linux has no place for (hidden, system,
// archive), and the files another program holds open (the in-use record).
//
// Both are text files under <root>/files, replaced whole by rename under an open-file lock on
// <root>/files/lock, so readers never see half a record and writers of several processes and
// threads wait for each other.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_file_priv.h"
#include "host_io_priv.h"

namespace nthost {
namespace {

using nthost::FdCloser;
using nthost::read_text;
using nthost::take_lock;
using nthost::settings_clock;
using nthost::reload_count;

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
  RecordLock() : fd_(take_lock(records_dir() + "/lock")) {}
  ~RecordLock() {
    if (fd_ >= 0) close(fd_);
  }
  RecordLock(const RecordLock &) = delete;
  RecordLock &operator=(const RecordLock &) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Calls fn(line) for each line of a record text that is not empty.
template <class Fn>
void host_filerec_each_line(std::string_view text, Fn &&fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty()) fn(line);
  }
}

// Writes a new record beside the old and puts it in place in one step, without allocating:
// the caller has made the names before.  Any failure removes the new file.
class RecordWriter {
 public:
  explicit RecordWriter(const std::string &tmp)
      : tmp_(tmp), fd_(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (fd_ < 0) rc_ = host_errno_to_win32(errno);
  }
  ~RecordWriter() {
    if (fd_ >= 0) close(fd_);
    if (!placed_) unlink(tmp_.c_str());
  }
  RecordWriter(const RecordWriter &) = delete;
  RecordWriter &operator=(const RecordWriter &) = delete;

  void add(std::string_view text) {
    while (rc_ == NT_ERROR_SUCCESS && !text.empty()) {
      if (used_ == sizeof buf_) flush();
      size_t n = std::min(text.size(), sizeof buf_ - used_);
      std::memcpy(buf_ + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }
  // Puts the new record in place of `file`; 0 or the Win32 error.
  uint32_t finish(const std::string &file) {
    flush();
    if (fd_ >= 0 && close(fd_) != 0 && rc_ == NT_ERROR_SUCCESS) rc_ = NT_ERROR_CANTWRITE;
    fd_ = -1;
    if (rc_ != NT_ERROR_SUCCESS) return rc_;
    if (rename(tmp_.c_str(), file.c_str()) != 0) return host_errno_to_win32(errno);
    placed_ = true;
    return NT_ERROR_SUCCESS;
  }

 private:
  void flush() {
    for (size_t done = 0; rc_ == NT_ERROR_SUCCESS && done < used_;) {
      ssize_t n = write(fd_, buf_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) rc_ = NT_ERROR_CANTWRITE;
      else done += size_t(n);
    }
    used_ = 0;
  }

  const std::string &tmp_;
  int fd_;
  uint32_t rc_ = NT_ERROR_SUCCESS;
  bool placed_ = false;
  size_t used_ = 0;
  char buf_[4096];
};

struct AttrLine {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t bits = 0;
};

bool parse_attr(std::string_view line, AttrLine *out) {
  // Bounded copy for sscanf: a line of the record is three numbers.
  char buf[96];
  if (line.size() >= sizeof buf) return false;
  std::memcpy(buf, line.data(), line.size());
  buf[line.size()] = '\0';
  unsigned long long dev, ino;
  unsigned bits;
  if (std::sscanf(buf, "%llu %llu %x", &dev, &ino, &bits) != 3) return false;
  out->dev = dev;
  out->ino = ino;
  out->bits = bits;
  return true;
}

// One line of the in-use record: "<count> <path>", the count the refusals still to give, or
// "* <path>" for a file held until the line is removed.
struct InUseLine {
  bool forever = false;
  long count = 0;
  std::string_view path;
};

bool parse_in_use(std::string_view line, InUseLine *out) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp + 1 >= line.size()) return false;
  std::string head(line.substr(0, sp));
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

constexpr int64_t kHostFilerecNever = INT64_MIN;
constexpr int64_t kHostFilerecRecheckNs = 1000000000;

bool host_filerec_due(int64_t looked, int64_t now) {
  return looked == kHostFilerecNever || now < looked || now - looked >= kHostFilerecRecheckNs;
}

// The attribute record as this process last read it.  Every change made through the host
// layer, in any process, counts itself in the first eight bytes of the writers' lock file,
// which each process maps: while that count stands still the record is not looked at, so a
// file's status costs no system call for its attributes.  A change made beside the host layer
// (the file edited or removed by hand) shows at the once-a-second look at the record's status,
// or at once after host_reload_settings.  Where the count cannot be mapped, every call looks.
class AttrCache {
 public:
  std::mutex mutex;
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> table;

  // True when the table may serve for `root` without a look at the record; under the mutex.
  bool current(const std::string &root, int64_t now, uint64_t reloads) const {
    return known_ && count_ && root_ == root && reloads_ == reloads &&
           !host_filerec_due(looked_, now) && __atomic_load_n(count_, __ATOMIC_ACQUIRE) == seen_;
  }

  // Looks at the record of `root` and reads it again when it changed.  A record that is there
  // but cannot be read now (no descriptor left, say) leaves the table as it is, and the next
  // call tries again.
  void refresh(const std::string &root) {
    const int64_t now = settings_clock();
    const uint64_t reloads = reload_count();
    if (root_ != root) {
      table.clear();
      known_ = false;
      root_.assign(root);
      map_count();
    } else if (!count_ || reloads_ != reloads || host_filerec_due(looked_, now)) {
      map_count();
    }
    // Taken before the record is looked at: a change that lands in between is read again.
    const uint64_t count = count_ ? __atomic_load_n(count_, __ATOMIC_ACQUIRE) : 0;
    const std::string file = root + "/files/attributes";
    struct stat rec {};
    const bool have = stat(file.c_str(), &rec) == 0;
    if (!have && errno != ENOENT && errno != ENOTDIR) return;
    if (!known_ || count != seen_ || have != have_ || (have && !same_file_state(st_, rec))) {
      // Built apart and swapped in whole, so that running out of memory keeps no half table.
      std::string text;
      if (have && !read_text(file, &text)) return;
      std::map<std::pair<uint64_t, uint64_t>, uint32_t> fresh;
      host_filerec_each_line(text, [&](std::string_view l) {
        AttrLine a;
        if (parse_attr(l, &a)) fresh[{a.dev, a.ino}] = a.bits & kRecordedBits;
      });
      table.swap(fresh);
      have_ = have;
      st_ = rec;
      known_ = true;
    }
    seen_ = count;
    looked_ = now;
    reloads_ = reloads;
  }

 private:
  // Maps the count of root_'s lock file, made when missing, unless the mapping already shows
  // that very file.
  void map_count() {
    const std::string dir = root_ + "/files";
    const std::string lock_file = dir + "/lock";
    struct stat now {};
    if (count_ && stat(lock_file.c_str(), &now) == 0 && now.st_dev == lock_dev_ &&
        now.st_ino == lock_ino_)
      return;
    unmap();
    mkdir(dir.c_str(), 0755);
    FdCloser fd{open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (fd.fd < 0) fd.fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return;
    // Lengthening to the count's size keeps what a writer put there first.
    if (st.st_size < off_t(sizeof(uint64_t)) && ftruncate(fd.fd, off_t(sizeof(uint64_t))) != 0)
      return;
    // ### A lock file cut shorter by hand would fault the mapped count; nothing of the host
    // layer ever shortens it.
    void *m = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd.fd, 0);
    if (m == MAP_FAILED) return;
    count_ = static_cast<const uint64_t *>(m);
    lock_dev_ = st.st_dev;
    lock_ino_ = st.st_ino;
  }

  void unmap() {
    if (count_) munmap(const_cast<uint64_t *>(count_), sizeof(uint64_t));
    count_ = nullptr;
  }

  std::string root_;                  // the root the table and the count belong to
  const uint64_t *count_ = nullptr;   // the mapped count of changes, or null
  dev_t lock_dev_ = 0;                // the lock file it is mapped from
  ino_t lock_ino_ = 0;
  uint64_t seen_ = 0;                 // the count when the record was last looked at
  int64_t looked_ = kHostFilerecNever;           // when, on the settings clock
  uint64_t reloads_ = 0;              // reload_count() then
  bool known_ = false;                // the table holds the record of root_
  bool have_ = false;                 // there was a record then, with status st_
  struct stat st_ {};
};

AttrCache &attr_cache() {
  static AttrCache *c = new AttrCache;  // lives for the process: statuses are taken at exit too
  return *c;
}

// Counts a change of the record for every process's AttrCache; called holding the writers'
// lock, so that counts never collide.  A count that cannot be written leaves the change to the
// other processes' once-a-second look.
void count_change(int lock_fd) {
  uint64_t n = 0;
  if (pread(lock_fd, &n, sizeof n, 0) != ssize_t(sizeof n)) n = 0;
  ++n;
  const ssize_t written = pwrite(lock_fd, &n, sizeof n, 0);
  (void)written;
}

}  // namespace

uint32_t recorded_attributes(const struct stat &st) {
  AttrCache &c = attr_cache();
  static thread_local std::string root;
  host_root_into(&root);
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.current(root, settings_clock(), reload_count())) c.refresh(root);
  auto it = c.table.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  return it == c.table.end() ? 0 : it->second;
}

bool record_attributes(const struct stat &st, uint32_t bits, uint32_t *err) {
  bits &= kRecordedBits;
  // Nothing to remove where the record has nothing: the common case stays a read.
  if (bits == 0 && recorded_attributes(st) == 0) return true;
  AttributeChange change;
  *err = change.begin(bits ? 1 : 0);
  if (*err != NT_ERROR_SUCCESS) return false;
  change.set(st, bits);
  *err = change.commit();
  return *err == NT_ERROR_SUCCESS;
}

AttributeChange::~AttributeChange() { end(); }

void AttributeChange::end() {
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
  dirty_ = false;
}

uint32_t AttributeChange::begin(size_t new_lines) {
  std::string dir = records_dir();
  file_ = dir + "/attributes";
  tmp_ = file_ + ".new";
  std::string lock_file = dir + "/lock";
  lock_fd_ = take_lock(lock_file);
  if (lock_fd_ < 0) return host_errno_to_win32(errno);
  // Read under the lock, so that no writer changes the record before this change is in place.
  read_text(file_, &text_);
  size_t count = 0;
  host_filerec_each_line(text_, [&](std::string_view) { ++count; });
  lines_.clear();
  lines_.reserve(count + new_lines);
  host_filerec_each_line(text_, [&](std::string_view l) {
    Line line;
    line.at = size_t(l.data() - text_.data());
    line.len = l.size();
    AttrLine a;
    if (parse_attr(l, &a)) {
      line.parsed = true;
      line.dev = a.dev;
      line.ino = a.ino;
    }
    lines_.push_back(line);
  });
  return NT_ERROR_SUCCESS;
}

void AttributeChange::set(const struct stat &st, uint32_t bits) {
  if (lock_fd_ < 0) return;
  bits &= kRecordedBits;
  uint64_t dev = uint64_t(st.st_dev), ino = uint64_t(st.st_ino);
  bool placed = false;
  for (Line &l : lines_) {
    if (!l.parsed || l.dev != dev || l.ino != ino) continue;
    // The first line of the file takes the bits; any other is dropped.
    l.changed = true;
    l.bits = placed ? 0 : bits;
    placed = true;
    dirty_ = true;
  }
  if (placed || bits == 0 || lines_.size() == lines_.capacity()) return;
  Line line;
  line.parsed = true;
  line.changed = true;
  line.dev = dev;
  line.ino = ino;
  line.bits = bits;
  lines_.push_back(line);  // within the room begin() made
  dirty_ = true;
}

uint32_t AttributeChange::commit() {
  if (lock_fd_ < 0 || !dirty_) {
    end();
    return NT_ERROR_SUCCESS;
  }
  uint32_t rc;
  {
    RecordWriter out(tmp_);
    for (const Line &l : lines_) {
      if (!l.changed) {
        out.add(std::string_view(text_).substr(l.at, l.len));
        out.add("\n");
      } else if (l.bits != 0) {
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 " %x\n", l.dev, l.ino,
                              unsigned(l.bits));
        out.add(std::string_view(buf, size_t(n)));
      }
    }
    rc = out.finish(file_);
  }
  if (rc == NT_ERROR_SUCCESS) count_change(lock_fd_);
  end();
  return rc;
}

uint32_t attributes_of(const struct stat &st) {
  uint32_t attrs = recorded_attributes(st);
  if (S_ISDIR(st.st_mode)) attrs |= HOST_FILE_ATTRIBUTE_DIRECTORY;
  if (is_read_only(st)) attrs |= HOST_FILE_ATTRIBUTE_READONLY;
  return attrs ? attrs : HOST_FILE_ATTRIBUTE_NORMAL;
}

bool take_in_use(const std::string &host_path) {
  std::string file = host_root() + "/files/in_use";
  std::string text;
  if (!read_text(file, &text)) return false;
  bool named = false;
  host_filerec_each_line(text, [&](std::string_view l) {
    InUseLine u;
    if (parse_in_use(l, &u) && u.path == host_path) named = true;
  });
  if (!named) return false;
  std::string tmp = file + ".new";
  RecordLock lock;
  read_text(file, &text);
  bool busy = false, changed = false;
  std::vector<std::string> kept;
  host_filerec_each_line(text, [&](std::string_view l) {
    InUseLine u;
    if (!busy && parse_in_use(l, &u) && u.path == host_path) {
      if (u.forever) {
        busy = true;
      } else if (u.count > 0) {
        busy = true;
        changed = true;
        if (u.count > 1) kept.push_back(std::to_string(u.count - 1) + " " + std::string(u.path));
        return;
      } else {
        changed = true;
        return;
      }
    }
    kept.emplace_back(l);
  });
  if (changed && lock.held()) {
    RecordWriter out(tmp);
    for (const std::string &l : kept) {
      out.add(l);
      out.add("\n");
    }
    out.finish(file);
  }
  return busy;
}

}  // namespace nthost
