// The registry procedures of the broker on the wire: XDR filters of their records, and one
// call per procedure over a broker handle.
#include "brokd/rgy_xdr.h"

#include <cstring>
#include <string>

#include "brokd/brokd_hostinfo.h"
#include "ks/nirpc.h"
#include "ks/stg.h"
#include "tbs/tbs_xdr.h"


namespace {

// Claimed array lengths past this are refused before anything is allocated: no registry
// reply holds that many entries or descriptions.
constexpr u_int kArrayMax = 1u << 20;

// The strings named in these records pass through here with their own limit, which xdr_string
// checks in both directions. When decoding into a null pointer it allocates the string, which is
// why replies must start out cleared.
bool_t text(XDR *x, char **s, u_int max) { return xdr_string(x, s, max); }

bool_t uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }

// The fields of a reply after its header are there only when the status is 0.
bool_t reply_header(XDR *x, brokd_hdr_reply_t *h, bool *more) {
  // The same filter runs for encoding, decoding and freeing. When a reply is freed, the status
  // still in the record decides whether the later fields are visited, so it must stay as decoded
  // until then.
  if (!xdr_brokd_hdr_reply_t(x, h)) return FALSE;
  *more = h->status == 0;
  return TRUE;
}

// These three values open the requests that address one database. The order of the calls is the
// order on the wire, and the first failure stops the rest.
bool_t db_head(XDR *x, brokd_hdr_req_t *h, int32_t *db, int32_t *version) {
  return xdr_brokd_hdr_req_t(x, h) && xdr_int32_t(x, db) && xdr_int32_t(x, version);
}

// Everything of a plain get request except the maximum, which xdr_brokd_registry_get_req_t adds
// after the position.
bool_t get_head(XDR *x, brokd_registry_get_req_t *r) {
  return db_head(x, &r->hdr, &r->db, &r->version) && xdr_rgy_dbstamp_t(x, &r->stamp) &&
         text(x, &r->region, RGY_WIRE_REGION_MAX) && xdr_uint32_t(x, &r->position);
}

// For replies whose whole result is the status in the header; the six filters at the end of this
// group share it.
bool_t rgy_xdr_status_only(XDR *x, brokd_hdr_reply_t *r) { return xdr_brokd_hdr_reply_t(x, r); }

}  // namespace

extern "C" bool_t xdr_rgy_dbstamp_t(XDR *xdrs, rgy_dbstamp_t *stamp) {
  return uuid(xdrs, &stamp->first) && uuid(xdrs, &stamp->second);
}

// Besides being called directly, this is the element filter given to xdr_array and xdr_pointer, so
// it must keep the two-argument form. Both hand it zeroed memory when they allocate, so the text
// pointer starts null and xdr_string allocates it.
extern "C" bool_t xdr_rgy_elist_entry_t(XDR *xdrs, rgy_elist_entry_t *entry) {
  return xdr_uint32_t(xdrs, &entry->entry_number) &&
         text(xdrs, &entry->text, RGY_WIRE_TEXT_MAX);
}

// The element filter of the database list. The text is its one allocated field here, and
// brokd_rgy_get_db_list has to copy it before the reply is released.
extern "C" bool_t xdr_rgy_db_info_t(XDR *xdrs, rgy_db_info_t *info) {
  return xdr_int32_t(xdrs, &info->number) && text(xdrs, &info->text, RGY_WIRE_KEY_MAX) &&
         uuid(xdrs, &info->uuid1) && uuid(xdrs, &info->uuid2) && xdr_int32_t(xdrs, &info->value);
}

extern "C" bool_t xdr_brokd_registry_get_id_req_t(XDR *xdrs, brokd_registry_get_id_req_t *req) {
  return db_head(xdrs, &req->hdr, &req->db, &req->version);
}

extern "C" bool_t xdr_brokd_registry_get_id_reply_t(XDR *xdrs,
                                                    brokd_registry_get_id_reply_t *reply) {
  bool more = false;
  if (!reply_header(xdrs, &reply->hdr, &more)) return FALSE;
  if (!more) return TRUE;
  // The unused number still takes up four bytes before the stamp; leaving it out would shift
  // everything read after it.
  return xdr_int32_t(xdrs, &reply->unused) && xdr_rgy_dbstamp_t(xdrs, &reply->stamp);
}

extern "C" bool_t xdr_brokd_registry_get_dtm_req_t(XDR *xdrs,
                                                   brokd_registry_get_dtm_req_t *req) {
  return db_head(xdrs, &req->hdr, &req->db, &req->version);
}

extern "C" bool_t xdr_brokd_registry_get_dtm_reply_t(XDR *xdrs,
                                                     brokd_registry_get_dtm_reply_t *reply) {
  bool more = false;
  if (!reply_header(xdrs, &reply->hdr, &more)) return FALSE;
  if (!more) return TRUE;
  // The beginning matches the get_id reply, and the two uuids follow the stamp.
  return xdr_int32_t(xdrs, &reply->unused) && xdr_rgy_dbstamp_t(xdrs, &reply->stamp) &&
         uuid(xdrs, &reply->uuid1) && uuid(xdrs, &reply->uuid2);
}

extern "C" bool_t xdr_brokd_registry_get_db_req_t(XDR *xdrs, brokd_registry_get_db_req_t *req) {
  // No database number here: the version follows the header directly, so db_head does not fit.
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_int32_t(xdrs, &req->version) &&
         xdr_int32_t(xdrs, &req->selector);
}

extern "C" bool_t xdr_brokd_registry_get_db_reply_t(XDR *xdrs,
                                                    brokd_registry_get_db_reply_t *reply) {
  bool more = false;
  if (!reply_header(xdrs, &reply->hdr, &more)) return FALSE;
  if (!more) return TRUE;
  // When decoding into a null pointer, xdr_array allocates the elements after checking the count
  // against kArrayMax. When freeing, it runs the element filter on each entry first, which
  // releases the texts, and then releases the array.
  return xdr_int32_t(xdrs, &reply->unused) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&reply->list.val), &reply->list.count,
                   kArrayMax, sizeof(rgy_db_info_t),
                   reinterpret_cast<xdrproc_t>(xdr_rgy_db_info_t));
}

// The three find requests embed this record as their first part, so a field added here also moves
// their own fields on the wire.
extern "C" bool_t xdr_brokd_registry_get_req_t(XDR *xdrs, brokd_registry_get_req_t *req) {
  return get_head(xdrs, req) && xdr_int32_t(xdrs, &req->maximum);
}

extern "C" bool_t xdr_brokd_registry_findbystring_req_t(XDR *xdrs,
                                                        brokd_registry_findbystring_req_t *req) {
  // The item and the key follow the complete get request, after its maximum.
  return xdr_brokd_registry_get_req_t(xdrs, &req->get) &&
         text(xdrs, &req->item, RGY_WIRE_ITEM_MAX) && text(xdrs, &req->key, RGY_WIRE_KEY_MAX);
}

extern "C" bool_t xdr_brokd_registry_findbyuuid_req_t(XDR *xdrs,
                                                      brokd_registry_findbyuuid_req_t *req) {
  // Same layout as the search by string, except that the key is a uuid in place of text.
  return xdr_brokd_registry_get_req_t(xdrs, &req->get) &&
         text(xdrs, &req->item, RGY_WIRE_ITEM_MAX) && uuid(xdrs, &req->key);
}

extern "C" bool_t xdr_brokd_registry_findbyattr_req_t(XDR *xdrs,
                                                      brokd_registry_findbyattr_req_t *req) {
  // One item name, then an attribute name and its value as two separate strings, both limited to
  // RGY_WIRE_KEY_MAX.
  return xdr_brokd_registry_get_req_t(xdrs, &req->get) &&
         text(xdrs, &req->item, RGY_WIRE_ITEM_MAX) &&
         text(xdrs, &req->attr_name, RGY_WIRE_KEY_MAX) &&
         text(xdrs, &req->attr_value, RGY_WIRE_KEY_MAX);
}

extern "C" bool_t xdr_brokd_registry_get_pattern_req_t(XDR *xdrs,
                                                       brokd_registry_get_pattern_req_t *req) {
  // The fields up to the position repeat those of get_head, but the patterns stand between the
  // position and the maximum. xdr_wrapstring is the two-argument form of xdr_string that xdr_array
  // can call for each element. The array carries its own count, and npatterns is sent again after
  // it as a separate number.
  return db_head(xdrs, &req->hdr, &req->db, &req->version) &&
         xdr_rgy_dbstamp_t(xdrs, &req->stamp) && text(xdrs, &req->region, RGY_WIRE_REGION_MAX) &&
         xdr_uint32_t(xdrs, &req->position) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&req->patterns.val), &req->patterns.count,
                   kArrayMax, sizeof(char *), reinterpret_cast<xdrproc_t>(xdr_wrapstring)) &&
         xdr_int32_t(xdrs, &req->npatterns) && xdr_int32_t(xdrs, &req->maximum);
}

// The entries come in one of two layouts chosen by `form`, and both end up in `entries` as a
// pointer and a count, so copy_entries need not know which one was used. Freeing goes by the same
// `form`, which must therefore not change between decoding and freeing.
extern "C" bool_t xdr_brokd_registry_get_reply_t(XDR *xdrs, brokd_registry_get_reply_t *reply) {
  bool more = false;
  if (!reply_header(xdrs, &reply->hdr, &more)) return FALSE;
  if (!more) return TRUE;
  if (!xdr_int32_t(xdrs, &reply->form) || !xdr_rgy_dbstamp_t(xdrs, &reply->stamp) ||
      !xdr_uint32_t(xdrs, &reply->position))
    return FALSE;
  // Every form other than 1 is read as a counted array, including the 0 of a cleared record;
  // freeing such a record finds a null pointer and has nothing to do.
  if (reply->form != 1)
    return xdr_array(xdrs, reinterpret_cast<char **>(&reply->entries.val),
                     &reply->entries.count, kArrayMax, sizeof(rgy_elist_entry_t),
                     reinterpret_cast<xdrproc_t>(xdr_rgy_elist_entry_t));
  // Form 1: an optional entry, then the count.
  rgy_elist_entry_t *one = reply->entries.val;
  int32_t count = static_cast<int32_t>(reply->entries.count);
  // With a count of 0 the pointer may still be set; dropping it makes the presence flag on the
  // wire agree with the count that follows.
  if (xdrs->x_op == XDR_ENCODE && count == 0) one = nullptr;
  // xdr_pointer works on the local `one`, not on the record: decoding allocates into it when it is
  // null, and freeing sets it to null. Each outcome below therefore has to carry the result back
  // into `entries`.
  const bool_t read = xdr_pointer(xdrs, reinterpret_cast<char **>(&one),
                                  sizeof(rgy_elist_entry_t),
                                  reinterpret_cast<xdrproc_t>(xdr_rgy_elist_entry_t));
  // An entry decoded part way is already allocated: the record keeps it for freeing.
  if (!read && xdrs->x_op == XDR_DECODE) {
    // The count has to match the pointer here as well, because the caller frees the reply even
    // after a failed call.
    reply->entries.val = one;
    reply->entries.count = one != nullptr ? 1 : 0;
  }
  if (!read) return FALSE;
  // The entry is released by now but the record still holds its old address; clearing it keeps a
  // second free from touching that memory.
  if (xdrs->x_op == XDR_FREE) {
    reply->entries.val = nullptr;
    reply->entries.count = 0;
    return TRUE;
  }
  // The encoded form ends with the count, 0 with no entry or the record's own number after one.
  if (xdrs->x_op == XDR_ENCODE) return xdr_int32_t(xdrs, &count);
  // Kept in the record at once, so that freeing after a failure below releases it.
  reply->entries.val = one;
  reply->entries.count = one != nullptr ? 1 : 0;
  // If the count cannot be read, `entries` already describes what was decoded, so the later
  // release still finds the entry.
  if (!xdr_int32_t(xdrs, &count)) return FALSE;
  // The count is taken as the array's: only 0 without an entry and 1 with one can be read
  // without running past what was decoded.
  if ((one == nullptr && count != 0) || (one != nullptr && count != 1)) return FALSE;
  reply->entries.count = static_cast<u_int>(count);
  return TRUE;
}

extern "C" bool_t xdr_brokd_registry_add_req_t(XDR *xdrs, brokd_registry_add_req_t *req) {
  // The stamp goes between the version and the text of the new entry; the broker answers with a
  // status alone.
  return db_head(xdrs, &req->hdr, &req->db, &req->version) &&
         xdr_rgy_dbstamp_t(xdrs, &req->stamp) && text(xdrs, &req->text, RGY_WIRE_TEXT_MAX);
}

extern "C" bool_t xdr_brokd_registry_remove_req_t(XDR *xdrs, brokd_registry_remove_req_t *req) {
  // The entry is named by its number, the same field that a search hands out in entry_number, not
  // by its text.
  return db_head(xdrs, &req->hdr, &req->db, &req->version) &&
         xdr_rgy_dbstamp_t(xdrs, &req->stamp) && xdr_uint32_t(xdrs, &req->entry_number);
}

extern "C" bool_t xdr_brokd_registry_chk_access_req_t(XDR *xdrs,
                                                      brokd_registry_chk_access_req_t *req) {
  // `zero` is sent as the caller gave it; nothing here forces or checks its value.
  return db_head(xdrs, &req->hdr, &req->db, &req->version) && xdr_int32_t(xdrs, &req->zero) &&
         text(xdrs, &req->password, RGY_WIRE_TEXT_MAX);
}

extern "C" bool_t xdr_brokd_registry_clnt_conf_req_t(XDR *xdrs,
                                                     brokd_registry_clnt_conf_req_t *req) {
  // Same shape as the server request below, but the text limit is RGY_WIRE_HOSTS_MAX here and
  // RGY_WIRE_SVR_TEXT_MAX there, so the two filters cannot stand in for each other.
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_int32_t(xdrs, &req->version) &&
         xdr_int32_t(xdrs, &req->kind) && text(xdrs, &req->text, RGY_WIRE_HOSTS_MAX);
}

extern "C" bool_t xdr_brokd_registry_svr_conf_req_t(XDR *xdrs,
                                                    brokd_registry_svr_conf_req_t *req) {
  // A text longer than RGY_WIRE_SVR_TEXT_MAX makes the encoding fail, and the caller then sees a
  // failed call rather than a cut text.
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_int32_t(xdrs, &req->version) &&
         xdr_int32_t(xdrs, &req->kind) && text(xdrs, &req->text, RGY_WIRE_SVR_TEXT_MAX);
}

extern "C" bool_t xdr_brokd_registry_get_backup_req_t(XDR *xdrs,
                                                      brokd_registry_get_backup_req_t *req) {
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_int32_t(xdrs, &req->version);
}

extern "C" bool_t xdr_brokd_registry_get_backup_reply_t(XDR *xdrs,
                                                        brokd_registry_get_backup_reply_t *reply) {
  bool more = false;
  if (!reply_header(xdrs, &reply->hdr, &more)) return FALSE;
  if (!more) return TRUE;
  // brokd_rgy_get_backup copies this text into a buffer whose size it is not told and relies on
  // this limit. Raising it means checking the buffers of all callers first.
  return text(xdrs, &reply->text, RGY_WIRE_HOSTS_MAX);
}

extern "C" bool_t xdr_brokd_registry_set_backup_req_t(XDR *xdrs,
                                                      brokd_registry_set_backup_req_t *req) {
  // The limit is the one used for the get_backup reply, so a text that was read can be written
  // back unchanged.
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_int32_t(xdrs, &req->version) &&
         text(xdrs, &req->text, RGY_WIRE_HOSTS_MAX);
}

// This and the five filters below differ in name alone. Each gives its procedure a filter of its
// own for rgy_xdr_call, so one reply can gain fields later without changing the others.
extern "C" bool_t xdr_brokd_registry_add_reply_t(XDR *xdrs, brokd_registry_add_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}
extern "C" bool_t xdr_brokd_registry_remove_reply_t(XDR *xdrs, brokd_registry_remove_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}
extern "C" bool_t xdr_brokd_registry_chk_access_reply_t(XDR *xdrs,
                                                        brokd_registry_chk_access_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}
extern "C" bool_t xdr_brokd_registry_clnt_conf_reply_t(XDR *xdrs,
                                                       brokd_registry_clnt_conf_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}
extern "C" bool_t xdr_brokd_registry_svr_conf_reply_t(XDR *xdrs,
                                                      brokd_registry_svr_conf_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}
extern "C" bool_t xdr_brokd_registry_set_backup_reply_t(XDR *xdrs,
                                                        brokd_registry_set_backup_reply_t *r) {
  return rgy_xdr_status_only(xdrs, r);
}

// --- Calls ---

namespace {

// The parameter ties a filter to its record type, so the compiler still checks that a filter and
// its record belong together in the calls below; after the cast to xdrproc_t that is lost.
template <class T>
xdrproc_t proc_of(bool_t (*f)(XDR *, T *)) {
  return reinterpret_cast<xdrproc_t>(f);
}

// One call of `proc`: the request's header is filled from the handle, the reply cleared and
// decoded into `reply`, whose first member is its header.  The caller frees the reply.
template <class Req, class Reply>
tbs_status_t rgy_xdr_call(brokd_handle_t *handle, const char *stub, uint32_t proc,
                          brokd_hdr_req_t *hdr, bool_t (*req_f)(XDR *, Req *), Req *req,
                          bool_t (*reply_f)(XDR *, Reply *), Reply *reply,
                          const brokd_hdr_reply_t *reply_hdr, bool quiet_no_proc = false) {
  // `hdr` points into `req`, so what is filled in here is encoded with the rest of the request; it
  // has to happen before clnt_call.
  brokd_next_hdr_req(handle, hdr);
  // Null pointers tell the XDR filters to allocate while decoding, and they leave nothing to free
  // if the call fails early. Clearing before the first return therefore lets callers release the
  // reply whatever the outcome.
  std::memset(static_cast<void *>(reply), 0, sizeof *reply);
  CLIENT *client = brokd_get_rpc_clnt(handle);
  // A missing client gives the same status as a failed call, so callers cannot tell the two apart.
  if (client == nullptr) return TBS_ST_TIMED_OUT;
  const clnt_stat st = clnt_call(client, proc, proc_of(req_f), reinterpret_cast<caddr_t>(req),
                                 proc_of(reply_f), reinterpret_cast<caddr_t>(reply),
                                 brokd_handle_timeout(handle));
  if (st != RPC_SUCCESS) {
    // For procedures a broker may not offer: the caller gets a status of its own and nothing is
    // printed. Without the flag the same answer is reported as a failed call and returned as
    // TBS_ST_TIMED_OUT.
    if (quiet_no_proc && st == RPC_PROCUNAVAIL) return TBS_ST_VERSION_MISMATCH;
    const std::string what = std::string(stub) + " call failed";
    ks_clnt_perror(client, what.c_str());
    return TBS_ST_TIMED_OUT;
  }
  // `reply_hdr` must point into `reply`, where decoding has just stored the broker's status; it is
  // passed on unchanged.
  return reply_hdr->status;
}

// xdr_free runs the filter in its freeing mode, which releases what decoding allocated but not the
// record itself, so it suits the replies kept on the stack. It is meant for replies: a request
// holds borrowed strings that must not be freed.
template <class Reply>
void release(bool_t (*reply_f)(XDR *, Reply *), Reply *reply) {
  xdr_free(proc_of(reply_f), reinterpret_cast<char *>(reply));
}

// xdr_string needs a string to measure when encoding, so null goes out as an empty text. The cast
// drops const because the filters take char pointers, but encoding just reads the characters.
char *wire_text(const char *s) { return const_cast<char *>(s != nullptr ? s : ""); }

// Copies a search reply out; a reply with more entries than asked for hands out nothing.
tbs_status_t copy_entries(const brokd_registry_get_reply_t &reply, int32_t maximum,
                          rgy_dbstamp_t *stamp, uint32_t *position, int32_t *count,
                          rgy_elist_t list) {
  // A negative maximum counts as 0. With a maximum of 10, a reply of 11 entries is refused before
  // the stamp, position, count or list is touched, since the list is the caller's array and has
  // room for what was asked.
  if (reply.entries.count > static_cast<u_int>(maximum < 0 ? 0 : maximum)) return TBS_ST_ERROR;
  *stamp = reply.stamp;
  *position = reply.position;
  *count = static_cast<int32_t>(reply.entries.count);
  for (u_int i = 0; i < reply.entries.count; ++i) {
    list[i].entry_number = reply.entries.val[i].entry_number;
    const char *t = reply.entries.val[i].text;
    // The reply's own texts go away with release, so the caller gets copies; a null text becomes
    // an empty one.
    list[i].text = stg_strdup(t != nullptr ? t : "");
    if (list[i].text == nullptr) return TBS_ST_ENOMEM;
  }
  return TBS_ST_OK;
}

// The common path of the five search calls: send, copy the entries out, release the reply. `hdr`
// is passed separately because the header lies directly in some requests and inside `get` in
// others.
template <class Req>
tbs_status_t rgy_xdr_search(brokd_handle_t *handle, const char *stub, uint32_t proc,
                    bool_t (*req_f)(XDR *, Req *), Req *req, brokd_hdr_req_t *hdr,
                    int32_t maximum, rgy_dbstamp_t *stamp, uint32_t *position, int32_t *count,
                    rgy_elist_t list, bool quiet_no_proc = false) {
  brokd_clnt_list_register(handle);
  brokd_registry_get_reply_t reply{};
  tbs_status_t st = rgy_xdr_call(handle, stub, proc, hdr, req_f, req,
                                 xdr_brokd_registry_get_reply_t, &reply, &reply.hdr, quiet_no_proc);
  // The request holds its own copies of the stamp and position, so the reply's values may now
  // replace the caller's. After a failed call both keep their old values.
  if (st == TBS_ST_OK) st = copy_entries(reply, maximum, stamp, position, count, list);
  // Runs on every path, also after a failed call or copy, because a partly decoded reply can
  // already own memory.
  release(xdr_brokd_registry_get_reply_t, &reply);
  return st;
}

// Sets everything but the header, which rgy_xdr_call fills. The region is borrowed, not copied, so
// the caller's string has to last until the call returns.
void fill_get(brokd_registry_get_req_t *g, int32_t db, int32_t version,
              const rgy_dbstamp_t *stamp, const char *region, uint32_t position,
              int32_t maximum) {
  g->db = db;
  g->version = version;
  g->stamp = *stamp;
  g->region = wire_text(region);
  g->position = position;
  g->maximum = maximum;
}

}  // namespace

extern "C" tbs_status_t brokd_rgy_get_id(brokd_handle_t *handle, int32_t db, int32_t version,
                                         rgy_dbstamp_t *id) {
  brokd_registry_get_id_req_t req{};
  req.db = db;
  req.version = version;
  brokd_registry_get_id_reply_t reply{};
  tbs_status_t st = rgy_xdr_call(handle, "brokd_rgy_get_id", BROKD_PROC_RGY_GET_ID, &req.hdr,
                         xdr_brokd_registry_get_id_req_t, &req, xdr_brokd_registry_get_id_reply_t,
                         &reply, &reply.hdr);
  // The caller's stamp stays untouched unless the broker answered with TBS_ST_OK.
  if (st == TBS_ST_OK) *id = reply.stamp;
  return st;
}

extern "C" tbs_status_t brokd_rgy_get_entry(brokd_handle_t *handle, int32_t db, int32_t version,
                                            rgy_dbstamp_t *stamp, const char *region,
                                            uint32_t *position, int32_t maximum, int32_t *count,
                                            rgy_elist_t list) {
  brokd_registry_get_req_t req{};
  // `stamp` and `position` go both ways: their values are sent here and replaced by those of a
  // successful reply. `maximum` is sent too, and copy_entries holds the reply to it.
  fill_get(&req, db, version, stamp, region, *position, maximum);
  return rgy_xdr_search(handle, "brokd_rgy_get_entry", BROKD_PROC_RGY_GET,
                xdr_brokd_registry_get_req_t, &req, &req.hdr, maximum, stamp, position, count,
                list);
}

extern "C" tbs_status_t brokd_rgy_findbystring_entry(brokd_handle_t *handle, int32_t db,
                                                     int32_t version, rgy_dbstamp_t *stamp,
                                                     const char *region, uint32_t *position,
                                                     int32_t maximum, const char *item,
                                                     const char *key, int32_t *count,
                                                     rgy_elist_t list) {
  brokd_registry_findbystring_req_t req{};
  // The header lies inside the embedded get request, which is why &req.get.hdr is passed on below.
  fill_get(&req.get, db, version, stamp, region, *position, maximum);
  req.item = wire_text(item);
  req.key = wire_text(key);
  return rgy_xdr_search(handle, "brokd_rgy_findbystring_entry", BROKD_PROC_RGY_FINDBYSTRING,
                xdr_brokd_registry_findbystring_req_t, &req, &req.get.hdr, maximum, stamp,
                position, count, list);
}

extern "C" tbs_status_t brokd_rgy_findbyuuid_entry(brokd_handle_t *handle, int32_t db,
                                                   int32_t version, rgy_dbstamp_t *stamp,
                                                   const char *region, uint32_t *position,
                                                   int32_t maximum, const char *item,
                                                   const tbs_uuid_t *key, int32_t *count,
                                                   rgy_elist_t list) {
  brokd_registry_findbyuuid_req_t req{};
  fill_get(&req.get, db, version, stamp, region, *position, maximum);
  req.item = wire_text(item);
  // The uuid is copied by value, so `key` must not be null, while a null item is sent as an empty
  // text.
  req.key = *key;
  return rgy_xdr_search(handle, "brokd_rgy_findbyuuid_entry", BROKD_PROC_RGY_FINDBYUUID,
                xdr_brokd_registry_findbyuuid_req_t, &req, &req.get.hdr, maximum, stamp,
                position, count, list);
}

extern "C" tbs_status_t brokd_rgy_findbyattr_entry(brokd_handle_t *handle, int32_t db,
                                                   int32_t version, rgy_dbstamp_t *stamp,
                                                   const char *region, uint32_t *position,
                                                   int32_t maximum, const char *item,
                                                   const char *attr_name,
                                                   const char *attr_value, int32_t *count,
                                                   rgy_elist_t list) {
  brokd_registry_findbyattr_req_t req{};
  fill_get(&req.get, db, version, stamp, region, *position, maximum);
  // Null is accepted for any of these three texts and sent as an empty one.
  req.item = wire_text(item);
  req.attr_name = wire_text(attr_name);
  req.attr_value = wire_text(attr_value);
  return rgy_xdr_search(handle, "brokd_rgy_findbyattr_entry", BROKD_PROC_RGY_FINDBYATTR,
                xdr_brokd_registry_findbyattr_req_t, &req, &req.get.hdr, maximum, stamp,
                position, count, list);
}

extern "C" tbs_status_t brokd_rgy_get_pattern_entry(brokd_handle_t *handle, int32_t db,
                                                    int32_t version, rgy_dbstamp_t *stamp,
                                                    const char *region, uint32_t *position,
                                                    const char *const *patterns,
                                                    int32_t npatterns, int32_t maximum,
                                                    int32_t *count, rgy_elist_t list) {
  brokd_registry_get_pattern_req_t req{};
  // Filled by hand because fill_get works on the plain get request, which this record does not
  // embed.
  req.db = db;
  req.version = version;
  req.stamp = *stamp;
  req.region = wire_text(region);
  req.position = *position;
  // An npatterns of -1 gives an array of 0 entries, while the separate field below still carries
  // -1 to the broker.
  req.patterns.count = npatterns > 0 ? static_cast<u_int>(npatterns) : 0;
  // The pattern pointers are handed on as they are, without wire_text, so each one must point to a
  // string.
  req.patterns.val = const_cast<char **>(patterns);
  req.npatterns = npatterns;
  req.maximum = maximum;
  // The final true selects the quiet handling: a broker without this procedure yields
  // TBS_ST_VERSION_MISMATCH and no message, so the caller can tell that case apart.
  return rgy_xdr_search(handle, "brokd_rgy_get_pattern_entry", BROKD_PROC_RGY_GET_PATTERN,
                xdr_brokd_registry_get_pattern_req_t, &req, &req.hdr, maximum, stamp, position,
                count, list, true);
}

extern "C" tbs_status_t brokd_rgy_add_entry(brokd_handle_t *handle, int32_t db, int32_t version,
                                            const rgy_dbstamp_t *stamp, const char *text) {
  brokd_registry_add_req_t req{};
  req.db = db;
  req.version = version;
  req.stamp = *stamp;
  req.text = wire_text(text);
  brokd_registry_add_reply_t reply{};
  // The reply is nothing but a header, so the same record serves as the reply and as its header,
  // and the broker's status is the whole result.
  return rgy_xdr_call(handle, "brokd_rgy_add_entry", BROKD_PROC_RGY_ADD, &req.hdr,
              xdr_brokd_registry_add_req_t, &req, xdr_brokd_registry_add_reply_t, &reply,
              &reply);
}

extern "C" tbs_status_t brokd_rgy_remove_entry(brokd_handle_t *handle, int32_t db,
                                               int32_t version, const rgy_dbstamp_t *stamp,
                                               uint32_t entry_number) {
  brokd_registry_remove_req_t req{};
  req.db = db;
  req.version = version;
  req.stamp = *stamp;
  req.entry_number = entry_number;
  brokd_registry_remove_reply_t reply{};
  // As when adding an entry, the stamp is sent but not updated: the reply brings no new one back.
  return rgy_xdr_call(handle, "brokd_rgy_remove_entry", BROKD_PROC_RGY_REMOVE, &req.hdr,
              xdr_brokd_registry_remove_req_t, &req, xdr_brokd_registry_remove_reply_t, &reply,
              &reply);
}

extern "C" tbs_status_t brokd_rgy_chk_access(brokd_handle_t *handle, int32_t db, int32_t version,
                                             int32_t zero, const char *password) {
  brokd_registry_chk_access_req_t req{};
  req.db = db;
  req.version = version;
  req.zero = zero;
  req.password = wire_text(password);
  brokd_registry_chk_access_reply_t reply{};
  // The answer to the access check is the returned status; a null password was sent as an empty
  // text.
  return rgy_xdr_call(handle, "brokd_rgy_chk_access", BROKD_PROC_RGY_CHK_ACCESS, &req.hdr,
              xdr_brokd_registry_chk_access_req_t, &req, xdr_brokd_registry_chk_access_reply_t,
              &reply, &reply);
}

extern "C" tbs_status_t brokd_rgy_get_dtm(brokd_handle_t *handle, int32_t db, int32_t version,
                                          rgy_dbstamp_t *stamp, tbs_uuid_t *uuid1,
                                          tbs_uuid_t *uuid2) {
  brokd_registry_get_dtm_req_t req{};
  req.db = db;
  req.version = version;
  brokd_registry_get_dtm_reply_t reply{};
  tbs_status_t st = rgy_xdr_call(handle, "brokd_rgy_get_dtm", BROKD_PROC_RGY_GET_DTM, &req.hdr,
                         xdr_brokd_registry_get_dtm_req_t, &req,
                         xdr_brokd_registry_get_dtm_reply_t, &reply, &reply.hdr);
  // The three outputs are set together or not at all.
  if (st == TBS_ST_OK) {
    *stamp = reply.stamp;
    *uuid1 = reply.uuid1;
    *uuid2 = reply.uuid2;
  }
  return st;
}

// `count` must be the number handed out with the list. Both the texts and the array come from the
// stg allocator, not from XDR, so xdr_free is not the way to release them.
extern "C" void rgy_db_list_free(rgy_db_info_t *list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) stg_free(list[i].text);
  stg_free(list);
}

// On success the list belongs to the caller, who gives it back through rgy_db_list_free; on
// failure neither output is written.
extern "C" tbs_status_t brokd_rgy_get_db_list(brokd_handle_t *handle, int32_t version,
                                              int32_t selector, int32_t *count,
                                              rgy_db_info_t **list) {
  brokd_registry_get_db_req_t req{};
  req.version = version;
  req.selector = selector;
  brokd_registry_get_db_reply_t reply{};
  tbs_status_t st = rgy_xdr_call(handle, "brokd_rgy_get_db_list", BROKD_PROC_RGY_GET_DB, &req.hdr,
                         xdr_brokd_registry_get_db_req_t, &req, xdr_brokd_registry_get_db_reply_t,
                         &reply, &reply.hdr);
  if (st == TBS_ST_OK) {
    const u_int n = reply.list.count;
    // Room for at least one record is requested, so an empty list still gets an allocation of its
    // own: n = 0 yields a count of 0 and a list that can be freed as usual.
    auto *out = static_cast<rgy_db_info_t *>(stg_malloc((n > 0 ? n : 1) * sizeof(rgy_db_info_t)));
    if (out == nullptr) {
      st = TBS_ST_ENOMEM;
    } else {
      // The cleanup below walks all n records even if copying stopped early; zeroing makes the
      // texts not yet reached null instead of stray addresses.
      std::memset(out, 0, (n > 0 ? n : 1) * sizeof(rgy_db_info_t));
      for (u_int i = 0; i < n && st == TBS_ST_OK; ++i) {
        out[i] = reply.list.val[i];
        // The assignment above also copied the reply's text pointer. It is replaced at once, by a
        // copy or by null, so the cleanup and the release below do not free the same string twice.
        out[i].text = stg_strdup(reply.list.val[i].text != nullptr ? reply.list.val[i].text : "");
        if (out[i].text == nullptr) st = TBS_ST_ENOMEM;
      }
      if (st == TBS_ST_OK) {
        *count = static_cast<int32_t>(n);
        *list = out;
      } else {
        rgy_db_list_free(out, static_cast<int32_t>(n));
      }
    }
  }
  // Needed on success as well, since the list handed out shares no text with the reply.
  release(xdr_brokd_registry_get_db_reply_t, &reply);
  return st;
}

extern "C" tbs_status_t brokd_rgy_clnt_conf_change(brokd_handle_t *handle, int32_t version,
                                                   int32_t kind, const char *host) {
  brokd_registry_clnt_conf_req_t req{};
  req.version = version;
  req.kind = kind;
  // `text` borrows the caller's string for the length of the call, and a null host is sent as an
  // empty text.
  req.text = wire_text(host);
  brokd_registry_clnt_conf_reply_t reply{};
  return rgy_xdr_call(handle, "brokd_rgy_clnt_conf_change", BROKD_PROC_RGY_CLNT_CONF, &req.hdr,
              xdr_brokd_registry_clnt_conf_req_t, &req, xdr_brokd_registry_clnt_conf_reply_t,
              &reply, &reply);
}

extern "C" tbs_status_t brokd_rgy_svr_conf_change(brokd_handle_t *handle, int32_t version,
                                                  int32_t kind, const char *text) {
  brokd_registry_svr_conf_req_t req{};
  req.version = version;
  req.kind = kind;
  req.text = wire_text(text);
  brokd_registry_svr_conf_reply_t reply{};
  // `kind` and the text go out unchecked apart from the length limit in the filter; the broker's
  // status tells whether the change was accepted.
  return rgy_xdr_call(handle, "brokd_rgy_svr_conf_change", BROKD_PROC_RGY_SVR_CONF, &req.hdr,
              xdr_brokd_registry_svr_conf_req_t, &req, xdr_brokd_registry_svr_conf_reply_t,
              &reply, &reply);
}

// No size is passed, so `buffer` needs room for RGY_WIRE_HOSTS_MAX characters and the NUL. It is
// left unchanged when the call fails.
extern "C" tbs_status_t brokd_rgy_get_backup(brokd_handle_t *handle, int32_t version,
                                             char *buffer) {
  brokd_registry_get_backup_req_t req{};
  req.version = version;
  brokd_registry_get_backup_reply_t reply{};
  tbs_status_t st = rgy_xdr_call(handle, "brokd_rgy_get_backup", BROKD_PROC_RGY_GET_BACKUP,
                                 &req.hdr, xdr_brokd_registry_get_backup_req_t, &req,
                                 xdr_brokd_registry_get_backup_reply_t, &reply, &reply.hdr);
  if (st == TBS_ST_OK) {
    // The filter bounds the text to RGY_WIRE_HOSTS_MAX, so it fits the caller's buffer.
    const char *t = reply.text != nullptr ? reply.text : "";
    // The NUL is copied along: a text of 5 characters writes 6 bytes.
    std::memcpy(buffer, t, std::strlen(t) + 1);
  }
  // Must come after the copy, because `t` points into the reply.
  release(xdr_brokd_registry_get_backup_reply_t, &reply);
  return st;
}

extern "C" tbs_status_t brokd_rgy_set_backup(brokd_handle_t *handle, int32_t version,
                                             const char *text) {
  brokd_registry_set_backup_req_t req{};
  req.version = version;
  // A null text is sent as an empty one, so the broker cannot tell the two apart.
  req.text = wire_text(text);
  brokd_registry_set_backup_reply_t reply{};
  return rgy_xdr_call(handle, "brokd_rgy_set_backup", BROKD_PROC_RGY_SET_BACKUP, &req.hdr,
              xdr_brokd_registry_set_backup_req_t, &req, xdr_brokd_registry_set_backup_reply_t,
              &reply, &reply);
}
