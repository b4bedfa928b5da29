// The VOB database stand-in's model: VOBs with their objects, version trees, transactions and
// server-held cursors, held in memory.  A test seeds it directly (fixture.h) or through the
// procedures; the procedure handlers read and change it only through these calls.
//
// Defaults: one Model per stand-in, guarded by the stand-in's lock (the model itself takes no
// lock).  Statuses are database statuses (0 success, 2 not found, 8 dbid not found, 11 no
// write, 12 incompatible).
#ifndef QL_TESTBED_VOBDB_MODEL_H
#define QL_TESTBED_VOBDB_MODEL_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/tbs_cr.h"
#include "testbed/vobdb/model_read_obj.h"
#include "testbed/vobdb/model_type.h"
#include "testbed/vobdb/model_user.h"
#include "tbs/vob_xdr_mastership.h"
#include "testbed/vobdb/model_lock.h"
#include "testbed/vobdb/model_nsdir.h"
#include "testbed/vobdb/model_obj.h"
#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobdb/model_sfm.h"
#include "testbed/vobdb/model_oplog.h"
#include "testbed/vobdb/model_txn.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobdb/model_vobq.h"
#include "testbed/vobdb/model_activity.h"

namespace vobdb {

// Meta-types the model gives meaning to (the data model's codes).
enum : vob_mtype_t {
  kMtypeVob = 1,
  kMtypeElement = 5,
  kMtypeVersion = 8,
  kMtypeBranch = 11,
  kMtypeElementType = 13,
  kMtypeBranchType = 14,
  kMtypeUser = 32,
  kMtypePolicy = 43,
  kMtypeRolemap = 44,
};

struct Object {
  db_dbid_t dbid = 0;
  tbs_oid_t oid{};
  vob_mtype_t mtype = 0;
  std::string name;
  db_dbid_t type = 0;     // dbid of its type object, 0 for none
  db_dbid_t master = 0;   // dbid of the master replica
  uint32_t flags = 0;
  tbs_fstat_db_t fstat{};
  tbs_timeval_t created{};  // a version's time on its branch
  // The version tree: an element's branches; a branch's element, parent version and versions
  // (in order of creation); a version's branch and number.
  db_dbid_t element = 0;
  db_dbid_t branch = 0;
  db_dbid_t parent = 0;
  uint32_t number = 0;
  std::vector<db_dbid_t> children;
  // A pool's kind; a user's domain (its name is the login).
  int32_t pool_kind = 0;
  // A pool's parameters as its last record stored them (170); no alert command when unset.
  int32_t pool_max = 0;
  int32_t pool_reclaim = 0;
  int32_t pool_age = 0;
  std::optional<std::string> pool_alert;
  db_dbid_t domain = 0;
  // The pool an element's versions or a derived object's data are stored in (0: none).
  db_dbid_t pool = 0;
  // An element's pool list as the database keeps it: slot 0 names no kind, then the source,
  // derived and cleartext pools (shorter when the element was given fewer).
  std::vector<db_dbid_t> pools;
  // References that keep the object they name from being deleted (model_obj.h).
  db_dbid_t supertype = 0;
  db_dbid_t policy = 0;
  db_dbid_t rolemap = 0;
  // A type's occurrence rule, the kind-specific word and type-manager name of its type info.
  int32_t occurs = 0;
  int32_t type_word = 0;
  std::string manager;
  // An element's recorded component root directory element and the id that confirms it (a
  // record is valid when the two agree).
  db_dbid_t crde = 0;
  db_dbid_t crde_confirm = 0;
};

// One entry of a role map's effective ACLs: its object kind, with an empty ACL or none.
struct EaclEntry {
  vob_mtype_t mtype = 0;
  bool acl = true;
};

struct Transaction {
  int32_t intent = 0;  // 1 read, 2 write, 3 lock
  int32_t area = 0;    // 1 or 2
  int depth = 0;       // nesting: the outermost end commits
  std::string command; // the command text the outermost start named ("" for none)
  std::vector<std::function<void()>> undo;  // newest last
};

class Vob {
 public:
  // A database holding its VOB object (well-known object 1), or, `empty`, none.
  Vob(std::string pathname, vob_feature_level_t level, bool empty = false);

  const std::string &pathname() const { return pathname_; }
  vob_feature_level_t feature_level() const { return feature_level_; }
  // The VOB object: well-known object 1, which a client that made the database records
  // itself.
  db_dbid_t vob_object() const {
    const auto it = wk_.find(1);
    return it != wk_.end() ? it->second : vob_object_;
  }
  std::vector<db_dbid_t> &replicas() { return replicas_; }

  // --- Objects: dbids are given in increasing order and never again, even after an abort.
  // Writes need a write transaction (status 11 otherwise) unless made by a fixture
  // (seed = true), which writes outside every transaction. ---
  int create(Object object, db_dbid_t *dbid, bool seed = false);
  int remove(db_dbid_t dbid, bool seed = false);
  // Changes an object in place (8 for an unknown dbid); an abort restores it.
  int modify(db_dbid_t dbid, const std::function<void(Object &)> &change, bool seed = false);
  // Every object, in dbid order.
  const std::map<db_dbid_t, Object> &objects() const { return objects_; }
  const Object *find(db_dbid_t dbid) const;
  const Object *find_oid(const tbs_oid_t &oid) const;
  const Object *find_name(vob_mtype_t mtype, const std::string &name) const;
  // A version at the end of `branch` (fails with 8 for an unknown branch).
  int add_version(db_dbid_t branch, db_dbid_t *version, bool seed = false);

  // --- Transactions (model_txn.h): those of the current session ---
  // A start inside a transaction nests in it (same area only: 12 otherwise); the command
  // text is the outermost start's.  A write start while another session holds the write
  // transaction answers 3.  Ending or aborting without a transaction is 2.
  int start_trans(int32_t intent, int32_t area, const std::string &command = "");
  int end_trans();
  int abort_trans();
  // The current session's transaction; for session 0 without one, the writing session's.
  bool in_trans() const;
  const Transaction &transaction() const;
  bool writable() const { return write_status(false) == 0; }

  // The generation number: changes only when the database is replaced, or set by a test.
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t g) { generation_ = g; }
  // The number the next replacement gives (0: one more than now).
  void set_next_generation(uint32_t g) { next_generation_ = g; }
  void replace();  // a reformat, load or restore: the objects go and the generation moves on

  // --- Well-known objects: a number names an object (a write) ---
  int set_wk(uint32_t number, db_dbid_t dbid);
  const db_dbid_t *wk(uint32_t number) const;

  // --- Area locks (model_lock.h): the current transaction's area ---
  int lock_area();
  int unlock_area();
  bool area_locked(int32_t area) const;

  // --- What the database is: its schema version, its mode, its logs ---
  int32_t schema_version = 54;
  int32_t second_version = 0;
  int32_t mode = 0;
  std::vector<std::string> logs;
  // The load program's file this database was made from ("" none), told apart by its inode,
  // size and modification time (model_load.cpp).
  std::string load_mark;

  // --- What the caller may do: the ACL-enforcement setting (any value, so that a test can
  // store one the client refuses), the permission bits a test states on an object (by the
  // user SID text the request carries, "" for every user), which answer ahead of the access
  // rule (held_permissions, vobdb.h), and the effective ACLs of role maps. ---
  int32_t acl_enforcement = 1;
  std::map<db_dbid_t, std::map<std::string, uint32_t>> permissions;
  std::map<db_dbid_t, std::vector<EaclEntry>> effective_acls;
  // --- User records (model_user.h) ---
  UserRows users;

  // --- Facts of single objects that only the generic object reads answer from ---
  ObjFacts obj_facts;
  // --- Rows of types beyond the object's own (model_type.h) ---
  TypeRows types;
  // --- A domain object's domain id (269, 270), by domain ---
  std::map<db_dbid_t, std::string> domain_ids;
  // --- Access control (model_acl.h): its rows, and the write check and the journal its
  // writes use ---
  AclState acl;
  int write_check(bool seed = false) const { return write_status(seed); }
  void journal_undo(bool seed, std::function<void()> undo) { journal(seed, std::move(undo)); }
  // --- Loading (model_load.cpp): this database as it stood at its last commit, under another
  // pathname and with the next generation number ---
  std::unique_ptr<Vob> committed_copy(const std::string &pathname);

 private:
  std::string pathname_;
  vob_feature_level_t feature_level_;
  db_dbid_t vob_object_ = 0;
  std::vector<db_dbid_t> replicas_;
  std::map<db_dbid_t, Object> objects_;
  // The objects by oid, each oid's dbids in increasing order: find_oid answers as a scan of
  // objects_ would (the first holder in dbid order) without walking every object.  Only
  // put_object and drop_object change objects_'s rows so that the two never part.
  std::map<std::array<unsigned char, sizeof(tbs_oid_t)>, std::set<db_dbid_t>> by_oid_;
  void put_object(Object object);
  void drop_object(db_dbid_t dbid);
  db_dbid_t next_dbid_ = 1;
  uint32_t next_oid_ = 1;
  uint32_t generation_ = 1;
  uint32_t next_generation_ = 0;
  std::map<uint32_t, db_dbid_t> wk_;
  std::vector<int32_t> locked_areas_;

  void journal(bool seed, std::function<void()> undo);

 public:
  // --- Sessions and the write rules (model_txn.h) ---
  // The session that the following calls act for (0: the test's own); the stand-in sets it
  // for each request and puts 0 back afterwards.
  void use_session(int32_t session) { session_ = session; }
  int32_t session() const { return session_; }
  // The session holding the write transaction, -1 for none.
  int32_t writer() const { return writer_; }
  // A session goes (closed or its connection dropped): its transaction is undone.
  void end_session(int32_t session);
  // 0 when the current session may write now, else the status of the refusal (1 or 11).
  int write_status(bool seed) const;
  // The transaction the current session's writes go into (NULL for none).
  Transaction *write_transaction();
  // Journals an undo for the current write (nothing for a seed).
  void undo_with(std::function<void()> undo) { journal(false, std::move(undo)); }
  // Journals the present value (or absence) of map row `key`, restored by an abort.
  template <class Map>
  void journal_row(Map &map, const typename Map::key_type &key) {
    auto it = map.find(key);
    std::optional<typename Map::mapped_type> old;
    if (it != map.end()) old = it->second;
    journal(false, [&map, key, old] {
      if (old) map[key] = *old;
      else map.erase(key);
    });
  }
  // Removes map row `key` in the current write transaction: the write rule's status, 2 when
  // there is no such row.
  template <class Map>
  int erase_row(Map &map, const typename Map::key_type &key) {
    if (const int st = write_status(false)) return st;
    if (map.count(key) == 0) return 2;
    journal_row(map, key);
    map.erase(key);
    return 0;
  }
  // Journals a whole value, restored by an abort.
  template <class T>
  void journal_value(T &value) {
    journal(false, [&value, old = value] { value = old; });
  }
  // The calls of each procedure in each session's present (or last) transaction, counted by
  // the stand-in; a session's counts start again with its outermost start.
  std::map<int32_t, std::map<uint32_t, size_t>> trans_calls;
  // The state digest: every row, ids included, counters left out.
  uint64_t digest() const;
  std::string digest_text() const;

  // --- Objects' rules and events (model_obj.h) ---
  // Creation with the oid and name rules (16).
  int create_object(Object object, db_dbid_t *dbid);
  int rename(db_dbid_t dbid, const std::string &name);
  // Deletion with the reference rule (15); the lock and events go with the object.
  int delete_object(db_dbid_t dbid);
  // The first object naming `dbid` as type, supertype, policy, role map or parent, 0 for none.
  db_dbid_t referrer(db_dbid_t dbid) const;
  int add_event(Event event, db_dbid_t *dbid, bool seed = false);
  int delete_event(db_dbid_t dbid);
  // 240: all or none (2 when one is unknown).
  int delete_events(const std::vector<db_dbid_t> &dbids);
  // 72: the comment of one event (8 when unknown).
  int set_event_comment(db_dbid_t dbid, const std::string &comment);
  std::map<db_dbid_t, Event> events;
  // The directory versions naming an object (56) beyond those whose entries name it, as
  // seeded.
  std::map<db_dbid_t, std::vector<db_dbid_t>> parent_dirs;
  // --- Directory versions' entries and symbolic links' texts (model_nsdir.h) ---
  NsdirRows nsdir;

  // --- Derived objects' data records (86) and container records (61), as seeded ---
  struct DoRecord {
    bool has_data = false;  // the data lies in a container of the VOB
    db_dbid_t place = 0;    // that container, else the view holding the data
    db_dbid_t pool = 0;
    db_dbid_t record = 0;   // the configuration record that built it
    std::vector<std::pair<db_dbid_t, std::string>> names{};  // (directory element, name)
  };
  std::map<db_dbid_t, DoRecord> do_records;
  // How many derived objects a configuration-record lookup by oids (336) answers for at most
  // (0: the whole request; below 0: none).
  int32_t crh_answer_cap = 0;
  std::map<db_dbid_t, std::string> containers;  // pathname relative to the container's pool
  // The source container of each version holding data of its own (62), as seeded.
  std::map<db_dbid_t, db_dbid_t> ver_containers;
  // Derived-object reference counts (the second area): a count per derived object's oid and
  // view uuid, both kept as their 16 raw bytes.  A pair whose count falls to 0 goes.
  using LinkKey = std::pair<std::string, std::string>;
  static LinkKey link_key(const tbs_oid_t &oid, const tbs_uuid_t &view) {
    return {std::string(reinterpret_cast<const char *>(&oid), sizeof oid),
            std::string(reinterpret_cast<const char *>(&view), sizeof view)};
  }
  std::map<LinkKey, int32_t> link_counts;
  // Configuration records by handle: the view holding the data (0: the data is in the VOB)
  // and the derived objects built by it.  A record with no derived object left is stranded.
  struct CrRecord {
    CrRecord() = default;
    CrRecord(db_dbid_t in_view, std::vector<db_dbid_t> built)
        : view(in_view), dos(std::move(built)) {}
    db_dbid_t view = 0;
    std::vector<db_dbid_t> dos;
    // The record's own parts as 209 and 211 stored them: the compressed data (when
    // VOB-resident), the derived objects' oids, the sub-records, the two values, the hashes.
    bool has_data = false;
    int32_t fmt_version = 0;
    std::string data{};
    std::vector<tbs_oid_t> oids{};
    std::vector<db_dbid_t> subs{};
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::vector<tbs_cr_dep_hash_t> hashes{};
  };
  std::map<db_dbid_t, CrRecord> cr_records;

  // --- Locks (model_lock.h) ---
  std::map<db_dbid_t, ObjLock> locks;
  int set_lock(db_dbid_t dbid, ObjLock lock);
  int delete_lock(db_dbid_t dbid);

  // --- Operation log, epoch and export rows, replicas (model_oplog.h) ---
  std::map<uint32_t, OplogEntry> oplog;          // by order
  std::map<db_dbid_t, uint32_t> oplog_last;      // a replica's last id
  std::map<db_dbid_t, EpochRow> epoch_rows;
  std::map<db_dbid_t, std::map<time_t, EpochRow>> export_rows;
  std::map<db_dbid_t, ReplicaInfo> replica_info;
  std::map<db_dbid_t, vob_feature_level_t> replica_levels;
  std::map<db_dbid_t, RptypeInfo> rptype_info;
  // The release information (326): the highest feature level the database supports and its
  // flags word (bit 0: replica feature levels kept as attributes), as a test states them.
  vob_feature_level_t release_level = 8;
  uint32_t release_flags = 0;
  db_dbid_t local_replica = 0;  // 0: the database is not replicated
  db_dbid_t local_unnamed = 0;  // the local replica while its slot 21 is cleared for another
  int append_oplog(OplogEntry entry, uint32_t *order, bool seed = false);
  const OplogEntry *find_oplog(db_dbid_t replica, uint32_t id) const;

  // --- Database settings and the server time ---
  vob_feature_level_t min_client_level = 0;
  std::optional<credutl_sid_credentials_t> owner;
  std::optional<vob_evil_twin_info_t> evil_twin;
  int raise_feature_level(vob_feature_level_t level);
  int64_t clock_offset = 0;  // seconds added to the host clock
  tbs_timeval_t server_time() const;

  // --- The whole-VOB queries' rows (model_vobq.h), seeded by tests ---
  VobQueries queries;
  // --- Activity records, role maps and timelines (model_activity.h), seeded by tests ---
  ActivityRows activities;
  // --- Checkpoints and process definitions (model_procdef.h), seeded by tests ---
  ProcessRows process;
  // --- Task objects of the project model (model_sfm.h), seeded by tests ---
  SfmRows sfm;
  // --- Views and what names them (model_view.cpp): a view object goes with the last
  // checkout, derived object kept in the view, configuration record or work entry naming
  // it; one that nothing named stays.  Both journal. ---
  // A checked-out version's checkout (and its row) leaves with the version.
  void forget_ckout(db_dbid_t version);
  // Removes the view object when nothing names it any more.
  void release_view(db_dbid_t view);
  bool view_named(db_dbid_t view) const;
  // Whether some session holds a transaction here.
  bool any_trans() const {
    for (const auto &t : trans_)
      if (t.second.depth > 0) return true;
    return false;
  }

 private:
  int32_t session_ = 0;
  int32_t writer_ = -1;
  std::map<int32_t, Transaction> trans_;  // by session
  uint32_t next_order_ = 1;
};

// A server-held scan: its keys fixed when the first batch is asked for.
struct Cursor {
  Vob *vob = nullptr;
  std::vector<db_dbid_t> keys;
  size_t next = 0;
  std::function<bool(db_dbid_t)> alive;  // whether a key still exists (empty: an object)
};

class Model {
 public:
  // A VOB at its pathname ("/vobs/a"; "\\" and "/" alike); replaces one of that pathname.
  Vob &add_vob(const std::string &pathname, vob_feature_level_t level = 8);
  Vob *vob(const std::string &pathname);
  // The database procedures on a server host: creating (16 when one exists, 12 for a schema
  // the server does not support) and deleting (2 when unknown, 15 while open) a database.  A
  // created database is empty: no VOB object and no well-known numbers until the client
  // writes them (322 answers zeros for well-known object 1 meanwhile).
  int create_db(const std::string &pathname, int32_t mode, int32_t schema_version);
  int delete_db(const std::string &pathname);
  // The schema versions the server creates, in its order.
  std::vector<int32_t> schemas = {54, 80};

  // Open databases by handle number.
  struct Open {
    Vob *vob = nullptr;
    int32_t intent = 0;
    uint64_t conn = 0;  // the connection it was opened on (0: none known)
  };
  int32_t open(Vob *vob, int32_t intent);
  Open *opened(int32_t handle);
  // Closing a handle ends its session: an open transaction is undone.
  bool close(int32_t handle);
  // --- Sessions (model_txn.h) ---
  // Every handle opened on connection `conn` is closed, as when the connection drops.
  void drop_connection(uint64_t conn);
  // Puts every database back to session 0 after a request.
  void reset_sessions();
  // Every database, by pathname.
  std::vector<Vob *> vobs() const;

  // --- Cursors ---
  // The next batch of a scan: `keys` is called once, for the first batch (cursor 0), and its
  // entries are walked in order, leaving out those that no longer exist.  At most `maximum`
  // (and the batch cap) entries come back; the cursor is 0 with the last batch.
  // `alive` tells whether a key still exists (by default: an object of that dbid).
  std::vector<db_dbid_t> next_batch(Vob *vob, db_rcursor_h_t *cursor, int32_t maximum,
                                    const std::function<std::vector<db_dbid_t>()> &keys,
                                    const std::function<bool(db_dbid_t)> &alive = {});
  bool close_cursor(db_rcursor_h_t cursor);
  size_t open_cursors() const { return cursors_.size(); }
  void set_batch_cap(int32_t cap) { batch_cap_ = cap; }
  int32_t batch_cap() const { return batch_cap_; }
  // The cursor reports its end only with an empty batch after the last entries, as servers
  // may.
  void set_finish_empty(bool on) { finish_empty_ = on; }
  size_t batches() const { return batches_; }
  // Raised when a transaction starts on one database while another holds one.
  bool two_in_trans = false;

  // --- Loading (model_load.cpp): an unknown database whose directory holds a load program's
  // "vobdb.load" becomes a copy of the committed state of the database it names; NULL when
  // the directory holds none or the named database is unknown ---
  // A known database whose directory holds a load file it was not made from (a reformat's
  // load, moved into place) becomes a copy likewise; when the named database is unknown, the
  // one the pathname held is taken, since a reformat moves the dumped directory aside before
  // its load is moved in.  Returns the database now at the pathname (NULL: none).
  Vob *load_marked(const std::string &pathname);

  // --- Schema pairs for pathnames that hold no database the model knows (a reformat's
  // "db.reformat" or "dump.done"), as a test states them: 207 answers the database's schema
  // and the host's ---
  void set_schema_pair(const std::string &pathname, int32_t schema, int32_t host_schema);
  // false when none was stated.
  bool schema_pair(const std::string &pathname, int32_t *schema, int32_t *host_schema) const;

 private:
  std::map<std::string, std::unique_ptr<Vob>> vobs_;
  std::map<std::string, std::pair<int32_t, int32_t>> schema_pairs_;
  std::map<int32_t, Open> opens_;
  int32_t next_open_ = 1;
  std::map<db_rcursor_h_t, Cursor> cursors_;
  db_rcursor_h_t next_cursor_ = 1;
  int32_t batch_cap_ = 0;  // 0: none
  bool finish_empty_ = false;
  size_t batches_ = 0;
};

}  // namespace vobdb

#endif
