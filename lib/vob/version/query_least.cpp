// Least forms of the query language, until its scanner, parser and evaluator exist: each
// writes nothing the caller could take for a result and answers TBS_ST_ERROR after an internal
// error naming it.  Version identifiers ending in a braced query and the element query answer
// TBS_ST_ERROR through them.
#include "vob/version/query.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "query_least";
}  // namespace

extern "C" {

tbs_status_t query_strip_query(const char *, size_t prefix_size, char *prefix, size_t leaf_size,
                               char *leaf) {
  if (prefix != nullptr && prefix_size > 0) prefix[0] = '\0';
  if (leaf != nullptr && leaf_size > 0) leaf[0] = '\0';
  return vob::least("query_strip_query", kModule, __LINE__);
}

tbs_status_t query_parse(const char *, query_t **) {
  return vob::least("query_parse", kModule, __LINE__);
}

tbs_status_t query_eval(const query_t *, vobh_t, tbs_dbid_t, tbs_dbid_t, vob_query_kind_t,
                        int32_t, stg_area_t, tbs_dbid_t **objs, int32_t *count) {
  if (objs != nullptr) *objs = nullptr;
  if (count != nullptr) *count = 0;
  return vob::least("query_eval", kModule, __LINE__);
}

tbs_status_t query_free(query_t **query) {
  if (query != nullptr) *query = nullptr;
  return vob::least("query_free", kModule, __LINE__);
}

}  // extern "C"
