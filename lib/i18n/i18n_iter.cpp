// Converter chunk iterators: an ICU converter run over an input in chunks of a fixed size, with
// the offsets that tie every output unit to the input unit that produced it.
#include "i18n/i18n_iter.h"

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include <unicode/ucnv.h>

#include "i18n/i18n.h"
#include "i18n_iter_priv.h"
#include "i18n_msgs.h"

namespace {

// The bytes shown of an input that does not convert.
constexpr size_t kShownBytes = 5;

template <class Unit>
std::string hex_of(const Unit *units, size_t count) {
  std::string text;
  char one[16];
  for (size_t i = 0; i < count; ++i) {
    using U = std::make_unsigned_t<Unit>;
    snprintf(one, sizeof one, "\\x%x", unsigned(U(units[i])));
    text += one;
  }
  return text;
}

}  // namespace

namespace i18n {

std::string hex_form(const char *units, size_t count) { return hex_of(units, count); }
std::string hex_form(const char16_t *units, size_t count) { return hex_of(units, count); }

void print_to_unicode_failure(const char *start, const char *read, const char *end) {
  const char *from = read > start ? read - 1 : start;
  const size_t left = size_t(end - from);
  const std::string shown = hex_form(from, left < kShownBytes ? left : kShownBytes);
  imsg_print(IMSG_KIND_ERROR, msg_table(), I18N_MSG_TO_UNICODE, shown.c_str(),
             int(from - start));
  fflush(stderr);
}

template <class In, class Out>
UcnvChunkIter<In, Out>::UcnvChunkIter(const char *charset, int32_t chunk_size)
    // A buffer without room could never make progress: one unit is the least.
    : chunk_size_(chunk_size > 0 ? chunk_size : 1) {
  in_start_ = in_end_ = read_ = chunk_start_ = read_limit_ = input_.data();
  converter_ = open_ucnv_converter(charset);
  if (converter_ == nullptr) {
    set_error();
    return;
  }
  buffer_.reset(new Out[size_t(chunk_size_)]);
  offsets_.reset(new int32_t[size_t(chunk_size_) + 1]);
  write_ = buffer_.get();
  write_limit_ = buffer_.get() + chunk_size_;
  offsets_write_ = offsets_end_ = offsets_.get();
  charset_ = charset;
}

template <class In, class Out>
UcnvChunkIter<In, Out>::~UcnvChunkIter() {
  if (converter_ != nullptr) {
    ucnv_close(converter_);
  }
}

template <class In, class Out>
void UcnvChunkIter<In, Out>::set_input(const std::basic_string<In> &input) {
  input_ = input;
  in_start_ = read_ = chunk_start_ = input_.data();
  in_end_ = read_limit_ = in_start_ + input_.size();
  has_input_ = true;
}

template <class In, class Out>
void UcnvChunkIter<In, Out>::set_write_limit(int32_t n) {
  if (buffer_ != nullptr && n >= 0 && n <= chunk_size_) {
    write_limit_ = buffer_.get() + n;
  }
}

template <class In, class Out>
void UcnvChunkIter<In, Out>::next() {
  if (converter_ == nullptr) {
    this->chunk_ = StrWithOffsets<Out>{};
    return;
  }
  write_ = buffer_.get();
  ucnv_set_ok();
  offsets_write_ = offsets_.get();
  chunk_start_ = read_;
  convert();
  finish_step(int32_t(write_ - buffer_.get()));
}

// The chunk becomes the first `cut` output units, and the offsets entry at the cut the input
// units this step consumed.
template <class In, class Out>
void UcnvChunkIter<In, Out>::finish_step(int32_t cut) {
  offsets_end_ = offsets_.get() + cut;
  *offsets_end_ = int32_t(read_ - chunk_start_);
  this->chunk_.str.assign(buffer_.get(), size_t(cut));
  this->chunk_.offsets.assign(offsets_.get(), offsets_end_ + 1);
  if (!ucnv_is_ok()) {
    set_error();
  }
}

template <class In, class Out>
bool UcnvChunkIter<In, Out>::has_next() const {
  return UcnvErrorHandler::has_next() || !flush_;
}

template <class In, class Out>
void UcnvChunkIter<In, Out>::get_mb_char(int32_t index, std::basic_string<In> &units,
                                         int32_t &position) const {
  units.clear();
  position = -1;
  const auto &chunk = this->chunk_;
  const int32_t n = int32_t(chunk.str.size());
  if (index < 0 || index >= n || chunk.offsets.size() < size_t(n) + 1) {
    return;
  }
  const int32_t first = chunk.offsets[size_t(index)];
  if (first < 0) {
    // Carried from an earlier step, whose input positions are gone.
    return;
  }
  int32_t end = index + 1;
  while (end < n && chunk.offsets[size_t(end)] == first) {
    ++end;
  }
  const In *from = chunk_start_ + first;
  const In *to = chunk_start_ + chunk.offsets[size_t(end)];
  if (from > in_end_) {
    from = in_end_;
  }
  if (to > in_end_) {
    to = in_end_;
  }
  if (to < from) {
    to = from;
  }
  units.assign(from, to);
  position = int32_t(from - in_start_);
}

template class UcnvChunkIter<char, char16_t>;
template class UcnvChunkIter<char16_t, char>;

void ToUnicodeIter::convert() {
  UErrorCode err = U_ZERO_ERROR;
  // A limit set below what a step has already written leaves no room rather than a bad range.
  char16_t *limit = write_limit_ < write_ ? write_ : write_limit_;
  ucnv_toUnicode(converter_, &write_, limit, &read_, read_limit_, offsets_write_, flush_, &err);
  code_ = err;
  if (!ucnv_is_ok() && report_) {
    print_to_unicode_failure(in_start_, read_, in_end_);
  }
}

void FromUnicodeIter::convert() {
  UErrorCode err = U_ZERO_ERROR;
  char *limit = write_limit_ < write_ ? write_ : write_limit_;
  ucnv_fromUnicode(converter_, &write_, limit, &read_, read_limit_, offsets_write_, flush_,
                   &err);
  code_ = err;
  if (!ucnv_is_ok() && report_) {
    const char16_t *unit = read_ > in_start_ ? read_ - 1 : read_;
    const std::string shown = unit < in_end_ ? hex_form(unit, 1) : std::string();
    imsg_print(IMSG_KIND_ERROR, msg_table(), I18N_MSG_FROM_UNICODE, shown.c_str(),
               int(unit - in_start_));
    fflush(stderr);
  }
}

void FromUnicodeFullCharIter::next() {
  if (converter_ == nullptr) {
    chunk_ = StrWithOffsets<char>{};
    return;
  }
  write_ = buffer_.get();
  offsets_write_ = offsets_.get();
  // The carry is shorter than the buffer: the first byte of a chunk is never carried.
  for (char byte : carry_) {
    *write_++ = byte;
    *offsets_write_++ = -1;
  }
  ucnv_set_ok();
  chunk_start_ = read_;
  convert();
  const int32_t n = int32_t(write_ - buffer_.get());
  int32_t cut = n;
  if (UcnvChunkIter::has_next()) {
    if (n > 1) {
      const int32_t last = offsets_[n - 1];
      cut = n - 1;
      while (cut > 1 && offsets_[cut - 1] == last) {
        --cut;
      }
    }
    carry_.assign(buffer_.get() + cut, size_t(n - cut));
  } else {
    carry_.clear();
  }
  finish_step(cut);
}

void CharIter::next() {
  const size_t n = walked_.str.size();
  if (index_ >= n) {
    chunk_.clear();
    return;
  }
  size_t count = 1;
  if (walked_.offsets.size() >= n) {
    const int32_t offset = walked_.offsets[index_];
    while (index_ + count < n && walked_.offsets[index_ + count] == offset) {
      ++count;
    }
  }
  chunk_.assign(walked_.str, index_, count);
  index_ += count;
}

bool CharIter::has_next() const { return index_ < walked_.str.size(); }

}  // namespace i18n
