/*
 * Blocked stream I/O: a stream read and written in whole blocks of one size, as tape devices
 * need, and the tape operations of replication packets on tape (wait until ready, rewind,
 * write a file mark).  The process has one read stream and one write stream; the run-time
 * stream given names the descriptor, which the layer reads and writes directly (the stream is
 * switched to unbuffered).
 *
 * Defaults for this header: counts are items of `size` bytes; an item at least partly
 * transferred counts.  Threads: the two streams are process-wide and unguarded.
 */
#ifndef KS_MTUTL_H
#define KS_MTUTL_H

#include <stddef.h>
#include <stdio.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* Stream flags. */
#define MTUTL_READ 0x1
#define MTUTL_WRITE 0x2
#define MTUTL_END 0x10       /* the device gave no more data */
#define MTUTL_ERROR 0x20     /* a block could not be read or written whole */
#define MTUTL_RW 0x80
#define MTUTL_BUFFER 0x100   /* the block buffer is allocated */

/* The block size in bytes (0 at start: no transfer possible); returns size. */
QL_API size_t mtutl_set_blksize(size_t size);
QL_API size_t mtutl_get_blksize(void);
/* Resets both streams: nothing buffered, the read total 0, the end flag cleared.  0. */
QL_API int mtutl_fopen(void);
/* Appends to the write block, writing each full block to the stream's descriptor; -1 with
 * EBADF for a stream not open for writing; count, or fewer after a failed block (0 when the
 * call's first block failed), with MTUTL_ERROR set. */
QL_API size_t mtutl_fwrite(const void *data, size_t size, size_t count, FILE *stream);
/* Pads a partly filled write block with zero bytes and writes it: 0, or 1 with MTUTL_ERROR. */
QL_API int mtutl_write_full(void);
/* Serves items from whole blocks read from the stream's descriptor; -1 with EBADF for a stream
 * not open for reading; 0 with the stream at end of file once the data has ended. */
QL_API size_t mtutl_fread(void *buffer, size_t size, size_t count, FILE *stream);
/* The bytes the read stream has handed out since the last reset. */
QL_API long mtutl_ftell(void);
/* The flags of the read and the write stream (MTUTL_*). */
QL_API int mtutl_read_flags(void);
QL_API int mtutl_write_flags(void);
/* Asks the tape's status until it is ready, at most six times; 0. */
QL_API int mtutl_prepare(int descriptor);
/* Resets the read stream and rewinds the tape (descriptor -1: the stream's); 0, or 1 (EINVAL
 * when the rewind failed). */
QL_API int mtutl_rewind(int descriptor, FILE *stream);
/* Writes one file mark (descriptor -1: the stream's, flushed first); 0 or 1. */
QL_API int mtutl_flush(int descriptor, FILE *stream);

QL_END_DECLS

#endif
