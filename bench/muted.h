// Messages sent nowhere for a scope: a benchmark times an operation, not its output.
#ifndef QL_BENCH_MUTED_H
#define QL_BENCH_MUTED_H

#include "ks/imsg.h"

namespace qlbench {

class Muted {
 public:
  Muted() {
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved_, &saved_data_);
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    for (auto &p : procs) p = drop;
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, nullptr);
  }
  ~Muted() { imsg_set_redirect_procs(saved_, IMSG_KIND_COUNT, saved_data_); }
  Muted(const Muted &) = delete;
  Muted &operator=(const Muted &) = delete;

 private:
  static int drop(void *, const char *) { return 0; }
  imsg_append_proc_t saved_[IMSG_KIND_COUNT];
  void *saved_data_ = nullptr;
};

// Messages sent nowhere for the rest of the process, for a benchmark whose set-up lives as long.
inline void mute_for_process() {
  imsg_append_proc_t quiet[IMSG_KIND_COUNT];
  for (auto &p : quiet) p = imsg_append_proc_suppress;
  imsg_set_redirect_procs(quiet, IMSG_KIND_COUNT, nullptr);
}

}  // namespace qlbench

#endif
