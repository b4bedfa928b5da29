// The stand-in's container writes: a container record made (58) with an id never given before
// in its VOB, given a new pathname (60) and set as a version's container (63).  Each needs the
// caller's write transaction and journals its row, so that an abort takes it back; an unknown
// container or a dbid that is not a version answers 8; container 0 leaves the version without data.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

bool is_version(const vobdb::Vob &vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob.find(dbid);
  return o != nullptr && (o->mtype == vobdb::kMtypeVersion || o->mtype == 3 || o->mtype == 6);
}

}  // namespace

void Vobdb::add_container() {
  handle<58>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t made = vob->containers.empty() ? 1 : vob->containers.rbegin()->first + 1;
    vob->journal_row(vob->containers, made);
    vob->containers[made] = over.pathname != nullptr ? over.pathname : "";
    back.container = arena.make(made);
  });
  handle<60>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t container = db_dbid_t(over.container);
    if (vob->containers.count(container) == 0) {
      back.status = 8;
      return;
    }
    vob->journal_row(vob->containers, container);
    vob->containers[container] = over.pathname != nullptr ? over.pathname : "";
  });
  handle<63>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t version = db_dbid_t(over.version), container = db_dbid_t(over.container);
    // Container 0 leaves the version without data.
    if (is_version(*vob, version) && container == 0) {
      vob->journal_row(vob->ver_containers, version);
      vob->ver_containers.erase(version);
      return;
    }
    if (!is_version(*vob, version) || vob->containers.count(container) == 0) {
      back.status = 8;
      return;
    }
    vob->journal_row(vob->ver_containers, version);
    vob->ver_containers[version] = container;
  });
}

}  // namespace testbed
