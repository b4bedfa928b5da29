// Named pipes: one instance per name, connection states, messages, impersonation of the peer
// and the socket file following the descriptor.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/host_pipe.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

constexpr const char16_t *kName = u"\\\\.\\pipe\\demo";

class HostPipeTest : public qltest::HostTest {};

TEST_F(HostPipeTest, OnlyTheFirstInstanceOfANameIsMade) {
  // The first instance owns the name until it is closed; until then every further create here
  // fails as busy.
  host_pipe_t first = host_create_named_pipe(kName, 1000, nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(host_pipe_default_timeout(first), 1000u);
  EXPECT_EQ(host_create_named_pipe(kName, 1000, nullptr, 0), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_PIPE_BUSY);
  // The computer's own name in place of "." leads to the same pipe, so it meets the same busy
  // error.
  std::u16string local = host_utf16("\\\\" + host_computer_name() + "\\pipe\\demo");
  EXPECT_EQ(host_create_named_pipe(local.c_str(), 1000, nullptr, 0), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_PIPE_BUSY);
  EXPECT_TRUE(host_close_pipe(first));
  // Closing the first instance has freed the name.
  host_pipe_t again = host_create_named_pipe(kName, 1000, nullptr, 0);
  EXPECT_NE(again, nullptr);
  host_close_pipe(again);
  // In turn: not a pipe path, another server, an empty name, no server part, and a separator
  // inside the name.
  for (const char16_t *bad : {u"\\\\.\\notpipe\\x", u"\\\\elsewhere.test\\pipe\\x",
                              u"\\\\.\\pipe\\", u"pipe\\x", u"\\\\.\\pipe\\a\\b"}) {
    EXPECT_EQ(host_create_named_pipe(bad, 1000, nullptr, 0), nullptr);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
  }
}

TEST_F(HostPipeTest, ConnectionStatesAndMessages) {
  host_pipe_t server = host_create_named_pipe(kName, 1000, nullptr, 0);
  ASSERT_NE(server, nullptr);
  // With false the call only asks and does not wait, so with no client yet it fails with the
  // listening error.
  EXPECT_FALSE(host_connect_named_pipe(server, false));
  EXPECT_WIN32(host_get_last_error(), HOST_ERROR_PIPE_LISTENING);
  EXPECT_FALSE(host_impersonate_named_pipe_client(server));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_PIPE_NOT_CONNECTED);
  // The open succeeds before the server has accepted anything; the client stays queued until the
  // next connect call takes it.
  host_pipe_t client = host_open_pipe_client(kName);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(host_connect_named_pipe(server, false));
  // The client was taken by the call above, so asking again returns false with the connected
  // error, which here means a peer is present.
  EXPECT_FALSE(host_connect_named_pipe(server, false));
  EXPECT_WIN32(host_get_last_error(), HOST_ERROR_PIPE_CONNECTED);
  uint32_t put = 0, got = 0;
  EXPECT_TRUE(host_pipe_write(client, "abcdef", 6, &put));
  EXPECT_EQ(put, 6u);
  // Four bytes for a message of six: the read returns false with more data, yet still delivers the
  // first four and counts them.
  char buf[4];
  EXPECT_FALSE(host_pipe_read(server, buf, sizeof buf, &got));  // one message, cut
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_MORE_DATA);
  EXPECT_EQ(got, 4u);
  EXPECT_TRUE(host_pipe_write(server, "ok", 2, &put));
  EXPECT_TRUE(host_pipe_read(client, buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "ok");
  EXPECT_TRUE(host_close_pipe(client));
  // The "ef" cut off earlier does not turn up here; with the client gone the read reports a broken
  // pipe.
  EXPECT_FALSE(host_pipe_read(server, buf, sizeof buf, &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_BROKEN_PIPE);
  // Disconnecting lets the same server end take another client, as the next steps do.
  EXPECT_TRUE(host_disconnect_named_pipe(server));
  // A client that hung up before it was taken is gone already.
  client = host_open_pipe_client(kName);
  ASSERT_NE(client, nullptr);
  host_close_pipe(client);
  // Although true asks it to wait, the call returns at once for the queued client whose end is
  // already closed.
  EXPECT_FALSE(host_connect_named_pipe(server, true));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_DATA);
  host_close_pipe(server);
  // Closing the server removes the name, so a client now finds nothing.
  EXPECT_EQ(host_open_pipe_client(kName), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(HostPipeTest, ImpersonationTakesThePeersUserAndTheSocketFollowsTheDescriptor) {
  if (geteuid() != 0) GTEST_SKIP() << "the client switches to another user: needs root";
  // The client later switches to the user and group ids written here.
  host().write_file("etc/group", "quillon:x:72010:\n");
  host().write_file("etc/passwd", "alice:x:72001:72010::/home/alice:/bin/sh\n");
  // The client runs as another user and must be able to pass through the root directory to reach
  // the socket.
  chmod(host().path().c_str(), 0755);
  // Runs in a child process, which keeps the impersonation and the fork apart from the test
  // runner.
  qltest::ChildResult r = qltest::run_child([] {
    nt_sid_t root, alice, group;
    host_uid_sid(0, &root);
    host_uid_sid(72001, &alice);
    host_gid_sid(72010, &group);
    alignas(4) uint8_t acl_buf[256];
    auto *acl = reinterpret_cast<nt_acl_t *>(acl_buf);
    host_initialize_acl(acl, sizeof acl_buf, NT_ACL_REVISION);
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, 0x1F01FF, &root);
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, 0x1F01FF, &group);
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, 0x12019F, &alice);
    nt_security_descriptor_t sd;
    host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
    host_set_sd_owner(&sd, &root, false);
    host_set_sd_group(&sd, &group, false);
    host_set_sd_dacl(&sd, true, acl, false);
    // The create call takes the descriptor as one block with a length, so the form built from
    // pointers is first packed into a single buffer.
    uint8_t rel[512];
    uint32_t length = sizeof rel;
    host_make_self_relative_sd(&sd, rel, &length);
    host_pipe_t server = host_create_named_pipe(kName, 1000, rel, length);
    CHILD_CHECK_NE(server, nullptr);
    struct stat st;
    CHILD_CHECK_EQ(stat((host_root() + "/pipe/demo").c_str(), &st), 0);
    // The descriptor's owner is root, yet the socket file goes to alice, the other user its list
    // admits. With group 72010 and mode 0660 the file permissions then let in alice and the group
    // and nobody else but root.
    CHILD_CHECK_EQ(st.st_uid, 72001);
    CHILD_CHECK_EQ(st.st_gid, 72010);
    CHILD_CHECK_EQ((st.st_mode & 0777), 0660);
    pid_t pid = fork();
    if (pid == 0) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      CHILD_CHECK_EQ(setgroups(0, nullptr), 0);
      CHILD_CHECK_EQ(setgid(72010), 0);
      CHILD_CHECK_EQ(setuid(72001), 0);
      host_pipe_t c = host_open_pipe_client(kName);
      CHILD_CHECK_NE(c, nullptr);
      char b;
      uint32_t got;
      host_pipe_read(c, &b, 1, &got);  // until the server has looked
      _exit(0);
    }
    // Here true is needed, since the client may not have opened the pipe yet when the server gets
    // this far.
    CHILD_CHECK(host_connect_named_pipe(server, true));
    CHILD_CHECK(host_impersonate_named_pipe_client(server));
    host_token_t token = nullptr;
    CHILD_CHECK(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
    uint8_t user[128];
    uint32_t need = 0;
    bool ok = host_get_token_information(token, NT_TOKEN_USER_CLASS, user, sizeof user, &need);
    // Closed before the result is checked, so a failed query does not leave the token open.
    host_close_token(token);
    CHILD_CHECK(ok);
    CHILD_CHECK(host_sid_equal(reinterpret_cast<nt_token_user_t *>(user)->user.sid, &alice));
    CHILD_CHECK_EQ(geteuid(), 0);  // the Linux identity does not change
    host_revert_to_self();
    // The thread token exists only during the impersonation, so opening it must fail after the
    // revert.
    CHILD_CHECK(!host_open_thread_token(NT_TOKEN_QUERY, true, &token));
    uint32_t put;
    // Releases the client from its one-byte read, so that it exits and waitpid can return.
    host_pipe_write(server, "x", 1, &put);
    host_close_pipe(server);
    int status = 0;
    waitpid(pid, &status, 0);
    // Passes on the client's own exit code, so a failed check on either side reaches the
    // assertions below; 13 marks a client that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 13;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
}

// One call: the request reaches the server as one message and its reply comes back; a reply
// longer than the buffer is cut; no pipe of the name, and another server's pipe, fail before
// anything is sent.
TEST_F(HostPipeTest, CallSendsOneRequestAndReadsOneReply) {
  struct Case {
    const char *what;
    uint32_t reply_size;  // what the caller takes
    bool ok;
    uint32_t error;
    uint32_t got;
  };
  // The reply "hello" has five bytes: room for 512 takes it whole, while room for 3 gives "hel", a
  // count of 3 and the more-data error.
  const Case cases[] = {
      {"whole reply", 512, true, 0, 5},
      {"reply cut", 3, false, NT_ERROR_MORE_DATA, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host_pipe_t server = host_create_named_pipe(kName, 1000, nullptr, 0);
    ASSERT_NE(server, nullptr);
    std::string request;
    // The call blocks until its reply arrives, so the server side needs a thread of its own.
    std::thread serving([&] {
      if (!host_connect_named_pipe(server, true)) return;
      char buf[64];
      uint32_t got = 0, put = 0;
      if (host_pipe_read(server, buf, sizeof buf, &got)) request.assign(buf, got);
      (void)host_pipe_write(server, "hello", 5, &put);
    });
    const uint32_t zero = 0;
    char reply[512] = {};
    uint32_t got = 99;
    EXPECT_EQ(host_call_named_pipe(kName, &zero, sizeof zero, reply, c.reply_size, &got), c.ok);
    if (!c.ok) {
      EXPECT_WIN32(host_get_last_error(), c.error);
    }
    // Joined before request is read, because the serving thread writes it.
    serving.join();
    // All four bytes are zero, so this also shows that a message is measured by its length and not
    // ended by a zero byte.
    EXPECT_EQ(request, std::string(4, '\0'));
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(std::string(reply, got), std::string("hello").substr(0, c.got));
    host_close_pipe(server);
  }
  const uint32_t zero = 0;
  char reply[8];
  uint32_t got = 99;
  // The loop has closed its last server, so no pipe has this name. The count must drop from 99 to
  // 0 even though the call fails.
  EXPECT_FALSE(host_call_named_pipe(kName, &zero, sizeof zero, reply, sizeof reply, &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(got, 0u);
  host_pipe_t server = host_create_named_pipe(kName, 1000, nullptr, 0);
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(host_call_named_pipe(u"\\\\elsewhere.test\\pipe\\demo", &zero, sizeof zero,
                                    reply, sizeof reply, &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_NAME);
  // Nothing reached the local pipe of the same name.
  EXPECT_FALSE(host_connect_named_pipe(server, false));
  EXPECT_WIN32(host_get_last_error(), HOST_ERROR_PIPE_LISTENING);
  host_close_pipe(server);
}

}  // namespace
