// The network-connection table of host.conf, shared by the drive map and the volume calls.
#ifndef NT_HOST_HOST_WNET_PRIV_H
#define NT_HOST_HOST_WNET_PRIV_H

#include <string>
#include <vector>

namespace nthost {

// One connected drive.
struct NetConnection {
  int drive = -1;         // 0 for A: ... 24 for Y:
  std::string remote;     // "\\host\share" as written
  std::string host_path;  // the directory that stands for the share
};

// The connections of host.conf, the last line naming a letter winning.  Throws std::bad_alloc
// when memory runs out.
std::vector<NetConnection> net_connections();
// The connection of drive `drive` into *out (may be NULL); false when it has none.  Throws
// std::bad_alloc when memory runs out.
bool net_connection(int drive, NetConnection *out);
// Appends `line` to host.conf on a line of its own and reloads the settings: 0 or the Win32
// code of the failed write.
uint32_t append_setting(const std::string &line);

}  // namespace nthost

#endif
