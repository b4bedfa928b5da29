// Trigger-type objects written through the real client: the info record in both forms with
// the "verbose" flag beside it, creation, redefinition, the removal of every instance and
// deletion with their refusals, and the meta-type check made only while the facility traces.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "child_check.h"
#include "ks/credutl.h"
#include "trig_fixture.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/trigger/trtype_w.h"

namespace trtype_w_hooks {
// When set, the caller's SID credentials cannot be read.
std::atomic<bool> no_credentials{false};
}  // namespace trtype_w_hooks

extern "C" __attribute__((visibility("default"))) int credutl_get_sid_credentials(
    credutl_sid_credentials_t *credentials) {
  using Get = int (*)(credutl_sid_credentials_t *);
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "credutl_get_sid_credentials"));
  if (trtype_w_hooks::no_credentials.load()) return -1;
  return real(credentials);
}

namespace {
namespace trtype_w_test {

using ::testing::HasSubstr;
using ::testing::Not;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

constexpr uint32_t kVerbose = 0x20;

class TrtypeWrites : public TrigTest {
 protected:
  // An info watching `ops`, all-element when `all`.
  struct Info {
    vob_trtype_info_t info{};
    vob_trtype_action_t action{1, const_cast<char *>("\"/bin/true\"")};
    Info(std::vector<int> ops, int32_t all = 0, int32_t verbose = 0) {
      info.flag1 = all;
      info.flag2 = verbose;
      info.kind = 1;
      info.obj_kind = 2;
      for (int k : ops) info.opvec.word[(k - 1) / 32] |= 1u << ((k - 1) % 32);
      info.action_count = 1;
      info.actions = &action;
    }
  };
  static bool is_on(std::vector<db_dbid_t> &list, db_dbid_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  }
};

// Storing the info: the form of the feature level, the operations a legacy VOB cannot hold,
// and the object's verbose flag following the record both ways.
TEST_F(TrtypeWrites, SetInfoForms) {
  for (const vob_feature_level_t level : {vob_feature_level_t(6), vob_feature_level_t(8)}) {
    const auto r = with_vob([&](Servers &s) {
      tree(s, "text_file", 1, level);
      const db_dbid_t y = trtype(s, TrType{}, 0);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      for (const int32_t verbose : {1, 0}) {
        Info in({10, 110}, 0, verbose);
        CHILD_CHECK_EQ(trtype_set_info(&in.info, o.h, y), 0);
        auto g = s.db.lock();
        const vobdb::TypeRows::Trtype &row = s.vob->types.trtypes[y];
        CHILD_CHECK_EQ(row.opvec[0], 1u << 9);
        CHILD_CHECK_EQ(row.opvec[3], 1u << 13);
        CHILD_CHECK_EQ((s.vob->find(y)->flags & kVerbose) != 0, verbose != 0);
      }
      // modpolicy (130) lies beyond the legacy vector.
      Info beyond({10, 130});
      CHILD_CHECK_EQ(trtype_set_info(&beyond.info, o.h, y), level < 7 ? 1007 : 0);
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->types.trtypes[y].opvec[4] != 0, level >= 7);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << "level " << level << ": " << r.err;
    if (level < 7) {
      EXPECT_THAT(event_log(), HasSubstr("Invalid opvec for VOB feature level (0 2 0 0 0)"));
    }
  }
}

// Creation: a refused name or unreadable credentials write nothing; a created trigger type
// holds its info and the process's owner and group.
TEST_F(TrtypeWrites, Create) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    size_t before = 0;
    {
      auto g = s.db.lock();
      before = s.vob->objects().size();
    }
    Info in({10});
    tbs_dbid_t made = 9;
    CHILD_CHECK(trtype_create(o.h, "bad name", &in.info, &rec.info, &made) != 0);
    CHILD_CHECK_EQ(made, 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->objects().size(), before);
    }
    // Unreadable credentials: nothing of the new type stays.
    trtype_w_hooks::no_credentials = true;
    fputs("--- no credentials ---\n", stderr);
    const tbs_status_t without = trtype_create(o.h, "good", &in.info, &rec.info, &made);
    trtype_w_hooks::no_credentials = false;
    fputs("--- end ---\n", stderr);
    CHILD_CHECK_EQ(without, TBS_ST_ERROR);
    CHILD_CHECK_EQ(made, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->objects().size(), before);
    }
    CHILD_CHECK_EQ(trtype_create(o.h, "good", &in.info, &rec.info, &made), 0);
    CHILD_CHECK(made != 0);
    credutl_sid_credentials_t me{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&me), 0);
    tbs_fstat_db_t fs{};
    CHILD_CHECK_EQ(map_obj_get_fstat_db_no_perm(o.h, made, &fs), 0);
    CHILD_CHECK(credutl_sid_eq(&fs.usid, &me.usid));
    CHILD_CHECK(credutl_sid_eq(&fs.gsid, &me.gsid));
    auto g = s.db.lock();
    const vobdb::Object *y = s.vob->find(made);
    CHILD_CHECK(y != nullptr && y->mtype == 17 && y->name == "good");
    CHILD_CHECK_EQ(s.vob->types.trtypes[made].opvec[0], 1u << 9);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t from = r.err.find("--- no credentials ---");
  ASSERT_NE(from, std::string::npos);
  const std::string creds = r.err.substr(from, r.err.find("--- end ---") - from);
  EXPECT_THAT(creds, HasSubstr("Operation \"credutl_get_sid_credentials\" failed: " +
                               std::string(tbs_strerror(TBS_ST_ERROR)) + ".\n"));
}

// An element trigger type becomes all-element only without instances; the change is an
// event of the trigger type.
TEST_F(TrtypeWrites, RedefineToAllElement) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    const db_dbid_t y = trtype(s, TrType{}, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    Info all({10}, 1);
    CHILD_CHECK_EQ(trtype_redefine(o.h, y, &all.info, &rec.info), TBS_ST_ERROR);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->types.trtypes[y].all, 0);
      s.db.reads().triggers[t.element].clear();
    }
    CHILD_CHECK_EQ(trtype_redefine(o.h, y, &all.info, &rec.info), 0);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    CHILD_CHECK_EQ(s.vob->types.trtypes[y].all, 1);
    bool recorded = false;
    for (const vobdb::Event &e : f.events_of(y))
      recorded = recorded || (e.op == 35 && e.comment.find("Changed definition of type.") !=
                                                std::string::npos);
    CHILD_CHECK(recorded);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Can't redefine a trigger type from element to all element if "
                               "instances exist."));
}

// Deletion: refused while objects carry it, or while another trigger type names it; with
// the remove-all flag the instances of both lists go first, and the handle's name cache is
// cleared.
TEST_F(TrtypeWrites, Delete) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t dir = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      dir = f.dir_element("d").element;
    }
    TrType gone;
    gone.name = "gone";
    const db_dbid_t y = trtype(s, gone, t.element);
    TrType named;
    named.name = "named";
    const db_dbid_t z = trtype(s, named, 0);
    TrType naming;
    naming.name = "naming";
    naming.restrictions = {{17, z}};
    trtype(s, naming, 0);
    {
      auto g = s.db.lock();
      s.vob->types.inherited_triggers[dir].push_back(y);
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    // A name the handle remembers stays through refusals and goes with a deletion.
    map_name_cache_save(o.h, 4242, 13, "kept");
    CHILD_CHECK(o.h->name_count > 0);
    CHILD_CHECK_EQ(trtype_delete(o.h, y, 0, &rec.info), TBS_ST_ERROR);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(y) != nullptr);
    }
    CHILD_CHECK_EQ(trtype_delete(o.h, z, 1, &rec.info), TBS_ST_ERROR);
    CHILD_CHECK(o.h->name_count > 0);
    CHILD_CHECK_EQ(trtype_delete(o.h, y, 1, &rec.info), 0);
    CHILD_CHECK_EQ(o.h->name_count, 0);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    CHILD_CHECK(s.vob->find(y) == nullptr);
    CHILD_CHECK(s.vob->find(z) != nullptr);
    CHILD_CHECK(!is_on(s.db.reads().triggers[t.element], y));
    CHILD_CHECK(!is_on(s.vob->types.inherited_triggers[dir], y));
    bool recorded = false;
    for (const vobdb::Event &e : f.events_of(*s.vob->wk(1)))
      recorded = recorded || (e.op == 6 && e.comment.find("Destroyed trigger type \"gone\".") !=
                                               std::string::npos);
    CHILD_CHECK(recorded);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("There are triggers of type \"gone\"."));
  EXPECT_THAT(r.err, HasSubstr("Can't delete trigger type \"named\" because of references to it "
                               "in other trigger type restriction lists."));
}

// A copy of a trigger type asked with no event record is recorded as the calling process's
// event of now, like any write given none.
TEST_F(TrtypeWrites, CopyWithoutEventRecord) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    const db_dbid_t y = trtype(s, TrType{}, 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    vob_event_info_t now{};
    CHILD_CHECK_EQ(event_info_get_curr(o.h, STG_AREA_HEAP, &now), 0);
    int created = 0;
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(type_copy_type(o.h, o.h, y, "copied", 0, nullptr, 0, &created, &d), 0);
    CHILD_CHECK(created == 1 && d != 0);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const std::vector<vobdb::Event> events = f.events_of(d);
    CHILD_CHECK(!events.empty());
    for (const vobdb::Event &e : events) {
      CHILD_CHECK_EQ(e.user, std::string(now.user));
      CHILD_CHECK_EQ(e.host, std::string(now.host));
      CHILD_CHECK(e.time.tv_sec >= now.time.tv_sec);
    }
    (void)event_info_free(o.h, &now);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// In a replicated VOB a deletion needs the remove-all flag, instances or not.
TEST_F(TrtypeWrites, DeleteInReplicatedVob) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, true);
    master_all(s.db, s.vob);
    const db_dbid_t y = trtype(s, TrType{}, 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    CHILD_CHECK_EQ(trtype_delete(o.h, y, 0, &rec.info), TBS_ST_ERROR);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(y) != nullptr);
    }
    CHILD_CHECK_EQ(trtype_delete(o.h, y, 1, &rec.info), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Must specify -rmall when removing trigger types in a replicated vob."));
}

// The removal of instances checks its argument only while "vob/trtype" traces at level 1.
TEST_F(TrtypeWrites, RemovalCheckIsTraceGated) {
  for (const int traced : {1, 0}) {
    const auto r = with_vob([&](Servers &s) {
      const trigtest::Tree t = tree(s);
      db_dbid_t lbtype = 0;
      {
        auto g = s.db.lock();
        lbtype = vobdb::Fixture(*s.vob).type(20, "REL");
      }
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      objtest::Record rec;
      imsg_set_trace_subsys("vob/trtype");
      imsg_set_trace_verbosity(traced);
      const tbs_status_t st = trtype_delete_triggers(o.h, lbtype, &rec.info);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : 0);
      (void)t;
      return 0;
    });
    ASSERT_EQ(r.status, 0) << "traced " << traced << ": " << r.err;
  }
  EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"label type\""));
}

}  // namespace trtype_w_test
}  // namespace
