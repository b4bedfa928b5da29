// Scheduler client: the scheduler handle, its contact exchange, one operation per scheduler
// procedure, and the operations that release what the procedures return.
//
// Every request carries the caller's identity as self-asserted string credentials; the broker
// handle underneath is opened with the caller's own credentials too, so that a scheduler can
// take the identity from the RPC credential rather than from the request's text.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_sock.h"
#include "brokd/sched.h"
#include "ks/ks_xdr.h"
#include "ks/nirpc.h"
#include "sched_msgs.h"
#include "sched_priv.h"
#include "stubrt/stubrt.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

// One caller's connection to a scheduler. sched_get_handle builds it in steps from zeroed memory,
// and free_handle_parts takes it apart at whatever step it stopped.
struct sched_handle {
  // A private copy made with strdup, so the caller's host string may go away after
  // sched_get_handle returns.
  char *host;              // NULL: this host
  // client_of takes the RPC client for each call from here.
  brokd_handle_t *broker;  // TCP, the caller's own credentials
  uint32_t reserved;       // always 0, sent in every request
  // Copied by value into each request header, so the header borrows the strings that client owns.
  credutl_auth_quillon_t identity;
  credutl_client_t client;  // owns the identity's strings
};

namespace {

// An index into the table that _tbs_cmsg_tbs_msg_table_adr returns, not into SCHED_MSG_LIST.
constexpr int kCmsgOperationFailed = 46;  // "Operation \"%s\" failed: %s.\n"

// Module-wide, as the call time-out and the default client of the transport openers are.
timeval g_timeout = {SCHED_CALL_TIMEOUT, 0};
// client_of falls back on this when a handle yields no RPC client. The two openers set it and
// sched_destroy_default_client clears it.
CLIENT *g_default_client = nullptr;

// Gives xdr_int the three-argument shape that the other filters handed to ez_xdr_proc have; the
// context goes unused.
int ez_i32(XDR *x, int32_t *v, ez_xdr_context_t) { return xdr_int(x, v); }
int ez_time(XDR *x, int64_t *v, ez_xdr_context_t) { return orvex_xdr_int64(x, v); }

// Optional cells of the replies.
int opt_u32(XDR *x, uint32_t **cell) {
  // The job id filter serves for every optional 32-bit unsigned cell: counts, problem masks, task
  // ids and versions alike.
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(uint32_t),
                        ez_xdr_proc<xdr_sched_job_id_t>, 0);
}
int opt_i32(XDR *x, int32_t **cell) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(int32_t), ez_xdr_proc<ez_i32>, 0);
}
int opt_time(XDR *x, int64_t **cell) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(int64_t), ez_xdr_proc<ez_time>, 0);
}
int opt_job(XDR *x, sched_job_h_t **cell) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(sched_job_h_t),
                        ez_xdr_proc<xdr_sched_job_h_t>, 0);
}
int opt_rjob(XDR *x, sched_rjob_h_t **cell) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(sched_rjob_h_t),
                        ez_xdr_proc<xdr_sched_rjob_h_t>, 0);
}
// The general form of the helpers above for whole records. The filter is a template argument, so
// ez_xdr_proc can bind it at compile time and no function pointer has to be passed along.
template <auto Filter, typename T>
int opt_rec(XDR *x, T **cell) {
  return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(T), ez_xdr_proc<Filter>, 0);
}
// An optional record the caller supplies (encoding only).
template <auto Filter, typename T>
int opt_in(XDR *x, const T *rec) {
  // The filter wants a writable pointer cell, so it gets a local one. Casting const away holds
  // only because requests are encoded, which reads the record; decoding through this helper would
  // write into the caller's data. A null rec is sent as an absent record.
  char *p = reinterpret_cast<char *>(const_cast<T *>(rec));
  return xdr_ez_pointer(x, &p, sizeof(T), ez_xdr_proc<Filter>, 0);
}
// This wrapper and the next two fix the exact parameter types, so that they can be named as
// template arguments of ez_xdr_proc.
int acl_filter(XDR *x, tbs_acl_h_t *acl, ez_xdr_context_t ctx) {
  return xdr_tbs_acl_h_t(x, acl, ctx);
}
int map_filter(XDR *x, tbs_acl_generic_map_t *map, ez_xdr_context_t ctx) {
  return xdr_tbs_acl_generic_map_t(x, map, ctx);
}
int flag_item_filter(XDR *x, strutl_flag_item_t *item, ez_xdr_context_t) {
  return xdr_strutl_flag_item_t(x, item);
}
// The handle arrives by value, so the filter works on the address of a local copy and the caller's
// own handle variable is never touched.
int job_in(XDR *x, sched_job_h_t job) { return xdr_sched_job_h_t(x, &job, 0); }
int rjob_in(XDR *x, sched_rjob_h_t rjob) { return xdr_sched_rjob_h_t(x, &rjob, 0); }

// Writes the header first and then the arguments. A request without an args function, such as the
// one sched_get_time sends, consists of the header alone.
bool_t xdr_request(XDR *x, sched::Request *r) {
  return xdr_sched_hdr_req_t(x, &r->hdr, 0) && (!r->args || r->args(x));
}
// Runs for decoding and again for freeing, with the same functions in the same order. A whole
// function replaces the usual layout altogether and must handle the status itself; otherwise the
// status comes first and rest handles what follows it.
bool_t xdr_reply(XDR *x, sched::Reply *r) {
  if (r->whole) return r->whole(x);
  return xdr_int(x, &r->status) && (!r->rest || r->rest(x));
}

// Chooses the client for both call and release, so a reply is freed through the same client that
// decoded it as long as neither the handle nor the default client changes in between.
CLIENT *client_of(sched_handle_t *h) {
  CLIENT *c = h != nullptr && h->broker != nullptr ? brokd_get_rpc_clnt(h->broker) : nullptr;
  return c != nullptr ? c : g_default_client;
}

// Moves a cell's value to the caller when both are present.
template <typename T>
void take(T *out, T *cell) {
  // A plain copy for values without owned memory. The cell stays in the reply and goes with it at
  // the release.
  if (out != nullptr && cell != nullptr) *out = *cell;
}
// Moves a cell's owned pointer to the caller and clears it in the reply.
template <typename T>
void take_owned(T *out, T *cell) {
  // Without the clearing, release would free the memory that the caller has just received. With
  // it, only the cell that held the pointer is freed.
  if (out != nullptr && cell != nullptr) {
    *out = *cell;
    *cell = nullptr;
  }
}
// Moves a whole record to the caller and leaves the cell empty for the release.
template <typename T>
void take_record(T *out, T *cell) {
  if (out != nullptr && cell != nullptr) {
    *out = *cell;
    // The record may hold pointers, and after the copy they belong to the caller. Zeroing makes
    // the release see only empty fields, so it frees the cell and not the strings behind it.
    memset(static_cast<void *>(cell), 0, sizeof(T));
  }
}

// For procedures whose reply is the status alone. The Reply keeps no rest function, so xdr_reply
// stops after the status.
int sched_clnt_status_only(sched_handle_t *h, rpcproc_t proc, const char *name,
                           sched::Request &req) {
  sched::Reply reply;
  const int rc = sched::call(h, proc, name, req, reply);
  if (rc != -1) sched::release(h, reply);
  return rc;
}

// A reply of the status and one optional cell, which `move` hands to *out.
template <typename T, typename Opt, typename Move>
int one_cell(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req, T *out,
             Opt opt, Move move) {
  T *cell = nullptr;
  sched::Reply reply;
  // The lambda refers to the local cell and is run by the decoding, by the clean-up of a failed
  // call and by release. Reply and cell must therefore stay in the same frame until release is
  // done.
  reply.rest = [&](XDR *x) { return opt(x, &cell); };
  const int rc = sched::call(h, proc, name, req, reply);
  // On -1 neither the move nor the release runs, and *out keeps the value it had before.
  if (rc == -1) return rc;
  // Any other status passes through here, nonzero ones included, so *out can be filled although
  // the operation reports an error. If the cell is absent or out is null, nothing is written.
  move(out, cell);
  sched::release(h, reply);
  return rc;
}

// The handle in the reply becomes the caller's, who gives it back with sched_job_free_handle.
int job_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
              sched_job_h_t *job) {
  return one_cell(h, proc, name, req, job, opt_job, take_owned<sched_job_h_t>);
}
// The same for a run handle, which goes back through sched_rjob_free_handle.
int rjob_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
               sched_rjob_h_t *rjob) {
  return one_cell(h, proc, name, req, rjob, opt_rjob, take_owned<sched_rjob_h_t>);
}
int int_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
              int32_t *value) {
  return one_cell(h, proc, name, req, value, opt_i32, take<int32_t>);
}
int u32_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
              uint32_t *value) {
  return one_cell(h, proc, name, req, value, opt_u32, take<uint32_t>);
}
template <auto Filter, typename T>
int record_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
                 T *out) {
  // A lambda without captures gives opt_rec the two-argument form that one_cell calls, with the
  // filter already bound.
  auto opt = [](XDR *x, T **cell) { return opt_rec<Filter>(x, cell); };
  return one_cell(h, proc, name, req, out, opt, take_record<T>);
}

// Two cells follow the status here, which one_cell can't express: the new job's handle and the
// problem mask. Each is optional on its own, so a reply can bring a mask without a job.
int create_reply(sched_handle_t *h, rpcproc_t proc, const char *name, sched::Request &req,
                 sched_job_h_t *job, uint32_t *problems) {
  sched_job_h_t *job_cell = nullptr;
  uint32_t *mask_cell = nullptr;
  sched::Reply reply;
  // The order is the order on the wire. The && stops at the first cell that fails, and xdr_reply
  // then reports the failure to the RPC layer.
  reply.rest = [&](XDR *x) { return opt_job(x, &job_cell) && opt_u32(x, &mask_cell); };
  const int rc = sched::call(h, proc, name, req, reply);
  if (rc == -1) return rc;
  take_owned(job, job_cell);
  take(problems, mask_cell);
  sched::release(h, reply);
  return rc;
}

// A count cell, then the optional array cell of at most that many records.  The caller gets
// the number of records the array holds, which never exceeds the count the reply announced.
template <auto Filter, typename T>
int array_reply(sched_handle_t *h, rpcproc_t proc, const char *name, uint32_t *count, T **array) {
  sched::Request req;
  uint32_t *count_cell = nullptr;
  T **array_cell = nullptr;
  uint32_t n = 0;
  sched::Reply reply;
  // Reads the count cell first, because its value is the limit for the array behind it. With a
  // count of 5 and an array of 3 records, n becomes 3 and the caller is told 3.
  reply.rest = [&](XDR *x) {
    if (!opt_u32(x, &count_cell)) return 0;
    // An absent count gives a limit of 0, so no records are accepted without an announced count.
    const uint32_t most = count_cell != nullptr ? *count_cell : 0;
    return xdr_ez_p2array(x, reinterpret_cast<char ***>(&array_cell), &n, most, sizeof(T),
                          ez_xdr_proc<Filter>, 0);
  };
  const int rc = sched::call(h, proc, name, req, reply);
  if (rc == -1) return rc;
  // Must come before take_owned, which clears *array_cell; afterwards this test would always give
  // 0. An absent array gives 0 as well, whatever count was announced. If the count cell is absent,
  // *count is left alone.
  if (count != nullptr && count_cell != nullptr)
    *count = array_cell != nullptr && *array_cell != nullptr ? n : 0;
  // The array itself moves to the caller, while the outer cell that pointed to it stays for the
  // release.
  take_owned(array, array_cell);
  sched::release(h, reply);
  return rc;
}

// Frees the handle itself as well as its parts, so h is dead afterwards. It also serves the error
// paths of sched_get_handle, where later fields may still be zero from calloc.
void free_handle_parts(sched_handle_t *h) {
  if (h == nullptr) return;
  free(h->host);
  // Ends the life of the strings that h->identity points to; no request may be built from this
  // handle after it.
  credutl_free_client(&h->client);
  brokd_free_handle(h->broker);
  free(h);
}

}  // namespace

namespace sched {

void trace_malloc_failure(const char *file, int line) {
  // Checked first so that the line number is turned into text only when the trace is wanted.
  if (imsg_should_trace(kSubsystem, 1)) {
    // Both places in the format are %s, so the number has to go in as a string.
    const std::string at = std::to_string(line);
    imsg_print(IMSG_KIND_TRACE, "malloc failed at %s/%s\n", -1, file, at.c_str());
  }
}

// The one path by which every operation in this module reaches the scheduler. It completes the
// header, makes the call and returns the scheduler's status, or, when the RPC itself failed, the
// status that err_routine sets. The caller prepares req.args and the reply's functions beforehand
// and calls release afterwards unless the result is -1.
int call(sched_handle_t *h, rpcproc_t proc, const char *name, Request &req, Reply &reply) {
  req.hdr.reserved = 0;
  req.hdr.id_reserved = h != nullptr ? h->reserved : 0;
  // A shallow copy: the strings still belong to h->client, so the handle has to outlive the call.
  // Without a handle the header keeps the identity it already has.
  if (h != nullptr) req.hdr.identity = h->identity;
  CLIENT *client = client_of(h);
  clnt_stat st = RPC_FAILED;
  // Without a client, st stays RPC_FAILED, so this case goes on to err_routine below like any
  // failed call.
  if (client == nullptr) {
    const std::string what = std::string(name) + ":Client Handle=(nil)!";
    perror(what.c_str());
  } else {
    // The casts fit the typed filters to the untyped interface of clnt_call. It encodes req, waits
    // up to g_timeout and decodes into reply, whose lambdas write to the caller's local cells.
    st = clnt_call(client, proc, reinterpret_cast<xdrproc_t>(xdr_request),
                   reinterpret_cast<caddr_t>(&req), reinterpret_cast<xdrproc_t>(xdr_reply),
                   reinterpret_cast<caddr_t>(&reply), g_timeout);
  }
  // RPC_SUCCESS means only that a reply arrived and was decoded. The status inside it can still be
  // an error of the scheduler's own.
  if (st == RPC_SUCCESS) return reply.status;
  if (client != nullptr) {
    const std::string what = std::string(name) + "_V2";
    ks_clnt_perror(client, what.c_str());
    // A reply that failed part way keeps what it decoded.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_reply), reinterpret_cast<char *>(&reply));
  }
  int32_t status = 0;
  // Turns the RPC failure into a status number for the caller; st tells it what went wrong and
  // proc which procedure was called.
  err_routine(client, static_cast<int>(proc), st, &status, sizeof status);
  return status;
}

// Runs xdr_reply once more, this time to free what decoding allocated. Whatever the caller is to
// keep must have been moved out with take_owned or take_record before this, because anything still
// in a cell is freed.
void release(sched_handle_t *h, Reply &reply) {
  CLIENT *client = client_of(h);
  if (client != nullptr)
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_reply), reinterpret_cast<caddr_t>(&reply));
  else
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_reply), reinterpret_cast<char *>(&reply));
}

// The transport openers and the generated controls beside them: nothing in the system calls
// them; they stay for tools that talk to a scheduler program of their own.
__attribute__((visibility("hidden"))) CLIENT *sched_open_transport(const char *server,
                                                                   rpcprog_t program,
                                                                   rpcvers_t version) {
  // The opened client also becomes the default client. The caller and this module then share one
  // pointer, and sched_destroy_default_client ends it for both.
  if (server == nullptr) {
    fputs("sched_open_transport(): servername (nil)!\n", stderr);
    return nullptr;
  }
  // Zero selects the default: a call with program 0 and version 0 opens program 1, version 2.
  // Other values are used as given.
  if (program == 0) program = 1;
  if (version == 0) version = 2;
  CLIENT *c = ks_clnt_create(server, program, version, "tcp");
  // UDP is tried only after TCP has failed. If both fail, the error printed below is that of the
  // UDP attempt.
  if (c == nullptr) c = ks_clnt_create(server, program, version, "udp");
  if (c == nullptr) {
    ks_clnt_pcreateerror("SCHED");
    return nullptr;
  }
  g_default_client = c;
  return c;
}

// The second form reports through *status and writes the creation error into error (`size`
// bytes, always terminated).
__attribute__((visibility("hidden"))) CLIENT *sched_open_transport_status(const char *server,
                                                                          int *status, char *error,
                                                                          size_t size) {
  *status = -1;
  // Leaves *status at -1 and writes nothing into error, so a caller must not print error for a
  // null server name.
  if (server == nullptr) return nullptr;
  CLIENT *c = ks_clnt_create(server, 1, 2, "tcp");
  if (c == nullptr) c = ks_clnt_create(server, 1, 2, "udp");
  if (c == nullptr) {
    // Text that is too long is cut to size - 1 characters. With a size of 0 nothing is written, so
    // error may then be null.
    if (size > 0) snprintf(error, size, "%s", ks_clnt_spcreateerror("SCHED"));
    return nullptr;
  }
  g_default_client = c;
  *status = 0;
  return c;
}

// Clears the pointer after destroying the client, so a second call does nothing and client_of no
// longer finds a dead client.
__attribute__((visibility("hidden"))) void sched_destroy_default_client() {
  if (g_default_client != nullptr) clnt_destroy(g_default_client);
  g_default_client = nullptr;
}

// Frees a reply through the default client if there is one, otherwise directly. xdr_free returns
// nothing, so the comma expression supplies TRUE for that branch.
__attribute__((visibility("hidden"))) bool_t sched_free_reply(xdrproc_t filter, void *reply) {
  return g_default_client != nullptr
             ? clnt_freeres(g_default_client, filter, static_cast<caddr_t>(reply))
             : (xdr_free(filter, static_cast<char *>(reply)), TRUE);
}

// The fraction is in microseconds, as in any timeval. Handles pick up the new value at their next
// call, since call passes g_timeout each time.
__attribute__((visibility("hidden"))) void sched_set_timeout(long seconds, long fraction) {
  g_timeout = {seconds, fraction};
  // Once a time-out is set through clnt_control, the client ignores the one passed to clnt_call.
  // The default client must therefore be told again here whenever the value changes.
  if (g_default_client != nullptr)
    clnt_control(g_default_client, CLSET_TIMEOUT, reinterpret_cast<char *>(&g_timeout));
}

// Acts on the default client alone, and only if one is open. The RPC library applies a retry
// time-out to UDP clients only, since TCP does its own resending.
__attribute__((visibility("hidden"))) void sched_set_retry_timeout(long seconds, long fraction) {
  timeval retry = {seconds, fraction};
  if (g_default_client != nullptr)
    clnt_control(g_default_client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
}

}  // namespace sched

extern "C" {

// Builds a handle and proves that it works with one contact call before handing it out. *handle is
// written only on full success; every error path frees what was built and leaves *handle as it
// was. A null host means this host.
int sched_get_handle(const char *host, sched_handle_t **handle) {
  // Zeroed memory is what lets free_handle_parts run after any of the steps below fails.
  auto *h = static_cast<sched_handle_t *>(calloc(1, sizeof(sched_handle_t)));
  if (h == nullptr) {
    sched::trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  if (host != nullptr) {
    h->host = strdup(host);
    if (h->host == nullptr) {
      sched::trace_malloc_failure(__FILE__, __LINE__);
      free_handle_parts(h);
      return TBS_ST_ENOMEM;
    }
  }
  // Has to come before the contact call, because call copies h->identity into the request.
  if (int rc = credutl_mk_client_quillon(CREDUTL_AUTH_QUILLON_STRINGS, &h->identity, &h->client)) {
    free_handle_parts(h);
    return rc;
  }
  if (int rc = brokd_get_handle_prim_proto(host, BROKD_PROTO_TCP, 1, 0, &h->broker)) {
    // Drops whatever the failed call may have left in the field, so free_handle_parts does not
    // pass it on as a real handle.
    h->broker = nullptr;
    free_handle_parts(h);
    return rc;
  }
  uint32_t version = SCHED_PROTOCOL_VERSION;
  uint32_t *server_version = nullptr;
  uint32_t *ignored = nullptr;
  sched::Request req;
  // The client offers its own protocol version; the server answers with its version and a second
  // cell that is decoded only to be freed again.
  req.args = [&](XDR *x) { return xdr_u_int(x, &version); };
  sched::Reply reply;
  reply.rest = [&](XDR *x) { return opt_u32(x, &server_version) && opt_u32(x, &ignored); };
  const int rc = sched::call(h, SCHED_PROC_CONTACT, "sched_contact", req, reply);
  if (rc != 0) {
    // Printed while rc is still at hand, before the handle is torn down. Failures of the earlier
    // steps return their code without this message.
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCmsgOperationFailed,
               "sched_contact", tbs_strerror(rc));
    if (rc != -1) sched::release(h, reply);
    free_handle_parts(h);
    return rc;
  }
  // Compared before the release, since server_version points into the reply. An absent version
  // counts as a mismatch, just like a different one.
  const bool same = server_version != nullptr && *server_version == SCHED_PROTOCOL_VERSION;
  sched::release(h, reply);
  if (!same) {
    free_handle_parts(h);
    return TBS_ST_VERSION_MISMATCH;
  }
  *handle = h;
  return 0;
}

// Clears the caller's pointer, so calling it twice on the same variable does nothing the second
// time.
void sched_free_handle(sched_handle_t **handle) {
  if (handle == nullptr || *handle == nullptr) return;
  free_handle_parts(*handle);
  *handle = nullptr;
}

// The string belongs to the handle and lasts until sched_free_handle. It is null when the handle
// was opened for this host. The handle itself must not be null.
const char *sched_get_hostname(const sched_handle_t *handle) { return handle->host; }

// The caller owns the array and returns it with sched_free_jobs, passing the same count it got
// here.
int sched_get_jobs(sched_handle_t *h, uint32_t *count, sched_job_properties_t **jobs) {
  return array_reply<xdr_sched_job_properties_t>(h, SCHED_PROC_GET_JOBS, "sched_get_jobs", count,
                                                 jobs);
}

// *changed is written only when the reply carries the value, so the caller should set it
// beforehand and look at the result code as well.
int sched_has_info_changed(sched_handle_t *h, int32_t *changed) {
  sched::Request req;
  return int_reply(h, SCHED_PROC_HAS_INFO_CHANGED, "sched_has_info_changed", req, changed);
}

// Works like sched_get_jobs, with sched_free_tasks as the matching release.
int sched_get_tasks(sched_handle_t *h, uint32_t *count, sched_task_t **tasks) {
  return array_reply<xdr_sched_task_t>(h, SCHED_PROC_GET_TASKS, "sched_get_tasks", count, tasks);
}

// *problems can be filled even when no job was created, as create_reply hands over each cell on
// its own whatever the status.
int sched_job_create(sched_handle_t *h, const sched_job_rw_properties_t *props, sched_job_h_t *job,
                     uint32_t *problems) {
  sched::Request req;
  req.args = [&](XDR *x) { return opt_in<xdr_sched_job_rw_properties_t>(x, props); };
  return create_reply(h, SCHED_PROC_JOB_CREATE, "sched_job_create", req, job, problems);
}

// Differs from sched_job_create in the record type, its filter and the procedure number; the reply
// has the same form.
int sched_job_create_utc(sched_handle_t *h, const sched_job_rw_properties_utc_t *props,
                         sched_job_h_t *job, uint32_t *problems) {
  sched::Request req;
  req.args = [&](XDR *x) { return opt_in<xdr_sched_job_rw_properties_utc_t>(x, props); };
  return create_reply(h, SCHED_PROC_JOB_CREATE_UTC, "sched_job_create_utc", req, job, problems);
}

// Takes the handle by address, since the call replaces it. After status 0, *job holds the handle
// from the reply, or null if there was none; after any other status it is left as it was.
int sched_job_delete(sched_handle_t *h, sched_job_h_t *job, int32_t flag) {
  sched::Request req;
  req.args = [&](XDR *x) {
    // A null handle address sends an absent handle.
    char *cell = reinterpret_cast<char *>(job);
    return xdr_ez_pointer(x, &cell, sizeof(sched_job_h_t), ez_xdr_proc<xdr_sched_job_h_t>, 0) &&
           xdr_int(x, &flag);
  };
  sched_job_h_t *cell = nullptr;
  sched::Reply reply;
  reply.rest = [&](XDR *x) { return opt_job(x, &cell); };
  const int rc = sched::call(h, SCHED_PROC_JOB_DELETE, "sched_job_delete", req, reply);
  if (rc == -1) return rc;
  if (rc == 0 && job != nullptr) {
    *job = nullptr;
    take_owned(job, cell);
  }
  // Also runs when the status is nonzero, and then frees a handle the reply may have brought,
  // since it was not moved to the caller.
  sched::release(h, reply);
  return rc;
}

int sched_job_lookup_by_id(sched_handle_t *h, sched_job_id_t id, sched_job_h_t *job) {
  sched::Request req;
  req.args = [&](XDR *x) { return xdr_u_int(x, &id); };
  return job_reply(h, SCHED_PROC_JOB_LOOKUP_BY_ID, "sched_job_lookup_by_id", req, job);
}

int sched_job_lookup_by_name(sched_handle_t *h, const char *name, sched_job_h_t *job) {
  sched::Request req;
  req.args = [&](XDR *x) {
    // A local pointer is needed because the filter takes the address of a char pointer. Encoding
    // only reads the text, so the const name is not changed.
    char *n = const_cast<char *>(name);
    return xdr_ez_string8(x, &n, -1);
  };
  return job_reply(h, SCHED_PROC_JOB_LOOKUP_BY_NAME, "sched_job_lookup_by_name", req, job);
}

// The record's strings pass to the caller, who releases them with sched_free_job_properties. The
// record itself is the caller's own storage.
int sched_job_get_properties(sched_handle_t *h, sched_job_h_t job, sched_job_properties_t *props) {
  sched::Request req;
  req.args = [&](XDR *x) { return job_in(x, job); };
  return record_reply<xdr_sched_job_properties_t>(h, SCHED_PROC_JOB_GET_PROPERTIES,
                                                  "sched_job_get_properties", req, props);
}

int sched_job_get_properties_utc(sched_handle_t *h, sched_job_h_t job,
                                 sched_job_properties_utc_t *props) {
  sched::Request req;
  req.args = [&](XDR *x) { return job_in(x, job); };
  return record_reply<xdr_sched_job_properties_utc_t>(h, SCHED_PROC_JOB_GET_PROPERTIES_UTC,
                                                      "sched_job_get_properties_utc", req, props);
}

// Sends the handle and then the optional record, the order in which the scheduler reads them. The
// mask comes back through *problems whatever the status is.
int sched_job_set_properties(sched_handle_t *h, sched_job_h_t job,
                             const sched_job_rw_properties_t *props, uint32_t *problems) {
  sched::Request req;
  req.args = [&](XDR *x) {
    return job_in(x, job) && opt_in<xdr_sched_job_rw_properties_t>(x, props);
  };
  return u32_reply(h, SCHED_PROC_JOB_SET_PROPERTIES, "sched_job_set_properties", req, problems);
}

int sched_job_set_properties_utc(sched_handle_t *h, sched_job_h_t job,
                                 const sched_job_rw_properties_utc_t *props, uint32_t *problems) {
  sched::Request req;
  req.args = [&](XDR *x) {
    return job_in(x, job) && opt_in<xdr_sched_job_rw_properties_utc_t>(x, props);
  };
  return u32_reply(h, SCHED_PROC_JOB_SET_PROPERTIES_UTC, "sched_job_set_properties_utc", req,
                   problems);
}

int sched_job_has_info_changed(sched_handle_t *h, sched_job_h_t job, int32_t *changed) {
  sched::Request req;
  req.args = [&](XDR *x) { return job_in(x, job); };
  return int_reply(h, SCHED_PROC_JOB_HAS_INFO_CHANGED, "sched_job_has_info_changed", req, changed);
}

// Shares its request and reply forms with sched_rjob_run_job; only the procedure number makes one
// look up a run and the other start one.
int sched_rjob_get_handle(sched_handle_t *h, sched_job_h_t job, sched_rjob_h_t *rjob) {
  sched::Request req;
  req.args = [&](XDR *x) { return job_in(x, job); };
  return rjob_reply(h, SCHED_PROC_RJOB_GET_HANDLE, "sched_rjob_get_handle", req, rjob);
}

int sched_rjob_run_job(sched_handle_t *h, sched_job_h_t job, sched_rjob_h_t *rjob) {
  sched::Request req;
  req.args = [&](XDR *x) { return job_in(x, job); };
  return rjob_reply(h, SCHED_PROC_RJOB_RUN_JOB, "sched_rjob_run_job", req, rjob);
}

// The strings in *info belong to the caller afterwards and go back through
// sched_free_job_completion_info.
int sched_rjob_get_completion_info(sched_handle_t *h, sched_rjob_h_t rjob,
                                   sched_job_completion_info_t *info) {
  sched::Request req;
  req.args = [&](XDR *x) { return rjob_in(x, rjob); };
  return record_reply<xdr_sched_job_completion_info_t>(
      h, SCHED_PROC_RJOB_GET_COMPLETION_INFO, "sched_rjob_get_completion_info", req, info);
}

// The return value is the whole result; there is no output to release.
int sched_rjob_terminate(sched_handle_t *h, sched_rjob_h_t rjob) {
  sched::Request req;
  req.args = [&](XDR *x) { return rjob_in(x, rjob); };
  return sched_clnt_status_only(h, SCHED_PROC_RJOB_TERMINATE, "sched_rjob_terminate", req);
}

int sched_task_exists(sched_handle_t *h, sched_task_id_t id, int32_t *exists) {
  sched::Request req;
  req.args = [&](XDR *x) { return xdr_u_int(x, &id); };
  return int_reply(h, SCHED_PROC_TASK_EXISTS, "sched_task_exists", req, exists);
}

int sched_task_name_to_id(sched_handle_t *h, const char *name, sched_task_id_t *id) {
  sched::Request req;
  req.args = [&](XDR *x) {
    char *n = const_cast<char *>(name);
    return xdr_ez_string8(x, &n, -1);
  };
  return u32_reply(h, SCHED_PROC_TASK_NAME_TO_ID, "sched_task_name_to_id", req, id);
}

// Sends the buffer's size along with the id, yet still cuts the returned name to fit. With size 4
// and the name "backup", n is 3 and the buffer ends up as "bac" plus the terminator.
int sched_task_id_to_name(sched_handle_t *h, sched_task_id_t id, uint32_t size, char *buffer) {
  sched::Request req;
  req.args = [&](XDR *x) { return xdr_u_int(x, &id) && xdr_u_int(x, &size); };
  uint32_t ignored = 0;
  char *name = nullptr;
  sched::Reply reply;
  reply.rest = [&](XDR *x) { return xdr_u_int(x, &ignored) && xdr_ez_string8(x, &name, -1); };
  const int rc = sched::call(h, SCHED_PROC_TASK_ID_TO_NAME, "sched_task_id_to_name", req, reply);
  if (rc == -1) return rc;
  // size > 0 must be tested before size - 1 is formed, which would wrap to the largest unsigned
  // value for 0. If the reply has no name, the buffer is not touched, not even terminated.
  if (buffer != nullptr && size > 0 && name != nullptr) {
    const size_t n = strnlen(name, size - 1);
    memcpy(buffer, name, n);
    buffer[n] = '\0';
  }
  sched::release(h, reply);
  return rc;
}

// Ownership of the ACL moves to the caller, and the release then frees only the cell around it.
int sched_get_acl(sched_handle_t *h, tbs_acl_h_t *acl) {
  sched::Request req;
  auto opt_acl = [](XDR *x, tbs_acl_h_t **cell) {
    return xdr_ez_pointer(x, reinterpret_cast<char **>(cell), sizeof(tbs_acl_h_t), ez_xdr_proc<acl_filter>,
                          0);
  };
  return one_cell(h, SCHED_PROC_GET_ACL, "sched_get_acl", req, acl, opt_acl,
                  take_owned<tbs_acl_h_t>);
}

int sched_set_acl(sched_handle_t *h, tbs_acl_h_t acl) {
  sched::Request req;
  req.args = [&](XDR *x) { return xdr_tbs_acl_h_t(x, &acl, 0); };
  return sched_clnt_status_only(h, SCHED_PROC_SET_ACL, "sched_set_acl", req);
}

// The answer is the status itself: the scheduler checks the permissions for the identity of the
// request and replies with nothing else.
int sched_check_acc(sched_handle_t *h, tbs_acl_permission_set_t permissions) {
  sched::Request req;
  req.args = [&](XDR *x) { return xdr_tbs_acl_permission_set_t(x, &permissions, 0); };
  return sched_clnt_status_only(h, SCHED_PROC_CHECK_ACC, "sched_check_acc", req);
}

int sched_get_app_perms(sched_handle_t *h, strutl_flag_item_t **items, uint32_t *count,
                        tbs_acl_generic_map_t *map) {
  sched::Request req;
  uint32_t *count_cell = nullptr;
  strutl_flag_item_t **array_cell = nullptr;
  uint32_t n = 0;
  tbs_acl_generic_map_t *map_cell = nullptr;
  sched::Reply reply;
  // The count cell comes before the status in this reply alone.
  reply.whole = [&](XDR *x) -> int {
    // Stores the status where xdr_reply would otherwise have put it, because call returns
    // reply.status for this layout too.
    if (!opt_u32(x, &count_cell) || !xdr_int(x, &reply.status)) return 0;
    const uint32_t most = count_cell != nullptr ? *count_cell : 0;
    return xdr_ez_p2array(x, reinterpret_cast<char ***>(&array_cell), &n, most,
                          sizeof(strutl_flag_item_t), ez_xdr_proc<flag_item_filter>, 0) &&
           xdr_ez_pointer(x, reinterpret_cast<char **>(&map_cell), sizeof(tbs_acl_generic_map_t),
                          ez_xdr_proc<map_filter>, 0);
  };
  const int rc = sched::call(h, SCHED_PROC_GET_APP_PERMS, "sched_get_app_perms", req, reply);
  if (rc == -1) return rc;
  // As in array_reply, the count is worked out while *array_cell is still set.
  if (count != nullptr && count_cell != nullptr)
    *count = array_cell != nullptr && *array_cell != nullptr ? n : 0;
  take_owned(items, array_cell);
  // The map is copied by value and its cell freed with the reply, whereas the items array is
  // handed over.
  take(map, map_cell);
  sched::release(h, reply);
  return rc;
}

// The time is a plain 64-bit value, copied out of its cell, so there is nothing for the caller to
// free.
int sched_get_time(sched_handle_t *h, int64_t *time) {
  sched::Request req;
  return one_cell(h, SCHED_PROC_GET_TIME, "sched_get_time", req, time, opt_time, take<int64_t>);
}

/* --- Releasing --- */

void sched_free_jobs(sched_handle_t *, uint32_t count, sched_job_properties_t **jobs) {
  // Null and already released arrays are accepted, so a caller can release without checking first.
  if (jobs == nullptr || *jobs == nullptr) return;
  XDR x{};
  // In this mode the filter only walks memory and frees it, so the XDR needs no buffer or stream.
  x.x_op = XDR_FREE;
  // Frees each record's own memory and then the array. The count must be the one that came with
  // the array: a smaller one would leave later records' strings behind, a larger one would walk
  // past the end. The limit of ~0u lets any count through.
  xdr_ez_array(&x, reinterpret_cast<char **>(jobs), &count, ~0u, sizeof(sched_job_properties_t),
               ez_xdr_proc<xdr_sched_job_properties_t>, 0);
  *jobs = nullptr;
}

void sched_free_tasks(sched_handle_t *, uint32_t count, sched_task_t **tasks) {
  if (tasks == nullptr || *tasks == nullptr) return;
  XDR x{};
  x.x_op = XDR_FREE;
  xdr_ez_array(&x, reinterpret_cast<char **>(tasks), &count, ~0u, sizeof(sched_task_t),
               ez_xdr_proc<xdr_sched_task_t>, 0);
  *tasks = nullptr;
}

// Frees only what the record points to, as the record is the caller's. Zeroing it afterwards keeps
// a second call from freeing the same strings again. props must not be null.
void sched_free_job_properties(sched_handle_t *, sched_job_properties_t *props) {
  sched::xfree<xdr_sched_job_properties_t>(props);
  memset(static_cast<void *>(props), 0, sizeof *props);
}

// Follows the same pattern as sched_free_job_properties; the result is always 0.
int sched_free_job_completion_info(sched_handle_t *, sched_job_completion_info_t *info) {
  sched::xfree<xdr_sched_job_completion_info_t>(info);
  memset(static_cast<void *>(info), 0, sizeof *info);
  return 0;
}

void sched_free_app_perms(sched_handle_t *, strutl_flag_item_t **items, uint32_t count,
                          tbs_acl_generic_map_t *map) {
  // Returns before the map is cleared, so without an items array the map keeps its contents.
  if (items == nullptr || *items == nullptr) return;
  XDR x{};
  x.x_op = XDR_FREE;
  xdr_ez_array(&x, reinterpret_cast<char **>(items), &count, ~0u, sizeof(strutl_flag_item_t),
               ez_xdr_proc<flag_item_filter>, 0);
  *items = nullptr;
  // The map owns no memory here and is only zeroed. It must not be null once items holds an array.
  memset(static_cast<void *>(map), 0, sizeof *map);
}

// The address must not be null, but the handle in it may be, since free accepts null. Only the
// local memory goes; the job on the scheduler is not affected.
void sched_job_free_handle(sched_handle_t *, sched_job_h_t *job) {
  free(*job);
  *job = nullptr;
}

// Likewise frees the local handle only; ending the run itself takes sched_rjob_terminate.
void sched_rjob_free_handle(sched_handle_t *, sched_rjob_h_t *rjob) {
  free(*rjob);
  *rjob = nullptr;
}

}  // extern "C"
