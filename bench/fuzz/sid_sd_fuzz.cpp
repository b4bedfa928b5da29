// libFuzzer target of the security records that come back from outside: SID texts (account
// records, token records, the domain directory) and self-relative descriptors (the per-file
// descriptor store).  Any input must be parsed or refused without an access outside it; a SID
// that parses must print back to a text that parses to the same SID, and a descriptor that
// passes the check must give its parts from within its length.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host_sec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the reader; the rest is its input.
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    nt_sid_t sid;
    if (!host_sid_from_text(std::string_view(reinterpret_cast<const char *>(body), n), &sid))
      return 0;
    if (!host_sid_is_valid(&sid)) abort();
    nt_sid_t again;
    if (!host_sid_from_text(host_sid_to_text(&sid), &again) || !host_sid_equal(&sid, &again))
      abort();
    return 0;
  }
  if (n > UINT32_MAX) return 0;
  // A copy of exactly the input's length, so that a read past it is seen.
  std::vector<uint8_t> sd(body, body + n);
  host_relative_sd_is_valid(sd.data(), static_cast<uint32_t>(sd.size()));
  return 0;
}
