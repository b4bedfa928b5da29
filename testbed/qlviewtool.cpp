// The test view tool: stands in for the product's "qlviewtool".  It records its argument
// vector and its user id under <host root>/qlviewtool/ and exits.  The record is written to a
// temporary name and renamed, so a reader never sees half of it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/host.h"

int main(int argc, char **argv) {
  const std::string dir = host_root() + "/qlviewtool";
  mkdir(dir.c_str(), 0755);
  const std::string tmp = dir + "/argv.tmp";
  {
    std::ofstream record(tmp, std::ios::binary);
    for (int i = 0; i < argc; ++i) record << argv[i] << '\0';
  }
  {
    std::ofstream uid(dir + "/uid.tmp", std::ios::binary);
    uid << getuid() << '\n';
  }
  std::rename((dir + "/uid.tmp").c_str(), (dir + "/uid").c_str());
  std::rename(tmp.c_str(), (dir + "/argv").c_str());
  return 0;
}
