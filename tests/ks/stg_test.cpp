// Tests of the heap wrappers and storage areas.
#include "ks/stg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"

namespace {

class StgTest : public qltest::HostTest {};

struct Dump {
  int chunks = 0;
  unsigned long planned = 0;           // des=
  std::vector<unsigned long> sizes;    // oldest chunk first
  std::vector<unsigned long> used;     // oldest chunk first
};

// Reads the area's dump back from standard output.
Dump dump(stg_area_t area) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  stg_dump_area(area);
  const std::string text = testing::internal::GetCapturedStdout();
  Dump d;
  const size_t head = text.find("#chks=");
  if (head != std::string::npos) {
    sscanf(text.c_str() + head, "#chks=%d 1st=%*u base=%*u des=%lu", &d.chunks, &d.planned);
  }
  for (size_t at = text.find("  chunk 0x"); at != std::string::npos;
       at = text.find("  chunk 0x", at + 1)) {
    unsigned long size = 0;
    unsigned long used = 0;
    if (sscanf(text.c_str() + at, "  chunk 0x%*x: size=%lu avail=%lu", &size, &used) == 2) {
      d.sizes.insert(d.sizes.begin(), size);
      d.used.insert(d.used.begin(), used);
    }
  }
  return d;
}

bool all_bytes(const void *p, size_t n, unsigned char value) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != value) return false;
  }
  return true;
}

struct ChunkCase {
  const char *name;
  size_t initial;
  double growth;                    // 0: not set
  size_t incr;                      // 0: not set
  std::vector<size_t> requests;
  std::vector<unsigned long> sizes; // chunk sizes, oldest first
  unsigned long planned;            // the dump's planned total
};

std::vector<size_t> times(size_t n, size_t size) { return std::vector<size_t>(n, size); }

TEST_F(StgTest, ChunksArePlannedByTheirRules) {
  const ChunkCase cases[] = {
      // 800 > 0.7 * 1000: the first chunk is 1000 + 800; 720 fits in no chunk and is also
      // more than 700.
      {"oversize request", 1000, 0, 0, {800, 1000, 720, 16}, {1800, 1720}, 2000},
      {"growth doubles to the cap", 1000, 2.0, 0, times(445, 512),
       {1000, 2000, 4000, 8000, 16000, 32000, 64000, 102400, 102400}, 331800},
      {"growth of 1.0 is ignored", 1000, 1.0, 0, times(3, 512), {1000, 1000, 1000}, 3000},
      {"fixed increment", 1000, 0, 256, {696, 296, 100, 100, 100}, {1000, 256, 256}, 512},
      {"fixed increment then growth", 1000, 2.0, 256, {696, 296, 100, 100, 100, 420},
       {1000, 256, 512, 1024}, 1792},
      {"initial size above the cap", 200000, 0, 0, {8}, {102400}, 102400},
      {"request above the cap", 1000, 0, 0, {150000}, {151000}, 1000},
      {"sizes round up to 8", 1001, 0, 0, {1}, {1008}, 1001},
  };
  for (const ChunkCase &c : cases) {
    SCOPED_TRACE(c.name);
    stg_area_t area = stg_create_area(c.initial);
    ASSERT_NE(area, STG_AREA_NULL);
    if (c.incr != 0) {
      EXPECT_EQ(stg_set_incr(area, c.incr), area);
    }
    if (c.growth != 0) stg_set_growth(area, c.growth);
    for (size_t n : c.requests) ASSERT_NE(stg_alloc(area, n), nullptr);
    const Dump d = dump(area);
    EXPECT_EQ(d.sizes, c.sizes);
    EXPECT_EQ(d.planned, c.planned);
    stg_delete_area(&area);
    EXPECT_EQ(area, STG_AREA_NULL);
  }
}

TEST_F(StgTest, AnEarlierChunkIsReusedWhenTheNewestIsFull) {
  stg_area_t area = stg_create_area(1000);
  ASSERT_NE(stg_alloc(area, 512), nullptr);  // chunk 1: 488 left
  ASSERT_NE(stg_alloc(area, 800), nullptr);  // chunk 2: 1800, 1000 left
  ASSERT_NE(stg_alloc(area, 1000), nullptr); // chunk 2 full
  ASSERT_NE(stg_alloc(area, 400), nullptr);  // back in chunk 1
  const Dump d = dump(area);
  EXPECT_EQ(d.sizes, (std::vector<unsigned long>{1000, 1800}));
  EXPECT_EQ(d.used, (std::vector<unsigned long>{912, 1800}));
  stg_delete_area(&area);
}

TEST_F(StgTest, FreshAreaMemoryHoldsTheFillByte) {
  struct Case {
    const char *name;
    bool zero;
    unsigned char fill;
  };
  const Case cases[] = {{"default", false, 0xFF}, {"zero-fill", true, 0x00}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stg_area_t area = stg_create_area(256);
    if (c.zero) {
      EXPECT_EQ(stg_set_zero(area), area);
    }
    void *p = stg_alloc(area, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_bytes(p, 40, c.fill));
    stg_delete_area(&area);
  }
}

TEST_F(StgTest, FreeAreaWithKeepRefillsTheOldestChunk) {
  struct Case {
    const char *name;
    bool zero;
    unsigned char fill;
  };
  const Case cases[] = {{"default", false, 0xFF}, {"zero-fill", true, 0x00}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stg_area_t area = stg_create_area(1000);
    if (c.zero) stg_set_zero(area);
    memset(stg_alloc(area, 100), 0x5A, 100);
    memset(stg_alloc(area, 2000), 0x5A, 2000);
    memset(stg_alloc(area, 1100), 0x5A, 1100);
    ASSERT_EQ(dump(area).chunks, 3);

    stg_free_area(area, 1);
    Dump d = dump(area);
    EXPECT_EQ(d.sizes, (std::vector<unsigned long>{1000}));
    EXPECT_EQ(d.used, (std::vector<unsigned long>{0}));
    EXPECT_EQ(d.planned, 1000u);

    void *p = stg_alloc(area, 1000);  // the whole kept chunk, from its beginning
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_bytes(p, 1000, c.fill));
    d = dump(area);
    EXPECT_EQ(d.sizes, (std::vector<unsigned long>{1000}));
    EXPECT_EQ(d.used, (std::vector<unsigned long>{1000}));
    stg_delete_area(&area);
  }
}

TEST_F(StgTest, FreeAreaWithoutKeepLeavesNoChunk) {
  stg_area_t area = stg_create_area(1000);
  stg_set_incr(area, 64);
  ASSERT_NE(stg_alloc(area, 696), nullptr);
  ASSERT_NE(stg_alloc(area, 400), nullptr);
  stg_free_area(area, 0);
  Dump d = dump(area);
  EXPECT_EQ(d.chunks, 0);
  EXPECT_EQ(d.planned, 0u);
  // The settings stay: the area starts over with its initial size, then the increment.
  ASSERT_NE(stg_alloc(area, 696), nullptr);
  ASSERT_NE(stg_alloc(area, 400), nullptr);
  d = dump(area);
  EXPECT_EQ(d.sizes, (std::vector<unsigned long>{1000, 464}));
  stg_delete_area(&area);
}

TEST_F(StgTest, ZeroByteRequestTakesNoSpace) {
  stg_area_t area = stg_create_area(64);
  EXPECT_NE(stg_alloc(area, 0), nullptr);
  EXPECT_EQ(dump(area).used, (std::vector<unsigned long>{0}));
  EXPECT_NE(stg_alloc(area, 3), nullptr);
  EXPECT_NE(stg_alloc(area, 0), nullptr);
  EXPECT_EQ(dump(area).used, (std::vector<unsigned long>{8}));
  stg_delete_area(&area);
}

TEST_F(StgTest, AreaOneIsThePlainHeap) {
  // A heap block: stg_realloc and stg_free accept it (the sanitizer checks the pairing).
  char *p = static_cast<char *>(stg_alloc(STG_AREA_HEAP, 5));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcd", 5);
  p = static_cast<char *>(stg_realloc(p, 4000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcd");
  stg_free(p);
  char *s = stg_area_strdup(STG_AREA_HEAP, "heap");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "heap");
  stg_free(s);
}

TEST_F(StgTest, HeapWrappers) {
  unsigned char *one = static_cast<unsigned char *>(stg_malloc(0));
  ASSERT_NE(one, nullptr);
  one[0] = 7;  // a usable byte
  one = static_cast<unsigned char *>(stg_realloc(one, 0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[0], 7);
  stg_free(one);
  stg_free(nullptr);

  char *copy = stg_strdup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  stg_free(copy);

  void *fresh = stg_realloc(nullptr, 16);
  ASSERT_NE(fresh, nullptr);
  stg_free(fresh);
}

// In a fresh process, so that the sanitizer's allocator can be told to fail softly.
int exhaustion_child() {
  testing::internal::CaptureStderr();
  errno = 0;
  void *p = stg_malloc(SIZE_MAX - 4096);
  const int err = errno;
  std::string text = testing::internal::GetCapturedStderr();
  if (p != nullptr || err != ENOMEM) return 1;
  if (text.find("No more memory available.\n") == std::string::npos) return 2;

  stg_area_t area = stg_create_area(64);
  testing::internal::CaptureStderr();
  p = stg_alloc(area, static_cast<size_t>(1) << 46);  // the new chunk cannot be had
  text = testing::internal::GetCapturedStderr();
  if (p != nullptr || text.find("No more memory available.\n") == std::string::npos) return 3;
  if (stg_alloc(area, 8) == nullptr) return 4;  // the area is still usable
  stg_delete_area(&area);
  return 0;
}

TEST_F(StgTest, ExhaustionIsReported) {
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string options =
      std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  EXPECT_EXIT(exit(exhaustion_child()), testing::ExitedWithCode(0), "");
}

// Takes every block the heap can still give, down to the smallest, and leaves them taken.  The
// blocks pass through a volatile so that the compiler keeps allocations it sees unused.
void *volatile g_taken;
void exhaust_heap() {
  for (size_t n = size_t(1) << 20; n > 0; n /= 2) {
    for (void *p; (p = malloc(n)) != nullptr;) g_taken = p;
  }
}

// Makes the stack that the report will use before the address space is closed: a stack that
// has to grow past the limit ends the process.
__attribute__((noinline)) void grow_stack() {
  volatile char pad[256 * 1024];
  for (size_t i = 0; i < sizeof pad; i += 512) pad[i] = 0;
}

// Closes the address space of the process a few megabytes above what it uses now.
bool limit_address_space() {
  FILE *statm = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  const bool read = statm != nullptr && fscanf(statm, "%lu", &pages) == 1;
  if (statm != nullptr) fclose(statm);
  if (!read) return false;
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
  const struct rlimit rl = {limit, limit};
  return setrlimit(RLIMIT_AS, &rl) == 0;
}

// The report of exhausted memory needs none: with the heap used up to its last byte the text
// is still printed, once, and the block is refused with ENOMEM.  The first row is the first
// message of the process, which finds the message layer not yet set up.
TEST_F(StgTest, ExhaustedHeapIsReportedWithoutMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves address space of its own";
#endif
  struct Case {
    const char *name;
    bool printed_before;
  } const kCases[] = {{"first message", false}, {"after other messages", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::ChildResult r = qltest::run_child([&] {
      if (c.printed_before) imsg_print(IMSG_KIND_OUT, "%s\n", -1, "before");
      grow_stack();
      CHILD_CHECK(limit_address_space());
      exhaust_heap();
      errno = 0;
      void *p = stg_malloc(1);
      const int err = errno;
      CHILD_CHECK_EQ(p, nullptr);
      CHILD_CHECK_EQ(err, ENOMEM);
      return 0;
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "noname: Error: No more memory available.\n");
  }
}

TEST_F(StgTest, AreaStrdup) {
  stg_area_t area = stg_create_area(128);
  EXPECT_EQ(stg_area_strdup(area, nullptr), nullptr);
  char *s = stg_area_strdup(area, "area text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "area text");
  EXPECT_EQ(dump(area).used, (std::vector<unsigned long>{16}));
  stg_delete_area(&area);
}

TEST_F(StgTest, DumpListsEveryAreaInSlotOrder) {
  stg_area_t a = stg_create_area(111);
  stg_area_t b = stg_create_area(222);
  stg_area_t c = stg_create_area(333);
  stg_delete_area(&b);
  stg_area_t d = stg_create_area(444);  // takes b's slot, between a and c
  fflush(stdout);
  testing::internal::CaptureStdout();
  stg_dump();
  const std::string text = testing::internal::GetCapturedStdout();
  const size_t pa = text.find("1st=111 ");
  const size_t pd = text.find("1st=444 ");
  const size_t pc = text.find("1st=333 ");
  ASSERT_NE(pa, std::string::npos) << text;
  ASSERT_NE(pd, std::string::npos) << text;
  ASSERT_NE(pc, std::string::npos) << text;
  EXPECT_LT(pa, pd);
  EXPECT_LT(pd, pc);
  EXPECT_EQ(text.find("1st=222 "), std::string::npos);
  stg_delete_area(&a);
  stg_delete_area(&c);
  stg_delete_area(&d);
}

TEST_F(StgTest, RegistryGrowsPastItsFirstSlots) {
  std::vector<stg_area_t> areas;
  for (int i = 0; i < 1100; ++i) {
    stg_area_t a = stg_create_area(8);
    ASSERT_NE(a, STG_AREA_NULL);
    areas.push_back(a);
  }
  for (stg_area_t &a : areas) stg_delete_area(&a);
}

TEST_F(StgTest, AreaGuardDeletesOnScopeExit) {
  // The sanitizer's leak check fails the test if the guard does not delete the area.
  ks::AreaGuard guard(stg_create_area(64));
  ASSERT_NE(guard.get(), STG_AREA_NULL);
  EXPECT_NE(stg_alloc(guard.get(), 10), nullptr);
}

// --- Traced layout ---
//
// The trace settings are read once per process, so each case runs in a fresh process with
// "ks/stg" traced from the start; the child checks its own standard error and exits with 0
// when the report is the expected one.

void trace_stg() {
  setenv("TRACE_VERBOSITY", "1", 1);
  setenv("TRACE_SUBSYS", "vob:ks/stg", 1);
}

char hex_text[128];

const char *overrun_report(const void *block, const void *at) {
  snprintf(hex_text, sizeof hex_text, "Heap block 0x%08lX: end overwritten at 0x%08lX.\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at)));
  return hex_text;
}

int free_overrun_child() {
  char *p = static_cast<char *>(stg_malloc(5));
  if (p == nullptr || !all_bytes(p, 5, 0xFF)) return 2;
  memcpy(p, "abcde", 5);
  p[5] = 'x';  // inside the guard, not past the run-time block
  testing::internal::CaptureStderr();
  stg_free(p);
  const std::string text = testing::internal::GetCapturedStderr();
  return text.find(overrun_report(p, p + 5)) != std::string::npos ? 0 : 1;
}

int realloc_overrun_child() {
  char *p = static_cast<char *>(stg_malloc(5));
  char *q = static_cast<char *>(stg_realloc(p, 12));
  if (q == nullptr) return 2;
  q[12] = 'x';
  testing::internal::CaptureStderr();
  stg_free(q);
  const std::string text = testing::internal::GetCapturedStderr();
  return text.find(overrun_report(q, q + 12)) != std::string::npos ? 0 : 1;
}

int intact_block_child() {
  char *p = static_cast<char *>(stg_malloc(16));
  memset(p, 1, 16);
  testing::internal::CaptureStderr();
  p = static_cast<char *>(stg_realloc(p, 3));
  stg_free(p);
  return testing::internal::GetCapturedStderr().empty() ? 0 : 1;
}

TEST_F(StgTest, TracedBlocksReportOverruns) {
  trace_stg();
  EXPECT_EXIT(exit(free_overrun_child()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit(realloc_overrun_child()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit(intact_block_child()), testing::ExitedWithCode(0), "");
}

// Tracing switched at run time: each block keeps the layout it was made with, so neither a
// plain block is taken for a guarded one nor the other way round (the sanitizer would report
// the stray header access or the wrong free).
TEST_F(StgTest, BlocksKeepTheirLayoutWhenTracingIsSwitched) {
  imsg_set_trace_subsys("ks/stg");
  imsg_set_trace_verbosity(0);
  char *plain = static_cast<char *>(stg_malloc(5));
  char *plain_grown = static_cast<char *>(stg_malloc(5));
  imsg_set_trace_verbosity(1);
  char *guarded = static_cast<char *>(stg_malloc(5));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain_grown, nullptr);
  ASSERT_NE(guarded, nullptr);
  EXPECT_TRUE(all_bytes(guarded, 5, 0xFF));
  testing::internal::CaptureStderr();
  plain_grown = static_cast<char *>(stg_realloc(plain_grown, 4000));
  stg_free(plain);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  stg_free(plain_grown);

  imsg_set_trace_verbosity(0);
  guarded[5] = 'x';
  testing::internal::CaptureStderr();
  stg_free(guarded);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(overrun_report(guarded, guarded + 5)),
            std::string::npos);
  imsg_set_trace_subsys(nullptr);
  imsg_reset_verbosity();
}

int area_overrun_child() {
#if QL_DEBUG_AREAS
  return 0;  // each block is a run-time block of its own: the sanitizer reports the overrun
#else
  stg_area_t area = stg_create_area(256);
  char *p = static_cast<char *>(stg_alloc(area, 5));
  p[9] = 0;  // past the block's 8 bytes
  testing::internal::CaptureStderr();
  stg_alloc(area, 8);
  const std::string text = testing::internal::GetCapturedStderr();
  char want[128];
  snprintf(want, sizeof want, "Storage area 0x%08lX: corrupted at 0x%08lX.\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(area)),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p + 9)));
  stg_delete_area(&area);
  return text.find(want) != std::string::npos ? 0 : 1;
#endif
}

TEST_F(StgTest, TracedAreasReportFillDamage) {
  trace_stg();
  EXPECT_EXIT(exit(area_overrun_child()), testing::ExitedWithCode(0), "");
}

}  // namespace
