// Finding and running the database dump and load programs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/sysutl_run.h"
#include "nt/ntutil.h"
#include "ob_dbprog_priv.h"
#include "tbs/tbs_product.h"
#include "vob/object/ob_msgs.h"

namespace vob::dbprog {

namespace {

// Builds the paths of the dump and load programs under the server directory, checks them with a
// stat, and runs one as a child process with its exit turned into a status. A finder's path is
// meant to become argv[0] of the run. The working directory belongs to the whole process, so a run
// given a directory saves the current one first and puts it back on both the normal and the fault
// way out.
constexpr char kSep = '\\';
constexpr const char *kDumper = "db_dumper";
constexpr const char *kLoader = "db_loader";
constexpr const char *kDumpers = "dumpers";

std::string server_dir() {
  char buf[TBS_PATH_SIZE];
  tbs_product_server_dir(buf, nullptr);
  return buf;
}

Found look(const std::string &path, int *e) {
  struct stat st {};
  if (fileutl_stat(path.c_str(), 0, &st) == 0) return Found::yes;
  // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either; both
  // count as missing and let find_dumper fall back.
  if (errno == ENOENT || errno == ENOTDIR) return Found::missing;
  *e = errno;
  return Found::unreadable;
}

std::string format(const char *fmt, auto... args) {
  char buf[TBS_PATH_SIZE];
  snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

const char *error_text(int e) { return tbs_strerror(tbs_errno2status(e)); }

int masked_mode(int mode) {
  // The mask can only be read by setting it, hence the second call to restore it. With mask 022,
  // mode 0777 gives 0755.
  const mode_t mask = umask(0);
  umask(mask);
  return mode & ~int(mask);
}

tbs_status_t current_dir(std::string *dir) {
  char buf[TBS_PATH_SIZE];
  if (fileutl_getcwd(buf, sizeof buf) != 0) {
    const int e = errno != 0 ? errno : ENOENT;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonGetCwd, error_text(e));
    return tbs_errno2status(e);
  }
  *dir = buf;
  return 0;
}

tbs_status_t change_dir(const std::string &dir) {
  int e = 0;
  try {
    if (host_set_current_directory(host_utf16(dir).c_str())) return 0;
    e = nt_win32error2errno(host_get_last_error());
  } catch (const std::exception &) {
    e = ENOMEM;
  }
  // Keeps a failure from being reported with error number 0.
  if (e == 0) e = ENOENT;
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonChdir, dir.c_str(),
             error_text(e));
  return tbs_errno2status(e);
}

Found find_dumper(long schema, std::string *path, int *e) {
  const std::string dir = server_dir();
  if (schema >= 0) {
    *path = format("%s%c%s%c%s.%ld.exe", dir.c_str(), kSep, kDumpers, kSep, kDumper, schema);
    const Found f = look(*path, e);
    // Only a missing file leads to the plain program. For schema 80, an unreadable
    // dumpers\db_dumper.80.exe is returned as unreadable, with *e set, rather than hidden by
    // db_dumper.exe.
    if (f != Found::missing) return f;
  }
  *path = format("%s%c%s.exe", dir.c_str(), kSep, kDumper);
  return look(*path, e);
}

Found find_loader(std::string *path, int *e) {
  *path = format("%s%c%s.exe", server_dir().c_str(), kSep, kLoader);
  return look(*path, e);
}

tbs_status_t run(const char *cwd, const std::vector<std::string> &argv, const std::string &shown,
                 int failed_msg) {
  std::string back;
  if (cwd != nullptr) {
    if (tbs_status_t st = current_dir(&back); st != 0) return st;
    if (tbs_status_t st = change_dir(cwd); st != 0) return st;
  }
  // The argument vector needs writable char pointers, so it points into these copies, which must
  // stay unchanged until the call returns.
  std::vector<std::string> words = argv;
  std::vector<char *> vector;
  for (std::string &w : words) vector.push_back(w.data());
  vector.push_back(nullptr);
  int status = 0, err = 0;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        status = sysutl_invokev_redirect(vector[0], vector.data(), &err);
        // An interruption that came while the program ran is taken here, in its directory.
        pfm_test_raise();
      },
      [&](int) {
        // The caller's directory comes back before the fault goes on.
        if (cwd != nullptr) change_dir(back);
      });
  if (cwd != nullptr) change_dir(back);
  // Negative means the program never started, so this test must precede the nonzero one.
  if (status < 0) {
    if (err == 0) err = ENOEXEC;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCommonExec, shown.c_str(),
               error_text(err));
    return tbs_errno2status(err);
  }
  // The exit code itself is dropped: 1 and 3 both give TBS_ST_ERROR.
  if (status != 0) {
    imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), failed_msg);
    return TBS_ST_ERROR;
  }
  return 0;
}

}  // namespace vob::dbprog
