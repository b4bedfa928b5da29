// The stand-in's write transactions by session, and the state digest (model_txn.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "nt/unixemu.h"
#include "testbed/vobdb/model.h"

namespace vobdb {

namespace {

// Lock intent counts as writing too, so both intents compete for the single writer slot; read
// intent (1) does not.
bool writes(int32_t intent) { return intent == kIntentWrite || intent == kIntentLock; }

// Built on the first call, so a contributor may register during static initialisation whatever
// order the sources are initialised in. The map is never destroyed, so it can still be used while
// the process exits.
std::map<std::string, DigestRows> &contributors() {
  static auto *kept = new std::map<std::string, DigestRows>;  // lives for the process
  return *kept;
}

// Two digits a byte, so the bytes 0a ff give "0aff". The cast to unsigned char matters: a signed
// 0x80 would widen to ffffff80, and the three-byte buffer would cut that to ff.
std::string hex(const void *data, size_t len) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < len; ++i) {
    snprintf(buf, sizeof buf, "%02x", static_cast<const unsigned char *>(data)[i]);
    out += buf;
  }
  return out;
}

// These overloads turn one field into text for cat(). Numbers go through std::to_string, so a bool
// becomes 1 or 0.
void append(std::string &out, const std::string &s) { out += s; }
void append(std::string &out, const char *s) { out += s; }
template <class T>
  requires std::is_arithmetic_v<T>
void append(std::string &out, T value) {
  out += std::to_string(value);
}

// The fields of a row, each quoted by its length so that no text can pass for two fields.
template <class... T>
std::string cat(const T &...parts) {
  // For example, cat(12, "ab") gives "2:12 2:ab ", and an empty text still leaves its mark as "0:
  // ".
  std::string out;
  auto one = [&out](const auto &part) {
    std::string field;
    append(field, part);
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += ' ';
  };
  (one(parts), ...);
  return out;
}

// Keeps the order of the list, so a reordered list changes the digest: 3 and 7 give "3,7,", an
// empty list gives nothing.
std::string join(const std::vector<db_dbid_t> &ids) {
  std::string out;
  for (db_dbid_t id : ids) {
    out += std::to_string(id);
    out += ',';
  }
  return out;
}

std::string row_of(const EpochRow &row) {
  std::string out;
  for (const auto &[r, id] : row) {
    out += std::to_string(r);
    out += '=';
    out += std::to_string(id);
    out += ',';
  }
  return out;
}

}  // namespace

// A second registration under the same name replaces the first, so registering twice does not
// double the rows.
void add_digest_rows(const std::string &name, DigestRows rows) {
  contributors()[name] = std::move(rows);
}

const std::map<std::string, DigestRows> &digest_rows() { return contributors(); }

// Seeded changes are not journaled and so survive an abort. With no transaction to join, the undo
// step is dropped. The intent is not checked here; write_status() does that.
void Vob::journal(bool seed, std::function<void()> undo) {
  if (seed) return;
  if (Transaction *t = write_transaction()) t->undo.push_back(std::move(undo));
}

// Returns the session's own open transaction whatever its intent, so a caller that needs to write
// must check the intent as well. Null means there is nothing to join.
Transaction *Vob::write_transaction() {
  auto own = trans_.find(session_);
  if (own != trans_.end() && own->second.depth > 0) return &own->second;
  // The test's direct writes join the transaction of the session that writes.
  if (session_ == 0 && writer_ >= 0) {
    auto w = trans_.find(writer_);
    if (w != trans_.end()) return &w->second;
  }
  return nullptr;
}

// The seed case comes first, so seeding needs no transaction and ignores area locks. Only write
// intent is stopped by a locked area; lock intent passes.
int Vob::write_status(bool seed) const {
  if (seed) return kOk;
  const Transaction *t = const_cast<Vob *>(this)->write_transaction();
  if (t == nullptr || !writes(t->intent)) return kNoTransaction;
  if (t->intent == kIntentWrite && area_locked(t->area)) return kAreaLocked;
  return kOk;
}

// For session 0 this is also true while another session holds the write transaction, since
// transaction() then returns that one.
bool Vob::in_trans() const { return transaction().depth > 0; }

// Never fails: a session with nothing open gets the shared empty transaction. A reference to a
// real one is good only until that transaction ends, because ending erases its entry.
const Transaction &Vob::transaction() const {
  static const Transaction kNone;
  const Transaction *t = const_cast<Vob *>(this)->write_transaction();
  if (t != nullptr) return *t;
  auto it = trans_.find(session_);
  return it != trans_.end() ? it->second : kNone;
}

int Vob::start_trans(int32_t intent, int32_t area, const std::string &command) {
  if (area != 1 && area != 2) return kIncompatible;
  if (intent < kIntentRead || intent > kIntentLock) return kIncompatible;
  // This lookup creates the entry when the session has none, which is why the busy path below
  // erases it again.
  Transaction &t = trans_[session_];
  if (t.depth > 0) {
    // Nesting keeps the outermost transaction's area; another area is refused.  A write
    // nested in a read takes the write transaction when no other session holds it.
    if (area != t.area) return kIncompatible;
    // The raised intent stays until the outermost end: a read (1) with a write (2) nested in it
    // remains 2 after the inner end, as end_trans() only lowers the depth.
    if (writes(intent) && !writes(t.intent)) {
      if (writer_ >= 0 && writer_ != session_) return kWriterBusy;
      t.intent = intent;
      writer_ = session_;
    }
    ++t.depth;
    return kOk;
  }
  if (writes(intent) && writer_ >= 0 && writer_ != session_) {
    trans_.erase(session_);
    return kWriterBusy;
  }
  // Starts from a blank record, so no undo steps or depth carry over from an earlier transaction.
  t = Transaction{};
  trans_calls[session_].clear();
  t.intent = intent;
  t.area = area;
  t.depth = 1;
  t.command = command;
  if (writes(intent)) writer_ = session_;
  return kOk;
}

// Only the end that brings the depth to 0 commits: at depth 2 the first call just leaves 1.
// Erasing the entry drops its undo steps, which makes the changes final, and frees the writer slot
// if this session held it.
int Vob::end_trans() {
  auto it = trans_.find(session_);
  if (it == trans_.end() || it->second.depth == 0) return kNotFound;
  if (--it->second.depth == 0) {
    trans_.erase(it);
    if (writer_ == session_) writer_ = -1;
  }
  return kOk;
}

int Vob::abort_trans() {
  auto it = trans_.find(session_);
  if (it == trans_.end() || it->second.depth == 0) return kNotFound;
  // Any abort undoes the whole transaction; the used ids stay used.
  std::vector<std::function<void()>> undo = std::move(it->second.undo);
  // The steps were moved out first because erasing destroys the entry that held them. With the
  // entry gone, nothing the steps do can be added to this journal.
  trans_.erase(it);
  // Newest first: if a value went from 1 to 2 to 3, the steps restore 2 and then 1. Run forwards
  // they would leave 2.
  for (auto u = undo.rbegin(); u != undo.rend(); ++u) (*u)();
  if (writer_ == session_) writer_ = -1;
  return kOk;
}

// abort_trans() works on the current session, so the closing one is swapped in for the call and
// the caller's put back. A session with nothing open answers kNotFound, which is fine here.
void Vob::end_session(int32_t session) {
  const int32_t was = session_;
  session_ = session;
  (void)abort_trans();
  session_ = was;
}

// The offset shifts whole seconds only; the microseconds are the real clock's.
tbs_timeval_t Vob::server_time() const {
  unix_nt_timeval now{};
  unix_nt_gettimeofday(&now, nullptr);
  tbs_timeval_t t{};
  t.tv_sec = int32_t(now.tv_sec + clock_offset);
  t.tv_usec = now.tv_usec;
  return t;
}

// Map rows come out in key order, so the order of insertion does not show, while vectors keep
// their stored order. Optional parts give a row only when set.
std::string Vob::digest_text() const {
  DigestWriter d;
  d.row("db", cat(feature_level_, generation_, schema_version, second_version, mode,
                  acl_enforcement, min_client_level, vob_object_, local_replica));
  if (owner) d.row("owner", hex(&*owner, sizeof *owner));
  if (evil_twin) d.row("evil_twin", cat(evil_twin->level, evil_twin->case_sensitive));
  for (const std::string &l : logs) d.row("log", l);
  for (db_dbid_t r : replicas_) d.row("replica", cat(r));
  for (const auto &[id, o] : objects_) {
    d.row("obj", cat(id, o.mtype, o.type, o.master, o.flags, o.element, o.branch, o.parent,
                     o.number, o.pool_kind, o.pool, o.domain, o.supertype, o.policy, o.rolemap,
                     hex(&o.oid, sizeof o.oid), hex(&o.fstat, sizeof o.fstat), o.created.tv_sec,
                     o.created.tv_usec, join(o.children), join(o.pools), o.name));
  }
  for (const auto &[id, l] : types.supertypes) d.row("supertypes", cat(id, join(l)));
  for (const auto &[id, l] : types.attr_types) d.row("attr_types", cat(id, join(l)));
  for (const auto &[id, t] : types.trtypes) {
    std::string row = cat(id, t.all, t.verbose, t.kind, t.obj_kind, hex(t.opvec, sizeof t.opvec));
    // The empty field opens each repeated entry with "0: ", marking where one action, exemption or
    // restriction ends and the next starts.
    for (const auto &[k, text] : t.actions) row += cat("", k, text);
    for (const std::string &u : t.exempt) row += cat("", u);
    for (const auto &[m, r] : t.restrictions) row += cat("", m, r);
    d.row("trtype", row);
  }
  for (const auto &[id, l] : types.inherited_triggers) d.row("inherits", cat(id, join(l)));
  for (const auto &[id, l] : types.labels) d.row("labels", cat(id, join(l)));
  for (const auto &[id, a] : types.actypes)
    d.row("actype", cat(id, a.rule, a.sequence, a.process, a.format, a.selector));
  for (const auto &[id, h] : types.hltypes)
    d.row("hltype", cat(id, h.word, h.from_text, h.from_occurs, h.to_text, h.to_occurs));
  for (const auto &[id, u] : users.users) {
    std::string row = cat(id, u.fullname, u.mail);
    for (const auto &e : u.entries) row += cat("", e.domain, e.login, e.identity);
    d.row("user", row);
  }
  for (const auto &[n, id] : wk_) d.row("wk", cat(n, id));
  for (int32_t a : locked_areas_) d.row("area", cat(a));
  for (const auto &[id, l] : locks) {
    std::string t = cat(id, l.obsolete, l.flags);
    for (const std::string &u : l.excepted) t += cat("", u);
    d.row("lock", t);
  }
  for (const auto &[id, e] : events) {
    d.row("event", cat(id, e.object, e.element, e.legacy ? "L" : "C", e.kind, e.time.tv_sec,
                       e.time.tv_usec, e.user, e.group, e.fullname, e.host, e.comment, e.writer,
                       e.op));
  }
  for (const auto &[id, dirs] : parent_dirs) d.row("nsdir", cat(id, join(dirs)));
  for (const auto &[id, dir] : nsdir.dirs) {
    std::string t = cat(id, dir.next_key);
    for (const auto &[key, e] : dir.entries) t += cat("", key, e.object, e.name);
    d.row("dirent", t);
  }
  for (const auto &[id, text] : nsdir.slink_texts) d.row("slink", cat(id, text));
  for (const auto &[order, e] : oplog) {
    d.row("oplog", cat(order, e.replica, e.id, e.op_time, e.create_time, e.cr, join(e.events),
                       hex(e.payload.data(), e.payload.size())));
  }
  for (const auto &[r, id] : oplog_last) d.row("oplog_last", cat(r, id));
  for (const auto &[r, row] : epoch_rows) d.row("epoch", cat(r, row_of(row)));
  for (const auto &[k, n] : link_counts)
    d.row("link_count", cat(hex(k.first.data(), k.first.size()),
                            hex(k.second.data(), k.second.size()), n));
  for (const auto &[h, c] : cr_records) d.row("cr", cat(h, c.view, join(c.dos)));
  for (const auto &[r, rows] : export_rows)
    for (const auto &[t, row] : rows) d.row("export", cat(r, t, row_of(row)));
  for (const auto &[r, info] : replica_info) d.row("replica_info", cat(r, info.time, info.name));
  for (const auto &[r, level] : replica_levels) d.row("replica_level", cat(r, level));
  // One row per object and user, so an object whose user map is empty leaves no trace in the
  // digest.
  for (const auto &[id, users] : permissions)
    for (const auto &[u, bits] : users) d.row("permission", cat(id, u, bits));
  for (const auto &[id, entries] : effective_acls) {
    std::string t = cat(id);
    for (const EaclEntry &e : entries) t += cat("", e.mtype, e.acl ? "+" : "-");
    d.row("eacl", t);
  }
  // Contributors run last, in name order, and must write their rows in a fixed order, or equal
  // databases would give different digests.
  for (const auto &[name, rows] : contributors()) rows(*this, d);
  return d.text();
}

// Hashes the full text as a single row. When two digests differ, comparing the two digest_text()
// results line by line shows which row changed.
uint64_t Vob::digest() const {
  DigestWriter d;
  d.row("all", digest_text());
  return d.hash();
}

}  // namespace vobdb
