// libFuzzer target of the lock message's excepted-user text: lock records with fuzzed names
// (split at NUL bytes, absent entries among them) into texts of fuzzed sizes.  The text must
// end inside its buffer, hold whole names in order behind one blank each, and stop only where
// the next name does not fit.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t text_size = (size_t(data[0]) << 8 | data[1]) % 1100;
  std::vector<std::string> names;
  std::string current;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  names.push_back(current);
  std::vector<char *> pointers;
  for (std::string &n : names) pointers.push_back(n == "\x01" ? nullptr : &n[0]);
  vob_lock_info_t lock{};
  lock.excepted_count = int32_t(pointers.size());
  lock.excepted_users = pointers.data();
  std::vector<char> text(text_size + 1, '\x7f');
  const size_t used = acc_lock_excepted_text(&lock, text_size, text.data());
  if (text_size == 0) {
    if (used != 0 || text[0] != '\x7f') abort();
    return 0;
  }
  if (used >= text_size || text[used] != '\0' || strlen(text.data()) != used) abort();
  std::string expected;
  for (char *name : pointers) {
    if (name == nullptr) continue;
    if (expected.size() + 1 + strlen(name) >= text_size) break;
    expected += ' ';
    expected += name;
  }
  if (expected != std::string(text.data(), used)) abort();
  return 0;
}
