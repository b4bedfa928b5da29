// libFuzzer target of name templates: the input's template given to an activity type of an
// in-process VOB database stand-in, expanded by type_gen_name inside the caller's write
// transaction into a buffer of the input's size.  The output must be terminated inside the
// buffer and the status 0 or 1001.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../vobdb_setup.h"
#include "vob/access/type.h"
#include "vob/session/map_db.h"

namespace {

tbs_dbid_t review(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t t = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 27;
    o.name = "review";
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return tbs_dbid_t(id);
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
  const tbs_dbid_t t = review(s);
  const size_t room = size_t(data[0]) % 64 + 1;
  {
    auto g = s.db.lock();
    vobdb::TypeRows::Actype a;
    a.rule = 3;
    a.format.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    a.format.resize(strnlen(a.format.c_str(), a.format.size()));
    a.sequence = 41;
    s.vob->types.actypes[t] = a;
  }
  std::vector<char> out(room + 16, 'x');
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh) != 0) abort();
  const tbs_status_t st = type_gen_name(s.vobh, t, nullptr, room, out.data());
  (void)map_db_abort_trans(s.vobh, &dbh);
  if (st != 0 && st != TBS_ST_ERROR) abort();
  if (memchr(out.data(), '\0', room) == nullptr) abort();
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != 'x') abort();
  if (map_db_trans_in_progress(s.vobh) != 0) abort();
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
  return 0;
}
