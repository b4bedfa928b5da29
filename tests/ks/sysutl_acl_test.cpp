// ACL lists over security descriptors.  The product group and the process user are kept per
// process, so every case that stores or reads a list runs in a child of its own.
#include "ks/sysutl_acl.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "death.h"
#include "host/host.h"
#include "host/host_file.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "ks/credutl.h"
#include "nt/ntsec.h"

namespace {

using namespace qltest::accounts;

class SysutlAcl : public AccountTest {};

// Goes through the host's NT SID for the uid, because the list calls take a credutl_sid_t. The
// result is returned by value, so a caller keeps it in a local and passes its address.
credutl_sid_t cred_of_uid(uid_t uid) {
  nt_sid_t sid;
  host_uid_sid(uid, &sid);
  credutl_sid_t out;
  credutl_nt_sid_to_sid(&sid, &out);
  return out;
}

credutl_sid_t cred_of_gid(gid_t gid) {
  nt_sid_t sid;
  host_gid_sid(gid, &sid);
  credutl_sid_t out;
  credutl_nt_sid_to_sid(&sid, &out);
  return out;
}

// Appends an entry of `tag`, qualifier (none for OTHER) and permission bits.
int add_entry(sysutl_acl_t *acl, int tag, const credutl_sid_t *who, int perms) {
  // Both handles start null, so the frees at the end see either a handle that was handed out or
  // null, whichever step failed.
  sysutl_acl_entry_t entry = nullptr;
  sysutl_acl_permset_t permset = nullptr;
  // The first nonzero code stops the remaining steps and becomes the result, so a caller sees the
  // earliest failure.
  int e = sysutl_acl_create_entry(acl, &entry);
  if (!e) e = sysutl_acl_set_tag_type(entry, tag);
  // A null `who` skips this step and is no error here. OTHER and MASK entries need that, and one
  // case uses it to build a USER entry that has no SID.
  if (!e && who) e = sysutl_acl_set_qualifier(entry, who);
  if (!e) e = sysutl_acl_get_permset(entry, &permset);
  if (!e) e = sysutl_acl_clear_perms(permset);
  if (!e && perms) e = sysutl_acl_add_perm(permset, perms);
  // Only the handles are released here. The entry itself stays in the list, where later calls on
  // the list find it.
  sysutl_acl_free(&permset);
  sysutl_acl_free(&entry);
  return e;
}

// The smallest list that can be stored: an owner, a group and others.
sysutl_acl_t small_acl(int owner_perms, int group_perms, int other_perms) {
  sysutl_acl_t acl = nullptr;
  // The count is no upper limit: other cases start from 0 and still add entries, and
  // ModifyPermsAppliesModeBitsByClass adds a fourth entry to this list of three.
  sysutl_acl_init(3, &acl);
  credutl_sid_t root = cred_of_uid(0), builders = cred_of_gid(kBuilders);
  // The order of these three calls is the order in which their ACEs are stored, and the
  // stored-mask and read-back cases depend on it.
  add_entry(&acl, SYSUTL_ACL_USER_OBJ, &root, owner_perms);
  add_entry(&acl, SYSUTL_ACL_GROUP_OBJ, &builders, group_perms);
  add_entry(&acl, SYSUTL_ACL_OTHER, nullptr, other_perms);
  return acl;
}

// Turns the list's text into a std::string and releases the block. A null text becomes "", so a
// caller that must tell a failure from an empty list has to pass `result`.
std::string text_of(sysutl_acl_t acl, int *result = nullptr) {
  char *text = nullptr;
  // Starts at -1, which no string length equals, so a call that returns text without setting the
  // length is noticed below.
  int length = -1;
  int e = sysutl_acl_to_text(acl, &length, &text);
  if (result) *result = e;
  std::string out = text ? text : "";
  // The marker is added to the text instead of failing here, so a wrong length breaks an exact
  // comparison such as the one with "" for an empty list.
  if (text && length != int(out.size())) out += "<length mismatch>";
  sysutl_acl_free(&text);
  return out;
}

// The masks of the DACL stored on path, in ACE order.
std::vector<uint32_t> stored_masks(const char *path) {
  std::u16string w = host_utf16(path);
  uint8_t buf[4096];
  uint32_t needed = 0;
  std::vector<uint32_t> out;
  // A failed read gives an empty vector, which a caller's check of the size then catches.
  if (!host_get_file_security(w.c_str(), HOST_DACL_SECURITY_INFORMATION, buf, sizeof buf,
                              &needed))
    return out;
  const nt_sid_t *owner, *group;
  const nt_acl_t *dacl;
  bool present;
  uint16_t control;
  host_relative_sd_parts(buf, needed, &owner, &group, &present, &dacl, &control);
  const nt_ace_header_t *h;
  // There is no ACE count to consult: the loop ends when host_get_ace refuses an index, and a null
  // DACL gives no masks. The masks are copied out, so nothing in the result refers to `buf` after
  // the return.
  for (uint32_t i = 0; dacl && host_get_ace(dacl, i, &h); i++)
    out.push_back(reinterpret_cast<const nt_access_ace_t *>(h)->mask);
  return out;
}

// Stores a DACL of the given (type, SID, mask) ACEs on path, with the process's owner.
struct RawAce {
  // Chooses between an access-denied and an access-allowed ACE. The SID is borrowed, so it has to
  // live until store_raw has returned.
  bool deny;
  const nt_sid_t *sid;
  uint32_t mask;
};

// Adds the ACEs in exactly the order given and does not sort or check them, which lets a case
// store a layout that the library would reject on reading. Returns false as soon as one step
// fails.
bool store_raw(const char *path, const std::vector<RawAce> &aces) {
  // The bytes are used as an nt_acl_t holding 32-bit fields, hence the alignment.
  alignas(4) uint8_t buf[1024];
  auto *dacl = reinterpret_cast<nt_acl_t *>(buf);
  host_initialize_acl(dacl, sizeof buf, NT_ACL_REVISION);
  for (const RawAce &a : aces) {
    bool ok = a.deny ? host_add_access_denied_ace(dacl, NT_ACL_REVISION, 0, a.mask, a.sid)
                     : host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, a.mask, a.sid);
    if (!ok) return false;
  }
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  // The first flag marks the DACL as present and the last one says it is not a defaulted one.
  host_set_sd_dacl(&sd, true, dacl, false);
  uint8_t rel[2048];
  uint32_t length = sizeof rel;
  // The descriptor built above only points to the DACL. The self-relative form puts both in one
  // block, which is what is stored; `length` goes in as the room in `rel` and is then used as the
  // size of that block.
  if (!host_make_self_relative_sd(&sd, rel, &length)) return false;
  std::u16string w = host_utf16(path);
  return host_set_file_security(w.c_str(), HOST_DACL_SECURITY_INFORMATION, rel, length);
}

TEST_F(SysutlAcl, AddedPermissionsGiveTheCommonMasks) {
  in_child([] {
    // Read alone is 0x120089, execute alone 0x1200a0 and write adds 0x10116. So 4 | 1 gives
    // 0x1200a9, shown as R, and 4 | 2 | 1 gives 0x1301bf, shown as C.
    struct Case {
      int perms;
      const char *mark;
    } cases[] = {{4 | 2 | 1, "(001301bf)C\tUSER_OBJ\r\n"}, {4 | 1, "(001200a9)R\tUSER_OBJ\r\n"}};
    for (const Case &c : cases) {
      sysutl_acl_t acl = nullptr;
      credutl_sid_t root = cred_of_uid(0);
      CHILD_CHECK(sysutl_acl_init(0, &acl) == 0);
      CHILD_CHECK(add_entry(&acl, SYSUTL_ACL_USER_OBJ, &root, c.perms) == 0);
      std::string text = text_of(acl);
      CHILD_CHECK(text.find(c.mark) != std::string::npos);
      CHILD_CHECK(text.find("\\root:") != std::string::npos);
      CHILD_CHECK(text.find("\r\n ") == std::string::npos);  // no named-right lines
      sysutl_acl_free(&acl);
      // The free takes the address of the handle and has to clear it.
      CHILD_CHECK(acl == nullptr);
    }
    return 0;
  });
}

TEST_F(SysutlAcl, AnUncommonMaskListsItsNamedRights) {
  in_child([] {
    sysutl_acl_t acl = nullptr;
    sysutl_acl_init(0, &acl);
    credutl_sid_t root = cred_of_uid(0);
    // Execute alone gives 0x1200a0, which has no letter of its own, so nothing stands between the
    // closing bracket and the tab and the rights are listed by name.
    CHILD_CHECK(add_entry(&acl, SYSUTL_ACL_USER_OBJ, &root, 1) == 0);
    std::string text = text_of(acl);
    size_t colon = text.find(':');
    CHILD_CHECK(colon != std::string::npos);
    // The lines of named rights are indented to just past the colon that ends the account name:
    // with the colon at index 6, the indent is 7 spaces.
    const std::string indent(colon + 1, ' ');
    CHILD_CHECK(text.find(":(001200a0)\tUSER_OBJ\r\n") != std::string::npos);
    CHILD_CHECK(text.find("\r\n" + indent + "READ_CONTROL\r\n") != std::string::npos);
    CHILD_CHECK(text.find("\r\n" + indent + "FILE_GENERIC_EXECUTE\r\n") != std::string::npos);
    // FILE_GENERIC_READ is 0x120089, and its bits 0x09 are not in 0x1200a0. Sharing some bits with
    // a named right must not be enough to list it.
    CHILD_CHECK(text.find("FILE_GENERIC_READ") == std::string::npos);
    sysutl_acl_free(&acl);
    // An entry without a SID cannot be shown.
    sysutl_acl_init(0, &acl);
    add_entry(&acl, SYSUTL_ACL_USER, nullptr, 4);
    int e = 0;
    text_of(acl, &e);
    CHILD_CHECK(e == NT_ERROR_INVALID_ACL);
    sysutl_acl_free(&acl);
    return 0;
  });
}

TEST_F(SysutlAcl, StoredOwnerEntryGainsDeleteAndControlRights) {
  in_child([] {
    sysutl_acl_t acl = small_acl(4, 4, 0);
    CHILD_CHECK(sysutl_acl_set_nt_sd("C:\\stored.txt", 0, acl) == 0);
    std::vector<uint32_t> masks = stored_masks("C:\\stored.txt");
    // Three entries become five ACEs, since storing puts two of its own in front of them.
    CHILD_CHECK(masks.size() == 5);
    CHILD_CHECK(masks[0] == 0x10116);   // Network denied
    CHILD_CHECK(masks[1] == 0x1F01FF);  // the product group
    // The owner was given read only, 0x120089, and 0xD0000 (delete, change the DACL, change the
    // owner) is added, which makes 0x1F0089. The group entry below has the same read bits without
    // that addition.
    CHILD_CHECK(masks[2] == (0x89u | 0x120080u | 0xD0000u));
    CHILD_CHECK(masks[3] == (0x89u | 0x120080u));
    // An entry without permissions is still stored, as an ACE with a zero mask, so the count stays
    // at five.
    CHILD_CHECK(masks[4] == 0);
    int valid = -1;
    CHILD_CHECK(sysutl_acl_valid(acl, &valid) == 0 && valid == 1);
    sysutl_acl_free(&acl);
    return 0;
  });
}

TEST_F(SysutlAcl, TheSmallestStoredListReadsBack) {
  in_child([] {
    sysutl_acl_t acl = small_acl(6, 4, 4);
    CHILD_CHECK(sysutl_acl_set_nt_sd("C:\\dir", 1, acl) == 0);
    // 0x10 is the directory attribute; the 1 passed above asks for a directory, where the previous
    // case passes 0.
    CHILD_CHECK(host_get_file_attributes(u"C:\\dir") & 0x10);
    sysutl_acl_t back = nullptr;
    CHILD_CHECK(sysutl_acl_get_file("C:\\dir", SYSUTL_ACL_TYPE_ACCESS, &back) == 0);
    CHILD_CHECK(back != nullptr);
    // Entries read from a file come in the reverse order of their ACEs.
    std::vector<int> tags;
    sysutl_acl_entry_t entry = nullptr;
    // The end of the list is a successful call that gives a null entry, not an error code, so both
    // conditions are needed. FIRST_ENTRY restarts the walk and NEXT_ENTRY continues it.
    for (int which = SYSUTL_ACL_FIRST_ENTRY; sysutl_acl_get_entry(back, which, &entry) == 0 &&
                                             entry != nullptr;
         which = SYSUTL_ACL_NEXT_ENTRY) {
      int tag = 0;
      sysutl_acl_get_tag_type(entry, &tag);
      tags.push_back(tag);
      sysutl_acl_free(&entry);
    }
    // Only three tags come back from five ACEs: the Network and product group ACEs that storing
    // adds do not appear as entries.
    CHILD_CHECK((tags == std::vector<int>{SYSUTL_ACL_OTHER, SYSUTL_ACL_GROUP_OBJ,
                                          SYSUTL_ACL_USER_OBJ}));
    sysutl_acl_free(&back);
    sysutl_acl_free(&acl);
    return 0;
  });
}

TEST_F(SysutlAcl, DescriptorsOfAnotherLayoutAreRejected) {
  in_child([] {
    nt_sid_t root, builders;
    host_uid_sid(0, &root);
    host_gid_sid(kBuilders, &builders);
    // The second ACE must carry the product group's SID. Were it null, the cases could fail for a
    // reason other than their layout.
    const nt_sid_t *pg = nt_get_enum_sid(1);
    CHILD_CHECK(pg != nullptr);
    // The accepted order is Network denied, product group, users, groups, Everyone. Each case
    // breaks it in one way; the first leaves out the group's ACE, so only four remain.
    struct Case {
      const char *name;
      std::vector<RawAce> aces;
    } cases[] = {
        {"four ACEs",
         {{true, &host_sid_network, 0x10116}, {false, pg, 0x1F01FF}, {false, &root, 0x1200A9},
          {false, &host_sid_everyone, 0x1200A9}}},
        {"Everyone not last",
         {{true, &host_sid_network, 0x10116}, {false, pg, 0x1F01FF}, {false, &root, 0x1200A9},
          {false, &host_sid_everyone, 0x1200A9}, {false, &builders, 0x1200A9}}},
        {"a user after a group",
         {{true, &host_sid_network, 0x10116}, {false, pg, 0x1F01FF},
          {false, &builders, 0x1200A9}, {false, &root, 0x1200A9},
          {false, &host_sid_everyone, 0x1200A9}}},
        {"no Network deny first",
         {{false, pg, 0x1F01FF}, {true, &host_sid_network, 0x10116}, {false, &root, 0x1200A9},
          {false, &builders, 0x1200A9}, {false, &host_sid_everyone, 0x1200A9}}},
    };
    // store_raw only sets security on a path, so the directory has to exist first. Every case then
    // replaces the DACL of the same directory.
    host_create_directory(u"C:\\d");
    for (const Case &c : cases) {
      CHILD_CHECK(store_raw("C:\\d", c.aces));
      // Starts as a non-null dummy value, so the null check below passes only if the failing call
      // itself clears the handle.
      sysutl_acl_t acl = reinterpret_cast<sysutl_acl_t>(1);
      int e = sysutl_acl_get_file("C:\\d", SYSUTL_ACL_TYPE_ACCESS, &acl);
      if (e != NT_ERROR_INVALID_ACL || acl != nullptr) {
        fprintf(stderr, "%s: %d\n", c.name, e);
        return 1;
      }
    }
    sysutl_acl_t acl = nullptr;
    CHILD_CHECK(sysutl_acl_get_file("C:\\missing", 0, &acl) == NT_ERROR_FILE_NOT_FOUND);
    return 0;
  });
}

TEST_F(SysutlAcl, ComparisonIsCanonical) {
  in_child([] {
    credutl_sid_t root = cred_of_uid(0), alice = cred_of_uid(kAlice), bob = cred_of_uid(kBob);
    // Adds the two named users in the order given, so that lists with equal content can differ in
    // the order of their entries.
    auto build = [&](const credutl_sid_t *first, const credutl_sid_t *second, int second_perms) {
      sysutl_acl_t acl = small_acl(6, 4, 4);
      add_entry(&acl, SYSUTL_ACL_USER, first, 4);
      add_entry(&acl, SYSUTL_ACL_USER, second, second_perms);
      add_entry(&acl, SYSUTL_ACL_MASK, nullptr, 7);  // not compared
      return acl;
    };
    (void)root;
    // `a` and `b` hold the same entries with Alice and Bob swapped and must be equal. `c` has the
    // order of `a`, but gives Bob 6 instead of 4, so it must differ.
    sysutl_acl_t a = build(&alice, &bob, 4), b = build(&bob, &alice, 4),
                 c = build(&alice, &bob, 6);
    int equal = -1;
    CHILD_CHECK(sysutl_acl_eq(a, b, &equal) == 0 && equal == 1);
    CHILD_CHECK(sysutl_acl_eq(a, c, &equal) == 0 && equal == 0);
    // Null lists are accepted here: two of them are equal, and one never equals a real list.
    CHILD_CHECK(sysutl_acl_eq(nullptr, nullptr, &equal) == 0 && equal == 1);
    CHILD_CHECK(sysutl_acl_eq(a, nullptr, &equal) == 0 && equal == 0);
    sysutl_acl_free(&a);
    sysutl_acl_free(&b);
    sysutl_acl_free(&c);
    return 0;
  });
}

TEST_F(SysutlAcl, EntriesAndArguments) {
  sysutl_acl_t acl = nullptr;
  ASSERT_EQ(sysutl_acl_init(0, &acl), 0);
  sysutl_acl_entry_t entry = reinterpret_cast<sysutl_acl_entry_t>(1);
  // An empty list gives no entry for any `which`.
  for (int which : {0, 1, 2}) {
    EXPECT_EQ(sysutl_acl_get_entry(acl, which, &entry), 0);
    EXPECT_EQ(entry, nullptr);
  }
  ASSERT_EQ(add_entry(&acl, SYSUTL_ACL_OTHER, nullptr, 4), 0);
  // The same `which` of 2 that the empty list accepted is refused once there is an entry, and the
  // out handle is cleared as well.
  EXPECT_EQ(sysutl_acl_get_entry(acl, 2, &entry), EINVAL);
  EXPECT_EQ(entry, nullptr);
  ASSERT_EQ(sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry), 0);
  ASSERT_NE(entry, nullptr);
  credutl_sid_t sid;
  memset(&sid, 0, sizeof sid);
  sid.type = CREDUTL_SID_TYPE_NT;
  sid.length = 2 + 12;
  EXPECT_EQ(sysutl_acl_set_qualifier(entry, &sid), EINVAL);  // the shared Everyone stays
  // The get overwrites `sid`, so the comparison looks at what the entry still holds after the
  // refused set and not at the zeroed input.
  EXPECT_EQ(sysutl_acl_get_qualifier(entry, &sid), 0);
  EXPECT_TRUE(credutl_sid_eq(&sid, &CREDUTL_SID_NOBODY));
  EXPECT_EQ(sysutl_acl_set_tag_type(entry, 3), EINVAL);
  sysutl_acl_permset_t permset = nullptr;
  ASSERT_EQ(sysutl_acl_get_permset(entry, &permset), 0);
  int present = -1;
  // 3 combines two permission bits, and the check takes a single one. `present` goes from -1 to 0,
  // so it is written on this error path too.
  EXPECT_EQ(sysutl_acl_check_perm(permset, 3, &present), EINVAL);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(sysutl_acl_check_perm(permset, SYSUTL_ACL_READ, &present), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(sysutl_acl_check_perm(permset, SYSUTL_ACL_EXECUTE, &present), 0);
  EXPECT_EQ(present, 0);
  sysutl_acl_free(&permset);
  // Deleting takes the entry out of the list but leaves the caller's handle, which still has to be
  // freed.
  EXPECT_EQ(sysutl_acl_delete_entry(acl, entry), 0);
  sysutl_acl_free(&entry);
  EXPECT_EQ(sysutl_acl_get_entry(acl, SYSUTL_ACL_FIRST_ENTRY, &entry), 0);
  EXPECT_EQ(entry, nullptr);
  // An empty list has an empty text, a block that sysutl_acl_free tells from a handle.
  sysutl_acl_t empty = nullptr;
  sysutl_acl_init(0, &empty);
  EXPECT_EQ(text_of(empty), "");
  sysutl_acl_free(&empty);
  EXPECT_EQ(sysutl_acl_from_text("u::rwx", &acl), ENOSYS);
  EXPECT_EQ(sysutl_acl_set_fd(0, acl), ENOSYS);
  sysutl_acl_t none = nullptr;
  EXPECT_EQ(sysutl_acl_create_entry(&none, &entry), EINVAL);
  // No list is not a valid one: the out value is set on that path too.
  int valid = -1;
  EXPECT_EQ(sysutl_acl_valid(none, &valid), 0);
  EXPECT_EQ(valid, 0);
  sysutl_acl_free(&acl);
  EXPECT_EQ(acl, nullptr);
}

TEST_F(SysutlAcl, ModifyPermsAppliesModeBitsByClass) {
  in_child([] {
    credutl_sid_t alice = cred_of_uid(kAlice);
    sysutl_acl_t acl = small_acl(6, 6, 6);
    add_entry(&acl, SYSUTL_ACL_USER, &alice, 6);
    // The first mode is taken away and the second added. The owner's 6 gains 1 and becomes 7; the
    // group's and others' 6 lose 2 and become 4. Alice's named entry loses write as well, so it
    // does not follow the owner's digit.
    CHILD_CHECK(sysutl_acl_modify_perms(&acl, 022, 0100) == 0);
    sysutl_acl_entry_t entry = nullptr;
    int checked = 0;
    for (int which = SYSUTL_ACL_FIRST_ENTRY; sysutl_acl_get_entry(acl, which, &entry) == 0 &&
                                             entry != nullptr;
         which = SYSUTL_ACL_NEXT_ENTRY) {
      int tag = 0, write = -1, exec = -1, read = -1;
      sysutl_acl_get_tag_type(entry, &tag);
      sysutl_acl_permset_t p = nullptr;
      sysutl_acl_get_permset(entry, &p);
      sysutl_acl_check_perm(p, SYSUTL_ACL_WRITE, &write);
      sysutl_acl_check_perm(p, SYSUTL_ACL_EXECUTE, &exec);
      sysutl_acl_check_perm(p, SYSUTL_ACL_READ, &read);
      sysutl_acl_free(&p);
      sysutl_acl_free(&entry);
      CHILD_CHECK(read == 1);
      if (tag == SYSUTL_ACL_USER_OBJ) {
        CHILD_CHECK(write == 1 && exec == 1);
      } else {
        CHILD_CHECK(write == 0 && exec == 0);
      }
      checked++;
    }
    // Guards against a walk that stops early and so checks too little: three entries from
    // small_acl and Alice's.
    CHILD_CHECK(checked == 4);
    sysutl_acl_t none = nullptr;
    CHILD_CHECK(sysutl_acl_modify_perms(&none, 0, 0) == EINVAL);
    sysutl_acl_free(&acl);
    return 0;
  });
}

TEST_F(SysutlAcl, ARecordWithoutItsMagicIsAnAssertion) {
  sysutl_acl_t acl = nullptr;
  ASSERT_EQ(sysutl_acl_init(0, &acl), 0);
  // The handle's record is the list; its first word is the list's magic.
  uint32_t *record = *reinterpret_cast<uint32_t **>(static_cast<uint8_t *>(acl) + 8);
  EXPECT_DEATH(
      {
        record[0] = 0;
        sysutl_acl_entry_t entry = nullptr;
        sysutl_acl_create_entry(&acl, &entry);
      },
      qltest::assert_regex("nt_acl_p->ent_magic == NT_ACL_MAGIC"));
  // The death test's statement runs in a child process, so the magic was cleared only in that copy
  // and this list is still whole.
  sysutl_acl_free(&acl);
}

}  // namespace
