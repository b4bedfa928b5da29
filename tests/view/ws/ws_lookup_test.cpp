// Driverless lookups against the stand-in view server: the walk through the name cache (links,
// "..", extended names, the step and pass bounds), workspace files answered as view-private
// objects, the registry outputs of the workspace of a pathname, and the directory items and
// link stack of the names module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "ks/stg.h"
#include "view/clnt/view_xdr_obj.h"
#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_name.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws_vob_op.h"
#include "view/ws/ws_wso.h"
#include "vob/session/obj_v.h"
#include "ws_host.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_view_seed.h"
#include "ws_lookup_priv.h"

namespace {

using ::testing::HasSubstr;
using viewtest::open_a;
using viewtest::Servers;
using viewtest::view_uuid;

using wsseed::fh;
using wsseed::handle;
using wsseed::write_win;
using wsseed::seed;
using wsseed::two_vobs;

class WsLookup : public viewtest::ViewTest {
 protected:
  std::string event_log() { return wsseed::event_log_at(host().path()); }
};

TEST_F(WsLookup, WalksTheViewAndAnswersWorkspaceFiles) {
  // One lookup and the answer it must give. When the expected status is not 0 only the status is
  // compared, so the remaining columns of such rows are fillers.
  struct Case {
    const char *rel;
    int follow, vob_only;
    tbs_status_t status;
    int32_t mtype;      // when 0
    int object;         // fh number of the answer (0: none, -1: not checked)
    const char *leaf;
    int is_root;
    const char *real;   // nullptr: not checked
  };
  // Twenty rounds of leaving the VOB by ".." and entering it again, which must still end at the
  // root of v (type 3, object 1). It is the longest walk of this shape that the table expects to
  // succeed.
  const std::string deep_ok = [] {
    std::string p = "v";
    for (int i = 0; i < 20; ++i) p += "\\..\\v";
    return p;
  }();
  // One round more, 21 in total, must give 1083. Together with deep_ok this pins the bound from
  // both sides, so a change of the limit by one breaks one of the two rows.
  const std::string too_many = deep_ok + "\\..\\v";
  // The 100 trailing characters are the part still to be walked when the link is met. The link
  // text and this rest must together be too long, so shortening either may turn the row into a
  // different answer.
  const std::string long_rest = "v\\long\\" + std::string(100, 'x');
  // Some rows point into deep_ok, too_many and long_rest, so those strings must outlive the table.
  // The follow column acts on the last component: v\lnk gives the target v\sub\leaf (object 4)
  // with 1 and the link itself (type 7, object 5) with 0.
  const Case cases[] = {
      {"v\\file", 0, 0, 0, 8, 2, "file", 0, "v\\file"},
      {"v", 0, 0, 0, 3, 1, "", 1, "v"},
      {"v\\sub\\leaf", 0, 1, 0, 8, 4, "leaf", 0, "v\\sub\\leaf"},
      {"v\\lnk", 1, 0, 0, 8, 4, "leaf", 0, "v\\sub\\leaf"},
      {"v\\lnk", 0, 0, 0, 7, 5, "lnk", 0, "v\\lnk"},
      {"v\\sub\\..\\file", 0, 0, 0, 8, 2, "file", 0, "v\\file"},
      {"v\\file@@", 0, 0, 0, 8, 2, "file", 0, nullptr},
      // ".." at a VOB root goes on at the workspace level; as the last component it is 1003.
      {"v\\..\\w\\f2", 0, 0, 0, 8, 21, "f2", 0, "w\\f2"},
      {"v\\..", 0, 0, 1003, 0, -1, nullptr, 0, nullptr},
      {deep_ok.c_str(), 0, 0, 0, 3, 1, "", 1, nullptr},
      {too_many.c_str(), 0, 0, 1083, 0, -1, nullptr, 0, nullptr},
      {"v\\abs\\x", 0, 0, TBS_ST_ENOENT, 0, -1, nullptr, 0, nullptr},
      {"v\\l1\\x", 0, 0, 1083, 0, -1, nullptr, 0, nullptr},
      // A link text that makes the rest of the walk overflow its buffer.
      {long_rest.c_str(), 0, 0, TBS_ST_ENAMETOOLONG, 0, -1, nullptr, 0, nullptr},
      // Workspace files: a file the VOB does not hold is view-private (not with vob_only); a
      // spelling the disk does not store is nothing; a hijacked file is view-private unless
      // the lookup follows.
      {"v\\priv", 0, 0, 0, 19, 0, "", 0, nullptr},
      {"v\\priv", 0, 1, TBS_ST_ENOENT, 0, -1, nullptr, 0, nullptr},
      {"v\\PRIV", 0, 0, TBS_ST_ENOENT, 0, -1, nullptr, 0, nullptr},
      {"v\\hij", 0, 0, 0, 19, 0, "", 0, nullptr},
      {"v\\hij", 1, 0, 0, 8, 9, "hij", 0, nullptr},
      // Outside the VOBs: 1003 for a workspace directory, else not found.
      {"x\\y", 0, 0, 1003, 0, -1, nullptr, 0, nullptr},
      {"z\\y", 0, 0, TBS_ST_ENOENT, 0, -1, nullptr, 0, nullptr},
  };
  const auto r = with_views(seed, [&](Servers &) {
    ws::set_lookup_vob_prefix(two_vobs);
    CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
    CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\v"), 0);
    // x and x\y exist on disk but belong to neither VOB, which is what makes the x\y row 1003. z
    // is never created, so z\y is plainly not found.
    CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\x"), 0);
    CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws\\x\\y"), 0);
    CHILD_CHECK(write_win("C:\\ws\\v\\priv", "p"));
    // The VOB also holds this name, as object 9. Without follow the disk file wins and is answered
    // as view-private with no object; with follow the lookup goes past it to object 9.
    CHILD_CHECK(write_win("C:\\ws\\v\\hij", "changed"));
    ws_handle_t w;
    handle(&w);
    CHILD_CHECK(w.view != nullptr);
    for (const Case &c : cases) {
      // Outputs start afresh for each row, so an answer left by an earlier row cannot satisfy a
      // later one. The "?" and -1 starting values show that an output was really written: a VOB
      // root must turn leaf from "?" into an empty string.
      view_fhandle_t obj{}, dir{}, root{};
      view_vstat_t st{};
      tbs_oid_t vob{};
      tbs_uuid_t rep{};
      int flag = -1, is_root = -1;
      char leaf[256] = "?", real[1024] = "?";
      // The full set of outputs is requested, but vob, flag, rep, root and dir are not compared
      // below.
      const tbs_status_t got =
          ws_lookup_pn_realpath(&w, c.rel, c.follow, c.vob_only, &obj, &st, &vob, &flag,
                                &is_root, &rep, &root, &dir, sizeof leaf, leaf, sizeof real, real);
      bool ok = got == c.status;
      if (ok && c.status == 0) {
        ok = st.mtype == c.mtype && std::string(leaf) == c.leaf && is_root == c.is_root;
        // Object 0 is not looked up with fh(); those rows are the view-private ones, whose handle
        // is compared with a zeroed one in the type 19 check.
        if (c.object > 0) ok = ok && wsseed::same(obj, fh(c.object));
        if (c.real != nullptr) ok = ok && std::string(real) == c.real;
        // A view-private file has no VOB object behind it, so the answer carries the marker oid, a
        // zero object time and an empty handle. Callers can tell it from a real element by these.
        if (c.mtype == 19)
          ok = ok && tbs_oid_eq(&st.obj_oid, &WS_OID_WS_PVT) && st.obj_time.tv_sec == 0 &&
               wsseed::same(obj, view_fhandle_t{});
      }
      // The body stops at the first wrong row, so it prints the whole answer first; the text
      // reaches the failure message through r.err.
      if (!ok) {
        std::fprintf(stderr, "case %s follow %d: status %d mtype %d leaf \"%s\" root %d real \"%s\"\n",
                     c.rel, c.follow, int(got), int(st.mtype), leaf, is_root, real);
        return 1;
      }
    }
    // The marker's bytes as other tools store them.
    const unsigned char bytes[16] = {0xd0, 0xbf, 0x12, 0x86, 0x3d, 0x42, 0xd0, 0x11,
                                     0xb7, 0x5e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // Compares raw memory and not fields, which also pins the field order and byte order of the
    // oid. A tbs_oid_eq comparison would not notice a change in the stored layout.
    CHILD_CHECK_EQ(std::memcmp(&WS_OID_WS_PVT, bytes, sizeof bytes), 0);
    // The extended answers of the last component.
    view_name_state_t flags = 99;
    char name[64] = "?";
    // Outputs the caller does not want are passed as null and the call must still succeed. Only
    // the status is compared here, not flags or name.
    CHILD_CHECK_EQ(ws_lookup_ext(&w, "v\\file", 0, 1, 1, nullptr, nullptr, &flags, nullptr,
                                 nullptr, sizeof name, name),
                   0);
    view_free_handle(w.view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsLookup, DirectoryItemsAndTheLinkStack) {
  const auto r = with_views(seed, [&](Servers &) {
    ws::set_lookup_vob_prefix(two_vobs);
    CHILD_CHECK_EQ(unix_nt_mkdir("C:\\ws"), 0);
    ws_handle_t w;
    handle(&w);
    struct Case {
      const char *rel;
      tbs_status_t status;
      int dir_fh;
      const char *dir, *leaf;
    };
    // The answer is the parent directory's handle and pathname with the last component split off:
    // v\sub\leaf gives object 3, "v\sub" and "leaf". The pathname with a leading backslash is
    // refused with a message of its own, while v\nothing is well formed but unknown; both messages
    // are matched after the body ends.
    const Case cases[] = {
        {"v\\sub\\leaf", 0, 3, "v\\sub", "leaf"},
        {"v\\file", 0, 1, "v", "file"},
        // A VOB root is its own item: its handle, its pathname and an empty leaf.
        {"v", 0, 1, "v", ""},
        {"\\v\\a", TBS_ST_ERROR, 0, "", ""},
        {"v\\nothing", TBS_ST_ENOENT, 0, "", ""},
    };
    for (const Case &c : cases) {
      view_fhandle_t dfh{};
      char dir[256] = "", leaf[256] = "";
      const tbs_status_t st = ws_pname_to_dir_item(c.rel, &w, &dfh, sizeof dir, dir, sizeof leaf, leaf);
      // On success the handle, directory and leaf must agree together. On failure the outputs are
      // left out of the comparison.
      if (st != c.status ||
          (st == 0 && (!wsseed::same(dfh, fh(c.dir_fh)) ||
                       std::string(dir) != c.dir || std::string(leaf) != c.leaf))) {
        std::fprintf(stderr, "case %s: status %d dir \"%s\" leaf \"%s\"\n", c.rel, int(st), dir, leaf);
        return 1;
      }
    }
    // The link stack grows past its first capacity and refuses to underflow.
    for (int i = 0; i < 40; ++i)
      CHILD_CHECK_EQ(ws_push_active_dir_slink(&w, ("v\\d" + std::to_string(i)).c_str()), 0);
    // Forty pushes put "v\d39" at index 39. The pushed strings were temporaries that are gone by
    // now, so reading the entry back also shows that the stack keeps its own copies.
    CHILD_CHECK(w.active_dir_slink_count == 40 && std::string(w.active_dir_slinks[39]) == "v\\d39");
    CHILD_CHECK_EQ(ws_pop_active_dir_slink(&w), 0);
    // One pop leaves 39 entries, so the reset has something to drop. The next pop then finds the
    // stack empty and must fail; its underflow text goes to the event log, which is why it is
    // matched there and not in r.err.
    ws_reset_active_dir_slinks(&w);
    CHILD_CHECK_EQ(ws_pop_active_dir_slink(&w), TBS_ST_ERROR);
    // A meta-type the workspace cannot hold.
    CHILD_CHECK_EQ(ws_check_obj_mtype_for_load(8, "v\\file"), 0);
    // Type 8 passes, while 11 is refused with a message that spells the type out as "branch" and
    // names the pathname.
    CHILD_CHECK_EQ(ws_check_obj_mtype_for_load(11, "v\\br"), TBS_ST_ERROR);
    view_free_handle(w.view);
    stg_delete_area(&w.area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Not a relative pathname: \"\\v\\a\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to lookup \"v\\nothing\": "));
  EXPECT_THAT(r.err, HasSubstr("Unacceptable object type (branch) for \"v\\br\".\n"));
  EXPECT_THAT(event_log(), HasSubstr("active dir slink stack underflow.\n"));
}

TEST_F(WsLookup, TheWorkspaceOfAPathnameAndItsRegistryEntries) {
  const std::string u1 = viewtest::uuid_text(view_uuid(1)), u2 = viewtest::uuid_text(view_uuid(2)),
                    u3 = viewtest::uuid_text(view_uuid(3));
  const auto r = with_views(
      [&](Servers &s) {
        testbed::ViewFixture(s.a.model()).on(view_uuid(1)).prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_AUTOMATIC, 0);
        // The three views differ in what the registry holds. View 1 has a view_object entry marked
        // snapshot and one tag, view 2 has an unmarked view_object and no tag, and view 3 has two
        // tags and no view_object.
        s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v1.vws;-view_uuid=" +
                                                u1 + ";-attributes=snapshot;");
        s.registry->put(RGY_DB_VIEW_TAG, "-tag=v1;-hostname=hostA;-global_path=\\\\hostA\\v1;"
                                         "-view_uuid=" + u1 + ";", "site");
        s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v2.vws;-view_uuid=" +
                                                u2 + ";");
        // Two tags share one view uuid, so a search by uuid finds two entries where exactly one is
        // expected. This produces the "num_rgy_ent == 1" text in the event log.
        for (const char *tag : {"v3", "v3b"})
          s.registry->put(RGY_DB_VIEW_TAG, std::string("-tag=") + tag +
                                               ";-hostname=hostA;-global_path=\\\\hostA\\v3;"
                                               "-view_uuid=" + u3 + ";", "site");
      },
      [&](Servers &) {
        for (int n = 1; n <= 3; ++n) {
          const std::string root = "C:\\ws" + std::to_string(n);
          CHILD_CHECK(wstest::mkdirs(root + "\\v"));
          // Ties root number n to view n. ws_get_view has to find this from a pathname further
          // down, and v\x is never created, so the last component need not exist on disk.
          CHILD_CHECK(wsseed::write_view_dat(root, n));
        }
        tbs_uuid_t got{};
        char tag[32] = "?", host[32] = "?", gpath[64] = "?", lpath[64] = "?", rel[64] = "?";
        // The answer joins two registry entries: tag and global path come from view_tag, and the
        // local path comes from view_object. The relative part is what follows the workspace root,
        // so C:\ws1\v\x gives v\x.
        CHILD_CHECK_EQ(ws_get_view("C:\\ws1\\v\\x", &got, sizeof tag, tag, sizeof host, host,
                                   sizeof gpath, gpath, sizeof lpath, lpath, sizeof rel, rel),
                       0);
        CHILD_CHECK(viewtest::uuid_text(got) == u1);
        CHILD_CHECK(std::string(tag) == "v1" && std::string(host) == "hostA" &&
                    std::string(gpath) == "\\\\hostA\\v1" && std::string(lpath) == "/vws/v1.vws" &&
                    std::string(rel) == "v\\x");
        // No view_tag entry: 1002; two for one view: an internal error, 1001.
        CHILD_CHECK_EQ(ws_get_view("C:\\ws2\\v", &got, sizeof tag, tag, 0, nullptr, 0, nullptr, 0,
                                   nullptr, 0, nullptr),
                       TBS_ST_NOT_FOUND);
        // A size of 0 with a null buffer declines an output; only the uuid and tag are asked for
        // here.
        CHILD_CHECK_EQ(ws_get_view("C:\\ws3\\v", &got, sizeof tag, tag, 0, nullptr, 0, nullptr, 0,
                                   nullptr, 0, nullptr),
                       TBS_ST_ERROR);
        // The workspace root itself names no object.
        CHILD_CHECK_EQ(view_ws_lookup_pn("C:\\ws1", 0, 0, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                         nullptr),
                       1003);
        // Snapshot views by their view_object entries.
        struct Case {
          int view;
          tbs_status_t status;
          int is_ws;
        };
        // The attributes=snapshot field decides the flag, so view 2 succeeds with 0. View 4 has no
        // entry, and is_ws must still change from -1 to 0, meaning the output is cleared on
        // failure too.
        for (const Case &c : {Case{1, 0, 1}, Case{2, 0, 0}, Case{4, TBS_ST_NOT_FOUND, 0}}) {
          const tbs_uuid_t u = view_uuid(c.view);
          int is_ws = -1;
          CHILD_CHECK_EQ(view_ws_is_ws_uuid(&u, &is_ws), c.status);
          CHILD_CHECK_EQ(is_ws, c.is_ws);
        }
        int is_ws = -1;
        CHILD_CHECK_EQ(view_ws_is_ws_tag("v1", &is_ws), 0);
        CHILD_CHECK_EQ(is_ws, 1);
        // For an unknown tag only the status is compared, not the flag.
        CHILD_CHECK_EQ(view_ws_is_ws_tag("nope", &is_ws), TBS_ST_NOT_FOUND);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("num_rgy_ent == 1"));
}

// Moving a loaded object: both directories must be in one workspace; the move is handed to
// the workspace as its two directories' scopes.
TEST_F(WsLookup, AMoveStaysInsideOneWorkspace) {
  // Both views are registered alike, as snapshots with one tag each, so the refusals below come
  // from how source and destination are paired and not from a missing entry.
  const auto r = with_views(
      [&](Servers &s) {
        for (int n = 1; n <= 2; ++n) {
          const std::string u = viewtest::uuid_text(view_uuid(n)), v = "v" + std::to_string(n);
          testbed::ViewFixture(s.a.model())
              .on(view_uuid(n))
              .prop(VIEW_PROP_WEB, 0)
              .prop(VIEW_PROP_AUTOMATIC, 0);
          s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/" + v +
                                                  ".vws;-view_uuid=" + u +
                                                  ";-attributes=snapshot;");
          s.registry->put(RGY_DB_VIEW_TAG, "-tag=" + v +
                                               ";-hostname=hostA;-global_path=\\\\hostA\\" + v +
                                               ";-view_uuid=" + u + ";", "site");
        }
      },
      [&](Servers &) {
        for (int n = 1; n <= 2; ++n) {
          const std::string root = "C:\\ws" + std::to_string(n);
          CHILD_CHECK(wstest::mkdirs(root + "\\v\\a"));
          CHILD_CHECK(wsseed::write_view_dat(root, n));
        }
        // An ordinary directory with no view data written to it, so it stands for a pathname in no
        // workspace.
        CHILD_CHECK(wstest::mkdirs("C:\\elsewhere"));
        struct Seen {
          int calls = 0;
          std::string args;
        } seen;
        ws_vob_op_update_handlers_t table{};
        // The handler receives its state through this pointer. seen and table are locals of the
        // body, so the handlers are taken out again before it returns.
        table.user_data = &seen;
        table.rename_scope = [](void *data, ws_handle_t *, const char *src_dir,
                                const char *src_leaf, const char *dst_dir,
                                const char *dst_leaf) -> tbs_status_t {
          auto *s = static_cast<Seen *>(data);
          ++s->calls;
          // The directories arrive relative to the workspace root with a leading backslash:
          // C:\ws1\v\a is handed over as \v\a.
          s->args = std::string(src_dir) + "|" + src_leaf + "|" + dst_dir + "|" + dst_leaf;
          return 0;
        };
        (void)ws_vob_op_set_update_handlers(&table);
        struct Case {
          const char *src, *dst;
          tbs_status_t status;
          const char *handed;  // what the workspace is told ("" nothing)
        };
        const Case cases[] = {
            {"C:\\ws1\\v", "C:\\ws1\\v\\a", 0, "\\v|x|\\v\\a|y"},
            {"C:\\ws1\\v", "C:\\ws2\\v", TBS_ST_ERROR, ""},
            {"C:\\ws1\\v", "C:\\elsewhere", TBS_ST_ERROR, ""},
            // A source in no workspace has nothing loaded to move.
            {"C:\\elsewhere", "C:\\ws1\\v", 0, ""},
        };
        for (const Case &c : cases) {
          // Assigns in place, so the address held in table.user_data stays valid and text from the
          // previous row is gone.
          seen = Seen{};
          const tbs_status_t st = obj_move_ws_obj(c.src, "x", c.dst, "y");
          // Comparing the handed text as well proves that a refused move never reached the
          // handler, since an empty string is expected there.
          if (st != c.status || seen.args != c.handed) {
            std::fprintf(stderr, "%s -> %s: status %d handed \"%s\"\n", c.src, c.dst, int(st),
                         seen.args.c_str());
            return 1;
          }
        }
        (void)ws_vob_op_set_update_handlers(nullptr);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Source and destination of a move must be in the same view.\n"));
  // The message names the full destination pathname, leaf included, for each of the two refused
  // moves.
  EXPECT_THAT(r.err, HasSubstr("Unable to update snapshot view for C:\\ws2\\v\\y.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to update snapshot view for C:\\elsewhere\\y.\n"));
}

}  // namespace
