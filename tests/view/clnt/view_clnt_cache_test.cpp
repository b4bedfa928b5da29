// The name cache through the real client against the view server stand-in: what is answered
// from the cache and what calls the server (counted at the stand-in), the time-out and entry
// limit (the host layer's clock offset, no sleeping), invalidation, the settings and the
// switch actions.  The cache is process-wide: every case runs in a child process.
#include "view/clnt/view_clnt_cache.h"

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "view/clnt/view_clnt.h"
#include "view_fixture.h"
#include "view_seed.h"

namespace {

using ::testing::HasSubstr;
using viewtest::Servers;
using viewtest::view_uuid;
using namespace viewtest::seeded;

class ViewCache : public viewtest::ViewTest {
 protected:
  // Runs `body` with view 1 seeded (names "a", "l" and "n0".."n4" in the root) and the cache
  // switched on.
  qltest::ChildResult with_cache(const std::function<int(Servers &, view_clnt_handle_t *)> &body,
                                 const std::function<void()> &env = nullptr) {
    return with_views(
        [](Servers &s) {
          seed(s);
          testbed::ViewFixture f(s.a.model());
          f.on(view_uuid(1));
          for (int i = 0; i < 5; ++i)
            f.file(kRoot, "n" + std::to_string(i), fh(10 + i), server_vstat(10 + i));
        },
        [&](Servers &s) {
          if (env) env();
          if (view_clnt_cache_all_action(VIEW_CLNT_CACHE_ON) != 0) return 90;
          view_clnt_handle_t *h = open1();
          if (h == nullptr) return 91;
          const int rc = body(s, h);
          view_free_handle(h);
          return rc;
        });
  }
};

tbs_status_t look(view_clnt_handle_t *h, const char *name, int32_t flags = 0,
                  view_name_state_t *ns = nullptr) {
  view_fhandle_t got{};
  view_vstat_t st{};
  return view_clnt_cache_name_lookup(h, &kRoot, name, flags, "\\p", &got, &st, nullptr, nullptr,
                                     ns, nullptr);
}

size_t lookups(Servers &s) { return s.a.count(107); }

TEST_F(ViewCache, RepeatedLookupsAreAnsweredFromTheCache) {
  const auto r = with_cache([](Servers &s, view_clnt_handle_t *h) {
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 1u);
    // Other flags, another build session: other entries.
    CHILD_CHECK_EQ(look(h, "a", 1), 0);
    h->bhandle = {1, 2};
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 3u);
    // A missing name is kept with its name state.
    view_name_state_t ns = 0;
    CHILD_CHECK_EQ(look(h, "missing", 0, &ns), TBS_ST_ENOENT);
    ns = 0;
    CHILD_CHECK_EQ(look(h, "missing", 0, &ns), TBS_ST_ENOENT);
    CHILD_CHECK(ns == kMissingState && lookups(s) == 4);
    // The extended lookup has entries of its own.
    view_fhandle_t got{};
    view_vstat_t st{};
    tbs_uuid_t oid_out{};
    uint32_t rule = 0;
    view_name_state_t ens = 0;
    char text[64];
    for (int i = 0; i < 2; ++i)
      CHILD_CHECK_EQ(view_clnt_cache_name_lookup_ext(h, &kRoot, "a", &got, &st, &ens, &rule,
                                                     &oid_out, sizeof text, text),
                     0);
    CHILD_CHECK(s.a.count(121) == 1 && std::string(text) == "main" && rule == 7 && ens == 0x80);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCache, TheWholeCacheGoesAfterItsTimeOut) {
  const auto r = with_cache([&](Servers &s, view_clnt_handle_t *h) {
    CHILD_CHECK_EQ(look(h, "a"), 0);
    clock_offset(4);  // seconds to spare before the 8-second time-out on a loaded machine
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 1u);
    clock_offset(9);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 2u);
    return view_clnt_cache_all_action(VIEW_CLNT_CACHE_DUMP_STATS);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("name: 1 hits, 2 misses, "));
  EXPECT_THAT(r.out, HasSubstr(", 8 tout secs, 1 tout inits\n"));
}

TEST_F(ViewCache, TheEntryLimitEmptiesTheCache) {
  const auto r = with_cache(
      [](Servers &s, view_clnt_handle_t *h) {
        for (const char *n : {"n0", "n1", "n2", "n3", "n0"}) CHILD_CHECK_EQ(look(h, n), 0);
        CHILD_CHECK_EQ(lookups(s), 5u);
        return view_clnt_cache_all_action(VIEW_CLNT_CACHE_DUMP_STATS);
      },
      [] { setenv("QLASE_VCNC_ENTRY_LIMIT", "3", 1); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(", 1 sz inits,"));
}

TEST_F(ViewCache, InvalidationMarksOrEmpties) {
  const auto r = with_cache([](Servers &s, view_clnt_handle_t *h) {
    const tbs_oid_t vob = [] {
      tbs_oid_t o{};
      const tbs_uuid_t u = view_uuid(1);  // the file handles' identifier
      std::memcpy(&o, &u, sizeof o);
      return o;
    }();
    for (const char *n : {"a", "n0", "n1"}) CHILD_CHECK_EQ(look(h, n), 0);
    // By name: entries of "n0" in a directory the cache knows no file handle of.
    view_clnt_cache_all_inval(h, VIEW_CLNT_CACHE_INVAL_NAME, vob, oid(1), "n0");
    CHILD_CHECK_EQ(look(h, "n0"), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 4u);
    // By object: the entry whose reply is the object.
    view_clnt_cache_all_inval(h, VIEW_CLNT_CACHE_INVAL_OBJ, vob, oid(11), nullptr);
    CHILD_CHECK_EQ(look(h, "n1"), 0);
    CHILD_CHECK_EQ(lookups(s), 5u);
    // By view and by VOB: everything goes.
    for (int kind : {VIEW_CLNT_CACHE_INVAL_VIEW, VIEW_CLNT_CACHE_INVAL_VOB}) {
      view_clnt_cache_all_inval(h, kind, vob, oid(1), nullptr);
      const size_t before = lookups(s);
      CHILD_CHECK_EQ(look(h, "a"), 0);
      CHILD_CHECK_EQ(lookups(s), before + 1);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCache, AFailedCallIsNotKept) {
  const auto r = with_cache([&](Servers &s, view_clnt_handle_t *h) {
    s.a.set_fault(107, testbed::Fault::reset, 1);
    CHILD_CHECK_EQ(look(h, "a"), 1004);
    view_clnt_handle_t *again = open1();
    CHILD_CHECK(again != nullptr);
    const size_t before = lookups(s);
    CHILD_CHECK_EQ(look(again, "a"), 0);
    CHILD_CHECK_EQ(look(again, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), before + 1);
    view_free_handle(again);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewCache, TheSettingsOfTheEnvironment) {
  const auto off = with_cache(
      [](Servers &s, view_clnt_handle_t *h) {
        CHILD_CHECK_EQ(look(h, "a"), 0);
        CHILD_CHECK_EQ(look(h, "a"), 0);
        CHILD_CHECK_EQ(lookups(s), 2u);
        return 0;
      },
      [] { setenv("QLASE_VCNC_NOCACHE", "1", 1); });
  EXPECT_EQ(off.status, 0) << off.err;
  for (const char *value : {"abc", "-5"}) {
    const auto r = with_cache(
        [](Servers &, view_clnt_handle_t *h) {
          CHILD_CHECK_EQ(look(h, "a"), 0);
          return view_clnt_cache_all_action(VIEW_CLNT_CACHE_DUMP_STATS);
        },
        [value] { setenv("QLASE_VCNC_TIMEOUT", value, 1); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", 8 tout secs,"));
    if (std::string(value) == "abc")
      EXPECT_THAT(r.err, HasSubstr("getting value for EV (QLASE_VCNC_TIMEOUT) using default (8)\n"));
    else
      EXPECT_THAT(r.err, HasSubstr("EV QLASE_VCNC_TIMEOUT (-5) < 0, using default (8)\n"));
  }
}

TEST_F(ViewCache, SwitchActions) {
  const auto r = with_cache([](Servers &s, view_clnt_handle_t *h) {
    CHILD_CHECK_EQ(view_clnt_cache_all_action(VIEW_CLNT_CACHE_POP), TBS_ST_ERROR);
    CHILD_CHECK_EQ(view_clnt_cache_all_action(8), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(view_clnt_cache_all_action(-1), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(view_clnt_cache_all_action(VIEW_CLNT_CACHE_PUSH_ON), 0);
    CHILD_CHECK_EQ(view_clnt_cache_all_action(VIEW_CLNT_CACHE_PUSH_OFF), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 2u);  // pushed off
    CHILD_CHECK_EQ(view_clnt_cache_all_action(VIEW_CLNT_CACHE_POP), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(look(h, "a"), 0);
    CHILD_CHECK_EQ(lookups(s), 3u);  // on again
    CHILD_CHECK_EQ(view_clnt_cache_all_action(VIEW_CLNT_CACHE_NULL), 0);
    return view_clnt_cache_all_action(VIEW_CLNT_CACHE_DUMP_STATS);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("view client cache stats:\n\tname: 1 hits, 1 misses,"));
  EXPECT_THAT(r.out, HasSubstr("request to reply (flen) name cache hash table stats:\n"));
  EXPECT_THAT(r.out, HasSubstr("fh to oid (flen) name cache hash table stats:\n"));
}

}  // namespace
