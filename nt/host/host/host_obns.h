/*
 * nt/host object namespace: the native object manager's directories, symbolic links and
 * devices as this host shows them, the DOS device names over them, the native path conversion
 * and the native status codes with their Win32 equivalents.
 *
 * The namespace is made afresh on every call (outside a hold, host_obns_hold) from the drive
 * map, host.conf and the host root's object file, so a test changes it by writing either:
 *
 *   \                        directory
 *   \??                      directory of the DOS device names
 *   \??\X:                   for each mapped drive (host_logical_drives), a link to
 *                            \Device\HarddiskVolume<n>, n the drive's place among the mapped
 *                            drives counted from 1 in letter order; host.conf's
 *                            "subst.<X> = <target>" makes \??\X: a link to <target> instead (the
 *                            native form, "\??\C:\work"), whether X: is mapped or not
 *   \??\UNC                  a link to \Device\Mup
 *   \Device                  directory
 *   \Device\HarddiskVolume<n>, \Device\Mup, \Device\<adapter>   devices (adapters:
 *                            host/host_net.h)
 *
 * <root>/objects.conf adds to it, one entry per line, "#" comments, lines that do not read are
 * left out; missing directories on the way to a name are made, an entry replaces an object of
 * its name, and only a directory holds objects:
 *
 *   link <name> <target>     a symbolic link; the target is the rest of the line
 *   dir <name>               a directory
 *   denied <name>            opening that object is denied (looking up names through it is not)
 *
 * Names are full object names ("\??\Q:"); they compare without regard to case.  The native calls
 * (host_nt_*, host_rtl_*) return an NTSTATUS (HOST_STATUS_*) and leave the last error alone;
 * host_query_dos_device sets the last error as the Win32 call does.  Opening a name follows the
 * links on the way to its last component.  Handles are valid in every thread until closed.  No
 * call throws.
 */
#ifndef NT_HOST_HOST_OBNS_H
#define NT_HOST_HOST_OBNS_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "host/host.h"

/* Native status codes. */
enum : uint32_t {
  HOST_STATUS_SUCCESS = 0x00000000u,
  HOST_STATUS_BUFFER_OVERFLOW = 0x80000005u,
  HOST_STATUS_INVALID_HANDLE = 0xC0000008u,
  HOST_STATUS_INVALID_PARAMETER = 0xC000000Du,
  HOST_STATUS_INVALID_DEVICE_REQUEST = 0xC0000010u,
  HOST_STATUS_NO_MEMORY = 0xC0000017u,
  HOST_STATUS_ACCESS_DENIED = 0xC0000022u,
  HOST_STATUS_BUFFER_TOO_SMALL = 0xC0000023u,
  HOST_STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024u,
  HOST_STATUS_OBJECT_NAME_INVALID = 0xC0000033u,
  HOST_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u,
  HOST_STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003Au,
  HOST_STATUS_OBJECT_PATH_SYNTAX_BAD = 0xC000003Bu,
  HOST_STATUS_NOT_SUPPORTED = 0xC00000BBu,
  HOST_STATUS_NAME_TOO_LONG = 0xC0000106u
};

/* Access rights of symbolic links and directories.  The rights asked for are not checked: only a
 * "denied" entry refuses an open. */
enum : uint32_t {
  HOST_SYMBOLIC_LINK_QUERY = 0x0001,
  HOST_DIRECTORY_QUERY = 0x0001,
  HOST_DIRECTORY_TRAVERSE = 0x0002
};

/* An open object of the namespace; NULL is the invalid handle. */
typedef struct host_object_s *host_object_t;

/* RtlNtStatusToDosError: the Win32 code of a native status; ERROR_MR_MID_NOT_FOUND for a status
 * this host never gives. */
HOST_API uint32_t host_rtl_ntstatus_to_dos_error(uint32_t status);

/*
 * RtlDosPathNameToNtPathName_U: the native name of a DOS path.  "\\?\X" becomes "\??\X"
 * unchanged otherwise, "\??\X" stays as it is; any other path is first made full
 * (host_get_full_path_name): "C:\x" becomes "\??\C:\x", "\\server\share\x" "\??\UNC\server\share\x"
 * and "\\.\X" "\??\X".  HOST_STATUS_OBJECT_NAME_INVALID for a NULL or empty path or one that has
 * no full form, HOST_STATUS_NAME_TOO_LONG for a result that a counted string cannot hold
 * (0xFFFE bytes), HOST_STATUS_NO_MEMORY.  *nt_path is set only on success.
 */
HOST_API uint32_t host_rtl_dos_path_to_nt_path(const char16_t *dos_path, std::u16string *nt_path);

/*
 * NtOpenSymbolicLinkObject and NtOpenDirectoryObject: open the object `name` itself (a link as
 * its last component is not followed).  HOST_STATUS_OBJECT_TYPE_MISMATCH when it is an object of
 * another kind (a name below a device names one of its files, never a link or directory),
 * HOST_STATUS_ACCESS_DENIED for a "denied" entry, HOST_STATUS_OBJECT_NAME_NOT_FOUND when the last
 * component does not exist or the links on the way lead through more than 32 others (a loop),
 * HOST_STATUS_OBJECT_PATH_NOT_FOUND when one before it does not exist,
 * HOST_STATUS_OBJECT_PATH_SYNTAX_BAD for a name that does not begin with "\" (or a link whose
 * target does not), HOST_STATUS_OBJECT_NAME_INVALID for an empty component.  On
 * success *out is a handle that the caller closes with host_nt_close; else it is NULL.
 */
HOST_API uint32_t host_nt_open_symbolic_link_object(host_object_t *out, uint32_t access,
                                                    std::u16string_view name);
HOST_API uint32_t host_nt_open_directory_object(host_object_t *out, uint32_t access,
                                                std::u16string_view name);
/*
 * NtQuerySymbolicLinkObject: the link's target in `target` (target_bytes bytes), terminated when
 * there is room for it; *length is the target's length in bytes without the terminator.
 * HOST_STATUS_BUFFER_TOO_SMALL, with *length set and nothing written, when the target does not
 * fit; HOST_STATUS_INVALID_HANDLE for a handle that is not open or not a link's.
 */
HOST_API uint32_t host_nt_query_symbolic_link_object(host_object_t link, char16_t *target,
                                                     uint32_t target_bytes, uint32_t *length);
/*
 * What NtOpenSymbolicLinkObject and then NtOpenDirectoryObject of `name` would answer, from one
 * look-up of the name and without a handle: returns the link open's status, with the link's
 * target in *target when it is HOST_STATUS_SUCCESS (*target is left alone otherwise), and puts
 * the directory open's status in *directory_status.  A failed look-up is both opens' status;
 * HOST_STATUS_NO_MEMORY for both when memory runs out; HOST_STATUS_INVALID_PARAMETER for a NULL
 * output.  For a caller that only walks names, such as a link expansion.
 */
HOST_API uint32_t host_nt_probe_object(std::u16string_view name, uint32_t *directory_status,
                                       std::u16string *target);
/*
 * NtOpenFile of a device: follows links to the end of the name, which must be a device.
 * HOST_STATUS_OBJECT_TYPE_MISMATCH for a directory, HOST_STATUS_NOT_SUPPORTED for a name below a
 * device (files are opened with host_create_file), else as host_nt_open_symbolic_link_object.
 */
HOST_API uint32_t host_nt_open_file(host_object_t *out, uint32_t access, std::u16string_view name);
/* NtClose: HOST_STATUS_INVALID_HANDLE for a handle that is not open. */
HOST_API uint32_t host_nt_close(host_object_t handle);

/*
 * Keeps the namespace as it stands for the calling thread until the matching
 * host_obns_release: the opens and DOS-name queries that the thread makes meanwhile all see
 * that one state, and none of them looks again at the drive map, host.conf or the object file
 * (a change made meanwhile, by this thread too, is seen once the outermost hold ends).  A
 * caller that opens one prefix of a name after another holds it for the walk.  Holds nest; the
 * state is taken at the outermost.  False, with nothing held (and nothing to release), when
 * the namespace cannot be made.
 */
HOST_API bool host_obns_hold();
HOST_API void host_obns_release();

/*
 * QueryDosDeviceA.  With `name` NULL: every name of \?? (in the order of their upper-case forms),
 * each terminated, and one more terminator after the last.  With a name: the target of the link
 * \??\<name>, terminated, and one more terminator.  Returns the characters stored, terminators
 * included, or 0 with the last error: ERROR_INSUFFICIENT_BUFFER when out_size is short (nothing
 * useful is written), ERROR_FILE_NOT_FOUND for a name that does not exist, the Win32 code of the
 * open's status otherwise (ERROR_ACCESS_DENIED for a "denied" link).
 */
HOST_API uint32_t host_query_dos_device(const char *name, char *out, uint32_t out_size);

/* DefineDosDeviceA's flags. */
enum : uint32_t {
  HOST_DDD_RAW_TARGET_PATH = 0x1,
  HOST_DDD_REMOVE_DEFINITION = 0x2,
  HOST_DDD_EXACT_MATCH_ON_REMOVE = 0x4,
};
/*
 * DefineDosDeviceA, removal only: with HOST_DDD_RAW_TARGET_PATH | HOST_DDD_REMOVE_DEFINITION
 * (HOST_DDD_EXACT_MATCH_ON_REMOVE allowed) removes the link \??\<device> that the object file
 * ("link" lines) or host.conf ("subst.<X>") defines, when its target equals `target` exactly.
 * Returns 0; ERROR_FILE_NOT_FOUND when no such link has that target; ERROR_INVALID_PARAMETER
 * for other flags or NULL texts; the Win32 code of a failed write.  Does not throw.
 */
HOST_API uint32_t host_define_dos_device(uint32_t flags, const char *device, const char *target);

#endif
