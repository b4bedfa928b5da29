// The program of the crash-dump tests, built with the file name "tool":
//   tool crash|abort   installs the crash filter, prints its pid, then faults or aborts
//   tool ondemand      initialises, writes a dump on demand and goes on
//   tool status        installs the filter, writes a dump on demand, prints whether dumps are
//                      initialised and whether SIGSEGV has a handler
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nt/ntminidump.h"

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  printf("%d\n", int(getpid()));
  fflush(stdout);
  if (strcmp(mode, "crash") == 0 || strcmp(mode, "abort") == 0) {
    nt_register_minidump(1);
    nt_register_minidump(0);
    if (mode[0] == 'a') abort();
    // A page that may not be touched: a real fault, which no sanitizer stops first.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
    return 0;
  }
  if (strcmp(mode, "ondemand") == 0) {
    nt_initialize_minidump();
    nt_write_minidump(nullptr, "c");
    puts("went on");
    return 0;
  }
  if (strcmp(mode, "status") == 0) {
    nt_register_minidump(1);
    nt_write_minidump(nullptr, "c");
    struct sigaction sa;
    sigaction(SIGSEGV, nullptr, &sa);
    const bool handled = (sa.sa_flags & SA_SIGINFO) || sa.sa_handler != SIG_DFL;
    printf("%d %d\n", nt_initialize_minidump(), handled ? 1 : 0);
    return 0;
  }
  return 2;
}
