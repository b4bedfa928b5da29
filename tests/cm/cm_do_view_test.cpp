// The derived-object services against the stand-in driver and a view server stand-in: the
// current view's handle, winkin into a view directory with what it replaces and what it tells
// the driver, and setting the process's view from the working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "brokd/rgy.h"
#include "cm/cm_do.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_view_fixture.h"
#include "ks/fileutl.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs_ctl.h"
#include "view/clnt/view_xdr_obj.h"
#include "vob_fixture.h"

namespace {
namespace cm_do_view_test {

using ::testing::HasSubstr;
using vobtest::Servers;

class CmDoView : public vobtest::VobTest {
 protected:
  // The view "v" of the server and the driver, its directory M:\v\d (native <mdrive>/v/d).
  void SetUp() override {
    VobTest::SetUp();
    mdrive_ = host().path() + "/mdrive";
    std::filesystem::create_directories(mdrive_ + "/v/d");
    host().set_setting("drive.m", mdrive_);
  }
  std::string mdrive_;
};

TEST_F(CmDoView, CurrentViewAndWinkin) {
  const std::string root = host().path(), mdrive = mdrive_;
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const tbs_uuid_t uuid = vobtest::uuid(7);
    const tbs_oid_t dir_oid = crtest::oid(40), do_oid = crtest::oid(41);
    view_fhandle_t dir_fh{}, do_fh{};
    dir_fh.words[0] = 10;
    do_fh.words[0] = 11;
    testbed::ViewServer server;
    {
      view_vstat_t vs{};
      std::memcpy(&vs.obj_oid, &do_oid, sizeof do_oid);
      testbed::ViewFixture(server.model())
          .view(uuid, "/vws/v.vws")
          .dir(dir_fh, {})
          .file(dir_fh, ".do", do_fh, vs);
    }
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    crtest::register_view(s, uuid, "v");
    testbed::DezoDriver driver(root);
    testbed::DezoViews views(driver);
    CHILD_CHECK(driver.start(DEZO_VIEW_ROOT_TYPE));
    views.with([&](testbed::DezoModel &m) {
      m.views["v"] = {"v", uuid, "\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws"};
      testbed::DezoObject o;
      o.oid = dir_oid;
      o.view_uuid = uuid;
      o.fh = dir_fh;
      o.tag = "v";
      o.vstat.fstat.type = 2;
      m.objects["M:\\v\\d"] = o;
      return 0;
    });

    view_clnt_handle_t *h = nullptr;
    char tag[256] = "";
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_do_currview_connect(&h, tag), TBS_ST_ERROR);
      // No process view, and the working directory's view cannot be had (the lookup without
      // the driver answers a failure): the failure is told.
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to get current view information\n"), 1u);
    }
    views.with([&](testbed::DezoModel &m) {
      m.process_view = "v";
      return 0;
    });
    CHILD_CHECK_EQ(cm_do_currview_connect(&h, tag), 0);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(std::string(tag), "v");
    view_free_handle(h);

    // A file at the destination goes first; the view links the derived object under the leaf
    // and the driver forgets the name.
    std::ofstream(mdrive + "/v/d/x.o") << "old";
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_do_winkin(&do_oid, "M:\\v\\d\\x.o"), 0);
      CHILD_CHECK_EQ(count_of(out.text(), "Winked in derived object \"M:\\v\\d\\x.o\"\n"), 1u);
    }
    CHILD_CHECK(!std::filesystem::exists(mdrive + "/v/d/x.o"));
    bool linked = false;
    for (const auto &e : testbed::ViewModel::object(*server.model().find(uuid), dir_fh)->entries)
      linked = linked || e.name == "x.o";
    CHILD_CHECK(linked);
    CHILD_CHECK_EQ(views.with([](testbed::DezoModel &m) { return int(m.invals.size()); }), 1);

    // The driver cannot forget the name: told, and the winkin stands.
    views.script(VIEW_MFS_IOINVAL, 1, 5);
    server.model().find(uuid)->ctl.inval_status = TBS_ST_ERROR;  // nor the view's server
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_do_winkin(&do_oid, "M:\\v\\d\\w.o"), 0);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to invalidate DEZO cache entry for name \"w.o\" in "
                                          "directory \"M:\\v\\d\" - "),
                     1u);
      CHILD_CHECK_EQ(count_of(out.text(), "Winked in derived object \"M:\\v\\d\\w.o\"\n"), 1u);
    }
    server.model().find(uuid)->ctl.inval_status = 0;

    // A directory at the destination stays, with its tree.
    std::filesystem::create_directories(mdrive + "/v/d/sub/deep");
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_do_winkin(&do_oid, "M:\\v\\d\\sub"), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to remove \"M:\\v\\d\\sub\" prior to winkin - " +
                                              std::string(strerror(EISDIR)) + "\n"),
                     1u);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to wink in derived object \"M:\\v\\d\\sub\"\n"),
                     1u);
    }
    CHILD_CHECK(std::filesystem::is_directory(mdrive + "/v/d/sub/deep"));

    // The view refuses the wink: error 3 alone.
    {
      cmtest::Output out;
      const tbs_oid_t unknown = crtest::oid(49);
      CHILD_CHECK_EQ(cm_do_winkin(&unknown, "M:\\v\\d\\y.o"), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to winkin derived object \"M:\\v\\d\\y.o\" - "), 1u);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to wink in derived object"), 0u);
    }
    // No view for the directory.
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_do_winkin(&do_oid, "M:\\nowhere\\z.o"), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(out.text(),
                              "Unable to determine view for destination directory \"M:\\nowhere\" - "),
                     1u);
    }
    driver.stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// The process's view follows the working directory's view, except for a snapshot view.
TEST_F(CmDoView, TheSetViewFollowsTheWorkingDirectory) {
  const std::string root = host().path(), mdrive = mdrive_;
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const tbs_uuid_t uuid = vobtest::uuid(7), other = vobtest::uuid(8);
    testbed::ViewServer server;
    testbed::ViewFixture(server.model()).view(uuid, "/vws/v.vws");
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    crtest::register_view(s, uuid, "v");
    testbed::DezoDriver driver(root);
    testbed::DezoViews views(driver);
    CHILD_CHECK(driver.start(DEZO_VIEW_ROOT_TYPE));
    CHILD_CHECK_EQ(chdir((mdrive + "/v/d").c_str()), 0);
    char here[1024] = "";
    CHILD_CHECK_EQ(fileutl_abspn(".", here, sizeof here), 0);
    views.with([&](testbed::DezoModel &m) {
      m.views["v"] = {"v", uuid, "\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws"};
      m.views["w"] = {"w", other, "\\\\hostA\\vws\\w.vws", "hostA", "/vws/w.vws"};
      testbed::DezoObject o;
      o.view_uuid = uuid;
      o.tag = "v";
      m.objects[here] = o;
      return 0;
    });
    const auto process_view = [&] {
      return views.with([](testbed::DezoModel &m) { return m.process_view; });
    };
    const auto set_to = [&](const std::string &tag) {
      views.with([&](testbed::DezoModel &m) {
        m.process_view = tag;
        return 0;
      });
    };
    struct Case {
      const char *before;
      const char *after;
      bool told;
    };
    for (const Case &k : {Case{"", "v", false}, Case{"w", "v", true}, Case{"v", "v", false}}) {
      set_to(k.before);
      cmtest::Output out;
      CHILD_CHECK_EQ(cr_utl_require_set_view_if_cdview(), 0);
      CHILD_CHECK_EQ(process_view(), std::string(k.after));
      const std::string text = out.text();
      CHILD_CHECK_EQ(count_of(text, "Working directory view \"v\" does not match set view \"w\"\n"),
                     k.told ? 1u : 0u);
      CHILD_CHECK_EQ(count_of(out.out(), "Will set view to \"v\"\n"), k.told ? 1u : 0u);
    }
    // A snapshot view is left alone.
    server.model().find(uuid)->props[VIEW_PROP_SNAPSHOT] = 1;
    set_to("w");
    CHILD_CHECK_EQ(cr_utl_require_set_view_if_cdview(), 0);
    CHILD_CHECK_EQ(process_view(), std::string("w"));
    driver.stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace cm_do_view_test
}  // namespace
