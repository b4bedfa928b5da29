// The system event log: one append-only record file per source in the host root.
//
//   <root>/eventlog/<source>.log   one line per event:
//   <time> <pid> <type> <category> <event id> <SID text or -> <data in hex or -> <count>
//   followed by a tab and each text, with backslash, tab, CR and LF written as \\ \t \r \n.
#include "host/host_eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include "host/host_sec.h"
#include "host_io_priv.h"

struct host_event_source_s {
  std::string source;
};

namespace {

std::mutex g_mutex;
std::set<host_event_source_t> g_sources;  // the handles that are open

bool is_open(host_event_source_t h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return h && g_sources.count(h) != 0;
}

// The Win32 code that host.conf injects for `key`, or 0.
uint32_t host_eventlog_injected(const char *key) {
  std::string text = host_setting(key);
  if (text.empty()) return 0;
  char *end = nullptr;
  unsigned long code = std::strtoul(text.c_str(), &end, 0);
  return end && *end == '\0' ? uint32_t(code) : 0;
}

// The record file's name: letters, digits, "_" and "-" as they are, every other byte as %XX,
// so that no source names a path outside the directory.
std::string file_name(std::string_view source) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : source) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      name += char(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  return name + ".log";
}

std::string log_dir() { return host_root() + "/eventlog"; }

void escape_into(std::string_view text, std::string *out) {
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: *out += c;
    }
  }
}

bool unescape(std::string_view text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One record line's fields before the texts; *count is the number of texts that follow.
bool parse_head(const std::string &head, host_event_record *r, size_t *count) {
  char sid[256] = {}, data[65536 / 2] = {};
  long long time = 0;
  unsigned pid = 0, type = 0, category = 0, id = 0;
  unsigned long n = 0;
  char tail = 0;
  if (head.size() >= sizeof data ||
      std::sscanf(head.c_str(), "%lld %u %u %u %u %255s %32767s %lu%c", &time, &pid, &type,
                  &category, &id, sid, data, &n, &tail) != 8)
    return false;
  if (type > 0xFFFF || category > 0xFFFF) return false;
  r->time = time;
  r->pid = pid;
  r->type = uint16_t(type);
  r->category = uint16_t(category);
  r->event_id = id;
  r->user_sid = std::string_view(sid) == "-" ? std::string() : std::string(sid);
  r->data.clear();
  std::string_view hex(data);
  if (hex != "-") {
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      r->data += char(hi << 4 | lo);
    }
  }
  *count = n;
  return true;
}

bool parse_line(std::string_view line, host_event_record *r) {
  size_t tab = line.find('\t');
  size_t count = 0;
  if (!parse_head(std::string(line.substr(0, tab)), r, &count)) return false;
  r->strings.clear();
  std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the tab before each text
    size_t next = rest.find('\t');
    std::string text;
    if (!unescape(rest.substr(0, next), &text)) return false;
    r->strings.push_back(std::move(text));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  return r->strings.size() == count;
}

// Appends one line in one write: with O_APPEND the kernel places it whole at the end of the
// file, whoever else is appending.  0 or a Win32 code.
uint32_t host_eventlog_append(const std::string &source, const std::string &line) {
  std::string dir = log_dir();
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return host_errno_to_win32(errno);
  std::string path = dir + "/" + file_name(source);
  nthost::FdCloser out{open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
  if (out.fd < 0) return host_errno_to_win32(errno);
  for (;;) {
    ssize_t n = write(out.fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return host_errno_to_win32(errno);
    // A short write (a full disk) leaves a line cut short, which the reader leaves out.
    return size_t(n) == line.size() ? 0 : uint32_t(NT_ERROR_HANDLE_DISK_FULL);
  }
}

}  // namespace

host_event_source_t host_register_event_source(const char *server, const char *source) {
  return host_no_throw<host_event_source_t>(nullptr, [&]() -> host_event_source_t {
    if (!source || !*source) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (server && *server && !host_is_local_machine(server)) {
      host_set_last_error(NT_RPC_S_SERVER_UNAVAILABLE);
      return nullptr;
    }
    if (uint32_t e = host_eventlog_injected("eventlog.fail.open")) {
      host_set_last_error(e);
      return nullptr;
    }
    auto h = std::make_unique<host_event_source_s>(host_event_source_s{source});
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sources.insert(h.get());
    return h.release();
  });
}

bool host_deregister_event_source(host_event_source_t source) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sources.find(source);
    if (it == g_sources.end()) {
      host_set_last_error(NT_ERROR_INVALID_HANDLE);
      return false;
    }
    g_sources.erase(it);
  }
  delete source;
  return true;
}

bool host_report_event(host_event_source_t source, uint16_t type, uint16_t category,
                       uint32_t event_id, const nt_sid_t *user_sid, uint16_t num_strings,
                       uint32_t data_size, const char *const *strings, const void *data) {
  if (!is_open(source)) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  if ((num_strings && !strings) || (data_size && !data) ||
      (user_sid && !host_sid_is_valid(user_sid))) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return false;
  }
  for (uint16_t i = 0; i < num_strings; ++i) {
    if (!strings[i]) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  return host_no_throw(false, [&] {
    if (uint32_t e = host_eventlog_injected("eventlog.fail.report")) {
      host_set_last_error(e);
      return false;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string line = std::to_string(int64_t(std::time(nullptr))) + " " +
                       std::to_string(getpid()) + " " + std::to_string(type) + " " +
                       std::to_string(category) + " " + std::to_string(event_id) + " " +
                       (user_sid ? host_sid_to_text(user_sid) : std::string("-")) + " ";
    if (data_size == 0) line += "-";
    for (uint32_t i = 0; i < data_size; ++i) {
      unsigned char b = static_cast<const unsigned char *>(data)[i];
      line += kHex[b >> 4];
      line += kHex[b & 0xF];
    }
    line += " " + std::to_string(num_strings);
    for (uint16_t i = 0; i < num_strings; ++i) {
      line += '\t';
      escape_into(strings[i], &line);
    }
    line += '\n';
    if (uint32_t e = host_eventlog_append(source->source, line)) {
      host_set_last_error(e);
      return false;
    }
    return true;
  });
}

std::vector<host_event_record> host_read_event_log(std::string_view source) {
  std::vector<host_event_record> out;
  std::string text;
  if (!nthost::read_text(log_dir() + "/" + file_name(source), &text)) return out;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // A line without its line feed was cut short by a failed write.
    if (nl == std::string_view::npos) break;
    host_event_record r;
    if (parse_line(rest.substr(0, nl), &r)) {
      r.source = std::string(source);
      out.push_back(std::move(r));
    }
    rest.remove_prefix(nl + 1);
  }
  return out;
}
