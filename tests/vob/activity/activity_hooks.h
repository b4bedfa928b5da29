// Calls of the libraries below the object layer that the activity tests take first, for the
// whole vob_activity_tests program (defined in procdef_test.cpp): each passes the call on
// unless a test asked otherwise.
//   db_process_free_procdef  counts the releases of a record (`releases`), notes whether
//                            `watched` was inside a transaction when one came
//                            (`free_in_trans`), and answers `free_status` once (after
//                            releasing all the same) when it is not 0;
//   stg_alloc, stg_area_strdup  answer NULL for `failing_area`, as an area out of memory.
#ifndef QL_TESTS_VOB_ACTIVITY_ACTIVITY_HOOKS_H
#define QL_TESTS_VOB_ACTIVITY_ACTIVITY_HOOKS_H

#include <atomic>

#include "ks/stg.h"
#include "vob/session/map.h"

namespace activity_hooks {

extern std::atomic<int> free_status;
extern int releases;
extern vobh_t watched;
extern int free_in_trans;  // -1 until a release while `watched` is set
extern stg_area_t failing_area;

}  // namespace activity_hooks

#endif
