// Private to lib/view: the procedures whose number depends on the server's protocol level and
// the view's kind, the rule that picks one, and the widening of protocol-8 file status.
#ifndef VIEW_CLNT_VIEW_PROC_H
#define VIEW_CLNT_VIEW_PROC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "view/clnt/view_xdr.h"

namespace view {

enum class Form { p8, p9, v9plus };

struct ProcRow {
  const char *op;   // the stub
  uint32_t p8;
  uint32_t p9;
  uint32_t v9plus;  // 0: the operation has no such form
};

inline constexpr ProcRow kProcs[] = {
    {"view_setattr", 3, 109, 0},
    {"view_create", 4, 110, 0},
    {"view_remove", 5, 111, 0},
    {"view_rename", 6, 114, 0},
    {"view_symlink", 7, 116, 0},
    {"view_mkdir", 8, 112, 0},
    {"view_rmdir", 9, 113, 0},
    {"view_change_oid", 13, 118, 0},
    {"view_revalidate", 16, 106, 0},
    {"view_change_mtype", 18, 117, 0},
    {"view_link", 20, 115, 0},
    {"view_getattr", 22, 108, 131},
    {"view_replica_root_ext", 23, 105, 124},
    {"view_wink", 28, 123, 0},
    {"view_find_oid", 34, 120, 0},
    {"view_statistics", 60, 122, 0},
    {"view_lookup", 100, 107, 0},
    {"view_lookup_ext", 101, 121, 132},
    {"view_ws_load_one_object_ext", 92, 92, 125},
    {"view_ws_load_one_slink", 93, 93, 126},
    {"view_ws_begin_load_session", 72, 72, 127},
    {"view_ws_get_unvisited_wsos", 77, 77, 133},
};
inline constexpr size_t kProcCount = sizeof kProcs / sizeof kProcs[0];

// The highest procedure number in use; 11, 21, 24 and 33 are not used.
inline constexpr uint32_t kLastProc = 134;
constexpr bool proc_in_use(uint32_t p) {
  return p >= 1 && p <= kLastProc && p != 11 && p != 21 && p != 24 && p != 33;
}

struct Choice {
  uint32_t proc;
  Form form;
};

// An automatic view takes the V9PLUS form where there is one; otherwise a server above
// protocol 8 takes the protocol-9 form, and an older one the protocol-8 form.  Evaluated on
// every call: the protocol is the one the connection's last contact stored.
constexpr Choice choose(const ProcRow &row, bool automatic, uint32_t protocol) {
  if (automatic && row.v9plus != 0) return {row.v9plus, Form::v9plus};
  if (protocol > 8) return {row.p9, Form::p9};
  return {row.p8, Form::p8};
}

// The protocol-9 form of a protocol-8 file status: no further oid, time zero.
inline void widen(const view_vstat_v8_t &in, view_vstat_t *out) {
  out->fstat = in.fstat;
  out->mtype = in.mtype;
  out->elem_oid = in.elem_oid;
  out->obj_oid = in.obj_oid;
  out->obj_time = in.obj_time;
  std::memset(&out->further_oid, 0, sizeof out->further_oid);
  out->further_time = timeval{0, 0};
}

}  // namespace view

#endif
