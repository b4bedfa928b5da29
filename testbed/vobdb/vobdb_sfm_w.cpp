// The stand-in's project-model writes over the rows of model_sfm.h: a timeline's owning stream
// (397) and its whole list of entries (430); a stream's info (394), a stream template's (440),
// which marks the stream a template that the ordinary write never clears again, and its legacy
// record of three internal folders (448); a folder's parent (356) and whether a folder is an
// ancestor of another, or the other itself (357); a project's info (421) and a project
// template's (438), the template mark kept as for streams.  A stream's parent meta-type, sent as 0 at creation,
// is filled with the parent object's (37 or 39).  Each writes in the caller's write transaction
// (the write rule's status otherwise) and an abort restores the row as it was; an object the
// database does not hold answers 2.
#include <array>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_sfm_w() {
  // The VOB of a request whose object `dbid` exists and which may write now; else NULL with
  // the status of the refusal.
  auto writable = [this](db_db_h_t handle, db_dbid_t dbid, int32_t *status) -> vobdb::Vob * {
    vobdb::Vob *vob = vob_of(handle);
    if (vob == nullptr || vob->find(dbid) == nullptr) {
      *status = vobdb::kNotFound;
      return nullptr;
    }
    if ((*status = vob->write_check()) != 0) return nullptr;
    return vob;
  };

  handle<397>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.timeline, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->sfm.timelines, over.timeline);
    vob->sfm.timelines[over.timeline].stream = *over.info;
    back.status = 0;
  });
  // The info of a stream; `mark` sets the template mark, which nothing clears.
  auto set_stream = [writable](const auto &over, auto &back, db_dbid_t stream, bool mark) {
    vobdb::Vob *vob = writable(over.handle, stream, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    const vob_sfm_stream_info_t &info = *over.info;
    vob->journal_row(vob->sfm.streams, stream);
    vobdb::SfmRows::Stream &s = vob->sfm.streams[stream];
    s.cspec = info.name != nullptr ? info.name : "";
    s.parent = info.dbid;
    vob_mtype_t mtype = info.mtype;
    if (mtype == 0) {
      const vobdb::Object *parent = vob->find(info.dbid);
      mtype = parent != nullptr ? parent->mtype : 0;
    }
    s.parent_mtype = mtype;
    s.flag = s.flag || mark || info.flag != 0;
    if (s.flag) {
      vob->journal_row(vob->sfm.stream_templates, stream);
      vob->sfm.stream_templates[stream] = info.dbid;
    }
    back.status = 0;
  };
  handle<394>([set_stream](const auto &over, auto &back, Arena &) {
    set_stream(over, back, over.stream, false);
  });
  handle<440>([set_stream](const auto &over, auto &back, Arena &) {
    set_stream(over, back, over.stream_template, true);
  });
  handle<448>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.stream, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->sfm.streams, over.stream);
    vob->sfm.streams[over.stream].legacy =
        std::array<db_dbid_t, 3>{over.activity_folder, over.stream_folder, over.timeline_folder};
    back.status = 0;
  });
  handle<356>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.folder, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->sfm.folders, over.folder);
    vob->sfm.folders[over.folder].parent = *over.info;
    back.status = 0;
  });
  handle<357>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || vob->sfm.folders.count(over.first) == 0 ||
        vob->sfm.folders.count(over.second) == 0) {
      back.status = vobdb::kNotFound;
      return;
    }
    // Up from the second folder: a walk longer than the rows is a cycle of seeded rows.
    bool found = false;
    db_dbid_t at = over.second;
    for (size_t steps = 0; at != 0 && steps <= vob->sfm.folders.size(); ++steps) {
      if (at == over.first) {
        found = true;
        break;
      }
      auto it = vob->sfm.folders.find(at);
      at = it != vob->sfm.folders.end() ? it->second.parent : 0;
    }
    back.status = 0;
    back.answer = arena.make(tbs_boolean_t(found));
  });
  auto set_project = [writable](const auto &over, auto &back, db_dbid_t project, bool mark) {
    vobdb::Vob *vob = writable(over.handle, project, &back.status);
    if (vob == nullptr) return;
    if (over.info == nullptr) {
      back.status = vobdb::kNotFound;
      return;
    }
    vob->journal_row(vob->sfm.projects, project);
    vobdb::SfmRows::Project &p = vob->sfm.projects[project];
    p.folder = over.info->dbid;
    p.flag = p.flag || mark || over.info->flag1 != 0;
    if (p.flag) {
      vob->journal_row(vob->sfm.project_templates, project);
      vob->sfm.project_templates[project] = p.folder;
    }
    back.status = 0;
  };
  handle<421>([set_project](const auto &over, auto &back, Arena &) {
    set_project(over, back, over.project, false);
  });
  handle<438>([set_project](const auto &over, auto &back, Arena &) {
    set_project(over, back, over.project_template, true);
  });
  handle<430>([writable](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = writable(over.handle, over.timeline, &back.status);
    if (vob == nullptr) return;
    vob->journal_row(vob->sfm.timelines, over.timeline);
    auto &entries = vob->sfm.timelines[over.timeline].entries;
    entries.assign(over.entries.entries_val, over.entries.entries_val + over.entries.entries_len);
    back.status = 0;
  });
}

}  // namespace testbed
