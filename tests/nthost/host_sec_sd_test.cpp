// Access control lists and security descriptors: building them, the self-relative form's
// bytes, and the checks that damaged descriptors meet.
#include <cstring>
#include <string>
#include <vector>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostSecurityDescriptorTest = qltest::HostTest;

// Both ACEs in kGolden hold this mask as the little-endian bytes FF 01 1F 00, so a new value here
// needs new golden bytes too.
constexpr uint32_t kAllRights = 0x001F01FF;

// Owner S-1-5-21-1-2-3-1000, group Users, DACL: deny Network, allow the owner.
const uint8_t kGolden[] = {
    0x01, 0x00, 0x04, 0x80, 0x54, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00,  // header
    0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,                          //
    0x02, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00,                          // DACL at 20
    0x01, 0x00, 0x14, 0x00, 0xFF, 0x01, 0x1F, 0x00,                          // deny
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00,  // S-1-5-2
    0x00, 0x00, 0x24, 0x00, 0xFF, 0x01, 0x1F, 0x00,                          // allow
    0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x00, 0x00, 0x00,  // the owner
    0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
    0xE8, 0x03, 0x00, 0x00,                                                  //
    0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x00, 0x00, 0x00,  // owner at 84
    0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
    0xE8, 0x03, 0x00, 0x00,                                                  //
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00,  // group at 112
    0x21, 0x02, 0x00, 0x00,
};

// sd refers to owner by address: a change made to owner after build() shows up in sd. Keep a Built
// where it was built, since the sd of a copy would still refer to the first object.
struct Built {
  nt_sid_t owner{};
  nt_sid_t group = host_sid_users;
  // An exact fit: 8 bytes of list header, 20 for the deny ACE (8 + a 12-byte SID) and 36 for the
  // allow ACE (8 + a 28-byte SID) make 64.
  alignas(4) uint8_t acl[64];
  nt_security_descriptor_t sd{};
};

// ASSERT_TRUE needs a function returning void, so the result goes out through b. A failed step
// ends build() but not the test that called it.
void build(Built *b) {
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-1-2-3-1000", &b->owner));
  auto *acl = reinterpret_cast<nt_acl_t *>(b->acl);
  ASSERT_TRUE(host_initialize_acl(acl, sizeof b->acl, NT_ACL_REVISION));
  // ACEs are appended in call order, so the deny entry gets index 0 and the allow entry index 1,
  // the order that kGolden expects.
  ASSERT_TRUE(host_add_access_denied_ace(acl, NT_ACL_REVISION, 0, kAllRights, &host_sid_network));
  ASSERT_TRUE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, kAllRights, &b->owner));
  ASSERT_TRUE(host_initialize_security_descriptor(&b->sd, NT_SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(host_set_sd_owner(&b->sd, &b->owner, false));
  ASSERT_TRUE(host_set_sd_group(&b->sd, &b->group, false));
  ASSERT_TRUE(host_set_sd_dacl(&b->sd, true, acl, false));
}

TEST_F(HostSecurityDescriptorTest, SelfRelativeFormHasThePlatformBytes) {
  Built b;
  build(&b);
  ASSERT_TRUE(host_sd_is_valid(&b.sd));
  auto *acl = reinterpret_cast<nt_acl_t *>(b.acl);
  uint32_t count = 0, in_use = 0, free_bytes = 0;
  ASSERT_TRUE(host_acl_size_info(acl, &count, &in_use, &free_bytes));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(in_use, 64u);
  EXPECT_EQ(free_bytes, 0u);
  const nt_ace_header_t *ace = nullptr;
  ASSERT_TRUE(host_get_ace(acl, 1, &ace));
  EXPECT_EQ(ace->ace_type, NT_ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(reinterpret_cast<const nt_access_ace_t *>(ace)->mask, kAllRights);

  // With no buffer the call fails but reports the size: 20 for the header, 64 for the DACL, 28 for
  // the owner and 16 for the group make 128.
  uint32_t length = 0;
  EXPECT_FALSE(host_make_self_relative_sd(&b.sd, nullptr, &length));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(length, sizeof kGolden);
  // One byte short and filled with a marker, so that a write at the start of a refused buffer
  // would show.
  std::vector<uint8_t> out(length - 1, 0xEE);
  length = uint32_t(out.size());
  EXPECT_FALSE(host_make_self_relative_sd(&b.sd, out.data(), &length));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, sizeof kGolden);
  EXPECT_EQ(out[0], 0xEE);
  // length was set to the full 128 by the refused call, so it serves both as the new size and as
  // the capacity passed in.
  out.resize(length);
  ASSERT_TRUE(host_make_self_relative_sd(&b.sd, out.data(), &length));
  EXPECT_EQ(out, std::vector<uint8_t>(kGolden, kGolden + sizeof kGolden));

  ASSERT_TRUE(host_relative_sd_is_valid(out.data(), length));
  const nt_sid_t *owner = nullptr, *group = nullptr;
  const nt_acl_t *dacl = nullptr;
  bool present = false;
  uint16_t control = 0;
  ASSERT_TRUE(host_relative_sd_parts(out.data(), length, &owner, &group, &present, &dacl,
                                     &control));
  EXPECT_EQ(host_sid_to_text(owner), "S-1-5-21-1-2-3-1000");
  EXPECT_EQ(host_sid_to_text(group), "S-1-5-32-545");
  EXPECT_TRUE(present);
  EXPECT_EQ(std::memcmp(dacl, b.acl, sizeof b.acl), 0);
  // In the block these two flags are the bytes 04 80 at offset 2, the little-endian 0x8004.
  EXPECT_EQ(control, NT_SE_DACL_PRESENT | NT_SE_SELF_RELATIVE);

  // A present DACL that is NULL stays present without a list: it grants every access.
  ASSERT_TRUE(host_set_sd_dacl(&b.sd, true, nullptr, false));
  length = sizeof kGolden;
  ASSERT_TRUE(host_make_self_relative_sd(&b.sd, out.data(), &length));
  ASSERT_TRUE(host_relative_sd_parts(out.data(), length, &owner, &group, &present, &dacl,
                                     &control));
  EXPECT_TRUE(present);
  EXPECT_EQ(dacl, nullptr);
}

TEST_F(HostSecurityDescriptorTest, AclBuildingErrors) {
  alignas(4) uint8_t buf[32];
  auto *acl = reinterpret_cast<nt_acl_t *>(buf);
  EXPECT_FALSE(host_initialize_acl(acl, sizeof buf, 3));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_UNKNOWN_REVISION);
  // 4 bytes cannot hold even the 8-byte list header.
  EXPECT_FALSE(host_initialize_acl(acl, 4, NT_ACL_REVISION));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);

  ASSERT_TRUE(host_initialize_acl(acl, sizeof buf, NT_ACL_REVISION));
  ASSERT_TRUE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, kAllRights, &host_sid_everyone));
  // 8 + 20 used, 4 free: a second ACE does not fit and the list stays as it was.
  EXPECT_FALSE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, kAllRights,
                                           &host_sid_everyone));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ALLOTTED_SPACE_EXCEEDED);
  EXPECT_EQ(acl->ace_count, 1);
  nt_sid_t bad = host_sid_everyone;
  bad.revision = 0;
  // There is no room for this ACE either, yet the error names the SID: the SID is checked before
  // the space.
  EXPECT_FALSE(host_add_access_denied_ace(acl, NT_ACL_REVISION, 0, kAllRights, &bad));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SID);
  const nt_ace_header_t *ace = nullptr;
  // Indexes count from zero, so 1 is the first one out of range in a list of one ACE.
  EXPECT_FALSE(host_get_ace(acl, 1, &ace));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);

  acl->ace_count = 2;  // claims an ACE that is not there
  EXPECT_FALSE(host_acl_is_valid(acl));
  // The list is checked before the space as well, or the 4 free bytes would give the
  // allotted-space error again.
  EXPECT_FALSE(host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, kAllRights,
                                           &host_sid_everyone));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_ACL);

  Built b;
  build(&b);
  // A SID holds at most 15 sub-authorities. The damage is done after build() because the calls
  // there would meet a bad SID first.
  b.owner.sub_authority_count = 16;
  uint32_t length = 0;
  EXPECT_FALSE(host_sd_is_valid(&b.sd));
  // Even a size query checks the descriptor first, so the error is not the one for a short buffer.
  EXPECT_FALSE(host_make_self_relative_sd(&b.sd, nullptr, &length));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);
}

TEST_F(HostSecurityDescriptorTest, DamagedSelfRelativeDescriptorsAreInvalid) {
  const struct {
    const char *name;
    // Offsets count from the start of kGolden. Byte 4 is the low byte of the owner offset: 0x80
    // makes it 128, exactly the end of the block. Byte 23 is the high byte of the DACL size, which
    // turns 0x0040 into 0x1040. Byte 30 is the size of the first ACE, and 0x60 is 96 where 56
    // bytes are left in the list.
    size_t at;      // byte to change
    // Byte 0 is 0x01 already, so the cases that write 0x01 there test the length alone. Byte 113
    // is the group's sub-authority count: 3 makes that SID 20 bytes long, and 112 + 20 is past
    // 128.
    uint8_t value;  // its new value
    size_t length;  // the length given to the check
  } kCases[] = {
      {"cut short", 0, 0x01, sizeof kGolden - 1},
      {"header only", 0, 0x01, 20},
      {"shorter than a header", 0, 0x01, 19},
      {"revision 2", 0, 0x02, sizeof kGolden},
      {"not self-relative", 3, 0x00, sizeof kGolden},
      {"owner past the end", 4, 0x80, sizeof kGolden},
      {"owner inside the header", 4, 0x04, sizeof kGolden},
      {"DACL size past the end", 23, 0x10, sizeof kGolden},
      {"ACE size zero", 30, 0x00, sizeof kGolden},
      {"ACE size past the list", 30, 0x60, sizeof kGolden},
      {"ACE count too high", 24, 0x03, sizeof kGolden},
      {"ACE SID with 16 sub-authorities", 37, 0x10, sizeof kGolden},
      {"group SID longer than the block", 113, 0x03, sizeof kGolden},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case checks a heap copy of exactly the given length, so that a read past it is
    // seen by the sanitizer.
    std::vector<uint8_t> sd(kGolden, kGolden + c.length);
    if (c.at < sd.size()) sd[c.at] = c.value;
    EXPECT_FALSE(host_relative_sd_is_valid(sd.data(), uint32_t(sd.size())));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SECURITY_DESCR);
  }
  // The unchanged block must pass, or the failures above would prove nothing about the single
  // changed bytes.
  std::vector<uint8_t> sd(kGolden, kGolden + sizeof kGolden);
  EXPECT_TRUE(host_relative_sd_is_valid(sd.data(), uint32_t(sd.size())));
}

}  // namespace
