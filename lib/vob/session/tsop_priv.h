// Private to the type-manager modules: their texts, the pathnames a manager is given for a
// container, the local files and temporary container an operation cleans up, and running a
// manager's program with an argument vector.
#ifndef VOB_SESSION_TSOP_PRIV_H
#define VOB_SESSION_TSOP_PRIV_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlfs/qlfs.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

namespace vob::tsop {

inline constexpr const char kSubsystem[] = "vob/tsop";
inline constexpr size_t kPnameSize = 1024;
inline constexpr size_t kMgrSize = 256;

// Indexes of the module's table.
enum TsopMsg {
  TSOP_MSG_TMPFILE = 0,
  TSOP_MSG_STORE_FAILED = 1,
  TSOP_MSG_DELETE_FAILED = 2,
  TSOP_MSG_CONSTRUCT_FAILED = 3,
  TSOP_MSG_CONT_INFO_FAILED = 4,
  TSOP_MSG_MGR_FAILED = 5,
  TSOP_MSG_UNEXPECTED_EXIT = 6,
  TSOP_MSG_NO_MGR = 7,
  TSOP_MSG_WC_STORE = 8,
  TSOP_MSG_NO_CLEARTEXT = 9,
  TSOP_MSG_IDENTICAL = 10,
  TSOP_MSG_FILES_IDENTICAL = 11,
  TSOP_MSG_TRIVIAL_SAME = 12,
  TSOP_MSG_TRIVIAL_ONLY = 13,
  TSOP_MSG_COPYING = 14,
  TSOP_MSG_MALFORMED = 15,
  TSOP_MSG_NO_VERSIONS = 16,
};

// Indexes of the common table of the basic types.
enum CommonMsg {
  COMMON_OPEN = 18,
  COMMON_READ = 20,
  COMMON_INVALID_ARGS = 38,
  COMMON_BUFFER_TOO_SMALL = 45,
  COMMON_CREATE_FILE = 93,
  COMMON_REPLACE = 116,
};

inline constexpr const char kWholeCopy[] = "whole_copy";

// The entry of an operation: its trace and the handle check (a missing handle is reported
// too, unless `optional`).
bool enter(vobh_t v, const char *module, const char *name, bool optional = false);
// The internal error "Can't perform operation ... while transaction in progress." naming `op`.
tbs_status_t refuse_in_trans(const char *module, const char *op, int line);
// "String buffer too small." as an internal error, 1084.
tbs_status_t too_small(const char *module, int line);
// "Invalid input arguments to ..." naming `name`, answering `st`.
tbs_status_t invalid_args(const char *module, const char *name, int line, tbs_status_t st);
tbs_status_t copy_out(const std::string &text, size_t size, char *out, const char *module,
                      int line);

// The pathname the manager is given for a container of the pool: the local form for a VOB of
// this host (through the pool map when one applies), the global form for another host; with
// `transfer_ok` and a VOB whose data travel through the file copy service, the local form and
// `transfer` set, `remote` then naming the container relative to the storage directory.
struct Where {
  std::string pname;
  bool transfer = false;
  std::string remote;
};
tbs_status_t where(vobh_t v, tbs_dbid_t pool, const std::string &cont, bool transfer_ok,
                   const char *module, Where *out);

// What an operation made and removes again on its way out: local files, the temporary
// container (unless kept) and a file copy handle.  The destructor runs on faults too.
class Work {
 public:
  Work(vobh_t v, tbs_dbid_t pool) : v_(v), pool_(pool) {}
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
  ~Work();
  // A new local file "tsop..." (failure: "(%s) Unable to create temporary file" naming `op`,
  // 1001); removed when the work ends.
  tbs_status_t tmp_file(const char *op, const char *prefix, std::string *name);
  void add_file(const std::string &name) { files_.push_back(name); }
  void set_tmp_cont(const std::string &name) { tmp_cont_ = name; }
  const std::string &tmp_cont() const { return tmp_cont_; }
  // The temporary container is now permanent (or gone): it is not deleted.
  void keep_tmp_cont() { tmp_cont_.clear(); }
  void delete_tmp_cont();
  qlfs_handle_t **holder() { return &holder_; }

 private:
  vobh_t v_;
  tbs_dbid_t pool_;
  std::string tmp_cont_;
  std::vector<std::string> files_;
  qlfs_handle_t *holder_ = nullptr;
};

// Runs `op` of `mgr` with `words` (the words after the operation's name).  A failure to run
// prints `fail_msg` of the table (unless negative) and passes the status on.
tbs_status_t run(const char *mgr, const char *op, const std::vector<std::string> &words,
                 int fail_msg, int *exit_status);
// Exit 1: "Type manager ... failed ... operation.", 1001.
tbs_status_t mgr_failed(const char *mgr, const char *op);
// An exit status outside the operation's table: "Unexpected value ...", 1001.
tbs_status_t unexpected_exit(int exit_status, const char *mgr);

// Vector words: sizes in hexadecimal, numbers in decimal, oids in their text form.
std::string hex(uint64_t size);
std::string dec(uint32_t number);
std::string oid_text(const tbs_oid_t *oid);

}  // namespace vob::tsop

#endif
