// The entries with logic of their own, against hostA's database stand-in and the registry over
// real RPC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include "adm/adm.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/rt.h"
#include "mounted_vob_a.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_xdr.h"
#include "view/clnt/view_mfs.h"
#include "vob/session/mfs.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_nsdir.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// The kind that seed() gives its objects and the cursor test asks for; the two must agree, or the
// enumeration finds none of the seeded objects.
constexpr vob_mtype_t kMtype = 30;

// Each test hands a body to with_vob and checks what it reports there; the result's status, its
// output and the event log are looked at afterwards, outside the body. A body returns 0 once it
// has run to its end, so a status other than 0 means it stopped on the way.
class VobRows : public vobtest::VobTest {
 protected:
  // Adds n objects of kMtype named "o0" to "o<n-1>" straight to the model. The lock is held over
  // the whole loop and dropped on return, so the full set is in place before the caller makes its
  // first query.
  static void seed(Servers &s, int n) {
    auto g = s.db.lock();
    for (int i = 0; i < n; ++i) {
      vobdb::Object o;
      o.mtype = kMtype;
      o.name = "o" + std::to_string(i);
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
    }
  }
};

// With 17 objects and batches of 8 the calls return 8, 8 and 1. The cursor is still set after the
// short third batch, and it is a fourth call that finds nothing more and clears it.
TEST_F(VobRows, CursorsComeInBatchesAndAnAbandonedOneIsClosed) {
  const auto r = with_vob([&](Servers &s) {
    seed(s, 17);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    tbs_dbid_t out[8];
    std::vector<int32_t> counts;
    int32_t n = -1;
    // The end is told by the cursor going back to null, not by a short count. The limit of five
    // batches keeps a cursor that is not cleared from looping forever; the comparison below then
    // fails instead.
    do {
      CHILD_CHECK_EQ(vob_ob_next_objs_all(h, kMtype, &c, 8, out, &n), 0);
      // A call that clears the cursor is not counted, so the closing call leaves no trailing 0 in
      // counts.
      if (c != nullptr) counts.push_back(n);
    } while (c != nullptr && counts.size() < 5);
    CHILD_CHECK(counts == std::vector<int32_t>({8, 8, 1}));
    // Running to the end closes the cursor by itself: the handle's count is back at 0 without a
    // call to vob_ob_cursor_close.
    CHILD_CHECK_EQ(h->open_cursors, 0);
    // Abandoned after one batch: the database cannot close with it open; closed, it can.
    CHILD_CHECK_EQ(vob_ob_next_objs_all(h, kMtype, &c, 8, out, &n), 0);
    CHILD_CHECK(c != nullptr && h->open_cursors == 1);
    // The refusal must leave the database usable: dbh stays set, and the same call succeeds once
    // the cursor is closed.
    CHILD_CHECK_EQ(vob_ob_close_all(), TBS_ST_ERROR);
    CHILD_CHECK(h->dbh != nullptr);
    CHILD_CHECK_EQ(vob_ob_cursor_close(h, &c), 0);
    CHILD_CHECK(c == nullptr && h->open_cursors == 0);
    CHILD_CHECK_EQ(vob_ob_close_all(), 0);
    CHILD_CHECK(h->dbh == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("There are open cursors -- cannot close database: \""));
}

TEST_F(VobRows, CacheActionsOnOneHandleOrOnTheProcessDefault) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(h, 2, 0), 0);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(h, 1, 0), 0);
    // Pop with nothing pushed, and a push on one handle: refused.
    CHILD_CHECK_EQ(vob_ob_all_cache_action(nullptr, 7, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(h, 5, 1), TBS_ST_ERROR);
    // Actions 6 and 5 on the process default together leave two levels to pop, so two calls with 7
    // succeed here where the first 7 above, with nothing pushed, was refused.
    CHILD_CHECK_EQ(vob_ob_all_cache_action(nullptr, 6, 1), 0);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(nullptr, 5, 1), 0);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(nullptr, 7, 1), 0);
    CHILD_CHECK_EQ(vob_ob_all_cache_action(nullptr, 7, 1), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"map_all_cache_action\"."));
}

TEST_F(VobRows, NamesAreCopiedWholeOrCutTo1084) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t replica = vobtest::uuid(1);
    // The entry goes into the registry before the handle is registered, so the tag can be found
    // when the calls below ask for it.
    put_in_registry(s, replica, "\\named");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char tag[64];
    CHILD_CHECK_EQ(vob_ob_get_tag(h, 0, sizeof tag, tag), 0);
    CHILD_CHECK(strcmp(tag, "\\named") == 0);
    char shorter[6];  // one short of the tag and its terminator
    // Filled with 'x' so that the comparison can succeed only if the call wrote a terminator
    // itself. The tag has 6 characters and needs 7 bytes; 6 bytes hold "\name" and the terminator,
    // so the caller gets a cut but terminated string together with the error.
    memset(shorter, 'x', sizeof shorter);
    CHILD_CHECK_EQ(vob_ob_get_tag(h, 0, sizeof shorter, shorter), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK(strcmp(shorter, "\\name") == 0);
    // No mount directory: the tag stands in its place.
    char uvob[128];
    CHILD_CHECK_EQ(vob_ob_get_uvob_pname(h, 0, sizeof uvob, uvob), 0);
    tbs_uuid_t vob_uuid{};
    tbs_oid_to_uuid(&s.vob_oid, &vob_uuid);
    char hex[40];
    tbs_uuid_to_dstr(&vob_uuid, hex);
    // The expected text is the VOB's uuid in 32 hex digits without dashes, then "=" and the tag,
    // all in brackets: 1 + 32 + 1 + 6 + 1 = 41 characters, well within uvob.
    CHILD_CHECK_EQ(std::string(uvob), std::string("[") + hex + "=\\named]");
    CHILD_CHECK_EQ(strlen(hex), size_t(32));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

// The attributes are a comma-separated list in which "replicated" may stand alone, giving mode 1,
// or carry the value "managed", giving mode 2. A list without it and a replica without an entry
// both give 0 with a good status, so a caller cannot tell those two apart by this call.
TEST_F(VobRows, TheSyncModeComesFromTheRegistryAttributes) {
  struct Case {
    const char *attributes;  // nullptr: no entry of the replica
    int mode;
  } cases[] = {{"pvob,replicated", 1}, {"replicated=managed", 2}, {"pvob", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    const auto r = with_vob([&](Servers &s) {
      const tbs_uuid_t replica = vobtest::uuid(1);
      if (c.attributes != nullptr) {
        tbs_uuid_t family{};
        tbs_oid_to_uuid(&s.vob_oid, &family);
        // The family uuid is computed from the VOB's object id and not made up, so that the entry
        // describes the same VOB that register_a registers. Fields end in semicolons, which leaves
        // commas and "=" free for use inside the attributes value.
        s.registry->put(RGY_DB_VOB_OBJECT,
                        "-vob_family=" + vobtest::text(family) + ";-vob_replica=" +
                            vobtest::text(replica) + ";-hostname=hostA;-local_path=" +
                            vobtest::kLocalPath + ";-attributes=" + c.attributes + ";");
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // Starts at -1 so that an expected 0 has to be written by the call and cannot be a leftover.
      int mode = -1;
      CHILD_CHECK_EQ(vob_ob_get_vob_obj_rep_rgy_attr(h, &mode), 0);
      CHILD_CHECK_EQ(mode, c.mode);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << (c.attributes ? c.attributes : "no entry") << r.err;
  }
}

// ACL support follows the level, 0 at level 7 and 1 at level 8, while large-file support is
// already there at both.
TEST_F(VobRows, FactsFromTheFeatureLevel) {
  for (const vob_feature_level_t level : {7, 8}) {
    const auto r = with_vob([&](Servers &s) {
      {
        auto g = s.db.lock();
        // A second VOB is added at the wanted level and s.vob is pointed at it, so the object id
        // read below is that of the new VOB. The registration then has to name the new VOB's paths
        // as well. Each lock lives in a block of its own and is released before the library is
        // called.
        s.vob = &s.db.model().add_vob("/vobs/b.vbs\\db", level);
      }
      vobh_t h = nullptr;
      const tbs_uuid_t rep = vobtest::uuid(9);
      tbs_oid_t oid{};
      {
        auto g = s.db.lock();
        oid = s.vob->find(s.vob->vob_object())->oid;
      }
      CHILD_CHECK_EQ(map_long_register_replica(&rep, &oid, nullptr, "\\\\hostA\\vobs\\b.vbs",
                                               "hostA", "/vobs/b.vbs", 1, 1, &h),
                     0);
      int acls = -1, lfs = -1;
      CHILD_CHECK_EQ(vob_ob_supports_acls(h, &acls), 0);
      CHILD_CHECK_EQ(acls, level >= 8 ? 1 : 0);
      CHILD_CHECK_EQ(vob_ob_supports_lfs(h, &lfs), 0);
      CHILD_CHECK_EQ(lfs, 1);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << level << r.err;
  }
}

// A check that reports makes the privilege predicate false, never the truthy 1001.
TEST_F(VobRows, PrivilegeIsFalseWhenTheCheckReports) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    db_db_h_t dbh = nullptr;
    // The transaction left open here is what makes the privilege check report: it is aborted by
    // force, which the event log shows even though the quiet argument is 1. Both transaction
    // counters are back at 0 afterwards, so the caller's transaction is gone and must not be ended
    // again.
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
    CHILD_CHECK_EQ(vob_ob_is_privileged(h, 1), 0);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Transaction in progress -- forcing abort: \""));
}

TEST_F(VobRows, OpGroupsAndHeldTransactions) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // A caller's transaction is open: the group starts nothing; its stop ends the caller's
    // level and finds no timer.
    CHILD_CHECK_EQ(vob_ob_start_trans(h, 0), 0);
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), 0);
    // An error here does not mean that nothing happened: the open level is ended all the same, as
    // the next check shows. Only the missing timer is reported.
    CHILD_CHECK_EQ(vob_ob_stop_op_group(h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 0);
    // Started on a quiet handle: held until stopped, as no event loop runs.
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), 0);
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 1);
    // A start on a group that is already held succeeds but does not nest, so the single stop below
    // is enough to end the transaction.
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), 0);
    CHILD_CHECK_EQ(vob_ob_stop_op_group(h), 0);
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 0);
    CHILD_CHECK_EQ(vob_ob_stop_op_group(nullptr), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Unexpected error."));
  EXPECT_THAT(log, HasSubstr("Null VOB handle passed to libvob routine."));
}

TEST_F(VobRows, DirectoryPredicatesRefuseOtherKinds) {
  const auto r = with_vob([&](Servers &s) {
    // Declared outside the block because the ids are needed after the lock is gone; the Fixture
    // that makes the element lives only while the lock is held.
    vobdb::Fixture::Element file;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      file = f.element("f");
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int flag = -1;
    CHILD_CHECK_EQ(vob_nsdir_is_searchable(h, file.element, &flag), TBS_ST_ERROR);
    // The output is set to 0 even when the call is refused, so a caller that overlooks the status
    // reads "no" and not its old -1.
    CHILD_CHECK_EQ(flag, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Operation \"vob_nsdir_is_searchable\" not supported for "
                                     "object of type \"file element\"."));
}

// The flag is 0x80000, bit 19. The other case sets the bits on both sides of it, 18 and 20, which
// must read as unlocked; a mask that is one bit off in either direction would report 1 there.
TEST_F(VobRows, SyncLockIsOneFlagBit) {
  for (const uint32_t flags : {0x40000u | 0x100000u, 0x80000u}) {
    const auto r = with_vob([&](Servers &s) {
      vobdb::Fixture::Element file;
      {
        auto g = s.db.lock();
        vobdb::Fixture f(*s.vob);
        file = f.element("f");
        // The bits are added with |= so that the flags the fixture gave the element stay as they
        // are.
        s.vob->modify(file.element, [&](vobdb::Object &o) { o.flags |= flags; }, true);
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      int locked = -1;
      CHILD_CHECK_EQ(vob_elem_is_sync_locked(h, file.element, &locked), 0);
      CHILD_CHECK_EQ(locked, flags == 0x80000u ? 1 : 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << std::hex << flags << r.err;
  }
}

TEST_F(VobRows, TasksOfAVersionWithoutTasksCopyNothing) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Fixture::Element file;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      file = f.element("f");
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // With nothing to return the cursor stays null after the first call, so there is nothing to
    // close, and freeing a count of 0 is accepted although the names are null.
    ob_cursor_t *c = nullptr;
    char *names[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t n = -1;
    CHILD_CHECK_EQ(vob_ver_get_tasks(h, file.versions[0], &c, 4, names, &n), 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK(names[0] == nullptr);
    CHILD_CHECK_EQ(vob_ver_free_tasks(h, 0, names), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

TEST_F(VobRows, StoragePathsAreVerifiedHereOrAskedOfTheHostsServer) {
  // The directory behind "C:\plain" has to exist before the body runs, since the call without a
  // host name looks at the path itself and expects to find it.
  std::filesystem::create_directories(host().path() + "/drive_c/plain");
  const auto r = with_vob([&](Servers &) {
    int verdict = -1;
    tbs_oid_t oid{};
    tbs_uuid_t uuid{};
    CHILD_CHECK_EQ(vob_ob_vrfy_stg_path(nullptr, "C:\\plain", nullptr, nullptr, &verdict, &oid,
                                        &uuid),
                   0);
    CHILD_CHECK_EQ(verdict, 1);
    // No administration server on hostA: the broker's answer, without messages.
    CHILD_CHECK_EQ(vob_ob_vrfy_stg_path("hostA", "/vobs/a.vbs", nullptr, nullptr, &verdict, &oid,
                                        &uuid),
                   TBS_ST_VERSION_MISMATCH);
    // Once the broker has an answer for ADM_PROGRAM, the same call fails with TBS_ST_ERROR in
    // place of TBS_ST_VERSION_MISMATCH, and this time it prints its message.
    testbed::Brokd::FindAnswer find;
    find.ports = {{1, 999}};
    broker(0).set_find(ADM_PROGRAM, find);
    CHILD_CHECK_EQ(vob_ob_vrfy_stg_path("hostA", "/vobs/a.vbs", nullptr, nullptr, &verdict, &oid,
                                        &uuid),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // First and last position are equal, so the text appears no more than once; with the check below
  // it appears exactly once. Two calls failed, so one of them, the version mismatch, has to have
  // been silent.
  EXPECT_EQ((r.out + r.err).find("Unable to verify"),
            (r.out + r.err).rfind("Unable to verify"));
  EXPECT_THAT(r.out + r.err, HasSubstr("Unable to verify vob storage path \"/vobs/a.vbs\" on "
                                       "host \"hostA\""));
  EXPECT_THAT(r.out + r.err, HasSubstr("Additional information may be available in the admin "
                                       "server log on host \"hostA\"."));
}

TEST_F(VobRows, RegistrationByNamesTakesThePathOfThisHost) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t rep = vobtest::uuid(1);
    tbs_uuid_t family{};
    tbs_oid_to_uuid(&s.vob_oid, &family);
    vobh_t h = nullptr;
    const std::string long_path = "\\\\hostA\\" + std::string(1016, 'p');
    CHILD_CHECK_EQ(long_path.size(), size_t(1024));
    CHILD_CHECK_EQ(vob_ob_register_replica_long(&rep, &family, "hostA", vobtest::kLocalPath,
                                                long_path.c_str(), 1, &h),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK(h == nullptr);
    CHILD_CHECK_EQ(vob_ob_register_replica_long(&rep, &family, "hostA", vobtest::kLocalPath,
                                                vobtest::kGlobalPath, 1, &h),
                   0);
    CHILD_CHECK(h != nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

TEST_F(VobRows, IdleDatabasesCloseAfter300Seconds) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_db_enable_idle_timeout(h, 0), 0);  // the timer stays out of the way
    // The level itself is not looked at. The query is there to leave the database open, so that
    // vob_ob_close_idle has something to close.
    int32_t level = 0;
    CHILD_CHECK_EQ(vob_ob_get_feature_level(h, &level), 0);
    CHILD_CHECK(h->dbh != nullptr);
    // An offset of 300 seconds keeps the database open and 302 closes it. The call returns 0 in
    // both cases, so h->dbh is the only sign of what it did.
    clock_offset(300);
    CHILD_CHECK_EQ(vob_ob_close_idle(), 0);
    CHILD_CHECK(h->dbh != nullptr);
    clock_offset(302);
    CHILD_CHECK_EQ(vob_ob_close_idle(), 0);
    CHILD_CHECK(h->dbh == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VobRows, AGeneratedEntryTracesItsOwnNameOnce) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Tracing is turned on after the registration, which keeps that call's own traces out of the
    // output, and the verbosity is reset so that the new settings take effect in a process that is
    // already running.
    setenv("TRACE_VERBOSITY", "3", 1);
    setenv("TRACE_SUBSYS", "vob", 1);
    imsg_reset_verbosity();
    int32_t level = 0;
    CHILD_CHECK_EQ(vob_ob_get_feature_level(h, &level), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string all = r.out + r.err;
  const size_t at = all.find("vob_ob_get_feature_level called");
  ASSERT_NE(at, std::string::npos) << all;
  // The second search starts one character past the first hit, so a second trace of the same entry
  // would be found.
  EXPECT_EQ(all.find("vob_ob_get_feature_level called", at + 1), std::string::npos) << all;
}

}  // namespace

namespace {

// The older record keeps the seconds, sign-extended, and drops the sub-second part.
TEST_F(VobRows, TheLegacyEventListDropsTheMicroseconds) {
  const auto r = with_vob([&](Servers &s) {
    {
      auto g = s.db.lock();
      vob_event_long_info_t e{};
      e.event_dbid = 41;
      e.order_key = 5;
      e.kind = 3;
      // -1 tells the two ways of widening apart: with sign extension the 64-bit time is -1, with
      // zero extension it would be 4294967295. The microseconds are set to 7 so that there is
      // something to drop.
      e.time.tv_sec = -1;
      e.time.tv_usec = 7;
      e.obj_dbid = 42;
      e.obj_mtype = 9;
      e.op = 12;
      s.vob->queries.changes.push_back(e);
      // The record was copied into the list, so e is reused: the second event differs in id, order
      // key and time and keeps the rest, the microseconds included.
      e.event_dbid = 43;
      e.order_key = 9;
      e.time.tv_sec = 1700000000;
      s.vob->queries.changes.push_back(e);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_legacy_long_info_t out[4] = {};
    int32_t n = -1;
    // The third argument is an order key that the results must lie beyond: 0 gives the events with
    // keys 5 and 9, while 5 gives only the one with 9. A caller can thus pass the last key it has
    // seen without getting that event twice.
    CHILD_CHECK_EQ(vob_ob_what_changed_legacy(h, 0, 0, 4, out, &n), 0);
    CHILD_CHECK_EQ(n, 2);
    CHILD_CHECK_EQ(int64_t(out[0].time), int64_t(-1));
    CHILD_CHECK_EQ(out[0].event_dbid, tbs_dbid_t(41));
    CHILD_CHECK_EQ(out[0].order_key, vob_event_order_key_t(5));
    CHILD_CHECK_EQ(out[0].obj_dbid, tbs_dbid_t(42));
    CHILD_CHECK_EQ(out[0].op, vob_op_t(12));
    CHILD_CHECK_EQ(int64_t(out[1].time), int64_t(1700000000));
    // After the first key only the second.
    CHILD_CHECK_EQ(vob_ob_what_changed_legacy(h, 0, 5, 4, out, &n), 0);
    CHILD_CHECK(n == 1 && out[0].event_dbid == 43);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// The op group's timer: a start that finds one already scheduled reports; the event loop ends
// the group once its 50 ms have passed.
TEST_F(VobRows, OpGroupTimersFireOnlyInTheEventLoop) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), 0);
    CHILD_CHECK(h->op_group_timer != nullptr);
    // The held level ended behind the group's back: its timer is still scheduled, so the next
    // start finds a second one asked for.
    CHILD_CHECK_EQ(map_db_end_held_trans(h), 0);
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 0);
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), TBS_ST_ERROR);
    // The refused start leaves no held transaction behind.
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 0);
    CHILD_CHECK_EQ(h->held_count, 0);
    // The leftover timer has to be unscheduled and its pointer cleared by hand, otherwise the next
    // start would be refused just like the one above.
    rt_unsched(h->op_group_timer);
    h->op_group_timer = nullptr;
    // Started, then the loop runs well after the 50 ms: the group is ended there.
    CHILD_CHECK_EQ(vob_ob_start_op_group(h), 0);
    rt_poll();  // not due yet
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 1);
    // Two seconds are far beyond the 50 ms, so the second poll finds the timer due. Ending the
    // group there also clears op_group_timer, which lets a later start schedule a new one.
    clock_offset(2);
    rt_poll();
    CHILD_CHECK_EQ(vob_ob_is_in_trans(h), 0);
    CHILD_CHECK(h->op_group_timer == nullptr);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

// Files of 2^31 bytes and more need large-file support; below it nothing is asked.
TEST_F(VobRows, LargeFilesAtFeatureLevel4AreRefused) {
  // The limit lies between 2147483647 bytes, which passes, and 2147483648, which does not. A
  // refusal shows in ok while the call still returns 0, and quiet takes away only the message, not
  // the refusal.
  struct Case {
    int64_t size;
    int quiet;
    int ok;
    bool message;
  } cases[] = {{(int64_t(1) << 31) - 1, 0, 1, false},
               {int64_t(1) << 31, 0, 0, true},
               {int64_t(1) << 31, 1, 0, false}};
  for (const Case &c : cases) {
    const auto r = with_vob([&](Servers &s) {
      {
        auto g = s.db.lock();
        s.vob = &s.db.model().add_vob("/vobs/b.vbs\\db", 4);
      }
      tbs_oid_t oid{};
      {
        auto g = s.db.lock();
        oid = s.vob->find(s.vob->vob_object())->oid;
      }
      const tbs_uuid_t rep = vobtest::uuid(9);
      vobh_t h = nullptr;
      CHILD_CHECK_EQ(map_long_register_replica(&rep, &oid, nullptr, "\\\\hostA\\vobs\\b.vbs",
                                               "hostA", "/vobs/b.vbs", 1, 1, &h),
                     0);
      tbs_fstat_db_t st{};
      st.size = c.size;
      int ok = -1;
      CHILD_CHECK_EQ(vob_ob_eltype_check_size_lfs(h, 0, &st, c.quiet, &ok), 0);
      CHILD_CHECK_EQ(ok, c.ok);
      CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.size << r.err;
    const char *msg =
        "VOB schema, feature level, and element's type manager must support large file "
        "versions.\n";
    // The negative check looks for the short "large file" and not for the whole message, so a
    // differently worded complaint would fail it too.
    if (c.message)
      EXPECT_THAT(r.err, HasSubstr(msg)) << c.size;
    else
      EXPECT_THAT(r.err, Not(HasSubstr("large file"))) << c.size << c.quiet;
  }
}

// A caller that neither owns the VOB nor is privileged: 0, with the refusal unless quiet.
TEST_F(VobRows, AnUnprivilegedCallerIsRefusedLoudOrQuiet) {
  for (const int quiet : {0, 1}) {
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // The owner as the VOB server would give it: an account the caller does not hold.
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-7777", &owner.usid);
      credutl_str_to_sid("UNIX:GID-7777", &owner.gsid);
      // The owner is written into the handle after the registration and before the check, so that
      // the check compares the caller with this account. The answer is 0 for both values of quiet;
      // they differ only in the printed line.
      h->owner_sids = owner;
      CHILD_CHECK_EQ(vob_ob_is_privileged(h, quiet), 0);
      CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << quiet << r.err;
    const char *msg = "Permission denied: not VOB owner or privileged user.\n";
    if (quiet)
      EXPECT_THAT(r.err, Not(HasSubstr("Permission denied")));
    else
      EXPECT_THAT(r.err, HasSubstr(msg));
  }
}

}  // namespace

namespace {

// The mounted-pathname lookups: the plain form has the driver follow a final symbolic link,
// the `l_` form has it look the link itself up.
TEST_F(VobRows, OnlyThePlainMountLookupFollowsAFinalLink) {
  const std::string mdrive = host().path() + "/mdrive";
  std::filesystem::create_directories(mdrive);
  // The directory and the drive setting are made before the body runs, so that drive M: is known
  // by the time the paths below are looked up.
  host().set_setting("drive.m", mdrive);
  const std::string root = host().path();
  const auto r = with_vob([&](Servers &s) {
    testbed::DezoDriver driver(root);
    testbed::DezoViews views(driver);
    testbed::DezoVobs vobs(driver);
    CHILD_CHECK(driver.start(DEZO_VIEW_ROOT_TYPE));
    vobs.with([&](testbed::DezoVobModel &m) {
      m.vobs = {vobtest::mounted_vob_a(s)};
      return 0;
    });
    const char *inside = "M:\\t\\a\\dir\\f";
    vobh_t plain = nullptr, link = nullptr;
    CHILD_CHECK_EQ(vob_ob_mount_pname_to_vobh(inside, &plain), 0);
    CHILD_CHECK_EQ(vob_ob_l_mount_pname_to_vobh(inside, &link), 0);
    // Both forms arrive at the same handle, so the result alone cannot tell them apart; the
    // difference is read from the requests the driver recorded.
    CHILD_CHECK(plain != nullptr && link == plain);
    std::vector<uint32_t> modes;
    for (const testbed::DezoCall &c : driver.calls()) {
      if (c.block[0] != MFS_CMD_GET_VOBINFO) continue;
      mfs_vobinfo_t rec{};
      // Word 0 of a call's block holds the command and word 9 the key of the buffer with its
      // record. The copy takes the smaller of the two sizes, and since rec starts zeroed, a short
      // or missing buffer leaves zeros and not stray bytes.
      auto it = c.buffers.find(c.block[9]);
      if (it != c.buffers.end())
        memcpy(&rec, it->second.data(), std::min(sizeof rec, it->second.size()));
      if (rec.kind == MFS_VOBINFO_BY_PNAME) modes.push_back(rec.mode);
    }
    // The order matters as well: the plain call was made first and asks to follow the link, the
    // `l_` call came second and looks up the link itself.
    CHILD_CHECK(modes == std::vector<uint32_t>({MFS_MODE_FOLLOW, MFS_MODE_LOOKUP}));
    driver.stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace

namespace {

// A checkouts batch asked larger than 1024 comes back at most 1024 long.
TEST_F(VobRows, ACheckoutsBatchIsCappedAt1024) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t view = vobtest::uuid(40);
    {
      auto g = s.db.lock();
      // The checkouts refer to the view by the number 501, while the query names it by uuid; this
      // entry ties the two together.
      s.vob->queries.views[501] = {view, "hostA", "/views/mine.vws"};
      vobdb::Fixture f(*s.vob);
      const vobdb::Fixture::Element e = f.element("f");
      for (int i = 0; i < 1100; ++i) f.checkout(e.main, 501);
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    std::vector<vob_ckout_info_t> ck(2000);
    ob_cursor_t *c = nullptr;
    int32_t n = -1;
    CHILD_CHECK_EQ(vob_ob_next_ckouts(h, &view, &c, 2000, ck.data(), &n), 0);
    CHILD_CHECK_EQ(n, 1024);
    CHILD_CHECK_EQ(vob_ob_next_ckouts(h, &view, &c, 2000, ck.data(), &n), 0);
    // The rest comes through the same cursor: 1100 - 1024 = 76, although ck has room for 2000 each
    // time. A caller must therefore go by n and the cursor, and not take a batch shorter than it
    // asked for as the last.
    CHILD_CHECK_EQ(n, 1100 - 1024);
    // A cursor can still be open after a short last batch, as with the batches of 8 above, so it
    // is closed if it is set.
    if (c != nullptr) CHILD_CHECK_EQ(vob_ob_cursor_close(h, &c), 0);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// The VOB object's selector names the VOB by its tag.
TEST_F(VobRows, TheVobSelectorCarriesTheVobsName) {
  const auto r = with_vob([&](Servers &s) {
    // The tag has to be in the registry, because the selector is built as "vob:" followed by the
    // tag and not from a name stored with the object.
    put_in_registry(s, vobtest::uuid(1), "\\named");
    db_dbid_t vob_object = 0;
    {
      auto g = s.db.lock();
      vob_object = s.vob->vob_object();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char out[256] = "";
    CHILD_CHECK_EQ(vob_obj_get_selector(h, vob_object, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "vob:\\named");
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace

namespace {

// An automatic view's replica root goes out with the VOB's tag: the VOB is registered from the
// registry and its tag read through the public entries before the call.
TEST_F(VobRows, AnAutomaticViewsReplicaRootCarriesTheRegisteredTag) {
  // The broker is installed before the body runs, since the view server registers with it there.
  install_broker();
  host().set_setting("view.contact_timeout", "60");
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t replica = vobtest::uuid(1);
    put_in_registry(s, replica, "\\named");
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    tbs_uuid_t vu{};
    vu.time_low = 0x4242;
    vu.node[5] = 9;
    view_fhandle_t root{};
    root.words[0] = 1;
    testbed::ViewServer view;
    testbed::ViewFixture vf(view.model());
    vf.view(vu, "/vws/v.vws").prop(VIEW_PROP_AUTOMATIC, 1);
    view_fhandle_t leaf{};
    leaf.words[0] = 2;
    view_vstat_t leaf_attrs{};
    leaf_attrs.mtype = 5;
    vf.file(root, "f", leaf, leaf_attrs);
    // Ties the replica to the directory the view server is to answer with. The model is filled
    // before the server starts, so the first request already finds the view, its automatic
    // property and this root.
    vf.current().replica_roots.push_back({replica, root});
    CHILD_CHECK(view.start("127.0.1.1"));
    view.register_with(broker(0), "/vws");
    view_clnt_handle_t *vh = nullptr;
    CHILD_CHECK_EQ(view_get_handle_config("\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws", &vu, 1,
                                          &vh),
                   0);
    CHILD_CHECK(vh != nullptr);
    view_fhandle_t got{};
    view_vstat_t attrs{};
    view_name_state_t state = 0;
    struct timeval when {};
    // None of the arguments is the tag, so the "\named" found in the request further down can only
    // have been looked up from the replica's registry entry.
    CHILD_CHECK_EQ(view_replica_root(vh, &replica, &replica, "hostA", vobtest::kGlobalPath, "",
                                     0, &got, &attrs, &state, &when),
                   0);
    const auto roots = view.requests_of(124);
    CHILD_CHECK_EQ(roots.size(), size_t(1));
    if (roots.size() == 1) {
      // Zeroed first because XDR decoding allocates memory for strings whose pointer is null and
      // would write through a stray one; xdr_free below releases what the decoding allocated.
      view_replica_root_v9plus_req_t q{};
      roots[0].decode_args(reinterpret_cast<xdrproc_t>(xdr_view_replica_root_v9plus_req_t), &q);
      CHILD_CHECK(q.vob_tag != nullptr && std::string(q.vob_tag) == "\\named");
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_view_replica_root_v9plus_req_t),
               reinterpret_cast<char *>(&q));
    }
    // The VOB it named is the process's registered handle.
    vobh_t h = nullptr;
    // Only the replica's uuid is given, so everything else needed for the registration has to come
    // from the registry.
    CHILD_CHECK_EQ(vob_ob_register_replica_from_rgy(&replica, nullptr, nullptr, 0, 0, &h), 0);
    CHILD_CHECK(h != nullptr);
    view_free_handle(vh);
    view.stop();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace
