/*
 * Drives the event log from registering a source, through reporting, to reading the records back.
 * Records are lines of text in a file for each source, so the tests look hard at text that could
 * break a line, at names that could leave the directory, at damaged lines and at several processes
 * appending at once. A handle has to be registered before reporting and is dead once deregistered.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_eventlog.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostEventLogTest = qltest::HostTest;

// Shortens the ten-argument call, fixing the category at 3. The counts are taken from the
// containers so they cannot disagree with the pointers, and empty data is passed as null with
// length zero.
bool report(host_event_source_t h, uint16_t type, uint32_t id,
            const std::vector<const char *> &strings, const nt_sid_t *sid = nullptr,
            const std::string &data = {}) {
  return host_report_event(h, type, 3, id, sid, uint16_t(strings.size()), uint32_t(data.size()),
                           strings.data(), data.empty() ? nullptr : data.data());
}

TEST_F(HostEventLogTest, EventsReadBackAsReportedAndInOrder) {
  nt_sid_t sid;
  ASSERT_TRUE(host_sid_from_text("S-1-5-21-10-20-30-1104", &sid));
  host_event_source_t h = host_register_event_source(nullptr, "Quillon");
  ASSERT_NE(h, nullptr);
  // Holds the characters that would break a tab-separated line: tab, newline, carriage return and
  // the backslash used for escapes. The empty string reported after it must also survive as an
  // entry of its own.
  const std::string awkward = "tab\there\nline\\back\rslash";
  ASSERT_TRUE(report(h, HOST_EVENTLOG_ERROR_TYPE, 1024, {awkward.c_str(), ""}, &sid,
                     std::string("\x00\xff\x10", 3)));
  ASSERT_TRUE(report(h, HOST_EVENTLOG_INFORMATION_TYPE, 7, {}));
  EXPECT_TRUE(host_deregister_event_source(h));

  std::vector<host_event_record> log = host_read_event_log("Quillon");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, "Quillon");
  EXPECT_EQ(log[0].type, HOST_EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(log[0].category, 3);
  EXPECT_EQ(log[0].event_id, 1024u);
  EXPECT_EQ(log[0].user_sid, "S-1-5-21-10-20-30-1104");
  EXPECT_EQ(log[0].strings, (std::vector<std::string>{awkward, ""}));
  // The explicit length is needed because the data starts with a NUL, where a plain literal would
  // end.
  EXPECT_EQ(log[0].data, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(log[0].pid, uint32_t(getpid()));
  EXPECT_GT(log[0].time, 0);
  EXPECT_EQ(log[1].type, HOST_EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(log[1].event_id, 7u);
  EXPECT_EQ(log[1].user_sid, "");
  EXPECT_TRUE(log[1].strings.empty());
  EXPECT_TRUE(log[1].data.empty());
}

// A source names a record file of its own, and no source reaches outside the log's directory.
TEST_F(HostEventLogTest, SourcesKeepTheirOwnRecords) {
  for (const char *source : {"A", "B", "../../escape", "with space"}) {
    host_event_source_t h = host_register_event_source("", source);
    ASSERT_NE(h, nullptr) << source;
    EXPECT_TRUE(report(h, HOST_EVENTLOG_WARNING_TYPE, 1, {source}));
    host_deregister_event_source(h);
  }
  // Reading takes the same source names as writing, so even a name that cannot serve as a file
  // name finds its own single record.
  for (const char *source : {"A", "B", "../../escape", "with space"}) {
    std::vector<host_event_record> log = host_read_event_log(source);
    ASSERT_EQ(log.size(), 1u) << source;
    EXPECT_EQ(log[0].strings, std::vector<std::string>{source});
  }
  EXPECT_TRUE(host_read_event_log("C").empty());
  for (const auto &entry : std::filesystem::directory_iterator(host().path()))
    EXPECT_NE(entry.path().filename(), "escape.log");
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/../escape.log"));
}

TEST_F(HostEventLogTest, FailuresWriteNothing) {
  EXPECT_EQ(host_register_event_source("otherhost", "Quillon"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(host_register_event_source(nullptr, ""), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);

  host_event_source_t h = host_register_event_source("localhost", "Quillon");
  ASSERT_NE(h, nullptr);
  // Two strings are announced but the second pointer is null, so the whole event is refused and
  // not stored with one string.
  const char *missing[] = {"a", nullptr};
  EXPECT_FALSE(host_report_event(h, 1, 0, 0, nullptr, 2, 0, missing, nullptr));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  // A zeroed SID is not valid; it differs from a null pointer, which simply means no user.
  nt_sid_t bad = {};
  EXPECT_FALSE(report(h, 1, 0, {"x"}, &bad));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);

  // The setting holds the code to fail with, in decimal here and in hexadecimal below, and takes
  // effect on a handle that is already open.
  host().set_setting("eventlog.fail.report", "1502");
  EXPECT_FALSE(report(h, 1, 0, {"x"}));
  EXPECT_WIN32(host_get_last_error(), 1502);
  host().set_setting("eventlog.fail.open", "0x5");
  EXPECT_EQ(host_register_event_source(nullptr, "Quillon"), nullptr);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);

  EXPECT_TRUE(host_deregister_event_source(h));
  EXPECT_FALSE(host_deregister_event_source(h));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
  // The injected code 1502 is still set, yet the error is the invalid handle, so the handle is
  // checked first.
  EXPECT_FALSE(report(h, 1, 0, {"x"}));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_HANDLE);
  EXPECT_TRUE(host_read_event_log("Quillon").empty());
}

// Lines that do not read (a damaged file, a write cut short) are left out; the rest stand.
TEST_F(HostEventLogTest, DamagedLinesAreLeftOut) {
  host_event_source_t h = host_register_event_source(nullptr, "Quillon");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(report(h, 1, 1, {"first"}));
  host_deregister_event_source(h);
  std::string path = host().path() + "/eventlog/Quillon.log";
  std::string text = qltest::read_file(path);
  // Each bad line fails differently: no fields at all, two strings announced but one present, data
  // that is not hexadecimal, an unknown escape, and a last line without its newline. The good
  // record lies in the middle, so the reader must carry on past damage on both sides.
  qltest::write_file(path, "garbage\n1 2 3 4 5 - - 2\tone\n1 2 3 4 5 - zz 0\n" + text +
                               "1 2 3 4 5 - - 1\tbad\\q\n1 2 3 4 5 - - 1\tcut");
  std::vector<host_event_record> log = host_read_event_log("Quillon");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"first"});
}

TEST_F(HostEventLogTest, ConcurrentWritersNeverMixTheirEvents) {
  constexpr int kWriters = 4;
  constexpr int kEvents = 150;
  // The padding makes every record over 300 bytes long, so that interleaved writes would be
  // visible.
  const std::string pad(300, 'p');
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = qltest::fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child registers its own handle, so nothing but the file is shared between the
      // writers.
      host_event_source_t h = host_register_event_source(nullptr, "Quillon");
      for (int i = 0; i < kEvents && h; ++i) {
        std::string text = std::to_string(w) + " " + std::to_string(i) + " " + pad;
        const char *strings[] = {text.c_str()};
        CHILD_CHECK(
            host_report_event(h, 4, uint16_t(w), uint32_t(i), nullptr, 1, 0, strings, nullptr));
      }
      // Leaves with _exit so that the child does not run exit handlers or the rest of the test
      // inherited from the parent.
      _exit(h ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(qltest::wait_child(pid, &status), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<int, uint32_t> next;  // each writer's events arrive in its own order
  std::vector<host_event_record> log = host_read_event_log("Quillon");
  // Four writers with 150 events each must give exactly 600 records, so a lost or damaged line
  // fails here.
  ASSERT_EQ(log.size(), size_t(kWriters * kEvents));
  for (const host_event_record &r : log) {
    ASSERT_EQ(r.strings.size(), 1u);
    EXPECT_EQ(r.strings[0], std::to_string(r.category) + " " + std::to_string(r.event_id) + " " +
                                pad);
    // The category carries the writer's number and the event id its running count. Each counter
    // starts at zero on first use, so a writer's gap, repeat or swap breaks the match, while
    // writers may interleave freely.
    EXPECT_EQ(r.event_id, next[r.category]++);
  }
}

}  // namespace
