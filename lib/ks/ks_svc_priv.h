// Private to lib/ks: what the dispatch, the system's connection transport and the port-mapper
// registration share.
#ifndef KS_KS_SVC_PRIV_H
#define KS_KS_SVC_PRIV_H

#include <stdint.h>

#include <netconfig.h>
#include <rpc/rpc.h>

#include "ks/ks_svc.h"

namespace ks {

// The system's record of `transport` when it is one of the system's own, else nullptr.
ks_svcxprt_t *svc_own(SVCXPRT *transport);

// The maximum record size of connection transports (0: none).
int svc_max_record();

// A connection transport of the system in non-blocking mode whose last activity is more than
// `seconds` old at `now` (seconds of unix_nt_time).
bool svc_conn_idle(SVCXPRT *transport, int64_t now, int seconds);

// Tells a transport of the system that the record it was writing cannot be completed: it is
// given up (it reports itself dead).
void svc_conn_abandon(SVCXPRT *transport);

// How long a reply may wait for the peer to read, in milliseconds (30 seconds); a test may
// shorten it.
int svc_reply_wait_ms();
void svc_set_reply_wait_ms(int ms);

// Registration with this host's port mapper (version 2, `protocol` IPPROTO_TCP or IPPROTO_UDP)
// and rpcbind (version 3, the transport's local address as a universal address of `nconf`).
// true when the mapper answered TRUE.
bool svc_pmap_set(rpcprog_t program, rpcvers_t version, int protocol, unsigned port);
bool svc_pmap_unset(rpcprog_t program, rpcvers_t version);
bool svc_rpcb_set(rpcprog_t program, rpcvers_t version, const struct netconfig *nconf,
                  const struct netbuf *address);
bool svc_rpcb_unset(rpcprog_t program, rpcvers_t version, const char *netid);

}  // namespace ks

#endif
