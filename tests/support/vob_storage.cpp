/*
 * Makes a storage directory in fixed steps, stopping at the first error, and keeps a lock held in
 * a forked child. Two pipes join parent and child: one brings back 'y' or 'n' for whether the lock
 * was obtained. The other carries no data; when the parent closes its end, the child wakes,
 * unlocks and exits.
 */
#include "vob_storage.h"

#include <unistd.h>

#include <cerrno>

#include "child_check.h"
#include "ks/credutl.h"
#include "ks/server_id_nt.h"

namespace qltest {

int make_vob_storage(const std::string &path, int flags) {
  credutl_sid_credentials_t own{};
  if (credutl_get_sid_credentials(&own) != 0) return EPERM;
  const int mode = (flags & SERVER_IDS_GROUP_WRITE) ? 0775 : 0755;
  if (int e = server_create_fsobj(path.c_str(), &own, mode, 1)) return e;
  if (int e = server_save_ids_flag(path.c_str(), flags)) return e == 1 ? EPERM : e;
  return server_create_fsobj((path + "\\db").c_str(), &own, mode, 1);
}

HeldLock::HeldLock(const std::string &path) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork_child();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    int holder = 0;
    const int fd = server_lock_set(path.c_str(), &holder);
    const char answer = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    char byte;
    while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (fd >= 0) server_lock_clear(path.c_str(), fd);
    _exit(0);
  }
  // The parent gives up its copy of the write end, so a child that dies before answering yields
  // end of file instead of a read that blocks.
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char answer = 'n';
  held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

HeldLock::~HeldLock() {
  if (release_fd_ >= 0) close(release_fd_);
  if (pid_ > 0) wait_child(pid_, nullptr);
}

}  // namespace qltest
