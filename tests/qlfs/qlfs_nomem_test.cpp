// Opening a handle when memory runs out: the failure is logged as an internal error.  The
// test binary's non-throwing operator new fails while a child of this test arms it.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "nt/ntregy.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_status.h"

namespace {
std::atomic<bool> g_fail_nothrow_new{false};
}  // namespace

// The standard behaviour of the non-throwing form, unless armed.
__attribute__((visibility("default"))) void *operator new(std::size_t size,
                                                          const std::nothrow_t &) noexcept {
  if (g_fail_nothrow_new.load()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using ::testing::HasSubstr;

class QlfsNoMemory : public qltest::HostTest {};

TEST_F(QlfsNoMemory, AHandleThatCannotBeAllocatedIsLoggedAsAnInternalError) {
  host().write_file("drive_c/P/var/log/.keep", "");
  const auto r = qltest::run_child([] {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(1);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qlfs_handle_t *h = reinterpret_cast<qlfs_handle_t *>(&a);  // any non-null value
    g_fail_nothrow_new = true;
    const int status = qlfs_get_handle_addr(reinterpret_cast<const struct sockaddr *>(&a),
                                            "hostA", &TBS_UUID_NULL, 1, &h);
    g_fail_nothrow_new = false;
    CHILD_CHECK_EQ(status, TBS_ST_ERROR);
    CHILD_CHECK_EQ(h, nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("INTERNAL ERROR detected and logged"));
  std::string all;
  for (const auto &entry : std::filesystem::directory_iterator(host().path() + "/eventlog"))
    all += qltest::read_file(entry.path().string());
  EXPECT_THAT(all, HasSubstr("Internal Error detected in \""));
  EXPECT_THAT(all, HasSubstr("qlfs_clnt.cpp\" line "));
  EXPECT_THAT(all, HasSubstr("Unable to allocate storage."));
}

}  // namespace
