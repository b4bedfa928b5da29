// ACLs on the wire: the XDR filters of identities, entries, SID-based ACLs (whole and in
// fragments of at most 50 entries), classic ACLs, role maps and generic maps, and the encoded
// forms with their version word.
//
// Every count from the wire is bounded by the bytes the stream still holds (each entry takes
// at least 4) before it sizes an allocation, so that a forged count cannot reserve gigabytes;
// on a stream that cannot say how many bytes are left, arrays grow as entries arrive instead.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ks/ks_xdr.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_xdr.h"
#include "tbs_acl_priv.h"
#include "../ks/xdr_left.h"

using namespace tbs::acl;

namespace {

// Converts ACLs to XDR and back, most functions serving encoding, decoding and freeing according
// to x_op. The outer filters handle a presence or absence flag and hand the counts and arrays to
// body functions, which loop over the entry filters. SID-based entries first try a path that
// handles whole words in place and fall back to the filter when it declines, so both must agree on
// the layout. Classic ACLs and role maps are decoded into a temporary handle, then copied into the
// caller's and released. The encoded forms run the same bodies over memory buffers.
constexpr uint32_t kVersion = 1;
constexpr uint32_t kFragmentEntries = 50;
constexpr uint64_t kWireUnit = 4;
// Entries reserved at once on a stream that cannot say how many bytes it holds.
constexpr uint32_t kBlindStep = 1024;

// False when the stream is known not to hold `count` more entries.
bool can_hold(XDR *xdrs, uint64_t count) { return ks::xdr_can_hold(xdrs, count * kWireUnit); }

// The capacity to reserve before reading `count` entries already checked with can_hold.
uint32_t first_capacity(XDR *xdrs, uint32_t count) {
  // A negative result means the stream cannot tell what is left: a count of 5000 then reserves
  // 1024 cells and grow() supplies more as entries arrive. Where the stream can tell, all 5000 are
  // reserved at once.
  return ks::xdr_bytes_left(xdrs) < 0 ? std::min(count, kBlindStep) : count;
}

// Gives a cleared stg_malloc array, or null for a count of 0, for a byte size beyond 32 bits and
// when memory runs out. Callers therefore test capacity > 0 before they take null for a failure.
template <class T>
T *zeroed(uint32_t count) {
  if (count == 0) return nullptr;
  if (count > UINT32_MAX / sizeof(T)) return nullptr;
  T *block = static_cast<T *>(stg_malloc(size_t(count) * sizeof(T)));
  if (block != nullptr) memset(static_cast<void *>(block), 0, size_t(count) * sizeof(T));
  return block;
}

// A text of a record: NULL travels as a null string; decoded texts are stg_malloc copies.
bool code_text(XDR *xdrs, char **text) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return xdr_ez_string8(xdrs, text, -1) != 0;
    case XDR_DECODE: {
      // The XDR library allocates this buffer from the C heap, while the record's texts belong to
      // stg_malloc, so the text is copied and the buffer freed on either outcome. *text is
      // overwritten without being released and must own nothing on entry.
      char *wire = nullptr;
      if (!xdr_ez_string8(xdrs, &wire, -1)) {
        free(wire);
        return false;
      }
      bool ok = true;
      *text = dup_text(wire, &ok);
      free(wire);
      return ok;
    }
    case XDR_FREE:
      free_text(text);
      return true;
  }
  return false;
}

bool code_count(XDR *xdrs, uint32_t *count) { return xdr_u_int32_t(xdrs, count) != 0; }

// --- SID-based entries ---

// An entry whose identity has no text on the wire (every kind but a Domain or a Role with its
// text), written or read as words in place where the stream hands out its buffer: the words of
// the filters below, without a call per word.  False when the stream has no such buffer (or the
// entry is of another form), and nothing was written or read.
constexpr int32_t kTbsAclXdrNullText = -1;

// An empty SID is a length word alone; any other is a length word, a type word and the id bytes
// rounded up to 4. The length counts two bytes more than the id, so 28 means 26 id bytes, padded
// to 28, and 36 bytes in all. Length 1 would make the subtraction wrap, so callers rule it out
// first.
uint32_t sid_wire_bytes(uint32_t length) {
  return length == 0 ? 4 : 8 + ((length - 2 + 3) & ~3u);
}

// Every refusal comes before the first word is put, so after a false return encode_entries can
// pass the same entry to the filter.
bool encode_plain_entry(XDR *xdrs, const tbs_acl_cooked_ent_t *entry) {
  const tbs_sid_acl_id_t &id = entry->id;
  // A text on any other kind does not matter: xdr_tbs_sid_acl_id_t sends null in its place, so a
  // user with a name still qualifies.
  if ((id.kind == TBS_ACL_ID_KIND_DOMAIN && id.domain != nullptr) ||
      (id.kind == TBS_ACL_ID_KIND_ROLE && id.name != nullptr))
    return false;
  const uint32_t length = id.sid.length;
  if (length == 1 || length > CREDUTL_SID_SIZE) return false;  // refused by the SID's filter
  // Kind and two null texts, the SID, then the permissions: with a SID of length 28 that is 12 +
  // 36 + 4 = 52. The puts below must fill exactly this many bytes, because XDR_INLINE has already
  // moved the stream past them.
  const uint32_t bytes = 12 + sid_wire_bytes(length) + 4;
  auto *buf = reinterpret_cast<int32_t *>(XDR_INLINE(xdrs, int(bytes)));
  if (buf == nullptr) return false;
  IXDR_PUT_INT32(buf, id.kind);
  IXDR_PUT_INT32(buf, kTbsAclXdrNullText);
  IXDR_PUT_INT32(buf, kTbsAclXdrNullText);
  IXDR_PUT_INT32(buf, int32_t(length));
  if (length != 0) {
    IXDR_PUT_INT32(buf, int32_t(id.sid.type));
    const uint32_t n = length - 2, padded = (n + 3) & ~3u;
    auto *bytes_at = reinterpret_cast<char *>(buf);
    memcpy(bytes_at, id.sid.id, n);
    // XDR padding is zero, and the buffer may hold old bytes.
    memset(bytes_at + n, 0, padded - n);
    buf = reinterpret_cast<int32_t *>(bytes_at + padded);
  }
  IXDR_PUT_U_INT32(buf, entry->perms);
  return true;
}

// The entry must be cleared.  On a memory stream only, whose position can be set back when the
// entry turns out to carry a text or a SID the filter refuses.
bool decode_plain_entry(XDR *xdrs, tbs_acl_cooked_ent_t *entry) {
  if (!ks::xdr_is_memory(xdrs)) return false;
  const u_int start = XDR_GETPOS(xdrs);
  // Kind, two text words and the SID length: the four words that decide whether the rest has a
  // known size.
  auto *head = reinterpret_cast<int32_t *>(XDR_INLINE(xdrs, 16));
  if (head == nullptr) return false;
  const int32_t kind = IXDR_GET_INT32(head);
  const int32_t domain = IXDR_GET_INT32(head), name = IXDR_GET_INT32(head);
  const int32_t length = IXDR_GET_INT32(head);
  // sid_wire_bytes counts a length word that the head has already taken, but the permission word
  // adds the same 4 bytes, so the figure fits as it is. For length 28 the type takes 4, the id 28
  // and the permissions 4, which makes 36.
  int32_t *rest = nullptr;
  // Testing the signed length here keeps negative and oversized values away from the subtraction
  // and the memcpy below.
  if (domain == kTbsAclXdrNullText && name == kTbsAclXdrNullText &&
      (length == 0 || (length >= 2 && length <= CREDUTL_SID_SIZE)))
    rest = reinterpret_cast<int32_t *>(XDR_INLINE(xdrs, int(sid_wire_bytes(uint32_t(length)))));
  // Also reached when too few bytes remain. Going back to the start lets the filter read the entry
  // again from its kind word and give the final verdict.
  if (rest == nullptr) {
    XDR_SETPOS(xdrs, start);
    return false;
  }
  entry->id.kind = tbs_acl_id_kind_t(kind);
  // With length 0 the cleared SID is already right, and rest points straight at the permissions.
  if (length != 0) {
    entry->id.sid.length = uint8_t(length);
    entry->id.sid.type = uint8_t(IXDR_GET_INT32(rest));
    memcpy(entry->id.sid.id, rest, size_t(length - 2));
    // The step covers the padding too, otherwise the permissions would be read from the fill
    // bytes.
    rest = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(rest) +
                                       ((uint32_t(length) - 2 + 3) & ~3u));
  }
  entry->perms = IXDR_GET_U_INT32(rest);
  return true;
}


// Lowers the count before each release, so it never covers a released entry. The array and its
// capacity stay, ready to be filled again.
void free_range(tbs_acl_cooked_info_t *info, uint32_t from) {
  while (info->count > from) {
    --info->count;
    tbs_sid_acl_free_id(&info->entries[info->count].id);
    memset(static_cast<void *>(&info->entries[info->count]), 0, sizeof(tbs_acl_cooked_ent_t));
  }
}

// Reads n entries behind the info's count, growing the array as needed.  A failure releases
// the entries this call decoded, from the last back to the first, and leaves the others.
bool decode_entries(XDR *xdrs, tbs_acl_cooked_info_t *info, uint32_t n, ez_xdr_context_t ctx) {
  const uint32_t from = info->count;
  for (uint32_t i = 0; i < n; ++i) {
    // Growing may move the array, so the entry pointer is taken afresh after it in each round.
    if (!grow(&info->entries, info->count, &info->capacity)) {
      free_range(info, from);
      return false;
    }
    tbs_acl_cooked_ent_t *entry = &info->entries[info->count];
    memset(static_cast<void *>(entry), 0, sizeof *entry);
    if (!decode_plain_entry(xdrs, entry) && !xdr_tbs_acl_cooked_ent_t(xdrs, entry, ctx)) {
      // The failed entry is not counted yet and free_range would miss it; a domain read before the
      // name failed, for example, is released here.
      tbs_sid_acl_free_id(&entry->id);
      memset(static_cast<void *>(entry), 0, sizeof *entry);
      free_range(info, from);
      return false;
    }
    ++info->count;
  }
  return true;
}

// The range from..from + n - 1 must lie within info->count, as there is no check here; the callers
// derive n from that count.
bool encode_entries(XDR *xdrs, tbs_acl_cooked_info_t *info, uint32_t from, uint32_t n,
                    ez_xdr_context_t ctx) {
  for (uint32_t i = from; i < from + n; ++i)
    if (!encode_plain_entry(xdrs, &info->entries[i]) &&
        !xdr_tbs_acl_cooked_ent_t(xdrs, &info->entries[i], ctx))
      return false;
  return true;
}

// Replaces the entries of info by `count` fresh ones from the stream.
bool decode_info(XDR *xdrs, tbs_acl_cooked_info_t *info, uint32_t count, ez_xdr_context_t ctx) {
  // Done before the count is checked, so the old entries are gone even when the new count is
  // refused.
  free_cooked_entries(info);
  if (!can_hold(xdrs, count)) return false;
  uint32_t capacity = first_capacity(xdrs, count);
  info->entries = zeroed<tbs_acl_cooked_ent_t>(capacity);
  if (capacity > 0 && info->entries == nullptr) return false;
  info->capacity = capacity;
  return decode_entries(xdrs, info, count, ctx);
}

// Encodes the entries of a SID-based ACL: all of them, or the fragment at *cursor.
bool encode_handle_body(XDR *xdrs, tbs_sid_acl_h_t *acl, uint32_t *cursor,
                        ez_xdr_context_t ctx) {
  tbs_acl_cooked_info_t *info = (*acl)->cooked;
  // A handle without cooked info is sent as an ACL of no entries.
  uint32_t count = info != nullptr ? info->count : 0;
  if (cursor == nullptr) {
    // The whole form carries a single count, which is what xdr_tbs_acl_cooked_info_t reads back.
    if (!code_count(xdrs, &count)) return false;
    return count == 0 || encode_entries(xdrs, info, 0, count, ctx);
  }
  // An ACL that shrank between two calls can leave the cursor beyond its end, where the
  // subtraction below would wrap.
  if (*cursor > count) return false;
  // For 120 entries successive calls send 50, 50 and 20, while the cursor goes 0, 50, 100 and back
  // to 0.
  uint32_t n = std::min(kFragmentEntries, count - *cursor);
  // The fragment's count goes first, then the total, against which the receiver checks its cursor.
  if (!code_count(xdrs, &n) || !code_count(xdrs, &count)) return false;
  if (n > 0 && !encode_entries(xdrs, info, *cursor, n, ctx)) return false;
  *cursor += n;
  // A cursor of 0 after a successful call means that nothing is left to send; an empty ACL gets
  // there with one fragment of 0 entries. A failure returns earlier and leaves the cursor where it
  // was.
  if (*cursor >= count) *cursor = 0;
  return true;
}

// --- Classic entries and role bindings ---

bool decode_classic_body(XDR *xdrs, tbs_acl_handle_t *raw, ez_xdr_context_t ctx) {
  // The count travels twice, as a field and as the length of the array, and the two must agree.
  uint32_t count = 0, array_count = 0;
  if (!code_count(xdrs, &count) || !code_count(xdrs, &array_count)) return false;
  if (count != array_count || !can_hold(xdrs, count)) return false;
  uint32_t capacity = first_capacity(xdrs, count);
  raw->entries = zeroed<tbs_acl_ent_t>(capacity);
  if (capacity > 0 && raw->entries == nullptr) return false;
  raw->capacity = capacity;
  for (uint32_t i = 0; i < count; ++i) {
    // After a failure the entries counted so far stay in raw, and the caller releases them by
    // raw->count.
    if (!grow(&raw->entries, raw->count, &raw->capacity)) return false;
    tbs_acl_ent_t *entry = &raw->entries[raw->count];
    memset(static_cast<void *>(entry), 0, sizeof *entry);
    if (!xdr_tbs_acl_ent_t(xdrs, entry, ctx)) {
      // This entry is not counted yet, so the caller's cleanup would pass over it.
      tbs_acl_free_id(&entry->id);
      return false;
    }
    ++raw->count;
  }
  return true;
}

// A null ACL is written as two zero counts, the same as an ACL of no entries.
bool encode_classic_body(XDR *xdrs, tbs_acl_h_t acl, ez_xdr_context_t ctx) {
  uint32_t count = acl != nullptr ? acl->count : 0;
  if (!code_count(xdrs, &count) || !code_count(xdrs, &count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!xdr_tbs_acl_ent_t(xdrs, &acl->entries[i], ctx)) return false;
  return true;
}

// Encodes or decodes the members of a role binding; freeing goes through
// tbs_rolemap_acl_role_binding_free instead. On decoding *count must be 0 at entry, because ids
// are appended at that index; decode_rolemap_body clears the binding for this reason.
bool code_sid_ids(XDR *xdrs, tbs_sid_acl_id_t **ids, uint32_t *count, uint32_t *capacity,
                  ez_xdr_context_t ctx) {
  uint32_t n = *count, array_n = *count;
  if (!code_count(xdrs, &n) || !code_count(xdrs, &array_n)) return false;
  if (xdrs->x_op == XDR_ENCODE) {
    for (uint32_t i = 0; i < n; ++i)
      if (!xdr_tbs_sid_acl_id_t(xdrs, &(*ids)[i], ctx)) return false;
    return true;
  }
  if (n != array_n || !can_hold(xdrs, n)) return false;
  *capacity = first_capacity(xdrs, n);
  *ids = zeroed<tbs_sid_acl_id_t>(*capacity);
  // The capacity was set ahead of the allocation and must not describe an array that does not
  // exist.
  if (*capacity > 0 && *ids == nullptr) {
    *capacity = 0;
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!grow(ids, *count, capacity)) return false;
    tbs_sid_acl_id_t *id = &(*ids)[*count];
    memset(static_cast<void *>(id), 0, sizeof *id);
    if (!xdr_tbs_sid_acl_id_t(xdrs, id, ctx)) {
      tbs_sid_acl_free_id(id);
      return false;
    }
    // Raised only when the id is whole, so releasing the binding later meets complete ids.
    ++*count;
  }
  return true;
}

// Releases nothing on failure: the caller frees raw->count bindings and the array whatever the
// result.
bool decode_rolemap_body(XDR *xdrs, tbs_rolemap_acl_handle_t *raw, ez_xdr_context_t ctx) {
  uint32_t count = 0, array_count = 0;
  if (!code_count(xdrs, &count) || !code_count(xdrs, &array_count)) return false;
  if (count != array_count || !can_hold(xdrs, count)) return false;
  uint32_t capacity = first_capacity(xdrs, count);
  raw->bindings = zeroed<tbs_rolemap_acl_role_binding_t>(capacity);
  if (capacity > 0 && raw->bindings == nullptr) return false;
  raw->capacity = capacity;
  for (uint32_t i = 0; i < count; ++i) {
    if (!grow(&raw->bindings, raw->count, &raw->capacity)) return false;
    tbs_rolemap_acl_role_binding_t *binding = &raw->bindings[raw->count];
    memset(static_cast<void *>(binding), 0, sizeof *binding);
    // Counted before decoding so that what a failure leaves is released with the map.
    ++raw->count;
    if (!xdr_tbs_rolemap_acl_role_binding_t(xdrs, binding, ctx)) return false;
  }
  return true;
}

// --- Generic child maps ---

bool code_child(XDR *xdrs, tbs_acl_generic_child_t *child) {
  if (xdrs->x_op == XDR_FREE) {
    free_text(&child->name);
    for (int32_t i = 0; child->names != nullptr && i < child->count; ++i)
      free_text(&child->names[i]);
    stg_free(child->names);
    // Cleared so that a second pass of XDR_FREE finds nothing to release.
    child->names = nullptr;
    child->count = 0;
    return true;
  }
  if (!code_text(xdrs, &child->name)) return false;
  int32_t count = child->count;
  uint32_t array_count = uint32_t(count);
  if (!xdr_int32_t(xdrs, &count) || !code_count(xdrs, &array_count)) return false;
  if (xdrs->x_op == XDR_ENCODE) {
    for (int32_t i = 0; i < count; ++i)
      if (!code_text(xdrs, &child->names[i])) return false;
    return true;
  }
  // The sign is tested before the cast: -1 in both fields would otherwise compare equal as
  // 4294967295.
  if (count < 0 || uint32_t(count) != array_count || !can_hold(xdrs, array_count)) return false;
  // From here on the count covers only names already read, so an XDR_FREE pass after a failure
  // touches no other cell.
  child->count = 0;
  uint32_t capacity = first_capacity(xdrs, uint32_t(count));
  child->names = zeroed<char *>(capacity);
  if (capacity > 0 && child->names == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!grow(&child->names, uint32_t(i), &capacity)) return false;
    if (!code_text(xdrs, &child->names[i])) return false;
    child->count = i + 1;
  }
  return true;
}

// Used for both passes of encode_form, measuring and writing. There is no presence flag, so a null
// ACL takes 12 bytes: the version and two zero counts.
bool_t size_classic(XDR *xdrs, void *acl) {
  uint32_t version = kVersion;
  return xdr_u_int32_t(xdrs, &version) &&
         encode_classic_body(xdrs, *static_cast<tbs_acl_h_t *>(acl), 0);
}

// Here a presence word follows the version: a null ACL takes 8 bytes, and one without entries 12,
// because its count is sent as well.
bool_t size_sid(XDR *xdrs, void *acl) {
  uint32_t version = kVersion;
  auto *handle = static_cast<tbs_sid_acl_h_t *>(acl);
  bool_t present = *handle != nullptr;
  return xdr_u_int32_t(xdrs, &version) && xdr_bool(xdrs, &present) &&
         (!present || encode_handle_body(xdrs, handle, nullptr, 0));
}

// Encodes with `filter` into an exact-size stg_malloc buffer.
using FormFilter = bool_t (*)(XDR *, void *);

// One pass of the filter measures and a second one writes, so the ACL must not change in between.
// On success the caller owns *bytes; on failure it stays null and *length stays 0.
tbs_status_t encode_form(FormFilter filter, void *acl, uint32_t *length, char **bytes) {
  *length = 0;
  *bytes = nullptr;
  u_long size = xdr_sizeof(reinterpret_cast<xdrproc_t>(filter), acl);
  // xdr_sizeof returns 0 when the filter fails, and a size above UINT32_MAX would not fit *length.
  if (size == 0 || size > UINT32_MAX) return no_memory();
  char *buffer = static_cast<char *>(stg_malloc(size));
  if (buffer == nullptr) return no_memory();
  XDR xdrs;
  xdrmem_create(&xdrs, buffer, u_int(size), XDR_ENCODE);
  bool ok = filter(&xdrs, acl) != 0;
  u_int used = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) {
    stg_free(buffer);
    return no_memory();
  }
  *length = used;
  *bytes = buffer;
  return TBS_ST_OK;
}

// Reports the position where decoding stopped, then destroys the stream, so a caller must not
// destroy it again.
tbs_status_t decode_failed(const char *operation, XDR *xdrs) {
  error(tbs::TBS_ACL_MSG_DECODE, operation, int(xdr_getpos(xdrs)));
  xdr_destroy(xdrs);
  return TBS_ST_ERROR;
}

}  // namespace

// --- Filters ---

bool_t xdr_tbs_acl_id_kind_t(XDR *xdrs, tbs_acl_id_kind_t *kind, ez_xdr_context_t) {
  return xdr_int32_t(xdrs, kind);
}

bool_t xdr_tbs_acl_permission_set_t(XDR *xdrs, tbs_acl_permission_set_t *perms,
                                    ez_xdr_context_t) {
  return xdr_u_int32_t(xdrs, perms);
}

// A failed decoding can leave the domain filled and the name not. The identity must be cleared
// beforehand, so that the caller can release whatever it holds with tbs_acl_free_id.
bool_t xdr_tbs_acl_id_t(XDR *xdrs, tbs_acl_id_t *id, ez_xdr_context_t ctx) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_acl_free_id(id);
    return TRUE;
  }
  return xdr_tbs_acl_id_kind_t(xdrs, &id->kind, ctx) && code_text(xdrs, &id->domain) &&
         code_text(xdrs, &id->name);
}

bool_t xdr_tbs_acl_ent_t(XDR *xdrs, tbs_acl_ent_t *entry, ez_xdr_context_t ctx) {
  return xdr_tbs_acl_id_t(xdrs, &entry->id, ctx) &&
         (xdrs->x_op == XDR_FREE || xdr_tbs_acl_permission_set_t(xdrs, &entry->perms, ctx));
}

bool_t xdr_tbs_sid_acl_id_t(XDR *xdrs, tbs_sid_acl_id_t *id, ez_xdr_context_t ctx) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      tbs_sid_acl_free_id(id);
      return TRUE;
    case XDR_ENCODE: {
      // Users and groups are known by their SID alone, so only the qualifier of a Domain or a
      // Role travels.
      char *domain = id->kind == TBS_ACL_ID_KIND_DOMAIN ? id->domain : nullptr;
      // Locals are passed instead of the fields, so the identity keeps the texts that are not
      // sent.
      char *name = id->kind == TBS_ACL_ID_KIND_ROLE ? id->name : nullptr;
      return xdr_tbs_acl_id_kind_t(xdrs, &id->kind, ctx) && code_text(xdrs, &domain) &&
             code_text(xdrs, &name) && xdr_credutl_sid_t(xdrs, &id->sid);
    }
    // Both texts are read for every kind, since the layout does not depend on it.
    case XDR_DECODE:
      return xdr_tbs_acl_id_kind_t(xdrs, &id->kind, ctx) && code_text(xdrs, &id->domain) &&
             code_text(xdrs, &id->name) && xdr_credutl_sid_t(xdrs, &id->sid);
  }
  return FALSE;
}

// encode_plain_entry and decode_plain_entry reproduce this layout word by word; a change here has
// to be made in both.
bool_t xdr_tbs_acl_cooked_ent_t(XDR *xdrs, tbs_acl_cooked_ent_t *entry, ez_xdr_context_t ctx) {
  return xdr_tbs_sid_acl_id_t(xdrs, &entry->id, ctx) &&
         (xdrs->x_op == XDR_FREE || xdr_tbs_acl_permission_set_t(xdrs, &entry->perms, ctx));
}

// Decoding replaces the entries, so the info must be valid beforehand: decode_info starts by
// releasing what it holds.
bool_t xdr_tbs_acl_cooked_info_t(XDR *xdrs, tbs_acl_cooked_info_t *info, ez_xdr_context_t ctx) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free_cooked_entries(info);
      return TRUE;
    case XDR_ENCODE: {
      uint32_t count = info->count;
      return code_count(xdrs, &count) && encode_entries(xdrs, info, 0, count, ctx);
    }
    case XDR_DECODE: {
      uint32_t count = 0;
      return code_count(xdrs, &count) && decode_info(xdrs, info, count, ctx);
    }
  }
  return FALSE;
}

// The flag is TRUE for no ACL, the reverse of the classic handle and of the encoded form, which
// send TRUE for presence. Decoding overwrites *acl without releasing it, so the handle must own
// nothing.
bool_t xdr_tbs_sid_acl_h_t(XDR *xdrs, tbs_sid_acl_h_t *acl, ez_xdr_context_t ctx) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_sid_acl_free(acl);
    return TRUE;
  }
  bool_t absent = *acl == nullptr;
  if (!xdr_bool(xdrs, &absent)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) return absent || encode_handle_body(xdrs, acl, nullptr, ctx);
  if (absent) {
    *acl = nullptr;
    return TRUE;
  }
  // Built aside, so *acl is set only after every entry has arrived.
  tbs_sid_acl_h_t made = new_sid_acl(0);
  if (made == nullptr) return FALSE;
  if (!xdr_tbs_acl_cooked_info_t(xdrs, made->cooked, ctx)) {
    tbs_sid_acl_free(&made);
    return FALSE;
  }
  *acl = made;
  return TRUE;
}

// Encoding moves *cursor forward, but decoding only reads it: before the next fragment the
// receiver must set it to the number of entries it already holds.
bool_t xdr_tbs_sid_acl_fragment_t(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_sid_acl_free(acl);
    return TRUE;
  }
  bool_t absent = *acl == nullptr;
  if (!xdr_bool(xdrs, &absent)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) return absent || encode_handle_body(xdrs, acl, cursor, 0);
  if (absent) {
    // No ACL after part of one has arrived is a bad fragment; at the start it replaces
    // whatever the handle held.
    if (*acl != nullptr && *cursor != 0) return FALSE;
    tbs_sid_acl_free(acl);
    return TRUE;
  }
  uint32_t n = 0, total = 0;
  if (!code_count(xdrs, &n) || !code_count(xdrs, &total)) return FALSE;
  // The sum is made in 64 bits so that a large cursor cannot wrap past the check. With a total of
  // 120 and a cursor of 100, n may be at most 20.
  if (n > total || uint64_t(*cursor) + n > total || !can_hold(xdrs, n)) return FALSE;
  // Entries decoded into a handle replace or follow those its index knows.
  drop_index(*acl);
  if (*cursor != 0 && *acl != nullptr) {
    // A later fragment: it must follow what has arrived so far.
    tbs_acl_cooked_info_t *info = (*acl)->cooked;
    // At cursor 50 the handle must hold exactly 50 entries, which refuses a lost or repeated
    // fragment. If decoding then fails, only this fragment's entries are dropped.
    if (info == nullptr || info->count != *cursor) return FALSE;
    return decode_entries(xdrs, info, n, 0) ? TRUE : FALSE;
  }
  // Cursor 0 on an existing handle starts over in place: its entries are replaced, while the
  // handle itself stays the same.
  if (*acl != nullptr) {
    if ((*acl)->cooked == nullptr) return FALSE;
    return decode_info(xdrs, (*acl)->cooked, n, 0) ? TRUE : FALSE;
  }
  tbs_sid_acl_h_t made = new_sid_acl(0);
  if (made == nullptr) return FALSE;
  if (!decode_info(xdrs, made->cooked, n, 0)) {
    tbs_sid_acl_free(&made);
    return FALSE;
  }
  *acl = made;
  return TRUE;
}

bool_t xdr_tbs_acl_h_t(XDR *xdrs, tbs_acl_h_t *acl, ez_xdr_context_t ctx) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_acl_free(acl);
    return TRUE;
  }
  bool_t present = *acl != nullptr;
  if (!xdr_bool(xdrs, &present)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (!present) return TRUE;
    bool_t cooked_present = FALSE;  // the cache never travels
    return encode_classic_body(xdrs, *acl, ctx) && xdr_bool(xdrs, &cooked_present);
  }
  *acl = nullptr;
  if (!present) return TRUE;
  // A stack handle that only gathers the entries; the handle the caller receives is made by
  // tbs_acl_copy.
  tbs_acl_handle_t raw = {};
  tbs_acl_h_t raw_handle = &raw;
  bool ok = decode_classic_body(xdrs, &raw, ctx);
  bool_t cooked_present = FALSE;
  if (ok) ok = xdr_bool(xdrs, &cooked_present);
  // A sender may still set the flag; one byte then follows and is read only to be dropped.
  if (ok && cooked_present) {
    tbs_byte_t discarded = 0;
    ok = xdr_tbs_byte_t(xdrs, &discarded);
  }
  if (ok) ok = tbs_acl_copy(raw_handle, acl) == TBS_ST_OK;
  // Runs after success as well as failure, and releases only the contents, since raw itself is on
  // the stack.
  for (uint32_t i = 0; i < raw.count; ++i) tbs_acl_free_id(&raw.entries[i].id);
  stg_free(raw.entries);
  return ok ? TRUE : FALSE;
}

// A failed decoding leaves the role and the ids read so far in the binding, for its owner to free.
bool_t xdr_tbs_rolemap_acl_role_binding_t(XDR *xdrs, tbs_rolemap_acl_role_binding_t *binding,
                                          ez_xdr_context_t ctx) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_rolemap_acl_role_binding_free(binding);
    return TRUE;
  }
  return xdr_tbs_sid_acl_id_t(xdrs, &binding->role, ctx) &&
         code_sid_ids(xdrs, &binding->ids, &binding->count, &binding->capacity, ctx);
}

bool_t xdr_tbs_rolemap_acl_h_t(XDR *xdrs, tbs_rolemap_acl_h_t *map, ez_xdr_context_t ctx) {
  if (xdrs->x_op == XDR_FREE) {
    tbs_rolemap_acl_free(map);
    return TRUE;
  }
  bool_t present = *map != nullptr;
  if (!xdr_bool(xdrs, &present)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (!present) return TRUE;
    // Sent twice because decode_rolemap_body compares a field with an array length.
    uint32_t count = (*map)->count;
    if (!code_count(xdrs, &count) || !code_count(xdrs, &count)) return FALSE;
    for (uint32_t i = 0; i < count; ++i)
      if (!xdr_tbs_rolemap_acl_role_binding_t(xdrs, &(*map)->bindings[i], ctx)) return FALSE;
    return TRUE;
  }
  *map = nullptr;
  if (!present) return TRUE;
  tbs_rolemap_acl_handle_t raw = {};
  bool ok = decode_rolemap_body(xdrs, &raw, ctx);
  if (ok) ok = tbs_rolemap_acl_copy(&raw, map) == TBS_ST_OK;
  // The count includes a binding that failed halfway, so its parts are released here too.
  for (uint32_t i = 0; i < raw.count; ++i) tbs_rolemap_acl_role_binding_free(&raw.bindings[i]);
  stg_free(raw.bindings);
  return ok ? TRUE : FALSE;
}

// Four plain words in a fixed order, with no memory behind them, so freeing has nothing to do.
bool_t xdr_tbs_acl_generic_map_t(XDR *xdrs, tbs_acl_generic_map_t *map, ez_xdr_context_t) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_u_int32_t(xdrs, &map->read) && xdr_u_int32_t(xdrs, &map->change) &&
         xdr_u_int32_t(xdrs, &map->execute) && xdr_u_int32_t(xdrs, &map->full);
}

// The chain stops at the first child that fails and keeps the earlier ones filled; an XDR_FREE
// pass releases them.
bool_t xdr_tbs_acl_generic_child_map_t(XDR *xdrs, tbs_acl_generic_child_map_t *map,
                                       ez_xdr_context_t) {
  return code_child(xdrs, &map->read) && code_child(xdrs, &map->change) &&
         code_child(xdrs, &map->execute) && code_child(xdrs, &map->full);
}

// --- Encoded forms ---

tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, uint32_t *length, char **bytes) {
  // The filter takes a pointer to the handle, hence the address of the parameter.
  return encode_form(size_classic, &acl, length, bytes);
}

tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, uint32_t *length, char **bytes) {
  return encode_form(size_sid, &acl, length, bytes);
}

tbs_status_t tbs_acl_decode(uint32_t length, const char *bytes, tbs_acl_h_t *acl) {
  *acl = nullptr;
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char *>(bytes), length, XDR_DECODE);
  uint32_t version = 0;
  tbs_acl_handle_t raw = {};
  // Another version stops the decoding before any count is read, so raw is still empty during the
  // cleanup.
  bool ok = xdr_u_int32_t(&xdrs, &version) && version == kVersion &&
            decode_classic_body(&xdrs, &raw, 0);
  tbs_status_t status = TBS_ST_OK;
  if (!ok) {
    status = decode_failed("tbs_acl_decode", &xdrs);
  } else {
    xdr_destroy(&xdrs);
    status = tbs_acl_copy(&raw, acl);
  }
  for (uint32_t i = 0; i < raw.count; ++i) tbs_acl_free_id(&raw.entries[i].id);
  stg_free(raw.entries);
  return status;
}

tbs_status_t tbs_sid_acl_decode(uint32_t length, const char *bytes, tbs_sid_acl_h_t *acl) {
  *acl = nullptr;
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char *>(bytes), length, XDR_DECODE);
  uint32_t version = 0;
  tbs_sid_acl_h_t raw = new_sid_acl(0);
  if (raw == nullptr) {
    xdr_destroy(&xdrs);
    return no_memory();
  }
  // An absent ACL leaves raw empty and goes through the same copy as an ACL without entries.
  bool_t present = FALSE;
  bool ok = xdr_u_int32_t(&xdrs, &version) && version == kVersion && xdr_bool(&xdrs, &present) &&
            (!present || xdr_tbs_acl_cooked_info_t(&xdrs, raw->cooked, 0));
  if (!ok) tbs_sid_acl_free(&raw);
  // decode_failed destroys the stream itself; the xdr_destroy below serves only the successful
  // path.
  if (!ok) return decode_failed("tbs_sid_acl_decode", &xdrs);
  xdr_destroy(&xdrs);
  tbs_status_t status = tbs_sid_acl_copy(raw, acl);
  tbs_sid_acl_free(&raw);
  return status;
}
