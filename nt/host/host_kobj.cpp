// Named mutexes and sections, as files under <root>/kobj/<owner uid>/.
//
// Layout: <root>/kobj is sticky and writable by all (mode 01777), so that every user can make
// the directory of his own objects in it; <root>/kobj/<uid> (0755) belongs to its user, so
// nobody else can put a file under an owner's names.  Whoever makes <root>/kobj makes the
// host root owner's directory in the same step, before anyone else could take its name.
//
//   <name>.mutex    the mutex record, mapped MAP_SHARED by its owner's processes
//   <name>.section  "QLsc 1\n<size>\n<dev> <ino>\n<backing file's Linux path>"
//
// Liveness: every process with a handle holds an open-file read lock on byte 0 of the
// object's file.  A creator takes the write lock on that byte, which it gets only when nobody
// holds the object, sets the object up afresh and turns its lock into a read lock in one step;
// so of two creators exactly one creates, and a name whose processes have all gone is stale.
// An opener counts only a file that another process holds.
//
// Readers: a user who may only read cannot map the mutex (a writable robust mutex would let him
// rewrite the list pointers that the owner's threads follow).  His holds take a read lock on
// byte 1 of the mutex file instead, and a writer's hold that may change the data takes the
// write lock on it, so a writer never changes the data under a reader.  A writer's hold taken
// only to read (host_wait_mutex_to_read) leaves the byte alone: it keeps the other writers out
// through the mutex, and readers beside it change nothing either.  The byte is taken at the
// first hold of the thread's nest that may change the data and given back with the nest's
// last release.
#include "host/host_kobj.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_io_priv.h"

namespace {

using nthost::FdCloser;

constexpr off_t kLiveByte = 0;     // held (read) by every process with the object open
constexpr off_t kReadersByte = 1;  // mutexes: read by readers' holds, written by writers'
constexpr size_t kMaxFileName = 255;
constexpr int kSetupAttempts = 8;

// The mutex record (a file of our own, never seen by another system):
//   offset  size  field
//   0       4     magic "QLmx", written last by the creator
//   4       4     version 1
//   8       8     reserved
//   16            the process-shared, robust, recursive pthread mutex
struct MutexFile {
  char magic[4];
  uint32_t version;
  uint32_t reserved[2];
  pthread_mutex_t mutex;
};
constexpr char kMutexMagic[4] = {'Q', 'L', 'm', 'x'};
constexpr char kSectionMagic[] = "QLsc 1";

pid_t this_thread() { return nthost::current_thread_id(); }

bool host_kobj_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

uid_t owner_of(const host_kobj_security_t *security) {
  return security->owner == HOST_KOBJ_SELF ? geteuid() : security->owner;
}

mode_t mode_of(const host_kobj_security_t *security) {
  return security->others_read ? 0644 : 0600;
}

// --- Open-file locks on single bytes ---

int ofd_lock(int fd, short type, off_t byte, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
}

// True when another open file holds a lock on the byte.
bool other_holder(int fd, off_t byte) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Rounded up, so that a deadline made from it never comes before the time-out has passed.
int64_t host_kobj_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + (ts.tv_nsec + 999999) / 1000000;
}

// Takes the lock before the deadline (-1: none); locks cannot wait with a time-out, so this
// polls, more slowly as the wait grows.
bool ofd_lock_until(int fd, short type, off_t byte, int64_t deadline) {
  if (deadline < 0) return ofd_lock(fd, type, byte, true) == 0;
  int64_t pause_us = 200;
  for (;;) {
    int rc = ofd_lock(fd, type, byte, false);
    if (rc == 0) return true;
    if (rc != EAGAIN) return false;
    int64_t left = deadline - host_kobj_now_ms();
    if (left <= 0) return false;
    usleep(useconds_t(std::min<int64_t>(pause_us, left * 1000)));
    pause_us = std::min<int64_t>(pause_us * 2, 20000);
  }
}

// --- Names and directories ---

// The file name of an object: the name without "Global\" or "Local\", escaped, and the kind.
uint32_t object_file_name(const char *name, const char *suffix, std::string *out) {
  if (!name || !*name) return NT_ERROR_INVALID_NAME;
  std::string_view n(name);
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    if (n.substr(0, prefix.size()) == prefix) {
      n.remove_prefix(prefix.size());
      break;
    }
  }
  if (n.empty()) return NT_ERROR_INVALID_NAME;
  std::string f;
  for (unsigned char c : n) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '.' || c == '_' || c == '-') {
      f += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(c));
      f += hex;
    }
  }
  f += suffix;
  if (f.size() > kMaxFileName) return NT_ERROR_FILENAME_EXCED_RANGE;
  *out = std::move(f);
  return NT_ERROR_SUCCESS;
}

bool owned_dir(const std::string &dir, uid_t owner) {
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
         (st.st_mode & 022) == 0;
}

// Makes a directory of `owner` (the caller being the owner or root).
bool make_owned_dir(const std::string &dir, uid_t owner) {
  if (mkdir(dir.c_str(), 0755) != 0) return errno == EEXIST;
  if (geteuid() != owner && chown(dir.c_str(), owner, gid_t(-1)) != 0) {
    rmdir(dir.c_str());
    return false;
  }
  return true;
}

// <root>/kobj/<owner>: made when `make` and missing; 0 or a Win32 error.
uint32_t owner_dir(uid_t owner, bool make, std::string *out) {
  std::string base = host_root() + "/kobj";
  struct stat st;
  if (lstat(base.c_str(), &st) != 0) {
    if (!make) return NT_ERROR_FILE_NOT_FOUND;
    std::string work = base + ".new." + std::to_string(getpid());
    uid_t root_owner = host_root_owner();
    // Built beside and renamed into place, with the host root owner's directory inside, so
    // that nobody sees the shared directory without it.
    if (mkdir(work.c_str(), 0755) != 0) return host_errno_to_win32(errno);
    bool ok = (geteuid() == root_owner || chown(work.c_str(), root_owner, gid_t(-1)) == 0) &&
              make_owned_dir(work + "/" + std::to_string(root_owner), root_owner) &&
              chmod(work.c_str(), 01777) == 0;
    if (!ok || rename(work.c_str(), base.c_str()) != 0) {
      rmdir((work + "/" + std::to_string(root_owner)).c_str());
      rmdir(work.c_str());
      if (lstat(base.c_str(), &st) != 0) return NT_ERROR_ACCESS_DENIED;
    }
  }
  if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NT_ERROR_ACCESS_DENIED;
  std::string dir = base + "/" + std::to_string(owner);
  if (!owned_dir(dir, owner)) {
    struct stat d;
    if (lstat(dir.c_str(), &d) == 0) return NT_ERROR_ACCESS_DENIED;  // not the owner's own
    if (!make) return NT_ERROR_FILE_NOT_FOUND;
    if (!make_owned_dir(dir, owner) || !owned_dir(dir, owner)) return NT_ERROR_ACCESS_DENIED;
  }
  *out = std::move(dir);
  return NT_ERROR_SUCCESS;
}

// Opens a file of `security`'s owner.  For writing (O_RDWR, maybe O_CREAT) the file gets the
// owner and mode; for reading it must have them already.  0 or a Win32 error.
uint32_t open_owned(const std::string &host_path, int flags, const host_kobj_security_t *security,
                    int *fd_out, bool *created) {
  if (created) *created = false;
  bool write = (flags & O_ACCMODE) == O_RDWR;
  mode_t mode = security ? mode_of(security) : 0644;
  int fd = -1;
  bool made = false;
  if (flags & O_CREAT) {
    fd = open(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) return host_errno_to_win32(errno);
  }
  if (fd < 0) fd = open(host_path.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? uint32_t(NT_ERROR_ACCESS_DENIED) : host_errno_to_win32(errno);
  FdCloser guard{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return host_errno_to_win32(errno);
  if (!S_ISREG(st.st_mode)) return NT_ERROR_ACCESS_DENIED;
  if (security) {
    uid_t owner = owner_of(security);
    if (write) {
      // Only a file made here is given to the owner: one that another user made first could
      // still be open for writing in his process.
      if (st.st_uid != owner && (!made || fchown(fd, owner, gid_t(-1)) != 0))
        return NT_ERROR_ACCESS_DENIED;
      if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) return NT_ERROR_ACCESS_DENIED;
    } else if (st.st_uid != owner || (st.st_mode & 022) != 0) {
      return NT_ERROR_ACCESS_DENIED;
    }
  }
  guard.fd = -1;
  *fd_out = fd;
  if (created) *created = made;
  return NT_ERROR_SUCCESS;
}

struct HostKobjFileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const HostKobjFileKey &o) const {
    return dev != o.dev ? dev < o.dev : ino < o.ino;
  }
};

HostKobjFileKey key_of(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

}  // namespace

// --- Mutexes ---

namespace {

// One mutex as this process has it open; every handle of the process shares it, so the
// robust mutex is always reached through the one mapping its owner's list points into.
struct MutexObject {
  HostKobjFileKey key{};
  int fd = -1;
  MutexFile *map = nullptr;       // writers only
  bool readers_lock = false;      // writers also take the readers' byte (others may read)
  bool byte_held = false;         // the readers' byte is locked for the holder's nest
  pthread_mutex_t local;          // a reader's in-process lock
  std::atomic<pid_t> owner{0};    // the holding thread of this process
  uint32_t depth = 0;             // its holds; touched only by the holder

  MutexObject() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&local, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~MutexObject() {
    if (map) munmap(map, sizeof(MutexFile));
    if (fd >= 0) close(fd);
    pthread_mutex_destroy(&local);
  }
  MutexObject(const MutexObject &) = delete;
  MutexObject &operator=(const MutexObject &) = delete;

  pthread_mutex_t *lock() { return map ? &map->mutex : &local; }
};

std::mutex mutex_table_lock;
std::map<HostKobjFileKey, std::weak_ptr<MutexObject>> mutex_table;
// Objects whose last handle closed while another thread of the process held them: their
// mapping stays, since that thread's robust list still points into it.
std::vector<std::shared_ptr<MutexObject>> mutexes_kept;

}  // namespace

struct host_mutex_s {
  std::shared_ptr<MutexObject> object;
};

namespace {

// Releases every hold of the calling thread.
void release_all(MutexObject &m) {
  if (m.owner.load() != this_thread()) return;
  uint32_t holds = m.depth;
  m.depth = 0;
  m.owner.store(0);
  if (m.byte_held) ofd_lock(m.fd, F_UNLCK, kReadersByte, false);
  m.byte_held = false;
  while (holds-- > 0) pthread_mutex_unlock(m.lock());
}

void drop_object(std::shared_ptr<MutexObject> object) {
  MutexObject &m = *object;
  pid_t owner = m.owner.load();
  if (owner == this_thread()) {
    release_all(m);
  } else if (owner != 0 && syscall(SYS_tgkill, getpid(), owner, 0) == 0) {
    mutexes_kept.push_back(std::move(object));
  }
}

bool mutex_record_valid(int fd) {
  MutexFile head{};
  return pread(fd, &head, sizeof head, 0) == ssize_t(sizeof head) &&
         std::memcmp(head.magic, kMutexMagic, 4) == 0 && head.version == 1;
}

// Sets a fresh mutex up in the file while this process alone holds it.
bool set_up_mutex(MutexObject &m) {
  if (ftruncate(m.fd, 0) != 0 || ftruncate(m.fd, sizeof(MutexFile)) != 0) return false;
  void *p = mmap(nullptr, sizeof(MutexFile), PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
  if (p == MAP_FAILED) return false;
  m.map = static_cast<MutexFile *>(p);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&m.map->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return false;
  m.map->version = 1;
  __atomic_thread_fence(__ATOMIC_RELEASE);
  std::memcpy(m.map->magic, kMutexMagic, 4);
  return true;
}

bool map_mutex(MutexObject &m) {
  void *p = mmap(nullptr, sizeof(MutexFile), PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
  if (p == MAP_FAILED) return false;
  m.map = static_cast<MutexFile *>(p);
  return true;
}

uint32_t wait_object(MutexObject &m, uint32_t timeout_ms, bool to_read);

// Opens (create: or creates) the mutex; *created tells which.  0 or a Win32 error.
uint32_t open_mutex(const host_kobj_security_t *security, const char *name, bool create,
                    bool initial_owner, host_mutex_t *out, bool *created) {
  *created = false;
  bool writable = host_kobj_writable(security);
  std::string file;
  if (uint32_t e = object_file_name(name, ".mutex", &file)) return e;
  std::string dir;
  if (uint32_t e = owner_dir(owner_of(security), create && writable, &dir))
    return create && e == NT_ERROR_FILE_NOT_FOUND ? uint32_t(NT_ERROR_ACCESS_DENIED) : e;
  int flags = writable ? (O_RDWR | (create ? O_CREAT : 0)) : O_RDONLY;
  int fd = -1;
  if (uint32_t e = open_owned(dir + "/" + file, flags, security, &fd, nullptr))
    return create && e == NT_ERROR_FILE_NOT_FOUND ? uint32_t(NT_ERROR_ACCESS_DENIED) : e;
  FdCloser guard{fd};
  auto handle = std::make_unique<host_mutex_s>();
  std::lock_guard<std::mutex> table(mutex_table_lock);
  HostKobjFileKey key = key_of(fd);
  if (auto it = mutex_table.find(key); it != mutex_table.end()) {
    if ((handle->object = it->second.lock())) {
      *out = handle.release();
      return NT_ERROR_SUCCESS;
    }
  }
  auto object = std::make_shared<MutexObject>();
  MutexObject &m = *object;
  m.key = key;
  m.fd = fd;
  guard.fd = -1;
  m.readers_lock = security->others_read;
  bool live = false;
  for (int attempt = 0; attempt < kSetupAttempts && !live; ++attempt) {
    if (create && writable) {
      int rc = ofd_lock(m.fd, F_WRLCK, kLiveByte, false);
      if (rc == 0) {
        // Nobody else has it: set up afresh, taken before anyone can see it when asked.
        if (!set_up_mutex(m)) return NT_ERROR_CANTWRITE;
        if (initial_owner) {
          pthread_mutex_lock(&m.map->mutex);
          if (m.readers_lock) m.byte_held = ofd_lock(m.fd, F_WRLCK, kReadersByte, false) == 0;
          m.owner.store(this_thread());
          m.depth = 1;
        }
        ofd_lock(m.fd, F_RDLCK, kLiveByte, false);
        *created = true;
        live = true;
        break;
      }
      if (rc != EAGAIN) return host_errno_to_win32(rc);
    } else if (!other_holder(m.fd, kLiveByte)) {
      return create ? NT_ERROR_ACCESS_DENIED : NT_ERROR_FILE_NOT_FOUND;
    }
    // Somebody has it, or is setting it up: the read lock waits for the set-up to end.
    if (int rc = ofd_lock(m.fd, F_RDLCK, kLiveByte, true)) return host_errno_to_win32(rc);
    if (other_holder(m.fd, kLiveByte) && mutex_record_valid(m.fd)) {
      live = true;
    } else {
      ofd_lock(m.fd, F_UNLCK, kLiveByte, false);
      if (!(create && writable)) return create ? NT_ERROR_ACCESS_DENIED : NT_ERROR_FILE_NOT_FOUND;
    }
  }
  if (!live) return NT_ERROR_BUSY;
  if (!m.map && writable && !map_mutex(m)) return host_errno_to_win32(errno);
  mutex_table[key] = object;
  handle->object = std::move(object);
  *out = handle.release();
  return NT_ERROR_SUCCESS;
}

int lock_until(pthread_mutex_t *pm, int64_t deadline) {
  if (deadline < 0) return pthread_mutex_lock(pm);
  struct timespec ts;
  ts.tv_sec = time_t(deadline / 1000);
  ts.tv_nsec = long(deadline % 1000) * 1000000;
  return pthread_mutex_clocklock(pm, CLOCK_MONOTONIC, &ts);
}

// Locks the readers' byte for the holder's nest when its hold needs it: always for a reader
// (his read lock is all that keeps the writers out), for a writer of a mutex that others may
// read when the hold may change the data.  False when the deadline passed first.
template <class Deadline>
bool lock_byte(MutexObject &m, bool to_read, Deadline &&deadline_of) {
  const bool needed = m.map ? m.readers_lock && !to_read : true;
  if (m.byte_held || !needed) return true;
  if (!ofd_lock_until(m.fd, m.map ? F_WRLCK : F_RDLCK, kReadersByte, deadline_of())) return false;
  m.byte_held = true;
  return true;
}

uint32_t wait_object(MutexObject &m, uint32_t timeout_ms, bool to_read) {
  // The deadline is made only when something has to be waited for, so that an uncontended
  // hold reads no clock.
  bool have_deadline = false;
  int64_t deadline = -1;
  auto deadline_of = [&] {
    if (!have_deadline)
      deadline = timeout_ms == HOST_INFINITE ? -1 : host_kobj_now_ms() + timeout_ms;
    have_deadline = true;
    return deadline;
  };
  pthread_mutex_t *pm = m.lock();
  int rc = pthread_mutex_trylock(pm);
  if (rc == EBUSY) rc = lock_until(pm, deadline_of());
  bool abandoned = false;
  if (rc == EOWNERDEAD) {
    // The owner ended while holding it: the data it guards may be half changed, which the
    // caller learns from the result.
    pthread_mutex_consistent(pm);
    abandoned = true;
  } else if (rc == ETIMEDOUT) {
    return NT_WAIT_TIMEOUT;
  } else if (rc != 0) {
    host_set_last_error(host_errno_to_win32(rc));
    return HOST_WAIT_FAILED;
  }
  pid_t me = this_thread();
  if (m.owner.load() == me && !abandoned) {
    // A hold inside the thread's own: it may still have to lock the readers' byte, when the
    // holds around it were all taken only to read.
    if (!lock_byte(m, to_read, deadline_of)) {
      pthread_mutex_unlock(pm);
      return NT_WAIT_TIMEOUT;
    }
    ++m.depth;
    return HOST_WAIT_OBJECT_0;
  }
  m.byte_held = false;
  if (!lock_byte(m, to_read, deadline_of)) {
    pthread_mutex_unlock(pm);
    return NT_WAIT_TIMEOUT;
  }
  // The owner is this process's own word, which a thread compares with itself once it has the
  // lock (the lock orders the stores for it): no full barrier on the way of every hold.
  m.owner.store(me, std::memory_order_release);
  m.depth = 1;
  return abandoned ? uint32_t(HOST_WAIT_ABANDONED) : uint32_t(HOST_WAIT_OBJECT_0);
}

}  // namespace

uid_t host_root_owner() {
  std::string root = host_no_throw_with([] { return std::string(); }, [] { return host_root(); });
  struct stat st;
  return !root.empty() && stat(root.c_str(), &st) == 0 ? st.st_uid : geteuid();
}

bool host_kobj_writable(const host_kobj_security_t *security) {
  return security && (geteuid() == 0 || geteuid() == owner_of(security));
}

host_mutex_t host_create_mutex(const host_kobj_security_t *security, bool initial_owner,
                               const char *name) {
  if (!security) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER), nullptr;
  return host_no_throw<host_mutex_t>(nullptr, [&]() -> host_mutex_t {
    host_mutex_t m = nullptr;
    bool created = false;
    if (uint32_t e = open_mutex(security, name, true, initial_owner, &m, &created))
      return host_kobj_fail(e), nullptr;
    host_set_last_error(created ? NT_ERROR_SUCCESS : NT_ERROR_ALREADY_EXISTS);
    return m;
  });
}

host_mutex_t host_open_mutex(const host_kobj_security_t *security, const char *name) {
  if (!security) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER), nullptr;
  return host_no_throw<host_mutex_t>(nullptr, [&]() -> host_mutex_t {
    host_mutex_t m = nullptr;
    bool created = false;
    if (uint32_t e = open_mutex(security, name, false, false, &m, &created))
      return host_kobj_fail(e), nullptr;
    host_set_last_error(NT_ERROR_SUCCESS);
    return m;
  });
}

uint32_t host_wait_mutex(host_mutex_t mutex, uint32_t timeout_ms) {
  if (!mutex) return host_kobj_fail(NT_ERROR_INVALID_HANDLE), HOST_WAIT_FAILED;
  return wait_object(*mutex->object, timeout_ms, false);
}

uint32_t host_wait_mutex_to_read(host_mutex_t mutex, uint32_t timeout_ms) {
  if (!mutex) return host_kobj_fail(NT_ERROR_INVALID_HANDLE), HOST_WAIT_FAILED;
  return wait_object(*mutex->object, timeout_ms, true);
}

bool host_release_mutex(host_mutex_t mutex) {
  if (!mutex) return host_kobj_fail(NT_ERROR_INVALID_HANDLE);
  MutexObject &m = *mutex->object;
  if (m.owner.load() != this_thread()) return host_kobj_fail(NT_ERROR_NOT_OWNER);
  if (--m.depth == 0) {
    m.owner.store(0, std::memory_order_release);
    if (m.byte_held) ofd_lock(m.fd, F_UNLCK, kReadersByte, false);
    m.byte_held = false;
  }
  pthread_mutex_unlock(m.lock());
  return true;
}

bool host_close_mutex(host_mutex_t mutex) {
  if (!mutex) return host_kobj_fail(NT_ERROR_INVALID_HANDLE);
  std::shared_ptr<MutexObject> object = std::move(mutex->object);
  delete mutex;
  std::lock_guard<std::mutex> table(mutex_table_lock);
  if (object.use_count() == 1) {
    mutex_table.erase(object->key);
    host_no_throw(false, [&] {
      drop_object(std::move(object));
      return true;
    });
  }
  return true;
}

// --- Section files ---

struct host_section_file_s {
  int fd = -1;
  bool write = false;
};

host_section_file_t host_open_section_file(const char16_t *path,
                                           const host_kobj_security_t *security, bool write,
                                           bool *created) {
  if (created) *created = false;
  if (!path || (write && !security)) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER), nullptr;
  if (write && !host_kobj_writable(security))
    return host_kobj_fail(NT_ERROR_ACCESS_DENIED), nullptr;
  return host_no_throw<host_section_file_t>(nullptr, [&]() -> host_section_file_t {
    std::string host_path;
    if (uint32_t e = host_to_linux_path(path, &host_path)) return host_kobj_fail(e), nullptr;
    auto file = std::make_unique<host_section_file_s>();
    int flags = write ? O_RDWR | O_CREAT : O_RDONLY;
    if (uint32_t e = open_owned(host_path, flags, security, &file->fd, created)) {
      if (e == NT_ERROR_FILE_NOT_FOUND) {
        std::string dir = host_path.substr(0, host_path.rfind('/'));
        struct stat st;
        if (stat(dir.empty() ? "/" : dir.c_str(), &st) != 0) e = NT_ERROR_PATH_NOT_FOUND;
      }
      return host_kobj_fail(e), nullptr;
    }
    file->write = write;
    return file.release();
  });
}

bool host_read_section_file(host_section_file_t file, void *buf, uint32_t size, uint32_t *done) {
  *done = 0;
  if (!file) return host_kobj_fail(NT_ERROR_INVALID_HANDLE);
  while (*done < size) {
    ssize_t n = read(file->fd, static_cast<char *>(buf) + *done, size - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return host_kobj_fail(host_errno_to_win32(errno));
    if (n == 0) break;
    *done += uint32_t(n);
  }
  return true;
}

bool host_close_section_file(host_section_file_t file) {
  if (!file) return host_kobj_fail(NT_ERROR_INVALID_HANDLE);
  close(file->fd);
  delete file;
  return true;
}

// --- Sections ---

namespace {

struct SectionObject {
  HostKobjFileKey key{};
  int name_fd = -1;  // the name file, holding the live lock; -1 for a section without name
  int fd = -1;       // the backing file
  bool write = false;
  uint64_t size = 0;

  SectionObject() = default;
  ~SectionObject() {
    if (fd >= 0) close(fd);
    if (name_fd >= 0) close(name_fd);
  }
  SectionObject(const SectionObject &) = delete;
  SectionObject &operator=(const SectionObject &) = delete;
};

struct View {
  std::shared_ptr<SectionObject> section;
  size_t length;
  bool write;
};

std::mutex section_table_lock;
std::map<HostKobjFileKey, std::weak_ptr<SectionObject>> section_table;  // by name file
std::map<uintptr_t, View> views;                                  // by address

// "QLsc 1\n<size>\n<dev> <ino>\n<path>" of a name file.
struct SectionRecord {
  uint64_t size = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::string path;
};

std::string record_text(const SectionRecord &r) {
  char head[96];
  std::snprintf(head, sizeof head, "%s\n%" PRIu64 "\n%" PRIu64 " %" PRIu64 "\n", kSectionMagic,
                r.size, r.dev, r.ino);
  return head + r.path;
}

bool parse_record(const std::string &text, SectionRecord *out) {
  size_t a = text.find('\n');
  size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
  size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
  if (c == std::string::npos || text.compare(0, a, kSectionMagic) != 0) return false;
  std::string nums = text.substr(a + 1, c - a - 1);
  unsigned long long size, dev, ino;
  char extra;
  if (std::sscanf(nums.c_str(), "%llu\n%llu %llu%c", &size, &dev, &ino, &extra) != 3)
    return false;
  out->size = size;
  out->dev = dev;
  out->ino = ino;
  out->path = text.substr(c + 1);
  return !out->path.empty();
}

bool host_kobj_write_all(int fd, const std::string &text) {
  if (ftruncate(fd, 0) != 0) return false;
  for (size_t done = 0; done < text.size();) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

host_section_t host_kobj_new_handle(std::shared_ptr<SectionObject> object, bool write);

uint32_t create_section(host_section_file_t file, const host_kobj_security_t *security,
                        uint32_t size, const char *name, host_section_t *out) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return host_errno_to_win32(errno);
  uint64_t bytes = size ? size : uint64_t(st.st_size);
  if (bytes == 0) return NT_ERROR_INVALID_PARAMETER;  // nothing to map
  if (file->write) {
    // Allocated in full before anyone maps it: a view of a file that cannot grow would
    // fault inside the caller instead of failing here.
    if (int rc = posix_fallocate(file->fd, 0, off_t(bytes)))
      return rc == ENOSPC || rc == EFBIG ? uint32_t(NT_ERROR_DISK_FULL) : host_errno_to_win32(rc);
  } else if (uint64_t(st.st_size) < bytes) {
    return NT_ERROR_ACCESS_DENIED;
  }
  auto object = std::make_shared<SectionObject>();
  object->fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (object->fd < 0) return host_errno_to_win32(errno);
  object->write = file->write;
  object->size = bytes;
  if (!name) {
    *out = host_kobj_new_handle(std::move(object), file->write);
    return NT_ERROR_SUCCESS;
  }
  if (!host_kobj_writable(security)) return NT_ERROR_ACCESS_DENIED;
  std::string file_name, dir;
  if (uint32_t e = object_file_name(name, ".section", &file_name)) return e;
  if (uint32_t e = owner_dir(owner_of(security), true, &dir)) return e;
  std::string path = dir + "/" + file_name;
  char real[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(file->fd);
  ssize_t n = readlink(proc.c_str(), real, sizeof real - 1);
  if (n <= 0) return NT_ERROR_INVALID_HANDLE;
  SectionRecord rec{bytes, uint64_t(st.st_dev), uint64_t(st.st_ino), std::string(real, size_t(n))};
  std::string text = record_text(rec);
  if (uint32_t e = open_owned(path, O_RDWR | O_CREAT, security, &object->name_fd, nullptr))
    return e;
  std::lock_guard<std::mutex> table(section_table_lock);
  object->key = key_of(object->name_fd);
  if (auto it = section_table.find(object->key); it != section_table.end() && !it->second.expired())
    return NT_ERROR_ALREADY_EXISTS;
  int rc = ofd_lock(object->name_fd, F_WRLCK, kLiveByte, false);
  if (rc == EAGAIN) return NT_ERROR_ALREADY_EXISTS;
  if (rc != 0) return host_errno_to_win32(rc);
  if (!host_kobj_write_all(object->name_fd, text)) return NT_ERROR_CANTWRITE;
  ofd_lock(object->name_fd, F_RDLCK, kLiveByte, false);
  section_table[object->key] = object;
  *out = host_kobj_new_handle(std::move(object), true);
  return NT_ERROR_SUCCESS;
}

uint32_t open_section(const host_kobj_security_t *security, bool write, const char *name,
                      host_section_t *out) {
  bool writable = host_kobj_writable(security);
  if (write && !writable) return NT_ERROR_ACCESS_DENIED;
  std::string file_name, dir;
  if (uint32_t e = object_file_name(name, ".section", &file_name)) return e;
  if (uint32_t e = owner_dir(owner_of(security), false, &dir)) return e;
  int name_fd = -1;
  if (uint32_t e = open_owned(dir + "/" + file_name, O_RDONLY, nullptr, &name_fd, nullptr))
    return e;
  FdCloser guard{name_fd};
  struct stat st;
  if (fstat(name_fd, &st) != 0 || st.st_uid != owner_of(security) || (st.st_mode & 022))
    return NT_ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> table(section_table_lock);
  HostKobjFileKey key = key_of(name_fd);
  if (auto it = section_table.find(key); it != section_table.end()) {
    if (auto object = it->second.lock()) {
      if (write && !object->write) return NT_ERROR_ACCESS_DENIED;
      *out = host_kobj_new_handle(std::move(object), write);
      return NT_ERROR_SUCCESS;
    }
  }
  if (!other_holder(name_fd, kLiveByte)) return NT_ERROR_FILE_NOT_FOUND;
  if (int rc = ofd_lock(name_fd, F_RDLCK, kLiveByte, true)) return host_errno_to_win32(rc);
  std::string text;
  SectionRecord rec;
  if (!other_holder(name_fd, kLiveByte) ||
      !nthost::read_text("/proc/self/fd/" + std::to_string(name_fd), &text, 8192) ||
      !parse_record(text, &rec))
    return NT_ERROR_FILE_NOT_FOUND;
  auto object = std::make_shared<SectionObject>();
  object->write = writable;
  object->size = rec.size;
  if (uint32_t e = open_owned(rec.path, writable ? O_RDWR : O_RDONLY, writable ? nullptr : security,
                              &object->fd, nullptr))
    return e;
  struct stat bst;
  if (fstat(object->fd, &bst) != 0 || uint64_t(bst.st_dev) != rec.dev ||
      uint64_t(bst.st_ino) != rec.ino || uint64_t(bst.st_size) < rec.size)
    return NT_ERROR_FILE_NOT_FOUND;  // not the file the section was made over
  object->key = key;
  object->name_fd = name_fd;
  guard.fd = -1;
  section_table[key] = object;
  *out = host_kobj_new_handle(std::move(object), write);
  return NT_ERROR_SUCCESS;
}

}  // namespace

struct host_section_s {
  std::shared_ptr<SectionObject> object;
  bool write = false;
};

namespace {

host_section_t host_kobj_new_handle(std::shared_ptr<SectionObject> object, bool write) {
  auto *h = new host_section_s;
  h->object = std::move(object);
  h->write = write;
  return h;
}

// Drops a reference to a section under the table lock; the last one takes its name out of the
// table, and closing its files ends its hold on the name.
void release_section(std::shared_ptr<SectionObject> &&object) {
  if (object.use_count() == 1 && object->name_fd >= 0) {
    auto it = section_table.find(object->key);
    if (it != section_table.end() && it->second.lock() == object) section_table.erase(it);
  }
  object.reset();
}

}  // namespace

host_section_t host_create_file_mapping(host_section_file_t file,
                                        const host_kobj_security_t *security, uint32_t size,
                                        const char *name) {
  if (!file) return host_kobj_fail(NT_ERROR_INVALID_HANDLE), nullptr;
  if (name && !security) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER), nullptr;
  return host_no_throw<host_section_t>(nullptr, [&]() -> host_section_t {
    host_section_t s = nullptr;
    if (uint32_t e = create_section(file, security, size, name, &s))
      return host_kobj_fail(e), nullptr;
    host_set_last_error(NT_ERROR_SUCCESS);
    return s;
  });
}

host_section_t host_open_file_mapping(const host_kobj_security_t *security, bool write,
                                      const char *name) {
  if (!security) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER), nullptr;
  return host_no_throw<host_section_t>(nullptr, [&]() -> host_section_t {
    host_section_t s = nullptr;
    if (uint32_t e = open_section(security, write, name, &s)) return host_kobj_fail(e), nullptr;
    host_set_last_error(NT_ERROR_SUCCESS);
    return s;
  });
}

uint64_t host_section_size(host_section_t section) { return section ? section->object->size : 0; }

void *host_map_view_of_file(host_section_t section, bool write) {
  if (!section) return host_kobj_fail(NT_ERROR_INVALID_HANDLE), nullptr;
  if (write && !section->write) return host_kobj_fail(NT_ERROR_ACCESS_DENIED), nullptr;
  return host_no_throw<void *>(nullptr, [&]() -> void * {
    SectionObject &s = *section->object;
    std::lock_guard<std::mutex> table(section_table_lock);
    void *p = mmap(nullptr, size_t(s.size), PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                   s.fd, 0);
    if (p == MAP_FAILED) return host_kobj_fail(host_errno_to_win32(errno)), nullptr;
    try {
      views[uintptr_t(p)] = View{section->object, size_t(s.size), write};
    } catch (const std::exception &) {
      munmap(p, size_t(s.size));
      throw;
    }
    return p;
  });
}

namespace {

// fn(view, start, length) on the pages of `bytes` (0: the rest of the view) from `address`,
// page-aligned, in the view that holds it, with the section table locked; fn's result, or
// ERROR_INVALID_PARAMETER outside every view.
template <class Fn>
bool on_view_pages(const void *address, size_t bytes, Fn &&fn) {
  uintptr_t at = uintptr_t(address);
  std::lock_guard<std::mutex> table(section_table_lock);
  auto it = views.upper_bound(at);
  if (it == views.begin()) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER);
  --it;
  uintptr_t end = it->first + it->second.length;
  if (at >= end) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER);
  if (bytes == 0 || bytes > end - at) bytes = end - at;
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = at & ~(page - 1);
  return fn(it->second, reinterpret_cast<void *>(start), size_t(at + bytes - start));
}

}  // namespace

bool host_flush_view_of_file(const void *address, size_t bytes) {
  return on_view_pages(address, bytes, [](const View &, void *start, size_t length) {
    if (msync(start, length, MS_SYNC) != 0) return host_kobj_fail(host_errno_to_win32(errno));
    return true;
  });
}

bool host_prefault_view_for_writes(const void *address, size_t bytes) {
  return on_view_pages(address, bytes, [](const View &view, void *start, size_t length) {
    if (!view.write) return host_kobj_fail(NT_ERROR_ACCESS_DENIED);
#ifdef MADV_POPULATE_WRITE
    // A kernel that does not know the advice (EINVAL) leaves the pages to fault as they are
    // written, as they always did.
    if (madvise(start, length, MADV_POPULATE_WRITE) != 0 && errno != EINVAL)
      return host_kobj_fail(host_errno_to_win32(errno));
#else
    (void)start;
    (void)length;
#endif
    return true;
  });
}

bool host_unmap_view_of_file(const void *view) {
  std::lock_guard<std::mutex> table(section_table_lock);
  auto it = views.find(uintptr_t(view));
  if (it == views.end()) return host_kobj_fail(NT_ERROR_INVALID_PARAMETER);
  munmap(const_cast<void *>(view), it->second.length);
  std::shared_ptr<SectionObject> object = std::move(it->second.section);
  views.erase(it);
  release_section(std::move(object));
  return true;
}

bool host_close_section(host_section_t section) {
  if (!section) return host_kobj_fail(NT_ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> table(section_table_lock);
  release_section(std::move(section->object));
  delete section;
  return true;
}
