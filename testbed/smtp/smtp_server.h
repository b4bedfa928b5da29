// A scripted SMTP line server for the mail client's tests: what a real server will not do on
// request (multi-line and malformed replies, refused recipients, silence).  It listens on port
// 25 of a private loopback address, serves one connection at a time on its own thread, answers
// each command line with the script's reply or a standard one, and records what it received.
//
// Defaults: an SmtpServer is driven from one test thread; the serving thread touches the
// records only under the object's lock.
#ifndef QL_TESTBED_SMTP_SMTP_SERVER_H
#define QL_TESTBED_SMTP_SMTP_SERVER_H

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// A loopback address 127.x.y.z of its own for each call, different between processes too, so
// that servers of tests that run at the same time never meet on port 25.
std::string smtp_loopback_address();

class SmtpServer {
 public:
  struct Script {
    // Sent when a connection is accepted; empty: the server stays silent.
    std::string greeting = "220 stand-in ready\r\n";
    // The reply to a command line (given without its line end): a text to send ("" sends
    // nothing), or nullopt for the standard reply: 250 to HELO, MAIL, RCPT and RSET, 354 to
    // DATA, 221 to QUIT (the connection is then closed), 500 to anything else.  A reply that
    // begins with "354" starts the message.
    std::function<std::optional<std::string>(const std::string &line)> reply;
    // The reply to the end-of-data line.
    std::string end_of_data = "250 queued\r\n";
  };

  SmtpServer() = default;
  ~SmtpServer() { stop(); }
  SmtpServer(const SmtpServer &) = delete;
  SmtpServer &operator=(const SmtpServer &) = delete;

  // Forgets the records, listens on address:port and starts serving; 0, or the errno of the
  // failing call (EACCES where the port needs privileges this process lacks, EADDRINUSE for an
  // address in use).
  int start(const std::string &address, Script script, int port = 25);
  // Stops serving and closes every socket; the records stay until the next start.
  void stop();

  // The command lines received, in order, without line ends (message lines not included).
  std::vector<std::string> commands() const;
  // Each message's bytes between DATA's reply and the end-of-data line, as received (points
  // still stuffed, the CRLF before the final point not included).
  std::vector<std::string> messages() const;

 private:
  void serve();
  void converse(int fd);
  bool send_all(int fd, const std::string &text);

  Script script_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  std::vector<std::string> messages_;
};

}  // namespace testbed

#endif
