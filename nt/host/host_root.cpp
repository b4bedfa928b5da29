// The host root and its settings file.
#include "host/host.h"
#include "host_io_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace {

using nthost::read_text;

// Creates every missing directory of an absolute Linux path.
void host_root_make_dirs(const std::string &host_path) {
  for (size_t pos = 1; pos <= host_path.size(); ++pos) {
    if (pos == host_path.size() || host_path[pos] == '/') {
      std::string prefix = host_path.substr(0, pos);
      if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
  }
}

std::string_view host_root_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

constexpr int64_t kHostRootNever = INT64_MIN;
constexpr int64_t kHostRootRecheckNs = 1000000000;

// What this process knows of the host root and its settings file.  Both are looked at again
// at most once a second (or after host_reload_settings), so that a clock read or a path
// conversion costs no system call; a settings file that changed since it was read is read again.
struct Known {
  std::mutex mutex;
  std::string root;                // the root last made sure of
  int64_t root_checked = kHostRootNever;   // when, on the coarse monotonic clock (ns)
  bool stale = true;               // read the settings file again whatever its status says
  int64_t conf_checked = kHostRootNever;   // when the settings file's status was last compared
  std::string conf_root;           // the root the settings below belong to
  bool have_file = false;
  struct stat st {};
  std::shared_ptr<const nthost::Settings> settings;
  uint64_t generation = 0;     // counts every new set of settings
  uint64_t reads = 0;          // counts every reading of a settings file
};

std::atomic<int64_t (*)()> test_clock{nullptr};
std::atomic<uint64_t> reloads{0};

// What a thread last found fresh, so that the way of nearly every call takes no lock.  It
// holds while nothing was changed under the lock since (`published` the same), the root is the
// same and the clock is still inside the second since the root and the settings file were last
// looked at.  Every change made under the lock counts in `published`, which starts at 1 so that
// a thread's view, zero at first, never holds before it was filled.
std::atomic<uint64_t> published{1};
std::atomic<int64_t> fresh_from{0};   // the later of the two looks
std::atomic<int64_t> fresh_until{0};  // a second after the earlier one

struct FreshView {
  uint64_t published;
  uint64_t generation;
  int64_t clock_offset;
  // The same second on the Linux realtime clock (ns), for a clock read that has just read it:
  // from when the view was filled to the end of the second.  Empty under a clock of a test's.
  int64_t real_from;
  int64_t real_until;
  size_t root_len;
  char root[256];  // a longer root always takes the lock
};

// Initial-exec, as the thread's id and last error: asked on nearly every call, and the
// library is always loaded with the program.
[[gnu::tls_model("initial-exec")]] thread_local FreshView fresh_view;

// Called with the lock held, after a change of what it guards.
void note_change() { published.fetch_add(1, std::memory_order_release); }

uint64_t reloads_now() { return reloads.load(std::memory_order_acquire); }

Known &known() {
  static Known *k = [] {
    // Made before the fork handlers are set: when the allocation fails, the next call runs
    // this again, and handlers set twice would take the lock twice at the next fork.
    Known *made = new Known;  // lives for the process: clocks are read at exit too
    // The child of a fork looks again at its first call: its parent may change the files
    // while it runs.  The lock is held across the fork so that the child never inherits it
    // taken.
    pthread_atfork([] { known().mutex.lock(); }, [] { known().mutex.unlock(); },
                   [] {
                     Known &kk = known();
                     kk.root_checked = kHostRootNever;
                     kk.conf_checked = kHostRootNever;
                     note_change();
                     kk.mutex.unlock();
                   });
    return made;
  }();
  return *k;
}

int64_t coarse_now() {
  if (int64_t (*now)() = test_clock.load(std::memory_order_relaxed)) return now();
  return nthost::coarse_monotonic_ns();
}

bool due(int64_t checked, int64_t now) {
  return checked == kHostRootNever || now - checked >= kHostRootRecheckNs || now < checked;
}

constexpr char kRootEntry[] = "QUILLON_HOST_ROOT=";
constexpr size_t kRootEntryLength = sizeof kRootEntry - 1;

// The value of QUILLON_HOST_ROOT, or NULL.  Nearly every host call asks for it, and getenv
// compares every entry of the environment before it; so each thread remembers where it found
// the entry last.  While the environment is the same array and that slot still holds the same
// entry under the same name, the entry is the variable (setenv and putenv put a new entry in
// the slot, unsetenv moves the entries behind it, a new array has a new address); the value is
// read from the entry itself, so a change made in place through putenv shows too.
//
// The slot is read only inside the array: unsetenv moves the entries within the array it has
// (the slot then holds another entry or the end), but an array that setenv reallocates in place
// may be shorter, and so may one put at the same address.  So the thread walks to the slot
// before it trusts it.  Only in the environment the process started with (which lies on its
// stack for its whole life and never shrinks: setenv of a new name moves the variables to an
// array of their own) is a slot below the starting length always inside; there the thread
// trusts it without a walk while its view of the settings holds (`view_holds`: within the
// second, nothing changed under the settings' lock) and it has walked since the last change.
// A walk at every call was most of the cost of a clock read.  A reload makes every thread walk.
struct FoundRoot {
  char **environment = nullptr;
  size_t slot = 0;
  const char *entry = nullptr;
  uint64_t walked_published = 0;  // `published` at the last walk to the slot (never 0)
  size_t value_length = 0;        // of the entry's value when it was found
};
[[gnu::tls_model("initial-exec")]] thread_local FoundRoot found_root;

// The environment the process started with and its length, as the C library hands them to an
// initialiser.  An initialiser that ran before may have shortened it (then the length counted
// is the shorter) or moved the variables away from it (then no slot is trusted unwalked).
char **starting_environment = nullptr;
size_t starting_length = 0;
[[gnu::constructor]] void note_starting_environment(int, char **, char **envp) {
  starting_environment = envp;
  if (envp != nullptr)
    while (envp[starting_length] != nullptr) ++starting_length;
}

// A slot the thread may read without walking to it: one of the starting environment's.
inline bool always_inside(char **env, size_t slot) {
  return env == starting_environment && slot < starting_length;
}

// The variable's value where the thread found it last, when the slot can be trusted without a
// walk (its view holds, `seen` being `published`) and still holds the entry; else NULL.  An
// environment emptied in place (its first slot set to NULL) is noticed at once too.
inline const char *remembered_root(uint64_t seen) {
  const FoundRoot &found = found_root;
  char **const env = environ;
  if (env == nullptr || env != found.environment || found.entry == nullptr ||
      found.walked_published != seen || !always_inside(env, found.slot) || env[0] == nullptr ||
      env[found.slot] != found.entry ||
      std::memcmp(found.entry, kRootEntry, kRootEntryLength) != 0)
    return nullptr;
  return found.entry + kRootEntryLength;
}

// The variable's value in the slot where the thread found it last, walked to (an environment
// that is not the starting one may be shorter than it was) and compared as root_variable does;
// NULL when it must be searched for.  Nothing is remembered anew.
inline const char *walked_root() {
  const FoundRoot &found = found_root;
  char **const env = environ;
  if (env == nullptr || env != found.environment || found.entry == nullptr) return nullptr;
  size_t i = 0;
  while (i < found.slot && env[i] != nullptr) ++i;
  if (i != found.slot || env[found.slot] != found.entry ||
      std::memcmp(found.entry, kRootEntry, kRootEntryLength) != 0)
    return nullptr;
  return found.entry + kRootEntryLength;
}

const char *root_variable(bool view_holds) {
  FoundRoot &found = found_root;
  char **const env = environ;
  if (env != nullptr && env == found.environment && found.entry != nullptr) {
    const uint64_t seen = published.load(std::memory_order_acquire);
    bool inside = view_holds && found.walked_published == seen && always_inside(env, found.slot);
    if (!inside) {
      size_t i = 0;
      while (i < found.slot && env[i] != nullptr) ++i;
      inside = i == found.slot;
      if (inside) found.walked_published = seen;
    }
    // The entry held the whole name when it was found, so its first bytes can be compared as
    // they stand (a name changed in place and cut short differs at its end).
    if (inside && env[found.slot] == found.entry &&
        std::memcmp(found.entry, kRootEntry, kRootEntryLength) == 0)
      return found.entry + kRootEntryLength;
  }
  found = FoundRoot{};
  if (env == nullptr) return nullptr;
  // The first byte is compared before the call: nearly every entry differs there.
  for (size_t i = 0; env[i] != nullptr; ++i)
    if (env[i][0] == kRootEntry[0] && std::strncmp(env[i], kRootEntry, kRootEntryLength) == 0) {
      found = FoundRoot{env, i, env[i], published.load(std::memory_order_acquire),
                        std::strlen(env[i] + kRootEntryLength)};
      return env[i] + kRootEntryLength;
    }
  return nullptr;
}

// The default root, for a process that runs without QUILLON_HOST_ROOT (every program a user
// starts): made from $HOME, it would cost a search for the variable, a search for HOME and a
// new string at every host call.  So each thread remembers it with the HOME entry it was made
// from.  It holds while the environment is still the one the process started with: there the
// variable can only appear by moving the variables to a new array (setenv and putenv of a new
// name), and HOME's entry is the same in the same slot (setenv and putenv put a new one there,
// unsetenv moves the entries, and a slot below the starting length is always inside) with the
// same value (a putenv string may be changed in place).  Nothing changed under the settings'
// lock since (`published`, which moves at least when the settings are looked at again), so that
// any other change of the environment is noticed within the second, as the settings file's.
struct DefaultRoot {
  char **environment = nullptr;
  uint64_t published = 0;            // `published` when it was made (never 0)
  const char *home_entry = nullptr;  // the HOME entry it was made from; NULL: none
  size_t home_slot = 0;
  size_t home_length = 0;            // of HOME's value, the root's first bytes ("/tmp": 0)
  size_t length = 0;                 // of the root; 0: nothing remembered
  char root[256];
};
[[gnu::tls_model("initial-exec")]] thread_local DefaultRoot default_root;

constexpr char kHomeEntry[] = "HOME=";
constexpr size_t kHomeEntryLength = sizeof kHomeEntry - 1;

// The root the thread remembered as the default, when it still holds (`seen` being
// `published`); else NULL.
inline const char *remembered_default(uint64_t seen, size_t *length) {
  const DefaultRoot &d = default_root;
  char **const env = environ;
  if (d.length == 0 || env == nullptr || env != d.environment || env != starting_environment ||
      d.published != seen || env[0] == nullptr)
    return nullptr;
  if (d.home_entry != nullptr) {
    const char *value = d.home_entry + kHomeEntryLength;
    if (env[d.home_slot] != d.home_entry ||
        std::memcmp(d.home_entry, kHomeEntry, kHomeEntryLength) != 0 ||
        std::memcmp(value, d.root, d.home_length) != 0 || value[d.home_length] != '\0')
      return nullptr;
  }
  *length = d.length;
  return d.root;
}

// Whether the remembered default still holds and is the view's root.
inline bool default_names_root(const FreshView &v) {
  size_t n = 0;
  const char *root = remembered_default(v.published, &n);
  return root != nullptr && n == v.root_len && std::memcmp(root, v.root, n) == 0;
}

// Remembers `root`, made from `home` (NULL: none), as the default of the environment the
// process started with, which does not hold the variable.
void remember_default(std::string_view root, const char *home, uint64_t seen) {
  DefaultRoot &d = default_root;
  d.length = 0;
  char **const env = environ;
  if (env == nullptr || env != starting_environment || root.size() > sizeof d.root) return;
  d.home_entry = nullptr;
  d.home_slot = 0;
  d.home_length = 0;
  if (home != nullptr) {
    size_t i = 0;
    while (i < starting_length && env[i] != nullptr && env[i] + kHomeEntryLength != home) ++i;
    if (i == starting_length || env[i] == nullptr) return;  // not found where it can be trusted
    d.home_entry = env[i];
    d.home_slot = i;
    d.home_length = *home != '\0' ? std::strlen(home) : 0;
  }
  d.environment = env;
  d.published = seen;
  std::memcpy(d.root, root.data(), root.size());
  d.length = root.size();
}

// The root's path as the environment gives it, without trailing separators: a view of the
// variable when it is set (no copy on the way of a call that finds everything known), else the
// default under $HOME, remembered or made in *fallback.  `view_holds` as for root_variable.
std::string_view root_view(std::string *fallback, bool view_holds) {
  const uint64_t seen = published.load(std::memory_order_acquire);
  size_t length = 0;
  if (const char *remembered = remembered_default(seen, &length))
    return std::string_view(remembered, length);
  std::string_view root;
  const char *env = root_variable(view_holds);
  const char *home = nullptr;
  if (env && *env) {
    root = env;
  } else {
    home = std::getenv("HOME");
    *fallback = std::string(home && *home ? home : "/tmp") + "/.local/state/quillon/host";
    root = *fallback;
  }
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (env == nullptr) remember_default(root, home, seen);
  return root;
}

bool same_status(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The "key = value" lines of a settings text, in order.
std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view rest) {
  std::vector<std::pair<std::string, std::string>> lines;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view l = host_root_trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (l.empty() || l.front() == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    lines.emplace_back(std::string(host_root_trim(l.substr(0, eq))),
                       std::string(host_root_trim(l.substr(eq + 1))));
  }
  return lines;
}

// The value of the last "clock.offset" line: whole seconds, negative ones too; 0 when there is
// none or it does not start with a number.
int64_t parse_clock_offset(const std::vector<std::pair<std::string, std::string>> &lines) {
  const std::string *text = nullptr;
  for (const auto &[key, value] : lines)
    if (key == "clock.offset") text = &value;
  if (text == nullptr) return 0;
  char *end = nullptr;
  const long long v = std::strtoll(text->c_str(), &end, 10);
  return end != text->c_str() ? int64_t(v) : 0;
}

// Makes sure of the root (made when missing) once a second; called with the lock held.
void check_root(Known &k, std::string_view root, int64_t now) {
  if (k.root == root && !due(k.root_checked, now)) return;
  const std::string path(root);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) host_root_make_dirs(path);
  k.root.assign(path);
  k.root_checked = now;
}

// True when the settings of `root` are known and need no look: the way of nearly every call.
bool settings_fresh(const Known &k, std::string_view root, int64_t now) {
  return k.settings && !k.stale && k.conf_root == root && k.root == root &&
         !due(k.root_checked, now) && !due(k.conf_checked, now);
}

// The settings of a root whose file could not be read yet: none, until a call reads it.
void install_unread(Known &k, const std::string &root) {
  auto none = std::make_shared<nthost::Settings>();
  none->generation = ++k.generation;
  k.conf_root.reserve(root.size());
  k.settings = std::move(none);
  k.conf_root.assign(root);
  k.have_file = false;
}

// Looks at the root and its settings file as due; called with the lock held.
void refresh_settings(Known &k, std::string_view root_text, int64_t now) {
  check_root(k, root_text, now);
  const std::string root(root_text);
  const bool same_root = k.settings && k.conf_root == root;
  if (same_root && !k.stale && !due(k.conf_checked, now)) return;
  const std::string file = root + "/host.conf";
  struct stat st {};
  const bool have = stat(file.c_str(), &st) == 0;
  // A file that is there but cannot be read now (no descriptor left, say) is not an empty one:
  // the settings stay as they are and the next call tries again.
  const bool status_known = have || errno == ENOENT || errno == ENOTDIR;
  if (!same_root || k.stale || have != k.have_file || (have && !same_status(st, k.st))) {
    // Read and parsed apart and swapped in whole, so that running out of memory keeps the
    // settings as they were, never half of them.
    std::string text;
    if (!status_known || (have && !read_text(file, &text))) {
      if (!same_root) install_unread(k, root);
      k.stale = true;
      return;
    }
    auto fresh = std::make_shared<nthost::Settings>();
    fresh->lines = parse_settings(text);
    fresh->clock_offset = parse_clock_offset(fresh->lines);
    fresh->generation = ++k.generation;
    ++k.reads;
    k.conf_root.reserve(root.size());
    k.settings = std::move(fresh);
    k.conf_root.assign(root);
    k.have_file = have;
    k.st = st;
    k.stale = false;
  }
  k.conf_checked = now;
}

// True while the calling thread's view of the settings holds at `now` on the coarse clock,
// whatever its root: nothing was changed under the lock since it was filled and the clock is
// still inside the second since the root and the settings file were last looked at.  A change
// made under the lock at the same moment may be missed by a call that runs alongside it, as it
// would be by a call that took the lock just before it.
bool view_holds(const FreshView &v, int64_t now) {
  return v.published == published.load(std::memory_order_acquire) &&
         now >= fresh_from.load(std::memory_order_relaxed) &&
         now < fresh_until.load(std::memory_order_relaxed);
}

// The same for `real`, the Linux realtime clock (ns) just read by the caller.  A step of the
// realtime clock ends the view (a step back before its start, one forward past its end) or, a
// step back inside it, lengthens it by the step: the settings are still looked at again, at
// most a second later.
bool view_holds_real(const FreshView &v, int64_t real) {
  return v.published == published.load(std::memory_order_acquire) && real >= v.real_from &&
         real < v.real_until;
}

// The calling thread's view of the settings of `root` when it holds at `now`, else NULL.
const FreshView *fresh_now(std::string_view root, int64_t now) {
  const FreshView &v = fresh_view;
  if (!view_holds(v, now) || v.root_len != root.size() ||
      std::memcmp(v.root, root.data(), root.size()) != 0)
    return nullptr;
  return &v;
}

// True when `value`, the variable's as root_variable found it, names the view's root: the same
// but for trailing separators.  The root holds no NUL, so the end of a value made shorter in
// place differs from it; the entry's bytes up to the length it had when it was found are its
// own, so they are compared whole.
inline bool names_root(const char *value, const FreshView &v) {
  const size_t n = v.root_len;
  if (n == 0) return false;
  if (found_root.value_length >= n) {
    if (std::memcmp(value, v.root, n) != 0) return false;
    value += n;
  } else {
    for (size_t i = 0; i < n; ++i, ++value)
      if (*value != v.root[i]) return false;
  }
  for (; *value != '\0'; ++value)
    if (*value != '/') return false;
  return true;
}

// The calling thread's view when it holds (`holds`) and its root is the one QUILLON_HOST_ROOT
// names in the remembered slot, found without measuring or copying the variable.  NULL
// otherwise (the slot must be walked to or searched for, or the variable is not set and the
// root is the default): the general way answers, with one search at most.
const FreshView *fresh_by_variable(bool holds) {
  if (!holds) return nullptr;
  const FreshView &v = fresh_view;
  const char *value = remembered_root(v.published);
  if (value != nullptr) return names_root(value, v) ? &v : nullptr;
  return default_names_root(v) ? &v : nullptr;
}

// Fills the calling thread's view; called with the lock held, the settings of `root` fresh.
void note_fresh(const Known &k, std::string_view root) {
  if (root.size() > sizeof fresh_view.root) return;
  const int64_t until = std::min(k.root_checked, k.conf_checked) + kHostRootRecheckNs;
  fresh_from.store(std::max(k.root_checked, k.conf_checked), std::memory_order_relaxed);
  fresh_until.store(until, std::memory_order_relaxed);
  FreshView &v = fresh_view;
  v.published = published.load(std::memory_order_relaxed);
  v.generation = k.settings->generation;
  v.clock_offset = k.settings->clock_offset;
  // What is left of the second, carried over to the realtime clock; a clock of a test's has no
  // realtime counterpart, so that the view is then asked by that clock only.
  v.real_from = 0;
  v.real_until = 0;
  if (test_clock.load(std::memory_order_relaxed) == nullptr) {
    const int64_t now = coarse_now();
    struct timespec ts;
    if (now < until && clock_gettime(CLOCK_REALTIME, &ts) == 0) {
      v.real_from = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      v.real_until = v.real_from + (until - now);
    }
  }
  v.root_len = root.size();
  std::memcpy(v.root, root.data(), root.size());
}

// fn(known) under the lock, the root and its settings made sure of as due.
template <class Fn>
auto with_settings_of(std::string_view root, Fn &&fn) {
  Known &k = known();
  const int64_t now = coarse_now();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (!settings_fresh(k, root, now)) {
    refresh_settings(k, root, now);
    note_change();
  }
  if (settings_fresh(k, root, now)) note_fresh(k, root);
  return fn(k);
}

template <class Fn>
auto with_settings(Fn &&fn) {
  std::string fallback;
  return with_settings_of(root_view(&fallback, false), std::forward<Fn>(fn));
}

}  // namespace

namespace nthost {

std::shared_ptr<const Settings> settings() {
  return with_settings([](const Known &k) { return k.settings; });
}

uint64_t settings_generation() {
  std::string fallback;
  const int64_t now = coarse_now();
  const bool holds = view_holds(fresh_view, now);
  if (const FreshView *v = fresh_by_variable(holds)) return v->generation;
  const std::string_view root = root_view(&fallback, holds);
  if (const FreshView *v = fresh_now(root, now)) return v->generation;
  return with_settings_of(root, [](const Known &k) { return k.settings->generation; });
}

int64_t settings_clock_offset() {
  std::string fallback;
  const int64_t now = coarse_now();
  const bool holds = view_holds(fresh_view, now);
  if (const FreshView *v = fresh_by_variable(holds)) return v->clock_offset;
  const std::string_view root = root_view(&fallback, holds);
  if (const FreshView *v = fresh_now(root, now)) return v->clock_offset;
  return with_settings_of(root, [](const Known &k) { return k.settings->clock_offset; });
}

bool settings_clock_offset_at(int64_t real, int64_t *seconds) {
  // Only the remembered slot, trusted as it stands or walked to (the environment of a process
  // that set a variable of a new name is not the starting one, and there every read walks): a
  // search is left to settings_clock_offset().  A root named by the variable is the view's
  // own only when the variable is set; the default root only when it is not.
  const FreshView &v = fresh_view;
  if (!view_holds_real(v, real)) return false;
  const char *value = remembered_root(v.published);
  if (value == nullptr && environ != starting_environment) value = walked_root();
  if (value != nullptr ? !names_root(value, v) : !default_names_root(v)) return false;
  *seconds = v.clock_offset;
  return true;
}

int64_t settings_clock() { return coarse_now(); }

uint64_t reload_count() { return reloads_now(); }

}  // namespace nthost

void nthost::host_root_into(std::string *out) {
  std::string fallback;
  const int64_t now = coarse_now();
  const std::string_view root = root_view(&fallback, view_holds(fresh_view, now));
  out->assign(root);
  // While the thread's view of the settings holds, the root was made sure of within the second.
  if (fresh_now(root, now) != nullptr) return;
  Known &k = known();
  std::lock_guard<std::mutex> lock(k.mutex);
  const bool same_root = k.root == root;
  const int64_t checked = k.root_checked;
  check_root(k, root, now);
  if (!same_root || k.root_checked != checked) note_change();
}

std::string host_root() {
  std::string out;
  nthost::host_root_into(&out);
  return out;
}

uint64_t host_settings_reads() {
  Known &k = known();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.reads;
}

void host_set_settings_clock(int64_t (*now_ns)()) {
  test_clock.store(now_ns);
  host_reload_settings();
}

void host_reload_settings() {
  Known &k = known();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.stale = true;
  k.root_checked = kHostRootNever;
  note_change();
  reloads.fetch_add(1, std::memory_order_release);
}

namespace nthost {

// Every RootTable, so that a fork never leaves one locked in the child, and the child looks
// again at its first call (its parent may change the files while it runs).
struct RootTables {
  std::mutex mutex;
  RootTable *first = nullptr;

  static RootTables &all() {
    static RootTables *t = [] {
      // Made first, as the root's record above: a failed allocation must not leave the fork
      // handlers set once for each try.
      RootTables *made = new RootTables;  // lives for the process, as its tables do
      pthread_atfork([] { all().lock(); }, [] { all().unlock(false); },
                     [] { all().unlock(true); });
      return made;
    }();
    return *t;
  }
  void lock() {
    mutex.lock();
    for (RootTable *r = first; r; r = r->next_) r->mutex_.lock();
  }
  void unlock(bool child) {
    for (RootTable *r = first; r; r = r->next_) {
      if (child) r->stale_ = true;
      r->mutex_.unlock();
    }
    mutex.unlock();
  }
};

RootTable::RootTable(const char *name, size_t limit) : name_(name), limit_(limit) {
  RootTables &all = RootTables::all();
  std::lock_guard<std::mutex> lock(all.mutex);
  next_ = all.first;
  all.first = this;
}

void RootTable::changed() {
  std::lock_guard<std::mutex> lock(mutex_);
  stale_ = true;
}

bool RootTable::due(const std::string &root, int64_t now, uint64_t reloads) const {
  return stale_ || !text_ || root_ != root || reloads_ != reloads || ::due(looked_, now);
}

void RootTable::refresh(const std::string &root, int64_t now, uint64_t reloads) {
  const bool same_root = text_ && root_ == root;
  const std::string file = root + "/" + name_;
  struct stat st {};
  const bool have = stat(file.c_str(), &st) == 0;
  if (!have && errno != ENOENT && errno != ENOTDIR) {
    if (!same_root) {
      text_ = std::make_shared<const std::string>();
      root_.assign(root);
      ++generation_;
    }
    stale_ = true;  // cannot tell now: kept, and looked at again at the next call
    return;
  }
  if (!same_root || stale_ || have != have_ || (have && !same_status(st, st_))) {
    std::string read;
    errno = 0;
    if (have && uint64_t(st.st_size) <= limit_ && !read_text(file, &read, limit_) &&
        errno != ENOENT) {
      if (!same_root) {
        text_ = std::make_shared<const std::string>();
        root_.assign(root);
        ++generation_;
      }
      stale_ = true;
      return;
    }
    auto fresh = std::make_shared<const std::string>(std::move(read));
    root_.reserve(root.size());
    text_ = std::move(fresh);
    root_.assign(root);
    have_ = have;
    st_ = st;
    ++generation_;
  }
  stale_ = false;
  looked_ = now;
  reloads_ = reloads;
}

std::shared_ptr<const std::string> RootTable::text(uint64_t *generation) {
  const std::string root = host_root();
  const int64_t now = coarse_now();
  const uint64_t reloads = reloads_now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (due(root, now, reloads)) refresh(root, now, reloads);
  if (generation) *generation = generation_;
  return text_;
}

}  // namespace nthost

std::string host_setting(std::string_view key, std::string_view dflt) {
  auto s = nthost::settings();
  // The last line naming the key wins, so a test can override an earlier setting by appending.
  for (auto it = s->lines.rbegin(); it != s->lines.rend(); ++it)
    if (it->first == key) return it->second;
  return std::string(dflt);
}

std::vector<std::pair<std::string, std::string>> host_settings(std::string_view prefix) {
  auto s = nthost::settings();
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto &line : s->lines) {
    // A named reference, not a structured binding: clang before 16 cannot capture bindings.
    const std::string &key = line.first;
    if (std::string_view(key).substr(0, prefix.size()) != prefix) continue;
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const auto &kv) { return kv.first == key; });
    if (it != found.end()) it->second.assign(line.second);
    else found.emplace_back(key, line.second);
  }
  return found;
}
