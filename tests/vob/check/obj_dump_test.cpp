// The object dump against hostA's database stand-in: the common header with its file statuses
// and flag names, the parts of elements, versions, branches, links and replicas, the common
// tail, the meta-types without a part, and a read that fails in the middle.
#include "vob/check/obj_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_check.h"
#include "ks/credutl.h"
#include "ck_fixture.h"
#include "vob/session/map_db.h"

namespace {
namespace obj_dump_test {

using cktest::Capture;
using cktest::Servers;
using ::testing::HasSubstr;
using ::testing::Not;

using Make = std::function<db_dbid_t(vobdb::Fixture &)>;

struct Case {
  const char *what;
  Make make;
  int verbose;
  tbs_status_t status;
  std::vector<std::string> shown;   // texts the dump holds
  std::vector<std::string> absent;  // texts it must not hold
};

db_dbid_t with_flags(vobdb::Fixture &f, db_dbid_t obj, uint32_t flags) {
  (void)f.vob().modify(obj, [flags](vobdb::Object &o) { o.flags = flags; }, true);
  return obj;
}

db_dbid_t with_master(vobdb::Fixture &f, db_dbid_t obj) {
  const db_dbid_t replica = f.replica("R1", 0, true);
  (void)f.vob().modify(obj, [replica](vobdb::Object &o) { o.master = replica; }, true);
  return obj;
}

// An element type of file elements with the flags word `flags`.
db_dbid_t eltype_with(vobdb::Fixture &f, uint32_t flags) {
  vobdb::Object t;
  t.mtype = 13;
  t.name = "text_file";
  t.type_word = 5;
  t.flags = flags;
  return f.object(t);
}

// Version 1 of a new element, carrying the labels L1 ... L<count>.
db_dbid_t labelled(vobdb::Fixture &f, int count) {
  const auto e = f.element("foo.c", 2);
  for (int i = 1; i <= count; ++i) {
    vobdb::Object t;
    t.mtype = 20;
    t.name = "L" + std::to_string(i);
    f.vob().types.labels[f.object(t)].push_back(e.versions[1]);
  }
  return e.versions[1];
}

class ObjDump : public cktest::CheckTest {
 protected:
  // Runs each case in a child: the dump of what its builder seeds, with its status, checked
  // for the texts it must and must not hold.
  void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const auto r = with_vob([&](Servers &s) {
        // hostA's mapper knows the caller as UNIX:UID-5000 / UNIX:GID-6000.
        const auto mapper = mapper_on_a();
        CHILD_CHECK(mapper != nullptr);
        vobh_t h = register_stg(s);
        CHILD_CHECK(h != nullptr);
        // The caller owns the VOB on its host: the handle knows the owner without a vob server.
        h->local_known = 1;
        h->local_answer = 1;
        credutl_get_sid_credentials(&h->owner_sids);
        db_dbid_t obj = 0;
        {
          auto g = s.db.lock();
          vobdb::Fixture f(*s.vob);
          obj = c.make(f);
        }
        std::string out;
        {
          Capture cap;
          const tbs_status_t st = obj_dump(h, obj, c.verbose);
          out = cap.all();
          std::fputs(out.c_str(), stdout);
          std::fflush(stdout);
          CHILD_CHECK_EQ(st, c.status);
        }
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
      for (const std::string &want : c.shown) EXPECT_THAT(r.out, HasSubstr(want));
      for (const std::string &not_want : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(not_want)));
    }
  }
};

TEST_F(ObjDump, HeaderAndFlagNames) {
  run({
      {"file element",
       [](vobdb::Fixture &f) { return f.element("foo.c").element; },
       0,
       0,
       {"oid=", "mtype=file element  type=", "stored fstat:\n", "returned fstat:\n",
        "master replica dbid=0\nmaster replica dbid (defaulted)=", "source="},
       {"flags:", "crde=", "name=", "obsolete="}},
      {"its dbid in both forms",
       [](vobdb::Fixture &f) {
         for (int i = 0; i < 40; ++i) f.object(vobdb::kMtypeBranchType);
         return f.element("foo.c").element;
       },
       0,
       0,
       {"dbid="},
       {}},
      {"component root recorded",
       [](vobdb::Fixture &f) {
         const auto dir = f.dir_element("root");
         const db_dbid_t e = f.element("foo.c").element;
         f.crde(e, dir.element);
         return e;
       },
       0,
       0,
       {"crde="},
       {}},
      {"mastered",
       [](vobdb::Fixture &f) { return with_master(f, f.element("foo.c").element); },
       0,
       0,
       {"master replica dbid="},
       {"(defaulted)"}},
      {"predefined and replicated",
       [](vobdb::Fixture &f) { return with_flags(f, f.element("foo.c").element, 0x41); },
       0,
       0,
       {"flags: predefined, replicated\n"},
       {}},
      {"obsolete",
       [](vobdb::Fixture &f) { return with_flags(f, f.element("foo.c").element, 0x2); },
       0,
       0,
       {"flags: obsolete\nobsolete=TRUE\n"},
       {}},
      {"other kinds' names of the shared bits",
       [](vobdb::Fixture &f) { return with_flags(f, f.element("foo.c").element, 0x3e00); },
       0,
       0,
       {"flags: replica_delete, replica_removed, replica_recovery, pc_line_count, guarded\n"},
       {}},
      {"bits never printed",
       [](vobdb::Fixture &f) { return with_flags(f, f.element("foo.c").element, 0xc0000004); },
       0,
       0,
       {},
       {"flags"}},
      {"replica names",
       [](vobdb::Fixture &f) {
         const db_dbid_t r = with_flags(f, f.replica("R2"), 0x413000);
         f.vob().replica_info[r] = {"hostR", 0};
         f.epoch(r, r, 42);
         return r;
       },
       0,
       0,
       {"mtype=replica  name=\"R2\"",
        "flags: replica_not_ip_connected, preserve_perms_only, reqmaster_enable\n",
        "host name=\"hostR\"\nincarnation=0\nepoch row:\n", "oplog id=      42\n"},
       {"guarded"}},
  });
}

// Without the verbose flag a VOB's part ends after its mount directory and the cache
// statistics; an unmounted VOB says so.
TEST_F(ObjDump, VobPartNotVerbose) {
  run({{"level 8",
        [](vobdb::Fixture &f) {
          f.evil_twin(vob_evil_twin_enforcement_t(2), true);
          credutl_sid_credentials_t owner{};
          credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
          credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
          f.vob().owner = owner;
          return f.vob().vob_object();
        },
        0,
        0,
        {"mtype=versioned object base", "vob owner (disk-based) information:\n  vob owner user=",
         "vob owner (db-based) information:\n", "evil twin enforcement:\n  enforcement=\"enabled "
         "with warning\"\n  case sensitivity=\"on\"\n",
         "this replica dbid=", "storage dir=", "mount dir=\"*** not mounted ***\"\n"},
        {"objects:"}}});
}

TEST_F(ObjDump, VersionsBranchesAndLinks) {
  run({
      {"checked-in version",
       [](vobdb::Fixture &f) { return labelled(f, 0); },
       0,
       0,
       {"idstr=", "  ver num=1\n"},
       {"reserved", "labels"}},
      {"line-counting VOB",
       [](vobdb::Fixture &f) {
         (void)f.vob().modify(f.vob().vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000; },
                              true);
         const db_dbid_t v = labelled(f, 0);
         (void)f.vob().modify(v, [](vobdb::Object &o) { o.fstat.size = 43; }, true);
         return v;
       },
       0,
       0,
       {"  ver num=1  line count=42\n"},
       {}},
      {"line-counting VOB, nothing stored",
       [](vobdb::Fixture &f) {
         (void)f.vob().modify(f.vob().vob_object(), [](vobdb::Object &o) { o.flags |= 0x1000; },
                              true);
         return labelled(f, 0);
       },
       0,
       0,
       {"  ver num=1  line count=0\n"},
       {}},
      {"checked-out version",
       [](vobdb::Fixture &f) {
         const auto e = f.element("foo.c", 2);
         const db_dbid_t ck = f.checkout(e.main, 600);
         f.vob().queries.views[600] = {vobtest::uuid(7), "hostB", "/views/v.vws"};
         f.vob().queries.ckout_rows[ck] = {true, e.versions[1], 1, 0};
         return ck;
       },
       0,
       0,
       {"  pred ver=", "  pred ver num=1  reserved=TRUE\nview=\"hostB:/views/v.vws\" ("},
       {"ver num=0"}},
      {"ten labels",
       [](vobdb::Fixture &f) { return labelled(f, 10); },
       0,
       0,
       {"labels: L1 L2 L3 L4 L5 L6 L7 L8 L9\n  L10\n"},
       {}},
      {"branch, verbose",
       [](vobdb::Fixture &f) {
         const auto e = f.element("foo.c", 3);
         f.checkout(e.main, 600);
         return e.main;
       },
       1,
       0,
       {"  next ver num=", "versions:\n    0: ", "    2: ", "       "},
       {}},
      {"element, verbose",
       [](vobdb::Fixture &f) {
         const auto e = f.element("foo.c", 2);
         f.branch(e.versions[1], "dev");
         return e.element;
       },
       1,
       0,
       {"branches:\n"},
       {}},
      {"pool",
       [](vobdb::Fixture &f) {
         vobdb::Object p;
         p.mtype = 12;
         p.name = "sdft";
         p.pool_kind = 1;
         return f.object(p);
       },
       0,
       0,
       {"mtype=pool  name=\"sdft\"", "kind=source\npname=", "size_max="},
       {"alert_cmd"}},
      {"element type, first merge type",
       [](vobdb::Fixture &f) { return eltype_with(f, 0x200); },
       0,
       0,
       {"flags: mergetype1\n", "instance mtype=file element\n", "mastership kind=",
        "mergetype="},
       {"replica_delete", "attribute types"}},
      {"element type, second merge type",
       [](vobdb::Fixture &f) { return eltype_with(f, 0x400); },
       0,
       0,
       {"flags: mergetype2\n"},
       {}},
      // The bit alone names no merge type: the flags line stands, the merge type fails.
      {"element type, third merge-type bit",
       [](vobdb::Fixture &f) { return eltype_with(f, 0x800); },
       0,
       TBS_ST_ERROR,
       {"flags: mergetype3\n", "Unknown mergetype"},
       {}},
      {"directory version, verbose",
       [](vobdb::Fixture &f) {
         const auto dir = f.dir_element("src");
         const db_dbid_t file = f.element("foo.c").element;
         f.entry(dir.versions[0], "foo.c", file);
         return dir.versions[0];
       },
       1,
       0,
       {"directory entries:\n  ", "  foo.c\nderived objects:\n"},
       {}},
      // A name the header cannot read may end the dump's transaction: the dump ends there.
      {"policy whose name cannot be read",
       [](vobdb::Fixture &f) {
         vobdb::Object r;
         r.mtype = vobdb::kMtypeRolemap;
         r.name = "rm";
         return f.grant_everyone(f.object(r), 1, {5}, "pol");
       },
       0,
       TBS_ST_NOT_FOUND,
       {"mtype=policy"},
       {"master replica"}},
      {"symbolic link",
       [](vobdb::Fixture &f) { return f.slink("../target"); },
       0,
       0,
       {"text=\"../target\"\n"},
       {}},
  });
}

// A meta-type without a part ends after the header with the internal error.
TEST_F(ObjDump, MetaTypesWithoutAPart) {
  std::vector<Case> cases;
  for (const int32_t mtype : {4, 19, 21, 22, 23, 25, 26})
    cases.push_back({"no part",
                     [mtype](vobdb::Fixture &f) { return f.object(vob_mtype_t(mtype)); },
                     0,
                     TBS_ST_ERROR,
                     {"oid=", "INTERNAL ERROR"},
                     {"attributes"}});
  run(cases);
}

// A read that fails in the middle ends the dump: what was printed stays, the transaction is
// aborted and the failure comes back.
TEST_F(ObjDump, FailingReadEndsTheDump) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    db_dbid_t version = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      version = labelled(f, 3);
    }
    s.db.inject_nth(95, 1, 13);
    Capture cap;
    const tbs_status_t st = obj_dump(h, version, 0);
    s.db.clear_injections();
    CHILD_CHECK(st != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK(cap.all().find("ver num=1") != std::string::npos);
    CHILD_CHECK(cap.all().find("labels") == std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A hyperlink object ends with its arrow as its own VOB records it; both ends here, so no
// other VOB's arrow follows.
TEST_F(ObjDump, HyperlinkShowsItsArrow) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    db_dbid_t hlink = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t a = f.element("a.c").element, b = f.element("b.c").element;
      hlink = f.object(10);
      vobdb::HlinkArrows::Arrow arrow;
      arrow.type = f.object(16);
      arrow.hlink_vob = arrow.from_vob = arrow.to_vob = s.vob_oid;
      arrow.hlink = s.vob->find(hlink)->oid;
      arrow.from_obj = s.vob->find(a)->oid;
      arrow.to_obj = s.vob->find(b)->oid;
      s.db.hlinks().by_vob[s.vob][7] = arrow;
    }
    std::string out;
    {
      Capture cap;
      CHILD_CHECK_EQ(obj_dump(h, hlink, 0), 0);
      out = cap.all();
    }
    CHILD_CHECK(out.find("mtype=hyperlink") != std::string::npos);
    CHILD_CHECK(out.find("arrow=7\n  type=") != std::string::npos);
    CHILD_CHECK(out.find("  hlink obj=") != std::string::npos);
    CHILD_CHECK(out.find("  to obj=") != std::string::npos);
    CHILD_CHECK(out.find("arrow in vob") == std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace obj_dump_test
}  // namespace
