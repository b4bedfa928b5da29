// The stand-in's database and session procedures: contact, connection limit, open, close,
// intent, detach, the transaction bracket and the generation number.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_session() {
  handle<1>([this](const auto &over, auto &back, Arena &arena) {
    if (over.client_level >= level_low_ && over.client_level <= level_high_) {
      back.status = 0;
      back.server_level = arena.make(over.client_level);
    } else {
      back.status = 12;
    }
  });
  handle<221>([this](const auto &, auto &back, Arena &arena) {
    back.status = 0;
    back.max_open = arena.make(limit_);
  });
  handle<337>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = over.pathname != nullptr ? model_.vob(over.pathname) : nullptr;
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The record the handle filter encodes: only its number travels.
    db_db_handle_t *record = arena.make(db_db_handle_t{nullptr, model_.open(vob, over.intent)});
    back.status = 0;
    back.handle = arena.make<db_db_h_t>(record);
  });
  handle<4>([this](const auto &over, auto &back, Arena &) {
    back.status = over.handle != nullptr && model_.close(over.handle->handle) ? 0 : 2;
  });
  handle<5>([this](const auto &over, auto &back, Arena &) {
    vobdb::Model::Open *open = open_of(over.handle);
    if (open == nullptr || (over.intent != 1 && over.intent != 2)) {
      back.status = 2;
      return;
    }
    open->intent = over.intent;
    back.status = 0;
  });
  handle<351>([](const auto &, auto &back, Arena &) { back.status = 0; });

  // 322: starts (or nests) a transaction and answers what the session caches of the VOB
  // object.  Nothing is answered but the status when the start is refused.
  handle<322>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    std::string command;
    if (over.command != nullptr) {
      const db_trans_cmd_t &c = *over.command;
      if (c.form == 1 && c.u.text != nullptr) command = c.u.text;
      if (c.form == 0 && c.u.character != nullptr) command = std::string(1, *c.u.character);
    }
    back.status = vob->start_trans(over.intent, over.area, command);
    if (back.status != 0) return;
    const vobdb::Object *o = vob->find(vob->vob_object());
    if (o == nullptr) return;
    back.vob_dbid = arena.make(o->dbid);
    back.vob_flags = arena.make(o->flags);
    back.vob_oid = arena.make(o->oid);
    back.vob_mtype = arena.make(o->mtype);
    back.vob_type = arena.make(o->type);
    back.feature_level = arena.make(vob->feature_level());
  });
  handle<80>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->end_trans() : 2;
  });
  handle<81>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->abort_trans() : 2;
  });
  handle<84>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.gen_num = arena.make(vob->generation());
  });
}

}  // namespace testbed
