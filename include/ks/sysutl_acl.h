/*
 * Access-control lists in the POSIX.1e style (ACL objects, entries with a tag type and a
 * qualifier, permission sets of read, write and execute), kept on files and directories as the
 * discretionary ACL of their security descriptors.  A stored list always begins with two fixed
 * entries: writes over the network are denied, and the product group has full access.
 *
 * Defaults for this header: results are 0 on success, ENOMEM, EINVAL or ENOSYS in the errno
 * space, or a Win32 error code (NT_ERROR_INVALID_ACL 1336, NT_ERROR_INVALID_SECURITY_DESCR
 * 1338, NT_ERROR_NOT_ENOUGH_MEMORY 8 while a descriptor is built).  Most calls return 0 and
 * do nothing when their main handle, or their out-parameter, is NULL.  Paths are the
 * platform's.  Threads: no shared state but the process-wide well-known SIDs; callers on other
 * threads hold the library lock.
 */
#ifndef KS_SYSUTL_ACL_H
#define KS_SYSUTL_ACL_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Handles.  Every handle begins with the magic SYSUTL_ACL_HANDLE_MAGIC and holds an ACL, or a
 * view of one entry or of one entry's permission set: freeing a view frees only the view. */
typedef void *sysutl_acl_t;
typedef void *sysutl_acl_entry_t;
typedef void *sysutl_acl_permset_t;
typedef int sysutl_acl_tag_t;
typedef int sysutl_acl_perm_t;

#define SYSUTL_ACL_HANDLE_MAGIC 0x9F929D83u
#define NT_ACL_MAGIC 0x4E61636Cu
#define NT_ACLENT_MAGIC 0x4E656E74u

/* Tag types. */
#define SYSUTL_ACL_USER_OBJ 1
#define SYSUTL_ACL_USER 2
#define SYSUTL_ACL_GROUP_OBJ 4
#define SYSUTL_ACL_GROUP 8
#define SYSUTL_ACL_MASK 16
#define SYSUTL_ACL_OTHER 32

/* Permissions and the Windows rights each one stands for; every addition also grants
 * SYSUTL_ACL_ADD_RIGHTS. */
#define SYSUTL_ACL_READ 4
#define SYSUTL_ACL_WRITE 2
#define SYSUTL_ACL_EXECUTE 1
#define SYSUTL_ACL_READ_RIGHTS 0x00000089u    /* read data, read EA, read attributes */
#define SYSUTL_ACL_WRITE_RIGHTS 0x00010116u   /* write and append data, write EA and attributes, delete */
#define SYSUTL_ACL_EXECUTE_RIGHTS 0x00000020u /* execute */
#define SYSUTL_ACL_ADD_RIGHTS 0x00120080u     /* synchronize, read control, read attributes */

/* sysutl_acl_get_entry. */
#define SYSUTL_ACL_FIRST_ENTRY 0
#define SYSUTL_ACL_NEXT_ENTRY 1

/* sysutl_acl_get_file / sysutl_acl_set_file: the kind of list (it has no effect). */
#define SYSUTL_ACL_TYPE_ACCESS 0x8000
#define SYSUTL_ACL_TYPE_DEFAULT 0x4000

/* --- Lists and entries --- */

/* *acl a new empty list (count has no effect); ENOMEM. */
QL_API int sysutl_acl_init(int count, sysutl_acl_t *acl);
/*
 * object_p is the address of the caller's pointer: a list (freed with all its entries), an
 * entry or permission-set view (only the view is freed), or any other block from this header
 * (the text of sysutl_acl_to_text).  The caller's pointer is cleared.
 */
QL_API int sysutl_acl_free(void *object_p);
/* *valid 1 when the list can be stored, else 0; returns the building error. */
QL_API int sysutl_acl_valid(sysutl_acl_t acl, int *valid);
/* Appends an entry (tag 0, empty SID, no rights) and gives a new view of it in *entry, which
 * the caller frees; EINVAL when *acl holds no list. */
QL_API int sysutl_acl_create_entry(sysutl_acl_t *acl, sysutl_acl_entry_t *entry);
/* Unlinks and frees the entry; its view stays to be freed.  EINVAL when either refers to
 * nothing. */
QL_API int sysutl_acl_delete_entry(sysutl_acl_t acl, sysutl_acl_entry_t entry);
/* which SYSUTL_ACL_FIRST_ENTRY restarts the list's cursor, SYSUTL_ACL_NEXT_ENTRY steps it.
 * *entry a new view, or NULL at the end (result 0); another `which` gives NULL and EINVAL. */
QL_API int sysutl_acl_get_entry(sysutl_acl_t acl, int which, sysutl_acl_entry_t *entry);
/* The tag types above; another tag is EINVAL.  Setting SYSUTL_ACL_OTHER makes the entry's
 * SID Everyone. */
QL_API int sysutl_acl_get_tag_type(sysutl_acl_entry_t entry, sysutl_acl_tag_t *tag);
QL_API int sysutl_acl_set_tag_type(sysutl_acl_entry_t entry, sysutl_acl_tag_t tag);
/* The entry's SID as a credential SID of NT type; NOBODY for OTHER and MASK entries. */
QL_API int sysutl_acl_get_qualifier(sysutl_acl_entry_t entry, credutl_sid_t *sid);
/* sid must be of NT type; EINVAL for another type and for an OTHER entry, whose SID is the
 * shared Everyone. */
QL_API int sysutl_acl_set_qualifier(sysutl_acl_entry_t entry, const credutl_sid_t *sid);

/* --- Permission sets --- */

/* *permset a new view of the entry's rights, which the caller frees. */
QL_API int sysutl_acl_get_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t *permset);
QL_API int sysutl_acl_clear_perms(sysutl_acl_permset_t permset);
/* Adds the rights of the bits of perms (read, write, execute) and SYSUTL_ACL_ADD_RIGHTS. */
QL_API int sysutl_acl_add_perm(sysutl_acl_permset_t permset, sysutl_acl_perm_t perms);
/* *present 1 when any right of perm is held; another perm gives 0 and EINVAL. */
QL_API int sysutl_acl_check_perm(sysutl_acl_permset_t permset, sysutl_acl_perm_t perm,
                                 int *present);
/* 0: MASK entries are not stored, so there is nothing to compute. */
QL_API int sysutl_acl_calc_mask(sysutl_acl_t *acl);

/* --- Not supported: each returns ENOSYS --- */

QL_API int sysutl_acl_delete_perm(sysutl_acl_permset_t permset, sysutl_acl_perm_t perm);
QL_API int sysutl_acl_set_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t permset);
QL_API int sysutl_acl_from_text(const char *text, sysutl_acl_t *acl);
QL_API int sysutl_acl_size(sysutl_acl_t acl, int *size);
QL_API int sysutl_acl_get_fd(int fd, sysutl_acl_t *acl);
QL_API int sysutl_acl_set_fd(int fd, sysutl_acl_t acl);

/* --- Text, comparison and modification --- */

/*
 * The text form: per entry "<domain>\<name>:(<mask %08x>)<F, C, R or nothing>\t<tag>\r\n",
 * then for a mask other than the four common ones one indented line per named right it holds.
 * *text is a new block freed with sysutl_acl_free; *length (NULL allowed) its length.  An entry
 * without a SID or of tag MASK gives NT_ERROR_INVALID_ACL; a failed account lookup its code.
 */
QL_API int sysutl_acl_to_text(sysutl_acl_t acl, int *length, char **text);
/* *equal 1 when the canonical forms (first USER_OBJ, USER entries by id, first GROUP_OBJ,
 * GROUP entries by id, first OTHER) hold the same tags, qualifiers and rights; two NULL lists
 * are equal, one NULL list is not. */
QL_API int sysutl_acl_eq(sysutl_acl_t acl1, sysutl_acl_t acl2, int *equal);
/*
 * Applies Unix mode bits: owner bits to USER_OBJ, other bits to OTHER, group bits to USER,
 * GROUP_OBJ and GROUP entries.  The rights of remove_mode's bits are taken away first, then
 * those of add_mode's bits are added (with SYSUTL_ACL_ADD_RIGHTS).  EINVAL when *acl holds no
 * list.
 */
QL_API int sysutl_acl_modify_perms(sysutl_acl_t *acl, int remove_mode, int add_mode);

/* --- Reading and storing --- */

/* *acl the list stored on path (type has no effect), freed with sysutl_acl_free; NULL on
 * failure.  EINVAL when the path's file system keeps no lists; NT_ERROR_INVALID_ACL and
 * NT_ERROR_INVALID_SECURITY_DESCR for a descriptor not of this form; a system error else. */
QL_API int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t *acl);
/* Stores acl on path, which must exist; the path's kind decides the form. */
QL_API int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t acl);
/*
 * Stores acl on path as the DACL of its descriptor.  A path that does not exist is created with
 * the descriptor: a directory when is_directory is nonzero, else an empty file.  Returns the
 * building error as it is, else the errno form of the last system error (0 on success).
 */
QL_API int sysutl_acl_set_nt_sd(const char *path, int is_directory, sysutl_acl_t acl);

QL_END_DECLS

#endif
