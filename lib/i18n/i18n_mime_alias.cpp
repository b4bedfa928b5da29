// Target charset aliases: the body and header tables over ICU's aliases of "shift_jis".
#include "i18n/i18n_mime_alias.h"

#include <string.h>

#include <new>

#include <unicode/ucnv.h>

#include "i18n/i18n_mime.h"
#include "i18n_msgs.h"

namespace {

constexpr uint32_t kTableBuckets = 200;
constexpr const char *kAliasedConverter = "shift_jis";
constexpr const char *kBodyTarget = "ISO-2022-JP";
constexpr const char *kHeaderTarget = "UTF-8";

char *i18n_mime_alias_copy_of(const char *text) {
  const size_t n = strlen(text) + 1;
  char *copy = new char[n];
  memcpy(copy, text, n);
  return copy;
}

// Enters every alias of the aliased converter with a copy of `target`.  The table keeps the
// normalised keys it is given; copies of both live until the process ends.
void i18n_mime_alias_fill(hash_ht_t table, const char *target) {
  // A null table is tolerated here and in lookup_alias, where it simply means that no name has an
  // alias.
  if (table == nullptr) {
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  const uint16_t count = ucnv_countAliases(kAliasedConverter, &err);
  // The table stays empty after this, so that lookups find no target.
  if (U_FAILURE(err)) {
    imsg_print(IMSG_KIND_ERROR, i18n::msg_table(), i18n::I18N_MSG_BAD_ALIAS, kAliasedConverter);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    // ICU calls return at once when the code passed in already holds a failure, so without this
    // reset one bad alias would lose all that follow it.
    err = U_ZERO_ERROR;
    const char *alias = ucnv_getAlias(kAliasedConverter, i, &err);
    if (alias == nullptr || U_FAILURE(err)) {
      continue;
    }
    char *key = i18n_mime_transform_charset_name(alias);
    const char *stored = nullptr;
    void *data = nullptr;
    // On return `data` points to the entry's slot, which holds one char pointer. Aliases that
    // differ only in case or hyphens share a key and so meet here as `present`.
    const int present = hash_str_enter(table, key, &stored, &data);
    // Without a slot nothing was entered, so the key still belongs to this loop.
    if (data == nullptr) {
      delete[] key;
      continue;
    }
    if (present) {
      // The table keeps its first key; the later target replaces the former.
      delete[] key;
      delete[] *static_cast<char **>(data);
    }
    *static_cast<char **>(data) = i18n_mime_alias_copy_of(target);
  }
}

struct Tables {
  hash_ht_t body = nullptr;
  hash_ht_t header = nullptr;
};

// Both tables are filled on the first call, once even if several threads arrive together;
// lookup_alias afterwards only reads them.
const Tables &tables() {
  static const Tables filled = [] {
    Tables t;
    // The data size is that of one pointer, which is why the fill and the lookup cast `data` to
    // char **.
    t.body = hash_str_create(kTableBuckets, sizeof(char *), 0);
    t.header = hash_str_create(kTableBuckets, sizeof(char *), 0);
    i18n_mime_alias_fill(t.body, kBodyTarget);
    i18n_mime_alias_fill(t.header, kHeaderTarget);
    return t;
  }();
  return filled;
}

}  // namespace

// Drops hyphens and lowers ASCII letters whatever the locale: "ISO-2022-JP" becomes "iso2022jp",
// while "Shift_JIS" keeps its underscore. The result never outgrows the name, so n + 1 bytes
// suffice. The caller releases it with delete[]; NULL means that memory ran out.
char *i18n_mime_transform_charset_name(const char *name) {
  const size_t n = strlen(name);
  char *out = new (std::nothrow) char[n + 1];
  if (out == nullptr) {
    return nullptr;
  }
  char *to = out;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '-') {
      continue;
    }
    *to++ = *p >= 'A' && *p <= 'Z' ? char(*p - 'A' + 'a') : *p;
  }
  *to = '\0';
  return out;
}

// The result is the table's own copy and must not be freed; NULL means that the name has no alias.
// "Shift_JIS" gives "ISO-2022-JP" here but "UTF-8" from the header function.
const char *i18n_mime_get_body_to_charset_name(const char *name) {
  return i18n_mime::lookup_alias(i18n_mime::get_body_alias_table(), name);
}

const char *i18n_mime_get_header_to_charset_name(const char *name) {
  return i18n_mime::lookup_alias(i18n_mime::get_header_alias_table(), name);
}

namespace i18n_mime {

hash_ht_t get_body_alias_table() { return tables().body; }
hash_ht_t get_header_alias_table() { return tables().header; }

// Entries are stored under transformed names, so the name is transformed the same way before the
// search. A null argument, exhausted memory and an unknown name all give NULL.
const char *lookup_alias(hash_ht_t table, const char *name) {
  if (table == nullptr || name == nullptr) {
    return nullptr;
  }
  char *key = i18n_mime_transform_charset_name(name);
  if (key == nullptr) {
    return nullptr;
  }
  const char *stored = nullptr;
  void *data = nullptr;
  const char *target = nullptr;
  if (hash_str_lookup(table, key, &stored, &data) && data != nullptr) {
    target = *static_cast<char **>(data);
  }
  // Only the search needed the key; `target` points into the table and stays valid.
  delete[] key;
  return target;
}

}  // namespace i18n_mime

// A null name stands for ICU's default converter. The pointer is kept, not the text, so a name
// passed in must outlive the finder.
CharsetFinder::CharsetFinder(const char *name, hash_ht_t table)
    : source_(name != nullptr ? name : ucnv_getDefaultName()), table_(table) {
  if (source_ != nullptr) {
    target_ = i18n_mime::lookup_alias(table_, source_);
  }
}

BodyCharsetFinder::BodyCharsetFinder(const char *name)
    : CharsetFinder(name, i18n_mime::get_body_alias_table()) {}

HeaderCharsetFinder::HeaderCharsetFinder(const char *name)
    : CharsetFinder(name, i18n_mime::get_header_alias_table()) {}
