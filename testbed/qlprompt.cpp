// The test prompt program: stands in for the product's prompt tool "qlprompt".  It records its
// argument vector, and the modes of the output file and of its directory, under
// <host root>/qlprompt/, writes the scripted answer to the -outfile and exits with the scripted
// code.  The script <host root>/qlprompt/script holds the exit code on its first line and the
// answer after it; without one the program exits with 0 and writes nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/host.h"

int main(int argc, char **argv) {
  const std::string dir = host_root() + "/qlprompt";
  mkdir(dir.c_str(), 0755);
  std::string outfile;
  {
    std::ofstream record(dir + "/argv", std::ios::binary);
    for (int i = 0; i < argc; ++i) {
      record << argv[i] << '\0';
      if (strcmp(argv[i], "-outfile") == 0 && i + 1 < argc) outfile = argv[i + 1];
    }
  }
  std::string host_path;
  if (!outfile.empty() && host_to_linux_path(host_utf16(outfile).c_str(), &host_path) == 0) {
    struct stat file_st, dir_st;
    std::ofstream modes(dir + "/modes");
    const std::string parent = host_path.substr(0, host_path.rfind('/'));
    if (stat(host_path.c_str(), &file_st) == 0 && stat(parent.c_str(), &dir_st) == 0)
      modes << std::oct << (file_st.st_mode & 07777) << ' ' << (dir_st.st_mode & 07777) << '\n';
  }
  std::ifstream script(dir + "/script", std::ios::binary);
  if (!script) return 0;
  int code = 0;
  std::string first;
  std::getline(script, first);
  code = atoi(first.c_str());
  std::stringstream answer;
  answer << script.rdbuf();
  if (!host_path.empty()) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out << answer.str();
  }
  return code;
}
