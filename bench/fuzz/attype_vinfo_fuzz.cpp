// libFuzzer target of value information built from texts: the input split at zero bytes into
// a value-type text, a default, two bounds and enumeration texts (a leading byte picks which
// are given and the strict flags), built on the heap and in a storage area; every built record
// compares equal to itself and to its copy in the area, and is released on the heap (a second
// release finds nothing).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "vob/access/attype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back(char(data[i]));
  }
  while (parts.size() < 4) parts.emplace_back();
  auto given = [&](int bit, size_t i) {
    return (pick & (1u << bit)) != 0 ? parts[i].c_str() : nullptr;
  };
  const char *vtype = given(0, 0);
  const char *dflt = given(1, 1);
  const char *lower = given(2, 2);
  const char *upper = given(3, 3);
  const int lower_strict = (pick >> 4) & 1, upper_strict = (pick >> 5) & 1;
  std::vector<const char *> enums;
  for (size_t i = 4; i < parts.size() && enums.size() < 64; ++i) enums.push_back(parts[i].c_str());
  vob_attype_vinfo_t heap{};
  const tbs_status_t st =
      attype_strs_to_vinfo(vtype, dflt, lower, lower_strict, upper, upper_strict, enums.data(),
                           int32_t(enums.size()), STG_AREA_HEAP, &heap);
  if (st != 0) {
    // A refused record leaves nothing behind.
    if (heap.dflt != nullptr || heap.lower != nullptr || heap.upper != nullptr ||
        heap.enums != nullptr)
      abort();
    return 0;
  }
  if (attype_cmp_info(&heap, &heap) != 1) abort();
  stg_area_t area = stg_create_area(512);
  if (area != STG_AREA_NULL) {
    vob_attype_vinfo_t in_area{};
    if (attype_strs_to_vinfo(vtype, dflt, lower, lower_strict, upper, upper_strict, enums.data(),
                             int32_t(enums.size()), area, &in_area) != 0 ||
        attype_cmp_info(&heap, &in_area) != 1)
      abort();
    stg_delete_area(&area);
  }
  if (attype_free_vinfo(&heap) != 0) abort();
  if (heap.dflt != nullptr || heap.lower != nullptr || heap.upper != nullptr ||
      heap.enums != nullptr)
    abort();
  if (attype_free_vinfo(&heap) != 0) abort();
  return 0;
}
