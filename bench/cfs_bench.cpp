// The cost of parsing a config spec: cfs_parse of a generated spec of 1,000 rules (element rules
// with relative patterns and version selectors, time and mkbranch blocks, load rules, comments;
// about 50 KB) beside a hand-written reader that takes the same file a byte at a time through
// stdio, decodes it with mbrtowc, tokenizes it by the same six lexical rules and fills a vector
// of rule records.
#include <cwchar>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "cm/cfs.h"
#include "ks/imsg.h"

namespace {

constexpr int kRules = 1000;

std::string make_spec() {
  std::string s = "# generated config spec\n";
  int rules = 0;
  auto line = [&](const std::string &l) {
    s += l;
    s += '\n';
  };
  for (int i = 0; rules < kRules; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0: line("time 10-Jan-2020.10:00:00"); ++rules; break;
      case 1: line("mkbranch dev_" + n); ++rules; break;
      case 2: line("element src/components/module" + n + "/*.c /main/dev_" + n + "/LATEST -nocheckout"); ++rules; break;
      case 3: line("element -file include/public/hdr" + n + ".h /main/REL_" + n + " -mkbranch fix_" + n); ++rules; break;
      case 4: line("# the rules of group " + n + " select the development branch"); break;
      case 5: line("element 'doc/read me " + n + ".txt' /main/LATEST ; element lib/archive" + n + " /main/3"); rules += 2; break;
      case 6: line("end mkbranch dev_" + std::to_string(i - 5)); ++rules; break;
      case 7: line("end time"); ++rules; break;
      case 8: line("load src/components/module" + n + " include/public/hdr" + n); ++rules; break;
      case 9: line("element * CHECKEDOUT"); line(""); ++rules; break;
    }
  }
  return s;
}

// C:\cfs_bench.cs of the run's host root: its host pathname, its Linux pathname and size.
struct SpecFile {
  std::string path;
  std::string host_path;
  size_t size = 0;
};

// Both readers run in the same locale, one with multibyte characters.
const SpecFile &spec_file() {
  static const SpecFile f = [] {
    std::setlocale(LC_ALL, "C.UTF-8");
    SpecFile s{"C:\\cfs_bench.cs", qlbench::host_root() + "/drive_c/cfs_bench.cs", 0};
    const std::string text = make_spec();
    std::ofstream(s.host_path, std::ios::binary) << text;
    s.size = text.size();
    return s;
  }();
  return f;
}

// Messages of the parse (the internal errors of the services not yet built) stay out of the
// timing's output.
void quiet() {
  static const bool done = [] {
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    for (auto &p : procs) p = imsg_append_proc_suppress;
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, nullptr);
    return true;
  }();
  (void)done;
}

void BM_CfsParse(benchmark::State &state) {
  const SpecFile &f = spec_file();
  quiet();
  for (auto _ : state) {
    cfs_t *cfs = nullptr;
    if (cfs_parse(f.path.c_str(), nullptr, &cfs) != 0 || cfs->rule_count != kRules) abort();
    cfs_free(&cfs);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size));
}
BENCHMARK(BM_CfsParse)->Unit(benchmark::kMicrosecond);

// --- The baseline: the same lexical rules, written directly ---

struct Record {
  int kind = 0;
  std::vector<std::string> words;
};

bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; }

class Reader {
 public:
  explicit Reader(FILE *f) : f_(f) {}
  // The next wide character, or 0 at the end (or after an invalid sequence).
  wchar_t get() {
    if (have_back_) {
      have_back_ = false;
      return back_;
    }
    char buf[MB_LEN_MAX];
    size_t n = 0;
    for (;;) {
      const int c = std::getc(f_);
      if (c == EOF) return 0;
      buf[n++] = static_cast<char>(c);
      wchar_t wc = 0;
      const size_t r = std::mbrtowc(&wc, buf, n, &state_);
      if (r == static_cast<size_t>(-2) && n < sizeof buf) continue;
      if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return 0;
      return wc;
    }
  }
  void unget(wchar_t c) {
    back_ = c;
    have_back_ = true;
  }

 private:
  FILE *f_;
  std::mbstate_t state_{};
  wchar_t back_ = 0;
  bool have_back_ = false;
};

void baseline(const char *path, std::vector<Record> &rules) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) abort();
  Reader in(f);
  Record cur;
  std::wstring word;
  auto end_rule = [&] {
    if (!cur.words.empty()) {
      const std::string &k = cur.words[0];
      cur.kind = k == "element" ? 1 : k == "time" ? 7 : k == "load" ? 11 : k == "mkbranch" ? 9
                                                                               : 8;
      rules.push_back(std::move(cur));
    }
    cur = Record();
  };
  auto add_word = [&](const std::wstring &w) {
    std::string s;
    char mb[MB_LEN_MAX];
    std::mbstate_t st{};
    for (wchar_t c : w) {
      const size_t n = std::wcrtomb(mb, c, &st);
      if (n != static_cast<size_t>(-1)) s.append(mb, n);
    }
    cur.words.push_back(std::move(s));
  };
  for (;;) {
    wchar_t c = in.get();
    if (c == 0) break;
    if (blank(c)) continue;
    if (c == L'\n' || c == L';') {
      end_rule();
      continue;
    }
    if (c == L'#') {
      while (c != 0 && c != L'\n') c = in.get();
      end_rule();
      continue;
    }
    word.clear();
    if (c == L'\'' || c == L'"') {
      const wchar_t q = c;
      for (c = in.get(); c != 0 && c != q; c = in.get()) word += c;
      add_word(word);
      continue;
    }
    while (c != 0 && !blank(c) && c != L'\n' && c != L';') {
      word += c;
      c = in.get();
    }
    add_word(word);
    if (c != 0) in.unget(c);
  }
  end_rule();
  std::fclose(f);
}

void BM_Baseline(benchmark::State &state) {
  const SpecFile &f = spec_file();
  std::vector<Record> rules;
  for (auto _ : state) {
    rules.clear();
    baseline(f.host_path.c_str(), rules);
    if (rules.size() != static_cast<size_t>(kRules)) abort();
    benchmark::DoNotOptimize(rules.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size));
}
BENCHMARK(BM_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
