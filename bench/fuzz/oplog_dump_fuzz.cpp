// libFuzzer target of the operation-log dump: entries of any kind (0 to 230) with raw payload
// bytes, or a well-formed payload of their kind whose bytes the input then overwrites from the
// end, with or without an event and a configuration-record part, from a replica of the VOB or
// a stranger, printed with every switch on (long form, payload, names, a view name or none)
// and any message kind, against an in-process VOB database stand-in with a replica, an element
// and a label type to name.  The output is discarded; the run must not crash or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../vobdb_setup.h"
#include "oplog_formed.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/oplog_xdr.h"

namespace {

struct DumpVob {
  tbs_oid_t oids[4]{};  // the replica, an element, a label type and a stranger
};

DumpVob &dump_vob() {
  static DumpVob v = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
    DumpVob d;
    auto g = s.db.lock();
    vobdb::Fixture fx(*s.vob);
    const db_dbid_t r = fx.replica("R", 0, true);
    auto make = [&](vob_mtype_t mtype, const char *name) {
      vobdb::Object o;
      o.mtype = mtype;
      o.name = name;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      return id;
    };
    const db_dbid_t e = make(2, "e");
    const db_dbid_t l = make(20, "REL");
    d.oids[0] = s.vob->find(r)->oid;
    d.oids[1] = s.vob->find(e)->oid;
    d.oids[2] = s.vob->find(l)->oid;
    d.oids[3].time_low = 0xfeed;
    return d;
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  imsg_append_proc_t quiet[IMSG_KIND_COUNT];
  for (auto &p : quiet) p = imsg_append_proc_suppress;
  imsg_set_redirect_procs(quiet, IMSG_KIND_COUNT, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
  const DumpVob &v = dump_vob();
  vob_oplog_ent_t entry{};
  entry.op = vob_oplog_op_t((data[0] + ((data[1] & 1) != 0 ? 25 : 0)) % 231);
  entry.replica_oid = v.oids[(data[1] >> 1) % 4];
  memcpy(&entry.oplog_id, data + 2, 2);
  entry.order = data[4];
  entry.time = time_t(data[5]) << 20;
  entry.time2 = entry.time + 1;
  vob_event_legacy_info_t event{};
  event.comment = (data[1] & 0x20) != 0 ? const_cast<char *>("made there") : nullptr;
  if ((data[1] & 0x10) != 0) entry.event = &event;
  vob_oplog_cr_t cr{};
  if ((data[1] & 0x40) != 0) entry.cr = &cr;
  if ((data[1] & 0x80) != 0) entry.oid = v.oids[data[4] % 4];
  std::vector<char> payload;
  if ((data[1] & 8) != 0) {
    payload = qlfuzz::formed_payload(entry.op, v.oids[data[5] % 4]);
    for (size_t i = 6; i < size && i - 6 < payload.size(); ++i)
      payload[payload.size() - 1 - (i - 6)] = char(data[i]);
  } else {
    payload.assign(data + 6, data + size);
  }
  entry.payload_length = payload.size();
  entry.payload = payload.data();
  const char *view = (data[1] & 4) != 0 ? "v" : nullptr;
  (void)oplog_dump_entry_genl(s.vobh, &entry, 1, 1, 1, view, int(data[3] % IMSG_KIND_COUNT));
  (void)oplog_dump_entry_genl(s.vobh, &entry, 0, 1, 1, view, int(data[3] % IMSG_KIND_COUNT));
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
  return 0;
}
