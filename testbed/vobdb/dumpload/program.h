// What the stand-in's dump and load programs share: the record of a run, the exit status a
// test set, and the files they write.  They take their argument vectors as they stand (no
// shell, no expansion) and write only "vobdb.dump" or "vobdb.load" in the one directory their
// arguments name, besides their record under the host root.
#ifndef QL_TESTBED_VOBDB_DUMPLOAD_PROGRAM_H
#define QL_TESTBED_VOBDB_DUMPLOAD_PROGRAM_H

#include <string>
#include <vector>

namespace vobdb::dumpload {

// Records the run and answers the exit status the test set for this program (0 unless set).
int record_run(int argc, char **argv);
// The Linux directory of a path in the host's form ("" when it does not map).
std::string linux_dir(const std::string &path);
// Writes `text` as <dir>/<name> through a temporary name in the same directory; false on
// failure.
bool write_into(const std::string &dir, const char *name, const std::string &text);

}  // namespace vobdb::dumpload

#endif
