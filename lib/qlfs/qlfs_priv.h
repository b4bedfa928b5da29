// Private to lib/qlfs: socket helpers shared by the data channel, the socket layer and the
// transfer driver.
#ifndef QLFS_QLFS_PRIV_H
#define QLFS_QLFS_PRIV_H

namespace qlfs {

// Linger on with a time of 0, so that closing the socket resets the connection; a failure is
// printed as a warning.
void hard_close(int socket);

// The text of a socket error for the messages.
const char *sock_error_text(int error);

}  // namespace qlfs

#endif
