// Charset-to-charset iterators: the input through UTF-16 into the target charset chunk by
// chunk, the pass-through iterator for one charset on both sides, and their character walks.
#include <stdio.h>

#include "i18n/i18n_iter.h"
#include "i18n_iter_priv.h"
#include "i18n_msgs.h"

namespace i18n {

template <class Target>
CharsetToCharsetChunkIter<Target>::CharsetToCharsetChunkIter(const char *source_charset,
                                                             const char *target_charset,
                                                             int32_t source_chunk_size,
                                                             int32_t target_chunk_size) {
  // A failed source leaves target_ null, which is why the other methods test it before use.
  source_ = std::make_unique<ToUnicodeIter>(source_charset, source_chunk_size);
  if (source_->is_error()) {
    set_error();
    return;
  }
  target_ = std::make_unique<Target>(target_charset, target_chunk_size);
  if (target_->is_error()) {
    set_error();
    return;
  }
  // next() prints failures itself, with positions in the original bytes, so both steps stay
  // silent.
  source_->set_report(false);
  target_->set_report(false);
}

template <class Target>
void CharsetToCharsetChunkIter<Target>::set_input(const std::string &input) {
  if (source_ != nullptr) {
    source_->set_input(input);
  }
}

// One source chunk may take several calls. If 10 units become 10 bytes and FromUnicodeIter has
// room for 4, the calls give 4, 4 and 2 bytes, and the fourth reads the source again.
template <class Target>
void CharsetToCharsetChunkIter<Target>::next() {
  if (source_ == nullptr || target_ == nullptr || stalled_) {
    chunk_.clear();
    return;
  }
  int32_t consumed_before = 0;
  if (target_->get_ucnv_code() == UcnvErrorHandler::kBufferOverflow && target_->has_input()) {
    // The same UTF-16 chunk goes on.
    consumed_before = target_->get_read_index();
    target_->next();
  } else {
    source_->next();
    // Whatever was converted before the bad input still goes on to the target below.
    if (!source_->ucnv_is_ok()) {
      const std::string &input = source_->get_input();
      const char *start = input.data();
      print_to_unicode_failure(start, start + source_->get_read_index(), start + input.size());
      set_error();
    }
    // Must follow source_->next() and precede target_->next(): only the last chunk may flush, so a
    // surrogate pair split between chunks is not taken as truncated.
    target_->set_flush(!source_->has_next());
    target_->set_input(source_->get_chunk().str);
    target_->next();
  }
  const auto &out = target_->get_chunk();
  if (out.str.empty() && target_->get_read_index() == consumed_before &&
      target_->get_ucnv_code() == UcnvErrorHandler::kBufferOverflow) {
    // A limit that leaves no room for one character: no step would ever progress.
    stalled_ = true;
    set_error();
  }
  if (!target_->ucnv_is_ok()) {
    // The last unit read is taken as the failing one, and the source's offsets lead from it back
    // to the original bytes. With nothing read it is -1, which gives empty forms and position -1.
    const int32_t unit = target_->get_read_index() - 1;
    const std::u16string &wide = target_->get_input();
    std::string bytes;
    int32_t position = -1;
    source_->get_mb_char(unit, bytes, position);
    const std::string shown = hex_form(bytes.data(), bytes.size());
    const std::string shown_unit =
        unit >= 0 && size_t(unit) < wide.size() ? hex_form(&wide[size_t(unit)], 1) : "";
    imsg_print(IMSG_KIND_ERROR, msg_table(), I18N_MSG_MB_CHAR, shown.c_str(), int(position),
               shown_unit.c_str());
    fflush(stderr);
    set_error();
  }
  chunk_ = out.str;
}

template <class Target>
bool CharsetToCharsetChunkIter<Target>::has_next() const {
  if (source_ == nullptr || target_ == nullptr || stalled_) {
    return false;
  }
  return source_->has_next() || target_->has_next();
}

// Values outside 0 to one below the chunk size are ignored.
template <class Target>
void CharsetToCharsetChunkIter<Target>::set_limit(int32_t n) {
  if (target_ != nullptr && n >= 0 && n < target_->get_chunk_size()) {
    target_->set_write_limit(n);
  }
}

template <class Target>
void CharsetToCharsetChunkIter<Target>::get_char_iter(CharIter &walk) const {
  walk = target_ != nullptr ? CharIter(target_->get_chunk()) : CharIter();
}

// The target's input is the source's current chunk, so the UTF-16 position from the first lookup
// is an index for the second. For UTF-8 "aé" into ISO-8859-1, output byte 1 gives unit 1, then two
// source bytes at position 1. A failed first lookup passes -1 on, and the second rejects it.
template <class Target>
void CharsetToCharsetChunkIter<Target>::get_mb_char(int32_t index, std::string &units,
                                                    int32_t &position) const {
  units.clear();
  position = -1;
  if (target_ == nullptr) {
    return;
  }
  std::u16string wide;
  int32_t wide_position = -1;
  target_->get_mb_char(index, wide, wide_position);
  source_->get_mb_char(wide_position, units, position);
}

// The member templates are defined in this source file, so another Target type needs its own
// instantiation here.
template class CharsetToCharsetChunkIter<FromUnicodeIter>;
template class CharsetToCharsetChunkIter<FromUnicodeFullCharIter>;

void TrivialIter::set_input(const std::string &input) { take_input(std::string(input)); }

void TrivialIter::take_input(std::string &&input) {
  input_ = std::move(input);
  chunk_start_ = read_ = 0;
  const int64_t size = int64_t(input_.size());
  // The limit never exceeds the input: chunk size 4 gives 4 for 10 bytes and 3 for 3 bytes. New
  // input also drops an earlier set_limit.
  largest_limit_ = int32_t(chunk_size_ < size ? chunk_size_ : size);
  // A chunk size without room would never reach the end of a non-empty input.
  if (largest_limit_ < 1 && size > 0) {
    largest_limit_ = 1;
  }
  limit_ = largest_limit_;
}

// Chunks are cut by bytes alone, so a character may be split between two of them. Past the end the
// chunk is empty.
void TrivialIter::next() {
  chunk_start_ = read_;
  const size_t left = input_.size() - read_;
  const size_t take = size_t(limit_) < left ? size_t(limit_) : left;
  chunk_.assign(input_, read_, take);
  read_ += take;
}

bool TrivialIter::has_next() const { return read_ < input_.size(); }

void TrivialIter::set_limit(int32_t n) {
  // Zero is refused because next() would then never advance.
  if (n > 0 && n < largest_limit_) {
    limit_ = n;
  }
}

// No offsets are kept here, so the walk handed back is empty.
void TrivialIter::get_char_iter(CharIter &walk) const { walk = CharIter(); }

}  // namespace i18n
