// The stand-in's procedures: baselines, components, the project-model records
// of views and the work entries of views, over the rows of model_sfm.h and
// model_vobq.h.  A baseline's record (388) and change set (390), each made for
// an object of meta-type 41; a component's whole baseline list (406) for an
// object of meta-type 35.  A view's stream association is the view's place in
// its stream's list of views, its activity association the activity's view: 414
// moves the view to the stream given (0: none), 403 answers the stream (0 for
// none) and 404 takes it away; 443, 444 and 442 do the same for the activity,
// which needs no row of its own beforehand.  451 and 452 list every association
// {view, target} in view order, a batch per call (the cursor stays set while
// more remain).  254 adds a work entry and 255 removes one.  A view object goes
// with the last thing that names it (model_view.cpp): 404 and 255 let it go;
// 442 keeps it, as a view whose activity is replaced is set again at once.
// Every write goes into the caller's write transaction (the write rule's status
// otherwise) and an abort restores the rows; an unknown view, object or entry
// answers 2.
#include <algorithm>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace sfm_view_standin {

using Rows = vobdb::SfmRows;

constexpr vob_mtype_t kMtypeComponent = 35, kMtypeBaseline = 41;

// The stream that lists `view`, or 0.
db_dbid_t stream_of(const Rows &rows, db_dbid_t view) {
  for (const auto &[dbid, s] : rows.streams)
    if (std::find(s.views.begin(), s.views.end(), view) != s.views.end()) return dbid;
  return 0;
}

// The activity set in `view`, or 0.
db_dbid_t activity_of(const Rows &rows, db_dbid_t view) {
  for (const auto &[dbid, a] : rows.activities)
    if (a.view == view) return dbid;
  return 0;
}

// Takes `view` out of every stream's list.
void drop_stream(vobdb::Vob &vob, db_dbid_t view) {
  for (auto &[dbid, s] : vob.sfm.streams) {
    if (std::find(s.views.begin(), s.views.end(), view) == s.views.end()) continue;
    vob.journal_row(vob.sfm.streams, dbid);
    s.views.erase(std::remove(s.views.begin(), s.views.end(), view), s.views.end());
  }
}

// Takes `view` from every activity set in it.
void drop_activity(vobdb::Vob &vob, db_dbid_t view) {
  for (auto &[dbid, a] : vob.sfm.activities) {
    if (a.view != view) continue;
    vob.journal_row(vob.sfm.activities, dbid);
    a.view = 0;
  }
}

// Every association of one kind, in view order.
std::vector<vob_sfm_view_assoc_t> assocs(const vobdb::Vob &vob, bool streams) {
  std::vector<vob_sfm_view_assoc_t> out;
  for (const auto &[view, row] : vob.queries.views) {
    const db_dbid_t target = streams ? stream_of(vob.sfm, view) : activity_of(vob.sfm, view);
    if (target != 0) out.push_back({view, target});
  }
  return out;
}

}  // namespace sfm_view_standin

void Vobdb::add_sfm_view() {
  using namespace sfm_view_standin;
  // The VOB of a write whose object `dbid` exists with meta-type `mtype` (0:
  // any) and which may write now; else NULL with the status of the refusal.
  auto writable = [this](db_db_h_t handle, db_dbid_t dbid, vob_mtype_t mtype,
                         int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(dbid) : nullptr;
    if (o == nullptr || (mtype != 0 && o->mtype != mtype)) {
      *status = vobdb::kNotFound;
      return nullptr;
    }
    if ((*status = vob->write_check()) != 0) return nullptr;
    return vob;
  };
  // The VOB of a request naming view record `view`, or NULL with status 2.
  auto with_view = [this](db_db_h_t handle, db_dbid_t view, int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(handle);
    if (vob == nullptr || vob->queries.views.count(view) == 0) {
      *status = vobdb::kNotFound;
      return nullptr;
    }
    return vob;
  };
  // As with_view, for a write.
  auto view_write = [with_view](db_db_h_t handle, db_dbid_t view, int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = with_view(handle, view, status);
    if (vob == nullptr) return nullptr;
    if ((*status = vob->write_check()) != 0) return nullptr;
    return vob;
  };

  // --- Baselines and components ---
  handle<388>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.baseline, kMtypeBaseline, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->sfm.baselines, over.baseline);
    Rows::Baseline &b = vob->sfm.baselines[over.baseline];
    b.parent = over.info->dbid;
    b.parent_mtype = over.info->mtype;
    b.deps = over.info->text1 != nullptr ? over.info->text1 : "";
    b.desc = over.info->text2 != nullptr ? over.info->text2 : "";
    back.status = 0;
  });
  handle<390>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.baseline, kMtypeBaseline, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->sfm.baselines, over.baseline);
    vob->sfm.baselines[over.baseline].cset.assign(
        over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });
  handle<406>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.component, kMtypeComponent, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->sfm.components, over.component);
    vob->sfm.components[over.component].assign(over.entries.entries_val,
                                               over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });

  // --- Associations of views ---
  handle<414>([view_write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = view_write(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    if (over.stream != 0 && vob->find(over.stream) == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    drop_stream(*vob, over.view);
    if (over.stream != 0) {
      vob->journal_row(vob->sfm.streams, over.stream);
      vob->sfm.streams[over.stream].views.push_back(over.view);
    }
    back.status = 0;
  });
  handle<403>([with_view](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = with_view(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    back.status = 0;
    back.stream = arena.make(db_dbid_t(stream_of(vob->sfm, over.view)));
  });
  handle<404>([view_write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = view_write(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    drop_stream(*vob, over.view);
    vob->release_view(over.view);
    back.status = 0;
  });
  handle<443>([view_write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = view_write(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    if (vob->find(over.activity) == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    drop_activity(*vob, over.view);
    vob->journal_row(vob->sfm.activities, over.activity);
    vob->sfm.activities[over.activity].view = over.view;
    back.status = 0;
  });
  handle<444>([with_view](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = with_view(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    back.status = 0;
    back.activity = arena.make(db_dbid_t(activity_of(vob->sfm, over.view)));
  });
  handle<442>([view_write](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = view_write(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    drop_activity(*vob, over.view);
    back.status = 0;
  });
  auto scan = [this](const auto &over, auto &back, Arena &arena, bool streams) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = reads_.next<vob_sfm_view_assoc_t>(&cursor, over.maximum,
                                                         [&] { return assocs(*vob, streams); });
    put(back, back.assocs, arena, cursor, over.maximum, batch, &decltype(back.assocs)::assocs_len,
        &decltype(back.assocs)::assocs_val);
  };
  handle<451>(
      [scan](const auto &over, auto &back, Arena &arena) { scan(over, back, arena, false); });
  handle<452>(
      [scan](const auto &over, auto &back, Arena &arena) { scan(over, back, arena, true); });

  // --- Work entries ---
  handle<254>([view_write](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = view_write(over.handle, over.view, &back.status);
    if (vob == nullptr) return;
    if (vob->find(over.work) == nullptr || vob->find(over.user) == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    auto &work = vob->queries.work;
    const db_dbid_t id = work.empty() ? 1 : work.rbegin()->first + 1;
    vob->journal_row(work, id);
    work[id] = {over.work, over.user, over.view};
    back.status = 0;
    back.entry = arena.make(id);
  });
  handle<255>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    const auto it = vob->queries.work.find(over.entry);
    const db_dbid_t view = it != vob->queries.work.end() ? it->second.view : 0;
    if ((back.status = vob->erase_row(vob->queries.work, over.entry)) != 0) return;
    vob->release_view(view);
  });
}

}  // namespace testbed
