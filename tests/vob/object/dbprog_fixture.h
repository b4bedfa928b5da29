// Test support: the stand-in database dump and load programs placed in the
// product's server-program directory under the names the object layer looks
// for, their exit statuses scripted, and the record of their runs read back
// (program as its vector named it, working directory, the further arguments).
// For a test's child, once the product home is set (as
// brokdtest::BrokdHosts::child does).
#ifndef QL_TESTS_VOB_OBJECT_DBPROG_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_DBPROG_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tbs/tbs_product.h"
#include "testbed/vobdb/dumpload/dumpfile.h"

namespace dbprogtest {

using vobdb::dumpload::ProgramRun;

// The server-program directory, in the host's form ("C:\P\bin") and as a Linux
// path.
inline std::string server_dir() {
  char buf[TBS_PATH_SIZE];
  return tbs_product_server_dir(buf, nullptr);
}
inline std::string linux_of(const std::string &host_path) {
  std::string out;
  if (host_to_linux_path(host_utf16(host_path).c_str(), &out) != 0) return "";
  return out;
}

// The plain dump program's, a schema's dump program's and the load program's
// host paths.
inline std::string dumper_path() { return server_dir() + "\\db_dumper.exe"; }
inline std::string dumper_path(long schema) {
  return server_dir() + "\\dumpers\\db_dumper." + std::to_string(schema) + ".exe";
}
inline std::string loader_path() { return server_dir() + "\\db_loader.exe"; }

// Links `program` (a Linux path) at the host path `at`, its directory made;
// false on failure.
inline bool place(const char *program, const std::string &at) {
  const std::string target = linux_of(at);
  if (target.empty()) return false;
  const std::string dir = target.substr(0, target.find_last_of('/'));
  mkdir(dir.c_str(), 0755);
  unlink(target.c_str());
  return symlink(program, target.c_str()) == 0;
}

#if defined(QL_DB_DUMPER_PATH) && defined(QL_DB_LOADER_PATH)
inline bool install_dumper() { return place(QL_DB_DUMPER_PATH, dumper_path()); }
inline bool install_dumper(long schema) { return place(QL_DB_DUMPER_PATH, dumper_path(schema)); }
inline bool install_loader() { return place(QL_DB_LOADER_PATH, loader_path()); }
#endif

// A script file of the program named `name` (its file name without ".exe": "db_dumper",
// "db_dumper.54", "db_loader"): <name>.<kind> holding `value`; 0 takes it away.
inline void script(const std::string &name, const char *kind, int value) {
  const std::string dir = host_root() + "/vobdb_programs";
  mkdir(dir.c_str(), 0755);
  const std::string file = dir + "/" + name + "." + kind;
  if (value == 0) {
    unlink(file.c_str());
    return;
  }
  std::ofstream(file, std::ios::trunc) << value << "\n";
}

// The exit status the program answers from now on.
inline void exit_status(const std::string &name, int status) { script(name, "exit", status); }
// The program sends signal `sig` to its caller while it runs.
inline void signal_caller(const std::string &name, int sig) { script(name, "signal", sig); }

// Every run recorded so far, in order.
inline std::vector<ProgramRun> runs() {
  std::ifstream in(host_root() + "/vobdb_programs/runs", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return vobdb::dumpload::decode_runs(text.str());
}

// Forgets the runs recorded so far.
inline void clear_runs() { unlink((host_root() + "/vobdb_programs/runs").c_str()); }

}  // namespace dbprogtest

#endif
