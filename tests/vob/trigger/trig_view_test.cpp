// The view group of a session's variables: the view tag, the kind of view with its web and
// automatic suffixes, the snapshot root, and the pathnames of objects seen through the view,
// through the real view client against a view server stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "brokd/rgy.h"
#include "child_check.h"
#include "testbed/view/view_server.h"
#include "trig_fixture.h"
#include "view/clnt/view_xdr_obj.h"
#include "view/ws/ws.h"
#include "vob/version/ver.h"

namespace {
namespace trig_view_test {

using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class ViewGroup : public TrigTest {};

std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "<unset>";
}

// The snapshot root is the workspace's that this process knows for the view; without one the
// variable stays unset.  The workspace handle asked for it is released (the child's leak check).
TEST_F(ViewGroup, KindAndSnapshotRoot) {
  struct Case {
    const char *tag;
    bool snapshot, web, automatic;
    const char *kind;
    const char *root;  // the known workspace, or none
  };
  const Case cases[] = {
      {"v_snap", true, true, true, "snapshot web automatic", nullptr},
      {"v_ws", true, false, false, "snapshot", "C:\\ws_snap"},
      {"v_dyn", false, false, false, "dynamic", nullptr},
  };
  install_broker();
  host().set_setting("view.contact_timeout", "60");
  for (const Case &c : cases) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      TrType tt;
      tt.actions = {{1, "\"/bin/true\""}};
      trtype(s, tt, t.element);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      testbed::ViewServer vs;
      const tbs_uuid_t u = vobtest::uuid(60);
      testbed::ViewFixture f(vs.model());
      f.view(u, "/vws/v.vws").prop(2, c.snapshot ? 1 : 0);
      f.prop(11, c.web ? 1 : 0).prop(14, c.automatic ? 1 : 0);
      if (!vs.start("127.0.1.1")) return 70;
      vs.register_with(broker(0), "/vws");
      s.registry->put(RGY_DB_VIEW_TAG, std::string("-tag=") + c.tag +
                                           ";-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" +
                                           "-view_uuid=" + vobtest::text(u) + ";",
                      "site");
      s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;-view_uuid=" +
                                              vobtest::text(u) + ";");
      if (c.root != nullptr) {
        view_clnt_handle_t *vh = nullptr;
        CHILD_CHECK_EQ(view_get_handle_by_tag(c.tag, 1, &vh), 0);
        const tbs_oid_t ws_oid = vobtest::oid(61);
        ws_handle_t *w = nullptr;
        CHILD_CHECK_EQ(ws_get_handle_int(vh, &u, &ws_oid, c.root, &w), 0);
        ws_free_handle(&w);
      }
      objtest::Record rec;
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", nullptr, 0, t.element, t.main, 0, nullptr,
                                   0, c.tag, &rec.info, 0, &session),
                     0);
      CHILD_CHECK(session != nullptr);
      CHILD_CHECK_EQ(ev("QUILLON_VIEW_TAG"), c.tag);
      CHILD_CHECK_EQ(ev("QUILLON_VIEW_KIND"), c.kind);
      CHILD_CHECK_EQ(ev("QUILLON_SNAPSHOT_PN"), c.root != nullptr ? c.root : "<unset>");
      CHILD_CHECK_EQ(std::string(session->view_tag), c.tag);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
    // Silent: a workspace that cannot be found prints nothing.
    EXPECT_THAT(r.err, Not(HasSubstr("snapshot view"))) << c.tag;
  }
}

// Sessions of an element and of a version seen through a view: the element's own pathname is
// its XPN; a version's XPN is the element's pathname with the extended-naming suffix and its
// identifier; PN is the pathname without the suffix.
TEST_F(ViewGroup, ElementPathnames) {
  install_broker();
  host().set_setting("view.contact_timeout", "60");
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    TrType tt;
    tt.ops = {30};
    tt.actions = {{1, "\"/bin/true\""}};
    trtype(s, tt, t.element);
    tbs_oid_t elem_oid{};
    {
      auto g = s.db.lock();
      elem_oid = s.vob->find(t.element)->oid;
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // A snapshot view without a registered root showing the VOB root and foo.c.
    testbed::ViewServer vs;
    const tbs_uuid_t u = vobtest::uuid(60);
    testbed::ViewFixture f(vs.model());
    f.view(u, "/vws/v.vws").prop(2, 1);
    view_vstat_t root{}, file{};
    root.mtype = 2;
    file.mtype = 5;
    file.obj_oid = elem_oid;
    view_fhandle_t dir_fh{}, file_fh{};
    dir_fh.words[0] = 1;
    file_fh.words[0] = 2;
    f.file(dir_fh, "foo.c", file_fh, file);
    f.current().objects.front().vstat = root;
    f.text(file_fh, "gpath1", "\\foo.c");
    f.current().replica_roots.push_back({vobtest::uuid(1), dir_fh});
    if (!vs.start("127.0.1.1")) return 70;
    vs.register_with(broker(0), "/vws");
    s.registry->put(RGY_DB_VIEW_TAG, "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;"
                                     "-view_uuid=" + vobtest::text(u) + ";",
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;-view_uuid=" +
                                            vobtest::text(u) + ";");
    const std::string elem = "<View v>\\a\\foo.c";
    char idstr[256] = "";
    CHILD_CHECK_EQ(ver_get_idstr(o.h, t.versions[1], sizeof idstr, idstr), 0);
    struct Case {
      const char *what;
      db_dbid_t obj;
      std::string xpn, id;
    };
    const Case cases[] = {
        {"element", t.element, elem + "@@", "<unset>"},
        {"version", t.versions[1], elem + "@@" + idstr, idstr},
    };
    objtest::Record rec;
    for (const Case &c : cases) {
      fprintf(stderr, "--- %s ---\n", c.what);  // names the case of a failing check
      unsetenv("QUILLON_XPN");
      unsetenv("QUILLON_PN");
      unsetenv("QUILLON_ID_STR");
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_protect(o.h, c.obj, nullptr, "staff", "", "v", &rec.info, &session),
                     0);
      CHILD_CHECK(session != nullptr);
      CHILD_CHECK_EQ(ev("QUILLON_XPN"), c.xpn);
      CHILD_CHECK_EQ(ev("QUILLON_PN"), elem);
      CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), c.id);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace trig_view_test
}  // namespace
