// The VOB database stand-in's model: VOBs with their objects, version trees, transactions and
// server-held cursors, held in memory.  A test seeds it directly (fixture.h) or through the
// procedures; the procedure handlers read and change it only through these calls.
//
// Defaults: one Model per stand-in, guarded by the stand-in's lock (the model itself takes no
// lock).  Statuses are database statuses (0 success, 2 not found, 8 dbid not found, 11 no
// write, 12 incompatible).
#ifndef QL_TESTBED_VOBDB_MODEL_H
#define QL_TESTBED_VOBDB_MODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "testbed/vobdb/model_acl.h"

namespace vobdb {

// Meta-types the model gives meaning to (the basic types' codes).
enum : vob_mtype_t {
  kMtypeVob = 1,
  kMtypeElement = 5,
  kMtypeBranch = 6,
  kMtypeVersion = 7,
  kMtypeElementType = 12,
  kMtypeBranchType = 13,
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
  db_dbid_t domain = 0;
};

// One entry of a role map's effective ACLs: its object kind, with an empty ACL or none.
struct EaclEntry {
  vob_mtype_t mtype = 0;
  bool acl = true;
};

struct Transaction {
  int32_t intent = 0;  // 1 read, 2 write
  int32_t area = 0;    // 1 or 2
  int depth = 0;       // nesting: the outermost end commits
  std::string command; // the command text the outermost start named ("" for none)
  std::vector<std::function<void()>> undo;  // newest last
};

class Vob {
 public:
  Vob(std::string pathname, vob_feature_level_t level);

  const std::string &pathname() const { return pathname_; }
  vob_feature_level_t feature_level() const { return feature_level_; }
  db_dbid_t vob_object() const { return vob_object_; }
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

  // --- Transactions ---
  // A start inside a transaction nests in it (same area only: 12 otherwise); the command
  // text is the outermost start's.  Ending or aborting without a transaction is 2.
  int start_trans(int32_t intent, int32_t area, const std::string &command = "");
  int end_trans();
  int abort_trans();
  bool in_trans() const { return trans_.depth > 0; }
  const Transaction &transaction() const { return trans_; }
  bool writable() const { return trans_.depth > 0 && trans_.intent == 2; }

  // The generation number: changes only when the database is replaced, or set by a test.
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t g) { generation_ = g; }
  // The number the next replacement gives (0: one more than now).
  void set_next_generation(uint32_t g) { next_generation_ = g; }
  void replace();  // a reformat, load or restore: the objects go and the generation moves on

  // --- Well-known objects: a number names an object (a write) ---
  int set_wk(uint32_t number, db_dbid_t dbid);
  const db_dbid_t *wk(uint32_t number) const;

  // --- Area locks: the current transaction's area is locked until unlocked or the outermost
  // transaction ends (2 without a transaction) ---
  int lock_area();
  int unlock_area();
  bool area_locked(int32_t area) const;

  // --- What the database is: its schema version, its mode, its logs ---
  int32_t schema_version = 54;
  int32_t second_version = 0;
  int32_t mode = 0;
  std::vector<std::string> logs;

  // --- What the caller may do: the ACL-enforcement setting (any value, so that a test can
  // store one the client refuses), the permission bits on each object (by the user SID text
  // the request carries, "" for every user; all bits where none is stated), and the
  // effective ACLs of role maps ---
  int32_t acl_enforcement = 1;
  std::map<db_dbid_t, std::map<std::string, uint32_t>> permissions;
  uint32_t permission(db_dbid_t dbid, const std::string &user) const;
  std::map<db_dbid_t, std::vector<EaclEntry>> effective_acls;

  // --- Access control (model_acl.h): its rows, and the write check and the journal its
  // writes use ---
  AclState acl;
  int write_check(bool seed = false) const { return may_write(seed) ? 0 : 11; }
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
  db_dbid_t next_dbid_ = 1;
  uint32_t next_oid_ = 1;
  uint32_t generation_ = 1;
  uint32_t next_generation_ = 0;
  std::map<uint32_t, db_dbid_t> wk_;
  std::vector<int32_t> locked_areas_;
  Transaction trans_;

  bool may_write(bool seed) const { return seed || writable(); }
  void journal(bool seed, std::function<void()> undo);
};

// A server-held scan: its keys fixed when the first batch is asked for.
struct Cursor {
  Vob *vob = nullptr;
  std::vector<db_dbid_t> keys;
  size_t next = 0;
};

class Model {
 public:
  // A VOB at its pathname ("/vobs/a"; "\\" and "/" alike); replaces one of that pathname.
  Vob &add_vob(const std::string &pathname, vob_feature_level_t level = 8);
  Vob *vob(const std::string &pathname);
  // The database procedures on a server host: creating (16 when one exists, 12 for a schema
  // the server does not support) and deleting (2 when unknown, 15 while open) a database.
  int create_db(const std::string &pathname, int32_t mode, int32_t schema_version);
  int delete_db(const std::string &pathname);
  // The schema versions the server creates, in its order.
  std::vector<int32_t> schemas = {54, 80};

  // Open databases by handle number.
  struct Open {
    Vob *vob = nullptr;
    int32_t intent = 0;
  };
  int32_t open(Vob *vob, int32_t intent);
  Open *opened(int32_t handle);
  bool close(int32_t handle);

  // --- Cursors ---
  // The next batch of a scan: `keys` is called once, for the first batch (cursor 0), and its
  // entries are walked in order, leaving out those that no longer exist.  At most `maximum`
  // (and the batch cap) entries come back; the cursor is 0 with the last batch.
  std::vector<db_dbid_t> next_batch(Vob *vob, db_rcursor_h_t *cursor, int32_t maximum,
                                    const std::function<std::vector<db_dbid_t>()> &keys);
  bool close_cursor(db_rcursor_h_t cursor);
  size_t open_cursors() const { return cursors_.size(); }
  void set_batch_cap(int32_t cap) { batch_cap_ = cap; }
  size_t batches() const { return batches_; }

  // --- Loading (model_load.cpp): an unknown database whose directory holds a load program's
  // "vobdb.load" becomes a copy of the committed state of the database it names; NULL when
  // the directory holds none or the named database is unknown ---
  Vob *load_marked(const std::string &pathname);

 private:
  std::map<std::string, std::unique_ptr<Vob>> vobs_;
  std::map<int32_t, Open> opens_;
  int32_t next_open_ = 1;
  std::map<db_rcursor_h_t, Cursor> cursors_;
  db_rcursor_h_t next_cursor_ = 1;
  int32_t batch_cap_ = 0;  // 0: none
  size_t batches_ = 0;
};

}  // namespace vobdb

#endif
