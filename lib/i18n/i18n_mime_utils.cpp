// The MIME encoders' output buffer and line cycles.
#include "i18n/i18n_mime_utils.h"

#include <string.h>

#include "ks/pfm.h"

namespace {

// The source name and lines that the assertion texts of the line cycle carry.
constexpr const char *kI18nMimeUtilsSource = "i18n_mime_utils";
constexpr int kLegalLine = 99;
constexpr int kUnitLine = 148;

// Building a std::string from a null pointer is undefined, so an absent text becomes an empty one.
std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

namespace i18n {

StrLink::StrLink(int32_t size) : data(new char[size_t(size)]), block_size(size) {}

StrLink::~StrLink() {
  // The chain is released from here on iteratively, so that a long text cannot exhaust the
  // stack through one destructor call per block.
  StrLink *link = next;
  next = nullptr;
  while (link != nullptr) {
    StrLink *following = link->next;
    // Detached first, so that the destructor run by this delete finds no successor and does not
    // recurse.
    link->next = nullptr;
    delete link;
    link = following;
  }
}

// A block holds at least one byte. The made size is remembered because reserve may enlarge
// block_size_ and take_out has to return to it.
BufferImpl::BufferImpl(int32_t block_size)
    : first_(new StrLink(block_size > 0 ? block_size : 1)),
      current_(first_.get()),
      count_(1),
      block_size_(first_->block_size),
      made_size_(first_->block_size) {
  enter(current_, current_->data.get());
}

BufferImpl::~BufferImpl() = default;

// Called once the current block is full: every block before the current one is full and all have
// the same size, which size() and both copy_out forms rely on. A block left linked by take_back is
// used again.
void StringBuffer::next_block() {
  if (current_->next == nullptr) {
    auto *link = new StrLink(block_size_);
    link->prev = current_;
    current_->next = link;
  }
  ++count_;
  enter(current_->next, current_->next->data.get());
}

// Needs a free byte in the current block at each turn, as n would otherwise be 0. Five bytes into
// an empty block of four go as a run of four (three copied, one put) and a run of one.
void StringBuffer::append(const char *bytes, int32_t length) {
  while (length > 0) {
    const int32_t room = int32_t(end_ - write_);
    const int32_t n = length < room ? length : room;
    if (n > 1) {
      memcpy(write_, bytes, size_t(n - 1));
      write_ += n - 1;
    }
    // The last byte of each run goes through put, which moves on when the block is full.
    put(bytes[n - 1]);
    bytes += n;
    length -= n;
  }
}

void StringBuffer::append(const char *text) { append(text, int32_t(strlen(text))); }

void StringBuffer::append(const std::string &text) {
  append(text.data(), int32_t(text.size()));
}

// With blocks of four bytes, three in use and two bytes in the last, this is 2 * 4 + 2 = 10.
int64_t StringBuffer::size() const {
  return int64_t(count_ - 1) * block_size_ + (write_ - current_->data.get());
}

// Leaves the buffer as it is and gives the caller an array to release with delete[]; the length
// excludes the terminator.
void StringBuffer::copy_out(char **text, int32_t *length) const {
  const size_t used = size_t(write_ - current_->data.get());
  char *copy = new char[size_t(count_) * size_t(block_size_) + 1];
  char *to = copy;
  // The walk stops at current_ and not at the end of the chain, since take_back can leave an
  // unused block linked behind it.
  for (const StrLink *link = first_.get(); link != current_; link = link->next) {
    memcpy(to, link->data.get(), size_t(block_size_));
    to += block_size_;
  }
  memcpy(to, current_->data.get(), used);
  to[used] = '\0';
  *text = copy;
  *length = int32_t(size());
}

void StringBuffer::copy_out(std::string &text) const {
  text.clear();
  text.reserve(size_t(size()));
  for (const StrLink *link = first_.get(); link != current_; link = link->next) {
    text.append(link->data.get(), size_t(block_size_));
  }
  text.append(current_->data.get(), size_t(write_ - current_->data.get()));
}

void StringBuffer::reserve(int64_t bytes) {
  constexpr int64_t kLargestBlock = INT32_MAX / 2;
  // Only an empty buffer can change its block size: replacing the first block would lose text, and
  // mixed sizes would break size().
  if (size() != 0 || bytes <= block_size_) {
    return;
  }
  const int32_t n = int32_t(bytes < kLargestBlock ? bytes : kLargestBlock);
  // The blocks linked behind the first one are of the old size: they go with it.
  first_ = std::make_unique<StrLink>(n);
  block_size_ = n;
  count_ = 1;
  enter(first_.get(), first_->data.get());
}

void StringBuffer::take_out(char **text, int32_t *length) {
  *length = int32_t(size());
  // A single block is handed over without copying, provided a byte is left for the terminator.
  if (count_ == 1 && write_ < end_) {
    *write_ = '\0';
    *text = first_->data.release();
  } else {
    copy_out(text, length);
  }
  // The old first block may have lost its array, so the buffer starts again, empty and with its
  // original block size.
  first_ = std::make_unique<StrLink>(made_size_);
  block_size_ = made_size_;
  count_ = 1;
  enter(first_.get(), first_->data.get());
}

// Removes the last byte and stores it if `byte` is not null; false means that the buffer was
// empty.
bool StringBuffer::take_back(char *byte) {
  if (write_ == current_->data.get()) {
    if (current_->prev == nullptr) {
      return false;
    }
    --count_;
    // The previous block is full, so its write position is its very end.
    enter(current_->prev, current_->prev->data.get() + block_size_);
  }
  --write_;
  if (byte != nullptr) {
    *byte = *write_;
  }
  return true;
}

LineCycle::LineCycle(int32_t limit, const char *open_text, const char *close_text,
                     const char *separator)
    : limit_(limit),
      open_(text_or_empty(open_text)),
      close_(text_or_empty(close_text)),
      separator_(text_or_empty(separator)) {
  if (!is_legal()) {
    pfm_assert_fail("is_legal()", kI18nMimeUtilsSource, kLegalLine);
  }
}

// The comparison is strict so that at least one column is left for content.
bool LineCycle::is_legal() const {
  return int64_t(separator_.size()) + int64_t(close_.size()) + int64_t(open_.size()) < limit_;
}

// The separator is counted even for the first line, which has none, so that the answer holds for
// any line. With a limit of 10, a separator of 2, an opening of 3 and a closing of 2, this is 3,
// though the first line can take 5.
int32_t LineCycle::get_num_bytes_avail() const {
  return limit_ - int32_t(close_.size()) - int32_t(open_.size()) - int32_t(separator_.size());
}

// The separator is written when a further line opens, not when one closes, so the output never
// ends in a separator.
void LineCycle::start_cycle(StringBuffer &buffer) {
  if (first_line_) {
    first_line_ = false;
  } else {
    buffer.append(separator_);
    line_length_ += int32_t(separator_.size());
  }
  if (!open_.empty()) {
    buffer.append(open_);
    line_length_ += int32_t(open_.size());
  }
}

// A length of zero is what tells move_line to open a new line.
void LineCycle::close_cycle(StringBuffer &buffer) {
  buffer.append(close_);
  line_length_ = 0;
}

// Makes room for a unit and counts it before it is written, so the caller must then write exactly
// num_bytes. A unit is never split across lines.
void LineCycle::move_line(StringBuffer &buffer, int32_t num_bytes) {
  if (num_bytes > get_num_bytes_avail()) {
    pfm_assert_fail("num_bytes <= get_num_bytes_avail()", kI18nMimeUtilsSource, kUnitLine);
  }
  // Room for the closing text is held back here. An empty line never gets closed, because a unit
  // that passed the check above fits it.
  if (line_length_ > limit_ - int32_t(close_.size()) - num_bytes) {
    close_cycle(buffer);
  }
  if (line_length_ == 0) {
    start_cycle(buffer);
  }
  line_length_ += num_bytes;
}

}  // namespace i18n
