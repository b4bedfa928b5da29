// Test support of the workspace layer without a view server: a child with the product at C:\P
// (where internal errors are logged), the clock moved by host.conf's clock.offset, and helpers
// that make directories, files and workspaces through the host layer.
#ifndef QL_TESTS_VIEW_WS_WS_HOST_H
#define QL_TESTS_VIEW_WS_WS_HOST_H

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "child_check.h"
#include "host/host.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "view/ws/ws.h"

namespace wstest {

constexpr char kOid[] = "0123456789abcdef0123456789abcdef";
constexpr char kUuid[] = "fedcba9876543210fedcba9876543210";

inline bool mkdirs(const std::string &win);

class WsRoot : public qltest::HostTest {
 protected:
  // Runs body in a child with the product at C:\P (where internal errors are logged).
  qltest::ChildResult child(const std::function<int()> &body, const std::string &input = {}) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      CHILD_CHECK(mkdirs("C:\\P\\var"));
      return body();
    }, input);
  }
  // What the internal errors of the case logged.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }
  // The clock moved to `seconds` past the real one.
  void clock_at(long seconds) {
    (root_ != nullptr ? *root_ : host()).set_setting("clock.offset", std::to_string(seconds));
    host_reload_settings();
  }
  // A host root of one case's own (the settings of one case do not reach the next).
  const qltest::HostRoot *root_ = nullptr;
};

inline bool mkdirs(const std::string &win) {
  for (size_t at = 3; at <= win.size(); ++at) {
    if (at != win.size() && win[at] != '\\') continue;
    const std::string part = win.substr(0, at);
    if (unix_nt_access(part.c_str(), 0) != 0 && unix_nt_mkdir(part.c_str()) != 0) return false;
  }
  return true;
}

inline bool put_file(const std::string &win, const std::string &text) {
  FILE *f = unix_nt_fopen(win.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return unix_nt_fclose(f) == 0 && ok;
}

// The bytes of the file `win`, or `missing` when it cannot be opened.
inline std::string get_file(const std::string &win, const char *missing = "<missing>") {
  FILE *f = unix_nt_fopen(win.c_str(), "r");
  if (f == nullptr) return missing;
  std::string all;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  unix_nt_fclose(f);
  return all;
}

inline std::string good_dat() { return std::string("ws_oid:") + kOid + " view_uuid:" + kUuid; }

// A workspace at `root` with a good view.dat and the directories a\b\c below it.
inline bool make_ws(const std::string &root) {
  return mkdirs(root + "\\a\\b\\c") && put_file(root + "\\view.dat", good_dat());
}

// The root found for pname ("" for none) and whether it came from the cache.
inline std::pair<std::string, int> find(const std::string &pname) {
  char root[1024] = "";
  int from_cache = -1;
  if (!ws_find_ws_root(pname.c_str(), root, sizeof root, &from_cache)) return {"", from_cache};
  return {root, from_cache};
}

// Moves view.dat's modification time by `delta` seconds.
inline bool touch(const std::string &win, long delta) {
  struct stat st{};
  if (unix_nt_stati64(win.c_str(), &st) != 0) return false;
  struct utimbuf t{st.st_atime, st.st_mtime + delta};
  return unix_nt_utime(win.c_str(), &t) == 0;
}

}  // namespace wstest

#endif
