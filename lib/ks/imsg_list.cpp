// Message lists, text layout for column output and removal of style markers.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "imsg_priv.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "no_throw.h"

namespace {

// Builds up text in growable message lists and lays text out in columns. Each added message is
// first formatted into the list's one-message buffer and then appended to its list buffer, which
// the print, reset and destroy calls work on. A list must be created before any other call uses
// it. The layout functions walk text by whole characters through one shared length helper, so
// multibyte characters are not split when text is measured, cut, padded or has its tabs expanded.
constexpr const char *kImsgListSourceName = "imsg_list.cpp";
constexpr int kOneMsgBufSize = 16384;
constexpr int kListIncr = 512;
constexpr int kDefaultTabSize = 8;

// The byte length of the character at text: whole characters in a multibyte locale, bytes
// otherwise; 0 at the terminator.
int char_len(const char *text) {
  if (!*text) return 0;
  if (MB_CUR_MAX <= 1) return 1;
  int n = strutl_mblen(text, MB_CUR_MAX);
  // A length of zero or less from strutl_mblen counts as one byte, so loops that advance by this
  // value still move on and stop only at the terminator.
  return n > 0 ? n : 1;
}

// Overwrites the old pointer without freeing it; a caller replacing a buffer frees it first, as
// imsg_list_reset does.
void new_list_buf(imsg_list_t *list, int size) {
  list->list_buf = static_cast<char *>(stg_malloc(size_t(size)));
  if (!list->list_buf)
    pfm_assert_fail("imsg_list_p->list_buf != NULL", kImsgListSourceName, __LINE__);
  list->list_buf_size = size;
  list->list_buf_len = 0;
  list->list_buf[0] = '\0';
}

void new_one_msg_buf(imsg_list_t *list, int size) {
  list->one_msg_buf = static_cast<char *>(stg_malloc(size_t(size)));
  if (!list->one_msg_buf)
    pfm_assert_fail("imsg_list_p->one_msg_buf != NULL", kImsgListSourceName, __LINE__);
  list->one_msg_buf_size = size;
}

// imsg_make_width: the characters' boundaries and widths are gathered first.
int make_width(const char *text, int width, int take, int from_end, int right_align,
               int buf_size, char *buffer, int *width_out) {
  struct Char {
    int offset, bytes, width;
  };
  std::vector<Char> chars;
  int total = 0;
  for (int off = 0, n; (n = char_len(text + off)) > 0; off += n) {
    int w = imsg_disp_width(text + off, n);
    chars.push_back({off, n, w});
    total += w;
  }
  // A negative take means the whole text.
  if (take < 0) take = total;
  size_t first = 0, last = 0;  // the characters taken: [first, last)
  int taken = 0;
  // Taking stops at the first character that would exceed take; later, narrower ones are not
  // tried. For "abcdef" with take 4, this keeps "abcd", or "cdef" when from_end is set.
  if (!from_end) {
    while (last < chars.size() && taken + chars[last].width <= take) taken += chars[last++].width;
  } else {
    first = last = chars.size();
    while (first > 0 && taken + chars[first - 1].width <= take) taken += chars[--first].width;
  }
  int start = first < chars.size() ? chars[first].offset : 0;
  int bytes = first < last ? chars[last - 1].offset + chars[last - 1].bytes - start : 0;
  // Width is a minimum: a taken part that is wider gets no padding and is not cut to it. With
  // "cdef" and width 8, pad is 4 and the buffer needs 9 bytes.
  int pad = std::max(0, width - taken);
  // This check comes before any write, so on 0 both buffer and width_out are untouched.
  if (bytes + pad + 1 > buf_size) return 0;
  char *p = buffer;
  if (right_align) p = static_cast<char *>(memset(p, ' ', size_t(pad))) + pad;
  memcpy(p, text + start, size_t(bytes));
  p += bytes;
  if (!right_align) p = static_cast<char *>(memset(p, ' ', size_t(pad))) + pad;
  *p = '\0';
  if (width_out) *width_out = taken + pad;
  return 1;
}

}  // namespace

namespace ks {

// The environment is read once, on the first call; later changes have no effect. Missing,
// non-numeric, zero or negative values give 8.
int imsg_tab_size() {
  static int tab_size = [] {
    const char *v = getenv("QUILLON_TAB_SIZE");
    int n = v ? atoi(v) : 0;
    return n > 0 ? n : kDefaultTabSize;
  }();
  return tab_size;
}

}  // namespace ks

extern "C" {

/* --- Message lists --- */

void imsg_list_create_taggable(int mode, imsg_list_t *list) {
  // The range test relies on IMSG_TAG_NEVER and IMSG_TAG_ALWAYS being the lowest and highest
  // modes.
  if (mode < IMSG_TAG_NEVER || mode > IMSG_TAG_ALWAYS) mode = IMSG_TAG_WHEN_ENABLED;
  new_one_msg_buf(list, kOneMsgBufSize);
  list->list_buf_incr = kListIncr;
  new_list_buf(list, kListIncr);
  list->tag_mode = mode;
}

void imsg_list_create(imsg_list_t *list) { imsg_list_create_taggable(IMSG_TAG_NEVER, list); }

void imsg_list_add_msg(imsg_list_t *list, const void *table, int index, ...) {
  va_list args;
  va_start(args, index);
  va_list again;
  // The first formatting pass consumes args, so a retry with a larger buffer needs its own copy.
  va_copy(again, args);
  // A message that cannot be formatted leaves the buffer empty, not holding the last one.
  list->one_msg_buf[0] = '\0';
  int r = imsg_vsnprintf_taggable(list->tag_mode, list->one_msg_buf,
                                  size_t(list->one_msg_buf_size), table, index, args);
  va_end(args);
  if (r < 0) {
    // Whatever text the formatter left is still appended below; the forced terminator keeps strlen
    // in imsg_list_add_str inside the buffer.
    list->one_msg_buf[list->one_msg_buf_size - 1] = '\0';
    if (imsg_should_trace("ks/imsg", 1))
      fprintf(stderr, "error writing message to `one_msg_buf'. (sz: %d).\n",
              list->one_msg_buf_size);
  } else if (r >= list->one_msg_buf_size) {
    // The result is the full length without terminator, so r + 1 bytes hold the message. The
    // larger buffer stays with the list for later messages.
    stg_free(list->one_msg_buf);
    new_one_msg_buf(list, r + 1);
    r = imsg_vsnprintf_taggable(list->tag_mode, list->one_msg_buf,
                                size_t(list->one_msg_buf_size), table, index, again);
    if (r > list->one_msg_buf_size)
      pfm_assert_fail("result <= imsg_list_p->one_msg_buf_size", kImsgListSourceName, __LINE__);
  }
  va_end(again);
  imsg_list_add_str(list, list->one_msg_buf);
}

void imsg_list_add_str(imsg_list_t *list, const char *text) {
  if (!text || !*text) return;
  int len = int(strlen(text));
  int need = list->list_buf_len + len + 1;
  if (need > list->list_buf_size) {
    // Growth is rounded up to whole increments. With size 512, length 500 and 20 new bytes, need
    // is 521, steps is (9 + 511) / 512 = 1 and the new size is 1024.
    int steps = (need - list->list_buf_size + list->list_buf_incr - 1) / list->list_buf_incr;
    int size = list->list_buf_size + steps * list->list_buf_incr;
    char *grown = static_cast<char *>(stg_realloc(list->list_buf, size_t(size)));
    if (!grown) pfm_assert_fail("imsg_list_p->list_buf != NULL", kImsgListSourceName, __LINE__);
    list->list_buf = grown;
    list->list_buf_size = size;
  }
  memcpy(list->list_buf + list->list_buf_len, text, size_t(len) + 1);
  list->list_buf_len += len;
}

// The list keeps ownership, and the pointer may become stale once a later add grows the buffer or
// a reset replaces it.
char *imsg_list_get_buf(imsg_list_t *list, char **text_out) {
  if (text_out) *text_out = list->list_buf;
  return list->list_buf;
}

int imsg_list_fprint(imsg_list_t *list, FILE *stream) {
  int r = imsg_fputs(list->list_buf, stream);
  fflush(stream);
  return r;
}

int imsg_list_print(imsg_list_t *list, imsg_kind_t kind) {
  // Passing the text as an argument of "%s" keeps percent signs in it from being read as
  // directives.
  return imsg_print(kind, "%s", -1, list->list_buf);
}

void imsg_list_reset(imsg_list_t *list) {
  // A buffer that has grown is swapped for one of the initial size, so one long list does not hold
  // its memory; otherwise the buffer is just emptied.
  if (list->list_buf_size > list->list_buf_incr) {
    stg_free(list->list_buf);
    new_list_buf(list, list->list_buf_incr);
    return;
  }
  list->list_buf_len = 0;
  list->list_buf[0] = '\0';
}

void imsg_list_destroy(imsg_list_t *list) {
  if (!list) return;
  stg_free(list->one_msg_buf);
  stg_free(list->list_buf);
  list->one_msg_buf = nullptr;
  list->list_buf = nullptr;
  list->one_msg_buf_size = list->list_buf_size = list->list_buf_len = 0;
}

/* --- Text layout --- */

int imsg_disp_width(const char *text, int length) {
  if (length <= 0 || !*text) return 0;
  // Width equals the byte count, so a three-byte character counts as three columns in all the
  // layout functions.
  return length;
}

int imsg_strwidth(const char *text) {
  int width = 0;
  for (int n; (n = char_len(text)) > 0; text += n) width += imsg_disp_width(text, n);
  return width;
}

int imsg_charcount(const char *text) {
  int count = 0;
  for (int n; (n = char_len(text)) > 0; text += n) ++count;
  return count;
}

// The limit excludes the terminator. With max_bytes 4 and two three-byte characters, the text is
// cut after the first; the result is 1 only when something was cut.
int imsg_truncate(char *text, int max_bytes) {
  if (!text) return 0;
  int used = 0;
  for (int n; (n = char_len(text + used)) > 0; used += n) {
    if (used + n > max_bytes) {
      text[used] = '\0';
      return 1;
    }
  }
  return 0;
}

int imsg_make_width(const char *text, int width, int take, int from_end, int right_align,
                    int buf_size, char *buffer, int *width_out) {
  // Without the memory for the boundaries the result is 0, as for a text that does not fit.
  return ks::no_throw(0, [&] {
    return make_width(text, width, take, from_end, right_align, buf_size, buffer, width_out);
  });
}

// Handles one line at most: returns 1 when it reached the line's end, 0 when max_cols or the
// buffer stopped it. bytes_out then tells how much was written.
int imsg_detabify_general(int tab_size, int start_col, const char *text, int max_cols,
                          int buf_size, char *buffer, int *cols_out, int *bytes_out) {
  if (tab_size <= 0) tab_size = ks::imsg_tab_size();
  int cols = 0, bytes = 0, result = 0;
  for (const char *p = text;;) {
    if (*p == '\0' || *p == '\r') {
      result = 1;
      break;
    }
    if (*p == '\n') {
      // Room is needed for the newline and the terminator; the newline adds no column.
      if (bytes + 2 > buf_size) break;
      buffer[bytes++] = '\n';
      result = 1;
      break;
    }
    int n = *p == '\t' ? 1 : char_len(p);
    // A tab runs to the next stop, counted from start_col. With tab size 8, start_col 2 and 3
    // columns written, it becomes 8 - 5 % 8 = 3 spaces.
    int w = *p == '\t' ? tab_size - (cols + start_col) % tab_size : imsg_disp_width(p, n);
    int out_bytes = *p == '\t' ? w : n;
    // A character or tab that does not fit whole is left out entirely; -1 means no column limit.
    if (max_cols != -1 && cols + w > max_cols) break;
    if (bytes + out_bytes + 1 > buf_size) break;
    if (*p == '\t') memset(buffer + bytes, ' ', size_t(w));
    else memcpy(buffer + bytes, p, size_t(n));
    bytes += out_bytes;
    cols += w;
    p += n;
  }
  if (buf_size > 0) buffer[bytes] = '\0';
  if (cols_out) *cols_out = cols;
  if (bytes_out) *bytes_out = bytes;
  return result;
}

int imsg_detabify(const char *text, int max_cols, int buf_size, char *buffer, int *cols_out,
                  int *bytes_out) {
  return imsg_detabify_general(0, 0, text, max_cols, buf_size, buffer, cols_out, bytes_out);
}

// The output never gets ahead of the input, so destination may be the same buffer as source. Each
// marker is skipped as four bytes.
char *imsg_strip_style_chars(char *destination, const char *source) {
  char *out = destination;
  for (const char *p = source; *p;) {
    if (ks::imsg_is_style_marker(p)) {
      p += 4;
      continue;
    }
    *out++ = *p++;
  }
  *out = '\0';
  return destination;
}

}  // extern "C"
