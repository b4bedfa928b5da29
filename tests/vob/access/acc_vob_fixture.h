// Test support of the checks of the VOB, types, mastership and the process model: hostA's
// VOB as the object tests set it up (obj_fixture.h), the VOB owner put on the handle, locks,
// replicas and the markers that cut a child's messages into the cases that printed them.
#ifndef QL_TESTS_VOB_ACCESS_ACC_VOB_FIXTURE_H
#define QL_TESTS_VOB_ACCESS_ACC_VOB_FIXTURE_H

#include <cstdio>
#include <string>

#include "case_marks.h"
#include "identity.h"
#include "ks/credutl.h"
#include "obj_fixture.h"
#include "testbed/vobdb/model_lock.h"
#include "vob/session/map.h"

namespace accvobtest {

using vobtest::Servers;

class AccVobTest : public objtest::ObjTest {
 protected:
  // The handle of hostA's VOB, local to this host, whose owner is the caller (`own_vob`) or
  // an identity nobody holds.
  static vobh_t open(Servers &s, bool own_vob = true) {
    vobh_t h = register_a(s);
    if (h == nullptr) return nullptr;
    h->local_known = 1;
    h->local_answer = 1;
    set_owner(h, own_vob);
    return h;
  }
  static void set_owner(vobh_t h, bool own_vob) {
    credutl_sid_credentials_t owner{};
    if (own_vob) {
      credutl_get_sid_credentials(&owner);
    } else {
      credutl_str_to_sid("UNIX:UID-7777", &owner.usid);
      credutl_str_to_sid("UNIX:GID-7777", &owner.gsid);
    }
    h->owner_sids = owner;
  }

  // An object of `mtype` owned by the caller (`mine`: the server's form of the caller that
  // hostA's mapper knows) or by an identity nobody holds.
  static db_dbid_t owned_object(Servers &s, vob_mtype_t mtype, const std::string &name,
                                bool mine, db_dbid_t type = 0) {
    vobdb::Object o;
    o.mtype = mtype;
    o.name = name;
    o.type = type;
    credutl_str_to_sid(mine ? "UNIX:UID-5000" : "UNIX:UID-7777", &o.fstat.usid);
    credutl_str_to_sid(mine ? "UNIX:GID-6000" : "UNIX:GID-7777", &o.fstat.gsid);
    auto g = s.db.lock();
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return id;
  }

  static db_dbid_t vob_object(Servers &s) {
    auto g = s.db.lock();
    return s.vob->vob_object();
  }
  static void lock(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    s.vob->locks[obj] = vobdb::ObjLock{};
  }
  static void set_master(Servers &s, db_dbid_t obj, db_dbid_t replica) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.master = replica; }, true);
  }
  // A replica object (flags word `flags`); `local` makes it the database's own, so that the
  // VOB is replicated.
  static db_dbid_t replica(Servers &s, const std::string &name, uint32_t flags, bool local) {
    const db_dbid_t id = seed(s, 24, name, flags);
    {
      auto g = s.db.lock();
      s.vob->replicas().push_back(id);
      if (local) s.vob->local_replica = id;
    }
    if (local) set_wk(s, 21, id);
    return id;
  }
  // The objects of every lock test (197) received so far, one list per request.
  static std::vector<std::vector<db_dbid_t>> lock_lists(Servers &s) {
    std::vector<std::vector<db_dbid_t>> out;
    s.db.each_request<197>([&](const auto &over) {
      out.emplace_back(over.objects.objects_val, over.objects.objects_val + over.objects.objects_len);
    });
    return out;
  }

  // The markers that cut a child's messages into the cases that printed them.
  static void mark(const std::string &name) { objtest::mark_case(name); }
  static std::string printed(const std::string &err, const std::string &name) {
    return objtest::printed_case(err, name);
  }
};

}  // namespace accvobtest

#endif
