// The stand-in's model of VOB databases.
#include "testbed/vobdb/model.h"

#include <algorithm>
#include <cstring>

namespace vobdb {

namespace {
constexpr uint32_t kWkLocalReplica = 21;

std::array<unsigned char, sizeof(tbs_oid_t)> oid_key(const tbs_oid_t &oid) {
  std::array<unsigned char, sizeof(tbs_oid_t)> key;
  std::memcpy(key.data(), &oid, sizeof oid);
  return key;
}
}  // namespace

void Vob::put_object(Object object) {
  const db_dbid_t id = object.dbid;
  drop_object(id);
  by_oid_[oid_key(object.oid)].insert(id);
  objects_[id] = std::move(object);
}

void Vob::drop_object(db_dbid_t dbid) {
  auto it = objects_.find(dbid);
  if (it == objects_.end()) return;
  auto holders = by_oid_.find(oid_key(it->second.oid));
  if (holders != by_oid_.end()) {
    holders->second.erase(dbid);
    if (holders->second.empty()) by_oid_.erase(holders);
  }
  objects_.erase(it);
}

Vob::Vob(std::string pathname, vob_feature_level_t level, bool empty)
    : pathname_(std::move(pathname)), feature_level_(level) {
  if (empty) return;
  Object vob;
  vob.mtype = kMtypeVob;
  vob.name = pathname_;
  create(vob, &vob_object_, true);
  wk_[1] = vob_object_;
}

int Vob::create(Object object, db_dbid_t *dbid, bool seed) {
  if (const int st = write_status(seed)) return st;
  object.dbid = next_dbid_++;
  if (object.oid.time_low == 0) {
    object.oid.time_low = next_oid_++;
    object.oid.time_mid = 0x51;
  }
  const db_dbid_t id = object.dbid;
  put_object(std::move(object));
  journal(seed, [this, id] { drop_object(id); });
  if (dbid != nullptr) *dbid = id;
  return kOk;
}

int Vob::remove(db_dbid_t dbid, bool seed) {
  if (const int st = write_status(seed)) return st;
  auto it = objects_.find(dbid);
  if (it == objects_.end()) return kDbidNotFound;
  Object saved = it->second;
  drop_object(dbid);
  journal(seed, [this, saved] { put_object(saved); });
  return kOk;
}

int Vob::modify(db_dbid_t dbid, const std::function<void(Object &)> &change, bool seed) {
  if (const int st = write_status(seed)) return st;
  auto it = objects_.find(dbid);
  if (it == objects_.end()) return kDbidNotFound;
  Object saved = it->second;
  Object changed = it->second;
  change(changed);
  changed.dbid = dbid;
  put_object(std::move(changed));
  journal(seed, [this, saved] { put_object(saved); });
  return kOk;
}

int Vob::set_wk(uint32_t number, db_dbid_t dbid) {
  if (const int st = write_status(false)) return st;
  if (dbid != 0 && objects_.count(dbid) == 0) return kDbidNotFound;
  auto old = wk_.find(number);
  const bool had = old != wk_.end();
  const db_dbid_t before = had ? old->second : 0;
  // Dbid 0 clears the slot.
  if (dbid != 0) {
    wk_[number] = dbid;
  } else if (had) {
    wk_.erase(old);
  }
  journal(false, [this, number, had, before] {
    if (had) wk_[number] = before;
    else wk_.erase(number);
  });
  // A database made by its client names its local replica first here: from then on its log's
  // current id is that replica's.
  if (number == kWkLocalReplica && local_replica == 0 && local_unnamed == 0 && dbid != 0) {
    journal_value(local_replica);
    local_replica = dbid;
    return kOk;
  }
  // The local replica is the one the slot names: a database copied for a new replica becomes
  // that replica's when its slot moves (cleared, then set), and the local log's current id goes
  // with it until it is reset.
  if (number == kWkLocalReplica && local_replica != 0) {
    if (dbid == 0 && had && before == local_replica) {
      journal_value(local_unnamed);
      local_unnamed = before;
    } else if (dbid != 0 && local_unnamed == local_replica) {
      journal_value(local_unnamed);
      local_unnamed = 0;
      if (dbid != local_replica) {
        journal_value(local_replica);
        journal_row(oplog_last, dbid);
        auto last = oplog_last.find(local_replica);
        if (last != oplog_last.end()) oplog_last[dbid] = last->second;
        else oplog_last.erase(dbid);
        local_replica = dbid;
      }
    }
  }
  return kOk;
}

const db_dbid_t *Vob::wk(uint32_t number) const {
  auto it = wk_.find(number);
  return it == wk_.end() ? nullptr : &it->second;
}

const Object *Vob::find(db_dbid_t dbid) const {
  auto it = objects_.find(dbid);
  return it == objects_.end() ? nullptr : &it->second;
}

const Object *Vob::find_oid(const tbs_oid_t &oid) const {
  auto holders = by_oid_.find(oid_key(oid));
  return holders == by_oid_.end() ? nullptr : find(*holders->second.begin());
}

const Object *Vob::find_name(vob_mtype_t mtype, const std::string &name) const {
  for (const auto &[id, o] : objects_)
    if (o.mtype == mtype && o.name == name) return &o;
  return nullptr;
}

int Vob::add_version(db_dbid_t branch, db_dbid_t *version, bool seed) {
  auto it = objects_.find(branch);
  if (it == objects_.end() || it->second.mtype != kMtypeBranch) return kDbidNotFound;
  Object v;
  v.mtype = kMtypeVersion;
  v.branch = branch;
  v.element = it->second.element;
  v.number = uint32_t(it->second.children.size());
  db_dbid_t id = 0;
  const int st = create(v, &id, seed);
  if (st != kOk) return st;
  objects_[branch].children.push_back(id);
  journal(seed, [this, branch] {
    auto b = objects_.find(branch);
    if (b != objects_.end() && !b->second.children.empty()) b->second.children.pop_back();
  });
  if (version != nullptr) *version = id;
  return kOk;
}

void Vob::replace() {
  objects_.clear();
  by_oid_.clear();
  wk_.clear();
  locked_areas_.clear();
  trans_.clear();
  writer_ = -1;
  events.clear();
  parent_dirs.clear();
  nsdir = NsdirRows{};
  locks.clear();
  oplog.clear();
  oplog_last.clear();
  epoch_rows.clear();
  link_counts.clear();
  cr_records.clear();
  export_rows.clear();
  replica_info.clear();
  replica_levels.clear();
  const int32_t entry_limit = acl.entry_limit;  // settings, kept
  const bool keep_too_large = acl.keep_too_large;
  acl = AclState{};
  acl.entry_limit = entry_limit;
  acl.keep_too_large = keep_too_large;
  generation_ = next_generation_ != 0 ? next_generation_ : generation_ + 1;
  next_generation_ = 0;
  Object vob;
  vob.mtype = kMtypeVob;
  vob.name = pathname_;
  create(vob, &vob_object_, true);
  wk_[1] = vob_object_;
}

namespace {
// Pathnames arrive in the host's form ("\vobs\a"); the model keys them with "/".
std::string key_of(std::string pathname) {
  for (char &c : pathname)
    if (c == '\\') c = '/';
  return pathname;
}
}  // namespace

Vob &Model::add_vob(const std::string &pathname, vob_feature_level_t level) {
  auto &slot = vobs_[key_of(pathname)];
  slot = std::make_unique<Vob>(pathname, level);
  return *slot;
}

Vob *Model::vob(const std::string &pathname) {
  auto it = vobs_.find(key_of(pathname));
  return it == vobs_.end() ? nullptr : it->second.get();
}

void Model::set_schema_pair(const std::string &pathname, int32_t schema, int32_t host_schema) {
  schema_pairs_[key_of(pathname)] = {schema, host_schema};
}

bool Model::schema_pair(const std::string &pathname, int32_t *schema,
                        int32_t *host_schema) const {
  auto it = schema_pairs_.find(key_of(pathname));
  if (it == schema_pairs_.end()) return false;
  *schema = it->second.first;
  *host_schema = it->second.second;
  return true;
}

int Model::create_db(const std::string &pathname, int32_t mode, int32_t schema_version) {
  if (vob(pathname) != nullptr) return 16;
  if (std::find(schemas.begin(), schemas.end(), schema_version) == schemas.end())
    return kIncompatible;
  // A new database is empty: no VOB object until the client makes one, and no setting but
  // the evil-twin one.
  auto &slot = vobs_[key_of(pathname)];
  slot = std::make_unique<Vob>(pathname, 8, true);
  Vob &v = *slot;
  v.mode = mode;
  v.schema_version = schema_version;
  // A database holds its evil-twin setting from its creation on (enforcement off), as the
  // catalog of the first elements reads it.
  v.evil_twin = vob_evil_twin_info_t{};
  return kOk;
}

int Model::delete_db(const std::string &pathname) {
  Vob *v = vob(pathname);
  if (v == nullptr) return kNotFound;
  for (const auto &[h, open] : opens_)
    if (open.vob == v) return 15;
  vobs_.erase(key_of(pathname));
  return kOk;
}

int32_t Model::open(Vob *vob, int32_t intent) {
  const int32_t h = next_open_++;
  opens_[h] = Open{vob, intent};
  return h;
}

Model::Open *Model::opened(int32_t handle) {
  auto it = opens_.find(handle);
  return it == opens_.end() ? nullptr : &it->second;
}

bool Model::close(int32_t handle) {
  auto it = opens_.find(handle);
  if (it == opens_.end()) return false;
  it->second.vob->end_session(handle);
  opens_.erase(it);
  return true;
}

void Model::drop_connection(uint64_t conn) {
  if (conn == 0) return;
  std::vector<int32_t> gone;
  for (const auto &[h, open] : opens_)
    if (open.conn == conn) gone.push_back(h);
  for (int32_t h : gone) close(h);
}

void Model::reset_sessions() {
  for (auto &[k, v] : vobs_) v->use_session(0);
}

std::vector<Vob *> Model::vobs() const {
  std::vector<Vob *> out;
  for (const auto &[k, v] : vobs_) out.push_back(v.get());
  return out;
}

std::vector<db_dbid_t> Model::next_batch(Vob *vob, db_rcursor_h_t *cursor, int32_t maximum,
                                         const std::function<std::vector<db_dbid_t>()> &keys,
                                         const std::function<bool(db_dbid_t)> &alive) {
  ++batches_;
  Cursor *c = nullptr;
  db_rcursor_h_t id = *cursor;
  if (id == 0) {
    id = next_cursor_++;
    c = &cursors_[id];
    c->vob = vob;
    c->keys = keys();
    c->alive = alive;
  } else {
    auto it = cursors_.find(id);
    if (it == cursors_.end()) {
      *cursor = 0;
      return {};
    }
    c = &it->second;
  }
  size_t limit = maximum < 0 ? 0 : size_t(maximum);
  if (batch_cap_ > 0) limit = std::min(limit, size_t(batch_cap_));
  const auto exists = [c](db_dbid_t k) {
    return c->alive ? c->alive(k) : c->vob->find(k) != nullptr;
  };
  std::vector<db_dbid_t> out;
  while (c->next < c->keys.size() && out.size() < limit) {
    const db_dbid_t k = c->keys[c->next++];
    if (exists(k)) out.push_back(k);
  }
  // Entries deleted since the scan began are skipped: the scan ends when none is left.
  while (c->next < c->keys.size() && !exists(c->keys[c->next])) ++c->next;
  if (c->next >= c->keys.size() && !(finish_empty_ && !out.empty())) {
    cursors_.erase(id);
    *cursor = 0;
  } else {
    *cursor = id;
  }
  return out;
}

bool Model::close_cursor(db_rcursor_h_t cursor) { return cursors_.erase(cursor) == 1; }

}  // namespace vobdb
