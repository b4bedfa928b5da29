// The SMTP reply reader of the mail module: lines out of a receive buffer, multi-line replies
// held to one code, the code judged against the step's accepted codes.
#include <errno.h>
#include <string.h>

#include <string>

#include "ks/imsg.h"
#include "tbs/tbs_notify.h"
#include "tbs/tbs_status.h"
#include "tbs_notify_priv.h"

namespace tbs {

namespace {

constexpr size_t kCodeLength = 3;

}  // namespace

bool SmtpReplyReader::next_line(std::string *line, bool quiet) {
  if (pos_ >= len_) {
    // One byte stays for the terminator the buffer keeps.
    const ssize_t n = receive_(ctx_, buf_, kBufferSize - 1);
    if (n < 0) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, _tbs_notify_tbs_msg_table_adr(), TBS_NOTIFY_MSG_RECEIVE_ERROR,
                   tbs_strerror(errno));
      len_ = pos_ = 0;
      return false;
    }
    len_ = size_t(n) < kBufferSize - 1 ? size_t(n) : kBufferSize - 1;
    buf_[len_] = '\0';
    pos_ = 0;
    if (skip_lf_ && len_ > 0 && buf_[0] == '\n') pos_ = 1;
    skip_lf_ = false;
    // The end of the stream reads as an empty line, which no step accepts.
  }
  const char *start = buf_ + pos_;
  const char *end = buf_ + len_;
  const char *p = start;
  while (p < end && *p != '\r' && *p != '\n') ++p;
  line->assign(start, size_t(p - start));
  if (p < end) {
    if (*p == '\r' && p + 1 == end) skip_lf_ = true;
    p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
  }
  pos_ = size_t(p - buf_);
  return true;
}

bool SmtpReplyReader::read(const char *const *accepted, int count, bool quiet) {
  const imsg_msg_table_t *table = _tbs_notify_tbs_msg_table_adr();
  std::string line;
  char first_code[kCodeLength + 1] = "";
  for (bool first = true;; first = false) {
    if (!next_line(&line, quiet)) return false;
    if (trace_) imsg_print(IMSG_KIND_TRACE, "SMTP Rcvd: %s\r\n", -1, line.c_str());
    if (line.size() <= kCodeLength) {
      if (!quiet) imsg_print(IMSG_KIND_ERROR, table, TBS_NOTIFY_MSG_WRONG_STATUS, line.c_str());
      return false;
    }
    if (first) {
      memcpy(first_code, line.data(), kCodeLength);
    } else if (memcmp(first_code, line.data(), kCodeLength) != 0) {
      if (!quiet) {
        const std::string code = line.substr(0, kCodeLength);
        imsg_print(IMSG_KIND_ERROR, table, TBS_NOTIFY_MSG_MIXED_CODES, first_code, code.c_str());
      }
      return false;
    }
    if (line[kCodeLength] != '-') break;
  }
  for (int i = 0; i < count; ++i)
    if (memcmp(accepted[i], first_code, kCodeLength) == 0) return true;
  if (trace_)
    for (int i = 0; i < count; ++i)
      imsg_print(IMSG_KIND_TRACE, "Resp status: want \"%s\" have \"%s\".\n", -1, accepted[i],
                 first_code);
  if (!quiet) imsg_print(IMSG_KIND_ERROR, table, TBS_NOTIFY_MSG_WRONG_STATUS, line.c_str());
  return false;
}

}  // namespace tbs
