// ACL text forms: identity and permission texts, the printers, and the ACL and role-map file
// parsers with their comment rules and messages.
#include "tbs/tbs_acl.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "tbs_acl_fixture.h"

namespace {
namespace tbs_acl_text_test {

using namespace acltest;

// Checks the conversion between ACLs or role maps and their text, in both directions. Parser cases
// write a text to one file, parse it and look at the resulting entries, or at the status and exact
// messages when a line is bad. Printer cases fill a list by hand and compare what reaches the
// message output, a message list or a stream. The same small table of rights and the same generic
// map serve nearly all cases, so a change to either alters many expected texts.
constexpr const char kErr[] = "noname: Error: ";

// An object kind with two rights of its own.
const strutl_flag_item_t kApp[] = {{"Checkout", 0x1}, {"Label", 0x2}};
// Passed beside the table in each call, so it must change together with the number of rows.
constexpr int kAppCount = 2;
// Read and change overlap in 0x1, yet neither contains the other: read alone has AclRead, change
// alone has 0x2 and Delete. The folding cases depend on this overlap.
const tbs_acl_generic_map_t kMap = {/*read*/ 0x1 | TBS_ACL_PERM_ACL_READ,
                                    /*change*/ 0x3 | TBS_ACL_PERM_DELETE,
                                    /*execute*/ 0x1,
                                    /*full*/ 0x3 | TBS_ACL_PERM_DELETE | TBS_ACL_PERM_ACL_READ |
                                        TBS_ACL_PERM_ACL_WRITE};

// Adds helpers that write a text and parse it with the shared rights. Each call overwrites the
// same file, so a text lasts only until the next one is written.
class AclTextTest : public AclTest {
 protected:
  // Writes C:\acl.txt and gives its path.
  const char *file(const std::string &text) {
    // The text is written under the host's directory for the drive, while the parsers open it by
    // its Windows path.
    host().write_file("drive_c/acl.txt", text);
    return "C:\\acl.txt";
  }
  tbs_status_t parse_classic(const std::string &text, tbs_acl_h_t *acl) {
    return tbs_acl_utl_parse(file(text), kApp, kAppCount, &kMap, acl);
  }
  tbs_status_t parse_sid(const std::string &text, tbs_sid_acl_h_t *acl) {
    return tbs_sid_acl_utl_parse(file(text), kApp, kAppCount, &kMap, acl);
  }
};

// The permission set is the last word of a line, so an account name may contain blanks, as John
// Smith does. Either slash separates domain from name, kinds and rights ignore case, and empty
// items between commas are skipped. A role has no domain: of builder/x only builder is kept.
// GenericOther stands for the four generic rights together.
TEST_F(AclTextTest, ClassicLinesParse) {
  struct Case {
    const char *line;
    tbs_acl_id_kind_t kind;
    const char *domain, *name;
    tbs_acl_permission_set_t perms;
  } const kCases[] = {
      {"User:CORP\\John Smith Read,AclRead", TBS_ACL_ID_KIND_USER, "CORP", "John Smith",
       kMap.read | TBS_ACL_PERM_ACL_READ},
      {"user:corp/ann read", TBS_ACL_ID_KIND_USER, "corp", "ann", kMap.read},
      {"Everyone Read", TBS_ACL_ID_KIND_EVERYONE, "", "", kMap.read},
      {"  Domain:CORP\tRead,,Delete  ", TBS_ACL_ID_KIND_DOMAIN, "CORP", "",
       kMap.read | TBS_ACL_PERM_DELETE},
      {"Role:builder/x checkout,GenericOther", TBS_ACL_ID_KIND_ROLE, "", "builder",
       kMap.full | kMap.change | kMap.read | kMap.execute},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    tbs_acl_h_t raw = nullptr;
    // The comment and the blank line in front must be skipped without creating entries.
    ASSERT_EQ(parse_classic(std::string("# header\n\n") + c.line + "\n", &raw), 0) << take();
    Classic acl(raw);
    ASSERT_EQ(tbs_acl_num_entries(acl.h), 1);
    const tbs_acl_ent_t &e = acl.h->entries[0];
    EXPECT_EQ(e.id.kind, c.kind);
    EXPECT_STREQ(e.id.domain, c.domain);
    EXPECT_STREQ(e.id.name, c.name);
    EXPECT_EQ(e.perms, c.perms);
  }
  EXPECT_EQ(take(), "");
}

// Most failures give two messages, first the cause and then the line it was found on. The two file
// forms differ: a classic file takes # as a comment only at the start of a line, so an indented
// one is read as an entry without permissions, and a SID-based file does not accept the Domain
// kind.
TEST_F(AclTextTest, BadLinesReportTheirLineAndLeaveNoAcl) {
  struct Case {
    const char *name;
    bool sid;
    const char *text;
    tbs_status_t status;
    std::string messages;
  } const kCases[] = {
      {"domain in a SID file", true, "Everyone Read\nDomain:CORP Read\n", TBS_ST_EINVAL,
       std::string(kErr) + "Unrecognized ACL identity type \"Domain\".\n" + kErr +
           "Problem parsing identity \"Domain:CORP\" on line 2.\n"},
      {"indented # in a classic file", false, "  #comment\n", TBS_ST_ERROR,
       std::string(kErr) + "Syntax error on line 1.\n" + kErr +
           "Each ACL entry has the form:\n    identity_type:identity access_type\n"},
      {"no permissions", false, "Everyone\n", TBS_ST_ERROR,
       std::string(kErr) + "Syntax error on line 1.\n" + kErr +
           "Each ACL entry has the form:\n    identity_type:identity access_type\n"},
      {"unknown permission", false, "Everyone Read,Bogus\n", TBS_ST_EINVAL,
       std::string(kErr) + "Unrecognized ACL permission: \"Bogus\".\n" + kErr +
           "Problem parsing permission set \"Read,Bogus\" on line 1: " +
           tbs_strerror(TBS_ST_EINVAL) + ".\n"},
      {"unknown kind", false, "Nobody:x Read\n", TBS_ST_EINVAL,
       std::string(kErr) + "Unrecognized ACL identity type \"Nobody\".\n" + kErr +
           "Problem parsing identity \"Nobody:x\" on line 1.\n"},
      {"user without a name", false, "Everyone Read\nUser:CORP Read\n", TBS_ST_ERROR,
       std::string(kErr) + "ACL identity's name must not be empty.\n" + kErr +
           "Unable to set ACL entry for line 2: " + tbs_strerror(TBS_ST_ERROR) + ".\n"},
      {"missing file", false, nullptr, TBS_ST_ENOENT,
       std::string(kErr) + "Unable to open file \"C:\\nosuch\": " + imsg_strerror(ENOENT) +
           ".\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    tbs_acl_h_t acl = reinterpret_cast<tbs_acl_h_t>(this);  // must stay as it is
    tbs_status_t status;
    // A null text marks the case in which the file does not exist.
    if (c.text == nullptr)
      status = tbs_acl_utl_parse("C:\\nosuch", kApp, kAppCount, &kMap, &acl);
    else
      status = c.sid ? parse_sid(c.text, &acl) : parse_classic(c.text, &acl);
    EXPECT_EQ(status, c.status);
    // Holds even where the first line was good and only the second failed: the entries read so far
    // are dropped, and the caller never sees a partial list.
    EXPECT_EQ(acl, reinterpret_cast<tbs_acl_h_t>(this));
    EXPECT_EQ(take(), c.messages);
  }
}

TEST_F(AclTextTest, SidFilesTakeIndentedCommentsAndLookAccountsUp) {
  in_child([&] {
    std::string dom = domain();
    tbs_sid_acl_h_t raw = nullptr;
    // Uses both separators and a lower-case kind. Accounts carry the host's own domain, so that
    // the lookup can resolve them.
    ASSERT_EQ(parse_sid("  # a comment\nUser:" + dom + "\\root Read\nGroup:" + dom +
                            "/users Change\nrole:dev Full\n",
                        &raw),
              0)
        << take();
    Sid acl(raw);
    ASSERT_EQ(tbs_sid_acl_num_entries(acl.h), 3);
    credutl_sid_t root = usid("root"), users = gsid("users");
    EXPECT_TRUE(credutl_sid_eq(&acl.h->cooked->entries[0].id.sid, &root));
    EXPECT_TRUE(credutl_sid_eq(&acl.h->cooked->entries[1].id.sid, &users));
    EXPECT_EQ(acl.h->cooked->entries[1].perms, kMap.change);
    EXPECT_STREQ(acl.h->cooked->entries[2].id.name, "dev");

    // Printed back: the account names, fully qualified, and the folded rights.
    char text[256];
    ASSERT_EQ(tbs_sid_acl_utl_id_to_str(&acl.h->cooked->entries[0].id, sizeof text, text), 0);
    EXPECT_EQ(std::string(text), "User:" + dom + "\\root");
    // Discards whatever has been collected so far, so that the next comparison sees only the
    // printed list.
    take();
    ASSERT_EQ(tbs_sid_acl_utl_print(acl.h, kApp, kAppCount, &kMap), 0);
    EXPECT_EQ(take(), "    User:" + dom + "\\root Read\n    Group:" + dom +
                          "\\users Change\n    Role:dev Full\n");

    // An unknown account.
    tbs_sid_acl_id_t id;
    EXPECT_EQ(tbs_sid_acl_utl_id_from_str("User:NOWHERE\\ghost", &id), TBS_ST_ERROR);
    // Searches for the message instead of comparing the whole output, so other messages around it
    // do not matter.
    EXPECT_NE(take().find(std::string(kErr) + "Unknown ACL identity: NOWHERE\\ghost.\n"),
              std::string::npos);
    // One line into an existing ACL; a failing one changes nothing.
    EXPECT_EQ(tbs_sid_acl_utl_parse_str("Everyone Label", 7, kApp, kAppCount, &kMap, acl.h), 0);
    EXPECT_EQ(tbs_sid_acl_utl_parse_str("Everyone Nope", 8, kApp, kAppCount, &kMap, acl.h),
              TBS_ST_EINVAL);
    // Three entries came from the file and one from the good line.
    EXPECT_EQ(tbs_sid_acl_num_entries(acl.h), 4);
  });
}

// Whole generic rights are folded into one name, and the bits left over are named singly. A bit
// with no name of its own appears as SpecificOther or StandardOther, according to its range. Thus
// 0x200 is SpecificOther, and an empty set gives an empty text.
TEST_F(AclTextTest, PermissionTextsFoldAndNameLeftoverBits) {
  struct Case {
    tbs_acl_permission_set_t perms;
    const char *text;
  } const kCases[] = {
      {kMap.full, "Full"},
      {0x200, "SpecificOther"},
      {kMap.read, "Read"},
      {kMap.change | TBS_ACL_PERM_ACL_READ, "AclRead,Change"},  // Read lost its 0x1 to Change
      {0x2 | TBS_ACL_PERM_ACL_WRITE | 0x00080000, "Label,AclWrite,StandardOther"},
      {0, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(tbs_acl_utl_perm_set_to_str(c.perms, kApp, kAppCount, &kMap), c.text);
  }
  tbs_acl_permission_set_t perms = 0;
  ASSERT_EQ(tbs_acl_utl_perm_set_from_str("Read,,Delete", kApp, kAppCount, &kMap, &perms), 0);
  EXPECT_EQ(perms, kMap.read | TBS_ACL_PERM_DELETE);
  // The first text grants and the second takes away: Full without AclWrite and Label (0x2) leaves
  // 0x1, Delete and AclRead.
  ASSERT_EQ(tbs_acl_utl_perm_set_from_combined_strings("Full", "aclwrite,Label", kApp, kAppCount,
                                                       &kMap, &perms),
            0);
  EXPECT_EQ(perms, 0x1 | TBS_ACL_PERM_DELETE | TBS_ACL_PERM_ACL_READ);
  // A recognisable value shows that a failed parse leaves the output alone, although Read was
  // understood before Nope was refused.
  perms = 77;
  EXPECT_EQ(tbs_acl_utl_perm_set_from_str("Read,Nope", kApp, kAppCount, &kMap, &perms),
            TBS_ST_EINVAL);
  EXPECT_EQ(perms, 77u);
  EXPECT_EQ(take(), std::string(kErr) + "Unrecognized ACL permission: \"Nope\".\n");
}

TEST_F(AclTextTest, IdentityTextsAndTheirBuffers) {
  // A missing name is printed as empty, so the separator still ends the text.
  tbs_acl_id_t user = cid(TBS_ACL_ID_KIND_USER, "CORP", nullptr);
  tbs_acl_id_t owner = cid(TBS_ACL_ID_KIND_OWNER_GROUP, nullptr, nullptr);
  char text[16];
  ASSERT_EQ(tbs_acl_utl_id_to_str(&user, sizeof text, text), 0);
  EXPECT_STREQ(text, "User:CORP\\");
  ASSERT_EQ(tbs_acl_utl_id_to_str(&owner, sizeof text, text), 0);
  EXPECT_STREQ(text, "Owner-Group:");
  // "Role:builder" has 12 characters and needs 13 bytes with its terminator, so 11 are too few and
  // the call fails instead of cutting the text short.
  char small[11];
  tbs_acl_id_t longer = cid(TBS_ACL_ID_KIND_ROLE, nullptr, "builder");
  EXPECT_EQ(tbs_acl_utl_id_to_str(&longer, sizeof small, small), TBS_ST_ENAMETOOLONG);
  EXPECT_EQ(take(), std::string(kErr) + "String buffer too small.\n");
  tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "CORP");
  // The classic printer's kinds are not all valid here: the SID-based form refuses a domain when
  // printing, just as its file parser does.
  EXPECT_EQ(tbs_sid_acl_utl_id_to_str(&dom, sizeof text, text), TBS_ST_EINVAL);
  EXPECT_EQ(take(), std::string(kErr) + "Unrecognized ACL identity type (3).\n");
  EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(0), "<id-kind-none>");
  // An unknown kind gives a text rather than null, and that text already ends in a newline.
  EXPECT_STREQ(tbs_acl_utl_id_kind_to_str(9), "Unrecognized ACL identity type (9).\n");
}

TEST_F(AclTextTest, PrintersOfEmptyAndFilledAcls) {
  Sid empty;
  // The line for an empty list is set two columns deeper than the indent asked for: 4 gives six
  // spaces.
  ASSERT_EQ(tbs_sid_acl_utl_print_indent(empty.h, kApp, kAppCount, &kMap, 4), 0);
  EXPECT_EQ(take(), "      # <empty acl>\n");
  Classic classic;
  ASSERT_EQ(tbs_acl_utl_print(classic.h, kApp, kAppCount, &kMap), 0);
  EXPECT_EQ(take(), "# <empty acl>\n");
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &u, kMap.read | 0x2), 0);
  ASSERT_EQ(tbs_acl_utl_print(classic.h, kApp, kAppCount, &kMap), 0);
  // The set is 0x3 with AclRead. It contains all of read but lacks Delete, so it does not fold
  // into Change, and 0x2 is named separately.
  EXPECT_EQ(take(), "    User:CORP\\ann Label,Read\n");
  imsg_list_t list;
  imsg_list_create(&list);
  ASSERT_EQ(tbs_acl_to_imsg_list(classic.h, kApp, kAppCount, &kMap, &list), 0);
  EXPECT_STREQ(imsg_list_get_buf(&list, nullptr), "    User:CORP\\ann Label,Read\n");
  imsg_list_destroy(&list);

  Sid acl;
  tbs_sid_acl_id_t everyone = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
  tbs_sid_acl_id_t role = role_id("dev");
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &everyone, 0x2), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &role, kMap.full), 0);
  ASSERT_EQ(tbs_sid_acl_utl_print_indent(acl.h, kApp, kAppCount, &kMap, 2), 0);
  EXPECT_EQ(take(), "  Everyone: Label\n  Role:dev Full\n");
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  ASSERT_EQ(tbs_sid_acl_utl_output(out, acl.h, kApp, kAppCount, &kMap), 0);
  // The memory stream's buffer and size can be relied on only after a flush or close, so the
  // stream is closed before the text is read. The buffer then belongs to the caller, who frees it.
  fclose(out);
  EXPECT_STREQ(buffer, "Everyone: Label\nRole:dev Full\n");
  free(buffer);

  Map map;
  ASSERT_EQ(tbs_rolemap_acl_utl_print(map.h), 0);
  EXPECT_EQ(take(), "    # <empty rolemap>\n");
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &role, &everyone), 0);
  ASSERT_EQ(tbs_rolemap_acl_utl_print(map.h), 0);
  EXPECT_EQ(take(), "    Role:dev\n      Everyone:\n");
  // Reuses the two variables; the earlier buffer has been freed by now, so nothing is lost when
  // they are overwritten.
  out = open_memstream(&buffer, &size);
  ASSERT_EQ(tbs_rolemap_acl_utl_output(out, map.h), 0);
  fclose(out);
  EXPECT_STREQ(buffer, "Role:dev --> Everyone:\n");
  free(buffer);
}

TEST_F(AclTextTest, RoleMapFiles) {
  tbs_rolemap_acl_h_t raw = nullptr;
  // The arrow may stand with or without blanks around it. Both lines name dev, so they end in one
  // binding with two identities, not in two bindings.
  ASSERT_EQ(tbs_rolemap_acl_utl_parse(
                file("  # bindings\nRole:dev --> Role:qa\n\nRole:dev-->Everyone\n"), &raw),
            0)
      << take();
  Map map(raw);
  ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(map.h), 1);
  EXPECT_EQ(map.h->bindings[0].count, 2u);

  struct Case {
    const char *text;
    tbs_status_t status;
    std::string messages;
  } const kCases[] = {
      {"Role:dev --> Everyone\nRole:dev Everyone\n", TBS_ST_ERROR,
       std::string(kErr) + "Unable to set role-identity binding for line 2.\n" + kErr +
           "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n"},
      {"Everyone --> Everyone\n", TBS_ST_EINVAL,
       std::string(kErr) + "Identity  must be a role.\n" + kErr +
           "Unable to set role-identity binding for line 1.\n" + kErr +
           "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n"},
      {"Role:dev --> Thing:x\n", TBS_ST_EINVAL,
       std::string(kErr) + "Unrecognized ACL identity type \"Thing\".\n" + kErr +
           "Problem parsing identity \"Thing:x\" on line 1.\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    tbs_rolemap_acl_h_t none = nullptr;
    EXPECT_EQ(tbs_rolemap_acl_utl_parse(file(c.text), &none), c.status);
    // In the first case a good binding precedes the bad line, and still no map is handed out.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(take(), c.messages);
  }
}

// Each generic right lists the table's own names first and then the standard ones, restricted to
// rights that lie within it.
TEST_F(AclTextTest, GenericChildMapListsTheNamesWithinEachRight) {
  tbs_acl_generic_map_t map = kMap;
  // A right without bits gets no name and no children, which the caller must expect when it reads
  // the name.
  map.execute = 0;
  tbs_acl_generic_child_map_t child;
  ASSERT_EQ(tbs_acl_utl_get_generic_child_map(kApp, kAppCount, &map, &child), 0);
  // Joins a right and its children as "Read:Checkout,AclRead" for comparison, and stands in a text
  // for a null name.
  auto joined = [](const tbs_acl_generic_child_t &c) {
    std::string out = c.name != nullptr ? c.name : "(null)";
    for (int i = 0; i < c.count; ++i) out += std::string(i ? "," : ":") + c.names[i];
    return out;
  };
  EXPECT_EQ(joined(child.read), "Read:Checkout,AclRead");
  EXPECT_EQ(joined(child.change), "Change:Checkout,Label,Delete");
  EXPECT_EQ(joined(child.execute), "(null)");
  EXPECT_EQ(joined(child.full), "Full:Checkout,Label,Delete,AclRead,AclWrite");
  tbs_acl_free_generic_child_map(&child);
  // Freeing also clears the pointers, so the map holds no dangling list of names.
  EXPECT_EQ(child.read.names, nullptr);
}

}  // namespace tbs_acl_text_test
}  // namespace
