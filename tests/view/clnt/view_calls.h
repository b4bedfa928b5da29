// Small helpers of the view client's control and workspace tests: a handle on one of hostA's
// views, and what a request carried after its header.
#ifndef QL_TESTS_VIEW_CLNT_VIEW_CALLS_H
#define QL_TESTS_VIEW_CLNT_VIEW_CALLS_H

#include "view_fixture.h"
#include "xdr_bytes.h"

namespace viewtest {

// A handle on view n of hostA (its storage at host_path(n)), or nullptr.
inline view_clnt_handle_t *open_a(int n) {
  const tbs_uuid_t u = view_uuid(n);
  view_clnt_handle_t *h = nullptr;
  if (view_get_handle_config("\\\\a\\v", "hostA", host_path(n).c_str(), &u, 1, &h) != 0)
    return nullptr;
  return h;
}

// The request's bytes after its header (client id, xid, uuid and build-session handle).
inline xdr::Bytes after_header(const testbed::Request &r) {
  return r.args.size() < 32 ? xdr::Bytes{} : xdr::Bytes(r.args.begin() + 32, r.args.end());
}

}  // namespace viewtest

#endif
