// The load scopes of an automatic view: the requested scopes merged with the records the view
// server keeps (new ones recorded and loaded, old ones removed), and the automatic scope whose
// per-VOB scopes are loaded only when their generation numbers say they changed.
#include "view/ws/ws_auto.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tbs/tbs_product.h"
#include "view/clnt/view_frz.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_name.h"
#include "view/ws/ws_scope.h"
#include "vob/api/vob_ob.h"
#include "ws_load_priv.h"

namespace {

namespace ws_auto {

// The load status that ws_load_automatic_per_vob_scope turns into its unreadable flag and a result
// of 0, so one such VOB does not count as a failed load.
constexpr tbs_status_t kNoAccess = 1063;
constexpr const char kGuard[] = "Unexpected load scope: \"%s\" does not hold.\n";
constexpr const char kNoInvalidate[] = "Failed to invalidate Automatic load scope per request: %s\n";
constexpr const char kNoScopes[] = "Can't get load scopes from view freeze DB: %s\n";
constexpr const char kNoRemove[] =
    "Unable to remove per-VOB load scope of VOB replica uuid %s in automatic view: %s\n";
constexpr const char kNoUpdate[] =
    "Failed to update per-VOB load scope of VOB replica uuid %s in automatic view: %s\n";
constexpr const char kNoGen[] =
    "Can't update per-VOB load scope generation number VOB replica uuid %s : %s\n";

// A guard on data the view server and the driver never produce: an internal error and 1001
// rather than the end of the process.
tbs_status_t guard_failed(const char *expr, int line) {
  tbs_log_int_error(ws::kFacility, kGuard, -1, __FILE__, line, nullptr, expr);
  return TBS_ST_ERROR;
}

std::string uuid_text(const tbs_uuid_t &u) {
  char b[64];
  return tbs_uuid_to_str(&u, b);
}

// Automatic records come in two kinds, told apart by the replica uuid: the automatic scope itself
// has a nil one, a per-VOB scope has the uuid of its VOB replica.
bool is_auto(const view_frz_load_scope_info_t &s) { return LOAD_SCOPE_IS_AUTOMATIC_SCOPE(&s) != 0; }
bool is_per_vob(const view_frz_load_scope_info_t &s) { return is_auto(s) && !ws::nil(s.replica_uuid); }

// A scope's sort key, as ws_scope_cmp orders them, and where it is in its list.
struct Key {
  ws_scope_rec_t rec;
  // Only the keys are sorted, so this index is the way back from a key to its entry; remove_mark
  // is indexed by it as well.
  int index;
};

std::vector<Key> sorted_keys(view_frz_load_scope_info_t *list, int count) {
  // A count of zero or less gives no keys, and the list is then not touched.
  std::vector<Key> keys(size_t(count > 0 ? count : 0));
  for (size_t i = 0; i < keys.size(); ++i) {
    tbs_uuid_to_oid(&list[i].scope_oid, &keys[i].rec.oid);
    keys[i].rec.pname = list[i].pathname;
    keys[i].index = int(i);
  }
  const auto less = [](const Key &a, const Key &b) { return ws_scope_cmp(&a.rec, &b.rec) < 0; };
  // The view server keeps its records in order: most lists need no sorting.
  if (!std::is_sorted(keys.begin(), keys.end(), less)) std::stable_sort(keys.begin(), keys.end(), less);
  return keys;
}

// Pathnames equal with slashes counted as backslashes.
bool same_pname(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // Letters are compared exactly and a trailing separator counts: "/a/b" equals "\a\b", but "\a"
    // differs from "\a\" because the end of one meets a backslash in the other.
    const char x = *a == '/' ? '\\' : *a, y = *b == '/' ? '\\' : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// The pathname a per-VOB scope loads: its own under a leading backslash, less one trailing
// backslash.
std::string per_vob_pname(const char *p) {
  // "src\" gives "\src". An empty pathname gives "\", which the size test keeps, so the result is
  // never empty.
  std::string out = std::string("\\") + p;
  if (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

// The recorded scopes, freed on every exit.
struct Recorded {
  view_clnt_handle_t *view = nullptr;
  view_frz_load_scope_info_t *list = nullptr;
  int count = 0;
  Recorded() = default;
  // Not copyable: two objects holding one list would both free it.
  Recorded(const Recorded &) = delete;
  Recorded &operator=(const Recorded &) = delete;
  ~Recorded() {
    if (list != nullptr) view_frz_free_load_scopes(view, list, count);
  }
  // To be called once for each object, since a second call would overwrite the only pointer to the
  // first list. The view is kept for the destructor, so the handle must outlive this object.
  tbs_status_t read(view_clnt_handle_t *v) {
    view = v;
    return view_frz_get_load_scopes(v, &list, &count);
  }
};

// Records the scope under its oid, pathname and replica uuid. Success with exception counts as
// success here and in drop_scope, so callers need only test for 0.
tbs_status_t store_scope(ws_handle_t *w, const view_frz_load_scope_info_t &s) {
  const tbs_status_t st =
      view_frz_set_load_scope(w->view, &s.scope_oid, s.pathname, &s.replica_uuid, &s);
  return st == TBS_ST_SUCCESS_WITH_EXCEPTION ? 0 : st;
}

// The same call as store_scope with a null last argument, which removes the record instead of
// writing it.
tbs_status_t drop_scope(ws_handle_t *w, const view_frz_load_scope_info_t &s) {
  const tbs_status_t st =
      view_frz_set_load_scope(w->view, &s.scope_oid, s.pathname, &s.replica_uuid, nullptr);
  return st == TBS_ST_SUCCESS_WITH_EXCEPTION ? 0 : st;
}

}  // namespace ws_auto

}  // namespace

extern "C" {

// Walks both sorted lists in step: a key only in the request is recorded and loaded, a key in both
// is loaded, a key only in the records is marked for removal. The automatic scope must be in both
// lists. A result of 0 does not mean that every scope loaded, because single failures are only
// counted in failures.
tbs_status_t ws_load_scopes_auto_int(ws_handle_t *w, view_frz_load_scope_info_t *scopes,
                                     int count, int *failures) {
  using namespace ws_auto;
  ws::trace_called(ws::kFacility, "ws_load_scopes_auto_int");
  *failures = 0;
  Recorded rec;
  tbs_status_t st = rec.read(w->view);
  if (st != 0) return st;
  const int n_rec = rec.count > 0 ? rec.count : 0;
  const int n_req = count > 0 ? count : 0;
  std::vector<char> remove_mark;
  std::vector<Key> req_keys, rec_keys;
  // The working vectors are all built here, so running out of memory is reported before any scope
  // is recorded, loaded or removed.
  try {
    remove_mark.assign(size_t(n_rec), 0);
    req_keys = sorted_keys(scopes, n_req);
    rec_keys = sorted_keys(rec.list, n_rec);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
  int failed = 0;
  // Counts a failure; false when the session was cancelled and the run must stop.
  auto count_one = [&](tbs_status_t one) {
    // A failed scope raises the count and the run goes on to the next one; only a cancelled
    // session makes this return false.
    if (one != 0 && one != TBS_ST_SUCCESS_WITH_EXCEPTION) ++failed;
    return !w->cancelled;
  };
  // A requested scope the view has not recorded: recorded, then loaded.
  auto add_new = [&](view_frz_load_scope_info_t &s) -> tbs_status_t {
    // The view server must already hold any automatic scope that is asked for, so one without a
    // record is refused.
    if (is_auto(s)) return guard_failed("!LOAD_SCOPE_IS_AUTOMATIC_SCOPE(scope_rv_p)", __LINE__);
    // This changes the caller's entry: the nil uuid keeps an added scope from being recorded as a
    // per-VOB one.
    s.replica_uuid = tbs_uuid_t{};
    tbs_status_t one = store_scope(w, s);
    // Loaded only once it is recorded, so a scope whose record fails is not loaded and counts as
    // one failure.
    if (one == 0) one = ws_load_one_scope(nullptr, w, &s, nullptr);
    return count_one(one) ? 0 : TBS_ST_ERROR;
  };
  int auto_index = -1;
  size_t i = 0, j = 0;
  while (st == 0 && i < req_keys.size() && j < rec_keys.size()) {
    // With a and c requested and b and c recorded, in that order, a is added, b is marked for
    // removal and c is loaded.
    const int c = ws_scope_cmp(&req_keys[i].rec, &rec_keys[j].rec);
    view_frz_load_scope_info_t &r = rec.list[rec_keys[j].index];
    if (c < 0) {
      st = add_new(scopes[req_keys[i++].index]);
    } else if (c == 0) {
      if (is_per_vob(r)) {
        // Handled inside the automatic scope.
      } else if (is_auto(r)) {
        // Only noted here; its load waits until the requested scopes are done.
        auto_index = rec_keys[j].index;
      } else if (!count_one(ws_load_one_scope(nullptr, w, &r, nullptr))) {
        st = TBS_ST_ERROR;
      }
      ++i;
      ++j;
    } else {
      // Per-VOB records are kept although nobody asked for them: ws_load_automatic_scope decides
      // whether they stay.
      if (!is_per_vob(r)) remove_mark[size_t(rec_keys[j].index)] = 1;
      ++j;
    }
  }
  for (; st == 0 && i < req_keys.size(); ++i) st = add_new(scopes[req_keys[i].index]);
  // What is left of the records was not requested. Only scopes that are not automatic are marked.
  for (; st == 0 && j < rec_keys.size(); ++j)
    if (!is_auto(rec.list[rec_keys[j].index])) remove_mark[size_t(rec_keys[j].index)] = 1;
  if (st == 0 && auto_index == -1) st = guard_failed("auto_scope_index != -1", __LINE__);
  // By now the new scopes are recorded, which matters because ws_load_automatic_scope compares
  // per-VOB scopes with the recorded ones.
  if (st == 0 && !count_one(ws_load_one_scope(nullptr, w, &rec.list[auto_index], nullptr)))
    st = TBS_ST_ERROR;
  // The removals in the order ws_scope_cmp gives.
  if (st == 0 && !w->cancelled) {
    // Removal comes last, so a guard failure or a cancelled session before this point leaves every
    // old record in place.
    for (size_t k = 0; k < rec_keys.size() && st == 0; ++k) {
      const int at = rec_keys[k].index;
      if (remove_mark[size_t(at)] && !count_one(drop_scope(w, rec.list[at]))) st = TBS_ST_ERROR;
    }
  }
  *failures = failed;
  return st;
}

tbs_status_t ws_load_automatic_scope(const view_frz_load_scope_info_t *scope, ws_handle_t *w,
                                     int *unreadable) {
  using namespace ws_auto;
  ws::trace_called(ws::kFacility, "ws_load_automatic_scope");
  *unreadable = 0;
  // Without this preference nothing is loaded, and dropping the scope's record is how the
  // invalidation is done.
  if (!(w->prefs & WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE)) {
    const tbs_status_t st = drop_scope(w, *scope);
    if (st != 0) ws::say(IMSG_KIND_ERROR, kNoInvalidate, tbs_strerror(st));
    return st;
  }
  Recorded rec;
  tbs_status_t st = rec.read(w->view);
  if (st != 0) {
    ws::say(IMSG_KIND_ERROR, kNoScopes, tbs_strerror(st));
    return st;
  }
  const uint32_t op_gen = w->session_generation;
  for (int i = 0; i < rec.count; ++i) {
    view_frz_load_scope_info_t &r = rec.list[i];
    // A per-VOB scope is current when its generation lies from op_gen to the automatic scope's
    // own, both included. With op_gen 5 and scope generation 7, scopes at 5 to 7 are skipped,
    // while 4 and 8 are loaded again. With 5 and 3 the range is empty and every per-VOB scope is
    // handled.
    if (!is_per_vob(r) || (r.generation >= op_gen && r.generation <= scope->generation)) continue;
    const std::string vob = uuid_text(r.replica_uuid);
    const std::string loads = per_vob_pname(r.pathname);
    // Looks for a recorded scope, not automatic, that names the same place, either as recorded
    // ("src") or in the form that is loaded ("\src").
    int shadow = -1;
    for (int j = 0; j < rec.count && shadow < 0; ++j)
      if (!is_auto(rec.list[j]) && (same_pname(rec.list[j].pathname, r.pathname) ||
                                    same_pname(rec.list[j].pathname, loads.c_str())))
        shadow = j;
    // The search takes only scopes that are not automatic and r is automatic, so the two cannot be
    // the same entry.
    if (shadow == i) return guard_failed("i != j", __LINE__);
    tbs_status_t one = 0;
    if (shadow >= 0) {
      // The other scope covers this pathname in its own right, so the per-VOB record goes and
      // nothing is loaded for it. A failed removal is only a warning, and one is cleared so that
      // the loop continues.
      one = drop_scope(w, r);
      if (one != 0) ws::say(IMSG_KIND_WARNING, kNoRemove, vob.c_str(), tbs_strerror(one));
      one = 0;
    } else {
      int vob_unreadable = 0;
      one = ws_load_automatic_per_vob_scope(&vob_unreadable, &r, w);
      if (vob_unreadable) *unreadable = 1;
      if (one != 0) {
        ws::say(IMSG_KIND_ERROR, kNoUpdate, vob.c_str(), tbs_strerror(one));
      } else {
        // The new generation is stored only after a load that returned 0. After a failure the old
        // number stays on record, so the scope still counts as out of date.
        r.generation = op_gen;
        one = store_scope(w, r);
        if (one != 0) ws::say(IMSG_KIND_ERROR, kNoGen, vob.c_str(), tbs_strerror(one));
      }
    }
    // A failed VOB ends the loop only if the session was cancelled; otherwise its message is the
    // only trace and the other VOBs still get their turn.
    if (one != 0 && w->cancelled) return one;
  }
  return 0;
}

tbs_status_t ws_load_automatic_per_vob_scope(int *unreadable,
                                             const view_frz_load_scope_info_t *scope,
                                             ws_handle_t *w) {
  using namespace ws_auto;
  ws::trace_called(ws::kFacility, "ws_load_automatic_per_vob_scope");
  if (scope == nullptr) return guard_failed("scope_p != NULL", __LINE__);
  *unreadable = 0;
  ws_vobh_t vob = nullptr;
  tbs_status_t st = ws_get_vob(&vob, 0, &scope->replica_uuid);
  if (st != 0) return st;
  tbs_oid_t family{};
  st = vob_ob_get_vob_oid(vob, &family);
  if (st != 0) return st;
  // Observers hear of the VOB before any of it is loaded, and an observer that returns an error
  // stops the load here.
  st = ws::notify(w, &ws_load_observer_t::vob_begin, &scope->replica_uuid,
                  static_cast<const tbs_oid_t *>(&family));
  if (st != 0) return st;
  // The scope's pathname under a leading backslash, less one trailing backslash.
  view_frz_load_scope_info_t one{};
  const std::string p = per_vob_pname(scope->pathname);
  // Equality is refused too, because the copy below also needs room for the terminating null.
  if (p.size() >= sizeof one.pathname) {
    ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  std::memcpy(one.pathname, p.c_str(), p.size() + 1);
  // The load gets a blank record holding only the pathname, so the replica uuid and generation of
  // the per-VOB scope are not passed on.
  st = ws_load_one_scope_int(nullptr, w, &one, nullptr);
  if (st == kNoAccess) {
    *unreadable = 1;
    st = 0;
  }
  if (st != 0) return st;
  return ws::notify(w, &ws_load_observer_t::vob_end);
}

}  // extern "C"
