// The stand-in's security procedures, answered from the access-control rows of model_acl.h:
// policies (363, 364), role maps (362, 365, 453, 370), associations (368, 369, 482),
// effective ACLs (366, 458, 459) and the permission questions (371, 372, 483).
//
// - The cursor of 362, 364 and 366 is the position of the next entry (0 from the start); an
//   entry limit of -1 asks for all, a reply cursor of 0 ends the list.  370, 372 and 459 are
//   server-held cursors (closed by 6).
// - 482 handles at most 100 objects per call: those of the meta-type without a role map of
//   their own, taken when the walk starts, each given well-known object 81 (2 when there is
//   none); the count is how many this call handled.
// - ACLs travel with their generic bits expanded by the kind's masks (a policy slot's kind is
//   its meta-type's).
// - A test's stated bits (Vob::permissions) and seeded effective ACLs (Vob::effective_acls)
//   answer 483 and 366 as they are, ahead of the rule.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ks/credutl.h"
#include "tbs/tbs_acl.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::Acl;
using vobdb::PolicySlot;
using vobdb::RoleBinding;
using vobdb::Vob;

using vobdb::kMtypePolicy;
using vobdb::kMtypeRolemap;

constexpr int kDefaultBatch = 100;
constexpr int kQuickKinds[] = {1, 5, 43, 44};

// A library handle that lives as long as the reply that carries it.
template <class H, void (*Free)(H *)>
struct Hold {
  H handle = nullptr;
  explicit Hold(H h) : handle(h) {}
  Hold(Hold &&other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  Hold &operator=(Hold &&) = delete;
  ~Hold() {
    if (handle != nullptr) Free(&handle);
  }
};
using AclHold = Hold<tbs_sid_acl_h_t, tbs_sid_acl_free>;
using RolemapHold = Hold<tbs_rolemap_acl_h_t, tbs_rolemap_acl_free>;

// An ACL as it travels: generic bits expanded by the kind's masks, as the ACL records keep
// only the specific and standard ones.
tbs_sid_acl_h_t held(Arena &arena, const Acl &acl, int kind = 0) {
  Acl out = acl;
  for (vobdb::AclEntry &e : out) e.perms = vobdb::acl::expand(kind, e.perms);
  return arena.make(AclHold(vobdb::acl::acl_handle(out)))->handle;
}

// The entries [from, from + limit) of a list of `size`; *next the position after them, 0 when
// the list ends there.
std::pair<size_t, size_t> window(size_t size, const db_rcursor_h_t *cursor, int32_t limit,
                                 db_rcursor_h_t *next) {
  const size_t from = cursor != nullptr ? std::min(size_t(*cursor), size) : 0;
  size_t to = limit < 0 ? size : std::min(size, from + size_t(limit));
  *next = to < size ? db_rcursor_h_t(to) : 0;
  return {from, to};
}

db_policy_data_t *policy_data(Arena &arena, const std::vector<db_policy_entry_t> &entries) {
  db_policy_data_t data;
  memset(&data, 0, sizeof data);
  data.entry_count = uint32_t(entries.size());
  data.entries.entries_len = uint32_t(entries.size());
  data.entries.entries_val = entries.empty() ? nullptr : arena.array(entries);
  return arena.make(data);
}

credutl_sid_credentials_t creds_of(const credutl_sid_credentials_t *given) {
  credutl_sid_credentials_t c;
  memset(&c, 0, sizeof c);
  if (given != nullptr) c = *given;
  return c;
}

std::vector<PolicySlot> slots_from(const db_policy_data_t *data) {
  std::vector<PolicySlot> out;
  if (data == nullptr) return out;
  for (uint32_t i = 0; i < data->entries.entries_len; ++i) {
    const db_policy_entry_t &e = data->entries.entries_val[i];
    PolicySlot s;
    s.mtype = e.mtype;
    s.has_acl = e.acl != nullptr;
    s.acl = vobdb::acl::acl_from(e.acl);
    out.push_back(std::move(s));
  }
  return out;
}

// A cursor procedure's reply from a batch: the array's count and entries, the cursor, the
// number returned and the bound as asked.
template <class Back, class Bound>
void batch_reply(const std::vector<db_dbid_t> &batch, db_rcursor_h_t cursor, Bound maximum,
                 Back &back, uint32_t &len, db_dbid_t *&val, Arena &arena) {
  back.status = 0;
  back.count = arena.make(std::remove_pointer_t<decltype(back.count)>(batch.size()));
  back.cursor = arena.make(cursor);
  back.maximum = maximum;
  len = uint32_t(batch.size());
  val = batch.empty() ? nullptr : arena.array(batch);
}

}  // namespace

tbs_acl_permission_set_t held_permissions(const vobdb::Vob &vob, db_dbid_t dbid,
                                          const credutl_sid_credentials_t *credentials) {
  if (auto stated = vob.permissions.find(dbid); stated != vob.permissions.end()) {
    auto bits = stated->second.find(user_of(credentials));
    if (bits == stated->second.end()) bits = stated->second.find("");
    if (bits != stated->second.end()) return bits->second;
  }
  return vobdb::acl::granted(vob, dbid, creds_of(credentials));
}

void Vobdb::add_acl() {
  // 364: a policy's slots in their stored order.
  handle<364>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *p = vob != nullptr ? vob->find(over.policy) : nullptr;
    if (p == nullptr || p->mtype != kMtypePolicy) {
      back.status = vob == nullptr || p != nullptr ? 2 : 8;
      return;
    }
    auto it = vob->acl.policies.find(over.policy);
    const std::vector<PolicySlot> none;
    const std::vector<PolicySlot> &slots = it != vob->acl.policies.end() ? it->second : none;
    db_rcursor_h_t next = 0;
    const auto [from, to] = window(slots.size(), over.cursor, over.limit, &next);
    std::vector<db_policy_entry_t> entries;
    for (size_t i = from; i < to; ++i)
      entries.push_back({slots[i].mtype, slots[i].has_acl
                                             ? held(arena, slots[i].acl,
                                                    vobdb::acl::kind_of(slots[i].mtype))
                                             : nullptr});
    back.status = 0;
    back.cursor = arena.make(next);
    back.acls = policy_data(arena, entries);
  });
  // 363: replaces a policy's slots when every role map implementing it still fits.
  handle<363>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    bool fits = false;
    db_dbid_t too_large = 0;
    back.status =
        vobdb::acl::set_policy(*vob, over.policy, slots_from(over.acls), &fits, &too_large);
    if (back.status != 0) return;
    back.fits = arena.make<tbs_boolean_t>(fits ? 1 : 0);
    if (!fits) back.too_large = arena.make(too_large);
  });
  // 369: the role map an object is associated with itself (0 for none; the fallbacks to its
  // element's and to the default are the client's).
  handle<369>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.object) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    const auto it = vob->acl.associations.find(over.object);
    back.rolemap = arena.make(db_dbid_t(it != vob->acl.associations.end() ? it->second : 0));
  });
  // 362: a role map's policy and bindings (the limit bounds the bindings).
  handle<362>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *r = vob != nullptr ? vob->find(over.rolemap) : nullptr;
    if (r == nullptr || r->mtype != kMtypeRolemap) {
      back.status = vob == nullptr || r != nullptr ? 2 : 8;
      return;
    }
    auto it = vob->acl.rolemaps.find(over.rolemap);
    const vobdb::RoleMap map = it != vob->acl.rolemaps.end() ? it->second : vobdb::RoleMap{};
    db_rcursor_h_t next = 0;
    const auto [from, to] = window(map.bindings.size(), over.cursor, over.limit, &next);
    const std::vector<RoleBinding> part(map.bindings.begin() + long(from),
                                        map.bindings.begin() + long(to));
    db_rolemap_data_t data;
    memset(&data, 0, sizeof data);
    data.dbid = map.policy;
    data.acl = arena.make(RolemapHold(vobdb::acl::rolemap_handle(part)))->handle;
    back.status = 0;
    back.cursor = arena.make(next);
    back.data = arena.make(data);
  });
  // 365: replaces a role map's policy and bindings when its element ACL fits.
  handle<365>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.data == nullptr) {
      back.status = 2;
      return;
    }
    bool fits = false;
    back.status = vobdb::acl::set_rolemap(*vob, over.rolemap, over.data->dbid,
                                          vobdb::acl::bindings_from(over.data->acl), &fits);
    if (back.status == 0) back.fits = arena.make<tbs_boolean_t>(fits ? 1 : 0);
  });
  // 453: another policy for a role map, its bindings kept.
  handle<453>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    bool fits = false;
    back.status = vobdb::acl::set_rolemap_policy(*vob, over.rolemap, over.policy, &fits);
    if (back.status == 0) back.fits = arena.make<tbs_boolean_t>(fits ? 1 : 0);
  });
  // 368: an object's own role map.
  handle<368>([this](const auto &over, auto &back, Arena &) {
    Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vobdb::acl::associate(*vob, over.object, over.rolemap) : 2;
  });
  // 370: the role maps that implement a policy.
  handle<370>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const vobdb::Object *p = vob != nullptr ? vob->find(over.policy) : nullptr;
    if (cursor == 0 && (p == nullptr || p->mtype != kMtypePolicy)) {
      back.status = vob == nullptr || p != nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t policy = over.policy;
    const auto batch = model_.next_batch(vob, &cursor, int32_t(over.maximum), [vob, policy] {
      return vobdb::acl::rolemaps_of_policy(*vob, policy);
    });
    batch_reply(batch, cursor, over.maximum, back, back.rolemaps.rolemaps_len,
                back.rolemaps.rolemaps_val, arena);
  });
  // 458: the object that holds a role map's effective ACL (2 before its first contents).
  handle<458>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *r = vob != nullptr ? vob->find(over.rolemap) : nullptr;
    if (r == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    auto it = vob->acl.rolemaps.find(over.rolemap);
    if (r->mtype != kMtypeRolemap || it == vob->acl.rolemaps.end() || it->second.eacl == 0) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.eacl = arena.make(it->second.eacl);
  });
  // 459: the objects an effective ACL governs (meta-type 0: of every protected kind).
  handle<459>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    if (vob == nullptr || (cursor == 0 && vob->find(over.eacl) == nullptr)) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    const db_dbid_t eacl = over.eacl;
    const vob_mtype_t mtype = over.mtype;
    const auto batch = model_.next_batch(vob, &cursor, over.maximum, [vob, eacl, mtype] {
      return vobdb::acl::governed_by(*vob, eacl, mtype);
    });
    batch_reply(batch, cursor, over.maximum, back, back.objects.objects_len,
                back.objects.objects_val, arena);
  });
  // 482: the next objects of a meta-type without a role map of their own get the default.
  handle<482>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (int st = vob->write_check()) {
      back.status = st;
      return;
    }
    const db_dbid_t *wk = vob->wk(vobdb::acl::kWkDefaultRolemap);
    if (wk == nullptr) {
      back.status = 2;
      return;
    }
    const db_dbid_t rolemap = *wk;
    const vob_mtype_t mtype = over.mtype;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const auto batch = model_.next_batch(vob, &cursor, kDefaultBatch, [vob, mtype] {
      std::vector<db_dbid_t> keys;
      for (const auto &[dbid, o] : vob->objects())
        if (o.mtype == mtype && vob->acl.associations.count(dbid) == 0) keys.push_back(dbid);
      return keys;
    });
    int32_t handled = 0;
    for (db_dbid_t dbid : batch) {
      if (vob->acl.associations.count(dbid) != 0) continue;
      const int st = vobdb::acl::associate(*vob, dbid, rolemap);
      if (st != 0) {
        if (cursor != 0) model_.close_cursor(cursor);
        back.status = st;
        return;
      }
      ++handled;
    }
    back.status = 0;
    back.cursor = arena.make(cursor);
    back.count = arena.make(handled);
  });
  // 483: G of the credentials on the object.
  handle<483>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.object) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    back.permissions = arena.make(held_permissions(*vob, o->dbid, over.credentials));
  });
  // 371: whether the asked set lies in G, whatever the operation.
  handle<371>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    const vobdb::Object *o = vob != nullptr ? vob->find(over.object) : nullptr;
    back.status = vob == nullptr ? 2 : o == nullptr ? 8 : 0;
    if (o == nullptr) return;
    const int kind = vobdb::acl::kind_of(o->mtype);
    const tbs_acl_permission_set_t asked = vobdb::acl::expand(kind, over.permissions);
    const tbs_acl_permission_set_t g =
        vobdb::acl::granted(*vob, o->dbid, creds_of(over.credentials));
    back.permitted = arena.make<tbs_boolean_t>((asked & ~g) == 0 ? 1 : 0);
  });
  // 372: the objects of a meta-type on which the credentials hold the asked set.
  handle<372>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const vob_mtype_t mtype = over.mtype;
    const credutl_sid_credentials_t creds = creds_of(over.credentials);
    const tbs_acl_permission_set_t asked = over.permissions;
    const auto batch =
        model_.next_batch(vob, &cursor, over.maximum, [vob, mtype, creds, asked] {
          std::vector<db_dbid_t> keys;
          const tbs_acl_permission_set_t want =
              vobdb::acl::expand(vobdb::acl::kind_of(mtype), asked);
          for (const auto &[dbid, o] : vob->objects()) {
            if (o.mtype != mtype) continue;
            if ((want & ~held_permissions(*vob, dbid, &creds)) == 0) keys.push_back(dbid);
          }
          return keys;
        });
    batch_reply(batch, cursor, over.maximum, back, back.objects.objects_len,
                back.objects.objects_val, arena);
  });
  // 366: E's four slots of the object's role map (the object itself when it is one),
  // narrowed by the query.
  handle<366>([this](const auto &over, auto &back, Arena &arena) {
    Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if (auto seeded = vob->effective_acls.find(over.object); seeded != vob->effective_acls.end()) {
      std::vector<db_policy_entry_t> entries;
      for (const vobdb::EaclEntry &e : seeded->second)
        entries.push_back({e.mtype, e.acl ? held(arena, {}) : nullptr});
      back.status = 0;
      back.acl = policy_data(arena, entries);
      return;
    }
    const vobdb::Object *o = vob->find(over.object);
    if (o == nullptr) {
      back.status = 8;
      return;
    }
    const db_dbid_t rolemap = o->mtype == kMtypeRolemap ? o->dbid : vobdb::acl::rolemap_of(*vob, *o);
    const db_effective_acl_query_t *q = over.query;
    const vob_mtype_t *mtype = q != nullptr ? q->mtype : nullptr;
    const credutl_sid_credentials_t *creds = q != nullptr ? q->credentials : nullptr;
    const tbs_acl_permission_set_t *perms = q != nullptr ? q->permissions : nullptr;
    std::vector<std::pair<int, Acl>> slots;
    for (int kind : kQuickKinds) {
      if (mtype != nullptr && (*mtype == 2 ? 5 : *mtype) != kind) continue;
      Acl narrowed;
      for (const vobdb::AclEntry &e : vobdb::acl::effective(*vob, rolemap, kind)) {
        if (creds != nullptr && !vobdb::acl::matches(e.id, *creds, o, *vob)) continue;
        if (perms != nullptr && (vobdb::acl::expand(kind, e.perms) &
                                 vobdb::acl::expand(kind, *perms)) == 0)
          continue;
        narrowed.push_back(e);
      }
      slots.emplace_back(kind, std::move(narrowed));
    }
    db_rcursor_h_t next = 0;
    const auto [from, to] = window(slots.size(), over.cursor, over.limit, &next);
    std::vector<db_policy_entry_t> entries;
    for (size_t i = from; i < to; ++i)
      entries.push_back({slots[i].first, held(arena, slots[i].second, slots[i].first)});
    back.status = 0;
    back.cursor = arena.make(next);
    back.acl = policy_data(arena, entries);
  });
}

}  // namespace testbed
