// The stand-in's project-model reads over the rows of model_sfm.h: the info records of
// folders (355), activities (375), baselines (389), streams (395), timelines (429) and
// projects (420); the lists of an activity's change set (381), a baseline's change set (391),
// a component's baselines (407) and a timeline's entries (431); the yes-or-no questions
// (358, 432 to 435, 446), a stream's project (436), an activity's view (447) and a stream's
// legacy record (450); and the cursors over every activity, folder, stream and project (382,
// 360, 400, 424) and over an object's children (361, 392, 393, 396, 401, 402, 405, 410, 411,
// 425 to 427, 439, 441, 445), the recursive ones walking every descendant depth first in dbid
// order.  An object the rows do not hold answers 2 (a cursor asks only when its scan begins),
// and so does an activity set in no view and a stream without a legacy record.
#include <functional>
#include <map>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

// Named: the group's helpers share a unity build with the other groups.
namespace sfm_standin {

using vobdb::kNotFound;
using Rows = vobdb::SfmRows;

// These are the values of a stream's parent_mtype. One parent field holds either a project or a
// stream, so code that follows it has to check the meta-type as well.
constexpr vob_mtype_t kMtypeProject = 37, kMtypeStream = 39;
// A walk deeper than this is a parent cycle in seeded rows.
constexpr size_t kMaxWalk = 10000;

// Collects the keys of the rows that pass, in the map's iteration order. Each call reads the whole
// table, which matters when it is called once per step of a walk.
template <class Map>
std::vector<db_dbid_t> keys_where(const Map &map,
                                  const std::function<bool(const typename Map::mapped_type &)> &ok) {
  std::vector<db_dbid_t> out;
  for (const auto &[dbid, row] : map)
    if (ok(row)) out.push_back(dbid);
  return out;
}

// Used for both levels of the stream tree: with kMtypeProject it gives the streams directly under
// a project, with kMtypeStream those directly under another stream.
std::vector<db_dbid_t> child_streams(const Rows &rows, db_dbid_t parent, vob_mtype_t mtype) {
  return keys_where(rows.streams, [&](const Rows::Stream &s) {
    return s.parent == parent && s.parent_mtype == mtype;
  });
}

// The child streams of every stream, each list in dbid order: one pass over the rows, so that
// a walk of many streams costs no more than the rows it visits.
std::map<db_dbid_t, std::vector<db_dbid_t>> stream_children(const Rows &rows) {
  // Streams 6 and 8 under stream 5, itself under a project, give the single entry 5: {6, 8}.
  // Stream 5 is listed nowhere because its parent is not a stream, and streams without child
  // streams get no key.
  std::map<db_dbid_t, std::vector<db_dbid_t>> out;
  for (const auto &[dbid, s] : rows.streams)
    if (s.parent_mtype == kMtypeStream) out[s.parent].push_back(dbid);
  return out;
}

std::vector<db_dbid_t> children_in(const std::map<db_dbid_t, std::vector<db_dbid_t>> &index,
                                   db_dbid_t parent) {
  // A missing key is the normal case of a stream with no child streams, so it yields an empty
  // list. The list is returned by value to fit the callback that descendants takes.
  auto it = index.find(parent);
  return it != index.end() ? it->second : std::vector<db_dbid_t>{};
}

// Every descendant of `start` through `children`, depth first, each before its own.
std::vector<db_dbid_t> descendants(db_dbid_t start,
                                   const std::function<std::vector<db_dbid_t>(db_dbid_t)> &children) {
  // If 1 has children 2 and 3, and 2 has child 4, the result for 1 is 2, 4, 3. The start itself is
  // not in the list, so callers that want its own items add them separately.
  std::vector<db_dbid_t> out;
  std::function<void(db_dbid_t, size_t)> walk = [&](db_dbid_t at, size_t depth) {
    // Reaching the limit cuts the walk short without reporting an error. A folder that is its own
    // parent would be listed 10001 times, once for each depth from 0 to 10000.
    if (depth > kMaxWalk) return;
    for (db_dbid_t child : children(at)) {
      out.push_back(child);
      walk(child, depth + 1);
    }
  };
  walk(start, 0);
  return out;
}

// Direct subfolders only; 427 and 426 feed this to descendants to reach the deeper ones.
std::vector<db_dbid_t> folder_children(const Rows &rows, db_dbid_t folder) {
  return keys_where(rows.folders, [&](const Rows::Folder &f) { return f.parent == folder; });
}

std::vector<db_dbid_t> folder_projects(const Rows &rows, db_dbid_t folder) {
  return keys_where(rows.projects, [&](const Rows::Project &p) { return p.folder == folder; });
}

std::vector<db_dbid_t> stream_activities(const Rows &rows, db_dbid_t stream) {
  return keys_where(rows.activities, [&](const Rows::Activity &a) { return a.stream == stream; });
}

// A baseline does not name its stream, so the link takes two steps: its parent must be a timeline,
// meta-type 40, and that timeline's row must name the stream. A baseline with parent 30 of
// meta-type 40 counts for stream 5 when timeline 30 has stream 5. Baselines with another kind of
// parent, or whose timeline has no row, are passed over.
bool stream_has_baselines(const Rows &rows, db_dbid_t stream) {
  for (const auto &[dbid, b] : rows.baselines) {
    auto t = rows.timelines.find(b.parent);
    if (b.parent_mtype == 40 && t != rows.timelines.end() && t->second.stream == stream)
      return true;
  }
  return false;
}

// A counted list (`count: u_int*; entries: T<count>*`) into its result record.
template <class Back, class T>
void put_list(Back &back, Arena &arena, const std::vector<T> &items) {
  // The count is sent twice, as its own field and as the array length, and both come from the same
  // vector. The entries sit behind one more pointer than a plain array, hence the extra make
  // around the array's address; an empty list sends null there.
  back.status = 0;
  back.count = arena.make(uint32_t(items.size()));
  back.entries.entries_len = uint32_t(items.size());
  back.entries.entries_val = items.empty() ? nullptr : arena.make<T *>(arena.array(items));
}

}  // namespace sfm_standin

// Sets up a few shared helpers and then registers the handlers on top of them. rows_of finds the
// database's rows, row finds one record, answer handles single-value questions and scan runs the
// cursors. The handlers capture these helpers by value because they are called after this function
// has returned, when its locals are gone. Helpers write the status themselves on failure, so a
// handler that gets null back just returns.
void Vobdb::add_sfm() {
  using namespace sfm_standin;
  // The rows of a request's database, or NULL with status 2.
  auto rows_of = [this](db_db_h_t handle, int32_t *status) -> Rows * {
    // The status is written only on failure; on success the handler sets it later. The pointer
    // leads to the database's live rows, not a copy.
    vobdb::Vob *vob = vob_of(handle);
    if (vob == nullptr) *status = kNotFound;
    return vob != nullptr ? &vob->sfm : nullptr;
  };
  // The row of `dbid` in `map`, or NULL with status 2.
  auto row = [](auto &map, db_dbid_t dbid, int32_t *status) {
    auto it = map.find(dbid);
    if (it == map.end()) {
      *status = kNotFound;
      // The cast gives null the same pointer type as the other return, which a lambda with a
      // deduced return type requires.
      return static_cast<decltype(&it->second)>(nullptr);
    }
    return &it->second;
  };

  // A cursor over `items(rows)`; `known(rows)` is asked when the scan begins.
  auto scan = [this, rows_of](const auto &over, auto &back, Arena &arena, auto &array,
                              auto len, auto val, auto known, auto items) {
    using Item = std::remove_pointer_t<std::remove_reference_t<decltype(array.*val)>>;
    // A missing cursor counts as 0, which starts a new scan; a nonzero one continues a scan
    // already begun.
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    Rows *rows = rows_of(over.handle, &back.status);
    if (rows == nullptr) return;
    // Only the first request of a scan checks the object, so one that disappears between batches
    // does not turn a continuing scan into status 2.
    if (cursor == 0 && !known(*rows)) {
      back.status = kNotFound;
      return;
    }
    // The list is passed as a callback, so it is computed only if next() calls for it. Item is
    // deduced from the reply array's pointer member, which is how 445 can return pairs while other
    // cursors return plain dbids. The cursor goes in by address, and the value it holds afterwards
    // is what put sends back.
    const auto batch = reads_.next<Item>(&cursor, over.maximum,
                                         [&] { return std::vector<Item>(items(*rows)); });
    put(back, array, arena, cursor, over.maximum, batch, len, val);
  };
  // For the cursors over a whole table, which name no object that could be unknown.
  auto everywhere = [](const Rows &) { return true; };

  // --- Records ---
  handle<355>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    // The rows pointer is tested first because row would dereference it. Whichever lookup fails
    // has already set status 2, so the return below needs no status of its own. The other record
    // and list handlers follow the same pattern.
    const Rows::Folder *f = rows != nullptr ? row(rows->folders, over.folder, &back.status) : nullptr;
    if (f == nullptr) return;
    back.status = 0;
    back.info = arena.make(vob_sfm_folder_info_t(f->parent));
  });
  handle<375>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Activity *a =
        rows != nullptr ? row(rows->activities, over.activity, &back.status) : nullptr;
    if (a == nullptr) return;
    // An activity without a headline answers a null name, which the client can tell from an empty
    // one.
    vob_sfm_activity_info_t info{};
    info.name = a->headline ? arena.text(*a->headline) : nullptr;
    info.dbid1 = a->stream;
    info.value = a->modcnt;
    info.dbid2 = a->state;
    back.status = 0;
    back.info = arena.make(info);
  });
  handle<389>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Baseline *b =
        rows != nullptr ? row(rows->baselines, over.baseline, &back.status) : nullptr;
    if (b == nullptr) return;
    back.status = 0;
    // The values are matched to the record's members by position, so their order here must follow
    // its declaration.
    back.info = arena.make(vob_sfm_baseline_info_t{b->parent, b->parent_mtype,
                                                   arena.text(b->deps), arena.text(b->desc)});
  });
  handle<395>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Stream *s = rows != nullptr ? row(rows->streams, over.stream, &back.status) : nullptr;
    if (s == nullptr) return;
    back.status = 0;
    back.info = arena.make(vob_sfm_stream_info_t{arena.text(s->cspec), s->parent,
                                                 s->parent_mtype, tbs_boolean_t(s->flag)});
  });
  handle<429>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Timeline *t =
        rows != nullptr ? row(rows->timelines, over.timeline, &back.status) : nullptr;
    if (t == nullptr) return;
    back.status = 0;
    back.info = arena.make(vob_sfm_timeline_info_t(t->stream));
  });
  handle<420>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Project *p =
        rows != nullptr ? row(rows->projects, over.project, &back.status) : nullptr;
    if (p == nullptr) return;
    // Whether the project has streams is worked out from the stream rows on each request rather
    // than stored, so it cannot fall out of step with them. Streams directly under the project are
    // enough to decide it.
    const bool children = !child_streams(*rows, over.project, kMtypeProject).empty();
    back.status = 0;
    back.info = arena.make(vob_sfm_project_info_t{p->folder, tbs_boolean_t(p->flag),
                                                  tbs_boolean_t(children)});
  });

  // --- Lists ---
  handle<381>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Activity *a =
        rows != nullptr ? row(rows->activities, over.activity, &back.status) : nullptr;
    // A known activity with an empty change set answers 0 with a count of 0; an unknown one keeps
    // the 2 that row has set.
    if (a != nullptr) put_list(back, arena, a->cset);
  });
  handle<391>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Baseline *b =
        rows != nullptr ? row(rows->baselines, over.baseline, &back.status) : nullptr;
    if (b != nullptr) put_list(back, arena, b->cset);
  });
  handle<407>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    // A component's row is the baseline list itself, so it goes to put_list without picking out a
    // member.
    const std::vector<vob_baseline_t> *c =
        rows != nullptr ? row(rows->components, over.component, &back.status) : nullptr;
    if (c != nullptr) put_list(back, arena, *c);
  });
  handle<431>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Timeline *t =
        rows != nullptr ? row(rows->timelines, over.timeline, &back.status) : nullptr;
    if (t != nullptr) put_list(back, arena, t->entries);
  });

  // --- Single answers ---
  // `ask(rows)` answers when the object `dbid` is in `map(rows)`.
  auto answer = [rows_of](const auto &over, auto &back, Arena &arena, auto map, db_dbid_t dbid,
                          auto field, auto ask) {
    Rows *rows = rows_of(over.handle, &back.status);
    if (rows == nullptr) return;
    // The existence test comes before ask is called, so the question may assume the object is
    // there, as 446 does. The map is passed as an accessor because each kind of row has its own
    // map type.
    if (map(*rows).count(dbid) == 0) {
      back.status = kNotFound;
      return;
    }
    back.status = 0;
    // The field is a member pointer, so the same helper can fill "answer" for the yes-or-no
    // questions and "project" for 436.
    back.*field = arena.make(ask(*rows));
  };
  // The auto & return type matters: plain auto would copy the whole map on each call.
  auto folders = [](Rows &r) -> auto & { return r.folders; };
  auto streams = [](Rows &r) -> auto & { return r.streams; };
  auto activities = [](Rows &r) -> auto & { return r.activities; };
  using B = tbs_boolean_t;

  handle<358>([answer, folders](const auto &over, auto &back, Arena &arena) {
    answer(over, back, arena, folders, over.folder, &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) {
             // True when the folder directly holds a subfolder or a project. The projects are not
             // searched once a subfolder is found.
             return B(!folder_children(r, over.folder).empty() ||
                      !folder_projects(r, over.folder).empty());
           });
  });
  handle<432>([answer, streams](const auto &over, auto &back, Arena &arena) {
    // Looks at the stream's own activities; those of its child streams do not count.
    answer(over, back, arena, streams, over.stream, &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) { return B(!stream_activities(r, over.stream).empty()); });
  });
  handle<433>([answer, streams](const auto &over, auto &back, Arena &arena) {
    answer(over, back, arena, streams, over.stream, &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) { return B(!child_streams(r, over.stream, kMtypeStream).empty()); });
  });
  handle<434>([answer, streams](const auto &over, auto &back, Arena &arena) {
    answer(over, back, arena, streams, over.stream, &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) { return B(stream_has_baselines(r, over.stream)); });
  });
  handle<435>([answer, streams](const auto &over, auto &back, Arena &arena) {
    answer(over, back, arena, streams, over.stream, &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) {
             // Wider than 434, since a timeline counts even with no baseline on it. A stream whose
             // one row elsewhere is an empty timeline answers 0 to 434 and 1 here.
             bool timelines = false;
             for (const auto &[dbid, t] : r.timelines) timelines = timelines || t.stream == over.stream;
             return B(timelines || !stream_activities(r, over.stream).empty() ||
                      !child_streams(r, over.stream, kMtypeStream).empty());
           });
  });
  handle<436>([answer, streams](const auto &over, auto &back, Arena &arena) {
    answer(over, back, arena, streams, over.stream, &std::remove_reference_t<decltype(back)>::project,
           [&](const Rows &r) {
             // Up the parent streams to the project.
             db_dbid_t at = over.stream;
             // If stream 9 has parent stream 5 and stream 5 has parent project 3, the loop visits
             // 9, then 5, and returns 3. The bound ends the walk when the parents form a cycle,
             // and the answer is then 0.
             for (size_t depth = 0; depth < kMaxWalk; ++depth) {
               auto it = r.streams.find(at);
               // A parent with no row ends the walk with project 0. The status stays 0, because
               // answer has checked only the stream that was asked about.
               if (it == r.streams.end()) return db_dbid_t(0);
               if (it->second.parent_mtype == kMtypeProject) return it->second.parent;
               at = it->second.parent;
             }
             return db_dbid_t(0);
           });
  });
  handle<446>([answer, activities](const auto &over, auto &back, Arena &arena) {
    // The at() below cannot throw, because answer has already found this activity in the same map.
    answer(over, back, arena, activities, over.activity,
           &std::remove_reference_t<decltype(back)>::answer,
           [&](const Rows &r) { return B(!r.activities.at(over.activity).cset.empty()); });
  });
  handle<447>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Activity *a =
        rows != nullptr ? row(rows->activities, over.activity, &back.status) : nullptr;
    if (a == nullptr) return;
    // Does not go through answer, which would report success for any known activity; here a zero
    // view has to become status 2.
    if (a->view == 0) {
      back.status = kNotFound;
      return;
    }
    back.status = 0;
    back.view = arena.make(db_dbid_t(a->view));
  });
  handle<450>([rows_of, row](const auto &over, auto &back, Arena &arena) {
    Rows *rows = rows_of(over.handle, &back.status);
    const Rows::Stream *s = rows != nullptr ? row(rows->streams, over.stream, &back.status) : nullptr;
    if (s == nullptr) return;
    // The record is optional and holds its three folders by position: activity, stream, timeline.
    // They are read only after this test.
    if (!s->legacy) {
      back.status = kNotFound;
      return;
    }
    back.status = 0;
    back.activity_folder = arena.make(db_dbid_t((*s->legacy)[0]));
    back.stream_folder = arena.make(db_dbid_t((*s->legacy)[1]));
    back.timeline_folder = arena.make(db_dbid_t((*s->legacy)[2]));
  });

  // --- Cursors ---
#define QL_SFM_ARRAY(field)                                                                  \
  back.field, &std::remove_reference_t<decltype(back.field)>::field##_len,                   \
      &std::remove_reference_t<decltype(back.field)>::field##_val
  // The macro expands to three arguments: the reply array and pointers to its length and value
  // members. It relies on the enclosing handler calling its reply "back" and on members named
  // after the field with _len and _val added.
  handle<382>([scan, everywhere](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(activities), everywhere,
         [](const Rows &r) { return keys_where(r.activities, [](const auto &) { return true; }); });
  });
  handle<360>([scan, everywhere](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(folders), everywhere,
         [](const Rows &r) { return keys_where(r.folders, [](const auto &) { return true; }); });
  });
  handle<400>([scan, everywhere](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(streams), everywhere,
         [](const Rows &r) { return keys_where(r.streams, [](const auto &) { return true; }); });
  });
  handle<424>([scan, everywhere](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(projects), everywhere,
         [](const Rows &r) { return keys_where(r.projects, [](const auto &) { return true; }); });
  });

  // Each of these builds a predicate for scan's known argument. The dbid is captured by value
  // because the builder's parameter is gone by the time scan calls the predicate.
  auto folder_known = [](db_dbid_t f) { return [f](const Rows &r) { return r.folders.count(f) != 0; }; };
  auto stream_known = [](db_dbid_t s) { return [s](const Rows &r) { return r.streams.count(s) != 0; }; };
  auto project_known = [](db_dbid_t p) { return [p](const Rows &r) { return r.projects.count(p) != 0; }; };

  handle<361>([scan, folder_known](const auto &over, auto &back, Arena &arena) {
    // A known folder without subfolders is not an error: it passes the check and the scan runs
    // over an empty list.
    scan(over, back, arena, QL_SFM_ARRAY(folders), folder_known(over.folder),
         [&](const Rows &r) { return folder_children(r, over.folder); });
  });
  handle<427>([scan, folder_known](const auto &over, auto &back, Arena &arena) {
    // Lists all levels below the folder but not the folder itself. Each folder visited costs a
    // pass over the folder table, as there is no index here like the one 410 builds.
    scan(over, back, arena, QL_SFM_ARRAY(folders), folder_known(over.folder), [&](const Rows &r) {
      return descendants(over.folder, [&](db_dbid_t f) { return folder_children(r, f); });
    });
  });
  handle<425>([scan, folder_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(projects), folder_known(over.folder),
         [&](const Rows &r) { return folder_projects(r, over.folder); });
  });
  handle<426>([scan, folder_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(projects), folder_known(over.folder), [&](const Rows &r) {
      // The folder's own projects are added first because descendants leaves the start out. The
      // result follows the walk, not overall dbid order: if folder 1 holds project 9 and its
      // subfolder 2 holds project 4, the list is 9, 4.
      std::vector<db_dbid_t> out = folder_projects(r, over.folder);
      for (db_dbid_t f : descendants(over.folder, [&](db_dbid_t d) { return folder_children(r, d); }))
        for (db_dbid_t p : folder_projects(r, f)) out.push_back(p);
      return out;
    });
  });
  handle<439>([scan, folder_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(templates), folder_known(over.folder),
         [&](const Rows &r) {
           // This map leads straight from a template's dbid to its folder's dbid, so the predicate
           // receives a dbid instead of a row.
           return keys_where(r.project_templates, [&](db_dbid_t f) { return f == over.folder; });
         });
  });
  handle<392>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(activities), stream_known(over.stream),
         [&](const Rows &r) { return stream_activities(r, over.stream); });
  });
  handle<445>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(activities), stream_known(over.stream),
         [&](const Rows &r) {
           // The same activities as 392, each paired with its modcnt. The at() finds its row
           // because the dbids were just taken from that map.
           std::vector<vob_sfm_activity_modcount_t> out;
           for (db_dbid_t a : stream_activities(r, over.stream))
             out.push_back({a, r.activities.at(a).modcnt});
           return out;
         });
  });
  handle<393>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(activities), stream_known(over.stream),
         [&](const Rows &r) {
           // Built like 426: the stream's own activities first, then those of each stream below it
           // in walk order, so the list as a whole is not sorted by dbid.
           std::vector<db_dbid_t> out = stream_activities(r, over.stream);
           for (db_dbid_t s : descendants(over.stream, [&](db_dbid_t d) {
                  return child_streams(r, d, kMtypeStream);
                }))
             for (db_dbid_t a : stream_activities(r, s)) out.push_back(a);
           return out;
         });
  });
  handle<401>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(streams), stream_known(over.stream),
         [&](const Rows &r) { return child_streams(r, over.stream, kMtypeStream); });
  });
  handle<410>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(streams), stream_known(over.stream), [&](const Rows &r) {
      // The index is built once per list and shared by all steps of the walk. Calling
      // child_streams instead, as 393 and 411 do, would read the whole stream table again for each
      // stream visited.
      const auto index = stream_children(r);
      return descendants(over.stream, [&](db_dbid_t d) { return children_in(index, d); });
    });
  });
  handle<396>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(timelines), stream_known(over.stream),
         [&](const Rows &r) {
           return keys_where(r.timelines,
                             [&](const Rows::Timeline &t) { return t.stream == over.stream; });
         });
  });
  handle<405>([scan, stream_known](const auto &over, auto &back, Arena &arena) {
    // The views are kept on the stream's own row, so no table is searched for them.
    scan(over, back, arena, QL_SFM_ARRAY(views), stream_known(over.stream),
         [&](const Rows &r) { return r.streams.at(over.stream).views; });
  });
  handle<402>([scan, project_known](const auto &over, auto &back, Arena &arena) {
    // Only streams whose parent is the project itself; 411 adds the ones below them.
    scan(over, back, arena, QL_SFM_ARRAY(streams), project_known(over.project),
         [&](const Rows &r) { return child_streams(r, over.project, kMtypeProject); });
  });
  handle<411>([scan, project_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(streams), project_known(over.project),
         [&](const Rows &r) {
           std::vector<db_dbid_t> out;
           // The first level is matched by project parent and the deeper ones by stream parent, so
           // one descendants call from the project would not do. Each top stream is followed at
           // once by its own subtree: with streams 5 and 7 under the project and 9 under 5, the
           // order is 5, 9, 7.
           for (db_dbid_t s : child_streams(r, over.project, kMtypeProject)) {
             out.push_back(s);
             for (db_dbid_t d : descendants(s, [&](db_dbid_t p) {
                    return child_streams(r, p, kMtypeStream);
                  }))
               out.push_back(d);
           }
           return out;
         });
  });
  handle<441>([scan, project_known](const auto &over, auto &back, Arena &arena) {
    scan(over, back, arena, QL_SFM_ARRAY(templates), project_known(over.project),
         [&](const Rows &r) {
           // As with 439, the map's value is a bare dbid, here that of the project the template
           // belongs to.
           return keys_where(r.stream_templates, [&](db_dbid_t p) { return p == over.project; });
         });
  });
#undef QL_SFM_ARRAY
}

}  // namespace testbed
