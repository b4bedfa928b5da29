/*
 * Converter encoders: one text from a source to a target character set and into its MIME
 * transfer form, through a charset-to-charset iterator, one encoder and an output buffer; the
 * choosers that pick quoted-printable or base64 from the share of source bytes quoted-printable
 * would escape; and the holders through which the entry points of i18n/i18n_mime.h use them.
 *
 * Defaults for this header: C++ only (a C unit sees nothing of it); a converter encoder serves
 * one text and one thread; charset names given to the fixed classes are not copied and must
 * outlive the object.  Results of encode_string and the copies are new[] texts released with
 * i18n_mime_free.  A failed allocation leaves as std::bad_alloc.
 */
#ifndef I18N_I18N_MIME_CONVERTER_H
#define I18N_I18N_MIME_CONVERTER_H

#include "i18n/i18n_iter.h"
#include "i18n/i18n_mime.h"
#include "i18n/i18n_mime_alias.h"
#include "i18n/i18n_mime_encoding.h"
#include "i18n/i18n_mime_utils.h"
#include "ql/export.h"

#ifdef __cplusplus

#include <stdint.h>

#include <memory>
#include <string>

namespace i18n_mime {

/* The chunk size of every converter encoder of the entry points. */
constexpr int32_t kConverterChunk = 256;

/* An input and the buffer that processing it fills. */
class QL_API Processor : public i18n::InStrSetter<char>, public i18n::Error {
 public:
  Processor() : buffer_(kConverterChunk) {}
  virtual ~Processor() = default;

  using i18n::InStrSetter<char>::set_input;
  void set_input(const char *bytes, int32_t length) {
    set_input(std::string(bytes, size_t(length)));
  }
  void set_input(const char *text) { set_input(std::string(text)); }
  /* As set_input, taking the text over where it is kept whole. */
  virtual void take_input(std::string &&input) { set_input(input); }
  /* Encodes the input into the buffer. */
  virtual void process() = 0;

  /* Sets `text` as the input and processes it; the result, or NULL when the error flag is set.
   * The result is taken out of the buffer, which is left empty. */
  char *encode_string(const char *text);
  char *process_and_copy_out();
  /* The buffer's contents as they stand. */
  char *copy_out() const;

 protected:
  i18n::StringBuffer buffer_;
};

/* A converter encoder over the charset-to-charset iterator whose target side is `Target`
 * (FromUnicodeIter for bodies, FromUnicodeFullCharIter for headers).  With `pass_through`,
 * byte-for-byte equal names (case counts) give a pass-through iterator instead.  A NULL name or
 * an unknown charset sets the error flag. */
template <class Target>
class QL_API ConverterEncoder : public Processor {
 public:
  ConverterEncoder(const char *source, const char *target, bool pass_through, int32_t n);
  ~ConverterEncoder() override;

  using Processor::set_input;
  void set_input(const std::string &input) override;
  void take_input(std::string &&input) override;
  /* Runs the encoder over every chunk (at least one, also for an empty input) and completes
   * it; a failed chunk sets the error flag and ends the run. */
  void process() override;

  /* NULL until the encoder is set. */
  GenericEncoder *get_encoder() const { return encoder_.get(); }

 protected:
  /* Takes the encoder; one that is in error puts this object in error. */
  void set_encoder(std::unique_ptr<GenericEncoder> encoder);

  std::unique_ptr<i18n::CharsetToCharsetIterPrototype> iter_;
  std::unique_ptr<GenericEncoder> encoder_;
};

extern template class ConverterEncoder<i18n::FromUnicodeIter>;
extern template class ConverterEncoder<i18n::FromUnicodeFullCharIter>;

/* A converter encoder that makes its encoder, of class `Encoder`, for the target at
 * construction. */
template <class Target, class Encoder>
class ConcreteConverterEncoder : public ConverterEncoder<Target> {
 public:
  ConcreteConverterEncoder(const char *source, const char *target, bool pass_through, int32_t n)
      : ConverterEncoder<Target>(source, target, pass_through, n) {
    if (target != nullptr) {
      this->set_encoder(std::make_unique<Encoder>(target));
    }
  }
};

/* Headers always convert, also between equal names. */
template <class Encoder>
class HeaderConverterEncoder
    : public ConcreteConverterEncoder<i18n::FromUnicodeFullCharIter, Encoder> {
 public:
  HeaderConverterEncoder(const char *source, const char *target, int32_t n = kConverterChunk)
      : ConcreteConverterEncoder<i18n::FromUnicodeFullCharIter, Encoder>(source, target, false,
                                                                          n) {}
};

/* Bodies between byte-for-byte equal names pass through unconverted. */
template <class Encoder>
class BodyConverterEncoder : public ConcreteConverterEncoder<i18n::FromUnicodeIter, Encoder> {
 public:
  BodyConverterEncoder(const char *source, const char *target, int32_t n = kConverterChunk)
      : ConcreteConverterEncoder<i18n::FromUnicodeIter, Encoder>(source, target, true, n) {}
};

/* A converter encoder that chooses its encoder when the input is set: quoted-printable when
 * the share of input bytes that `Table` escapes is below the ratio, else base64 (also for an
 * empty input). */
template <class Target, class Table, class QP, class B64>
class ConverterEncoderChooser : public ConverterEncoder<Target>, public Table {
 public:
  ConverterEncoderChooser(const char *source, const char *target, bool pass_through,
                          double ratio, int32_t n)
      : ConverterEncoder<Target>(source, target, pass_through, n),
        ratio_(ratio),
        target_(target != nullptr ? target : "") {}

  using ConverterEncoder<Target>::set_input;
  void set_input(const std::string &input) override { take_input(std::string(input)); }
  void take_input(std::string &&input) override {
    if (this->is_error()) {
      return;
    }
    const int32_t escaped = this->get_number_qp_encoded_bytes(input);
    const size_t size = input.size();
    ConverterEncoder<Target>::take_input(std::move(input));
    if (size != 0 && double(escaped) / double(size) < ratio_) {
      this->set_encoder(std::make_unique<QP>(target_.c_str()));
    } else {
      this->set_encoder(std::make_unique<B64>(target_.c_str()));
    }
  }

 private:
  double ratio_;
  std::string target_;
};

class BodyConverterEncoderChooser
    : public ConverterEncoderChooser<i18n::FromUnicodeIter, QPBodyEncodingTable, QPBodyEncoder,
                                     B64BodyEncoder> {
 public:
  BodyConverterEncoderChooser(const char *source, const char *target, double ratio,
                              int32_t n = kConverterChunk)
      : ConverterEncoderChooser(source, target, true, ratio, n) {}
};

class HeaderConverterEncoderChooser
    : public ConverterEncoderChooser<i18n::FromUnicodeFullCharIter, QPHeaderEncodingTable,
                                     QPHeaderEncoder, B64HeaderEncoder> {
 public:
  HeaderConverterEncoderChooser(const char *source, const char *target, double ratio,
                                int32_t n = kConverterChunk)
      : ConverterEncoderChooser(source, target, false, ratio, n) {}
};

}  // namespace i18n_mime

/* --- Holders of the entry points: each owns the converter encoder it makes --- */

class QL_API Duplicator {
 public:
  virtual ~Duplicator() = default;
  /* The encoded text, or a copy of `text` when there is no converter encoder or it fails. */
  char *encode(const char *text);
  /* Whether the last encode gave the encoded text rather than the copy. */
  bool is_encoded() const { return encoded_; }

 protected:
  std::unique_ptr<i18n_mime::Processor> encoder_;
  bool encoded_ = false;
};

/* A fixed converter encoder class from the source to the target. */
template <class Converter>
class PlainConverterEncoder : public Duplicator {
 public:
  PlainConverterEncoder(const char *source, const char *target) {
    encoder_ = std::make_unique<Converter>(source, target, i18n_mime::kConverterChunk);
  }
};

/* A fixed converter encoder class from the platform's default charset to its alias in the
 * finder's table; *target_out (when given) receives the alias (the table's text) or NULL. */
template <class Converter, class Finder>
class EasyEncoder : public Duplicator, public Finder {
 public:
  explicit EasyEncoder(const char **target_out = nullptr) : Finder(nullptr) {
    if (this->get_target() != nullptr) {
      encoder_ = std::make_unique<Converter>(this->get_source(), this->get_target(),
                                             i18n_mime::kConverterChunk);
    }
    if (target_out != nullptr) {
      *target_out = this->get_target();
    }
  }
};

/* A chooser from the source (NULL: the platform's default) to the target (NULL: the finder's
 * alias of the source); *kind_out (when given) receives the kind of the chosen encoder at each
 * encode, or 0. */
template <class Chooser, class Finder>
class PlainEncoderChooser : public Duplicator, public Finder {
 public:
  PlainEncoderChooser(const char *source, const char *target, double ratio,
                      i18n_mime_encoding_t *kind_out)
      : Finder(source), kind_out_(kind_out) {
    target_ = target != nullptr ? target : this->get_target();
    if (target_ != nullptr) {
      auto chooser = std::make_unique<Chooser>(this->get_source(), target_, ratio,
                                               i18n_mime::kConverterChunk);
      chooser_ = chooser.get();
      encoder_ = std::move(chooser);
    }
  }

  /* The target used, or NULL when there is none. */
  const char *get_target_name() const { return target_; }

  char *encode(const char *text) {
    char *result = Duplicator::encode(text);
    if (kind_out_ != nullptr) {
      *kind_out_ = get_chosen_kind();
    }
    return result;
  }

  /* The kind of the chosen encoder, or 0 when none was chosen. */
  i18n_mime_encoding_t get_chosen_kind() const {
    const i18n_mime::GenericEncoder *chosen =
        chooser_ != nullptr ? chooser_->get_encoder() : nullptr;
    return chosen != nullptr ? chosen->get_encoding_type() : I18N_MIME_NONE;
  }

 private:
  i18n_mime_encoding_t *kind_out_;
  Chooser *chooser_ = nullptr;
  const char *target_ = nullptr;
};

#endif /* __cplusplus */

#endif
