// The process runner: command line or vector, standard handles or a captured pipe, listener,
// hidden desktop and window-creation hook, exit status.
#include "ks/sysutl_run.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/host_run.h"
#include "host/host_thread.h"
#include "ks/cl.h"
#include "ks/clp.h"
#include "ks/fileutl_text.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "nt/ntsec.h"
#include "sysutl_msgs.h"

namespace {

using namespace ks;

// Runs a program given as a command line or an argument vector and returns its exit code, or -1
// with *err set when the run fails. The redirect entry points lead to invoke_common, which
// resolves the program, chooses handles, desktop and identity, starts the child and waits for it
// along with a refusal event and a listener's timer. In a GUI the output comes through a pipe and
// capture prints it as messages. In web mode a hook thread refuses windows and signals the event.
// Run holds what one run owns until end_run; g_state keeps the desktop and the event for later
// runs.
constexpr size_t kSysutlRunPathSize = 1024;
// Limit for a command line after its environment variables are expanded; a longer one fails the
// run. The vector form is not expanded and not measured against it.
constexpr size_t kSysutlRunCommandSize = 32768;
// One byte is kept for the terminator, so a message carries at most 4095 bytes of output.
constexpr size_t kCapture = 4096;
constexpr char kDesktopName[] = "ql_sysutl_desktop";

const imsg_msg_table_t *sysutl_run_table() { return _sysutl_ks_msg_table_adr(); }

// Process-wide state of the runner, made on first need and kept.
struct RunnerState {
  // Shared by later runs. It may be the calling thread's own desktop, when that already bears
  // kDesktopName; station stays null then.
  host_winobj_t desktop = nullptr;
  host_winobj_t station = nullptr;  // the station of a desktop made here, kept with it
  char desktop_name[256] = "";
  // Made together with the desktop by a web run. Once it exists, later runs wait on it too,
  // whether or not they are web runs.
  host_event_t createwnd_event = nullptr;
  char createwnd_env[256] = "";
  // Unlike the other members this lasts for one run: step 8 makes it for a listener and end_run
  // closes it.
  host_timer_t timer = nullptr;
};
RunnerState g_state;

// The window-creation hook's thread for one run.
struct HookThread {
  host_winobj_t desktop = nullptr;
  host_hook_t hook = nullptr;
  host_event_t ready = nullptr;
  host_event_t stop = nullptr;
  std::thread thread;
  bool running = false;
  uint32_t error = 0;
};

void operation_failed(const char *name) {
  imsg_print(IMSG_KIND_ERROR, sysutl_run_table(), SYSUTL_MSG_OPERATION_FAILED, name);
}

// Lives as long as the hook does: it attaches itself to the desktop, installs the hook, reports
// through ready and then sleeps until stop is signalled.
void hook_thread_main(HookThread *h) {
  if (!host_set_thread_desktop(h->desktop)) {
    h->error = host_get_last_error();
    operation_failed("SetThreadDesktop");
  } else {
    // The hook is this library's own procedure: the module is the library itself, which is
    // always loaded while this code runs.
    h->hook = host_set_windows_hook(5 /* WH_CBT */, nt_sysutl_invoke_cbt_hook);
    if (h->hook == nullptr) {
      h->error = host_get_last_error();
      operation_failed("SetWindowsHookEx");
    }
  }
  // Signalled on failure as well, or hook_thread_start would wait forever. hook and error are set
  // before it, so the starter can read them without a lock.
  host_set_event(h->ready);
  if (h->hook == nullptr) return;
  host_waitable_t stop = {HOST_WAIT_EVENT, h->stop};
  host_wait_for_multiple(1, &stop, HOST_INFINITE);
  host_unhook_windows_hook(h->hook);
}

// Null means out of memory. Any other result may still have failed, which error tells, and must go
// to hook_thread_stop either way.
HookThread *hook_thread_start(host_winobj_t desktop) {
  auto *h = new (std::nothrow) HookThread;
  if (h == nullptr) return nullptr;
  h->desktop = desktop;
  h->ready = host_create_event(false, false, nullptr, false);
  h->stop = host_create_event(false, false, nullptr, false);
  if (h->ready == nullptr || h->stop == nullptr) {
    h->error = host_get_last_error();
    operation_failed("CreateEvent");
    return h;
  }
  try {
    h->thread = std::thread(hook_thread_main, h);
    h->running = true;
  } catch (const std::system_error &e) {
    // Both codes are nonzero, which is what hidden_desktop tests; EAGAIN, the system's lack of
    // resources for a thread, gets its own.
    h->error = e.code().value() == EAGAIN ? 155 : 87;
    operation_failed("_beginthreadex");
    return h;
  }
  host_waitable_t ready = {HOST_WAIT_EVENT, h->ready};
  // Returns only after the hook is in place or has failed, so the child is not started ahead of
  // it.
  host_wait_for_multiple(1, &ready, HOST_INFINITE);
  return h;
}

void hook_thread_stop(HookThread *h) {
  if (h == nullptr) return;
  if (h->running) {
    // Without a hook the thread has already gone past its wait and is ending, so a join is enough.
    if (h->hook != nullptr) host_set_event(h->stop);
    // The thread uses both events and h itself, so it must have ended before they are released.
    h->thread.join();
  }
  if (h->ready) host_close_event(h->ready);
  if (h->stop) host_close_event(h->stop);
  delete h;
}

// One run's resources, released by the end-of-run step on every path.
struct Run {
  const sysutl_listener_t *listener = nullptr;
  bool notify = false;
  // What the listener gets with SYSUTL_LISTENER_END: the system error of a failed run, otherwise 1
  // when the program was not found by the path search and 0 when it was. It is not the child's
  // exit code.
  int end_status = 0;
  std::string command;     // the command line built so far, for the messages
  int pipe_read = -1, pipe_write = -1;
  host_child_t child = nullptr;
  // Stays NT_NO_TOKEN when the calling thread impersonates nobody; the child then starts without a
  // token.
  host_token_t token = NT_NO_TOKEN;
  HookThread *hook = nullptr;
  host_winobj_t saved_station = nullptr;
  // Owned by the run until the desktop exists; hidden_desktop then hands it to g_state and clears
  // it here.
  host_winobj_t new_station = nullptr;
  bool refused = false;
};

// The common exit for a failing step: prints the system's text for the error and returns the -1
// that becomes the run's status. errno and *err are ENOEXEC whatever the cause; the real code goes
// into the message and end_status.
int fail_run(Run &run, uint32_t system_error, int *err) {
  char text[256] = "";
  host_format_message(HOST_MSG_SYSTEM, system_error, text, sizeof text);
  imsg_print(IMSG_KIND_ERROR, sysutl_run_table(), SYSUTL_MSG_CANT_EXEC, run.command.c_str(), text);
  if (run.pipe_read >= 0) host_close_fd(run.pipe_read);
  if (run.pipe_write >= 0) host_close_fd(run.pipe_write);
  // Marks the ends as closed, so that invoke_common does not close the same descriptor numbers
  // again.
  run.pipe_read = run.pipe_write = -1;
  run.end_status = int(system_error);
  errno = ENOEXEC;
  *err = ENOEXEC;
  return -1;
}

// Takes the status by pointer because a refused window can still change it.
void end_run(Run &run, int *status) {
  if (run.child) host_close_child(run.child);
  if (run.token != NT_NO_TOKEN && run.token != nullptr) host_close_token(run.token);
  hook_thread_stop(run.hook);
  // The process goes back to its former station before the new one is closed, since a station in
  // use by the process cannot be closed.
  if (run.saved_station) host_set_process_window_station(run.saved_station);
  if (run.new_station) host_close_window_station(run.new_station);
  // The refusal is reported only when the variable is set. It turns an exit code of 0 into 1,
  // while a nonzero code is kept.
  if (run.refused && getenv("QLASE_WEB_CREATEWIN_ERROR") != nullptr) {
    imsg_print(IMSG_KIND_ERROR, sysutl_run_table(), SYSUTL_MSG_WEB_GUI_APP);
    if (*status == 0) *status = 1;
  }
  // The listener hears of the end last, after child, token, hook thread and timer are gone. A run
  // that failed before step 8 sends this event without a start event.
  if (run.notify) {
    if (g_state.timer != nullptr) {
      if (!host_cancel_waitable_timer(g_state.timer)) {
        operation_failed("CancelWaitableTimer");
        run.end_status = int(host_get_last_error());
      }
      host_close_timer(g_state.timer);
      g_state.timer = nullptr;
    }
    sysutl_listener_notify(run.listener, SYSUTL_LISTENER_END, run.end_status);
  }
}

// Step 7: the hidden desktop, its station and (in web mode) the event and the hook thread.
bool hidden_desktop(Run &run, bool web, bool *own_desktop) {
  *own_desktop = false;
  // A process already on the hidden desktop, as a child started by this runner can be, uses that
  // one and creates no station.
  if (g_state.desktop == nullptr) {
    char name[256];
    if (!host_get_user_object_name(host_get_thread_desktop(), name, sizeof name)) {
      operation_failed("GetUserObjectInformation");
      return false;
    }
    if (strcmp(name, kDesktopName) == 0) {
      g_state.desktop = host_get_thread_desktop();
      strutl_cpy_buf(g_state.desktop_name, name, sizeof g_state.desktop_name);
      *own_desktop = true;
    }
  }
  if (g_state.desktop == nullptr) {
    if (web && g_state.createwnd_event == nullptr) {
      char event_name[64];
      // The process id keeps the events of concurrent processes apart: process 4242 gets
      // "ql_sysutl_createwnd4242".
      snprintf(event_name, sizeof event_name, "ql_sysutl_createwnd%d", int(getpid()));
      g_state.createwnd_event = host_create_event(false, false, event_name, true);
      if (g_state.createwnd_event == nullptr) {
        operation_failed("CreateEvent");
        return false;
      }
      snprintf(g_state.createwnd_env, sizeof g_state.createwnd_env, "%s=%s",
               "ORVEX_SYSUTL_CREATEWND_EVNAME", event_name);
      // Must be set before the child starts, since the hook procedure finds the event through this
      // variable.
      setenv("ORVEX_SYSUTL_CREATEWND_EVNAME", event_name, 1);
    }
    run.new_station = host_create_window_station(nullptr, 0xF006E);
    if (run.new_station == nullptr) {
      operation_failed("CreateWindowStation");
      return false;
    }
    run.saved_station = host_get_process_window_station();
    if (run.saved_station == nullptr) {
      operation_failed("GetProcessWindowStation");
      return false;
    }
    // A desktop is created in the process's current station, so the process moves to the new
    // station for that and end_run moves it back.
    if (!host_set_process_window_station(run.new_station)) {
      operation_failed("SetProcessWindowStation");
      return false;
    }
    char station[239];
    if (!host_get_user_object_name(run.new_station, station, sizeof station)) {
      operation_failed("GetUserObjectInformation");
      return false;
    }
    // Gives "station\ql_sysutl_desktop", the form in which the startup information names a desktop
    // of another station.
    strutl_concat(g_state.desktop_name, sizeof g_state.desktop_name, 3, station, "\\",
                  kDesktopName);
    g_state.desktop = host_create_desktop(kDesktopName, 0xF00CF);
    if (g_state.desktop == nullptr) {
      g_state.desktop_name[0] = '\0';
      operation_failed("CreateDesktop");
      return false;
    }
    // The desktop serves the later runs of the process too, and its name holds the station's:
    // the station lives as long as the desktop.
    g_state.station = run.new_station;
    // Cleared so that end_run does not close the station g_state now keeps.
    run.new_station = nullptr;
  }
  if (web) {
    run.hook = hook_thread_start(g_state.desktop);
    if (run.hook == nullptr) return false;
    // run.hook stays set on this path: the caller takes the error code from it and end_run frees
    // it.
    if (run.hook->error != 0) return false;
  }
  return true;
}

// Step 11: the child's output through the pipe, forwarded as messages.
bool capture(Run &run, host_waitable_t *set, uint32_t count) {
  char held[kCapture];
  size_t used = 0;
  bool read_failed = false;
  for (;;) {
    // The pipe is not in the wait set, so the 100 ms timeout is what brings the loop back to look
    // for new output.
    const uint32_t r = host_wait_for_multiple(count, set, 100);
    if (r != NT_WAIT_TIMEOUT && r < count && set[r].kind == HOST_WAIT_EVENT) run.refused = true;
    uint32_t available = 0;
    // Looks before reading, because a read from an empty pipe would block and hold up the timer
    // and the refusal event.
    if (host_peek_pipe(run.pipe_read, &available) && available > 0) {
      const bool was_full = used >= kCapture - 1;
      if (!was_full) {
        uint32_t done = 0;
        if (!host_read_pipe(run.pipe_read, held + used, uint32_t(kCapture - 1 - used), &done)) {
          read_failed = true;
        } else {
          used += done;
        }
      }
      held[used] = '\0';
      // Text is held until a read ends in a newline or the buffer is full. "ab" waits; when "c\n"
      // follows, "abc" is printed. Several lines arriving in one read go out as one message, and
      // only the last newline is removed, since the message text adds its own.
      if (used > 0 && (held[used - 1] == '\n' || was_full)) {
        if (held[used - 1] == '\n') held[used - 1] = '\0';
        imsg_print(IMSG_KIND_OK, sysutl_run_table(), SYSUTL_MSG_LINE, held);
        used = 0;
      }
      if (read_failed) break;
    }
    if (r < count && set[r].kind == HOST_WAIT_TIMER) {
      sysutl_listener_notify(run.listener, SYSUTL_LISTENER_TICK, 0);
      // Armed again after the callback returns, so the time spent in the callback does not shorten
      // the next interval.
      host_set_waitable_timer(g_state.timer, run.listener->interval);
    }
    if (r < count && set[r].kind == HOST_WAIT_CHILD) {
      // Whatever the child wrote before it ended is still in the pipe.
      for (;;) {
        uint32_t done = 0;
        // A full buffer without a newline is printed as it is, since the next read would otherwise
        // have no room.
        if (used >= kCapture - 1) {
          held[used] = '\0';
          imsg_print(IMSG_KIND_OK, sysutl_run_table(), SYSUTL_MSG_LINE, held);
          used = 0;
        }
        // Stops at an empty pipe rather than at end of file, so a process the child left running
        // with the write end open cannot hold up the run.
        if (!host_peek_pipe(run.pipe_read, &available) || available == 0) break;
        if (!host_read_pipe(run.pipe_read, held + used, uint32_t(kCapture - 1 - used), &done))
          break;
        used += done;
        held[used] = '\0';
        char *nl;
        // Prints the complete lines and moves the remainder to the front. With "ab\ncd\ne" held,
        // used is 7: "ab" goes out and 4 bytes stay, then "cd" goes out and "e" stays for the next
        // read or the final print.
        while ((nl = static_cast<char *>(memchr(held, '\n', used))) != nullptr) {
          *nl = '\0';
          imsg_print(IMSG_KIND_OK, sysutl_run_table(), SYSUTL_MSG_LINE, held);
          const size_t rest = used - size_t(nl + 1 - held);
          memmove(held, nl + 1, rest);
          used = rest;
          held[used] = '\0';
        }
      }
      break;
    }
    if (r == HOST_WAIT_FAILED) break;
  }
  if (used > 0) {
    held[used] = '\0';
    if (held[used - 1] == '\n') held[used - 1] = '\0';
    imsg_print(IMSG_KIND_OK, sysutl_run_table(), SYSUTL_MSG_LINE, held);
  }
  host_close_fd(run.pipe_read);
  run.pipe_read = -1;
  // After a failed read the child may still be running; false makes invoke_common wait for it as
  // for a run without a pipe.
  return !read_failed;
}

// Both forms of call meet here. With use_vector, text is the program and argv its arguments;
// without it, text is the whole command line and argv is ignored. err must not be null.
int invoke_common(bool use_vector, const char *text, char **argv,
                  const sysutl_listener_t *listener, int *err) {
  *err = 0;
  Run run;
  run.listener = listener;

  // Step 0 has nothing to do here: a descriptor is its own system handle, so descriptors 0 to
  // 2 are never open without one.
  // Step 1: the console test.
  int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  // /dev/tty opens only for a process with a controlling terminal.
  const bool console = tty >= 0;
  if (tty >= 0) close(tty);

  // Step 2: standard handles.
  host_startup_info_t si = {};
  si.flags = HOST_STARTF_USESTDHANDLES;
  si.std_input = 0;
  si.std_output = 1;
  si.std_error = 2;
  // Output and error share one pipe, so the messages show them merged in the order written.
  if (imsg_in_gui()) {
    if (!host_create_pipe(&run.pipe_read, &run.pipe_write, true)) {
      const uint32_t e = host_get_last_error();
      char t[256] = "";
      host_format_message(HOST_MSG_SYSTEM, e, t, sizeof t);
      imsg_print(IMSG_KIND_ERROR, sysutl_run_table(), SYSUTL_MSG_CANT_EXEC, "CreatePipe()", t);
      errno = host_dosmaperr(e);
      *err = errno;
      return -1;
    }
    // The child is meant to inherit the write end alone.
    host_set_handle_inheritable(run.pipe_read, false);
    si.std_output = run.pipe_write;
    si.std_error = run.pipe_write;
  }
  // Set after the pipe is made: a run that fails above returns without any event to the listener.
  run.notify = listener != nullptr && listener->callback != nullptr;

  int status = -1;
  // A return inside the lambda leaves the steps, not the function, so each failure from here on
  // still reaches the cleanup below it.
  [&] {
    // Steps 3 and 4: the command line.
    char resolved[kSysutlRunPathSize];
    int not_found = 0;
    std::string application;
    if (!use_vector) {
      while (*text == ' ' || *text == '\t') ++text;
      char copy[kSysutlRunPathSize];
      // The copy serves to find the first word; the arguments are taken from text itself, so
      // cutting the copy does not shorten them.
      strutl_cpy_buf(copy, text, sizeof copy);
      int cl_error = 0;
      cl_handle_t *clh = cl_parse_line(copy, &cl_error);
      const char *first = clh ? cl_getarg(clh) : nullptr;
      if (first == nullptr) {
        if (clh) cl_destroy(&clh);
        status = fail_run(run, NT_ERROR_NOT_ENOUGH_MEMORY, err);
        return;
      }
      std::string word = first;
      cl_destroy(&clh);
      // Length of the program word as written. For "my prog" -x with the quotes, the word has 7
      // characters, skip becomes 9 and rest is " -x".
      size_t skip = word.size();
      if (text[0] != word[0]) skip += 2;  // the word was quoted
      const char *rest = strlen(text) >= skip ? text + skip : "";
      // A program that is not found does not end the run: the start is still tried, and not_found
      // ends up in end_status.
      fileutl_expand_prog_pn(word.c_str(), &not_found, resolved, sizeof resolved);
      char *one[] = {resolved};
      char *joined = nullptr;
      if (clp_argv_to_string(1, one, STG_AREA_HEAP, 0, &joined) != 0) {
        status = fail_run(run, NT_ERROR_NOT_ENOUGH_MEMORY, err);
        return;
      }
      std::string line = std::string(joined) + rest;
      stg_free(joined);
      std::string expanded(kSysutlRunCommandSize, '\0');
      const uint32_t need =
          host_expand_environment_strings(line.c_str(), expanded.data(), kSysutlRunCommandSize);
      // The result is the size needed, so a larger value means the buffer does not hold the whole
      // line. The unexpanded line is kept for the message.
      if (need > kSysutlRunCommandSize) {
        run.command = line;
        status = fail_run(run, NT_ERROR_INSUFFICIENT_BUFFER, err);
        return;
      }
      // Through c_str() the copy ends at the first null byte; the string itself is still 32768
      // characters long.
      run.command = expanded.c_str();
    } else {
      char program[kSysutlRunPathSize];
      strutl_cpy_buf(program, text, sizeof program);
      fileutl_expand_prog_pn(program, &not_found, resolved, sizeof resolved);
      application = resolved;
      int count = 0;
      while (argv && argv[count]) ++count;
      char *joined = nullptr;
      // The joined text serves the messages only: the vector itself reaches the child.
      if (clp_argv_to_string(count, argv, STG_AREA_HEAP, 0, &joined) == 0) {
        run.command = joined;
        stg_free(joined);
      }
    }

    // Step 5: window handling.
    const bool web = ks_web_gui() != 0;
    // A child of the web interface does not get this process's standard input unless the variable
    // is set.
    if (web && getenv("QLASE_QLWEB_PERLIO_PATCH") == nullptr) si.std_input = -1;
    uint32_t flags = 0;
    if (web || !console) {
      // No program of this platform opens a window of its own: every one starts hidden.
      si.flags |= HOST_STARTF_USESHOWWINDOW;
      si.show_window = HOST_SW_HIDE;
      flags |= HOST_CREATE_NO_WINDOW;
    }

    // Step 6: identity.
    if (nt_get_impersonation_token(&run.token) != 0) {
      status = fail_run(run, host_get_last_error(), err);
      return;
    }
    // The child runs under the client's identity when the calling thread impersonates one.
    const bool client = run.token != NT_NO_TOKEN;

    // Step 7: the hidden desktop.
    if (web || client) {
      bool own = false;
      if (!hidden_desktop(run, web, &own)) {
        // The hook's own code comes first, since it may have been recorded on the other thread;
        // the other steps leave theirs as the last error.
        status = fail_run(run, run.hook && run.hook->error ? run.hook->error
                                                           : host_get_last_error(), err);
        return;
      }
      // On the process's own desktop no name is passed.
      if (!own) si.desktop = g_state.desktop_name;
    }

    // Step 8: the listener.
    if (run.notify) {
      if (g_state.timer == nullptr) g_state.timer = host_create_waitable_timer(true);
      if (g_state.timer == nullptr) {
        operation_failed("CreateWaitableTimer");
        status = fail_run(run, host_get_last_error(), err);
        return;
      }
      if (!host_set_waitable_timer(g_state.timer, listener->interval)) {
        operation_failed("SetWaitableTimer");
        status = fail_run(run, host_get_last_error(), err);
        return;
      }
      // Sent before the child exists, so a failing start shows the listener a start event and then
      // an end event with the error.
      sysutl_listener_notify(listener, SYSUTL_LISTENER_START, 0);
    }

    // Step 9: the start.
    run.child = host_create_process(application.empty() ? nullptr : application.c_str(),
                                    run.command.c_str(), use_vector ? argv : nullptr,
                                    client ? run.token : nullptr, true, flags, &si, nullptr);
    if (run.child == nullptr) {
      status = fail_run(run, host_get_last_error(), err);
      return;
    }

    // Step 10: the wait set.
    host_waitable_t set[3];
    uint32_t count = 0;
    // The event and the timer are optional, so their indexes vary; the loops therefore test
    // set[r].kind and not a fixed position.
    set[count++] = {HOST_WAIT_CHILD, run.child};
    if (g_state.createwnd_event != nullptr) {
      // Drops a signal left over from an earlier run, which would mark this one as refused.
      host_reset_event(g_state.createwnd_event);
      set[count++] = {HOST_WAIT_EVENT, g_state.createwnd_event};
    }
    if (run.notify) set[count++] = {HOST_WAIT_TIMER, g_state.timer};

    // Steps 11 and 12.
    bool plain = true;
    if (run.pipe_write >= 0) {
      // The child has its own copy by now. While this one stayed open, the pipe could not report
      // that its writers are gone.
      host_close_fd(run.pipe_write);
      run.pipe_write = -1;
      plain = !capture(run, set, count);
    }
    if (plain) {
      for (;;) {
        const uint32_t r = host_wait_for_multiple(count, set, HOST_INFINITE);
        if (r == HOST_WAIT_FAILED) {
          operation_failed("WaitForMultipleObjects");
          status = fail_run(run, host_get_last_error(), err);
          return;
        }
        if (r < count && set[r].kind == HOST_WAIT_EVENT) {
          // A refusal is only noted; the child runs on and the wait goes on until it ends.
          run.refused = true;
          continue;
        }
        if (r < count && set[r].kind == HOST_WAIT_TIMER) {
          sysutl_listener_notify(listener, SYSUTL_LISTENER_TICK, 0);
          host_set_waitable_timer(g_state.timer, listener->interval);
          continue;
        }
        break;
      }
    }

    // Step 13: the exit status.
    uint32_t code = 0;
    if (!host_get_exit_code_process(run.child, &code)) {
      status = fail_run(run, host_get_last_error(), err);
      return;
    }
    // A refusal the hook signalled at the very end is still the run's.
    if (g_state.createwnd_event != nullptr) {
      host_waitable_t ev = {HOST_WAIT_EVENT, g_state.createwnd_event};
      // A zero timeout makes this a test and not a wait.
      if (host_wait_for_multiple(1, &ev, 0) == HOST_WAIT_OBJECT_0) run.refused = true;
    }
    status = int(code);
    run.end_status = not_found ? 1 : 0;
    *err = 0;
  }();
  // Step 14.
  if (run.pipe_read >= 0) host_close_fd(run.pipe_read);
  if (run.pipe_write >= 0) host_close_fd(run.pipe_write);
  // Runs before the return because it may still turn status from 0 into 1.
  end_run(run, &status);
  return status;
}

}  // namespace

extern "C" {

int sysutl_system_redirect(const char *command, int *err) {
  return invoke_common(false, command, nullptr, nullptr, err);
}

int sysutl_system_redirect_with_listener(const char *command, const sysutl_listener_t *listener,
                                         int *err) {
  return invoke_common(false, command, nullptr, listener, err);
}

int sysutl_invoke_general_redirect(int use_vector, const char *text, char **argv, int *err) {
  return invoke_common(use_vector != 0, text, argv, nullptr, err);
}

int sysutl_invoke_general_redirect_with_listener(int use_vector, const char *text, char **argv,
                                                 const sysutl_listener_t *listener, int *err) {
  return invoke_common(use_vector != 0, text, argv, listener, err);
}

int sysutl_invokev_redirect(const char *program, char **argv, int *err) {
  return invoke_common(true, program, argv, nullptr, err);
}

// Accepts a null listener and one without a callback, so callers need not test first.
void sysutl_listener_notify(const sysutl_listener_t *listener, int event, int status) {
  if (listener != nullptr && listener->callback != nullptr)
    listener->callback(event, listener->user_data, status);
}

// Allows a window only if it is both a popup and disabled and has one of the listed names, in any
// letter case. "OLEChannelWnd" without the disabled style is refused.
int sysutl_cbt_window_allowed(const char *name, uint32_t style) {
  if (name == nullptr) return 0;
  if ((style & SYSUTL_WS_POPUP) == 0 || (style & SYSUTL_WS_DISABLED) == 0) return 0;
  static const char *const kAllowed[] = {"OleMainThreadWndName", "OLEChannelWnd",
                                         "DDEServerWindow"};
  for (const char *a : kAllowed)
    if (strcasecmp(name, a) == 0) return 1;
  return 0;
}

// Decides on window creation and lets the other hook codes pass. 0 permits the window and 1
// prevents it; missing creation data counts as a window without a name and is refused.
intptr_t nt_sysutl_invoke_cbt_hook(int code, uintptr_t /*wparam*/, intptr_t lparam) {
  if (code != SYSUTL_HCBT_CREATEWND) return 0;
  const auto *cbt = reinterpret_cast<const sysutl_cbt_createwnd_t *>(lparam);
  const sysutl_createstruct_t *cs = cbt ? cbt->create : nullptr;
  const char *name = cs ? cs->name : nullptr;
  const uint32_t style = cs ? cs->style : 0;
  const bool trace = imsg_should_trace("ks/sysutl", 4) != 0;
  if (trace)
    imsg_print(IMSG_KIND_TRACE, "Checking window name/style: %s %lx\n", -1, name ? name : "",
               static_cast<unsigned long>(style));
  if (sysutl_cbt_window_allowed(name, style)) {
    if (trace) imsg_print(IMSG_KIND_TRACE, "Allowed window creation!\n", -1);
    return 0;
  }
  // The name comes from the environment and not from g_state, because the hook may run in a child
  // process, which has its own g_state. Without the variable the window is still refused, but no
  // run hears of it.
  const char *event_name = getenv("ORVEX_SYSUTL_CREATEWND_EVNAME");
  if (event_name != nullptr) {
    host_event_t e = host_open_event(HOST_EVENT_MODIFY_STATE, event_name);
    if (e != nullptr) {
      host_set_event(e);
      host_close_event(e);
    }
  }
  return 1;
}

}  // extern "C"
