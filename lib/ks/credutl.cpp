// Credential SIDs and credentials: the 34-byte portable identity, its conversions to Windows
// SIDs and UNIX ids, its texts and parser, its hash-table keys, the numeric and SID credential
// records and the editing of their group lists.  The conversions that go through account
// entries are in credutl_acct.cpp.
#include "ks/credutl.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "credutl_priv.h"
#include "host/host_sec.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "msg_table.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"

// Holds the portable identity record and the credential records built from it. A record is a
// length byte that counts the two header bytes, a type byte and up to 32 identifier bytes. Windows
// SIDs and UNIX ids are packed into those bytes, with their integers big-endian, and every later
// step (equality, hashing, text, membership tests) works on the packed form. Lengths and group
// counts read from a record are clamped before they bound a loop or a copy. The fillers of
// credential records drop the primary group from the group list, and so the membership tests look
// at the primary group separately.
const credutl_sid_t CREDUTL_SID_NOBODY = {2, CREDUTL_SID_TYPE_NOBODY, {}};
const credutl_sid_t CREDUTL_SID_DONTCARE = {2, CREDUTL_SID_TYPE_DONTCARE, {}};

namespace {

KS_MSG_TABLE(kCredutlTable, CREDUTL_MSGS, "ks_lib", "credutl", 18);

// The assertion texts name these.
#define CREDUTL_IS_VALID_SID(sid) host_sid_is_valid(sid)

// Identifier bytes that a record's length claims, bounded by what the record holds, so that a
// damaged length byte never leads outside the 34 bytes.
int id_bytes(const credutl_sid_t *sid) {
  // Length 7 gives 5 identifier bytes, length 0 or 1 gives 0, and length 255 gives 32.
  return std::clamp(int(sid->length) - 2, 0, CREDUTL_SID_MAX_ID_BYTES);
}

// The compared prefix of a record: its length, bounded the same way.
size_t prefix(const credutl_sid_t *sid) { return size_t(id_bytes(sid) + 2); }

// Bounds a count taken from a caller's record before it is used as a loop limit: a negative count
// reads as an empty list, and one above the array size as a full list.
int groups_held(int count) { return std::clamp(count, 0, CREDUTL_MAX_GROUPS); }

// A fixed byte order makes equal values give equal bytes on any host, which the memcmp comparisons
// and the hexadecimal text rely on. 0x01020304 is stored as 01 02 03 04.
void put_be32(uint8_t *p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

uint32_t get_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The kind byte after the id keeps users and groups apart: uid 1000 becomes 00 00 03 e8 and the
// user kind, and gid 1000 differs from it only in that last byte.
void unix_to_sid(int32_t id, int kind, credutl_sid_t *sid) {
  memset(sid, 0, sizeof *sid);
  // Two header bytes, four id bytes and the kind byte. unix_id and the text conversion accept no
  // other length.
  sid->length = 7;
  sid->type = CREDUTL_SID_TYPE_UNIX;
  put_be32(sid->id, uint32_t(id));
  sid->id[4] = uint8_t(kind);
}

int32_t unix_id(const credutl_sid_t *sid_p, int kind) {
  PFM_ASSERT(sid_p->type == CREDUTL_SID_TYPE_UNIX);
  // A group record asked for as a user, or the reverse, answers "nobody" instead of passing its
  // number across. Negative ids survive the round trip: -2 is stored as ff ff ff fe and read back
  // as -2.
  if (sid_p->length != 7 || sid_p->id[4] != kind) return CREDUTL_ID_NOBODY;
  return int32_t(get_be32(sid_p->id));
}

// An NT record whose bytes form a SID: the length agrees with the sub-authority count.  Texts
// typed in the raw form can give records that do not; those are shown in the raw form rather
// than taken apart.
bool holds_nt_sid(const credutl_sid_t *sid) {
  if (sid->type != CREDUTL_SID_TYPE_NT || sid->length < 2 + 8) return false;
  if (sid->id[0] != NT_SID_REVISION) return false;
  int count = sid->id[1];
  // Six sub-authorities are the most that fit, since 8 + 4 * 6 fills the 32 identifier bytes. A
  // SID with five needs a length of 2 + 8 + 20 = 30.
  return count <= 6 && int(sid->length) == 2 + 8 + 4 * count;
}

// A decimal number as the run-time library's atoi reads it: blanks, an optional sign, the
// leading digits; 0 when there are none.
long long read_decimal(const char *text) { return strtoll(text, nullptr, 10); }

// The -1 for a non-digit, the terminating NUL included, is what ends the parsing loop of
// credutl_str_to_sid.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends message `index` to the text of length *len in buffer (size bytes); false when it
// would not fit, with the buffer unchanged.
bool append_msg(char *buffer, size_t size, size_t *len, int index, ...) {
  char piece[CREDUTL_CREDENTIALS_STR_SIZE];
  va_list args;
  va_start(args, index);
  int n = imsg_vsprintf(piece, &kCredutlTable, index, args);
  va_end(args);
  // The comparison is >= because the terminator needs a byte too: with size 100 and 90 characters
  // present, a piece of 9 fits and a piece of 10 is refused.
  if (n < 0 || *len + size_t(n) >= size) return false;
  memcpy(buffer + *len, piece, size_t(n) + 1);
  *len += size_t(n);
  return true;
}

}  // namespace

bool credutl_nt_family() { return (nt_osinfo() & NT_OS_ANY_NT) != 0; }

const imsg_msg_table_t *_credutl_ks_msg_table_adr(void) { return &kCredutlTable; }

// --- SID conversions ---

void credutl_nt_sid_to_sid(const nt_sid_t *windows_sid, credutl_sid_t *sid) {
  const nt_sid_t *sidp = windows_sid;
  PFM_ASSERT(CREDUTL_IS_VALID_SID(sidp));
  // Clearing the whole record leaves zeros behind the identifier bytes that are in use.
  memset(sid, 0, sizeof *sid);
  const int sidlen = int(host_sid_length(sidp));
  // A SID of six sub-authorities takes 32 bytes and fits; one of seven takes 36 and the result is
  // NOBODY. There is no status to return, so a caller that cares has to look at the type of the
  // result.
  if (sidlen > CREDUTL_SID_MAX_ID_BYTES) {
    if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace("credutl", 2)) {
      char text[CREDUTL_SID_STR_SIZE];
      if (!nt_sid_to_str(sidp, text, int(sizeof text))) text[0] = '\0';
      imsg_print(IMSG_KIND_TRACE, "Sid %s won't fit\n", -1, text);
    }
    *sid = CREDUTL_SID_NOBODY;
    return;
  }
  sid->length = uint8_t(sidlen + 2);
  sid->type = CREDUTL_SID_TYPE_NT;
  int i = 0;
  sid->id[i++] = sidp->revision;
  sid->id[i++] = sidp->sub_authority_count;
  // The authority is already a byte array and is copied as it stands, while the sub-authorities
  // are host integers and go through put_be32. S-1-5-32-544 becomes 01 02, 00 00 00 00 00 05, 00
  // 00 00 20, 00 00 02 20, with a record length of 18.
  for (uint8_t byte : sidp->identifier_authority) sid->id[i++] = byte;
  for (int k = 0; k < sidp->sub_authority_count; k++, i += 4)
    put_be32(sid->id + i, sidp->sub_authority[k]);
  PFM_ASSERT(i == sidlen);
}

void credutl_sid_to_nt_sid(const credutl_sid_t *sid, int size, nt_sid_t *buffer) {
  const credutl_sid_t *cred_sidp = sid;
  const int sid_size = size;
  // A negative size would turn into a huge one when converted to size_t, so it is taken as 0.
  memset(buffer, 0, size_t(std::max(size, 0)));
  // Both special types become the same SID, so converting the result back cannot tell which of
  // them it was.
  if (cred_sidp->type == CREDUTL_SID_TYPE_NOBODY || cred_sidp->type == CREDUTL_SID_TYPE_DONTCARE) {
    const nt_sid_t *null_sid = nt_get_enum_sid(26);
    PFM_ASSERT(null_sid != NULL);
    const int sidlen = int(host_sid_length(null_sid));
    PFM_ASSERT(sidlen <= sid_size);
    memcpy(buffer, null_sid, size_t(sidlen));
    return;
  }
  // A UNIX record has no Windows form here; callers must check the type first, as
  // credutl_sid_to_str does.
  PFM_ASSERT(cred_sidp->type == CREDUTL_SID_TYPE_NT);
  // The sub-authorities are read from a zero-padded copy: a count the length does not cover
  // reads zeros, never the bytes behind the record.
  uint8_t bytes[8 + 4 * 8] = {};
  memcpy(bytes, cred_sidp->id, size_t(id_bytes(cred_sidp)));
  const uint8_t revision = bytes[0];
  const int count = bytes[1];
  // The platform builds SIDs of at most eight sub-authorities.
  PFM_ASSERT(count <= 8);
  // Assembled in a full-sized local, so the caller's buffer needs room only for the real length of
  // the SID and not for the largest one.
  nt_sid_t built{};
  built.revision = NT_SID_REVISION;
  built.sub_authority_count = uint8_t(count);
  memcpy(built.identifier_authority, bytes + 2, 6);
  for (int k = 0; k < count; k++) built.sub_authority[k] = get_be32(bytes + 8 + 4 * k);
  const int sidlen = int(host_sid_length(&built));
  PFM_ASSERT(sidlen <= sid_size);
  memcpy(buffer, &built, size_t(sidlen));
  // The SID was built with the constant revision, so this is where a record that carries a
  // different revision byte is noticed.
  PFM_ASSERT(buffer->revision == revision);
  PFM_ASSERT(CREDUTL_IS_VALID_SID(buffer));
  PFM_ASSERT(host_sid_length(buffer) == uint32_t(8 + 4 * count));
}

void credutl_unix_uid_to_sid(credutl_uid_t id, credutl_sid_t *sid) {
  unix_to_sid(id, CREDUTL_SID_UNIX_UID, sid);
}

void credutl_unix_gid_to_sid(credutl_gid_t id, credutl_sid_t *sid) {
  unix_to_sid(id, CREDUTL_SID_UNIX_GID, sid);
}

credutl_uid_t credutl_sid_to_unix_uid(const credutl_sid_t *sid) {
  return unix_id(sid, CREDUTL_SID_UNIX_UID);
}

credutl_gid_t credutl_sid_to_unix_gid(const credutl_sid_t *sid) {
  return unix_id(sid, CREDUTL_SID_UNIX_GID);
}

// --- Comparison and keys ---

int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b) {
  if (a == b) return 1;
  // Equal lengths make the prefix of one record valid for both. The prefix is at least two bytes,
  // so the type always takes part, while bytes behind the claimed length are ignored.
  return a->length == b->length && memcmp(a, b, prefix(a)) == 0;
}

uint32_t credutl_sid_hash_fn(const void *key) {
  const credutl_sid_t *sid = static_cast<const credutl_sid_t *>(key);
  // The type byte is read as signed, so values from 128 up turn negative and share hash 0 with the
  // other unknown types.
  const int type = int(int8_t(sid->type));
  if (type < 0 || type > CREDUTL_SID_TYPE_NT) return 0;
  // Types numbered below UNIX hash to their number alone; length and identifier bytes play no
  // part.
  if (type < CREDUTL_SID_TYPE_UNIX) return uint32_t(type);
  uint32_t h = uint32_t(type);
  // Identifier bytes are sign-extended and the sum wraps at 32 bits. With h at 3, a byte 05 gives
  // 3 + (5 ^ 384) = 392. Only bytes within the claimed length count, so records that the key
  // comparison finds equal hash alike.
  for (int i = 0; i < id_bytes(sid); i++) h += uint32_t(int32_t(int8_t(sid->id[i]))) ^ (h << 7);
  return h;
}

// Returns 1 for a match and 0 for a difference, unlike strcmp. The two special types match on type
// alone, whatever their length says.
int credutl_sid_keycmp_fn(const void *key, const void *stored) {
  const credutl_sid_t *a = static_cast<const credutl_sid_t *>(key);
  const credutl_sid_t *b = static_cast<const credutl_sid_t *>(stored);
  if (a->type != b->type) return 0;
  switch (a->type) {
    case CREDUTL_SID_TYPE_NOBODY:
    case CREDUTL_SID_TYPE_DONTCARE:
      return 1;
    case CREDUTL_SID_TYPE_UNIX:
    case CREDUTL_SID_TYPE_NT:
      return a->length == b->length && memcmp(a, b, prefix(a)) == 0;
    // A record of unknown type matches nothing, not even itself, although credutl_sid_eq would
    // call it equal.
    default:
      return 0;
  }
}

// --- Text ---

char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buffer) {
  // The type is written in decimal and each identifier byte as two hex digits, so the bytes 01 05
  // end the text with ".0105". The text covers just the bytes that the length claims.
  int n = snprintf(buffer, CREDUTL_SID_STR_SIZE, "SID:%d.", int(sid->type));
  for (int i = 0; i < id_bytes(sid); i++)
    n += snprintf(buffer + n, size_t(CREDUTL_SID_STR_SIZE - n), "%02x", sid->id[i]);
  return buffer;
}

// The buffer must hold CREDUTL_SID_STR_SIZE bytes. A record that does not fit the readable form of
// its type falls through to the raw form, which can show any record.
char *credutl_sid_to_str(const credutl_sid_t *sid, char *buffer) {
  switch (sid->type) {
    case CREDUTL_SID_TYPE_NOBODY:
      strcpy(buffer, "NOBODY");
      return buffer;
    case CREDUTL_SID_TYPE_DONTCARE:
      strcpy(buffer, "DONTCARE");
      return buffer;
    case CREDUTL_SID_TYPE_UNIX:
      if (sid->length == 7) {
        const int type = sid->id[4];
        PFM_ASSERT(type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID);
        snprintf(buffer, CREDUTL_SID_STR_SIZE, "%s%s-%d", "UNIX:",
                 type == CREDUTL_SID_UNIX_UID ? "UID" : "GID", int(get_be32(sid->id)));
        return buffer;
      }
      break;
    case CREDUTL_SID_TYPE_NT:
      // Off the NT family the raw form is used, matching the parser, which accepts "NT:" texts
      // only on that family.
      if (holds_nt_sid(sid) && credutl_nt_family()) {
        nt_sid_t windows_sid[1];
        credutl_sid_to_nt_sid(sid, int(sizeof windows_sid), windows_sid);
        // The SID text goes in behind a gap of three bytes and the prefix is added only on
        // success; after a failure the raw form overwrites the buffer from its start.
        if (nt_sid_to_str(windows_sid, buffer + 3, CREDUTL_SID_STR_SIZE - 3)) {
          memcpy(buffer, "NT:", 3);
          return buffer;
        }
      }
      break;
    default:
      break;
  }
  return credutl_sid_to_str_raw(sid, buffer);
}

// Returns 0 when the text was understood and 1 when not. NOBODY and DONTCARE must match whole, the
// other forms by their prefix.
int credutl_str_to_sid(const char *text, credutl_sid_t *sid) {
  if (strcmp(text, "NOBODY") == 0) {
    *sid = CREDUTL_SID_NOBODY;
    return 0;
  }
  if (strcmp(text, "DONTCARE") == 0) {
    *sid = CREDUTL_SID_DONTCARE;
    return 0;
  }
  if (strncmp(text, "UNIX:", 5) == 0) {
    const char *kind = text + 5;
    if (strncmp(kind, "UID-", 4) == 0)
      credutl_unix_uid_to_sid(credutl_uid_t(read_decimal(kind + 4)), sid);
    else if (strncmp(kind, "GID-", 4) == 0)
      credutl_unix_gid_to_sid(credutl_gid_t(read_decimal(kind + 4)), sid);
    else
      return 1;
    return 0;
  }
  if (strncmp(text, "NT:", 3) == 0 && credutl_nt_family()) {
    nt_sid_t *windows_sid = nullptr;
    if (nt_str_to_sid(text + 3, &windows_sid) != 0) return 1;
    credutl_nt_sid_to_sid(windows_sid, sid);
    // The parsed SID is a heap block that belongs to this function, and its content has been
    // copied into the record by now.
    free(windows_sid);
    return 0;
  }
  if (strncmp(text, "SID:", 4) == 0) {
    const long long type = read_decimal(text + 4);
    if (type > 255) return 1;
    // The record is overwritten from here on, so a raw text rejected further down still leaves
    // *sid changed.
    memset(sid, 0, sizeof *sid);
    sid->length = 2;
    sid->type = uint8_t(type);
    const char *p = strchr(text + 4, '.');
    if (!p) return 1;
    // Takes digits in pairs and stops at the first place without a full pair, so a single trailing
    // digit is ignored. p[1] is read only when p[0] is a digit, which keeps the scan from passing
    // the terminator.
    for (p++; hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0; p += 2) {
      // The record holds 32 identifier bytes; no text of the system's own carries more, and
      // cutting a longer one would make it name another identity.
      if (sid->length == CREDUTL_SID_SIZE) return 1;
      // The length doubles as the write position: at 2 the byte goes to id[0], and after 32 bytes
      // it stands at 34, the full record.
      sid->id[sid->length++ - 2] = uint8_t(hex_value(p[0]) << 4 | hex_value(p[1]));
    }
    return 0;
  }
  return 1;
}

char *credutl_credentials_to_str(const credutl_credentials_t *credentials, char *buffer) {
  const size_t size = CREDUTL_CREDENTIALS_STR_SIZE;
  size_t len = 0;
  buffer[0] = '\0';
  append_msg(buffer, size, &len, CREDUTL_MSG_UID_GID, int(credentials->uid),
             int(credentials->gid));
  // With no groups the heading is left out too, and the text ends after the user and group ids.
  const int count = groups_held(credentials->ngroups);
  if (count > 0) {
    append_msg(buffer, size, &len, CREDUTL_MSG_GROUPS);
    for (int i = 0; i < count; i++)
      append_msg(buffer, size, &len, CREDUTL_MSG_GROUP_ID, int(credentials->groups[i]));
  }
  return buffer;
}

char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *sid_credentials,
                                     char *buffer) {
  const size_t size = CREDUTL_CREDENTIALS_STR_SIZE;
  // Two buffers, because both texts must exist at once as arguments of the same message.
  char user[CREDUTL_SID_STR_SIZE], group[CREDUTL_SID_STR_SIZE];
  size_t len = 0;
  buffer[0] = '\0';
  append_msg(buffer, size, &len, CREDUTL_MSG_UID_GID_STR,
             credutl_sid_to_str(&sid_credentials->usid, user),
             credutl_sid_to_str(&sid_credentials->gsid, group));
  const int count = groups_held(sid_credentials->ngroups);
  if (count == 0) return buffer;
  append_msg(buffer, size, &len, CREDUTL_MSG_GROUPS);
  for (int i = 0; i < count; i++) {
    char text[CREDUTL_SID_STR_SIZE];
    credutl_sid_to_str(&sid_credentials->groups[i], text);
    if (len + strlen(text) + 1 < size) {
      append_msg(buffer, size, &len, CREDUTL_MSG_GROUP_STR, text);
      continue;
    }
    // The listing stops at the first group that does not fit, and shows that it stopped.
    if (len <= size - 3) {
      // Three bytes: the plus sign, the blank and the terminator.
      memcpy(buffer + len, "+ ", 3);
    } else {
      // No room to append, so the last character gives way to the mark and the terminator behind
      // it stays where it is.
      buffer[len - 1] = '+';
    }
    break;
  }
  return buffer;
}

int credutl_is_privileged(void) { return nt_is_privileged(); }

// --- Building credential records ---

namespace {

// Fills the numeric record from a working list of `count` ids already without the primary
// group: neighbours that repeat are left out, at most 32 are kept.
void fill_credentials(credutl_uid_t uid, credutl_gid_t gid, int count, const credutl_gid_t *work,
                      credutl_credentials_t *credentials) {
  credutl_credentials_t result{};
  result.uid = uid;
  result.gid = gid;
  for (int i = 0; i < count && result.ngroups < CREDUTL_MAX_GROUPS; i++) {
    // Only adjacent repeats are dropped: 5, 5, 7, 5 becomes 5, 7, 5. A list has to be sorted for
    // every repeat to go.
    if (i > 0 && work[i] == work[i - 1]) continue;
    result.groups[result.ngroups++] = work[i];
  }
  *credentials = result;
}

void init_credentials(credutl_uid_t uid, credutl_gid_t gid, int count, const credutl_gid_t *gids,
                      credutl_credentials_t *credentials) {
  // A negative count is treated as an empty list.
  if (count < 0) count = 0;
  credutl_gid_t *work = new (std::nothrow) credutl_gid_t[size_t(count ? count : 1)];
  if (!work) {
    // Nothing is returned, so errno is the only sign of failure; *credentials is left as it was.
    errno = ENOMEM;
    return;
  }
  int n = 0;
  // The primary group goes first, which can bring repeats together: with gid 10, the list 5, 10, 5
  // becomes 5, 5 and ends as a single 5.
  for (int i = 0; i < count; i++)
    if (gids[i] != gid) work[n++] = gids[i];
  fill_credentials(uid, gid, n, work, credentials);
  delete[] work;
}

}  // namespace

void credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int count,
                              const credutl_gid_t *gids, credutl_credentials_t *credentials) {
  const int ngroup = count, maxgroups = CREDUTL_MAX_GROUPS;
  // The limit applies to the list as passed, before the primary group and repeats are taken out.
  // credutl_init_credentials_qlrc has no such limit and keeps the first 32 that remain.
  PFM_ASSERT(ngroup <= maxgroups);
  init_credentials(uid, gid, count, gids, credentials);
}

void credutl_init_credentials_qlrc(credutl_uid_t uid, credutl_gid_t gid, int count,
                                   const credutl_gid_t *gids,
                                   credutl_credentials_t *credentials) {
  init_credentials(uid, gid, count, gids, credentials);
}

int credutl_init_sid_credentials(const credutl_sid_t *usid, const credutl_sid_t *gsid, int count,
                                 const credutl_sid_t *sids,
                                 credutl_sid_credentials_t *sid_credentials) {
  // Built aside first: the arguments may lie in the record being filled.
  credutl_sid_t work[CREDUTL_MAX_GROUPS];
  int n = 0;
  // The limit counts entries that pass the filters below, so skipped ones use up no slot. A count
  // of zero or less gives an empty list.
  for (int i = 0; i < count && n < CREDUTL_MAX_GROUPS; i++) {
    const credutl_sid_t *sid = &sids[i];
    if (sid == gsid || credutl_sid_eq(sid, gsid)) continue;
    // The special types name no group, so they are not stored as one.
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE) continue;
    work[n++] = *sid;
  }
  credutl_sid_credentials_t result{};
  result.usid = *usid;
  result.gsid = *gsid;
  for (int i = 0; i < n; i++) {
    // As in the numeric form, only neighbours are compared, so repeats further apart stay.
    if (i > 0 && credutl_sid_eq(&work[i], &work[i - 1])) continue;
    result.groups[result.ngroups++] = work[i];
  }
  *sid_credentials = result;
  return 0;
}

// --- Group lists and membership ---

int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *credentials) {
  if (gid == credutl_gid_t(credentials->gid)) return 1;
  const int count = groups_held(credentials->ngroups);
  for (int i = 0; i < count; i++)
    if (credentials->groups[i] == gid) return 1;
  return 0;
}

int credutl_has_group_sid(const credutl_sid_t *sid,
                          const credutl_sid_credentials_t *sid_credentials) {
  if (credutl_sid_eq(sid, &sid_credentials->gsid)) return 1;
  const int count = groups_held(sid_credentials->ngroups);
  for (int i = 0; i < count; i++)
    if (credutl_sid_eq(sid, &sid_credentials->groups[i])) return 1;
  return 0;
}

int credutl_has_group_whole(const credutl_sid_t *sid, const credutl_whole_credentials_t *whole) {
  if (credutl_sid_eq(sid, &whole->gsid)) return 1;
  // This list is a separate block of any length, so the limit of the fixed records does not apply;
  // a null list counts as empty.
  for (int i = 0; i < whole->ngroups && whole->groups; i++)
    if (credutl_sid_eq(sid, &whole->groups[i])) return 1;
  return 0;
}

int credutl_has_user_sid(const credutl_sid_t *sid,
                         const credutl_sid_credentials_t *sid_credentials) {
  // Decided before the comparison, so that an identity that could not be resolved does not match
  // credentials whose user is NOBODY as well.
  if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE) return 0;
  if (credutl_sid_eq(sid, &sid_credentials->usid)) return 1;
  // An NT SID may name a group the user holds.
  if (sid->type == CREDUTL_SID_TYPE_NT) return credutl_has_group_sid(sid, sid_credentials);
  return 0;
}

int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *whole) {
  if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE) return 0;
  if (credutl_sid_eq(sid, &whole->usid)) return 1;
  if (sid->type == CREDUTL_SID_TYPE_NT) return credutl_has_group_whole(sid, whole);
  return 0;
}

// Returns 1 and changes nothing when the list is full. Repeats are not looked for; a caller that
// wants none can ask credutl_has_group_sid first.
int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *sid_credentials,
                                        const credutl_sid_t *sid) {
  if (sid_credentials->ngroups >= CREDUTL_MAX_GROUPS) return 1;
  // A negative count would index in front of the array.
  if (sid_credentials->ngroups < 0) sid_credentials->ngroups = 0;
  sid_credentials->groups[sid_credentials->ngroups++] = *sid;
  return 0;
}

// Removes the first match only and returns 0 whether or not there was one. The last group fills
// the gap, so the order is not kept: removing B from A, B, C, D leaves A, D, C.
int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *sid_credentials,
                                             const credutl_sid_t *sid) {
  const int count = groups_held(sid_credentials->ngroups);
  for (int i = 0; i < count; i++) {
    if (!credutl_sid_eq(sid, &sid_credentials->groups[i])) continue;
    const int last = count - 1;
    // Copied through a temporary: sid may be the last slot itself.
    const credutl_sid_t moved = sid_credentials->groups[last];
    sid_credentials->groups[i] = moved;
    // Clears the slot that was given up. If sid pointed at that slot, the caller's SID is zeros
    // from here on, so it must not be used after the call.
    memset(&sid_credentials->groups[last], 0, sizeof moved);
    sid_credentials->ngroups = last;
    break;
  }
  return 0;
}
