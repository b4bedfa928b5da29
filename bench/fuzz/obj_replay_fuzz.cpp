// libFuzzer target of the replay of received "set_wk_obj" entries through the logged-write
// frame, against an in-process VOB database stand-in over RPC: a replicated VOB with replicas
// L (local), B and C, B's id 5 recorded in L's row.  The input gives the tracing switch, the
// entry's kind, its oplog id, its replica (L, B, C, none or a stranger) and its payload bytes;
// every refusal must leave the database's digest as it was and no transaction open, and the
// sanitizer's leak check sees what a refusal left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../vobdb_setup.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_w.h"
#include "vob/session/map_db.h"

namespace {

struct Family {
  tbs_oid_t oids[3]{};
};

Family &family() {
  static Family f = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
    Family fam;
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    s.vob->modify(s.vob->vob_object(), [](vobdb::Object &o) { o.flags |= 0x40; }, true);
    const db_dbid_t l = fx.replica("L", 0, true);
    const db_dbid_t b = fx.replica("B");
    const db_dbid_t c = fx.replica("C");
    fx.epoch(l, b, 5);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, l);
    s.vob->end_trans();
    fam.oids[0] = s.vob->find(l)->oid;
    fam.oids[1] = s.vob->find(b)->oid;
    fam.oids[2] = s.vob->find(c)->oid;
    return fam;
  }();
  return f;
}

uint64_t digest(qlbench::VobdbSetup &s) {
  auto g = s.db.lock();
  return s.vob->digest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 7) return 0;
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
  const Family &f = family();
  const bool traced = (data[0] & 1) != 0;
  imsg_set_trace_subsys(traced ? "vob/ob" : "");
  imsg_set_trace_verbosity(traced ? 1 : 0);
  vob_oplog_ent_t entry{};
  entry.op = (data[1] & 0x80) != 0 ? vob_oplog_op_t(data[1] & 0x7f) : 133;
  memcpy(&entry.oplog_id, data + 2, 4);
  const uint8_t who = data[6] % 5;
  if (who < 3) {
    entry.replica_oid = f.oids[who];
  } else if (who == 4) {
    entry.replica_oid.time_low = 0xfeed;
  }
  std::vector<char> payload(data + 7, data + size);
  entry.payload_length = payload.size();
  entry.payload = payload.data();
  const uint64_t before = digest(s);
  const tbs_status_t st = ob_set_wk_obj(s.vobh, 0, 0, 0, &entry);
  if (map_db_trans_in_progress(s.vobh) != 0) abort();
  if (st != 0 && digest(s) != before) abort();
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
  return 0;
}
