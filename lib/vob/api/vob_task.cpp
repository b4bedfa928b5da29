// The task texts of a VOB, each a heap copy of its own.
#include "vob/activity/task.h"
#include "vob_api_priv.h"
#include "vob_task_hidden.h"

extern "C" {

// Fetches one batch of tasks through task_texts, which is given three callables: the read, the
// test whether the walk goes on, and the release of the task records. A null cursor, or one reset
// to null, counts as finished. Texts handed out go back through vob_task_free_tasks, which ignores
// its VOB handle.
tbs_status_t vob_task_next_tasks(vob_ob_vobh_t vobh, vob_task_type_t type, const char *name,
                                 task_cursor_t **cursor, int32_t batch, char **texts,
                                 int32_t *count) {
  const auto &site = vob::api::sites::vob_task_next_tasks;
  return vob::api::framed(site, vobh, [&]() -> tbs_status_t {
    return vob::api::task_texts(
        batch, texts, count,
        [&](vob_task_info_t *tasks) {
          return task_next_tasks(vobh, type, name, cursor, 1, batch, tasks, count);
        },
        [&] { return cursor != nullptr && *cursor != nullptr; },
        [&](int32_t n, vob_task_info_t *tasks) { (void)task_free_tasks(vobh, n, tasks); });
  });
}

tbs_status_t vob_task_free_tasks(vob_ob_vobh_t, int32_t count, char **texts) {
  return vob::api::free_task_texts(count, texts);
}

}  // extern "C"
