// The main of every fuzz target in the ordinary build (any compiler, no libFuzzer): the target
// replays the inputs it is given, so that it is built and its seed corpus run by every build.
//   <target> <file or directory>...
// As libFuzzer does, it calls LLVMFuzzerInitialize first when the target has one, then
// LLVMFuzzerTestOneInput once with an empty input and once with each file named or found in a
// directory named (in name order), each copied into a heap block of exactly its size, so that
// the address sanitizer sees a read past its end.  A fault stops the program where it happens
// (the sanitizers' report, or the target's own abort); the line written before each input names
// the one that did.  Exits 1 when an input cannot be read, when no input was found, or when the
// target answers other than 0 or -1 (the values libFuzzer allows).
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// Runs one input from a heap block of its own; false when the target's answer is not one
// libFuzzer allows.
bool run(const std::string &name, const std::vector<uint8_t> &bytes) {
  fprintf(stderr, "replay: %s (%zu bytes)\n", name.c_str(), bytes.size());
  fflush(stderr);
  uint8_t *copy = new uint8_t[bytes.size()];
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  const int answer = LLVMFuzzerTestOneInput(copy, bytes.size());
  delete[] copy;
  if (answer != 0 && answer != -1) {
    fprintf(stderr, "replay: %s: the target answered %d\n", name.c_str(), answer);
    return false;
  }
  return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// The regular files of a directory, in name order; false when it cannot be read.
bool list_dir(const std::string &dir, std::vector<std::string> *files) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> found;
  while (const dirent *e = readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <file or directory>...\n", argv[0]);
    return 2;
  }
  // The inputs are listed, by absolute names, before the target may change the arguments or
  // the working directory.
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    char absolute[PATH_MAX];
    if (realpath(argv[i], absolute) == nullptr) {
      fprintf(stderr, "replay: %s: %s\n", argv[i], strerror(errno));
      return 1;
    }
    struct stat st;
    if (stat(absolute, &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!list_dir(absolute, &inputs)) {
        fprintf(stderr, "replay: %s: %s\n", argv[i], strerror(errno));
        return 1;
      }
    } else {
      inputs.push_back(absolute);
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "replay: no inputs in %s%s\n", argv[1], argc > 2 ? " ..." : "");
    return 1;
  }

  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  bool good = run("(empty input)", {});
  for (const std::string &path : inputs) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
      fprintf(stderr, "replay: %s: cannot be read\n", path.c_str());
      return 1;
    }
    good = run(path, bytes) && good;
  }
  fprintf(stderr, "replay: %zu inputs%s\n", inputs.size() + 1,
          good ? "" : ", some answered other than 0 or -1");
  return good ? 0 : 1;
}
