// Message texts: the system table, the network-message table and the native-status table.
//
// Each table holds the codes that the system reports or explains to its user; a code without a
// text gives ERROR_MR_MID_NOT_FOUND and the caller's fallback.  As the system's own message
// files do, every text ends with a carriage return and a line feed.
#include "host/host.h"

#include <cstring>

namespace {

struct Message {
  uint32_t code;
  const char *text;
};

constexpr Message kSystem[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory is available to process this command."},
    {10, "The environment is incorrect."},
    {11, "A program was given in an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough memory is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {16, "The directory cannot be removed."},
    {17, "The file cannot be moved to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The file is in use by another process."},
    {33, "Another process has locked a portion of the file."},
    {38, "The end of the file has been reached."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {55, "The specified network resource or device is no longer available."},
    {65, "Network access is denied."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {160, "One or more arguments are not correct."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The file name or extension is too long."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "The caller does not own the mutex it tries to release."},
    {317,
     "The system cannot find message text for the message number in the message file."},
    {995, "The I/O operation was aborted."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015, "The registry is corrupted."},
    {1016, "An I/O operation on the registry failed."},
    {1018, "The registry key has been marked for deletion."},
    {1021, "A stable subkey cannot be created under a volatile parent key."},
    {1060, "The specified service does not exist as an installed service."},
    {1113, "No mapping for the Unicode character exists in the target code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1202, "The local device name is already remembered."},
    {1209, "The format of the group name is invalid."},
    {1225, "The remote computer refused the network connection."},
    {1231, "The network location cannot be reached."},
    {1232, "The network location cannot be reached."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1314, "A required privilege is not held by the client."},
    {1317, "The specified account does not exist."},
    {1319, "The specified group does not exist."},
    {1326, "The user name or password is incorrect."},
    {1332, "No mapping between account names and security IDs was done."},
    {1336, "The access control list structure is invalid."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1355, "The specified domain either does not exist or could not be contacted."},
    {1460, "The operation returned because the timeout period expired."},
    {1722, "The RPC server is unavailable."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {10004, "A blocking operation was interrupted."},
    {10013, "An attempt was made to access a socket in a way its access permissions forbid."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10053, "The software in the host aborted an established connection."},
    {10054, "The remote host forcibly closed an existing connection."},
    {10055, "No buffer space is available for a socket operation."},
    {10057, "The socket is not connected."},
    {10060,
     "The connection attempt failed because the connected party did not answer in time."},
    {10061, "No connection could be made because the target machine refused it."},
    {10064, "The remote host is down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10070, "The file handle reference is no longer available."},
    {10091, "The network subsystem is unavailable."},
    {10093, "Windows Sockets has not been started."},
    {11001, "No such host is known."},
    {11002, "The name server did not answer; try again later."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The name is valid, but no data of the requested type was found."},
};

constexpr Message kNetwork[] = {
    {2102, "The workstation driver is not installed."},
    {2103, "The server could not be located."},
    {2106, "This operation is supported only on a domain controller."},
    {2114, "The Server service is not started."},
    {2138, "The workstation service has not been started."},
    {2184, "The service has not been installed."},
    {2202, "The user name or group name parameter is invalid."},
    {2220, "The group name could not be found."},
    {2221, "The user name could not be found."},
    {2223, "The group already exists."},
    {2224, "The account already exists."},
    {2226, "This operation is allowed only on the primary domain controller of the domain."},
    {2310, "The share name does not exist."},
    {2320, "This computer is not a member of a domain."},
    {2351, "The computer name is not valid."},
    {2453, "No domain controller could be found for this domain."},
};

constexpr Message kNativeStatus[] = {
    {0x00000000, "The operation completed successfully."},
    {0x80000005, "The data was too large to fit into the given buffer."},
    {0xC0000001, "The operation was unsuccessful."},
    {0xC0000002, "The requested operation is not implemented."},
    {0xC0000005, "The instruction referenced memory that could not be accessed."},
    {0xC0000008, "An invalid handle was given."},
    {0xC000000D, "An invalid parameter was passed to a service or function."},
    {0xC000000F, "The file does not exist."},
    {0xC0000017, "Not enough virtual memory or paging file quota is available."},
    {0xC0000022, "A process has requested access to an object but has not been granted it."},
    {0xC0000023, "The buffer is too small to contain the entry."},
    {0xC0000034, "The object name was not found."},
    {0xC0000035, "The object name already exists."},
    {0xC000003A, "The object path component was not a directory object."},
    {0xC0000043, "The process cannot access the file because another process is using it."},
    {0xC0000061, "A required privilege is not held by the client."},
    {0xC0000073, "None of the account names could be mapped to security identifiers."},
    {0xC0000078, "The security identifier structure is not valid."},
    {0xC00000BB, "The request is not supported."},
    {0xC00000CC, "The network name cannot be found."},
    {0xC0000135, "The program cannot start because a component it needs was not found."},
    {0xC000013A, "The application terminated as a result of a CTRL+C."},
    {0xC00000FD, "The stack of the thread overflowed."},
};

template <size_t N>
const char *find(const Message (&table)[N], uint32_t code) {
  for (const Message &m : table)
    if (m.code == code) return m.text;
  return nullptr;
}

}  // namespace

uint32_t host_format_message(int table, uint32_t code, char *buf, uint32_t size) {
  const char *text = nullptr;
  switch (table) {
    case HOST_MSG_SYSTEM: text = find(kSystem, code); break;
    case HOST_MSG_NETMSG: text = find(kNetwork, code); break;
    case HOST_MSG_NTSTATUS: text = find(kNativeStatus, code); break;
    default: break;
  }
  if (!text) {
    host_set_last_error(NT_ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t len = std::strlen(text);
  if (!buf || size < len + 3) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buf, text, len);
  std::memcpy(buf + len, "\r\n", 3);
  return uint32_t(len + 2);
}
