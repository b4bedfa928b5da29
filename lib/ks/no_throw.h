// Private to lib/ks: the guard of the exported edges.  No C++ exception but the fault manager's
// may leave an extern "C" operation, yet std containers and new throw std::bad_alloc (and the
// library's other exceptions) when memory runs out.  Every exported operation that uses them
// runs its work through no_throw, which turns such an exception into the operation's documented
// failure.
//
// ks::pfm_fault has no base class, so catching std::exception never takes it: a raise unwinds
// through no_throw untouched, to the clean-up frame that waits for it.  Being inline templates,
// these helpers are never exported (the library builds with hidden visibility).
#ifndef KS_NO_THROW_H
#define KS_NO_THROW_H

#include <exception>
#include <utility>

namespace ks {

// fn(), or `failure` when fn ends with an exception of the C++ library.
template <class R, class F>
R no_throw(R failure, F &&fn) {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception &) {
    return failure;
  }
}

// For work without a result: true when fn completed, false when it ended with an exception of
// the C++ library (what it changed before stays changed).
template <class F>
bool no_throw(F &&fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

}  // namespace ks

#endif
