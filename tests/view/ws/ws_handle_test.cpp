// Workspace handles against the stand-in view servers (viewtest::ViewTest): making and removing
// a workspace root, opening, copying and freeing handles, the per-handle property caches and
// their server calls, the web-view check, and the known-workspaces list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host/host_file.h"
#include "nt/unixemu.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/ws/ws.h"
#include "view/ws/ws_rgy.h"
#include "view/ws/ws_vob_op.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using viewtest::open_a;
using viewtest::Servers;
using viewtest::uuid_text;
using viewtest::view_uuid;

constexpr uint32_t kProcTextMode = 47;
// Key for s.a.count, the number of calls of this procedure that server A has received. The tests
// compare differences of the count, since making or opening a workspace already asks for
// properties.
constexpr uint32_t kProcGetprop = 54;

// seed is static so that the seeding lambdas can call it without capturing the test object.
class WsHandle : public viewtest::ViewTest {
 protected:
  // View n of hostA with the workspace properties and the registry entries that find it by
  // uuid.
  static void seed(Servers &s, int n, uint32_t web = 0, bool with_slinks = true) {
    // The result of find is dereferenced unchecked, so view n has to be in the model before seed
    // is called for it.
    testbed::View &v = *s.a.model().find(view_uuid(n));
    // Left out, property 5 stays unknown to the server, and ws_get_uses_slinks then fails with
    // TBS_ST_EINVAL, as view 4 shows in PropertiesAreAskedOncePerHandle.
    if (with_slinks) v.props[5] = 1;
    v.props[9] = 2;
    v.props[11] = web;
    v.props[14] = 0;
    // The text mode is a member of its own and not one of the props, because it is asked through
    // kProcTextMode and not through kProcGetprop.
    v.text_mode = 2;
    const std::string u = uuid_text(view_uuid(n));
    // Both entries carry the same uuid. For n = 1 this one holds the tag v1 and the global path
    // \\hostA\v1, and the object entry below adds the local path on the host.
    s.registry->put(RGY_DB_VIEW_TAG,
                    "-tag=v" + std::to_string(n) + ";-hostname=hostA;-global_path=\\\\hostA\\v" +
                        std::to_string(n) + ";-view_uuid=" + u + ";",
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=" +
                                            viewtest::host_path(n) + ";-view_uuid=" + u + ";");
  }
};

std::string read_win(const std::string &win) { return wstest::get_file(win, "<none>"); }

// Copies the names before ws_free_ws_list releases them. A failed call gives the single entry
// "<failed>", so it cannot pass for an empty list where a test asks for empty().
std::vector<std::string> ws_list() {
  int count = 0;
  char **list = nullptr;
  std::vector<std::string> out;
  if (ws_get_ws_list(&count, &list) != 0) return {"<failed>"};
  for (int i = 0; i < count; ++i) out.push_back(list[i]);
  ws_free_ws_list(count, list);
  return out;
}

// Follows one root from creation to removal. The view handle h stays the caller's throughout,
// serves three creations and is freed last.
TEST_F(WsHandle, CreateWritesViewDatRegistersAndDestroyRemoves) {
  const auto r = with_views(
      [](Servers &s) { seed(s, 1); },
      [&](Servers &) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK(h != nullptr);
        ws_handle_t *w = nullptr;
        CHILD_CHECK_EQ(ws_create("C:\\ws", h, 0, 0, &w), 0);
        CHILD_CHECK(w != nullptr);
        // The workspace handle must not adopt the caller's connection: if both were the same
        // pointer, freeing w and later h would release it twice.
        CHILD_CHECK(ws_get_view_handle(w, 0) != nullptr && ws_get_view_handle(w, 0) != h);
        char oid[40], uuid[40];
        const tbs_uuid_t u1 = view_uuid(1);
        // The whole file is compared, so view.dat holds exactly this one line without a newline at
        // its end.
        CHILD_CHECK_EQ(read_win("C:\\ws\\view.dat"),
                       std::string("ws_oid:") + tbs_oid_to_dstr(ws_get_ws_oid(w), oid) +
                           " view_uuid:" + tbs_uuid_to_dstr(&u1, uuid));
        CHILD_CHECK(unix_nt_access("C:\\ws\\view.dat", 2) != 0);  // read-only
        CHILD_CHECK((host_get_file_attributes(u"C:\\ws\\view.dat") & 0x2u) != 0);  // hidden
        CHILD_CHECK(ws_list() == std::vector<std::string>({"C:\\ws"}));
        char root[1024] = "";
        tbs_oid_t known{};
        CHILD_CHECK_EQ(ws_get_pname_by_view_uuid(&u1, sizeof root, root, &known), 0);
        CHILD_CHECK_EQ(std::string(root), std::string("C:\\ws"));
        CHILD_CHECK(tbs_oid_eq(&known, ws_get_ws_oid(w)));
        // "C:\ws" has five characters and needs a sixth byte for its terminator, so a buffer of 5
        // is the largest that must be refused.
        CHILD_CHECK_EQ(ws_get_pname_by_view_uuid(&u1, 5, root, nullptr), TBS_ST_ENAMETOOLONG);
        const tbs_uuid_t u2 = view_uuid(2);
        CHILD_CHECK_EQ(ws_get_pname_by_view_uuid(&u2, sizeof root, root, nullptr),
                       TBS_ST_NOT_FOUND);
        // The tag of the view of a root comes from the registry.
        tbs_uuid_t of_root{};
        char tag[64] = "";
        // The answer is 1 for found and 0 for not found, not a status. "C:\" lies above the root,
        // so the second call gives 0.
        CHILD_CHECK_EQ(ws_get_view_by_ws_root("C:\\ws", &of_root, sizeof tag, tag), 1);
        CHILD_CHECK(tbs_uuid_eq(&of_root, &u1) && std::string(tag) == "v1");
        CHILD_CHECK_EQ(ws_get_view_by_ws_root("C:\\", &of_root, sizeof tag, tag), 0);
        char shown[1024] = "";
        CHILD_CHECK_EQ(ws_get_view_by_uuid(&u1, sizeof shown, shown, sizeof tag, tag), 1);
        CHILD_CHECK_EQ(std::string(shown), std::string("C:\\ws"));
        ws_free_handle(&w);
        // Asked for the handle, the registry's answer goes on to open it.
        int in = 0;
        CHILD_CHECK_EQ(ws_is_in_ws("C:\\ws\\a", 1, &in, &w, sizeof root, root), 0);
        CHILD_CHECK(in == 1 && w != nullptr && std::string(ws_get_pname(w)) == "C:\\ws");
        ws_free_handle(&w);
        // Without a place for a handle the call still answers in and root, and leaves nothing to
        // free.
        CHILD_CHECK_EQ(ws_is_in_ws("C:\\ws\\a", 3, &in, nullptr, sizeof root, root), 0);
        CHILD_CHECK(in == 1 && std::string(root) == "C:\\ws");
        // An existing root: 1067, and the root is left alone.
        CHILD_CHECK_EQ(ws_create("C:\\ws", h, 0, 0, &w), TBS_ST_EEXIST);
        CHILD_CHECK(w == nullptr);
        CHILD_CHECK(unix_nt_access("C:\\ws\\view.dat", 0) == 0);
        // A second workspace of the view: the known list keeps the first.
        CHILD_CHECK_EQ(ws_create("C:\\ws_b", h, 0, 0, nullptr), 0);
        CHILD_CHECK_EQ(ws_get_pname_by_view_uuid(&u1, sizeof root, root, nullptr), 0);
        CHILD_CHECK_EQ(std::string(root), std::string("C:\\ws"));
        // The list keeps C:\ws_b, so destroying one workspace of a view must drop only that root's
        // entry.
        CHILD_CHECK_EQ(ws_destroy("C:\\ws"), 0);
        CHILD_CHECK(unix_nt_access("C:\\ws", 0) != 0);
        CHILD_CHECK(ws_list() == std::vector<std::string>({"C:\\ws_b"}));
        // Without a view only the directory is made.
        CHILD_CHECK_EQ(ws_create("C:\\plain", nullptr, 0, 0, &w), 0);
        // Success does not promise a handle here: without a view the status is 0 while w is null
        // and no view.dat exists.
        CHILD_CHECK(w == nullptr && unix_nt_access("C:\\plain", 0) == 0 &&
                    unix_nt_access("C:\\plain\\view.dat", 0) != 0);
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to create directory \"C:\\ws\": " +
                               std::string(tbs_strerror(TBS_ST_EEXIST)) + ".\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to create snapshot view \"C:\\ws\".\n"));
}

// The directory exists by the time the web-view property is asked, so the failure has to undo it.
// Neither the root nor an entry in the known list may stay behind.
TEST_F(WsHandle, ACreationThatFailsLaterRemovesItsRoot) {
  const auto r = with_views(
      [](Servers &) {},  // view 2 does not know the web-view property
      [&](Servers &) {
        view_clnt_handle_t *h = open_a(2);
        CHILD_CHECK(h != nullptr);
        ws_handle_t *w = nullptr;
        CHILD_CHECK(ws_create("C:\\ws2", h, 0, 0, &w) != 0);
        CHILD_CHECK(w == nullptr);
        CHILD_CHECK(unix_nt_access("C:\\ws2", 0) != 0);
        CHILD_CHECK(ws_list().empty());
        view_free_handle(h);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"view_get_prop(VIEW_PROP_WEBVIEW)\" failed: "));
  const std::string opened = "Unable to open snapshot view \"C:\\ws2\".\n";
  // Asserted first because find and rfind both give npos for a missing text and would then compare
  // equal. Once the text is there, equal positions mean that it occurs exactly once.
  ASSERT_THAT(r.err, HasSubstr(opened));
  EXPECT_EQ(r.err.find(opened), r.err.rfind(opened)) << "printed once";
  EXPECT_THAT(r.err, HasSubstr("Unable to create snapshot view \"C:\\ws2\".\n"));
}

// Counts server calls around the getters to show what a handle remembers, then checks which of
// that a copy takes over and that a failure is not remembered.
TEST_F(WsHandle, PropertiesAreAskedOncePerHandle) {
  const auto r = with_views(
      [](Servers &s) {
        seed(s, 1);
        seed(s, 4, 0, false);  // a server that does not know property 5
      },
      [&](Servers &s) {
        view_clnt_handle_t *h = open_a(1);
        CHILD_CHECK_EQ(ws_create("C:\\ws", h, 0, 0, nullptr), 0);
        view_free_handle(h);
        ws_handle_t *w = nullptr;
        CHILD_CHECK_EQ(ws_get_handle("C:\\ws\\x", 0, &w), 0);
        // Taken after the handle was opened, so the calls made by the opening itself do not enter
        // the differences checked below.
        const size_t props = s.a.count(kProcGetprop), modes = s.a.count(kProcTextMode);
        // The first round may go to the server and fills the cache; the second has to be answered
        // from the handle alone.
        for (int i = 0; i < 2; ++i) {
          // web and automatic start at 9 because 0 is their expected answer: an output that was
          // never written would otherwise pass.
          int flag = 0, mode = 0, web = 9, automatic = 9;
          tbs_text_mode_t text = 0;
          CHILD_CHECK_EQ(ws_get_uses_slinks(w, &flag), 0);
          CHILD_CHECK_EQ(flag, 1);
          CHILD_CHECK_EQ(ws_get_hijacked_mode(w, &mode), 0);
          CHILD_CHECK_EQ(mode, 2);
          CHILD_CHECK_EQ(ws_get_is_web_view(w, &web), 0);
          CHILD_CHECK_EQ(web, 0);
          CHILD_CHECK_EQ(ws_get_is_automatic_view(w, &automatic), 0);
          CHILD_CHECK_EQ(automatic, 0);
          CHILD_CHECK_EQ(ws_get_text_mode(w, &text), 0);
          CHILD_CHECK_EQ(text, 2);
        }
        // Web and automatic were asked when the handle was made.
        CHILD_CHECK_EQ(s.a.count(kProcGetprop), props + 2);
        // Two rounds of five getters cost two property calls, for uses-slinks and hijacked mode,
        // and a single text-mode call.
        CHILD_CHECK_EQ(s.a.count(kProcTextMode), modes + 1);
        // A copy has its own connection and none of the session's fields.
        w->area = stg_create_area(512);
        // Together with the area this gives the original session fields that a plain copy of the
        // struct would carry over, so the check below can tell a reset from a byte copy.
        w->active_dir_slink_count = 3;
        ws_handle_t *copy = nullptr;
        CHILD_CHECK_EQ(ws_copy_handle(w, 0, &copy), 0);
        CHILD_CHECK(copy->view != nullptr && copy->view != w->view);
        CHILD_CHECK(copy->area == nullptr && copy->visited == nullptr &&
                    copy->active_dir_slinks == nullptr && copy->active_dir_slink_count == 0);
        // The cached answers do go along with a copy, which therefore need not ask the server
        // again.
        CHILD_CHECK(copy->uses_slinks_known == 1 && std::string(copy->root_pname) == "C:\\ws");
        // With 1 as second argument the copy is made without a connection.
        ws_handle_t *bare = nullptr;
        CHILD_CHECK_EQ(ws_copy_handle(w, 1, &bare), 0);
        CHILD_CHECK(bare->view == nullptr);
        ws_free_handle(&bare);
        // Taking the connection: the next server call opens another.
        view_clnt_handle_t *taken = ws_get_view_handle(copy, 1);
        // Asked with 1, ws_get_view_handle gives the connection away and leaves null in the
        // handle, so the caller has to free it; asked with 0 it only shows the pointer.
        CHILD_CHECK(taken != nullptr && ws_get_view_handle(copy, 0) == nullptr);
        // Forgetting the cached answer forces a server call on a handle that has no connection.
        copy->text_mode_known = 0;
        tbs_text_mode_t text = 0;
        CHILD_CHECK_EQ(ws_get_text_mode(copy, &text), 0);
        CHILD_CHECK(ws_get_view_handle(copy, 0) != nullptr &&
                    ws_get_view_handle(copy, 0) != taken);
        view_free_handle(taken);
        ws_free_handle(&copy);
        ws_free_handle(&w);
        // A failed ask is reported and not kept.
        h = open_a(4);
        CHILD_CHECK_EQ(ws_create("C:\\ws4", h, 0, 0, &w), 0);
        view_free_handle(h);
        // The 7 must survive both calls: a failing getter leaves its output alone.
        int flag = 7;
        CHILD_CHECK_EQ(ws_get_uses_slinks(w, &flag), TBS_ST_EINVAL);
        CHILD_CHECK_EQ(flag, 7);
        CHILD_CHECK_EQ(ws_get_uses_slinks(w, &flag), TBS_ST_EINVAL);
        ws_free_handle(&w);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string failed = "Operation \"view_getprop(VIEW_PROP_WS_USES_SLINKS)\" failed: " +
                             std::string(tbs_strerror(TBS_ST_EINVAL)) + ".\n";
  ASSERT_THAT(r.err, HasSubstr(failed));
  // The positions differ only if the message occurs at least twice, once for each of the two
  // failed asks.
  EXPECT_NE(r.err.find(failed), r.err.rfind(failed)) << "asked again";
}

// Shows what a handle opened without a connection can still answer when no connection can be made
// for it later either.
TEST_F(WsHandle, AHandleWithoutViewNeverAsksTheServer) {
  const auto r = with_views(
      [](Servers &) {},
      [&](Servers &s) {
        // A workspace of view 5, which the registry does not know: no connection can be had.
        char text[40];
        const tbs_uuid_t u5 = view_uuid(5);
        // The workspace is built by hand, since ws_create would need a handle of a view that
        // cannot be reached.
        CHILD_CHECK(unix_nt_mkdir("C:\\ws") == 0);
        FILE *f = unix_nt_fopen("C:\\ws\\view.dat", "w");
        CHILD_CHECK(f != nullptr);
        std::fprintf(f, "ws_oid:0123456789abcdef0123456789abcdef view_uuid:%s",
                     tbs_uuid_to_dstr(&u5, text));
        unix_nt_fclose(f);
        const size_t props = s.a.count(kProcGetprop);
        ws_handle_t *w = nullptr;
        // The 1 asks for a handle without a connection, which is why opening succeeds although
        // view 5 is unknown; with 0 the same pathname fails further down.
        CHILD_CHECK_EQ(ws_get_handle("C:\\ws\\x", 1, &w), 0);
        CHILD_CHECK_EQ(ws_check_web_view_constraint(w), 0);
        CHILD_CHECK_EQ(s.a.count(kProcGetprop), props);
        // The automatic getter does not fail, and leaves the answer alone.
        int automatic = 7;
        CHILD_CHECK_EQ(ws_get_is_automatic_view(w, &automatic), 0);
        CHILD_CHECK_EQ(automatic, 7);
        // Unlike the automatic getter above, this one reports that it could not ask.
        int web = 0;
        CHILD_CHECK(ws_get_is_web_view(w, &web) != 0);
        ws_free_handle(&w);
        // Opening with a connection fails cleanly.
        CHILD_CHECK(ws_get_handle("C:\\ws\\x", 0, &w) != 0);
        CHILD_CHECK(w == nullptr);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to establish connection to snapshot view \"" +
                               uuid_text(view_uuid(5)) + "\": "));
  const std::string opened = "Unable to open snapshot view \"C:\\ws\".\n";
  ASSERT_THAT(r.err, HasSubstr(opened));
  EXPECT_EQ(r.err.find(opened), r.err.rfind(opened)) << "printed once";
}

// The workspace of a view handle, loud and silent: view 1 is dynamic, view 2 a snapshot view
// whose workspace this process does not know, view 3 one whose workspace it made.  The handle
// found keeps working once the caller's view handle is gone.
TEST_F(WsHandle, AViewHandlesWorkspaceIsFoundForSnapshotViewsOnly) {
  const std::string unknown = "Unable to determine snapshot view: " +
                              std::string(tbs_strerror(TBS_ST_NOT_FOUND)) + "\n";
  const std::string no_open = "Unable to open snapshot view.\n";
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "loud");
    // The two functions share a signature, so one body serves both forms and only the expected
    // output differs.
    const auto by_viewh = silent ? ws_get_handle_by_viewh_silent : ws_get_handle_by_viewh;
    // The host's drive outlives the child: each form makes its own workspace.
    const std::string root = silent ? "C:\\ws_silent" : "C:\\ws_loud";
    const auto r = with_views(
        [](Servers &s) {
          for (int n = 1; n <= 3; ++n) {
            seed(s, n);
            // seed does not set this property. View 1 gets 0 and is dynamic, views 2 and 3 get 1.
            s.a.model().find(view_uuid(n))->props[VIEW_PROP_SNAPSHOT] = n == 1 ? 0 : 1;
          }
        },
        [&](Servers &) {
          view_clnt_handle_t *made = open_a(3);
          // Only view 3 gets a workspace from this process, so looking up view 2 in the known list
          // finds nothing.
          CHILD_CHECK_EQ(ws_create(root.c_str(), made, 0, 0, nullptr), 0);
          view_free_handle(made);
          struct Case {
            int view;
            bool enabled;
            tbs_status_t status;
          };
          // With workspaces switched off, a dynamic view and a snapshot view give the same
          // TBS_ST_NOT_OBJECT. The case that succeeds uses view 3 again, so its earlier refusal
          // came from the switch alone.
          const Case cases[] = {
              {1, true, TBS_ST_ERROR},    {2, true, TBS_ST_NOT_FOUND},
              {3, false, TBS_ST_NOT_OBJECT}, {1, false, TBS_ST_NOT_OBJECT},
              {3, true, 0},
          };
          for (const Case &c : cases) {
            view_clnt_handle_t *h = open_a(c.view);
            CHILD_CHECK(h != nullptr);
            // The switch is turned back on right after the one call, so the checks and the next
            // case run with workspaces enabled.
            ws_enable_workspaces(c.enabled ? 1 : 0);
            // Starts as a non-null address, so the null check after a failure proves that the
            // function cleared the pointer itself.
            ws_handle_t *w = reinterpret_cast<ws_handle_t *>(&w);
            const tbs_status_t st = by_viewh(h, &w);
            ws_enable_workspaces(1);
            // The view number is in both pairs only so that a failed check shows which case it
            // was.
            CHILD_CHECK_EQ(std::make_pair(c.view, st), std::make_pair(c.view, c.status));
            if (st != 0) {
              CHILD_CHECK(w == nullptr);
              view_free_handle(h);
              continue;
            }
            CHILD_CHECK(w != nullptr && ws_get_pname(w) == root);
            const tbs_uuid_t u3 = view_uuid(3);
            CHILD_CHECK(tbs_uuid_eq(ws_get_view_uuid(w), &u3));
            view_clnt_handle_t *own = ws_get_view_handle(w, 0);
            CHILD_CHECK(own != nullptr && own != h);
            // The caller's handle goes first; the property call below then has to work over the
            // workspace's own connection.
            view_free_handle(h);
            uint32_t snapshot = 0;
            CHILD_CHECK_EQ(view_getprop(own, VIEW_PROP_SNAPSHOT, &snapshot), 0);
            CHILD_CHECK_EQ(snapshot, 1u);
            ws_free_handle(&w);
          }
          return 0;
        });
    EXPECT_EQ(r.status, 0) << r.err;
    if (silent) {
      EXPECT_THAT(r.err, Not(HasSubstr(unknown)));
      EXPECT_THAT(r.err, Not(HasSubstr(no_open)));
    } else {
      // Only for view 2: neither the dynamic view nor the switched-off workspaces print.
      EXPECT_EQ(r.err, "noname: Error: " + unknown + "noname: Warning: " + no_open);
    }
  }
}

// Property 11 is 1 here, which makes view 3 a web view. Without the variable the workspace is made
// with a warning, with it the creation is refused.
TEST_F(WsHandle, AWebViewIsWarnedOnceOrRefusedUnderForceGui) {
  const std::string text =
      "This tool should not be used to access a Web View.  All access to a Web view should be "
      "via the Web interface.  Changes in the view's server side state will not be reflected "
      "in the client side view state.\n";
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "force" : "plain");
    // Set before with_views, so that the body's process starts with the value in place.
    set_env("ORVEX_FORCE_GUI", force ? "1" : nullptr);
    const auto r = with_views(
        [](Servers &s) { seed(s, 3, 1); },
        [&](Servers &) {
          view_clnt_handle_t *h = open_a(3);
          ws_handle_t *w = nullptr;
          const std::string root = force ? "C:\\web_forced" : "C:\\web";
          const tbs_status_t st = ws_create(root.c_str(), h, 0, 0, &w);
          view_free_handle(h);
          if (force) {
            CHILD_CHECK_EQ(st, TBS_ST_ERROR);
            CHILD_CHECK(unix_nt_access(root.c_str(), 0) != 0);
            return 0;
          }
          CHILD_CHECK_EQ(st, 0);
          CHILD_CHECK(ws_list().empty());  // a web view is not registered
          ws_handle_t *again = nullptr;
          // Opens the same web view a second time in one process, which must not print the text
          // again.
          CHILD_CHECK_EQ(ws_get_handle(root.c_str(), 0, &again), 0);
          ws_free_handle(&again);
          ws_free_handle(&w);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_THAT(r.err, HasSubstr(text));
    EXPECT_EQ(r.err.find(text), r.err.rfind(text)) << "once per process";
    if (force) {
      EXPECT_THAT(r.err, HasSubstr("Error: " + text));
    } else {
      EXPECT_THAT(r.err, HasSubstr("Warning: " + text));
    }
  }
}

}  // namespace
