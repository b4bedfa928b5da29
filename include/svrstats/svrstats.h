/*
 * The server statistics service: a small RPC service (program 390525, version 1) that servers
 * of the system add to themselves.  It answers a contact call and five queries whose answers
 * the hosting server supplies through a table of callbacks, and offers running statistics of
 * integer and real samples for the server to keep.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * call says otherwise.  Threads: the service runs in the hosting server's RPC dispatch thread;
 * its callback table, contact reply and reply area are process-wide and unguarded.
 */
#ifndef SVRSTATS_SVRSTATS_H
#define SVRSTATS_SVRSTATS_H

#include <rpc/rpc.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_sock.h"
#include "ks/imsg.h"
#include "ks/ks_xdr.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define SVRSTATS_PROGRAM 390525
#define SVRSTATS_VERSION 1
/* The only callback table version the service takes. */
#define SVRSTATS_OPS_VERSION 3

/* Procedures. */
#define SVRSTATS_NULL 0
#define SVRSTATS_CONTACT_CALL 1
#define SVRSTATS_GET_STATS 2
#define SVRSTATS_GET_DB_STATS 3
#define SVRSTATS_GET_CONNECTIONS 4
#define SVRSTATS_GET_ALL_CLIENTS 5
#define SVRSTATS_GET_DB_DEBUG 6

/* --- Records --- */

/* A running statistic of integer samples; on the wire five 4-byte words in this order. */
typedef struct num_stats_i {
  uint32_t count;
  uint32_t sum_squares;
  int32_t total;
  int32_t minimum;
  int32_t maximum;
} num_stats_i_t;

/* A running statistic of real samples; on the wire 36 bytes: count (4), then four XDR doubles
 * (8 each) in this order. */
typedef struct num_stats_d {
  uint32_t count;
  double sum_squares;
  double total;
  double minimum;
  double maximum;
} num_stats_d_t;

#define SVRSTATS_DB_ROW 12

/* One database's statistics (their meaning is the hosting server's); on the wire in this
 * order: name, second name (XDR strings), number (int), integer statistic, two real ones, a
 * row of twelve real ones. */
typedef struct svrstats_db_stats {
  char *name;
  char *second_name;
  int32_t number;
  num_stats_i_t int_stats;
  num_stats_d_t real_stats[2];
  num_stats_d_t row[SVRSTATS_DB_ROW];
} svrstats_db_stats_t;

/* One client: uuid, text, two socket addresses, number. */
typedef struct svrstats_client {
  tbs_uuid_t uuid;
  char *text;
  ks_sockaddr_storage_t addresses[2];
  int32_t number;
} svrstats_client_t;

/* One database debug entry: two texts. */
typedef struct svrstats_debug_entry {
  char *first;
  char *second;
} svrstats_debug_entry_t;

/* The reply of procedures 2 to 6: status, then an XDR array of the procedure's elements
 * (unsigned int, svrstats_db_stats_t, svrstats_client_t or svrstats_debug_entry_t). */
typedef struct svrstats_list_reply {
  int32_t status;
  uint32_t count;
  void *elements;
} svrstats_list_reply_t;

/* The contact reply: 0 for a client of version 1, else 1007; the server's version (1). */
typedef struct svrstats_contact_reply {
  int32_t status;
  uint32_t version;
} svrstats_contact_reply_t;

/*
 * A callback of the hosting server: fills *count and *array (allocated from `area`, which the
 * service empties after the reply) and returns the reply's status.
 */
typedef int (*svrstats_list_proc_t)(stg_area_t area, uint32_t *count, void **array);
/* Called before every request is dispatched. */
typedef void (*svrstats_request_hook_t)(struct svc_req *request, SVCXPRT *transport);

/* The hosting server's callback table, kept for the life of the process.  get_stats is
 * required; the others may be NULL. */
typedef struct svrstats_ops {
  int version; /* SVRSTATS_OPS_VERSION */
  svrstats_list_proc_t get_stats;
  svrstats_list_proc_t get_db_stats;
  svrstats_list_proc_t get_connections;
  svrstats_request_hook_t request_hook;
  svrstats_list_proc_t get_all_clients;
  svrstats_list_proc_t get_db_debug;
} svrstats_ops_t;

/* --- The service --- */

/*
 * Registers program 390525 version 1 on `transport` (no port-mapper registration) and keeps
 * `ops` (the last call wins).  Returns 0, 1007 for a table whose version is not 3 (nothing is
 * registered), or 1001 after message 0 when the registration fails.
 */
QL_API int svrstats_init_transp(SVCXPRT *transport, const svrstats_ops_t *ops);
/*
 * Registers the service with the location broker: program 390525, version 1, TCP, `uuid`, an
 * empty storage pathname, the ports of `sockets`.  A failure prints message 0 and is returned.
 */
QL_API int svrstats_register_sockvec(brokd_handle_t *handle, const brokd_socket_desc_t *sockets,
                                     int count, const tbs_uuid_t *uuid);

/* The procedures.  The contact reply is a static record; the list replies live in the reply
 * area until the request has been answered. */
QL_API svrstats_contact_reply_t *svrstats_contact_call_1_svc(uint32_t *version,
                                                              struct svc_req *request);
QL_API svrstats_list_reply_t *svrstats_get_stats_1_svc(struct svc_req *request);
QL_API svrstats_list_reply_t *svrstats_get_db_stats_1_svc(struct svc_req *request);
QL_API svrstats_list_reply_t *svrstats_get_connections_1_svc(struct svc_req *request);
QL_API svrstats_list_reply_t *svrstats_get_all_clients_1_svc(struct svc_req *request);
QL_API svrstats_list_reply_t *svrstats_get_db_debug_1_svc(struct svc_req *request);

/* --- Running statistics --- */

/* Adds one sample (32-bit wrap-around; the first sample sets minimum and maximum). */
QL_API void num_stats_accumulate_i(int32_t sample, num_stats_i_t *stats);
QL_API void num_stats_accumulate_d(double sample, num_stats_d_t *stats);
/* Merges source into target: counts and totals added, the smaller minimum and the larger
 * maximum kept.  The extremes are compared without looking at the counts, so an empty source
 * (all zero) pulls the minimum to 0. */
QL_API void num_stats_combine_i(num_stats_i_t *target, const num_stats_i_t *source);
QL_API void num_stats_combine_d(num_stats_d_t *target, const num_stats_d_t *source);

/* The module's message table: "svrstats_lib", "svrstats", set 1. */
QL_API const imsg_msg_table_t *_svrstats_svrstats_msg_table_adr(void);
/* Prints the library's build stamp. */
QL_API void statsrpc_print_verid(void);

QL_END_DECLS

#endif
