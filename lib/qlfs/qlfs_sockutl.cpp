// The file copy service's TCP sockets: explicit local ports, buffer sizes, keep-alive, the
// blocking connect, listen and accept, and the non-blocking connect and accept machines.
#include "qlfs/qlfs_sockutl.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "qlfs_msgs.h"
#include "qlfs_priv.h"

void qlfs::hard_close(int socket) {
  if (socket < 0) return;
  struct linger l {};
  l.l_onoff = 1;
  l.l_linger = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
    imsg_print(IMSG_KIND_WARNING, qlfs::table(), qlfs::MSG_CANT_HARD_CLOSE,
               qlfs::sock_error_text(errno));
}

const char *qlfs::sock_error_text(int error) { return imsg_strerror(error); }
