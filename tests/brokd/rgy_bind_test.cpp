// Bindings and lookup caches of the registry client against stand-in registries.  Clocks are
// moved through the host layer's clock offset.
#include "brokd/rgy_bind.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"
#include "ks/stg.h"
#include "rgy_fixture.h"

namespace {

using ::testing::HasSubstr;
using rgytest::Host;

// Cases run their bodies in a child process and come back with a status; a body's nonzero return
// identifies the check that failed.
class RgyBind : public rgytest::RgyTest {
 protected:
  // One lookup of a tag, the entries freed; the number of entries found, or -1.
  static int lookup(const char *tag, int32_t maximum = 1) {
    // A null cursor starts a new search. The array holds four entries, so maximum must not exceed
    // 4.
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int32_t n = 0;
    if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, tag, &cur, maximum,
                               e, &n) != 0)
      return -1;
    for (int32_t i = 0; i < n; ++i) rgy_delete_entry(&e[i]);
    // The cursor comes back null when nothing matched, and closing a null cursor is an error,
    // hence the test.
    if (cur != nullptr) rgy_close_cursor(&cur);
    return n;
  }
  static size_t asked(Host &h) { return h.registry->calls(BROKD_PROC_RGY_FINDBYSTRING); }
  // Moves this process's clock `seconds` ahead: through the host layer's clock offset, or by
  // waiting where the host layer has none.
  void move_clock(int seconds) {
    // The clock is read on both sides of the setting, because the difference shows whether the
    // offset took effect. With 6 seconds asked for and a difference of 6, the sleep is skipped.
    date_timeval_t before{}, after{};
    date_get_timeval(&before);
    host().set_setting("clock.offset", std::to_string(seconds));
    date_get_timeval(&after);
    if (after.tv_sec - before.tv_sec < seconds) ::sleep(static_cast<unsigned>(seconds));
  }
};

TEST_F(RgyBind, RepeatedLookupsWithinFiveSecondsAskOnce) {
  const auto r = child([&](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;");
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    // The second lookup was answered without a request.
    CHILD_CHECK_EQ(asked(h[0]), 1);
    // Six seconds is one past the five that an answer is kept, so the next lookup has to ask
    // again.
    move_clock(6);
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    CHILD_CHECK_EQ(asked(h[0]), 2);
    // Another key, item or maximum is another request.
    CHILD_CHECK_EQ(lookup("\\v", 2), 1);
    // The tag was looked up a moment ago, yet the changed maximum missed the cache: 2 requests
    // become 3.
    CHILD_CHECK_EQ(asked(h[0]), 3);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, ChangesFlushTheDatabasesCache) {
  const auto r = child([](std::vector<Host> &h) {
    CHILD_CHECK_EQ(lookup("\\new"), 0);
    CHILD_CHECK_EQ(lookup("\\new"), 0);
    // Finding nothing is an answer that gets cached too: two empty lookups cost one request.
    CHILD_CHECK_EQ(asked(h[0]), 1);
    rgy_entry_t *e = nullptr;
    CHILD_CHECK_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
    rgy_setstring_in_entry(e, RGY_ITEM_TAG, "\\new");
    CHILD_CHECK_EQ(rgy_add_entry(RGY_DB_VOB_TAG, e), 0);
    rgy_delete_entry(&e);
    // Without the flush by rgy_add_entry, the cached empty answer would still be in force here and
    // hide the new tag.
    CHILD_CHECK_EQ(lookup("\\new"), 1);
    CHILD_CHECK_EQ(asked(h[0]), 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, CacheSwitch) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;");
    CHILD_CHECK_EQ(lookup("\\v"), 1);  // entered
    // The call returns the previous setting: 1 here because the cache was on, 0 below when it is
    // switched on again.
    CHILD_CHECK_EQ(rgy_cache_action(0), 1);
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    // One request from before the switch-off plus one for each of the two lookups made while the
    // cache was off.
    CHILD_CHECK_EQ(asked(h[0]), 3);
    CHILD_CHECK_EQ(rgy_cache_action(1), 0);
    // What was entered before the switch-off stays stale.
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    CHILD_CHECK_EQ(asked(h[0]), 4);
    CHILD_CHECK_EQ(lookup("\\v"), 1);
    // The lookup before this one filled the cache again, so the count stays at 4.
    CHILD_CHECK_EQ(asked(h[0]), 4);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, LongerAnswersAreNeverCached) {
  const auto r = child([](std::vector<Host> &h) {
    // Two entries share the tag, so a maximum of 2 yields a two-entry answer. Answers with no
    // entry or one entry are cached, as the cases above show; this one has to cost a request per
    // lookup.
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;-name=1;");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;-name=2;");
    CHILD_CHECK_EQ(lookup("\\v", 2), 2);
    CHILD_CHECK_EQ(lookup("\\v", 2), 2);
    CHILD_CHECK_EQ(asked(h[0]), 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, DefaultHostFailsOverToBackups) {
  struct Case {
    bool b_fails;
    const char *want;
  };
  // The backups are tried in the order listed: when hostB answers, it is chosen; when it refuses
  // like rgyhost, the search goes on to hostC.
  for (const Case c : {Case{false, "hostB"}, Case{true, "hostC"}}) {
    const auto r = child({0, 1, 2}, [&](std::vector<Host> &h) {
      CHILD_CHECK_EQ(registry_prop_set_hostnames_local(0, 0, "rgyhost", "hostB hostC"), 0);
      h[0].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
      if (c.b_fails) h[1].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
      rgy_entry_t *e = nullptr;
      // A host named by the caller is never replaced.
      CHILD_CHECK_EQ(rgy_create_entry(RGY_DB_VOB_TAG, "rgyhost", &e), TBS_ST_NOT_REGISTRY_SERVER);
      CHILD_CHECK_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
      // The comparison is kept in a variable because registry_host belongs to the entry, which is
      // freed before the check can end the body.
      const bool right = std::strcmp(e->registry_host, c.want) == 0;
      rgy_delete_entry(&e);
      CHILD_CHECK(right);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.want << "\n" << r.err;
  }
  // Every backup failing too: 1001.
  const auto all = child({0, 1}, [](std::vector<Host> &h) {
    CHILD_CHECK_EQ(registry_prop_set_hostnames_local(0, 0, "rgyhost", "hostB"), 0);
    h[0].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
    h[1].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
    const char *host = nullptr;
    // The 5 is a seed: the failed bind must overwrite it with -1, so that a caller cannot go on
    // with an old slot.
    int32_t index = 5;
    CHILD_CHECK(rgy_bind_default(&host, &index, 0, RGY_DB_VOB_TAG) == TBS_ST_ERROR && index == -1);
    return 0;
  });
  EXPECT_EQ(all.status, 0) << all.err;
}

TEST_F(RgyBind, TableGrowsByDoubling) {
  std::vector<std::string> more;
  // Fourteen names join the fixture's three, which makes 17 hosts, enough to push the table past
  // 16 slots.
  for (int i = 4; i <= 17; ++i) more.push_back("host" + std::to_string(i));
  add_names(more);
  std::vector<size_t> started;
  for (size_t i = 0; i < 17; ++i) started.push_back(i);
  const auto r = child(started, [](std::vector<Host> &h) {
    std::vector<int32_t> idx(17, -1);
    for (size_t i = 0; i < 17; ++i)
      if (rgy_bind(h[i].name.c_str(), 0, RGY_DB_VOB_TAG, &idx[i]) != 0) return 1;
    // Checked after the last bind, so that slots handed out early are seen to survive the growth
    // of the table. Slots are numbered in the order of binding.
    for (int32_t i = 0; i < 17; ++i)
      if (idx[i] != i || rgy_binding_handle(i) == nullptr) return 2;
    // The same host again is the same slot.
    int32_t again = -1;
    if (rgy_bind("hostB", 0, RGY_DB_VOB_TAG, &again) != 0 || again != 1) return 3;
    // Slots 17 to 31 exist and are unused; 32 is past the table.
    if (rgy_binding_handle(31) != nullptr) return 4;
    std::fprintf(stderr, "--\n");
    // Index 32 must end the child in the assertion; the return of 5 is reached when the call
    // wrongly comes back.
    rgy_binding_handle(32);
    return 5;
  });
  // Catches the early returns 1 to 4, for example a normal exit with 2. An end by signal passes,
  // since how the assertion stops the process is left open.
  EXPECT_FALSE(r.exited && r.status != 5 && r.status != 0) << r.err;
  EXPECT_NE(r.status, 5);
  // This is the text of the asserted expression, so rewording the assertion means changing it here
  // as well.
  EXPECT_THAT(r.err, HasSubstr("rpc_binding != NULL && h.index >= 0 && h.index < rpc_binding_count"));
}

TEST_F(RgyBind, HostNames) {
  const auto r = child([](std::vector<Host> &) {
    int32_t index = 7;
    CHILD_CHECK_EQ(rgy_bind(std::string(64, 'h').c_str(), 0, 0, &index), TBS_ST_EINVAL);
    // A refused name also resets the index, here from 7 to -1.
    CHILD_CHECK_EQ(index, -1);
    CHILD_CHECK_EQ(rgy_bind("", 0, 0, &index), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(rgy_bind("rgyhost", 0, 0, nullptr), TBS_ST_EINVAL);
    // 63 characters are taken; the name is then unknown.
    CHILD_CHECK_NE(rgy_bind(std::string(63, 'h').c_str(), 0, 0, &index), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(rgy_bind("rgyhost", 0, 0, &index), 0);
    rgy_unbind(&index);
    CHILD_CHECK_EQ(index, -1);
    // Unbinding an index that is already -1 must be harmless.
    rgy_unbind(&index);
    char *cursor_host = nullptr;
    // The host pointer is both input and output: null is filled with an allocated copy of the
    // default host's name. Once filled, a different host is refused, and the string is still the
    // caller's to free.
    CHILD_CHECK_EQ(rgy_cursor_host(nullptr, &cursor_host), 0);
    CHILD_CHECK_EQ(std::strcmp(cursor_host, "rgyhost"), 0);
    CHILD_CHECK_EQ(rgy_cursor_host("hostB", &cursor_host), TBS_ST_EINVAL);
    stg_free(cursor_host);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, StatisticsAtExitUnderTrace) {
  set_env("TRACE_VERBOSITY", "3");
  set_env("TRACE_SUBSYS", "registry");
  const auto r = child([](std::vector<Host> &h) {
    // The trace settings are read from the environment once a process; an earlier test of
    // this process may have read them before they were set here.
    imsg_reset_verbosity();
    imsg_set_trace_subsys(getenv("TRACE_SUBSYS"));
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;");
    lookup("\\v");
    lookup("\\v");
    // Leaves through std::exit so that the exit-time statistics are written; the return after it
    // gives the lambda the int result that child() requires.
    std::exit(0);
    return 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("rgy cache stats:"));
  // The first lookup is the miss and the one fill, the second is the hit.
  EXPECT_THAT(r.out + r.err, HasSubstr("strings: 1 hits, 1 misses (0 timo, 0 dtm 0 svrdtm 0 dtmsave 0 itemcoll 1 fills 0 repl)"));
}

}  // namespace
