// The scratch directory of a fuzz target's process (its host root, the files it feeds to the
// readers): made on first use below $TMPDIR (else /tmp) and removed with everything in it when
// the process exits, so that neither a fuzzing run nor a replay of the seeds leaves it behind.
#ifndef QL_BENCH_FUZZ_FUZZ_ROOT_H
#define QL_BENCH_FUZZ_FUZZ_ROOT_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qlfuzz {

// The directory, "<name>.XXXXXX" below the temporary directory; the first call's name counts.
// Kept for the whole process (never destroyed), so that the exit handler still has it.
inline const std::string &scratch_dir(const char *name) {
  static const std::string *const dir = [name] {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name +
                       ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    return new std::string(tmpl);
  }();
  static const bool removed_at_exit = atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }) == 0;
  (void)removed_at_exit;
  return *dir;
}

}  // namespace qlfuzz

#endif
