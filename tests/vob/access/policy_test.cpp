// Permission tables of the protected kinds and the policy reads, against hostA's database
// stand-in over real RPC: a policy's ACLs and one of them, the default ACLs of a new VOB,
// the role maps that use a policy, the comparison of infos and the VOB-ACL warning.
#include "vob/access/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "testbed/vobdb/model_acl.h"
#include "vob/access/rolemap.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace policy_test {

using ::testing::HasSubstr;
using ::testing::Not;
using objtest::Servers;

constexpr char kOwnerSid[] = "UNIX:UID-5000";
constexpr char kMissingData[] =
    "Unable to continue list operation due to missing data. Please try again.\n";

credutl_sid_t sid(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

vobdb::AclEntry entry(tbs_acl_id_kind_t kind, uint32_t perms, const char *sid_text = nullptr) {
  vobdb::AclEntry e;
  e.id.kind = kind;
  if (sid_text != nullptr) e.id.sid = sid(sid_text);
  e.perms = perms;
  return e;
}

vobdb::PolicySlot slot(vob_mtype_t mtype, vobdb::Acl acl, bool has_acl = true) {
  vobdb::PolicySlot s;
  s.mtype = mtype;
  s.has_acl = has_acl;
  s.acl = std::move(acl);
  return s;
}

// An ACL's entries as "kind:sid:perms" in order ("-" for none).
std::string describe(tbs_sid_acl_h_t acl) {
  if (acl == nullptr) return "-";
  std::string out;
  int cursor = 0;
  while (const tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(acl, &cursor)) {
    char buf[CREDUTL_SID_STR_SIZE];
    char perms[16];
    snprintf(perms, sizeof perms, "%x", e->perms);
    out += std::to_string(e->id.kind) + ":" + credutl_sid_to_str(&e->id.sid, buf) + ":" + perms +
           ";";
  }
  return out;
}

std::string describe(const vob_policy_info_t &info) {
  std::string out;
  for (int32_t i = 0; i < info.count; ++i)
    out += std::to_string(info.entries[i].mtype) + "=" + describe(info.entries[i].acl) + " ";
  return out;
}

class Policy : public objtest::ObjTest {
 protected:
  // A policy object whose slots are `slots`.
  static db_dbid_t policy_with(Servers &s, const std::vector<vobdb::PolicySlot> &slots) {
    const db_dbid_t p = seed(s, 43, "p" + std::to_string(++policies_));
    auto g = s.db.lock();
    s.vob->acl.policies[p] = slots;
    return p;
  }
  static inline int policies_ = 0;
};

// --- The static tables ---

TEST(PolicyTables, EveryKindsTableAndMasks) {
  struct Case {
    vob_mtype_t kind;
    int32_t count;
    policy_app_masks_t masks;
    const char *first;
    const char *last;
  };
  const Case cases[] = {
      {1, 10, {0x26000, 0x302E000, 0, 0x787E007}, "read-info", "mod-hlink"},
      {2, 14, {0x24080, 0x302C0E7, 0, 0x787C0FF}, "read-info", "mod-trig"},
      {5, 14, {0x24080, 0x302C0E7, 0, 0x787C0FF}, "read-info", "mod-trig"},
      {43, 7, {0x26000, 0x302E000, 0, 0x787E000}, "read-info", "mod-hlink"},
      {44, 7, {0x26000, 0x302E000, 0, 0x787E000}, "read-info", "mod-hlink"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    int32_t count = 0;
    const policy_app_perm_t *table = nullptr;
    policy_app_masks_t masks{};
    ASSERT_EQ(policy_get_app_perms(c.kind, &count, &table, &masks), 0);
    ASSERT_EQ(count, c.count);
    EXPECT_STREQ(table[0].name, c.first);
    EXPECT_STREQ(table[count - 1].name, c.last);
    EXPECT_EQ(masks.read, c.masks.read);
    EXPECT_EQ(masks.change, c.masks.change);
    EXPECT_EQ(masks.execute, c.masks.execute);
    EXPECT_EQ(masks.full, c.masks.full);
    // Full is every right of the table and the three standard ones; Read holds AclRead and
    // Change only rights of the table or the standard ones; no two rows share a bit.
    uint32_t all = 0;
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(all & table[i].value, 0u) << table[i].name;
      all |= table[i].value;
    }
    const uint32_t standard = POLICY_PERM_DELETE | POLICY_PERM_ACL_READ | POLICY_PERM_ACL_WRITE;
    EXPECT_EQ(masks.full, all | standard);
    EXPECT_EQ(masks.read & POLICY_PERM_ACL_READ, POLICY_PERM_ACL_READ);
    EXPECT_EQ(masks.change & ~(all | standard), 0u);
    EXPECT_EQ(masks.read & ~(all | standard), 0u);
  }
  // Directory and file elements share one table; policies and role maps have a table each
  // with the same rows.
  const policy_app_perm_t *dir = nullptr, *file = nullptr, *pol = nullptr, *rm = nullptr;
  int32_t n = 0;
  ASSERT_EQ(policy_get_app_perms(2, &n, &dir, nullptr), 0);
  ASSERT_EQ(policy_get_app_perms(5, &n, &file, nullptr), 0);
  EXPECT_EQ(dir, file);
  ASSERT_EQ(policy_get_app_perms(43, &n, &pol, nullptr), 0);
  ASSERT_EQ(policy_get_app_perms(44, &n, &rm, nullptr), 0);
  EXPECT_NE(pol, rm);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_STREQ(pol[i].name, rm[i].name);
    EXPECT_EQ(pol[i].value, rm[i].value);
  }
  // The VOB's table has read-name, the elements' not.
  const policy_app_perm_t *vob = nullptr;
  ASSERT_EQ(policy_get_app_perms(1, &n, &vob, nullptr), 0);
  EXPECT_STREQ(vob[1].name, "read-name");
  EXPECT_EQ(vob[1].value, 0x2000u);
  for (int32_t i = 0; i < 14; ++i) EXPECT_STRNE(file[i].name, "read-name");
}

TEST(PolicyTables, UnprotectedKindsAndTheContainerReadRight) {
  struct Case {
    vob_mtype_t kind;
    tbs_status_t perms;   // policy_get_app_perms
    tbs_status_t fs;      // policy_get_fs_read_perm
  };
  const Case cases[] = {{1, 0, TBS_ST_NOT_FOUND},  {2, 0, 0},
                        {3, TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND}, {5, 0, 0},
                        {8, TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND}, {43, 0, TBS_ST_NOT_FOUND},
                        {44, 0, TBS_ST_NOT_FOUND},  {0, TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    int32_t count = -1;
    EXPECT_EQ(policy_get_app_perms(c.kind, &count, nullptr, nullptr), c.perms);
    if (c.perms != 0) {
      EXPECT_EQ(count, -1);  // nothing written
    }
    tbs_acl_permission_set_t perm = 7;
    EXPECT_EQ(policy_get_fs_read_perm(c.kind, &perm), c.fs);
    EXPECT_EQ(perm, c.fs == 0 ? 0x4000u : 7u);
  }
}

TEST(PolicyTables, MessageTable) {
  const imsg_msg_table_t *t = _policy_vob_msg_table_adr();
  ASSERT_EQ(t, _policy_vob_msg_table_adr());
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/policy");
  EXPECT_EQ(t->set, 74);
  ASSERT_EQ(t->count, 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(t->ids[i], i + 1);
  EXPECT_STREQ(t->texts[9], "Unexpected meta type \"%s\" policy setting. Set to User read.\n");
  EXPECT_STREQ(t->texts[14], "Unable to validate new effective ACL for rolemap \"%s\": %s.\n");
  // The role-map table, whose row 8 is the VOB-ACL warning.
  const imsg_msg_table_t *rm = _rolemap_vob_msg_table_adr();
  EXPECT_STREQ(rm->subsystem, "vob/rolemap");
  EXPECT_EQ(rm->set, 79);
  ASSERT_EQ(rm->count, 12);
  EXPECT_EQ(rm->ids[8], 9);
  EXPECT_STREQ(rm->texts[8],
               "The effective ACL contains the \"%s\" account for the VOB ACL. Be aware that this "
               "ID could be interpreted differently at other preserving replicas.\n");
}

// --- Comparing infos ---

TEST(PolicyCompare, EntriesByKindInAnyOrder) {
  auto acl = [](uint32_t perms) {
    vobdb::Acl a{entry(TBS_ACL_ID_KIND_EVERYONE, perms)};
    return vobdb::acl::acl_handle(a);
  };
  struct Side {
    std::vector<std::pair<vob_mtype_t, uint32_t>> entries;  // perms 0: no ACL
  };
  struct Case {
    const char *name;
    Side a, b;
    int equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, 1},
      {"another order", {{{1, 0x4000}, {5, 0x80}, {43, 0x8000}}},
       {{{43, 0x8000}, {1, 0x4000}, {5, 0x80}}}, 1},
      {"different counts", {{{1, 0x4000}}}, {{{1, 0x4000}, {5, 0x80}}}, 0},
      {"one side without an ACL", {{{1, 0x4000}, {5, 0}}}, {{{5, 0x80}, {1, 0x4000}}}, 0},
      {"both without an ACL", {{{1, 0x4000}, {5, 0}}}, {{{5, 0}, {1, 0x4000}}}, 1},
      {"an ACL that differs", {{{1, 0x4000}}}, {{{1, 0x2000}}}, 0},
      {"a kind the other lacks", {{{1, 0x4000}, {43, 0x4000}}}, {{{1, 0x4000}, {44, 0x4000}}},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vob_policy_info_t a{}, b{};
    auto fill = [&](const Side &side, vob_policy_info_t *info) {
      for (const auto &[kind, perms] : side.entries)
        info->entries[info->count++] = vob_policy_acl_t{kind, perms != 0 ? acl(perms) : nullptr};
    };
    fill(c.a, &a);
    fill(c.b, &b);
    EXPECT_EQ(policy_cmp_info(&a, &b), c.equal);
    EXPECT_EQ(policy_cmp_info(&b, &a), c.equal);
    EXPECT_EQ(policy_free_info(&a), 0);
    EXPECT_EQ(policy_free_info(&b), 0);
    EXPECT_EQ(a.count, 0);
  }
}

// --- Default ACLs ---

TEST_F(Policy, DefaultAclsByKind) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    auto vs = vob_server();
    CHILD_CHECK(mapper != nullptr && vs != nullptr);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      vob_mtype_t kind;
      tbs_status_t status;
      std::string entries;
    };
    // The owner as this host knows it (the vob server's answer, mapped).
    const credutl_sid_credentials_t *vob_owner = nullptr;
    CHILD_CHECK_EQ(map_get_vob_owner(h, &vob_owner), 0);
    char text[CREDUTL_SID_STR_SIZE];
    const std::string owner = credutl_sid_to_str(&vob_owner->usid, text);
    const Case cases[] = {
        // Everyone reads and removes elements; the owner has every right.
        {1, 0, "4:NOBODY:26004;1:" + owner + ":787e007;"},
        // The element's owner has every right; its group changes, removes versions and labels.
        {2, 0, "5:NOBODY:787c0ff;6:NOBODY:302c0ff;"},
        {5, 0, "5:NOBODY:787c0ff;6:NOBODY:302c0ff;"},
        {43, 0, "5:NOBODY:787e000;4:NOBODY:26000;"},
        {44, 0, "5:NOBODY:787e000;4:NOBODY:26000;"},
        {3, TBS_ST_NOT_FOUND, "-"},
    };
    for (const Case &c : cases) {
      tbs_sid_acl_h_t acl = nullptr;
      CHILD_CHECK_EQ(policy_build_default_acl(h, c.kind, &acl), c.status);
      CHILD_CHECK_EQ(describe(acl), c.entries);
      if (acl != nullptr) tbs_sid_acl_free(&acl);
    }
    // Without the VOB owner there is no ACL.
    CHILD_CHECK_EQ(map_clear_vob_owner(h), 0);
    vs->set_status(VOBSVR_PROC_GET_VOB_OWNER, TBS_ST_EACCES, 1);
    tbs_sid_acl_h_t acl = nullptr;
    fputs("--- no owner ---\n", stderr);
    CHILD_CHECK_EQ(policy_build_default_acl(h, 1, &acl), TBS_ST_ERROR);
    CHILD_CHECK(acl == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = r.err.substr(r.err.find("--- no owner ---"));
  EXPECT_THAT(after, HasSubstr("Operation \"credutl_get_sid_credentials\" failed: " +
                               std::string(tbs_strerror(TBS_ST_ERROR)) + ".\n"));
}

// --- Reading a policy ---

TEST_F(Policy, InfoKeepsTheFourProtectedKindsInOrder) {
  const auto r = with_vob([&](Servers &s) {
    const vobdb::Acl a1{entry(TBS_ACL_ID_KIND_EVERYONE, 0x4000)};
    const vobdb::Acl a5{entry(TBS_ACL_ID_KIND_USER, 0x80, kOwnerSid)};
    const vobdb::Acl a43{entry(TBS_ACL_ID_KIND_OWNER_USER, 0x8000)};
    const vobdb::Acl a44{entry(TBS_ACL_ID_KIND_EVERYONE, 0x2000)};
    struct Case {
      const char *name;
      std::vector<vobdb::PolicySlot> slots;
      std::string info;
    };
    const Case cases[] = {
        {"six entries, kinds 2 and 7 among them",
         {slot(2, a5), slot(1, a1), slot(7, a1), slot(5, {}, false), slot(43, a43),
          slot(44, a44)},
         "1=4:NOBODY:4000; 5=- 43=5:NOBODY:8000; 44=4:NOBODY:2000; "},
        {"more than four of the kept kinds",
         {slot(44, a44), slot(43, a43), slot(5, a5), slot(1, a1), slot(1, a44)},
         "44=4:NOBODY:2000; 43=5:NOBODY:8000; 5=1:" + std::string(kOwnerSid) +
             ":80; 1=4:NOBODY:4000; "},
        {"no entries", {}, ""},
        {"only other kinds", {slot(2, a5), slot(3, a5), slot(8, {}, false)}, ""},
    };
    std::vector<db_dbid_t> policies;
    for (const Case &c : cases) policies.push_back(policy_with(s, c.slots));
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    for (size_t i = 0; i < policies.size(); ++i) {
      vob_policy_info_t info{};
      CHILD_CHECK_EQ(policy_get_info(h, policies[i], 0, &info), 0);
      CHILD_CHECK_EQ(describe(info), cases[i].info);
      CHILD_CHECK_EQ(policy_free_info(&info), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Policy, InfoFailures) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t p = policy_with(s, {slot(1, {entry(TBS_ACL_ID_KIND_EVERYONE, 0x4000)})});
    const db_dbid_t element = seed(s, 5);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_policy_info_t info{};
    // Not a policy: an internal error.
    CHILD_CHECK_EQ(policy_get_info(h, element, 0, &info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(info.count, 0);
    CHILD_CHECK_EQ(s.calls(364), 0u);
    // The database lacks data the list needs: the message, then the status as mapped.
    s.db.inject_nth(364, 1, 8);
    fputs("--- missing data ---\n", stderr);
    CHILD_CHECK_EQ(policy_get_info(h, p, 0, &info), TBS_ST_NO_SUCH_OBJECT);
    CHILD_CHECK_EQ(info.count, 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    fputs("--- another failure ---\n", stderr);
    s.db.inject_nth(364, 1, 5);
    CHILD_CHECK_NE(policy_get_info(h, p, 0, &info), 0);
    CHILD_CHECK_EQ(policy_get_info(h, p, 0, &info), 0);
    CHILD_CHECK_EQ(info.count, 1);
    CHILD_CHECK_EQ(policy_free_info(&info), 0);
    CHILD_CHECK_EQ(policy_get_info(h, p, 0, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(),
              HasSubstr("Operation \"policy_get_info\" not supported for object of type"));
  const size_t missing = r.err.find("--- missing data ---");
  const size_t other = r.err.find("--- another failure ---");
  ASSERT_NE(missing, std::string::npos);
  ASSERT_NE(other, std::string::npos);
  EXPECT_THAT(r.err.substr(missing, other - missing), HasSubstr(kMissingData));
  EXPECT_THAT(r.err.substr(other), Not(HasSubstr(kMissingData)));
}

// --- Reads behind the readability test ---

// The caller may read a policy when it grants read-info; a refusal is 1063, and the read of
// one kind returns the first entry of that kind (a directory element's as the file element's).
TEST_F(Policy, ReadsBehindTheReadabilityTest) {
  const auto r = with_vob([&](Servers &s) {
    const vobdb::Acl a1{entry(TBS_ACL_ID_KIND_EVERYONE, 0x4000)};
    const vobdb::Acl a5{entry(TBS_ACL_ID_KIND_OWNER_USER, 0x80)};
    const vobdb::Acl a5b{entry(TBS_ACL_ID_KIND_EVERYONE, 0x8)};
    const db_dbid_t p = policy_with(s, {slot(2, a1), slot(1, a1), slot(5, a5), slot(5, a5b),
                                        slot(43, {}, false)});
    const db_dbid_t empty = policy_with(s, {});
    const db_dbid_t unreadable = policy_with(s, {slot(1, a1)});
    const db_dbid_t element = seed(s, 5);
    {
      auto g = s.db.lock();
      // Every caller may read the first two; the third grants read-name only.
      s.vob->permissions[p][""] = 0x4000;
      s.vob->permissions[empty][""] = 0x4000;
      s.vob->permissions[unreadable][""] = 0x2000;
    }
    auto mapper = mapper_on_a();  // the permission questions carry the caller's credentials
    vobh_t h = register_a(s);
    CHILD_CHECK(mapper != nullptr && h != nullptr);
    struct Case {
      tbs_dbid_t policy;
      vob_mtype_t kind;
      tbs_status_t status;
      vob_mtype_t got_kind;
      std::string acl;
    };
    const Case cases[] = {
        {p, 2, 0, 5, "5:NOBODY:80;"},
        {p, 5, 0, 5, "5:NOBODY:80;"},
        {p, 1, 0, 1, "4:NOBODY:4000;"},
        {p, 43, 0, 43, "-"},  // an entry without an ACL
        {p, 44, TBS_ST_NOT_FOUND, 0, "-"},
        {empty, 1, TBS_ST_NOT_FOUND, 0, "-"},
        {unreadable, 1, TBS_ST_EACCES, 0, "-"},
        {element, 1, TBS_ST_ERROR, 0, "-"},
    };
    for (const Case &c : cases) {
      vob_policy_acl_t acl{77, nullptr};
      CHILD_CHECK_EQ(policy_get_acl(h, c.policy, c.kind, &acl), c.status);
      CHILD_CHECK_EQ(acl.mtype, c.got_kind);
      CHILD_CHECK_EQ(describe(acl.acl), c.acl);
      if (acl.acl != nullptr) tbs_sid_acl_free(&acl.acl);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // The whole info: the test is made only when asked for.
    vob_policy_info_t info{};
    CHILD_CHECK_EQ(policy_get_info(h, unreadable, 1, &info), TBS_ST_EACCES);
    CHILD_CHECK_EQ(info.count, 0);
    CHILD_CHECK_EQ(policy_get_info(h, unreadable, 0, &info), 0);
    CHILD_CHECK_EQ(info.count, 1);
    CHILD_CHECK_EQ(policy_free_info(&info), 0);
    CHILD_CHECK_EQ(policy_get_info(h, p, 1, &info), 0);
    CHILD_CHECK_EQ(describe(info), "1=4:NOBODY:4000; 5=5:NOBODY:80; 5=4:NOBODY:8; 43=- ");
    CHILD_CHECK_EQ(policy_free_info(&info), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // A quiet test prints no refusal.
  EXPECT_THAT(r.err, Not(HasSubstr("does not grant you")));
}

// --- Role maps of a policy ---

TEST_F(Policy, RoleMapCursor) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t unused = seed(s, 43, "unused");
    const db_dbid_t used = seed(s, 43, "used");
    std::vector<db_dbid_t> rolemaps;
    for (int i = 0; i < 33; ++i) rolemaps.push_back(seed(s, 44, "r" + std::to_string(i)));
    {
      auto g = s.db.lock();
      for (db_dbid_t rm : rolemaps) s.vob->acl.rolemaps[rm].policy = used;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const int32_t open = h->open_cursors;
    tbs_dbid_t batch[32] = {};
    int32_t n = -1;
    // Used by none: the first call returns nothing and the cursor is gone at once.
    ob_cursor_t *c = nullptr;
    CHILD_CHECK_EQ(policy_next_rolemaps(h, unused, &c, 32, batch, &n), 0);
    CHILD_CHECK_EQ(n, 0);
    CHILD_CHECK(c == nullptr);
    CHILD_CHECK_EQ(h->open_cursors, open);
    // By 33, 32 a call: 32, then the last one, then a call that only ends the cursor.
    std::vector<db_dbid_t> seen;
    const std::vector<int32_t> want = {32, 1, 0};
    for (int32_t expected : want) {
      CHILD_CHECK_EQ(policy_next_rolemaps(h, used, &c, 32, batch, &n), 0);
      CHILD_CHECK_EQ(n, expected);
      CHILD_CHECK_EQ(c == nullptr, expected == 0);
      CHILD_CHECK_EQ(h->open_cursors, open + (c != nullptr ? 1 : 0));
      seen.insert(seen.end(), batch, batch + n);
    }
    CHILD_CHECK_EQ(seen, rolemaps);
    CHILD_CHECK_EQ(s.calls(370), 3u);  // the unused policy once, the used one twice
    // Arguments the call cannot do without.
    CHILD_CHECK_EQ(policy_next_rolemaps(h, used, &c, 0, batch, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(policy_next_rolemaps(h, used, nullptr, 32, batch, &n), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(h->open_cursors, open);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The policy argument is checked only while "vob/policy" traces at level 1; otherwise the
// database answers for it.  A failed call keeps its cursor for ob_cursor_close.
TEST_F(Policy, RoleMapCursorChecksThePolicyWhileTracing) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t element = seed(s, 5);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      if (traced) {
        imsg_set_trace_subsys("vob/policy");
        imsg_set_trace_verbosity(1);
      }
      tbs_dbid_t batch[4];
      int32_t n = -1;
      ob_cursor_t *c = nullptr;
      const tbs_status_t st = policy_next_rolemaps(h, element, &c, 4, batch, &n);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(st, traced ? TBS_ST_ERROR : TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(n, 0);
      CHILD_CHECK_EQ(s.calls(370), traced ? 0u : 1u);
      CHILD_CHECK(c != nullptr);
      CHILD_CHECK_EQ(h->open_cursors, 1);
      CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
      CHILD_CHECK_EQ(h->open_cursors, 0);
      // A missing policy is refused as well while traced.
      if (traced) {
        imsg_set_trace_verbosity(1);
        CHILD_CHECK_EQ(policy_next_rolemaps(h, 0, &c, 4, batch, &n), TBS_ST_ERROR);
        imsg_set_trace_verbosity(0);
        CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
      }
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"policy_next_rolemaps\" not supported for "
                                         "object of type"));
      EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"policy_next_rolemaps\""));
    }
  }
}

// --- The VOB-ACL warning ---

// Outside a replica that preserves identities and permissions, and there for any policy but the
// VOB object's own or for a new info without a VOB entry, nothing is read or printed.
TEST_F(Policy, VobAclWarningIsSilentWhereItDoesNotApply) {
  struct Case {
    const char *name;
    uint32_t replica_flags;  // 0x100 identities preserved, 0x10000 permissions only
    bool vob_policy;
    bool vob_entry;
    size_t rolemap_reads;  // 362: the VOB object's policy read
  };
  const Case cases[] = {
      {"not preserving", 0, true, true, 0},
      {"permissions only", 0x10000, true, true, 0},
      {"another policy", 0x100, false, true, 1},
      {"no VOB entry", 0x100, true, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t replica = seed(s, 24, "local", c.replica_flags);
      set_wk(s, 21, replica);
      const db_dbid_t vob_policy = seed(s, 43, "DefaultPolicy");
      const db_dbid_t other = seed(s, 43, "other");
      const db_dbid_t rolemap = seed(s, 44, "DefaultRolemap");
      {
        auto g = s.db.lock();
        s.vob->acl.rolemaps[rolemap].policy = vob_policy;
        s.vob->acl.associations[s.vob->vob_object()] = rolemap;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_policy_info_t info{};
      vobdb::Acl owner_acl{entry(TBS_ACL_ID_KIND_OWNER_USER, 0x4000)};
      info.entries[info.count++] =
          vob_policy_acl_t{c.vob_entry ? 1 : 5, vobdb::acl::acl_handle(owner_acl)};
      CHILD_CHECK_EQ(
          policy_warn_if_modifying_vob_acl(h, c.vob_policy ? vob_policy : other, &info), 0);
      CHILD_CHECK_EQ(s.calls(362), c.rolemap_reads);
      CHILD_CHECK_EQ(policy_free_info(&info), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("effective ACL")));
  }
}

}  // namespace policy_test
}  // namespace
