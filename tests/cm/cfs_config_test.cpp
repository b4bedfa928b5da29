// A -config rule end to end: the derived object found through the stand-in driver in the VOB
// mounted at M:\t\a, its tree of records flattened, the versions kept in the compiled file and
// selected by evaluation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cfs_priv.h"
#include "cm/cfs.h"
#include "mounted_vob.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_vob_fixture.h"
#include "cr_view_fixture.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace cfs_config_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kDoMtype = 9;

tbs_status_t not_a_snapshot(const tbs_uuid_t *, int *is_ws) {
  *is_ws = 0;
  return 0;
}

class CfsConfig : public vobtest::VobTest {
 protected:
  void SetUp() override {
    VobTest::SetUp();
    objtest::make_m_drive(host());
  }
};

// Records a step that made `made` and read `read` (versions or derived objects) into the VOB.
void record(Servers &s, db_dbid_t crh, const tbs_oid_t &made, const std::string &target,
            const std::vector<crtest::Obj> &read) {
  crtest::Record r;
  r.target(target).vob("\\a", s.vob_oid, crtest::oid(91));
  r.obj({"prog", made, {}, {}, 0, 0x20 | 0x8, crtest::kFile, kDoMtype});
  for (const crtest::Obj &o : read) r.obj(o);
  ASSERT_TRUE(crtest::keep_in_vob(*s.vob, r.get(), made, crh));
}

TEST_F(CfsConfig, VersionsOfTheRecordTreeAreSelected) {
  const std::string root = host().path(), cs = host().path() + "/drive_c/cs";
  const auto r = with_vob([&](Servers &s) {
    objtest::MountedVob mounted(root);
    CHILD_CHECK(mounted.start(s));
    testbed::DezoViews &views = mounted.views;
    const tbs_oid_t top = crtest::oid(1), sub = crtest::oid(2), nocr = crtest::oid(3);
    vobdb::Fixture::Element f, g;
    tbs_oid_t fv[4], gv1{}, f_elem{}, g_elem{};
    {
      auto lock = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      f = fx.element("f", 4);
      g = fx.element("g", 2);
      for (int i = 0; i < 4; ++i) fv[i] = s.vob->find(f.versions[size_t(i)])->oid;
      gv1 = s.vob->find(g.versions[1])->oid;
      f_elem = s.vob->find(f.element)->oid;
      g_elem = s.vob->find(g.element)->oid;
      // The top step read f's version 3 and the sub-derived object; the sub-step read f's
      // version 2 and g's version 1.
      record(s, 7000, top, "top",
             {{"f", fv[3], {}, f_elem, 0, 0x1}, {"lib.o", sub, {}, {}, 0, 0x40 | 0x4, crtest::kFile, kDoMtype}});
      record(s, 7001, sub, "sub", {{"f", fv[2], {}, f_elem, 0, 0x1}, {"g", gv1, {}, g_elem, 0, 0x1}});
      fx.object([&] {
        vobdb::Object o;
        o.mtype = kDoMtype;
        o.oid = nocr;
        return o;
      }());
    }
    views.with([&](testbed::DezoModel &m) {
      for (const auto &[pn, oid] : {std::pair{"M:\\t\\a\\prog", top}, std::pair{"M:\\t\\a\\old", nocr}}) {
        testbed::DezoObject o;
        o.oid = oid;
        o.vstat.obj_oid = oid;
        o.vstat.mtype = kDoMtype;
        m.objects[pn] = o;
      }
      return 0;
    });
    // The config spec's view, which holds no record of its own.
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const tbs_uuid_t view = vobtest::uuid(40);
    testbed::ViewServer server;
    testbed::ViewFixture(server.model()).view(view, "/vws/v.vws");
    crtest::register_view(s, view, "v");
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    cm::set_is_ws_uuid(not_a_snapshot);
    std::ofstream(cs) << "element * -config M:\\t\\a\\prog\n";
    cfs_t *c = nullptr;
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cfs_parse("C:\\cs", &view, &c), 0);
      const std::string text = out.text();
      // f was used in two versions: listed, the later one used.
      CHILD_CHECK(text.find("Object has multiple versions:") != std::string::npos);
      CHILD_CHECK(text.find("[used]") != std::string::npos);
    }
    if (c == nullptr) return 1;
    CHILD_CHECK_EQ(c->rules[1]->config_count, 2);
    CHILD_CHECK_EQ(cfs_save_compiled(c, "C:\\cs.compiled"), 0);
    cfs_free(&c);
    CHILD_CHECK_EQ(cfs_load_compiled("C:\\cs.compiled", &c), 0);
    if (c == nullptr) return 1;
    const struct {
      const char *pname;
      db_dbid_t elem;
      db_dbid_t version;
    } cases[] = {{"f", f.element, f.versions[3]}, {"g", g.element, g.versions[1]}};
    for (const auto &k : cases) {
      cfs_eval_result_t res{};
      int applied = 0;
      int64_t time = 0;
      CHILD_CHECK_EQ(cfs_eval_rule(c, 1, h, &s.vob_oid, k.pname, k.elem, 5, 0, 0, &time, &applied,
                                   &res),
                     0);
      CHILD_CHECK_EQ(res.selection, 1u);
      CHILD_CHECK_EQ(res.version, k.version);
    }
    cfs_free(&c);

    // A derived object without a record.
    std::ofstream(cs) << "element * -config M:\\t\\a\\old\n";
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cfs_parse("C:\\cs", &view, &c), TBS_ST_CONFIG_SPEC_ERROR);
      CHILD_CHECK(out.text().find("Config record data is no longer available for \"M:\\t\\a\\old\"") !=
                  std::string::npos);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace cfs_config_test
}  // namespace
