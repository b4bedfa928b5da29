/*
 * Pins down the two translations between Win32 codes and errno values, and the thread-local last
 * error. Each direction is first checked against its own table, then both are chained to show
 * which errno values come back unchanged.
 */
#include <cerrno>
#include <thread>

#include "host/host.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostErrTest = qltest::HostTest;

TEST_F(HostErrTest, Win32CodesMapToTheRunTimeLibrarysErrno) {
  // The bare numbers sit just outside ranges that share one result. Codes 19 to 36 give EACCES and
  // 37 does not; 188 to 202 give ENOEXEC, while 187 and 203 fall back to EINVAL, as does an
  // unknown code.
  const struct {
    uint32_t code;
    int err;
  } kCases[] = {
      {NT_ERROR_INVALID_FUNCTION, EINVAL},   {NT_ERROR_FILE_NOT_FOUND, ENOENT},
      {NT_ERROR_PATH_NOT_FOUND, ENOENT},     {NT_ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {NT_ERROR_ACCESS_DENIED, EACCES},      {NT_ERROR_INVALID_HANDLE, EBADF},
      {NT_ERROR_NOT_ENOUGH_MEMORY, ENOMEM},  {NT_ERROR_BAD_ENVIRONMENT, E2BIG},
      {NT_ERROR_BAD_FORMAT, ENOEXEC},        {NT_ERROR_INVALID_DRIVE, ENOENT},
      {NT_ERROR_NOT_SAME_DEVICE, EXDEV},     {NT_ERROR_NO_MORE_FILES, ENOENT},
      {NT_ERROR_WRITE_PROTECT, EACCES},      {NT_ERROR_SHARING_VIOLATION, EACCES},
      {NT_ERROR_LOCK_VIOLATION, EACCES},     {NT_ERROR_SHARING_BUFFER_EXCEEDED, EACCES},
      {37, EINVAL},                          {NT_ERROR_HANDLE_EOF, EINVAL},
      {NT_ERROR_BAD_NETPATH, ENOENT},        {NT_ERROR_BAD_NET_NAME, ENOENT},
      {NT_ERROR_FILE_EXISTS, EEXIST},        {NT_ERROR_ALREADY_EXISTS, EEXIST},
      {NT_ERROR_INVALID_PARAMETER, EINVAL},  {NT_ERROR_BROKEN_PIPE, EPIPE},
      {NT_ERROR_BUFFER_OVERFLOW, EINVAL},    {NT_ERROR_DISK_FULL, ENOSPC},
      {NT_ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {NT_ERROR_BAD_PATHNAME, ENOENT},
      {187, EINVAL},                         {NT_ERROR_INVALID_STARTING_CODESEG, ENOEXEC},
      {NT_ERROR_BAD_EXE_FORMAT, ENOEXEC},    {NT_ERROR_INFLOOP_IN_RELOC_CHAIN, ENOEXEC},
      {203, EINVAL},                         {NT_ERROR_FILENAME_EXCED_RANGE, ENOENT},
      {NT_ERROR_NO_UNICODE_TRANSLATION, EINVAL}, {NT_ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
      {0xFFFFFFFFu, EINVAL},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(qltest::win32_code_text(c.code));
    EXPECT_EQ(host_dosmaperr(c.code), c.err);
  }
}

TEST_F(HostErrTest, ErrnoValuesMapToWhatWindowsReports) {
  // Several errno values may share a code, as EACCES and EPERM do, so this direction cannot simply
  // be the other table reversed.
  const struct {
    int err;
    uint32_t code;
  } kCases[] = {
      {0, NT_ERROR_SUCCESS},
      {ENOENT, NT_ERROR_FILE_NOT_FOUND},
      {ENOTDIR, NT_ERROR_PATH_NOT_FOUND},
      {EACCES, NT_ERROR_ACCESS_DENIED},
      {EPERM, NT_ERROR_ACCESS_DENIED},
      {EEXIST, NT_ERROR_FILE_EXISTS},
      {ENOTEMPTY, NT_ERROR_DIR_NOT_EMPTY},
      {ENOSPC, NT_ERROR_DISK_FULL},
      {ENAMETOOLONG, NT_ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, NT_ERROR_INVALID_PARAMETER},
      {EBADF, NT_ERROR_INVALID_HANDLE},
      {EROFS, NT_ERROR_WRITE_PROTECT},
      {ENOSYS, NT_ERROR_CALL_NOT_IMPLEMENTED},
      {EILSEQ, NT_ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.err);
    EXPECT_WIN32(host_errno_to_win32(c.err), c.code);
  }
  // A value missing from the table must still read as a failure, since zero would tell the caller
  // that the call had worked.
  EXPECT_NE(host_errno_to_win32(EOWNERDEAD), uint32_t(NT_ERROR_SUCCESS));
}

TEST_F(HostErrTest, ErrnoSurvivesTheWayThroughWin32) {
  // Holds only values that survive both steps. ENOTDIR, for one, becomes PATH_NOT_FOUND and
  // returns as ENOENT, and EROFS becomes WRITE_PROTECT and returns as EACCES.
  static const int kErrnos[] = {ENOENT, EACCES, EEXIST, ENOTEMPTY, ENOSPC, EMFILE, EBADF,
                                ENOMEM, EINVAL, EXDEV,  EPIPE,     E2BIG,  ENOEXEC, ECHILD};
  for (int err : kErrnos) {
    SCOPED_TRACE(err);
    EXPECT_EQ(host_dosmaperr(host_errno_to_win32(err)), err);
  }
}

TEST_F(HostErrTest, LastErrorBelongsToTheThread) {
  host_set_last_error(NT_ERROR_ACCESS_DENIED);
  // Starts nonzero, so the success code expected later must have been read in the new thread.
  uint32_t seen = 1;
  std::thread other([&] {
    seen = host_get_last_error();
    host_set_last_error(NT_ERROR_FILE_NOT_FOUND);
  });
  // The join must come before seen is read, as it is what orders the other thread's write before
  // that read.
  other.join();
  EXPECT_WIN32(seen, NT_ERROR_SUCCESS);
  // The other thread has meanwhile set its own code, which must not show here.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
}

}  // namespace
