// The configuration-record library beside hand-written baselines: cm_cr_get_cr of a record held
// in a view beside the bare VOB and view calls it makes (the derived object's lookup, its record,
// the view's location, the shared view handle, the view's record, decoding); the name table of
// order 2 of a 10,000-object record beside a map of the directories' pathnames and a sort of
// the objects' pathnames; the dependency hashes and the build-scripts hash beside loops that
// compute the same values.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "brokd/rgy.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "ks/list.h"
#include "ks/strutl_cvt.h"
#include "muted.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vobdb_setup.h"

namespace {

// These sizes multiply out to 100 * 100 = 10,000 objects, 9,900 of them files, and to ten scripts
// of 1000 / 10 = 100 lines.
constexpr int kDirs = 100;
constexpr int kPerDir = 100;  // the directory itself and 99 files
constexpr int kLines = 1000;
constexpr db_dbid_t kRecord = 9100, kViewDbid = 9200;
constexpr tbs_uuid_t kView = {0x32345678, 0x1234, 0x5678, 0x9a, 0xbc, {1, 2, 3, 4, 5, 8}};

// The kind goes into its own field, so equal numbers of different kinds never collide: directory 5
// has version (5, 3) and element (5, 4).
tbs_oid_t oid_of(uint32_t n, uint16_t kind) {
  tbs_oid_t o{};
  o.time_low = n;
  o.time_mid = kind;
  o.node[0] = 1;
  return o;
}

// A record of kDirs directories under the VOB's root, each holding files; every file is a
// version of an element read by the step, a tenth of them referenced derived objects.
struct BigRecord {
  tbs_cr_t cr{};
  // A deque leaves its strings in place as it grows. The descriptors hold raw pointers into them,
  // which a growing vector would break for short strings stored inline.
  std::deque<std::string> texts;
  std::vector<tbs_cr_mfs_obj_desc_t> descs;
  std::vector<tbs_cr_mfs_obj_desc_t *> objs, original;
  tbs_cr_vob_desc_t vob{};
  tbs_cr_vob_desc_t *vobs[1] = {&vob};
  std::vector<std::string> script_texts;
  std::vector<char *> scripts;

  BigRecord() {
    texts.push_back("\\bench");
    vob.vob_pname = texts.back().data();
    vob.vob_oid = oid_of(1, 7);
    vob.root_dir_ver_oid = oid_of(2, 7);
    descs.reserve(kDirs * kPerDir);
    for (int d = 0; d < kDirs; ++d) {
      const tbs_oid_t dir = oid_of(uint32_t(d), 3);
      // 37 and 100 share no factor, so the names are distinct but out of order (dir0, dir37,
      // dir74, dir11, ...), which leaves the sorts real work.
      texts.push_back("dir" + std::to_string((d * 37) % kDirs));
      tbs_cr_mfs_obj_desc_t o{};
      // The parent of a directory stays null, which the hand-written resolver reads as "directly
      // under the root".
      o.ver_oid = dir;
      o.ftype = 2;
      o.mtype = 3;
      o.result_obj_flags = 0x2;
      o.elem_oid = oid_of(uint32_t(d), 4);
      o.name = texts.back().data();
      descs.push_back(o);
      for (int f = 1; f < kPerDir; ++f) {
        // f stays below kPerDir, so the number is unique across directories: d = 3, f = 7 gives
        // 307.
        const uint32_t n = uint32_t(d * kPerDir + f);
        texts.push_back("file" + std::to_string((f * 53) % kPerDir) + ".c");
        tbs_cr_mfs_obj_desc_t x{};
        x.ver_oid = oid_of(n, 8);
        x.parent_dir_ver_oid = dir;
        x.ftype = 1;
        x.mtype = 8;
        // True for f = 10, 20, ... 90, so 9 files in each directory and 900 in all. These carry no
        // element OID, and the hash loop below falls back to their names.
        const bool referenced = f % 10 == 0;
        x.result_obj_flags = referenced ? 0x2 | 0x40 : 0x1 | 0x2;
        if (!referenced) x.elem_oid = oid_of(n, 5);
        x.name = texts.back().data();
        descs.push_back(x);
      }
    }
    // Pointers are taken once descs is complete, so no later push_back can move what they point
    // at.
    for (auto &o : descs) objs.push_back(&o);
    original = objs;
    // From here on cr points into this object's own members, so a BigRecord must not be copied,
    // and objs and scripts must not be resized.
    cr.vob_count = 1;
    cr.vobs = vobs;
    cr.obj_count = uint32_t(objs.size());
    cr.objs = objs.data();
    for (int s = 0; s < 10; ++s) {
      std::string text;
      for (int l = 0; l < kLines / 10; ++l)
        text += "\tcc -c -O2 -o obj" + std::to_string(l) + ".o src" + std::to_string(s) + ".c\n";
      script_texts.push_back(text);
    }
    // Unlike texts, script_texts is a vector whose strings may move while it grows, so its
    // pointers are collected only after the last script is in.
    for (auto &t : script_texts) scripts.push_back(t.data());
    cr.script_count = uint32_t(scripts.size());
    cr.scripts = scripts.data();
  }
  // Puts the pointers back in build order, in place, so that cr.objs stays valid. A pass that
  // sorts them would otherwise hand sorted input to the next one.
  void restore() { std::memcpy(objs.data(), original.data(), objs.size() * sizeof objs[0]); }
};

// The record's VOB is the stand-in's registered VOB, as the VOB of a record being read is.
BigRecord &big() {
  static BigRecord *r = [] {
    auto *p = new BigRecord;
    p->vob.vob_oid = qlbench::vobdb_setup().vob_oid;
    return p;
  }();
  return *r;
}

// Built on first call and kept for the process. The benchmarks fetch it before their timing loop,
// so its cost is not measured.
cr_utl_shared_table_t *shared() {
  static cr_utl_shared_table_t *t = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\qlhost", nullptr) != 0) abort();
    qlbench::Muted quiet;
    cr_utl_shared_table_t *p = cr_utl_create_shared_tables(STG_AREA_HEAP, "C:\\", nullptr, 0, nullptr);
    if (p == nullptr) abort();
    (void)cr_utl_enter_shared_vobs_and_views(p, &big().cr);
    return p;
  }();
  return t;
}

void BM_NameTableOrder2(benchmark::State &state) {
  BigRecord &r = big();
  cr_utl_shared_table_t *t = shared();
  for (auto _ : state) {
    // Restoring is timed here and in the hand-written version alike, so it weighs equally on both.
    r.restore();
    cr_utl_nametable_t *n = cr_utl_create_nametable(STG_AREA_HEAP, t, &r.cr, 2);
    if (n == nullptr) abort();
    benchmark::DoNotOptimize(cr_utl_get_parent_dir(n, 0));
    cr_utl_destroy_nametable(&n);
  }
}
BENCHMARK(BM_NameTableOrder2)->Unit(benchmark::kMillisecond);

// Reads the OID as two 64-bit words, so it relies on tbs_oid_t holding at least 16 bytes. OidEq
// compares all the bytes, so equal OIDs also hash alike.
struct OidHash {
  size_t operator()(const tbs_oid_t &o) const noexcept {
    uint64_t w[2];
    std::memcpy(w, &o, sizeof w);
    return size_t(w[0] * 0x9e3779b97f4a7c15ull ^ w[1]);
  }
};
struct OidEq {
  bool operator()(const tbs_oid_t &a, const tbs_oid_t &b) const noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};

// The same parents resolved through a map of the directories' pathnames, and the objects sorted
// by their pathnames.
void BM_HandResolveAndSort(benchmark::State &state) {
  BigRecord &r = big();
  for (auto _ : state) {
    r.restore();
    std::unordered_map<tbs_oid_t, std::string, OidHash, OidEq> dirs;
    dirs.reserve(r.objs.size() / 2);
    // Pathnames grow from this root: directory 1 becomes \a\dir37 and its first file
    // \a\dir37\file53.c.
    const std::string root = "\\a";
    dirs.emplace(r.vob.root_dir_ver_oid, root);
    std::vector<std::pair<std::string, tbs_cr_mfs_obj_desc_t *>> keyed;
    keyed.reserve(r.objs.size());
    // One pass is enough because the record lists each directory before its files. A parent not
    // yet seen would get the placeholder name.
    for (tbs_cr_mfs_obj_desc_t *d : r.objs) {
      std::string parent = root;
      if (!OidEq()(d->parent_dir_ver_oid, TBS_OID_NULL)) {
        auto it = dirs.find(d->parent_dir_ver_oid);
        parent = it != dirs.end() ? it->second : "<? ? ?>";
      }
      std::string pn = parent + "\\" + d->name;
      // The directory must be entered before the next line moves pn away.
      if (d->ftype == 2) dirs.emplace(d->ver_oid, pn);
      keyed.emplace_back(std::move(pn), d);
    }
    // strcoll orders by the current locale, and the stable sort keeps equal pathnames in record
    // order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
      return strcoll(a.first.c_str(), b.first.c_str()) < 0;
    });
    // This reorders cr.objs too, as it shares the buffer, hence the restore at the top of each
    // pass.
    for (size_t i = 0; i < keyed.size(); ++i) r.objs[i] = keyed[i].second;
    benchmark::DoNotOptimize(keyed.data());
  }
}
BENCHMARK(BM_HandResolveAndSort)->Unit(benchmark::kMillisecond);

void BM_DepAndScriptHashes(benchmark::State &state) {
  BigRecord &r = big();
  // Once is enough to undo the order an earlier benchmark may have left, so both hash benchmarks
  // start from the same record.
  r.restore();
  for (auto _ : state) {
    int count = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    cr_utl_dep_hash_array_t *a = nullptr;
    if (cm_cr_get_dep_hashes(&r.cr, STG_AREA_HEAP, &count, &hashes, &a) != 0) abort();
    list_hdr_t *list = nullptr;
    if (cr_utl_get_bs_list_from_bs_array(int(r.cr.script_count), r.cr.scripts, &list) != 0)
      abort();
    uint32_t h = 0;
    cr_utl_build_scripts_hash(list, &h);
    benchmark::DoNotOptimize(h);
    cr_utl_destroy_bs_list(list);
    cr_utl_destroy_dep_hash_array(a);
  }
}
BENCHMARK(BM_DepAndScriptHashes)->Unit(benchmark::kMillisecond);

// The same pairs and names into vectors, and the scripts' lines split into strings and hashed.
void BM_HandHashLoop(benchmark::State &state) {
  BigRecord &r = big();
  r.restore();
  for (auto _ : state) {
    std::vector<tbs_cr_dep_hash_t> pairs;
    std::vector<std::string> names;
    pairs.reserve(r.objs.size());
    names.reserve(r.objs.size());
    for (const tbs_cr_mfs_obj_desc_t *d : r.objs) {
      // Directories (ftype 2) drop out here. All 9,900 files pass, since their flags, 0x3 or 0x42,
      // both include 0x2 and lack 0x20.
      if ((d->ftype != 1 && d->ftype != 5) || (d->result_obj_flags & 0x3) == 0 ||
          (d->result_obj_flags & 0x20) != 0)
        continue;
      const bool referenced = (d->result_obj_flags & 0x40) != 0;
      if (!referenced && OidEq()(d->elem_oid, TBS_OID_NULL)) continue;
      // The first hash of a pair comes from the name for a referenced object and from the element
      // OID otherwise; the second is always the version's.
      pairs.push_back({referenced ? strutl_str_to_hash32(0, d->name) : tbs_oid_to_hash32(&d->elem_oid),
                       tbs_oid_to_hash32(&d->ver_oid)});
      names.emplace_back(d->name);
    }
    std::vector<std::vector<std::string>> lines(r.cr.script_count);
    uint32_t total = 0;
    for (uint32_t s = 0; s < r.cr.script_count; ++s) {
      const char *p = r.cr.scripts[s];
      // Only text ended by a newline counts as a line. Each script ends with one, so nothing is
      // left over.
      for (const char *nl = std::strchr(p, '\n'); nl != nullptr; p = nl + 1, nl = std::strchr(p, '\n'))
        lines[s].emplace_back(p, size_t(nl - p));
      for (const std::string &l : lines[s]) {
        uint32_t h = 0;
        // The signed cast gives bytes above 0x7f the same value on every platform, and the sum
        // wraps at 32 bits. For "ab", h is 97, then 97 + (12416 ^ 98) = 12611.
        for (char c : l) h = h + ((h << 7) ^ uint32_t(int32_t(static_cast<signed char>(c))));
        total += h;
      }
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(pairs.data());
  }
}
BENCHMARK(BM_HandHashLoop)->Unit(benchmark::kMillisecond);

// --- A record held in a view ---

struct ViewRecord {
  qlbench::VobdbSetup *s = nullptr;
  testbed::ViewServer view;
  tbs_oid_t do_oid = oid_of(77, 9);
};

ViewRecord &view_record() {
  static ViewRecord *v = [] {
    auto *p = new ViewRecord;  // lives for the process, as its server does
    p->s = &qlbench::vobdb_setup();
    qlbench::VobdbSetup &s = *p->s;
    testbed::ViewFixture(p->view.model()).view(kView, "/vws/r.vws");
    if (!p->view.start("127.0.1.1")) abort();
    p->view.register_with(s.broker, "/vws");
    char text[64];
    const std::string id = std::string("-view_uuid=") + tbs_uuid_to_str(&kView, text) + ";";
    // The tag entry and the object entry below carry the same UUID text, so both name one view.
    s.registry->put(RGY_DB_VIEW_TAG, "-tag=r;-hostname=hostA;-global_path=\\\\hostA\\vws\\r.vws;" + id,
                    "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/r.vws;" + id);
    // The record: a small build step of one derived object.
    tbs_cr_t cr{};
    std::string target = "lib.a", name = "lib.a";
    tbs_cr_mfs_obj_desc_t o{};
    o.ver_oid = p->do_oid;
    o.result_obj_flags = 0x20;
    o.ftype = 1;
    o.name = name.data();
    tbs_cr_mfs_obj_desc_t *objs[] = {&o};
    cr.target = target.data();
    cr.obj_count = 1;
    cr.objs = objs;
    tbs_cr_compressed_t *c = nullptr;
    if (tbs_cr_to_compressed(&cr, &c) != 0) abort();
    tbs_uuid_t as{};
    std::memcpy(&as, &p->do_oid, sizeof as);
    // The view files the record under the raw bytes of the derived object's OID, reshaped as a
    // UUID. The bare calls below build their key the same way.
    p->view.model().find(kView)->crs[std::string(reinterpret_cast<const char *>(&as), sizeof as)] = {
        std::vector<uint8_t>(c->bytes, c->bytes + c->length), {}, {as}};
    tbs_cr_free_compressed_stg(&c);
    {
      // The lock is held while the chain is laid: object dbid to kRecord, kRecord to kViewDbid,
      // and that to the view's UUID, host and path. The block ends before the benchmarks make
      // calls.
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object d;
      d.mtype = 9;
      d.oid = p->do_oid;
      const db_dbid_t dbid = f.object(d);
      vobdb::Vob::DoRecord rec;
      rec.record = kRecord;
      s.vob->do_records[dbid] = rec;
      vobdb::Vob::CrRecord r;
      r.view = kViewDbid;
      r.oids = {p->do_oid};
      s.vob->cr_records[kRecord] = r;
      s.vob->queries.views[kViewDbid] = {kView, "hostA", "/vws/r.vws"};
    }
    return p;
  }();
  return *v;
}

// Every 256 calls the stand-ins' records of requests are emptied, after the first 256 have
// been counted into the benchmark's counters (requests per call).
void trim(benchmark::State &state, ViewRecord &v, int64_t n) {
  // n counts finished calls from 1. A run shorter than 256 calls sets no counters, and the
  // clearing, though timed, is spread over 256 calls.
  if (n % 256 != 0) return;
  if (n == 256) {
    state.counters["db_calls"] = double(v.s->db.server().requests().size()) / 256;
    state.counters["view_calls"] = double(v.view.server().requests().size()) / 256;
  }
  v.view.server().clear_requests();
  v.s->db.server().clear_requests();
}

void BM_GetCrFromView(benchmark::State &state) {
  ViewRecord &v = view_record();
  // Requests left by the setup or an earlier run would otherwise be counted into the per-call
  // figures.
  v.s->db.server().clear_requests();
  v.view.server().clear_requests();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_cr_t cr{};
    if (cm_cr_get_cr(v.s->vobh, &v.do_oid, STG_AREA_HEAP, 0, nullptr, &cr) != 0) {
      state.SkipWithError("fetch failed");
      break;
    }
    cm_cr_free_cr(v.s->vobh, &cr);
    trim(state, v, ++n);
  }
}
BENCHMARK(BM_GetCrFromView);

void BM_BareVobAndViewCalls(benchmark::State &state) {
  ViewRecord &v = view_record();
  vobh_t h = v.s->vobh;
  v.s->db.server().clear_requests();
  v.view.server().clear_requests();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t dbid = 0, view = 0;
    tbs_cr_compressed_t *copy = nullptr;
    char host[256], path[1024];
    tbs_uuid_t uuid{};
    view_clnt_handle_t *vh = nullptr;
    tbs_uuid_t as{};
    std::memcpy(&as, &v.do_oid, sizeof as);
    tbs_cr_compressed_t data{};
    tbs_cr_t cr{};
    // Each call feeds the next: the record's entry gives the view's dbid, that gives host, path
    // and UUID, and those give the handle to fetch with. The first dbid is not used further, and a
    // zero view counts as failure.
    if (vob_obj_oid_to_dbid(h, &v.do_oid, &dbid) != 0 ||
        vob_do_oid_get_cr(h, &v.do_oid, &view, &copy) != 0 || view == 0 ||
        vob_ob_view_get_info(h, view, sizeof host, host, sizeof path, path, &uuid) != 0 ||
        view_get_handle_by_uuid(&uuid, host, path, 1, &vh) != 0 ||
        view_cr_get(vh, &as, 1, &data) != 0 || tbs_cr_compressed_to_cr(&data, &cr) != 0) {
      state.SkipWithError("a call failed");
      break;
    }
    // The fetched data is released through the handle, so this comes before the handle itself is
    // freed.
    view_cr_free(vh, &data);
    view_free_handle(vh);
    tbs_cr_free_cr_xdr(&cr);
    trim(state, v, ++n);
  }
}
BENCHMARK(BM_BareVobAndViewCalls);

}  // namespace

// Setup happens on first use inside the benchmarks, so a filtered run builds only the records and
// servers it needs.
BENCHMARK_MAIN();
