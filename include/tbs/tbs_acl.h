/*
 * Access control lists of VOB objects: the classic ACL (identities by domain and account name,
 * as administrators write them), the SID-based ACL (users and groups by credential SID: the
 * form that is stored, sent and checked) and the role map (the identities bound to each role);
 * their identities and permission sets, the permission checks and the effective ACL of a policy
 * and a role map, the text forms and file parsers, and the encoded forms and XDR filters.
 * Entries only grant: the permissions of every matching entry add up.
 *
 * Defaults for this header: operations return a tbs_status_t (0 success) unless a result is
 * named; out of memory is 1062 after message 46 of the common catalogue ("tbs_acl").  Handles
 * are passed by value, free operations take the address of the caller's handle variable and
 * set it NULL; a NULL handle or variable is ignored by them.  Every text a record holds is
 * its own (stg_malloc) or the module's shared empty text, which is never released.  Messages
 * are errors (kind 6) of the module's table unless said otherwise.  The XDR filters return 1
 * on success and 0 on failure and print nothing.  Threads: the records belong to the caller,
 * who serialises access to a shared one; the text helpers that return static buffers are for
 * one thread at a time.
 */
#ifndef TBS_TBS_ACL_H
#define TBS_TBS_ACL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <rpc/rpc.h>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* --- Identities and permissions --- */

/* Identity kinds; texts name them "User", "Group", "Domain", "Everyone", "Owner-User",
 * "Owner-Group" and "Role" (0 prints "<id-kind-none>"). */
typedef int32_t tbs_acl_id_kind_t;
#define TBS_ACL_ID_KIND_NONE 0
#define TBS_ACL_ID_KIND_USER 1
#define TBS_ACL_ID_KIND_GROUP 2
#define TBS_ACL_ID_KIND_DOMAIN 3
#define TBS_ACL_ID_KIND_EVERYONE 4
#define TBS_ACL_ID_KIND_OWNER_USER 5
#define TBS_ACL_ID_KIND_OWNER_GROUP 6
#define TBS_ACL_ID_KIND_ROLE 7

/* Permission sets, in the layout of the host's access masks.  Entries store bits 0 to 26
 * only; the generic bits appear in texts and requests and are expanded through a generic map. */
typedef uint32_t tbs_acl_permission_set_t;
#define TBS_ACL_PERM_SPECIFIC 0x0000FFFFu       /* the caller's object-specific rights */
#define TBS_ACL_PERM_DELETE 0x00010000u
#define TBS_ACL_PERM_ACL_READ 0x00020000u
#define TBS_ACL_PERM_ACL_WRITE 0x00040000u
#define TBS_ACL_PERM_STANDARD_OTHER 0x007F0000u
#define TBS_ACL_PERM_SPECIFIC_OTHER 0x0780FFFFu
#define TBS_ACL_PERM_RESERVED 0x08000000u
#define TBS_ACL_PERM_GENERIC_FULL 0x10000000u
#define TBS_ACL_PERM_GENERIC_EXECUTE 0x20000000u
#define TBS_ACL_PERM_GENERIC_CHANGE 0x40000000u
#define TBS_ACL_PERM_GENERIC_READ 0x80000000u
#define TBS_ACL_PERM_GENERIC_ALL 0xF0000000u
#define TBS_ACL_PERM_STORED 0x07FFFFFFu         /* the bits an entry keeps */

/* A classic identity: domain and name (NULL allowed). */
typedef struct tbs_acl_id {
  tbs_acl_id_kind_t kind;
  char *domain;
  char *name;
} tbs_acl_id_t;

/* A SID identity: User and Group are told apart by the SID, Domain by the domain, Role by the
 * name, the other kinds by the kind alone. */
typedef struct tbs_sid_acl_id {
  tbs_acl_id_kind_t kind;
  char *domain;
  char *name;
  credutl_sid_t sid;
} tbs_sid_acl_id_t;

typedef struct tbs_acl_ent {
  tbs_acl_id_t id;
  tbs_acl_permission_set_t perms;
} tbs_acl_ent_t;

typedef struct tbs_acl_cooked_ent {
  tbs_sid_acl_id_t id;
  tbs_acl_permission_set_t perms;
} tbs_acl_cooked_ent_t;

/* The entries of a SID-based ACL (and the cached SID form of a classic one).  capacity is
 * the size of the entries array. */
typedef struct tbs_acl_cooked_info {
  uint32_t count;
  uint32_t capacity;
  tbs_acl_cooked_ent_t *entries;
} tbs_acl_cooked_info_t;

struct tbs_acl_index;

/*
 * One record serves both ACL handles.  A classic ACL keeps its entries in the classic array;
 * its cooked form is a cache of them resolved to SIDs, built by the first permission check and
 * dropped by every change.  A SID-based ACL has no classic entries and always a cooked form.
 * The entries are read through the record but changed only through the operations below: the
 * handle keeps an index of its cooked entries (users, groups and the owner and everyone
 * entries) so that finding or setting an entry does not search them all.
 */
typedef struct tbs_acl_handle {
  uint32_t count;
  uint32_t capacity;
  tbs_acl_ent_t *entries;
  tbs_acl_cooked_info_t *cooked;
  struct tbs_acl_index *index; /* the library's own; NULL until an ACL is large enough */
} tbs_acl_handle_t;
typedef tbs_acl_handle_t *tbs_acl_h_t;
typedef tbs_acl_handle_t *tbs_sid_acl_h_t;

/* A plain classic ACL: count entries (the caller's). */
typedef struct tbs_acl_plain {
  uint32_t count;
  tbs_acl_ent_t *entries;
} tbs_acl_plain_t;

/* A role (kind Role) and the identities bound to it. */
typedef struct tbs_rolemap_acl_role_binding {
  tbs_sid_acl_id_t role;
  uint32_t count;
  uint32_t capacity;
  tbs_sid_acl_id_t *ids;
} tbs_rolemap_acl_role_binding_t;

typedef struct tbs_rolemap_acl_handle {
  uint32_t count;
  uint32_t capacity;
  tbs_rolemap_acl_role_binding_t *bindings;
} tbs_rolemap_acl_handle_t;
typedef tbs_rolemap_acl_handle_t *tbs_rolemap_acl_h_t;

/* A plain role map: count bindings (the caller's). */
typedef struct tbs_rolemap_acl_bindings {
  uint32_t count;
  tbs_rolemap_acl_role_binding_t *bindings;
} tbs_rolemap_acl_bindings_t;

/* The specific bits of the four generic rights for one kind of protected object (the
 * caller's). */
typedef struct tbs_acl_generic_map {
  tbs_acl_permission_set_t read;
  tbs_acl_permission_set_t change;
  tbs_acl_permission_set_t execute;
  tbs_acl_permission_set_t full;
} tbs_acl_generic_map_t;

/* One generic right: its name (NULL when the map's mask is 0) and the names of every row of
 * the permission tables whose bits lie within it, in table order. */
typedef struct tbs_acl_generic_child {
  char *name;
  int32_t count;
  char **names;
} tbs_acl_generic_child_t;

typedef struct tbs_acl_generic_child_map {
  tbs_acl_generic_child_t read;
  tbs_acl_generic_child_t change;
  tbs_acl_generic_child_t execute;
  tbs_acl_generic_child_t full;
} tbs_acl_generic_child_map_t;

/* The module's table: "tbs_lib", "tbs_acl", set 4, 30 messages. */
QL_API const imsg_msg_table_t *_tbs_acl_tbs_msg_table_adr(void);

/* --- Classic ACLs --- */

/* *acl a new empty ACL. */
QL_API tbs_status_t tbs_acl_create(tbs_acl_h_t *acl);
/* *copy a new ACL holding every entry of acl, added with tbs_acl_set_entry, and a copy of a
 * non-empty cooked form; on failure *copy is NULL. */
QL_API tbs_status_t tbs_acl_copy(tbs_acl_h_t acl, tbs_acl_h_t *copy);
QL_API void tbs_acl_free(tbs_acl_h_t *acl);
/* Releases the domain and name of an identity and sets them NULL. */
QL_API void tbs_acl_free_id(tbs_acl_id_t *id);
QL_API int tbs_acl_num_entries(tbs_acl_h_t acl);
/* The entry at *cursor (from 0), advancing it; NULL at the end.  It lives in the ACL. */
QL_API tbs_acl_ent_t *tbs_acl_next_entry(tbs_acl_h_t acl, int *cursor);
/* The first entry whose identity equals id: kinds equal, then the domains and names compared
 * ignoring case (Everyone, Owner-User and Owner-Group by the kind alone). */
QL_API tbs_acl_ent_t *tbs_acl_find_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
/*
 * Sets the permissions of an identity: an existing entry takes the identity's spelling and
 * perms, else one is appended.  perms are masked to TBS_ACL_PERM_STORED.  1072 for a kind
 * outside 1 to 7 (message 0) or an empty set (message 11); 1001 for a missing domain (message
 * 3) or name (message 4).
 */
QL_API tbs_status_t tbs_acl_set_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id,
                                      tbs_acl_permission_set_t perms);
/* 1002 when no entry equals id; the last entry moves into the removed one's place. */
QL_API tbs_status_t tbs_acl_remove_entry(tbs_acl_h_t acl, const tbs_acl_id_t *id);
/* 1 when every entry of *a has an equal identity in *b whose permissions hold its own, and the
 * counts agree; two NULL handles 1, one 0. */
QL_API int tbs_acl_cmp_acl(const tbs_acl_h_t *a, const tbs_acl_h_t *b);
/* *acl a new ACL copied from plain as it is (no validation). */
QL_API tbs_status_t tbs_acl_set_acl(tbs_acl_h_t *acl, const tbs_acl_plain_t *plain);
QL_API tbs_status_t tbs_acl_get_acl(const tbs_acl_plain_t *plain, tbs_acl_h_t *acl);
/* Releases the texts and the entry array of a plain ACL (stg_malloc); the record is emptied. */
QL_API void tbs_acl_free_acl(tbs_acl_plain_t *plain);
/* ORs granted into *accumulated; 1 when every requested bit is now held. */
QL_API int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t requested,
                                       tbs_acl_permission_set_t granted,
                                       tbs_acl_permission_set_t *accumulated);

/* --- SID-based ACLs --- */

QL_API tbs_status_t tbs_sid_acl_create(tbs_sid_acl_h_t *acl);
/* *copy a new ACL with a copy of every entry, in order, as they are. */
QL_API tbs_status_t tbs_sid_acl_copy(tbs_sid_acl_h_t acl, tbs_sid_acl_h_t *copy);
QL_API void tbs_sid_acl_free(tbs_sid_acl_h_t *acl);
QL_API void tbs_sid_acl_free_id(tbs_sid_acl_id_t *id);
/* The content size: per SID entry 42 + its text lengths, per classic entry 8 + its text
 * lengths; 0 for NULL. */
QL_API int tbs_sid_acl_size(tbs_sid_acl_h_t acl);
QL_API int tbs_sid_acl_num_entries(tbs_sid_acl_h_t acl);
QL_API tbs_acl_cooked_ent_t *tbs_sid_acl_next_entry(tbs_sid_acl_h_t acl, int *cursor);
/* SID equality: User and Group by SID, Domain by domain, Role by name (ignoring case). */
QL_API tbs_acl_cooked_ent_t *tbs_sid_acl_find_entry(tbs_sid_acl_h_t acl,
                                                    const tbs_sid_acl_id_t *id);
/* As tbs_acl_set_entry with SID equality; a refused identity gives 1 (after its message). */
QL_API tbs_status_t tbs_sid_acl_set_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id,
                                          tbs_acl_permission_set_t perms);
QL_API tbs_status_t tbs_sid_acl_remove_entry(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *id);
/*
 * Gives the entry of old_id the identity new_id: when an entry for new_id exists, old's
 * permissions are ORed into it and old's entry is removed; otherwise old's entry takes the new
 * SID (and domain or role name) and keeps its kind.  1002 when no entry equals old_id.
 */
QL_API tbs_status_t tbs_sid_acl_replace_id(tbs_sid_acl_h_t acl, const tbs_sid_acl_id_t *old_id,
                                           const tbs_sid_acl_id_t *new_id);
QL_API int tbs_sid_acl_cmp_acl(const tbs_sid_acl_h_t *a, const tbs_sid_acl_h_t *b);
/* *acl a new ACL whose entries copy those of src (array sized exactly). */
QL_API tbs_status_t tbs_sid_acl_set_acl(tbs_sid_acl_h_t *acl, const tbs_acl_cooked_info_t *src);
QL_API tbs_status_t tbs_sid_acl_get_acl(const tbs_acl_cooked_info_t *src, tbs_sid_acl_h_t *acl);
/* Releases the cooked form and the record of *acl. */
QL_API void tbs_sid_acl_free_acl(tbs_sid_acl_h_t *acl);
/* The SID of the account "domain\name", looked up quietly; unknown: *sid NOBODY, a trace at
 * level 1 of "tbs_acl", 1001. */
QL_API tbs_status_t tbs_acl_user_to_usid(const char *domain, const char *name,
                                         credutl_sid_t *sid);
QL_API tbs_status_t tbs_acl_group_to_gsid(const char *domain, const char *name,
                                          credutl_sid_t *sid);

/* --- Role maps --- */

QL_API tbs_status_t tbs_rolemap_acl_create(tbs_rolemap_acl_h_t *map);
/* Every (role, identity) pair added with tbs_rolemap_acl_add_role_binding. */
QL_API tbs_status_t tbs_rolemap_acl_copy(tbs_rolemap_acl_h_t map, tbs_rolemap_acl_h_t *copy);
QL_API void tbs_rolemap_acl_free(tbs_rolemap_acl_h_t *map);
/* Releases the role's and the bound identities' texts and the array; the count becomes 0. */
QL_API void tbs_rolemap_acl_role_binding_free(tbs_rolemap_acl_role_binding_t *binding);
/* *map a new map copied from plain as it is. */
QL_API tbs_status_t tbs_rolemap_acl_set_bindings(tbs_rolemap_acl_h_t *map,
                                                 const tbs_rolemap_acl_bindings_t *plain);
QL_API tbs_status_t tbs_rolemap_acl_get_bindings(const tbs_rolemap_acl_bindings_t *plain,
                                                 tbs_rolemap_acl_h_t *map);
/* Releases the bindings and the array of a plain map; the record is emptied. */
QL_API void tbs_rolemap_acl_bindings_free(tbs_rolemap_acl_bindings_t *plain);
QL_API int tbs_rolemap_acl_num_role_bindings(tbs_rolemap_acl_h_t map);
QL_API int tbs_rolemap_acl_num_role_binding_ids(const tbs_rolemap_acl_role_binding_t *binding);
QL_API tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_next_role_binding(tbs_rolemap_acl_h_t map,
                                                                         int *cursor);
QL_API tbs_rolemap_acl_role_binding_t *tbs_rolemap_acl_find_role_binding(
    tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role);
QL_API tbs_sid_acl_id_t *tbs_rolemap_acl_find_binding_id(
    const tbs_rolemap_acl_role_binding_t *binding, const tbs_sid_acl_id_t *id);
/*
 * Binds id to role.  1072 when role is not a Role (message 13) or when id is a role that
 * already holds role, directly or through other roles (message 14); 1001 for a role name that
 * is empty (message 22) or invalid (message 29).  Binding an identity twice changes nothing.
 */
QL_API tbs_status_t tbs_rolemap_acl_add_role_binding(tbs_rolemap_acl_h_t map,
                                                     const tbs_sid_acl_id_t *role,
                                                     const tbs_sid_acl_id_t *id);
/* 1002 when id is not bound to role; a role left without identities loses its binding. */
QL_API tbs_status_t tbs_rolemap_acl_remove_role_binding(tbs_rolemap_acl_h_t map,
                                                        const tbs_sid_acl_id_t *role,
                                                        const tbs_sid_acl_id_t *id);
/* Replaces old_id by new_id in role's binding (in place; when new_id is bound already, old_id
 * is removed and the identities after it keep their order). */
QL_API tbs_status_t tbs_rolemap_acl_replace_role_binding(tbs_rolemap_acl_h_t map,
                                                         const tbs_sid_acl_id_t *role,
                                                         const tbs_sid_acl_id_t *old_id,
                                                         const tbs_sid_acl_id_t *new_id);
QL_API int tbs_rolemap_acl_cmp(const tbs_rolemap_acl_h_t *a, const tbs_rolemap_acl_h_t *b);
/* 1 when some role of the map has id bound to it. */
QL_API int tbs_rolemap_contains_id(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *id);
/* 1 when id is role, or is bound to a role that is role or lies under it (each role is
 * visited once, so a map with a cycle still answers). */
QL_API int tbs_acl_id_in_role(tbs_rolemap_acl_h_t map, const tbs_sid_acl_id_t *role,
                              const tbs_sid_acl_id_t *id);

/* --- Permission checks and effective ACLs --- */

/*
 * *granted 1 when the client holds every requested bit under the classic ACL, probing
 * Everyone, Owner-User (is_owner), Owner-Group (in_owner_group), the client's domain, user,
 * primary group and further groups in that order.  With SID credentials the first check
 * caches the ACL resolved to SIDs.  Returns the status of credutl_crack_client (*granted
 * untouched) or of building the cache.
 */
QL_API tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                             const credutl_client_t *client, int is_owner,
                                             int in_owner_group, int *granted);
/* The SID-based check for an RPC client (string credentials are turned into SIDs first). */
QL_API tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl,
                                                 tbs_acl_permission_set_t requested,
                                                 const credutl_client_t *client,
                                                 const credutl_sid_t *owner_sid,
                                                 const credutl_sid_t *group_sid, int *granted);
/* The SID-based check, walking the entries in order; owner_sid and group_sid may be NULL.
 * Returns 0. */
QL_API tbs_status_t tbs_sid_acl_check_permission_creds(
    tbs_sid_acl_h_t acl, tbs_acl_permission_set_t requested,
    const credutl_sid_credentials_t *sid_credentials, const credutl_sid_t *owner_sid,
    const credutl_sid_t *group_sid, int *granted);
/* *effective the policy's entries with its roles replaced by the identities the role map binds
 * to them (each with the role's permissions; one entry per identity).  1001 when a key cannot
 * be made. */
QL_API tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t policy_acl,
                                                           tbs_rolemap_acl_h_t rolemap,
                                                           tbs_sid_acl_h_t *effective);
/* *filtered the entries that can apply to the client (every entry when sid_credentials is
 * NULL); owner_pair is the owner's user SID followed by the object's group SID (NULL
 * allowed).  1001 for an entry of an unknown kind. */
QL_API tbs_status_t tbs_sid_acl_filter(tbs_sid_acl_h_t acl,
                                       const credutl_sid_credentials_t *sid_credentials,
                                       const credutl_sid_t *owner_pair, tbs_sid_acl_h_t *filtered);
/* *copy with every User entry folded into one for the credentials' user SID and every Group
 * entry into one for their primary group SID. */
QL_API tbs_status_t tbs_sid_acl_replace_sid_ids(tbs_sid_acl_h_t acl,
                                                const credutl_sid_credentials_t *sid_credentials,
                                                tbs_sid_acl_h_t *copy);
/* *copy with at most one User and one Group binding per role, for the credentials' SIDs. */
QL_API tbs_status_t tbs_rolemap_acl_replace_sid_ids(
    tbs_rolemap_acl_h_t rolemap, const credutl_sid_credentials_t *sid_credentials,
    tbs_rolemap_acl_h_t *copy);

/* --- Text forms ---
 * Identity texts are "<kind>:<qualifier>" (User:CORP\ann, Everyone:, Role:builder); permission
 * texts are names joined by "," from the caller's table (app_table, app_count rows) followed by
 * the built-in names, with generic rights folded through generic_map.  A buffer too small for
 * a text gives message 45 of the common catalogue and 1084. */

/* The kind's name; outside 0 to 7 message 0 formatted into a static buffer. */
QL_API const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind);
QL_API tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, int size, char *buffer);
QL_API tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, int size, char *buffer);
/* User and Group qualifiers are the SID's account name, fully qualified (the SID's text when
 * it has none); Domain is not printable (1072). */
QL_API tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, int size,
                                                   char *buffer);
QL_API tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, int size,
                                              char *buffer);
/* Parses an identity text into *id (cleared first; its texts are the caller's to release with
 * tbs_acl_free_id).  1072 after message 1 for an unknown kind. */
QL_API tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *id);
/* The SID form: "Domain" is no kind here; users and groups are looked up (1001 after message
 * 23 when unknown). */
QL_API tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *id);
/* The text of a set, in a static buffer valid until the next call. */
QL_API const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                               const strutl_flag_item_t *app_table, int app_count,
                                               const tbs_acl_generic_map_t *generic_map);
/* 1072 after message 2 for an unknown name; a NULL or empty text is the empty set. */
QL_API tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text,
                                                  const strutl_flag_item_t *app_table,
                                                  int app_count,
                                                  const tbs_acl_generic_map_t *generic_map,
                                                  tbs_acl_permission_set_t *perms);
/* The set named by add_text without the bits named by remove_text. */
QL_API tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(
    const char *add_text, const char *remove_text, const strutl_flag_item_t *app_table,
    int app_count, const tbs_acl_generic_map_t *generic_map, tbs_acl_permission_set_t *perms);
/* The names within each generic right; released with tbs_acl_free_generic_child_map. */
QL_API tbs_status_t tbs_acl_utl_get_generic_child_map(const strutl_flag_item_t *app_table,
                                                      int app_count,
                                                      const tbs_acl_generic_map_t *generic_map,
                                                      tbs_acl_generic_child_map_t *child_map);
QL_API void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *child_map);

/* Printers: each returns the first failing status of an identity text, else 0.  The print
 * forms write standard output (kind 0). */
QL_API tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const strutl_flag_item_t *app_table,
                                      int app_count, const tbs_acl_generic_map_t *generic_map);
QL_API tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const strutl_flag_item_t *app_table,
                                         int app_count, const tbs_acl_generic_map_t *generic_map,
                                         imsg_list_t *list);
QL_API tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl,
                                             const strutl_flag_item_t *app_table, int app_count,
                                             const tbs_acl_generic_map_t *generic_map,
                                             imsg_list_t *list);
QL_API tbs_status_t tbs_sid_acl_utl_print_genl(tbs_sid_acl_h_t acl,
                                               const strutl_flag_item_t *app_table, int app_count,
                                               const tbs_acl_generic_map_t *generic_map,
                                               int indent);
QL_API tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const strutl_flag_item_t *app_table,
                                          int app_count, const tbs_acl_generic_map_t *generic_map);
QL_API tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl,
                                                 const strutl_flag_item_t *app_table,
                                                 int app_count,
                                                 const tbs_acl_generic_map_t *generic_map,
                                                 int indent);
/* One "<identity> <permissions>" line per entry to file. */
QL_API tbs_status_t tbs_sid_acl_utl_output(FILE *file, tbs_sid_acl_h_t acl,
                                           const strutl_flag_item_t *app_table, int app_count,
                                           const tbs_acl_generic_map_t *generic_map);
QL_API tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map);
/* One "<role> --> <identity>" line per bound identity to file. */
QL_API tbs_status_t tbs_rolemap_acl_utl_output(FILE *file, tbs_rolemap_acl_h_t map);

/*
 * Parsers of ACL files: one "<identity> <permissions>" line each, blank and "#" lines skipped
 * (the classic form takes only a "#" in the first column as a comment).  On success *acl is a
 * new ACL; the first failing line ends the parse after its messages, and *acl is left alone.
 * path is a Windows path text.
 */
QL_API tbs_status_t tbs_acl_utl_parse(const char *path, const strutl_flag_item_t *app_table,
                                      int app_count, const tbs_acl_generic_map_t *generic_map,
                                      tbs_acl_h_t *acl);
QL_API tbs_status_t tbs_sid_acl_utl_parse(const char *path, const strutl_flag_item_t *app_table,
                                          int app_count, const tbs_acl_generic_map_t *generic_map,
                                          tbs_sid_acl_h_t *acl);
/* One line of a SID ACL file into an existing ACL; line_number is used in messages. */
QL_API tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                              const strutl_flag_item_t *app_table, int app_count,
                                              const tbs_acl_generic_map_t *generic_map,
                                              tbs_sid_acl_h_t acl);
/* A role-map file: "Role:<name> --> <identity>" lines. */
QL_API tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *map);

/* --- Encoded forms ---
 * A version word 1, then the ACL, as XDR.  *bytes is a new block (stg_free) of *length bytes.
 * Decoding fails with 1001 after message 5 (with the stream position) for bytes that do not
 * hold an ACL of version 1. */

QL_API tbs_status_t tbs_acl_encode(tbs_acl_h_t acl, uint32_t *length, char **bytes);
QL_API tbs_status_t tbs_sid_acl_encode(tbs_sid_acl_h_t acl, uint32_t *length, char **bytes);
QL_API tbs_status_t tbs_acl_decode(uint32_t length, const char *bytes, tbs_acl_h_t *acl);
QL_API tbs_status_t tbs_sid_acl_decode(uint32_t length, const char *bytes, tbs_sid_acl_h_t *acl);

/* --- XDR filters ---
 * Decoded texts are stg_malloc blocks; counts from the wire are bounded by the bytes the
 * stream still holds before anything is allocated. */

QL_API bool_t xdr_tbs_acl_id_kind_t(XDR *xdrs, tbs_acl_id_kind_t *kind,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_permission_set_t(XDR *xdrs, tbs_acl_permission_set_t *perms,
                                           ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_id_t(XDR *xdrs, tbs_acl_id_t *id, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_ent_t(XDR *xdrs, tbs_acl_ent_t *entry, ez_xdr_context_t context);
/* The domain travels only for Domain, the name only for Role (null strings otherwise). */
QL_API bool_t xdr_tbs_sid_acl_id_t(XDR *xdrs, tbs_sid_acl_id_t *id, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_cooked_ent_t(XDR *xdrs, tbs_acl_cooked_ent_t *entry,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_cooked_info_t(XDR *xdrs, tbs_acl_cooked_info_t *info,
                                        ez_xdr_context_t context);
/* A word 1 for no ACL, else 0 and the entries. */
QL_API bool_t xdr_tbs_sid_acl_h_t(XDR *xdrs, tbs_sid_acl_h_t *acl, ez_xdr_context_t context);
/*
 * One fragment of at most 50 entries from *cursor, with the total count.  Encoding advances
 * *cursor, to 0 after the last fragment.  Decoding appends to *acl when *cursor is not 0 and
 * must be called with the count received so far; the caller advances *cursor.  A bad fragment
 * fails and leaves *acl as built so far, for the caller to free.
 */
QL_API bool_t xdr_tbs_sid_acl_fragment_t(XDR *xdrs, uint32_t *cursor, tbs_sid_acl_h_t *acl);
/* Decoding validates and merges the entries (tbs_acl_copy). */
QL_API bool_t xdr_tbs_acl_h_t(XDR *xdrs, tbs_acl_h_t *acl, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_rolemap_acl_role_binding_t(XDR *xdrs,
                                                 tbs_rolemap_acl_role_binding_t *binding,
                                                 ez_xdr_context_t context);
/* Decoding validates the bindings (tbs_rolemap_acl_copy). */
QL_API bool_t xdr_tbs_rolemap_acl_h_t(XDR *xdrs, tbs_rolemap_acl_h_t *map,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_generic_map_t(XDR *xdrs, tbs_acl_generic_map_t *map,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_tbs_acl_generic_child_map_t(XDR *xdrs, tbs_acl_generic_child_map_t *map,
                                              ez_xdr_context_t context);

QL_END_DECLS

#endif
