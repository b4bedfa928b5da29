// Programs started and waited for, pipes, events, timers and waits, environment expansion, the
// program search, the command interpreter's translation, and the window-station stand-ins.
#include "host/host_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host/host_signal.h"
#include "host/host_thread.h"
#include "host_io_priv.h"

extern char **environ;

// A started child, owned by the caller until host_close_child. Once `ended` is true the pid has
// been reaped and may belong to another process, so it must not be waited for or signalled again;
// `code` has a meaning only from then on.
struct host_child_s {
  pid_t pid;
  std::mutex lock;
  bool ended = false;
  uint32_t code = 0;
};

// An empty `marker` is what tells an unnamed event from a named one, and it decides whether
// `state` or the file system holds the signal. The reset mode belongs to the handle and is not
// stored on disk.
struct host_event_s {
  bool manual;
  std::string marker;            // named: the file whose presence is the signalled state
  std::atomic<bool> state{false}; // unnamed
};

// No thread fires the timer. `armed` with `due` is a pending expiry, which timer_take turns into
// `signalled` when somebody looks, so every change to the three goes through `lock`.
struct host_timer_s {
  bool manual;
  std::mutex lock;
  bool armed = false;
  bool signalled = false;
  std::chrono::steady_clock::time_point due;
};

namespace {

using Clock = std::chrono::steady_clock;

// Returns false so that a failing function can set the error and leave in one statement.
bool host_proc_run_fail(uint32_t error) {
  host_set_last_error(error);
  return false;
}

// --- Windows command lines ---

// One word of a command line by the run-time library's rules: 2n backslashes before a double
// quote give n and toggle quoting, 2n+1 give n and a literal quote, "" inside quotes gives a
// quote; other backslashes stand for themselves.  *pos moves past the word and its blanks.
bool host_proc_run_next_word(const std::string &line, size_t *pos, std::string *word) {
  size_t i = *pos;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Only the end of the line gives false. An empty quoted word, "", still returns true with an
  // empty `word`, so empty arguments survive the split.
  if (i >= line.size()) {
    *pos = i;
    return false;
  }
  word->clear();
  bool quoted = false;
  while (i < line.size()) {
    char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) break;
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      // For a\\"b c" the run is n = 2: one backslash is added and the quote is left for the next
      // round, where it opens quoting, giving the word a\b c. With n = 1 the quote is added as
      // text and skipped here, so it does not toggle anything.
      if (i < line.size() && line[i] == '"') {
        word->append(n / 2, '\\');
        if (n % 2 == 1) {
          *word += '"';
          ++i;
        }
      } else {
        word->append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // A doubled quote adds one quote and leaves quoting on, so blanks after it still belong to
      // the same word.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        *word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    *word += c;
    ++i;
  }
  *pos = i;
  // The blank that ended the word is not consumed; the next call skips it, and interpreter_rest
  // skips it by itself.
  return true;
}

std::vector<std::string> split_command_line(const std::string &line) {
  std::vector<std::string> words;
  size_t pos = 0;
  std::string w;
  while (host_proc_run_next_word(line, &pos, &w)) words.push_back(w);
  return words;
}

// The colon counts as a separator, so C:tool gives tool. A path that ends in a separator gives an
// empty string.
std::string host_proc_run_leaf_of(const std::string &path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The name is compared by its last part, so any directory will do, while COMSPEC must match the
// whole program text. Both comparisons ignore case.
bool is_interpreter(const std::string &program) {
  const std::string leaf = host_proc_run_leaf_of(program);
  if (strcasecmp(leaf.c_str(), "cmd.exe") == 0 || strcasecmp(leaf.c_str(), "cmd") == 0)
    return true;
  const char *comspec = getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0' && strcasecmp(comspec, program.c_str()) == 0;
}

// Accepts a drive letter, colon and separator, as in C:\x, or two leading separators, as in
// \\server\share. C:x and \x are relative to a current drive or directory and do not count.
bool is_windows_absolute(const std::string &text) {
  if (text.size() >= 3 && isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
      (text[2] == '\\' || text[2] == '/'))
    return true;
  return text.size() >= 2 && (text[0] == '\\' || text[0] == '/') &&
         (text[1] == '\\' || text[1] == '/');
}

// A path that cannot be mapped comes back unchanged, so callers get no error here and find out
// when they look for the file.
std::string linux_of(const std::string &path) {
  std::string host_path;
  if (host_to_linux_path(host_utf16(path).c_str(), &host_path) != 0) return path;
  return host_path;
}

// The root of the current drive, as a Linux path.
std::string drive_root() {
  char16_t cwd[1024];
  uint32_t n = host_get_current_directory(1024, cwd);
  // The third test also covers a current directory without a drive letter, for which there is no
  // drive root to map and "/" is used.
  if (n == 0 || n >= 1024 || n < 2 || cwd[1] != u':') return "/";
  std::u16string root = {cwd[0], u':', u'\\'};
  std::string host_path;
  if (host_to_linux_path(root.c_str(), &host_path) != 0) return "/";
  return host_path;
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The command interpreter's text as a /bin/sh script: "&" between commands runs them in turn,
// "cd \" at the start of a command goes to the current drive's root, and a double-quoted
// absolute Windows path is given as its Linux path.
std::string translate_interpreter(const std::string &text) {
  std::string out;
  bool command_start = true;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Leading blanks are copied first so that "cd" is looked for exactly where a command begins.
    // The flag is cleared before the test, so the `continue` below cannot come back here for the
    // same command.
    if (command_start) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) out += text[i++];
      if (i >= text.size()) break;
      command_start = false;
      if (strncasecmp(text.c_str() + i, "cd", 2) == 0 && i + 2 < text.size() &&
          (text[i + 2] == ' ' || text[i + 2] == '\t')) {
        size_t j = i + 2;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        // Only a lone separator counts as the root: it must be followed by the end, a blank or
        // "&". "cd \dir" therefore falls through and is copied as it stands.
        if (j < text.size() && (text[j] == '\\' || text[j] == '/') &&
            (j + 1 == text.size() || text[j + 1] == ' ' || text[j + 1] == '\t' ||
             text[j + 1] == '&')) {
          out += "cd " + sh_quote(drive_root());
          i = j + 1;
          continue;
        }
      }
      continue;
    }
    if (c == '"') {
      size_t close = text.find('"', i + 1);
      // Without a closing quote there is no path to recognise, so the rest is copied unchanged and
      // the translation ends.
      if (close == std::string::npos) {
        out += text.substr(i);
        break;
      }
      std::string inner = text.substr(i + 1, close - i - 1);
      if (is_windows_absolute(inner))
        out += sh_quote(linux_of(inner));
      else
        out += text.substr(i, close - i + 1);
      i = close + 1;
      continue;
    }
    // "&&" has to be recognised before the single "&", or it would become ";;". Both begin a new
    // command, so a "cd \" after either is translated too.
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += "&&";
        i += 2;
      } else {
        out += ';';
        ++i;
      }
      command_start = true;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The text after the word that follows the program ("/c"), from the raw command line.
bool interpreter_rest(const std::string &line, std::string *rest) {
  // Works on the raw line because splitting into words would drop the quotes that
  // translate_interpreter needs: cmd /c "C:\a b\x" leaves "C:\a b\x" with its quotes. If the
  // second word is not the switch, the result is false and `rest` is untouched.
  size_t pos = 0;
  std::string w;
  if (!host_proc_run_next_word(line, &pos, &w)) return false;
  if (!host_proc_run_next_word(line, &pos, &w) || strcasecmp(w.c_str(), "/c") != 0) return false;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  *rest = line.substr(pos);
  return true;
}

// The entries of a list separated by `separator`, empty ones included.
std::vector<std::string> split_list(const std::string &list, char separator) {
  // "a::b" gives "a", "" and "b", and an empty list gives one empty entry. In PATH an empty entry
  // means the current directory, so dropping them here would change the search.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    if (end == list.size()) return out;
    start = end + 1;
  }
}

// A program's Linux path: a Windows path through the drive map, a bare name along PATH.
bool find_program(const std::string &program, std::string *host_path) {
  // No error is set in this function; create_process does that. A name with a separator or colon
  // is not looked up along PATH, and one that starts with "/" is taken as a Linux path already.
  if (program.empty()) return false;
  if (program.find_first_of("\\/:") != std::string::npos) {
    std::string p = program[0] == '/' ? program : linux_of(program);
    if (access(p.c_str(), X_OK) != 0) return false;
    *host_path = p;
    return true;
  }
  const char *path = getenv("PATH");
  for (const std::string &dir : split_list(path ? path : "/usr/bin:/bin", ':')) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    // Directories usually pass the X_OK test as well, so the regular-file check keeps a directory
    // of the same name from hiding a program later in PATH.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *host_path = candidate;
      return true;
    }
  }
  return false;
}

// The user of a token, for a child that runs as that user.
bool token_user(host_token_t token, uid_t *uid) {
  uint32_t size = 0;
  // This call is made only to learn the size, so its result is ignored; the second one fills the
  // buffer. The sid is read while `buf` is alive, and only the uid leaves this function.
  host_get_token_information(token, NT_TOKEN_USER_CLASS, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  if (!host_get_token_information(token, NT_TOKEN_USER_CLASS, buf.data(), size, &size))
    return false;
  auto *user = reinterpret_cast<nt_token_user_t *>(buf.data());
  return host_sid_to_uid(user->user.sid, uid);
}

// Process-wide counters and the details of the latest child start, all guarded by `lock` and read
// together through host_window_records.
struct WindowState {
  std::mutex lock;
  int stations_created = 0;
  int desktops_created = 0;
  int hooks_installed = 0;
  int hooks_active = 0;
  std::string last_child_desktop;
  uint32_t last_child_flags = 0;
  uint16_t last_child_show = 0;
};

// The object is built once, on first use, and its destructor never runs, so a call made while the
// process exits still finds a usable lock.
WindowState &window_state() {
  alignas(WindowState) static unsigned char storage[sizeof(WindowState)];
  static WindowState *w = new (storage) WindowState;
  return *w;
}

// Everything that allocates or can be refused early is done before the fork, because the child may
// only make async-signal-safe calls. On success the caller owns the handle and must pass it to
// host_close_child. A given `argv` takes precedence over `command_line`, and `application`, when
// not empty, over the first word.
host_child_t create_process(const char *application, const char *command_line,
                            char *const *argv, host_token_t token, bool inherit,
                            uint32_t flags, const host_startup_info_t *startup, uint32_t *pid) {
  std::vector<std::string> words;
  std::string program = application ? application : "";
  if (argv != nullptr) {
    for (char *const *a = argv; *a; ++a) words.emplace_back(*a);
  } else {
    words = split_command_line(command_line ? command_line : "");
  }
  if (program.empty() && !words.empty()) program = words[0];
  if (program.empty()) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  std::string exe;
  // Only an interpreter called with "/c" is replaced by /bin/sh. Without that switch `exe` stays
  // empty and the program is searched for like any other.
  if (is_interpreter(program)) {
    std::string rest;
    bool have = false;
    if (argv == nullptr) {
      have = interpreter_rest(command_line ? command_line : "", &rest);
    } else if (words.size() >= 2 && strcasecmp(words[1].c_str(), "/c") == 0) {
      // The words are joined with single blanks and no quotes are added: {"cmd", "/c", "echo",
      // "hi"} gives "echo hi".
      for (size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? " " : "") + words[i];
      have = true;
    }
    if (have) {
      exe = "/bin/sh";
      words = {"sh", "-c", translate_interpreter(rest)};
    }
  }
  if (exe.empty() && !find_program(program, &exe)) {
    host_set_last_error(NT_ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

  bool switch_user = false;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  std::vector<gid_t> groups;
  if (token != nullptr) {
    if (!token_user(token, &uid)) return nullptr;
    // A token for the user already in effect needs no switch and so no privilege. For another user
    // the process must be root, which is checked here so that the caller gets a clear error
    // instead of a failed child.
    if (uid != geteuid()) {
      if (geteuid() != 0) {
        host_set_last_error(NT_ERROR_PRIVILEGE_NOT_HELD);
        return nullptr;
      }
      switch_user = true;
      host_user_groups(uid, &groups);
      // The first group becomes the child's group id; with no groups found, the number of the user
      // id is used for it.
      gid = groups.empty() ? gid_t(uid) : groups[0];
    }
  }

  // These pointers lead into the strings of `words`, which must not be changed or resized from
  // here until execve. The null entry ends the list, as execve requires.
  std::vector<char *> args;
  for (auto &w : words) args.push_back(w.data());
  args.push_back(nullptr);
  int fds[3] = {0, 1, 2};
  if (startup != nullptr && (startup->flags & HOST_STARTF_USESTDHANDLES)) {
    fds[0] = startup->std_input;
    fds[1] = startup->std_output;
    fds[2] = startup->std_error;
  }
  {
    // Recorded before the start is attempted, so a start that fails later still shows here. 0xFFFF
    // marks that no show value was given.
    WindowState &w = window_state();
    std::lock_guard<std::mutex> hold(w.lock);
    w.last_child_desktop = startup && startup->desktop ? startup->desktop : "";
    w.last_child_flags = flags;
    w.last_child_show = startup && (startup->flags & HOST_STARTF_USESHOWWINDOW)
                            ? startup->show_window
                            : uint16_t(0xFFFF);
  }

  // The child reports a failed exec through a pipe that closes on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Allocated before the fork so that running out of memory leaves no started child without a
  // handle.
  auto *child = new (std::nothrow) host_child_s;
  if (child == nullptr) {
    close(report[0]);
    close(report[1]);
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only async-signal-safe calls run between fork and exec.
  pid_t p = fork();
  if (p == 0) {
    int moved[3];
    // All three are first copied to descriptors from 10 up, so that filling 0 to 2 cannot
    // overwrite a source still needed. With output = 2 and error = 1, direct dup2 calls would send
    // both to the old 2. The copies close on exec, while dup2 leaves 0 to 2 open for the program.
    // A negative or unusable descriptor gives -1, and that stream is closed.
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD_CLOEXEC, 10) : -1;
    for (int i = 0; i < 3; ++i) {
      if (moved[i] >= 0)
        dup2(moved[i], i);
      else
        close(i);
    }
    if (!inherit) {
      // The report pipe must survive this loop, since a failed user switch or exec is still to be
      // written to it; it closes by itself on exec.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != report[1]) close(fd);
    }
    if (switch_user) {
      // The order matters: once setuid has given up root, the groups could no longer be changed.
      // Any failure ends the child, so the program never runs with the caller's identity in place
      // of the requested one.
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
      }
    }
    host_sigpipe_child_default();
    execve(exe.c_str(), args.data(), environ);
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // The parent's own write end has to go before the read below, otherwise the read would never see
  // the end of the pipe after a successful exec.
  close(report[1]);
  if (p < 0) {
    close(report[0]);
    delete child;
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // The read blocks until the child has either started the program, which closes the pipe and
  // gives 0 bytes, or sent its errno, which gives a whole int. In the second case the child is
  // exiting, and waitpid collects it so that no zombie stays.
  if (n == ssize_t(sizeof e)) {
    waitpid(p, nullptr, 0);
    delete child;
    host_set_last_error(e == EPERM || e == EACCES ? NT_ERROR_ACCESS_DENIED
                                                  : NT_ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  child->pid = p;
  if (pid) *pid = uint32_t(p);
  return child;
}

// Asks without blocking and remembers the answer, because waitpid can collect a child only once.
// The lock keeps two threads from both asking, where the loser would get ECHILD and overwrite the
// real code with 0.
bool child_ended(host_child_t child) {
  std::lock_guard<std::mutex> hold(child->lock);
  if (child->ended) return true;
  int status = 0;
  pid_t r = waitpid(child->pid, &status, WNOHANG);
  if (r == child->pid) {
    child->ended = true;
    // A child killed by a signal gets 128 plus the signal number, as shells report it, so SIGKILL
    // (9) gives 137.
    child->code = WIFEXITED(status) ? uint32_t(WEXITSTATUS(status))
                                    : uint32_t(128 + WTERMSIG(status));
    return true;
  }
  if (r < 0 && errno == ECHILD) {  // reaped by someone else: its code is lost
    child->ended = true;
    child->code = 0;
    return true;
  }
  return false;
}

std::string event_dir() { return host_root() + "/events"; }

// Both prefixes are dropped, so Global\x, Local\x and x name the same event. Other bytes than
// letters, digits and . _ - become % and two hex digits: a/b gives a%2Fb, which keeps separators
// out of the file name. "%" is encoded too, so an encoded name cannot be confused with a literal
// one.
std::string event_file(const char *name) {
  std::string n = name;
  if (n.rfind("Global\\", 0) == 0) n = n.substr(7);
  else if (n.rfind("Local\\", 0) == 0) n = n.substr(6);
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : n) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return event_dir() + "/" + out;
}

// A named event is a file (who may open it) and a marker beside it (its signalled state);
// taking the marker away with unlink is atomic, so one waiter alone sees an auto-reset event.
bool event_take(host_event_t e) {
  if (e->marker.empty()) {
    if (e->manual) return e->state.load();
    bool expected = true;
    // Of several threads that wait on one unnamed auto-reset event, the exchange from true to
    // false succeeds for just one; a plain read and store could release two.
    return e->state.compare_exchange_strong(expected, false);
  }
  if (e->manual) return access(e->marker.c_str(), F_OK) == 0;
  return unlink(e->marker.c_str()) == 0;
}

// Turns a passed due time into a signal and then tests it, under one lock. Expiry disarms the
// timer, so it fires once per host_set_waitable_timer. An auto-reset timer loses its signal to the
// first successful test, a manual one keeps it until it is set again.
bool timer_take(host_timer_t t) {
  std::lock_guard<std::mutex> hold(t->lock);
  if (t->armed && Clock::now() >= t->due) {
    t->armed = false;
    t->signalled = true;
  }
  if (!t->signalled) return false;
  if (!t->manual) t->signalled = false;
  return true;
}

}  // namespace

// --- Pipes ---

bool host_create_pipe(int *read_end, int *write_end, bool inheritable) {
  int fds[2];
  // The flag is set as part of the creation, so a fork in another thread cannot slip in before a
  // separate fcntl and pass the ends on.
  if (pipe2(fds, inheritable ? 0 : O_CLOEXEC) != 0)
    return host_proc_run_fail(NT_ERROR_TOO_MANY_OPEN_FILES);
  *read_end = fds[0];
  *write_end = fds[1];
  return true;
}

bool host_set_handle_inheritable(int fd, bool inheritable) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  flags = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  if (fcntl(fd, F_SETFD, flags) != 0) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  return true;
}

// Succeeds with 0 when the pipe is empty but still has a writer, and fails with a broken pipe when
// it is empty and closed.
bool host_peek_pipe(int fd, uint32_t *available) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  if (n == 0) {
    // No bytes: tell an open write end from a closed one without consuming anything.
    fd_set set;
    FD_ZERO(&set);
    // FD_SET is undefined for descriptors of FD_SETSIZE and above, so for those an empty pipe is
    // simply reported as 0 bytes.
    if (fd < FD_SETSIZE) {
      FD_SET(fd, &set);
      struct timeval zero = {0, 0};
      if (select(fd + 1, &set, nullptr, nullptr, &zero) > 0) {
        // Readable with no bytes means end of file. The count is asked for again because data may
        // have come in since the first look; then `n` holds the new count and is returned.
        if (ioctl(fd, FIONREAD, &n) == 0 && n == 0) return host_proc_run_fail(NT_ERROR_BROKEN_PIPE);
      }
    }
  }
  *available = uint32_t(n);
  return true;
}

// Blocks until something arrives and may return fewer bytes than asked for. End of file is a
// broken-pipe failure with *done set to 0, but a read of size 0 is a success, as it says nothing
// about the writer.
bool host_read_pipe(int fd, void *buffer, uint32_t size, uint32_t *done) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  *done = uint32_t(n);
  if (n == 0 && size > 0) return host_proc_run_fail(NT_ERROR_BROKEN_PIPE);
  return true;
}

bool host_close_fd(int fd) {
  if (fd < 0 || close(fd) != 0) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  return true;
}

// --- Processes ---

host_child_t host_create_process(const char *application, const char *command_line,
                                 char *const *argv, host_token_t token, bool inherit_handles,
                                 uint32_t creation_flags, const host_startup_info_t *startup,
                                 uint32_t *pid) {
  return host_no_throw(host_child_t(nullptr), [&] {
    return create_process(application, command_line, argv, token, inherit_handles,
                          creation_flags, startup, pid);
  });
}

// The status is collected here if nobody has done so yet. A running child is a success too, with
// HOST_STILL_ACTIVE as its code.
bool host_get_exit_code_process(host_child_t child, uint32_t *code) {
  if (child == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  *code = child_ended(child) ? child->code : uint32_t(HOST_STILL_ACTIVE);
  return true;
}

bool host_terminate_child(host_child_t child, uint32_t /*code*/) {
  if (child == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  // This check comes first because an ended child has been reaped and its pid may be in use by
  // another process, which the kill would hit.
  if (child_ended(child)) return host_proc_run_fail(NT_ERROR_ACCESS_DENIED);
  // The caller's code is not used: the child is collected later by child_ended, which gives 137
  // for this signal.
  kill(child->pid, SIGKILL);
  return true;
}

// Closing does not stop a running child. No other thread may be using the handle, as it is deleted
// here.
bool host_close_child(host_child_t child) {
  if (child == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  if (!child_ended(child)) {
    // Reap it when it ends so that it leaves no zombie behind.
    pid_t p = child->pid;
    // The thread gets a copy of the pid, not the handle, which is deleted while the thread may
    // still be waiting.
    std::thread([p] { waitpid(p, nullptr, 0); }).detach();
  }
  delete child;
  return true;
}

bool host_check_process_access(uint32_t pid, uint32_t /*access*/) {
  // kill treats 0 and negative ids as process groups. These bounds keep the value positive as a
  // pid_t, which host_terminate_process_id relies on.
  if (pid == 0 || pid > INT32_MAX) return host_proc_run_fail(NT_ERROR_INVALID_PARAMETER);
  struct stat st;
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
    return host_proc_run_fail(NT_ERROR_INVALID_PARAMETER);
  // Root may reach any process, others only those whose /proc entry they own.
  if (geteuid() != 0 && st.st_uid != geteuid()) return host_proc_run_fail(NT_ERROR_ACCESS_DENIED);
  return true;
}

bool host_terminate_process_id(uint32_t pid, uint32_t /*code*/) {
  if (!host_check_process_access(pid, HOST_PROCESS_TERMINATE)) return false;
  if (kill(pid_t(pid), SIGKILL) != 0)
    return host_proc_run_fail(errno == EPERM ? NT_ERROR_ACCESS_DENIED : NT_ERROR_INVALID_PARAMETER);
  return true;
}

// --- Events and timers ---

host_event_t host_create_event(bool manual_reset, bool initial_state, const char *name,
                               bool owner_only) {
  return host_no_throw(host_event_t(nullptr), [&]() -> host_event_t {
    // An empty name counts as none, so the event stays private to the process.
    if (name != nullptr && *name == '\0') name = nullptr;
    auto *e = new (std::nothrow) host_event_s;
    if (e == nullptr) {
      host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    e->manual = manual_reset;
    uint32_t last = NT_ERROR_SUCCESS;
    if (name == nullptr) {
      e->state = initial_state;
    } else {
      std::string file = event_file(name);
      mkdir(event_dir().c_str(), 01777);
      // The umask can take bits away from the mode given to mkdir, so it is set again; fchmod
      // below does the same for the event file.
      chmod(event_dir().c_str(), 01777);
      // O_EXCL decides in one step who creates the event when several processes try at once; the
      // others get EEXIST and join the existing one.
      int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
      if (fd >= 0) {
        fchmod(fd, owner_only ? 0600 : 0666);
        close(fd);
        // A marker left over under this name would make the new event start out signalled.
        unlink((file + ".set").c_str());
      } else if (errno == EEXIST) {
        // Opening for reading and writing is the permission test: an owner-only file refuses other
        // ordinary users here.
        fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
          delete e;
          host_set_last_error(NT_ERROR_ACCESS_DENIED);
          return nullptr;
        }
        close(fd);
        last = NT_ERROR_ALREADY_EXISTS;
      } else {
        delete e;
        host_set_last_error(NT_ERROR_INVALID_NAME);
        return nullptr;
      }
      e->marker = file + ".set";
      // Only the creator applies the initial state, so joining an event does not signal it for
      // everyone else.
      if (initial_state && last == NT_ERROR_SUCCESS) host_set_event(e);
    }
    // Set on success too: a joined event is a valid handle with NT_ERROR_ALREADY_EXISTS, and that
    // is how a caller can tell it from a new one.
    host_set_last_error(last);
    return e;
  });
}

// Never creates the event. The open only tests that the file exists and may be used; the handle
// keeps the marker's path, not a descriptor.
host_event_t host_open_event(uint32_t /*access*/, const char *name) {
  return host_no_throw(host_event_t(nullptr), [&]() -> host_event_t {
    if (name == nullptr || *name == '\0') {
      host_set_last_error(NT_ERROR_INVALID_NAME);
      return nullptr;
    }
    std::string file = event_file(name);
    // The open only tests that the event exists and may be used, and never creates it. The handle
    // keeps the marker's path, not a descriptor.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      host_set_last_error(errno == ENOENT ? NT_ERROR_FILE_NOT_FOUND : NT_ERROR_ACCESS_DENIED);
      return nullptr;
    }
    close(fd);
    auto *e = new (std::nothrow) host_event_s;
    if (e == nullptr) {
      host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    e->manual = false;
    e->marker = file + ".set";
    return e;
  });
}

bool host_set_event(host_event_t event) {
  if (event == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  if (event->marker.empty()) {
    event->state = true;
    return true;
  }
  // Without O_EXCL, setting an event that is already set succeeds and changes nothing, so several
  // sets before a wait count as one.
  int fd = open(event->marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return host_proc_run_fail(NT_ERROR_ACCESS_DENIED);
  close(fd);
  return true;
}

bool host_reset_event(host_event_t event) {
  if (event == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  if (event->marker.empty())
    event->state = false;
  else
    unlink(event->marker.c_str());
  return true;
}

// Frees the handle only. The file and marker of a named event stay on disk, so its signalled state
// outlives the handle.
bool host_close_event(host_event_t event) {
  if (event == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  delete event;
  return true;
}

host_timer_t host_create_waitable_timer(bool manual_reset) {
  auto *t = new (std::nothrow) host_timer_s;
  if (t == nullptr) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->manual = manual_reset;
  return t;
}

// Setting again replaces the earlier due time and drops a signal not yet taken. With 0 ms the next
// test finds the timer expired.
bool host_set_waitable_timer(host_timer_t timer, uint32_t due_ms) {
  if (timer == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> hold(timer->lock);
  timer->armed = true;
  timer->signalled = false;
  timer->due = Clock::now() + std::chrono::milliseconds(due_ms);
  return true;
}

// Stops a pending expiry but leaves a signal that was already raised.
bool host_cancel_waitable_timer(host_timer_t timer) {
  if (timer == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> hold(timer->lock);
  timer->armed = false;
  return true;
}

bool host_close_timer(host_timer_t timer) {
  if (timer == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  delete timer;
  return true;
}

// --- Waits ---

uint32_t host_wait_for_multiple(uint32_t count, const host_waitable_t *objects,
                                uint32_t timeout_ms) {
  // Checked for all objects before the loop, so that a null handle cannot make the call fail after
  // the signal of an earlier object was consumed.
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i].object == nullptr) {
      host_set_last_error(NT_ERROR_INVALID_HANDLE);
      return HOST_WAIT_FAILED;
    }
  }
  const auto start = Clock::now();
  // Polled: a child's end, a marker file and a due time have no descriptor to wait on in
  // common, and a 2-millisecond step keeps ticks and output prompt.
  for (;;) {
    for (uint32_t i = 0; i < count; ++i) {
      bool hit = false;
      switch (objects[i].kind) {
        case HOST_WAIT_CHILD:
          hit = child_ended(static_cast<host_child_t>(objects[i].object));
          break;
        case HOST_WAIT_EVENT:
          hit = event_take(static_cast<host_event_t>(objects[i].object));
          break;
        case HOST_WAIT_TIMER:
          hit = timer_take(static_cast<host_timer_t>(objects[i].object));
          break;
        default:
          host_set_last_error(NT_ERROR_INVALID_HANDLE);
          return HOST_WAIT_FAILED;
      }
      // Lower indexes win. Objects after the hit are not tested in this round and so keep their
      // signals.
      if (hit) return HOST_WAIT_OBJECT_0 + i;
    }
    // Tested after a full round, so a timeout of 0 still checks each object once. With
    // HOST_INFINITE only a hit or an unknown kind ends the loop.
    if (timeout_ms != HOST_INFINITE &&
        Clock::now() - start >= std::chrono::milliseconds(timeout_ms))
      return NT_WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// --- Environment and program search ---

uint32_t host_expand_environment_strings(const char *text, char *out, uint32_t size) {
  std::string result;
  for (size_t i = 0; text[i] != '\0';) {
    if (text[i] == '%') {
      const char *close = strchr(text + i + 1, '%');
      if (close != nullptr && close > text + i + 1) {
        std::string name(text + i + 1, close);
        const char *value = getenv(name.c_str());
        // The exact name is tried first, so the scan that ignores case matters only when no
        // variable is spelled that way.
        if (value == nullptr) {
          // Windows names are not case-sensitive.
          for (char **e = environ; e && *e; ++e) {
            const char *eq = strchr(*e, '=');
            if (eq && size_t(eq - *e) == name.size() &&
                strncasecmp(*e, name.c_str(), name.size()) == 0) {
              value = eq + 1;
              break;
            }
          }
        }
        if (value != nullptr) {
          result += value;
          i = size_t(close - text) + 1;
          continue;
        }
      }
    }
    // For an unknown name only the first "%" is copied, so its closing "%" can open the next one:
    // with NOPE unset, %NOPE%HOME% gives %NOPE followed by the value of HOME. "%%" has no name and
    // stays as it is.
    result += text[i++];
  }
  // The size counts the terminating null and is returned whether or not the text fitted; `out` is
  // written only if all of it fits. With A = 12, "%A%x" gives 12x and returns 4.
  const uint32_t need = uint32_t(result.size() + 1);
  if (need <= size) memcpy(out, result.c_str(), need);
  return need;
}

// On success returns the length without the null, when `out` is too small the size with it, and 0
// when nothing is found. A 10-character result returns 10 for a size of 11, but 11 for a size of
// 10, so a result above `size` means to try again.
uint32_t host_search_path(const char *path, const char *name, const char *extension,
                          uint32_t size, char *out) {
  std::string n = name;
  const std::string leaf = host_proc_run_leaf_of(n);
  // Only the last part is searched for a dot, so C:\v1.2\tool still gets the extension.
  if (extension != nullptr && leaf.find('.') == std::string::npos) n += extension;
  std::vector<std::string> candidates;
  if (n.find_first_of("\\/:") != std::string::npos) {
    candidates.push_back(n[0] == '/' ? n : linux_of(n));
  } else if (path == nullptr) {
    // The process's PATH is a Linux list, split at ":" with empty entries as the current
    // directory. A list from the caller is split at ";" since its Windows paths contain colons,
    // and empty entries are skipped.
    for (const std::string &dir : split_list(getenv("PATH") ? getenv("PATH") : "", ':'))
      candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + n);
  } else {
    for (const std::string &dir : split_list(path, ';'))
      if (!dir.empty()) candidates.push_back(linux_of(dir + "\\" + n));
  }
  for (const std::string &c : candidates) {
    struct stat st;
    if (stat(c.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::string found = c;
    if (found[0] == '/') {
      char real[4096];
      // Links are resolved before the path is turned back into a Windows one, so the result can
      // name another file than the candidate. A relative candidate is returned without conversion.
      if (realpath(found.c_str(), real) != nullptr) found = real;
      found = host_utf8(host_from_linux_path(found));
    }
    // Too small a buffer gives the size with the null, success the length without it. A
    // 10-character result returns 11 for a size of 10 and 10 for a size of 11, so a result above
    // `size` means that nothing was written.
    if (found.size() + 1 > size) return uint32_t(found.size() + 1);
    memcpy(out, found.c_str(), found.size() + 1);
    return uint32_t(found.size());
  }
  host_set_last_error(NT_ERROR_FILE_NOT_FOUND);
  return 0;
}

// --- Window stations, desktops and hooks ---

struct host_winobj_s {
  bool station;
  std::string name;
};
struct host_hook_s {
  int id;
  host_hook_proc_t proc;
};

namespace {

host_winobj_s g_winsta0{true, "WinSta0"};
host_winobj_s g_default_desktop{false, "Default"};
// Points to a station without owning it, which is why host_close_window_station refuses the
// current one.
host_winobj_t g_process_station = &g_winsta0;
// Null stands for the default desktop, so a new thread needs no setup.
thread_local host_winobj_t t_thread_desktop = nullptr;

}  // namespace

host_winobj_t host_create_window_station(const char *name, uint32_t /*access*/) {
  WindowState &w = window_state();
  std::lock_guard<std::mutex> hold(w.lock);
  int n = ++w.stations_created;
  std::string given = name ? name : "";
  if (given.empty()) {
    char buf[64];
    // The process id and the running count make the name unique: the first station of process 4660
    // is Service-0x0-1234-1$.
    snprintf(buf, sizeof buf, "Service-0x0-%x-%d$", unsigned(getpid()), n);
    given = buf;
  }
  auto *s = new (std::nothrow) host_winobj_s{true, given};
  if (s == nullptr) host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
  return s;
}

host_winobj_t host_get_process_window_station() { return g_process_station; }

bool host_set_process_window_station(host_winobj_t station) {
  if (station == nullptr || !station->station) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  g_process_station = station;
  return true;
}

bool host_close_window_station(host_winobj_t station) {
  if (station == nullptr || !station->station) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  // The built-in station is a static object and must not be deleted, so closing it succeeds
  // without effect.
  if (station == &g_winsta0) return true;
  if (g_process_station == station) return host_proc_run_fail(NT_ERROR_BUSY);
  delete station;
  return true;
}

host_winobj_t host_create_desktop(const char *name, uint32_t /*access*/) {
  if (name == nullptr || *name == '\0') {
    host_set_last_error(NT_ERROR_INVALID_NAME);
    return nullptr;
  }
  WindowState &w = window_state();
  std::lock_guard<std::mutex> hold(w.lock);
  ++w.desktops_created;
  auto *d = new (std::nothrow) host_winobj_s{false, name};
  if (d == nullptr) host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
  return d;
}

host_winobj_t host_get_thread_desktop() {
  return t_thread_desktop ? t_thread_desktop : &g_default_desktop;
}

// Keeps only the pointer, for the calling thread alone, so the desktop must stay alive as long as
// the thread uses it.
bool host_set_thread_desktop(host_winobj_t desktop) {
  if (desktop == nullptr || desktop->station) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  t_thread_desktop = desktop;
  return true;
}

bool host_get_user_object_name(host_winobj_t object, char *out, uint32_t size) {
  if (object == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  if (object->name.size() + 1 > size) return host_proc_run_fail(NT_ERROR_INSUFFICIENT_BUFFER);
  memcpy(out, object->name.c_str(), object->name.size() + 1);
  return true;
}

host_hook_t host_set_windows_hook(int id, host_hook_proc_t proc) {
  if (proc == nullptr) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *h = new (std::nothrow) host_hook_s{id, proc};
  if (h == nullptr) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  WindowState &w = window_state();
  std::lock_guard<std::mutex> hold(w.lock);
  // Counted only after the allocation has worked. The installed count never goes down, while the
  // active one drops in host_unhook_windows_hook.
  ++w.hooks_installed;
  ++w.hooks_active;
  return h;
}

bool host_unhook_windows_hook(host_hook_t hook) {
  if (hook == nullptr) return host_proc_run_fail(NT_ERROR_INVALID_HANDLE);
  delete hook;
  WindowState &w = window_state();
  std::lock_guard<std::mutex> hold(w.lock);
  --w.hooks_active;
  return true;
}

// Copies all values under one lock, so the record shows a single moment and can be read afterwards
// without locking.
host_window_record_t host_window_records() {
  WindowState &w = window_state();
  std::lock_guard<std::mutex> hold(w.lock);
  host_window_record_t r;
  r.stations_created = w.stations_created;
  r.desktops_created = w.desktops_created;
  r.hooks_installed = w.hooks_installed;
  r.hooks_active = w.hooks_active;
  r.last_child_desktop = w.last_child_desktop;
  r.last_child_flags = w.last_child_flags;
  r.last_child_show = w.last_child_show;
  return r;
}
