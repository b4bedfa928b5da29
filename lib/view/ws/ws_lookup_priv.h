// Private to lib/view/ws: the whole answer of a driverless lookup, which the names, scopes and
// cleartext modules read more of than the public forms give, and the VOB-prefix seam.
#ifndef VIEW_WS_WS_LOOKUP_PRIV_H
#define VIEW_WS_WS_LOOKUP_PRIV_H

#include <cstddef>
#include <string>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"

namespace ws {

struct LookupOut {
  view_fhandle_t obj{};
  view_vstat_t st{};
  tbs_oid_t vob_id{};
  int handle_flag = 0;
  int is_vob_root = 0;
  tbs_uuid_t replica{};
  view_fhandle_t vob_root{};
  view_fhandle_t dir{};
  std::string leaf;
  view_name_state_t flags = 0;  // of the last name-cache lookup
  uint32_t word = 0;            // the extended answers of the last component
  tbs_uuid_t ext_oid{};
  std::string ext_name;
  std::string real;             // the real pathname
};

// The lookup of rel in the workspace (want_ext: the last component through the extended
// name-cache call).
tbs_status_t lookup(ws_handle_t *ws, const char *rel, bool follow, bool vob_only, bool want_ext,
                    LookupOut &out);

// The VOB whose tag begins a pathname, as vob_utl_lookup_vob_prefix answers it.
using VobPrefixProc = tbs_status_t (*)(const char *pname, size_t tag_size, char *tag,
                                       tbs_uuid_t *family_uuid, tbs_uuid_t *replica_uuid,
                                       size_t host_size, char *host, size_t path_size,
                                       char *path, size_t local_size, char *local,
                                       size_t rest_size, char *rest);
// Replaces the registry's answer (NULL: the registry again); returns the previous proc.
QL_API VobPrefixProc set_lookup_vob_prefix(VobPrefixProc proc);

}  // namespace ws

#endif
