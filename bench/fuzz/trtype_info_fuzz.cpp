// libFuzzer target of the trigger-type record: the input decoded by the current and the legacy
// record filters, the legacy record converted to the current form, each record copied onto the
// heap and into a storage area, the copies compared (they must equal each other and the
// source), and the heap copy released twice (the second release finds nothing).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "trtype_priv.h"
#include "vob/access/trtype.h"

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
  if (decode<vob_trtype_info_t, xdr_vob_trtype_info_t>(bytes, size - 1, &current))
    copies(current);
  release<vob_trtype_info_t, xdr_vob_trtype_info_t>(&current);
  vob_trtype_legacy_info_t legacy;
  if (decode<vob_trtype_legacy_info_t, xdr_vob_trtype_legacy_info_t>(bytes, size - 1, &legacy)) {
    const vob_trtype_info_t converted = vob::type::trtype_from_legacy(legacy, verbose);
    for (int i = VOB_OPVEC_LEGACY_WORDS; i < VOB_OPVEC_WORDS; ++i)
      if (converted.opvec.word[i] != 0) abort();
    if (converted.flag2 != (verbose ? 1 : 0)) abort();
    copies(converted);
  }
  release<vob_trtype_legacy_info_t, xdr_vob_trtype_legacy_info_t>(&legacy);
  return 0;
}
