// The stand-in's user records: 248 stores a user's record (journaled), 249 reads it (8 for an
// object that is not a user, an empty record for a user that has none yet), 250 finds the
// user of a login name in a domain (byte for byte, 2 for none).  271, the lookup by identity,
// lives with the cached facts (vobdb_facts.cpp) and reads these records too.
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kMtypeUser;

}  // namespace

void Vobdb::add_user() {
  handle<248>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || over.info == nullptr) return;
    const vobdb::Object *o = vob->find(over.user);
    if (o == nullptr || o->mtype != kMtypeUser) return;
    if ((back.status = vob->write_check()) != 0) return;
    vobdb::UserRows::User u;
    u.fullname = text(over.info->fullname);
    u.mail = text(over.info->mail);
    for (int32_t i = 0; i < over.info->ident_count && over.info->idents != nullptr; ++i) {
      const vob_user_ident_t &e = over.info->idents[i];
      u.entries.push_back({e.domain_dbid, text(e.login), text(e.ident)});
    }
    vob->journal_row(vob->users.users, over.user);
    vob->users.users[over.user] = u;
    back.status = 0;
  });
  handle<249>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr) return;
    const vobdb::Object *o = vob->find(over.user);
    if (o == nullptr || o->mtype != kMtypeUser) return;
    vobdb::UserRows::User u;
    if (auto it = vob->users.users.find(over.user); it != vob->users.users.end()) u = it->second;
    vob_user_info_t info{};
    info.fullname = arena.text(u.fullname);
    info.mail = arena.text(u.mail);
    info.ident_count = int32_t(u.entries.size());
    std::vector<vob_user_ident_t> entries;
    for (const auto &e : u.entries)
      entries.push_back({e.domain, arena.text(e.login), arena.text(e.identity)});
    info.idents = entries.empty() ? nullptr : arena.array(entries);
    back.info = arena.make(info);
    back.status = 0;
  });
  handle<250>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = 2;
    if (vob == nullptr || over.login_name == nullptr) return;
    for (const auto &[id, u] : vob->users.users) {
      for (const auto &e : u.entries) {
        if (e.domain == over.domain && e.login == over.login_name) {
          back.status = 0;
          back.user = arena.make(id);
          return;
        }
      }
    }
  });
}

}  // namespace testbed
