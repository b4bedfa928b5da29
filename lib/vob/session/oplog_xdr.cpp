// The operation-log payload: the union over the kinds, the one routine that codes any record
// from its descriptor, the encode and decode calls over storage-area streams, and the names of
// the kinds.
#include "vob/session/oplog_xdr.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks/imsg.h"
#include "ks/ks_xdr.h"
#include "ks/pfm.h"
#include "map_priv.h"
#include "oplog_msg_rows.h"
#include "oplog_xdr_priv.h"
#include "utl_msg_rows.h"
#include "vob/session/utl_msgs.h"
#include "tbs/tbs_status.h"

namespace {

using vob::oplog::Field;
using vob::oplog::Record;
using vob::oplog::Shape;

constexpr size_t kInitialStreamSize = 1024;

OPLOG_RECORDS(VOB_OPLOG_SUB_TABLE)

// --- One element of each shape ---

// Filters that the shared libraries give in the RPC library's two-argument form.
int code_bool(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_tbs_boolean_t(xdrs, static_cast<tbs_boolean_t *>(at));
}
int code_mtype(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_vob_mtype_t(xdrs, static_cast<vob_mtype_t *>(at));
}
int code_time(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_time_t(xdrs, static_cast<time_t *>(at));
}
int code_i32(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_int32_t(xdrs, static_cast<int32_t *>(at));
}
int code_u32(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_uint32_t(xdrs, static_cast<uint32_t *>(at));
}
int code_timeval(XDR *xdrs, void *at, ez_xdr_context_t) {
  auto *tv = static_cast<tbs_timeval_t *>(at);
  return xdr_int32_t(xdrs, &tv->tv_sec) && xdr_int32_t(xdrs, &tv->tv_usec);
}
int code_string(XDR *xdrs, void *at, ez_xdr_context_t) {
  return xdr_ez_string8(xdrs, static_cast<char **>(at), -1);
}

template <const Record *R>
int code_sub(XDR *xdrs, void *at, ez_xdr_context_t) {
  return vob::oplog::code_record(xdrs, *R, at) ? 1 : 0;
}

// An optional element: a presence word, then the element.
template <typename T, ez_xdrproc_t Filter>
int code_optional(XDR *xdrs, void *at, ez_xdr_context_t context) {
  return xdr_ez_pointer(xdrs, static_cast<char **>(at), sizeof(T), Filter, context);
}

struct ShapeCode {
  uint32_t size;
  ez_xdrproc_t filter;
};

template <auto Filter, typename T>
constexpr ShapeCode oplog_xdr_plain() {
  return {sizeof(T), ez_xdr_proc<Filter>};
}

// By Shape, in its order.
constexpr ShapeCode kShapes[] = {
    oplog_xdr_plain<xdr_tbs_oid_t, tbs_oid_t>(),
    oplog_xdr_plain<xdr_tbs_uuid_t, tbs_uuid_t>(),
    {sizeof(char *), code_string},
    {sizeof(tbs_boolean_t), code_bool},
    {sizeof(int32_t), code_i32},
    {sizeof(uint32_t), code_u32},
    oplog_xdr_plain<xdr_vob_oplog_id_t, vob_oplog_id_t>(),
    {sizeof(time_t), code_time},
    {sizeof(tbs_timeval_t), code_timeval},
    oplog_xdr_plain<xdr_tbs_fstat_t, tbs_fstat_t>(),
    oplog_xdr_plain<xdr_tbs_fstat_db_t, tbs_fstat_db_t>(),
    oplog_xdr_plain<xdr_vob_attype_vinfo_t, vob_attype_vinfo_t>(),
    oplog_xdr_plain<xdr_vob_value_t, vob_value_t>(),
    oplog_xdr_plain<xdr_tbs_sid_acl_h_t, tbs_sid_acl_h_t>(),
    oplog_xdr_plain<xdr_tbs_rolemap_acl_h_t, tbs_rolemap_acl_h_t>(),
    oplog_xdr_plain<xdr_vob_occurs_t, vob_occurs_t>(),
    oplog_xdr_plain<xdr_vob_master_kind_t, vob_master_kind_t>(),
    oplog_xdr_plain<xdr_vob_globalness_t, vob_globalness_t>(),
    {sizeof(vob_mtype_t), code_mtype},
    oplog_xdr_plain<xdr_vob_mergetype_t, vob_mergetype_t>(),
    oplog_xdr_plain<xdr_vob_lock_kind_t, vob_lock_kind_t>(),
    oplog_xdr_plain<xdr_vob_evkind_t, vob_evkind_t>(),
    oplog_xdr_plain<xdr_vob_feature_level_t, vob_feature_level_t>(),
    oplog_xdr_plain<xdr_vob_wkobj_t, vob_wkobj_t>(),
    oplog_xdr_plain<xdr_vob_td_preserve_t, vob_td_preserve_t>(),
    oplog_xdr_plain<xdr_vob_namegen_rule_t, vob_namegen_rule_t>(),
    oplog_xdr_plain<xdr_vob_sched_priority_t, vob_sched_priority_t>(),
    oplog_xdr_plain<xdr_vob_act_update_t, vob_act_update_t>(),
    oplog_xdr_plain<xdr_vob_config_kind_t, vob_config_kind_t>(),
    oplog_xdr_plain<xdr_vob_chkpnt_update_t, vob_chkpnt_update_t>(),
    oplog_xdr_plain<xdr_vob_user_update_t, vob_user_update_t>(),
    oplog_xdr_plain<xdr_vob_cset_ent_kind_t, vob_cset_ent_kind_t>(),
    oplog_xdr_plain<xdr_vob_evil_twin_enforcement_t, vob_evil_twin_enforcement_t>(),
    oplog_xdr_plain<xdr_vob_acl_enforced_t, vob_acl_enforced_t>(),
    oplog_xdr_plain<xdr_vob_filter_entry_kind_t, vob_filter_entry_kind_t>(),
    {sizeof(vob_replica_info_t *),
     code_optional<vob_replica_info_t, ez_xdr_proc<xdr_vob_replica_info_t>>},
    {sizeof(vob_replica_info_v2_t *),
     code_optional<vob_replica_info_v2_t, ez_xdr_proc<xdr_vob_replica_info_v2_t>>},
    {sizeof(vob_procdef_rec_t *),
     code_optional<vob_procdef_rec_t, ez_xdr_proc<xdr_vob_procdef_rec_t>>},
    {sizeof(vob_oplog_identity_t *),
     code_optional<vob_oplog_identity_t, code_sub<&rec_identity::kRecord>>},
    {sizeof(vob_oplog_epoch_pair_t), code_sub<&rec_epoch_pair::kRecord>},
    {sizeof(vob_oplog_filter_entry_t), code_sub<&rec_filter_entry::kRecord>},
    {sizeof(vob_oplog_identity_t), code_sub<&rec_identity::kRecord>},
    {sizeof(vob_oplog_policy_acl_t), code_sub<&rec_policy_acl::kRecord>},
};
static_assert(std::size(kShapes) == size_t(Shape::kCount));

const ShapeCode &shape_code(Shape shape) { return kShapes[size_t(shape)]; }

// Whether decoding a field of the shape can allocate, so that freeing has work to do.
constexpr bool owns_memory(Shape shape) {
  switch (shape) {
    case Shape::kSTR:
    case Shape::kVINFO:
    case Shape::kVALUE:
    case Shape::kSID_ACL:
    case Shape::kROLEMAP_ACL:
    case Shape::kOPT_REPLICA_INFO:
    case Shape::kOPT_REPLICA_INFO_V2:
    case Shape::kOPT_PROCDEF:
    case Shape::kOPT_IDENTITY:
    case Shape::kIDENTITY:
    case Shape::kPOLICY_ACL:
      return true;
    default:
      return false;
  }
}

// --- Lists ---

// A list after its count field: its own length word, then the elements.  Decoding refuses a
// length word other than the count, and a negative count in every direction but freeing.
bool code_list(XDR *xdrs, const Field &field, char *base) {
  char **array = reinterpret_cast<char **>(base + field.offset);
  const ShapeCode &code = shape_code(field.shape);
  int64_t count = 0;
  if (field.count_signed) {
    int32_t n;
    memcpy(&n, base + field.count_offset, sizeof n);
    count = n;
  } else {
    uint32_t n;
    memcpy(&n, base + field.count_offset, sizeof n);
    count = n;
  }
  uint32_t length = uint32_t(count);
  switch (xdrs->x_op) {
    case XDR_FREE:
      if (*array == nullptr) return true;
      return xdr_ez_array(xdrs, array, &length, length, code.size, code.filter, 0) != 0;
    case XDR_ENCODE:
      if (count < 0 || (count > 0 && *array == nullptr)) return false;
      return xdr_ez_array(xdrs, array, &length, length, code.size, code.filter, 0) != 0;
    case XDR_DECODE:
      break;
  }
  if (count < 0) return false;
  char *decoded = nullptr;
  length = 0;
  if (xdr_ez_array(xdrs, &decoded, &length, uint32_t(count), code.size, code.filter, 0) &&
      length == uint32_t(count)) {
    *array = decoded;
    return true;
  }
  // A shorter list than its count: release it here, since the record's count would make a
  // later free run past its end.
  if (decoded != nullptr) {
    XDR freeing{};
    freeing.x_op = XDR_FREE;
    xdr_ez_array(&freeing, &decoded, &length, length, code.size, code.filter, 0);
  }
  return false;
}

bool code_field(XDR *xdrs, const Field &field, char *base) {
  if (field.list) return code_list(xdrs, field, base);
  void *at = base + field.offset;
  // The most frequent shapes by direct call; the table serves the rest and the lists.
  switch (field.shape) {
    case Shape::kOID:
      return xdr_tbs_oid_t(xdrs, static_cast<tbs_oid_t *>(at), 0) != 0;
    case Shape::kBOOL:
      return xdr_tbs_boolean_t(xdrs, static_cast<tbs_boolean_t *>(at)) != 0;
    case Shape::kI32:
      return xdr_int32_t(xdrs, static_cast<int32_t *>(at)) != 0;
    case Shape::kSTR:
      return xdr_ez_string8(xdrs, static_cast<char **>(at), -1) != 0;
    case Shape::kFSTAT_DB:
      return xdr_tbs_fstat_db_t(xdrs, static_cast<tbs_fstat_db_t *>(at), 0) != 0;
    default:
      return shape_code(field.shape).filter(xdrs, at, 0) != 0;
  }
}

// --- Kinds ---

using KindIndex = std::array<const vob::oplog::Kind *, VOB_OPLOG_OP_MAX + 1>;

KindIndex build_index() {
  KindIndex index{};
  for (const vob::oplog::KindTable &table :
       {vob::oplog::types_kinds(), vob::oplog::elems_kinds(), vob::oplog::act_kinds()})
    for (size_t i = 0; i < table.count; ++i) index[size_t(table.kinds[i].op)] = &table.kinds[i];
  return index;
}

// --- Messages ---

void oplog_xdr_report_failure(const char *step, tbs_status_t status) {
  imsg_print_shared(IMSG_KIND_ERROR, vob::oplog::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                    vob::COMMON_MSG_OPERATION_FAILED, step, tbs_strerror(status));
}

// The status of a storage-area stream that could not be made.
constexpr tbs_status_t kNoStream = 1;

// The entry trace and the inhibit bracket on the kernel services' calls alone, so that the
// codec's modules also stand by themselves (the fuzz target compiles them without the rest of
// the session core).
void oplog_xdr_trace_called(const char *routine) {
  if (imsg_trace_wanted(vob::oplog::kSubsystem, 3))
    imsg_print(IMSG_KIND_TRACE, _vob_vob_msg_table_adr(), vob::VOB_MSG_CALLED, routine);
}

class InhibitScope {
 public:
  InhibitScope() { pfm_inhibit(); }
  ~InhibitScope() noexcept(false) { pfm_enable(); }
  InhibitScope(const InhibitScope &) = delete;
  InhibitScope &operator=(const InhibitScope &) = delete;
};

}  // namespace

bool vob::oplog::code_record(XDR *xdrs, const Record &record, void *object) {
  char *base = static_cast<char *>(object);
  if (xdrs->x_op == XDR_FREE) {
    for (uint32_t i = 0; i < record.count; ++i) {
      const Field &field = record.fields[i];
      if (field.list || owns_memory(field.shape)) code_field(xdrs, field, base);
    }
    return true;
  }
  for (uint32_t i = 0; i < record.count; ++i)
    if (!code_field(xdrs, record.fields[i], base)) return false;
  return true;
}

// Built when the library loads: the kind tables it reads are constants.
const KindIndex kIndex = build_index();

const vob::oplog::Kind *vob::oplog::find_kind(vob_oplog_op_t op) {
  if (op < 0 || op > VOB_OPLOG_OP_MAX) return nullptr;
  return kIndex[size_t(op)];
}

extern "C" {

OPLOG_FILTERS(VOB_OPLOG_SUB_TABLE)

bool_t xdr_vob_oplog_data_t(XDR *xdrs, vob_oplog_data_t *payload, ez_xdr_context_t context) {
  if (!xdr_vob_oplog_op_t(xdrs, &payload->op, context)) return FALSE;
  const vob::oplog::Kind *kind = vob::oplog::find_kind(payload->op);
  if (kind == nullptr) return FALSE;
  return vob::oplog::code_record(xdrs, *kind->record, &payload->u) ? TRUE : FALSE;
}

tbs_status_t oplog_encode_data(const vob_oplog_data_t *payload, char **bytes, size_t *length,
                               XDR **stream) {
  oplog_xdr_trace_called("oplog_encode_data");
  *bytes = nullptr;
  *length = 0;
  *stream = nullptr;
  auto *xdrs = static_cast<XDR *>(calloc(1, sizeof(XDR)));
  tbs_status_t status = xdrs == nullptr ? kNoStream
                                        : xdrstg_create(xdrs, kInitialStreamSize, XDR_ENCODE);
  if (status != 0) {
    free(xdrs);
    oplog_xdr_report_failure("xdrstg_create", status);
    return status;
  }
  // Encoding reads the payload only.
  if (!xdr_vob_oplog_data_t(xdrs, const_cast<vob_oplog_data_t *>(payload), 0)) {
    xdrstg_destroy(xdrs);
    free(xdrs);
    oplog_xdr_report_failure("xdr_vob_oplog_data_t (encode)", TBS_ST_ERROR);
    return TBS_ST_ERROR;
  }
  *bytes = xdrs->x_base;
  *length = xdr_getpos(xdrs);
  *stream = xdrs;
  return 0;
}

tbs_status_t oplog_encode_free(XDR **stream) {
  oplog_xdr_trace_called("oplog_encode_free");
  if (stream == nullptr || *stream == nullptr) return 0;
  InhibitScope bracket;
  xdrstg_destroy(*stream);
  free(*stream);
  *stream = nullptr;
  return 0;
}

tbs_status_t oplog_decode_data(const char *bytes, size_t length, vob_oplog_data_t *payload,
                               vob_oplog_data_t **payload_out) {
  oplog_xdr_trace_called("oplog_decode_data");
  *payload_out = nullptr;
  memset(static_cast<void *>(payload), 0, sizeof *payload);
  XDR xdrs;
  // Positions are 32-bit: a longer buffer is only read as far as they reach, and what lies
  // beyond is never part of a payload.
  const u_int size = length > UINT32_MAX ? UINT32_MAX : u_int(length);
  const tbs_status_t status =
      xdrstg_create_decode_buf(&xdrs, const_cast<char *>(bytes), size);
  if (status != 0) {
    oplog_xdr_report_failure("xdrstg_create_decode_buf", status);
    return status;
  }
  const bool decoded = xdr_vob_oplog_data_t(&xdrs, payload, 0) != 0;
  xdr_destroy(&xdrs);
  if (!decoded) {
    xdr_ez_free(payload, xdr_vob_oplog_data_t, 0);
    memset(static_cast<void *>(payload), 0, sizeof *payload);
    oplog_xdr_report_failure("xdr_vob_oplog_data_t (decode)", TBS_ST_ERROR);
    return TBS_ST_ERROR;
  }
  *payload_out = payload;
  return 0;
}

tbs_status_t oplog_decode_free(vob_oplog_data_t **payload) {
  oplog_xdr_trace_called("oplog_decode_free");
  if (payload == nullptr || *payload == nullptr) return 0;
  {
    InhibitScope bracket;
    xdr_ez_free(*payload, xdr_vob_oplog_data_t, 0);
  }
  *payload = nullptr;
  return 0;
}

const char *utl_oplog_op_to_str(vob_oplog_op_t op) {
  static char text[1024];
  // The names are the vocabulary table's texts, so a catalogue translates them.
  const imsg_msg_table_t *table = _utl_vob_msg_table_adr();
  const auto index = [](int row) { return vob::kUtlVocabularyEnd + row; };
  if (op == VOB_OPLOG_OP_NULL) {
    (void)imsg_snprintf(text, sizeof text, table, index(vob::OPLOG_ROW_NULL));
    return text;
  }
  const vob::oplog::Kind *kind = vob::oplog::find_kind(op);
  int suffix = kind != nullptr ? kind->suffix_row : 0;
  if (kind == nullptr || kind->name_row < 0) {
    (void)imsg_snprintf(text, sizeof text, table, index(vob::OPLOG_ROW_UNKNOWN), long(op));
    // The unused code 122 was once a third form of an operation and keeps that suffix.
    if (op == 122) suffix = vob::OPLOG_ROW_V3;
  } else {
    (void)imsg_snprintf(text, sizeof text, table, index(kind->name_row));
  }
  if (suffix != 0) {
    char base[sizeof text];
    memcpy(base, text, sizeof base);
    (void)imsg_snprintf(text, sizeof text, table, index(suffix), base);
  }
  return text;
}

}  // extern "C"
