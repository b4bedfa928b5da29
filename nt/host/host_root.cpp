// The host root and its settings file.
#include "host/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

// Creates every missing directory of an absolute Linux path.
void make_dirs(const std::string &host_path) {
  for (size_t pos = 1; pos <= host_path.size(); ++pos) {
    if (pos == host_path.size() || host_path[pos] == '/') {
      std::string prefix = host_path.substr(0, pos);
      if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
    }
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string host_root() {
  std::string root;
  if (const char *env = std::getenv("QUILLON_HOST_ROOT"); env && *env) {
    root = env;
  } else {
    const char *home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.local/state/quillon/host";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat st;
  if (stat(root.c_str(), &st) != 0) make_dirs(root);
  return root;
}

std::string host_setting(std::string_view key, std::string_view dflt) {
  std::ifstream in(host_root() + "/host.conf");
  std::string line;
  std::string found(dflt);
  // The last line naming the key wins, so a test can override an earlier setting by appending.
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(l.substr(0, eq)) == key) found = std::string(trim(l.substr(eq + 1)));
  }
  return found;
}

std::vector<std::pair<std::string, std::string>> host_settings(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  std::ifstream in(host_root() + "/host.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(l.substr(0, eq));
    if (key.substr(0, prefix.size()) != prefix) continue;
    std::string value(trim(l.substr(eq + 1)));
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const auto &kv) { return kv.first == key; });
    if (it != found.end()) it->second = std::move(value);
    else found.emplace_back(std::string(key), std::move(value));
  }
  return found;
}
