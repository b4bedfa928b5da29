// The load engine of snapshot workspaces: the update log's format and message capture, the
// placement of one file, the per-object decision, and against the stand-in view server the load
// session, full and partial updates, the pathname check and the unvisited objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ks/imsg.h"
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
#include "ws_lookup_priv.h"
#include "ws_view_seed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::Servers;
using viewtest::view_uuid;

std::string log_text(const std::string &win) {
  std::string all;
  FILE *f = unix_nt_fopen(win.c_str(), "r");
  if (f == nullptr) return "<missing>";
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  unix_nt_fclose(f);
  return all;
}

bool log_has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// "key" in its 24 columns and the values after it.
std::string log_key(const std::string &k, const std::string &values) {
  std::string out = k;
  out.resize(24, ' ');
  return out + " " + values;
}

class WsLoadRoot : public wstest::WsRoot {};

TEST_F(WsLoadRoot, TheLogWritesHeaderEventsAndTrailerAndCapturesMessages) {
  const auto r = child([&] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws"));
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    imsg_append_proc_t before[IMSG_KIND_COUNT];
    void *before_data = nullptr;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, before, &before_data);
    ws_load_observer_t *log = ws_log_init_observer("C:\\ws\\u.updt", WS_PREF_WSFILE_UPD_MOD, nullptr);
    CHILD_CHECK(log != nullptr);
    CHILD_CHECK_EQ(ws_log_start(log, &w, "me@host", "42", 0, 1), 0);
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
    dir.fstat.type = 2;
    dir.fstat.size = 4096;
    CHILD_CHECK_EQ(log->load_obj_adding_wso(log, "v\\d", &dir, &cancel), 0);
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\d", &dir, &cancel), 0);
    // A hijacked file moved aside.
    view_ws_wso_upd_info_t hij = made;
    hij.flags = VIEW_WS_WSO_UPD_MODIFIED_WSO;
    hij.action = VIEW_WS_WSO_UPD_ACTION_RENAME;
    hij.name_state = VIEW_WS_NAME_STATE_OLD_VERSION;
    std::strcpy(hij.name, "h.keep");
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\h", &hij, &cancel), 0);
    // A hijacked file kept.
    view_ws_wso_upd_info_t kept = hij;
    kept.action = VIEW_WS_WSO_UPD_ACTION_NONE;
    kept.flags |= VIEW_WS_WSO_UPD_NOCHECKOUT_MOD_WSO;
    CHILD_CHECK_EQ(log->load_obj_end(log, "v\\k", &kept, &cancel), 0);
    // Unloads.
    char d[] = "v", gone[] = "gone", moved[] = "moved", lost[] = "lost",
         saved[] = "C:\\ws\\v\\moved.unloaded";
    ws_unvisited_wso_t del{};
    del.dir_pname = d;
    del.leaf = gone;
    del.disposition = WS_UNVISITED_UNLOAD;
    del.remove_action = WS_REMOVE_REMOVE;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &del, &cancel), 0);
    ws_unvisited_wso_t ren = del;
    ren.leaf = moved;
    ren.remove_action = WS_REMOVE_RENAME;
    ren.saved_pname = saved;
    ren.fstat.type = 1;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &ren, &cancel), 0);
    ws_unvisited_wso_t keep = del;
    keep.leaf = lost;
    keep.disposition = WS_UNVISITED_KEEP;
    CHILD_CHECK_EQ(log->unvisited_wso(log, &keep, &cancel), 0);
    CHILD_CHECK_EQ(ws_log_end(log, 1), 0);
    imsg_append_proc_t after[IMSG_KIND_COUNT];
    void *after_data = nullptr;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, after, &after_data);
    CHILD_CHECK(std::memcmp(before, after, sizeof before) == 0 && before_data == after_data);

    const std::string t = log_text("C:\\ws\\u.updt");
    CHILD_CHECK(t.rfind("# Quillon snapshot view update log\n# Update session parameters:\n# \n", 0) == 0);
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
    const std::string err_line = t.substr(err, t.find('\n', err) - err);
    CHILD_CHECK(err_line.find("first|") != std::string::npos);
    CHILD_CHECK(err_line.find("second\"") != std::string::npos);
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
    CHILD_CHECK_EQ(log_text("C:\\ws\\old.updt"), std::string("before\n# \n# Post-update operations:\n# \n# x\n"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\"C:\\ws\\none.updt\" does not exist for appending."));
}

TEST_F(WsLoadRoot, TheDefaultLogNameIsTheTimeTokenWithItsExtension) {
  const auto r = child([&] {
    char buf[256] = "";
    CHILD_CHECK_EQ(ws_log_make_def_pname("", sizeof buf, buf), 0);
    const std::string plain = buf;
    CHILD_CHECK(plain.size() > 5 && plain.compare(plain.size() - 5, 5, ".updt") == 0);
    CHILD_CHECK(plain.find('\\') == std::string::npos && plain.find(':') == std::string::npos);
    std::strcpy(buf, "C:\\logs");
    CHILD_CHECK_EQ(ws_log_make_def_pname("upd_", sizeof buf, buf), 0);
    CHILD_CHECK(std::string(buf).rfind("C:\\logs\\upd_", 0) == 0);
    char tiny[8] = "dir";
    CHILD_CHECK_EQ(ws_log_make_def_pname(nullptr, sizeof tiny, tiny), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(std::string(tiny), std::string("dir"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsLoadRoot, PlacingAFileNeverWritesThroughALinkAndLeavesNoTemporary) {
  struct Case {
    const char *name;
    int32_t action;
    uint64_t size;  // the record's; the source holds 5 bytes
    bool link_at_name;
    tbs_status_t status;
    const char *content;  // at the name afterwards, nullptr: absent
    const char *kept;     // the name the old file went to
  };
  const Case cases[] = {
      {"fresh", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 5, false, 0, "hello", nullptr},
      {"link", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 5, true, 0, "hello", nullptr},
      {"short", VIEW_WS_WSO_UPD_ACTION_OVERWRITE, 9, false, TBS_ST_ERROR, nullptr, nullptr},
      {"aside", VIEW_WS_WSO_UPD_ACTION_RENAME, 5, false, 0, "hello", "aside.keep"},
  };
  const auto r = child([&] {
    CHILD_CHECK(wstest::mkdirs("C:\\ws\\v"));
    CHILD_CHECK(wstest::put_file("C:\\src", "hello"));
    CHILD_CHECK(wstest::put_file("C:\\victim", "secret"));
    const std::string c_drive = host().path() + "/drive_c";
    ws_handle_t w{};
    std::strcpy(w.root_pname, "C:\\ws");
    for (const Case &c : cases) {
      const std::string at = std::string("C:\\ws\\v\\") + c.name;
      if (c.link_at_name) {
        CHILD_CHECK_EQ(symlink((c_drive + "/victim").c_str(),
                               (c_drive + "/ws/v/" + c.name).c_str()), 0);
      } else if (c.kept != nullptr) {
        CHILD_CHECK(wstest::put_file(at, "old"));
      }
      view_ws_wso_upd_info_t u{};
      u.action = c.action;
      u.fstat.type = 1;
      u.fstat.size = c.size;
      u.fstat.mtime.tv_sec = 1000000;
      u.flags = VIEW_WS_WSO_UPD_NEED_CKSUM_ATTR_UPD;
      if (c.kept != nullptr) std::strcpy(u.name, c.kept);
      uint32_t sum = 0;
      int valid = -1;
      CHILD_CHECK_EQ(ws_add_wso_file(&w, at.c_str(), &u, "C:\\src", nullptr, &sum, &valid, nullptr),
                     c.status);
      CHILD_CHECK_EQ(log_text(at), std::string(c.content != nullptr ? c.content : "<missing>"));
      CHILD_CHECK_EQ(valid, c.status == 0 ? 1 : 0);
      if (c.kept != nullptr)
        CHILD_CHECK_EQ(log_text(std::string("C:\\ws\\v\\") + c.kept), std::string("old"));
      if (c.status == 0) {
        struct stat st {};
        CHILD_CHECK_EQ(unix_nt_stati64(at.c_str(), &st), 0);
        CHILD_CHECK_EQ(long(st.st_mtime), 1000000L);
        CHILD_CHECK((st.st_mode & 0222) == 0);
      }
    }
    CHILD_CHECK_EQ(log_text("C:\\victim"), std::string("secret"));
    for (const auto &e : std::filesystem::directory_iterator(c_drive + "/ws/v"))
      CHILD_CHECK(e.path().string().find(".loading") == std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
