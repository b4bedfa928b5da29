// Test support: a VOB storage directory under the host root, made as the server makes one, and
// its ".pid_admin" lock held by another process.
#ifndef QL_TESTS_SUPPORT_VOB_STORAGE_H
#define QL_TESTS_SUPPORT_VOB_STORAGE_H

#include <sys/types.h>

#include <string>

namespace qltest {

// Makes the storage directory `path` (a path of the host's form, its parent existing) with the
// calling process's identity (server_create_fsobj, mode 0755, or 0775 with
// SERVER_IDS_GROUP_WRITE in `flags`) and records that identity in it (server_save_ids_flag),
// with its "db" directory.  Storage descriptors name the product's group, which must be an
// account of the host root (Identities::add_group(Identities::kPrivilegedGroup, ...)).  0 or an
// errno value.
int make_vob_storage(const std::string &path, int flags = 0);

// Holds the storage lock file `path` (server_lock_set) in a child process for the life of the
// object.
class HeldLock {
 public:
  explicit HeldLock(const std::string &path);
  ~HeldLock();
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;
  // Whether the child holds it.
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace qltest

#endif
