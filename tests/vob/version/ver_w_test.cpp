// Version writes against hostA's database stand-in: the version object with its status, event
// and caches; labels applied, moved, refused and removed (also replayed from replica B, one at
// a time and in batches that skip entries naming what the VOB lacks); merge arrows recorded
// and deleted; and a version's task links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc_check_fixture.h"
#include "hlink_w_fixture.h"
#include "identity.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace {
namespace ver_w_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr uint32_t kReplicated = 0x40;
// The same bit serves on both sides: tree() takes it as a VOB flag and the label type MM carries
// it in its own flags. The modmaster test sets both, since the VOB has to enable the rule and the
// type has to ask for it.
constexpr uint32_t kModMaster = 0x2000000;
// The local row for B starts at 5, so replayed entries are numbered from kRecorded + 1, that is 6,
// 7, 8 and on. An entry counts as new only above the row, and the replay tests expect the row to
// end at the number of the last entry applied.
constexpr uint32_t kRecorded = 5;
constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kHltype = 16;

// "foo.c": \main with 3 versions, \main\dev from main 1 with 2; "bar.c" with one version; the
// label types REL (one per element) and BR (one per branch); replicas L (local) and B, L's row
// holding kRecorded for B.
struct Tree {
  db_dbid_t element = 0, main = 0, dev = 0, bar = 0, bar_ver = 0;
  // Both vectors run in creation order, so on_main[0] and on_main[2] are the first and last
  // versions of the branch. The label tests use the two as old and new places on one branch.
  std::vector<db_dbid_t> on_main, on_dev;
  db_dbid_t rel = 0, br = 0, local = 0, b = 0;
  tbs_oid_t b_oid{};
};

class VerWrite : public hlinkwtest::HlinkWriteTest {
 protected:
  // Runs before open(). The objects are made under the lock in an inner block, and the guard is
  // gone by the time master_all runs. A test that adds objects of its own afterwards has to call
  // master_all again.
  static Tree tree(Servers &s, vob_feature_level_t level = 8, uint32_t vob_flags = 0) {
    home(s, level, true, vob_flags);
    Tree t;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      t.local = *s.vob->wk(21);
      t.b = f.replica("B");
      f.epoch(t.local, t.b, kRecorded);
      t.b_oid = s.vob->find(t.b)->oid;
      const auto e = f.element("foo.c", 3);
      t.element = e.element;
      t.main = e.main;
      t.on_main = e.versions;
      t.dev = f.branch(e.versions[1], "dev");
      // Braced initialisation evaluates from left to right, so on_dev[0] is made before on_dev[1].
      t.on_dev = {f.version(t.dev), f.version(t.dev)};
      const auto bar = f.element("bar.c", 1);
      t.bar = bar.element;
      t.bar_ver = bar.versions[0];
      // Each tuple holds a pointer to a Tree field, so the new id lands directly in t.rel or t.br.
      // An occurs of 1 makes the type one per element, and 2 makes it one per branch.
      for (auto [id, name, occurs] : {std::tuple{&t.rel, "REL", 1}, std::tuple{&t.br, "BR", 2}}) {
        vobdb::Object o;
        o.mtype = kLbtype;
        o.name = name;
        o.occurs = occurs;
        *id = f.object(o);
      }
    }
    master_all(s.db, s.vob);
    return t;
  }
  // Appends to the label table directly, so no event, no oplog entry and no server call comes of
  // it, and nothing checks that the label is unique on its branch or element. Callers must seed
  // only states that the type allows.
  static void put_label(Servers &s, db_dbid_t lbtype, db_dbid_t version) {
    auto g = s.db.lock();
    s.vob->types.labels[lbtype].push_back(version);
  }
  // Uses find rather than operator[], so asking about a type that was never applied gives an empty
  // list without adding a row. The order is that of the table, and the batch test relies on it
  // when it compares two versions.
  static std::vector<db_dbid_t> labelled(Servers &s, db_dbid_t lbtype) {
    auto g = s.db.lock();
    auto it = s.vob->types.labels.find(lbtype);
    return it == s.vob->types.labels.end() ? std::vector<db_dbid_t>{} : it->second;
  }
  // Callers compare the size before and after a call and take back() as the newest event.
  static std::vector<vobdb::Event> events_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return vobdb::Fixture(*s.vob).events_of(obj);
  }
  static tbs_oid_t oid(Servers &s, db_dbid_t obj) { return oid_of(s.db, s.vob, obj); }
  // Builds an entry as if it came from replica B under number id. The version is given by oid and
  // not by database id, which lets the batch test name one that this VOB does not have.
  static objtest::Entry label_entry(Servers &s, vob_oplog_op_t op, const tbs_oid_t &version,
                                    db_dbid_t lbtype, const Tree &t, uint32_t id) {
    vob_oplog_data_t p{};
    p.op = op;
    // Both payloads have the same type, so one reference fills whichever union member belongs to
    // the operation: mklabel for 44, rmlabel for anything else.
    vob_oplog_mklabel_t &m = op == 44 ? p.u.mklabel : p.u.rmlabel;
    m.obj_oid = version;
    m.lbtype_oid = oid(s, lbtype);
    return objtest::entry_of(op, p, t.b_oid, id);
  }
  // The handle of hostA's VOB with its mapper and vob server, caches on.
  Open open(Servers &s) {
    Open o = HlinkWriteTest::open(s);
    // A failed open is passed on with its null handle instead of being reported here, so a test
    // has to check o.h before using it.
    if (o.h != nullptr) (void)map_all_cache_action(o.h, VOB_CACHE_ENABLE, 0);
    return o;
  }
};

// A version object: another meta-type is refused untraced; a null oid is made anew; a given
// status keeps everything but its inode and access time; the creation event names the
// element; the caches answer afterwards without a call.
TEST_F(VerWrite, CreateRefusesOtherKindsAndEntersTheNewVersion) {
  // The body reports back only through r: whether it exited, its status and its error text. That
  // is why the checks on messages stand after the call, and why the body ends with return 0.
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("made");
    rec.info.op = 12;
    // Starts at a value that is neither 0 nor expected, so the check for 0 below proves that the
    // refused call cleared its output.
    tbs_dbid_t v = 77;
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(ver_create(o.h, nullptr, t.element, 5, 0, &rec.info, nullptr, &v),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(v, 0u);
    CHILD_CHECK_EQ(s.calls(334), 0u);
    // A transaction left open by a refusal would swallow the calls that follow, so this count is
    // checked after refusals and again at the end of the tests.
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);

    tbs_fstat_db_t given{};
    {
      auto g = s.db.lock();
      // Starting from the status of a real version keeps the remaining fields plausible; the ones
      // under test are then overwritten.
      given = s.vob->find(t.on_main[0])->fstat;
    }
    // Each field gets a value that could not arise by itself. Inode 4711 and the access time
    // 1500000000.7 must come back as 0, while the modification time, the size 12345 and the link
    // count 3 must come back unchanged.
    given.ino = 4711;
    given.atime = {1500000000, 7};
    given.mtime = {1600000000, 9};
    given.size = 12345;
    given.nlink = 3;
    // A pointer to a null oid is a different input from the null pointer passed in the other
    // calls. The memcmp below shows that the stored oid is no longer the null one.
    const tbs_oid_t null_oid = TBS_OID_NULL;
    CHILD_CHECK_EQ(ver_create(o.h, &null_oid, t.element, kVersion, t.main, &rec.info, &given, &v),
                   0);
    CHILD_CHECK(v != 0);
    vobdb::Object made;
    {
      auto g = s.db.lock();
      made = *s.vob->find(v);
    }
    CHILD_CHECK_EQ(made.mtype, kVersion);
    CHILD_CHECK(std::memcmp(&made.oid, &null_oid, sizeof null_oid) != 0);
    CHILD_CHECK_EQ(made.fstat.ino, 0u);
    CHILD_CHECK_EQ(made.fstat.atime.tv_sec, 0);
    CHILD_CHECK_EQ(made.fstat.atime.tv_usec, 0);
    CHILD_CHECK_EQ(made.fstat.mtime.tv_sec, 1600000000);
    CHILD_CHECK_EQ(made.fstat.mtime.tv_usec, 9);
    CHILD_CHECK_EQ(made.fstat.size, 12345);
    CHILD_CHECK_EQ(made.fstat.nlink, 3u);
    const auto events = events_of(s, v);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK_EQ(events[0].kind, 1);
    CHILD_CHECK_EQ(events[0].op, 12);
    CHILD_CHECK_EQ(events[0].element, t.element);
    // Emptying the request list here limits the check below to the two getters. They can answer
    // without a request only if ver_create entered the kind and oid in the caches, which open()
    // switched on.
    s.db.server().clear_requests();
    int32_t m = 0;
    tbs_oid_t got{};
    CHILD_CHECK_EQ(map_obj_get_mtype(o.h, v, &m), 0);
    CHILD_CHECK_EQ(m, kVersion);
    CHILD_CHECK_EQ(map_obj_get_oid(o.h, v, &got), 0);
    CHILD_CHECK(std::memcmp(&got, &made.oid, sizeof got) == 0);
    CHILD_CHECK(s.db.server().requests().empty());
    // Without a status the version gets a fresh one for its kind.
    tbs_dbid_t dir = 0;
    CHILD_CHECK_EQ(ver_create(o.h, nullptr, t.element, 3, 0, &rec.info, nullptr, &dir), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->find(dir)->mtype, 3);
    }
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  // This refusal is looked for in the event log, whereas the label and merge tests find their
  // messages in r.err.
  EXPECT_THAT(event_log(),
              HasSubstr("Operation \"ver_create\" not supported for object of type"));
}

// Applying a label by where it is now and the replace flag.
TEST_F(VerWrite, LabelApplicationByPlaceAndReplaceFlag) {
  enum Where { kNowhere, kHere, kOtherOnBranch, kOtherOnElement };
  struct Case {
    const char *name;
    bool per_element;  // REL, else BR
    Where where;
    int replace;
    tbs_status_t status;
    const char *message;
    // Empty for a refusal, and also for the successful row where the label already sits on the
    // target, because nothing changes there.
    std::vector<int32_t> ops;  // the entries logged
  };
  // The last row has to use REL. BR may stand on main and dev at the same time, as it does in the
  // batch test, so a BR label on dev would not be in the way of one on main.
  const Case cases[] = {
      {"new", false, kNowhere, 0, 0, nullptr, {44}},
      {"here, replace", false, kHere, 1, 0, nullptr, {}},
      {"here, no replace, element", true, kHere, 0, TBS_ST_ERROR,
       "Version label of type \"REL\" already on element.\n", {}},
      {"here, no replace, branch", false, kHere, 0, TBS_ST_ERROR,
       "Version label of type \"BR\" already on branch.\n", {}},
      {"on the branch, no replace", false, kOtherOnBranch, 0, TBS_ST_ERROR,
       "Version label of type \"BR\" already on branch.\n", {}},
      {"on the branch, replace", false, kOtherOnBranch, 1, 0, nullptr, {44}},
      {"on another branch of the element, replace", true, kOtherOnElement, 1, 0, nullptr, {44}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      const db_dbid_t type = c.per_element ? t.rel : t.br;
      // The places are relative to this version: on_main[0] shares its branch, while on_dev[1]
      // shares only its element.
      const db_dbid_t target = t.on_main[2];
      db_dbid_t holder = 0;
      if (c.where == kHere) holder = target;
      if (c.where == kOtherOnBranch) holder = t.on_main[0];
      if (c.where == kOtherOnElement) holder = t.on_dev[1];
      if (holder != 0) put_label(s, type, holder);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec("why");
      // Counted after the seeding and before the call, so later checks see only the events that
      // the call itself adds.
      const size_t target_events = events_of(s, target).size();
      const size_t holder_events = holder != 0 ? events_of(s, holder).size() : 0;
      s.db.server().clear_requests();
      // Seeded with 99 so that a refusal has to write 0 over it, as the check below expects.
      tbs_dbid_t previous = 99;
      CHILD_CHECK_EQ(ver_add_label_loggable(o.h, target, type, c.replace, 0, nullptr, 0,
                                            &rec.info, nullptr, 1, &previous),
                     c.status);
      // On success this is the version that held the label: 0 when it was nowhere, on_main[0]
      // after a move along the branch, and the target itself when the label was already there.
      CHILD_CHECK_EQ(previous, c.status == 0 ? holder : 0u);
      CHILD_CHECK(oplog_ops(s.db, s.vob) == c.ops);
      // With the label already on the target and replace set, holder equals target, so both flags
      // are false and no label call or event is expected. A new label gives applied alone; a move
      // gives both.
      const bool moved = c.status == 0 && holder != 0 && holder != target;
      const bool applied = c.status == 0 && holder != target;
      // One write transaction: committed, or aborted by the refusal.
      CHILD_CHECK_EQ(s.calls(322), 1u);
      // The row that changes nothing still opens its transaction and commits it; only a refusal
      // ends in an abort.
      CHILD_CHECK_EQ(s.calls(80), c.status == 0 ? 1u : 0u);
      CHILD_CHECK_EQ(s.calls(81), c.status == 0 ? 0u : 1u);
      // A move is one removal (93) followed up by one application (92). A new label needs only the
      // second, and a refusal must make neither.
      CHILD_CHECK_EQ(s.calls(93), moved ? 1u : 0u);
      CHILD_CHECK_EQ(s.calls(92), applied ? 1u : 0u);
      // A successful call leaves the target as the sole holder. Every refused row has a holder to
      // begin with, so the list must then be exactly that one version.
      if (c.status == 0)
        CHILD_CHECK((labelled(s, type) == std::vector<db_dbid_t>{target}));
      else
        CHILD_CHECK((labelled(s, type) == std::vector<db_dbid_t>{holder}));
      const auto on_target = events_of(s, target);
      CHILD_CHECK_EQ(on_target.size(), target_events + (applied ? 1 : 0));
      if (applied) {
        CHILD_CHECK_EQ(on_target.back().kind, 7);
        CHILD_CHECK_EQ(on_target.back().op, 19);
        CHILD_CHECK(on_target.back().comment.find("why") != std::string::npos);
      }
      // A move leaves a trace on both sides: operation 19 on the target names the old version, and
      // operation 23 on the holder names the new one. The names come from ver_get_idstr, so the
      // test does not fix the form of a version's id string.
      if (moved) {
        char old_id[1024] = "", new_id[1024] = "";
        CHILD_CHECK_EQ(ver_get_idstr(o.h, holder, sizeof old_id, old_id), 0);
        CHILD_CHECK_EQ(ver_get_idstr(o.h, target, sizeof new_id, new_id), 0);
        const std::string name = c.per_element ? "REL" : "BR";
        CHILD_CHECK(on_target.back().comment.find("Moved label \"" + name +
                                                  "\" from version \"" + old_id + "\".") !=
                    std::string::npos);
        const auto on_holder = events_of(s, holder);
        CHILD_CHECK_EQ(on_holder.size(), holder_events + 1);
        CHILD_CHECK_EQ(on_holder.back().kind, 7);
        CHILD_CHECK_EQ(on_holder.back().op, 23);
        CHILD_CHECK(on_holder.back().comment.find("Moved label \"" + name + "\" to version \"" +
                                                  new_id + "\".") != std::string::npos);
      } else if (holder != 0) {
        CHILD_CHECK_EQ(events_of(s, holder).size(), holder_events + (holder == target && applied));
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A version-map label type: refused to an unprivileged caller and only warned about for a
// privileged one at feature level 3 and above; not checked below it nor on replay.  A
// modmaster label type never goes onto a checked-out version.
TEST_F(VerWrite, VersionMapAndModmasterLabelTypes) {
  // The two users share their primary group and differ in the privileged group, so a different
  // outcome at level 8 comes from privilege and not from group access.
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  ids.add_user("kim", 5003, "ops", 6002);
  struct Case {
    const char *name;
    vob_feature_level_t level;
    const char *user;  // nullptr: the test process itself
    bool replay;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"level 8, unprivileged", 8, "kim", false, TBS_ST_ERROR,
       "Cannot modify an lbtype that is a version map.\n"},
      {"level 8, privileged", 8, "pat", false, 0,
       "Modifying an lbtype that is a version map should be done only for repair purposes"},
      {"level 3, unprivileged", 3, "kim", false, TBS_ST_ERROR,
       "Cannot modify an lbtype that is a version map.\n"},
      // The process itself is not privileged either, but owns what it labels.
      {"level 2, unprivileged", 2, nullptr, false, 0, nullptr},
      {"replayed", 8, nullptr, true, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s, c.level);
      db_dbid_t map = 0;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        vobdb::Object o;
        o.mtype = kLbtype;
        o.name = "MAP";
        o.occurs = 2;
        // Apart from its name, the supertype is the only field that sets MAP apart from BR, and it
        // is what makes the type a version map in this test.
        o.supertype = t.br;
        map = f.object(o);
      }
      // MAP was added after tree() had run master_all, so it has to be given a master as well.
      master_all(s.db, s.vob);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      // The two paths take their input from different places. A direct call passes version, type
      // and replace flag as arguments; a replayed one passes 0 for them and a null record, and
      // everything comes from the entry.
      auto apply = [&]() -> tbs_status_t {
        if (!c.replay) {
          objtest::Record rec("");
          return ver_add_label_loggable(o.h, t.on_main[1], map, 1, 0, nullptr, 0, &rec.info,
                                        nullptr, 1, nullptr);
        }
        objtest::Entry e = label_entry(s, 44, oid(s, t.on_main[1]), map, t, kRecorded + 1);
        // The one replayed case expects 0, so returning 7 makes a failed switch to replay show up
        // as a failed check.
        if (map_set_replay(o.h, 1, &t.b_oid) != 0) return 7;
        const tbs_status_t st = ver_add_label_loggable(o.h, 0, 0, 0, 0, nullptr, 0, nullptr,
                                                       &e.ent, 1, nullptr);
        (void)map_set_replay(o.h, 0, nullptr);
        return st;
      };
      if (c.user == nullptr) {
        CHILD_CHECK_EQ(apply(), c.status);
      } else {
        // The call runs under the other user's identity and has its own status and error text,
        // kept apart from those of the enclosing body.
        const auto as = qltest::run_as(ids, c.user, [&] {
          CHILD_CHECK_EQ(apply(), c.status);
          return 0;
        });
        if (as.status != 0) std::fprintf(stderr, "as %s: %s\n", c.user, as.err.c_str());
        CHILD_CHECK_EQ(as.status, 0);
        // Passes the user's messages on to this body's stderr. Without it they would stay in
        // as.err, and the check for c.message in r.err would find nothing.
        std::fprintf(stderr, "%s", as.err.c_str());
      }
      CHILD_CHECK_EQ(labelled(s, map).size(), c.status == 0 ? 1u : 0u);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      // The cases without a message must be silent about version maps altogether: neither the
      // refusal nor the warning may appear.
      EXPECT_THAT(r.err, Not(HasSubstr("version map")));
    }
  }

  // Modmaster: enabled for the VOB and requested by the type, the checked-out version refuses.
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s, 8, kModMaster);
    db_dbid_t mm = 0, ckout = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = kLbtype;
      o.name = "MM";
      o.occurs = 2;
      o.flags = kModMaster;
      mm = f.object(o);
      ckout = f.version(t.dev);
      // The checked-out state is built by hand in two parts: the version number becomes
      // UINT32_MAX, and the ckouts table gets a row that leads from the version to a newly made
      // object.
      s.vob->modify(ckout, [](vobdb::Object &v) { v.number = UINT32_MAX; }, true);
      s.vob->queries.ckouts[ckout] = f.object(vobdb::Object{});
    }
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("");
    // The label is nowhere yet and replace is set, so an existing label cannot be the cause of the
    // refusal. The same type on the same handle is then accepted by on_dev[0].
    CHILD_CHECK_EQ(ver_add_label_loggable(o.h, ckout, mm, 1, 0, nullptr, 0, &rec.info, nullptr,
                                          1, nullptr),
                   TBS_ST_ERROR);
    CHILD_CHECK(labelled(s, mm).empty());
    // A version that is not checked out takes it.
    CHILD_CHECK_EQ(ver_add_label_loggable(o.h, t.on_dev[0], mm, 1, 0, nullptr, 0, &rec.info,
                                          nullptr, 1, nullptr),
                   0);
    CHILD_CHECK((labelled(s, mm) == std::vector<db_dbid_t>{t.on_dev[0]}));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Can't apply modmaster label type to checked out version.\n"));
}

// Replayed single entries: an application moves the label to the payload's version with empty
// comments and is logged again as received; a removal takes it off; an entry applied before
// is refused.
TEST_F(VerWrite, ReplayedLabelEntriesMoveAndRemove) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    // BR is one per branch, so the entry for on_main[2] has to take the label away from this
    // version.
    put_label(s, t.br, t.on_main[0]);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
    objtest::Entry mk = label_entry(s, 44, oid(s, t.on_main[2]), t.br, t, kRecorded + 1);
    tbs_dbid_t previous = 0;
    // The replace argument is 0 and the label still moves from on_main[0] to on_main[2]. A direct
    // call in the same situation is refused unless the flag is set.
    CHILD_CHECK_EQ(ver_add_label_loggable(o.h, 0, 0, 0, 0, nullptr, 0, nullptr, &mk.ent, 1,
                                          &previous),
                   0);
    CHILD_CHECK_EQ(previous, t.on_main[0]);
    CHILD_CHECK((labelled(s, t.br) == std::vector<db_dbid_t>{t.on_main[2]}));
    for (const db_dbid_t v : {t.on_main[2], t.on_main[0]}) {
      const auto events = events_of(s, v);
      CHILD_CHECK(!events.empty());
      // The new holder ends with operation 19 and the old one with 23, as in a direct move, but
      // without the "Moved label" texts.
      CHILD_CHECK_EQ(events.back().op, v == t.on_main[2] ? 19 : 23);
      CHILD_CHECK_EQ(events.back().comment, std::string());
    }
    // The move is logged as the single entry 44; taking the label off the old version adds no 45
    // of its own.
    CHILD_CHECK((oplog_ops(s.db, s.vob) == std::vector<int32_t>{44}));
    // The entry is number 6 and the first call has brought the row to 6, so the same entry no
    // longer counts as new.
    CHILD_CHECK_EQ(ver_add_label_loggable(o.h, 0, 0, 0, 0, nullptr, 0, nullptr, &mk.ent, 1,
                                          &previous),
                   TBS_ST_REPLAY_ALREADY_DONE);
    objtest::Entry rm = label_entry(s, 45, oid(s, t.on_main[2]), t.br, t, kRecorded + 2);
    CHILD_CHECK_EQ(ver_drop_label(o.h, 0, 0, nullptr, &rm.ent, 1), 0);
    CHILD_CHECK(labelled(s, t.br).empty());
    CHILD_CHECK((oplog_ops(s.db, s.vob) == std::vector<int32_t>{44, 45}));
    {
      auto g = s.db.lock();
      // The row went from 5 to 6 with the application and to 7 with the removal.
      CHILD_CHECK_EQ(s.vob->epoch_rows[t.local][t.b], kRecorded + 2);
    }
    CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Batches of three entries, the second naming a version this VOB lacks: one "Skipped" event on
// the VOB object, all three appended, the epoch row at the third; an entry applied before
// undoes its whole batch; a removal whose label is not found ends its batch with 1002.
TEST_F(VerWrite, BatchReplaySkipsMissingInputAndUndoesOnFailure) {
  for (const vob_oplog_op_t op : {44, 45}) {
    SCOPED_TRACE(op);
    const auto r = with_vob([&](Servers &s) {
      const Tree t = tree(s);
      // A removal needs labels to remove. The two versions are on different branches, so BR may
      // stand on both at once.
      if (op == 45) {
        put_label(s, t.br, t.on_main[0]);
        put_label(s, t.br, t.on_dev[0]);
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      // The batch functions take an array that ends with a null pointer, so the list is copied and
      // terminated here; callers give only the entries.
      auto batch = [&](const std::vector<const vob_oplog_ent_t *> &entries) {
        std::vector<const vob_oplog_ent_t *> list = entries;
        list.push_back(nullptr);
        return op == 44 ? ver_add_labels_loggable_in_batch(o.h, list.data(), 1)
                        : ver_drop_labels_in_batch(o.h, list.data(), 1);
      };
      // No object in the tree has this oid, which makes the second entry one that cannot be
      // applied.
      const tbs_oid_t unknown = vobtest::oid(9999);
      objtest::Entry e1 = label_entry(s, op, oid(s, t.on_main[0]), t.br, t, kRecorded + 1);
      objtest::Entry e2 = label_entry(s, op, unknown, t.br, t, kRecorded + 2);
      objtest::Entry e3 = label_entry(s, op, oid(s, t.on_dev[0]), t.br, t, kRecorded + 3);
      CHILD_CHECK_EQ(map_set_replay(o.h, 1, &t.b_oid), 0);
      const db_dbid_t vob_obj = s.vob->vob_object();
      const size_t on_vob = events_of(s, vob_obj).size();
      CHILD_CHECK_EQ(batch({&e1.ent, &e2.ent, &e3.ent}), 0);
      const auto events = events_of(s, vob_obj);
      CHILD_CHECK_EQ(events.size(), on_vob + 1);
      char text[64] = "";
      (void)tbs_oid_to_str(&unknown, text);
      // The event must name both the operation and the missing oid in text form, so that a reader
      // can tell which entry was passed over.
      const std::string skipped = std::string("Skipped oplog entry \"") +
                                  utl_oplog_op_to_str(op) + "\" due to missing input: " + text;
      if (!events.empty()) {
        CHILD_CHECK_EQ(events.back().kind, 6);
        CHILD_CHECK_EQ(events.back().op, 51);
        CHILD_CHECK(events.back().comment.find(skipped) != std::string::npos);
      }
      // The skipped entry is logged along with the two that took effect.
      CHILD_CHECK((oplog_ops(s.db, s.vob) == std::vector<int32_t>{op, op, op}));
      {
        auto g = s.db.lock();
        // The row goes from 5 to 8. The skipped entry, number 7, counts as dealt with and does not
        // hold the row back at 6.
        CHILD_CHECK_EQ(s.vob->epoch_rows[t.local][t.b], kRecorded + 3);
      }
      if (op == 44)
        CHILD_CHECK((labelled(s, t.br) == std::vector<db_dbid_t>{t.on_main[0], t.on_dev[0]}));
      else
        CHILD_CHECK(labelled(s, t.br).empty());

      // A fresh entry behind one already applied: nothing of the batch stays.
      const auto before = labelled(s, t.br);
      objtest::Entry e4 = label_entry(s, op, oid(s, t.on_main[2]), t.br, t, kRecorded + 4);
      // For removals e4 needs a label on its version, or it would fail by itself before e3 is
      // reached. The state is recorded after this seeding, so that the undo is measured against
      // it.
      if (op == 45) put_label(s, t.br, t.on_main[2]);
      const auto with_e4 = labelled(s, t.br);
      // With the row at 8, e4 is number 9 and new, while e3 is number 8 and already recorded. Its
      // refusal has to take back e4 as well: same labels, still three logged entries, row still at
      // 8.
      CHILD_CHECK_EQ(batch({&e4.ent, &e3.ent}), TBS_ST_REPLAY_ALREADY_DONE);
      CHILD_CHECK(labelled(s, t.br) == with_e4);
      CHILD_CHECK_EQ(oplog_ops(s.db, s.vob).size(), 3u);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->epoch_rows[t.local][t.b], kRecorded + 3);
      }
      if (op == 45) {
        // The label of e5 is not on its version.
        objtest::Entry e5 = label_entry(s, op, oid(s, t.on_dev[1]), t.br, t, kRecorded + 5);
        // The earlier undo left e4 unapplied, so number 9 can be sent again. Unlike an unknown
        // version, which is skipped, a known version without the label ends the batch, and the
        // removal done for e4 is taken back.
        CHILD_CHECK_EQ(batch({&e4.ent, &e5.ent}), TBS_ST_NOT_FOUND);
        CHILD_CHECK(labelled(s, t.br) == with_e4);
        CHILD_CHECK_EQ(oplog_ops(s.db, s.vob).size(), 3u);
      }
      CHILD_CHECK_EQ(map_set_replay(o.h, 0, nullptr), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Removing a label: one on another version of the branch is not found (no database error
// reported); one on the version goes with its event and entry.
TEST_F(VerWrite, DropLabelOnlyFromItsVersion) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    put_label(s, t.br, t.on_main[0]);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec("");
    s.db.server().clear_requests();
    // The label is on on_main[0] of the same branch, so a search by branch alone would find it.
    // The call must compare the version too, and the count of 93 shows that no removal was tried.
    CHILD_CHECK_EQ(ver_drop_label(o.h, t.on_main[2], t.br, &rec.info, nullptr, 1),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(s.calls(93), 0u);
    // Here the version belongs to another element, which gives the same answer as a wrong version
    // on the same branch.
    CHILD_CHECK_EQ(ver_drop_label(o.h, t.bar_ver, t.br, &rec.info, nullptr, 1), TBS_ST_NOT_FOUND);
    CHILD_CHECK((labelled(s, t.br) == std::vector<db_dbid_t>{t.on_main[0]}));
    CHILD_CHECK(oplog_ops(s.db, s.vob).empty());
    const size_t before = events_of(s, t.on_main[0]).size();
    CHILD_CHECK_EQ(ver_drop_label(o.h, t.on_main[0], t.br, &rec.info, nullptr, 1), 0);
    CHILD_CHECK(labelled(s, t.br).empty());
    const auto events = events_of(s, t.on_main[0]);
    CHILD_CHECK_EQ(events.size(), before + 1);
    CHILD_CHECK_EQ(events.back().kind, 7);
    CHILD_CHECK_EQ(events.back().op, 23);
    CHILD_CHECK((oplog_ops(s.db, s.vob) == std::vector<int32_t>{45}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  // The message carries the version's id string between its two halves, so the halves are looked
  // for separately.
  char idstr_hint[] = "Can't delete \"BR\" label on version \"";
  EXPECT_THAT(r.err, HasSubstr(idstr_hint));
  EXPECT_THAT(r.err, HasSubstr("\": label not found.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Something not found in VOB database")));
}

// Merge arrows: a contributor of another element third in the array leaves no arrow of the
// call; an arrow that exists is refused without the replace flag and made again with it; the
// deletion of none is 1002; a deletion the caller may not make (an arrow another replica
// masters) deletes nothing.
TEST_F(VerWrite, MergeArrowsRecordedAndDeleted) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    const db_dbid_t merge = hltype(s.db, s.vob, "Merge", 13, 4013);
    // The "Merge" type was created after tree() had assigned masters, so they are assigned again.
    master_all(s.db, s.vob);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    vob_event_info_t ev = hlinkwtest::record_at(2000);
    const db_dbid_t to = t.on_main[2];
    // The stranger, from bar.c, comes last on purpose. The first two contributors are valid, so
    // anything the call did for them must be gone again when the third one fails.
    const tbs_dbid_t bad[] = {t.on_dev[0], t.on_dev[1], t.bar_ver};
    CHILD_CHECK_EQ(ver_create_merges(o.h, to, bad, 3, 0, &ev, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    tbs_dbid_t found = 0;
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[0], to, &found), TBS_ST_NOT_FOUND);

    const tbs_dbid_t good[] = {t.on_dev[0], t.on_dev[1]};
    CHILD_CHECK_EQ(ver_create_merges(o.h, to, good, 2, 0, &ev, 1), 0);
    tbs_dbid_t first = 0, second = 0;
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[0], to, &first), 0);
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[1], to, &second), 0);
    CHILD_CHECK(first != 0 && second != 0 && first != second);
    {
      auto g = s.db.lock();
      // Every arrow in the VOB has to be of the "Merge" type and point at the target version, so
      // the contributors are the from ends.
      for (const auto &[handle, a] : s.db.hlinks().by_vob[s.vob]) {
        CHILD_CHECK_EQ(a.type, merge);
        CHILD_CHECK(std::memcmp(&a.to_obj, &s.vob->find(to)->oid, sizeof a.to_obj) == 0);
      }
    }
    // A count of 1 limits the call to on_dev[0], whose arrow already exists; the total has to stay
    // at 2.
    CHILD_CHECK_EQ(ver_create_merges(o.h, to, good, 1, 0, &ev, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 2u);
    CHILD_CHECK_EQ(ver_create_merges(o.h, to, good, 1, 1, &ev, 0), 0);
    tbs_dbid_t again = 0;
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[0], to, &again), 0);
    // A new id with an unchanged total of 2 shows that replacing removes the old arrow and records
    // another, rather than keeping the first one.
    CHILD_CHECK(again != first);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 2u);

    CHILD_CHECK_EQ(ver_delete_merge(o.h, t.on_main[0], to, &ev), TBS_ST_NOT_FOUND);
    // An arrow that replica B masters is not this replica's to remove, even though the
    // deletion itself skips the hyperlink checks.
    auto master_of_second = [&](db_dbid_t master) {
      auto g = s.db.lock();
      s.vob->modify(second, [master](vobdb::Object &a) { a.master = master; }, true);
    };
    master_of_second(t.b);
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    CHILD_CHECK(ver_delete_merge(o.h, t.on_dev[1], to, &ev) != 0);
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[1], to, &found), 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 2u);
    // With the master back at the local replica the same deletion goes through, so mastership
    // alone was what stopped it before.
    master_of_second(t.local);
    (void)map_all_cache_action(o.h, VOB_CACHE_CLEAR, 0);
    CHILD_CHECK_EQ(ver_delete_merge(o.h, t.on_dev[1], to, &ev), 0);
    CHILD_CHECK_EQ(ver_find_merge(o.h, t.on_dev[1], to, &found), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err,
              HasSubstr("Can't record merge arrow between versions from different elements.\n"));
  EXPECT_THAT(r.err, HasSubstr("Merge arrow already exists from \""));
  EXPECT_THAT(r.err, HasSubstr("Can't delete merge arrow -- no arrow recorded between the given "
                               "versions.\n"));
}

// Task links go to the object layer's with the version; traced, a non-version is refused
// before any write.
TEST_F(VerWrite, TaskLinksOfAVersion) {
  const auto r = with_vob([&](Servers &s) {
    const Tree t = tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    const db_dbid_t v = t.on_main[1];
    // Reads the names in stored order, which the comparisons below depend on: a name added later
    // comes last.
    auto names_of = [&] {
      auto g = s.db.lock();
      std::vector<std::string> out;
      for (const auto &task : s.db.reads().tasks[v]) out.push_back(task.name);
      return out;
    };
    const char *names[] = {"T-1", "T-2"};
    CHILD_CHECK_EQ(ver_update_tasks(o.h, v, 0, 2, names), 0);
    CHILD_CHECK((names_of() == std::vector<std::string>{"T-1", "T-2"}));
    // The structure is used for several calls, with only its name changed. The const_cast merely
    // fits the literal to the field's char pointer.
    vob_task_info_t one{};
    one.type = 1;
    one.name = const_cast<char *>("T-1");
    CHILD_CHECK_EQ(ver_remove_task(o.h, v, &one), 0);
    CHILD_CHECK((names_of() == std::vector<std::string>{"T-2"}));
    one.name = const_cast<char *>("T-3");
    CHILD_CHECK_EQ(ver_update_task(o.h, v, &one), 0);
    CHILD_CHECK((names_of() == std::vector<std::string>{"T-2", "T-3"}));
    const char *replacing[] = {"T-4"};
    // With 1 as the third argument the given list takes the place of T-2 and T-3. The single
    // ver_update_task before it added T-3 and kept T-2.
    CHILD_CHECK_EQ(ver_update_tasks(o.h, v, 1, 1, replacing), 0);
    CHILD_CHECK((names_of() == std::vector<std::string>{"T-4"}));
    CHILD_CHECK_EQ(ver_remove_all_tasks(o.h, v), 0);
    CHILD_CHECK(names_of().empty());
    imsg_set_trace_subsys("vob/ver");
    imsg_set_trace_verbosity(1);
    // t.main is a branch and not a version. The refusal is provoked with tracing on for this
    // subsystem, and tracing is switched off again before the log is searched.
    CHILD_CHECK_EQ(ver_update_tasks(o.h, t.main, 0, 2, names), TBS_ST_ERROR);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK(event_log().find("not supported for object of type") != std::string::npos);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace ver_w_test
}  // namespace
