// The file-based event log's lock: a report while another process holds the file's lock
// throughout fails with "LockFile" after 60 tries a second apart (about a minute).
#include "ks/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host_fixture.h"
#include "ks/fileutl.h"
#include "nt/nterrors.h"
#include "nt/ntregy.h"

namespace {

class EventlogLock : public qltest::HostTest {};

TEST_F(EventlogLock, ReportFailsWithLockFileWhileAnotherProcessHoldsTheLock) {
  host().write_file("drive_c/hd/var/log/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  const std::string file = host().path() + "/drive_c/hd/var/log/event_log";
  qltest::write_file(file, std::string("\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  // This process's open holds the lock; the child's own open cannot take it.
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fileutl_lockfd(fd, 0, 0, 0xFFFFFFFFu, 0), 0);
  const time_t started = time(nullptr);
  const auto r = qltest::run_child([] {
    eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
    const char *s[] = {"x"};
    host_set_last_error(0);
    const int ok = eventlog_report(h, 1, 8, 1024, nullptr, 1, 0, s, nullptr);
    printf("%d %u", ok, host_get_last_error());
    return 0;
  });
  const time_t took = time(nullptr) - started;
  close(fd);
  EXPECT_EQ(r.out, "0 " + std::to_string(NT_ERROR_INVALID_FUNCTION));
  EXPECT_NE(r.err.find("Operation \"LockFile\" failed: "), std::string::npos) << r.err;
  EXPECT_GE(took, 55);
  EXPECT_EQ(qltest::read_file(file).size(), 16u);
}

}  // namespace
