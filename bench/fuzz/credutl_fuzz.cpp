// libFuzzer target of the credential SID parser, which reads the SID texts that users type and
// that records carry.  Any input must be parsed or refused without an access outside it; a SID
// that parses must keep the record's shape (length 2 to 34, zeros behind it), and its raw text
// must fit the text buffer and parse back to the same record.  Its plain text is made too,
// except for a UNIX SID of an unknown kind, which formatting refuses by assertion.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ks/credutl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The parser takes a C string: the input up to its first NUL.
  std::string text(reinterpret_cast<const char *>(data), size);
  credutl_sid_t sid;
  memset(&sid, 0, sizeof sid);
  if (credutl_str_to_sid(text.c_str(), &sid) != 0) return 0;
  if (sid.length < 2 || sid.length > CREDUTL_SID_SIZE) abort();
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&sid);
  for (size_t i = sid.length; i < sizeof sid; i++)
    if (bytes[i] != 0) abort();

  char printed[CREDUTL_SID_STR_SIZE + 1];
  printed[CREDUTL_SID_STR_SIZE] = 'X';
  credutl_sid_to_str_raw(&sid, printed);
  if (printed[CREDUTL_SID_STR_SIZE] != 'X') abort();
  credutl_sid_t again;
  memset(&again, 0x55, sizeof again);
  if (credutl_str_to_sid(printed, &again) != 0 || memcmp(&sid, &again, sizeof sid) != 0) abort();
  if (!credutl_sid_eq(&sid, &again)) abort();
  (void)credutl_sid_hash_fn(&sid);
  (void)credutl_sid_keycmp_fn(&sid, &again);

  const bool unknown_kind = sid.type == CREDUTL_SID_TYPE_UNIX && sid.length == 7 &&
                            sid.id[4] != CREDUTL_SID_UNIX_UID && sid.id[4] != CREDUTL_SID_UNIX_GID;
  if (!unknown_kind) {
    credutl_sid_to_str(&sid, printed);
    if (printed[CREDUTL_SID_STR_SIZE] != 'X' || strlen(printed) >= CREDUTL_SID_STR_SIZE) abort();
  }
  return 0;
}
