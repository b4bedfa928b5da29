// The text of a lock's excepted users in its message: names from the database, appended while
// they fit the text whole.
#include <cstring>

#include "acc_frame.h"

extern "C" {

size_t acc_lock_excepted_text(const vob_lock_info_t *lock, size_t size, char *text) {
  if (size == 0) return 0;
  text[0] = '\0';
  size_t used = 0;
  if (lock == nullptr || lock->excepted_users == nullptr) return 0;
  for (int32_t i = 0; i < lock->excepted_count; ++i) {
    const char *user = lock->excepted_users[i];
    if (user == nullptr) continue;
    const size_t len = std::strlen(user);
    // One blank and the name, with room left for the terminator.
    if (used + 1 + len >= size) break;
    text[used++] = ' ';
    std::memcpy(text + used, user, len);
    used += len;
    text[used] = '\0';
  }
  return used;
}

}  // extern "C"
