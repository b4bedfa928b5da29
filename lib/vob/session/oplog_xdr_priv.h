// Private to lib/vob: the operation-log payload tables of vob/session/oplog_xdr.h turned into
// descriptors (each record's fields with their shape and place), the one routine that codes a
// record from its descriptor, and the kinds of each family.  One module per family expands its
// table here; the payload filter finds a kind's record through them.
#ifndef VOB_SESSION_OPLOG_XDR_PRIV_H
#define VOB_SESSION_OPLOG_XDR_PRIV_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "oplog_msg_rows.h"
#include "vob/session/oplog_xdr.h"

namespace vob::oplog {

inline constexpr const char kSubsystem[] = "vob/oplog";

// The field shapes of the tables, by their names there.
enum class Shape : uint8_t {
  kOID,
  kUUID,
  kSTR,
  kBOOL,
  kI32,
  kU32,
  kOPLOG_ID,
  kTIME,
  kTIMEVAL,
  kFSTAT,
  kFSTAT_DB,
  kVINFO,
  kVALUE,
  kSID_ACL,
  kROLEMAP_ACL,
  kOCCURS,
  kMASTER_KIND,
  kGLOBALNESS,
  kMTYPE,
  kMERGETYPE,
  kLOCK_KIND,
  kEVKIND,
  kFLEVEL,
  kWKOBJ,
  kPRESERVE,
  kNAMEGEN,
  kPRIORITY,
  kACT_UPDATE,
  kCONFIG_KIND,
  kCHKPNT_UPDATE,
  kUSER_UPDATE,
  kCSET_KIND,
  kEVIL_TWIN,
  kACL_ENFORCED,
  kFILTER_KIND,
  kOPT_REPLICA_INFO,
  kOPT_REPLICA_INFO_V2,
  kOPT_PROCDEF,
  kOPT_IDENTITY,
  kEPOCH,
  kFILTER_ENT,
  kIDENTITY,
  kPOLICY_ACL,
  kCount
};

// One field: its name (printed by the dump only when `printed`), shape and offset; a list
// also names the offset of its count field and whether that count is signed.
struct Field {
  const char *name;
  bool printed;
  bool list;
  Shape shape;
  uint32_t offset;
  uint32_t count_offset;
  bool count_signed;
};

struct Record {
  const char *name;
  const Field *fields;
  uint32_t count;
};

// A kind: its number, record, the row of its base name in kOplogNameRows (-1 for none) and
// the row of its version suffix (0 for none).
struct Kind {
  vob_oplog_op_t op;
  const Record *record;
  int16_t name_row;
  uint8_t suffix_row;
};

struct KindTable {
  const Kind *kinds;
  size_t count;
};

// Codes the fields of `object` by the descriptor, in the stream's direction.  Decoding stops at
// the first failing field; freeing visits every field.
bool code_record(XDR *xdrs, const Record &record, void *object);

// The kinds of each family, and the kind of a number (NULL for none).
KindTable types_kinds();
KindTable elems_kinds();
KindTable act_kinds();
const Kind *find_kind(vob_oplog_op_t op);

// The row of a base name, found when the tables are compiled: a name missing from the block
// does not compile.
consteval int16_t name_row(std::string_view base) {
  if (base.empty()) return -1;
  for (size_t i = OPLOG_ROW_FIRST_NAME; i < std::size(kOplogNameRows); ++i)
    if (base == kOplogNameRows[i].text) return int16_t(i);
  throw "base name missing from kOplogNameRows";
}

inline constexpr uint8_t kSuffixNONE = 0;
inline constexpr uint8_t kSuffixV2 = OPLOG_ROW_V2;
inline constexpr uint8_t kSuffixV3 = OPLOG_ROW_V3;
inline constexpr uint8_t kSuffixV3BL4 = OPLOG_ROW_V3BL4;
inline constexpr uint8_t kSuffixV4 = OPLOG_ROW_V4;
inline constexpr uint8_t kSuffixV5 = OPLOG_ROW_V5;
inline constexpr uint8_t kSuffixV6 = OPLOG_ROW_V6;

}  // namespace vob::oplog

// --- Expansions of the tables (used at namespace scope of the family modules) ---

#define OPLOG_NONE(...)
#define OPLOG_FIELD(name, shape, printed)                                            \
  ::vob::oplog::Field{#name, printed, false, ::vob::oplog::Shape::k##shape,          \
                      uint32_t(offsetof(Rec, name)), 0, false},
#define OPLOG_LIST(name, shape, count, printed)                                      \
  ::vob::oplog::Field{#name,                                                         \
                      printed,                                                       \
                      true,                                                          \
                      ::vob::oplog::Shape::k##shape,                                 \
                      uint32_t(offsetof(Rec, name)),                                 \
                      uint32_t(offsetof(Rec, count)),                                \
                      std::is_signed_v<decltype(Rec::count)>},
#define OPLOG_DESC_F(name, shape) OPLOG_FIELD(name, shape, true)
#define OPLOG_DESC_P(name, shape) OPLOG_FIELD(name, shape, false)
#define OPLOG_DESC_L(name, shape, count) OPLOG_LIST(name, shape, count, true)
#define OPLOG_DESC_Q(name, shape, count) OPLOG_LIST(name, shape, count, false)
#define OPLOG_DESC_REC(record, fields)                                               \
  namespace rec_##record {                                                           \
  using Rec = vob_oplog_##record##_t;                                                \
  constexpr ::vob::oplog::Field kFields[] = {fields};                                \
  constexpr ::vob::oplog::Record kRecord{#record, kFields, uint32_t(std::size(kFields))}; \
  }
#define OPLOG_DESC_KIND(number, arm, record, base, suffix)                           \
  ::vob::oplog::Kind{number, &rec_##record::kRecord, ::vob::oplog::name_row(#base), \
                     ::vob::oplog::kSuffix##suffix},
#define OPLOG_DESC_FILTER(record, fields)                                            \
  bool_t xdr_vob_oplog_##record##_t(XDR *xdrs, vob_oplog_##record##_t *record_p,    \
                                    ez_xdr_context_t) {                              \
    return ::vob::oplog::code_record(xdrs, rec_##record::kRecord, record_p) ? TRUE : FALSE; \
  }

// The descriptors of a table's records (namespaces rec_<record>), its kinds (initialisers of a
// Kind array), and its records' filters (inside extern "C").
#define OPLOG_RECORDS(table) \
  table(OPLOG_DESC_REC, OPLOG_NONE, OPLOG_DESC_F, OPLOG_DESC_P, OPLOG_DESC_L, OPLOG_DESC_Q)
#define OPLOG_KINDS(table) \
  table(OPLOG_NONE, OPLOG_DESC_KIND, OPLOG_NONE, OPLOG_NONE, OPLOG_NONE, OPLOG_NONE)
#define OPLOG_FILTERS(table) \
  table(OPLOG_DESC_FILTER, OPLOG_NONE, OPLOG_NONE, OPLOG_NONE, OPLOG_NONE, OPLOG_NONE)

#endif
