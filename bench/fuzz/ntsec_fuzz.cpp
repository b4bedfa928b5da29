// libFuzzer target of winport's SID text parser, which reads SID texts from the environment,
// the registry and credential records.  Any input must be parsed or refused without an access
// outside it; a SID that parses must be valid within the parser's limits and print back to a
// text that parses to the same SID.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "host/host_sec.h"
#include "nt/ntsec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The parser takes a C string: the input up to its first NUL.
  std::string text(reinterpret_cast<const char *>(data), size);
  nt_sid_t *sid = nullptr;
  if (nt_str_to_sid(text.c_str(), &sid) != 0) {
    if (sid) abort();
    return 0;
  }
  if (!sid || !host_sid_is_valid(sid) || sid->sub_authority_count > 8 ||
      host_sid_authority(sid) > 255)
    abort();
  char printed[184];
  nt_sid_t *again = nullptr;
  if (!nt_sid_to_str(sid, printed, sizeof printed) || nt_str_to_sid(printed, &again) != 0 ||
      !host_sid_equal(sid, again))
    abort();
  free(again);
  free(sid);
  return 0;
}
