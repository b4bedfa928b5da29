// libFuzzer target of the trigger-type record: the input decoded by the current and the legacy
// record filters, the legacy record converted to the current form, each record copied onto the
// heap and into a storage area, the copies compared (they must equal each other and the
// source), and the heap copy released twice (the second release finds nothing); each record
// also goes through the trigger engine's restriction tests (whose answers are 0 or 1) and the
// legacy-vector check (which refuses exactly the vectors naming a bit above word 3's bit 16).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "trig_priv.h"
#include "trtype_priv.h"
#include "vob/access/trtype.h"
#include "vob/trigger/trig.h"

namespace {

template <class T, bool_t (*F)(XDR *, T *, ez_xdr_context_t)>
bool decode(const std::vector<uint8_t> &bytes, size_t size, T *value) {
  XDR in;
  xdrmem_create(&in, reinterpret_cast<char *>(const_cast<uint8_t *>(bytes.data())), u_int(size),
                XDR_DECODE);
  memset(static_cast<void *>(value), 0, sizeof(T));
  return F(&in, value, 0) != 0;
}

template <class T, bool_t (*F)(XDR *, T *, ez_xdr_context_t)>
void release(T *value) {
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  F(&freeing, value, 0);
}

// The restriction tests over the record as it is, with the object and kinds taken from it.
void matches(const vob_trtype_info_t &info, uint8_t seed) {
  const tbs_dbid_t obj = info.restriction_count > 0 && info.restrictions != nullptr
                             ? info.restrictions[seed % info.restriction_count].dbid
                             : seed;
  const vob_objsel_kind_t kind = vob_objsel_kind_t(seed % 48);
  const int32_t level = seed & 0x8 ? 7 : 6;
  if (trig_sfm_obj_match(kind, nullptr, &info, obj, level) > 1) abort();
  if (trig_type_match_all(&info, vob_mtype_t(seed % 45)) > 1) abort();
  // Without a VOB handle no named restriction can be read: only the null ones count.
  vob_trtype_info_t unnamed = info;
  std::vector<vob_trtype_restriction_t> nulls;
  for (int32_t i = 0; info.restrictions != nullptr && i < info.restriction_count; ++i)
    nulls.push_back({info.restrictions[i].mtype, 0});
  unnamed.restrictions = nulls.empty() ? nullptr : nulls.data();
  unnamed.restriction_count = int32_t(nulls.size());
  const int m = trig_sfm_type_match(&unnamed, nullptr, obj, obj, obj, level);
  if (m != (info.kind != 0 ? 1 : 0)) abort();
  bool high = (info.opvec.word[3] & 0xFFFE0000u) != 0;
  for (int i = 4; i < VOB_OPVEC_WORDS; ++i) high = high || info.opvec.word[i] != 0;
  if (vob::trig::opvec_beyond_legacy(info.opvec) != high) abort();
}

void copies(const vob_trtype_info_t &source) {
  vob_trtype_info_t heap{};
  if (!vob::type::trtype_copy(STG_AREA_HEAP, source, &heap)) {
    trtype_free_info(&heap);
    return;
  }
  stg_area_t area = stg_create_area(1024);
  vob_trtype_info_t in_area{};
  if (area != STG_AREA_NULL && vob::type::trtype_copy(area, source, &in_area)) {
    if (trtype_cmp_info(&heap, &in_area) != 1 || trtype_cmp_info(&source, &heap) != 1) abort();
  }
  if (area != STG_AREA_NULL) stg_delete_area(&area);
  trtype_free_info(&heap);
  if (heap.actions != nullptr || heap.exempt_users != nullptr || heap.restrictions != nullptr)
    abort();
  trtype_free_info(&heap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  const bool verbose = (data[0] & 1) != 0;
  vob_trtype_info_t current;
  if (decode<vob_trtype_info_t, xdr_vob_trtype_info_t>(bytes, size - 1, &current)) {
    copies(current);
    matches(current, data[0]);
  }
  release<vob_trtype_info_t, xdr_vob_trtype_info_t>(&current);
  vob_trtype_legacy_info_t legacy;
  if (decode<vob_trtype_legacy_info_t, xdr_vob_trtype_legacy_info_t>(bytes, size - 1, &legacy)) {
    const vob_trtype_info_t converted = vob::type::trtype_from_legacy(legacy, verbose);
    for (int i = VOB_OPVEC_LEGACY_WORDS; i < VOB_OPVEC_WORDS; ++i)
      if (converted.opvec.word[i] != 0) abort();
    if (converted.flag2 != (verbose ? 1 : 0)) abort();
    copies(converted);
    matches(converted, data[0]);
  }
  release<vob_trtype_legacy_info_t, xdr_vob_trtype_legacy_info_t>(&legacy);
  return 0;
}
