// Private to lib/ks: host names as lists of addresses.
#ifndef KS_SYSUTL_PRIV_H
#define KS_SYSUTL_PRIV_H

#include <sys/socket.h>

#include <vector>

namespace ks {

// The addresses `host` resolves to, as sysutl_host_addr finds them; false when it does not
// resolve.  This host's own name (sysutl_myhostname) is asked about on every question whether a
// name is this host, so its answer is kept: it is resolved again when the lookup family or the
// host root's hosts table changed, and otherwise at most once a second.  Throws std::bad_alloc.
bool host_addresses(const char *host, std::vector<sockaddr_storage> *out);

}  // namespace ks

#endif
