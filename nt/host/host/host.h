/*
 * nt/host: the small Windows environment that the portability layer stands on.
 *
 * Only the portability layer and the few modules that call Windows directly include this
 * header.  Calls that fail return the documented failure value and set the thread's last Win32
 * error (host_get_last_error).  Windows path texts are wide (UTF-16) or multibyte (UTF-8);
 * Linux paths are called host_path and exist only inside this layer and its callers' calls
 * into it.  Everything lives under one host root directory.
 */
#ifndef NT_HOST_HOST_H
#define NT_HOST_HOST_H

#include <stdint.h>
#include <stddef.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nt/ntwin.h"

#define HOST_API QL_API

/* --- Host root and settings ---
 *
 * Like every host call that returns a std container, these throw std::bad_alloc when memory
 * runs out; an edge runs them under one of the no-throw guards below. */

/* The host root: $QUILLON_HOST_ROOT, else $HOME/.local/state/quillon/host; created on demand
 * (its existence is checked at most once a second).  The variable is read on every call, so a
 * test can point a process at a new root. */
HOST_API std::string host_root();
/* The value of `key` in <root>/host.conf ("key = value" lines, "#" comments), else dflt.  The
 * file is read once and looked at again at most once a second: a change shows within a second,
 * or at once after host_reload_settings. */
HOST_API std::string host_setting(std::string_view key, std::string_view dflt = {});
/* Every setting whose key begins with `prefix`, as (key, value) in the order the keys first
 * appear; the last line naming a key gives its value. */
HOST_API std::vector<std::pair<std::string, std::string>> host_settings(std::string_view prefix);
/* Makes the next call look at the host root and read host.conf again: for a program (a test)
 * that changes a setting while it runs and needs the change seen at once. */
HOST_API void host_reload_settings();
/* For tests of the rule above: how many times this process has read a settings file, and the
 * clock (nanoseconds from any origin) that times the once-a-second look; nullptr gives back
 * the monotonic clock. */
HOST_API uint64_t host_settings_reads();
HOST_API void host_set_settings_clock(int64_t (*now_ns)());

/* --- Errors --- */

HOST_API uint32_t host_get_last_error();
HOST_API void host_set_last_error(uint32_t code);
/* The errno value of a Win32 error code, as the Windows run-time's _dosmaperr gives it. */
HOST_API int host_dosmaperr(uint32_t code);
/* The Win32 error code that Windows gives for the condition behind a Linux errno value. */
HOST_API uint32_t host_errno_to_win32(int err);

/* --- No exception but the fault leaves a host call ---
 *
 * A host call that allocates runs its body through one of these, so that a failure of the C++
 * run-time (std::bad_alloc, std::length_error, any std::exception) becomes the call's
 * documented failure.  Only standard exceptions are caught: the fault manager's exception has
 * no base class, so a fault raised by a caller's code beneath fn passes through untouched (no
 * host call raises one itself).
 *
 *   uint32_t host_get_full_path_name(...) { return host_no_throw(0u, [&] { ...; }); }
 *   uint32_t host_reg_x(...) { return host_no_throw_status([&] { ...; }); }
 */

/* fn(), or on_failure() when the run-time fails under fn. */
template <class Failure, class Fn>
auto host_no_throw_with(Failure &&on_failure, Fn &&fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception &) {
    return on_failure();
  }
}

/* For calls that report failure through the last error: fn(), or `failure` with the last
 * error ERROR_NOT_ENOUGH_MEMORY. */
template <class Result, class Fn>
Result host_no_throw(Result failure, Fn &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
}

/* For calls that return a Win32 error code: fn(), or ERROR_NOT_ENOUGH_MEMORY; the last error
 * is left alone. */
template <class Fn>
uint32_t host_no_throw_status(Fn &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    return NT_ERROR_NOT_ENOUGH_MEMORY;
  }
}

/* For the run-time-style calls: fn(), or `failure` with errno ENOMEM and the last error
 * ERROR_NOT_ENOUGH_MEMORY. */
template <class Result, class Fn>
Result host_no_throw_errno(Result failure, Fn &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    host_set_last_error(NT_ERROR_NOT_ENOUGH_MEMORY);
    errno = ENOMEM;
    return failure;
  }
}

/* --- OS facts --- */

typedef struct host_os_version {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platform_id; /* 0 Win32s, 1 9x family, 2 NT family */
} host_os_version_t;

/* The reported Windows version: NT 6.1 unless host.conf's "os.version" says otherwise.  False
 * with ERROR_INVALID_DATA for a setting that does not read as a version, or
 * ERROR_NOT_ENOUGH_MEMORY; *out is then untouched. */
HOST_API bool host_get_version(host_os_version_t *out);
/* This machine's computer name: host.conf's "computer.name", else the host name's first label
 * in upper case.  Throws std::bad_alloc as host_setting does. */
HOST_API std::string host_computer_name();
/* True when `name` names this host (computer name, host name, "localhost", "." or a loopback
 * address, any case, with or without leading backslashes).  Throws std::bad_alloc when memory
 * runs out: a yes-or-no answer has no failure value. */
HOST_API bool host_is_local_machine(std::string_view name);

/* --- Text: the active code page is UTF-8, wide text is UTF-16 --- */

/* MultiByteToWideChar: in_len -1 includes the terminator.  Returns the characters written, or
 * with out_chars 0 the characters needed; 0 on failure (ERROR_INSUFFICIENT_BUFFER,
 * ERROR_NO_UNICODE_TRANSLATION). */
HOST_API int host_mb_to_wide(const char *in, int in_len, char16_t *out, int out_chars);
/* WideCharToMultiByte, with the same conventions. */
HOST_API int host_wide_to_mb(const char16_t *in, int in_len, char *out, int out_size);
/* The whole text converted, one U+FFFD in place of each maximal ill-formed subpart of the
 * UTF-8 and of each unpaired surrogate.  Like every call that returns a std container, these
 * throw std::bad_alloc when memory runs out; an edge runs them under host_no_throw. */
HOST_API std::u16string host_utf16(std::string_view text);
HOST_API std::string host_utf8(std::u16string_view text);
/* host_utf16's conversion into out (out_chars > 0), needing no memory: the whole characters
 * that fit before the terminator, which is always written.  Returns the units written. */
HOST_API size_t host_utf16_into(std::string_view text, char16_t *out, size_t out_chars);

/* --- Windows paths --- */

/* GetFullPathName: the length without terminator when it fits in out_chars, else the size
 * needed with the terminator; 0 on failure. */
HOST_API uint32_t host_get_full_path_name(const char16_t *path, uint32_t out_chars,
                                          char16_t *out);
/* GetCurrentDirectory, with the same length conventions. */
HOST_API uint32_t host_get_current_directory(uint32_t out_chars, char16_t *out);
HOST_API bool host_set_current_directory(const char16_t *path);
/* The Linux path of a Windows path (full or relative, with or without "\\?\" or "\\?\UNC\"),
 * through the drive map and this host's share map.  Returns 0 or a Win32 error code
 * (ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_PATH_NOT_FOUND,
 * ERROR_NOT_ENOUGH_MEMORY); on failure *host_path is untouched. */
HOST_API uint32_t host_to_linux_path(const char16_t *path, std::string *host_path);
/* The Windows path ("C:\..." or "Z:\...") of an absolute Linux path.  Throws std::bad_alloc
 * as host_utf16 does. */
HOST_API std::u16string host_from_linux_path(std::string_view host_path);
/* GetLogicalDrives: bit 0 for A: up to bit 25 for Z:, one bit per mapped drive. */
HOST_API uint32_t host_logical_drives();

/* --- Debugger output and message texts --- */

/* OutputDebugStringA: appends the text to <root>/debug.log. */
HOST_API void host_output_debug_string(const char *text);

enum host_msg_table { HOST_MSG_SYSTEM = 0, HOST_MSG_NETMSG = 1, HOST_MSG_NTSTATUS = 2 };
/* FormatMessage from one of the message tables, language neutral, inserts ignored: the text's
 * length (without terminator) in buf, or 0 with ERROR_MR_MID_NOT_FOUND (317) when the table has
 * no text for the code, ERROR_INSUFFICIENT_BUFFER when buf is too small. */
HOST_API uint32_t host_format_message(int table, uint32_t code, char *buf, uint32_t size);

#endif
