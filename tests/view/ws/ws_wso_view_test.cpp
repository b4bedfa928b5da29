// Workspace objects against the stand-in view server: the modified test (meta-types never
// asked about, the checksum comparison, the time repair, web views), the unvisited objects of
// a session in their order, and unloading one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_vob_op.h"
#include "view/ws/ws_wso.h"
#include "view_calls.h"
#include "view_fixture.h"

namespace {

using ::testing::HasSubstr;
using viewtest::open_a;
using viewtest::Servers;
using viewtest::view_uuid;

class WsWsoView : public viewtest::ViewTest {
 protected:
  // What the internal errors of the case logged.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }
  // The loaded object dir\name of view 1 with the server's is-modified answer.
  static testbed::ViewLoaded &loaded(Servers &s, const std::string &dir, const std::string &name,
                                     int check, int modified, uint32_t cksum, uint32_t byte) {
    testbed::ViewLoaded l;
    l.dir_pathname = dir;
    l.name = name;
    l.id1 = view_uuid(100);
    l.id2 = view_uuid(101);
    l.modified.check_needed = check;
    l.modified.modified = modified;
    l.modified.cksum = cksum;
    l.modified.flags = byte;
    testbed::View &v = *s.a.model().find(view_uuid(1));
    v.snap.loaded.push_back(l);
    return v.snap.loaded.back();
  }
  // A handle on view 1 rooted at C:\ws whose properties are known (no web view, no links).
  static void handle(ws_handle_t *w) {
    std::memset(w, 0, sizeof *w);
    std::strcpy(w->root_pname, "C:\\ws");
    w->view_uuid = view_uuid(1);
    w->view = open_a(1);
    w->web_view_known = 1;
    w->uses_slinks_known = 1;
  }
};

bool put_win(const std::string &win, const std::string &text) {
  FILE *f = unix_nt_fopen(win.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return unix_nt_fclose(f) == 0 && ok;
}

TEST_F(WsWsoView, ModifiedTest) {
  constexpr uint32_t kAbc = 0xB37F2436u;  // the workspace checksum of "abc"
  struct Case {
    const char *name;
    int32_t mtype;  // of the object's view status; -1 for none given
    int check, server_modified;
    uint32_t recorded, byte;
    int web;
    tbs_status_t status;
    int modified;
    uint32_t reasons;
    bool file_kept;
  };
  const Case cases[] = {
      {"branch", 11, 0, 1, 0, 0x1, 0, 0, 0, 0, true},
      {"element", 5, 0, 1, 0, 0x1, 0, 0, 0, 0, true},
      {"same", 8, 1, 0, kAbc, 0x2, 0, 0, 0, 0x2, true},
      {"differs", 8, 1, 0, 5, 0x2, 0, 0, 1, 0x2 | WS_MOD_CKSUM, true},
      {"unasked", -1, 0, 1, 0, 0x4, 0, 0, 1, WS_MOD_MTIME, true},
      {"frozen", 19, 0, 1, 0, 0x60, 0, 0, 1, WS_MOD_VALID_FRZ_FLAG | WS_MOD_NOT_FROZEN, true},
      {"alone40", 8, 0, 1, 0, 0x40, 0, 0, 1, 0, true},
      // Equal checksums with a differing time: the repair needs the directory item.
      {"heal", 8, 1, 1, kAbc, 0x4, 0, TBS_ST_NOT_OBJECT, 0, 0, true},
      {"webmod", 8, 1, 0, 5, 0, 1, 0, 0, 0, false},
      {"webco", 8, 0, 1, 0, 0x1, 1, 0, 1, WS_MOD_CHECKEDOUT, true},
  };
  set_env("TRACE_SUBSYS", "view/ws");
  set_env("TRACE_VERBOSITY", "2");
  const auto r = with_views(
      [&](Servers &s) {
        for (const Case &c : cases)
          loaded(s, "d", c.name, c.check, c.server_modified, c.recorded, c.byte);
        loaded(s, "d", "sub", 1, 0, 0, 0x4);  // a directory: checksum 0
      },
      [&](Servers &s) {
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\d"), 0);
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\d\\sub"), 0);
        for (const Case &c : cases) {
          CHILD_CHECK(put_win(std::string("C:\\ws\\d\\") + c.name, "abc"));
          ws_handle_t w;
          handle(&w);
          CHILD_CHECK(w.view != nullptr);
          w.is_web_view = c.web;
          view_vstat_t obj{};
          obj.mtype = c.mtype;
          tbs_fstat_db_t recorded{};
          recorded.mtime.tv_sec = 777;
          const size_t asked = s.a.count(VIEW_PROC_WS_IS_MODIFIED_WSO_EXT);
          int modified = -1;
          uint32_t reasons = 99;
          const std::string rel = std::string("d\\") + c.name;
          const tbs_status_t st = ws_is_modified_wso_ext(&modified, &reasons, &w, rel.c_str(),
                                                         &recorded, c.mtype < 0 ? nullptr : &obj);
          if (st != c.status || (st == 0 && (modified != c.modified || reasons != c.reasons)) ||
              ws_wso_exists(("C:\\ws\\" + rel).c_str()) != int(c.file_kept)) {
            std::fprintf(stderr, "case %s: status %d modified %d reasons 0x%x\n", c.name, int(st),
                         modified, reasons);
            return 1;
          }
          // Objects the workspace holds no copy of are never asked about.
          const bool never_asked = c.mtype == 11 || c.mtype == 5;
          CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_IS_MODIFIED_WSO_EXT) - asked,
                         size_t(never_asked ? 0 : 1));
          // The short form answers the same.
          if (c.status == 0 && c.file_kept) {
            int short_modified = -1;
            CHILD_CHECK_EQ(ws_is_modified_wso(&w, 0, rel.c_str(), &recorded,
                                              c.mtype < 0 ? nullptr : &obj, &short_modified),
                           0);
            CHILD_CHECK_EQ(short_modified, c.modified);
          }
          view_free_handle(w.view);
        }
        // A directory's checksum is 0: modified exactly when the server's reasons hold MTIME.
        ws_handle_t w;
        handle(&w);
        int modified = -1;
        uint32_t reasons = 0;
        CHILD_CHECK_EQ(ws_is_modified_wso_ext(&modified, &reasons, &w, "d\\sub", nullptr, nullptr),
                       0);
        CHILD_CHECK(modified == 1 && reasons == WS_MOD_MTIME);
        // No update of the recorded time went out: the repair stopped at its lookup.
        CHILD_CHECK_EQ(s.a.count(VIEW_PROC_WS_UPD_WSO_ATTRS), size_t(0));
        // The link form: in a workspace that uses symbolic links it needs the link's
        // directory's pathname (the server knows no such directory: 1052); in one that does
        // not, it is the plain test.
        const view_fhandle_t link{}, dir{};
        CHILD_CHECK_EQ(ws_is_modified_wso_slink(&w, 0, "d\\differs", nullptr, nullptr, &link,
                                                &dir, &modified),
                       0);
        CHILD_CHECK_EQ(modified, 1);
        w.uses_slinks = 1;
        CHILD_CHECK_EQ(ws_is_modified_wso_slink(&w, 0, "d\\differs", nullptr, nullptr, &link,
                                                &dir, &modified),
                       TBS_ST_ENOENT);
        CHILD_CHECK_EQ(ws_is_modified_wso_slink(&w, 0, "d\\differs", nullptr, nullptr, nullptr,
                                                nullptr, &modified),
                       0);
        view_free_handle(w.view);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  // The repair's lookup of the directory item finds no VOB for "d": no registry answers.
  EXPECT_THAT(r.err, HasSubstr("Unable to lookup \"d\\heal\""));
  EXPECT_THAT(r.err, HasSubstr("Unable to determine path of object: "));
  EXPECT_THAT(r.err, HasSubstr("is modified \"d\\differs\" (0x12): SIZE CKSUM\n"));
  EXPECT_THAT(r.err, HasSubstr("is_modified: healing mtime.\n"));
  EXPECT_THAT(r.err, HasSubstr("is modified: forcing FALSE for a web view and deleting the "
                               "offending object.\n"));
}

TEST_F(WsWsoView, UnvisitedObjectsInOrderAndUnloaded) {
  set_env("TRACE_SUBSYS", "view/ws");
  set_env("TRACE_VERBOSITY", "4");
  const auto r = with_views(
      [&](Servers &s) {
        // 150 objects: the server's order is not the list's.
        for (int i = 0; i < 148; ++i) {
          char leaf[16];
          std::snprintf(leaf, sizeof leaf, "f%03d", i);
          loaded(s, "x", leaf, 0, 0, 0, 0);
        }
        loaded(s, "", "a", 0, 0, 0, 0);
        loaded(s, "a", "b", 0, 0, 0, 0);
      },
      [&](Servers &s) {
        ws_handle_t w;
        handle(&w);
        ws_unvisited_wso_t **items = nullptr;
        int n = 0;
        CHILD_CHECK_EQ(ws_get_unvisited_wsos(&w, 0, nullptr, 0, &items, &n), 0);
        CHILD_CHECK_EQ(n, 150);
        testbed::View &v = *s.a.model().find(view_uuid(1));
        const std::vector<std::string> batches(v.snap.log.end() - 3, v.snap.log.end());
        CHILD_CHECK(batches == std::vector<std::string>({"unvisited 0 64", "unvisited 64 64",
                                                         "unvisited 128 22"}));
        CHILD_CHECK_EQ(std::string(items[0]->dir_pname), std::string("x"));
        CHILD_CHECK_EQ(std::string(items[0]->leaf), std::string("f147"));
        CHILD_CHECK_EQ(std::string(items[147]->leaf), std::string("f000"));
        // A directory's contents before the directory: "a" with "b" before "" with "a".
        CHILD_CHECK(std::string(items[148]->dir_pname) == "a" &&
                    std::string(items[148]->leaf) == "b");
        CHILD_CHECK(std::string(items[149]->dir_pname) == "" &&
                    std::string(items[149]->leaf) == "a");
        const tbs_uuid_t replica = view_uuid(100);
        CHILD_CHECK(tbs_uuid_eq(&items[0]->replica_uuid, &replica));
        CHILD_CHECK(items[0]->disposition == 0 && items[0]->saved_pname == nullptr);
        CHILD_CHECK(credutl_sid_eq(&items[0]->fstat.usid, &CREDUTL_SID_NOBODY));
        // Unloading: renamed aside and the copy recorded; the server forgets the object.
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\a"), 0);
        CHILD_CHECK(put_win("C:\\ws\\a\\b", "b"));
        items[148]->remove_action = WS_REMOVE_RENAME;
        CHILD_CHECK_EQ(ws_unload_one_object(items[148], &w, "a\\b"), 0);
        CHILD_CHECK_EQ(std::string(items[148]->saved_pname), std::string("C:\\ws\\a\\b.unloaded"));
        CHILD_CHECK(v.snap.find("a", "b") == nullptr);
        // Already removed: reported as removed.
        items[146]->remove_action = WS_REMOVE_ALREADY_REMOVED;
        CHILD_CHECK_EQ(ws_unload_one_object(items[146], &w, "x\\f001"), 0);
        CHILD_CHECK_EQ(items[146]->remove_action, WS_REMOVE_REMOVE);
        CHILD_CHECK(v.snap.find("x", "f001") == nullptr);
        // A preview leaves the disk alone; the server is still told.
        CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\x"), 0);
        CHILD_CHECK(put_win("C:\\ws\\x\\f000", "f"));
        w.prefs = WS_PREF_WSFILE_EVAL_ONLY;
        items[147]->remove_action = WS_REMOVE_REMOVE;
        CHILD_CHECK_EQ(ws_unload_one_object(items[147], &w, "x\\f000"), 0);
        CHILD_CHECK(v.snap.find("x", "f000") == nullptr && ws_wso_exists("C:\\ws\\x\\f000"));
        // The server's failure is passed on.
        CHILD_CHECK(ws_unload_one_object(items[147], &w, "x\\f000") != 0);
        view_free_handle(w.view);
        if (w.area != nullptr) stg_delete_area(&w.area);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unvisited objects (150):\n"));
  EXPECT_THAT(r.err, HasSubstr("\"x\" \"f147\"\n"));
  const size_t inner = r.err.find("\"a\" \"b\"\n"), outer = r.err.find("\"\" \"a\"\n");
  EXPECT_TRUE(inner != std::string::npos && outer != std::string::npos && inner < outer);
}

}  // namespace
