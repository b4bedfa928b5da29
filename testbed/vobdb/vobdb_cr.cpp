// The stand-in's configuration-record removals over the records a fixture seeds
// (Vob::cr_records).  218 deletes up to `maximum` stranded records (no derived object left),
// of the view given or of any view with 0, and answers how many went; the second result is 0.
// 350 removes the records naming the view, a batch per call (the batch cap, 8 by default): the
// cursor stays set while records remain; a call that finds none answers 12 with the cursor
// closed.  A view object whose last record goes goes with it (model_view.cpp).
// 157 finds the view object of a uuid or makes one with the host and storage pathname given.
// 209 stores a new record (16 when one of its derived objects' oids already has a record),
// 210 answers only the parts asked for (2 for an unknown record), 211 replaces a record's
// view and data.
#include <algorithm>
#include <cstring>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {
constexpr int32_t kRemovalBatch = 8;
constexpr int32_t kNoMore = 12;
// The cursor value handed out while a removal has more to do.
constexpr db_rcursor_h_t kOpen = 1;

// A dbid above every object's, view's and record's, so that a new view or record never shares
// one.
db_dbid_t fresh_dbid(const vobdb::Vob &vob) {
  db_dbid_t next = 1;
  if (!vob.objects().empty()) next = vob.objects().rbegin()->first + 1;
  if (!vob.queries.views.empty()) next = std::max(next, vob.queries.views.rbegin()->first + 1);
  if (!vob.cr_records.empty()) next = std::max(next, vob.cr_records.rbegin()->first + 1);
  return next;
}
}  // namespace

void Vobdb::add_cr() {
  handle<157>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    for (const auto &[dbid, row] : vob->queries.views)
      if (over.view_uuid != nullptr && memcmp(&row.uuid, over.view_uuid, sizeof row.uuid) == 0) {
        back.view = arena.make(dbid);
        back.created = arena.make(tbs_boolean_t(0));
        return;
      }
    const db_dbid_t next = fresh_dbid(*vob);
    vobdb::ViewRow row;
    if (over.view_uuid != nullptr) row.uuid = *over.view_uuid;
    row.host = over.host_name != nullptr ? over.host_name : "";
    row.pname = over.host_pathname != nullptr ? over.host_pathname : "";
    vob->journal_row(vob->queries.views, next);
    vob->queries.views[next] = row;
    back.view = arena.make(next);
    back.created = arena.make(tbs_boolean_t(1));
  });
  handle<209>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (over.view != 0 && vob->queries.views.count(over.view) == 0) {
      back.status = 2;
      return;
    }
    vobdb::Vob::CrRecord rec;
    rec.view = over.view;
    for (uint32_t i = 0; i < over.dos.dos_len; ++i) {
      const tbs_oid_t &oid = over.dos.dos_val[i];
      for (const auto &[h, other] : vob->cr_records)
        for (const tbs_oid_t &o : other.oids)
          if (memcmp(&o, &oid, sizeof oid) == 0) {
            back.status = 16;
            return;
          }
      rec.oids.push_back(oid);
      if (const vobdb::Object *obj = vob->find_oid(oid)) rec.dos.push_back(obj->dbid);
    }
    if (over.data != nullptr) {
      rec.has_data = true;
      rec.fmt_version = over.data->fmt_version;
      rec.data.assign(over.data->bytes != nullptr ? over.data->bytes : "", over.data->length);
    }
    rec.subs.assign(over.subs.subs_val, over.subs.subs_val + over.subs.subs_len);
    rec.value1 = over.pdep_hash;
    rec.value2 = over.script_hash;
    rec.hashes.assign(over.hashes.hashes_val, over.hashes.hashes_val + over.hashes.hashes_len);
    const db_dbid_t next = fresh_dbid(*vob);
    vob->journal_row(vob->cr_records, next);
    vob->cr_records[next] = std::move(rec);
    back.record = arena.make(next);
  });
  handle<210>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const auto it = vob != nullptr ? vob->cr_records.find(over.record)
                                   : decltype(vob->cr_records.end()){};
    if (vob == nullptr || it == vob->cr_records.end()) {
      back.status = 2;
      return;
    }
    const vobdb::Vob::CrRecord &rec = it->second;
    if (over.want_view) back.view = arena.make(rec.view);
    if (over.want_data) {
      tbs_cr_compressed_t *data = nullptr;
      if (rec.has_data) {
        data = arena.make(tbs_cr_compressed_t{});
        data->fmt_version = rec.fmt_version;
        data->length = rec.data.size();
        data->bytes = arena.text(rec.data);
      }
      back.data = arena.make(data);
    }
    if (over.want_dos) {
      back.dos.dos_len = uint32_t(rec.oids.size());
      back.dos.dos_val = arena.make(rec.oids.empty() ? nullptr : arena.array(rec.oids));
      back.do_count = arena.make(int32_t(rec.oids.size()));
    }
    if (over.want_subs) {
      back.subs.subs_len = uint32_t(rec.subs.size());
      back.subs.subs_val = arena.make(rec.subs.empty() ? nullptr : arena.array(rec.subs));
      back.sub_count = arena.make(int32_t(rec.subs.size()));
    }
    if (over.want_pdep_hash) back.pdep_hash = arena.make(rec.value1);
    if (over.want_script_hash) back.script_hash = arena.make(rec.value2);
    if (over.want_hashes) {
      back.hashes.hashes_len = uint32_t(rec.hashes.size());
      back.hashes.hashes_val =
          arena.make(rec.hashes.empty() ? nullptr : arena.array(rec.hashes));
      back.hash_count = arena.make(int32_t(rec.hashes.size()));
    }
  });
  handle<211>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const auto it = vob->cr_records.find(over.record);
    if (it == vob->cr_records.end() ||
        (over.view != 0 && vob->queries.views.count(over.view) == 0)) {
      back.status = 2;
      return;
    }
    vob->journal_row(vob->cr_records, over.record);
    const db_dbid_t old_view = it->second.view;
    it->second.view = over.view;
    it->second.has_data = over.data != nullptr;
    it->second.fmt_version = over.data != nullptr ? over.data->fmt_version : 0;
    it->second.data.clear();
    if (over.data != nullptr && over.data->bytes != nullptr)
      it->second.data.assign(over.data->bytes, over.data->length);
    if (old_view != over.view) vob->release_view(old_view);
  });
  handle<218>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (strand_hook_) {
      auto change = std::move(strand_hook_);
      strand_hook_ = nullptr;
      change(*vob);
    }
    int32_t deleted = 0;
    for (auto it = vob->cr_records.begin();
         it != vob->cr_records.end() && deleted < over.maximum;) {
      const auto here = it++;
      if (!here->second.dos.empty() || (over.view != 0 && here->second.view != over.view))
        continue;
      const db_dbid_t view = here->second.view;
      vob->journal_row(vob->cr_records, here->first);
      vob->cr_records.erase(here);
      vob->release_view(view);
      ++deleted;
    }
    back.deleted = arena.make(deleted);
    back.second = arena.make(int32_t(0));
  });
  handle<350>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    const int32_t cap = model_.batch_cap() > 0 ? model_.batch_cap() : kRemovalBatch;
    int32_t removed = 0;
    bool more = false;
    for (auto it = vob->cr_records.begin(); it != vob->cr_records.end();) {
      const auto here = it++;
      if (here->second.view != over.view) continue;
      if (removed == cap) {
        more = true;
        break;
      }
      vob->journal_row(vob->cr_records, here->first);
      vob->cr_records.erase(here);
      ++removed;
    }
    if (removed > 0) vob->release_view(over.view);
    back.status = removed == 0 ? kNoMore : 0;
    back.cursor = arena.make(more ? kOpen : db_rcursor_h_t(0));
    back.number = arena.make(removed);
  });
}

}  // namespace testbed
