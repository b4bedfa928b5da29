// The workspace root without a view server: view.dat as the handle reads it, the root search
// and its process-wide cache (each case in a child of its own, the clock moved by
// host.conf's clock.offset), the lifetime's sources, the workspaces switch and the owner rule
// that keeps a planted view.dat from making a shared directory a workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ws_host.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using wstest::find;
using wstest::good_dat;
using wstest::kOid;
using wstest::kUuid;
using wstest::make_ws;
using wstest::mkdirs;
using wstest::put_file;
using wstest::touch;
using wstest::WsRoot;

TEST_F(WsRoot, ViewDatIsReadIntoTheHandle) {
  struct Case {
    const char *name;
    std::string text;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"good", good_dat(), 0, nullptr},
      {"good with a line end and more", good_dat() + "\nextra\n", 0, nullptr},
      {"empty", "", TBS_ST_ERROR, "invalid view definition file C:\\ws\\view.dat: unexpected "
                                  "end-of-file.\n"},
      {"one token", std::string("ws_oid:") + kOid,
       TBS_ST_ERROR, "Corrupt snapshot view info file \"C:\\ws\\view.dat\".\n"},
      {"bad oid", std::string("ws_oid:zz view_uuid:") + kUuid, TBS_ST_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&] {
      CHILD_CHECK(mkdirs("C:\\ws\\sub"));
      CHILD_CHECK(put_file("C:\\ws\\view.dat", c.text));
      ws_handle_t *w = nullptr;
      CHILD_CHECK_EQ(ws_get_handle("C:\\ws\\sub\\f", 1, &w), c.status);
      if (c.status != 0) {
        CHILD_CHECK(w == nullptr);
        return 0;
      }
      CHILD_CHECK(w != nullptr);
      CHILD_CHECK_EQ(std::string(ws_get_pname(w)), std::string("C:\\ws"));
      char text[40];
      CHILD_CHECK_EQ(std::string(tbs_oid_to_dstr(ws_get_ws_oid(w), text)), std::string(kOid));
      CHILD_CHECK_EQ(std::string(tbs_uuid_to_dstr(ws_get_view_uuid(w), text)),
                     std::string(kUuid));
      CHILD_CHECK(ws_get_view_handle(w, 0) == nullptr);
      // A handle without a connection passes the web check without asking.
      CHILD_CHECK_EQ(ws_check_web_view_constraint(w), 0);
      CHILD_CHECK_EQ(std::string(ws_get_info_name()), std::string("view.dat"));
      ws_free_handle(&w);
      CHILD_CHECK(w == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Unable to open snapshot view \"C:\\ws\".\n"));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(WsRoot, SearchHitsTheCacheOnlyForTheSameDirectory) {
  const auto r = child([&] {
    CHILD_CHECK(make_ws("C:\\ws"));
    CHILD_CHECK(find("C:\\ws\\a\\b\\f1") == std::make_pair(std::string("C:\\ws"), 0));
    // The same directory, and the directory itself.
    CHILD_CHECK(find("C:\\ws\\a\\b\\f2") == std::make_pair(std::string("C:\\ws"), 1));
    CHILD_CHECK(find("C:\\ws\\a\\b") == std::make_pair(std::string("C:\\ws"), 1));
    // A subdirectory searches again, and becomes the key.
    CHILD_CHECK(find("C:\\ws\\a\\b\\c\\f") == std::make_pair(std::string("C:\\ws"), 0));
    CHILD_CHECK(find("C:\\ws\\a\\b\\c\\g") == std::make_pair(std::string("C:\\ws"), 1));
    CHILD_CHECK(find("C:\\ws\\a\\b\\f1") == std::make_pair(std::string("C:\\ws"), 0));
    // A touched view.dat is seen once the lifetime has passed, not before.
    CHILD_CHECK(touch("C:\\ws\\view.dat", 100));
    CHILD_CHECK(find("C:\\ws\\a\\b\\f3").second == 1);
    clock_at(10);
    CHILD_CHECK(find("C:\\ws\\a\\b\\f3") == std::make_pair(std::string("C:\\ws"), 0));
    // Confirmed again: the next ones hit, also after the lifetime while it is unchanged.
    CHILD_CHECK(find("C:\\ws\\a\\b\\f4").second == 1);
    clock_at(20);
    CHILD_CHECK(find("C:\\ws\\a\\b\\f4").second == 1);
    // A clock moved back counts as no time elapsed.
    clock_at(-100);
    CHILD_CHECK(touch("C:\\ws\\view.dat", 5));
    CHILD_CHECK(find("C:\\ws\\a\\b\\f5").second == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsRoot, LifetimeComesFromTheEnvironmentThenTheRegistry) {
  struct Case {
    const char *env;       // nullptr: unset
    int32_t registry;      // -2: not set
    long lifetime;         // 0: the cache is off
  };
  const Case cases[] = {
      {nullptr, -2, 3},  {"0", -2, 0},           {"5000", -2, 3600}, {"4294967295", -2, 3},
      {"-7", -2, 3},     {"abc", 10, 10},        {"abc", -2, 3},     {"20", 10, 20},
      {nullptr, 0, 0},   {nullptr, 7000, 3600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.env != nullptr ? c.env : "(unset)") + " / " +
                 std::to_string(c.registry));
    set_env("QUILLON_WS_ROOT_CACHE_LIFETIME", c.env);
    const qltest::HostRoot fresh;
    root_ = &fresh;
    const auto r = child([&] {
      if (c.registry != -2) {
        const uint32_t v = uint32_t(c.registry);
        CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_WS_ROOT_CACHE_LIFETIME, &v, nullptr), 0);
      } else {
        (void)ntregy_del_param(NTREGY_PARAM_WS_ROOT_CACHE_LIFETIME, nullptr);
      }
      const std::string ws = "C:\\ws" + std::to_string(&c - cases);
      CHILD_CHECK(make_ws(ws));
      CHILD_CHECK_EQ(find(ws + "\\a\\f").second, 0);
      if (c.lifetime == 0) {
        CHILD_CHECK_EQ(find(ws + "\\a\\f").second, 0);
        return 0;
      }
      CHILD_CHECK(touch(ws + "\\view.dat", 100));
      // Within the lifetime the changed file is not looked at; past it, it is.
      clock_at(c.lifetime - 1);
      CHILD_CHECK_EQ(find(ws + "\\a\\f").second, 1);
      clock_at(c.lifetime + 2);
      CHILD_CHECK_EQ(find(ws + "\\a\\f").second, 0);
      return 0;
    });
    root_ = nullptr;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(WsRoot, SearchEndsAtTheTopAndTrimsTheRoot) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\none\\a\\b"));
    CHILD_CHECK(find("C:\\none\\a\\b\\f").first == "");
    CHILD_CHECK(find("C:\\").first == "");
    CHILD_CHECK(find("").first == "");
    CHILD_CHECK(find("relative").first == "");
    CHILD_CHECK(make_ws("C:\\ws"));
    // A root given with its separator comes back without it.
    CHILD_CHECK(find("C:\\ws\\") == std::make_pair(std::string("C:\\ws"), 0));
    CHILD_CHECK_EQ(ws_find_ws_root_external("C:\\ws\\a\\x"), 1);
    CHILD_CHECK_EQ(ws_find_ws_root_external("C:\\none\\x"), 0);
    // A drive root keeps its separator.
    CHILD_CHECK(put_file("C:\\view.dat", good_dat()));
    CHILD_CHECK(find("C:\\none\\a\\b\\f").first == "C:\\");
    // Too long for the working buffers: an internal error and not found.
    const std::string longest = "C:\\ws\\" + std::string(1024, 'x');
    char root[1024] = "";
    int from_cache = -1;
    CHILD_CHECK_EQ(ws_find_ws_root(longest.c_str(), root, sizeof root, &from_cache), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

// A workspace on a network drive mapped to a share of this host (the share's directory is
// the one the connection stands for): the search finds its root from the drive form and from
// the UNC form of a pathname in it, each in its own form.
TEST_F(WsRoot, AMappedDrivesRootIsFoundByBothForms) {
  struct unix_nt_utsname u;
  unix_nt_uname(&u);
  const std::string unc = std::string("\\\\") + u.nodename + "\\pub";
  host().set_setting("netuse.M", unc);
  const auto made = child([&] {
    CHILD_CHECK(make_ws("M:\\ws"));
    return 0;
  });
  ASSERT_EQ(made.status, 0) << made.err;
  std::string dir;
  for (const auto &e : std::filesystem::recursive_directory_iterator(host().path() + "/net"))
    if (e.path().filename() == "view.dat") dir = e.path().parent_path().parent_path().string();
  ASSERT_FALSE(dir.empty());
  host().set_setting("share.pub", dir);
  const auto r = child([&] {
    CHILD_CHECK(find("M:\\ws\\a\\b\\c\\f") == std::make_pair(std::string("M:\\ws"), 0));
    CHILD_CHECK(find(unc + "\\ws\\a\\b\\f") == std::make_pair(unc + "\\ws", 0));
    CHILD_CHECK(find("M:\\other").first == "");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsRoot, SwitchedOffThereIsNoWorkspace) {
  const auto r = child([&] {
    CHILD_CHECK(make_ws("C:\\ws"));
    CHILD_CHECK_EQ(ws_workspaces_enabled(), 1);
    ws_enable_workspaces(0);
    CHILD_CHECK_EQ(ws_workspaces_enabled(), 0);
    ws_handle_t *w = nullptr;
    CHILD_CHECK_EQ(ws_get_handle("C:\\ws\\a", 1, &w), TBS_ST_NOT_OBJECT);
    CHILD_CHECK(w == nullptr);
    ws_enable_workspaces(1);
    CHILD_CHECK_EQ(ws_get_handle("C:\\ws\\a", 1, &w), 0);
    ws_free_handle(&w);
    CHILD_CHECK_EQ(ws_get_handle("C:\\none", 1, &w), TBS_ST_NOT_OBJECT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Unable to open snapshot view")));
}

// A view.dat that someone else owns (the caller's token switched to another account) is passed
// over, and the search goes on upward to one the caller owns.
TEST_F(WsRoot, AViewDatOfAnotherOwnerIsPassedOver) {
  const auto r = child([&] {
    CHILD_CHECK(make_ws("C:\\mine"));
    CHILD_CHECK(make_ws("C:\\mine\\shared"));
    CHILD_CHECK(find("C:\\mine\\shared\\a\\f").first == "C:\\mine\\shared");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  host().write_file("security/token", "user S-1-5-21-11-22-33-4242\n");
  const auto other = child([&] {
    CHILD_CHECK(find("C:\\mine\\shared\\a\\f").first == "");
    ws_handle_t *w = nullptr;
    CHILD_CHECK_EQ(ws_get_handle("C:\\mine\\shared\\a\\f", 1, &w), TBS_ST_NOT_OBJECT);
    return 0;
  });
  EXPECT_EQ(other.status, 0) << other.err;
}

TEST_F(WsRoot, PreferencesAndLogFile) {
  const auto r = child([&] {
    CHILD_CHECK(make_ws("C:\\ws"));
    ws_handle_t *w = nullptr;
    CHILD_CHECK_EQ(ws_get_handle("C:\\ws", 1, &w), 0);
    CHILD_CHECK_EQ(ws_get_load_preferences(w), 0u);
    ws_set_load_preferences(w, WS_PREF_WALK_DIRONLY | WS_PREF_APPEND_LOG, 1);
    CHILD_CHECK_EQ(ws_get_load_preferences(w), WS_PREF_WALK_DIRONLY | WS_PREF_APPEND_LOG);
    ws_set_load_preferences(w, WS_PREF_DUMP_INFO | 0x800u, 1);  // printed from now on
    ws_set_load_preferences(w, WS_PREF_WALK_DIRONLY, 0);
    ws_set_load_preferences(w, 0, 1);
    CHILD_CHECK_EQ(ws_get_load_preferences(w), 0u);
    CHILD_CHECK_EQ(ws_set_load_logfile(w, "C:\\log.updt"), 0);
    CHILD_CHECK_EQ(std::string(w->log_pname), std::string("C:\\log.updt"));
    CHILD_CHECK_EQ(ws_set_load_logfile(w, nullptr), 0);
    CHILD_CHECK_EQ(std::string(w->log_pname), std::string(""));
    CHILD_CHECK_EQ(ws_set_load_logfile(w, std::string(1024, 'x').c_str()), TBS_ST_ENAMETOOLONG);
    ws_load_observer_t *o = reinterpret_cast<ws_load_observer_t *>(w);
    CHILD_CHECK(ws_set_load_observer(w, o) == nullptr);
    CHILD_CHECK(ws_set_load_observer(w, nullptr) == o);
    ws_free_handle(&w);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("ws prefs: WALK_DIRONLY APPEND_LOG\n")));
  EXPECT_THAT(r.err, HasSubstr("ws prefs: WALK_DIRONLY DUMP_INFO APPEND_LOG UNKNOWN(0x800)\n"));
  EXPECT_THAT(r.err, HasSubstr("ws prefs: DUMP_INFO APPEND_LOG UNKNOWN(0x800)\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("default ws preferences set.\n")));
  // With the facility traced at level 2 every change is printed.
  set_env("TRACE_SUBSYS", "view/ws");
  set_env("TRACE_VERBOSITY", "2");
  const auto traced = child([&] {
    CHILD_CHECK(make_ws("C:\\ws"));
    ws_handle_t *w = nullptr;
    CHILD_CHECK_EQ(ws_get_handle("C:\\ws", 1, &w), 0);
    ws_set_load_preferences(w, WS_PREF_WALK_DIRONLY | WS_PREF_APPEND_LOG, 1);
    ws_set_load_preferences(w, WS_PREF_APPEND_LOG, 7);
    ws_set_load_preferences(w, 0, 0);
    ws_free_handle(&w);
    return 0;
  });
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_THAT(traced.err, HasSubstr("ws prefs: WALK_DIRONLY APPEND_LOG\n"));
  EXPECT_THAT(traced.err, HasSubstr("default ws preferences set.\n"));
  EXPECT_THAT(traced.err, Not(HasSubstr("called")));
}

TEST(WsNames, ConcatAndFlags) {
  struct Case {
    const char *first, *second, *want;
  };
  const Case cases[] = {
      {"a", "b", "a\\b"},   {"a\\", "b", "a\\b"}, {"a/", "b", "a/b"}, {"", "b", "b"},
      {nullptr, "b", "b"},  {"a", "", "a"},       {"a", nullptr, "a"}, {"", "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case &c : cases) {
    char out[16] = "?";
    EXPECT_EQ(ws_concat_pname_sz(out, sizeof out, c.first, c.second), 0);
    EXPECT_STREQ(out, c.want);
  }
  char small[4];
  EXPECT_EQ(ws_concat_pname_sz(small, sizeof small, "ab", "c"), 1);  // "ab\c" needs 5
  EXPECT_EQ(ws_concat_pname_sz(small, sizeof small, "a", "b"), 0);
  int count = 0;
  const strutl_flag_item_t *table = ws_prefs_table(&count);
  EXPECT_EQ(count, 29);
  EXPECT_STREQ(ws_flags_to_str(WS_PREF_SLINK_NFOLLOW | WS_PREF_UPDATE_FOR_MKELEM, table, count),
               "SLINK_NFOLLOW UPDATE_FOR_MKELEM");
  EXPECT_STREQ(ws_flags_to_str(0x80000000u, table, count), " UNKNOWN(0x80000000)");
}

}  // namespace
