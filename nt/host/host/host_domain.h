/*
 * nt/host: the domain this host belongs to, as the platform's security policy, domain-controller
 * locator and network account calls would answer.
 *
 * No real domain is reached: every answer comes from the domain file <root>/domain.conf (format
 * in docs/host.md), read afresh on every call and only from the process's own host root.
 * Without the file the host is a workgroup machine.  `server` is a computer name with or without
 * leading backslashes; empty, "." or one of this host's names is this host.  Calls return 0 or a
 * Win32 error code (a code the file injects for the call and server, ERROR_NOT_ENOUGH_MEMORY when
 * memory runs out); outputs are set only on success.  No call throws.
 */
#ifndef NT_HOST_HOST_DOMAIN_H
#define NT_HOST_HOST_DOMAIN_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

/* DsGetDcName's flags of the answer: the controller runs a directory service. */
enum { HOST_DS_DS_FLAG = 0x10 };

/* What the locator says about a domain controller. */
struct host_dc_info {
  std::string dc_name;     /* "\\DC1" */
  std::string domain_name; /* flat name of its domain */
  uint32_t flags = 0;      /* HOST_DS_DS_FLAG when it runs a directory service */
  uint8_t guid[16] = {};   /* the domain's GUID; all zero when it has none */
};

/* A trusted domain as the policy enumerates it. */
struct host_trust_info {
  std::string name;
  nt_sid_t sid;
};

/* A domain account record. */
struct host_domain_user {
  std::string name;
  uint32_t rid = 0;
  std::string full_name;
  std::string home_dir;
  uint32_t primary_group_id = 0;
  std::vector<std::string> groups;
};

struct host_domain_group {
  std::string name;
  uint32_t rid = 0;
  std::string comment;
};

/* --- Security policy --- */

/* Opens the policy of `server` (LsaOpenPolicy); RPC_S_SERVER_UNAVAILABLE for a server the file
 * does not know. */
HOST_API uint32_t host_lsa_open_policy(std::string_view server);
/* The primary domain of `server`: its name and, for a domain member, its SID (*has_sid false and
 * *sid untouched on a workgroup machine, whose name is the workgroup's). */
HOST_API uint32_t host_lsa_primary_domain(std::string_view server, std::string *name,
                                          nt_sid_t *sid, bool *has_sid);
/* The account domain of `server`: this host's computer name and machine SID for this host, the
 * domain itself for a domain controller. */
HOST_API uint32_t host_lsa_account_domain(std::string_view server, std::string *name,
                                          nt_sid_t *sid);
/* One batch of the trusted domains of `server`'s policy, from *context on (0 to start; moved on
 * past the batch).  Returns ERROR_MORE_DATA when more follow the batch, 0 with the last batch
 * and ERROR_NO_MORE_ITEMS with an empty one once all were given.  A batch holds the entries
 * that fit in pref_max bytes (each counts its name, its SID and 24 bytes), at least one, and at
 * most the file's `trust.batch` entries. */
HOST_API uint32_t host_lsa_enum_trusts(std::string_view server, uint32_t *context,
                                       uint32_t pref_max, std::vector<host_trust_info> *out);
/* The POSIX offset of the trusted domain `sid`; ERROR_FILE_NOT_FOUND when it has none or the
 * policy does not trust it. */
HOST_API uint32_t host_lsa_posix_offset(std::string_view server, const nt_sid_t *sid,
                                        uint32_t *offset);
/* Looks an account up by name ("DOMAIN\name" or "name"): its domain's SID and relative id.
 * This host's policy finds its own and the well-known accounts first (host_lookup_account_name),
 * then the primary domain's; ERROR_NONE_MAPPED for a name that neither holds. */
HOST_API uint32_t host_lsa_lookup_name(std::string_view server, std::string_view account,
                                       nt_sid_t *domain_sid, uint32_t *rid);
/* Grants `right` to the account `sid`; recorded as "<server> <sid text> <right>" lines in
 * <root>/domain.rights. */
HOST_API uint32_t host_lsa_add_right(std::string_view server, const nt_sid_t *sid,
                                     std::string_view right);

/* --- Domain-controller locator --- */

/* DsGetDcName for the flat domain name `domain` (empty: the primary domain). ERROR_NO_SUCH_DOMAIN
 * for a domain without controllers, or on a workgroup machine. */
HOST_API uint32_t host_ds_get_dc_name(std::string_view server, std::string_view domain,
                                      host_dc_info *out);
/* NetGetAnyDCName: any controller of `domain` (empty: the primary domain) as "\\NAME";
 * NERR_DC_NOT_FOUND when there is none. */
HOST_API uint32_t host_net_get_any_dc_name(std::string_view server, std::string_view domain,
                                           std::string *dc);
/* NetGetDCName: the primary domain controller of `domain`, as above. */
HOST_API uint32_t host_net_get_dc_name(std::string_view server, std::string_view domain,
                                       std::string *dc);

/* --- Connections --- */

/* Connects to "\\server\IPC$" with an empty user name and password: the injected codes marked
 * `noipc` for that server stop applying while it is open.  Each connect and cancel is appended
 * to <root>/domain.ipc as "connect \\server\IPC$" or "cancel \\server\IPC$". */
HOST_API uint32_t host_ipc_connect(std::string_view remote);
HOST_API uint32_t host_ipc_cancel(std::string_view remote);

/* --- Account records --- */

/* NetUserGetInfo / NetGroupGetInfo on a controller of the primary domain: NERR_USER_NOT_FOUND or
 * NERR_GROUP_NOT_FOUND for a name the file does not hold (names compare without case). */
HOST_API uint32_t host_net_user_get_info(std::string_view server, std::string_view name,
                                         host_domain_user *out);
HOST_API uint32_t host_net_group_get_info(std::string_view server, std::string_view name,
                                          host_domain_group *out);

/* NetUserGetGroups / NetUserGetLocalGroups of user `name` on `server`: the names of its global
 * groups (from its record), or of the local groups of this host it belongs to (none for a
 * domain account, whose memberships the file does not hold).  ERROR_MORE_DATA and *out empty
 * when the answer does not fit in pref_max bytes (each name counts 8 bytes and its wide text
 * with the terminator); NERR_USER_NOT_FOUND for a name the file does not hold. */
HOST_API uint32_t host_net_user_get_groups(std::string_view server, std::string_view name,
                                           uint32_t pref_max, std::vector<std::string> *out);
HOST_API uint32_t host_net_user_get_local_groups(std::string_view server, std::string_view name,
                                                 uint32_t pref_max,
                                                 std::vector<std::string> *out);
/* NetServerEnum of the primary domain's servers of `type` (HOST_SV_TYPE_DOMAIN_BAKCTRL: its
 * backup controllers), one batch from *resume on (0 to start; moved on past the batch): as
 * many names as fit in pref_max bytes (each counts its text, its terminator and 24 bytes), at
 * least one.  ERROR_MORE_DATA when more follow; NERR_DC_NOT_FOUND for another domain or on a
 * workgroup machine. */
enum : uint32_t { HOST_SV_TYPE_DOMAIN_BAKCTRL = 0x10 };
HOST_API uint32_t host_net_server_enum(std::string_view domain, uint32_t type, uint32_t pref_max,
                                       uint32_t *resume, std::vector<std::string> *out);
/* LookupAccountName as a member of the file's domain answers it on `server`: this host's own
 * and the well-known accounts first when `server` is this host, then the primary domain's
 * users (NT_SID_TYPE_USER) and groups (NT_SID_TYPE_GROUP) by "DOMAIN\name" or "name".
 * ERROR_NONE_MAPPED for a name neither holds, RPC_S_SERVER_UNAVAILABLE for an unknown
 * server. */
HOST_API uint32_t host_lookup_domain_account_name(std::string_view server, std::string_view name,
                                                  nt_sid_t *sid, std::string *domain,
                                                  uint32_t *use);
/* LookupAccountSid on the same terms: the name, domain and use of `sid`. */
HOST_API uint32_t host_lookup_domain_account_sid(std::string_view server, const nt_sid_t *sid,
                                                 std::string *name, std::string *domain,
                                                 uint32_t *use);

/* --- Terminal services --- */

/* The suite test for terminal services: host.conf's "terminal.server" is 1, yes or true. */
HOST_API bool host_is_terminal_server();

#endif
