// The records of outside servers in the host root.
#include "host_record_priv.h"

#include <string>

#include "host/host.h"
#include "host_io_priv.h"

namespace {

// The record stands for an outside server, but a test or a damaged record must not make the
// reader reserve unbounded memory.
constexpr size_t kHostRecordMaxFile = 1 << 20;

// The record's file name: the host name in lower case, every byte outside [a-z0-9._-] written
// %XX, so that no name reaches outside the record directory.
bool host_record_file_name(std::string_view host, std::string *out) {
  while (!host.empty() && (host.front() == '\\' || host.front() == '/')) host.remove_prefix(1);
  if (host.empty() || host.size() > 255 || host == "." || host == "..") return false;
  static const char hex[] = "0123456789ABCDEF";
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-') {
      out->push_back(static_cast<char>(u));
    } else {
      out->push_back('%');
      out->push_back(hex[u >> 4]);
      out->push_back(hex[u & 15]);
    }
  }
  return true;
}

}  // namespace

namespace nthost {

std::string_view record_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> record_split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = s.find(sep);
    out.push_back(record_trim(s.substr(0, at)));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

bool read_record(std::string_view dir, std::string_view host,
                 const std::function<void(std::string_view, std::string_view)> &fn) {
  std::string name;
  if (!host_record_file_name(host, &name)) return false;
  std::string text;
  if (!read_text(host_root() + "/" + std::string(dir) + "/" + name + ".conf", &text,
                 kHostRecordMaxFile))
    return false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = record_trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    fn(record_trim(line.substr(0, eq)), record_trim(line.substr(eq + 1)));
  }
  return true;
}

}  // namespace nthost
