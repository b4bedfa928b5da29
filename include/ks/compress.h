/*
 * The buffer compressor: a sliding-window coder (4096-byte window, matches of 3 to 34 bytes,
 * literals of 8 or 9 bits) whose compressed form is
 *
 *   offset  size  field
 *   0       1     format number, 1
 *   1       4     length of the uncompressed data, big-endian
 *   5       var   bit stream, most significant bit first:
 *                 0 + 7 bits         literal 0x00..0x7F
 *                 1 1 + 7 bits       literal 0x80..0xFF (a 1, then the byte)
 *                 1 0 + 12 + 5 bits  match: distance - 1, length - 3
 *
 * Defaults for this header: data arguments are non-NULL when their length is above 0; results
 * are heap blocks (stg_malloc) that the caller releases with stg_free.
 */
#ifndef KS_COMPRESS_H
#define KS_COMPRESS_H

#include <stdint.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * Compresses `length` bytes at `data`.  Returns the compressed form, its size in
 * *compressed_length (the block holds length x 1.25 + 32 bytes, which the format never
 * exceeds); NULL and 0 when the block cannot be allocated.
 */
QL_API void *compress_compress(uint32_t length, const void *data, uint32_t *compressed_length);

/*
 * Decompresses `compressed_length` bytes at `data`.  Returns the uncompressed bytes, their
 * number in *length.  A stream that is not of the format, ends early, or holds a match that
 * reaches before the output or past its length prints "Bad format number for "compressed data""
 * and returns NULL with *length 0; so does a failed allocation, after "Unable to allocate
 * storage.".  Any input is safe to pass.
 */
QL_API void *compress_uncompress(uint32_t compressed_length, const void *data, uint32_t *length);

QL_END_DECLS

#endif
