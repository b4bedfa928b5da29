// Private to lib/view: how the load-state and load-session stubs report a server's failure:
// their message, then the hint that names the view log on the server's host.
#ifndef VIEW_CLNT_VIEW_WS_PRIV_H
#define VIEW_CLNT_VIEW_WS_PRIV_H

#include "ks/imsg.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"
#include "view_msgs.h"

namespace view {

// A status the server answered (not one of the frame's own failures).
inline bool from_server(tbs_status_t st, const view_hdr_reply_t &hdr) {
  return st != 0 && st == hdr.status;
}

inline void log_hint(view_clnt_handle_t *h) {
  imsg_print(IMSG_KIND_ERROR, table(), MSG_VIEW_LOG, view_get_host(h));
}

// The message `msg` of the view table with `args`, then the hint.
template <class... A>
void report(view_clnt_handle_t *h, int msg, A... args) {
  imsg_print(IMSG_KIND_ERROR, table(), msg, args...);
  log_hint(h);
}

}  // namespace view

#endif
