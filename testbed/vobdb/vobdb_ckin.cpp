// The stand-in's checkin: a configuration record bound to a derived object (162).  The binding
// is the record's list of the objects it built and the object's own record word, which 89
// answers by the object's oid.
#include <algorithm>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_ckin() {
  // 162: 2 for a record or an object id the VOB does not know.
  handle<162>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.derived == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const auto rec = vob->cr_records.find(over.record);
    const vobdb::Object *o = vob->find_oid(*over.derived);
    if (rec == vob->cr_records.end() || o == nullptr) {
      back.status = 2;
      return;
    }
    const db_dbid_t dobj = o->dbid;
    vob->journal_row(vob->cr_records, over.record);
    std::vector<db_dbid_t> &dos = vob->cr_records[over.record].dos;
    if (std::find(dos.begin(), dos.end(), dobj) == dos.end()) dos.push_back(dobj);
    vob->journal_row(vob->do_records, dobj);
    vob->do_records[dobj].record = over.record;
  });
}

}  // namespace testbed
