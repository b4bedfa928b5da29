// ACL records: classic and SID-based ACLs and role maps, their identities, normalisation,
// equality, growth and the operations that create, copy, compare, change and free them.
//
// Every text a record holds is its own stg_malloc block or the shared empty text, so that the
// many empty domains and names that normalisation produces cost nothing.  Arrays grow by
// copying (capacity 1, then the larger of twice and count + 1) and entries are removed by
// moving the last one into the hole, so entry order is not stable under removal.
#include "tbs/tbs_acl.h"

#include <stdlib.h>
#include <string.h>

#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "tbs_acl_priv.h"
#include "tbs_msgs.h"

namespace tbs::acl {

// Recognised by its address, not by its content. It is shared by many records, so nobody may write
// to it or hand it to stg_free; free_text makes that distinction.
char kEmptyText[1] = "";

// Reports the failure and returns the code, so that a caller can write the report and its own
// return as one statement.
tbs_status_t no_memory(const char *operation) {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), tbs::TBS_CMSG_OPERATION_FAILED,
             operation, tbs_strerror(TBS_ST_ENOMEM));
  return TBS_ST_ENOMEM;
}

// The flag is cleared on failure and otherwise left alone, so one flag set to true beforehand can
// cover several calls. A null text stays null and does not count as a failure.
char *dup_text(const char *text, bool *ok) {
  if (text == nullptr) return nullptr;
  if (*text == '\0') return kEmptyText;
  char *copy = stg_strdup(text);
  if (copy == nullptr) *ok = false;
  return copy;
}

// The slot is null afterwards, so freeing the same record again does nothing. A text from anywhere
// but dup_text or stg_malloc must not be put in a slot that ends here.
void free_text(char **text) {
  if (*text != nullptr && *text != kEmptyText) stg_free(*text);
  *text = nullptr;
}

// Null equals null and nothing else; in particular null and the empty text differ. Other texts are
// compared by collation, so equal texts may still differ in their bytes.
bool text_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strutl_stricoll(a, b) == 0;
}

namespace {

bool kind_alone(tbs_acl_id_kind_t kind) {
  return kind == TBS_ACL_ID_KIND_EVERYONE || kind == TBS_ACL_ID_KIND_OWNER_USER ||
         kind == TBS_ACL_ID_KIND_OWNER_GROUP;
}

// A range test, which relies on USER being the lowest and ROLE the highest of the kinds in the
// enumeration.
bool tbs_acl_valid_kind(tbs_acl_id_kind_t kind) {
  return kind >= TBS_ACL_ID_KIND_USER && kind <= TBS_ACL_ID_KIND_ROLE;
}

}  // namespace

bool id_eq(const tbs_acl_id_t &a, const tbs_acl_id_t &b) {
  if (a.kind != b.kind) return false;
  if (kind_alone(a.kind)) return true;
  return text_eq(a.domain, b.domain) && text_eq(a.name, b.name);
}

// Each kind is compared by the one field that identifies it, and the rest is ignored: two user
// entries with the same SID are equal whatever their names say. The hash of the index must agree
// with this choice.
bool sid_id_eq(const tbs_sid_acl_id_t &a, const tbs_sid_acl_id_t &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TBS_ACL_ID_KIND_EVERYONE:
    case TBS_ACL_ID_KIND_OWNER_USER:
    case TBS_ACL_ID_KIND_OWNER_GROUP:
      return true;
    case TBS_ACL_ID_KIND_DOMAIN:
      return text_eq(a.domain, b.domain);
    case TBS_ACL_ID_KIND_ROLE:
      return text_eq(a.name, b.name);
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
      return credutl_sid_eq(&a.sid, &b.sid) != 0;
    default:
      // Kinds that validation refuses only arrive by copy or decode; they equal nothing but
      // the same record.
      return &a == &b;
  }
}

// The target is overwritten without being freed, so it must not own texts yet. Both texts are
// assigned before the flag is looked at; on failure the cleanup therefore meets a copy, the shared
// text or null, and leaves both null.
bool copy_id(const tbs_acl_id_t &from, tbs_acl_id_t *out) {
  bool ok = true;
  out->kind = from.kind;
  out->domain = dup_text(from.domain, &ok);
  out->name = dup_text(from.name, &ok);
  if (!ok) tbs_acl_free_id(out);
  return ok;
}

bool copy_sid_id(const tbs_sid_acl_id_t &from, tbs_sid_acl_id_t *out) {
  bool ok = true;
  out->kind = from.kind;
  // The SID is held by value, so the two texts are the only parts that can run out of memory.
  out->sid = from.sid;
  out->domain = dup_text(from.domain, &ok);
  out->name = dup_text(from.name, &ok);
  if (!ok) tbs_sid_acl_free_id(out);
  return ok;
}

// Releases what the block holds but not the block, which is left as a valid empty list.
void free_cooked_entries(tbs_acl_cooked_info_t *info) {
  for (uint32_t i = 0; i < info->count; ++i) tbs_sid_acl_free_id(&info->entries[i].id);
  stg_free(info->entries);
  info->entries = nullptr;
  info->count = 0;
  info->capacity = 0;
}

// The callers here pair this with drop_index: the index remembers the block by address, and a
// later block could be given the same one.
void free_cooked(tbs_acl_cooked_info_t **cooked) {
  if (*cooked == nullptr) return;
  free_cooked_entries(*cooked);
  stg_free(*cooked);
  *cooked = nullptr;
}

// Allocates nothing: the result borrows the texts of the given identity or the shared empty text.
// It must not be freed, and it is good only as long as the given identity is; whoever stores it
// makes a copy first.
tbs_status_t normalise_id(const tbs_acl_id_t &given, tbs_acl_id_t *out) {
  *out = given;
  if (!tbs_acl_valid_kind(given.kind)) {
    error(TBS_ACL_MSG_BAD_KIND, int(given.kind));
    return TBS_ST_EINVAL;
  }
  // Texts that mean nothing for the kind are blanked rather than refused, so that an owner entry
  // given with a stray domain equals one given without.
  if (kind_alone(given.kind)) {
    out->domain = kEmptyText;
    out->name = kEmptyText;
  } else if (given.kind == TBS_ACL_ID_KIND_DOMAIN) {
    out->name = kEmptyText;
  } else if (given.kind == TBS_ACL_ID_KIND_ROLE) {
    out->domain = kEmptyText;
  }
  // Depends on the order of the enumeration: kinds below EVERYONE must have a domain. Where a new
  // kind is placed decides which of these two tests applies to it.
  if (empty(out->domain) && given.kind < TBS_ACL_ID_KIND_EVERYONE) {
    error(TBS_ACL_MSG_EMPTY_DOMAIN);
    return TBS_ST_ERROR;
  }
  // The kinds from DOMAIN through OWNER_GROUP are exempt; their names were blanked above.
  if (empty(out->name) &&
      (given.kind < TBS_ACL_ID_KIND_DOMAIN || given.kind > TBS_ACL_ID_KIND_OWNER_GROUP)) {
    error(TBS_ACL_MSG_EMPTY_NAME);
    return TBS_ST_ERROR;
  }
  return TBS_ST_OK;
}

tbs_status_t normalise_sid_id(const tbs_sid_acl_id_t &given, tbs_sid_acl_id_t *out) {
  *out = given;
  if (!tbs_acl_valid_kind(given.kind)) {
    error(TBS_ACL_MSG_BAD_KIND, int(given.kind));
    return TBS_ST_EINVAL;
  }
  // Users and groups are told apart by SID here, so both texts are dropped, where the classic form
  // insists on having them.
  if (kind_alone(given.kind) || given.kind == TBS_ACL_ID_KIND_USER ||
      given.kind == TBS_ACL_ID_KIND_GROUP) {
    out->domain = kEmptyText;
    out->name = kEmptyText;
  } else if (given.kind == TBS_ACL_ID_KIND_DOMAIN) {
    out->name = kEmptyText;
  } else {
    out->domain = kEmptyText;
  }
  if (given.kind == TBS_ACL_ID_KIND_DOMAIN && empty(out->domain)) {
    error(TBS_ACL_MSG_EMPTY_DOMAIN);
    return TBS_ST_ERROR;
  }
  if (given.kind == TBS_ACL_ID_KIND_ROLE) {
    if (empty(out->name)) {
      error(TBS_ACL_MSG_EMPTY_ROLE_NAME);
      return TBS_ST_ERROR;
    }
    // Tested after the empty check, which has its own message. The classic normalise_id makes no
    // such test of the characters in a role name.
    if (!strutl_is_ok_name(out->name, "-", "_-.")) {
      error(TBS_ACL_MSG_BAD_ROLE_NAME, out->name);
      return TBS_ST_ERROR;
    }
  }
  return TBS_ST_OK;
}

// Makes a handle whose list is ready for `capacity` entries but holds none. With capacity 0 the
// array stays null and the first append creates it.
tbs_sid_acl_h_t new_sid_acl(uint32_t capacity) {
  auto *acl = static_cast<tbs_acl_handle_t *>(stg_malloc(sizeof(tbs_acl_handle_t)));
  auto *info = static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
  tbs_acl_cooked_ent_t *entries = nullptr;
  // The bound keeps the byte count within 32 bits. A larger capacity leaves the array null, which
  // the test below treats like a failed allocation.
  if (capacity > 0 && capacity <= UINT32_MAX / sizeof(tbs_acl_cooked_ent_t))
    entries = static_cast<tbs_acl_cooked_ent_t *>(
        stg_malloc(size_t(capacity) * sizeof(tbs_acl_cooked_ent_t)));
  if (acl == nullptr || info == nullptr || (capacity > 0 && entries == nullptr)) {
    stg_free(acl);
    stg_free(info);
    stg_free(entries);
    return nullptr;
  }
  memset(acl, 0, sizeof *acl);
  memset(info, 0, sizeof *info);
  if (entries != nullptr) memset(static_cast<void *>(entries), 0, capacity * sizeof *entries);
  info->entries = entries;
  info->capacity = entries != nullptr ? capacity : 0;
  acl->cooked = info;
  return acl;
}

// Does not look for duplicates; that is up to the caller. The identity must not lie in this list's
// own array, because growing replaces the array before the identity is copied.
bool append_cooked(tbs_acl_cooked_info_t *info, const tbs_sid_acl_id_t &id,
                   tbs_acl_permission_set_t perms) {
  if (!grow(&info->entries, info->count, &info->capacity)) return false;
  tbs_acl_cooked_ent_t &entry = info->entries[info->count];
  if (!copy_sid_id(id, &entry.id)) return false;
  entry.perms = perms;
  // Raised last, so that a failed copy leaves the list as it was, with the half-made entry beyond
  // its end.
  ++info->count;
  return true;
}

// --- The index of the cooked entries ---
//
// Open addressing over positions: each used slot holds an entry's position + 1, at the hash of
// its identity; the slots are at least twice the entries.  Only kinds whose equality is a
// comparison of bytes are indexed (users and groups by SID, the owner and everyone entries by
// kind); domains and roles compare by collation and are searched one by one, as are small ACLs.
// The index covers the first `count` entries of `entries` in `info`: entries appended since are
// taken up when it is next used, and any other difference makes it again from the start.

}  // namespace tbs::acl

struct tbs_acl_index {
  // This and the next pointer are borrowed. They are kept to notice that the list or its array has
  // been replaced since the index was made.
  const tbs_acl_cooked_info_t *info;
  const tbs_acl_cooked_ent_t *entries;
  // Entries taken up so far, which may be fewer than the list holds.
  uint32_t count;
  uint32_t mask;  // slots - 1, a power of two minus one
  // Owned. 0 marks a free slot, and any other value is a position plus 1, so position 0 is stored
  // as 1.
  uint32_t *slots;
};

namespace tbs::acl {

namespace {

constexpr uint32_t kIndexFrom = 16;  // entries below which a search is cheaper

bool indexed_kind(tbs_acl_id_kind_t kind) {
  return kind == TBS_ACL_ID_KIND_USER || kind == TBS_ACL_ID_KIND_GROUP || kind_alone(kind);
}

// Over the bytes that equality compares: the kind, and for users and groups the SID's length,
// type and identifier bytes (as credutl_sid_eq bounds them).
uint32_t id_hash(const tbs_sid_acl_id_t &id) {
  // The kind goes into the hash because equality looks at it first: a user and a group with the
  // same SID are different identities.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(id.kind));
  if (!kind_alone(id.kind)) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&id.sid);
    // Signed arithmetic on purpose: a length of 0 gives -2, which is raised to 0, and the first 2
    // bytes are still hashed. A length that is too large is cut to the maximum, so the loop stays
    // bounded.
    int n = int(id.sid.length) - 2;
    n = n < 0 ? 0 : n > CREDUTL_SID_MAX_ID_BYTES ? CREDUTL_SID_MAX_ID_BYTES : n;
    for (int i = 0; i < n + 2; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  }
  // Folds the high bits down, since the slot is chosen by the low bits alone.
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return uint32_t(h ^ (h >> 32));
}

// Adds position `at` unless an earlier entry equal to it is there (the first one is found).
void index_put(tbs_acl_index *ix, uint32_t at) {
  const tbs_sid_acl_id_t &id = ix->entries[at].id;
  if (!indexed_kind(id.kind)) return;
  // Linear probing that wraps round at the mask: with 64 slots, slot 63 is followed by slot 0. It
  // ends because at least half of the slots are free.
  for (uint32_t s = id_hash(id) & ix->mask;; s = (s + 1) & ix->mask) {
    if (ix->slots[s] == 0) {
      ix->slots[s] = at + 1;
      return;
    }
    // Keeping the earlier position gives the same answer as a search from the front, which also
    // stops at the first equal entry.
    if (sid_id_eq(ix->entries[ix->slots[s] - 1].id, id)) return;
  }
}

// The index of the handle's cooked entries brought up to date; NULL when memory ran out.
tbs_acl_index *current_index(tbs_acl_handle_t *acl) {
  const tbs_acl_cooked_info_t *info = acl->cooked;
  tbs_acl_index *ix = acl->index;
  // A replaced array shows by its address, so growth leads to a rebuild. An identity changed in
  // place, or a removal followed by an append, may not show here; that is why the functions that
  // move or change entries call drop_index themselves.
  if (ix != nullptr && (ix->info != info || ix->entries != info->entries || ix->count > info->count))
    drop_index(acl), ix = nullptr;
  const uint64_t wanted = uint64_t(info->count) * 2;
  // Keeps at least two slots per entry: 64 slots serve up to 32 entries, while 33 want 66 and
  // cause a rebuild.
  if (ix != nullptr && uint64_t(ix->mask) + 1 < wanted) drop_index(acl), ix = nullptr;
  if (ix == nullptr) {
    // Sized for four slots per entry, which leaves room for the list to double before it is too
    // tight. For 20 entries the target is 80, so 64 is doubled to 128.
    uint64_t slots = 64;
    while (slots < uint64_t(info->count) * 4) slots *= 2;
    // Beyond this the mask and the stored positions would near the end of 32 bits. The caller then
    // searches without an index.
    if (slots > (uint64_t(1) << 31)) return nullptr;
    ix = static_cast<tbs_acl_index *>(stg_malloc(sizeof(tbs_acl_index)));
    auto *table = static_cast<uint32_t *>(stg_malloc(size_t(slots) * sizeof(uint32_t)));
    if (ix == nullptr || table == nullptr) {
      stg_free(ix);
      stg_free(table);
      return nullptr;
    }
    memset(table, 0, size_t(slots) * sizeof(uint32_t));
    *ix = tbs_acl_index{info, info->entries, 0, uint32_t(slots - 1), table};
    acl->index = ix;
  }
  // A new index starts at 0 and takes in the whole list here; an existing one adds just the
  // entries appended since its last use.
  for (; ix->count < info->count; ++ix->count) index_put(ix, ix->count);
  return ix;
}

}  // namespace

// Needed before or after any step that moves an entry or changes its identity. It costs no
// correctness, as the next large search builds the index again.
void drop_index(tbs_acl_handle_t *acl) {
  if (acl == nullptr || acl->index == nullptr) return;
  stg_free(acl->index->slots);
  stg_free(acl->index);
  acl->index = nullptr;
}

// Returns the position of the first equal entry, or -1. The handle is not const because a search
// may create or extend its index.
int find_cooked(tbs_acl_handle_t *acl, const tbs_sid_acl_id_t &id) {
  const tbs_acl_cooked_info_t *info = acl->cooked;
  if (info == nullptr) return -1;
  tbs_acl_index *ix = nullptr;
  if (info->count >= kIndexFrom && indexed_kind(id.kind)) ix = current_index(acl);
  // Also the way out when there was no memory for an index: the search is slower, but its answer
  // is the same.
  if (ix == nullptr) {
    for (uint32_t i = 0; i < info->count; ++i)
      if (sid_id_eq(info->entries[i].id, id)) return int(i);
    return -1;
  }
  // A free slot proves that the identity is absent. That holds because slots are never cleared one
  // by one: a removal discards the whole index.
  for (uint32_t s = id_hash(id) & ix->mask; ix->slots[s] != 0; s = (s + 1) & ix->mask) {
    const uint32_t at = ix->slots[s] - 1;
    if (sid_id_eq(info->entries[at].id, id)) return int(at);
  }
  return -1;
}

}  // namespace tbs::acl

namespace {

using namespace tbs::acl;

// The list is expanded twice, once for the ids and once for the texts, so both arrays have the
// same order and length.
#define TBS_ACL_MSG_ID(name, id, text) id,
#define TBS_ACL_MSG_TEXT(name, id, text) text,
const char *const kTbsAclTexts[] = {TBS_ACL_MSG_LIST(TBS_ACL_MSG_TEXT)};
const uint16_t kTbsAclIds[] = {TBS_ACL_MSG_LIST(TBS_ACL_MSG_ID)};
#undef TBS_ACL_MSG_ID
#undef TBS_ACL_MSG_TEXT

// Stops the build when the number of messages changes, so that whoever adds or removes one has to
// come here.
static_assert(tbs::TBS_ACL_MSG_COUNT == 30);

const imsg_msg_table_t kTbsAclTable = {"tbs_lib",    kSubsys,   4, uint16_t(tbs::TBS_ACL_MSG_COUNT),
                                       kTbsAclTexts, kTbsAclIds};

// Replaces *slot by a copy of text unless the two are equal byte for byte.
bool tbs_acl_replace_text(char **slot, const char *text) {
  // Compared by bytes and not with text_eq, because a text that is equal by collation can still be
  // spelled differently, and the new spelling is wanted.
  const char *old = *slot;
  if (old == text || (old != nullptr && text != nullptr && strcmp(old, text) == 0)) return true;
  bool ok = true;
  char *copy = dup_text(text, &ok);
  if (!ok) return false;
  // The old text goes only after the copy has succeeded, so a failure leaves the slot untouched.
  free_text(slot);
  *slot = copy;
  return true;
}

// Gives an identity the spelling of another: both copies are made before either text is
// replaced, so that running out of memory leaves the old texts in place.
bool retext(char **domain_slot, char **name_slot, const char *domain, const char *name) {
  auto same = [](const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
  };
  bool ok = true;
  // Texts that already match keep their pointers. A caller may therefore pass the slot's own text
  // without it being freed under it.
  bool new_domain = !same(*domain_slot, domain), new_name = !same(*name_slot, name);
  char *d = new_domain ? dup_text(domain, &ok) : *domain_slot;
  char *n = new_name ? dup_text(name, &ok) : *name_slot;
  // Only fresh copies are released here. Where a text was unchanged, d or n is the slot's own
  // pointer and must survive.
  if (!ok) {
    if (new_domain) free_text(&d);
    if (new_name) free_text(&n);
    return false;
  }
  if (new_domain) free_text(domain_slot);
  if (new_name) free_text(name_slot);
  *domain_slot = d;
  *name_slot = n;
  return true;
}

// The zeroed handle has no cooked list and no index; the SID functions treat such a handle as
// having no entries.
tbs_acl_handle_t *new_classic(uint32_t capacity) {
  auto *acl = static_cast<tbs_acl_handle_t *>(stg_malloc(sizeof(tbs_acl_handle_t)));
  if (acl == nullptr) return nullptr;
  memset(acl, 0, sizeof *acl);
  if (capacity > 0) {
    acl->entries = static_cast<tbs_acl_ent_t *>(stg_malloc(capacity * sizeof(tbs_acl_ent_t)));
    if (acl->entries == nullptr) {
      stg_free(acl);
      return nullptr;
    }
    memset(static_cast<void *>(acl->entries), 0, capacity * sizeof(tbs_acl_ent_t));
    acl->capacity = capacity;
  }
  return acl;
}

int find_classic(tbs_acl_h_t acl, const tbs_acl_id_t &id) {
  for (uint32_t i = 0; i < acl->count; ++i)
    if (id_eq(acl->entries[i].id, id)) return int(i);
  return -1;
}

// Removing position 1 from A B C D leaves A D C. The index is not touched, so the caller must drop
// it.
void remove_cooked_at(tbs_acl_cooked_info_t *info, uint32_t index) {
  tbs_sid_acl_free_id(&info->entries[index].id);
  --info->count;
  if (index != info->count) info->entries[index] = info->entries[info->count];
  // The vacated slot still holds the pointers of the entry that was moved. It is cleared so that
  // the texts have one owner.
  memset(static_cast<void *>(&info->entries[info->count]), 0, sizeof(tbs_acl_cooked_ent_t));
}

// A failure leaves the entries copied so far in the target, and the caller frees the whole target.
bool copy_cooked_into(const tbs_acl_cooked_info_t *from, tbs_acl_cooked_info_t *to) {
  for (uint32_t i = 0; i < from->count; ++i)
    if (!append_cooked(to, from->entries[i].id, from->entries[i].perms)) return false;
  return true;
}

uint32_t sid_count(tbs_sid_acl_h_t acl) {
  return acl == nullptr || acl->cooked == nullptr ? 0 : acl->cooked->count;
}

// --- Role maps ---

int find_binding(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t &role) {
  for (uint32_t i = 0; i < map->count; ++i)
    if (sid_id_eq(map->bindings[i].role, role)) return int(i);
  return -1;
}

int find_bound(const tbs_rolemap_acl_role_binding_t &binding, const tbs_sid_acl_id_t &id) {
  for (uint32_t i = 0; i < binding.count; ++i)
    if (sid_id_eq(binding.ids[i], id)) return int(i);
  return -1;
}

// The role checks of add and replace: kind Role, then normalisation and validation.
tbs_status_t check_role(const tbs_sid_acl_id_t &role, tbs_sid_acl_id_t *normal) {
  // normalise_sid_id accepts the other kinds as well, so the kind has to be checked before it.
  if (role.kind != TBS_ACL_ID_KIND_ROLE) {
    error(tbs::TBS_ACL_MSG_NOT_ROLE, role.name != nullptr ? role.name : "");
    return TBS_ST_EINVAL;
  }
  return normalise_sid_id(role, normal);
}

// Binding role X under R is refused when X already lies under R (X itself included): the walk
// of tbs_acl_id_in_role from X upward.
bool circular(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t &role, const tbs_sid_acl_id_t &id) {
  // Other kinds skip the walk, since only a role can have a binding of its own and so continue a
  // chain.
  return id.kind == TBS_ACL_ID_KIND_ROLE && tbs_acl_id_in_role(map, &role, &id) != 0;
}

// The caller has looked for a duplicate. As in append_cooked, the identity must not lie in the
// array that may be replaced, and the count goes up last.
bool append_id(tbs_rolemap_acl_role_binding_t *binding, const tbs_sid_acl_id_t &id) {
  if (!grow(&binding->ids, binding->count, &binding->capacity)) return false;
  if (!copy_sid_id(id, &binding->ids[binding->count])) return false;
  ++binding->count;
  return true;
}

// The assignment hands the moved binding's id array to its new slot; clearing the old slot keeps
// that array from having two owners.
void remove_binding_at(tbs_rolemap_acl_h_t map, uint32_t index) {
  tbs_rolemap_acl_role_binding_free(&map->bindings[index]);
  --map->count;
  if (index != map->count) map->bindings[index] = map->bindings[map->count];
  memset(static_cast<void *>(&map->bindings[map->count]), 0,
         sizeof(tbs_rolemap_acl_role_binding_t));
}

bool copy_binding(const tbs_rolemap_acl_role_binding_t &from, tbs_rolemap_acl_role_binding_t *to) {
  // Zeroed first, because the cleanup after a later failure reads the id array and its count.
  memset(static_cast<void *>(to), 0, sizeof *to);
  if (!copy_sid_id(from.role, &to->role)) return false;
  if (from.count > 0) {
    to->ids = static_cast<tbs_sid_acl_id_t *>(stg_malloc(from.count * sizeof(tbs_sid_acl_id_t)));
    if (to->ids == nullptr) {
      tbs_rolemap_acl_role_binding_free(to);
      return false;
    }
    to->capacity = from.count;
    for (uint32_t i = 0; i < from.count; ++i) {
      if (!copy_sid_id(from.ids[i], &to->ids[i])) {
        tbs_rolemap_acl_role_binding_free(to);
        return false;
      }
      // The count follows each finished copy, so that the cleanup frees exactly the ids that were
      // made. map_from_plain and classic_from_plain use the same step.
      to->count = i + 1;
    }
  }
  return true;
}

// Takes the bindings as they are, without the role checks, duplicate search or circular test of
// tbs_rolemap_acl_add_role_binding. The plain form stays with the caller.
tbs_status_t map_from_plain(const tbs_rolemap_acl_bindings_t *plain, tbs_rolemap_acl_h_t *map) {
  *map = nullptr;
  auto *made = static_cast<tbs_rolemap_acl_handle_t *>(stg_malloc(sizeof(tbs_rolemap_acl_handle_t)));
  if (made == nullptr) return no_memory();
  memset(made, 0, sizeof *made);
  if (plain->count > 0) {
    made->bindings = static_cast<tbs_rolemap_acl_role_binding_t *>(
        stg_malloc(plain->count * sizeof(tbs_rolemap_acl_role_binding_t)));
    if (made->bindings == nullptr) {
      tbs_rolemap_acl_free(&made);
      return no_memory();
    }
    made->capacity = plain->count;
    for (uint32_t i = 0; i < plain->count; ++i) {
      if (!copy_binding(plain->bindings[i], &made->bindings[i])) {
        tbs_rolemap_acl_free(&made);
        return no_memory();
      }
      made->count = i + 1;
    }
  }
  *map = made;
  return TBS_ST_OK;
}

// Copies entries without normalising them or merging equal ones, unlike tbs_acl_copy, which sends
// each through tbs_acl_set_entry.
tbs_status_t classic_from_plain(const tbs_acl_plain_t *plain, tbs_acl_h_t *acl) {
  *acl = nullptr;
  tbs_acl_handle_t *made = new_classic(plain->count);
  if (made == nullptr) return no_memory();
  for (uint32_t i = 0; i < plain->count; ++i) {
    if (!copy_id(plain->entries[i].id, &made->entries[i].id)) {
      tbs_acl_free(&made);
      return no_memory();
    }
    made->entries[i].perms = plain->entries[i].perms;
    made->count = i + 1;
  }
  *acl = made;
  return TBS_ST_OK;
}

// A null source gives an empty ACL and not an error. The full capacity is reserved at the start,
// and the entries are then appended in their order.
tbs_status_t sid_from_plain(const tbs_acl_cooked_info_t *src, tbs_sid_acl_h_t *acl) {
  *acl = nullptr;
  uint32_t count = src != nullptr ? src->count : 0;
  tbs_sid_acl_h_t made = new_sid_acl(count);
  if (made == nullptr) return no_memory();
  for (uint32_t i = 0; i < count; ++i) {
    if (!append_cooked(made->cooked, src->entries[i].id, src->entries[i].perms)) {
      tbs_sid_acl_free(&made);
      return no_memory();
    }
  }
  *acl = made;
  return TBS_ST_OK;
}

tbs_status_t to_sid(const char *domain, const char *name, bool user, credutl_sid_t *sid) {
  char account[kTextSize];
  // Builds the account name as domain, backslash, name: "CORP" and "clerk" give CORP\clerk. A null
  // part counts as empty.
  strutl_concat(account, sizeof account, 3, domain != nullptr ? domain : "", "\\",
                name != nullptr ? name : "");
  int failed = user ? sysutl_user_to_usid(account, 1, sid) : sysutl_group_to_gsid(account, 1, sid);
  if (failed == 0) return TBS_ST_OK;
  *sid = CREDUTL_SID_NOBODY;
  // The caller has the nobody SID in its output as well as the error status. The message is
  // written only when tracing is on for the subsystem.
  if (imsg_should_trace(kSubsys, 1))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsys,
                      user ? "Unable to convert \"%s\",\"%s\" to user SID.\n"
                           : "Unable to convert \"%s\",\"%s\" to group SID.\n",
                      -1, domain != nullptr ? domain : "", name != nullptr ? name : "");
  return TBS_ST_ERROR;
}

}  // namespace

const imsg_msg_table_t *_tbs_acl_tbs_msg_table_adr(void) { return &kTbsAclTable; }

// --- Classic ACLs ---

tbs_status_t tbs_acl_create(tbs_acl_h_t *acl) {
  *acl = nullptr;
  *acl = new_classic(0);
  return *acl == nullptr ? no_memory() : TBS_ST_OK;
}

// Copies by way of tbs_acl_set_entry, so entries are normalised again and equal ones merge. An
// entry it refuses fails the whole copy. A null source gives a new empty ACL.
tbs_status_t tbs_acl_copy(tbs_acl_h_t acl, tbs_acl_h_t *copy) {
  *copy = nullptr;
  tbs_acl_h_t made = nullptr;
  if (tbs_status_t status = tbs_acl_create(&made)) return status;
  for (uint32_t i = 0; acl != nullptr && i < acl->count; ++i) {
    if (tbs_status_t status = tbs_acl_set_entry(made, &acl->entries[i].id, acl->entries[i].perms)) {
      tbs_acl_free(&made);
      return status;
    }
  }
  // Must come after the classic entries, because each tbs_acl_set_entry discards the target's
  // cooked list.
  if (acl != nullptr && acl->cooked != nullptr && acl->cooked->count > 0) {
    made->cooked =
        static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
    if (made->cooked != nullptr) memset(made->cooked, 0, sizeof *made->cooked);
    if (made->cooked == nullptr || !copy_cooked_into(acl->cooked, made->cooked)) {
      tbs_acl_free(&made);
      return no_memory();
    }
  }
  *copy = made;
  return TBS_ST_OK;
}

// Serves both forms, as they share one handle type: tbs_sid_acl_free and tbs_sid_acl_free_acl come
// here too.
void tbs_acl_free(tbs_acl_h_t *acl) {
  if (acl == nullptr || *acl == nullptr) return;
  tbs_acl_handle_t *h = *acl;
  for (uint32_t i = 0; i < h->count; ++i) tbs_acl_free_id(&h->entries[i].id);
  stg_free(h->entries);
  free_cooked(&h->cooked);
  drop_index(h);
  stg_free(h);
  *acl = nullptr;
}

void tbs_acl_free_id(tbs_acl_id_t *id) {
  free_text(&id->domain);
  free_text(&id->name);
}

int tbs_acl_num_entries(tbs_acl_h_t acl) { return acl == nullptr ? 0 : int(acl->count); }

// The cursor starts at 0 and holds the next position. The pointer returned is good until the ACL
// grows or loses an entry. After a removal during a walk the last entry sits in the hole, possibly
// behind the cursor, so it would be missed.
tbs_acl_ent_t *tbs_acl_next_entry(tbs_acl_h_t acl, int *cursor) {
  if (acl == nullptr || *cursor < 0 || uint32_t(*cursor) >= acl->count) return nullptr;
  return &acl->entries[(*cursor)++];
}

// The identity is compared as given, without normalising. Entries stored by tbs_acl_set_entry have
// empty texts where the kind uses none, so a DOMAIN lookup must have an empty name and not a null
// one.
tbs_acl_ent_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id) {
  if (acl == nullptr) return nullptr;
  int i = find_classic(acl, *id);
  return i < 0 ? nullptr : &acl->entries[i];
}

tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                               tbs_acl_permission_set_t perms) {
  tbs_acl_id_t normal;
  if (tbs_status_t status = normalise_id(*id, &normal)) return status;
  // Once the classic entries change, the cooked list no longer matches them. It is discarded as
  // soon as the identity is accepted, even if the permissions are then refused.
  free_cooked(&acl->cooked);
  drop_index(acl);
  // Masked before the zero test, so a request made up solely of bits that are not stored is
  // refused as empty.
  perms &= TBS_ACL_PERM_STORED;
  if (perms == 0) {
    error(tbs::TBS_ACL_MSG_EMPTY_PERMS);
    return TBS_ST_EINVAL;
  }
  int i = find_classic(acl, normal);
  // An entry that exists takes the new spelling and the new permissions. These replace the old
  // ones and are not added to them.
  if (i >= 0) {
    tbs_acl_ent_t &entry = acl->entries[i];
    if (!retext(&entry.id.domain, &entry.id.name, normal.domain, normal.name)) return no_memory();
    entry.perms = perms;
    return TBS_ST_OK;
  }
  if (!grow(&acl->entries, acl->count, &acl->capacity)) return no_memory();
  tbs_acl_ent_t &entry = acl->entries[acl->count];
  if (!copy_id(normal, &entry.id)) return no_memory();
  entry.perms = perms;
  // The entry counts only when it is complete; until then a failure leaves it beyond the end of
  // the list.
  ++acl->count;
  return TBS_ST_OK;
}

tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id) {
  int i = acl == nullptr ? -1 : find_classic(acl, *id);
  if (i < 0) return TBS_ST_NOT_FOUND;
  free_cooked(&acl->cooked);
  drop_index(acl);
  tbs_acl_free_id(&acl->entries[i].id);
  --acl->count;
  if (uint32_t(i) != acl->count) acl->entries[i] = acl->entries[acl->count];
  memset(static_cast<void *>(&acl->entries[acl->count]), 0, sizeof(tbs_acl_ent_t));
  return TBS_ST_OK;
}

int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b) {
  tbs_acl_h_t x = a != nullptr ? *a : nullptr, y = b != nullptr ? *b : nullptr;
  // Two null ACLs match, but a null and an empty one do not. The result is 1 for a match, the
  // reverse of strcmp.
  if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
  if (x->count != y->count) return 0;
  for (uint32_t i = 0; i < x->count; ++i) {
    int j = find_classic(y, x->entries[i].id);
    if (j < 0 || (x->entries[i].perms & ~y->entries[j].perms) != 0) return 0;
  }
  return 1;
}

tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *acl, const tbs_acl_plain_t *plain) {
  return classic_from_plain(plain, acl);
}

tbs_status_t tbs_acl_get_acl(const tbs_acl_plain_t *plain, tbs_acl_h_t *acl) {
  return classic_from_plain(plain, acl);
}

// Frees the entries but not the structure itself, which the caller owns and finds empty.
void tbs_acl_free_acl(tbs_acl_plain_t *plain) {
  if (plain == nullptr) return;
  for (uint32_t i = 0; plain->entries != nullptr && i < plain->count; ++i)
    tbs_acl_free_id(&plain->entries[i].id);
  stg_free(plain->entries);
  plain->entries = nullptr;
  plain->count = 0;
}

// Meant to be called once per matching entry with the same accumulator. With 0x5 requested and 0x1
// gathered so far, granting 0x4 makes 0x5 and returns 1. A request of 0 returns 1 at once.
int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t requested,
                                tbs_acl_permission_set_t granted,
                                tbs_acl_permission_set_t *accumulated) {
  *accumulated |= granted;
  return (requested & ~*accumulated) == 0 ? 1 : 0;
}

// --- SID-based ACLs ---

tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *acl) {
  *acl = nullptr;
  *acl = new_sid_acl(0);
  return *acl == nullptr ? no_memory() : TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *copy) {
  *copy = nullptr;
  tbs_sid_acl_h_t made = nullptr;
  if (tbs_status_t status = tbs_sid_acl_create(&made)) return status;
  // Copies the entries as they stand, with no normalising and no search for duplicates. The index
  // is not copied; the new ACL makes its own when a search needs one.
  if (acl != nullptr && acl->cooked != nullptr && !copy_cooked_into(acl->cooked, made->cooked)) {
    tbs_sid_acl_free(&made);
    return no_memory();
  }
  *copy = made;
  return TBS_ST_OK;
}

void tbs_sid_acl_free(tbs_sid_acl_h_t *acl) { tbs_acl_free(acl); }

void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id) {
  free_text(&id->domain);
  free_text(&id->name);
}

// Adds a fixed amount per entry to the lengths of its two texts, over the cooked and the classic
// entries, so an ACL with neither gives 0.
int tbs_sid_acl_size(tbs_sid_acl_h_t acl) {
  if (acl == nullptr) return 0;
  size_t size = 0;
  for (uint32_t i = 0; i < sid_count(acl); ++i) {
    const tbs_sid_acl_id_t &id = acl->cooked->entries[i].id;
    size += 42 + text_len(id.domain) + text_len(id.name);
  }
  for (uint32_t i = 0; i < acl->count; ++i) {
    const tbs_acl_id_t &id = acl->entries[i].id;
    size += 8 + text_len(id.domain) + text_len(id.name);
  }
  return int(size);
}

int tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl) { return int(sid_count(acl)); }

tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, int *cursor) {
  if (*cursor < 0 || uint32_t(*cursor) >= sid_count(acl)) return nullptr;
  return &acl->cooked->entries[(*cursor)++];
}

// Permissions may be changed through the returned pointer. An identity may not, because an index
// made earlier would still list the entry under its old hash.
tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id) {
  if (acl == nullptr) return nullptr;
  int i = find_cooked(acl, *id);
  return i < 0 ? nullptr : &acl->cooked->entries[i];
}

tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                   tbs_acl_permission_set_t perms) {
  tbs_sid_acl_id_t normal;
  if (normalise_sid_id(*id, &normal) != TBS_ST_OK) return 1;
  perms &= TBS_ACL_PERM_STORED;
  if (perms == 0) {
    error(tbs::TBS_ACL_MSG_EMPTY_PERMS);
    return TBS_ST_EINVAL;
  }
  // A handle made by tbs_acl_create has no cooked list, so one is made at the first entry.
  if (acl->cooked == nullptr) {
    acl->cooked = static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
    if (acl->cooked == nullptr) return no_memory();
    memset(acl->cooked, 0, sizeof *acl->cooked);
  }
  int i = find_cooked(acl, normal);
  // The index is kept here: for the kinds it covers, the new identity equals the old one in the
  // bytes that are hashed.
  if (i >= 0) {
    tbs_acl_cooked_ent_t &entry = acl->cooked->entries[i];
    if (!retext(&entry.id.domain, &entry.id.name, normal.domain, normal.name)) return no_memory();
    entry.id.sid = normal.sid;
    entry.perms = perms;
    return TBS_ST_OK;
  }
  // The index needs no attention here either, since current_index takes up appended entries at its
  // next use.
  return append_cooked(acl->cooked, normal, perms) ? TBS_ST_OK : no_memory();
}

tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id) {
  int i = acl == nullptr ? -1 : find_cooked(acl, *id);
  if (i < 0) return TBS_ST_NOT_FOUND;
  drop_index(acl);  // the last entry moves into the hole
  remove_cooked_at(acl->cooked, uint32_t(i));
  return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                    const tbs_sid_acl_id_t *new_id) {
  tbs_sid_acl_id_t normal;
  if (tbs_status_t status = normalise_sid_id(*new_id, &normal)) return status;
  // Replacing an identity by an equal one succeeds without a search, so the caller is not told
  // whether the ACL holds it.
  if (sid_id_eq(normal, *old_id)) return TBS_ST_OK;
  int old_at = find_cooked(acl, *old_id);
  if (old_at < 0) return TBS_ST_NOT_FOUND;
  int new_at = find_cooked(acl, normal);
  // Cannot be null here, because find_cooked returns -1 for a handle without a cooked list.
  tbs_acl_cooked_info_t *info = acl->cooked;
  drop_index(acl);  // an entry moves, or changes its identity in place
  // The new identity already has an entry, so the two merge to keep identities unique: with 0x1 on
  // the old and 0x6 on the new, one entry with 0x7 remains.
  if (new_at >= 0) {
    info->entries[new_at].perms |= info->entries[old_at].perms;
    remove_cooked_at(info, uint32_t(old_at));
    return TBS_ST_OK;
  }
  tbs_sid_acl_id_t &entry = info->entries[old_at].id;
  // The entry keeps its kind; only the qualifier that tells its kind apart changes.
  if (entry.kind == TBS_ACL_ID_KIND_DOMAIN && !tbs_acl_replace_text(&entry.domain, normal.domain))
    return no_memory();
  if (entry.kind == TBS_ACL_ID_KIND_ROLE && !tbs_acl_replace_text(&entry.name, normal.name))
    return no_memory();
  entry.sid = normal.sid;
  return TBS_ST_OK;
}

int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b) {
  tbs_sid_acl_h_t x = a != nullptr ? *a : nullptr, y = b != nullptr ? *b : nullptr;
  if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
  if (sid_count(x) != sid_count(y)) return 0;
  for (uint32_t i = 0; i < sid_count(x); ++i) {
    const tbs_acl_cooked_ent_t &entry = x->cooked->entries[i];
    // Searching through find_cooked lets a long second ACL build its index once and use it for all
    // entries of the first.
    int j = find_cooked(y, entry.id);
    if (j < 0 || (entry.perms & ~y->cooked->entries[j].perms) != 0) return 0;
  }
  return 1;
}

tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *acl, const tbs_acl_cooked_info_t *src) {
  return sid_from_plain(src, acl);
}

tbs_status_t tbs_sid_acl_get_acl(const tbs_acl_cooked_info_t *src, tbs_sid_acl_h_t *acl) {
  return sid_from_plain(src, acl);
}

void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *acl) { tbs_acl_free(acl); }

tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name, credutl_sid_t *sid) {
  return to_sid(domain, name, true, sid);
}

tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name, credutl_sid_t *sid) {
  return to_sid(domain, name, false, sid);
}

// --- Role maps ---

tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *map) {
  *map = nullptr;
  auto *made = static_cast<tbs_rolemap_acl_handle_t *>(stg_malloc(sizeof(tbs_rolemap_acl_handle_t)));
  if (made == nullptr) return no_memory();
  memset(made, 0, sizeof *made);
  *map = made;
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t map, tbs_rolemap_acl_h_t *copy) {
  *copy = nullptr;
  tbs_rolemap_acl_h_t made = nullptr;
  if (tbs_status_t status = tbs_rolemap_acl_create(&made)) return status;
  // Rebuilds the map binding by binding through the add function, so duplicates merge and its
  // checks apply; one refusal fails the copy. A binding without ids has nothing to add and is
  // absent from the copy.
  for (uint32_t i = 0; map != nullptr && i < map->count; ++i) {
    const tbs_rolemap_acl_role_binding_t &binding = map->bindings[i];
    for (uint32_t j = 0; j < binding.count; ++j) {
      if (tbs_status_t status =
              tbs_rolemap_acl_add_role_binding(made, &binding.role, &binding.ids[j])) {
        tbs_rolemap_acl_free(&made);
        return status;
      }
    }
  }
  *copy = made;
  return TBS_ST_OK;
}

void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map) {
  if (map == nullptr || *map == nullptr) return;
  for (uint32_t i = 0; i < (*map)->count; ++i)
    tbs_rolemap_acl_role_binding_free(&(*map)->bindings[i]);
  stg_free((*map)->bindings);
  stg_free(*map);
  *map = nullptr;
}

// Frees what the binding holds. The structure itself usually sits inside a map's array and stays
// allocated.
void tbs_rolemap_acl_role_binding_free(tbs_rolemap_acl_role_binding_t *binding) {
  tbs_sid_acl_free_id(&binding->role);
  for (uint32_t i = 0; binding->ids != nullptr && i < binding->count; ++i)
    tbs_sid_acl_free_id(&binding->ids[i]);
  stg_free(binding->ids);
  binding->ids = nullptr;
  binding->count = 0;
  binding->capacity = 0;
}

tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *map,
                                          const tbs_rolemap_acl_bindings_t *plain) {
  return map_from_plain(plain, map);
}

tbs_status_t tbs_rolemap_acl_get_bindings(const tbs_rolemap_acl_bindings_t *plain,
                                          tbs_rolemap_acl_h_t *map) {
  return map_from_plain(plain, map);
}

void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t *plain) {
  if (plain == nullptr) return;
  for (uint32_t i = 0; plain->bindings != nullptr && i < plain->count; ++i)
    tbs_rolemap_acl_role_binding_free(&plain->bindings[i]);
  stg_free(plain->bindings);
  plain->bindings = nullptr;
  plain->count = 0;
}

int tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map) {
  return map == nullptr ? 0 : int(map->count);
}

int tbs_rolemap_acl_num_role_binding_ids(const tbs_rolemap_acl_role_binding_t *binding) {
  return binding == nullptr ? 0 : int(binding->count);
}

tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map,
                                                                  int *cursor) {
  if (map == nullptr || *cursor < 0 || uint32_t(*cursor) >= map->count) return nullptr;
  return &map->bindings[(*cursor)++];
}

tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(tbs_rolemap_acl_h_t map,
                                                                  const tbs_sid_acl_id_t *role) {
  if (map == nullptr) return nullptr;
  int i = find_binding(map, *role);
  return i < 0 ? nullptr : &map->bindings[i];
}

tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(const tbs_rolemap_acl_role_binding_t *binding,
                                                  const tbs_sid_acl_id_t *id) {
  if (binding == nullptr) return nullptr;
  int i = find_bound(*binding, *id);
  return i < 0 ? nullptr : &binding->ids[i];
}

tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                              const tbs_sid_acl_id_t *role,
                                              const tbs_sid_acl_id_t *id) {
  tbs_sid_acl_id_t normal;
  if (tbs_status_t status = check_role(*role, &normal)) return status;
  int b = find_binding(map, normal);
  if (b >= 0) {
    tbs_rolemap_acl_role_binding_t &binding = map->bindings[b];
    // Has to come before the circular test: a role that is already bound here lies under this
    // role, so repeating the call would be refused instead of succeeding. The id is stored as
    // given; only the role is normalised.
    if (find_bound(binding, *id) >= 0) return TBS_ST_OK;
    if (circular(map, normal, *id)) {
      error(tbs::TBS_ACL_MSG_CIRCULAR, normal.name);
      return TBS_ST_EINVAL;
    }
    return append_id(&binding, *id) ? TBS_ST_OK : no_memory();
  }
  if (!grow(&map->bindings, map->count, &map->capacity)) return no_memory();
  // Built in the slot behind the last binding, which becomes part of the map only when the count
  // is raised at the end.
  tbs_rolemap_acl_role_binding_t &binding = map->bindings[map->count];
  // append_id starts from whatever array, count and capacity it finds, so all three must be zero
  // in a new binding.
  memset(static_cast<void *>(&binding), 0, sizeof binding);
  if (!copy_sid_id(normal, &binding.role)) return no_memory();
  if (!append_id(&binding, *id)) {
    tbs_rolemap_acl_role_binding_free(&binding);
    return no_memory();
  }
  ++map->count;
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                 const tbs_sid_acl_id_t *role,
                                                 const tbs_sid_acl_id_t *id) {
  int b = map == nullptr ? -1 : find_binding(map, *role);
  if (b < 0) return TBS_ST_NOT_FOUND;
  tbs_rolemap_acl_role_binding_t &binding = map->bindings[b];
  int i = find_bound(binding, *id);
  if (i < 0) return TBS_ST_NOT_FOUND;
  // Removing the last id removes the binding too, so this call leaves no role with an empty list.
  if (binding.count == 1) {
    remove_binding_at(map, uint32_t(b));
    return TBS_ST_OK;
  }
  tbs_sid_acl_free_id(&binding.ids[i]);
  --binding.count;
  // The last id fills the hole, so the order of the remaining ids can change.
  if (uint32_t(i) != binding.count) binding.ids[i] = binding.ids[binding.count];
  memset(static_cast<void *>(&binding.ids[binding.count]), 0, sizeof(tbs_sid_acl_id_t));
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                  const tbs_sid_acl_id_t *role,
                                                  const tbs_sid_acl_id_t *old_id,
                                                  const tbs_sid_acl_id_t *new_id) {
  tbs_sid_acl_id_t normal;
  if (tbs_status_t status = check_role(*role, &normal)) return status;
  // Answered before the role is looked up, so an unchanged id succeeds even when the map has no
  // binding for the role.
  if (sid_id_eq(*old_id, *new_id)) return TBS_ST_OK;
  int b = find_binding(map, normal);
  if (b < 0) return TBS_ST_NOT_FOUND;
  tbs_rolemap_acl_role_binding_t &binding = map->bindings[b];
  int i = find_bound(binding, *old_id);
  if (i < 0) return TBS_ST_NOT_FOUND;
  if (find_bound(binding, *new_id) < 0) {
    if (circular(map, normal, *new_id)) {
      error(tbs::TBS_ACL_MSG_CIRCULAR, normal.name);
      return TBS_ST_EINVAL;
    }
    // Copied into a local first: if memory runs out, the old id is still in its place.
    tbs_sid_acl_id_t copy;
    if (!copy_sid_id(*new_id, &copy)) return no_memory();
    tbs_sid_acl_free_id(&binding.ids[i]);
    binding.ids[i] = copy;
    return TBS_ST_OK;
  }
  // The new id is bound already, so dropping the old one is enough; adding it again would make a
  // duplicate.
  tbs_sid_acl_free_id(&binding.ids[i]);
  // Closes the gap and keeps the order, unlike the removal above. With ids a b c d and i = 1, two
  // ids move down, giving a c d, and the fourth slot is cleared.
  memmove(static_cast<void *>(&binding.ids[i]), &binding.ids[i + 1],
          (binding.count - uint32_t(i) - 1) * sizeof(tbs_sid_acl_id_t));
  --binding.count;
  memset(static_cast<void *>(&binding.ids[binding.count]), 0, sizeof(tbs_sid_acl_id_t));
  return TBS_ST_OK;
}

// The order of bindings and of ids does not matter. Comparing the counts and then finding each id
// of one side in the other is enough as long as no list holds an id twice.
int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b) {
  tbs_rolemap_acl_h_t x = a != nullptr ? *a : nullptr, y = b != nullptr ? *b : nullptr;
  if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
  if (x->count != y->count) return 0;
  for (uint32_t i = 0; i < x->count; ++i) {
    const tbs_rolemap_acl_role_binding_t &bx = x->bindings[i];
    int j = find_binding(y, bx.role);
    if (j < 0 || y->bindings[j].count != bx.count) return 0;
    for (uint32_t k = 0; k < bx.count; ++k)
      if (find_bound(y->bindings[j], bx.ids[k]) < 0) return 0;
  }
  return 1;
}

// Looks at direct membership only. An id that reaches a role through another role is the business
// of tbs_acl_id_in_role, and a role that merely has a binding of its own is not counted.
int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id) {
  for (uint32_t i = 0; map != nullptr && i < map->count; ++i)
    if (find_bound(map->bindings[i], *id) >= 0) return 1;
  return 0;
}

int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                       const tbs_sid_acl_id_t *id) {
  // An identity lies in itself, even when the map is null or empty.
  if (sid_id_eq(*id, *role)) return 1;
  if (map == nullptr || map->count == 0) return 0;
  // Walk up from id through the roles that hold it, each role once: a map may hold a cycle
  // (the add check refuses only some), and the walk must end on every map.  `pending` holds
  // the indexes of the bindings still to climb from.
  auto *visited = static_cast<unsigned char *>(stg_malloc(map->count));
  // One place per binding is enough, because a binding is marked visited when it is pushed and so
  // is pushed at most once.
  auto *pending = static_cast<uint32_t *>(stg_malloc(map->count * sizeof(uint32_t)));
  // Without memory the answer is 0, the same as for an id that is not in the role.
  if (visited == nullptr || pending == nullptr) {
    stg_free(visited);
    stg_free(pending);
    return 0;
  }
  memset(visited, 0, map->count);
  uint32_t top = 0;
  const tbs_sid_acl_id_t *current = id;
  int found = 0;
  for (;;) {
    for (uint32_t i = 0; i < map->count; ++i) {
      if (visited[i] || find_bound(map->bindings[i], *current) < 0) continue;
      // Tested before the push, so the walk stops at the first chain that reaches the role.
      if (sid_id_eq(map->bindings[i].role, *role)) {
        found = 1;
        break;
      }
      visited[i] = 1;
      pending[top++] = i;
    }
    // With nothing left to climb from, every role above the id has been seen and the answer stays
    // 0.
    if (found || top == 0) break;
    // Continues from the role found last. If S holds the id and R holds S, the first pass pushes
    // S, and the second, looking for S, finds R.
    current = &map->bindings[pending[--top]].role;
  }
  stg_free(visited);
  stg_free(pending);
  return found;
}
