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

/* A security identifier in the platform's binary layout; a SID is 8 + 4 * count bytes long and
 * a buffer of NT_SECURITY_MAX_SID_SIZE bytes holds any SID.  Records that store SIDs in files
 * keep these bytes exactly.
 *
 *   offset  width  field
 *   0       1      revision (NT_SID_REVISION)
 *   1       1      sub-authority count n, 0 to 15
 *   2       6      identifier authority, big-endian (S-1-5-... has 00 00 00 00 00 05)
 *   8       4 * n  sub-authorities, 32 bits each, little-endian (the host's order)
 */
#define NT_SID_REVISION 1
#define NT_SID_MAX_SUB_AUTHORITIES 15
#define NT_SECURITY_MAX_SID_SIZE 68
typedef struct nt_sid {
  uint8_t revision;
  uint8_t sub_authority_count;
  uint8_t identifier_authority[6];
  uint32_t sub_authority[NT_SID_MAX_SUB_AUTHORITIES]; /* only the first n are part of the SID */
} nt_sid_t;

/* A GUID in the platform's layout (16 bytes): a 32-bit word, two 16-bit words, eight bytes. */
typedef struct nt_guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} nt_guid_t;

/* The use of an account name, as the account lookups give it. */
enum {
  NT_SID_TYPE_USER = 1,
  NT_SID_TYPE_GROUP = 2,
  NT_SID_TYPE_DOMAIN = 3,
  NT_SID_TYPE_ALIAS = 4,
  NT_SID_TYPE_WELL_KNOWN_GROUP = 5,
  NT_SID_TYPE_DELETED_ACCOUNT = 6,
  NT_SID_TYPE_INVALID = 7,
  NT_SID_TYPE_UNKNOWN = 8,
  NT_SID_TYPE_COMPUTER = 9,
  NT_SID_TYPE_LABEL = 10
};

/* A locally unique id (a privilege's value, a logon session's id). */
typedef struct nt_luid {
  uint32_t low;
  int32_t high;
} nt_luid_t;

/* Token records, in memory (LP64).  A SID with attributes points to a SID that lies in the
 * same buffer, after the array that holds the record. */
typedef struct nt_sid_and_attributes {
  nt_sid_t *sid;
  uint32_t attributes;
} nt_sid_and_attributes_t;

typedef struct nt_token_groups {
  uint32_t group_count;
  nt_sid_and_attributes_t groups[1]; /* group_count entries */
} nt_token_groups_t;

/* A privilege with attributes: 12 bytes, no padding. */
typedef struct nt_luid_and_attributes {
  nt_luid_t luid;
  uint32_t attributes;
} nt_luid_and_attributes_t;

/* TOKEN_PRIVILEGES: 4 + 12 * count bytes; NT_TOKEN_PRIVILEGES_SIZE(32) is 388. */
typedef struct nt_token_privileges {
  uint32_t privilege_count;
  nt_luid_and_attributes_t privileges[1]; /* privilege_count entries */
} nt_token_privileges_t;
#define NT_TOKEN_PRIVILEGES_SIZE(count) (4u + 12u * (uint32_t)(count))

/* PRIVILEGE_SET: 8 + 12 * count bytes. */
typedef struct nt_privilege_set {
  uint32_t privilege_count;
  uint32_t control; /* NT_PRIVILEGE_SET_ALL_NECESSARY: every privilege is needed */
  nt_luid_and_attributes_t privilege[1];
} nt_privilege_set_t;

/* Attributes of a token's groups and privileges. */
#define NT_SE_GROUP_MANDATORY 0x00000001u
#define NT_SE_GROUP_ENABLED_BY_DEFAULT 0x00000002u
#define NT_SE_GROUP_ENABLED 0x00000004u
#define NT_SE_GROUP_OWNER 0x00000008u
#define NT_SE_GROUP_RESOURCE 0x20000000u
#define NT_SE_GROUP_LOGON_ID 0xC0000000u
#define NT_SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define NT_SE_PRIVILEGE_ENABLED 0x00000002u
#define NT_SE_PRIVILEGE_REMOVED 0x00000004u
#define NT_SE_PRIVILEGE_USED_FOR_ACCESS 0x80000000u
#define NT_PRIVILEGE_SET_ALL_NECESSARY 1

/* Token access rights. */
#define NT_TOKEN_ASSIGN_PRIMARY 0x0001u
#define NT_TOKEN_DUPLICATE 0x0002u
#define NT_TOKEN_IMPERSONATE 0x0004u
#define NT_TOKEN_QUERY 0x0008u
#define NT_TOKEN_QUERY_SOURCE 0x0010u
#define NT_TOKEN_ADJUST_PRIVILEGES 0x0020u
#define NT_TOKEN_ADJUST_GROUPS 0x0040u
#define NT_TOKEN_ADJUST_DEFAULT 0x0080u
#define NT_TOKEN_ALL_ACCESS 0x000F01FFu

/* What a token query asks for. */
enum {
  NT_TOKEN_USER_CLASS = 1,           /* nt_token_user_t */
  NT_TOKEN_GROUPS_CLASS = 2,         /* nt_token_groups_t */
  NT_TOKEN_PRIVILEGES_CLASS = 3,     /* nt_token_privileges_t */
  NT_TOKEN_OWNER_CLASS = 4,          /* nt_token_owner_t */
  NT_TOKEN_PRIMARY_GROUP_CLASS = 5,  /* nt_token_primary_group_t */
  NT_TOKEN_TYPE_CLASS = 8,           /* uint32_t: NT_TOKEN_PRIMARY or NT_TOKEN_IMPERSONATION */
  NT_TOKEN_IMPERSONATION_LEVEL_CLASS = 9, /* uint32_t: an NT_SECURITY_ level */
  NT_TOKEN_STATISTICS_CLASS = 10,    /* nt_token_statistics_t */
  NT_TOKEN_SESSION_ID_CLASS = 12,    /* uint32_t */
  NT_TOKEN_ELEVATION_CLASS = 20      /* uint32_t: nonzero for an elevated token */
};

enum { NT_TOKEN_PRIMARY = 1, NT_TOKEN_IMPERSONATION = 2 };
enum {
  NT_SECURITY_ANONYMOUS = 0,
  NT_SECURITY_IDENTIFICATION = 1,
  NT_SECURITY_IMPERSONATION = 2,
  NT_SECURITY_DELEGATION = 3
};

/* The answers of the token queries that carry one SID: a record that points to the SID, which
 * follows it in the same buffer. */
typedef struct nt_token_user {
  nt_sid_and_attributes_t user;
} nt_token_user_t;
typedef struct nt_token_owner {
  nt_sid_t *owner;
} nt_token_owner_t;
typedef struct nt_token_primary_group {
  nt_sid_t *primary_group;
} nt_token_primary_group_t;

/* TOKEN_STATISTICS: 56 bytes. */
typedef struct nt_token_statistics {
  nt_luid_t token_id;           /* offset 0 */
  nt_luid_t authentication_id;  /* offset 8: the logon session */
  int64_t expiration_time;      /* offset 16 */
  uint32_t token_type;          /* offset 24 */
  uint32_t impersonation_level; /* offset 28 */
  uint32_t dynamic_charged;     /* offset 32 */
  uint32_t dynamic_available;   /* offset 36 */
  uint32_t group_count;         /* offset 40 */
  uint32_t privilege_count;     /* offset 44 */
  nt_luid_t modified_id;        /* offset 48 */
} nt_token_statistics_t;

/* An access control list in the platform's layout: this 8-byte header, then ace_count ACEs,
 * each one 4-byte aligned; acl_size counts the whole list, free space included.
 *   offset 0 width 1 revision (NT_ACL_REVISION)   offset 2 width 2 acl_size
 *   offset 1 width 1 zero                         offset 4 width 2 ace_count
 *                                                 offset 6 width 2 zero */
#define NT_ACL_REVISION 2
typedef struct nt_acl {
  uint8_t revision;
  uint8_t sbz1;
  uint16_t acl_size;
  uint16_t ace_count;
  uint16_t sbz2;
} nt_acl_t;

/* An access-allowed or access-denied ACE: 8 + the SID's length bytes.
 *   offset 0 width 1 type (NT_ACCESS_ALLOWED_ACE_TYPE, NT_ACCESS_DENIED_ACE_TYPE)
 *   offset 1 width 1 flags (inheritance)
 *   offset 2 width 2 ace size
 *   offset 4 width 4 access mask
 *   offset 8         the SID */
#define NT_ACCESS_ALLOWED_ACE_TYPE 0
#define NT_ACCESS_DENIED_ACE_TYPE 1
#define NT_OBJECT_INHERIT_ACE 0x01
#define NT_CONTAINER_INHERIT_ACE 0x02
#define NT_NO_PROPAGATE_INHERIT_ACE 0x04
#define NT_INHERIT_ONLY_ACE 0x08
#define NT_INHERITED_ACE 0x10
typedef struct nt_ace_header {
  uint8_t ace_type;
  uint8_t ace_flags;
  uint16_t ace_size;
} nt_ace_header_t;
typedef struct nt_access_ace {
  nt_ace_header_t header;
  uint32_t mask;
  uint32_t sid_start; /* the first four bytes of the SID */
} nt_access_ace_t;

/* Security descriptors.  The self-relative form is the one stored and passed on: a 20-byte
 * header whose offsets (0: absent) lead to the parts inside the same block.
 *   offset 0 width 1 revision (NT_SECURITY_DESCRIPTOR_REVISION)
 *   offset 1 width 1 zero
 *   offset 2 width 2 control (NT_SE_ flags, NT_SE_SELF_RELATIVE set)
 *   offset 4 width 4 owner SID     offset 12 width 4 SACL
 *   offset 8 width 4 group SID     offset 16 width 4 DACL
 * The absolute form is an in-memory record (LP64) that points to its parts. */
#define NT_SECURITY_DESCRIPTOR_REVISION 1
#define NT_SE_OWNER_DEFAULTED 0x0001u
#define NT_SE_GROUP_DEFAULTED 0x0002u
#define NT_SE_DACL_PRESENT 0x0004u
#define NT_SE_DACL_DEFAULTED 0x0008u
#define NT_SE_SACL_PRESENT 0x0010u
#define NT_SE_SACL_DEFAULTED 0x0020u
#define NT_SE_DACL_AUTO_INHERITED 0x0400u
#define NT_SE_SACL_AUTO_INHERITED 0x0800u
#define NT_SE_DACL_PROTECTED 0x1000u
#define NT_SE_SACL_PROTECTED 0x2000u
#define NT_SE_SELF_RELATIVE 0x8000u
typedef struct nt_security_descriptor_relative {
  uint8_t revision;
  uint8_t sbz1;
  uint16_t control;
  uint32_t owner;
  uint32_t group;
  uint32_t sacl;
  uint32_t dacl;
} nt_security_descriptor_relative_t;
typedef struct nt_security_descriptor {
  uint8_t revision;
  uint8_t sbz1;
  uint16_t control;
  nt_sid_t *owner;
  nt_sid_t *group;
  nt_acl_t *sacl;
  nt_acl_t *dacl;
} nt_security_descriptor_t;

QL_END_DECLS

#endif
