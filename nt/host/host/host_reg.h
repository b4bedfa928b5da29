/*
 * nt/host registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept in the host root.
 *
 * The calls behave like the Win32 registry calls they are named after: each returns its Win32
 * error code (0 success) and leaves the thread's last error alone.  Key paths are relative to
 * the key given, components separated by backslashes; key and value names compare without
 * regard to case and keep the case they were created with.  Names and text data are UTF-8.
 * The predefined roots are NT_HKEY_LOCAL_MACHINE and NT_HKEY_CURRENT_USER (nt/ntwin.h); every
 * other key is a handle that the caller closes with host_reg_close_key.  Safe between threads
 * and processes: every change is one transaction.
 */
#ifndef NT_HOST_HOST_REG_H
#define NT_HOST_HOST_REG_H

#include "host/host.h"

/* HKEY_CLASSES_ROOT: the machine's Software\Classes.  Only host_reg_open_key and
 * host_reg_create_key take it; the keys they open below it are keys of HKEY_LOCAL_MACHINE. */
#define HOST_HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)

/* Disposition of host_reg_create_key. */
enum { HOST_REG_CREATED_NEW_KEY = 1, HOST_REG_OPENED_EXISTING_KEY = 2 };

/* Generic and standard access bits that registry access masks may carry besides the key bits. */
enum : uint32_t {
  HOST_REG_DELETE = 0x00010000u,
  HOST_REG_GENERIC_ALL = 0x10000000u,
  HOST_REG_GENERIC_WRITE = 0x40000000u,
  HOST_REG_GENERIC_READ = 0x80000000u,
  HOST_REG_MAXIMUM_ALLOWED = 0x02000000u
};

/* RegQueryInfoKey: counts and longest lengths (bytes, without terminator) and the last write. */
typedef struct host_reg_info {
  uint32_t subkeys;
  uint32_t max_subkey_len;
  uint32_t values;
  uint32_t max_value_name_len;
  uint32_t max_value_len;
  nt_filetime_t last_write;
} host_reg_info_t;

/*
 * RegOpenKeyEx: opens key\subkey (subkey NULL or "" opens a new handle to key itself); trailing
 * backslashes name the key before them.  On success *out is the open key; on failure NULL.
 * 2 when a component does not exist, 5 when `access` asks to change a hive this user may only
 * read, 161 for an empty component before the last name, 1009/1015 for a damaged hive.
 */
HOST_API uint32_t host_reg_open_key(HKEY key, const char *subkey, uint32_t access, HKEY *out);
/*
 * RegCreateKeyEx: opens key\subkey, creating every missing component in one transaction; the
 * path as host_reg_open_key takes it.  The access `key` was opened with does not matter: only a
 * hive this user may only read refuses the creation (5).  On success *out is the open key and
 * *disposition (may be NULL) HOST_REG_CREATED_NEW_KEY or HOST_REG_OPENED_EXISTING_KEY; on
 * failure *out is NULL and *disposition untouched.
 */
HOST_API uint32_t host_reg_create_key(HKEY key, const char *subkey, uint32_t access, HKEY *out,
                                      uint32_t *disposition);
/* RegCloseKey: 0, or 6 for a handle that is not open.  Closing a predefined root is 0. */
HOST_API uint32_t host_reg_close_key(HKEY key);
/*
 * RegConnectRegistry: a handle to `root` of `machine` (NULL or "" for this machine).  Only this
 * host's own names are reachable; any other name gives 53 (ERROR_BAD_NETPATH).
 */
HOST_API uint32_t host_reg_connect(const char *machine, HKEY root, HKEY *out);

/*
 * RegQueryValueEx: type and data of value `name` (NULL or "" the default value).  With data
 * NULL only *type and *size are set.  A buffer smaller than the value gives 234 with *type set
 * and *size the size needed; data is then not written.  A missing value gives 2 with *size 0.
 * Text data come back as stored, with no terminator added.
 */
HOST_API uint32_t host_reg_query_value(HKEY key, const char *name, uint32_t *type, void *data,
                                       uint32_t *size);
/* RegSetValueEx: stores `size` bytes of data with `type`. */
HOST_API uint32_t host_reg_set_value(HKEY key, const char *name, uint32_t type, const void *data,
                                     uint32_t size);
/* RegDeleteValue: 2 when the value does not exist. */
HOST_API uint32_t host_reg_delete_value(HKEY key, const char *name);
/* RegDeleteKey: deletes key\subkey and its values; 5 when it still has subkeys. */
HOST_API uint32_t host_reg_delete_key(HKEY key, const char *subkey);

/*
 * RegEnumKeyEx: the index-th subkey (alphabetical without regard to case).  *name_len is the
 * buffer size in bytes on entry and the name's length without terminator on return; a short
 * buffer gives 234 with *name_len the size needed with the terminator.  259 past the end.
 */
HOST_API uint32_t host_reg_enum_key(HKEY key, uint32_t index, char *name, uint32_t *name_len);
/*
 * RegEnumValue: the index-th value (in the order the values were first set).  name and
 * *name_len as host_reg_enum_key; type (may be NULL); data (may be NULL) and *data_len (may be
 * NULL when data is) as host_reg_query_value.  259 past the end.
 */
HOST_API uint32_t host_reg_enum_value(HKEY key, uint32_t index, char *name, uint32_t *name_len,
                                      uint32_t *type, void *data, uint32_t *data_len);
/* RegQueryInfoKey. */
HOST_API uint32_t host_reg_query_info(HKEY key, host_reg_info_t *info);

#endif
