// Recording a build step against hostA's database stand-in, a view server stand-in and the
// stand-in driver with the VOB mounted at M:\t\a: non-shareable steps stay in the view,
// a derived object outside the VOB's directories is refused after its record entry is
// written, an identical record is reused after the waits for its derived objects and they are
// made, a locked VOB is waited for once (and not at all with QLASE_BLD_NOWAIT), a derived
// object another process made first is used, and the small list services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/bldr_vob.h"
#include "cm/cm_cr.h"
#include "ks/credutl.h"
#include "ks/fileutl.h"
#include "ks/sysutl.h"
#include "mounted_vob.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_vob_fixture.h"
#include "cr_view_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace bldr_vob_test {

using vobtest::Servers;

TEST(BldrVobLists, PositionsAndGroups) {
  int32_t positions[4] = {-1, -1, -1, -1};
  for (int32_t p : {2, 0, 2, 0}) bldr_vob_require_vob_index_in_array(positions, p);
  EXPECT_EQ(positions[0], 2);
  EXPECT_EQ(positions[1], 0);
  EXPECT_EQ(positions[2], -1);

  stg_area_t area = stg_create_area(1024);
  tbs_cr_mfs_obj_desc_t a{}, b{}, c{};
  a.ver_oid = crtest::oid(1);
  b.ver_oid = crtest::oid(2);
  c.ver_oid = crtest::oid(1);  // a second name of the first derived object
  bldr_vob_do_desc_t *descs[] = {bldr_vob_new_do_desc(area, &a, "x\\a.o", 1),
                                 bldr_vob_new_do_desc(area, &b, "x\\b.o", 1),
                                 bldr_vob_new_do_desc(area, &c, "x\\c.o", 1)};
  bldr_vob_do_group_t *groups = nullptr;
  int count = 0;
  ASSERT_EQ(bldr_vob_get_do_group_list(area, descs, 3, &groups, &count), 0);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(groups[0].count, 2);
  EXPECT_STREQ(groups[0].descs[1]->pathname, "x\\c.o");
  EXPECT_EQ(groups[1].count, 1);
  stg_delete_area(&area);
}

// The VOB knows a derived object of `oid`.
void vob_knows_do(Servers &s, const tbs_oid_t &oid) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  vobdb::Object o;
  o.mtype = 9;
  o.oid = oid;
  (void)f.object(o);
}

class BldrVob : public vobtest::VobTest {
 protected:
  void SetUp() override {
    VobTest::SetUp();
    objtest::make_m_drive(host());
    host().set_setting("clock.sleep_log", "sleeps");  // waits return at once, logged
  }

  // The driver's view "v" of `view`, served by this host, and the object it shows at `pname`:
  // built by the caller there, so that its status names the caller's own user and group,
  // which the VOB's group list holds.
  static void show_built(testbed::DezoViews &views, const tbs_uuid_t &view,
                         const std::string &pname, const tbs_oid_t &oid, int32_t mtype) {
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    views.with([&](testbed::DezoModel &m) {
      m.views["v"] = {"v", view, "\\\\hostA\\vws\\v.vws", sysutl_myhostname(), "/vws/v.vws"};
      testbed::DezoObject o;
      o.oid = oid;
      o.vstat.obj_oid = oid;
      o.vstat.mtype = mtype;
      o.vstat.fstat.usid = me.usid;
      o.vstat.fstat.gsid = me.gsid;
      o.view_uuid = view;
      o.tag = "v";
      m.objects[pname] = o;
      return 0;
    });
  }

  // Runs `body(servers, mounted)` in a child with hostA's mapper and the VOB mounted.
  template <class Body>
  void with_mounted(Body body) {
    const std::string root = host().path();
    const auto r = with_vob([&](Servers &s) {
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      objtest::MountedVob mounted(root);
      CHILD_CHECK(mounted.start(s));
      return body(s, mounted);
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // hostA's view server serving `view`, tagged "v" in the registry.
  bool serve_view(Servers &s, testbed::ViewServer &server, const tbs_uuid_t &view) {
    testbed::ViewFixture(server.model()).view(view, "/vws/v.vws");
    crtest::register_view(s, view, "v");
    if (!server.start("127.0.1.1")) return false;
    server.register_with(broker(0), "/vws");
    return true;
  }

  // hostA's VOB, owned by the caller: the access checks need no VOB server.
  vobh_t owned_vob(Servers &s) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    h->local_known = 1;
    h->local_answer = 1;
    credutl_get_sid_credentials(&h->owner_sids);
    return h;
  }
};

constexpr char kProg[] = "M:\\t\\a\\d\\prog", kLib[] = "\\a\\d\\lib.o";

// Puts a driver object back as it was when the scope ends.
class DezoObjectBackup {
 public:
  DezoObjectBackup(testbed::DezoViews &views, const std::string &pname)
      : views_(views), pname_(pname) {
    views_.with([&](testbed::DezoModel &m) {
      kept_ = m.objects[pname_];
      return 0;
    });
  }
  ~DezoObjectBackup() {
    views_.with([&](testbed::DezoModel &m) {
      m.objects[pname_] = kept_;
      return 0;
    });
  }

 private:
  testbed::DezoViews &views_;
  std::string pname_;
  testbed::DezoObject kept_;
};

TEST_F(BldrVob, RecordingSteps) {
  const std::string root = host().path();
  with_mounted([&](Servers &s, objtest::MountedVob &mounted) {
    testbed::DezoViews &views = mounted.views;
    const tbs_uuid_t view = vobtest::uuid(7);
    testbed::ViewServer server;
    CHILD_CHECK(serve_view(s, server, view));
    tbs_oid_t dir_ver{}, src{}, src_elem{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto d = f.dir_element("d", 1);
      dir_ver = s.vob->find(d.versions[0])->oid;
      const auto e = f.element("main.c", 1);
      src = s.vob->find(e.versions[0])->oid;
      src_elem = s.vob->find(e.element)->oid;
    }
    const tbs_oid_t prog = crtest::oid(30), outside = crtest::oid(31);
    show_built(views, view, kProg, prog, 23);
    vobh_t h = owned_vob(s);
    CHILD_CHECK(h != nullptr);
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_uuid(&view, "hostA", "/vws/v.vws", 1, &vh), 0);

    const auto step = [&](const tbs_oid_t &made, const tbs_oid_t &parent, int non_shareable,
                          std::string *said) {
      crtest::Record rec;
      rec.target("prog").vob("\\a", s.vob_oid, crtest::oid(91)).view(view, "hostA:/vws/v.vws");
      rec.obj({"prog", made, parent, {}, 0, 0x20 | 0x8, crtest::kFile, 23});
      rec.obj({"main.c", src, dir_ver, src_elem, 0, 0x1001, crtest::kFile, 8});
      tbs_cr_t *cr = rec.get();
      stg_area_t area = stg_create_area(1024);
      bldr_vob_do_desc_t *desc = bldr_vob_new_do_desc(area, cr->objs[0], kProg, 1);
      tbs_oid_t primary{};
      (void)cm_cr_get_cr_primary_dep_oid(cr, &primary);
      cmtest::Output out;
      const tbs_status_t st = bldr_vob_write_crs_dos(cr, nullptr, non_shareable, &desc, 1,
                                                     nullptr, 0, &primary, 0, nullptr, 0, "v",
                                                     vh, nullptr);
      *said = out.text();
      stg_delete_area(&area);
      return st;
    };
    const auto mtype = [&] {
      return views.with([&](testbed::DezoModel &m) { return int(m.objects[kProg].vstat.mtype); });
    };
    const auto records = [&] {
      auto g = s.db.lock();
      return s.vob->cr_records.size();
    };
    std::string said;
    const size_t before = records();
    // Non-shareable: the record stays in the view, the derived object becomes 26 there.
    CHILD_CHECK_EQ(step(prog, dir_ver, 1, &said), 0);
    CHILD_CHECK_EQ(mtype(), 26);
    CHILD_CHECK_EQ(records(), before);
    CHILD_CHECK(server.model().find(view)->crs.size() == 1);

    // A view that lost the step's derived object: one report per derived object, by what the
    // driver shows at its pathname, each followed by the interference question.
    server.model().find(view)->cr_save_checks_dos = true;
    const struct {
      bool shown;
      tbs_oid_t oid;
      const char *says;
    } lost[] = {
        {false, prog, "Derived object \"M:\\t\\a\\d\\prog\" not found; cannot be stored in VOB."},
        {true, crtest::oid(77), "Derived object \"M:\\t\\a\\d\\prog\" modified; cannot be stored in VOB."},
        {true, prog, "Derived object modified; cannot be stored in VOB."},
    };
    for (const auto &k : lost) {
      DezoObjectBackup keep(views, kProg);
      views.with([&](testbed::DezoModel &m) {
        if (!k.shown) m.objects.erase(kProg);
        else m.objects[kProg].vstat.obj_oid = k.oid;
        return 0;
      });
      CHILD_CHECK_EQ(step(prog, dir_ver, 1, &said), TBS_ST_ERROR);
      CHILD_CHECK(said.find(k.says) != std::string::npos);
      CHILD_CHECK(said.find("Interference from another process?") != std::string::npos);
    }
    server.model().find(view)->cr_save_checks_dos = false;

    // Outside every directory of the VOB: refused before any derived object is made.
    views.with([&](testbed::DezoModel &m) {
      m.objects[kProg].vstat.mtype = 23;
      return 0;
    });
    CHILD_CHECK_EQ(step(outside, crtest::oid(99), 0, &said), TBS_ST_ERROR);
    CHILD_CHECK(said.find("Cannot store \"M:\\t\\a\\d\\prog\" as a derived object - not in VOB "
                          "namespace directory") != std::string::npos);

    // The record entry written before the refusal stays in the VOB.
    CHILD_CHECK_EQ(records(), before + 1);

    // The same step again: the VOB's identical record is reused, its derived object waited
    // for five times a second, then made with the record, and the driver told to forget it.
    const auto invals = [&] {
      return views.with([&](testbed::DezoModel &m) { return m.invals.size(); });
    };
    const auto do_mtype = [&](const tbs_oid_t &oid) {
      auto g = s.db.lock();
      const vobdb::Object *o = s.vob->find_oid(oid);
      return o != nullptr ? int(o->mtype) : -1;
    };
    const auto slept = [&] { return qltest::read_file(root + "/sleeps"); };
    views.with([&](testbed::DezoModel &m) {
      m.objects[kProg].vstat.mtype = 23;
      return 0;
    });
    size_t forgotten = invals();
    CHILD_CHECK_EQ(step(outside, dir_ver, 0, &said), 0);
    CHILD_CHECK(said.find("A config record for \"M:\\t\\a\\d\\prog\" already exists in VOB.\n"
                          "Will use existing config record.") != std::string::npos);
    CHILD_CHECK_EQ(slept(), std::string("1000\n1000\n1000\n1000\n1000\n"));
    CHILD_CHECK_EQ(mtype(), 21);
    CHILD_CHECK_EQ(do_mtype(outside), 9);
    CHILD_CHECK_EQ(records(), before + 1);
    CHILD_CHECK_EQ(invals(), forgotten + 1);

    // A new step into a VOB that is locked when its record is written: the lock is waited for
    // (one check a minute, on the host clock) and the writing tried once more.
    const tbs_oid_t locked_do = crtest::oid(32);
    db_obj_get_lock_info_V3_back unlocked{}, lock{};
    unlocked.status = 2;
    vob_lock_info_t held{};
    uint32_t lock_flags = 0;
    lock.lock = &held;
    lock.flags = &lock_flags;
    db_cr_create_V3_back refused{};
    refused.status = 11;
    s.db.script_queue(194, {testbed::Vobdb::result_bytes<194>(unlocked),
                            testbed::Vobdb::result_bytes<194>(lock)});
    s.db.script_queue(209, {testbed::Vobdb::result_bytes<209>(refused)});
    views.with([&](testbed::DezoModel &m) {
      m.objects[kProg].vstat.mtype = 23;
      return 0;
    });
    const std::string slept_before = slept();
    CHILD_CHECK_EQ(step(locked_do, dir_ver, 0, &said), 0);
    CHILD_CHECK(said.find("is locked. Waiting 60 seconds before rechecking.") != std::string::npos);
    CHILD_CHECK_EQ(slept(), slept_before + "60000\n");
    CHILD_CHECK_EQ(records(), before + 2);
    CHILD_CHECK_EQ(do_mtype(locked_do), 9);

    // Another process makes the derived object between the VOB's first answer and its
    // creation here: the existing one is used, not an error.
    const tbs_oid_t raced = crtest::oid(33);
    db_obj_oid_to_dbid_V3_back absent{};
    absent.status = 2;
    s.db.script_queue(18, {testbed::Vobdb::result_bytes<18>(absent)});
    vob_knows_do(s, raced);
    views.with([&](testbed::DezoModel &m) {
      m.objects[kProg].vstat.mtype = 23;
      return 0;
    });
    imsg_set_trace_subsys("bldr_vob");
    imsg_set_trace_verbosity(3);
    const tbs_status_t raced_st = step(raced, dir_ver, 0, &said);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(raced_st, 0);
    CHILD_CHECK(said.find("A derived object \"M:\\t\\a\\d\\prog\" already exists in VOB.  Will "
                          "use it.") != std::string::npos);
    CHILD_CHECK(said.find("Unable to create derived object") == std::string::npos);
    CHILD_CHECK_EQ(records(), before + 3);

    // A locked VOB is not waited for with QLASE_BLD_NOWAIT: the step fails at once.
    s.db.script_status(209, 11);
    setenv("QLASE_BLD_NOWAIT", "1", 1);
    CHILD_CHECK_EQ(step(prog, dir_ver, 0, &said), TBS_ST_ERROR);
    unsetenv("QLASE_BLD_NOWAIT");
    s.db.clear_script(209);
    CHILD_CHECK(said.find("is locked") == std::string::npos);
    CHILD_CHECK_EQ(records(), before + 3);
    view_free_handle(vh);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
}

// A step whose derived objects lie in two VOBs gives a record entry and a derived object in
// each; a step of hostA's VOB reading a derived object whose record only hostB's VOB holds
// takes a copy of that record along as its sub-record.
TEST_F(BldrVob, StepsOverTwoVobs) {
  with_mounted([&](Servers &s, objtest::MountedVob &mounted) {
    auto mapper_b = mapper_on_b();
    CHILD_CHECK(mapper_b != nullptr);
    testbed::Vobdb far_db;
    CHILD_CHECK(far_db.start("127.0.1.2"));
    far_db.register_with(broker(1));
    vobdb::Vob *far = nullptr;
    const tbs_oid_t far_oid = vobtest::oid(900);
    {
      auto g = far_db.lock();
      far = &far_db.model().add_vob("/vobs/b.vbs\\db");
      far->modify(far->vob_object(), [&](vobdb::Object &o) { o.oid = far_oid; }, true);
    }
    const tbs_uuid_t far_replica = vobtest::uuid(2);
    vobh_t fh = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&far_replica, &far_oid, "\\b", "\\\\hostB\\vobs\\b.vbs",
                                             "hostB", "/vobs/b.vbs", 1, 1, &fh),
                   0);
    fh->local_known = 1;
    fh->local_answer = 1;
    credutl_get_sid_credentials(&fh->owner_sids);
    vobh_t h = owned_vob(s);
    CHILD_CHECK(h != nullptr);
    const tbs_uuid_t view = vobtest::uuid(7);
    testbed::ViewServer server;
    CHILD_CHECK(serve_view(s, server, view));
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_uuid(&view, "hostA", "/vws/v.vws", 1, &vh), 0);
    tbs_oid_t dir_a{}, dir_b{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      dir_a = s.vob->find(f.dir_element("d", 1).versions[0])->oid;
    }
    // hostB's VOB holds lib.o and the record that built it.
    const tbs_oid_t lib = crtest::oid(60);
    {
      auto g = far_db.lock();
      vobdb::Fixture f(*far);
      dir_b = far->find(f.dir_element("e", 1).versions[0])->oid;
      crtest::Record built;
      built.target("lib.o").vob("\\b", far_oid, crtest::oid(92));
      built.obj({"lib.o", lib, dir_b, {}, 0, 0x20 | 0x8, crtest::kFile, 9});
      CHILD_CHECK(crtest::keep_in_vob(*far, built.get(), lib, 7100));
    }
    const auto records = [&](testbed::Vobdb &db, vobdb::Vob *v) {
      auto g = db.lock();
      return v->cr_records.size();
    };
    const auto has = [&](testbed::Vobdb &db, vobdb::Vob *v, const tbs_oid_t &oid) {
      auto g = db.lock();
      return v->find_oid(oid) != nullptr;
    };
    constexpr char kOther[] = "M:\\t\\b\\e\\other.o";
    const tbs_oid_t prog = crtest::oid(61), other = crtest::oid(62), reader = crtest::oid(63);
    show_built(mounted.views, view, kProg, prog, 23);
    show_built(mounted.views, view, kOther, other, 23);
    const auto record_of = [&](crtest::Record &rec) {
      rec.target("prog").vob("\\a", s.vob_oid, crtest::oid(91)).vob("\\b", far_oid, crtest::oid(92));
      rec.view(view, "hostA:/vws/v.vws");
      return &rec;
    };
    const size_t a_before = records(s.db, s.vob), b_before = records(far_db, far);

    // Derived objects in two VOBs.
    {
      crtest::Record rec;
      record_of(rec)->obj({"prog", prog, dir_a, {}, 0, 0x20 | 0x8, crtest::kFile, 23});
      rec.obj({"other.o", other, dir_b, {}, 1, 0x20 | 0x8, crtest::kFile, 23});
      tbs_cr_t *cr = rec.get();
      stg_area_t area = stg_create_area(1024);
      bldr_vob_do_desc_t *descs[] = {bldr_vob_new_do_desc(area, cr->objs[0], kProg, 1),
                                     bldr_vob_new_do_desc(area, cr->objs[1], kOther, 1)};
      tbs_oid_t primary{};
      (void)cm_cr_get_cr_primary_dep_oid(cr, &primary);
      cmtest::Output out;
      CHILD_CHECK_EQ(bldr_vob_write_crs_dos(cr, nullptr, 0, descs, 2, nullptr, 0, &primary, 0,
                                            nullptr, 0, "v", vh, nullptr),
                     0);
      stg_delete_area(&area);
      CHILD_CHECK_EQ(records(s.db, s.vob), a_before + 1);
      CHILD_CHECK_EQ(records(far_db, far), b_before + 1);
      CHILD_CHECK(has(s.db, s.vob, prog));
      CHILD_CHECK(has(far_db, far, other));
      CHILD_CHECK(!has(s.db, s.vob, other) && !has(far_db, far, prog));
    }

    // A step of hostA's VOB reading lib.o of hostB's: the record comes along.
    {
      show_built(mounted.views, view, kProg, reader, 23);
      crtest::Record rec;
      record_of(rec)->obj({"prog", reader, dir_a, {}, 0, 0x20 | 0x8, crtest::kFile, 23});
      rec.obj({"lib.o", lib, dir_b, {}, 1, 0x40 | 0x4, crtest::kFile, 9});
      tbs_cr_t *cr = rec.get();
      stg_area_t area = stg_create_area(1024);
      bldr_vob_do_desc_t *desc = bldr_vob_new_do_desc(area, cr->objs[0], kProg, 1);
      tbs_cr_mfs_obj_desc_t *subs[] = {cr->objs[1]};
      tbs_oid_t primary{};
      (void)cm_cr_get_cr_primary_dep_oid(cr, &primary);
      cmtest::Output out;
      imsg_set_trace_subsys("bldr_vob");
      imsg_set_trace_verbosity(2);
      const tbs_status_t st = bldr_vob_write_crs_dos(cr, nullptr, 0, &desc, 1, subs, 1, &primary,
                                                     0, nullptr, 0, "v", vh, nullptr);
      imsg_set_trace_verbosity(0);
      stg_delete_area(&area);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(out.text().find("Migrating CR for sub derived object (OID) \"" +
                                  vobtest::text(lib) + "\"") != std::string::npos);
      CHILD_CHECK_EQ(records(s.db, s.vob), a_before + 3);  // the copy and the new record
      CHILD_CHECK(has(s.db, s.vob, reader));
    }
    view_free_handle(vh);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
}

// A record reads a derived object its view built non-shareable: before the record is
// advertised, the read one is made shareable, its own record written into the VOB and its
// derived object created there; a sibling the view lost is passed over.  Without the view's
// tag in this host's region it cannot be.
TEST_F(BldrVob, ReadDerivedObjectsMadeShareable) {
  with_mounted([&](Servers &s, objtest::MountedVob &mounted) {
    const tbs_uuid_t view = vobtest::uuid(7);
    tbs_oid_t dir_ver{};
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      dir_ver = s.vob->find(f.dir_element("d", 1).versions[0])->oid;
    }
    const tbs_oid_t lib = crtest::oid(50);
    const auto record_of = [&](crtest::Record &rec, const char *target) {
      rec.target(target).vob("\\a", s.vob_oid, crtest::oid(91)).view(view, "hostA:/vws/v.vws");
      rec.obj({"d", dir_ver, {}, {}, 0, 0x1, crtest::kDir, 4});
      return &rec;
    };
    crtest::Record built;
    // The step also made lib2.o, which its view no longer holds.
    record_of(built, "lib.o")->obj({"lib.o", lib, dir_ver, {}, 0, 0x20 | 0x8, crtest::kFile, 26});
    built.obj({"lib2.o", crtest::oid(52), dir_ver, {}, 0, 0x20 | 0x8, crtest::kFile, 26});
    tbs_cr_compressed_t *c = nullptr;
    CHILD_CHECK_EQ(tbs_cr_to_compressed(built.get(), &c), 0);
    const std::vector<uint8_t> bytes(c->bytes, c->bytes + c->length);
    tbs_cr_free_compressed_stg(&c);
    tbs_uuid_t lib_uuid;
    memcpy(&lib_uuid, &lib, sizeof lib_uuid);
    testbed::ViewServer server;
    testbed::ViewFixture(server.model()).view(view, "/vws/v.vws");
    {
      testbed::View *v = server.model().find(view);
      testbed::ViewObject top, made;
      top.fhandle.words[0] = 1;
      made.fhandle.words[0] = 2;
      made.vstat.obj_oid = lib;
      made.vstat.mtype = 26;
      v->objects = {top, made};
      v->crs[std::string(reinterpret_cast<const char *>(&lib), sizeof lib)] = {bytes, {}, {lib_uuid}};
    }
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    // The driver is asked by the absolute form of the record's pathname.
    char abs[1024] = "";
    CHILD_CHECK_EQ(fileutl_abspn(kLib, abs, sizeof abs), 0);
    show_built(mounted.views, view, abs, lib, 26);
    vobh_t h = owned_vob(s);
    CHILD_CHECK(h != nullptr);
    crtest::Record reading;
    record_of(reading, "prog")->obj({"prog", crtest::oid(51), dir_ver, {}, 0, 0x20 | 0x8, crtest::kFile, 23});
    reading.obj({"lib.o", lib, dir_ver, {}, 0, 0x40 | 0x4, crtest::kFile, 26});
    const auto known = [&] {
      auto g = s.db.lock();
      return s.vob->find_oid(lib) != nullptr;
    };
    // The view is reached by a handle already open, before its tag is in the registry; the
    // registry client keeps no answers, since the test changes the registry between calls.
    (void)rgy_cache_action(0);
    const std::string id = "-view_uuid=" + vobtest::text(view) + ";";
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_config("\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws", &view, 1, &vh), 0);
    const struct {
      bool tagged;
      tbs_status_t result;
      bool made;
      std::vector<std::string> says;
    } cases[] = {
        {false, TBS_ST_ERROR, false,
         {"Unable to advertise non-shareable derived object (or some sibling of):\n\"" +
              std::string(kLib) + "\": " + tbs_strerror(TBS_ST_VIEW_SERVER_ERROR),
          "Non-shareable derived objects cannot be shopped for or winked in by other views."}},
        {true, 0, true,
         {"Advertising non-shareable derived objects to be shareable by other views...\n"
          "Derived object \"lib.o\" is now shareable.\n"
          "Non-shareable derived object \"lib2.o\" is missing, ignored.\n"}},
    };
    for (const auto &k : cases) {
      // Tagged in another region only, the view has no tag here.
      s.registry->put(RGY_DB_VIEW_TAG,
                      "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id,
                      k.tagged ? "site" : "elsewhere");
      stg_area_t area = stg_create_area(1024);
      cmtest::Output out;
      const tbs_status_t st = bldr_vob_require_shareable_crs_dos(reading.get(), nullptr, 0, area, &view);
      const std::string said = out.text();
      stg_delete_area(&area);
      CHILD_CHECK_EQ(st, k.result);
      CHILD_CHECK_EQ(known(), k.made);
      for (const std::string &text : k.says) CHILD_CHECK(said.find(text) != std::string::npos);
    }
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find_oid(crtest::oid(52)) == nullptr);  // no derived object for it
    }
    view_free_handle(vh);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
}

// Derived objects the VOBs already know are no candidates: nothing is advertised, and the
// record's view is never contacted.
TEST_F(BldrVob, NothingToMakeShareable) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t known = crtest::oid(40);
    vob_knows_do(s, known);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    crtest::Record rec;
    rec.target("prog").vob("\\a", s.vob_oid, crtest::oid(91)).view(vobtest::uuid(7), "hostA:/vws/v.vws");
    rec.obj({"prog", crtest::oid(41), {}, {}, 0, 0x20 | 0x8, crtest::kFile, 23});
    rec.obj({"lib.o", known, {}, {}, 0, 0x40 | 0x4, crtest::kFile, 22});
    stg_area_t area = stg_create_area(1024);
    cmtest::Output out;
    const tbs_uuid_t view = vobtest::uuid(7);
    CHILD_CHECK_EQ(bldr_vob_require_shareable_crs_dos(rec.get(), nullptr, 0, area, &view), 0);
    CHILD_CHECK(out.text().find("Advertising") == std::string::npos);
    // Nor is the view asked for anything: its server is not even known.
    CHILD_CHECK(out.text().find("Unable to find view") == std::string::npos);
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace bldr_vob_test
}  // namespace
