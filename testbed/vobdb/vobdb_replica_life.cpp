// Stand-in procedures: see the group's line in vobdb.h.  A replica type's definition (222
// stores, 223 reads: 8 for a dbid that is no replica type) and the database's release
// information (326: the highest level and the flags word a test states, 8 and 0 by default).
#include <sstream>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

constexpr vob_mtype_t kMtypeRptype = 18;

bool is_rptype(const vobdb::Vob *vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob->find(dbid);
  return o != nullptr && o->mtype == kMtypeRptype;
}

// The definitions are rows of the database's digest.
[[maybe_unused]] const bool kRptypeDigestRows = [] {
  vobdb::add_digest_rows("rptype", [](const vobdb::Vob &vob, vobdb::DigestWriter &w) {
    for (const auto &[dbid, info] : vob.rptype_info) {
      std::ostringstream out;
      out << dbid << ' ' << info.gateway;
      for (const vob_filter_entry_t &e : info.filters) out << ' ' << e.kind << '/' << e.obj_dbid;
      w.row("rptype", out.str());
    }
  });
  return true;
}();

}  // namespace

void Vobdb::add_replica_life() {
  handle<222>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.info == nullptr) {
      back.status = 2;
      return;
    }
    if (!is_rptype(vob, over.rptype)) {
      back.status = 8;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    vob->journal_row(vob->rptype_info, over.rptype);
    vobdb::RptypeInfo info;
    info.gateway = over.info->rptype_dbid;
    for (int32_t i = 0; i < over.info->entry_count; ++i) info.filters.push_back(over.info->entries[i]);
    vob->rptype_info[over.rptype] = std::move(info);
  });
  handle<223>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (!is_rptype(vob, over.rptype)) {
      back.status = 8;
      return;
    }
    const auto it = vob->rptype_info.find(over.rptype);
    vob_rptype_info_t info{};
    if (it != vob->rptype_info.end()) {
      info.rptype_dbid = it->second.gateway;
      info.entry_count = int32_t(it->second.filters.size());
      info.entries = it->second.filters.empty() ? nullptr : arena.array(it->second.filters);
    }
    back.status = 0;
    back.info = arena.make(info);
  });
  handle<326>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.level = arena.make(vob->release_level);
    back.flags = arena.make(vob->release_flags);
    back.third = arena.make(uint32_t(0));
  });
}

}  // namespace testbed
