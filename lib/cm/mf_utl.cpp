// Flex strings: growable NUL-terminated byte strings with their header in front of the text.
#include "cm/mf_utl.h"

#include <limits.h>
#include <string.h>

#include "ks/pfm.h"
#include "ks/stg.h"

namespace {

size_t capacity(const mf_utl_flex_string_t *fsp) {
  return size_t(fsp->limit - MF_UTL_FLEX_TEXT(fsp));
}

}  // namespace

extern "C" mf_utl_flex_string_t *mf_utl_grow_flex_string(mf_utl_flex_string_t *fsp, long nch) {
  PFM_ASSERT(fsp != NULL);
  PFM_ASSERT(nch >= 0);
  if (nch == 0 || nch < fsp->limit - fsp->end) return fsp;
  // Sizes stay within a long, the type of every length of the interface.
  constexpr size_t kMax = size_t(LONG_MAX) - sizeof(mf_utl_flex_string_t);
  const size_t old_cap = capacity(fsp);
  if (size_t(nch) > kMax - old_cap) return nullptr;
  const size_t want = old_cap + size_t(nch);
  size_t cap = old_cap > 0 ? old_cap * 2 : 1;
  while (cap < want) {
    if (cap > kMax / 2) return nullptr;
    cap *= 2;
  }
  if (cap > kMax) return nullptr;
  auto *grown = static_cast<mf_utl_flex_string_t *>(stg_malloc(sizeof(mf_utl_flex_string_t) + cap));
  if (grown == nullptr) return nullptr;
  const size_t len = size_t(fsp->end - MF_UTL_FLEX_TEXT(fsp));
  char *text = MF_UTL_FLEX_TEXT(grown);
  memcpy(text, MF_UTL_FLEX_TEXT(fsp), len);
  text[len] = '\0';
  grown->end = text + len;
  grown->limit = text + cap;
  // Small strings live in the caller's storage and are never ours to free.
  if (old_cap > MF_UTL_FLEX_LOCAL) stg_free(fsp);
  return grown;
}

extern "C" mf_utl_flex_string_t *mf_utl_grow_flex_string_and_append(mf_utl_flex_string_t *fsp,
                                                                    const char *src, long nch) {
  fsp = mf_utl_grow_flex_string(fsp, nch);
  if (fsp == nullptr) return nullptr;
  memcpy(fsp->end, src, size_t(nch));
  fsp->end += nch;
  *fsp->end = '\0';
  return fsp;
}

extern "C" void mf_utl_modify_flex_string(mf_utl_flex_string_t *fsp, long offset, long old_len,
                                          const char *new_text, long new_len) {
  char *at = MF_UTL_FLEX_TEXT(fsp) + offset;
  // The tail with its terminator moves to just behind the new text.
  const size_t tail = size_t(fsp->end - (at + old_len)) + 1;
  memmove(at + new_len, at + old_len, tail);
  memcpy(at, new_text, size_t(new_len));
  fsp->end += new_len - old_len;
}
