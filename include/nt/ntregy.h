/*
 * Registry access and the product's parameter table.
 *
 * Defaults for this header: every call returns a Win32 error code (0 success, 2 the key or value
 * does not exist, 234 the caller's buffer is too small, 87 a null key path, 5 access denied, a
 * network code for an unreachable machine).  Key paths may begin with any number of
 * backslashes.  `machine` NULL means this machine.  No call takes a lock: each opens and closes
 * its own keys.
 */
#ifndef NT_NTREGY_H
#define NT_NTREGY_H

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* Row of the product parameter table. */
typedef struct ntregy_param {
  const char *name;  /* value name */
  HKEY root;         /* NT_HKEY_LOCAL_MACHINE or NT_HKEY_CURRENT_USER */
  uint32_t type;     /* NT_REG_SZ, NT_REG_DWORD, NT_REG_MULTI_SZ */
} ntregy_param_t;

/* Row of the file-system driver's parameter tables. */
typedef struct ntregy_dezo_param {
  const char *name;
  uint32_t type;
  const char *text_default; /* string parameters */
  uint32_t number_default;  /* number parameters */
} ntregy_dezo_param_t;

/* Product parameter numbers used by name in the system. */
enum {
  NTREGY_PARAM_ORVEX_RGY = 0,
  NTREGY_PARAM_REGION = 1,
  NTREGY_PARAM_PRODUCT_INFO_KEYS = 6,
  NTREGY_PARAM_PRODUCT_HOME = 8,
  NTREGY_PARAM_QUILLON_GROUP_NAME = 13,
  NTREGY_PARAM_SERVER_TYPE = 15,
  NTREGY_PARAM_HOST_DATA = 16,
  NTREGY_PARAM_PERSISTENT_VOBS = 19,
  NTREGY_PARAM_RECENTLY_USED_VIEWS = 20,
  NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN = 21,
  NTREGY_PARAM_INSTALL_CONFIGURATION = 38,
  NTREGY_PARAM_LARGE_RIDS = 41,
  NTREGY_PARAM_SHMEM_TOTAL_AREA_SIZE = 45,
  NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH = 62,
  NTREGY_PARAM_DISABLE_MINI_DUMP = 63,
  NTREGY_PARAM_MINI_DUMP_TYPE = 64,
  NTREGY_PARAM_COUNT = 69
};

/* Driver parameter indexes used by name. */
enum {
  NTREGY_DEZO_XNSUFFIX = 21,
  NTREGY_DEZO_COUNT = 57
};

/* --- Generic access --- */

QL_API int32_t ntregy_get_handle(HKEY root, const char *path, uint32_t access, HKEY *key);
QL_API int32_t ntregy_close_key(HKEY key);
/* Opens `root` of another machine; only this host's own names are reachable. */
QL_API int32_t ntregy_connect_remote(const char *machine, HKEY root, HKEY *key);
/*
 * Opens root\path for reading and, when buf is not NULL, reads value_name into buf.
 * *size is the buffer's size in bytes on entry and the value's size on return (the needed size
 * with 234).  A multi-string is terminated inside the caller's *size bytes.  On success *key is
 * the open key, which the caller closes; on failure *key is NULL and nothing stays open.
 */
QL_API int32_t ntregy_get_value(HKEY root, const char *path, const char *value_name, void *buf,
                                uint32_t *size, HKEY *key);
/* Writes a value, creating every missing key of the path; *key is the open key on success. */
QL_API int32_t ntregy_create_value(HKEY root, const char *path, const char *value_name,
                                   const void *data, uint32_t size, uint32_t type, HKEY *key);
QL_API int32_t ntregy_del_value(HKEY root, const char *path, const char *value_name);
/* Deletes the last key of the path, which must have no subkeys (5 otherwise). */
QL_API int32_t ntregy_del_key(HKEY root, const char *path);
/* The index-th subkey name; *name_len is the buffer size on entry, the name length on return. */
QL_API int32_t ntregy_enum_subkeys(HKEY key, uint32_t index, char *name, uint32_t *name_len);
/* The index-th value; name and data are terminated inside the callers' buffers. */
QL_API int32_t ntregy_enum_value(HKEY key, uint32_t index, char *name, uint32_t *name_len,
                                 uint32_t *type, void *data, uint32_t *data_len);

/* --- Product key and parameters --- */

/* "\Software\Orvex\Quillon\CurrentVersion" (static text). */
QL_API const char *ntregy_get_common_key(void);
/* "Orvex\Quillon\CurrentVersion". */
QL_API const char *ntregy_get_common_key_mfc_style(void);
QL_API void ntregy_set_product_type(const char *maker, const char *product, const char *version);
QL_API void ntregy_get_product_type(const char **maker, const char **product,
                                    const char **version);
QL_API int32_t ntregy_get_param(int number, uint32_t size, void *buf, const char *machine);
/* data points to the text, the 32-bit number, or the multi-string. */
QL_API int32_t ntregy_set_param(int number, const void *data, const char *machine);
QL_API int32_t ntregy_del_param(int number, const char *machine);
QL_API uint32_t ntregy_get_datatype(int number);
QL_API int32_t ntregy_get_common_key_modtime(nt_filetime_t *filetime, const char *machine);
QL_API int32_t ntregy_modtime_product_info_keys(nt_filetime_t *filetime, const char *machine);
QL_API int32_t ntregy_modtime_qlrgy_keys(nt_filetime_t *filetime, const char *machine);
QL_API int32_t ntregy_update_product_info_keys(const char *text, const char *machine);
QL_API int32_t ntregy_del_rgy_svrtype(const char *machine);
/* The registry password lives in the owner-only store and is never traced or printed. */
QL_API int32_t ntregy_get_rgy_passwd(char *buf, uint32_t size, const char *machine);
QL_API int32_t ntregy_set_rgy_passwd(const char *text, const char *machine);
QL_API int32_t ntregy_del_quillon_tree(const char *machine);

/* --- Driver parameters --- */

QL_API int32_t ntregy_get_dezo_param(int index, void *buf, uint32_t size, const char *machine);
QL_API int32_t ntregy_get_installed_dezo_param(int index, void *buf, uint32_t size,
                                               const char *machine);
/* value: the text (const char *) of a string parameter, or the number itself cast to a pointer
 * ((const void *)(uintptr_t)n) for a number parameter. */
QL_API int32_t ntregy_set_dezo_param(int index, const void *value, const char *machine);
QL_API int32_t ntregy_del_dezo_param(int index);
QL_API int32_t ntregy_default_dezo_param(int index, const char *machine);
QL_API int32_t ntregy_get_default_param(int index, void *buf, uint32_t size);
QL_API uint32_t ntregy_get_dezo_datatype(int index);
QL_API int ntregy_should_install_default_dezo_param(int index);

/* --- Per-user lists and application values --- */

QL_API int32_t ntregy_add_persistent_vob(const char *tag);
QL_API int32_t ntregy_remove_persistent_vob(const char *tag);
QL_API int32_t ntregy_add_to_recent_views(const char *tag);
QL_API int32_t ntregy_del_from_recent_views(const char *tag);
QL_API int32_t ntregy_set_app_geometry(const char *app, int32_t first, int32_t second,
                                       int32_t third, int32_t fourth, const char *machine);
QL_API int32_t ntregy_get_app_geometry(const char *app, int32_t *first, int32_t *second,
                                       int32_t *third, int32_t *fourth, const char *machine);
QL_API int32_t ntregy_get_app_param(const char *app, const char *value_name, uint32_t size,
                                    void *buf, const char *machine);
QL_API int32_t ntregy_set_app_param(const char *app, const char *value_name, uint32_t type,
                                    const void *data, const char *machine);

QL_END_DECLS

#endif
