// The stand-in's database load program.
//   db_loader [-schema <n>] <database>
// Reads "vobdb.dump" from its working directory, makes the database directory (an existing
// one is used) and writes "vobdb.load" there naming the dumped database and the schema.
// Exit status: the one a test set (nothing done unless it is 0); 2 when the working directory
// holds no dump; 1 for another vector, a dump that does not read or a directory or file that
// cannot be made.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "dumpfile.h"
#include "program.h"

int main(int argc, char **argv) {
  using namespace vobdb::dumpload;
  const int status = record_run(argc, argv);
  if (status != 0) return status;
  HandOver h;
  std::string target;
  if (argc == 2) {
    target = argv[1];
  } else if (argc == 4 && std::string(argv[1]) == "-schema") {
    const std::string n = argv[2];
    int32_t schema = -1;
    const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), schema);
    if (ec != std::errc() || p != n.data() + n.size() || schema < 0) return 1;
    h.has_schema = true;
    h.schema = schema;
    target = argv[3];
  } else {
    return 1;
  }
  std::ifstream in(kDumpName, std::ios::binary);
  if (!in) return 2;
  std::string text(kMaxFile + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  HandOver dump;
  if (!read_dump(text, &dump)) return 1;
  h.source = dump.source;
  const std::string dir = linux_dir(target);
  if (dir.empty() || (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)) return 1;
  std::string out;
  if (!write_load(h, &out) || !write_into(dir, kLoadName, out)) return 1;
  return 0;
}
