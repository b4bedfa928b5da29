// The stand-in's deletions of versions' data: setting a version's container (63) to 0 takes
// the version's container link away, as a data-only deletion does, and leaves the container's
// record to the container that other versions may still share.  Any other container is set as
// the container group's 63 does (an unknown container or a dbid that is not a version is 8).
// The link's row is journaled, so that an abort gives it back.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_elem_del() {
  handle<63>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t version = db_dbid_t(over.version), container = db_dbid_t(over.container);
    const vobdb::Object *v = vob->find(version);
    const bool is_version =
        v != nullptr && (v->mtype == vobdb::kMtypeVersion || v->mtype == 3 || v->mtype == 6);
    if (!is_version || (container != 0 && vob->containers.count(container) == 0)) {
      back.status = 8;
      return;
    }
    vob->journal_row(vob->ver_containers, version);
    if (container == 0)
      vob->ver_containers.erase(version);
    else
      vob->ver_containers[version] = container;
  });
}

}  // namespace testbed
