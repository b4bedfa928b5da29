// The stand-in driver's VOB model: over a DezoDriver, the handlers of GET_VOBINFO (command 10)
// and of the pool maps of a replica (command 40).  It holds the mounted VOBs in mount order
// (tag, which is the mount pathname; storage pathname; server host; host-local pathname; VOB
// oid; replica uuid; pool maps; the root pathname, under which every pathname of the VOB
// lies).  Command 10 kind 1 names the VOB that contains a pathname (`not_found` when none),
// kinds 2 and 3 give the mount directory of a replica uuid or VOB oid and the value at 112,
// kind 4 the VOB at the cursor and the advanced cursor (`walk_end` after the last).  Command 40
// answers the count, then fills; `no_poolmaps` for a replica it does not know.  Texts go into
// the client's buffers as far as they fit, with their whole length in the length word.  The
// extended status (command 2) stays with the view model (DezoViews).  Each command can be
// scripted to answer a Win32 status or a block status for its next calls.
#ifndef QL_TESTBED_DEZO_VOBS_H
#define QL_TESTBED_DEZO_VOBS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tbs/tbs_uuid.h"
#include "testbed/dezo_driver.h"

namespace testbed {

struct DezoVob {
  std::string tag;  // the mount pathname, "\a"
  std::string root; // the absolute pathname of the VOB root, "M:\t\a"
  std::string stg_path, host, host_path;
  tbs_oid_t vob_oid{};
  tbs_uuid_t replica_uuid{};
  uint32_t value = 0;
  std::vector<std::pair<std::string, std::string>> poolmaps;  // source, target
};

struct DezoVobModel {
  std::vector<DezoVob> vobs;
  uint32_t not_found = 1052;
  uint32_t walk_end = 1052;
  uint32_t no_poolmaps = 1002;
  uint32_t forged_count = 0;  // nonzero: a pool-map fill answers this count
};

class DezoVobs {
 public:
  // Installs the handlers of commands 10 and 40 on `driver` (after a DezoViews, in its place).
  explicit DezoVobs(DezoDriver &driver);
  DezoVobs(const DezoVobs &) = delete;
  DezoVobs &operator=(const DezoVobs &) = delete;

  template <class F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(lock_);
    return f(model_);
  }
  // The next `calls` commands of `code` answer the Win32 status `win` (0: the block status
  // `result`) without touching the model.
  void script(uint32_t code, int calls, uint32_t win, uint32_t result = 0);

 private:
  uint32_t handle(DezoCall &call);
  uint32_t vobinfo(DezoCall &call);
  uint32_t poolmaps(DezoCall &call);

  std::mutex lock_;
  DezoVobModel model_;
  struct Script {
    int calls;
    uint32_t win, result;
  };
  std::map<uint32_t, std::vector<Script>> scripts_;
};

}  // namespace testbed

#endif
