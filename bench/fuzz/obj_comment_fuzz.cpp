// libFuzzer target of the generated comments of object writes.  Lock comments: fuzzed name
// lists (split at NUL bytes) behind the lock text's prefix must come out whole, in order, one
// blank before each name, in a text whose room follows the growth rule (1024 first, then the
// larger of twice the room and the length needed plus one).  Request comments: two fuzzed
// replica names (split at the first NUL byte) into a buffer of fuzzed size must give the
// whole text cut at 637 characters, or at the buffer's room.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obj_lock_text.h"
#include "obj_master_w_priv.h"

namespace {

using vob::objlock::GrowText;

// The room after an addition of `count` characters to a text of `length` characters in `room`.
size_t room_after(size_t room, size_t length, size_t count) {
  if (room == 0) room = 1024;
  return length + count + 1 <= room ? room : std::max(room * 2, length + count + 1);
}

void lock_comment(const uint8_t *data, size_t size) {
  std::vector<std::string> names;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  names.push_back(current);
  // Long lists of long names, so that the text grows more than once.
  const size_t repeat = names[0].empty() ? 1 : size_t(uint8_t(names[0][0])) % 9 + 1;
  std::vector<const char *> pointers;
  for (size_t r = 0; r < repeat; ++r)
    for (const std::string &n : names) pointers.push_back(n.c_str());
  const char *prefix = "Locked except for users:";
  GrowText text;
  if (!vob::objlock::excepted_comment(prefix, pointers.data(), int32_t(pointers.size()), &text))
    abort();
  std::string expected = prefix;
  size_t room = room_after(0, 0, strlen(prefix));
  for (const char *p : pointers) {
    room = room_after(room, expected.size(), 1 + strlen(p));
    expected += ' ';
    expected += p;
  }
  if (expected != text.text() || text.length() != expected.size() || text.room() != room) abort();
}

void request_comment(uint8_t room, const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
  const size_t old_length = nul != nullptr ? size_t(nul - data) : size;
  const std::string old_name(reinterpret_cast<const char *>(data), old_length);
  const std::string new_name =
      nul != nullptr ? std::string(reinterpret_cast<const char *>(nul + 1), size - old_length - 1)
                     : std::string();
  // Names end at their first NUL as C texts do.
  const std::string old_text = old_name.c_str(), new_text = new_name.c_str();
  const size_t out_size = size_t(room) * 4 + 1;
  std::vector<char> out(out_size, 'x');
  vob::masterw::request_comment(old_text.c_str(), new_text.c_str(), out.data(), out.size());
  const std::string whole =
      "Reqmaster changed master replica from \"" + old_text + "\" to \"" + new_text + "\".";
  const size_t keep = std::min({whole.size(), vob::masterw::kRequestCommentMax, out_size - 1});
  if (std::string(out.data()) != whole.substr(0, keep)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  lock_comment(data + 1, size - 1);
  request_comment(data[0], data + 1, size - 1);
  return 0;
}
