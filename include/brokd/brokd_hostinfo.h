/*
 * Host information and the broker's client list: what a location broker says of its host
 * (name, product, operating system, registry host and region, installation options), asked of
 * a remote broker once per cached connection or made from local data for this host; the probes
 * built on it; this host's registration in a broker's client list, the list and its lookup;
 * and the remote-build host information.
 *
 * Defaults for this header: calls return a tbs status: 0, the broker's reply status unchanged,
 * BROKD_STATUS_NO_SERVER (1001), BROKD_STATUS_CALL_FAILED (1004) for a failed or timed-out call,
 * BROKD_STATUS_NO_PROCEDURE (1007) for a broker without the procedure, BROKD_STATUS_NO_MEMORY
 * (1062), or the status of getting a handle.  Texts are heap blocks of the active code page.
 * Pointer arguments are non-NULL unless a call says otherwise.
 */
#ifndef BROKD_BROKD_HOSTINFO_H
#define BROKD_BROKD_HOSTINFO_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define BROKD_PROC_CLNT_LIST_LOOKUP_V70 24
#define BROKD_PROC_CLNT_LIST_GET_V70 26
#define BROKD_PROC_HOSTINFO 27
#define BROKD_PROC_CLNT_LIST_REGISTER 28
#define BROKD_PROC_REMOTE_BUILD_HI 60
#define BROKD_PROC_CLNT_LIST_LOOKUP 74
#define BROKD_PROC_CLNT_LIST_GET 75

#define BROKD_STATUS_NO_MEMORY 1062
/* Seconds of brokd_hostinfo's time-out. */
#define BROKD_HOSTINFO_TIMEOUT 4
/* The longest host name of the host information and of the client-list lookup on the wire. */
#define BROKD_HOSTINFO_NAME_MAX 255
#define BROKD_CLNT_NAME_MAX 63
/* The options text of a host whose installation has no broker server component. */
#define BROKD_OPT_NO_SERVERS "-no_servers"

/* A broker's description of its host: ten texts, any of them NULL.  A record filled by a call of
 * this header owns its texts (released with brokd_hostinfo_free), except the one of
 * clnt_list_get_local_hostinfo. */
typedef struct clnt_hostinfo {
  char *host_name;
  char *product_name;
  char *product_version;
  char *os_name;         /* e.g. "Windows NT" */
  char *os_version;      /* "%d.%d (build %d)" and the service-pack text */
  char *processor;
  char *registry_host;
  char *default_region;
  char *unused;          /* not used by this system */
  char *options;         /* BROKD_OPT_NO_SERVERS on a client-only installation, else NULL */
} clnt_hostinfo_t;

/* The installation options of a record, parsed. */
typedef struct brokd_hostinfo_opts {
  int no_servers;
  char *other; /* the other words, separated by single spaces; NULL when none */
} brokd_hostinfo_opts_t;

/* One client of a broker's client list.  An IPv4 address sits at the start of `address` as a
 * sockaddr_in; a client reported by a broker of the older protocol is an IPv4-mapped IPv6
 * address. */
typedef struct clnt_entry {
  struct sockaddr_in6 address;
  clnt_hostinfo_t hostinfo;
  int64_t unused_time;
  int64_t last_access; /* seconds since 1970 of the client's last registry access */
} clnt_entry_t;

/* --- Wire filters --- */

/* The ten texts, each as an optional string (the first at most BROKD_HOSTINFO_NAME_MAX bytes). */
QL_API bool_t xdr_clnt_hostinfo_t(XDR *xdrs, clnt_hostinfo_t *info);
/* A client entry: the address as a socket address of either family, the host information and
 * the two times (each one XDR int). */
QL_API bool_t xdr_clnt_entry_t(XDR *xdrs, clnt_entry_t *entry);
/* The older form: the address as an IPv4 sockaddr_in (an IPv4-mapped address goes out as its
 * IPv4 address, another address as zeros; decoding gives an IPv4-mapped IPv6 address). */
QL_API bool_t xdr_clnt_entry_v70_t(XDR *xdrs, clnt_entry_t *entry);

/* --- Host information --- */

/*
 * The host information of the broker of `host` (NULL or empty: this host).  This host is
 * answered from local data without a call.  Another host is asked once per cached connection:
 * later calls copy the connection's record.  On success *info owns copies of the texts; on
 * failure every text is NULL.  Returns 0, the reply's status, the handle's status, or for the
 * call BROKD_STATUS_CALL_FAILED (time-out), BROKD_STATUS_NO_PROCEDURE or BROKD_STATUS_NO_SERVER;
 * nothing is printed.  brokd_hostinfo waits BROKD_HOSTINFO_TIMEOUT seconds.
 */
QL_API int brokd_hostinfo(const char *host, clnt_hostinfo_t *info);
QL_API int brokd_hostinfo_timeout(const char *host, int timeout_sec, clnt_hostinfo_t *info);
/* Frees each text of *info that is present and sets it to NULL. */
QL_API void brokd_hostinfo_free(clnt_hostinfo_t *info);
/*
 * This host's record: platform texts, host name, product name and version, registry host and
 * (when the registry host is known) default region, and BROKD_OPT_NO_SERVERS on a client-only
 * installation.  The texts are not copies and are not to be freed.  BROKD_STATUS_NO_SERVER
 * when the platform cannot be read.
 */
QL_API int clnt_list_get_local_hostinfo(clnt_hostinfo_t *info);
/* Parses the options text of *info into *opts (released with brokd_hostinfo_free_opts). */
QL_API int brokd_hostinfo_parse_opts(const clnt_hostinfo_t *info, brokd_hostinfo_opts_t *opts);
QL_API void brokd_hostinfo_free_opts(brokd_hostinfo_opts_t *opts);

/*
 * 0 when the broker of `host` answers (its host information, 4 seconds), else
 * BROKD_STATUS_NO_SERVER.  The last host asked (at most 255 bytes kept) and its answer are
 * kept for the process: asking again for the same text answers without a call.
 */
QL_API int brokd_exist_check(const char *host);
/* *hetero is 1 when exactly one of this host and `host` runs an operating system whose name
 * begins with "Windows" (the host is asked with a 40-second time-out; messages 23 to 25). */
QL_API int brokd_is_hetero_server(const char *host, int *hetero);

/* --- The client list --- */

/* Registers this host in the client list of the handle's broker, once per broker host and for
 * at most two of them per process; failures of the call are printed, never returned. */
QL_API void brokd_clnt_list_register(brokd_handle_t *handle);
/*
 * Fetches up to `maximum` clients from *position on; `selector` is passed through.  On success
 * *position is the next position, *done the broker's done flag and *entries (owned by the call,
 * released with brokd_clnt_list_get_free) holds *count entries.
 */
QL_API int brokd_clnt_list_get(brokd_handle_t *handle, uint32_t selector, int maximum,
                               int *position, int *done, uint32_t *count, clnt_entry_t **entries);
QL_API void brokd_clnt_list_get_free(brokd_handle_t *handle, uint32_t count,
                                     clnt_entry_t **entries);
/* Looks client `name` up; on success *entry owns its texts (brokd_clnt_list_lookup_free).
 * Nothing is printed. */
QL_API int brokd_clnt_list_lookup(brokd_handle_t *handle, const char *name, clnt_entry_t *entry);
QL_API void brokd_clnt_list_lookup_free(brokd_handle_t *handle, clnt_entry_t *entry);

/* --- Remote build --- */

/*
 * Asks the handle's broker for the remote-build host information of `host` for the user and
 * group ids.  The values go to the out arguments; each text is copied into its buffer (the
 * size beside it, at least 1), cut to fit and always terminated (an absent text is "").
 * BROKD_STATUS_NO_SERVER after "getgroups failed: " when the caller's groups cannot be read.
 */
QL_API int brokd_remote_build_request_hi(brokd_handle_t *handle, const char *host, uint32_t uid,
                                         uint32_t gid, int32_t *value1, int32_t *value2,
                                         int64_t *value64, int32_t *value3, char *text1,
                                         size_t size1, char *text2, size_t size2, char *text3,
                                         size_t size3);

QL_END_DECLS

#endif
