// The stand-in's procedures of the activity state machine, deletion and process, type and
// parent changes: 292 deletes every process variable of an object (none is no error).  An
// object the VOB lacks is 8, a handle naming no open database 2; the write journals its undo.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_act_sm() {
  handle<292>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    if (vob->find(over.object) == nullptr) {
      back.status = vobdb::kDbidNotFound;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const db_dbid_t obj = over.object;
    auto it = reads_.process_vars.find(obj);
    if (it == reads_.process_vars.end()) return;
    const auto before = it->second;
    reads_.process_vars.erase(it);
    vob->journal_undo(false, [this, obj, before] { reads_.process_vars[obj] = before; });
  });
}

}  // namespace testbed
