// Storage descriptors: reading a file's descriptor, the message table, and freeing
// descriptors of both forms.
#include "ks/server_id_nt.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "host/host.h"
#include "host/host_sec.h"
#include "ks/imsg.h"
#include "nt/ntsec.h"
#include "no_throw.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"

namespace {

// Converts between file protection records and NT security descriptors. server_get_file_sd fetches
// a file's descriptor into a self-relative block with a hidden length, which server_sd_length
// returns for server_parse_fsobj_sd to check the parts against before it reduces the DACL to one
// owner, one group and the mask for everyone. In the other direction, server_mode_to_masks fills a
// record's masks and server_build_fsobj_sd lays them out as an absolute descriptor. The entry
// order written by the builder is the order the parser tests, so the two must change together.
// Descriptors of both forms end in server_sd_free, which picks the way to free them from the
// control word.
KS_MSG_TABLE(kServerIdNtSdTable, SERVER_ID_NT_MSGS, "ks_lib", "server_id_nt", 17);

// The parser refuses a descriptor that lacks one of these three parts. The size query and the
// fetch must ask for the same set, or the size would not fit the data.
constexpr uint32_t kSdInfo = HOST_OWNER_SECURITY_INFORMATION | HOST_GROUP_SECURITY_INFORMATION |
                             HOST_DACL_SECURITY_INFORMATION;

// Self-relative blocks of this module carry their length in a hidden word before the
// descriptor, so that the parsers can check every part against it.
struct RelativeBlock {
  uint32_t length;
  uint32_t pad;
  // Starts at offset 8, so the pointer handed out is not the one calloc returned; freeing has to
  // step back by this offset first.
  alignas(8) uint8_t bytes[1];
};

}  // namespace

namespace ks {

const imsg_msg_table_t *server_id_nt_table() { return &kServerIdNtSdTable; }

// For a length of 100 this takes 108 bytes and returns the address 8 bytes in. The control word is
// still zero then, so until a descriptor has been read into the block, server_sd_length gives 0
// and server_sd_free would take it for an absolute one.
nt_security_descriptor_t *relative_sd_alloc(uint32_t length) {
  auto *block = static_cast<RelativeBlock *>(calloc(1, offsetof(RelativeBlock, bytes) + length));
  if (block == nullptr) return nullptr;
  block->length = length;
  return reinterpret_cast<nt_security_descriptor_t *>(block->bytes);
}

// The resulting pointers lead either into the caller's block or into this object's own copies, so
// both must outlive their use, and the object must not be moved after a read.
uint32_t RelativeParts::read(const void *sd, uint32_t length) {
  const nt_sid_t *o, *g;
  const nt_acl_t *d;
  if (!host_relative_sd_parts(sd, length, &o, &g, &dacl_present, &d, &control))
    return NT_ERROR_INVALID_SECURITY_DESCR;
  // The host layer has checked that each part lies inside the block: a SID holds 8 bytes and
  // its sub-authorities, a DACL the size in its header and valid entries.  Parts that are not
  // aligned for their records are read from aligned copies.
  auto copy_sid = [](const nt_sid_t *from, nt_sid_t *to) -> const nt_sid_t * {
    // A missing part stays NULL and is no error here; the parser decides what its absence means.
    if (from == nullptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(from) % alignof(nt_sid_t) == 0) return from;
    auto *bytes = reinterpret_cast<const uint8_t *>(from);
    // Byte 1 is the sub-authority count: with 5 of them 28 bytes are copied, and with the maximum
    // of 15 the copy takes 68, the full size of the record.
    memcpy(to, bytes, 8 + 4 * size_t(bytes[1]));
    return to;
  };
  owner = copy_sid(o, &owner_copy_);
  group = copy_sid(g, &group_copy_);
  dacl = d;
  // The test uses the alignment of an entry, not of the list header, because AceWalk reads the
  // entries in place through nt_access_ace_t.
  if (d != nullptr && reinterpret_cast<uintptr_t>(d) % alignof(nt_access_ace_t) != 0) {
    auto *bytes = reinterpret_cast<const uint8_t *>(d);
    // The list's size is a little-endian 16-bit value at offset 2, put together from bytes because
    // the header may be misaligned: 0x5C then 0x01 gives 0x015C, or 348.
    const size_t size = size_t(bytes[2]) | size_t(bytes[3]) << 8;
    // Allocating whole words gives the alignment the entries need, and the size is rounded up: 30
    // bytes take 8 words. The nothrow form makes the NULL test below meaningful.
    dacl_copy_.reset(new (std::nothrow) uint32_t[(size + 3) / 4]);
    if (dacl_copy_ == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
    memcpy(dacl_copy_.get(), bytes, size);
    dacl = reinterpret_cast<const nt_acl_t *>(dacl_copy_.get());
  }
  return 0;
}

void relative_sd_discard(nt_security_descriptor_t *sd) {
  if (sd == nullptr) return;
  free(reinterpret_cast<uint8_t *>(sd) - offsetof(RelativeBlock, bytes));
}

nt_security_descriptor_t *absolute_sd_alloc(uint32_t dacl_size, nt_sid_t **owner,
                                            nt_sid_t **group) {
  auto *dacl = static_cast<nt_acl_t *>(calloc(1, dacl_size));
  auto *sd = static_cast<nt_security_descriptor_t *>(
      calloc(1, sizeof(nt_security_descriptor_t) + 2 * NT_SECURITY_MAX_SID_SIZE));
  // One of the two allocations may have succeeded, so both are released; free accepts NULL.
  if (dacl == nullptr || sd == nullptr) {
    free(dacl);
    free(sd);
    return nullptr;
  }
  // From here server_sd_free can release both blocks, since the zeroed control word already reads
  // as the absolute form.
  sd->dacl = dacl;
  *owner = reinterpret_cast<nt_sid_t *>(reinterpret_cast<uint8_t *>(sd) + sizeof *sd);
  *group = reinterpret_cast<nt_sid_t *>(reinterpret_cast<uint8_t *>(*owner) +
                                        NT_SECURITY_MAX_SID_SIZE);
  return sd;
}

bool absolute_sd_finish(nt_security_descriptor_t *sd, nt_sid_t *owner, nt_sid_t *group) {
  nt_acl_t *dacl = sd->dacl;
  const bool initialised =
      host_initialize_security_descriptor(sd, NT_SECURITY_DESCRIPTOR_REVISION);
  sd->dacl = dacl;
  // The chain stops at the first failure, which keeps that call's last error for the caller. The
  // false arguments leave the defaulted flags clear; the parser treats a part marked as defaulted
  // as missing.
  return initialised && host_set_sd_owner(sd, owner, false) &&
         host_set_sd_group(sd, group, false) && host_set_sd_dacl(sd, true, dacl, false);
}

}  // namespace ks

// The length word exists just for blocks from relative_sd_alloc, so a self-relative descriptor
// from elsewhere must not be passed in. NULL and absolute descriptors give 0.
uint32_t server_sd_length(const nt_security_descriptor_t *descriptor) {
  if (descriptor == nullptr || !(descriptor->control & NT_SE_SELF_RELATIVE)) return 0;
  auto *bytes = reinterpret_cast<const uint8_t *>(descriptor);
  auto *block = reinterpret_cast<const RelativeBlock *>(bytes - offsetof(RelativeBlock, bytes));
  return block->length;
}

void server_sd_free(nt_security_descriptor_t *descriptor) {
  if (descriptor == nullptr) return;
  if (descriptor->control & NT_SE_SELF_RELATIVE) {
    auto *bytes = reinterpret_cast<uint8_t *>(descriptor);
    free(bytes - offsetof(RelativeBlock, bytes));
    return;
  }
  // An absolute descriptor of this module is one block with its owner and group; the DACL
  // is a block of its own.
  free(descriptor->dacl);
  free(descriptor);
}

uint32_t server_get_file_sd(const char *path, nt_security_descriptor_t **descriptor) {
  *descriptor = nullptr;
  // The path conversion can throw when memory runs out; the wrapper turns that into the error code
  // given first.
  return ks::no_throw(uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY), [&]() -> uint32_t {
    std::u16string wide = host_utf16(path);
    uint32_t needed = 0;
    // This call passes no buffer, so failing with NT_ERROR_INSUFFICIENT_BUFFER is the expected
    // outcome and sets needed. Other errors, such as a missing file, go back to the caller.
    if (!host_get_file_security(wide.c_str(), kSdInfo, nullptr, 0, &needed) &&
        host_get_last_error() != NT_ERROR_INSUFFICIENT_BUFFER)
      return host_get_last_error();
    // The hidden length is fixed here from the first call's answer. If the descriptor grows before
    // the second call, that call fails and its error is returned rather than a cut-off descriptor.
    nt_security_descriptor_t *sd = ks::relative_sd_alloc(needed);
    if (sd == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
    if (!host_get_file_security(wide.c_str(), kSdInfo, sd, needed, &needed)) {
      // Saved before the block is freed, since freeing may change the last error.
      uint32_t e = host_get_last_error();
      ks::relative_sd_discard(sd);
      return e;
    }
    *descriptor = sd;
    return 0;
  });
}

// --- Masks and modes ---

namespace {

constexpr uint32_t kServerIdNtSdFileAllAccess = 0x001F01FFu;
constexpr uint32_t kServerIdNtSdGenericAll = 0x10000000u;
constexpr uint32_t kGenericWriteDelete = 0x40010000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericReadExecute = 0xA0000000u;
constexpr uint32_t kOwnerInherit = 0xE00D0000u;
// Denied to the network SID when neither g_network_write nor the record's group_writable is set.
constexpr uint32_t kNetworkDenied = 0x00010116u;
// The bits class_bits needs before it reports read, for owner, group and others alike.
constexpr uint32_t kReadBack = 0x00120009u;
// Direct entries of a directory pass to its subdirectories through this flag; new files get their
// rights from the inherit-only copies instead.
constexpr uint8_t kContainerInherit = NT_CONTAINER_INHERIT_ACE;
// Such an entry does not apply to the directory that carries it, so the parser leaves it out of
// the directory's own rights.
constexpr uint8_t kInheritOnlyCopy = NT_OBJECT_INHERIT_ACE | NT_INHERIT_ONLY_ACE;
constexpr uint8_t kBothInherit = NT_OBJECT_INHERIT_ACE | NT_CONTAINER_INHERIT_ACE;

// True when all of bits are present, not just some: a mask of 5 holds 4 but does not hold 6.
bool holds(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

// An owner with no permission bits still gets SERVER_OWNER_ALWAYS_MASK, while the other classes
// get 0.
uint32_t class_mask(int bits, bool owner) {
  uint32_t mask = owner ? SERVER_OWNER_ALWAYS_MASK : 0;
  if (bits & 4) mask |= owner ? SERVER_OWNER_READ_MASK : SERVER_READ_MASK;
  if (bits & 2) mask |= owner ? SERVER_OWNER_WRITE_MASK : SERVER_WRITE_MASK;
  if (bits & 1) mask |= owner ? SERVER_OWNER_EXECUTE_MASK : SERVER_EXECUTE_MASK;
  return mask;
}

// A right counts when its whole mask is there; a partial grant adds no bit, so custom masks can
// lose detail on the way to a mode.
int class_bits(uint32_t mask) {
  int bits = 0;
  if (holds(mask, SERVER_WRITE_MASK)) bits |= 2;
  if (holds(mask, SERVER_EXECUTE_MASK)) bits |= 1;
  if (holds(mask, kReadBack)) bits |= 4;
  return bits;
}

}  // namespace

namespace ks {

// Read when a descriptor is built; a later change does not alter descriptors that already exist.
int g_network_write = 0;
int g_impersonation_advised = 0;

}  // namespace ks

// For mode 0640 the owner's bits are 6, the group's 4 and the others' 0, and group_writable is 0
// because bit 020 is clear. The record's SIDs are left alone.
void server_mode_to_masks(int mode, server_protection_t *record) {
  record->owner_mask = class_mask((mode >> 6) & 7, true);
  record->group_mask = class_mask((mode >> 3) & 7, false);
  record->others_mask = class_mask(mode & 7, false);
  record->group_writable = (mode & 020) != 0;
}

int server_masks_to_mode(const server_protection_t *record) {
  return class_bits(record->owner_mask) << 6 | class_bits(record->group_mask) << 3 |
         class_bits(record->others_mask);
}

// --- Building and parsing storage descriptors ---

uint32_t server_build_fsobj_sd(const server_protection_t *record, const nt_sid_t *owner,
                               int is_directory, const nt_sid_t *product_group,
                               nt_security_descriptor_t **descriptor) {
  // Cleared before the checks, so a caller that passed a valid pointer finds NULL after a failure.
  // Note the two owners: the owner argument becomes the descriptor's owner, while record->owner is
  // the SID that receives the owner's access entry.
  if (descriptor != nullptr) *descriptor = nullptr;
  if (record == nullptr || owner == nullptr || descriptor == nullptr)
    return NT_ERROR_INVALID_PARAMETER;
  if (product_group == nullptr) {
    imsg_print(IMSG_KIND_ERROR, ks::server_id_nt_table(), SIDNT_MSG_NO_GROUP);
    return NT_ERROR_NONE_MAPPED;
  }
  const nt_sid_t *group = &record->group;
  if (!host_sid_is_valid(owner) || !host_sid_is_valid(group) || !host_sid_is_valid(&record->owner))
    return NT_ERROR_INVALID_SID;
  const bool group_is_pg = host_sid_equal(group, product_group);
  const bool group_is_admins = host_sid_equal(group, &host_sid_administrators);
  const uint32_t lg = host_sid_length(group), lo = host_sid_length(&record->owner),
                 ln = host_sid_length(&host_sid_network), le = host_sid_length(&host_sid_everyone),
                 lp = host_sid_length(product_group),
                 la = host_sid_length(&host_sid_administrators);
  // A list header takes 8 bytes and an access entry 8 plus its SID. A file has at most 6 entries,
  // so 8 + 6 * 8 = 56 besides the SIDs. A directory has at most 10, which need 88 of the 112. A
  // new entry must be counted here, or adding it can fail for lack of room.
  const uint32_t size = is_directory ? 2 * (lg + lo + ln + le + lp) + la + 112
                                     : lg + lo + ln + le + lp + la + 56;
  nt_sid_t *owner_copy = nullptr, *group_copy = nullptr;
  nt_security_descriptor_t *sd = ks::absolute_sd_alloc(size, &owner_copy, &group_copy);
  if (sd == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
  // Covers the error returns below; release hands the descriptor to the caller on success.
  ks::SdPtr guard(sd);  // server_sd_free frees the descriptor and its DACL
  nt_acl_t *dacl = sd->dacl;
  memcpy(owner_copy, owner, host_sid_length(owner));
  memcpy(group_copy, group, lg);

  const uint8_t direct = is_directory ? kContainerInherit : 0;
  bool ok = host_initialize_acl(dacl, size, NT_ACL_REVISION);
  // After one failure ok stays false and later additions are skipped, so the last error still
  // belongs to the call that failed.
  auto allow = [&](uint8_t flags, uint32_t mask, const nt_sid_t *sid) {
    ok = ok && host_add_access_allowed_ace(dacl, NT_ACL_REVISION, flags, mask, sid);
  };
  // The denial goes in first because Windows checks entries in list order, and an earlier allow
  // would win over it.
  if (!ks::g_network_write && !record->group_writable)
    ok = ok && host_add_access_denied_ace(dacl, NT_ACL_REVISION, is_directory ? kBothInherit : 0,
                                          kNetworkDenied, &host_sid_network);
  // A local copy, since the inherited rights below are worked out from the record's own mask. The
  // product group's mask is replaced by full access; administrators keep their extra bits and gain
  // full access.
  uint32_t group_mask = record->group_mask;
  if (group_is_pg)
    group_mask = kServerIdNtSdFileAllAccess;
  else if (group_is_admins)
    group_mask |= kServerIdNtSdFileAllAccess;
  // The parser finds these by position among the direct entries: group, everyone, owner, then the
  // product group. When the group is the product group its separate entry is left out, and
  // administrators come fourth.
  allow(direct, group_mask, group);
  allow(direct, record->others_mask, &host_sid_everyone);
  allow(direct, record->owner_mask, &record->owner);
  if (!group_is_pg) allow(direct, kServerIdNtSdFileAllAccess, product_group);
  if (is_directory) {
    // The inherited group entry uses generic rights, which Windows maps when a file is created. A
    // group with write and read gets 0x40010000 | 0xA0000000 = 0xE0010000; a group with none of
    // the three still gets an entry, with mask 0.
    uint32_t inherit = 0;
    if (group_is_pg || group_is_admins) {
      inherit = kServerIdNtSdGenericAll;
    } else {
      if (holds(record->group_mask, SERVER_WRITE_MASK)) inherit |= kGenericWriteDelete;
      if (holds(record->group_mask, SERVER_EXECUTE_MASK)) inherit |= kGenericExecute;
      if (holds(record->group_mask, SERVER_READ_MASK)) inherit |= kGenericReadExecute;
    }
    allow(kInheritOnlyCopy, inherit, group);
    allow(kInheritOnlyCopy, kGenericReadExecute, &host_sid_everyone);
    allow(kInheritOnlyCopy, kOwnerInherit, &record->owner);
    if (!group_is_pg) allow(kInheritOnlyCopy, kServerIdNtSdGenericAll, product_group);
  }
  // Left out when administrators are the group, whose entry already grants full access. For a
  // directory a single entry serves both the directory and what is created in it.
  if (!group_is_admins)
    allow(is_directory ? kBothInherit : 0, kServerIdNtSdFileAllAccess, &host_sid_administrators);
  if (!ok) return host_get_last_error();
  if (!host_acl_is_valid(dacl)) return NT_ERROR_INVALID_ACL;
  if (!ks::absolute_sd_finish(sd, owner_copy, group_copy)) return host_get_last_error();
  if (!host_sd_is_valid(sd)) return NT_ERROR_INVALID_SECURITY_DESCR;
  *descriptor = guard.release();
  return 0;
}

namespace {

// One entry's fields, copied out; sid still points into the list, so it is valid as long as the
// RelativeParts that supplied the DACL.
struct Ace {
  uint8_t type, flags;
  uint32_t mask;
  const nt_sid_t *sid;
};

// The entries of a DACL that the host layer has checked whole (as it does for the parts of a
// self-relative descriptor), one after the other: asking it for entry i would check the list
// again and walk to i.  The last error is left as that walk leaves it after the last entry.
class AceWalk {
 public:
  explicit AceWalk(const nt_acl_t *dacl) : p_(reinterpret_cast<const uint8_t *>(dacl)) {
    // The entry count is the 16-bit field at offset 4 of the list header.
    memcpy(&count_, p_ + 4, sizeof count_);
  }

  bool next(Ace *out) {
    if (index_ >= count_) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return false;
    }
    auto *a = reinterpret_cast<const nt_access_ace_t *>(p_ + at_);
    out->type = a->header.ace_type;
    out->flags = a->header.ace_flags;
    out->mask = a->mask;
    out->sid = reinterpret_cast<const nt_sid_t *>(&a->sid_start);
    // Entries vary in length with their SIDs: a 28-byte entry moves the offset from 8 to 36. The
    // step relies on the sizes the host layer has checked.
    at_ += a->header.ace_size;
    ++index_;
    return true;
  }

  // The position of the entry that next returned last, so it has a meaning only after next has
  // returned true. It counts skipped entries too.
  uint32_t index() const { return index_ - 1; }

 private:
  const uint8_t *p_;
  uint16_t count_ = 0;
  uint32_t index_ = 0;
  uint32_t at_ = sizeof(nt_acl_t);
};

// host_sid_equal(a, b) for b NULL or not: both valid, the same sub-authority count and bytes.
[[gnu::always_inline]] inline bool same_sid(const nt_sid_t *a, const nt_sid_t *b) {
  // A NULL product group therefore matches nothing, and the parse ends with SIDNT_MSG_NO_GROUP if
  // it gets as far as the layout checks.
  if (b == nullptr) return false;
  auto *x = reinterpret_cast<const uint8_t *>(a), *y = reinterpret_cast<const uint8_t *>(b);
  uint64_t head_x, head_y;
  // Copied because a SID need not be aligned for 64-bit reads. Equal heads mean equal revisions
  // and counts, so testing x alone below covers y as well.
  memcpy(&head_x, x, 8);
  memcpy(&head_y, y, 8);
  // The first eight bytes hold the revision, the count and the authority.
  if (head_x != head_y || x[0] != NT_SID_REVISION || x[1] > NT_SID_MAX_SUB_AUTHORITIES)
    return false;
  // Word by word: most SIDs that share their head differ in their first sub-authority.
  for (uint32_t i = 8, end = 8 + 4 * uint32_t(x[1]); i < end; i += 4) {
    uint32_t word_x, word_y;
    memcpy(&word_x, x + i, 4);
    memcpy(&word_y, y + i, 4);
    if (word_x != word_y) return false;
  }
  return true;
}

// Lets a return statement set the message index and give the code together; the caller may pass no
// explanation.
uint32_t parse_fail(int *explanation, int index, uint32_t code) {
  if (explanation != nullptr) *explanation = index;
  return code;
}

}  // namespace

uint32_t server_parse_fsobj_sd(const nt_security_descriptor_t *descriptor, uint32_t length,
                               int is_directory, const nt_sid_t *product_group,
                               server_protection_t *record, int *explanation) {
  // The default of -1 means that no message applies, as when the block itself is invalid. The
  // record is written after the last check, so a failed parse leaves it unchanged.
  if (explanation != nullptr) *explanation = -1;
  if (descriptor == nullptr || record == nullptr) return NT_ERROR_INVALID_PARAMETER;
  ks::RelativeParts parts;
  if (uint32_t e = parts.read(descriptor, length)) return e;
  const nt_sid_t *sd_owner = parts.owner, *sd_group = parts.group;
  const nt_acl_t *dacl = parts.dacl;
  const bool present = parts.dacl_present;
  const uint16_t control = parts.control;
  if (sd_owner == nullptr || (control & NT_SE_OWNER_DEFAULTED))
    return parse_fail(explanation, SIDNT_MSG_NO_OWNER_IN_SD, NT_ERROR_INVALID_SECURITY_DESCR);
  if (sd_group == nullptr || (control & NT_SE_GROUP_DEFAULTED))
    return parse_fail(explanation, SIDNT_MSG_NO_GROUP_IN_SD, NT_ERROR_INVALID_SECURITY_DESCR);
  // A DACL that is present but NULL means unrestricted access in Windows; it has no entries to
  // turn into masks and is refused like a missing one.
  if (!present || dacl == nullptr || (control & NT_SE_DACL_DEFAULTED))
    return parse_fail(explanation, SIDNT_MSG_NO_ACL_IN_SD, NT_ERROR_INVALID_ACL);
  if (dacl->revision != NT_ACL_REVISION) return NT_ERROR_INVALID_ACL;
  const nt_sid_t *pg = product_group;

  // The first four direct entries, for the checks by position. direct goes on counting past 4, and
  // later entries still reach the counters.
  Ace first[4] = {};
  int direct = 0, pg_count = 0, everyone_count = 0, other_count = 0, co_inherit = 0;
  uint32_t others_mask = 0;
  // The older layout: owner at position 2, the first group after it, the rest or-ed in.
  bool older = false, have_pos1 = false, have_everyone = false;
  Ace pos1{}, owner_e{}, group_e{}, everyone_e{};
  bool have_owner = false, have_group = false;
  Ace a;
  for (AceWalk walk(dacl); walk.next(&a);) {
    const uint32_t i = walk.index();
    // Skipped before direct is raised, so a leading denial does not shift the positions in first,
    // though it does shift the walk's index i.
    if (a.type == NT_ACCESS_DENIED_ACE_TYPE && same_sid(a.sid, &host_sid_network)) continue;
    if (a.type != NT_ACCESS_ALLOWED_ACE_TYPE)
      return parse_fail(explanation, SIDNT_MSG_WRONG_ACE_TYPE, NT_ERROR_INVALID_DATA);
    // Creator-owner is a placeholder that Windows replaces on inheritance, so it is accepted just
    // as an inherit-only entry. The newer layout also refuses it on files.
    if (same_sid(a.sid, &host_sid_creator_owner)) {
      if (!(a.flags & NT_INHERIT_ONLY_ACE))
        return parse_fail(explanation, SIDNT_MSG_BAD_CREATOR_OWNER, NT_ERROR_INVALID_DATA);
      co_inherit++;
      continue;
    }
    if (a.flags & NT_INHERIT_ONLY_ACE) continue;
    if (direct < 4) first[direct] = a;
    direct++;
    const bool a_pg = same_sid(a.sid, pg), a_everyone = same_sid(a.sid, &host_sid_everyone),
               a_admins = same_sid(a.sid, &host_sid_administrators);
    if (a_pg) pg_count++;
    if (a_everyone) {
      everyone_count++;
      others_mask |= a.mask;
      if (!have_everyone) everyone_e = a;
      have_everyone = true;
    }
    if (!a_pg && !a_everyone && !a_admins) other_count++;
    // A provisional mark. A newer descriptor with a leading network denial and the product group
    // as its group also has that group at index 1, but it has too few other entries to pass the
    // count test after the loop.
    if (i == 1 && a_pg) {
      older = true;
      pos1 = a;
      have_pos1 = true;
    }
    // The older layout's entries are looked at only once it is marked: telling groups from
    // users asks the account database.
    if (!older) continue;
    if (i == 2) {
      owner_e = a;
      have_owner = true;
      // A group in the owner's place withdraws the mark for good, since index 1 has already
      // passed.
      if (nt_sid_is_group(a.sid)) older = false;
    } else if (have_owner && same_sid(a.sid, owner_e.sid)) {
      owner_e.mask |= a.mask;
    } else if (have_owner && !have_group && nt_sid_is_group(a.sid)) {
      group_e = a;
      have_group = true;
    } else if (have_group && !a_pg && !a_everyone && !a_admins) {
      // Later entries for further SIDs, users included, widen the group's mask, as the record has
      // room for one group.
      group_e.mask |= a.mask;
    }
  }
  // If the product group has no entry at all, that is reported as the cause in preference to a
  // general parse message.
  const int missing_pg = pg_count == 0 ? SIDNT_MSG_NO_GROUP : SIDNT_MSG_PARSE_ACL;
  const Ace *owner_ace = nullptr, *group_ace = nullptr;
  if (older && other_count >= 3) {
    if (!have_pos1 || !have_everyone || !have_owner || !have_group)
      return parse_fail(explanation, missing_pg, NT_ERROR_INVALID_DATA);
    if (!same_sid(pos1.sid, pg) || !same_sid(everyone_e.sid, &host_sid_everyone))
      return parse_fail(explanation, SIDNT_MSG_PARSE_ACL, NT_ERROR_INVALID_DATA);
    owner_ace = &owner_e;
    group_ace = &group_e;
  } else {
    // Entries that are not for the product group, everyone or administrators number 2 with an
    // ordinary group (group and owner), and 1 when the group is the product group or
    // administrators (owner alone).
    if (pg_count == 0 || everyone_count == 0 || other_count < 1 || other_count > 2 ||
        (!is_directory && co_inherit > 0) || direct < 3)
      return parse_fail(explanation, missing_pg, NT_ERROR_INVALID_DATA);
    if (!same_sid(first[1].sid, &host_sid_everyone))
      return parse_fail(explanation, SIDNT_MSG_BAD_EVERYONE, NT_ERROR_INVALID_DATA);
    // A fourth entry other than administrators has to be the product group's own. With three
    // entries, or administrators fourth, the first entry must itself be the product group with
    // full access.
    if (direct >= 4 && !same_sid(first[3].sid, &host_sid_administrators)) {
      if (!same_sid(first[3].sid, pg))
        return parse_fail(explanation, SIDNT_MSG_BAD_PRODUCT_GROUP, NT_ERROR_INVALID_DATA);
      const uint32_t m = first[3].mask;
      // Three forms pass: the owner's own mask if it holds 0x1F0110, full access, or on a file a
      // mask that holds 0x1E0089.
      if (!((m == first[2].mask && holds(m, 0x1F0110)) || holds(m, kServerIdNtSdFileAllAccess) ||
            (!is_directory && holds(m, 0x1E0089))))
        return parse_fail(explanation, SIDNT_MSG_PARSE_ACL, NT_ERROR_INVALID_DATA);
      if (same_sid(first[0].sid, &host_sid_everyone) ||
          same_sid(first[0].sid, &host_sid_creator_owner))
        return parse_fail(explanation, SIDNT_MSG_BAD_GROUP_ACE, NT_ERROR_INVALID_DATA);
    } else if (other_count != 1 || !same_sid(first[0].sid, pg) ||
               !holds(first[0].mask, kServerIdNtSdFileAllAccess)) {
      return parse_fail(explanation, SIDNT_MSG_BAD_PRODUCT_GROUP, NT_ERROR_INVALID_DATA);
    }
    if (same_sid(first[2].sid, pg) || same_sid(first[2].sid, &host_sid_everyone) ||
        same_sid(first[2].sid, &host_sid_creator_owner))
      return parse_fail(explanation, SIDNT_MSG_BAD_OWNER_ACE, NT_ERROR_INVALID_DATA);
    owner_ace = &first[2];
    group_ace = &first[0];
  }
  // Each SID is followed by zero bytes to the end of its field, as in a cleared record.
  auto put_sid = [](nt_sid_t *to, const nt_sid_t *from) {
    // Cleared in pieces the compiler stores directly (68 bytes at once become a string store).
    static_assert(sizeof(nt_sid_t) == 64 + 4);
    auto *bytes = reinterpret_cast<uint8_t *>(to);
    memset(bytes, 0, 64);
    memset(bytes + 64, 0, 4);
    // Checked whole.  Word by word: a SID is at most 68 bytes, too short for a string copy
    // to pay for its start.
    const auto *src = reinterpret_cast<const uint8_t *>(from);
    // The length is a multiple of 4, so after the 8-byte steps either nothing or one word is left:
    // 5 sub-authorities give 28 bytes, three steps and one word.
    const size_t n = 8 + 4 * size_t(from->sub_authority_count);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, src + i, 8);
      memcpy(bytes + i, &w, 8);
    }
    if (i < n) {
      uint32_t w;
      memcpy(&w, src + i, 4);
      memcpy(bytes + i, &w, 4);
    }
  };
  // Two SIDs and the six fields set below make up the whole record, so a successful parse leaves
  // no byte of it unwritten.
  static_assert(sizeof(server_protection_t) == 2 * sizeof(nt_sid_t) + 6 * 4, "no padding");
  put_sid(&record->owner, owner_ace->sid);
  put_sid(&record->group, group_ace->sid);
  record->owner_mask = owner_ace->mask;
  record->group_mask = group_ace->mask;
  record->others_mask = others_mask;
  // Tells whether the descriptor's owner is also the SID of the owner's entry; the builder allows
  // the two to differ.
  record->owner_matches = same_sid(sd_owner, &record->owner);
  record->group_matches = same_sid(sd_group, &record->group);
  // Requires the whole write mask, so a group with part of the write rights counts as not
  // writable.
  record->group_writable = holds(record->group_mask, SERVER_WRITE_MASK);
  return 0;
}
