/*
 * Registry client: entries and their items, searches and changes of the site registry through
 * the location broker of the registry host, the bindings to registry hosts with their lookup
 * caches, and this host's registry settings (regions, registry hosts, server type).
 *
 * Defaults for this header: calls return a tbs status: 0, TBS_ST_ERROR (1001) for a registry
 * that fails or cannot be reached and for missing settings, TBS_ST_NOT_FOUND (1002),
 * TBS_ST_ENOMEM (1062), TBS_ST_EINVAL (1072) for a bad argument or a text that does not fit.
 * Texts are the active code page.  Texts and records handed out are the caller's, released
 * with stg_free or the free routine a call names.  Threads: process-wide state (bindings,
 * caches, the configured host, the default region) is unlocked; one thread at a time makes
 * registry calls.
 */
#ifndef BROKD_RGY_H
#define BROKD_RGY_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/* Longest registry host name, and the size of a buffer that holds one. */
#define RGY_HOST_MAX 63
#define RGY_HOST_SIZE 64
/* Longest region name, and the size of a buffer that holds one. */
#define RGY_REGION_MAX 32
#define RGY_REGION_SIZE 33

/* --- Databases and items --- */

/* Registry databases; RGY_DB_ALL (12) stands for all of them where a call says so. */
typedef int32_t rgy_db_kind_t;
enum {
  RGY_DB_VIEW_OBJECT = 0,
  RGY_DB_VIEW_TAG = 1,
  RGY_DB_VOB_OBJECT = 2,
  RGY_DB_VOB_TAG = 3,
  RGY_DB_REGIONS = 4,
  RGY_DB_BBASE_OBJECT = 5,
  RGY_DB_BBASE_TAG = 6,
  RGY_DB_SITE_CONFIG = 7,
  RGY_DB_STORAGE_PATH = 8,
  RGY_DB_DCT_DBS = 9,
  RGY_DB_CT_SERVERS = 10,
  RGY_DB_DOMAINS = 11,
  RGY_DB_COUNT = 12,
  RGY_DB_ALL = 12
};

/* Registry items; a number outside 0 to 39 stands for the empty name. */
typedef int32_t rgy_item_t;
enum {
  RGY_ITEM_ACL = 0,
  RGY_ITEM_DTM = 1,
  RGY_ITEM_GLOBAL_PATH = 2,
  RGY_ITEM_HOSTNAME = 3,
  RGY_ITEM_ID = 4,
  RGY_ITEM_LOCAL_PATH = 5,
  RGY_ITEM_MOUNT_ACCESS = 6,
  RGY_ITEM_MOUNT_OPTIONS = 7,
  RGY_ITEM_NAME = 8,
  RGY_ITEM_REGION = 9,
  RGY_ITEM_TAG = 10,
  RGY_ITEM_TITLE = 11,
  RGY_ITEM_VALUE = 12,
  RGY_ITEM_VERSION = 13,
  RGY_ITEM_VIEW_UUID = 14,
  RGY_ITEM_VOB_FAMILY = 15,
  RGY_ITEM_VOB_REPLICA = 16,
  RGY_ITEM_VOB_SET = 17,
  RGY_ITEM_ATTRIBUTES = 18,
  RGY_ITEM_VIEW_EXID = 19,
  RGY_ITEM_DEFAULT_VIEWSIZE = 20,
  RGY_ITEM_TYPE = 21,
  RGY_ITEM_PROJECT = 22,
  RGY_ITEM_OWNER = 23,
  RGY_ITEM_CONNECT_INFO1 = 24,
  RGY_ITEM_CONNECT_INFO2 = 25,
  RGY_ITEM_CONNECT_OPTIONS = 26,
  RGY_ITEM_DATABASE = 27,
  RGY_ITEM_DBSET = 28,
  RGY_ITEM_DOMAIN = 29,
  RGY_ITEM_DOMAIN_TYPE = 30,
  RGY_ITEM_DOMAIN_UUID = 31,
  RGY_ITEM_FAMILY = 32,
  RGY_ITEM_NDCS_URL = 33,
  RGY_ITEM_OS = 34,
  RGY_ITEM_REPLICA = 35,
  RGY_ITEM_RNP_URL = 36,
  RGY_ITEM_SERVER_UNIX = 37,
  RGY_ITEM_SERVER_WIN = 38,
  RGY_ITEM_WEBDAV_URL = 39,
  RGY_ITEM_COUNT = 40
};

/* The database's name ("view_object" ...); "" above 11. */
QL_API const char *registry_db_name(rgy_db_kind_t db);
/* The item's name with its dash ("-acl" ...); "" outside 0 to 39. */
QL_API const char *registry_item_name(rgy_item_t item);

/* --- Entries --- */

#define RGY_ENTRY_MARK 0xDEADBEEFu
/* Longest entry text, and longest item value a setter takes. */
#define RGY_ENTRY_TEXT_MAX 4095
#define RGY_VALUE_MAX 1023
/* The -hostname value that stands for the registry server host itself. */
#define RGY_THE_SERVER "<the-server>"

/* A database stamp as the registry server gives it; sent back unread.
 *   offset 0  first uuid (16 bytes)
 *   offset 16 second uuid (16 bytes): changes with every change of the database */
typedef struct rgy_dbstamp {
  tbs_uuid_t first;
  tbs_uuid_t second;
} rgy_dbstamp_t;

/* One item: owned name (with its dash) and value. */
typedef struct rgy_flex_item {
  char *name;
  char *value;
} rgy_flex_item_t;

/* The items of an entry in text order; `size` is the room of `items`. */
typedef struct rgy_flex_entry {
  int32_t count;
  int32_t size;
  rgy_flex_item_t *items;
} rgy_flex_entry_t;

/* One registry entry, released with rgy_delete_entry.  The texts are stg heap blocks. */
typedef struct rgy_entry {
  uint32_t mark;            /* RGY_ENTRY_MARK in every valid entry */
  char *registry_host;      /* the host it was read from or goes to */
  rgy_dbstamp_t dbstamp;
  uint32_t entry_number;    /* 0 in a new entry */
  rgy_flex_entry_t items;
} rgy_entry_t;

/* A raw entry as a registry reply carries it; the text is an stg heap block or NULL. */
typedef struct rgy_elist_entry {
  uint32_t entry_number;
  char *text;
} rgy_elist_entry_t;
typedef rgy_elist_entry_t *rgy_elist_t;

/*
 * Getters.  Entries without the mark, NULL entries and NULL out arguments give TBS_ST_EINVAL;
 * an absent item TBS_ST_NOT_FOUND.  A lookup by name finds the item's last occurrence.
 */
/* *value points into the entry, valid until it changes or is deleted. */
QL_API tbs_status_t rgy_getstring_from_entry_const(const rgy_entry_t *entry, rgy_item_t item,
                                                   const char **value);
/* Copies the value into buffer (`size` bytes); TBS_ST_EINVAL when it does not fit (the
 * buffer is then not to be used). */
QL_API tbs_status_t rgy_getstring_from_entry(const rgy_entry_t *entry, rgy_item_t item,
                                             size_t size, char *buffer);
/* The value read as a uuid (at most 50 characters); else the conversion's status. */
QL_API tbs_status_t rgy_getuuid_from_entry(const rgy_entry_t *entry, rgy_item_t item,
                                           tbs_uuid_t *uuid);
QL_API tbs_status_t rgy_getuuid_from_entry_fast(const rgy_entry_t *entry, rgy_item_t item,
                                                tbs_uuid_t *uuid);
/* The name and value of the item at position n (0-based, text order); TBS_ST_NOT_FOUND when
 * n is not below the item count; TBS_ST_EINVAL when a text does not fit its buffer. */
QL_API tbs_status_t rgy_get_item_from_entry(const rgy_entry_t *entry, int32_t n,
                                            size_t name_size, char *name, size_t value_size,
                                            char *value);

/*
 * Sets the item's last occurrence to a copy of value, or appends the item.  TBS_ST_EINVAL for
 * a NULL entry or value, an entry without the mark, a value past RGY_VALUE_MAX characters or
 * one that rgy_validate_string refuses; TBS_ST_ENOMEM (the entry is unchanged).
 */
QL_API tbs_status_t rgy_setstring_in_entry(rgy_entry_t *entry, rgy_item_t item,
                                           const char *value);
/* Sets the item to the uuid's text. */
QL_API tbs_status_t rgy_setuuid_in_entry(rgy_entry_t *entry, rgy_item_t item,
                                         const tbs_uuid_t *uuid);
/* TBS_ST_EINVAL when value holds ";", a line feed or a carriage return (it could not be
 * stored in an entry); 0 otherwise and for NULL. */
QL_API tbs_status_t rgy_validate_string(const char *value);

/* Frees the entry and sets *entry to NULL; TBS_ST_EINVAL for NULL or an entry without the
 * mark. */
QL_API tbs_status_t rgy_delete_entry(rgy_entry_t **entry);

/*
 * Parses an entry text into list, which is cleared first (its old content must have been
 * destroyed).  Returns 0, TBS_ST_ENOMEM, or TBS_ST_EINVAL for a malformed text (the list is
 * then empty).
 */
QL_API tbs_status_t rgy_expand_flex_entry(const char *text, rgy_flex_entry_t *list);
/* Writes the entry text of list into *text (released with stg_free); TBS_ST_ERROR for a value
 * that cannot be stored or a text past RGY_ENTRY_TEXT_MAX characters. */
QL_API tbs_status_t rgy_gather_flex_entry(const rgy_flex_entry_t *list, char **text);
/* Frees every item and the array; the list becomes empty.  Returns 0. */
QL_API tbs_status_t rgy_destroy_flex_entry(rgy_flex_entry_t *list);
/* The last item named `name` byte for byte, or NULL. */
QL_API rgy_flex_item_t *rgy_find_item(const rgy_flex_entry_t *list, const char *name);

/* n zeroed raw entries (released with rgy_elist_free), or NULL. */
QL_API rgy_elist_t rgy_elist_alloc(int32_t n);
/* Frees the texts of the first n raw entries and the array; NULL is ignored. */
QL_API void rgy_elist_free(rgy_elist_t list, int32_t n);

/*
 * Looks `name` up in an attribute list text ("pvob,replicated=managed"), cutting the text in
 * place; *value then points into it, or is NULL for an element without a value.  Returns 0,
 * TBS_ST_NOT_FOUND, or TBS_ST_EINVAL for a NULL name or value.
 */
QL_API tbs_status_t rgy_find_attrval(char *text, const char *name, char **value);

/* --- Searches --- */

#define RGY_CURSOR_MARK 0xFEEDFEEDu

/* The state of one search, made by its first call and owned by the caller between calls
 * (rgy_close_cursor releases it). */
typedef struct rgy_cursor {
  uint32_t position;     /* continuation number: 0 at the start and when nothing follows */
  rgy_dbstamp_t dbstamp; /* as the server last returned it */
  uint32_t mark;         /* RGY_CURSOR_MARK */
  int32_t finished;      /* the last batch has been handed out */
  char *registry_host;   /* the host the search talks to (stg heap) */
} rgy_cursor_t;

/*
 * Searches of a registry database.  A search starts with *cursor NULL and is called again
 * with the same cursor and arguments until *cursor comes back NULL; each call hands out up to
 * `maximum` new entries in entries[0 .. *count-1] (the caller's, released with
 * rgy_delete_entry).  The call after the last batch frees the cursor and hands out nothing
 * (*count is then not set).  `host` NULL means the configured registry host; a later call
 * naming another host than the first gives TBS_ST_EINVAL.  `region` NULL goes out as "".
 * A -hostname of RGY_THE_SERVER comes back as the configured registry host.
 * Returns 0, a binding status, or TBS_ST_ERROR after message "Trouble contacting registry"
 * when the registry fails; the cursor is then kept and the caller closes it.  Searches by
 * string and by uuid are answered from the lookup cache when they can.
 */
QL_API tbs_status_t rgy_get_entry(rgy_db_kind_t db, const char *host, const char *region,
                                  rgy_cursor_t **cursor, int32_t maximum, rgy_entry_t **entries,
                                  int32_t *count);
QL_API tbs_status_t rgy_findbystring_entry(rgy_db_kind_t db, const char *host,
                                           const char *region, rgy_item_t item, const char *key,
                                           rgy_cursor_t **cursor, int32_t maximum,
                                           rgy_entry_t **entries, int32_t *count);
QL_API tbs_status_t rgy_findbyuuid_entry(rgy_db_kind_t db, const char *host, const char *region,
                                         rgy_item_t item, const tbs_uuid_t *uuid,
                                         rgy_cursor_t **cursor, int32_t maximum,
                                         rgy_entry_t **entries, int32_t *count);
/* NULL attribute texts go out as "". */
QL_API tbs_status_t rgy_findbyattr_entry(rgy_db_kind_t db, const char *host, const char *region,
                                         rgy_item_t item, const char *attr_name,
                                         const char *attr_value, rgy_cursor_t **cursor,
                                         int32_t maximum, rgy_entry_t **entries,
                                         int32_t *count);
/* TBS_ST_VERSION_MISMATCH (1007) without a message when the registry lacks the search. */
QL_API tbs_status_t rgy_get_pattern_entry(rgy_db_kind_t db, const char *host, const char *region,
                                          rgy_cursor_t **cursor, const char *const *patterns,
                                          int32_t npatterns, int32_t maximum,
                                          rgy_entry_t **entries, int32_t *count);
/* The raw entries into the caller's list (room for `maximum`; its texts become the caller's).
 * A binding failure is reported as a registry failure here. */
QL_API tbs_status_t rgy_get_entry_unexpanded(rgy_db_kind_t db, const char *host,
                                             const char *region, rgy_cursor_t **cursor,
                                             int32_t maximum, rgy_elist_t raw, int32_t *count);
/* Frees a cursor and sets *cursor to NULL; TBS_ST_EINVAL for NULL. */
QL_API tbs_status_t rgy_close_cursor(rgy_cursor_t **cursor);

/* --- Writing --- */

/*
 * A new empty entry of `db` with an identifier from the registry (`host` NULL: the configured
 * host, with failover); on failure *entry is NULL.  Returns 0, a binding status, TBS_ST_ENOMEM,
 * or TBS_ST_ERROR after the registry message.
 */
QL_API tbs_status_t rgy_create_entry(rgy_db_kind_t db, const char *host, rgy_entry_t **entry);
/*
 * Adds the entry at its registry host.  Returns 0, TBS_ST_EINVAL, the writer's status,
 * TBS_ST_REGISTRY_MODIFIED (1026, no message: the identifier is stale, retry with a new
 * entry), TBS_ST_EACCES (1063) after a message, or TBS_ST_ERROR after the registry message.
 */
QL_API tbs_status_t rgy_add_entry(rgy_db_kind_t db, rgy_entry_t *entry);
/* Removes the entry from its registry host.  Returns 0, TBS_ST_EINVAL, a binding status or
 * TBS_ST_ERROR after the registry message. */
QL_API tbs_status_t rgy_remove_entry(rgy_db_kind_t db, rgy_entry_t *entry);

/* --- Convenience forms --- */

/*
 * The first entry whose item matches the key: its -hostname, -local_path, -global_path (and
 * by uuid -mount_options) copied into each buffer that is given (not NULL, size not 0).
 * Returns 0, TBS_ST_NOT_FOUND (no entry, or an item absent), TBS_ST_EINVAL (a value does not
 * fit); a failed search gives TBS_ST_ERROR (by string) or its status (by uuid) after a message.
 */
QL_API tbs_status_t rgy_getinfo_by_string(rgy_db_kind_t db, const char *host, const char *region,
                                          rgy_item_t item, const char *key, size_t host_size,
                                          char *host_buf, size_t local_size, char *local_buf,
                                          size_t global_size, char *global_buf);
QL_API tbs_status_t rgy_getinfo_by_uuid(rgy_db_kind_t db, const char *host, const char *region,
                                        rgy_item_t item, const tbs_uuid_t *uuid,
                                        size_t host_size, char *host_buf, size_t local_size,
                                        char *local_buf, size_t global_size, char *global_buf,
                                        size_t options_size, char *options_buf);
/*
 * Item `out_item` of the first entry whose item matches, copied into buffer; *ambiguous is 1
 * when a second entry matches.  Returns the copy's status, TBS_ST_NOT_FOUND, or TBS_ST_ERROR
 * after a message when the search fails.
 */
QL_API tbs_status_t rgy_getstring_by_string(rgy_db_kind_t db, const char *host,
                                            const char *region, rgy_item_t item,
                                            const char *key, rgy_item_t out_item, size_t size,
                                            char *buffer, int32_t *ambiguous);
QL_API tbs_status_t rgy_getstring_by_uuid(rgy_db_kind_t db, const char *host, const char *region,
                                          rgy_item_t item, const tbs_uuid_t *uuid,
                                          rgy_item_t out_item, size_t size, char *buffer,
                                          int32_t *ambiguous);
QL_API tbs_status_t rgy_getuuid_by_string(rgy_db_kind_t db, const char *host, const char *region,
                                          rgy_item_t item, const char *key, rgy_item_t out_item,
                                          tbs_uuid_t *out, int32_t *ambiguous);
QL_API tbs_status_t rgy_getuuid_by_uuid(rgy_db_kind_t db, const char *host, const char *region,
                                        rgy_item_t item, const tbs_uuid_t *uuid,
                                        rgy_item_t out_item, tbs_uuid_t *out,
                                        int32_t *ambiguous);
/* Removes every entry whose item matches.  Returns 0, TBS_ST_NOT_FOUND when none matched, or
 * after a message the status of the failed search or removal. */
QL_API tbs_status_t rgy_remove_by_string(rgy_db_kind_t db, const char *host, const char *region,
                                         rgy_item_t item, const char *key);
QL_API tbs_status_t rgy_remove_by_uuid(rgy_db_kind_t db, const char *host, const char *region,
                                       rgy_item_t item, const tbs_uuid_t *uuid);

/*
 * Adds an object entry: the given texts, the uuid in `uuid_item`, the second uuid (when not
 * NULL) in `second_item`, and the attributes joined by "," (at most 1023 characters) in
 * -attributes.  Up to 10 attempts while the registry changes under the writer.  Returns 0,
 * TBS_ST_EEXIST (1067) when an entry with that uuid is registered in the region,
 * TBS_ST_REGISTRY_MODIFIED after 10 attempts, or after a message the failing step's status.
 */
QL_API tbs_status_t rgy_addinfo(rgy_db_kind_t db, const char *host, const char *region,
                                rgy_item_t uuid_item, const tbs_uuid_t *uuid,
                                const char *host_name, const char *local_path,
                                const char *global_path, const tbs_uuid_t *second_uuid,
                                rgy_item_t second_item, int32_t nattrs,
                                const char *const *attrs);
/* A "view_object" entry keyed by -view_uuid, with -owner. */
QL_API tbs_status_t rgy_add_view_object(const char *host, const char *owner,
                                        const tbs_uuid_t *view_uuid, const char *host_name,
                                        const char *local_path, int32_t nattrs,
                                        const char *const *attrs);
/* A "vob_object" entry keyed by -vob_replica, with -vob_family. */
QL_API tbs_status_t rgy_add_vob_object(const char *host, const tbs_uuid_t *replica_uuid,
                                       const char *host_name, const char *local_path,
                                       const tbs_uuid_t *family_uuid, int32_t nattrs,
                                       const char *const *attrs);

/* --- Access and administration --- */

/* Size of the password buffer of rgy_chk_tag_priv: the longest password the registry takes
 * and the terminator. */
#define RGY_PASSWORD_SIZE 4096

/* Whether `password` is the registry's password for privileged modification.  Returns 0,
 * TBS_ST_NOT_FOUND (no password configured), TBS_ST_EACCES (refused), or TBS_ST_ERROR after
 * the registry message.  The password is never traced. */
QL_API tbs_status_t rgy_chk_access(rgy_db_kind_t db, const char *host, const char *password);
/*
 * rgy_chk_access on "vob_tag" with `password`, a buffer of RGY_PASSWORD_SIZE bytes; when it
 * holds "", the password is prompted for and copied into it (the prompt's answer is wiped).
 * Returns its status (after messages on refusal), or TBS_ST_ERROR when the prompt gives no
 * answer or a longer one than the buffer takes.
 */
QL_API tbs_status_t rgy_chk_tag_priv(const char *host, char *password);

/* One database description (the fields pass through between server and caller). */
typedef struct rgy_db_info {
  int32_t number;
  char *text; /* stg heap, at most 1023 characters */
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  int32_t value;
} rgy_db_info_t;

/* The registry's database descriptions (`selector` passed through): *list is a new array of
 * *count, released with rgy_db_list_free.  Returns 0, the server's status, or TBS_ST_ERROR
 * after the registry message when no binding can be had. */
QL_API tbs_status_t rgy_get_db_list(const char *host, int32_t selector, rgy_db_info_t **list,
                                    int32_t *count);
/* Frees the texts of the first `count` descriptions and the array; NULL is ignored. */
QL_API void rgy_db_list_free(rgy_db_info_t *list, int32_t count);

/* The size of a buffer that holds the registry's backup setting. */
#define RGY_BACKUP_SIZE 513
/* The registry's backup setting into text (RGY_BACKUP_SIZE bytes), from the configured host
 * with failover.  Returns 0 or TBS_ST_ERROR after the registry message. */
QL_API tbs_status_t rgy_get_current_backup(char *text);
/* Sets it (at most 512 characters), discarding every cache of that host. */
QL_API tbs_status_t rgy_set_current_backup(const char *text);

/* --- Time stamps --- */

/* A database's time stamp at a registry host (rgy_destroy_timestamp releases it). */
typedef struct rgy_timestamp {
  rgy_dbstamp_t dbstamp;
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  char *registry_host; /* stg heap */
} rgy_timestamp_t;

/* The database's time stamp (`host` NULL: the configured host, with failover).  Returns 0,
 * TBS_ST_ENOMEM, or TBS_ST_ERROR after the registry message. */
QL_API tbs_status_t rgy_create_timestamp(rgy_db_kind_t db, const char *host,
                                         rgy_timestamp_t **stamp);
/*
 * Asks the stamp's host again: *changed is 1 when the database changed since (its lookup cache
 * there is discarded and the stamp renewed), else 0.  Returns 0, TBS_ST_EINVAL (NULL stamp or
 * flag, or a host other than the stamp's), or TBS_ST_ERROR after the registry message.
 */
QL_API tbs_status_t rgy_check_timestamp(rgy_db_kind_t db, const char *host,
                                        rgy_timestamp_t *stamp, int32_t *changed);
/* Frees the stamp and sets *stamp to NULL; TBS_ST_EINVAL for NULL. */
QL_API tbs_status_t rgy_destroy_timestamp(rgy_timestamp_t **stamp);

/* Switches the lookup caches on (non-zero) or off (0); switching off makes every cached result
 * stale.  Returns the previous setting. */
QL_API int32_t rgy_cache_action(int32_t on);

/* --- Regions --- */

/*
 * The region of this process: the region of the calling user in the map file named by
 * QLWEB_USER_REGION_MAPFILE when the process runs under the web interface, else the process
 * default region when one is set, else `Region`.
 * On success *region points to a process-wide buffer that the next call overwrites.
 * Returns 0, TBS_ST_EINVAL for a NULL region, or TBS_ST_ERROR when the region cannot be read.
 */
QL_API tbs_status_t rgy_get_default_region(char **region);

/* The same region copied into buffer (`size` bytes); TBS_ST_EINVAL when it does not fit. */
QL_API tbs_status_t rgy_fetch_default_region(size_t size, char *buffer);

/*
 * Sets the process default region, which overrides `Region` for this process; NULL or "" clears
 * it.  Returns 0, or TBS_ST_ENOSPC (1078) after a message when the copy cannot be made (the
 * override is then cleared).
 */
QL_API tbs_status_t rgy_set_process_default_region(const char *region);
QL_API tbs_status_t registry_prop_set_process_default_region_local(const char *region);

/*
 * The region (the process default region, else `Region`) and the interoperation region
 * (`InteropRegion`, "" when not set), each copied with its length including the terminator in
 * *region_len / *interop_len when that length does not exceed its buffer's size.
 * Returns 0, or TBS_ST_ERROR when `Region` cannot be read (nothing copied) or a text does not
 * fit (the other is still copied).
 */
QL_API tbs_status_t registry_prop_get_region_names_local(size_t region_size, size_t interop_size,
                                                         size_t *region_len, size_t *interop_len,
                                                         char *region, char *interop);
/* Writes `Region` and `InteropRegion`; TBS_ST_ERROR when either write fails. */
QL_API tbs_status_t registry_prop_set_region_names_local(int32_t unused1, int32_t unused2,
                                                         const char *region,
                                                         const char *interop);

/*
 * The region of the calling user in the user region map file `map_file`, copied into buffer
 * (cut to `size` bytes).  A user named in any block wins over the primary group, the group
 * over a block marked %DEFAULT%.  Returns 0, or TBS_ST_ERROR when the file cannot be opened,
 * when a "}" stands outside a block, or when nothing matches and no block is the default.
 */
QL_API tbs_status_t registry_prop_get_user_region(const char *map_file, size_t size,
                                                  char *buffer);

/* --- Registry hosts --- */

/*
 * The registry server host (`OrvexRegy`) and the backup host list (`RegBackup`, "" when not
 * set), copied as registry_prop_get_region_names_local copies the regions.  Returns 0, or
 * TBS_ST_ERROR when `OrvexRegy` cannot be read (nothing copied) or a text does not fit.
 */
QL_API tbs_status_t registry_prop_get_hostnames_local(size_t host_size, size_t backup_size,
                                                      size_t *host_len, size_t *backup_len,
                                                      char *host, char *backup);
/* Writes `OrvexRegy` and `RegBackup`; TBS_ST_ERROR when either write fails. */
QL_API tbs_status_t registry_prop_set_hostnames_local(int32_t unused1, int32_t unused2,
                                                      const char *host, const char *backup);

/*
 * A new copy of the configured registry server host name in *host (released with stg_free).
 * The first two arguments are not used; the two calls are the same.  When no name is known
 * *host is left as it was and 0 returned.  Returns 0, TBS_ST_ERROR when `OrvexRegy` is not
 * set, or TBS_ST_ENOMEM.
 */
QL_API tbs_status_t rgy_get_server_host(int32_t unused1, const char *unused2, char **host);
QL_API tbs_status_t rgy_get_server_host_sil(int32_t unused1, const char *unused2, char **host);

/* Forgets the configured registry host, so that the next need reads the settings again.
 * Returns 0. */
QL_API tbs_status_t rgy_hostname_cache_inval(void);

/*
 * A new copy of the backup host list in *list ("" when `RegBackup` is not set; released with
 * stg_free).  Returns 0, TBS_ST_EINVAL for a NULL list, TBS_ST_ENOMEM, or the status of
 * registry_prop_get_hostnames_local.
 */
QL_API tbs_status_t rgy_get_cached_backup_list(char **list);

/*
 * Changes which registry hosts this host uses, in its own settings: kind 10 replaces the
 * registry server host, kind 11 the backup list (NULL: "").  Returns 0, or TBS_ST_ERROR
 * after a message for a host of RGY_HOST_SIZE characters or more, another kind, or a failed
 * write.
 */
QL_API tbs_status_t rgy_clnt_conf_change(int32_t kind, const char *host);
/*
 * Asks the broker of `host` to change its registry server configuration (kind 12 starts the
 * registry service, 13 stops a promoted master).  Returns the broker's status, or
 * TBS_ST_NOT_FOUND when no broker handle can be got.
 */
QL_API tbs_status_t rgy_svr_conf_change(const char *host, int32_t kind, int32_t unused);
/* Starts the registry service on `host` and makes it this host's registry server.  Returns 0
 * or, after a message, the status of the request. */
QL_API tbs_status_t rgy_promote_standby_svr(const char *host);

/* --- Server type --- */

/* Registry server types, kept by name in `ServerType`. */
enum {
  RGY_SVR_NONE = 0,    /* "not a server" */
  RGY_SVR_MASTER = 1,  /* "master" */
  RGY_SVR_SLAVE = 2,   /* "slave" */
  RGY_SVR_BACKUP = 3,  /* "backup" */
  RGY_SVR_STANDBY = 4  /* "standby" */
};

/* `ServerType` ("" when not set) in a new 32-byte block of the plain heap (released with
 * free, not stg_free), or NULL when memory is short. */
QL_API char *get_rgy_svr_type_str(void);
/* This host's server type; RGY_SVR_NONE when not set, unknown or unreadable. */
QL_API int32_t get_rgy_svr_type(void);
/* Writes the type's name and reports it.  Returns 0, TBS_ST_NOT_FOUND for a number outside 0
 * to 4 (nothing written), or TBS_ST_ERROR after a message when the write fails. */
QL_API tbs_status_t rgy_set_svr_type(int32_t type);
/*
 * Changes this host's server type: a standby becomes master by promotion; a master that was
 * promoted (its "rgy_hosts.conf" has a saved ".old" copy) is demoted, the saved copy taking
 * the file's place; other changes only write the type.  Returns 0, the promotion's status, or
 * TBS_ST_ERROR after messages for a refused or failed change.
 */
QL_API tbs_status_t rgy_change_server_type(int32_t type);

/* The registry client's message table. */
QL_API const imsg_msg_table_t *_registry_brokd_msg_table_adr(void);

QL_END_DECLS

#endif
