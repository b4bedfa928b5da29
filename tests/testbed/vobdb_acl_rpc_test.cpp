// The VOB database stand-in's security procedures through the database client: what the
// caller's own credentials are granted on hostA (in hostA's identities), the effective ACL it
// is shown, the walks of role maps and governed objects, the default role maps handed out in
// batches, and a role map change refused for its size.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "db_mapper.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/model_acl.h"

namespace {
namespace vobdb_acl_rpc_test {

using dbtest::DbMapperHosts;

class VobdbAclRpc : public DbMapperHosts {};

vobdb::AclId kind_id(tbs_acl_id_kind_t k) {
  vobdb::AclId id;
  id.kind = k;
  return id;
}

db_dbid_t seed(vobdb::Vob &vob, vob_mtype_t mtype, const char *owner = nullptr,
               const char *name = "") {
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  if (owner != nullptr) o.fstat.usid = DbMapperHosts::sid_of(owner);
  db_dbid_t id = 0;
  vob.create(o, &id, true);
  return id;
}

// A role map binding identities (in this host's form) to "dev".
tbs_rolemap_acl_h_t dev_map(const std::vector<std::pair<tbs_acl_id_kind_t, credutl_sid_t>> &ids) {
  tbs_rolemap_acl_h_t map = nullptr;
  tbs_rolemap_acl_create(&map);
  tbs_sid_acl_id_t role{};
  role.kind = TBS_ACL_ID_KIND_ROLE;
  role.name = const_cast<char *>("dev");
  for (const auto &[k, sid] : ids) {
    tbs_sid_acl_id_t id{};
    id.kind = k;
    id.sid = sid;
    tbs_rolemap_acl_add_role_binding(map, &role, &id);
  }
  return map;
}

TEST_F(VobdbAclRpc, TheCallersGrantsFollowTheRoleMapItsObjectsAreGovernedBy) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_dbid_t policy = 0, rolemap = 0, element = 0, other = 0;
    {
      auto g = db.lock();
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      policy = seed(vob, 43);
      rolemap = seed(vob, 44);
      element = seed(vob, 5, "UNIX:UID-5000", "mine.c");  // the caller, in hostA's form
      other = seed(vob, 5, "UNIX:UID-7000", "theirs.c");
      bool fits = false;
      vobdb::acl::set_policy(
          vob, policy,
          {{5, true,
            {{kind_id(TBS_ACL_ID_KIND_OWNER_USER), 0x80000000u}, {[] {
                vobdb::AclId r;
                r.kind = TBS_ACL_ID_KIND_ROLE;
                r.name = "DEV";
                return r;
              }(), 0x4}}},
           {44, true, {{kind_id(TBS_ACL_ID_KIND_EVERYONE), 0x2000}}}},
          &fits, nullptr, true);
      vob.start_trans(2, 1);
      vob.set_wk(vobdb::acl::kWkDefaultRolemap, rolemap);
      vob.end_trans();
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    auto start = [&] {
      return db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
    };
    // The role map's contents travel in hostA's identities.
    DB_CHECK_EQ(0, start());
    tbs_boolean_t fits = 0;
    db_rolemap_data_t data{policy, dev_map({{TBS_ACL_ID_KIND_USER, own.usid}})};
    DB_CHECK_EQ(0, db_rolemap_set_info(h, rolemap, &data, &fits));
    DB_CHECK_EQ(1, fits);
    DB_CHECK_EQ(0, db_end_trans(h));
    tbs_rolemap_acl_free(&data.acl);

    // Owner-User's generic Read on an element is its Read mask; the role adds its bit.
    tbs_acl_permission_set_t perms = 0;
    DB_CHECK_EQ(0, db_obj_get_permission(h, element, &own, &perms));
    DB_CHECK_EQ(0x24084, perms);
    DB_CHECK_EQ(0, db_obj_get_permission(h, other, &own, &perms));
    DB_CHECK_EQ(0x4, perms);
    tbs_boolean_t permitted = 0;
    DB_CHECK_EQ(0, db_obj_check_permission(h, element, 10, &own, 0x80000000u, &permitted));
    DB_CHECK_EQ(1, permitted);
    DB_CHECK_EQ(0, db_obj_check_permission(h, other, 10, &own, 0x4000, &permitted));
    DB_CHECK_EQ(0, permitted);
    // Role maps are visible by read-name.
    db_rcursor_h_t cursor = 0;
    db_dbid_t ids[16];
    int32_t count = 0;
    DB_CHECK_EQ(0, db_next_objs_visible(h, 44, &cursor, 16, &own, 0x2000, ids, &count));
    DB_CHECK_EQ(1, count);
    DB_CHECK_EQ(rolemap, ids[0]);
    DB_CHECK_EQ(0u, cursor);
    // The credential forms of the reads answer under the same grants, with no bits stated:
    // read-info (0x4000) on the caller's element only, the role's bit on both; 17 where the
    // asked set is not granted.
    tbs_fstat_db_t fstat{};
    DB_CHECK_EQ(0, db_obj_get_fstat_db_cred(h, element, 0, &own, 0x4000, &fstat));
    DB_CHECK_EQ(17, db_obj_get_fstat_db_cred(h, other, 0, &own, 0x4000, &fstat));
    char name[32] = "";
    DB_CHECK_EQ(0, db_obj_get_name_cred(h, other, 0, sizeof name, &own, 0x4, name));
    DB_CHECK(std::strcmp(name, "theirs.c") == 0);
    DB_CHECK_EQ(17, db_obj_get_name_cred(h, other, 0, sizeof name, &own, 0x4000, name));
    DB_CHECK_EQ(17, db_obj_get_name_cred_quick(h, other, 0, sizeof name, &own, 0x4000, name));
    DB_CHECK_EQ(0, db_obj_get_name_cred_quick(h, element, 0, sizeof name, &own, 0x4000, name));
    db_dbid_t found = 0;
    DB_CHECK_EQ(0, db_obj_resolve_name_cred(h, 5, "mine.c", &own, 0x4000, &found));
    DB_CHECK_EQ(element, found);
    DB_CHECK_EQ(17, db_obj_resolve_name_cred(h, 5, "theirs.c", &own, 0x4000, &found));
    // Bits a test states for an object answer ahead of the rule.
    {
      auto g = db.lock();
      db.model().vob("/vobs/a")->permissions[other][""] = 0x4000;
    }
    DB_CHECK_EQ(0, db_obj_get_fstat_db_cred(h, other, 0, &own, 0x4000, &fstat));
    DB_CHECK_EQ(0, db_obj_get_permission(h, other, &own, &perms));
    DB_CHECK_EQ(0x4000, perms);
    {
      auto g = db.lock();
      db.model().vob("/vobs/a")->permissions.erase(other);
    }

    // The effective ACL: four slots; narrowed to the caller on elements, one entry (the
    // owner entry does not apply to the role map itself).
    db_policy_data_t eacl{};
    cursor = 0;
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, rolemap, &cursor, &eacl, -1, nullptr));
    DB_CHECK_EQ(4u, eacl.entries.entries_len);
    DB_CHECK_EQ(5, eacl.entries.entries_val[1].mtype);
    DB_CHECK_EQ(2, tbs_sid_acl_num_entries(eacl.entries.entries_val[1].acl));
    db_effective_acl_free_data(h, &eacl);
    const vob_mtype_t kind = 5;
    const db_effective_acl_query_t query{const_cast<credutl_sid_credentials_t *>(&own),
                                         const_cast<vob_mtype_t *>(&kind), nullptr};
    cursor = 0;
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, rolemap, &cursor, &eacl, -1, &query));
    DB_CHECK_EQ(1u, eacl.entries.entries_len);
    tbs_sid_acl_h_t acl = eacl.entries.entries_val[0].acl;
    DB_CHECK_EQ(1, tbs_sid_acl_num_entries(acl));
    // Mapped back: the caller's own SID.
    DB_CHECK(credutl_sid_eq(&acl->cooked->entries[0].id.sid, &own.usid));
    db_effective_acl_free_data(h, &eacl);

    // Narrowed by a permission set: the entries granting a bit of it.
    const tbs_acl_permission_set_t bit = 0x4;
    const db_effective_acl_query_t by_bit{nullptr, const_cast<vob_mtype_t *>(&kind),
                                          const_cast<tbs_acl_permission_set_t *>(&bit)};
    cursor = 0;
    DB_CHECK_EQ(0, db_effective_acl_get_info(h, rolemap, &cursor, &eacl, -1, &by_bit));
    DB_CHECK_EQ(1u, eacl.entries.entries_len);
    DB_CHECK_EQ(1, tbs_sid_acl_num_entries(eacl.entries.entries_val[0].acl));
    db_effective_acl_free_data(h, &eacl);

    // The policy's role maps, and the objects the role map's effective ACL governs.
    uint32_t maps = 0;
    cursor = 0;
    DB_CHECK_EQ(0, db_policy_get_rolemaps(h, policy, &cursor, 32, ids, &maps));
    DB_CHECK_EQ(1u, maps);
    DB_CHECK_EQ(rolemap, ids[0]);
    db_dbid_t eacl_object = 0;
    DB_CHECK_EQ(0, db_rolemap_get_eacl(h, rolemap, &eacl_object));
    cursor = 0;
    DB_CHECK_EQ(0, db_rolemap_next_objs(h, eacl_object, 5, &cursor, 16, ids, &count));
    DB_CHECK_EQ(2, count);
    DB_CHECK_EQ(element, ids[0]);

    // Default role maps: 150 elements lack their own, handed out 100 at a time.
    {
      auto g = db.lock();
      for (int i = 0; i < 148; ++i) seed(*db.model().vob("/vobs/a"), 5);
    }
    DB_CHECK_EQ(0, start());
    cursor = 0;
    DB_CHECK_EQ(0, db_obj_set_default_rolemap(h, 5, &cursor, &count));
    DB_CHECK_EQ(100, count);
    DB_CHECK(cursor != 0);
    DB_CHECK_EQ(0, db_obj_set_default_rolemap(h, 5, &cursor, &count));
    DB_CHECK_EQ(50, count);
    DB_CHECK_EQ(0u, cursor);
    DB_CHECK_EQ(0, db_obj_set_default_rolemap(h, 5, &cursor, &count));
    DB_CHECK_EQ(0, count);
    {
      auto g = db.lock();
      DB_CHECK_EQ(150u, db.model().vob("/vobs/a")->acl.associations.size());
    }

    // Too large: nothing stored, the old bindings read back.
    {
      auto g = db.lock();
      db.model().vob("/vobs/a")->acl.entry_limit = 2;
    }
    data = db_rolemap_data_t{
        policy, dev_map({{TBS_ACL_ID_KIND_USER, own.usid}, {TBS_ACL_ID_KIND_GROUP, own.gsid}})};
    DB_CHECK_EQ(0, db_rolemap_set_info(h, rolemap, &data, &fits));
    DB_CHECK_EQ(0, fits);
    tbs_rolemap_acl_free(&data.acl);
    // A policy whose element slot would make the role map too large: refused, named.
    tbs_sid_acl_h_t slot = nullptr;
    tbs_sid_acl_create(&slot);
    tbs_sid_acl_id_t id{};
    id.name = const_cast<char *>("dev");
    for (tbs_acl_id_kind_t k :
         {TBS_ACL_ID_KIND_OWNER_USER, TBS_ACL_ID_KIND_EVERYONE, TBS_ACL_ID_KIND_ROLE}) {
      id.kind = k;
      tbs_sid_acl_set_entry(slot, &id, 0x4000);
    }
    db_policy_entry_t entry{5, slot};
    const db_policy_data_t acls{1, {1, &entry}};
    db_dbid_t too_large = 0;
    DB_CHECK_EQ(0, db_policy_set_info(h, policy, &acls, &fits, &too_large));
    DB_CHECK_EQ(0, fits);
    DB_CHECK_EQ(rolemap, too_large);
    tbs_sid_acl_free(&slot);
    DB_CHECK_EQ(0, db_end_trans(h));
    db_policy_data_t stored{};
    cursor = 0;
    DB_CHECK_EQ(0, db_policy_get_info(h, policy, &cursor, &stored, 45));
    DB_CHECK_EQ(2u, stored.entries.entries_len);
    DB_CHECK_EQ(2, tbs_sid_acl_num_entries(stored.entries.entries_val[0].acl));
    db_policy_free_data(h, &stored);
    db_rolemap_data_t back{};
    cursor = 0;
    DB_CHECK_EQ(0, db_rolemap_get_info(h, rolemap, &cursor, &back, -1));
    DB_CHECK_EQ(policy, back.dbid);
    DB_CHECK_EQ(1, tbs_rolemap_acl_num_role_bindings(back.acl));
    DB_CHECK_EQ(1, back.acl->bindings[0].count);
    db_rolemap_free_data(h, &back);
    // A write outside a transaction changes nothing.
    DB_CHECK_EQ(1, db_obj_assoc_rolemap(h, element, rolemap));
    // A script still answers ahead of the rule.
    db.script_status(483, 17);
    DB_CHECK(db_obj_get_permission(h, element, &own, &perms) != 0);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vobdb_acl_rpc_test
}  // namespace
