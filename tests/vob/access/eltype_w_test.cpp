// Element types through the real client against hostA's database stand-in: the merge-type and
// attribute-type reads, creation (fresh, logged by feature level, replayed), redefinition,
// deletion with and without its elements, the predefined types of a new or raised VOB, and
// the kind check that runs only while "vob/eltype" traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "ks/imsg.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace eltype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using vobtest::Servers;

constexpr vob_mtype_t kEltype = 13;
constexpr vob_mtype_t kAttype = 15;
// The tests read these bits straight from the stored flags word. A creation with globalness 2 must
// leave this one clear, and the bit is independent of the preserve-time bit 0x10.
constexpr uint32_t kGlobal = 0x4000;
constexpr uint32_t kPredefined = 0x1;

// The predefined root, "directory", "file" and "binary_delta_file" as a VOB has them.
struct Tree {
  // Zero means no type here, the same value the tests use for "no supertype".
  db_dbid_t root = 0, dir = 0, file = 0, bdelta = 0;
};

class EltypeWrites : public hlinkwtest::HlinkWriteTest {
 protected:
  // The accounts exist before any process of the test looks a name up.
  void SetUp() override {
    hlinkwtest::HlinkWriteTest::SetUp();
    (void)people();
  }
  // Stores an element type as given, with none of the checks eltype_create makes. An empty manager
  // means the type has to inherit one from its supertype. A nonzero wk also marks the type
  // predefined and registers it under that well-known number; zero leaves an ordinary user type
  // with no flags set.
  static db_dbid_t eltype(Servers &s, const std::string &name, int32_t word,
                          const std::string &manager, db_dbid_t super, uint32_t wk = 0) {
    vobdb::Object o;
    o.mtype = kEltype;
    o.name = name;
    o.type_word = word;
    o.manager = manager;
    o.supertype = super;
    o.flags = wk != 0 ? kPredefined : 0;
    db_dbid_t id = 0;
    {
      // The lock covers just the insertion. It is released before set_wk runs, which gets the
      // servers and does its own work on the database.
      auto g = s.db.lock();
      s.vob->create(o, &id, true);
    }
    if (wk != 0) set_wk(s, wk, id);
    return id;
  }
  // The order follows the supertype links, because each call needs the id the earlier one
  // returned: root, then "directory" and "file" under it, then "binary_delta_file" under "file".
  // The root has no manager, so a type made directly below it has nothing to inherit.
  static Tree tree(Servers &s) {
    Tree t;
    t.root = eltype(s, "file_system_object", 0, "", 0, 4);
    t.dir = eltype(s, "directory", 2, "directory", t.root, 5);
    t.file = eltype(s, "file", 5, "whole_copy", t.root, 7);
    t.bdelta = eltype(s, "binary_delta_file", 5, "binary_delta", t.file, 51);
    return t;
  }
  // A bare element object, with a name and a type but no branch or version. That is enough
  // wherever the tests need a type to be in use and the element is expected to stay.
  static db_dbid_t element_of(Servers &s, db_dbid_t type, const std::string &name) {
    return seed(s, 5, name, 0, type);
  }
  // Replica "B", whose entries up to 4 the local replica has seen.
  static db_dbid_t replica_b(Servers &s, tbs_oid_t *oid) {
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t b = fx.replica("B");
    *oid = s.vob->find(b)->oid;
    // The replayed entries in these tests are built with order 5, the next one after the 4
    // recorded here.
    fx.epoch(*s.vob->wk(21), b, 4);
    return b;
  }
  static const vobdb::Object *get(Servers &s, db_dbid_t id) { return s.vob->find(id); }
  // Copies the entries while the lock is held, so a test can decode and compare them afterwards
  // without keeping the database blocked.
  static std::vector<vobdb::OplogEntry> oplog(Servers &s) {
    auto g = s.db.lock();
    std::vector<vobdb::OplogEntry> out;
    for (const auto &[order, e] : s.vob->oplog) out.push_back(e);
    return out;
  }
};

// The merge type from the flags; the attribute-type check names both types when it refuses,
// and closes its cursor at a match.
TEST_F(EltypeWrites, MergeTypeAndAttributeTypeReads) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    const Tree t = tree(s);
    std::vector<db_dbid_t> attypes;
    // Ten attribute types are enough to spill over one batch of the read. With the matches at
    // index 2 and index 9, the check has to succeed once early and once after fetching again.
    for (int i = 0; i < 10; ++i) attypes.push_back(seed(s, kAttype, "at" + std::to_string(i)));
    const db_dbid_t bare = eltype(s, "bare", 5, "", t.file);
    const db_dbid_t rich = eltype(s, "rich", 5, "", t.file);
    {
      auto g = s.db.lock();
      s.vob->types.attr_types[rich] = attypes;
      // The stored flag 0x400 is what separates the two types for the merge-type read: "bare" has
      // no flags and must give 0, while "rich" must give something else. The exact nonzero value
      // is not fixed by this test.
      s.vob->modify(rich, [](vobdb::Object &o) { o.flags |= 0x400; }, true);
    }
    master_all(s.db, s.vob);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Starting at 9 makes the expected 0 for "bare" meaningful, since a call that succeeded
    // without writing its result would leave the 9 behind.
    int32_t merge = 9;
    CHILD_CHECK_EQ(eltype_get_mergetype(h, bare, &merge), 0);
    CHILD_CHECK_EQ(merge, 0);
    CHILD_CHECK_EQ(eltype_get_mergetype(h, rich, &merge), 0);
    CHILD_CHECK(merge != 0);
    // A match in the first batch, one in the second, none.
    const int32_t open = h->open_cursors;
    // This match leaves later rows unread, so a return that skipped closing the cursor would raise
    // the count above the value saved before the calls. The same comparison follows the
    // second-batch match and the refusal, which covers each way out of the read.
    CHILD_CHECK_EQ(eltype_check_attype(h, rich, attypes[2]), 0);
    CHILD_CHECK_EQ(h->open_cursors, open);
    CHILD_CHECK_EQ(eltype_check_attype(h, rich, attypes[9]), 0);
    CHILD_CHECK_EQ(h->open_cursors, open);
    CHILD_CHECK_EQ(eltype_check_attype(h, bare, attypes[0]), TBS_ST_ERROR);
    CHILD_CHECK_EQ(h->open_cursors, open);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Attribute of type \"at0\" is not allowed on element of type "
                               "\"bare\"."));
}

// Fresh creations: the element meta-type from the supertype, the inherited manager that is
// not stored, the feature-level rules with their labels, globalness 2 as ordinary.
TEST_F(EltypeWrites, CreationRules) {
  // The values index the supers array built inside the test body, so the two must keep the same
  // order: directory, file, root, binary delta.
  enum Super { kDir, kFile, kRoot, kBdelta };
  struct Case {
    const char *what;
    vob_feature_level_t level;
    Super super;
    int32_t globalness;
    int32_t merge;
    tbs_status_t status;
    const char *message;
    vob_mtype_t mtype;
  };
  // The level refusals sit just under their limit: a merge type needs 2 and is tried at 1, while
  // the global and binary-delta rules need 1 and are tried at 0. The binary-delta case names no
  // manager, so the rule has to look at the inherited one. In the refused cases the last column is
  // never compared.
  const Case cases[] = {
      {"directory", 8, kDir, 0, 0, 0, nullptr, 2},
      {"under file", 8, kFile, 0, 0, 0, nullptr, 5},
      {"under root", 8, kRoot, 0, 0, TBS_ST_ERROR, "Type manager must be supplied.", 0},
      {"merge at 1", 1, kFile, 0, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create element type with non-auto mergetype\" not valid while VOB feature "
       "level is less than 2.",
       0},
      {"global at 0", 0, kFile, 1, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create global element type\" not valid while VOB feature level is less than "
       "1.",
       0},
      {"binary delta at 0", 0, kBdelta, 0, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"create binary delta element type\" not valid while VOB feature level is "
       "less than 1.",
       0},
      {"local copy", 8, kFile, 2, 0, 0, nullptr, 5},
  };
  // Each case gets its own run with a fresh database, so the name "mine" can be reused and a
  // refused creation cannot affect the next case.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, false);
      const Tree t = tree(s);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      const db_dbid_t supers[] = {t.dir, t.file, t.root, t.bdelta};
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      // The digest is taken after all seeding and after the client has opened the VOB, so a
      // difference later can come only from the creation itself.
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      // The nonzero start value shows that a refused creation clears its result: 77 must have
      // become 0, not merely been left alone.
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(eltype_create(h, "mine", nullptr, supers[k.super], k.globalness, 0,
                                   nullptr, 0, 0, k.merge, &ev, nullptr, &made),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->digest(), before);
        return 0;
      }
      CHILD_CHECK(made != 0);
      vob_mtype_t m = 0;
      int preserve = 9;
      CHILD_CHECK_EQ(eltype_get_info(h, made, &m, &preserve), 0);
      CHILD_CHECK_EQ(m, k.mtype);
      CHILD_CHECK_EQ(preserve, 0);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = get(s, made);
        CHILD_CHECK(o != nullptr && o->manager.empty());
        CHILD_CHECK_EQ(o->flags & kGlobal, 0u);
        CHILD_CHECK_EQ(o->supertype, supers[k.super]);
      }
      char mgr[256] = "";
      tbs_dbid_t by = 0;
      // The type itself stores no manager, so the name has to be found through its supertype:
      // "directory" under the directory type, "whole_copy" under "file". The two-way choice is
      // sufficient because the cases under the root and under the binary-delta type are refused
      // and have already returned.
      CHILD_CHECK_EQ(type_find_mgr_name(h, made, &by, sizeof mgr, mgr), 0);
      CHILD_CHECK_EQ(std::string(mgr), k.super == kDir ? "directory" : "whole_copy");
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
  }
}

// A replicated VOB logs one entry whose kind follows the feature level, the owner and group in
// the storage host's form where the local replica preserves identities and nobody's where it
// does not; an unreplicated one sends no append.
TEST_F(EltypeWrites, CreationEntryByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    vob_oplog_op_t kind;
    bool preserving;
  };
  // At level 0 there is no non-preserving case, as kind 13 carries no file status in which the
  // difference could show. The level 8 row is unreplicated; its kind 0 is a filler, because the
  // body returns before any entry is decoded.
  const Case cases[] = {{0, true, 13, true},   {1, true, 83, true},   {1, true, 83, false},
                        {2, true, 160, true},  {2, true, 160, false}, {8, false, 0, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.level) + (k.preserving ? " preserving" : ""));
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, k.replicated);
      if (k.preserving && k.replicated) {
        auto g = s.db.lock();
        // Well-known object 21 is the local replica, and 0x100 is the bit by which it preserves
        // identities. It is set before the client opens the VOB, so the creation sees it from the
        // start.
        s.vob->modify(*s.vob->wk(21), [](vobdb::Object &o) { o.flags |= 0x100; }, true);
      }
      const Tree t = tree(s);
      const db_dbid_t at = seed(s, kAttype, "size");
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t made = 0;
      // The manager, the preserve-time flag and the attribute type are given explicitly and must
      // reappear in the entry. The element meta-type is not an argument: the 5 expected below has
      // to be derived from the supertype "file".
      CHILD_CHECK_EQ(eltype_create(h, "logged", "text_file_delta", t.file, 0, 0, &at, 1, 1, 0,
                                   &ev, nullptr, &made),
                     0);
      (void)event_info_free(nullptr, &ev);
      const auto log = oplog(s);
      if (!k.replicated) {
        CHILD_CHECK_EQ(s.calls(230), 0u);
        return 0;
      }
      CHILD_CHECK_EQ(log.size(), 1u);
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(log[0].payload.data(), log[0].payload.size(), &d, &held),
                     0);
      CHILD_CHECK_EQ(d.op, k.kind);
      // Every kind starts with the fields of kind 13.
      const vob_oplog_mkeltype_v2_t &p = d.u.mkeltype_v2;
      const tbs_oid_t type_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, made);
      const tbs_oid_t file_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, t.file);
      const tbs_oid_t at_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, at);
      CHILD_CHECK(tbs_oid_eq(&p.eltype_oid, &type_oid));
      CHILD_CHECK(std::strcmp(p.name_p, "logged") == 0);
      CHILD_CHECK(tbs_oid_eq(&p.supertype_eltype_oid, &file_oid));
      CHILD_CHECK_EQ(p.elem_mtype, 5);
      CHILD_CHECK(std::strcmp(p.mgr_name_p, "text_file_delta") == 0);
      CHILD_CHECK_EQ(p.preserve_time, 1);
      CHILD_CHECK(p.count == 1 && tbs_oid_eq(&p.attype_oid[0], &at_oid));
      if (k.kind == 160) {
        CHILD_CHECK_EQ(d.u.mkeltype_160.mergetype, 0);
        // Kind 160 holds the owner and group as SIDs, so the expected values are built from their
        // text form. The preserving case must carry UID 5000 and GID 6000; the other must carry
        // the nobody SID in both places, not just something different.
        credutl_sid_t u{}, g{};
        credutl_str_to_sid("UNIX:UID-5000", &u);
        credutl_str_to_sid("UNIX:GID-6000", &g);
        const tbs_fstat_db_t &fs = d.u.mkeltype_160.obj_fstat;
        if (k.preserving) {
          CHILD_CHECK(credutl_sid_eq(&fs.usid, &u) != 0 && credutl_sid_eq(&fs.gsid, &g) != 0);
        } else {
          CHILD_CHECK(credutl_sid_eq(&fs.usid, &CREDUTL_SID_NOBODY) != 0 &&
                      credutl_sid_eq(&fs.gsid, &CREDUTL_SID_NOBODY) != 0);
        }
      }
      if (k.kind == 83) {
        // Kind 83 holds plain numbers instead of SIDs. With 5000 and 6000 in the entry, mine is
        // true and must match a preserving replica; without preservation, the test asks only that
        // this pair does not appear.
        const bool mine = d.u.mkeltype_v3.obj_fstat.uid == 5000 &&
                          d.u.mkeltype_v3.obj_fstat.gid == 6000;
        CHILD_CHECK_EQ(mine, k.preserving);
      }
      (void)oplog_decode_free(&held);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Replayed creations: kind 160 with the entry's oid, replica and merge type; kind 143 below
// its level; a name clash gets a generated name while the appended entry keeps the payload.
TEST_F(EltypeWrites, ReplayedCreation) {
  enum Which { k160, k143AtLevel1, kClash, kOtherKind };
  struct Case {
    Which which;
    vob_feature_level_t level;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {k160, 8, 0, nullptr},
      {k143AtLevel1, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v4 mkeltype_sids\" not valid while VOB feature level is less than 2."},
      {kClash, 8, 0, "To avoid name conflict, generated name"},
      {kOtherKind, 8, TBS_ST_ERROR, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.which));
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, true);
      const Tree t = tree(s);
      // The clashing type is stored before the replay and has its own oid, so the incoming entry
      // with oid 901 meets a taken name but not an object that already exists.
      if (k.which == kClash) eltype(s, "theirs", 5, "", t.file);
      tbs_oid_t b_oid{};
      const db_dbid_t b = replica_b(s, &b_oid);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      // From here on the handle replays on behalf of replica B. The call comes after the opening
      // because it needs the handle, and before eltype_create, which is then given the entry in
      // place of an event.
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      const tbs_oid_t file_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, t.file);
      vob_oplog_data_t d{};
      vob_oplog_op_t op = 160;
      if (k.which == k143AtLevel1) {
        op = 143;
        d.op = 143;
        d.u.mkeltype.eltype_oid = vobtest::oid(901);
        d.u.mkeltype.name_p = const_cast<char *>("theirs");
        d.u.mkeltype.supertype_eltype_oid = file_oid;
        d.u.mkeltype.elem_mtype = 5;
      } else if (k.which == kOtherKind) {
        // Kind 89 carries the redefinition form, so its content is valid but of no use to a
        // creation. The call must fail with the general error and leave its trace in the event
        // log.
        op = 89;
        d.op = 89;
        d.u.modeltype.eltype_oid = vobtest::oid(901);
      } else {
        d.op = 160;
        d.u.mkeltype_160.eltype_oid = vobtest::oid(901);
        d.u.mkeltype_160.name_p = const_cast<char *>("theirs");
        d.u.mkeltype_160.supertype_eltype_oid = file_oid;
        d.u.mkeltype_160.elem_mtype = 5;
        // The merge type is 2 so that it differs from the 0 passed as an argument and from the 0
        // that the check below starts with. It can come back as 2 only if it was taken from the
        // entry.
        d.u.mkeltype_160.mergetype = 2;
      }
      objtest::Entry e = objtest::entry_of(op, d, b_oid, 5);
      tbs_dbid_t made = 77;
      // The name, supertype, attribute types and event are all null or zero, so everything the new
      // type gets has to come from the entry.
      CHILD_CHECK_EQ(eltype_create(h, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                                   &e.ent, &made),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        // A refused replay must not append the entry either; otherwise the log would claim an
        // operation that was never carried out here.
        CHILD_CHECK_EQ(oplog(s).size(), 0u);
        return 0;
      }
      int32_t merge = 0;
      CHILD_CHECK_EQ(eltype_get_mergetype(h, made, &merge), 0);
      CHILD_CHECK_EQ(merge, 2);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = get(s, made);
        const tbs_oid_t want = vobtest::oid(901);
        CHILD_CHECK(o != nullptr && tbs_oid_eq(&o->oid, &want));
        // The new type is mastered by replica B, where the entry originated, and not by the
        // replica that replays it.
        CHILD_CHECK_EQ(o->master, b);
        // Both directions are checked in one comparison: without a clash the name must be exactly
        // "theirs", and with one it must be anything else. The generated name itself is not fixed
        // here.
        CHILD_CHECK((o->name == "theirs") == (k.which != kClash));
      }
      const auto log = oplog(s);
      CHILD_CHECK_EQ(log.size(), 1u);
      // Comparing whole payloads shows that a name generated to avoid a clash stays local and does
      // not leak into what is passed on to other replicas.
      CHILD_CHECK(log[0].payload == e.bytes);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
    if (k.which == kOtherKind) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// Redefinition: a manager that elements (of the type or of a subtype) still use stays, and
// the refusal leaves every part as it was; the same manager passes with its event; a
// replicated VOB redefines only by replay, which appends the entry it received unchanged.
TEST_F(EltypeWrites, RedefinitionKeepsManagersInUse) {
  enum Which { kOwnElems, kSameMgr, kSubtypeElems, kReplicated, kReplayed };
  struct Case {
    Which which;
    const char *mgr;
    tbs_status_t status;
    const char *message;
  };
  // In the same-manager case the type also has an element, so it passes because nothing changes
  // and not because the type is unused. The type was seeded with an empty manager, so "whole_copy"
  // has to be compared with the inherited manager, not with the stored field.
  const Case cases[] = {
      {kOwnElems, "z_whole_copy", TBS_ST_ERROR,
       "Can't change type manager if elements of type exist."},
      {kSameMgr, "whole_copy", 0, nullptr},
      {kSubtypeElems, "z_whole_copy", TBS_ST_ERROR,
       "Can't change type manager.  Elements of subtype \"sub\" exist."},
      {kReplicated, "whole_copy", TBS_ST_ERROR,
       "Can't redefine element types when VOB is replicated."},
      {kReplayed, nullptr, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.which));
    const auto r = with_vob([&](Servers &s) {
      const bool replicated = k.which == kReplicated || k.which == kReplayed;
      home(s, 8, replicated);
      const Tree t = tree(s);
      const db_dbid_t mine = eltype(s, "mine", 5, "", t.file);
      const db_dbid_t sub = eltype(s, "sub", 5, "", mine);
      if (k.which == kOwnElems || k.which == kSameMgr) element_of(s, mine, "a.c");
      // Here the element belongs to "sub" while "mine" has none of its own. As "sub" stores no
      // manager, a change on "mine" would silently switch the manager beneath this element, which
      // is why the refusal must look down through the subtypes.
      if (k.which == kSubtypeElems) element_of(s, sub, "b.c");
      tbs_oid_t b_oid{};
      (void)replica_b(s, &b_oid);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_status_t st = 0;
      // Declared outside the branch because the received bytes are compared again after the call.
      objtest::Entry e;
      if (k.which == kReplayed) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 161;
        d.u.modeltype_161.eltype_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, mine);
        d.u.modeltype_161.supertype_eltype_oid =
            hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, t.file);
        d.u.modeltype_161.elem_mtype = 5;
        d.u.modeltype_161.preserve_time = 1;
        e = objtest::entry_of(161, d, b_oid, 5);
        // The object id, manager, supertype and event are left empty; the type to change is
        // identified by the oid in the entry.
        st = eltype_redefine(h, 0, nullptr, 0, 3, nullptr, 0, 0, 0, nullptr, &e.ent, 0);
      } else {
        st = eltype_redefine(h, mine, k.mgr, t.file, 3, nullptr, 0, 1, 0, &ev, nullptr, 0);
      }
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      auto g = s.db.lock();
      if (k.status != 0) {
        CHILD_CHECK_EQ(s.vob->digest(), before);
        return 0;
      }
      // Both ways in ask for preserve time, the direct call by its argument and the replay by the
      // entry's field. The type was seeded with no flags, so bit 0x10 proves that the redefinition
      // took effect.
      CHILD_CHECK((s.vob->find(mine)->flags & 0x10u) != 0);
      const auto events = vobdb::Fixture(*s.vob).events_of(mine);
      CHILD_CHECK(!events.empty());
      const std::string last = events.back().comment;
      if (k.which == kReplayed) {
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
        CHILD_CHECK(last.find("Changed definition") == std::string::npos);
      } else {
        // Searching backwards from position 0 makes rfind a prefix test, so a comment supplied by
        // the user may follow the generated sentence. The replayed case above must not contain the
        // sentence at all.
        CHILD_CHECK(last.rfind("Changed definition of type.", 0) == 0);
        CHILD_CHECK_EQ(s.vob->find(mine)->manager, std::string("whole_copy"));
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
  }
}

// Deletion: the refusals that do not depend on elements come before any element is removed;
// a replicated VOB never deletes, replay included; a type without elements goes with its
// event on the VOB object; remove-all deletes the elements, then the type.
TEST_F(EltypeWrites, DeletionRefusesBeforeRemovingElements) {
  enum Which { kElems, kSubtype, kRestricted, kReplicated, kReplayed, kEmpty, kRemoveElems };
  struct Case {
    Which which;
    int remove_all;
    tbs_status_t status;
    const char *message;
  };
  // The subtype, restriction and replicated cases ask for remove-all while the type does have an
  // element. If one of these refusals came only after the removal had begun, the element would be
  // missing in the check further down.
  const Case cases[] = {
      {kElems, 0, TBS_ST_ERROR, "There are elements of type \"mine\"."},
      {kSubtype, 1, TBS_ST_ERROR, "Element type \"mine\" has subtypes."},
      {kRestricted, 1, TBS_ST_ERROR,
       "Can't delete element type \"mine\" because of references to it in trigger type "
       "restriction lists."},
      {kReplicated, 1, TBS_ST_ERROR, "Can't delete element types when VOB is replicated."},
      {kReplayed, 0, TBS_ST_ERROR, "Can't delete element types when VOB is replicated."},
      {kEmpty, 1, 0, nullptr},
      {kRemoveElems, 1, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(int(k.which));
    const auto r = with_vob([&](Servers &s) {
      const bool replicated = k.which == kReplicated || k.which == kReplayed;
      home(s, 8, replicated);
      const Tree t = tree(s);
      const db_dbid_t mine = eltype(s, "mine", 5, "", t.file);
      db_dbid_t elem = 0;
      if (k.which == kRemoveElems) {
        // An element as the deletion finds one: its main branch and version 0.
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        elem = fx.element("a.c", 1).element;
        // The fixture creates the element under a type of its own choosing, so it is moved to
        // "mine" for the deletion by type to find it.
        s.vob->modify(elem, [mine](vobdb::Object &o) { o.type = mine; }, true);
      } else if (k.which != kEmpty) {
        elem = element_of(s, mine, "a.c");
      }
      if (k.which == kSubtype) eltype(s, "sub", 5, "", mine);
      if (k.which == kRestricted) {
        const db_dbid_t trt = seed(s, 17, "watch");
        auto g = s.db.lock();
        // A restriction is a pair of meta-type and type id. This reference alone must block the
        // deletion, even though the trigger type is neither an element nor a subtype of "mine".
        s.vob->types.trtypes[trt].restrictions = {{kEltype, mine}};
      }
      tbs_oid_t b_oid{};
      (void)replica_b(s, &b_oid);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_status_t st = 0;
      if (k.which == kReplayed) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 14;
        d.u.rmeltype.type_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, mine);
        objtest::Entry e = objtest::entry_of(14, d, b_oid, 5);
        st = eltype_delete(h, 0, 0, nullptr, nullptr, &e.ent, 0);
      } else {
        st = eltype_delete(h, mine, k.remove_all, &ev, nullptr, nullptr, 0);
      }
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(st, k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const bool gone = [&] {
        auto g = s.db.lock();
        return s.vob->find(mine) == nullptr;
      }();
      CHILD_CHECK_EQ(gone, k.status == 0);
      if (elem != 0) {
        // Remove-all deletes the elements first; every refusal keeps them.
        auto g = s.db.lock();
        // The element exists exactly when the deletion was refused. The empty case skips this, as
        // it has no element to look for.
        CHILD_CHECK_EQ(s.vob->find(elem) != nullptr, k.status != 0);
      }
      if (k.status == 0) {
        tbs_dbid_t found = 0;
        CHILD_CHECK(map_obj_resolve_name(h, kEltype, "mine", &found) != 0);
        const db_dbid_t vob_obj = [&] {
          auto g = s.db.lock();
          return s.vob->vob_object();
        }();
        // The deleted type can no longer carry events of its own, so the record of its removal,
        // with its name spelled out, is looked for on the VOB object.
        const auto c = comments(s.db, s.vob, vob_obj);
        CHILD_CHECK(!c.empty() && c.back().rfind("Destroyed element type \"mine\".", 0) == 0);
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
  }
}

// The kind check of redefinition and deletion runs only while "vob/eltype" traces.
TEST_F(EltypeWrites, OtherKindsRefusedOnlyWhileTraced) {
  // Untraced first: the event log gathers both runs.
  for (const int traced : {0, 1}) {
    SCOPED_TRACE(traced);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false);
      const Tree t = tree(s);
      const db_dbid_t lbtype = seed(s, acctest::kMtypeLbtype, "REL1");
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      // The subsystem is set in both runs and only the verbosity differs, so the 0 or 1 passed
      // next is what decides whether the kind check takes place.
      imsg_set_trace_subsys("vob/eltype");
      imsg_set_trace_verbosity(traced);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      const tbs_status_t redefined =
          eltype_redefine(h, lbtype, "whole_copy", t.file, 3, nullptr, 0, 0, 0, &ev, nullptr, 0);
      const tbs_status_t deleted = eltype_delete(h, lbtype, 0, &ev, nullptr, nullptr, 0);
      imsg_set_trace_verbosity(0);
      (void)event_info_free(nullptr, &ev);
      // The untraced run does not fix what the two calls return for a label type. It requires only
      // that no transaction stays open and, below, that the refusal message is absent from the
      // event log.
      if (traced) {
        CHILD_CHECK_EQ(redefined, TBS_ST_ERROR);
        CHILD_CHECK_EQ(deleted, TBS_ST_ERROR);
        auto g = s.db.lock();
        CHILD_CHECK(s.vob->find(lbtype) != nullptr);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const auto text = ::testing::HasSubstr(
        "Operation \"eltype_redefine\" not supported for object of type \"label type\".");
    if (traced) {
      EXPECT_THAT(event_log(), text);
      EXPECT_THAT(event_log(), HasSubstr("Operation \"eltype_delete\" not supported"));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("not supported for object of type")));
    }
  }
}

// The predefined types of a new VOB by its kind, each registered and predefined with its
// description as the creation comment.
TEST_F(EltypeWrites, PredefinedTypesOfANewVob) {
  // These are well-known numbers, 18 of them. An ordinary VOB must end up with exactly these, and
  // a process VOB with number 53 as well, which makes 19.
  const std::vector<uint32_t> base = {4, 5, 7, 18, 8, 19, 51, 73, 71, 72, 74, 78, 79,
                                      82, 83, 84, 85, 86};
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, false, kind == 1 ? hlinkwtest::kProcessVob : 0);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      // The level pair runs from -1, meaning that nothing has been defined yet, up to 8, so the
      // types of every level are created in one call.
      CHILD_CHECK_EQ(eltype_define_default(h, -1, 8, &ev), 0);
      (void)event_info_free(nullptr, &ev);
      std::vector<uint32_t> want = base;
      if (kind == 1) want.push_back(53);
      auto g = s.db.lock();
      size_t eltypes = 0;
      for (const auto &[id, obj] : s.vob->objects())
        if (obj.mtype == kEltype) ++eltypes;
      // The total is compared before the single lookups, because the loop below can find a missing
      // type but would not notice an extra one.
      CHILD_CHECK_EQ(eltypes, want.size());
      for (const uint32_t n : want) {
        const db_dbid_t *id = s.vob->wk(n);
        CHILD_CHECK(id != nullptr);
        const vobdb::Object *obj = s.vob->find(*id);
        CHILD_CHECK(obj != nullptr && obj->mtype == kEltype && (obj->flags & kPredefined) != 0);
        const auto events = vobdb::Fixture(*s.vob).events_of(*id);
        CHILD_CHECK(!events.empty());
        CHILD_CHECK(events.front().comment.rfind("Predefined element type used to represent", 0) ==
                    0);
      }
      const vobdb::Object *xml = s.vob->find(*s.vob->wk(71));
      CHILD_CHECK(xml->manager == "_xml2" && xml->supertype == *s.vob->wk(51));
      if (kind == 1) CHILD_CHECK(s.vob->find(*s.vob->wk(53))->manager.empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A raise from 3 to 8 renames the level-2 text types (deprecated, no longer predefined) and
// the user's "modex" and "utf8_file"; a failure on the fourth creation leaves none of the
// call's types.
TEST_F(EltypeWrites, RaiseRenamesAndIsAllOrNothing) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    const auto r = with_vob([&](Servers &s) {
      home(s, 3, false);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      // The starting state is made by the same function, from -1 to 3, so the raise meets types as
      // the client itself defines them, with their creation events.
      CHILD_CHECK_EQ(eltype_define_default(h, -1, 3, &ev), 0);
      tbs_dbid_t modex = 0, utf8 = 0, file = 0;
      CHILD_CHECK_EQ(map_get_wk_obj(h, 7, &file), 0);
      // The user's types take names that the raise will want for predefined types of its own. They
      // are ordinary types under "file", found through its well-known number 7.
      CHILD_CHECK_EQ(eltype_create(h, "modex", nullptr, file, 0, 0, nullptr, 0, 0, 0, &ev,
                                   nullptr, &modex),
                     0);
      CHILD_CHECK_EQ(eltype_create(h, "utf8_file", nullptr, file, 0, 0, nullptr, 0, 0, 0, &ev,
                                   nullptr, &utf8),
                     0);
      // The id is remembered now because a successful raise points well-known number 71 at a
      // different type, after which the old one could no longer be found that way.
      const db_dbid_t old_xml = [&] {
        auto g = s.db.lock();
        return *s.vob->wk(71);
      }();
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      // The three creations ahead of the failing one succeed, so the digest comparison shows that
      // finished work is undone, renames included, and not merely that nothing was started.
      if (fail) s.db.inject_nth(334, 4, 13);
      const tbs_status_t st = eltype_define_default(h, 3, 8, &ev);
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      auto g = s.db.lock();
      if (fail) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK_EQ(s.vob->digest(), before);
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      const vobdb::Object *x = s.vob->find(old_xml);
      CHILD_CHECK(x != nullptr && x->name == "xml_v5.0" && (x->flags & kPredefined) == 0);
      const auto events = vobdb::Fixture(*s.vob).events_of(old_xml);
      // The first event is the creation, whose comment began with "Predefined" when the type was
      // defined. The raise has to rewrite that existing comment, not just add another event.
      CHILD_CHECK(events.front().comment == "Deprecated element type used to represent an XML "
                                            "file.");
      CHILD_CHECK(s.vob->find_name(kEltype, "html_v5.0") != nullptr);
      CHILD_CHECK(s.vob->find_name(kEltype, "vemod_v5.0") != nullptr);
      CHILD_CHECK_EQ(s.vob->find(modex)->name, std::string("modex_v5.0"));
      CHILD_CHECK_EQ(s.vob->find(utf8)->name, std::string("utf8_file_v7.1"));
      CHILD_CHECK(*s.vob->wk(71) != old_xml);
      // The raise must create new types for these numbers. Adopting the user's types of the same
      // name would turn them into predefined ones.
      CHILD_CHECK(*s.vob->wk(78) != modex && *s.vob->wk(82) != utf8);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (!fail) {
      EXPECT_THAT(r.err, HasSubstr("Renaming element type \"modex\" to \"modex_v5.0\"."));
      EXPECT_THAT(r.err, HasSubstr("Renaming element type \"utf8_file\" to \"utf8_file_v7.1\"."));
      // Only the renaming of the user's own types is announced; the old "xml" type is renamed
      // without this message.
      EXPECT_THAT(r.err, Not(HasSubstr("Renaming element type \"xml\"")));
    }
  }
}

// A replayed kind 13 carries no file status: the owner comes from the event's names (pat's
// here) when both replicas preserve identities, from the VOB owner (the caller) otherwise; an
// attribute type this VOB lacks is left out, a missing supertype stops the replay (1028).
TEST_F(EltypeWrites, ReplayedOldestCreation) {
  // The owner is never left as nobody: an unknown name, or a replica that does not preserve
  // identities, gives the VOB owner.
  enum Which { kPreserving, kPreservingUnknown, kNotPreservingUnknown, kNoSupertype };
  for (const Which which :
       {kPreserving, kPreservingUnknown, kNotPreservingUnknown, kNoSupertype}) {
    SCOPED_TRACE(int(which));
    const auto r = with_vob([&](Servers &s) {
      home(s, 0, true);
      const Tree t = tree(s);
      const db_dbid_t at = seed(s, kAttype, "size");
      tbs_oid_t b_oid{};
      const db_dbid_t b = replica_b(s, &b_oid);
      if (which == kPreserving || which == kPreservingUnknown) {
        auto g = s.db.lock();
        // Both replicas get the bit, the sending one and the local one, because the names in the
        // event count only when the two of them preserve identities.
        for (const db_dbid_t rep : {b, *s.vob->wk(21)})
          s.vob->modify(rep, [](vobdb::Object &o) { o.flags |= 0x100; }, true);
      }
      master_all(s.db, s.vob);
      auto mapper = mapper_knowing_people();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      // The second oid matches no object in this VOB. With a count of 2 in the entry, the new type
      // must end up with a list of one, holding just "size".
      tbs_oid_t ats[2] = {hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, at), vobtest::oid(777)};
      vob_oplog_data_t d{};
      d.op = 13;
      d.u.mkeltype_v2.eltype_oid = vobtest::oid(902);
      d.u.mkeltype_v2.name_p = const_cast<char *>("old");
      d.u.mkeltype_v2.supertype_eltype_oid =
          which == kNoSupertype ? vobtest::oid(778)
                                : hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, t.file);
      d.u.mkeltype_v2.elem_mtype = 5;
      d.u.mkeltype_v2.count = 2;
      d.u.mkeltype_v2.attype_oid = ats;
      objtest::Entry e = objtest::entry_of(13, d, b_oid, 5);
      vob_event_legacy_info_t legacy{};
      const bool unknown = which == kPreservingUnknown || which == kNotPreservingUnknown;
      legacy.user = const_cast<char *>(unknown ? "no_such_user_here" : kPat);
      legacy.group = const_cast<char *>(unknown ? "no_such_group_here" : "ops");
      legacy.time = 1000;
      // The entry carries its own event record.
      legacy.kind = 1;
      e.ent.value = 1;
      // The event record in the entry is the only source of the owner's and group's names, as kind
      // 13 has no field for them.
      e.ent.event = &legacy;
      tbs_dbid_t made = 0;
      const tbs_status_t st = eltype_create(h, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0,
                                            nullptr, &e.ent, &made);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (which == kNoSupertype) {
        CHILD_CHECK_EQ(st, TBS_ST_REPLAY_MISSING_INPUT);
        CHILD_CHECK_EQ(made, 0);
        return 0;
      }
      CHILD_CHECK_EQ(st, 0);
      auto g = s.db.lock();
      const vobdb::Object *o = s.vob->find(made);
      CHILD_CHECK(o != nullptr);
      // Only the preserving case with known names may give pat's ids, 5002 and 6002. With unknown
      // names the same replicas fall back to the caller, UID 5000, which the check after this one
      // confirms.
      CHILD_CHECK_EQ(owned_by(*o, 5002, 6002), which == kPreserving);
      // The VOB owner is the caller, UID 5000 for hostA's mapper.
      credutl_sid_t caller{};
      credutl_str_to_sid("UNIX:UID-5000", &caller);
      CHILD_CHECK_EQ(credutl_sid_eq(&o->fstat.usid, &caller) != 0, which != kPreserving);
      CHILD_CHECK(s.vob->types.attr_types[made] == std::vector<db_dbid_t>{at});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// The removal of a type's elements logs one kind-15 entry at its end in a replicated VOB; its
// replay appends the entry it received.
TEST_F(EltypeWrites, ElementRemovalLogsOnceAtTheEnd) {
  for (const bool replayed : {false, true}) {
    SCOPED_TRACE(replayed);
    const auto r = with_vob([&](Servers &s) {
      home(s, 8, true);
      const Tree t = tree(s);
      // The type has no elements at all, yet one entry is expected in either run. The entry
      // therefore stands for the removal as a whole and not for single elements.
      const db_dbid_t mine = eltype(s, "mine", 5, "", t.file);
      tbs_oid_t b_oid{};
      (void)replica_b(s, &b_oid);
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      const tbs_oid_t mine_oid = hlinkwtest::HlinkWriteTest::oid_of(s.db, s.vob, mine);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      objtest::Entry e;
      tbs_status_t st = 0;
      if (replayed) {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 15;
        d.u.rmall_of_eltype_v2.type_oid = mine_oid;
        e = objtest::entry_of(15, d, b_oid, 5);
        // The type id is 0 and the event is null because the replay finds the type by the oid in
        // its entry. Unlike deleting the type itself, removing its elements is allowed in a
        // replicated VOB.
        st = eltype_delete_elems(h, 0, nullptr, nullptr, &e.ent, 1, 1);
      } else {
        st = eltype_delete_elems(h, mine, nullptr, &ev, nullptr, 1, 1);
      }
      (void)event_info_free(nullptr, &ev);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto log = oplog(s);
      CHILD_CHECK_EQ(log.size(), 1u);
      if (replayed) {
        CHILD_CHECK(log[0].payload == e.bytes);
        return 0;
      }
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      CHILD_CHECK_EQ(oplog_decode_data(log[0].payload.data(), log[0].payload.size(), &d, &held),
                     0);
      CHILD_CHECK_EQ(d.op, 15);
      CHILD_CHECK(tbs_oid_eq(&d.u.rmall_of_eltype_v2.type_oid, &mine_oid));
      (void)oplog_decode_free(&held);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Copying an element type to a VOB that lacks its supertype copies the supertype first.
TEST_F(EltypeWrites, CopyBringsTheSupertypeFirst) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false);
    // Only the root type exists locally, so the copy has to bring "file" along but can stop there,
    // as the next supertype up is already present by name.
    eltype(s, "file_system_object", 0, "", 0, 4);
    master_all(s.db, s.vob);
    Open o = open(s);
    vobh_t h = o.h;
    CHILD_CHECK(h != nullptr);
    hlinktest::FarVob far;
    CHILD_CHECK(start_far(far));
    db_dbid_t src = 0;
    {
      auto g = far.db.lock();
      vobdb::Fixture fx(*far.vob);
      // One object is reused for three insertions, so fields carry over unless they are reset.
      // "src" keeps the element meta-type 5 set for "file", but its manager is cleared so that it
      // has to inherit one.
      vobdb::Object t;
      t.mtype = kEltype;
      t.name = "file_system_object";
      const db_dbid_t root = fx.object(t);
      t.name = "file";
      t.type_word = 5;
      t.manager = "whole_copy";
      t.supertype = root;
      const db_dbid_t file = fx.object(t);
      t.name = "src";
      t.manager = "";
      t.supertype = file;
      src = fx.object(t);
    }
    int created = 0;
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(type_copy_type(h, far.h, src, "src", 0, nullptr, 0, &created, &d), 0);
    CHILD_CHECK(created != 0 && d != 0);
    auto g = s.db.lock();
    const vobdb::Object *file = s.vob->find_name(kEltype, "file");
    CHILD_CHECK(file != nullptr && file->manager == "whole_copy");
    // The copy must be linked to the local "file" by its local id. The id that "file" has in the
    // other VOB means nothing here.
    CHILD_CHECK_EQ(s.vob->find(d)->supertype, file->dbid);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Copied supertype \"file\"."));
}

}  // namespace eltype_w_test
}  // namespace
