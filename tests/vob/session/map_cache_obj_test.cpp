// Cached facts of single objects against hostA's database stand-in: what is read, what is
// served from the caches, and under whose identity.
#include "vob/session/map_cache_obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

class MapCacheObj : public vobtest::VobTest {
 protected:
  static vobh_t enabled(const Servers &s) {
    vobh_t h = register_a(s);
    if (h != nullptr && map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }

  template <class Change>
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, Change change) {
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
  static tbs_oid_t oid_of(Servers &s, db_dbid_t dbid) {
    auto g = s.db.lock();
    return s.vob->find(dbid)->oid;
  }
  static db_dbid_t named(Servers &s, vob_mtype_t mtype, const char *name) {
    return seed(s, mtype, [name](vobdb::Object &o) { o.name = name; });
  }
  static size_t info_reads(const Servers &s) { return s.calls(475) + s.calls(328); }
  static size_t name_reads(const Servers &s) {
    return s.calls(16) + s.calls(474) + s.calls(477) + s.calls(478);
  }
  // Another identity than the caller's: a SID no token carries.
  static credutl_sid_credentials_t someone_else() {
    credutl_sid_credentials_t c{};
    c.usid = CREDUTL_SID_DONTCARE;
    c.gsid = CREDUTL_SID_DONTCARE;
    return c;
  }
};

TEST_F(MapCacheObj, OidsComeFromThePairsUntilTheyAreDroppedOrReadPast) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    std::vector<db_dbid_t> objs;
    for (int i = 0; i < 129; ++i) objs.push_back(seed(s, 13));
    // The first read fills the pair; the second is served; a read-through asks again.
    tbs_oid_t oid{};
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[0], &oid), 0);
    CHILD_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL) == 0);
    const size_t first = s.calls(19);
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[0], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), first);
    CHILD_CHECK_EQ(map_obj_get_oid_readthru(h, objs[0], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), first + 1);
    // A dbid stored again with another oid loses the old one.
    const tbs_oid_t old_oid = oid;
    tbs_oid_t new_oid = vobtest::oid(77);
    {
      auto g = s.db.lock();
      s.vob->modify(objs[0], [&](vobdb::Object &o) { o.oid = new_oid; }, true);
    }
    CHILD_CHECK_EQ(map_obj_get_oid_readthru(h, objs[0], &oid), 0);
    CHILD_CHECK(tbs_oid_eq(&oid, &new_oid) != 0);
    tbs_dbid_t dbid = 0;
    const size_t asked = s.calls(329);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &new_oid, &dbid), 0);
    CHILD_CHECK_EQ(dbid, objs[0]);
    CHILD_CHECK_EQ(s.calls(329), asked);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &old_oid, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(dbid, 0u);
    CHILD_CHECK_EQ(s.calls(329), asked + 1);
    // The 129th pair drops the oldest with its oid entry (the VOB object's, stored by the
    // first transaction start, then objs[0]'s).
    for (size_t i = 1; i < objs.size(); ++i)
      CHILD_CHECK_EQ(map_obj_get_oid(h, objs[i], &oid), 0);
    CHILD_CHECK_EQ(h->oid_count, 128);
    const size_t before = s.calls(19);
    CHILD_CHECK_EQ(map_obj_get_oid(h, objs[128], &oid), 0);
    CHILD_CHECK_EQ(s.calls(19), before);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &new_oid, &dbid), 0);
    CHILD_CHECK_EQ(s.calls(329), asked + 2);
    CHILD_CHECK_EQ(map_obj_get_oid(h, 0, &oid), TBS_ST_ERROR);
    CHILD_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL) != 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheObj, OidLookupsAskForTheOtherFactsOnlyWhenTheirCachesWantThem) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, 13, [](vobdb::Object &o) { o.flags = 0x41; });
    const tbs_oid_t oid = oid_of(s, obj);
    // Every cache off: the plain procedure, each time.
    tbs_dbid_t dbid = 0;
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &oid, &dbid), 0);
      CHILD_CHECK_EQ(dbid, obj);
    }
    CHILD_CHECK_EQ(s.calls(18), 2u);
    CHILD_CHECK_EQ(s.calls(329), 0u);
    // One fact cache on: the procedure that fills it too.
    CHILD_CHECK_EQ(map_objflags_cache_action(h, VOB_CACHE_ENABLE), 0);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &oid, &dbid), 0);
    CHILD_CHECK_EQ(s.calls(329), 1u);
    uint32_t flags = 0;
    const size_t infos = s.calls(475) + s.calls(328);
    CHILD_CHECK_EQ(map_obj_get_flags(h, obj, &flags), 0);
    CHILD_CHECK_EQ(flags, 0x41u);
    CHILD_CHECK_EQ(s.calls(475) + s.calls(328), infos);
    // An oid the VOB does not hold.
    const tbs_oid_t none = vobtest::oid(55);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &none, &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &TBS_OID_NULL, &dbid), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheObj, ObjectInformationIsReadQuicklyWhereTheServerOffersIt) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, 13, [](vobdb::Object &o) {
      o.flags = 0x5;
      o.name = "rel1";
    });
    // One cached fact is not enough when two are asked: both are read and refreshed.
    CHILD_CHECK_EQ(map_objflags_cache_enter(h, obj, 0x99), 0);
    uint32_t flags = 0;
    int32_t mtype = 0;
    int read = 0;
    CHILD_CHECK_EQ(map_obj_get_info_general(h, obj, &flags, &mtype, nullptr, nullptr, &read), 0);
    CHILD_CHECK(flags == 0x5 && mtype == 13 && read == 1);
    CHILD_CHECK_EQ(info_reads(s), 1u);
    CHILD_CHECK_EQ(map_obj_get_mtype_general(h, obj, &mtype, &read), 0);
    CHILD_CHECK(mtype == 13 && read == 0 && info_reads(s) == 1);
    // The quick procedure answered: no transaction was started for it.
    CHILD_CHECK_EQ(h->quick_read_state, 2);
    CHILD_CHECK_EQ(s.calls(475), 1u);
    CHILD_CHECK_EQ(s.calls(322) + s.calls(80), 0u);
    // A server without the quick procedures: learned once, names read in transactions too.
    s.db.unavailable(475);
    s.db.unavailable(474);
    vobh_t h2 = nullptr;
    {
      const tbs_uuid_t u = vobtest::uuid(2);
      CHILD_CHECK_EQ(map_long_register_replica(&u, &s.vob_oid, nullptr, vobtest::kGlobalPath,
                                               "hostA", vobtest::kLocalPath, 1, 1, &h2),
                     0);
      CHILD_CHECK_EQ(map_all_cache_action(h2, VOB_CACHE_ENABLE, 0), 0);
    }
    CHILD_CHECK_EQ(map_obj_get_mtype(h2, obj, &mtype), 0);
    CHILD_CHECK_EQ(h2->quick_read_state, 1);
    CHILD_CHECK_EQ(s.calls(328), 1u);
    char name[16];
    CHILD_CHECK_EQ(map_obj_get_name(h2, obj, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name), "rel1");
    CHILD_CHECK(s.calls(16) == 1 && s.calls(474) == 0);
    // Any other failure of a quick read is an internal error.
    s.db.script_status(475, 1);
    vobh_t h3 = nullptr;
    {
      const tbs_uuid_t u = vobtest::uuid(3);
      CHILD_CHECK_EQ(map_long_register_replica(&u, &s.vob_oid, nullptr, vobtest::kGlobalPath,
                                               "hostA", vobtest::kLocalPath, 1, 1, &h3),
                     0);
    }
    CHILD_CHECK_EQ(map_obj_get_mtype(h3, obj, &mtype), TBS_ST_ERROR);
    CHILD_CHECK_EQ(mtype, 0);
    CHILD_CHECK_EQ(h3->quick_read_state, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheObj, NamesComeFromTheCacheWhenTheyFitAndResolveByteForByte) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = named(s, 13, "main");
    char buf[8];
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, 5, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "main");
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, 5, buf), 0);
    CHILD_CHECK_EQ(name_reads(s), 1u);
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, 4, buf), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(h->name_counts.hits, 2);
    // The name was cached without its meta-type: the first resolution reads it once.
    CHILD_CHECK_EQ(map_mtype_cache_action(h, VOB_CACHE_DISABLE), 0);
    const size_t infos = info_reads(s);
    for (int i = 0; i < 2; ++i) {
      tbs_dbid_t dbid = 0;
      CHILD_CHECK_EQ(map_obj_resolve_name(h, 13, "main", &dbid), 0);
      CHILD_CHECK_EQ(dbid, obj);
      CHILD_CHECK_EQ(info_reads(s), infos + 1);
    }
    CHILD_CHECK_EQ(s.calls(50), 0u);
    // Another meta-type or another case asks the database, which knows none.
    tbs_dbid_t dbid = 7;
    CHILD_CHECK_EQ(map_obj_resolve_name(h, 14, "main", &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(dbid, 0u);
    CHILD_CHECK_EQ(map_obj_resolve_name(h, 13, "Main", &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(s.calls(50), 2u);
    // A kind without names is refused, always.
    CHILD_CHECK_EQ(map_obj_resolve_name(h, 5, "main", &dbid), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("String buffer too small."));
  EXPECT_THAT(log, HasSubstr("Operation \"map_obj_resolve_name\" not supported for object of type"));
}

TEST_F(MapCacheObj, UnderEnforcedAclsANameTheCallerMayNotSeeIsNotFound) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t hidden = named(s, 44, "Hidden");
    const db_dbid_t open = named(s, 44, "Open");
    const db_dbid_t element = named(s, 5, "foo.c");
    {
      auto g = s.db.lock();
      s.vob->acl_enforcement = 2;
      // Every caller may read the names of role maps and elements, but not Hidden's.
      vobdb::Fixture(*s.vob).default_grant(0x2000, {5, 44});
      s.vob->permissions[hidden][""] = ~0x2000u;
    }
    char buf[32];
    CHILD_CHECK_EQ(map_obj_get_name(h, hidden, sizeof buf, buf), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(h->name_count, 0);
    tbs_dbid_t dbid = 0;
    CHILD_CHECK_EQ(map_obj_resolve_name(h, 44, "Hidden", &dbid), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(h->name_count, 0);
    CHILD_CHECK_EQ(map_obj_get_name(h, open, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), "Open");
    CHILD_CHECK_EQ(map_obj_resolve_name(h, 44, "Open", &dbid), 0);
    CHILD_CHECK_EQ(dbid, open);
    // Outside a transaction the quick credential form asks; names are never read plainly.
    CHILD_CHECK(s.calls(478) == 2 && s.calls(477) == 0 && s.calls(474) + s.calls(16) == 0);
    CHILD_CHECK_EQ(s.calls(479), 1u);  // "Open" resolves from the name just read
    bool masked = true;
    s.db.each_request<478>([&](const auto &over) { masked = masked && over.permissions == 0x2000; });
    CHILD_CHECK(masked);
    // The kind of the object is checked only while tracing.
    CHILD_CHECK_EQ(map_obj_get_name(h, element, sizeof buf, buf), 0);
    imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("vob/map");
    CHILD_CHECK_EQ(map_obj_get_name(h, element, sizeof buf, buf), TBS_ST_ERROR);
    imsg_set_trace_verbosity(0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(),
              HasSubstr("Operation \"map_obj_get_name\" not supported for object of type"));
}

TEST_F(MapCacheObj, FileStatusIsCachedOnlyByThePermissionCheckedRead) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = seed(s, 5, [](vobdb::Object &o) {
      o.fstat.size = 123;
      o.fstat.usid = CREDUTL_SID_NOBODY;
      o.fstat.gsid = CREDUTL_SID_NOBODY;
    });
    tbs_fstat_db_t st{};
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_obj_get_fstat_db_no_perm(h, obj, &st), 0);
      CHILD_CHECK_EQ(st.size, 123);
    }
    CHILD_CHECK_EQ(s.calls(332), 2u);
    CHILD_CHECK_EQ(map_obj_get_fstat_db(h, obj, &st), 0);
    CHILD_CHECK_EQ(s.calls(332), 3u);
    for (int i = 0; i < 2; ++i) {
      memset(&st, 0, sizeof st);
      CHILD_CHECK_EQ(map_obj_get_fstat_db_no_perm(h, obj, &st), 0);
      CHILD_CHECK_EQ(st.size, 123);
    }
    CHILD_CHECK_EQ(s.calls(332), 3u);
    CHILD_CHECK_EQ(map_obj_get_fstat_db(h, 0, &st), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_obj_get_fstat_db(h, 9999, &st), TBS_ST_NO_SUCH_OBJECT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapCacheObj, CachedAnswersServeOnlyTheIdentityThatFilledThem) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = enabled(s);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t obj = named(s, 13, "main");
    {
      auto g = s.db.lock();
      s.vob->permissions[obj][""] = 0x7;
    }
    uint32_t bits = 0;
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(map_obj_get_permission(h, obj, &bits), 0);
      CHILD_CHECK_EQ(bits, 0x7u);
    }
    CHILD_CHECK_EQ(s.calls(483), 1u);
    const credutl_sid_credentials_t mine = h->objperm_sids;
    CHILD_CHECK(mine.usid.type != CREDUTL_SID_TYPE_NOBODY);
    // The cache belongs to another identity: every read asks, and its bits stay.
    h->objperm_sids = someone_else();
    for (int i = 0; i < 2; ++i) CHILD_CHECK_EQ(map_obj_get_permission(h, obj, &bits), 0);
    CHILD_CHECK_EQ(s.calls(483), 3u);
    uint32_t kept = 0;
    CHILD_CHECK_EQ(map_objperm_cache_lookup(h, obj, &kept), 0);
    CHILD_CHECK_EQ(kept, 0x7u);
    // After a clear, the next caller's identity owns the cache.
    CHILD_CHECK_EQ(map_objperm_cache_action(h, VOB_CACHE_CLEAR), 0);
    CHILD_CHECK_EQ(h->objperm_sids.usid.type, CREDUTL_SID_TYPE_NOBODY);
    for (int i = 0; i < 2; ++i) CHILD_CHECK_EQ(map_obj_get_permission(h, obj, &bits), 0);
    CHILD_CHECK_EQ(s.calls(483), 4u);
    CHILD_CHECK(memcmp(&h->objperm_sids.usid, &mine.usid, sizeof mine.usid) == 0);
    CHILD_CHECK_EQ(map_obj_get_permission(h, 0, &bits), TBS_ST_ERROR);
    // Names read under another identity are not served to this one: the cache is cleared
    // and becomes the caller's.
    char buf[16];
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(name_reads(s), 1u);
    h->namestat_sids = someone_else();
    CHILD_CHECK_EQ(map_obj_get_name(h, obj, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(name_reads(s), 2u);
    CHILD_CHECK_EQ(h->name_count, 1);
    CHILD_CHECK(memcmp(&h->namestat_sids.usid, &mine.usid, sizeof mine.usid) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
