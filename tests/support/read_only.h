// Test support: bytes in read-only memory, as a literal's are, so that a test shows that a
// filter encodes a caller's record without writing into it (a write there faults).
#ifndef QL_TESTS_SUPPORT_READ_ONLY_H
#define QL_TESTS_SUPPORT_READ_ONLY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace qltest {

// One page holding a copy of `n` bytes (at most a page), then made read-only.
class ReadOnlyBytes {
 public:
  ReadOnlyBytes(const void *bytes, size_t n) : size_(size_t(sysconf(_SC_PAGESIZE))) {
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    std::memcpy(p, bytes, n < size_ ? n : size_);
    if (mprotect(p, size_, PROT_READ) != 0) {
      munmap(p, size_);
      return;
    }
    page_ = static_cast<char *>(p);
  }
  ~ReadOnlyBytes() {
    if (page_ != nullptr) munmap(page_, size_);
  }
  ReadOnlyBytes(const ReadOnlyBytes &) = delete;
  ReadOnlyBytes &operator=(const ReadOnlyBytes &) = delete;

  // NULL when the page could not be had.  The pointer is not const because the records that
  // carry such bytes hold plain pointers.
  template <class T = char>
  T *get() const {
    return reinterpret_cast<T *>(page_);
  }

 private:
  size_t size_;
  char *page_ = nullptr;
};

}  // namespace qltest

#endif
