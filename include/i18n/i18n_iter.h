/*
 * Chunk iterators of the character-set library: ICU converters run over an input in chunks of
 * a fixed size, each chunk with offsets that tie every output unit to the input unit that
 * produced it; the charset-to-charset iterators that chain a conversion to UTF-16 and one from
 * it; the pass-through iterator; and the walk through a chunk one source character at a time.
 *
 * Defaults for this header: C++ only (a C unit sees nothing of it); an iterator serves one
 * input and one thread; byte strings are std::string, UTF-16 strings std::u16string.  A failed
 * conversion sets the object's error flag and, while the report flag is on, prints the
 * library's message as an error; no character is ever substituted.  A failed allocation leaves
 * as std::bad_alloc.
 */
#ifndef I18N_I18N_ITER_H
#define I18N_I18N_ITER_H

#include "i18n/i18n_mime_utils.h"
#include "ql/export.h"

#ifdef __cplusplus

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct UConverter;

namespace i18n {

/* A string of units and one offset per unit plus a final entry: entry i is the position, in the
 * input of the step that made the chunk, of the input unit that produced unit i (-1: a unit
 * carried over from an earlier step); the final entry is the input units that step consumed. */
template <class Unit>
struct StrWithOffsets {
  std::basic_string<Unit> str;
  std::vector<int32_t> offsets{0};
};

/* An iterator that holds its current chunk. */
template <class Chunk>
class ChunkIter {
 public:
  virtual ~ChunkIter() = default;
  /* Computes the next chunk. */
  virtual void next() = 0;
  /* Whether more chunks follow. */
  virtual bool has_next() const = 0;
  const Chunk &get_chunk() const { return chunk_; }

 protected:
  Chunk chunk_{};
};

template <class Unit>
class InStrSetter {
 public:
  virtual ~InStrSetter() = default;
  virtual void set_input(const std::basic_string<Unit> &input) = 0;
};

template <class Unit>
class InputMBCharTracer {
 public:
  virtual ~InputMBCharTracer() = default;
  /* The input units of the source character that produced unit `index` of the current chunk,
   * and that character's position from the beginning of the whole input.  An index outside the
   * chunk gives no units and position -1. */
  virtual void get_mb_char(int32_t index, std::basic_string<Unit> &units,
                           int32_t &position) const = 0;
};

/* The ICU error code of a conversion step. */
class QL_API UcnvErrorHandler {
 public:
  static constexpr int32_t kBufferOverflow = 15; /* U_BUFFER_OVERFLOW_ERROR */

  void ucnv_set_ok() { code_ = 0; }
  /* The converter stopped because its output was full. */
  bool has_next() const { return code_ == kBufferOverflow; }
  bool ucnv_is_ok() const { return code_ <= 0 || code_ == kBufferOverflow; }
  bool ucnv_is_total_ok() const { return code_ <= 0; }
  int32_t get_ucnv_code() const { return code_; }

 protected:
  int32_t code_ = 0;
};

/* A range of two positions; an end of -1 is open. */
class QL_API BegEnd {
 public:
  BegEnd() = default;
  BegEnd(int32_t begin, int32_t end) : begin_(begin), end_(end) {}
  void add(int32_t n) {
    begin_ += n;
    if (end_ != -1) {
      end_ += n;
    }
  }
  int32_t size() const { return end_ - begin_; }
  int32_t begin() const { return begin_; }
  int32_t end() const { return end_; }

 private:
  int32_t begin_ = 0;
  int32_t end_ = 0;
};

/*
 * A converter run over an input of `In` units into chunks of at most chunk size `Out` units.
 * Without a converter (an unknown charset: message 0 has been printed) the error flag is set at
 * construction and every step delivers an empty chunk.
 */
template <class In, class Out>
class QL_API UcnvChunkIter : public UcnvErrorHandler,
                             public Error,
                             public ChunkIter<StrWithOffsets<Out>>,
                             public InStrSetter<In>,
                             public InputMBCharTracer<In> {
 public:
  UcnvChunkIter(const char *charset, int32_t chunk_size);
  UcnvChunkIter(const UcnvChunkIter &) = delete;
  UcnvChunkIter &operator=(const UcnvChunkIter &) = delete;
  ~UcnvChunkIter() override;

  void next() override;
  /* The output was full, or more input will follow (flush flag false). */
  bool has_next() const override;
  virtual bool has_input() const { return has_input_; }

  void set_input(const std::basic_string<In> &input) override;
  void get_mb_char(int32_t index, std::basic_string<In> &units,
                   int32_t &position) const override;

  int32_t get_chunk_size() const { return chunk_size_; }
  const std::string &get_charset() const { return charset_; }
  /* Caps the output of later steps at n units (0 <= n <= chunk size). */
  void set_write_limit(int32_t n);
  /* False: more input will follow, so the converter keeps its closing sequence back. */
  void set_flush(bool flush) { flush_ = flush; }
  bool get_flush() const { return flush_; }
  void set_report(bool report) { report_ = report; }
  /* The input units consumed before the current read position. */
  int32_t get_read_index() const { return int32_t(read_ - in_start_); }
  const std::basic_string<In> &get_input() const { return input_; }

 protected:
  /* One conversion step from the read position into the write position. */
  virtual void convert() = 0;
  void finish_step(int32_t cut);

  int32_t chunk_size_;
  std::string charset_;
  UConverter *converter_ = nullptr;
  const In *read_;
  std::basic_string<In> input_;
  const In *in_start_;
  const In *in_end_;
  const In *chunk_start_;
  const In *read_limit_;
  Out *write_limit_ = nullptr;
  int32_t *offsets_write_ = nullptr;
  bool flush_ = true;
  std::unique_ptr<Out[]> buffer_;
  Out *write_ = nullptr;
  std::unique_ptr<int32_t[]> offsets_;
  int32_t *offsets_end_ = nullptr;
  bool report_ = true;
  bool has_input_ = false;
};

extern template class UcnvChunkIter<char, char16_t>;
extern template class UcnvChunkIter<char16_t, char>;

/* Bytes of a charset to UTF-16; message 1 reports bytes that do not convert. */
class QL_API ToUnicodeIter : public UcnvChunkIter<char, char16_t> {
 public:
  using UcnvChunkIter::UcnvChunkIter;

 protected:
  void convert() override;
};

/* UTF-16 to bytes of a charset; message 2 reports a unit that does not convert. */
class QL_API FromUnicodeIter : public UcnvChunkIter<char16_t, char> {
 public:
  using UcnvChunkIter::UcnvChunkIter;

 protected:
  void convert() override;
};

/* As FromUnicodeIter, but a chunk that more output follows never ends inside a character: the
 * bytes of its last character are carried to the start of the next chunk (offset -1).  The
 * first byte of a chunk is never carried. */
class QL_API FromUnicodeFullCharIter : public FromUnicodeIter {
 public:
  using FromUnicodeIter::FromUnicodeIter;
  void next() override;

 private:
  std::string carry_;
};

/* A walk through a chunk one source character at a time: bytes of equal offsets form one
 * character. */
class QL_API CharIter : public ChunkIter<std::string> {
 public:
  CharIter() = default;
  explicit CharIter(const StrWithOffsets<char> &chunk) : walked_(chunk) {}
  void next() override;
  bool has_next() const override;

 private:
  StrWithOffsets<char> walked_;
  size_t index_ = 0;
};

/* What every encoder receives: the input in the target charset, chunk by chunk. */
class QL_API CharsetToCharsetIterPrototype : public ChunkIter<std::string>,
                                             public InStrSetter<char>,
                                             public Error {
 public:
  /* Caps the size of later chunks; values out of the iterator's range are ignored. */
  virtual void set_limit(int32_t n) = 0;
  /* Fills `walk` with a walk over the current chunk. */
  virtual void get_char_iter(CharIter &walk) const = 0;
  /* As set_input, taking the text over where the iterator keeps the input whole. */
  virtual void take_input(std::string &&input) { set_input(input); }
};

/*
 * Converts from the source charset to UTF-16 (chunks of the source chunk size, in UTF-16
 * units) and from there to the target charset (chunks of the target chunk size, in bytes), and
 * reports failures itself: message 1 for source bytes, message 3 for a character the target
 * lacks.  Target is FromUnicodeIter (mail bodies) or FromUnicodeFullCharIter (headers).
 */
template <class Target>
class QL_API CharsetToCharsetChunkIter : public CharsetToCharsetIterPrototype,
                                         public InputMBCharTracer<char> {
 public:
  /* The chunk sizes of the converter encoders. */
  static constexpr int32_t kTargetChunk = 256;
  static constexpr int32_t kSourceChunk = kTargetChunk / 3 + 1;

  CharsetToCharsetChunkIter(const char *source_charset, const char *target_charset,
                            int32_t source_chunk_size, int32_t target_chunk_size);

  void set_input(const std::string &input) override;
  void next() override;
  bool has_next() const override;
  /* 0 <= n < the target chunk size. */
  void set_limit(int32_t n) override;
  void get_char_iter(CharIter &walk) const override;
  void get_mb_char(int32_t index, std::string &units, int32_t &position) const override;

 private:
  std::unique_ptr<ToUnicodeIter> source_;
  std::unique_ptr<Target> target_;
  /* A step that could convert nothing into the room the limit left: no further chunk. */
  bool stalled_ = false;
};

/* Cuts the input into chunks without converting it (source and target are one charset). */
class QL_API TrivialIter : public CharsetToCharsetIterPrototype {
 public:
  explicit TrivialIter(int32_t chunk_size) : chunk_size_(chunk_size) {}

  void set_input(const std::string &input) override;
  void take_input(std::string &&input) override;
  void next() override;
  bool has_next() const override;
  /* 0 < n < the largest limit. */
  void set_limit(int32_t n) override;
  /* An empty walk: no offsets are kept. */
  void get_char_iter(CharIter &walk) const override;

 private:
  std::string input_;
  int32_t chunk_size_;
  int32_t largest_limit_ = 0;
  int32_t limit_ = 0;
  size_t chunk_start_ = 0;
  size_t read_ = 0;
};

extern template class CharsetToCharsetChunkIter<FromUnicodeIter>;
extern template class CharsetToCharsetChunkIter<FromUnicodeFullCharIter>;

using BodyCharsetIter = CharsetToCharsetChunkIter<FromUnicodeIter>;
using HeaderCharsetIter = CharsetToCharsetChunkIter<FromUnicodeFullCharIter>;

}  // namespace i18n

#endif /* __cplusplus */

#endif
