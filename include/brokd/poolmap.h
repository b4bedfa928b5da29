/*
 * Storage-pool maps: a VOB's storage pools may live outside its storage directory, on paths
 * that other hosts reach under other names.  A pool map ("<prefix>=<target>|...", kept in the
 * "poolmap" attribute of a VOB tag's mount options) says how to rewrite such pool pathnames;
 * this module cracks a map into its translations and applies them to pathnames and pool names.
 *
 * Defaults for this header: calls return a tbs status; texts are the active code page; "/" and
 * "\" are the same separator; pointer arguments are non-NULL.
 */
#ifndef BROKD_POOLMAP_H
#define BROKD_POOLMAP_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* One side of a translation; translation i is prefixes[i] to targets[i]. */
typedef struct poolmap_entry {
  char *text;     /* a copy in the caller's area */
  int32_t length; /* characters */
  int32_t size;   /* length + 1 */
} poolmap_entry_t;

/* The module's messages: "brokd_lib", "poolmap", set 69. */
QL_API const imsg_msg_table_t *_poolmap_brokd_msg_table_adr(void);

/*
 * Cracks a map text, which is cut in place, into its translations.  With `check` non-zero both
 * sides of every translation must end with a separator.  On success *count is the number of
 * translations (0 for an empty text) and *prefixes and *targets are arrays of that many
 * entries; arrays and texts live in `area` until it is deleted (also what a failed crack
 * allocated).  Returns 0; TBS_ST_EINVAL after one message for a translation without "="
 * (message 5), an empty or unchecked prefix (2) or target (3); TBS_ST_ENOMEM.
 */
QL_API tbs_status_t poolmap_crack_mapstring_and_check(char *map, stg_area_t area, int check,
                                                      int32_t *count,
                                                      poolmap_entry_t **prefixes,
                                                      poolmap_entry_t **targets);
/* poolmap_crack_mapstring_and_check with the check. */
QL_API tbs_status_t poolmap_crack_mapstring(char *map, stg_area_t area, int32_t *count,
                                            poolmap_entry_t **prefixes,
                                            poolmap_entry_t **targets);
/*
 * Cracks the value of the "poolmap" attribute of a mount options text ("pvob,poolmap=..."),
 * which is cut in place, with the check.  Without the attribute, or without a value, *count is
 * 0 and the status 0.
 */
QL_API tbs_status_t poolmap_crack_mntopts(char *options, stg_area_t area, int32_t *count,
                                          poolmap_entry_t **prefixes,
                                          poolmap_entry_t **targets);

/*
 * Rewrites pathname by the first translation whose prefix is a leading part of it (compared as
 * pathnames): target and the rest of the pathname into buffer (`size` bytes).  When none
 * applies buffer holds "".  Returns 0, or TBS_ST_ENAMETOOLONG when the result does not fit.
 */
QL_API tbs_status_t poolmap_translate_pathname(const char *pathname, int32_t count,
                                               const poolmap_entry_t *prefixes,
                                               const poolmap_entry_t *targets, size_t size,
                                               char *buffer);
/*
 * Rewrites a whole pool pathname: the pathname with a separator appended runs through every
 * translation in order, each one that equals the current text replacing it by its target, and
 * the last separator of the result is removed.  When none applies buffer holds "".
 * Returns 0; TBS_ST_ENAMETOOLONG when a text does not fit `size`; TBS_ST_ERROR after messages
 * 0 and 1 when the result is empty.
 */
QL_API tbs_status_t poolmap_translate_poolname(const char *pool, int32_t count,
                                               const poolmap_entry_t *prefixes,
                                               const poolmap_entry_t *targets, size_t size,
                                               char *buffer);

QL_END_DECLS

#endif
