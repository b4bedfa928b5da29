// The VOB "v" as the registry would give a benchmark's workspace lookups: its tag, ids and the
// rest of the pathname.
#ifndef QL_BENCH_VOB_PREFIX_H
#define QL_BENCH_VOB_PREFIX_H

#include <cstdio>

#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

namespace qlbench {

inline tbs_status_t vob_v_prefix(const char *pname, size_t tag_size, char *tag,
                                 tbs_uuid_t *family, tbs_uuid_t *replica, char *host,
                                 char *path, char *local, size_t rest_size, char *rest,
                                 const tbs_uuid_t &family_is, const tbs_uuid_t &replica_is) {
  const char *p = pname;
  while (*p == '\\' || *p == '/') ++p;
  if (p[0] != 'v' || (p[1] != '\0' && p[1] != '\\')) return TBS_ST_ENOENT;
  std::snprintf(tag, tag_size, "\\v");
  *family = family_is;
  *replica = replica_is;
  host[0] = path[0] = local[0] = '\0';
  std::snprintf(rest, rest_size, "%s", p[1] == '\0' ? "" : p + 2);
  return 0;
}

}  // namespace qlbench

#endif
