/*
 * System utilities: the names users see for credential SIDs (user and group names in the
 * forms below), the current user's login, group and full names, a user's home directory, a
 * one-line description of the platform, and a few small system facts (the descriptor limit,
 * committing files to disk, random bytes).  The account entries come from the account and
 * group emulation ("ks/ntcreds.h"); this module decides which form of a name is shown.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Credential SIDs are copied as whole 34-byte
 * records.  Unknown names are printed as errors (kind 6) through the module's table.  Threads:
 * the result buffers and the caches are process-wide and unguarded; a returned buffer is valid
 * until the next call of the same routine in any thread.
 */
#ifndef KS_SYSUTL_H
#define KS_SYSUTL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * Name forms of sysutl_usid_to_user and sysutl_gsid_to_group:
 *   1  the name without its domain (the text after the first "\")
 *   2  the name as the entry holds it ("<domain>\<name>")
 *   3  form 1 when QUILLON_DISABLE_NAME_TYPE_CONTEXT is set non-empty (read once per
 *      process), else form 2
 *   4  users: the account's full name; groups: no name
 *   5  form 1 with every blank replaced by "+"
 *   6, 7  form 2 with every blank replaced by "+"
 * Any other form gives no name.  Where no name is given the SID's text stands instead.
 */
enum {
  SYSUTL_NAME_SHORT = 1,
  SYSUTL_NAME_QUALIFIED = 2,
  SYSUTL_NAME_CONTEXT = 3,
  SYSUTL_NAME_FULL = 4,
  SYSUTL_NAME_SHORT_PLUS = 5,
  SYSUTL_NAME_QUALIFIED_PLUS = 6,
  SYSUTL_NAME_QUALIFIED_PLUS_ALT = 7
};

/* Size of the two result buffers of the SID-to-name routines (names are cut to 255 bytes). */
#define SYSUTL_NAME_BUFFER_SIZE 256

/* Result of the name-to-SID routines for a name without an entry. */
#define SYSUTL_UNKNOWN_NAME 2

/* The module's table: "ks_lib", "ks/sysutl", set 14, 40 messages. */
QL_API const imsg_msg_table_t *_sysutl_ks_msg_table_adr(void);

/* --- The current identity --- */

/* Copies the credential SID of the current user (sysutl_myusid) or of the current primary
 * group (sysutl_mygsid) into *sid, NOBODY when it is unknown; returns sid. */
QL_API credutl_sid_t *sysutl_myusid(credutl_sid_t *sid);
QL_API credutl_sid_t *sysutl_mygsid(credutl_sid_t *sid);

/* --- Names to SIDs ---
 * `name` is a user or group name, or the text of a credential SID, which is taken as it
 * stands without any account lookup; NULL counts as an unknown name.  Each returns 0 with
 * *sid written, or SYSUTL_UNKNOWN_NAME after printing "Unknown user name" (or "Unknown group
 * name") with the name unless `quiet` is non-zero.  A text that begins like a SID text but
 * does not parse may have left *sid partly written before the lookup by name. */

/* The user SID of a user. */
QL_API int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *sid);
/* The primary group SID of a user. */
QL_API int sysutl_user_to_gsid(const char *name, int quiet, credutl_sid_t *sid);
/* The SID of a group. */
QL_API int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *sid);

/* --- SIDs to names --- */

/*
 * The name of the user of `sid` in `form` (above), in the module's static user buffer, which
 * is returned and which the next call overwrites.  NOBODY and DONTCARE give their texts.  A
 * SID without an entry, or a form that gives no name, gives the SID's text; that is traced at
 * level 4 of "ks/sysutl" but never printed as an error.  *found (found may be NULL) is 1 when a
 * name was given and 0 when the SID's text stands instead.
 */
QL_API char *sysutl_usid_to_user(const credutl_sid_t *sid, int form, int *found);
/* The same over group entries, in the static group buffer; form 4 gives the SID's text. */
QL_API char *sysutl_gsid_to_group(const credutl_sid_t *sid, int form, int *found);

/* --- Names of the current identity ---
 * The results are owned by the module and replaced when the current identity changes
 * (impersonation): do not free them, and copy what must outlive the next call. */

/* The current user's name in form 1 (the SID's text when the account is unknown), cached for
 * the current user SID; NULL only when memory ran out. */
QL_API const char *sysutl_myloginname(void);
/* The current primary group's name in form 1, cached for the current group SID; NULL only
 * when memory ran out. */
QL_API const char *sysutl_mygroupname(void);
/* The full name of the current user, or his login name when the account has none, cached for
 * the login name; NULL when there is no login name. */
QL_API const char *sysutl_myfullname(void);

/* --- Accounts --- */

/* The full name of the account `name`, pointing into the account entry (valid until the next
 * lookup), or NULL when the account is unknown. */
QL_API const char *sysutl_user_to_fullname(const char *name);
/* Copies the home directory of the account `name` into buffer, cut to `size` bytes and
 * terminated; 1, or 0 when the account is unknown (buffer untouched). */
QL_API int sysutl_get_homedir(const char *name, int size, char *buffer);

/* --- The platform --- */

/* Writes "<system> <release> (<machine>)" from the system identification into buffer
 * (SYSUTL_PLATFORM_DESCRIPTION_SIZE bytes) and returns its length; when the platform cannot
 * be identified, writes "UNKNOWN_HW_PLATFORM" and returns 0. */
#define SYSUTL_PLATFORM_DESCRIPTION_SIZE 64
QL_API int sysutl_platform_description(char *buffer);
/* The fixed limit of open descriptors: -1, since this platform has none. */
QL_API int sysutl_get_max_fds(void);
/* Commits the file of descriptor fd to disk: 0, or -1 with errno. */
QL_API int sysutl_fsync(int fd);
/* Flushes stream and, when that worked, commits its descriptor's file: 0, or the first
 * failure's result (errno set). */
QL_API int sysutl_fsync_fptr(FILE *stream);
/* Random bytes: there is no random source on this platform, so the buffer is left as it is and
 * the result is always 1, which callers treat as failure. */
QL_API int sysutl_get_random_bytes(void *buffer, size_t size);

/* --- Handle inheritance ---
 * A system handle here is the descriptor the platform gives a socket or file (RPC sockets are
 * such descriptors).  cloexec non-zero keeps the handle from child processes; zero lets them
 * inherit it.  0, or 1 with errno set (EBADF for a handle or descriptor that is not open). */
QL_API int sysutl_set_cloexec_other(intptr_t handle, int cloexec);
/* The same for the handle behind run-time descriptor fd. */
QL_API int sysutl_set_cloexec_file(int fd, int cloexec);

/* --- This host and socket addresses ---
 * Socket addresses are the platform's: AF_INET (16 bytes) and AF_INET6 (28 bytes), told apart by
 * their family field, ports in network byte order.  An address of any other family is refused by
 * every routine (size 0, result 1, or not equal) and outputs are left untouched, except by the
 * text forms, which write "<unresolvable address>".  No state but this host's name. */

/* This host's name, computed at the first call and kept for the process (not to be freed):
 * the system host name cut at 1023 characters, or "UnknownHost" when it cannot be read or is
 * empty. */
QL_API const char *sysutl_myhostname(void);

/*
 * Names and services go through the host root's etc/hosts ("<address> <name> <alias>...", names
 * without regard to case) and etc/services ("<name> <port>/<tcp|udp> <alias>...") first: a name
 * listed there is answered from there alone (its first address of the lookup family), and only
 * other names reach the system's resolver.  The lookup family is QLASE_IP_VERSION, read at every
 * lookup: 4 IPv4 only, 6 IPv6 only, anything else both.  Lists are the resolver's, freed with
 * freeaddrinfo; error codes are its EAI_ codes, EAI_FAIL for an answer without a usable entry.
 */
/* The canonical name of host into buffer (SYSUTL_CANONICAL_SIZE bytes; NULL: not written);
 * 0, or 1 with "<unresolvable canonical name>".  host NULL stops the process. */
#define SYSUTL_CANONICAL_SIZE 256
struct addrinfo; /* <netdb.h> declares it only where POSIX names are asked for */
QL_API int sysutl_host_canonical(const char *host, char *buffer);
/* A host name or numeric address and an optional service (NULL: none) of socket_type (0: any)
 * into *list: a numeric host first, then names; 0 or the resolver's error. */
QL_API int sysutl_host_addr(const char *host, const char *service, int socket_type,
                            struct addrinfo **list);
/* The same for numeric addresses only, without service or socket type. */
QL_API int sysutl_host_addr_numeric(const char *host, struct addrinfo **list);
/* Host name and service name of a socket address (either buffer may be NULL); 0, or 1 with
 * "<unresolvable numeric address>" in host when the lookup failed, or 1 with nothing written
 * for an unknown family. */
QL_API int sysutl_host_name(const struct sockaddr *address, size_t host_size, char *host,
                            size_t service_size, char *service);
/* Numeric host and numeric port of a socket address into the two buffers (sizes given); 0, or 1
 * with "<unresolvable numeric address>" in host (cut to host_size) when the address has no
 * numeric form, or 1 with nothing written for an unknown family. */
QL_API int sysutl_host_numeric(const struct sockaddr *address, size_t host_size, char *host,
                               size_t service_size, char *service);
/* "[<host>]:<port>", both numeric (IPv4 bracketed too), or "<unresolvable address>", into buffer
 * (cut to size and terminated); returns buffer. */
QL_API char *sysutl_sockaddr_to_str(const struct sockaddr *address, size_t size, char *buffer);
/* The same for the address an RPC network buffer holds. */
QL_API char *sysutl_netbuf_to_str(const struct netbuf *netbuf, size_t size, char *buffer);

/* 16, 28, or 0 for an unknown family. */
QL_API int sysutl_sockaddr_size(const struct sockaddr *address);
/* Copies the 16 or 28 bytes of source; 0, or 1 for an unknown family (nothing copied). */
QL_API int sysutl_copy_sockaddr(struct sockaddr *target, const struct sockaddr *source);
/* 1 when both have the same known family and all 16 or 28 bytes are equal, else 0. */
QL_API int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b);
/* 1 when both have the same known family and host address (ports, flow and scope ignored). */
QL_API int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b);
/* 1 when address is IPv6 and holds an IPv4-mapped address (::ffff:a.b.c.d), else 0. */
QL_API int sysutl_is_addr_v4mapped(const struct sockaddr *address);
/* The last four address bytes of an IPv6 address into ipv4 (the mapped prefix is not tested);
 * 0, or 1 when the address is not IPv6. */
QL_API int sysutl_get_v4mapped_addr(const struct sockaddr *address, void *ipv4);
/* The IPv4-mapped form of an IPv4 address's host into an IPv6 address (family set; its port,
 * flow and scope left as they were); 0. */
QL_API int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr *ipv4_address,
                                         struct sockaddr *ipv6_address);
/* Clear the whole AF_INET or AF_INET6 structure and set the family, port 0 and the wild-card
 * address (any) or 127.0.0.1 / ::1 (loopback); 0, or 1 for another family (nothing written). */
QL_API int sysutl_sockaddr_any_init(int family, struct sockaddr *address);
QL_API int sysutl_sockaddr_loopback_init(int family, struct sockaddr *address);
/* Set or read the port field as stored (network byte order); 0, or 1 for an unknown family. */
QL_API int sysutl_sockaddr_set_port(struct sockaddr *address, uint16_t port);
QL_API int sysutl_sockaddr_get_port(const struct sockaddr *address, uint16_t *port);
/* The wire codes of address families: AF_INET 1, AF_INET6 2, else 0; and back (else 0). */
QL_API int sysutl_sa_family_to_ks_addrfamily(int family);
QL_API int sysutl_ks_addrfamily_to_sa_family(int code);
/* A number that differs from call to call, to set apart the port or name choices of concurrent
 * callers: the time of day in microseconds, in wrapping 32-bit arithmetic, sign-extended. */
QL_API int64_t sysutl_sock_port_uniquifier(void);

/* The system's socket set: a count and 1024 sockets. */
#define SYSUTL_FD_SETSIZE 1024
typedef struct sysutl_fd_set {
  uint32_t fd_count;
  int32_t fd_array[SYSUTL_FD_SETSIZE];
} sysutl_fd_set_t;
/* The number of sockets in the set (its count). */
QL_API int sysutl_fd_set_popcount(const sysutl_fd_set_t *set);
/* Non-blocking mode on (non-zero) or off; 0, or 1 with errno when the switch failed. */
QL_API int sysutl_set_socket_nonblocking(int socket, int on);
/* accept(2) unchanged. */
QL_API int sysutl_accept(int socket, struct sockaddr *address, socklen_t *length);

/* RPC clients: every argument passed unchanged to ks_clnttcp_create_sockaddr or
 * ks_clntudp_create_sockaddr ("ks/nirpc.h"). */
QL_API CLIENT *sysutl_clnttcp_create(struct sockaddr *address, rpcprog_t program,
                                     rpcvers_t version, int *socket, u_int send_size,
                                     u_int receive_size);
QL_API CLIENT *sysutl_clnttcp_create_ext(struct sockaddr *address, rpcprog_t program,
                                         rpcvers_t version, int *socket, u_int send_size,
                                         u_int receive_size);
QL_API CLIENT *sysutl_clntudp_create(struct sockaddr *address, rpcprog_t program,
                                     rpcvers_t version, struct timeval retry_wait, int *socket);

/* An unsigned 64-bit value as a double. */
QL_API double uint64_to_double(uint64_t value);

QL_END_DECLS

#endif
