// The scripted SMTP line server: a listening socket, a wake-up descriptor that ends the serving
// thread, and one conversation at a time.
#include "testbed/smtp/smtp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <cstdint>

namespace testbed {

namespace {

// Plays a scripted SMTP server on one thread. start opens the listening socket and an eventfd,
// then launches serve, which accepts a connection and lets converse run it to its end before
// accepting the next. converse collects bytes, cuts them into command lines or a message body, and
// records both under mu_, from where commands and messages copy them out. Every wait for input
// also polls the eventfd, so stop can end the thread while it is idle or in the middle of a
// conversation.
const char kEndOfData[] = "\r\n.\r\n";

// Waits until fd is readable or the wake-up descriptor fires; false for the latter.
bool wait_readable(int fd, int wake_fd) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The eventfd is not read anywhere, so it stays readable once written: the wait in converse
    // returns false, and then the one in serve does too.
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // Hang-ups and errors count as readable as well; the recv or accept that follows reports them.
    if (fds[0].revents) return true;
  }
}

std::string standard_reply(const std::string &line) {
  // Only the first four characters decide, in either case: "mail FROM:<a>" gives MAIL. An empty
  // line gives an empty verb and so the 500 reply.
  std::string verb = line.substr(0, 4);
  for (char &c : verb) c = char(toupper(static_cast<unsigned char>(c)));
  if (verb == "HELO" || verb == "EHLO") return "250 stand-in\r\n";
  if (verb == "MAIL" || verb == "RCPT" || verb == "RSET") return "250 ok\r\n";
  if (verb == "DATA") return "354 end with <CRLF>.<CRLF>\r\n";
  if (verb == "QUIT") return "221 bye\r\n";
  return "500 unknown command\r\n";
}

}  // namespace

std::string smtp_loopback_address() {
  static std::atomic<unsigned> counter{0};
  const unsigned pid = unsigned(getpid());
  const unsigned n = counter++;
  char text[32];
  snprintf(text, sizeof text, "127.%u.%u.%u", 10 + pid % 200, (pid / 200) % 256, 1 + n % 250);
  return text;
}

int SmtpServer::start(const std::string &address, Script script, int port) {
  // Stored before the thread exists, so converse can read it without the lock.
  script_ = std::move(script);
  {
    std::lock_guard<std::mutex> lock(mu_);
    commands_.clear();
    messages_.clear();
  }
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return EINVAL;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return errno;
  const int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
      listen(listen_fd_, 4) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    return e;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int e = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    return e;
  }
  thread_ = std::thread([this] { serve(); });
  return 0;
}

void SmtpServer::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // The thread still ends: the listening socket is shut down below.
    }
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
  }
  // Closed only after the join, as the thread uses both descriptors until it ends. After a failed
  // start they are -1 and skipped.
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

std::vector<std::string> SmtpServer::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<std::string> SmtpServer::messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

void SmtpServer::serve() {
  while (wait_readable(listen_fd_, wake_fd_)) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before being accepted costs only its own connection.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    converse(fd);
    close(fd);
  }
}

bool SmtpServer::send_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void SmtpServer::converse(int fd) {
  if (!script_.greeting.empty() && !send_all(fd, script_.greeting)) return;
  std::string pending;
  bool in_data = false;
  char buf[4096];
  for (;;) {
    // Whole lines (or the whole message) first; then more bytes.
    if (in_data) {
      // The message may end right at its start, before any line of its own.
      const std::string probe = "\r\n" + pending;
      const size_t end = probe.find(kEndOfData);
      if (end != std::string::npos) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          // `end` counts in probe, two bytes ahead of pending. For "Hi\r\n.\r\n" it is 4, so two
          // bytes from offset 2 give "Hi"; for ".\r\n" alone it is 0 and the message is empty.
          messages_.push_back(end >= 2 ? probe.substr(2, end - 2) : std::string());
        }
        // In the "Hi" example this erases 4 + 5 - 2 = 7 bytes, the whole message with its end
        // mark; commands sent right behind it stay in pending.
        pending.erase(0, end + strlen(kEndOfData) - 2);
        in_data = false;
        if (!script_.end_of_data.empty() && !send_all(fd, script_.end_of_data)) return;
        continue;
      }
    } else {
      const size_t eol = pending.find('\n');
      if (eol != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
          std::lock_guard<std::mutex> lock(mu_);
          commands_.push_back(line);
        }
        std::optional<std::string> reply;
        if (script_.reply) reply = script_.reply(line);
        if (!reply) reply = standard_reply(line);
        if (!reply->empty() && !send_all(fd, *reply)) return;
        // The reply decides, not the verb: a script that refuses DATA keeps the conversation in
        // command mode.
        if (reply->compare(0, 3, "354") == 0) in_data = true;
        if (reply->compare(0, 3, "221") == 0) return;
        continue;
      }
    }
    if (!wait_readable(fd, wake_fd_)) return;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, size_t(n));
  }
}

}  // namespace testbed
