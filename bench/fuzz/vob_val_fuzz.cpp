// libFuzzer target of the attribute values' text reader and of the cursors' conversion of
// legacy long events.  The first byte picks the work: an even byte reads the rest as a value
// of each type in turn (the text copied to a heap block of exactly its length and terminator,
// so that a read past it is caught), prints what parsed, formats it as both bounds of a range
// into a buffer sized by the second byte, and checks the copy equals the value; an odd byte
// converts the rest, 80 bytes at a time, as legacy long event records.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "nt/ntregy.h"
#include "ob_d_priv.h"
#include "vob/session/val.h"
#include "fuzz_root.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void values(const uint8_t *data, size_t size) {
  if (size < 1) return;
  const size_t buffer_size = data[0];
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  const size_t length = strnlen(bytes, size - 1);
  std::unique_ptr<char[]> text(new char[length + 1]);
  memcpy(text.get(), bytes, length);
  text[length] = '\0';
  for (vob_vtype_t type = VOB_VTYPE_NONE; type <= VOB_VTYPE_OPAQUE + 1; ++type) {
    stg_area_t area = stg_create_area(256);
    vob_value_t v;
    const tbs_status_t st = val_str_to_value(type, text.get(), area, &v);
    check(v.vtype == type);
    if (st == 0) {
      check(type >= VOB_VTYPE_INTEGER && type <= VOB_VTYPE_OPAQUE);
      if (type == VOB_VTYPE_OPAQUE) check(v.u.opaque.count <= (length + 1) / 2);
      char *printed = nullptr;
      check(val_value_to_str(&v, 1, area, &printed) == 0);
      std::unique_ptr<char[]> range(new char[buffer_size + 1]);
      const tbs_status_t rst = val_range_to_str(&v, 0, &v, 1, buffer_size, range.get());
      check(rst == 0 || rst == TBS_ST_ENAMETOOLONG);
      if (rst == 0) check(strlen(range.get()) < buffer_size);
      vob_value_t copy;
      check(val_copy_value(&v, STG_AREA_HEAP, &copy) == 0);
      // A real read from text equals itself unless it is not a number.
      if (type != VOB_VTYPE_REAL || v.u.real == v.u.real) check(val_quickcmp_value(&v, &copy) == 1);
      check(val_free_value(&copy) == 0);
    }
    stg_delete_area(&area);
  }
}

void legacy_events(const uint8_t *data, size_t size) {
  static_assert(sizeof(vob_event_legacy_long_info_t) == 80);
  for (size_t at = 0; at + 80 <= size; at += 80) {
    vob_event_legacy_long_info_t legacy;
    memcpy(&legacy, data + at, sizeof legacy);
    const vob_event_long_info_t e = vob::event_from_legacy(legacy);
    check(e.time.tv_usec == 0);
    check(uint32_t(e.time.tv_sec) == uint32_t(uint64_t(legacy.time)));
    check(e.event_dbid == legacy.event_dbid && e.order_key == legacy.order_key &&
          e.kind == legacy.kind && e.obj_dbid == legacy.obj_dbid &&
          e.obj_mtype == legacy.obj_mtype && e.obj2_dbid == legacy.obj2_dbid &&
          e.dbid3 == legacy.dbid3 && e.op == legacy.op);
    check(memcmp(&e.obj_oid, &legacy.obj_oid, sizeof e.obj_oid) == 0 &&
          memcmp(&e.obj2_oid, &legacy.obj2_oid, sizeof e.obj2_oid) == 0);
  }
}

}  // namespace

// A host root of its own, so that the internal errors of small buffers and unknown types have
// an event log to go to.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = qlfuzz::scratch_dir("vob_val_fuzz").c_str();
  setenv("QUILLON_HOST_ROOT", dir, 1);
  const std::string log = std::string(dir) + "/drive_c/hd/var/log";
  if (system(("mkdir -p '" + log + "'").c_str()) != 0) abort();
  if (ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0)
    values(data + 1, size - 1);
  else
    legacy_events(data + 1, size - 1);
  return 0;
}
