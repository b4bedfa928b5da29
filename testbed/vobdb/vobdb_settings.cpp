// The stand-in's database settings: the feature level, ACL enforcement, the minimum client
// feature level, the VOB owner and the evil-twin setting.  Each is a row of the database,
// written inside a write transaction (1 otherwise) and undone by an abort.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_settings() {
  handle<323>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->raise_feature_level(over.level) : 2;
  });
  // A setting stored as given: the values the client refuses are its own rule.
  auto store = [this](db_db_h_t h, auto &field, auto value) {
    vobdb::Vob *vob = vob_of(h);
    if (vob == nullptr) return 2;
    if (const int st = vob->write_status(false)) return st;
    vob->journal_value(field(*vob));
    field(*vob) = value;
    return 0;
  };
  handle<385>([store](const auto &over, auto &back, Arena &) {
    auto field = [](vobdb::Vob &v) -> int32_t & { return v.acl_enforcement; };
    back.status = store(over.handle, field, over.level);
  });
  handle<387>([store](const auto &over, auto &back, Arena &) {
    auto field = [](vobdb::Vob &v) -> vob_feature_level_t & { return v.min_client_level; };
    back.status = store(over.handle, field, over.level);
  });
  // 415: 2 while no owner is stored.
  handle<415>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr || !vob->owner) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.owner = arena.make(*vob->owner);
  });
  handle<416>([store](const auto &over, auto &back, Arena &) {
    if (over.owner == nullptr) {
      back.status = 2;
      return;
    }
    auto field = [](vobdb::Vob &v) -> std::optional<credutl_sid_credentials_t> & {
      return v.owner;
    };
    back.status = store(over.handle, field, std::optional(*over.owner));
  });
  handle<471>([store](const auto &over, auto &back, Arena &) {
    if (over.setting == nullptr) {
      back.status = 2;
      return;
    }
    auto field = [](vobdb::Vob &v) -> std::optional<vob_evil_twin_info_t> & {
      return v.evil_twin;
    };
    back.status = store(over.handle, field, std::optional(*over.setting));
  });
}

}  // namespace testbed
