// Shell commands without a window, the shell's path, the socket pair, descriptor closing and
// the edit loop.
#include "ks/sysutl_shell.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/host_run.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "ks/imsg_prompt.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks/sysutl_run.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "sysutl_msgs.h"

namespace {

using namespace ks;

// Finds the command interpreter once and runs commands through it hidden, makes connected socket
// pairs, and loops a user through editing a file and applying it. The shell lookup is kept in
// g_shell, which run_no_window reads through sysutl_get_shell_info before it builds a command
// line. The edit loop does not use that cached shell: it formats its own command and hands it to
// sysutl_system_redirect. Editing a message list is layered on the same loop, with a temporary
// file that exists just for that call.
constexpr size_t kSysutlShellPathSize = 1024;

const imsg_msg_table_t *sysutl_shell_table() { return _sysutl_ks_msg_table_adr(); }

// Cached result of the shell lookup. An empty path means the lookup has not run yet; result keeps
// its outcome, 0 or nonzero, for later callers.
struct ShellInfo {
  char path[kSysutlShellPathSize] = "";
  char leaf[256] = "";
  int result = 0;
};
ShellInfo g_shell;
const char *g_editor = nullptr;  // the last editor command the edit loop chose

// Fills g_shell, trying COMSPEC first unless told to ignore it, then the system directory. It
// expects path to be empty on entry, since a non-empty path after the COMSPEC step is taken as the
// answer.
void compute_shell(int ignore_comspec) {
  int result = 0;
  if (!ignore_comspec) {
    const char *comspec = getenv("COMSPEC");
    if (comspec != nullptr) {
      if (strutl_cpy_buf(g_shell.path, comspec, sizeof g_shell.path) != 0) {
        // Emptying the path after a failed copy is what lets the code below go on to the defaults.
        g_shell.path[0] = '\0';
        result = 1;
      } else {
        result = fileutl_strip_leaf(g_shell.path, 0, nullptr, sizeof g_shell.leaf,
                                    g_shell.leaf);
      }
    }
    if (g_shell.path[0] != '\0') {
      g_shell.result = result;
      return;
    }
  }
  const bool nt = (nt_osinfo() & NT_OS_ANY_NT) != 0;
  const char *leaf = nt ? "cmd.exe" : "command.com";
  strutl_cpy_buf(g_shell.leaf, leaf, sizeof g_shell.leaf);
  const char *root = getenv(nt ? "SYSTEMROOT" : "WINDIR");
  if (root == nullptr ||
      (nt ? strutl_concat(g_shell.path, sizeof g_shell.path, 4, root, "\\system32", "\\", leaf)
          : strutl_concat(g_shell.path, sizeof g_shell.path, 3, root, "\\", leaf)) != 0)
    result = 1;
  // After a failure the bare leaf, such as cmd.exe, becomes the path. That keeps path non-empty,
  // so the lookup is not repeated, while result still reports the failure.
  if (result != 0) strutl_cpy_buf(g_shell.path, leaf, sizeof g_shell.path);
  g_shell.result = result;
}

// Returns the child's exit code when waiting, 0 once the child is created when not waiting, and -1
// on failure.
int run_no_window(const char *command, bool wait) {
  const char *shell = nullptr;
  if (sysutl_get_shell_info(&shell, nullptr, nullptr, 1) != 0) return -1;
  std::string line = std::string("/c ") + command;
  // The limit covers "/c " plus the command: 32764 characters make 32767 and pass, 32765 make
  // 32768 and fail with E2BIG.
  if (line.size() >= 32768) {
    errno = E2BIG;
    return -1;
  }
  std::string full = std::string("\"") + shell + "\" " + line;
  host_startup_info_t si = {};
  // The show_window value counts only when this flag is set.
  si.flags = HOST_STARTF_USESHOWWINDOW;
  si.show_window = HOST_SW_HIDE;
  si.std_input = si.std_output = si.std_error = -1;
  host_child_t child =
      host_create_process(shell, full.c_str(), nullptr, nullptr, true, HOST_CREATE_NO_WINDOW,
                          &si, nullptr);
  if (child == nullptr) {
    errno = host_dosmaperr(host_get_last_error());
    return -1;
  }
  int result = 0;
  if (wait) {
    host_waitable_t w = {HOST_WAIT_CHILD, child};
    uint32_t code = 0;
    if (host_wait_for_multiple(1, &w, HOST_INFINITE) == HOST_WAIT_FAILED ||
        !host_get_exit_code_process(child, &code)) {
      errno = host_dosmaperr(host_get_last_error());
      result = -1;
    } else {
      result = int(code);
    }
  }
  host_close_child(child);
  return result;
}

// Shared failure exit of sysutl_pipe: reports the error, closes whichever sockets are open and
// returns 1, so a caller can return its result directly. A descriptor of -1 marks a socket not yet
// made.
int pipe_fail(int index, int *a, int *b) {
  // Saved first, because printing or closing may change errno.
  const int e = errno;
  imsg_print(IMSG_KIND_ERROR, sysutl_shell_table(), index, imsg_strerror(e));
  if (*a >= 0) close(*a);
  if (*b >= 0) close(*b);
  *a = *b = -1;
  return 1;
}

}  // namespace

extern "C" {

int sysutl_system_no_window(const char *command) { return run_no_window(command, true); }

int sysutl_invoke_no_window_no_wait(const char *command) { return run_no_window(command, false); }

// Any output pointer may be null. The strings belong to g_shell and must not be freed.
// ignore_comspec matters just for the call that fills the cache; later calls get the stored
// answer.
int sysutl_get_shell_info(const char **path, const char **leaf, const char **option,
                          int ignore_comspec) {
  if (g_shell.path[0] == '\0') compute_shell(ignore_comspec);
  if (path) *path = g_shell.path;
  if (leaf) *leaf = g_shell.leaf;
  if (option) *option = "/c";
  return g_shell.result;
}

// Builds the pair by connecting a socket to a loopback listener of its own. On success ends[0] is
// the accepted side and ends[1] the connecting side; on failure ends is left untouched.
int sysutl_pipe(int inherited_end, int ends[2]) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int family = AF_INET;
  if (listener < 0) {
    // Without IPv4 sockets the pair is made over IPv6, and family then selects the matching
    // address size.
    listener = socket(AF_INET6, SOCK_STREAM, 0);
    family = AF_INET6;
  }
  int other = -1;
  if (listener < 0) return pipe_fail(SYSUTL_MSG_PIPE_SOCKET, &listener, &other);
  struct sockaddr_storage address;
  sysutl_sockaddr_loopback_init(family, reinterpret_cast<struct sockaddr *>(&address));
  socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(listener, reinterpret_cast<struct sockaddr *>(&address), length) != 0)
    return pipe_fail(SYSUTL_MSG_PIPE_BIND, &listener, &other);
  length = 28;
  // Reads back the address the listener really got, port included, because connect needs it.
  if (getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
    return pipe_fail(SYSUTL_MSG_PIPE_GETSOCKNAME, &listener, &other);
  if (listen(listener, 5) != 0) return pipe_fail(SYSUTL_MSG_PIPE_LISTEN, &listener, &other);
  other = socket(family, SOCK_STREAM, 0);
  // One thread both connects and accepts, so connect must not block; EINPROGRESS is therefore
  // success here, and accept below completes the connection.
  if (other < 0 || sysutl_set_socket_nonblocking(other, 1) != 0)
    return pipe_fail(SYSUTL_MSG_PIPE_SOCKET, &listener, &other);
  if (connect(other, reinterpret_cast<struct sockaddr *>(&address), length) != 0 &&
      errno != EINPROGRESS)
    return pipe_fail(SYSUTL_MSG_PIPE_CONNECT, &listener, &other);
  int accepted = accept(listener, nullptr, nullptr);
  if (accepted < 0) {
    // An invalid end must never be handed out as a working pipe.
    return pipe_fail(SYSUTL_MSG_PIPE_ACCEPT, &listener, &other);
  }
  close(listener);
  ends[0] = accepted;
  ends[1] = other;
  // The end the child should not inherit is marked close-on-exec, the other is cleared. With
  // inherited_end 0, ends[1] is marked; any other value marks ends[0].
  sysutl_set_cloexec_other(inherited_end == 0 ? ends[1] : ends[0], 1);
  sysutl_set_cloexec_other(inherited_end == 0 ? ends[0] : ends[1], 0);
  return 0;
}

int sysutl_pipe_close(int end) { return close(end) == 0 ? 0 : 1; }

// Closes descriptors from fd up to 19, ignoring failures since many may not be open. A start of 17
// closes 17, 18 and 19; 20 or more closes nothing; a negative one counts as 0.
int sysutl_close_fds(int fd) {
  for (int i = fd < 0 ? 0 : fd; i <= 19; ++i) unix_nt_close(i);
  return 0;
}

// The buffer must hold SYSUTL_EDIT_CMD_SIZE bytes. Because the command changes to the root
// directory first, a relative file name would be looked up from there.
int sysutl_format_edit_cmd(char *buffer, const char *editor, const char *file) {
  return strutl_snprintf(buffer, SYSUTL_EDIT_CMD_SIZE, "cmd /c cd \\ & %s \"%s\"", editor, file);
}

// Returns 0 once apply succeeds, 1 when the editor cannot be started or the user declines to
// apply, and otherwise apply's own nonzero code when no further round is wanted. A null ask_apply
// applies without asking; a null ask_again allows a single round.
int sysutl_edit_and_apply_until_ok(const char *file, const char *subsystem,
                                   const char *ask_apply, int ask_apply_default,
                                   const char *ask_again, int ask_again_default, void *data,
                                   sysutl_apply_proc_t apply) {
  const char *editor = getenv("WINEDITOR");
  if (editor == nullptr) editor = getenv("VISUAL");
  if (editor == nullptr) editor = getenv("EDITOR");
  if (editor == nullptr) editor = "notepad";
  g_editor = editor;
  char name[kSysutlShellPathSize];
  strutl_cpy_buf(name, editor, sizeof name);
  char command[SYSUTL_EDIT_CMD_SIZE];
  sysutl_format_edit_cmd(command, name, file);
  for (;;) {
    int err = 0;
    const int status = sysutl_system_redirect(command, &err);
    if (status < 0) {
      imsg_print_shared(IMSG_KIND_ERROR, subsystem, sysutl_shell_table(), SYSUTL_MSG_CANT_EXEC,
                        command, imsg_strerror(err));
      return 1;
    }
    // An editor's nonzero exit status is just a warning, as the file may still have been saved.
    if (status != 0)
      imsg_print(IMSG_KIND_WARNING, sysutl_shell_table(), SYSUTL_MSG_EDITOR_STATUS, name, status);
    if (ask_apply != nullptr &&
        imsg_prompt_yes_no(IMSG_KIND_OK, ask_apply,
                           IMSG_PROMPT_ABORT | IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           ask_apply_default) != IMSG_PROMPT_YES)
      return 1;
    const int applied = apply(data, file);
    if (applied == 0) return 0;
    if (ask_again == nullptr ||
        imsg_prompt_yes_no(IMSG_KIND_OK, ask_again, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           ask_again_default) != IMSG_PROMPT_YES)
      return applied;
  }
}

int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list,
                                                          const char *subsystem,
                                                          const char *ask_apply,
                                                          const char *ask_again, void *data,
                                                          sysutl_apply_proc_t apply) {
  char name[kSysutlShellPathSize] = "";
  FILE *f = nullptr;
  int result = 0;
  cl_rec_t rec;
  pfm_protect(
      rec, 0,
      [&] {
        f = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, name, sizeof name);
        if (f == nullptr) {
          imsg_print(IMSG_KIND_ERROR, sysutl_shell_table(), SYSUTL_MSG_NO_TEMP_FILE,
                     imsg_strerror(errno));
          result = 1;
          return;
        }
        imsg_list_fprint(list, f);
        // Closing flushes the text before the editor opens the file by name; clearing f keeps the
        // fault handler from closing it twice.
        fclose(f);
        f = nullptr;
        result = sysutl_edit_and_apply_until_ok(name, subsystem, ask_apply, IMSG_PROMPT_YES,
                                                ask_again, IMSG_PROMPT_YES, data, apply);
      },
      [&](int) {
        // A fault while editing or applying ends the edit; the caller gets what was held.
        if (f != nullptr) fclose(f);
        f = nullptr;
        return pfm_then::recover;
      });
  // Placed after the protected block so the temporary file is removed after a recovered fault too.
  // An empty name means there is nothing to remove.
  if (name[0] != '\0') unix_nt_unlink(name);
  return result;
}

}  // extern "C"
