// The version entries that carry logic of their own: the names of a version's tasks, copied
// into texts of the caller's, and their release.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "vob/object/ob_d.h"
#include "vob_api_priv.h"
#include "vob_ver_hidden.h"

extern "C" {

tbs_status_t vob_ver_get_tasks(vob_ob_vobh_t vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                               int32_t batch, char **names, int32_t *count) {
  return vob::api::framed(vob::api::sites::vob_ver_get_tasks, vobh, [&]() -> tbs_status_t {
    return vob::api::task_texts(
        batch, names, count,
        [&](vob_task_info_t *tasks) {
          return obj_get_tasks(vobh, version, cursor, batch, tasks, count);
        },
        [&] { return cursor != nullptr && *cursor != nullptr; },
        [&](int32_t n, vob_task_info_t *tasks) { obj_free_tasks(vobh, n, tasks); });
  });
}

tbs_status_t vob_ver_free_tasks(vob_ob_vobh_t, int32_t count, char **names) {
  return vob::api::free_task_texts(count, names);
}

}  // extern "C"
