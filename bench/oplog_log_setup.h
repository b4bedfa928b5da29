// The stand-in of vobdb_setup.h with `entries` operation-log entries of one replica "r1" (each a
// "chevent" payload with a comment, no event), the per-VOB caches on: the walks of the log
// measure their calls on it.  One count per process.
#ifndef QL_BENCH_OPLOG_LOG_SETUP_H
#define QL_BENCH_OPLOG_LOG_SETUP_H

#include <rpc/rpc.h>

#include <cstdlib>
#include <vector>

#include "vob/session/map_cache.h"
#include "vob/session/oplog_xdr.h"
#include "vobdb_setup.h"

namespace qlbench {

inline VobdbSetup &vobdb_with_log(int32_t entries) {
  static const int32_t made = entries;
  if (entries != made) abort();
  static VobdbSetup &s = [&]() -> VobdbSetup & {
    VobdbSetup &setup = vobdb_setup();
    vob_oplog_data_t p{};
    p.op = 80;
    p.u.chevent.kind = 1;
    p.u.chevent.comment_p = const_cast<char *>("a comment of some length");
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    if (oplog_encode_data(&p, &bytes, &length, &stream) != 0) abort();
    const std::vector<char> payload(bytes, bytes + length);
    oplog_encode_free(&stream);
    if (map_all_cache_action(setup.vobh, 1, 0) != 0) abort();
    auto g = setup.db.lock();
    vobdb::Object o;
    o.mtype = 24;
    o.name = "r1";
    db_dbid_t replica = 0;
    setup.vob->create(o, &replica, true);
    for (int32_t i = 0; i < entries; ++i) {
      vobdb::OplogEntry e;
      e.replica = replica;
      e.op_time = 1000 + i;
      e.payload = payload;
      setup.vob->append_oplog(e, nullptr, true);
    }
    return setup;
  }();
  return s;
}

}  // namespace qlbench

#endif
