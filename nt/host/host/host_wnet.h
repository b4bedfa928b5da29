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
 * %XX), made on first use, which holds the share's files.  A remote name may go below the
 * share ("\\<host>\<export>\<dir>", as exports of NFS-style providers are named): each further
 * component is one more directory below <root>/net/<host>; "<host>:/<export>/<dir>" is the
 * same name in the form of NFS-style providers.  A connection takes its letter from
 * the drive map; a line whose value names no host and share is left out; an empty value
 * disconnects the letter.
 *
 * Resources: "nethost.<provider>/<host> = <remote>;<remote>..." lists the disk resources that
 * the provider shows for the host, each remote name written in full ("\\far\pub",
 * "\\far\export\home").  A value "!<code>" makes opening the host's enumeration fail with that
 * Win32 code; "!1208 <code> <text>" fails with ERROR_EXTENDED_ERROR and leaves the provider's
 * own code and text for WNetGetLastError.  "netfail.<letter> = <code>" makes connecting that
 * letter fail with the code.  "netunavail.<letter> = 1" makes a connected letter unavailable:
 * WNetGetConnection answers HOST_ERROR_CONNECTION_UNAVAIL with its remote name.
 *
 * Every connection made and cancelled appends a line to <root>/net/wnet.log, fields separated
 * by tabs: "add", local name, remote name, provider, flags; or "cancel", name, flags, force.
 */
#ifndef NT_HOST_HOST_WNET_H
#define NT_HOST_HOST_WNET_H

#include <stdint.h>

#include <string_view>
#include <vector>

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
/* A connected drive whose connection is not available now (its remote name is still read). */
enum : uint32_t { HOST_ERROR_CONNECTION_UNAVAIL = 1201 };
/* WNetAddConnection2's and WNetCancelConnection2's flag: remember in the user's profile. */
enum : uint32_t { HOST_CONNECT_UPDATE_PROFILE = 0x1 };

/*
 * WNetGetConnection: the remote name of the connected drive `local` ("X:", either case) into
 * `remote` (*size bytes).  Returns 0 (HOST_ERROR_CONNECTION_UNAVAIL, name written, for an
 * unavailable letter); ERROR_MORE_DATA with *size the bytes needed (terminator
 * included) when it does not fit, nothing written; HOST_ERROR_BAD_DEVICE for a local name that
 * is not a drive; HOST_ERROR_NOT_CONNECTED for a drive without a connection;
 * ERROR_NOT_ENOUGH_MEMORY.  Does not throw.
 */
HOST_API uint32_t host_wnet_get_connection(const char *local, char *remote, uint32_t *size);

/* --- Resource enumeration and connections --- */

enum : uint32_t {
  HOST_ERROR_ALREADY_ASSIGNED = 85,  /* the local device name is already in use */
  HOST_ERROR_EXTENDED_ERROR = 1208,  /* the provider's own error: WNetGetLastError */
};

/* NETRESOURCE's scope, type, usage and display type values. */
enum : uint32_t {
  HOST_RESOURCE_GLOBALNET = 2,
  HOST_RESOURCETYPE_DISK = 1,
  HOST_RESOURCEUSAGE_CONNECTABLE = 1,
  HOST_RESOURCEUSAGE_CONTAINER = 2,
  HOST_RESOURCEDISPLAYTYPE_SHARE = 3,
  HOST_RESOURCEDISPLAYTYPE_NETWORK = 6,
};

/* NETRESOURCEA.  The texts of records that host_wnet_enum_resource fills lie in the same
 * buffer, after the records. */
typedef struct host_netresource {
  uint32_t scope;
  uint32_t type;
  uint32_t display_type;
  uint32_t usage;
  char *local_name;
  char *remote_name;
  char *comment;
  char *provider;
} host_netresource_t;

typedef struct host_wnet_enum_s *host_wnet_enum_t;

/*
 * WNetOpenEnum.  Without a container: the providers of the provider table, in the order of
 * their first lines, as containers (remote name and provider both the provider's name).  With a
 * container naming a provider and a host ("\\host" or "host"): the host's resources of that
 * provider.  Returns 0 with *out to be closed with host_wnet_close_enum, HOST_ERROR_BAD_PROVIDER
 * for a provider the table does not hold, ERROR_BAD_NETPATH for a host the provider does not
 * know, the code injected for the host, or ERROR_NOT_ENOUGH_MEMORY.  scope, type and usage are
 * not looked at: every resource is a global disk resource.  Does not throw.
 */
HOST_API uint32_t host_wnet_open_enum(uint32_t scope, uint32_t type, uint32_t usage,
                                      const host_netresource_t *container, host_wnet_enum_t *out);
/*
 * WNetEnumResource: the next resources, at most *count of them (0xFFFFFFFF: as many as fit),
 * into buffer (*size bytes); *count becomes the number given.  Returns 0; ERROR_NO_MORE_ITEMS at
 * the end; ERROR_MORE_DATA with *size the bytes needed when not even the next one fits;
 * ERROR_INVALID_HANDLE.  Does not throw.
 */
HOST_API uint32_t host_wnet_enum_resource(host_wnet_enum_t handle, uint32_t *count, void *buffer,
                                          uint32_t *size);
/* WNetCloseEnum: 0, or ERROR_INVALID_HANDLE for NULL. */
HOST_API uint32_t host_wnet_close_enum(host_wnet_enum_t handle);
/* WNetGetLastError: the provider's code and text of this thread's last ERROR_EXTENDED_ERROR,
 * and the provider's name (texts cut to their buffers); 0 and empty texts when there was none. */
HOST_API uint32_t host_wnet_get_last_error(uint32_t *error, char *text, uint32_t text_size,
                                           char *provider, uint32_t provider_size);

/*
 * WNetAddConnection2 of a drive: connects res->local_name ("X:") to res->remote_name by a line
 * of the connection table.  User and password are not looked at; the flags and the provider
 * are logged.  Returns 0;
 * HOST_ERROR_BAD_DEVICE for a local name that is no drive letter; HOST_ERROR_ALREADY_ASSIGNED
 * for a letter in use (GetLogicalDrives); the code injected for the letter; ERROR_BAD_NET_NAME
 * for a remote name without host and share; the Win32 code of a failed write.  Does not throw.
 */
HOST_API uint32_t host_wnet_add_connection2(const host_netresource_t *res, const char *password,
                                            const char *user, uint32_t flags);
/* WNetCancelConnection2 of a drive ("X:"): 0, HOST_ERROR_BAD_DEVICE, HOST_ERROR_NOT_CONNECTED,
 * or the Win32 code of a failed write.  flags and force are logged.  Does not throw. */
HOST_API uint32_t host_wnet_cancel_connection2(const char *name, uint32_t flags, int force);

#endif
