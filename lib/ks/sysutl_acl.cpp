// Access-control lists kept as the DACLs of security descriptors: the list objects, their
// entries and permission sets, the stored form and its reading back, the text form, the
// canonical comparison and the mode edit.
#include "ks/sysutl_acl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_sec.h"
#include "ks/imsg.h"
#include "ks/llist.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "no_throw.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"
#include "sysutl_acl_priv.h"

namespace {

// The kind of a handle decides what its ref points at and which accessor takes it: acl_of,
// entry_of or mask_of. Each of them answers nullptr for a handle of another kind, so mixing up
// handles ends in an early return and not in a bad cast.
enum : int { kKindAcl = 0, kKindEntry = 1, kKindPermset = 2 };

// The rights of the four common masks and the mark of each in the text form.
constexpr uint32_t kSysutlAclFileAllAccess = 0x001F01FFu;
constexpr uint32_t kSysutlAclGenericAll = 0x10000000u;
// Built from rights listed in kNamedRights: FILE_GENERIC_READ, FILE_GENERIC_WRITE and
// FILE_GENERIC_EXECUTE together give 0x001201BF, and DELETE (0x10000) makes it 0x001301BF.
constexpr uint32_t kChangeMask = 0x001301BFu;
// FILE_GENERIC_READ (0x120089) together with FILE_GENERIC_EXECUTE (0x1200A0) gives 0x1200A9.
// common_mark compares whole masks, so one bit more or less loses the mark.
constexpr uint32_t kReadMask = 0x001200A9u;
constexpr uint32_t kOwnerExtra = 0x000D0000u;  // DELETE, WRITE_DAC, WRITE_OWNER

// Everyone SID of OTHER entries: shared, never freed.
nt_sid_t *everyone() { return nt_get_enum_sid(0); }

// One entry of a list. The link is embedded, and its value field leads back to the entry. Handles
// point at the entry without owning it: it lives until sysutl_acl_delete_entry removes it or its
// list is freed.
struct AclEnt {
  uint32_t aclnt_magic;
  llist_d_t link;
  int tag;
  nt_sid_t *sid;  // an owned 68-byte buffer, or everyone() for OTHER
  uint32_t mask;
};

// The list behind a handle of kind kKindAcl. It starts zeroed, so entries.next is nullptr until
// the first insertion and the ring is closed from then on. Code that walks it has to accept both
// forms of an empty list: a null next, and a next that leads back to the sentinel.
struct NtAcl {
  uint32_t ent_magic;
  llist_d_t entries;  // sentinel
  // Null before the first call. Equal to the sentinel once the end was reached, or when the first
  // element was handed out and then deleted.
  llist_d_t *cursor;  // the element last handed out by sysutl_acl_get_entry
  int count;
};

struct SysutlAclHandle {
  uint32_t magic;
  int kind;
  void *ref;  // NtAcl, AclEnt, or the entry's mask
};

// A null handle, a foreign magic or another kind yields nullptr, which callers turn into EINVAL or
// a quiet 0. A wrong magic in the list itself is treated as a broken invariant and goes to the
// assertion.
NtAcl *acl_of(const SysutlAclHandle *h) {
  if (h == nullptr || h->magic != SYSUTL_ACL_HANDLE_MAGIC || h->kind != kKindAcl) return nullptr;
  auto *a = static_cast<NtAcl *>(h->ref);
  if (a == nullptr) return nullptr;
  NtAcl *nt_acl_p = a;
  PFM_ASSERT(nt_acl_p->ent_magic == NT_ACL_MAGIC);
  return a;
}

AclEnt *entry_of(const SysutlAclHandle *h) {
  if (h == nullptr || h->magic != SYSUTL_ACL_HANDLE_MAGIC || h->kind != kKindEntry) return nullptr;
  auto *data_p = static_cast<AclEnt *>(h->ref);
  // The ref is null after sysutl_acl_delete_entry was called with this handle, so later calls with
  // it find no entry.
  if (data_p == nullptr) return nullptr;
  PFM_ASSERT(data_p->aclnt_magic == NT_ACLENT_MAGIC);
  return data_p;
}

// The result points straight into the entry, so changes made through a permission set take effect
// at once and need no call to put them back. The entry must outlive the permission set.
uint32_t *mask_of(const SysutlAclHandle *h) {
  if (h == nullptr || h->magic != SYSUTL_ACL_HANDLE_MAGIC || h->kind != kKindPermset)
    return nullptr;
  return static_cast<uint32_t *>(h->ref);
}

SysutlAclHandle *sysutl_acl_new_handle(int kind, void *ref) {
  // Taken from malloc because sysutl_acl_free releases handles and text blocks alike with free.
  auto *h = static_cast<SysutlAclHandle *>(malloc(sizeof(SysutlAclHandle)));
  if (h == nullptr) return nullptr;
  h->magic = SYSUTL_ACL_HANDLE_MAGIC;
  h->kind = kind;
  h->ref = ref;
  return h;
}

NtAcl *new_acl() {
  auto *a = static_cast<NtAcl *>(calloc(1, sizeof(NtAcl)));
  if (a == nullptr) return nullptr;
  a->ent_magic = NT_ACL_MAGIC;
  return a;
}

AclEnt *new_entry() {
  auto *e = static_cast<AclEnt *>(calloc(1, sizeof(AclEnt)));
  if (e == nullptr) return nullptr;
  // Room for the largest SID, so a later qualifier of any length fits without reallocation. The
  // zeroed buffer holds no usable SID until one is set.
  e->sid = static_cast<nt_sid_t *>(calloc(1, NT_SECURITY_MAX_SID_SIZE));
  if (e->sid == nullptr) {
    free(e);
    return nullptr;
  }
  e->aclnt_magic = NT_ACLENT_MAGIC;
  return e;
}

void free_entry(AclEnt *e) {
  // The test is on the pointer and not on the tag: whoever puts everyone() into an entry must
  // first free the entry's own buffer, and whoever takes it out must supply a new one.
  if (e->sid != everyone()) free(e->sid);
  e->aclnt_magic = 0;
  free(e);
}

void free_acl(NtAcl *a) {
  // Always removes the first element, so the loop never steps through an entry that has been
  // freed. The null test covers a list that never had an entry.
  while (a->entries.next != nullptr && a->entries.next != &a->entries) {
    auto *e = static_cast<AclEnt *>(llist_d_remove(a->entries.next));
    free_entry(e);
  }
  a->ent_magic = 0;
  free(a);
}

void sysutl_acl_append(NtAcl *a, AclEnt *e, bool front) {
  llist_d_insert(&a->entries, e, &e->link, front ? LLIST_D_AT_FRONT : LLIST_D_AT_END);
  a->count++;
}

// The entries in list order.
std::vector<AclEnt *> entries(const NtAcl *a) {
  std::vector<AclEnt *> out;
  // A list that was never inserted into has a null next and would not lead back to the sentinel.
  if (a->entries.next == nullptr) return out;
  for (llist_d_t *l = a->entries.next; l != &a->entries; l = l->next)
    out.push_back(static_cast<AclEnt *>(l->value));
  return out;
}

// The tags that become an ACE. SYSUTL_ACL_MASK is left out here, and callers that accept it test
// for it separately.
bool stored_tag(int tag) {
  return tag == SYSUTL_ACL_USER_OBJ || tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP_OBJ ||
         tag == SYSUTL_ACL_GROUP || tag == SYSUTL_ACL_OTHER;
}

uint32_t sid_length(const nt_sid_t *sid) {
  // 8 bytes is the size of a SID without subauthorities. It stands in for an entry whose SID is
  // not valid, so that no length is asked of such a SID.
  return host_sid_is_valid(sid) ? host_sid_length(sid) : 8;
}

}  // namespace

namespace ks {

void acl_stored_form_free(AclStoredForm *form) {
  delete form;
}

// The stored form: the two fixed ACEs, then the entries by tag in the documented order.
uint32_t acl_build_stored_form(sysutl_acl_t acl, AclStoredForm **out) {
  *out = nullptr;
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(acl));
  if (a == nullptr) return EINVAL;
  std::vector<AclEnt *> all = entries(a);
  const nt_sid_t *network = nt_get_enum_sid(6);
  const nt_sid_t *group = nt_get_enum_sid(1);
  if (network == nullptr || group == nullptr) return NT_ERROR_NONE_MAPPED;
  // 8 bytes for the ACL header, then for each ACE 8 bytes of header and mask plus its SID. With
  // two 12-byte SIDs the fixed part is 8 + 20 + 20 = 48 bytes. This sum has to cover every ACE
  // added below, as the buffer does not grow.
  uint32_t size = 8 + 8 + host_sid_length(network) + 8 + host_sid_length(group);
  for (AclEnt *e : all) {
    // A MASK entry is accepted but takes no space, and none of the passes below writes it. It is
    // therefore lost when the list is stored and read back.
    if (e->tag == SYSUTL_ACL_MASK) continue;
    if (!stored_tag(e->tag)) return EINVAL;
    size += 8 + sid_length(e->sid);
  }
  auto *form = new (std::nothrow) AclStoredForm;
  if (form == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
  // Every early return from here on frees the form; only the release at the end hands it to the
  // caller, who gives it to acl_stored_form_free.
  std::unique_ptr<AclStoredForm> guard(form);
  // Rounded up to a multiple of four, the alignment Windows asks of an ACL: 61 would become 64,
  // while 48 stays 48.
  form->acl.assign((size + 3) & ~3u, 0);
  auto *dacl = reinterpret_cast<nt_acl_t *>(form->acl.data());
  if (!host_initialize_security_descriptor(&form->sd, NT_SECURITY_DESCRIPTOR_REVISION) ||
      !host_initialize_acl(dacl, uint32_t(form->acl.size()), NT_ACL_REVISION))
    return host_get_last_error();
  // These two ACEs must stay first and in this order. Windows evaluates ACEs from the front, so
  // the denial of the write rights counts before any grant that follows, and acl_parse_stored_form
  // accepts a list only with this pair at indexes 0 and 1.
  if (!host_add_access_denied_ace(dacl, NT_ACL_REVISION, 0, SYSUTL_ACL_WRITE_RIGHTS, network) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kSysutlAclFileAllAccess, group))
    return host_get_last_error();
  auto add = [&](const AclEnt *e, uint32_t mask) {
    return host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, mask, e->sid);
  };
  bool ok = true;
  // USER_OBJ and GROUP_OBJ are written once. Further entries with these tags were counted in the
  // size but are not stored.
  auto first = [&](int tag) -> const AclEnt * {
    for (const AclEnt *e : all)
      if (e->tag == tag) return e;
    return nullptr;
  };
  if (const AclEnt *u = first(SYSUTL_ACL_USER_OBJ)) {
    uint32_t mask = u->mask;
    // An owner holding the complete read rights or the complete write rights also gets DELETE,
    // WRITE_DAC and WRITE_OWNER. Only the local copy is widened: the entry keeps its mask, and the
    // extra bits show up when the stored form is read back.
    if ((mask & SYSUTL_ACL_READ_RIGHTS) == SYSUTL_ACL_READ_RIGHTS ||
        (mask & SYSUTL_ACL_WRITE_RIGHTS) == SYSUTL_ACL_WRITE_RIGHTS)
      mask |= kOwnerExtra;
    ok = ok && add(u, mask);
  }
  for (const AclEnt *e : all)
    if (e->tag == SYSUTL_ACL_USER) ok = ok && add(e, e->mask);
  if (const AclEnt *g = first(SYSUTL_ACL_GROUP_OBJ)) ok = ok && add(g, g->mask);
  for (const AclEnt *e : all)
    if (e->tag == SYSUTL_ACL_GROUP) ok = ok && add(e, e->mask);
  // Everyone goes last, since the parser rejects a list in which anything follows it.
  for (const AclEnt *e : all)
    if (e->tag == SYSUTL_ACL_OTHER) ok = ok && add(e, e->mask);
  if (!ok) return host_get_last_error();
  if (!host_acl_is_valid(dacl)) return NT_ERROR_INVALID_ACL;
  // Owner and group of the descriptor come from these two calls and not from the USER_OBJ and
  // GROUP_OBJ entries, which only shape the DACL. Both SIDs are copied into the form so that they
  // last as long as its descriptor.
  nt_sid_t *user = nullptr, *primary = nullptr;
  if (!nt_get_user_sid(&user) || !nt_getgroup_sid(&primary)) return NT_ERROR_NONE_MAPPED;
  form->owner.assign(reinterpret_cast<uint8_t *>(user),
                     reinterpret_cast<uint8_t *>(user) + host_sid_length(user));
  form->group.assign(reinterpret_cast<uint8_t *>(primary),
                     reinterpret_cast<uint8_t *>(primary) + host_sid_length(primary));
  if (!host_set_sd_dacl(&form->sd, true, dacl, false) ||
      !host_set_sd_owner(&form->sd, reinterpret_cast<nt_sid_t *>(form->owner.data()), false) ||
      !host_set_sd_group(&form->sd, reinterpret_cast<nt_sid_t *>(form->group.data()), false))
    return host_get_last_error();
  if (!host_sd_is_valid(&form->sd)) return NT_ERROR_INVALID_SECURITY_DESCR;
  *out = guard.release();
  return 0;
}

// Parses a self-relative descriptor of the stored form into a new list.
uint32_t acl_parse_stored_form(const void *sd, uint32_t length, sysutl_acl_t *out) {
  *out = nullptr;
  // The tags are not stored, so they are worked out again from the position and type of each SID.
  // This works only for the order acl_build_stored_form writes; anything else is answered with
  // NT_ERROR_INVALID_ACL, and *out stays null on each failure.
  RelativeParts parts;
  if (uint32_t e = parts.read(sd, length)) return e;
  const nt_acl_t *dacl = parts.dacl;
  const bool present = parts.dacl_present;
  const uint16_t control = parts.control;
  // Five ACEs is the smallest list this module writes: the two fixed ones and an owner,
  // a group and Everyone.
  if (!present || dacl == nullptr || (control & NT_SE_DACL_DEFAULTED) ||
      dacl->revision != NT_ACL_REVISION || dacl->ace_count < 5)
    return NT_ERROR_INVALID_ACL;
  const nt_sid_t *network = nt_get_enum_sid(6);
  const nt_sid_t *product = nt_get_enum_sid(1);
  auto ace_at = [&](uint32_t i, const nt_access_ace_t **a) {
    const nt_ace_header_t *h = nullptr;
    if (!host_get_ace(dacl, i, &h)) return false;
    *a = reinterpret_cast<const nt_access_ace_t *>(h);
    return true;
  };
  auto sid_of = [](const nt_access_ace_t *a) {
    return reinterpret_cast<const nt_sid_t *>(&a->sid_start);
  };
  const nt_access_ace_t *a0, *a1;
  if (!ace_at(0, &a0) || !ace_at(1, &a1) || a0->header.ace_type != NT_ACCESS_DENIED_ACE_TYPE ||
      !host_sid_equal(sid_of(a0), network) || a1->header.ace_type != NT_ACCESS_ALLOWED_ACE_TYPE ||
      !host_sid_equal(sid_of(a1), product))
    return NT_ERROR_INVALID_ACL;
  NtAcl *a = new_acl();
  if (a == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
  bool seen_user = false, seen_group = false;
  uint32_t result = 0;
  // After the fixed pair, the first SID that is not a group is USER_OBJ and later ones are USER;
  // the first group is GROUP_OBJ and later ones are GROUP. ACEs for ann, bob, staff, guests and
  // Everyone thus become USER_OBJ, USER, GROUP_OBJ, GROUP and OTHER.
  for (uint32_t i = 2; i < dacl->ace_count && result == 0; i++) {
    const nt_access_ace_t *ace;
    if (!ace_at(i, &ace) || ace->header.ace_type != NT_ACCESS_ALLOWED_ACE_TYPE) {
      result = NT_ERROR_INVALID_ACL;
      break;
    }
    const nt_sid_t *sid = sid_of(ace);
    AclEnt *e = new_entry();
    if (e == nullptr) {
      result = NT_ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    e->mask = ace->mask;
    if (host_sid_equal(sid, everyone())) {
      // Everyone must be the last ACE. The error is only noted here: the entry is still completed
      // and appended, so that free_acl releases it with the rest.
      if (i + 1 != dacl->ace_count) result = NT_ERROR_INVALID_ACL;
      // The entry's own buffer goes first, because OTHER entries point at the shared SID.
      free(e->sid);
      e->sid = everyone();
      e->tag = SYSUTL_ACL_OTHER;
    } else if (nt_sid_is_group(sid)) {
      e->tag = seen_group ? SYSUTL_ACL_GROUP : SYSUTL_ACL_GROUP_OBJ;
      seen_group = true;
    } else {
      // Users have to come before groups. A user after a group would break the order by which the
      // first of each sort is told apart from the rest.
      if (seen_group) result = NT_ERROR_INVALID_ACL;
      e->tag = seen_user ? SYSUTL_ACL_USER : SYSUTL_ACL_USER_OBJ;
      seen_user = true;
    }
    if (e->tag != SYSUTL_ACL_OTHER) memcpy(e->sid, sid, host_sid_length(sid));
    // Inserting at the front turns the order round: the list starts with OTHER and ends with
    // USER_OBJ. The stored form and the comparison pick entries by tag, so they don't depend on
    // where a tag stands in the list.
    sysutl_acl_append(a, e, true);
  }
  if (result != 0) {
    free_acl(a);
    return result;
  }
  SysutlAclHandle *h = sysutl_acl_new_handle(kKindAcl, a);
  if (h == nullptr) {
    free_acl(a);
    return NT_ERROR_NOT_ENOUGH_MEMORY;
  }
  *out = h;
  return 0;
}

}  // namespace ks

// --- Lists and entries ---

int sysutl_acl_init(int count, sysutl_acl_t *acl) {
  (void)count;
  if (acl == nullptr) return 0;
  *acl = nullptr;
  NtAcl *a = new_acl();
  if (a == nullptr) return ENOMEM;
  SysutlAclHandle *h = sysutl_acl_new_handle(kKindAcl, a);
  if (h == nullptr) {
    free_acl(a);
    return ENOMEM;
  }
  *acl = h;
  return 0;
}

// Takes the address of the caller's pointer and sets it to null afterwards, so a second call does
// nothing. For an entry or permission set only the handle is released, and the entry stays in its
// list. Freeing a list handle frees its entries too, after which no handle to them may be used.
int sysutl_acl_free(void *object_p) {
  if (object_p == nullptr) return 0;
  void **slot = static_cast<void **>(object_p);
  void *object = *slot;
  if (object == nullptr) return 0;
  auto *h = static_cast<SysutlAclHandle *>(object);
  // A text block may be shorter than a handle; only a block that is one has the magic at its
  // start, and every block of this module is at least four bytes long.
  if (h->magic == SYSUTL_ACL_HANDLE_MAGIC) {
    // This has to come before the magic is cleared, since acl_of checks the magic of the handle
    // again.
    if (h->kind == kKindAcl)
      if (NtAcl *a = acl_of(h)) free_acl(a);
    h->magic = 0;
  }
  free(object);
  *slot = nullptr;
  return 0;
}

// Validity is tested by building the stored form and throwing it away, so a list counts as valid
// exactly when the build succeeds. The return value is the build's code, which may be EINVAL or a
// Windows error; a null list gives 0 with *valid at 0.
int sysutl_acl_valid(sysutl_acl_t acl, int *valid) {
  if (valid == nullptr) return 0;
  *valid = 0;
  if (acl == nullptr) return 0;
  ks::AclStoredForm *form = nullptr;
  uint32_t e = ks::acl_build_stored_form(acl, &form);
  ks::acl_stored_form_free(form);
  *valid = e == 0;
  return int(e);
}

int sysutl_acl_create_entry(sysutl_acl_t *acl, sysutl_acl_entry_t *entry) {
  if (acl == nullptr || entry == nullptr) return 0;
  *entry = nullptr;
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(*acl));
  if (a == nullptr) return EINVAL;
  // The new entry has tag 0, mask 0 and a blank SID. Tag and qualifier are for the caller to set
  // before the list is stored.
  AclEnt *e = new_entry();
  if (e == nullptr) return ENOMEM;
  // The handle is made before the entry joins the list, so a failed allocation leaves the list as
  // it was.
  SysutlAclHandle *h = sysutl_acl_new_handle(kKindEntry, e);
  if (h == nullptr) {
    free_entry(e);
    return ENOMEM;
  }
  sysutl_acl_append(a, e, false);
  *entry = h;
  return 0;
}

int sysutl_acl_delete_entry(sysutl_acl_t acl, sysutl_acl_entry_t entry) {
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(acl));
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  // A null link means the entry is not in a list. The entry has to belong to the list passed in,
  // because that list's count is the one lowered.
  if (a == nullptr || e == nullptr || e->link.next == nullptr) return EINVAL;
  // Stepping the cursor back keeps a running walk intact. With A, B, C and the cursor on B,
  // deleting B moves it to A, and the next call hands out C. If A is deleted while current, the
  // cursor falls to the sentinel, whose next is B.
  if (a->cursor == &e->link) a->cursor = e->link.prev;
  llist_d_remove(&e->link);
  a->count--;
  free_entry(e);
  // Only this handle is told that the entry is gone. Other entry or permission-set handles to it
  // must not be used any more.
  static_cast<SysutlAclHandle *>(entry)->ref = nullptr;
  return 0;
}

// Hands out one entry per call in a new handle, which the caller releases with sysutl_acl_free.
// The end of the list is reported as 0 with a null *entry, so callers must test the entry and not
// just the return value. The cursor belongs to the list, so two walks over one list disturb each
// other.
int sysutl_acl_get_entry(sysutl_acl_t acl, int which, sysutl_acl_entry_t *entry) {
  if (acl == nullptr || entry == nullptr) return 0;
  *entry = nullptr;
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(acl));
  // Leaving early for an empty list also keeps a null entries.next from being followed below.
  if (a == nullptr || a->count == 0) return 0;
  llist_d_t *next;
  if (which == SYSUTL_ACL_FIRST_ENTRY)
    next = a->entries.next;
  else if (which == SYSUTL_ACL_NEXT_ENTRY)
    next = a->cursor == nullptr ? a->entries.next : a->cursor->next;
  else
    return EINVAL;
  if (next == &a->entries) {
    // With the cursor on the sentinel, a further SYSUTL_ACL_NEXT_ENTRY starts again at the first
    // entry.
    a->cursor = &a->entries;
    return 0;
  }
  SysutlAclHandle *h = sysutl_acl_new_handle(kKindEntry, next->value);
  if (h == nullptr) return ENOMEM;
  // Moved only once the handle exists, so a call that ran out of memory can be repeated without
  // skipping an entry.
  a->cursor = next;
  *entry = h;
  return 0;
}

int sysutl_acl_get_tag_type(sysutl_acl_entry_t entry, sysutl_acl_tag_t *tag) {
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  if (e == nullptr || tag == nullptr) return 0;
  *tag = e->tag;
  return 0;
}

// Besides the tag, this keeps the rule on SID ownership: an OTHER entry points at everyone(), and
// the remaining tags have their own buffer. Changing between USER and GROUP keeps the qualifier,
// while passing through OTHER drops it. If memory runs out, tag and SID both stay unchanged.
int sysutl_acl_set_tag_type(sysutl_acl_entry_t entry, sysutl_acl_tag_t tag) {
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  if (e == nullptr) return 0;
  if (!stored_tag(tag) && tag != SYSUTL_ACL_MASK) return EINVAL;
  if (tag == SYSUTL_ACL_OTHER && e->sid != everyone()) {
    nt_sid_t *world = everyone();
    if (world == nullptr) return ENOMEM;
    free(e->sid);
    e->sid = world;
  } else if (tag != SYSUTL_ACL_OTHER && e->sid == everyone()) {
    // Leaving OTHER: the entry gets its own buffer back, so that a qualifier can be set
    // without touching the shared SID.
    auto *own = static_cast<nt_sid_t *>(calloc(1, NT_SECURITY_MAX_SID_SIZE));
    if (own == nullptr) return ENOMEM;
    e->sid = own;
  }
  e->tag = tag;
  return 0;
}

int sysutl_acl_get_qualifier(sysutl_acl_entry_t entry, credutl_sid_t *sid) {
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  if (e == nullptr || sid == nullptr) return 0;
  // OTHER and MASK have no qualifier to report, and an entry whose SID was never set has none yet;
  // all three read as nobody with a return of 0.
  if (e->tag == SYSUTL_ACL_OTHER || e->tag == SYSUTL_ACL_MASK || !host_sid_is_valid(e->sid)) {
    *sid = CREDUTL_SID_NOBODY;
    return 0;
  }
  credutl_nt_sid_to_sid(e->sid, sid);
  return 0;
}

int sysutl_acl_set_qualifier(sysutl_acl_entry_t entry, const credutl_sid_t *sid) {
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  if (e == nullptr || sid == nullptr) return 0;
  // The conversion below writes into e->sid, so an entry that points at everyone() has to be
  // refused: the write would change the SID shared by all OTHER entries.
  if (sid->type != CREDUTL_SID_TYPE_NT || e->tag == SYSUTL_ACL_OTHER || e->sid == everyone())
    return EINVAL;
  credutl_sid_to_nt_sid(sid, CREDUTL_NT_SID_BUFFER_SIZE, e->sid);
  return 0;
}

// --- Permission sets ---

int sysutl_acl_get_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t *permset) {
  AclEnt *e = entry_of(static_cast<SysutlAclHandle *>(entry));
  if (e == nullptr || permset == nullptr) return 0;
  *permset = nullptr;
  // The handle refers to the mask inside the entry and not to a copy. Freeing the permission set
  // leaves the rights as they are.
  SysutlAclHandle *h = sysutl_acl_new_handle(kKindPermset, &e->mask);
  if (h == nullptr) return ENOMEM;
  *permset = h;
  return 0;
}

int sysutl_acl_clear_perms(sysutl_acl_permset_t permset) {
  if (uint32_t *mask = mask_of(static_cast<SysutlAclHandle *>(permset))) *mask = 0;
  return 0;
}

int sysutl_acl_add_perm(sysutl_acl_permset_t permset, sysutl_acl_perm_t perms) {
  uint32_t *mask = mask_of(static_cast<SysutlAclHandle *>(permset));
  if (mask == nullptr) return 0;
  // Rights are only added here; to replace them, call sysutl_acl_clear_perms first.
  // SYSUTL_ACL_ADD_RIGHTS goes in on every call, even when perms names none of the three.
  if (perms & SYSUTL_ACL_READ) *mask |= SYSUTL_ACL_READ_RIGHTS;
  if (perms & SYSUTL_ACL_WRITE) *mask |= SYSUTL_ACL_WRITE_RIGHTS;
  if (perms & SYSUTL_ACL_EXECUTE) *mask |= SYSUTL_ACL_EXECUTE_RIGHTS;
  *mask |= SYSUTL_ACL_ADD_RIGHTS;
  return 0;
}

int sysutl_acl_check_perm(sysutl_acl_permset_t permset, sysutl_acl_perm_t perm, int *present) {
  uint32_t *mask = mask_of(static_cast<SysutlAclHandle *>(permset));
  if (mask == nullptr || present == nullptr) return 0;
  *present = 0;
  // Asks for one permission at a time; a combination such as read with write matches no case and
  // gives EINVAL. A single shared bit is enough for "present", so a mask with only part of the
  // read rights still reports read.
  switch (perm) {
    case SYSUTL_ACL_READ: *present = (*mask & SYSUTL_ACL_READ_RIGHTS) != 0; return 0;
    case SYSUTL_ACL_WRITE: *present = (*mask & SYSUTL_ACL_WRITE_RIGHTS) != 0; return 0;
    case SYSUTL_ACL_EXECUTE: *present = (*mask & SYSUTL_ACL_EXECUTE_RIGHTS) != 0; return 0;
    default: return EINVAL;
  }
}

// Nothing to compute: MASK entries take no part in the stored form or the comparison.
int sysutl_acl_calc_mask(sysutl_acl_t *acl) {
  (void)acl;
  return 0;
}

// --- Not supported ---

int sysutl_acl_delete_perm(sysutl_acl_permset_t, sysutl_acl_perm_t) { return ENOSYS; }
int sysutl_acl_set_permset(sysutl_acl_entry_t, sysutl_acl_permset_t) { return ENOSYS; }
int sysutl_acl_from_text(const char *, sysutl_acl_t *) { return ENOSYS; }
int sysutl_acl_size(sysutl_acl_t, int *) { return ENOSYS; }
int sysutl_acl_get_fd(int, sysutl_acl_t *) { return ENOSYS; }
int sysutl_acl_set_fd(int, sysutl_acl_t) { return ENOSYS; }

// --- Text, comparison and modification ---

namespace {

struct NamedRight {
  const char *name;
  uint32_t bits;
};

// The order of this table is the order of the printed lines. Combined rights stand beside their
// parts and a row prints when all its bits are set, so mask 0x120089 gives READ_CONTROL,
// SYNCHRONIZE, FILE_GENERIC_READ, FILE_READ_DATA, FILE_READ_EA and FILE_READ_ATTRIBUTES.
const NamedRight kNamedRights[] = {
    {"STANDARD_RIGHTS_ALL", 0x1F0000},      {"DELETE", 0x10000},
    {"READ_CONTROL", 0x20000},              {"WRITE_DAC", 0x40000},
    {"WRITE_OWNER", 0x80000},               {"SYNCHRONIZE", 0x100000},
    {"STANDARD_RIGHTS_REQUIRED", 0xF0000},  {"SPECIFIC_RIGHTS_ALL", 0xFFFF},
    {"GENERIC_READ", 0x80000000},           {"GENERIC_WRITE", 0x40000000},
    {"GENERIC_EXECUTE", 0x20000000},        {"FILE_GENERIC_READ", 0x120089},
    {"FILE_GENERIC_WRITE", 0x120116},       {"FILE_GENERIC_EXECUTE", 0x1200A0},
    {"FILE_READ_DATA", 1},                  {"FILE_WRITE_DATA", 2},
    {"FILE_APPEND_DATA", 4},                {"FILE_READ_EA", 8},
    {"FILE_WRITE_EA", 0x10},                {"FILE_EXECUTE", 0x20},
    {"FILE_READ_ATTRIBUTES", 0x80},         {"FILE_WRITE_ATTRIBUTES", 0x100},
};

// The text buffer is sized per entry beforehand: one line for a common mask, one line per
// named right for any other.
constexpr size_t kCommonEntryBytes = 348;
constexpr size_t kOtherEntryBytes = 8004;

const char *common_mark(uint32_t mask) {
  if (mask == kSysutlAclFileAllAccess || mask == kSysutlAclGenericAll) return "F";
  if (mask == kChangeMask) return "C";
  if (mask == kReadMask) return "R";
  return nullptr;
}

const char *tag_name(int tag) {
  switch (tag) {
    case SYSUTL_ACL_USER_OBJ: return "USER_OBJ";
    case SYSUTL_ACL_USER: return "USER";
    case SYSUTL_ACL_GROUP_OBJ: return "GROUP_OBJ";
    case SYSUTL_ACL_GROUP: return "GROUP";
    case SYSUTL_ACL_OTHER: return "OTHER";
    default: return nullptr;
  }
}

uint32_t entry_text(const AclEnt *e, std::string *out) {
  if (!host_sid_is_valid(e->sid)) return NT_ERROR_INVALID_ACL;
  char name[256], domain[256];
  uint32_t name_size = sizeof name, domain_size = sizeof domain, use = 0;
  // The text shows account names, so each SID must resolve. One that doesn't makes
  // sysutl_acl_to_text fail as a whole, with no partial text.
  if (!host_lookup_account_sid(nullptr, e->sid, name, &name_size, domain, &domain_size, &use))
    return host_get_last_error();
  const char *tag = tag_name(e->tag);
  // MASK has no name here, so a list with a MASK entry has no text form.
  if (tag == nullptr) return NT_ERROR_INVALID_ACL;
  const char *mark = common_mark(e->mask);
  char mask[16];
  snprintf(mask, sizeof mask, "(%08x)", e->mask);
  *out += std::string(domain) + "\\" + name + ":" + mask + (mark ? mark : "") + "\t" + tag +
          "\r\n";
  if (mark != nullptr) return 0;
  // The 2 stands for the backslash and the colon, so the names of the rights line up under the
  // opening bracket of the mask: for DOM\bob: that is 3 + 3 + 2 = 8 spaces.
  const std::string indent(strlen(domain) + strlen(name) + 2, ' ');
  for (const NamedRight &r : kNamedRights)
    if ((e->mask & r.bits) == r.bits) *out += indent + r.name + "\r\n";
  return 0;
}

// The canonical copy of the comparison: views of the entries, not copies of them.
std::vector<const AclEnt *> canonical(const NtAcl *a) {
  std::vector<AclEnt *> all = entries(a);
  std::vector<const AclEnt *> out;
  auto first = [&](int tag) {
    for (const AclEnt *e : all)
      if (e->tag == tag) {
        out.push_back(e);
        return;
      }
  };
  auto sorted = [&](int tag) {
    std::vector<std::pair<int32_t, const AclEnt *>> named;
    for (const AclEnt *e : all)
      if (e->tag == tag) named.emplace_back(nt_sid_to_uid(e->sid), e);
    // Stable, so entries with the same id keep their list order.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (const auto &n : named) out.push_back(n.second);
  };
  first(SYSUTL_ACL_USER_OBJ);
  sorted(SYSUTL_ACL_USER);
  first(SYSUTL_ACL_GROUP_OBJ);
  sorted(SYSUTL_ACL_GROUP);
  first(SYSUTL_ACL_OTHER);
  return out;
}

bool same_qualifier(const AclEnt *x, const AclEnt *y) {
  credutl_sid_t a = CREDUTL_SID_NOBODY, b = CREDUTL_SID_NOBODY;
  if (host_sid_is_valid(x->sid)) credutl_nt_sid_to_sid(x->sid, &a);
  if (host_sid_is_valid(y->sid)) credutl_nt_sid_to_sid(y->sid, &b);
  return credutl_sid_eq(&a, &b);
}

// The Windows rights of mode bits read 4, write 2 and execute 1.
uint32_t class_rights(int bits) {
  uint32_t rights = 0;
  if (bits & 4) rights |= SYSUTL_ACL_READ_RIGHTS;
  if (bits & 2) rights |= SYSUTL_ACL_WRITE_RIGHTS;
  if (bits & 1) rights |= SYSUTL_ACL_EXECUTE_RIGHTS;
  return rights;
}

// The format must take four integers, in the order mode, owner, group, other.
void trace_mode(const char *format, int mode, int owner, int group, int other) {
  if (imsg_get_desired_verbosity() >= 3 && imsg_should_trace("ks", 3))
    imsg_print(IMSG_KIND_TRACE, format, -1, mode, owner, group, other);
}

}  // namespace

int sysutl_acl_to_text(sysutl_acl_t acl, int *length, char **text) {
  if (text == nullptr) return 0;
  *text = nullptr;
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(acl));
  if (a == nullptr) return 0;
  return ks::no_throw(ENOMEM, [&]() -> int {
    std::string out;
    // Starts at 1 for the terminating zero. One entry with a common mask and one without give 1 +
    // 348 + 8004 = 8353 bytes.
    size_t reserve = 1;
    for (const AclEnt *e : entries(a)) {
      reserve += common_mark(e->mask) ? kCommonEntryBytes : kOtherEntryBytes;
      if (uint32_t err = entry_text(e, &out)) return int(err);
    }
    // Never shorter than a handle: sysutl_acl_free looks for the handle magic in any block.
    reserve = std::max(reserve, sizeof(SysutlAclHandle));
    // The estimate is only a lower bound: the text's true size wins if it is larger, so the copy
    // below always fits.
    auto *block = static_cast<char *>(malloc(std::max(reserve, out.size() + 1)));
    if (block == nullptr) return ENOMEM;
    memcpy(block, out.c_str(), out.size() + 1);
    // The length leaves out the terminating zero, and it is written only on success.
    if (length != nullptr) *length = int(out.size());
    *text = block;
    return 0;
  });
}

int sysutl_acl_eq(sysutl_acl_t acl1, sysutl_acl_t acl2, int *equal) {
  if (equal == nullptr) return 0;
  if (acl1 == nullptr || acl2 == nullptr) {
    *equal = acl1 == acl2;
    return 0;
  }
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(acl1));
  NtAcl *b = acl_of(static_cast<SysutlAclHandle *>(acl2));
  if (a == nullptr || b == nullptr) return EINVAL;
  return ks::no_throw(ENOMEM, [&] {
    std::vector<const AclEnt *> x = canonical(a), y = canonical(b);
    bool same = x.size() == y.size();
    for (size_t i = 0; same && i < x.size(); i++) {
      same = x[i]->tag == y[i]->tag && x[i]->mask == y[i]->mask;
      // SIDs are compared for USER and GROUP only. USER_OBJ, GROUP_OBJ and OTHER match on tag and
      // mask alone, so lists for two different owners can be equal.
      if (same && (x[i]->tag == SYSUTL_ACL_USER || x[i]->tag == SYSUTL_ACL_GROUP))
        same = same_qualifier(x[i], y[i]);
    }
    *equal = same;
    return 0;
  });
}

int sysutl_acl_modify_perms(sysutl_acl_t *acl, int remove_mode, int add_mode) {
  if (acl == nullptr) return 0;
  NtAcl *a = acl_of(static_cast<SysutlAclHandle *>(*acl));
  if (a == nullptr) return EINVAL;
  // Splits the mode into its octal digits: 0750 gives 7 for the owner, 5 for the group and 0 for
  // others.
  const int r_owner = (remove_mode >> 6) & 7, r_group = (remove_mode >> 3) & 7,
            r_other = remove_mode & 7;
  const int a_owner = (add_mode >> 6) & 7, a_group = (add_mode >> 3) & 7, a_other = add_mode & 7;
  trace_mode("sysutl_acl_modify_perms: remove %0o is now %0o, %0o, %0o\n", remove_mode, r_owner,
             r_group, r_other);
  trace_mode("sysutl_acl_modify_perms: add %0o is now %0o, %0o, %0o\n", add_mode, a_owner,
             a_group, a_other);
  for (llist_d_t *l = a->entries.next; l != nullptr && l != &a->entries; l = l->next) {
    auto *e = static_cast<AclEnt *>(l->value);
    int removed, added;
    switch (e->tag) {
      case SYSUTL_ACL_USER_OBJ: removed = r_owner; added = a_owner; break;
      case SYSUTL_ACL_OTHER: removed = r_other; added = a_other; break;
      // Named users and groups follow the group digit, as does GROUP_OBJ. Removing 022 thus takes
      // the write rights from all of them and from OTHER, but not from USER_OBJ.
      case SYSUTL_ACL_USER:
      case SYSUTL_ACL_GROUP_OBJ:
      case SYSUTL_ACL_GROUP: removed = r_group; added = a_group; break;
      default: continue;
    }
    // Removal comes first, so a permission named in both modes ends up granted.
    e->mask &= ~class_rights(removed);
    // A digit of 0 adds nothing at all, not even SYSUTL_ACL_ADD_RIGHTS.
    if (added != 0) e->mask |= class_rights(added) | SYSUTL_ACL_ADD_RIGHTS;
  }
  return 0;
}

// --- Reading and storing ---

int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t *acl) {
  (void)type;
  if (path == nullptr || acl == nullptr) return 0;
  *acl = nullptr;
  int has_acl = 0;
  if (nt_fs_has_acl(path, &has_acl) != 0) return EINVAL;
  if (has_acl && (nt_osinfo() & NT_OS_ANY_NT) == 0) return EINVAL;
  std::u16string wide = ks::no_throw(std::u16string(), [&] { return host_utf16(path); });
  if (host_get_file_attributes(wide.c_str()) == HOST_INVALID_FILE_ATTRIBUTES)
    return int(host_get_last_error());
  nt_security_descriptor_t *sd = nullptr;
  if (uint32_t e = server_get_file_sd(path, &sd)) return int(e);
  uint32_t e = ks::acl_parse_stored_form(sd, server_sd_length(sd), acl);
  // The descriptor can go now, since the parser copied the SIDs and masks it needed.
  server_sd_free(sd);
  return int(e);
}

// Works on an existing path only; a missing one ends here with the translated error, although
// sysutl_acl_set_nt_sd would create it.
int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t acl) {
  (void)type;
  if (path == nullptr || acl == nullptr) return 0;
  std::u16string wide = ks::no_throw(std::u16string(), [&] { return host_utf16(path); });
  uint32_t attributes = host_get_file_attributes(wide.c_str());
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) return nt_win32error2errno(host_get_last_error());
  return sysutl_acl_set_nt_sd(path, (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) != 0, acl);
}

int sysutl_acl_set_nt_sd(const char *path, int is_directory, sysutl_acl_t acl) {
  if (path == nullptr || acl == nullptr) return 0;
  ks::AclStoredForm *form = nullptr;
  // The whole form is built before the file system is touched, so a list that can't be stored
  // neither creates nor changes anything.
  if (uint32_t e = ks::acl_build_stored_form(acl, &form)) return int(e);
  std::unique_ptr<ks::AclStoredForm, void (*)(ks::AclStoredForm *)> guard(
      form, ks::acl_stored_form_free);
  return ks::no_throw(ENOMEM, [&]() -> int {
    std::u16string wide = host_utf16(path);
    uint32_t length = 0;
    // The first call has no buffer and is made for the length alone, so its result is ignored; the
    // second one does the packing.
    host_make_self_relative_sd(&form->sd, nullptr, &length);
    std::vector<uint8_t> bytes(length);
    if (!host_make_self_relative_sd(&form->sd, bytes.data(), &length))
      return nt_win32error2errno(host_get_last_error());
    // For an object that already exists only the DACL is written; its owner and group stay as they
    // are.
    uint32_t info = HOST_DACL_SECURITY_INFORMATION;
    if (host_get_file_attributes(wide.c_str()) == HOST_INVALID_FILE_ATTRIBUTES) {
      bool created;
      if (is_directory) {
        created = host_create_directory(wide.c_str());
      } else {
        host_handle_t h = host_create_file(
            wide.c_str(), HOST_GENERIC_READ | HOST_GENERIC_WRITE,
            HOST_FILE_SHARE_READ | HOST_FILE_SHARE_WRITE | HOST_FILE_SHARE_DELETE,
            HOST_CREATE_NEW, 0);
        created = h != nullptr;
        // The handle only served to create the file. The descriptor is set by path further down,
        // for files and directories alike.
        if (h != nullptr) host_close_handle(h);
      }
      uint32_t err = created ? 0 : host_get_last_error();
      if (created) {
        // A new object takes the whole descriptor; its owner is already the creating user,
        // and writing the same owner again needs no right.
        info |= HOST_GROUP_SECURITY_INFORMATION;
      } else if (err != NT_ERROR_FILE_EXISTS && err != NT_ERROR_ALREADY_EXISTS) {
        imsg_print(IMSG_KIND_ERROR, ks::server_id_nt_table(),
                   is_directory ? SIDNT_MSG_CREATE_DIR : SIDNT_MSG_CREATE_FILE, path,
                   ks::Win32Text(err).text);
        return nt_win32error2errno(err);
      }
    }
    if (!host_set_file_security(wide.c_str(), info, bytes.data(), length)) {
      uint32_t err = host_get_last_error();
      imsg_print(IMSG_KIND_ERROR, ks::server_id_nt_table(), SIDNT_MSG_SET_ACL, path,
                 ks::Win32Text(err).text);
      return nt_win32error2errno(err);
    }
    return 0;
  });
}
