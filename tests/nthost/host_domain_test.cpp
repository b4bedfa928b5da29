/*
 * Exercises the calls that answer domain questions from the host's domain.conf: policy names,
 * controller lookup, trusts, accounts and rights. A test writes the file (or leaves it out), calls
 * the host functions with a server name, where an empty one means this machine, and compares the
 * returned code and outputs. Some tests rewrite the file and ask again in the same process, so
 * answers have to follow its present content. Connections and granted rights are recorded in
 * domain.ipc and domain.rights, which the tests read back as text.
 */
#include <string>
#include <vector>

#include "host/host_domain.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

class HostDomainTest : public qltest::HostTest {
 protected:
  // The base set-up runs first because the setting goes into the host it provides. WS1 then serves
  // as the machine's own name, both as an account domain and as a server argument.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "WS1");
  }
  // Writes the standard file and appends extra, which must consist of whole lines ending in a
  // newline. The three trusts differ on purpose: EAST has an offset and a controller, WEST has
  // neither, and NORTH has an offset only.
  void domain(const std::string &extra = {}) {
    host().write_file("domain.conf",
                      "# a member of CORP\n"
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "bdc = DC2\n"
                      "ds = yes\n"
                      "guid = {6b29fc40-ca47-1067-b31d-00dd010662da}\n"
                      "trust = EAST S-1-5-21-1-1-1 0x200000\n"
                      "trust = WEST S-1-5-21-2-2-2 none\n"
                      "trust = NORTH S-1-5-21-3-3-3 0x300000\n"
                      "trust.dc = EAST EDC1\n"
                      "host = WS7 CORP\n"
                      "host = LONER -\n"
                      "user = alice | 1104 | Alice Example | \\\\srv\\home\\alice | 513 | "
                      "devs, qa\n"
                      "group = devs | 1105 | Developers\n" +
                          extra);
  }
  static std::string text(const nt_sid_t &sid) { return host_sid_to_text(&sid); }
};

TEST_F(HostDomainTest, WithoutTheFileTheHostIsAWorkgroupMachine) {
  std::string name;
  nt_sid_t sid{};
  // Starts as true so that the false expected below must have been written by the call.
  bool has_sid = true;
  ASSERT_WIN32(host_lsa_primary_domain("", &name, &sid, &has_sid), 0);
  EXPECT_EQ(name, "WORKGROUP");
  EXPECT_FALSE(has_sid);
  ASSERT_WIN32(host_lsa_account_domain("", &name, &sid), 0);
  EXPECT_EQ(name, "WS1");
  // Outside a domain the account domain is the machine itself, so its SID has to be the machine's
  // own.
  nt_sid_t machine{};
  ASSERT_TRUE(host_machine_sid(&machine));
  EXPECT_TRUE(host_sid_equal(&sid, &machine));

  host_dc_info info;
  // The same missing domain is reported with a different code by each family of calls, and callers
  // may branch on the exact one.
  EXPECT_WIN32(host_ds_get_dc_name("", "", &info), NT_ERROR_NO_SUCH_DOMAIN);
  std::string dc;
  EXPECT_WIN32(host_net_get_any_dc_name("", "", &dc), NT_NERR_DC_NOT_FOUND);
  // Zero starts an enumeration. With no trusts the very first call already reports the end, not
  // success with an empty batch.
  uint32_t context = 0;
  std::vector<host_trust_info> batch;
  EXPECT_WIN32(host_lsa_enum_trusts("", &context, 32000, &batch), NT_ERROR_NO_MORE_ITEMS);
  EXPECT_WIN32(host_lsa_open_policy("NOBODY"), NT_RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(HostDomainTest, PolicyAndLocatorAnswerFromTheFile) {
  domain();
  std::string name;
  nt_sid_t sid{};
  bool has_sid = false;
  // Leading backslashes and lower case still name this machine, WS1.
  ASSERT_WIN32(host_lsa_primary_domain("\\\\ws1", &name, &sid, &has_sid), 0);
  EXPECT_EQ(name, "CORP");
  ASSERT_TRUE(has_sid);
  EXPECT_EQ(text(sid), "S-1-5-21-10-20-30");
  // A controller's account domain is the domain itself; a listed host answers with its domain.
  ASSERT_WIN32(host_lsa_account_domain("DC2", &name, &sid), 0);
  EXPECT_EQ(name, "CORP");
  // The file says WS7 belongs to CORP and gives LONER a dash, meaning no domain. The flag is true
  // after the first call, so the second has to clear it.
  ASSERT_WIN32(host_lsa_primary_domain("ws7", &name, &sid, &has_sid), 0);
  EXPECT_TRUE(has_sid);
  ASSERT_WIN32(host_lsa_primary_domain("LONER", &name, &sid, &has_sid), 0);
  EXPECT_FALSE(has_sid);

  host_dc_info info;
  ASSERT_WIN32(host_ds_get_dc_name("", "", &info), 0);
  EXPECT_EQ(info.dc_name, "\\\\DC1");
  EXPECT_EQ(info.domain_name, "CORP");
  // The flag follows from "ds = yes", which applies to CORP alone: EAST's answer below has no
  // flags.
  EXPECT_EQ(info.flags & HOST_DS_DS_FLAG, uint32_t(HOST_DS_DS_FLAG));
  // The GUID bytes stand in the order of the text, 6b first and da last. A native little-endian
  // GUID structure would begin with 40 instead.
  EXPECT_EQ(info.guid[0], 0x6b);
  EXPECT_EQ(info.guid[15], 0xda);
  ASSERT_WIN32(host_ds_get_dc_name("", "east", &info), 0);
  EXPECT_EQ(info.dc_name, "\\\\EDC1");
  EXPECT_EQ(info.flags, 0u);
  // WEST is a listed trust but has no trust.dc line, so there is no controller to return and the
  // lookup fails as for an unknown domain.
  EXPECT_WIN32(host_ds_get_dc_name("", "WEST", &info), NT_ERROR_NO_SUCH_DOMAIN);
  std::string dc;
  ASSERT_WIN32(host_net_get_dc_name("", "", &dc), 0);
  EXPECT_EQ(dc, "\\\\DC1");

  uint32_t offset = 0;
  nt_sid_t east{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-1-1-1", &east));
  ASSERT_WIN32(host_lsa_posix_offset("DC1", &east, &offset), 0);
  EXPECT_EQ(offset, 0x200000u);
  nt_sid_t west{};
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-2-2-2", &west));
  // An offset of "none" is reported as not found, which keeps it distinct from a stored offset of
  // zero.
  EXPECT_WIN32(host_lsa_posix_offset("DC1", &west, &offset), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(HostDomainTest, TrustsComeInBatchesThenNoMoreItems) {
  // Three trusts at two per batch give EAST and WEST with MORE_DATA, then NORTH with success, then
  // NO_MORE_ITEMS. MORE_DATA therefore comes with a filled batch that must be used, and the
  // context carries the position from call to call.
  domain("trust.batch = 2\n");
  uint32_t context = 0;
  std::vector<host_trust_info> batch;
  ASSERT_WIN32(host_lsa_enum_trusts("DC1", &context, 32000, &batch), NT_ERROR_MORE_DATA);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].name, "EAST");
  EXPECT_EQ(batch[1].name, "WEST");
  ASSERT_WIN32(host_lsa_enum_trusts("DC1", &context, 32000, &batch), 0);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(text(batch[0].sid), "S-1-5-21-3-3-3");
  EXPECT_WIN32(host_lsa_enum_trusts("DC1", &context, 32000, &batch), NT_ERROR_NO_MORE_ITEMS);

  // The preferred size bounds a batch too, which always holds one entry.
  context = 0;
  ASSERT_WIN32(host_lsa_enum_trusts("DC1", &context, 1, &batch), NT_ERROR_MORE_DATA);
  EXPECT_EQ(batch.size(), 1u);
}

TEST_F(HostDomainTest, InjectedCodesApplyPerCallAndServer) {
  // A fail line holds the call, the server, the code and an optional noipc. A dot matches a call
  // without a server name, so dsgetdc fails for "" but works for DC1; a star also covers a named
  // server, as getanydc on DC1 shows.
  domain("fail = lsa_open DC1 5 noipc\n"
         "fail = dsgetdc . 1355\n"
         "fail = getanydc * 50\n"
         "fail = user DC2 2123\n");
  EXPECT_WIN32(host_lsa_open_policy("DC1"), NT_ERROR_ACCESS_DENIED);
  EXPECT_WIN32(host_lsa_open_policy("DC2"), 0);
  host_dc_info info;
  EXPECT_WIN32(host_ds_get_dc_name("", "", &info), NT_ERROR_NO_SUCH_DOMAIN);
  EXPECT_WIN32(host_ds_get_dc_name("DC1", "", &info), 0);
  std::string dc;
  EXPECT_WIN32(host_net_get_any_dc_name("DC1", "", &dc), NT_ERROR_NOT_SUPPORTED);
  host_domain_user user;
  EXPECT_WIN32(host_net_user_get_info("DC2", "alice", &user), NT_NERR_BUF_TOO_SMALL);

  // An anonymous connection lifts a code marked noipc while it is open, and both ends of it
  // are recorded.
  ASSERT_WIN32(host_ipc_connect("\\\\dc1\\IPC$"), 0);
  EXPECT_WIN32(host_lsa_open_policy("DC1"), 0);
  ASSERT_WIN32(host_ipc_cancel("\\\\DC1\\ipc$"), 0);
  EXPECT_WIN32(host_lsa_open_policy("DC1"), NT_ERROR_ACCESS_DENIED);
  // The record holds the names in upper case, although the calls spelled them dc1 and ipc$.
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"),
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n");
  // The connection was already cancelled above, so a second cancel finds nothing to close.
  EXPECT_WIN32(host_ipc_cancel("\\\\DC1\\IPC$"), NT_ERROR_DEV_NOT_EXIST);
  EXPECT_WIN32(host_ipc_connect("\\\\NOBODY\\IPC$"), NT_ERROR_BAD_NETPATH);
}

TEST_F(HostDomainTest, AccountRecordsAndRights) {
  domain();
  host_domain_user user;
  // Account names match without regard to case. The record comes from the file's bar-separated
  // fields, with the group list split at the comma and trimmed.
  ASSERT_WIN32(host_net_user_get_info("DC1", "ALICE", &user), 0);
  EXPECT_EQ(user.rid, 1104u);
  EXPECT_EQ(user.full_name, "Alice Example");
  EXPECT_EQ(user.home_dir, "\\\\srv\\home\\alice");
  EXPECT_EQ(user.primary_group_id, 513u);
  EXPECT_EQ(user.groups, (std::vector<std::string>{"devs", "qa"}));
  EXPECT_WIN32(host_net_user_get_info("DC1", "bob", &user), NT_NERR_USER_NOT_FOUND);
  host_domain_group group;
  ASSERT_WIN32(host_net_group_get_info("DC1", "devs", &group), 0);
  EXPECT_EQ(group.comment, "Developers");
  EXPECT_WIN32(host_net_group_get_info("DC1", "ops", &group), NT_NERR_GROUP_NOT_FOUND);

  nt_sid_t domain_sid{};
  uint32_t rid = 0;
  ASSERT_WIN32(host_lsa_lookup_name("", "corp\\alice", &domain_sid, &rid), 0);
  EXPECT_EQ(text(domain_sid), "S-1-5-21-10-20-30");
  EXPECT_EQ(rid, 1104u);
  // EAST is a known trust, but no account is listed for it, so the name does not map.
  EXPECT_WIN32(host_lsa_lookup_name("", "EAST\\alice", &domain_sid, &rid), NT_ERROR_NONE_MAPPED);
  nt_sid_t alice{};
  // Builds the account SID by appending 1104 to the domain SID. Both values still come from the
  // successful lookup, so the failed one above must have left its outputs alone.
  ASSERT_TRUE(host_sid_append(&domain_sid, rid, &alice));
  ASSERT_WIN32(host_lsa_add_right("", &alice, "SeServiceLogonRight"), 0);
  // An empty server is recorded as a dot, the same notation the fail lines use.
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.rights"),
            ". S-1-5-21-10-20-30-1104 SeServiceLogonRight\n");
}

TEST_F(HostDomainTest, BadLinesAreLeftOutAndTheRestStands) {
  const std::string long_name(300, 'N');
  // Bad lines surround good ones to show that reading goes on after each. BAD3 has more
  // subauthorities than the 15 a SID can hold, and BAD4's offset needs 33 bits. The repeated GOOD
  // must not replace the first, and the final domain line, whose SID does not parse, must not
  // displace CORP.
  host().write_file("domain.conf",
                    "domain = CORP S-1-5-21-10-20-30\n"
                    "dc = " + long_name + "\n"
                    "dc = DC\\1\n"
                    "dc = DC1\n"
                    "trust = BAD S-2-5-21-1 0x200000\n"
                    "trust = BAD2 S-1-1-0 0x200000\n"
                    "trust = BAD3 S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16 none\n"
                    "trust = BAD4 S-1-5-21-4 0x1FFFFFFFF\n"
                    "trust = GOOD S-1-5-21-5 0x200000\n"
                    "trust = GOOD S-1-5-21-6 0x400000\n"
                    "user = x | notanumber | X | \\\\h | 513 | g\n"
                    "fail = dsgetdc . 0\n"
                    "fail = dsgetdc\n"
                    "no equals sign here\n"
                    "= value without key\n"
                    "domain = OTHER S-1-5-21-x\n");
  host_dc_info info;
  ASSERT_WIN32(host_ds_get_dc_name("", "", &info), 0);
  EXPECT_EQ(info.dc_name, "\\\\DC1");
  uint32_t context = 0;
  std::vector<host_trust_info> batch;
  ASSERT_WIN32(host_lsa_enum_trusts("", &context, 32000, &batch), 0);
  // Of six trust lines one survives, and its SID ending in 5 shows that the first GOOD won.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(text(batch[0].sid), "S-1-5-21-5");
  std::string name;
  nt_sid_t sid{};
  bool has_sid = false;
  ASSERT_WIN32(host_lsa_primary_domain("", &name, &sid, &has_sid), 0);
  EXPECT_EQ(name, "CORP");
  host_domain_user user;
  EXPECT_WIN32(host_net_user_get_info("DC1", "x", &user), NT_NERR_USER_NOT_FOUND);

  // A file past its bound is refused whole rather than read in part.
  host().write_file("domain.conf", "domain = CORP S-1-5-21-10-20-30\n" +
                                       std::string(1 << 20, '#') + "\n");
  ASSERT_WIN32(host_lsa_primary_domain("", &name, &sid, &has_sid), 0);
  EXPECT_FALSE(has_sid);

  // A file of binary junk reads as no domain at all.
  std::string junk;
  // Since 37 is odd, the products run through all 256 byte values before repeating, so the junk
  // includes NUL bytes and newlines.
  for (int i = 0; i < 5000; i++) junk += char(i * 37 % 256);
  host().write_file("domain.conf", junk);
  EXPECT_WIN32(host_lsa_primary_domain("", &name, &sid, &has_sid), 0);
  EXPECT_FALSE(has_sid);
}

// The answer is off when the setting is absent or "0" and on for "Yes", and it follows a change
// made while the process runs.
TEST_F(HostDomainTest, TerminalServerIsTheHostSetting) {
  EXPECT_FALSE(host_is_terminal_server());
  host().set_setting("terminal.server", "Yes");
  EXPECT_TRUE(host_is_terminal_server());
  host().set_setting("terminal.server", "0");
  EXPECT_FALSE(host_is_terminal_server());
}

}  // namespace
