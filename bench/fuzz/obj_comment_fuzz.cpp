// libFuzzer target of the generated comments of object writes.  Lock comments: fuzzed name
// lists (split at NUL bytes) behind the lock text's prefix must come out whole, in order, one
// blank before each name, in a text whose room follows the growth rule (1024 first, then the
// larger of twice the room and the length needed plus one).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obj_lock_text.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  lock_comment(data + 1, size - 1);
  return 0;
}
