// SIDs: the binary record, its text form and this machine's domain SID.
#include <cstring>
#include <string>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostSidTest = qltest::HostTest;

TEST_F(HostSidTest, TextFormRoundTripsThroughTheBinaryLayout) {
  const struct {
    const char *text;
    // It differs from text where the input is not in the standard form: a small s becomes S, and
    // 0x20 and 0X220 come back as 32 and 544. The large authority keeps its hexadecimal form.
    const char *written;  // what host_sid_to_text gives back
    uint8_t count;
    // 8 bytes plus 4 for each sub-authority: none gives 8, five give 28 and the full fifteen give
    // 68.
    uint32_t length;
  } kCases[] = {
      {"S-1-5-21-1-2-3-500", "S-1-5-21-1-2-3-500", 5, 28},
      {"S-1-1-0", "S-1-1-0", 1, 12},
      {"S-1-5", "S-1-5", 0, 8},
      {"s-1-5-0x20-0X220", "S-1-5-32-544", 2, 16},
      {"S-1-0x123456789ABC-4294967295", "S-1-0x123456789ABC-4294967295", 1, 12},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
       15, 68},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    nt_sid_t sid{};
    ASSERT_TRUE(host_sid_from_text(c.text, &sid));
    EXPECT_TRUE(host_sid_is_valid(&sid));
    EXPECT_EQ(sid.sub_authority_count, c.count);
    EXPECT_EQ(host_sid_length(&sid), c.length);
    EXPECT_EQ(host_sid_to_text(&sid), c.written);
  }
}

TEST_F(HostSidTest, BytesFollowThePlatformLayout) {
  nt_sid_t sid{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-32-544", &sid));
  // Revision, sub-authority count, then the authority as six bytes with the highest first, then
  // each sub-authority with its lowest byte first: 20 02 is 0x220, which is 544.
  const uint8_t kBytes[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
  ASSERT_EQ(host_sid_length(&sid), sizeof kBytes);
  EXPECT_EQ(std::memcmp(&sid, kBytes, sizeof kBytes), 0);
  EXPECT_TRUE(host_sid_equal(&sid, &host_sid_administrators));
  // The record has room for all fifteen sub-authorities, so any valid SID fits into an nt_sid_t.
  EXPECT_EQ(sizeof(nt_sid_t), size_t(NT_SECURITY_MAX_SID_SIZE));
  EXPECT_EQ(host_sid_to_text(&host_sid_local_system), "S-1-5-18");
}

TEST_F(HostSidTest, MalformedTextIsAnInvalidSid) {
  // The two large numbers are 2^48 and 2^32, each one more than its field can hold. The last text
  // has sixteen sub-authorities.
  const char *kCases[] = {
      "", "S", "S-", "S-1", "S-2-5-18", "X-1-5-18", "S-1-5-", "S-1--5", "S-1-5-x",
      "S-1-281474976710656-1", "S-1-5-4294967296", "S-1-5-0x", " S-1-5-18", "S-1-5-18 ",
      "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
  };
  for (const char *text : kCases) {
    SCOPED_TRACE(text);
    // Starting from a known SID shows that a refused text leaves the output alone.
    nt_sid_t sid = host_sid_everyone;
    // Cleared so that the error of the round before cannot satisfy the check.
    host_set_last_error(0);
    EXPECT_FALSE(host_sid_from_text(text, &sid));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SID);
    EXPECT_TRUE(host_sid_equal(&sid, &host_sid_everyone));
  }
}

TEST_F(HostSidTest, CopyNeedsRoomForTheWholeSid) {
  nt_sid_t sid{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-1-2-3-500", &sid));
  nt_sid_t out = host_sid_null;
  // The SID takes 8 + 5 * 4 = 28 bytes, so 27 is the largest size that must fail.
  EXPECT_FALSE(host_copy_sid(27, &out, &sid));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(host_sid_equal(&out, &host_sid_null));
  EXPECT_TRUE(host_copy_sid(28, &out, &sid));
  EXPECT_TRUE(host_sid_equal(&out, &sid));

  nt_sid_t bad = sid;
  bad.revision = 2;
  EXPECT_FALSE(host_sid_is_valid(&bad));
  // An invalid SID is not equal even to itself, so a plain comparison of bytes would not do here.
  EXPECT_FALSE(host_sid_equal(&bad, &bad));
  EXPECT_FALSE(host_copy_sid(sizeof out, &out, &bad));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SID);
  bad = sid;
  bad.sub_authority_count = 16;
  EXPECT_FALSE(host_sid_is_valid(&bad));
  EXPECT_FALSE(host_sid_is_valid(nullptr));
}

TEST_F(HostSidTest, DomainPartAndRelativeId) {
  nt_sid_t domain{}, user{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-1-2-3", &domain));
  ASSERT_TRUE(host_sid_append(&domain, 1000, &user));
  EXPECT_EQ(host_sid_to_text(&user), "S-1-5-21-1-2-3-1000");
  uint32_t rid = 0;
  EXPECT_TRUE(host_sid_in_domain(&user, &domain, &rid));
  EXPECT_EQ(rid, 1000u);
  // A member has one sub-authority more than the domain, so the domain does not belong to itself.
  EXPECT_FALSE(host_sid_in_domain(&domain, &domain, &rid));
  EXPECT_FALSE(host_sid_in_domain(&host_sid_administrators, &domain, &rid));

  nt_sid_t full{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", &full));
  // All fifteen places are taken, which leaves none for the relative id.
  EXPECT_FALSE(host_sid_append(&full, 1, &user));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_SID);
}

TEST_F(HostSidTest, MachineSidComesFromTheMachineId) {
  // The 32 hex digits are read as words of eight digits. The first three become the
  // sub-authorities after 21: 1, 2 and fffffffe, which is 4294967294. The fourth does not appear
  // in the SID.
  host().set_setting("machine.id", "0000000100000002fffffffe00000000");
  nt_sid_t sid{};
  ASSERT_TRUE(host_machine_sid(&sid));
  EXPECT_EQ(host_sid_to_text(&sid), "S-1-5-21-1-2-4294967294");

  // Any other text is hashed: stable for the text, different for another one.
  host().set_setting("machine.id", "lab-machine");
  nt_sid_t a{}, b{};
  ASSERT_TRUE(host_machine_sid(&a));
  ASSERT_TRUE(host_machine_sid(&b));
  EXPECT_TRUE(host_sid_equal(&a, &b));
  // The hashed form has the same shape as the direct one: 21 and three more values.
  EXPECT_EQ(a.sub_authority_count, 4);
  EXPECT_EQ(a.sub_authority[0], 21u);
  host().set_setting("machine.id", "other-machine");
  ASSERT_TRUE(host_machine_sid(&b));
  EXPECT_FALSE(host_sid_equal(&a, &b));
}

}  // namespace
