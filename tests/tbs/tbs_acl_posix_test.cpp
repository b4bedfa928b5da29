// A SID-based ACL as a POSIX-style ACL: the entries that grant the request, the mode's write
// and execute bits, the owner's and the group's entries and the read that everyone's read
// spreads.  The kernel services take only NT SIDs, so the cases use the host's accounts (each
// case in a child: account lookups are cached per process).
#include "tbs/tbs_acl_posix.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tbs_acl_fixture.h"

namespace {
namespace tbs_acl_posix_test {

using namespace acltest;

constexpr tbs_acl_permission_set_t kRead = 0x1, kWrite = 0x2;

// The entries as sorted "TAG[:account]=rwx" texts, read from the list's text form (an
// addition of any right also grants rights that read shares, so the text's access masks are
// what tells the classes apart).
std::string describe(sysutl_acl_t acl) {
  char *text = nullptr;
  if (sysutl_acl_to_text(acl, nullptr, &text) != 0) return "(no text)";
  std::vector<std::string> items;
  std::string all = text;
  sysutl_acl_free(&text);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    size_t open = line.find(":(");
    if (line.empty() || line[0] == ' ' || open == std::string::npos) continue;
    std::string account = line.substr(0, open);
    account = account.substr(account.find('\\') + 1);
    unsigned mask = unsigned(std::stoul(line.substr(open + 2, 8), nullptr, 16));
    std::string tag = line.substr(line.find('\t') + 1);
    if (!tag.empty() && tag.back() == '\r') tag.pop_back();
    std::string item = tag;
    if (tag == "USER" || tag == "GROUP") item += ":" + account;
    item += "=";
    item += (mask & 0x1) ? 'r' : '-';
    item += (mask & 0x2) ? 'w' : '-';
    item += (mask & 0x20) ? 'x' : '-';
    items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string &i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

TEST_F(AclTest, SidAclsBecomePosixAclsWithTheModesBits) {
  // A stored list begins with an entry for the product group, which the host must know.
  host().write_file("etc/group", "quillon:x:72001:\n");
  in_child([&] {
    const credutl_sid_t owner = usid("root"), group = gsid("users"), daemon = usid("daemon");
    const credutl_sid_t pair[2] = {owner, group};
    const tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    const tbs_sid_acl_id_t as_daemon = sid_id(TBS_ACL_ID_KIND_USER, daemon);
    const tbs_sid_acl_id_t as_owner = sid_id(TBS_ACL_ID_KIND_USER, owner);
    const tbs_sid_acl_id_t owner_user = sid_id(TBS_ACL_ID_KIND_OWNER_USER, CREDUTL_SID_NOBODY);
    const tbs_sid_acl_id_t owner_group = sid_id(TBS_ACL_ID_KIND_OWNER_GROUP, CREDUTL_SID_NOBODY);
    const tbs_sid_acl_id_t of_group = sid_id(TBS_ACL_ID_KIND_GROUP, group);
    const tbs_sid_acl_id_t role = role_id("dev");
    struct Entry {
      const tbs_sid_acl_id_t *id;
      tbs_acl_permission_set_t perms;
    };
    struct Case {
      const char *name;
      std::vector<Entry> entries;
      int mode;
      const char *expected;
    } const kCases[] = {
        {"everyone reads", {{&everyone, kRead}}, 0644,
         "GROUP_OBJ=r-- OTHER=r-- USER_OBJ=rw-"},
        {"no everyone", {{&as_daemon, kRead}}, 0755,
         "GROUP_OBJ=--x OTHER=--x USER:daemon=r-x USER_OBJ=-wx"},
        {"an entry lacking a requested bit", {{&as_daemon, kWrite}, {&role, kRead}}, 0700,
         "GROUP_OBJ=--- OTHER=--- USER_OBJ=-wx"},
        {"owner-user alone", {{&owner_user, kRead}}, 0600,
         "GROUP_OBJ=--- OTHER=--- USER:root=rw- USER_OBJ=rw-"},
        {"owner-user and the owner named", {{&owner_user, kRead}, {&as_owner, kRead}}, 0500,
         "GROUP_OBJ=--- OTHER=--- USER:root=r-x USER_OBJ=r-x"},
        {"owner-group and the group named", {{&owner_group, kRead}, {&of_group, kRead}}, 0070,
         "GROUP:users=rwx GROUP_OBJ=rwx OTHER=--- USER_OBJ=---"},
        {"the group named alone", {{&of_group, kRead}}, 0020,
         "GROUP:users=rw- GROUP_OBJ=rw- OTHER=--- USER_OBJ=---"},
    };
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.name);
      Sid acl;
      for (const Entry &e : c.entries) ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, e.id, e.perms), 0);
      sysutl_acl_t posix = nullptr;
      ASSERT_EQ(tbs_sid_acl_convert_to_sysutl_acl(acl.h, pair, c.mode, kRead, &posix), 0)
          << take();
      ASSERT_NE(posix, nullptr);
      EXPECT_EQ(describe(posix), c.expected) << describe(posix);
      sysutl_acl_free(&posix);
    }
    EXPECT_EQ(take(), "");
  });
}

TEST_F(AclTest, NoEntriesGiveNoPosixAcl) {
  const credutl_sid_t pair[2] = {CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY};
  sysutl_acl_t posix = reinterpret_cast<sysutl_acl_t>(this);
  EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(nullptr, pair, 0777, kRead, &posix), 0);
  EXPECT_EQ(posix, nullptr);
  Sid empty;
  posix = reinterpret_cast<sysutl_acl_t>(this);
  EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(empty.h, pair, 0777, kRead, &posix), 0);
  EXPECT_EQ(posix, nullptr);
}

}  // namespace tbs_acl_posix_test
}  // namespace
