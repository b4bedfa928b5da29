// Private to lib/brokd: the scheduler modules' message table, made from one list.  The list is
// a macro that takes X and expands X(name, id, text) once per message, in index order; code
// selects a message by the index's name, the id is the catalogue number (index + 1).  The
// table also carries the texts of the scheduler service itself, which prints them on its host
// from the same catalogue; nothing here prints those.
#ifndef BROKD_SCHED_MSGS_H
#define BROKD_SCHED_MSGS_H

#include "ks/imsg.h"

// clang-format off
#define SCHED_MSG_LIST(X) \
  X(SCHED_MSG_UNABLE_TO_GET_ID_FOR, 1, "Unable to get id for task named \"%s\".\n") \
  X(SCHED_MSG_NO_ACCESS_ACL_RESTRICT_YOU, 2, "No access (ACL restrict you) to create job on host (\"%s\").\n") \
  X(SCHED_MSG_UNEXPECTED_ERROR_UNABLE_TO_CREATE, 3, "Unexpected error: Unable to create job on host (\"%s\"), invalid job properties specified.\n") \
  X(SCHED_MSG_UNABLE_TO_RUN_JOB_ON, 4, "Unable to run job on host (\"%s\"): %s\n") \
  X(SCHED_MSG_UNABLE_TO_GET_PROPERTIES_FOR, 5, "Unable to get properties for job on host (\"%s\"): %s\n") \
  X(SCHED_MSG_WAITING_FOR_JOB_TO_START, 6, "Waiting for job to start on host (\"%s\").\n") \
  X(SCHED_MSG_JOB_ON_HOST_FAILED_WITH, 7, "Job (\"%s\") on host (\"%s\") failed with status %d.\n") \
  X(SCHED_MSG_JOB_OUTPUT_N, 8, "Job output: %s\n") \
  X(SCHED_MSG_JOB_IS_RUNNING_ON_HOST, 9, "Job is running on host (\"%s\"), waiting for it to finish.\n") \
  X(SCHED_MSG_UNABLE_TO_DELETE_COMPLETED_JOB, 10, "Unable to delete completed job on host (\"%s\"): %s\n") \
  X(SCHED_MSG_JOB_COMPLETED_SUCCESSFULLY_ON_HOST, 11, "Job completed successfully on host (\"%s\").\n") \
  X(SCHED_MSG_UNABLE_TO_CONNECT_TO_SCHEDULER, 12, "Unable to connect to scheduler on host (\"%s\").\n") \
  X(SCHED_MSG_NOT_A_JOB_ID_STRING, 13, "Not a job id string \"%s\".\n") \
  X(SCHED_MSG_NOT_A_TASK_ID_STRING, 14, "Not a task id string \"%s\".\n") \
  X(SCHED_MSG_UNABLE_TO_SEEK_FILE_TO, 15, "Unable to seek file \"%s\" to end: %s.\n") \
  X(SCHED_MSG_UNABLE_TO_SEEK_FILE_TO_2, 16, "Unable to seek file \"%s\" to %u: %s/\n") \
  X(SCHED_MSG_CORRUPT_SCHEDULER_DB_FILE_MISALIGNED, 17, "Corrupt scheduler db file \"%s\": Misaligned job slot address (%u).\n") \
  X(SCHED_MSG_MISALIGNED_JOB_SLOT_ADDRESS_N, 18, "Misaligned job slot address (%u).\n") \
  X(SCHED_MSG_UNABLE_TO_ALLOCATE_SCHEDULER_DB, 19, "Unable to allocate scheduler db slot.\n") \
  X(SCHED_MSG_UNABLE_TO_STORE_SCHEDULER_DB, 20, "Unable to store scheduler db header.\n") \
  X(SCHED_MSG_UNABLE_TO_STORE_SCHEDULER_DB_2, 21, "Unable to store scheduler db slot.\n") \
  X(SCHED_MSG_ENCODED_JOB_SIZE_EXCEEDS_N, 22, "Encoded job size exceeds %u.\n") \
  X(SCHED_MSG_UNABLE_TO_STORE_MODIFIED_PROPERTIES, 23, "Unable to store modified properties for job \"%s\".\n") \
  X(SCHED_MSG_ENCODED_ACL_SIZE_EXCEEDS_BYTES, 24, "Encoded ACL size (%u) exceeds %u bytes.\n") \
  X(SCHED_MSG_UNABLE_TO_STORE_SCHEDULER_ACL, 25, "Unable to store scheduler ACL.\n") \
  X(SCHED_MSG_UNABLE_TO_DECODE_JOB_PROPERTIES, 26, "Unable to decode job properties.  Problem at offset 0x%x.\n") \
  X(SCHED_MSG_CORRUPT_SCHEDULER_DB_FILE_N, 27, "Corrupt scheduler db file.\n") \
  X(SCHED_MSG_JOB_SLOT_AT_OFFSET_RECORD, 28, "Job slot (at offset %s) record size (%u) exceeds max.\n") \
  X(SCHED_MSG_UNRECOGNIZED_JOB_SLOT_HDR_AT, 29, "Unrecognized Job slot hdr (at offset %s)\n") \
  X(SCHED_MSG_INITIALIZING_SCHEDULER_TASK_REGISTRY_N, 30, "Initializing scheduler task registry.\n") \
  X(SCHED_MSG_UNABLE_TO_CREATE_NEW_TASK, 31, "Unable to create new task for task %u.\n") \
  X(SCHED_MSG_UNABLE_TO_REPLACE_TASK_N, 32, "Unable to replace task %u.\n") \
  X(SCHED_MSG_UNABLE_TO_LOAD_TASK_DATABASE, 33, "Unable to load task database from \"%s\".\n") \
  X(SCHED_MSG_UNABLE_TO_LOAD_SCHEDULER_ACL, 34, "Unable to load scheduler ACL.\n") \
  X(SCHED_MSG_ENCODED_ACL_SIZE_EXCEEDS_BYTES_2, 35, "Encoded ACL size (%u) exceeds %u bytes.\n") \
  X(SCHED_MSG_INITIALIZED_EMPTY_SCHEDULER_DATABASE_N, 36, "Initialized empty scheduler database.\n") \
  X(SCHED_MSG_UNABLE_TO_CREATE_INITIAL_SCHEDULER, 37, "Unable to create initial scheduler db.\n") \
  X(SCHED_MSG_NOT_A_SCHEDULER_DB_FILE, 38, "Not a scheduler db file.\n") \
  X(SCHED_MSG_UNRECOGNIZED_SCHEDULER_DB_SCHEMA_VERSION, 39, "Unrecognized scheduler db schema version %u (expected %u).\n") \
  X(SCHED_MSG_UNABLE_TO_OPEN_SCHEDULER_DATABASE, 40, "Unable to open scheduler database \"%s\".\n") \
  X(SCHED_MSG_NOTIFICATION_FAILED_PID_EXIT_STATUS, 41, "Notification failed \"%s\": pid %d exit status 0x%x\n") \
  X(SCHED_MSG_QUILLON_JOB_SCHEDULER_EVENT, 42, "%s: Quillon Job Scheduler event %s") \
  X(SCHED_MSG_UNABLE_TO_FORM_NOTIFY_CMD, 43, "Unable to form notify cmd line.\n") \
  X(SCHED_MSG_UNABLE_TO_FORK_NOTIFY_PROCESS, 44, "Unable to fork notify process: %s.\n") \
  X(SCHED_MSG_UNABLE_TO_EXEC_NOTIFICATION_PROGRAM, 45, "Unable to exec notification program \"%s\" \"%s\" \"%s\": %s.\n") \
  X(SCHED_MSG_JOB_CREATED, 46, "Job %s \"%s\" Created") \
  X(SCHED_MSG_JOB_DELETED, 47, "Job %s \"%s\" Deleted") \
  X(SCHED_MSG_JOB_SENT_TERMINATE, 48, "Job %s \"%s\" Sent Terminate") \
  X(SCHED_MSG_JOB_PROPERTIES_MODIFIED, 49, "Job %s \"%s\" Properties Modified") \
  X(SCHED_MSG_ACL_MODIFIED, 50, "Acl Modified") \
  X(SCHED_MSG_UNRECOGNIZED_SCHEDULE_EVENT_ID_X, 51, "Unrecognized schedule event id (0x%x)") \
  X(SCHED_MSG_BY_UNKNOWN_N, 52, ": %s by <unknown>\n") \
  X(SCHED_MSG_N, 53, ": %s\n") \
  X(SCHED_MSG_UNABLE_TO_ALLOCATE_MEMORY_NO, 54, "Unable to allocate memory: no space.\n") \
  X(SCHED_MSG_UNABLE_TO_LOOKUP_JOB_N, 55, "Unable to lookup job \"%s\": %s.\n") \
  X(SCHED_MSG_UNABLE_TO_LOOKUP_TASK_N, 56, "Unable to lookup task \"%s\": %s.\n") \
  X(SCHED_MSG_SEQUENTIAL_JOB_ALREADY_ON_A, 57, "Sequential job %u already on a seqlist.\n") \
  X(SCHED_MSG_UNABLE_TO_LOCATE_JOB_FOR, 58, "Unable to locate job %s for sequential job %s.\n") \
  X(SCHED_MSG_LOADING_DEFAULT_JOB_SCHEDULE_N, 59, "Loading default job schedule.\n") \
  X(SCHED_MSG_SEQUENTIAL_JOB_IS_MISSING_A, 60, "Sequential job \"%s\" is missing a \"follows job name\".\n") \
  X(SCHED_MSG_PROBLEM_WITH_JOB_DEFINITION_N, 61, "Problem with job \"%s\" definition.\n") \
  X(SCHED_MSG_UNABLE_TO_CREATE_JOB_X, 62, "Unable to create job \"%s\": %s (0x%x).\n") \
  X(SCHED_MSG_UNABLE_TO_CREATE_JOB_N, 63, "Unable to create job \"%s\": %s.\n") \
  X(SCHED_MSG_DEFAULT_JOB_SCHEDULE_LOADED_N, 64, "Default job schedule loaded.\n") \
  X(SCHED_MSG_UNABLE_TO_INITIALIZE_DEFAULT_JOB, 65, "Unable to initialize default job schedule from \"%s\".\n") \
  X(SCHED_MSG_INITIALIZING_JOB_SCHEDULER_SERVICE_N, 66, "Initializing Job Scheduler Service.\n") \
  X(SCHED_MSG_JOB_SCHEDULER_SERVICE_LOADED_N, 67, "Job Scheduler Service loaded.\n") \
  X(SCHED_MSG_JOB_SCHEDULER_SERVICE_NOT_FUNCTIONAL, 68, "Job Scheduler Service not functional.\n") \
  X(SCHED_MSG_JOB_WAS_STARTED_N, 69, "Job %s \"%s\" was started.\n") \
  X(SCHED_MSG_JOB_WAS_NOT_RUN_CHECK, 70, "Job %s \"%s\" was not run.  Check the job's completion information for additional information.\n") \
  X(SCHED_MSG_JOB_COMPLETED_OK_N, 71, "Job %s \"%s\" (%d) Completed: OK.\n") \
  X(SCHED_MSG_JOB_COMPLETED_OK_BUT_WITH, 72, "Job %s \"%s\" (%d) Completed: OK but with messages:\n\"%s\"\n") \
  X(SCHED_MSG_JOB_COMPLETED_FAILED_X_N, 73, "Job %s \"%s\" (%d) Completed: FAILED (0x%x).\n") \
  X(SCHED_MSG_JOB_COMPLETED_FAILED_X_WITH, 74, "Job %s \"%s\" (%d) Completed: FAILED (0x%x) with messages:\n\"%s\"\n") \
  X(SCHED_MSG_JOB_UNABLE_TO_RETRIEVE_STDOUT, 75, "Job %s \"%s\": Unable to retrieve stdout/err.\n") \
  X(SCHED_MSG_JOB_UNABLE_TO_DELETE_WHEN, 76, "Job %s \"%s\": Unable to \"delete when complete\".\n") \
  X(SCHED_MSG_JOB_IS_STILL_RUNNING_SKIPPING, 77, "Job %s \"%s\" is still running -- skipping scheduled execution.\n") \
  X(SCHED_MSG_JOB_STARTED_N, 78, "Job %s \"%s\" (%d) Started.\n") \
  X(SCHED_MSG_JOB_PROBLEMS_PREVENT_RUNNING_JOB, 79, "Job %s \"%s\" Problems prevent running job.\n") \
  X(SCHED_MSG_PROBLEM_TRYING_TO_SEND_TERMINATE, 80, "Problem trying to send terminate to job %s \"%s\" (%d).\n") \
  X(SCHED_MSG_JOB_SCHEDULER_NOW_DISABLED_UNABLE, 81, "Job scheduler now disabled: unable to initialize timer.\n") \
  X(SCHED_MSG_NOT_YET_KNOWN, 82, "<not yet known>") \
  X(SCHED_MSG_SCHEDULE_COMPLETED, 83, "<schedule completed>") \
  X(SCHED_MSG_UNABLE_TO_GENERATE_THE_PROPERTY, 84, "Unable to generate the \"%s\" property string.\n") \
  X(SCHED_MSG_THE_PROBLEM_ARGS_ARE_N, 85, "The problem args are:\n") \
  X(SCHED_MSG_ARG_N, 86, "arg[%d]: \"%s\"\n") \
  X(SCHED_MSG_INVALID_LAST_DATE_SPECIFICATION_N, 87, "Invalid last date specification \"%s\".\n") \
  X(SCHED_MSG_INVALID_FIRST_START_TIME_SPECIFICATION, 88, "Invalid first start time specification \"%u\".\n") \
  X(SCHED_MSG_INVALID_LAST_START_TIME_SPECIFICATION, 89, "Invalid last start time specification \"%u\".\n") \
  X(SCHED_MSG_INVALID_RESTART_FREQUENCY_SPECIFICATION_N, 90, "Invalid restart frequency specification \"%u\".\n") \
  X(SCHED_MSG_INVALID_MONTHLY_FREQUENCY_SPECIFICATION_N, 91, "Invalid monthly frequency specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAY_NUMBER_IN_MONTH, 92, "Invalid day number in month specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAY_OF_WEEK_ORDINAL, 93, "Invalid day of week ordinal specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAY_OF_WEEK_KIND, 94, "Invalid day of week kind specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAY_KIND_SPECIFICATION_N, 95, "Invalid day kind specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_WEEKLY_FREQUENCY_SPECIFICATION_N, 96, "Invalid weekly frequency specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAY_OF_WEEK_SET, 97, "Invalid day of week set specification \"%d\".\n") \
  X(SCHED_MSG_INVALID_DAILY_FREQUENCY_SPECIFICATION_N, 98, "Invalid daily frequency specification \"%d\".\n") \
  X(SCHED_MSG_JOB_TO_FOLLOW_DOESN_T, 99, "Job to follow (\"%u\") doesn't exist.\n") \
  X(SCHED_MSG_UNABLE_TO_LOOKUP_FOLLOWED_JOB, 100, "Unable to lookup followed job \"%u\": %s.\n") \
  X(SCHED_MSG_ILLEGAL_SCHEDULE_KIND_SPECIFICATION_N, 101, "Illegal schedule kind specification \"%d\".\n") \
  X(SCHED_MSG_ILLEGAL_NOTIFY_EVENT_MASK_SPECIFICATION, 102, "Illegal notify event mask specification \"%d\".\n") \
  X(SCHED_MSG_ILLEGAL_NOTIFY_DELIVERY_MASK_SPECIFICATION, 103, "Illegal notify delivery mask specification \"%d\".\n") \
  X(SCHED_MSG_JOB_NAME_MUST_NOT_BE, 104, "Job name must not be nil.\n") \
  X(SCHED_MSG_JOB_NAME_MUST_BE_UNIQUE, 105, "Job name must be unique (\"%s\" is a duplicate of job %s).\n") \
  X(SCHED_MSG_UNABLE_TO_LOOKUP_TASK_N_2, 106, "Unable to lookup task \"%s\": %s.\n") \
  X(SCHED_MSG_NOT_ALLOWED_TO_CHANGE_VARIOUS, 107, "Not allowed to change various predefined job properties (job name).\n") \
  X(SCHED_MSG_NIL_TASK_ID_N, 108, "\"nil\" task id.\n") \
  X(SCHED_MSG_SYNTAX_ERROR_ON_LINE_N, 109, "Syntax error on line %d.\n") \
  X(SCHED_MSG_MULTILEVEL_UNGET_ISN_T_SUPPORTED, 110, "multilevel unget isn't supported.\n") \
  X(SCHED_MSG_UNEXPECTED_EOF_N, 111, "Unexpected EOF.\n") \
  X(SCHED_MSG_EXPECTED_TAG_N, 112, "Expected tag \"%s\".\n") \
  X(SCHED_MSG_MISSING_DATE_TIME_SPECIFIER_N, 113, "Missing Date Time specifier.\n") \
  X(SCHED_MSG_ILLEGAL_DATE_TIME_SPECIFIER_N, 114, "Illegal Date Time specifier \"%s\".\n") \
  X(SCHED_MSG_MISSING_DATE_SPECIFIER_N, 115, "Missing Date specifier.\n") \
  X(SCHED_MSG_ILLEGAL_DATE_SPECIFIER_N, 116, "Illegal Date specifier \"%s\".\n") \
  X(SCHED_MSG_ILLEGAL_HOURS_MINUTES_SECONDS_SPECIFIER, 117, "Illegal Hours-Minutes-Seconds specifier \"%s\".\n") \
  X(SCHED_MSG_ILLEGAL_UNSIGNED_INTEGER_VALUE_N, 118, "Illegal unsigned integer value.\n") \
  X(SCHED_MSG_MISSING_BOOLEAN_SPECIFIER_N, 119, "Missing Boolean specifier.\n") \
  X(SCHED_MSG_ILLEGAL_BOOLEAN_SPECIFIER_N, 120, "Illegal Boolean specifier \"%s\".\n") \
  X(SCHED_MSG_NYI_TASK_RUNASCREDENTIALS_N, 121, "NYI: Task.RunAsCredentials\n") \
  X(SCHED_MSG_QUOTED_STRING_IS_MISSING_A, 122, "Quoted string is missing a terminating quote.\n") \
  X(SCHED_MSG_TASK_ARGUMENT_LIST_WAS_ALREADY, 123, "Task argument list was already specified.\n") \
  X(SCHED_MSG_MALFORMED_TASK_ARGUMENT_LIST_N, 124, "Malformed task argument list.\n") \
  X(SCHED_MSG_ILLEGAL_NOTIFY_EVENT_MASK_STRING, 125, "Illegal notify event mask string \"%s\".\n") \
  X(SCHED_MSG_ILLEGAL_NOTIFY_DELIVERY_MASK_STRING, 126, "Illegal notify delivery mask string \"%s\".\n") \
  X(SCHED_MSG_EXCEEDED_MAXIMUM_JOB_DESCRIPTION_SIZE, 127, "Exceeded maximum job description size (%d).\n") \
  X(SCHED_MSG_ILLEGAL_DAY_SPECIFICATION_N, 128, "Illegal day specification.\n") \
  X(SCHED_MSG_ILLEGAL_DAY_OF_WEEK_SET, 129, "Illegal Day of Week Set specification \"%s\".\n") \
  X(SCHED_MSG_CONFLICT_FOLLOWS_JOB_WAS_ALREADY, 130, "Conflict: Follows Job was already specified.\n") \
  X(SCHED_MSG_SCHEDULE_ALREADY_SPECIFIED_N, 131, "Schedule already specified.\n") \
  X(SCHED_MSG_CONFLICT_TASK_WAS_ALREADY_SPECIFIED, 132, "Conflict: Task was already specified.\n") \
  X(SCHED_MSG_DUPLICATE_JOB_ID_DETECTED_IN, 133, "Duplicate job id %u detected in job definition ending on line %d.\nIgnoring job definition.\n") \
  X(SCHED_MSG_DUPLICATE_JOB_NAME_DETECTED_IN, 134, "Duplicate job name \"%s\" detected in job definition ending on line %d.\nIgnoring job definition.\n") \
  X(SCHED_MSG_PROBLEM_IN_JOB_DEFINITIONS_N, 135, "Problem in Job Definitions.\n") \
  X(SCHED_MSG_ILLEGAL_TASK_ID_SPECIFIED_N, 136, "Illegal Task Id specified.\n") \
  X(SCHED_MSG_DUPLICATE_TASK_ID_DETECTED_IN, 137, "Duplicate task id %u detected in task definition ending on line %d.\nIgnoring task definition.\n") \
  X(SCHED_MSG_DUPLICATE_TASK_NAME_DETECTED_IN, 138, "Duplicate task name \"%s\" detected in task definition ending on line %d.\nIgnoring task definition.\n") \
  X(SCHED_MSG_PROBLEM_PARSING_TASK_DEFINITIONS_N, 139, "Problem parsing task definitions.\n") \
  X(SCHED_MSG_NOW, 140, "<now>") \
  X(SCHED_MSG_UNABLE_TO_CREATE_TEMPORARY_FILE, 141, "Unable to create temporary file: %s.\n") \
  X(SCHED_MSG_JOB_S_TASK_PROGRAM_IS, 142, "Job's task program (\"%s\") is not installed -- skipping scheduled execution.\n") \
  X(SCHED_MSG_BY_THE_SCHEDULER_N, 143, ": %s by <the scheduler>\n") \
  X(SCHED_MSG_PROBLEMS_PREVENT_RUNNING_THE_JOB, 144, "Problems prevent running the job.\nSee the host's brokd log for more information.\n") \
  X(SCHED_MSG_UNABLE_TO_OPEN_SCHEDULER_DATABASE_2, 145, "Unable to open scheduler database \"%s\": pathname must not be a symbolic link.\n") \
  X(SCHED_MSG_DUPLICATE_JOB_STILL_RUNNING_MESSAGES, 146, "%d duplicate \"Job still running\" messages suppressed for Job ID %d.\n") \
  X(SCHED_MSG_EACH_ACL_ENTRY_HAS_THE, 147, "Each ACL entry has the form:\n    identity_type:identity access_type\n") \
  X(SCHED_MSG_NEW_SCHEDULER_DATABASE_CREATED_THE, 148, "New scheduler database created. The old database is saved as \"%s\".\n") \
  X(SCHED_MSG_FIRST_START_TIME_MUST_BE, 149, "First start time \"%s\" must be earlier than last start time \"%s\".\n") \
  X(SCHED_MSG_NO_ACCESS_ACL_RESTRICTS_YOU, 150, "No access (ACL restricts you) to read scheduler database on host \"%s\".\n") \
  X(SCHED_MSG_TOO_MANY_FAILURES_TRYING_TO, 151, "Too many failures trying to get properties for job on host (\"%s\")\n")
// clang-format on

namespace sched {

// Keeps the name of each entry and drops the id and text. The comma after the last name is what
// lets SCHED_MSG_COUNT follow the expanded list directly. It is undefined again after the enum, so
// files that include this header don't inherit the helper.
#define SCHED_MSG_NAME(name, id, text) name,
// Values start at 0 in list order: SCHED_MSG_JOB_CREATED is entry 46, so its value is 45 while its
// id is 46. SCHED_MSG_COUNT comes after the 151 entries and is therefore 151. Inserting an entry
// shifts the values after it, but not the ids, which are written by hand and must be renumbered to
// stay at index + 1; the assertion in sched_msgs.cpp compares only counts and would not notice.
// When a text changes, its conversions must still match the arguments passed in number, order and
// type. Some texts, such as 46 to 51, end without a newline.
enum Msg { SCHED_MSG_LIST(SCHED_MSG_NAME) SCHED_MSG_COUNT };
#undef SCHED_MSG_NAME

// The subsystem of every message and trace of the scheduler modules.
inline constexpr const char kSubsystem[] = "scheduler";

// Gives the address of the single constant table in sched_msgs.cpp, the same one that
// _sched_brokd_msg_table_adr returns to C callers. It is never null, lasts as long as the program
// and must not be freed. A Msg value is an index into this table and means nothing in another one,
// such as the table that sched_get_handle uses for its contact error.
const imsg_msg_table_t *table();

}  // namespace sched

#endif
