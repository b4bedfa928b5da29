// Reformatting a VOB's database (the dump and the load, each reading the state the storage
// directory is in), whether a database needs it, registering a VOB again from its storage
// directory, and removing a directory tree.
#include "vob/object/ob_reformat_w.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "ob_dbprog_priv.h"
#include "ob_vobj_lock_priv.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "tbs/tbs_uuid.h"
#include "vob/object/event.h"
#include "vob/object/ob_delete_w.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/utl_w.h"
#include "vob/session/vobsvr.h"

namespace {

namespace dbprog = vob::dbprog;
using vob::objr::Facility;

constexpr const char kObReformatWSubsystem[] = "vob/ob";
constexpr const char kObReformatWModule[] = "ob_reformat_w";
constexpr Facility kObReformatWOb{kObReformatWSubsystem, kObReformatWModule};

constexpr vob_wkobj_t kObReformatWWkLocalReplica = 21;
constexpr vob_evkind_t kEvReformat = 6;
constexpr vob_op_t kOpReformatvob = 42;
constexpr int32_t kObReformatWOwnerLevel = 7;
// Upper bound on the attempts to move "db" aside in dump_steps. Only an access denial is tried
// again, and the tenth denial in a row is reported and ends the dump.
constexpr int kRenameTries = 10;
constexpr size_t kObReformatWAreaSize = 512;
// Schema 54 databases stay readable by a server of schema 53: they are reformatted, not
// refused.
constexpr int32_t kSchema53 = 53;
constexpr int32_t kSchema54 = 54;

// Indexes of the VOB module's table.
enum {
  // These numbers index the message table directly, so each must stay in step with the table's own
  // order. Not all of them go to imsg_print from here: kLockedForDump and kUnlockAfterLoad are
  // handed to VobObjectLock, and the two "failed" messages of the dumper and the loader to
  // dbprog::run.
  kObReformatWNotLocal = 20,
  kNoSchema = 21,
  kDumpDone = 22,
  kNoDatabase = 23,
  kInstallNew = 25,
  kObReformatWNoDumper = 27,
  kNotDumped = 28,
  kObReformatWDumpFailed = 30,
  kObReformatWLoadFailed = 31,
  kObReformatWLoading = 32,
  kObReformatWDumping = 33,
  kBackupNamed = 43,
  kBackupRemove = 44,
  kRgyAdd = 52,
  kAlreadyRegistered = 59,
  kLockedForDump = 62,
  kUnlockAfterLoad = 63,
  kVobServerUpdate = 65,
  kObReformatWUnsupportedSchema = 94,
};

const imsg_msg_table_t *ob_reformat_w_ob_table() { return _ob_vob_msg_table_adr(); }
const imsg_msg_table_t *ob_reformat_w_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// Hands the status back unchanged, so a caller can trace and return in one statement. A zero
// status passes through silently, which lets dump_steps use it for its last return whether or not
// registration succeeded.
tbs_status_t ob_reformat_w_failed(const char *routine, tbs_status_t st, int line) {
  if (st != 0 && imsg_trace_wanted(kObReformatWSubsystem, 1))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine,
               kObReformatWModule, line);
  return st;
}

std::string ob_reformat_w_join(const std::string &dir, const char *leaf) {
  return dir + "\\" + leaf;
}

// A failed call that left errno at 0 is counted as EIO. Without this the failure would be turned
// into the status of error number 0 and could pass for success.
int error_of(int e) { return e != 0 ? e : EIO; }

// The common messages with an error number's text; each answers the error's status.
tbs_status_t ob_reformat_w_say(int index, const std::string &path, int e,
                               int kind = IMSG_KIND_ERROR) {
  imsg_print(kind, ob_reformat_w_common(), index, path.c_str(), dbprog::error_text(error_of(e)));
  return tbs_errno2status(error_of(e));
}
tbs_status_t say_rename(const std::string &from, const std::string &to, int e) {
  imsg_print(IMSG_KIND_ERROR, ob_reformat_w_common(), dbprog::kCommonRename, from.c_str(),
             to.c_str(), dbprog::error_text(error_of(e)));
  return tbs_errno2status(error_of(e));
}

// Whether a storage item exists: 1, 0, or -1 after "Unable to access" when its status cannot
// be read.
int exists(const std::string &path) {
  struct stat st {};
  if (fileutl_stat(path.c_str(), 0, &st) == 0) return 1;
  // errno is copied at once because the message code below may change it. ENOTDIR counts as absent
  // like ENOENT: a marker looked up under a path that is not a directory cannot be there.
  const int e = errno;
  if (e == ENOENT || e == ENOTDIR) return 0;
  (void)ob_reformat_w_say(dbprog::kCommonAccess, path, e);
  return -1;
}

int rename_path(const std::string &from, const std::string &to) {
  // Clearing errno first keeps an older error from being reported for this rename. The result is
  // an error number, not a status: 0 on success, and never 0 on failure because of error_of.
  errno = 0;
  return fileutl_rename(from.c_str(), to.c_str()) == 0 ? 0 : error_of(errno);
}

// The names the reformat uses in one storage directory, as its host names them.
struct Storage {
  std::string host;    // the VOB's host (this one)
  std::string local;   // S: the storage directory
  std::string global;  // the storage pathname the VOB is registered under
  // The names record the progress. The dump moves db to reformat, writes into dump_inprog and
  // renames that to dump_done once complete. The load builds the new database in reformat, again
  // under that name, and renames it to db. The marker files "orig" and "done" inside the
  // directories tell the old database from the new one.
  std::string db, reformat, dump_done, dump_inprog;
  // Filled by read_ids only. They are read while the VOB is still open, because register_again
  // needs them after the handle has been closed.
  tbs_uuid_t replica{};
  tbs_oid_t vob_oid{};
  // A copy of the structure instead of the pointer the map call hands out, since make_dir and
  // make_marker use it after the VOB has been closed.
  credutl_sid_credentials_t owner{};
};

tbs_status_t item(vobh_t v, vob_stg_items_t number, std::string *out) {
  const char *name = nullptr;
  const tbs_status_t st = map_get_stg_item_name(v, number, 0, 1, &name);
  // The name is copied into a string of our own, and a null is caught first because a std::string
  // cannot be built from one. On failure the output keeps its earlier value.
  if (st == 0) *out = name != nullptr ? name : "";
  return st;
}

tbs_status_t read_storage(vobh_t v, Storage *s) {
  const char *host = nullptr, *local = nullptr, *global = nullptr;
  tbs_status_t st = map_get_fsname(v, &host, &local);
  if (st != 0) return st;
  // A zero status with a null name is still refused, as the assignments below need real strings.
  if (host == nullptr || local == nullptr) return TBS_ST_ERROR;
  s->host = host;
  s->local = local;
  if ((st = map_get_stg_pname(v, &global)) != 0) return st;
  s->global = global;
  // The four item names are taken in one go and the first failure ends the reading, so a Storage
  // is complete only when the returned status is 0.
  if ((st = item(v, VOB_STG_ITEM_DB, &s->db)) != 0) return st;
  if ((st = item(v, VOB_STG_ITEM_DB_REFORMAT, &s->reformat)) != 0) return st;
  if ((st = item(v, VOB_STG_ITEM_DUMP_DONE, &s->dump_done)) != 0) return st;
  return item(v, VOB_STG_ITEM_DUMP_INPROG, &s->dump_inprog);
}

// The VOB owner's identities, which own everything the reformat makes.
tbs_status_t read_owner(vobh_t v, Storage *s) {
  const credutl_sid_credentials_t *owner = nullptr;
  const tbs_status_t st = map_get_vob_owner(v, &owner);
  if (st == 0 && owner != nullptr) s->owner = *owner;
  return st;
}

tbs_status_t read_ids(vobh_t v, Storage *s) {
  tbs_status_t st = map_get_replica_uuid(v, &s->replica);
  if (st == 0) st = map_get_vob_oid(v, &s->vob_oid);
  return st;
}

// The schema of a database and of this host's server; false when it cannot be read.
bool read_schema(const Storage &s, const std::string &db, int32_t *schema, int32_t *host_schema) {
  return db_get_schema_version(s.host.c_str(), db.c_str(), schema, host_schema) == 0;
}

// A database newer than the server: only schema 54 under a server of 53 is still taken.
bool too_new(int32_t schema, int32_t host_schema) {
  // With a server of 53, a database of 54 gives false and one of 55 gives true. With a server of
  // 52, a database of 54 gives true, since the exception needs both numbers to match. An older or
  // equal schema is never too new.
  return host_schema < schema && !(schema == kSchema54 && host_schema == kSchema53);
}

// The schemas of a database that this host's server can dump; false after the message when
// they cannot be read or the database is too new.
bool dumpable(const Storage &s, const std::string &db, int32_t *schema, int32_t *host_schema) {
  // On success the schema left in *schema is also what dump_steps uses to choose the dumper, so
  // the caller must pass the directory that will really be dumped.
  if (!read_schema(s, db, schema, host_schema)) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kNoSchema, db.c_str());
    return false;
  }
  if (too_new(*schema, *host_schema)) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kInstallNew);
    return false;
  }
  return true;
}

// A marker file owned by the VOB owner; one left by an interrupted run serves as well.
tbs_status_t make_marker(const Storage &s, const std::string &path) {
  // The last argument asks for a file here and for a directory in make_dir. The file's content is
  // never read in this code; its presence alone carries the meaning.
  const int e = server_create_fsobj(path.c_str(), &s.owner, dbprog::masked_mode(0777), 0);
  if (e == 0 || e == EEXIST) return 0;
  return ob_reformat_w_say(dbprog::kCommonCreateFile, path, e);
}

tbs_status_t make_dir(const Storage &s, const std::string &path, mode_t mode) {
  // Unlike make_marker, an existing directory is an error. Callers clear the old one first, so
  // that a dump or load never mixes its files with those of an earlier run.
  const int e = server_create_fsobj(path.c_str(), &s.owner, dbprog::masked_mode(int(mode)), 1);
  if (e == 0) return 0;
  return ob_reformat_w_say(dbprog::kCommonCreateDir, path, e);
}

// The VOB registered again from its storage, as the steps leave it.
tbs_status_t register_again(const Storage &s, vobh_t *vobh) {
  // The first call yields a handle from the storage pathname, and the second registers the replica
  // under the identities saved in s. The handle is stored for the caller even when a call failed,
  // so the status must be checked before using it.
  vobh_t h = nullptr;
  tbs_status_t st = map_stg_pname_to_vobh(s.global.c_str(), 0, 1, &h);
  if (st == 0)
    st = map_long_register_replica(&s.replica, &s.vob_oid, nullptr, s.global.c_str(),
                                   s.host.c_str(), s.local.c_str(), 1, 1, &h);
  *vobh = h;
  return st;
}

// Runs `body` (a step that may change the working directory) and changes back to `back` on
// every way out, also when a fault passes; `back_done` tells that the step did so itself.
template <class Body>
tbs_status_t in_directory(const std::string &back, Body &&body) {
  tbs_status_t st = 0;
  bool back_done = false;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0, [&] { st = body(&back_done); }, [&](int) { (void)dbprog::change_dir(back); });
  // Any early return in the step leaves back_done false and ends up here. The result of the change
  // is dropped so that the step's own status reaches the caller.
  if (!back_done) (void)dbprog::change_dir(back);
  return st;
}

// --- The dump ---

tbs_status_t dump_steps(vobh_t *vobh, int no_dump_dir, const std::string &back, bool *back_done) {
  // The step finds out from the storage directory how far an earlier run got. With "db" present it
  // starts afresh; otherwise it restarts a broken-off dump, accepts a finished one, or fails when
  // nothing is left to work from. In all the successful cases it ends by registering the VOB
  // again.
  static constexpr const char kRoutine[] = "ob_dump";
  vobh_t v = *vobh;
  Storage s;
  tbs_status_t st = map_is_privileged_anywhere(v, 0);
  if (st == 0) st = read_owner(v, &s);
  if (st == 0) st = read_storage(v, &s);
  if (st != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  if (map_is_local_vob(v) == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kObReformatWNotLocal);
    return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  if ((st = read_ids(v, &s)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);

  const int db = exists(s.db);
  if (db < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  int32_t schema = 0, host_schema = 0;
  bool dump = false;
  if (db == 1) {
    if (!dumpable(s, s.db, &schema, &host_schema))
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    // The lock is taken only when the schemas are equal, for example 54 and 54. For a database of
    // 53 under a server of 54 both the lock and the close are skipped.
    if (schema == host_schema) {
      // The database still opens: the VOB object keeps the VOB from changing until the load.
      if ((st = vob::vobj::VobObjectLock(v, kLockedForDump).lock()) != 0)
        return ob_reformat_w_failed(kRoutine, st, __LINE__);
      // The VOB has to be closed before its database directory can be renamed. From here on the
      // steps work from the copies in s and no longer from the handle.
      if ((st = map_db_close_vob(vobh)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
      v = nullptr;
    }
    // The marker is put inside "db" so that it travels with the rename to "db.reformat\orig". It
    // has to come before the rename: load_steps deletes a "db.reformat" without it as a half-made
    // load, which would lose the old database if the run stopped in between.
    if ((st = make_marker(s, ob_reformat_w_join(s.db, "orig"))) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    // The area serves the detach calls only. It must be deleted on both ways out of the loop,
    // after a final failure and after success.
    stg_area_t area = stg_create_area(kObReformatWAreaSize);
    if (area == nullptr) return ob_reformat_w_failed(kRoutine, TBS_ST_ENOMEM, __LINE__);
    // Servers that still hold the database open refuse the rename for a while.
    for (int tries = 1;; ++tries) {
      (void)ob_detach_all_servers(area, s.host.c_str(), s.local.c_str());
      const int e = rename_path(s.db, s.reformat);
      if (e == 0) break;
      st = tbs_errno2status(e);
      // Access denied is the sign of a server still holding files, and the next round detaches the
      // servers again before retrying. Any other error will not go away by waiting and is reported
      // at once.
      if (st != TBS_ST_EACCES || tries == kRenameTries) {
        (void)say_rename(s.db, s.reformat, e);
        stg_delete_area(&area);
        return ob_reformat_w_failed(kRoutine, st, __LINE__);
      }
    }
    if (imsg_trace_wanted(kObReformatWSubsystem, 1))
      imsg_print(IMSG_KIND_TRACE, "Detaching all servers from vob '%s' on host '%s'\n", -1,
                 s.local.c_str(), s.host.c_str());
    (void)ob_detach_all_servers(area, s.host.c_str(), s.local.c_str());
    stg_delete_area(&area);
    dump = true;
  } else {
    // No "db" means an earlier run already moved it aside, so the remaining directories decide
    // where to resume.
    const int reformat = exists(s.reformat);
    if (reformat < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    const int done = exists(s.dump_done);
    if (done < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (reformat == 1) {
      if (!dumpable(s, s.reformat, &schema, &host_schema))
        return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
      // dump_inprog is renamed to dump_done only after the dumper succeeded, so finding it means
      // the dump is incomplete. It is looked at before dump_done and wins over it.
      const int inprog = exists(s.dump_inprog);
      if (inprog < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
      if (inprog == 1) {
        // An interrupted dump starts again from nothing.
        if (ob_remove_tree(s.dump_inprog.c_str()) != 0)
          return ob_reformat_w_failed(
              kRoutine, ob_reformat_w_say(dbprog::kCommonRemove, s.dump_inprog, errno), __LINE__);
        dump = true;
      } else if (done == 1) {
        imsg_print(IMSG_KIND_OUT, ob_reformat_w_ob_table(), kDumpDone);
      } else {
        // The old database was moved aside but no dump directory exists: the earlier run stopped
        // between the rename and the start of the dump.
        dump = true;
      }
    } else if (done == 1) {
      // The old database is gone but its finished dump is there, as when a load stopped after
      // clearing "db.reformat". The dump alone is enough for the load, so this is a success.
      imsg_print(IMSG_KIND_OUT, ob_reformat_w_ob_table(), kDumpDone);
    } else {
      imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kNoDatabase, s.local.c_str());
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
  }

  if (dump) {
    // load_steps takes "db.reformat\done" for proof that the directory holds the finished new
    // database. Left in the old one, it would make the load move the old database back into place
    // instead of loading the dump.
    const std::string stale = ob_reformat_w_join(s.reformat, "done");
    const int marked = exists(stale);
    if (marked < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (marked == 1 && server_remove_tree(stale.c_str(), 0) != 0) {
      (void)ob_reformat_w_say(dbprog::kCommonRemove, stale, errno);
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    // With no_dump_dir set the directory is not created here, so it must already exist for the
    // change of directory below to succeed.
    if (!no_dump_dir && (st = make_dir(s, s.dump_inprog, 0777)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    // The dumper is given only the database's pathname as an argument; the place for the dump is
    // passed as the working directory.
    if ((st = dbprog::change_dir(s.dump_inprog)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    std::string dumper;
    int e = 0;
    // The dumper is chosen by the schema of the database, not by that of the server: a database of
    // 53 under a server of 54 needs the dumper for 53.
    const dbprog::Found found = dbprog::find_dumper(schema, &dumper, &e);
    if (found == dbprog::Found::unreadable) {
      (void)ob_reformat_w_say(dbprog::kCommonAccess, dumper, e);
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    if (found == dbprog::Found::missing) {
      imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kObReformatWNoDumper);
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    imsg_print(IMSG_KIND_OUT, ob_reformat_w_ob_table(), kObReformatWDumping);
    if ((st = dbprog::run(nullptr, {dumper, s.reformat}, dumper + " " + s.reformat,
                          kObReformatWDumpFailed)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    // The process must leave dump_inprog before renaming it, because Windows refuses to rename a
    // directory that is some process's working directory.
    if ((st = dbprog::change_dir(back)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
    // This rename is what declares the dump complete, so it comes only after the dumper has
    // succeeded.
    if (const int r = rename_path(s.dump_inprog, s.dump_done); r != 0)
      return ob_reformat_w_failed(kRoutine, say_rename(s.dump_inprog, s.dump_done, r), __LINE__);
  }

  (void)dbprog::change_dir(back);
  *back_done = true;
  // The caller's handle is replaced whatever the outcome, so the handle passed in must not be used
  // after this point.
  vobh_t again = nullptr;
  st = register_again(s, &again);
  *vobh = again;
  return ob_reformat_w_failed(kRoutine, st, __LINE__);
}

// --- The load ---

// The backup name of an old "db.reformat": the database pathname with the month and the day,
// and a counter from 1 when that name is taken.
std::string backup_name(const std::string &db) {
  const time_t now = time_t(unix_nt_time(nullptr));
  struct tm t {};
  localtime_r(&now, &t);
  char name[TBS_PATH_SIZE];
  // tm_mon counts from 0, hence the added 1. On 5 March a database "db" gives "db.03.05"; if that
  // exists the loop tries "db.03.05.1", then "db.03.05.2", until a name is free.
  snprintf(name, sizeof name, "%s.%02d.%02d", db.c_str(), t.tm_mon + 1, t.tm_mday);
  for (int n = 1; fileutl_exists(name) != 0; ++n)
    snprintf(name, sizeof name, "%s.%02d.%02d.%d", db.c_str(), t.tm_mon + 1, t.tm_mday, n);
  return name;
}

tbs_status_t load_steps(vobh_t *vobh, int discard, const vob_event_info_t *event, int32_t schema,
                        const std::string &back, bool *back_done) {
  // Everything needed from the open VOB is read first, then the VOB is closed, the markers decide
  // where to resume, the new database is put in place, and the VOB is registered again for the
  // updates that need an open database.
  static constexpr const char kRoutine[] = "ob_load";
  vobh_t v = *vobh;
  Storage s;
  tbs_status_t st = map_is_privileged_and_local(v, 0);
  if (st == 0) st = read_owner(v, &s);
  if (st == 0) st = read_storage(v, &s);
  if (st != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  // Remembered for the mode of the new database directory, which gets group write permission when
  // the storage is reached by a UNC name.
  const bool unc = fileutl_is_unc_pn(s.local.c_str()) != 0;
  if (map_is_local_vob(v) == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kObReformatWNotLocal);
    return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  // The requested schema is checked before the VOB is closed or anything in the storage is
  // touched, so a refusal leaves the finished dump ready for another load.
  if (schema != OB_NOT_GIVEN) {
    tbs_boolean_t supported = 0;
    int32_t number = 0, further = 0;
    if (db_get_schema_versions(s.host.c_str(), schema, &supported, 0, nullptr, &number, &further) !=
        0)
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (!supported) {
      imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kObReformatWUnsupportedSchema,
                 int(schema), s.host.c_str());
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
  }
  if ((st = read_ids(v, &s)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  if ((st = map_db_close_vob(vobh)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  v = nullptr;

  // Written after the loader succeeds. Since it lies inside the directory, the later rename turns
  // it into "db\done".
  const std::string reformat_done = ob_reformat_w_join(s.reformat, "done");
  const int db = exists(s.db);
  if (db < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  const int loaded = exists(reformat_done);
  if (loaded < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  // The three points to resume at. "load" runs the whole sequence; "move" is for a loader that
  // finished without its result being renamed to "db"; "finish" is for a new database already in
  // place, where only the marker's removal and the updates of the open VOB remain.
  enum class Next { load, move, finish } next = Next::load;
  if (db == 1) {
    // A load stopped after its move leaves its marker in "db" itself; only that marker tells
    // the new database from one that was never dumped.
    const int moved = loaded == 1 ? 1 : exists(ob_reformat_w_join(s.db, "done"));
    if (moved < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (moved == 0) {
      // A "db" without the marker is a database still in use, not the result of a load, so it is
      // left untouched.
      imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kNotDumped);
      return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    next = Next::finish;
  } else if (loaded == 1) {
    next = Next::move;
  } else {
    const int old = exists(s.reformat);
    if (old < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    // dump_steps put "orig" into the old database before moving it, while a directory made by a
    // broken-off load has no such marker. If "db.reformat" itself is missing there is nothing to
    // look up.
    const int orig = old == 1 ? exists(ob_reformat_w_join(s.reformat, "orig")) : 0;
    if (orig < 0) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (old == 1 && (discard || orig == 0)) {
      // A half-made load, or an old database the caller does not keep.
      if (ob_remove_tree(s.reformat.c_str()) != 0)
        (void)ob_reformat_w_say(dbprog::kCommonRemove, s.reformat, errno, IMSG_KIND_WARNING);
    } else if (old == 1) {
      const std::string backup = backup_name(s.db);
      if (const int e = rename_path(s.reformat, backup); e != 0)
        return ob_reformat_w_failed(kRoutine, say_rename(s.reformat, backup, e), __LINE__);
      imsg_print(IMSG_KIND_WARNING, ob_reformat_w_ob_table(), kBackupNamed, backup.c_str());
      imsg_print(IMSG_KIND_WARNING, ob_reformat_w_ob_table(), kBackupRemove);
      // The marker is removed only after the rename to the backup name. Removed earlier, a stop in
      // between would leave an old database that the next load takes for a half-made one and
      // deletes.
      const std::string orig_marker = ob_reformat_w_join(backup, "orig");
      if (const int e = server_remove_fsobj(orig_marker.c_str()); e != 0)
        return ob_reformat_w_failed(
            kRoutine, ob_reformat_w_say(dbprog::kCommonRemove, orig_marker, e), __LINE__);
    }
  }

  if (next == Next::load) {
    if ((st = make_dir(s, s.reformat, unc ? 0775 : 0755)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    std::string loader;
    int e = 0;
    (void)dbprog::find_loader(&loader, &e);
    // The schema option goes before the database pathname. For schema 54 the arguments are the
    // loader, "-schema", "54" and the pathname; with OB_NOT_GIVEN they are just the loader and the
    // pathname.
    std::vector<std::string> argv = {loader};
    if (schema != OB_NOT_GIVEN) {
      argv.push_back("-schema");
      argv.push_back(std::to_string(schema));
    }
    argv.push_back(s.reformat);
    // As with the dumper, the dump directory is not among the arguments and is passed as the
    // working directory.
    if ((st = dbprog::change_dir(s.dump_done)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    imsg_print(IMSG_KIND_OUT, ob_reformat_w_ob_table(), kObReformatWLoading);
    if ((st = dbprog::run(nullptr, argv, loader + " " + s.reformat, kObReformatWLoadFailed)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    // Without the marker a later load would take the new database for a half-made one and
    // make it again, which is what a failure here should lead to.
    if ((st = make_marker(s, reformat_done)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
  }
  if (next != Next::finish) {
    // After a load the working directory is still dump_done, and Windows does not remove a
    // directory that is in use as one.
    if ((st = dbprog::change_dir(s.local)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    if (ob_remove_tree(s.dump_done.c_str()) != 0) {
      // When resuming at the move, the earlier run may already have removed the dump, and
      // ob_remove_tree answers nonzero for a missing tree, so this is only a warning. Right after
      // a load the dump must be there, and failing to remove it stops the load.
      const bool already = next == Next::move;
      (void)ob_reformat_w_say(dbprog::kCommonRemove, s.dump_done, errno,
                already ? IMSG_KIND_WARNING : IMSG_KIND_ERROR);
      if (!already) return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
    // The dump is removed before this rename, but "db.reformat\done" already exists by then, so a
    // run that stops in between resumes at the move and does not need the dump.
    if (const int e = rename_path(s.reformat, s.db); e != 0)
      return ob_reformat_w_failed(kRoutine, say_rename(s.reformat, s.db, e), __LINE__);
  }
  const std::string db_done = ob_reformat_w_join(s.db, "done");
  // As long as this marker exists, a repeated load goes straight to finishing. Once it is gone,
  // "db" counts as an ordinary database and another load without a dump is refused.
  if (const int e = server_remove_fsobj(db_done.c_str()); e != 0)
    return ob_reformat_w_failed(kRoutine, ob_reformat_w_say(dbprog::kCommonRemove, db_done, e),
                                __LINE__);
  (void)dbprog::change_dir(back);
  *back_done = true;
  if ((st = register_again(s, vobh)) != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  v = *vobh;

  // The caller may unlock as the VOB's owner whatever the VOB object's ACL grants.
  if ((st = vob::vobj::VobObjectLock(v, kUnlockAfterLoad).unlock(true)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  tbs_dbid_t vob_object = 0;
  if ((st = map_get_wk_obj(v, vob::vobj::kWkVob, &vob_object)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  {
    // The local replica takes the identity its storage names.
    tbs_uuid_t named{};
    // The identity is read from the storage and compared with the one the new database holds for
    // its local replica object.
    if ((st = map_stg_pname_to_replica_uuid(s.global.c_str(), &named)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    tbs_dbid_t local = 0;
    tbs_oid_t oid{};
    if ((st = map_get_wk_obj(v, kObReformatWWkLocalReplica, &local)) != 0 ||
        (st = map_obj_get_oid_readthru(v, local, &oid)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
    tbs_oid_t wanted{};
    tbs_uuid_to_oid(&named, &wanted);
    // The write transaction is opened only when the two identifiers differ, so the usual case
    // changes nothing. The transaction calls take the line number themselves, which is why their
    // failures return without the usual trace call.
    if (memcmp(&wanted, &oid, sizeof oid) != 0) {
      vob::logw::Trans t(v, kObReformatWSubsystem, kRoutine, kObReformatWModule);
      if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
      if ((st = t.check(obj_set_oid(v, local, &wanted), __LINE__)) != 0) return st;
      if ((st = t.end(__LINE__)) != 0) return st;
    }
  }
  // The event is attached to the VOB object looked up above, and only after the replica's identity
  // has been settled.
  if ((st = obj_add_event(v, vob_object, kEvReformat, kOpReformatvob, 0, event, nullptr)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  vobsvr_handle_t *server = nullptr;
  st = map_get_vobsvrh(v, &server);
  if (st == 0) st = vobsvr_setup(server, 1);
  // The new database is already in place, so a VOB server that could not be set up is worth a
  // warning but does not fail the load. The status is overwritten by the next call.
  if (st != 0) imsg_print(IMSG_KIND_WARNING, ob_reformat_w_ob_table(), kVobServerUpdate);
  int32_t level = 0;
  if ((st = map_get_feature_level(v, &level)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  // Below feature level 7 the second half is not evaluated and st stays 0. From 7 on, the owner
  // read before the old database was closed is written into the new one.
  if (level >= kObReformatWOwnerLevel && (st = ob_set_vob_owner_db(v, &s.owner)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t ob_needs_reformat(vobh_t v, const char *db_pname, int quiet, int *needs) {
  static constexpr const char kRoutine[] = "ob_needs_reformat";
  vob::trace_called(kObReformatWSubsystem, kRoutine);
  // Exactly one of the handle and the pathname must be given: the comparison is true both when the
  // two are null and when neither is.
  if (needs == nullptr || (v == nullptr) == (db_pname == nullptr))
    return vob::objr::invalid(kObReformatWOb, kRoutine, __LINE__, TBS_ST_ERROR);
  *needs = 0;
  // path is the directory whose schema is read, while shown is the name for the message that no
  // database was found. They differ when a handle is given: shown is then the whole storage
  // directory.
  std::string path, shown;
  bool found = false;
  if (v != nullptr) {
    if (!vob::check_handle(v, kObReformatWModule, __LINE__)) return TBS_ST_ERROR;
    Storage s;
    const tbs_status_t st = read_storage(v, &s);
    if (st != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
    shown = s.local;
    path = s.db;
    // The database is "db", else the old one a dump left in "db.reformat", else the dump.
    for (const std::string &candidate :
         {s.db, ob_reformat_w_join(s.reformat, "orig"), s.dump_done}) {
      const int e = exists(candidate);
      // exists has already reported the access error. Leaving the loop with found still false
      // leads to the failure at the end.
      if (e < 0) break;
      if (e == 1) {
        found = true;
        // The old database is recognised by its "orig" marker, since "db.reformat" could also be a
        // half-made new one. The schema is then read from the directory itself and not from the
        // marker.
        path = candidate == s.db || candidate == s.dump_done ? candidate : s.reformat;
        break;
      }
    }
  } else {
    path = shown = db_pname;
    found = true;
  }
  int32_t schema = 0, host_schema = 0;
  if (found &&
      db_get_schema_version(sysutl_myhostname(), path.c_str(), &schema, &host_schema) == 0) {
    // A database of 53 under a server of 54 needs the reformat, one of 54 does not. *needs has a
    // meaning only when the status is 0; on failures after the argument check it stays 0.
    if (schema <= host_schema) {
      *needs = schema < host_schema ? 1 : 0;
      return 0;
    }
    // The same exception as in too_new, but here the answer is that the reformat is needed rather
    // than merely allowed.
    if (schema == kSchema54 && host_schema == kSchema53) {
      *needs = 1;
      return 0;
    }
    // quiet silences the message only; the status is an error either way.
    if (!quiet) imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kInstallNew);
    return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  if (!quiet) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kNoSchema, path.c_str());
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kNoDatabase, shown.c_str());
  }
  return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
}

tbs_status_t ob_dump(vobh_t *vobh, int no_dump_dir) {
  static constexpr const char kRoutine[] = "ob_dump";
  vob::trace_called(kObReformatWSubsystem, kRoutine);
  if (vobh == nullptr || !vob::check_handle(*vobh, kObReformatWModule, __LINE__))
    return TBS_ST_ERROR;
  // The working directory is noted before the steps run, because they change it and in_directory
  // needs a place to return to. If it cannot be read, nothing has been touched yet.
  std::string back;
  if (const tbs_status_t st = dbprog::current_dir(&back); st != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  return in_directory(
      back, [&](bool *back_done) { return dump_steps(vobh, no_dump_dir, back, back_done); });
}

tbs_status_t ob_load(vobh_t *vobh, int discard, const vob_event_info_t *event, int32_t schema) {
  static constexpr const char kRoutine[] = "ob_load";
  vob::trace_called(kObReformatWSubsystem, kRoutine);
  if (vobh == nullptr || !vob::check_handle(*vobh, kObReformatWModule, __LINE__))
    return TBS_ST_ERROR;
  std::string back;
  if (const tbs_status_t st = dbprog::current_dir(&back); st != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  return in_directory(back, [&](bool *back_done) {
    return load_steps(vobh, discard, event, schema, back, back_done);
  });
}

// Runs neither the dump nor the load. It takes the identities from the storage directory, writes
// the host name there, adds the registry entry and maps the VOB to a handle. *registered becomes 1
// only if this call added the entry, and *vobh stays null unless the whole sequence succeeds.
tbs_status_t ob_reformat(const char *stg_pname, const char *host, const char *host_pname,
                         vobh_t *vobh, int *registered) {
  static constexpr const char kRoutine[] = "ob_reformat";
  vob::trace_called(kObReformatWSubsystem, kRoutine);
  if (stg_pname == nullptr || host == nullptr || host_pname == nullptr || vobh == nullptr ||
      registered == nullptr)
    return vob::objr::invalid(kObReformatWOb, kRoutine, __LINE__);
  *registered = 0;
  *vobh = nullptr;
  // Storage reached by a UNC name is written past the network deny entry.
  const bool unc = fileutl_is_unc_pn(host_pname) != 0;
  if (unc) (void)server_enable_network_write(1);
  struct NetworkWrite {
    // The destructor withdraws the network write permission on every return below, and does
    // nothing when it was not asked for.
    bool on;
    ~NetworkWrite() {
      if (on) (void)server_enable_network_write(0);
    }
  } network{unc};

  if (fileutl_is_localhost(host) == 0) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kObReformatWNotLocal);
    return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  tbs_oid_t vob_oid{};
  tbs_status_t st = map_stg_pname_to_vob_uuid(stg_pname, &vob_oid);
  if (st != 0) return ob_reformat_w_failed(kRoutine, st, __LINE__);
  tbs_uuid_t family{};
  // The registry entry names the family by UUID, so the VOB's object identifier is converted once
  // for both the lookup and the registration.
  tbs_oid_to_uuid(&vob_oid, &family);
  tbs_uuid_t replica{};
  if ((st = map_read_replica_uuid(stg_pname, 1, &replica)) != 0) {
    if (st == TBS_ST_ENOENT) {
      // Without its file, a VOB the registry already knows would get a second identity.
      const tbs_status_t known =
          rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_FAMILY, &family, 0,
                              nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
      // A zero status means the registry found an entry of this family, so no new replica identity
      // may be made for the storage.
      if (known == 0) {
        imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kAlreadyRegistered);
        return ob_reformat_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
      }
      tbs_uuid_t fresh{};
      // Failures to generate or write the identity are not checked here, because the read below
      // goes back to the storage and reports what is missing.
      if (tbs_uuid_gen(&fresh) == 0) (void)map_make_replica_uuid_file(stg_pname, &fresh);
    }
    if ((st = map_stg_pname_to_replica_uuid(stg_pname, &replica)) != 0)
      return ob_reformat_w_failed(kRoutine, st, __LINE__);
  }
  if ((st = utl_set_hostname(stg_pname, host)) != 0)
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  // An entry that already exists is accepted, but *registered stays 0 so that the cleanup below
  // does not take it for one made here.
  st = rgy_addinfo(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica, host,
                   host_pname, nullptr, &family, RGY_ITEM_VOB_FAMILY, 0, nullptr);
  if (st == 0) {
    *registered = 1;
  } else if (st != TBS_ST_EEXIST) {
    imsg_print(IMSG_KIND_ERROR, ob_reformat_w_ob_table(), kRgyAdd);
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  }
  vobh_t h = nullptr;
  st = map_stg_pname_to_vobh(stg_pname, 0, 1, &h);
  if (st == 0)
    st = map_long_register_replica(&replica, &vob_oid, nullptr, stg_pname, host, host_pname, 1, 1,
                                   &h);
  if (st != 0) {
    // Only an entry added by this call is withdrawn. One that was there before remains, even
    // though the VOB could not be mapped.
    if (*registered != 0) {
      (void)rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica);
      *registered = 0;
    }
    return ob_reformat_w_failed(kRoutine, st, __LINE__);
  }
  *vobh = h;
  const credutl_sid_credentials_t *owner = nullptr;
  const char *uuid_file = nullptr;
  // The identity file is given to the VOB owner and made read-only. This is done when possible:
  // the VOB is registered by now, so a missing owner or file name, or a failed protection, does
  // not change the result.
  if (map_get_vob_owner(h, &owner) == 0 && owner != nullptr &&
      map_get_stg_item_name(h, VOB_STG_ITEM_REPLICA_UUID, 0, 0, &uuid_file) == 0 &&
      uuid_file != nullptr) {
    const std::string path = uuid_file;
    (void)server_protect_fsobj(path.c_str(), owner, -1, 0444);
  }
  return 0;
}

int ob_remove_tree(const char *pname) {
  struct stat st {};
  // A missing tree and an unreadable one both answer -4, but only the second prints a message.
  // Callers therefore see a nonzero result when there was nothing to remove, and must allow for it
  // where that is expected.
  if (fileutl_stat(pname, 0, &st) != 0) {
    const int e = errno;
    if (e != ENOENT && e != ENOTDIR) (void)ob_reformat_w_say(dbprog::kCommonAccess, pname, e);
    return -4;
  }
  return server_remove_tree(pname, dbprog::kRemoveWholeTree);
}

}  // extern "C"
