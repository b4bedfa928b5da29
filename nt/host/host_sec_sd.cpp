// Access control lists and security descriptors in the platform's binary layouts: building
// them, checking them, and the self-relative form that is stored and passed on.
//
// Descriptors come back from files, so every check reads through memcpy at byte offsets and
// keeps to the stated length: a damaged descriptor is an error code, never a read out of
// bounds or a misaligned load.
#include "host/host_sec.h"

#include <cstring>

namespace {

bool host_sec_sd_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

uint16_t get16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t host_sec_sd_get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
void host_sec_sd_put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// The length of a valid SID of at most `room` bytes at p, else 0.
uint32_t sid_at(const uint8_t *p, uint32_t room) {
  // The room test comes first because the two bytes after it are read from p. With 5
  // sub-authorities the length is 8 + 20 = 28. A valid SID has at least 8 bytes, so 0 can only
  // mean invalid.
  if (room < 8 || p[0] != NT_SID_REVISION || p[1] > NT_SID_MAX_SUB_AUTHORITIES) return 0;
  uint32_t length = 8u + 4u * p[1];
  return length <= room ? length : 0;
}

// The bytes of an ACL that its ACEs use, when the list is valid within `room` bytes; else 0.
uint32_t acl_used(const uint8_t *p, uint32_t room) {
  if (room < sizeof(nt_acl_t) || p[0] != NT_ACL_REVISION) return 0;
  uint32_t size = get16(p + 2);
  // The declared size must cover the header, stay inside `room` and be a multiple of 4; from here
  // on the walk is bounded by it and not by `room`.
  if (size < sizeof(nt_acl_t) || size > room || (size & 3) != 0) return 0;
  uint32_t at = sizeof(nt_acl_t);
  for (uint32_t i = 0, count = get16(p + 4); i < count; i++) {
    // `at` never passes `size`, so the subtraction cannot wrap.
    if (size - at < sizeof(nt_ace_header_t)) return 0;
    uint32_t ace_size = get16(p + at + 2);
    // The minimum of 8 keeps the walk moving forward and keeps ace_size - 8 below from wrapping.
    if (ace_size < 8 || (ace_size & 3) != 0 || ace_size > size - at) return 0;
    uint8_t type = p[at];
    // Only these two types have their SID checked; other types are accepted on their size alone.
    if (type == NT_ACCESS_ALLOWED_ACE_TYPE || type == NT_ACCESS_DENIED_ACE_TYPE) {
      uint32_t sid = sid_at(p + at + 8, ace_size - 8);
      if (sid == 0) return 0;
    }
    at += ace_size;
  }
  // One ACE with a 28-byte SID gives 8 + 36 = 44. An empty list gives 8, so the result is never 0
  // for a valid ACL.
  return at;
}

// All checks come before the first write, so a refused ACE leaves the list as it was. The ACE goes
// at the end; as ACEs are evaluated in order, a caller has to add a denial before the grants it
// should override.
bool add_ace(nt_acl_t *acl, uint32_t revision, uint8_t type, uint32_t flags, uint32_t mask,
             const nt_sid_t *sid) {
  auto *p = reinterpret_cast<uint8_t *>(acl);
  if (revision != NT_ACL_REVISION) return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  // The ACL's own size field serves as the bound, so the memory behind the pointer must really be
  // that large.
  uint32_t used = acl_used(p, get16(p + 2));
  if (used == 0) return host_sec_sd_fail(NT_ERROR_INVALID_ACL);
  if (!host_sid_is_valid(sid)) return host_sec_sd_fail(NT_ERROR_INVALID_SID);
  uint32_t sid_length = host_sid_length(sid);
  uint32_t ace_size = 8 + sid_length;
  // Of a 64-byte ACL with 44 in use 20 are free, so an ACE of 36 is refused.
  if (get16(p + 2) - used < ace_size) return host_sec_sd_fail(NT_ERROR_ALLOTTED_SPACE_EXCEEDED);
  uint8_t *ace = p + used;
  ace[0] = type;
  ace[1] = uint8_t(flags);
  put16(ace + 2, uint16_t(ace_size));
  host_sec_sd_put32(ace + 4, mask);
  std::memcpy(ace + 8, sid, sid_length);
  put16(p + 4, uint16_t(get16(p + 4) + 1));
  return true;
}

// The parts of a descriptor in either form, as pointers and lengths.
struct Parts {
  // The pointers lead into the descriptor's memory and nothing is copied; null means the part is
  // absent. An ACL's length is its declared size, free space included.
  uint16_t control = 0;
  const uint8_t *owner = nullptr, *group = nullptr, *sacl = nullptr, *dacl = nullptr;
  uint32_t owner_len = 0, group_len = 0, sacl_len = 0, dacl_len = 0;
};

// Checks a self-relative descriptor of `length` bytes and finds its parts; 0 or 1338.
uint32_t relative_parts(const uint8_t *p, uint32_t length, Parts *out) {
  // The length is tested before any field is read, and the fixed offsets below all lie within the
  // header it covers.
  if (length < sizeof(nt_security_descriptor_relative_t) ||
      p[0] != NT_SECURITY_DESCRIPTOR_REVISION)
    return NT_ERROR_INVALID_SECURITY_DESCR;
  out->control = get16(p + 2);
  if (!(out->control & NT_SE_SELF_RELATIVE)) return NT_ERROR_INVALID_SECURITY_DESCR;
  struct {
    uint32_t offset;
    bool acl;
    bool present;
    const uint8_t **part;
    uint32_t *len;
  } fields[] = {
      {host_sec_sd_get32(p + 4), false, true, &out->owner, &out->owner_len},
      {host_sec_sd_get32(p + 8), false, true, &out->group, &out->group_len},
      {host_sec_sd_get32(p + 12), true, (out->control & NT_SE_SACL_PRESENT) != 0, &out->sacl,
       &out->sacl_len},
      {host_sec_sd_get32(p + 16), true, (out->control & NT_SE_DACL_PRESENT) != 0, &out->dacl,
       &out->dacl_len},
  };
  for (auto &f : fields) {
    // Owner and group have no present bit, so offset 0 alone marks them absent. An ACL whose bit
    // is clear is ignored whatever its offset. With the bit set and offset 0 the pointer stays
    // null while `control` still says present, which is how a null DACL is told from none.
    if (f.offset == 0 || !f.present) continue;
    // An offset must point behind the header and inside the buffer, so `room` below is at least 1.
    if (f.offset < sizeof(nt_security_descriptor_relative_t) || f.offset >= length)
      return NT_ERROR_INVALID_SECURITY_DESCR;
    const uint8_t *at = p + f.offset;
    uint32_t room = length - f.offset;
    // acl_used only decides whether the list is valid; the length recorded is the declared size,
    // so that a copy keeps the ACL's free space.
    uint32_t part = f.acl ? (acl_used(at, room) ? get16(at + 2) : 0u) : sid_at(at, room);
    if (part == 0) return NT_ERROR_INVALID_SECURITY_DESCR;
    *f.part = at;
    *f.len = part;
  }
  return 0;
}

// The parts of an absolute descriptor; 0 or 1338.
uint32_t absolute_parts(const nt_security_descriptor_t *sd, Parts *out) {
  // A self-relative descriptor holds offsets where this form holds pointers, so it must be turned
  // away before any of them is followed.
  if (sd->revision != NT_SECURITY_DESCRIPTOR_REVISION || (sd->control & NT_SE_SELF_RELATIVE))
    return NT_ERROR_INVALID_SECURITY_DESCR;
  out->control = sd->control;
  if (sd->owner) {
    if (!host_sid_is_valid(sd->owner)) return NT_ERROR_INVALID_SECURITY_DESCR;
    out->owner = reinterpret_cast<const uint8_t *>(sd->owner);
    out->owner_len = host_sid_length(sd->owner);
  }
  if (sd->group) {
    if (!host_sid_is_valid(sd->group)) return NT_ERROR_INVALID_SECURITY_DESCR;
    out->group = reinterpret_cast<const uint8_t *>(sd->group);
    out->group_len = host_sid_length(sd->group);
  }
  // A pointer whose present bit is clear is ignored, and a present but null ACL is skipped as a
  // part while its bit stays in `control`.
  const nt_acl_t *acls[2] = {(sd->control & NT_SE_SACL_PRESENT) ? sd->sacl : nullptr,
                             (sd->control & NT_SE_DACL_PRESENT) ? sd->dacl : nullptr};
  for (int i = 0; i < 2; i++) {
    if (!acls[i]) continue;
    auto *p = reinterpret_cast<const uint8_t *>(acls[i]);
    if (!host_acl_is_valid(acls[i])) return NT_ERROR_INVALID_SECURITY_DESCR;
    (i == 0 ? out->sacl : out->dacl) = p;
    (i == 0 ? out->sacl_len : out->dacl_len) = get16(p + 2);
  }
  return 0;
}

}  // namespace

// --- ACLs ---

bool host_initialize_acl(nt_acl_t *acl, uint32_t size, uint32_t revision) {
  if (revision != NT_ACL_REVISION) return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  if (size < sizeof(nt_acl_t)) return host_sec_sd_fail(NT_ERROR_INSUFFICIENT_BUFFER);
  // The size field has 16 bits and holds multiples of 4, so 0xFFFC is the largest value it can
  // take.
  if (size > 0xFFFC) return host_sec_sd_fail(NT_ERROR_INVALID_PARAMETER);
  auto *p = reinterpret_cast<uint8_t *>(acl);
  std::memset(p, 0, sizeof(nt_acl_t));
  p[0] = NT_ACL_REVISION;
  // Rounded down so that the ACL never claims more than it was given: 103 bytes become 100.
  put16(p + 2, uint16_t(size & ~3u));
  return true;
}

bool host_acl_is_valid(const nt_acl_t *acl) {
  auto *p = reinterpret_cast<const uint8_t *>(acl);
  // The null test comes first because get16 would read through the pointer.
  return acl != nullptr && acl_used(p, get16(p + 2)) != 0;
}

bool host_acl_size_info(const nt_acl_t *acl, uint32_t *ace_count, uint32_t *in_use,
                        uint32_t *free_bytes) {
  auto *p = reinterpret_cast<const uint8_t *>(acl);
  // Free space is counted against the declared size, and the outputs are written only when the
  // list is valid.
  uint32_t used = acl_used(p, get16(p + 2));
  if (used == 0) return host_sec_sd_fail(NT_ERROR_INVALID_ACL);
  *ace_count = get16(p + 4);
  *in_use = used;
  *free_bytes = get16(p + 2) - used;
  return true;
}

bool host_add_access_allowed_ace(nt_acl_t *acl, uint32_t revision, uint32_t flags,
                                 uint32_t mask, const nt_sid_t *sid) {
  return add_ace(acl, revision, NT_ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

bool host_add_access_denied_ace(nt_acl_t *acl, uint32_t revision, uint32_t flags, uint32_t mask,
                                const nt_sid_t *sid) {
  return add_ace(acl, revision, NT_ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

bool host_get_ace(const nt_acl_t *acl, uint32_t index, const nt_ace_header_t **out) {
  auto *p = reinterpret_cast<const uint8_t *>(acl);
  // The whole list is checked on every call, which is what lets the walk below trust each ACE's
  // size.
  if (acl_used(p, get16(p + 2)) == 0) return host_sec_sd_fail(NT_ERROR_INVALID_ACL);
  // Loops over the ACEs count on this failure at index == count to stop.
  if (index >= get16(p + 4)) return host_sec_sd_fail(NT_ERROR_INVALID_PARAMETER);
  uint32_t at = sizeof(nt_acl_t);
  for (uint32_t i = 0; i < index; i++) at += get16(p + at + 2);
  *out = reinterpret_cast<const nt_ace_header_t *>(p + at);
  return true;
}

// --- Descriptors ---

bool host_initialize_security_descriptor(nt_security_descriptor_t *sd, uint32_t revision) {
  if (revision != NT_SECURITY_DESCRIPTOR_REVISION)
    return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  *sd = nt_security_descriptor_t{};
  // With the control bits cleared the descriptor is absolute and has no parts, which is the state
  // the setters need.
  sd->revision = NT_SECURITY_DESCRIPTOR_REVISION;
  return true;
}

bool host_set_sd_owner(nt_security_descriptor_t *sd, nt_sid_t *owner, bool defaulted) {
  if (sd->revision != NT_SECURITY_DESCRIPTOR_REVISION)
    return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  if (sd->control & NT_SE_SELF_RELATIVE) return host_sec_sd_fail(NT_ERROR_INVALID_SECURITY_DESCR);
  // Only the pointer is kept, so the SID must outlive the descriptor or its conversion to
  // self-relative form. Null removes the owner.
  sd->owner = owner;
  sd->control = uint16_t(defaulted ? sd->control | NT_SE_OWNER_DEFAULTED
                                   : sd->control & ~NT_SE_OWNER_DEFAULTED);
  return true;
}

bool host_set_sd_group(nt_security_descriptor_t *sd, nt_sid_t *group, bool defaulted) {
  if (sd->revision != NT_SECURITY_DESCRIPTOR_REVISION)
    return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  if (sd->control & NT_SE_SELF_RELATIVE) return host_sec_sd_fail(NT_ERROR_INVALID_SECURITY_DESCR);
  // As with the owner, the SID is referenced and not copied.
  sd->group = group;
  sd->control = uint16_t(defaulted ? sd->control | NT_SE_GROUP_DEFAULTED
                                   : sd->control & ~NT_SE_GROUP_DEFAULTED);
  return true;
}

bool host_set_sd_dacl(nt_security_descriptor_t *sd, bool present, nt_acl_t *dacl,
                      bool defaulted) {
  if (sd->revision != NT_SECURITY_DESCRIPTOR_REVISION)
    return host_sec_sd_fail(NT_ERROR_UNKNOWN_REVISION);
  if (sd->control & NT_SE_SELF_RELATIVE) return host_sec_sd_fail(NT_ERROR_INVALID_SECURITY_DESCR);
  // Both bits are cleared first so that nothing is left from an earlier call. Without `present`
  // the pointer and the defaulted flag are dropped as well; with `present` and a null pointer the
  // descriptor has a null DACL, which is not the same as having none.
  uint16_t control = uint16_t(sd->control & ~(NT_SE_DACL_PRESENT | NT_SE_DACL_DEFAULTED));
  if (present) control = uint16_t(control | NT_SE_DACL_PRESENT);
  if (present && defaulted) control = uint16_t(control | NT_SE_DACL_DEFAULTED);
  sd->control = control;
  sd->dacl = present ? dacl : nullptr;
  return true;
}

bool host_sd_is_valid(const nt_security_descriptor_t *sd) {
  Parts parts;
  // Accepts the absolute form only; self-relative bytes go through host_relative_sd_is_valid,
  // which needs their length.
  return sd != nullptr && absolute_parts(sd, &parts) == 0;
}

bool host_relative_sd_is_valid(const void *sd, uint32_t length) {
  Parts parts;
  if (uint32_t e = relative_parts(static_cast<const uint8_t *>(sd), length, &parts))
    return host_sec_sd_fail(e);
  return true;
}

bool host_make_self_relative_sd(const nt_security_descriptor_t *sd, void *out,
                                uint32_t *length) {
  if (sd->control & NT_SE_SELF_RELATIVE) return host_sec_sd_fail(NT_ERROR_BAD_DESCRIPTOR_FORMAT);
  Parts parts;
  if (uint32_t e = absolute_parts(sd, &parts)) return host_sec_sd_fail(e);
  // The header takes 20 bytes; with a 96-byte DACL and 28 bytes each for owner and group the
  // result needs 172.
  uint32_t need = sizeof(nt_security_descriptor_relative_t) + parts.owner_len +
                  parts.group_len + parts.sacl_len + parts.dacl_len;
  // `length` is the buffer's size on entry. A null or short buffer fails but reports the size
  // needed, so callers ask once for the size and once for the bytes. A descriptor that fails its
  // check leaves `length` untouched.
  if (out == nullptr || *length < need) {
    *length = need;
    return host_sec_sd_fail(NT_ERROR_INSUFFICIENT_BUFFER);
  }
  auto *p = static_cast<uint8_t *>(out);
  // Clearing the header gives every part that is not placed the offset 0, which relative_parts
  // reads as absent.
  std::memset(p, 0, sizeof(nt_security_descriptor_relative_t));
  p[0] = NT_SECURITY_DESCRIPTOR_REVISION;
  // The other control bits are copied as they are, so a null DACL keeps its present bit with
  // offset 0.
  put16(p + 2, uint16_t(parts.control | NT_SE_SELF_RELATIVE));
  // The parts follow the header in the order the platform writes them: SACL, DACL, owner,
  // group.
  uint32_t at = sizeof(nt_security_descriptor_relative_t);
  // `field` is the place in the header that receives the part's offset. Every part's length is a
  // multiple of 4, so each one starts aligned without padding. In the 172-byte case the DACL lands
  // at 20, the owner at 116 and the group at 144.
  auto place = [&](const uint8_t *part, uint32_t len, uint32_t field) {
    if (!part) return;
    std::memcpy(p + at, part, len);
    host_sec_sd_put32(p + field, at);
    at += len;
  };
  // The header positions must agree with those relative_parts reads: 4 owner, 8 group, 12 SACL, 16
  // DACL.
  place(parts.sacl, parts.sacl_len, 12);
  place(parts.dacl, parts.dacl_len, 16);
  place(parts.owner, parts.owner_len, 4);
  place(parts.group, parts.group_len, 8);
  *length = need;
  return true;
}

bool host_relative_sd_parts(const void *sd, uint32_t length, const nt_sid_t **owner,
                            const nt_sid_t **group, bool *dacl_present, const nt_acl_t **dacl,
                            uint16_t *control) {
  // The results point into `sd` and last only as long as it does. On failure none of the outputs
  // is written, so a caller that has not checked the bytes before must test the return value.
  // Owner, group and DACL may be null on success.
  Parts parts;
  if (uint32_t e = relative_parts(static_cast<const uint8_t *>(sd), length, &parts))
    return host_sec_sd_fail(e);
  *owner = reinterpret_cast<const nt_sid_t *>(parts.owner);
  *group = reinterpret_cast<const nt_sid_t *>(parts.group);
  *dacl_present = (parts.control & NT_SE_DACL_PRESENT) != 0;
  *dacl = reinterpret_cast<const nt_acl_t *>(parts.dacl);
  *control = parts.control;
  return true;
}
