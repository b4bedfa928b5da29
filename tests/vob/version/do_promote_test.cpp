// Promotion of a derived object through the real promote client against hostA's stand-ins: the
// database, the vob server acting on the storage directory (the pool's containers), the view
// server holding the derived object and its readable copy, and the promote server of the
// view's host, which copies that copy into the temporary container.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

namespace {
namespace do_promote_test {

using ::testing::HasSubstr;
using ::testing::Not;
using tsoptest::Env;

constexpr char kViewStg[] = "/vws/v.vws";
constexpr char kData[] = "built data\n";
constexpr vob_mtype_t kMtypePool = 12;
constexpr db_dbid_t kViewDbid = 900;

tbs_uuid_t view_uuid() { return vobtest::uuid(7); }

tbs_oid_t do_oid() {
  tbs_oid_t o{};
  o.time_low = 0x5151;
  o.node[5] = 9;
  return o;
}

view_fhandle_t fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  f.oid.time_low = n;
  return f;
}

std::string oid_text(const tbs_oid_t &oid) {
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
  testbed::PromoteServer *ps = nullptr;
  testbed::ViewServer *view = nullptr;
};

vobdb::Vob::DoRecord record_of(Env &e, tbs_dbid_t dobj) {
  auto g = e.s->db.lock();
  return e.s->vob->do_records[dobj];
}

std::vector<std::string> files_under(const std::string &dir) {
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
      std::memcpy(&vstat.obj_oid, &oid, sizeof oid);
      testbed::ViewFixture vf(server.model());
      vf.view(uuid, kViewStg);
      if (sc.view_root) vf.dir(fh(1), {});
      if (sc.view_root && sc.do_in_view)
        vf.file(fh(1), "a.o", fh(2), vstat)
            .text(fh(2), "cltxt", "C:\\vws\\copy")
            .text(fh(2), "cltxt_flags", sc.cltxt_flags);
      if (sc.view) sc.view(server);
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
      CHILD_CHECK_EQ(cr_create(e.v, nullptr, nullptr, nullptr, &data, &oid, 1, nullptr, 0, 0, 0,
                               nullptr, 0, &cr),
                     0);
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

TEST_F(DoPromote, PromotionRecordsTheCopiedContainer) {
  std::string dst_path;
  auto r = promote_world(Script{}, [&](World &w) -> int {
    Env &e = *w.e;
    e.s->db.server().clear_requests();
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    const auto rec = record_of(e, w.dobj);
    CHILD_CHECK(rec.has_data);
    CHILD_CHECK_EQ(rec.pool, w.derived_pool);
    std::string cont;
    {
      auto g = e.s->db.lock();
      cont = e.s->vob->containers[rec.place];
    }
    CHILD_CHECK(!cont.empty());
    std::vector<uint32_t> procs;
    for (const auto &q : e.s->db.server().requests())
      if (q.proc == 58 || q.proc == 156) procs.push_back(q.proc);
    CHILD_CHECK((procs == std::vector<uint32_t>{58, 156}));
    // The DO's status: the view copy's mode and times, link count 0, the container's size.
    vobdb::Object o;
    {
      auto g = e.s->db.lock();
      o = *e.s->vob->find(w.dobj);
    }
    CHILD_CHECK_EQ(uint32_t(o.fstat.mode), 0644u);
    CHILD_CHECK_EQ(o.fstat.nlink, 0u);
    CHILD_CHECK_EQ(o.fstat.size, int64_t(sizeof kData - 1));
    CHILD_CHECK_EQ(o.fstat.mtime.tv_sec, 1700000000);
    CHILD_CHECK_EQ(o.fstat.xtime.tv_sec, 1700000001);
    // Requests: client id 0, transaction ids 0 (contact), 1 (copy), 2 (exit).
    const auto contacts = w.ps->headers_of(PROMOTE_PROC_CONTACT);
    const auto copies = w.ps->headers_of(PROMOTE_PROC_COPY_DO);
    const auto exits = w.ps->headers_of(PROMOTE_PROC_EXIT);
    CHILD_CHECK(contacts.size() == 1 && copies.size() == 1 && exits.size() == 1);
    if (contacts.size() != 1 || copies.size() != 1 || exits.size() != 1) return 1;
    CHILD_CHECK_EQ(contacts[0].xid, 0u);
    CHILD_CHECK_EQ(copies[0].xid, 1u);
    CHILD_CHECK_EQ(exits[0].xid, 2u);
    CHILD_CHECK_EQ(contacts[0].client_id, 0);
    // The nobody identity.
    for (const auto &q : w.ps->server().requests()) CHILD_CHECK_EQ(q.cred_flavor, 1u);
    const auto made = w.ps->copies();
    CHILD_CHECK_EQ(made.size(), size_t(1));
    if (made.size() != 1) return 1;
    CHILD_CHECK_EQ(made[0].src, std::string("C:\\vws\\copy"));
    CHILD_CHECK_EQ(made[0].vob_host, std::string("hostA"));
    // Promoted already: nothing more is asked of any server.
    const size_t asked = w.ps->server().request_count();
    CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
    CHILD_CHECK_EQ(w.ps->server().request_count(), asked);
    return 0;
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

TEST_F(DoPromote, FailuresLeaveTheObjectInItsViewAndNoContainer) {
  struct Case {
    const char *what;
    Script script;
    tbs_status_t status;
    std::vector<std::string> messages;
  };
  const std::string oid = oid_text(do_oid());
  std::vector<Case> cases;
  {
    Case c{"the view counts no reference", Script{}, TBS_ST_NOT_FOUND,
           {"No storage container exists for DO " + oid + " in view \"hostA:/vws/v.vws\".\n"}};
    c.script.refs = 0;
    cases.push_back(c);
  }
  {
    Case c{"the flag twice", Script{}, TBS_ST_NOT_FOUND, {}};
    c.script.cltxt_flags = "11";
    cases.push_back(c);
  }
  {
    Case c{"the DO not in the view", Script{}, TBS_ST_ERROR,
           {"Can't find DO " + oid + " in view \"hostA:/vws/v.vws\"",
            "Unable to locate derived object data in view: "}};
    c.script.do_in_view = false;
    cases.push_back(c);
  }
  {
    Case c{"protocol 3", Script{}, TBS_ST_VERSION_MISMATCH,
           {"Unable to contact promote svr hostA:/vws/v.vws\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_protocol(3); };
    cases.push_back(c);
  }
  {
    Case c{"another view's server", Script{}, TBS_ST_ERROR,
           {"Connected to wrong view_server '" + vobtest::text(vobtest::uuid(9)) + "'\n",
            "Unable to contact promote svr hostA:/vws/v.vws\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_contact_uuid(vobtest::uuid(9)); };
    cases.push_back(c);
  }
  {
    Case c{"four cut connections", Script{}, TBS_ST_ERROR,
           {"Timed out trying to start promote_server for view hostA:/vws/v.vws\n",
            "See brokd or promote error logs on host hostA\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) {
      ps.server().fault(PROMOTE_PROC_CONTACT, testbed::Fault::reset, 4);
    };
    cases.push_back(c);
  }
  {
    Case c{"the copy's status", Script{}, TBS_ST_EACCES,
           {"Promote server operation \"copy DO\" failed.\n           Additional information may "
            "be available in the promote_log on host \"hostA\"\n",
            "Unable to copy DO from source \"hostA:/vws/v.vws/"}};
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_copy_status(TBS_ST_EACCES); };
    cases.push_back(c);
  }
  {
    Case c{"the copy call failing", Script{}, TBS_ST_TIMED_OUT, {"promote_copy_do call failed"}};
    c.script.promote = [](testbed::PromoteServer &ps) {
      ps.server().fault(PROMOTE_PROC_COPY_DO, testbed::Fault::reset, 1);
    };
    cases.push_back(c);
  }
  {
    Case c{"a copy short by 3 bytes", Script{}, TBS_ST_ERROR,
           {"Can't complete promotion of DO " + oid + "\n",
            "is not the correct size.\n", "Found 8, expected 11.  Is the DO pool's disk full?\n"}};
    c.script.promote = [](testbed::PromoteServer &ps) { ps.set_copy_short(3); };
    cases.push_back(c);
  }
  {
    Case c{"the view unreachable", Script{}, TBS_ST_ERROR,
           {"Unable to contact view \"hostA:/vws/v.vws\": "}};
    c.script.view_registered = false;
    cases.push_back(c);
  }
  {
    Case c{"the VOB's root not in the view", Script{}, TBS_ST_ERROR,
           {"Unable to find root of VOB \"hostA:", "in view \"hostA:/vws/v.vws\": ",
            "Unable to locate derived object data in view: "}};
    c.script.view_root = false;
    cases.push_back(c);
  }
  {
    Case c{"the readable copy not had", Script{}, TBS_ST_ERROR,
           {"Can't get cleartext pathname of DO " + oid + " in view \"hostA:/vws/v.vws\": ",
            "Unable to locate derived object data in view: "}};
    c.script.view = [](testbed::ViewServer &v) {
      v.server().fault(12, testbed::Fault::proc_unavailable);
      v.server().fault(17, testbed::Fault::proc_unavailable);
    };
    cases.push_back(c);
  }
  {
    Case c{"no read access by the view's status", Script{}, TBS_ST_EACCES, {}};
    c.script.mode = 0;
    cases.push_back(c);
  }
  {
    // Moved to another view while the copy was made: the copy is not the DO's data.
    Case c{"another view's DO when recording", Script{}, TBS_ST_NOT_FOUND, {}};
    c.script.meanwhile = [](vobdb::Vob::DoRecord &rec) { rec.place = kViewDbid + 1; };
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host().path() + "/eventlog");
    size_t contacts = 0;
    auto r = promote_world(c.script, [&](World &w) -> int {
      Env &e = *w.e;
      CHILD_CHECK_EQ(do_promote(e.v, w.dobj), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      CHILD_CHECK(!record_of(e, w.dobj).has_data);
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
      std::string linux_rel = rel;
      for (char &ch : linux_rel)
        if (ch == '\\') ch = '/';
      CHILD_CHECK_EQ(files_under(e.root + "/vobs/a.vbs/" + linux_rel).size(), size_t(0));
      contacts = w.ps->requests_of(PROMOTE_PROC_CONTACT).size();
      if (std::string(c.what) == "four cut connections") CHILD_CHECK_EQ(contacts, size_t(4));
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    for (const std::string &m : c.messages) EXPECT_THAT(said(r), HasSubstr(m));
  }
}

TEST_F(DoPromote, EndsInSuccessWithoutItsOwnRecordWhenNoneIsDue) {
  struct Case {
    const char *what;
    Script script;
    bool has_data;         // the DO's data in a container of the VOB afterwards
    size_t copies;         // copies the promote server made
    db_dbid_t place;       // the record's place afterwards (0: not checked)
    std::vector<std::string> messages;
  };
  const std::string oid = oid_text(do_oid());
  std::vector<Case> cases;
  {
    Case c{"a config-record-only DO", Script{}, false, 0, 0,
           {"Can't promote a config-rec-only DO: " + oid + ".\n"}};
    c.script.cr_only = true;
    cases.push_back(c);
  }
  {
    // The first answer of the readable copy carries the flag: the second attempt promotes.
    Case c{"the flag once", Script{}, true, 1, 0, {}};
    c.script.cltxt_flags = "10";
    cases.push_back(c);
  }
  {
    Case c{"another promotion recorded first", Script{}, true, 1, 4242, {}};
    c.script.meanwhile = [](vobdb::Vob::DoRecord &rec) {
      rec.has_data = true;
      rec.place = 4242;
    };
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host().path() + "/eventlog");
    auto r = promote_world(c.script, [&](World &w) -> int {
      Env &e = *w.e;
      CHILD_CHECK_EQ(do_promote(e.v, w.dobj), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
      const auto rec = record_of(e, w.dobj);
      CHILD_CHECK_EQ(rec.has_data, c.has_data);
      if (c.place != 0) CHILD_CHECK_EQ(rec.place, c.place);
      CHILD_CHECK_EQ(w.ps->copies().size(), c.copies);
      // A container is left only for the promotion this process recorded.
      char rel[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, w.derived_pool, 1, sizeof rel, rel), 0);
      std::string linux_rel = rel;
      for (char &ch : linux_rel)
        if (ch == '\\') ch = '/';
      const size_t own = c.has_data && c.place == 0 ? 1 : 0;
      CHILD_CHECK_EQ(files_under(e.root + "/vobs/a.vbs/" + linux_rel).size(), own);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
    for (const std::string &m : c.messages) EXPECT_THAT(said(r), HasSubstr(m));
  }
}

TEST_F(DoPromote, ProtocolRecordsTravelAsLaidOut) {
  // The client id is one XDR int; the copy request's texts are counted byte strings.
  promote_contact_req_t q{{0, 5}, 4};
  char buf[64];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_promote_contact_req_t(&x, &q));
  ASSERT_EQ(xdr_getpos(&x), 12u);
  const unsigned char want[] = {0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 4};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  xdr_destroy(&x);
  promote_contact_reply_t p{};
  const unsigned char reply[] = {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6,
                                 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(reply)), sizeof reply,
                XDR_DECODE);
  ASSERT_TRUE(xdr_promote_contact_reply_t(&x, &p));
  EXPECT_EQ(p.hdr.xid, 7u);
  EXPECT_EQ(p.hdr.status, 0);
  EXPECT_EQ(p.protocol, 4u);
  xdr_destroy(&x);
  // A reply cut inside the uuid is refused.
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(reply)), 20, XDR_DECODE);
  EXPECT_FALSE(xdr_promote_contact_reply_t(&x, &p));
  xdr_destroy(&x);
}

}  // namespace do_promote_test
}  // namespace
