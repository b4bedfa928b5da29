// Shared by the two halves of the credential SIDs (credutl.cpp and credutl_acct.cpp): the
// module's message table and the platform test.
#ifndef KS_CREDUTL_PRIV_H
#define KS_CREDUTL_PRIV_H

#include "msg_table.h"

// The module's table ("ks_lib", "credutl", set 18).
// clang-format off
#define CREDUTL_MSGS(X) \
  X(CREDUTL_MSG_SETGROUPS_FAILED, 1, "setgroups failed: %s\n") \
  X(CREDUTL_MSG_SETGID_FAILED, 2, "setgid %d failed: %s\n") \
  X(CREDUTL_MSG_SETUID_FAILED, 3, "setuid %d failed: %s\n") \
  X(CREDUTL_MSG_GETGROUPS_FAILED, 4, "getgroups failed: %s\n") \
  X(CREDUTL_MSG_UID_GID, 5, "UID: %d GID: %d ") \
  X(CREDUTL_MSG_GROUPS, 6, "Groups: ") \
  X(CREDUTL_MSG_GROUP_ID, 7, "%d ") \
  X(CREDUTL_MSG_NAME_TOO_LONG, 8, \
    "Combined domain name \"%s\" and host name \"%s\" exceed %d bytes.  Using bogus string \"%s\".\n") \
  X(CREDUTL_MSG_UID_GID_STR, 9, "UID: %s GID: %s ") \
  X(CREDUTL_MSG_GROUP_STR, 10, "%s ")
// clang-format on

enum credutl_msg { CREDUTL_MSGS(KS_MSG_NAME) };

// True on the NT family of the platform, where credential SIDs of Windows accounts are read and
// written in their "NT:" form and ids map to SIDs by the numeric-id rule.
bool credutl_nt_family();

#endif
