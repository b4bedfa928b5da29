// The VOB "v" as the workspace lookups of the benchmarks find it by the first component of a
// pathname: its tag "\v", the family and replica ids the benchmark chooses, no host or storage,
// and the rest of the pathname.
#ifndef QL_BENCH_WS_BENCH_VOB_H
#define QL_BENCH_WS_BENCH_VOB_H

#include <cstdio>

#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

namespace qlbench {

template <const tbs_uuid_t &Family, const tbs_uuid_t &Replica>
tbs_status_t one_vob(const char *pname, size_t tag_size, char *tag, tbs_uuid_t *family,
                     tbs_uuid_t *replica, size_t, char *host, size_t, char *path, size_t,
                     char *local, size_t rest_size, char *rest) {
  const char *p = pname;
  while (*p == '\\' || *p == '/') ++p;
  if (p[0] != 'v' || (p[1] != '\0' && p[1] != '\\')) return TBS_ST_ENOENT;
  std::snprintf(tag, tag_size, "\\v");
  *family = Family;
  *replica = Replica;
  host[0] = path[0] = local[0] = '\0';
  std::snprintf(rest, rest_size, "%s", p[1] == '\0' ? "" : p + 2);
  return 0;
}

}  // namespace qlbench

#endif
