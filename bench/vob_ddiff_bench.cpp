// The directory comparison file: writing and reading 10,000 entries through the writer and the
// reader beside a hand-written fprintf / fscanf loop of the same format, on C: of a host root
// made for the run; both go through the host layer's streams.  A rename through vob_utl_move
// (pathnames in no view, no trigger type) beside the calls it makes of the VOB: the meta-type,
// the catalogue change and the walk of the element's checkouts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "tbs/vob_xdr_ckout.h"
#include "utl_ddiff_file.h"
#include "vob/object/event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_obj.h"
#include "vob/version/elem.h"
#include "vob/version/nsdir.h"
#include "vob/viewutl/utl_move_v.h"
#include "testbed/vobdb/fixture.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

// Compares the comparison file's writer and reader with hand-written loops, and a rename with the
// calls beneath it. Both writers take their names from names() and use the same field values, so
// the two sides handle equal records. The read benchmarks write their input once before timing and
// then check that kEntries records came back per round. The rename benchmarks share one scene from
// move_scene() and run through measure_move(), which renames back and forth and leaves the file
// under its first name for the next run.
constexpr int kEntries = 10000;
// 40 characters, with colons of its own. That does no harm in the file, because a string is read
// by its leading length and not up to a separator.
constexpr char kOid[] = "11111111.22222222.3333.44:44:44:44:44:44";

struct Names {
  std::vector<std::string> names;
  Names() {
    for (int i = 0; i < kEntries; ++i) names.push_back("entry_" + std::to_string(i) + ".c");
  }
};

const Names &names() {
  static const Names n;
  return n;
}

void write_ddiff(const char *path) {
  vob::viewutl::DdiffFile *f = nullptr;
  if (vob::viewutl::ddiff_open_write(STG_AREA_HEAP, path, "C:\\vob\\dir", &f) != 0) return;
  for (const std::string &n : names().names) {
    const vob::viewutl::DdiffRecord rec{n.c_str(), kOid, 0, "", 1700000000, "anne"};
    (void)vob::viewutl::ddiff_put_record(f, rec);
  }
  (void)vob::viewutl::ddiff_close(f);
  // The handle was asked for on the heap, so it is freed here after the close. The read benchmark
  // opens its handle in an area and lets the area's deletion release it.
  stg_free(f);
}

// The same format by hand: "%lu:%s " six times and the line end.
void write_plain(const char *path) {
  FILE *f = unix_nt_fopen(path, "w");
  if (f == nullptr) return;
  // The first line holds the format's name and number. The directory follows as a coded string,
  // with 10 as the length of C:\vob\dir.
  std::fprintf(f, "%s %d\n%lu:%s \n", "DDIFF_Format:", 1, 10UL, "C:\\vob\\dir");
  for (const std::string &n : names().names) {
    // The numbers are formatted first: their lengths lead them.
    char kind[16], time[32];
    const int kl = std::snprintf(kind, sizeof kind, "%d", 0);
    const int tl = std::snprintf(time, sizeof time, "%lld", 1700000000LL);
    // The first record comes out as 9:entry_0.c 40:(the oid) 1:0 0: 10:1700000000 4:anne and a
    // space before the line end. The empty fourth field still has its length and its space.
    std::fprintf(f, "%lu:%s %lu:%s %d:%s %lu:%s %d:%s %lu:%s \n", n.size(), n.c_str(),
                 std::strlen(kOid), kOid, kl, kind, 0UL, "", tl, time, 4UL, "anne");
  }
  unix_nt_fclose(f);
}

void BM_DdiffWrite(benchmark::State &state) {
  (void)qlbench::host_root();
  for (auto _ : state) write_ddiff("C:\\bench_ddiff_w");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_DdiffWrite)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State &state) {
  (void)qlbench::host_root();
  for (auto _ : state) write_plain("C:\\bench_plain_w");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_DdiffRead(benchmark::State &state) {
  (void)qlbench::host_root();
  write_ddiff("C:\\bench_ddiff_r");
  int64_t got = 0;
  for (auto _ : state) {
    // A new area each round takes the strings of all records and is dropped in one step. The plain
    // reader uses the same size, so both sides pay for storage alike.
    stg_area_t area = stg_create_area(64 * 1024);
    vob::viewutl::DdiffFile *f = nullptr;
    if (vob::viewutl::ddiff_open_read(area, "C:\\bench_ddiff_r", 0, nullptr, &f) == 0) {
      vob::viewutl::DdiffRecord rec{};
      while (vob::viewutl::ddiff_get_record(f, area, &rec) == 0) ++got;
      (void)vob::viewutl::ddiff_close(f);
    }
    stg_delete_area(&area);
  }
  // The read loop stops at any nonzero status, be it the end of the file or a failure, so only
  // this total shows that nothing was cut short.
  if (got != int64_t(state.iterations()) * kEntries) state.SkipWithError("records lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_DdiffRead)->Unit(benchmark::kMillisecond);

// One coded string by hand: the length with "%d:", then that many characters.
bool read_plain_string(FILE *f, char *buf) {
  int len = 0;
  // The limit of 1023 leaves room for the terminator in the 1024-byte buffers. The conversion
  // skips leading white space, which takes care of the newline left after a record's last string:
  // past "4:anne " the next call starts at the line end and reads the next record's length.
  if (std::fscanf(f, "%d:", &len) != 1 || len < 0 || len > 1023) return false;
  if (len > 0 && std::fread(buf, 1, size_t(len), f) != size_t(len)) return false;
  buf[len] = '\0';
  (void)std::fgetc(f);
  return true;
}

void BM_PlainRead(benchmark::State &state) {
  (void)qlbench::host_root();
  write_plain("C:\\bench_plain_r");
  int64_t got = 0;
  for (auto _ : state) {
    stg_area_t area = stg_create_area(64 * 1024);
    FILE *f = unix_nt_fopen("C:\\bench_plain_r", "r");
    char line[256], text[6][1024];
    // The order follows the file: the format line is read whole, then the directory string, and
    // only then do the groups of six begin.
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr &&
        read_plain_string(f, text[0])) {
      for (;;) {
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) ok = read_plain_string(f, text[i]);
        // Reaching the end of the file makes the first string fail; a record broken off in the
        // middle also ends here and is not counted.
        if (!ok) break;
        // Copies the four text fields into the area. Fields 2 and 4 hold the two numbers and need
        // no copy.
        for (int i : {0, 1, 3, 5}) benchmark::DoNotOptimize(stg_area_strdup(area, text[i]));
        ++got;
      }
    }
    if (f != nullptr) unix_nt_fclose(f);
    stg_delete_area(&area);
  }
  if (got != int64_t(state.iterations()) * kEntries) state.SkipWithError("records lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// --- Moves ---

struct MoveScene {
  // The directory is identified by its version and the file by its element.
  db_dbid_t dir = 0, file = 0;
};

// Once per process: a checked-out directory version holding foo.c, and the VOB server.
const MoveScene &move_scene(qlbench::VobdbSetup &s) {
  static qlbench::VobsvrSetup *const server = new qlbench::VobsvrSetup;
  static const MoveScene sc = [&s] {
    // Started before the database lock is taken; the lock is then held while the scene is built.
    qlbench::start_vobsvr(s, server);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    MoveScene x;
    const auto root = f.vob_root(2);
    f.evil_twin(0);
    const auto src = f.dir_element("src");
    x.dir = src.versions[0];
    x.file = f.element("foo.c").element;
    f.entry(root.root.versions[1], "src", src.element);
    f.entry(x.dir, "foo.c", x.file);
    // The rename changes this directory version in place, so the scene marks it as checked out.
    s.vob->queries.ckouts[x.dir] = 1;
    (void)f.event(x.dir, 3, "");
    return x;
  }();
  return sc;
}

vob_event_info_t *event() {
  // Gathered on the first call and kept for the process, so both rename benchmarks pass the same
  // record.
  static vob_event_info_t *const info = [] {
    auto *i = new vob_event_info_t{};
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, i) != 0) abort();
    return i;
  }();
  return info;
}

// Renames foo.c to bar.c and back, one rename a step.
template <class Rename>
void measure_move(benchmark::State &state, Rename &&rename) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const MoveScene &sc = move_scene(s);
  s.db.server().clear_requests();
  // True while the file is called bar.c. Each step undoes the one before, so no round needs a
  // scene of its own.
  bool there = false;
  int64_t n = 0;
  for (auto _ : state) {
    const tbs_status_t st =
        there ? rename(s, sc, "bar.c", "foo.c") : rename(s, sc, "foo.c", "bar.c");
    if (st != 0) {
      state.SkipWithError(("failed: " + std::to_string(st)).c_str());
      break;
    }
    there = !there;
    ++n;
  }
  // Requests per rename, taken before the restoring rename below so that this one is not counted.
  // The test of n covers a failure in the first round.
  state.counters["requests"] = n > 0 ? double(s.db.server().requests().size()) / double(n) : 0;
  // After an odd number of rounds, say 3, the file is left as bar.c. Renaming it back matters
  // because the scene is shared and every run starts from foo.c.
  if (there) (void)rename(s, sc, "bar.c", "foo.c");
  s.db.server().clear_requests();
}

void BM_VobUtlMove(benchmark::State &state) {
  measure_move(state, [](qlbench::VobdbSetup &s, const MoveScene &sc, const char *from,
                         const char *to) {
    // The same directory version is both source and target, so only the name changes.
    return vob_utl_move(s.vobh, sc.dir, from, sc.dir, to, sc.file, from, to, event());
  });
}
BENCHMARK(BM_VobUtlMove)->Unit(benchmark::kMicrosecond);

void BM_BareMove(benchmark::State &state) {
  measure_move(state, [](qlbench::VobdbSetup &s, const MoveScene &sc, const char *from,
                         const char *to) {
    int32_t mtype = 0;
    tbs_status_t st = map_obj_get_mtype(s.vobh, sc.file, &mtype);
    if (st == 0) st = nsdir_recat_obj(s.vobh, sc.dir, from, sc.dir, to, sc.file, 1, event());
    ob_cursor_t *cursor = nullptr;
    // Reads the checkouts up to 8 at a time until the cursor is null again. If an earlier call
    // failed, the body runs once without asking and the loop ends, so st keeps the first error.
    do {
      vob_ckout_info_t ckouts[8];
      int32_t count = 0;
      if (st == 0) st = elem_next_ckouts(s.vobh, sc.file, &cursor, 8, ckouts, &count);
    } while (st == 0 && cursor != nullptr);
    return st;
  });
}
BENCHMARK(BM_BareMove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
