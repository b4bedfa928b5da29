// libFuzzer target of object names.  The first byte picks the routine, the second a flag or a
// buffer size, the rest is the text: the form checks of a new name (with and without the
// character check), a QLASE_NAME_SEP value, or a name template expanded by strfmt_gsprintf
// with the object layer's callback for an activity of an in-process database stand-in into a
// buffer of exactly the fuzzed size.  An accepted name or separator must hold what the checks
// promise, and an expansion must end inside its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "ks/imsg.h"
#include "ks/strfmt.h"
#include "utl_name_form.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_v.h"
#include "vobdb_setup.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool punct_ok(char c, const char *allowed) {
  return !(c >= 0x21 && c <= 0x7e && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                       (c >= 'A' && c <= 'Z'))) ||
         strchr(allowed, c) != nullptr;
}

const utl_obj_name_ctx_t &activity() {
  static const utl_obj_name_ctx_t ctx = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 28;
    o.name = "a1";
    db_dbid_t id = 0;
    check(s.vob->create(o, &id, true) == 0);
    return utl_obj_name_ctx_t{s.vobh, id};
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0] % 3;
  const uint8_t second = data[1];
  const char *rest = reinterpret_cast<const char *>(data + 2);
  const std::string text(rest, strnlen(rest, size - 2));
  if (which == 0) {
    const int flags = second & 1;
    if (vob::utlname::form_refusal(text.c_str(), flags) < 0) {
      check(text != "." && text != ".." && text != "...");
      char *end = nullptr;
      (void)strtol(text.c_str(), &end, 10);
      check(end == text.c_str() || *end != '\0');
      if (flags != 0) {
        check(text.empty() || text[0] != '-');
        for (char c : text) check(c != ' ' && c != '\t' && punct_ok(c, "_-."));
      }
    }
  } else if (which == 1) {
    if (vob::utlname::separator_ok(text.c_str())) {
      check(text.size() <= UTL_NAME_SEP_MAX);
      for (char c : text) check(c != ' ' && c != '\t' && punct_ok(c, "@_-.,="));
    }
  } else {
    const size_t out_size = second;
    std::unique_ptr<char[]> out(new char[out_size == 0 ? 1 : out_size]);
    if (out_size > 0) memset(out.get(), 'x', out_size);
    utl_obj_name_ctx_t ctx = activity();
    const int st = strfmt_gsprintf(out.get(), out_size, "dinru", text.c_str(), &ctx,
                                   utl_get_obj_name_callback);
    check(st == 0 || st == 1);
    if (out_size > 0) check(memchr(out.get(), '\0', out_size) != nullptr);
  }
  return 0;
}
