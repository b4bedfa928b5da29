/*
 * nt/host modules: the module handles of the process (HMODULE) and their file names.
 *
 * A module handle is the host layer's record of a file: a library loaded by path is mapped
 * read-only as data and no code is ever run from it (resource libraries are all the system
 * loads that way); the process's own module is its executable (/proc/self/exe); a library of
 * the process itself (winport, the C library ...) is found by an address inside it and reads as
 * its path.  File names read in Windows form (host_from_linux_path).  Calls return their
 * documented failure value and set the thread's last error.  Safe between threads.
 */
#ifndef NT_HOST_HOST_MODULE_H
#define NT_HOST_HOST_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "host/host.h"

/* A module of the process; NULL stands for the process's executable where a call says so.  The
 * same type as the portability layer's HMODULE (nt/ntsysq.h). */
typedef struct nt_module_s *host_module_t;

/* Flags of host_load_library_ex. */
enum : uint32_t {
  HOST_LOAD_LIBRARY_AS_DATAFILE = 0x00000002u,
  HOST_LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020u
};

/*
 * GetModuleFileName: the full Windows path of `module` (NULL: the process's executable) in out.
 * Returns its length without terminator; a name that does not fit is cut to out_chars - 1
 * characters and terminated, and the call returns out_chars with ERROR_INSUFFICIENT_BUFFER.
 * 0 with ERROR_MOD_NOT_FOUND for a handle that is not open, or the error of reading the
 * executable's name.
 */
HOST_API uint32_t host_get_module_file_name(host_module_t module, char16_t *out,
                                            uint32_t out_chars);

/*
 * LoadLibraryEx as a data file or a resource-only image (`flags` holds one of the two bits,
 * else ERROR_INVALID_PARAMETER): maps the file at `path` read-only.  ERROR_MOD_NOT_FOUND when
 * no such file exists, ERROR_ACCESS_DENIED for a directory or a file that cannot be read, or
 * the path mapping's error.  The caller frees the handle with host_free_library.  NULL on
 * failure.
 */
HOST_API host_module_t host_load_library_ex(const char16_t *path, uint32_t flags);
/* FreeLibrary: unmaps a library loaded by path; a library of the process stays (as a module
 * whose count is never changed).  False with ERROR_INVALID_HANDLE for a handle that is not
 * open. */
HOST_API bool host_free_library(host_module_t module);

/*
 * GetModuleHandleEx with FROM_ADDRESS and UNCHANGED_REFCOUNT: the module of the process that
 * holds `address` (the executable or a shared library), which stays for the life of the
 * process.  NULL with ERROR_MOD_NOT_FOUND for an address in no module.
 */
HOST_API host_module_t host_module_from_address(const void *address);

/* The mapped contents of a library loaded by path: its first byte and its size (NULL and 0
 * for an empty file).  False with ERROR_INVALID_HANDLE for a module of the process or a
 * handle that is not open. */
HOST_API bool host_module_image(host_module_t module, const void **data, size_t *size);

#endif
