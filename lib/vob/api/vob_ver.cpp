// The version entries that carry logic of their own: the names of a version's tasks, copied
// into texts of the caller's, and their release.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "vob/object/ob_d.h"
#include "vob_ver_hidden.h"

extern "C" {

tbs_status_t vob_ver_get_tasks(vob_ob_vobh_t vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                               int32_t batch, char **names, int32_t *count) {
  return vob::api::framed(vob::api::sites::vob_ver_get_tasks, vobh, [&]() -> tbs_status_t {
    std::vector<vob_task_info_t> tasks;
    try {
      tasks.resize(size_t(batch > 0 ? batch : 0));
    } catch (const std::bad_alloc &) {
      return TBS_ST_ENOMEM;
    }
    const tbs_status_t st = obj_get_tasks(vobh, version, cursor, batch, tasks.data(), count);
    if (st != 0 || cursor == nullptr || *cursor == nullptr || count == nullptr) return st;
    const int32_t n = *count < batch ? *count : batch;
    tbs_status_t copied = 0;
    int32_t i = 0;
    for (; i < n && names != nullptr; ++i) {
      names[i] = strdup(tasks[size_t(i)].name != nullptr ? tasks[size_t(i)].name : "");
      if (names[i] == nullptr) {
        copied = TBS_ST_ENOMEM;
        break;
      }
    }
    if (copied != 0) {
      // Nothing new stays in the caller's array after a failure.
      for (int32_t j = 0; j < i; ++j) {
        free(names[j]);
        names[j] = nullptr;
      }
    }
    obj_free_tasks(vobh, n, tasks.data());
    return copied;
  });
}

tbs_status_t vob_ver_free_tasks(vob_ob_vobh_t, int32_t count, char **names) {
  for (int32_t i = 0; names != nullptr && i < count; ++i) {
    free(names[i]);
    names[i] = nullptr;
  }
  return 0;
}

}  // extern "C"
