/*
 * The XDR filters of the shared basic records that every RPC protocol of the system carries:
 * plain words, names and path names held in place, 64-bit values carried in one 32-bit unit,
 * UUIDs and object ids, the file-status records, directory entries and their arrays, and the
 * null-procedure and exit records of the basic-types program.
 *
 * Defaults for this header: every filter returns 1 on success and 0 on failure (the stream's
 * position is then undefined and the caller abandons the record); no filter prints.  The
 * filters of records and texts take the stub run-time's context word as a third argument and
 * never look at it (callers through the RPC library's two-argument form may leave it out).
 * Threads: any.
 */
#ifndef TBS_TBS_XDR_H
#define TBS_TBS_XDR_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <netinet/in.h>
#include <sys/types.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

typedef int32_t tbs_boolean_t;  /* any non-zero value is true, and travels unchanged */
typedef uint32_t tbs_dbid_t;    /* database id of an object within one VOB database */
typedef int32_t vob_mtype_t;    /* meta-type code of a VOB object, 0 to 44 */
typedef uint32_t xid_t;         /* transaction id of the hand-written protocols */
typedef uint8_t tbs_byte_t;

/* Text modes of files (tbs/tbs_profile.h defines them word for word the same). */
typedef int32_t tbs_text_mode_t;
#define TBS_TEXT_MODE_UNIX 0
#define TBS_TEXT_MODE_MSDOS 1
#define TBS_TEXT_MODE_MAC 2
#define TBS_TEXT_MODE_STRIP_CR 3

/* Texts held in place: arrays inside their records. */
#define TBS_HOSTNAME_SIZE 64
#define TBS_NAME_SIZE 256
#define TBS_PNAME_SIZE 1024
#define TBS_STRING_MAX 1023  /* the longest tbs_string_t, on the wire as in memory */
typedef char tbs_hostname_t[TBS_HOSTNAME_SIZE];
typedef char tbs_name_t[TBS_NAME_SIZE];
typedef char tbs_pname_t[TBS_PNAME_SIZE];
typedef char tbs_string_t;      /* the first character of an array of TBS_STRING_MAX + 1 */
typedef char *tbs_string_p_t;

/* A directory entry: its position in the listing, the object it names, and its name. */
typedef struct tbs_dirent {
  uint32_t position;
  uint32_t dbid;
  char *name;
} tbs_dirent_t;

/* --- Plain words --- */

QL_API bool_t xdr_tbs_status_t(XDR *xdrs, tbs_status_t *value);
QL_API bool_t xdr_tbs_boolean_t(XDR *xdrs, tbs_boolean_t *value);
QL_API bool_t xdr_size_t(XDR *xdrs, size_t *value);          /* 32 bits on the wire */
QL_API bool_t xdr_tbs_dbid_t(XDR *xdrs, tbs_dbid_t *value);
QL_API bool_t xdr_tbs_ftype_t(XDR *xdrs, tbs_ftype_t *value);
QL_API bool_t xdr_tbs_fmode_t(XDR *xdrs, tbs_fmode_t *value);
QL_API bool_t xdr_vob_mtype_t(XDR *xdrs, vob_mtype_t *value);
QL_API bool_t xdr_tbs_text_mode_t(XDR *xdrs, tbs_text_mode_t *value);
QL_API bool_t xdr_xid_t(XDR *xdrs, xid_t *value);
QL_API bool_t xdr_pid_t(XDR *xdrs, pid_t *value);
/* The address word as held in memory (network order), sent as a number. */
QL_API bool_t xdr_in_addr(XDR *xdrs, struct in_addr *address);
/* A mail delivery mask (tbs_notify_delivery_mask_t). */
QL_API bool_t xdr_tbs_notify_delivery_mask_t(XDR *xdrs, uint32_t *mask);
QL_API bool_t xdr_tbs_byte_t(XDR *xdrs, tbs_byte_t *value);

/* --- Texts --- */

/* The array itself, as an XDR string of at most 63, 255, 1023 and TBS_STRING_MAX characters;
 * freeing does nothing. */
QL_API bool_t xdr_tbs_hostname_t(XDR *xdrs, char *text, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_name_t(XDR *xdrs, char *text, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_pname_t(XDR *xdrs, char *text, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_string_t(XDR *xdrs, tbs_string_t *text, ez_xdr_context_t context);
/* A text by pointer, no bound: decoding allocates when the pointer is NULL, freeing releases
 * it and sets NULL, encoding NULL fails. */
QL_API bool_t xdr_tbs_string_p_t(XDR *xdrs, tbs_string_p_t *text, ez_xdr_context_t context);

/* --- 64-bit values in one unit --- */

/* One XDR int: encoding fails, sending nothing, outside the signed 32-bit range; decoding
 * sign-extends. */
QL_API bool_t orvex_xdr_int64(XDR *xdrs, int64_t *value);
QL_API bool_t xdr_time_t(XDR *xdrs, time_t *value);

/* --- Identifiers and file status --- */

/* Four unsigned words: time_low; time_hi_and_version << 16 | time_mid; the clock-sequence
 * bytes and node[0..1]; node[2..5]. */
QL_API bool_t xdr_tbs_uuid_t(XDR *xdrs, tbs_uuid_t *uuid, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_oid_t(XDR *xdrs, tbs_oid_t *oid, ez_xdr_context_t context);
/* 17 words in the record's order, the times as seconds and microseconds. */
QL_API bool_t xdr_tbs_fstat_t(XDR *xdrs, tbs_fstat_t *fstat, ez_xdr_context_t context);
/* The database form: the size as its low (unsigned) then high (signed) half, put together
 * once the whole record has decoded. */
QL_API bool_t xdr_tbs_fstat_db_t(XDR *xdrs, tbs_fstat_db_t *fstat, ez_xdr_context_t context);

/* --- Directory entries --- */

/* The two words, then the name (at most 255 characters) into the buffer the entry points to,
 * which must be there when decoding; freeing leaves the name alone. */
QL_API bool_t xdr_tbs_dirent_t(XDR *xdrs, tbs_dirent_t *entry, ez_xdr_context_t context);
/*
 * A counted array of entries whose names lie in one block starting at `base`, carried
 * separately by the enclosing record: the count (above `maximum` fails, except when freeing),
 * then per entry the two words and the name's offset from base.  Decoding into no array with a
 * count above 0 allocates a zero-filled one (free()); freeing releases it and sets NULL.
 * Decoding sets each name to base plus its offset without knowing the block's length: it
 * refuses offsets of 2^31 or more, and the enclosing filter must refuse an offset outside its
 * names block or a name without its terminator inside it.
 */
QL_API bool_t xdr_tbs_dirent_array(XDR *xdrs, tbs_dirent_t **entries, char *base,
                                   u_int *count, u_int maximum);

/* --- The basic-types program --- */

/* The argument of procedure 0 of version 1: one XDR long set to 0; after decoding a value whose
 * lowest byte is not 0 fails. */
QL_API bool_t xdr_tbs_program_null_V1_over(XDR *xdrs, int32_t *value);
QL_API bool_t xdr_tbs_program_null_V1_back(XDR *xdrs, int32_t *value);
/* A server's exit procedure: no argument, an int result. */
QL_API bool_t xdr_server_exit_req(XDR *xdrs, void *argument);
QL_API bool_t xdr_server_exit_reply(XDR *xdrs, int32_t *result);

/* "basetypes" in 33 columns, the version and the build date and time (message kind 0). */
QL_API void basetypes_print_verid(void);

QL_END_DECLS

#endif
