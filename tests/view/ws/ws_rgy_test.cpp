// The user's registry of workspace roots, without a view server: how a root is written, which
// pathnames it holds, the modes of ws_is_in_ws, removal, and the lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nt/ntregy.h"
#include "nt/ntwin.h"
#include "view/ws/ws_rgy.h"
#include "ws_host.h"

namespace {

using wstest::make_ws;
using wstest::mkdirs;

class WsRgy : public wstest::WsRoot {};

// The values of the key, name and data.
std::vector<std::pair<std::string, std::string>> values() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string path = std::string(ntregy_get_common_key() + 1) + "\\Workspaces";
  HKEY key = nullptr;
  if (ntregy_get_handle(NT_HKEY_CURRENT_USER, path.c_str(), NT_KEY_READ, &key) != 0) return out;
  for (uint32_t i = 0;; ++i) {
    char name[2048], data[2048];
    uint32_t nl = sizeof name, dl = sizeof data, type = 0;
    if (ntregy_enum_value(key, i, name, &nl, &type, data, &dl) != 0) break;
    out.emplace_back(name, data);
  }
  ntregy_close_key(key);
  return out;
}

// ws_is_in_ws's answer and root ("" when not in a workspace).
std::pair<int32_t, std::string> in_ws(const std::string &pname, int mode) {
  int in = -1;
  char root[1100] = "";
  const int32_t rc = ws_is_in_ws(pname.c_str(), mode, &in, nullptr, sizeof root, root);
  return {rc, in == 1 ? std::string(root) : std::string()};
}

using Values = std::vector<std::pair<std::string, std::string>>;

TEST_F(WsRgy, RootsAreWrittenMatchedAndRemoved) {
  const auto r = child([&] {
    // Without the key nothing is in a workspace and every list is empty.
    CHILD_CHECK(in_ws("C:\\ws\\file", 1) == std::make_pair(0, std::string()));
    int count = -1;
    char **list = nullptr;
    CHILD_CHECK_EQ(ws_get_ws_list(&count, &list), 0);
    CHILD_CHECK(count == 0 && list == nullptr);
    ws_registered_list_t *reg = nullptr;
    CHILD_CHECK_EQ(ws_get_registered_list(&reg), 0);
    CHILD_CHECK(reg != nullptr && reg->count == 0);
    ws_free_registered_list(reg);
    CHILD_CHECK_EQ(ws_unregister("C:\\ws"), 0);
    // The name keeps the separator, the data loses it.
    CHILD_CHECK_EQ(ws_register("C:\\ws\\"), 0);
    CHILD_CHECK(values() == Values({{"C:\\ws\\", "C:\\ws"}}));
    struct Case {
      const char *pname;
      const char *root;  // "" when not in a workspace
    };
    const Case cases[] = {
        {"C:\\ws\\file", "C:\\ws\\"}, {"C:\\ws", "C:\\ws"},  {"C:\\ws/file", "C:\\ws"},
        {"C:\\ws2\\file", ""},        {"C:\\w", ""},         {"c:\\ws\\file", ""},
    };
    for (const Case &c : cases) CHILD_CHECK_EQ(in_ws(c.pname, 1).second, std::string(c.root));
    CHILD_CHECK_EQ(ws_unregister("C:\\ws"), 0);  // its data matches
    CHILD_CHECK(values().empty());
    // ngpath: the name is the root as given.
    CHILD_CHECK_EQ(ws_register_ngpath("C:\\other\\", 1), 0);
    CHILD_CHECK_EQ(ws_register2("C:\\web", 1), 0);  // a web view is not written
    CHILD_CHECK(values() == Values({{"C:\\other\\", "C:\\other"}}));
    CHILD_CHECK_EQ(ws_unregister("C:\\other\\"), 0);
    CHILD_CHECK(values().empty());
    // Too long to write.
    CHILD_CHECK_EQ(ws_register(("C:\\" + std::string(1030, 'x')).c_str()), 87);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(WsRgy, ModesAskTheDiskAsTheyShould) {
  const auto r = child([&] {
    CHILD_CHECK(mkdirs("C:\\gone\\a"));
    CHILD_CHECK_EQ(ws_register("C:\\gone"), 0);
    // Mode 1 trusts the registry; mode 2 wants the root's view.dat.
    CHILD_CHECK(in_ws("C:\\gone\\a", 1) == std::make_pair(0, std::string("C:\\gone")));
    CHILD_CHECK(in_ws("C:\\gone\\a", 2) == std::make_pair(0, std::string()));
    CHILD_CHECK_EQ(in_ws("C:\\gone\\a", 4).first, 87);
    CHILD_CHECK_EQ(in_ws("C:\\gone\\a", 0).first, 87);
    int is_root = -1;
    CHILD_CHECK_EQ(ws_is_ws_root("C:\\gone", &is_root), 0);
    CHILD_CHECK_EQ(is_root, 0);
    CHILD_CHECK_EQ(ws_is_ws_root(("C:\\" + std::string(1020, 'x')).c_str(), &is_root), 111);
    // An unregistered workspace on a local drive is found on the disk and registered.
    CHILD_CHECK(make_ws("C:\\found"));
    CHILD_CHECK(in_ws("C:\\found\\a\\b", 2) == std::make_pair(0, std::string("C:\\found")));
    CHILD_CHECK(values() ==
                Values({{"C:\\gone", "C:\\gone"}, {"C:\\found", "C:\\found"}}));
    CHILD_CHECK_EQ(ws_is_ws_root("C:\\found", &is_root), 0);
    CHILD_CHECK_EQ(is_root, 1);
    // A handle wanted: its view must be opened, and here it cannot be.
    ws_handle_t *w = nullptr;
    int in = 0;
    char root[1024] = "";
    CHILD_CHECK_EQ(ws_is_in_ws("C:\\found\\a", 1, &in, &w, sizeof root, root), 0);
    CHILD_CHECK(in == 0 && w == nullptr);
    // A root that does not fit the caller's buffer.
    CHILD_CHECK_EQ(ws_is_in_ws("C:\\found\\a", 1, &in, nullptr, 5, root), 111);
    // The switch off: nothing is in a workspace.
    ws_enable_workspaces(0);
    CHILD_CHECK(in_ws("C:\\found\\a", 1) == std::make_pair(0, std::string()));
    ws_enable_workspaces(1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Registration writes roots of up to 1023 characters; matching reads as much, so a long root
// is found again.
TEST_F(WsRgy, ALongRootIsMatched) {
  const auto r = child([&] {
    const std::string root = "C:\\" + std::string(1020, 'r');
    CHILD_CHECK_EQ(root.size(), 1023u);
    CHILD_CHECK_EQ(ws_register(root.c_str()), 0);
    CHILD_CHECK_EQ(values().size(), 1u);
    CHILD_CHECK_EQ(values()[0].first, root);
    CHILD_CHECK_EQ(in_ws(root + "\\f", 1).first, 0);
    CHILD_CHECK_EQ(in_ws(root + "\\f", 1).second, root);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A root on a mapped network drive is stored under its UNC name, and a pathname in either form
// is in it.
TEST_F(WsRgy, AMappedDrivesRootIsFoundByBothForms) {
  host().set_setting("netuse.N", "\\\\far\\pub");
  const auto r = child([&] {
    CHILD_CHECK_EQ(ws_register("N:\\ws"), 0);
    CHILD_CHECK_EQ(values().size(), 1u);
    CHILD_CHECK_EQ(values()[0].first, std::string("\\\\far\\pub\\ws"));
    CHILD_CHECK_EQ(values()[0].second, std::string("N:\\ws"));
    // The root comes back in the form asked.
    const std::pair<const char *, const char *> asked[] = {
        {"N:\\ws\\a\\f", "N:\\ws"},
        {"\\\\far\\pub\\ws\\a\\f", "\\\\far\\pub\\ws"},
        {"N:\\ws", "N:\\ws"}};
    for (const auto &[pname, root] : asked)
      CHILD_CHECK(in_ws(pname, 1) == std::make_pair(0, std::string(root)));
    CHILD_CHECK(in_ws("N:\\ws2\\f", 1).second.empty());
    CHILD_CHECK(in_ws("\\\\far\\pub\\other\\f", 1).second.empty());
    // Removed by either form.
    CHILD_CHECK_EQ(ws_unregister("N:\\ws"), 0);
    CHILD_CHECK(values().empty());
    CHILD_CHECK_EQ(ws_register("N:\\ws"), 0);
    CHILD_CHECK_EQ(ws_unregister("\\\\far\\pub\\ws"), 0);
    CHILD_CHECK(values().empty());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A view.dat planted by someone else does not make its directory a registered workspace.
TEST_F(WsRgy, APlantedViewDatIsNotRegistered) {
  const auto r = child([&] {
    CHILD_CHECK(make_ws("C:\\tmp"));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  host().write_file("security/token", "user S-1-5-21-11-22-33-4242\n");
  const auto other = child([&] {
    CHILD_CHECK(in_ws("C:\\tmp\\a\\f", 1) == std::make_pair(0, std::string()));
    CHILD_CHECK(values().empty());
    return 0;
  });
  EXPECT_EQ(other.status, 0) << other.err;
}

TEST_F(WsRgy, TheListsShowEveryValue) {
  const auto r = child([&] {
    CHILD_CHECK_EQ(ws_register("C:\\one"), 0);
    CHILD_CHECK_EQ(ws_register_ngpath("\\\\nohost.invalid\\share\\ws", 1), 0);
    int count = 0;
    char **list = nullptr;
    CHILD_CHECK_EQ(ws_get_ws_list(&count, &list), 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK(std::string(list[0]) == "C:\\one" &&
                std::string(list[1]) == "\\\\nohost.invalid\\share\\ws");
    ws_free_ws_list(count, list);
    // Neither view can be determined (no view.dat, a host that does not answer): no tag, the
    // null uuid, the name.
    ws_registered_list_t *reg = nullptr;
    CHILD_CHECK_EQ(ws_get_registered_list(&reg), 0);
    CHILD_CHECK_EQ(reg->count, 2);
    for (int i = 0; i < 2; ++i) {
      CHILD_CHECK(reg->tags[i] == nullptr);
      CHILD_CHECK(tbs_uuid_eq(&reg->view_uuids[i], &TBS_UUID_NULL));
    }
    CHILD_CHECK_EQ(std::string(reg->pnames[0]), std::string("C:\\one"));
    CHILD_CHECK_EQ(std::string(reg->pnames[1]), std::string("\\\\nohost.invalid\\share\\ws"));
    ws_free_registered_list(reg);
    char pname[64] = "";
    CHILD_CHECK_EQ(ws_get_view_by_uuid(&TBS_UUID_NULL, sizeof pname, pname, 0, nullptr), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
