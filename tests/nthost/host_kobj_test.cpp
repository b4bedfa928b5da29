// Tests of the host layer's named mutexes and sections.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "host/host_kobj.h"
#include "host_fixture.h"
#include "page_faults.h"
#include "win32_expect.h"

namespace {

constexpr uid_t kOtherUser = 65534;

class HostKobjTest : public qltest::HostTest {
 protected:
  host_kobj_security_t mine{HOST_KOBJ_SELF, false};
  host_kobj_security_t shared() { return {host_root_owner(), true}; }

  std::string kobj_dir() { return host().path() + "/kobj/" + std::to_string(geteuid()); }

  // The Windows path of a file in the host root's C: drive.
  std::u16string c_path(const char *name) { return std::u16string(u"C:\\") + host_utf16(name); }

  // A section of `size` bytes over a new file of C:, named `name`.
  host_section_t make_section(const char *file, uint32_t size, const char *name,
                              const host_kobj_security_t &sec) {
    bool created = false;
    host_section_file_t f = host_open_section_file(c_path(file).c_str(), &sec, true, &created);
    EXPECT_NE(f, nullptr) << host_get_last_error();
    if (!f) return nullptr;
    host_section_t s = host_create_file_mapping(f, &sec, size, name);
    host_close_section_file(f);
    return s;
  }
};

// Runs body in a child and gives its exit status (-1 when it did not exit).
int in_child(const std::function<int()> &body) {
  qltest::ChildResult r = qltest::run_child(body);
  EXPECT_TRUE(r.exited) << r.err;
  return r.exited ? r.status : -1;
}

TEST_F(HostKobjTest, CreateTellsANewMutexFromAnExistingOne) {
  host_mutex_t a = host_create_mutex(&mine, false, "Global\\QLtest_mutex");
  ASSERT_NE(a, nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_SUCCESS);
  // The same name without the prefix, in this process and in another.
  host_mutex_t b = host_create_mutex(&mine, false, "QLtest_mutex");
  ASSERT_NE(b, nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ALREADY_EXISTS);
  // A fork inherits this process's objects: the child gives them up to meet the mutex anew.
  EXPECT_EQ(in_child([&] {
              host_close_mutex(a);
              host_close_mutex(b);
              host_mutex_t c = host_create_mutex(&mine, true, "Global\\QLtest_mutex");
              CHILD_CHECK(c && host_get_last_error() == NT_ERROR_ALREADY_EXISTS);
              CHILD_CHECK(host_close_mutex(c));
              return 0;
            }),
            0);
  host_mutex_t o = host_open_mutex(&mine, "QLtest_mutex");
  EXPECT_NE(o, nullptr);
  EXPECT_TRUE(host_close_mutex(o));
  EXPECT_TRUE(host_close_mutex(b));
  EXPECT_TRUE(host_close_mutex(a));
  EXPECT_EQ(host_open_mutex(&mine, "QLtest_mutex"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
}

// A name left behind by a process that ended is stale: opening it fails, creating makes it anew.
TEST_F(HostKobjTest, NameOfAnEndedProcessIsStale) {
  ASSERT_EQ(in_child([&] {
              host_mutex_t m = host_create_mutex(&mine, true, "QLtest_stale");
              CHILD_CHECK(m && host_get_last_error() == NT_ERROR_SUCCESS);
#if defined(__SANITIZE_ADDRESS__)
              // Left open on purpose: the name must outlive its process.
              __lsan_ignore_object(m);
#endif
              return 0;
            }),
            0);
  EXPECT_EQ(host_open_mutex(&mine, "QLtest_stale"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  host_mutex_t m = host_create_mutex(&mine, false, "QLtest_stale");
  ASSERT_NE(m, nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_SUCCESS);
  // The child ended while owning it, but the mutex was made again: nothing is abandoned.
  EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_TRUE(host_close_mutex(m));
}

TEST_F(HostKobjTest, ProcessesCreatingAtOnceShareOneMutex) {
  constexpr int kProcesses = 6;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = qltest::fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      CHILD_CHECK_EQ(read(gate[0], &c, 1), 0);  // all start when the gate closes
      host_mutex_t m = host_create_mutex(&mine, true, "QLtest_race");
      CHILD_CHECK(m);
      bool created = host_get_last_error() == NT_ERROR_SUCCESS;
      // Every process holds the one mutex in turn before it ends.
      if (!created) CHILD_CHECK_EQ(host_wait_mutex(m, 5000), HOST_WAIT_OBJECT_0);
      usleep(2000);
      host_release_mutex(m);
      _exit(created ? 1 : 0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  int created = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(qltest::wait_child(pid, &status), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LE(WEXITSTATUS(status), 1) << "child failed with " << WEXITSTATUS(status);
    created += WEXITSTATUS(status);
  }
  // All may have run one after the other (each then created it anew), but never two at once.
  EXPECT_GE(created, 1);
  EXPECT_LE(created, kProcesses);
}

// Two processes that hold it at once: exactly one created it.
TEST_F(HostKobjTest, OfTwoLiveCreatorsExactlyOneCreates) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = qltest::fork_child();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    host_mutex_t m = host_create_mutex(&mine, false, "QLtest_two");
    char created = m && host_get_last_error() == NT_ERROR_SUCCESS ? 'c' : 'e';
    CHILD_CHECK_EQ(write(ready[1], &created, 1), 1);
    char c;
    CHILD_CHECK(read(done[0], &c, 1) >= 0);
    _exit(0);
  }
  host_mutex_t m = host_create_mutex(&mine, false, "QLtest_two");
  bool parent_created = m && host_get_last_error() == NT_ERROR_SUCCESS;
  char child = 0;
  ASSERT_EQ(read(ready[0], &child, 1), 1);
  // The one that came second found the first one's.
  if (!parent_created) {
    EXPECT_EQ(child, 'c');
  } else {
    host_mutex_t again = host_create_mutex(&mine, false, "QLtest_two");
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_ALREADY_EXISTS);
    host_close_mutex(again);
  }
  if (parent_created && child == 'c') ADD_FAILURE() << "both processes created the mutex";
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  qltest::wait_child(pid, &status);
  host_close_mutex(m);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(HostKobjTest, MutexIsRecursiveForItsOwnerOnly) {
  host_mutex_t m = host_create_mutex(&mine, true, "QLtest_recursive");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_EQ(host_wait_mutex(m, HOST_INFINITE), uint32_t{HOST_WAIT_OBJECT_0});
  uint32_t other = 1;
  bool other_release = true;
  std::thread t([&] {
    other = host_wait_mutex(m, 20);
    other_release = host_release_mutex(m);
  });
  t.join();
  EXPECT_EQ(other, uint32_t{NT_WAIT_TIMEOUT});
  EXPECT_FALSE(other_release);
  // Three holds, three releases; a fourth is refused.
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_EQ(in_child([&] { return host_wait_mutex(m, 0) == NT_WAIT_TIMEOUT ? 0 : 1; }), 0);
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_FALSE(host_release_mutex(m));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_OWNER);
  EXPECT_EQ(in_child([&] {
              uint32_t r = host_wait_mutex(m, 0);
              CHILD_CHECK(r == HOST_WAIT_OBJECT_0 && host_release_mutex(m));
              return 0;
            }),
            0);
  EXPECT_TRUE(host_close_mutex(m));
}

TEST_F(HostKobjTest, MutexOfAnEndedOwnerIsTakenAsAbandoned) {
  host_mutex_t m = host_create_mutex(&mine, false, "QLtest_abandoned");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(in_child([&]() -> int {
              CHILD_CHECK_EQ(host_wait_mutex(m, 0), HOST_WAIT_OBJECT_0);
              _exit(0);  // ends holding it
            }),
            0);
  EXPECT_EQ(host_wait_mutex(m, 1000), uint32_t{HOST_WAIT_ABANDONED});
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_TRUE(host_release_mutex(m));
  // A thread of this process that ends holding it abandons it too.
  std::thread([&] { host_wait_mutex(m, 0); }).join();
  EXPECT_EQ(host_wait_mutex(m, 1000), uint32_t{HOST_WAIT_ABANDONED});
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_TRUE(host_close_mutex(m));
}

// A holder killed outright abandons the mutex as one that exits does.
TEST_F(HostKobjTest, MutexOfAKilledHolderIsTakenAsAbandoned) {
  for (bool others_read : {false, true}) {
    SCOPED_TRACE(others_read ? "others may read" : "private");
    const host_kobj_security_t sec = others_read ? shared() : mine;
    const char *name = others_read ? "QLtest_killed_shared" : "QLtest_killed";
    host_mutex_t m = host_create_mutex(&sec, false, name);
    ASSERT_NE(m, nullptr);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      host_mutex_t o = host_open_mutex(&sec, name);
      if (!o || host_wait_mutex(o, 0) != HOST_WAIT_OBJECT_0) _exit(1);
      if (write(gate[1], "h", 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(gate[1]);
    char c = 0;
    EXPECT_EQ(read(gate[0], &c, 1), 1) << "the child did not take the mutex";
    close(gate[0]);
    EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{NT_WAIT_TIMEOUT});
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(host_wait_mutex(m, 5000), uint32_t{HOST_WAIT_ABANDONED});
    EXPECT_TRUE(host_release_mutex(m));
    EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
    EXPECT_TRUE(host_release_mutex(m));
    EXPECT_TRUE(host_close_mutex(m));
  }
}

// Processes that change one count under the mutex, each opening it by name, lose no update.
TEST_F(HostKobjTest, ProcessesHammeringOneMutexLoseNoUpdate) {
  constexpr int kProcesses = 3, kRounds = 2000;
  for (bool others_read : {false, true}) {
    SCOPED_TRACE(others_read ? "others may read" : "private");
    const host_kobj_security_t sec = others_read ? shared() : mine;
    const char *name = others_read ? "QLtest_hammer_shared" : "QLtest_hammer";
    host_mutex_t m = host_create_mutex(&sec, false, name);
    ASSERT_NE(m, nullptr);
    void *p = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    volatile long *count = static_cast<volatile long *>(p);
    *count = 0;
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        host_mutex_t o = host_open_mutex(&sec, name);
        if (!o) _exit(1);
        for (int r = 0; r < kRounds; ++r) {
          if (host_wait_mutex(o, HOST_INFINITE) != HOST_WAIT_OBJECT_0) _exit(2);
          // Taken twice, as a caller that nests its holds does.
          if (r % 7 == 0 && host_wait_mutex(o, 0) != HOST_WAIT_OBJECT_0) _exit(3);
          long v = *count;
          if (r % 64 == 0) sched_yield();  // a holder that is put off in the middle
          *count = v + 1;
          if (r % 7 == 0 && !host_release_mutex(o)) _exit(4);
          if (!host_release_mutex(o)) _exit(5);
        }
        _exit(host_close_mutex(o) ? 0 : 6);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "a hammering process failed at step " << WEXITSTATUS(status);
    }
    EXPECT_EQ(*count, long(kProcesses) * kRounds);
    munmap(p, sizeof(long));
    EXPECT_TRUE(host_close_mutex(m));
  }
}

TEST_F(HostKobjTest, WaitEndsAtItsTimeOut) {
  host_mutex_t m = host_create_mutex(&mine, true, "QLtest_timeout");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(in_child([&] {
              host_mutex_t o = host_open_mutex(&mine, "QLtest_timeout");
              CHILD_CHECK(o);
              auto start = std::chrono::steady_clock::now();
              CHILD_CHECK_EQ(host_wait_mutex(o, 150), NT_WAIT_TIMEOUT);
              auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
              CHILD_CHECK(ms >= 150 && ms < 5000);
              CHILD_CHECK(host_close_mutex(o));
              return 0;
            }),
            0);
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_TRUE(host_close_mutex(m));
}

// Closing the process's last handle while holding it gives the mutex up: the child below ends
// after that, and the mutex is not abandoned.
TEST_F(HostKobjTest, ClosingTheLastHandleReleasesTheHolds) {
  host_mutex_t keep = host_create_mutex(&mine, false, "QLtest_close");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(in_child([&] {
              host_mutex_t m = host_open_mutex(&mine, "QLtest_close");
              CHILD_CHECK(m);
              CHILD_CHECK_EQ(host_wait_mutex(m, 0), HOST_WAIT_OBJECT_0);
              CHILD_CHECK_EQ(host_wait_mutex(keep, 0), HOST_WAIT_OBJECT_0);
              host_close_mutex(m);
              host_close_mutex(keep);
              return 0;
            }),
            0);
  EXPECT_EQ(host_wait_mutex(keep, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_TRUE(host_release_mutex(keep));
  EXPECT_TRUE(host_close_mutex(keep));
}

TEST_F(HostKobjTest, NamesStayInsideTheObjectDirectory) {
  struct Case {
    const char *name;
    const char *file;
  };
  static const Case kCases[] = {
      {"Global\\QLshmemV3_mutex", "QLshmemV3_mutex.mutex"},
      {"QLshmemV3_mutex.S-1-5-21-1-2-3-1000", "QLshmemV3_mutex.S-1-5-21-1-2-3-1000.mutex"},
      {"../../escape", "..%2F..%2Fescape.mutex"},
      {"a\\b/c d%", "a%5Cb%2Fc%20d%25.mutex"},
      {"Local\\x", "x.mutex"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    host_mutex_t m = host_create_mutex(&mine, false, c.name);
    ASSERT_NE(m, nullptr);
    struct stat st;
    EXPECT_EQ(stat((kobj_dir() + "/" + c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    host_close_mutex(m);
  }
  struct stat st;
  EXPECT_NE(stat((host().path() + "/escape.mutex").c_str(), &st), 0);
  EXPECT_EQ(host_create_mutex(&mine, false, ""), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
  EXPECT_EQ(host_create_mutex(&mine, false, "Global\\"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
  std::string long_name(100, '/');
  EXPECT_EQ(host_create_mutex(&mine, false, long_name.c_str()), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(HostKobjTest, SectionIsSeenByNameWhileAProcessMapsIt) {
  host_section_t s = make_section("area1", 8192, "Global\\QLtest_area", mine);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(host_section_size(s), 8192u);
  auto *view = static_cast<char *>(host_map_view_of_file(s, true));
  ASSERT_NE(view, nullptr);
  std::strcpy(view + 4096, "written here");
  EXPECT_TRUE(host_flush_view_of_file(view, 0));
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/area1").substr(4096, 12), "written here");
  // A second create of the name fails, here and in another process; an open finds it.
  EXPECT_EQ(make_section("area2", 8192, "QLtest_area", mine), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ALREADY_EXISTS);
  // The children give up the objects a fork inherits, to meet the section anew.
  EXPECT_EQ(in_child([&] {
              host_unmap_view_of_file(view);
              host_close_section(s);
              CHILD_CHECK(!make_section("area3", 8192, "QLtest_area", mine));
              CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_ALREADY_EXISTS);
              host_section_t o = host_open_file_mapping(&mine, true, "QLtest_area");
              CHILD_CHECK(o);
              CHILD_CHECK_EQ(host_section_size(o), 8192);
              auto *v = static_cast<char *>(host_map_view_of_file(o, true));
              CHILD_CHECK(v);
              CHILD_CHECK_EQ(std::strcmp(v + 4096, "written here"), 0);
              std::strcpy(v, "child");
              return 0;
            }),
            0);
  EXPECT_STREQ(view, "child");
  // The view keeps the section alive after its handle is closed.
  EXPECT_TRUE(host_close_section(s));
  EXPECT_EQ(in_child([&] {
              host_unmap_view_of_file(view);
              CHILD_CHECK(host_open_file_mapping(&mine, false, "QLtest_area"));
              return 0;
            }),
            0);
  EXPECT_TRUE(host_unmap_view_of_file(view));
  EXPECT_EQ(host_open_file_mapping(&mine, false, "QLtest_area"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  // The stale name is made again over another file.
  host_section_t again = make_section("area4", 4096, "QLtest_area", mine);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(in_child([&] {
              host_close_section(again);
              host_section_t o = host_open_file_mapping(&mine, false, "QLtest_area");
              CHILD_CHECK(o && host_section_size(o) == 4096);
              return 0;
            }),
            0);
  EXPECT_TRUE(host_close_section(again));
}

TEST_F(HostKobjTest, SectionFileIsAllocatedInFullFirst) {
  host_section_t s = make_section("full", 1 << 20, nullptr, mine);
  ASSERT_NE(s, nullptr);
  struct stat st;
  ASSERT_EQ(stat((host().path() + "/drive_c/full").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t(1) << 20);  // not a sparse file
  EXPECT_TRUE(host_close_section(s));
  // A file that cannot grow to the size fails the set-up instead of faulting in the view.
  EXPECT_EQ(in_child([&] {
              signal(SIGXFSZ, SIG_IGN);
              struct rlimit lim = {65536, 65536};
              setrlimit(RLIMIT_FSIZE, &lim);
              CHILD_CHECK(!make_section("big", 1 << 20, "QLtest_big", mine));
              CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_DISK_FULL);
              return 0;
            }),
            0);
  // A read-only file shorter than the section is refused.
  host_section_file_t f = host_open_section_file(c_path("full").c_str(), nullptr, false, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host_create_file_mapping(f, nullptr, (1 << 20) + 1, nullptr), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  host_section_t ro = host_create_file_mapping(f, nullptr, 0, nullptr);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(host_map_view_of_file(ro, true), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  void *v = host_map_view_of_file(ro, false);
  EXPECT_NE(v, nullptr);
  EXPECT_TRUE(host_unmap_view_of_file(v));
  EXPECT_TRUE(host_close_section(ro));
  EXPECT_TRUE(host_close_section_file(f));
}

namespace host_kobj_test {

// Writes one byte into each of `pages` pages from `at`; gives the faults the writes took.
long faults_writing(char *at, size_t pages, size_t page) {
  const long before = qltest::minor_faults();
  for (size_t i = 0; i < pages; ++i) static_cast<volatile char *>(at)[i * page] = 'w';
  return qltest::minor_faults() - before;
}

}  // namespace host_kobj_test

using host_kobj_test::faults_writing;
using qltest::kernel_prefaults;

TEST_F(HostKobjTest, PrefaultedViewTakesItsWritesWithoutFaultsAndKeepsItsBytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 32;
  host_section_t s = make_section("prefault", uint32_t(2 * kPages * page), nullptr, mine);
  ASSERT_NE(s, nullptr);
  auto *view = static_cast<char *>(host_map_view_of_file(s, true));
  ASSERT_NE(view, nullptr);
  for (size_t i = 0; i < 2 * kPages * page; ++i) view[i] = char(i * 7);
  const std::string bytes(view, 2 * kPages * page);
  ASSERT_TRUE(host_flush_view_of_file(view, 0));
  // The first half is made writable again, from an address inside its first page; the second
  // half is left as the write-back left it.
  ASSERT_TRUE(host_prefault_view_for_writes(view + 5, kPages * page - 5));
  EXPECT_EQ(std::string(view, 2 * kPages * page), bytes);
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/prefault"), bytes);
  const long left = faults_writing(view + kPages * page, kPages, page);
  const long prefaulted = faults_writing(view, kPages, page);
  // A file system that keeps written-back pages writable shows no difference to look at.
  const bool faults_after_flush = left >= long(kPages) / 2 && kernel_prefaults();
  if (faults_after_flush) {
    EXPECT_LT(prefaulted * 4, left);
  }
  // 0 bytes: the rest of the view.
  ASSERT_TRUE(host_flush_view_of_file(view, 0));
  EXPECT_TRUE(host_prefault_view_for_writes(view + kPages * page, 0));
  const long rest = faults_writing(view + kPages * page, kPages, page);
  if (faults_after_flush) {
    EXPECT_LT(rest * 4, left);
  }

  host_section_file_t f =
      host_open_section_file(c_path("prefault").c_str(), nullptr, false, nullptr);
  ASSERT_NE(f, nullptr);
  host_section_t ro = host_create_file_mapping(f, nullptr, 0, nullptr);
  ASSERT_NE(ro, nullptr);
  void *read_only = host_map_view_of_file(ro, false);
  ASSERT_NE(read_only, nullptr);
  char outside = 0;
  struct Case {
    const char *what;
    const void *address;
    uint32_t error;
  };
  const Case kCases[] = {
      {"a view for reading", read_only, NT_ERROR_ACCESS_DENIED},
      {"an address in no view", &outside, NT_ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(host_prefault_view_for_writes(c.address, page));
    EXPECT_WIN32(host_get_last_error(), c.error);
  }
  EXPECT_TRUE(host_unmap_view_of_file(read_only));
  EXPECT_TRUE(host_close_section(ro));
  EXPECT_TRUE(host_close_section_file(f));
  EXPECT_TRUE(host_unmap_view_of_file(view));
  EXPECT_TRUE(host_close_section(s));
}

TEST_F(HostKobjTest, FilesCarryTheOwnerAndMode) {
  host_kobj_security_t pub = shared();
  host_mutex_t m = host_create_mutex(&pub, false, "QLtest_public");
  ASSERT_NE(m, nullptr);
  host_section_t s = make_section("pub", 4096, "QLtest_public", pub);
  ASSERT_NE(s, nullptr);
  struct Case {
    std::string path;
    mode_t mode;
  };
  std::string dir = host().path() + "/kobj/" + std::to_string(host_root_owner());
  const Case kCases[] = {
      {dir + "/QLtest_public.mutex", 0644},
      {dir + "/QLtest_public.section", 0644},
      {host().path() + "/drive_c/pub", 0644},
      {host().path() + "/kobj", 01777},
      {dir, 0755},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    struct stat st;
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, host_root_owner());
  }
  host_close_section(s);
  host_close_mutex(m);
}

// A file that is not the owner's, or that others may write, does not lie under his sections.
TEST_F(HostKobjTest, FileOfAnotherUserIsRefused) {
  std::string other = host().path() + "/drive_c/other";
  host().write_file("drive_c/other", "x");
  ASSERT_EQ(chmod(other.c_str(), 0666), 0);
  host_kobj_security_t pub = shared();
  EXPECT_EQ(host_open_section_file(c_path("other").c_str(), &pub, false, nullptr), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_EQ(chown(other.c_str(), kOtherUser, gid_t(-1)), 0);
  // Made by another user first, it could still be open for writing in his process.
  EXPECT_EQ(host_open_section_file(c_path("other").c_str(), &pub, true, nullptr), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
}

// Another user reads the host-wide objects and waits on their mutex, and changes nothing.
TEST_F(HostKobjTest, OtherUserOnlyReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  host_kobj_security_t pub = shared();
  host_mutex_t m = host_create_mutex(&pub, false, "QLtest_ro");
  ASSERT_NE(m, nullptr);
  host_section_t s = make_section("ro", 4096, "QLtest_ro", pub);
  ASSERT_NE(s, nullptr);
  auto *view = static_cast<char *>(host_map_view_of_file(s, true));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "owner's");
  host_mutex_t priv = host_create_mutex(&mine, false, "QLtest_private");
  ASSERT_NE(priv, nullptr);
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t pid = qltest::fork_child();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The parent's objects are given up, so that this process opens them as the other user.
    host_unmap_view_of_file(view);
    host_close_section(s);
    host_close_mutex(priv);
    host_close_mutex(m);
    CHILD_CHECK_EQ(setresgid(kOtherUser, kOtherUser, kOtherUser), 0);
    CHILD_CHECK_EQ(setresuid(kOtherUser, kOtherUser, kOtherUser), 0);
    host_mutex_t r = host_create_mutex(&pub, false, "QLtest_ro");
    CHILD_CHECK(r);
    CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_ALREADY_EXISTS);
    CHILD_CHECK(!host_open_file_mapping(&pub, true, "QLtest_ro"));
    CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
    host_section_t o = host_open_file_mapping(&pub, false, "QLtest_ro");
    CHILD_CHECK(o);
    CHILD_CHECK(!host_map_view_of_file(o, true));
    auto *v = static_cast<char *>(host_map_view_of_file(o, false));
    CHILD_CHECK(v);
    CHILD_CHECK_EQ(std::strcmp(v, "owner's"), 0);
    CHILD_CHECK(!host_open_mutex(&mine, "QLtest_private"));  // another user's private one
    CHILD_CHECK(!host_open_section_file(c_path("mine").c_str(), &pub, true, nullptr));
    // Holding the mutex keeps the owner out until it is released.
    CHILD_CHECK_EQ(host_wait_mutex(r, 0), HOST_WAIT_OBJECT_0);
    CHILD_CHECK_EQ(host_wait_mutex(r, 0), HOST_WAIT_OBJECT_0);
    CHILD_CHECK(host_release_mutex(r));
    CHILD_CHECK_EQ(write(gate[1], "h", 1), 1);
    usleep(300000);
    host_release_mutex(r);
    _exit(0);
  }
  close(gate[1]);
  char c = 0;
  ssize_t got = read(gate[0], &c, 1);
  EXPECT_EQ(got, 1);
  if (got == 1) {
    EXPECT_EQ(host_wait_mutex(m, 50), uint32_t{NT_WAIT_TIMEOUT});
    EXPECT_EQ(host_wait_mutex(m, 5000), uint32_t{HOST_WAIT_OBJECT_0});
    EXPECT_TRUE(host_release_mutex(m));
  }
  int status = 0;
  ASSERT_EQ(qltest::wait_child(pid, &status), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child step " << WEXITSTATUS(status);
  close(gate[0]);
  host_unmap_view_of_file(view);
  host_close_section(s);
  host_close_mutex(priv);
  host_close_mutex(m);
}

// The owner's hold taken only to read lets another user's hold in beside it, and keeps the
// owner's other processes out all the same; a hold inside it that may change the data waits
// for the reader, and once it has the mutex the nest keeps him out until its last release.
TEST_F(HostKobjTest, OwnersHoldToReadLetsReadersIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  host_kobj_security_t pub = shared();
  host_mutex_t m = host_create_mutex(&pub, false, "QLtest_read_hold");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  // Steps of the reader, each told by the parent and answered with its result.
  int ask[2], answer[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(answer), 0);
  pid_t pid = qltest::fork_child();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    host_close_mutex(m);
    CHILD_CHECK_EQ(setresgid(kOtherUser, kOtherUser, kOtherUser), 0);
    CHILD_CHECK_EQ(setresuid(kOtherUser, kOtherUser, kOtherUser), 0);
    host_mutex_t r = host_open_mutex(&pub, "QLtest_read_hold");
    CHILD_CHECK(r);
    for (char step = 0; read(ask[0], &step, 1) == 1 && step != 'q';) {
      char result = 'x';
      if (step == 'h') result = host_wait_mutex(r, 0) == HOST_WAIT_OBJECT_0 ? 'y' : 'n';
      if (step == 't') result = host_wait_mutex(r, 50) == HOST_WAIT_OBJECT_0 ? 'y' : 'n';
      if (step == 'r') result = host_release_mutex(r) ? 'y' : 'n';
      CHILD_CHECK_EQ(write(answer[1], &result, 1), 1);
    }
    _exit(0);
  }
  auto reader = [&](char step) {
    char result = 0;
    EXPECT_EQ(write(ask[1], &step, 1), 1);
    EXPECT_EQ(read(answer[0], &result, 1), 1);
    return result;
  };
  // The reader holds the mutex: a hold to read comes in at once, one that may change waits.
  EXPECT_EQ(reader('h'), 'y');
  EXPECT_EQ(host_wait_mutex_to_read(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_EQ(host_wait_mutex(m, 50), uint32_t{NT_WAIT_TIMEOUT});
  // Another process of the owner is kept out by the hold to read.
  EXPECT_EQ(in_child([&] {
              host_close_mutex(m);  // the parent's handle: this process opens its own
              host_mutex_t o = host_open_mutex(&pub, "QLtest_read_hold");
              const bool kept_out = o && host_wait_mutex_to_read(o, 50) == NT_WAIT_TIMEOUT;
              if (o) host_close_mutex(o);
              return kept_out ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_EQ(host_wait_mutex(m, 50), uint32_t{NT_WAIT_TIMEOUT});
  EXPECT_EQ(reader('r'), 'y');
  // With the reader gone, a hold to change inside a hold to read keeps him out until the
  // nest's last release.
  EXPECT_EQ(host_wait_mutex_to_read(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_EQ(reader('t'), 'y');
  EXPECT_EQ(reader('r'), 'y');
  EXPECT_EQ(host_wait_mutex(m, 0), uint32_t{HOST_WAIT_OBJECT_0});
  EXPECT_EQ(reader('t'), 'n');
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_EQ(reader('t'), 'n');
  EXPECT_TRUE(host_release_mutex(m));
  EXPECT_EQ(reader('t'), 'y');
  EXPECT_EQ(reader('r'), 'y');
  EXPECT_EQ(write(ask[1], "q", 1), 1);
  int status = 0;
  ASSERT_EQ(qltest::wait_child(pid, &status), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child step " << WEXITSTATUS(status);
  for (int fd : {ask[0], ask[1], answer[0], answer[1]}) close(fd);
  host_close_mutex(m);
}

}  // namespace
