// Counting the page faults a piece of a test takes, and whether the kernel can make pages
// writable ahead of their writes.
#ifndef QL_TESTS_SUPPORT_PAGE_FAULTS_H
#define QL_TESTS_SUPPORT_PAGE_FAULTS_H

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace qltest {

// The minor faults of the calling process so far.
inline long minor_faults() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Whether the kernel can make pages writable ahead of their writes; where it cannot, they
// fault as they are written.
inline bool kernel_prefaults() {
#ifdef MADV_POPULATE_WRITE
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  const bool able = madvise(p, page, MADV_POPULATE_WRITE) == 0;
  munmap(p, page);
  return able;
#else
  return false;
#endif
}

}  // namespace qltest

#endif
