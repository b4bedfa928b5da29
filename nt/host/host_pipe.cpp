// Named pipes as Unix-domain seqpacket sockets under the host root.
//
// A socket path longer than the 108 bytes of sun_path is bound and reached through
// /proc/self/fd/<directory descriptor>/<name>.
#include "host/host_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/host_sec.h"

// Both ends share this type. A server end has listen_fd and dir_fd from creation and conn_fd only
// while a client is taken; a client end has conn_fd and leaves the other two at -1. There is no
// destructor, so freeing the struct closes nothing: host_close_pipe does that, and the failure
// paths must do it themselves.
struct host_pipe_s {
  int listen_fd = -1;  // -1 for a client end
  int conn_fd = -1;
  int dir_fd = -1;
  std::string name;
  // Only stored and handed back by host_pipe_default_timeout; no call here waits by it. A client
  // end keeps 0.
  uint32_t timeout_ms = 0;
};

namespace {

constexpr uint32_t kFileWriteData = 0x2;

bool host_pipe_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

// The pipe's own name from "\\.\pipe\<name>" or "\\<this computer>\pipe\<name>".
bool pipe_name(const char16_t *wide, std::string *out) {
  std::string text = host_utf8(wide);
  for (char &c : text)
    if (c == '/') c = '\\';
  // For "\\.\pipe\abc" server_end is 3, the server is "." and rest is "pipe\abc", which leaves
  // "abc". The prefix matches in either case, but the name keeps the case it was given.
  if (text.rfind("\\\\", 0) != 0) return false;
  size_t server_end = text.find('\\', 2);
  if (server_end == std::string::npos) return false;
  std::string server = text.substr(2, server_end - 2);
  if (server != "." && !host_is_local_machine(server)) return false;
  std::string rest = text.substr(server_end + 1);
  if (rest.size() < 6 || strncasecmp(rest.c_str(), "pipe\\", 5) != 0) return false;
  *out = rest.substr(5);
  // The name becomes one file in the pipe directory, so a separator in it is refused. The limit
  // counts UTF-8 bytes and keeps the /proc form of address() within sun_path: 14 for
  // "/proc/self/fd/", up to 10 digits, a slash and 80 make 105, plus the terminator.
  if (out->empty() || out->size() > 80 || out->find('\\') != std::string::npos) return false;
  return true;
}

int open_pipe_dir() {
  std::string dir = host_root() + "/pipe";
  // The result is ignored because the directory usually exists already; the open below reports a
  // real failure.
  mkdir(dir.c_str(), 0755);
  return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The socket's address: its path when that fits, else through the directory's descriptor
// (which a process that changed its user may not be allowed to follow).
sockaddr_un address(int dir_fd, const std::string &name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string full = host_root() + "/pipe/" + name;
  // Strictly less, to leave room for the terminator: a path of 107 bytes is used as it is, one of
  // 108 goes through /proc. That second form holds only the descriptor's number, so dir_fd must
  // stay open until bind or connect has used the address.
  if (full.size() < sizeof addr.sun_path)
    memcpy(addr.sun_path, full.c_str(), full.size() + 1);
  else
    snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir_fd, name.c_str());
  return addr;
}

// Owner, group and mode of the socket file from the descriptor's owner, group and DACL.
void apply_descriptor(int dir_fd, const std::string &name, const void *sd, uint32_t length) {
  const nt_sid_t *owner = nullptr, *group = nullptr;
  const nt_acl_t *dacl = nullptr;
  bool present = false;
  uint16_t control = 0;
  if (sd == nullptr ||
      !host_relative_sd_parts(sd, length, &owner, &group, &present, &dacl, &control))
    return;
  // The process's effective ids stand where the descriptor names no owner or group.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (owner) host_sid_to_uid(owner, &uid);
  if (group) host_sid_to_gid(group, &gid);
  mode_t mode = 0;
  bool named_user = false;
  const nt_ace_header_t *ace = nullptr;
  for (uint32_t i = 0; present && dacl && host_get_ace(dacl, i, &ace); i++) {
    if (ace->ace_type != NT_ACCESS_ALLOWED_ACE_TYPE || (ace->ace_flags & NT_INHERIT_ONLY_ACE))
      continue;
    auto *a = reinterpret_cast<const nt_access_ace_t *>(ace);
    // Linux asks for write permission on the socket file to connect, so only entries granting the
    // write bit count, and each gives read and write together.
    if (!(a->mask & kFileWriteData)) continue;
    auto *sid = reinterpret_cast<const nt_sid_t *>(&a->sid_start);
    uid_t u;
    if (host_sid_equal(sid, &host_sid_everyone)) {
      mode |= 0006;
    } else if (group && host_sid_equal(sid, group)) {
      mode |= 0060;
    } else if (owner && host_sid_equal(sid, owner)) {
      // A file has one owner, and the first other user who maps to a uid takes that place. Entries
      // for the owner, then a user with uid 1000, then everyone end as uid 1000 and mode 0606.
      // Once that user is set, a later owner entry adds nothing.
      mode |= named_user ? 0 : 0600;
    } else if (!named_user && host_sid_to_uid(sid, &u)) {
      uid = u;
      named_user = true;
      mode |= 0600;
    }
  }
  // Without the right to give files away the socket stays the process's; its mode still
  // keeps others out.
  (void)!fchownat(dir_fd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  fchmodat(dir_fd, name.c_str(), mode, 0);
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// The caller owns the returned pipe and ends it with host_close_pipe.
host_pipe_t host_create_named_pipe(const char16_t *name, uint32_t default_timeout_ms,
                                   const void *sd, uint32_t sd_length) {
  return host_no_throw(static_cast<host_pipe_t>(nullptr), [&]() -> host_pipe_t {
    auto pipe = std::make_unique<host_pipe_s>();
    if (!pipe_name(name, &pipe->name)) return host_pipe_fail(NT_ERROR_INVALID_NAME), nullptr;
    pipe->timeout_ms = default_timeout_ms;
    pipe->dir_fd = open_pipe_dir();
    if (pipe->dir_fd < 0) return host_pipe_fail(host_errno_to_win32(errno)), nullptr;
    sockaddr_un addr = address(pipe->dir_fd, pipe->name);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      close_fd(&pipe->dir_fd);
      return host_pipe_fail(host_errno_to_win32(errno)), nullptr;
    }
    pipe->listen_fd = fd;
    // Closes what the unique_ptr would leave open. The code is worked out before the call, so
    // these closes cannot disturb the errno it came from.
    auto give_up = [&](uint32_t code) {
      close_fd(&pipe->listen_fd);
      close_fd(&pipe->dir_fd);
      host_pipe_fail(code);
      return nullptr;
    };
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      if (errno != EADDRINUSE) return give_up(NT_ERROR_ACCESS_DENIED);
      // A socket file whose pipe is gone is taken over; a live one keeps its name.
      int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      bool live = probe >= 0 &&
                  connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
      // Kept before close can change it. Only ECONNREFUSED, a socket file with no listener behind
      // it, lets the name be taken over; a probe that fails in another way counts as busy.
      int probe_errno = errno;
      if (probe >= 0) close(probe);
      if (live || probe_errno != ECONNREFUSED) return give_up(NT_ERROR_PIPE_BUSY);
      unlinkat(pipe->dir_fd, pipe->name.c_str(), 0);
      if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return give_up(NT_ERROR_PIPE_BUSY);
    }
    if (listen(fd, 1) != 0) return give_up(host_errno_to_win32(errno));
    apply_descriptor(pipe->dir_fd, pipe->name, sd, sd_length);
    return pipe.release();
  });
}

uint32_t host_pipe_default_timeout(host_pipe_t pipe) { return pipe ? pipe->timeout_ms : 0; }

// Becomes readable when a client is waiting to be taken by host_connect_named_pipe.
int host_pipe_wait_fd(host_pipe_t pipe) { return pipe ? pipe->listen_fd : -1; }

int host_pipe_message_fd(host_pipe_t pipe) { return pipe ? pipe->conn_fd : -1; }

bool host_connect_named_pipe(host_pipe_t pipe, bool wait) {
  if (pipe == nullptr || pipe->listen_fd < 0) return host_pipe_fail(NT_ERROR_INVALID_HANDLE);
  if (pipe->conn_fd >= 0) return host_pipe_fail(HOST_ERROR_PIPE_CONNECTED);
  // accept4 would block with no client waiting, so the call that must not wait polls first with a
  // zero timeout.
  if (!wait) {
    pollfd ready{pipe->listen_fd, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return host_pipe_fail(HOST_ERROR_PIPE_LISTENING);
  }
  int fd;
  do fd = accept4(pipe->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return host_pipe_fail(host_errno_to_win32(errno));
  pipe->conn_fd = fd;
  // A client that wrote nothing and hung up before it was taken is gone already.
  char peek;
  // conn_fd is already set here, so even after this failure the pipe needs
  // host_disconnect_named_pipe before it can take another client.
  if (recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return host_pipe_fail(NT_ERROR_NO_DATA);
  return true;
}

bool host_impersonate_named_pipe_client(host_pipe_t pipe) {
  if (pipe == nullptr || pipe->conn_fd < 0) return host_pipe_fail(NT_ERROR_PIPE_NOT_CONNECTED);
  // The kernel recorded these ids when the client connected, so no message has to be read first.
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(pipe->conn_fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
    return host_pipe_fail(host_errno_to_win32(errno));
  return host_impersonate_uid(cred.uid);
}

bool host_pipe_read(host_pipe_t pipe, void *buf, uint32_t size, uint32_t *got) {
  *got = 0;
  if (pipe == nullptr || pipe->conn_fd < 0) return host_pipe_fail(NT_ERROR_PIPE_NOT_CONNECTED);
  ssize_t n;
  // MSG_TRUNC returns the message's full length even when the buffer is shorter. With a size of 4
  // and a message of 10, n is 10, *got is 4 and the result is NT_ERROR_MORE_DATA; the other 6
  // bytes are dropped, and the next read starts at the next message.
  do n = recv(pipe->conn_fd, buf, size, MSG_TRUNC);
  while (n < 0 && errno == EINTR);
  // ECONNRESET comes when the peer closed with messages of ours still unread, so it counts as a
  // hang-up like the 0 below.
  if (n < 0)
    return host_pipe_fail(errno == ECONNRESET ? uint32_t(NT_ERROR_BROKEN_PIPE)
                                              : host_errno_to_win32(errno));
  if (n == 0 && size > 0) return host_pipe_fail(NT_ERROR_BROKEN_PIPE);
  *got = uint32_t(n) < size ? uint32_t(n) : size;
  if (uint32_t(n) > size) return host_pipe_fail(NT_ERROR_MORE_DATA);
  return true;
}

bool host_pipe_write(host_pipe_t pipe, const void *buf, uint32_t size, uint32_t *put) {
  *put = 0;
  if (pipe == nullptr || pipe->conn_fd < 0) return host_pipe_fail(NT_ERROR_PIPE_NOT_CONNECTED);
  ssize_t n;
  // A seqpacket send takes the whole message or fails. MSG_NOSIGNAL turns a vanished reader into
  // EPIPE instead of a SIGPIPE that would end the process.
  do n = send(pipe->conn_fd, buf, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    return host_pipe_fail(errno == EPIPE || errno == ECONNRESET ? uint32_t(NT_ERROR_NO_DATA)
                                                      : host_errno_to_win32(errno));
  *put = uint32_t(n);
  return true;
}

bool host_flush_pipe(host_pipe_t pipe) {
  // Each write has already handed its message to the kernel, so nothing is held here; the call
  // does not wait for the peer to read.
  if (pipe == nullptr) return host_pipe_fail(NT_ERROR_INVALID_HANDLE);
  return true;
}

bool host_disconnect_named_pipe(host_pipe_t pipe) {
  if (pipe == nullptr || pipe->listen_fd < 0) return host_pipe_fail(NT_ERROR_INVALID_HANDLE);
  // The listening socket stays open, so the pipe can take its next client. Without a client this
  // does nothing and still succeeds.
  close_fd(&pipe->conn_fd);
  return true;
}

bool host_close_pipe(host_pipe_t pipe) {
  if (pipe == nullptr) return host_pipe_fail(NT_ERROR_INVALID_HANDLE);
  close_fd(&pipe->conn_fd);
  if (pipe->listen_fd >= 0) {
    // Unlinked while still listening: were the socket closed first, another process could find the
    // name dead, take it over and then lose its new file to this unlink. dir_fd is needed here, so
    // it closes last.
    unlinkat(pipe->dir_fd, pipe->name.c_str(), 0);
    close_fd(&pipe->listen_fd);
  }
  close_fd(&pipe->dir_fd);
  delete pipe;
  return true;
}

host_pipe_t host_open_pipe_client(const char16_t *name) {
  return host_no_throw(static_cast<host_pipe_t>(nullptr), [&]() -> host_pipe_t {
    auto pipe = std::make_unique<host_pipe_s>();
    if (!pipe_name(name, &pipe->name)) return host_pipe_fail(NT_ERROR_INVALID_NAME), nullptr;
    std::string dir = host_root() + "/pipe";
    // Unlike the server side, a client does not make the directory; when it is missing there is no
    // pipe to find.
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return host_pipe_fail(NT_ERROR_FILE_NOT_FOUND), nullptr;
    sockaddr_un addr = address(dir_fd, pipe->name);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int e = 0;
    // errno is saved before the closes below can change it. A refused permission is reported as
    // such; other failures, a dead socket file included, read as no such pipe.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) e = errno;
    close(dir_fd);
    if (e != 0) {
      if (fd >= 0) close(fd);
      return host_pipe_fail(e == EACCES || e == EPERM ? NT_ERROR_ACCESS_DENIED
                                                      : NT_ERROR_FILE_NOT_FOUND),
             nullptr;
    }
    pipe->conn_fd = fd;
    return pipe.release();
  });
}

bool host_call_named_pipe(const char16_t *name, const void *in, uint32_t in_size, void *out,
                          uint32_t out_size, uint32_t *got) {
  if (got != nullptr) *got = 0;
  if (got == nullptr || (in == nullptr && in_size != 0) || (out == nullptr && out_size != 0))
    return host_pipe_fail(NT_ERROR_INVALID_PARAMETER);
  host_pipe_t pipe = host_open_pipe_client(name);
  if (pipe == nullptr) return false;
  uint32_t put = 0;
  bool ok = host_pipe_write(pipe, in, in_size, &put) && host_pipe_read(pipe, out, out_size, got);
  // Closing the pipe may overwrite the last error, so the failure of the write or read is kept and
  // put back. When the reply is too long, the call fails but out and *got still hold its first
  // part.
  const uint32_t error = host_get_last_error();
  host_close_pipe(pipe);
  if (!ok) host_set_last_error(error);
  return ok;
}
