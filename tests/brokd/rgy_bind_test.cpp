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

class RgyBind : public rgytest::RgyTest {
 protected:
  // One lookup of a tag, the entries freed; the number of entries found, or -1.
  static int lookup(const char *tag, int32_t maximum = 1) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int32_t n = 0;
    if (rgy_findbystring_entry(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_TAG, tag, &cur, maximum,
                               e, &n) != 0)
      return -1;
    for (int32_t i = 0; i < n; ++i) rgy_delete_entry(&e[i]);
    if (cur != nullptr) rgy_close_cursor(&cur);
    return n;
  }
  static size_t asked(Host &h) { return h.registry->calls(BROKD_PROC_RGY_FINDBYSTRING); }
  // Moves this process's clock `seconds` ahead: through the host layer's clock offset, or by
  // waiting where the host layer has none.
  void move_clock(int seconds) {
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
    if (lookup("\\v") != 1 || lookup("\\v") != 1) return 1;
    if (asked(h[0]) != 1) return 2;
    move_clock(6);
    if (lookup("\\v") != 1 || asked(h[0]) != 2) return 3;
    // Another key, item or maximum is another request.
    if (lookup("\\v", 2) != 1 || asked(h[0]) != 3) return 4;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, ChangesFlushTheDatabasesCache) {
  const auto r = child([](std::vector<Host> &h) {
    if (lookup("\\new") != 0) return 1;
    if (lookup("\\new") != 0 || asked(h[0]) != 1) return 2;
    rgy_entry_t *e = nullptr;
    if (rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e) != 0) return 3;
    rgy_setstring_in_entry(e, RGY_ITEM_TAG, "\\new");
    if (rgy_add_entry(RGY_DB_VOB_TAG, e) != 0) return 4;
    rgy_delete_entry(&e);
    if (lookup("\\new") != 1 || asked(h[0]) != 2) return 5;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, CacheSwitch) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;");
    if (lookup("\\v") != 1) return 1;  // entered
    if (rgy_cache_action(0) != 1) return 2;
    if (lookup("\\v") != 1 || lookup("\\v") != 1 || asked(h[0]) != 3) return 3;
    if (rgy_cache_action(1) != 0) return 4;
    // What was entered before the switch-off stays stale.
    if (lookup("\\v") != 1 || asked(h[0]) != 4) return 5;
    if (lookup("\\v") != 1 || asked(h[0]) != 4) return 6;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, LongerAnswersAreNeverCached) {
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;-name=1;");
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;-name=2;");
    if (lookup("\\v", 2) != 2 || lookup("\\v", 2) != 2) return 1;
    return asked(h[0]) == 2 ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, DefaultHostFailsOverToBackups) {
  struct Case {
    bool b_fails;
    const char *want;
  };
  for (const Case c : {Case{false, "hostB"}, Case{true, "hostC"}}) {
    const auto r = child({0, 1, 2}, [&](std::vector<Host> &h) {
      if (registry_prop_set_hostnames_local(0, 0, "rgyhost", "hostB hostC") != 0) return 90;
      h[0].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
      if (c.b_fails) h[1].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
      rgy_entry_t *e = nullptr;
      // A host named by the caller is never replaced.
      if (rgy_create_entry(RGY_DB_VOB_TAG, "rgyhost", &e) != TBS_ST_NOT_REGISTRY_SERVER) return 1;
      if (rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e) != 0) return 2;
      const bool right = std::strcmp(e->registry_host, c.want) == 0;
      rgy_delete_entry(&e);
      return right ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << c.want << "\n" << r.err;
  }
  // Every backup failing too: 1001.
  const auto all = child({0, 1}, [](std::vector<Host> &h) {
    if (registry_prop_set_hostnames_local(0, 0, "rgyhost", "hostB") != 0) return 90;
    h[0].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
    h[1].brokd->set_contact(6, TBS_ST_NOT_REGISTRY_SERVER);
    const char *host = nullptr;
    int32_t index = 5;
    return rgy_bind_default(&host, &index, 0, RGY_DB_VOB_TAG) == TBS_ST_ERROR && index == -1 ? 0
                                                                                             : 1;
  });
  EXPECT_EQ(all.status, 0) << all.err;
}

TEST_F(RgyBind, TableGrowsByDoubling) {
  std::vector<std::string> more;
  for (int i = 4; i <= 17; ++i) more.push_back("host" + std::to_string(i));
  add_names(more);
  std::vector<size_t> started;
  for (size_t i = 0; i < 17; ++i) started.push_back(i);
  const auto r = child(started, [](std::vector<Host> &h) {
    std::vector<int32_t> idx(17, -1);
    for (size_t i = 0; i < 17; ++i)
      if (rgy_bind(h[i].name.c_str(), 0, RGY_DB_VOB_TAG, &idx[i]) != 0) return 1;
    for (int32_t i = 0; i < 17; ++i)
      if (idx[i] != i || rgy_binding_handle(i) == nullptr) return 2;
    // The same host again is the same slot.
    int32_t again = -1;
    if (rgy_bind("hostB", 0, RGY_DB_VOB_TAG, &again) != 0 || again != 1) return 3;
    // Slots 17 to 31 exist and are unused; 32 is past the table.
    if (rgy_binding_handle(31) != nullptr) return 4;
    std::fprintf(stderr, "--\n");
    rgy_binding_handle(32);
    return 5;
  });
  EXPECT_FALSE(r.exited && r.status != 5 && r.status != 0) << r.err;
  EXPECT_NE(r.status, 5);
  EXPECT_THAT(r.err, HasSubstr("rpc_binding != NULL && h.index >= 0 && h.index < rpc_binding_count"));
}

TEST_F(RgyBind, HostNames) {
  const auto r = child([](std::vector<Host> &) {
    int32_t index = 7;
    if (rgy_bind(std::string(64, 'h').c_str(), 0, 0, &index) != TBS_ST_EINVAL || index != -1)
      return 1;
    if (rgy_bind("", 0, 0, &index) != TBS_ST_EINVAL) return 2;
    if (rgy_bind("rgyhost", 0, 0, nullptr) != TBS_ST_EINVAL) return 3;
    // 63 characters are taken; the name is then unknown.
    if (rgy_bind(std::string(63, 'h').c_str(), 0, 0, &index) == TBS_ST_EINVAL) return 4;
    if (rgy_bind("rgyhost", 0, 0, &index) != 0) return 5;
    rgy_unbind(&index);
    if (index != -1) return 6;
    rgy_unbind(&index);
    char *cursor_host = nullptr;
    if (rgy_cursor_host(nullptr, &cursor_host) != 0 || std::strcmp(cursor_host, "rgyhost") != 0)
      return 7;
    if (rgy_cursor_host("hostB", &cursor_host) != TBS_ST_EINVAL) return 8;
    stg_free(cursor_host);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RgyBind, StatisticsAtExitUnderTrace) {
  set_env("TRACE_VERBOSITY", "3");
  set_env("TRACE_SUBSYS", "registry");
  const auto r = child([](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_VOB_TAG, "-tag=\\v;");
    lookup("\\v");
    lookup("\\v");
    std::exit(0);
    return 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("rgy cache stats:"));
  EXPECT_THAT(r.out + r.err, HasSubstr("strings: 1 hits, 1 misses (0 timo, 0 dtm 0 svrdtm 0 dtmsave 0 itemcoll 1 fills 0 repl)"));
}

}  // namespace
