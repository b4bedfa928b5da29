/*
 * Exercises the shared memory area API against a file-backed area under a temporary host root:
 * sizing, header layout, sub-area allocation, naming, file modes, the area mutex and the text
 * report. Area records and platform bits last as long as a process, so most cases fork a child
 * that opens the area, prints what it saw and is compared with an expected string. Cases that need
 * the area on both sides open it in the parent first, and the child inherits the mapping. One case
 * starts the whole binary again, because a forked child would inherit bits already computed.
 */
#include "nt/ntshmem.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "host/host_eventlog.h"
#include "host/host_sec.h"
#include "host/host_time.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {
namespace ntshmem_test {

// The file holds the header as well as the data, so 0x300000 data bytes and 616 header bytes give
// 0x300268, the total that the area report prints.
constexpr uint32_t kDefaultTotal = SHMEM_DEFAULT_AREA_SIZE + SHMEM_HEADER_SIZE;
// Serves as both user and group id for the child that gives up root in the last case.
constexpr uid_t kOtherUser = 65534;

// Gives a distinct GUID for each n, which goes into the first word whole and into the last byte
// cut to 8 bits. The cases use 0 to 24, so both places differ between any two of them.
nt_guid_t guid_of(uint32_t n) {
  return {0x5EA00000u + n, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, uint8_t(n)}};
}

// Reads a header field in the machine's own byte order, the way area_file writes it. The caller
// must make sure that off + 4 lies within the string, since nothing here checks it.
uint32_t u32(const std::string &bytes, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + off, 4);
  return v;
}

// A header as the area's file holds it, with one sub-area of 64 bytes at 616 holding "kept",
// last updated at `when`.
std::string area_file(uint32_t total, int64_t when) {
  // The zero fill leaves the 23 unused directory entries empty. total must be at least 620,
  // because the last copy below writes four bytes at 616.
  std::string f(total, '\0');
  std::memcpy(&f[0], "QLsh", 4);
  uint32_t words[] = {SHMEM_VERSION};
  std::memcpy(&f[4], words, 4);
  std::memcpy(&f[8], &when, 8);
  uint32_t max = SHMEM_MAX_SUBAREAS, count = 1, off = SHMEM_HEADER_SIZE, size = 64;
  std::memcpy(&f[16], &max, 4);
  std::memcpy(&f[20], &count, 4);
  // A directory entry takes 24 bytes: the GUID at 24, the offset at 40 and the size at 44. Room
  // for 24 entries therefore runs from 24 up to 600, where the total size follows.
  nt_guid_t g = guid_of(1);
  std::memcpy(&f[24], &g, 16);
  std::memcpy(&f[40], &off, 4);
  std::memcpy(&f[44], &size, 4);
  // The used count includes the header, so this area reports 616 + 64 = 680 bytes, the figure the
  // start-time case expects to see again.
  uint32_t used = off + size;
  std::memcpy(&f[600], &total, 4);
  std::memcpy(&f[604], &used, 4);
  std::memcpy(&f[608], "mem2", 4);
  std::memcpy(&f[616], "kept", 4);
  return f;
}

// Takes the uptime in whole seconds from the current time. Rounding on both sides can shift the
// result by a second, which is why the case for old content goes a full minute further back.
int64_t boot_time() { return int64_t(time(nullptr)) - int64_t(host_get_tick_count64() / 1000); }

// The area records, the platform bits and the token are facts of one process: each case sets
// an area up in a child and prints what it saw.
class NtShmemTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // Setting up an area does not create this directory; without it every creation in the cases
    // below would fail, as the missing-directory case shows.
    std::filesystem::create_directories(cache_dir());
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
  }
  void TearDown() override {
    // Areas go before the base class tears down the host root that holds their files.
    for (shmem_area_t *a : opened_) shmem_free_area(a);
    // Nothing this process opened may reach the next case: the user SID that naming the
    // private area cached included.
    nt_flush_token_caches();
    qltest::HostTest::TearDown();
  }

  std::string cache_dir() { return host().path() + "/drive_c/qlhost/var/cache"; }
  std::string global_file() { return cache_dir() + "/QLshmemV3"; }

  // Opens an area in this process, given up after the test.
  shmem_area_t *open_here(int global) {
    // The failed expectation does not stop the test, so callers must still check the result for
    // null before using it. Only areas that were really opened are recorded for TearDown.
    shmem_area_t *area = nullptr;
    EXPECT_EQ(shmem_create_area(nullptr, global, &area), 1);
    if (area) opened_.push_back(area);
    return area;
  }

  // Runs body in a child; its output and status.
  qltest::ChildResult child(const std::function<int()> &body) {
    // The flush pushes out text still buffered in the child before it ends, so that the parent can
    // compare it. The value body returns becomes the child's exit status.
    return qltest::run_child([&] {
      int rc = body();
      std::fflush(stdout);
      return rc;
    });
  }

  std::vector<shmem_area_t *> opened_;
};

TEST_F(NtShmemTest, AreaSizeComesFromShmemTotalAreaSizeInItsRange) {
  struct Case {
    const char *name;
    bool set;
    uint32_t value;
    uint32_t total;
  };
  // A value counts only above the default and below 0x40000000; anything else gives the default
  // size. An accepted value is not rounded: 0x300001 yields a file of 0x300001 + 616 bytes.
  static const Case kCases[] = {
      {"absent", false, 0, kDefaultTotal},
      {"exactly the default", true, 0x300000, kDefaultTotal},
      {"one above", true, 0x300001, 0x300001 + SHMEM_HEADER_SIZE},
      {"twice the default", true, 0x600000, 0x600000 + SHMEM_HEADER_SIZE},
      {"the limit", true, 0x40000000, kDefaultTotal},
      {"below the default", true, 0x1000, kDefaultTotal},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a root of its own, so a size set by one case cannot reach the next. The data
    // directory and its parameter have to be set up again for the same reason.
    qltest::HostRoot root;
    std::filesystem::create_directories(root.path() + "/drive_c/qlhost/var/cache");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
    if (c.set) {
      ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_SHMEM_TOTAL_AREA_SIZE, &c.value, nullptr), 0);
    }
    qltest::ChildResult r = child([] {
      shmem_area_t *a = nullptr;
      if (!shmem_create_area(nullptr, 1, &a)) return 1;
      auto *head = static_cast<const unsigned char *>(a->view);
      uint32_t header_total;
      std::memcpy(&header_total, head + 600, 4);
      std::printf("%u %u %u\n", unsigned(a->total_size), unsigned(header_total),
                  unsigned(a->max_subareas));
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    // The size is checked in three places that must agree: the process's record, the header field
    // at 600 and, below, the length of the file. The 24 is the directory's capacity.
    EXPECT_EQ(r.out, std::to_string(c.total) + " " + std::to_string(c.total) + " 24\n");
    struct stat st;
    ASSERT_EQ(stat((root.path() + "/drive_c/qlhost/var/cache/QLshmemV3").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), c.total);
  }
}

TEST_F(NtShmemTest, FreshAreaHasTheHeaderLayout) {
  // The creation time lies between the clock readings around the child, however long a busy
  // machine takes to run it.
  const int64_t started = int64_t(time(nullptr));
  qltest::ChildResult r = child([] {
    shmem_area_t *a = nullptr;
    return shmem_create_area(nullptr, 1, &a) ? 0 : 1;
  });
  const int64_t ended = int64_t(time(nullptr));
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  std::string f = qltest::read_file(global_file());
  ASSERT_EQ(f.size(), kDefaultTotal);
  EXPECT_EQ(f.substr(0, 4), "QLsh");
  EXPECT_EQ(u32(f, 4), 3u);
  int64_t when;
  std::memcpy(&when, f.data() + 8, 8);
  EXPECT_GE(when, started);
  EXPECT_LE(when, ended);
  EXPECT_EQ(u32(f, 16), 24u);
  EXPECT_EQ(u32(f, 20), 0u);
  // All 24 directory entries of 24 bytes must be zero in a new area.
  EXPECT_EQ(f.substr(24, 576), std::string(576, '\0'));
  EXPECT_EQ(u32(f, 600), kDefaultTotal);
  // With no sub-area yet, the used size is just the header, which is also where the first sub-area
  // will start.
  EXPECT_EQ(u32(f, 604), 616u);
  EXPECT_EQ(f.substr(608, 4), "mem2");
  EXPECT_EQ(u32(f, 612), 0u);
}

// The content written since the system started is used again; older content is discarded.
TEST_F(NtShmemTest, FileWrittenBeforeTheSystemStartedIsInitialisedAgain) {
  struct Case {
    const char *name;
    int64_t when;
    const char *seen;
  };
  // Expected output is the sub-area count, the used size and the content mark. Discarded content
  // leaves 0 entries and 616 bytes; retained content keeps the 1 entry and 680 bytes that
  // area_file wrote.
  const Case kCases[] = {
      {"before the start", boot_time() - 60, "0 616 ----\n"},
      {"after the start", int64_t(time(nullptr)) - 1, "1 680 kept\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::write_file(global_file(), area_file(kDefaultTotal, c.when));
    // A new child per case is needed because an area is set up once per process; a second creation
    // in the same one would not look at the rewritten file.
    qltest::ChildResult r = child([] {
      shmem_area_t *a = nullptr;
      if (!shmem_create_area(nullptr, 1, &a)) return 1;
      auto *head = static_cast<const char *>(a->view);
      uint32_t count, used;
      std::memcpy(&count, head + 20, 4);
      std::memcpy(&used, head + 604, 4);
      std::printf("%u %u %s\n", unsigned(count), unsigned(used),
                  std::memcmp(head + 616, "kept", 4) == 0 ? "kept" : "----");
      return 0;
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.out, c.seen);
  }
}

TEST_F(NtShmemTest, SubAreasAreAllocatedOnceByGuid) {
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  int32_t cursor = 0;
  void *addr = reinterpret_cast<void *>(1);
  uint32_t size = 1;
  // On an empty directory the walk ends at once and leaves the cursor at -1, the same end mark as
  // after a full walk.
  EXPECT_EQ(shmem_walk_subarea_info(a, &cursor, &addr, &size), 0);
  EXPECT_EQ(cursor, -1);

  shmem_subarea_t *first = nullptr, *same = nullptr, *other_size = nullptr;
  nt_guid_t g0 = guid_of(0);
  // Sizes round up to a multiple of 8, so 13 becomes 16. Below, 16 matches that entry, while 17
  // becomes 24 and is refused as a different size for a known GUID.
  ASSERT_EQ(shmem_create_subarea(a, 13, &g0, &first), 1);
  EXPECT_EQ(shmem_get_subarea_size(first), 16u);
  char *base = static_cast<char *>(a->view);
  EXPECT_EQ(shmem_get_subarea_addr(first), base + SHMEM_HEADER_SIZE);
  // The same GUID with a size that rounds alike gets the same sub-area; another size fails.
  ASSERT_EQ(shmem_create_subarea(a, 16, &g0, &same), 1);
  EXPECT_EQ(shmem_get_subarea_addr(same), shmem_get_subarea_addr(first));
  EXPECT_EQ(shmem_create_subarea(a, 17, &g0, &other_size), 0);
  EXPECT_EQ(other_size, nullptr);
  // 24 GUIDs in all; the 25th fails.
  std::vector<shmem_subarea_t *> subs;
  // Starts at 1 because guid_of(0) already holds an entry; 23 more fill the directory.
  for (uint32_t n = 1; n < SHMEM_MAX_SUBAREAS; ++n) {
    nt_guid_t g = guid_of(n);
    shmem_subarea_t *s = nullptr;
    ASSERT_EQ(shmem_create_subarea(a, 100, &g, &s), 1) << n;
    EXPECT_EQ((static_cast<char *>(shmem_get_subarea_addr(s)) - base) % 8, 0);
    subs.push_back(s);
  }
  // There is plenty of space left for 8 bytes, so it is the full directory that makes this fail.
  nt_guid_t g24 = guid_of(24);
  shmem_subarea_t *s = nullptr;
  EXPECT_EQ(shmem_create_subarea(a, 8, &g24, &s), 0);
  // The walk gives every sub-area in creation order.
  cursor = 0;
  int seen = 0;
  while (shmem_walk_subarea_info(a, &cursor, &addr, &size)) {
    EXPECT_EQ(size, seen == 0 ? 16u : 104u);
    ++seen;
  }
  EXPECT_EQ(seen, 24);
  EXPECT_EQ(cursor, -1);
  uint32_t used;
  std::memcpy(&used, base + 604, 4);
  // 616 for the header, 16 for the first sub-area and 23 times 104 for the rest, as 100 rounds up
  // to 104: 3024 bytes. The repeated request for the first GUID added nothing.
  EXPECT_EQ(used, SHMEM_HEADER_SIZE + 16 + 23 * 104u);
  for (shmem_subarea_t *x : subs) EXPECT_EQ(shmem_free_subarea(x), 1);
  // Each successful creation returns a handle that is freed separately, even where two handles
  // point at the same sub-area.
  EXPECT_EQ(shmem_free_subarea(first), 1);
  EXPECT_EQ(shmem_free_subarea(same), 1);
}

TEST_F(NtShmemTest, SubAreaWithoutRoomFailsWithAnEventLogWarning) {
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  nt_guid_t g = {0x0A0B0C0D, 0x0102, 0x0304, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
  shmem_subarea_t *s = nullptr;
  // One byte more than the whole data space. The same GUID is used again below, which shows that a
  // refused request leaves neither an entry nor used space behind.
  EXPECT_EQ(shmem_create_subarea(a, SHMEM_DEFAULT_AREA_SIZE + 1, &g, &s), 0);
  std::vector<host_event_record> events = host_read_event_log("Quillon");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, HOST_EVENTLOG_WARNING_TYPE);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_NE(events[0].strings[0].find(
                "Failed to create shmem subarea for sub-area with id "
                "0A0B0C0D.01020304.1020.30:40:50:60:70:80\n"),
            std::string::npos)
      << events[0].strings[0];
  // Exactly the room left still fits.
  EXPECT_EQ(shmem_create_subarea(a, SHMEM_DEFAULT_AREA_SIZE, &g, &s), 1);
  shmem_free_subarea(s);
}

TEST_F(NtShmemTest, SecondProcessWithAnotherSizeFailsTheIntegrityCheck) {
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  // The existing file has 0x300268 bytes, whereas this setting asks for 0x300270. Only the child
  // sees the mismatch, since the parent set its area up before the change.
  uint32_t bigger = 0x300008;
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_SHMEM_TOTAL_AREA_SIZE, &bigger, nullptr), 0);
  qltest::ChildResult r = child([this] {
    for (shmem_area_t *x : opened_) shmem_free_area(x);  // not the parent's records
    shmem_area_t *b = nullptr;
    return shmem_create_area(nullptr, 1, &b);
  });
  ASSERT_TRUE(r.exited);
  // The status is the return value of shmem_create_area, so 0 here means that the creation failed,
  // as intended.
  EXPECT_EQ(r.status, 0);
  std::string path = "C:\\qlhost\\var\\cache\\QLshmemV3";
  EXPECT_EQ(r.err, "Internal error: Data integrity check failed on \"" + path + "\".\n");
  // The first keeps its area.
  EXPECT_EQ(shmem_lock_area_mutex(a), 1);
  EXPECT_EQ(shmem_unlock_area_mutex(a), 1);
  EXPECT_EQ(std::string(a->file_path), path);
}

TEST_F(NtShmemTest, PrivateAreaIsTheUsersOwn) {
  qltest::ChildResult r = child([] {
    shmem_area_t *g = nullptr, *p = nullptr;
    if (!shmem_create_area(nullptr, 1, &g) || !shmem_create_area(nullptr, 0, &p)) return 1;
    std::printf("%d\n%s\n%s\n%s\n%s\n%s\n", p != g, g->section_name, g->mutex_name,
                p->section_name, p->mutex_name, p->file_path);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  nt_sid_t sid{};
  ASSERT_TRUE(host_uid_sid(geteuid(), &sid));
  std::string s = host_sid_to_text(&sid);
  // The private area appends the user's SID to the section, mutex and file names, so two users
  // never meet in one private area. The leading 1 says that the two requests gave different areas.
  EXPECT_EQ(r.out, "1\nGlobal\\QLshmemV3_area\nGlobal\\QLshmemV3_mutex\n"
                   "Global\\QLshmemV3_area." + s + "\nGlobal\\QLshmemV3_mutex." + s +
                   "\nC:\\qlhost\\var\\cache\\QLshmemV3." + s + "\n");
  struct stat st;
  ASSERT_EQ(stat((cache_dir() + "/QLshmemV3." + s).c_str(), &st), 0);
  // Only the owner may open the private file, while the global one is readable by others, which
  // the read-only case for another user depends on.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(global_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without the privilege to create global objects the private names lose the prefix.
TEST_F(NtShmemTest, PrivateNamesWithoutCreateGlobalPrivilege) {
  nt_sid_t sid{};
  ASSERT_TRUE(host_uid_sid(geteuid(), &sid));
  std::string s = host_sid_to_text(&sid);
  // The token lists a user and a logon session but no privilege line. It must be in place before
  // the child starts, because the child's names are worked out from it.
  host().write_file("security/token", "user " + s + "\nlogon 7\n");
  qltest::ChildResult r = child([] {
    shmem_area_t *p = nullptr;
    if (!shmem_create_area(nullptr, 0, &p)) return 1;
    std::printf("%s\n%s\n", p->section_name, p->mutex_name);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_EQ(r.out, "QLshmemV3_area." + s + "\nQLshmemV3_mutex." + s + "\n");
}

// --- Cases that need a fresh process: the platform bits are computed once per process ---

void same_area_probe() {
  // Asks for the private area first and the global one second, then prints both results and
  // whether the two pointers are equal.
  shmem_area_t *g = nullptr, *p = nullptr;
  int got_p = shmem_create_area(nullptr, 0, &p);
  int got_g = shmem_create_area(nullptr, 1, &g);
  std::printf("%d %d %d\n", got_p, got_g, p == g);
}

// The constructor of this global object runs before main, so a process started with the variable
// set does the probe and ends without running any test. In an ordinary run it returns at once.
struct Probe {
  Probe() {
    if (!std::getenv("QL_NTSHMEM_PROBE")) return;
    same_area_probe();
    // _exit does not flush stdio buffers, so without this the parent would read an empty result.
    std::fflush(stdout);
    _exit(0);
  }
} probe;

TEST_F(NtShmemTest, LocalSystemAndPlatformsOutsideNtShareOneArea) {
  nt_sid_t sid{};
  ASSERT_TRUE(host_uid_sid(geteuid(), &sid));
  struct Case {
    const char *name;
    const char *token;
    const char *platform;
  };
  static const Case kCases[] = {
      {"LocalSystem logon session", "logon 999\nprivilege SeCreateGlobalPrivilege 3\n", nullptr},
      {"platform outside the NT family", nullptr, "win95"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::HostRoot root;
    std::filesystem::create_directories(root.path() + "/drive_c/qlhost/var/cache");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
    if (c.token) {
      root.write_file("security/token", "user " + host_sid_to_text(&sid) + "\n" + c.token);
    }
    // Both variables are set in the parent for the new process to inherit, and removed right after
    // it so that later cases and their children do not see them.
    if (c.platform) setenv("ORVEX_FORCE_PLATFORM", c.platform, 1);
    setenv("QL_NTSHMEM_PROBE", "1", 1);
    qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
    unsetenv("QL_NTSHMEM_PROBE");
    unsetenv("ORVEX_FORCE_PLATFORM");
    ASSERT_TRUE(r.exited) << r.err;
    // Both creations succeed and give the same pointer. The check below adds that no file with the
    // user's SID was made, so the shared area is the global one.
    EXPECT_EQ(r.out, "1 1 1\n");
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/drive_c/qlhost/var/cache/QLshmemV3." +
                                         host_sid_to_text(&sid)));
  }
}

// --- The area mutex ---

TEST_F(NtShmemTest, MutexOfAKilledHolderIsTaken) {
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  qltest::ChildResult r = child([a] {
    if (!shmem_lock_area_mutex(a)) return 1;
    // SIGKILL cannot be caught, so no cleanup code in the child gets to release the mutex. The
    // parent must then get the lock although its last holder never unlocked it.
    raise(SIGKILL);
    return 2;
  });
  ASSERT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(shmem_lock_area_mutex(a), 1);
  // Recursive for its holder.
  EXPECT_EQ(shmem_lock_area_mutex(a), 1);
  // Two locks need two unlocks; a third unlock finds nothing held and returns 0.
  EXPECT_EQ(shmem_unlock_area_mutex(a), 1);
  EXPECT_EQ(shmem_unlock_area_mutex(a), 1);
  EXPECT_EQ(shmem_unlock_area_mutex(a), 0);  // not held any more
}

TEST_F(NtShmemTest, DebugFileIsReadOnlyWithoutMutex) {
  // A time of 1 lies far before the system start and would normally have the content discarded.
  // The debug path keeps it, so the "kept" mark can still be read.
  qltest::write_file(global_file(), area_file(kDefaultTotal, 1));  // time does not matter
  std::string debug = "C:\\qlhost\\var\\cache\\QLshmemV3";
  set_env("ORVEX_DEBUG_SHMEM_FILE", debug.c_str());
  qltest::ChildResult r = child([] {
    shmem_area_t *g = nullptr, *p = nullptr;
    if (!shmem_create_area(nullptr, 0, &p) || !shmem_create_area(nullptr, 1, &g)) return 1;
    nt_guid_t g1 = guid_of(1), g2 = guid_of(2);
    shmem_subarea_t *s = nullptr, *t = nullptr;
    int found = shmem_create_subarea(p, 64, &g1, &s);
    int made = shmem_create_subarea(p, 64, &g2, &t);
    // In order: one area serves both requests, it is read-only, it has neither mutex nor section
    // name, lock and unlock still report success, the existing GUID is found, and a new one is
    // refused.
    std::printf("%d %d %d %d %d %d %d %s\n", p == g, shmem_is_area_readonly(p),
                g->mutex == nullptr && g->section_name == nullptr, shmem_lock_area_mutex(p),
                shmem_unlock_area_mutex(p), found, made,
                s ? static_cast<const char *>(shmem_get_subarea_addr(s)) : "-");
    shmem_free_subarea(s);
    shmem_free_subarea(t);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  // The notice appears once although two areas were requested, as the second request gets the
  // record already set up.
  EXPECT_EQ(r.err, "Debug Shmem File: " + debug + "\n\n");
  EXPECT_EQ(r.out, "1 1 1 1 1 1 0 kept\n");
  // A file that is no area fails the integrity check.
  qltest::write_file(global_file(), std::string(kDefaultTotal, 'x'));
  r = child([] {
    shmem_area_t *g = nullptr;
    return shmem_create_area(nullptr, 1, &g);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Debug Shmem File: " + debug + "\n\nInternal error: Data integrity check failed on \"" +
                       debug + "\".\n");
}

TEST_F(NtShmemTest, MissingCacheDirectoryOrADirectoryFailsTheSetUp) {
  std::filesystem::remove_all(cache_dir());
  qltest::ChildResult r = child([] {
    shmem_area_t *g = nullptr;
    return shmem_create_area(nullptr, 1, &g) + 10 * (g != nullptr);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  // Puts a directory where the area's file belongs and recreates the cache directory on the way,
  // so the second failure has a different cause from the first.
  std::filesystem::create_directories(global_file());
  r = child([] {
    shmem_area_t *g = nullptr;
    return shmem_create_area(nullptr, 1, &g);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

// A record is set up once per process: a failed set-up gives the same answer later.
TEST_F(NtShmemTest, FailedSetUpIsNotRetried) {
  std::filesystem::remove_all(cache_dir());
  qltest::ChildResult r = child([this] {
    shmem_area_t *g = nullptr;
    int first = shmem_create_area(nullptr, 1, &g);
    // The cause of the first failure is removed here, so a retry would succeed. The second 0
    // therefore shows that the stored answer is returned.
    std::filesystem::create_directories(cache_dir());
    int second = shmem_create_area(nullptr, 1, &g);
    std::printf("%d %d %d\n", first, second, g != nullptr);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_EQ(r.out, "0 0 0\n");
}

TEST_F(NtShmemTest, AreaReportShowsTheDirectory) {
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  nt_guid_t g = {0x0A0B0C0D, 0x0102, 0x0304, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
  shmem_subarea_t *s = nullptr;
  ASSERT_EQ(shmem_create_subarea(a, 20, &g, &s), 1);
  shmem_free_subarea(s);
  qltest::ChildResult r = child([a] {
    shmem_display_area_stats(a);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  int64_t when;
  // The time comes from the header and not from the clock, because the report prints the stored
  // value and the clock may have moved on.
  std::memcpy(&when, static_cast<char *>(a->view) + 8, 8);
  time_t t = time_t(when);
  struct tm local {};
  char text[64];
  asctime_r(localtime_r(&t, &local), text);
  char update[128];
  // asctime_r ends its text with a newline, which is why the expected report has none between this
  // text and the sub-area line.
  std::snprintf(update, sizeof update, "0x%llx %s", static_cast<unsigned long long>(when), text);
  // The request for 20 bytes rounds to 24, shown as 0x18 at offset 0x268. Used is 616 + 24 = 640,
  // or 0x280.
  EXPECT_EQ(r.out,
            "--------------------- Shared Memory Area Statistics ---------------------------\n"
            "  Section: Global\\QLshmemV3_area\n  Mutex: Global\\QLshmemV3_mutex\n"
            "  File: C:\\qlhost\\var\\cache\\QLshmemV3\n"
            "  Version: 3                Last Update: " +
                std::string(update) +
                "  # of Sub-Areas:   1/24           Size: 0x00000280/0x00300268 (Used/Total)\n\n"
                "Sec.       UUID                                   Offset       Size\n"
                "  0  0A0B0C0D.01020304.1020.30:40:50:60:70:80 0x00000268 0x00000018\n");
  r = child([] {
    shmem_display_area_stats(nullptr);
    return 0;
  });
  EXPECT_EQ(r.err, "Can not attach to the shared memory\n");
}

// Another user maps the global area read-only: lookups work, changes are refused.
TEST_F(NtShmemTest, OtherUserReadsTheGlobalAreaAndCannotWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  shmem_area_t *a = open_here(1);
  ASSERT_NE(a, nullptr);
  nt_guid_t g1 = guid_of(1), g2 = guid_of(2);
  shmem_subarea_t *s = nullptr;
  ASSERT_EQ(shmem_create_subarea(a, 16, &g1, &s), 1);
  // Leaves a mark for the other user to read; with its terminator it takes 6 of the 16 bytes.
  std::strcpy(static_cast<char *>(shmem_get_subarea_addr(s)), "owner");
  shmem_free_subarea(s);
  // The other user needs to pass through the root directory to reach the area's file.
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  qltest::ChildResult r = child([&] {
    shmem_free_area(a);  // the parent's record: this process sets its own up
    // The group has to change first: once the user id is no longer root, the process may not
    // switch to another group.
    CHILD_CHECK_EQ(setresgid(kOtherUser, kOtherUser, kOtherUser), 0);
    CHILD_CHECK_EQ(setresuid(kOtherUser, kOtherUser, kOtherUser), 0);
    shmem_area_t *b = nullptr;
    CHILD_CHECK(shmem_create_area(nullptr, 1, &b));
    shmem_subarea_t *found = nullptr, *made = nullptr;
    int f = shmem_create_subarea(b, 16, &g1, &found);
    int m = shmem_create_subarea(b, 16, &g2, &made);
    int lock = shmem_lock_area_mutex(b);
    int unlock = shmem_unlock_area_mutex(b);
    std::printf("%d %d %d %d %d %s\n", shmem_is_area_readonly(b), f, m, lock, unlock,
                found ? static_cast<const char *>(shmem_get_subarea_addr(found)) : "-");
    shmem_commit_area(b);  // refused quietly: a write would fault
    shmem_free_subarea(found);
    shmem_free_subarea(made);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // The area is read-only, the owner's sub-area is found and the new GUID is refused, while lock
  // and unlock return 1 even without write access.
  EXPECT_EQ(r.out, "1 1 0 1 1 owner\n");
  uint32_t count;
  std::memcpy(&count, static_cast<char *>(a->view) + 20, 4);
  // Read through the parent's own mapping: still one entry, so the refused creation left the
  // shared directory unchanged.
  EXPECT_EQ(count, 1u);
}

}  // namespace ntshmem_test
}  // namespace
