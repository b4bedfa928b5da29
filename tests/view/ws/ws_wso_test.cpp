// Workspace objects without a view server: the workspace checksum, the small file operations,
// the order of unvisited objects and the vocabularies of states, actions and flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "view/ws/ws_wso.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using wstest::mkdirs;
using wstest::put_file;

class WsWso : public wstest::WsRoot {};

TEST_F(WsWso, ChecksumsByType) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws\\d"));
    CHILD_CHECK(put_file("C:\\ws\\abc", "abc"));
    CHILD_CHECK(put_file("C:\\ws\\empty", ""));
    uint32_t sum = 0;
    CHILD_CHECK_EQ(ws_compute_abs_wso_cksum("C:\\ws\\abc", &sum), 0);
    // The same value must come back below when the file is named relative to a handle's root.
    CHILD_CHECK_EQ(sum, 0xB37F2436u);
    CHILD_CHECK_EQ(ws_compute_abs_wso_cksum("C:\\ws\\empty", &sum), 0);
    CHILD_CHECK_EQ(sum, 1u);  // 0 becomes 1
    // A value that no check expects, so the 0 for a directory must have been written by the call.
    // An empty file's 1 stays distinct from that 0.
    sum = 9;
    CHILD_CHECK_EQ(ws_compute_abs_wso_cksum("C:\\ws\\d", &sum), 0);
    CHILD_CHECK_EQ(sum, 0u);
    CHILD_CHECK(ws_compute_abs_wso_cksum("C:\\ws\\missing", &sum) != 0);
    // Below a handle's root.
    ws_handle_t w{};
    // The root is the only field set; the rest of the handle is zero.
    std::strcpy(w.root_pname, "C:\\ws");
    CHILD_CHECK_EQ(ws_compute_wso_cksum(&w, "abc", &sum), 0);
    CHILD_CHECK_EQ(sum, 0xB37F2436u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\ws\\missing\": "));
}

TEST_F(WsWso, FileOperations) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws"));
    CHILD_CHECK(put_file("C:\\ws\\f", "12345"));
    CHILD_CHECK_EQ(ws_wso_exists("C:\\ws\\f"), 1);
    CHILD_CHECK_EQ(ws_wso_exists("C:\\ws\\g"), 0);
    CHILD_CHECK_EQ(ws_wso_set_mtime("C:\\ws\\f", 1000000000), 0);
    struct stat st{};
    // Reads the time back through the host layer rather than trusting the status of the call.
    CHILD_CHECK_EQ(unix_nt_stati64("C:\\ws\\f", &st), 0);
    CHILD_CHECK_EQ(int64_t(st.st_mtime), int64_t(1000000000));
    CHILD_CHECK_EQ(ws_wso_set_mtime("C:\\ws\\g", 5), 0);  // nothing to do
    CHILD_CHECK_EQ(ws_wso_set_readonly("C:\\ws\\f"), 0);
    // Mode 2 asks for write access, which the read-only file must now refuse.
    CHILD_CHECK(unix_nt_access("C:\\ws\\f", 2) != 0);
    CHILD_CHECK_EQ(ws_wso_set_readonly("C:\\ws\\f"), 0);  // already
    // Unlike setting the time, making a missing file read-only is an error.
    CHILD_CHECK(ws_wso_set_readonly("C:\\ws\\g") != 0);
    // The file holds "12345", so 5 matches and 7 in the next call does not. The handle may be null
    // here.
    CHILD_CHECK_EQ(ws_wso_check_loaded_size(nullptr, "C:\\ws\\f", 5), 0);
    CHILD_CHECK_EQ(ws_wso_check_loaded_size(nullptr, "C:\\ws\\f", 7), TBS_ST_ERROR);
    char out[1024];
    // A null directory gives the leaf alone.
    CHILD_CHECK_EQ(ws_init_fhandle(nullptr, out, "leaf"), 0);
    CHILD_CHECK_EQ(std::string(out), std::string("leaf"));
    // The directory ends in a backslash already, and no second one is added.
    CHILD_CHECK_EQ(ws_init_fhandle("C:\\ws\\", out, "leaf"), 0);
    CHILD_CHECK_EQ(std::string(out), std::string("C:\\ws\\leaf"));
    // 1020 characters, a separator and the 4 of "leaf" make 1025 before the terminator, too many
    // for the 1024 bytes of out.
    CHILD_CHECK_EQ(ws_init_fhandle(std::string(1020, 'd').c_str(), out, "leaf"),
                   TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("size of \"C:\\ws\\f\" is 5, expected 7.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\ws\\g\": "));
}

TEST_F(WsWso, RenamesMoveOtherNamesAside) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws\\d"));
    CHILD_CHECK(put_file("C:\\ws\\d\\a", "1"));
    CHILD_CHECK(put_file("C:\\ws\\d\\b", "old b"));
    // Onto another existing name: the one in the way is kept as ".renamed".
    CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", "d", "a", "d", "b"), 0);
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\d\\a"));
    // Read by its host path, so the real name and its case are checked, not what the Windows path
    // layer would find.
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/d/b"), std::string("1"));
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/d/b.renamed"),
                   std::string("old b"));
    // Again: the next free name.
    CHILD_CHECK(put_file("C:\\ws\\d\\c", "2"));
    CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", "d", "c", "d", "b"), 0);
    // b held "1" from the first rename, and b.renamed was taken by "old b", so "1" goes to
    // b.renamed.1.
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/d/b.renamed.1"),
                   std::string("1"));
    // A case variant is another file here: it is kept too.
    CHILD_CHECK(put_file("C:\\ws\\d\\B", "big B"));
    CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", "d", "b", "d", "B"), 0);
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/d/B"), std::string("2"));
    // The aside name follows the destination's spelling: b.renamed is in use, but B.renamed is a
    // different file and still free.
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/d/B.renamed"),
                   std::string("big B"));
    // A missing source is no error; onto itself nothing moves.
    CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", "d", "none", "d", "x"), 0);
    CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", "d", "B", "d", "B"), 0);
    // Had the rename treated B as in its own way, it would have left a B.renamed.1, since
    // B.renamed is taken.
    CHILD_CHECK(ws_wso_exists("C:\\ws\\d\\B") && !ws_wso_exists("C:\\ws\\d\\B.renamed.1"));
    // Parts from the server that would leave the workspace or name no object are refused.
    const char *const bad[][4] = {{"..", "B", "d", "x"},     {"d", "B", "d\\..\\..", "x"},
                                  {"d", "B", "C:\\", "x"},   {"d", "B", "\\\\h\\s", "x"},
                                  {"d", "..", "d", "x"},     {"d", "B", "d", "a\\b"},
                                  {"d", "B", "d", ""},       {"d", ".", "d", "x"}};
    // Each row gives the source directory and leaf, then the destination directory and leaf.
    // "d\..\.." goes down one level and up two, so it ends above the root; the other rows have an
    // absolute or network directory, or a leaf that is empty, a dot name or holds a separator.
    for (const auto &b : bad)
      CHILD_CHECK_EQ(ws_rename_wso("C:\\ws", b[0], b[1], b[2], b[3]), TBS_ST_ERROR);
    CHILD_CHECK(ws_wso_exists("C:\\ws\\d\\B"));
    // The version that is not selected is kept aside.
    ws_rename_not_selected_version("C:\\ws", "d", "B");
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\d\\B") && ws_wso_exists("C:\\ws\\d\\B.keep"));
    // With a null directory the file in d stays where it is.
    ws_rename_not_selected_version("C:\\ws", nullptr, "B.keep");
    CHILD_CHECK(ws_wso_exists("C:\\ws\\d\\B.keep"));
    CHILD_CHECK_EQ(ws_add_wso_slink("C:\\ws\\d\\l"), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
  // The message is matched in two pieces, leaving out the path between them.
  EXPECT_THAT(event_log(), HasSubstr("Unable to create real symlink for \""));
  EXPECT_THAT(event_log(), HasSubstr("\": client OS doesn't support them."));
}

TEST_F(WsWso, DirectoriesStatusAndTimes) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws"));
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    w.uses_slinks_known = 1;  // asked already: no symbolic links
    // Known, with is_web_view still 0: not a web view until the test changes it below.
    w.web_view_known = 1;
    // Makes the missing parents a and a\b on the way to c.
    CHILD_CHECK_EQ(ws_mk_wso_path(&w, "a\\b\\c"), 0);
    CHILD_CHECK(ws_wso_exists("C:\\ws\\a\\b\\c"));
    CHILD_CHECK_EQ(ws_mk_wso_path(&w, "a\\b"), 0);  // there already
    CHILD_CHECK_EQ(ws_mk_wso_path(&w, "..\\out"), TBS_ST_ERROR);
    // The refusal comes before anything is made outside the root.
    CHILD_CHECK(!ws_wso_exists("C:\\out"));
    CHILD_CHECK(put_file("C:\\ws\\file", "x"));
    CHILD_CHECK(ws_mk_wso_path(&w, "file\\sub") != 0);  // a file in the way
    // In a workspace that uses symbolic links nothing is made.
    w.uses_slinks = 1;
    CHILD_CHECK_EQ(ws_mk_wso_path(&w, "s\\t"), 0);
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\s"));
    view_ws_wso_info_t info{};
    int absent = -1;
    CHILD_CHECK_EQ(ws_get_wso_info(&info, &w, "file", &absent), 0);
    // The checksum is left at 0, a value no file's contents give, so the caller must compute it
    // when it is needed.
    CHILD_CHECK(absent == 0 && info.fstat.size == 1 && info.cksum == 0);
    CHILD_CHECK_EQ(ws_get_wso_info(&info, &w, "none", &absent), 0);
    // A missing object is an answer and not a failure: the status is 0 and only the flag tells.
    CHILD_CHECK_EQ(absent, 1);
    w.is_web_view = 1;
    // Reset so that the 1 below must come from this call. In a web view even a file that exists is
    // reported absent.
    absent = 0;
    CHILD_CHECK_EQ(ws_get_wso_info(&info, &w, "file", &absent), 0);
    CHILD_CHECK_EQ(absent, 1);
    CHILD_CHECK_EQ(ws_wso_set_mtime("C:\\ws\\file", 1234567890), 0);
    int64_t t = 0;
    // The first path, though spelt with a forward slash, is the same object as root plus leaf, so
    // the file's own time is returned.
    CHILD_CHECK_EQ(ws_pick_non_ptime_mtime("C:\\ws/file", "C:\\ws", "file", &t), 0);
    CHILD_CHECK_EQ(t, int64_t(1234567890));
    CHILD_CHECK_EQ(ws_pick_non_ptime_mtime("C:\\ws\\other", "C:\\ws", "file", &t), 0);
    // For a different path the result must differ from the file's own time, and here it is later
    // than 1234567890.
    CHILD_CHECK(t > int64_t(1234567890));
    CHILD_CHECK_EQ(ws_pick_non_ptime_mtime(nullptr, "C:\\ws", "file", &t), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to prepare symlink target template for \"file\\sub\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to prepare symlink target template for \"..\\out\": "));
}

// Unloading objects by action, with removals made to fail through host.conf's file.fail.remove
// and file.fail.rename.
TEST_F(WsWso, RemovalByAction) {
  const auto r = child([&] {
    const std::string c = host().path() + "/drive_c";
    // Starts non-empty so that the first check shows the call clearing it.
    char saved[1024] = "x";
    // Nothing for actions 0 and 3, even when the object exists; another action is refused.
    CHILD_CHECK(mkdirs("C:\\ws") && put_file("C:\\ws\\keep", "k"));
    for (int action : {WS_REMOVE_NONE, WS_REMOVE_ALREADY_REMOVED}) {
      CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "keep", action, sizeof saved, saved), 0);
      CHILD_CHECK(ws_wso_exists("C:\\ws\\keep") && saved[0] == '\0');
    }
    // Refused only because the object exists; the next call gives the same action for a missing
    // name and succeeds.
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "keep", 9, sizeof saved, saved), TBS_ST_ERROR);
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "none", 9, sizeof saved, saved), 0);  // nothing there
    CHILD_CHECK(ws_wso_exists("C:\\ws\\keep"));
    // The path leads back to a file that exists inside the root, yet the ".." alone is enough to
    // refuse it.
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "..\\ws\\keep", WS_REMOVE_REMOVE, sizeof saved, saved),
                   TBS_ST_ERROR);
    CHILD_CHECK(ws_wso_exists("C:\\ws\\keep"));
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "none", WS_REMOVE_REMOVE, sizeof saved, saved), 0);
    // Renamed aside, and the name kept given back.
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "keep", WS_REMOVE_RENAME, sizeof saved, saved), 0);
    CHILD_CHECK_EQ(std::string(saved), std::string("C:\\ws\\keep.unloaded"));
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\keep") && ws_wso_exists("C:\\ws\\keep.unloaded"));
    // A tree goes whole.
    CHILD_CHECK(mkdirs("C:\\ws\\t\\u") && put_file("C:\\ws\\t\\u\\f", "f"));
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "t", WS_REMOVE_REMOVE, sizeof saved, saved), 0);
    // saved still held keep.unloaded from the call before, so an empty string shows that it is
    // cleared when nothing is kept.
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\t") && saved[0] == '\0');
    // A directory that keeps an entry it cannot remove stays under ".unloaded", no error.
    CHILD_CHECK(mkdirs("C:\\ws\\d") && put_file("C:\\ws\\d\\held", "h") &&
                put_file("C:\\ws\\d\\free", "f"));
    // The setting is an error name and the path it applies to. It names held under d, so the
    // removal has to fail there before d gets its new name.
    host().set_setting("file.fail.remove", "EACCES C:\\ws\\d\\held");
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "d", WS_REMOVE_REMOVE, sizeof saved, saved), 0);
    CHILD_CHECK_EQ(std::string(saved), std::string("C:\\ws\\d.unloaded"));
    CHILD_CHECK(ws_wso_exists("C:\\ws\\d.unloaded\\held") &&
                !ws_wso_exists("C:\\ws\\d.unloaded\\free"));
    // In use (busy or invalid): the message, renamed aside, 1088.
    for (const char *e : {"EBUSY", "EINVAL"}) {
      // Made again in each round, because the round before moved it aside.
      CHILD_CHECK(put_file("C:\\ws\\busy", "b"));
      host().set_setting("file.fail.remove", std::string(e) + " C:\\ws\\busy");
      CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "busy", WS_REMOVE_REMOVE, sizeof saved, saved),
                     TBS_ST_EBUSY);
      // Searched rather than compared: the second round finds busy.unloaded taken and uses
      // busy.unloaded.1.
      CHILD_CHECK(!ws_wso_exists("C:\\ws\\busy") && std::string(saved).find("busy.unloaded") !=
                                                        std::string::npos);
    }
    CHILD_CHECK(ws_wso_exists("C:\\ws\\busy.unloaded") && ws_wso_exists("C:\\ws\\busy.unloaded.1"));
    // Access denied and the rename aside failing too: both messages and the hint; the
    // removal's status.
    CHILD_CHECK(put_file("C:\\ws\\open", "o"));
    host().set_setting("file.fail.remove", "EACCES C:\\ws\\open");
    host().set_setting("file.fail.rename", "EACCES C:\\ws\\open");
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "open", WS_REMOVE_REMOVE, sizeof saved, saved),
                   TBS_ST_EACCES);
    // Neither step worked, so the object is still in place and no saved name is given.
    CHILD_CHECK(ws_wso_exists("C:\\ws\\open") && saved[0] == '\0');
    // Only the rename failing (action 1): its status, no hint.
    host().set_setting("file.fail.remove", "");
    // A different error from the one above, so the status returned can only be the rename's.
    host().set_setting("file.fail.rename", "EROFS C:\\ws\\open");
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "open", WS_REMOVE_RENAME, sizeof saved, saved),
                   tbs_errno2status(EROFS));
    // Cleared so that the link below is removed under normal conditions.
    host().set_setting("file.fail.rename", "");
    // A link to a directory outside the root goes as a link; its target stays whole.
    CHILD_CHECK(mkdirs("C:\\out") && put_file("C:\\out\\f", "x"));
    CHILD_CHECK_EQ(symlink((c + "/out").c_str(), (c + "/ws/link").c_str()), 0);
    CHILD_CHECK_EQ(ws_remove_wso("C:\\ws", "link", WS_REMOVE_REMOVE, sizeof saved, saved), 0);
    struct stat st{};
    // lstat looks at the link itself; stat would follow it and could not tell whether the link is
    // gone.
    CHILD_CHECK(lstat((c + "/ws/link").c_str(), &st) != 0);
    // A removal that walked through the link would have deleted this file.
    CHILD_CHECK_EQ(qltest::read_file(c + "/out/f"), std::string("x"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to remove \"C:\\ws\\busy\" because it is in use.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to remove \"C:\\ws\\open\": Permission denied.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to rename \"C:\\ws\\open\": Permission denied.\n"));
  EXPECT_THAT(r.err, HasSubstr("It's possible that a process has \"C:\\ws\\open\" open.\n"));
  // First and last match agree, so the hint is printed once: for the removal that was denied, not
  // for the plain rename that failed.
  EXPECT_EQ(r.err.find("It's possible"), r.err.rfind("It's possible"));
  // A directory kept because of one held entry is reported through saved, with no message naming
  // the directory itself.
  EXPECT_THAT(r.err, Not(HasSubstr("\"C:\\ws\\d\"")));
  EXPECT_THAT(event_log(), HasSubstr("Unhandled remove action."));
}

TEST_F(WsWso, CopiesReplacingTheDestination) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws") && put_file("C:\\ws\\src", "new text"));
    // Longer than the new text (24 characters against 8), so a copy that did not cut the old
    // contents would leave a tail.
    CHILD_CHECK(put_file("C:\\ws\\dst", "an older and longer text"));
    // The destination comes first, then the source.
    CHILD_CHECK_EQ(ws_copy_file("C:\\ws\\dst", "C:\\ws\\src"), 0);
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/dst"), std::string("new text"));
    CHILD_CHECK_EQ(ws_copy_file("C:\\ws\\fresh", "C:\\ws\\src"), 0);
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/fresh"),
                   std::string("new text"));
    CHILD_CHECK_EQ(ws_copy_file("C:\\ws\\x", "C:\\ws\\none"), tbs_errno2status(ENOENT));
    // A source that cannot be opened must not leave an empty destination behind.
    CHILD_CHECK(!ws_wso_exists("C:\\ws\\x"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to copy \"C:\\ws\\none\" to \"C:\\ws\\x\": " +
                               std::string(tbs_strerror(tbs_errno2status(ENOENT))) + ".\n"));
}

// A directory for an update: made under OVERWRITE and RENAME; an object of another type in
// its place removed (OVERWRITE) or renamed to the update's leaf (RENAME).
TEST_F(WsWso, DirectoryWhoseTypeChanged) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\ws"));
    view_ws_wso_upd_info_t upd{};
    upd.fstat.type = 2;
    // Not 0, so the check below shows that the call wrote the checksum, even for an action that
    // makes nothing.
    uint32_t sum = 7;
    upd.action = VIEW_WS_WSO_UPD_ACTION_NONE;
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\n", 1), 0);
    CHILD_CHECK(sum == 0 && !ws_wso_exists("C:\\ws\\n"));
    upd.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\n", 0), 0);
    CHILD_CHECK(ws_wso_exists("C:\\ws\\n"));
    CHILD_CHECK(put_file("C:\\ws\\n\\in", "i"));
    // The last argument matches the update's type 2, so the directory is left alone with what is
    // in it. In the next case it is 1, a file, which differs and is replaced.
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\n", 2), 0);  // same type: kept
    CHILD_CHECK(ws_wso_exists("C:\\ws\\n\\in"));
    // A file where the directory goes.
    CHILD_CHECK(put_file("C:\\ws\\f", "file"));
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\f", 1), 0);
    struct stat st{};
    CHILD_CHECK(unix_nt_stati64("C:\\ws\\f", &st) == 0 && S_ISDIR(st.st_mode));
    // RENAME keeps the old object under the update's leaf.
    upd.action = VIEW_WS_WSO_UPD_ACTION_RENAME;
    CHILD_CHECK(put_file("C:\\ws\\g", "old g"));
    // A leaf and not a path: the old object lands beside the new directory, in C:\ws.
    std::strcpy(upd.name, "g.old");
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\g", 1), 0);
    CHILD_CHECK(unix_nt_stati64("C:\\ws\\g", &st) == 0 && S_ISDIR(st.st_mode));
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/g.old"), std::string("old g"));
    // The leaf taken already: 1067, nothing moved; no leaf at all: 1001.
    CHILD_CHECK(put_file("C:\\ws\\h", "old h") && put_file("C:\\ws\\g2", "taken"));
    std::strcpy(upd.name, "g2");
    // The taken name is not overwritten and no numbered name is tried, unlike the ".renamed" and
    // ".unloaded" cases.
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\h", 1), TBS_ST_EEXIST);
    CHILD_CHECK_EQ(qltest::read_file(host().path() + "/drive_c/ws/h"), std::string("old h"));
    upd.name[0] = '\0';
    CHILD_CHECK_EQ(ws_add_wso_dir(&upd, &sum, "C:\\ws\\h", 1), TBS_ST_ERROR);
    // The parent C:\none does not exist and is not made; only the last level is created.
    CHILD_CHECK(ws_add_wso_dir(&upd, &sum, "C:\\none\\d", 0) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to rename \"C:\\ws\\h\" to \"C:\\ws\\g2\": " +
                               std::string(tbs_strerror(TBS_ST_EEXIST)) + ".\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to create directory \"C:\\none\\d\": "));
  EXPECT_THAT(event_log(), HasSubstr("null renamed wso leafname."));
}

TEST(WsWsoOrder, UnvisitedObjectsComeBeforeTheirDirectory) {
  // Arrays rather than literals, because the fields are pointers to non-const char.
  char a[] = "a", b[] = "b", empty[] = "", c[] = "c", ab[] = "a\\b";
  ws_unvisited_wso_t in_a{}, root_a{}, in_a2{}, deeper{};
  in_a.dir_pname = a;
  in_a.leaf = b;
  root_a.dir_pname = empty;
  root_a.leaf = a;
  in_a2.dir_pname = a;
  in_a2.leaf = c;
  deeper.dir_pname = ab;
  deeper.leaf = c;
  std::vector<ws_unvisited_wso_t *> list = {&root_a, &in_a, &deeper, &in_a2};
  // The elements are pointers, so the comparison function receives pointers to pointers.
  std::qsort(list.data(), list.size(), sizeof list[0], ws_sort_cmp_unvisited);
  // Both keys run downwards, directory first and leaf second: "a\b" before "a" before "", and
  // within "a" leaf c before b. The result is a\b\c, a\c, a\b, a, so a directory comes up for
  // removal only after its contents.
  EXPECT_EQ(list[0], &deeper);
  EXPECT_EQ(list[1], &in_a2);
  EXPECT_EQ(list[2], &in_a);
  EXPECT_EQ(list[3], &root_a);
}

TEST(WsWsoNames, Vocabularies) {
  EXPECT_STREQ(view_ws_name_state_to_str(0), "UNKNOWN");
  EXPECT_STREQ(view_ws_name_state_to_str(9), "CHECKEDOUT");
  // 9 is the last named state, so 10 and -1 test both sides of the range. Their text differs from
  // state 0, which is a real value called UNKNOWN.
  EXPECT_STREQ(view_ws_name_state_to_str(10), "REALLY_UNKNOWN");
  EXPECT_STREQ(view_ws_name_state_to_str(-1), "REALLY_UNKNOWN");
  EXPECT_STREQ(view_ws_wso_upd_action_to_str(3), "SET_MTIME");
  EXPECT_STREQ(view_ws_wso_upd_action_to_str(4), "UNKNOWN");
  // Names of set bits are joined by one space, lowest bit first, with none at the end.
  EXPECT_STREQ(view_ws_wso_upd_flags_to_str(0x1 | 0x20000), "NEED_CKSUM_CHK LOAD_SCOPE_CHANGED");
  EXPECT_STREQ(ws_modified_reasons_to_str(WS_MOD_MTIME | WS_MOD_CKSUM), "MTIME CKSUM");
  EXPECT_STREQ(ws_remove_wso_action_to_str(3), "<already removed>");
  EXPECT_STREQ(ws_remove_wso_action_to_str(9), "<?\?\?>");
  EXPECT_STREQ(ws_unvisited_state_to_str(1), "<OOS>");
  EXPECT_STREQ(ws_unvisited_state_to_str(3), "<?\?\?>");
}

}  // namespace
