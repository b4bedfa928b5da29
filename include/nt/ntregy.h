/*
 * Registry access and the product's parameter table.
 *
 * Defaults for this header: calls return a Win32 error code: 0 success, 2 no such key or value,
 * 234 buffer too small, 87 a NULL key path, 5 a change to a hive this user may only read, 53
 * another machine, 8 out of memory, else the registry's code passed on.  A failing call leaves
 * the caller's buffers and sizes as they were unless it says otherwise.  Key paths may begin
 * and end with any number of backslashes; an empty component inside gives 161.  A NULL value
 * name is the key's default value; other pointers are non-NULL unless a call says otherwise.
 * `machine` NULL means this machine.  Keys handed out are the caller's, closed with
 * ntregy_close_key.  No call takes a lock: each opens and closes its own keys.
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

/*
 * The product parameter table: NTREGY_PARAMS(X) expands X(ID, number, value name, ROOT, TYPE)
 * for every parameter, giving NTREGY_PARAM_<ID>; the value lives under the product key of
 * NT_HKEY_<ROOT> with type NT_REG_<TYPE>.  The numbers are fixed; 4, 5, 53 and 60 name no
 * parameter and are never given one.
 */
/* clang-format off */
#define NTREGY_PARAMS(X) \
  X(ORVEX_RGY, 0, "OrvexRegy", LOCAL_MACHINE, SZ) \
  X(REGION, 1, "Region", LOCAL_MACHINE, SZ) \
  X(INTEROP_REGION, 2, "InteropRegion", LOCAL_MACHINE, SZ) \
  X(GEOMETRY, 3, "Geometry", LOCAL_MACHINE, SZ) \
  X(PRODUCT_INFO_KEYS, 6, "ProductInfoKeys", LOCAL_MACHINE, MULTI_SZ) \
  X(ORVEX_MSG_HOME, 7, "OrvexMsgHome", LOCAL_MACHINE, SZ) \
  X(PRODUCT_HOME, 8, "ProductHome", LOCAL_MACHINE, SZ) \
  X(DISABLE_AUTOMOUNTING, 9, "DisableAutomounting", LOCAL_MACHINE, DWORD) \
  X(NO_PERSISTENT_VOB_POPUP, 10, "NoPersistentVOBPopup", CURRENT_USER, DWORD) \
  X(LOOKUP_ONLY_FQ_NAMES, 11, "LookupOnlyFqNames", LOCAL_MACHINE, DWORD) \
  X(ADMINS_ARE_PRIVILEGED, 12, "AdminsArePrivileged", LOCAL_MACHINE, DWORD) \
  X(QUILLON_GROUP_NAME, 13, "QuillonGroupName", LOCAL_MACHINE, SZ) \
  X(LOCKMGR_CMD_LINE, 14, "LockmgrCmdLine", LOCAL_MACHINE, SZ) \
  X(SERVER_TYPE, 15, "ServerType", LOCAL_MACHINE, SZ) \
  X(HOST_DATA, 16, "HostData", LOCAL_MACHINE, SZ) \
  X(ID_HELPER, 17, "IdHelper", LOCAL_MACHINE, SZ) \
  X(REG_BACKUP, 18, "RegBackup", LOCAL_MACHINE, SZ) \
  X(PERSISTENT_VOBS, 19, "PersistentVOBs", CURRENT_USER, SZ) \
  X(RECENTLY_USED_VIEWS, 20, "RecentlyUsedViews", CURRENT_USER, SZ) \
  X(RECENTLY_USED_VIEWS_MAX_LEN, 21, "RecentlyUsedViewsMaxLen", CURRENT_USER, DWORD) \
  X(USE_NON_ALPHA_DRIVES, 22, "UseNonAlphaDrives", CURRENT_USER, DWORD) \
  X(SCC, 23, "SCC", CURRENT_USER, SZ) \
  X(PROJECT_ROOT, 24, "ProjectRoot", LOCAL_MACHINE, SZ) \
  X(CONNECTED, 25, "Connected", CURRENT_USER, DWORD) \
  X(VIEW_INTEROP, 26, "ViewInterop", CURRENT_USER, DWORD) \
  X(ENABLE_CREDMAP, 27, "EnableCredmap", LOCAL_MACHINE, DWORD) \
  X(DISABLE_DOMAIN_PREFIX, 28, "DisableDomainPrefix", LOCAL_MACHINE, DWORD) \
  X(DISABLE_QLFS_SERVER, 29, "DisableQlfsServer", LOCAL_MACHINE, DWORD) \
  X(DISABLE_QLFS_CLIENT, 30, "DisableQlfsClient", LOCAL_MACHINE, DWORD) \
  X(QLFS_SERVER_MAX_CONNECTIONS, 31, "QlfsServerMaxConnections", LOCAL_MACHINE, DWORD) \
  X(QLFS_SERVER_DATA_TIMEOUT, 32, "QlfsServerDataTimeout", LOCAL_MACHINE, DWORD) \
  X(QLFS_CLIENT_MAX_DATA_RETRANSMISSIONS, 33, "QlfsClientMaxDataRetransmissions", LOCAL_MACHINE, DWORD) \
  X(QLFS_CLIENT_DATA_TIMEOUT, 34, "QlfsClientDataTimeout", LOCAL_MACHINE, DWORD) \
  X(QLFS_CLIENT_ALLOWED_SERVER_TYPE, 35, "QlfsClientAllowedServerType", LOCAL_MACHINE, DWORD) \
  X(USER_DOMAIN_MAPPING_ENABLED, 36, "DomainMappingEnabled", CURRENT_USER, DWORD) \
  X(USER_DOMAIN_MAPPING_KEYWORD, 37, "DomainMappingKeyword", CURRENT_USER, SZ) \
  X(INSTALL_CONFIGURATION, 38, "InstallConfiguration", LOCAL_MACHINE, DWORD) \
  X(NETWORK_RELEASE_AREA, 39, "NetworkReleaseArea", LOCAL_MACHINE, SZ) \
  X(DISABLE_BROKD_GROUP_CHECK, 40, "DisableBrokdGroupCheck", LOCAL_MACHINE, DWORD) \
  X(LARGE_RIDS, 41, "LargeRIDs", LOCAL_MACHINE, DWORD) \
  X(SMTP_SERVER_HOST, 42, "SmtpServerHost", LOCAL_MACHINE, SZ) \
  X(QLFS_CLIENT_USE_UNSHARED_SERVER, 43, "QlfsClientUseUnsharedServer", LOCAL_MACHINE, DWORD) \
  X(DISALLOW_REMOTE_ADMINISTRATION, 44, "DisallowRemoteAdministration", LOCAL_MACHINE, DWORD) \
  X(SHMEM_TOTAL_AREA_SIZE, 45, "ShmemTotalAreaSize", LOCAL_MACHINE, DWORD) \
  X(SHMEM_MAX_NUMBER_OF_SUB_AREAS, 46, "ShmemMaxNumberOfSubAreas", LOCAL_MACHINE, DWORD) \
  X(VOB_SCHEMA_REV, 47, "VobSchemaRev", LOCAL_MACHINE, DWORD) \
  X(CREDMAP_ALLOWED_DOMAIN_LIST, 48, "CredmapAllowedDomainList", LOCAL_MACHINE, MULTI_SZ) \
  X(SERVER_SETUP_COMPLETE, 49, "ServerSetupComplete", LOCAL_MACHINE, DWORD) \
  X(CREDMAP_NO_ENT_TIME_TO_LIVE, 50, "CredmapNoEntTimeToLive", LOCAL_MACHINE, DWORD) \
  X(HISTORY_MODE_SUFFIX_OBSOLETE, 51, "HistoryModeSuffix_Obsolete", LOCAL_MACHINE, SZ) \
  X(SAVED_ORVEX_RGY, 52, "SavedOrvexRegy", LOCAL_MACHINE, SZ) \
  X(ENABLE_PRIVATE_SHMEM, 54, "EnablePrivateShmem", LOCAL_MACHINE, DWORD) \
  X(DOMAIN_MAPPING_ENABLED, 55, "DomainMappingEnabled", LOCAL_MACHINE, DWORD) \
  X(DOMAIN_MAPPING_KEYWORD, 56, "DomainMappingKeyword", LOCAL_MACHINE, SZ) \
  X(WS_ROOT_CACHE_LIFETIME, 57, "WsRootCacheLifetime", LOCAL_MACHINE, DWORD) \
  X(CHECKIN_PRESERVE_TIME, 58, "CheckinPreserveTime", CURRENT_USER, DWORD) \
  X(CHECKOUT_PRESERVE_TIME, 59, "CheckoutPreserveTime", CURRENT_USER, DWORD) \
  X(SET_PRIMARY_GROUP_AT_LOGON, 61, "SetPrimaryGroupAtLogon", LOCAL_MACHINE, DWORD) \
  X(DISABLE_UNICODE_LONG_PATH, 62, "DisableUnicodeLongPath", LOCAL_MACHINE, DWORD) \
  X(DISABLE_MINI_DUMP, 63, "DisableMiniDump", LOCAL_MACHINE, DWORD) \
  X(MINI_DUMP_TYPE, 64, "MiniDumpType", LOCAL_MACHINE, DWORD) \
  X(MAIL_DOMAIN_NAME, 65, "MailDomainName", LOCAL_MACHINE, SZ) \
  X(DISABLE_GECOS, 66, "DisableGecos", LOCAL_MACHINE, DWORD) \
  X(QL_GROUP_IS_PRIVILEGED, 67, "QLGroupIsPrivileged", LOCAL_MACHINE, DWORD) \
  X(ENFORCE_ACLS, 68, "EnforceAcls", CURRENT_USER, DWORD)
/* clang-format on */

/* Product parameter numbers. */
enum {
#define NTREGY_PARAM_CONSTANT(id, number, name, root, type) NTREGY_PARAM_##id = number,
  NTREGY_PARAMS(NTREGY_PARAM_CONSTANT)
#undef NTREGY_PARAM_CONSTANT
  NTREGY_PARAM_COUNT = 69 /* one past the highest number */
};

/* Driver parameter indexes used by name. */
enum {
  NTREGY_DEZO_XNSUFFIX = 21,
  NTREGY_DEZO_COUNT = 57
};

/* --- Generic access --- */

/*
 * Opens root\path with `access` (NT_KEY_ masks).
 * On success *key is the open key; on failure *key is NULL (also for a NULL path, 87).
 */
QL_API int32_t ntregy_get_handle(HKEY root, const char *path, uint32_t access, HKEY *key);
/* Closes a key of this header's calls; a predefined root is 0.  6 for a key that is not open. */
QL_API int32_t ntregy_close_key(HKEY key);
/*
 * Opens `root` (a predefined root) of another machine; only this host's own names are
 * reachable, any other name gives 53.
 * On success *key is the open root; on failure *key is NULL.  6 when `root` is not a
 * predefined root.
 */
QL_API int32_t ntregy_connect_remote(const char *machine, HKEY root, HKEY *key);
/*
 * Opens root\path for reading and, when buf is not NULL, reads value_name into buf.
 * *size is the buffer's size in bytes on entry and the value's size on return; with 234 it is
 * the size needed (for a multi-string, with the extra terminator).  A multi-string gets one
 * more NUL after the bytes read, inside the caller's *size bytes.  With buf NULL the call only
 * opens the key and size may be NULL.  key may be NULL: the key is then closed.
 * On success *key is the open key; on failure *key is NULL and nothing stays open.
 */
QL_API int32_t ntregy_get_value(HKEY root, const char *path, const char *value_name, void *buf,
                                uint32_t *size, HKEY *key);
/*
 * Writes value_name (`size` bytes of data with `type`) in root\path, creating every missing key
 * of the path in one step; empty components of the path are skipped.  key may be NULL: the key
 * is then closed.
 * On success *key is the key holding the value, open for writing; on failure *key is NULL.
 * Keys created before a failure of the write stay.
 */
QL_API int32_t ntregy_create_value(HKEY root, const char *path, const char *value_name,
                                   const void *data, uint32_t size, uint32_t type, HKEY *key);
/* Deletes value_name of root\path: 2 when the key or the value does not exist. */
QL_API int32_t ntregy_del_value(HKEY root, const char *path, const char *value_name);
/*
 * Deletes the last key of the path with its values; a path without a backslash names a key
 * directly under root.  5 when the key still has subkeys.
 */
QL_API int32_t ntregy_del_key(HKEY root, const char *path);
/*
 * The index-th subkey name of key (in name order without regard to case).  *name_len is the
 * size of name in bytes on entry; on success the name is terminated and *name_len is its
 * length without the terminator.  234 with *name_len the size needed with the terminator, 259
 * (ERROR_NO_MORE_ITEMS) past the last subkey; name is not written on failure.
 */
QL_API int32_t ntregy_enum_subkeys(HKEY key, uint32_t index, char *name, uint32_t *name_len);
/*
 * The index-th value of key (in the order the values were first set).  type may be NULL; data
 * may be NULL for the sizes alone, and data_len may be NULL when data is (87 otherwise).  The
 * sizes are those of the buffers on entry; on success name and data are terminated inside
 * them, *name_len is the name's length and *data_len the data's size, both without the
 * terminator.  234 when either does not fit, with *name_len or *data_len the size needed with
 * the terminator (a size that fitted is left as it was); nothing is written to name or data.
 * 259 (ERROR_NO_MORE_ITEMS) past the last value.
 */
QL_API int32_t ntregy_enum_value(HKEY key, uint32_t index, char *name, uint32_t *name_len,
                                 uint32_t *type, void *data, uint32_t *data_len);

/* --- Product key and parameters --- */

/* "\Software\Orvex\Quillon\CurrentVersion": static text that lives as long as the process. */
QL_API const char *ntregy_get_common_key(void);
/* "Orvex\Quillon\CurrentVersion": static text, the tail of ntregy_get_common_key's. */
QL_API const char *ntregy_get_common_key_mfc_style(void);
/*
 * Sets the product name record (texts cut to 63 characters): a maker sets maker and product
 * (product NULL empties it); maker NULL empties only the product; version NULL empties the
 * version.  The product key does not change with it.
 * Threads: the record is one per process; callers set it before other threads read it.
 */
QL_API void ntregy_set_product_type(const char *maker, const char *product, const char *version);
/*
 * The product name record: *maker and, when product is not NULL, *product are set only when
 * maker is not NULL; *version only when version is not NULL.  The texts are static and change
 * with the next ntregy_set_product_type.
 */
QL_API void ntregy_get_product_type(const char **maker, const char **product,
                                    const char **version);
/*
 * Reads parameter `number` into buf (at most size bytes; a multi-string is terminated inside
 * them).  The size read is not returned.  87 for a number that names no parameter.
 */
QL_API int32_t ntregy_get_param(int number, uint32_t size, void *buf, const char *machine);
/*
 * Writes parameter `number`, creating the product key as needed.  data points to the text, the
 * 32-bit number or the multi-string (the byte count follows from the type).  87 for a NULL data
 * or a number that names no parameter.
 */
QL_API int32_t ntregy_set_param(int number, const void *data, const char *machine);
/* Deletes parameter `number`: 2 when it is not set, 87 for a number that names no parameter. */
QL_API int32_t ntregy_del_param(int number, const char *machine);
/* The type of parameter `number`, NT_REG_NONE for a number that names no parameter. */
QL_API uint32_t ntregy_get_datatype(int number);
/*
 * *filetime is the last write of the product key under the machine root (creating or deleting
 * a subkey, setting or deleting a value).  2 when the product key does not exist; 87 for a NULL
 * filetime.  The two calls that follow give the same time.
 */
QL_API int32_t ntregy_get_common_key_modtime(nt_filetime_t *filetime, const char *machine);
QL_API int32_t ntregy_modtime_product_info_keys(nt_filetime_t *filetime, const char *machine);
QL_API int32_t ntregy_modtime_qlrgy_keys(nt_filetime_t *filetime, const char *machine);
/*
 * Stores a text of lines as the multi-string ProductInfoKeys: each line is one entry; only
 * printable characters are kept (bytes from 0x80 up, parts of UTF-8 characters, count as
 * printable).  87 for a NULL text.
 */
QL_API int32_t ntregy_update_product_info_keys(const char *text, const char *machine);
/* Deletes ServerType under the machine root; a missing value is success. */
QL_API int32_t ntregy_del_rgy_svrtype(const char *machine);
/*
 * The registry password: the string RegPasswd of "<product key>\Security" under the machine
 * root, kept in the store that only the host root's owner reads (5 for everyone else), stored
 * and returned exactly as given, and never traced or printed.  set: 87 for a NULL text.
 */
QL_API int32_t ntregy_get_rgy_passwd(char *buf, uint32_t size, const char *machine);
QL_API int32_t ntregy_set_rgy_passwd(const char *text, const char *machine);
/*
 * Removes "<product key>\Security" and then each key of the product key's path up to, not
 * including, "\Software".  A key that still has subkeys (another product's) ends the removal
 * with success; so does a path with nothing left to remove.  Any other failure of a deletion
 * is returned.
 */
QL_API int32_t ntregy_del_quillon_tree(const char *machine);

/* --- Driver parameters: indexes 0 to NTREGY_DEZO_COUNT - 1, 87 for any other --- */

/* Reads driver parameter `index` from Parameters into buf (at most size bytes). */
QL_API int32_t ntregy_get_dezo_param(int index, void *buf, uint32_t size, const char *machine);
/* Reads the value the driver's installation recorded, from InstallParameters. */
QL_API int32_t ntregy_get_installed_dezo_param(int index, void *buf, uint32_t size,
                                               const char *machine);
/*
 * value: the text (const char *) of a string parameter, or the number itself cast to a pointer
 * ((const void *)(uintptr_t)n) for a number parameter.  160 (ERROR_BAD_ARGUMENTS) for
 * NTREGY_DEZO_XNSUFFIX, which is never set; 87 for a NULL text.
 */
QL_API int32_t ntregy_set_dezo_param(int index, const void *value, const char *machine);
/* Deletes driver parameter `index` on this machine: 2 when it is not set. */
QL_API int32_t ntregy_del_dezo_param(int index);
/* Writes the parameter's default; for NTREGY_DEZO_XNSUFFIX writes nothing and returns 0. */
QL_API int32_t ntregy_default_dezo_param(int index, const char *machine);
/*
 * Copies the parameter's default into buf: the text with its terminator, or the 32-bit number.
 * Returns 0, or 1 when size is smaller than the default (buf not written), or 87.
 */
QL_API int32_t ntregy_get_default_param(int index, void *buf, uint32_t size);
/* The parameter's type, NT_REG_NONE for an index outside the table. */
QL_API uint32_t ntregy_get_dezo_datatype(int index);
/*
 * 1 when an installation writes the parameter's default, else 0: 1 for every index above 51
 * (past the table too), 0 for a negative one.
 */
QL_API int ntregy_should_install_default_dezo_param(int index);

/*
 * --- Per-user lists and application values (user root) ---
 * The lists PersistentVOBs and RecentlyUsedViews hold comma-separated entries, compared
 * exactly, and never reach 8191 characters.  An application's values live in the key
 * "<product key>\<app>".
 */

/*
 * Appends tag to the persistent VOB list unless an equal entry is there (0, nothing written);
 * a missing list counts as empty.  111 (ERROR_BUFFER_OVERFLOW) when the list would reach 8191
 * characters, nothing written; 87 for a NULL tag.
 */
QL_API int32_t ntregy_add_persistent_vob(const char *tag);
/*
 * Removes the first entry equal to tag from the persistent VOB list, which is written back even
 * when no entry matched; 2 when no list is stored.  A NULL tag writes an empty list.
 */
QL_API int32_t ntregy_remove_persistent_vob(const char *tag);
/*
 * Puts tag first in the recent views list, followed by the older entries other than tag, up to
 * RecentlyUsedViewsMaxLen entries (stored as 5 when it is missing; 0 or less empties the list).
 * A missing list counts as empty.  87 for a NULL tag.
 */
QL_API int32_t ntregy_add_to_recent_views(const char *tag);
/* Removes the first entry equal to tag, as ntregy_remove_persistent_vob; 87 for a NULL tag. */
QL_API int32_t ntregy_del_from_recent_views(const char *tag);
/* Writes the application's window geometry, four signed numbers, as the string "Geometry". */
QL_API int32_t ntregy_set_app_geometry(const char *app, int32_t first, int32_t second,
                                       int32_t third, int32_t fourth, const char *machine);
/*
 * Reads the application's window geometry: 13 (ERROR_INVALID_DATA) when the stored text does
 * not begin with four numbers.  The four outputs are set only on success.
 */
QL_API int32_t ntregy_get_app_geometry(const char *app, int32_t *first, int32_t *second,
                                       int32_t *third, int32_t *fourth, const char *machine);
/* Reads value_name of the application's key into buf (at most size bytes), as ntregy_get_value. */
QL_API int32_t ntregy_get_app_param(const char *app, const char *value_name, uint32_t size,
                                    void *buf, const char *machine);
/*
 * Writes value_name in the application's key; the byte count follows from the type, which is
 * one of NT_REG_SZ, NT_REG_EXPAND_SZ, NT_REG_DWORD, NT_REG_DWORD_BIG_ENDIAN and NT_REG_MULTI_SZ
 * (87 for any other, or for a NULL data).
 */
QL_API int32_t ntregy_set_app_param(const char *app, const char *value_name, uint32_t type,
                                    const void *data, const char *machine);

QL_END_DECLS

#endif
