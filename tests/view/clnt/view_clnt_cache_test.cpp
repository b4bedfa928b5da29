// The name cache through the real client against the view server stand-in: what is answered
// from the cache and what calls the server (counted at the stand-in), the time-out and entry
// limit (the host layer's clock offset, no sleeping), invalidation, the settings and the
// switch actions.  The cache is process-wide: every case runs in a child process.
#include "view/clnt/view_clnt_cache.h"

#include <cstdlib>
#include <cstring>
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

bool same_fh(const view_fhandle_t &a, const view_fhandle_t &b) {
  return tbs_uuid_eq(&a.oid, &b.oid) && std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_time(const struct timeval &a, const struct timeval &b) {
  return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// The fields of two statuses (their padding aside).
bool same_vstat(const view_vstat_t &a, const view_vstat_t &b) {
  return a.fstat.type == b.fstat.type && a.fstat.size == b.fstat.size &&
         credutl_sid_eq(&a.fstat.usid, &b.fstat.usid) &&
         credutl_sid_eq(&a.fstat.gsid, &b.fstat.gsid) && a.mtype == b.mtype &&
         same_oid(a.elem_oid, b.elem_oid) && same_oid(a.obj_oid, b.obj_oid) &&
         same_time(a.obj_time, b.obj_time) && same_oid(a.further_oid, b.further_oid) &&
         same_time(a.further_time, b.further_time);
}

// A hit hands out what the server's reply gave, every output of it, straight from the cache's
// entry: outputs left NULL are skipped, a failed reply sets only the name state, and the
// extended lookup's rule text is cut to a smaller buffer than the first call gave.
TEST_F(ViewCache, AHitAnswersWhatTheReplyAnswered) {
  const auto r = with_cache([](Servers &s, view_clnt_handle_t *h) {
    struct Outs {
      view_fhandle_t fh;
      view_vstat_t st;
      uint32_t word;
      int flag;
      view_name_state_t ns;
      struct timeval time;
    };
    auto ask = [&](const char *name, Outs *o) {
      std::memset(o, 0x5A, sizeof *o);
      return view_clnt_cache_name_lookup(h, &kRoot, name, 0, "\\p", &o->fh, &o->st, &o->word,
                                         &o->flag, &o->ns, &o->time);
    };
    Outs first, again;
    CHILD_CHECK_EQ(ask("a", &first), 0);
    CHILD_CHECK_EQ(ask("a", &again), 0);
    CHILD_CHECK_EQ(lookups(s), 1u);
    CHILD_CHECK(same_fh(first.fh, again.fh) && same_vstat(first.st, again.st) &&
                first.word == again.word && first.flag == again.flag && first.ns == again.ns &&
                same_time(first.time, again.time));
    CHILD_CHECK(first.word == 7 && first.flag == 1 && first.ns == 0x80 &&
                first.time.tv_sec == 1002 && first.st.fstat.size == 102);
    CHILD_CHECK_EQ(view_clnt_cache_name_lookup(h, &kRoot, "a", 0, "\\p", nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr),
                   0);
    // A failed reply: the name state alone, whether from the server or the cache.
    Outs missing;
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK_EQ(ask("none", &missing), TBS_ST_ENOENT);
      CHILD_CHECK_EQ(missing.ns, kMissingState);
      CHILD_CHECK(missing.word == 0x5A5A5A5Au && missing.fh.words[0] == 0x5A5A5A5Au);
    }
    CHILD_CHECK_EQ(lookups(s), 2u);
    // The extended lookup.
    view_fhandle_t efh{}, efh2{};
    view_vstat_t est{}, est2{};
    view_name_state_t ens = 0, ens2 = 0;
    uint32_t rule = 0, rule2 = 0;
    tbs_uuid_t eoid{}, eoid2{};
    char text[64], cut[3];
    CHILD_CHECK_EQ(view_clnt_cache_name_lookup_ext(h, &kRoot, "a", &efh, &est, &ens, &rule,
                                                   &eoid, sizeof text, text),
                   0);
    CHILD_CHECK_EQ(view_clnt_cache_name_lookup_ext(h, &kRoot, "a", &efh2, &est2, &ens2, &rule2,
                                                   &eoid2, sizeof cut, cut),
                   0);
    CHILD_CHECK_EQ(s.a.count(121), 1u);
    CHILD_CHECK(same_fh(efh, efh2) && same_vstat(est, est2) && ens == ens2 && rule == rule2 &&
                tbs_uuid_eq(&eoid, &eoid2));
    CHILD_CHECK(std::string(text) == "main" && std::string(cut) == "ma");
    CHILD_CHECK_EQ(view_clnt_cache_name_lookup_ext(h, &kRoot, "a", nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, 0, nullptr),
                   0);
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
