/*
 * The Win32 error codes of the system: one list gives the NT_ constants, their names and the
 * texts of the host layer's message tables.
 *
 * NT_WIN32_ERRORS(SYS, NET) expands SYS(name, number, text) for every code whose text (if any)
 * is in the system message table and NET(name, number, text) for every code of the network
 * message table; `text` is NULL for a code that has no text.  The numbers are Windows' own:
 * they never change and a number is never given to a second name.
 */
#ifndef NT_NTERRORS_H
#define NT_NTERRORS_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"

/* clang-format off */
#define NT_WIN32_ERRORS(SYS, NET) \
  SYS(ERROR_SUCCESS, 0, "The operation completed successfully.") \
  SYS(ERROR_INVALID_FUNCTION, 1, "Incorrect function.") \
  SYS(ERROR_FILE_NOT_FOUND, 2, "The system cannot find the file specified.") \
  SYS(ERROR_PATH_NOT_FOUND, 3, "The system cannot find the path specified.") \
  SYS(ERROR_TOO_MANY_OPEN_FILES, 4, "Too many files are open.") \
  SYS(ERROR_ACCESS_DENIED, 5, "Access is denied.") \
  SYS(ERROR_INVALID_HANDLE, 6, "The handle is invalid.") \
  SYS(ERROR_ARENA_TRASHED, 7, NULL) \
  SYS(ERROR_NOT_ENOUGH_MEMORY, 8, "Not enough memory is available to process this command.") \
  SYS(ERROR_INVALID_BLOCK, 9, NULL) \
  SYS(ERROR_BAD_ENVIRONMENT, 10, "The environment is incorrect.") \
  SYS(ERROR_BAD_FORMAT, 11, "A program was given in an incorrect format.") \
  SYS(ERROR_INVALID_ACCESS, 12, "The access code is invalid.") \
  SYS(ERROR_INVALID_DATA, 13, "The data is invalid.") \
  SYS(ERROR_OUTOFMEMORY, 14, "Not enough memory is available to complete this operation.") \
  SYS(ERROR_INVALID_DRIVE, 15, "The system cannot find the drive specified.") \
  SYS(ERROR_CURRENT_DIRECTORY, 16, "The directory cannot be removed.") \
  SYS(ERROR_NOT_SAME_DEVICE, 17, "The file cannot be moved to a different disk drive.") \
  SYS(ERROR_NO_MORE_FILES, 18, "There are no more files.") \
  SYS(ERROR_WRITE_PROTECT, 19, "The media is write protected.") \
  SYS(ERROR_BAD_UNIT, 20, NULL) \
  SYS(ERROR_NOT_READY, 21, "The device is not ready.") \
  SYS(ERROR_GEN_FAILURE, 31, "A device attached to the system is not functioning.") \
  SYS(ERROR_SHARING_VIOLATION, 32, "The file is in use by another process.") \
  SYS(ERROR_LOCK_VIOLATION, 33, "Another process has locked a portion of the file.") \
  SYS(ERROR_SHARING_BUFFER_EXCEEDED, 36, NULL) \
  SYS(ERROR_HANDLE_EOF, 38, "The end of the file has been reached.") \
  SYS(ERROR_HANDLE_DISK_FULL, 39, "The disk is full.") \
  SYS(ERROR_NOT_SUPPORTED, 50, "The request is not supported.") \
  SYS(ERROR_BAD_NETPATH, 53, "The network path was not found.") \
  SYS(ERROR_DEV_NOT_EXIST, 55, "The specified network resource or device is no longer available.") \
  SYS(ERROR_NETWORK_ACCESS_DENIED, 65, "Network access is denied.") \
  SYS(ERROR_BAD_NET_NAME, 67, "The network name cannot be found.") \
  SYS(ERROR_FILE_EXISTS, 80, "The file exists.") \
  SYS(ERROR_CANNOT_MAKE, 82, "The directory or file cannot be created.") \
  SYS(ERROR_FAIL_I24, 83, NULL) \
  SYS(ERROR_INVALID_PARAMETER, 87, "The parameter is incorrect.") \
  SYS(ERROR_NO_PROC_SLOTS, 89, NULL) \
  SYS(ERROR_DRIVE_LOCKED, 108, NULL) \
  SYS(ERROR_BROKEN_PIPE, 109, "The pipe has been ended.") \
  SYS(ERROR_OPEN_FAILED, 110, "The system cannot open the device or file specified.") \
  SYS(ERROR_BUFFER_OVERFLOW, 111, "The file name is too long.") \
  SYS(ERROR_DISK_FULL, 112, "There is not enough space on the disk.") \
  SYS(ERROR_INVALID_TARGET_HANDLE, 114, NULL) \
  SYS(ERROR_CALL_NOT_IMPLEMENTED, 120, "This function is not supported on this system.") \
  SYS(ERROR_INSUFFICIENT_BUFFER, 122, "The data area passed to a system call is too small.") \
  SYS(ERROR_INVALID_NAME, 123, "The file name, directory name, or volume label syntax is incorrect.") \
  SYS(ERROR_MOD_NOT_FOUND, 126, "The specified module could not be found.") \
  SYS(ERROR_PROC_NOT_FOUND, 127, "The specified procedure could not be found.") \
  SYS(ERROR_WAIT_NO_CHILDREN, 128, NULL) \
  SYS(ERROR_CHILD_NOT_COMPLETE, 129, NULL) \
  SYS(ERROR_DIRECT_ACCESS_HANDLE, 130, NULL) \
  SYS(ERROR_NEGATIVE_SEEK, 131, NULL) \
  SYS(ERROR_SEEK_ON_DEVICE, 132, NULL) \
  SYS(ERROR_DIR_NOT_ROOT, 144, NULL) \
  SYS(ERROR_DIR_NOT_EMPTY, 145, "The directory is not empty.") \
  SYS(ERROR_NOT_LOCKED, 158, NULL) \
  SYS(ERROR_BAD_ARGUMENTS, 160, "One or more arguments are not correct.") \
  SYS(ERROR_BAD_PATHNAME, 161, "The specified path is invalid.") \
  SYS(ERROR_MAX_THRDS_REACHED, 164, NULL) \
  SYS(ERROR_LOCK_FAILED, 167, NULL) \
  SYS(ERROR_BUSY, 170, "The requested resource is in use.") \
  SYS(ERROR_ALREADY_EXISTS, 183, "Cannot create a file when that file already exists.") \
  SYS(ERROR_INVALID_STARTING_CODESEG, 188, NULL) \
  SYS(ERROR_BAD_EXE_FORMAT, 193, NULL) \
  SYS(ERROR_INFLOOP_IN_RELOC_CHAIN, 202, NULL) \
  SYS(ERROR_FILENAME_EXCED_RANGE, 206, "The file name or extension is too long.") \
  SYS(ERROR_NESTING_NOT_ALLOWED, 215, NULL) \
  SYS(ERROR_FILE_TOO_LARGE, 223, NULL) \
  SYS(ERROR_PIPE_BUSY, 231, "All pipe instances are busy.") \
  SYS(ERROR_NO_DATA, 232, "The pipe is being closed.") \
  SYS(ERROR_PIPE_NOT_CONNECTED, 233, "No process is on the other end of the pipe.") \
  SYS(ERROR_MORE_DATA, 234, "More data is available.") \
  SYS(WAIT_TIMEOUT, 258, "The wait operation timed out.") \
  SYS(ERROR_NO_MORE_ITEMS, 259, "No more data is available.") \
  SYS(ERROR_DIRECTORY, 267, "The directory name is invalid.") \
  SYS(ERROR_NOT_OWNER, 288, "The caller does not own the mutex it tries to release.") \
  SYS(ERROR_MR_MID_NOT_FOUND, 317, "The system cannot find message text for the message number in the message file.") \
  SYS(ERROR_OPERATION_ABORTED, 995, "The I/O operation was aborted.") \
  SYS(ERROR_NO_TOKEN, 1008, "An attempt was made to reference a token that does not exist.") \
  SYS(ERROR_BADDB, 1009, "The configuration registry database is corrupt.") \
  SYS(ERROR_BADKEY, 1010, "The configuration registry key is invalid.") \
  SYS(ERROR_CANTOPEN, 1011, "The configuration registry key could not be opened.") \
  SYS(ERROR_CANTREAD, 1012, "The configuration registry key could not be read.") \
  SYS(ERROR_CANTWRITE, 1013, "The configuration registry key could not be written.") \
  SYS(ERROR_REGISTRY_CORRUPT, 1015, "The registry is corrupted.") \
  SYS(ERROR_REGISTRY_IO_FAILED, 1016, "An I/O operation on the registry failed.") \
  SYS(ERROR_KEY_DELETED, 1018, "The registry key has been marked for deletion.") \
  SYS(ERROR_CHILD_MUST_BE_VOLATILE, 1021, "A stable subkey cannot be created under a volatile parent key.") \
  SYS(ERROR_SERVICE_DOES_NOT_EXIST, 1060, "The specified service does not exist as an installed service.") \
  SYS(ERROR_NO_UNICODE_TRANSLATION, 1113, "No mapping for the Unicode character exists in the target code page.") \
  SYS(ERROR_IO_DEVICE, 1117, "The request could not be performed because of an I/O device error.") \
  SYS(ERROR_DEVICE_ALREADY_REMEMBERED, 1202, "The local device name is already remembered.") \
  SYS(ERROR_INVALID_GROUPNAME, 1209, "The format of the group name is invalid.") \
  SYS(ERROR_CONNECTION_REFUSED, 1225, "The remote computer refused the network connection.") \
  SYS(ERROR_NETWORK_UNREACHABLE, 1231, "The network location cannot be reached.") \
  SYS(ERROR_HOST_UNREACHABLE, 1232, "The network location cannot be reached.") \
  SYS(ERROR_NOT_ALL_ASSIGNED, 1300, "Not all privileges or groups referenced are assigned to the caller.") \
  SYS(ERROR_UNKNOWN_REVISION, 1305, "The revision level is unknown.") \
  SYS(ERROR_NO_SUCH_PRIVILEGE, 1313, "A specified privilege does not exist.") \
  SYS(ERROR_PRIVILEGE_NOT_HELD, 1314, "A required privilege is not held by the client.") \
  SYS(ERROR_NO_SUCH_USER, 1317, "The specified account does not exist.") \
  SYS(ERROR_NO_SUCH_GROUP, 1319, "The specified group does not exist.") \
  SYS(ERROR_LOGON_FAILURE, 1326, "The user name or password is incorrect.") \
  SYS(ERROR_NONE_MAPPED, 1332, "No mapping between account names and security IDs was done.") \
  SYS(ERROR_INVALID_ACL, 1336, "The access control list structure is invalid.") \
  SYS(ERROR_INVALID_SID, 1337, "The security ID structure is invalid.") \
  SYS(ERROR_INVALID_SECURITY_DESCR, 1338, "The security descriptor structure is invalid.") \
  SYS(ERROR_ALLOTTED_SPACE_EXCEEDED, 1344, "No more memory is available for security information updates.") \
  SYS(ERROR_NO_SUCH_DOMAIN, 1355, "The specified domain either does not exist or could not be contacted.") \
  SYS(ERROR_BAD_DESCRIPTOR_FORMAT, 1361, "The security descriptor is not in the required format (absolute or self-relative).") \
  SYS(ERROR_TIMEOUT, 1460, "The operation returned because the timeout period expired.") \
  SYS(RPC_S_SERVER_UNAVAILABLE, 1722, "The RPC server is unavailable.") \
  SYS(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, "The specified resource type cannot be found in the image file.") \
  SYS(ERROR_RESOURCE_NAME_NOT_FOUND, 1814, "The specified resource name cannot be found in the image file.") \
  SYS(ERROR_NOT_ENOUGH_QUOTA, 1816, NULL) \
  SYS(ERROR_CANT_RESOLVE_FILENAME, 1921, NULL) \
  NET(NERR_NET_NOT_STARTED, 2102, "The workstation driver is not installed.") \
  NET(NERR_UNKNOWN_SERVER, 2103, "The server could not be located.") \
  NET(NERR_REMOTE_ONLY, 2106, "This operation is supported only on a domain controller.") \
  NET(NERR_SERVER_NOT_STARTED, 2114, "The Server service is not started.") \
  NET(NERR_WKSTA_NOT_STARTED, 2138, "The workstation service has not been started.") \
  NET(NERR_BUF_TOO_SMALL, 2123, "The API return buffer is too small.") \
  NET(NERR_SERVICE_NOT_INSTALLED, 2184, "The service has not been installed.") \
  NET(NERR_BAD_USERNAME, 2202, "The user name or group name parameter is invalid.") \
  NET(NERR_GROUP_NOT_FOUND, 2220, "The group name could not be found.") \
  NET(NERR_USER_NOT_FOUND, 2221, "The user name could not be found.") \
  NET(NERR_GROUP_EXISTS, 2223, "The group already exists.") \
  NET(NERR_USER_EXISTS, 2224, "The account already exists.") \
  NET(NERR_NOT_PRIMARY, 2226, "This operation is allowed only on the primary domain controller of the domain.") \
  NET(NERR_NET_NAME_NOT_FOUND, 2310, "The share name does not exist.") \
  NET(NERR_NOT_LOCAL_DOMAIN, 2320, "This computer is not a member of a domain.") \
  NET(NERR_INVALID_COMPUTER, 2351, "The computer name is not valid.") \
  NET(NERR_DC_NOT_FOUND, 2453, "No domain controller could be found for this domain.") \
  SYS(WSAEINTR, 10004, "A blocking operation was interrupted.") \
  SYS(WSAEACCES, 10013, "An attempt was made to access a socket in a way its access permissions forbid.") \
  SYS(WSAEINVAL, 10022, "An invalid argument was supplied.") \
  SYS(WSAEMFILE, 10024, "Too many open sockets.") \
  SYS(WSAEWOULDBLOCK, 10035, "A non-blocking socket operation could not be completed immediately.") \
  SYS(WSAENOTSOCK, 10038, "An operation was attempted on something that is not a socket.") \
  SYS(WSAEAFNOSUPPORT, 10047, "An address incompatible with the requested protocol was used.") \
  SYS(WSAEADDRINUSE, 10048, "Only one usage of each socket address is normally permitted.") \
  SYS(WSAEADDRNOTAVAIL, 10049, "The requested address is not valid in its context.") \
  SYS(WSAENETDOWN, 10050, "A socket operation encountered a dead network.") \
  SYS(WSAENETUNREACH, 10051, "A socket operation was attempted to an unreachable network.") \
  SYS(WSAECONNABORTED, 10053, "The software in the host aborted an established connection.") \
  SYS(WSAECONNRESET, 10054, "The remote host forcibly closed an existing connection.") \
  SYS(WSAENOBUFS, 10055, "No buffer space is available for a socket operation.") \
  SYS(WSAENOTCONN, 10057, "The socket is not connected.") \
  SYS(WSAETIMEDOUT, 10060, "The connection attempt failed because the connected party did not answer in time.") \
  SYS(WSAECONNREFUSED, 10061, "No connection could be made because the target machine refused it.") \
  SYS(WSAEHOSTDOWN, 10064, "The remote host is down.") \
  SYS(WSAEHOSTUNREACH, 10065, "A socket operation was attempted to an unreachable host.") \
  SYS(WSAESTALE, 10070, "The file handle reference is no longer available.") \
  SYS(WSASYSNOTREADY, 10091, "The network subsystem is unavailable.") \
  SYS(WSANOTINITIALISED, 10093, "Windows Sockets has not been started.") \
  SYS(WSAHOST_NOT_FOUND, 11001, "No such host is known.") \
  SYS(WSATRY_AGAIN, 11002, "The name server did not answer; try again later.") \
  SYS(WSANO_RECOVERY, 11003, "A non-recoverable error occurred during a database lookup.") \
  SYS(WSANO_DATA, 11004, "The name is valid, but no data of the requested type was found.")
/* clang-format on */

QL_BEGIN_DECLS

/* Win32 error codes: NT_ERROR_MORE_DATA for ERROR_MORE_DATA and so on. */
enum {
/* Turns one list entry into one enumerator: SYS(ERROR_MORE_DATA, 234, ...) becomes
   NT_ERROR_MORE_DATA = 234 followed by a comma. The prefix goes in front of the whole listed name,
   so WAIT_TIMEOUT gives NT_WAIT_TIMEOUT and WSAEINTR gives NT_WSAEINTR. An operand of ## is pasted
   before it is macro-expanded, so a platform header that defines ERROR_MORE_DATA as a macro does
   not change the name built here. The text parameter is unused, but it has to stay because the
   list passes three arguments for every code. */
#define NT_WIN32_ERROR_CONSTANT(name, number, text) NT_##name = number,
  /* The same macro serves as SYS and as NET, because the message table that holds a code's text
     makes no difference to its number. Each expansion brings its own comma, so none is written
     here, and the enumerators below can follow directly. Every value is explicit, so the order of
     the list is free: 2138 stands before 2123 without shifting anything. The enum rejects a
     repeated name but would accept a repeated number; it is the switch in nt_win32_error_name that
     turns a repeated number into a compile error. */
  NT_WIN32_ERRORS(NT_WIN32_ERROR_CONSTANT, NT_WIN32_ERROR_CONSTANT)
#undef NT_WIN32_ERROR_CONSTANT
  /* The range of the network codes, whose texts are in the network message table. */
  NT_NERR_BASE = 2100,
  /* The listed NET codes run from 2102 to 2453 and so lie between the two bounds, while no SYS
     code does: the SYS numbers go from 1921 straight to 10004. A code added to the list has to
     keep this split, or its number would point to one message table and its text would be in the
     other. The bounds are written by hand and are not list entries, so nt_win32_error_name returns
     NULL for 2100 and for 2999. */
  NT_NERR_MAX = 2999
};

/*
 * The name of a Win32 error code ("ERROR_MORE_DATA" for 234), or NULL for a code that is not in
 * the list.  The list's numbers are distinct, or this switch would not compile.
 */
static inline const char *nt_win32_error_name(uint32_t code) {
  /* The lookup is one switch with a case for every listed code, so it needs no table, no
     initialisation and no lock. The result is a string literal: it stays valid for the whole run,
     and the caller must neither free nor change it. The function is static inline, so each source
     file that includes the header has its own copy; compare returned names by content, not by
     pointer. The value is matched exactly as given, so an error code wrapped into a larger value,
     such as 0x80070005 for code 5, finds no case. */
  switch (code) {
/* Makes one case of a list entry: for 5 it yields case 5 with return "ERROR_ACCESS_DENIED". The #
   operator takes the argument as spelled, without expanding it, so the result is the listed name
   even where a platform header defines that name as a number. The returned name has no NT_ prefix,
   unlike the enumerator. Each case returns, so none falls through into the next. The text is
   ignored, which is why a code whose text is NULL still has a name: 7 gives "ERROR_ARENA_TRASHED". */
#define NT_WIN32_ERROR_NAME(name, number, text) \
  case number:                                  \
    return #name;
    /* Both kinds of entry go into this one switch, so 234 gives "ERROR_MORE_DATA" and the network
       code 2221 gives "NERR_USER_NOT_FOUND". It also means that a number used once as SYS and once
       as NET is caught as a duplicate case. A code added to the list gets its enumerator and its
       name together, with no edit here. The number must be an integer constant expression, since
       it becomes a case label. */
    NT_WIN32_ERRORS(NT_WIN32_ERROR_NAME, NT_WIN32_ERROR_NAME)
#undef NT_WIN32_ERROR_NAME
    default:
      /* NULL means only that the number is not listed, as with 22 or 2100; it does not mean
         success, since code 0 has a case of its own and gives "ERROR_SUCCESS". A caller that
         prints the name has to test for NULL first and fall back to the number. This branch also
         gives every path through the function a return value. */
      return NULL;
  }
}

/* Closes the QL_BEGIN_DECLS that stands before the enum. Both lie inside the include guard, so a
   second inclusion skips the pair together and the two stay balanced. New declarations belong
   above this line; the list macro can stand outside the pair because the preprocessor takes no
   notice of declaration blocks. */
QL_END_DECLS

#endif
