// Code-page converters: character sets by name through one cache, the special character sets,
// whole-text conversions through UTF-16, the iconv-like handle, and the strict converters of
// the chunk iterators.
#include "i18n/i18n.h"

#include <string.h>

#include <memory>
#include <new>

#include <unicode/ucnv.h>

#include "i18n_msgs.h"
#include "ks/hash.h"

namespace {

// clang-format off
const char *const kTexts[i18n::I18N_MSG_COUNT] = {
  "Unable to open a UConverter for charset %s",
  "Error converting input to Unicode\nThe first several bytes starting at the beginning of "
  "the problematic MB character have the following hexadecimal representation: %s.\nThe "
  "beginning of the problematic MB character is %d bytes away from the beginning of the input "
  "string.\n",
  "Error converting unicode to output.\nThe problematic wide character has the following "
  "hexadecimal representation: %s.\nIt is %d wide characters away from the beginning of the "
  "Unicode sequence.\n",
  "Error converting unicode to output.\nThe hexadecimal representation of the problematic MB "
  "character is: %s.\nIt is %d bytes away from the beginning of the input string\nIts unicode "
  "hexadecimal representation is %s.\n",
  "Character set alias %s is invalid",
};
// clang-format on
const uint16_t kIds[i18n::I18N_MSG_COUNT] = {1, 2, 3, 4, 5};
// kTexts and kIds are parallel arrays indexed by the message number. A message added to the enum
// needs an entry at its position in both, or the slot is silently null or 0. The %s and %d of each
// text must match the arguments its imsg_print calls pass.
const imsg_msg_table_t kTable = {"i18n_lib", "i18n", 9, i18n::I18N_MSG_COUNT, kTexts, kIds};

constexpr uint32_t kCacheBuckets = 200;

// Process-wide state, created at first use and kept until the process ends (callers use the
// library from one thread at a time).
hash_ht_t cache;
i18n_charset_t **all_charsets;
// Filled on demand by i18n_charset_open_special; null means not opened yet or failed, and a failed
// open is tried again at the next request.
i18n_charset_t *specials[4];

const char *const kSpecialNames[4] = {nullptr, "UTF-8", "UTF16_PlatformEndian",
                                      "UTF32_PlatformEndian"};

// No fallback mappings and a stop at the first illegal, truncated or unmappable character, in
// both directions.
void make_strict(UConverter *cnv) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFallback(cnv, false);
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // ICU calls return at once when err already holds a failure, so it is cleared for the second
  // callback to be installed whatever the first call did.
  err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
}

struct ConverterClose {
  void operator()(UConverter *cnv) const { ucnv_close(cnv); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// Enters `charset` under `name`; the stored key is returned (the table copies its keys).
const char *enter(const char *name, i18n_charset_t *charset) {
  // data receives the address of the entry's value slot, so the charset pointer is stored through
  // it rather than passed in.
  const char *key = nullptr;
  void *data = nullptr;
  hash_str_enter(cache, name, &key, &data);
  if (data != nullptr) {
    *static_cast<i18n_charset_t **>(data) = charset;
  }
  return key;
}

i18n_charset_t *lookup(const char *name) {
  const char *key = nullptr;
  void *data = nullptr;
  if (hash_str_lookup(cache, name, &key, &data) && data != nullptr) {
    return *static_cast<i18n_charset_t **>(data);
  }
  return nullptr;
}

// Names that ICU resolves to one converter share one charset object. With "UTF-8" already cached,
// a first request for "utf8" misses, opens a converter, finds the canonical "UTF-8", enters "utf8"
// for the same object and lets ConverterPtr close the extra converter. Later requests for "utf8"
// end at the first lookup. Charsets are never freed here, so callers can keep the pointers.
i18n_charset_t *open_charset(const char *name) {
  if (cache == nullptr) {
    cache = hash_str_create(kCacheBuckets, sizeof(i18n_charset_t *), 1);
    if (cache == nullptr) {
      return nullptr;
    }
  }
  if (i18n_charset_t *found = lookup(name)) {
    return found;
  }
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr cnv(ucnv_open(name, &err));
  if (cnv == nullptr || U_FAILURE(err)) {
    return nullptr;
  }
  err = U_ZERO_ERROR;
  const char *canonical = ucnv_getName(cnv.get(), &err);
  if (U_FAILURE(err)) {
    canonical = nullptr;
  }
  const bool other_canonical = canonical != nullptr && strcmp(canonical, name) != 0;
  if (other_canonical) {
    if (i18n_charset_t *found = lookup(canonical)) {
      enter(name, found);
      return found;
    }
  }
  make_strict(cnv.get());
  auto *charset = new (std::nothrow) i18n_charset_t{};
  if (charset == nullptr) {
    return nullptr;
  }
  charset->converter = cnv.release();
  err = U_ZERO_ERROR;
  // A null result without an error means that the standard has no name for this converter, so both
  // the pointer and err are tested before IANA is tried.
  const char *display = ucnv_getStandardName(name, "MIME", &err);
  if (display == nullptr || U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    display = ucnv_getStandardName(name, "IANA", &err);
    if (U_FAILURE(err)) {
      display = nullptr;
    }
  }
  // The canonical name belongs to the converter's data, which stays valid because the charset now
  // holds that converter open.
  if (display == nullptr) {
    display = canonical;
  }
  if (other_canonical) {
    enter(canonical, charset);
  }
  // The given name may be the caller's temporary text: the cache's copy of it outlives it.
  const char *key = enter(name, charset);
  charset->name = display != nullptr ? display : key != nullptr ? key : "";
  return charset;
}

// The smallest buffer of `per_unit` bytes per UTF-16 unit and one more, or -1 when that does
// not fit a 32-bit length.
int32_t output_size(int32_t units, int32_t per_unit) {
  // The product is formed in 64 bits so that it cannot wrap. At 4 bytes per unit, 3 units give 13,
  // while 536870912 units give 2147483649 and so -1.
  const int64_t size = int64_t(units) * per_unit + 1;
  return size > INT32_MAX ? -1 : int32_t(size);
}

// The source-byte offset of the character that produced the last byte written.
int32_t last_source_offset(const int32_t *out_offsets, int32_t written, const int32_t *u_offsets,
                           int32_t units) {
  if (written <= 0) {
    return 0;
  }
  // Two maps are chained: output byte to UTF-16 unit, then unit to source byte. With out_offsets
  // {0, 1, 1} and u_offsets {0, 2}, three written bytes lead to unit 1 and source offset 2. An
  // offset outside the units, or a negative one, gives 0.
  const int32_t unit = out_offsets[written - 1];
  if (unit < 0 || unit >= units) {
    return 0;
  }
  return u_offsets[unit] < 0 ? 0 : u_offsets[unit];
}

int easy_ex_code_from_unicode(UErrorCode err) {
  if (err == U_INVALID_CHAR_FOUND) {
    return I18N_ICONV_UNMAPPABLE;
  }
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    return I18N_ICONV_NO_ROOM;
  }
  // An illegal or truncated UTF-16 sequence: the first step never produces one.
  return I18N_ICONV_ILLEGAL;
}

}  // namespace

namespace i18n {

const imsg_msg_table_t *msg_table() { return &kTable; }

// Each call opens a separate converter outside the cache, so a chunk iterator can keep its state
// between chunks without disturbing others. The caller owns the result and must close it.
UConverter *open_ucnv_converter(const char *name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter *cnv = ucnv_open(name, &err);
  if (cnv == nullptr || U_FAILURE(err)) {
    if (cnv != nullptr) {
      ucnv_close(cnv);
    }
    imsg_print(IMSG_KIND_ERROR, &kTable, I18N_MSG_NO_CONVERTER, name);
    return nullptr;
  }
  make_strict(cnv);
  return cnv;
}

}  // namespace i18n

const imsg_msg_table_t *_i18n_i18n_msg_table_adr(void) { return &kTable; }

i18n_charset_t *i18n_charset_open(const char *name) {
  // ucnv_open would take null as a request for the default converter, and the cache needs a real
  // name as its key.
  if (name == nullptr) {
    return nullptr;
  }
  return open_charset(name);
}

i18n_charset_t **i18n_charset_open_all(void) {
  if (all_charsets != nullptr) {
    return all_charsets;
  }
  const int32_t count = ucnv_countAvailable();
  // The trailing parentheses zero the table. A name that does not open keeps a null at its own
  // index, so positions match ICU's numbering.
  auto **table = new (std::nothrow) i18n_charset_t *[size_t(count) + 1]();
  if (table == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    const char *name = ucnv_getAvailableName(i);
    table[i] = name != nullptr ? open_charset(name) : nullptr;
  }
  table[count] = nullptr;
  all_charsets = table;
  return all_charsets;
}

i18n_charset_t *i18n_charset_open_special(int number) {
  if (number < I18N_CHARSET_DEFAULT || number > I18N_CHARSET_UTF32) {
    return nullptr;
  }
  if (specials[number] == nullptr) {
    // The default has no fixed name in kSpecialNames; ICU is asked for it once, and the charset
    // found then is kept for later calls.
    const char *name = number == I18N_CHARSET_DEFAULT ? ucnv_getDefaultName()
                                                      : kSpecialNames[number];
    specials[number] = i18n_charset_open(name);
  }
  return specials[number];
}

const char *i18n_charset_get_name(const i18n_charset_t *charset) { return charset->name; }

// With a null output the result is allocated and the caller releases it with i18n_iconv_free;
// otherwise *output_length gives the capacity on entry. It becomes the byte count on success only.
// A failure returns null without saying where, and a caller's buffer may by then hold partial
// output.
char *i18n_iconv_easy(i18n_charset_t *from, const char *source, int32_t length,
                      i18n_charset_t *to, char *output, int32_t *output_length) {
  // ICU reads a length of -1 as NUL-terminated text, so negative lengths are stopped here.
  if (length < 0 || (output != nullptr && output_length == nullptr)) {
    return nullptr;
  }
  // The capacity passed to ICU is one unit per source byte. A completely filled buffer only raises
  // a not-terminated warning, which U_FAILURE does not count.
  std::unique_ptr<UChar[]> wide(new (std::nothrow) UChar[size_t(length) + 1]);
  if (wide == nullptr) {
    return nullptr;
  }
  UErrorCode err = U_ZERO_ERROR;
  const int32_t units =
      ucnv_toUChars(from->converter, wide.get(), length, source, length, &err);
  if (U_FAILURE(err)) {
    return nullptr;
  }
  std::unique_ptr<char[]> own;
  int32_t capacity;
  if (output == nullptr) {
    capacity = output_size(units, 4);
    if (capacity < 0) {
      return nullptr;
    }
    own.reset(new (std::nothrow) char[size_t(capacity)]);
    if (own == nullptr) {
      return nullptr;
    }
    output = own.get();
  } else {
    capacity = *output_length;
  }
  err = U_ZERO_ERROR;
  const int32_t written = ucnv_fromUChars(to->converter, output, capacity, wide.get(), units, &err);
  // A result that exactly fills the caller's buffer also succeeds, but then has no terminating
  // NUL.
  if (U_FAILURE(err)) {
    return nullptr;
  }
  if (output_length != nullptr) {
    *output_length = written;
  }
  // Hands an allocated buffer to the caller; for a caller's own buffer the pointer is empty and
  // this does nothing.
  own.release();
  return output;
}

// Unlike i18n_iconv_easy, this returns a code and can report a source offset. A null *output is
// replaced by an allocated buffer, which stays with the caller even when the second step fails and
// must go to i18n_iconv_free. The output is not NUL-terminated, so *output_length is its only end
// mark.
int i18n_iconv_easy_ex(i18n_charset_t *from, const char *source, int32_t length,
                       int32_t *error_offset, i18n_charset_t *to, char **output,
                       int32_t *output_length) {
  // The capacity must be read before *output_length is cleared, and it counts only when the caller
  // supplies a buffer.
  int32_t capacity = 0;
  if (*output != nullptr) {
    capacity = *output_length;
  }
  *output_length = 0;
  if (length < 0 || capacity < 0) {
    return I18N_ICONV_ILLEGAL;
  }

  // First step: the whole source to UTF-16, with the source offset of every unit.
  const int64_t wide_size = int64_t(length) * 2;
  // Two units per byte are reserved, so lengths from 1073741824 up are refused: doubled, they no
  // longer fit 32 bits.
  if (wide_size > INT32_MAX) {
    return I18N_ICONV_ILLEGAL;
  }
  std::unique_ptr<UChar[]> wide(new (std::nothrow) UChar[size_t(wide_size) + 1]);
  std::unique_ptr<int32_t[]> u_offsets(new (std::nothrow) int32_t[size_t(wide_size) + 1]);
  if (wide == nullptr || u_offsets == nullptr) {
    return I18N_ICONV_ILLEGAL;
  }
  // The converter is shared and a former failure may have left it inside a character.
  ucnv_resetToUnicode(from->converter);
  UErrorCode err = U_ZERO_ERROR;
  UChar *target = wide.get();
  const char *read = source;
  ucnv_toUnicode(from->converter, &target, wide.get() + wide_size, &read, source + length,
                 u_offsets.get(), true, &err);
  // The offset is how far the converter had read, which need not be the start of the bad
  // character. The flush flag makes input that ends inside a character an error, reported as
  // truncated.
  if (U_FAILURE(err)) {
    if (error_offset != nullptr) {
      *error_offset = int32_t(read - source);
    }
    ucnv_resetToUnicode(from->converter);
    return err == U_INDEX_OUTOFBOUNDS_ERROR || err == U_TRUNCATED_CHAR_FOUND
               ? I18N_ICONV_TRUNCATED
               : I18N_ICONV_ILLEGAL;
  }
  const int32_t units = int32_t(target - wide.get());

  // Second step: UTF-16 to the target, with the UTF-16 offset of every byte.
  if (*output == nullptr) {
    capacity = output_size(units, 7);
    if (capacity < 0) {
      return I18N_ICONV_ILLEGAL;
    }
    *output = new (std::nothrow) char[size_t(capacity)];
    if (*output == nullptr) {
      return I18N_ICONV_ILLEGAL;
    }
  }
  std::unique_ptr<int32_t[]> out_offsets(new (std::nothrow) int32_t[size_t(capacity) + 1]);
  if (out_offsets == nullptr) {
    return I18N_ICONV_ILLEGAL;
  }
  ucnv_resetFromUnicode(to->converter);
  err = U_ZERO_ERROR;
  char *out = *output;
  const UChar *wread = wide.get();
  ucnv_fromUnicode(to->converter, &out, *output + capacity, &wread, wide.get() + units,
                   out_offsets.get(), true, &err);
  const int32_t written = int32_t(out - *output);
  *output_length = written;
  // The bytes converted before the failure remain counted in *output_length. The offset names the
  // last character written, not the failing one: UTF-8 "ab" and a euro sign into US-ASCII writes
  // two bytes and reports 1, though the euro sign starts at byte 2.
  if (U_FAILURE(err)) {
    if (error_offset != nullptr) {
      *error_offset = last_source_offset(out_offsets.get(), written, u_offsets.get(), units);
    }
    ucnv_resetFromUnicode(to->converter);
    return easy_ex_code_from_unicode(err);
  }
  return I18N_ICONV_OK;
}

void i18n_iconv_free(char *buffer) { delete[] buffer; }

// `b` supplies the target side and `a` the source side. Both are clones, so the handle's
// conversion state stays apart from the cached charsets; if the second clone fails, ConverterPtr
// closes the first.
i18n_iconv_t *i18n_iconv_open(i18n_charset_t *a, i18n_charset_t *b) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr to(ucnv_clone(b->converter, &err));
  if (to == nullptr || U_FAILURE(err)) {
    return nullptr;
  }
  err = U_ZERO_ERROR;
  ConverterPtr from(ucnv_clone(a->converter, &err));
  if (from == nullptr || U_FAILURE(err)) {
    return nullptr;
  }
  auto *handle = new (std::nothrow) i18n_iconv_t{};
  if (handle == nullptr) {
    return nullptr;
  }
  handle->to_converter = to.release();
  handle->from_converter = from.release();
  return handle;
}

void i18n_iconv_reset(i18n_iconv_t *handle) {
  ucnv_reset(handle->to_converter);
  ucnv_reset(handle->from_converter);
}

int i18n_iconv(i18n_iconv_t *, const char **, size_t *, char **, size_t *) { return 1; }

// Frees the handle with its clones and buffer, but leaves the charsets it was opened from in the
// cache.
void i18n_iconv_close(i18n_iconv_t *handle) {
  if (handle == nullptr) {
    return;
  }
  ucnv_close(handle->to_converter);
  ucnv_close(handle->from_converter);
  delete[] handle->buffer;
  delete handle;
}

int i18n_iconv_detect_codeset(const char *, int32_t, const char **) { return 0; }
