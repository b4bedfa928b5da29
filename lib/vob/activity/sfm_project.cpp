// Project reads of the project model: the info record and its fields, every project of the
// VOB, a project's streams (directly or with every descendant stream) and stream templates,
// and the module's message table.
#include "vob/activity/sfm_project.h"

#include "msg_rows.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_project {

using vob::sfm::CursorRule;
using vob::sfm::kMtypeProject;
using vob::sfm::kProject;
using vob::sfm::Missing;

// A project the database does not know ends its child listings.
constexpr CursorRule kChildren{Missing::kAnswer, true};

// The numbers in front are the positions used by the enum of the project writes; the ids inside
// run one higher. A new row belongs at the end, because inserting one would shift the positions
// behind it.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unable to set the project's parent folder.\n"},
    /* 1 */ {2, "Destroyed project \"%s\".\n"},
    /* 2 */ {3, "<object not available>"},
    /* 3 */ {4, "Cycles not allowed in project tree (project \"%s\" is an ancestor of project "
                "\"%s\").\n"},
    /* 4 */ {5, "Moved project \"%s\" from parent \"%s\" to new parent \"%s\".\n"},
    /* 5 */ {6, "Created project \"%s\".\n"},
    /* 6 */ {7, "Project \"%s\" is already in \"%s\".\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Pins the number of rows, so adding or dropping one breaks the build until the positions used
// elsewhere have been looked at. The last valid index is 6.
static_assert(kCount == 7);
// Checked at compile time, so a row added out of id order does not build.
static_assert(vob::ids_ascending(kRows));
// Splits the rows into one array of texts and one of ids, the form the message table wants. It has
// static storage because kTable keeps pointers into it.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/project", 76, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

// The record read by sfm_project_get_info, `take` given it.
template <class Take>
tbs_status_t with_info(vobh_t v, const char *name, tbs_dbid_t project, bool out_given,
                       Take take) {
  // Shared by the single-field readers. They clear their output first and pass out_given, so a
  // null pointer is refused here before take could write through it.
  vob::trace_called(kProject.subsystem, name);
  if (v == nullptr || project == 0 || !out_given)
    return vob::objr::invalid(kProject, name, __LINE__);
  vob_sfm_project_info_t info{};
  const tbs_status_t st = sfm_project_get_info(v, project, &info);
  // Runs only on success; after a failure the caller's output keeps the 0 it was given.
  if (st == 0) take(info);
  return st;
}

}  // namespace sfm_project
}  // namespace

extern "C" {

const imsg_msg_table_t *_sfm_project_vob_msg_table_adr(void) { return &sfm_project::kTable; }

// Checks the project's meta-type and reads its record within one read. A null info is accepted:
// the call then only tells, by its status, whether the record could be read.
tbs_status_t sfm_project_get_info(vobh_t v, tbs_dbid_t project, vob_sfm_project_info_t *info) {
  static constexpr const char kName[] = "sfm_project_get_info";
  if (info != nullptr) memset(info, 0, sizeof *info);
  // The record is read into a local and copied out at the end, so a failed read leaves the
  // caller's info cleared and never half filled.
  vob_sfm_project_info_t got{};
  const tbs_status_t st = vob::objr::with_read(
      v, kName, v != nullptr && project != 0,
      [&](vob::sfm::Read &r) {
        // The kind is checked before the record is asked for, so the dbid of another kind of
        // object does not reach the project query.
        if (const tbs_status_t s =
                vob::sfm::check(r, vob::sfm::kProject, kName, project, vob::sfm::kMtypeProject);
            s != 0)
          return s;
        const int32_t dst = db_sfm_project_get_info(r.dbh(), uint32_t(project), &got);
        return dst != 0 ? vob::sfm::db_status(r, dst, vob::sfm::Missing::kAnswer, __LINE__)
                        : tbs_status_t(0);
      },
      vob::sfm::kProject);
  if (st == 0 && info != nullptr) {
    info->dbid = got.dbid;
    info->flag1 = got.flag1;
    info->flag2 = got.flag2;
  }
  return st;
}

// The parent folder is the dbid field of the info record, the same field that a move rewrites.
tbs_status_t sfm_project_get_parent(vobh_t v, tbs_dbid_t project, tbs_dbid_t *folder) {
  if (folder != nullptr) *folder = 0;
  return sfm_project::with_info(v, "sfm_project_get_parent", project, folder != nullptr,
                                [&](const vob_sfm_project_info_t &info) { *folder = info.dbid; });
}

tbs_status_t sfm_project_has_children(vobh_t v, tbs_dbid_t project, int *has) {
  if (has != nullptr) *has = 0;
  // Any nonzero flag2 is reported as 1: a stored 4, for instance, gives 1, and 0 stays 0.
  return sfm_project::with_info(
      v, "sfm_project_has_children", project, has != nullptr,
      [&](const vob_sfm_project_info_t &info) { *has = info.flag2 != 0 ? 1 : 0; });
}

// Passes 0 for both meta-type and object, since the listing covers the whole VOB and starts from
// no project. Its rule for missing records therefore differs from that of the child listings.
tbs_status_t sfm_project_next_projects_all(vobh_t v, ob_cursor_t **cursor, int32_t maximum,
                                           tbs_dbid_t *projects, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kProject, "sfm_project_next_projects_all", 0, 0, cursor,
                        maximum, projects, count, {vob::sfm::Missing::kMessage, false},
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_project_get_all_projects(dbh, position, maximum,
                                                                 projects, got);
                        });
}

// The query is chosen anew on each call while the position comes from the cursor, so a caller must
// keep the same value of recursive until the listing has ended.
tbs_status_t sfm_project_next_child_streams(vobh_t v, tbs_dbid_t project, ob_cursor_t **cursor,
                                            int32_t maximum, int recursive,
                                            tbs_dbid_t *streams, int32_t *count) {
  return vob::sfm::next(
      v, vob::sfm::kProject, "sfm_project_next_child_streams", vob::sfm::kMtypeProject, project,
      cursor, maximum, streams, count, sfm_project::kChildren,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        return recursive != 0
                   ? db_sfm_project_get_child_streams_rec(dbh, uint32_t(project), position,
                                                          maximum, streams, got)
                   : db_sfm_project_get_child_streams(dbh, uint32_t(project), position,
                                                      maximum, streams, got);
      });
}

// Same cursor protocol and same rule for an unknown project as the stream listing, but with one
// query only: there is no recursive form.
tbs_status_t sfm_project_next_child_stream_templates(vobh_t v, tbs_dbid_t project,
                                                     ob_cursor_t **cursor, int32_t maximum,
                                                     tbs_dbid_t *templates, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kProject, "sfm_project_next_child_stream_templates",
                        vob::sfm::kMtypeProject, project, cursor, maximum, templates, count,
                        sfm_project::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_project_get_stream_templates(
                              dbh, uint32_t(project), position, maximum, templates, got);
                        });
}

}  // extern "C"
