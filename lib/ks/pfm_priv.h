// Private to lib/ks: the fault manager's poll-based wait, for the event loop, whose sockets may
// lie beyond what an fd_set can hold.
#ifndef KS_PFM_PRIV_H
#define KS_PFM_PRIV_H

#include <poll.h>
#include <stddef.h>

namespace ks {

// poll() that a signal can break, with the rules of pfm_select_inhibited: the caller holds
// exactly one inhibit level; fds holds `count` entries and one more slot, which receives the
// raise socket; the result counts it too.  -1 with EINTR when a signal is pending or arrives.
int pfm_poll_inhibited(struct pollfd *fds, size_t count, int timeout_ms);

}  // namespace ks

#endif
