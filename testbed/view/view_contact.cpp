// The stand-in view server's contact call (procedure 1): the view of the request's uuid
// answers with its protocol level and uuid; a view the model does not hold is not found.
#include "testbed/view/view_server.h"

namespace testbed {

void ViewServer::add_contact() {
  server_.on(VIEW_PROC_CONTACT, [this](const Request &req) {
    view_contact_req_t in{};
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_view_contact_req_t), &in))
      return Answer{GARBAGE_ARGS, {}, AUTH_OK};
    view_contact_reply_t out{};
    out.hdr.xid = in.hdr.xid;
    {
      std::lock_guard<std::mutex> g(lock_);
      const View *v = model_.find_or_adopt(in.hdr.view_uuid);
      if (v != nullptr) {
        out.protocol = v->protocol;
        out.server_uuid = v->uuid;
      } else {
        out.hdr.status = TBS_ST_NOT_FOUND;
      }
      if (std::optional<int32_t> s = take_status(VIEW_PROC_CONTACT)) out.hdr.status = *s;
      if (contact_protocol_) out.protocol = *contact_protocol_;
      if (contact_uuid_) out.server_uuid = *contact_uuid_;
    }
    return Answer{SUCCESS, encode(reinterpret_cast<xdrproc_t>(xdr_view_contact_reply_t), &out),
                  AUTH_OK};
  });
}

}  // namespace testbed
