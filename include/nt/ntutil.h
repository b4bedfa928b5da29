/*
 * The floor of the portability layer: the process-wide library lock, one-time initialisation,
 * platform facts, long-path conversion, Windows error texts, the debugger trace and counted
 * wide strings.
 *
 * Defaults for this header: multibyte text is the active code page (UTF-8), wide text is UTF-16
 * and wide buffer sizes are in bytes; path calls return 0 or -1 with the last Win32 error and
 * errno set, ERROR_NOT_ENOUGH_MEMORY and ENOMEM when memory runs out.  Nothing here calls any
 * other library of the system.
 */
#ifndef NT_NTUTIL_H
#define NT_NTUTIL_H

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* Platform bits of nt_osinfo: exactly one is set. */
enum {
  NT_OS_WIN32S = 0x1,
  NT_OS_WIN95 = 0x2,
  NT_OS_WIN98 = 0x4,
  NT_OS_NT3 = 0x100,
  NT_OS_NT4 = 0x200,
  NT_OS_NT5 = 0x400,
  NT_OS_VISTA = 0x800,
  NT_OS_WIN7 = 0x1000,
  NT_OS_ANY_NT = 0x1F00,   /* any NT-family system */
  NT_OS_NT5_UP = 0x1C00,   /* NT major version 5 or later */
  NT_OS_ANY_9X = 0x6       /* the 9x family */
};

/* The device-control code of the file-system driver's command interface. */
#define NT_DEZO_IOCTL_CMD 0x96EE0u

/* The platform's counted wide string. */
typedef struct nt_counted_wstring {
  uint16_t length;        /* bytes, without terminator */
  uint16_t maximum_length;/* capacity in bytes */
  char16_t *buffer;
} nt_counted_wstring_t;

/* --- Library lock and initialisation --- */

/* Enters the process-wide recursive lock, creating it on first use.  Never fails. */
QL_API void nt_enter_critical_section(void);
/* Leaves the lock once. */
QL_API void nt_leave_critical_section(void);
/* Enters the lock without waiting; nonzero when entered. */
QL_API int nt_try_enter_critical_section(void);
/* The owner's number of nested entries; 0 when no thread holds the lock. */
QL_API int nt_get_critical_section_recursion_count(void);
/* Initialises the layer once per process (opens the account caches where they exist). */
QL_API void nt_init(void);

/* --- Platform facts --- */

/* Platform bits (above), computed once per process; ORVEX_FORCE_PLATFORM forces a value. */
QL_API int nt_osinfo(void);
/* 2 for the NT family, 1 for the 9x family, 0 for Win32s. */
QL_API int nt_win32_platform(void);
/* 0x96EE0. */
QL_API uint32_t nt_get_dezo_ioctl_cmd(void);

/* --- Long paths --- */

/* Multibyte path -> full wide path in long-path form ("\\?\C:\..", "\\?\UNC\srv\share\..");
 * device paths ("\\.\..") unchanged.  Length problems fail with ERROR_BUFFER_OVERFLOW and
 * ENAMETOOLONG; a null path fails with ERROR_INVALID_PARAMETER and EINVAL. */
QL_API int nt_get_wide_path(const char *path, char16_t *wide_out, size_t out_bytes);
/* Removes the long-path form. */
QL_API int nt_strip_prefix_from_wide_path(const char16_t *wide_in, char16_t *wide_out,
                                          size_t out_bytes);
/* Long-path wide form -> plain multibyte path. */
QL_API int nt_get_thin_path(const char16_t *wide_in, char *out, size_t out_size);
/* Full multibyte path of a multibyte path. */
QL_API int nt_get_full_path(const char *path, char *out, size_t out_size);
/* Disables long paths (the 260-character limit applies) for the rest of the process. */
QL_API void nt_disable_long_path(void);
/* 1 when long paths are allowed (registry parameter DisableUnicodeLongPath absent or 0). */
QL_API int nt_long_paths_allowed(void);
/* The full wide path with the length limits; the first step of nt_get_wide_path. */
QL_API int nt_get_wide_full_path(const char *path, char16_t *wide_out, size_t out_bytes);

/* --- Errors --- */

/* The text of a Windows error code in buf (always some text, always terminated).  source:
 * 0 automatic, 1 network messages, 2 or 3 native status texts; others give the fallback. */
QL_API char *nt_get_error_string(uint32_t code, int source, char *buf, size_t size);
/* The errno value of a Windows error code; 0 for 0.  errno is left unchanged. */
QL_API int nt_win32error2errno(uint32_t code);

/* --- Diagnostics and counted strings --- */

/* Writes one "NtUtilX(pid: %u, tid: %u) "-prefixed line to the debugger output. */
QL_API void nt_debug_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
QL_API void nt_init_counted_wstring(nt_counted_wstring_t *str, const char16_t *wide_text);
/* 1 on success, 0 on failure; the caller frees with nt_free_counted_wstring. */
QL_API int nt_make_counted_wstring(nt_counted_wstring_t *str, const char *text);
QL_API void nt_free_counted_wstring(nt_counted_wstring_t *str);

QL_END_DECLS

#endif
