// The stand-in's answers to the cached facts of objects and VOBs: oids that name no object,
// the stored file status, pool records, the ACL-enforcement setting, user objects of logins
// and the credential forms of names,
// resolution and file status.  The credential forms answer as their plain forms when the
// request's credentials hold the permission asked for on the object (held_permissions: the
// bits a test stated, else the access-control rule), else 17.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ks/credutl.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kMtypeUser;

bool permitted(const vobdb::Vob &vob, const vobdb::Object &o,
               const credutl_sid_credentials_t *creds, tbs_acl_permission_set_t wanted) {
  const tbs_acl_permission_set_t want = vobdb::acl::expand(vobdb::acl::kind_of(o.mtype), wanted);
  return (want & ~held_permissions(vob, o.dbid, creds)) == 0;
}

template <class Back>
void name_result(const vobdb::Object *o, int32_t size, Back &back, Arena &arena) {
  if (o == nullptr) {
    back.status = 8;
    return;
  }
  back.number = int32_t(o->name.size());
  if (size < 0 || o->name.size() + 1 > size_t(size)) {
    back.status = 14;
    return;
  }
  back.status = 0;
  back.name = arena.text(o->name);
}

}  // namespace

void Vobdb::add_facts() {
  // 18 and 329: an oid that names no object is not found (2).
  handle<18>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o =
        vob != nullptr && over.oid != nullptr ? vob->find_oid(*over.oid) : nullptr;
    back.status = o == nullptr ? 2 : 0;
    if (o != nullptr) back.dbid = arena.make(o->dbid);
  });
  handle<329>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o =
        vob != nullptr && over.oid != nullptr ? vob->find_oid(*over.oid) : nullptr;
    back.status = o == nullptr ? 2 : 0;
    if (o == nullptr) return;
    back.dbid = arena.make(o->dbid);
    back.info = arena.make(o->flags);
    back.mtype = arena.make(o->mtype);
    back.type = arena.make(o->type);
  });
  // 8: well-known object 1 is the VOB object unless a write named another.
  handle<8>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const db_dbid_t *dbid = vob != nullptr ? vob->wk(over.wk_number) : nullptr;
    const db_dbid_t vob_object = vob != nullptr ? vob->vob_object() : 0;
    if (dbid == nullptr && over.wk_number == 1 && vob_object != 0) dbid = &vob_object;
    back.status = dbid != nullptr ? 0 : 2;
    if (dbid != nullptr) back.dbid = arena.make(*dbid);
  });
  // 332: the stored file status.
  handle<332>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.object) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o != nullptr) back.fstat = arena.make(o->fstat);
  });
  // 171: a pool's record: its kind and the parameters 170 stored (zero before any).
  handle<171>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.pool) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    vob_pool_info_t info;
    memset(&info, 0, sizeof info);
    info.kind = o->pool_kind;
    info.max_size = o->pool_max;
    info.reclaim_size = o->pool_reclaim;
    info.age = o->pool_age;
    if (o->pool_alert) info.alert_cmd = arena.text(*o->pool_alert);
    back.info = arena.make(info);
  });
  // 384: the setting as the model holds it.
  handle<384>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 0;
    if (vob != nullptr) back.level = arena.make(vob->acl_enforcement);
  });
  // 271: the user holding an identity in a domain (byte for byte), 2 for none: the entries of
  // the user records (vobdb_user.cpp) first, then a user object without a record whose name
  // is the identity and whose `domain` is the domain.
  handle<271>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = 2;
    if (vob == nullptr || over.identity == nullptr) return;
    for (const auto &[id, u] : vob->users.users) {
      for (const auto &e : u.entries) {
        if (e.domain == over.domain && e.identity == over.identity) {
          back.status = 0;
          back.user = arena.make(id);
          return;
        }
      }
    }
    for (const auto &[id, o] : vob->objects()) {
      if (o.mtype == kMtypeUser && vob->users.users.count(id) == 0 && o.domain == over.domain &&
          o.name == over.identity) {
        back.status = 0;
        back.user = arena.make(o.dbid);
        return;
      }
    }
  });
  // 477, 478: names under the caller's permission.
  auto names = [this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const vobdb::Object *o = vob->find(over.dbid);
    if (o != nullptr && !permitted(*vob, *o, over.credentials, over.permissions)) {
      back.status = 17;
      return;
    }
    name_result(o, over.size, back, arena);
  };
  handle<477>(names);
  handle<478>(names);
  // 479: resolution under the caller's permission.
  handle<479>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr && over.name != nullptr
                                 ? vob->find_name(over.mtype, over.name)
                                 : nullptr;
    if (o == nullptr) {
      back.status = 2;
      return;
    }
    if (!permitted(*vob, *o, over.credentials, over.permissions)) {
      back.status = 17;
      return;
    }
    back.status = 0;
    back.dbid = arena.make(o->dbid);
  });
  // 480: the stored file status under the caller's permission.
  handle<480>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.object) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    if (!permitted(*vob, *o, over.credentials, over.permissions)) {
      back.status = 17;
      return;
    }
    back.fstat = arena.make(o->fstat);
  });
}

}  // namespace testbed
