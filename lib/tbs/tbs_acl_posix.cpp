// A SID-based ACL as a POSIX-1e style ACL: the entries that grant the requested permissions
// become entries with read, the mode gives write and execute per class and fills in the owner,
// the owner's group and everyone else where the ACL is silent.
#include "tbs/tbs_acl_posix.h"

#include <errno.h>

#include "ks/credutl.h"
#include "ks/sysutl_acl.h"
#include "tbs_acl_priv.h"

using namespace tbs::acl;

namespace {

template <class... Args>
void tbs_acl_posix_trace(int level, const char *format, Args... args) {
  if (imsg_should_trace(kSubsys, level))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsys, format, -1, args...);
}

// Frees an entry view on every path.
struct EntryView {
  sysutl_acl_entry_t e = nullptr;
  // Releases the view only; the entry it refers to stays in the ACL, which is why views can go
  // away while the ACL is still being built.
  ~EntryView() { sysutl_acl_free(&e); }
};

struct AclOwner {
  sysutl_acl_t a = nullptr;
  ~AclOwner() { sysutl_acl_free(&a); }
};

// The write and execute bits of one class of the mode: shift 6 owner, 3 group, 0 other.
sysutl_acl_perm_t mode_bits(int mode, int shift) {
  // The mode's read bit is deliberately absent, as read comes from the ACL's entries. For mode
  // 0640 the owner class gives write (0200 is set, 0100 is not), and the group class gives
  // nothing.
  sysutl_acl_perm_t bits = 0;
  if (mode & (02 << shift)) bits |= SYSUTL_ACL_WRITE;
  if (mode & (01 << shift)) bits |= SYSUTL_ACL_EXECUTE;
  return bits;
}

// Adds to what the entry already holds, whereas tbs_acl_add_sysutl_ace clears it first. Zero perms
// leave the entry as it is.
tbs_status_t add_perms(sysutl_acl_entry_t entry, sysutl_acl_perm_t perms) {
  sysutl_acl_permset_t set = nullptr;
  int e = sysutl_acl_get_permset(entry, &set);
  if (e == 0 && perms != 0) e = sysutl_acl_add_perm(set, perms);
  sysutl_acl_free(&set);
  return e == 0 ? TBS_ST_OK : tbs_errno2status(e);
}

// First turns the granting entries into POSIX entries one by one, remembering those of the owner
// and the owner's group, then completes these and the required entries from the mode. *out is
// written only on success. The caller has made sure that acl->cooked is not null.
tbs_status_t convert(tbs_sid_acl_h_t acl, const credutl_sid_t *owner_sids, int mode,
                     tbs_acl_permission_set_t requested, sysutl_acl_t *out) {
  const tbs_acl_cooked_info_t *info = acl->cooked;
  const credutl_sid_t &owner = owner_sids[0];
  const credutl_sid_t &object_group = owner_sids[1];
  AclOwner made;
  // Leaves room beyond the ACL's own entries for those added after the walk. ENOSYS means that the
  // platform has no such ACLs, which is reported as a success with an exception, with *out left
  // null.
  if (int e = sysutl_acl_init(int(info->count) + 6, &made.a))
    return e == ENOSYS ? TBS_ST_SUCCESS_WITH_EXCEPTION : tbs_errno2status(e);

  const sysutl_acl_perm_t owner_class = mode_bits(mode, 6), group_class = mode_bits(mode, 3),
                          other_class = mode_bits(mode, 0);
  sysutl_acl_perm_t owner_user_perms = 0, owner_group_set = 0, other_perms = 0;
  bool saw_owner_group = false, saw_other = false;
  EntryView owner_named, group_obj, group_named;
  for (uint32_t i = 0; i < info->count; ++i) {
    const tbs_acl_cooked_ent_t &entry = info->entries[i];
    // An entry has to grant the whole request by itself. With 0x6 requested, entries of 0x2 and
    // 0x4 for the same user are both skipped, although the permission checks would add them up.
    if ((entry.perms & requested) != requested) continue;
    sysutl_acl_tag_t tag;
    const credutl_sid_t *qualifier = nullptr;
    sysutl_acl_perm_t perms = SYSUTL_ACL_READ;
    switch (entry.id.kind) {
      case TBS_ACL_ID_KIND_USER:
        tag = SYSUTL_ACL_USER;
        qualifier = &entry.id.sid;
        // In a POSIX ACL named users belong to the group class, so they get the mode's group bits;
        // only the owner's own SID gets the owner bits.
        perms |= credutl_sid_eq(&entry.id.sid, &owner) ? owner_class : group_class;
        break;
      case TBS_ACL_ID_KIND_GROUP:
        tag = SYSUTL_ACL_GROUP;
        qualifier = &entry.id.sid;
        perms |= group_class;
        break;
      case TBS_ACL_ID_KIND_EVERYONE:
        tag = SYSUTL_ACL_OTHER;
        perms |= other_class;
        break;
      case TBS_ACL_ID_KIND_OWNER_USER:
        // Its rights go to the owner's entries once the walk is over; the last one wins.
        owner_user_perms = perms | owner_class;
        continue;
      case TBS_ACL_ID_KIND_OWNER_GROUP:
        tag = SYSUTL_ACL_GROUP_OBJ;
        qualifier = &object_group;
        perms |= group_class;
        break;
      default:
        continue;  // Domain and Role entries have no counterpart
    }
    EntryView made_entry;
    // An entry that cannot be added is traced and left out, and the walk goes on with the next
    // one.
    if (tbs_status_t status =
            tbs_acl_add_sysutl_ace(tag, &made_entry.e, &made.a, qualifier, perms)) {
      char text[CREDUTL_SID_STR_SIZE];
      tbs_acl_posix_trace(
          3,
          "tbs_sid_acl_convert_to_sysutl_acl: error from tbs_acl_add_sysutl_ace: \"%s\" for "
          "sid: \"%s\"\n",
          tbs_strerror(status),
          qualifier != nullptr ? credutl_sid_to_str_raw(qualifier, text) : "no sid");
      continue;
    }
    // Moves the view out of made_entry, whose destructor would otherwise free it at the end of
    // this pass. A view already in the slot is freed first, so with duplicates the slot refers to
    // the last one.
    auto keep = [&](EntryView *slot) {
      sysutl_acl_free(&slot->e);
      slot->e = made_entry.e;
      made_entry.e = nullptr;
    };
    if (tag == SYSUTL_ACL_USER && credutl_sid_eq(&entry.id.sid, &owner)) keep(&owner_named);
    if (tag == SYSUTL_ACL_GROUP_OBJ) {
      saw_owner_group = true;
      owner_group_set |= perms;
      keep(&group_obj);
    }
    // The object's group may appear both by its SID and as the owner group; owner_group_set
    // gathers the rights of both so that they can be evened out below.
    if (tag == SYSUTL_ACL_GROUP && credutl_sid_eq(&entry.id.sid, &object_group)) {
      owner_group_set |= perms;
      keep(&group_named);
    }
    if (tag == SYSUTL_ACL_OTHER) {
      saw_other = true;
      other_perms = perms;
    }
  }

  auto add = [&](sysutl_acl_tag_t tag, const credutl_sid_t *qualifier, sysutl_acl_perm_t perms) {
    EntryView view;
    return tbs_acl_add_sysutl_ace(tag, &view.e, &made.a, qualifier, perms);
  };
  // The walk creates no USER_OBJ entry, so this is the only one. With mode 0644 and an owner entry
  // that grants the request it gets read and write; without such an entry just write.
  if (tbs_status_t status = add(SYSUTL_ACL_USER_OBJ, &owner, owner_user_perms | owner_class))
    return status;
  // If the owner is also listed by SID, that entry receives the same rights; otherwise a named
  // entry is added, but only when there are rights to put in it.
  if (owner_named.e != nullptr) {
    if (tbs_status_t status = add_perms(owner_named.e, owner_user_perms)) return status;
  } else if (owner_user_perms != 0) {
    if (tbs_status_t status = add(SYSUTL_ACL_USER, &owner, owner_user_perms)) return status;
  }
  // Three cases: without an owner group entry one is made from the named group's rights and the
  // mode; with both present, each gets the union; with only the owner group entry, a named one is
  // added beside it. group_obj.e is set whenever saw_owner_group is true.
  if (!saw_owner_group) {
    if (tbs_status_t status =
            add(SYSUTL_ACL_GROUP_OBJ, &object_group, owner_group_set | group_class))
      return status;
  } else if (group_named.e != nullptr) {
    if (tbs_status_t status = add_perms(group_named.e, owner_group_set)) return status;
    if (tbs_status_t status = add_perms(group_obj.e, owner_group_set)) return status;
  } else if (owner_group_set != 0) {
    if (tbs_status_t status = add(SYSUTL_ACL_GROUP, &object_group, owner_group_set)) return status;
  }
  // Everyone else gets only write and execute from the mode here, so the read test that follows
  // does not hold for this entry.
  if (!saw_other) {
    other_perms = other_class;
    if (tbs_status_t status = add(SYSUTL_ACL_OTHER, nullptr, other_perms)) return status;
  }
  // Whoever may read as anyone may read as the owner or the owner's group too.
  if (other_perms & SYSUTL_ACL_READ)
    if (int e = sysutl_acl_modify_perms(&made.a, 0, 0440)) return tbs_errno2status(e);
  // Has to come after all entries and permissions are final, because the mask is computed from
  // them and would limit any rights added later.
  if (int e = sysutl_acl_calc_mask(&made.a)) return tbs_errno2status(e);

  int valid = 0;
  // The error is kept in e and returned after the trace, so that the text of the ACL can still be
  // seen. te is separate, so a failure to make that text does not change the result.
  int e = sysutl_acl_valid(made.a, &valid);
  if (imsg_should_trace(kSubsys, 3)) {
    if (e != 0)
      tbs_acl_posix_trace(3, "tbs_sid_acl_convert_to_sysutl_acl: error from sysutl_acl_valid: %s\n",
            tbs_strerror(tbs_errno2status(e)));
    else
      tbs_acl_posix_trace(3, "sysutl_acl_valid says: %s\n", valid ? "YES" : "NO");
    char *text = nullptr;
    if (int te = sysutl_acl_to_text(made.a, nullptr, &text))
      tbs_acl_posix_trace(3,
                          "tbs_sid_acl_convert_to_sysutl_acl: error from sysutl_acl_to_text: %s\n",
                          tbs_strerror(tbs_errno2status(te)));
    else
      tbs_acl_posix_trace(3, "tbs_sid_acl_convert_to_sysutl_acl: SYSUTL ACL:\n%s\n", text);
    sysutl_acl_free(&text);
  }
  if (e != 0) return tbs_errno2status(e);
  *out = made.a;
  // The caller owns the ACL from here on; without this the destructor of made would free it.
  made.a = nullptr;
  return TBS_ST_OK;
}

}  // namespace

// *entry is read as well as written: null asks for a new entry, anything else is an existing one
// to be overwritten, so it must be initialized.
tbs_status_t tbs_acl_add_sysutl_ace(sysutl_acl_tag_t tag, sysutl_acl_entry_t *entry,
                                    sysutl_acl_t *posix_acl, const credutl_sid_t *qualifier,
                                    sysutl_acl_perm_t perms) {
  // A named entry without rights is not created. The status is still TBS_ST_OK and *entry may
  // remain null, so a caller that needs the entry has to check it.
  if ((tag == SYSUTL_ACL_USER || tag == SYSUTL_ACL_GROUP) && perms == 0) return TBS_ST_OK;
  const bool created = *entry == nullptr;
  int e = created ? sysutl_acl_create_entry(posix_acl, entry) : 0;
  if (e == 0) e = sysutl_acl_set_tag_type(*entry, tag);
  if (e == 0 && qualifier != nullptr) e = sysutl_acl_set_qualifier(*entry, qualifier);
  if (e == 0) {
    sysutl_acl_permset_t set = nullptr;
    e = sysutl_acl_get_permset(*entry, &set);
    // Cleared first so that a reused entry ends up with exactly perms and nothing left over.
    if (e == 0) e = sysutl_acl_clear_perms(set);
    if (e == 0 && perms != 0) e = sysutl_acl_add_perm(set, perms);
    sysutl_acl_free(&set);
  }
  if (e == 0) return TBS_ST_OK;
  // Undoes only what this call created; an entry passed in by the caller stays in the ACL. It is
  // deleted before its view is freed, as the deletion needs the view.
  if (created && *entry != nullptr) {
    sysutl_acl_delete_entry(*posix_acl, *entry);
    sysutl_acl_free(entry);
  }
  return tbs_errno2status(e);
}

tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                               const credutl_sid_t *owner_sids, int mode,
                                               tbs_acl_permission_set_t requested,
                                               sysutl_acl_t *posix_acl) {
  *posix_acl = nullptr;
  // An empty ACL is a success with *posix_acl null, so callers must be ready for a null result
  // together with TBS_ST_OK.
  if (acl == nullptr || acl->cooked == nullptr || acl->cooked->count == 0) return TBS_ST_OK;
  tbs_status_t status = convert(acl, owner_sids, mode, requested, posix_acl);
  if (status != TBS_ST_OK && status != TBS_ST_SUCCESS_WITH_EXCEPTION)
    tbs_acl_posix_trace(1, "tbs_sid_acl_convert_to_sysutl_acl: \"%s\"\n", tbs_strerror(status));
  return status;
}
