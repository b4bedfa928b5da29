// The dump and load programs' shared steps.
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "dumpfile.h"
#include "host/host.h"

namespace vobdb::dumpload {

namespace {

std::string base_name(std::string path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) path.resize(path.size() - 4);
  return path;
}

std::string current_directory() {
  char16_t buf[4096];
  const uint32_t n = host_get_current_directory(uint32_t(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return "";
  return host_utf8(std::u16string_view(buf, n));
}

}  // namespace

int record_run(int argc, char **argv) {
  const std::string dir = host_root() + "/vobdb_programs";
  mkdir(dir.c_str(), 0755);
  ProgramRun run;
  run.program = argc > 0 ? argv[0] : "";
  run.cwd = current_directory();
  for (int i = 1; i < argc; ++i) run.args.push_back(argv[i]);
  const std::string record = encode_run(run);
  const int fd = open((dir + "/runs").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write per record, so that records of programs run at once never mix.
    const ssize_t n = write(fd, record.data(), record.size());
    (void)n;
    close(fd);
  }
  // A test's interruption of the caller while the program runs: the signal number in
  // <name>.signal is sent to the parent.
  std::ifstream signal_file(dir + "/" + base_name(run.program) + ".signal");
  int sig = 0;
  if (signal_file && (signal_file >> sig) && sig > 0) kill(getppid(), sig);
  std::ifstream in(dir + "/" + base_name(run.program) + ".exit");
  int status = 0;
  if (in && (in >> status)) return status;
  return 0;
}

std::string linux_dir(const std::string &path) {
  std::string out;
  if (host_to_linux_path(host_utf16(path).c_str(), &out) != 0) return "";
  return out;
}

bool write_into(const std::string &dir, const char *name, const std::string &text) {
  const std::string tmp = dir + "/." + name + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
}

}  // namespace vobdb::dumpload
