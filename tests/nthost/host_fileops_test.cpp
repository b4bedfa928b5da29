// Byte-range locks, read-only views of file ranges and free space over run-time descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_fileops.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostFileopsTest = qltest::HostTest;

// Exercises host file calls on raw descriptors and checks the Win32 error each one returns, where
// 0 is success. The lock and view tests write files under drive_c and reopen them by their C:
// path. Two separate opens stand in for two lock owners, and calls made after close expect the
// invalid-handle error.
TEST_F(HostFileopsTest, LocksExcludeEveryOtherOpenOfTheFile) {
  host().write_file("drive_c/f", "0123456789");
  const int a = host_wopen(u"C:\\f", O_RDWR, 0);
  const int b = host_wopen(u"C:\\f", O_RDWR, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_WIN32(host_lock_fd(a, 2, 3, true), 0);
  // Descriptor a holds bytes 2 to 4, so even the single byte 4 collides.
  EXPECT_WIN32(host_lock_fd(b, 4, 1, true), NT_ERROR_LOCK_VIOLATION);
  EXPECT_WIN32(host_lock_fd(b, 0, 2, true), 0);  // beside the range
  EXPECT_WIN32(host_lock_fd(b, 5, HOST_LOCK_WHOLE_RANGE, true), 0);
  // This offset is far beyond the ten-byte file, yet b's lock from byte 5 onwards covers it.
  EXPECT_WIN32(host_lock_fd(a, 1u << 30, 1, true), NT_ERROR_LOCK_VIOLATION);
  ASSERT_WIN32(host_lock_fd(a, 2, 3, false), 0);
  EXPECT_WIN32(host_lock_fd(b, 2, 3, true), 0);

  EXPECT_WIN32(host_lock_fd(a, 0, 0, true), NT_ERROR_INVALID_PARAMETER);
  // 2^63 is one more than a signed 64-bit file offset can hold.
  EXPECT_WIN32(host_lock_fd(a, uint64_t(1) << 63, 1, true), NT_ERROR_INVALID_PARAMETER);
  close(a);
  close(b);
  EXPECT_WIN32(host_lock_fd(a, 0, 1, true), NT_ERROR_INVALID_HANDLE);
}

TEST_F(HostFileopsTest, ViewsReachNoFurtherThanTheFilesLastPage) {
  const size_t page = host_view_granularity();
  std::string text(page + 10, 'p');
  text[page] = 'q';
  host().write_file("drive_c/v", text);
  host().write_file("drive_c/empty", "");
  const int fd = host_wopen(u"C:\\v", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  void *view = nullptr;
  // Only 10 bytes of the file lie in this second page, but the page can be viewed whole.
  ASSERT_WIN32(host_map_fd_view(fd, page, page, &view), 0);
  EXPECT_EQ(static_cast<const char *>(view)[0], 'q');
  EXPECT_EQ(static_cast<const char *>(view)[page - 1], '\0');  // behind the end, in the page
  EXPECT_WIN32(host_unmap_fd_view(view, page), 0);

  // One byte more would reach into a third page, which the file does not have.
  EXPECT_WIN32(host_map_fd_view(fd, page, page + 1, &view), NT_ERROR_ACCESS_DENIED);
  EXPECT_EQ(view, nullptr);
  EXPECT_WIN32(host_map_fd_view(fd, 1, 10, &view), 1132);
  EXPECT_WIN32(host_map_fd_view(fd, 0, 0, &view), 1006);
  close(fd);
  const int empty = host_wopen(u"C:\\empty", O_RDONLY, 0);
  ASSERT_GE(empty, 0);
  EXPECT_WIN32(host_map_fd_view(empty, 0, page, &view), 1006);
  close(empty);
  // Opening the empty file may have reused this descriptor number, so the check has to follow both
  // closes.
  EXPECT_WIN32(host_map_fd_view(fd, 0, page, &view), NT_ERROR_INVALID_HANDLE);
}

TEST_F(HostFileopsTest, FreeSpaceOfAVolume) {
  uint64_t available = 0, total = 0, free_bytes = 0;
  ASSERT_WIN32(host_get_disk_free_space(u"C:\\", &available, &total, &free_bytes), 0);
  EXPECT_GT(total, 0u);
  // A file system may reserve free blocks that ordinary callers cannot use, so the two may differ.
  EXPECT_LE(available, free_bytes);
  EXPECT_LE(free_bytes, total);
  EXPECT_WIN32(host_get_disk_free_space(u"Q:\\", &available, nullptr, nullptr),
               NT_ERROR_INVALID_DRIVE);
}

}  // namespace
