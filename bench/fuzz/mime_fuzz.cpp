// libFuzzer target of the MIME entry points: arbitrary text, charset names and ratios taken from
// the input.  Every entry point must end and give a text (the encoded form or a copy); encoded
// lines must stay within their limits.  The same input also feeds the mail client's SMTP reply
// reader (mime_fuzz_smtp.cpp).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "i18n/i18n_mime.h"
#include "ks/imsg.h"

namespace fuzz {
void smtp_replies(const uint8_t *data, size_t size);
}

namespace {

// Known names, spellings of them, and names no converter has.
const char *const kNames[] = {"UTF-8",     "utf-8",       "shift_jis", "Shift_JIS", "sjis",
                              "ISO-2022-JP", "ISO-8859-1", "nosuch",    "",
                              "ibm-943_P15A-2003",         nullptr};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

int quiet(void *, const char *) { return 0; }

// Lines of an encoded body or header, separators included, are at most `limit` bytes.
void check_lines(const char *out, const char *separator, size_t limit) {
  if (out == nullptr) abort();
  const size_t sep = strlen(separator);
  const char *line = out;
  for (;;) {
    const char *next = strstr(line + (line == out ? 0 : sep), separator);
    const size_t length = next != nullptr ? size_t(next - line) : strlen(line);
    if (length > limit) abort();
    if (next == nullptr) return;
    line = next;
  }
}

bool is_encoded_header(const char *out, const std::string &text) {
  return strncmp(out, "=?", 2) == 0 && text != out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool silenced = [] {
    imsg_redirect_output(quiet, nullptr, quiet, nullptr);
    return true;
  }();
  (void)silenced;
  fuzz::smtp_replies(data, size);
  if (size < 3) return 0;
  const char *source = kNames[data[0] % kNameCount];
  const char *target = kNames[data[1] % kNameCount];
  const double ratio = data[2] / 255.0;
  // The entry points take NUL-terminated texts: the input up to its first NUL.
  const std::string text(reinterpret_cast<const char *>(data + 3),
                         strnlen(reinterpret_cast<const char *>(data + 3), size - 3));
  const char *t = text.c_str();

  i18n_mime_encoding_t kind = I18N_MIME_NONE;
  char *charset = nullptr;
  char *body = i18n_mime_encode(t, source, target, ratio, &kind, &charset);
  if (body == nullptr || charset == nullptr) abort();
  if (kind != I18N_MIME_NONE) check_lines(body, "\r\n", 76);
  i18n_mime_free(charset);
  i18n_mime_free(body);

  char *header = i18n_mime_encode_header(t, source, target, ratio);
  if (header == nullptr) abort();
  if (is_encoded_header(header, text)) check_lines(header, "\r\n\t", 75);
  i18n_mime_free(header);

  char *(*const fixed[])(const char *, const char *, const char *) = {
      i18n_mime_encode_qp, i18n_mime_encode_b64, i18n_mime_encode_header_qp,
      i18n_mime_encode_header_b64};
  for (auto *fn : fixed) {
    char *out = fn(t, source, target);
    if (out == nullptr) abort();
    i18n_mime_free(out);
  }
  char *easy = i18n_mime_easy_encode(t, ratio, &kind, &charset);
  i18n_mime_free(charset);
  i18n_mime_free(easy);
  i18n_mime_free(i18n_mime_easy_encode_header_qp(t));
  i18n_mime_free(i18n_mime_easy_encode_header_b64(t));
  if (source != nullptr) {
    i18n_mime_free(i18n_mime_transform_charset_name(source));
  }
  return 0;
}
