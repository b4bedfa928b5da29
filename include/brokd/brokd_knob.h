/*
 * Site configuration knobs: named settings of the product (view cache size, reservation policy
 * of checkouts, replication limits, file-system driver tunables) that an administrator sets
 * for the whole site, one host or one user, over a built-in default.  Each knob has up to five
 * value sources, its knoblets, tried from the most specific to the most general (4 user, 3 host,
 * 2 and 1 site, 0 install default); the first that holds a value decides.
 *
 * Defaults for this header: calls return a tbs status: 0; TBS_ST_ERROR (1001) after an
 * internal-error message (unknown id, wrong type, missing or wrong knoblet, no value anywhere);
 * TBS_ST_NOT_FOUND (1002) for no such name; TBS_ST_EINVAL (1072) after its message for a value
 * that does not convert, is out of range, or does not fit the caller's buffer; or the status of
 * the storage (registry, files, parameters).  `host` names the registry host whose "site_config"
 * database holds the site knoblets (NULL: the configured registry host); it selects no other
 * host's files or parameters.  Texts are the active code page.  Pointer arguments are non-NULL
 * unless a call says otherwise.  Threads: the knob table is process-wide, filled once.
 */
#ifndef BROKD_BROKD_KNOB_H
#define BROKD_BROKD_KNOB_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* Knob types. */
enum { BROKD_KNOB_BOOLEAN = 0, BROKD_KNOB_INTEGER = 1, BROKD_KNOB_STRING = 2 };

/* Knoblets: value sources, numbered as tried last to first. */
enum {
  BROKD_KNOBLET_DEFAULT = 0,
  BROKD_KNOBLET_SITE = 1,
  BROKD_KNOBLET_SITE_TD = 2, /* the site knoblet of the replication add-on's knobs */
  BROKD_KNOBLET_HOST = 3,
  BROKD_KNOBLET_USER = 4,
  BROKD_KNOBLET_COUNT = 5
};

#define BROKD_KNOB_COUNT 56
#define BROKD_KNOB_NAME_MAX 59
#define BROKD_KNOB_VALUE_SIZE 1024 /* room of a site or file value */

/* Knob ids used by name. */
enum {
  BROKD_KNOB_VIEW_CACHE_SIZE = 1,
  BROKD_KNOB_VIEW_SHAREABLE_DOS = 2,
  BROKD_KNOB_CHECKOUT_RESERVE_POLICY = 3,
  BROKD_KNOB_CHECKIN_PRESERVE_TIME = 6,
  BROKD_KNOB_TD_VOB_MAX_IMPORT_ATTEMPTS = 11,
  BROKD_KNOB_TD_VOB_IMPORT_RETRY_FREQUENCY = 12,
  BROKD_KNOB_DEZO_LARGEINIT = 30,
  BROKD_KNOB_DEZO_EXPECTED_ZONE_COUNT = 48,
  BROKD_KNOB_DEZO_ACENABLED = 49
};

/* The knobs' names, descriptions and messages: "brokd_lib", "brokd/knob", set 83, 136 texts. */
QL_API const imsg_msg_table_t *_brokd_knob_brokd_msg_table_adr(void);
/* The build server's control-file rule texts: "brokd_lib", "BLDSVR", set 68, 36 texts. */
QL_API const imsg_msg_table_t *_bldsvr_brokd_msg_table_adr(void);

/* --- The knob table --- */

/* Stores the id at position `index` (0 at the end) and returns the next position, or 0 at the
 * end.  A walk starts at 0. */
QL_API int brokd_knob_next(int index, int32_t *id);
/* As brokd_knob_next over the knobs that have `knoblet`. */
QL_API int brokd_knob_next_with_knoblet(int knoblet, int index, int32_t *id);
QL_API tbs_status_t brokd_knob_type(int32_t id, int32_t *type);
/* The knob's name and description; the texts are the table's. */
QL_API tbs_status_t brokd_knob_name(int32_t id, const char **text);
QL_API tbs_status_t brokd_knob_description(int32_t id, const char **text);
/* The knob of `name`, compared without regard to case; 1002 with *id 0 when none. */
QL_API tbs_status_t brokd_knob_id_by_name(const char *name, int32_t *id);
/* The same; 1002 also when the knob lacks `knoblet`. */
QL_API tbs_status_t brokd_knob_id_by_name_and_knoblet(const char *name, int knoblet,
                                                      int32_t *id);

/* --- Range checks (no storage touched) --- */

QL_API tbs_status_t brokd_knob_range_check_boolean(int32_t id);
QL_API tbs_status_t brokd_knob_range_check_integer(int32_t id, int32_t value);
QL_API tbs_status_t brokd_knob_range_check_string(int32_t id, const char *text);

/* --- Effective values: the first knoblet, 4 down to 0, that holds a value --- */

QL_API tbs_status_t brokd_knob_get_boolean(int32_t id, const char *host, int32_t *value);
QL_API tbs_status_t brokd_knob_get_integer(int32_t id, const char *host, int32_t *value);
/* String knobs; `size` bytes of buffer.  The spelling form clears the buffer first. */
QL_API tbs_status_t brokd_knob_get_string(int32_t id, const char *host, size_t size,
                                          char *buffer);
QL_API tbs_status_t brokd_knob_get_value_spelling(int32_t id, const char *host, size_t size,
                                                  char *buffer);

/* --- One knoblet ---
 * A knoblet without a value gives 0 with *is_set 0; *is_set is 1 when it holds a value that
 * converts (or fits).  The spelling forms take knobs of any type. */

QL_API tbs_status_t brokd_knoblet_get_boolean(int32_t id, int knoblet, const char *host,
                                              int32_t *is_set, int32_t *value);
QL_API tbs_status_t brokd_knoblet_get_integer(int32_t id, int knoblet, const char *host,
                                              int32_t *is_set, int32_t *value);
QL_API tbs_status_t brokd_knoblet_get_string(int32_t id, int knoblet, const char *host,
                                             int32_t *is_set, size_t size, char *buffer);
QL_API tbs_status_t brokd_knoblet_get_value_spelling(int32_t id, int knoblet, const char *host,
                                                     int32_t *is_set, size_t size, char *buffer);

/* Stores "TRUE" or "FALSE"; the decimal text after the range check; the text after the range
 * check; a spelling of the knob's type (integers with K, M or G) as given, after the range
 * check.  Knoblet 0 cannot be written (1001). */
QL_API tbs_status_t brokd_knoblet_set_boolean(int32_t id, int knoblet, const char *host,
                                              int32_t value);
QL_API tbs_status_t brokd_knoblet_set_integer(int32_t id, int knoblet, const char *host,
                                              int32_t value);
QL_API tbs_status_t brokd_knoblet_set_string(int32_t id, int knoblet, const char *host,
                                             const char *text);
QL_API tbs_status_t brokd_knoblet_set_value_from_spelling(int32_t id, int knoblet,
                                                          const char *host, const char *text);
/* Removes the knoblet's value. */
QL_API tbs_status_t brokd_knoblet_unset_value(int32_t id, int knoblet, const char *host);

/* --- Installation defaults of the driver tunables --- */

/* The value the knob's driver parameter had at installation, converted and range-checked;
 * 1072 for a knob without a driver parameter or of the other type.  `unused` is not read. */
QL_API tbs_status_t adm_host_knoblet_get_install_default_boolean(int32_t id, const char *unused,
                                                                 int32_t *value);
QL_API tbs_status_t adm_host_knoblet_get_install_default_integer(int32_t id, const char *unused,
                                                                 int32_t *value);
/* Sets the knob's driver parameter back to its installation value, or unsets the host knoblet
 * when the installation recorded none; 1072 for a knob without a driver parameter. */
QL_API tbs_status_t adm_host_knoblet_set_install_default(int32_t id, const char *host);

QL_END_DECLS

#endif
