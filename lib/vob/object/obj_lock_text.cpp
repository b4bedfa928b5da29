// The generated comment of a lock with excepted users.
#include "obj_lock_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vob::objlock {

namespace {
constexpr size_t kObjLockTextFirstRoom = 1024;
}

GrowText::~GrowText() { std::free(data_); }

// The first block is always 1024, so a longer first addition still goes on to the growth below.
bool GrowText::ensure(size_t extra) {
  if (data_ == nullptr) {
    data_ = static_cast<char *>(std::malloc(kObjLockTextFirstRoom));
    if (data_ == nullptr) return false;
    data_[0] = '\0';
    room_ = kObjLockTextFirstRoom;
  }
  const size_t needed = length_ + extra;
  if (needed + 1 <= room_) return true;
  // With 1000 characters held, 23 more fill the 1024 exactly with the terminator; 24 more double
  // it to 2048.
  const size_t room = std::max(room_ * 2, needed + 1);
  // Kept apart from data_ because a failed realloc leaves the old block allocated, and the
  // destructor must still free it.
  char *grown = static_cast<char *>(std::realloc(data_, room));
  if (grown == nullptr) return false;
  data_ = grown;
  room_ = room;
  return true;
}

bool GrowText::add(const char *text, size_t count) {
  if (!ensure(count)) return false;
  // `text` must not point into this block, which ensure may have moved.
  std::memcpy(data_ + length_, text, count);
  length_ += count;
  data_[length_] = '\0';
  return true;
}

bool GrowText::add(const char *text) { return add(text, std::strlen(text)); }

bool excepted_comment(const char *prefix, const char *const *users, int32_t count,
                      GrowText *out) {
  if (!out->add(prefix)) return false;
  for (int32_t i = 0; i < count; ++i) {
    // The blank and the name grow the text together.
    const size_t len = std::strlen(users[i]);
    // Once this ensure succeeds neither add can fail, so no blank is left without its name.
    if (!out->ensure(1 + len) || !out->add(" ", 1) || !out->add(users[i], len)) return false;
  }
  return true;
}

}  // namespace vob::objlock
