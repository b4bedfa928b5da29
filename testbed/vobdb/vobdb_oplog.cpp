// The stand-in's operation log, epoch rows, export rows and replica records (model_oplog.h).
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

// Needs a non-null `vob`: callers test the database first. An unknown dbid and an object of
// another meta-type both give false, so neither can be told from the other in the status.
bool is_replica(const vobdb::Vob *vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob->find(dbid);
  return o != nullptr && o->mtype == vobdb::kMtypeReplica;
}

// The status a write of a replica's rows starts with: 2 without a database, 8 for a dbid that
// is no replica (when `replica` is given), else the write rule's.
int write_start(const vobdb::Vob *vob, const db_dbid_t *replica = nullptr) {
  // The order of the tests decides which status wins: a dbid that is no replica answers 8 even
  // when the caller could not have written anyway. A return of 0 means the caller may go on to
  // journal and change rows.
  if (vob == nullptr) return 2;
  if (replica != nullptr && !is_replica(vob, *replica)) return 8;
  return vob->write_status(false);
}

// An entry of the model as a wire record whose memory lives in the arena.
db_oplog_entry_t wire_entry(const vobdb::OplogEntry &e, Arena &arena) {
  // Zeroed first, so that a field not set below goes out as 0 or null. Each length is sent twice,
  // once as a plain count and once in the counted array, and both must be taken from the same
  // vector.
  db_oplog_entry_t w{};
  w.replica_dbid = e.replica;
  w.oplog_id = e.id;
  w.op_time = e.op_time;
  w.cr_dbid = e.cr;
  w.event_count = int32_t(e.events.size());
  w.events.events_len = uint32_t(e.events.size());
  w.events.events_val = e.events.empty() ? nullptr : arena.array(e.events);
  w.payload_len = uint32_t(e.payload.size());
  w.payload.payload_len = uint32_t(e.payload.size());
  w.payload.payload_val = e.payload.empty() ? nullptr : arena.array(e.payload);
  w.create_time = e.create_time;
  w.oplog_order = e.order;
  return w;
}

// A whole row as the optional counted array of 227 and 278.
template <class Back>
void row_result(const vobdb::EpochRow &row, Back &back, Arena &arena) {
  std::vector<vob_epoch_row_entry_t> entries;
  for (const auto &[r, id] : row) entries.push_back(vob_epoch_row_entry_t{r, id});
  back.status = 0;
  back.count = arena.make(int32_t(entries.size()));
  back.entries.entries_len = uint32_t(entries.size());
  // The entries are optional on the wire, so the reply holds a pointer to the array pointer, and
  // both live in the arena. An empty row leaves it null while the count is still present as 0.
  back.entries.entries_val =
      entries.empty() ? nullptr : arena.make<vob_epoch_row_entry_t *>(arena.array(entries));
}

}  // namespace

void Vobdb::add_oplog() {
  handle<229>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The current id is kept apart from the log: 236 sets it, and a replica without a record reads
    // as 0 with status 0, not as an error.
    auto it = vob->oplog_last.find(vob->local_replica);
    back.status = 0;
    back.oplog_id = arena.make<uint32_t>(it != vob->oplog_last.end() ? it->second : 0);
  });
  handle<230>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.entry == nullptr) {
      back.status = 2;
      return;
    }
    const db_oplog_entry_t &w = *over.entry;
    vobdb::OplogEntry e;
    e.replica = w.replica_dbid;
    e.id = w.oplog_id;
    e.op_time = w.op_time;
    e.cr = w.cr_dbid;
    // The lengths inside the counted arrays are the ones used; the separate count fields of the
    // request are not read. The request's order is not taken over either: `append_oplog` hands
    // back the entry's order, which goes into the reply only on success.
    e.events.assign(w.events.events_val, w.events.events_val + w.events.events_len);
    e.payload.assign(w.payload.payload_val, w.payload.payload_val + w.payload.payload_len);
    e.create_time = w.create_time;
    uint32_t order = 0;
    back.status = vob->append_oplog(std::move(e), &order);
    if (back.status == 0) back.order = arena.make(order);
  });
  // 231: entries beyond an order, ascending or descending (at most the batch cap).
  handle<231>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // A negative maximum has to become 0 before the cast, or it would turn into a huge unsigned
    // limit. A batch cap of 0 means no cap.
    size_t limit = over.maximum < 0 ? 0 : size_t(over.maximum);
    if (model_.batch_cap() > 0) limit = std::min(limit, size_t(model_.batch_cap()));
    std::vector<db_oplog_entry_t> out;
    // `after` is exclusive in both directions. With orders 3, 5 and 8 and `after` 5, the ascending
    // read starts at 8 and the descending one at 3.
    if (over.backward == 0) {
      for (auto it = vob->oplog.upper_bound(over.after);
           it != vob->oplog.end() && out.size() < limit; ++it)
        out.push_back(wire_entry(it->second, arena));
    } else {
      // Going backward, 0 stands for the end of the log. Passed to `lower_bound` it would give the
      // beginning, and the read would return nothing. A reverse iterator made from
      // `lower_bound(after)` points at the entry just before it, which keeps `after` itself out.
      auto end = over.after == 0 ? vob->oplog.end() : vob->oplog.lower_bound(over.after);
      for (auto it = std::make_reverse_iterator(end);
           it != vob->oplog.rend() && out.size() < limit; ++it)
        out.push_back(wire_entry(it->second, arena));
    }
    back.status = 0;
    back.count = arena.make(int32_t(out.size()));
    back.maximum = over.maximum;
    back.entries.entries_len = uint32_t(out.size());
    back.entries.entries_val = out.empty() ? nullptr : arena.array(out);
  });
  // 232: the order standing for a replica's id; for id 0 the one before its oldest entry.
  handle<232>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The log is walked in ascending order, so the first match is the replica's oldest entry. If
    // that entry has order 7, the answer is 6, and an ascending 231 after 6 starts with it. A
    // replica with no entries answers order 0 with status 0, whereas an id other than 0 that is
    // not found answers 2.
    if (over.oplog_id == 0) {
      uint32_t order = 0;
      for (const auto &[o, e] : vob->oplog) {
        if (e.replica == over.replica) {
          order = o - 1;
          break;
        }
      }
      back.status = 0;
      back.order = arena.make(order);
      return;
    }
    const vobdb::OplogEntry *e = vob->find_oplog(over.replica, over.oplog_id);
    back.status = e != nullptr ? 0 : 2;
    if (e != nullptr) back.order = arena.make(e->order);
  });
  handle<237>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::OplogEntry *e =
        vob != nullptr ? vob->find_oplog(over.replica, over.oplog_id) : nullptr;
    back.status = e != nullptr ? 0 : 2;
    if (e == nullptr) return;
    back.order = arena.make(e->order);
    // One less than the entry's order, because 231 excludes its start: for an entry of order 9, an
    // ascending read after 8 returns that entry first.
    back.read_order = arena.make(e->order - 1);
  });
  // 233: every order must be held, else nothing goes.
  handle<233>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob);
    if (back.status != 0) return;
    // The set folds repeated orders into one, so each row is journaled and erased once.
    const std::set<uint32_t> orders(over.orders.orders_val,
                                    over.orders.orders_val + over.orders.orders_len);
    // All orders are checked before the first erase, so a refused request leaves the log and the
    // journal untouched.
    for (uint32_t o : orders) {
      if (vob->oplog.count(o) == 0) {
        back.status = 2;
        return;
      }
    }
    for (uint32_t o : orders) {
      // The row must be journaled while it is still there; after the erase there would be nothing
      // left for an abort to give back.
      vob->journal_row(vob->oplog, o);
      vob->oplog.erase(o);
    }
    back.status = 0;
  });
  handle<236>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob);
    if (back.status != 0) return;
    // This sets only the id that 229 reports. No log entry is touched, and the new id is not
    // compared with the old one, so it may also go down.
    vob->journal_row(vob->oplog_last, vob->local_replica);
    vob->oplog_last[vob->local_replica] = over.oplog_id;
  });

  // Epoch rows.
  handle<226>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    // A missing entry answers 2 before the replica or the write rule is looked at. Otherwise the
    // status is already 0 past the next line, which makes the skipped local position below a
    // success too.
    back.status = over.entry != nullptr ? write_start(vob, &over.replica) : 2;
    if (back.status != 0) return;
    // The local replica's own position is its current oplog id, never a row entry.
    if (over.replica == vob->local_replica && over.entry->replica_dbid == vob->local_replica)
      return;
    vob->journal_row(vob->epoch_rows, over.replica);
    // Adds the position or overwrites the one held for that replica; the other entries of the row
    // stay, and a first entry creates the row.
    vob->epoch_rows[over.replica][over.entry->replica_dbid] = over.entry->oplog_id;
  });
  handle<227>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (!is_replica(vob, over.replica)) {
      back.status = 8;
      return;
    }
    auto it = vob->epoch_rows.find(over.replica);
    // A replica that has no row yet is not an error: it answers status 0 with a count of 0.
    row_result(it != vob->epoch_rows.end() ? it->second : vobdb::EpochRow{}, back, arena);
  });
  handle<228>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob);
    if (back.status != 0) return;
    // The dbid is not tested for being a replica here, so an unknown one answers 2, like a missing
    // entry, and not 8.
    auto it = vob->epoch_rows.find(over.replica);
    if (it == vob->epoch_rows.end() || it->second.count(over.entry_replica) == 0) {
      back.status = 2;
      return;
    }
    // The journal works on the replica's whole row, though only one entry goes. A row that loses
    // its last entry stays behind empty, which 227 answers the same way as no row.
    vob->journal_row(vob->epoch_rows, over.replica);
    it->second.erase(over.entry_replica);
    back.status = 0;
  });

  // Export rows.
  handle<277>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob, &over.replica);
    if (back.status != 0) return;
    // The row is built afresh and replaces one already stored under the same time; nothing is
    // merged. When a replica is listed twice, its last id stands.
    vobdb::EpochRow row;
    for (uint32_t i = 0; i < over.entries.entries_len; ++i)
      row[over.entries.entries_val[i].replica_dbid] = over.entries.entries_val[i].oplog_id;
    // Export rows are keyed by replica and then by time, so this journals all the times of the
    // replica together.
    vob->journal_row(vob->export_rows, over.replica);
    vob->export_rows[over.replica][over.export_time] = row;
  });
  handle<278>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Without a database `r` is only an empty iterator that must not be compared or followed; the
    // null test comes first in the condition below for that reason.
    auto r = vob != nullptr ? vob->export_rows.find(over.replica) : decltype(vob->export_rows.end()){};
    if (vob == nullptr || r == vob->export_rows.end() || r->second.count(over.export_time) == 0) {
      back.status = 2;
      return;
    }
    row_result(r->second.at(over.export_time), back, arena);
  });
  handle<279>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The replica is not checked: one without export rows, or an unknown dbid, gives an empty list
    // with status 0.
    const db_dbid_t replica = over.replica;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    // The times travel as 32-bit words: the scan keys them so.
    const std::vector<db_dbid_t> batch = model_.next_batch(
        vob, &cursor, over.maximum,
        [vob, replica] {
          std::vector<db_dbid_t> keys;
          auto it = vob->export_rows.find(replica);
          if (it != vob->export_rows.end())
            for (const auto &[t, row] : it->second) keys.push_back(db_dbid_t(t));
          return keys;
        },
        [vob, replica](db_dbid_t t) {
          // Tells whether a listed time is still held. The replica is looked up again each time,
          // since 280 may have removed the time or, with its last time, the replica's whole
          // record.
          auto it = vob->export_rows.find(replica);
          return it != vob->export_rows.end() && it->second.count(time_t(t)) != 0;
        });
    std::vector<time_t> times(batch.begin(), batch.end());
    back.status = 0;
    back.count = arena.make(int32_t(times.size()));
    back.cursor = arena.make(cursor);
    back.maximum = over.maximum;
    back.times.times_len = uint32_t(times.size());
    back.times.times_val = times.empty() ? nullptr : arena.array(times);
  });
  handle<280>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob);
    if (back.status != 0) return;
    auto r = vob->export_rows.find(over.replica);
    if (r == vob->export_rows.end() || r->second.count(over.export_time) == 0) {
      back.status = 2;
      return;
    }
    vob->journal_row(vob->export_rows, over.replica);
    r->second.erase(over.export_time);
    // Drops the replica's record with its last time. `r` is invalid after this, so nothing may use
    // it further down.
    if (r->second.empty()) vob->export_rows.erase(r);
    back.status = 0;
  });

  // Replica records and feature levels.
  handle<303>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = over.info != nullptr ? write_start(vob, &over.replica) : 2;
    if (back.status != 0) return;
    // The record is replaced as a whole, name and time together; a null name is stored as the
    // empty string.
    vob->journal_row(vob->replica_info, over.replica);
    vob->replica_info[over.replica] =
        vobdb::ReplicaInfo{over.info->name != nullptr ? over.info->name : "", over.info->time};
  });
  handle<304>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    auto it = vob != nullptr ? vob->replica_info.find(over.replica)
                             : decltype(vob->replica_info.end()){};
    if (vob == nullptr || it == vob->replica_info.end()) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.info = arena.make(vob_replica_info_t{arena.text(it->second.name), it->second.time});
  });
  handle<324>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // A replica with no level stored answers 2, and so does a dbid that is no replica, because
    // only the level rows are consulted.
    auto it = vob != nullptr ? vob->replica_levels.find(over.replica)
                             : decltype(vob->replica_levels.end()){};
    if (vob == nullptr || it == vob->replica_levels.end()) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.level = arena.make(it->second);
  });
  handle<325>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = write_start(vob, &over.replica);
    if (back.status != 0) return;
    vob->journal_row(vob->replica_levels, over.replica);
    // Stored as given, without comparing it to the level held before.
    vob->replica_levels[over.replica] = over.level;
  });
  handle<419>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // Scans every object for one that has both the meta-type and the master asked for. An unknown
    // replica masters nothing and so answers false with status 0.
    bool mastered = false;
    for (const auto &[id, o] : vob->objects())
      mastered = mastered || (o.mtype == over.mtype && o.master == over.replica);
    back.status = 0;
    back.mastered = arena.make<tbs_boolean_t>(mastered ? 1 : 0);
  });
}

}  // namespace testbed
