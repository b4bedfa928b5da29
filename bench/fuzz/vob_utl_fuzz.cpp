// libFuzzer target of the vocabulary's parsers: the first byte picks utl_parse_objsel (the next
// three size the name and VOB buffers, allocated to exactly that size, and give the default
// kind; the rest is the selector) or the word parsers and text routines on the rest.  A split
// that fits is joined again with utl_create_objsel and must parse back the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "vob/session/utl.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The bytes up to the first NUL, as the routines see them.
std::string upto_nul(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  return std::string(text, strnlen(text, size));
}

void parse(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const size_t name_size = data[0], vob_size = data[1];
  const vob_objsel_kind_t default_kind = int8_t(data[2]);
  const std::string text = upto_nul(data + 3, size - 3);
  std::unique_ptr<char[]> name(new char[name_size]), vob(new char[vob_size]);
  vob_objsel_kind_t kind = -1000;
  const tbs_status_t st = utl_parse_objsel(text.c_str(), default_kind, &kind, name_size,
                                           name.get(), vob_size, vob.get());
  check(st == 0 || st == TBS_ST_ENAMETOOLONG);
  check(kind == default_kind || utl_str_to_objsel_kind(utl_objsel_kind_to_str(kind)) == kind);
  if (st != 0) return;
  check(strlen(name.get()) < name_size && strlen(vob.get()) < vob_size);
  // A kind from a keyword joins and splits back to the same parts (a hyperlink's name already
  // holds its VOB).
  if (kind == default_kind || kind == 5) return;
  std::string joined(text.size() + 2, '\0');
  const char *vob_part = *vob.get() != '\0' || text.find('@') != std::string::npos ? vob.get()
                                                                                   : nullptr;
  check(utl_create_objsel(kind, name.get(), vob_part, joined.size(), joined.data()) == 0);
  std::string name2(name_size, '\0'), vob2(vob_size, '\0');
  vob_objsel_kind_t kind2 = 0;
  check(utl_parse_objsel(joined.c_str(), default_kind, &kind2, name_size, name2.data(),
                         vob_size, vob2.data()) == 0);
  check(kind2 == kind && strcmp(name2.c_str(), name.get()) == 0 &&
        strcmp(vob2.c_str(), vob.get()) == 0);
}

void words(const uint8_t *data, size_t size) {
  const std::string text = upto_nul(data, size);
  const vob_mtype_t mtype = utl_str_to_mtype(text.c_str());
  if (mtype != 0) check(text == utl_mtype_to_str(mtype) || mtype == 28);
  const vob_objsel_kind_t kind = utl_str_to_objsel_kind(text.c_str());
  if (kind != 0) check(text == utl_objsel_kind_to_str(kind));
  const vob_op_t op = utl_str_to_op(text.c_str());
  if (op != 0) check(text == utl_op_to_str(op) || text == "modactivity");
  const vob_mtype_class_t mtype_class = utl_str_to_mtype_class(text.c_str());
  if (mtype_class != 0) check(text == utl_mtype_class_to_str(mtype_class));
  // The text routines on values taken from the same bytes.
  int32_t value = 0;
  memcpy(&value, data, size < sizeof value ? size : sizeof value);
  utl_mtype_to_str(value);
  utl_objsel_kind_to_str(value);
  utl_op_to_str(value);
  utl_op_to_long_str(value);
  utl_mtype_class_to_str(vob_mtype_class_t(value));
  vob_procdef_item_sel_t sel{value & 0xf, value >> 4, const_cast<char *>(text.c_str())};
  check(strlen(utl_item_sel_to_str(&sel)) < 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    words(data + 1, size - 1);
  else
    parse(data + 1, size - 1);
  return 0;
}
