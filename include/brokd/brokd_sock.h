/*
 * Server start-up, sockets and port ranges of the location broker client: the first steps of
 * every server the broker starts, the take-over of the sockets the broker passes on the
 * command line, socket creation and binding (optionally inside a port range that the site
 * configures), and the broker's run-time parameter file.
 *
 * Defaults for this header: calls return a tbs status (0 or BROKD_STATUS_*); pointer arguments
 * are non-NULL unless a call says otherwise.  Messages come from the broker client's table
 * (_brokd_brokd_msg_table_adr).  Threads: the port-range cache is process-wide and filled on
 * first need without a lock.
 */
#ifndef BROKD_BROKD_SOCK_H
#define BROKD_BROKD_SOCK_H

#include <netinet/in.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The broker client's message table: "brokd_lib", "xdr/brokd", set 64. */
QL_API const imsg_msg_table_t *_brokd_brokd_msg_table_adr(void);

/* Statuses of this header beside those of brokd.h. */
#define BROKD_STATUS_NO_SWITCH 1002     /* no start-up switch on the command line */
#define BROKD_STATUS_RANGE_FULL 1035    /* no free port in the configured range */
#define BROKD_STATUS_NO_PARAM 1052      /* parameter file or key absent */

/* Socket protocols (the broker's protocol enumeration). */
#define BROKD_PROTO_UDP 1
#define BROKD_PROTO_TCP 2

/* Socket types of brokd_alloc_sockets and brokd_alloc_socket. */
#define BROKD_SOCK_STREAM 1
#define BROKD_SOCK_DGRAM 2

/* Programs that may have a port range. */
#define BROKD_PROG_TDSHP 390520
#define BROKD_PROG_QLADM 390523
#define BROKD_PROG_TDADM 390529

/* Run-time parameters by index (keys of "services/brokd_rt_params.conf"). */
enum {
  BROKD_RT_TCP_RCV_BUF_SZ = 0,
  BROKD_RT_UDP_RCV_BUF_SZ = 1,
  BROKD_RT_RGY_FLUSH_INTERVAL = 2,
  BROKD_RT_IDLE_SLOPE = 3,
  BROKD_RT_QLADM_SVR_PORT = 4,
  BROKD_RT_TDADM_SVR_PORT = 5,
  BROKD_RT_TDSHP_MIN_PORT = 6,
  BROKD_RT_TDSHP_MAX_PORT = 7,
  BROKD_RT_TDSHP_STRICT = 8,
  BROKD_RT_QUILLON_VIEW_UDP_BUFFER_SIZE = 9,
  BROKD_RT_SUPPRESS_LONG_LIVED_VOBRPC_SERVERS = 10
};

/* Sockets passed between these routines, in arrays of BROKD_MAX_SOCKETS. */
#define BROKD_MAX_SOCKETS 2

/* One socket: descriptor (-1 for none), its bound address (an IPv4 address is stored as a
 * sockaddr_in at the start of the slot) with the bound port, protocol (BROKD_PROTO_*). */
typedef struct brokd_socket_desc {
  int socket;
  struct sockaddr_in6 address;
  int protocol;
} brokd_socket_desc_t;

/* One listening port: family (AF_INET or AF_INET6) and port. */
typedef struct brokd_server_port {
  int family;
  uint32_t port;
} brokd_server_port_t;

/* Up to two listening ports. */
typedef struct brokd_server_port_list {
  uint32_t count;
  brokd_server_port_t ports[BROKD_MAX_SOCKETS];
} brokd_server_port_list_t;

/* --- Beginning a server --- */

/*
 * The first call of every server's main routine: initialises the fault manager and the system,
 * names the process "<argv[0]>(<pid>)" ("unknown name" when that is empty) for its messages,
 * copies the name to `name` when it is not NULL (at least 1024 bytes), and switches the
 * run-time library to the user's default locale.
 */
QL_API void brokd_common_server_init(int argc, char **argv, char *name);

/* Sends the process's standard output and error to the daemon log; `log_name` names the log
 * file below the product log directory.  0, or -1 when daemon mode could not be entered. */
QL_API int brokd_setup_server_log_file(const char *log_name);

/*
 * Takes over the sockets that the broker passed in the last argument ("-S<lifeline>:<fd>,<proto>
 * :..."): removes that argument (*argc drops by one), watches the lifeline descriptor on the
 * event loop (when it becomes readable the process is interrupted with status 4), and fills
 * `sockets` (room for BROKD_MAX_SOCKETS) and *count.  Returns 0; BROKD_STATUS_NO_SWITCH with
 * *count 0 when there is no switch; BROKD_STATUS_NO_SERVER after message 58 for a switch that
 * does not parse or names more sockets than the array holds, or after message 22 when a
 * socket's address cannot be read.
 */
QL_API int brokd_server_get_sockets(int *argc, char **argv, brokd_socket_desc_t *sockets,
                                    int *count);

/* --- Sockets --- */

/*
 * Makes up to two sockets of `type` (BROKD_SOCK_*), first IPv6 then IPv4, each bound to the
 * wild-card address (in the program's port range when `use_range` is set).  On success
 * `sockets` (room for 2) and *count describe them.  Returns 0, or BROKD_STATUS_NO_SERVER when
 * no socket was made.  QLASE_IP_VERSION=4 skips IPv6 with warning 122.
 */
QL_API int brokd_alloc_sockets(int type, int use_range, uint32_t program,
                               brokd_socket_desc_t *sockets, int *count);

/*
 * Makes one socket of `family` (AF_INET, AF_INET6) and `type`, bound as brokd_bindport binds,
 * into *socket_desc.  Returns 0, the status of brokd_bindport, or BROKD_STATUS_NO_SERVER
 * (the socket closed) on any other failure; QLASE_IP_VERSION "4" refuses IPv6 (warning 122)
 * and "6" IPv4 (warning 123).  Another family or type fails an assertion.
 */
QL_API int brokd_alloc_socket(int family, brokd_socket_desc_t *socket_desc, int type,
                              uint32_t program, int use_range, int messages);

/*
 * Binds `socket` to `address`: with `use_range` set and a range for the program, to the first
 * free port of the range (BROKD_STATUS_RANGE_FULL after message 76 when none is free);
 * otherwise to the address as given (BROKD_STATUS_NO_SERVER on failure, with the common
 * catalogue's "bind" failure message when `messages` is set).
 */
QL_API int brokd_bindport(int socket, struct sockaddr *address, int length, uint32_t program,
                          int use_range, int messages);

/* 1 and the range (host order) and strict flag when `program` has a port range, else 0 (the
 * strict flag is reported either way). */
QL_API int brokd_bindport_has_port_range(uint32_t program, uint16_t *lowest, uint16_t *highest,
                                         int *strict);

/* Reads run-time parameter `index` (0 to 10) into *value.  Returns 0, BROKD_STATUS_NO_SERVER
 * for an index out of range or a key without a number, BROKD_STATUS_NO_PARAM when the file or
 * the key is absent. */
QL_API int brokd_get_rt_param(int index, int *value);

/* Prints message 119 about the socket. */
QL_API void brokd_print_socket_info(const brokd_socket_desc_t *socket_desc);

/* The family and port (network order, as stored) of the socket; BROKD_STATUS_NO_SERVER for a
 * family other than IPv4 or IPv6. */
QL_API int brokd_server_port_from_desc(const brokd_socket_desc_t *socket_desc,
                                       brokd_server_port_t *port);

/* One port per socket; BROKD_STATUS_NO_SERVER when `count` exceeds 2 or a family is neither
 * IPv4 nor IPv6. */
QL_API int brokd_port_list_from_socket_vec(const brokd_socket_desc_t *sockets, int count,
                                           brokd_server_port_list_t *list);

/* The broker's own service: "brokd", "udp", ".brokd_well_known_port" and 371.  Each out
 * argument may be NULL. */
QL_API void brokdsvr_get_server_socket(const char **service, const char **protocol,
                                       const char **port_file, int *port);

/* The server type recorded by the library: always 0. */
QL_API int brokdsvr_get_server_type(void);

QL_END_DECLS

#endif
