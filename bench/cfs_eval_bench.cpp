// The cost of using a compiled config spec: cfs_eval_rule over 1,000 element rules and 1,000
// VOB-relative names (matching only) beside a loop of wild_match / fileutl_pname_equal over the
// same compiled patterns; cfs_save_compiled and cfs_load_compiled of the 1,000-rule spec beside
// a hand-written fprintf writer and fscanf reader of the same format; and view_set_spec on
// storage this host reaches beside its bare steps (the parse, the three copies, the save, the
// backups' removal and the reload call) on the same stand-in view.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "cfs_priv.h"
#include "cm/cfs.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_walk.h"
#include "ks/wild.h"
#include "nt/unixemu.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/ws/ws_cspec.h"

namespace {

constexpr int kRules = 1000;
constexpr int kNames = 1000;
constexpr tbs_uuid_t kView = {0x22345678, 0x1234, 0x5678, 0x9a, 0xbc, {1, 2, 3, 4, 5, 7}};

// Reports success and 0 for whatever view it is asked about. dir() installs it before the first
// parse, so the answer is in place when kView is handed to the parser.
tbs_status_t no_snapshot(const tbs_uuid_t *, int *is_ws) {
  *is_ws = 0;
  return 0;
}

// The CHECKEDOUT line is rule 1 and the loop adds 999 more, so the text of index i becomes rule i
// + 1. For example, 6 % 5 is 1, so rule 7 is the -file rule for include/hdr6.h.
std::string make_spec() {
  std::string s = "element * CHECKEDOUT\n";
  for (int i = 1; i < kRules; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: s += "element src/mod" + n + "/*.c /main/LATEST\n"; break;
      case 1: s += "element -file include/hdr" + n + ".h /main/REL_" + n + " -nocheckout\n"; break;
      case 2: s += "element lib" + n + "/... /main/dev/LATEST -mkbranch dev\n"; break;
      case 3: s += "element file" + n + ".c /main/" + n + "\n"; break;
      case 4: s += "element doc/*" + n + "*.txt -none\n"; break;
    }
  }
  return s;
}

// 7 and 1,000 share no factor, so i * 7 % 1000 takes each number from 0 to 999 once, in scattered
// order. Only some names meet their own rule: i = 13 gives include/hdr91.h, which a -file rule
// names, while i = 1 gives include/hdr7.h, whose number went to a lib7 rule.
std::vector<std::string> make_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i * 7 % kRules);
    switch (i % 4) {
      case 0: names.push_back("src/mod" + n + "/main.c"); break;
      case 1: names.push_back("include/hdr" + n + ".h"); break;
      case 2: names.push_back("lib" + n + "/x/y/file" + n + ".c"); break;
      case 3: names.push_back("doc/notes" + n + ".txt"); break;
    }
  }
  return names;
}

const std::string &dir() {
  static const std::string d = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/drive_c/cfsb/b.vws");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var");
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // caller can parse it. It is written by its Linux pathname and returned to callers as C:\cfsb.
    std::ofstream(root + "/drive_c/cfsb/spec") << make_spec();
    cm::set_is_ws_uuid(no_snapshot);
    return std::string("C:\\cfsb");
  }();
  return d;
}

// The parsed spec, every pattern compiled by one evaluation pass.
cfs_t *spec() {
  static cfs_t *const c = [] {
    cfs_t *p = nullptr;
    if (cfs_parse((dir() + "\\spec").c_str(), &kView, &p) != 0) abort();
    const int64_t t = 0;
    // Rules are numbered from 1, here and in the loops below. The name "x" and the result do not
    // matter; the pass is run for the compiled patterns it leaves in the rules. BM_WildLoop reads
    // those directly and would count a pattern not yet compiled as a match.
    for (int r = 1; r <= p->rule_count; ++r) {
      cfs_eval_result_t res{};
      int applied = 0;
      if (cfs_eval_rule(p, r, nullptr, &TBS_OID_NULL, "x", 0, 5, 0, 0, &t, &applied, &res) != 0)
        abort();
    }
    return p;
  }();
  return c;
}

// One iteration is every name against every rule, a million evaluations, with no stop at the first
// match. The sum gives the results a use, so the work cannot be dropped.
void BM_EvalRules(benchmark::State &state) {
  cfs_t *c = spec();
  const std::vector<std::string> names = make_names();
  const int64_t t = 0;
  for (auto _ : state) {
    int matched = 0;
    for (const std::string &n : names)
      for (int r = 1; r <= c->rule_count; ++r) {
        cfs_eval_result_t res;
        int applied = 0;
        cfs_eval_rule(c, r, nullptr, &TBS_OID_NULL, n.c_str(), 0, 5, 0, 0, &t, &applied, &res);
        matched += res.selection;
      }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_EvalRules)->Unit(benchmark::kMillisecond);

void BM_WildLoop(benchmark::State &state) {
  cfs_t *c = spec();
  const std::vector<std::string> names = make_names();
  for (auto _ : state) {
    int matched = 0;
    for (const std::string &n : names)
      for (int r = 1; r <= c->rule_count; ++r) {
        const cfs_rule_t *rule = c->rules[r];
        if (rule->compiled_pattern == nullptr) {
          ++matched;  // "*" and "..." match at once
          continue;
        }
        // Only patterns with wildcards need the matcher; a plain one such as include/hdr91.h is
        // settled by comparing pathnames.
        matched += rule->has_wildcards ? wild_match(rule->compiled_pattern, n.c_str(), 1)
                                       : fileutl_pname_equal(rule->compiled_pattern, n.c_str());
      }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_WildLoop)->Unit(benchmark::kMillisecond);

void BM_SaveLoad(benchmark::State &state) {
  const std::string path = dir() + "\\compiled";
  cfs_t *c = spec();
  for (auto _ : state) {
    // Each round writes the same file again and loads it into a separate spec, so the shared one
    // stays untouched and only the loaded copy is freed.
    if (cfs_save_compiled(c, path.c_str()) != 0) abort();
    cfs_t *back = nullptr;
    if (cfs_load_compiled(path.c_str(), &back) != 0) abort();
    cfs_free(&back);
  }
}
BENCHMARK(BM_SaveLoad)->Unit(benchmark::kMillisecond);

// A record of the hand-written reader: what the compiled file holds of an element rule.
struct HandRule {
  // flags takes seven numbers in the order they are written: is_file, is_directory, has_eltype,
  // whether there is a time text, nocheckout, own_mkbranch and sfm. The eighth stays 0.
  int no = 0, kind = 0, offset = 0, flags[8] = {}, sel = 0;
  long long time = 0;
  std::string pattern, vob, eltype, branch, time_text, value;
};

// Writes the length, a colon and the bytes, so "main" becomes 4:main and a string may hold blanks.
// Null and empty both become 0: and cannot be told apart on reading.
void put_counted(FILE *f, const char *s) {
  const size_t n = s != nullptr ? std::strlen(s) : 0;
  std::fprintf(f, "%zu:", n);
  if (n > 0) std::fwrite(s, 1, n, f);
}

// The blank at the start of the format skips the separator before the count. Nothing is skipped
// after the colon, so a string's own leading blanks survive, and exactly n bytes are taken.
bool get_counted(FILE *f, std::string *out) {
  size_t n = 0;
  if (std::fscanf(f, " %zu:", &n) != 1) return false;
  out->resize(n);
  return n == 0 || std::fread(out->data(), 1, n, f) == n;
}

void BM_HandSaveLoad(benchmark::State &state) {
  const std::string path = qlbench::host_root() + "/drive_c/cfsb/hand";
  cfs_t *c = spec();
  char oid[48], uuid[48];
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "12\n%s\n%d\n", tbs_uuid_to_str(&c->view_uuid, uuid), c->rule_count);
    for (int i = 1; i <= c->rule_count; ++i) {
      const cfs_rule_t *r = c->rules[i];
      std::fprintf(f, "%d %d ", i, r->kind);
      put_counted(f, r->pattern);
      // These ten fields must keep the order of the reader's fscanf below, which counts on ten
      // conversions.
      std::fprintf(f, " %s %d %d %d %d %d %" PRId64 " %d %d %d ", tbs_oid_to_str(&r->vob_oid, oid),
                   r->rel_offset, r->is_file, r->is_directory, r->has_eltype,
                   r->time_text != nullptr, r->time, r->nocheckout, r->own_mkbranch, r->sfm);
      put_counted(f, r->eltype);
      std::fputc(' ', f);
      put_counted(f, r->branch);
      std::fputc(' ', f);
      put_counted(f, r->time_text);
      std::fprintf(f, " %d", r->sel_kind);
      // A value follows only for the other selector kinds. The reader tests the same two kinds; if
      // the tests differed, it would take the next rule's number for a string length.
      if (r->sel_kind != CFS_SEL_NONE && r->sel_kind != CFS_SEL_ERROR) {
        std::fputc(' ', f);
        put_counted(f, r->sel_value);
      }
      std::fputc('\n', f);
    }
    // Closing flushes the text, which the reader opens again by name just below.
    std::fclose(f);

    f = std::fopen(path.c_str(), "r");
    int format = 0, count = 0;
    char view[64];
    // At most 50 characters and the terminating null go into the 64 bytes of view; the object id
    // of each rule is bounded the same way.
    if (std::fscanf(f, "%d %50s %d", &format, view, &count) != 3) abort();
    std::vector<HandRule> rules(static_cast<size_t>(count));
    for (HandRule &h : rules) {
      char vob[64];
      if (std::fscanf(f, "%d %d", &h.no, &h.kind) != 2 || !get_counted(f, &h.pattern) ||
          std::fscanf(f, " %50s %d %d %d %d %d %lld %d %d %d", vob, &h.offset, &h.flags[0],
                      &h.flags[1], &h.flags[2], &h.flags[3], &h.time, &h.flags[4], &h.flags[5],
                      &h.flags[6]) != 10 ||
          !get_counted(f, &h.eltype) || !get_counted(f, &h.branch) ||
          !get_counted(f, &h.time_text) || std::fscanf(f, " %d", &h.sel) != 1)
        abort();
      h.vob = vob;
      if (h.sel != CFS_SEL_NONE && h.sel != CFS_SEL_ERROR && !get_counted(f, &h.value)) abort();
    }
    std::fclose(f);
    benchmark::DoNotOptimize(rules.data());
  }
}
BENCHMARK(BM_HandSaveLoad)->Unit(benchmark::kMillisecond);

// hostA's broker and view server with the view at C:\cfsb\b.vws, and a handle on it.
view_clnt_handle_t *view_handle() {
  static view_clnt_handle_t *const h = [] {
    const std::string &root = qlbench::host_root();
    (void)dir();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *broker = new testbed::Brokd;
    auto *server = new testbed::ViewServer;
    // The broker has to be up and published before the view server registers with it, and the
    // server has to be started before that too. The handle is asked for only after both.
    if (!broker->start("127.0.1.1") || !testbed::publish_brokd(root, broker->port())) abort();
    testbed::ViewFixture f(server->model());
    f.view(kView, "/vws/b.vws").prop(14, 0);
    if (!server->start("127.0.1.1")) abort();
    server->register_with(*broker, "/vws");
    view_clnt_handle_t *p = nullptr;
    if (view_get_handle_config("C:\\cfsb\\b.vws", "hostA", "/vws/b.vws", &kView, 1, &p) != 0)
      abort();
    std::ofstream(root + "/drive_c/cfsb/b.vws/config_spec") << "element * /main/LATEST\n";
    // A first set before any timing. BM_ViewSetSpecBareSteps begins by copying config_spec and
    // .compiled_spec and aborts if either copy fails, so both must exist even when it runs alone.
    if (view_set_spec(p, nullptr) != 0) abort();
    return p;
  }();
  return h;
}

void BM_ViewSetSpec(benchmark::State &state) {
  view_clnt_handle_t *h = view_handle();
  const std::string text = dir() + "\\spec";
  for (auto _ : state)
    if (view_set_spec(h, text.c_str()) != 0) abort();
}
BENCHMARK(BM_ViewSetSpec)->Unit(benchmark::kMillisecond);

void BM_ViewSetSpecBareSteps(benchmark::State &state) {
  view_clnt_handle_t *h = view_handle();
  const std::string text = dir() + "\\spec";
  const std::string stg = "C:\\cfsb\\b.vws\\";
  const std::string spec_file = stg + "config_spec", compiled = stg + ".compiled_spec";
  const std::string spec_bak = spec_file + ".bak", compiled_bak = compiled + ".bak";
  for (auto _ : state) {
    cfs_t *c = nullptr;
    // Parsed before the storage is touched, so a spec that does not parse leaves the view's files
    // as they were.
    if (cfs_parse(text.c_str(), &kView, &c) != 0) abort();
    // The two old files are copied aside before the new text goes over config_spec; in the other
    // order the backup would hold the new text.
    if (fileutl_cp(spec_file.c_str(), spec_bak.c_str(), 0x9015) != 0 ||
        fileutl_cp(compiled.c_str(), compiled_bak.c_str(), 0x9015) != 0 ||
        fileutl_cp(text.c_str(), spec_file.c_str(), 0x19015) != 0)
      abort();
    if (cfs_save_compiled(c, compiled.c_str()) != 0) abort();
    // The backups go only once both new files are written, and the view is told to reload last,
    // when the storage already holds the new spec.
    unix_nt_unlink(spec_bak.c_str());
    unix_nt_unlink(compiled_bak.c_str());
    if (view_reload_spec(h) != 0) abort();
    cfs_free(&c);
  }
}
BENCHMARK(BM_ViewSetSpecBareSteps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
