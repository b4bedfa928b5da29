// libFuzzer target of the object a label payload received from another replica names here,
// against an in-process VOB database stand-in seeded with one object of oid 0xa1 bytes.
//
// The input: byte 0 the tracing switch (bit 0); the rest the payload bytes, of any length.
// The answer must be 0, 1072 or the codec's status; the dbid 0 unless the seeded object was
// found; no transaction left open.  The sanitizer's leak check sees what a call left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../vobdb_setup.h"
#include "ks/imsg.h"
#include "vob/api/vob_oplog.h"
#include "vob/session/map_db.h"

namespace {

tbs_oid_t seeded_oid() {
  tbs_oid_t o{};
  memset(&o, 0xa1, sizeof o);
  return o;
}

struct Seeded {
  qlbench::VobdbSetup *s = nullptr;
  db_dbid_t object = 0;
};

Seeded &setup() {
  static Seeded *p = [] {
    auto *d = new Seeded;
    d->s = &qlbench::vobdb_setup(8);
    auto g = d->s->db.lock();
    vobdb::Object o;
    o.mtype = 15;
    o.oid = seeded_oid();
    d->s->vob->create(o, &d->object, true);
    return d;
  }();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Seeded &s = setup();
  const bool traced = (data[0] & 1) != 0;
  imsg_set_trace_subsys(traced ? "vob" : "");
  imsg_set_trace_verbosity(traced ? 1 : 0);
  // A copy of exactly the payload, so that a read past its end is the sanitizer's to see.
  std::vector<char> payload(data + 1, data + size);
  tbs_dbid_t dbid = 0x5c5c5c5c;
  const tbs_status_t st = vob_label_oplog_decode_data(s.s->vobh, payload.data(), payload.size(),
                                                       &dbid);
  if (dbid != 0 && (st != 0 || dbid != s.object)) abort();
  if (st != 0 && st != TBS_ST_EINVAL && st != TBS_ST_ERROR && st != 1) abort();
  if (map_db_trans_in_progress(s.s->vobh) != 0) abort();
  return 0;
}
