/*
 * The MIME encoders: text already in its target character set, chunk by chunk from a
 * charset-to-charset iterator, into the quoted-printable or base64 form of a mail body (lines
 * of at most 76 characters) or of a mail header (RFC 2047 encoded words of at most 75).
 *
 * Defaults for this header: C++ only (a C unit sees nothing of it); an encoder encodes one text
 * into one buffer and belongs to one thread; the charset name given at construction is not
 * copied and must outlive the encoder.  An encoder that cannot keep its lines within the limit
 * (a charset name or a character too long for one encoded word, a header chunk larger than its
 * limit) sets its error flag and writes nothing for that unit: its output is then abandoned.
 */
#ifndef I18N_I18N_MIME_ENCODING_H
#define I18N_I18N_MIME_ENCODING_H

#include "i18n/i18n_iter.h"
#include "i18n/i18n_mime.h"
#include "i18n/i18n_mime_utils.h"
#include "ql/export.h"

#ifdef __cplusplus

#include <stdint.h>

#include <string>

namespace i18n_mime {

/* The interface of every encoder. */
class QL_API GenericEncoder : public i18n::Error {
 public:
  explicit GenericEncoder(const char *charset) : charset_(charset) {}
  virtual ~GenericEncoder() = default;

  /* Encodes the iterator's current chunk into `out`. */
  virtual void encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) = 0;
  /* The largest chunk, in bytes, the encoder takes as one unit; -1: no limit. */
  virtual int32_t get_limit_byte_size() const { return -1; }
  /* Writes what follows the last chunk. */
  virtual void complete(i18n::StringBuffer &) {}
  virtual i18n_mime_encoding_t get_encoding_type() const = 0;

  const char *get_charset() const { return charset_; }

 protected:
  /* The byte range of the chunk being encoded: `chunk` must outlive its use. */
  void set_ptrs(const std::string &chunk) {
    cur_ = chunk.data();
    end_ = cur_ + chunk.size();
  }

  const char *charset_;
  const char *cur_ = nullptr;
  const char *end_ = nullptr;
};

/* A view of a 256-entry table of escape flags, indexed by the byte's unsigned value. */
class QL_API QPEncodingTable {
 public:
  /* Fills the table unless `filled`: control bytes, DEL and bytes above it, and
   * "=\r\n#$@[\\]^`{|}~" are escaped. */
  QPEncodingTable(unsigned char *table, bool filled);

  /* These change the escape set of every encoder that shares the table. */
  void set_encode_char(unsigned char byte) { table_[byte] = 1; }
  void set_encode_chars(const char *text);
  bool should_encode(unsigned char byte) const { return table_[byte] == 1; }
  int32_t get_number_qp_encoded_bytes(const std::string &text) const;
  /* The length of the text's escaped form. */
  int32_t get_byte_size_qp_encoded_str(const std::string &text) const;

 private:
  unsigned char *table_;
};

/* The library's one table of quoted-printable bodies. */
class QL_API QPBodyEncodingTable : public QPEncodingTable {
 public:
  QPBodyEncodingTable();
};

/* The library's one table of encoded words: the body set and space, tab, "_" and "?". */
class QL_API QPHeaderEncodingTable : public QPEncodingTable {
 public:
  QPHeaderEncodingTable();
};

/* Quoted-printable bodies: every byte to escape as "=XX", soft breaks "=" and "\r\n" between
 * lines, a final blank escaped by complete. */
class QL_API QPBodyEncoder : public GenericEncoder, public QPBodyEncodingTable {
 public:
  explicit QPBodyEncoder(const char *charset = nullptr);
  void encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) override;
  void complete(i18n::StringBuffer &out) override;
  i18n_mime_encoding_t get_encoding_type() const override { return I18N_MIME_QUOTED_PRINTABLE; }

 private:
  i18n::LineCycle cycle_;
};

/* Quoted-printable encoded words ("=?<charset>?Q?...?="); a character is never split between
 * two words. */
class QL_API QPHeaderEncoder : public GenericEncoder, public QPHeaderEncodingTable {
 public:
  explicit QPHeaderEncoder(const char *charset);
  void encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) override;
  /* Writes the last word's "?=". */
  void complete(i18n::StringBuffer &out) override;
  i18n_mime_encoding_t get_encoding_type() const override { return I18N_MIME_QUOTED_PRINTABLE; }

 private:
  HeaderLineCycle cycle_;
};

/* Base64 bodies in lines; one or two bytes that do not fill a group wait for the next chunk, so
 * padding stands only at the end. */
class QL_API B64BodyEncoder : public GenericEncoder {
 public:
  explicit B64BodyEncoder(const char *charset = nullptr);
  void encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) override;
  /* Writes the padded last group. */
  void complete(i18n::StringBuffer &out) override;
  i18n_mime_encoding_t get_encoding_type() const override { return I18N_MIME_BASE64; }

 private:
  i18n::LineCycle cycle_;
  unsigned char left_[2] = {0, 0};
  int32_t left_count_ = 0;
};

/* Base64 encoded words ("=?<charset>?B?...?="): each chunk, of at most get_limit_byte_size()
 * bytes, becomes one word padded on its own. */
class QL_API B64HeaderEncoder : public GenericEncoder {
 public:
  explicit B64HeaderEncoder(const char *charset);
  void encode(i18n::CharsetToCharsetIterPrototype &iter, i18n::StringBuffer &out) override;
  /* The bytes whose base64 form fills one word: 45 for "UTF-8". */
  int32_t get_limit_byte_size() const override;
  i18n_mime_encoding_t get_encoding_type() const override { return I18N_MIME_BASE64; }

 private:
  HeaderLineCycle cycle_;
};

}  // namespace i18n_mime

#endif /* __cplusplus */

#endif
