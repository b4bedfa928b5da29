// The stand-in's lists for the read cursors and its attribute value store: what an object's
// attributes, arrows, trigger types, parent directories, events, process variables and tasks
// are, and the VOB-wide lists of events, views holding derived objects, derived-object
// references and twin names.  A test seeds them directly (under the stand-in's lock).
//
// Scans of these lists keep their server-side position stable while the lists change: a scan
// holds its entries as they were when it began.  Batches may be cut short (batch_cap), and a
// scan's cursor is 0 with its last batch.
#ifndef QL_TESTBED_VOBDB_MODEL_READ_CURSOR_H
#define QL_TESTBED_VOBDB_MODEL_READ_CURSOR_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_procdef.h"

namespace vobdb {

struct ReadLists {
  struct Attr {
    db_dbid_t type = 0;
    db_attr_value_t value{};
  };
  struct Arrow {
    db_dbid_t hlink = 0;
    db_dbid_t type = 0;
    bool from = true;  // leaves the object
  };
  struct ProcessVar {
    std::string name;
    vob_procdef_pvar_type_t kind = 1;  // 2: an object, named by its meta-type and value
    vob_mtype_t mtype = 0;
    std::string value;
  };
  struct Task {
    db_dbid_t dbid = 0;
    std::string name;
    vob_task_type_t kind = 1;  // the writes (460, 461) match a link by kind and name
  };
  struct Twins {
    db_dbid_t first = 0, second = 0, third = 0, fourth = 0, fifth = 0;
  };

  // --- By object ---
  std::map<db_dbid_t, std::vector<Attr>> attrs;
  std::map<db_dbid_t, std::vector<Arrow>> arrows;
  // Trigger types on an object's own list (a directory's inheritance list is the VOB's,
  // TypeRows::inherited_triggers).
  std::map<db_dbid_t, std::vector<db_dbid_t>> triggers;
  std::map<db_dbid_t, std::vector<db_dbid_t>> parent_dir_vers;
  // An object's long events; the legacy form gives the same records with whole seconds.
  std::map<db_dbid_t, std::vector<vob_event_long_info_t>> object_events;
  std::map<db_dbid_t, std::vector<ProcessVar>> process_vars;
  std::map<db_dbid_t, std::vector<Task>> tasks;
  // --- The VOB's lists ---
  std::vector<vob_event_long_info_t> vob_events;  // the visible form leaves out events whose
                                                  // object the caller may not see
  std::vector<db_dbid_t> views;   // view objects (dbids of the model's objects)
  std::vector<tbs_uuid_t> do_views;
  std::map<int32_t, std::vector<std::pair<tbs_oid_t, int32_t>>> do_refs;  // by view
  std::map<db_dbid_t, std::vector<Twins>> twins;                         // by directory element
  // Procedures answering 12 as a server without them would (488, 457, 102).
  std::set<uint32_t> withdrawn;

  // --- The value store: bytes by handle ---
  std::map<db_attr_value_h_t, std::string> values;
  db_attr_value_h_t next_value = 1;

  // At most this many entries a batch (0: as asked).
  int32_t batch_cap = 0;

  // The next batch of a scan of `T`: `start` gives the entries when the scan begins (cursor
  // 0).  The cursor is 0 with the last batch; an unknown cursor gives nothing and 0.
  template <class T>
  std::vector<T> next(db_rcursor_h_t *cursor, int32_t maximum,
                      const std::function<std::vector<T>()> &start) {
    Scan *scan = find_or_start<T>(cursor, start);
    if (scan == nullptr) return {};
    const auto &items = *std::static_pointer_cast<std::vector<T>>(scan->items);
    size_t limit = maximum < 0 ? 0 : size_t(maximum);
    if (batch_cap > 0) limit = std::min(limit, size_t(batch_cap));
    std::vector<T> out;
    while (scan->next < items.size() && out.size() < limit) out.push_back(items[scan->next++]);
    if (scan->next >= items.size()) end(cursor);
    return out;
  }
  // One entry a call; the scan ends on the call that finds none left (a walk).
  template <class T>
  const T *walk(db_rcursor_h_t *cursor, const std::function<std::vector<T>()> &start) {
    Scan *scan = find_or_start<T>(cursor, start);
    if (scan == nullptr) return nullptr;
    const auto &items = *std::static_pointer_cast<std::vector<T>>(scan->items);
    if (scan->next >= items.size()) {
      end(cursor);
      return nullptr;
    }
    return &items[scan->next++];
  }
  bool close(db_rcursor_h_t cursor) { return scans_.erase(cursor) == 1; }
  size_t open_scans() const { return scans_.size(); }

 private:
  struct Scan {
    std::shared_ptr<void> items;
    size_t next = 0;
  };
  std::map<db_rcursor_h_t, Scan> scans_;
  // Apart from the model's cursors, so that one close procedure serves both.
  db_rcursor_h_t next_scan_ = 0x40000001;

  template <class T>
  Scan *find_or_start(db_rcursor_h_t *cursor, const std::function<std::vector<T>()> &start) {
    if (*cursor == 0) {
      *cursor = next_scan_++;
      Scan &s = scans_[*cursor];
      s.items = std::make_shared<std::vector<T>>(start());
      return &s;
    }
    auto it = scans_.find(*cursor);
    if (it == scans_.end()) {
      *cursor = 0;
      return nullptr;
    }
    return &it->second;
  }
  void end(db_rcursor_h_t *cursor) {
    scans_.erase(*cursor);
    *cursor = 0;
  }
};

}  // namespace vobdb

#endif
