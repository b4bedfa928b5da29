/*
 * The Windows types, error codes and constants that the portability layer's interface uses.
 *
 * Wide text is UTF-16 (char16_t); multibyte text is the active code page, which is UTF-8.
 * Windows 32-bit integer types are written as int32_t / uint32_t.
 */
#ifndef NT_NTWIN_H
#define NT_NTWIN_H

#include <stdint.h>
#include <stddef.h>

#include "nt/nterrors.h" /* the Win32 error codes, NT_ERROR_... */
#include "ql/export.h"

QL_BEGIN_DECLS

/* Registry keys.  A key is an opaque handle; the two predefined roots are fixed values. */
typedef struct nt_key_s *HKEY;
#define NT_HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define NT_HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

/* Registry value types. */
enum {
  NT_REG_NONE = 0,
  NT_REG_SZ = 1,
  NT_REG_EXPAND_SZ = 2,
  NT_REG_BINARY = 3,
  NT_REG_DWORD = 4,
  NT_REG_DWORD_BIG_ENDIAN = 5,
  NT_REG_MULTI_SZ = 7
};

/* Registry access masks. */
enum {
  NT_KEY_QUERY_VALUE = 0x0001,
  NT_KEY_SET_VALUE = 0x0002,
  NT_KEY_CREATE_SUB_KEY = 0x0004,
  NT_KEY_ENUMERATE_SUB_KEYS = 0x0008,
  NT_KEY_NOTIFY = 0x0010,
  NT_KEY_CREATE_LINK = 0x0020,
  NT_KEY_READ = 0x20019,
  NT_KEY_WRITE = 0x20006,
  NT_KEY_ALL_ACCESS = 0xF003F
};

/* A 64-bit file time: 100-nanosecond ticks since 1 January 1601 UTC. */
typedef struct nt_filetime {
  uint32_t low;
  uint32_t high;
} nt_filetime_t;

QL_END_DECLS

#endif
