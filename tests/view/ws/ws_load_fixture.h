// Test support of the load engine's tests against the stand-in view server: an observer that
// records what it saw, and view 1 seeded with VOB v and a workspace on it.
#ifndef QL_TESTS_VIEW_WS_WS_LOAD_FIXTURE_H
#define QL_TESTS_VIEW_WS_WS_LOAD_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view/ws/ws_observer.h"
#include "view_calls.h"
#include "view_fixture.h"
#include "ws_host.h"
#include "ws_lookup_priv.h"
#include "ws_view_seed.h"

namespace wsload {

using viewtest::Servers;
using viewtest::view_uuid;
using wsseed::fh;
using wsseed::vst;

// The text of the file `win`, "<missing>" when it cannot be read.
inline std::string log_text(const std::string &win) { return wstest::get_file(win); }

// Events an observer saw, "begin v\a.c", "end v\a.c 0", "dir v" ...; it cancels at the begin of
// `cancel_at`.
struct Recorder {
  std::vector<std::string> seen;
  std::string cancel_at;
  ws_load_observer_t o{};
  Recorder() {
    o.context = this;
    o.load_obj_begin = [](ws_load_observer_t *x, const char *p, int *cancel) {
      auto *r = static_cast<Recorder *>(x->context);
      r->seen.push_back(std::string("begin ") + p);
      *cancel = r->cancel_at == p ? 1 : 0;
      return tbs_status_t(0);
    };
    o.load_obj_end = [](ws_load_observer_t *x, const char *p, const view_ws_wso_upd_info_t *u,
                        int *cancel) {
      static_cast<Recorder *>(x->context)->seen.push_back(std::string("end ") + p + " " +
                                                          std::to_string(u->status));
      *cancel = 0;
      return tbs_status_t(0);
    };
    o.end_session = [](ws_load_observer_t *x, const char *log, int web, int *cancel) {
      static_cast<Recorder *>(x->context)->seen.push_back(std::string("session ") + log + " " +
                                                          std::to_string(web));
      *cancel = 0;
      return tbs_status_t(0);
    };
    o.unvisited_wso = [](ws_load_observer_t *x, ws_unvisited_wso_t *rec, int *cancel) {
      static_cast<Recorder *>(x->context)->seen.push_back(
          std::string("unvisited ") + rec->dir_pname + "\\" + rec->leaf + " " +
          std::to_string(rec->disposition) + " " + std::to_string(rec->remove_action));
      *cancel = 0;
      return tbs_status_t(0);
    };
  }
};

class WsLoadView : public viewtest::ViewTest {
 protected:
  std::string event_log() { return wsseed::event_log_at(host().path()); }
  static testbed::View &view(Servers &s) { return *s.a.model().find(view_uuid(1)); }
  static testbed::ViewLoaded &loaded(Servers &s, const std::string &dir, const std::string &name,
                                     uint32_t type, int32_t action, int32_t state) {
    testbed::ViewLoaded l;
    l.dir_pathname = dir;
    l.name = name;
    l.answer.fstat.type = type;
    l.answer.fstat.size = type == 1 ? 3 : 0;
    l.answer.action = action;
    l.answer.name_state = state;
    view(s).snap.loaded.push_back(l);
    return view(s).snap.loaded.back();
  }
  // VOB v (replica 1) at root 1 holding the file a.c (2), the directory lib (3) with c.h (4)
  // and x.c (5) that nothing loads; the load rule \v; "old" loaded before but gone from the VOB.
  static void seed(Servers &s) {
    testbed::ViewFixture f(s.a.model());
    f.on(view_uuid(1))
        .dir(fh(1), {})
        .file(fh(1), "a.c", fh(2), vst(8))
        .file(fh(1), "lib", fh(3), vst(3, 2))
        .file(fh(3), "c.h", fh(4), vst(8))
        .file(fh(1), "x.c", fh(5), vst(8));
    testbed::View &v = f.current();
    v.replica_roots = {{wsseed::replica(1), fh(1)}};
    for (testbed::ViewObject &o : v.objects)
      if (wsseed::same(o.fhandle, fh(1))) o.vstat.mtype = 3;
    v.snap.load_rules = {"\\v"};
    constexpr int32_t kNew = VIEW_WS_WSO_UPD_ACTION_OVERWRITE;
    loaded(s, "v", "", 2, kNew, VIEW_WS_NAME_STATE_EMPTY);
    loaded(s, "v", "a.c", 1, kNew, VIEW_WS_NAME_STATE_EMPTY);
    loaded(s, "v", "lib", 2, kNew, VIEW_WS_NAME_STATE_EMPTY);
    loaded(s, "v\\lib", "c.h", 1, kNew, VIEW_WS_NAME_STATE_EMPTY);
    loaded(s, "v", "x.c", 1, VIEW_WS_WSO_UPD_ACTION_NONE, VIEW_WS_NAME_STATE_SAME_VERSION);
    loaded(s, "v", "old", 1, VIEW_WS_WSO_UPD_ACTION_NONE, VIEW_WS_NAME_STATE_SAME_VERSION);
  }

 public:
  static testbed::View &view_of(Servers &s) { return view(s); }
  static void seed_view(Servers &s) { seed(s); }

 protected:
  static void handle(ws_handle_t *w) {
    wsseed::handle(w);
    w->text_mode_known = 1;
    w->hijacked_mode_known = 1;
    ws::set_lookup_vob_prefix(wsseed::two_vobs);
  }
};

}  // namespace wsload

#endif
