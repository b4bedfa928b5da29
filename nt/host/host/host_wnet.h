/*
 * nt/host network providers: the network type that WNetGetNetworkInformation reports for a
 * network provider, from the provider table of host.conf ("netprovider.<name> = <type>", the
 * type a 16-bit number, decimal or 0x...; names compare without regard to case).  Without a line
 * the host has no such provider.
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

#endif
