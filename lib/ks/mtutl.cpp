// Blocked stream I/O over a run-time stream's descriptor, and the tape operations.
#include "ks/mtutl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "host/host_tape.h"
#include "ks/pfm.h"
#include "nt/nterrors.h"

namespace {

// The state of one direction. It belongs to the module and not to a FILE, so all streams read
// through it share one buffer and one position.
struct Stream {
  char *ptr = nullptr;   // the current position in the buffer
  char *base = nullptr;  // the buffer
  char *end = nullptr;   // its end
  int flags = 0;
  size_t count = 0;      // read: bytes left; write: bytes free
  int fd = -1;
  long total = 0;        // read: bytes handed out since the last reset
};

size_t g_blksize = 0;
// Both are null until mtutl_fopen; comparing with wfp is also how buffer() tells the directions
// apart.
Stream *rfp = nullptr;
Stream *wfp = nullptr;
Stream g_read, g_write;

// The stream's access bits as the run-time stream has them.
int access_bits(FILE *stream) {
  int fl = fcntl(fileno(stream), F_GETFL);
  // Without access bits, both mtutl_fread and mtutl_fwrite refuse the stream with EBADF.
  if (fl < 0) return 0;
  switch (fl & O_ACCMODE) {
    case O_RDONLY: return MTUTL_READ;
    case O_WRONLY: return MTUTL_WRITE;
    default: return MTUTL_RW | MTUTL_READ | MTUTL_WRITE;
  }
}

// The block buffer, allocated on the first transfer; false (error flag set) without a block
// size or memory.
bool buffer(Stream *s, FILE *stream) {
  if (s->flags & MTUTL_BUFFER) return true;
  if (g_blksize == 0 || (s->base = static_cast<char *>(malloc(g_blksize))) == nullptr) {
    s->flags |= MTUTL_ERROR;
    return false;
  }
  s->flags |= MTUTL_BUFFER;
  s->end = s->base + g_blksize;
  s->ptr = s->base;
  // A fresh write buffer has a whole block free; a fresh read buffer holds nothing, which makes
  // the first mtutl_fread fetch a block.
  s->count = s == wfp ? g_blksize : 0;
  setbuf(stream, nullptr);
  return true;
}

// The count is left as it was; buffer() sets it anew together with the next block.
void release(Stream *s) {
  if (s == nullptr) return;
  free(s->base);
  s->base = s->ptr = s->end = nullptr;
  s->flags &= ~MTUTL_BUFFER;
}

void reset_read() {
  rfp->ptr = rfp->base;
  rfp->count = 0;
  rfp->total = 0;
  rfp->flags &= ~MTUTL_END;
}

void reset_write() {
  wfp->ptr = wfp->base;
  wfp->count = wfp->base != nullptr ? g_blksize : 0;
}

bool write_block(int fd, const char *block) {
  size_t done = 0;
  while (done < g_blksize) {
    ssize_t n = write(fd, block + done, g_blksize - done);
    // A write that takes nothing counts as a failure, or the loop might never end. Partial writes
    // go on from where they stopped.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Rounds up, so a partly transferred item counts: 10 bytes of 4-byte items give 3. The size must
// not be zero.
size_t items(size_t bytes, size_t size) { return (bytes + size - 1) / size; }

}  // namespace

// A change of size drops whatever the buffers hold, so pending output must first go out through
// mtutl_write_full.
size_t mtutl_set_blksize(size_t size) {
  if (size != g_blksize) {
    // Buffers are one block long: a new size takes new ones.
    release(rfp);
    release(wfp);
  }
  g_blksize = size;
  return size;
}

size_t mtutl_get_blksize(void) { return g_blksize; }

// Must run before mtutl_fread or mtutl_fwrite. A repeated call keeps the buffers but forgets their
// content.
int mtutl_fopen(void) {
  rfp = &g_read;
  wfp = &g_write;
  reset_read();
  reset_write();
  return 0;
}

// Returns count once all bytes are taken in, though the tail may still wait in the buffer. With
// 512-byte blocks and an empty buffer, 1200 bytes send 1024 to the device and keep 176 until the
// block fills or mtutl_write_full runs.
size_t mtutl_fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  PFM_ASSERT(wfp != NULL);
  const int bits = access_bits(stream);
  wfp->flags = (wfp->flags & ~(MTUTL_READ | MTUTL_WRITE | MTUTL_RW)) | bits;
  if (!(bits & MTUTL_WRITE)) {
    errno = EBADF;
    return size_t(-1);
  }
  wfp->fd = fileno(stream);
  if (!buffer(wfp, stream)) return 0;
  if (size == 0 || count == 0) return count;
  const char *p = static_cast<const char *>(data);
  const size_t total = size * count;
  size_t taken = 0, written = 0;  // caller bytes taken in, and those in written blocks
  bool first = true;
  while (taken < total) {
    const size_t buffered = size_t(wfp->ptr - wfp->base);
    // Only an empty buffer may be bypassed; otherwise these bytes would overtake the ones already
    // waiting.
    if (buffered == 0 && total - taken >= g_blksize) {
      // Whole blocks of the caller's data go straight to the device.
      if (!write_block(wfp->fd, p + taken)) {
        wfp->flags |= MTUTL_ERROR;
        return first ? 0 : items(written, size);
      }
      taken += g_blksize;
      written = taken;
      first = false;
      continue;
    }
    const size_t n = std::min(wfp->count, total - taken);
    memcpy(wfp->ptr, p + taken, n);
    wfp->ptr += n;
    wfp->count -= n;
    taken += n;
    if (wfp->count == 0) {
      const bool ok = write_block(wfp->fd, wfp->base);
      // The buffer is emptied even when the write failed, so the block is not tried again.
      reset_write();
      if (!ok) {
        wfp->flags |= MTUTL_ERROR;
        return first ? 0 : items(written, size);
      }
      written = taken;
      first = false;
    }
  }
  return count;
}

// Pads the last partial block with zeros: 100 bytes in a 512-byte block are followed by 412 zeros.
// With nothing pending, no block is written.
int mtutl_write_full(void) {
  PFM_ASSERT(wfp != NULL);
  if (wfp->base == nullptr || wfp->ptr == wfp->base) return 0;
  memset(wfp->ptr, 0, wfp->count);
  const bool ok = write_block(wfp->fd, wfp->base);
  reset_write();
  if (!ok) {
    wfp->flags |= MTUTL_ERROR;
    return 1;
  }
  return 0;
}

size_t mtutl_fread(void *out, size_t size, size_t count, FILE *stream) {
  PFM_ASSERT(rfp != NULL);
  const int bits = access_bits(stream);
  rfp->flags = (rfp->flags & ~(MTUTL_READ | MTUTL_WRITE | MTUTL_RW)) | bits;
  if (!(bits & MTUTL_READ)) {
    errno = EBADF;
    return size_t(-1);
  }
  rfp->fd = fileno(stream);
  // The end mark persists across calls until reset_read clears it, through mtutl_rewind or
  // mtutl_fopen.
  if (rfp->flags & MTUTL_END) {
    // The descriptor is at the end of its data: a read through the stream marks it so.
    (void)fgetc(stream);
    return 0;
  }
  if (!buffer(rfp, stream)) return 0;
  if (size == 0 || count == 0) return 0;
  char *p = static_cast<char *>(out);
  const size_t want = size * count;
  size_t got = 0;
  while (got < want) {
    if (rfp->count == 0) {
      ssize_t n;
      while ((n = read(rfp->fd, rfp->base, g_blksize)) < 0 && errno == EINTR) {
      }
      if (n == 0) {
        rfp->flags |= MTUTL_END;
        break;
      }
      // Input must come in whole blocks: with a block size of 512, a read of 300 bytes sets the
      // error flag and none of them are handed out. Bytes gathered earlier in the call are still
      // returned.
      if (n < 0 || size_t(n) < g_blksize) {
        rfp->flags |= MTUTL_ERROR;
        break;
      }
      rfp->ptr = rfp->base;
      rfp->count = g_blksize;
    }
    const size_t n = std::min(rfp->count, want - got);
    memcpy(p + got, rfp->ptr, n);
    rfp->ptr += n;
    rfp->count -= n;
    got += n;
  }
  rfp->total += long(got);
  // The stream is touched only when the call delivered nothing; after a partial result, the next
  // call does it.
  if (got == 0 && (rfp->flags & MTUTL_END)) (void)fgetc(stream);
  return items(got, size);
}

long mtutl_ftell(void) { return rfp != nullptr ? rfp->total : 0; }

int mtutl_read_flags(void) { return rfp != nullptr ? rfp->flags : 0; }
int mtutl_write_flags(void) { return wfp != nullptr ? wfp->flags : 0; }

int mtutl_prepare(int descriptor) {
  // Asks for the status up to six times and stops at the first success. The result is 0 either
  // way, so a lasting failure has to show in the operation that follows.
  for (int i = 0; i < 6; ++i)
    if (host_get_tape_status(descriptor) == NT_ERROR_SUCCESS) break;
  return 0;
}

// A descriptor of -1 means the stream's own. Buffered input and the count of mtutl_ftell are reset
// first, so they are gone even if positioning fails.
int mtutl_rewind(int descriptor, FILE *stream) {
  if (rfp == nullptr) mtutl_fopen();
  reset_read();
  if (descriptor == -1) {
    if (stream == nullptr || (descriptor = fileno(stream)) < 0) return 1;
  }
  mtutl_prepare(descriptor);
  if (host_set_tape_position(descriptor, HOST_TAPE_REWIND) != NT_ERROR_SUCCESS) {
    errno = EINVAL;
    return 1;
  }
  return 0;
}

// Writes one filemark. fflush reaches only the stream's own buffer, so a partial block held here
// needs mtutl_write_full beforehand.
int mtutl_flush(int descriptor, FILE *stream) {
  if (descriptor == -1) {
    if (stream == nullptr || fflush(stream) != 0) return 1;
    if ((descriptor = fileno(stream)) < 0) return 1;
  }
  return host_write_tapemark(descriptor, HOST_TAPE_FILEMARKS, 1) == NT_ERROR_SUCCESS ? 0 : 1;
}
