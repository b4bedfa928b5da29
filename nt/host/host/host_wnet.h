/*
 * nt/host network providers and connections.
 *
 * Providers: the network type that WNetGetNetworkInformation reports for a network provider,
 * from the provider table of host.conf ("netprovider.<name> = <type>", the type a 16-bit
 * number, decimal or 0x...; names compare without regard to case).  Without a line the host
 * has no such provider.
 *
 * Connections: host.conf's "netuse.<letter> = \\<host>\<share>" connects a drive letter (any
 * but Z:) to that remote name.  A connected drive is remote (GetDriveType), answers
 * WNetGetConnection with the remote name as written, and stands on the directory
 * <root>/net/<host>/<share> (both names in lower case, every byte outside [a-z0-9._-] written
 * %XX), made on first use, which holds the share's files.  A connection takes its letter from
 * the drive map; a line whose value is not a share name ("\\host\share", nothing behind) is
 * left out.
 */
#ifndef NT_HOST_HOST_WNET_H
#define NT_HOST_HOST_WNET_H

#include <stdint.h>

#include <string_view>

#include "host/host.h"

/* WNetGetNetworkInformation's answer for a provider the host does not have. */
enum : uint32_t { HOST_ERROR_BAD_PROVIDER = 1204 };

/* The network type (wNetType) of `provider` in *type.  Returns 0, HOST_ERROR_BAD_PROVIDER for
 * a provider the table does not hold (or whose type does not read), or ERROR_NOT_ENOUGH_MEMORY;
 * *type is set only on success.  Does not throw. */
HOST_API uint32_t host_wnet_get_network_type(std::string_view provider, uint32_t *type);

/* WNetGetConnection's answers for a local name that is no drive and for a drive that is not
 * connected. */
enum : uint32_t { HOST_ERROR_BAD_DEVICE = 1200, HOST_ERROR_NOT_CONNECTED = 2250 };

/*
 * WNetGetConnection: the remote name of the connected drive `local` ("X:", either case) into
 * `remote` (*size bytes).  Returns 0; ERROR_MORE_DATA with *size the bytes needed (terminator
 * included) when it does not fit, nothing written; HOST_ERROR_BAD_DEVICE for a local name that
 * is not a drive; HOST_ERROR_NOT_CONNECTED for a drive without a connection;
 * ERROR_NOT_ENOUGH_MEMORY.  Does not throw.
 */
HOST_API uint32_t host_wnet_get_connection(const char *local, char *remote, uint32_t *size);

#endif
