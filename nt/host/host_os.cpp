// OS facts: the reported Windows version and this machine's names.
#include "host/host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "host_io_priv.h"

namespace {

// The version reported unless host.conf says otherwise: NT 6.1, service pack 1.
constexpr host_os_version_t kDefaultVersion = {6, 1, 7601, 2};
// GetComputerName gives the NetBIOS name, which has at most this many characters.
constexpr size_t kComputerNameMax = 15;

// Reads one decimal field of "major.minor[.build]"; false when there is none or it is too big.
bool host_os_take_number(std::string_view &text, uint32_t *out) {
  size_t n = 0;
  uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + uint64_t(text[n] - '0');
    if (value > UINT32_MAX) return false;
    ++n;
  }
  if (n == 0) return false;
  *out = uint32_t(value);
  text.remove_prefix(n);
  return true;
}

bool parse_version(std::string_view text, host_os_version_t *out) {
  host_os_version_t v = {0, 0, 0, 2};
  if (!host_os_take_number(text, &v.major)) return false;
  if (text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  if (!host_os_take_number(text, &v.minor)) return false;
  if (!text.empty()) {
    if (text.front() != '.') return false;
    text.remove_prefix(1);
    if (!host_os_take_number(text, &v.build) || !text.empty()) return false;
  }
  *out = v;
  return true;
}

std::string host_os_upper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool host_os_same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The Linux host name, asked of the system (a uname) at most once a second: the computer name
// and every question whether a name is this machine's read it.
std::string linux_host_name() {
  struct Kept {
    std::mutex mutex;
    std::string name;
    int64_t asked = 0;
    bool known = false;
  };
  static Kept *kept = new Kept;  // lives for the process: names are asked at exit too
  const int64_t now = nthost::settings_clock();
  std::lock_guard<std::mutex> lock(kept->mutex);
  if (!kept->known || now - kept->asked >= 1000000000 || now < kept->asked) {
    char buf[HOST_NAME_MAX + 1] = {};
    std::string name;
    if (gethostname(buf, sizeof buf - 1) == 0) name = buf;
    kept->name.swap(name);
    kept->asked = now;
    kept->known = true;
  }
  return kept->name;
}

bool is_loopback_address(const std::string &text) {
  unsigned char addr[16];
  if (inet_pton(AF_INET, text.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), addr) == 1) {
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
      if (addr[i] != loopback6[i]) return false;
    return true;
  }
  return false;
}

}  // namespace

bool host_get_version(host_os_version_t *out) {
  return host_no_throw(false, [&] {
    std::string text = host_setting("os.version");
    if (text.empty()) {
      *out = kDefaultVersion;
      return true;
    }
    // A setting that cannot be read is a failed version query, as a damaged system would give.
    if (!parse_version(text, out)) {
      host_set_last_error(NT_ERROR_INVALID_DATA);
      return false;
    }
    return true;
  });
}

std::string host_computer_name() {
  std::string name = host_setting("computer.name");
  if (name.empty()) {
    name = linux_host_name();
    name = name.substr(0, name.find('.'));
    if (name.empty()) name = "LOCALHOST";
  }
  name = host_os_upper(name);
  if (name.size() > kComputerNameMax) name.resize(kComputerNameMax);
  return name;
}

bool host_is_local_machine(std::string_view name) {
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  // An empty machine name means this machine, as with the registry's remote connect.
  if (name.empty() || name == ".") return true;
  if (host_os_same_text(name, "localhost") || host_os_same_text(name, host_computer_name()))
    return true;
  std::string host = linux_host_name();
  if (!host.empty()) {
    if (host_os_same_text(name, host)) return true;
    if (host_os_same_text(name, std::string_view(host).substr(0, host.find('.')))) return true;
  }
  return is_loopback_address(std::string(name));
}
