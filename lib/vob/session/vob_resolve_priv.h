// Private to lib/vob: what the selector and pathname resolvers share — their messages, the
// public-entry frame, and the calls into the pool and view-object modules.
#ifndef VOB_SESSION_VOB_RESOLVE_PRIV_H
#define VOB_SESSION_VOB_RESOLVE_PRIV_H

#include <cstdarg>
#include <cstring>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/session/map.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/session/pool.h"
#include "vob/session/utl.h"
#include "vob/session/vob_msgs.h"

namespace vob::resolve {

inline constexpr const char kSubsystem[] = "vob";
// Slots of the well-known object table (0 to 87).
inline constexpr int32_t kWellKnownCount = 88;

// The position of `text` in `table` (found by its leading bytes, so texts with style markers
// are found by the part before them); -1 when it is not there.
int text_index(const imsg_msg_table_t *table, const char *text);

// Prints `text` of the object layer's general table as an error.
void error(const char *text, ...);
// Prints `text` of the basic types' common table as an error.
void common_error(const char *text, ...);
// Logs an internal error of the resolvers (their own text).
void internal(const char *what, int line);

// The parts of a selector's name that are read before the database is asked.
struct ParsedName {
  tbs_oid_t oid{};
  int32_t number = 0;
};
// Checks the name of an oid-kind (2, 41, 42), dbid (3) or well-known (40) selector and parses
// it into *out; the invalid-name text (not under VOB_RESOLVE_SILENT) and 1001 when it is not
// one.  Other kinds pass unchecked.
tbs_status_t check_name(vob_objsel_kind_t kind, const char *name, uint32_t flags,
                        ParsedName *out);
// A uuid text; "Invalid uuid" (not under VOB_RESOLVE_SILENT) and 1001 when it is not one.
tbs_status_t check_uuid(const char *text, uint32_t flags, tbs_uuid_t *out);

// The public-entry frame: the entry trace, a clean-up frame around body(), then the check
// that no transaction was left open on `*held` (1001 when one was).  A fault traces where it
// was handled, aborts the transaction of `*held` and passes on.
template <class Body>
tbs_status_t entry(const char *name, const char *file, int line, vobh_t *held, Body &&body) {
  vob::trace_called(kSubsystem, name);
  tbs_status_t st = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0, [&] { st = body(); },
      [&](int) {
        if (imsg_trace_wanted(kSubsystem, 1))
          imsg_print(IMSG_KIND_TRACE, _vob_vob_msg_table_adr(),
                     text_index(_vob_vob_msg_table_adr(), "Handling signal at"), file, line);
        if (*held != nullptr) (void)map_db_abort_trans_on_exception(*held);
      });
  if (*held != nullptr && map_db_check_trans_closed(*held) != 0) st = TBS_ST_ERROR;
  return st;
}

}  // namespace vob::resolve

#define VOB_RESOLVE_ENTRY(name, held, ...) \
  ::vob::resolve::entry((name), __FILE__, __LINE__, (held), __VA_ARGS__)

#endif
