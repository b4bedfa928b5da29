// A cell allocator for the decoder's storage (dbrpc::set_cell_alloc) that fails on purpose:
// after g_cells_left cells it gives no more; -1 lets every allocation succeed.
#ifndef QL_TESTS_DB_SERVER_DB_FAILING_CELL_H
#define QL_TESTS_DB_SERVER_DB_FAILING_CELL_H

#include <cstdlib>

namespace dbtest {

inline int g_cells_left = -1;  // cells allocated before the one that fails; -1: none fails

inline void *failing_cell(size_t size) {
  if (g_cells_left == 0) return nullptr;
  if (g_cells_left > 0) --g_cells_left;
  return calloc(1, size);
}

}  // namespace dbtest

#endif
