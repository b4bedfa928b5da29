// Private to lib/ks: the message table of the system utilities ("ks_lib", "ks/sysutl", set 14,
// 40 messages), shared by the name lookups, the host and socket helpers, the process runner and
// the process utilities; _sysutl_ks_msg_table_adr (ks/sysutl.h) gives its record.  Several
// texts are printed by no code of this platform; they keep their places so that the indexes
// and ids of the others stay where the catalogues expect them.  Ids 34 to 36 are not used.
#ifndef KS_SYSUTL_MSGS_H
#define KS_SYSUTL_MSGS_H

#include "msg_table.h"

// clang-format off
#define SYSUTL_MSGS(X) \
  X(SYSUTL_MSG_CANT_EXEC, 1, "Can't exec \"%s\": %s\n") \
  X(SYSUTL_MSG_SIGNAL_MASK, 2, "Unable to change process signal mask: %s\n") \
  X(SYSUTL_MSG_SIGNAL_SET, 3, "Unable to change signal set: %s\n") \
  X(SYSUTL_MSG_WAIT_FAILED, 4, "Wait for child process failed: %s\n") \
  X(SYSUTL_MSG_CHILD_EXITED, 5, "Child process exited unexpectedly.\n") \
  X(SYSUTL_MSG_CHILD_SIGNAL, 6, "Child process aborted with signal %d\n") \
  X(SYSUTL_MSG_UNKNOWN_USER, 7, "Unknown user name: \"%s\".\n") \
  X(SYSUTL_MSG_UNKNOWN_GROUP, 8, "Unknown group name: \"%s\".\n") \
  X(SYSUTL_MSG_DEVICE_READ_ACCESS, 9, \
    "Quillon requires world read access to the device \"%s\" .\n") \
  X(SYSUTL_MSG_REPROTECT_DEVICE, 10, "Please reprotect \"%s\" to add world read access.\n") \
  X(SYSUTL_MSG_LINE, 11, "%s\n") \
  X(SYSUTL_MSG_PIPE_ACCEPT, 12, "accept failed: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_PIPE_SOCKET, 13, "socket: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_PIPE_BIND, 14, "bind: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_PIPE_GETSOCKNAME, 15, "getsockname: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_PIPE_CONNECT, 16, "connect failed: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_PIPE_LISTEN, 17, "listen failed: %s (sysutl_pipe)\n") \
  X(SYSUTL_MSG_SECURITY_LEVEL, 18, \
    "Cannot determine currently installed system security level.\n") \
  X(SYSUTL_MSG_LOGINNAME_WIN32S, 19, "sysutl_myloginname not implemented for Win32s\n") \
  X(SYSUTL_MSG_HOMEDIR_WIN32S, 20, "sysutl_get_homedir not implemented for Win32s\n") \
  X(SYSUTL_MSG_WEB_GUI_APP, 21, "GUI applications cannot be run via the Web interface\n") \
  X(SYSUTL_MSG_OPERATION_FAILED, 22, "The '%s' operation failed.\n") \
  X(SYSUTL_MSG_LOGINNAME_NULL, 23, \
    "sysutl_myloginname is returning NULL\n" \
    "\tOn a 64 bit HP11 system, this may be due to NIS mapping.\n" \
    "\tPlease configure your system's nsswitch.conf file with a + account for NIS mapping.\n") \
  X(SYSUTL_MSG_HOMEDIR_NULL, 24, \
    "sysutl_get_homedir is returning NULL\n" \
    "\tOn a 64 bit HP11 system, this may be due to NIS mapping.\n" \
    "\tPlease configure your system's nsswitch.conf file with a + account for NIS mapping.\n") \
  X(SYSUTL_MSG_TCP_SOCKET, 25, "sysutl_socket returned %d\n") \
  X(SYSUTL_MSG_TCP_CONNECT, 26, "Connect failed.\n") \
  X(SYSUTL_MSG_CLNTTCP_NULL, 27, "clnttcp_create returned NULL.\n") \
  X(SYSUTL_MSG_UDP_SOCKET, 28, "sysutl_socket returned %d\n") \
  X(SYSUTL_MSG_UDP_SOCKET_OP, 29, "Socket operation failed.\n") \
  X(SYSUTL_MSG_CLNTUDP_NULL, 30, "clntudp_create returned NULL.\n") \
  X(SYSUTL_MSG_EDITOR_STATUS, 31, "Running editor \"%s\" resulted in exit status: %d.\n") \
  X(SYSUTL_MSG_NO_TEMP_FILE, 32, "Unable to create temporary file: %s.\n") \
  X(SYSUTL_MSG_SETITIMER, 33, "Unable to set interval timer using setitimer: %s\n") \
  X(SYSUTL_MSG_NFS4_DOMAIN, 37, "Skipping NFS4 ACL entry with unrecognized domain '%s'\n") \
  X(SYSUTL_MSG_NFS4_USER, 38, "Skipping NFS4 ACL entry with unrecognized user '%s'\n") \
  X(SYSUTL_MSG_NFS4_GROUP, 39, "Skipping NFS4 ACL entry with unrecognized group '%s'\n") \
  X(SYSUTL_MSG_WAIT_THREAD_START, 40, \
    "Unable to prepare or create thread to wait for child: %s\n") \
  X(SYSUTL_MSG_WAIT_THREAD_CHECK, 41, "Unable to wait for thread to check child process: %s\n") \
  X(SYSUTL_MSG_GET_UMASK, 42, "Internal error: improper use of sysutl_get_umask()\n") \
  X(SYSUTL_MSG_SET_UMASK, 43, "Internal error: improper use of sysutl_set_umask()\n")
// clang-format on

namespace ks {

// Indexes of the module's table.
enum sysutl_msg { SYSUTL_MSGS(KS_MSG_NAME) SYSUTL_MSG_COUNT };
static_assert(SYSUTL_MSG_COUNT == 40);

}  // namespace ks

#endif
