// The stand-in VOB database server (program 390515, version 3) of one simulated host, over TCP
// and UDP on the host's loopback address, dispatching through the generated procedure table:
// a procedure the model does not answer gives PROC_UNAVAIL.  Every procedure can be scripted
// (a status with every result field absent, a result record, raw result bytes, or one of the
// framework's faults) and is counted, and its requests can be read back as decoded records.
//
// The model answers, by handler group: the database and session procedures (1: contact at
// the level offered when it lies in the accepted range, 9 to 11 by default, else 12; 221 the
// scripted limit, 8 by default; 337 opens a model VOB by its pathname, 2 when unknown; 4
// closes; 5 sets the intent; 351 recorded, 0; the transaction bracket: 322 starts one with
// its command text and answers the VOB object's facts, 80 commits, 81 aborts; 84 the
// generation number, 341 the next one; 7, 8 well-known objects; 201 to 203 area locks; the
// server-host procedures 2, 207, 219, 373, 374, 476 on the model's databases), the cursor
// procedure 6, the object procedures (vobdb_object.cpp) and the element, branch and version
// procedures (vobdb_version.cpp), the checkout holding a branch (69: vobdb_ckout.cpp), the
// security procedures (vobdb_acl.cpp).  Opening a database that a load program made takes a
// copy of the one it names (model_load.cpp).
// The write side (model_txn.h, model_obj.h, model_lock.h,
// model_oplog.h): transactions by session (one writer per database, a journal undone by an
// abort, a close or a dropped connection), object creation, renaming and deletion under the
// name and reference rules (334, 367, 47, 49, 51, 138, 167, 333, 234), events (470, 212, 78,
// 220: vobdb_event.cpp), directory versions' entries and symbolic links' texts (20, 23, 54 to
// 57, 449, 24, 25: vobdb_nsdir.cpp over model_nsdir.h), object locks (193 to 197: vobdb_lock.cpp), the operation log,
// epoch and export rows and replica records (226 to 237, 277 to 280, 303, 304, 324, 325,
// 419: vobdb_oplog.cpp) and the database settings (323, 385, 387, 415, 416, 471:
// vobdb_settings.cpp), a view's checkouts of a branch and many branches' elements (67, 331,
// 349: vobdb_branch_r.cpp).  Procedures whose meaning the model does not hold (164, and the
// view, pool, trigger-type, derived-object, configuration-record, label, hyperlink
// write and dump procedures) answer only by script; the hyperlink arrow reads (144, 146, 342,
// 343) answer from model_hlink.h (vobdb_hlink.cpp), its writes (143, 148) from
// vobdb_hlink_w.cpp; hyperlink-type info (141, 142) from model_type.h (vobdb_hltype.cpp).  A handle that names no open database answers 2.
//
// Injection beyond the scripts answers a status in place of the model on the nth call of a
// procedure, on calls naming a dbid or while the caller's transaction is open, changing
// nothing; calls are counted per transaction too.  The interrupt hook sends SIGINT to the
// client process on the nth call of a procedure, after the answer is made and before it goes
// out, so the raise comes as the stub leaves its inhibit bracket.
//
// The handlers run on the serving thread under the object's lock and call nothing that enters
// the fault manager's bracket: the client holds it for the whole exchange.
#ifndef QL_TESTBED_VOBDB_VOBDB_H
#define QL_TESTBED_VOBDB_VOBDB_H

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/standin.h"
#include "testbed/vobdb/db_procs_dispatch.h"
#include "testbed/vobdb/model.h"
#include "testbed/vobdb/model_attr.h"
#include "testbed/vobdb/model_hlink.h"
#include "testbed/vobdb/model_read_cursor.h"

namespace testbed {

// Memory a handler's result record points into; it lives until the reply is encoded.
class Arena {
 public:
  template <class T>
  T *make(T value) {
    auto p = std::make_shared<T>(std::move(value));
    keep_.push_back(p);
    return p.get();
  }
  template <class T>
  T *array(const std::vector<T> &values) {
    auto p = std::make_shared<std::vector<T>>(values);
    keep_.push_back(p);
    return p->data();
  }
  char *text(const std::string &s) {
    auto p = std::make_shared<std::string>(s);
    keep_.push_back(p);
    return p->data();
  }

 private:
  std::vector<std::shared_ptr<void>> keep_;
};

// A cursor's batch into a result record: status, cursor, maximum, count and the array.
template <class T, class Back, class Array>
void put(Back &back, Array &array, Arena &arena, db_rcursor_h_t cursor, int32_t maximum,
         const std::vector<T> &items, uint32_t Array::*len, T *Array::*val) {
  back.status = 0;
  back.cursor = arena.make(cursor);
  back.maximum = maximum;
  back.count = arena.make(int32_t(items.size()));
  array.*len = uint32_t(items.size());
  array.*val = items.empty() ? nullptr : arena.array(items);
}

// A directory listing's batch (23) into its result record: `entries` (each name a live text)
// with their names gathered into one block that each entry's name points into, the counts,
// and the end flag unless `more` follow.
template <class Back>
void put_dirents(Back &back, Arena &arena, size_t names_size, int32_t maximum,
                 std::vector<tbs_dirent_t> entries, bool more) {
  std::string block;
  std::vector<size_t> offsets;
  for (const tbs_dirent_t &e : entries) {
    offsets.push_back(block.size());
    block += e.name;
    block += '\0';
  }
  char *names = arena.text(block);
  for (size_t k = 0; k < entries.size(); ++k) entries[k].name = names + offsets[k];
  back.status = 0;
  back.used = arena.make(uint32_t(block.size()));
  back.names_size = uint32_t(names_size);
  back.number = arena.make(int32_t(entries.size()));
  back.maximum = maximum;
  back.names.names_len = uint32_t(block.size());
  back.names.names_val = names;
  back.entries.entries_len = uint32_t(entries.size());
  back.entries.entries_val = entries.empty() ? nullptr : arena.array(entries);
  back.end = arena.make(int32_t(more ? 0 : 1));
}

// The user a call's credentials name, as the access rules hold it ("" without credentials).
inline std::string user_of(const credutl_sid_credentials_t *credentials) {
  if (credentials == nullptr) return "";
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&credentials->usid, buf);
}

// The permission bits `credentials` hold on object `dbid`: the bits a test stated for the
// object and the credentials' user, or for every user (model.h), else what the access-control
// rule grants (model_acl.h).  Every question
// of permission (the credential forms of reads, the permission set, the visible objects)
// answers from it.
tbs_acl_permission_set_t held_permissions(const vobdb::Vob &vob, db_dbid_t dbid,
                                          const credutl_sid_credentials_t *credentials);

// A decoded database handle is its receiver's to free (the filter's free direction leaves it).
template <class Over>
void release_handle(Over &over) {
  if constexpr (requires { over.handle; }) {
    free(over.handle);
    over.handle = nullptr;
  }
}

class Vobdb {
 public:
  static constexpr uint32_t kProg = DB_SERVER_PROGRAM;
  static constexpr uint32_t kVers = DB_SERVER_VERSION;

  Vobdb();
  // Stops serving first: the close hook reaches the model from the serving thread.
  ~Vobdb() { server_.stop(); }
  Vobdb(const Vobdb &) = delete;
  Vobdb &operator=(const Vobdb &) = delete;

  // Serves on the loopback `address` ("127.a.b.c") on ephemeral ports.
  bool start(const std::string &address);
  void stop() { server_.stop(); }
  uint16_t tcp_port() const { return server_.tcp_port(); }
  uint16_t udp_port() const { return server_.udp_port(); }
  // Enters the server in the broker's table (TCP) and makes its finds of 390515 answer it.
  void register_with(Brokd &broker);
  // The generated shape of procedure `proc` (null for one the table does not hold): the table
  // itself stays in this stand-in's own source, since each unit that includes it builds its
  // rows and their filters anew.
  static const dbgen::Shape *shape_of(uint32_t proc);

  // --- Scripts: each replaces the model's answer of `proc` until cleared ---
  // Status `status` with every result field absent.
  void script_status(uint32_t proc, int32_t status);
  // A whole result record, encoded now.
  template <uint32_t P>
  void script_result(const typename dbgen::Proc<P>::Back &back) {
    script_raw(P, encode(reinterpret_cast<xdrproc_t>(&dbgen::Proc<P>::back), &back));
  }
  void script_raw(uint32_t proc, Bytes results);
  // Replies for the next calls of `proc`, one per call in order, ahead of any other script;
  // once they are used up the procedure answers as before.
  void script_queue(uint32_t proc, std::vector<Bytes> replies);
  // A result record of P as a script's bytes.
  template <uint32_t P>
  static Bytes result_bytes(const typename dbgen::Proc<P>::Back &back) {
    return encode(reinterpret_cast<xdrproc_t>(&dbgen::Proc<P>::back), &back);
  }
  void fault(uint32_t proc, Fault fault) { server_.fault(proc, fault); }
  void clear_script(uint32_t proc);
  // A procedure without a handler, whatever the model holds: PROC_UNAVAIL.
  void unavailable(uint32_t proc);

  // --- Injection beyond the scripts: a status answered in place of the model's, with every
  // result field absent and nothing changed.  kAnyProc stands for every procedure. ---
  static constexpr uint32_t kAnyProc = UINT32_MAX;
  // The `nth` call of `proc` from now (1 the next one), once.
  void inject_nth(uint32_t proc, size_t nth, int32_t status);
  // Every call of `proc` whose first object argument is `dbid`.
  void inject_dbid(uint32_t proc, db_dbid_t dbid, int32_t status);
  // Every call of `proc` made while the calling session has a transaction open.
  void inject_in_trans(uint32_t proc, int32_t status);
  void clear_injections();
  // The calls of `proc` in the present (or last) transaction of the session of `handle`.
  size_t count_in_trans(int32_t handle, uint32_t proc) const;
  // The interrupt hook: on the `nth` call of `proc` from now, SIGINT goes to process `pid`
  // (0: this one) once the answer is made and before it is sent.
  void interrupt_on(uint32_t proc, size_t nth, pid_t pid = 0);
  // After the `nth` answer of `proc` from now is made and before it is sent, `then` runs once
  // (under the lock: it must not call the stand-in): time passing in the middle of a scan.
  void after_answer(uint32_t proc, size_t nth, std::function<void()> then);

  // The next sweep of stranded configuration records (218) first runs `change` on the swept
  // database, under the lock, once: another process's work arriving between two steps of a
  // client (a derived object made in a view being cleared).
  void before_next_strand_sweep(std::function<void(vobdb::Vob &)> change) {
    strand_hook_ = std::move(change);
  }

  // Every start of a write transaction (intent 2) from now first runs `change` on that
  // database, under the lock: another process changing what a client read before it let go of
  // its read transaction (a container renamed while a type manager ran).  Empty: none.
  void before_each_write_start(std::function<void(vobdb::Vob &)> change) {
    write_start_hook_ = std::move(change);
  }

  // --- Model settings ---
  void set_levels(uint32_t low, uint32_t high);
  void set_limit(int32_t limit);

  // --- Records ---
  size_t count(uint32_t proc) const;
  // Each request of P decoded as its argument record, in order; released afterwards.
  template <uint32_t P>
  void each_request(const std::function<void(const typename dbgen::Proc<P>::Over &)> &f) const {
    for (const Request &r : server_.requests()) {
      if (r.proc != P) continue;
      typename dbgen::Proc<P>::Over over;
      memset(&over, 0, sizeof over);
      const bool ok = r.decode_args(reinterpret_cast<xdrproc_t>(&dbgen::Proc<P>::over), &over);
      if (ok) f(over);
      xdr_free(reinterpret_cast<xdrproc_t>(&dbgen::Proc<P>::over), reinterpret_cast<char *>(&over));
      release_handle(over);
    }
  }
  std::vector<Request> requests_of(uint32_t proc) const;

  // The model, for fixtures and checks: hold lock() while touching it from the test thread.
  vobdb::Model &model() { return model_; }
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(lock_); }
  StandIn &server() { return server_; }
  // The read cursors' lists and the value store (model_read_cursor.h): hold lock() too.
  vobdb::ReadLists &reads() { return reads_; }
  // The hyperlink arrows of each VOB (model_hlink.h): hold lock() too.
  vobdb::HlinkArrows &hlinks() { return hlinks_; }
  // The attribute types' value information (model_attr.h): hold lock() too.
  vobdb::AttrTypes &attr_types() { return attr_types_; }

  // A model handler of procedure P: decodes the request, fills the result record (its memory
  // from the arena) and encodes it.  Called under the lock.
  template <uint32_t P>
  void handle(std::function<void(const typename dbgen::Proc<P>::Over &,
                                 typename dbgen::Proc<P>::Back &, Arena &)> fn) {
    using T = dbgen::Proc<P>;
    handlers_[P] = [this, fn](const Request &req) -> Answer {
      typename T::Over over;
      memset(&over, 0, sizeof over);
      Answer a;
      if (!req.decode_args(reinterpret_cast<xdrproc_t>(&T::over), &over)) {
        a.stat = GARBAGE_ARGS;
      } else {
        typename T::Back back;
        memset(&back, 0, sizeof back);
        Arena arena;
        int32_t session = 0;
        if constexpr (requires { over.handle; })
          session = over.handle != nullptr ? over.handle->handle : 0;
        const int32_t injected = inject_status(P, session, named_dbid(over));
        if (injected != 0) back.status = injected;
        else fn(over, back, arena);
        a.results = encode(reinterpret_cast<xdrproc_t>(&T::back), &back);
      }
      xdr_free(reinterpret_cast<xdrproc_t>(&T::over), reinterpret_cast<char *>(&over));
      release_handle(over);
      return a;
    };
  }

 private:
  StandIn server_;
  mutable std::mutex lock_;
  vobdb::Model model_;
  std::map<uint32_t, Handler> handlers_;
  std::map<uint32_t, Bytes> scripts_;
  std::map<uint32_t, std::deque<Bytes>> queues_;
  uint32_t level_low_ = 9, level_high_ = 11;
  int32_t limit_ = 8;
  std::function<void(vobdb::Vob &)> strand_hook_;  // before_next_strand_sweep's change
  std::function<void(vobdb::Vob &)> write_start_hook_;  // before_each_write_start's change

  // Injection and the interrupt hook.
  struct Injection {
    uint32_t proc = 0;
    int32_t status = 0;
    size_t nth = 0;          // 0: not by count
    bool by_dbid = false;
    db_dbid_t dbid = 0;
    bool in_trans = false;
    size_t seen = 0;
  };
  std::vector<Injection> injections_;
  struct Interrupt {
    uint32_t proc = 0;
    size_t nth = 0;
    size_t seen = 0;
    pid_t pid = 0;
  };
  std::vector<Interrupt> interrupts_;
  struct AfterAnswer {
    uint32_t proc = 0;
    size_t nth = 0;
    size_t seen = 0;
    std::function<void()> then;
  };
  std::vector<AfterAnswer> after_answers_;
  uint64_t current_conn_ = 0;  // the connection of the request being answered
  // The status to answer instead of the model (0: none); counts the session's calls.
  int32_t inject_status(uint32_t proc, int32_t session, db_dbid_t dbid);
  template <class Over>
  static db_dbid_t named_dbid(const Over &over) {
    if constexpr (requires { over.dbid; }) return db_dbid_t(over.dbid);
    else if constexpr (requires { over.object; }) return db_dbid_t(over.object);
    else if constexpr (requires { over.element; }) return db_dbid_t(over.element);
    else if constexpr (requires { over.branch; }) return db_dbid_t(over.branch);
    else if constexpr (requires { over.version; }) return db_dbid_t(over.version);
    else if constexpr (requires { over.replica; }) return db_dbid_t(over.replica);
    else if constexpr (requires { over.event; }) return db_dbid_t(over.event);
    else return 0;
  }

  Answer dispatch(const dbgen::Shape &shape, const Request &req);
  // The open database a request's handle names; NULL for none.
  vobdb::Model::Open *open_of(db_db_h_t handle) {
    return handle != nullptr ? model_.opened(handle->handle) : nullptr;
  }
  // The database a handle names, acting for the handle's session until the request ends.
  vobdb::Vob *vob_of(db_db_h_t handle) {
    vobdb::Model::Open *open = open_of(handle);
    if (open == nullptr) return nullptr;
    open->vob->use_session(handle->handle);
    return open->vob;
  }
  // The handler groups.
  void add_session();
  void add_cursor();
  void add_object();
  void add_version();
  void add_facts();
  void add_read_obj();
  void add_read_cursor();
  vobdb::ReadLists reads_;
  // The write side's groups.
  void add_event();
  void add_lock();
  void add_oplog();
  void add_settings();
  void add_acl();
  void add_vobq();
  // Hyperlink arrows (144, 146, 342, 343).
  void add_hlink();
  // Hyperlink arrow writes (143, 148).
  void add_hlink_w();
  void add_pool();
  void add_user();
  void add_type();
  vobdb::HlinkArrows hlinks_;
  // Attributes, trigger lists and attribute types (129, 131, 189, 190, 116, 121, 124, 127, 133).
  void add_attr();
  // Domain ids of domain objects (269, 270).
  void add_domain();
  void add_label();
  // Derived objects' records and container pathnames (86, 61).
  void add_do();
  // Configuration-record removals: stranded records (218) and a view's records (350).
  void add_cr();
  vobdb::AttrTypes attr_types_;
  // Hyperlink-type info (141, 142).
  void add_hltype();
  // Process-variable and task-link writes (289, 291, 460, 461) over the read lists.
  void add_pvar_task();
  // Reads that start at an element: label lookups, events, labelled versions, component
  // roots, versions with task links.
  void add_elem_reads();
  // Reads of branches: checkouts by branch and view, elements with their component roots.
  void add_branch_reads();
  // Reads of versions: containers, elements, branch types, details, labels, inherited arrows,
  // task links.
  void add_ver_reads();
  // Label writes: a label applied to a version and removed from it (92, 93).
  void add_label_w();
  // Container writes: a container record made (58), renamed (60), set as a version's (63; 0
  // removes the version's link, as a data-only deletion does).
  void add_container();
  // Activities: records by fetch mask, sub-activities, ancestry, role maps, timelines.
  void add_activity();
  // Checkpoints and process definitions.
  void add_procdef();
  // Directory versions' entries and symbolic links' texts (20, 23, 24, 25, 54 to 57, 449).
  void add_nsdir();
  // Element writes: pool lists (172) and component root directories (338).
  void add_elem_w();
  // Checkouts: made (302), deleted (65), their reservation set (169), a branch's reserved
  // one (69).
  void add_ckout();
  vobdb::Vob *ckout_vob(db_db_h_t handle, db_dbid_t checkout, int32_t *status);
  // Checkin: a configuration record bound to a derived object (162).
  void add_ckin();
  // Queries: whether a merge arrow runs between two branches (164).
  void add_query();
  // Version maps: a label type applied to a batch of versions (340).
  void add_vermap();
  // Branch creation and the deletion of elements, branches and versions.
  void add_elem_del();
  // Element type and pool changes; derived objects' data moved to a container (156).
  void add_promote();
  // Replica creation, redefinition, deletion and replica types (222, 223, 326).
  void add_replica_life();
  // The storage checker's container lookups (83).
  void add_check();
  // What the public entries need beyond the reads and writes above.
  void add_api();
  // Replica restore and recovery: marks, epoch rows and acknowledgements.
  void add_recovery();
  // Activity types, process-definition references and the task cursor.
  void add_actype();
  // What trigger sessions ask of the database.
  void add_trigger();
  // Activity creation, updates, process variables, flags and task links.
  void add_act_w();
  // The project model's reads: activities, baselines, components, folders, streams, timelines, projects.
  void add_sfm();
  // What process-engine sessions and pre-operation checks ask of the database.
  void add_proceng();
  // Trigger-type objects and the sessions of type and object modifications.
  void add_trtype();
  // The pool checker's container and database lookups.
  void add_ckpool();
  // The project model's writes: timelines, streams, folders, projects.
  void add_sfm_w();
  // Project-model activities, change sets, modification counts, task links and checkpoints.
  void add_sfm_act();
  // The activity state machine, deletion and process, type and parent changes.
  void add_act_sm();
  // What the write entries with trigger sessions ask of the database.
  void add_trig_w();
  // Baselines, components, the project-model records of views and the work entries of views.
  void add_sfm_view();
  // What the read entries and the label, attribute and hyperlink sessions ask of the database.
  void add_trig_md();
  // What the view-aware checkout, checkin and checked-out data ask of the database.
  void add_viewutl();
  // What the configuration records and derived objects read from views and VOBs ask of the
  // database.
  void add_cm();
  // What the object, version and type write entries across global hierarchies ask of the
  // database.
  void add_obj_wr();
  // What the process-engine write entries and the activity, checkpoint, domain, role, state,
  // user, work and project-model entries ask of the database.
  void add_api_pm();
  // What the operation-log dump and the replay dispatcher ask of the database.
  void add_oplog_dump();
  // What the VOB-object, replica, pool, policy, role-map, type, derived-object, record and
  // checker entries ask of the database.
  void add_api_ob();
  // What the update log, the load engine and the per-object load ask of the database.
  void add_ws_load();
  // What the view-aware pathname, work-object, vocabulary and checkpoint-difference services
  // ask of the database.
  void add_viewutl_svc();
  // A stored value as a read hands it out: a string's or bytes' store entry copied under a
  // handle of its own.
  db_attr_value_t hand_out(const db_attr_value_t &stored);
};

}  // namespace testbed

#endif
