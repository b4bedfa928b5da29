// The stand-in file copy server: the RPC library's TCP transport in a forked process.
#include "testbed/qlfs/qlfs_standin.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qlfs/qlfs.h"
#include "qlfs/qlfs_sockutl.h"
#include "tbs/tbs_status.h"

namespace testbed {
namespace {

// Filled in the forked child only. The dispatcher counts its scripted failures down there, so the
// test process never sees the remaining counts change.
QlfsServer::Script g_script;

// The detour through void (*)() keeps compilers from warning about a cast between unlike function
// types.
template <class F>
xdrproc_t xp(F *filter) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter));
}

// Counts contacts only while endless_contacts_after is not negative, as the test before the
// increment short-circuits.
int g_contacts = 0;

// The transaction id of the call being served.  The library's stream transport keeps it behind
// its state word at the front of its per-connection record, and offers no call to read it.
uint32_t reply_xid(SVCXPRT *transport) {
  uint32_t xid = 0;
  std::memcpy(&xid, static_cast<const char *>(transport->xp_p1) + sizeof(enum xprt_stat),
              sizeof xid);
  return xid;
}

// Sends the contact reply inside a record whose mark promises 2^31-1 bytes, then ends the
// server, which closes the connection in the middle of that record.
[[noreturn]] void endless_reply(SVCXPRT *transport, uint32_t xid, qlfs_contact_reply_t *reply) {
  char buf[512];
  XDR x;
  // Encoding starts four bytes in, which leaves room for the record mark that is put in front
  // afterwards.
  xdrmem_create(&x, buf + 4, sizeof buf - 4, XDR_ENCODE);
  struct rpc_msg msg {};
  msg.rm_xid = xid;
  msg.rm_direction = REPLY;
  msg.rm_reply.rp_stat = MSG_ACCEPTED;
  msg.acpted_rply.ar_verf = _null_auth;
  msg.acpted_rply.ar_stat = SUCCESS;
  msg.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(reply);
  msg.acpted_rply.ar_results.proc = xp(xdr_qlfs_contact_reply_t);
  const bool encoded = xdr_replymsg(&x, &msg);
  const u_int len = xdr_getpos(&x);
  // The top bit of a record mark flags the last fragment. It is clear here, so the client is told
  // to expect further fragments as well as the missing bytes.
  const uint32_t mark = htonl(0x7fffffffu);
  std::memcpy(buf, &mark, 4);
  if (encoded) (void)!write(transport->xp_fd, buf, len + 4);
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // process.
  _exit(0);
}

// A remote pathname below the root: the wire's canonical names arrive with "\" separators.
std::string local_path(const char *pname) {
  // With root "/r", both "\a\b" and "a\b" land directly below it, as "/r/a/b". Backslashes in the
  // root itself are turned too.
  std::string p = g_script.root;
  if (pname[0] != '\\' && pname[0] != '/') p += '/';
  p += pname;
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

// Only existence and size come from the disk; type, mode and link count are fixed, and the owner
// ids come from the script. A missing file still yields a filled record, with size 0, so callers
// must look at `found`.
tbs_fstat_db_t record_of(const std::string &path, bool *found) {
  tbs_fstat_db_t r{};
  struct stat st {};
  *found = stat(path.c_str(), &st) == 0;
  r.type = 1;
  r.mode = 0644;
  r.nlink = 1;
  r.usid = g_script.usid;
  r.gsid = g_script.gsid;
  r.size = *found ? int64_t(st.st_size) : 0;
  return r;
}

// The caller's ids as the request's UNIX credentials give them (-1 for another flavour).
void note_call(const struct svc_req *request) {
  if (g_script.calls_file.empty()) return;
  // Stays -1 for both when the call carries no UNIX credentials.
  long uid = -1, gid = -1;
  if (request->rq_cred.oa_flavor == AUTH_UNIX && request->rq_clntcred != nullptr) {
    const auto *cred = reinterpret_cast<const struct authunix_parms *>(request->rq_clntcred);
    // Passing through int32_t makes large ids print as negative: 0xFFFFFFFE is logged as -2.
    uid = long(int32_t(cred->aup_uid));
    gid = long(int32_t(cred->aup_gid));
  }
  // Opened and closed for each call, so the line is in the file before the reply goes out, and a
  // later SIGKILL from stop() cannot lose it.
  if (FILE *f = fopen(g_script.calls_file.c_str(), "a")) {
    fprintf(f, "%u %ld %ld\n", unsigned(request->rq_proc), uid, gid);
    fclose(f);
  }
}

// Serves one call. It is logged first, even if its arguments then fail to decode. Each reply
// echoes the request's transaction id, and for retrieve and store the file's bytes travel outside
// RPC on the same connection, after the reply.
void dispatch(struct svc_req *request, SVCXPRT *transport) {
  note_call(request);
  switch (request->rq_proc) {
    case QLFS_CONTACT: {
      qlfs_contact_req_t req{};
      if (!svc_getargs(transport, xp(xdr_qlfs_contact_req_t), reinterpret_cast<caddr_t>(&req)))
        return svcerr_decode(transport);
      qlfs_contact_reply_t reply{{req.hdr.xid, 0}, g_script.contact_version, g_script.attribute};
      // With a value of 2 the first two contacts are answered normally and the third gets the
      // endless reply; 0 hits the first one, and a negative value turns this off. endless_reply
      // does not return.
      if (g_script.endless_contacts_after >= 0 && g_contacts++ >= g_script.endless_contacts_after) {
        endless_reply(transport, reply_xid(transport), &reply);
      }
      svc_sendreply(transport, xp(xdr_qlfs_contact_reply_t), reinterpret_cast<caddr_t>(&reply));
      return;
    }
    case QLFS_EXIT: {
      qlfs_null_req_t req{};
      if (!svc_getargs(transport, xp(xdr_qlfs_null_req_t), reinterpret_cast<caddr_t>(&req)))
        return svcerr_decode(transport);
      qlfs_null_reply_t reply{{req.hdr.xid, 0}};
      svc_sendreply(transport, xp(xdr_qlfs_null_reply_t), reinterpret_cast<caddr_t>(&reply));
      return;
    }
    case QLFS_RETRIEVE:
    case QLFS_GET_FSTAT: {
      // Both procedures answer with the same reply record and differ in the request type, the
      // status rules and whether file data follows. Only the request that matches the call is
      // decoded.
      const bool retrieve = request->rq_proc == QLFS_RETRIEVE;
      qlfs_retrieve_req_t rreq{};
      qlfs_get_fstat_req_t freq{};
      const bool ok = retrieve ? svc_getargs(transport, xp(xdr_qlfs_retrieve_req_t),
                                             reinterpret_cast<caddr_t>(&rreq))
                               : svc_getargs(transport, xp(xdr_qlfs_get_fstat_req_t),
                                             reinterpret_cast<caddr_t>(&freq));
      if (!ok) return svcerr_decode(transport);
      const std::string path = local_path(retrieve ? rreq.pname : freq.pname);
      bool found = false;
      qlfs_retrieve_reply_t reply{};
      reply.hdr.xid = retrieve ? rreq.hdr.xid : freq.hdr.xid;
      reply.fstat = record_of(path, &found);
      // A missing file decides the status before the script does: retrieve_status and the
      // overrides below apply only to files that exist.
      reply.hdr.status = !found ? (retrieve ? 1002 : TBS_ST_ENOENT)
                         : retrieve ? g_script.retrieve_status
                                    : 0;
      if (!retrieve && found && g_script.failed_fstats > 0) {
        // Each scripted failure is used up by one call, so with failed_fstats 2 the third query of
        // an existing file succeeds.
        --g_script.failed_fstats;
        reply.hdr.status = g_script.fstat_failure;
      }
      if (retrieve && found && g_script.busy_retrieves > 0) {
        // Takes precedence over retrieve_status until the count is used up, which lets a test
        // watch a client retry.
        --g_script.busy_retrieves;
        reply.hdr.status = TBS_ST_SUCCESS_WITH_EXCEPTION;
      }
      svc_sendreply(transport, xp(xdr_qlfs_retrieve_reply_t), reinterpret_cast<caddr_t>(&reply));
      if (retrieve) {
        svc_freeargs(transport, xp(xdr_qlfs_retrieve_req_t), reinterpret_cast<caddr_t>(&rreq));
        // The raw bytes may follow only a reply of status 0. With silent_after_retrieve the client
        // gets that reply and then no data, while the connection stays open.
        if (reply.hdr.status == 0 && !g_script.silent_after_retrieve) {
          uint64_t count = 0;
          qlfs_sockutl_sendfile(transport->xp_fd, path.c_str(), 0, 1, &count);
        }
      } else {
        svc_freeargs(transport, xp(xdr_qlfs_get_fstat_req_t), reinterpret_cast<caddr_t>(&freq));
      }
      return;
    }
    case QLFS_STORE: {
      qlfs_store_req_t req{};
      if (!svc_getargs(transport, xp(xdr_qlfs_store_req_t), reinterpret_cast<caddr_t>(&req)))
        return svcerr_decode(transport);
      // The local path and the file record are taken out now, because the request is freed before
      // the data is received.
      const std::string path = local_path(req.pname);
      const tbs_fstat_db_t fstat = req.fstat;
      if (!g_script.owners_file.empty()) {
        char user[CREDUTL_SID_STR_SIZE], group[CREDUTL_SID_STR_SIZE];
        // One line, "user group", as SID texts. Mode "w" means the file holds the latest store
        // only, and it is written before the reply, so a test can read it once the client has its
        // answer.
        const std::string text = std::string(credutl_sid_to_str(&fstat.usid, user)) + " " +
                                 credutl_sid_to_str(&fstat.gsid, group) + "\n";
        if (FILE *f = fopen(g_script.owners_file.c_str(), "w")) {
          fputs(text.c_str(), f);
          fclose(f);
        }
      }
      qlfs_store_reply_t reply{{req.hdr.xid, g_script.store_status}};
      // Overrides store_status for the next busy_stores calls, one per call.
      if (g_script.busy_stores > 0) {
        --g_script.busy_stores;
        reply.hdr.status = TBS_ST_SUCCESS_WITH_EXCEPTION;
      }
      svc_freeargs(transport, xp(xdr_qlfs_store_req_t), reinterpret_cast<caddr_t>(&req));
      svc_sendreply(transport, xp(xdr_qlfs_store_reply_t), reinterpret_cast<caddr_t>(&reply));
      // The reply has to go out first: status 0 is what lets the file's content follow on this
      // connection. With any other status nothing is read.
      if (reply.hdr.status == 0) {
        uint64_t count = 0;
        const uint64_t size = uint64_t(fstat.size);
        // The size is passed as its low and high 32 bits: 0x100000005 becomes 5 and 1.
        qlfs_sockutl_recvfile(transport->xp_fd, path.c_str(), fstat.type == 0, uint32_t(size),
                              uint32_t(size >> 32), 0, &count);
      }
      return;
    }
    default:
      svcerr_noproc(transport);
  }
}

}  // namespace

bool QlfsServer::start(const std::string &address, uint32_t program, const Script &script) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (s < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
  // The bind asks for port 0; getsockname then overwrites `a` with the address that holds the port
  // the system chose.
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(s);
    return false;
  }
  port_ = ntohs(a.sin_port);
  program_ = program;
  // The socket listens before the fork, so that a client may connect as soon as this returns.
  if (listen(s, 16) != 0) {
    close(s);
    return false;
  }
  // Taken before the fork so that the child can tell whether its parent ended before the death
  // signal was set up; in that case the signal would never come.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(s);
    return false;
  }
  if (pid_ == 0) {
    // The server ends with the process that started it, however that ends: a test child that
    // stops at a failed check never runs stop(), and a server left behind would keep the
    // test's captured output open for good.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
    g_script = script;
    SVCXPRT *x = svctcp_create(s, 0, 0);
    // Protocol 0 keeps the service out of the system portmapper; clients learn the port through
    // register_with. Status 3 marks a failed set-up, which start() does not report, as it has
    // already returned by then or soon will.
    if (x == nullptr || !svc_register(x, program, QLFS_VERSION, dispatch, 0)) _exit(3);
    // Normally does not return: the child ends by a signal or in endless_reply.
    svc_run();
    _exit(0);
  }
  // The parent gives up its copy so that the listening socket closes with the child; otherwise
  // clients could still connect after the server is gone.
  close(s);
  return true;
}

void QlfsServer::stop() {
  // The test matters, since kill with -1 would signal every process it may. Setting pid_ to -1
  // afterwards makes a second stop() do nothing.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Waits until the child is really gone, which also leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// Call after a successful start(), which sets the program number and port used here.
void QlfsServer::register_with(Brokd &broker) const {
  Brokd::Server entry;
  entry.program = program_;
  entry.version = QLFS_VERSION;
  entry.protocol = 2;
  entry.ports = {{AF_INET, port_}};
  broker.add_server(entry);
  Brokd::FindAnswer find;
  find.ports = {{1, port_}};
  broker.set_find(find);
}

}  // namespace testbed
