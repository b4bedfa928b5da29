// Cached facts of a VOB: pool kinds, well-known objects, the feature level and ACL
// enforcement, preservation modes, versions, masters and effective ACLs, against hostA's
// database stand-in.
#include "vob/session/map_cache_vob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nt/unixemu.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

class MapCacheVob : public vobtest::VobTest {
 protected:
  // hostA's VOB with every cache of the handle enabled.
  static vobh_t enabled(const Servers &s) {
    // Registration alone is not enough, because a handle starts with the process default for its
    // caches. A failure in either step gives nullptr, so callers check the handle before using it.
    vobh_t h = register_a(s);
    if (h != nullptr && map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }

  // A seeded object of `mtype`; `change` fills in the rest.
  template <class Change>
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, Change change) {
    // The guard lives until the return, so `change` runs with the database locked and the object
    // is complete before it is created.
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    change(o);
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype) {
    return seed(s, mtype, [](vobdb::Object &) {});
  }
  static void set_wk(Servers &s, uint32_t number, db_dbid_t dbid) {
    // The number is assigned inside a transaction of its own, which ends before the lock is
    // released.
    auto g = s.db.lock();
    s.vob->start_trans(2, 1);
    s.vob->set_wk(number, dbid);
    s.vob->end_trans();
  }
  // A further VOB of hostA at `level`, stored at /vobs/<name>.vbs, with its caches enabled.
  static vobh_t other_vob(Servers &s, int n, vob_feature_level_t level, vobdb::Vob **vob) {
    // Paths and identity all derive from n: 1 gives v1, /vobs/v1.vbs, \\hostA\vobs\v1.vbs and
    // uuid(41). Each further VOB within one test therefore needs its own n.
    const std::string name = "v" + std::to_string(n);
    const std::string local = "/vobs/" + name + ".vbs";
    tbs_oid_t oid{};
    {
      // The inner block drops the lock before the registration below. The oid is copied out here
      // because registration must carry the identity of the VOB object just made.
      auto g = s.db.lock();
      *vob = &s.db.model().add_vob(local + "\\db", level);
      oid = (*vob)->find((*vob)->vob_object())->oid;
    }
    const tbs_uuid_t u = vobtest::uuid(40 + n);
    const std::string global = "\\\\hostA\\vobs\\" + name + ".vbs";
    vobh_t h = nullptr;
    // The order matters: h is set by the registration, so the caches are enabled only once that
    // has returned 0.
    if (map_long_register_replica(&u, &oid, nullptr, global.c_str(), "hostA", local.c_str(), 1,
                                  1, &h) != 0 ||
        map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0)
      return nullptr;
    return h;
  }
  // Like seed, but for a VOB made by other_vob; s supplies just the lock, as both VOBs live in the
  // same database model.
  static db_dbid_t seed_in(vobdb::Vob *vob, Servers &s, vob_mtype_t mtype, uint32_t flags) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.flags = flags;
    db_dbid_t id = 0;
    vob->create(o, &id, true);
    return id;
  }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping occurrences would be
    // counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Nine pools against eight places: the ninth read must push out one pair, and the count of call
// 171 shows which one.
TEST_F(MapCacheVob, PoolKindsAreKeptEightAtATimeMostRecentFirst) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    std::vector<db_dbid_t> pools;
    // The kinds cycle through 2, 3, 1, so neighbouring pools differ and an answer taken from the
    // wrong pair would show. pools[0] comes from i = 1 and has kind 2, hence the (i + 1) in the
    // check below.
    for (int i = 1; i <= 9; ++i)
      pools.push_back(seed(s, 12, [i](vobdb::Object &o) { o.pool_kind = i % 3 + 1; }));
    for (int i = 0; i < 8; ++i) {
      int32_t kind = 0;
      CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[i], &kind), 0);
      CHILD_CHECK_EQ(kind, (i + 1) % 3 + 1);
    }
    CHILD_CHECK_EQ(s.calls(171), 8u);
    // A hit on the oldest pair does not save it from the ninth read.
    int32_t kind = 0;
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[0], &kind), 0);
    CHILD_CHECK_EQ(s.calls(171), 8u);
    // This ninth read evicts pools[0] although it was just hit: order follows insertion, not use.
    // pools[1] still answers from the list, leaving the count at 9, while pools[0] has to be read
    // again as the tenth.
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[8], &kind), 0);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[1], &kind), 0);
    CHILD_CHECK_EQ(s.calls(171), 9u);
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, pools[0], &kind), 0);
    CHILD_CHECK_EQ(kind, 2);
    CHILD_CHECK_EQ(s.calls(171), 10u);
    // No pool, an unknown one, a bad handle.
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, 0, &kind), TBS_ST_ERROR);
    // An unknown pool does reach the lookup, so it counts as a probe; the output is cleared to 0
    // instead of keeping the previous kind.
    CHILD_CHECK_EQ(map_pool_get_poolkind(h, 9999, &kind), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(kind, 0);
    CHILD_CHECK_EQ(map_pool_get_poolkind(nullptr, pools[0], &kind), TBS_ST_ERROR);
    // The statistics count the probes of the enabled list.
    CHILD_CHECK_EQ(h->poolkind_counts.hits, 2);
    // Eight first reads, the four lookups of pools 0, 8, 1 and 0, and the unknown pool 9999 make
    // 13. Pool 0 and the null handle are refused before the probe. The two hits are the first
    // repeat of pools[0] and the one of pools[1].
    CHILD_CHECK_EQ(h->poolkind_counts.probes, 13);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("map_pool_get_poolkind"));
}

TEST_F(MapCacheVob, WellKnownObjectsAreReadOncePerSlotAndFoundInReverse) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t latest = seed(s, 20);
    const db_dbid_t utf8 = seed(s, 13);
    set_wk(s, 9, latest);
    set_wk(s, 82, utf8);
    // A number the VOB lacks: 0 and success, asked again next time.
    for (int i = 0; i < 2; ++i) {
      // Starting from 7 shows that the call itself writes the 0. Since 0 is not kept as an answer,
      // an object assigned to the number later can still be found.
      tbs_dbid_t dbid = 7;
      CHILD_CHECK_EQ(map_get_wk_obj(h, 3, &dbid), 0);
      CHILD_CHECK_EQ(dbid, 0u);
    }
    CHILD_CHECK_EQ(s.calls(8), 2u);
    // Numbers outside the slots are refused without a read or a write.
    for (vob_wkobj_t n : {88, -1, 1000}) {
      tbs_dbid_t dbid = 7;
      CHILD_CHECK_EQ(map_get_wk_obj(h, n, &dbid), TBS_ST_ERROR);
      CHILD_CHECK_EQ(dbid, 0u);
    }
    CHILD_CHECK_EQ(s.calls(8), 2u);
    // The reverse walk reads the unknown slots of the meta-type in one transaction.
    vob_wkobj_t number = 0;
    // Tracing is on for this one call, so the count of trace lines after the run measures the
    // transactions of the walk and nothing else.
    imsg_set_trace_verbosity(4);
    imsg_set_trace_subsys("vob/map");
    CHILD_CHECK_EQ(map_find_wk_obj(h, latest, 20, &number), 0);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(number, 9);
    CHILD_CHECK_EQ(s.calls(8), 3u);  // 9 is the first label-type number
    tbs_dbid_t dbid = 0;
    // The walk stored what it read in the slot, so the forward lookup of 9 needs no further call.
    CHILD_CHECK_EQ(map_get_wk_obj(h, 9, &dbid), 0);
    CHILD_CHECK_EQ(dbid, latest);
    CHILD_CHECK_EQ(s.calls(8), 3u);
    // utf8_file has no meta-type in the reverse table.
    CHILD_CHECK_EQ(map_find_wk_obj(h, utf8, 13, &number), 0);
    CHILD_CHECK_EQ(number, 0);
    CHILD_CHECK_EQ(map_find_wk_obj(h, utf8, 13, &number), 0);
    CHILD_CHECK_EQ(number, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the walk traces.
  EXPECT_EQ(count(r.out + r.err, "starting transaction for"), 1u) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"map_get_wk_obj\""));
}

TEST_F(MapCacheVob, TheFeatureLevelAndTheEnforcementSettingAreReadWhenStale) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    int32_t level = 0;
    CHILD_CHECK_EQ(map_get_feature_level(h, &level), 0);
    CHILD_CHECK_EQ(level, 8);
    // Refreshed after 301 seconds, not after 300 (the facts' time is set back).
    for (int age : {300, 301}) {
      const size_t before = s.calls(322);
      // Moving the stored time back stands in for waiting. The limit is exclusive: an age of 300
      // still answers from the handle, 301 costs one call 322.
      h->vob_info_time = unix_nt_time(nullptr) - age;
      CHILD_CHECK_EQ(map_get_feature_level(h, &level), 0);
      CHILD_CHECK_EQ(s.calls(322) - before, age == 301 ? 1u : 0u);
    }
    // A setting the client does not know is refused and not kept.
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 4;
    }
    int32_t setting = 9;
    for (int i = 0; i < 2; ++i) {
      // Both passes must reach the server, giving two calls 384: keeping the refused 4 would make
      // the second pass answer from the cache. The output drops from 9 to 0 on failure.
      CHILD_CHECK_EQ(map_get_acl_enforcement(h, &setting), TBS_ST_ERROR);
      CHILD_CHECK_EQ(setting, 0);
    }
    CHILD_CHECK_EQ(s.calls(384), 2u);
    CHILD_CHECK_EQ(h->acl_enforcement_cache, 0);
    // Below feature level 8 the setting is 0 without asking.
    vobdb::Vob *old = nullptr;
    vobh_t h7 = other_vob(s, 1, 7, &old);
    CHILD_CHECK(h7 != nullptr);
    CHILD_CHECK_EQ(map_get_acl_enforcement(h7, &setting), 0);
    CHILD_CHECK_EQ(setting, 0);
    // Still 2 from the refused reads above, so the level alone decided the answer for the level 7
    // VOB.
    CHILD_CHECK_EQ(s.calls(384), 2u);
    int enforced = 1;
    CHILD_CHECK_EQ(acc_check_acls_enforced(h7, 44, &enforced), 0);
    CHILD_CHECK_EQ(enforced, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheVob, AclsAreEnforcedForProtectedKindsByLevelAndSetting) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      int32_t setting;
      int32_t mtype;
      int enforced;
    };
    // Setting 1 enforces 43 and 44 but not 5; setting 2 adds 5 and 1, and setting 3 is tried with
    // 8. Kind 13 stays unenforced under both settings tried.
    const Case cases[] = {{1, 5, 0}, {1, 44, 1}, {1, 43, 1}, {1, 13, 0},
                          {2, 5, 1}, {3, 8, 1},  {2, 13, 0}, {2, 1, 1}};
    for (const Case &c : cases) {
      {
        auto g = s.db.lock();
        s.vob->acl_enforcement = c.setting;
      }
      // The handle keeps the setting it read. Without this clear, the fifth case would still see
      // setting 1 and report kind 5 as not enforced.
      CHILD_CHECK_EQ(map_acl_enforcement_cache_action(h, VOB_CACHE_CLEAR), 0);
      // -1 is neither answer, so a call that succeeds without writing its output fails the check.
      int enforced = -1;
      CHILD_CHECK_EQ(acc_check_acls_enforced(h, c.mtype, &enforced), 0);
      CHILD_CHECK_EQ(enforced, c.enforced);
    }
    // Never while the VOB is being made.
    h->vob_creation_mode = 1;
    int enforced = -1;
    // Kind 44 was enforced in the table above, so the 0 here comes from the creation mode, which
    // overrides kind and setting.
    CHILD_CHECK_EQ(acc_check_acls_enforced(h, 44, &enforced), 0);
    CHILD_CHECK_EQ(enforced, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheVob, PreservationModesFollowTheReplicaFlagsAndTheFeatureLevel) {
  const auto r = with_vob([&](Servers &s) {
    struct Case {
      vob_feature_level_t level;
      uint32_t flags;
      int32_t mode;
    };
    // Flag 0x100 gives mode 1 at both levels tried, even together with 0x10000. Flag 0x10000 alone
    // gives 3 from level 4 up but 2 at level 3, the same as no flag.
    const Case cases[] = {{8, 0x100 | 0x10000, 1}, {8, 0x10000, 3}, {8, 0, 2},
                          {4, 0x10000, 3},         {3, 0x10000, 2}, {3, 0x100, 1}};
    int i = 0;
    for (const Case &c : cases) {
      vobdb::Vob *vob = nullptr;
      // A fresh VOB per case, since level and flags are fixed when it is made; i++ keeps the names
      // distinct.
      vobh_t h = other_vob(s, i++, c.level, &vob);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t replica = seed_in(vob, s, 24, c.flags);
      // The second pass must repeat the mode that the first one derived from the flags.
      for (int k = 0; k < 2; ++k) {
        int32_t mode = 0;
        CHILD_CHECK_EQ(map_replica_get_td_preserve(h, replica, &mode), 0);
        CHILD_CHECK_EQ(mode, c.mode);
      }
      // A clear forgets the modes: the flags are read again (the flags cache cleared too).
      const size_t reads = s.calls(475) + s.calls(328);
      CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_CLEAR, 0), 0);
      int32_t mode = 0;
      CHILD_CHECK_EQ(map_replica_get_td_preserve(h, replica, &mode), 0);
      CHILD_CHECK_EQ(mode, c.mode);
      CHILD_CHECK(s.calls(475) + s.calls(328) > reads);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheVob, VersionsMastersAndEffectiveAclsAreKeptAfterAGoodRead) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    vobdb::Fixture::Element e;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      e = f.element("foo.c", 2);
    }
    // A failed read keeps nothing: the next read gives the real element.
    s.db.script_status(40, 1);
    // The 7 must be gone after the failure: callers get 0, not a stale element.
    tbs_dbid_t element = 7;
    CHILD_CHECK(map_ver_get_elem(h, e.versions[1], &element) != 0);
    CHILD_CHECK_EQ(element, 0u);
    s.db.clear_script(40);
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_ver_get_elem(h, e.versions[1], &element), 0);
      CHILD_CHECK_EQ(element, e.element);
    }
    // One failed read and one good one; the second pass of the loop was a hit.
    CHILD_CHECK_EQ(s.calls(40), 2u);
    tbs_dbid_t branch = 0;
    CHILD_CHECK_EQ(map_ver_get_branch(h, e.versions[1], &branch), 0);
    CHILD_CHECK_EQ(branch, e.main);
    // Disabled, the version tables read again but keep their content for a later enable.
    CHILD_CHECK_EQ(map_ver_get_elem_cache_action(h, VOB_CACHE_DISABLE), 0);
    CHILD_CHECK_EQ(map_ver_get_elem(h, e.versions[1], &element), 0);
    CHILD_CHECK_EQ(s.calls(40), 3u);
    CHILD_CHECK_EQ(map_ver_get_elem_cache_action(h, VOB_CACHE_ENABLE), 0);
    CHILD_CHECK_EQ(map_ver_get_elem(h, e.versions[1], &element), 0);
    CHILD_CHECK_EQ(s.calls(40), 3u);
    // The number equals the five map_ver_get_elem calls so far: the failed one, two in the loop,
    // one while disabled and one after enabling again.
    CHILD_CHECK_EQ(h->verelem_counts.probes, 5);
    // Masters.
    const db_dbid_t replica = seed(s, 24);
    {
      auto g = s.db.lock();
      // The master is changed before the first map_get_master, because a value already kept by the
      // handle would hide the change.
      s.vob->modify(e.element, [replica](vobdb::Object &o) { o.master = replica; }, true);
    }
    for (int i = 0; i < 2; ++i) {
      tbs_dbid_t master = 0;
      CHILD_CHECK_EQ(map_get_master(h, e.element, &master), 0);
      CHILD_CHECK_EQ(master, replica);
    }
    CHILD_CHECK_EQ(s.calls(235), 1u);
    // Effective ACLs: at most four entries of the kinds kept, in order.
    const db_dbid_t rolemap = seed(s, 44);
    {
      auto g = s.db.lock();
      // Kinds 2 and 9 are dropped, leaving 1, 5, 43 and 44; the second 1 comes after the four
      // places are full. The false on 43 yields an entry without an ACL, which still takes a
      // place.
      s.vob->effective_acls[rolemap] = {{2, true}, {1, true}, {5, true}, {9, true},
                                        {43, false}, {44, true}, {1, true}};
    }
    vob_eacl_info_t eacl{};
    // The ACLs handed out belong to the caller. Freeing them after the first pass and getting
    // intact ones in the second, without another call 366, shows that the cache holds copies of
    // its own.
    auto release = [](vob_eacl_info_t &x) {
      for (vob_eacl_entry_t &en : x.entry)
        if (en.acl != nullptr) tbs_sid_acl_free(&en.acl);
      x = vob_eacl_info_t{};
    };
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_get_effective_acl_info(h, rolemap, nullptr, nullptr, nullptr, &eacl), 0);
      CHILD_CHECK_EQ(eacl.count, 4);
      CHILD_CHECK(eacl.entry[0].mtype == 1 && eacl.entry[1].mtype == 5 &&
                  eacl.entry[2].mtype == 43 && eacl.entry[3].mtype == 44);
      CHILD_CHECK(eacl.entry[0].acl != nullptr && eacl.entry[2].acl == nullptr);
      release(eacl);
    }
    CHILD_CHECK_EQ(s.calls(366), 1u);
    const int32_t kind = 5;
    // The kind filters the entry already cached, so one of its four entries comes back and the
    // count stays at 1.
    CHILD_CHECK_EQ(map_get_effective_acl_info(h, rolemap, nullptr, &kind, nullptr, &eacl), 0);
    CHILD_CHECK(eacl.count == 1 && eacl.entry[0].mtype == 5 && eacl.entry[0].acl != nullptr);
    release(eacl);
    CHILD_CHECK_EQ(s.calls(366), 1u);
    // A selector bypasses the cache and travels with the kind.
    const tbs_acl_permission_set_t perms = 0x4;
    CHILD_CHECK_EQ(map_get_effective_acl_info(h, rolemap, nullptr, &kind, &perms, &eacl), 0);
    release(eacl);
    CHILD_CHECK_EQ(s.calls(366), 2u);
    bool sent = false;
    // Looks through the recorded requests for one carrying both values. The pointers are optional
    // fields, so each is tested before it is read.
    s.db.each_request<366>([&](const auto &over) {
      if (over.query != nullptr && over.query->permissions != nullptr &&
          *over.query->permissions == 0x4 && over.query->mtype != nullptr &&
          *over.query->mtype == 5)
        sent = true;
    });
    CHILD_CHECK(sent);
    // Success means the entry was still there, so the bypassing call did not remove it;
    // invalidating a missing entry would return TBS_ST_NOT_FOUND.
    CHILD_CHECK_EQ(map_effective_acl_info_cache_invalidate(h, rolemap), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Five logins against four places, with call 271 counting the lookups that reach the database.
TEST_F(MapCacheVob, UserObjectsOfTheLastFourLoginsAreKept) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t domain = seed(s, 34);
    std::vector<db_dbid_t> users;
    for (const char *login : {"ann", "bob", "cy", "di", "ed"})
      users.push_back(seed(s, 32, [&](vobdb::Object &o) {
        o.name = login;
        o.domain = domain;
      }));
    const char *logins[] = {"ann", "bob", "cy", "di", "ed"};
    for (int i = 0; i < 5; ++i) {
      tbs_dbid_t user = 0;
      CHILD_CHECK_EQ(map_get_userobj(h, domain, logins[i], &user), 0);
      CHILD_CHECK_EQ(user, users[i]);
    }
    CHILD_CHECK_EQ(s.calls(271), 5u);
    // The fifth pushed the first out; the others answer, byte for byte and by domain.
    tbs_dbid_t user = 0;
    CHILD_CHECK_EQ(map_get_userobj(h, domain, "bob", &user), 0);
    CHILD_CHECK_EQ(s.calls(271), 5u);
    CHILD_CHECK_EQ(map_get_userobj(h, domain, "ann", &user), 0);
    CHILD_CHECK_EQ(s.calls(271), 6u);
    // Case matters in the login, and a different domain is a different user. Both misses are asked
    // of the database, taking the count from 6 to 8, and the output is set to 0.
    CHILD_CHECK_EQ(map_get_userobj(h, domain, "Bob", &user), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(user, 0u);
    CHILD_CHECK_EQ(map_get_userobj(h, domain + 1, "bob", &user), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(s.calls(271), 8u);
    // A clear releases the login copies; the next lookup asks again.
    CHILD_CHECK_EQ(map_userobj_cache_action(h, VOB_CACHE_CLEAR), 0);
    // The list owns its login strings, so a clear must free them and null the pointers rather than
    // just mark the places empty.
    CHILD_CHECK(h->userobj_list[0].login == nullptr);
    CHILD_CHECK_EQ(map_get_userobj(h, domain, "bob", &user), 0);
    CHILD_CHECK_EQ(s.calls(271), 9u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
