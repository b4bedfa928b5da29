// Server storage protection and storage identity files.  The product group and the process
// user are kept per process, so every case runs its body in a child of its own.
#include "ks/server_id_nt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "server_id_test_support.h"
#include "ks/credutl.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks/sysutl_acl.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {

using namespace qltest::storage;

// Fixture for the cases below. It adds groups g0 to g32 to the accounts, so that one case can fill
// an identity's 32 group slots and still have a real group left over.
class ServerIdNt : public AccountTest {
 protected:
  void SetUp() override {
    // HostTest's SetUp is called by name, so one defined by AccountTest would not run; the account
    // files are written at the end of this method, with the extra groups in them.
    HostTest::SetUp();
    std::string groups;
    // Gives 33 lines, "g0:x:72100:" to "g32:x:72132:". GroupsAreLimitedToThirtyTwo relies on these
    // numbers: it takes 72100 + i for i from 0 to 31, then 72132 as the group too many.
    for (int i = 0; i < 33; i++)
      groups += "g" + std::to_string(i) + ":x:" + std::to_string(72100 + i) + ":\n";
    write_accounts(groups);
  }
};

// Returns the DACL within a self-relative descriptor, or null if the bytes do not parse or hold no
// DACL. The result and *owner point into sd, so a caller keeps the vector in a named variable
// while using them. *owner is left untouched when parsing fails, which is why callers start it at
// null.
const nt_acl_t *dacl_of(const std::vector<uint8_t> &sd, const nt_sid_t **owner = nullptr) {
  const nt_sid_t *o, *g;
  const nt_acl_t *dacl = nullptr;
  bool present;
  uint16_t control;
  if (!host_relative_sd_parts(sd.data(), uint32_t(sd.size()), &o, &g, &present, &dacl,
                              &control))
    return nullptr;
  if (owner) *owner = o;
  return dacl;
}

// One access ACE copied out by value, so it stays usable after the descriptor bytes it came from
// are gone.
struct Ace {
  uint8_t type, flags;
  uint32_t mask;
  nt_sid_t sid;
};

// Reads the DACL stored for path and returns its entries in stored order, which the cases depend
// on when they look at the first, second or last one. A descriptor without a readable DACL gives
// an empty list, so callers that index the result need it to be non-empty.
std::vector<Ace> aces_of(const char *path) {
  std::vector<uint8_t> sd = stored_sd(path);
  std::vector<Ace> out;
  const nt_acl_t *dacl = dacl_of(sd);
  const nt_ace_header_t *h;
  // The index runs until host_get_ace refuses it, so the entry count need not be read. Allow and
  // deny entries share one layout, which lets both be read through the same struct.
  for (uint32_t i = 0; dacl && host_get_ace(dacl, i, &h); i++) {
    auto *a = reinterpret_cast<const nt_access_ace_t *>(h);
    Ace ace{h->ace_type, h->ace_flags, a->mask, {}};
    // A SID has a variable length, so just the bytes in use are copied: sizeof ace.sid could run
    // past the end of the entry. The rest of ace.sid stays zero from the initializer.
    memcpy(&ace.sid, &a->sid_start, host_sid_length(reinterpret_cast<const nt_sid_t *>(&a->sid_start)));
    out.push_back(ace);
  }
  return out;
}

// The ACL bytes a list of (type, flags, mask, SID) ACEs takes, with the list's size field.
std::vector<uint8_t> golden_acl(uint16_t size,
                                const std::vector<std::tuple<int, int, uint32_t, nt_sid_t>> &aces) {
  // The 8-byte ACL header: revision 2, a zero byte, the size and the entry count as little-endian
  // 16-bit values, and two zero bytes. The count's high byte is fixed at 0, so the list must have
  // fewer than 256 entries.
  std::vector<uint8_t> out = {2, 0, uint8_t(size), uint8_t(size >> 8), uint8_t(aces.size()), 0,
                              0, 0};
  for (const auto &[type, flags, mask, sid] : aces) {
    // A SID is 8 fixed bytes plus 4 for each sub-authority, and an entry puts 4 bytes of header
    // and 4 of mask before it. With two sub-authorities the SID takes 16 bytes and the entry 24.
    uint32_t sid_len = 8 + 4 * sid.sub_authority_count;
    uint16_t ace_size = uint16_t(8 + sid_len);
    out.insert(out.end(), {uint8_t(type), uint8_t(flags), uint8_t(ace_size),
                           uint8_t(ace_size >> 8), uint8_t(mask), uint8_t(mask >> 8),
                           uint8_t(mask >> 16), uint8_t(mask >> 24)});
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&sid);
    out.insert(out.end(), p, p + sid_len);
  }
  // Fills up to the declared size with zeros, as free space after the last entry. A size smaller
  // than the entries need would cut them off here, so callers pass the exact sum or something
  // generous.
  out.resize(size, 0);
  return out;
}

// A self-relative descriptor with owner, group and the given ACEs.
std::vector<uint8_t> make_sd(const nt_sid_t &owner, const nt_sid_t &group,
                             const std::vector<std::tuple<int, int, uint32_t, nt_sid_t>> &aces) {
  // 1024 bytes leave free space behind the few entries the cases use. The DACL's size field says
  // 1024 as well, so the stored list is larger than its entries need.
  std::vector<uint8_t> acl = golden_acl(1024, aces);
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, 1);
  host_set_sd_owner(&sd, const_cast<nt_sid_t *>(&owner), false);
  host_set_sd_group(&sd, const_cast<nt_sid_t *>(&group), false);
  host_set_sd_dacl(&sd, true, reinterpret_cast<nt_acl_t *>(acl.data()), false);
  std::vector<uint8_t> out(4096);
  // length goes in as the room available and comes back as the bytes used, to which the vector is
  // then cut. The self-relative form carries its owner, group and DACL inside itself, so it can be
  // returned while acl and sd go out of scope.
  uint32_t length = uint32_t(out.size());
  host_make_self_relative_sd(&sd, out.data(), &length);
  out.resize(length);
  return out;
}

// Stores a descriptor with any owner: the ownership privileges are enabled for the call only.
bool store_sd(const char *path, const std::vector<uint8_t> &sd, uint32_t info = 7) {
  // Room for the privilege state from before the call, aligned for the struct it is viewed as. It
  // is handed back to the restore call on the way out.
  alignas(4) uint8_t saved[NT_SAVED_PRIVILEGES_SIZE] = {};
  auto *state = reinterpret_cast<nt_token_privileges_t *>(saved);
  // If the privileges cannot be enabled, the store is still tried and its own result returned; the
  // restore is then skipped, as there is no saved state to go back to.
  bool enabled = nt_enable_chown_privileges(state) != 0;
  std::u16string w = host_utf16(path);
  bool ok = host_set_file_security(w.c_str(), info, sd.data(), uint32_t(sd.size()));
  if (enabled) nt_restore_chown_privileges(state);
  return ok;
}

// The ACE type byte of an allow and of a deny entry. They are written straight into the built
// lists and compared with the types read back.
constexpr int kAllow = 0, kDeny = 1;

// Creates a 0444 file and compares its DACL byte for byte with a hand-built one, then adds owner
// write and checks that the DACL, the read-only attribute and the comparison report all follow.
TEST_F(ServerIdNt, ReadOnlyFileHasNoWriteRightsUntilOwnerWriteIsSet) {
  in_child([] {
    const nt_sid_t alice = uid_sid(72001), builders = gid_sid(72011);
    const nt_sid_t *pg = nt_get_enum_sid(1);
    CHILD_CHECK(pg != nullptr);
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\f", &ids, 0444, 0) == 0);
    // Creating over an existing object is refused with EEXIST, even when owner and mode are the
    // same.
    CHILD_CHECK(server_create_fsobj("C:\\f", &ids, 0444, 0) == EEXIST);
    CHILD_CHECK(host_get_file_attributes(u"C:\\f") & HOST_FILE_ATTRIBUTE_READONLY);
    auto len = [](const nt_sid_t &s) { return 8u + 4u * s.sub_authority_count; };
    // The exact size of a list of six entries: the six SID lengths, plus 6 * 8 = 48 bytes of entry
    // headers and masks, plus the 8-byte ACL header, which makes the 56.
    const uint16_t size = uint16_t(len(builders) + len(alice) + len(host_sid_network) +
                                   len(host_sid_everyone) + len(*pg) +
                                   len(host_sid_administrators) + 56);
    // The order is part of the format: network deny, group, Everyone, owner, product group,
    // Administrators. The deny mask 0x10116 shares no bit with 0x120089 or 0x1E0089, so in this
    // list it takes rights away just from the two 0x1F01FF entries.
    std::vector<uint8_t> expected = golden_acl(
        size, {{kDeny, 0, 0x10116, host_sid_network},
               {kAllow, 0, 0x120089, builders},
               {kAllow, 0, 0x120089, host_sid_everyone},
               {kAllow, 0, 0x1E0089, alice},
               {kAllow, 0, 0x1F01FF, *pg},
               {kAllow, 0, 0x1F01FF, host_sid_administrators}});
    std::vector<uint8_t> sd = stored_sd("C:\\f");
    const nt_acl_t *dacl = dacl_of(sd);
    CHILD_CHECK(dacl != nullptr);
    // Takes as many bytes as the DACL's own size field says, so stray space after the last entry
    // would show up as a difference too.
    std::vector<uint8_t> actual(reinterpret_cast<const uint8_t *>(dacl),
                                reinterpret_cast<const uint8_t *>(dacl) + dacl->acl_size);
    CHILD_CHECK(actual == expected);
    credutl_sid_credentials_t got;
    int mode = -1;
    CHILD_CHECK(server_get_fsobj_protections("C:\\f", 0, &got, &mode) == 0);
    CHILD_CHECK(mode == 0444);
    CHILD_CHECK(credutl_sid_eq(&got.usid, &ids.usid) && credutl_sid_eq(&got.gsid, &ids.gsid));
    // The last two arguments are the mode bits to clear and the bits to set: clearing 0 and
    // setting 0200 turns 0444 into 0644. Null ids keep owner and group, as the check against ids
    // further down confirms.
    CHILD_CHECK(server_protect_fsobj("C:\\f", nullptr, 0, 0200) == 0);
    CHILD_CHECK(!(host_get_file_attributes(u"C:\\f") & HOST_FILE_ATTRIBUTE_READONLY));
    CHILD_CHECK(server_get_fsobj_protections("C:\\f", 0, &got, &mode) == 0 && mode == 0644);
    int ok = -1;
    char *report = nullptr;
    CHILD_CHECK(server_check_fsobj_protections("C:\\f", &ids, 0644, &ok, &report) == 0);
    CHILD_CHECK(ok == 1 && report == nullptr);
    // A mismatch is not an error: the call still returns 0, sets ok to 0 and hands over a report
    // that the caller releases with stg_free. On a match the report is null, as checked just
    // before.
    CHILD_CHECK(server_check_fsobj_protections("C:\\f", &ids, 0444, &ok, &report) == 0);
    CHILD_CHECK(ok == 0 && report != nullptr);
    std::string text = report;
    CHILD_CHECK(text.find("Expected protections:\n") == 0);
    CHILD_CHECK(text.find("*WRONG*") != std::string::npos);
    // The expected mode 0444 calls for the read-only attribute, which adding owner write has
    // cleared, so the report asks for it back.
    CHILD_CHECK(text.find("Needs readonly attribute set\n") != std::string::npos);
    stg_free(report);
    return 0;
  });
}

// A directory gets the network deny entry when its mode lacks group write and the network-write
// switch is off. 0775 fails the first condition, 0755 meets both, and 0755 with the switch on
// fails the second.
TEST_F(ServerIdNt, NetworkDenyFollowsGroupWriteAndTheSwitch) {
  in_child([] {
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    struct Case {
      const char *path;
      int mode, network_write;
      bool deny;
    } cases[] = {{"C:\\gw", 0775, 0, false}, {"C:\\plain", 0755, 0, true},
                 {"C:\\switched", 0755, 1, false}};
    for (const Case &c : cases) {
      // The switch is state of the process and outlasts the call, so each case sets it before
      // creating its directory.
      server_enable_network_write(c.network_write);
      CHILD_CHECK(server_create_fsobj(c.path, &ids, c.mode, 1) == 0);
      std::vector<Ace> aces = aces_of(c.path);
      CHILD_CHECK(!aces.empty());
      // Looks at the first entry alone, the place where the network deny entry stands when there
      // is one.
      const bool deny = aces[0].type == kDeny && host_sid_equal(&aces[0].sid, &host_sid_network);
      if (deny != c.deny) {
        fprintf(stderr, "%s: deny %d\n", c.path, int(deny));
        return 1;
      }
      // The entries checked on these directories carry flags 3, where those of the plain file in
      // the case above carry 0.
      if (deny) CHILD_CHECK(aces[0].flags == 3);
      CHILD_CHECK(aces.back().flags == 3);  // Administrators
      int mode = -1;
      credutl_sid_credentials_t got;
      // The mode read back is the one asked for whether or not the deny entry is there, so that
      // entry does not count as part of the mode.
      CHILD_CHECK(server_get_fsobj_protections(c.path, 0, &got, &mode) == 0 && mode == c.mode);
    }
    // Setting the switch returns its former value, here the 1 left by the last case.
    CHILD_CHECK(server_enable_network_write(0) == 1);
    return 0;
  });
}

// When the object's group is the product group itself, one entry serves for both and has the
// product group's full mask rather than the group bits of the mode.
TEST_F(ServerIdNt, ProductGroupAsGroupHasNoSeparateEntry) {
  in_child([] {
    const nt_sid_t *pg = nt_get_enum_sid(1);
    credutl_sid_credentials_t ids = ids_of(72001, 72010);
    CHILD_CHECK(server_create_fsobj("C:\\pgdir", &ids, 0755, 1) == 0);
    std::vector<Ace> aces = aces_of("C:\\pgdir");
    int pg_direct = 0;
    // Inherit-only entries are passed over, since they apply to what is created inside the
    // directory and not to the directory itself.
    for (const Ace &a : aces)
      if (!(a.flags & NT_INHERIT_ONLY_ACE) && host_sid_equal(&a.sid, pg)) pg_direct++;
    CHILD_CHECK(pg_direct == 1);
    // Entry 0 is the network deny that 0755 brings, so the group's entry is at index 1. Its mask
    // is 0x1F01FF although the mode gives the group just r-x.
    CHILD_CHECK(host_sid_equal(&aces[1].sid, pg) && aces[1].mask == 0x1F01FF);
    credutl_sid_credentials_t got;
    int mode = -1;
    // The reader must still find the group here, with no separate group entry to tell it apart
    // from the product group.
    CHILD_CHECK(server_get_fsobj_protections("C:\\pgdir", 0, &got, &mode) == 0);
    CHILD_CHECK(credutl_sid_eq(&got.gsid, &ids.gsid));
    return 0;
  });
}

// Feeds the parser lists that break one rule each and expects a code for the rule broken, then
// sends a built descriptor through the parser and expects the same mode back.
TEST_F(ServerIdNt, ParserExplainsWhatIsWrong) {
  in_child([] {
    const nt_sid_t alice = uid_sid(72001), builders = gid_sid(72011), bob = uid_sid(72002);
    const nt_sid_t pg = *nt_get_enum_sid(1);
    // In the first list Everyone is present but last, with Administrators in its place; in the
    // second, Creator Owner has flags 0 and so counts as a direct entry; in the third, the deny
    // entry names bob instead of the network SID.
    struct Case {
      const char *name;
      std::vector<std::tuple<int, int, uint32_t, nt_sid_t>> aces;
      int explanation;
    } cases[] = {
        {"second direct entry not Everyone",
         {{kAllow, 0, 0x120089, builders}, {kAllow, 0, 0x1F01FF, host_sid_administrators},
          {kAllow, 0, 0x1E0089, alice}, {kAllow, 0, 0x1F01FF, pg},
          {kAllow, 0, 0x120089, host_sid_everyone}},
         51},
        {"plain Creator Owner",
         {{kAllow, 0, 0x120089, builders}, {kAllow, 0, 0x120089, host_sid_everyone},
          {kAllow, 0, 0x1F01FF, host_sid_creator_owner}},
         52},
        {"deny for another SID",
         {{kDeny, 0, 0x10116, bob}, {kAllow, 0, 0x120089, builders}}, 49},
    };
    for (const Case &c : cases) {
      std::vector<uint8_t> sd = make_sd(alice, builders, c.aces);
      server_protection_t record;
      // Starts at -2 because the parser sets -1 when there is nothing to explain; a value left
      // unset would otherwise look like success.
      int explanation = -2;
      uint32_t e = server_parse_fsobj_sd(reinterpret_cast<nt_security_descriptor_t *>(sd.data()),
                                         uint32_t(sd.size()), 0, &pg, &record, &explanation);
      if (e != NT_ERROR_INVALID_DATA || explanation != c.explanation) {
        fprintf(stderr, "%s: %u %d\n", c.name, e, explanation);
        return 1;
      }
    }
    // A descriptor read back unchanged parses into what built it.
    server_protection_t built{};
    // Starting from a zeroed record, the owner and group SIDs are copied in as raw bytes, so both
    // fields must hold at least a whole nt_sid_t.
    memcpy(&built.owner, &alice, sizeof alice);
    memcpy(&built.group, &builders, sizeof builders);
    server_mode_to_masks(0750, &built);
    nt_security_descriptor_t *abs = nullptr;
    // The builder allocates an absolute descriptor, released with server_sd_free. The parser is
    // given the self-relative form, so the descriptor is converted first and can be freed before
    // parsing.
    CHILD_CHECK(server_build_fsobj_sd(&built, &alice, 1, &pg, &abs) == 0);
    uint8_t rel[2048];
    uint32_t length = sizeof rel;
    CHILD_CHECK(host_make_self_relative_sd(abs, rel, &length));
    server_sd_free(abs);
    server_protection_t parsed;
    int explanation = -2;
    CHILD_CHECK(server_parse_fsobj_sd(reinterpret_cast<nt_security_descriptor_t *>(rel), length,
                                      1, &pg, &parsed, &explanation) == 0);
    // 0750 gives the owner 7, the group 5 and others 0. The group's 5 has no write bit, so
    // group_writable must come back false.
    CHILD_CHECK(explanation == -1 && server_masks_to_mode(&parsed) == 0750);
    CHILD_CHECK(parsed.owner_matches && parsed.group_matches && !parsed.group_writable);
    // The product group's entry cannot be made without its SID, so a null one fails with
    // NT_ERROR_NONE_MAPPED rather than giving a list that lacks the entry.
    CHILD_CHECK(server_build_fsobj_sd(&built, &alice, 1, nullptr, &abs) == NT_ERROR_NONE_MAPPED);
    return 0;
  });
}

TEST_F(ServerIdNt, ProtectionRecoversFromAnotherOwner) {
  in_child([] {
    const nt_sid_t alice = uid_sid(72001), builders = gid_sid(72011);
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\theirs", &ids, 0644, 0) == 0);
    // Alice's alone: the process may neither write the DACL nor take the object.
    CHILD_CHECK(store_sd("C:\\theirs", make_sd(alice, builders, {{kAllow, 0, 0x1F01FF, alice}})));
    // A clear mask of -1 drops all the old mode bits, so the result is exactly 0640. The DACL just
    // stored refuses the change, and the call has to get past that by itself.
    CHILD_CHECK(server_protect_fsobj("C:\\theirs", &ids, -1, 0640) == 0);
    credutl_sid_credentials_t got;
    int mode = -1;
    CHILD_CHECK(server_get_fsobj_protections("C:\\theirs", 0, &got, &mode) == 0);
    CHILD_CHECK(mode == 0640 && credutl_sid_eq(&got.usid, &ids.usid));
    const nt_sid_t *owner = nullptr;
    // The vector is kept in a variable because owner points into it.
    std::vector<uint8_t> sd = stored_sd("C:\\theirs");
    dacl_of(sd, &owner);
    CHILD_CHECK(owner && host_sid_equal(owner, &alice));  // given back after the recovery
    return 0;
  });
}

TEST_F(ServerIdNt, FailedRemovalRecoveryPutsTheOldDescriptorBack) {
  in_child([] {
    const nt_sid_t alice = uid_sid(72001), builders = gid_sid(72011);
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\full", &ids, 0755, 1) == 0);
    CHILD_CHECK(server_create_fsobj("C:\\full\\inside", &ids, 0644, 0) == 0);
    // A list with alice's entry alone, so neither the product group nor Administrators has rights
    // to the directory and the first removal attempt is refused.
    std::vector<uint8_t> old = make_sd(alice, builders, {{kAllow, 0, 0x1200A9, alice}});
    CHILD_CHECK(store_sd("C:\\full", old));
    // The comparison below uses the descriptor as read back, not the bytes passed in, since the
    // stored form may be laid out differently.
    std::vector<uint8_t> before = stored_sd("C:\\full");
    // Refused by the DACL, then (after the recovery) by the entry inside.
    CHILD_CHECK(server_remove_fsobj("C:\\full") == ENOTEMPTY);
    // The recovery has to replace the descriptor before it can try again; when that try fails as
    // well, the old one must be back byte for byte.
    CHILD_CHECK(stored_sd("C:\\full") == before);
    CHILD_CHECK(server_remove_fsobj("C:\\full\\inside") == 0);
    // The directory still has its restrictive DACL. Now that it is empty, the same recovery leads
    // to a removal, and a further call finds nothing and gives ENOENT.
    CHILD_CHECK(server_remove_fsobj("C:\\full") == 0);
    CHILD_CHECK(server_remove_fsobj("C:\\full") == ENOENT);
    return 0;
  });
}

TEST_F(ServerIdNt, RemovalWithoutPrivilegesLeavesTheObjectAsItWas) {
  in_child([this] {
    const nt_sid_t alice = uid_sid(72001), builders = gid_sid(72011), bob = uid_sid(72002);
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\kept", &ids, 0644, 0) == 0);
    // Done before the process changes identity, because storing a descriptor owned by alice needs
    // the ownership privileges.
    CHILD_CHECK(store_sd("C:\\kept", make_sd(alice, builders, {{kAllow, 0, 0x1200A9, alice}})));
    std::vector<uint8_t> before = stored_sd("C:\\kept");
    // From here on the process is bob, without privileges.
    std::string sid = host_sid_to_text(&bob);
    host().write_file("security/token", "user " + sid + "\nprimary " +
                                            host_sid_to_text(&builders) + "\ngroup " +
                                            host_sid_to_text(&builders) + " 7\n");
    // Token data is cached per process. Without the flush the removal could still run with the old
    // identity and its privileges, and would not test the refusal.
    nt_flush_token_caches();
    CHILD_CHECK(server_remove_fsobj("C:\\kept") == EACCES);
    // With no privileges to recover with, the removal gives EACCES and must leave both the
    // descriptor and the file untouched.
    CHILD_CHECK(stored_sd("C:\\kept") == before);
    CHILD_CHECK(host_get_file_attributes(u"C:\\kept") != HOST_INVALID_FILE_ATTRIBUTES);
    return 0;
  });
}

TEST_F(ServerIdNt, FileInUseIsRemovedUnderAnotherName) {
  in_child([this] {
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\busy", &ids, 0444, 0) == 0);
    // Marks the file as in use for the host layer. The file was created with 0444, so the removal
    // has to deal with the read-only attribute as well.
    host().write_file("files/in_use", "1 " + host().path() + "/drive_c/busy\n");
    CHILD_CHECK(server_remove_fsobj("C:\\busy") == 0);
    CHILD_CHECK(host_get_file_attributes(u"C:\\busy") == HOST_INVALID_FILE_ATTRIBUTES);
    // The temporary name must be gone too: a rename that left the file behind under it would not
    // count as a removal.
    CHILD_CHECK(host_get_file_attributes(u"C:\\busy.being-deleted") ==
                HOST_INVALID_FILE_ATTRIBUTES);
    return 0;
  });
}

TEST_F(ServerIdNt, TreesAreProtectedAndRemoved) {
  in_child([] {
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\t", &ids, 0755, 1) == 0);
    CHILD_CHECK(server_create_fsobj("C:\\t\\d", &ids, 0755, 1) == 0);
    CHILD_CHECK(server_create_fsobj("C:\\t\\d\\f", &ids, 0644, 0) == 0);
    // The first clear/set pair is applied to directories and the second to files, so d ends at
    // 0750 and f at 0440. Success is 1 here, unlike the 0 of the calls for a single object.
    CHILD_CHECK(server_protect_tree("C:\\t", &ids, &ids, -1, 0750, -1, 0440, 1) == 1);
    int mode = -1;
    credutl_sid_credentials_t got;
    CHILD_CHECK(server_get_fsobj_protections("C:\\t\\d", 0, &got, &mode) == 0 && mode == 0750);
    CHILD_CHECK(server_get_fsobj_protections("C:\\t\\d\\f", 0, &got, &mode) == 0 &&
                mode == 0440);
    // The tree now holds a file without owner write, which must not stop the removal.
    CHILD_CHECK(server_remove_tree("C:\\t", 0) == 0);
    CHILD_CHECK(host_get_file_attributes(u"C:\\t") == HOST_INVALID_FILE_ATTRIBUTES);
    return 0;
  });
}

TEST_F(ServerIdNt, NetworkDenyEntryIsRemoved) {
  in_child([] {
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_create_fsobj("C:\\n", &ids, 0644, 0) == 0);
    size_t count = aces_of("C:\\n").size();
    // 0644 has no group write, so the file starts with a deny entry at the head. The result tells
    // whether one was removed: 1 the first time, and 0 once there is none left.
    CHILD_CHECK(server_remove_network_denied_ace("C:\\n") == 1);
    std::vector<Ace> aces = aces_of("C:\\n");
    CHILD_CHECK(aces.size() == count - 1 && aces[0].type == kAllow);
    CHILD_CHECK(server_remove_network_denied_ace("C:\\n") == 0);
    return 0;
  });
}

// The test process takes the lock and its child tries for the same one, as the result -2 stands
// for a holder in another process.
TEST_F(ServerIdNt, LockHeldByAnotherProcessGivesMinusTwo) {
  int fd = server_lock_set("C:\\lock", nullptr);
  ASSERT_GT(fd, 0);
  in_child([] {
    int holder = 0;
    CHILD_CHECK(server_lock_set("C:\\lock", &holder) == -2);
    CHILD_CHECK(holder == 0xFFFF);
    return 0;
  });
  EXPECT_EQ(server_lock_clear("C:\\lock", fd), 0);
  // Clearing the lock also deletes its file.
  EXPECT_EQ(host_get_file_attributes(u"C:\\lock"), HOST_INVALID_FILE_ATTRIBUTES);
}

// The result is 1 when ".hostname" names this host, -1 when it names another, and 0 when it gives
// no name, be it empty or absent.
TEST_F(ServerIdNt, HostnameFileNamesThisHostOrAnother) {
  host().write_file("drive_c/qldata/var/config/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qldata", nullptr), 0);
  ASSERT_TRUE(host_create_directory(u"C:\\s"));
  struct Case {
    const char *name;
    std::string content;
    int expected;
  } cases[] = {
      {"this host", std::string(sysutl_myhostname()) + "\n", 1},
      {"empty", "", 0},
      {"another host", "surely-not-this-host-42\n", -1},
  };
  in_child([&] {
    for (const Case &c : cases) {
      qltest::write_file(host().path() + "/drive_c/s/.hostname", c.content);
      // The callee is given no length, so the buffer has to be large enough for the name. It
      // starts as "?" so that the failure message can be printed even if nothing was written to
      // it.
      char buffer[64] = "?";
      if (server_validate_hostname("C:\\s", buffer) != c.expected) {
        fprintf(stderr, "%s: %s\n", c.name, buffer);
        return 1;
      }
    }
    unlink((host().path() + "/drive_c/s/.hostname").c_str());
    char buffer[64];
    CHILD_CHECK(server_validate_hostname("C:\\s", buffer) == 0);
    return 0;
  });
}

TEST_F(ServerIdNt, AccessIsJudgedByModeOrByList) {
  in_child([] {
    // bob shares alice's group while stranger is the same user with group 72010, so the pair
    // separates access through the group from access as anyone else.
    credutl_sid_credentials_t alice = ids_of(72001, 72011), bob = ids_of(72002, 72011),
                              stranger = ids_of(72002, 72010);
    CHILD_CHECK(server_create_fsobj("C:\\m", &alice, 0640, 0) == 0);
    struct Case {
      const credutl_sid_credentials_t *who;
      int read, granted;
    } cases[] = {{&alice, 1, 1}, {&alice, 0, 1}, {&bob, 1, 1},
                 {&bob, 0, 0},   {&stranger, 1, 0}};
    for (const Case &c : cases) {
      int granted = -1;
      CHILD_CHECK(server_check_fsobj_access("C:\\m", c.who, c.read, &granted) == 0);
      CHILD_CHECK(granted == c.granted);
    }
    // The same judgement from a list: owner rw, group r, others nothing.
    sysutl_acl_t acl = nullptr;
    sysutl_acl_init(0, &acl);
    // Three parallel arrays, one element for each entry: permission bits, tag and SID. Together
    // they say what mode 0640 says, so the same cases must give the same answers.
    const int perms[] = {6, 4, 0};
    const int tags[] = {SYSUTL_ACL_USER_OBJ, SYSUTL_ACL_GROUP_OBJ, SYSUTL_ACL_OTHER};
    const credutl_sid_t *who[] = {&alice.usid, &alice.gsid, nullptr};
    for (int i = 0; i < 3; i++) {
      sysutl_acl_entry_t e = nullptr;
      sysutl_acl_permset_t p = nullptr;
      sysutl_acl_create_entry(&acl, &e);
      sysutl_acl_set_tag_type(e, tags[i]);
      // Owner and group get their SIDs as qualifiers because the object is created below with null
      // ids, which leaves the list as the source of both. Others have no SID to set.
      if (who[i]) sysutl_acl_set_qualifier(e, who[i]);
      sysutl_acl_get_permset(e, &p);
      if (perms[i]) sysutl_acl_add_perm(p, perms[i]);
      // Frees the handles to the permission set and the entry; the entry itself stays in acl,
      // which is used after the loop.
      sysutl_acl_free(&p);
      sysutl_acl_free(&e);
    }
    CHILD_CHECK(server_create_fsobj_acl("C:\\l", nullptr, 0, acl, 0) == 0);
    for (const Case &c : cases) {
      int granted = -1;
      CHILD_CHECK(server_check_fsobj_access_acl("C:\\l", c.who, c.read, &granted) == 0);
      CHILD_CHECK(granted == c.granted);
    }
    // The stored owner entry holds the delete and control rights too: a list read back is
    // what later checks compare with.
    sysutl_acl_t stored = nullptr;
    CHILD_CHECK(sysutl_acl_get_file("C:\\l", SYSUTL_ACL_TYPE_ACCESS, &stored) == 0);
    int ok = -1;
    // Mode -1 goes with a list to compare with. The report pointer may be null when just the
    // verdict is wanted.
    CHILD_CHECK(server_check_fsobj_protections_acl("C:\\l", &alice, -1, stored, &ok, nullptr) ==
                0);
    CHILD_CHECK(ok == 1);
    // ACL-style storage edited in place: others gain write.
    CHILD_CHECK(server_protect_fsobj_acl("C:\\l", nullptr, 0, 002, 1, nullptr) == 0);
    // stranger is neither the owner nor in the group, so write access can come just from the 002
    // that was added; before it, others had no rights at all.
    int granted = -1;
    CHILD_CHECK(server_check_fsobj_access_acl("C:\\l", &stranger, 0, &granted) == 0);
    CHILD_CHECK(granted == 1);
    char *report = nullptr;
    // stored was read before the edit and does not change with the file, so the same comparison
    // that matched above now fails and gives a report.
    CHILD_CHECK(server_check_fsobj_protections_acl("C:\\l", &alice, -1, stored, &ok, &report) ==
                0);
    CHILD_CHECK(ok == 0 && report != nullptr);
    CHILD_CHECK(std::string(report).find("Actual protections:\n") != std::string::npos);
    stg_free(report);
    sysutl_acl_free(&stored);
    sysutl_acl_free(&acl);
    return 0;
  });
}

TEST_F(ServerIdNt, HostnameFileIsWrittenAndProtected) {
  host().write_file("drive_c/qldata/var/config/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qldata", nullptr), 0);
  in_child([] {
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    // The hostname file is created inside this directory with the same ids, and must end up as
    // 0444 whether it was new or was written over.
    CHILD_CHECK(server_create_fsobj("C:\\vob", &ids, 0755, 1) == 0);
    for (int pass = 0; pass < 2; pass++)  // the second rewrites a read-only file
      CHILD_CHECK(server_create_hostname_file("C:\\vob", sysutl_myhostname(), &ids) == 0);
    char buffer[64];
    CHILD_CHECK(server_validate_hostname("C:\\vob", buffer) == 1);
    int mode = -1;
    credutl_sid_credentials_t got;
    CHILD_CHECK(server_get_fsobj_protections("C:\\vob\\.hostname", 0, &got, &mode) == 0);
    CHILD_CHECK(mode == 0444);
    return 0;
  });
}

// --- Identity files ---

TEST_F(ServerIdNt, GroupsAreLimitedToThirtyTwo) {
  // Fills an identity to its 32 groups, then tries one more, a duplicate, and a replacement after
  // a removal. The child's error output is kept for the message checks at the end.
  qltest::ChildResult r = in_child([] {
    CHILD_CHECK(host_create_directory(u"C:\\vob"));
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    ids.ngroups = 32;
    for (int i = 0; i < 32; i++) ids.groups[i] = cred(gid_sid(gid_t(72100 + i)));
    CHILD_CHECK(server_set_ids("C:\\vob", &ids) == 0);
    credutl_sid_credentials_t got;
    CHILD_CHECK(server_get_ids("C:\\vob", &got) == 0);
    CHILD_CHECK(got.ngroups == 32 && credutl_sid_eq(&got.groups[31], &ids.groups[31]));
    CHILD_CHECK(credutl_sid_eq(&got.usid, &ids.usid) && credutl_sid_eq(&got.gsid, &ids.gsid));
    credutl_sid_t extra = cred(gid_sid(72132));
    CHILD_CHECK(server_add_group_id("C:\\vob", &extra) != 0);
    fprintf(stdout, "--\n");
    fflush(stdout);
    // g3 is already in the list, so adding it succeeds with a message and changes nothing. It
    // succeeds with the list full, so a duplicate is not held to the limit.
    CHILD_CHECK(server_add_group_id("C:\\vob", &ids.groups[3]) == 0);
    CHILD_CHECK(server_remove_group_id("C:\\vob", &ids.groups[3]) == 0);
    // Removing g3 leaves 31 groups, so the group refused before now fits and lands in the last
    // slot, index 31.
    CHILD_CHECK(server_add_group_id("C:\\vob", &extra) == 0);
    CHILD_CHECK(server_get_ids("C:\\vob", &got) == 0 && got.ngroups == 32);
    CHILD_CHECK(credutl_sid_eq(&got.groups[31], &extra));
    return 0;
  });
  EXPECT_NE(r.err.find("too many groups: unable to add group \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\g32\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("already added"), std::string::npos) << r.err;
}

TEST_F(ServerIdNt, NewServerMarkerHidesTheIdentity) {
  in_child([this] {
    CHILD_CHECK(host_create_directory(u"C:\\vob"));
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_set_ids("C:\\vob", &ids) == 0);
    CHILD_CHECK(host_get_file_attributes(u"C:\\vob\\new.owner") == HOST_INVALID_FILE_ATTRIBUTES);
    // An empty file is enough, as it is the presence of "new.server" that counts. The identity
    // written above is still there, yet reading it now gives ENOENT.
    qltest::write_file(host().path() + "/drive_c/vob/new.server", "");
    credutl_sid_credentials_t got;
    CHILD_CHECK(server_get_ids("C:\\vob", &got) == ENOENT);
    return 0;
  });
}

// A descriptor file that does not hold a descriptor is refused with the code of its fault; the
// block read into is released whatever bytes it holds (0x41 leaves the self-relative bit clear
// and fills the DACL field).
TEST_F(ServerIdNt, DamagedDescriptorFilesAreRefused) {
  // The 40-byte inputs are long enough for a descriptor's 20-byte header and fail on its contents;
  // 19 bytes are one short of it and give the other code.
  const struct {
    const char *name;
    std::string bytes;
    uint32_t code;
  } kCases[] = {
      {"40 bytes of junk", std::string(40, 'A'), NT_ERROR_INVALID_SECURITY_DESCR},
      {"40 zero bytes", std::string(40, '\0'), NT_ERROR_INVALID_SECURITY_DESCR},
      {"19 bytes", std::string(19, 'A'), NT_ERROR_INVALID_DATA},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    host().write_file("drive_c/bad.sd", c.bytes);
    in_child([&] {
      // Starts as a non-null pointer, so the check for null below proves that the reader cleared
      // it on failure.
      nt_security_descriptor_t *sd = reinterpret_cast<nt_security_descriptor_t *>(1);
      CHILD_CHECK(server_read_sd_file("C:\\bad.sd", &sd) == c.code);
      CHILD_CHECK(sd == nullptr);
      return 0;
    });
  }
  // The identity of a storage whose "identity.sd" is damaged: the read's error is reported.
  qltest::ChildResult r = in_child([this] {
    CHILD_CHECK(host_create_directory(u"C:\\vob"));
    credutl_sid_credentials_t ids = ids_of(72001, 72011);
    CHILD_CHECK(server_set_ids("C:\\vob", &ids) == 0);
    const std::string identity = host().path() + "/drive_c/vob/identity.sd";
    chmod(identity.c_str(), 0644);  // the file is kept read-only
    qltest::write_file(identity, std::string(40, 'A'));
    credutl_sid_credentials_t got;
    // The result is not looked at: what counts is the message on the error output, which must name
    // the damaged file.
    server_get_ids("C:\\vob", &got);
    return 0;
  });
  EXPECT_NE(r.err.find("unable to read security file C:\\vob\\identity.sd: "), std::string::npos)
      << r.err;
}

// The offsets of a stored descriptor's parts need not be aligned: owner, group and DACL at odd
// offsets are read as well as aligned ones.
TEST_F(ServerIdNt, GroupsDescriptorWithPartsAtOddOffsets) {
  in_child([] {
    const nt_sid_t owner = uid_sid(72001), group = gid_sid(72011), extra = gid_sid(72100);
    // The owner's length is used for the group as well, so the two SIDs must have the same number
    // of sub-authorities.
    const uint32_t sid_len = host_sid_length(&owner);
    // 64-bit elements make the start of the block 8-byte aligned, so whether a part is aligned
    // depends on its offset alone. The block is 256 zeroed bytes, and fields not written below
    // stay 0.
    std::vector<uint64_t> storage(32);
    auto *b = reinterpret_cast<uint8_t *>(storage.data());
    // Stores values byte by byte, low byte first, because the offsets inside the DACL are not
    // aligned for wider writes.
    auto put16 = [&](uint32_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](uint32_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
    // The header ends at 20, so 21 is the first odd offset free. SID lengths are multiples of 4,
    // which keeps the later parts odd too: with 16-byte SIDs they would start at 21, 37 and 53.
    const uint32_t owner_at = 21, group_at = owner_at + sid_len, dacl_at = group_at + sid_len;
    const uint32_t ace_len = 8 + host_sid_length(&extra);
    b[0] = 1;
    put16(2, NT_SE_SELF_RELATIVE | NT_SE_DACL_PRESENT);
    put32(4, owner_at);
    put32(8, group_at);
    put32(16, dacl_at);
    memcpy(b + owner_at, &owner, sid_len);
    memcpy(b + group_at, &group, sid_len);
    b[dacl_at] = NT_ACL_REVISION;
    // The DACL is its 8-byte header and one entry, with no free space. Offsets from dacl_at: size
    // at 2, count at 4, then the entry from 8 with its size at 10, mask at 12 and SID at 16.
    put16(dacl_at + 2, 8 + ace_len);
    put16(dacl_at + 4, 1);
    b[dacl_at + 8] = NT_ACCESS_ALLOWED_ACE_TYPE;
    put16(dacl_at + 10, ace_len);
    put32(dacl_at + 12, 0x1F01FF);
    memcpy(b + dacl_at + 16, &extra, ace_len - 8);
    credutl_sid_credentials_t ids;
    // The length passed ends exactly at the last byte of the entry's SID. Owner and group become
    // the user and group of the identity, and the one allow entry becomes its only additional
    // group.
    CHILD_CHECK(server_parse_groups_sd(reinterpret_cast<nt_security_descriptor_t *>(b),
                                       dacl_at + 8 + ace_len, nullptr, &ids) == 0);
    const credutl_sid_t u = cred(owner), g = cred(group), x = cred(extra);
    CHILD_CHECK(credutl_sid_eq(&ids.usid, &u) && credutl_sid_eq(&ids.gsid, &g));
    CHILD_CHECK(ids.ngroups == 1 && credutl_sid_eq(&ids.groups[0], &x));
    return 0;
  });
}

TEST_F(ServerIdNt, NewOwnerFileIsCompletedByItsOwner) {
  qltest::ChildResult r = in_child([this] {
    CHILD_CHECK(host_create_directory(u"C:\\vob"));
    const nt_sid_t root = uid_sid(0);
    credutl_sid_credentials_t ids = ids_of(0, 72011);
    const std::string file = host().path() + "/drive_c/vob/new.owner";
    // The account name itself contains a space, so the SID cannot be found by splitting at the
    // first one. The first line must be refused for its malformed SID, and the second, with the
    // SID of user 0, accepted.
    struct Case {
      std::string line;
      int result;
    } cases[] = {
        {"DOM\\John Smith S-1-nonsense\n", 0},
        {"DOM\\John Smith " + host_sid_to_text(&root) + "\n", 1},
    };
    for (const Case &c : cases) {
      qltest::write_file(file, c.line);
      // The file is given to user 0, the same identity that the valid line names, before ownership
      // is taken.
      CHILD_CHECK(server_protect_fsobj("C:\\vob\\new.owner", &ids, -1, 0444) == 0);
      int changed = -1;
      CHILD_CHECK(server_take_ownership("C:\\vob", &changed) == c.result);
    }
    CHILD_CHECK(host_get_file_attributes(u"C:\\vob\\new.owner") == HOST_INVALID_FILE_ATTRIBUTES);
    int changed = -1;
    // With "new.owner" gone there is nothing left to complete: the call still succeeds, and
    // changed is 0.
    CHILD_CHECK(server_take_ownership("C:\\vob", &changed) == 1 && changed == 0);
    return 0;
  });
  EXPECT_NE(r.err.find("unable to convert S-1-nonsense to NT sid"), std::string::npos) << r.err;
}

TEST_F(ServerIdNt, ProductGroupIsReplacedThroughoutTheTree) {
  in_child([] {
    const nt_sid_t *pg = nt_get_enum_sid(1);
    const nt_sid_t g5 = gid_sid(72105);
    CHILD_CHECK(host_create_directory(u"C:\\vob"));
    credutl_sid_credentials_t ids = ids_of(0, 72011);
    CHILD_CHECK(server_set_ids("C:\\vob", &ids) == 0);
    CHILD_CHECK(server_create_fsobj("C:\\vob\\f", &ids, 0644, 0) == 0);
    credutl_sid_t new_group = cred(g5);
    // No old group is named, and the entry replaced is that of the product group, as the checks
    // below show.
    CHILD_CHECK(server_replace_server_process_group("C:\\vob", nullptr, &new_group) == 0);
    bool old_seen = false, new_seen = false;
    // The file was created before the replacement, so its entry must have been rewritten: no trace
    // of the old SID, and the new group, g5, with the same full mask.
    for (const Ace &a : aces_of("C:\\vob\\f")) {
      old_seen = old_seen || host_sid_equal(&a.sid, pg);
      new_seen = new_seen || (host_sid_equal(&a.sid, &g5) && a.mask == 0x1F01FF);
    }
    CHILD_CHECK(!old_seen && new_seen);
    return 0;
  });
}

}  // namespace
