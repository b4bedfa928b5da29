// Converter encoders: an iterator, an encoder and a buffer for one text; and the holders of
// the entry points.
#include "i18n/i18n_mime_converter.h"

#include <string.h>

namespace {

char *i18n_mime_converter_copy_of(const char *text) {
  const size_t n = strlen(text) + 1;
  char *copy = new char[n];
  memcpy(copy, text, n);
  return copy;
}

}  // namespace

namespace i18n_mime {

char *Processor::encode_string(const char *text) {
  std::string input(text);
  // Room for the text in one block: base64 makes four characters of three bytes and a line
  // break of 57, so that a body is handed out without being copied again; quoted-printable
  // that escapes much, or a conversion that grows the text, goes on in further blocks.
  buffer_.reserve(int64_t(input.size()) + int64_t(input.size() / 2) + 64);
  take_input(std::move(input));
  return process_and_copy_out();
}

char *Processor::process_and_copy_out() {
  process();
  if (is_error()) {
    return nullptr;
  }
  char *text = nullptr;
  int32_t length = 0;
  buffer_.take_out(&text, &length);
  return text;
}

char *Processor::copy_out() const {
  char *text = nullptr;
  int32_t length = 0;
  buffer_.copy_out(&text, &length);
  return text;
}

template <class Target>
ConverterEncoder<Target>::ConverterEncoder(const char *source, const char *target,
                                           bool pass_through, int32_t n) {
  if (source == nullptr || target == nullptr) {
    set_error();
    return;
  }
  if (pass_through && strcmp(source, target) == 0) {
    iter_ = std::make_unique<i18n::TrivialIter>(n);
    return;
  }
  auto iter = std::make_unique<i18n::CharsetToCharsetChunkIter<Target>>(source, target,
                                                                        n / 3 + 1, n);
  if (iter->is_error()) {
    set_error();
  }
  iter_ = std::move(iter);
}

template <class Target>
ConverterEncoder<Target>::~ConverterEncoder() = default;

template <class Target>
void ConverterEncoder<Target>::set_input(const std::string &input) {
  if (iter_ != nullptr) {
    iter_->set_input(input);
  }
}

template <class Target>
void ConverterEncoder<Target>::take_input(std::string &&input) {
  if (iter_ != nullptr) {
    iter_->take_input(std::move(input));
  }
}

template <class Target>
void ConverterEncoder<Target>::set_encoder(std::unique_ptr<GenericEncoder> encoder) {
  encoder_ = std::move(encoder);
  if (encoder_->is_error()) {
    set_error();
  }
}

template <class Target>
void ConverterEncoder<Target>::process() {
  if (is_error()) {
    return;
  }
  if (iter_ == nullptr || encoder_ == nullptr) {
    set_error();
    return;
  }
  const int32_t limit = encoder_->get_limit_byte_size();
  if (limit != -1) {
    iter_->set_limit(limit);
  }
  do {
    iter_->next();
    encoder_->encode(*iter_, buffer_);
    if (iter_->is_error() || encoder_->is_error()) {
      set_error();
      return;
    }
  } while (iter_->has_next());
  encoder_->complete(buffer_);
  if (encoder_->is_error()) {
    set_error();
  }
}

template class ConverterEncoder<i18n::FromUnicodeIter>;
template class ConverterEncoder<i18n::FromUnicodeFullCharIter>;

}  // namespace i18n_mime

char *Duplicator::encode(const char *text) {
  encoded_ = false;
  if (encoder_ != nullptr) {
    if (char *result = encoder_->encode_string(text)) {
      encoded_ = true;
      return result;
    }
  }
  return i18n_mime_converter_copy_of(text);
}
