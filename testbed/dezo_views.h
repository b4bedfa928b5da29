// The stand-in driver's view model: over a DezoDriver, a handler for every command 1 to 64.
// It holds views by tag, the view root GET_VIEWTAG_DIR gives, objects by absolute pathname
// (the XSTAT answer and file handle), the process's view, the audit state, the cache enable
// word, cache sizes and defaults, statistics, and records what it was told: invalidations,
// revalidations, flushes, credential mappings and group orders.  A tag or pathname it does not
// hold answers 1052 (a test's hook may compute the XSTAT answer instead); a command it does not
// model answers ERROR_INVALID_FUNCTION, never success.  Each command can be scripted to answer
// a Win32 status or a block status for its next calls.
#ifndef QL_TESTBED_DEZO_VIEWS_H
#define QL_TESTBED_DEZO_VIEWS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/dezo_driver.h"
#include "view/clnt/view_dezo_cred.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"

namespace testbed {

struct DezoView {
  std::string tag;
  tbs_uuid_t uuid{};
  std::string stg_path, host, host_path;
};

struct DezoObject {
  view_vstat_t vstat{};
  tbs_oid_t oid{};
  tbs_uuid_t view_uuid{};
  uint32_t value = 0;
  tbs_uuid_t uuid2{};
  uint32_t flags = 0;  // VIEW_MFS_XSTAT_NOT_VIEW where no view serves the pathname
  view_fhandle_t fh{};
  std::string tag;     // the view GET_VIEWINFO names ("" none)
};

struct DezoInval {
  view_mfs_inval_t rec{};
  std::string name, pname1, pname2;
  uint32_t flags = 0;
};

struct DezoCredMapping {
  std::string host;
  std::vector<uint8_t> sid;
  view_dezo_cred_t rec{};
};

struct DezoGroupOrder {
  std::vector<uint8_t> user, primary;
  std::vector<std::vector<uint8_t>> groups;
  view_dezo_grplist_t rec{};
};

struct DezoModel {
  std::string view_root = "M:";
  std::string vx_suffix = "@@";
  std::map<std::string, DezoView> views;       // by tag
  std::map<std::string, DezoObject> objects;   // by absolute pathname
  // Computes the XSTAT answer of a pathname when it is asked (unset: the objects alone):
  // called with the pathname, whether the model holds it and its object (a fresh one when the
  // model holds none), it may fill or change the object from what the VOB holds at that moment
  // and answers whether the pathname exists; an object it answers for is kept.
  std::function<bool(const std::string &pname, bool held, DezoObject &object)> xstat;
  std::string process_view;                    // "" none
  struct {
    std::string afile, afile_obj;
    bool running = false;
    uint32_t flags = 0, procf = 0;
    int syncs = 0;
    std::vector<uint32_t> markers;
    view_mfs_bh_t bh{};
  } audit;
  uint32_t enable = 0;
  view_mfs_cache_sizes_t sizes{}, defaults{}, compute_in{};
  std::vector<uint8_t> stats = std::vector<uint8_t>(204), usage = std::vector<uint8_t>(128);
  std::map<std::string, std::vector<uint8_t>> view_stats;  // 216 bytes by tag
  std::vector<DezoInval> invals;
  // Told each invalidation once it is recorded, as the driver passes it to the view's server
  // (unset: recorded only).
  std::function<void(const DezoInval &)> inval_told;
  int revalidates = 0, zeroed = 0;
  std::vector<uint32_t> flushes;
  std::map<std::string, view_mfs_xattr_t> xattrs;  // by pathname
  std::vector<DezoCredMapping> creds;
  std::map<uint64_t, DezoGroupOrder> orders;
};

class DezoViews {
 public:
  // Installs the handlers on `driver`, which must not be serving other handlers for them.
  explicit DezoViews(DezoDriver &driver);
  DezoViews(const DezoViews &) = delete;
  DezoViews &operator=(const DezoViews &) = delete;

  // The model under its lock: read or change it between the client's calls.
  template <class F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(lock_);
    return f(model_);
  }
  // The next `calls` commands of `code` answer the Win32 status `win` (0: the block status
  // `result`) without touching the model.
  void script(uint32_t code, int calls, uint32_t win, uint32_t result = 0);
  // The view-tag directory of a tag: the view root, "\" and the tag.
  std::string tag_dir(const std::string &tag);

 private:
  uint32_t handle(DezoCall &call);

  std::mutex lock_;
  DezoModel model_;
  struct Script {
    int calls;
    uint32_t win, result;
  };
  std::map<uint32_t, std::vector<Script>> scripts_;
};

}  // namespace testbed

#endif
