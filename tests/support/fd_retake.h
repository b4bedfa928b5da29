// Test support: another thread's open at the worst moment.  Linking the library
// `ql_test_fd_retake` replaces close() for the whole test program; disarmed it is the system's
// close.  Armed, the first socket that the process closes (or the one at a given number) has its
// number taken again at once by a descriptor of a file of its own, as a thread that opened a
// descriptor just then (a stand-in server accepting a connection) would have taken it.  A second
// close of that number, which otherwise fails harmlessly with EBADF, then closes the other
// thread's descriptor, and the test sees it; a check that tells a socket by its number alone
// meets the other descriptor there.
#ifndef QL_TESTS_SUPPORT_FD_RETAKE_H
#define QL_TESTS_SUPPORT_FD_RETAKE_H

namespace qltest {

// Armed for the scope (one at a time, from one thread) for the first socket closed, or with `fd`
// for the socket at that number alone; the descriptor put in place, if still open, is closed
// when it ends.
class RetakeClosedSocket {
 public:
  explicit RetakeClosedSocket(int fd = -1);
  ~RetakeClosedSocket();
  RetakeClosedSocket(const RetakeClosedSocket &) = delete;
  RetakeClosedSocket &operator=(const RetakeClosedSocket &) = delete;

  // The number of the socket closed and taken again, or -1 while no socket was closed.
  int number() const;
  // Whether the descriptor put in its place is still open (nothing closed the number since).
  bool still_open() const;
};

}  // namespace qltest

#endif
