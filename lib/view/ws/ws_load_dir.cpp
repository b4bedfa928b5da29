// The walk of one directory's entries during a workspace load: the entries read in batches from
// the view server (or from its listing of what is loaded), each loaded in listing order, the
// subdirectories of a post-order walk after their siblings, and the visited table kept.
#include <cstring>
#include <string>
#include <vector>

#include "tbs/tbs_product.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_cache.h"
#include "view/clnt/view_frz.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_load_obj.h"
#include "view/ws/ws_name.h"
#include "ws_load_priv.h"

namespace {

namespace ws_ldir {

constexpr tbs_status_t kNoAccess = 1063;
constexpr uint32_t kUnreadableMark = 0x100000u;
constexpr uint32_t kBatchBytes = 1024;
constexpr size_t kFrozenBytes = 0x43000;
constexpr size_t kFirstRecords = 16;

constexpr const char kHead[] = "dir %s item %s wso_item %s\n";
constexpr const char kNoLookup[] = "Unable to lookup \"%s\": %s.\n";
constexpr const char kNoRead[] = "Unable to read directory \"%s\": %s.\n";
constexpr const char kNoEntry[] = "Unable to load \"%s\".\n";
constexpr const char kNoSub[] = "Unable to load \"%s%s%s\".\n";
constexpr const char kFailed[] = "ws_load_dir_ents \"%s\": %d failed.\n";

}  // namespace ws_ldir

}  // namespace

extern "C" {

tbs_status_t ws_load_dir_ents(ws_handle_t *w, const view_fhandle_t *parent_fh,
                              const char *dir_pname, const char *leaf, const char *ws_leaf,
                              const char *slink_context, int frozen, ws_xfer_cache_t **cache) {
  using namespace ws_ldir;
  const char *item = leaf != nullptr ? leaf : "";
  ws::trace_at(4, kHead, dir_pname, item, ws_leaf != nullptr ? ws_leaf : "");
  int automatic = 0;
  (void)ws_get_is_automatic_view(w, &automatic);
  const uint32_t prefs = w->prefs;
  const bool postorder = !automatic && (prefs & WS_PREF_WALK_POSTORDER) &&
                         !(prefs & (WS_PREF_WALK_DIRONLY | WS_PREF_WALK_NRECURSE));
  char rel[ws::kPathSize];
  tbs_status_t st = ws_init_fhandle(dir_pname, rel, item);
  if (st != 0) return st;
  bool pushed = false;
  if (slink_context != nullptr) {
    st = ws_push_active_dir_slink(w, slink_context);
    if (st != 0) return st;
    pushed = true;
  }
  std::vector<ws_dir_recurse_info_t *> later;
  later.reserve(kFirstRecords);
  tbs_status_t read_st = 0;
  int failed = 0;
  bool ok_so_far = true;
  view_fhandle_t dir{};
  if (item[0] == '\0') {
    dir = *parent_fh;
  } else {
    view_vstat_t attrs{};
    uint32_t word = 0;
    int flag = 0;
    view_name_state_t state = 0;
    st = view_clnt_cache_name_lookup(w->view, parent_fh, item, 0, rel, &dir, &attrs, &word,
                                     &flag, &state, nullptr);
    if (st != 0 && !(st == kNoAccess && (uint32_t(state) & kUnreadableMark)))
      ws::say(IMSG_KIND_ERROR, kNoLookup, rel, tbs_strerror(st));
  }
  if (st == 0)
    st = ws::notify(w, &ws_load_observer_t::load_dir_ents_begin, static_cast<const char *>(rel));
  int tolerate = 0;
  if (st == 0 && !ws::nil(w->cur_scope.replica_uuid))
    (void)ws_get_acls_perm_behavior(&tolerate, &w->cur_scope.replica_uuid);
  std::vector<char> buffer(frozen ? kFrozenBytes : kBatchBytes);
  uint32_t position = 0;
  bool first_batch = true;
  int end = 0;
  while (st == 0 && !end) {
    std::vector<view_dirent_t> batch;
    if (frozen) {
      const uint32_t room = uint32_t(buffer.size() / sizeof(view_dirent_t));
      const uint32_t ask = room < VIEW_FRZ_READDIR_MAX ? room : VIEW_FRZ_READDIR_MAX;
      auto *entries = reinterpret_cast<view_dirent_t *>(buffer.data());
      uint32_t next = 0, count = 0;
      read_st = view_frz_readdir(w->view, &dir, position, ask, &next, &count, &end, entries);
      if (read_st == TBS_ST_NOT_FOUND) {
        read_st = 0;
        break;
      }
      if (read_st == 0) {
        batch.assign(entries, entries + count);
        position = next;
      }
    } else {
      uint32_t next = 0, bytes = 0;
      read_st = view_readdir(w->view, &dir, position, kBatchBytes, &next, &bytes, &end,
                             buffer.data());
      if (read_st == 0) {
        ws::unpack_dirents(buffer.data(), bytes, batch);
        if (batch.empty() && !end) end = 1;
        position = next;
      }
    }
    if (read_st == kNoAccess && tolerate) {
      read_st = 0;
      break;
    }
    if (read_st != 0) {
      ws::say(IMSG_KIND_ERROR, kNoRead, rel, tbs_strerror(read_st));
      break;
    }
    if (automatic && first_batch) (void)ws_visited_enter(w, rel, WS_VISITED_PASS);
    first_batch = false;
    for (const view_dirent_t &e : batch) {
      ws_dir_recurse_info_t *deferred = nullptr;
      int skipped = 0;
      const tbs_status_t est = ws_load_one_dirent(&dir, rel, w, &e, postorder ? &deferred : nullptr,
                                                  nullptr, &skipped, cache);
      if (deferred != nullptr) later.push_back(deferred);
      if (est != 0) {
        ws::say(IMSG_KIND_ERROR, kNoEntry, e.d_name);
        ++failed;
      }
      if (w->cancelled) break;
    }
    if (w->cancelled) break;
  }
  if (read_st == 0 && st == 0 && !w->cancelled) {
    for (ws_dir_recurse_info_t *r : later) {
      const tbs_status_t rst = ws_load_dir_ents(w, &r->dir_fh, r->dir_pname, r->leaf, r->ws_leaf,
                                                r->slink_context, 0, cache);
      if (rst != 0 && !(rst == kNoAccess && tolerate)) {
        ws::say(IMSG_KIND_ERROR, kNoSub, r->dir_pname, "\\", r->leaf);
        ++failed;
      }
      if (w->cancelled) break;
    }
  }
  if (st == 0 && read_st == 0 && w->cancelled) st = TBS_ST_ERROR;
  if (st == 0 && read_st == 0) {
    if (failed > 0) {
      ws::trace_at(1, kFailed, rel, failed);
      st = TBS_ST_ERROR;
    } else {
      if (!automatic) (void)ws_visited_enter(w, rel, WS_VISITED_PASS);
      st = ws::notify(w, &ws_load_observer_t::load_dir_ents_end, static_cast<const char *>(rel));
    }
  }
  if (pushed) (void)ws_pop_active_dir_slink(w);
  ok_so_far = st == 0 && read_st == 0;
  if (!ok_so_far) (void)ws_visited_enter(w, rel, WS_VISITED_FAIL);
  for (ws_dir_recurse_info_t *r : later) {
    ws_dir_recurse_info_dtor(r);
    delete r;
  }
  return read_st != 0 ? read_st : st;
}

}  // extern "C"
