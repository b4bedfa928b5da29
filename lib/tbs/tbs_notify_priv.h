// Private to lib/tbs: the mail module's message list and its SMTP reply reader.  The reader
// stands alone (its bytes come through a callback) so that the fuzz target can feed it.
#ifndef TBS_TBS_NOTIFY_PRIV_H
#define TBS_TBS_NOTIFY_PRIV_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

// X(name, id, text) once per message, in index order.
// clang-format off
#define TBS_NOTIFY_MSG_LIST(X) \
  X(TBS_NOTIFY_MSG_CANNOT_CONNECT_MAILER, 1, "Unable to connect to mailer program \"%s\": %s\n") \
  X(TBS_NOTIFY_MSG_MAILER_EXIT_STATUS, 2, "Mailer exited with non-zero status: 0x%x\n") \
  X(TBS_NOTIFY_MSG_CANNOT_DELIVER, 3, "Unable to deliver notification via email.\n") \
  X(TBS_NOTIFY_MSG_NO_HOST_ADDRESS, 4, "Unable to get IP address for host \"%s\".\n") \
  X(TBS_NOTIFY_MSG_SEND_ERROR, 5, "SMTP send error: %s.\n") \
  X(TBS_NOTIFY_MSG_RECEIVE_ERROR, 6, "SMTP receive error: %s.\n") \
  X(TBS_NOTIFY_MSG_WRONG_STATUS, 7, "Wrong SMTP response status: %s.\n") \
  X(TBS_NOTIFY_MSG_PARTIAL_SEND, 8, "SMTP partial send error (%d of %d bytes sent).\n") \
  X(TBS_NOTIFY_MSG_NO_DOMAIN, 9, "Unable to get email domain string.\n") \
  X(TBS_NOTIFY_MSG_NO_SOCKET, 10, "Unable to create socket: %s.\n") \
  X(TBS_NOTIFY_MSG_CANNOT_CONNECT, 11, "Unable to connect to SMTP server \"%s\": %s.\n") \
  X(TBS_NOTIFY_MSG_NO_RECIPIENTS, 12, "No acceptable email recipients.\n") \
  X(TBS_NOTIFY_MSG_PARTIAL_DELIVERY, 13, "Partial email recipient delivery (%d out of %d).\n") \
  X(TBS_NOTIFY_MSG_UNKNOWN_MASK, 14, "Unrecognized notification delivery kind mask \"0x%x\".\n") \
  X(TBS_NOTIFY_MSG_RECIPIENT_REFUSED, 15, "Recipient \"%s\" not accepted.\n") \
  X(TBS_NOTIFY_MSG_NO_SERVER_NAME, 16, \
    "Unable to get SMTP Server Host Name from Window's registry key: 0x%x.\n") \
  X(TBS_NOTIFY_MSG_CANNOT_READ_FILE, 17, "Problem reading notify message from file \"%s\".\n") \
  X(TBS_NOTIFY_MSG_UNKNOWN_KIND, 18, "Unrecognized kind \"%d\".\n") \
  X(TBS_NOTIFY_MSG_CANNOT_READ_STREAM, 19, "Problem reading notify message from stream.\n") \
  X(TBS_NOTIFY_MSG_MIXED_CODES, 20, \
    "Parts of multiline response have different status codes: previous code is %s, while " \
    "the current code is %s")
// clang-format on

namespace tbs {

#define TBS_NOTIFY_MSG_INDEX(name, id, text) name,
enum NotifyMsg { TBS_NOTIFY_MSG_LIST(TBS_NOTIFY_MSG_INDEX) TBS_NOTIFY_MSG_COUNT };
#undef TBS_NOTIFY_MSG_INDEX

// Fills buf with at most size bytes of the server's: the count, 0 at the end of the stream, or
// -1 with errno set.
using SmtpReceive = ssize_t (*)(void *ctx, char *buf, size_t size);

// Reads the replies of one SMTP conversation.  Replies are lines; one receive fills the buffer
// and its lines serve the replies that follow until it is used up.
class SmtpReplyReader {
 public:
  SmtpReplyReader(SmtpReceive receive, void *ctx, bool trace)
      : receive_(receive), ctx_(ctx), trace_(trace) {}

  // Reads one reply, multi-line replies whole; true when its code is one of the `count` texts
  // of `accepted`.  A failure prints its message unless `quiet` (replies that are read only to
  // keep the conversation in step).
  bool read(const char *const *accepted, int count, bool quiet);

 private:
  // The next line, without its end; false after the receive error's message.
  bool next_line(std::string *line, bool quiet);

  static constexpr size_t kBufferSize = 2048;
  SmtpReceive receive_;
  void *ctx_;
  bool trace_;
  char buf_[kBufferSize];
  size_t len_ = 0;     // bytes received into buf_
  size_t pos_ = 0;     // start of the next line in buf_
  bool skip_lf_ = false;  // the last buffer ended in a CR: an LF first in the next ends nothing
};

}  // namespace tbs

#endif
