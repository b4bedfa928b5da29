// Mail notification: the conversation against the scripted server (replies, refused and unsafe
// recipients, masks, the transparent body, traces), the real server's delivered mail (MIME
// headers, the sender's domain, the subject), the mask texts and the mail domain.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/i18n_mime.h"
#include "ks/sysutl.h"
#include "tbs_notify_fixture.h"

namespace {

using qltest::count_of;
using testbed::SmtpServer;

using TbsNotify = qltest::NotifyTest;

// Checks mail notices end to end: what the client says to a server, what it reports on standard
// error and what arrives. A test starts a server and points the client at it, sends from a child
// process, then reads the child's exit status and messages together with the server's record. The
// scripted server shows raw commands and raw data and can refuse a step, while the real one shows
// the mail after a standard server has parsed it. The servers belong to the test process, so their
// records outlive the sending child and add up over several sends.
const char *const kOne[] = {"ann@example.org"};
const char *const kThree[] = {"ann@example.org", "bob@example.org", "cat@example.org"};

// A line shorter than the prefix compares unequal, so no length check is needed.
bool any_starts_with(const std::vector<std::string> &lines, const std::string &prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
    return l.compare(0, prefix.size(), prefix) == 0;
  });
}

TEST_F(TbsNotify, RepliesAreJudgedLineByLine) {
  const struct {
    const char *name;
    const char *hello_reply;  // the server's reply to HELO
    // The child's exit code as send_child maps it: 0 for success, 1 for status 1001.
    int exit;
    const char *message;  // expected on standard error, or nullptr
  } kCases[] = {
      {"multi-line reply", "250-first\r\n250 last\r\n", 0, nullptr},
      {"line ends of three kinds", "250-a\n250-b\r250 c\r\n", 0, nullptr},
      {"codes differ", "250-first\r\n251 last\r\n", 1,
       "Parts of multiline response have different status codes: previous code is 250, while "
       "the current code is 251"},
      {"short line", "25\r\n", 1, "Wrong SMTP response status: 25.\n"},
      {"wrong code", "554 go away\r\n", 1, "Wrong SMTP response status: 554 go away.\n"},
  };
  // In the second case LF, CR and CRLF each end a line, so the reply is read as 250-a, 250-b and
  // 250 c. In the third, the lines carry 250 and 251, and the mismatch alone fails the
  // conversation. "25" is too short to hold a three-digit code.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    SmtpServer::Script script;
    const std::string hello_reply = c.hello_reply;
    script.reply = [hello_reply](const std::string &line) -> std::optional<std::string> {
      if (line.compare(0, 5, "HELO ") == 0) return hello_reply;
      // An empty optional leaves the line to the server's usual reply, so just the HELO answer
      // differs between cases.
      return std::nullopt;
    };
    // The fixture has one server for all cases, so the previous script must be stopped before the
    // next one starts.
    server_.stop();
    QL_SKIP_WITHOUT_PORT_25(start_scripted(script));
    const auto r = send_child([] {
      return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "body\n");
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, c.exit) << r.err;
    const auto sent = server_.commands();
    if (c.message) {
      EXPECT_EQ(count_of(r.err, c.message), 1) << r.err;
      EXPECT_EQ(count_of(r.err, "Unable to deliver notification via email.\n"), 1) << r.err;
      // The failure path ends the conversation: RSET and QUIT after HELO, nothing else.
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(sent[1], "RSET");
      EXPECT_EQ(sent[2], "QUIT");
    } else {
      EXPECT_EQ(server_.messages().size(), 1u);
      EXPECT_EQ(sent.back(), "QUIT");
    }
  }
}

TEST_F(TbsNotify, RefusedRecipientIsWarnedAndStaysInTheToLine) {
  SmtpServer::Script script;
  script.reply = [](const std::string &line) -> std::optional<std::string> {
    // One refusal among three is a warning, not a failure: the child exits with 0 and reports 2
    // out of 3. The To line is made from the names given, so bob stays in it although the server
    // refused him.
    if (line == "RCPT TO:<bob@example.org>") return "550 no such user\r\n";
    return std::nullopt;
  };
  QL_SKIP_WITHOUT_PORT_25(start_scripted(script));
  const auto r = send_child([] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 3, kThree, "hello", "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "Recipient \"bob@example.org\" not accepted.\n"), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "Partial email recipient delivery (2 out of 3).\n"), 1) << r.err;
  const auto messages = server_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(count_of(messages[0], "\r\nTo: ann@example.org, bob@example.org, cat@example.org\r\n"),
            1)
      << messages[0];
  const auto sent = server_.commands();
  EXPECT_EQ(sent.back(), "QUIT");
  // RSET belongs to the failure path, so a partial delivery must end with QUIT alone.
  EXPECT_FALSE(any_starts_with(sent, "RSET"));
}

// With three refusals there is nobody to deliver to. The client must stop before DATA, warn once
// for each name and close the conversation with RSET and QUIT.
TEST_F(TbsNotify, NoAcceptedRecipientFailsBeforeData) {
  SmtpServer::Script script;
  script.reply = [](const std::string &line) -> std::optional<std::string> {
    if (line.compare(0, 4, "RCPT") == 0) return "550 no\r\n";
    return std::nullopt;
  };
  QL_SKIP_WITHOUT_PORT_25(start_scripted(script));
  const auto r = send_child([] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 3, kThree, "hello", "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "not accepted.\n"), 3) << r.err;
  EXPECT_EQ(count_of(r.err, "No acceptable email recipients.\n"), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to deliver notification via email.\n"), 1) << r.err;
  const auto sent = server_.commands();
  EXPECT_FALSE(any_starts_with(sent, "DATA"));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "RSET");
  EXPECT_EQ(sent.back(), "QUIT");
}

TEST_F(TbsNotify, RecipientThatCouldInjectIsNeverSent) {
  QL_SKIP_WITHOUT_PORT_25(start_scripted({}));
  const char *const recipients[] = {"ann@example.org", "bob@example.org>\r\nRCPT TO:<eve@evil.test",
                                    "dan@example.org\tx"};
  // The second name would end the RCPT line and start another command, and the third contains a
  // tab. The client rejects both itself, before anything is sent. Unlike a name the server
  // refuses, they are also left out of the To line, where a line break could start a new header.
  const auto r = send_child([&] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 3, recipients, "hello", "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "not accepted.\n"), 2) << r.err;
  EXPECT_EQ(count_of(r.err, "Partial email recipient delivery (1 out of 3).\n"), 1) << r.err;
  for (const std::string &line : server_.commands())
    EXPECT_EQ(line.find("evil"), std::string::npos) << line;
  const auto messages = server_.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(count_of(messages[0], "\r\nTo: ann@example.org\r\n"), 1) << messages[0];
  EXPECT_EQ(messages[0].find("evil"), std::string::npos);
}

TEST_F(TbsNotify, BodyIsSentTransparently) {
  QL_SKIP_WITHOUT_PORT_25(start_scripted({}));
  // Bare CR and LF, a lone point and lines that begin with one: none may end the data early.
  const auto r = send_child([] {
    // The body is split at CR, LF and CRLF into "a", ".b", ".", "..c" and "d". Lines are joined
    // again with CRLF and a leading point is doubled, giving "a", "..b", "..", "...c" and "d". The
    // scripted server records the data as sent, so the doubled points are still visible.
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "a\r.b\n.\n..c\r\nd");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto messages = server_.messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string &m = messages[0];
  // The first empty line separates headers from body. Later, head keeps one of its two line ends,
  // so the last header line is still terminated.
  const size_t body = m.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(m.substr(body + 4), "a\r\n..b\r\n..\r\n...c\r\nd") << m;
  // Header lines in order; a body that stays in its charset is sent as 8bit without charset.
  const std::string head = m.substr(0, body + 2);
  const char *const kOrder[] = {"Date: ", "\r\nFrom: ", "\r\nTo: ann@example.org\r\n",
                                "\r\nSubject: ", "\r\nMIME-Version: 1.0\r\n",
                                "\r\nContent-type: text/plain;", "\r\nContent-Transfer-Encoding: "};
  size_t at = 0;
  for (const char *h : kOrder) {
    const size_t next = head.find(h, at);
    ASSERT_NE(next, std::string::npos) << h << "\n" << head;
    // The next search starts at this match, not behind it: the CRLF that ends one header is also
    // the one that begins the next pattern. Moving past the match would miss neighbouring headers.
    at = next;
  }
  EXPECT_EQ(server_.commands().back(), "QUIT");
}

TEST_F(TbsNotify, MaskDecidesWhatIsSent) {
  QL_SKIP_WITHOUT_PORT_25(start_scripted({}));
  // Mask 3: the mail goes out, then the unknown kind fails the call.
  auto r = send_child([] { return tbs_notify(3, 1, kOne, "s", "body\n"); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "Unrecognized notification delivery kind mask \"0x2\".\n"), 1)
      << r.err;
  EXPECT_EQ(server_.messages().size(), 1u);
  // Mask 0: nothing at all.
  const size_t before = server_.commands().size();
  r = send_child([] { return tbs_notify(0, 1, kOne, "s", "body\n"); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server_.commands().size(), before);
}

TEST_F(TbsNotify, TraceShowsBothDirections) {
  QL_SKIP_WITHOUT_PORT_25(start_scripted({}));
  const auto r = send_child([] {
    // Switched on inside the child, so it ends with the child and cannot affect the later sends,
    // which rely on the environment.
    tbs_notify_trace(1);
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, nullptr, "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "SMTP Rcvd: 220 stand-in ready"), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "SMTP Send: RCPT TO:<ann@example.org>"), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "SMTP Send: QUIT"), 1) << r.err;
  // No subject: no Subject line.
  ASSERT_EQ(server_.messages().size(), 1u);
  EXPECT_EQ(server_.messages()[0].find("Subject:"), std::string::npos);
  // Without the switch, the trace settings decide: subsystem tbs_notify at verbosity 2.
  set_env("TRACE_SUBSYS", "tbs_notify");
  set_env("TRACE_VERBOSITY", "2");
  const auto traced = send_child([] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, nullptr, "body\n");
  });
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(count_of(traced.err, "SMTP Send: QUIT"), 1) << traced.err;
  // At verbosity 1 the subsystem is still selected but no conversation line may appear, which
  // fixes the threshold at 2.
  set_env("TRACE_VERBOSITY", "1");
  const auto quiet = send_child([] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, nullptr, "body\n");
  });
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(count_of(quiet.err, "SMTP "), 0) << quiet.err;
}

TEST_F(TbsNotify, LongToLineEndsAfterAWholeRecipient) {
  QL_SKIP_WITHOUT_PORT_25(start_scripted({}));
  std::vector<std::string> names;
  // Four-digit numbers keep each name at 20 bytes: "user" 4, the number 4 and "@example.org" 12.
  // The length checks below depend on that.
  for (int i = 0; i < 150; ++i) names.push_back("user" + std::to_string(1000 + i) + "@example.org");
  std::vector<const char *> recipients;
  for (const std::string &n : names) recipients.push_back(n.c_str());
  const auto r = send_child([&] {
    return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, int(recipients.size()), recipients.data(), "s",
                      "body\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto messages = server_.messages();
  ASSERT_EQ(messages.size(), 1u);
  // The 2 skips the CRLF that was matched in front, so the line starts at "To: ".
  const size_t start = messages[0].find("\r\nTo: ") + 2;
  const size_t end = messages[0].find("\r\n", start);
  const std::string to = messages[0].substr(start, end - start);
  // 150 names of 20 bytes do not fit in one 2048-byte line; the line stops at a name's end.
  EXPECT_LE(to.size() + 2, 2048u);
  // The line holds "To: " and one name, 24 bytes, then 22 for each further name with its comma and
  // space. With 91 more it is 2026 bytes, or 2028 with CRLF, and another would make 2050. The
  // lower bound therefore rejects a line that stops a name too early.
  EXPECT_GT(to.size() + 2, 2048u - 22);
  EXPECT_EQ(to.substr(to.size() - 12), "@example.org") << to;
  // Counts the separators: (2026 - 24) / 22 is 91, so 92 of the 150 names are listed and none is
  // cut in the middle.
  EXPECT_EQ(count_of(to, ", user"), int(to.size() - 24) / 22) << to;
}

// The three sends fail at successive steps: reading the server's name, resolving it and
// connecting. Each has its own message, and the child exits with 1 each time.
TEST_F(TbsNotify, ServerThatCannotBeReachedFails) {
  // No SmtpServerHost.
  auto r = send_child([] { return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "b"); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err,
                     "Unable to get SMTP Server Host Name from Window's registry key: 0x2.\n"),
            1)
      << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to deliver notification via email.\n"), 1) << r.err;
  // A name the hosts file answers without an address of the lookup family.
  host().write_file("etc/hosts", "::1 v6only.notify.test\n");
  // The hosts file gives this name an IPv6 address alone, so a lookup restricted to IPv4 finds the
  // name but no usable address.
  set_env("QLASE_IP_VERSION", "4");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_SMTP_SERVER_HOST, "v6only.notify.test", nullptr), 0);
  r = send_child([] { return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "b"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "Unable to get IP address for host \"v6only.notify.test\".\n"), 1)
      << r.err;
  // The restriction is removed again so that the last step gets as far as connecting.
  set_env("QLASE_IP_VERSION", nullptr);
  // An address where nothing listens.
  point_at(testbed::smtp_loopback_address());
  // The address is fresh and no server was started on it. It can differ between runs, so the
  // message is matched up to "[127.".
  r = send_child([] { return tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "b"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "Unable to connect to SMTP server \"[127."), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to deliver notification via email.\n"), 1) << r.err;
}

TEST_F(TbsNotify, UnreadableBodyFails) {
  auto r = send_child([] {
    return tbs_notify_pname(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", "C:\\no\\such.txt", nullptr);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "Problem reading notify message from file \"C:\\no\\such.txt\".\n"),
            1)
      << r.err;
  // A directory opens as a stream on Linux, and its first read fails.
  const std::string dir = host().path();
  r = send_child([&] {
    FILE *stream = fopen(dir.c_str(), "r");
    // Returning success here makes the expected exit status 1 fail, so a directory that cannot be
    // opened does not pass as a read error.
    if (stream == nullptr) return TBS_ST_OK;
    const tbs_status_t s = tbs_notify_fp(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "s", stream, nullptr);
    // The stream stays with the caller: tbs_notify_fp reads from it, and closing it is done here.
    fclose(stream);
    return s;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "Problem reading notify message from stream.\n"), 1) << r.err;
}

TEST_F(TbsNotify, MaskTexts) {
  EXPECT_EQ(tbs_notify_utl_delivery_mask_from_str("EMAIL"), 1u);
  EXPECT_EQ(tbs_notify_utl_delivery_mask_from_str("email"), 1u);
  EXPECT_EQ(tbs_notify_utl_delivery_mask_from_str("<none>,email"), 1u);
  EXPECT_EQ(tbs_notify_utl_delivery_mask_from_str("email,fax"), 0u);
  EXPECT_STREQ(tbs_notify_utl_delivery_mask_to_str(0), "");
  EXPECT_STREQ(tbs_notify_utl_delivery_mask_to_str(1), "email");
  // Known bits are written by name and the rest as one hexadecimal number, so 3 gives "email" and
  // 0x2.
  EXPECT_STREQ(tbs_notify_utl_delivery_mask_to_str(3), "email UNKNOWN(0x2)");
  EXPECT_EQ(tbs_notify_trace(5), 5);
  // The call returns the value just set, not the previous one, which would be 5 here. It also
  // switches the trace off again in the test process.
  EXPECT_EQ(tbs_notify_trace(0), 0);
}

TEST_F(TbsNotify, MailDomainComesFromTheParameterOrTheHostName) {
  char buf[256];
  EXPECT_EQ(std::string(tbs_notify_my_mail_domain_name(buf, sizeof buf)),
            std::string("@") + sysutl_myhostname());
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_MAIL_DOMAIN_NAME, "example.org", nullptr), 0);
  EXPECT_STREQ(tbs_notify_my_mail_domain_name(buf, sizeof buf), "@example.org");
  // An empty parameter differs from a missing one: missing falls back to the host name, while
  // empty gives an empty text without even the "@".
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_MAIL_DOMAIN_NAME, "", nullptr), 0);
  EXPECT_STREQ(tbs_notify_my_mail_domain_name(buf, sizeof buf), "");
}

// --- The real server ---

// Debian's aiosmtpd on port 25 of a private loopback address, delivering into a Maildir.
class RealServer {
 public:
  // Looks for the installed package directory, so a machine without it skips the tests instead of
  // failing them.
  static bool available() { return access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) == 0; }

  // 0 when it accepts connections, EACCES without the privilege for port 25, else an errno.
  int start(const std::string &address, const std::string &maildir) {
    maildir_ = maildir;
    pid_ = fork();
    if (pid_ == 0) {
      // The server's own output is discarded so that it does not mix with the test's.
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string listen = address + ":25";
      // The -n option keeps the server under the current user instead of switching to another, so
      // it can write to the test's Maildir.
      execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
            "aiosmtpd.handlers.Mailbox", maildir.c_str(), (char *)nullptr);
      // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
      // stdio buffers copied from the test process.
      _exit(127);
    }
    if (pid_ < 0) return errno;
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(25);
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    // Waits for the server to listen, up to 300 rounds of 50 ms, about 15 seconds plus the time of
    // the calls.
    for (int i = 0; i < 300; ++i) {
      int status = 0;
      // A child that has already ended will not listen, so waiting stops at once. Whatever the
      // cause, the result is EACCES. The call has reaped the child, so pid_ is reset and the
      // destructor does not signal a number that may be in use again.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return EACCES;
      }
      // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
      // another. A successful probe is closed without sending anything.
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int c = connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
      close(fd);
      if (c == 0) return 0;
      usleep(50 * 1000);
    }
    // The child is still running at this point; pid_ is kept so that the destructor ends it.
    return ETIMEDOUT;
  }
  ~RealServer() {
    // The check matters: kill with -1 would signal every process the user may signal. The wait
    // then reaps the child, so no zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The delivered mails, their line ends as LF.
  std::vector<std::string> mails() const {
    // Delivered mail lies in the "new" directory of the Maildir. If that directory does not exist
    // the result is empty. readdir gives no fixed order, so callers with several mails must search
    // for the one they want.
    std::vector<std::string> out;
    const std::string dir = maildir_ + "/new";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(qltest::read_file(dir + "/" + e->d_name));
    closedir(d);
    return out;
  }

 private:
  // -1 means there is no child to stop, either because none was started or because it was already
  // reaped.
  pid_t pid_ = -1;
  std::string maildir_;
};

class TbsNotifyReal : public qltest::NotifyTest {
 protected:
  // Starts the real server and points the client at it; false (skip) without it or port 25.
  bool start_real() {
    if (!RealServer::available()) return false;
    const std::string address = testbed::smtp_loopback_address();
    if (real_.start(address, host().path() + "/maildir") != 0) return false;
    // The client is pointed at the server after it has accepted a connection, so the first notice
    // does not race with its start.
    point_at(address);
    return true;
  }
  RealServer real_;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself; in a helper the test would carry on.
#define QL_SKIP_WITHOUT_REAL_SERVER(started) \
  if (!(started)) GTEST_SKIP() << "needs python3-aiosmtpd and root for port 25"

std::string header_of(const std::string &mail, const std::string &name) {
  const std::string head = name + ": ";
  size_t start;
  // The first header has no line end before it and is checked separately. Others are searched for
  // with the preceding LF, so "To" does not match inside "X-RcptTo". A missing header gives an
  // empty string, and a folded value is returned up to its first line end.
  if (mail.compare(0, head.size(), head) == 0) {
    start = head.size();
  } else {
    const size_t at = mail.find("\n" + head);
    if (at == std::string::npos) return {};
    start = at + 1 + head.size();
  }
  return mail.substr(start, mail.find('\n', start) - start);
}

// "Thu, 17 Dec 2026 04:05:06 +0000 (GMT)": English names, the day without padding.
bool english_date(const std::string &date) {
  // Entries are 4 characters wide, so a whole entry is found at a multiple of 4: "Thu," is at 16.
  // A text that is absent gives npos, whose remainder is 3, so one test covers both cases. The
  // size checks are needed because an empty text would be found at 0.
  static const std::string kDays = "Sun,Mon,Tue,Wed,Thu,Fri,Sat,";
  static const std::string kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
  std::istringstream in(date);
  std::string day, mday, month, year, clock, zone, gmt, rest;
  in >> day >> mday >> month >> year >> clock >> zone >> gmt;
  // An eighth word means that something follows the zone comment, so the date is rejected.
  if (in >> rest) return false;
  // Converting to a number and back rejects padding: "07" becomes "7" and no longer equals the
  // text.
  const int d = atoi(mday.c_str());
  return day.size() == 4 && kDays.find(day) % 4 == 0 && std::to_string(d) == mday && d >= 1 &&
         d <= 31 && month.size() == 3 && kMonths.find(month + " ") % 4 == 0 &&
         year.size() == 4 && clock.size() == 8 && clock[2] == ':' && clock[5] == ':' &&
         zone == "+0000" && gmt == "(GMT)";
}

TEST_F(TbsNotifyReal, ShiftJisNoticeArrivesAsIso2022Jp) {
  QL_SKIP_WITHOUT_REAL_SERVER(start_real());
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_MAIL_DOMAIN_NAME, "example.org", nullptr), 0);
  // "Nihongo" in Shift_JIS, twice, and a plain line.
  const std::string body = "\x93\xfa\x96\x7b\x8c\xea\n\x93\xfa\x96\x7b\x8c\xea plain\n";
  host().write_file("drive_c/notice.txt", body);
  const auto r = send_child([] {
    // The charset argument tells the client how to read the file's bytes. The subject is given in
    // Shift_JIS bytes too, and must arrive as an encoded word.
    return tbs_notify_pname(TBS_NOTIFY_DELIVERY_EMAIL, 3, kThree, "\x93\xfa\x96\x7b",
                            "C:\\notice.txt", "shift_jis");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto mails = real_.mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string &m = mails[0];
  EXPECT_EQ(header_of(m, "MIME-Version"), "1.0");
  EXPECT_NE(header_of(m, "Content-type").find("charset=ISO-2022-JP"), std::string::npos) << m;
  // The transfer encoding is the one the encoder chose for this body.
  i18n_mime_encoding_t kind = I18N_MIME_NONE;
  char *charset = nullptr;
  // Encodes the same body here to learn which encoding to expect, so the test does not fix a
  // choice between base64 and quoted-printable.
  char *encoded = i18n_mime_encode(body.c_str(), "shift_jis", nullptr, 0.8, &kind, &charset);
  ASSERT_NE(encoded, nullptr);
  EXPECT_STREQ(charset, "ISO-2022-JP");
  EXPECT_EQ(header_of(m, "Content-Transfer-Encoding"),
            kind == I18N_MIME_BASE64 ? "base64" : "quoted-printable");
  std::string want(encoded);
  // The encoder's text may contain CR while mails() returns LF line ends, so CR is removed before
  // comparing.
  want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
  // Compares as many bytes as were expected, because the mail ends with a further line end from
  // the end-of-data command.
  EXPECT_EQ(m.substr(m.find("\n\n") + 2).substr(0, want.size()), want) << m;
  i18n_mime_free(encoded);
  i18n_mime_free(charset);
  const std::string date = header_of(m, "Date");
  EXPECT_TRUE(english_date(date)) << date;
  EXPECT_EQ(header_of(m, "From"), std::string(sysutl_myloginname()) + "@example.org");
  // The server adds X-MailFrom from the MAIL command, so this checks the envelope sender, while
  // From checks the header the client wrote.
  EXPECT_EQ(header_of(m, "X-MailFrom"), std::string(sysutl_myloginname()) + "@example.org");
  EXPECT_EQ(header_of(m, "To"), "ann@example.org, bob@example.org, cat@example.org");
  EXPECT_EQ(header_of(m, "Subject").compare(0, 10, "=?UTF-8?B?"), 0) << m;
}

TEST_F(TbsNotifyReal, PlainNoticeArrivesUnchanged) {
  QL_SKIP_WITHOUT_REAL_SERVER(start_real());
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_MAIL_DOMAIN_NAME, "", nullptr), 0);
  const auto r = send_child([] {
    const tbs_status_t first = tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne, "", "no subject\n");
    // The subject contains a line break followed by a header name. It must arrive as part of the
    // Subject value and not as a Bcc line of its own.
    const tbs_status_t second = tbs_notify(TBS_NOTIFY_DELIVERY_EMAIL, 1, kOne,
                                           "one\r\nBcc: eve@evil.test",
                                           "first\n.hidden\n.\nlast\n");
    return first != TBS_ST_OK ? first : second;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto mails = real_.mails();
  ASSERT_EQ(mails.size(), 2u);
  for (const std::string &m : mails) {
    // No MailDomainName: the sender is the login name alone.
    EXPECT_EQ(header_of(m, "From"), sysutl_myloginname());
    EXPECT_EQ(header_of(m, "X-RcptTo"), "ann@example.org");
    EXPECT_EQ(m.find("\nBcc:"), std::string::npos) << m;
  }
  // The two mails come back in no fixed order, so the one with a subject is searched for.
  const auto with_subject = std::find_if(mails.begin(), mails.end(), [](const std::string &m) {
    return m.find("\nSubject: ") != std::string::npos;
  });
  ASSERT_NE(with_subject, mails.end());
  // The empty subject of the other mail gave no Subject line.
  EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                          [](const std::string &m) {
                            return m.find("\nSubject:") != std::string::npos;
                          }),
            1);
  const std::string subject = header_of(*with_subject, "Subject");
  EXPECT_NE(subject.find("Bcc:"), std::string::npos) << subject;
  // The client doubles leading points and the server removes one again, so ".hidden" and the lone
  // "." must come back as they were given.
  const std::string &m = *with_subject;
  EXPECT_EQ(header_of(m, "Content-Transfer-Encoding"), "8bit");
  // The end-of-data command begins with a line end of its own: one empty line follows.
  EXPECT_EQ(m.substr(m.find("\n\n") + 2), "first\n.hidden\n.\nlast\n\n") << m;
}

}  // namespace
