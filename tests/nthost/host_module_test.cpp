/*
 * Exercises the host's module calls against the running process and against files written under
 * the fixture's drive C:. A null handle stands for the executable, a code address leads to the
 * library that holds it, and a path loads a file as data. file_name turns a handle back into a
 * Windows path, which also shows whether the handle is still alive. Failures are checked by the
 * return value first and the last error straight after it, before another host call can replace
 * that error.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cwd_guard.h"
#include "host/host.h"
#include "host/host_module.h"
#include "host_fixture.h"
#include "host_text.h"
#include "win32_expect.h"

namespace {

using HostModuleTest = qltest::HostTest;

using qltest::U;

// Gives "(none)" when the call returns 0, so a dead handle compares unequal to a path. The
// returned count leaves out the terminator.
std::string file_name(host_module_t m) {
  char16_t buf[1024];
  uint32_t n = host_get_module_file_name(m, buf, 1024);
  return n ? U(std::u16string_view(buf, n)) : std::string("(none)");
}

TEST_F(HostModuleTest, TheProcessIsItsExecutableInWindowsForm) {
  char exe[PATH_MAX];
  // readlink adds no terminator, so the path is built from n, which has to be checked first.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  std::string expected = U(host_from_linux_path(std::string(exe, size_t(n))));
  EXPECT_EQ(file_name(nullptr), expected);
  // A buffer too small holds the name cut short, terminated; the call gives the buffer's size.
  char16_t small[6];
  EXPECT_EQ(host_get_module_file_name(nullptr, small, 6), 6u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // Six units hold five characters and the terminator.
  EXPECT_EQ(U(small), expected.substr(0, 5));
}

TEST_F(HostModuleTest, ALibraryOfTheProcessReadsAsItsPath) {
  // dladdr and the host are asked about the same address, so the expected path comes from the
  // loader itself.
  const void *inside = reinterpret_cast<const void *>(&host_get_module_file_name);
  Dl_info info = {};
  ASSERT_NE(dladdr(inside, &info), 0);
  host_module_t m = host_module_from_address(inside);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(host_module_from_address(inside), m);
  std::string expected = U(host_from_linux_path(info.dli_fname));
  EXPECT_EQ(file_name(m), expected);
  // It stays with the process: freeing it changes nothing.
  EXPECT_TRUE(host_free_library(m));
  EXPECT_EQ(file_name(m), expected);
  const void *data;
  size_t size;
  // A library mapped by the loader has a name but no data image to hand out.
  EXPECT_FALSE(host_module_image(m, &data, &size));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
  // The stack lies in no module.
  int local = 0;
  EXPECT_EQ(host_module_from_address(&local), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_MOD_NOT_FOUND);
}

TEST_F(HostModuleTest, LibrariesLoadAsDataByPath) {
  qltest::CwdGuard cwd;
  std::filesystem::create_directories(host().path() + "/drive_c/prog/res");
  qltest::write_file(host().path() + "/drive_c/prog/res/app.rsc", "MZ resources");
  qltest::write_file(host().path() + "/drive_c/prog/res/empty.rsc", "");
  // The relative path below resolves against this directory: res/app.rsc reads back as
  // C:\prog\res\app.rsc, slash turned.
  ASSERT_TRUE(host_set_current_directory(u"C:\\prog"));
  host_module_t m = host_load_library_ex(u"res/app.rsc", HOST_LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(file_name(m), "C:\\prog\\res\\app.rsc");
  const void *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(host_module_image(m, &data, &size));
  EXPECT_EQ(std::string(static_cast<const char *>(data), size), "MZ resources");
  // Two loads of one file need two frees: after the first, the name can still be read through
  // again; after the second, m is dead too.
  host_module_t again = host_load_library_ex(u"C:\\prog\\res\\app.rsc",
                                             HOST_LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(host_free_library(m));
  EXPECT_EQ(file_name(again), "C:\\prog\\res\\app.rsc");
  EXPECT_TRUE(host_free_library(again));
  EXPECT_EQ(file_name(m), "(none)");
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(host_free_library(m));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);

  host_module_t empty = host_load_library_ex(u"res\\empty.rsc", HOST_LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(empty, nullptr);
  // An empty file loads with a null image of size 0, so success shows in the return value and not
  // in data.
  ASSERT_TRUE(host_module_image(empty, &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(host_free_library(empty));
}

TEST_F(HostModuleTest, LoadFailures) {
  std::filesystem::create_directories(host().path() + "/drive_c/prog");
  qltest::write_file(host().path() + "/drive_c/prog/app.rsc", "MZ");
  struct Case {
    const char16_t *path;
    uint32_t flags;
    uint32_t error;
  };
  const Case cases[] = {
      {u"C:\\prog\\missing.rsc", HOST_LOAD_LIBRARY_AS_DATAFILE, NT_ERROR_MOD_NOT_FOUND},
      {u"C:\\nodir\\app.rsc", HOST_LOAD_LIBRARY_AS_DATAFILE, NT_ERROR_MOD_NOT_FOUND},
      {u"C:\\prog", HOST_LOAD_LIBRARY_AS_DATAFILE, NT_ERROR_ACCESS_DENIED},
      {u"Q:\\app.rsc", HOST_LOAD_LIBRARY_AS_DATAFILE, NT_ERROR_INVALID_DRIVE},
      // Nothing is ever run: a load that is not as data is refused.
      {u"C:\\prog\\app.rsc", 0, NT_ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(U(c.path));
    EXPECT_EQ(host_load_library_ex(c.path, c.flags), nullptr);
    EXPECT_WIN32(host_get_last_error(), c.error);
  }
}

}  // namespace
