// XDR filters of the kernel services' records.  Texts are decoded into heap blocks of
// stg_malloc and released with stg_free, the allocator the credential routines free them with
// (credutl_free_string_credentials), so that a decoded record can be handed on to them.
#include "ks/ks_xdr.h"

#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {

// The value is 4294967294, so length + 1 comes to at most 4294967295 and does not wrap to 0 even
// in 32-bit arithmetic.
constexpr u_int kNoLimit = ~0u - 1;  // a limit that still leaves room for the terminator

// A text: unsigned length, the bytes, padding.  Encode sends NULL as the empty text; decode
// writes into *text when it is set (the caller's buffer of limit + 1 bytes) and else
// allocates; free releases it.
bool_t xdr_text(XDR *xdrs, char **text, u_int limit) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      const char *s = *text != nullptr ? *text : "";
      size_t n = strlen(s);
      // An overlong text is refused before anything is written, so the stream does not end up with
      // a length that has no bytes behind it.
      if (n > limit) return FALSE;
      u_int len = u_int(n);
      // xdr_opaque pads to a multiple of four: "abc" travels as 4 bytes of length, 3 of text and 1
      // of padding, 8 in all.
      return xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, const_cast<char *>(s), len);
    }
    case XDR_DECODE: {
      u_int len;
      // The second bound counts when a caller of xdr_string_pointer passes a limit of 4294967295:
      // that length is still refused, because the terminator needs one byte more.
      if (!xdr_u_int(xdrs, &len) || len > limit || len > kNoLimit) return FALSE;
      char *s = *text;
      // Only a block allocated here is released on failure; a caller's buffer stays the caller's.
      // *text is set after the bytes have arrived, so a failed decode leaves it as it was, and a
      // record cleared beforehand can still be released with XDR_FREE.
      const bool fresh = s == nullptr;
      if (fresh && (s = static_cast<char *>(stg_malloc(size_t(len) + 1))) == nullptr)
        return FALSE;
      if (!xdr_opaque(xdrs, s, len)) {
        if (fresh) stg_free(s);
        return FALSE;
      }
      s[len] = '\0';
      *text = s;
      return TRUE;
    }
    case XDR_FREE:
      // The pointer is cleared along with the release; otherwise a later decode would take the
      // released block for a caller's buffer and write into it.
      stg_free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}

// A text in a fixed field of `size` bytes: at most size - 1 bytes travel.
bool_t xdr_field(XDR *xdrs, char *field, size_t size) {
  u_int len;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      // strnlen stops at the end of the field, so a field without a terminator gives n == size and
      // is refused instead of being read past its end.
      size_t n = strnlen(field, size);
      if (n >= size) return FALSE;
      len = u_int(n);
      return xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, field, len);
    }
    case XDR_DECODE:
      // A length equal to size is refused too, since the terminator needs the last byte: a field
      // of 16 bytes takes at most 15 from the stream.
      if (!xdr_u_int(xdrs, &len) || len >= size || !xdr_opaque(xdrs, field, len)) return FALSE;
      field[len] = '\0';
      return TRUE;
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// Both ends are included: no groups at all is valid. The filters test a count with this before it
// bounds a loop over a groups array, on decode as well as encode.
bool valid_group_count(int count) { return count >= 0 && count <= CREDUTL_MAX_GROUPS; }

void *cleared_block(size_t size) {
  // The clearing matters to the decoders: a null pointer inside the block makes xdr_text allocate,
  // where a leftover value would be taken for a buffer to write into. Null is returned when the
  // allocation fails.
  void *p = stg_malloc(size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

// Separator changes of canonical path names.  In single-byte character sets and UTF-8 every
// "\" byte starts a character; only the double-byte code pages use it as a trail byte, so only
// they need the walk character by character.
// Every byte `from` becomes `to`; written without a branch so that it vectorises.
void swap_bytes(char *text, size_t len, char from, char to) {
  for (size_t i = 0; i < len; ++i) text[i] = text[i] == from ? to : text[i];
}

// The answer depends on the process's current locale. A codeset that is null or spelled other than
// "UTF-8" gives false, which sends to_wire_separators through the slower walk.
bool backslash_starts_every_char() {
  if (MB_CUR_MAX == 1) return true;
  const char *codeset = nl_langinfo(CODESET);
  return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

void to_wire_separators(char *text, size_t len) {
  if (backslash_starts_every_char()) {
    swap_bytes(text, len, '\\', '/');
    return;
  }
  // i has to stand on the first byte of a character. In Shift_JIS the pair 0x83 0x5C is one
  // character: the test sees 0x83, a length of 2 steps over the 0x5C, and that byte is not
  // mistaken for a separator.
  for (size_t i = 0; i < len;) {
    if (text[i] == '\\') text[i] = '/';
    int n = strutl_mblen(text + i, len - i);
    // A length of zero or less, as for a malformed sequence, still advances by one byte; without
    // that the loop would not end.
    i += n > 0 ? size_t(n) : 1;
  }
}

void to_local_separators(char *text, size_t len) {
  // No walk is needed in this direction, because "/" (0x2F) lies below the trail bytes of the
  // double-byte code pages. The round trip is not exact for a local name that holds "/" itself:
  // "a/b" is sent unchanged and decoded as "a\b".
  swap_bytes(text, len, '/', '\\');
}

// Encodes a canonical path name of `n` bytes (n -1: none).
bool_t encode_pname(XDR *xdrs, const char *text, int n) {
  // The length goes first, and for -1 and 0 it is the whole encoding, so text may be null when n
  // is -1.
  if (!xdr_int(xdrs, &n)) return FALSE;
  if (n < 1) return TRUE;
  // Without a backslash byte the caller's text is sent directly. A 0x5C trail byte also leads to
  // the copy below, where the walk leaves it alone.
  if (memchr(text, '\\', size_t(n)) == nullptr)
    return xdr_opaque(xdrs, const_cast<char *>(text), u_int(n));
  char local[KS_CANON_PNAME_SIZE];
  // The conversion works on a copy because the caller's text must not change. Names of up to
  // KS_CANON_PNAME_SIZE bytes use the stack, longer ones the heap. The copy has no terminator;
  // everything below goes by n.
  char *copy = size_t(n) <= sizeof local ? local : static_cast<char *>(stg_malloc(size_t(n)));
  if (copy == nullptr) {
    fputs("xdr_ks_canon_pname_t: out of memory\n", stderr);
    return FALSE;
  }
  memcpy(copy, text, size_t(n));
  to_wire_separators(copy, size_t(n));
  bool_t ok = xdr_opaque(xdrs, copy, u_int(n));
  if (copy != local) stg_free(copy);
  return ok;
}

// Decodes the bytes of a canonical path name of length `len` (0..KS_XDR_NAME_MAX) into text.
bool_t decode_pname_bytes(XDR *xdrs, char *text, int len) {
  // text needs len + 1 bytes. Setting the terminator first also completes the empty name, for
  // which nothing more is read.
  text[len] = '\0';
  if (len == 0) return TRUE;
  if (!xdr_opaque(xdrs, text, u_int(len))) return FALSE;
  to_local_separators(text, size_t(len));
  return TRUE;
}

}  // namespace

// --- Plain values ---

bool_t xdr_credutl_uid_t(XDR *xdrs, credutl_uid_t *value) {
  return xdr_u_int(xdrs, reinterpret_cast<u_int *>(value));
}

bool_t xdr_credutl_gid_t(XDR *xdrs, credutl_gid_t *value) {
  return xdr_u_int(xdrs, reinterpret_cast<u_int *>(value));
}

bool_t xdr_ks_uint32_t(XDR *xdrs, ks_uint32_t *value) { return xdr_u_int(xdrs, value); }

bool_t xdr_ks_off32_t(XDR *xdrs, ks_off32_t *value) { return xdr_int(xdrs, value); }

bool_t xdr_ks_boolean_t(XDR *xdrs, ks_boolean_t *value) { return xdr_int(xdrs, value); }

bool_t xdr_timeval(XDR *xdrs, struct timeval *value) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  int sec = 0, usec = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    // Both parts travel as 32-bit integers, so a wider value is refused before either is written:
    // a tv_sec of 2147483647 passes, 2147483648 does not.
    if (value->tv_sec < INT32_MIN || value->tv_sec > INT32_MAX || value->tv_usec < INT32_MIN ||
        value->tv_usec > INT32_MAX)
      return FALSE;
    sec = int(value->tv_sec);
    usec = int(value->tv_usec);
  }
  if (!xdr_int(xdrs, &sec) || !xdr_int(xdrs, &usec)) return FALSE;
  // The record is written only after both integers have arrived, so a failed decode leaves it
  // unchanged.
  if (xdrs->x_op == XDR_DECODE) {
    value->tv_sec = sec;
    value->tv_usec = usec;
  }
  return TRUE;
}

bool_t xdr_ks_byte_t(XDR *xdrs, ks_byte_t *value) {
  u_int unit = *value;
  if (!xdr_u_int(xdrs, &unit)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *value = ks_byte_t(unit);
  return TRUE;
}

bool_t xdr_ks_char_t(XDR *xdrs, ks_char_t *value) {
  // The character is sign-extended to a four-byte integer: 0xE9 travels as -23 (FF FF FF E9), and
  // the mask on decode brings back 0xE9.
  int unit = static_cast<signed char>(*value);
  if (!xdr_int(xdrs, &unit)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *value = ks_char_t(unit & 0xFF);
  return TRUE;
}

// The RPC library's 64-bit filters send the high word, then the low word: the same bytes.
bool_t xdr_ks_int64_t(XDR *xdrs, ks_int64_t *value) { return xdr_int64_t(xdrs, value); }

bool_t xdr_ks_off64_t(XDR *xdrs, ks_off64_t *value) { return xdr_int64_t(xdrs, value); }

bool_t xdr_ks_uint64_t(XDR *xdrs, ks_uint64_t *value) { return xdr_u_int64_t(xdrs, value); }

// --- Credential SIDs and credentials ---

bool_t xdr_credutl_sid_t(XDR *xdrs, credutl_sid_t *sid) {
  // A length outside 2 to 34 (other than 0) is refused in every direction, freeing included.
  if (xdrs->x_op == XDR_FREE)
    return sid->length == 0 || (sid->length >= 2 && sid->length <= CREDUTL_SID_SIZE);
  // Both values are read before the memset clears the record. On encode they are what is sent; on
  // decode xdr_int overwrites them.
  int length = sid->length;
  int type = sid->type;
  if (xdrs->x_op == XDR_DECODE) memset(sid, 0, sizeof *sid);
  if (!xdr_int(xdrs, &length)) return FALSE;
  // A SID of length 0 is the absent one: four zero bytes, with neither type nor id after them.
  if (length == 0) return TRUE;
  if (length < 2 || length > CREDUTL_SID_SIZE || !xdr_int(xdrs, &type)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    sid->length = uint8_t(length);
    sid->type = uint8_t(type);
  }
  // The length counts two bytes besides the id. A SID of length 28 therefore sends 26 id bytes,
  // padded to 28, after the length and the type: 36 bytes in all.
  return xdr_opaque(xdrs, reinterpret_cast<char *>(sid->id), u_int(length - 2));
}

bool_t xdr_credutl_credentials_t(XDR *xdrs, credutl_credentials_t *credentials) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_ENCODE && !valid_group_count(credentials->ngroups)) return FALSE;
  if (!xdr_credutl_uid_t(xdrs, &credentials->uid) ||
      !xdr_credutl_gid_t(xdrs, &credentials->gid) || !xdr_int(xdrs, &credentials->ngroups) ||
      !valid_group_count(credentials->ngroups))
    return FALSE;
  // The whole array travels whatever ngroups says, so the encoded size is constant; the peer must
  // read the unused slots as well.
  for (credutl_gid_t &gid : credentials->groups)
    if (!xdr_credutl_gid_t(xdrs, &gid)) return FALSE;
  return TRUE;
}

bool_t xdr_credutl_sid_credentials_t(XDR *xdrs, credutl_sid_credentials_t *sid_credentials) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) memset(sid_credentials, 0, sizeof *sid_credentials);
  if (!xdr_credutl_sid_t(xdrs, &sid_credentials->usid) ||
      !xdr_credutl_sid_t(xdrs, &sid_credentials->gsid) ||
      !xdr_int(xdrs, &sid_credentials->ngroups) || !valid_group_count(sid_credentials->ngroups))
    return FALSE;
  // Unlike in xdr_credutl_credentials_t, only the ngroups entries in use travel; on decode the
  // rest stay zero from the memset.
  for (int i = 0; i < sid_credentials->ngroups; ++i)
    if (!xdr_credutl_sid_t(xdrs, &sid_credentials->groups[i])) return FALSE;
  return TRUE;
}

bool_t xdr_credutl_string_credentials_t(XDR *xdrs, credutl_string_credentials_t *strings) {
  switch (xdrs->x_op) {
    case XDR_FREE: {
      // A record being freed may hold any count, so it is clamped to the array: -3 releases no
      // group texts, and a count that is too large stops at CREDUTL_MAX_GROUPS.
      int held = std::clamp(strings->ngroups, 0, CREDUTL_MAX_GROUPS);
      xdr_text(xdrs, &strings->user, kNoLimit);
      xdr_text(xdrs, &strings->group, kNoLimit);
      for (int i = 0; i < held; ++i) xdr_text(xdrs, &strings->groups[i], kNoLimit);
      return TRUE;
    }
    case XDR_ENCODE:
      if (!valid_group_count(strings->ngroups)) return FALSE;
      break;
    case XDR_DECODE:
      // Null pointers make xdr_text allocate each text, and after a failed decode they mark the
      // texts that never arrived. Pointers already in the record are overwritten, so texts it
      // still owns have to be released first.
      memset(strings, 0, sizeof *strings);
      break;
  }
  if (!xdr_text(xdrs, &strings->user, KS_XDR_NAME_MAX) ||
      !xdr_text(xdrs, &strings->group, KS_XDR_NAME_MAX) || !xdr_int(xdrs, &strings->ngroups))
    return FALSE;
  if (!valid_group_count(strings->ngroups)) {
    // The refused count must not stay in the record, where a later reader could use it as a loop
    // bound.
    strings->ngroups = 0;
    return FALSE;
  }
  // A failure part way releases nothing here: the texts decoded so far stay in the record, and the
  // caller releases them with XDR_FREE.
  for (int i = 0; i < strings->ngroups; ++i)
    if (!xdr_text(xdrs, &strings->groups[i], KS_XDR_NAME_MAX)) return FALSE;
  return TRUE;
}

bool_t xdr_credutl_user_sid_t(XDR *xdrs, credutl_user_sid_t *user) {
  if (xdrs->x_op == XDR_DECODE) memset(user, 0, sizeof *user);
  return xdr_text(xdrs, &user->name, KS_XDR_NAME_MAX) && xdr_credutl_uid_t(xdrs, &user->uid) &&
         xdr_credutl_sid_t(xdrs, &user->sid);
}

bool_t xdr_credutl_group_sid_t(XDR *xdrs, credutl_group_sid_t *group) {
  if (xdrs->x_op == XDR_DECODE) memset(group, 0, sizeof *group);
  return xdr_text(xdrs, &group->name, KS_XDR_NAME_MAX) &&
         xdr_credutl_gid_t(xdrs, &group->gid) && xdr_credutl_sid_t(xdrs, &group->sid);
}

bool_t xdr_credutl_passwd_sid_t(XDR *xdrs, credutl_passwd_sid_t *passwd) {
  if (xdrs->x_op == XDR_DECODE) memset(passwd, 0, sizeof *passwd);
  if (xdrs->x_op == XDR_FREE) {
    // Every part, also behind one that a failed decode left half done.
    xdr_credutl_user_sid_t(xdrs, &passwd->user);
    // The results are dropped on purpose: freeing a SID of invalid length returns FALSE, and a
    // chain of && would then stop before the remaining texts were released.
    xdr_credutl_group_sid_t(xdrs, &passwd->group);
    xdr_text(xdrs, &passwd->gecos, kNoLimit);
    xdr_text(xdrs, &passwd->home, kNoLimit);
    return TRUE;
  }
  return xdr_credutl_user_sid_t(xdrs, &passwd->user) &&
         xdr_credutl_group_sid_t(xdrs, &passwd->group) &&
         xdr_text(xdrs, &passwd->gecos, KS_XDR_NAME_MAX) &&
         xdr_text(xdrs, &passwd->home, KS_XDR_NAME_MAX);
}

// --- Client and authentication records ---

bool_t xdr_credutl_auth_quillon_t(XDR *xdrs, credutl_auth_quillon_t *auth) {
  if (xdrs->x_op == XDR_FREE) {
    if (auth->kind == CREDUTL_AUTH_QUILLON_STRINGS)
      xdr_credutl_string_credentials_t(xdrs, &auth->strings);
    return TRUE;
  }
  // A decode starts from a clear record, so that freeing after a failure finds no stale
  // pointers among the strings.
  if (xdrs->x_op == XDR_DECODE) memset(auth, 0, sizeof *auth);
  int kind = auth->kind;
  if (!xdr_int(xdrs, &kind)) return FALSE;
  if (kind != CREDUTL_AUTH_QUILLON_NAMES && kind != CREDUTL_AUTH_QUILLON_STRINGS) return FALSE;
  if (!xdr_field(xdrs, auth->domain, KS_XDR_HOST_MAX + 1) ||
      !xdr_field(xdrs, auth->host, KS_XDR_HOST_MAX + 1))
    return FALSE;
  // The kind has to be stored before the strings are decoded. If they fail half way, XDR_FREE
  // looks at the kind to decide whether there are strings to release.
  auth->kind = kind;
  if (kind == CREDUTL_AUTH_QUILLON_NAMES) return TRUE;
  return xdr_credutl_string_credentials_t(xdrs, &auth->strings);
}

bool_t xdr_credutl_client_t(XDR *xdrs, credutl_client_t *client) {
  if (xdrs->x_op == XDR_FREE) {
    if (client->auth_family == CREDUTL_AUTH_FAMILY_QUILLON && client->auth.quillon != nullptr) {
      xdr_credutl_auth_quillon_t(xdrs, client->auth.quillon);
      stg_free(client->auth.quillon);
      client->auth.quillon = nullptr;
    }
    return TRUE;
  }
  // A refused family stays in the record after a decode. XDR_FREE then sees that it is not
  // CREDUTL_AUTH_FAMILY_QUILLON and leaves alone the pointer, which was not set.
  if (!xdr_int(xdrs, &client->auth_family) ||
      client->auth_family != CREDUTL_AUTH_FAMILY_QUILLON)
    return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // A decode puts a new block here whatever the pointer held, while xdr_credutl_auth_quillon_p_t
    // fills a record supplied by the caller. If the decode below fails, the block stays attached
    // for XDR_FREE to release.
    client->auth.quillon =
        static_cast<credutl_auth_quillon_t *>(cleared_block(sizeof(credutl_auth_quillon_t)));
    if (client->auth.quillon == nullptr) return FALSE;
  } else if (client->auth.quillon == nullptr) {
    return FALSE;
  }
  return xdr_credutl_auth_quillon_t(xdrs, client->auth.quillon);
}

bool_t xdr_credutl_auth_quillon_p_t(XDR *xdrs, credutl_auth_quillon_t **auth) {
  if (xdrs->x_op == XDR_FREE) {
    if (*auth != nullptr) {
      xdr_credutl_auth_quillon_t(xdrs, *auth);
      stg_free(*auth);
      *auth = nullptr;
    }
    return TRUE;
  }
  // A boolean goes ahead of the record, so a null pointer can be sent: it is the four-byte value 0
  // and nothing else.
  bool_t present = *auth != nullptr;
  if (!xdr_bool(xdrs, &present)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (!present) {
      *auth = nullptr;
      return TRUE;
    }
    // A record the caller supplied is reused, and xdr_credutl_auth_quillon_t clears it before
    // filling it; only a null pointer leads to an allocation.
    if (*auth == nullptr &&
        (*auth = static_cast<credutl_auth_quillon_t *>(
             cleared_block(sizeof(credutl_auth_quillon_t)))) == nullptr)
      return FALSE;
  } else if (!present) {
    return TRUE;
  }
  return xdr_credutl_auth_quillon_t(xdrs, *auth);
}

// --- Socket addresses ---

bool_t xdr_sockaddr_in(XDR *xdrs, struct sockaddr_in *address) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  u_int host = ntohl(address->sin_addr.s_addr);
  u_short port = ntohs(address->sin_port);
  if (!xdr_u_int(xdrs, &host) || !xdr_u_short(xdrs, &port)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(host);
    address->sin_port = htons(port);
  }
  return TRUE;
}

bool_t xdr_sockaddr_in6(XDR *xdrs, struct sockaddr_in6 *address) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  u_char bytes[16];
  memcpy(bytes, address->sin6_addr.s6_addr, sizeof bytes);
  // Each address byte takes a four-byte unit of its own, so the address needs 64 bytes and the
  // port 4 more. Flow information and scope are not sent and are zero after a decode.
  for (u_char &b : bytes)
    if (!xdr_u_char(xdrs, &b)) return FALSE;
  u_short port = ntohs(address->sin6_port);
  if (!xdr_u_short(xdrs, &port)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    memset(address, 0, sizeof *address);
    address->sin6_family = AF_INET6;
    memcpy(address->sin6_addr.s6_addr, bytes, sizeof bytes);
    address->sin6_port = htons(port);
  }
  return TRUE;
}

bool_t xdr_ks_sockaddr_storage_t(XDR *xdrs, ks_sockaddr_storage_t *address) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // The family travels as a code, 1 for IPv4 and 2 for IPv6, because the numeric value of AF_INET6
  // differs between systems. Other codes are refused in both directions.
  int code = xdrs->x_op == XDR_ENCODE ? sysutl_sa_family_to_ks_addrfamily(address->ss_family) : 0;
  if (!xdr_int(xdrs, &code)) return FALSE;
  switch (code) {
    case 1:
      return xdr_sockaddr_in(xdrs, reinterpret_cast<sockaddr_in *>(address));
    case 2:
      return xdr_sockaddr_in6(xdrs, reinterpret_cast<sockaddr_in6 *>(address));
    default:
      return FALSE;
  }
}

// --- Placeholders, optional texts, flag items ---

bool_t xdr_stg_area_rpc_ptr_t(XDR *xdrs, stg_area_rpc_ptr_t *area) {
  // A zero stands in for the pointer, which has no meaning in another process. The number read on
  // decode is ignored and the pointer becomes null.
  u_int zero = 0;
  if (!xdr_u_int(xdrs, &zero)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *area = nullptr;
  return TRUE;
}

bool_t xdr_string_pointer(XDR *xdrs, char **text, u_int limit) {
  if (xdrs->x_op == XDR_FREE) return xdr_text(xdrs, text, limit);
  // The flag keeps null apart from the empty text, which xdr_text alone cannot do: null travels as
  // 4 zero bytes, "" as a flag of 1 and a length of 0, 8 bytes.
  bool_t present = *text != nullptr;
  if (!xdr_bool(xdrs, &present)) return FALSE;
  if (!present) {
    if (xdrs->x_op == XDR_DECODE) *text = nullptr;
    return TRUE;
  }
  return xdr_text(xdrs, text, limit);
}

bool_t xdr_strutl_flag_item_t(XDR *xdrs, strutl_flag_item_t *item) {
  // Without this, xdr_text would decode into whatever the const pointer refers to, possibly a
  // string constant.
  if (xdrs->x_op == XDR_DECODE) item->name = nullptr;
  char *name = const_cast<char *>(item->name);
  bool_t ok = xdr_text(xdrs, &name, KS_XDR_NAME_MAX);
  // The name is stored back even on failure, so that after XDR_FREE the item holds null, and a
  // name that arrived before a failed value can still be released.
  item->name = name;
  return ok && xdr_u_int(xdrs, &item->value);
}

// --- Canonical path names ---

bool_t xdr_ks_canon_pname_p_t(XDR *xdrs, ks_canon_pname_p_t *text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      if (*text == nullptr) return encode_pname(xdrs, nullptr, -1);
      size_t n = strlen(*text);
      if (n > size_t(INT32_MAX)) return FALSE;
      return encode_pname(xdrs, *text, int(n));
    }
    case XDR_DECODE: {
      int len;
      if (!xdr_int(xdrs, &len)) return FALSE;
      // -1 is the null name, distinct from length 0, which yields an empty text in a block of one
      // byte.
      if (len == -1) {
        *text = nullptr;
        return TRUE;
      }
      if (len < -1 || len > KS_XDR_NAME_MAX) return FALSE;
      // A buffer passed in must hold KS_XDR_NAME_MAX + 1 bytes, since its size is not known here
      // and any length up to that limit is accepted.
      char *s = *text;
      const bool fresh = s == nullptr;
      if (fresh && (s = static_cast<char *>(stg_malloc(size_t(len) + 1))) == nullptr) {
        fputs("xdr_ks_canon_pname_t: out of memory\n", stderr);
        return FALSE;
      }
      if (!decode_pname_bytes(xdrs, s, len)) {
        if (fresh) stg_free(s);
        return FALSE;
      }
      *text = s;
      return TRUE;
    }
    case XDR_FREE:
      stg_free(*text);
      *text = nullptr;
      return TRUE;
  }
  return FALSE;
}

bool_t xdr_ks_canon_pname_c_p_t(XDR *xdrs, ks_canon_pname_c_p_t *text) {
  return xdr_ks_canon_pname_p_t(xdrs, const_cast<char **>(text));
}

bool_t xdr_ks_canon_pname_t(XDR *xdrs, char *text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      size_t n = strnlen(text, KS_CANON_PNAME_SIZE);
      if (n >= KS_CANON_PNAME_SIZE) return FALSE;
      return encode_pname(xdrs, text, int(n));
    }
    case XDR_DECODE: {
      int len;
      if (!xdr_int(xdrs, &len) || len < -1 || len >= KS_CANON_PNAME_SIZE) return FALSE;
      // An array cannot be none: a null name arrives as the empty one.
      return decode_pname_bytes(xdrs, text, len < 0 ? 0 : len);
    }
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// --- Cursors ---

namespace {

// Tables start with room for 4 and double when full, so the room follows from the count.
u_int cursor_room(u_int count) {
  // Counts 1 to 4 give 4, 5 to 8 give 8, and 9 gives 16. The table's capacity is stored nowhere,
  // so the growth in xdr_ks_generic_cursor_t must follow the same doubling.
  u_int room = 4;
  while (room < count) room *= 2;
  return room;
}

}  // namespace

bool_t xdr_ks_generic_cursor_t(XDR *xdrs, ks_generic_cursor_t *cursor, u_int *handle,
                               ks_generic_cursor_t **table, u_int *count) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // The first use, decode included, creates the table. The count starts at 1 because slot 0 is
  // reserved: handle 0 on the wire means a null cursor.
  if (*table == nullptr) {
    *table = static_cast<ks_generic_cursor_t *>(cleared_block(4 * sizeof(ks_generic_cursor_t)));
    if (*table == nullptr) return FALSE;
    *count = 1;
  }
  ks_generic_cursor_t *slots = *table;
  if (xdrs->x_op == XDR_DECODE) {
    if (!xdr_u_int(xdrs, handle)) return FALSE;
    if (*handle == 0) {
      *cursor = nullptr;
      return TRUE;
    }
    // The handle comes from the peer, so it must lie within the slots in use and name an occupied
    // one; otherwise *cursor is left as it was.
    if (*handle >= *count || slots[*handle] == nullptr) return FALSE;
    *cursor = slots[*handle];
    return TRUE;
  }
  // A handle left by an earlier decode names the slot to update. With a null cursor the slot is
  // emptied for reuse and 0 is sent, so the peer's handle ends there.
  if (*handle != 0) {
    if (*handle >= *count) return FALSE;
    slots[*handle] = *cursor;
    if (*cursor == nullptr) *handle = 0;
  } else if (*cursor != nullptr) {
    u_int slot = 1;
    while (slot < *count && slots[slot] != nullptr) ++slot;
    // No free slot was found among those in use, so one is appended. With a count of 4 the room is
    // 4 and the table grows to 8; with 5 the room is already 8 and only the count rises.
    if (slot == *count) {
      u_int room = cursor_room(*count);
      if (*count == room) {
        u_int grown = std::max(room * 2, *count + 1);
        auto *bigger =
            static_cast<ks_generic_cursor_t *>(cleared_block(grown * sizeof(ks_generic_cursor_t)));
        if (bigger == nullptr) return FALSE;
        memcpy(bigger, slots, *count * sizeof(ks_generic_cursor_t));
        stg_free(slots);
        *table = slots = bigger;
      }
      ++*count;
    }
    slots[slot] = *cursor;
    *handle = slot;
  }
  // The handle is reset after sending, so the next encode with the same variable looks for a slot
  // of its own instead of overwriting this one.
  bool_t ok = xdr_u_int(xdrs, handle);
  *handle = 0;
  return ok;
}

// The whole source is copied with its terminator and no length check: target must have room for
// strlen(source) + 1 bytes and must not overlap source.
char *ez_strcpy8(char *target, const char *source) { return strcpy(target, source); }
