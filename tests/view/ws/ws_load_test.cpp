// The load engine of snapshot workspaces: the update log's format and message capture, the
// placement of one file, the per-object decision, and against the stand-in view server the load
// session, full and partial updates, the pathname check and the unvisited objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ks/hash.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_load_obj.h"
#include "view/ws/ws_log.h"
#include "view/ws/ws_observer.h"
#include "view/ws/ws_unvisited.h"
#include "view/ws/ws_wso.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_host.h"
#include "ws_load_fixture.h"
#include "ws_lookup_priv.h"
#include "ws_view_seed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;
using viewtest::view_uuid;

using wsload::log_text;

// Tests the loading of snapshot workspaces at several depths: the log observer driven by hand, the
// placing of single files, the decision for one object, and whole updates through ws_load_scopes.
// WsLoadRoot tests need no view server, while WsLoadView tests seed view 1 and work on a local
// ws_handle_t filled by handle(). Results are read from the update log, the Recorder's events, the
// server model's state and call log, and the files on the drive. Log checks compare whole lines:
// newlines around both texts let a first line match too and keep a partial line from matching.
bool log_has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// "key" in its 24 columns and the values after it.
std::string log_key(const std::string &k, const std::string &values) {
  std::string out = k;
  // resize pads a short key and would cut one longer than 24 characters. "New:" gets 20 blanks
  // here and then the separating one.
  out.resize(24, ' ');
  return out + " " + values;
}

// Adds nothing to WsRoot; it gives the tests that need no view server a suite name of their own.
class WsLoadRoot : public wstest::WsRoot {};

// Calls the log observer's callbacks directly, in the order of an update, so that each kind of
// event can be given a record made for it.
TEST_F(WsLoadRoot, TheLogWritesHeaderEventsAndTrailerAndCapturesMessages) {
  const auto r = child([&] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    // Remembers who receives messages before the log takes over the capture, to compare after
    // ws_log_end.
    imsg_append_proc_t before[IMSG_KIND_COUNT];
    void *before_data = nullptr;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, before, &before_data);
    // WS_PREF_WSFILE_UPD_MOD without the NRENAME preference is what the header shows as both
    // UpdateHijackedFiles and RenameHijackedFiles being TRUE.
    ws_load_observer_t *log = ws_log_init_observer("C:\\ws\\u.updt", WS_PREF_WSFILE_UPD_MOD, nullptr);
    CHILD_CHECK(log != nullptr);
    CHILD_CHECK_EQ(ws_log_start(log, &w, "me@host", "42", 0, 1), 0);
    // The blank makes the log put the pathname in quotes; a name without one is written bare, as
    // v\gone below.
    char scope[] = "\\v\\a b";
    char *scopes[] = {scope};
    CHILD_CHECK_EQ(ws_log_add_scopes(log, scopes, 1), 0);
    int cancel = -1;
    // One object that fails after two warnings.
    view_ws_wso_upd_info_t failed{};
    failed.status = TBS_ST_ERROR;
    CHILD_CHECK_EQ(log->load_obj_begin(log, "v\\x", &cancel), 0);
    imsg_print_shared(IMSG_KIND_WARNING, "view/ws", "first\n", -1);
    imsg_print_shared(IMSG_KIND_WARNING, "view/ws", "second\n", -1);
    // Messages that came since the begin belong to this object. As it ends with a failing status,
    // they go on one Error line, joined as first|second.
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\x", &failed, &cancel), 0);
    // A warning between objects.
    imsg_print_shared(IMSG_KIND_WARNING, "view/ws", "between\n", -1);
    // A new file whose name holds a blank; its bytes count.
    view_ws_wso_upd_info_t made{};
    made.fstat.type = 1;
    made.fstat.size = 10;
    made.action = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
    made.name_state = VIEW_WS_NAME_STATE_EMPTY;
    CHILD_CHECK_EQ(log->load_obj_begin(log, "v\\a b", &cancel), 0);
    CHILD_CHECK_EQ(log->load_obj_adding_wso(log, "v\\a b", &made, &cancel), 0);
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\a b", &made, &cancel), 0);
    // A directory made: no line, no bytes.
    view_ws_wso_upd_info_t dir = made;
    // The total in the trailer stays 10: neither the 4096 bytes of this directory nor the sizes of
    // the two hijacked records below, which come without load_obj_adding_wso, are added to it.
    dir.fstat.type = 2;
    dir.fstat.size = 4096;
    CHILD_CHECK_EQ(log->load_obj_adding_wso(log, "v\\d", &dir, &cancel), 0);
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\d", &dir, &cancel), 0);
    // A hijacked file moved aside.
    view_ws_wso_upd_info_t hij = made;
    hij.flags = VIEW_WS_WSO_UPD_MODIFIED_WSO;
    // One record makes two lines: HijackedRenamed with the name in hij.name, and Updated with the
    // word HIJACKED.
    hij.action = VIEW_WS_WSO_UPD_ACTION_RENAME;
    hij.name_state = VIEW_WS_NAME_STATE_OLD_VERSION;
    std::strcpy(hij.name, "h.keep");
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\h", &hij, &cancel), 0);
    // A hijacked file kept.
    view_ws_wso_upd_info_t kept = hij;
    kept.action = VIEW_WS_WSO_UPD_ACTION_NONE;
    // Copied from the renamed record, so h.keep is still in name; the action NONE alone decides
    // that the log says HijackedPreserved and gives no new name.
    kept.flags |= VIEW_WS_WSO_UPD_NOCHECKOUT_MOD_WSO;
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\k", &kept, &cancel), 0);
    // Unloads.
    char d[] = "v", gone[] = "gone", moved[] = "moved", lost[] = "lost",
         saved[] = "C:\\ws\\v\\moved.unloaded";
    ws_unvisited_wso_t del{};
    del.dir_pname = d;
    del.leaf = gone;
    del.disposition = WS_UNVISITED_UNLOAD;
    // Unloading with WS_REMOVE_REMOVE is logged as UnloadDeleted with directory and leaf joined,
    // here v\gone.
    del.remove_action = WS_REMOVE_REMOVE;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &del, &cancel), 0);
    ws_unvisited_wso_t ren = del;
    ren.leaf = moved;
    ren.remove_action = WS_REMOVE_RENAME;
    // A full pathname goes in, but the log shows only its last part, moved.unloaded.
    ren.saved_pname = saved;
    ren.fstat.type = 1;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &ren, &cancel), 0);
    ws_unvisited_wso_t keep = del;
    keep.leaf = lost;
    // The remove action copied from del still says remove. The disposition wins, and the line is
    // UnloadUnavailable.
    keep.disposition = WS_UNVISITED_KEEP;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &keep, &cancel), 0);
    // The 1 ends the log as cancelled, which is the CancelledByUser line in the trailer.
    CHILD_CHECK_EQ(ws_log_end(log, 1), 0);
    imsg_append_proc_t after[IMSG_KIND_COUNT];
    void *after_data = nullptr;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, after, &after_data);
    // After the end, messages must go where they went before the log started, both the procedures
    // and their data.
    CHILD_CHECK(std::memcmp(before, after, sizeof before) == 0 && before_data == after_data);

    const std::string t = log_text("C:\\ws\\u.updt");
    // rfind with position 0 tests for a prefix, so the header has to be the very start of the
    // file.
    CHILD_CHECK(t.rfind("# Quillon snapshot view update log\n# Update session parameters:\n# \n", 0) == 0);
    // Most expected lines have their key at the left edge. The second HijackedRenamed line is set
    // to the right instead: 8 blanks and the 16 characters of the key fill the same 24 columns.
    for (const std::string &line :
         {log_key("FormatVersion:", "4"), log_key("SnapshotView:", "C:\\ws"),
          log_key("UserID:", "me@host"), log_key("ProcessID:", "42"), log_key("ConfigSpecSet:", "FALSE"),
          log_key("PreviewOnly:", "FALSE"), log_key("PreserveVOBTimes:", "TRUE"),
          log_key("UpdateHijackedFiles:", "TRUE"), log_key("RenameHijackedFiles:", "TRUE"),
          std::string("# Actions taken to update the view:"),
          log_key("UpdatePname:", "\"\\v\\a b\""), log_key("New:", "\"v\\a b\"  "),
          log_key("HijackedRenamed:", "v\\h   h.keep "), log_key("Updated:", "v\\h   HIJACKED "),
          log_key("HijackedPreserved:", "v\\k   NOCHECKOUT  "), log_key("UnloadDeleted:", "v\\gone"),
          log_key("UnloadRenamed:", "v\\moved moved.unloaded"),
          std::string(24 - 16, ' ') + "HijackedRenamed: v\\moved  \"\" moved.unloaded",
          log_key("UnloadUnavailable:", "v\\lost"), log_key("BytesCopied:", "10"),
          log_key("CancelledByUser:", "TRUE"), std::string("# Update session status:")})
      CHILD_CHECK(log_has_line(t, line));
    const size_t err = t.find(log_key("Error:", "v\\x \""));
    CHILD_CHECK(err != std::string::npos);
    // Cut at the newline, so that finding both messages in it proves that they share one line.
    const std::string err_line = t.substr(err, t.find('\n', err) - err);
    CHILD_CHECK(err_line.find("first|") != std::string::npos);
    CHILD_CHECK(err_line.find("second\"") != std::string::npos);
    // The captured warning is written before the line of the next object. A missing NonfileError
    // line fails here too, since npos is not less than any position.
    CHILD_CHECK(t.find(log_key("NonfileError:", "\"")) < t.find(log_key("New:", "")));
    CHILD_CHECK(t.find("between") != std::string::npos);
    CHILD_CHECK(t.find(log_key("StartTime:", "")) != std::string::npos);
    CHILD_CHECK(t.find(log_key("EndTime:", "")) != std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The captured messages still reached the output.
  EXPECT_THAT(r.err, HasSubstr("between"));
}

// Under WS_PREF_APPEND_LOG a missing file gives no observer, while an existing one keeps its text
// and gets a short heading in place of the session parameters.
TEST_F(WsLoadRoot, AppendingNeedsTheFileAndWritesOnlyItsHeader) {
  const auto r = child([&] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    CHILD_CHECK(ws_log_init_observer("C:\\ws\\none.updt", WS_PREF_APPEND_LOG, nullptr) == nullptr);
    CHILD_CHECK(wstest::put_file("C:\\ws\\old.updt", "before\n"));
    ws_load_observer_t *log = ws_log_init_observer("C:\\ws\\old.updt", WS_PREF_APPEND_LOG, nullptr);
    CHILD_CHECK(log != nullptr);
    CHILD_CHECK_EQ(ws_log_start(log, &w, "u@h", "1", 0, 0), 0);
    CHILD_CHECK_EQ(ws_log_add_comment(log, "x"), 0);
    CHILD_CHECK_EQ(ws_log_end(log, 0), 0);
    // The whole file is compared: no start time, no end time and no status line may surround the
    // comment.
    CHILD_CHECK_EQ(log_text("C:\\ws\\old.updt"), std::string("before\n# \n# Post-update operations:\n# \n# x\n"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\"C:\\ws\\none.updt\" does not exist for appending."));
}

// The buffer is both input and output. It holds the directory on entry and the full pathname on
// return; an empty one gives a bare file name.
TEST_F(WsLoadRoot, TheDefaultLogNameIsTheTimeTokenWithItsExtension) {
  const auto r = child([&] {
    char buf[256] = "";
    CHILD_CHECK_EQ(ws_log_make_def_pname("", sizeof buf, buf), 0);
    const std::string plain = buf;
    // More than five characters means that something stands before the extension .updt.
    CHILD_CHECK(plain.size() > 5 && plain.compare(plain.size() - 5, 5, ".updt") == 0);
    CHILD_CHECK(plain.find('\\') == std::string::npos && plain.find(':') == std::string::npos);
    std::strcpy(buf, "C:\\logs");
    CHILD_CHECK_EQ(ws_log_make_def_pname("upd_", sizeof buf, buf), 0);
    CHILD_CHECK(std::string(buf).rfind("C:\\logs\\upd_", 0) == 0);
    // "dir", a backslash and ".updt" already take 9 characters, so 8 bytes are too few whatever
    // the time token is. The refusal must leave the directory in the buffer untouched.
    char tiny[8] = "dir";
    CHILD_CHECK_EQ(ws_log_make_def_pname(nullptr, sizeof tiny, tiny), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(std::string(tiny), std::string("dir"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each case places C:\src under another starting condition. C:\victim is the target of the planted
// links and must still hold its text after all of them.
TEST_F(WsLoadRoot, PlacingAFileNeverWritesThroughALinkAndLeavesNoTemporary) {
  struct Case {
    const char *name;
    int32_t action;
    uint64_t size;  // the record's; the source holds 5 bytes
    bool link_at_name;
    tbs_status_t status;
    const char *content;  // at the name afterwards, nullptr: absent
    const char *kept;     // the name the old file went to
    bool link_at_tmp;     // the temporary's first name is taken by a link
  };
  const Case cases[] = {
      {"fresh", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 5, false, 0, "hello", nullptr, false},
      {"link", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 5, true, 0, "hello", nullptr, false},
      {"short", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 9, false, TBS_ST_ERROR, nullptr, nullptr,
       false},
      {"aside", VIEW_WS_WSO_UPD_ACTION_RENAME, 5, false, 0, "hello", "aside.keep", false},
      {"taken", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 5, false, 0, "hello", nullptr, true},
  };
  const auto r = child([&] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    CHILD_CHECK(wstest::put_file("C:\\src", "hello"));
    CHILD_CHECK(wstest::put_file("C:\\victim", "secret"));
    // The links are made in the real directory behind drive C:, because symlink takes a path of
    // the real file system.
    const std::string c_drive = host().path() + "/drive_c";
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    for (const Case &c : cases) {
      const std::string at = std::string("C:\\ws\\v\\") + c.name;
      // Writing through this link would change C:\victim. The content check below passes either
      // way, so only the check of the victim after the loop tells the two apart.
      if (c.link_at_name) {
        CHILD_CHECK_EQ(symlink((c_drive + "/victim").c_str(),
                               (c_drive + "/ws/v/" + c.name).c_str()), 0);
      } else if (c.kept != nullptr) {
        CHILD_CHECK(wstest::put_file(at, "old"));
      }
      if (c.link_at_tmp)
        CHILD_CHECK_EQ(symlink((c_drive + "/victim").c_str(),
                               (c_drive + "/ws/v/" + c.name + ".loading").c_str()), 0);
      view_ws_wso_upd_info_t u{};
      u.action = c.action;
      u.fstat.type = 1;
      u.fstat.size = c.size;
      // A fixed time that the placed file must carry, checked below, in place of the moment of the
      // copy.
      u.fstat.mtime.tv_sec = 1000000;
      u.flags = VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD;
      // For a rename the record also names where the file in the way goes: "old" must be found at
      // aside.keep and the new bytes at aside.
      if (c.kept != nullptr) std::strcpy(u.name, c.kept);
      uint32_t sum = 0;
      // Starts at -1, so that both the 1 of a success and the 0 of a failure must have been
      // written by the call.
      int valid = -1;
      CHILD_CHECK_EQ(ws_add_wso_file(&w, at.c_str(), &u, "C:\\src", nullptr, &sum, &valid, nullptr),
                     c.status);
      // In the case "short" the record says 9 bytes and the source holds 5. The call fails and
      // nothing may appear at the name.
      CHILD_CHECK_EQ(log_text(at), std::string(c.content != nullptr ? c.content : "<missing>"));
      CHILD_CHECK_EQ(valid, c.status == 0 ? 1 : 0);
      if (c.kept != nullptr)
        CHILD_CHECK_EQ(log_text(std::string("C:\\ws\\v\\") + c.kept), std::string("old"));
      if (c.status == 0) {
        struct stat st {};
        CHILD_CHECK_EQ(unix_nt_stati64(at.c_str(), &st), 0);
        CHILD_CHECK_EQ(long(st.st_mtime), 1000000L);
        // The placed file has no write permission for owner, group or others.
        CHILD_CHECK((st.st_mode & 0222) == 0);
        // The checksum given is the placed file's own.
        uint32_t own = 0;
        CHILD_CHECK_EQ(ws_compute_abs_wso_cksum(at.c_str(), &own), 0);
        CHILD_CHECK_EQ(sum, own);
      }
    }
    CHILD_CHECK_EQ(log_text("C:\\victim"), std::string("secret"));
    // Only the link planted for "taken" may still have .loading in its name; for that case the
    // temporary had to choose another one.
    for (const auto &e : std::filesystem::directory_iterator(c_drive + "/ws/v"))
      CHILD_CHECK(e.path().string().find(".loading") == std::string::npos ||
                  e.path().filename() == "taken.loading");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

using wsseed::fh;
using wsseed::vst;

using wsload::Recorder;
using wsload::WsLoadView;

// Runs the same update for real and as a preview. Both must write the same account of the work,
// but only the real one may touch the files and the view.
TEST_F(WsLoadView, AFullUpdateLoadsTheRulesLogsAndUnloadsWhatFellOut) {
  struct Case {
    uint32_t prefs;
    bool preview;
  };
  const Case cases[] = {{0, false}, {WS_PREF_WSFILE_EVAL_ONLY, true}};
  for (const Case &c : cases) {
    const std::string root = c.preview ? "C:\\ws1" : "C:\\ws0";
    const auto r = with_views(seed, [&](Servers &s) {
      CHILD_CHECK(wstest::mkdirs(root + "\\v"));
      // The seed holds a load record for "old" although the VOB lacks it, so with its file on disk
      // the update has something to unload.
      CHILD_CHECK(wstest::put_file(root + "\\v\\old", "old"));
      ws_handle_t w;
      handle(&w);
      std::strcpy(w.root_pname, root.c_str());
      w.prefs = c.prefs;
      CHILD_CHECK_EQ(ws_set_load_logfile(&w, (root + "\\first.updt").c_str()), 0);
      // Null pathnames and a count of 0 ask for a full update from the view's own load rules.
      CHILD_CHECK_EQ(ws_load_scopes(&w, nullptr, 0), 0);
      // The caller's handle kept no session, and the log name served this update only.
      CHILD_CHECK(w.log_pname[0] == '\0' && w.visited == nullptr && w.bhandle.word1 == 0);
      const std::string t = log_text(root + "\\first.updt");
      CHILD_CHECK(log_has_line(t, log_key("PreviewOnly:", c.preview ? "TRUE" : "FALSE")));
      CHILD_CHECK(log_has_line(t, log_key("New:", "v\\a.c  ")));
      CHILD_CHECK(log_has_line(t, log_key("New:", "v\\lib\\c.h  ")));
      CHILD_CHECK(log_has_line(t, log_key("UnloadDeleted:", "v\\old")));
      // a.c and c.h have 3 bytes each in the seed. x.c has nothing to do and adds none, so the
      // total is 6, in a preview as well.
      CHILD_CHECK(log_has_line(t, log_key("BytesCopied:", "6")));
      // Only a partial update lists pathnames in its log.
      CHILD_CHECK(t.find("UpdatePname:") == std::string::npos);
      // Directories are made and old files removed only by the real run, so lib and old show
      // opposite results in the two cases.
      CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\lib").c_str(), 0) == 0, !c.preview);
      CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\old").c_str(), 0) == 0, c.preview);
      testbed::View &v = view(s);
      CHILD_CHECK_EQ(v.snap.find("v", "old") != nullptr, c.preview);
      // A preview leaves the view's load state as it was.
      CHILD_CHECK_EQ(v.snap.state, c.preview ? VIEW_FRZ_STATE_NO_LOAD_RULES
                                             : VIEW_FRZ_STATE_LOADED);
      CHILD_CHECK(v.snap.log.size() > 1 && v.snap.log[1] == "begin 2");
      CHILD_CHECK(v.build.session_flags == std::vector<uint32_t>{6});
      // Every session begun has to be closed again by the time ws_load_scopes returns, for
      // otherwise the view would keep it open.
      CHILD_CHECK(v.build.open_sessions.empty());
      // One load request per object (the root, a.c, lib, c.h, x.c) and nothing more per file.
      CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_LOAD_ONE_OBJECT) +
                         s.a.count(VIEW_PROC_WS_LOAD_ONE_OBJECT_V9PLUS),
                     size_t(5));
      CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_UPD_WSO_ATTRS), size_t(0));
      // The next update writes no log.
      CHILD_CHECK_EQ(unix_nt_unlink((root + "\\first.updt").c_str()), 0);
      // Added to the preferences of the case, so the second update on this handle is again a real
      // one or a preview.
      w.prefs = c.prefs | WS_PREF_WSFILE_NVER_UPD | WS_PREF_SESS_FORCE_LOAD |
                WS_PREF_AUTOMATIC_RESUME_UPDATE;
      CHILD_CHECK_EQ(ws_load_scopes(&w, nullptr, 0), 0);
      CHILD_CHECK(unix_nt_access((root + "\\first.updt").c_str(), 0) != 0);
      CHILD_CHECK(v.build.session_flags == (std::vector<uint32_t>{6, 4}));
      CHILD_CHECK(std::find(v.snap.log.begin(), v.snap.log.end(), "begin 19") != v.snap.log.end());
      // The handle is a local variable, so only its connection is given back here.
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.prefs << r.err;
  }
}

// The update covers one directory and is stopped from inside by the observer, which shows what is
// still reported after a cancel.
TEST_F(WsLoadView, APartialUpdateLogsItsPathnamesAndACancelStopsIt) {
  const auto r = with_views(seed, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w;
    handle(&w);
    Recorder rec;
    // The recorder notes the begin of c.h and cancels in the same call. Of the objects begun, the
    // expected list ends only v\lib, with status 1001, and then has the session event.
    rec.cancel_at = "v\\lib\\c.h";
    ws_set_load_observer(&w, &rec.o);
    CHILD_CHECK_EQ(ws_set_load_logfile(&w, "C:\\ws\\part.updt"), 0);
    char lib[] = "\\v\\lib";
    char *pnames[] = {lib};
    CHILD_CHECK_EQ(ws_load_scopes(&w, pnames, 1), TBS_ST_ERROR);
    const std::string t = log_text("C:\\ws\\part.updt");
    // Logged just as it was given, with the leading backslash, which the object names in the
    // events do not have.
    CHILD_CHECK(log_has_line(t, log_key("UpdatePname:", "\\v\\lib")));
    CHILD_CHECK(log_has_line(t, log_key("CancelledByUser:", "TRUE")));
    // The object that cancelled still ends; nothing after it is loaded or unloaded.
    CHILD_CHECK(rec.seen == (std::vector<std::string>{"begin v\\lib", "begin v\\lib\\c.h",
                                                      "end v\\lib 1001",
                                                      "session C:\\ws\\part.updt 0"}));
    testbed::View &v = view(s);
    CHILD_CHECK(v.snap.log.size() > 1 && v.snap.log[1] == "begin 0");
    // "old" is not below \v\lib and the update was cut short, so its load record has to stay.
    CHILD_CHECK(v.snap.find("v", "old") != nullptr);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each wrong pathname must fail with a message of its own, and a pathname equal to a load rule
// must pass.
TEST_F(WsLoadView, PathnamesAreCheckedBeforeTheyAreLoaded) {
  struct Case {
    const char *pname;
    const char *message;
  };
  const Case cases[] = {
      {"\\", "Pathname \"\\\" is not a full VOB pathname: it does not begin with a \"\\\"."},
      {"abc", "Pathname \"abc\" is not a full VOB pathname: it does not begin with a \"\\\"."},
      {"\\v\\x.c", "No config spec load rule for \"\\v\\x.c\"."},
  };
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        // The only load rule below is \v\lib. With the load records gone as well, nothing but that
        // rule can vouch for \v\x.c.
        view(s).snap.loaded.clear();  // nothing is loaded yet
      },
      [&](Servers &) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w;
    handle(&w);
    char rule[] = "\\v\\lib";
    char *rules[] = {rule};
    for (const Case &c : cases) {
      // The function takes char pointers that are not const, so the literal is copied into a
      // string first.
      std::string p = c.pname;
      char *pnames[] = {p.data()};
      CHILD_CHECK_EQ(ws_check_scope_pnames(rules, pnames, &w, 1, 1), TBS_ST_ERROR);
    }
    CHILD_CHECK_EQ(ws_check_scope_pnames(rules, rules, &w, 1, 1), 0);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The messages are read after the body has ended, since its error output is known only then.
  for (const Case &c : cases) EXPECT_THAT(r.err, HasSubstr(c.message));
}

// An update that stops after its session began, on a handle without an observer: the session
// is ended on the way out, through the default observer.
TEST_F(WsLoadView, AnUpdateRefusedAfterItsSessionBeganEndsIt) {
  const auto r = with_views(seed, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w;
    handle(&w);
    char outside[] = "\\w\\f2";
    char *pnames[] = {outside};
    CHILD_CHECK_EQ(ws_load_scopes(&w, pnames, 1), TBS_ST_ERROR);
    // The status would be the same if the session had been left open, so the server's own flag is
    // asked.
    CHILD_CHECK(!view(s).snap.in_session);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"\\w\\f2\""));
}

// A view whose state is already UPDATING refuses a second update. The failed begin must leave no
// session open on the server.
TEST_F(WsLoadView, ABusyViewRefusesTheSession) {
  const auto r = with_views(seed, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    view(s).snap.state = VIEW_FRZ_STATE_UPDATING;
    ws_handle_t w;
    handle(&w);
    CHILD_CHECK_EQ(ws_load_scopes(&w, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK(view(s).build.open_sessions.empty());
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to begin snapshot view update session."));
}

// Gives ws_finish_wso_upd_eval hand-made records of a hijacked file under various preferences and
// checks the action and the new name it puts into them.
TEST_F(WsLoadView, TheDecisionOfOneObject) {
  struct Case {
    const char *leaf;
    uint32_t prefs, flags;
    int32_t state;
    bool file;
    int32_t action;
    const char *rename;
  };
  constexpr uint32_t kMod = VIEW_WS_WSO_UPD_MODIFIED_WSO;
  constexpr uint32_t kUpd = WS_PREF_WSFILE_UPD_MOD;
  constexpr int32_t kOld = VIEW_WS_NAME_STATE_OLD_VERSION;
  // h1 and h2 differ only in the NRENAME preference, which turns a rename to h2.keep into an
  // overwrite. h4 lacks the UPD_MOD preference and is left alone. h5 has that preference too, but
  // a checked-out file is kept regardless.
  const Case cases[] = {
      {"h1", kUpd | WS_PREF_WSFILE_NRENAME_MOD, kMod, kOld, true, VIEW_WS_WSO_UPD_ACTION_OVERWRITE, ""},
      {"h2", kUpd, kMod, kOld, true, VIEW_WS_WSO_UPD_ACTION_RENAME, "h2.keep"},
      {"h3", kUpd, kMod, kOld, true, VIEW_WS_WSO_UPD_ACTION_RENAME, "h3.keep.1"},
      {"h4", 0, kMod, kOld, true, VIEW_WS_WSO_UPD_ACTION_NONE, ""},
      {"h5", kUpd, kMod | VIEW_WS_WSO_UPD_CHECKEDOUT, VIEW_WS_NAME_STATE_CHECKEDOUT, true,
       VIEW_WS_WSO_UPD_ACTION_NONE, ""},
      // Keeping a hijacked file needs the server to forget it: that fails here.
      {"h6", 0, kMod | VIEW_WS_WSO_UPD_INVAL_IF_KEEP_MOD_WSO, kOld, true,
       VIEW_WS_WSO_UPD_ACTION_RENAME, "h6.keep"},
      // In a preview nothing is asked and no name is chosen.
      {"h7", kUpd | WS_PREF_WSFILE_EVAL_ONLY, kMod, kOld, true, VIEW_WS_WSO_UPD_ACTION_RENAME, ""},
  };
  const auto r = with_views(seed, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    // Takes the first choice of name for h3, so the decision has to go on to h3.keep.1.
    CHILD_CHECK(wstest::put_file("C:\\ws\\v\\h3.keep", "taken"));
    ws_handle_t w;
    handle(&w);
    for (const Case &c : cases) {
      const std::string rel = std::string("v\\") + c.leaf;
      if (c.file) CHILD_CHECK(wstest::put_file("C:\\ws\\" + rel, "mine"));
      w.prefs = c.prefs;
      view_ws_wso_upd_info_t u{};
      u.flags = c.flags;
      u.name_state = c.state;
      u.fstat.type = 1;
      view_ws_wso_info_t info{};
      // The status is 0 for h6 as well: that the file could not be kept changes the decision to a
      // rename and does not fail the call.
      CHILD_CHECK_EQ(ws_finish_wso_upd_eval(&w, c.file ? &info : nullptr, &u, rel.c_str()), 0);
      CHILD_CHECK_EQ(u.action, c.action);
      CHILD_CHECK_EQ(std::string(u.name), std::string(c.rename));
    }
    // An unchanged file whose time moved is not reloaded: under hijack mode 1 its time is
    // recorded so that it stops looking hijacked.
    w.prefs = 0;
    w.hijacked_mode = 1;
    CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "same"));
    view_ws_wso_upd_info_t u{};
    u.flags = VIEW_WS_WSO_UPD_NEED_CKSUM_CHK;
    u.name_state = VIEW_WS_NAME_STATE_SAME_VERSION;
    u.cksum = 77;
    // The checksum in the record equals the one on disk, 77, so the content is the same and only
    // the time 4242 is new.
    view_ws_wso_info_t info{};
    info.cksum = 77;
    info.fstat.mtime.tv_sec = 4242;
    CHILD_CHECK_EQ(ws_finish_wso_upd_eval(&w, &info, &u, "v\\a.c"), 0);
    CHILD_CHECK_EQ(u.action, VIEW_WS_WSO_UPD_ACTION_NONE);
    // The new time must reach the server's record of a.c, not only the local one.
    CHILD_CHECK_EQ(view(s).snap.find("v", "a.c")->mtime, int64_t(4242));
    // A differing checksum makes it hijacked.
    u.cksum = 78;
    // u is used again with 78 against 77 on disk. The same file now counts as modified, and its
    // name state changes from SAME_VERSION to VER_MODIFIED.
    CHILD_CHECK_EQ(ws_finish_wso_upd_eval(&w, &info, &u, "v\\a.c"), 0);
    CHILD_CHECK(u.flags & VIEW_WS_WSO_UPD_MODIFIED_WSO);
    CHILD_CHECK_EQ(u.name_state, VIEW_WS_NAME_STATE_VER_MODIFIED);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Keeping hijacked file \"v\\h6\" could result in losing"));
}

// Asked for, the decision of each object is dumped as trace lines: the previous version only
// when it differs from the current one, the decision before only when it changed.
TEST_F(WsLoadView, TheDecisionIsDumpedWhenAskedFor) {
  // The texts in shown must all appear in the output and those in hidden must not.
  struct Case {
    const char *what;
    uint32_t prefs, flags;
    bool file, same_version;
    std::vector<std::string> shown, hidden;
  };
  constexpr uint32_t kDump = WS_PREF_DUMP_INFO;
  // Trace lines follow the time and the program's name.
  const Case cases[] = {
      {"a hijacked file renamed", kDump | WS_PREF_WSFILE_UPD_MOD, VIEW_WS_WSO_UPD_MODIFIED_WSO,
       true, false,
       {"): ========== \"v\\a.c\"\n", "): wso size=4 mtime=77 cksum=0x0\n", "): prev: \"",
        "): cur: \"", "): IN:  action=NONE flags=0x4=MODIFIED_WSO state=OLD_VERSION\n",
        "): OUT: action=RENAME flags=0x4=MODIFIED_WSO state=OLD_VERSION\n",
        "): upd_info: size=9 use-mtime=88\n"},
       {}},
      {"an unchanged decision", kDump, 0, true, true,
       {"): ========== \"v\\a.c\"\n", "): wso size=", "): cur: \"",
        "): OUT: action=NONE flags=0x0= state=SAME_VERSION\n", "): upd_info: size="},
       {"prev: \"", "IN:  action="}},
      {"no file", kDump, 0, false, true,
       {"): ========== \"v\\a.c\"\n", "): OUT: action="}, {"wso size="}},
      {"not asked", WS_PREF_WSFILE_UPD_MOD, VIEW_WS_WSO_UPD_MODIFIED_WSO, true, false, {},
       {"==========", "OUT: action=", "upd_info:"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_views(seed, [&](Servers &) {
      CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
      CHILD_CHECK(wstest::put_file("C:\\ws\\v\\a.c", "mine"));
      ws_handle_t w;
      handle(&w);
      w.prefs = c.prefs;
      view_ws_wso_upd_info_t u{};
      u.flags = c.flags;
      u.name_state =
          c.same_version ? VIEW_WS_NAME_STATE_SAME_VERSION : VIEW_WS_NAME_STATE_OLD_VERSION;
      u.fstat.type = 1;
      u.fstat.size = 9;
      u.fstat.mtime.tv_sec = 88;
      // id3 and id5 hold the two versions that are compared. Equal uuids, 5 and 5, suppress the
      // prev line; 4 against 5 makes it appear.
      u.id3 = view_uuid(c.same_version ? 5 : 4);
      u.id5 = view_uuid(5);
      view_ws_wso_info_t info{};
      // Sizes 4 and 9 and times 77 and 88 are all different, so a trace line that took its numbers
      // from the wrong record would not match.
      info.fstat.size = 4;
      info.fstat.mtime.tv_sec = 77;
      CHILD_CHECK_EQ(ws_finish_wso_upd_eval(&w, c.file ? &info : nullptr, &u, "v\\a.c"), 0);
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Both streams are joined, so the test does not depend on which of them the trace lines use.
    const std::string all = r.out + r.err;
    for (const std::string &line : c.shown) EXPECT_THAT(all, HasSubstr(line));
    for (const std::string &line : c.hidden) EXPECT_THAT(all, Not(HasSubstr(line)));
  }
}

// Needs no server: the flags are worked out from the handle's preferences and two arguments.
TEST_F(WsLoadView, RequestFlagsFollowThePreferences) {
  struct Case {
    uint32_t prefs;
    int absent, automatic;
    uint32_t flags;
  };
  // 0x2 is in every row. UPD_MOD alone adds 0x40, but together with NRENAME_MOD it gives 0x80 in
  // its place. An absent object adds 0x200 when there are no preferences, yet not in the two rows
  // with absent set and CLTXT preferences.
  const Case cases[] = {
      {0, 0, 0, 0x2},
      {0, 1, 0, 0x202},
      {WS_PREF_WSFILE_NVER_UPD | WS_PREF_WSFILE_EVAL_ONLY, 0, 0, 0x32},
      {WS_PREF_WSFILE_UPD_MOD, 0, 0, 0x42},
      {WS_PREF_WSFILE_UPD_MOD | WS_PREF_WSFILE_NRENAME_MOD, 0, 0, 0x82},
      {WS_PREF_CLTXT_PNAME_ONLY | WS_PREF_CLTXT_WANTED, 1, 0, 0x802},
      {WS_PREF_CLTXT_ONLY_IF_CHANGED, 1, 1, 0x5002},
      {WS_PREF_AUTOCOMMIT_RULE_ONLY_CHANGES | WS_PREF_CLTXT_WANTED, 0, 0, 0x602},
  };
  for (const Case &c : cases) {
    ws_handle_t w{};
    w.prefs = c.prefs;
    EXPECT_EQ(ws_load_request_flags(&w, c.absent, c.automatic), c.flags) << c.prefs;
  }
}

// Calls ws_handle_unvisited_wsos without a walk before it. The table of visited directories is
// filled by hand, and what is left of the load records shows how each object was treated.
TEST_F(WsLoadView, UnvisitedObjectsAreUnloadedKeptOrMovedAside) {
  struct Case {
    uint32_t prefs;
    std::vector<std::string> seen;
    bool co_saved, hij_saved, hij_left, bad_left;
  };
  // The two numbers of an event are the disposition and the remove action. With NRENAME_MOD the
  // hijacked file goes from 1 1 to 1 2 and is not saved, while the checked-out file is saved even
  // then. In a preview the events are reported but the files stay.
  const Case cases[] = {
      {0,
       {"unvisited v\\bad\\f 2 0", "unvisited v\\missing 1 2", "unvisited v\\keepdir 1 0",
        "unvisited v\\hij 1 1", "unvisited v\\co 1 1"},
       true, true, false, true},
      {WS_PREF_WSFILE_NRENAME_MOD,
       {"unvisited v\\bad\\f 2 0", "unvisited v\\missing 1 2", "unvisited v\\keepdir 1 0",
        "unvisited v\\hij 1 2", "unvisited v\\co 1 1"},
       true, false, false, true},
      {WS_PREF_WSFILE_EVAL_ONLY,
       {"unvisited v\\bad\\f 2 0", "unvisited v\\missing 1 3", "unvisited v\\keepdir 1 0",
        "unvisited v\\hij 1 1", "unvisited v\\co 1 1"},
       false, false, true, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    // The drive outlives the body, so each case gets a root of its own and finds no files of an
    // earlier one.
    const std::string root = "C:\\u" + std::to_string(n++);
    const auto r = with_views(
        [](Servers &s) {
          seed(s);
          view(s).snap.loaded.clear();
          loaded(s, "v\\bad", "f", 1, 0, 0);
          loaded(s, "v", "missing", 1, 0, 0);
          loaded(s, "v", "keepdir", 2, 0, 0);
          // loaded() returns a reference into a vector that the next call may move. h is therefore
          // finished before the entry for co is added.
          testbed::ViewLoaded &h = loaded(s, "v", "hij", 1, 0, 0);
          h.modified.modified = 1;
          h.modified.flags = 0x4;
          testbed::ViewLoaded &co = loaded(s, "v", "co", 1, 0, 0);
          co.modified.modified = 1;
          co.modified.flags = 0x1;
        },
        [&](Servers &s) {
          CHILD_CHECK(wstest::mkdirs(root + "\\v\\bad") && wstest::mkdirs(root + "\\v\\keepdir\\sub"));
          // "missing" gets no file on purpose: its load record has to be handled although there is
          // nothing on disk to remove.
          for (const std::string &f : {root + "\\v\\bad\\f", root + "\\v\\hij", root + "\\v\\co"})
            CHILD_CHECK(wstest::put_file(f, "x"));
          ws_handle_t w;
          handle(&w);
          std::strcpy(w.root_pname, root.c_str());
          w.prefs = c.prefs;
          Recorder rec;
          ws_set_load_observer(&w, &rec.o);
          // v counts as walked successfully and v\bad as failed. An unvisited object below a
          // failed directory is not known to be gone, so v\bad\f is kept.
          CHILD_CHECK_EQ(ws_visited_enter(&w, "v", WS_VISITED_PASS), 0);
          CHILD_CHECK_EQ(ws_visited_enter(&w, "v\\bad", WS_VISITED_FAIL), 0);
          char v[] = "\\v", sub[] = "\\v\\keepdir\\sub";
          // The second scope lies inside keepdir, so the unvisited keepdir must not be removed
          // together with it.
          char *scopes[] = {v, sub};
          CHILD_CHECK_EQ(ws_handle_unvisited_wsos(&w, scopes, 0, 0, 2), 0);
          CHILD_CHECK(rec.seen == c.seen);
          CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\co.unloaded").c_str(), 0) == 0, c.co_saved);
          CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\hij.unloaded").c_str(), 0) == 0, c.hij_saved);
          CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\hij").c_str(), 0) == 0, c.hij_left);
          CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\bad\\f").c_str(), 0) == 0, c.bad_left);
          CHILD_CHECK(unix_nt_access((root + "\\v\\keepdir\\sub").c_str(), 0) == 0);
          testbed::ViewLoaded *bad = view(s).snap.find("v\\bad", "f");
          // The kept file stays in the server's records and is marked there exactly once; a
          // preview sends no such mark.
          CHILD_CHECK(bad != nullptr && bad->events == (c.prefs & WS_PREF_WSFILE_EVAL_ONLY ? 0u : 1u));
          // Unloading also removes the load record from the view, except in a preview.
          CHILD_CHECK_EQ(view(s).snap.find("v", "hij") != nullptr,
                         (c.prefs & WS_PREF_WSFILE_EVAL_ONLY) != 0);
          // No load session ran that would clean up, so the table and the area that the direct
          // calls put into the handle are deleted here.
          hash_delete_ht(&w.visited);
          stg_delete_area(&w.area);
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.prefs << r.err;
  }
}

}  // namespace

namespace {

// Compares the exact sequence of observer events for each way to walk the tree, and then what the
// walk left on disk and on the server.
TEST_F(WsLoadView, WalkOrderSwitchesAndFailedEntries) {
  using V = std::vector<std::string>;
  struct Case {
    const char *what;
    uint32_t prefs;
    int uses_slinks, web;
    bool drop_a;  // the view no longer selects a.c
    tbs_status_t status;
    V seen;
  };
  // In this order a directory ends only after everything below it has ended, and the unvisited
  // objects come after the whole walk.
  const V pre = {"begin v", "begin v\\a.c", "end v\\a.c 0", "begin v\\lib",
                 "begin v\\lib\\c.h", "end v\\lib\\c.h 0", "end v\\lib 0", "begin v\\x.c",
                 "end v\\x.c 0", "end v 0", "unvisited v\\old 1 2"};
  // Under WALK_POSTORDER v ends before its entries begin, and c.h follows after x.c. In the case
  // "failed", status 1014 of a.c makes v end with 1001, which turns the event for old from 1 2
  // into 2 0. The case "links" is refused before any event.
  const Case cases[] = {
      {"preorder", 0, 0, 0, false, 0, pre},
      {"postorder", WS_PREF_WALK_POSTORDER, 0, 0, false, 0,
       {"begin v", "end v 0", "begin v\\a.c", "end v\\a.c 0", "begin v\\lib", "end v\\lib 0",
        "begin v\\x.c", "end v\\x.c 0", "begin v\\lib\\c.h", "end v\\lib\\c.h 0",
        "unvisited v\\old 1 2"}},
      {"dironly", WS_PREF_WALK_DIRONLY, 0, 0, false, 0, {"begin v", "end v 0"}},
      {"web", 0, 0, 1, false, 0, pre},
      {"links", 0, 1, 0, false, TBS_ST_ERROR, {}},
      {"failed", 0, 0, 0, true, TBS_ST_ERROR,
       {"begin v", "begin v\\a.c", "end v\\a.c 1014", "begin v\\lib", "begin v\\lib\\c.h",
        "end v\\lib\\c.h 0", "end v\\lib 0", "begin v\\x.c", "end v\\x.c 0", "end v 1001",
        "unvisited v\\old 2 0"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string root = "C:\\walk" + std::to_string(n++);
    const auto r = with_views(
        [&](Servers &s) {
          seed(s);
          if (c.drop_a) {
            auto &l = view(s).snap.loaded;
            // find gives a pointer into the same vector, so subtracting data() yields the index
            // that erase needs.
            l.erase(l.begin() + (view(s).snap.find("v", "a.c") - l.data()));
          }
        },
        [&](Servers &s) {
          CHILD_CHECK(wstest::mkdirs(root + "\\v"));
          // A file that the update did not put there stands at a.c, so the case "failed" has
          // something to move aside.
          CHILD_CHECK(wstest::put_file(root + "\\v\\a.c", "mine"));
          ws_handle_t w;
          handle(&w);
          std::strcpy(w.root_pname, root.c_str());
          w.prefs = c.prefs;
          w.uses_slinks = c.uses_slinks;
          w.is_web_view = c.web;
          Recorder rec;
          ws_set_load_observer(&w, &rec.o);
          const std::string log = root + "\\u.updt";
          CHILD_CHECK_EQ(ws_set_load_logfile(&w, log.c_str()), 0);
          CHILD_CHECK_EQ(ws_load_scopes(&w, nullptr, 0), c.status);
          V seen = c.seen;
          // The session event ends each sequence and carries the log's name and the web flag. An
          // update refused at the start has no such event.
          if (!seen.empty()) seen.push_back("session " + log + " " + std::to_string(c.web));
          CHILD_CHECK(rec.seen == seen);
          // A web view reports the same events as the normal order but makes no directory on disk,
          // so events alone do not prove that something was written.
          const bool walked = !c.web && !c.uses_slinks && !(c.prefs & WS_PREF_WALK_DIRONLY);
          CHILD_CHECK_EQ(unix_nt_access((root + "\\v\\lib").c_str(), 0) == 0, walked);
          // The file of a name the view no longer selects is moved aside; one kept under a failed
          // directory is invalidated, not unloaded.
          if (c.drop_a) {
            CHILD_CHECK(unix_nt_access((root + "\\v\\a.c.keep").c_str(), 0) == 0);
            const testbed::ViewLoaded *old = view(s).snap.find("v", "old");
            CHILD_CHECK(old != nullptr && old->events == 1);
            const std::string t = log_text(log);
            CHILD_CHECK(t.find(log_key("Error:", "v\\a.c \"")) != std::string::npos);
          }
          if (c.prefs & WS_PREF_WALK_DIRONLY) {
            const V &l = view(s).snap.log;
            // The server's log shows that the entries of the directory were not asked for at all,
            // which the missing events alone would not prove.
            CHILD_CHECK(std::none_of(l.begin(), l.end(), [](const std::string &x) {
              return x.rfind("unvisited", 0) == 0 || x.rfind("load a.c", 0) == 0;
            }));
          }
          CHILD_CHECK(view(s).build.open_sessions.empty());
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    if (c.uses_slinks) {
      EXPECT_THAT(r.err, HasSubstr("View is configured to use symlinks but this client's OS "
                                   "doesn't support them."));
    }
    if (c.drop_a) {
      EXPECT_THAT(r.err, HasSubstr("Unable to load \"a.c\"."));
    }
  }
}

}  // namespace

namespace {

// Seeds the server's listing of what is loaded in the root and checks which names are unloaded
// because the view no longer shows them.
TEST_F(WsLoadView, InvisibleNamesOfAnAutomaticView) {
  struct Case {
    std::vector<std::string> loaded;
    int automatic;
    tbs_status_t status;
    const char *log;  // what the internal errors logged, "" for nothing
  };
  // In the second row "gone" is not visible either, but the view is not automatic, so nothing is
  // done. The last two rows must fail and write to the event log.
  const Case cases[] = {
      {{"a.c", "lib", "x.c"}, 1, 0, ""},
      {{"a.c", "lib", "x.c", "gone"}, 0, 0, ""},
      // A loaded name that the view no longer shows is unloaded.
      {{"a.c", "old"}, 1, 0, ""},
      // The server's listing is not trusted with names that are no names.
      {{"a.c", ".."}, 1, TBS_ST_ERROR, "Unexpected name \"..\" in a directory listing."},
      {{""}, 1, TBS_ST_ERROR, "Unexpected name \"\" in a directory listing."},
  };
  int n = 0;
  for (const Case &c : cases) {
    ++n;
    const auto r = with_views(
        [&](Servers &s) {
          seed(s);
          std::vector<view_dirent_t> entries;
          for (const std::string &name : c.loaded) {
            view_dirent_t e{};
            std::snprintf(e.d_name, sizeof e.d_name, "%s", name.c_str());
            entries.push_back(e);
          }
          const view_fhandle_t root = fh(1);
          // The key is the raw bytes of the handle. Its length is given explicitly because the
          // bytes may contain zeros, at which a plain C string would end.
          view(s).snap.loaded_dirs[std::string(reinterpret_cast<const char *>(&root), sizeof root)] =
              entries;
        },
        [&](Servers &s) {
          ws_handle_t w;
          handle(&w);
          // Marked as known, the value set below is taken from the handle without asking the
          // server.
          w.automatic_known = 1;
          w.automatic = c.automatic;
          const view_fhandle_t root = fh(1);
          CHILD_CHECK_EQ(ws_remove_invisible_names(&w, &root, "v"), c.status);
          // "old" may lose its load record only if the view is automatic, the call succeeded and
          // the listing named it. In the failing row with ".." it must stay.
          const bool gone = c.automatic && c.status == 0 &&
                            std::find(c.loaded.begin(), c.loaded.end(), "old") != c.loaded.end();
          CHILD_CHECK_EQ(view(s).snap.find("v", "old") == nullptr, gone);
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << n << r.err;
    if (c.log[0] != '\0') {
      EXPECT_THAT(event_log(), HasSubstr(c.log)) << n;
    }
  }
}

}  // namespace

namespace {

TEST_F(WsLoadView, NamesFromTheServerThatLeaveTheRootAreRefused) {
  struct Case {
    const char *dir, *leaf;
  };
  // Both parts are covered: leaves that climb, are "..", or contain a slash, and directories that
  // climb above the root or start at a drive.
  const Case cases[] = {{"v", "..\\..\\out"}, {"v", ".."}, {"v\\..\\..", "x"}, {"C:\\out", "x"},
                        {"v", "a/b"}};
  const auto r = with_views(seed, [&](Servers &s) {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    ws_handle_t w;
    handle(&w);
    const view_fhandle_t root = fh(1);
    for (const Case &c : cases) {
      // Both start at -1, so the zeros checked below must have been written by the refusing call.
      int is_dir = -1, valid = -1;
      view_fhandle_t out{};
      CHILD_CHECK_EQ(ws_load_one_object(&w, 0, &root, c.dir, c.leaf, nullptr, nullptr, &is_dir,
                                        nullptr, &out, &valid, nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK(is_dir == 0 && valid == 0);
    }
    // The names are refused before a request is sent, so the server counts no load at all.
    CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_LOAD_ONE_OBJECT) + s.a.count(VIEW_PROC_WS_LOAD_ONE_OBJECT_V9PLUS),
                   size_t(0));
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Refusing the name \"..\\..\\out\" from the view server."));
}

}  // namespace

namespace {

// A chain of directories as deep as workspace pathnames allow ("v" and 500 times "\d", 1001
// bytes): the walk reaches its bottom on a thread with a small stack, which a walk that recursed
// once per level would overrun.
TEST_F(WsLoadView, TheDeepestTreeIsWalkedToItsBottom) {
  constexpr int kDepth = 500;
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::ViewFixture f(s.a.model());
        f.on(view_uuid(1)).dir(fh(1), {});
        view(s).snap.loaded.clear();
        loaded(s, "v", "", 2, VIEW_WS_WSO_UPD_ACTION_NONE, VIEW_WS_NAME_STATE_SAME_VERSION);
        std::string dir = "v";
        for (int i = 0; i < kDepth; ++i) {
          // The child of each step is the parent of the next, fh(1001 + i). The first parent,
          // fh(1000), is not the VOB root, which is why the root gets its entry after the loop.
          f.file(fh(1000 + i), "d", fh(1001 + i), vst(3, 2));
          loaded(s, dir, "d", 2, VIEW_WS_WSO_UPD_ACTION_NONE, VIEW_WS_NAME_STATE_SAME_VERSION);
          dir += "\\d";
        }
        // The root holds the first directory.
        f.file(fh(1), "d", fh(1001), vst(3, 2));
        for (testbed::ViewObject &o : view(s).objects)
          if (wsseed::same(o.fhandle, fh(1))) o.vstat.mtype = 3;
      },
      [&](Servers &s) {
        CHILD_CHECK(wstest::mkdirs("C:\\ws"));
        ws_handle_t w;
        handle(&w);
        struct Run {
          ws_handle_t *w;
          tbs_status_t st;
        } run{&w, -1};
        pthread_attr_t attr;
        CHILD_CHECK_EQ(pthread_attr_init(&attr), 0);
        // 1 MiB shared by 500 levels would leave a recursive walk about 2 KB for each level.
        CHILD_CHECK_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
        pthread_t t;
        // A lambda without captures converts to the function pointer that pthread_create takes.
        // Its data goes through run, which stays alive because the thread is joined before the
        // body ends.
        CHILD_CHECK_EQ(pthread_create(
                           &t, &attr,
                           [](void *p) -> void * {
                             auto *x = static_cast<Run *>(p);
                             x->st = ws_load_scopes(x->w, nullptr, 0);
                             return nullptr;
                           },
                           &run),
                       0);
        CHILD_CHECK_EQ(pthread_join(t, nullptr), 0);
        pthread_attr_destroy(&attr);
        CHILD_CHECK_EQ(run.st, 0);
        CHILD_CHECK_EQ(view(s).snap.state, VIEW_FRZ_STATE_LOADED);
        const std::vector<std::string> &l = view(s).snap.log;
        // The blank after the d keeps longer names out of the count. Exactly 500 means that each
        // level was loaded once, none skipped and none repeated.
        CHILD_CHECK_EQ(size_t(std::count_if(l.begin(), l.end(), [](const std::string &x) {
                         return x.rfind("load d ", 0) == 0;
                       })),
                       size_t(kDepth));
        view_free_handle(w.view);
        return 0;
      });
  // A failure in so deep a tree can print very long pathnames, so only the first 2000 characters
  // are shown.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

}  // namespace

namespace {

// A link that needs resolving is not followed under SLINK_NFOLLOW: recorded as a disallowed
// object with nothing to do and no handle given back.
TEST_F(WsLoadView, ALinkIsNotFollowedWhenTheHandleSaysSo) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s);
        testbed::ViewLoaded &l =
            loaded(s, "v", "lnk", 5, VIEW_WS_WSO_UPD_ACTION_OVERWRITE, VIEW_WS_NAME_STATE_EMPTY);
        l.answer.flags = VIEW_WS_WSO_UPD_NEED_SLINK_RESOLVE;
      },
      [&](Servers &) {
        CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
        ws_handle_t w;
        handle(&w);
        w.prefs = WS_PREF_SLINK_NFOLLOW;
        // Static because the observer callback is a plain function pointer, and a lambda that
        // captures locals would not convert to one.
        static int32_t state = -1, action = -1;
        ws_load_observer_t o{};
        o.load_obj_end = [](ws_load_observer_t *, const char *, const view_ws_wso_upd_info_t *u,
                            int *cancel) {
          state = u->name_state;
          action = u->action;
          *cancel = 0;
          return tbs_status_t(0);
        };
        ws_set_load_observer(&w, &o);
        const view_fhandle_t root = fh(1);
        int is_dir = -1, valid = -1;
        view_fhandle_t out{};
        // The status is 0: a link that is not followed is an outcome to report and does not fail
        // the load.
        CHILD_CHECK_EQ(ws_load_one_object(&w, 0, &root, "v", "lnk", nullptr, nullptr, &is_dir,
                                          nullptr, &out, &valid, nullptr),
                       0);
        CHILD_CHECK_EQ(state, VIEW_WS_NAME_STATE_DISALLOWED_OBJ);
        CHILD_CHECK_EQ(action, VIEW_WS_WSO_UPD_ACTION_NONE);
        CHILD_CHECK(valid == 0 && is_dir == 0);
        CHILD_CHECK(unix_nt_access("C:\\ws\\v\\lnk", 0) != 0);
        view_free_handle(w.view);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Only the exact "FALSE" stops following links, and the variable is read once per process:
// changing it afterwards changes nothing.
TEST_F(WsLoadRoot, TheFollowLinksVariableIsExactAndReadOnce) {
  const struct {
    const char *value;
    int follow;
  } cases[] = {{nullptr, 1}, {"FALSE", 0}, {"false", 1}, {"False", 1}, {"", 1}, {"TRUE", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    // Each value needs a process of its own, because the first ws_follow_slinks call fixes the
    // answer for the rest of the process.
    const qltest::ChildResult r = qltest::run_child([&] {
      if (c.value != nullptr)
        setenv("QUILLON_UPDATE_FOLLOW_SLINK", c.value, 1);
      else
        unsetenv("QUILLON_UPDATE_FOLLOW_SLINK");
      CHILD_CHECK_EQ(ws_follow_slinks(), c.follow);
      // Sets the value that would give the opposite answer if it were read again, so an unchanged
      // result proves that it was not.
      setenv("QUILLON_UPDATE_FOLLOW_SLINK", c.follow ? "FALSE" : "TRUE", 1);
      CHILD_CHECK_EQ(ws_follow_slinks(), c.follow);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace

namespace {

// Reads the order of load requests from the server's log to show how a pathname above the load
// rules is replaced by them.
TEST_F(WsLoadView, APartialUpdateExpandsItsPathnamesAndLoadsAliasesAfterThem) {
  using V = std::vector<std::string>;
  struct Case {
    uint32_t prefs;
    const char *asked;
    V loads;
  };
  const Case cases[] = {
      // "\v" stands for the two rules below it; the alias of \v\lib comes last.
      {0, "\\v", {"load lib", "load c.h", "load x.c", "load a.c"}},
      {WS_PREF_NO_UPD_COPY_ALIASES, "\\v", {"load lib", "load c.h", "load x.c"}},
      // As given: the whole VOB root.
      {WS_PREF_WSFILE_NO_EXPAND_SCOPES | WS_PREF_NO_UPD_COPY_ALIASES, "\\v",
       {"load ", "load a.c", "load lib", "load c.h", "load x.c"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string root = "C:\\p" + std::to_string(n++);
    const auto r = with_views(
        [](Servers &s) {
          seed(s);
          view(s).snap.load_rules = {"\\v\\lib", "\\v\\x.c"};
          // No load rule covers a.c. It is loaded only as the alias of \v\lib, so it disappears
          // under WS_PREF_NO_UPD_COPY_ALIASES unless the whole root is walked.
          view(s).snap.aliases["\\v\\lib"] = {"\\v\\a.c"};
        },
        [&](Servers &s) {
          CHILD_CHECK(wstest::mkdirs(root));
          ws_handle_t w;
          handle(&w);
          std::strcpy(w.root_pname, root.c_str());
          w.prefs = c.prefs;
          std::string asked = c.asked;
          char *pnames[] = {asked.data()};
          CHILD_CHECK_EQ(ws_load_scopes(&w, pnames, 1), 0);
          V loads;
          // Drops the last word of each load entry and keeps the name. The root has an empty name,
          // so its entry becomes "load " with the blank at the end.
          for (const std::string &x : view(s).snap.log)
            if (x.rfind("load ", 0) == 0) loads.push_back(x.substr(0, x.rfind(' ')));
          CHILD_CHECK(loads == c.loads);
          view_free_handle(w.view);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << c.prefs << r.err;
  }
}

}  // namespace

namespace {

// Asks whether a new config spec may be set while the view's load state says that an update is
// under way.
TEST_F(WsLoadView, AStaleSessionIsEndedOnlyWhenForced) {
  struct Case {
    int32_t state;
    bool ok_to_set;
    uint32_t prefs;
    tbs_status_t status;
    int32_t after;
  };
  // Without force an UPDATING view is refused and keeps its state. With WS_PREF_SESS_FORCE_LOAD
  // the call succeeds, and the view is left in need of a full update.
  const Case cases[] = {
      {VIEW_FRZ_STATE_LOADED, true, 0, 0, VIEW_FRZ_STATE_LOADED},
      {VIEW_FRZ_STATE_UPDATING, false, 0, TBS_ST_ERROR, VIEW_FRZ_STATE_UPDATING},
      {VIEW_FRZ_STATE_UPDATING, false, WS_PREF_SESS_FORCE_LOAD, 0,
       VIEW_FRZ_STATE_NEEDS_FULL_UPDATE},
  };
  for (const Case &c : cases) {
    const auto r = with_views(seed, [&](Servers &s) {
      view(s).snap.state = c.state;
      view(s).snap.ok_to_set_spec = c.ok_to_set;
      ws_handle_t w;
      handle(&w);
      w.prefs = c.prefs;
      // Given a name so that the checks below can show that the call neither writes this log nor
      // uses up its name, as ws_load_scopes would.
      CHILD_CHECK_EQ(ws_set_load_logfile(&w, "C:\\none.updt"), 0);
      CHILD_CHECK_EQ(ws_ok_to_set_spec(&w), c.status);
      CHILD_CHECK_EQ(view(s).snap.state, c.after);
      // The handle's preferences and log name are as they were, and no log was written.
      CHILD_CHECK_EQ(w.prefs, c.prefs);
      CHILD_CHECK_EQ(std::string(w.log_pname), std::string("C:\\none.updt"));
      CHILD_CHECK(unix_nt_access("C:\\none.updt", 0) != 0);
      CHILD_CHECK(view(s).build.open_sessions.empty());
      view_free_handle(w.view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.prefs << r.err;
    // Only the refusal has to print its message.
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Unable to set config spec."));
    }
  }
}

}  // namespace
