// Notices by electronic mail: the three entry points, the mail domain, the mask texts and the
// SMTP conversation with its header lines and the transparent body.
//
// Recipients and the subject come from configuration and from users, and both end up inside
// commands and header lines: a line end in either would let it add commands or headers of its
// own.  Recipients that could do so are refused before their command is built, and the
// subject's control characters become blanks before it is encoded.  The body goes out with
// every line end as CRLF and every line that begins with a point stuffed, so that no body can
// hold the end-of-data line.
#include "tbs/tbs_notify.h"

#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n_mime.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_cvt.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "tbs_notify_priv.h"

namespace {

using tbs::SmtpReplyReader;

#define TBS_NOTIFY_MSG_ID(name, id, text) id,
#define TBS_NOTIFY_MSG_TEXT(name, id, text) text,
const char *const kTbsNotifyTexts[] = {TBS_NOTIFY_MSG_LIST(TBS_NOTIFY_MSG_TEXT)};
const uint16_t kTbsNotifyIds[] = {TBS_NOTIFY_MSG_LIST(TBS_NOTIFY_MSG_ID)};
#undef TBS_NOTIFY_MSG_ID
#undef TBS_NOTIFY_MSG_TEXT

static_assert(tbs::TBS_NOTIFY_MSG_COUNT == 20);

const imsg_msg_table_t kTbsNotifyTable = {
    "tbs_lib",       "tbs_notify", 5, uint16_t(tbs::TBS_NOTIFY_MSG_COUNT),
    kTbsNotifyTexts, kTbsNotifyIds};

const strutl_flag_item_t kMaskNames[] = {
    {"<none>", TBS_NOTIFY_DELIVERY_NONE},
    {"email", TBS_NOTIFY_DELIVERY_EMAIL},
};
constexpr int kMaskNameCount = int(sizeof kMaskNames / sizeof kMaskNames[0]);

// Process-wide settings: the source character set of the last tbs_notify_pname or
// tbs_notify_fp (none before either: the platform's default) and the trace switch.
std::optional<std::string> g_source_charset;
int g_trace = 0;

constexpr size_t kTbsNotifyLineSize = 2048;  // work buffer of a command or header line
constexpr size_t kSenderSize = 3072;  // work buffer of the sender command
constexpr size_t kServerNameSize = 64;
constexpr size_t kTbsNotifyDomainSize = 1024;
constexpr int kTimeLimitSeconds = 60;
constexpr double kRatio = 0.8;
constexpr char kDefaultSender[] = "Quillon";
constexpr char kService[] = "25";

template <class... Args>
void tbs_notify_error(int index, Args... args) {
  imsg_print(IMSG_KIND_ERROR, &kTbsNotifyTable, index, args...);
}

template <class... Args>
void warning(int index, Args... args) {
  imsg_print(IMSG_KIND_WARNING, &kTbsNotifyTable, index, args...);
}

bool tracing() {
  if (g_trace != 0) return true;
  return imsg_should_trace("tbs_notify", 2) && imsg_get_desired_verbosity() >= 2;
}

const char *source_charset() { return g_source_charset ? g_source_charset->c_str() : nullptr; }

const char *sender_name() {
  const char *login = sysutl_myloginname();
  return login != nullptr ? login : kDefaultSender;
}

// A recipient is written into RCPT and the To line as given: one that holds a line end, an
// angle bracket or another control character could close the address early or add commands.
bool safe_recipient(const char *recipient) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(recipient); *p; ++p)
    if (*p < 0x20 || *p == 0x7f || *p == '<' || *p == '>') return false;
  return true;
}

std::string blank_controls(const char *text) {
  std::string out(text);
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// The encoded body with every line end as CRLF and a point put before each line that begins
// with one.
std::string transparent_body(const char *text) {
  const size_t length = strlen(text);
  std::string out;
  out.reserve(length + length / 32 + 2);
  bool line_start = true;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  return out;
}

// "Date: Thu, 17 Dec 2026 04:05:06 +0000 (GMT)\r\n" of now, in English whatever the locale.
std::string date_line() {
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char head[64];
  snprintf(head, sizeof head, "Date: %s, %d %s ", kDays[tm.tm_wday % 7], tm.tm_mday,
           kMonths[tm.tm_mon % 12]);
  char tail[64];
  strftime(tail, sizeof tail, "%Y %H:%M:%S +0000 (GMT)\r\n", &tm);
  return std::string(head) + tail;
}

// `head` and as much of the `items`, joined by `sep`, as leaves room for the CRLF within one
// work buffer; an item that would not fit whole is left out with those after it.
std::string bounded_line(const char *head, const std::vector<std::string> &items,
                         const char *sep) {
  std::string line(head);
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t add = (i ? strlen(sep) : 0) + items[i].size();
    if (line.size() + add + 2 >= kTbsNotifyLineSize) break;
    if (i) line += sep;
    line += items[i];
  }
  return line + "\r\n";
}

// One connection to the server, closed with the object.
class TbsNotifySession {
 public:
  explicit TbsNotifySession(bool trace) : trace_(trace), reader_(&receive, this, trace) {}
  ~TbsNotifySession() {
    if (fd_ >= 0) close(fd_);
  }
  TbsNotifySession(const TbsNotifySession &) = delete;
  TbsNotifySession &operator=(const TbsNotifySession &) = delete;

  bool open(const struct addrinfo *address) {
    fd_ = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      tbs_notify_error(tbs::TBS_NOTIFY_MSG_NO_SOCKET, tbs_strerror(errno));
      return false;
    }
    // The limits turn a server that stops answering into the ordinary failure of a step (on
    // Linux the send limit bounds the connect too).
    struct timeval limit = {kTimeLimitSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd_, address->ai_addr, address->ai_addrlen) != 0) {
      const int e = errno;
      char where[128];
      sysutl_sockaddr_to_str(address->ai_addr, sizeof where, where);
      tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_CONNECT, where, tbs_strerror(e));
      return false;
    }
    return true;
  }
  // Writes text with one send; a short write fails the step as an error does.
  bool send_text(const std::string &text, bool quiet = false) {
    if (trace_) imsg_print(IMSG_KIND_TRACE, "SMTP Send: %s", -1, text.c_str());
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (!quiet) tbs_notify_error(tbs::TBS_NOTIFY_MSG_SEND_ERROR, tbs_strerror(timed_out(errno)));
      return false;
    }
    if (size_t(n) != text.size()) {
      if (!quiet) tbs_notify_error(tbs::TBS_NOTIFY_MSG_PARTIAL_SEND, int(n), int(text.size()));
      return false;
    }
    return true;
  }

  bool reply(std::initializer_list<const char *> accepted) {
    return reader_.read(accepted.begin(), int(accepted.size()), false);
  }
  bool command(const std::string &text, std::initializer_list<const char *> accepted) {
    return send_text(text) && reply(accepted);
  }
  // Sends text and reads its reply without judging either.
  void unjudged(const char *text) {
    send_text(text, true);
    reader_.read(nullptr, 0, true);
  }

  // The clean-up of every failure after the socket exists.
  void abandon() {
    if (fd_ < 0) return;
    unjudged("RSET\r\n");
    unjudged("QUIT\r\n");
    close(fd_);
    fd_ = -1;
  }

 private:
  // A time limit that ran out reads as a time-out, not as "try again".
  static int timed_out(int e) { return (e == EAGAIN || e == EWOULDBLOCK) ? ETIMEDOUT : e; }

  static ssize_t receive(void *ctx, char *buf, size_t size) {
    TbsNotifySession *self = static_cast<TbsNotifySession *>(ctx);
    const ssize_t n = recv(self->fd_, buf, size, 0);
    if (n < 0) errno = timed_out(errno);
    return n;
  }

  int fd_ = -1;
  bool trace_;
  SmtpReplyReader reader_;
};

struct MimeText {
  char *text = nullptr;
  ~MimeText() { i18n_mime_free(text); }
};

// The message after DATA: header lines, an empty line and the transparent body, each line
// sent as it is built.
bool send_message(TbsNotifySession &s, const std::vector<std::string> &to, const char *subject,
                  const char *body, const char *domain) {
  if (!s.send_text(date_line())) return false;
  char line[kTbsNotifyLineSize];
  snprintf(line, sizeof line, "From: %s%s\r\n", sender_name(), domain);
  if (!s.send_text(line)) return false;
  if (!s.send_text(bounded_line("To: ", to, ", "))) return false;
  if (subject != nullptr && *subject != '\0') {
    MimeText encoded;
    encoded.text = i18n_mime_encode_header(blank_controls(subject).c_str(), source_charset(),
                                           nullptr, kRatio);
    if (encoded.text == nullptr) return false;
    // A subject past one work buffer is cut after its last whole encoded word that fits.
    std::string text(encoded.text);
    const std::string head = "Subject: ";
    if (head.size() + text.size() + 2 >= kTbsNotifyLineSize) {
      const size_t fold = text.rfind("\r\n\t", kTbsNotifyLineSize - head.size() - 3);
      text.resize(fold == std::string::npos ? 0 : fold);
    }
    if (!s.send_text(head + text + "\r\n")) return false;
  }
  if (!s.send_text("MIME-Version: 1.0\r\n")) return false;
  i18n_mime_encoding_t kind = I18N_MIME_NONE;
  MimeText charset;
  MimeText encoded;
  encoded.text = i18n_mime_encode(body, source_charset(), nullptr, kRatio, &kind, &charset.text);
  if (encoded.text == nullptr) return false;
  std::string type = "Content-type: text/plain;";
  if (charset.text != nullptr && *charset.text != '\0') {
    snprintf(line, sizeof line, "charset=%s\r\n", charset.text);
    type += line;
  } else {
    type += "\r\n";
  }
  if (!s.send_text(type)) return false;
  const char *transfer = kind == I18N_MIME_QUOTED_PRINTABLE ? "quoted-printable"
                         : kind == I18N_MIME_BASE64         ? "base64"
                                                            : "8bit";
  snprintf(line, sizeof line, "Content-Transfer-Encoding: %s\r\n", transfer);
  if (!s.send_text(line) || !s.send_text("\r\n")) return false;
  return s.send_text(transparent_body(encoded.text));
}

// The conversation on an open connection.  Returns true when the server took the notice.
bool converse(TbsNotifySession &s, int count, const char *const *recipients, const char *subject,
              const char *body) {
  char line[kSenderSize];
  if (!s.reply({"220"})) return false;
  snprintf(line, kTbsNotifyLineSize, "HELO %s\r\n", sysutl_myhostname());
  if (!s.command(line, {"250"})) return false;
  char domain[kTbsNotifyDomainSize];
  tbs_notify_my_mail_domain_name(domain, sizeof domain);
  snprintf(line, sizeof line, "MAIL FROM:<%s%s>\r\n", sender_name(), domain);
  if (!s.command(line, {"250"})) return false;

  std::vector<std::string> to;
  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    const char *recipient = recipients[i];
    const bool safe = safe_recipient(recipient);
    if (safe) to.emplace_back(recipient);
    const bool fits = strlen(recipient) + 12 < kTbsNotifyLineSize;
    if (safe && fits) {
      snprintf(line, kTbsNotifyLineSize, "RCPT TO:<%s>\r\n", recipient);
      if (s.command(line, {"250", "251"})) {
        ++accepted;
        continue;
      }
    }
    warning(tbs::TBS_NOTIFY_MSG_RECIPIENT_REFUSED, recipient);
  }
  if (accepted == 0) {
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_NO_RECIPIENTS);
    return false;
  }
  if (accepted < count) warning(tbs::TBS_NOTIFY_MSG_PARTIAL_DELIVERY, accepted, count);

  if (!s.command("DATA\r\n", {"354"})) return false;
  if (!send_message(s, to, subject, body, domain)) return false;
  if (!s.command("\r\n.\r\n", {"250"})) return false;
  s.unjudged("QUIT\r\n");
  return true;
}

// SMTP delivery of one notice: true when it was delivered, else false after the failure's
// message and "Unable to deliver notification via email.".
bool tbs_notify_deliver(int count, const char *const *recipients, const char *subject,
                        const char *body) {
  char server[kServerNameSize] = "";
  const int32_t r = ntregy_get_param(NTREGY_PARAM_SMTP_SERVER_HOST, sizeof server, server,
                                     nullptr);
  server[sizeof server - 1] = '\0';
  if (r != 0) {
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_NO_SERVER_NAME, unsigned(r));
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_DELIVER);
    return false;
  }
  struct addrinfo *list = nullptr;
  if (sysutl_host_addr(server, kService, SOCK_STREAM, &list) != 0 || list == nullptr) {
    if (list != nullptr) freeaddrinfo(list);
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_NO_HOST_ADDRESS, server);
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_DELIVER);
    return false;
  }
  std::unique_ptr<struct addrinfo, decltype(&freeaddrinfo)> addresses(list, &freeaddrinfo);

  TbsNotifySession session(tracing());
  bool delivered = false;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        delivered = session.open(addresses.get()) &&
                    converse(session, count, recipients, subject, body);
      },
      [&](int) {
        session.abandon();
        tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_DELIVER);
      });
  if (!delivered) {
    session.abandon();
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_DELIVER);
  }
  return delivered;
}

tbs_status_t notify(tbs_notify_delivery_mask_t mask, int count, const char *const *recipients,
                    const char *subject, const char *body) {
  bool failed = false;
  if (mask & TBS_NOTIFY_DELIVERY_EMAIL) {
    failed = !tbs_notify_deliver(count, recipients, subject, body);
    mask &= ~TBS_NOTIFY_DELIVERY_EMAIL;
  }
  if (mask != 0) {
    tbs_notify_error(tbs::TBS_NOTIFY_MSG_UNKNOWN_MASK, unsigned(mask));
    return TBS_ST_ERROR;
  }
  return failed ? TBS_ST_ERROR : TBS_ST_OK;
}

void set_source(const char *charset) {
  if (charset != nullptr)
    g_source_charset = std::string(charset);
  else
    g_source_charset.reset();
}

struct StgText {
  char *text = nullptr;
  ~StgText() { stg_free(text); }
};

}  // namespace

const imsg_msg_table_t *_tbs_notify_tbs_msg_table_adr(void) { return &kTbsNotifyTable; }

tbs_status_t tbs_notify(tbs_notify_delivery_mask_t mask, int count, const char *const *recipients,
                        const char *subject, const char *body) {
  try {
    return notify(mask, count, recipients, subject, body);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
}

tbs_status_t tbs_notify_pname(tbs_notify_delivery_mask_t mask, int count,
                              const char *const *recipients, const char *subject,
                              const char *path, const char *charset) {
  try {
    set_source(charset);
    StgText body;
    body.text = strutl_read(STG_AREA_HEAP, path, 0, 0, 0);
    if (body.text == nullptr) {
      tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_READ_FILE, path);
      return TBS_ST_ERROR;
    }
    return notify(mask, count, recipients, subject, body.text);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
}

tbs_status_t tbs_notify_fp(tbs_notify_delivery_mask_t mask, int count,
                           const char *const *recipients, const char *subject, FILE *stream,
                           const char *charset) {
  try {
    set_source(charset);
    StgText body;
    body.text = strutl_read_fp(STG_AREA_HEAP, 0, stream, 0, nullptr);
    if (body.text == nullptr) {
      tbs_notify_error(tbs::TBS_NOTIFY_MSG_CANNOT_READ_STREAM);
      return TBS_ST_ERROR;
    }
    return notify(mask, count, recipients, subject, body.text);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ERROR;
  }
}

int tbs_notify_trace(int value) {
  g_trace = value;
  return value;
}

const char *tbs_notify_utl_delivery_mask_to_str(tbs_notify_delivery_mask_t mask) {
  return strutl_flags_to_str(mask, ",", kMaskNames, kMaskNameCount);
}

tbs_notify_delivery_mask_t tbs_notify_utl_delivery_mask_from_str(const char *text) {
  const char *bad = nullptr;
  return strutl_flags_from_str(text, 0, ",", kMaskNames, kMaskNameCount, &bad);
}

char *tbs_notify_my_mail_domain_name(char *buffer, size_t size) {
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return buffer;
  }
  buffer[0] = '@';
  buffer[1] = '\0';
  if (ntregy_get_param(NTREGY_PARAM_MAIL_DOMAIN_NAME, uint32_t(size - 1), buffer + 1, nullptr) !=
      0) {
    snprintf(buffer, size, "@%s", sysutl_myhostname());
    return buffer;
  }
  buffer[size - 1] = '\0';
  if (buffer[1] == '\0') buffer[0] = '\0';
  return buffer;
}
