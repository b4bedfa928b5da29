// Private to objbase: the generated comment of a lock with excepted users, built apart from the
// lock itself so that its fuzz target compiles it in.
#ifndef VOB_OBJECT_OBJ_LOCK_TEXT_H
#define VOB_OBJECT_OBJ_LOCK_TEXT_H

#include <cstddef>
#include <cstdint>

namespace vob::objlock {

// A text in one heap block: first room 1024 characters; when an addition does not fit, the
// room becomes the larger of twice the old room and the length needed plus one.
class GrowText {
 public:
  GrowText() = default;
  GrowText(const GrowText &) = delete;
  GrowText &operator=(const GrowText &) = delete;
  ~GrowText();
  // Room for `extra` more characters and the terminator; false when it cannot be had.
  bool ensure(size_t extra);
  // Appends `count` characters of `text`; false when the room cannot be had (the text is kept).
  bool add(const char *text, size_t count);
  bool add(const char *text);
  // The text so far ("" before the first addition).
  const char *text() const { return data_ != nullptr ? data_ : ""; }
  size_t length() const { return length_; }
  size_t room() const { return room_; }

 private:
  char *data_ = nullptr;
  size_t length_ = 0;
  size_t room_ = 0;
};

// `prefix` ("Locked except for users:"), then one blank and the name for each of the `count`
// names in their order; false when memory runs out.  Every name must be present.
bool excepted_comment(const char *prefix, const char *const *users, int32_t count,
                      GrowText *out);

}  // namespace vob::objlock

#endif
