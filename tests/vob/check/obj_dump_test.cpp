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

// One row of a table for ObjDump::run: how to seed the database, how to call the dump, and what
// must come back. The last two fields have defaults, so most rows leave them out.
struct Case {
  const char *what;
  // Seeds the VOB and returns the dbid of the object to dump. It runs with the database lock held.
  Make make;
  int verbose;
  // The exact status expected from obj_dump; rows with a failure still list the texts printed
  // before it.
  tbs_status_t status;
  std::vector<std::string> shown;   // texts the dump holds
  std::vector<std::string> absent;  // texts it must not hold
  // Feature level the VOB is registered with; some parts of the dump differ between levels 6 and
  // 8.
  vob_feature_level_t level = 8;
  uint32_t inject_proc = 0;  // a database procedure whose first call fails with 13
};

// Replaces the whole flags word, so bits the builder had set are lost. Returning the same dbid
// lets a row seed and mark its object in one expression.
db_dbid_t with_flags(vobdb::Fixture &f, db_dbid_t obj, uint32_t flags) {
  (void)f.vob().modify(obj, [flags](vobdb::Object &o) { o.flags = flags; }, true);
  return obj;
}

// Makes replica R1 the recorded master, so the header has no need of the line marked "(defaulted)"
// that it prints when the master dbid is 0.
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
  // The names of these bits depend on the meta-type: 0x200 is printed as mergetype1 for an element
  // type, but as replica_delete for a file element.
  t.flags = flags;
  return f.object(t);
}

// Version 1 of a new element, carrying the labels L1 ... L<count>.
db_dbid_t labelled(vobdb::Fixture &f, int count) {
  // The element gets versions 0 and 1, and index 1 in versions is version number 1.
  const auto e = f.element("foo.c", 2);
  for (int i = 1; i <= count; ++i) {
    vobdb::Object t;
    t.mtype = 20;
    t.name = "L" + std::to_string(i);
    // Each label is a type object of its own, and the table maps that type to the versions
    // carrying it. With a count of 0 the loop adds nothing and the version has no labels line.
    f.vob().types.labels[f.object(t)].push_back(e.versions[1]);
  }
  return e.versions[1];
}

// Runs the dump in a child process against a seeded VOB. Table rows go through run(); tests that
// need their own steps call with_vob directly. Either way the handle must have no transaction in
// progress once the dump has returned, whether it succeeded or failed.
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
        // The mapper is held in a variable of the child's body so that it lasts through the dump.
        CHILD_CHECK(mapper != nullptr);
        vobh_t h = register_stg(s, 1, c.level);
        CHILD_CHECK(h != nullptr);
        // The caller owns the VOB on its host: the handle knows the owner without a vob server.
        h->local_known = 1;
        h->local_answer = 1;
        // Stores the caller's own identity as the owner, which agrees with the local answer set
        // above.
        credutl_get_sid_credentials(&h->owner_sids);
        db_dbid_t obj = 0;
        {
          // The lock covers only the seeding. It is released at the end of this block, before
          // obj_dump makes its own calls to the database.
          auto g = s.db.lock();
          vobdb::Fixture f(*s.vob);
          obj = c.make(f);
        }
        std::string out;
        {
          Capture cap;
          // Armed after registration and seeding, so that the first call counted is one made by
          // the dump, and cleared right after it.
          if (c.inject_proc != 0) s.db.inject_nth(c.inject_proc, 1, 13);
          const tbs_status_t st = obj_dump(h, obj, c.verbose);
          s.db.clear_injections();
          out = cap.all();
          // The parent matches the expected texts against the child's standard output. Writing
          // before the status check means that a dump with an unexpected status is still shown in
          // the failure message.
          std::fputs(out.c_str(), stdout);
          std::fflush(stdout);
          CHILD_CHECK_EQ(st, c.status);
        }
        // Holds for the failing rows too: a dump that ends early must not leave its transaction
        // open.
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        return 0;
      });
      // Ends this run at the first row whose child fails; the trace above names the row.
      ASSERT_EQ(r.status, 0) << r.err << r.out << event_log();
      // Each text is looked for on its own, anywhere in the output. Order is checked only inside a
      // single string, which is why some rows join several lines into one.
      for (const std::string &want : c.shown) EXPECT_THAT(r.out, HasSubstr(want));
      for (const std::string &not_want : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(not_want)));
    }
  }
};

// The flag rows put different words on the same kind of element. 0x41 has two bits and prints two
// names; 0x3e00 is the five bits from 0x200 to 0x2000 and prints five. 0xc0000004 has only bits
// without a name, and then the flags line is missing altogether instead of standing empty.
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
         // Forty other objects come first, so that the element is not among the first objects made
         // in the VOB.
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
         // Records the directory element as the component root. Without this call the header has
         // no crde line, as the first row checks.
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
         // 0x413000 includes 0x2000, the bit a file element prints as guarded; on a replica that
         // name must not appear.
         const db_dbid_t r = with_flags(f, f.replica("R2"), 0x413000);
         f.vob().replica_info[r] = {"hostR", 0};
         // The replica's own row for itself. Its 42 is printed right-aligned in eight columns,
         // hence the six blanks in the expected text.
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
          // Enforcement 2 is the one shown as "enabled with warning", and true turns case
          // sensitivity on.
          f.evil_twin(vob_evil_twin_enforcement_t(2), true);
          credutl_sid_credentials_t owner{};
          // The same user and group as the caller's, in text form, become the owner recorded in
          // the database; the dump shows it apart from the owner on disk.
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

// Covers the parts that depend on stored rows and on the verbose flag. Of ten labels, nine stand
// on the first line and the tenth goes to an indented second one. The branch and element rows set
// the verbose flag to get their lists of versions and branches.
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
         // Bit 0x1000 on the VOB object makes versions show a line count. It is taken from the
         // stored size, which is one more than the count: 43 is shown as 42.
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
         // No size is stored here, and the dump must show 0, not a count one below zero.
         return labelled(f, 0);
       },
       0,
       0,
       {"  ver num=1  line count=0\n"},
       {}},
      {"checked-out version",
       [](vobdb::Fixture &f) {
         // The element has versions 0 and 1, and the checkout is made from its main branch for
         // view 600.
         const auto e = f.element("foo.c", 2);
         const db_dbid_t ck = f.checkout(e.main, 600);
         f.vob().queries.views[600] = {vobtest::uuid(7), "hostB", "/views/v.vws"};
         // Joins the checkout to version 1 as its predecessor and marks it reserved. A checked-out
         // version has no number of its own to show, so the row expects the predecessor's number
         // and no "ver num=0".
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
         // Adds a version without a number to the numbered ones 0, 1 and 2, so the list has both
         // sorts.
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
         // Besides main, the element now has a branch that starts at version 1.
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
         // Pool kind 1 is printed as source. No alert command is set, so its line must be missing.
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
         // The entry goes into version 0 of the directory, the same version that is dumped. The
         // derived objects heading is expected although none were made.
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
         // The object returned here is the policy, not the role map made for it. The dump stops
         // before the master replica line, which would otherwise follow in the header.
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
  // The lambda captures mtype by value because it is called only later, from run(), when the loop
  // variable is gone.
  for (const int32_t mtype : {4, 19, 21, 22, 23, 25, 26})
    cases.push_back({"no part",
                     [mtype](vobdb::Fixture &f) { return f.object(vob_mtype_t(mtype)); },
                     0,
                     TBS_ST_ERROR,
                     {"oid=", "INTERNAL ERROR"},
                     {"attributes"}});
  // The header is still printed for these objects, but the absent text "attributes" shows that the
  // common tail is not reached.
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
      // Three labels are seeded so that a missing labels line can only come from the failed read,
      // not from having nothing to list.
      version = labelled(f, 3);
    }
    // The first call of procedure 95 after this point fails with 13. Registration and seeding are
    // already done and cannot use it up.
    s.db.inject_nth(95, 1, 13);
    Capture cap;
    const tbs_status_t st = obj_dump(h, version, 0);
    s.db.clear_injections();
    // Only a nonzero status is asked for; the test does not tie itself to a particular value.
    CHILD_CHECK(st != 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // The version number is printed before the failing read and the labels would come after it, so
    // these two checks show where the dump stopped.
    CHILD_CHECK(cap.all().find("ver num=1") != std::string::npos);
    CHILD_CHECK(cap.all().find("labels") == std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A hyperlink object ends with its arrow as its own VOB records it; both ends here, so no
// other VOB's arrow follows.
TEST_F(ObjDump, HyperlinkShowsItsArrow) {
  // Needs an arrow row that refers to several objects by oid, so it does its own seeding and
  // checks rather than going through run().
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
      // All three VOBs are this one. An end in another VOB would call for that VOB's arrow as
      // well, and the check for "arrow in vob" below expects none.
      arrow.hlink_vob = arrow.from_vob = arrow.to_vob = s.vob_oid;
      // Arrows name objects by oid while the fixture hands out dbids, so each object is looked up
      // first.
      arrow.hlink = s.vob->find(hlink)->oid;
      arrow.from_obj = s.vob->find(a)->oid;
      arrow.to_obj = s.vob->find(b)->oid;
      // The key 7 is the arrow's number and comes back in the dump as "arrow=7".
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

namespace {
namespace obj_dump_test {

// A derived object in a directory element, built by configuration record 55 (hashes 11 and
// 22); its data in a container of pool `pool`, or (pool 0) in view 600.
db_dbid_t derived(vobdb::Fixture &f, db_dbid_t pool) {
  const db_dbid_t dir = f.dir_element("src").element;
  const db_dbid_t dobj = f.object(9);
  // The configuration record lists the derived object as its product; the object's own record
  // refers back to it by the number 55.
  vobdb::Vob::CrRecord cr(0, {dobj});
  // Shown as the predefined dependency hash, and value2 as the build script hash.
  cr.value1 = 11;
  cr.value2 = 22;
  f.vob().cr_records[55] = cr;
  if (pool != 0) {
    // Container 700 with its path inside the pool. The dump prints both the dbid and a container
    // path.
    f.vob().containers[700] = "d/1/a.o";
    // The first field tells where the data is: true makes 700 a container dbid in the given pool,
    // false in the other branch makes 600 a view and leaves the pool 0. The last field gives the
    // object's name in the directory element.
    f.vob().do_records[dobj] = {true, 700, pool, 55, {{dir, "a.o"}}};
  } else {
    // The dump prints the view as host and storage path, which it can only get from this row.
    f.vob().queries.views[600] = {vobtest::uuid(7), "hostB", "/views/v.vws"};
    f.vob().do_records[dobj] = {false, 600, 0, 55, {{dir, "a.o"}}};
  }
  return dobj;
}

// For objects whose only seeded properties are meta-type and name; anything more goes into the
// record tables under the returned dbid.
db_dbid_t named(vobdb::Fixture &f, vob_mtype_t mtype, const char *name) {
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  return f.object(o);
}

// The parent's meta-type is what the dump turns into words: 40 gives "SFM Timeline", 35 gives "SFM
// Component", and another one, such as 12, gives "<<unknown>>".
db_dbid_t baseline_under(vobdb::Fixture &f, vob_mtype_t parent_mtype) {
  const db_dbid_t b = named(f, 41, "bl");
  vobdb::SfmRows::Baseline row;
  // The parent is a real object of that type, so its dbid in the row refers to something that
  // exists.
  row.parent = f.object(parent_mtype);
  row.parent_mtype = parent_mtype;
  row.desc = "nightly";
  f.vob().sfm.baselines[b] = row;
  return b;
}

// The kind selects the heading of the configuration: 3 prints "Config spec", and 9, which has no
// name, prints "unknown: 9". The string itself is the same in both rows.
db_dbid_t checkpoint_of(vobdb::Fixture &f, vob_config_kind_t kind) {
  vobdb::CheckpointRow row;
  row.title = "cp";
  row.kind = kind;
  row.config = "element * LATEST";
  return vobdb::seed_checkpoint(f.vob(), "cp", row);
}

// The parts that read the derived-object, type, activity and project-model records, and a
// VOB's verbose listings at the feature levels that list differently.
TEST_F(ObjDump, PartsOfDerivedObjectsTypesActivitiesAndTheProjectModel) {
  // Rows that end in a number after the absent texts run at that feature level, mostly 6; the
  // others use the default 8. The one with 370 also names the procedure that is to fail.
  run({
      {"derived object in a pool",
       [](vobdb::Fixture &f) {
         vobdb::Object p;
         p.mtype = 12;
         p.name = "ddft";
         p.pool_kind = 2;
         return derived(f, f.object(p));
       },
       0,
       0,
       {"  name=\"a.o\"  idstr=\"", "pool=", "  cont dbid=700\ncontainer=\"", "DO cont=\"",
        "config rec=55\nPredefined dependency hash=11\nBuild script hash=22\n", "ref count=0\n"},
       {"view="}},
      {"derived object in a view",
       [](vobdb::Fixture &f) { return derived(f, 0); },
       0,
       0,
       {"nsdir_elem=", "view=\"hostB:/views/v.vws\" (", "config rec=55\n"},
       {"pool=", "DO cont"}},
      {"replica type",
       [](vobdb::Fixture &f) {
         const db_dbid_t t = named(f, 18, "rt");
         // Gateway 0 and a single filter entry of kind 1 for object 77, printed as they stand.
         f.vob().rptype_info[t] = {0, {{1, 77}}};
         return t;
       },
       0,
       0,
       {"gateway dbid=0\nfilter entries:\n  kind=1  obj=77\n"},
       {}},
      {"activity type",
       [](vobdb::Fixture &f) {
         const db_dbid_t t = named(f, 27, "at");
         // The name format contains percent signs and must come out unchanged, so the dump has to
         // print it as text and not interpret it.
         f.vob().types.actypes[t] = {3, "%n%Nd", 4, 0, "LATEST"};
         return t;
       },
       0,
       0,
       {"namegen format=\"%n%Nd\"\nnamegen seq=4\nprocess elem=0  process ver selector="
        "\"LATEST\"\n"},
       {}},
      {"role map, verbose",
       [](vobdb::Fixture &f) { return f.default_grant(0xFFFF, {1, 2, 5, 43, 44}, "rm"); },
       1,
       0,
       {"policy dbid=", "\neacl dbid=", "objects protected by this rolemap:\n"},
       {}},
      {"policy",
       [](vobdb::Fixture &f) {
         (void)f.default_grant(0xFFFF, {1, 2, 5, 43, 44}, "rm");
         // default_grant returns the role map, as the row before uses it. The policy has the same
         // name and is found by its meta-type 43.
         return f.vob().find_name(43, "rm")->dbid;
       },
       0,
       0,
       {"rolemaps attached to this policy:\nrolemap dbid="},
       {}},
      {"policy whose role maps cannot be read",
       [](vobdb::Fixture &f) {
         (void)f.default_grant(0xFFFF, {1, 2, 5, 43, 44}, "rm");
         // The same seeding as in the previous row, but the first call of procedure 370 fails. The
         // heading has been printed by then and stays, with no role map line under it.
         return f.vob().find_name(43, "rm")->dbid;
       },
       0,
       TBS_ST_ERROR,
       {"rolemaps attached to this policy:\n"},
       {"attached to this policy:\nrolemap dbid="},
       8,
       370},
      {"isolated activity with dependencies",
       [](vobdb::Fixture &f) {
         const db_dbid_t a = named(f, 28, "fix");
         vobdb::ActivityRows::Record rec;
         rec.title = "fix it";
         // 0x11 has two bits set, printed as Dependencies and Isolated after the hexadecimal
         // value.
         rec.flags = 0x11;
         rec.users = {5};
         f.vob().activities.records[a] = rec;
         // The second number of each entry is its kind: 1 is shown as a foundation hyperlink, 3 as
         // a checkpoint, and 9 has no name and is shown with its number. The third is the dbid
         // printed beside it.
         f.vob().activities.timelines[a] = {{1000, 1, 77}, {2000, 3, 78}, {3000, 9, 79}};
         return a;
       },
       0,
       0,
       {"title=\"fix it\"\n", "user dbids: 5 \n", "flags=0x11, Dependencies, Isolated\n",
        "Activity timeline:\nFoundation hlink=77  =", "Checkpoint=78  =", "Unknown=9   =79 ="},
       {"Activity change set list", "effort"},
       6},
      // In a process VOB of the lightweight project model the change set of an activity that
      // keeps no timeline of its own follows; the checked-out versions after the counted ones.
      {"activity in a lightweight process VOB",
       [](vobdb::Fixture &f) {
         (void)f.vob().modify(f.vob().vob_object(),
                              [](vobdb::Object &o) { o.flags |= 0x120000; }, true);
         const db_dbid_t a = named(f, 28, "work");
         vobdb::ActivityRows::Record rec;
         rec.users = {5};
         // One counted change: index 0 is listed first, then the note that checkouts follow, then
         // indexes 1 and 2.
         rec.modcnt = 1;
         f.vob().activities.records[a] = rec;
         // Here the rows are read as changes, not as a timeline. Kind 1 adds a version arrow, 2
         // removes one and 5 is unknown, and the first number is printed as crde_oid_hash.
         f.vob().activities.timelines[a] = {{7, 1, 77}, {8, 2, 78}, {9, 5, 79}};
         return a;
       },
       0,
       0,
       {"Activity change set list:\n  index=0  Add version arrow=77  crde_oid_hash=7\n"
        "  (checkouts follow):\n  index=1  Remove version arrow=78  crde_oid_hash=8\n"
        "  index=2    Unknown kind=5  dbid=79  crde_oid_hash=9\n"},
       {"Activity timeline"},
       6},
      {"planned activity",
       [](vobdb::Fixture &f) {
         const db_dbid_t a = named(f, 28, "plan");
         vobdb::ActivityRows::Record rec;
         // That is 100800 seconds, and 100800 / 28800 gives the 3.50 shown: effort is counted in
         // units of eight hours.
         rec.planned_effort = 3 * 28800 + 14400;
         // Any value but zero makes the planned start line appear. The actual effort and start are
         // left unset, and their lines must be missing.
         rec.planned_start = 86400;
         rec.users = {5};
         f.vob().activities.records[a] = rec;
         return a;
       },
       0,
       0,
       {"planned effort=3.50\nplanned start=", "flags=0x0\n"},
       {"actual effort", "actual start", "Activity timeline"},
       6},
      {"baseline of a timeline",
       [](vobdb::Fixture &f) { return baseline_under(f, 40); },
       0,
       0,
       {"description=\"nightly\"\n", "parent type=\"SFM Timeline\"\n",
        "modcnt - change set list:\n"},
       {}},
      {"baseline of a component",
       [](vobdb::Fixture &f) { return baseline_under(f, 35); },
       0,
       0,
       {"parent type=\"SFM Component\"\n"},
       {}},
      {"baseline of something else",
       [](vobdb::Fixture &f) { return baseline_under(f, 12); },
       0,
       0,
       {"parent type=\"<<unknown>>\"\n"},
       {}},
      {"checkpoint of configuration kind 3",
       [](vobdb::Fixture &f) { return checkpoint_of(f, 3); },
       0,
       0,
       {"config kind: Config spec:\nconfig string:\nelement * LATEST\n"},
       {}},
      {"checkpoint of an unknown kind",
       [](vobdb::Fixture &f) { return checkpoint_of(f, 9); },
       0,
       0,
       {"config kind: unknown: 9:\n"},
       {}},
      {"VOB, verbose, level 8",
       [](vobdb::Fixture &f) {
         // Makes the root and lost+found directories that the verbose listing of predefined
         // directories has to show.
         f.vob_root();
         f.evil_twin(vob_evil_twin_enforcement_t(3));
         // An empty owner in the database; the verbose dump must still run to its end with status
         // 0.
         f.vob().owner = credutl_sid_credentials_t{};
         // Gives the branch type listing a name that can be looked for.
         named(f, vobdb::kMtypeBranchType, "dev");
         return f.vob().vob_object();
       },
       1,
       0,
       {"predefined directories:\n", "  root nsdir element\n", "  lost+found nsdir element\n",
        "branch type objects:\n", "  dev\n", "activity-view assocations:\n",
        "stream-view assocations:\n"},
       {"work table"}},
      {"VOB, verbose, level 6",
       [](vobdb::Fixture &f) {
         // The level 6 counterpart of the row above: here the work table is listed and the two
         // view listings are not, the reverse of level 8.
         f.vob_root();
         return f.vob().vob_object();
       },
       1,
       0,
       {"predefined directories:\n", "replica objects:\n", "work table:\n"},
       {"assocations"},
       6},
  });
}

}  // namespace obj_dump_test
}  // namespace
