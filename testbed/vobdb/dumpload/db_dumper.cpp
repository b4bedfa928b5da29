// The stand-in's database dump program.
//   db_dumper <database>                        writes "vobdb.dump" in its working directory
//   db_dumper -mkreplica <dump dir> <database>  writes it in the dump directory
// Exit status: the one a test set (nothing written unless it is 0); 1 for another vector or a
// file that cannot be written.
#include <unistd.h>

#include <string>

#include "dumpfile.h"
#include "program.h"

int main(int argc, char **argv) {
  using namespace vobdb::dumpload;
  const int status = record_run(argc, argv);
  if (status != 0) return status;
  std::string dir;
  HandOver h;
  if (argc == 2) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    dir = cwd;
    h.source = argv[1];
  } else if (argc == 4 && std::string(argv[1]) == "-mkreplica") {
    dir = linux_dir(argv[2]);
    h.source = argv[3];
  } else {
    return 1;
  }
  std::string text;
  if (dir.empty() || !write_dump(h, &text) || !write_into(dir, kDumpName, text)) return 1;
  return 0;
}
