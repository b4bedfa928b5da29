// One simulated host's servers in one call: its location broker, VOB database server and
// credentials mapper on the host's loopback address, the latter two registered with the
// broker.  A test that forks starts them in the child.
#ifndef QL_TESTBED_VOBDB_VOBDB_HOST_H
#define QL_TESTBED_VOBDB_VOBDB_HOST_H

#include <cstdint>
#include <string>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

struct VobHost {
  Brokd broker;
  Vobdb db;
  Credmap credmap;

  // Serves on `address` ("127.a.b.c"); the broker on `broker_port` (the port the test's
  // brokers share).  False when a server cannot be started.
  bool start(const std::string &address, uint16_t broker_port) {
    if (!broker.start(address, broker_port) || !db.start(address) || !credmap.start(address))
      return false;
    db.register_with(broker);
    credmap.register_with(broker);
    return true;
  }
};

}  // namespace testbed

#endif
