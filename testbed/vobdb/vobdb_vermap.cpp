// The stand-in's version maps: a label type applied to a batch of versions in one call (340),
// each version as one application (92) would do it, in the caller's write transaction.  The
// first version refused ends the call with its status, the versions before it labelled (the
// caller's abort gives them back).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace label_w {
int apply(vobdb::Vob *vob, db_dbid_t t, db_dbid_t v);
}  // namespace label_w

void Vobdb::add_vermap() {
  handle<340>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    const uint32_t n = over.versions.versions_len;
    back.status = vob == nullptr ? 2 : 0;
    for (uint32_t i = 0; back.status == 0 && i < n; ++i)
      back.status = label_w::apply(vob, db_dbid_t(over.label_type), over.versions.versions_val[i]);
  });
}

}  // namespace testbed
