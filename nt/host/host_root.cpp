// The host root and its settings file.
#include "host/host.h"
#include "host_io_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using nthost::read_text;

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

// The settings file whole; empty when there is none.  Read without a stream: a stream takes a
// failed allocation for the end of the file, and a setting would then quietly read as its
// default, or a table built from the settings would be cached without its last lines.
std::string settings_text() {
  std::string text;
  read_text(host_root() + "/host.conf", &text);
  return text;
}

// Calls fn(key, value) for each "key = value" line of the settings, in order.
template <class Fn>
void each_setting(Fn &&fn) {
  std::string text = settings_text();
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view l = trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (l.empty() || l.front() == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    fn(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
  }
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
  std::string found(dflt);
  // The last line naming the key wins, so a test can override an earlier setting by appending.
  each_setting([&](std::string_view k, std::string_view value) {
    if (k == key) found.assign(value);
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> host_settings(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  each_setting([&](std::string_view key, std::string_view value) {
    if (key.substr(0, prefix.size()) != prefix) return;
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const auto &kv) { return kv.first == key; });
    if (it != found.end()) it->second.assign(value);
    else found.emplace_back(std::string(key), std::string(value));
  });
  return found;
}
