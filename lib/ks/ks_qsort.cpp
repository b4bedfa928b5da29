// Array sort with a caller datum.  Short arrays use insertion sort; longer ones a merge sort,
// so that elements that compare equal always keep their order, whichever way the caller's
// array was built.  The merge takes a scratch copy of half the array; when none can be had it
// merges in place by rotations, which is slower but never fails.
#include "ks/ks_qsort.h"

#include <cstring>

#include "ks/stg.h"

namespace {

struct Sorter {
  size_t size;
  ks_qsort_compare_t compare;
  void *datum;

  char *at(char *base, size_t i) const { return base + i * size; }
  bool less(const char *a, const char *b) const { return compare(a, b, datum) < 0; }

  void swap(char *a, char *b) const {
    for (size_t i = 0; i < size; ++i) {
      const char t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }

  // Each element from the second on moves back past every preceding element that compares
  // greater than it.
  void insertion(char *base, size_t n) const {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = i; j > 0 && less(at(base, j), at(base, j - 1)); --j) {
        swap(at(base, j), at(base, j - 1));
      }
    }
  }

  // Merges the sorted runs [0, n1) and [n1, n1 + n2) through a copy of the first run.
  void merge_buffered(char *base, size_t n1, size_t n2, char *scratch) const {
    std::memcpy(scratch, base, n1 * size);
    size_t i = 0, j = n1, k = 0;
    const size_t n = n1 + n2;
    while (i < n1 && j < n) {
      if (less(at(base, j), at(scratch, i))) {
        std::memcpy(at(base, k++), at(base, j++), size);
      } else {
        std::memcpy(at(base, k++), at(scratch, i++), size);
      }
    }
    if (i < n1) std::memcpy(at(base, k), at(scratch, i), (n1 - i) * size);
  }

  void reverse(char *base, size_t n) const {
    for (size_t i = 0; i < n / 2; ++i) swap(at(base, i), at(base, n - 1 - i));
  }

  // [a, a + n1) and [a + n1, a + n1 + n2) change places.
  void rotate(char *base, size_t n1, size_t n2) const {
    reverse(base, n1);
    reverse(at(base, n1), n2);
    reverse(base, n1 + n2);
  }

  // The first position of [0, n) whose element does not sort before key.
  size_t lower_bound(char *base, size_t n, const char *key) const {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(at(base, mid), key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // The first position of [0, n) whose element sorts after key.
  size_t upper_bound(char *base, size_t n, const char *key) const {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(key, at(base, mid))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  void merge_in_place(char *base, size_t n1, size_t n2) const {
    if (n1 == 0 || n2 == 0) return;
    if (n1 + n2 == 2) {
      if (less(at(base, 1), base)) swap(at(base, 1), base);
      return;
    }
    size_t cut1, cut2;
    if (n1 > n2) {
      cut1 = n1 / 2;
      cut2 = lower_bound(at(base, n1), n2, at(base, cut1));
    } else {
      cut2 = n2 / 2;
      cut1 = upper_bound(base, n1, at(base, n1 + cut2));
    }
    rotate(at(base, cut1), n1 - cut1, cut2);
    const size_t mid = cut1 + cut2;
    merge_in_place(base, cut1, cut2);
    merge_in_place(at(base, mid), n1 - cut1, n2 - cut2);
  }

  void sort(char *base, size_t n, char *scratch) const {
    constexpr size_t kRun = 12;
    if (n <= kRun) {
      insertion(base, n);
      return;
    }
    const size_t n1 = n / 2;
    sort(base, n1, scratch);
    sort(at(base, n1), n - n1, scratch);
    if (!less(at(base, n1), at(base, n1 - 1))) return;  // already in order
    if (scratch != nullptr) {
      merge_buffered(base, n1, n - n1, scratch);
    } else {
      merge_in_place(base, n1, n - n1);
    }
  }
};

}  // namespace

void ks_qsort(void *base, size_t count, size_t size, ks_qsort_compare_t compare, void *datum) {
  if (count < 2 || size == 0) return;
  const Sorter s{size, compare, datum};
  auto a = static_cast<char *>(base);
  if (count < 4) {
    s.insertion(a, count);
    return;
  }
  char *scratch = static_cast<char *>(stg_malloc((count / 2) * size));
  s.sort(a, count, scratch);
  stg_free(scratch);
}
