// The time-zone procedure (66) of a stand-in broker: it answers the year asked with the record
// of its host's zone, built as the broker builds it (the process's TZ on this host), and
// written with the stand-in's own encoder of the reply.
#ifndef QL_TESTBED_BROKD_TZ_STANDIN_H
#define QL_TESTBED_BROKD_TZ_STANDIN_H

#include <cstdint>

#include "testbed/brokd/brokd_standin.h"

namespace testbed {

// Makes `brokd` answer procedure 66.  A year the record cannot be built for is answered with
// `refused` as the reply status.
void serve_tzinfo(Brokd &brokd, int32_t refused = 1002);

}  // namespace testbed

#endif
