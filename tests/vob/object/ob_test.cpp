// Whole-VOB queries and transactions across several VOBs, through the real client over RPC
// against hostA's database stand-in (and its vob server stand-in where the storage is asked).
#include "vob/object/ob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "obj_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace ob_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::ObjTest;
using vobtest::Servers;

// Fixture for the whole-VOB queries. A test hands its body to with_vob as a lambda that sets up
// the database model, registers handles and calls the client. Afterwards the test reads r.status,
// which is 0 when the lambda ran to its final return, and matches messages against r.err or
// event_log(). The class itself adds only a second VOB, needed by the transactions that span two
// handles.
class Ob : public ObjTest {
 protected:
  // A second VOB of hostA ("b"), registered beside the first.
  static vobh_t vob_b(Servers &s) {
    // Filled inside the braces and used after them, so the model's lock is released before the
    // client call that registers the VOB.
    tbs_oid_t b_oid{};
    {
      auto g = s.db.lock();
      vobdb::Vob &b = s.db.model().add_vob("/vobs/b.vbs\\db");
      b_oid = b.find(b.vob_object())->oid;
    }
    // A replica uuid of its own, so that the two VOBs stay distinct registrations.
    const tbs_uuid_t r = vobtest::uuid(2);
    vobh_t h = nullptr;
    // A failed registration becomes a null handle, which callers must test before they use it.
    if (map_long_register_replica(&r, &b_oid, nullptr, "\\\\hostA\\vobs\\b.vbs", "hostA",
                                  "/vobs/b.vbs", 1, 1, &h) != 0)
      return nullptr;
    return h;
  }
  // Dereferences the lookup without a test, so vob_b must have added the VOB first. The caller
  // holds the model's lock while it uses the reference.
  static vobdb::Vob &model_b(Servers &s) { return *s.db.model().vob("/vobs/b.vbs\\db"); }

};

TEST_F(Ob, SchemaAndFeatureLevelAnswers) {
  struct Case {
    int32_t schema;
    int32_t max_level;
  };
  // The maximum level follows from the schema version: 54 gives 5, while 55 already gives 8, the
  // same as 80. The two neighbouring versions pin down where the answer changes.
  const Case cases[] = {{54, 5}, {80, 8}, {55, 8}};
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      {
        // The model is changed under its lock, and the braces end the guard before the first
        // client call. The other tests follow the same pattern.
        auto g = s.db.lock();
        s.vob->schema_version = k.schema;
        s.vob->second_version = 3;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int32_t schema = 0, second = 0, level = 0;
      CHILD_CHECK_EQ(ob_get_schema_version(h, &schema, &second), 0);
      CHILD_CHECK(schema == k.schema && second == 3);
      CHILD_CHECK_EQ(ob_get_max_feature_level(h, &level), 0);
      CHILD_CHECK_EQ(level, k.max_level);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.schema << r.err;
  }
}

TEST_F(Ob, ReadsGuardedByTheFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    int32_t mtypes;
    bool reads;  // the level-7 reads ask the database
  };
  // The number of metatypes grows with the level (35, 43, 45), and the two guarded reads start at
  // level 7, so 6 and 7 sit on either side of that boundary.
  const Case cases[] = {{6, 35, false}, {7, 43, true}, {8, 45, true}};
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, k.level);
      {
        // The values are stored at level 6 as well. An unchanged record there shows that the
        // client did not ask, not that the database had nothing to give.
        auto g = s.db.lock();
        s.vob->evil_twin = vob_evil_twin_info_t{};
        s.vob->evil_twin->level = 2;
        s.vob->min_client_level = 6;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int32_t n = 0;
      CHILD_CHECK_EQ(ob_get_num_mtypes(h, &n), 0);
      CHILD_CHECK_EQ(n, k.mtypes);
      vob_evil_twin_info_t twin;
      // A byte pattern no answer would leave behind. It covers the whole record, padding included,
      // which lets the memcmp below compare every byte.
      memset(&twin, 0x5a, sizeof twin);
      int32_t min_level = -7;
      CHILD_CHECK_EQ(ob_evil_twin_get_info(h, &twin), 0);
      CHILD_CHECK_EQ(ob_get_min_client_flevel(h, &min_level), 0);
      if (k.reads) {
        CHILD_CHECK_EQ(twin.level, 2);
        CHILD_CHECK_EQ(min_level, 6);
      } else {
        // Below level 7 nothing is asked and the records stay as the caller set them.
        vob_evil_twin_info_t untouched;
        memset(&untouched, 0x5a, sizeof untouched);
        CHILD_CHECK_EQ(memcmp(&twin, &untouched, sizeof twin), 0);
        CHILD_CHECK_EQ(min_level, -7);
        // The counts are unsigned, so a sum of zero means that neither request was sent.
        CHILD_CHECK_EQ(s.calls(472) + s.calls(386), 0u);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.level << r.err;
  }
}

TEST_F(Ob, LockStateOfTheVobObjectAndBothAreas) {
  struct Case {
    const char *name;
    bool lock;                  // the VOB object carries a lock record
    std::vector<std::string> excepted;
    bool main_locked, do_locked;
    int inconsistent, locked;
    const char *line;  // the second line of the report, or NULL for none
  };
  // The state is consistent when both areas are locked exactly if the VOB object has a lock that
  // excepts nobody. A lock excepting "jo" therefore goes with two unlocked areas, and area 1
  // locked beside it is inconsistent. The locked answer is 1 only for a consistent state with a
  // lock record; the inconsistent rows expect 0 even where a record exists.
  const Case cases[] = {
      {"everyone, area 2 unlocked", true, {}, true, false, 1, 0, "VOB object is locked.\n"},
      {"excepting, both unlocked", true, {"jo"}, false, false, 0, 1, nullptr},
      {"excepting, area 1 only", true, {"jo"}, true, false, 1, 0,
       "VOB object is locked for some users.\n"},
      {"everyone, both locked", true, {}, true, true, 0, 1, nullptr},
      {"none, both locked", false, {}, true, true, 1, 0, "VOB object is unlocked.\n"},
      {"none, both unlocked", false, {}, false, false, 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      {
        auto g = s.db.lock();
        vobdb::Vob &v = *s.vob;
        if (k.lock) {
          v.locks[v.vob_object()] = vobdb::ObjLock{k.excepted, false, 0};
        }
        // Each area is locked within a transaction of its own on that area, so a row can lock area
        // 1 and leave area 2 alone.
        for (int32_t area : {1, 2}) {
          if (!(area == 1 ? k.main_locked : k.do_locked)) continue;
          v.start_trans(2, area);
          v.lock_area();
          v.end_trans();
        }
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Starting at -1 makes an output that was never written differ from both valid answers.
      int inconsistent = -1, locked = -1, partly = -1;
      CHILD_CHECK_EQ(ob_is_locked(h, 1, &inconsistent, &locked), 0);
      CHILD_CHECK_EQ(inconsistent, k.inconsistent);
      CHILD_CHECK_EQ(locked, k.locked);
      CHILD_CHECK_EQ(ob_is_partially_locked(h, &partly), 0);
      // This answer depends on the lock record alone: it is 1 even when nobody is excepted, and
      // whatever state the areas are in.
      CHILD_CHECK_EQ(partly, k.lock ? 1 : 0);
      // The queries must not leave a transaction open on the handle.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    // A consistent state must print no report, so there is nothing further to match for these
    // rows.
    if (k.line == nullptr) {
      EXPECT_THAT(r.err, Not(HasSubstr("not locked consistently"))) << k.name;
      continue;
    }
    // The order of the lines is fixed: VOB object, main area, DO link count area, then the advice.
    // The ".*" between them tolerates whatever is printed in front of each line. This is a regular
    // expression, so the parentheses in the last line are escaped to match literally.
    const std::string report =
        std::string("VOB is not locked consistently:\n") + ".*" + k.line + ".*" +
        (k.main_locked ? "Main database area is locked.\n" : "Main database area is unlocked.\n") +
        ".*" +
        (k.do_locked ? "DO link count database area is locked.\n"
                     : "DO link count database area is unlocked.\n") +
        ".*If this state persists, unlock VOB \\(and reset lock if desired\\).\n";
    EXPECT_THAT(r.err, ::testing::ContainsRegex(report)) << k.name;
  }
}

TEST_F(Ob, VobObjectFlagsAsIntegers) {
  struct Case {
    uint32_t flags;
    bool replay;
    int remote, atomic, srfm, mod_master;
  };
  // Flag 0x800000 turns the remote answer off, but a handle in replay gets 1 in spite of it, as
  // the first two rows show. Without the flag the answer is 1. The three bits of the last row
  // raise the other three answers and leave the remote one at 1.
  const Case cases[] = {
      {0x800000, true, 1, 0, 0, 0},
      {0x800000, false, 0, 0, 0, 0},
      {0, false, 1, 0, 0, 0},
      {0x2000000 | 0x4000000 | 0x8000000, false, 1, 1, 1, 1},
  };
  for (const Case &k : cases) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 8, k.flags);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const tbs_oid_t exporter = vobtest::oid(9);
      // Replay is set on the handle after registration, and only the first row does so.
      if (k.replay) CHILD_CHECK_EQ(map_set_replay(h, 1, &exporter), 0);
      CHILD_CHECK_EQ(ob_remote_privileged_allowed(h), k.remote);
      CHILD_CHECK_EQ(ob_atomic_checkin_enabled(h), k.atomic);
      CHILD_CHECK_EQ(ob_srfm_enabled(h), k.srfm);
      // This query returns a status and delivers its answer through the pointer, whereas the three
      // above return the answer itself.
      int mod = -1;
      CHILD_CHECK_EQ(ob_is_mod_master_enabled(h, &mod), 0);
      CHILD_CHECK_EQ(mod, k.mod_master);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << std::hex << k.flags << r.err;
  }
  // A VOB that cannot be read answers the safe way.
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Scripted after registration, so that only the queries below meet the failure. A readable VOB
    // with no flags set would allow remote privileged use (third row above), so a failed read must
    // not be taken for clear flags.
    s.db.script_status(322, 9);
    CHILD_CHECK_EQ(ob_remote_privileged_allowed(h), 0);
    CHILD_CHECK_EQ(ob_atomic_checkin_enabled(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Ob, StorageDirectoriesThroughTheVobServer) {
  const auto r = with_vob([&](Servers &s) {
    auto on_a = mapper_on_a();
    CHILD_CHECK(on_a != nullptr);
    auto vs = vob_server();
    CHILD_CHECK(vs != nullptr);
    // vs is dereferenced from here on, so the body cannot continue without it.
    if (vs == nullptr) return 1;
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const std::string inside = std::string(vobtest::kGlobalPath) + "\\pool_x";
    CHILD_CHECK_EQ(ob_stg_mkdir(h, "pool x", inside.c_str(), 0), 0);
    CHILD_CHECK(std::filesystem::is_directory(vs->dir() + "/pool_x"));
    // Only the part after the storage pathname travels.
    bool relative = false;
    // The argument bytes are not decoded, only searched as text, and one matching request among
    // those recorded is enough.
    for (const auto &q : vs->requests_of(VOBSVR_PROC_CREATE_CONTAINER))
      relative = relative || std::string(q.args.begin(), q.args.end()).find("pool_x") !=
                                 std::string::npos;
    CHILD_CHECK(relative);
    // Again: tolerated, or the server's 1067 after the message.
    CHILD_CHECK_EQ(ob_stg_mkdir(h, "pool x", inside.c_str(), 1), 0);
    CHILD_CHECK_EQ(ob_stg_mkdir(h, "pool x", inside.c_str(), 0), TBS_ST_EEXIST);
    // Case and separators do not matter; a pathname outside the storage is refused unsent.
    const size_t sent = vs->count(VOBSVR_PROC_CREATE_CONTAINER);
    CHILD_CHECK_EQ(ob_stg_mkdir(h, "p2", "\\\\HOSTA/vobs\\A.VBS/p2", 0), 0);
    // Each entry fails for a different reason: a longer name that merely begins like the storage
    // directory, the storage directory itself, the same with a trailing separator and nothing
    // after it, another VOB's storage, and a pathname that lacks the host part.
    const char *outside[] = {"\\\\hostA\\vobs\\a.vbsx\\p", "\\\\hostA\\vobs\\a.vbs",
                             "\\\\hostA\\vobs\\a.vbs\\", "\\\\hostA\\vobs\\b.vbs\\p", "a.vbs\\p"};
    for (const char *p : outside) CHILD_CHECK_EQ(ob_stg_mkdir(h, "x", p, 0), TBS_ST_EINVAL);
    // Removal applies the same test to the pathname; here only the host differs.
    CHILD_CHECK_EQ(ob_stg_rmdir(h, "\\\\hostB\\vobs\\a.vbs\\p2"), TBS_ST_EINVAL);
    // The one extra request is the accepted "p2"; the five refused pathnames added none.
    CHILD_CHECK_EQ(vs->count(VOBSVR_PROC_CREATE_CONTAINER), sent + 1);
    // Removal: 0, then 1001 after the message when the server refuses.
    CHILD_CHECK_EQ(ob_stg_rmdir(h, inside.c_str()), 0);
    CHILD_CHECK(!std::filesystem::exists(vs->dir() + "/pool_x"));
    // The directory went with the call before, so this time the server has nothing to remove.
    CHILD_CHECK_EQ(ob_stg_rmdir(h, inside.c_str()), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The creation message quotes the name passed as second argument, "pool x", and not the
  // pathname. The removal message has only the pathname to quote.
  EXPECT_THAT(r.err, HasSubstr("Unable to create directory \"pool x\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to remove \"\\\\hostA\\vobs\\a.vbs\\pool_x\": "));
  // Refused pathnames are reported in the event log, unlike the server's failures, which appear in
  // the error output.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"ob_stg_mkdir\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"ob_stg_rmdir\"."));
}

TEST_F(Ob, DatabaseSizeLeavesTheShadowOut) {
  const std::string stg = host().path() + "/drive_c/vobs/a.vbs";
  struct Case {
    const char *name;
    bool db, shadow, reformat;
    double size;  // bytes of file data counted (directories are added below)
    tbs_status_t st;
  };
  // With a db directory only its own data counts: 1000 bytes, without the 50000 of the shadow or
  // the 300 of db.reformat. The latter is measured only when db is absent. With neither, the call
  // fails.
  const Case cases[] = {
      {"db and shadow", true, true, true, 1000, 0},
      {"db only", true, false, false, 1000, 0},
      {"reformat only", false, false, true, 300, 0},
      {"neither", false, false, false, 0, TBS_ST_ERROR},
  };
  for (const Case &k : cases) {
    // The files outlive a case, so the storage is emptied first; otherwise the "neither" row would
    // still find the earlier directories.
    std::filesystem::remove_all(stg);
    std::filesystem::create_directories(stg);
    // write_file takes a name relative to the host's root, so the root and the separator after it
    // are cut off the full path. Parent directories are created first.
    auto file = [&](const std::string &path, size_t n) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      host().write_file(path.substr(host().path().size() + 1), std::string(n, 'x'));
    };
    if (k.db) file(stg + "/db/data", 1000);
    if (k.shadow) file(stg + "/db/shadow/copy", 50000);
    if (k.reformat) file(stg + "/db.reformat/data", 300);
    const auto r = with_vob([&](Servers &s) {
      // The storage as hostA sees it lies on its drive C:, in the host root.
      const tbs_uuid_t replica = vobtest::uuid(1);
      vobh_t h = nullptr;
      CHILD_CHECK_EQ(map_long_register_replica(&replica, &s.vob_oid, nullptr, vobtest::kGlobalPath,
                                               "hostA", "C:\\vobs\\a.vbs", 1, 1, &h),
                     0);
      CHILD_CHECK(h != nullptr);
      // Starts at -1 so that the failing row proves the call sets the size to 0 itself.
      double size = -1;
      CHILD_CHECK_EQ(ob_get_db_size(h, &size), k.st);
      if (k.st != 0) {
        CHILD_CHECK_EQ(size, 0.0);
        return 0;
      }
      // The directories themselves count too: what remains beyond the files is small.
      CHILD_CHECK(size >= k.size && size < k.size + 4 * 4096);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
  }
}

TEST_F(Ob, ActivityScansSendTheirSelectionInTheDatabasesOrder) {
  const auto r = with_vob([&](Servers &s) {
    {
      auto g = s.db.lock();
      s.vob->queries.activities = {31, 32, 33};
    }
    // The last argument, 77, is what the request must carry as its type when the selection leaves
    // actype at 0.
    const db_dbid_t object = seed(s, 28, "act", 0, 77);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[4] = {};
    int32_t n = 0;
    // The fields get distinguishable values because several travel under other names: selection 11
    // arrives as actype, object as third, and the type looked up for the object as first. Two
    // exchanged fields would show up in the comparison below.
    ob_activity_dtsm_select_t d{};
    d.vobh = h;
    d.flag = 1;
    d.start = 1000;
    d.selection = 11;
    d.fifth = 15;
    d.actype = 0;  // the object's type stands in
    d.object = object;
    d.fourth = 14;
    d.reference = 19;
    d.second_flag = 0;
    d.cursor = &c;
    d.batch = 4;
    d.activities = out;
    d.count = &n;
    CHILD_CHECK_EQ(ob_next_activities_by_dtsm(&d), 0);
    // A batch of 4 has room for all three activities, so n is the number found and not the size of
    // the batch.
    CHILD_CHECK(n == 3 && out[0] == 31 && out[2] == 33);
    // The checks on the request sit in a callback that runs per recorded request. Without this
    // flag they would pass unnoticed if no request had been sent.
    bool seen = false;
    s.db.each_request<282>([&](const auto &q) {
      seen = true;
      CHILD_CHECK(q.flag == 1 && q.start == 1000 && q.actype == 11 && q.first == 77 &&
                  q.reference == 19 && q.third == object && q.fourth == 14 && q.fifth == 15 &&
                  q.second_flag == 0 && q.maximum == 4);
    });
    CHILD_CHECK(seen);
    // The first scan is closed before c is used for the second.
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    // In this scan actype and selection keep their names on the way, while object 4 arrives as
    // reference.
    ob_activity_select_t a{};
    a.vobh = h;
    a.second = 2;
    a.actype = 3;
    a.object = 4;
    a.first = 5;
    a.selection = 6;
    a.third = 8;
    a.flag = 1;
    a.cursor = &c;
    a.batch = 2;
    a.activities = out;
    a.count = &n;
    CHILD_CHECK_EQ(ob_next_activities(&a), 0);
    // Three activities match but the batch is 2, so the call stops after two.
    CHILD_CHECK(n == 2 && out[0] == 31);
    seen = false;
    s.db.each_request<281>([&](const auto &q) {
      seen = true;
      CHILD_CHECK(q.actype == 3 && q.selection == 6 && q.reference == 4 && q.first == 5 &&
                  q.second == 2 && q.third == 8 && q.flag == 1 && q.maximum == 2);
    });
    CHILD_CHECK(seen);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// With a user, an activity scan keeps the activities open to any user whose role the user
// holds: one assigned to a user by name goes, and so does one whose role the user lacks.
TEST_F(Ob, ActivityScansWithAUserKeepWhatTheUserMayTake) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t any_user = seed(s, 32, "AnyUser", 0x1);
    // The seeded object has to be entered as well-known object 41, so that "open to any user" can
    // be told from an assignment to a named user.
    set_wk(s, 41, any_user);
    const db_dbid_t ann = seed(s, 32, "ann"), dev = seed(s, 31, "dev"),
                    lead = seed(s, 31, "lead");
    const db_dbid_t open_dev = seed(s, 28, "open_dev"), named = seed(s, 28, "named"),
                    open_lead = seed(s, 28, "open_lead");
    {
      auto g = s.db.lock();
      s.vob->queries.activities = {open_dev, named, open_lead};
      auto &rows = s.vob->activities;
      // Three activities, one outcome each for ann. open_dev is open to any user and ann holds
      // dev, so it stays. named is assigned to ann by name and goes, although its role is also
      // dev. open_lead is open to any user, but its role lead is mapped to AnyUser and not to ann,
      // so it goes too.
      rows.records[open_dev].users = {any_user};
      rows.records[open_dev].role = dev;
      rows.records[named].users = {ann};
      rows.records[named].role = dev;
      rows.records[open_lead].users = {any_user};
      rows.records[open_lead].role = lead;
      rows.role_maps[open_dev][dev] = {{ann}, {ann}};
      rows.role_maps[open_lead][lead] = {{any_user}, {any_user}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[4] = {};
    int32_t n = 0;
    ob_activity_select_t a{};
    a.vobh = h;
    // Setting the user is what turns the filter on; the scans of the previous test leave this
    // field at 0.
    a.user = ann;
    a.cursor = &c;
    a.batch = 4;
    a.activities = out;
    a.count = &n;
    CHILD_CHECK_EQ(ob_next_activities(&a), 0);
    // The count covers the activities kept, not the three the database returned.
    CHILD_CHECK_EQ(n, 1);
    CHILD_CHECK_EQ(out[0], open_dev);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(Ob, WorkAndCheckoutScansOfAView) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t mine = vobtest::uuid(40), other = vobtest::uuid(41);
    {
      auto g = s.db.lock();
      auto &q = s.vob->queries;
      // Work entries hold activity, user and view in that order. Entries 601 and 603 belong to
      // view 501 (mine) and 602 to view 502 (other).
      q.views[501] = {mine, "hostA", "/views/mine.vws"};
      q.views[502] = {other, "hostB", "/views/other.vws"};
      q.work[601] = {71, 81, 501};
      q.work[602] = {72, 82, 502};
      q.work[603] = {73, 83, 501};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    ob_work_info_t work[4] = {};
    int32_t n = -1;
    // A view the VOB does not know: count 0 and the scan is over at once.
    const tbs_uuid_t unknown = vobtest::uuid(49);
    CHILD_CHECK_EQ(ob_next_work(h, 0, &unknown, 0, &c, 4, work, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0);
    // The unknown view is noticed before the scan starts: no cursor is counted on the handle and
    // request 256 is not sent. The caller has nothing to close.
    CHILD_CHECK_EQ(h->open_cursors, 0);
    CHILD_CHECK_EQ(s.calls(256), 0u);
    // Every entry: the caller's view keeps its uuid, the others' are read.
    CHILD_CHECK_EQ(ob_next_work(h, 0, &mine, 0, &c, 4, work, &n), 0);
    // Only 601 and 603 are in the caller's view, hence two entries with activities 71 and 73.
    CHILD_CHECK(c != nullptr && n == 2);
    CHILD_CHECK(work[0].activity == 71 && work[0].user == 81 &&
                tbs_uuid_eq(&work[0].view, &mine) && work[1].activity == 73);
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    // Selecting by user 82 without a view finds entry 602 alone. Its view uuid has to come from
    // the database, as the caller gave none.
    CHILD_CHECK_EQ(ob_next_work(h, 82, nullptr, 0, &c, 4, work, &n), 0);
    CHILD_CHECK(n == 1 && work[0].activity == 72 && tbs_uuid_eq(&work[0].view, &other));
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    // Checkouts of an unknown view likewise.
    vob_ckout_info_t ck[2];
    // Reset, because the previous scan left 1 here and the check needs to see the 0 being written.
    n = -1;
    CHILD_CHECK_EQ(ob_next_ckouts(h, &unknown, &c, 2, ck, &n), 0);
    CHILD_CHECK(c == nullptr && n == 0);
    // The view's information, and a buffer too small for it.
    char host_name[64], pname[64], small[4];
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(ob_view_get_info(h, 502, sizeof host_name, host_name, sizeof pname, pname, &u), 0);
    CHILD_CHECK(std::string(host_name) == "hostB" && std::string(pname) == "/views/other.vws" &&
                tbs_uuid_eq(&u, &other));
    // "hostB" needs 6 bytes with its terminator and the buffer has 4. The pathname and uuid are
    // not wanted here, which a size of 0 and null pointers express.
    CHILD_CHECK_EQ(ob_view_get_info(h, 502, sizeof small, small, 0, nullptr, nullptr),
                   TBS_ST_ENAMETOOLONG);
    tbs_dbid_t dbid = 0;
    CHILD_CHECK_EQ(ob_view_uuid_to_view(h, &other, &dbid), 0);
    CHILD_CHECK_EQ(dbid, 502u);
    // Asked directly, an unknown view is an error, whereas the scans above treat it as an empty
    // result.
    CHILD_CHECK_EQ(ob_view_uuid_to_view(h, &unknown, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(Ob, WhatChangedInBothRecordForms) {
  // One level on each side of 7, where both the request and the form of the event record change.
  for (vob_feature_level_t level : {6, 8}) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      {
        auto g = s.db.lock();
        // Creates events 901 to 903 with order keys 1 to 3 and times 5001 to 5003 seconds, each
        // with 777 microseconds.
        for (uint32_t k = 1; k <= 3; ++k) {
          vob_event_long_info_t e;
          memset(&e, 0, sizeof e);
          e.event_dbid = 900 + k;
          e.order_key = k;
          e.time.tv_sec = int32_t(5000 + k);
          e.time.tv_usec = 777;
          s.vob->queries.changes.push_back(e);
        }
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_long_info_t out[4];
      int32_t n = 0;
      CHILD_CHECK_EQ(ob_what_changed(h, 0, 1, 4, out, &n), 0);
      // Passing 1 leaves out the event with order key 1, so 902 and 903 come back, the latter with
      // time 5003.
      CHILD_CHECK(n == 2 && out[0].event_dbid == 902 && out[1].time.tv_sec == 5003);
      // The record form used below level 7 yields no microseconds: the stored 777 reads as 0
      // there.
      CHILD_CHECK_EQ(out[0].time.tv_usec, level < 7 ? 0 : 777);
      // Exactly one request is sent, 214 for the older form or 467 for the newer one.
      CHILD_CHECK_EQ(s.calls(level < 7 ? 214 : 467), 1u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << level << r.err;
  }
}

// --- Transactions across several VOBs ---

struct Call {
  // The status in_both returns; anything but 0 makes ob_trans abort.
  tbs_status_t answer = 0;
  vobh_t a = nullptr, b = nullptr;
  // Transaction levels seen inside the function; -1 remains if it was never called.
  int level_a = -1, level_b = -1;
  bool raise = false;
};

// The function run inside the transactions. It notes the levels first, then either raises a fault,
// in which case the return is not reached, or returns the chosen answer.
tbs_status_t in_both(void *arg) {
  auto *c = static_cast<Call *>(arg);
  c->level_a = c->a->tr_lvl;
  c->level_b = c->b->tr_lvl;
  if (c->raise) pfm_raise(4711);
  return c->answer;
}

TEST_F(Ob, TransactionsOnTwoVobs) {
  struct Case {
    const char *name;
    int write;
    tbs_status_t answer;
    int32_t commit_b;  // a status of b's commit
    tbs_status_t st;
    size_t commits, aborts;
    bool message;
  };
  // The commit and abort columns count requests, not successes. When b's commit fails, a has
  // already committed, so there are 2 commit requests and then 1 abort for b, and the result is
  // TBS_ST_ERROR. The inconsistency is logged only for a write transaction; the same failure in a
  // read passes without a message.
  const Case cases[] = {
      {"all commit", 1, 0, 0, 0, 2, 0, false},
      {"function fails", 1, TBS_ST_NOT_FOUND, 0, TBS_ST_NOT_FOUND, 0, 2, false},
      {"second commit fails", 1, 0, 1, TBS_ST_ERROR, 2, 1, true},
      {"second commit fails, read", 0, 0, 1, TBS_ST_ERROR, 2, 1, false},
  };
  for (const Case &k : cases) {
    // The log persists between cases. Left in place, the third row's message would make the fourth
    // row's check for its absence fail.
    std::filesystem::remove_all(host().path() + "/eventlog");
    const auto r = with_vob([&](Servers &s) {
      vobh_t a = register_a(s);
      vobh_t b = vob_b(s);
      CHILD_CHECK(a != nullptr && b != nullptr);
      if (k.commit_b != 0) {
        auto g = s.db.lock();
        model_b(s).queries.commit_status = k.commit_b;
      }
      Call c;
      c.answer = k.answer;
      c.a = a;
      c.b = b;
      // The order matters: a commits before b, so a failure set on b strikes the second commit.
      vobh_t list[] = {a, b};
      CHILD_CHECK_EQ(ob_trans(list, 2, k.write, in_both, &c), k.st);
      // Level 1 on both handles shows that both transactions were already open when the function
      // ran.
      CHILD_CHECK(c.level_a == 1 && c.level_b == 1);
      CHILD_CHECK_EQ(s.calls(80), k.commits);
      CHILD_CHECK_EQ(s.calls(81), k.aborts);
      CHILD_CHECK(a->held_count == 0 && b->held_count == 0);
      CHILD_CHECK(!map_db_trans_in_progress(a) && !map_db_trans_in_progress(b));
      auto g = s.db.lock();
      // The model's own record that two VOBs were in a transaction at the same time, which the
      // client's levels alone cannot prove for the server side.
      CHILD_CHECK(s.db.model().two_in_trans);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    const std::string log = event_log();
    const char kText[] = "Transaction on 2 VOB(s) was not completed consistently (1 VOB(s) "
                         "committed, 1 VOB(s) aborted).";
    if (k.message)
      EXPECT_THAT(log, HasSubstr(kText)) << k.name;
    else
      EXPECT_THAT(log, Not(HasSubstr("not completed consistently"))) << k.name;
  }
}

TEST_F(Ob, TransactionsOfOneHandleTwiceAndAFault) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t a = register_a(s);
    vobh_t b = vob_b(s);
    CHILD_CHECK(a != nullptr && b != nullptr);
    // One handle twice: the second transaction nests in the first; one commit.
    Call c;
    c.a = a;
    c.b = a;
    vobh_t twice[] = {a, a};
    CHILD_CHECK_EQ(ob_trans(twice, 2, 1, in_both, &c), 0);
    // The level is 2 because the handle was entered twice, yet only the outermost end sends a
    // commit.
    CHILD_CHECK_EQ(c.level_a, 2);
    CHILD_CHECK_EQ(s.calls(80), 1u);
    CHILD_CHECK_EQ(a->held_count, 0);
    // A fault in the function: everything open is aborted, the held counts are 0 and the
    // fault reaches the caller's frame.
    Call f;
    f.a = a;
    f.b = b;
    f.raise = true;
    vobh_t list[] = {a, b};
    cl_rec_t rec;
    int raised = 0;
    // pfm_protect runs the first lambda and passes a fault's status to the second. Answering
    // recover ends the fault there and makes the status the return value, so both got and raised
    // are 4711.
    const int got = ks::pfm_protect(
        rec, 0, [&] { (void)ob_trans(list, 2, 1, in_both, &f); },
        [&](int status) {
          raised = status;
          return ks::pfm_then::recover;
        });
    CHILD_CHECK_EQ(got, 4711);
    CHILD_CHECK_EQ(raised, 4711);
    CHILD_CHECK(a->held_count == 0 && b->held_count == 0);
    CHILD_CHECK(!map_db_trans_in_progress(a) && !map_db_trans_in_progress(b));
    // One abort for each of the two VOBs; the nested transaction before ended in a commit and
    // added none.
    CHILD_CHECK_EQ(s.calls(81), 2u);
    // Leaving through a fault must restore the inhibit count as well, or later faults would stay
    // held back.
    CHILD_CHECK_EQ(pfm_inhibit_count(), 0);
    // Missing arguments.
    CHILD_CHECK_EQ(ob_trans(nullptr, 2, 1, in_both, &f), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(ob_trans(list, 0, 1, in_both, &f), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Ob, RegistryAttributesOfTheVobObjectEntry) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t replica = vobtest::uuid(5), other = vobtest::uuid(6);
    // This entry deliberately has no -attributes item and comes first, so the lookup must select
    // by replica uuid and not take the first entry.
    s.registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + vobtest::text(other) + ";-hostname=hostB;");
    s.registry->put(RGY_DB_VOB_OBJECT, "-vob_replica=" + vobtest::text(replica) +
                                           ";-hostname=hostA;-attributes=shared,pvob;");
    char buffer[OB_RGY_ATTRS_SIZE];
    CHILD_CHECK_EQ(ob_get_vob_obj_rgy_attrs(&replica, buffer), 0);
    // Only the item's value is returned, without its name or the closing semicolon.
    CHILD_CHECK_EQ(std::string(buffer), "shared,pvob");
    // An entry without the item, and no entry at all.
    CHILD_CHECK_EQ(ob_get_vob_obj_rgy_attrs(&other, buffer), TBS_ST_NOT_FOUND);
    const tbs_uuid_t unknown = vobtest::uuid(7);
    CHILD_CHECK_EQ(ob_get_vob_obj_rgy_attrs(&unknown, buffer), TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // A missing item or entry is an ordinary answer given by the status alone, so nothing is
  // printed.
  EXPECT_THAT(r.err, Not(HasSubstr("Cannot retrieve attributes")));
}

}  // namespace ob_test
}  // namespace
