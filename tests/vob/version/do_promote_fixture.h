// Promotion of a derived object through the real promote client against hostA's stand-ins: the
// database, the vob server acting on the storage directory (the pool's containers), the view
// server holding the derived object and its readable copy, and the promote server of the
// view's host, which copies that copy into the temporary container.
#ifndef QL_TESTS_VOB_VERSION_DO_PROMOTE_FIXTURE_H
#define QL_TESTS_VOB_VERSION_DO_PROMOTE_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_check.h"
#include "obj_fixture.h"
#include "testbed/promote/promote_standin.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "tsop_fixture.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map_db.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/promote.h"

namespace do_promote_test {

using tsoptest::Env;

constexpr char kViewStg[] = "/vws/v.vws";
constexpr char kData[] = "built data\n";
constexpr vob_mtype_t kMtypePool = 12;
constexpr db_dbid_t kViewDbid = 900;
constexpr int32_t kViewCtime = 1600000000;  // the view copy's change time
constexpr char kRecord[] = "built";

inline tbs_uuid_t view_uuid() { return vobtest::uuid(7); }

inline tbs_oid_t do_oid() {
  tbs_oid_t o{};
  o.time_low = 0x5151;
  o.node[5] = 9;
  return o;
}

inline view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  f.oid.time_low = n;
  return f;
}

inline std::string oid_text(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// What a case scripts beside the defaults.
struct Script {
  std::string cltxt_flags = "0";  // the readable copy's flags, one a call
  int32_t refs = 1;               // the view's reference count (0: none)
  bool view_registered = true;
  bool do_in_view = true;
  bool view_root = true;          // the view holds any object at all (its replica root)
  bool cr_only = false;           // the DO is recorded neither in a container nor in a view
  bool cr_in_view = false;        // its configuration record's data are still the view's
  uint32_t mode = 0644;           // the view copy's mode
  std::function<void(testbed::PromoteServer &)> promote;
  std::function<void(testbed::ViewServer &)> view;
  // Done to the DO's record after the copy, before the promotion is recorded (as another
  // process would meanwhile).
  std::function<void(vobdb::Vob::DoRecord &)> meanwhile;
};

struct World {
  Env *e = nullptr;
  tbs_dbid_t dobj = 0, derived_pool = 0, dir_elem = 0;
  vob_cr_h_t cr = 0;
  testbed::PromoteServer *ps = nullptr;
  testbed::ViewServer *view = nullptr;
};

inline vobdb::Vob::DoRecord record_of(Env &e, tbs_dbid_t dobj) {
  auto g = e.s->db.lock();
  return e.s->vob->do_records[dobj];
}

inline std::vector<std::string> files_under(const std::string &dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto &f : std::filesystem::recursive_directory_iterator(dir))
    if (f.is_regular_file()) out.push_back(f.path().string());
  return out;
}

class DoPromote : public tsoptest::TsopTest {
 protected:
  std::string said(const qltest::ChildResult &r) { return r.err + event_log(); }

  // The derived object a.o, built in view v (hostA:/vws/v.vws) with a configuration record in
  // the VOB, its readable copy C:\vws\copy holding kData; the directory element's derived
  // pool "ddft".  `body` runs with everything served.
  qltest::ChildResult promote_world(const Script &sc, const std::function<int(World &)> &body) {
    std::filesystem::create_directories(host().path() + "/drive_c/vws");
    host().write_file("drive_c/vws/copy", kData);
    return with_pool([&](Env &e) -> int {
      World w;
      w.e = &e;
      const tbs_uuid_t uuid = view_uuid();
      const tbs_oid_t oid = do_oid();
      testbed::ViewServer server;
      view_vstat_t vstat{};
      vstat.fstat.type = TBS_FTYPE_FILE;
      vstat.fstat.mode = sc.mode;
      vstat.fstat.size = int64_t(sizeof kData - 1);
      vstat.fstat.mtime = {1700000000, 0};
      vstat.fstat.xtime = {1700000001, 0};
      vstat.fstat.ctime = {kViewCtime, 0};
      std::memcpy(&vstat.obj_oid, &oid, sizeof oid);
      testbed::ViewFixture vf(server.model());
      vf.view(uuid, kViewStg);
      if (sc.view_root) vf.dir(fh(1), {});
      if (sc.view_root && sc.do_in_view)
        vf.file(fh(1), "a.o", fh(2), vstat)
            .text(fh(2), "cltxt", "C:\\vws\\copy")
            .text(fh(2), "cltxt_flags", sc.cltxt_flags);
      if (sc.view) sc.view(server);
      if (sc.cr_in_view) {
        // The view holds the record's data, and knows that this VOB refers to them.
        tbs_oid_t replica{};
        CHILD_CHECK_EQ(map_get_replica_oid(e.v, &replica), 0);
        tbs_uuid_t first{}, vob{};
        std::memcpy(&first, &oid, sizeof first);
        std::memcpy(&vob, &replica, sizeof vob);
        testbed::View::Cr &cr =
            vf.current().crs[std::string(reinterpret_cast<const char *>(&first), sizeof first)];
        cr.bytes.assign(kRecord, kRecord + sizeof kRecord - 1);
        cr.vob_refs = {vob};
      }
      CHILD_CHECK(server.start("127.0.1.1"));
      w.view = &server;
      if (sc.view_registered) {
        server.register_with(broker(0), "/vws");
        const std::string id = "-view_uuid=" + vobtest::text(uuid) + ";";
        e.s->registry->put(RGY_DB_VIEW_TAG,
                           "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id,
                           "site");
        e.s->registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
      }
      testbed::PromoteServer ps(uuid, kViewStg);
      ps.set_host_root(e.root);
      if (sc.promote) sc.promote(ps);
      CHILD_CHECK(ps.start("127.0.1.1"));
      ps.register_with(broker(0));
      w.ps = &ps;
      {
        auto g = e.s->db.lock();
        vobdb::Object p;
        p.mtype = kMtypePool;
        p.name = "ddft";
        p.pool_kind = 2;
        e.s->vob->create(p, &w.derived_pool, true);
        vobdb::Fixture f(*e.s->vob);
        const auto dir = f.dir_element("obj");
        w.dir_elem = dir.element;
        e.s->vob->modify(w.dir_elem, [&](vobdb::Object &o) {
          o.pools = {0, e.pool, w.derived_pool};
        }, true);
      }
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
      std::string linux_rel = rel;
      for (char &c : linux_rel)
        if (c == '\\') c = '/';
      std::filesystem::create_directories(e.root + "/vobs/a.vbs/" + linux_rel);
      char bytes[] = "built";
      tbs_cr_compressed_t data{6, 5, bytes};
      vob_cr_h_t cr = 0;
      if (sc.cr_in_view)
        CHILD_CHECK_EQ(cr_create(e.v, "hostA", kViewStg, &uuid, nullptr, &oid, 1, nullptr, 0, 0,
                                 0, nullptr, 0, &cr),
                       0);
      else
        CHILD_CHECK_EQ(cr_create(e.v, nullptr, nullptr, nullptr, &data, &oid, 1, nullptr, 0, 0,
                                 0, nullptr, 0, &cr),
                       0);
      w.cr = cr;
      {
        // The derived object, recorded in view v (database id kViewDbid).
        auto g = e.s->db.lock();
        e.s->vob->queries.views[kViewDbid] = vobdb::ViewRow{uuid, "hostA", kViewStg};
        vobdb::Object o;
        o.mtype = 9;
        o.oid = oid;
        o.fstat.type = TBS_FTYPE_FILE;
        o.fstat.mode = 0444;
        o.fstat.nlink = 3;
        w.dobj = vobdb::Fixture(*e.s->vob).object(o);
        vobdb::Vob::DoRecord rec;
        rec.place = sc.cr_only ? 0 : kViewDbid;
        rec.record = cr;
        rec.names = {{w.dir_elem, "a.o"}};
        e.s->vob->do_records[w.dobj] = rec;
      }
      if (sc.meanwhile) {
        const tbs_dbid_t dobj = w.dobj;
        auto *vob = e.s->vob;
        auto *db = &e.s->db;
        auto meanwhile = sc.meanwhile;
        ps.server().on(PROMOTE_PROC_EXIT, [=](const testbed::Request &r) {
          promote_null_req_t req{};
          if (!r.decode_args(reinterpret_cast<xdrproc_t>(xdr_promote_null_req_t), &req))
            return testbed::Answer{GARBAGE_ARGS, {}};
          {
            auto g = db->lock();
            meanwhile(vob->do_records[dobj]);
          }
          promote_null_reply_t out{req.xid, 0};
          return testbed::Answer{
              SUCCESS,
              testbed::encode(reinterpret_cast<xdrproc_t>(xdr_promote_null_reply_t), &out)};
        });
      }
      if (sc.refs > 0) {
        const int32_t rise[] = {sc.refs};
        CHILD_CHECK_EQ(do_oid_update_ref_batch(e.v, &oid, &uuid, rise, 1), 0);
      }
      return body(w);
    });
  }
};

}  // namespace do_promote_test

#endif
