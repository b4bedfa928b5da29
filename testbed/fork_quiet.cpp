// The wait of a fork for the serving threads of the stand-ins (see fork_quiet.h).
#include "testbed/fork_quiet.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "testbed/standin.h"

namespace testbed {
namespace {

constexpr auto kForkWaitLimit = std::chrono::seconds(2);

struct ForkServing {
  std::mutex lock;                 // guards `all`; held from the fork's preparation to its end
  std::vector<StandIn *> all;      // every stand-in whose serving thread runs
  std::vector<StandIn *> held;     // those whose serving thread the current fork holds
};

ForkServing &fork_serving() {
  static ForkServing *s = new ForkServing;  // lives for the process: forks happen at exit too
  return *s;
}

thread_local StandIn *own_stand_in = nullptr;

}  // namespace

struct ForkQuietHooks {
  static bool try_hold(StandIn *s) { return s->busy_.try_lock(); }
  static void release(StandIn *s) { s->busy_.unlock(); }

  static void prepare() {
    ForkServing &sv = fork_serving();
    sv.lock.lock();
    const auto give_up = std::chrono::steady_clock::now() + kForkWaitLimit;
    for (;;) {
      bool all = true;
      for (StandIn *s : sv.all) {
        if (s == own_stand_in) continue;
        if (!try_hold(s)) {
          all = false;
          break;
        }
        sv.held.push_back(s);
      }
      if (all) return;
      // Another serving thread may be waiting on one already held (a call between two
      // stand-ins): let go of all of them before trying again.
      for (StandIn *s : sv.held) release(s);
      sv.held.clear();
      if (std::chrono::steady_clock::now() >= give_up) return;
      sched_yield();
    }
  }

  static void done() {
    ForkServing &sv = fork_serving();
    for (StandIn *s : sv.held) release(s);
    sv.held.clear();
    sv.lock.unlock();
  }
};

void ForkQuiet::enter(StandIn *s) {
  static std::once_flag once;
  std::call_once(once, [] {
    ForkServing &sv = fork_serving();
    sv.all.reserve(64);
    sv.held.reserve(64);
    pthread_atfork(ForkQuietHooks::prepare, ForkQuietHooks::done, ForkQuietHooks::done);
  });
  own_stand_in = s;
  ForkServing &sv = fork_serving();
  std::lock_guard<std::mutex> g(sv.lock);
  sv.all.push_back(s);
}

void ForkQuiet::leave(StandIn *s) {
  ForkServing &sv = fork_serving();
  std::lock_guard<std::mutex> g(sv.lock);
  sv.all.erase(std::remove(sv.all.begin(), sv.all.end(), s), sv.all.end());
  own_stand_in = nullptr;
}

}  // namespace testbed
