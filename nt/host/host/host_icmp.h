/*
 * nt/host echo requests: the ICMP and ICMPv6 echo services (IcmpSendEcho, Icmp6SendEcho2) over
 * Linux ping sockets, or raw sockets where ping sockets are not allowed to this process.
 *
 * Host names resolve through <root>/etc/hosts first (lines "<address> <name> <alias>...",
 * "#" comments, names without regard to case), then the system's resolver.
 */
#ifndef NT_HOST_HOST_ICMP_H
#define NT_HOST_HOST_ICMP_H

#include <sys/socket.h>

#include "host/host.h"

/* The first address of `name` (any family: IPv4 or IPv6), as getaddrinfo gives it; false with
 * WSAHOST_NOT_FOUND (11001) as the last error when the name has none. */
HOST_API bool host_resolve_first(const char *name, struct sockaddr_storage *out);

/* Sends one echo request with `data_size` bytes of data to `addr` (AF_INET or AF_INET6) and
 * waits at most `timeout_ms` for its reply.  True when the reply came; false with
 * IP_REQ_TIMED_OUT (11010) after the time-out, or the socket's error as a Win32 code
 * (ERROR_ACCESS_DENIED when this process may open neither kind of socket). */
HOST_API bool host_icmp_echo(const struct sockaddr_storage *addr, uint32_t data_size,
                             uint32_t timeout_ms);

#endif
