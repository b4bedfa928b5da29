// The registry store: one SQLite database per hive in <root>/registry.
//
//   machine.db             HKEY_LOCAL_MACHINE, shared; written only by the host root's owner
//   user-<uid>.db          HKEY_CURRENT_USER of one Linux user (mode 0600)
//   <hive>-security.db     values of keys named "Security" and their subkeys (mode 0600)
//
// Each hive holds a table of keys (parent id, name as created, folded name for look-up, last
// write as a file time) and a table of values (key id, name, folded name, type, data); the
// security store has the same table of values, keyed by the key ids of its hive.  Every change
// is one IMMEDIATE transaction under a busy time-out, so writers in several processes queue up
// instead of losing changes.  Statements take names only as bound parameters.
#include "host/host_reg.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

struct nt_key_s {
  uint32_t magic;
  bool user;             // HKEY_CURRENT_USER hive, else HKEY_LOCAL_MACHINE
  std::string hive_path; // the hive the key was opened in
  int64_t id;            // row of the key
  uint32_t access;       // granted access
  bool secure;           // values live in the security store
};

namespace {

constexpr uint32_t kKeyMagic = 0x4b455952;  // "RYEK"
constexpr int64_t kRootId = 1;
constexpr int kBusyMs = 15000;
constexpr uint32_t kWriteBits = NT_KEY_SET_VALUE | NT_KEY_CREATE_SUB_KEY | NT_KEY_CREATE_LINK |
                                HOST_REG_DELETE | 0x00040000u /* WRITE_DAC */ |
                                0x00080000u /* WRITE_OWNER */;

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, mtime INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, fold);";
// A new store is set up unsynced: until its schema exists it holds nothing to lose.
const char *const kPragmas = "PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL";
const char *const kSynced = "PRAGMA synchronous = NORMAL";
const char *const kSecPragmas = "PRAGMA sec.synchronous = OFF; PRAGMA sec.journal_mode = WAL";
const char *const kSecSynced = "PRAGMA sec.synchronous = NORMAL";
const char *const kSecSchema =
    "CREATE TABLE IF NOT EXISTS sec.vals("
    " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS sec.vals_name ON vals(key, fold);";

// ---- hives and connections ----

struct Hive {
  bool user = false;
  std::string path;      // the hive database
  std::string sec_path;  // its security store
  bool writable = false; // this process may change it
};

struct Conn {
  sqlite3 *db = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  bool sec = false;  // the security store is attached as "sec"
};

// Never destroyed: a registry call may come from another library's exit-time destructor, and
// the connections stay reachable, so that no exit reports them.
std::mutex &g_mu = *new std::mutex;
std::map<std::string, Conn> &g_conns = *new std::map<std::string, Conn>;  // by hive path
std::unordered_set<nt_key_s *> &g_keys = *new std::unordered_set<nt_key_s *>;
std::vector<sqlite3 *> &g_abandoned = *new std::vector<sqlite3 *>;
constexpr size_t kMaxConns = 8;

// A forked child must not use its parent's connections: their locks belong to the parent.
// They are set aside without closing, since closing could touch the parent's journal.
void atfork_prepare() { g_mu.lock(); }
void atfork_parent() { g_mu.unlock(); }
void atfork_child() {
  try {
    for (auto &[path, c] : g_conns) g_abandoned.push_back(c.db);
  } catch (const std::bad_alloc &) {
  }
  g_conns.clear();
  g_mu.unlock();
}
std::once_flag g_atfork_once;

uint32_t map_sqlite(sqlite3 *db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return NT_ERROR_SUCCESS;
    case SQLITE_NOTADB: return NT_ERROR_BADDB;
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT: return NT_ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return NT_ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return db && sqlite3_system_errno(db) == EACCES ? NT_ERROR_ACCESS_DENIED
                                                      : NT_ERROR_CANTOPEN;
    case SQLITE_FULL: return NT_ERROR_DISK_FULL;
    case SQLITE_NOMEM: return NT_ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return NT_ERROR_INVALID_PARAMETER;
    default: return NT_ERROR_REGISTRY_IO_FAILED;
  }
}

class Stmt {
 public:
  Stmt(sqlite3 *db, const char *sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;

  Stmt &bind(int i, int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt &bind(int i, std::string_view s) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(st_, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt &bind_blob(int i, const void *p, uint32_t n) {
    static const char empty = 0;
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(st_, i, n ? p : &empty, int(n), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or a failure.
  int step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return rc_;
    return sqlite3_step(st_);
  }
  int64_t i64(int c) { return sqlite3_column_int64(st_, c); }
  std::string_view text(int c) {
    const unsigned char *p = sqlite3_column_text(st_, c);
    return p ? std::string_view(reinterpret_cast<const char *>(p), size_t(sqlite3_column_bytes(st_, c)))
             : std::string_view();
  }
  const void *blob(int c) { return sqlite3_column_blob(st_, c); }
  uint32_t bytes(int c) { return uint32_t(sqlite3_column_bytes(st_, c)); }
  uint32_t error(int rc) const { return map_sqlite(db_, rc); }

 private:
  sqlite3 *db_;
  sqlite3_stmt *st_ = nullptr;
  int rc_;
};

uint32_t exec(sqlite3 *db, const char *sql) {
  return map_sqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// Runs the pragmas that put a store in write-ahead-log mode.  Switching a new store takes an
// exclusive lock that SQLite does not wait for through the busy time-out, so processes that
// open the same new hive together try again until the busy time-out has passed.
uint32_t exec_log_mode(sqlite3 *db, const char *sql) {
  constexpr int kStepMs = 2;
  for (int waited = 0;; waited += kStepMs) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if ((rc & 0xff) != SQLITE_BUSY || waited >= kBusyMs) return map_sqlite(db, rc);
    sqlite3_sleep(kStepMs);
  }
}

// A transaction that rolls back unless committed.
class Txn {
 public:
  Txn(sqlite3 *db, bool write) : db_(db) {
    err_ = exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = err_ == 0;
  }
  ~Txn() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Txn(const Txn &) = delete;
  Txn &operator=(const Txn &) = delete;
  uint32_t error() const { return err_; }
  uint32_t commit() {
    uint32_t e = exec(db_, "COMMIT");
    if (e == 0) open_ = false;
    return e;
  }

 private:
  sqlite3 *db_;
  uint32_t err_;
  bool open_;
};

int64_t now_filetime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

// ### Case folding covers ASCII only; other letters compare exactly.
std::string host_reg_fold(std::string_view s) {
  std::string f(s);
  for (char &c : f)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return f;
}

uid_t root_owner() {
  struct stat st;
  if (stat(host_root().c_str(), &st) != 0) return uid_t(-1);
  return st.st_uid;
}

Hive hive_of(bool user) {
  Hive h;
  h.user = user;
  std::string dir = host_root() + "/registry/";
  uid_t me = geteuid();
  if (user) {
    std::string base = dir + "user-" + std::to_string(me);
    h.path = base + ".db";
    h.sec_path = base + "-security.db";
    h.writable = true;
  } else {
    h.path = dir + "machine.db";
    h.sec_path = dir + "machine-security.db";
    h.writable = me == 0 || me == root_owner();
  }
  return h;
}

Hive hive_of_path(bool user, const std::string &path) {
  Hive h = hive_of(user);
  if (h.path != path) {
    // The handle was opened under another host root: keep to the hive it was opened in.
    h.path = path;
    h.sec_path = path.substr(0, path.size() - 3) + "-security.db";
    if (!user) {
      struct stat st;
      std::string root = path.substr(0, path.rfind("/registry/"));
      h.writable = geteuid() == 0 || (stat(root.c_str(), &st) == 0 && st.st_uid == geteuid());
    }
  }
  return h;
}

// Creates a store file with `mode` unless it exists; an existing one must be a plain file of
// this user when only this user may read it.
uint32_t prepare_file(const std::string &path, mode_t mode) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return host_errno_to_win32(errno);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // the umask must not widen or narrow it
    close(fd);
    return 0;
  }
  if (errno != EEXIST) return errno == EACCES ? NT_ERROR_ACCESS_DENIED : NT_ERROR_CANTOPEN;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return NT_ERROR_CANTOPEN;
  if (!S_ISREG(st.st_mode)) return NT_ERROR_ACCESS_DENIED;
  if ((mode & 0077) == 0 && st.st_uid != geteuid()) return NT_ERROR_ACCESS_DENIED;
  return 0;
}

void drop(std::map<std::string, Conn>::iterator it) {
  sqlite3_close_v2(it->second.db);
  g_conns.erase(it);
}

// The connection of a hive, opened or reopened as needed.  *out is NULL (and the result 0)
// when the hive does not exist yet and this process may not create it: it reads as empty.
uint32_t connect(const Hive &h, Conn **out) {
  *out = nullptr;
  struct stat st;
  bool exists = stat(h.path.c_str(), &st) == 0;
  auto it = g_conns.find(h.path);
  if (it != g_conns.end()) {
    if (exists && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
      *out = &it->second;
      return 0;
    }
    drop(it);
  }
  if (!exists) {
    if (!h.writable) return 0;
    if (uint32_t e = prepare_file(h.path, h.user ? 0600 : 0644)) return e;
    if (stat(h.path.c_str(), &st) != 0) return NT_ERROR_CANTOPEN;
  }
  if (h.user && st.st_uid != geteuid()) return NT_ERROR_ACCESS_DENIED;
  if (g_conns.size() >= kMaxConns) drop(g_conns.begin());

  sqlite3 *db = nullptr;
  int flags = (h.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(h.path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    uint32_t e = map_sqlite(db, rc);
    sqlite3_close_v2(db);
    return e;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  sqlite3_extended_result_codes(db, 1);
  uint32_t e = 0;
  if (h.writable) {
    // Commits go to the write-ahead log, which is synced when it is copied back into the
    // hive: every change is atomic, and a crash of the machine can lose only the latest
    // changes, never damage the hive.  The log and its index stay when the last connection
    // closes, so that users who may only read the machine hive can still open it.
    e = exec_log_mode(db, kPragmas);
    int persist = 1;
    if (e == 0 && !h.user) sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Txn t(db, true);
    if (e == 0) e = t.error();
    if (e == 0) e = exec(db, kSchema);
    if (e == 0) {
      Stmt s(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold, mtime) VALUES(1, 0, '', '', ?1)");
      int rc2 = s.bind(1, now_filetime()).step();
      if (rc2 != SQLITE_DONE) e = s.error(rc2);
    }
    if (e == 0) e = t.commit();
    if (e == 0) e = exec(db, kSynced);
  } else {
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('keys', 'vals')");
    int rc2 = s.step();
    if (rc2 != SQLITE_ROW) e = s.error(rc2);
    else if (s.i64(0) != 2) e = NT_ERROR_FILE_NOT_FOUND;  // not set up by its owner yet
  }
  if (e != 0) {
    sqlite3_close_v2(db);
    return e == NT_ERROR_FILE_NOT_FOUND ? 0 : e;
  }
  Conn *slot = nullptr;
  try {
    slot = &g_conns[h.path];
  } catch (const std::bad_alloc &) {
    // Not yet kept anywhere: without a place in the table the connection would be lost.
    sqlite3_close_v2(db);
    throw;
  }
  Conn &c = *slot;
  c.db = db;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.sec = false;
  *out = &c;
  return 0;
}

// Attaches the security store, which only the hive's owner may read or write.
uint32_t attach_sec(const Hive &h, Conn *c) {
  if (c->sec) return 0;
  if (!h.writable) return NT_ERROR_ACCESS_DENIED;
  if (uint32_t e = prepare_file(h.sec_path, 0600)) return e;
  {
    Stmt s(c->db, "ATTACH DATABASE ?1 AS sec");
    int rc = s.bind(1, h.sec_path).step();
    if (rc != SQLITE_DONE) return s.error(rc);
  }
  uint32_t e = exec_log_mode(c->db, kSecPragmas);
  if (e == 0) e = exec(c->db, kSecSchema);
  if (e == 0) e = exec(c->db, kSecSynced);
  if (e != 0) {
    exec(c->db, "DETACH DATABASE sec");
    return e;
  }
  c->sec = true;
  return 0;
}

// ---- keys ----

struct Ref {
  Hive hive;
  int64_t id = kRootId;
  uint32_t access = 0;
  bool secure = false;
};

bool is_root(HKEY k) { return k == NT_HKEY_LOCAL_MACHINE || k == NT_HKEY_CURRENT_USER; }

// HKEY_CLASSES_ROOT names the machine's Software\Classes: *key and *subkey become that key and
// the path below it, which *path holds.
void classes_root(HKEY *key, const char **subkey, std::string *path) {
  *path = "Software\\Classes";
  if (*subkey && **subkey) {
    *path += '\\';
    *path += *subkey;
  }
  *key = NT_HKEY_LOCAL_MACHINE;
  *subkey = path->c_str();
}

uint32_t resolve(HKEY k, Ref *out) {
  if (is_root(k)) {
    out->hive = hive_of(k == NT_HKEY_CURRENT_USER);
    out->id = kRootId;
    out->access = NT_KEY_ALL_ACCESS;
    out->secure = false;
    return 0;
  }
  if (!k || !g_keys.count(k) || k->magic != kKeyMagic) return NT_ERROR_INVALID_HANDLE;
  out->hive = hive_of_path(k->user, k->hive_path);
  out->id = k->id;
  out->access = k->access;
  out->secure = k->secure;
  return 0;
}

uint32_t normalize_access(uint32_t access, bool writable) {
  if (access & HOST_REG_MAXIMUM_ALLOWED) access |= writable ? NT_KEY_ALL_ACCESS : NT_KEY_READ;
  if (access & HOST_REG_GENERIC_ALL) access |= NT_KEY_ALL_ACCESS;
  if (access & HOST_REG_GENERIC_READ) access |= NT_KEY_READ;
  if (access & HOST_REG_GENERIC_WRITE) access |= NT_KEY_WRITE;
  access &= ~(HOST_REG_MAXIMUM_ALLOWED | HOST_REG_GENERIC_ALL | HOST_REG_GENERIC_READ |
              HOST_REG_GENERIC_WRITE);
  if (!writable) access &= ~kWriteBits;
  return access;
}

// Splits a key path.  Trailing separators name the key before them, as Windows takes them; an
// empty component before the last name gives 161.
uint32_t host_reg_split(const char *path, std::vector<std::string_view> *parts) {
  parts->clear();
  if (!path) return 0;
  std::string_view p(path);
  size_t last = p.find_last_not_of('\\');
  if (last != std::string_view::npos) p = p.substr(0, last + 1);
  while (!p.empty()) {
    size_t bs = p.find('\\');
    std::string_view part = p.substr(0, bs);
    if (part.empty()) return NT_ERROR_BAD_PATHNAME;
    parts->push_back(part);
    if (bs == std::string_view::npos) break;
    p.remove_prefix(bs + 1);
  }
  return 0;
}

// 0 when key `id` exists, 1018 when it was deleted behind an open handle.
uint32_t check_key(Conn *c, int64_t id) {
  if (!c) return id == kRootId ? 0 : NT_ERROR_KEY_DELETED;
  Stmt s(c->db, "SELECT 1 FROM keys WHERE id = ?1");
  int rc = s.bind(1, id).step();
  if (rc == SQLITE_ROW) return 0;
  if (rc == SQLITE_DONE) return NT_ERROR_KEY_DELETED;
  return s.error(rc);
}

// The child of `parent` named `name`: 0 and *id, 2 when there is none.
uint32_t child(Conn *c, int64_t parent, std::string_view name, int64_t *id) {
  if (!c) return NT_ERROR_FILE_NOT_FOUND;
  Stmt s(c->db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  int rc = s.bind(1, parent).bind(2, host_reg_fold(name)).step();
  if (rc == SQLITE_ROW) {
    *id = s.i64(0);
    return 0;
  }
  return rc == SQLITE_DONE ? uint32_t(NT_ERROR_FILE_NOT_FOUND) : s.error(rc);
}

uint32_t touch(Conn *c, int64_t id) {
  Stmt s(c->db, "UPDATE keys SET mtime = ?2 WHERE id = ?1");
  int rc = s.bind(1, id).bind(2, now_filetime()).step();
  return rc == SQLITE_DONE ? 0 : s.error(rc);
}

bool is_security(std::string_view name) { return host_reg_fold(name) == "security"; }

uint32_t new_handle(const Ref &base, int64_t id, uint32_t access, bool secure, HKEY *out) {
  // Owned here until the set of open handles holds it, so that a failed insert frees it.
  auto k = std::make_unique<nt_key_s>(
      nt_key_s{kKeyMagic, base.hive.user, base.hive.path, id, access, secure});
  g_keys.insert(k.get());
  *out = k.release();
  return 0;
}

// Walks `parts` from base; *id is the last key, *secure whether it lies under a Security key.
uint32_t walk(Conn *c, const Ref &base, const std::vector<std::string_view> &parts, int64_t *id,
              bool *secure) {
  *id = base.id;
  *secure = base.secure;
  for (std::string_view part : parts) {
    if (uint32_t e = child(c, *id, part, id)) return e;
    *secure = *secure || is_security(part);
  }
  return 0;
}

// Runs a registry call under the registry's lock; a failure of the C++ run-time becomes the
// registry's code, so nothing but a status leaves.
template <class F>
uint32_t guarded(F &&f) {
  return host_no_throw_status([&]() -> uint32_t {
    std::call_once(g_atfork_once,
                   [] { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); });
    std::lock_guard<std::mutex> lock(g_mu);
    return f();
  });
}

// The key behind a handle with the access `need`, its hive's connection, and a check that it
// still exists.
uint32_t prepare(HKEY key, uint32_t need, Ref *ref, Conn **c) {
  *c = nullptr;
  if (uint32_t e = resolve(key, ref)) return e;
  if ((ref->access & need) != need) return NT_ERROR_ACCESS_DENIED;
  if (uint32_t e = connect(ref->hive, c)) return e;
  return check_key(*c, ref->id);
}

// ---- values ----

const char *vals_table(bool secure) { return secure ? "sec.vals" : "main.vals"; }

std::string sql_for(const char *pattern, bool secure) {
  // The table name is one of two fixed texts; names and data are always bound.
  std::string s(pattern);
  size_t at = s.find("%T");
  if (at != std::string::npos) s.replace(at, 2, vals_table(secure));
  return s;
}

uint32_t value_store(const Ref &ref, Conn *c) {
  if (!ref.secure) return 0;
  if (!c) return ref.hive.writable ? 0 : NT_ERROR_ACCESS_DENIED;
  return attach_sec(ref.hive, c);
}

}  // namespace

HOST_API uint32_t host_reg_open_key(HKEY key, const char *subkey, uint32_t access, HKEY *out) {
  if (!out) return NT_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  return guarded([&]() -> uint32_t {
    std::string classes;
    if (key == HOST_HKEY_CLASSES_ROOT) classes_root(&key, &subkey, &classes);
    Ref base;
    if (uint32_t e = resolve(key, &base)) return e;
    std::vector<std::string_view> parts;
    if (uint32_t e = host_reg_split(subkey, &parts)) return e;
    uint32_t granted = normalize_access(access, true);
    if (!base.hive.writable && (granted & kWriteBits)) return NT_ERROR_ACCESS_DENIED;
    Conn *c;
    if (uint32_t e = connect(base.hive, &c)) return e;
    if (uint32_t e = check_key(c, base.id)) return e;
    int64_t id;
    bool secure;
    if (uint32_t e = walk(c, base, parts, &id, &secure)) return e;
    return new_handle(base, id, granted, secure, out);
  });
}

HOST_API uint32_t host_reg_create_key(HKEY key, const char *subkey, uint32_t access, HKEY *out,
                                      uint32_t *disposition) {
  if (!out) return NT_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // The disposition is reported only with the handle.
  auto opened = [&](uint32_t e, uint32_t how) {
    if (e == 0 && disposition) *disposition = how;
    return e;
  };
  return guarded([&]() -> uint32_t {
    std::string classes;
    if (key == HOST_HKEY_CLASSES_ROOT) classes_root(&key, &subkey, &classes);
    Ref base;
    if (uint32_t e = resolve(key, &base)) return e;
    std::vector<std::string_view> parts;
    if (uint32_t e = host_reg_split(subkey, &parts)) return e;
    uint32_t granted = normalize_access(access, true);
    Conn *c;
    if (uint32_t e = connect(base.hive, &c)) return e;
    if (!base.hive.writable) {
      // Opening what exists for reading is all a reader may do.
      if (granted & kWriteBits) return NT_ERROR_ACCESS_DENIED;
      if (uint32_t e = check_key(c, base.id)) return e;
      int64_t id;
      bool secure;
      uint32_t e = walk(c, base, parts, &id, &secure);
      if (e == NT_ERROR_FILE_NOT_FOUND) return NT_ERROR_ACCESS_DENIED;
      if (e) return e;
      return opened(new_handle(base, id, granted, secure, out), HOST_REG_OPENED_EXISTING_KEY);
    }
    if (uint32_t e = check_key(c, base.id)) return e;
    {
      // Opening what exists needs no write transaction.
      int64_t id;
      bool secure;
      uint32_t e = walk(c, base, parts, &id, &secure);
      if (e == 0)
        return opened(new_handle(base, id, granted, secure, out), HOST_REG_OPENED_EXISTING_KEY);
      if (e != NT_ERROR_FILE_NOT_FOUND) return e;
    }
    Txn t(c->db, true);
    if (uint32_t e = t.error()) return e;
    if (uint32_t e = check_key(c, base.id)) return e;
    int64_t id = base.id;
    bool secure = base.secure;
    bool created = false;
    for (std::string_view part : parts) {
      int64_t next = 0;
      uint32_t e = child(c, id, part, &next);
      if (e == NT_ERROR_FILE_NOT_FOUND) {
        // As on Windows, the access `key` was opened with does not limit what is created
        // below it: only the hive's own protection does.
        int64_t now = now_filetime();
        Stmt s(c->db, "INSERT INTO keys(parent, name, fold, mtime) VALUES(?1, ?2, ?3, ?4)");
        int rc = s.bind(1, id).bind(2, part).bind(3, host_reg_fold(part)).bind(4, now).step();
        if (rc != SQLITE_DONE) return s.error(rc);
        next = sqlite3_last_insert_rowid(c->db);
        if (uint32_t e2 = touch(c, id)) return e2;
        created = true;
      } else if (e) {
        return e;
      }
      id = next;
      secure = secure || is_security(part);
    }
    if (uint32_t e = t.commit()) return e;
    return opened(new_handle(base, id, granted, secure, out),
                  created ? HOST_REG_CREATED_NEW_KEY : HOST_REG_OPENED_EXISTING_KEY);
  });
}

HOST_API uint32_t host_reg_close_key(HKEY key) {
  if (is_root(key)) return 0;
  return guarded([&]() -> uint32_t {
    auto it = g_keys.find(key);
    if (it == g_keys.end()) return NT_ERROR_INVALID_HANDLE;
    g_keys.erase(it);
    key->magic = 0;
    delete key;
    return 0;
  });
}

HOST_API uint32_t host_reg_connect(const char *machine, HKEY root, HKEY *out) {
  if (!out) return NT_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  if (!is_root(root)) return NT_ERROR_INVALID_HANDLE;
  return guarded([&]() -> uint32_t {
    // The name check allocates, so it runs where a failure to allocate becomes a code.
    if (machine && *machine && !host_is_local_machine(machine)) return NT_ERROR_BAD_NETPATH;
    Ref base;
    if (uint32_t e = resolve(root, &base)) return e;
    return new_handle(base, kRootId, NT_KEY_ALL_ACCESS, false, out);
  });
}

HOST_API uint32_t host_reg_query_value(HKEY key, const char *name, uint32_t *type, void *data,
                                       uint32_t *size) {
  if (data && !size) return NT_ERROR_INVALID_PARAMETER;
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_QUERY_VALUE, &ref, &c)) return e;
    if (uint32_t e = value_store(ref, c)) return e;
    // A missing value has no size, as Windows answers it; with a buffer the caller's size
    // stays as it was given.
    auto missing = [&] {
      if (size && !data) *size = 0;
      return uint32_t(NT_ERROR_FILE_NOT_FOUND);
    };
    if (!c) return missing();
    Stmt s(c->db, sql_for("SELECT type, data FROM %T WHERE key = ?1 AND fold = ?2", ref.secure).c_str());
    int rc = s.bind(1, ref.id).bind(2, host_reg_fold(name ? name : "")).step();
    if (rc == SQLITE_DONE) return missing();
    if (rc != SQLITE_ROW) return s.error(rc);
    uint32_t n = s.bytes(1);
    if (type) *type = uint32_t(s.i64(0));
    uint32_t room = size ? *size : 0;
    if (size) *size = n;
    if (!data) return 0;
    if (room < n) return NT_ERROR_MORE_DATA;
    if (n) std::memcpy(data, s.blob(1), n);
    return 0;
  });
}

HOST_API uint32_t host_reg_set_value(HKEY key, const char *name, uint32_t type, const void *data,
                                     uint32_t size) {
  if (size && !data) return NT_ERROR_INVALID_PARAMETER;
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_SET_VALUE, &ref, &c)) return e;
    if (!c) return NT_ERROR_ACCESS_DENIED;
    if (uint32_t e = value_store(ref, c)) return e;
    Txn t(c->db, true);
    if (uint32_t e = t.error()) return e;
    if (uint32_t e = check_key(c, ref.id)) return e;
    std::string_view n(name ? name : "");
    // An existing value keeps its place in the enumeration order.
    Stmt s(c->db, sql_for("INSERT INTO %T(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                          " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
                          " data = excluded.data", ref.secure).c_str());
    int rc = s.bind(1, ref.id).bind(2, n).bind(3, host_reg_fold(n)).bind(4, int64_t(type))
                 .bind_blob(5, data, size).step();
    if (rc != SQLITE_DONE) return s.error(rc);
    if (uint32_t e = touch(c, ref.id)) return e;
    return t.commit();
  });
}

HOST_API uint32_t host_reg_delete_value(HKEY key, const char *name) {
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_SET_VALUE, &ref, &c)) return e;
    if (!c) return NT_ERROR_ACCESS_DENIED;
    if (uint32_t e = value_store(ref, c)) return e;
    Txn t(c->db, true);
    if (uint32_t e = t.error()) return e;
    Stmt s(c->db, sql_for("DELETE FROM %T WHERE key = ?1 AND fold = ?2", ref.secure).c_str());
    int rc = s.bind(1, ref.id).bind(2, host_reg_fold(name ? name : "")).step();
    if (rc != SQLITE_DONE) return s.error(rc);
    if (sqlite3_changes(c->db) == 0) return NT_ERROR_FILE_NOT_FOUND;
    if (uint32_t e = touch(c, ref.id)) return e;
    return t.commit();
  });
}

HOST_API uint32_t host_reg_delete_key(HKEY key, const char *subkey) {
  if (!subkey) return NT_ERROR_INVALID_PARAMETER;
  return guarded([&]() -> uint32_t {
    Ref base;
    if (uint32_t e = resolve(key, &base)) return e;
    std::vector<std::string_view> parts;
    if (uint32_t e = host_reg_split(subkey, &parts)) return e;
    Conn *c;
    if (uint32_t e = connect(base.hive, &c)) return e;
    if (!base.hive.writable) {
      // A reader learns whether the key exists, but cannot delete it.
      int64_t id;
      bool secure;
      if (uint32_t e = walk(c, base, parts, &id, &secure)) return e;
      return NT_ERROR_ACCESS_DENIED;
    }
    if (parts.empty() && base.id == kRootId) return NT_ERROR_ACCESS_DENIED;
    int64_t id;
    bool secure;
    {
      if (uint32_t e = check_key(c, base.id)) return e;
      if (uint32_t e = walk(c, base, parts, &id, &secure)) return e;
    }
    if (id == kRootId) return NT_ERROR_ACCESS_DENIED;
    if (secure)
      if (uint32_t e = attach_sec(base.hive, c)) return e;
    Txn t(c->db, true);
    if (uint32_t e = t.error()) return e;
    int64_t parent = 0;
    {
      Stmt s(c->db, "SELECT parent FROM keys WHERE id = ?1");
      int rc = s.bind(1, id).step();
      if (rc == SQLITE_DONE) return NT_ERROR_FILE_NOT_FOUND;
      if (rc != SQLITE_ROW) return s.error(rc);
      parent = s.i64(0);
    }
    {
      Stmt s(c->db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
      int rc = s.bind(1, id).step();
      if (rc == SQLITE_ROW) return NT_ERROR_ACCESS_DENIED;  // it still has subkeys
      if (rc != SQLITE_DONE) return s.error(rc);
    }
    for (const char *sql : {"DELETE FROM main.vals WHERE key = ?1", "DELETE FROM keys WHERE id = ?1",
                            secure ? "DELETE FROM sec.vals WHERE key = ?1" : nullptr}) {
      if (!sql) continue;
      Stmt s(c->db, sql);
      int rc = s.bind(1, id).step();
      if (rc != SQLITE_DONE) return s.error(rc);
    }
    if (uint32_t e = touch(c, parent)) return e;
    return t.commit();
  });
}

HOST_API uint32_t host_reg_enum_key(HKEY key, uint32_t index, char *name, uint32_t *name_len) {
  if (!name || !name_len) return NT_ERROR_INVALID_PARAMETER;
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_ENUMERATE_SUB_KEYS, &ref, &c)) return e;
    if (!c) return NT_ERROR_NO_MORE_ITEMS;
    Stmt s(c->db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold, name LIMIT 1 OFFSET ?2");
    int rc = s.bind(1, ref.id).bind(2, int64_t(index)).step();
    if (rc == SQLITE_DONE) return NT_ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return s.error(rc);
    std::string_view n = s.text(0);
    if (*name_len < n.size() + 1) {
      *name_len = uint32_t(n.size() + 1);
      return NT_ERROR_MORE_DATA;
    }
    std::memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
    *name_len = uint32_t(n.size());
    return 0;
  });
}

HOST_API uint32_t host_reg_enum_value(HKEY key, uint32_t index, char *name, uint32_t *name_len,
                                      uint32_t *type, void *data, uint32_t *data_len) {
  if (!name || !name_len || (data && !data_len)) return NT_ERROR_INVALID_PARAMETER;
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_QUERY_VALUE, &ref, &c)) return e;
    if (uint32_t e = value_store(ref, c)) return e;
    if (!c) return NT_ERROR_NO_MORE_ITEMS;
    Stmt s(c->db, sql_for("SELECT name, type, data FROM %T WHERE key = ?1 ORDER BY rowid"
                          " LIMIT 1 OFFSET ?2", ref.secure).c_str());
    int rc = s.bind(1, ref.id).bind(2, int64_t(index)).step();
    if (rc == SQLITE_DONE) return NT_ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return s.error(rc);
    std::string_view n = s.text(0);
    uint32_t bytes = s.bytes(2);
    uint32_t room = data_len ? *data_len : 0;
    if (data_len) *data_len = bytes;
    if (type) *type = uint32_t(s.i64(1));
    bool short_name = *name_len < n.size() + 1;
    bool short_data = data && room < bytes;
    if (short_name) *name_len = uint32_t(n.size() + 1);
    if (short_name || short_data) return NT_ERROR_MORE_DATA;
    std::memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
    *name_len = uint32_t(n.size());
    if (data && bytes) std::memcpy(data, s.blob(2), bytes);
    return 0;
  });
}

HOST_API uint32_t host_reg_query_info(HKEY key, host_reg_info_t *info) {
  if (!info) return NT_ERROR_INVALID_PARAMETER;
  *info = host_reg_info_t{};
  return guarded([&]() -> uint32_t {
    Ref ref;
    Conn *c;
    if (uint32_t e = prepare(key, NT_KEY_QUERY_VALUE, &ref, &c)) return e;
    if (!c) return 0;
    {
      Stmt s(c->db, "SELECT mtime FROM keys WHERE id = ?1");
      int rc = s.bind(1, ref.id).step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? uint32_t(NT_ERROR_KEY_DELETED) : s.error(rc);
      uint64_t t = uint64_t(s.i64(0));
      info->last_write.low = uint32_t(t);
      info->last_write.high = uint32_t(t >> 32);
    }
    {
      Stmt s(c->db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys"
                    " WHERE parent = ?1");
      int rc = s.bind(1, ref.id).step();
      if (rc != SQLITE_ROW) return s.error(rc);
      info->subkeys = uint32_t(s.i64(0));
      info->max_subkey_len = uint32_t(s.i64(1));
    }
    // Counting the values of a Security key needs its store; a reader sees none.
    if (ref.secure && value_store(ref, c) != 0) return 0;
    Stmt s(c->db, sql_for("SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
                          " coalesce(max(length(data)), 0) FROM %T WHERE key = ?1", ref.secure).c_str());
    int rc = s.bind(1, ref.id).step();
    if (rc != SQLITE_ROW) return s.error(rc);
    info->values = uint32_t(s.i64(0));
    info->max_value_name_len = uint32_t(s.i64(1));
    info->max_value_len = uint32_t(s.i64(2));
    return 0;
  });
}
