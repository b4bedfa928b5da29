// libFuzzer target of the query language: the parse of a query text (then its free) and the
// split of a pathname before its last component, both in the C locale and in a UTF-8 locale,
// and one walk of the sorted operator listing.  The input is the text (cut at its first NUL
// byte), copied into a heap block of its own length so that a read past its terminator is
// caught.  A parse either gives a tree or leaves the caller's pointer alone; the split gives a
// prefix that begins the text and a leaf that ends it; the listing gives 24 names and then
// clears its cursor.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vob/version/query.h"

namespace {

void parse_and_split(const char *text, size_t len) {
  query_t *q = reinterpret_cast<query_t *>(&q);
  const tbs_status_t st = query_parse(text, &q);
  if (st == 0) {
    if (q == nullptr || q->root == nullptr || strcmp(q->expr, text) != 0) abort();
    if (q->root->op < 1 || q->root->op >= QUERY_OP_COUNT) abort();
    if (query_free(&q) != 0 || q != nullptr) abort();
  } else if (st != TBS_ST_ERROR || q != reinterpret_cast<query_t *>(&q)) {
    abort();
  }
  std::string prefix(len + 1, 'x'), leaf(len + 1, 'x');
  if (query_strip_query(text, prefix.size(), prefix.data(), leaf.size(), leaf.data()) != 0)
    abort();
  const size_t p = strlen(prefix.c_str()), l = strlen(leaf.c_str());
  if (p > len || l > len || memcmp(prefix.data(), text, p) != 0 ||
      memcmp(leaf.data(), text + len - l, l) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
  char *text = static_cast<char *>(malloc(len + 1));
  memcpy(text, data, len);
  text[len] = '\0';
  for (const char *locale : {"C", "C.UTF-8"}) {
    if (setlocale(LC_ALL, locale) == nullptr) continue;
    parse_and_split(text, len);
  }
  setlocale(LC_ALL, "C");
  query_op_cursor_t *cursor = nullptr;
  int rows = 0;
  const char *name = nullptr, *usage = nullptr;
  do {
    if (query_next_op(&cursor, &name, &usage) != 0) abort();
    if (cursor != nullptr) ++rows;
  } while (cursor != nullptr && rows <= QUERY_OP_COUNT);
  if (rows != QUERY_OP_COUNT - 1) abort();
  free(text);
  return 0;
}
