// File typing of 10,000 small files with a typical rule set (name tests that miss, a few magic
// numbers, then the printable judgement) beside opening each file, reading its first 512
// bytes and closing it, which is the least a contents test costs, and beside the floor that the
// typing's own rules set (the status asked first, the open telling a directory from a file).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "tbs/tbs_ftype.h"

namespace {

constexpr int kFiles = 10000;

struct Files {
  std::vector<std::string> names;       // Windows names
  std::vector<std::string> host_paths;  // Linux paths
};

const Files &files() {
  static const Files *const made = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/drive_c/ft");
    std::ofstream magic(root + "/drive_c/rules.magic");
    magic << "compressed_file : -name \"*.gz\" | -name \"*.Z\" ;\n"
             "ms_word : -name \"*.doc\" | -magic 0, b_long, 0xD0CF11E0 ;\n"
             "elf_file : -magic 0, b_long, 0x7F454C46 ;\n"
             "zip_archive : -magic 0, l_short, 0x4B50 ;\n"
             "c_source text_file : -name \"*.c\" & -printable ;\n"
             "text_file : -printable ;\n"
             "binary_file : ! -printable ;\n";
    magic.close();
    setenv("MAGIC_PATH", "C:\\rules.magic", 1);
    auto *f = new Files;
    for (int i = 0; i < kFiles; ++i) {
      std::string leaf(1, 'f');
      leaf += std::to_string(i);
      leaf += i % 3 == 0 ? ".c" : ".txt";
      std::string host_path = root + "/drive_c/ft/" + leaf;
      std::ofstream out(host_path, std::ios::binary);
      for (int line = 0; line < 8; ++line) out << "line " << line << " of file " << i << "\n";
      f->names.push_back("C:\\ft\\" + leaf);
      f->host_paths.push_back(host_path);
    }
    return f;
  }();
  return *made;
}

void BM_FileType(benchmark::State &state) {
  const Files &f = files();
  const char **names = nullptr;
  if (tbs_file_type(f.names[0].c_str(), TBS_FT_NO_FD, nullptr, &names) != 0) abort();
  for (auto _ : state) {
    for (const std::string &name : f.names) {
      if (tbs_file_type(name.c_str(), TBS_FT_NO_FD, nullptr, &names) != 0) abort();
      benchmark::DoNotOptimize(names);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FileType)->Unit(benchmark::kMillisecond);

void BM_OpenRead512(benchmark::State &state) {
  const Files &f = files();
  char buf[512];
  for (auto _ : state) {
    for (const std::string &path : f.host_paths) {
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) abort();
      benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_OpenRead512)->Unit(benchmark::kMillisecond);

// The floor of a contents test: the file's status is asked before its contents are read (only
// a regular file that still has a name is read), and the open must tell a directory from a
// file; so the least is a status, an open, a status of the descriptor, the read and the close.
void BM_StatOpenRead512(benchmark::State &state) {
  const Files &f = files();
  char buf[512];
  struct stat st;
  for (auto _ : state) {
    for (const std::string &path : f.host_paths) {
      if (stat(path.c_str(), &st) != 0) abort();
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0 || fstat(fd, &st) != 0) abort();
      benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_StatOpenRead512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
