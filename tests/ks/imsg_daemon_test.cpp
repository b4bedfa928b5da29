// The message layer's daemon side: lines caught from the daemon's pipe (its own and its
// children's), messages as event records by kind, log files, the file-based event log of the
// platform without a system event log, the categories of program names and the texts of calls
// made outside daemon mode.  Daemon cases run in child processes: they move descriptors 1 and 2.
#include "ks/imsg_daemon.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_eventlog.h"
#include "host_fixture.h"
#include "ks/eventlog.h"
#include "nt/nterrors.h"
#include "nt/ntregy.h"

namespace {

// Puts a child process into daemon, event log or log file mode, lets it print and send messages,
// and has the parent check what is left after it ends. Text reaches the log in two ways: raw
// output that the layer catches from the pipe, and messages passed to imsg_print. The parent reads
// the records of the "Quillon" log in the order they were written, or the log file under the host
// root, or the output the child let through. Host settings and environment must be in place before
// the child starts, since it inherits them.
class ImsgDaemon : public qltest::HostTest {
 protected:
  // Runs body in a child process, which must end with status 0.
  static qltest::ChildResult child(const std::function<int()> &body) {
    // The value that body returns becomes the exit status, so a case can end with a call that must
    // give 0, such as imsg_am_daemon() or imsg_drain_pipes(), as its last check.
    auto r = qltest::run_child(body);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  static std::vector<host_event_record> records() { return host_read_event_log("Quillon"); }
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    // A record without strings still yields an entry, so an unexpected empty record makes the
    // comparison fail instead of vanishing from the list.
    for (const host_event_record &r : records())
      out.push_back(r.strings.empty() ? "<none>" : r.strings[0]);
    return out;
  }
};

TEST_F(ImsgDaemon, CaughtLinesBecomeWarningRecords) {
  child([] {
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    // A repeated start succeeds and must not catch output twice: the parent expects one record for
    // a printed line.
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    CHILD_CHECK_EQ(imsg_init_abe(), 0);  // already a daemon
    printf("x\n");
    printf("\n \t \n");           // blank lines: nothing
    printf("b\r\n");              // a CR before the LF is dropped
    // Without the flush, x and b could still sit in the stdio buffer while the shell writes
    // straight to the descriptor, and the expected order x, b, a would not hold.
    fflush(stdout);
    CHILD_CHECK_EQ(system("echo a; echo from-stderr 1>&2"), 0);  // a child's lines
    // The 102 bytes beyond the cut are dropped; they do not start a second record.
    fprintf(stderr, "%s\n", std::string(300, 'y').c_str());      // cut at 198 bytes
    CHILD_CHECK_EQ(imsg_drain_pipes(), 0);
    CHILD_CHECK_EQ(imsg_am_daemon(), 1);
    return 0;
  });
  EXPECT_EQ(texts(), (std::vector<std::string>{"x", "b", "a", "from-stderr",
                                               std::string(198, 'y')}));
  for (const host_event_record &e : records()) {
    EXPECT_EQ(e.type, HOST_EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(e.category, IMSG_DEFAULT_CATEGORY);
    EXPECT_EQ(e.event_id, uint32_t(IMSG_EVENT_ID));
    EXPECT_FALSE(e.user_sid.empty());
    ASSERT_EQ(e.data.size(), 4u);
    uint32_t data_pid;
    // The data is a plain byte string without alignment for a uint32_t, hence the copy. It holds
    // the same process id as the record, also for the lines that the shell wrote.
    memcpy(&data_pid, e.data.data(), 4);
    EXPECT_EQ(data_pid, e.pid);
  }
}

TEST_F(ImsgDaemon, MessagesBecomeRecordsByKind) {
  child([] {
    imsg_set_app_name("qlfs_server.exe");
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    // The style marks leave no trace in the record, and the prefix uses the program name without
    // ".exe": "qlfs_server: Error: Ebold".
    imsg_print(IMSG_KIND_ERROR, "E" IMSG_STYLE_BOLD_ON "bold" IMSG_STYLE_BOLD_OFF "\n", -1);
    imsg_print(IMSG_KIND_OUT, "l1\nl2\n", -1);
    imsg_print(IMSG_KIND_WARNING, "w", -1);
    imsg_print(IMSG_KIND_TRACE, "t\n", -1);
    return 0;
  });
  const std::vector<host_event_record> recs = records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].type, HOST_EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(recs[0].strings.at(0), "qlfs_server: Error: Ebold");
  EXPECT_EQ(recs[1].type, HOST_EVENTLOG_INFORMATION_TYPE);
  // A text with an inner newline keeps its last one, and both become CR LF. The one-line texts
  // around it lose their final newline.
  EXPECT_EQ(recs[1].strings.at(0), "l1\r\nl2\r\n");
  EXPECT_EQ(recs[2].type, HOST_EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(recs[2].strings.at(0), "qlfs_server: Warning: w");
  EXPECT_EQ(recs[3].type, HOST_EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(recs[3].strings.at(0).back(), 't');
  for (const host_event_record &e : recs) EXPECT_EQ(e.category, 18);
}

TEST_F(ImsgDaemon, LongMessageGetsCrsBeforeItsFirstHundredNewlines) {
  child([] {
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    // The text is "m" and 150 newlines, 151 bytes. The first 100 newlines grow to two bytes and 50
    // stay bare, so the record holds 1 + 200 + 50 = 251 bytes.
    imsg_print(IMSG_KIND_OUT, std::string(150, '\n').insert(0, "m").c_str(), -1);
    return 0;
  });
  const std::vector<std::string> t = texts();
  ASSERT_EQ(t.size(), 1u);
  std::string want = "m";
  for (int i = 0; i < 100; ++i) want += "\r\n";
  want += std::string(50, '\n');
  EXPECT_EQ(t[0], want);
}

TEST_F(ImsgDaemon, LogFileTakesMessagesAndCaughtLines) {
  const std::string log = host().path() + "/drive_c/daemon.log";
  host().write_file("drive_c/.keep", "");
  child([] {
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    FILE *f = imsg_start_log_file("C:\\daemon.log");
    CHILD_CHECK_NE(f, stderr);
    CHILD_CHECK_EQ(imsg_log_ref_count(), 1);
    imsg_print(IMSG_KIND_OUT, "message\n", -1);
    // The line is expected in the file although the case neither flushes nor drains before it ends
    // the log.
    printf("raw\n");
    imsg_set_log_nextra_nls();
    imsg_end_log_file();
    CHILD_CHECK_EQ(imsg_log_ref_count(), 0);
    // With the file closed the process is still a daemon, so this message goes to the event log.
    // It is the only record there, which shows that the file took the earlier texts instead of
    // copying them.
    imsg_print(IMSG_KIND_OUT, "after\n", -1);
    return 0;
  });
  const std::string text = qltest::read_file(log);
  const std::string stars = "\n" + std::string(67, '*') + "\n";
  ASSERT_EQ(text.compare(0, stars.size(), stars), 0) << text;
  EXPECT_NE(text.find(". host \""), std::string::npos) << text;
  EXPECT_NE(text.find("\", pid "), std::string::npos) << text;
  EXPECT_NE(text.find(", user \""), std::string::npos) << text;
  // The header is the star line and one line of details, so the body starts after the next
  // newline. If there is none, npos + 1 wraps to 0 and the whole text shows up in the failure.
  const size_t body = text.find('\n', stars.size()) + 1;
  EXPECT_EQ(text.substr(body), "message\nraw\n");
  EXPECT_EQ(texts(), std::vector<std::string>{"after"});
}

TEST_F(ImsgDaemon, StartLogFileTwiceWritesTwoHeadersAndOneEndCloses) {
  const std::string log = host().path() + "/drive_c/new.log";
  host().write_file("drive_c/.keep", "");
  const auto r = child([] {
    FILE *a = imsg_start_log_file("C:\\new.log");
    // The second start hands back the open file and leaves the count at 1, so a single end call
    // closes it; only the header is written again.
    FILE *b = imsg_start_log_file("C:\\new.log");
    CHILD_CHECK_EQ(a, b);
    CHILD_CHECK_NE(a, stderr);
    CHILD_CHECK_EQ(imsg_log_ref_count(), 1);
    imsg_end_log_file();
    CHILD_CHECK_EQ(imsg_log_ref_count(), 0);
    imsg_end_log_file();  // below 0 it stays 0
    CHILD_CHECK_EQ(imsg_log_ref_count(), 0);
    // The process never became a daemon, so once the file is closed messages go back to standard
    // output.
    imsg_print(IMSG_KIND_OUT, "to stdout\n", -1);
    return 0;
  });
  const std::string text = qltest::read_file(log);
  const std::string stars = "\n" + std::string(67, '*') + "\n";
  size_t headers = 0;
  // The pattern includes the newlines on both sides of the stars, so stepping by one byte cannot
  // count the same star line twice.
  for (size_t at = text.find(stars); at != std::string::npos; at = text.find(stars, at + 1))
    ++headers;
  EXPECT_EQ(headers, 2u);
  EXPECT_EQ(text.find("to stdout"), std::string::npos);
  EXPECT_EQ(r.out, "to stdout\n");
}

TEST_F(ImsgDaemon, LogFileThatCannotBeOpenedIsStandardError) {
  const auto r = child([] {
    FILE *f = imsg_start_log_file("C:\\no\\such\\dir\\x.log");
    CHILD_CHECK_EQ(f, stderr);
    // The fallback counts as an open log, so the caller still pairs it with imsg_end_log_file.
    // Meanwhile even a message of the OUT kind goes to standard error.
    CHILD_CHECK_EQ(imsg_log_ref_count(), 1);
    imsg_print(IMSG_KIND_OUT, "here\n", -1);
    imsg_end_log_file();
    return 0;
  });
  EXPECT_NE(r.err.find(std::string(67, '*')), std::string::npos);
  EXPECT_NE(r.err.find("here\n"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST_F(ImsgDaemon, SyncLogKeepsTheLogFileOpenWithCountOne) {
  host().write_file("drive_c/.keep", "");
  child([] {
    imsg_start_log();
    imsg_start_log_file("C:\\s.log");
    imsg_sync_log(5);
    CHILD_CHECK_EQ(imsg_log_ref_count(), 5);
    // Asking for 0 while the file is open does not close it: the count settles at 1 and the next
    // message still lands in s.log.
    imsg_sync_log(0);
    CHILD_CHECK_EQ(imsg_log_ref_count(), 1);
    imsg_print(IMSG_KIND_OUT, "still\n", -1);
    return 0;
  });
  EXPECT_NE(qltest::read_file(host().path() + "/drive_c/s.log").find("still\n"),
            std::string::npos);
}

TEST_F(ImsgDaemon, StartLogSendsMessagesToTheEventLogUntilEndLog) {
  const auto r = child([] {
    CHILD_CHECK_EQ(imsg_start_log(), stderr);
    imsg_print(IMSG_KIND_OUT, "logged\n", -1);
    imsg_end_log();
    imsg_print(IMSG_KIND_OUT, "printed\n", -1);
    // A status of 0 here means that sending messages to the event log did not turn the process
    // into a daemon.
    return imsg_am_daemon();
  });
  EXPECT_EQ(texts(), std::vector<std::string>{"logged"});
  EXPECT_EQ(r.out, "printed\n");
}

TEST_F(ImsgDaemon, AbeModeLogsMessagesWithoutAPipe) {
  const auto r = child([] {
    CHILD_CHECK_EQ(imsg_init_abe(), 0);
    CHILD_CHECK_EQ(imsg_am_daemon(), 1);
    // Descriptor 1 is left alone in this mode, so raw output reaches the parent and makes no
    // record, although the process counts as a daemon.
    printf("raw\n");
    fflush(stdout);
    imsg_print(IMSG_KIND_WARNING_PLAIN, "m\n", -1);
    return imsg_drain_pipes();  // no pipe: nothing to drain
  });
  EXPECT_EQ(r.out, "raw\n");
  EXPECT_EQ(texts(), std::vector<std::string>{"m"});
}

TEST_F(ImsgDaemon, DrainTimesOutWhenTheMarkDoesNotBeginALine) {
  child([] {
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    printf("tail");
    // Draining writes a mark and waits for it to come back at the start of a line. Here it lands
    // behind "tail" and is not recognised, so the wait runs out.
    CHILD_CHECK_EQ(imsg_drain_pipes(), int(NT_WAIT_TIMEOUT));
    // The newline ends the line "tail" plus mark, which is logged as ordinary text. The next mark
    // then begins a line, and the second drain returns 0.
    printf("\n");
    return imsg_drain_pipes();
  });
  EXPECT_EQ(texts(), std::vector<std::string>{"tail" IMSG_PIPE_MARK});
}

TEST_F(ImsgDaemon, EventLogThatCannotOpenFailsDaemonMode) {
  host().set_setting("eventlog.fail.open", "5");
  const auto r = qltest::run_child([] {
    const int rc = imsg_init_daemon();
    // That this line reaches r.out shows that a failed start leaves standard output in place.
    printf("%d %d\n", rc, imsg_am_daemon());
    return 0;
  });
  EXPECT_EQ(r.out, "-1 0\n");
  EXPECT_EQ(r.err, "Can't open event log (5)\n");
}

TEST_F(ImsgDaemon, PlatformWithoutSystemEventLogWritesTheFileLog) {
  set_env("ORVEX_FORCE_PLATFORM", "win95");
  host().set_setting("computer.name", "QLTESTPC");
  host().write_file("drive_c/hd/var/log/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  child([] {
    CHILD_CHECK_EQ(imsg_init_daemon(), 0);
    printf("x\n");
    imsg_print(IMSG_KIND_ERROR_PLAIN, "e\n", -1);
    imsg_drain_pipes();
    return 0;
  });
  // The system log must stay empty, or the messages would have gone to both logs.
  EXPECT_TRUE(records().empty());
  const auto r = child([] {
    eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
    unsigned char buf[4096];
    uint32_t got = 0, needed = 0;
    CHILD_CHECK(eventlog_read(h, EVENTLOG_FORWARDS_READ, 0, buf, sizeof buf, &got, &needed));
    // One read can return several records back to back. The source name follows the 56-byte fixed
    // part, the text lies at string_offset, and length leads to the next record.
    for (uint32_t at = 0; at < got;) {
      eventlog_record_t rec;
      memcpy(&rec, buf + at, sizeof rec);
      printf("%u %u %u %u %u %s %s|", rec.event_type, rec.event_category, rec.event_id,
             rec.user_sid_length, rec.data_length, reinterpret_cast<char *>(buf + at + 56),
             reinterpret_cast<char *>(buf + at + rec.string_offset));
      at += rec.length;
    }
    eventlog_close(h);
    return 0;
  });
  // The caught line is a warning (2) and the message an error (1). Both have the default category
  // 8, four data bytes and, unlike records in the system log, no user SID.
  EXPECT_EQ(r.out, "2 8 1024 0 4 Quillon x|1 8 1024 0 4 Quillon e|");
}

// Where the event log is file-based, the end of an internal error's report gives the process
// its standard error back, also for a second report: nothing after it is lost to the log.
TEST_F(ImsgDaemon, EndLogOnThePlatformWithoutSystemEventLogGivesStandardErrorBack) {
  set_env("ORVEX_FORCE_PLATFORM", "win95");
  host().write_file("drive_c/hd/var/log/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
  const auto r = child([] {
    for (const char *round : {"1", "2"}) {
      CHILD_CHECK_EQ(imsg_start_log(), stderr);
      imsg_print(IMSG_KIND_ERROR_PLAIN, "logged %s\n", -1, round);
      imsg_end_log();
      imsg_print(IMSG_KIND_ERROR_PLAIN, "printed %s\n", -1, round);
    }
    return 0;
  });
  EXPECT_NE(r.err.find("printed 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("printed 2\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("logged"), std::string::npos) << r.err;
}

TEST_F(ImsgDaemon, CategoriesOfProgramNames) {
  struct Case {
    const char *program;
    uint16_t category;
  } const kCases[] = {
      {"qlfs_server.exe", 18}, {"QLFS_SERVER", 18}, {"brokd", 1},       {"vobrpc_server", 4},
      {"vob_server", 3},       {"bbtdadm_server", 23}, {"access_log", 28}, {"tool", 0},
      {"", 0},                 {"vob", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.program);
    // Case and a trailing ".exe" do not matter, but the rest must match in full: "vob_server"
    // gives 3 while "vob" gives 0.
    EXPECT_EQ(imsg_nt_category(c.program), c.category);
  }
  // Setting a category falls back to 8 where no entry matches.
  child([] {
    imsg_nt_set_category("tool");
    CHILD_CHECK_EQ(imsg_start_log(), stderr);
    imsg_print(IMSG_KIND_OUT, "t\n", -1);
    // Setting the program name replaces the category while the log is open, and the directory part
    // is ignored, so the next record gets 13.
    imsg_set_app_name("C:\\bin\\admin_server.exe");
    imsg_print(IMSG_KIND_OUT, "a\n", -1);
    return 0;
  });
  const std::vector<host_event_record> recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].category, IMSG_DEFAULT_CATEGORY);
  EXPECT_EQ(recs[1].category, 13);
}

TEST_F(ImsgDaemon, SuspendAndResumeOutsideDaemonModeOnlyPrint) {
  const auto r = qltest::run_child([] {
    errno = 0;
    imsg_suspend_daemon_logging();
    imsg_resume_daemon_logging();
    // Neither call may change the mode, so the status must be 0.
    return imsg_am_daemon();
  });
  EXPECT_EQ(r.status, 0);
  const std::string suspend = "Can't suspend daemon logging, process not a daemon: ";
  const std::string resume = "Can't resume daemon logging, process not a daemon: ";
  ASSERT_EQ(r.err.compare(0, suspend.size(), suspend), 0) << r.err;
  EXPECT_NE(r.err.find("\n" + resume), std::string::npos) << r.err;
  EXPECT_TRUE(records().empty());
}

}  // namespace
