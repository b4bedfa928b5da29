// The database client's connections: the process-wide list of connections to database server
// hosts, the contact handshake, opening and closing databases, the detach walk and the
// stand-alone transport.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "brokd/brokd_find.h"
#include "brokd/brokd_handle.h"
#include "brokd/brokd_list.h"
#include "brokd/brokd_sock.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_client_info.h"
#include "dbrpc_frame.h"
#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

namespace {

constexpr char kLibraryName[] = "storeclient";
constexpr char kVersion[] = "8.0.1.15";
constexpr char kBuildDate[] = "Thu Aug 10 14:05:33 2017";
// Pads the library name to 33 columns in the version line: the 11 letters of "storeclient" are
// followed by 22 spaces before the separator.
constexpr int kNameWidth = 33;
constexpr int kCommonNoStorage = 39;  // "Unable to allocate storage.\n"
constexpr size_t kDetachArea = 2048;

// Head of the list of shared connections. A record is linked only after its handshake has
// succeeded and its host name is set, and is unlinked when its last holder lets go. Linking and
// unlinking are done between pfm_inhibit and pfm_enable.
db_server_handle_t *g_list = nullptr;

// Also takes half-built records, whose client or host is still null. A linked record must be
// unlinked first, or the list would keep a pointer to freed memory.
void destroy_record(db_server_handle_t *r) {
  if (r->client != nullptr) clnt_destroy(r->client);
  free(r->host);
  free(r);
}

// Unlinks `r` wherever it stands; inside the bracket.
void unlink_record(db_server_handle_t *r) {
  // p points at the link that leads to the record, not at the record before it, so the head needs
  // no special case. A record that is not in the list changes nothing.
  for (db_server_handle_t **p = &g_list; *p != nullptr; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      return;
    }
  }
}

void print(int index, const char *host) {
  imsg_print(IMSG_KIND_ERROR, dbrpc::table(), index, host);
}

// The contact handshake: levels 11, 10 and 9 while the server answers 12.
int contact(db_server_handle_t *r) {
  int status = DB_S_INCOMPATIBLE;
  for (uint32_t level = DB_CLIENT_LEVEL_HIGH; level >= DB_CLIENT_LEVEL_LOW; --level) {
    uint32_t answered = level;
    status = db_server_contact_call_with_connect(level, &answered, r->client);
    if (status == 0) {
      // The level the server answered is kept, not the one asked for; db_create_db_schema later
      // chooses its procedure by it.
      r->server_level = answered;
      return 0;
    }
    // Only an incompatible level is worth another try lower down. Other failures go back to the
    // caller at once.
    if (status != DB_S_INCOMPATIBLE) return status;
  }
  return status;
}

}  // namespace

namespace {

// The schema a level-9 server creates.
constexpr int32_t kLevel9Schema = 54;

// A server-host call: a connection held for one procedure, call(client, server level), then
// released; a failed connect's status as it is.
template <class Call>
int one_call(const char *host, Call call) {
  db_server_handle_t *connection = nullptr;
  const int status = db_connect_db(host, &connection);
  if (status != 0) return status;
  const int result = call(connection->client, connection->server_level);
  db_disconnect_db(connection);
  return result;
}

}  // namespace

// A broken record stays in the list for its present holders. db_connect_db no longer hands it out,
// and db_close_db skips the remote close on it; the last disconnect removes it.
void dbrpc::mark_broken(CLIENT *client) {
  for (db_server_handle_t *r = g_list; r != nullptr; r = r->next)
    if (r->client == client) r->broken = 1;
}

extern "C" {

// Returns a shared connection to the host, reusing a listed one that has room or else building a
// new one. Host names are compared exactly, so two spellings of one machine get separate
// connections. Each success must be matched by one db_disconnect_db.
int db_connect_db(const char *host, db_server_handle_t **out) {
  *out = nullptr;
  if (host == nullptr || *host == '\0') return DB_S_ERROR;
  int status = 0;
  // Owns the new record until it is linked and handed to the caller; then it is set to null, so
  // that clean_up can tell whose record it is.
  db_server_handle_t *fresh = nullptr;
  bool linked = false;
  brokd_handle_t *broker = nullptr;
  // Step 11: nothing of a failed connect stays behind.
  auto clean_up = [&] {
    pfm_inhibit();
    // There are three cases. A linked record must go through the disconnect so that it leaves the
    // list; an unlinked one is destroyed directly; and with no fresh record, a use already taken
    // through *out is given back.
    if (fresh != nullptr && linked && *out == fresh) {
      db_disconnect_db(fresh);
    } else if (fresh != nullptr) {
      destroy_record(fresh);
    } else if (*out != nullptr) {
      db_disconnect_db(*out);
    }
    fresh = nullptr;
    *out = nullptr;
    if (broker != nullptr) brokd_free_handle(broker);
    broker = nullptr;
    pfm_enable();
  };
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        // The search and the counting run inside the bracket, so every way out of it, including
        // the failures, has to call pfm_enable.
        pfm_inhibit();
        for (db_server_handle_t *r = g_list; r != nullptr; r = r->next) {
          if (r->broken || strcmp(r->host, host) != 0) continue;
          // Zero means the server has not been asked for its limit yet. A new record starts that
          // way, so the question is put only when a second holder wants the connection. If it
          // fails, this connect fails, but the record stays for its present holders.
          if (r->max_connections == 0) {
            int32_t limit = 0;
            const int st = db_max_open_dbs_with_connect(&limit, r->client);
            if (st != 0) {
              imsg_print(IMSG_KIND_ERROR, dbrpc::table(), dbrpc::MSG_CALL_FAILED,
                         "db_max_open_dbs", host, st);
              pfm_enable();
              status = st;
              return;
            }
            // A limit below 1 still lets the record serve its first holder.
            r->max_connections = limit < 1 ? 1 : limit;
          }
          // With a limit of 2, the second connect raises uses to 2. The third finds 2 < 2 false,
          // walks on, and ends up opening another connection to the same host.
          if (r->uses < r->max_connections) {
            ++r->uses;
            *out = r;
            pfm_enable();
            return;
          }
        }
        // The zeroed record matters: a null client and host let destroy_record run at any stage,
        // and max_connections 0 marks the limit as unknown.
        fresh = static_cast<db_server_handle_t *>(calloc(1, sizeof *fresh));
        pfm_enable();
        if (fresh == nullptr) {
          imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage);
          status = DB_S_ERROR;
          return;
        }
        // Counts the caller as first holder, so that a single disconnect is enough to destroy the
        // record.
        fresh->uses = 1;
        if (brokd_get_handle(host, &broker) != 0) {
          // Set back to null so that clean_up does not free a handle that was not obtained.
          broker = nullptr;
          print(dbrpc::MSG_NO_BROKD, host);
          status = DB_S_ERROR;
          return;
        }
        const brokd_rpc_trait_t trait = {DB_SERVER_PROGRAM, DB_SERVER_VERSION, BROKD_PROTO_TCP};
        brokd_server_addr_t addr{};
        if (brokd_find_server(broker, &trait, &TBS_UUID_NULL, "", &addr) != 0) {
          print(dbrpc::MSG_NO_DB_SERVER, host);
          status = DB_S_ERROR;
          return;
        }
        int sock = -1;
        // The addresses are tried in order until one gives a client. sock returns to -1 before
        // each try, so no descriptor number from a failed address is carried over.
        for (uint32_t i = 0; i < addr.count && fresh->client == nullptr; ++i) {
          sock = -1;
          fresh->client = sysutl_clnttcp_create_ext(reinterpret_cast<sockaddr *>(&addr.addr[i]),
                                                    DB_SERVER_PROGRAM, DB_SERVER_VERSION, &sock,
                                                    0, 0);
        }
        // Also reached when the broker reported no address at all, since the loop then does not
        // run.
        if (fresh->client == nullptr) {
          ks_clnt_pcreateerror("db_server");
          status = DB_S_TIMEDOUT;
          return;
        }
        // The client is asked for the descriptor it really uses. If it cannot tell, sock becomes
        // -1 and the close-on-exec step is skipped.
        if (!clnt_control(fresh->client, CLGET_FD, reinterpret_cast<char *>(&sock))) sock = -1;
        if (sock >= 0) sysutl_set_cloexec_other(sock, 1);
        brokd_free_handle(broker);
        // The broker is finished with before the handshake; the null keeps clean_up from freeing
        // it a second time.
        broker = nullptr;
        // The handshake comes before linking, so a server that refuses the client is not offered
        // to later connects.
        status = contact(fresh);
        if (status != 0) return;
        // The name is copied because the caller's string may not outlive the call, while the
        // record is compared by host for as long as it is listed.
        char *copy = strdup(host);
        if (copy == nullptr) {
          imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonNoStorage);
          status = DB_S_ERROR;
          return;
        }
        // Linking, the linked flag and *out change together inside the bracket, so clean_up finds
        // them agreeing when it decides how to release the record.
        pfm_inhibit();
        fresh->host = copy;
        fresh->next = g_list;
        g_list = fresh;
        linked = true;
        *out = fresh;
        pfm_enable();
        fresh = nullptr;
      },
      [&](int) { clean_up(); });
  // Ordinary failures only set the status and return from the body, so their cleanup happens here.
  // The handler above runs the same steps when the body is cut short.
  if (status != 0) clean_up();
  return status;
}

// Gives back one use and destroys the connection with the last one: from 2 uses the first call
// only counts down to 1, the second unlinks and frees. The caller must hold a use, as neither null
// nor a surplus call is checked for.
int db_disconnect_db(db_server_handle_t *connection) {
  pfm_inhibit();
  if (--connection->uses > 0) {
    pfm_enable();
    return 0;
  }
  unlink_record(connection);
  destroy_record(connection);
  pfm_enable();
  return 0;
}

// Opens a database on a shared connection. On success the handle keeps one use of that connection,
// which db_close_db gives back; on every failure the use is returned here and *out stays null.
int db_open_db(const char *host, const char *pathname, int32_t intent, int32_t feature_level,
               db_db_h_t *out) {
  *out = nullptr;
  char sid[CREDUTL_SID_STR_SIZE];
  credutl_sid_to_str(credutl_getusid(), sid);
  const char *command = clp_get_command();
  char info[DB_CLIENT_INFO_SIZE];
  dbrpc::format_client_info(info, sysutl_myhostname(), unsigned(getpid()), sid,
                            command != nullptr ? command : "");
  db_server_handle_t *connection = nullptr;
  int status = db_connect_db(host, &connection);
  if (status != 0) return status;
  db_db_h_t handle = nullptr;
  status = db_open_db_with_connect(info, pathname, intent, feature_level, &handle,
                                   connection->client);
  if (status != 0) {
    // A handle sent beside a failure is not the caller's to close.
    free(handle);
    db_disconnect_db(connection);
    return status;
  }
  // The server reported success but sent a negative handle number, which the filter decodes to
  // null. There is nothing to close then, so it is treated as a communication failure.
  if (handle == nullptr) {
    db_disconnect_db(connection);
    return DB_S_COMM;
  }
  handle->server = connection;
  *out = handle;
  return 0;
}

int db_close_db(db_db_h_t handle) {
  // A null server marks a handle that was not completed by db_open_db, so there is no connection
  // to close it on.
  if (handle == nullptr || handle->server == nullptr) return DB_S_ERROR;
  db_server_handle_t *connection = handle->server;
  int status = 0;
  // A broken connection cannot carry the close call, so only the local side is released and the
  // status stays 0.
  if (!connection->broken) status = db_close_db_before_disconnect(handle);
  db_disconnect_db(connection);
  // The handle is freed even when the remote close failed, so it must not be used or closed again
  // whatever status is returned.
  free(handle);
  return status;
}

// Asks each database server registered on the host to let go of the VOB. This is best effort:
// servers that cannot be reached are passed over, a refusal gives a warning, and 0 is returned in
// all cases.
int db_detach_from_vob(const char *host, const char *vob_name) {
  stg_area_t area = stg_create_area(kDetachArea);
  brokd_handle_t *broker = nullptr;
  // A ring linked to itself is an empty list. The loop and the destroy call below can therefore
  // use it even when the broker was not reached.
  brokd_list_link_t servers{&servers, &servers};
  if (brokd_get_handle(host, &broker) == 0 &&
      brokd_list_matching_servers(broker, DB_SERVER_PROGRAM, -1, -1, -1, nullptr, -1, nullptr,
                                  &servers) == 0) {
    for (brokd_list_link_t *l = servers.next; l != &servers; l = l->next) {
      // The cast from link to element relies on the link being the element's first member.
      const brokd_server_entry_t *entry =
          brokd_get_server_entry(broker, reinterpret_cast<brokd_server_elem_t *>(l), area);
      // Without an entry the walk ends early, but the list, broker and area are still released
      // below.
      if (entry == nullptr) break;
      // A local copy gives the connect call an address it may write to, and keeps the port at hand
      // for the trace.
      sockaddr_in6 address = entry->address;
      int sock = -1;
      CLIENT *client = sysutl_clnttcp_create(reinterpret_cast<sockaddr *>(&address),
                                             entry->program, entry->version, &sock, 0, 0);
      if (client == nullptr) continue;
      if (clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&sock)) && sock >= 0)
        sysutl_set_cloexec_other(sock, 1);
      if (imsg_should_trace("dbrpc", 4)) {
        // The port is stored in network byte order and is converted before it is printed.
        const int port = ntohs(address.sin6_port);
        imsg_print(IMSG_KIND_TRACE, "Quit vob %s sent to db_server listening on port %d\n", -1,
                   vob_name, port);
      }
      if (db_detach_from_vob_if_open(host, vob_name, client) != 0)
        imsg_print(IMSG_KIND_WARNING, "Detach from VOB operation failed. Continuing.", -1);
      pfm_inhibit();
      // clnt_destroy does not release the authentication handle, so it is destroyed first, while
      // the client still leads to it.
      if (client->cl_auth != nullptr) auth_destroy(client->cl_auth);
      client->cl_auth = nullptr;
      clnt_destroy(client);
      pfm_enable();
    }
  }
  brokd_destroy_server_entry_list(&servers);
  if (broker != nullptr) brokd_free_handle(broker);
  if (area != nullptr) stg_delete_area(&area);
  return 0;
}

// --- The server-host calls: one procedure on a connection held for that call ---

int db_create_db(const char *host, const char *pathname, int32_t mode) {
  return one_call(host, [&](CLIENT *client, uint32_t) {
    return db_create_db_with_connect(host, pathname, mode, client);
  });
}

// The server's level decides the procedure. At level 9 schema 54 goes through the plain create,
// and any other schema gives DB_S_INCOMPATIBLE without a create call; levels 10 and 11 are told
// the schema.
int db_create_db_schema(const char *host, const char *pathname, int32_t mode,
                        int32_t schema_version) {
  return one_call(host, [&](CLIENT *client, uint32_t level) {
    // A level-9 server knows one schema, which it takes without naming it.
    if (level == 9)
      return schema_version == kLevel9Schema
                 ? db_create_db_with_connect(host, pathname, mode, client)
                 : int(DB_S_INCOMPATIBLE);
    if (level == 10 || level == 11)
      return db_create_db_schema_with_connect(host, pathname, mode, schema_version, client);
    // Reached when the server's answer in the handshake was a level other than 9, 10 or 11.
    return int(DB_S_INCOMPATIBLE);
  });
}

int db_delete_db(const char *host, const char *pathname) {
  return one_call(host, [&](CLIENT *client, uint32_t) {
    return db_delete_db_with_connect(host, pathname, client);
  });
}

int db_delete_db_log(const char *host, const char *pathname, const char *log) {
  return one_call(host, [&](CLIENT *client, uint32_t) {
    return db_delete_db_log_with_connect(host, pathname, log, client);
  });
}

int db_get_schema_version(const char *host, const char *pathname, int32_t *schema_version,
                          int32_t *second_version) {
  return one_call(host, [&](CLIENT *client, uint32_t) {
    return db_get_schema_version_with_connect(host, pathname, schema_version, second_version,
                                              client);
  });
}

int db_get_schema_versions(const char *host, int32_t schema_version, tbs_boolean_t *supported,
                           int32_t maximum, int32_t *versions, int32_t *number,
                           int32_t *further) {
  return one_call(host, [&](CLIENT *client, uint32_t) {
    return db_get_schema_versions_with_connect(host, schema_version, supported, maximum,
                                               versions, number, further, client);
  });
}

// Makes the call on a connection the caller already holds. Results arrive in a temporary record
// and are copied out, and each output pointer may be null if the caller does not want that value.
int db_get_schema_versions_with_connect(const char *host, int32_t schema_version,
                                        tbs_boolean_t *supported, int32_t maximum,
                                        int32_t *versions, int32_t *number, int32_t *further,
                                        CLIENT *client) {
  static const dbrpc_call_t call = {373, "db_get_schema_versions_with_connect",
                                    "db_get_schema_versions_V3",
                                    (xdrproc_t)xdr_db_get_schema_versions_V3_over,
                                    (xdrproc_t)xdr_db_get_schema_versions_V3_back, nullptr};
  db_get_schema_versions_V3_over over;
  memset(&over, 0, sizeof over);
  db_get_schema_versions_V3_back back;
  // The zeroed record tells the filters that no caller buffer is lent, so decoded pointers start
  // out null.
  memset(&back, 0, sizeof back);
  // The host travels as one optional character: its first (encoding only reads it).
  over.host = const_cast<char *>(host);
  over.schema_version = schema_version;
  over.maximum = maximum;
  int status = 0;
  if (dbrpc_call(&call, client, &over, &back, &status) != 0) return status;
  // More versions than the caller made room for: nothing is copied.
  if (back.versions.versions_len > dbx_bound(maximum)) return dbrpc_refuse(&call, client, &back);
  // Both sides are tested because the server may also leave the value out; the caller's variable
  // then keeps its old content.
  if (supported != nullptr && back.supported != nullptr) *supported = *back.supported;
  if (versions != nullptr && back.versions.versions_len != 0)
    memcpy(versions, back.versions.versions_val, back.versions.versions_len * sizeof *versions);
  if (number != nullptr && back.count != nullptr) *number = *back.count;
  if (further != nullptr && back.further != nullptr) *further = *back.further;
  // Comes after the last copy, since the versions and the other values still live in the record
  // until then.
  dbrpc_release(&call, client, &back);
  return status;
}

// Opens a client outside the shared list and makes it the stand-alone one, which the calls below
// use when they are given no client. TCP is tried first, then UDP, and a zero program or version
// means the database server's own.
CLIENT *dbrpc_open_transport(const char *host, u_long program, u_long version) {
  if (host == nullptr) {
    fprintf(stderr, "dbrpc_open_transport(): servername (nil)!\n");
    return nullptr;
  }
  if (program == 0) program = DB_SERVER_PROGRAM;
  if (version == 0) version = DB_SERVER_VERSION;
  CLIENT *client = ks_clnt_create(host, program, version, "tcp");
  if (client == nullptr) client = ks_clnt_create(host, program, version, "udp");
  if (client == nullptr) {
    ks_clnt_pcreateerror("DBRPC");
    return nullptr;
  }
  int fd = -1;
  if (clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)) && fd >= 0)
    sysutl_set_cloexec_other(fd, 1);
  dbrpc::set_standalone(client);
  return client;
}

// A null client means the stand-alone one, and with neither there is nothing to do.
void dbrpc_close_transport(CLIENT *client) {
  if (client == nullptr) client = dbrpc::standalone();
  if (client == nullptr) return;
  // Forgotten before it is destroyed, so that later calls without a client do not pick up a dead
  // one.
  if (client == dbrpc::standalone()) dbrpc::set_standalone(nullptr);
  clnt_destroy(client);
}

int dbrpc_free_result(CLIENT *client, xdrproc_t filter, void *record) {
  if (client == nullptr) client = dbrpc::standalone();
  if (client == nullptr) {
    // No client is needed to release memory: xdr_free runs the filter in its freeing mode
    // directly.
    xdr_free(filter, static_cast<char *>(record));
    return 1;
  }
  return clnt_freeres(client, filter, static_cast<caddr_t>(record));
}

int dbrpc_change_timeout(CLIENT *client, long seconds, long microseconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = microseconds;
  // The value is stored as the default as well as set on the client, so it takes effect even when
  // there is no client yet.
  dbrpc::set_default_timeout(tv);
  if (client == nullptr) client = dbrpc::standalone();
  if (client != nullptr) clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
  return 1;
}

int dbrpc_change_retry_timeout(CLIENT *client, long seconds, long microseconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = microseconds;
  if (client == nullptr) client = dbrpc::standalone();
  // No default is stored here, so without a client the call has no effect. The retry interval
  // belongs to datagram clients; a TCP client refuses the request, and that result is ignored.
  if (client != nullptr) clnt_control(client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&tv));
  return 1;
}

void storeclient_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, kNameWidth, kLibraryName, kVersion,
             kBuildDate);
}

}  // extern "C"
