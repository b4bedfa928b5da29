// SIGPIPE ignored while winport is loaded, as Windows has no such signal; see host_signal.h.
#include "host/host_signal.h"

#include <atomic>

namespace {

// True only once the load-time constructor has itself installed SIG_IGN; while false, both helpers
// below change nothing.
std::atomic<bool> g_ignored{false};

struct SigpipeAtLoad {
  SigpipeAtLoad() {
    struct sigaction current{};
    if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
    // A handler or ignore already in place is kept. SA_SIGINFO is tested first because sa_handler
    // is meaningful only without it.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) == 0) g_ignored.store(true);
  }
};

const SigpipeAtLoad g_at_load;

}  // namespace

bool host_sigpipe_ignored() { return g_ignored.load(); }

// An ignored signal stays ignored across exec, unlike a caught one.
void host_sigpipe_child_default() {
  if (!g_ignored.load()) return;
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(SIGPIPE, &dfl, nullptr);
}

void host_sigpipe_add_default(sigset_t *set) {
  if (g_ignored.load()) sigaddset(set, SIGPIPE);
}
