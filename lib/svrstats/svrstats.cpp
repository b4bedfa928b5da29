// The server statistics service: registration, the request dispatch with its reply area, the
// records' XDR filters, and the running statistics.
#include "svrstats/svrstats.h"

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <climits>
#include <cstdint>

#include "brokd/brokd_reg.h"
#include "ks/ks_svc.h"
#include "ks/pfm.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

namespace {

// --- Message table ---

constexpr const char *kTexts[] = {"Operation \"%s\" failed\n",
                                  "Unable to allocate needed memory. FILE=%s LINE=%d\n"};
constexpr uint16_t kIds[] = {1, 2};
// The texts and ids run in parallel, so an entry added to one array must be added to the other at
// the same position.
const imsg_msg_table_t kTable = {"svrstats_lib", "svrstats", 1, 2, kTexts, kIds};
// Counts from 0 as a position in kTexts, while the ids in kIds start at 1. The text at this
// position takes one %s, so callers pass the name of the failed operation.
constexpr int kMsgFailed = 0;

// --- Process-wide state: one thread serves, one request at a time ---

svrstats_ops_t g_ops{};
// Created by the first dispatch; list_reply and the registered procedures allocate from it, and
// dispatch empties it once the reply is sent.
stg_area_t g_area = STG_AREA_NULL;
// The contact reply lives here and not in the area, so that call needs no memory; the next contact
// call overwrites it.
svrstats_contact_reply_t g_contact{};

// --- XDR filters ---

template <class F>
xdrproc_t xp(F *filter) {
  // The step through void (*)() keeps GCC's function-type cast warning quiet about filters whose
  // second parameter is a typed pointer.
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter));
}

// Strings have no maximum; a missing one is sent as the empty text.
bool_t xdr_text(XDR *xdrs, char **text) {
  static char empty[] = "";
  // xdr_string cannot encode a null pointer. The substitute goes through a local, so the record
  // being sent keeps its null.
  if (xdrs->x_op == XDR_ENCODE && *text == nullptr) {
    char *e = empty;
    return xdr_string(xdrs, &e, UINT_MAX);
  }
  // Decoding a null pointer comes here too, and there xdr_string allocates the text itself.
  return xdr_string(xdrs, text, UINT_MAX);
}

// The order of the calls is the wire layout, so it must match the peer's and not merely the
// struct; the same holds for the filters below.
bool_t xdr_stats_i(XDR *xdrs, num_stats_i_t *s) {
  return xdr_u_int(xdrs, &s->count) && xdr_u_int(xdrs, &s->sum_squares) &&
         xdr_int(xdrs, &s->total) && xdr_int(xdrs, &s->minimum) && xdr_int(xdrs, &s->maximum);
}

bool_t xdr_stats_d(XDR *xdrs, num_stats_d_t *s) {
  return xdr_u_int(xdrs, &s->count) && xdr_double(xdrs, &s->sum_squares) &&
         xdr_double(xdrs, &s->total) && xdr_double(xdrs, &s->minimum) &&
         xdr_double(xdrs, &s->maximum);
}

bool_t xdr_db_stats(XDR *xdrs, svrstats_db_stats_t *d) {
  if (!xdr_text(xdrs, &d->name) || !xdr_text(xdrs, &d->second_name) ||
      !xdr_int(xdrs, &d->number) || !xdr_stats_i(xdrs, &d->int_stats))
    return FALSE;
  for (num_stats_d_t &s : d->real_stats)
    if (!xdr_stats_d(xdrs, &s)) return FALSE;
  for (num_stats_d_t &s : d->row)
    if (!xdr_stats_d(xdrs, &s)) return FALSE;
  return TRUE;
}

bool_t xdr_client(XDR *xdrs, svrstats_client_t *c) {
  return xdr_tbs_uuid_t(xdrs, &c->uuid, 0) && xdr_text(xdrs, &c->text) &&
         xdr_ks_sockaddr_storage_t(xdrs, &c->addresses[0]) &&
         xdr_ks_sockaddr_storage_t(xdrs, &c->addresses[1]) && xdr_int(xdrs, &c->number);
}

bool_t xdr_debug_entry(XDR *xdrs, svrstats_debug_entry_t *e) {
  return xdr_text(xdrs, &e->first) && xdr_text(xdrs, &e->second);
}

template <class T, bool_t (*Element)(XDR *, T *)>
bool_t xdr_list(XDR *xdrs, svrstats_list_reply_t *r) {
  // The status travels ahead of the array, so a failed call still sends a complete reply: its
  // status and a count of 0.
  if (!xdr_int(xdrs, &r->status)) return FALSE;
  char **elements = reinterpret_cast<char **>(&r->elements);
  return xdr_array(xdrs, elements, &r->count, UINT_MAX, sizeof(T), xp(Element));
}

bool_t xdr_contact_reply(XDR *xdrs, svrstats_contact_reply_t *r) {
  return xdr_int(xdrs, &r->status) && xdr_u_int(xdrs, &r->version);
}

bool_t xdr_version(XDR *xdrs, uint32_t *v) {
  // An unsigned long of the wire: 4 bytes.
  return xdr_u_int(xdrs, v);
}

// --- Procedures ---

svrstats_list_reply_t *list_reply(svrstats_list_proc_t proc) {
  // The record and the array share the area, so both last until dispatch empties it after the
  // send.
  auto *r = static_cast<svrstats_list_reply_t *>(stg_alloc(g_area, sizeof(svrstats_list_reply_t)));
  // serve turns a null reply into a system error for the client.
  if (r == nullptr) return nullptr;
  r->count = 0;
  r->elements = nullptr;
  // An operation the host program did not supply gives an ordinary reply with a not-found status
  // and an empty list, not an RPC error.
  if (proc == nullptr) {
    r->status = TBS_ST_NOT_FOUND;
    return r;
  }
  uint32_t count = 0;
  void *array = nullptr;
  // The procedure is handed the area so that it can allocate an array that outlives its own
  // return.
  r->status = proc(g_area, &count, &array);
  // Without an array the count is forced to 0, or xdr_array would walk a null pointer: a procedure
  // that sets count 5 but leaves array null sends 0 elements.
  r->count = array != nullptr ? count : 0;
  r->elements = array;
  return r;
}

using Handler = void *(*)(void *argument, struct svc_req *request);

struct Procedure {
  xdrproc_t argument;
  xdrproc_t result;
  Handler call;
};

// Gives the list procedures, which take no argument, the common Handler signature; the template
// makes one such function per procedure.
template <svrstats_list_reply_t *(*Fn)(struct svc_req *)>
void *list_call(void *, struct svc_req *request) {
  return Fn(request);
}

void *contact_call(void *argument, struct svc_req *request) {
  return svrstats_contact_call_1_svc(static_cast<uint32_t *>(argument), request);
}

// The row number is the procedure number, so rows must stay in protocol order. Row 0 is a
// placeholder without filters or handler; serve answers SVRSTATS_NULL before it indexes the table.
const Procedure kProcedures[] = {
    {},
    {xp(xdr_version), xp(xdr_contact_reply), contact_call},
    {xp(xdr_void), xp(xdr_list<uint32_t, xdr_u_int>), list_call<svrstats_get_stats_1_svc>},
    {xp(xdr_void), xp(xdr_list<svrstats_db_stats_t, xdr_db_stats>),
     list_call<svrstats_get_db_stats_1_svc>},
    {xp(xdr_void), xp(xdr_list<svrstats_client_t, xdr_client>),
     list_call<svrstats_get_connections_1_svc>},
    {xp(xdr_void), xp(xdr_list<svrstats_client_t, xdr_client>),
     list_call<svrstats_get_all_clients_1_svc>},
    {xp(xdr_void), xp(xdr_list<svrstats_debug_entry_t, xdr_debug_entry>),
     list_call<svrstats_get_db_debug_1_svc>},
};

void serve(struct svc_req *request, SVCXPRT *transport) {
  const rpcproc_t proc = request->rq_proc;
  if (proc == SVRSTATS_NULL) {
    ks_svc_sendreply(transport, xp(xdr_void), nullptr);
    return;
  }
  // rpcproc_t is unsigned, so the upper bound is enough: with seven rows, 6 is the last number
  // accepted and 7 is answered as an unknown procedure.
  if (proc >= std::size(kProcedures)) {
    ks_svcerr_noproc(transport);
    return;
  }
  const Procedure &p = kProcedures[proc];
  // Four bytes suffice because the one argument in the table is a version word; the other rows
  // decode with xdr_void. A procedure with a larger argument needs larger storage here.
  uint32_t argument = 0;
  if (!svc_getargs(transport, p.argument, reinterpret_cast<caddr_t>(&argument))) {
    ks_svcerr_decode(transport);
    return;
  }
  void *result = p.call(&argument, request);
  if (result == nullptr || !ks_svc_sendreply(transport, p.result, result))
    ks_svcerr_systemerr(transport);
  // Runs after the reply, since the handler reads the argument. A failure here ends the whole
  // server process, not just the request.
  if (!svc_freeargs(transport, p.argument, reinterpret_cast<caddr_t>(&argument))) {
    fprintf(stderr, "unable to free arguments");
    fprintf(stderr, "\n");
    exit(1);
  }
}

// The program's dispatch routine: the reply area lives from the first request on and is
// emptied after each one, so no reply outlives its request.
void dispatch(struct svc_req *request, SVCXPRT *transport) {
  if (g_area == STG_AREA_NULL) {
    g_area = stg_create_area(1024);
    if (g_area == STG_AREA_NULL)
      pfm_assert_fail("stats_area != STG_AREA_NULL", "svrstats_c_srvr", __LINE__);
  }
  // The hook sees each request before it is looked up, including the null procedure and unknown
  // numbers.
  if (g_ops.request_hook != nullptr) g_ops.request_hook(request, transport);
  serve(request, transport);
  // Must follow serve: the reply is encoded straight from records in this area.
  stg_free_area(g_area, 1);
}

// Starting from a zeroed record, samples 2, 5 and 3 give count 3, total 10, sum of squares 38,
// minimum 2 and maximum 5.
template <class S, class V>
void accumulate(V v, V square, S *s) {
  s->count += 1;
  s->total += v;
  s->sum_squares += square;
  // The count is already raised, so 1 means the first sample. It sets both bounds; otherwise a
  // zeroed record would keep minimum 0 for positive samples.
  if (s->count <= 1) {
    s->minimum = v;
    s->maximum = v;
  } else if (v < s->minimum) {
    s->minimum = v;
  } else if (v > s->maximum) {
    s->maximum = v;
  }
}

template <class S>
void combine(S *target, const S *source) {
  target->count += source->count;
  target->total += source->total;
  target->sum_squares += source->sum_squares;
  if (source->minimum < target->minimum) target->minimum = source->minimum;
  if (source->maximum > target->maximum) target->maximum = source->maximum;
}

}  // namespace

int svrstats_init_transp(SVCXPRT *transport, const svrstats_ops_t *ops) {
  // Checked before the copy, because the version vouches for the layout of the structure.
  if (ops->version != SVRSTATS_OPS_VERSION) return TBS_ST_VERSION_MISMATCH;
  // Copied, so the caller's structure need not outlive this call, and set before registration so
  // that the first request finds its procedures.
  g_ops = *ops;
  if (!ks_svc_register(transport, SVRSTATS_PROGRAM, SVRSTATS_VERSION, dispatch, 0)) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kMsgFailed, "ks_svc_register");
    return TBS_ST_ERROR;
  }
  return 0;
}

int svrstats_register_sockvec(brokd_handle_t *handle, const brokd_socket_desc_t *sockets,
                              int count, const tbs_uuid_t *uuid) {
  const brokd_rpc_trait_t trait = {SVRSTATS_PROGRAM, SVRSTATS_VERSION, BROKD_PROTO_TCP};
  const int status = brokd_register_server(handle, &trait, uuid, "", sockets, count);
  if (status != 0) imsg_print(IMSG_KIND_ERROR, &kTable, kMsgFailed, "brokd_register_server");
  return status;
}

svrstats_contact_reply_t *svrstats_contact_call_1_svc(uint32_t *version, struct svc_req *) {
  // A mismatch is reported inside a normal reply, together with the server's own version, so the
  // client can tell what it reached.
  g_contact.status = *version == SVRSTATS_VERSION ? 0 : TBS_ST_VERSION_MISMATCH;
  g_contact.version = SVRSTATS_VERSION;
  return &g_contact;
}

svrstats_list_reply_t *svrstats_get_stats_1_svc(struct svc_req *) {
  return list_reply(g_ops.get_stats);
}
svrstats_list_reply_t *svrstats_get_db_stats_1_svc(struct svc_req *) {
  return list_reply(g_ops.get_db_stats);
}
svrstats_list_reply_t *svrstats_get_connections_1_svc(struct svc_req *) {
  return list_reply(g_ops.get_connections);
}
svrstats_list_reply_t *svrstats_get_all_clients_1_svc(struct svc_req *) {
  return list_reply(g_ops.get_all_clients);
}
svrstats_list_reply_t *svrstats_get_db_debug_1_svc(struct svc_req *) {
  return list_reply(g_ops.get_db_debug);
}

void num_stats_accumulate_i(int32_t sample, num_stats_i_t *stats) {
  // Wrap-around arithmetic: the sums are kept in unsigned 32-bit words.
  const uint32_t v = uint32_t(sample);
  num_stats_i_t &s = *stats;
  s.count += 1;
  // Added as unsigned because signed overflow is undefined: 2147483647 plus 1 becomes -2147483648.
  s.total = int32_t(uint32_t(s.total) + v);
  // The square of a negative sample comes out right modulo 2^32: -3 is 4294967293 as unsigned, and
  // its square wraps to 9.
  s.sum_squares += v * v;
  if (s.count <= 1) {
    s.minimum = sample;
    s.maximum = sample;
  } else if (sample < s.minimum) {
    s.minimum = sample;
  } else if (sample > s.maximum) {
    s.maximum = sample;
  }
}

void num_stats_accumulate_d(double sample, num_stats_d_t *stats) {
  accumulate(sample, sample * sample, stats);
}

void num_stats_combine_i(num_stats_i_t *target, const num_stats_i_t *source) {
  target->count += source->count;
  target->total = int32_t(uint32_t(target->total) + uint32_t(source->total));
  target->sum_squares += source->sum_squares;
  if (source->minimum < target->minimum) target->minimum = source->minimum;
  if (source->maximum > target->maximum) target->maximum = source->maximum;
}

void num_stats_combine_d(num_stats_d_t *target, const num_stats_d_t *source) {
  combine(target, source);
}

const imsg_msg_table_t *_svrstats_svrstats_msg_table_adr(void) { return &kTable; }

void statsrpc_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "statsrpc", "8.0.1.15",
             "Thu Aug 10 14:37:32 2017");
}
