/*
 * nt/host: the location brokers of other hosts, as their host-information and path-translation
 * procedures would answer.
 *
 * No broker is reached: each host's answers come from its record <root>/brokd/<host>.conf
 * (host name lower-cased, every byte outside [a-z0-9._-] written %XX), which stands for the
 * broker as the in-use record stands for other programs; nothing in the system writes it.
 * A host without a record has no broker.  "key = value" lines, "#" comments, lines that do not
 * read left out:
 *   reachable = no                    the broker does not answer (as a host without a record)
 *   hostinfo = text | text | ...      the ten texts of the host information (empty: absent)
 *   path = <global prefix> | <local>  a translation: a global name that begins with the prefix
 *                                     (without regard to case, up to a separator or the end)
 *                                     is <local> followed by the rest of the name
 *   missing = hostinfo | get_local_path   the broker lacks that procedure
 *   fail = hostinfo | get_local_path      the call times out on the way
 * The record is read afresh at every call and only from the process's own host root.  No call
 * throws.
 */
#ifndef NT_HOST_HOST_BROKD_H
#define NT_HOST_HOST_BROKD_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

/* Texts of the host information. */
enum { HOST_BROKD_HOSTINFO_TEXTS = 10 };

/* Procedures of a broker as the record names them. */
enum host_brokd_proc { HOST_BROKD_HOSTINFO = 0, HOST_BROKD_GET_LOCAL_PATH = 1 };

/* What a broker answers. */
struct host_brokd_server {
  bool reachable = true;
  std::vector<std::string> hostinfo;   /* up to ten texts; empty ones are absent */
  std::vector<std::pair<std::string, std::string>> paths; /* global prefix, local form */
  bool missing[2] = {false, false};    /* by host_brokd_proc */
  bool failing[2] = {false, false};
};

/* The broker of `host`: 0 and *out, or RPC_S_SERVER_UNAVAILABLE (1722) when the host has no
 * record or its broker does not answer, ERROR_NOT_ENOUGH_MEMORY when memory runs out.  *out is
 * set only on success. */
HOST_API uint32_t host_brokd_contact(std::string_view host, host_brokd_server *out);

#endif
