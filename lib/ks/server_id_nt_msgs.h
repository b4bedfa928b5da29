// Private to lib/ks: the message table of server storage protection and storage identity files
// ("ks_lib", "server_id_nt", set 17, 69 texts), shared by the storage descriptors, the
// protection calls, the identity files and the ACL module.  Ids are index + 1 up to index 5 and
// index + 2 from index 6 on, as the catalogues number them.
// Indexes 31 to 33 are empty texts that keep the later ones in place.
#ifndef KS_SERVER_ID_NT_MSGS_H
#define KS_SERVER_ID_NT_MSGS_H

#include "ks/imsg.h"
#include "msg_table.h"
#include "nt/ntutil.h"

// Keeps the message texts in one X-macro list, where a row holds a name, a catalogue id and a
// printf-style text. Expanding the list with KS_MSG_NAME gives the enum, so a row's position is
// its index, and a row inserted in the middle shifts the index of those after it. Ids are typed by
// hand and skip 7: index 5 has id 6, index 6 has id 8, and the last row, index 68, has id 70.
// Arguments must match the row's conversions in number and type; a doubled %% prints one percent
// sign. Win32Text supplies error text for the %s conversions.
#define SERVER_ID_NT_RELOGIN_TEXT                                                          \
  IMSG_STYLE_BOLD_ON "Please re-login as the new owner \"%s\"" IMSG_STYLE_BOLD_OFF " and run " \
  IMSG_STYLE_BOLD_ON "\"protectvob -force\"" IMSG_STYLE_BOLD_OFF " to complete the protection.\n"

// clang-format off
#define SERVER_ID_NT_MSGS(X) \
  X(SIDNT_MSG_FS_TYPE, 1, "unable to determine type of file system containing %s\n") \
  X(SIDNT_MSG_OPEN_SEC_FILE, 2, "unable to open security file %s: %s\n") \
  X(SIDNT_MSG_READ_SEC_FILE, 3, "unable to read security file %s: %s\n") \
  X(SIDNT_MSG_GET_SEC_INFO, 4, "unable to get security info for %s: %d\n") \
  X(SIDNT_MSG_UNKNOWN_FS, 5, "file system containing %s has an unknown type of file system\n") \
  X(SIDNT_MSG_READ_SEC_INFO, 6, "unable to read security info for %s: %d\n") \
  X(SIDNT_MSG_SET_PROT, 8, "unable to set protection on %s: %d\n") \
  X(SIDNT_MSG_CREATE_SEC_FILE, 9, "unable to create security file %s: %s\n") \
  X(SIDNT_MSG_WRITE_SEC_FILE, 10, "unable to write security file %s: %s\n") \
  X(SIDNT_MSG_ACL_SUPPORT, 11, "Can't determine if the file system on which \"%s\" lives supports acls.\n") \
  X(SIDNT_MSG_GET_SD, 12, "unable to get security descriptor for %s: %s\n") \
  X(SIDNT_MSG_SET_SD, 13, "unable to set security descriptor for %s: %s\n") \
  X(SIDNT_MSG_SET_ACL, 14, "unable to set access control list for %s: %s\n") \
  X(SIDNT_MSG_GET_OWNER, 15, "unable to determine the owner for %s: %s\n") \
  X(SIDNT_MSG_SET_OWNER, 16, "unable to set the owner for %s: %s\n") \
  X(SIDNT_MSG_GET_GROUP, 17, "unable to determine the primary group for %s: %s\n") \
  X(SIDNT_MSG_SET_GROUP, 18, "unable to set the primary group for %s: %s\n") \
  X(SIDNT_MSG_GET_GROUPS, 19, "unable to get the supplementary group list for %s: %s\n") \
  X(SIDNT_MSG_CREATE_SD, 20, "unable to create security descriptor for %s: %s\n") \
  X(SIDNT_MSG_GET_ATTR, 21, "unable to get attribute for %s: %s\n") \
  X(SIDNT_MSG_SET_ATTR, 22, "unable to set attribute for %s: %s\n") \
  X(SIDNT_MSG_NO_USER_SID, 23, "unable to get process user sid\n") \
  X(SIDNT_MSG_UID_TO_SID, 24, "unable to translate Unix UID %d to NT sid\n") \
  X(SIDNT_MSG_GID_TO_SID, 25, "unable to translate Unix GID %d to NT sid\n") \
  X(SIDNT_MSG_SID_TO_UID, 26, "unable to translate NT sid %s to Unix UID\n") \
  X(SIDNT_MSG_SID_TO_GID, 27, "unable to translate NT sid %s to Unix GID\n") \
  X(SIDNT_MSG_OUT_OF_SYNCH, 28, "protection on %s is out-of-synch with %s and %s\n") \
  X(SIDNT_MSG_UNKNOWN_STYLE, 29, "unknown style protections on %s: %s\n" \
    "If the object is in the VOB's source or derived object pool, please fix it\n" \
    "with \"qltool checkvob -protections -pool\".\n" \
    "For other VOB objects, please fix it with \"qltool protectvob\".\n" \
    "Otherwise, please fix the storage directory with\n" \
    "  \"%%QUILLONHOME%%\\etc\\utils\\fix_prot\".\n") \
  X(SIDNT_MSG_CREATE_DIR, 30, "unable to create directory %s: %s\n") \
  X(SIDNT_MSG_CREATE_FILE, 31, "unable to create file %s: %s\n") \
  X(SIDNT_MSG_REMOVE, 32, "unable to remove %s: %s\n") \
  X(SIDNT_MSG_EMPTY_31, 33, "") \
  X(SIDNT_MSG_EMPTY_32, 34, "") \
  X(SIDNT_MSG_EMPTY_33, 35, "") \
  X(SIDNT_MSG_WRONG, 36, "*WRONG*") \
  X(SIDNT_MSG_EXPECTED_PROT, 37, "Expected protections:\n") \
  X(SIDNT_MSG_ACTUAL_PROT, 38, "Actual protections:\n") \
  X(SIDNT_MSG_PROT_LINES, 39, "    owner: %s  %s\n    group: %s  %s\n    mode:  0%.3o  %s\n") \
  X(SIDNT_MSG_EXPECTED_OWN, 40, "Expected ownership:\n") \
  X(SIDNT_MSG_ACTUAL_OWN, 41, "Actual ownership:\n") \
  X(SIDNT_MSG_OWN_LINES, 42, "    owner: %s  %s\n    group: %s  %s\n") \
  X(SIDNT_MSG_NEEDS_RO, 43, "Needs readonly attribute set\n") \
  X(SIDNT_MSG_NO_RO, 44, "Should not have readonly attribute set\n") \
  X(SIDNT_MSG_UNKNOWN_STYLE_SHORT, 45, "Unknown style protections: %s\n") \
  X(SIDNT_MSG_RELOGIN, 46, SERVER_ID_NT_RELOGIN_TEXT) \
  X(SIDNT_MSG_NO_GROUP, 47, "No group \"quillon\" found\n") \
  X(SIDNT_MSG_NO_OWNER_IN_SD, 48, "No owner found in security descriptor\n") \
  X(SIDNT_MSG_NO_GROUP_IN_SD, 49, "No group found in security descriptor\n") \
  X(SIDNT_MSG_NO_ACL_IN_SD, 50, "No ACL found in security descriptor\n") \
  X(SIDNT_MSG_WRONG_ACE_TYPE, 51, "Wrong type of ACE found in ACL\n") \
  X(SIDNT_MSG_PARSE_ACL, 52, "Unable to parse ACL found in security descriptor\n") \
  X(SIDNT_MSG_BAD_EVERYONE, 53, "Bad \"Everyone\" ACE found or missing in ACL\n") \
  X(SIDNT_MSG_BAD_CREATOR_OWNER, 54, "Bad \"Creator Owner\" ACE found in ACL\n") \
  X(SIDNT_MSG_BAD_ADMINISTRATORS, 55, "Bad \"Administrators\" ACE found in ACL\n") \
  X(SIDNT_MSG_BAD_PRODUCT_GROUP, 56, "Bad \"quillon\" ACE found or missing in ACL\n") \
  X(SIDNT_MSG_BAD_GROUP_ACE, 57, "Bad group ACE found in ACL\n") \
  X(SIDNT_MSG_BAD_OWNER_ACE, 58, "Bad owner ACE found in ACL\n") \
  X(SIDNT_MSG_READ_OWNER_FILE, 59, "unable to read ownership file %s: %s\n") \
  X(SIDNT_MSG_CORRUPT_OWNER_FILE, 60, "corrupted ownership file %s found\n") \
  X(SIDNT_MSG_CONVERT_SID, 61, "unable to convert %s to NT sid\n") \
  X(SIDNT_MSG_MISPROTECTED_OWNER_FILE, 62, "misprotected ownership file %s found\n") \
  X(SIDNT_MSG_PROTECTING, 63, "Protecting \"%s\"...\n") \
  X(SIDNT_MSG_NO_ABSOLUTE, 64, "could not get an absolute pathname for %s\n") \
  X(SIDNT_MSG_TOO_MANY_GROUPS, 65, "too many groups: unable to add group \"%s\"\n") \
  X(SIDNT_MSG_GROUP_PRESENT, 66, "group \"%s\" already added\n") \
  X(SIDNT_MSG_GROUP_ABSENT, 67, "group \"%s\" does not exist\n") \
  X(SIDNT_MSG_ACCESS_FILE, 68, "unable to access file %s: %s\n") \
  X(SIDNT_MSG_GET_FS_ACL, 69, "unable to retrieve file system ACL for path '%s': %s\n") \
  X(SIDNT_MSG_SHOW_ACL, 70, "unable to show ACL: %s\n")

// clang-format on

// Indexes of the table.
enum server_id_nt_msg { SERVER_ID_NT_MSGS(KS_MSG_NAME) SIDNT_MSG_COUNT };
// SIDNT_MSG_COUNT follows the last row's name, so it equals the number of rows. Adding or dropping
// a row stops the build here until the number is changed on purpose. Two swapped rows, or a
// mistyped id, still give 69 and pass, so those need checking by eye. The three empty rows are
// counted as well: without them SIDNT_MSG_WRONG would slide from index 34 to 31 while its id
// stayed 36, breaking the index + 2 rule.
static_assert(SIDNT_MSG_COUNT == 69);

namespace ks {

// The table record; lives for the process.
const imsg_msg_table_t *server_id_nt_table();

// The system's text of a Win32 error code, for the messages that name one.
struct Win32Text {
  // The text lives inside the object, with no heap allocation, so a pointer to it is good only as
  // long as the object is. A temporary written inside a print call lasts until that full
  // expression ends; a pointer kept longer would dangle.
  char text[512];
  // Being explicit, it stops a bare error number from turning into a text unnoticed. Pass the text
  // member to rows with %s; rows with %d, such as SIDNT_MSG_SET_PROT, take a number instead. The
  // sizeof yields 512 because text is an array member; with a pointer it would yield the pointer's
  // size.
  explicit Win32Text(uint32_t code) { nt_get_error_string(code, 0, text, sizeof text); }
};

}  // namespace ks

#endif
