// Random change-set lists and ranges through the range walk of activities' change sets: the
// first two bytes give the first and end positions (either may lie past the list or below the
// other), every further three bytes an entry (its kind any of 0 to 3, its hyperlink among eight
// dbids, 0 among them).  A bad range answers 1072 or 1001 before any walk, an entry of another
// kind 1001; a walk that succeeds reports each hyperlink but 0 (an unreachable version) at most
// once, and only hyperlinks whose newest entry in the range is an addition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "vob_cset_walk.h"

namespace {

// The statuses without the internal-error log.
struct Quiet {
  tbs_status_t unexpected() const { return TBS_ST_ERROR; }
  tbs_status_t invalid() const { return TBS_ST_EINVAL; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int32_t first = int32_t(int8_t(data[0])), end = int32_t(int8_t(data[1]));
  std::vector<vob_timeline_t> list;
  for (size_t i = 2; i + 2 < size; i += 3)
    list.push_back(vob_timeline_t{time_t(data[i + 2]), int32_t(data[i] % 4),
                                  tbs_dbid_t(data[i + 1] % 8)});
  const int32_t n = int32_t(list.size());
  const tbs_status_t checked = vob::api::cset_check_range(n, first, end, Quiet{});
  if (checked != 0) {
    if (checked != TBS_ST_EINVAL && checked != TBS_ST_ERROR) abort();
    return 0;
  }
  std::vector<tbs_dbid_t> hlinks(size_t(end - first) + 1);
  std::vector<int32_t> times(size_t(end - first) + 1);
  vob::api::CsetWalkOut out{hlinks.data(), times.data(), 0, 0};
  const tbs_status_t st = vob::api::cset_walk(list.data(), first, end, out, Quiet{});
  bool bad_kind = false;
  for (int32_t i = first; i < end; ++i)
    if (list[size_t(i)].kind != 1 && list[size_t(i)].kind != 2) bad_kind = true;
  if (bad_kind != (st == TBS_ST_ERROR) || (st != 0 && st != TBS_ST_ERROR)) abort();
  if (st != 0) return 0;
  std::set<tbs_dbid_t> seen;
  for (int32_t k = 0; k < out.count; ++k) {
    const tbs_dbid_t h = hlinks[size_t(k)];
    if (h == 0) continue;  // an unreachable version, once per addition
    if (!seen.insert(h).second) abort();
    for (int32_t i = end - 1; i >= first; --i)
      if (list[size_t(i)].obj_dbid == h) {
        if (list[size_t(i)].kind != 1) abort();
        break;
      }
  }
  return 0;
}
