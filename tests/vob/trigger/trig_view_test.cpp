// The view group of a session's variables: the view tag, the kind of view with its web and
// automatic suffixes, and the snapshot root, through the real view client against a view
// server stand-in on hostB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "brokd/rgy.h"
#include "child_check.h"
#include "testbed/view/view_server.h"
#include "trig_fixture.h"

namespace {
namespace trig_view_test {

using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

class ViewGroup : public TrigTest {};

std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "<unset>";
}

TEST_F(ViewGroup, KindAndSnapshotRoot) {
  struct Case {
    const char *tag;
    bool snapshot, web, automatic;
    const char *kind;
  };
  const Case cases[] = {
      {"v_snap", true, true, true, "snapshot web automatic"},
      {"v_dyn", false, false, false, "dynamic"},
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
      if (c.web) f.prop(11, 1);
      if (c.automatic) f.prop(14, 1);
      if (!vs.start("127.0.1.1")) return 70;
      vs.register_with(broker(0), "/vws");
      s.registry->put(RGY_DB_VIEW_TAG, std::string("-tag=") + c.tag +
                                           ";-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" +
                                           "-view_uuid=" + vobtest::text(u) + ";",
                      "site");
      s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;-view_uuid=" +
                                              vobtest::text(u) + ";");
      objtest::Record rec;
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_checkout(o.h, "\\a\\foo.c", nullptr, 0, t.element, t.main, 0, nullptr,
                                   0, c.tag, &rec.info, 0, &session),
                     0);
      CHILD_CHECK(session != nullptr);
      CHILD_CHECK_EQ(ev("QUILLON_VIEW_TAG"), c.tag);
      CHILD_CHECK_EQ(ev("QUILLON_VIEW_KIND"), c.kind);
      // The workspace root is not to be had yet: the variable stays unset.
      CHILD_CHECK_EQ(ev("QUILLON_SNAPSHOT_PN"), "<unset>");
      CHILD_CHECK_EQ(std::string(session->view_tag), c.tag);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
    if (c.snapshot) {
      EXPECT_THAT(event_log(), HasSubstr("ws_get_handle_by_viewh_silent"));
    }
  }
}

}  // namespace trig_view_test
}  // namespace
