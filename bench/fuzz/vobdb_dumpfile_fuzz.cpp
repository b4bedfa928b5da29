// libFuzzer target of the hand-over files of the database dump and load programs: the load
// program reads "vobdb.dump" from its working directory, and the VOB database stand-in reads
// "vobdb.load" from a database directory.  Any input must be read or refused without an access
// outside it; a file that reads must hold a source within its bounds, and writing what was
// read must give a file that reads back the same.  The runs record is read too.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "testbed/vobdb/dumpload/dumpfile.h"

namespace {

using vobdb::dumpload::HandOver;

void round_trip(bool load, const HandOver &h) {
  if (h.source.empty() || h.source.size() > vobdb::dumpload::kMaxSource) abort();
  std::string text;
  const bool written =
      load ? vobdb::dumpload::write_load(h, &text) : vobdb::dumpload::write_dump(h, &text);
  if (!written) abort();
  HandOver again;
  const bool read = load ? vobdb::dumpload::read_load(text, &again)
                         : vobdb::dumpload::read_dump(text, &again);
  if (!read || again.source != h.source || again.has_schema != h.has_schema ||
      (h.has_schema && again.schema != h.schema))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  HandOver h;
  if (vobdb::dumpload::read_dump(text, &h)) {
    if (h.has_schema) abort();
    round_trip(false, h);
  }
  if (vobdb::dumpload::read_load(text, &h)) round_trip(true, h);
  for (const auto &run : vobdb::dumpload::decode_runs(text)) {
    const std::string again = vobdb::dumpload::encode_run(run);
    const auto back = vobdb::dumpload::decode_runs(again);
    if (back.size() != 1 || back[0].program != run.program || back[0].cwd != run.cwd ||
        back[0].args != run.args)
      abort();
  }
  return 0;
}
