// The text-mode conversions of a 16 MB text: ver_format_cltxt and ver_unformat_cltxt in each
// mode beside a hand-written loop doing the same conversion with read(2) and write(2) through
// 64 KB buffers, on C: of a host root made for the run.  And ver_add_label of a label that is
// on no version of the element yet (no move), caches off, beside the very database requests it
// sends, recorded once and sent again as bare clnt_calls on the same stand-in; each iteration
// of both takes the label off again with the timing paused.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "db_replay.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "nt/unixemu.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/version/ver_n.h"
#include "vob/version/ver_w.h"
#include "vobsvr_setup.h"

namespace {

constexpr size_t kTextSize = size_t(16) << 20;

// C:\text (lines of 40 to 80 bytes, one in eight ending in CR LF, a lone CR now and then), made
// once; its Linux path.
const std::string &text_file() {
  static const std::string path = [] {
    const std::string p = qlbench::host_root() + "/drive_c/text";
    std::string s;
    s.reserve(kTextSize + 100);
    for (size_t i = 0; s.size() < kTextSize; ++i) {
      s.append(40 + i * 37 % 41, char('a' + i % 26));
      if (i % 13 == 0) s += '\r';
      s += i % 8 == 0 ? "x\r\n" : "x\n";
    }
    std::ofstream out(p, std::ios::binary);
    out << s;
    return p;
  }();
  return path;
}

// The plain loop: one byte at a time through 64 KB buffers.
void hand_loop(const std::string &from, const std::string &to, int mode, bool back) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) abort();
  std::vector<char> buf(65536), obuf(2 * 65536 + 1);
  bool pending = false;
  uint64_t count = 0;
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0) {
    size_t o = 0;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[size_t(i)];
      if (!back) {
        if (mode == 3) {
          if (pending && c != '\n') obuf[o++] = '\r';
          pending = c == '\r';
          if (!pending) obuf[o++] = c;
        } else if (c == '\n' && mode == 1) {
          obuf[o++] = '\r';
          obuf[o++] = '\n';
        } else {
          obuf[o++] = c == '\n' && mode == 2 ? '\r' : c;
        }
      } else {
        count += c == (mode == 2 ? '\r' : '\n') ? 1 : 0;
        if (mode == 1 && c == '\r') continue;
        if (mode == 3 && c == '\n') obuf[o++] = '\r';
        obuf[o++] = mode == 2 && c == '\r' ? '\n' : c;
      }
    }
    if (!(back && mode == 0) && write(out, obuf.data(), o) != ssize_t(o)) abort();
  }
  if (pending && write(out, "\r", 1) != 1) abort();
  benchmark::DoNotOptimize(count);
  close(in);
  close(out);
}

void BM_FormatCltxt(benchmark::State &state) {
  text_file();
  const int mode = int(state.range(0));
  for (auto _ : state)
    if (ver_format_cltxt("C:\\", "C:\\text", "C:\\out", mode, nullptr) != 0) abort();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_FormatCltxt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FormatHandLoop(benchmark::State &state) {
  const std::string &from = text_file();
  const std::string to = qlbench::host_root() + "/drive_c/out";
  for (auto _ : state) hand_loop(from, to, int(state.range(0)), false);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_FormatHandLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_UnformatCltxt(benchmark::State &state) {
  text_file();
  const int mode = int(state.range(0));
  for (auto _ : state) {
    uint64_t count = 0;
    char *tmp = nullptr;
    if (ver_unformat_cltxt("C:\\text", mode, &count, &tmp) != 0) abort();
    benchmark::DoNotOptimize(count);
    if (tmp != nullptr) {
      (void)unix_nt_unlink(tmp);
      free(tmp);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_UnformatCltxt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_UnformatHandLoop(benchmark::State &state) {
  const std::string &from = text_file();
  const std::string to = qlbench::host_root() + "/drive_c/back";
  for (auto _ : state) hand_loop(from, to, int(state.range(0)), true);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_UnformatHandLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// "foo.c" with one version owned by the caller, the label type REL (one per element), the vob
// server that makes the caller the VOB's owner; caches off.
struct Labelled {
  qlbench::VobsvrSetup server;
  tbs_dbid_t version = 0, lbtype = 0;
  vob_event_info_t event{};
};

Labelled &labelled(qlbench::VobdbSetup &s) {
  static Labelled *d = [&s] {
    auto *p = new Labelled;
    qlbench::start_vobsvr(s, &p->server);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const auto e = f.element("foo.c", 1);
      p->version = e.versions[0];
      vobdb::Object t;
      t.mtype = 20;
      t.name = "REL";
      t.occurs = 1;
      p->lbtype = f.object(t);
      for (const db_dbid_t id : {e.element, e.main, p->version, p->lbtype})
        s.vob->modify(id, [p](vobdb::Object &o) {
          o.fstat.usid = p->server.remote.usid;
          o.fstat.gsid = p->server.remote.gsid;
        }, true);
    }
    s.vobh->local_known = 1;
    s.vobh->local_answer = 1;
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &p->event) != 0) abort();
    if (map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0) != 0) abort();
    return p;
  }();
  return *d;
}

// The label off its version again, outside the timing.
void unlabel(benchmark::State &state, qlbench::VobdbSetup &s, const Labelled &d, int64_t n) {
  state.PauseTiming();
  {
    auto g = s.db.lock();
    s.vob->types.labels.erase(d.lbtype);
  }
  if (n % 256 == 0) s.db.server().clear_requests();
  state.ResumeTiming();
}

bool add_label(qlbench::VobdbSetup &s, Labelled &d) {
  tbs_dbid_t previous = 1;
  return ver_add_label(s.vobh, d.version, d.lbtype, 0, 0, nullptr, 0, &d.event, nullptr,
                       &previous) == 0 &&
         previous == 0;
}

void BM_AddLabelCachesOff(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Labelled &d = labelled(s);
  int64_t n = 0;
  for (auto _ : state) {
    if (!add_label(s, d)) {
      state.SkipWithError("label not applied");
      break;
    }
    unlabel(state, s, d, ++n);
  }
}
BENCHMARK(BM_AddLabelCachesOff);

void BM_BareCallsOfAddLabel(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Labelled &d = labelled(s);
  std::vector<qlbench::Call> calls = qlbench::record(s, [&] {
    const bool ok = add_label(s, d);
    auto g = s.db.lock();
    s.vob->types.labels.erase(d.lbtype);
    return ok;
  });
  if (calls.empty()) {
    state.SkipWithError("nothing recorded");
    return;
  }
  CLIENT *client = s.vobh->dbh->server->client;
  // The lookup of the label's version answers "not found" on the way.
  if (!qlbench::replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  {
    auto g = s.db.lock();
    s.vob->types.labels.erase(d.lbtype);
  }
  int64_t n = 0;
  for (auto _ : state) {
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
    unlabel(state, s, d, ++n);
  }
  state.counters["calls"] = double(calls.size());
}
BENCHMARK(BM_BareCallsOfAddLabel);

}  // namespace

BENCHMARK_MAIN();
