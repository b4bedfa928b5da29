/*
 * Server storage protection: Unix-style protections (an owner, a group and nine mode bits) of
 * storage files and directories kept as security descriptors of one fixed layout; reading,
 * checking and repairing them, access checks, removal, the storage lock file and the host-name
 * file; the identity files of a storage directory ("identity.sd", "groups.sd", "new.owner",
 * "new.server"); and protection done on behalf of a client that connects through a named pipe.
 *
 * Defaults for this header: results are errno values (0 success) unless a call says otherwise;
 * calls that name a Win32 code return one.  Identities are SID credentials; a DONTCARE user or
 * group keeps the object's present one.  Paths are the platform's, at most 1023 bytes.
 * Messages come from the module's table ("ks_lib", "server_id_nt", set 17) and are printed as
 * errors.  Pointer arguments are non-NULL unless a call says otherwise.  Threads: the switches
 * are plain process-wide values; callers on other threads hold the library lock.
 */
#ifndef KS_SERVER_ID_NT_H
#define KS_SERVER_ID_NT_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ks/sysutl_acl.h"
#include "nt/ntwin.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Access masks of the three classes. */
#define SERVER_OWNER_READ_MASK 0x00120089u
#define SERVER_OWNER_WRITE_MASK 0x00130116u
#define SERVER_OWNER_EXECUTE_MASK 0x001200A0u
#define SERVER_OWNER_ALWAYS_MASK 0x000C0000u
#define SERVER_READ_MASK 0x00120089u
#define SERVER_WRITE_MASK 0x00120116u
#define SERVER_EXECUTE_MASK 0x001200A0u

/* server_remove_tree flags. */
#define SERVER_REMOVE_QUIET 0x10
#define SERVER_REMOVE_VERBOSE 0x20

/* server_set_ids_flag flags. */
#define SERVER_IDS_GROUP_WRITE 0x1   /* mode 0775 instead of 0755 */
#define SERVER_IDS_NETWORK_WRITE 0x2 /* no Network deny entry */

/* server_protect_fsobj: an unknown style of descriptor. */
#define SERVER_UNKNOWN_STYLE (-1)

/* The protections of a storage object as its descriptor holds them. */
typedef struct server_protection {
  nt_sid_t owner;
  nt_sid_t group;
  uint32_t owner_mask;
  uint32_t group_mask;
  uint32_t others_mask;
  int owner_matches;  /* the descriptor's owner field is `owner` */
  int group_matches;  /* the descriptor's group field is `group` */
  int group_writable; /* the group may write (no Network deny entry) */
} server_protection_t;

/* --- Storage objects --- */

/* Creates a file (only when new) or a directory with the storage descriptor for ids and mode;
 * EEXIST for an existing object. */
QL_API int server_create_fsobj(const char *path, const credutl_sid_credentials_t *ids, int mode,
                               int is_directory);
/* The same; with an ACL (NULL allowed) the list is stored through sysutl_acl_set_nt_sd. */
QL_API int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids,
                                   int mode, sysutl_acl_t acl, int is_directory);
/* New owner, group and mode: the present mode without `clear`, plus `set` (clear -1 starts
 * from no bits, set -1 adds none).  SERVER_UNKNOWN_STYLE for a descriptor of an unknown
 * style. */
QL_API int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *ids,
                                int clear, int set);
/* The same; with an ACL or acl_mode nonzero the object is ACL-style storage. */
QL_API int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids,
                                    int clear, int set, int acl_mode, sysutl_acl_t acl);
/* *ok 1 when the object is protected as expected, else 0 and, when report is not NULL, *report
 * a text describing what was expected and found (freed with stg_free).  report NULL allowed. */
QL_API int server_check_fsobj_protections(const char *path,
                                          const credutl_sid_credentials_t *expected_ids,
                                          int expected_mode, int *ok, char **report);
/* The same; with an ACL (NULL allowed) the object's list is compared with it. */
QL_API int server_check_fsobj_protections_acl(const char *path,
                                              const credutl_sid_credentials_t *expected_ids,
                                              int expected_mode, sysutl_acl_t acl, int *ok,
                                              char **report);
/* Owner, group (no further groups) and mode; quiet nonzero prints nothing.
 * SERVER_UNKNOWN_STYLE for a descriptor of an unknown style. */
QL_API int server_get_fsobj_protections(const char *path, int quiet,
                                        credutl_sid_credentials_t *ids, int *mode);
/* *granted 1 when the credentials may read (read nonzero) or write the object, judged by its
 * mode, or by its ACL for the _acl form. */
QL_API int server_check_fsobj_access(const char *path,
                                     const credutl_sid_credentials_t *credentials, int read,
                                     int *granted);
QL_API int server_check_fsobj_access_acl(const char *path,
                                         const credutl_sid_credentials_t *credentials, int read,
                                         int *granted);
/* Removes one file or empty directory; ENOENT without a message for a missing one. */
QL_API int server_remove_fsobj(const char *path);
/* Removes a tree; the first failure's errno, the walk going on after each. */
QL_API int server_remove_tree(const char *path, int flags);
/* Protects a tree, directories and other objects each with their ids and bits; 1 on success,
 * 0 with errno set on failure. */
QL_API int server_protect_tree(const char *path, const credutl_sid_credentials_t *directory_ids,
                               const credutl_sid_credentials_t *file_ids, int directory_clear,
                               int directory_set, int file_clear, int file_set, int quiet);

/* --- Descriptors --- */

/* *descriptor the object's owner, group and DACL as a self-relative descriptor, freed with
 * server_sd_free; returns 0 or a Win32 code (*descriptor NULL then). */
QL_API uint32_t server_get_file_sd(const char *path, nt_security_descriptor_t **descriptor);
/* The length of a self-relative descriptor of server_get_file_sd or server_read_sd_file. */
QL_API uint32_t server_sd_length(const nt_security_descriptor_t *descriptor);
/* Frees a descriptor of this header, self-relative or absolute (with its DACL); NULL allowed. */
QL_API void server_sd_free(nt_security_descriptor_t *descriptor);
/* Removes the first Network deny entry of the object's DACL: 1 when the DACL was written
 * back, 0 otherwise. */
QL_API int server_remove_network_denied_ace(const char *path);

/* --- Switches and identity of the process --- */

/* Sets the network-write switch (no Network deny entry in new descriptors); returns the
 * previous value. */
QL_API int server_enable_network_write(int on);
/* 1 when the process may take ownership and restore files; otherwise 0, and the server is
 * advised to impersonate its clients. */
QL_API int server_advice_impersonation(void);
/* 0, nothing to do on this platform. */
QL_API int server_establish_identity(void);
QL_API int server_establish_nonpriv_identity(void);

/* --- Lock file and host-name file --- */

/* Creates (mode 0644) and locks the lock file: its descriptor, -2 when another process holds
 * the lock (*holder 0xFFFF, an unknown holder; holder NULL allowed), or -1. */
QL_API int server_lock_set(const char *path, int *holder);
/* Unlocks and closes fd when it is above 0, then deletes the file: 0 or -1 with errno. */
QL_API int server_lock_clear(const char *path, int fd);
/* The host name of <directory>\.hostname into buffer (64 bytes): 1 when it names this host,
 * -1 another host, 0 when missing, empty or unreadable. */
QL_API int server_validate_hostname(const char *directory, char *buffer);
/* Writes <directory>\.hostname with host and a newline and protects it 0444 for ids: 0, or 1. */
QL_API int server_create_hostname_file(const char *directory, const char *host,
                                       const credutl_sid_credentials_t *ids);

/* --- Storage identity --- */

/* The established identity of a storage directory; ENOENT while "new.server" exists. */
QL_API int server_get_ids(const char *directory, credutl_sid_credentials_t *ids);
/* Records the identity; flags SERVER_IDS_.  With user and group DONTCARE and no groups the
 * present identity is written again. */
QL_API int server_set_ids(const char *directory, const credutl_sid_credentials_t *ids);
QL_API int server_set_ids_flag(const char *directory, const credutl_sid_credentials_t *ids,
                               int flags);
/* Records the calling process's own user and group; 1 when they cannot be read. */
QL_API int server_save_ids(const char *directory);
QL_API int server_save_ids_flag(const char *directory, int flags);
/* Adds or removes one supplementary group of "groups.sd" (at most 32 are kept); 1 when the
 * product group is unknown. */
QL_API int server_add_group_id(const char *directory, const credutl_sid_t *group);
QL_API int server_remove_group_id(const char *directory, const credutl_sid_t *group);
/* "groups.sd" writable (allow nonzero, mode 0666) or read-only (0444). */
QL_API int server_allow_add_group_id(const char *directory, int allow);
/* Completes a pending change of owner for the calling user: 1 when nothing is pending or the
 * change is complete (*changed 1 when objects were given to the caller), 0 when it failed or
 * another user must complete it. */
QL_API int server_take_ownership(const char *directory, int *changed);
/* Replaces the product group in every descriptor of a storage tree; either group NULL (old:
 * found in "identity.sd"; new: the system's product group).  0, or -4 with errno set. */
QL_API int server_replace_server_process_group(const char *directory,
                                               const credutl_sid_t *old_group,
                                               const credutl_sid_t *new_group);

/* --- Protection on behalf of a client ---
 *
 * Each call makes a pipe that only the client may open, writes its name
 * "\\<computer name>\pipe\qlasesvr[.<n>]" into name_buffer, and returns; the work runs on the
 * process's event loop once the client connects (within 60 seconds), as the client, and its
 * errno value goes to *result, which must stay valid until then.  The client writes one 4-byte
 * word and reads one back: the request's result (0 or errno).  Returns 0 when the pipe is
 * ready, 1001 when name_size is below the computer name's length plus 22, EACCES when the
 * request is refused, -1 when no pipe name is free or the work cannot be scheduled, ENOMEM, or
 * the errno of a system failure.  paths are copied. */
QL_API int server_protect_tree_as_client(const char *path, const credutl_sid_credentials_t *client,
                                         const credutl_sid_credentials_t *directory_ids,
                                         const credutl_sid_credentials_t *file_ids,
                                         int directory_clear, int directory_set, int file_clear,
                                         int file_set, char *name_buffer, int name_size,
                                         int *result);
QL_API int server_protect_fsobjs_as_client(const char *path,
                                           const credutl_sid_credentials_t *client,
                                           const char *const *paths, int count,
                                           const credutl_sid_credentials_t *directory_ids,
                                           const credutl_sid_credentials_t *file_ids,
                                           int directory_clear, int directory_set,
                                           int file_clear, int file_set, char *name_buffer,
                                           int name_size, int *result);
QL_API int server_set_ids_as_client(const char *path, const credutl_sid_credentials_t *client,
                                    int flags, const char *const *paths, int count,
                                    int directory_mode, int file_mode, char *name_buffer,
                                    int name_size, int *result);

/* --- Steps of the operations above, for the storage tools ---
 *
 * Win32 codes unless said otherwise.  Descriptors given are self-relative of `length` bytes;
 * descriptors made are absolute and freed with server_sd_free. */

/* The masks of the record from a mode (group_writable from bit 020), and the mode back. */
QL_API void server_mode_to_masks(int mode, server_protection_t *record);
QL_API int server_masks_to_mode(const server_protection_t *record);
/* The storage descriptor of the record, owner field `owner`; NT_ERROR_INVALID_PARAMETER,
 * NT_ERROR_NONE_MAPPED (no product group, message 45), NT_ERROR_NOT_ENOUGH_MEMORY,
 * NT_ERROR_INVALID_ACL, NT_ERROR_INVALID_SECURITY_DESCR. */
QL_API uint32_t server_build_fsobj_sd(const server_protection_t *record, const nt_sid_t *owner,
                                      int is_directory, const nt_sid_t *product_group,
                                      nt_security_descriptor_t **descriptor);
/* Parses a storage descriptor into *record; *explanation the index of the message saying what
 * is wrong, or -1.  NT_ERROR_INVALID_SECURITY_DESCR, NT_ERROR_INVALID_ACL,
 * NT_ERROR_INVALID_DATA for a layout of an unknown style. */
QL_API uint32_t server_parse_fsobj_sd(const nt_security_descriptor_t *descriptor,
                                      uint32_t length, int is_directory,
                                      const nt_sid_t *product_group,
                                      server_protection_t *record, int *explanation);
/* Writes only the owner field of path: 0 or a Win32 code. */
QL_API uint32_t assign_owner(const nt_sid_t *owner, const char *path);
/* Gives path a DACL of FILE_ALL_ACCESS for user and Administrators: 1, or 0 after message 12
 * or 18. */
QL_API int server_set_recovery_dacl(const nt_sid_t *user, const nt_sid_t *product_group,
                                    const char *path);
/* "groups.sd" content: owner, group and an empty-mask entry per group (at most 32). */
QL_API uint32_t server_build_groups_sd(const nt_sid_t *owner, const nt_sid_t *group, int count,
                                       const nt_sid_t *const *groups,
                                       nt_security_descriptor_t **descriptor);
/* The groups of a "groups.sd" descriptor (at most 32) into ids->groups and ids->ngroups, its
 * owner and group fields into ids->usid and ids->gsid. */
QL_API uint32_t server_parse_groups_sd(const nt_security_descriptor_t *descriptor,
                                       uint32_t length, const nt_sid_t *product_group,
                                       credutl_sid_credentials_t *ids);
/* A descriptor file read whole (*descriptor freed with server_sd_free): NT_ERROR_INVALID_DATA
 * for 19 bytes or less or a short read, NT_ERROR_INVALID_SECURITY_DESCR for a damaged one. */
QL_API uint32_t server_read_sd_file(const char *path, nt_security_descriptor_t **descriptor);
/* Writes a descriptor (absolute or self-relative) as the whole content of an existing file. */
QL_API uint32_t server_write_sd_file(const char *path, const nt_security_descriptor_t *descriptor);
/* The identity of "identity.sd" and "groups.sd"; *mode (NULL allowed) -1 when it cannot be
 * told. */
QL_API uint32_t server_read_identity(int *mode, const char *directory,
                                     const nt_sid_t *product_group,
                                     credutl_sid_credentials_t *ids);

QL_END_DECLS

#endif
