// The stand-in's database and session procedures: contact, connection limit, open, close,
// intent, detach, the transaction bracket, the generation number, well-known objects, area
// locks, and the server-host procedures that create, delete and describe databases.
#include "testbed/vobdb/vobdb.h"

#include <algorithm>

namespace testbed {

// Registers one handler per procedure number. A request's database comes either from a handle that
// 337 issued, resolved by vob_of or open_of, or from a pathname in the server-host procedures at
// the end, which need no open. A null lookup becomes status 2 before the database is used, and
// returned values live in the request's arena.
void Vobdb::add_session() {
  handle<1>([this](const auto &over, auto &back, Arena &arena) {
    // Both ends of the range are accepted, and the client's own level is echoed back as the
    // server's. With a range of 5 to 7, a client at 7 is answered 7, while one at 8 gets status 12
    // and no level.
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
    vobdb::Vob *vob = over.pathname != nullptr ? model_.load_marked(over.pathname) : nullptr;
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // The record the handle filter encodes: only its number travels.
    const int32_t number = model_.open(vob, over.intent);
    // The result of opened() is used without a null test because the number was issued by open()
    // on the line before.
    model_.opened(number)->conn = current_conn_;
    db_db_handle_t *record = arena.make(db_db_handle_t{nullptr, number});
    back.status = 0;
    back.handle = arena.make<db_db_h_t>(record);
  });
  handle<4>([this](const auto &over, auto &back, Arena &) {
    // The null test has to come first, since the next operand reads the number through the handle.
    back.status = over.handle != nullptr && model_.close(over.handle->handle) ? 0 : 2;
  });
  handle<5>([this](const auto &over, auto &back, Arena &) {
    // The lookup is for the open, not the database, because the intent is kept per open: two opens
    // of one database can hold different intents. Values other than 1 and 2 are refused before
    // anything is stored.
    vobdb::Model::Open *open = open_of(over.handle);
    if (open == nullptr || (over.intent != 1 && over.intent != 2)) {
      back.status = 2;
      return;
    }
    open->intent = over.intent;
    back.status = 0;
  });
  // Succeeds whatever the request holds and touches no state.
  handle<351>([](const auto &, auto &back, Arena &) { back.status = 0; });

  // 322: starts (or nests) a transaction and answers what the session caches of the VOB
  // object.  Nothing is answered but the status when the start is refused.
  handle<322>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    // Form 1 carries a text and form 0 a single character, so form 0 with 'x' gives "x". Any other
    // form, or a null pointer, leaves the command empty and does not refuse the start.
    std::string command;
    if (over.command != nullptr) {
      const db_trans_cmd_t &c = *over.command;
      if (c.form == 1 && c.u.text != nullptr) command = c.u.text;
      if (c.form == 0 && c.u.character != nullptr) command = std::string(1, *c.u.character);
    }
    // The hook runs before start_trans, so it sees the database with no transaction open; a nested
    // start skips it. It has already run if start_trans then refuses.
    if (over.intent == 2 && write_start_hook_ && !vob->any_trans()) write_start_hook_(*vob);
    back.status = vob->start_trans(over.intent, over.area, command);
    if (back.status != 0) return;
    // Reached only after a successful start. The flag is raised when another database is also in a
    // transaction, and nothing in these handlers lowers it again.
    for (vobdb::Vob *other : model_.vobs())
      if (other != vob && other->any_trans()) model_.two_in_trans = true;
    // The facts of well-known object 1, zeros while it is unset (a database just made).
    const db_dbid_t *wk = vob->wk(1);
    const vobdb::Object *o = wk != nullptr ? vob->find(*wk) : nullptr;
    // Also covers a number that is set but whose dbid finds no object. It is declared outside the
    // test because o may point to it until the last field has been copied.
    const vobdb::Object none;
    if (o == nullptr) o = &none;
    back.vob_dbid = arena.make(o->dbid);
    back.vob_flags = arena.make(o->flags);
    back.vob_oid = arena.make(o->oid);
    back.vob_mtype = arena.make(o->mtype);
    back.vob_type = arena.make(o->type);
    back.feature_level = arena.make(vob->feature_level());
  });
  handle<80>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    // A nonzero commit_status is answered instead of calling end_trans, so the transaction is left
    // as it was and the client can still abort it with 81.
    if (vob != nullptr && vob->queries.commit_status != 0) {
      back.status = vob->queries.commit_status;
      return;
    }
    back.status = vob != nullptr ? vob->end_trans() : 2;
  });
  handle<81>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->abort_trans() : 2;
  });
  handle<7>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->set_wk(over.wk_number, over.dbid) : 2;
  });
  handle<8>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // A null pointer means there is no dbid to give, which answers 2 and leaves the dbid field
    // alone.
    const db_dbid_t *dbid = vob != nullptr ? vob->wk(over.wk_number) : nullptr;
    back.status = dbid != nullptr ? 0 : 2;
    if (dbid != nullptr) back.dbid = arena.make(*dbid);
  });
  handle<201>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->lock_area() : 2;
  });
  handle<202>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob != nullptr ? vob->unlock_area() : 2;
  });
  handle<203>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    // Two refusals share this test and are told apart below: no database is 2, and an area other
    // than these two is 12.
    if (vob == nullptr || (over.area != DB_AREA_VOB && over.area != DB_AREA_DO_REF)) {
      back.status = vob == nullptr ? 2 : 12;
      return;
    }
    back.status = 0;
    back.locked = arena.make<tbs_boolean_t>(vob->area_locked(over.area) ? 1 : 0);
  });
  handle<341>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    vob->set_next_generation(over.next_gen_num);
    back.status = 0;
  });

  // The server-host procedures: databases by pathname.
  handle<219>([this](const auto &over, auto &back, Arena &) {
    // This request's schema version is not taken from the caller: the first entry of the model's
    // list is used, so that list must not be empty. 374 does the same work with a version the
    // caller names.
    back.status = over.pathname != nullptr
                      ? model_.create_db(over.pathname, over.mode, model_.schemas.front())
                      : 2;
  });
  handle<374>([this](const auto &over, auto &back, Arena &) {
    back.status =
        over.pathname != nullptr ? model_.create_db(over.pathname, over.mode, over.schema_version)
                                 : 2;
  });
  handle<2>([this](const auto &over, auto &back, Arena &) {
    back.status = over.pathname != nullptr ? model_.delete_db(over.pathname) : 2;
  });
  handle<476>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = over.pathname != nullptr ? model_.vob(over.pathname) : nullptr;
    if (vob == nullptr || over.log == nullptr) {
      back.status = 2;
      return;
    }
    // Removes the first log with exactly this text, so a duplicate entry would stay. The status is
    // settled before the erase, which invalidates the iterator.
    auto it = std::find(vob->logs.begin(), vob->logs.end(), std::string(over.log));
    back.status = it != vob->logs.end() ? 0 : 2;
    if (it != vob->logs.end()) vob->logs.erase(it);
  });
  handle<207>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = over.pathname != nullptr ? model_.vob(over.pathname) : nullptr;
    int32_t schema = 0, host_schema = 0;
    // The schema pair is consulted only when no database is found at the pathname, so an existing
    // database's own versions win.
    if (vob == nullptr && over.pathname != nullptr &&
        model_.schema_pair(over.pathname, &schema, &host_schema)) {
      back.status = 0;
      back.schema_version = arena.make(schema);
      back.second_version = arena.make(host_schema);
      return;
    }
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    back.status = 0;
    back.schema_version = arena.make(vob->schema_version);
    back.second_version = arena.make(vob->second_version);
  });
  // 373: whether a schema version is supported, and the supported ones up to the maximum;
  // "further" is how many more there are.
  handle<373>([this](const auto &over, auto &back, Arena &arena) {
    const std::vector<int32_t> &all = model_.schemas;
    // Searches the whole list, so a version beyond the requested maximum still counts as
    // supported.
    const bool supported =
        std::find(all.begin(), all.end(), over.schema_version) != all.end();
    // A negative maximum is turned into 0 before the cast, which would otherwise make it huge and
    // let the whole list through. With three schemas and a maximum of 2, n is 2 and "further" is
    // 1; with a maximum of -1 they are 0 and 3.
    const size_t n = std::min(all.size(), size_t(over.maximum < 0 ? 0 : over.maximum));
    const std::vector<int32_t> versions(all.begin(), all.begin() + long(n));
    back.status = 0;
    back.count = arena.make(int32_t(n));
    back.supported = arena.make<tbs_boolean_t>(supported ? 1 : 0);
    back.maximum = over.maximum;
    back.versions.versions_len = uint32_t(n);
    back.versions.versions_val = n == 0 ? nullptr : arena.array(versions);
    back.further = arena.make(int32_t(all.size() - n));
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
