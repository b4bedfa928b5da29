// Encoded prompts: requests and replies in XDR (4-byte big-endian words, strings as length,
// bytes and padding, arrays as count and elements, optional values behind a boolean), and the
// answering of an encoded request in this process.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "ks/imsg_prompt.h"
#include "ks/pfm.h"
#include "ks/stg.h"

namespace {

// Arrays of more elements are refused: the count comes from another process.
constexpr uint32_t kMaxElements = 1024;

// Appends XDR items to a caller's buffer. Each write checks the remaining room first, so nothing
// lands past the given size, but a failed call may leave earlier words behind: string() can store
// its length and then find no room for the bytes. Callers therefore chain the calls with && and
// use length() only when all of them succeeded.
class Writer {
 public:
  // A negative size counts as 0, so the first word fails; converted directly to size_t it would
  // become a huge capacity.
  Writer(char *buf, int size) : buf_(buf), size_(size < 0 ? 0 : size_t(size)) {}
  bool word(uint32_t v) {
    // The shifts fix the byte order whatever the host's own is: 258 is stored as 00 00 01 02.
    if (!room(4)) return false;
    unsigned char *p = reinterpret_cast<unsigned char *>(buf_ + used_);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    used_ += 4;
    return true;
  }
  bool string(const char *s) {
    const size_t n = strlen(s);
    if (n > UINT32_MAX - 4 || !word(uint32_t(n))) return false;
    // Rounds up to a multiple of 4: "hello" has n = 5 and padded = 8, so it takes 12 bytes with
    // its length word, while an empty string takes the length word alone.
    const size_t padded = (n + 3) & ~size_t(3);
    if (!room(padded)) return false;
    memcpy(buf_ + used_, s, n);
    // The padding is zeroed so that no old buffer contents travel in the message.
    memset(buf_ + used_ + n, 0, padded - n);
    used_ += padded;
    return true;
  }
  bool optional_string(const char *s) {
    if (s == nullptr) return word(0);
    return word(1) && string(s);
  }
  int length() const { return int(used_); }

 private:
  // Subtracting cannot wrap, because used_ grows only after this check and so stays at or below
  // size_; used_ + n could overflow for a large n.
  bool room(size_t n) const { return !ok_ ? false : size_ - used_ >= n; }
  char *buf_;
  size_t size_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Takes items off a received buffer in the order Writer stored them. Lengths and counts in the
// data are compared with the bytes that remain before they are used, so a truncated or false
// message makes a call return false. The position is not put back after a failure, so the callers
// give up on the whole message then.
class Reader {
 public:
  Reader(const char *buf, int length) : buf_(buf), size_(length < 0 ? 0 : size_t(length)) {}
  bool word(uint32_t *v) {
    if (size_ - used_ < 4) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf_ + used_);
    *v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    used_ += 4;
    return true;
  }
  bool boolean(bool *b) {
    uint32_t v;
    // Only 0 and 1 are booleans; a larger word fails the decoding instead of counting as true.
    if (!word(&v) || v > 1) return false;
    *b = v == 1;
    return true;
  }
  bool string(std::string *s) {
    uint32_t n;
    if (!word(&n)) return false;
    // The padding must be present too, though its bytes are not inspected: n = 5 needs 8 more
    // bytes, even at the end of the message.
    const size_t padded = (size_t(n) + 3) & ~size_t(3);
    if (size_ - used_ < padded) return false;
    // Copies by length, so a zero byte inside the text is kept here; users that go through c_str()
    // see the text only up to it.
    s->assign(buf_ + used_, n);
    used_ += padded;
    return true;
  }
  bool optional_string(std::optional<std::string> *s) {
    bool present;
    if (!boolean(&present)) return false;
    if (!present) {
      s->reset();
      return true;
    }
    std::string v;
    if (!string(&v)) return false;
    *s = std::move(v);
    return true;
  }
  bool int_array(std::vector<int> *out) {
    uint32_t n;
    // The limit is tested before the multiplication, which therefore yields at most 4096. Checking
    // the whole size here also means that a false count fails before out is touched.
    if (!word(&n) || n > kMaxElements || size_t(n) * 4 > size_ - used_) return false;
    out->clear();
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = 0;
      word(&v);  // cannot fail: the whole array was measured above
      // The conversion through int32_t brings negative elements back: FFFFFFFF becomes -1.
      out->push_back(int32_t(v));
    }
    return true;
  }

 private:
  const char *buf_;
  size_t size_;
  size_t used_ = 0;
};

// Yes/no and proceed requests share this layout: type, kind, prompt, allowed, default.
// answer_request reads the fields in the same order, so a change here needs the same change there.
// With the prompt "Go?" the request takes 4 + 4 + 8 + 4 + 4 = 24 bytes. A null prompt is sent as
// an empty one; -1 means that the buffer is too small.
int encode_choice(char *buffer, int size, int type, int kind, const char *prompt, int allowed,
                  int default_bit) {
  Writer w(buffer, size);
  if (w.word(uint32_t(type)) && w.word(uint32_t(kind)) && w.string(prompt ? prompt : "") &&
      w.word(uint32_t(allowed)) && w.word(uint32_t(default_bit)))
    return w.length();
  return -1;
}

// The type of a reply; a reply of another type than the decoder's is a fault of the caller.
bool reply_type(Reader &r, int expected, const char *assertion, int line) {
  uint32_t type;
  // A reply too short to hold its type is reported as a failed decoding, without the assertion.
  if (!r.word(&type)) return false;
  if (int(type) != expected) pfm_assert_fail(assertion, "imsg_prompt_xdr.cpp", line);
  return true;
}

// Shared by the text, password and file replies: type, result, optional text. *answer is set to
// null first, so it is null after a failed decoding and also when the reply carries no text, in
// which case the result is still returned. Otherwise it is a heap copy that belongs to the caller.
int decode_answer(const char *buffer, int length, int type, const char *assertion, int line,
                  char **answer) {
  *answer = nullptr;
  Reader r(buffer, length);
  if (!reply_type(r, type, assertion, line)) return IMSG_PROMPT_FAILED;
  uint32_t result;
  std::optional<std::string> text;
  if (!r.word(&result) || !r.optional_string(&text)) return IMSG_PROMPT_FAILED;
  if (text) {
    *answer = stg_strdup(text->c_str());
    if (*answer == nullptr) return IMSG_PROMPT_FAILED;
  }
  return int(result);
}

// Decodes the replies that consist of a type and one choice word. There is no separate way to
// report an error, so a truncated reply comes back as IMSG_PROMPT_ABORT, the same value as an
// aborted prompt.
int decode_choice(const char *buffer, int length, int type, const char *assertion, int line) {
  Reader r(buffer, length);
  if (!reply_type(r, type, assertion, line)) return IMSG_PROMPT_ABORT;
  uint32_t choice;
  if (!r.word(&choice)) return IMSG_PROMPT_ABORT;
  return int(choice);
}

// Answers one decoded request into the writer; false when a field does not decode (*status 1)
// or memory runs out (*status ENOMEM).
bool answer_request(uint32_t type, Reader &r, Writer &w, int *status) {
  *status = 1;
  // Every case decodes all its fields before it prompts, so a malformed request never reaches the
  // user. *status also stays 1 when the reply does not fit, and by then the prompt has already
  // been answered.
  switch (type) {
    case IMSG_PROMPT_TYPE_YES_NO:
    case IMSG_PROMPT_TYPE_PROCEED: {
      uint32_t kind, allowed, def;
      std::string prompt;
      if (!r.word(&kind) || !r.string(&prompt) || !r.word(&allowed) || !r.word(&def))
        return false;
      const int choice =
          type == IMSG_PROMPT_TYPE_YES_NO
              ? imsg_prompt_yes_no(int(kind), prompt.c_str(), int(allowed), int(def))
              : imsg_prompt_proceed(int(kind), prompt.c_str(), int(allowed), int(def));
      return w.word(uint32_t(choice));
    }
    case IMSG_PROMPT_TYPE_TEXT:
    case IMSG_PROMPT_TYPE_PASSWORD:
    case IMSG_PROMPT_TYPE_FILE: {
      std::string prompt;
      std::optional<std::string> def, dir, pattern;
      bool multi = false;
      // The prompt comes first in all three layouts. A password request ends there; text adds a
      // default and the multi-line flag, file adds a default, directory and pattern. Optional
      // fields that are absent are passed on as null, which keeps them distinct from empty
      // strings.
      if (!r.string(&prompt)) return false;
      if (type == IMSG_PROMPT_TYPE_TEXT && (!r.optional_string(&def) || !r.boolean(&multi)))
        return false;
      if (type == IMSG_PROMPT_TYPE_FILE &&
          (!r.optional_string(&def) || !r.optional_string(&dir) || !r.optional_string(&pattern)))
        return false;
      char *answer = nullptr;
      int result;
      if (type == IMSG_PROMPT_TYPE_TEXT)
        result = imsg_prompt_text(prompt.c_str(), def ? def->c_str() : nullptr, multi, &answer);
      else if (type == IMSG_PROMPT_TYPE_PASSWORD)
        result = imsg_prompt_password(prompt.c_str(), &answer);
      else
        result = imsg_prompt_file(prompt.c_str(), def ? def->c_str() : nullptr,
                                  dir ? dir->c_str() : nullptr,
                                  pattern ? pattern->c_str() : nullptr, &answer);
      const bool ok = w.word(uint32_t(result)) && w.optional_string(answer);
      if (answer) {
        memset(answer, 0, strlen(answer));  // a password leaves no copy behind
        free(answer);
      }
      return ok;
    }
    case IMSG_PROMPT_TYPE_LIST: {
      std::string prompt;
      uint32_t count;
      if (!r.string(&prompt) || !r.word(&count) || count > kMaxElements) return false;
      // The limit on count bounds this allocation, which is made before a single item has been
      // read.
      std::vector<std::string> items(count);
      for (auto &item : items)
        if (!r.string(&item)) return false;
      bool have_defaults, multiple;
      std::vector<int> defaults;
      if (!r.boolean(&have_defaults)) return false;
      if (have_defaults && !r.int_array(&defaults)) return false;
      if (!r.boolean(&multiple)) return false;
      std::vector<char *> item_ptrs;
      // The pointers refer to the strings' own storage, so they are collected only after every
      // item is read, and items must not change until the prompt returns.
      for (auto &item : items) item_ptrs.push_back(item.data());
      item_ptrs.push_back(nullptr);
      // Ends the list in the form imsg_encode_prompt_list accepts. An array sent with no elements
      // thus becomes a list holding just -1, while an absent one is passed as null.
      defaults.push_back(-1);
      int *chosen = nullptr;
      const int result = imsg_prompt_list(prompt.c_str(), item_ptrs.data(),
                                          have_defaults ? defaults.data() : nullptr, multiple,
                                          &chosen);
      bool ok = w.word(uint32_t(result));
      if (ok && chosen == nullptr) {
        ok = w.word(0);
      } else if (ok) {
        uint32_t n = 0;
        while (n < IMSG_PROMPT_LIST_MAX && chosen[n] != 0) ++n;
        ok = w.word(1) && w.word(n);
        for (uint32_t i = 0; ok && i < n; ++i) ok = w.word(uint32_t(chosen[i]));
      }
      free(chosen);
      return ok;
    }
    // imsg_prompt_encoded checks only a range of types, so a value inside it without a case of its
    // own ends here.
    default:
      *status = EINVAL;
      return false;
  }
}

}  // namespace

extern "C" {

// With the prompt "Name" and no default the request takes 20 bytes: type 4, prompt 4 + 4, absent
// default 4, flag 4.
int imsg_encode_prompt_text(char *buffer, int size, const char *prompt, const char *default_text,
                            int multi_line) {
  Writer w(buffer, size);
  if (w.word(IMSG_PROMPT_TYPE_TEXT) && w.string(prompt ? prompt : "") &&
      w.optional_string(default_text) && w.word(multi_line ? 1 : 0))
    return w.length();
  return -1;
}

int imsg_encode_prompt_password(char *buffer, int size, const char *prompt) {
  Writer w(buffer, size);
  if (w.word(IMSG_PROMPT_TYPE_PASSWORD) && w.string(prompt ? prompt : "")) return w.length();
  return -1;
}

int imsg_encode_prompt_file(char *buffer, int size, const char *prompt, const char *default_text,
                            const char *directory, const char *pattern) {
  Writer w(buffer, size);
  if (w.word(IMSG_PROMPT_TYPE_FILE) && w.string(prompt ? prompt : "") &&
      w.optional_string(default_text) && w.optional_string(directory) &&
      w.optional_string(pattern))
    return w.length();
  return -1;
}

int imsg_encode_prompt_list(char *buffer, int size, const char *prompt, char **items,
                            const int *defaults, int multiple) {
  uint32_t count = 0;
  // A null items array counts as empty. Exactly kMaxElements items are accepted, the same limit
  // the decoding side applies; one more gives -1 before anything is written.
  while (items && items[count]) {
    if (++count > kMaxElements) return -1;
  }
  Writer w(buffer, size);
  if (!w.word(IMSG_PROMPT_TYPE_LIST) || !w.string(prompt ? prompt : "") || !w.word(count))
    return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (!w.string(items[i])) return -1;
  if (defaults == nullptr) {
    if (!w.word(0)) return -1;
  } else {
    uint32_t n = 0;
    // The defaults end at -1, which is not sent, since the count replaces it: {2, 5, -1} becomes
    // the words 1, 2, 2, 5.
    while (defaults[n] != -1) {
      if (++n > kMaxElements) return -1;
    }
    if (!w.word(1) || !w.word(n)) return -1;
    for (uint32_t i = 0; i < n; ++i)
      if (!w.word(uint32_t(defaults[i]))) return -1;
  }
  if (!w.word(multiple ? 1 : 0)) return -1;
  return w.length();
}

int imsg_encode_prompt_proceed(char *buffer, int size, imsg_kind_t kind, const char *prompt,
                               int allowed, int default_bit) {
  return encode_choice(buffer, size, IMSG_PROMPT_TYPE_PROCEED, kind, prompt, allowed, default_bit);
}

int imsg_encode_prompt_yes_no(char *buffer, int size, imsg_kind_t kind, const char *prompt,
                              int allowed, int default_bit) {
  return encode_choice(buffer, size, IMSG_PROMPT_TYPE_YES_NO, kind, prompt, allowed, default_bit);
}

// Answers an encoded request by prompting in this process. *reply_size is the capacity of reply on
// entry and the length used on success; after a failure it is unchanged, though reply may be
// partly written. Returns 0, 1 for a request that does not decode or a reply that does not fit,
// EINVAL for an unknown type, or ENOMEM.
int imsg_prompt_encoded(int request_length, const char *request, int *reply_size, char *reply) {
  Reader r(request, request_length);
  uint32_t type;
  if (!r.word(&type)) return 1;
  if (type < IMSG_PROMPT_TYPE_YES_NO || type > IMSG_PROMPT_TYPE_PROCEED) return EINVAL;
  Writer w(reply, *reply_size);
  // The reply opens with the request's type, which reply_type compares when the reply is decoded.
  if (!w.word(type)) return 1;
  int status = 0;
  // The strings and vectors of the decoding may throw, and the exception must not pass through
  // this C interface.
  try {
    if (!answer_request(type, r, w, &status)) return status;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  *reply_size = w.length();
  return 0;
}

// The assertion text and __LINE__ are given here, so a reply of the wrong type is reported against
// this function and not against the shared decoder.
int imsg_decode_prompt_text(const char *buffer, int length, char **answer) {
  return decode_answer(buffer, length, IMSG_PROMPT_TYPE_TEXT, "e == IMSG_PROMPT_TYPE_TEXT",
                       __LINE__, answer);
}

int imsg_decode_prompt_password(const char *buffer, int length, char **answer) {
  return decode_answer(buffer, length, IMSG_PROMPT_TYPE_PASSWORD,
                       "e == IMSG_PROMPT_TYPE_PASSWORD", __LINE__, answer);
}

int imsg_decode_prompt_file(const char *buffer, int length, char **answer) {
  return decode_answer(buffer, length, IMSG_PROMPT_TYPE_FILE, "e == IMSG_PROMPT_TYPE_FILE",
                       __LINE__, answer);
}

int imsg_decode_prompt_list(const char *buffer, int length, int **numbers) {
  *numbers = nullptr;
  Reader r(buffer, length);
  if (!reply_type(r, IMSG_PROMPT_TYPE_LIST, "e == IMSG_PROMPT_TYPE_LIST", __LINE__))
    return IMSG_PROMPT_FAILED;
  uint32_t result;
  bool present;
  if (!r.word(&result) || !r.boolean(&present)) return IMSG_PROMPT_FAILED;
  // Without an array *numbers stays null and the result alone tells the outcome; an array that is
  // present but empty still gives a non-null pointer.
  if (!present) return int(result);
  std::vector<int> chosen;
  if (!r.int_array(&chosen)) return IMSG_PROMPT_FAILED;
  auto *out = static_cast<int *>(stg_malloc((chosen.size() + 1) * sizeof(int)));
  if (out == nullptr) return IMSG_PROMPT_FAILED;
  for (size_t i = 0; i < chosen.size(); ++i) out[i] = chosen[i];
  out[chosen.size()] = -1;
  *numbers = out;
  return int(result);
}

int imsg_decode_prompt_proceed(const char *buffer, int length) {
  return decode_choice(buffer, length, IMSG_PROMPT_TYPE_PROCEED, "e == IMSG_PROMPT_TYPE_PROCEED",
                       __LINE__);
}

int imsg_decode_prompt_yes_no(const char *buffer, int length) {
  return decode_choice(buffer, length, IMSG_PROMPT_TYPE_YES_NO, "e == IMSG_PROMPT_TYPE_YES_NO",
                       __LINE__);
}

}  // extern "C"
