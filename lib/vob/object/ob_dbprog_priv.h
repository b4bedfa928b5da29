// The database dump and load programs the reformat and the replica steps run:
// where they are found and how one is run.  Both live in the server-program
// directory; a dump program made for one schema sits under its "dumpers"
// subdirectory as "db_dumper.<schema>.exe".
#ifndef VOB_OBJECT_OB_DBPROG_PRIV_H
#define VOB_OBJECT_OB_DBPROG_PRIV_H

#include <string>
#include <vector>

#include "ql/export.h"
#include "tbs/tbs_status.h"

namespace vob::dbprog {

// Indexes of the common table's messages these steps print.
inline constexpr int kCommonRemove = 23;      // "Unable to remove "%s": %s.\n"
inline constexpr int kCommonAccess = 25;      // "Unable to access "%s": %s.\n"
inline constexpr int kCommonCreateDir = 26;   // "Unable to create directory "%s": %s.\n"
inline constexpr int kCommonExec = 29;        // "Unable to exec command "%s": %s.\n"
inline constexpr int kCommonRename = 49;      // "Unable to rename "%s" to "%s": %s.\n"
inline constexpr int kCommonGetCwd = 83;      // "Unable to get current directory: %s.\n"
inline constexpr int kCommonChdir = 92;       // "Unable to change directory to "%s": %s.\n"
inline constexpr int kCommonCreateFile = 93;  // "Unable to create file "%s": %s.\n"

// A tree removed whole (server_remove_tree), with no message when its top is gone already.
inline constexpr int kRemoveWholeTree = 0x12;

// `mode` as the process's umask leaves it, for what these steps make.
QL_API int masked_mode(int mode);

// The error text of an error number, as the messages above show it.
QL_API const char *error_text(int e);

// The working directory into *dir; on failure "Unable to get current directory:
// %s.\n" and the status of the error number.
QL_API tbs_status_t current_dir(std::string *dir);
// Makes `dir` the working directory; on failure "Unable to change directory to
// "%s": %s.\n" and the status of the error number.
QL_API tbs_status_t change_dir(const std::string &dir);

// What a look for a program found.
enum class Found {
  yes,        // *path names it
  missing,    // no such file
  unreadable  // its status could not be read; *e holds the error number
};

// The dump program for a database of `schema`: the schema's own under "dumpers"
// when it exists, else the plain one.  A negative schema looks for the plain
// one only.  *path is set either way to the last name looked at.
QL_API Found find_dumper(long schema, std::string *path, int *e);
// The load program.
QL_API Found find_loader(std::string *path, int *e);

// Runs `argv` (argv[0] the program's path, passed as it stands) and waits for
// it.  With `cwd` given, it runs there and the caller's working directory is
// put back afterwards, also when a fault passes.  Returns:
// - 0 when the program ran and exited 0;
// - when it could not be started: "Unable to exec command "%s": %s.\n" with
// `shown` (the
//   command as the caller's message joins it), and the status of the error
//   number;
// - when it exited with anything else: the ob table's message `failed_msg` and
// 1001;
// - when the working directory cannot be read or changed: the common message
// for it and the
//   status of the error number.
QL_API tbs_status_t run(const char *cwd, const std::vector<std::string> &argv,
                        const std::string &shown, int failed_msg);

}  // namespace vob::dbprog

#endif
