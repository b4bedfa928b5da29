// Private to lib/qlfs: indexes of the file copy module's message table and the trace helper.
#ifndef QLFS_QLFS_MSGS_H
#define QLFS_QLFS_MSGS_H

#include "ks/imsg.h"

namespace qlfs {

enum Msg {
  MSG_NO_BROKD = 9,
  MSG_PROBLEM_STARTING = 10,
  MSG_CANT_CONTACT = 11,
  MSG_SEE_LOGS = 12,
  MSG_START_TIMED_OUT = 13,
  MSG_CANT_CREATE_SOCKET = 15,
  MSG_CANT_CONNECT = 16,
  MSG_CANT_NONBLOCK = 17,
  MSG_CANT_SEND = 19,
  MSG_UNEXPECTED_ACK = 20,
  MSG_CANT_HARD_CLOSE = 25,
  MSG_CANT_GET_BUFSIZE = 26,
  MSG_CANT_SET_BUFSIZE = 27,
  MSG_CANT_CLOSE = 28,
  MSG_CANT_BIND = 29,
  MSG_CANT_LISTEN = 31,
  MSG_CANT_ACCEPT = 32,
  MSG_CANT_KEEPALIVE = 33,
  MSG_CANT_SHUTDOWN_SEND = 34,
  MSG_CANT_SHUTDOWN_RECV = 35,
  MSG_CANT_RECV = 36,
  MSG_CANT_NODELAY = 37,
  MSG_NO_ACK = 39,
  MSG_UNEXPECTED_SIZE = 40,
  MSG_NO_SYNC = 42,
  MSG_BAD_SYNC = 43,
  MSG_COUNT = 44
};

// The common catalogue's "Unable to allocate storage.\n".
inline constexpr int kCmsgUnableToAllocateStorage = 39;

inline constexpr const char kSockutlSubsystem[] = "qlfs/sockutl";
inline constexpr const char kXferSubsystem[] = "qlfs/xfer";
inline constexpr const char kClntSubsystem[] = "qlfs/clnt";

const imsg_msg_table_t *table();

// The time of day for the "at %s" of traces.
const char *now_text();

}  // namespace qlfs

// A trace of `subsystem` at `level`: the format is used as it stands (table index -1).
#define QLFS_TRACE(subsystem, level, ...)                                      \
  do {                                                                         \
    if (imsg_should_trace((subsystem), (level)))                               \
      imsg_print(IMSG_KIND_TRACE, __VA_ARGS__);                                \
  } while (0)

#endif
