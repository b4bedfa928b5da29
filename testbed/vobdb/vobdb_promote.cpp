// Stand-in procedures: see the group's line in vobdb.h.  A derived object's data record moved
// to a container (156): has-data, the container and its pool, in the caller's write
// transaction and journaled, so that an abort takes it back; an unknown derived object or
// container answers 8.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_promote() {
  handle<156>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t derived = db_dbid_t(over.derived), container = db_dbid_t(over.container);
    if (vob->find(derived) == nullptr || vob->containers.count(container) == 0) {
      back.status = 8;
      return;
    }
    vob->journal_row(vob->do_records, derived);
    vobdb::Vob::DoRecord &rec = vob->do_records[derived];
    rec.has_data = over.shared != 0;
    rec.place = container;
    rec.pool = over.pool;
  });
}

}  // namespace testbed
