// The database requests an operation sends, recorded from the stand-in once and sent again as
// bare clnt_calls on the session's own client: the baseline of what an operation costs beyond
// its database calls.  Each recorded call is decoded once into its procedure's argument record
// (checked to encode back to the very bytes recorded) and sent with the procedure's own
// argument filter, as the stubs encode theirs; each result is decoded and freed with the
// procedure's own filter.  A call that does not decode so is sent as its recorded bytes and
// counted ("raw_calls"), since that side then skips the encoding.
#ifndef QL_BENCH_DB_REPLAY_H
#define QL_BENCH_DB_REPLAY_H

#include <arpa/inet.h>
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "db_server/dbrpc.h"
#include "testbed/standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vobdb_setup.h"

namespace qlbench {

inline const dbgen::Shape *shape_of(uint32_t proc) { return testbed::Vobdb::shape_of(proc); }

// A recorded call: its procedure, its argument bytes, the filters, the database status it
// answers (0 unless learnt, see replay) and its decoded argument record (null when the bytes
// do not decode to a record that encodes back to them).
struct Call {
  uint32_t proc;
  testbed::Bytes args;
  const dbgen::Shape *shape;
  int32_t status = 0;
  std::shared_ptr<void> over;
};

// Every argument record opens with these fields (the handle unless the procedure has none); a
// decoded handle is its receiver's to free, as the filter's free direction leaves it.
struct OverHead {
  int32_t reserved;
  db_db_h_t handle;
};

// The argument record of `c`'s bytes, or null (see Call).
inline std::shared_ptr<void> decode_over(const Call &c) {
  if (c.shape == nullptr || c.shape->over_filter == nullptr) return nullptr;
  const dbgen::Shape *shape = c.shape;
  std::shared_ptr<void> over(calloc(1, shape->over_size), [shape](void *r) {
    xdr_free(shape->over, static_cast<char *>(r));
    if (!shape->nohandle) free(static_cast<OverHead *>(r)->handle);
    free(r);
  });
  std::vector<char> bytes(c.args.begin(), c.args.end()), again(bytes.size() + 64);
  XDR x;
  xdrmem_create(&x, bytes.data(), u_int(bytes.size()), XDR_DECODE);
  bool ok = shape->over_filter(&x, over.get()) != 0 && xdr_getpos(&x) == bytes.size();
  xdr_destroy(&x);
  if (ok) {
    xdrmem_create(&x, again.data(), u_int(again.size()), XDR_ENCODE);
    ok = shape->over_filter(&x, over.get()) != 0 && xdr_getpos(&x) == bytes.size() &&
         memcmp(again.data(), bytes.data(), bytes.size()) == 0;
    xdr_destroy(&x);
  }
  return ok ? over : nullptr;
}

// A request the stand-in recorded, as a call to send again.
inline Call recorded_call(const testbed::Request &r) {
  Call c{r.proc, r.args, shape_of(r.proc), 0, nullptr};
  c.over = decode_over(c);
  return c;
}

// The recorded calls sent as their bytes, not as their records.
inline size_t raw_calls(const std::vector<Call> &calls) {
  size_t n = 0;
  for (const Call &c : calls) n += c.over == nullptr;
  return n;
}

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
  for (const testbed::Request &r : s.db.server().requests()) calls.push_back(recorded_call(r));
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
    const xdrproc_t put = c.over != nullptr ? c.shape->over : reinterpret_cast<xdrproc_t>(&put_raw);
    const caddr_t args = c.over != nullptr ? static_cast<caddr_t>(c.over.get())
                                            : reinterpret_cast<caddr_t>(&c.args);
    bool ok = clnt_call(client, c.proc, put, args, c.shape->back,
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
  if (size_t raw = raw_calls(calls); raw > 0) state.counters["raw_calls"] = double(raw);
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

// --- Rounds of an operation pair that creates what it works on ---

// `pair` run as the timed step, the stand-in's request record cleared now and then.
template <class Pair>
void timed_rounds(benchmark::State &state, VobdbSetup &s, Pair pair) {
  int64_t n = 0;
  for (auto _ : state) {
    if (!pair()) {
      state.SkipWithError("the operations failed");
      break;
    }
    if (++n % 256 == 0) {
      state.PauseTiming();
      s.db.server().clear_requests();
      state.ResumeTiming();
    }
  }
}

// A recorded call whose argument words change from round to round: each such word (XDR words
// are 4 bytes, big-endian) at `offset` moves on by `step` a round.
struct Moving {
  size_t call;
  size_t offset;
  uint32_t last;  // its value in the round last sent
  uint32_t step;
};

// The requests of two rounds of `pair` (after one round left out, that does what a first call
// does once); the words that differ between them, in calls of the same procedures and sizes.
template <class Pair>
bool record_rounds(VobdbSetup &s, Pair pair, std::vector<Call> *calls,
                   std::vector<Moving> *moving) {
  if (!pair()) return false;
  s.db.server().clear_requests();
  if (!pair()) return false;
  std::vector<testbed::Request> first = s.db.server().requests();
  s.db.server().clear_requests();
  if (!pair()) return false;
  std::vector<testbed::Request> second = s.db.server().requests();
  s.db.server().clear_requests();
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < second.size(); ++i) {
    const testbed::Bytes &a = first[i].args, &b = second[i].args;
    if (first[i].proc != second[i].proc || a.size() != b.size() || b.size() % 4 != 0)
      return false;
    // Sent as its bytes: the moving words are patched into them at each iteration.
    calls->push_back({second[i].proc, b, shape_of(second[i].proc), 0, nullptr});
    for (size_t at = 0; at < b.size(); at += 4) {
      uint32_t wa = 0, wb = 0;
      std::memcpy(&wa, a.data() + at, 4);
      std::memcpy(&wb, b.data() + at, 4);
      if (wa != wb) moving->push_back({i, at, ntohl(wb), ntohl(wb) - ntohl(wa)});
    }
  }
  return !calls->empty();
}

// The next round's argument bytes.
inline void advance(std::vector<Call> &calls, std::vector<Moving> &moving) {
  for (Moving &m : moving) {
    m.last += m.step;
    const uint32_t word = htonl(m.last);
    std::memcpy(calls[m.call].args.data() + m.offset, &word, 4);
  }
}

// The requests of `pair` sent bare as the timed step, each round its own creations; `also`, when
// given, is sent with each round (the requests of other servers the pair reaches).
template <class Pair>
void bare_rounds(benchmark::State &state, VobdbSetup &s, Pair pair,
          const std::function<bool()> &also = nullptr) {
  std::vector<Call> calls;
  std::vector<Moving> moving;
  if (!record_rounds(s, pair, &calls, &moving)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  CLIENT *client = s.vobh->dbh->server->client;
  // One round learns the answers the record does not show ("not found" on the way).
  advance(calls, moving);
  if (!replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  timed_rounds(state, s, [&] {
    advance(calls, moving);
    return replay(client, calls) && (also == nullptr || also());
  });
  state.counters["calls"] = double(calls.size());
  state.counters["moving"] = double(moving.size());
}

}  // namespace qlbench

#endif
