// The operation-log entries with logic of their own: the range walk's headers, and the object a
// label entry received from another replica names here.
#include "vob_oplog_hidden.h"

#include <cstring>

#include "ks/imsg.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace vob_oplog_entries {

constexpr vob_oplog_op_t kOpMklabel = 44;
constexpr vob_oplog_op_t kOpRmlabel = 45;

void trace(const char *text, int value = 0) {
  if (imsg_trace_wanted("vob", 1)) imsg_print(IMSG_KIND_TRACE, text, -1, value);
}

bool null_oid(const tbs_oid_t &oid) {
  static const tbs_oid_t none{};
  return std::memcmp(&oid, &none, sizeof oid) == 0;
}

// Frees what a decoding allocated on every path out of the entry.
class Decoded {
 public:
  Decoded() = default;
  Decoded(const Decoded &) = delete;
  Decoded &operator=(const Decoded &) = delete;
  ~Decoded() { (void)oplog_decode_free(&out_); }
  vob_oplog_data_t record{};
  vob_oplog_data_t **out() { return &out_; }
  vob_oplog_data_t *get() const { return out_; }

 private:
  vob_oplog_data_t *out_ = nullptr;
};

}  // namespace vob_oplog_entries
}  // namespace

extern "C" {

tbs_status_t vob_oplog_init_oplog_range(vob_ob_vobh_t vobh, int reverse, vob_oplog_order_t start,
                                        vob_oplog_order_t end, int32_t max,
                                        vob_oplog_cursor_t **cursor, vob_oplog_ent_t *entries,
                                        int32_t *count) {
  return vob::api::framed(vob::api::sites::vob_oplog_init_oplog_range, vobh, [&] {
    // Headers only: no event is read into the slot, which stands for the caller's.
    vob_event_legacy_info_t scratch{};
    return oplog_next_entries(vobh, reverse, start, end, 0, nullptr, max, 0, 1, &scratch,
                              cursor, entries, count);
  });
}

tbs_status_t vob_label_oplog_decode_data(vob_ob_vobh_t vobh, const char *bytes, size_t length,
                                         tbs_dbid_t *dbid) {
  namespace e = vob_oplog_entries;
  *dbid = 0;
  e::Decoded decoded;
  tbs_status_t st = oplog_decode_data(bytes, length, &decoded.record, decoded.out());
  if (st != 0) {
    e::trace("decode fail\n");
    return st;
  }
  const vob_oplog_data_t &p = *decoded.get();
  if (p.op != e::kOpMklabel && p.op != e::kOpRmlabel) {
    e::trace("oplog is neither mklabel nor rmlabel: %d\n", int(p.op));
    return TBS_ST_EINVAL;
  }
  const tbs_oid_t &oid = p.op == e::kOpMklabel ? p.u.mklabel.obj_oid : p.u.rmlabel.obj_oid;
  if (e::null_oid(oid)) return 0;
  st = map_obj_oid_to_dbid(vobh, &oid, dbid);
  if (st == TBS_ST_NOT_FOUND) {
    // Not here: no failure; the replay's error report names it.
    *dbid = 0;
    oplog_save_missing_oid(&oid);
    return 0;
  }
  return st;
}

}  // extern "C"
