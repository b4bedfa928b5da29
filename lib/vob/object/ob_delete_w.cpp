// Removing a whole VOB, and stopping the database servers that keep a VOB's database open so
// that its files can be moved or deleted.
#include "vob/object/ob_delete_w.h"

#include <rpc/rpc.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_list.h"
#include "brokd/rgy.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_tmp.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/sysutl.h"
#include "nt/ntutil.h"
#include "ob_pipe_priv.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "tbs/tbs_fstat.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_msgs.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/vobsvr.h"

namespace {


constexpr const char kObDeleteWFacility[] = "vob/ob";
constexpr const char kObDeleteWModule[] = "ob_delete_w";

// Indexes of the module's table ("vob/ob").
constexpr int kObDeleteWObNoDirDelete = 3;
constexpr int kObNotDeleted = 4;
constexpr int kObWasPartly = 5;
constexpr int kObMayBePartly = 6;
constexpr int kObMayBeIncomplete = 7;
constexpr int kObInTrans = 9;
constexpr int kObPoolLeft = 42;
constexpr int kObRenameFirst = 70;
constexpr int kObDeleteWObHetero = 88;
constexpr int kObBrokdHandle = 89;
// Indexes of the common table.
constexpr int kCmsgAccess = 25;
constexpr int kCmsgUnexpectedAt = 36;
constexpr int kCmsgRenameTo = 49;
constexpr int kObDeleteWCmsgChangePermissions = 50;

constexpr int32_t kObDeleteWOpRmvob = 38;
constexpr size_t kDeleteArea = 2048;
constexpr size_t kCleanupArea = 512;
constexpr int32_t kArrowBatch = 10;
constexpr size_t kObDeleteWPathSize = 1024;
// An older database server knows only the plain deletion.
constexpr int kDbNoLogForm = 12;

// A database server that has not let go of its VOB within this time is left to do so later.
constexpr long kQuitTimeoutSec = 10;

const imsg_msg_table_t *ob_delete_w_ob_table() { return _ob_vob_msg_table_adr(); }
const imsg_msg_table_t *ob_delete_w_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// A memory area deleted on every way out.
struct ObDeleteWArea {
  stg_area_t a;
  explicit ObDeleteWArea(size_t size) : a(stg_create_area(size)) {}
  ObDeleteWArea(const ObDeleteWArea &) = delete;
  ObDeleteWArea &operator=(const ObDeleteWArea &) = delete;
  ~ObDeleteWArea() {
    if (a != nullptr) stg_delete_area(&a);
  }
};

// The quit request and its reply carry nothing.
bool_t xdr_nothing(XDR *, void *) { return TRUE; }

// The broker's handle and the listing, given back on every way out.
struct Listing {
  brokd_handle_t *broker = nullptr;
  brokd_list_link_t servers{&servers, &servers};
  Listing() = default;
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;
  ~Listing() {
    brokd_destroy_server_entry_list(&servers);
    if (broker != nullptr) brokd_free_handle(broker);
  }
};

// Asks one server to let go of the VOB: false only for an answer that is an RPC failure.
bool quit_vob(const brokd_server_entry_t &entry) {
  sockaddr_in6 address = entry.address;
  int sock = -1;
  CLIENT *client = sysutl_clnttcp_create(reinterpret_cast<sockaddr *>(&address),
                                         OB_VOBRPC_PROGRAM, entry.version, &sock, 0, 0);
  if (client == nullptr) return false;
  timeval wait{kQuitTimeoutSec, 0};
  const clnt_stat rc =
      clnt_call(client, OB_VOBRPC_PROC_QUIT_VOB, reinterpret_cast<xdrproc_t>(xdr_nothing),
                nullptr, reinterpret_cast<xdrproc_t>(xdr_nothing), nullptr, wait);
  pfm_inhibit();
  if (client->cl_auth != nullptr) auth_destroy(client->cl_auth);
  client->cl_auth = nullptr;
  clnt_destroy(client);
  pfm_enable();
  // A server busy with its VOB may not answer in time; it lets go when it is done.
  return rc == RPC_SUCCESS || rc == RPC_TIMEDOUT;
}

}  // namespace

tbs_status_t ob_kill_all_vobrpc_servers(const char *host, const char *stg_pname,
                                        stg_area_t area) {
  Listing l;
  if (const int st = brokd_get_handle(host, &l.broker); st != 0) {
    l.broker = nullptr;
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kObBrokdHandle, host);
    return st;
  }
  if (const int st = brokd_list_matching_servers(l.broker, OB_VOBRPC_PROGRAM, -1, -1, -1,
                                                 nullptr, -1, stg_pname, &l.servers);
      st != 0)
    return st;
  tbs_status_t result = 0;
  for (brokd_list_link_t *at = l.servers.next; at != &l.servers; at = at->next) {
    // Only the broker host's own address is called: a listed server is one of that host's.
    const brokd_server_entry_t *entry =
        brokd_get_server_entry(l.broker, reinterpret_cast<brokd_server_elem_t *>(at), area);
    if (entry == nullptr) return TBS_ST_ERROR;
    if (!quit_vob(*entry)) result = TBS_ST_ERROR;
  }
  return result;
}

tbs_status_t ob_detach_all_servers(stg_area_t area, const char *host, const char *stg_pname) {
  const bool trace = imsg_trace_wanted(kObDeleteWFacility, 1) != 0;
  if (const tbs_status_t st = ob_kill_all_vobrpc_servers(host, stg_pname, area); st != 0) {
    if (trace)
      imsg_print(IMSG_KIND_TRACE, "vobrpc_server quit vob not successful for vob %s, status %d\n",
                 -1, stg_pname, int(st));
    return st;
  }
  if (trace) imsg_print(IMSG_KIND_TRACE, "vobrpc_server successfully quit vob %s\n", -1, stg_pname);
  if (db_detach_from_vob(host, stg_pname) != 0) {
    if (trace)
      imsg_print(IMSG_KIND_TRACE, "db_server quit vob not successful for vob %s, status %d\n",
                 -1, stg_pname, int(TBS_ST_ERROR));
    return TBS_ST_ERROR;
  }
  if (trace) imsg_print(IMSG_KIND_TRACE, "all db_servers successfully quit vob %s\n", -1, stg_pname);
  return 0;
}

namespace {

// --- ObDeleteWRemoval ---

// How far a removal got, which its closing message tells.
enum Progress { kNothingRemoved = 0, kPoolsRemoved = 1, kRenameBackFailed = 2, kDbDeleted = 3 };

// The work of one removal and its closing message.
struct ObDeleteWRemoval {
  vobh_t v;
  ObDeleteWArea area{kDeleteArea};
  std::string stg;  // the storage pathname once known
  bool stg_known = false;
  const char *host = nullptr;
  const char *host_local = nullptr;
  Progress progress = kNothingRemoved;

  explicit ObDeleteWRemoval(vobh_t vobh) : v(vobh) {}

  tbs_status_t fail(tbs_status_t st) const {
    const char *name = stg_known ? stg.c_str() : "unknown";
    static constexpr int kClosing[] = {kObNotDeleted, kObMayBePartly, kObWasPartly,
                                       kObMayBeIncomplete};
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kClosing[progress], name);
    return st;
  }
  tbs_status_t access_failed(const char *path, int error) const {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_common(), kCmsgAccess, path, std::strerror(error));
    return TBS_ST_ERROR;
  }
};

// Proves that nothing holds the storage directory open by renaming it away and back.  The
// group-write bit that the renames may need is taken away again when the first rename is
// refused, so that a refused removal leaves the protection as it found it.
tbs_status_t rename_away_and_back(ObDeleteWRemoval &r) {
  credutl_sid_credentials_t keep{};
  keep.usid = CREDUTL_SID_DONTCARE;
  keep.gsid = CREDUTL_SID_DONTCARE;
  credutl_sid_credentials_t before_ids{};
  int before = 0;
  const bool known = server_get_fsobj_protections(r.stg.c_str(), 1, &before_ids, &before) == 0;
  bool refused = server_protect_fsobj(r.stg.c_str(), &keep, 0, 020) != 0;
  char away[kObDeleteWPathSize] = "";
  if (!refused && fileutl_rename_unique(r.stg.c_str(), ".tmp", sizeof away, away) != 0) {
    refused = true;
    if (known && (before & 020) == 0) (void)server_protect_fsobj(r.stg.c_str(), &keep, 020, 0);
  }
  if (refused) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kObRenameFirst, r.stg.c_str());
    return TBS_ST_ERROR;
  }
  if (fileutl_rename(away, r.stg.c_str()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_common(), kCmsgRenameTo, away, r.stg.c_str(),
               std::strerror(error));
    r.progress = kRenameBackFailed;
    return tbs_errno2status(error);
  }
  return 0;
}

// On the 95/98 family the vob server undoes its protection of the storage as the client
// would, perhaps through a pipe of its own that the caller must call.
tbs_status_t unprotect_as_client(ObDeleteWRemoval &r) {
  credutl_sid_credentials_t creds{};
  if (credutl_get_sid_credentials(&creds) != 0) return TBS_ST_ERROR;
  vobsvr_handle_t *server = nullptr;
  tbs_status_t st = map_get_vobsvrh(r.v, &server);
  if (st != 0) return st;
  char pipe[VOBSVR_PIPE_NAME_MAX + 1] = "";
  if ((st = vobsvr_unprotect_stg_as_client(server, &creds, 0, pipe)) != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_common(), kObDeleteWCmsgChangePermissions,
               r.stg.c_str(), tbs_strerror(st));
    return st;
  }
  if (pipe[0] != '\0' && (st = vob::ob::call_server_pipe(pipe)) != 0) return st;
  if ((st = vobsvr_unprotect_stg_check(server)) != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_common(), kObDeleteWCmsgChangePermissions,
               r.stg.c_str(), tbs_strerror(st));
    return st;
  }
  return 0;
}

// The pools of every kind.  A pool's status is read through links, so a pool that is a link
// is taken for the directory it names and removed through the vob server like any other.
tbs_status_t remove_pools(ObDeleteWRemoval &r) {
  for (vob_poolkind_t kind = MAP_POOL_SOURCE; kind <= MAP_POOL_CLEARTEXT; ++kind) {
    int32_t count = 0;
    map_pool_stg_info_t *pools = nullptr;
    if (const tbs_status_t st = map_get_pool_stg_info(r.v, r.area.a, kind, &count, &pools);
        st != 0)
      return st;
    for (int32_t i = 0; i < count; ++i) {
      const map_pool_stg_info_t &pool = pools[i];
      std::string path = pool.stg_pname != nullptr ? pool.stg_pname : "";
      if (path.size() >= kObDeleteWPathSize) path.resize(kObDeleteWPathSize - 1);
      while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
      tbs_fstat_db_t status{};
      int error = 0;
      if (tbs_get_fstat_db(path.c_str(), 0, &status, &error) != 0) {
        if (error == ENOENT) continue;
        return r.access_failed(path.c_str(), error);
      }
      if (pool.mapped != 0) {
        imsg_print(IMSG_KIND_WARNING, ob_delete_w_ob_table(), kObPoolLeft, path.c_str());
        continue;
      }
      if (const tbs_status_t st = ob_stg_rmdir(r.v, path.c_str()); st != 0) return st;
      if (tbs_get_fstat_db(path.c_str(), 0, &status, &error) == 0)
        imsg_print(IMSG_KIND_ERROR, ob_delete_w_common(), kCmsgUnexpectedAt, kObDeleteWModule,
                   __LINE__);
    }
  }
  return 0;
}

}  // namespace

tbs_status_t ob_cleanup_hlinks(vobh_t v) {
  static constexpr const char kName[] = "ob_cleanup_hlinks";
  vob::trace_called(kObDeleteWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObDeleteWModule)) return TBS_ST_ERROR;
  int replicated = 0;
  if (const tbs_status_t st = map_is_replicated(v, &replicated); st != 0) return st;
  // Another replica of the family still holds the far ends' arrows' partners.
  if (replicated != 0) return 0;
  ObDeleteWArea area(kCleanupArea);
  vob_event_info_t event{};
  if (const tbs_status_t st = event_info_get_curr(v, area.a, &event); st != 0) return st;
  vob::logw::Trans t(v, kObDeleteWFacility, kName, kObDeleteWModule);
  db_rcursor_h_t cursor = 0;
  auto stop = [&](tbs_status_t st) {
    if (cursor != 0 && t.open()) (void)db_cursor_close(t.dbh(), &cursor);
    return st;
  };
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  do {
    db_dbid_t arrows[kArrowBatch];
    int32_t got = 0;
    if ((st = t.check_db(db_hlink_type_next_arrows(t.dbh(), 0, &cursor, kArrowBatch, arrows,
                                                   &got),
                         __LINE__)) != 0)
      return stop(st);
    for (int32_t i = 0; i < got && i < kArrowBatch; ++i) {
      db_dbid_t type = 0;
      tbs_oid_t hlink_vob{}, hlink{}, from_vob{}, from_obj{}, to_vob{}, to_obj{};
      if ((st = t.check_db(db_arrow_get(t.dbh(), uint32_t(arrows[i]), &type, &hlink_vob, &hlink,
                                        &from_vob, &from_obj, &to_vob, &to_obj),
                           __LINE__)) != 0)
        return stop(st);
      if (tbs_oid_cmp(&from_vob, &to_vob) == 0) continue;
      if ((st = t.end(__LINE__)) != 0) return stop(st);
      // Removing the VOB takes its links to other VOBs with it whatever their type.
      (void)hlink_delete(v, 0, tbs_dbid_t(arrows[i]), 0, 0, 1, 0, &event, nullptr, 1);
      if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return stop(st);
    }
  } while (cursor != 0);
  return t.end(__LINE__);
}

tbs_status_t ob_delete(vobh_t *vobh, int no_registry, const char *db_log) {
  static constexpr const char kName[] = "ob_delete";
  vob::trace_called(kObDeleteWFacility, kName);
  if (vobh == nullptr || !VOB_CHECK_HANDLE(*vobh, kObDeleteWModule)) return TBS_ST_ERROR;
  ObDeleteWRemoval r(*vobh);
  vobh_t v = r.v;
  tbs_status_t st = map_get_fsname(v, &r.host, &r.host_local);
  if (st != 0) return r.fail(st);
  const std::string host = r.host != nullptr ? r.host : "";
  const std::string host_local = r.host_local != nullptr ? r.host_local : "";
  int hetero = 0;
  if ((st = brokd_is_hetero_server(host.c_str(), &hetero)) != 0) return r.fail(st);
  if (hetero != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kObDeleteWObHetero, host.c_str());
    return r.fail(TBS_ST_ERROR);
  }
  const char *stg = nullptr;
  if ((st = map_get_stg_pname(v, &stg)) != 0) return r.fail(st);
  r.stg = stg;
  r.stg_known = true;
  {
    tbs_fstat_db_t status{};
    int error = 0;
    if (tbs_get_fstat_db(r.stg.c_str(), 0, &status, &error) != 0)
      return r.fail(r.access_failed(r.stg.c_str(), error));
  }
  tbs_uuid_t replica{};
  if ((st = map_get_replica_uuid(v, &replica)) != 0) return r.fail(st);
  if ((st = acc_check_simple(kObDeleteWOpRmvob, v)) != 0) return r.fail(st);
  (void)ob_cleanup_hlinks(v);
  const char *db_item = nullptr;
  if ((st = map_get_stg_item_name(v, VOB_STG_ITEM_DB, 0, 1, &db_item)) != 0) return r.fail(st);
  const std::string db = db_item;
  if (map_db_trans_in_progress(v) != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kObInTrans, r.stg.c_str());
    return r.fail(TBS_ST_ERROR);
  }
  (void)map_db_close(v);
  (void)ob_kill_all_vobrpc_servers(host.c_str(), host_local.c_str(), r.area.a);
  (void)map_vobsvr_exit(v);
  if ((st = rename_away_and_back(r)) != 0) return r.fail(st);
  if ((nt_osinfo() & NT_OS_ANY_9X) != 0 && (st = unprotect_as_client(r)) != 0) return r.fail(st);
  if ((st = remove_pools(r)) != 0) return r.fail(st);
  (void)map_vobsvr_exit(v);
  r.progress = kPoolsRemoved;
  int db_st = -1;
  if (db_log != nullptr) db_st = db_delete_db_log(host.c_str(), db.c_str(), db_log);
  if (db_log == nullptr || db_st == kDbNoLogForm) db_st = db_delete_db(host.c_str(), db.c_str());
  if (db_st != 0)
    return r.fail(map_db_report_error_trace(v, db_st, kObDeleteWFacility, __FILE__, __LINE__));
  for (const vob_stg_items_t item :
       {VOB_STG_ITEM_GROUPS_SD, VOB_STG_ITEM_HOSTNAME, VOB_STG_ITEM_REPLICA_UUID,
        VOB_STG_ITEM_VOB_OID, VOB_STG_ITEM_IDENTITY_SD}) {
    const char *name = nullptr;
    if (map_get_stg_item_name(v, item, 0, 0, &name) == 0)
      (void)server_remove_network_denied_ace(name);
  }
  r.progress = kDbDeleted;
  if (server_remove_tree(r.stg.c_str(), 0) != 0) {
    imsg_print(IMSG_KIND_ERROR, ob_delete_w_ob_table(), kObDeleteWObNoDirDelete, r.stg.c_str());
    return r.fail(TBS_ST_ERROR);
  }
  if (no_registry == 0) {
    (void)rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica);
    (void)rgy_remove_by_uuid(RGY_DB_VOB_TAG, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica);
  }
  *vobh = nullptr;
  return 0;
}
