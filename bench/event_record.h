// The caller's current event record, made once per benchmark program: what the write calls
// of the benchmarks take as their event information.
#ifndef QL_BENCH_EVENT_RECORD_H
#define QL_BENCH_EVENT_RECORD_H

#include "vob/object/event.h"

namespace qlbench {

inline vob_event_info_t &record() {
  static vob_event_info_t info = [] {
    vob_event_info_t i{};
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &i);
    return i;
  }();
  return info;
}

}  // namespace qlbench

#endif
