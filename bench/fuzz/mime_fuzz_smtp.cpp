// The mail client's SMTP reply reader on arbitrary bytes, as the mime_fuzz target's second
// half: the input arrives in receives of sizes taken from its first byte, with a receive error
// where a size comes out as zero, and replies are read until the bytes run out.  Every read
// must end; messages and traces go nowhere.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include "tbs_notify_priv.h"

namespace fuzz {

namespace {

struct Feed {
  const uint8_t *data;
  size_t size;
  size_t pos;
  unsigned step;  // shapes the receive sizes
};

ssize_t receive(void *ctx, char *buf, size_t size) {
  Feed *f = static_cast<Feed *>(ctx);
  if (f->pos >= f->size) return 0;
  const size_t chunk = (f->step * (f->pos + 1)) % 97;
  if (chunk == 0 && f->step % 3 == 0) {
    ++f->pos;  // the error consumes a byte, so that the feed always moves on
    errno = ECONNRESET;
    return -1;
  }
  size_t n = chunk == 0 ? 1 : chunk;
  if (n > size) n = size;
  if (n > f->size - f->pos) n = f->size - f->pos;
  memcpy(buf, f->data + f->pos, n);
  f->pos += n;
  return ssize_t(n);
}

}  // namespace

void smtp_replies(const uint8_t *data, size_t size) {
  if (size < 1) return;
  Feed feed = {data + 1, size - 1, 0, data[0] | 1u};
  tbs::SmtpReplyReader reader(&receive, &feed, (data[0] & 0x80) != 0);
  static const char *const kAccepted[] = {"250", "251"};
  // Each read takes at least one line or one receive: the loop is bounded by the input.
  for (size_t i = 0; i <= size + 1 && feed.pos < feed.size; ++i)
    reader.read(kAccepted, 2, (i & 1) != 0);
}

}  // namespace fuzz
