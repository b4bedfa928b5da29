/*
 * The MIME encoders' output: the error flag that the library's classes share, a growable byte
 * buffer of fixed-size blocks that never move, and the line cycles that cut the encoded output
 * into lines of a limited length.
 *
 * Defaults for this header: C++ only (a C unit sees nothing of it); objects belong to one
 * thread; a broken invariant is a programming error that ends the process through
 * pfm_assert_fail; a failed allocation leaves as std::bad_alloc.
 */
#ifndef I18N_I18N_MIME_UTILS_H
#define I18N_I18N_MIME_UTILS_H

#include "i18n/i18n_mime.h"
#include "ql/export.h"

#ifdef __cplusplus

#include <stdint.h>

#include <memory>
#include <string>

namespace i18n {

/* One error flag, clear at construction; copying an object copies it. */
class QL_API Error {
 public:
  void set_error() { error_ = true; }
  bool is_error() const { return error_; }
  bool is_ok() const { return !error_; }

 private:
  bool error_ = false;
};

/* One block of a buffer; destroying a block destroys the blocks after it. */
class QL_API StrLink {
 public:
  explicit StrLink(int32_t block_size);
  StrLink(const StrLink &) = delete;
  StrLink &operator=(const StrLink &) = delete;
  virtual ~StrLink();

  std::unique_ptr<char[]> data; /* block size bytes */
  StrLink *next = nullptr;      /* owned */
  StrLink *prev = nullptr;      /* not owned */
  int32_t block_size;
};

/* The chain of blocks: construction makes the first block, and count is 1. */
class QL_API BufferImpl {
 public:
  explicit BufferImpl(int32_t block_size);
  BufferImpl(const BufferImpl &) = delete;
  BufferImpl &operator=(const BufferImpl &) = delete;
  virtual ~BufferImpl();

  /* The blocks in use, the current one included. */
  int32_t get_count() const { return count_; }
  int32_t get_block_size() const { return block_size_; }

 protected:
  /* Makes `link` the current block, its first byte the write position. */
  void enter(StrLink *link, char *write) {
    current_ = link;
    write_ = write;
    end_ = link->data.get() + block_size_;
  }

  char *write_;                  /* next free byte of the current block */
  char *end_;                    /* the end of the current block */
  std::unique_ptr<StrLink> first_;
  StrLink *current_;
  int32_t count_;
  int32_t block_size_;
  int32_t made_size_;            /* the block size given at construction */
};

/* The buffer interface over a byte string. */
class QL_API Buffer {
 public:
  virtual ~Buffer() = default;
  virtual void append(const std::string &text) = 0;
  virtual void copy_out(std::string &text) const = 0;
};

/* The buffer the encoders write to: bytes written never move; the whole text is copied once,
 * when it is copied out. */
class QL_API StringBuffer : public BufferImpl, public Buffer {
 public:
  explicit StringBuffer(int32_t block_size) : BufferImpl(block_size) {}

  /* Stores one byte; a full block moves the write position to the next block. */
  void put(char byte) {
    *write_++ = byte;
    if (write_ == end_) next_block();
  }
  /* The write position when the current block has room for more than `length` bytes, else
   * NULL: bytes written there are added with commit (which leaves the block not full). */
  char *room_for(int32_t length) { return end_ - write_ > length ? write_ : nullptr; }
  void commit(int32_t length) { write_ += length; }
  /* Appends `length` bytes (nothing when `length` is 0 or less). */
  void append(const char *bytes, int32_t length);
  /* Appends the bytes of a NUL-terminated text, without the NUL. */
  void append(const char *text);
  void append(const std::string &text) override;
  /* *text receives a new NUL-terminated copy of the contents, which the caller releases with
   * delete[] (i18n_mime_free outside the library), and *length its length. */
  void copy_out(char **text, int32_t *length) const;
  void copy_out(std::string &text) const override;
  /* Takes back the last byte written, into *byte when `byte` is not NULL; false when nothing
   * was written. */
  bool take_back(char *byte = nullptr);
  /* The number of bytes written. */
  int64_t size() const;
  /* While nothing has been written, makes the blocks `bytes` bytes long (when that is more than
   * they are), so that a text of about that size is written into one block. */
  void reserve(int64_t bytes);
  /* The contents as a new NUL-terminated text released with delete[] (i18n_mime_free), its
   * length in *length; the buffer is left empty, with blocks of the size it was made with.  A
   * text held in one block is handed over as it stands, without a copy. */
  void take_out(char **text, int32_t *length);

 private:
  /* Moves the write position to the next block, linking a new one when there is none. */
  void next_block();
};

/*
 * A line cycle: the line limit, the text that opens every line, the text that closes a full
 * line and the separator written before every line but the first.  The separator is counted
 * against the line it opens, so the first line holds more than the following ones.
 */
class QL_API LineCycle : public Error {
 public:
  /* NULL texts count as empty.  The separator, close and open texts together must be shorter
   * than the limit ("is_legal()"). */
  LineCycle(int32_t limit, const char *open_text, const char *close_text,
            const char *separator);
  virtual ~LineCycle() = default;

  bool is_legal() const;
  /* The largest unit a line can ever take. */
  int32_t get_num_bytes_avail() const;
  /* Opens a line: the separator unless it is the first line, then the open text. */
  void start_cycle(StringBuffer &buffer);
  /* Writes the close text and ends the line. */
  void close_cycle(StringBuffer &buffer);
  /* Makes room for a unit of `num_bytes` bytes that the caller writes next, closing the line
   * and opening the next one when the unit and the close text do not fit. */
  void move_line(StringBuffer &buffer, int32_t num_bytes);

  /* The bytes the open line still takes before its close text; the units that fit it may be
   * written without move_line when they are counted with add_to_line (a line is open after
   * move_line). */
  int32_t get_line_room() const { return limit_ - int32_t(close_.size()) - line_length_; }
  void add_to_line(int32_t num_bytes) { line_length_ += num_bytes; }

  int32_t get_line_length() const { return line_length_; }
  int32_t get_limit() const { return limit_; }
  bool is_first_line() const { return first_line_; }
  const std::string &get_open_text() const { return open_; }

 protected:
  void set_open_text(const std::string &text) { open_ = text; }

 private:
  int32_t line_length_ = 0;
  int32_t limit_;
  bool first_line_ = true;
  std::string open_;
  std::string close_;
  std::string separator_;
};

/* Limits and texts of the encoders' line cycles. */
constexpr int32_t kBodyLineLimit = 76;
constexpr int32_t kHeaderLineLimit = 75;
constexpr const char *kQPSoftBreak = "=";
constexpr const char *kBodySeparator = "\r\n";
constexpr const char *kWordClose = "?=";
constexpr const char *kHeaderSeparator = "\r\n\t";

}  // namespace i18n

namespace i18n_mime {

/*
 * The line cycle of RFC 2047 encoded words: limit 75, open text "=?<charset>?Q?" (or "?B?" for
 * base64), close text "?=", separator "\r\n\t".  The kind must not be I18N_MIME_NONE.  A charset
 * name so long that a word has no room for one encoded unit (an escaped byte, a base64 group)
 * sets the error flag.
 */
class QL_API HeaderLineCycle : public i18n::LineCycle {
 public:
  HeaderLineCycle(const char *charset, i18n_mime_encoding_t e_type);
};

}  // namespace i18n_mime

#endif /* __cplusplus */

#endif
