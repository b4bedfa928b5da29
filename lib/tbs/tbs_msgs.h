// Private to lib/tbs: the two message tables of the basic types, each made from one list.  A
// list is a macro that takes X and expands X(name, id, text) once per message, in index order:
// `name` names the index for the code that prints it, `id` is the catalogue message number,
// `text` the built-in text.  Indexes and ids are the documented ones; the gaps in the ids stay.
#ifndef TBS_TBS_MSGS_H
#define TBS_TBS_MSGS_H

#include <stdint.h>

#include "ks/imsg.h"

// clang-format off
#define TBS_CMSG_LIST(X) \
  X(TBS_CMSG_TEXT, 1, "%s") \
  X(TBS_CMSG_NEWLINE, 2, "\n") \
  X(TBS_CMSG_LINE, 3, "%s\n") \
  X(TBS_CMSG_QUOTED, 4, "\"%s\"") \
  X(TBS_CMSG_SPACE, 5, " ") \
  X(TBS_CMSG_COMMA, 6, ",") \
  X(TBS_CMSG_COMMA_SPACE, 7, ", ") \
  X(TBS_CMSG_TAB, 8, "\t") \
  X(TBS_CMSG_OPEN_PAREN, 9, "(") \
  X(TBS_CMSG_CLOSE_PAREN, 10, ")") \
  X(TBS_CMSG_ERROR_DETECTED_BY_QUILLON_SUBSYSTEM, 11, "error detected by Quillon subsystem") \
  X(TBS_CMSG_QUILLON_OBJECT_NOT_FOUND, 12, "Quillon object not found") \
  X(TBS_CMSG_NOT_A_QUILLON_OBJECT, 13, "not a Quillon object") \
  X(TBS_CMSG_TIMED_OUT_TRYING_TO_COMMUNICATE, 14, \
    "timed out trying to communicate with Quillon remote server") \
  X(TBS_CMSG_REFERENCE_TO_NON_EXISTENT_QUILLON, 15, "reference to non-existent Quillon object") \
  X(TBS_CMSG_OPTION_REQUIRES_AN_ARGUMENT, 16, "Option requires an argument (-%c).\n") \
  X(TBS_CMSG_DUPLICATE_OPTION, 17, "Duplicate option (-%c).\n") \
  X(TBS_CMSG_CONFLICTING_OPTIONS_AND, 18, "Conflicting options (-%c and -%c).\n") \
  X(TBS_CMSG_UNABLE_TO_OPEN_FILE, 19, "Unable to open file \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CLOSE_FILE, 20, "Unable to close file \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_READ_FILE, 21, "Unable to read file \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_WRITE_FILE, 22, "Unable to write file \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_UNLINK_FILE, 23, "Unable to unlink file \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_REMOVE, 24, "Unable to remove \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_COPY_TO, 25, "Unable to copy \"%s\" to \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_ACCESS, 26, "Unable to access \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_DIRECTORY, 27, "Unable to create directory \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_SYMBOLIC_LINK, 28, \
    "Unable to create symbolic link to \"%s\" at \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_PIPE, 29, "Unable to create pipe: %s.\n") \
  X(TBS_CMSG_UNABLE_TO_EXEC_COMMAND, 30, "Unable to exec command \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_FORK_PROCESS, 31, "Unable to fork process: %s.\n") \
  X(TBS_CMSG_ERROR_IN_SELECT_SYSTEM_CALL, 32, "Error in select system call: %s.\n") \
  X(TBS_CMSG_UNABLE_TO_READ_FROM_PIPE, 33, "Unable to read from pipe: %s.\n") \
  X(TBS_CMSG_INTERNAL_ERROR_DETECTED_AND_LOGGED, 34, \
    IMSG_STYLE_BOLD_ON "INTERNAL ERROR" IMSG_STYLE_BOLD_OFF " detected and logged in " \
    "\"%s\".\n") \
  X(TBS_CMSG_INTERNAL_ERROR_DETECTED_IN_LINE, 35, "Internal Error detected in \"%s\" line %d\n") \
  X(TBS_CMSG_UNEXPECTED_ERROR, 36, "Unexpected error.\n") \
  X(TBS_CMSG_UNEXPECTED_ERROR_AT, 37, "Unexpected error (\"%s\":%d).\n") \
  X(TBS_CMSG_NOT_YET_IMPLEMENTED, 38, "Not yet implemented.\n") \
  X(TBS_CMSG_INVALID_INPUT_ARGUMENTS_TO, 39, "Invalid input arguments to \"%s\".\n") \
  X(TBS_CMSG_UNABLE_TO_ALLOCATE_STORAGE, 40, "Unable to allocate storage.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_STORAGE_STG, 41, "Unable to create storage (stg) area.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_LINKED_LIST, 42, "Unable to create linked list.\n") \
  X(TBS_CMSG_UNABLE_TO_ALLOCATE_HASH_TABLE, 43, "Unable to allocate hash table.\n") \
  X(TBS_CMSG_ERROR_DELETING_HASH_TABLE, 44, "Error deleting hash table.\n") \
  X(TBS_CMSG_ERROR_DELETING_STORAGE_STG_AREA, 45, "Error deleting storage (stg) area.\n") \
  X(TBS_CMSG_STRING_BUFFER_TOO_SMALL, 46, "String buffer too small.\n") \
  X(TBS_CMSG_OPERATION_FAILED, 47, "Operation \"%s\" failed: %s.\n") \
  X(TBS_CMSG_OPERATION_FAILED_WITH, 48, "Operation \"%s\" failed (\"%s\"): %s.\n") \
  X(TBS_CMSG_EXPECTED_CONFIGURATION_RECORD_FORMAT_FOUND, 49, \
    "Expected configuration record format %d, found %d.\n") \
  X(TBS_CMSG_UNABLE_TO_RENAME_TO, 50, "Unable to rename \"%s\" to \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CHANGE_PERMISSIONS_OF, 51, "Unable to change permissions of \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_LINK_FILE, 52, "Unable to link file \"%s\": %s.\n") \
  X(TBS_CMSG_OPERATION_ON_OBJECT_DBID_FAILED, 53, \
    "Operation \"%s\" on object (dbid %d) failed: %s.\n") \
  X(TBS_CMSG_NO_VERSION_SELECTED_IN_CONFIGURATION, 54, \
    "no version selected in configuration specification") \
  X(TBS_CMSG_EMPTY_54, 55, "") \
  X(TBS_CMSG_INCOMPATIBLE_VERSIONS_OF_QUILLON_SOFTWARE, 56, \
    "incompatible versions of Quillon software and/or databases") \
  X(TBS_CMSG_UNKNOWN_ERROR_IN_VIEW_SERVER, 57, "unknown error in view_server") \
  X(TBS_CMSG_UNKNOWN_ERROR_IN_VOB, 58, "unknown error in VOB") \
  X(TBS_CMSG_UNKNOWN_ERROR_IN_VOB_DATABASE, 59, "unknown error in VOB database") \
  X(TBS_CMSG_UNKNOWN_ERROR_IN_DEZO_FILE, 60, "unknown error in DEZO file system") \
  X(TBS_CMSG_NO_CONFIGURATION_SPECIFICATION_SET, 61, "no configuration specification set") \
  X(TBS_CMSG_DIRECTORY_NOT_SELECTED_IN_CONFIGURATION, 62, \
    "directory not selected in configuration specification") \
  X(TBS_CMSG_VIEW_CLEARTEXT_FETCH_FAILURE, 63, "view cleartext fetch failure") \
  X(TBS_CMSG_VOB_UNKNOWN_TO_VIEW_SERVER, 64, "VOB unknown to view_server") \
  X(TBS_CMSG_VOB_HAS_BEEN_RENAMED_OR, 65, "VOB has been renamed or recreated") \
  X(TBS_CMSG_VIEW_HAS_BEEN_RENAMED_OR, 66, "view has been renamed or recreated") \
  X(TBS_CMSG_VOB_DATABASE_NEEDS_RECOVERY, 67, "VOB database needs recovery") \
  X(TBS_CMSG_VOB_DATABASE_IS_LOCKED, 68, "VOB database is locked") \
  X(TBS_CMSG_REQUIRED_COMMAND_ARGUMENT_IS_MISSING, 69, "Required command argument is missing.\n") \
  X(TBS_CMSG_CONFLICTING_ARGUMENTS_GIVEN, 70, "Conflicting arguments given.\n") \
  X(TBS_CMSG_TOO_MANY_ARGUMENTS_GIVEN, 71, "Too many arguments given.\n") \
  X(TBS_CMSG_INVALID_DATE_TIME_FORMAT, 72, "Invalid date/time format: \"%s\".\n") \
  X(TBS_CMSG_INVALID_WILDCARD_SYNTAX, 73, "Invalid wildcard syntax: \"%s\".\n") \
  X(TBS_CMSG_UNABLE_TO_OPEN_DIRECTORY, 74, "Unable to open directory \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CLOSE_DIRECTORY, 75, "Unable to close directory \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_READ_DIRECTORY, 76, "Unable to read directory \"%s\": %s.\n") \
  X(TBS_CMSG_EMPTY_76, 77, "") \
  X(TBS_CMSG_ELLIPSIS, 78, "...") \
  X(TBS_CMSG_TWO_SPACES, 79, "  ") \
  X(TBS_CMSG_VIEW_DATABASE_NEEDS_RECOVERY, 80, "view database needs recovery") \
  X(TBS_CMSG_VIEW_DATABASE_NEEDS_REFORMATTING, 81, "view database needs reformatting") \
  X(TBS_CMSG_VOB_DATABASE_NEEDS_REFORMATTING, 82, "VOB database needs reformatting") \
  X(TBS_CMSG_UNRECOGNIZED_COMMAND_OPTION, 83, "Unrecognized command option: \"%s\".\n") \
  X(TBS_CMSG_UNABLE_TO_GET_CURRENT_DIRECTORY, 84, "Unable to get current directory: %s.\n") \
  X(TBS_CMSG_OPTION_REQUIRES_AN_ARGUMENT_NAMED, 85, "Option requires an argument (%s).\n") \
  X(TBS_CMSG_DUPLICATE_OPTION_NAMED, 86, "Duplicate option (%s).\n") \
  X(TBS_CMSG_CONFLICTING_OPTIONS_NAMED, 87, "Conflicting options (%s and %s).\n") \
  X(TBS_CMSG_UNABLE_TO_DETERMINE_HOST_PATHNAME, 89, \
    "Unable to determine host:pathname for local pathname \"%s\".\n") \
  X(TBS_CMSG_UNABLE_TO_DETERMINE_LOCAL_PATHNAME, 90, \
    "Unable to determine local pathname for \"%s:%s\".\n") \
  X(TBS_CMSG_UNABLE_TO_OPEN_MOUNT_TABLE, 91, "Unable to open mount table: %s.\n") \
  X(TBS_CMSG_UNABLE_TO_FIND_NAME_OF, 92, "Unable to find name of host.\n") \
  X(TBS_CMSG_UNABLE_TO_REMOVE_DIRECTORY, 93, "Unable to remove directory \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CHANGE_DIRECTORY_TO, 94, "Unable to change directory to \"%s\": %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_FILE, 95, "Unable to create file \"%s\": %s.\n") \
  X(TBS_CMSG_COLON, 96, ":") \
  X(TBS_CMSG_ERROR_IN_CONFIGURATION_SPECIFICATION, 97, "error in configuration specification") \
  X(TBS_CMSG_COMMENTS_FOR, 98, "Comments for \"%s\":\n") \
  X(TBS_CMSG_COMMENT_FOR_ALL_LISTED_OBJECTS, 99, "Comment for all listed objects:\n") \
  X(TBS_CMSG_INVALID_INTEGER_VALUE, 100, "Invalid integer value: \"%s\".\n") \
  X(TBS_CMSG_EXTRA_ARGUMENTS, 101, "Extra arguments: \"%s\"\n") \
  X(TBS_CMSG_INTERNAL_ERROR_NO_CODE_FOR, 102, "Internal error: no code for known flag.\n") \
  X(TBS_CMSG_COMMENT_TEXT_MISSING, 103, "Comment text missing.\n") \
  X(TBS_CMSG_REGISTRY_HAS_BEEN_MODIFIED, 104, "registry has been modified") \
  X(TBS_CMSG_REPLAY_OF_VOB_OPERATION_ALREADY, 105, "replay of VOB operation already done") \
  X(TBS_CMSG_UNABLE_TO_REPLAY_VOB_OPERATION, 106, \
    "unable to replay VOB operation because of missing input") \
  X(TBS_CMSG_SPECIFIED_HOST_IS_NOT_A, 107, "specified host is not a registry server") \
  X(TBS_CMSG_EMPTY_106, 108, "") \
  X(TBS_CMSG_DATABASE_TIMED_OUT, 109, "database timed out") \
  X(TBS_CMSG_UNRECOGNIZED_STATUS, 110, \
    "Unrecognized status \"%d\" (from a newer server?)") \
  X(TBS_CMSG_OPERATION_REQUIRES_A_VIEW, 111, "operation requires a view") \
  X(TBS_CMSG_HOSTNAME_TOO_LONG, 112, "Hostname too long (\"%s\")\n") \
  X(TBS_CMSG_LOCALE_NAME_TOO_LONG, 113, "Locale name too long (\"%s\")\n") \
  X(TBS_CMSG_BAD_COMMAND_LINE_SYNTAX, 117, "Bad command line syntax -- %s\n") \
  X(TBS_CMSG_BAD_COMMAND_LINE_SYNTAX_UNKNOWN, 118, \
    "Bad command line syntax -- unknown type manager operation: \"%s\".\n") \
  X(TBS_CMSG_THIS_PROGRAM_SHOULD_ONLY_BE, 119, \
    "This program should only be indirectly invoked through qltool.\n") \
  X(TBS_CMSG_SUCCESS_WITH_EXCEPTION, 120, "success, with exception") \
  X(TBS_CMSG_UNABLE_TO_REPLACE_WITH, 121, "Unable to replace \"%s\" with \"%s\": %s.\n") \
  X(TBS_CMSG_REGION_NOT_DEFINED, 122, "Region \"%s\" not defined.\n") \
  X(TBS_CMSG_REGION_NAME_TOO_LONG, 123, "Region name too long (\"%s\")\n") \
  X(TBS_CMSG_ERROR_DETECTED_BY_QUILLON_SUBSYSTEM_119, 124, \
    "error detected by Quillon subsystem (container modified by another process)") \
  X(TBS_CMSG_ERROR_DETECTED_BY_QUILLON_SUBSYSTEM_120, 125, \
    "error detected by Quillon subsystem (retryable during Tandrel replay)") \
  X(TBS_CMSG_VIEW_STORAGE_DIRECTORY_OR_CONTROL, 126, \
    "view storage directory or control files unavailable --\nadditional information may be " \
    "present in the view server host's view log") \
  X(TBS_CMSG_VIEW_CONTACT_ERROR_VIEW_UNAVAILABLE, 127, "view contact error - view unavailable") \
  X(TBS_CMSG_CHECKOUTS_PREVENT_THE_OPERATION_COMPLETING, 128, \
    "checkouts prevent the operation completing") \
  X(TBS_CMSG_THE_REQUESTED_OPERATION_IS_DENIED, 129, "the requested operation is denied") \
  X(TBS_CMSG_OBJECT_LOCKS_PREVENT_THE_OPERATION, 130, \
    "object locks prevent the operation completing") \
  X(TBS_CMSG_NOT_THE_MASTER_OF_THE, 131, "not the master of the object") \
  X(TBS_CMSG_UNABLE_TO_CREATE_TEMPFILE, 132, "Unable to create tempfile: %s.\n") \
  X(TBS_CMSG_UNABLE_TO_CREATE_TEMPORARY_DIRECTORY, 133, \
    "Unable to create temporary directory: %s.\n") \
  X(TBS_CMSG_EMPTY_129, 134, "") \
  X(TBS_CMSG_EMPTY_130, 135, "") \
  X(TBS_CMSG_THE_FEATURE_LEVEL_OF_THE, 136, \
    "The feature level of the VOB family is not high enough to permit this operation.\n") \
  X(TBS_CMSG_LEGAL_NOTICE, 137, "Copyright %s the makers of Quillon.  All rights reserved.\n") \
  X(TBS_CMSG_DATABASE_CREDIT, 138, \
    "Quillon stores its databases with an outside database library, used under its " \
    "licence.\n") \
  X(TBS_CMSG_THE_OBJECT_REGISTRY_FOR_SPECIFIES, 140, \
    "The %s_object registry for \"%s\" specifies incorrect hostname for server; expected " \
    "hostname: %s actual hostname: %s. Use qltool unregister/register -%s to correct.\n") \
  X(TBS_CMSG_THE_PATHNAME_CONTAINS_A_NFS, 141, \
    "The pathname \"%s\" contains a nfs soft mount point. Use umount/mount to correct.\n") \
  X(TBS_CMSG_THE_REPLICA_THAT_YOU_ARE, 142, \
    "The replica that you are trying to connect to has been marked as not having IP " \
    "connectivity.") \
  X(TBS_CMSG_CANNOT_ACCESS_VOB_CONTAINING_REPLICA, 143, \
    "Cannot access VOB containing replica " IMSG_STYLE_BOLD_ON "\"%s\"" IMSG_STYLE_BOLD_OFF \
    ": " \
    "%s\n") \
  X(TBS_CMSG_OID, 144, "(oid:%s)") \
  X(TBS_CMSG_DBID, 145, "(dbid:%lu)") \
  X(TBS_CMSG_FILE_IS_GREATER_THAN_2GIGABYTES, 149, \
    "File \"%s\" is greater than 2Gigabytes in length and too large for quillon.\n") \
  X(TBS_CMSG_OBJECT_IS_A_SFM_OBJECT, 150, "object is a SFM object") \
  X(TBS_CMSG_CONTACT_SUPPORT, 152, "Please contact Quillon customer support.\n") \
  X(TBS_CMSG_ERROR_DETECTED_BY_SYNCHRONIZATION_MANAGEMENT, 153, \
    "error detected by synchronization management server") \
  X(TBS_CMSG_SYNCHRONIZATION_MANAGEMENT_SERVER_MEMORY_EXHAUSTED, 154, \
    "synchronization management server memory exhausted") \
  X(TBS_CMSG_INTERNAL_ERROR_IN_SYNCHRONIZATION_MANAGEMENT, 155, \
    "internal error in synchronization management server") \
  X(TBS_CMSG_ERROR_DETECTED_BY_SYNCHRONIZATION_MANAGEMENT_146, 156, \
    "error detected by synchronization management server's database subsystem") \
  X(TBS_CMSG_COULD_NOT_FIND_A_REQUIRED, 157, \
    "could not find a required object in the synchronization management server's database") \
  X(TBS_CMSG_ERROR_IN_SYNCHRONIZATION_MANAGEMENT_SERVER, 158, \
    "error in synchronization management server database: no more space in the filesystem " \
    "holding its syncmgrdb directory") \
  X(TBS_CMSG_SYNCHRONIZATION_MANAGEMENT_SERVER_IS_NOT, 159, \
    "synchronization management server is not active") \
  X(TBS_CMSG_SYNCHRONIZATION_MANAGEMENT_SERVER_IS_SHUTTING, 160, \
    "synchronization management server is shutting down") \
  X(TBS_CMSG_SYNCHRONIZATION_MANAGEMENT_SERVER_HAS_REACHED, 161, \
    "synchronization management server has reached the limit of export jobs that it can " \
    "activate") \
  X(TBS_CMSG_INTERNAL_ERROR_IN_SYNCHRONIZATION_MANAGEMENT_152, 162, \
    "internal error in synchronization management server due to an invalid function " \
    "argument") \
  X(TBS_CMSG_CONFIG_SPEC_NEEDS_TO_BE, 163, "config spec needs to be synchronized with the stream") \
  X(TBS_CMSG_MUST_MERGE_THE_LATEST_VERSION, 164, \
    "must merge the latest version into the checkout before checking it in") \
  X(TBS_CMSG_CHECKOUT_VERSION_IS_NOT_LATEST, 165, "checkout version is not LATEST on the branch") \
  X(TBS_CMSG_ACTIVITY_ALREADY_EXISTS, 166, "activity already exists") \
  X(TBS_CMSG_VOB_WAS_REFORMATTED_CLIENT_VERSION, 167, \
    "VOB was reformatted. Client version tree data is invalid") \
  X(TBS_CMSG_CLIENT_IS_TOO_OLD_FOR, 168, \
    "client is too old for this server. Please upgrade client software") \
  X(TBS_CMSG_CLIENT_IS_TOO_NEW_FOR, 169, \
    "client is too new for this server. Please revert client software") \
  X(TBS_CMSG_STREAM_ALREADY_EXISTS, 170, "stream already exists") \
  X(TBS_CMSG_UNABLE_TO_START_DELIVER_THE, 171, \
    "unable to start deliver - the list of activities to deliver is invalid") \
  X(TBS_CMSG_THE_PROPOSED_CONFIGURATION_CHANGE_TO, 172, \
    "the proposed configuration change to the stream is invalid") \
  X(TBS_CMSG_CANNOT_LOGIN_TO_THE_SERVER, 173, "cannot login to the server") \
  X(TBS_CMSG_VERSION_DISCORDANCE_DETECTED, 174, "version discordance detected") \
  X(TBS_CMSG_UNABLE_TO_PROCESS_REQUEST_SESSION, 175, "unable to process request: session expired") \
  X(TBS_CMSG_THE_OPERATION_WAS_CANCELED_WHILE, 176, \
    "the operation was canceled while in progress") \
  X(TBS_CMSG_OBJECT_MASTERSHIP_HAS_TRANSFERRED_TO, 177, \
    "object mastership has transferred to the requesting replica") \
  X(TBS_CMSG_DELIVER_IN_PROGRESS, 178, "Deliver in progress") \
  X(TBS_CMSG_DELIVER_FROM_PROJECT_INTEGRATION_STREAM, 179, \
    "Deliver from project integration stream not allowed") \
  X(TBS_CMSG_OBJECT_IS_NOT_THE_LAST, 180, "object is not the last version on the branch") \
  X(TBS_CMSG_SERVER_TOO_BUSY_TO_PERFORM, 182, "server too busy to perform the operation") \
  X(TBS_CMSG_UNABLE_TO_ENCODE_CHARACTER, 183, "unable to encode character") \
  X(TBS_CMSG_RPC_XID_STALE_OLDER_THAN, 184, \
    "RPC XID stale - older than last seen on transport address") \
  X(TBS_CMSG_RPC_REPLY_TOO_BIG_FOR, 186, "RPC reply too big for UDP transport") \
  X(TBS_CMSG_ACCESS_CONTROL_LIST_TOO_LONG, 187, \
    "Access control list too long, storage pool file system misconfigured for ACLs, or " \
    "unknown user/group in ACL") \
  X(TBS_CMSG_ACCESS_CONTROL_LIST_TOO_LONG_176, 188, \
    "Access control list too long to send in RPC over UDP transport") \
  X(TBS_CMSG_DATABASE_UPDATED_BUT_A_FILE, 189, \
    "database updated but a file system operation failed")

// An entry's index is its place in this list, counted from zero, so it is not the id. The ids run
// from 1 to 35 without a gap, which puts id 35 at index 34, and the last entry then has index 35
// but id 39. An entry added or removed in the middle shifts the index of those after it; the
// entries with empty text hold their places for this reason, as TBS_MSG_EMPTY_26 does at index 26
// with id 27. A line comment inside the list would swallow the entries after it, because the
// backslashes join the lines first.
#define TBS_MSG_LIST(X) \
  X(TBS_MSG_THIS_PRODUCT_IS_NOT_INSTALLED, 1, \
    IMSG_STYLE_BOLD_ON "This product is not installed correctly." IMSG_STYLE_BOLD_OFF "\n") \
  X(TBS_MSG_CAN_T_FIND_LOGFILE_DIRECTORY, 2, "Can't find logfile directory, tried: \"%s\".\n") \
  X(TBS_MSG_ON_LINE_IN_TYPE_FILE, 3, "%s on line %d in type file \"%s\".\n") \
  X(TBS_MSG_BAD_FORMAT_OUTPUT_FROM_COMMAND, 4, "Bad format output from '%s' command:\n\t%s.\n") \
  X(TBS_MSG_MAGIC_VALUE_BEYOND_BYTES_ON, 5, \
    "Magic value beyond %d bytes on line %d in type file \"%s\".\n") \
  X(TBS_MSG_BLOCK_DEVICE, 6, "block device") \
  X(TBS_MSG_CHARACTER_DEVICE, 7, "character device") \
  X(TBS_MSG_DIRECTORY, 8, "directory") \
  X(TBS_MSG_NAMED_PIPE, 9, "named pipe") \
  X(TBS_MSG_SYMBOLIC_LINK, 10, "symbolic link") \
  X(TBS_MSG_NULL, 11, "null") \
  X(TBS_MSG_FILE, 12, "file") \
  X(TBS_MSG_TYPE, 13, "type %u") \
  X(TBS_MSG_PROFILE_FILE_SYNTAX_ERROR_AT, 14, "Profile file syntax error at line %d in %s.\n") \
  X(TBS_MSG_THE_DEZO_FILE_SYSTEM_IS, 15, \
    "The DEZO file system is not installed or not loaded,\nor the 'viewroot' is not " \
    "mounted or is inaccessible: %s.\n") \
  X(TBS_MSG_UNABLE_TO_RESOLVE_MAGIC_FILE, 16, \
    "Unable to resolve magic (file typing) names:  %s\n") \
  X(TBS_MSG_COULDN_T_START_THE_HELP, 17, "Couldn't start the help system.  NT Error %d\n") \
  X(TBS_MSG_INTERNAL_ERROR_DETECTED_AND_LOGGED, 18, \
    "INTERNAL ERROR detected and logged with the NT Event Service.\nSee the Event Viewer " \
    "for the error message.\n") \
  X(TBS_MSG_SEARCH_PATH_BUFFER_FOR_DEFAULT, 19, \
    "Search path buffer for default file typing path too small.\n") \
  X(TBS_MSG_UNABLE_TO_GET_DOMAIN, 20, "Unable to get domain: %s.\n") \
  X(TBS_MSG_OPERATION_UNAVAILABLE_FOR_MANAGER, 21, \
    "Operation \"%s\" unavailable for manager \"%s\"\n") \
  X(TBS_MSG_OPERATION_PATHNAME_WAS, 22, "\t(Operation pathname was: \"%s\")\n") \
  X(TBS_MSG_UNABLE_TO_INVOKE_OPERATION_FOR, 23, \
    "Unable to invoke operation \"%s\" for manager \"%s\": %s\n") \
  X(TBS_MSG_USAGE_MGR_NAME_OP_NAME, 24, "Usage: %s <mgr name> <op name> <mgr args> ...\n") \
  X(TBS_MSG_UUID_CREATE_FAILED, 25, \
    "Can't generate a UUID (possible network/adapter configuration problem) - UuidCreate " \
    "error %d\n") \
  X(TBS_MSG_THE_UUID_GENERATOR_CAN_T, 26, \
    "The UUID generator can't get the IEEE 802 (ethernet) address for this computer\n") \
  X(TBS_MSG_EMPTY_26, 27, "") \
  X(TBS_MSG_EMPTY_27, 28, "") \
  X(TBS_MSG_EMPTY_28, 29, "") \
  X(TBS_MSG_WEB_BROWSER_FAILED_WITH_EXIT, 30, "Web browser \"%s\" failed with exit status %d.\n") \
  X(TBS_MSG_WEB_BROWSER_TERMINATED_BY_SIGNAL, 31, "Web browser \"%s\" terminated by signal %d.\n") \
  X(TBS_MSG_UNABLE_TO_START_WEB_BROWSER, 32, "Unable to start Web browser \"%s\":  %s\n") \
  X(TBS_MSG_UNABLE_TO_DETERMINE_VIEW_ROOT, 33, "Unable to determine view root directory:  %s\n") \
  X(TBS_MSG_UNABLE_TO_START_WEB_BROWSER_AGAIN, 34, "Unable to start Web browser \"%s\":  %s\n") \
  X(TBS_MSG_URL_TOO_LONG_FOR_BUFFER, 35, "URL too long for buffer (size = %d):  %s\n") \
  X(TBS_MSG_TESTFIXES_DETECTED, 39, "Testfixes detected:\n")
// clang-format on

namespace tbs {

// Keeps the name of an entry and drops its id and text, so a list expands to bare enumerators that
// the compiler numbers from zero in list order. The comma belongs to the expansion: it parts one
// name from the next and also lets the COUNT enumerator follow the last entry directly. A list
// applied to a macro that picks the text or the id instead gives an array in the same order, which
// is what keeps an index, its text and its id in step.
#define TBS_MSG_INDEX(name, id, text) name,
// The values are positions, and they drift from the ids at each gap. Up to id 87 the index is the
// id less one, so id 87 has index 86; id 88 is not used, so id 89 follows at index 87. After the
// gap from 114 to 116, id 117 has index 112, and the last entry, id 189, has index 177.
// TBS_CMSG_COUNT comes after it and is therefore 178, the number of entries and not the highest
// id. Passing an id where an index is wanted would pick another message or run past the end.
enum CommonMsg { TBS_CMSG_LIST(TBS_MSG_INDEX) TBS_CMSG_COUNT };
// Both enums start at zero, so a value means something only together with the table of its own
// list: 0 is TBS_CMSG_TEXT in one and TBS_MSG_THIS_PRODUCT_IS_NOT_INSTALLED in the other. Neither
// enum is scoped, so their names share the namespace and must differ across the two lists; the
// prefixes see to that where the rest is the same, as in
// TBS_CMSG_INTERNAL_ERROR_DETECTED_AND_LOGGED and TBS_MSG_INTERNAL_ERROR_DETECTED_AND_LOGGED.
// Entries with the same text, such as ids 32 and 34 here, also need separate names. TBS_MSG_COUNT
// is 36, although the highest id is 39.
enum GeneralMsg { TBS_MSG_LIST(TBS_MSG_INDEX) TBS_MSG_COUNT };
#undef TBS_MSG_INDEX

}  // namespace tbs

#endif
