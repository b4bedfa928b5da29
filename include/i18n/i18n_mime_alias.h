/*
 * Target charset aliases of the MIME entry points: a mail body in a Japanese double-byte
 * character set goes out as ISO-2022-JP and a mail header as UTF-8.  Two tables, filled once
 * per process from ICU's aliases of "shift_jis", keyed by the normalised charset name (ASCII
 * upper case to lower case, every "-" removed).
 *
 * Defaults for this header: C++ only (a C unit sees nothing of it); names are NUL-terminated
 * and non-NULL unless a function says otherwise; the tables are process-wide, filled under a
 * once-only guard and only read afterwards; a target name points into a table and lives until
 * the process ends.
 */
#ifndef I18N_I18N_MIME_ALIAS_H
#define I18N_I18N_MIME_ALIAS_H

#include "ks/hash.h"
#include "ql/export.h"

#ifdef __cplusplus

namespace i18n_mime {

/* The two tables, filled at the first call of either. */
QL_API hash_ht_t get_body_alias_table();
QL_API hash_ht_t get_header_alias_table();
/* The target of `name` in `table`, or NULL. */
QL_API const char *lookup_alias(hash_ht_t table, const char *name);

}  // namespace i18n_mime

/* One lookup of a source name (NULL: the platform's default converter name) in one table. */
class QL_API CharsetFinder {
 public:
  CharsetFinder(const char *name, hash_ht_t table);

  /* The name looked up; NULL only when there is no default converter name. */
  const char *get_source() const { return source_; }
  /* The target for it, or NULL. */
  const char *get_target() const { return target_; }

 protected:
  const char *source_;
  hash_ht_t table_;
  const char *target_ = nullptr;
};

class QL_API BodyCharsetFinder : public CharsetFinder {
 public:
  explicit BodyCharsetFinder(const char *name);
};

class QL_API HeaderCharsetFinder : public CharsetFinder {
 public:
  explicit HeaderCharsetFinder(const char *name);
};

#endif /* __cplusplus */

#endif
