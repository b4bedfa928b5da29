// The security procedures and the VOB owner over hostA's database server and credentials
// mapper: what travels is in hostA's identities, what comes back is in this host's, the
// caller's data never changes, a refused mapping sends nothing, and every ACL a reply held is
// released once whatever the mapping did.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_mapper.h"
#include "db_words.h"
#include "tbs/tbs_acl.h"

namespace {

using ::testing::HasSubstr;
using dbtest::bytes_of;
using dbtest::words_of;

// Each test runs its body through with_mapper, which hands it the scripted server, the mapper,
// this host's credentials and the user's name. The body returns 0 at its end, so the expectation
// on r.status after the call is what reports a failed step; r.err holds the messages printed
// meanwhile.
class DbSecurityTest : public dbtest::DbMapperHosts {
 protected:
  // The record starts zeroed, so the name, which a role uses in place of a SID, stays null here.
  static tbs_sid_acl_id_t id_of(tbs_acl_id_kind_t kind, const credutl_sid_t &sid) {
    tbs_sid_acl_id_t id{};
    id.kind = kind;
    id.sid = sid;
    return id;
  }
  // An ACL of one entry.
  static tbs_sid_acl_h_t acl_of(tbs_acl_id_kind_t kind, const credutl_sid_t &sid,
                                tbs_acl_permission_set_t perms = 0x1F) {
    // The caller owns the returned ACL and releases it with tbs_sid_acl_free.
    tbs_sid_acl_h_t acl = nullptr;
    tbs_sid_acl_create(&acl);
    const tbs_sid_acl_id_t id = id_of(kind, sid);
    tbs_sid_acl_set_entry(acl, &id, perms);
    return acl;
  }
  static std::string first_sid(tbs_sid_acl_h_t acl) {
    // The entry array may be read only once the ACL is known to exist and to hold an entry; a
    // missing ACL then fails a text comparison instead of crashing the test.
    if (acl == nullptr || tbs_sid_acl_num_entries(acl) < 1) return "(none)";
    return text_of(acl->cooked->entries[0].id.sid);
  }
  // An ACL's words, with its one entry's permission set made empty when `empty`: the ACL
  // library refuses to copy such an entry.
  static std::string acl_words(tbs_sid_acl_h_t acl, bool empty = false) {
    // The ACL filter takes a third argument while encode_words expects a filter of two, hence the
    // lambda that passes 0 for it.
    std::string words = dbtest::encode_words<tbs_sid_acl_h_t>(
        [](XDR *x, tbs_sid_acl_h_t *a) { return xdr_tbs_sid_acl_h_t(x, a, 0); }, &acl);
    // The permission set is the last word of a one-entry ACL, so the final eight digits are
    // replaced: "... 0000001F" becomes "... 00000000". With a second entry only that last one
    // would change.
    if (empty) words.replace(words.size() - 8, 8, "00000000");
    return words;
  }
  // A role map binding one identity to the role "Builder".
  static tbs_rolemap_acl_h_t rolemap_of(const credutl_sid_t &user) {
    // The caller releases the map with tbs_rolemap_acl_free. The role and the identity are locals
    // here, yet the tests read the binding's SID after the return, so they rely on the map holding
    // its own copy.
    tbs_rolemap_acl_h_t map = nullptr;
    tbs_rolemap_acl_create(&map);
    tbs_sid_acl_id_t role{};
    role.kind = TBS_ACL_ID_KIND_ROLE;
    role.name = const_cast<char *>("Builder");
    const tbs_sid_acl_id_t id = id_of(TBS_ACL_ID_KIND_USER, user);
    tbs_rolemap_acl_add_role_binding(map, &role, &id);
    return map;
  }
  // Returns 0 on success so that a test body can check it like any other call; the body closes the
  // handle itself with db_close_db.
  static int open_a(db_db_h_t *h) {
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, h));
    return 0;
  }
};

TEST_F(DbSecurityTest, VobOwnerBothWays) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    db.script_status(416, 0);
    // A byte copy taken before the call shows afterwards that mapping worked on a copy and not on
    // the caller's record.
    const credutl_sid_credentials_t before = own;
    DB_CHECK_EQ(0, db_vob_set_vob_owner(h, &own));
    DB_CHECK(memcmp(&before, &own, sizeof own) == 0);
    std::string user, group;
    // Both strings stay empty if no request arrived or none carried an owner, so the comparisons
    // below also fail when nothing was sent.
    db.each_request<416>([&](const auto &over) {
      if (over.owner == nullptr) return;
      user = text_of(over.owner->usid);
      group = text_of(over.owner->gsid);
    });
    DB_CHECK(user == "UNIX:UID-5000");
    DB_CHECK(group == "UNIX:GID-6000");
    // 415: hostA's SIDs come back as this host's.
    credutl_sid_credentials_t remote{};
    remote.usid = sid_of("UNIX:UID-5000");
    remote.gsid = sid_of("UNIX:GID-6000");
    dbgen::Proc<415>::Back back{};
    back.owner = &remote;
    db.script_result<415>(back);
    credutl_sid_credentials_t got{};
    DB_CHECK_EQ(0, db_vob_get_vob_owner(h, &got));
    // The user is compared with this host's own SID, the group only with the one hostA sent, which
    // must no longer be there.
    DB_CHECK(credutl_sid_eq(&got.usid, &own.usid));
    // The mapped record replaces the received one whole.
    DB_CHECK(text_of(got.gsid) != "UNIX:GID-6000");
    // An owner SID of a type no host has: 1, the caller's variable untouched.
    remote.usid.type = 7;
    // The result still points at the remote record, so scripting it again is enough to send the
    // changed SID type.
    db.script_result<415>(back);
    credutl_sid_credentials_t untouched;
    // The fill pattern makes a partial write visible, and also a record that was merely cleared on
    // failure.
    memset(&untouched, 0xAB, sizeof untouched);
    const credutl_sid_credentials_t marker = untouched;
    DB_CHECK_EQ(1, db_vob_get_vob_owner(h, &untouched));
    DB_CHECK(memcmp(&marker, &untouched, sizeof marker) == 0);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  // The message comes from the second 415 reply, the one whose owner could not be mapped.
  EXPECT_THAT(r.err, HasSubstr("Unable to map the remote credentials to the local credentials: "));
}

TEST_F(DbSecurityTest, PermissionQuestionsCarryMappedCredentials) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // Status 0, then a present result: permitted is 1 for 371, and the permission set is 0x1F for
    // 483 below.
    db.script_raw(371, bytes_of("00000000 00000001 00000001"));
    db.script_raw(483, bytes_of("00000000 00000001 0000001F"));
    // The count (present, 1) goes ahead of status 0; then come the cursor (present, 0), the bound
    // 8, the array length 1 and the object 0x51.
    db.script_raw(372, bytes_of("00000001 00000001 00000000 00000001 00000000 00000008 "
                                "00000001 00000051"));
    tbs_boolean_t permitted = 0;
    DB_CHECK_EQ(0, db_obj_check_permission(h, 1, 129, &own, 0x4000, &permitted));
    DB_CHECK_EQ(1, permitted);
    tbs_acl_permission_set_t perms = 0;
    DB_CHECK_EQ(0, db_obj_get_permission(h, 0x51, &own, &perms));
    DB_CHECK_EQ(0x1F, perms);
    db_rcursor_h_t cursor = 0;
    db_dbid_t objects[8] = {};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_next_objs_visible(h, 5, &cursor, 8, &own, 0x2000, objects, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(0x51, objects[0]);
    // Slots 0 and 2 take the user of 371 and 372, slot 1 the group of 483, so both halves of the
    // mapped credentials are looked at across the three procedures.
    std::string users[3];
    uint32_t op = 0, perms371 = 0, perms372 = 0;
    db.each_request<371>([&](const auto &over) {
      users[0] = over.credentials ? text_of(over.credentials->usid) : "";
      op = uint32_t(over.operation);
      perms371 = over.permissions;
    });
    db.each_request<483>([&](const auto &over) {
      users[1] = over.credentials ? text_of(over.credentials->gsid) : "";
    });
    db.each_request<372>([&](const auto &over) {
      users[2] = over.credentials ? text_of(over.credentials->usid) : "";
      perms372 = over.permissions;
    });
    DB_CHECK(users[0] == "UNIX:UID-5000");
    DB_CHECK(users[1] == "UNIX:GID-6000");
    DB_CHECK(users[2] == "UNIX:UID-5000");
    DB_CHECK_EQ(129, op);
    DB_CHECK_EQ(0x4000, perms371);
    DB_CHECK_EQ(0x2000, perms372);
    // 366 without credentials: the query travels with none, nothing is asked of the mapper.
    const size_t asked = mapper.server().requests().size();
    // Status 0, cursor present with 0, and no ACL data. The same scripted reply also answers the
    // second 366 call below.
    db.script_raw(366, bytes_of("00000000 00000001 00000000 00000000"));
    vob_mtype_t mtype = 5;
    const db_effective_acl_query_t query{nullptr, &mtype, nullptr};
    db_policy_data_t eacl{};
    cursor = 0;
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, 0x51, &cursor, &eacl, -1, &query));
    DB_CHECK_EQ(asked, mapper.server().requests().size());
    bool absent = false;
    db.each_request<366>([&](const auto &over) {
      absent = over.query != nullptr && over.query->credentials == nullptr &&
               over.query->mtype != nullptr && *over.query->mtype == 5;
    });
    DB_CHECK(absent);
    // With credentials: a copy of the query points at the mapped ones.
    db_effective_acl_query_t with = query;
    with.credentials = const_cast<credutl_sid_credentials_t *>(&own);
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, 0x51, &cursor, &eacl, -1, &with));
    // The caller's query must still point at its own credentials; only the copy that travels is
    // redirected.
    DB_CHECK(with.credentials == &own);
    std::string mapped;
    // Both 366 requests are visited again, and the first carries no credentials, so the text can
    // only come from the second.
    db.each_request<366>([&](const auto &over) {
      if (over.query != nullptr && over.query->credentials != nullptr)
        mapped = text_of(over.query->credentials->usid);
    });
    DB_CHECK(mapped == "UNIX:UID-5000");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSecurityTest, SettingsTravelMappedInOrder) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // 363: every entry's ACL in its place, the caller's untouched.
    db_policy_entry_t entries[2] = {{1, acl_of(TBS_ACL_ID_KIND_USER, own.usid)},
                                    {5, acl_of(TBS_ACL_ID_KIND_GROUP, own.gsid)}};
    // The number of entries stands twice, once in the record and once as the array's length, and
    // both are 2.
    const db_policy_data_t policy{2, {2, entries}};
    // Status 0, the flag present with 1, and the last result absent, which matches the null passed
    // for it.
    db.script_raw(363, bytes_of("00000000 00000001 00000001 00000000"));
    tbs_boolean_t fits = 0;
    DB_CHECK_EQ(0, db_policy_set_info(h, 0x43, &policy, &fits, nullptr));
    DB_CHECK_EQ(1, fits);
    DB_CHECK(first_sid(entries[0].acl) == text_of(own.usid));
    std::vector<std::string> sent;
    std::vector<int> mtypes;
    db.each_request<363>([&](const auto &over) {
      // The null test sits in the loop condition, so a request without a policy adds nothing and
      // the vector comparisons fail instead of crashing.
      for (uint32_t i = 0; over.acls != nullptr && i < over.acls->entries.entries_len; ++i) {
        mtypes.push_back(over.acls->entries.entries_val[i].mtype);
        sent.push_back(first_sid(over.acls->entries.entries_val[i].acl));
      }
    });
    DB_CHECK(mtypes == std::vector<int>({1, 5}));
    // One user and one group entry with different meta-types would reveal swapped entries as well
    // as unmapped ones.
    DB_CHECK(sent == std::vector<std::string>({"UNIX:UID-5000", "UNIX:GID-6000"}));
    tbs_sid_acl_free(&entries[0].acl);
    tbs_sid_acl_free(&entries[1].acl);
    // 365: the role map's bindings.
    tbs_rolemap_acl_h_t map = rolemap_of(own.usid);
    // The checks below read the first binding directly, so the map must really hold one.
    DB_CHECK_EQ(1, tbs_rolemap_acl_num_role_bindings(map));
    const db_rolemap_data_t data{0x43, map};
    db.script_raw(365, bytes_of("00000000 00000001 00000001"));
    DB_CHECK_EQ(0, db_rolemap_set_info(h, 0x44, &data, &fits));
    // The caller's map is checked after the call, because the mapped SID belongs in the copy that
    // travels.
    DB_CHECK(text_of(map->bindings[0].ids[0].sid) == text_of(own.usid));
    std::string bound;
    uint32_t policy_dbid = 0;
    db.each_request<365>([&](const auto &over) {
      if (over.data == nullptr || over.data->acl == nullptr) return;
      policy_dbid = over.data->dbid;
      bound = text_of(over.data->acl->bindings[0].ids[0].sid);
    });
    DB_CHECK_EQ(0x43, policy_dbid);
    DB_CHECK(bound == "UNIX:UID-5000");
    tbs_rolemap_acl_free(&map);
    // 367: a copy of the file status mapped; without one none travels.
    db.script_raw(367, bytes_of("00000000 00000001 00000077"));
    tbs_fstat_db_t st{};
    st.usid = own.usid;
    st.gsid = own.gsid;
    db_dbid_t made = 0;
    DB_CHECK_EQ(0, db_obj_create_with_security(h, nullptr, 5, "f", 0, 0, &st, 0x44, &made));
    DB_CHECK_EQ(0x77, made);
    DB_CHECK(credutl_sid_eq(&st.usid, &own.usid));
    DB_CHECK_EQ(0, db_obj_create_with_security(h, nullptr, 5, "g", 0, 0, nullptr, 0x44, &made));
    std::vector<std::string> owners;
    std::vector<uint32_t> rolemaps;
    // Both requests are gathered in the order sent: the first has a mapped owner, the second no
    // file status at all, yet both carry role map 0x44.
    db.each_request<367>([&](const auto &over) {
      owners.push_back(over.fstat != nullptr ? text_of(over.fstat->usid) : "(none)");
      rolemaps.push_back(over.rolemap);
    });
    DB_CHECK(owners == std::vector<std::string>({"UNIX:UID-5000", "(none)"}));
    DB_CHECK(rolemaps == std::vector<uint32_t>({0x44, 0x44}));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSecurityTest, RefusedMappingSendsNothing) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &user) {
    // The refusal is set before the first call and lasts for the whole body, so each mapping that
    // names this user fails. Opening the database still succeeds.
    mapper.set_user_status(user, 1063);
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    DB_CHECK_EQ(1, db_vob_set_vob_owner(h, &own));
    tbs_boolean_t flag = 0;
    DB_CHECK_EQ(1, db_obj_check_permission(h, 1, 129, &own, 0x4000, &flag));
    tbs_acl_permission_set_t perms = 0;
    DB_CHECK_EQ(1, db_obj_get_permission(h, 1, &own, &perms));
    db_rcursor_h_t cursor = 0;
    int32_t count = 0;
    // No result is expected from a refused call, so null can stand for the object array, as it
    // does for results in several calls below.
    DB_CHECK_EQ(1, db_next_objs_visible(h, 5, &cursor, 8, &own, 0x2000, nullptr, &count));
    const db_effective_acl_query_t query{const_cast<credutl_sid_credentials_t *>(&own), nullptr,
                                         nullptr};
    DB_CHECK_EQ(1, db_effective_acl_get_info(h, 1, &cursor, nullptr, -1, &query));
    tbs_fstat_db_t st{};
    st.usid = own.usid;
    st.gsid = own.gsid;
    DB_CHECK_EQ(1, db_obj_create_with_security(h, nullptr, 5, "f", 0, 0, &st, 0x44, nullptr));
    // 363: the first ACL (everyone: nothing to ask) is mapped, the second names the refused
    // user: nothing sent, the first copy freed.
    credutl_sid_t none{};
    db_policy_entry_t entries[2] = {{1, acl_of(TBS_ACL_ID_KIND_EVERYONE, none)},
                                    {5, acl_of(TBS_ACL_ID_KIND_USER, own.usid)}};
    const db_policy_data_t policy{2, {2, entries}};
    DB_CHECK_EQ(1, db_policy_set_info(h, 0x43, &policy, nullptr, nullptr));
    // A failed call leaves the caller's ACLs with the caller, who still has to release both.
    tbs_sid_acl_free(&entries[0].acl);
    tbs_sid_acl_free(&entries[1].acl);
    tbs_rolemap_acl_h_t map = rolemap_of(own.usid);
    const db_rolemap_data_t data{0x43, map};
    DB_CHECK_EQ(1, db_rolemap_set_info(h, 0x44, &data, nullptr));
    tbs_rolemap_acl_free(&map);
    // 484, 485: the credentials refused; a principal that maps to nobody.
    db_dbid_t *list = nullptr;
    uint32_t n = 0;
    const tbs_sid_acl_id_t group = id_of(TBS_ACL_ID_KIND_GROUP, own.gsid);
    // The group itself is not refused; the call fails on the credentials sent with it. The next
    // call passes no credentials and fails on the principal.
    DB_CHECK_EQ(1, db_security_principal_get_policies(h, group, &own, 0x2000, 0, &list, &n));
    const tbs_sid_acl_id_t id = id_of(TBS_ACL_ID_KIND_USER, own.usid);
    DB_CHECK_EQ(1, db_security_principal_get_rolemaps(h, id, nullptr, 0x2000, 0, &list, &n));
    DB_CHECK(list == nullptr);
    // The list names the procedure of each refused call above, and none of them may have reached
    // the server.
    for (uint32_t proc : {416u, 371u, 483u, 372u, 366u, 367u, 363u, 365u, 484u, 485u})
      DB_CHECK_EQ(0, db.count(proc));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to map the local credentials to the remote credentials: "));
}

TEST_F(DbSecurityTest, ReceivedAclsBecomeLocal) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // This ACL is in hostA's identities; its encoded words are reused as the entries of the 364
    // and 366 replies below.
    tbs_sid_acl_h_t remote = acl_of(TBS_ACL_ID_KIND_USER, sid_of("UNIX:UID-5000"));
    const std::string acl = acl_words(remote);
    // 364 with six meta-types: every entry handed over, each mapped.
    std::string reply = "00000000 00000001 00000000 00000001 00000006 00000006";
    for (int mtype : {1, 2, 5, 43, 44, 9}) {
      // Ten characters hold a space, eight hex digits and the terminator: meta-type 43 becomes "
      // 0000002B".
      char word[10];
      snprintf(word, sizeof word, " %08X", mtype);
      // The parentheses make a string first; a character array and a literal cannot be added to
      // each other.
      reply += word + (" " + acl);
    }
    db.script_raw(364, bytes_of(reply));
    db_rcursor_h_t cursor = 0;
    db_policy_data_t data{};
    DB_CHECK_EQ(0, db_policy_get_info(h, 0x43, &cursor, &data, 45));
    DB_CHECK_EQ(6, data.entries.entries_len);
    for (uint32_t i = 0; i < data.entries.entries_len; ++i)
      DB_CHECK(first_sid(data.entries.entries_val[i].acl) == text_of(own.usid));
    // Index 4 is the fifth meta-type in the list above, 44, so the entries keep their order.
    DB_CHECK_EQ(44, data.entries.entries_val[4].mtype);
    db_policy_free_data(h, &data);
    // 366: the same for an effective ACL.
    db.script_raw(366, bytes_of("00000000 00000001 00000000 00000001 00000001 00000001 00000005 " + acl));
    db_policy_data_t eacl{};
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, 0x51, &cursor, &eacl, -1, nullptr));
    DB_CHECK(first_sid(eacl.entries.entries_val[0].acl) == text_of(own.usid));
    db_effective_acl_free_data(h, &eacl);
    // The second entry cannot be copied back: 1, each ACL released once, the caller's record
    // untouched.
    db.script_raw(364, bytes_of("00000000 00000001 00000000 00000001 00000002 00000002 00000001 " +
                                acl + " 00000005 " + acl_words(remote, true)));
    db_policy_data_t marker;
    memset(&marker, 0xCD, sizeof marker);
    db_policy_data_t untouched = marker;
    DB_CHECK_EQ(1, db_policy_get_info(h, 0x43, &cursor, &untouched, 45));
    DB_CHECK(memcmp(&marker, &untouched, sizeof marker) == 0);
    // 362: the role map's bindings come back local.
    tbs_rolemap_acl_h_t map = rolemap_of(sid_of("UNIX:UID-5000"));
    db_rolemap_data_t sent{0x43, map};
    dbgen::Proc<362>::Back back{};
    db_rcursor_h_t zero = 0;
    back.cursor = &zero;
    back.data = &sent;
    db.script_result<362>(back);
    db_rolemap_data_t got{};
    // Starting from 5 proves that the reply's cursor 0 is written back to the caller.
    cursor = 5;
    DB_CHECK_EQ(0, db_rolemap_get_info(h, 0x44, &cursor, &got, -1));
    DB_CHECK_EQ(0, cursor);
    DB_CHECK_EQ(0x43, got.dbid);
    DB_CHECK(got.acl != nullptr && text_of(got.acl->bindings[0].ids[0].sid) == text_of(own.usid));
    db_rolemap_free_data(h, &got);
    // The scripted result points at this map, so it is released only after the call that uses it.
    tbs_rolemap_acl_free(&map);
    tbs_sid_acl_free(&remote);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to map the remote credentials to the local credentials: "));
}

TEST_F(DbSecurityTest, PrincipalLists) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    const tbs_sid_acl_id_t group = id_of(TBS_ACL_ID_KIND_GROUP, own.gsid);
    // Count present with 2, status 0, then the array present with length 2 and its ids; the two
    // counts must agree or the reply does not decode.
    db.script_raw(484, bytes_of("00000001 00000002 00000000 00000001 00000002 00000061 00000062"));
    db_dbid_t *list = nullptr;
    uint32_t n = 0;
    DB_CHECK_EQ(0, db_security_principal_get_policies(h, group, &own, 0x2000, 1, &list, &n));
    DB_CHECK_EQ(2, n);
    DB_CHECK(list != nullptr && list[0] == 0x61 && list[1] == 0x62);
    // The list was handed over to the caller, who gives it back together with its count.
    db_security_principal_free_list(h, list, n);
    std::string principal, user;
    db.each_request<484>([&](const auto &over) {
      principal = text_of(over.principal.sid);
      user = over.credentials != nullptr ? text_of(over.credentials->usid) : "";
    });
    DB_CHECK(principal == "UNIX:GID-6000");
    DB_CHECK(user == "UNIX:UID-5000");
    // None: count 0, nothing handed over.
    db.script_raw(485, bytes_of("00000001 00000000 00000000 00000000"));
    list = nullptr;
    // The stale 9 shows that the count is really written, and the pointer is reset above because
    // the earlier list has been released.
    n = 9;
    DB_CHECK_EQ(0, db_security_principal_get_rolemaps(h, group, nullptr, 0x2000, 0, &list, &n));
    DB_CHECK_EQ(0, n);
    DB_CHECK(list == nullptr);
    // A principal hostA knows nothing of maps to nobody: nothing sent.
    const tbs_sid_acl_id_t stranger = id_of(TBS_ACL_ID_KIND_USER, sid_of("NT:S-1-5-21-1-2-3-4242"));
    // The credentials map without trouble, as the first call showed, so the principal alone causes
    // this failure.
    DB_CHECK_EQ(1, db_security_principal_get_policies(h, stranger, &own, 0x2000, 0, &list, &n));
    // The one request counted is the successful call at the start; 485 is counted apart.
    DB_CHECK_EQ(1, db.count(484));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to map the local credentials to the remote credentials: "));
}

}  // namespace
