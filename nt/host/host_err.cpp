// Win32 error codes: the thread's last error and the translations to and from errno.
#include "host/host.h"

#include <cerrno>

namespace {

// Nearly every host call sets it: in the process's static block of thread storage, it is
// reached without asking the dynamic loader (the libraries are linked, never loaded later).
[[gnu::tls_model("initial-exec")]] thread_local uint32_t last_error = NT_ERROR_SUCCESS;

struct CodeErrno {
  uint32_t code;
  int err;
};

// The run-time library's table of operating-system errors; codes not named here map by the
// ranges in host_dosmaperr, everything else to EINVAL.
constexpr CodeErrno kDosMap[] = {
    {NT_ERROR_INVALID_FUNCTION, EINVAL},
    {NT_ERROR_FILE_NOT_FOUND, ENOENT},
    {NT_ERROR_PATH_NOT_FOUND, ENOENT},
    {NT_ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {NT_ERROR_ACCESS_DENIED, EACCES},
    {NT_ERROR_INVALID_HANDLE, EBADF},
    {NT_ERROR_ARENA_TRASHED, ENOMEM},
    {NT_ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {NT_ERROR_INVALID_BLOCK, ENOMEM},
    {NT_ERROR_BAD_ENVIRONMENT, E2BIG},
    {NT_ERROR_BAD_FORMAT, ENOEXEC},
    {NT_ERROR_INVALID_ACCESS, EINVAL},
    {NT_ERROR_INVALID_DATA, EINVAL},
    {NT_ERROR_INVALID_DRIVE, ENOENT},
    {NT_ERROR_CURRENT_DIRECTORY, EACCES},
    {NT_ERROR_NOT_SAME_DEVICE, EXDEV},
    {NT_ERROR_NO_MORE_FILES, ENOENT},
    {NT_ERROR_LOCK_VIOLATION, EACCES},
    {NT_ERROR_BAD_NETPATH, ENOENT},
    {NT_ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {NT_ERROR_BAD_NET_NAME, ENOENT},
    {NT_ERROR_FILE_EXISTS, EEXIST},
    {NT_ERROR_CANNOT_MAKE, EACCES},
    {NT_ERROR_FAIL_I24, EACCES},
    {NT_ERROR_INVALID_PARAMETER, EINVAL},
    {NT_ERROR_NO_PROC_SLOTS, EAGAIN},
    {NT_ERROR_DRIVE_LOCKED, EACCES},
    {NT_ERROR_BROKEN_PIPE, EPIPE},
    {NT_ERROR_DISK_FULL, ENOSPC},
    {NT_ERROR_INVALID_TARGET_HANDLE, EBADF},
    {NT_ERROR_WAIT_NO_CHILDREN, ECHILD},
    {NT_ERROR_CHILD_NOT_COMPLETE, ECHILD},
    {NT_ERROR_DIRECT_ACCESS_HANDLE, EBADF},
    {NT_ERROR_NEGATIVE_SEEK, EINVAL},
    {NT_ERROR_SEEK_ON_DEVICE, EACCES},
    {NT_ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {NT_ERROR_NOT_LOCKED, EACCES},
    {NT_ERROR_BAD_PATHNAME, ENOENT},
    {NT_ERROR_MAX_THRDS_REACHED, EAGAIN},
    {NT_ERROR_LOCK_FAILED, EACCES},
    {NT_ERROR_ALREADY_EXISTS, EEXIST},
    {NT_ERROR_FILENAME_EXCED_RANGE, ENOENT},
    {NT_ERROR_NESTING_NOT_ALLOWED, EAGAIN},
    {NT_ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
};

// What Windows reports for the condition that Linux reports with each errno value.  ENOENT
// cannot tell a missing leaf from a missing directory on the way; the leaf is the common case.
constexpr CodeErrno kErrnoMap[] = {
    {NT_ERROR_FILE_NOT_FOUND, ENOENT},
    {NT_ERROR_PATH_NOT_FOUND, ENOTDIR},
    {NT_ERROR_ACCESS_DENIED, EACCES},
    {NT_ERROR_ACCESS_DENIED, EPERM},
    {NT_ERROR_ACCESS_DENIED, EISDIR},
    {NT_ERROR_FILE_EXISTS, EEXIST},
    {NT_ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {NT_ERROR_DISK_FULL, ENOSPC},
    {NT_ERROR_DISK_FULL, EDQUOT},
    {NT_ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {NT_ERROR_TOO_MANY_OPEN_FILES, ENFILE},
    {NT_ERROR_INVALID_HANDLE, EBADF},
    {NT_ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {NT_ERROR_INVALID_PARAMETER, EINVAL},
    {NT_ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {NT_ERROR_NOT_SAME_DEVICE, EXDEV},
    {NT_ERROR_BROKEN_PIPE, EPIPE},
    {NT_ERROR_WRITE_PROTECT, EROFS},
    {NT_ERROR_BUSY, EBUSY},
    {NT_ERROR_BAD_ENVIRONMENT, E2BIG},
    {NT_ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {NT_ERROR_WAIT_NO_CHILDREN, ECHILD},
    {NT_ERROR_SEEK_ON_DEVICE, ESPIPE},
    {NT_ERROR_FILE_TOO_LARGE, EFBIG},
    {NT_ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {NT_ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {NT_ERROR_NOT_SUPPORTED, ENOTSUP},
    {NT_ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {NT_ERROR_LOCK_VIOLATION, EAGAIN},
    {NT_ERROR_OPERATION_ABORTED, EINTR},
    {NT_ERROR_IO_DEVICE, EIO},
    {NT_ERROR_DEV_NOT_EXIST, ENODEV},
    {NT_ERROR_DEV_NOT_EXIST, ENXIO},
    {NT_ERROR_TIMEOUT, ETIMEDOUT},
    {NT_ERROR_CONNECTION_REFUSED, ECONNREFUSED},
    {NT_ERROR_NETWORK_UNREACHABLE, ENETUNREACH},
    {NT_ERROR_HOST_UNREACHABLE, EHOSTUNREACH},
    {NT_ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
};

}  // namespace

uint32_t host_get_last_error() { return last_error; }

void host_set_last_error(uint32_t code) { last_error = code; }

int host_dosmaperr(uint32_t code) {
  for (const CodeErrno &e : kDosMap)
    if (e.code == code) return e.err;
  if (code >= NT_ERROR_WRITE_PROTECT && code <= NT_ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
  if (code >= NT_ERROR_INVALID_STARTING_CODESEG && code <= NT_ERROR_INFLOOP_IN_RELOC_CHAIN)
    return ENOEXEC;
  return EINVAL;
}

uint32_t host_errno_to_win32(int err) {
  if (err == 0) return NT_ERROR_SUCCESS;
  for (const CodeErrno &e : kErrnoMap)
    if (e.err == err) return e.code;
  return NT_ERROR_GEN_FAILURE;
}
