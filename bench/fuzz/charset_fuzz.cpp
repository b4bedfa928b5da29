// libFuzzer target of the character-set conversions: arbitrary bytes as the text of one of four
// character sets, converted to another of them by the whole-text conversions and by both kinds
// of charset-to-charset iterator, with chunk limits taken from the input.  Every conversion
// must end, stay inside its buffers, and deliver chunks within the limits it was given.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "i18n/i18n.h"
#include "i18n/i18n_iter.h"
#include "ks/imsg.h"

namespace {

const char *const kCharsets[] = {"UTF-8", "shift_jis", "ISO-2022-JP", "ISO-8859-1"};

int quiet(void *, const char *) { return 0; }

template <class Iter>
void walk(Iter &it, int32_t limit, size_t input_size) {
  // Conversions through UTF-16 grow a text by a bounded factor; a run past it is a loop.
  const size_t max_steps = 16 * (input_size + 16);
  size_t steps = 0;
  do {
    it.next();
    if (limit > 0 && limit < 256 && it.get_chunk().size() > size_t(limit)) abort();
    i18n::CharIter chars;
    it.get_char_iter(chars);
    while (chars.has_next()) chars.next();
    if (++steps > max_steps) abort();
  } while (it.has_next());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool silenced = [] {
    // Every failed conversion prints its message.
    imsg_redirect_output(quiet, nullptr, quiet, nullptr);
    return true;
  }();
  (void)silenced;
  if (size < 2) return 0;
  const char *from_name = kCharsets[data[0] & 3];
  const char *to_name = kCharsets[(data[0] >> 2) & 3];
  const int32_t limit = int32_t(data[1]) - 8;  // -8 to 247: negative, zero and small limits
  const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

  i18n_charset_t *from = i18n_charset_open(from_name);
  i18n_charset_t *to = i18n_charset_open(to_name);
  if (from == nullptr || to == nullptr) abort();

  int32_t length = 0;
  char *out = i18n_iconv_easy(from, text.data(), int32_t(text.size()), to, nullptr, &length);
  i18n_iconv_free(out);

  char small[64];
  char *into = small;
  length = data[1] & 63;
  int32_t error_offset = 0;
  i18n_iconv_easy_ex(from, text.data(), int32_t(text.size()), &error_offset, to, &into, &length);
  if (length < 0 || length > 64) abort();
  char *grown = nullptr;
  i18n_iconv_easy_ex(from, text.data(), int32_t(text.size()), &error_offset, to, &grown,
                     &length);
  i18n_iconv_free(grown);

  i18n::BodyCharsetIter body(from_name, to_name, 86, 256);
  body.set_limit(limit);
  body.set_input(text);
  walk(body, limit, text.size());

  i18n::HeaderCharsetIter header(from_name, to_name, 86, 256);
  header.set_limit(limit);
  header.set_input(text);
  walk(header, limit, text.size());

  i18n::TrivialIter trivial(256);
  trivial.set_input(text);
  trivial.set_limit(limit);
  walk(trivial, limit, text.size());
  return 0;
}
