// The host's dump writer and crash filter: the layout of a dump on demand, a crash handed to the
// handler the filter replaced and then to the default action, and texts too long for the
// filter's buffers.
#include "host/host_dump.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_eventlog.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

// Assembles a little-endian value byte by byte, so neither alignment nor the machine's byte order
// matters. The unsigned casts keep bytes above 0x7f from being sign-extended. It does not check
// the range itself, hence the size assertions before the header is read.
uint32_t get32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using HostDumpTest = qltest::HostTest;

TEST_F(HostDumpTest, DumpOnDemandHoldsHeaderContextAndComment) {
  const std::string path = host().path() + "/now.dmp";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(host_write_dump(fd, 0x127, "why"));
  close(fd);
  const std::string d = qltest::read_file(path);
  ASSERT_GE(d.size(), 32u);
  EXPECT_EQ(get32(d, 0), HOST_DUMP_MAGIC);
  EXPECT_EQ(get32(d, 4), HOST_DUMP_VERSION);
  EXPECT_EQ(get32(d, 8), 0x127u);
  EXPECT_EQ(get32(d, 12), uint32_t(getpid()));
  EXPECT_NE(get32(d, 16), 0u);
  // No signal led to this dump, so the signal field is zero; the crash test below finds SIGSEGV in
  // the same place.
  EXPECT_EQ(get32(d, 20), 0u);
  ASSERT_EQ(get32(d, 24), 2u);  // context and comment: no signal record
  // Streams follow the 32-byte header, each starting with its type and its length in bytes. The
  // first body therefore begins at 40, and the next stream at 40 plus that length.
  EXPECT_EQ(get32(d, 32), HOST_DUMP_STREAM_CONTEXT);
  const uint32_t context = get32(d, 36);
  // The context body is 8 bytes, with the entry count in the second word, followed by 8 bytes per
  // entry. A count of 10 would give 88.
  EXPECT_EQ(context, 8 + 8 * get32(d, 44));
  const size_t comment = 40 + context;
  EXPECT_EQ(get32(d, comment), HOST_DUMP_STREAM_COMMENT);
  // The length counts the terminating NUL, so "why" takes 4 bytes.
  EXPECT_EQ(get32(d, comment + 4), 4u);
  EXPECT_EQ(d.substr(comment + 8), std::string("why\0", 4));
}

int g_previous_calls = 0;
// Uses write because stdio is not async-signal-safe. The length leaves out the terminating NUL.
void previous_handler(int) {
  ++g_previous_calls;
  const char text[] = "previous\n";
  (void)!write(1, text, sizeof text - 1);
}

TEST_F(HostDumpTest, CrashGoesToTheReplacedHandlerThenEndsTheProcess) {
  const std::string dump = host().path() + "/drive_c/crash.dmp";
  // Makes sure the directory behind C: exists before the child has to create its dump there.
  host().write_file("drive_c/.keep", "");
  const auto r = qltest::run_child([] {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = previous_handler;
    sigemptyset(&sa.sa_mask);
    // The handler has to be in place before the filter is set, or the filter would have nothing of
    // the test's to pass the crash on to.
    sigaction(SIGSEGV, &sa, nullptr);
    const host_crash_filter_t f{u"C:\\crash.dmp", 7, "boom", "head ", " tail", nullptr, 8, 1024};
    if (!host_set_crash_filter(&f)) return 3;
    raise(SIGSEGV);
    return 4;  // not reached: the default action ends the process
  });
  // Death by SIGSEGV, with the handler's text printed once, shows that the crash reached the
  // default action after the handler returned.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.out, "previous\n");
  const std::string d = qltest::read_file(dump);
  ASSERT_GE(d.size(), 32u);
  EXPECT_EQ(get32(d, 8), 7u);
  EXPECT_EQ(get32(d, 20), uint32_t(SIGSEGV));
  // The comment is the last stream, so the file ends with its text and NUL.
  EXPECT_EQ(d.substr(d.size() - 5), std::string("boom\0", 5));
  const auto events = host_read_event_log("Quillon");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, HOST_EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 8);
  EXPECT_EQ(events[0].event_id, 1024u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  const std::string text = events[0].strings[0];
  EXPECT_EQ(text.substr(0, 5), "head ");
  EXPECT_EQ(text.substr(text.size() - 5), " tail");
  EXPECT_EQ(text.substr(5, text.size() - 10).find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(HostDumpTest, TextsTooLongForTheFilterInstallNothing) {
  const std::string long_text(5000, 'x');
  // Signal actions belong to the whole process, so the attempt is made in a child to leave the
  // test runner's own untouched.
  const auto r = qltest::run_child([&] {
    struct sigaction before, after;
    sigaction(SIGABRT, nullptr, &before);
    const host_crash_filter_t f{u"C:\\crash.dmp", 7, long_text.c_str(), "h", "t", nullptr, 8, 1};
    // Cleared first, so the code checked next must come from the refused call.
    host_set_last_error(0);
    CHILD_CHECK(!host_set_crash_filter(&f));
    CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
    sigaction(SIGABRT, nullptr, &after);
    CHILD_CHECK(before.sa_handler == after.sa_handler && before.sa_flags == after.sa_flags);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
