// Private to lib/cm: what the walks and flat tables need of the shared table beyond its public
// operations.
#ifndef CM_CR_UTL_PRIV_H
#define CM_CR_UTL_PRIV_H

#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <vector>

#include "cm/cr_utl.h"

namespace cm {

// Hashing and equality of object ids for the tables' hash maps and sets.
struct OidHash {
  size_t operator()(const tbs_oid_t &o) const noexcept {
    uint64_t w[2];
    static_assert(sizeof w == sizeof o);
    memcpy(w, &o, sizeof w);
    return size_t(w[0] * 0x9e3779b97f4a7c15ull ^ (w[1] + (w[0] >> 29)));
  }
};
struct OidEq {
  bool operator()(const tbs_oid_t &a, const tbs_oid_t &b) const noexcept {
    return memcmp(&a, &b, sizeof a) == 0;
  }
};

// Catalogue numbers 1, 2, ... for a message table of N texts, in table order.
template <size_t N>
struct SequentialIds {
  uint16_t ids[N];
  constexpr SequentialIds() : ids() {
    for (size_t i = 0; i < N; ++i) ids[i] = uint16_t(i + 1);
  }
};

// The handles of the VOBs the shared table lists (null ones left out), in listing order.
std::vector<vobh_t> shared_vob_handles(cr_utl_shared_table_t *table);

// The handle of the VOB at position `index` of the record, from the shared table; NULL when the
// position is not valid or the VOB is not mounted here.
vobh_t shared_vob_of(cr_utl_shared_table_t *table, const tbs_cr_t *cr, unsigned index);

}  // namespace cm

#endif
