// Private to lib/vob: the cursors' conversion of legacy long event records.
#ifndef VOB_OBJECT_OB_D_PRIV_H
#define VOB_OBJECT_OB_D_PRIV_H

#include <cstdint>
#include <cstring>

#include "tbs/vob_xdr_event.h"

namespace vob {

// A legacy long event in the current form: whole seconds from the low word of its 64-bit
// time, micro-seconds 0, every other field as it was.
inline vob_event_long_info_t event_from_legacy(const vob_event_legacy_long_info_t &e) {
  vob_event_long_info_t out;
  memset(&out, 0, sizeof out);
  out.event_dbid = e.event_dbid;
  out.order_key = e.order_key;
  out.kind = e.kind;
  out.time.tv_sec = int32_t(uint32_t(uint64_t(e.time)));
  out.time.tv_usec = 0;
  out.obj_dbid = e.obj_dbid;
  out.obj_oid = e.obj_oid;
  out.obj_mtype = e.obj_mtype;
  out.obj2_dbid = e.obj2_dbid;
  out.obj2_oid = e.obj2_oid;
  out.dbid3 = e.dbid3;
  out.op = e.op;
  return out;
}

}  // namespace vob

#endif
