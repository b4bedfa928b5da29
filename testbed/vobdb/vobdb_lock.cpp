// The stand-in's object locks: writing, reading, removing a lock record and asking whether any
// of a list of objects is locked (model_lock.h).  The area locks are with the session
// procedures.
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_lock() {
  handle<193>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || over.lock == nullptr) {
      back.status = 2;
      return;
    }
    vobdb::ObjLock lock;
    for (int32_t i = 0; i < over.lock->excepted_count; ++i) {
      const char *u = over.lock->excepted_users != nullptr ? over.lock->excepted_users[i] : nullptr;
      lock.excepted.push_back(u != nullptr ? u : "");
    }
    lock.obsolete = over.lock->obsolete != 0;
    lock.flags = over.flags;
    back.status = vob->set_lock(over.object, std::move(lock));
  });
  // 194: 2 when the object carries no lock, 8 when there is no such object; an obsolete lock
  // carries flag 0x2.
  handle<194>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || vob->find(over.object) == nullptr) {
      back.status = vob == nullptr ? 2 : 8;
      return;
    }
    auto it = vob->locks.find(over.object);
    if (it == vob->locks.end()) {
      back.status = 2;
      return;
    }
    std::vector<char *> users;
    for (const std::string &u : it->second.excepted) users.push_back(arena.text(u));
    vob_lock_info_t info{};
    info.excepted_count = int32_t(users.size());
    info.excepted_users = users.empty() ? nullptr : arena.array(users);
    info.obsolete = it->second.obsolete ? 1 : 0;
    back.status = 0;
    back.lock = arena.make(info);
    // The obsolete bit of the flags is what the client reads the lock's obsolete state from.
    back.flags = arena.make(it->second.flags | (it->second.obsolete ? 0x2u : 0u));
  });
  handle<195>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->delete_lock(over.object) : 2;
  });
  // 197: true when any listed object carries a lock.
  handle<197>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    bool locked = false;
    for (uint32_t i = 0; i < over.objects.objects_len; ++i)
      locked = locked || vob->locks.count(over.objects.objects_val[i]) != 0;
    back.status = 0;
    back.locked = arena.make<tbs_boolean_t>(locked ? 1 : 0);
  });
}

}  // namespace testbed
