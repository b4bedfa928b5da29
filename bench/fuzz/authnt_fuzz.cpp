// libFuzzer target of the NT flavour's credential, which a server reads from any caller.  Any
// input must decode or be refused without an access outside it or a leak: into a record with
// no buffers (then encoded again and freed), into a caller's name buffer and small group array,
// and through the server authenticator, whose SIDs must all lie inside its area.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ks/authnt.h"

namespace {

bool decode(std::vector<uint8_t> &bytes, authnt_parms_t *p) {
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_DECODE);
  const bool ok = xdr_authnt_parms(&xdrs, p);
  XDR_DESTROY(&xdrs);
  return ok;
}

void check_inside(const char *area, const void *p, size_t size) {
  const char *c = static_cast<const char *>(p);
  if (c < area || c + size > area + AUTHNT_SVC_AREA_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);

  authnt_parms_t p{};
  if (decode(bytes, &p)) {
    if (!p.user_sid || !p.group_sid || strlen(p.machine_name) > AUTHNT_MAX_MACHINE_NAME) abort();
    std::vector<char> out(2 * size + 64);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), u_int(out.size()), XDR_ENCODE);
    (void)xdr_authnt_parms(&xdrs, &p);  // groups that are not account SIDs stay behind
    XDR_DESTROY(&xdrs);
    xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
    xdr_authnt_parms(&xdrs, &p);
    XDR_DESTROY(&xdrs);
  } else if (p.user_sid || p.group_sid || p.group_sids) {
    abort();
  }

  char name[AUTHNT_SVC_NAME_SIZE];
  nt_sid_t *groups[4] = {};
  authnt_parms_t q{0, name, nullptr, nullptr, 4, groups};
  if (decode(bytes, &q)) {
    if (q.group_count > 4) abort();
    free(q.user_sid);
    free(q.group_sid);
    for (nt_sid_t *g : groups) free(g);
  }

  alignas(8) char area[AUTHNT_SVC_AREA_SIZE];
  SVCXPRT xprt{};
  svc_req req{};
  req.rq_clntcred = area;
  req.rq_xprt = &xprt;
  rpc_msg msg{};
  msg.rm_call.cb_cred.oa_flavor = AUTH_NT;
  msg.rm_call.cb_cred.oa_base = reinterpret_cast<caddr_t>(bytes.data());
  msg.rm_call.cb_cred.oa_length = u_int(bytes.size());
  if (authnt_svc_authenticate(&req, &msg) == AUTH_OK) {
    const auto *r = reinterpret_cast<const authnt_parms_t *>(area);
    check_inside(area, r->user_sid, 8);
    check_inside(area, r->group_sid, 8);
    if (r->group_count > AUTHNT_SVC_MAX_GROUPS) abort();
    for (uint32_t i = 0; i < r->group_count; ++i)
      check_inside(area, r->group_sids[i], 8 + 4 * size_t(r->group_sids[i]->sub_authority_count));
  }
  return 0;
}
