// The stand-in MOUNT server (program 100005, version 1): answers EXPORT (procedure 5) with
// the export list a test sets, and NULL; registered with a stand-in portmapper.
#ifndef QL_TESTBED_MOUNTD_H
#define QL_TESTBED_MOUNTD_H

#include <string>
#include <utility>
#include <vector>

#include "testbed/portmap.h"
#include "testbed/standin.h"

namespace testbed {

class Mountd {
 public:
  static constexpr uint32_t kProg = 100005;
  static constexpr uint32_t kVers = 1;
  static constexpr uint32_t kExport = 5;

  // A directory and the groups it is exported to (none: everyone).
  using Export = std::pair<std::string, std::vector<std::string>>;

  Mountd();
  void set_exports(std::vector<Export> exports);
  // Starts on the portmapper's address and registers there.
  bool serve(Portmapper &portmapper) { return portmapper.serve(server_); }
  StandIn &server() { return server_; }

  // The reply's bytes for a list, as a MOUNT server encodes it.
  static Bytes encode_list(const std::vector<Export> &exports);

 private:
  StandIn server_;
};

}  // namespace testbed

#endif
