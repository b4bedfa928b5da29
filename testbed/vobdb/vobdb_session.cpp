// The stand-in's database and session procedures: contact, connection limit, open, close,
// intent and detach.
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
    vobdb::Model::Open *open = over.handle != nullptr ? model_.opened(over.handle->handle)
                                                      : nullptr;
    if (open == nullptr || (over.intent != 1 && over.intent != 2)) {
      back.status = 2;
      return;
    }
    open->intent = over.intent;
    back.status = 0;
  });
  handle<351>([](const auto &, auto &back, Arena &) { back.status = 0; });
}

}  // namespace testbed
