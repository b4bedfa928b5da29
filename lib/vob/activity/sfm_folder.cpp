// Folder reads of the project model: the parent folder, whether a folder holds anything,
// every folder of the VOB, a folder's child folders and projects (directly or through every
// descendant folder) and its project templates, and the module's message table.
#include "vob/activity/sfm_folder.h"

#include "msg_rows.h"
#include "sfm_read_priv.h"

namespace {
namespace sfm_folder {

using vob::sfm::CursorRule;
using vob::sfm::kFolder;
using vob::sfm::kMtypeFolder;
using vob::sfm::Missing;

// A folder the database does not know ends its child listings.
constexpr CursorRule kChildren{Missing::kAnswer, true};

// Callers choose a text by the index in the comments, which is one below the id: index 4 is the
// row with id 5. New rows belong at the end, since an insertion would shift the indexes after it,
// and the ids must keep ascending.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unable to set the folder's parent folder.\n"},
    /* 1 */ {2, "Destroyed folder \"%s\".\n"},
    /* 2 */ {3, "<object not available>"},
    /* 3 */ {4, "Cycles not allowed in folder tree (folder \"%s\" is an ancetor of folder "
                "\"%s\").\n"},
    /* 4 */ {5, "Updated %s.\n"},
    /* 5 */ {6, "Predefined Root folder."},
    /* 6 */ {7, "Moved folder \"%s\" from parent \"%s\" to new parent \"%s\".\n"},
    /* 7 */ {8, "Unable to find intended parent folder with oid: \"%s\".\n"},
    /* 8 */ {9, "Moving \"%s\" to SFM VOB's RootFolder.\n"},
    /* 9 */ {10, "Removing \"%s\", moving its former contents (SFM Folders and SFM Projects) to "
                 "SFM VOB's RootFolder.\n"},
    /* 10 */ {11, "Folder \"%s\" is already in \"%s\".\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Has to be raised together with the rows; a mismatch stops the build.
static_assert(kCount == 11);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/folder", 80, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace sfm_folder
}  // namespace

extern "C" {

// Hands out the address of a static table, so the caller neither frees it nor has to copy it.
const imsg_msg_table_t *_sfm_folder_vob_msg_table_adr(void) { return &sfm_folder::kTable; }

// The folder's info value is itself the parent's dbid, so it is copied straight into the result.
// That happens only when the read returns 0; otherwise the status goes back to single with the
// result untouched, and Missing::kAnswer selects how an unknown folder is treated.
tbs_status_t sfm_folder_get_parent(vobh_t v, tbs_dbid_t folder, tbs_dbid_t *parent) {
  return vob::sfm::single<tbs_dbid_t>(
      v, vob::sfm::kFolder, "sfm_folder_get_parent", vob::sfm::kMtypeFolder, folder, parent,
      vob::sfm::Missing::kAnswer, [&](db_db_h_t dbh, tbs_dbid_t *got) {
        vob_sfm_folder_info_t info = 0;
        const int32_t dst = db_sfm_folder_get_info(dbh, uint32_t(folder), &info);
        if (dst == 0) *got = info;
        return dst;
      });
}

// The database answers the question itself, so no child list is fetched just to see whether it is
// empty.
tbs_status_t sfm_folder_has_children(vobh_t v, tbs_dbid_t folder, int *has) {
  return vob::sfm::boolean(v, vob::sfm::kFolder, "sfm_folder_has_children", vob::sfm::kMtypeFolder,
                           folder, has, vob::sfm::Missing::kAnswer,
                           [&](db_db_h_t dbh, tbs_boolean_t *got) {
                             return db_sfm_folder_has_child_objs(dbh, uint32_t(folder), got);
                           });
}

// Lists by cursor: the position lives behind the caller's cursor, and each call puts at most
// maximum ids into folders and their number into count. A caller must therefore pass the same
// cursor to continue and provide room for maximum entries.
tbs_status_t sfm_folder_next_folders_all(vobh_t v, ob_cursor_t **cursor, int32_t maximum,
                                         tbs_dbid_t *folders, int32_t *count) {
  // The two zeros stand where the other listings pass a meta-type and an object, because this one
  // starts from no folder. For the same reason it does not use kChildren: there is no starting
  // folder whose absence could count as an answer, so Missing::kFault applies.
  return vob::sfm::next(v, vob::sfm::kFolder, "sfm_folder_next_folders_all", 0, 0, cursor, maximum,
                        folders, count, {vob::sfm::Missing::kFault, false},
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_folder_get_all_folders(dbh, position, maximum, folders,
                                                               got);
                        });
}

// Direct children and all descendants come from two different database calls that share one cursor
// type. The flag is read afresh on every call, so a caller has to keep it unchanged until the
// listing is finished; otherwise a position from one call would be handed to the other.
tbs_status_t sfm_folder_get_child_folders(vobh_t v, tbs_dbid_t folder, ob_cursor_t **cursor,
                                          int recursive, int32_t maximum, tbs_dbid_t *folders,
                                          int32_t *count) {
  return vob::sfm::next(
      v, vob::sfm::kFolder, "sfm_folder_get_child_folders", vob::sfm::kMtypeFolder, folder, cursor,
      maximum, folders, count, sfm_folder::kChildren,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        // Any nonzero value selects the recursive read, so 1 and -1 behave alike.
        return recursive != 0
                   ? db_sfm_folder_get_child_folders_rec(dbh, uint32_t(folder), position,
                                                         maximum, folders, got)
                   : db_sfm_folder_get_child_folders(dbh, uint32_t(folder), position, maximum,
                                                     folders, got);
      });
}

// Works as the child folder listing does, with the same cursor and missing-folder rules, but
// returns projects. With a nonzero flag the search starts at the folder and covers its
// descendants, while the ids returned are still only projects.
tbs_status_t sfm_folder_get_child_projects(vobh_t v, tbs_dbid_t folder, ob_cursor_t **cursor,
                                           int recursive, int32_t maximum,
                                           tbs_dbid_t *projects, int32_t *count) {
  return vob::sfm::next(
      v, vob::sfm::kFolder, "sfm_folder_get_child_projects", vob::sfm::kMtypeFolder, folder, cursor,
      maximum, projects, count, sfm_folder::kChildren,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
        return recursive != 0
                   ? db_sfm_folder_get_child_projects_rec(dbh, uint32_t(folder), position,
                                                          maximum, projects, got)
                   : db_sfm_folder_get_child_projects(dbh, uint32_t(folder), position, maximum,
                                                      projects, got);
      });
}

// The unnamed int keeps the argument order of the two child listings but has no effect: 0 and 1
// give the same templates. The cursor, maximum and missing-folder rules are those of the child
// listings.
tbs_status_t sfm_folder_get_project_templates(vobh_t v, tbs_dbid_t folder, ob_cursor_t **cursor,
                                              int /*unused*/, int32_t maximum,
                                              tbs_dbid_t *templates, int32_t *count) {
  return vob::sfm::next(v, vob::sfm::kFolder, "sfm_folder_get_project_templates",
                        vob::sfm::kMtypeFolder, folder, cursor, maximum, templates, count,
                        sfm_folder::kChildren,
                        [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                          return db_sfm_folder_get_project_templates(
                              dbh, uint32_t(folder), position, maximum, templates, got);
                        });
}

}  // extern "C"
