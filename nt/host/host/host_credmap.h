/*
 * nt/host: the credentials mapping servers of other hosts, as their contact call and
 * procedures would answer.
 *
 * No server is reached: each host's answers come from its record <root>/credmap/<host>.conf
 * (format in docs/ARCHITECTURE.md), which stands for the server as the in-use record stands for
 * other programs; nothing in the system writes it.  A host without a record has no server.
 * The record is read afresh at every contact and only from the process's own host root.  No
 * call throws.
 */
#ifndef NT_HOST_HOST_CREDMAP_H
#define NT_HOST_HOST_CREDMAP_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

/* A user as the server knows it; SIDs are the credential SIDs' text forms. */
struct host_credmap_user {
  std::string name;
  int32_t uid = -2;
  std::string sid;
  std::string group_name;
  int32_t gid = -2;
  std::string group_sid;
  std::string gecos;
  std::string home;
  std::vector<std::string> groups; /* names of the user's groups, in the server's order */
};

struct host_credmap_group {
  std::string name;
  int32_t gid = -2;
  std::string sid;
};

/* What a server answers. */
struct host_credmap_server {
  uint32_t attributes = 0;         /* bit 0 UNIX-type SIDs, bit 1 NT-type SIDs */
  std::vector<host_credmap_user> users;
  std::vector<host_credmap_group> groups;
  std::vector<uint32_t> missing;   /* procedures the server lacks */
  std::vector<uint32_t> failing;   /* procedures whose calls fail on the way */
};

/* The contact call to the server of `host`: 0 and *out, or RPC_S_SERVER_UNAVAILABLE (1722)
 * when the host has no record (or its name cannot name one), ERROR_NOT_ENOUGH_MEMORY when
 * memory runs out.  *out is set only on success. */
HOST_API uint32_t host_credmap_contact(std::string_view host, host_credmap_server *out);

#endif
