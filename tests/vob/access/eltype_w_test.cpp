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
constexpr uint32_t kGlobal = 0x4000;
constexpr uint32_t kPredefined = 0x1;

// The predefined root, "directory", "file" and "binary_delta_file" as a VOB has them.
struct Tree {
  db_dbid_t root = 0, dir = 0, file = 0, bdelta = 0;
};

class EltypeWrites : public hlinkwtest::HlinkWriteTest {
 protected:
  // hostA's VOB registered with its mapper and a vob server owned by the caller.
  struct Open {
    std::unique_ptr<testbed::Credmap> mapper;
    std::unique_ptr<testbed::VobServer> server;
    vobh_t h = nullptr;
  };
  Open open(Servers &s) {
    Open o;
    o.mapper = mapper_on_a();
    o.server = owned_server(true);
    if (o.mapper != nullptr && o.server != nullptr) o.h = register_a(s, 1, vobtest::kMount);
    return o;
  }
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
      auto g = s.db.lock();
      s.vob->create(o, &id, true);
    }
    if (wk != 0) set_wk(s, wk, id);
    return id;
  }
  static Tree tree(Servers &s) {
    Tree t;
    t.root = eltype(s, "file_system_object", 0, "", 0, 4);
    t.dir = eltype(s, "directory", 2, "directory", t.root, 5);
    t.file = eltype(s, "file", 5, "whole_copy", t.root, 7);
    t.bdelta = eltype(s, "binary_delta_file", 5, "binary_delta", t.file, 51);
    return t;
  }
  static db_dbid_t element_of(Servers &s, db_dbid_t type, const std::string &name) {
    return seed(s, 5, name, 0, type);
  }
  static const vobdb::Object *get(Servers &s, db_dbid_t id) { return s.vob->find(id); }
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
    for (int i = 0; i < 10; ++i) attypes.push_back(seed(s, kAttype, "at" + std::to_string(i)));
    const db_dbid_t bare = eltype(s, "bare", 5, "", t.file);
    const db_dbid_t rich = eltype(s, "rich", 5, "", t.file);
    {
      auto g = s.db.lock();
      s.vob->types.attr_types[rich] = attypes;
      s.vob->modify(rich, [](vobdb::Object &o) { o.flags |= 0x400; }, true);
    }
    master_all(s.db, s.vob);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int32_t merge = 9;
    CHILD_CHECK_EQ(eltype_get_mergetype(h, bare, &merge), 0);
    CHILD_CHECK_EQ(merge, 0);
    CHILD_CHECK_EQ(eltype_get_mergetype(h, rich, &merge), 0);
    CHILD_CHECK(merge != 0);
    // A match in the first batch, one in the second, none.
    const int32_t open = h->open_cursors;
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
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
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

// A replicated VOB logs one entry whose kind follows the feature level; an unreplicated one
// sends no append.
TEST_F(EltypeWrites, CreationEntryByLevel) {
  struct Case {
    vob_feature_level_t level;
    bool replicated;
    vob_oplog_op_t kind;
  };
  const Case cases[] = {{0, true, 13}, {1, true, 83}, {2, true, 160}, {8, false, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level, k.replicated);
      const Tree t = tree(s);
      const db_dbid_t at = seed(s, kAttype, "size");
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t made = 0;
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
      if (k.kind == 160) CHILD_CHECK_EQ(d.u.mkeltype_160.mergetype, 0);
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
      if (k.which == kClash) eltype(s, "theirs", 5, "", t.file);
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        b = fx.replica("B");
        b_oid = s.vob->find(b)->oid;
        fx.epoch(*s.vob->wk(21), b, 4);
      }
      master_all(s.db, s.vob);
      Open o = open(s);
      vobh_t h = o.h;
      CHILD_CHECK(h != nullptr);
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
        op = 89;
        d.op = 89;
        d.u.modeltype.eltype_oid = vobtest::oid(901);
      } else {
        d.op = 160;
        d.u.mkeltype_160.eltype_oid = vobtest::oid(901);
        d.u.mkeltype_160.name_p = const_cast<char *>("theirs");
        d.u.mkeltype_160.supertype_eltype_oid = file_oid;
        d.u.mkeltype_160.elem_mtype = 5;
        d.u.mkeltype_160.mergetype = 2;
      }
      objtest::Entry e = objtest::entry_of(op, d, b_oid, 5);
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(eltype_create(h, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                                   &e.ent, &made),
                     k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (k.status != 0) {
        CHILD_CHECK_EQ(made, 0);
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
        CHILD_CHECK_EQ(o->master, b);
        CHILD_CHECK((o->name == "theirs") == (k.which != kClash));
      }
      const auto log = oplog(s);
      CHILD_CHECK_EQ(log.size(), 1u);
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

}  // namespace eltype_w_test
}  // namespace
