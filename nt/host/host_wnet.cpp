// Network providers: the provider table of host.conf.
#include "host/host_wnet.h"

#include <strings.h>

#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kPrefix = "netprovider.";

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

uint32_t host_wnet_get_network_type(std::string_view provider, uint32_t *type) {
  return host_no_throw_status([&]() -> uint32_t {
    uint32_t e = HOST_ERROR_BAD_PROVIDER;
    uint32_t found = 0;
    for (const auto &[key, value] : host_settings(kPrefix)) {
      if (!same_name(std::string_view(key).substr(kPrefix.size()), provider)) continue;
      char *end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      // The last line naming the provider wins, as with every setting.
      if (value.empty() || *end != '\0' || v > 0xFFFF) {
        e = HOST_ERROR_BAD_PROVIDER;
        continue;
      }
      found = uint32_t(v);
      e = 0;
    }
    if (e == 0) *type = found;
    return e;
  });
}
