// Test support of the object layer: hostA's database stand-in, registry and broker as the
// session core's tests set them up (vob_fixture.h), objects seeded in the model, and the
// counts of the procedures a read request sends on its road.
#ifndef QL_TESTS_VOB_OBJECT_OBJ_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_OBJ_FIXTURE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db_server/db_proto.h"
#include "identity.h"
#include "ks/credutl.h"
#include "nt/ntregy.h"
#include "share_fixture.h"
#include "vob/session/map_stg.h"
#include "vob/session/oplog_xdr.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/object/event.h"
#include "vob/session/oplog_xdr.h"
#include "vob_fixture.h"

namespace objtest {

using vobtest::Servers;

// An operation-log entry as another replica sends it, owning its payload bytes.
struct Entry {
  std::vector<char> bytes;
  vob_oplog_ent_t ent{};
};

inline Entry entry_of(vob_oplog_op_t header, const vob_oplog_data_t &payload,
                      const tbs_oid_t &replica, uint32_t id) {
  Entry e;
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  if (oplog_encode_data(&payload, &bytes, &length, &stream) == 0)
    e.bytes.assign(bytes, bytes + length);
  (void)oplog_encode_free(&stream);
  e.ent.op = header;
  e.ent.replica_oid = replica;
  e.ent.oplog_id = id;
  e.ent.time = 1000;
  e.ent.payload_length = e.bytes.size();
  e.ent.payload = e.bytes.data();
  return e;
}

// The current user's event record with `comment` (not the record's to free).
struct Record {
  vob_event_info_t info{};
  explicit Record(const char *comment = nullptr) {
    (void)event_info_get_curr(nullptr, STG_AREA_HEAP, &info);
    info.comment = const_cast<char *>(comment);
  }
  ~Record() {
    info.comment = nullptr;
    (void)event_info_free(nullptr, &info);
  }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

// The current user's event record, handed out by value.  Its strings live in an area of their
// own, deleted when the body of the running child returns: callers keep copies of the record,
// and those that free it as a record of theirs free nothing (only heap records' strings are
// freed one by one).
inline vob_event_info_t child_record() {
  vob_event_info_t info{};
  stg_area_t area = stg_create_area(256);
  if (area == nullptr) return info;
  qltest::at_child_end([area]() mutable { stg_delete_area(&area); });
  (void)event_info_get_curr(nullptr, area, &info);
  return info;
}

class ObjTest : public vobtest::VobTest {
 protected:
  // Replaces hostA's VOB by one of feature level `level` (its object flags `vob_flags`).
  static void level_vob(Servers &s, vob_feature_level_t level, uint32_t vob_flags = 0) {
    auto g = s.db.lock();
    s.vob = &s.db.model().add_vob(vobtest::kDbPath, level);
    s.vob->modify(s.vob->vob_object(), [&](vobdb::Object &o) { o.flags |= vob_flags; }, true);
    s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
  }

  // hostA's handle of the VOB on this host, owned by the caller (`own`) or by somebody else
  // (UID-7777), the caller on the VOB host.
  static vobh_t open_owned(const Servers &s, bool own = true) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    h->local_known = 1;
    h->local_answer = 1;
    credutl_sid_credentials_t owner{};
    if (own) {
      credutl_get_sid_credentials(&owner);
    } else {
      credutl_str_to_sid("UNIX:UID-7777", &owner.usid);
      credutl_str_to_sid("UNIX:GID-7777", &owner.gsid);
    }
    h->owner_sids = owner;
    return h;
  }

  // An object of the data model's meta-type `mtype`, written outside any transaction.
  static db_dbid_t seed(Servers &s, vob_mtype_t mtype, const std::string &name = "",
                        uint32_t flags = 0, db_dbid_t type = 0) {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.flags = flags;
    o.type = type;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }

  // Names `dbid` well-known object `number`, as a write of the database would.
  static void set_wk(Servers &s, uint32_t number, db_dbid_t dbid) {
    auto g = s.db.lock();
    s.vob->start_trans(2, 1);
    s.vob->set_wk(number, dbid);
    s.vob->end_trans();
  }

  // Finds of `program` that hostA's broker answered.
  size_t finds_of(uint32_t program) {
    size_t n = 0;
    for (const auto &r : broker(0).requests_of(71)) {
      if (r.args.size() >= 12 && (uint32_t(r.args[8]) << 24 | uint32_t(r.args[9]) << 16 |
                                  uint32_t(r.args[10]) << 8 | r.args[11]) == program)
        ++n;
    }
    return n;
  }

  // hostA's vob server of the first VOB (its storage directory in the host root), the
  // owner the test's mapper knows.
  std::unique_ptr<testbed::VobServer> vob_server() {
    const std::string dir = host().path() + "/vobsvr_a";
    std::filesystem::create_directories(dir);
    return sharetest::vob_server_on(broker(0), dir);
  }

  // hostC's mapping server as the id helper that the 95/98 family takes its accounts from,
  // knowing `login` as UID-1000 of the group "staff" (GID-100).  In a child; nullptr when it
  // cannot be set up.
  std::unique_ptr<testbed::Credmap> id_helper_on_c(const std::string &login) {
    if (ntregy_set_param(NTREGY_PARAM_ID_HELPER, "hostC", nullptr) != 0) return nullptr;
    auto m = std::make_unique<testbed::Credmap>();
    credutl_sid_t uid{}, gid{};
    credutl_str_to_sid("UNIX:UID-1000", &uid);
    credutl_str_to_sid("UNIX:GID-100", &gid);
    m->add_group({"staff", 100, gid});
    m->add_user({login, 1000, uid, "staff", 100, gid, "", "", {}});
    if (!m->start("127.0.1.3")) return nullptr;
    m->register_with(broker(2));
    return m;
  }

  // The kinds of the VOB's operation-log entries, in order (-1 for one that does not decode).
  static std::vector<vob_oplog_op_t> logged_kinds(Servers &s) {
    auto g = s.db.lock();
    std::vector<vob_oplog_op_t> kinds;
    for (const auto &[order, e] : s.vob->oplog) {
      vob_oplog_data_t d{};
      vob_oplog_data_t *held = nullptr;
      if (oplog_decode_data(e.payload.data(), e.payload.size(), &d, &held) != 0) d.op = -1;
      kinds.push_back(d.op);
      (void)oplog_decode_free(&held);
    }
    return kinds;
  }

  // Every database request received so far.
  static size_t all_requests(Servers &s) { return s.db.server().requests().size(); }

  // The pathnames of the VOB's source and cleartext pools as the session core lists them, in
  // its order and form.
  static std::vector<std::string> pool_pnames(vobh_t h) {
    stg_area_t area = stg_create_area(1024);
    const vob_poolkind_t kinds[] = {1, 3};
    int32_t count = 0;
    char **pnames = nullptr;
    std::vector<std::string> out;
    if (map_get_all_pools_pnames(h, area, 2, kinds, &count, &pnames) == 0)
      for (int32_t i = 0; i < count; ++i) out.push_back(pnames[i]);
    stg_delete_area(&area);
    return out;
  }

  // Two accounts of hostA beside the caller: pat, who makes objects in a child or is named by
  // received entries, and vobadm, who owns the VOB unless the caller does (the vob server's
  // owner "UNIX:UID-5001").  Written into the host root on first use, which a fixture makes in
  // its SetUp: the host layer may keep its view of the account files for up to a second.
  static constexpr const char kPat[] = "pat";
  static constexpr const char kVobAdm[] = "vobadm";
  qltest::Identities &people() {
    if (ids_ == nullptr) {
      ids_ = std::make_unique<qltest::Identities>(host());
      ids_->add_user(kPat, 5002, "ops", 6002, {});
      ids_->add_user(kVobAdm, 5001, "adm", 6001, {});
    }
    return *ids_;
  }
  // hostA's mapper knowing both accounts as well as the caller, so that their identities reach
  // the database in their own form (`owned_by`) instead of as nobody.
  std::unique_ptr<testbed::Credmap> mapper_knowing_people() {
    std::vector<Account> accounts;
    for (const auto &[user, group, uid, gid] :
         {std::tuple{kPat, "ops", 5002, 6002}, std::tuple{kVobAdm, "adm", 5001, 6001}}) {
      // The names as this host spells them, as the mapper is asked for them.
      credutl_sid_credentials_t sids = local(user, group);
      credutl_string_credentials_t names{};
      if (credutl_sid_credentials_to_string_credentials(&sids, &names) != 0) return nullptr;
      accounts.push_back({names.user, uid, names.group, gid});
      credutl_free_string_credentials(&names);
    }
    return mapper_on_a(accounts);
  }
  // The local SIDs of an account of the host root and of a group.
  credutl_sid_credentials_t local(const std::string &user, const std::string &group) {
    credutl_sid_credentials_t c{};
    credutl_str_to_sid(qltest::Identities::credential_text(people().user_sid(user)).c_str(),
                       &c.usid);
    credutl_str_to_sid(qltest::Identities::credential_text(people().group_sid(group)).c_str(),
                       &c.gsid);
    return c;
  }
  // Whether the stored file status names the database form of `uid` and `gid`
  // ("UNIX:UID-<uid>", "UNIX:GID-<gid>").
  static bool owned_by(const vobdb::Object &o, uint32_t uid, uint32_t gid) {
    credutl_sid_t u{}, g{};
    credutl_str_to_sid(("UNIX:UID-" + std::to_string(uid)).c_str(), &u);
    credutl_str_to_sid(("UNIX:GID-" + std::to_string(gid)).c_str(), &g);
    return credutl_sid_eq(&o.fstat.usid, &u) != 0 && credutl_sid_eq(&o.fstat.gsid, &g) != 0;
  }

 private:
  std::unique_ptr<qltest::Identities> ids_;
};

// A VOB whose storage is a share of this host (share_fixture.h); directories made on this host
// name the product's group in their descriptors.
class ShareTest : public ObjTest {
 protected:
  void SetUp() override {
    ObjTest::SetUp();
    sharetest::share_vobs(host());
    qltest::Identities ids(host());
    ids.add_group(qltest::Identities::kPrivilegedGroup, 7000);
  }
};

}  // namespace objtest

#endif
