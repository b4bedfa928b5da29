/*
 * nt/host network adapters: the devices \Device\<name> of the object namespace
 * (host/host_obns.h) and the answers their drivers give to the statistics request.
 *
 * An adapter is the Linux interface of its name (/sys/class/net/<name>/address), medium 802.3;
 * host.conf's "adapter.<name> = <medium> <address>" stands for an adapter of that name instead,
 * so that tests need no real interface: <medium> a decimal number (HOST_NDIS_MEDIUM_*), <address>
 * 1 to 32 hexadecimal byte pairs separated by ":" or "-" ("02-00-4c-4f-4f-50").  A setting that
 * does not read is left out.  Names compare without regard to case.  Which adapters a machine
 * has is the registry's business (NetworkCards), not this layer's.  No call throws.
 */
#ifndef NT_HOST_HOST_NET_H
#define NT_HOST_HOST_NET_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_obns.h"

/* The driver statistics request and the objects it answers. */
enum : uint32_t {
  HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS = 0x00170002u,
  HOST_OID_GEN_MEDIA_IN_USE = 0x00010103u, /* a 32-bit HOST_NDIS_MEDIUM_* */
  HOST_OID_802_3_ADDRESS = 0x01010101u,    /* the address of an 802.3 adapter */
  HOST_OID_802_5_ADDRESS = 0x02010101u     /* the address of an 802.5 adapter */
};

/* Media. */
enum : uint32_t { HOST_NDIS_MEDIUM_802_3 = 0, HOST_NDIS_MEDIUM_802_5 = 1 };

/* What this host knows of an adapter. */
struct host_net_adapter {
  std::string name;             /* as the setting or Linux writes it */
  uint32_t medium = HOST_NDIS_MEDIUM_802_3;
  std::vector<uint8_t> address; /* empty when the interface reports none */
};

/* The adapter `name`: the setting, else the Linux interface.  False when there is neither, or
 * when memory runs out. */
HOST_API bool host_net_find_adapter(std::string_view name, host_net_adapter *out);

/*
 * NtDeviceIoControlFile on a device opened with host_nt_open_file.  An adapter answers
 * HOST_IOCTL_NDIS_QUERY_GLOBAL_STATS with the 32-bit object id in `in`: the medium, or the
 * address under the id of its own medium.  *returned (may be NULL) is the bytes written.
 * HOST_STATUS_INVALID_DEVICE_REQUEST for another code or a device that is no adapter,
 * HOST_STATUS_INVALID_PARAMETER for an input that is not 4 bytes, HOST_STATUS_NOT_SUPPORTED for
 * an object the adapter does not answer (also an address it does not have),
 * HOST_STATUS_BUFFER_TOO_SMALL when the answer does not fit, HOST_STATUS_INVALID_HANDLE.
 */
HOST_API uint32_t host_nt_device_io_control_file(host_object_t device, uint32_t code,
                                                 const void *in, uint32_t in_len, void *out,
                                                 uint32_t out_len, uint32_t *returned);

#endif
