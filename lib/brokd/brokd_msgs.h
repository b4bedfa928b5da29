// Private to lib/brokd: indexes of the broker client's message table.
#ifndef BROKD_BROKD_MSGS_H
#define BROKD_BROKD_MSGS_H

#include "ks/imsg.h"

namespace brokd {

enum Msg {
  MSG_CANT_CREATE_SOCKET = 5,
  MSG_GETSOCKNAME = 22,
  MSG_UNKNOWN_HOST = 27,
  MSG_CANT_FIND_BROKD = 28,
  MSG_CANT_CONTACT_BROKD = 33,
  MSG_INVALID_SWITCH = 58,
  MSG_CONNECT_FAILED = 72,
  MSG_NO_PORT_IN_RANGE = 76,
  MSG_CLIENT_ONLY = 91,
  MSG_WIN9X = 92,
  MSG_GENERIC_HANDLE = 102,
  MSG_SERVER_NOT_FOUND = 115,
  MSG_NOT_PRIVILEGED = 116,
  MSG_NO_CONNECTION = 117,
  MSG_SOCKET_INFO = 119,
  MSG_NO_INET6_SOCKET = 120,
  MSG_SOCKET_ALLOCATED = 121,
  MSG_ONLY_INET4 = 122,
  MSG_ONLY_INET6 = 123,
  MSG_COUNT = 124
};

// The subsystem of every message and trace of the broker client.
inline constexpr const char kSubsystem[] = "xdr/brokd";

const imsg_msg_table_t *table();

}  // namespace brokd

#endif
