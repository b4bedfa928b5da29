/*
 * Listing the servers a location broker knows: the listing in the caller's buffer as a
 * sequence of byte records, the list of those that match given criteria, and the entry of one
 * of them with the broker host's address to call.
 *
 * Defaults for this header: calls return a tbs status: 0, the broker's reply status unchanged,
 * BROKD_STATUS_CALL_FAILED after "<operation> call failed" with the RPC error when the call
 * fails, BROKD_STATUS_NO_SERVER for a listing that makes no progress.  Pointer arguments are
 * non-NULL unless a call says otherwise.
 */
#ifndef BROKD_BROKD_LIST_H
#define BROKD_BROKD_LIST_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/brokd_reg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define BROKD_PROC_LIST_SERVERS_V70 22
#define BROKD_PROC_LIST_SERVERS 73
/* The most bytes of records one listing reply carries. */
#define BROKD_LIST_REPLY_MAX 8744
/* The buffer of each call of brokd_list_matching_servers, and so the largest record kept. */
#define BROKD_LIST_MATCH_BUFFER 1088

/*
 * One record of a listing, aligned to 4 bytes in the buffer:
 *
 *   offset  width  field
 *   0       4      position of the server in the broker's table (to continue after it)
 *   4       4      program
 *   8       4      version
 *   12      4      protocol (1 UDP, 2 TCP)
 *   16      4      port count (at most 2)
 *   20      8      first port: family (AF_INET or AF_INET6), port in host byte order
 *   28      8      second port
 *   36      16     server uuid
 *   52      4      the broker's enumeration value for the server (passed through)
 *   56      4      process id as registered
 *   60      2      pathname length n in bytes
 *   62      n+1    pathname bytes and a zero byte
 *
 * A record takes BROKD_SERVER_REC_SIZE(n) bytes: 63 + n rounded up to a multiple of 4.
 */
typedef struct brokd_server_rec {
  uint32_t position;
  uint32_t program;
  uint32_t version;
  uint32_t protocol;
  uint32_t port_count;
  brokd_server_port_t ports[2];
  tbs_uuid_t uuid;
  uint32_t value;
  int32_t pid;
  uint16_t path_len;
  char path[2]; /* path_len + 1 bytes in the buffer */
} brokd_server_rec_t;

#define BROKD_SERVER_REC_FIXED 62
#define BROKD_SERVER_REC_SIZE(n) ((((size_t)(n)) + BROKD_SERVER_REC_FIXED + 1 + 3) & ~(size_t)3)

/* The link of a server entry list; the caller's sentinel is one of these. */
typedef struct brokd_list_link {
  struct brokd_list_link *next;
  struct brokd_list_link *prev;
} brokd_list_link_t;

/* An element of the list: the link, then a copy of one record (at most
 * BROKD_LIST_MATCH_BUFFER bytes). */
typedef struct brokd_server_elem {
  brokd_list_link_t link;
  union {
    brokd_server_rec_t rec;
    unsigned char bytes[BROKD_LIST_MATCH_BUFFER];
  } u;
} brokd_server_elem_t;

/* A server with the broker host's address to call it at (the first family both sides have,
 * with the server's port). */
typedef struct brokd_server_entry {
  uint32_t position;
  uint32_t program;
  uint32_t version;
  uint32_t protocol;
  struct sockaddr_in6 address;
  tbs_uuid_t uuid;
  uint32_t value;
  int32_t pid;
  uint16_t path_len;
  char *path; /* terminated; lives in the area of the entry */
} brokd_server_entry_t;

/* --- Wire records --- */

/* The listing request: position to continue after (0 to start), buffer size in bytes. */
typedef struct brokd_list_servers_req {
  brokd_hdr_req_t hdr;
  uint32_t position;
  uint32_t size;
} brokd_list_servers_req_t;

/*
 * The listing reply over a buffer of records.  Decoding fills `buffer` (`size` bytes of room)
 * with the records that fit whole and stops at the first that does not (complete 0 then);
 * encoding sends the `size` bytes of records of `buffer`, stopping before a record that would
 * take the reply's records past BROKD_LIST_REPLY_MAX bytes (complete 0 then, else as given).
 * `old_form` chooses the older form (one IPv4 sockaddr_in in place of the port list).  On
 * either side `used`, `records` and `last` (the position of the last record) tell what was
 * coded.  The buffer is the caller's: freeing releases nothing.
 */
typedef struct brokd_list_servers_reply {
  brokd_hdr_reply_t hdr;
  unsigned char *buffer;
  uint32_t size;
  uint32_t used;
  uint32_t records;
  uint32_t last;
  int complete;
  int old_form;
} brokd_list_servers_reply_t;

QL_API bool_t xdr_brokd_list_servers_req_t(XDR *xdrs, brokd_list_servers_req_t *req);
QL_API bool_t xdr_brokd_list_servers_reply_common_t(XDR *xdrs,
                                                    brokd_list_servers_reply_t *reply);

/* --- Listing --- */

/*
 * Lists the broker's servers after `position` (0: from the start) into `buffer` (`size`
 * bytes; a reply carries at most BROKD_LIST_REPLY_MAX of them): whole records only, in the
 * format above.  On success *next is the position of the last record (`position` when none),
 * *used the bytes used and *complete 1 when the listing reached the end of the broker's table.
 * BROKD_STATUS_NO_SERVER when the call made no progress (no record and not complete, as for a
 * buffer too small for the next record).  The older procedure serves a broker of version 5.
 */
QL_API int brokd_list_servers(brokd_handle_t *handle, uint32_t position, size_t size,
                              void *buffer, uint32_t *next, size_t *used, int *complete);

/*
 * Appends to the list of `sentinel` (made empty first) a copy of every server record that
 * matches: program, version, protocol, one of the ports, process id (each -1 for any), uuid
 * and pathname (each NULL for any; the pathname compared byte for byte).  Elements are heap
 * blocks released by brokd_destroy_server_entry_list.  BROKD_STATUS_NO_SERVER for a NULL
 * sentinel or a listing without progress; on any failure the list is left empty.
 */
QL_API int brokd_list_matching_servers(brokd_handle_t *handle, int32_t program, int32_t version,
                                       int32_t protocol, int32_t port, const tbs_uuid_t *uuid,
                                       int32_t pid, const char *path,
                                       brokd_list_link_t *sentinel);
/*
 * The entry of one element in `area` (living until it is deleted), with the handle's broker
 * host address; NULL when no port of the record has a family of the broker host's addresses.
 */
QL_API brokd_server_entry_t *brokd_get_server_entry(brokd_handle_t *handle,
                                                    const brokd_server_elem_t *elem,
                                                    stg_area_t area);
/* Frees every element of the list and leaves it empty. */
QL_API void brokd_destroy_server_entry_list(brokd_list_link_t *sentinel);

QL_END_DECLS

#endif
