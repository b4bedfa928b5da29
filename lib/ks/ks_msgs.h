// Private to lib/ks: the kernel services' common message table "ks" ("ks_lib", set 9, 44
// messages), which many modules print from; _ks_ks_msg_table_adr (ks/ks_product.h) gives its
// record.  Every module takes the indexes' names from here.
#ifndef KS_KS_MSGS_H
#define KS_KS_MSGS_H

#include "ks/imsg.h"
#include "msg_table.h"

// clang-format off
#define KS_COMMON_MSGS(X) \
  X(KS_MSG_LINE, 2, "%s\n") \
  X(KS_MSG_NEWLINE, 3, "\n") \
  X(KS_MSG_OPERATION, 4, "Operation %s: %s\n") \
  X(KS_MSG_OPERATION_ON, 5, "Operation %s, %s: %s\n") \
  X(KS_MSG_UNABLE_TO_OPEN, 6, "Unable to open %s: %s\n") \
  X(KS_MSG_NAMED_TEXT, 7, "%s: %s\n") \
  X(KS_MSG_UNEXPECTED, 8, "Unexpected error.\n") \
  X(KS_MSG_TEXT, 9, "%s") \
  X(KS_MSG_NOT_INSTALLED, 10, \
    IMSG_STYLE_BOLD_ON "This product is not installed correctly." IMSG_STYLE_BOLD_OFF "\n") \
  X(KS_MSG_NO_HOST_DATA, 11, "Can't find host data directory, tried: \"%s\".\n") \
  X(KS_MSG_CHOWN_FAILED, 12, "Could not chown file \"%s\": %s\n") \
  X(KS_MSG_CHMOD_FAILED, 13, "Could not chmod file \"%s\": %s\n") \
  X(KS_MSG_PROTECTING, 14, "Protecting \"%s\"...\n") \
  X(KS_MSG_BAD_FORMAT, 15, "Bad format number for \"%s\"\n") \
  X(KS_MSG_NO_ABSOLUTE_PATH, 16, "Could not get an absolute pathname for \"%s\".\n") \
  X(KS_MSG_NO_STORAGE, 17, "Unable to allocate storage.\n") \
  X(KS_MSG_NO_ETHERNET_ADDRESS, 18, "Unable to get Ethernet address for this computer.\n") \
  X(KS_MSG_NO_QUILLON_GROUP, 19, "Can not find a group named \"quillon\".\n") \
  X(KS_MSG_UNABLE_TO_READ, 20, "Unable to read file \"%s\": %s.\n") \
  X(KS_MSG_BAD_OPTION, 21, "Bad option") \
  X(KS_MSG_CONFLICTING_OPTION, 22, "Duplicate or conflicting option") \
  X(KS_MSG_BAD_ARGUMENT, 23, "Bad argument") \
  X(KS_MSG_UNKNOWN_ERROR, 24, "Unknown error") \
  X(KS_MSG_OUT_OF_MEMORY, 26, "Out of memory") \
  X(KS_MSG_HASH_ERROR, 28, "Unexpected error in hash package.\n") \
  X(KS_MSG_HASH_STR_FREE, 29, "hash_str_free on a hash table with copied keys. Memory leak.\n") \
  X(KS_MSG_BAD_SUFFIX_CONTROL, 30, \
    "Internal error: fileutl_make_unique_pn: bad suffix control value '%d'\n") \
  X(KS_MSG_WILL_EXIT, 31, "The application will exit ... ") \
  X(KS_MSG_OPERATION_CODE, 32, "Operation %s: %d\n") \
  X(KS_MSG_OPERATION_ON_CODE, 33, "Operation %s, %s: %d\n") \
  X(KS_MSG_BROKD_TOO_OLD, 37, \
    "The BROKD server on host \"%s\" must be updated to be\ncompatible with this product " \
    "version.\n") \
  X(KS_MSG_NO_GROUP, 39, "Can not find a group named \"%s\".\n") \
  X(KS_MSG_LOCK_FILE_IS_LINK, 40, \
    "Unable to open server lock file \"%s\": pathname must not be a symbolic link.\n") \
  X(KS_MSG_CHANGED_SIZE, 41, "File \"%s\" changed size during read.\n") \
  X(KS_MSG_NO_SUBPROCESS_PIPE, 43, "Unable to create pipe to subprocess:  %s\n") \
  X(KS_MSG_NO_HANDLE, 44, "Unable to get %s handle:  %s\n") \
  X(KS_MSG_FORK_FAILED, 45, "Unable to create new process, fork() failed:  %s\n") \
  X(KS_MSG_EXEC_FAILED, 46, "Unable to exec \"%s\":  %s\n") \
  X(KS_MSG_DUP_FAILED, 47, "Unable to dup() pipe in subprocess:  %s\n") \
  X(KS_MSG_SETPGID_FAILED, 48, "Unable to set process group id in child [%d]: %s\n") \
  X(KS_MSG_CHDIR_FAILED, 49, "Unable to change directory to \"%s\": %s\n") \
  X(KS_MSG_NO_PROCESS, 50, "Unable to create process: %s\n") \
  X(KS_MSG_FILE_TOO_LARGE, 51, \
    "File \"%s\" is larger than 2GB and cannot be handled by Quillon.\n") \
  X(KS_MSG_SIZE_DIFFERENCE, 52, \
    "Unexpected size difference while comparing files \"%s\" and \"%s\"\n")
// clang-format on

namespace ks {

// Indexes of the common table.
enum ks_msg { KS_COMMON_MSGS(KS_MSG_NAME) KS_MSG_COUNT };
// An enumerator is the message's position in the list, not its number: KS_MSG_LINE is index 0 with
// number 2, and KS_MSG_NO_GROUP is index 31 with number 39, because the numbers have gaps (25 and
// 27, for example). KS_MSG_COUNT follows the last entry and so equals the number of entries. An
// entry added or dropped stops the build here until the 44 is changed too. The table in
// ks_product.cpp is made from the same list, so inserting an entry in the middle moves the later
// indexes, and every module that prints by index must be recompiled with it.
static_assert(KS_MSG_COUNT == 44);

}  // namespace ks

#endif
