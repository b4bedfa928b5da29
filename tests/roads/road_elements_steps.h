// The reads of the elements road: the version tree, labels, queries and the history of an
// element as a tool lists them through the VOB entries.
#ifndef QL_TESTS_ROADS_ROAD_ELEMENTS_STEPS_H
#define QL_TESTS_ROADS_ROAD_ELEMENTS_STEPS_H

#include <string>
#include <vector>

#include "roads_scene.h"
#include "vob/api/vob_branch.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_type.h"
#include "vob/api/vob_ver.h"
#include "vob/viewutl/utl_vocab_v.h"

namespace roads {

// The identifiers of the versions on `branch`, in order.
inline std::vector<std::string> versions_on(Scene &s, tbs_dbid_t branch) {
  std::vector<std::string> out;
  ob_cursor_t *cursor = nullptr;
  int calls = 0;
  do {
    tbs_dbid_t batch[8];
    int32_t n = 0;
    if (vob_branch_next_vers(s.vob, branch, &cursor, 8, batch, &n) != 0) {
      out.push_back("<failed>");
      break;
    }
    for (int32_t i = 0; i < n; ++i) out.push_back(idstr(s, batch[i]));
  } while (cursor != nullptr && ++calls < 100);
  if (cursor != nullptr) (void)vob_ob_cursor_close(s.vob, &cursor);
  return out;
}

// The names of the label types on `version`.
inline std::vector<std::string> labels_of(Scene &s, tbs_dbid_t version) {
  std::vector<std::string> out;
  ob_cursor_t *cursor = nullptr;
  int calls = 0;
  do {
    tbs_dbid_t batch[8];
    int32_t n = 0;
    if (vob_ver_next_labels(s.vob, version, &cursor, 8, batch, &n) != 0) {
      out.push_back("<failed>");
      break;
    }
    for (int32_t i = 0; i < n; ++i) {
      char name[256] = "";
      out.push_back(vob_type_get_name(s.vob, batch[i], sizeof name, name) == 0 ? name : "?");
    }
  } while (cursor != nullptr && ++calls < 100);
  if (cursor != nullptr) (void)vob_ob_cursor_close(s.vob, &cursor);
  return out;
}

// The versions of `element` a query selects.
inline std::vector<tbs_dbid_t> query(Scene &s, tbs_dbid_t element, const char *text) {
  tbs_dbid_t *found = nullptr;
  int32_t count = 0;
  if (vob_elem_eval_query(s.vob, element, 0, text, 3, -1, STG_AREA_HEAP, &found, &count) != 0)
    return {0};
  std::vector<tbs_dbid_t> out(found, found + count);
  stg_free(found);
  return out;
}

// The operations of the element's events, oldest first, each "<operation> <object>" with the
// object's version identifier where it is a version.
inline std::vector<std::string> history(Scene &s, tbs_dbid_t element) {
  std::vector<std::string> out;
  ob_cursor_t *cursor = nullptr;
  int calls = 0;
  do {
    vob_event_long_info_t batch[8]{};
    int32_t n = 0;
    if (vob_elem_next_long_events(s.vob, element, &cursor, 8, batch, &n) != 0) {
      out.push_back("<failed>");
      break;
    }
    for (int32_t i = 0; i < n; ++i) {
      const char *op = vob_utl_op_to_str(batch[i].op);
      std::string line = op != nullptr ? op : "?";
      if (batch[i].obj_mtype == 8) line += " " + idstr(s, batch[i].obj_dbid);
      out.push_back(line);
    }
  } while (cursor != nullptr && ++calls < 100);
  if (cursor != nullptr) (void)vob_ob_cursor_close(s.vob, &cursor);
  // The database gives the newest first.
  return std::vector<std::string>(out.rbegin(), out.rend());
}

}  // namespace roads

#endif
