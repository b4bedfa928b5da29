/*
 * Attribute values: the value types, their text forms both ways, the form in which the
 * database server keeps them, copies, comparison, range texts and the range and enumeration
 * checks.  Messages come from the module's table (catalogue "vob_lib", subsystem "vob/val",
 * set 36, 22 texts).
 *
 * Defaults for this header: calls return a tbs status; failures print their message (or log
 * an internal error) and give TBS_ST_ERROR (1001) unless stated.  A string value's text and
 * an opaque value's bytes belong to the value and live in the memory area they were made in
 * (STG_AREA_HEAP: the heap, released by val_free_value).  Threads: the bound thread.
 */
#ifndef VOB_SESSION_VAL_H
#define VOB_SESSION_VAL_H

#include <stddef.h>

#include "db_server/db_proto.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Value types (vob_vtype_t): 0 none, then VOB_VTYPE_INTEGER (1) to VOB_VTYPE_OPAQUE (5). */
#define VOB_VTYPE_NONE 0

QL_API const imsg_msg_table_t *_val_vob_msg_table_adr(void);

/* --- Names of value types --- */

/* The type's name in `buffer`; NULL (after the internal error "String buffer too small.")
 * when it does not fit. */
QL_API char *val_vtype_to_str(vob_vtype_t type, size_t size, char *buffer);
/* "integer" ... "opaque" give 1 to 5, a NULL text the string type; another text prints
 * "Unrecognized value type". */
QL_API tbs_status_t val_str_to_vtype(const char *text, vob_vtype_t *type);

/* --- Text forms --- */

/*
 * Reads `text` as a value of `type` into *value (cleared first), allocating a string or the
 * bytes in `area`.  Integers: decimal, 0x hexadecimal or 0 octal with an optional sign, read
 * wholly and within the signed 32-bit range.  Reals read wholly; times in any form of the date
 * parser; strings in double quotes with backslash escapes; opaque values as pairs of hex
 * digits, line feeds between digits skipped, not empty.  Nothing is read past the text's end.
 * What was allocated before a failure stays in the area.
 */
QL_API tbs_status_t val_str_to_value(vob_vtype_t type, const char *text, stg_area_t area,
                                     vob_value_t *value);
/* The text of a value in `area` (strings between double quotes with `quote`; opaque bytes as
 * lowercase hex pairs).  A time whose seconds are negative gives *text NULL and 0. */
QL_API tbs_status_t val_value_to_str(const vob_value_t *value, int quote, stg_area_t area,
                                     char **text);

/* --- The database form --- */

/* Integers, reals and times are copied into *db; a string (with its terminator) or opaque
 * bytes go to the server's value store, whose handle *db keeps.  Database failures are
 * reported as the session core reports them. */
QL_API tbs_status_t val_value_to_dbvalue(vobh_t vobh, const vob_value_t *value,
                                         db_attr_value_t *db);
/* Releases the server's stored value, if any, and clears the handle. */
QL_API tbs_status_t val_free_dbvalue(vobh_t vobh, db_attr_value_t *db);
/* The value of `type` from *db; a string or the bytes come from the server onto the heap.  A
 * short answer or a string without its terminator logs "Unexpected error." (the buffer is
 * freed). */
QL_API tbs_status_t val_dbvalue_to_value(vobh_t vobh, vob_vtype_t type,
                                         const db_attr_value_t *db, vob_value_t *value);

/* --- Copies --- */

/* A copy whose string or bytes live in `area`; 0. */
QL_API tbs_status_t val_copy_value(const vob_value_t *value, stg_area_t area, vob_value_t *copy);
/* Frees a heap string or heap bytes and clears the pointer. */
QL_API tbs_status_t val_free_value(vob_value_t *value);

/* --- Order and equality --- */

/* *order -1, 0 or 1 (strings: the locale collation's own sign).  Times order by their seconds
 * taken as unsigned numbers, micro-seconds ignored; opaque values cannot be ordered. */
QL_API tbs_status_t val_cmp_value(const vob_value_t *a, const vob_value_t *b, int *order);
/* *equal 1 or 0; opaque values are equal when their bytes are. */
QL_API tbs_status_t val_eq_value(const vob_value_t *a, const vob_value_t *b, int *equal);
/* 1 when both are NULL or both are given, of one type and equal; else 0. */
QL_API int val_quickcmp_value(const vob_value_t *a, const vob_value_t *b);

/* --- Ranges and enumerations --- */

/* ">= 1 and <= 10" and the like (bounds quoted when strings); at least one bound.  A text that
 * does not fit gives 1084. */
QL_API tbs_status_t val_range_to_str(const vob_value_t *low, int low_exclusive,
                                     const vob_value_t *high, int high_exclusive, size_t size,
                                     char *buffer);
/* 0 when the value lies in the range, else "Value ... is not in range" and 1001. */
QL_API tbs_status_t val_check_in_range(const vob_value_t *low, int low_exclusive,
                                       const vob_value_t *high, int high_exclusive,
                                       const vob_value_t *value);
/* 0 when the value equals one of values[0 .. count-1], else "... not a legal enumerated
 * value" and 1001. */
QL_API tbs_status_t val_check_in_enums(const vob_value_t *values, int count,
                                       const vob_value_t *value);

QL_END_DECLS

#endif
