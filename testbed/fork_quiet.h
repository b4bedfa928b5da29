// Forks beside serving stand-ins.  A process whose stand-ins serve on threads of their own may
// fork at any moment (a test's child, a grandchild run as another account, a program started
// by the code under test); a serving thread caught inside the allocator or a library call at
// that moment leaves its lock taken in the child for good, and the child hangs at its next
// use of it (the leak check at its end takes every allocator lock).  So every fork first waits
// until each serving thread is in poll or asleep, holding each one there until the fork is
// done.
//
// The wait is bounded: a serving thread that cannot get there (a handler blocked on something
// the forking thread holds) lets the fork go on after two seconds, as it would have without
// the wait.  The serving thread of the forking thread itself, if any, is not waited for.
#ifndef QL_TESTBED_FORK_QUIET_H
#define QL_TESTBED_FORK_QUIET_H

namespace testbed {

class StandIn;

struct ForkQuiet {
  // The serving thread of `s` starts and ends; called on that thread.
  static void enter(StandIn *s);
  static void leave(StandIn *s);
};

}  // namespace testbed

#endif
