// Checkin against hostA's stand-ins and the stand-in manager program: the main road from a
// checkout to a numbered version whose data reads back, the checkin test's refusals and the
// version number rule, the data rules (file kind, missing file, a file changed during the
// store), text files stored unformatted with their line count, the retries on a changing
// container, the history rewrite, and the three phases of the atomic checkin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "child_check.h"
#include "ks/credutl.h"
#include "hlink_w_fixture.h"
#include "obj_fixture.h"
#include "tbs/tbs_uuid.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/obj.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/version/branch_w.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vob/version/ver.h"
#include "vob/version/ver_n.h"
#include "vob/version/ver_w.h"
#include "branch_ckin_scene.h"

namespace {
namespace branch_ckin_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tsoptest::Env;
using vobtest::Servers;

using namespace ckinscene;

std::string text_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A checkin of the scene's checkout with the usual arguments.
tbs_status_t ckin(vobh_t v, const Scene &sc, const char *pname, tbs_dbid_t *out,
                  const tbs_dbid_t *merges = nullptr, int32_t count = 0, uint32_t ver_num = 0,
                  const char *comment = "done") {
  objtest::Record rec(comment);
  rec.info.time = {1700000000, 0};
  return branch_checkin(v, sc.main, "hostA", kViewPname, &sc.view, nullptr, nullptr, pname, 0, 0,
                        0, merges, count, 0, ver_num, &rec.info, nullptr, out);
}

class BranchCkin : public CkinSceneTest {
 protected:
  void SetUp() override {
    CkinSceneTest::SetUp();
    install("tm", "create_version");
    install("tm", "construct_version");
    // The new container receives the data file's bytes.
    script("create_version", "copy 10 5\nexit 104\n");
    script("construct_version", "copy 1 2\nexit 102\n");
  }
  std::string said(const qltest::ChildResult &r) { return r.err + event_log(); }
  void fresh_log() { std::filesystem::remove_all(host().path() + "/eventlog"); }
  static vobdb::Object object(Env &e, db_dbid_t dbid) {
    auto g = e.s->db.lock();
    const vobdb::Object *o = e.s->vob->find(dbid);
    return o != nullptr ? *o : vobdb::Object{};
  }
  // The containers of the pool, by name.
  std::vector<std::string> containers(const Env &e) {
    std::vector<std::string> out;
    for (const auto &f : std::filesystem::directory_iterator(e.pool_dir))
      if (f.is_regular_file()) out.push_back(f.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// --- The main road ---

TEST_F(BranchCkin, MainRoadMakesTheNextVersionWhoseDataReadsBack) {
  clear_record();
  auto r = with_pool(
      [&](Env &e) -> int {
        const Scene sc = scene(e, Options{});
        const std::string file = view_file("foo.c", "new bytes\n");
        tbs_dbid_t version = 0;
        CHILD_CHECK_EQ(ckin(e.v, sc, file.c_str(), &version), 0);
        CHILD_CHECK_EQ(version, sc.ckout);
        CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
        CHILD_CHECK(!checked_out(e, sc.ckout));
        char id[1024] = "";
        CHILD_CHECK_EQ(ver_get_idstr(e.v, version, sizeof id, id), 0);
        CHILD_CHECK_EQ(std::string(id), std::string("\\main\\1"));
        tbs_dbid_t latest = 0;
        CHILD_CHECK_EQ(branch_get_latest_ver(e.v, sc.main, &latest), 0);
        CHILD_CHECK_EQ(latest, version);
        char data[1024] = "";
        CHILD_CHECK_EQ(ver_get_data(e.v, version, 1, sizeof data, data), 0);
        std::string p = host().path() + "/vobs/a.vbs/" + data;
        std::replace(p.begin(), p.end(), '\\', '/');
        CHILD_CHECK_EQ(text_of(p), std::string("new bytes\n"));
        // The stored status: owner and group do not matter, the event's time.
        const vobdb::Object v = object(e, version);
        CHILD_CHECK_EQ(v.fstat.size, int64_t(10));
        CHILD_CHECK_EQ(v.fstat.mtime.tv_sec, int64_t(1700000000));
        CHILD_CHECK_EQ(v.fstat.mode, tbs_fmode_t(0));
        return 0;
      },
      false, 5);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
  const auto ran = runs();
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran[0][0], "create_version");
}

// A derived object checked in: the version becomes a derived-object version that takes over
// the object's oid, with the object's record written for it naming its configuration record;
// the object is deleted inside the checkin's transaction, its reference count after it.
// Checking in only the record keeps the object's status without its mode and size.
TEST_F(BranchCkin, DerivedObjectCheckedIn) {
  constexpr vob_mtype_t kMtypeDo = 9, kMtypeDoVersion = 6;
  constexpr db_dbid_t kCr = 7100;
  struct Case {
    const char *what;
    bool cr_only;
  };
  const Case cases[] = {{"with its data", false}, {"its record only", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_record();
    auto r = with_pool(
        [&](Env &e) -> int {
          const Scene sc = scene(e, Options{});
          db_dbid_t dobj = 0;
          tbs_oid_t do_oid{};
          {
            auto g = e.s->db.lock();
            vobdb::Fixture f(*e.s->vob);
            vobdb::Object d;
            d.mtype = kMtypeDo;
            d.name = "foo.o";
            d.fstat.mode = 0644;
            d.fstat.size = 123;
            d.fstat.mtime = {1600000000, 0};
            dobj = f.object(d);
            do_oid = e.s->vob->find(dobj)->oid;
            vobdb::Vob::DoRecord dr;
            dr.record = kCr;
            e.s->vob->do_records[dobj] = dr;
            vobdb::Vob::CrRecord cr(0, {dobj});
            cr.has_data = true;
            cr.fmt_version = 6;
            cr.data = "packed";
            cr.oids = {do_oid};
            e.s->vob->cr_records[kCr] = cr;
            e.s->vob->link_counts[vobdb::Vob::link_key(do_oid, sc.view)] = 1;
          }
          // The record's elevation asks the view for its handle.
          testbed::ViewServer view;
          testbed::ViewFixture(view.model()).view(sc.view, kViewPname);
          CHILD_CHECK(view.start("127.0.1.1"));
          view.register_with(broker(0), "/vws");
          const std::string file = view_file("foo.o", "object bytes\n");
          objtest::Record rec("built");
          rec.info.time = {1700000000, 0};
          tbs_dbid_t version = 0;
          CHILD_CHECK_EQ(branch_checkin(e.v, sc.main, "hostA", kViewPname, &sc.view, nullptr,
                                        &do_oid, c.cr_only ? nullptr : file.c_str(), 0,
                                        c.cr_only ? 1 : 0, 0, nullptr, 0, 0, 0, &rec.info,
                                        nullptr, &version),
                         0);
          CHILD_CHECK_EQ(version, sc.ckout);
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          CHILD_CHECK(!checked_out(e, sc.ckout));
          const vobdb::Object v = object(e, version);
          CHILD_CHECK_EQ(v.mtype, kMtypeDoVersion);
          auto g = e.s->db.lock();
          // The object lives in this VOB: the version takes over its oid, by which the
          // record already names it, so no new binding is asked for.
          CHILD_CHECK(tbs_oid_eq(&v.oid, &do_oid) != 0);
          CHILD_CHECK(e.s->vob->do_records.count(version) != 0);
          CHILD_CHECK_EQ(e.s->vob->do_records[version].record, kCr);
          CHILD_CHECK(e.s->vob->find(dobj) == nullptr);
          // After the commit the object's reference count is gone too.
          CHILD_CHECK_EQ(e.s->vob->link_counts.count(vobdb::Vob::link_key(do_oid, sc.view)), 0u);
          if (c.cr_only) {
            CHILD_CHECK_EQ(v.fstat.mode, tbs_fmode_t(0));
            CHILD_CHECK_EQ(v.fstat.size, int64_t(0));
            CHILD_CHECK_EQ(v.fstat.mtime.tv_sec, int64_t(1600000000));
          } else {
            CHILD_CHECK_EQ(v.fstat.size, int64_t(13));
          }
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
  }
}

// A derived object of another VOB checked in without the from-other-pathname flag: its
// configuration record is copied into the checkout's VOB and bound there, and the object has
// one unnamed name, as for a checkin from another pathname.  The other VOB's record and name
// dbids mean nothing here: this VOB holds a record of the same dbid that must stay unbound.
TEST_F(BranchCkin, DerivedObjectOfAnotherVobCopiesItsRecordAcross) {
  constexpr vob_mtype_t kMtypeDo = 9, kMtypeDoVersion = 6;
  constexpr db_dbid_t kCr = 7100, kFarDir = 4242;
  clear_record();
  auto r = with_pool(
      [&](Env &e) -> int {
        const Scene sc = scene(e, Options{});
        vobdb::Vob *far = nullptr;
        tbs_oid_t far_oid{}, do_oid{};
        db_dbid_t dobj = 0;
        {
          auto g = e.s->db.lock();
          // The same dbid in this VOB names an unrelated record.
          vobdb::Vob::CrRecord mine;
          mine.has_data = true;
          mine.fmt_version = 6;
          mine.data = "unrelated";
          e.s->vob->cr_records[kCr] = mine;
          far = &e.s->db.model().add_vob("/vobs/b.vbs\\db");
          far_oid = far->find(far->vob_object())->oid;
          vobdb::Fixture f(*far);
          vobdb::Object d;
          d.mtype = kMtypeDo;
          d.name = "foo.o";
          d.fstat.mode = 0644;
          d.fstat.size = 123;
          d.oid = vobtest::oid(0xD0D0);  // an oid the checkout's VOB does not know
          dobj = f.object(d);
          do_oid = far->find(dobj)->oid;
          vobdb::Vob::DoRecord dr;
          dr.record = kCr;
          dr.names = {{kFarDir, "foo.o"}};
          far->do_records[dobj] = dr;
          vobdb::Vob::CrRecord cr(0, {dobj});
          cr.has_data = true;
          cr.fmt_version = 6;
          cr.data = "packed";
          cr.oids = {do_oid};
          far->cr_records[kCr] = cr;
        }
        const tbs_uuid_t rep = vobtest::uuid(2);
        vobh_t b = nullptr;
        CHILD_CHECK_EQ(map_long_register_replica(&rep, &far_oid, nullptr, "\\\\hostA\\vobs\\b.vbs",
                                                 "hostA", "/vobs/b.vbs", 1, 1, &b),
                       0);
        testbed::ViewServer view;
        testbed::ViewFixture(view.model()).view(sc.view, kViewPname);
        CHILD_CHECK(view.start("127.0.1.1"));
        view.register_with(broker(0), "/vws");
        const std::string file = view_file("foo.o", "object bytes\n");
        objtest::Record rec("built");
        rec.info.time = {1700000000, 0};
        tbs_dbid_t version = 0;
        CHILD_CHECK_EQ(branch_checkin(e.v, sc.main, "hostA", kViewPname, &sc.view, b, &do_oid,
                                      file.c_str(), 0, 0, 0, nullptr, 0, 0, 0, &rec.info,
                                      nullptr, &version),
                       0);
        CHILD_CHECK_EQ(version, sc.ckout);
        CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
        const vobdb::Object v = object(e, version);
        CHILD_CHECK_EQ(v.mtype, kMtypeDoVersion);
        CHILD_CHECK(tbs_oid_eq(&v.oid, &do_oid) != 0);
        auto g = e.s->db.lock();
        CHILD_CHECK(e.s->vob->do_records.count(version) != 0);
        const vobdb::Vob::DoRecord dr = e.s->vob->do_records[version];
        // Bound to a copy of the far record, not to this VOB's record of the same dbid.
        CHILD_CHECK(dr.record != 0);
        CHILD_CHECK(dr.record != kCr);
        CHILD_CHECK(e.s->vob->cr_records.count(dr.record) != 0);
        const vobdb::Vob::CrRecord copy = e.s->vob->cr_records[dr.record];
        CHILD_CHECK_EQ(copy.data, std::string("packed"));
        CHILD_CHECK(std::find(copy.dos.begin(), copy.dos.end(), version) != copy.dos.end());
        CHILD_CHECK(e.s->vob->cr_records[kCr].dos.empty());
        // One unnamed name: the far directory's dbid is not carried over.
        CHILD_CHECK_EQ(dr.names.size(), 1u);
        CHILD_CHECK_EQ(dr.names[0].first, db_dbid_t(0));
        CHILD_CHECK_EQ(dr.names[0].second, std::string(""));
        return 0;
      },
      false, 5);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
}

// The whole road: the directory checked out reserved from the registered view, an element made
// in the checked-out directory, its main branch checked out reserved, a file written in the
// view's storage and checked in (stored outside any transaction, recorded in one): the new
// version is \main\1, its data reads back, the checkout is gone.
TEST_F(BranchCkin, ElementMadeInACheckedOutDirectoryIsCheckedOutAndIn) {
  install("tm", "create_element");
  script("create_element", "write 5 first\nexit 103\n");
  // A manager that keeps all versions in one container adds the new data in place.
  script("create_version", "copy 10 9\nexit 102\n");
  auto r = with_pool(
      [&](Env &e) -> int {
        const tbs_uuid_t view = vobtest::uuid(60);
        db_dbid_t dir_main = 0, type = 0, cpool = 0;
        {
          auto g = e.s->db.lock();
          vobdb::Fixture f(*e.s->vob);
          const db_dbid_t local = f.replica("L", 0, true);
          e.s->vob->start_trans(2, 1);
          e.s->vob->set_wk(21, local);
          e.s->vob->end_trans();
          vobdb::Object t;
          t.mtype = kMtypeEltype;
          t.name = "t_tm";
          t.type_word = kFileElem;
          t.manager = "tm";
          type = f.object(t);
          const auto d = f.dir_element("d", 1);
          dir_main = d.main;
          vobdb::Object cp;
          cp.mtype = kMtypePool;
          cp.name = "cdft";
          cp.pool_kind = 3;
          cpool = f.object(cp);
          const tbs_dbid_t pool = e.pool;
          e.s->vob->modify(d.element, [&](vobdb::Object &x) { x.pools = {0, pool, 0, cpool}; },
                           true);
          const db_dbid_t main_type = f.type(vobdb::kMtypeBranchType, "main");
          e.s->vob->start_trans(2, 1);
          e.s->vob->set_wk(3, main_type);
          e.s->vob->end_trans();
          credutl_sid_credentials_t me{};
          (void)credutl_get_sid_credentials(&me);
          std::vector<db_dbid_t> ids;
          for (const auto &[id, o] : e.s->vob->objects()) ids.push_back(id);
          for (const db_dbid_t id : ids)
            e.s->vob->modify(id, [&](vobdb::Object &o) {
              if (o.master == 0) o.master = local;
              o.fstat.usid = me.usid;
              o.fstat.gsid = me.gsid;
            }, true);
        }
        e.s->registry->put(RGY_DB_VIEW_TAG,
                           "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;"
                           "-view_uuid=" + vobtest::text(view) + ";",
                           "site");
        char rel[1024] = "";
        CHILD_CHECK_EQ(pool_get_pname(e.v, cpool, 1, sizeof rel, rel), 0);
        std::string cdir = e.root + "/vobs/a.vbs/" + rel;
        std::replace(cdir.begin(), cdir.end(), '\\', '/');
        std::filesystem::create_directories(cdir);
        // The caller owns the VOB: its group is the VOB's.
        credutl_get_sid_credentials(&e.v->owner_sids);
        objtest::Record rec("road");
        rec.info.time = {1700000000, 0};
        tbs_dbid_t dir_ckout = 0;
        CHILD_CHECK_EQ(branch_checkout(e.v, dir_main, "hostA", kViewPname, &view, 0, 1, nullptr, 0,
                                       &rec.info, 0, nullptr, &dir_ckout),
                       0);
        tbs_dbid_t element = 0;
        CHILD_CHECK_EQ(elem_create_cat(e.v, dir_ckout, "foo.c", type, 0, TBS_FMODE_UNKNOWN, 1,
                                       &rec.info, 0, nullptr, &element),
                       0);
        tbs_dbid_t main = 0;
        CHILD_CHECK_EQ(elem_get_main_branch(e.v, element, &main), 0);
        {
          // The new main branch records no master: it follows its branch type's.
          auto g = e.s->db.lock();
          CHILD_CHECK_EQ(e.s->vob->find(main)->master, 0u);
        }
        tbs_dbid_t ckout = 0;
        CHILD_CHECK_EQ(branch_checkout(e.v, main, "hostA", kViewPname, &view, 0, 1, nullptr, 0,
                                       &rec.info, 0, nullptr, &ckout),
                       0);
        const std::string file = view_file("foo.c", "new bytes\n");
        tbs_dbid_t version = 0;
        CHILD_CHECK_EQ(branch_checkin(e.v, main, "hostA", kViewPname, &view, nullptr, nullptr,
                                      file.c_str(), 0, 0, 0, nullptr, 0, 0, 0, &rec.info, nullptr,
                                      &version),
                       0);
        CHILD_CHECK_EQ(version, ckout);
        CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
        CHILD_CHECK(!checked_out(e, ckout));
        char id[1024] = "";
        CHILD_CHECK_EQ(ver_get_idstr(e.v, version, sizeof id, id), 0);
        CHILD_CHECK_EQ(std::string(id), std::string("\\main\\1"));
        char data[1024] = "";
        CHILD_CHECK_EQ(ver_get_data(e.v, version, 1, sizeof data, data), 0);
        std::string p = host().path() + "/vobs/a.vbs/" + data;
        std::replace(p.begin(), p.end(), '\\', '/');
        CHILD_CHECK_EQ(text_of(p), std::string("new bytes\n"));
        return 0;
      },
      false, 5);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
}

// --- The checkin test ---

// Directory elements need no type manager; merge arrows need the VOB mounted.
class BranchCkinTest : public hlinkwtest::HlinkWriteTest {};

TEST_F(BranchCkinTest, RefusesAndNumbers) {
  enum Extra { kNone, kNewerLatest, kNewerAsMerge, kMergedAlready };
  struct Case {
    const char *what;
    Extra extra;
    bool pred_deleted;
    int versions;
    uint32_t ver_num;
    bool owner;
    tbs_status_t status;
    uint32_t number;  // the new version's on success
    const char *message;
  };
  const Case cases[] = {
      {"the next number", kNone, false, 1, 0, true, 0, 1, nullptr},
      {"a newer latest version without a merge arrow", kNewerLatest, false, 1, 0, true,
       TBS_ST_ERROR, 0,
       "The most recent version on branch \"\\main\" is not the predecessor of this "
       "version.\n"},
      {"the newer version among the merge sources", kNewerAsMerge, false, 1, 0, true, 0, 2,
       nullptr},
      {"a source already merged", kMergedAlready, false, 1, 0, true, TBS_ST_ERROR, 0,
       "Merge already exists from \"\\main\\0\" to \""},
      {"a deleted predecessor", kNone, true, 1, 0, true, TBS_ST_ERROR, 0,
       "The predecessor of this version has been deleted (branch \"\\main\", version 0).\n"},
      {"a number below the next free one", kNone, false, 5, 3, true, TBS_ST_ERROR, 0,
       "Can't assign a version number less than 5.\n"},
      {"a higher number by the owner", kNone, false, 5, 7, true, 0, 7, nullptr},
      {"a higher number by another", kNone, false, 5, 7, false, TBS_ST_EPERM, 0,
       "Permission denied: not VOB owner or privileged user.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, 5, false);
      Options o;
      o.dir = true;
      o.versions = c.versions;
      o.pred_deleted = c.pred_deleted;
      Scene sc;
      db_dbid_t newer = 0;
      {
        auto g = s.db.lock();
        sc = seed_scene(*s.vob, 0, o, nullptr);
        vobdb::Fixture f(*s.vob);
        if (c.extra == kNewerLatest || c.extra == kNewerAsMerge) newer = f.dir_version(sc.main);
      }
      master_all(s.db, s.vob);
      Open op = open(s);
      CHILD_CHECK(op.h != nullptr);
      if (!c.owner) {
        credutl_str_to_sid("UNIX:UID-7777", &op.h->owner_sids.usid);
        credutl_str_to_sid("UNIX:GID-7777", &op.h->owner_sids.gsid);
      }
      std::vector<tbs_dbid_t> merges;
      if (c.extra == kNewerAsMerge) merges.push_back(newer);
      if (c.extra == kMergedAlready) {
        vob_event_info_t ev = hlinkwtest::record_at(1000);
        CHILD_CHECK_EQ(ver_create_merges(op.h, sc.ckout, &sc.vers[0], 1, 0, &ev, 0), 0);
        merges.push_back(sc.vers[0]);
      }
      tbs_dbid_t version = 77;
      CHILD_CHECK_EQ(ckin(op.h, sc, nullptr, &version, merges.data(), int32_t(merges.size()),
                          c.ver_num),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(op.h), 0);
      if (c.status == 0 && c.extra == kNewerAsMerge) {
        tbs_dbid_t hlink = 0;
        CHILD_CHECK_EQ(ver_find_merge(op.h, newer, version, &hlink), 0);
      }
      auto g = s.db.lock();
      if (c.status != 0) {
        CHILD_CHECK_EQ(version, tbs_dbid_t(0));
        CHILD_CHECK(s.vob->queries.ckouts.count(sc.ckout) != 0);
        return 0;
      }
      CHILD_CHECK_EQ(version, sc.ckout);
      CHILD_CHECK_EQ(s.vob->find(version)->number, c.number);
      CHILD_CHECK(s.vob->queries.ckouts.count(sc.ckout) == 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Only a configuration record, with no derived object behind the data: refused, nothing
// written.
TEST_F(BranchCkinTest, ConfigurationRecordOnlyNeedsADerivedObject) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 5, false);
    Options o;
    o.dir = true;
    Scene sc;
    {
      auto g = s.db.lock();
      sc = seed_scene(*s.vob, 0, o, nullptr);
    }
    master_all(s.db, s.vob);
    Open op = open(s);
    CHILD_CHECK(op.h != nullptr);
    objtest::Record rec;
    tbs_dbid_t version = 77;
    CHILD_CHECK_EQ(branch_checkin(op.h, sc.main, "hostA", kViewPname, &sc.view, nullptr, nullptr,
                                  nullptr, 0, 1, 0, nullptr, 0, 0, 0, &rec.info, nullptr,
                                  &version),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(version, tbs_dbid_t(0));
    CHILD_CHECK_EQ(map_db_trans_in_progress(op.h), 0);
    auto g = s.db.lock();
    CHILD_CHECK(s.vob->queries.ckouts.count(sc.ckout) != 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("No configuration record to checkin.\n"));
}

// In a process VOB: without the predefined process_def_object type a warning, and the
// checkin goes on; an element of that type refuses a checkin from another pathname and one
// without file data.
TEST_F(BranchCkinTest, ProcessVobRules) {
  enum Type { kNoPredefined, kProcDef };
  struct Case {
    const char *what;
    Type type;
    int from_other;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"no predefined type", kNoPredefined, 0, 0,
       "\" does not contain the predefined element type process_def_object\n"},
      {"from another pathname", kProcDef, 1, TBS_ST_ERROR,
       "Must use in-place checkin for elements of type process_def_object\n"},
      {"without file data", kProcDef, 0, TBS_ST_ERROR,
       "Must store file system data when checking in element of type process_def_object\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, 5, false);
      Options o;
      o.dir = true;
      Scene sc;
      {
        auto g = s.db.lock();
        sc = seed_scene(*s.vob, 0, o, nullptr);
        // The VOB object's process-VOB flag.
        s.vob->modify(s.vob->vob_object(), [](vobdb::Object &x) { x.flags |= 0x20000; }, true);
        if (c.type == kProcDef) {
          s.vob->start_trans(2, 1);
          s.vob->set_wk(53, sc.eltype);
          s.vob->end_trans();
        }
      }
      master_all(s.db, s.vob);
      Open op = open(s);
      CHILD_CHECK(op.h != nullptr);
      int pvob = 0;
      CHILD_CHECK_EQ(map_is_pvob(op.h, &pvob), 0);
      CHILD_CHECK_EQ(pvob, 1);
      objtest::Record rec("done");
      tbs_dbid_t version = 77;
      CHILD_CHECK_EQ(branch_checkin(op.h, sc.main, "hostA", kViewPname, &sc.view, nullptr,
                                    nullptr, nullptr, c.from_other, 0, 0, nullptr, 0, 0, 0,
                                    &rec.info, nullptr, &version),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(op.h), 0);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->queries.ckouts.count(sc.ckout), c.status == 0 ? 0u : 1u);
      CHILD_CHECK_EQ(version, c.status == 0 ? sc.ckout : tbs_dbid_t(0));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

// A process_def_object file element: the data object's oid in uuid form must be the uuid of
// the definition the checked-out version holds.  The matching one passes the rule and the
// checkin goes on to the file (absent here); another is refused before any data is read.
TEST_F(BranchCkinTest, ProcessDefinitionMustMatchTheDataObject) {
  struct Case {
    const char *what;
    bool match;
  };
  const Case cases[] = {{"the definition of the data object", true},
                        {"a definition of another uuid", false}};
  const char kFile[] = "C:\\vws\\v.vws\\flow.def";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, 5, false);
      Scene sc;
      tbs_oid_t data_oid{};  // the data object: here the checked-out version itself
      {
        auto g = s.db.lock();
        sc = seed_scene(*s.vob, 0, Options{}, [](const std::string &, const std::string &) {});
        data_oid = s.vob->find(sc.ckout)->oid;
        s.vob->modify(s.vob->vob_object(), [](vobdb::Object &x) { x.flags |= 0x20000; }, true);
        s.vob->start_trans(2, 1);
        s.vob->set_wk(53, sc.eltype);
        s.vob->end_trans();
        vobdb::ProcdefRow def;
        if (c.match)
          tbs_oid_to_uuid(&data_oid, &def.uuid);
        else
          def.uuid = vobtest::uuid(77);
        def.version = sc.ckout;
        def.name = "flow";
        s.vob->process.procdefs.push_back(def);
      }
      master_all(s.db, s.vob);
      Open op = open(s);
      CHILD_CHECK(op.h != nullptr);
      objtest::Record rec("done");
      tbs_dbid_t version = 77;
      CHILD_CHECK_EQ(branch_checkin(op.h, sc.main, "hostA", kViewPname, &sc.view, nullptr,
                                    &data_oid, kFile, 0, 0, 0, nullptr, 0, 0, 0, &rec.info,
                                    nullptr, &version),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(map_db_trans_in_progress(op.h), 0);
      CHILD_CHECK_EQ(version, tbs_dbid_t(0));
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->queries.ckouts.count(sc.ckout), 1u);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const std::string mismatch =
        std::string("Data being checked in does not match loaded process definition for \"") +
        kFile + "\"\n";
    if (c.match) {
      EXPECT_THAT(r.err, Not(HasSubstr(mismatch)));
      EXPECT_THAT(r.err, HasSubstr("Unable to access \""));
    } else {
      EXPECT_THAT(r.err, HasSubstr(mismatch));
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to access")));
    }
  }
}

// --- History ---

// The checked-out version's events: one checkin event with the caller's comment, then the
// label and attribute events of the checkout in their order; the checkout, reserve and
// unreserve events gone.  The current form from level 7, whole seconds below; from level 6
// the pending flags of the branch and the version are clear.
TEST_F(BranchCkinTest, HistoryRewrittenAndPendingFlagsCleared) {
  constexpr uint32_t kPending = 0x8000000, kLocal = 0x10000000;
  struct Case {
    vob_feature_level_t level;
    bool legacy;
    bool flags_cleared;
  };
  for (const Case &c : {Case{7, false, true}, Case{6, true, true}, Case{5, true, false}}) {
    SCOPED_TRACE(c.level);
    const auto r = with_vob([&](Servers &s) {
      home(s, c.level, false);
      Options o;
      o.dir = true;
      Scene sc;
      {
        auto g = s.db.lock();
        sc = seed_scene(*s.vob, 0, o, nullptr);
        const struct {
          int32_t kind, op;
          const char *comment;
        } seeded[] = {{1, 10, "made"},  {3, 10, "checked out"}, {7, 37, "reserved"},
                      {7, 2, "label"}, {7, 41, "unreserved"},  {7, 3, "attribute"}};
        for (const auto &ev : seeded) {
          vobdb::Event e;
          e.object = sc.ckout;
          e.element = sc.element;
          e.kind = ev.kind;
          e.op = ev.op;
          e.comment = ev.comment;
          e.time = {1600000000, 250000};
          db_dbid_t id = 0;
          s.vob->add_event(e, &id, true);
        }
        for (const db_dbid_t id : {sc.main, sc.ckout})
          s.vob->modify(id, [&](vobdb::Object &x) { x.flags |= kPending | kLocal; }, true);
      }
      master_all(s.db, s.vob);
      Open op = open(s);
      CHILD_CHECK(op.h != nullptr);
      objtest::Record rec("the checkin");
      rec.info.time = {1700000000, 123456};
      tbs_dbid_t version = 0;
      CHILD_CHECK_EQ(branch_checkin(op.h, sc.main, "hostA", kViewPname, &sc.view, nullptr,
                                    nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, &rec.info,
                                    nullptr, &version),
                     0);
      auto g = s.db.lock();
      std::vector<vobdb::Event> left;
      for (const auto &[id, e] : s.vob->events)
        if (e.object == version) left.push_back(e);
      CHILD_CHECK_EQ(left.size(), size_t(3));
      if (left.size() != 3) return 1;
      CHILD_CHECK_EQ(left[0].kind, 1);
      CHILD_CHECK_EQ(left[0].op, 13);
      CHILD_CHECK_EQ(left[0].comment, std::string("the checkin"));
      CHILD_CHECK_EQ(left[1].comment, std::string("label"));
      CHILD_CHECK_EQ(left[2].comment, std::string("attribute"));
      for (const vobdb::Event &e : left) CHILD_CHECK_EQ(e.legacy, c.legacy);
      CHILD_CHECK_EQ(left[0].time.tv_usec, c.legacy ? 0 : 123456);
      const uint32_t both = kPending | kLocal;
      CHILD_CHECK_EQ((s.vob->find(sc.main)->flags & kPending) == 0, c.flags_cleared);
      CHILD_CHECK_EQ((s.vob->find(version)->flags & both) == 0, c.flags_cleared);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  }
}

// --- Atomic checkin ---

// Prep for three checkouts (two files, a directory), fs for the two files, dbw for all three
// in one write transaction of the caller; a checkout changed between prep and dbw is 1034 at
// every attempt of dbw's retries inside the caller's transaction, which stays usable; the
// branch's latest container unchanged, they end in the open-file message.
TEST_F(BranchCkin, AtomicCheckinInThreePhases) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a checkout changed after prep" : "three checkouts");
    auto r = with_pool(
        [&](Env &e) -> int {
          std::vector<Scene> scenes;
          for (int i = 0; i < 3; ++i) {
            Options o;
            o.dir = i == 2;
            o.tag = i;
            scenes.push_back(scene(e, o));
          }
          objtest::Record rec("atomic");
          rec.info.time = {1700000000, 0};
          std::vector<branch_ckin_item_t> items(3);
          for (int i = 0; i < 3; ++i) {
            branch_ckin_item_t &it = items[size_t(i)];
            it.view_host = "hostA";
            it.view_host_pname = kViewPname;
            it.view_uuid = &scenes[size_t(i)].view;
            const std::string file =
                i < 2 ? view_file("f" + std::to_string(i), "bytes " + std::to_string(i) + "\n")
                      : std::string();
            it.pname = i < 2 ? strdup(file.c_str()) : nullptr;
            it.event = &rec.info;
            it.log = 1;
            CHILD_CHECK_EQ(branch_checkin_atomic_prep(e.v, scenes[size_t(i)].main, &it), 0);
            CHILD_CHECK_EQ(it.ckout_id, scenes[size_t(i)].ckout);
            CHILD_CHECK_EQ(it.ver_num, 1u);
            CHILD_CHECK_EQ(it.store_data, i < 2 ? 1 : 0);
          }
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          for (int i = 0; i < 2; ++i) {
            CHILD_CHECK_EQ(branch_checkin_atomic_fs(e.v, scenes[size_t(i)].main, &items[size_t(i)]),
                           0);
            CHILD_CHECK(items[size_t(i)].new_cont[0] != '\0');
          }
          if (changed) {
            // The first file's checkout is made again: another checkout id.
            auto g = e.s->db.lock();
            vobdb::Object v = *e.s->vob->find(scenes[0].ckout);
            v.dbid = 0;
            vobdb::Fixture f(*e.s->vob);
            const db_dbid_t again = f.object(v);
            e.s->vob->queries.ckouts.erase(scenes[0].ckout);
            e.s->vob->queries.ckouts[again] = kView;
            e.s->vob->queries.ckout_rows[again] = e.s->vob->queries.ckout_rows[scenes[0].ckout];
          }
          db_db_h_t dbh = nullptr;
          CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
          tbs_status_t st = 0;
          for (int i = 0; i < 3 && st == 0; ++i)
            st = branch_checkin_atomic_dbw(e.v, scenes[size_t(i)].main, &items[size_t(i)]);
          if (changed) {
            CHILD_CHECK_EQ(st, TBS_ST_ERROR);
            CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 1);
            CHILD_CHECK_EQ(map_db_abort_trans(e.v, &dbh), 0);
            CHILD_CHECK(checked_out(e, scenes[1].ckout));
            CHILD_CHECK(checked_out(e, scenes[2].ckout));
          } else {
            CHILD_CHECK_EQ(st, 0);
            CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
            for (int i = 0; i < 3; ++i) {
              CHILD_CHECK_EQ(items[size_t(i)].version, scenes[size_t(i)].ckout);
              CHILD_CHECK(!checked_out(e, scenes[size_t(i)].ckout));
              CHILD_CHECK_EQ(object(e, scenes[size_t(i)].ckout).number, 1u);
            }
            for (int i = 0; i < 2; ++i) {
              CHILD_CHECK_EQ(object(e, scenes[size_t(i)].ckout).fstat.size, int64_t(8));
              CHILD_CHECK_EQ(ver_upd_cont_del_old(e.v, scenes[size_t(i)].element,
                                                  items[size_t(i)].pred_cont,
                                                  items[size_t(i)].cont_status,
                                                  items[size_t(i)].new_cont),
                             0);
            }
          }
          for (branch_ckin_item_t &it : items) free(const_cast<char *>(it.pname));
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
    if (changed) {
      EXPECT_THAT(said(r), HasSubstr("Unable to open file \""));
      EXPECT_THAT(said(r), HasSubstr("\\sdft\\c0_0\": "));
    }
  }
}

// --- Replay ---

// A replayed checkin stores the file it is given and compares its size with the entry's: 10
// bytes short warns, appends the report to version_data_mismatch_log in the temporary
// directory and goes on; an entry that expects nothing while data is found fails.  The log is
// never written through a link planted at its name.
TEST_F(BranchCkin, ReplayedCheckinChecksTheDataSize) {
  enum Log { kFresh, kPlantedLink };
  struct Case {
    const char *what;
    int64_t expected;
    Log log;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"ten bytes short", 20, kFresh, 0},
      {"ten bytes short, a link planted at the log's name", 20, kPlantedLink, 0},
      {"nothing expected", 0, kFresh, TBS_ST_ERROR},
  };
  const std::string tmp = host().path() + "/drive_c/tmp";
  const std::string log = tmp + "/version_data_mismatch_log";
  const std::string victim = host().path() + "/victim";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    host().write_file("victim", "untouched\n");
    if (c.log == kPlantedLink) std::filesystem::create_symlink(victim, log);
    auto r = with_pool(
        [&](Env &e) -> int {
          const Scene sc = scene(e, Options{});
          tbs_oid_t oid_b{};
          {
            auto g = e.s->db.lock();
            vobdb::Fixture f(*e.s->vob);
            const db_dbid_t l = f.replica("L", 0, true);
            const db_dbid_t b = f.replica("B");
            f.epoch(l, b, 0);
            e.s->vob->start_trans(2, 1);
            e.s->vob->set_wk(21, l);
            e.s->vob->end_trans();
            oid_b = e.s->vob->find(b)->oid;
          }
          tbs_oid_t ckout_oid{};
          CHILD_CHECK_EQ(map_obj_get_oid(e.v, sc.ckout, &ckout_oid), 0);
          vob_oplog_data_t d{};
          d.op = 172;
          d.u.checkin.ver_oid = ckout_oid;
          d.u.checkin.ckout_ver_oid = ckout_oid;
          d.u.checkin.ver_num = 1;
          d.u.checkin.ver_fstat.type = 1;
          d.u.checkin.ver_fstat.size = c.expected;
          objtest::Entry en = objtest::entry_of(172, d, oid_b, 1);
          objtest::Record who;
          vob_event_legacy_info_t legacy{};
          legacy.kind = 1;
          legacy.time = 1000;
          legacy.user = who.info.user;
          legacy.group = who.info.group;
          legacy.host = who.info.host;
          legacy.comment = const_cast<char *>("at B");
          en.ent.event = &legacy;
          CHILD_CHECK_EQ(map_set_replay(e.v, 1, &oid_b), 0);
          const std::string file = view_file("foo.c", "ten bytes\n");
          tbs_dbid_t version = 0;
          CHILD_CHECK_EQ(branch_checkin(e.v, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        file.c_str(), 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                                        &en.ent, &version),
                         c.status);
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          if (c.status == 0) {
            CHILD_CHECK_EQ(version, sc.ckout);
            CHILD_CHECK(!checked_out(e, sc.ckout));
          } else {
            CHILD_CHECK(checked_out(e, sc.ckout));
          }
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
    const std::string expected = std::to_string(c.expected);
    const std::string report = "Checkin version had the wrong length (expected: " + expected +
                               ", found: 10). For more information about this version, its "
                               "creator, and its containers, run \"qltool dump oid:";
    EXPECT_THAT(said(r), HasSubstr(report));
    EXPECT_EQ(text_of(victim), "untouched\n");
    if (c.log == kPlantedLink) {
      EXPECT_THAT(said(r), HasSubstr("failed to open log file: "));
      EXPECT_THAT(said(r), Not(HasSubstr("Info stored in log file")));
    } else {
      EXPECT_THAT(text_of(log), HasSubstr(report));
      EXPECT_THAT(said(r), HasSubstr("Info stored in log file \"C:\\tmp\\version_data_mismatch_log\".\n"));
      struct stat sb {};
      ASSERT_EQ(lstat(log.c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 0777, 0600u);
    }
    std::filesystem::remove(log);
  }
}

// A replayed checkin given no file: a plain checkin's version keeps the entry's status with
// size 0 and its create event adds "No version data from replica" naming the exporter; a
// derived object's checkin without a configuration record in its entry warns, unless
// QLASE_BAD_CR_NMSG is set.  While the replica awaits recovery, a derived object's version
// whose oid this VOB does not know yet takes it.
TEST_F(BranchCkin, ReplayedCheckinWithoutDataOrRecord) {
  struct Case {
    const char *what;
    vob_oplog_op_t kind;
    bool quiet;
    bool awaiting;
  };
  const Case cases[] = {
      {"a checkin without data", 172, false, false},
      {"a derived object's checkin without its record", 173, false, false},
      {"the same, QLASE_BAD_CR_NMSG set", 173, true, false},
      {"a derived object's new oid while awaiting recovery", 173, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = with_pool(
        [&](Env &e) -> int {
          if (c.quiet) setenv("QLASE_BAD_CR_NMSG", "1", 1);
          const Scene sc = scene(e, Options{});
          tbs_oid_t oid_b{};
          {
            auto g = e.s->db.lock();
            vobdb::Fixture f(*e.s->vob);
            const db_dbid_t l = f.replica("L", c.awaiting ? 2048 : 0, true);
            const db_dbid_t b = f.replica("B");
            f.epoch(l, b, 0);
            e.s->vob->start_trans(2, 1);
            e.s->vob->set_wk(21, l);
            e.s->vob->end_trans();
            oid_b = e.s->vob->find(b)->oid;
          }
          tbs_oid_t ckout_oid{};
          CHILD_CHECK_EQ(map_obj_get_oid(e.v, sc.ckout, &ckout_oid), 0);
          const tbs_oid_t ver_oid = c.awaiting ? vobtest::oid(8888) : ckout_oid;
          tbs_fstat_db_t fs{};
          fs.type = 1;
          fs.size = 42;
          fs.mtime = {1500000000, 0};
          vob_oplog_data_t d{};
          d.op = c.kind;
          if (c.kind == 172) {
            d.u.checkin.ver_oid = ckout_oid;
            d.u.checkin.ckout_ver_oid = ckout_oid;
            d.u.checkin.ver_num = 1;
            d.u.checkin.ver_fstat = fs;
          } else {
            d.u.checkin_do.ver_oid = ver_oid;
            d.u.checkin_do.ckout_ver_oid = ckout_oid;
            d.u.checkin_do.ver_num = 1;
            d.u.checkin_do.ver_fstat = fs;
          }
          objtest::Entry en = objtest::entry_of(c.kind, d, oid_b, 1);
          objtest::Record who;
          vob_event_legacy_info_t legacy{};
          legacy.kind = 1;
          legacy.time = 1000;
          legacy.user = who.info.user;
          legacy.group = who.info.group;
          legacy.host = who.info.host;
          legacy.comment = const_cast<char *>("at B");
          en.ent.event = &legacy;
          CHILD_CHECK_EQ(map_set_replay(e.v, 1, &oid_b), 0);
          tbs_dbid_t version = 0;
          CHILD_CHECK_EQ(branch_checkin(e.v, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, &en.ent,
                                        &version),
                         0);
          CHILD_CHECK_EQ(version, sc.ckout);
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          CHILD_CHECK(!checked_out(e, sc.ckout));
          const vobdb::Object v = object(e, version);
          CHILD_CHECK(tbs_oid_eq(&v.oid, &ver_oid) != 0);
          if (c.kind != 172) return 0;
          CHILD_CHECK_EQ(v.fstat.size, int64_t(0));
          CHILD_CHECK_EQ(v.fstat.mtime.tv_sec, int64_t(1500000000));
          char b_text[64] = "";
          tbs_oid_to_str(&oid_b, b_text);
          std::vector<vobdb::Event> events;
          {
            auto g = e.s->db.lock();
            events = vobdb::Fixture(*e.s->vob).events_of(version);
          }
          bool noted = false;
          for (const vobdb::Event &ev : events)
            if (ev.kind == 1 && ev.op == 13 &&
                ev.comment.find(std::string("No version data from replica ") + b_text + ".") !=
                    std::string::npos)
              noted = true;
          CHILD_CHECK(noted);
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
    const std::string missing = "Missing configuration record for oplog id: 1.\n";
    if (c.kind == 173 && !c.quiet) {
      EXPECT_THAT(said(r), HasSubstr(missing));
    } else {
      EXPECT_THAT(said(r), Not(HasSubstr(missing)));
    }
  }
}

// A replayed derived object's checkin whose entry carries its configuration record: the
// record stored from the entry is bound to the version when none is; one already bound stays
// quiet when it is that record, and warns naming both when it is another.
TEST_F(BranchCkin, ReplayedRecordAgainstTheOneBound) {
  constexpr db_dbid_t kBound = 7200;
  enum Bound { kNone, kSame, kOther };
  struct Case {
    const char *what;
    Bound bound;
  };
  const Case cases[] = {{"no record bound yet", kNone},
                        {"the entry's record already bound", kSame},
                        {"another record bound", kOther}};
  const std::string warning = "Configuration record dbid mismatch on replay of mkbranch: ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = with_pool(
        [&](Env &e) -> int {
          const Scene sc = scene(e, Options{});
          tbs_oid_t oid_b{}, ckout_oid{};
          CHILD_CHECK_EQ(map_obj_get_oid(e.v, sc.ckout, &ckout_oid), 0);
          {
            auto g = e.s->db.lock();
            vobdb::Fixture f(*e.s->vob);
            const db_dbid_t l = f.replica("L", 0, true);
            const db_dbid_t b = f.replica("B");
            f.epoch(l, b, 0);
            e.s->vob->start_trans(2, 1);
            e.s->vob->set_wk(21, l);
            e.s->vob->end_trans();
            oid_b = e.s->vob->find(b)->oid;
            if (c.bound != kNone) {
              vobdb::Vob::CrRecord cr(0, {sc.ckout});
              cr.has_data = true;
              cr.fmt_version = 6;
              cr.data = "bound";
              cr.oids = {ckout_oid};
              e.s->vob->cr_records[kBound] = cr;
              e.s->vob->do_records[sc.ckout].record = kBound;
            }
          }
          // The entry's record names the version, or (kOther) an object of its own that has
          // no record here yet, so that it stores as a new one.
          char bytes[8] = "packed";
          tbs_cr_compressed_t data{6, 6, bytes};
          tbs_oid_t built = c.bound == kOther ? vobtest::oid(0x0B17) : ckout_oid;
          vob_oplog_cr_t part{};
          part.cr = &data;
          part.do_count = 1;
          part.do_oids = &built;
          vob_oplog_data_t d{};
          d.op = 173;
          d.u.checkin_do.ver_oid = ckout_oid;
          d.u.checkin_do.ckout_ver_oid = ckout_oid;
          d.u.checkin_do.ver_num = 1;
          d.u.checkin_do.ver_fstat.type = 1;
          objtest::Entry en = objtest::entry_of(173, d, oid_b, 1);
          en.ent.cr = &part;
          objtest::Record who;
          vob_event_legacy_info_t legacy{};
          legacy.kind = 1;
          legacy.time = 1000;
          legacy.user = who.info.user;
          legacy.group = who.info.group;
          legacy.host = who.info.host;
          legacy.comment = const_cast<char *>("at B");
          en.ent.event = &legacy;
          CHILD_CHECK_EQ(map_set_replay(e.v, 1, &oid_b), 0);
          tbs_dbid_t version = 0;
          CHILD_CHECK_EQ(branch_checkin(e.v, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, &en.ent,
                                        &version),
                         0);
          CHILD_CHECK_EQ(version, sc.ckout);
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          auto g = e.s->db.lock();
          CHILD_CHECK(e.s->vob->do_records.count(version) != 0);
          const db_dbid_t now = e.s->vob->do_records[version].record;
          CHILD_CHECK(now != 0);
          CHILD_CHECK(e.s->vob->cr_records.count(now) != 0);
          if (c.bound == kSame) CHILD_CHECK_EQ(now, kBound);
          if (c.bound == kNone) {
            const auto &dos = e.s->vob->cr_records[now].dos;
            CHILD_CHECK(std::find(dos.begin(), dos.end(), version) != dos.end());
          }
          if (c.bound == kOther) CHILD_CHECK(now != kBound);
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
    if (c.bound == kOther) {
      EXPECT_THAT(said(r), HasSubstr(warning + std::to_string(kBound) + ", "));
    } else {
      EXPECT_THAT(said(r), Not(HasSubstr(warning)));
    }
  }
}

// --- Text files and retries ---

// With the view's text mode msdos the data is stored unformatted from a temporary file, which
// is removed; the line count plus one is the stored status's mode word.
TEST_F(BranchCkin, TextFileStoredUnformattedWithItsLineCount) {
  host().set_setting("view.contact_timeout", "60");
  auto r = with_pool(
      [&](Env &e) -> int {
        Options o;
        o.text = true;
        const Scene sc = scene(e, o);
        testbed::ViewServer view;
        testbed::ViewFixture(view.model()).view(sc.view, kViewPname).current().text_mode = 1;
        CHILD_CHECK(view.start("127.0.1.1"));
        view.register_with(broker(0), "/vws");
        const std::string id = "-view_uuid=" + vobtest::text(sc.view) + ";";
        e.s->registry->put(RGY_DB_VIEW_TAG,
                           "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id,
                           "site");
        e.s->registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
        const std::string file = view_file("foo.c", "one\r\ntwo\r\n");
        const auto tmp_before = tmp_files();
        tbs_dbid_t version = 0;
        CHILD_CHECK_EQ(ckin(e.v, sc, file.c_str(), &version), 0);
        const vobdb::Object v = object(e, version);
        CHILD_CHECK_EQ(v.fstat.mode, tbs_fmode_t(3));
        CHILD_CHECK_EQ(v.fstat.nlink, 0u);
        CHILD_CHECK_EQ(v.fstat.size, int64_t(8));
        CHILD_CHECK(tmp_files() == tmp_before);
        char data[1024] = "";
        CHILD_CHECK_EQ(ver_get_container_pname(e.v, version, 1, sizeof data, data), 0);
        CHILD_CHECK_EQ(text_of(e.file(data)), std::string("one\ntwo\n"));
        return 0;
      },
      false, 5);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
}

// A data predecessor's container that vanishes at every store makes five attempts, and no new
// container is left.  The branch's latest container the same after the fourth and the fifth:
// the open-file message names it; another each time: the modified-by-another-process message.
// Each 1001.
TEST_F(BranchCkin, VanishingContainerRetriesFiveTimes) {
  for (const bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "another container each time" : "the same container");
    script("create_version", "write 5 partial\nexit 2\n");
    clear_record();
    auto r = with_pool(
        [&](Env &e) -> int {
          const Scene sc = scene(e, Options{});
          if (moving) {
            // Each lookup of a container's pathname finds it renamed.
            int renamed = 0;
            e.s->db.handle<61>([&e, renamed](const auto &over, auto &back,
                                             testbed::Arena &arena) mutable {
              auto it = e.s->vob->containers.find(over.container);
              if (it == e.s->vob->containers.end()) {
                back.status = 8;
                return;
              }
              it->second += "_" + std::to_string(++renamed);
              back.size = int32_t(it->second.size());
              back.pathname = arena.text(it->second);
            });
          }
          const std::string file = view_file("foo.c", "new\n");
          const auto before = containers(e);
          tbs_dbid_t version = 77;
          CHILD_CHECK_EQ(ckin(e.v, sc, file.c_str(), &version), TBS_ST_ERROR);
          CHILD_CHECK_EQ(version, tbs_dbid_t(0));
          CHILD_CHECK(checked_out(e, sc.ckout));
          CHILD_CHECK(containers(e) == before);
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << said(r);
    // Renamed, the predecessor's container is missing before the manager runs.
    EXPECT_EQ(runs().size(), moving ? size_t(0) : size_t(5));
    if (moving) {
      EXPECT_THAT(said(r), HasSubstr("Element was modified by another process during checkin.\n"));
      EXPECT_THAT(said(r), Not(HasSubstr("Unable to open file \"")));
    } else {
      EXPECT_THAT(said(r), HasSubstr("Unable to open file \""));
      EXPECT_THAT(said(r), HasSubstr("\\sdft\\c0_0\": "));
      EXPECT_THAT(said(r), Not(HasSubstr("Element was modified by another process")));
    }
  }
}

// --- Data ---

TEST_F(BranchCkin, DataRules) {
  enum File { kRegular, kMissing, kChangedDuringStore };
  struct Case {
    const char *what;
    bool dir;
    File file;
    const char *message;
  };
  const Case cases[] = {
      {"a regular file to a directory element", true, kRegular,
       "Can't checkin this type of data to directory element.\n"},
      {"a missing file", false, kMissing, "Unable to access \"C:\\vws\\v.vws\\foo.c\": "},
      {"a file changed while the manager stores it", false, kChangedDuringStore,
       "File \"C:\\vws\\v.vws\\foo.c\" may have been modified during checkin process.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The manager appends to the data file (argument 10) while it stores it.
    script("create_version", c.file == kChangedDuringStore ? "copy 10 5\nwrite 10 more\nexit 104\n"
                                                           : "copy 10 5\nexit 104\n");
    std::filesystem::remove(host().path() + "/drive_c/vws/v.vws/foo.c");
    auto r = with_pool(
        [&](Env &e) -> int {
          Options o;
          o.dir = c.dir;
          const Scene sc = scene(e, o);
          const std::string file = c.file == kMissing ? std::string("C:\\vws\\v.vws\\foo.c")
                                                      : view_file("foo.c", "new\n");
          const auto before = containers(e);
          tbs_dbid_t version = 77;
          CHILD_CHECK_EQ(ckin(e.v, sc, file.c_str(), &version), TBS_ST_ERROR);
          CHILD_CHECK_EQ(version, tbs_dbid_t(0));
          CHILD_CHECK(checked_out(e, sc.ckout));
          CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
          // No new container is left behind.
          CHILD_CHECK(containers(e) == before);
          return 0;
        },
        false, 5);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(said(r), HasSubstr(c.message));
  }
}

}  // namespace branch_ckin_test
}  // namespace
