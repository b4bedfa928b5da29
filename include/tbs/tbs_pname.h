/*
 * Version-extended and derived-object pathnames: the extended-naming symbol (the driver's, else
 * the HistoryModeSuffix parameter, else "@@"), pathnames extended with it, the suffix test,
 * stripping a trailing symbol, decoding a derived object's pathname and formatting its
 * identifier.
 *
 * Defaults for this header: output buffers are TBS_PNAME_SIZE (1024) bytes and results are cut
 * to fit; calls that can fail return 0 or TBS_PNAME_STATUS_FAILED (1001).  Pathnames are
 * Windows path texts in the active code page.  The symbol and the history prefix are computed
 * once per process, without a lock: callers hold the library lock.
 */
#ifndef TBS_TBS_PNAME_H
#define TBS_TBS_PNAME_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

#define TBS_PNAME_STATUS_FAILED 1001
/* Driver command that answers the extended-naming symbol. */
#define TBS_DEZO_CMD_XN_SYMBOL 20
/* The symbol when neither the driver nor the registry gives one. */
#define TBS_DEFAULT_XN_SYMBOL "@@"

/* pathname + symbol + version into out; a NULL pathname or version counts as empty.  The plain
 * form may print the driver's not-installed message while the symbol is computed; the _sil
 * form only when `silent` is 0.  Returns 0. */
QL_API int tbs_version_ext_pname(char *out, const char *pathname, const char *version);
QL_API int tbs_version_ext_pname_sil(char *out, const char *pathname, const char *version,
                                     int silent);
/* "<dir>\" "^<symbol>" "\<leaf>" version ("<dir>\" left out for an empty directory part and
 * "\<leaf>" for an empty leaf); a NULL pathname gives "^<symbol>" version.  1001 when the
 * pathname does not split into directory and leaf. */
QL_API int tbs_version_prefix_pname(char *out, const char *pathname, const char *version);
QL_API int tbs_version_prefix_pname_sil(char *out, const char *pathname, const char *version,
                                        int silent);
/* 1 when the pathname, or one of its ancestor directories, ends with the symbol (the deepest
 * first), with *index the symbol's position in the pathname; else 0 (*index untouched). */
QL_API int tbs_pname_contains_version_suffix_at_index(const char *pathname, int *index);
QL_API int tbs_pname_contains_version_suffix(const char *pathname);
/* Cuts a trailing symbol off the pathname in place (NULL or empty: nothing). */
QL_API void tbs_strip_ver_ext_chars(char *pathname);
/* Decodes "<pathname><symbol><time>.<number>" (no "/" or "\" after the symbol): *index the
 * symbol's position and *number the number (either may be NULL); 0 or 1001. */
QL_API int tbs_decode_do_pname(const char *pathname, int *index, uint32_t *number);
/* "<short date-time of the mtime>.<dbid>" into out; `unused` is not read.  0 or 1001. */
QL_API int tbs_format_do_idstr(char *out, int unused, tbs_fstat_db_t fstat, uint32_t dbid);

QL_END_DECLS

#endif
