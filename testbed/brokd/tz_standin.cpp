// The stand-in broker's time-zone procedure.
#include "testbed/brokd/tz_standin.h"

#include <cstring>

#include "brokd/clnt_tz.h"

namespace testbed {

namespace {

// Decoding fills the fields in wire order; client_id is not used afterwards, but it has to be read
// so that xid and year land in their places.
struct TzReq {
  int client_id = 0;
  u_int xid = 0;
  int year = 0;
};

bool_t xdr_tz_req(XDR *x, TzReq *r) {
  return xdr_int(x, &r->client_id) && xdr_u_int(x, &r->xid) && xdr_int(x, &r->year);
}

// Writes the high byte first, as XDR wants: 1002 goes out as 00 00 03 EA.
void put32(Bytes *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// The length excludes the padding: "EST" is written as 3, its letters and one zero byte. Padding
// by the size of the whole buffer works because everything written earlier is a multiple of four
// bytes.
void put_string(Bytes *out, const char *text) {
  const size_t n = std::strlen(text);
  put32(out, uint32_t(n));
  out->insert(out->end(), text, text + n);
  while (out->size() % 4 != 0) out->push_back(0);
}

void put_date(Bytes *out, const clnt_tz_date_t &d) {
  for (uint32_t v : {d.year, d.month, d.mday, d.wday, d.hour, d.minute, d.second}) put32(out, v);
}

}  // namespace

void serve_tzinfo(Brokd &brokd, int32_t refused) {
  brokd.server().on(BROKD_PROC_TZINFO, [refused](const Request &req) {
    TzReq in;
    if (!req.decode_args(reinterpret_cast<xdrproc_t>(xdr_tz_req), &in))
      return Answer{GARBAGE_ARGS, {}};
    clnt_tz_info_t *info = nullptr;
    const bool built = clnt_tz_get_info(in.year, &info) == CLNT_TZ_SUCCESS;
    Bytes out;
    put32(&out, in.xid);
    put32(&out, uint32_t(built ? 0 : refused));
    // A refused year gets just the xid and the status.
    if (built) {
      put32(&out, uint32_t(info->version));
      put32(&out, info->flags);
      // Passing through int32_t keeps a negative value's two's complement form, so -3600 becomes
      // FFFFF1F0.
      put32(&out, uint32_t(int32_t(info->offset)));
      put32(&out, uint32_t(int32_t(info->bias)));
      put_string(&out, info->st_name);
      put_string(&out, info->dt_name);
      put_date(&out, info->st_trans);
      put_date(&out, info->dt_trans);
    }
    clnt_tz_free_info(&info);
    return Answer{SUCCESS, out};
  });
}

}  // namespace testbed
