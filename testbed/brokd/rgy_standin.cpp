// The stand-in registry: the broker's registry procedures over in-memory databases.
#include "testbed/brokd/rgy_standin.h"

#include <cstring>
#include <functional>

#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"

namespace testbed {

namespace {

// Answers the broker's registry procedures from in-memory databases. The Registry constructor
// attaches a handler for each procedure to the broker's server. A handler decodes its request,
// takes the registry's lock, and encodes its reply before the lock and the decoded request go
// away. The five lookup procedures pass a match function to one shared search, which takes the
// lock itself. The public methods script answers and read back what was received under that same
// lock, except the ones that set faults on the server, and silence walks the list below for that.
constexpr uint32_t kProcs[] = {BROKD_PROC_RGY_GET_ID,     BROKD_PROC_RGY_FINDBYSTRING,
                               BROKD_PROC_RGY_FINDBYUUID, BROKD_PROC_RGY_GET,
                               BROKD_PROC_RGY_ADD,        BROKD_PROC_RGY_REMOVE,
                               BROKD_PROC_RGY_CHK_ACCESS, BROKD_PROC_RGY_GET_DTM,
                               BROKD_PROC_RGY_GET_DB,     BROKD_PROC_RGY_CLNT_CONF,
                               BROKD_PROC_RGY_SVR_CONF,   BROKD_PROC_RGY_GET_BACKUP,
                               BROKD_PROC_RGY_SET_BACKUP, BROKD_PROC_RGY_FINDBYATTR,
                               BROKD_PROC_RGY_GET_PATTERN};

// The template ties the filter to its record type before the cast erases it, so Decoded and reply
// cannot be compiled with a filter for another record.
template <class T>
xdrproc_t proc_of(bool_t (*f)(XDR *, T *)) {
  return reinterpret_cast<xdrproc_t>(f);
}

// A decoded request, freed with its filter.
template <class T>
struct Decoded {
  // Zeroed first, because XDR decoding allocates memory for null pointers and xdr_free passes over
  // them. That lets a half-decoded record be freed too.
  T rec{};
  xdrproc_t filter;
  bool ok;
  Decoded(const Request &r, bool_t (*f)(XDR *, T *)) : filter(proc_of(f)) {
    ok = r.decode_args(filter, &rec);
  }
  // Runs on every return of a handler, the garbage answer included. Strings in rec end here, so
  // anything the registry keeps must be copied out of it.
  ~Decoded() { xdr_free(filter, reinterpret_cast<char *>(&rec)); }
};

// A refusal at the RPC level without a reply header, since the xid may not have been decoded.
Answer garbage() { return Answer{GARBAGE_ARGS, {}}; }

// The record is encoded before this returns, so it may point at locals of the caller or at
// registry text while the lock is held.
template <class T>
Answer reply(bool_t (*f)(XDR *, T *), const T &rec) {
  return Answer{SUCCESS, encode(proc_of(f), &rec)};
}

// A refused lookup answers with this header alone too, without stamp, position or entries.
Answer status_reply(uint32_t xid, int32_t status) {
  brokd_hdr_reply_t h{xid, status};
  return reply(xdr_brokd_hdr_reply_t, h);
}

// The database's stamp: the first uuid names the database, the second counts its changes.
rgy_dbstamp_t stamp_of(int32_t db, uint32_t changes) {
  // Zeroing the whole stamp matters, because add compares the second uuid byte by byte. Database 3
  // after 5 changes gets first.time_low 0xdb000003 and second.time_low 5.
  rgy_dbstamp_t s{};
  s.first.time_low = 0xdb000000u | static_cast<uint32_t>(db);
  s.second.time_low = changes;
  s.second.time_mid = 0x5ec;
  return s;
}

// The value of item `name` in an entry text (the last one), or false.
bool item_value(const std::string &text, const char *name, std::string *value) {
  rgy_flex_entry_t list{};
  // A text that does not parse counts as lacking the item, and *value stays as the caller set it.
  if (rgy_expand_flex_entry(text.c_str(), &list) != 0) return false;
  const rgy_flex_item_t *it = rgy_find_item(&list, name);
  // Copied before the list that holds the value is destroyed.
  if (it != nullptr) *value = it->value;
  rgy_destroy_flex_entry(&list);
  return it != nullptr;
}

}  // namespace

// Kept outside the unnamed namespace so that it is the testbed::RegistryHandlers that Registry
// names as its friend, which opens the private state to the handlers.
struct RegistryHandlers {
  using Match = std::function<bool(const Registry::Entry &)>;

  // The search: entries of the region that match, from the request's position on.
  static Answer search(Registry &r, uint32_t xid, const brokd_registry_get_req_t &g,
                       const Match &match) {
    // The mutex is not recursive, so callers must not hold it and match must not call Registry's
    // public methods. It stays held through the reply, because found and out point into the stored
    // entries.
    std::lock_guard<std::mutex> guard(r.lock_);
    if (r.status_ != 0) return status_reply(xid, r.status_);
    // A database number not seen before becomes an empty database, so searching it succeeds with
    // no entries.
    Registry::Db &db = r.dbs_[g.db];
    std::vector<const Registry::Entry *> found;
    // A null region in the request is treated as empty and accepts entries of every region.
    const std::string region = g.region != nullptr ? g.region : "";
    for (const Registry::Entry &e : db.entries)
      if ((region.empty() || e.region.empty() || e.region == region) && match(e))
        found.push_back(&e);
    // A position is the number of the next entry to hand out, so that removals between the
    // batches of a search skip nothing.
    size_t start = 0;
    while (start < found.size() && found[start]->number < g.position) ++start;
    // A maximum of zero or less asks for nothing. The scripted extra is added next and the sum is
    // capped by what is left: maximum 2 and extra 1 with five matches give 3, with two matches 2.
    size_t n = g.maximum > 0 ? static_cast<size_t>(g.maximum) : 0;
    size_t avail = found.size() - start;
    size_t give = n + static_cast<size_t>(r.extra_);
    if (give > avail) give = avail;
    std::vector<rgy_elist_entry_t> out;
    for (size_t i = 0; i < give; ++i)
      out.push_back({found[start + i]->number, const_cast<char *>(found[start + i]->text.c_str())});
    brokd_registry_get_reply_t rep{};
    rep.hdr = {xid, 0};
    // Form 1 answers a single-entry search that found at most one.
    rep.form = g.maximum == 1 && give <= 1 ? 1 : 2;
    rep.stamp = stamp_of(g.db, db.changes);
    // Zero means the end, which is unambiguous because numbers start at 1. With entries 1, 2, 4,
    // 5, position 2 and maximum 2, entries 2 and 4 go out and the next position is 5.
    rep.position = start + give < found.size() ? found[start + give]->number : 0;
    rep.entries.count = static_cast<u_int>(out.size());
    rep.entries.val = out.empty() ? nullptr : out.data();
    return reply(xdr_brokd_registry_get_reply_t, rep);
  }

  // The handlers hold the registry by reference, so it must stay alive for as long as the server
  // can pass them requests.
  static void attach(Registry &r) {
    StandIn &s = r.brokd_.server();
    s.on(BROKD_PROC_RGY_GET_ID, [&r](const Request &q) {
      Decoded<brokd_registry_get_id_req_t> d(q, xdr_brokd_registry_get_id_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      brokd_registry_get_id_reply_t rep{};
      rep.hdr = {d.rec.hdr.xid, 0};
      rep.stamp = stamp_of(d.rec.db, r.dbs_[d.rec.db].changes);
      // Varies the first uuid so that successive identifiers of an unchanged database differ,
      // while the second uuid, the one add checks, stays the same. The 16-bit field wraps after
      // 65536 identifiers.
      rep.stamp.first.time_mid = static_cast<uint16_t>(++r.ids_);
      return reply(xdr_brokd_registry_get_id_reply_t, rep);
    });
    s.on(BROKD_PROC_RGY_GET, [&r](const Request &q) {
      Decoded<brokd_registry_get_req_t> d(q, xdr_brokd_registry_get_req_t);
      if (!d.ok) return garbage();
      // The lock is not taken here, since search takes it. Region, position and maximum still
      // apply.
      return search(r, d.rec.hdr.xid, d.rec, [](const Registry::Entry &) { return true; });
    });
    s.on(BROKD_PROC_RGY_FINDBYSTRING, [&r](const Request &q) {
      Decoded<brokd_registry_findbystring_req_t> d(q, xdr_brokd_registry_findbystring_req_t);
      if (!d.ok) return garbage();
      const std::string item = d.rec.item, key = d.rec.key;
      return search(r, d.rec.get.hdr.xid, d.rec.get, [&](const Registry::Entry &e) {
        std::string v;
        // The comparison is exact over the whole value. An entry without the item does not match,
        // even for an empty key.
        return item_value(e.text, item.c_str(), &v) && v == key;
      });
    });
    s.on(BROKD_PROC_RGY_FINDBYUUID, [&r](const Request &q) {
      Decoded<brokd_registry_findbyuuid_req_t> d(q, xdr_brokd_registry_findbyuuid_req_t);
      if (!d.ok) return garbage();
      const std::string item = d.rec.item;
      const tbs_uuid_t key = d.rec.key;
      return search(r, d.rec.get.hdr.xid, d.rec.get, [&](const Registry::Entry &e) {
        std::string v;
        tbs_uuid_t u{};
        // Comparing parsed uuids makes two spellings that parse alike match. A value that is no
        // uuid is passed over without an error.
        return item_value(e.text, item.c_str(), &v) && tbs_str_to_uuid(v.c_str(), &u) == 0 &&
               tbs_uuid_eq(&u, &key);
      });
    });
    s.on(BROKD_PROC_RGY_FINDBYATTR, [&r](const Request &q) {
      Decoded<brokd_registry_findbyattr_req_t> d(q, xdr_brokd_registry_findbyattr_req_t);
      if (!d.ok) return garbage();
      const std::string item = d.rec.item, name = d.rec.attr_name, value = d.rec.attr_value;
      return search(r, d.rec.get.hdr.xid, d.rec.get, [&](const Registry::Entry &e) {
        std::string v;
        if (!item_value(e.text, item.c_str(), &v)) return false;
        char *found = nullptr;
        // v is a fresh copy for each entry, so the call works on a buffer apart from the stored
        // text.
        if (rgy_find_attrval(v.data(), name.c_str(), &found) != 0) return false;
        // An empty value asks only that the attribute be found.
        return value.empty() || (found != nullptr && value == found);
      });
    });
    s.on(BROKD_PROC_RGY_GET_PATTERN, [&r](const Request &q) {
      Decoded<brokd_registry_get_pattern_req_t> d(q, xdr_brokd_registry_get_pattern_req_t);
      if (!d.ok) return garbage();
      std::vector<std::string> pats;
      for (u_int i = 0; i < d.rec.patterns.count; ++i) pats.emplace_back(d.rec.patterns.val[i]);
      // This request has its own layout, so its fields are moved into the form search takes. The
      // region is borrowed from d, which outlives the search.
      brokd_registry_get_req_t g{};
      g.hdr = d.rec.hdr;
      g.db = d.rec.db;
      g.region = d.rec.region;
      g.position = d.rec.position;
      g.maximum = d.rec.maximum;
      // A pattern matches an entry whose text holds it.
      return search(r, d.rec.hdr.xid, g, [&](const Registry::Entry &e) {
        // One matching pattern is enough. No patterns match nothing, and an empty pattern matches
        // every entry.
        for (const std::string &p : pats)
          if (e.text.find(p) != std::string::npos) return true;
        return false;
      });
    });
    s.on(BROKD_PROC_RGY_ADD, [&r](const Request &q) {
      Decoded<brokd_registry_add_req_t> d(q, xdr_brokd_registry_add_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      Registry::Db &db = r.dbs_[d.rec.db];
      // Only the second uuid is compared, as get_id alters the first. An identifier taken at 4
      // changes is refused once a put has raised the count to 5.
      rgy_dbstamp_t now = stamp_of(d.rec.db, db.changes);
      // An identifier is stale once the database changed after its get_id.
      if (r.always_modified_ ||
          std::memcmp(&now.second, &d.rec.stamp.second, sizeof now.second) != 0)
        return status_reply(d.rec.hdr.xid, TBS_ST_REGISTRY_MODIFIED);
      // Reached only by an add that would otherwise succeed, so stale adds do not use up the
      // count. After modified_next(2), two current adds are refused and the third goes in.
      if (r.modified_next_ > 0) {
        --r.modified_next_;
        return status_reply(d.rec.hdr.xid, TBS_ST_REGISTRY_MODIFIED);
      }
      // Stays empty when the text has no -region item, which puts the entry in every region.
      std::string region;
      item_value(d.rec.text, "-region", &region);
      // Numbers only grow and are not reused after a removal. The entries therefore stay in
      // ascending order, which the position scan in search relies on.
      db.entries.push_back({db.next_number++, d.rec.text, region});
      r.changed(d.rec.db);
      return status_reply(d.rec.hdr.xid, 0);
    });
    s.on(BROKD_PROC_RGY_REMOVE, [&r](const Request &q) {
      Decoded<brokd_registry_remove_req_t> d(q, xdr_brokd_registry_remove_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      Registry::Db &db = r.dbs_[d.rec.db];
      for (auto it = db.entries.begin(); it != db.entries.end(); ++it) {
        if (it->number != d.rec.entry_number) continue;
        // The erase invalidates the iterator, so the loop must be left at once. Numbers are
        // unique, so there is no second match to look for.
        db.entries.erase(it);
        r.changed(d.rec.db);
        return status_reply(d.rec.hdr.xid, 0);
      }
      return status_reply(d.rec.hdr.xid, TBS_ST_NOT_FOUND);
    });
    s.on(BROKD_PROC_RGY_CHK_ACCESS, [&r](const Request &q) {
      Decoded<brokd_registry_chk_access_req_t> d(q, xdr_brokd_registry_chk_access_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      // A separate flag tells no password at all from an empty one.
      if (!r.have_password_) return status_reply(d.rec.hdr.xid, TBS_ST_NOT_FOUND);
      return status_reply(d.rec.hdr.xid, r.password_ == d.rec.password ? 0 : TBS_ST_EACCES);
    });
    s.on(BROKD_PROC_RGY_GET_DTM, [&r](const Request &q) {
      Decoded<brokd_registry_get_dtm_req_t> d(q, xdr_brokd_registry_get_dtm_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      brokd_registry_get_dtm_reply_t rep{};
      rep.hdr = {d.rec.hdr.xid, 0};
      rep.stamp = stamp_of(d.rec.db, r.dbs_[d.rec.db].changes);
      rep.uuid1 = rep.stamp.first;
      rep.uuid2 = rep.stamp.second;
      return reply(xdr_brokd_registry_get_dtm_reply_t, rep);
    });
    s.on(BROKD_PROC_RGY_GET_DB, [&r](const Request &q) {
      Decoded<brokd_registry_get_db_req_t> d(q, xdr_brokd_registry_get_db_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      std::vector<rgy_db_info_t> list;
      // Lists every database number, used or not. The first uuid depends on the number alone, so a
      // change count of 0 serves for all of them.
      for (int32_t i = 0; i < RGY_DB_COUNT; ++i) {
        rgy_db_info_t info{};
        info.number = i;
        info.text = const_cast<char *>(registry_db_name(i));
        info.uuid1 = stamp_of(i, 0).first;
        info.value = d.rec.selector;
        list.push_back(info);
      }
      brokd_registry_get_db_reply_t rep{};
      rep.hdr = {d.rec.hdr.xid, 0};
      rep.list.count = static_cast<u_int>(list.size());
      rep.list.val = list.data();
      return reply(xdr_brokd_registry_get_db_reply_t, rep);
    });
    s.on(BROKD_PROC_RGY_CLNT_CONF, [&r](const Request &q) {
      Decoded<brokd_registry_clnt_conf_req_t> d(q, xdr_brokd_registry_clnt_conf_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      // Recorded before the status is looked at, so a call answered with a scripted failure still
      // shows in the kinds.
      r.clnt_kinds_.push_back(d.rec.kind);
      return status_reply(d.rec.hdr.xid, r.status_);
    });
    s.on(BROKD_PROC_RGY_SVR_CONF, [&r](const Request &q) {
      Decoded<brokd_registry_svr_conf_req_t> d(q, xdr_brokd_registry_svr_conf_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      r.svr_kinds_.push_back(d.rec.kind);
      // The registry-wide status takes precedence over the one scripted for this procedure.
      return status_reply(d.rec.hdr.xid, r.status_ != 0 ? r.status_ : r.svr_conf_status_);
    });
    s.on(BROKD_PROC_RGY_GET_BACKUP, [&r](const Request &q) {
      Decoded<brokd_registry_get_backup_req_t> d(q, xdr_brokd_registry_get_backup_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      brokd_registry_get_backup_reply_t rep{};
      rep.hdr = {d.rec.hdr.xid, 0};
      // Points into backup_, so the lock must last until the reply is encoded.
      rep.text = const_cast<char *>(r.backup_.c_str());
      return reply(xdr_brokd_registry_get_backup_reply_t, rep);
    });
    s.on(BROKD_PROC_RGY_SET_BACKUP, [&r](const Request &q) {
      Decoded<brokd_registry_set_backup_req_t> d(q, xdr_brokd_registry_set_backup_req_t);
      if (!d.ok) return garbage();
      std::lock_guard<std::mutex> guard(r.lock_);
      if (r.status_ != 0) return status_reply(d.rec.hdr.xid, r.status_);
      r.backup_ = d.rec.text;
      return status_reply(d.rec.hdr.xid, 0);
    });
  }
};

Registry::Registry(Brokd &brokd) : brokd_(brokd) { RegistryHandlers::attach(*this); }

// Takes no lock, so the caller must hold it. Each call makes the identifiers given out earlier for
// this database stale.
void Registry::changed(int32_t db) { ++dbs_[db].changes; }

// Skips the stamp check and the scripted refusals of add. The region is stored as passed and is
// not read from the text.
uint32_t Registry::put(int32_t db, const std::string &text, const std::string &region) {
  std::lock_guard<std::mutex> guard(lock_);
  Db &d = dbs_[db];
  const uint32_t n = d.next_number++;
  d.entries.push_back({n, text, region});
  changed(db);
  return n;
}

std::vector<Registry::Entry> Registry::entries(int32_t db) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Looks up without creating, so asking about an unused database leaves no trace. The caller gets
  // a copy.
  auto it = dbs_.find(db);
  return it == dbs_.end() ? std::vector<Entry>{} : it->second.entries;
}

void Registry::set_password(const std::string &password) {
  std::lock_guard<std::mutex> guard(lock_);
  password_ = password;
  have_password_ = true;
}

void Registry::set_backup(const std::string &text) {
  std::lock_guard<std::mutex> guard(lock_);
  backup_ = text;
}

std::string Registry::backup() const {
  std::lock_guard<std::mutex> guard(lock_);
  return backup_;
}

std::vector<int32_t> Registry::clnt_conf_kinds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return clnt_kinds_;
}

std::vector<int32_t> Registry::svr_conf_kinds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return svr_kinds_;
}

void Registry::set_svr_conf_status(int32_t status) {
  std::lock_guard<std::mutex> guard(lock_);
  svr_conf_status_ = status;
}

// Replaces any remaining count, and zero cancels it.
void Registry::modified_next(int32_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  modified_next_ = n;
}

void Registry::always_modified(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  always_modified_ = on;
}

// The databases are kept, so setting 0 brings back the earlier answers.
void Registry::set_status(int32_t status) {
  std::lock_guard<std::mutex> guard(lock_);
  status_ = status;
}

// Sets faults on the server and touches no registry state, so it needs no lock. silence(false)
// also sets none on the pattern procedure, which undoes pattern_unavailable.
void Registry::silence(bool on) {
  for (uint32_t p : kProcs) brokd_.server().fault(p, on ? Fault::no_answer : Fault::none);
}

void Registry::pattern_unavailable() {
  brokd_.server().fault(BROKD_PROC_RGY_GET_PATTERN, Fault::proc_unavailable);
}

// Applies to each batch of a search, up to the entries that are left.
void Registry::set_extra_entries(int32_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  extra_ = n;
}

}  // namespace testbed
