// Test support of the role and domain writes: hostA's VOB as a process VOB at a chosen level,
// replicated or not, its local replica preserving identities or not, the caller or a stranger
// as VOB owner; another replica whose entries are replayed; what the model holds afterwards.
#ifndef QL_TESTS_VOB_ACCESS_NAMED_W_FIXTURE_H
#define QL_TESTS_VOB_ACCESS_NAMED_W_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "identity.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "vob/session/map.h"
#include "vob/session/map_modes.h"

namespace namedwtest {

using vobtest::Servers;

inline constexpr uint32_t kPreserveIdentities = 0x100;

// The database's form of an identity that hostA's mapper knows ("UNIX:UID-5000" ...).
inline credutl_sid_t remote(const char *text) {
  credutl_sid_t sid{};
  credutl_str_to_sid(text, &sid);
  return sid;
}

inline bool same_sid(const credutl_sid_t &a, const credutl_sid_t &b) {
  return credutl_sid_eq(&a, &b) != 0;
}

inline void tracing(const char *facility, bool on) {
  imsg_set_trace_subsys(on ? facility : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}


struct Vob {
  vob_feature_level_t level = 8;
  bool replicated = true;
  bool preserving = false;  // the local replica preserves identities (mode 1)
  bool own_vob = true;      // the caller owns the VOB, else the stranger
  bool mount = true;        // registered with its tag, so that selectors can be made
};

class NamedWriteTest : public hlinkwtest::HlinkWriteTest {
 protected:
  // The accounts exist before any process of the test looks an identity up.
  void SetUp() override {
    hlinkwtest::HlinkWriteTest::SetUp();
    (void)people();
  }

  // hostA's VOB as a process VOB per `how`; its handle (nullptr on failure).  `other`, when
  // asked for, is a second replica of the family whose entries the handle replays.
  vobh_t open(Servers &s, const Vob &how, db_dbid_t *other = nullptr,
              tbs_oid_t *other_oid = nullptr) {
    // The database answers the caller in the form hostA's mapper gives it.
    mapper_ = mapper_knowing_people();
    if (mapper_ == nullptr) return nullptr;
    server_ = owned_server(how.own_vob);
    if (server_ == nullptr) return nullptr;
    home(s, how.level, how.replicated, hlinkwtest::kProcessVob);
    {
      auto g = s.db.lock();
      const db_dbid_t local = *s.vob->wk(21);
      if (how.preserving)
        s.vob->modify(local, [](vobdb::Object &o) { o.flags |= kPreserveIdentities; }, true);
      if (other != nullptr) {
        vobdb::Fixture fx(*s.vob);
        *other = fx.replica("B");
        if (other_oid != nullptr) *other_oid = s.vob->find(*other)->oid;
      }
    }
    master_all(s.db, s.vob);
    vobh_t h = register_a(s, 1, how.mount ? vobtest::kMount : nullptr);
    if (h == nullptr) return nullptr;
    h->local_known = 1;
    h->local_answer = 1;
    credutl_sid_credentials_t owner{};
    if (how.own_vob) {
      (void)credutl_get_sid_credentials(&owner);
    } else {
      owner = local(kVobAdm, "adm");
    }
    h->owner_sids = owner;
    return h;
  }

  std::unique_ptr<testbed::Credmap> mapper_;
  std::unique_ptr<testbed::VobServer> server_;

  static const vobdb::Object *find(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    return s.vob->find(obj);
  }
  static std::vector<vobdb::Object> of_kind(Servers &s, vob_mtype_t mtype) {
    auto g = s.db.lock();
    std::vector<vobdb::Object> out;
    for (const auto &[id, o] : s.vob->objects())
      if (o.mtype == mtype) out.push_back(o);
    return out;
  }
  // The events recorded on `obj` (kind, operation and comment), in order.
  static std::vector<vobdb::Event> events_on(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    std::vector<vobdb::Event> out;
    for (const auto &[id, e] : s.vob->events)
      if (e.object == obj) out.push_back(e);
    return out;
  }
  static db_dbid_t vob_object(Servers &s) {
    auto g = s.db.lock();
    return s.vob->vob_object();
  }
  static db_dbid_t wk_of(Servers &s, uint32_t number) {
    auto g = s.db.lock();
    const db_dbid_t *d = s.vob->wk(number);
    return d != nullptr ? *d : 0;
  }
  static std::vector<int32_t> ops(Servers &s) { return oplog_ops(s.db, s.vob); }
  // A received entry of `op` from `replica` (id 0: no epoch row is read or moved).
  static objtest::Entry received(vob_oplog_op_t op, const vob_oplog_data_t &d,
                                 const tbs_oid_t &replica) {
    return objtest::entry_of(op, d, replica, 0);
  }
};

}  // namespace namedwtest

#endif
