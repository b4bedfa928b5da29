// Echo requests over Linux ping sockets (or raw sockets), and the name lookup they start from.
#include "host/host_icmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "host_io_priv.h"

namespace {

constexpr uint32_t kWsaHostNotFound = 11001;
constexpr uint32_t kIpReqTimedOut = 11010;
constexpr size_t kMaxHostsFile = 1 << 20;
constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;
constexpr size_t kEchoHeader = 8;
// With the 8-byte echo header and a 20-byte IPv4 header this makes 65528 bytes, within the 65535
// an IPv4 packet can hold.
constexpr uint32_t kMaxData = 65500;

// Takes numeric addresses only, IPv4 tried first. The whole storage is zeroed beforehand, so the
// port stays 0, and on failure so does the family.
bool parse_address(const std::string &text, sockaddr_storage *out) {
  std::memset(out, 0, sizeof *out);
  auto *v4 = reinterpret_cast<sockaddr_in *>(out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

// The address of `name` in the host root's hosts file.
bool from_hosts_file(const char *name, sockaddr_storage *out) {
  std::string text;
  if (!nthost::read_text(host_root() + "/etc/hosts", &text, kMaxHostsFile)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then lands past the size and
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    for (size_t f = 1; f < fields.size(); f++)
      if (strcasecmp(fields[f].c_str(), name) == 0 && parse_address(fields[0], out)) return true;
  }
  return false;
}

// The Internet checksum of an ICMP message (ICMPv6's is the kernel's: it covers a
// pseudo-header that only the kernel knows).
uint16_t checksum(const uint8_t *data, size_t len) {
  // Adds the message up as big-endian 16-bit words, folds the carries back in and inverts. An
  // empty request with id 1 and sequence 1 is 08 00 00 00 00 01 00 01: the sum is 0x0802 and the
  // result 0xF7FD. The largest message has 32754 words, which cannot overflow 32 bits.
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (len & 1) sum += uint32_t(data[len - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

int64_t now_ms() {
  timespec ts;
  // The monotonic clock keeps a change of the system time from stretching or cutting a wait.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool same_address(const sockaddr_storage &a, const sockaddr_storage &b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, 16) == 0;
}

// A ping socket where this process may have one, else a raw socket; *raw tells which.
int open_echo_socket(int family, bool *raw) {
  int proto = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
  *raw = false;
  // Only a refused permission leads to the raw socket. Any other failure returns -1 with errno as
  // socket() left it, which the caller turns into its error code.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
    *raw = true;
  }
  return fd;
}

// Shared by all threads, so that requests running at the same time carry different numbers; it
// wraps from 65535 to 0.
std::atomic<uint16_t> next_sequence{1};

// Waits for the reply to (id, seq) from `to`; 0, or a Win32 error code.
uint32_t await_reply(int fd, bool raw, const sockaddr_storage &to, uint16_t id, uint16_t seq,
                     uint32_t timeout_ms) {
  const bool v4 = to.ss_family == AF_INET;
  // Fixed once, so that foreign packets and interrupted calls use up the wait instead of
  // restarting it. A timeout of 0 gives up before the first poll.
  const int64_t deadline = now_ms() + timeout_ms;
  // The 128 spare bytes hold the echo header and the longest IPv4 header, 8 + 60.
  std::vector<uint8_t> buf(kMaxData + 128);
  for (;;) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return kIpReqTimedOut;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return host_errno_to_win32(errno);
    if (n == 0) return kIpReqTimedOut;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t got = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from),
                           &from_len);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return host_errno_to_win32(errno);
    const uint8_t *msg = buf.data();
    size_t len = size_t(got);
    if (raw && v4) {  // a raw IPv4 socket hands over the IP header too
      if (len < 20) continue;
      // The low four bits give the header length in 32-bit words: a first byte of 0x45 means 5 * 4
      // = 20 bytes, and options make it longer.
      size_t ihl = size_t(msg[0] & 0x0F) * 4;
      if (ihl < 20 || ihl > len) continue;
      msg += ihl;
      len -= ihl;
    }
    if (len < kEchoHeader) continue;
    // A raw socket also receives other ICMP traffic, so a message of another type is skipped
    // rather than ending the wait.
    if (msg[0] != (v4 ? kEchoReply4 : kEchoReply6)) continue;
    uint16_t got_id = uint16_t(msg[4] << 8 | msg[5]);
    uint16_t got_seq = uint16_t(msg[6] << 8 | msg[7]);
    // A ping socket sees only its own replies, under an id the kernel chose.
    if (raw && (got_id != id || !same_address(from, to))) continue;
    // On a ping socket the sequence number is the only check made here; a reply with another
    // number is dropped and the wait goes on.
    if (got_seq == seq) return 0;
  }
}

}  // namespace

bool host_resolve_first(const char *name, sockaddr_storage *out) {
  return host_no_throw(false, [&] {
    if (!name || !*name) {
      host_set_last_error(kWsaHostNotFound);
      return false;
    }
    // The host root's hosts file comes before the system resolver, so an entry there overrides it.
    if (parse_address(name, out) || from_hosts_file(name, out)) return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
      host_set_last_error(kWsaHostNotFound);
      return false;
    }
    std::memset(out, 0, sizeof *out);
    // An IPv4 result fills only the first 16 bytes; the clearing above leaves the rest zero.
    std::memcpy(out, res->ai_addr, std::min<size_t>(res->ai_addrlen, sizeof *out));
    freeaddrinfo(res);
    return true;
  });
}

bool host_icmp_echo(const sockaddr_storage *addr, uint32_t data_size, uint32_t timeout_ms) {
  return host_no_throw(false, [&] {
    const int family = addr->ss_family;
    if ((family != AF_INET && family != AF_INET6) || data_size > kMaxData) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return false;
    }
    bool raw = false;
    nthost::FdCloser sock{open_echo_socket(family, &raw)};
    if (sock.fd < 0) {
      host_set_last_error(errno == EPERM ? uint32_t(NT_ERROR_ACCESS_DENIED) : host_errno_to_win32(errno));
      return false;
    }
    // Mixes the process id with a stack address, so that raw sockets of other processes or threads
    // are likely to use another id.
    const uint16_t id = uint16_t(getpid() ^ (uintptr_t(&sock) >> 4));
    const uint16_t seq = next_sequence.fetch_add(1);
    // Starts zeroed: the code byte must be 0, and the checksum field must be 0 while the sum is
    // taken.
    std::vector<uint8_t> packet(kEchoHeader + data_size);
    packet[0] = family == AF_INET ? kEchoRequest4 : kEchoRequest6;
    packet[4] = uint8_t(id >> 8);
    packet[5] = uint8_t(id);
    packet[6] = uint8_t(seq >> 8);
    packet[7] = uint8_t(seq);
    // The data runs from a to w and starts over: byte 22 is w, byte 23 is a again.
    for (uint32_t i = 0; i < data_size; i++) packet[kEchoHeader + i] = uint8_t('a' + i % 23);
    // Comes after the id, sequence and data are in place, since the sum covers them all.
    if (family == AF_INET) {
      uint16_t sum = checksum(packet.data(), packet.size());
      packet[2] = uint8_t(sum >> 8);
      packet[3] = uint8_t(sum);
    }
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (sendto(sock.fd, packet.data(), packet.size(), 0,
               reinterpret_cast<const sockaddr *>(addr), len) < 0) {
      host_set_last_error(host_errno_to_win32(errno));
      return false;
    }
    uint32_t e = await_reply(sock.fd, raw, *addr, id, seq, timeout_ms);
    if (e) host_set_last_error(e);
    return e == 0;
  });
}
