// File security: the default descriptor of a file, the descriptor store, and who may change a
// file's DACL and owner.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

// Checks reading and changing a file's owner, group and DACL, both for a file with nothing stored
// and for one with a descriptor in the store. The tests choose the acting user by writing a token
// record, build descriptors with make_sd, set them, and read them back through get_sd and
// parts_of. A file without a stored descriptor gets three entries derived from its Linux mode, so
// the number of entries tells the default from a stored DACL, which has one entry here. The steps
// within a test build on each other, since each change alters what the next user may do.
constexpr uint32_t kAll = 0x001F01FF;
constexpr uint32_t kParts = HOST_OWNER_SECURITY_INFORMATION | HOST_GROUP_SECURITY_INFORMATION |
                            HOST_DACL_SECURITY_INFORMATION;

class HostFileSecurityTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("machine.id", "0000000100000002000000030000000f");
    host().write_file("drive_c/file.txt", "data");
    // The same file as C:\file.txt, for the steps that act on it directly through Linux calls.
    linux_path_ = host().path() + "/drive_c/file.txt";
  }

  // The token record of a user S-1-5-21-1-2-3-<rid> with the given privilege lines.
  void act_as(uint32_t rid, const std::string &privileges = "") {
    // The record names one user, so each call changes who acts and which privileges are held.
    // S-1-1-0, Everyone, is in each token, which lets an entry for Everyone apply to any user set
    // here. After a privilege, 2 means enabled and 0 means held but disabled.
    host().write_file("security/token", "user S-1-5-21-1-2-3-" + std::to_string(rid) +
                                            "\ngroup S-1-1-0 7\n" + privileges);
  }

  std::string linux_path_;
};

// Reads a descriptor as callers do, first asking for the size and then fetching it. The size query
// has to fail with the insufficient-buffer error, so this helper suits only files whose descriptor
// can be read.
std::vector<uint8_t> get_sd(const char16_t *path, uint32_t info = kParts) {
  uint32_t need = 0;
  EXPECT_FALSE(host_get_file_security(path, info, nullptr, 0, &need));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> sd(need);
  uint32_t got = 0;
  EXPECT_TRUE(host_get_file_security(path, info, sd.data(), need, &got))
      << qltest::win32_code_text(host_get_last_error());
  EXPECT_EQ(got, need);
  return sd;
}

// A self-relative descriptor of an owner and a DACL allowing `mask` to `who`.
std::vector<uint8_t> make_sd(const char *owner_text, const char *who_text, uint32_t mask) {
  nt_sid_t owner{}, who{};
  EXPECT_TRUE(host_sid_from_text(owner_text, &owner));
  EXPECT_TRUE(host_sid_from_text(who_text, &who));
  // The ACL is built in place through a cast pointer, so the bytes need the alignment of its
  // 32-bit fields.
  alignas(4) uint8_t acl_buf[128];
  auto *acl = reinterpret_cast<nt_acl_t *>(acl_buf);
  EXPECT_TRUE(host_initialize_acl(acl, sizeof acl_buf, NT_ACL_REVISION));
  EXPECT_TRUE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, mask, &who));
  // This form only points at the SIDs and the ACL, which are locals here. The self-relative copy
  // made below holds everything in one block and can outlive them.
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  host_set_sd_owner(&sd, &owner, false);
  host_set_sd_group(&sd, const_cast<nt_sid_t *>(&host_sid_users), false);
  host_set_sd_dacl(&sd, true, acl, false);
  uint32_t length = 0;
  // Called without a buffer just to learn the length; the second call fills a vector of exactly
  // that size.
  host_make_self_relative_sd(&sd, nullptr, &length);
  std::vector<uint8_t> out(length);
  EXPECT_TRUE(host_make_self_relative_sd(&sd, out.data(), &length));
  return out;
}

// A descriptor as text and numbers that are easy to compare. An owner or group that is absent is
// left as an empty string, and a missing DACL gives no entries, just as an empty one does.
struct Parts {
  std::string owner, group;
  std::vector<std::pair<std::string, uint32_t>> aces;
};

Parts parts_of(const std::vector<uint8_t> &sd) {
  Parts p;
  const nt_sid_t *owner = nullptr, *group = nullptr;
  const nt_acl_t *dacl = nullptr;
  bool present = false;
  uint16_t control = 0;
  EXPECT_TRUE(host_relative_sd_parts(sd.data(), uint32_t(sd.size()), &owner, &group, &present,
                                     &dacl, &control));
  if (owner) p.owner = host_sid_to_text(owner);
  if (group) p.group = host_sid_to_text(group);
  const nt_ace_header_t *ace = nullptr;
  // The loop has no count to go by: it ends when no entry exists at the index, and it does not
  // start without a DACL.
  for (uint32_t i = 0; dacl && host_get_ace(dacl, i, &ace); i++) {
    auto *a = reinterpret_cast<const nt_access_ace_t *>(ace);
    // The SID lies inside the entry, beginning at sid_start and running on past that field, so its
    // address is taken instead of a copy of the field.
    p.aces.emplace_back(host_sid_to_text(reinterpret_cast<const nt_sid_t *>(&a->sid_start)),
                        a->mask);
  }
  return p;
}

TEST_F(HostFileSecurityTest, AFileWithoutADescriptorReadsAsItsLinuxOwnerAndMode) {
  // Sets the mode explicitly, so that the masks below do not depend on the umask in force when the
  // file was created.
  ASSERT_EQ(chmod(linux_path_.c_str(), 0640), 0);
  struct stat st;
  ASSERT_EQ(stat(linux_path_.c_str(), &st), 0);
  nt_sid_t owner{}, group{};
  ASSERT_TRUE(host_uid_sid(st.st_uid, &owner));
  ASSERT_TRUE(host_gid_sid(st.st_gid, &group));
  Parts p = parts_of(get_sd(u"C:\\file.txt"));
  EXPECT_EQ(p.owner, host_sid_to_text(&owner));
  EXPECT_EQ(p.group, host_sid_to_text(&group));
  ASSERT_EQ(p.aces.size(), 3u);
  // Mode 0640 gives the owner read and write: 0x00170116 | 0x00120089 is 0x0017019F. The group has
  // the read part alone, 0x00120089.
  EXPECT_EQ(p.aces[0], std::make_pair(host_sid_to_text(&owner), 0x00170116u | 0x00120089u));
  EXPECT_EQ(p.aces[1], std::make_pair(host_sid_to_text(&group), 0x00120089u));
  // The others have no rights, but their entry is still present with an empty mask, which keeps
  // the count at three.
  EXPECT_EQ(p.aces[2], std::make_pair(std::string("S-1-1-0"), 0u));

  // Only the parts asked for.
  Parts only_owner = parts_of(get_sd(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION));
  EXPECT_EQ(only_owner.owner, host_sid_to_text(&owner));
  EXPECT_EQ(only_owner.group, "");
  EXPECT_TRUE(only_owner.aces.empty());

  uint32_t need = 0;
  EXPECT_FALSE(host_get_file_security(u"C:\\missing.txt", kParts, nullptr, 0, &need));
  // No buffer was given here either, but a missing file is reported as such and not as a lack of
  // space.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(HostFileSecurityTest, TheStoreKeepsTheBytesFollowsARenameAndForgetsADeletedFile) {
  // The descriptor names 2000 as owner while 1000 is acting; giving a file to somebody else takes
  // the restore privilege.
  act_as(1000, "privilege SeRestorePrivilege 2\n");
  std::vector<uint8_t> sd = make_sd("S-1-5-21-1-2-3-2000", "S-1-5-32-545", kAll);
  ASSERT_TRUE(host_set_file_security(u"C:\\file.txt", kParts, sd.data(), uint32_t(sd.size())))
      << qltest::win32_code_text(host_get_last_error());
  EXPECT_EQ(get_sd(u"C:\\file.txt"), sd);

  std::string moved = host().path() + "/drive_c/moved.txt";
  // The rename goes straight to Linux, so the host functions are not told of it and the descriptor
  // must be found by something other than the path.
  ASSERT_EQ(rename(linux_path_.c_str(), moved.c_str()), 0);
  EXPECT_EQ(get_sd(u"C:\\moved.txt"), sd);

  // A new file, whatever inode it gets, starts from its Linux owner and mode again.
  ASSERT_EQ(unlink(moved.c_str()), 0);
  host().write_file("drive_c/moved.txt", "new");
  // Three entries are the default made from the mode; the stored DACL of the deleted file had just
  // one.
  EXPECT_EQ(parts_of(get_sd(u"C:\\moved.txt")).aces.size(), 3u);
}

TEST_F(HostFileSecurityTest, ANonOwnerNeedsWriteDacOrTakesOwnershipFirst) {
  nt_sid_t linux_owner{};
  struct stat st;
  ASSERT_EQ(stat(linux_path_.c_str(), &st), 0);
  ASSERT_TRUE(host_uid_sid(st.st_uid, &linux_owner));
  // Both descriptors have the same content. The information flag passed with them decides whether
  // the DACL or the owner is taken from it.
  std::vector<uint8_t> dacl = make_sd("S-1-5-21-1-2-3-3000", "S-1-1-0", kAll);
  std::vector<uint8_t> mine = make_sd("S-1-5-21-1-2-3-3000", "S-1-1-0", kAll);

  // Not the owner, no WRITE_DAC from the mode's DACL, no privilege.
  act_as(3000);
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", HOST_DACL_SECURITY_INFORMATION,
                                      dacl.data(), uint32_t(dacl.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION,
                                      mine.data(), uint32_t(mine.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);

  // The take-ownership privilege gives the file to oneself, never to another.
  act_as(3000, "privilege SeTakeOwnershipPrivilege 2\n");
  std::vector<uint8_t> other = make_sd("S-1-5-21-1-2-3-4000", "S-1-1-0", kAll);
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION,
                                      other.data(), uint32_t(other.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  ASSERT_TRUE(host_set_file_security(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION,
                                     mine.data(), uint32_t(mine.size())));
  Parts p = parts_of(get_sd(u"C:\\file.txt"));
  // The owner changes alone, although the descriptor passed in also carried a DACL with one entry.
  EXPECT_EQ(p.owner, "S-1-5-21-1-2-3-3000");
  EXPECT_EQ(p.aces.size(), 3u);  // the DACL stays as it was

  // Now the owner, it may set the DACL; a privilege held but disabled counts for nothing.
  act_as(3000, "privilege SeTakeOwnershipPrivilege 0\n");
  // With the privilege disabled, ownership is all that allows this call, so it would fail without
  // the step before it.
  ASSERT_TRUE(host_set_file_security(u"C:\\file.txt", HOST_DACL_SECURITY_INFORMATION,
                                     dacl.data(), uint32_t(dacl.size())));
  p = parts_of(get_sd(u"C:\\file.txt"));
  ASSERT_EQ(p.aces.size(), 1u);
  EXPECT_EQ(p.aces[0], std::make_pair(std::string("S-1-1-0"), kAll));

  // Another user passes through the WRITE_DAC that the new DACL grants Everyone.
  act_as(5000);
  // User 5000 is not named in the DACL; the entry applies through the Everyone group in the token.
  EXPECT_TRUE(host_set_file_security(u"C:\\file.txt", HOST_DACL_SECURITY_INFORMATION,
                                     dacl.data(), uint32_t(dacl.size())));
  // WRITE_OWNER lets it take the file, but not give it away.
  std::vector<uint8_t> to_other = make_sd("S-1-5-21-1-2-3-4000", "S-1-1-0", kAll);
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION,
                                      to_other.data(), uint32_t(to_other.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  // The restore privilege gives it to anyone.
  act_as(5000, "privilege SeRestorePrivilege 2\n");
  EXPECT_TRUE(host_set_file_security(u"C:\\file.txt", HOST_OWNER_SECURITY_INFORMATION,
                                     to_other.data(), uint32_t(to_other.size())));
  EXPECT_EQ(parts_of(get_sd(u"C:\\file.txt")).owner, "S-1-5-21-1-2-3-4000");
}

TEST_F(HostFileSecurityTest, DamagedDescriptorsAreInvalidNeverACrash) {
  act_as(1000, "privilege SeRestorePrivilege 2\n");
  std::vector<uint8_t> sd = make_sd("S-1-5-21-1-2-3-2000", "S-1-5-32-545", kAll);
  // One byte is missing at the end, so the last part of the descriptor runs past the length given.
  std::vector<uint8_t> cut(sd.begin(), sd.end() - 1);
  // The restore privilege rules out a refusal for lack of rights, which leaves the damage as the
  // reason for the failure.
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", kParts, cut.data(), uint32_t(cut.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);

  // A store entry damaged on disk: the file's descriptor is invalid.
  ASSERT_TRUE(host_set_file_security(u"C:\\file.txt", kParts, sd.data(), uint32_t(sd.size())));
  std::string store = qltest::read_file(host().path() + "/security/files");
  ASSERT_FALSE(store.empty());
  // The descriptor is stored as hex digits after the last space of the entry, two digits to a
  // byte. Index hex + 1 is therefore the second digit of the first byte.
  size_t hex = store.rfind(' ') + 1;
  store[hex + 1] = '2';  // the revision byte 01 becomes 02
  qltest::write_file(host().path() + "/security/files", store);
  uint32_t need = 0;
  EXPECT_FALSE(host_get_file_security(u"C:\\file.txt", kParts, nullptr, 0, &need));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);
  // Ten digits are left, which is five bytes, less than the 20-byte header of a self-relative
  // descriptor.
  store.resize(hex + 10);  // cut short
  store += "\n";
  qltest::write_file(host().path() + "/security/files", store);
  EXPECT_FALSE(host_get_file_security(u"C:\\file.txt", kParts, nullptr, 0, &need));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);

  // Nobody's rights can be told from it, so it cannot be changed either.
  EXPECT_FALSE(host_set_file_security(u"C:\\file.txt", kParts, sd.data(), uint32_t(sd.size())));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);
}

}  // namespace
