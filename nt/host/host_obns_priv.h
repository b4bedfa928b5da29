// The open objects of the object namespace, shared with the devices' own calls (host_net.cpp).
#ifndef NT_HOST_HOST_OBNS_PRIV_H
#define NT_HOST_HOST_OBNS_PRIV_H

#include <memory>
#include <string>

#include "host/host_net.h"
#include "host/host_obns.h"

namespace nthost {

enum class ObjectKind { directory, link, device };
enum class DeviceKind { none, volume, mup, adapter };

// What a handle holds: the object as it was when it was opened.
struct OpenObject {
  ObjectKind kind = ObjectKind::directory;
  DeviceKind device = DeviceKind::none;
  std::u16string name;      // its full name, links on the way resolved
  std::u16string target;    // a link's target
  host_net_adapter adapter; // an adapter's medium and address
};

// The object of an open handle, or NULL when the handle is not open.  Never allocates.
std::shared_ptr<const OpenObject> find_object(host_object_t handle);

// host_net_find_adapter, throwing std::bad_alloc when memory runs out, so that a lookup that
// finds no memory fails as such instead of reading as a name that does not exist.
bool find_adapter(std::string_view name, host_net_adapter *out);

}  // namespace nthost

#endif
