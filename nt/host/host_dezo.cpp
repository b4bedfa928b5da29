// The file-system driver's control devices over Unix-domain sockets of the host root.
#include "host/host_dezo.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

#include "nt/nterrors.h"

namespace {

// Writes the low byte first whatever the machine's own byte order: 0x01020304 goes out as 04 03 02
// 01. get32 is the exact inverse.
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool send_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool recv_all(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the stream, so an answer that stops short of n bytes is a
    // failure, never a partial success.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Tells a connected Unix-domain socket from other descriptors: getpeername fails on a plain file
// or an unconnected socket, and the family test turns away network sockets.
bool is_device(int fd) {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return false;
  return addr.sun_family == AF_UNIX;
}

}  // namespace

bool host_dezo_device_path(int type, std::string *path) {
  return host_no_throw(false, [&] {
    if (type != 0 && type != 1) return false;
    *path = host_root() + (type == 0 ? "/dev/dezo_specdev" : "/dev/dezo_rspecdev");
    return true;
  });
}

int host_dezo_open(int type, uint32_t *error) {
  std::string path;
  if (!host_dezo_device_path(type, &path)) {
    *error = NT_ERROR_INVALID_PARAMETER;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well, since the copy below takes size() + 1 bytes; a path
  // exactly as long as sun_path is therefore refused.
  if (path.size() >= sizeof addr.sun_path) {
    *error = NT_ERROR_FILE_NOT_FOUND;
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = NT_ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    *error = NT_ERROR_FILE_NOT_FOUND;  // no driver: not installed
    return -1;
  }
  *error = NT_ERROR_SUCCESS;
  return fd;
}

void host_dezo_close(int fd) {
  if (fd >= 0) close(fd);
}

// The request is code, block, buffer count, then handle, size and data for each buffer. The answer
// is status, block, a count, and the same kind of record for each buffer sent back.
uint32_t host_dezo_ioctl(int fd, uint32_t code, uint8_t block[HOST_DEZO_BLOCK_SIZE],
                         host_dezo_buffer_t *buffers, size_t count) {
  return host_no_throw_status([&]() -> uint32_t {
    if (fd < 0 || !is_device(fd)) return NT_ERROR_INVALID_HANDLE;
    std::vector<uint8_t> out;
    put32(out, code);
    out.insert(out.end(), block, block + HOST_DEZO_BLOCK_SIZE);
    put32(out, uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
      put32(out, buffers[i].handle);
      put32(out, buffers[i].size);
      const auto *p = static_cast<const uint8_t *>(buffers[i].data);
      if (buffers[i].size > 0) out.insert(out.end(), p, p + buffers[i].size);
    }
    if (!send_all(fd, out.data(), out.size())) return NT_ERROR_GEN_FAILURE;
    uint8_t head[4 + HOST_DEZO_BLOCK_SIZE + 4];
    if (!recv_all(fd, head, sizeof head)) return NT_ERROR_GEN_FAILURE;
    const uint32_t status = get32(head);
    // The caller's block is replaced before the buffers are read, so it may already hold new
    // content when a later record fails the call.
    memcpy(block, head + 4, HOST_DEZO_BLOCK_SIZE);
    const uint32_t back = get32(head + 4 + HOST_DEZO_BLOCK_SIZE);
    if (back > count) return NT_ERROR_GEN_FAILURE;
    // A request may name thousands of buffers (a pool map names two an entry): the answer's
    // are found by handle, not by a walk of the list for each.
    std::unordered_map<uint32_t, host_dezo_buffer_t *> by_handle;
    by_handle.reserve(count);
    // emplace keeps the first entry when two buffers share a handle, so returned data goes to the
    // earlier one.
    for (size_t k = 0; k < count; ++k) by_handle.emplace(buffers[k].handle, &buffers[k]);
    for (uint32_t i = 0; i < back; ++i) {
      uint8_t word[8];
      if (!recv_all(fd, word, sizeof word)) return NT_ERROR_GEN_FAILURE;
      const uint32_t handle = get32(word), size = get32(word + 4);
      const auto found = by_handle.find(handle);
      host_dezo_buffer_t *target = found != by_handle.end() ? found->second : nullptr;
      // Checked before the data is read, because the size comes from the peer and the caller's
      // buffer holds only target->size bytes.
      if (target == nullptr || size > target->size) return NT_ERROR_GEN_FAILURE;
      if (size > 0 && !recv_all(fd, static_cast<uint8_t *>(target->data), size))
        return NT_ERROR_GEN_FAILURE;
    }
    return status;
  });
}
