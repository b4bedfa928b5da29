// The range walk over a change-set list, kept apart so that its measurements and its random
// tests see the very code the entries run.
#ifndef QL_LIB_VOB_API_VOB_CSET_WALK_H
#define QL_LIB_VOB_API_VOB_CSET_WALK_H

#include <cstddef>
#include <vector>

#include "tbs/tbs_product.h"
#include "vob_cset.h"

namespace vob::api {

// "Unexpected error.\n" of the common table as an internal error at `s`, then 1001.
inline tbs_status_t cset_unexpected(const Site &s) {
  constexpr int kCommonUnexpected = 35;
  tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCommonUnexpected, s.module,
                    s.line, nullptr);
  return TBS_ST_ERROR;
}

// Where a walk reports: "Unexpected error.\n" for an inconsistent list (1001) and "Invalid
// input arguments to "%s".\n" naming the query for a bad range (1072), as internal errors at
// the entry's site.
struct CsetReport {
  const Site &site;
  const char *name;
  tbs_status_t unexpected() const { return cset_unexpected(site); }
  tbs_status_t invalid() const {
    constexpr int kCommonInvalidArgs = 38;
    tbs_log_int_error(site.facility, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs,
                      site.module, site.line, nullptr, name);
    return TBS_ST_EINVAL;
  }
};

// The range [first, end) against a list of `n` entries: past the list 1001, `end` below
// `first` 1072, each after its report.
template <class Report>
tbs_status_t cset_check_range(int32_t n, int32_t first, int32_t end, const Report &report) {
  if (n < end) return report.unexpected();
  if (end < first || first < 0) return report.invalid();
  return 0;
}

// The hyperlinks already decided in a walk: open addressing over non-zero dbids, 64 slots
// first, doubled while more than half are taken.
class CsetSeenSet {
 public:
  CsetSeenSet() : slots_(64, 0) {}
  // True when `key` was not there (and is now).
  bool insert(tbs_dbid_t key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++used_;
        return true;
      }
    }
  }

 private:
  static size_t hash(tbs_dbid_t k) { return size_t(k * 2654435761u); }
  void grow() {
    std::vector<tbs_dbid_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, 0);
    used_ = 0;
    for (tbs_dbid_t k : old)
      if (k != 0) (void)insert(k);
  }
  std::vector<tbs_dbid_t> slots_;
  size_t used_ = 0;
};

inline tbs_dbid_t cset_dbid_of(const vob_timeline_t &e) { return e.obj_dbid; }
inline tbs_dbid_t cset_dbid_of(const vob_sfm_activity_cset_t &e) { return e.ver_dbid; }

// The newest entry of a hyperlink within the range decides: an addition is reported once, a
// removal hides every older addition.  A zero hyperlink raises the unreachable flag.
template <class E, class Report>
tbs_status_t cset_walk(const E *list, int32_t first, int32_t end, CsetWalkOut &out,
                       const Report &report) {
  CsetSeenSet seen;
  out.count = 0;
  for (int32_t i = end - 1; i >= first; --i) {
    const E &e = list[i];
    if (e.kind != 1 && e.kind != 2) return report.unexpected();
    const tbs_dbid_t hl = cset_dbid_of(e);
    // An unreachable version cannot be told from another: each of its additions is reported.
    if (hl == 0) out.unreachable = 1;
    if (hl == 0 ? e.kind == 2 : !seen.insert(hl) || e.kind == 2) continue;
    out.hlinks[out.count] = hl;
    out.times[out.count] = int32_t(e.time);
    ++out.count;
  }
  return 0;
}

}  // namespace vob::api

#endif
