// The database requests an operation sends, recorded from the stand-in once and sent again as
// bare clnt_calls on the session's own client (the same argument bytes, each result decoded
// and freed with the procedure's own filter): the baseline of what an operation costs beyond
// its database calls.
#ifndef QL_BENCH_DB_REPLAY_H
#define QL_BENCH_DB_REPLAY_H

#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "db_server/dbrpc.h"
#include "testbed/standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vobdb_setup.h"

namespace qlbench {

inline const dbgen::Shape *shape_of(uint32_t proc) { return testbed::Vobdb::shape_of(proc); }

// A recorded call: its procedure, its argument bytes, the result filter and the database
// status it answers (0 unless learnt, see replay).
struct Call {
  uint32_t proc;
  testbed::Bytes args;
  const dbgen::Shape *shape;
  int32_t status = 0;
};

inline bool_t put_raw(XDR *x, void *p) {
  auto *bytes = static_cast<testbed::Bytes *>(p);
  return xdr_putbytes(x, reinterpret_cast<char *>(bytes->data()), u_int(bytes->size()));
}

// The requests `op` sends, recorded from the stand-in (the operation run once before, so that
// what a first call does once is left out).
template <class Op>
std::vector<Call> record(VobdbSetup &s, Op op) {
  if (!op()) return {};
  s.db.server().clear_requests();
  if (!op()) return {};
  std::vector<Call> calls;
  for (const testbed::Request &r : s.db.server().requests())
    calls.push_back({r.proc, r.args, shape_of(r.proc)});
  s.db.server().clear_requests();
  return calls;
}

// The recorded calls sent bare, each result decoded and freed as the stubs do; each must
// answer its status, or with `learn` its answer becomes its status (for operations whose
// calls answer "not found" on their way).
inline bool replay(CLIENT *client, std::vector<Call> &calls, bool learn = false) {
  const timeval tv = {60, 0};
  for (Call &c : calls) {
    if (c.shape == nullptr) return false;
    void *back = calloc(1, c.shape->back_size);
    bool ok = clnt_call(client, c.proc, reinterpret_cast<xdrproc_t>(&put_raw),
                        reinterpret_cast<caddr_t>(&c.args), c.shape->back,
                        reinterpret_cast<caddr_t>(back), tv) == RPC_SUCCESS;
    if (ok && learn) c.status = *static_cast<int32_t *>(back);
    ok = ok && *static_cast<int32_t *>(back) == c.status;
    clnt_freeres(client, c.shape->back, reinterpret_cast<caddr_t>(back));
    free(back);
    if (!ok) return false;
  }
  return true;
}

// The timed loop of a bare replay: the requests of `op` recorded once and sent bare each
// iteration (after one learning replay with `learn`, for sequences whose "not found" answers
// the record does not show), the stand-in's request record cleared every `clear_every`.
template <class Op>
void run_bare(benchmark::State &state, VobdbSetup &s, Op op, bool learn = false,
              int64_t clear_every = 256) {
  std::vector<Call> calls = record(s, op);
  if (calls.empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  CLIENT *client = s.vobh->dbh->server->client;
  if (learn && !replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    if (!replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % clear_every == 0) s.db.server().clear_requests();
  }
  state.counters["calls"] = double(calls.size());
}

// The timed loop of the operation itself, beside run_bare: `op` each iteration, the requests it
// sent counted from the stand-in's record (cleared every `clear_every`) and reported per call as
// "calls", beside the bare side's count.
template <class Op>
void run_counted(benchmark::State &state, VobdbSetup &s, Op op, int64_t clear_every = 256) {
  int64_t n = 0;
  double sent = 0;
  s.db.server().clear_requests();
  for (auto _ : state) {
    if (!op()) {
      state.SkipWithError("operation failed");
      break;
    }
    if (++n % clear_every == 0) {
      sent += double(s.db.server().requests().size());
      s.db.server().clear_requests();
    }
  }
  sent += double(s.db.server().requests().size());
  if (n > 0) state.counters["calls"] = sent / double(n);
}

}  // namespace qlbench

#endif
