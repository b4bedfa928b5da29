/*
 * Universally unique identifiers (tbs_uuid_t) and object identifiers (tbs_oid_t): their two text
 * forms and the parsers that accept both, equality, order, the 32-bit hash, the time stamp of a
 * time-based identifier, generation and the null constants.
 *
 * Defaults for this header: statuses are tbs_status_t (tbs/tbs_status.h); pointer arguments are
 * non-NULL unless a function says otherwise; texts are lower-case hexadecimal ASCII.  Output
 * buffers of the dotted form hold at least 41 bytes, of the compact form at least 33.  Every
 * operation but generation is pure and may be called from any thread.
 */
#ifndef TBS_TBS_UUID_H
#define TBS_TBS_UUID_H

#include <stdint.h>
#include <stdio.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/*
 * 16 bytes in the DCE layout, the first three fields host-order integers (little-endian here):
 *   offset 0  time_low                   32 bits  low bits of the time stamp
 *   offset 4  time_mid                   16 bits  middle bits of the time stamp
 *   offset 6  time_hi_and_version        16 bits  top 12 bits of the time stamp, version on top
 *   offset 8  clock_seq_hi_and_reserved   8 bits  variant in the top 2 bits
 *   offset 9  clock_seq_low               8 bits
 *   offset 10 node                        6 bytes
 * A plain value: copied by assignment, nothing allocated.
 */
typedef struct tbs_uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
} tbs_uuid_t;

/* The identifier of a VOB or view object: the layout of tbs_uuid_t, a type of its own. */
typedef struct tbs_oid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
} tbs_oid_t;

/* All 16 bytes zero. */
QL_API extern const tbs_uuid_t TBS_UUID_NULL;
QL_API extern const tbs_oid_t TBS_OID_NULL;

/* --- Text forms --- */

/* The dotted form "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x" (40 characters), or
 * "(NULL)" for a NULL identifier.  Returns buf. */
QL_API char *tbs_uuid_to_str(const tbs_uuid_t *uuid, char *buf);
/* The compact form of 32 hexadecimal digits, or "(NULL)" for a NULL identifier.  Returns buf. */
QL_API char *tbs_uuid_to_dstr(const tbs_uuid_t *uuid, char *buf);

/*
 * Parses either form: the dotted one first, then the compact one.  Each field takes at most its
 * width of hexadecimal digits (fewer before a character that is not one), white space before a
 * field is skipped and text after the last field is ignored; the clock sequence is one 16-bit
 * field.  Returns 0, or 1001 (TBS_ST_ERROR) when neither form reads all ten fields; *out may
 * then be partly written.  tbs_dstr_to_uuid is the same operation.
 */
QL_API tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *out);
QL_API tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *out);

/*
 * Reads one word of at most 50 characters that are not white space into buf, for the caller to
 * parse; with `newline` nonzero the white space after it, line end included, is consumed too.
 * buf is set to the empty text first; with `size` 50 or less nothing is read and 0 returned.
 * Returns 1, 0 or EOF as fscanf does.
 */
QL_API int tbs_fscanf_uuid(FILE *stream, int size, int newline, char *buf);

/* --- Comparison --- */

/* 1 when all 16 bytes are equal, else 0. */
QL_API int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b);
/* -1, 0 or 1: by the low 12 bits of time_hi_and_version, then time_mid, then time_low, then
 * the 16 bytes in memory order; time-based identifiers sort by creation time. */
QL_API int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b);
/* The 32-bit hash of hash tables keyed by identifier; the null identifier hashes to 0. */
QL_API uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *uuid);

/* --- Time and generation --- */

/* The creation time of a version-1 identifier of the DCE variant, in whole seconds since
 * 1 January 1970: the low 32 bits of the count, high half zero.  Returns 0, or 1002
 * (TBS_ST_NOT_FOUND) for any other identifier, *out then untouched. */
QL_API tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *uuid, int64_t *out);

/* A new time-based identifier from the operating system.  Any failure of the system's
 * generator, an identifier unique only on this computer included, is printed as an error
 * (message 24 of _tbs_tbs_msg_table_adr with the system's code) and returns 1001. */
QL_API tbs_status_t tbs_uuid_gen(tbs_uuid_t *out);

/* --- Object identifiers: as the tbs_uuid_ operation of the same name --- */

QL_API char *tbs_oid_to_str(const tbs_oid_t *oid, char *buf);
QL_API char *tbs_oid_to_dstr(const tbs_oid_t *oid, char *buf);
QL_API tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *out);
QL_API tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *out);
QL_API int tbs_fscanf_oid(FILE *stream, int size, int newline, char *buf);
QL_API int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b);
QL_API int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b);
QL_API uint32_t tbs_oid_to_hash32(const tbs_oid_t *oid);

/* Copy the 16 bytes from one type to the other. */
QL_API void tbs_oid_to_uuid(const tbs_oid_t *oid, tbs_uuid_t *uuid);
QL_API void tbs_uuid_to_oid(const tbs_uuid_t *uuid, tbs_oid_t *oid);

QL_END_DECLS

#endif
