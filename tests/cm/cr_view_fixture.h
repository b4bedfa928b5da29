// Test support of the tests that reach views: a view of hostA entered in the registry of the
// servers (its tag in the region "site" and its object entry), so that the view client finds it
// by uuid or by tag at /vws/<name>.vws.
#ifndef QL_TESTS_CM_CR_VIEW_FIXTURE_H
#define QL_TESTS_CM_CR_VIEW_FIXTURE_H

#include <string>

#include "brokd/rgy.h"
#include "vob_fixture.h"

namespace crtest {

inline void register_view(vobtest::Servers &s, const tbs_uuid_t &uuid, const std::string &name) {
  const std::string id = "-view_uuid=" + vobtest::text(uuid) + ";";
  s.registry->put(RGY_DB_VIEW_TAG,
                  "-tag=" + name + ";-hostname=hostA;-global_path=\\\\hostA\\vws\\" + name +
                      ".vws;" + id,
                  "site");
  s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/" + name + ".vws;" + id);
}

}  // namespace crtest

#endif
