// The version cursor of the pool checker: every version of a VOB, then every derived-object
// version, in batches read by the object layer's per-meta-type scan, each batch in a read
// transaction of its own.
#include <cstdlib>

#include "ck_priv.h"
#include "vob/check/ck_utl.h"
#include "vob/object/ob_d.h"

struct ck_ver_cursor {
  ob_cursor_t *scan;  // NULL between scans
  int32_t kind;       // 0 versions, 1 derived-object versions, 2 after both
  tbs_dbid_t *batch;
  int32_t capacity;
  int32_t count;
  int32_t position;
  int32_t finished;
};

namespace {

constexpr const char kCkVerModule[] = "ck_ver";
constexpr int32_t kCkVerBatch = 256;
// The meta-types walked, in order: versions, then derived-object versions.
constexpr vob_mtype_t kKinds[] = {8, 6};
constexpr int32_t kKindCount = 2;

}  // namespace

extern "C" {

tbs_status_t ck_next_ver(vobh_t vobh, ck_ver_cursor_t **cursor, tbs_dbid_t *dbid) {
  *dbid = 0;
  if (*cursor == nullptr) {
    auto *c = static_cast<ck_ver_cursor_t *>(calloc(1, sizeof(ck_ver_cursor_t)));
    if (c == nullptr) return vob::ck::unexpected(kCkVerModule, __LINE__);
    c->batch = static_cast<tbs_dbid_t *>(malloc(sizeof(tbs_dbid_t) * kCkVerBatch));
    if (c->batch == nullptr) {
      free(c);
      return vob::ck::unexpected(kCkVerModule, __LINE__);
    }
    c->capacity = kCkVerBatch;
    *cursor = c;
  }
  ck_ver_cursor_t *c = *cursor;
  if (c->finished != 0) return ck_ver_cursor_close(vobh, cursor);
  if (c->position >= c->count && c->kind < kKindCount) {
    if (tbs_status_t st =
            ob_next_objs(vobh, kKinds[c->kind], &c->scan, c->capacity, c->batch, &c->count);
        st != 0)
      return st;
    c->position = 0;
    if (c->scan == nullptr) {
      ++c->kind;
      c->count = 0;
    }
  }
  if (c->position < c->count) *dbid = c->batch[c->position++];
  if (c->kind >= kKindCount && c->scan == nullptr && c->position >= c->count) {
    if (*dbid != 0)
      c->finished = 1;
    else
      return ck_ver_cursor_close(vobh, cursor);
  }
  return 0;
}

tbs_status_t ck_ver_cursor_close(vobh_t vobh, ck_ver_cursor_t **cursor) {
  if (*cursor == nullptr) return 0;
  ck_ver_cursor_t *c = *cursor;
  free(c->batch);
  if (c->scan != nullptr) (void)ob_cursor_close(vobh, &c->scan);
  free(c);
  *cursor = nullptr;
  return 0;
}

}  // extern "C"
