// The stand-in's pools: their records (170 stores kind and parameters, journaled; 171 in
// vobdb_facts.cpp reads them back) and their scans: the elements whose versions are stored in
// a pool (176) and the derived objects stored in it (175), through server-held cursors
// (closed by 6).  A pool
// unknown to the VOB is 8 on the first batch; the last batch comes with cursor 0, and the
// batch cap (Model::set_batch_cap) gives batches shorter than asked.
#include <optional>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

constexpr vob_mtype_t kMtypeDerivedObject = 9;

std::vector<db_dbid_t> stored_in(const vobdb::Vob &vob, db_dbid_t pool, vob_mtype_t mtype) {
  std::vector<db_dbid_t> out;
  for (const auto &[id, o] : vob.objects())
    if (o.mtype == mtype && o.pool == pool) out.push_back(id);
  return out;
}

}  // namespace

void Vobdb::add_pool() {
  auto scan = [this](vob_mtype_t mtype) {
    return [this, mtype](const auto &over, auto &back, Arena &arena, uint32_t &len,
                         db_dbid_t *&val) {
      vobdb::Vob *vob = vob_of(over.handle);
      db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
      if (vob == nullptr || (cursor == 0 && vob->find(over.pool) == nullptr)) {
        back.status = vob == nullptr ? 2 : 8;
        return;
      }
      const db_dbid_t pool = over.pool;
      const std::vector<db_dbid_t> batch = model_.next_batch(
          vob, &cursor, over.maximum, [vob, pool, mtype] { return stored_in(*vob, pool, mtype); });
      back.status = 0;
      back.count = arena.make(int32_t(batch.size()));
      back.cursor = arena.make(cursor);
      back.maximum = over.maximum;
      len = uint32_t(batch.size());
      val = batch.empty() ? nullptr : arena.array(batch);
    };
  };
  // 170: a record for an unknown dbid is 8; a write needs the write transaction (11).
  handle<170>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.info == nullptr) {
      back.status = 2;
      return;
    }
    const vob_pool_info_t info = *over.info;
    std::optional<std::string> alert;
    if (info.alert_cmd != nullptr) alert = info.alert_cmd;
    back.status = vob->modify(over.pool, [&info, &alert](vobdb::Object &o) {
      o.pool_kind = int32_t(info.kind);
      o.pool_max = info.max_size;
      o.pool_reclaim = info.reclaim_size;
      o.pool_age = info.age;
      o.pool_alert = alert;
    });
  });
  handle<176>([elems = scan(vobdb::kMtypeElement)](const auto &over, auto &back, Arena &arena) {
    elems(over, back, arena, back.elements.elements_len, back.elements.elements_val);
  });
  handle<175>([dos = scan(kMtypeDerivedObject)](const auto &over, auto &back, Arena &arena) {
    dos(over, back, arena, back.dos.dos_len, back.dos.dos_val);
  });
}

}  // namespace testbed
