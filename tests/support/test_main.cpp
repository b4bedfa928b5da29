// The main program of every test program.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // Death tests run the test again in a fresh process: the system's threads (the fault
  // manager's raise socket, thread-layer workers) would not survive a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
