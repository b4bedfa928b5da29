/*
 * The stub run-time that generated RPC client stubs and servers link: the error routine of the
 * client stubs, helpers of generated servers, two process-wide tables of memory marks that
 * release server memory in one sweep, 16-bit and 32-bit string helpers and the build stamp.
 *
 * Defaults for this header: pointer arguments are non-NULL.  The mark tables and the caller
 * address area are process-wide and unguarded: they serve single-threaded generated servers,
 * and callers on several threads hold their own lock.  Blocks are zero-filled heap memory
 * (calloc); running out of memory for a table or a block ends the process with status 1 after
 * a line on standard error.  Nothing here returns a failure.
 */
#ifndef STUBRT_STUBRT_H
#define STUBRT_STUBRT_H

#include <stddef.h>
#include <stdint.h>

#include <rpc/rpc.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* --- Error routine of generated client stubs --- */

/*
 * Called by a generated client stub after a failed call: fills the `size` bytes of the stub's
 * result area with 0xFF and returns -1, on which the stub stops and returns that result (an int
 * result reads -1).  Any other answer would make the stub call again: with this routine every
 * stub makes exactly one attempt.  A size of 0 or less writes nothing.
 */
QL_API int err_routine(CLIENT *client, int procedure, enum clnt_stat status, void *result,
                       int size);

/* --- Helpers of generated servers --- */

/* The transient RPC program number of this process: its process id plus 500000. */
QL_API int ez_get_transient(void);

/*
 * The caller's address on `transport`, port set to 0, in one static area of the size of a
 * struct sockaddr_storage that the next call overwrites.  An IPv4 caller gives a struct
 * sockaddr_in, an IPv6 caller a struct sockaddr_in6; any other family is copied as far as the
 * area holds it.  A transport without a remote address gives an area of zeros.
 */
QL_API struct sockaddr *ez_getcaller(SVCXPRT *transport);

/* The socket type of the transport's socket: SOCK_STREAM (1) for TCP, SOCK_DGRAM (2) for UDP,
 * or 0 when the type cannot be read. */
QL_API int ez_tp_type(SVCXPRT *transport);

/* Initialisation hooks offered to generated servers: both do nothing and return 0. */
QL_API int pre_init_server(void);
QL_API int init_server(void);

/* --- Memory marks ---
 *
 * A mark is a block and the routine that frees it.  The mark table keeps marks in the order
 * they were added and releases them all with ez_freeM; the keyed table keeps marks under a
 * nonzero key and releases one key's marks with ez_freeAM.  Both tables start with room for 20
 * marks, double when full and never shrink. */

typedef void (*ez_free_routine_t)(void *block);

typedef struct ez_mark {
  void *block;
  ez_free_routine_t free_routine;
} ez_mark_t;

/* A slot of the keyed table; key 0 marks a free slot. */
typedef struct ez_keyed_mark {
  int32_t key;
  void *block;
  ez_free_routine_t free_routine;
} ez_keyed_mark_t;

/* Creates the mark table when it does not exist yet (the other calls do so themselves).  0. */
QL_API int ez_initM(void);
/* A zero-filled block of `size` bytes (1 when 0), added to the mark table with free_routine. */
QL_API void *ez_mallocM(size_t size, ez_free_routine_t free_routine);
/* Adds a mark for memory the caller obtained elsewhere.  0. */
QL_API int ez_pushM(void *block, ez_free_routine_t free_routine);
/* Calls every mark's routine with its block, first mark first, and empties the table.  0. */
QL_API int ez_freeM(void);
/* free(): the routine that matches the blocks of the run-time. */
QL_API void ez_free(void *block);

/* Creates the keyed table when it does not exist yet.  0. */
QL_API int ez_initAM(void);
/* A zero-filled block of `size` bytes (1 when 0), stored under `key` (nonzero) in the first
 * free slot. */
QL_API void *ez_mallocAM(int32_t key, size_t size, ez_free_routine_t free_routine);
/* Stores a mark for the caller's block under `key` (nonzero) in the first free slot.  0. */
QL_API int ez_pushAM(int32_t key, void *block, ez_free_routine_t free_routine);
/* Calls the routine of every mark stored under `key` and frees their slots; a key of 0 does
 * nothing.  0. */
QL_API int ez_freeAM(int32_t key);

/* --- 16-bit and 32-bit strings: a string ends at its first 0 unit --- */

QL_API int ez_strlen16(const uint16_t *s);
QL_API int ez_strlen32(const uint32_t *s);
/* Copy src with its terminator into dst; return dst. */
QL_API uint16_t *ez_strcpy16(uint16_t *dst, const uint16_t *src);
QL_API uint32_t *ez_strcpy32(uint32_t *dst, const uint32_t *src);
/* Copy units of src into dst until the terminator has been copied or n units have been, with
 * no padding (and no terminator when n units came first); n of 0 or less copies nothing.
 * Return dst. */
QL_API uint16_t *ez_strncpy16(uint16_t *dst, const uint16_t *src, int n);
QL_API uint32_t *ez_strncpy32(uint32_t *dst, const uint32_t *src, int n);

/* --- Build stamp --- */

/* Prints "stubrt" left-aligned in 33 columns, the version and the build date, as message kind
 * 0 of the message layer. */
QL_API void stubrt_print_verid(void);

QL_END_DECLS

#endif
