// MIME encoding entry points: one converter encoder per call, and a copy of the text whenever
// it cannot be encoded.
#include "i18n/i18n_mime.h"

#include <string.h>

#include <exception>

#include "i18n/i18n_mime_converter.h"

namespace {

using i18n_mime::B64BodyEncoder;
using i18n_mime::B64HeaderEncoder;
using i18n_mime::BodyConverterEncoder;
using i18n_mime::BodyConverterEncoderChooser;
using i18n_mime::HeaderConverterEncoder;
using i18n_mime::HeaderConverterEncoderChooser;
using i18n_mime::QPBodyEncoder;
using i18n_mime::QPHeaderEncoder;

using BodyChooser = PlainEncoderChooser<BodyConverterEncoderChooser, BodyCharsetFinder>;
using HeaderChooser = PlainEncoderChooser<HeaderConverterEncoderChooser, HeaderCharsetFinder>;

// The copy is made with new char[], terminator included, so that i18n_mime_free can release it
// with delete[]; `text` must not be null.
char *copy_of(const char *text) {
  const size_t n = strlen(text) + 1;
  char *copy = new char[n];
  memcpy(copy, text, n);
  return copy;
}

// Runs `fn`; memory that runs out gives NULL rather than an exception across the C edge.
template <class F>
char *guarded(F &&fn) {
  try {
    return fn();
  } catch (const std::exception &) {
    // bad_alloc and the length errors of std::string both derive from std::exception; a thrown
    // object of another type would still pass through.
    return nullptr;
  }
}

// The holder is built and destroyed inside the guard, so that a throw from its constructor gives
// NULL just as one from encode does.
template <class Holder, class... Args>
char *encode_with(const char *text, Args... args) {
  return guarded([&] {
    Holder holder(args...);
    return holder.encode(text);
  });
}

}  // namespace

char *i18n_mime_encode(const char *text, const char *source, const char *target, double ratio,
                       i18n_mime_encoding_t *kind, char **charset) {
  // Cleared before anything can throw, so that a caller who gets NULL back never frees an
  // uninitialised pointer.
  if (charset != nullptr) {
    *charset = nullptr;
  }
  return guarded([&] {
    BodyChooser holder(source, target, ratio, kind);
    // The caller owns the name and releases it with i18n_mime_free, so even a missing name becomes
    // an allocated "". It stays set if the encoding below throws.
    if (charset != nullptr) {
      *charset = copy_of(holder.get_target_name() != nullptr ? holder.get_target_name() : "");
    }
    char *result = holder.encode(text);
    // A copy labelled with the chosen encoding and charset would be sent as what it is not.
    if (!holder.is_encoded() && holder.get_chosen_kind() != I18N_MIME_NONE) {
      // The text returned here is the unchanged input, so the kind has to say that no encoding was
      // applied.
      if (kind != nullptr) {
        *kind = I18N_MIME_NONE;
      }
      if (charset != nullptr) {
        // The replacement is allocated before the old name is deleted: if new throws, *charset
        // still points to live memory.
        char *empty = copy_of("");
        delete[] *charset;
        *charset = empty;
      }
    }
    return result;
  });
}

// There is no way to report the kind or charset here, and none is needed: an encoded word names
// both in its opening "=?charset?B?" or "=?charset?Q?".
char *i18n_mime_encode_header(const char *text, const char *source, const char *target,
                              double ratio) {
  return encode_with<HeaderChooser>(text, source, target, ratio,
                                    static_cast<i18n_mime_encoding_t *>(nullptr));
}

char *i18n_mime_easy_encode(const char *text, double ratio, i18n_mime_encoding_t *kind,
                            char **charset) {
  return i18n_mime_encode(text, nullptr, nullptr, ratio, kind, charset);
}

char *i18n_mime_easy_encode_header(const char *text, double ratio) {
  return i18n_mime_encode_header(text, nullptr, nullptr, ratio);
}

// The encoding is fixed, so nothing is chosen by `ratio`. ConverterEncoder treats a null source or
// target as an error.
char *i18n_mime_encode_qp(const char *text, const char *source, const char *target) {
  return encode_with<PlainConverterEncoder<BodyConverterEncoder<QPBodyEncoder>>>(text, source,
                                                                                 target);
}

// Three converted bytes become four characters; four bytes become eight, the last group ending in
// "==".
char *i18n_mime_encode_b64(const char *text, const char *source, const char *target) {
  return encode_with<PlainConverterEncoder<BodyConverterEncoder<B64BodyEncoder>>>(text, source,
                                                                                  target);
}

// A character is never split between words: a three-byte UTF-8 character needs nine columns as
// "=XX=XX=XX" and moves to the next word whole.
char *i18n_mime_encode_header_qp(const char *text, const char *source, const char *target) {
  return encode_with<PlainConverterEncoder<HeaderConverterEncoder<QPHeaderEncoder>>>(
      text, source, target);
}

// Each chunk fills one word. With 50 columns available the chunk limit is 50 / 4 * 3 = 36 bytes.
char *i18n_mime_encode_header_b64(const char *text, const char *source, const char *target) {
  return encode_with<PlainConverterEncoder<HeaderConverterEncoder<B64HeaderEncoder>>>(
      text, source, target);
}

char *i18n_mime_easy_encode_header_qp(const char *text) {
  return encode_with<EasyEncoder<HeaderConverterEncoder<QPHeaderEncoder>, HeaderCharsetFinder>>(
      text, static_cast<const char **>(nullptr));
}

char *i18n_mime_easy_encode_header_b64(const char *text) {
  return encode_with<EasyEncoder<HeaderConverterEncoder<B64HeaderEncoder>, HeaderCharsetFinder>>(
      text, static_cast<const char **>(nullptr));
}

// Serves returned texts and charset names alike, since all of them come from new char[]; null is
// allowed.
void i18n_mime_free(char *text) { delete[] text; }
