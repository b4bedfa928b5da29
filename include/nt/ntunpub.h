/*
 * Native queries of the portability layer: object-manager names of paths with their symbolic
 * links expanded, kernel device paths back to drive and network paths, the network adapters'
 * hardware addresses and the parent of a process.
 *
 * Defaults for this header: multibyte text is the active code page (UTF-8), wide text UTF-16,
 * wide buffer sizes in bytes.  Calls return their failure value with the last Win32 error set,
 * never stop the program, and write failing native and network calls to the debugger trace
 * (nt_debug_trace).  Allocated results are freed by the caller with free().  No call takes the
 * library lock; all are safe between threads.
 */
#ifndef NT_NTUNPUB_H
#define NT_NTUNPUB_H

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* Bytes of one hardware address in the array of ntx_my_mac_addresses. */
#define NTX_MAC_ADDRESS_BYTES 6

/*
 * The object-manager name of a path ("C:\dir" gives "\??\C:\dir"), through its full long-path
 * form; with `expand` set, the symbolic links of the name are expanded ("\Device\HarddiskVolume1\
 * dir").  Expansion stops, with success, at the first object that is neither a link nor a
 * directory, at a link whose target is no full name, and at an object that may not be opened
 * (a warning goes to the debugger trace).  Returns 0, or -1 with the last error:
 * ERROR_BUFFER_OVERFLOW when the name or an expansion exceeds 2048 bytes or `out` (out_size
 * bytes) cannot hold the name and its terminator, ERROR_CANT_RESOLVE_FILENAME when the links
 * lead through more than 32 others, the Win32 code of a failing lookup (ERROR_FILE_NOT_FOUND for
 * an unknown drive), ERROR_NOT_ENOUGH_MEMORY.
 */
QL_API int ntx_cvt_to_ob_pname(const char *path, int expand, char *out, size_t out_size);
/* The same on wide texts: `wide_path` is any DOS path (plain, relative, "\\?\" or "\\?\UNC\"
 * form); `wide_out` has out_bytes bytes. */
QL_API int ntx_cvt_to_ob_pname_w(const char16_t *wide_path, int expand, size_t out_bytes,
                                 char16_t *wide_out);

/*
 * The hardware addresses of the network adapters the registry lists (NetworkCards), 802.3 and
 * 802.5 alike, NTX_MAC_ADDRESS_BYTES bytes each: an adapter that cannot be asked, of another
 * medium, or whose address is not 6 bytes or ends in three zero bytes is passed over.  Returns
 * the number of addresses with *addresses allocated; 0 with *addresses NULL when there is none;
 * -1 with *addresses NULL and ERROR_NOT_ENOUGH_MEMORY when memory runs out.
 */
QL_API int ntx_my_mac_addresses(uint8_t **addresses);

/* The id of the process that process `pid` was started from; 0 when there is no such process
 * (or it has no parent). */
QL_API uint32_t ntx_get_ppid(uint32_t pid);

/*
 * The drive or network path of a kernel device path: "\Device\HarddiskVolume2\dir" gives
 * "C:\dir" when C: is that volume, a path under the target of UNC gives "\\server\share\...",
 * "\DosDevices\C:\x" gives "C:\x".  A device's name must end where the path's component does
 * (\Device\HarddiskVolume1 is not a prefix of \Device\HarddiskVolume12\x).  Returns 0 with *path
 * allocated, or with *path NULL: ERROR_PATH_NOT_FOUND (3) when no device name matches,
 * ERROR_OUTOFMEMORY (14), or the code of the failing listing of the device names.
 */
QL_API uint32_t nt_kernel_to_dosdevice_user_path(const char *kernel_path, char **path);

QL_END_DECLS

#endif
