// The stand-in type-manager program.  Tests install it (a link) as <manager>\<operation> in
// the product's managers directory, for any manager and operation.  Each run appends its
// argument vector, one line with the words separated by tabs, to <host root>/tsmgr/record,
// then follows the script <host root>/tsmgr/script.<operation> (argv[0] is the operation's
// name), one command a line:
//   exit N              the exit status (default 0)
//   write K TEXT        appends TEXT and a line end to the file named by argument K
//   long K N            appends a line of N "x" to the file of argument K
//   copy K L            copies the file of argument K over the file of argument L
//   cat K               appends "cat K: <the file's first line>" to the record
//   same K L            adds 128 (data identical to the predecessor's) to the exit status when
//                       the files of arguments K and L hold the same bytes
//   need K              ends the run at once with exit 1 (a failed run) when the file of
//                       argument K is missing
// Pathnames arguments are the system's; they are found through the host layer.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

std::string linux_path(const std::string &path) {
  std::string out;
  if (host_to_linux_path(host_utf16(path).c_str(), &out) != 0) return std::string();
  return out;
}

std::string arg(int argc, char **argv, int k) {
  return k >= 0 && k < argc ? linux_path(argv[k]) : std::string();
}

// The bytes of a file; false when it cannot be read.
bool contents(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = host_root() + "/tsmgr";
  mkdir(dir.c_str(), 0755);
  {
    std::ofstream record(dir + "/record", std::ios::app | std::ios::binary);
    for (int i = 0; i < argc; ++i) record << (i > 0 ? "\t" : "") << argv[i];
    record << "\n";
  }
  int status = 0;
  bool identical = false;
  std::ifstream script(dir + "/script." + (argc > 0 ? argv[0] : ""));
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "exit") {
      in >> status;
    } else if (command == "write") {
      int k = -1;
      in >> k;
      std::string text;
      std::getline(in, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      std::ofstream(arg(argc, argv, k), std::ios::app | std::ios::binary) << text << "\n";
    } else if (command == "long") {
      int k = -1;
      size_t n = 0;
      in >> k >> n;
      std::ofstream(arg(argc, argv, k), std::ios::app | std::ios::binary)
          << std::string(n, 'x') << "\n";
    } else if (command == "copy") {
      int k = -1, l = -1;
      in >> k >> l;
      std::ifstream from(arg(argc, argv, k), std::ios::binary);
      std::ofstream(arg(argc, argv, l), std::ios::trunc | std::ios::binary) << from.rdbuf();
    } else if (command == "cat") {
      int k = -1;
      in >> k;
      std::ifstream from(arg(argc, argv, k), std::ios::binary);
      std::string first;
      std::getline(from, first);
      std::ofstream(dir + "/record", std::ios::app | std::ios::binary)
          << "cat " << k << ": " << first << "\n";
    } else if (command == "same") {
      int k = -1, l = -1;
      in >> k >> l;
      std::string a, b;
      if (contents(arg(argc, argv, k), &a) && contents(arg(argc, argv, l), &b) && a == b)
        identical = true;
    } else if (command == "need") {
      int k = -1;
      in >> k;
      struct stat st;
      if (stat(arg(argc, argv, k).c_str(), &st) != 0) return 1;
    }
  }
  return identical ? status | 128 : status;
}
