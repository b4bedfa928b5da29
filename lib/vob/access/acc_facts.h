// Private to lib/vob/access: the facts one access check keeps of the objects it reads.
#ifndef VOB_ACCESS_ACC_FACTS_H
#define VOB_ACCESS_ACC_FACTS_H

#include <cstdint>

#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

namespace vob::acc {

// What one access check learnt of the objects it reads: the parts of an object's information
// word read once serve the rest of the check.  A scope is open while a check runs (nested
// scopes share the outer one's facts).  Facts are kept only for a check that runs inside a
// transaction of its handle, and only for that handle; nothing is kept past the check, and
// `facts_forget` drops everything where the check ends the caller's transaction to open it
// again.
class FactsScope {
 public:
  explicit FactsScope(vobh_t v);
  ~FactsScope();
  FactsScope(const FactsScope &) = delete;
  FactsScope &operator=(const FactsScope &) = delete;
};
void facts_forget();
// Whether the running check keeps the facts it reads on `v`.
bool facts_kept(vobh_t v);

// The meta-type of an object: the check's facts, else the session's cache or the database.
tbs_status_t mtype_of(vobh_t v, tbs_dbid_t obj, vob_mtype_t *mtype);
// The type of an object (0 for none), the same way.
tbs_status_t type_of(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *type);
// The flags of an object's information word, the same way.
tbs_status_t flags_of(vobh_t v, tbs_dbid_t obj, uint32_t *flags);
// The element of an object (itself for an element, 0 for kinds that have none).
tbs_status_t elem_of(vobh_t v, tbs_dbid_t obj, tbs_dbid_t *element);

}  // namespace vob::acc

#endif
