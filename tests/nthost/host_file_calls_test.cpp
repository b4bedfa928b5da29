// How many Linux status calls the file calls make on the files they work on.  The status calls
// of the C library are wrapped here (the host layer reaches them through the dynamic linker), and
// those naming a path below the drive under test are counted while a case runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host_fixture.h"
#include "host_text.h"

namespace {

struct Seen {
  std::mutex mutex;
  bool on = false;
  std::string below;
  std::vector<std::string> calls;
};

Seen &seen() {
  static Seen *s = new Seen;
  return *s;
}

void note(const char *call, const char *path) {
  Seen &s = seen();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.on || !path) return;
  const std::string p(path);
  if (p.compare(0, s.below.size(), s.below) == 0) s.calls.push_back(std::string(call) + " " + p);
}

template <class F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *out) {
  static auto real = next<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
  if (dirfd == AT_FDCWD) note("statx", path);
  return real(dirfd, path, flags, mask, out);
}

extern "C" __attribute__((visibility("default"))) int stat(const char *path, struct stat *out) {
  static auto real = next<int (*)(const char *, struct stat *)>("stat");
  note("stat", path);
  return real(path, out);
}

extern "C" __attribute__((visibility("default"))) int lstat(const char *path, struct stat *out) {
  static auto real = next<int (*)(const char *, struct stat *)>("lstat");
  note("lstat", path);
  return real(path, out);
}
namespace {

namespace fs = std::filesystem;

class HostFileCallsTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    d_ = host().path() + "/drive_d";
    fs::create_directories(d_ + "/sub");
    host().set_setting("drive.D", d_);
  }

  // The status calls `run` makes on names below D:, one line each.
  std::vector<std::string> status_calls(const std::function<void()> &run) {
    Seen &s = seen();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.below = d_;
      s.calls.clear();
      s.on = true;
    }
    run();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.on = false;
    return s.calls;
  }

  std::string d_;
};

// Each call takes the status of a name once where its answer serves every later question; the
// results are those of the calls as before.
TEST_F(HostFileCallsTest, EachCallTakesTheStatusItNeedsOnce) {
  struct Case {
    const char *what;
    std::function<bool()> call;
    size_t most;
  };
  qltest::write_file(d_ + "/a.txt", "x");
  const Case cases[] = {
      {"chmod to read-only", [&] {
         return host_wchmod(u"D:\\a.txt", S_IREAD) == 0 &&
                host_get_file_attributes(u"D:\\a.txt") == HOST_FILE_ATTRIBUTE_READONLY;
       }, 2},
      {"chmod to writable", [&] {
         return host_wchmod(u"D:\\a.txt", S_IREAD | S_IWRITE) == 0 &&
                host_get_file_attributes(u"D:\\a.txt") == HOST_FILE_ATTRIBUTE_NORMAL;
       }, 2},
      {"move to a new name", [&] {
         return host_move_file(u"D:\\a.txt", u"D:\\b.txt", HOST_MOVEFILE_COPY_ALLOWED) &&
                host_get_file_attributes(u"D:\\b.txt") == HOST_FILE_ATTRIBUTE_NORMAL;
       }, 3},
      {"move into a missing directory", [&] {
         return !host_move_file(u"D:\\b.txt", u"D:\\no\\b.txt", HOST_MOVEFILE_COPY_ALLOWED) &&
                host_get_last_error() == NT_ERROR_PATH_NOT_FOUND;
       }, 3},
      {"volume information twice", [&] {
         char16_t name[16];
         return host_get_volume_information(u"D:\\", name, 16, nullptr, nullptr) &&
                host_get_volume_information(u"D:\\", name, 16, nullptr, nullptr);
       }, 1},
  };
  for (const Case &c : cases) {
    bool ok = false;
    const std::vector<std::string> calls = status_calls([&] { ok = c.call(); });
    EXPECT_TRUE(ok) << c.what;
    std::string list;
    for (const std::string &l : calls) list += "\n  " + l;
    EXPECT_LE(calls.size(), c.most) << c.what << ":" << list;
  }
}

}  // namespace
